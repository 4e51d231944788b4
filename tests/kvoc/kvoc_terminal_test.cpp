// kvoc at a terminal and under signals: the prompt and the end of input,
// the ESC line, interrupts at the prompt (on a pseudo-terminal, with and
// without the line editor, and with piped input), and what the process
// shows of a password.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kvoc_support.h"
#include "pty_support.h"

using namespace kvoctest;

namespace {

class KvocTerminal : public ::testing::Test {
 protected:
  Peer peer_{{"node ALPHA SECRET1"}};
  Installation installation_{peer_.port()};

  // kvoc on an 80-by-24 pseudo-terminal of its own.
  std::unique_ptr<TerminalChild> onTerminal(const std::vector<std::string> &arguments) {
    return kvoctest::onTerminal(installation_, arguments);
  }
};

int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

int count(const std::vector<unsigned> &numbers, unsigned number) {
  int found = 0;
  for (unsigned each : numbers) found += each == number;
  return found;
}

// In the line editor's raw mode the terminal's end-of-file character is the
// key Ctrl-D (it cuts the line at the cursor): the loop goes on.
TEST_F(KvocTerminal, PromptAndCtrlDAtThePrompt) {
  auto terminal = onTerminal({});
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  ASSERT_TRUE(terminal->typeAndSettle("quit\x1b[D\x1b[D\x1b[D\x1b[D"));
  ASSERT_TRUE(terminal->typeAndSettle("\x04"));
  terminal->type("\n");
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0);
  EXPECT_EQ(count(messagesIn(terminal->output()), 1116), 0) << terminal->output();
}

TEST_F(KvocTerminal, EscapeLineAsksAndYesLeavesTheLoop) {
  auto terminal = onTerminal({"loop"});
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  terminal->type("\x1b");
  ASSERT_TRUE(terminal->waitFor("message 11325"));
  terminal->type("y\n");
  EXPECT_TRUE(terminal->waitFor("message 11326"));
  EXPECT_EQ(exitStatus(terminal->finish()), 0);
}

TEST_F(KvocTerminal, EscapeLineAnsweredNoStaysInTheLoop) {
  auto terminal = onTerminal({"loop"});
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  terminal->type("\x1b");
  ASSERT_TRUE(terminal->waitFor("message 11325"));
  terminal->type("n\n");
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0);
}

// While the line editor edits a line the interrupt key does nothing.
TEST_F(KvocTerminal, InterruptKeyDoesNothingWhileALineIsEdited) {
  auto terminal = onTerminal({"loop"});
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  ASSERT_TRUE(terminal->typeAndSettle("\x03"));
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0);
  EXPECT_EQ(count(messagesIn(terminal->output()), 11159), 0) << terminal->output();
}

TEST_F(KvocTerminal, TerminateSignalAtThePrompt) {
  auto terminal = onTerminal({"loop"});
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  kill(terminal->pid(), SIGTERM);
  EXPECT_TRUE(terminal->waitFor("message 11159"));
  EXPECT_EQ(exitStatus(terminal->finish()), 255);
  EXPECT_TRUE(terminal->echoIsOn());
}

// Signed on in the loop, the password is asked for without echo: a
// terminate or hang-up signal ends the program there, echo on again.
TEST(KvocPasswordPrompt, TerminateSignalsEndThePasswordPrompt) {
  for (int signalNumber : {SIGTERM, SIGHUP, SIGQUIT}) {
    Peer peer({"node ALPHA SECRET1", "authentication on"});
    Installation installation(peer.port());
    auto environment = installation.environment();
    TerminalChild terminal([environment](int) -> int { execProgram(environment, {"loop"}); });
    ASSERT_TRUE(terminal.waitFor("message 11001")) << terminal.output();
    terminal.type("i /tmp\n");
    ASSERT_TRUE(terminal.waitFor("message 11085")) << terminal.output();
    ASSERT_TRUE(terminal.waitForEcho(false));
    kill(terminal.pid(), signalNumber);
    EXPECT_TRUE(terminal.waitFor("message 11159", 3000)) << signalNumber << terminal.output();
    EXPECT_EQ(exitStatus(terminal.finish(3000)), 255) << signalNumber;
    EXPECT_TRUE(terminal.echoIsOn()) << signalNumber;
  }
}

// The shared memory segments that process pid created and left.
int segmentsOf(pid_t pid) {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);
  int found = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key, id, perms, size, cpid;
    if (fields >> key >> id >> perms >> size >> cpid && cpid == pid) ++found;
  }
  return found;
}

TEST_F(KvocTerminal, SignalsWithPipedInput) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    RunningProgram program(installation_, {"loop"});
    program.type("macro nofile\n");
    ASSERT_TRUE(program.waitForOutput(1146, true));
    pid_t pid = program.pid();
    kill(pid, signalNumber);
    kill(pid, signalNumber);
    Outcome outcome = program.finish();
    EXPECT_EQ(outcome.status, 255) << signalNumber;
    EXPECT_EQ(count(messagesIn(outcome.err), 11159), 1) << outcome.err;
    EXPECT_EQ(segmentsOf(pid), 0);
  }
}

std::string commandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool mentions(const std::string &text, const std::string &secret) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(secret) != std::string::npos;
}

TEST_F(KvocTerminal, PasswordLeavesTheArgumentListAndTheTrace) {
  std::string trace = installation_.dir().file("trace.txt");
  RunningProgram program(installation_,
                         {"loop", "-traceflags=general", "-tracefile=" + trace, "-password=Secret1"});
  ASSERT_TRUE(program.waitForOutput(11000));
  std::string arguments = commandLineOf(program.pid());
  EXPECT_FALSE(mentions(arguments, "secret1"));
  EXPECT_NE(arguments.find("-password"), std::string::npos);
  program.type("set password alpha1 beta1\nquit\n");
  Outcome outcome = program.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::string traced = readFile(trace);
  EXPECT_FALSE(mentions(traced, "secret1")) << traced;
  EXPECT_FALSE(mentions(traced, "alpha1")) << traced;
  EXPECT_FALSE(mentions(traced, "beta1")) << traced;
  EXPECT_NE(traced.find("operand[1] is '********'"), std::string::npos) << traced;
  EXPECT_NE(traced.find("value: '********'"), std::string::npos) << traced;
}

}  // namespace
