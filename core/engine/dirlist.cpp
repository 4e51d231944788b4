// Directory listings for the backup drivers and the graphical trees, and the
// creation of restore destinations.
#include "dirlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "errno_trans.h"
#include "linkedlist.h"
#include "mem.h"
#include "mempool.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "options.h"
#include "pattern.h"
#include "policy.h"
#include "safepath.h"
#include "sysinfo.h"
#include "trace.h"

// Whether entry names compare exactly (1) or without case (0).
static int fioCaseSensitive = FIO_CASE_EXACT;

namespace {

enum {
  FIO_MSG_TOO_LARGE = 1806,
  FIO_MSG_LISTING_FAILED = 20521,
  FIO_MSG_MKDIR_PATH = 20522,
  FIO_MSG_MKDIR_FAILED = 20523,
  FIO_MSG_COMPARE_EXACT = 22120,
  FIO_MSG_COMPARE_WITHOUT_CASE = 22121,
  FIO_MSG_COMPARE_UNCHANGED = 22122,
};

bool fioTracing(int traceClass) { return Trace[traceClass] != 0; }

bool fioIsPlainDirectory(const Attrib *attrib) {
  return (attrib->type & 0x3F) == (FIO_KIND_DIRECTORY | FIO_POSITION_ORDINARY);
}

bool fioIsMountPoint(const Attrib *attrib) {
  int position = attrib->type & FIO_POSITION_MASK;
  return position == FIO_POSITION_LOCAL_MOUNT || position == FIO_POSITION_REMOTE_MOUNT;
}

// ---- Scanning --------------------------------------------------------------------

// Attributes, following links per the scan's flag; a link whose target is
// missing is read as the link itself.
// An entry of an open directory (leaf) is read relative to the directory
// the name came from.
// name is the specification's full name.
int fioScanAttrib(fileSpec_t *spec, Attrib *attrib, const fioScanState *state, const char *leaf, const char *name) {
  bool follow = (state->flags & FIO_SCAN_FOLLOW_LINKS) != 0;
  int directory = leaf != nullptr ? dirfd(state->stream) : AT_FDCWD;
  int rc = fioGetAttribNamed(spec, name, directory, leaf, attrib, follow ? 1 : 0);
  if (rc == RC_NOT_FOUND && follow) rc = fioGetAttribNamed(spec, name, directory, leaf, attrib, 0);
  return rc;
}

// Step 4 of reading an entry: the name (nameLength bytes) and the full
// path. 0, or 119 when the path buffer cannot hold the path.
int fioFillEntry(dirEntry *entry, uint32_t *entryLength, fioScanState *state, const char *nameWithDelimiter,
                 size_t nameLength) {
  if (nameLength + 2 > sizeof entry->name) return RC_NAME_TOO_LONG;  // the terminator and the spare byte
  std::memcpy(entry->name, nameWithDelimiter, nameLength + 1);
  entry->name[nameLength + 1] = '\0';
  // The bytes of the entry up to its name's terminator and the spare byte.
  *entryLength = static_cast<uint32_t>(offsetof(dirEntry, name) + nameLength + 2);
  if (state->nameOffset + nameLength + 1 > state->pathLength) return RC_NAME_TOO_LONG;
  std::memcpy(state->pathBuffer + state->nameOffset, nameWithDelimiter, nameLength + 1);
  return RC_OK;
}

// Step 1: the named object itself.
int fioScanSingle(fileSpec_t *spec, dirEntry *entry, uint32_t *entryLength, fioScanState *state) {
  if (!state->firstCall) return RC_END_OF_LIST;
  state->firstCall = 0;
  int rc = fioScanAttrib(spec, &entry->attrib, state, nullptr, fmGetFullName(spec));
  int fillRc = fioFillEntry(entry, entryLength, state, spec->ll, std::strlen(spec->ll));
  if (rc != RC_OK) return rc;
  if (fillRc != RC_OK) return fillRc;
  if (fioIsPlainDirectory(&entry->attrib) && state->flags == 0) return RC_END_OF_LIST;
  return RC_OK;
}

// Step 2: the first call opens the directory by its whole path.
int fioScanOpen(const fileSpec_t *, fioScanState *state) {
  state->firstCall = 0;
  const char *path = state->nameOffset == 0 ? "/" : state->pathBuffer;
  state->stream = opendir(path);
  if (state->stream != nullptr) return RC_OK;
  int rc = TransErrno(errno, "opendir");
  return rc == RC_NOT_FOUND ? RC_PATH_NOT_FOUND : rc;
}

bool fioSkippedName(const char *name) {
  return name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Keeps the part of the full name that comes before the entry's name
// (ll), when the name ends with it: every full name of the directory is
// then that part and the entry's name (a name is never empty, so whether
// the file space takes part does not depend on it; dotted names, written
// back to front, are built each time). Without memory nothing is kept.
void fioKeepNamePrefix(const fileSpec_t *spec, fioScanState *state, const char *fullName, const char *ll) {
  if (!state->deferName || spec->nameSpace == FM_NAMESPACE_DOTTED) return;
  size_t fullLength = std::strlen(fullName);
  size_t llLength = std::strlen(ll);
  if (llLength == 0 || fullLength < llLength || std::memcmp(fullName + fullLength - llLength, ll, llLength) != 0) return;
  size_t prefixLength = fullLength - llLength;
  auto *kept = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(prefixLength + 1 + NAME_MAX + 1)));
  if (kept == nullptr) return;
  std::memcpy(kept, fullName, prefixLength);
  kept[prefixLength] = '\0';
  state->fullName = kept;
  state->prefixLength = static_cast<uint32_t>(prefixLength);
}

