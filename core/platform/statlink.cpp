#include "statlink.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "childreaper.h"
#include "options.h"
#include "shm.h"
#include "trace.h"

kvoStatLink statLink = {-1, nullptr, -1, -1, bFalse};

namespace {

const char defaultProgramDirectory[] = "/usr/zemo/";
const char programName[] = "kvostat";
// Longest piece of a wait before the program's end is looked at again.
constexpr double WAIT_SLICE_SECONDS = 0.1;

union semaphoreArgument {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

bool tracing() { return Trace[TR_GENERAL] || Trace[TR_FILEOPS] || Trace[TR_FS]; }

const char *kindName(int kind) {
  static const char *const names[] = {"statfs", "statvfs", "stat", "lstat", "fullstat"};
  return kind >= 0 && kind <= KVO_FULLSTAT ? names[kind] : "unknown";
}

// NFSTIMEOUT of the options in force; 0 (direct calls) without options.
int statTimeout() {
  clientOptions *options = optGetThreadOptionP();
  return options != nullptr ? options->NFStimeout : 0;
}

int setSemaphore(int semaphoreId, int number, int value) {
  semaphoreArgument argument;
  argument.val = value;
  return semctl(semaphoreId, number, SETVAL, argument);
}

double monotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Run by the SIGCHLD handler once the stat program has been reaped.
void statProgramEnded(pid_t pid, int, void *) {
  if (statLink.programPid == pid) statLink.programPid = -1;
}

// A started program the reaper does not know: ended and collected at once.
void stopUnregisteredProgram(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  statLink.programPid = -1;
}

// The child after fork: runs the program, or reports the failure through the
// block so that the waiting client wakes.
[[noreturn]] void runProgram(const char *programPath, const sigset_t *savedMask) {
  childReaperRestore(savedMask);
  char segmentText[16];
  std::snprintf(segmentText, sizeof segmentText, "%d", statLink.segmentId);
  execl(programPath, programPath, segmentText, static_cast<char *>(nullptr));
  int err = errno;
  trLogPrintf(TRACE_SRC, TR_FS, "Unexpected error invoking kvostat, errno = %d.\n", err);
  statLink.block->callErrno = err;
  statLink.block->returnValue = -1;
  setSemaphore(statLink.semaphoreId, 0, 0);
  _exit(-1);
}

// Step 2 of a call: starts the program when it is wanted and not running.
void startOnDemand(int timeout) {
  if (statLink.bad_error || statLink.programPid > 0 || timeout < 1) return;
  kvocleanUpShared();
  char programPath[OPT_PATH_SIZE + sizeof programName + 1];
  bool started = GetProgramPath(programPath, sizeof programPath) == 0 && establishShrMem() == 0 &&
                 forkKvostat(programPath) == 0;
  if (started) {
    int waited = WaitForstatFS(statLink.block, timeout);
    started = waited == 0 && statLink.programPid > 0 && statLink.block->returnValue == 0;
  }
  if (!started) {
    statLink.bad_error = bTrue;
    kvocleanUpShared();
  }
}

// Step 3: the call made by this process itself.
int callDirectly(const char *path, void *result, int kind) {
  switch (kind) {
    case KVO_STATVFS: return statvfs(path, static_cast<struct statvfs *>(result));
    case KVO_STATFS: return statfs(path, static_cast<struct statfs *>(result));
    case KVO_STAT: return stat(path, static_cast<struct stat *>(result));
    default: return lstat(path, static_cast<struct stat *>(result));
  }
}

// Steps 4 to 6: the call made by the stat program.
int callThroughProgram(const char *path, int length, void *result, int kind, int timeout) {
  size_t pathLength = std::strlen(path);
  if (pathLength >= KVO_STAT_PATH_SIZE) {
    errno = ENAMETOOLONG;
    return -1;
  }
  kvoStatBlock *block = statLink.block;
  std::memcpy(block->path, path, pathLength + 1);
  block->kind = kind;
  block->length = length;
  setSemaphore(statLink.semaphoreId, 0, 1);
  setSemaphore(statLink.semaphoreId, 1, 0);
  if (WaitForstatFS(block, timeout) == 0) {
    int callErrno = block->callErrno;
    int returnValue = block->returnValue;
    std::memcpy(result, block->result, kvoStatResultSize(kind));
    errno = callErrno;
    return returnValue;
  }
  if (errno != EAGAIN) return -1;
  if (tracing()) trPrintf(TRACE_SRC, "stat system call timed out.\n");
  kvocleanUpShared();
  errno = ESTALE;
  return -1;
}

}  // namespace

int kvoNFSsyscalls(const char *path, int length, void *result, int kind) {
  if (tracing()) trPrintf(TRACE_SRC, "kvoNFSsyscall %s for path %s\n", kindName(kind), path);
  if (kind < KVO_STATFS || kind > KVO_LSTAT) return -1;
  int timeout = statTimeout();
  startOnDemand(timeout);
  if (statLink.programPid <= 0) return callDirectly(path, result, kind);
  return callThroughProgram(path, length, result, kind, timeout);
}

int kvoNFSsyscallsAt(int directory, const char *leaf, const char *path, void *result, int kind) {
  if (kind != KVO_STAT && kind != KVO_LSTAT) return kvoNFSsyscalls(path, 0, result, kind);
  if (tracing()) trPrintf(TRACE_SRC, "kvoNFSsyscall %s for path %s\n", kindName(kind), path);
  int timeout = statTimeout();
  startOnDemand(timeout);
  if (statLink.programPid > 0) return callThroughProgram(path, 0, result, kind, timeout);
  return fstatat(directory, leaf, static_cast<struct stat *>(result), kind == KVO_LSTAT ? AT_SYMLINK_NOFOLLOW : 0);
}

int GetProgramPath(char *path, size_t size) {
  clientOptions *options = optGetThreadOptionP();
  const char *directory =
      options != nullptr && options->kv_dir[0] != '\0' ? options->kv_dir : defaultProgramDirectory;
  size_t directoryLength = std::strlen(directory);
  const char *separator = directory[directoryLength - 1] == '/' ? "" : "/";
  int written = std::snprintf(path, size, "%s%s%s", directory, separator, programName);
  if (written < 0 || static_cast<size_t>(written) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (tracing()) trPrintf(TRACE_SRC, "search path for kvostat is %s.\n", path);
  struct stat status;
  return stat(path, &status);
}

int establishShrMem(void) {
  int segmentId = -1;
  void *address = pkShmMalloc(sizeof(kvoStatBlock), &segmentId);
  if (address == nullptr) {
    int err = errno;
    trLogPrintf(TRACE_SRC, TR_FS, "Unable to allocate shared memory block, errno = %d.\n", err);
    return -1;
  }
  kvoStatBlock *block = static_cast<kvoStatBlock *>(address);
  std::memset(block, 0, sizeof *block);
  int semaphoreId = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
  if (semaphoreId == -1) {
    int err = errno;
    trLogPrintf(TRACE_SRC, TR_FS, "Unable to allocate semaphores, errno = %d.\n", err);
    pkReleaseShrMem(segmentId, address);
    return -1;
  }
  block->semaphoreId = semaphoreId;
  block->clientOperation = {0, 0, 0};
  block->programOperation = {1, 0, 0};
  if (setSemaphore(semaphoreId, 0, 1) != 0 || setSemaphore(semaphoreId, 1, 0) != 0) {
    int err = errno;
    trLogPrintf(TRACE_SRC, TR_FS, "Unable to initialize semaphores, errno = %d.\n", err);
    pkDeleteSemaphores(semaphoreId);
    pkReleaseShrMem(segmentId, address);
    return -1;
  }
  statLink.segmentId = segmentId;
  statLink.block = block;
  statLink.semaphoreId = semaphoreId;
  return 0;
}

int forkKvostat(const char *programPath) {
  int reaperInstalled = childReaperInstall();
  sigset_t savedMask;
  childReaperBlock(&savedMask);
  pid_t pid = fork();
  if (pid == 0) runProgram(programPath, &savedMask);
  int err = errno;
  if (pid > 0) {
    statLink.programPid = pid;
    if (reaperInstalled == 0 && childReaperRegister(pid, statProgramEnded, nullptr) == 0) {
      childReaperRestore(&savedMask);
      return 0;
    }
    // Without the reaper the end of the program would go unnoticed: the
    // start fails, and the program is stopped and collected here.
    stopUnregisteredProgram(pid);
    err = EAGAIN;
  }
  childReaperRestore(&savedMask);
  trLogPrintf(TRACE_SRC, TR_FS, "Unable to create child process for kvostat, errno = %d.\n", err);
  kvocleanUpShared();
  return -1;
}

int WaitForstatFS(kvoStatBlock *, int seconds) {
  double deadline = monotonicSeconds() + seconds;
  for (;;) {
    // The reaper has reported the program gone: nobody will answer.
    if (statLink.programPid <= 0) {
      errno = ECHILD;
      return -1;
    }
    double remaining = deadline - monotonicSeconds();
    if (remaining <= 0) {
      errno = EAGAIN;
      return -1;
    }
    // The wait runs in short slices, so that an end the reaper reports
    // between the check above and the wait is seen within one slice; one
    // reported while the semaphore is waited on interrupts the wait at once.
    if (remaining > WAIT_SLICE_SECONDS) remaining = WAIT_SLICE_SECONDS;
    struct timespec limit;
    limit.tv_sec = static_cast<time_t>(remaining);
    limit.tv_nsec = static_cast<long>((remaining - static_cast<double>(limit.tv_sec)) * 1e9);
    // The client's own copy of its operation: the program may write the block.
    struct sembuf operation = {0, 0, 0};
    if (semtimedop(statLink.semaphoreId, &operation, 1, &limit) == 0) return 0;
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

void kvocleanUpShared(void) {
  pid_t pid = statLink.programPid;
  if (pid > 0) {
    kill(pid, SIGTERM);
    childReaperCollect(pid);
    statLink.programPid = -1;
  }
  pkDeleteSemaphores(statLink.semaphoreId);
  statLink.semaphoreId = -1;
  pkReleaseShrMem(statLink.segmentId, statLink.block);
  statLink.segmentId = -1;
  statLink.block = nullptr;
}
