/*
 * Checks with real forked children that the reaper collects registered children only and passes
 * their pid and wait status to the callback. The tests fork and register between childReaperBlock
 * and childReaperRestore, so a child that ends at once is not handled before its registration. The
 * callback fills an Ended record, which the test then reads or polls.
 */
#include "childreaper.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// The fields have the type that C++ allows a signal handler to write. A pid of 0 means that
// nothing has been reported yet.
struct Ended {
  volatile sig_atomic_t pid = 0;
  volatile sig_atomic_t status = -1;
};

void noteEnd(pid_t pid, int status, void *context) {
  Ended *ended = static_cast<Ended *>(context);
  // The status is stored before the pid, because waitFor takes a nonzero pid as the sign that both
  // are there.
  ended->status = status;
  ended->pid = pid;
}

pid_t childExiting(int code) {
  pid_t pid = fork();
  if (pid == 0) _exit(code);
  return pid;
}

bool waitFor(const Ended &ended) {
  // Gives up after 500 rounds of 10 ms, about five seconds.
  for (int i = 0; i < 500 && ended.pid == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ended.pid != 0;
}

class ChildReaper : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(childReaperInstall(), 0); }
};

}  // namespace

TEST_F(ChildReaper, ReapsTheRegisteredChildAndLeavesOthersToTheirOwner) {
  sigset_t saved;
  childReaperBlock(&saved);
  pid_t registered = childExiting(3);
  pid_t foreign = childExiting(4);
  Ended ended;
  ASSERT_EQ(childReaperRegister(registered, noteEnd, &ended), 0);
  childReaperRestore(&saved);

  ASSERT_TRUE(waitFor(ended));
  EXPECT_EQ(ended.pid, registered);
  EXPECT_TRUE(WIFEXITED(ended.status));
  EXPECT_EQ(WEXITSTATUS(ended.status), 3);

  // The unregistered child's status is still there for the code that started it.
  int status = 0;
  ASSERT_EQ(waitpid(foreign, &status, 0), foreign);
  EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST_F(ChildReaper, AnUnregisteredChildIsNotReaped) {
  sigset_t saved;
  childReaperBlock(&saved);
  pid_t pid = childExiting(5);
  Ended ended;
  ASSERT_EQ(childReaperRegister(pid, noteEnd, &ended), 0);
  childReaperUnregister(pid);
  childReaperRestore(&saved);

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(ended.pid, 0);
}

TEST_F(ChildReaper, CollectReapsOnlyAChildThatHasEnded) {
  int toChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  sigset_t saved;
  childReaperBlock(&saved);
  pid_t pid = fork();
  if (pid == 0) {
    char byte;
    // Without this the child would hold a write end itself and never see end of file on its read.
    close(toChild[1]);
    _exit(read(toChild[0], &byte, 1) == 1 ? 6 : 7);
  }
  close(toChild[0]);
  Ended ended;
  ASSERT_EQ(childReaperRegister(pid, noteEnd, &ended), 0);

  // The block stays in force during the polling.
  EXPECT_EQ(childReaperCollect(pid), 0);  // still running
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  close(toChild[1]);
  int reaped = 0;
  for (int i = 0; i < 500 && reaped == 0; ++i) {
    reaped = childReaperCollect(pid);
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  childReaperRestore(&saved);
  EXPECT_EQ(reaped, 1);
  EXPECT_EQ(ended.pid, pid);
  EXPECT_EQ(WEXITSTATUS(ended.status), 6);
  EXPECT_EQ(childReaperCollect(pid), 0);  // forgotten once reaped
}