// The full name of the entry named nameWithDelimiter: from the kept part
// when there is one (the specification is named after it when the listing
// ends), otherwise the specification is named after the entry and its full
// name built; NULL without memory.
const char *fioEntryFullName(fileSpec_t *spec, fioScanState *state, const char *nameWithDelimiter,
                             size_t nameLength) {
  if (state->fullName != nullptr) {
    std::memcpy(state->fullName + state->prefixLength, nameWithDelimiter, nameLength + 1);
    state->nameDeferred = 1;
    return state->fullName;
  }
  if (fmSetFileName(spec, nameWithDelimiter) != RC_OK) return nullptr;
  const char *fullName = fmGetFullName(spec);
  if (fullName != nullptr) fioKeepNamePrefix(spec, state, fullName, spec->ll);
  return fullName;
}

// Steps 2 and 3 for one name of the directory: 0 to return the entry, -1 to
// skip it, or the error of its attributes.
int fioScanName(fileSpec_t *spec, dirEntry *entry, uint32_t *entryLength, fioScanState *state, const char *name) {
  char nameWithDelimiter[1 + NAME_MAX + 1];
  nameWithDelimiter[0] = spec->dirDelimiter;
  // Only the name's own bytes: the rest of the buffer is never read.
  size_t nameLength = strnlen(name, NAME_MAX);
  std::memcpy(nameWithDelimiter + 1, name, nameLength);
  nameWithDelimiter[1 + nameLength] = '\0';
  const char *fullName = fioEntryFullName(spec, state, nameWithDelimiter, 1 + nameLength);
  if (fullName == nullptr) return RC_NO_MEMORY;
  // A status call that timed out (or a stale handle) is an entry whose
  // attributes could not be read, like one refused for access.
  int rc = fioScanAttrib(spec, &entry->attrib, state, nameWithDelimiter + 1, fullName);
  int fillRc = fioFillEntry(entry, entryLength, state, nameWithDelimiter, 1 + nameLength);
  if (rc != RC_OK) return rc;
  if (fillRc != RC_OK) return fillRc;
  uint8_t wanted = fioIsPlainDirectory(&entry->attrib) ? FIO_SCAN_DIRECTORIES : FIO_SCAN_OBJECTS;
  return (state->flags & wanted) != 0 ? RC_OK : -1;
}

// ---- Listing -----------------------------------------------------------------------

// The chains of one listing and where entries go.
struct fioChains {
  int poolDir;
  int poolObj;
  dirEntry **dirHead;
  dirEntry **objHead;
  dirEntry *dirTail;
  dirEntry *objTail;
  bool sameChain;
};

int fioAddToDirectories(fioChains *chains, const dirEntry *entry, uint32_t length) {
  if (chains->dirHead == nullptr) return RC_OK;
  if (chains->sameChain) return InsertNodeInList(chains->poolObj, chains->objHead, &chains->objTail, entry, length);
  return InsertNodeInList(chains->poolDir, chains->dirHead, &chains->dirTail, entry, length);
}

