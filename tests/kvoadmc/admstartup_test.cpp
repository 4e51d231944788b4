// The administrative client's start-up as a program: the exit statuses of
// a command line that is refused before any session, and the password
// switch wiped from the process's command line.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "admsupport.h"

namespace {

using kvoctest::holds;
using kvoctest::messagesIn;

struct RefusedLine {
  const char *name;
  std::vector<std::string> arguments;
  std::vector<unsigned> messages;  // shown in this order
  int status;
  bool banner = false;  // the banner comes before the refusal
};

std::string longWord(size_t length) { return std::string(length, 'x'); }

class AdmRefusedCommandLine : public ::testing::Test {
 protected:
  kvoctest::Peer peer{{}};
  admtest::AdminInstallation installation{peer.port()};
};

TEST_F(AdmRefusedCommandLine, EndsWithItsStatusAndNoSession) {
  const RefusedLine cases[] = {
      {"id without password", {"-id=admin", "query", "process"}, {8019, 8002}, 11},
      {"console with a command", {"-consolemode", "query"}, {8018, 8002}, 10},
      {"mount with a command", {"-mountmode", "query"}, {8036, 8002}, 10},
      {"one-shot command too long", {"-id=admin", "-pa=secret", "query", longWord(700), longWord(793)}, {8028, 8002}, 8},
      {"general option with a slash", {"/errorlogname=x.log"}, {8017, 8002}, 9},
      {"language option", {"-lang=x"}, {8017, 8002}, 9},
      {"id of 33 characters", {"-id=" + longWord(33), "-pa=secret"}, {8017, 8002}, 9},
      {"argument over 1000 characters", {"-id=admin", "-" + longWord(1001)}, {8016, 8002}, 8},
      {"output file not opened, one-shot",
       {"-id=admin", "-pa=secret", "-outfile=/nonexistent/dir/out", "query", "process"},
       {8020, 8021, 8002},
       8,
       true},
  };
  for (const RefusedLine &c : cases) {
    kvoctest::Outcome outcome = installation.run(c.arguments);
    std::vector<unsigned> shown = messagesIn(outcome.out);
    EXPECT_EQ(outcome.status, c.status) << c.name << "\n" << outcome.out << outcome.err;
    size_t from = 0;
    for (unsigned message : c.messages) {
      auto at = std::find(shown.begin() + static_cast<long>(from), shown.end(), message);
      EXPECT_NE(at, shown.end()) << c.name << ": message " << message << "\n" << outcome.out;
      if (at != shown.end()) from = static_cast<size_t>(at - shown.begin()) + 1;
    }
    EXPECT_EQ(holds(shown, 18000), c.banner) << c.name;
  }
  EXPECT_EQ(peer.server().connectionsServed(), 0u);
}

TEST_F(AdmRefusedCommandLine, OneShotCommandOfExactly1499CharactersIsTaken) {
  // "query" and two words with their blanks: 1,499 characters, one fewer
  // than the refused case above. Without a password the program then ends
  // with 8019.
  kvoctest::Outcome outcome = installation.run({"-id=admin", "query", longWord(700), longWord(792)});
  EXPECT_FALSE(holds(messagesIn(outcome.out), 8028)) << outcome.out;
  EXPECT_TRUE(holds(messagesIn(outcome.out), 8019)) << outcome.out;
  EXPECT_EQ(outcome.status, 11);
}

TEST(AdmPasswordSwitch, IsWipedFromTheProcessCommandLine) {
  admtest::SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  admtest::AdminInstallation installation(listener.port());
  kvoctest::RunningProgram program(installation, {"-id=admin", "-password=TopSecret9", "-noconfirm"});
  ASSERT_TRUE(listener.waitForConnection());
  std::string commandLine = kvoctest::readFile("/proc/" + std::to_string(program.pid()) + "/cmdline");
  EXPECT_EQ(commandLine.find("TopSecret9"), std::string::npos);
  EXPECT_EQ(commandLine.find("TOPSECRET9"), std::string::npos);
  EXPECT_EQ(commandLine.find("-password"), std::string::npos);
  EXPECT_NE(commandLine.find("-noconfirm"), std::string::npos) << "other switches stay";
  kill(program.pid(), SIGKILL);
}

TEST(AdmPasswordSwitch, AnOverlongPasswordIsNeitherShownNorKept) {
  // 65 characters do not fit the password switch: the argument is a
  // general option then, which must not show the value in its message.
  admtest::SilentListener listener;
  admtest::AdminInstallation installation(listener.port());
  std::string secret = "S" + std::string(64, 'q');
  kvoctest::Outcome outcome = installation.run({"-id=admin", "-pa=" + secret});
  EXPECT_TRUE(holds(messagesIn(outcome.out), 8017)) << outcome.out;
  EXPECT_EQ(outcome.out.find(secret), std::string::npos);
  EXPECT_EQ(outcome.err.find(secret), std::string::npos);
}

}  // namespace

namespace {

// Without a terminal to ask on, a missing password ends the sign-on with
// 137, as a wrong one does; 137 has no message of its own.
TEST(AdmSignOn, WithoutAWorkingPasswordEndsWith137) {
  kvoctest::Peer peer({"node ADMIN SECRET"});
  admtest::AdminInstallation installation(peer.port());
  const std::vector<std::vector<std::string>> lines = {{"-id=admin"}, {"-id=admin", "-pa=wrong"}};
  for (const auto &arguments : lines) {
    kvoctest::Outcome outcome = installation.run(arguments, "quit\n");
    std::vector<unsigned> shown = kvoctest::messagesIn(outcome.out);
    EXPECT_EQ(outcome.status, 137) << outcome.out;
    EXPECT_TRUE(kvoctest::holds(shown, 8023)) << outcome.out;
    EXPECT_FALSE(kvoctest::holds(shown, 1235)) << outcome.out;
    EXPECT_NE(outcome.out.find("message 8002|137"), std::string::npos) << outcome.out;
  }
}

}  // namespace

namespace {

// Started with standard input closed, the program reads no file of its own
// in its place (the first file it opens would take descriptor 0): the
// command loop shows its prompt and meets the end of its input.
TEST(AdmStartUp, ClosedStandardInputIsNoFileOfTheProgram) {
  kvoctest::Peer peer({"node ADMIN SECRET"});
  admtest::AdminInstallation installation(peer.port());
  std::string shown;
  int status = installation.runWithInputClosed({"-id=admin", "-pa=SECRET"}, &shown);
  EXPECT_EQ(admtest::exitStatus(status), 0) << shown;
  std::vector<unsigned> messages = messagesIn(shown);
  EXPECT_TRUE(holds(messages, 18023)) << shown;
  EXPECT_TRUE(holds(messages, 8025)) << shown;
  EXPECT_EQ(peer.server().adminCommands().size(), 0u);
}

}  // namespace
