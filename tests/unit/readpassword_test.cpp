// The password reader on a pseudo-terminal: no echo, upper-casing, the
// capacity, the interrupt key, and no terminal at all.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "pty_support.h"
#include "readpassword.h"

namespace {

// What the reader's caller sees: the result, the text, whether the rest of
// the line is still waiting, and whether the terminal modes, the interrupt
// handling and the signal mask are as they were before.
std::string readAndDescribe(uint16_t capacity) {
  // The modes, the SIGINT action and the signal mask are taken on both sides of the read, so the
  // comparison shows what the reader left behind.
  struct termios before, after;
  tcgetattr(STDIN_FILENO, &before);
  struct sigaction actionBefore, actionAfter;
  sigaction(SIGINT, nullptr, &actionBefore);
  sigset_t maskBefore, maskAfter;
  sigprocmask(SIG_SETMASK, nullptr, &maskBefore);

  char buffer[300];
  // The filler makes a missing terminator visible: without a NUL the described text would run on
  // into '#' characters.
  std::memset(buffer, '#', sizeof buffer);
  int result = clUtReadPassword(buffer, capacity);

  tcgetattr(STDIN_FILENO, &after);
  sigaction(SIGINT, nullptr, &actionAfter);
  sigprocmask(SIG_SETMASK, nullptr, &maskAfter);
  // A poll with timeout 0 asks without waiting. Input the reader left in the terminal queue, such
  // as the tail of an overlong line, would show as pending.
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  bool pending = poll(&input, 1, 0) == 1;
  // Only the local flags, which hold the echo bit, the handler and SIGINT's place in the mask are
  // compared.
  bool restored = before.c_lflag == after.c_lflag && actionBefore.sa_handler == actionAfter.sa_handler &&
                  sigismember(&maskAfter, SIGINT) == sigismember(&maskBefore, SIGINT);
  // strnlen stops at the capacity, so an unterminated buffer cannot lead past it. A capacity of 1
  // gives an empty text only if the first byte is NUL.
  return std::to_string(result) + "|" + std::string(buffer, strnlen(buffer, capacity)) + "|" +
         (pending ? "pending" : "nothing pending") + "|" + (restored ? "restored" : "changed");
}

// What is typed on the terminal, and the whole line readAndDescribe must give for it.
struct ReadCase {
  const char *name;
  uint16_t capacity;
  std::string typed;
  std::string expected;
};

class ReadPasswordTest : public ::testing::TestWithParam<ReadCase> {};

const std::string sixtyFour(64, 'k');

// A capacity of 65 holds 64 characters and the NUL, so "tail" after sixty-four letters is dropped.
// In the last case the first 0x04 hands over "ab" without a newline and the second, on an empty
// line, is the end of input.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadPasswordTest,
    ::testing::Values(ReadCase{"upper_cased", 65, "se3cr-T\n", "0|SE3CR-T|nothing pending|restored"},
                      ReadCase{"empty_line", 65, "\n", "0||nothing pending|restored"},
                      ReadCase{"sixty_four_kept", 65, sixtyFour + "\n",
                               "0|" + std::string(64, 'K') + "|nothing pending|restored"},
                      ReadCase{"rest_of_line_dropped", 65, sixtyFour + "tail\n",
                               "0|" + std::string(64, 'K') + "|nothing pending|restored"},
                      ReadCase{"capacity_one_keeps_nothing", 1, "abc\n", "0||nothing pending|restored"},
                      ReadCase{"end_of_input", 65, "ab\x04\x04", "0|AB|nothing pending|restored"}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST_P(ReadPasswordTest, ReadsWithoutEcho) {
  const ReadCase &c = GetParam();
  TerminalChild child([&](int reports) {
    report(reports, readAndDescribe(c.capacity));
    return 0;
  });
  ASSERT_TRUE(child.started());
  // Typing must wait until echo is off. Characters that arrive earlier would be echoed by the
  // terminal and spoil the empty-output check.
  ASSERT_TRUE(child.waitForEcho(false));
  child.type(c.typed);
  int status = child.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(child.reports(), c.expected);
  // Nothing typed reached the screen.
  EXPECT_EQ(child.output(), "");
  EXPECT_TRUE(child.echoIsOn());
}

// The interrupt key: the modes and the caller's handler come back, the
// handler sees the interrupt once, and the result is a failure.
TEST(ReadPasswordInterrupt, CaughtByTheCallersHandler) {
  TerminalChild child([](int reports) {
    // Static, so that the handler, a lambda without captures, can reach it. The type is one a
    // signal handler may write.
    static volatile sig_atomic_t interrupts = 0;
    struct sigaction counting;
    std::memset(&counting, 0, sizeof counting);
    counting.sa_handler = [](int) { interrupts = interrupts + 1; };
    sigaction(SIGINT, &counting, nullptr);
    // The counting handler is in place before the description starts, so "restored" here means
    // that this very handler came back.
    std::string described = readAndDescribe(65);
    report(reports, described + "|" + std::to_string(interrupts));
    return 0;
  });
  ASSERT_TRUE(child.waitForEcho(false));
  child.type("half");
  // 0x03 is the terminal's usual interrupt character. The "half" typed before it must not reach
  // the caller, hence the empty text in the expected line.
  child.type("\x03");
  int status = child.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(child.reports(), "-1||nothing pending|restored|1");
  EXPECT_EQ(child.output().find("half"), std::string::npos);
  EXPECT_TRUE(child.echoIsOn());
}

TEST(ReadPasswordInterrupt, EndsTheProcessWithTheDefaultHandling) {
  TerminalChild child([](int reports) {
    // Set outright, because a child inherits an ignored SIGINT from its parent and would then
    // survive the key.
    signal(SIGINT, SIG_DFL);
    report(reports, readAndDescribe(65));
    return 0;
  });
  ASSERT_TRUE(child.waitForEcho(false));
  child.type("\x03");
  int status = child.finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // The signal ends the child inside the read, before it can report.
  EXPECT_EQ(child.reports(), "");
}

TEST(ReadPasswordNoTerminal, FailsAndLeavesAnEmptyText) {
  // Pending output is written before the fork so that the child holds no second copy of it.
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    char buffer[65];
    std::memset(buffer, '#', sizeof buffer);
    int result = clUtReadPassword(buffer, sizeof buffer);
    // _exit keeps the child from running the test program's exit handlers. Its status carries the
    // verdict to the parent.
    _exit(result == -1 && buffer[0] == '\0' ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReadPasswordNoTerminal, RefusesABufferWithoutRoom) {
  char byte = '#';
  // With capacity 0 there is no room even for the NUL, so the byte must stay untouched.
  EXPECT_EQ(clUtReadPassword(&byte, 0), -1);
  EXPECT_EQ(byte, '#');
  EXPECT_EQ(clUtReadPassword(nullptr, 65), -1);
}

}  // namespace