int fioAddToObjects(fioChains *chains, const dirEntry *entry, uint32_t length) {
  if (chains->objHead == nullptr) return RC_OK;
  return InsertNodeInList(chains->poolObj, chains->objHead, &chains->objTail, entry, length);
}

// Step 4: whether an entry is left out.
bool fioSkipEntry(PolicyObject *policy, fileSpec_t *spec, const dirEntry *entry, int rc, int operation,
                  const char *path) {
  bool directory = (entry->attrib.type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY;
  if (directory && operation != FIO_LIST_ARCHIVE && policy != nullptr &&
      fioCheckDirExclude(policy, path, entry->attrib.fileSystemKind) == 0)
    return true;
  if (fioDfsIsPathMountPoint(path)) return true;
  if (rc == RC_OBJECT_TOO_LARGE) {
    nlfprintf(stderr, NL_CHECKED(FIO_MSG_TOO_LARGE, static_cast<const char *>(spec->fs),
                                 static_cast<const char *>(spec->hl), static_cast<const char *>(entry->name), ">2GB"));
    return true;
  }
  return false;
}

// Step 5: an entry whose attributes could not be read, without binding.
int fioAddUnreadable(fioChains *chains, dirEntry *entry, uint32_t length, int operation) {
  entry->flags |= FIO_ENTRY_UNREADABLE;
  int rc = RC_OK;
  if (operation != FIO_LIST_ARCHIVE) rc = fioAddToObjects(chains, entry, length);
  if (rc == RC_OK && !chains->sameChain) rc = fioAddToDirectories(chains, entry, length);
  return rc;
}

// Step 6: a readable entry, bound and put into its chain.
int fioAddReadable(PolicyObject *policy, fioChains *chains, dirEntry *entry, uint32_t length, int rc, int operation,
                   const char *path) {
  if (rc == RC_LINK_LOOP)
    entry->attrib.type = static_cast<uint16_t>((entry->attrib.type & ~FIO_POSITION_MASK) | FIO_POSITION_LOOP);
  if (fioIsPlainDirectory(&entry->attrib)) {
    if (policy != nullptr) pbDirBindWithName(policy, path, &entry->attrib, operation);
    return fioAddToDirectories(chains, entry, length);
  }
  if (fioIsMountPoint(&entry->attrib)) return RC_OK;
  if (operation != FIO_LIST_NO_BINDING && policy != nullptr) pbFileBind(policy, path, &entry->attrib, operation);
  return fioAddToObjects(chains, entry, length);
}

bool fioUnreadable(int rc) { return rc == RC_ACCESS_DENIED || rc == RC_NOT_FOUND || rc == RC_FILE_STATUS_TIMEOUT; }

bool fioEntryGoesOn(int rc) {
  return rc == RC_OK || fioUnreadable(rc) || rc == RC_LINK_LOOP || rc == RC_OBJECT_TOO_LARGE;
}

// Steps 3 to 7: reads entries until the scan ends.
int fioReadEntries(PolicyObject *policy, fileSpec_t *spec, fioChains *chains, dirEntry *entry, fioScanState *state,
                   int operation) {
  bool first = true;
  for (;;) {
    // The record and the name's first bytes are cleared: reading an entry
    // writes its name with the terminator and the spare byte, and the
    // chains copy no byte past them.
    std::memset(entry, 0, offsetof(dirEntry, name) + 2);
    uint32_t length = 0;
    int rc = fioScanDirEntry(spec, entry, &length, state);
    // A directory that cannot be read, or a single object that cannot be
    // found, ends the listing; an unreadable entry of a directory is listed.
    bool nothingRead = !state->directoryMode || length == 0;
    if (first && nothingRead && (rc == RC_ACCESS_DENIED || rc == RC_NOT_FOUND)) {
      if (fioTracing(TR_FILEOPS)) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_LISTING_FAILED, state->pathBuffer, rc));
      return rc;
    }
    first = false;
    if (!fioEntryGoesOn(rc)) return rc == RC_END_OF_LIST ? RC_OK : rc;
    SwitchProcess();
    if (fioSkipEntry(policy, spec, entry, rc, operation, state->pathBuffer)) continue;
    int insertRc = fioUnreadable(rc)
                       ? fioAddUnreadable(chains, entry, length, operation)
                       : fioAddReadable(policy, chains, entry, length, rc, operation, state->pathBuffer);
    if (insertRc != RC_OK) return insertRc;
  }
}

