// Directory listing and restore paths.
//
// The backup drivers walk the local tree one directory at a time:
// fioGetDirEntries2 reads one directory (or one single object) into two
// chains, one of subdirectories and one of other objects, each entry with its
// attributes and management-class binding, leaving out excluded directories
// and mount points, sorted by name when asked. Names read from a directory
// are examined without following symbolic links (ARCHSYMLINKASFILE alone
// makes an archive read links as what they point to). On the restore side
// fioMkDirPath creates the missing directories of a destination path, parent
// first, walking them with openat(O_NOFOLLOW) so that it never goes through
// a symbolic link below the file space (safepath.h); a name with an empty,
// "." or ".." component is refused with 124.
#pragma once

#include <dirent.h>
#include <limits.h>

#include <cstddef>
#include <cstdint>

#include "fileio.h"
#include "filespec.h"
#include "kvtypes.h"

struct PolicyObject;

// An entry of the listings, as stored in the caller's pool: only as far as
// the name's terminating byte and one spare byte.
struct dirEntry {
  dirEntry *next;
  Attrib attrib;
  uint8_t flags;
  char name[1 + NAME_MAX + 2];  // delimiter, name, terminator, spare byte
};

enum {
  // The work buffer of one entry: room for the longest name a directory holds.
  FIO_DIR_ENTRY_BUFFER_SIZE = offsetof(dirEntry, name) + 1 + NAME_MAX + 2,
  FIO_ENTRY_UNREADABLE = 0x01,  // dirEntry::flags: the attributes could not be read
  FIO_ENTRY_NOT_OWNED = 0x02,   // dirEntry::flags: not the session owner's to send
};
static_assert(FIO_DIR_ENTRY_BUFFER_SIZE <= sizeof(dirEntry), "the work buffer is one whole entry");

// Flags of the scan.
enum {
  FIO_SCAN_DIRECTORIES = 0x01,
  FIO_SCAN_OBJECTS = 0x02,
  FIO_SCAN_FOLLOW_LINKS = 0x04,
};

// Operation kinds of the listing.
enum {
  FIO_LIST_INCREMENTAL = 1,
  FIO_LIST_SELECTIVE = 2,
  FIO_LIST_ARCHIVE = 3,
  FIO_LIST_NO_BINDING = 10,
};

enum {
  FIO_PATH_MAX_LENGTH = 1023,      // the longest destination path fioMkDirPath takes
  FIO_ERROR_PATH_SIZE = 1024,      // the error-path buffer of fioMkDirPath
  FIO_DIR_NOT_EXCLUDED = 3,        // fioCheckDirExclude: no pattern matches
  FIO_CASE_EXACT = 1,              // the case-sensitivity word
  FIO_CASE_IGNORED = 0,
  FIO_COMPARE_EXACT = 1,           // fioSetCompare's arguments and answers
  FIO_COMPARE_WITHOUT_CASE = 2,
};

// The state of one scan, from kvoMalloc.
struct fioScanState {
  char *pathBuffer;     // the caller's; after each entry the entry's full path
  uint32_t pathLength;  // bytes of the path buffer
  uint16_t nameOffset;  // where entry names are appended
  uint8_t flags;        // FIO_SCAN_*
  int directoryMode;    // 1 the directory's entries, 0 the named object itself
  int firstCall;
  uintptr_t callerWord;
  DIR *stream;
  // With deferName (set by fioGetDirEntries2), the entries after the first
  // take their full names from fullName, which holds the part every full
  // name of the directory begins with (prefixLength bytes) and the last
  // entry's name behind it; the specification is named after the last entry
  // once, when the listing ends (nameDeferred: its name lags behind).
  char *fullName;
  uint32_t prefixLength;
  uint8_t deferName;
  uint8_t nameDeferred;
};

int fioGetDirEntries2(PolicyObject *policy, int memPoolDir, int memPoolObj, fileSpec_t *spec, dirEntry **dirChain,
                      dirEntry **objChain, int operation, int directoryMode, int sortObjects, int sortDirectories,
                      uintptr_t callerWord);

// The path buffer holds the starting path. 0, or 102.
int fioScanBegin(fileSpec_t *spec, int directoryMode, char *pathBuffer, uint32_t pathLength, uint8_t flags,
                 uintptr_t callerWord, fioScanState **state);
// entry is a work buffer of FIO_DIR_ENTRY_BUFFER_SIZE bytes. 0 with the next
// entry, 121 at the end, the attributes' error with the entry filled, or the
// error of opening the directory (104 becomes 105).
int fioScanDirEntry(fileSpec_t *spec, dirEntry *entry, uint32_t *entryLength, fioScanState *state);
void fioScanEnd(fioScanState *state);

// 0 when an EXCLUDE.DIR pattern matches the path, else 3.
int fioCheckDirExclude(PolicyObject *policy, const char *path, int fileSystemKind);
// Sort comparison of two entries by name.
int CmpDirEntNode(const void *a, const void *b, void *userArgument);
// Copies length bytes of the entry into the pool and appends the copy: 0 or
// 102. An invalid pool stops the program.
int InsertNodeInList(int pool, dirEntry **head, dirEntry **tail, const dirEntry *entry, uint32_t length);

int GetCaseSensitiveState(void);
void SetCaseSensitiveState(int state);
int fioSetCompare(int how);

int fioDoSubdirsExist(fileSpec_t *spec, int kind);
// Creates the missing directories of the specification's full path. The
// error path, when given, is a buffer of FIO_ERROR_PATH_SIZE bytes.
int fioMkDirPath(fileSpec_t *spec, char *errorPath);
int fioMkRestorePath(fileSpec_t *spec, const Attrib *attrib);
int fioBuildPath(const char *path);
