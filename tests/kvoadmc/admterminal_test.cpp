// kvoadmc at a terminal and under SIGINT: the prompt, piped input without
// a prompt, the interrupt at the prompt (line editor and plain reads) with
// the highest return code as the exit status.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "admsupport.h"
#include "pty_support.h"

namespace {

using admtest::exitStatus;
using kvoctest::holds;
using kvoctest::messagesIn;

class AdmTerminal : public ::testing::Test {
 protected:
  kvoctest::Peer peer_{{"node ADMIN SECRET"}};
  admtest::AdminInstallation installation_{peer_.port()};

  std::unique_ptr<TerminalChild> onTerminal(const std::vector<std::string> &arguments) {
    return admtest::onTerminal(installation_, arguments);
  }
};

TEST_F(AdmTerminal, InterruptAtThePromptEndsWithTheHighestCode) {
  // An output file that cannot be opened: the loop goes on (8020, 8022)
  // and the highest return code is 8 from the start.
  auto terminal = onTerminal({"-id=admin", "-pa=secret", "-outfile=/nonexistent/dir/out"});
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  ASSERT_TRUE(terminal->waitForEcho(false)) << "the line editor reads the line";
  kill(terminal->pid(), SIGINT);
  EXPECT_TRUE(terminal->waitFor("message 8035", 10000)) << terminal->output();
  EXPECT_TRUE(terminal->waitFor("message 8002|8", 10000));
  EXPECT_EQ(exitStatus(terminal->finish()), 8) << terminal->output();
  std::vector<unsigned> shown = messagesIn(terminal->output());
  EXPECT_TRUE(holds(shown, 8020));
  EXPECT_TRUE(holds(shown, 8022));
  EXPECT_FALSE(holds(shown, 8021));
  EXPECT_TRUE(terminal->echoIsOn()) << "the terminal's modes are put back";
}

// A termination request, or the quit key, while the line editor holds the
// terminal raw still ends the program by that signal, with the terminal's
// own modes back for the shell.
TEST_F(AdmTerminal, TerminationAtThePromptPutsTheTerminalBack) {
  // The quit key's default end writes no core file into the test's directory.
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  for (int signalNumber : {SIGTERM, SIGQUIT}) {
    auto terminal = onTerminal({"-id=admin", "-pa=secret"});
    ASSERT_TRUE(terminal->waitFor("message 18023"));
    ASSERT_TRUE(terminal->waitForEcho(false)) << "the line editor reads the line";
    kill(terminal->pid(), signalNumber);
    int status = terminal->finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber << terminal->output();
    EXPECT_TRUE(terminal->echoIsOn()) << "signal " << signalNumber << ": the terminal's modes are put back";
  }
}

TEST_F(AdmTerminal, InterruptKeyAtThePromptEndsTheProgram) {
  auto terminal = onTerminal({"-id=admin", "-pa=secret"});
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  terminal->type("query pro\x03");
  EXPECT_TRUE(terminal->waitFor("message 8035", 10000)) << terminal->output();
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

TEST(AdmTerminalPrompt, NewLineOptionPutsTheCommandOnTheNextLine) {
  kvoctest::Peer peer({"node ADMIN SECRET"});
  for (bool newLine : {false, true}) {
    admtest::AdminInstallation installation(peer.port(), newLine ? "ADMINPROMPTNL YES\n" : "");
    auto terminal = admtest::onTerminal(installation, {"-id=admin", "-pa=secret"});
    ASSERT_TRUE(terminal->waitFor("message 18023"));
    ASSERT_TRUE(terminal->waitForEcho(false));
    const std::string &shown = terminal->output();
    EXPECT_EQ(shown.find("message 18023\nmessage 11281") != std::string::npos, newLine) << shown;
    terminal->type("quit\r");
    EXPECT_EQ(exitStatus(terminal->finish()), 0);
  }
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

// A long listing on an 80-by-24 terminal pauses after 22 lines; "c" stops
// it, and the next command's answer is read and shown whole. The line
// editor's history brings the last command back.
std::vector<std::string> listingRows() {
  std::vector<std::string> rows = {"node ADMIN SECRET", "admin-answer LIST*"};
  for (int line = 1; line <= 40; ++line) rows.push_back("admin-text listing line " + std::to_string(line) + "~");
  for (const char *row : {"admin-end 0 0", "admin-answer *", "admin-text answered", "admin-end 0 0"}) rows.push_back(row);
  return rows;
}

TEST(AdmTerminalListing, PausesCancelsAndRecallsTheLastLine) {
  kvoctest::Peer peer(listingRows());
  admtest::AdminInstallation installation(peer.port());
  auto child = admtest::onTerminal(installation, {"-id=admin", "-pa=secret"});
  TerminalChild &terminal = *child;
  ASSERT_TRUE(terminal.waitFor("message 18023"));
  ASSERT_TRUE(terminal.waitForEcho(false));
  terminal.type("list all\r");
  ASSERT_TRUE(terminal.waitFor("message 18025")) << terminal.output();
  EXPECT_NE(terminal.output().find("listing line 22"), std::string::npos) << terminal.output();
  EXPECT_EQ(terminal.output().find("listing line 23"), std::string::npos) << "the pause comes after 22 lines";
  terminal.type("c\n");
  ASSERT_TRUE(terminal.waitFor("message 18027"));
  ASSERT_TRUE(terminal.waitFor("message 18023"));
  EXPECT_EQ(terminal.output().find("listing line 23"), std::string::npos) << "nothing more of the listing";
  ASSERT_TRUE(terminal.waitForEcho(false));
  terminal.type("query x\r");
  ASSERT_TRUE(terminal.waitFor("answered")) << terminal.output();
  ASSERT_TRUE(terminal.waitFor("message 18023"));
  ASSERT_TRUE(terminal.waitForEcho(false));
  terminal.type("\x1b[A\r");
  ASSERT_TRUE(terminal.waitFor("answered")) << terminal.output();
  ASSERT_TRUE(terminal.waitFor("message 18023"));
  ASSERT_TRUE(terminal.waitForEcho(false));
  terminal.type("quit\r");
  EXPECT_EQ(exitStatus(terminal.finish()), 0) << terminal.output();
  std::vector<std::string> sent;
  for (const peer::AdminCommand &command : peer.server().adminCommands()) sent.push_back(command.text);
  EXPECT_EQ(sent, (std::vector<std::string>{"list all", "query x", "query x"}));
}

}  // namespace
