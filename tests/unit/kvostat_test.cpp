// The stat program on its own: a block made here as the client makes it.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "statlink.h"

namespace {

int setValue(int semaphoreId, int number, int value) {
  union {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
  } argument;
  argument.val = value;
  return semctl(semaphoreId, number, SETVAL, argument);
}

// A block of the given size with its semaphore set, and the stat program
// started on it.
class StatProgram : public ::testing::Test {
 protected:
  // The program is stopped and reaped first, while its segment and semaphores still exist. System
  // V IPC objects outlive the processes that use them, so they are removed here even after a
  // failed assertion. The test for a positive pid_ matters because kill with -1 signals every
  // process it may.
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (block_ != nullptr) shmdt(block_);
    if (segmentId_ != -1) shmctl(segmentId_, IPC_RMID, nullptr);
    if (semaphoreId_ != -1) semctl(semaphoreId_, 0, IPC_RMID);
  }

  void makeBlock(size_t size) {
    segmentId_ = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(segmentId_, -1);
    void *address = shmat(segmentId_, nullptr, 0);
    ASSERT_NE(address, reinterpret_cast<void *>(-1));
    block_ = static_cast<kvoStatBlock *>(address);
    semaphoreId_ = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    ASSERT_NE(semaphoreId_, -1);
    if (size >= sizeof(kvoStatBlock)) {
      std::memset(block_, 0, sizeof *block_);
      block_->semaphoreId = semaphoreId_;
      // Differs from the 0 written at readiness, so a test can tell that the block was left
      // untouched.
      block_->returnValue = -7;
    }
    // Semaphore 0 at 1 means no answer yet; answered() waits for it to fall to 0.
    ASSERT_EQ(setValue(semaphoreId_, 0, 1), 0);
    ASSERT_EQ(setValue(semaphoreId_, 1, 0), 0);
  }

  void start(const std::string &argument) {
    pid_ = fork();
    if (pid_ == 0) {
      std::string program = std::string(KVO_STAGE_DIR) + "/kvostat";
      execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char *>(nullptr));
      // Reached only if execl fails. _exit keeps the child from running the test program's exit
      // handlers and flushing its copied buffers.
      _exit(127);
    }
  }
  void start() { start(std::to_string(segmentId_)); }

  // Waits up to five seconds for semaphore 0 to become 0.
  bool answered() {
    // An operation of 0 waits for the value to be zero and leaves it unchanged.
    struct sembuf operation = {0, 0, 0};
    struct timespec limit = {5, 0};
    // An interrupted wait starts again with the full five seconds; a timeout sets EAGAIN and gives
    // false.
    while (semtimedop(semaphoreId_, &operation, 1, &limit) != 0)
      if (errno != EINTR) return false;
    return true;
  }

  int request(int kind, const char *path) {
    block_->kind = kind;
    std::snprintf(block_->path, sizeof block_->path, "%s", path);
    // Raised before semaphore 1 is lowered to hand the request over. In the other order a quick
    // answer could be overwritten with 1, and answered() would then wait until its limit.
    setValue(semaphoreId_, 0, 1);
    setValue(semaphoreId_, 1, 0);
    EXPECT_TRUE(answered());
    // Set last, so nothing done while waiting can replace the error number passed on from the
    // program.
    errno = block_->callErrno;
    return block_->returnValue;
  }

  // The program's exit status, or -1 when it is still running after five seconds.
  int exitStatus() {
    for (int i = 0; i < 500; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped, so TearDown must not signal a process number that may by now belong
        // to another process.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }

  int segmentId_ = -1, semaphoreId_ = -1;
  kvoStatBlock *block_ = nullptr;
  pid_t pid_ = -1;
};

// True when the process is gone or a zombie (its new parent may not reap
// it) within five seconds.
bool endsSoon(pid_t pid) {
  // Reads /proc because waitpid works only on the caller's own children, and the process asked
  // about is a grandchild.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    // The state letter follows the command name in parentheses, which may itself hold a ')', so
    // the last one counts. In "123 (kvostat) Z 1" it is at index 12 and the Z at 14.
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    usleep(10000);
  }
  return false;
}

}  // namespace

