/*
 * Runs file-status calls through kvoNFSsyscalls and compares them with the direct system calls,
 * both when a kvostat helper process answers and when the client makes the calls itself. The
 * installation directory and timeout in the option object decide which route is taken: the first
 * call with a nonzero timeout starts the helper, and later calls reuse it through a shared memory
 * block and semaphores. Their ids, the helper's pid and the failure flag live in the process-wide
 * statLink, which the tests inspect after a call. Since that state outlives a test, the fixture
 * resets it each time.
 */
#include "statlink.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "childreaper.h"
#include "errno_trans.h"
#include "options.h"
#include "support.h"
#include "trace.h"

namespace {

namespace fs = std::filesystem;

// The client with an option object of its own whose installation directory
// and NFSTIMEOUT each test chooses; the link is cleaned up afterwards.
class StatLink : public ::testing::Test {
 protected:
  void SetUp() override {
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
    optionObjectP = obj_;
    // The pid in the name keeps test processes running side by side out of each other's files.
    directory_ = fs::temp_directory_path() / ("statlink_test_" + std::to_string(getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    file_ = directory_ / "file";
    std::ofstream(file_) << "some content";
    link_ = directory_ / "link";
    fs::create_symlink(file_, link_);
    useDirectory(KVO_STAGE_DIR);
    setTimeout(10);
  }
  // The helper is stopped first, while the option object is still published. bad_error is cleared
  // separately because it otherwise keeps later calls direct, which would carry one test's failed
  // start into the next. The global pointer is dropped before its object is deleted, so it never
  // dangles.
  void TearDown() override {
    kvocleanUpShared();
    statLink.bad_error = bFalse;
    optionObjectP = nullptr;
    delete_optionObject(obj_);
    fs::remove_all(directory_);
  }

  void useDirectory(const std::string &directory) {
    // strncpy fills the rest of the range with zeros, so a short directory leaves no tail of a
    // longer one set earlier in the same test.
    std::strncpy(obj_->options->kv_dir, directory.c_str(), sizeof obj_->options->kv_dir - 1);
  }
  void setTimeout(int seconds) { obj_->options->NFStimeout = seconds; }

  // An installation directory whose kvostat is the given program.
  std::string directoryWith(const char *program) {
    fs::path installed = directory_ / "install";
    fs::create_directories(installed);
    // create_symlink fails if the name exists, so an earlier link has to go first.
    fs::remove(installed / "kvostat");
    fs::create_symlink(program, installed / "kvostat");
    return installed.string();
  }

  optionObject *obj_ = nullptr;
  fs::path directory_, file_, link_;
};

// The kernel ends each argument with a NUL, so the result has embedded NULs and must be compared
// as a whole string, not as a C string.
std::string commandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks that the four calls give what the direct calls give.
void expectCallsAnswered(const std::string &file, const std::string &link) {
  // A failing ASSERT leaves only this helper function; the calling test carries on with its own
  // checks.
  struct stat expected, actual;
  ASSERT_EQ(stat(file.c_str(), &expected), 0);
  ASSERT_EQ(kvoNFSsyscalls(file.c_str(), 0, &actual, KVO_STAT), 0);
  EXPECT_EQ(actual.st_ino, expected.st_ino);
  EXPECT_EQ(actual.st_dev, expected.st_dev);
  EXPECT_EQ(actual.st_size, expected.st_size);
  EXPECT_EQ(actual.st_mtim.tv_nsec, expected.st_mtim.tv_nsec);

  ASSERT_EQ(kvoNFSsyscalls(link.c_str(), 0, &actual, KVO_LSTAT), 0);
  // A call that followed the link would report the regular file behind it, so this tells KVO_LSTAT
  // from KVO_STAT.
  EXPECT_TRUE(S_ISLNK(actual.st_mode));

  struct statvfs expectedV, actualV;
  ASSERT_EQ(statvfs(file.c_str(), &expectedV), 0);
  ASSERT_EQ(kvoNFSsyscalls(file.c_str(), 0, &actualV, KVO_STATVFS), 0);
  EXPECT_EQ(actualV.f_bsize, expectedV.f_bsize);
  EXPECT_EQ(actualV.f_blocks, expectedV.f_blocks);
  EXPECT_EQ(actualV.f_fsid, expectedV.f_fsid);

  struct statfs expectedF, actualF;
  ASSERT_EQ(statfs(file.c_str(), &expectedF), 0);
  ASSERT_EQ(kvoNFSsyscalls(file.c_str(), sizeof actualF, &actualF, KVO_STATFS), 0);
  EXPECT_EQ(actualF.f_type, expectedF.f_type);
  EXPECT_EQ(actualF.f_blocks, expectedF.f_blocks);

  // Cleared so that ENOENT can only come from the call below; when the helper answers, its error
  // has to reach the client's errno too.
  errno = 0;
  EXPECT_EQ(kvoNFSsyscalls((file + ".missing").c_str(), 0, &actual, KVO_STAT), -1);
  EXPECT_EQ(errno, ENOENT);
}

// An empty handler differs from SIG_IGN: an ignored signal would not interrupt a blocking call at
// all.
void ignoreSignal(int) {}

}  // namespace

TEST_F(StatLink, WithTheDefaultTimeOutTheProgramAnswersThroughTheBlock) {
  expectCallsAnswered(file_.string(), link_.string());
  ASSERT_GT(statLink.programPid, 0);

  struct shmid_ds segment;
  ASSERT_EQ(shmctl(statLink.segmentId, IPC_STAT, &segment), 0);
  EXPECT_EQ(segment.shm_segsz, 1212u);
  // The mode field also carries status flags above the permission bits, hence the mask.
  EXPECT_EQ(segment.shm_perm.mode & 0777, 0600u);

  struct semid_ds semaphores;
  // On Linux the caller has to define this union for semctl's fourth argument.
  union {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
  } argument;
  argument.buf = &semaphores;
  ASSERT_EQ(semctl(statLink.semaphoreId, 0, IPC_STAT, argument), 0);
  EXPECT_EQ(semaphores.sem_nsems, 2u);
  EXPECT_EQ(semaphores.sem_perm.mode & 0777, 0600u);
  // The helper is given only the segment id on its command line; the semaphore id is found in the
  // block.
  EXPECT_EQ(statLink.block->semaphoreId, statLink.semaphoreId);

  // The NULs are appended as characters, since a "\0" literal would add nothing. For segment 42
  // the text is the program path, NUL, "42", NUL.
  std::string expected = std::string(KVO_STAGE_DIR) + "/kvostat" + '\0' + std::to_string(statLink.segmentId) + '\0';
  EXPECT_EQ(commandLineOf(statLink.programPid), expected);
}

TEST_F(StatLink, CleanUpStopsTheProgramAndRemovesBlockAndSemaphores) {
  struct stat status;
  ASSERT_EQ(kvoNFSsyscalls(file_.c_str(), 0, &status, KVO_STAT), 0);
  // Copied beforehand because the clean-up resets statLink.
  int segmentId = statLink.segmentId, semaphoreId = statLink.semaphoreId;
  pid_t pid = statLink.programPid;
  kvocleanUpShared();
  EXPECT_EQ(statLink.programPid, -1);
  EXPECT_EQ(semctl(semaphoreId, 0, GETVAL), -1);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    // Signal 0 only probes for the process. A zombie still counts as existing, so ESRCH proves the
    // helper was reaped as well as stopped; the loop allows 500 times 10 ms, about 5 seconds.
    ended = kill(pid, 0) == -1 && errno == ESRCH;
    if (!ended) usleep(10000);
  }
  EXPECT_TRUE(ended) << "the stat program was neither stopped nor reaped";
  struct shmid_ds segment;  // gone with the program's attachment
  EXPECT_EQ(shmctl(segmentId, IPC_STAT, &segment), -1);
}

TEST_F(StatLink, AProgramThatDoesNotAnswerTimesOutAndTheNextCallStartsANewOne) {
  std::string installed = directoryWith(KVO_SILENT_STAT_PROGRAM);
  useDirectory(installed);
  setTimeout(1);
  CapturedStream trace;
  traceTo(trace.stream());
  Trace[TR_FS] = 1;
  struct stat status;
  auto start = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_EQ(kvoNFSsyscalls(file_.c_str(), 0, &status, KVO_STAT), -1);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Saved at once, because switching the trace off may change errno before it is checked and
  // translated.
  int callErrno = errno;
  Trace[TR_FS] = 0;
  traceTo(nullptr);
  errno = callErrno;
  EXPECT_EQ(trace.text(), "kvoNFSsyscall stat for path " + file_.string() + "\n" +
                              "search path for kvostat is " + installed + "/kvostat.\n" +
                              "stat system call timed out.\n");
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(TransErrno(errno, "stat"), RC_FILE_STATUS_TIMEOUT);
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 3.0);
  EXPECT_EQ(statLink.programPid, -1);
  EXPECT_EQ(statLink.segmentId, -1);
  // A timeout is not a permanent failure: the flag stays clear, which is what lets the next call
  // start a helper again.
  EXPECT_FALSE(statLink.bad_error);

