// System information, identity and set-user-id rights of the running
// program.
//
// One process-wide record, SystemInfo, tells the core which system it runs
// on, where its own program file lies and what set-user-id rights the
// process has. A program file that carries the set-user-id bit of its owner
// makes the process drop to the real user at entry; the owner's rights are
// taken again only inside psExtPEnable/psExtPDisable brackets (the sign-on
// needs them for the root-owned password file). Beside it: the user and
// group name cache, the login name of the real user, the terminal
// foreground test and the shell runner of the scheduler.
//
// Single-threaded: the uid switches change the whole process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The set-uid state of the running program.
struct psExtP {
  uint32_t savedruid;       // real uid at start
  uint32_t savedFileuid;    // owner of the program file
  uint32_t savedFilegid;    // group of the program file
  int32_t nestCount;        // depth of psExtPEnable brackets
  int32_t setFileUID;       // the program file carries the set-user-id bit
  int32_t needSwitchUID;    // the effective uid must be switched for privileged sections
  int32_t pswdAuthorized;   // the process may read and write the password file itself
};
static_assert(sizeof(psExtP) == 28);

// Bytes of the system-name field: "DG " and the release, 9 characters and a NUL.
constexpr int SYSINFO_NAME_SIZE = 10;

// The process-wide record, in its fixed field order. Fields this platform
// leaves at 0 are read by other platforms' code paths and must stay 0 here.
struct SystemInfo {
  int32_t version;                        // always 1
  int32_t platformFlags[2];               // 0 on this platform
  char systemName[SYSINFO_NAME_SIZE];     // "DG " + uname release, cut to 9 characters
  char **argv;                            // the program's argument vector
  psExtP *extP;                           // set-uid state
  int32_t reservedWords8to11[4];          // 0 on this platform
  int32_t dfsSupport;                     // 0: no DFS mount points, no migrated-file check
  char *programDirectory;                 // the program's directory with a trailing "/", or NULL
  int32_t reservedWords14to19[6];         // 0 on this platform (root entry, directory-as-file, ...)
};

// The record, built on the first call.
SystemInfo *kvGetSystemInfo(void);

// Stores the argument vector, finds the program file and builds the set-uid
// record from it; a set-uid process has dropped to its real user when this
// returns. 0, or -1 when the program file could not be found (the set-uid
// record then stays all 0 but for savedruid).
int psInitialization(char **argv);
// Frees the program directory and the set-uid record.
void psUnInitialization(void);
// Clean-up at exit: the stat program stopped and its shared block and
// semaphores removed (when this process started it), then psUnInitialization.
void psCleanUpatExit(void);

// 0 and the full path of the program named (a tracked copy in *path, NULL
// for an empty name), or -1 when it is not an executable regular file.
int psWhoAmI(const char *programName, char **path);

// The set-uid record for the program file at path (NULL without memory).
// Drops a set-uid process to its real user, keeping the owner as saved uid.
psExtP *psExtPConstructor(char *path);

// Raise and drop the program owner's rights; 1 when the call switched the
// effective uid, else 0. Nested brackets switch only at the outermost level.
int psExtPEnable(void);
int psExtPDisable(void);

int psGetpswdA(void);
void psSetpswdA(void);

// Login name of the real user in *owner (a tracked copy, freed with
// KVO_FREE); the uid as decimal text without a password entry. 0, 102 or 109.
int psGetOwner(char **owner);

// 137 when this process group is not the foreground process group of the
// terminal of descriptor 0, else 0.
int psCanPrompt(void);

// Runs "sh -c command" in a child with the real user's rights. With
// waitForChild the raw wait status of the child, else 0 (the child is
// registered with the one SIGCHLD reaper, which reaps it by its pid); 901
// when fork fails.
int psCmdExecute(const char *command, int waitForChild);

void psGetApiPath(void);

// Kinds of idObjGetName and GetSingleIDName.
enum { ID_KIND_USER = 0, ID_KIND_GROUP = 1 };
// Capacity of an output of idObjGetName and GetSingleIDName: a name and its
// NUL (longer names are cut).
constexpr size_t ID_NAME_SIZE = 256;
// Nodes a ring of the name cache holds at most.
constexpr int ID_RING_LIMIT = 128;

// A node of a name ring: circular, doubly linked, most recently used first.
struct idNode {
  uint32_t id;
  char *name;
  idNode *previous;
  idNode *next;
};

// The private record of the name cache.
struct idPrivate {
  int32_t usersCount;
  int32_t groupsCount;
  idNode *usersRing;
  idNode *groupsRing;
};

// The user and group name cache.
struct idObject {
  int (*idObjGetName)(idObject *object, uint32_t id, char *output, int kind);
  idPrivate *privateData;
};

idObject *new_idObject(void);
void delete_idObject(idObject *object);
// The name of a user or group without the cache; same results as idObjGetName.
int GetSingleIDName(uint32_t id, char *output, int kind);