TEST_F(StatProgram, AnswersEachKindOfCall) {
  makeBlock(sizeof(kvoStatBlock));
  start();
  ASSERT_TRUE(answered());
  EXPECT_EQ(block_->returnValue, 0);

  std::string file = std::string(KVO_STAGE_DIR) + "/kvostat";
  struct stat expected, actual;
  ASSERT_EQ(stat(file.c_str(), &expected), 0);
  ASSERT_EQ(request(KVO_STAT, file.c_str()), 0);
  std::memcpy(&actual, block_->result, sizeof actual);
  EXPECT_EQ(actual.st_ino, expected.st_ino);
  EXPECT_EQ(actual.st_size, expected.st_size);
  EXPECT_TRUE(S_ISREG(actual.st_mode));

  ASSERT_EQ(request(KVO_LSTAT, "/proc/self"), 0);  // a symbolic link
  std::memcpy(&actual, block_->result, sizeof actual);
  // Following the link would give a directory, so this tells KVO_LSTAT from KVO_STAT.
  EXPECT_TRUE(S_ISLNK(actual.st_mode));

  struct statvfs expectedV, actualV;
  ASSERT_EQ(statvfs(KVO_STAGE_DIR, &expectedV), 0);
  ASSERT_EQ(request(KVO_STATVFS, KVO_STAGE_DIR), 0);
  std::memcpy(&actualV, block_->result, sizeof actualV);
  // The free counts are left out of the comparison, as they could change between the two calls.
  EXPECT_EQ(actualV.f_bsize, expectedV.f_bsize);
  EXPECT_EQ(actualV.f_blocks, expectedV.f_blocks);
  EXPECT_EQ(actualV.f_namemax, expectedV.f_namemax);

  struct statfs expectedF, actualF;
  ASSERT_EQ(statfs("/proc", &expectedF), 0);
  ASSERT_EQ(request(KVO_STATFS, "/proc"), 0);
  std::memcpy(&actualF, block_->result, sizeof actualF);
  EXPECT_EQ(actualF.f_type, expectedF.f_type);

  EXPECT_EQ(request(KVO_STAT, "/no/such/file"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(StatProgram, RefusesBadRequestsAndKeepsServing) {
  makeBlock(sizeof(kvoStatBlock));
  start();
  ASSERT_TRUE(answered());
  EXPECT_EQ(request(7, "/"), -1);
  EXPECT_EQ(errno, EINVAL);

  // Filled in by hand because request() would cut the path short and terminate it.
  block_->kind = KVO_STAT;
  std::memset(block_->path, 'a', sizeof block_->path);  // no terminator
  setValue(semaphoreId_, 0, 1);
  setValue(semaphoreId_, 1, 0);
  ASSERT_TRUE(answered());
  EXPECT_EQ(block_->returnValue, -1);
  EXPECT_EQ(block_->callErrno, ENAMETOOLONG);

  EXPECT_EQ(request(KVO_STAT, "/"), 0);
}

// A Ctrl-C, quit or hang-up from the terminal, or a closed pipe, does not
// end the program under its client.
TEST_F(StatProgram, OutlivesTheTerminalsSignals) {
  makeBlock(sizeof(kvoStatBlock));
  start();
  ASSERT_TRUE(answered());
  for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signalNumber);
    ASSERT_EQ(kill(pid_, signalNumber), 0);
    EXPECT_EQ(request(KVO_STAT, "/"), 0);
  }
  kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 128 + SIGTERM);
}

TEST_F(StatProgram, EndsOnSigterm) {
  makeBlock(sizeof(kvoStatBlock));
  start();
  ASSERT_TRUE(answered());
  kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 128 + SIGTERM);
}

TEST_F(StatProgram, RefusesAWrongSizedSegment) {
  makeBlock(1000);
  start();
  EXPECT_NE(exitStatus(), 0);
  EXPECT_EQ(semctl(semaphoreId_, 0, GETVAL), 1);  // never signalled readiness
}

TEST_F(StatProgram, RefusesAnotherUsersSegment) {
  if (getuid() != 0) GTEST_SKIP() << "giving a segment to another user needs root";
  makeBlock(sizeof(kvoStatBlock));
  struct shmid_ds status;
  // Read first so that IPC_SET changes the owner and keeps the group and mode.
  ASSERT_EQ(shmctl(segmentId_, IPC_STAT, &status), 0);
  status.shm_perm.uid = 65534;
  ASSERT_EQ(shmctl(segmentId_, IPC_SET, &status), 0);
  start();
  EXPECT_NE(exitStatus(), 0);
  EXPECT_EQ(block_->returnValue, -7);  // the block was not touched
}

TEST_F(StatProgram, RefusesABadArgument) {
  makeBlock(sizeof(kvoStatBlock));
  for (const char *argument : {"", "12x", "-5"}) {
    // exitStatus() clears pid_ once a run has ended, before the next start() overwrites it.
    start(argument);
    EXPECT_NE(exitStatus(), 0) << argument;
  }
}

TEST_F(StatProgram, EndsWithItsParent) {
  makeBlock(sizeof(kvoStatBlock));
  // A middle process starts the program and ends; the program must follow.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The program needs a parent that can end without ending the test. That makes it a grandchild
  // here, so its process number comes back through the pipe and pid_ stays -1.
  pid_t middle = fork();
  if (middle == 0) {
    pid_t program = fork();
    if (program == 0) {
      std::string path = std::string(KVO_STAGE_DIR) + "/kvostat";
      std::string id = std::to_string(segmentId_);
      execl(path.c_str(), path.c_str(), id.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    ssize_t written = write(report[1], &program, sizeof program);
    struct sembuf operation = {0, 0, 0};
    semop(semaphoreId_, &operation, 1);  // until the program is ready
    _exit(written == sizeof program ? 0 : 1);
  }
  // While this copy of the write end stayed open, read could never see end of file.
  close(report[1]);
  pid_t program = -1;
  ASSERT_EQ(read(report[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
  close(report[0]);
  // Once reaped, the middle process has surely ended, so the five seconds in endsSoon() count from
  // after that.
  waitpid(middle, nullptr, 0);
  EXPECT_TRUE(endsSoon(program));
}
