// Attribute records: reading them from a local object's status, comparing
// them, and giving an existing object its attributes back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "corrtable.h"
#include "errno_trans.h"
#include "fileio.h"
#include "mounttab.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "options.h"
#include "safepath.h"
#include "statlink.h"
#include "strutil.h"
#include "trace.h"

namespace {

enum { FIO_MSG_SET_ATTRIB_FAILED = 21909 };

bool fioTracing(int traceClass) { return Trace[traceClass] != 0; }

kvUint64_t fioFromOffset(long long value) {
  auto bits = static_cast<unsigned long long>(value);
  return pkSet64(static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits));
}

// -1, 0 or 1 as a is below, equal to or above b.
int fioCompare64(kvUint64_t a, kvUint64_t b) {
  if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
  if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
  return 0;
}

// A time as the record's unsigned 32-bit seconds: times before 1970 become
// 0 and times after 2106-02-07 06:28:15 UTC become that last second, so a
// time outside the range is kept as the nearest one the record can hold
// rather than wrapped to the far side of it.
uint32_t fioClampTime(time_t seconds) {
  if (seconds < 0) return 0;
  if (static_cast<unsigned long long>(seconds) > UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(seconds);
}

// The allocated space of a status in KB (st_blocks counts 512-byte units).
kvUint64_t fioAllocatedKB(const struct stat *status) {
  long long blocks = status->st_blocks > 0 ? static_cast<long long>(status->st_blocks) : 0;
  return fioFromOffset((blocks + 1) / 2);
}

// The position of a directory among the mount points attached to the
// specification (step 5 of fioGetAttrib).
int fioDirectoryPosition(const fileSpec_t *spec, const char *fullName, const struct stat *status) {
  if (spec->mountEntries == nullptr) return FIO_POSITION_ORDINARY;
  kvUint64_t device = fioFromOffset(static_cast<long long>(status->st_dev));
  kvUint64_t inode = fioFromOffset(static_cast<long long>(status->st_ino));
  bool deviceKnown = false;
  for (const MountEntry *entry = spec->mountEntries; entry != nullptr; entry = entry->next) {
    if (entry->byName) {
      if (std::strcmp(entry->name, fullName) == 0) {
        if (fioTracing(TR_FSPS)) trPrintf(TRACE_SRC, "fioGetAttrib: '%s' is a mount point by name\n", fullName);
        return FIO_POSITION_LOCAL_MOUNT;
      }
      continue;
    }
    if (fioCompare64(entry->device, device) != 0) continue;
    deviceKnown = true;
    if (fioCompare64(entry->inode, inode) == 0)
      return entry->isRemote ? FIO_POSITION_REMOTE_MOUNT : FIO_POSITION_LOCAL_MOUNT;
  }
  return deviceKnown ? FIO_POSITION_ORDINARY : FIO_POSITION_REMOTE_MOUNT;
}

// Steps 4 to 6 of fioGetAttrib: the type word of a status.
uint16_t fioTypeWord(const fileSpec_t *spec, const char *fullName, const struct stat *status, int followLinks) {
  int type;
  int kind;
  if (!followLinks && S_ISLNK(status->st_mode)) {
    type = FIO_TYPE_SYMLINK;
    kind = FIO_KIND_FILE;
  } else {
    kind = GetFileType(status->st_mode);
    type = kind;
    type |= kind == FIO_KIND_DIRECTORY ? fioDirectoryPosition(spec, fullName, status) : FIO_POSITION_ORDINARY;
  }
  bool known = kind == FIO_KIND_FILE || kind == FIO_KIND_DIRECTORY || kind == FIO_KIND_SPECIAL;
  type |= known ? FIO_TYPE_KNOWN : FIO_TYPE_UNKNOWN;
  // A regular file or a special file with more than one hard link.
  bool linkable = (type & 0x3F) == (FIO_KIND_FILE | FIO_POSITION_ORDINARY) || kind == FIO_KIND_SPECIAL;
  if (linkable && status->st_nlink > 1) type |= FIO_TYPE_HARD_LINKED;
  return static_cast<uint16_t>(type);
}

bool fioMayChangeOwner(const Attrib *attrib) {
  uid_t effective = geteuid();
  return effective == 0 || attrib->owner == effective;
}

// The record's permission bits for an object as it now stands: the
// set-user-id bit only when it has the record's owner, the set-group-id bit
// only when it has the record's group. An owner that could not be set (an
// ordinary user restoring another's program, a file system that refuses
// the change) never leaves a program that runs with the restorer's rights.
mode_t fioPermittedMode(const struct stat *status, bool known, const Attrib *attrib) {
  auto mode = static_cast<mode_t>(attrib->mode & 07777);
  if (!known || status->st_uid != attrib->owner) mode &= ~static_cast<mode_t>(S_ISUID);
  if (!known || status->st_gid != attrib->group) mode &= ~static_cast<mode_t>(S_ISGID);
  return mode;
}

// Access and modification times of a record: the access time is now for a
// record in the older format, which does not carry a real one.
void fioRecordTimes(const Attrib *attrib, struct timespec times[2]) {
  if (attrib->flags & ATTRIB_FLAG_OLDER_FORMAT) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
  } else {
    times[0].tv_sec = static_cast<time_t>(attrib->accessTime);
    times[0].tv_nsec = 0;
  }
  times[1].tv_sec = static_cast<time_t>(attrib->modificationTime);
  times[1].tv_nsec = 0;
}

