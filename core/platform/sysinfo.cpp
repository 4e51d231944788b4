// System information, identity and set-user-id rights of the running program.
#include "sysinfo.h"

#include "childreaper.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entryrights.h"
#include "kvtypes.h"
#include "mem.h"
#include "nls.h"
#include "psutil.h"
#include "statlink.h"
#include "strutil.h"

namespace {

// The one record of the process, made by kvGetSystemInfo.
SystemInfo *systemInfo = nullptr;

// Bytes getcwd may fill when a relative program path is made absolute.
constexpr size_t WORKING_DIRECTORY_SIZE = 1024;

void fillSystemName(char *name) {
  struct utsname system;
  const char *release = uname(&system) == 0 ? system.release : "";
  // The text is a protocol identity of a fixed width: cut, not an overflow.
  memcpy(name, "DG ", 3);
  size_t length = strnlen(release, SYSINFO_NAME_SIZE - 4);
  memcpy(name + 3, release, length);
  name[3 + length] = '\0';
}

// True when path names an executable regular file.
bool isExecutableFile(const char *path) {
  struct stat status;
  return stat(path, &status) == 0 && access(path, X_OK) == 0 && S_ISREG(status.st_mode);
}

// directory + "/" + name, a tracked copy (NULL without memory).
char *joinPath(const char *directory, size_t directoryLength, const char *name) {
  size_t nameLength = strlen(name);
  char *path = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(directoryLength + nameLength + 2)));
  if (path == nullptr) return nullptr;
  memcpy(path, directory, directoryLength);
  path[directoryLength] = '/';
  memcpy(path + directoryLength + 1, name, nameLength + 1);
  return path;
}

// Looks a name without "/" up along PATH: the first directory that holds an
// executable regular file of that name, else the last directory untested.
char *searchPath(const char *name) {
  const char *searchList = getenv("PATH");
  if (searchList == nullptr) searchList = "";
  const char *directory = searchList;
  for (;;) {
    const char *end = strchr(directory, ':');
    size_t length = end != nullptr ? static_cast<size_t>(end - directory) : strlen(directory);
    char *candidate = joinPath(directory, length, name);
    if (candidate == nullptr || end == nullptr || isExecutableFile(candidate)) return candidate;
    KVO_FREE(candidate);
    directory = end + 1;
  }
}

// A relative path made absolute with the working directory; frees the
// relative one.
char *makeAbsolute(char *path) {
  if (path == nullptr || path[0] == '/') return path;
  char directory[WORKING_DIRECTORY_SIZE];
  char *absolute = nullptr;
  if (getcwd(directory, sizeof directory) != nullptr) absolute = joinPath(directory, strlen(directory), path);
  KVO_FREE(path);
  return absolute;
}

// The program file of this process from /proc/self/exe, a tracked copy, or NULL.
char *ownProgramFile(void) {
  char path[WORKING_DIRECTORY_SIZE];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return nullptr;
  path[length] = '\0';
  return KVO_STRDUP(path);
}

// Drops a process whose effective uid or gid is not its real one to the
// real user and group; the old effective ids stay the saved ids so that
// psExtPEnable can raise them again. The fact that the program started with
// other rights is recorded first: after the drop the live ids no longer
// show it. The group goes first, while the rights to change it are held.
void dropToRealUser(void) {
  uid_t realUid = getuid();
  uid_t effectiveUid = geteuid();
  gid_t realGid = getgid();
  gid_t effectiveGid = getegid();
  if (effectiveUid == realUid && effectiveGid == realGid) return;
  kvRecordOtherRightsAtEntry();
  if (effectiveGid != realGid) (void)setresgid(realGid, realGid, effectiveGid);
  if (effectiveUid != realUid) (void)setresuid(realUid, realUid, effectiveUid);
}

// Cuts path after its last "/", leaving the program's directory.
void cutToDirectory(char *path) {
  char *lastSlash = strrchr(path, '/');
  if (lastSlash != nullptr) lastSlash[1] = '\0';
}

// Step 2 of the record: the path cannot be examined as a regular file, so
// the set-uid state comes from the process's own ids.
void fillFromProcess(psExtP *record) {
  uid_t effectiveUid = geteuid();
  if (effectiveUid != record->savedruid) {
    record->savedFileuid = effectiveUid;
    record->savedFilegid = getegid();
    record->setFileUID = 1;
    // The process drops to its real user below, so the owner's rights are
    // reached only by switching.
    record->needSwitchUID = 1;
  }
  record->pswdAuthorized = effectiveUid == 0 ? 1 : 0;
}

