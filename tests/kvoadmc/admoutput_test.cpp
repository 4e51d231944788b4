// Where kvoadmc's output goes: the terminal, the output file, both, or
// neither (quiet), and what the processing options show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admsupport.h"

namespace {

using kvoctest::holds;
using kvoctest::messagesIn;

// Commands starting with "fail" return 11 without any text, and the others get the one word
// "answered", which the tests look for at the terminal and in the file.
const std::vector<std::string> rows = {"node ADMIN SECRET", "admin-answer FAIL*", "admin-end 11 0",
                                       "admin-answer *", "admin-text answered", "admin-end 0 0"};

class AdmOutput : public ::testing::Test {
 protected:
  kvoctest::Peer peer_{rows};
  admtest::AdminInstallation installation_{peer_.port()};
  // Initialised last because the path comes from the directory of installation_.
  std::string file_ = installation_.dir().file("session.txt");
};

TEST_F(AdmOutput, LoopWritesToTheTerminalAndTheOutputFile) {
  kvoctest::Outcome outcome = installation_.run({"-id=admin", "-pa=secret", "-outfile=" + file_}, "query x\nquit\n");
  std::string copied = kvoctest::readFile(file_);
  EXPECT_NE(outcome.out.find("answered"), std::string::npos) << outcome.out;
  EXPECT_NE(copied.find("answered"), std::string::npos) << copied;
  // Keystrokes are input, not output, so the loop has to write typed lines to the file itself for
  // the copy to read as a whole session.
  EXPECT_NE(copied.find("query x\n"), std::string::npos) << "typed lines are copied: " << copied;
  EXPECT_NE(copied.find("message 8002"), std::string::npos) << "the closing lines too";
  EXPECT_EQ(outcome.status, 0);
}

// With a one-shot command the file takes the place of the terminal, while the loop writes to both.
// The echo, message 8000, moves to the file with the answer.
TEST_F(AdmOutput, OneShotWithAnOutputFileShowsNothingAtTheTerminal) {
  kvoctest::Outcome outcome = installation_.run({"-id=admin", "-pa=secret", "-outfile=" + file_, "query", "x"});
  std::string copied = kvoctest::readFile(file_);
  EXPECT_NE(copied.find("answered"), std::string::npos) << copied;
  EXPECT_NE(copied.find("message 8000|query x"), std::string::npos) << copied;
  EXPECT_EQ(outcome.out.find("answered"), std::string::npos) << outcome.out;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 8000)) << outcome.out;
}

// Quiet hides the answer and even the failure message 8001, so the exit status 11 is what still
// tells a caller that the second command failed.
TEST_F(AdmOutput, QuietShowsNothingButThePrompts) {
  kvoctest::Outcome outcome = installation_.run({"-id=admin", "-pa=secret", "-quiet"}, "query x\nfail now\n");
  EXPECT_EQ(outcome.out.find("answered"), std::string::npos) << outcome.out;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 8001)) << outcome.out;
  EXPECT_EQ(outcome.status, 11) << "the return codes still count";
}

TEST_F(AdmOutput, EchoAllShowsTheOptionsAndEveryCommand) {
  kvoctest::Outcome outcome = installation_.run({"-id=admin", "-pa=secret", "-echoall", "-itemcommit"}, "query x\n");
  std::vector<unsigned> shown = messagesIn(outcome.out);
  for (unsigned message : {18036u, 18040u, 18043u, 18044u}) EXPECT_TRUE(holds(shown, message)) << message;
  // Some inserts are messages themselves: 18039 is looked up first and its text is placed into
  // 18036, so both numbers show in one line.
  EXPECT_NE(outcome.out.find("message 18036|message 18039"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("message 18040|message 18041"), std::string::npos) << outcome.out;
  // Without -echoall a typed command is not echoed with message 8000; here it is.
  EXPECT_NE(outcome.out.find("message 8000|query x"), std::string::npos) << outcome.out;
}

TEST_F(AdmOutput, DelimitedOutputToAFileIsNotEchoed) {
  kvoctest::writeFile(installation_.dir().file("m.mac"), "query x\nquery y\n");
  kvoctest::Outcome outcome =
      installation_.run({"-id=admin", "-pa=secret", "-commadelimited", "-outfile=" + file_}, "macro m.mac\n");
  std::string copied = kvoctest::readFile(file_);
  EXPECT_EQ(copied.find("message 8000"), std::string::npos) << copied;
  EXPECT_NE(copied.find("answered"), std::string::npos) << copied;
  // Empties the file between the runs, so that what is found afterwards can only come from the
  // second one.
  kvoctest::writeFile(file_, "");
  kvoctest::Outcome plain = installation_.run({"-id=admin", "-pa=secret", "-outfile=" + file_}, "macro m.mac\n");
  EXPECT_NE(kvoctest::readFile(file_).find("message 8000|query x"), std::string::npos) << "without a delimiter";
}

struct SwitchCase {
  const char *name;
  std::vector<std::string> arguments;
  int status;
};

// Status 9 and message 8017 go together for a switch that is not accepted. Names and values may
// both be shortened, down to a minimum: "lis" passes for list and "li" does not, "-pa" passes and
// "-i" does not. The quoted id is accepted as a switch but keeps its quotes, so the sign-on fails
// with 53 and 8017 stays away.
TEST_F(AdmOutput, SwitchValuesThatMatchNoSwitchAreOptions) {
  const SwitchCase cases[] = {
      {"display mode table", {"-id=admin", "-pa=secret", "-displaymode=table"}, 0},
      {"display mode list", {"-id=admin", "-pa=secret", "-displ=lis"}, 0},
      {"display mode value too short", {"-id=admin", "-pa=secret", "-displaymode=li"}, 9},
      {"display mode of another value", {"-id=admin", "-pa=secret", "-displaymode=wide"}, 9},
      {"one letter of the id switch", {"-i=admin", "-pa=secret"}, 9},
      {"two letters of the password switch", {"-id=admin", "-pa=secret"}, 0},
      {"a quoted id stays as typed: no such administrator", {"-id='admin'", "-pa=secret"}, 53},
  };
  for (const SwitchCase &c : cases) {
    kvoctest::Outcome outcome = installation_.run(c.arguments, "quit\n");
    EXPECT_EQ(outcome.status, c.status) << c.name << "\n" << outcome.out;
    EXPECT_EQ(holds(messagesIn(outcome.out), 8017), c.status == 9) << c.name;
  }
}

}  // namespace