void fioTraceAttribFailure(int err, const char *name) {
  if (fioTracing(TR_GENERAL) || fioTracing(TR_DIROPS))
    trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_SET_ATTRIB_FAILED, err, name));
}

void fioTraceCompare(const char *reason, const Attrib *oldAttrib, const Attrib *newAttrib, int answer) {
  if (!fioTracing(TR_FIOATTRIBS)) return;
  trPrintf(TRACE_SRC,
           "fioCmpAttribs: %s: old size %u:%u mtime %u mode %o owner %u group %u inode %u; "
           "new size %u:%u mtime %u mode %o owner %u group %u inode %u; answer %d\n",
           reason, oldAttrib->size.hi, oldAttrib->size.lo, oldAttrib->modificationTime, oldAttrib->mode,
           oldAttrib->owner, oldAttrib->group, oldAttrib->inode, newAttrib->size.hi, newAttrib->size.lo,
           newAttrib->modificationTime, newAttrib->mode, newAttrib->owner, newAttrib->group, newAttrib->inode,
           answer);
}

int fioCompareDirectory(const Attrib *oldAttrib, const Attrib *newAttrib) {
  if (oldAttrib->mode != newAttrib->mode || oldAttrib->owner != newAttrib->owner ||
      oldAttrib->group != newAttrib->group || oldAttrib->aclSize != newAttrib->aclSize ||
      oldAttrib->aclChecksum != newAttrib->aclChecksum) {
    fioTraceCompare("directory attributes differ", oldAttrib, newAttrib, ATTRIBS_BACKUP);
    return ATTRIBS_BACKUP;
  }
  if (oldAttrib->flags & ATTRIB_FLAG_OLDER_FORMAT) {
    fioTraceCompare("directory record in the older format", oldAttrib, newAttrib, ATTRIBS_UPDATE);
    return ATTRIBS_UPDATE;
  }
  fioTraceCompare("directory unchanged", oldAttrib, newAttrib, ATTRIBS_EQUAL);
  return ATTRIBS_EQUAL;
}

// The trace of a comparison and its answer.
int fioCompareAnswer(const char *reason, const Attrib *oldAttrib, const Attrib *newAttrib, int answer) {
  fioTraceCompare(reason, oldAttrib, newAttrib, answer);
  return answer;
}

// The rules in their order: the first that finds a difference gives the
// answer. Each is tested only when those before it found none (every file
// of an incremental is compared here).
int fioCompareObject(const Attrib *oldAttrib, const Attrib *newAttrib) {
  if (fioCompare64(oldAttrib->size, newAttrib->size) != 0)
    return fioCompareAnswer("sizes differ", oldAttrib, newAttrib, ATTRIBS_BACKUP);
  if (oldAttrib->modificationTime != newAttrib->modificationTime && !S_ISLNK(newAttrib->mode))
    return fioCompareAnswer("modification times differ", oldAttrib, newAttrib, ATTRIBS_BACKUP);
  if (oldAttrib->aclSize != newAttrib->aclSize || oldAttrib->aclChecksum != newAttrib->aclChecksum)
    return fioCompareAnswer("access control lists differ", oldAttrib, newAttrib, ATTRIBS_BACKUP);
  if (oldAttrib->owner != newAttrib->owner || oldAttrib->group != newAttrib->group)
    return fioCompareAnswer("owner or group differ", oldAttrib, newAttrib, ATTRIBS_UPDATE);
  if (oldAttrib->inode != newAttrib->inode || oldAttrib->mode != newAttrib->mode)
    return fioCompareAnswer("inode or mode differ", oldAttrib, newAttrib, ATTRIBS_UPDATE);
  if ((oldAttrib->flags & ATTRIB_FLAG_OLDER_FORMAT) != 0)
    return fioCompareAnswer("record in the older format", oldAttrib, newAttrib, ATTRIBS_UPDATE);
  return fioCompareAnswer("unchanged", oldAttrib, newAttrib, ATTRIBS_EQUAL);
}

}  // namespace