// Step 3 of the record: the set-uid state comes from the program file.
void fillFromFile(psExtP *record, const struct stat &file) {
  record->savedFileuid = file.st_uid;
  record->savedFilegid = file.st_gid;
  record->setFileUID = (file.st_mode & S_ISUID) != 0 ? 1 : 0;
  record->pswdAuthorized = 1;
  if (record->savedruid == 0) return;
  if (record->setFileUID == 0) {
    record->pswdAuthorized = 0;
  } else if (record->savedFileuid != record->savedruid) {
    record->pswdAuthorized = 0;
    record->needSwitchUID = 1;
  }
}

// Switches the real and effective uid, keeping errno; true on success. The
// effective gid follows: raised to the saved gid (the program's group at
// entry) with the owner's uid, back to the real gid without it.
bool switchUids(uid_t realUid, uid_t effectiveUid, uid_t savedUid) {
  int savedErrno = errno;
  gid_t realGid = 0, currentGid = 0, savedGid = 0;
  bool raising = effectiveUid != realUid;
  bool groupKnown = getresgid(&realGid, &currentGid, &savedGid) == 0;
  // Raising: the uid first, so that the group follows only a raised user.
  // Lowering: the group first, while the owner's uid may still change it.
  bool switched = true;
  if (!raising && groupKnown && currentGid != realGid) switched = setresgid(realGid, realGid, savedGid) == 0;
  if (switched) switched = setresuid(realUid, effectiveUid, savedUid) == 0;
  if (switched && raising && groupKnown && savedGid != realGid)
    switched = setresgid(realGid, savedGid, savedGid) == 0;
  errno = savedErrno;
  return switched;
}

psExtP *currentExtP(void) { return kvGetSystemInfo() != nullptr ? systemInfo->extP : nullptr; }

// ---- Name cache ------------------------------------------------------------

// The name of a user or group from the system's databases, or the id as
// decimal text; a tracked copy made by the locale's duplicate function.
char *GetIDFromOS(uint32_t id, int kind) {
  const char *name = nullptr;
  if (kind == ID_KIND_USER) {
    struct passwd *entry = getpwuid(id);
    if (entry != nullptr) name = entry->pw_name;
  } else {
    struct group *entry = getgrgid(id);
    if (entry != nullptr) name = entry->gr_name;
  }
  char digits[11];
  if (name == nullptr) name = ul2a(digits, id);
  return nls.str.strDup(name);
}

void copyName(char *output, const char *name) {
  size_t length = strlen(name);
  if (length >= ID_NAME_SIZE) length = ID_NAME_SIZE - 1;
  memcpy(output, name, length);
  output[length] = '\0';
}

void unlinkNode(idNode **ring, idNode *node) {
  if (node->next == node) {
    *ring = nullptr;
  } else {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    if (*ring == node) *ring = node->next;
  }
  node->previous = node->next = node;
}

void pushFront(idNode **ring, idNode *node) {
  if (*ring == nullptr) {
    node->previous = node->next = node;
  } else {
    idNode *first = *ring;
    node->next = first;
    node->previous = first->previous;
    first->previous->next = node;
    first->previous = node;
  }
  *ring = node;
}

idNode *findNode(idNode *ring, uint32_t id) {
  if (ring == nullptr) return nullptr;
  idNode *node = ring;
  do {
    if (node->id == id) return node;
    node = node->next;
  } while (node != ring);
  return nullptr;
}

// A node for a new entry: a fresh one while the ring is not full, else the
// least recently used one with its old name freed.
idNode *takeNode(idNode **ring, int32_t *count) {
  if (*count < ID_RING_LIMIT) {
    idNode *node = static_cast<idNode *>(KVO_CALLOC(1, sizeof(idNode)));
    if (node != nullptr) {
      node->previous = node->next = node;
      ++*count;
    }
    return node;
  }
  idNode *oldest = (*ring)->previous;
  unlinkNode(ring, oldest);
  KVO_FREE(oldest->name);
  oldest->name = nullptr;
  return oldest;
}

// Looks id up in the ring, filling a node from the system on a miss; the
// node found ends at the front. NULL without memory.
idNode *GetId(idNode **ring, int32_t *count, uint32_t id, int kind) {
  idNode *node = findNode(*ring, id);
  if (node != nullptr) {
    unlinkNode(ring, node);
    pushFront(ring, node);
    return node;
  }
  char *name = GetIDFromOS(id, kind);
  if (name == nullptr) return nullptr;
  node = takeNode(ring, count);
  if (node == nullptr) {
    KVO_FREE(name);
    return nullptr;
  }
  node->id = id;
  node->name = name;
  pushFront(ring, node);
  return node;
}