  // The next call starts the program again, here a working one.
  useDirectory(KVO_STAGE_DIR);
  EXPECT_EQ(kvoNFSsyscalls(file_.c_str(), 0, &status, KVO_STAT), 0);
  EXPECT_GT(statLink.programPid, 0);
}

TEST_F(StatLink, ASignalDuringTheWaitDoesNotEndItEarly) {
  useDirectory(directoryWith(KVO_SILENT_STAT_PROGRAM));
  setTimeout(1);
  struct sigaction action = {}, saved;
  action.sa_handler = ignoreSignal;  // no SA_RESTART: the wait sees EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  struct stat status;
  // Taken before the fork, so the child signals the test process and not itself.
  pid_t self = getpid();
  pid_t sender = fork();
  if (sender == 0) {
    // Signals arrive from about 0.1 to 0.8 seconds, all inside the 1 second wait. If one of them
    // ended the wait, the elapsed time would fall below the 0.9 checked later.
    for (int i = 0; i < 8; ++i) {
      usleep(100000);
      kill(self, SIGUSR1);
    }
    // _exit skips the exit handlers and stream flushing inherited from the test process.
    _exit(0);
  }
  auto start = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_EQ(kvoNFSsyscalls(file_.c_str(), 0, &status, KVO_STAT), -1);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(errno, ESTALE);
  EXPECT_GE(elapsed, 0.9);
  int senderStatus;
  // The sender must be finished before the old action returns, as a late SIGUSR1 would by default
  // terminate the test.
  waitpid(sender, &senderStatus, 0);
  sigaction(SIGUSR1, &saved, nullptr);
}