// ---- Reading ------------------------------------------------------------------------

int GetFileType(uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return FIO_KIND_DIRECTORY;
    case S_IFREG: return FIO_KIND_FILE;
    case S_IFLNK: return FIO_KIND_SYMLINK;
    case S_IFIFO:
    case S_IFCHR:
    case S_IFBLK: return FIO_KIND_SPECIAL;
    default: return FIO_KIND_OTHER;
  }
}

void CopyStatToAttrib(Attrib *attrib, const struct stat *status, uint16_t type) {
  attrib->type = type;
  bool special = (type & FIO_KIND_MASK) == FIO_KIND_SPECIAL;
  attrib->size = special ? zero64Const : fioFromOffset(static_cast<long long>(status->st_size));
  attrib->modificationTime = fioClampTime(status->st_mtime);
  attrib->changeTime = fioClampTime(status->st_ctime);
  attrib->accessTime = fioClampTime(status->st_atime);
  attrib->inode = static_cast<uint32_t>(status->st_ino);
  attrib->mode = status->st_mode;
  attrib->owner = status->st_uid;
  attrib->group = status->st_gid;
  attrib->deviceMajor = major(status->st_rdev);
  attrib->deviceMinor = minor(status->st_rdev);
  attrib->allocatedSize = fioAllocatedKB(status);
  // Sparse: at least 2 bytes and more than the allocated space holds (an
  // allocation whose byte count does not fit 64 bits is never below the
  // size). Kilobytes to bytes is a shift by ten bits, done on the two words:
  // every file examined passes through here.
  kvUint64_t kilobytes = attrib->allocatedSize;
  bool overflow = (kilobytes.hi >> 22) != 0;
  kvUint64_t allocatedBytes = pkSet64((kilobytes.hi << 10) | (kilobytes.lo >> 22), kilobytes.lo << 10);
  bool sparse = fioCompare64(attrib->size, pkMake64(2)) >= 0 && !overflow &&
                fioCompare64(attrib->size, allocatedBytes) > 0;
  if (sparse)
    attrib->flags = static_cast<uint8_t>(attrib->flags | ATTRIB_FLAG_SPARSE);
  else
    attrib->flags = static_cast<uint8_t>(attrib->flags & ~ATTRIB_FLAG_SPARSE);
  attrib->flags = static_cast<uint8_t>(attrib->flags & ~ATTRIB_FLAG_OLDER_FORMAT);
}

int fioGetAttrib(fileSpec_t *spec, Attrib *attrib, int followLinks) {
  const char *leaf = nullptr;
  int directory = fioReadingDirectoryOf(spec, &leaf);
  if (directory < 0) return fioGetAttribAt(spec, AT_FDCWD, nullptr, attrib, followLinks);
  return fioGetAttribAt(spec, directory, leaf, attrib, followLinks);
}

int fioGetAttribAt(fileSpec_t *spec, int directory, const char *leaf, Attrib *attrib, int followLinks) {
  return fioGetAttribNamed(spec, fmGetFullName(spec), directory, leaf, attrib, followLinks);
}