int idObjGetNameImpl(idObject *object, uint32_t id, char *output, int kind) {
  if (object == nullptr || output == nullptr || (kind != ID_KIND_USER && kind != ID_KIND_GROUP))
    return RC_BAD_PARAMETER;
  idPrivate *data = object->privateData;
  idNode *node = kind == ID_KIND_USER ? GetId(&data->usersRing, &data->usersCount, id, kind)
                                      : GetId(&data->groupsRing, &data->groupsCount, id, kind);
  if (node == nullptr) return RC_NO_MEMORY;
  copyName(output, node->name);
  return RC_OK;
}

void freeRing(idNode *ring) {
  if (ring == nullptr) return;
  ring->previous->next = nullptr;
  while (ring != nullptr) {
    idNode *next = ring->next;
    KVO_FREE(ring->name);
    KVO_FREE(ring);
    ring = next;
  }
}

// ---- Shell commands ----------------------------------------------------------

// The child of psCmdExecute: gives up every raised right for good, then
// runs the shell.
[[noreturn]] void runShell(const char *command) {
  pkInstallSignalHandler(SIGUSR1, SIG_DFL);
  // An ignored signal stays ignored across exec: the shell gets the
  // default actions the program itself gave up.
  pkInstallSignalHandler(SIGPIPE, SIG_DFL);
  pkInstallSignalHandler(SIGXFSZ, SIG_DFL);
  uid_t realUid = getuid();
  gid_t realGid = getgid();
  // The shell sees only the standard streams: no session socket, listener
  // or log of this process reaches it.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (setresgid(realGid, realGid, realGid) == 0 && setresuid(realUid, realUid, realUid) == 0)
    execlp("sh", "sh", "-c", command, static_cast<char *>(nullptr));
  perror(command);
  _exit(RC_SCHEDULE_EXEC_FAILED & 0xFF);
}

// Waits for the one child pid; its raw wait status.
int waitForOwnChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

SystemInfo *kvGetSystemInfo(void) {
  if (systemInfo != nullptr) return systemInfo;
  SystemInfo *record = static_cast<SystemInfo *>(KVO_CALLOC(1, sizeof(SystemInfo)));
  if (record == nullptr) return nullptr;
  record->extP = static_cast<psExtP *>(KVO_CALLOC(1, sizeof(psExtP)));
  if (record->extP == nullptr) {
    KVO_FREE(record);
    return nullptr;
  }
  record->extP->savedruid = getuid();
  record->version = 1;
  fillSystemName(record->systemName);
  systemInfo = record;
  return systemInfo;
}

int psInitialization(char **argv) {
  SystemInfo *record = kvGetSystemInfo();
  if (record != nullptr) record->argv = argv;
  char *path = ownProgramFile();
  if (record == nullptr || path == nullptr || !isExecutableFile(path)) {
    KVO_FREE(path);
    dropToRealUser();
    return -1;
  }
  psExtP *extP = psExtPConstructor(path);
  if (extP == nullptr) {
    KVO_FREE(path);
    dropToRealUser();
    return -1;
  }
  KVO_FREE(record->extP);
  record->extP = extP;
  KVO_FREE(record->programDirectory);
  record->programDirectory = path;
  return 0;
}

void psUnInitialization(void) {
  if (systemInfo == nullptr) return;
  KVO_FREE(systemInfo->programDirectory);
  systemInfo->programDirectory = nullptr;
  KVO_FREE(systemInfo->extP);
  systemInfo->extP = nullptr;
}

void psCleanUpatExit(void) {
  // The stat program, when this process started one, is stopped, and its
  // block and semaphore set are removed, so nothing of ours stays behind.
  kvocleanUpShared();
  psUnInitialization();
}

int psWhoAmI(const char *programName, char **path) {
  if (path == nullptr) return -1;
  *path = nullptr;
  // Step 1: an empty name.
  if (programName == nullptr || programName[0] == '\0') return 0;
  // Step 2: a bare name along PATH, a name with "/" as it is.
  char *found = strchr(programName, '/') == nullptr ? searchPath(programName) : KVO_STRDUP(programName);
  // Step 3: absolute.
  found = makeAbsolute(found);
  if (found == nullptr) return -1;
  // Step 4: an executable regular file.
  size_t length = strlen(found);
  if (length == 0 || found[length - 1] == '/' || !isExecutableFile(found)) {
    KVO_FREE(found);
    return -1;
  }
  *path = found;
  return 0;
}

