// kvostat: carries out the client's file-status calls, so that a call that
// hangs on an unresponsive network file system blocks this program and not
// the client. Started by the client with the id of its request block (see
// statlink.h); answers one request at a time until SIGTERM or the end of its
// parent. The terminal's signals are ignored.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "statlink.h"

namespace {

enum { EXIT_BAD_ARGUMENT = 2, EXIT_BAD_SEGMENT = 3, EXIT_NO_PARENT = 4, EXIT_SEMAPHORE_FAILED = 5 };

union semaphoreArgument {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

int setSemaphore(int semaphoreId, int number, int value) {
  semaphoreArgument argument;
  argument.val = value;
  return semctl(semaphoreId, number, SETVAL, argument);
}

// The segment id of the only argument; -1 when it is not a number.
int segmentIdOf(int argc, char **argv) {
  if (argc != 2) return -1;
  char *end = nullptr;
  errno = 0;
  long id = std::strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || id < 0 || id > 0x7fffffff) return -1;
  return static_cast<int>(id);
}

// The segment must be ours and exactly one request block.
bool segmentAcceptable(int segmentId) {
  struct shmid_ds status;
  if (shmctl(segmentId, IPC_STAT, &status) != 0) return false;
  return status.shm_perm.uid == getuid() && status.shm_segsz == sizeof(kvoStatBlock);
}

// One call of the kind on the path; the result structure goes to result.
int performCall(int kind, const char *path, uint8_t *result) {
  union {
    struct statvfs fileSystemV;
    struct statfs fileSystem;
    struct stat file;
  } answer;
  std::memset(&answer, 0, sizeof answer);
  int rc;
  switch (kind) {
    case KVO_STATFS: rc = statfs(path, &answer.fileSystem); break;
    case KVO_STATVFS: rc = statvfs(path, &answer.fileSystemV); break;
    case KVO_STAT: rc = stat(path, &answer.file); break;
    default: rc = lstat(path, &answer.file); break;
  }
  int err = errno;
  std::memcpy(result, &answer, kvoStatResultSize(kind));
  errno = err;
  return rc;
}

// Answers the request in the block. Kind and path are copied out of the
// shared block before they are checked.
void answerRequest(kvoStatBlock *block) {
  int kind = block->kind;
  char path[KVO_STAT_PATH_SIZE];
  std::memcpy(path, block->path, sizeof path);
  int rc;
  int err;
  if (kind < KVO_STATFS || kind > KVO_LSTAT) {
    rc = -1;
    err = EINVAL;
  } else if (std::memchr(path, '\0', sizeof path) == nullptr) {
    rc = -1;
    err = ENAMETOOLONG;
  } else {
    errno = 0;
    rc = performCall(kind, path, block->result);
    err = rc == 0 ? 0 : errno;
  }
  block->callErrno = err;
  block->returnValue = rc;
}

// Semaphore 1 := 1 (no request pending), then semaphore 0 := 0 (the answer
// or the readiness is there).
bool signalClient(int semaphoreId) {
  return setSemaphore(semaphoreId, 1, 1) == 0 && setSemaphore(semaphoreId, 0, 0) == 0;
}

// Waits until the client sets semaphore 1 to 0.
bool waitForRequest(int semaphoreId) {
  for (;;) {
    struct sembuf operation = {1, 0, 0};
    if (semop(semaphoreId, &operation, 1) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The program ends with its parent or on SIGTERM, never with the terminal:
// a Ctrl-C or quit meant for the client, a hang-up or a closed pipe must not
// end it under a client that waits for its answer.
void ignoreTerminalSignals(void) {
  for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) (void)signal(signalNumber, SIG_IGN);
}

}  // namespace

int main(int argc, char **argv) {
  ignoreTerminalSignals();
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return EXIT_NO_PARENT;  // the parent ended before the request above

  int segmentId = segmentIdOf(argc, argv);
  if (segmentId < 0) return EXIT_BAD_ARGUMENT;
  if (!segmentAcceptable(segmentId)) return EXIT_BAD_SEGMENT;
  void *address = shmat(segmentId, nullptr, 0);
  if (address == reinterpret_cast<void *>(-1)) return EXIT_BAD_SEGMENT;
  kvoStatBlock *block = static_cast<kvoStatBlock *>(address);
  int semaphoreId = block->semaphoreId;

  block->callErrno = 0;
  block->returnValue = 0;
  if (!signalClient(semaphoreId)) return EXIT_SEMAPHORE_FAILED;
  while (waitForRequest(semaphoreId)) {
    answerRequest(block);
    if (!signalClient(semaphoreId)) break;
  }
  return EXIT_SEMAPHORE_FAILED;
}
