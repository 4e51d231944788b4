// The stat program link: file-status calls (statfs, statvfs, stat, lstat)
// that may hang on a file system of an unresponsive network server are
// carried out by the separate program kvostat, and the client waits at most
// NFSTIMEOUT seconds for each answer. The request block below is shared with
// that program through a System V segment; kvostat includes this header.
#pragma once

#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kvtypes.h"

// Kinds of call.
enum { KVO_STATFS = 0, KVO_STATVFS = 1, KVO_STAT = 2, KVO_LSTAT = 3, KVO_FULLSTAT = 4 };

enum { KVO_STAT_PATH_SIZE = 1024, KVO_STAT_RESULT_SIZE = 156, KVO_STAT_BLOCK_SIZE = 1212 };

// The request block, in host byte order. The result area holds this host's
// structures with their own sizes.
struct kvoStatBlock {
  int32_t semaphoreId;              // id of the semaphore set
  int32_t kind;                     // KVO_STATFS .. KVO_LSTAT
  int32_t length;                   // length argument of statfs
  int32_t callErrno;                // errno after the call
  int32_t returnValue;              // the call's result; 0 also signals a successful start
  struct sembuf clientOperation;    // semaphore 0, wait until 0
  struct sembuf programOperation;   // semaphore 1, wait until 0
  uint8_t result[KVO_STAT_RESULT_SIZE];
  char path[KVO_STAT_PATH_SIZE];    // terminated, at most 1023 characters
};

static_assert(sizeof(struct sembuf) == 6, "a semaphore operation takes 6 bytes of the block");
static_assert(std::is_standard_layout_v<kvoStatBlock> && std::is_trivially_copyable_v<kvoStatBlock>);
static_assert(offsetof(kvoStatBlock, clientOperation) == 20 && offsetof(kvoStatBlock, programOperation) == 26);
static_assert(offsetof(kvoStatBlock, result) == 32 && offsetof(kvoStatBlock, path) == 188);
static_assert(sizeof(kvoStatBlock) == KVO_STAT_BLOCK_SIZE);
static_assert(sizeof(struct statvfs) <= KVO_STAT_RESULT_SIZE && sizeof(struct statfs) <= KVO_STAT_RESULT_SIZE &&
                  sizeof(struct stat) <= KVO_STAT_RESULT_SIZE,
              "the host's status structures fit the result area");

// Bytes of the result structure of a kind (0 for an unknown kind).
inline size_t kvoStatResultSize(int kind) {
  switch (kind) {
    case KVO_STATVFS: return sizeof(struct statvfs);
    case KVO_STATFS: return sizeof(struct statfs);
    case KVO_STAT:
    case KVO_LSTAT: return sizeof(struct stat);
    default: return 0;
  }
}

// Process-wide state of the link.
struct kvoStatLink {
  int segmentId;                          // -1 when there is no block
  kvoStatBlock *block;
  int semaphoreId;                        // -1 when there is no set
  volatile sig_atomic_t programPid;       // -1 when the program is not running
  kvBool_t bad_error;                     // the program failed to start: direct calls from now on
};
extern kvoStatLink statLink;

// The call of the kind (path, statfs length, result buffer of the kind's
// structure): the call's return value with errno as the call set it; -1 and
// errno ESTALE after a time-out; -1 for any other kind.
int kvoNFSsyscalls(const char *path, int length, void *result, int kind);

// The same status call (KVO_STAT or KVO_LSTAT) of the entry leaf of the
// open directory: made directly, relative to the directory, so that the
// kernel does not look up the whole path again; through the stat program
// by path (the entry's full name) when NFSTIMEOUT is in force. Any other
// kind goes by path as kvoNFSsyscalls does.
int kvoNFSsyscallsAt(int directory, const char *leaf, const char *path, void *result, int kind);

// The program's path: the installation directory of the options (kv_dir),
// "/usr/zemo/" without one, a "/" and "kvostat". Gives the stat result of it
// (0 when it exists); -1 with ENAMETOOLONG when it does not fit size bytes.
int GetProgramPath(char *path, size_t size);

// Creates and attaches the block and the semaphore set; 0 or -1.
int establishShrMem(void);

// Starts the stat program; 0 or -1 (everything cleaned up).
int forkKvostat(const char *programPath);

// Waits at most seconds for semaphore 0 to become 0, waiting again after a
// signal; the semop result (-1 with EAGAIN after the time-out).
int WaitForstatFS(kvoStatBlock *block, int seconds);

// Stops the program and removes block and semaphores.
void kvocleanUpShared(void);
