/*
 * These tests run the shared memory and semaphore helpers against the real System V calls and read
 * the result back from the kernel with shmctl and semctl. The segment tests allocate with
 * pkShmMalloc, look at owner, mode, size and attach count, then give the segment back with
 * pkReleaseShrMem. Kernel objects outlive the process, so a test that makes one must also remove
 * it.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "shm.h"
#include "support.h"
#include "trace.h"

namespace {

bool segmentExists(int id, struct shmid_ds *status) { return shmctl(id, IPC_STAT, status) == 0; }

TEST(SharedMemory, SegmentIsPrivateToTheRealUser) {
  int id = -1;
  void *address = pkShmMalloc(8192, &id);
  ASSERT_NE(address, nullptr);
  ASSERT_NE(id, -1);
  struct shmid_ds status;
  ASSERT_TRUE(segmentExists(id, &status));
  EXPECT_EQ(status.shm_perm.uid, getuid());
  EXPECT_EQ(status.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(status.shm_segsz, 8192u);
  EXPECT_EQ(status.shm_nattch, 1u);
  std::memset(address, 0x5A, 8192);

  // Release has to detach and remove: a segment that was only detached would still answer
  // IPC_STAT.
  pkReleaseShrMem(id, address);
  EXPECT_FALSE(segmentExists(id, &status));
}

// A program running set-uid creates the segment as its effective user; the
// segment must still belong to the user who started it.
TEST(SharedMemory, SetUidProgramHandsTheSegmentToTheRealUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another real user id";
  const uid_t realUser = 65534;
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Only the real id changes; effective and saved ids stay 0, as in a running set-uid root
    // program.
    if (setresuid(realUser, 0, 0) != 0) _exit(10);
    int id = -1;
    void *address = pkShmMalloc(4096, &id);
    if (address == nullptr) _exit(11);
    struct shmid_ds status;
    int result = 0;
    if (shmctl(id, IPC_STAT, &status) != 0) result = 12;
    else if (status.shm_perm.uid != realUser) result = 13;
    else if (status.shm_perm.cuid != 0) result = 14;
    else if ((status.shm_perm.mode & 0777) != 0600) result = 15;
    // The child leaves through _exit with a code of its own for each failed check, because a gtest
    // failure recorded in the child would not reach the parent.
    pkReleaseShrMem(id, address);
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A new segment of size 0 is refused by shmget, and the caller's id must then keep its old value.
TEST(SharedMemory, SegmentThatCannotBeMadeGivesNull) {
  int id = 12345;
  EXPECT_EQ(pkShmMalloc(0, &id), nullptr);
  EXPECT_EQ(id, 12345);
}

TEST(SharedMemory, ReleaseOfIdMinusOneDoesNothing) {
  int id = -1;
  char *address = static_cast<char *>(pkShmMalloc(4096, &id));
  ASSERT_NE(address, nullptr);
  pkReleaseShrMem(-1, address);
  struct shmid_ds status;
  ASSERT_TRUE(segmentExists(id, &status));
  EXPECT_EQ(status.shm_nattch, 1u);
  address[4095] = 1;  // still mapped
  pkReleaseShrMem(id, address);
  EXPECT_FALSE(segmentExists(id, &status));
}

// Each class is switched on alone, so either one must be enough to produce the line.
TEST(SharedMemory, TracesTheAddressUnderTrustedOrGeneral) {
  for (int traceClass : {TR_TRUSTED, TR_GENERAL}) {
    SCOPED_TRACE(traceClass);
    CapturedStream trace;
    traceTo(trace.stream());
    Trace[traceClass] = 1;
    int id = -1;
    void *address = pkShmMalloc(4096, &id);
    Trace[traceClass] = 0;
    traceTo(nullptr);
    ASSERT_NE(address, nullptr);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Value of shrMemP (sys-client): %lx\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
    EXPECT_EQ(trace.text(), expected);
    pkReleaseShrMem(id, address);
  }
}

TEST(Semaphores, DeleteRemovesTheSetUnlessTheIdIsMinusOne) {
  int id = semget(IPC_PRIVATE, 2, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_NE(id, -1);
  struct semid_ds status;
  pkDeleteSemaphores(-1);
  EXPECT_EQ(semctl(id, 0, IPC_STAT, &status), 0);
  pkDeleteSemaphores(id);
  EXPECT_EQ(semctl(id, 0, IPC_STAT, &status), -1);
  // EINVAL tells a removed set from one that merely denies access.
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
