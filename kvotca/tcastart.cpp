// The agent's start: hardening of the process, the start checks, and the
// checked attachment of the client's segment.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buildstamp.h"
#include "kvotca.h"
#include "protoconst.h"
#include "psutil.h"

namespace {

constexpr char fixedPath[] = "/usr/bin:/bin";
constexpr char fixedIfs[] = " \t\n";
constexpr char defaultRepository[] = "kvcameng.txt";
constexpr size_t LANGUAGE_NAME_LIMIT = 16;
// The kinds of client the agent serves (cliType_t 0 to 6).
constexpr int32_t HIGHEST_PROGRAM_KIND = 6;
constexpr size_t FIELD_ALIGNMENT = 8;

[[noreturn]] void refuseSegment() { exit(TCA_EXIT_SEGMENT); }

// Opens /dev/null on a standard descriptor that the caller left closed (the
// C library of a set-user-id program puts /dev/full there).
void fillStandardDescriptor(int fd) {
  struct stat status;
  bool closed = fstat(fd, &status) != 0 && errno == EBADF;
  bool fillIn = !closed && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 7);
  if (!closed && !fillIn) return;
  int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (opened != -1 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

void printVersion(const char *prefix) {
  fprintf(stderr, "%sVersion %d, Release %d, Level %d.%d %s\n", prefix, 3, 1, 0, 8, " ");
}

// A decimal argument read whole; false for anything else.
bool readDecimal(const char *text, unsigned long long limit, unsigned long long *value) {
  if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long number = strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number > limit) return false;
  *value = number;
  return true;
}

// An object of size bytes at offset lies wholly inside the segment, on a
// field boundary; offset 0 means "none" and is refused too.
bool insideSegment(uint64_t offset, uint64_t size, size_t segmentSize) {
  if (offset == 0 || offset % FIELD_ALIGNMENT != 0) return false;
  return offset <= segmentSize && size <= segmentSize - offset;
}

// The segment's status: created by and belonging to the real user, mode
// 0600; its size into *size.
bool segmentBelongsToUser(int id, uid_t user, size_t *size) {
  struct shmid_ds status;
  if (shmctl(id, IPC_STAT, &status) != 0) return false;
  if (status.shm_perm.cuid != user || status.shm_perm.uid != user) return false;
  if ((status.shm_perm.mode & 0777) != 0600) return false;
  *size = status.shm_segsz;
  return true;
}

// The semaphore set likewise, with exactly two semaphores.
bool semaphoresBelongToUser(int id, uid_t user) {
  struct semid_ds status;
  union {
    int value;
    struct semid_ds *buffer;
  } argument;
  argument.buffer = &status;
  if (semctl(id, 0, IPC_STAT, argument) != 0) return false;
  return status.sem_perm.cuid == user && status.sem_perm.uid == user && (status.sem_perm.mode & 0777) == 0600 &&
         status.sem_nsems == 2;
}

}  // namespace

volatile sig_atomic_t tcaAlarmRang = 0;

void CheckForClient(int) { tcaAlarmRang = 1; }

void tcaHardenProcess(tcaSegment *segment) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) fillStandardDescriptor(fd);
  umask(077);
  segment->parentAtStart = getppid();
  segment->realUid = getuid();
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The signal mask comes from the caller: a blocked SIGALRM would keep the
  // notice of the client's end (and the watch's alarm) from the agent.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The client's end raises the same signal as the watch's alarm; the
  // handler only sets a flag that the request loop looks at.
  pkInstallSignalHandler(SIGALRM, CheckForClient);
  prctl(PR_SET_PDEATHSIG, SIGALRM, 0, 0, 0);
  if (getppid() != segment->parentAtStart) exit(TCA_EXIT_CLIENT_GONE);
}

void tcaCleanEnvironment(char **argv) {
  // Already started over with the fixed environment.
  if (environ != nullptr && environ[0] != nullptr && environ[1] != nullptr && environ[2] == nullptr &&
      strcmp(environ[0], "PATH=/usr/bin:/bin") == 0 && strcmp(environ[1], "IFS= \t\n") == 0)
    return;
  // Once more, so that not even the process's own environment block keeps
  // what the caller handed in.
  static char pathEntry[] = "PATH=/usr/bin:/bin";
  static char ifsEntry[] = "IFS= \t\n";
  char *fixed[] = {pathEntry, ifsEntry, nullptr};
  execve("/proc/self/exe", argv, fixed);
  clearenv();
  setenv("PATH", fixedPath, 1);
  setenv("IFS", fixedIfs, 1);
}

void tcaCheckArguments(int argc, char **argv, bool *bypass) {
  // 2. The interface text, before anything else is looked at.
  if (argc < 3 || strcmp(argv[2], protoconst::agentInterfaceText) != 0) {
    printVersion("TCA: ");
    fprintf(stderr, "     build date : %s %s \n", BUILDDATE, BUILDTIME);
    fprintf(stderr, "     This program is not for general use.  It is used only\n");
    fprintf(stderr, "     by the Quillmere product.\n");
    exit(-1);
  }
  // 3. Exactly five arguments.
  if (argc != 6) {
    fprintf(stderr, "Error : calling program and kvotca are not compatible\n");
    fprintf(stderr, "TCA build date             : %s %s \n", BUILDDATE, BUILDTIME);
    exit(TCA_EXIT_INCOMPATIBLE);
  }
  // 4. Root's rights.
  if (geteuid() != 0) exit(TCA_EXIT_INCOMPATIBLE);
  // 5. The build stamps, or both bypass words.
  *bypass = strcmp(argv[4], protoconst::agentBuildDateBypass) == 0 &&
            strcmp(argv[5], protoconst::agentBuildTimeBypass) == 0;
  if (*bypass) return;
  if (strcmp(argv[4], BUILDDATE) != 0 || strcmp(argv[5], BUILDTIME) != 0) {
    fprintf(stderr, "Error : calling program and kvotca are not compatible\n");
    fprintf(stderr, "calling program build date : %s %s \n", argv[4], argv[5]);
    fprintf(stderr, "TCA build date             : %s %s \n", BUILDDATE, BUILDTIME);
    exit(TCA_EXIT_INCOMPATIBLE);
  }
}