// One pass of the merge sort: the runs of width entries of from, merged
// pairwise into to.
void fioMergePass(dirEntry **from, dirEntry **to, size_t count, size_t width) {
  for (size_t start = 0; start < count; start += 2 * width) {
    size_t middle = start + width < count ? start + width : count;
    size_t end = start + 2 * width < count ? start + 2 * width : count;
    size_t left = start, right = middle, out = start;
    while (left < middle && right < end)
      to[out++] = std::strcmp(from[right]->name, from[left]->name) < 0 ? from[right++] : from[left++];
    while (left < middle) to[out++] = from[left++];
    while (right < end) to[out++] = from[right++];
  }
}

// The entries of one listing have distinct names, so under the exact
// comparison every sort gives the order sortBinMerge gives. The chain is
// sorted as an array of its entries, merged in passes of doubling width
// with the names compared directly: about log2(n) comparisons an entry,
// where the natural merge of the chain takes many passes over a directory
// read in descending or scattered order. Without memory for the array, and
// for the comparison without case (where names can compare equal and the
// order of equals is sortBinMerge's own), sortBinMerge sorts the chain.
dirEntry *fioSortByName(dirEntry *head) {
  size_t count = 0;
  for (const dirEntry *entry = head; entry != nullptr; entry = entry->next) ++count;
  if (count < 2) return head;
  bool fits = count <= static_cast<size_t>(INT32_MAX) / (2 * sizeof(dirEntry *));
  auto **work = fioCaseSensitive == FIO_CASE_EXACT && fits
                    ? static_cast<dirEntry **>(KVO_MALLOC(static_cast<int32_t>(2 * count * sizeof(dirEntry *))))
                    : nullptr;
  if (work == nullptr) return static_cast<dirEntry *>(sortBinMerge(head, CmpDirEntNode, nullptr));
  dirEntry **from = work, **to = work + count;
  size_t at = 0;
  for (dirEntry *entry = head; entry != nullptr; entry = entry->next) from[at++] = entry;
  // A directory read in ascending or descending order (some file systems
  // hand out the names in the order they were made, or its reverse) is
  // put in order by one comparison an entry; in any other order the check
  // stops at the first pair that breaks both.
  size_t ascending = 1, descending = 1;
  while (ascending < count && std::strcmp(from[ascending - 1]->name, from[ascending]->name) < 0) ++ascending;
  if (ascending == 1)
    while (descending < count && std::strcmp(from[descending - 1]->name, from[descending]->name) > 0) ++descending;
  if (descending == count)
    for (size_t i = 0; i < count / 2; ++i) std::swap(from[i], from[count - 1 - i]);
  bool ordered = ascending == count || descending == count;
  if (ordered) SwitchProcess();
  for (size_t width = ordered ? count : 1; width < count; width *= 2) {
    SwitchProcess();
    fioMergePass(from, to, count, width);
    dirEntry **swap = from;
    from = to;
    to = swap;
  }
  for (size_t i = 0; i + 1 < count; ++i) from[i]->next = from[i + 1];
  from[count - 1]->next = nullptr;
  head = from[0];
  KVO_FREE(work);
  return head;
}

// Step 8.
void fioSortChains(fioChains *chains, int sortObjects, int sortDirectories) {
  if (chains->sameChain) {
    if (sortObjects || sortDirectories) *chains->objHead = fioSortByName(*chains->objHead);
    return;
  }
  if (sortObjects && chains->objHead != nullptr) *chains->objHead = fioSortByName(*chains->objHead);
  if (sortDirectories && chains->dirHead != nullptr) *chains->dirHead = fioSortByName(*chains->dirHead);
}

// Step 1: the scan's flags.
uint8_t fioListingFlags(const fioChains *chains, int operation) {
  uint8_t flags = 0;
  if (chains->dirHead != nullptr) flags |= FIO_SCAN_DIRECTORIES;
  if (chains->objHead != nullptr) flags |= FIO_SCAN_OBJECTS;
  clientOptions *options = optGetThreadOptionP();
  // The option holds 1 for yes and 2 for no.
  if (operation == FIO_LIST_ARCHIVE && options != nullptr && options->archSymLinkAsFile == 1)
    flags |= FIO_SCAN_FOLLOW_LINKS;
  return flags;
}

// ---- Destination paths ---------------------------------------------------------------