psExtP *psExtPConstructor(char *path) {
  psExtP *record = static_cast<psExtP *>(KVO_CALLOC(1, sizeof(psExtP)));
  if (record == nullptr) return nullptr;
  // Step 1.
  record->savedruid = getuid();
  if (path == nullptr || path[0] == '\0') {
    dropToRealUser();
    return record;
  }
  struct stat file;
  if (stat(path, &file) != 0 || !S_ISREG(file.st_mode)) {
    // Step 2.
    fillFromProcess(record);
  } else {
    // Step 3.
    fillFromFile(record, file);
    cutToDirectory(path);
  }
  dropToRealUser();
  return record;
}

int psExtPEnable(void) {
  psExtP *record = currentExtP();
  if (record == nullptr || record->needSwitchUID == 0) return 0;
  bool switched = false;
  if (record->nestCount == 0) switched = switchUids(record->savedruid, record->savedFileuid, static_cast<uid_t>(-1));
  ++record->nestCount;
  return switched ? 1 : 0;
}

int psExtPDisable(void) {
  psExtP *record = currentExtP();
  if (record == nullptr || record->needSwitchUID == 0 || record->nestCount == 0) return 0;
  bool switched = false;
  // The owner stays the saved uid, so that the next bracket can raise again.
  if (record->nestCount == 1) switched = switchUids(record->savedruid, record->savedruid, record->savedFileuid);
  --record->nestCount;
  return switched ? 1 : 0;
}

int psGetpswdA(void) {
  psExtP *record = currentExtP();
  return record != nullptr ? record->pswdAuthorized : 0;
}

void psSetpswdA(void) {
  psExtP *record = currentExtP();
  if (record != nullptr) record->pswdAuthorized = 1;
}

int psGetOwner(char **owner) {
  if (owner == nullptr) return RC_BAD_PARAMETER;
  *owner = GetIDFromOS(getuid(), ID_KIND_USER);
  return *owner != nullptr ? RC_OK : RC_NO_MEMORY;
}

int psCanPrompt(void) { return tcgetpgrp(0) != getpgrp() ? RC_CANNOT_PROMPT : RC_OK; }

int psCmdExecute(const char *command, int waitForChild) {
  if (command == nullptr) return RC_BAD_PARAMETER;
  // Step 1: a child that is not waited for is reaped by the one SIGCHLD
  // handler, by its pid, so no other child's status is ever taken.
  if (!waitForChild) childReaperInstall();
  // SIGCHLD is held back until the child is registered or waited for.
  sigset_t previousMask;
  childReaperBlock(&previousMask);
  // Step 2.
  pid_t child = fork();
  if (child < 0) {
    perror("Schedule command fork error ");
    childReaperRestore(&previousMask);
    return RC_SCHEDULE_FORK_FAILED;
  }
  // Step 3.
  if (child == 0) {
    childReaperRestore(&previousMask);
    runShell(command);
  }
  // Step 4.
  if (!waitForChild) {
    childReaperRegister(child, nullptr, nullptr);
    childReaperRestore(&previousMask);
    return RC_OK;
  }
  int status = waitForOwnChild(child);
  childReaperRestore(&previousMask);
  return status;
}

void psGetApiPath(void) {}

idObject *new_idObject(void) {
  idObject *object = static_cast<idObject *>(KVO_CALLOC(1, sizeof(idObject)));
  if (object == nullptr) return nullptr;
  object->privateData = static_cast<idPrivate *>(KVO_CALLOC(1, sizeof(idPrivate)));
  if (object->privateData == nullptr) {
    KVO_FREE(object);
    return nullptr;
  }
  object->idObjGetName = idObjGetNameImpl;
  return object;
}

void delete_idObject(idObject *object) {
  if (object == nullptr) return;
  freeRing(object->privateData->usersRing);
  freeRing(object->privateData->groupsRing);
  KVO_FREE(object->privateData);
  KVO_FREE(object);
}

int GetSingleIDName(uint32_t id, char *output, int kind) {
  if (output == nullptr || (kind != ID_KIND_USER && kind != ID_KIND_GROUP)) return RC_BAD_PARAMETER;
  char *name = GetIDFromOS(id, kind);
  if (name == nullptr) return RC_NO_MEMORY;
  copyName(output, name);
  KVO_FREE(name);
  return RC_OK;
}