// The program ends while the client waits for its answer: the reaper's
// report ends the wait at once with -1, not at the end of NFSTIMEOUT with a
// stale-file result; the next call starts the program again.
TEST_F(StatLink, AProgramThatEndsDuringTheWaitEndsItAtOnce) {
  useDirectory(directoryWith(KVO_SILENT_STAT_PROGRAM));
  setTimeout(30);
  struct stat status;
  for (int signalNumber : {SIGKILL, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    std::thread killer([signalNumber] {
      // Waits up to 5 seconds for the helper's pid to appear, then 300 ms more so that the client
      // is likely to be waiting for the answer when the signal is sent.
      for (int i = 0; i < 500 && statLink.programPid <= 0; ++i) usleep(10000);
      usleep(300000);
      pid_t pid = statLink.programPid;
      if (pid > 0) kill(pid, signalNumber);
    });
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(kvoNFSsyscalls(file_.c_str(), 0, &status, KVO_STAT), -1);
    int callErrno = errno;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    killer.join();
    // ESTALE is the timeout's result; with a 30 second timeout, the 5 second limit also shows that
    // the wait did not run out.
    EXPECT_NE(callErrno, ESTALE);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_EQ(statLink.programPid, -1);
    EXPECT_FALSE(statLink.bad_error);
  }
  useDirectory(KVO_STAGE_DIR);
  expectCallsAnswered(file_.string(), link_.string());
  EXPECT_GT(statLink.programPid, 0);
}

// Without a free slot in the reaper the program's end would go unnoticed:
// the start fails, no program is left running and the calls are direct.
TEST_F(StatLink, AFailedReaperRegistrationFailsTheStart) {
  std::vector<pid_t> taken;
  // Fills the reaper's table until it refuses. The fake pids count down from a value far above
  // Linux's highest pid, so no real child can match them.
  for (pid_t fake = 0x7ffffff0; childReaperRegister(fake, nullptr, nullptr) == 0; --fake) taken.push_back(fake);
  expectCallsAnswered(file_.string(), link_.string());
  EXPECT_TRUE(statLink.bad_error);
  EXPECT_EQ(statLink.programPid, -1);
  EXPECT_EQ(statLink.segmentId, -1);
  for (pid_t fake : taken) childReaperUnregister(fake);
}

TEST_F(StatLink, WithoutATimeOutTheCallsAreDirect) {
  setTimeout(0);
  expectCallsAnswered(file_.string(), link_.string());
  EXPECT_EQ(statLink.programPid, -1);
  EXPECT_EQ(statLink.segmentId, -1);
  EXPECT_FALSE(statLink.bad_error);
}

TEST_F(StatLink, AProgramThatCannotBeStartedFallsBackToDirectCallsForGood) {
  struct Case {
    const char *name;
    // True creates a kvostat file without execute permission; false leaves the directory empty.
    bool executable;
  } cases[] = {{"missing program file", false}, {"program file that cannot be run", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path installed = directory_ / "broken";
    fs::remove_all(installed);
    fs::create_directories(installed);
    if (c.executable) {
      std::ofstream(installed / "kvostat") << "not a program";
      fs::permissions(installed / "kvostat", fs::perms::owner_read);
    }
    useDirectory(installed.string());
    // The previous case leaves the flag set, and then no start would be attempted here.
    statLink.bad_error = bFalse;
    auto start = std::chrono::steady_clock::now();
    expectCallsAnswered(file_.string(), link_.string());
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(elapsed, 5.0);  // the failed start wakes the client at once
    EXPECT_TRUE(statLink.bad_error);
    EXPECT_EQ(statLink.segmentId, -1);

    useDirectory(KVO_STAGE_DIR);  // a working program is not tried again
    expectCallsAnswered(file_.string(), link_.string());
    EXPECT_EQ(statLink.programPid, -1);
  }
}

TEST_F(StatLink, OtherKindsAndOverlongPathsFail) {
  struct stat status;
  for (int kind : {int{KVO_FULLSTAT}, 9, -1}) {
    EXPECT_EQ(kvoNFSsyscalls(file_.c_str(), 0, &status, kind), -1) << kind;
    EXPECT_EQ(statLink.programPid, -1) << "nothing is started for kind " << kind;
  }
  // Exactly KVO_STAT_PATH_SIZE characters are already too many, as the terminating NUL needs one
  // more byte.
  std::string longPath(KVO_STAT_PATH_SIZE, 'a');
  errno = 0;
  EXPECT_EQ(kvoNFSsyscalls(longPath.c_str(), 0, &status, KVO_STAT), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(kvoNFSsyscalls(file_.c_str(), 0, &status, KVO_STAT), 0);  // the program still serves
}

TEST_F(StatLink, TheProgramPathComesFromTheInstallationDirectory) {
  struct Case {
    const char *directory;
    const char *expected;
  } cases[] = {{"/opt/kvo", "/opt/kvo/kvostat"}, {"/opt/kvo/", "/opt/kvo/kvostat"}, {"", "/usr/zemo/kvostat"}};
  char path[256];
  for (const Case &c : cases) {
    useDirectory(c.directory);
    // The result is nonzero when no program is found there, yet the path is still filled in. The
    // cases show that a trailing slash is not doubled and that an empty directory selects the
    // default one.
    EXPECT_NE(GetProgramPath(path, sizeof path), 0);
    EXPECT_STREQ(path, c.expected);
  }
  optionObjectP = nullptr;
  EXPECT_NE(GetProgramPath(path, sizeof path), 0);
  EXPECT_STREQ(path, "/usr/zemo/kvostat");
  optionObjectP = obj_;

  useDirectory(KVO_STAGE_DIR);
  EXPECT_EQ(GetProgramPath(path, sizeof path), 0);
  // "/kvostat" alone takes 8 characters plus its NUL, so no directory can make the path fit.
  char small[8];
  errno = 0;
  EXPECT_EQ(GetProgramPath(small, sizeof small), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}
