// kvoadmc signs on at an 80-by-24 terminal: the id and password prompts on
// standard error, the id and the password upper-cased, the expired
// password and its new one typed twice, the end of the terminal's input,
// the server described after the sign-on, and a table as the answer.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "admsupport.h"
#include "pty_support.h"

namespace {

using kvoctest::holds;
using kvoctest::messagesIn;

int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

// A table of two columns and one row, as the stand-in's raw record bytes:
// "Node name" (10, left) and "Files" (10, right), the row ALPHA and 1234567.
const char *nodeTable =
    "admin-raw "
    "02" "0002" "0005" "4e6f646573"
    "000a" "01" "0009" "4e6f6465206e616d65"
    "000a" "02" "0005" "46696c6573"
    "01000000" "0005" "414c504841"
    "02000000" "0004" "0012d687"
    "ff0000000000";

class AdmPrompts : public ::testing::Test {
 protected:
  std::unique_ptr<kvoctest::Peer> peer_;
  std::unique_ptr<admtest::AdminInstallation> installation_;

  void start(const std::vector<std::string> &lines) {
    peer_ = std::make_unique<kvoctest::Peer>(lines);
    installation_ = std::make_unique<admtest::AdminInstallation>(peer_->port());
  }

  // kvoadmc on an 80-by-24 pseudo-terminal, its standard output in the
  // file stdoutFile when one is given.
  std::unique_ptr<TerminalChild> onTerminal(const std::vector<std::string> &arguments,
                                            const std::string &stdoutFile = "") {
    auto environment = installation_->environment();
    return std::make_unique<TerminalChild>([environment, arguments, stdoutFile](int) -> int {
      struct winsize window = {24, 80, 0, 0};
      ioctl(0, TIOCSWINSZ, &window);
      if (!stdoutFile.empty()) {
        FILE *out = std::fopen(stdoutFile.c_str(), "w");
        if (out != nullptr) dup2(fileno(out), 1);
      }
      kvoctest::execProgram(environment, arguments);
    });
  }
};

TEST_F(AdmPrompts, AsksForTheIdAndPasswordAndDescribesTheServer) {
  start({"administrator ADMIN SECRET", "admin-answer QUERY NODE", nodeTable, "admin-end 0 0"});
  auto terminal = onTerminal({});
  ASSERT_TRUE(terminal->waitFor("message 18020")) << terminal->output();
  terminal->type("admin\n");
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->waitFor("message 18023")) << terminal->output();
  terminal->type("query node\n");
  ASSERT_TRUE(terminal->waitFor("1,234,567")) << terminal->output();
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
  std::vector<unsigned> shown = messagesIn(terminal->output());
  for (unsigned number : {11109u, 11110u, 11111u, 11112u, 11113u}) EXPECT_TRUE(holds(shown, number)) << number;
  const std::string &out = terminal->output();
  // The table: its title, the headings over their dashes, the row.
  EXPECT_NE(out.find("Nodes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Node name " + std::string(5, ' ') + "     Files\n" + std::string(10, '-') + std::string(5, ' ') +
                     std::string(10, '-') + "\nALPHA     " + std::string(5, ' ') + " 1,234,567\n"),
            std::string::npos)
      << out;
}

TEST_F(AdmPrompts, LongIdKeepsItsFirst64Characters) {
  // Only an id of the first 64 characters signs on.
  start({"administrator " + std::string(64, 'A') + " SECRET"});
  auto terminal = onTerminal({});
  ASSERT_TRUE(terminal->waitFor("message 18020"));
  terminal->type(std::string(70, 'a') + "\n");
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->waitFor("message 18023")) << terminal->output();
  terminal->type("quit\n");
  terminal->finish();
  EXPECT_TRUE(holds(messagesIn(terminal->output()), 11109)) << terminal->output();
}

TEST_F(AdmPrompts, ExpiredPasswordIsChangedAfterTwoAgreeingEntries) {
  start({"administrator ADMIN SECRET expired"});
  auto terminal = onTerminal({"-id=admin"});
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11345", "new1\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11346", "new2\n"));
  ASSERT_TRUE(terminal->waitFor("message 11311"));
  ASSERT_TRUE(terminal->answerPassword("message 11345", "\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11346", "\n"));
  ASSERT_TRUE(terminal->waitFor("message 1051"));
  ASSERT_TRUE(terminal->answerPassword("message 11345", "fresh\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11346", "fresh\n"));
  ASSERT_TRUE(terminal->waitFor("message 18023")) << terminal->output();
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
  std::vector<unsigned> shown = messagesIn(terminal->output());
  EXPECT_TRUE(holds(shown, 11344));
  EXPECT_FALSE(holds(shown, 18020)) << "the id switch gave the id";
}

TEST_F(AdmPrompts, EndOfInputAtTheNewPasswordEndsTheQuestions) {
  start({"administrator ADMIN SECRET expired"});
  auto terminal = onTerminal({"-id=admin"});
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11345", "\x04"));
  int status = terminal->finish();
  EXPECT_NE(exitStatus(status), -1) << "the program ended by itself: " << terminal->output();
  std::string out = terminal->output();
  EXPECT_EQ(out.find("message 11346"), std::string::npos) << out;
  EXPECT_NE(out.find("173"), std::string::npos) << out;
}

// An empty password answers 137: the sign-on counts it as a wrong one,
// says so and asks again.
TEST_F(AdmPrompts, EmptyPasswordIsRefusedAndAskedAgain) {
  start({"administrator ADMIN SECRET"});
  auto terminal = onTerminal({"-id=admin"});
  ASSERT_TRUE(terminal->answerPassword("message 18021", "\n"));
  ASSERT_TRUE(terminal->waitFor("message 1051")) << terminal->output();
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->waitFor("message 18023")) << terminal->output();
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
}

TEST_F(AdmPrompts, PromptsReachTheTerminalWhileStandardOutputIsRedirected) {
  start({"administrator ADMIN SECRET"});
  kvoctest::TempDir dir;
  auto terminal = onTerminal({}, dir.file("stdout"));
  ASSERT_TRUE(terminal->waitFor("message 18020")) << terminal->output();
  terminal->type("admin\n");
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
  EXPECT_EQ(terminal->output().find("message 11109"), std::string::npos) << "the description goes to standard output";
  FILE *file = std::fopen(dir.file("stdout").c_str(), "r");
  ASSERT_NE(file, nullptr);
  char buffer[4096] = {};
  size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  EXPECT_NE(std::string(buffer, got).find("message 11109"), std::string::npos);
}

}  // namespace
