#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ostream>

#include "psutil.h"

namespace {

// The kernel reports the return trampoline that the C library installs as a
// flag of its own; it is no part of what the wrappers ask for.
constexpr int RESTORER_FLAG = 0x04000000;

volatile sig_atomic_t signalsSeen;
void countSignal(int) { signalsSeen = signalsSeen + 1; }

struct Installer {
  const char *name;
  int (*install)(int, psSignalHandler_t);
  int flags;
};

void PrintTo(const Installer &installer, std::ostream *out) { *out << installer.name; }

const Installer installers[] = {
    {"pkInstallSignalHandler", pkInstallSignalHandler, 0},
    {"install_sig_handler", install_sig_handler, SA_NOCLDSTOP},
};

class SignalInstallTest : public ::testing::TestWithParam<Installer> {
 protected:
  void SetUp() override { sigaction(SIGUSR2, nullptr, &saved_); }
  void TearDown() override { sigaction(SIGUSR2, &saved_, nullptr); }

  struct sigaction saved_;
};

TEST_P(SignalInstallTest, InstallsTheHandlerWithAnEmptyMaskAndItsFlags) {
  const Installer &installer = GetParam();
  ASSERT_EQ(installer.install(SIGUSR2, countSignal), 0);
  struct sigaction action;
  ASSERT_EQ(sigaction(SIGUSR2, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, countSignal);
  EXPECT_EQ(action.sa_flags & ~RESTORER_FLAG, installer.flags);
  for (int signal = 1; signal < NSIG; signal++) EXPECT_EQ(sigismember(&action.sa_mask, signal), 0) << signal;

  signalsSeen = 0;
  raise(SIGUSR2);
  raise(SIGUSR2);
  EXPECT_EQ(signalsSeen, 2);  // stays installed after it ran
}

TEST_P(SignalInstallTest, InstallsTheIgnoreValue) {
  const Installer &installer = GetParam();
  ASSERT_EQ(installer.install(SIGUSR2, SIG_IGN), 0);
  struct sigaction action;
  ASSERT_EQ(sigaction(SIGUSR2, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
  raise(SIGUSR2);  // ignored
}

TEST_P(SignalInstallTest, GivesTheSystemCallsFailure) {
  EXPECT_EQ(GetParam().install(SIGKILL, countSignal), -1);
}

INSTANTIATE_TEST_SUITE_P(Wrappers, SignalInstallTest, ::testing::ValuesIn(installers),
                         [](const ::testing::TestParamInfo<Installer> &info) { return info.param.name; });

// Exit statuses of the terminal children below, beside a key's byte.
enum { CHILD_NO_KEY = 0, CHILD_SETTINGS_CHANGED = 200, CHILD_FAILED = 201, CHILD_STOPPED = 202 };

bool sameSettings(const struct termios &a, const struct termios &b) {
  return a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// psKeyhit once, checking that the settings are as they were afterwards.
int pollOnce(char *key) {
  struct termios before, after;
  if (tcgetattr(STDIN_FILENO, &before) != 0) return -1;
  int hit = psKeyhit(key);
  if (tcgetattr(STDIN_FILENO, &after) != 0 || !sameSettings(before, after)) return -1;
  return hit;
}

// Polls for up to two seconds: the byte, CHILD_NO_KEY or a failure status.
int pollForKey() {
  for (int tries = 0; tries < 200; tries++) {
    char key = 0;
    int hit = pollOnce(&key);
    if (hit < 0) return CHILD_SETTINGS_CHANGED;
    if (hit == 1) return static_cast<unsigned char>(key);
    psDelay(10);
  }
  return CHILD_NO_KEY;
}

// Waits until a whole line is waiting at the terminal (canonical mode).
bool lineWaiting() {
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  return poll(&input, 1, 2000) == 1;
}

// In a background process of the terminal's session: psKeyhit gives 0 and
// changes nothing (changing the settings there would stop the process).
int pollInBackground() {
  pid_t background = fork();
  if (background == -1) return CHILD_FAILED;
  if (background == 0) {
    setpgid(0, 0);
    char key = 0;
    _exit(psKeyhit(&key) == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(background, &status, WUNTRACED) != background) return CHILD_FAILED;
  if (WIFSTOPPED(status)) {
    kill(background, SIGKILL);
    waitpid(background, &status, 0);
    return CHILD_STOPPED;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CHILD_NO_KEY : CHILD_FAILED;
}

// Runs body as the foreground process of a new pseudo-terminal, writes
// input to it after the given delay and gives the body's exit status (-1
// when it did not exit).
int onTerminal(int (*body)(), const char *input, uint32_t delayMilliseconds = 0) {
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == -1) return -1;
  if (child == 0) {
    alarm(10);
    _exit(body());
  }
  psDelay(delayMilliseconds);
  if (input != nullptr && write(master, input, std::strlen(input)) < 0) return -1;
  int status = 0;
  pid_t done = waitpid(child, &status, 0);
  close(master);
  return done == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Keyboard, ForegroundProcessReadsAWaitingKey) {
  EXPECT_EQ(onTerminal(pollForKey, "k"), 'k');
}

TEST(Keyboard, NoKeyGivesZeroAtOnce) {
  int status = onTerminal([] {
    char key = 'x';
    int hit = pollOnce(&key);
    return hit < 0 ? int{CHILD_SETTINGS_CHANGED} : hit == 0 && key == 'x' ? int{CHILD_NO_KEY} : int{CHILD_FAILED};
  }, nullptr);
  EXPECT_EQ(status, CHILD_NO_KEY);
}

TEST(Keyboard, BackgroundProcessGetsNothingAndLeavesTheKey) {
  int status = onTerminal([] {
    if (!lineWaiting()) return int{CHILD_FAILED};
    int background = pollInBackground();
    if (background != CHILD_NO_KEY) return background;
    return pollForKey();
  }, "b\n");
  EXPECT_EQ(status, 'b');
}

TEST(Keyboard, ProcessWithoutATerminalGetsNothing) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    setsid();  // no controlling terminal
    char key = 0;
    _exit(psKeyhit(&key));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Keyboard, GetkeyWaitsForAKey) {
  EXPECT_EQ(onTerminal([] { return psGetkey(); }, "q", 300), 'q');
}

double secondsFor(void (*wait)()) {
  auto start = std::chrono::steady_clock::now();
  wait();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Sleeps, SleepForTheirTime) {
  EXPECT_LT(secondsFor([] { psDelay(0); }), 0.05);
  EXPECT_GE(secondsFor([] { psDelay(30); }), 0.03);
  EXPECT_GE(secondsFor([] { psDelay(1100); }), 1.1);
  EXPECT_LT(secondsFor([] { psSuspendCPU(0); }), 0.05);
  EXPECT_GE(secondsFor([] { psSuspendCPU(1); }), 1.0);
}

}  // namespace
