// kvoadmc at a terminal and under SIGINT: the prompt, piped input without
// a prompt, the interrupt at the prompt (line editor and plain reads) with
// the highest return code as the exit status.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "admsupport.h"
#include "pty_support.h"

namespace {

using kvoctest::holds;
using kvoctest::messagesIn;

int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

class AdmTerminal : public ::testing::Test {
 protected:
  kvoctest::Peer peer_{{"node ADMIN SECRET"}};
  admtest::AdminInstallation installation_{peer_.port()};

  // kvoadmc on an 80-by-24 pseudo-terminal of its own.
  std::unique_ptr<TerminalChild> onTerminal(const std::vector<std::string> &arguments) {
    auto environment = installation_.environment();
    return std::make_unique<TerminalChild>([environment, arguments](int) -> int {
      struct winsize window = {24, 80, 0, 0};
      ioctl(0, TIOCSWINSZ, &window);
      kvoctest::execProgram(environment, arguments);
    });
  }
};

TEST_F(AdmTerminal, InterruptAtThePromptEndsWithTheHighestCode) {
  // An output file that cannot be opened: the loop goes on (8020, 8022)
  // and the highest return code is 8 from the start.
  auto terminal = onTerminal({"-id=admin", "-pa=secret", "-outfile=/nonexistent/dir/out"});
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  ASSERT_TRUE(terminal->waitForEcho(false)) << "the line editor reads the line";
  kill(terminal->pid(), SIGINT);
  EXPECT_TRUE(terminal->waitFor("message 8035"));
  EXPECT_TRUE(terminal->waitFor("message 8002|8"));
  EXPECT_EQ(exitStatus(terminal->finish()), 8) << terminal->output();
  std::vector<unsigned> shown = messagesIn(terminal->output());
  EXPECT_TRUE(holds(shown, 8020));
  EXPECT_TRUE(holds(shown, 8022));
  EXPECT_FALSE(holds(shown, 8021));
  EXPECT_TRUE(terminal->echoIsOn()) << "the terminal's modes are put back";
}

TEST_F(AdmTerminal, InterruptKeyAtThePromptEndsTheProgram) {
  auto terminal = onTerminal({"-id=admin", "-pa=secret"});
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  terminal->type("query pro\x03");
  EXPECT_TRUE(terminal->waitFor("message 8035"));
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
  EXPECT_TRUE(holds(messagesIn(terminal->output()), 8002));
}

TEST_F(AdmTerminal, QuitAtThePromptEndsTheLoop) {
  auto terminal = onTerminal({"-id=admin", "-pa=secret"});
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  terminal->type("quit\r");
  EXPECT_TRUE(terminal->waitFor("message 8002|0"));
  EXPECT_EQ(exitStatus(terminal->finish()), 0);
}

TEST_F(AdmTerminal, PipedInputShowsNoPrompt) {
  kvoctest::Outcome outcome = installation_.run({"-id=admin", "-pa=secret"}, "quit\n");
  std::vector<unsigned> shown = messagesIn(outcome.out);
  EXPECT_TRUE(holds(shown, 18000)) << outcome.out;
  EXPECT_FALSE(holds(shown, 18023)) << outcome.out;
  EXPECT_FALSE(holds(shown, 8025)) << "no end-of-input notice for a pipe";
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(AdmTerminal, InterruptWhilePipedInputWaits) {
  kvoctest::RunningProgram program(installation_, {"-id=admin", "-pa=secret", "-outfile=/nonexistent/dir/out"});
  ASSERT_TRUE(program.waitForOutput(18000));
  // The banner comes before the sign-on; give the loop time to reach its read.
  usleep(300 * 1000);
  kill(program.pid(), SIGINT);
  kvoctest::Outcome outcome = program.finish();
  std::vector<unsigned> shown = messagesIn(outcome.out);
  EXPECT_TRUE(holds(shown, 8035)) << outcome.out;
  EXPECT_NE(outcome.out.find("message 8002|8"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.status, 8);
}

}  // namespace