void fioReportPath(char *errorPath, const char *path, size_t length) {
  if (errorPath == nullptr) return;
  if (length > FIO_ERROR_PATH_SIZE - 1) length = FIO_ERROR_PATH_SIZE - 1;
  std::memcpy(errorPath, path, length);
  errorPath[length] = '\0';
}

// Steps 3 to 6: each component below the file space is walked, parent
// first, and made when it is missing; an existing one must be a directory
// itself, not a symbolic link to one: a restore never writes through a link.
// 0; 124 for a refused name; 126 for a component that is no directory; 167
// or the system's error when one cannot be made (traced).
int fioMakeMissing(fileSpec_t *spec, const char *path, char *errorPath) {
  int fd = -1;
  fioWalkFailure failure = {0, false};
  int rc = fioWalkPath(path, fioFileSpaceLength(spec), false, true, &fd, nullptr, &failure);
  if (rc == RC_OK) {
    close(fd);
    return RC_OK;
  }
  if (failure.making && (fioTracing(TR_DIROPS) || fioTracing(TR_FILEOPS))) {
    char shown[FIO_ERROR_PATH_SIZE];
    fioReportPath(shown, path, failure.length);
    trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_MKDIR_FAILED, static_cast<const char *>(shown), rc));
  }
  fioReportPath(errorPath, path, failure.length);
  return rc;
}

}  // namespace

// ---- Scan operations -------------------------------------------------------------------

int fioScanBegin(fileSpec_t *, int directoryMode, char *pathBuffer, uint32_t pathLength, uint8_t flags,
                 uintptr_t callerWord, fioScanState **state) {
  *state = nullptr;
  auto *made = static_cast<fioScanState *>(KVO_CALLOC(1, sizeof(fioScanState)));
  if (made == nullptr) return RC_NO_MEMORY;
  made->pathBuffer = pathBuffer;
  made->pathLength = pathLength;
  size_t length = strnlen(pathBuffer, pathLength);
  bool delimiterAlone = length == 1 && pathBuffer[0] == '/';
  made->nameOffset = static_cast<uint16_t>(delimiterAlone ? 0 : length);
  made->flags = flags;
  made->directoryMode = directoryMode;
  made->firstCall = 1;
  made->callerWord = callerWord;
  made->stream = nullptr;
  made->fullName = nullptr;
  made->prefixLength = 0;
  made->deferName = 0;
  made->nameDeferred = 0;
  *state = made;
  return RC_OK;
}

int fioScanDirEntry(fileSpec_t *spec, dirEntry *entry, uint32_t *entryLength, fioScanState *state) {
  *entryLength = 0;
  if (!state->directoryMode) return fioScanSingle(spec, entry, entryLength, state);
  if (state->firstCall) {
    int rc = fioScanOpen(spec, state);
    if (rc != RC_OK) return rc;
  }
  if (state->stream == nullptr) return RC_END_OF_LIST;
  for (;;) {
    errno = 0;
    struct dirent *found = readdir(state->stream);
    if (found == nullptr) return errno == 0 ? RC_END_OF_LIST : TransErrno(errno, "readdir");
    if (fioSkippedName(found->d_name)) continue;
    int rc = fioScanName(spec, entry, entryLength, state, found->d_name);
    if (rc >= 0) return rc;
  }
}

void fioScanEnd(fioScanState *state) {
  if (state == nullptr) return;
  if (state->stream != nullptr) closedir(state->stream);
  if (state->fullName != nullptr) KVO_FREE(state->fullName);
  KVO_FREE(state);
}

// ---- Listing -------------------------------------------------------------------------------