int fioGetAttribNamed(fileSpec_t *spec, const char *name, int directory, const char *leaf, Attrib *attrib,
                      int followLinks) {
  // 1. The name; a clean record.
  if (name == nullptr) return RC_NO_MEMORY;
  std::memset(attrib, 0, sizeof *attrib);
  attrib->attribLevel = ATTRIB_LEVEL;
  // 2. The platform's access hook.
  if (psGetFileAccess(name, attrib) != 0) {
    attrib->type = FIO_TYPE_STAT_FAILED;
    return RC_ACCESS_DENIED;
  }
  // 3. The status.
  struct stat status;
  const char *callName = followLinks ? "stat" : "lstat";
  if (kvoNFSsyscallsAt(directory, leaf != nullptr ? leaf : name, name, &status, followLinks ? KVO_STAT : KVO_LSTAT) !=
      0) {
    int err = errno;
    attrib->type = FIO_TYPE_STAT_FAILED;
    if (err != ENOENT && (fioTracing(TR_GENERAL) || fioTracing(TR_FILEOPS)))
      trPrintf(TRACE_SRC, "fioGetAttrib: stat error for %s, errno = %d\n", name, err);
    return TransErrno(err, callName);
  }
  // 4 to 7. The type word and the status.
  CopyStatToAttrib(attrib, &status, fioTypeWord(spec, name, &status, followLinks));
  // 8. The platform's identity; no access control lists are kept.
  attrib->platformCode = ATTRIB_PLATFORM_CODE;
  attrib->fileSystemKind = spec->corrEntry != nullptr ? static_cast<uint8_t>(spec->corrEntry->fileSystemKind) : 0;
  attrib->dependentLevel = ATTRIB_DEPENDENT_LEVEL;
  attrib->aclSize = 0;
  attrib->aclChecksum = 0;
  attrib->reserved = 0;
  // 9. The platform's ACL hook.
  int rc = psGetACLAttrib(name, attrib);
  if (rc != 0) return rc;
  if (fioTracing(TR_FILEOPS)) {
    char sizeText[32];
    const char *text = itoca64(attrib->size, sizeText, sizeof sizeText);
    trPrintf(TRACE_SRC, "fioGetAttrib: type: %o size: %s for %s\n", attrib->type, text ? text : "?", name);
  }
  return RC_OK;
}

// ---- Comparing -----------------------------------------------------------------------

int fioCmpAttribs(const Attrib *oldAttrib, const Attrib *newAttrib) {
  if ((oldAttrib->type & 0x3F) == (FIO_KIND_DIRECTORY | FIO_POSITION_ORDINARY))
    return fioCompareDirectory(oldAttrib, newAttrib);
  return fioCompareObject(oldAttrib, newAttrib);
}

int fioCmpRoot(const Attrib *oldAttrib, const Attrib *newAttrib, const nfDate *date) {
  if (date == nullptr) return fioCmpAttribs(oldAttrib, newAttrib) != ATTRIBS_EQUAL ? 1 : 0;
  nfDate modified;
  fioAttrToNfdate(newAttrib, &modified, 1);
  return dateCmp(&modified, date) > 0 ? 1 : 0;
}

int fioCmpforNewer(const Attrib *a, const Attrib *b) {
  bool olderModification = static_cast<int32_t>(b->modificationTime) < static_cast<int32_t>(a->modificationTime);
  bool olderChange = static_cast<int32_t>(b->changeTime) < static_cast<int32_t>(a->changeTime);
  return olderModification || olderChange ? 1 : 0;
}

int fioAttrToNfdate(const Attrib *attrib, nfDate *date, int kind) {
  if (kind == 2) {
    dateSetMinusInfinite(date);
    return RC_OK;
  }
  if (kind != 1 && kind != 3) return RC_OK;
  time_t seconds = static_cast<time_t>(kind == 1 ? attrib->modificationTime : attrib->accessTime);
  struct tm local;
  if (localtime_r(&seconds, &local) != nullptr) dateConvert(&local, date);
  return RC_OK;
}