bool tcaLiftFileSizeLimit(void) {
  const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &unlimited) == 0) return true;
  // Without the right to raise the hard limit the soft one may still go up
  // to it; only a limit that ends up unlimited will do.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_max != RLIM_INFINITY) return false;
  limit.rlim_cur = RLIM_INFINITY;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void tcaAttachSegment(char **argv, tcaSegment *segment, TcaObj *area) {
  unsigned long long id = 0;
  unsigned long long scbOffset = 0;
  if (!readDecimal(argv[1], INT32_MAX, &id) || !readDecimal(argv[3], SIZE_MAX, &scbOffset))
    exit(TCA_EXIT_INCOMPATIBLE);
  // 7. The segment's status before the attach.
  size_t size = 0;
  if (!segmentBelongsToUser(static_cast<int>(id), segment->realUid, &size)) refuseSegment();
  if (!insideSegment(scbOffset, sizeof(SCB), size)) refuseSegment();
  // 8. The attach, and the status again: the id may have been reused between.
  void *base = shmat(static_cast<int>(id), nullptr, 0);
  if (base == reinterpret_cast<void *>(-1)) refuseSegment();
  size_t sizeAfter = 0;
  if (!segmentBelongsToUser(static_cast<int>(id), segment->realUid, &sizeAfter) || sizeAfter != size)
    refuseSegment();
  segment->shmId = static_cast<int>(id);
  segment->base = static_cast<unsigned char *>(base);
  segment->size = size;
  segment->scbOffset = scbOffset;
  // 9. One copy of the control block and of the area, then their checks.
  SCB scb;
  memcpy(&scb, segment->base + scbOffset, sizeof scb);
  if (!insideSegment(scb.agentArea, sizeof(TcaObj), size)) refuseSegment();
  if (!insideSegment(scb.commObject, 1, size)) refuseSegment();
  if (scb.verbBufferSize != SESS_VERB_BUFFER_SIZE && scb.verbBufferSize != SESS_LARGE_VERB_BUFFER_SIZE)
    refuseSegment();
  if (!insideSegment(scb.verbBuffer, scb.verbBufferSize, size)) refuseSegment();
  segment->areaOffset = scb.agentArea;
  segment->verbBufferOffset = scb.verbBuffer;
  segment->verbBufferSize = scb.verbBufferSize;
  memcpy(static_cast<void *>(area), segment->base + scb.agentArea, sizeof(TcaObj));
  if (area->semaphoreId < 0 || !semaphoresBelongToUser(area->semaphoreId, segment->realUid)) refuseSegment();
  segment->semaphoreId = area->semaphoreId;
  int32_t kind = static_cast<int32_t>(area->optionPrivate.clitype);
  if (kind < 0 || kind > HIGHEST_PROGRAM_KIND) refuseSegment();
}

void tcaCloseDescriptors(int keep) {
  unsigned first = STDERR_FILENO + 1;
  if (keep > STDERR_FILENO) {
    if (static_cast<unsigned>(keep) > first) close_range(first, static_cast<unsigned>(keep) - 1, 0);
    close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
  } else {
    close_range(first, ~0u, 0);
  }
}

int tcaTraceDescriptor(const TcaObj *area) {
  int fd = area->traceDescriptor;
  if (fd <= STDERR_FILENO) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return fd;
}

bool tcaRootOwnedFile(const char *path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return false;
  struct stat status;
  bool good = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
              (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  close(fd);
  return good;
}

bool tcaInstallDirectory(char *directory, size_t size) {
  ssize_t length = readlink("/proc/self/exe", directory, size - 1);
  if (length <= 0) return false;
  directory[length] = '\0';
  char *slash = strrchr(directory, '/');
  if (slash == nullptr) return false;
  slash[1] = '\0';
  struct stat status;
  return stat(directory, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void tcaRepositoryPath(const char *directory, const char *language, char *path, size_t size) {
  size_t length = strnlen(language, LANGUAGE_NAME_LIMIT + 1);
  bool plainName = length > 0 && length <= LANGUAGE_NAME_LIMIT;
  for (size_t i = 0; plainName && i < length; ++i)
    plainName = (language[i] >= 'a' && language[i] <= 'z') || (language[i] >= 'A' && language[i] <= 'Z');
  if (plainName) {
    char name[LANGUAGE_NAME_LIMIT + 1];
    for (size_t i = 0; i < length; ++i)
      name[i] = static_cast<char>(language[i] >= 'A' && language[i] <= 'Z' ? language[i] - 'A' + 'a' : language[i]);
    name[length] = '\0';
    snprintf(path, size, "%skvc%s.txt", directory, name);
    if (tcaRootOwnedFile(path)) return;
  }
  snprintf(path, size, "%s%s", directory, defaultRepository);
}