int fioGetDirEntries2(PolicyObject *policy, int memPoolDir, int memPoolObj, fileSpec_t *spec, dirEntry **dirChain,
                      dirEntry **objChain, int operation, int directoryMode, int sortObjects, int sortDirectories,
                      uintptr_t callerWord) {
  // 1. The chains and the scan's flags.
  fioChains chains{memPoolDir, memPoolObj, dirChain, objChain, nullptr, nullptr, dirChain != nullptr && dirChain == objChain};
  if (dirChain != nullptr) *dirChain = nullptr;
  if (objChain != nullptr) *objChain = nullptr;
  uint8_t flags = fioListingFlags(&chains, operation);
  // 2. The starting path, the work buffer and the scan.
  const char *fullPath = fmGetFullPath(spec);
  if (fullPath == nullptr) return RC_NO_MEMORY;
  size_t pathLength = std::strlen(fullPath) + std::strlen(spec->ll) + 1 + NAME_MAX + 2;
  auto *path = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(pathLength)));
  auto *entry = static_cast<dirEntry *>(KVO_MALLOC(FIO_DIR_ENTRY_BUFFER_SIZE));
  fioScanState *state = nullptr;
  int rc = path != nullptr && entry != nullptr ? RC_OK : RC_NO_MEMORY;
  if (rc == RC_OK) {
    std::strcpy(path, fullPath);
    rc = fioScanBegin(spec, directoryMode, path, static_cast<uint32_t>(pathLength), flags, callerWord, &state);
  }
  // 3 to 7. The entries.
  if (rc == RC_OK) {
    state->deferName = 1;
    rc = fioReadEntries(policy, spec, &chains, entry, state, operation);
    // The specification is named after the last entry read, as reading each
    // entry named it.
    if (state->nameDeferred && fmSetFileName(spec, state->fullName + state->prefixLength) != RC_OK && rc == RC_OK)
      rc = RC_NO_MEMORY;
  }
  fioScanEnd(state);
  if (entry != nullptr) KVO_FREE(entry);
  if (path != nullptr) KVO_FREE(path);
  // 8. The order.
  if (rc == RC_OK) fioSortChains(&chains, sortObjects, sortDirectories);
  return rc;
}

int fioCheckDirExclude(PolicyObject *policy, const char *path, int fileSystemKind) {
  const SystemInfo *info = kvGetSystemInfo();
  bool platformFlag = info != nullptr && (info->platformFlags[0] != 0 || info->platformFlags[1] != 0);
  int kind = platformFlag && fileSystemKind == PB_FS_KIND_DFS ? PS_KIND_DFS_EXCLUDE_DIR : PS_KIND_EXCLUDE_DIR;
  const OptDirExcl *first = psqGetOptDirExcl(policy, kind);
  // Set up only for a list that holds a statement (every directory walked
  // passes through here).
  mxSpecialChars chars{};
  if (first != nullptr) mxSetSpecialChars(MX_STYLE_UNIX, &chars);
  for (const OptDirExcl *entry = first; entry != nullptr; entry = entry->next)
    if (mxMatch(entry->program, path, chars) == 1) return 0;
  return FIO_DIR_NOT_EXCLUDED;
}

int CmpDirEntNode(const void *a, const void *b, void *) {
  const char *nameA = static_cast<const dirEntry *>(a)->name;
  const char *nameB = static_cast<const dirEntry *>(b)->name;
  if (fioCaseSensitive == FIO_CASE_EXACT) return std::strcmp(nameA, nameB);
  return nls.str.striCmp(nameA, nameB);
}

int InsertNodeInList(int pool, dirEntry **head, dirEntry **tail, const dirEntry *entry, uint32_t length) {
  if (pool == MEMPOOL_INVALID) {
    assert(!"InsertNodeInList: no pool for the chain");
    std::abort();
  }
  auto *copy = static_cast<dirEntry *>(mpAlloc(pool, static_cast<int32_t>(length)));
  if (copy == nullptr) return RC_NO_MEMORY;
  std::memcpy(copy, entry, length);
  copy->next = nullptr;
  if (*head == nullptr)
    *head = copy;
  else
    (*tail)->next = copy;
  *tail = copy;
  return RC_OK;
}

int GetCaseSensitiveState(void) { return fioCaseSensitive; }

void SetCaseSensitiveState(int state) { fioCaseSensitive = state; }

int fioSetCompare(int how) {
  int previous = fioCaseSensitive == FIO_CASE_EXACT ? FIO_COMPARE_EXACT : FIO_COMPARE_WITHOUT_CASE;
  bool tracing = fioTracing(TR_FILEOPS) || fioTracing(TR_DIROPS);
  if (how == FIO_COMPARE_EXACT) {
    fioCaseSensitive = FIO_CASE_EXACT;
    if (tracing) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_COMPARE_EXACT));
  } else if (how == FIO_COMPARE_WITHOUT_CASE) {
    fioCaseSensitive = FIO_CASE_IGNORED;
    if (tracing) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_COMPARE_WITHOUT_CASE));
  } else if (tracing) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_COMPARE_UNCHANGED, previous));
  }
  return previous;
}