int fioApproxSize(kvUint64_t *size, const Attrib *attrib) {
  bool empty = attrib->size.hi == 0 && attrib->size.lo == 0;
  if ((attrib->type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY || empty)
    *size = zero64Const;
  else
    *size = Incr64(attrib->size, 10);
  return RC_OK;
}

// Any size a file system of this platform can hold: what fits a file offset.
int fioIsFilesizeSupported(const Attrib *attrib) { return attrib->size.hi <= 0x7FFFFFFFu ? 1 : 0; }

int IsSocketFile(const Attrib *attrib) { return (attrib->mode & S_IFMT) == S_IFSOCK ? 1 : 0; }

// ---- Access checks and attribute setting -------------------------------------------

namespace {

int fioAccessFailure(int err) { return err == EACCES ? RC_ACCESS_DENIED : RC_NOT_FOUND; }

}  // namespace

int fioCheckFileAccess(fileSpec_t *spec, int mode) {
  const char *name = fmGetFullName(spec);
  if (name == nullptr) return RC_NO_MEMORY;
  if (mode != 2) {
    // Checked for the real user, as access() does.
    const char *leaf = nullptr;
    int directory = fioReadingDirectoryOf(spec, &leaf);
    int checked = directory >= 0 ? faccessat(directory, leaf, mode, 0) : access(name, mode);
    return checked == 0 ? RC_OK : fioAccessFailure(errno);
  }
  struct stat status;
  if (kvoNFSsyscalls(name, 0, &status, KVO_STAT) != 0) return fioAccessFailure(errno);
  if (status.st_mode & S_IWUSR) {
    spec->recordedSize = fioFromOffset(static_cast<long long>(status.st_size));
    spec->sizeRecorded = 1;
    return RC_OK;
  }
  return geteuid() == 0 ? RC_READ_ONLY_FILE : RC_ACCESS_DENIED;
}

int fioResetAttrib(fileSpec_t *spec) {
  int parent = -1;
  const char *leaf = nullptr;
  int rc = fioOpenParentOf(spec, &parent, &leaf);
  if (rc != RC_OK) return rc;
  if (fchmodat(parent, leaf, 0600, AT_SYMLINK_NOFOLLOW) != 0) rc = TransErrno(errno, "fioResetAttrib:chmod");
  close(parent);
  return rc;
}

int FIOChgAttrib(fileSpec_t *spec, const Attrib *attrib) {
  const char *name = fmGetFullName(spec);
  if (name == nullptr || attrib == nullptr) return RC_OK;
  int parent = -1;
  const char *leaf = nullptr;
  if (fioOpenParentOf(spec, &parent, &leaf) != RC_OK) {
    fioTraceAttribFailure(errno, name);
    return RC_OK;
  }
  struct timespec times[2];
  fioRecordTimes(attrib, times);
  struct stat status;
  if (fioMayChangeOwner(attrib) && fchownat(parent, leaf, attrib->owner, attrib->group, AT_SYMLINK_NOFOLLOW) != 0)
    fioTraceAttribFailure(errno, name);
  else if (fchmodat(parent, leaf,
                    fioPermittedMode(&status, fstatat(parent, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0, attrib),
                    AT_SYMLINK_NOFOLLOW) != 0)
    fioTraceAttribFailure(errno, name);
  else if (utimensat(parent, leaf, times, AT_SYMLINK_NOFOLLOW) != 0)
    fioTraceAttribFailure(errno, name);
  close(parent);
  return RC_OK;
}

int FIOChgUtime(fileSpec_t *spec, const Attrib *attrib) {
  if (attrib == nullptr || attrib->modificationTime == 0) return RC_OK;
  const char *name = fmGetFullName(spec);
  if (name == nullptr) return RC_OK;
  int parent = -1;
  const char *leaf = nullptr;
  if (fioOpenParentOf(spec, &parent, &leaf) != RC_OK) {
    fioTraceAttribFailure(errno, name);
    return RC_OK;
  }
  struct timespec times[2];
  fioRecordTimes(attrib, times);
  if (utimensat(parent, leaf, times, AT_SYMLINK_NOFOLLOW) != 0) fioTraceAttribFailure(errno, name);
  close(parent);
  return RC_OK;
}

// Owner, times and mode of a restored object at its close: on the open
// descriptor, or (without one: special files) on the object's name in the
// directory that holds it, without following a link. Failures do not fail
// the restore.
void fioSetClosingAttributes(int fd, int directory, const char *leaf, const Attrib *attrib, bool keepOwnerAndMode) {
  struct timespec times[2];
  fioRecordTimes(attrib, times);
  if (fd >= 0) {
    (void)futimens(fd, times);
    if (keepOwnerAndMode) return;
    fioSetOwnerAndGroup(fd, -1, nullptr, attrib);
    // Only a set-user-id or set-group-id bit depends on the owner the file
    // has now.
    auto mode = static_cast<mode_t>(attrib->mode & 07777);
    if ((mode & (S_ISUID | S_ISGID)) != 0) {
      struct stat status;
      mode = fioPermittedMode(&status, fstat(fd, &status) == 0, attrib);
    }
    (void)fchmod(fd, mode);
    return;
  }
  if (directory < 0 || leaf == nullptr) return;
  (void)utimensat(directory, leaf, times, AT_SYMLINK_NOFOLLOW);
  if (keepOwnerAndMode) return;
  fioSetOwnerAndGroup(-1, directory, leaf, attrib);
  struct stat status;
  bool known = fstatat(directory, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0;
  (void)fchmodat(directory, leaf, fioPermittedMode(&status, known, attrib), AT_SYMLINK_NOFOLLOW);
}

void fioSetOwnerAndGroup(int fd, int directory, const char *leaf, const Attrib *attrib) {
  if (!fioMayChangeOwner(attrib)) return;
  if (fd >= 0)
    (void)fchown(fd, attrib->owner, attrib->group);
  else if (directory >= 0 && leaf != nullptr)
    (void)fchownat(directory, leaf, attrib->owner, attrib->group, AT_SYMLINK_NOFOLLOW);
}

// ---- Directories, deletion, links ---------------------------------------------------

int fioMakeDirectory(const char *path) {
  if (mkdir(path, 0777) != 0) return TransErrno(errno, "fioMakeDirectory:mkdir");
  return RC_OK;
}

int fioDelete(fileSpec_t *spec) {
  Attrib attrib;
  int rc = fioGetAttrib(spec, &attrib, 0);
  if (rc != RC_OK) return rc;
  const char *name = fmGetFullName(spec);
  if ((attrib.type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY) {
    if (fioTracing(TR_FILEOPS)) trPrintf(TRACE_SRC, "fioDelete: Tried to delete a directory '%s'.\n", name);
    return RC_OK;
  }
  if (unlink(name) != 0) return TransErrno(errno, "unlink");
  return RC_OK;
}

int fioUnxIsSymlinkToNowhere(const char *path) {
  struct stat status;
  if (kvoNFSsyscalls(path, 0, &status, KVO_STAT) == 0) return 0;
  return kvoNFSsyscalls(path, 0, &status, KVO_LSTAT) == 0 ? 1 : 0;
}

int fioIsSymlinkToNowhere(fileSpec_t *spec) {
  const char *name = fmGetFullName(spec);
  return name != nullptr ? fioUnxIsSymlinkToNowhere(name) : 0;
}

int fioCmpObjectName(const void *, const char *nameB, const char *nameA, uint32_t, uint32_t, uint32_t,
                     int caseFlag) {
  if (nameA == nullptr) return 1;
  if (nameB == nullptr) return -1;
  return caseFlag == 1 ? nls.str.strCmp(nameB, nameA) : nls.str.striCmp(nameB, nameA);
}

int fioGetNameSpace(void) { return FM_NAMESPACE_LOCAL; }

const char *fioGetAltName(void) { return ""; }

int smIsFileResident(fileSpec_t *spec) {
  if (fioTracing(TR_FILEOPS)) trPrintf(TRACE_SRC, "smIsFileResident: '%s' is resident\n", fmGetFullName(spec));
  return 1;
}

int IsVirtual(const char *name) {
  clientOptions *options = optGetThreadOptionP();
  if (options == nullptr || name == nullptr) return 0;
  for (const FSnameEntry *entry = options->fileSpaceList; entry != nullptr; entry = entry->next)
    if (entry->name != nullptr && std::strcmp(entry->name, name) == 0) return 1;
  return 0;
}

int fioStartKey(char *buffer) {
  enum { FIO_HOST_NAME_SIZE = 65 };
  if (gethostname(buffer, FIO_HOST_NAME_SIZE) != 0) return -1;
  buffer[FIO_HOST_NAME_SIZE - 1] = '\0';
  return 0;
}

// ---- Distributed-file-system names --------------------------------------------------

int fioFileSpaceExpand(const char *name, char *out) {
  const char *root;
  size_t skip;
  if (std::strncmp(name, "/:/", 3) == 0) {
    root = "/:/";
    skip = 2;
  } else if (std::strncmp(name, "/.:/", 4) == 0) {
    root = "/.:/";
    skip = 3;
  } else {
    return RC_OK;
  }
  char saved[4096];
  if (getcwd(saved, sizeof saved) == nullptr) return RC_OK;
  if (chdir(root) != 0) return RC_OK;
  char expanded[4096];
  if (getcwd(expanded, sizeof expanded) != nullptr) {
    std::strcpy(out, expanded);
    std::strcat(out, name + skip);
  }
  (void)chdir(saved);
  return RC_OK;
}

int fioDfsIsPathMountPoint(const char *) { return 0; }

int getAfsMountPoint(const char *, uint32_t *result) {
  *result = 0;
  return 0;
}

int getDfsMountPoint(const char *, uint32_t *result) {
  *result = 0;
  return 0;
}