int fioDoSubdirsExist(fileSpec_t *spec, int kind) {
  const char *fullPath = fmGetFullPath(spec);
  if (fullPath == nullptr) return 0;
  size_t pathLength = std::strlen(fullPath) + 1 + NAME_MAX + 2;
  auto *path = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(pathLength)));
  auto *entry = static_cast<dirEntry *>(KVO_MALLOC(FIO_DIR_ENTRY_BUFFER_SIZE));
  fioScanState *state = nullptr;
  int found = 0;
  uint8_t flags = kind == 1 ? FIO_SCAN_DIRECTORIES | FIO_SCAN_OBJECTS : FIO_SCAN_DIRECTORIES;
  if (path != nullptr && entry != nullptr) {
    std::strcpy(path, fullPath);
    if (fioScanBegin(spec, 1, path, static_cast<uint32_t>(pathLength), flags, 0, &state) == RC_OK) {
      for (;;) {
        uint32_t length = 0;
        int rc = fioScanDirEntry(spec, entry, &length, state);
        // An entry whose attributes failed counts only when any entry does.
        if (rc == RC_OK || (kind == 1 && fioEntryGoesOn(rc))) {
          found = 1;
          break;
        }
        if (!fioEntryGoesOn(rc)) break;
      }
    }
  }
  fioScanEnd(state);
  if (entry != nullptr) KVO_FREE(entry);
  if (path != nullptr) KVO_FREE(path);
  return found;
}

// ---- Destination paths -------------------------------------------------------------------

int fioMkDirPath(fileSpec_t *spec, char *errorPath) {
  // 1. The trace; the file-space root needs nothing.
  const char *fullPath = fmGetFullPath(spec);
  if (fullPath == nullptr) return RC_NO_MEMORY;
  if (fioTracing(TR_DIROPS) || fioTracing(TR_FILEOPS)) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_MKDIR_PATH, fullPath));
  if (spec->fnIsRoot) return RC_OK;
  // 2. The length.
  size_t length = std::strlen(fullPath);
  if (length > FIO_PATH_MAX_LENGTH) {
    fioReportPath(errorPath, fullPath, length);
    return RC_PATH_TOO_LONG;
  }
  // 3 to 6.
  return fioMakeMissing(spec, fullPath, errorPath);
}

int fioMkRestorePath(fileSpec_t *spec, const Attrib *attrib) {
  // The whole name is walked even when the object exists: an existing path
  // may lead through a symbolic link, and the name may hold "..".
  const char *fullName = fmGetFullName(spec);
  if (fullName == nullptr) return RC_NO_MEMORY;
  int parent = -1;
  int rc = fioWalkPath(fullName, fioFileSpaceLength(spec), true, false, &parent, nullptr, nullptr);
  if (rc == RC_OK) close(parent);
  if (rc == RC_NAME_PROBLEM || rc == RC_NOT_A_DIRECTORY) return rc;
  if ((attrib->type & FIO_KIND_MASK) != FIO_KIND_DIRECTORY) return fioMkDirPath(spec, nullptr);
  // A directory record: the directory itself is made too.
  fileSpec_t *whole = fmFileSpecDup(spec);
  if (whole == nullptr) return RC_NO_MEMORY;
  const char *name = fmGetFullName(whole);
  rc = name == nullptr ? RC_NO_MEMORY : RC_OK;
  if (rc == RC_OK) {
    size_t fsLength = fioFileSpaceLength(whole);
    rc = fmzSetPathName(whole, name + fsLength, static_cast<int>(std::strlen(name) - fsLength));
  }
  if (rc == RC_OK) rc = fmSetFileName(whole, "");
  if (rc == RC_OK) rc = fioMkDirPath(whole, nullptr);
  fmDeleteFileSpec(whole);
  return rc;
}

int fioBuildPath(const char *path) {
  if (path == nullptr || path[0] == '\0') return -1;
  if (mkdir(path, 0777) == 0) return RC_OK;
  const char *cut = std::strrchr(path, '/');
  if (cut == nullptr) return -1;
  size_t parentLength = static_cast<size_t>(cut - path);
  auto *parent = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(parentLength + 1)));
  if (parent == nullptr) return -1;
  std::memcpy(parent, path, parentLength);
  parent[parentLength] = '\0';
  int rc = fioBuildPath(parent);
  KVO_FREE(parent);
  if (rc != RC_OK) return -1;
  if (mkdir(path, 0777) == 0) return RC_OK;
  return TransErrno(errno, "mkdir");
}
