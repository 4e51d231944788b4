// The mount table, its classification, the file-space information of one
// path and the enumerator of local file spaces.
#include "mounttab.h"

#include "filespec.h"

#include <mntent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errno_trans.h"
#include "mem.h"
#include "mempool.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "statlink.h"
#include "trace.h"

namespace {

// This file lists the mounts of the process's own mount namespace, which can differ from those
// other processes see.
const char defaultMountTablePath[] = "/proc/self/mounts";

// The mount table read by the reader; empty for the default.
char mountTablePath[FS_NAME_SIZE];

// ---- Classification of Linux file-system types ----------------------------

enum fsClass { FS_CLASS_LOCAL, FS_CLASS_REMOTE, FS_CLASS_OPTICAL, FS_CLASS_PSEUDO, FS_CLASS_OTHER };

struct fsTypeClass {
  const char *typeName;
  fsClass typeClass;
};

// Memory file systems (tmpfs, ramfs) are pseudo here: their contents do not
// survive a restart and they hold run-time state (/run, /dev/shm), not
// user data to keep.
const fsTypeClass fsTypeClasses[] = {
    {"ext2", FS_CLASS_LOCAL},        {"ext3", FS_CLASS_LOCAL},        {"ext4", FS_CLASS_LOCAL},
    {"xfs", FS_CLASS_LOCAL},         {"btrfs", FS_CLASS_LOCAL},       {"jfs", FS_CLASS_LOCAL},
    {"reiserfs", FS_CLASS_LOCAL},    {"f2fs", FS_CLASS_LOCAL},        {"vfat", FS_CLASS_LOCAL},
    {"msdos", FS_CLASS_LOCAL},       {"exfat", FS_CLASS_LOCAL},       {"ntfs", FS_CLASS_LOCAL},
    {"ntfs3", FS_CLASS_LOCAL},       {"overlay", FS_CLASS_LOCAL},     {"zfs", FS_CLASS_LOCAL},
    {"nfs", FS_CLASS_REMOTE},        {"nfs4", FS_CLASS_REMOTE},       {"cifs", FS_CLASS_REMOTE},
    {"smb3", FS_CLASS_REMOTE},       {"smbfs", FS_CLASS_REMOTE},      {"iso9660", FS_CLASS_OPTICAL},
    {"udf", FS_CLASS_OPTICAL},       {"proc", FS_CLASS_PSEUDO},       {"sysfs", FS_CLASS_PSEUDO},
    {"devpts", FS_CLASS_PSEUDO},     {"devtmpfs", FS_CLASS_PSEUDO},   {"tmpfs", FS_CLASS_PSEUDO},
    {"ramfs", FS_CLASS_PSEUDO},      {"cgroup", FS_CLASS_PSEUDO},     {"cgroup2", FS_CLASS_PSEUDO},
    {"securityfs", FS_CLASS_PSEUDO}, {"debugfs", FS_CLASS_PSEUDO},    {"tracefs", FS_CLASS_PSEUDO},
    {"pstore", FS_CLASS_PSEUDO},     {"bpf", FS_CLASS_PSEUDO},        {"mqueue", FS_CLASS_PSEUDO},
    {"hugetlbfs", FS_CLASS_PSEUDO},  {"autofs", FS_CLASS_PSEUDO},     {"fusectl", FS_CLASS_PSEUDO},
    {"configfs", FS_CLASS_PSEUDO},   {"binfmt_misc", FS_CLASS_PSEUDO}, {"nsfs", FS_CLASS_PSEUDO},
    {"rpc_pipefs", FS_CLASS_PSEUDO}, {"efivarfs", FS_CLASS_PSEUDO},   {"selinuxfs", FS_CLASS_PSEUDO},
    {"nfsd", FS_CLASS_PSEUDO},       {"fuse.gvfsd-fuse", FS_CLASS_PSEUDO}, {"fuse.portal", FS_CLASS_PSEUDO},
};

// The match is exact and case-sensitive. A type missing from the table, such as "fuse.sshfs",
// gives FS_CLASS_OTHER and so stays in the mount list, whereas a pseudo type is dropped by
// fillRealEntry.
fsClass classOfType(const char *typeName) {
  for (const fsTypeClass &known : fsTypeClasses)
    if (std::strcmp(known.typeName, typeName) == 0) return known.typeClass;
  return FS_CLASS_OTHER;
}

// Types that stay in the list but are never file spaces.
bool isExcludedType(const char *typeName) {
  return std::strcmp(typeName, "ignore") == 0 || std::strcmp(typeName, "swap") == 0 ||
         std::strcmp(typeName, "lo") == 0;
}

// Linux names no file-system type in statvfs; the magic of statfs tells it.
enum : unsigned long {
  // ext2, ext3 and ext4 share this one magic, so statfs cannot tell them apart; the class is the
  // same for all three.
  MAGIC_EXT = 0xEF53,
  MAGIC_XFS = 0x58465342,
  MAGIC_BTRFS = 0x9123683E,
  MAGIC_JFS = 0x3153464A,
  MAGIC_REISERFS = 0x52654973,
  MAGIC_F2FS = 0xF2F52010,
  MAGIC_MSDOS = 0x4D44,
  MAGIC_EXFAT = 0x2011BAB0,
  MAGIC_NTFS = 0x5346544E,
  MAGIC_OVERLAY = 0x794C7630,
  MAGIC_ZFS = 0x2FC12FC1,
  MAGIC_NFS = 0x6969,
  MAGIC_CIFS = 0xFF534D42,
  MAGIC_SMB2 = 0xFE534D42,
  MAGIC_SMB = 0x517B,
  MAGIC_ISO9660 = 0x9660,
  MAGIC_UDF = 0x15013346,
};

// Pseudo file systems have no case here: the magic of tmpfs, for example, gives FS_CLASS_OTHER,
// although classOfType knows that type by name as pseudo.
fsClass classOfMagic(unsigned long magic) {
  switch (magic) {
    case MAGIC_EXT: case MAGIC_XFS: case MAGIC_BTRFS: case MAGIC_JFS: case MAGIC_REISERFS:
    case MAGIC_F2FS: case MAGIC_MSDOS: case MAGIC_EXFAT: case MAGIC_NTFS: case MAGIC_OVERLAY:
    case MAGIC_ZFS:
      return FS_CLASS_LOCAL;
    case MAGIC_NFS: case MAGIC_CIFS: case MAGIC_SMB2: case MAGIC_SMB:
      return FS_CLASS_REMOTE;
    case MAGIC_ISO9660: case MAGIC_UDF:
      return FS_CLASS_OPTICAL;
    default:
      return FS_CLASS_OTHER;
  }
}

// ---- Reading the table ----------------------------------------------------------

const char *tablePath(void) { return mountTablePath[0] != '\0' ? mountTablePath : defaultMountTablePath; }

// Copies text into a buffer of size bytes; false when it does not fit.
bool copyText(char *buffer, size_t size, const char *text) {
  // The terminating zero needs a byte too: a buffer of 8 takes at most 7 characters. A text that
  // does not fit leaves the buffer untouched.
  size_t length = std::strlen(text);
  if (length >= size) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
}

// The list belongs to the options and is only read here. A point in it may have no name, so the
// loops over it test for that.
const FSnameEntry *virtualMountPoints(void) {
  if (optionObjectP == nullptr || optionObjectP->options == nullptr) return nullptr;
  return optionObjectP->options->fileSpaceList;
}

// Nameless points are left out just as addVirtualEntries leaves them out, so the room reserved
// from this count covers what is added later.
int countVirtualMountPoints(void) {
  int count = 0;
  for (const FSnameEntry *point = virtualMountPoints(); point != nullptr; point = point->next)
    if (point->name != nullptr) ++count;
  return count;
}

// The option layer's file-system excludes; without an option object there
// is no exclude list and nothing is excluded.
bool isExcludedByOptions(const char *mountDirectory) {
  if (optionObjectP == nullptr || optionObjectP->optCheckFsExclude == nullptr) return false;
  // Only the answer 3 keeps the file system in; every other result excludes it.
  return optionObjectP->optCheckFsExclude(optionObjectP, mountDirectory) != 3;
}

// Fills entry from one line of the table; false for a line that is left out
// (a pseudo file system, or texts that do not fit).
bool fillRealEntry(fsMountListEntry *entry, const struct mntent *line) {
  // A false result can leave some texts already copied. That does no harm, since readRealEntries
  // offers the same entry for the next line and a successful fill overwrites every field.
  if (classOfType(line->mnt_type) == FS_CLASS_PSEUDO) return false;
  if (!copyText(entry->mountDirectory, sizeof entry->mountDirectory, line->mnt_dir) ||
      !copyText(entry->specialDevice, sizeof entry->specialDevice, line->mnt_fsname) ||
      !copyText(entry->fileSystemType, sizeof entry->fileSystemType, line->mnt_type) ||
      !copyText(entry->mountOptions, sizeof entry->mountOptions, line->mnt_opts))
    return false;
  entry->isVirtual = 0;
  if (isExcludedType(entry->fileSystemType) || isExcludedByOptions(entry->mountDirectory)) {
    entry->excluded = 1;
    if (Trace[TR_FSPS]) trPrintf(TRACE_SRC, "Excluding FS : \"%s\".\n", entry->mountDirectory);
  } else {
    entry->excluded = 0;
    if (Trace[TR_FSPS]) trPrintf(TRACE_SRC, "Adding VMP FS: \"%s\".\n", entry->mountDirectory);
  }
  return true;
}

// Step 3: the real entries, at most limit of them, whatever the table has
// grown to since it was counted.
int readRealEntries(fsListPrivate *record, int limit) {
  FILE *table = setmntent(tablePath(), "r");
  if (table == nullptr) return 0;
  int count = 0;
  fsMountListEntry *entry = nullptr;
  const struct mntent *line;
  // The limit is tested before a line is read, which keeps the array within bounds. getmntent
  // reuses its storage on the next call, so fillRealEntry has to copy the texts and not keep the
  // pointers.
  while (count < limit && (line = getmntent(table)) != nullptr) {
    // A new entry is taken only after the last one went into the array. A line that is left out
    // hands its entry on to the next line, so at most one entry of the pool stays unused.
    if (entry == nullptr)
      entry = static_cast<fsMountListEntry *>(mpAlloc(record->poolHandle, sizeof(fsMountListEntry)));
    if (entry == nullptr) break;
    if (!fillRealEntry(entry, line)) continue;
    record->entries[count++] = entry;
    entry = nullptr;
  }
  endmntent(table);
  return count;
}

// The real entry whose mount directory is the longest proper prefix of
// path; the first entry when none is.
const fsMountListEntry *parentOf(const fsListPrivate *record, int realCount, const char *path) {
  const fsMountListEntry *parent = realCount > 0 ? record->entries[0] : nullptr;
  size_t parentLength = 0;
  size_t pathLength = std::strlen(path);
  for (int index = 0; index < realCount; ++index) {
    const fsMountListEntry *entry = record->entries[index];
    size_t length = std::strlen(entry->mountDirectory);
    // The first test makes the prefix a proper one; the second lets only a longer match replace
    // the current one, so of equal directories the earlier wins. For "/home/user/data" with mounts
    // "/", "/home" and "/var", "/" is taken with length 1, "/home" replaces it with length 5, and
    // "/var" fails the comparison.
    if (length < pathLength && length > parentLength && std::strncmp(entry->mountDirectory, path, length) == 0) {
      parent = entry;
      parentLength = length;
    }
  }
  return parent;
}

// Step 4: one entry per virtual mount point.
int addVirtualEntries(fsListPrivate *record, int realCount) {
  // Virtual entries follow the real ones. Real entries number at most capacity - virtualCount and
  // virtual ones at most virtualCount, so count cannot pass capacity and the place for the closing
  // NULL remains.
  int count = realCount;
  for (const FSnameEntry *point = virtualMountPoints(); point != nullptr; point = point->next) {
    if (point->name == nullptr) continue;
    fsMountListEntry *entry =
        static_cast<fsMountListEntry *>(mpAlloc(record->poolHandle, sizeof(fsMountListEntry)));
    if (entry == nullptr) break;
    // A name that is too long is skipped; its entry stays unused in the pool until the pool is
    // destroyed.
    if (!copyText(entry->mountDirectory, sizeof entry->mountDirectory, point->name)) continue;
    // The search covers realCount entries and not count, so a virtual mount point is never the
    // parent of another one.
    const fsMountListEntry *parent = parentOf(record, realCount, point->name);
    // The parent's texts fit because source and target are the same fields of the same struct. The
    // copied file-system type also decides the class that DetermineMntType gives the virtual
    // entry.
    std::strcpy(entry->specialDevice, parent != nullptr ? parent->specialDevice : "");
    std::strcpy(entry->fileSystemType, parent != nullptr ? parent->fileSystemType : "");
    std::strcpy(entry->mountOptions, parent != nullptr ? parent->mountOptions : "");
    entry->isVirtual = 1;
    // A virtual mount point is not checked against the excludes and does not take over the
    // parent's excluded flag.
    entry->excluded = 0;
    record->entries[count++] = entry;
    if (Trace[TR_FSPS]) trPrintf(TRACE_SRC, "Adding VMP:   \"%s\".\n", entry->mountDirectory);
  }
  return count;
}

// ---- File-system information -------------------------------------------------------

void setTypeFields(FileSystemInfo *info, fsClass typeClass) {
  // These defaults describe a local file system; the cases below change only what differs. All
  // flags are set again on each call because callers reuse one info for many file systems.
  info->isLoopback = 0;
  info->isRemote = 0;
  info->isRemovable = 0;
  info->fileSystemKind = FS_KIND_LOCAL;
  const char *typeName = "Unknown";
  switch (typeClass) {
    case FS_CLASS_LOCAL:
      // The name stands for the class and not for the Linux type: ext4 and xfs both give "DG/UX".
      typeName = "DG/UX";
      break;
    case FS_CLASS_OPTICAL:
      typeName = "CDROM";
      info->isRemovable = 1;
      info->fileSystemKind = FS_KIND_CDROM;
      break;
    case FS_CLASS_REMOTE:
      typeName = "NFS";
      info->isRemote = 1;
      info->fileSystemKind = FS_KIND_NFS;
      break;
    default:
      // An unlisted magic is marked remote but keeps the name "Unknown" and the kind FS_KIND_LOCAL
      // set above.
      info->isRemote = 1;
      break;
  }
  std::strcpy(info->typeName, typeName);
}

kvUint64_t make64(uint64_t value) {
  // The second cast drops the upper half: 0x100000002 becomes high part 1 and low part 2.
  return pkSet64(static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value));
}

void setSizeFields(FileSystemInfo *info, const struct statvfs &status) {
  // statvfs counts f_blocks and f_bfree in units of f_frsize, not f_bsize, so this is the factor
  // for both products.
  kvUint64_t fragmentSize = make64(status.f_frsize);
  // The values are unsigned, so a free count above the total would wrap to a huge number without
  // this test. f_bfree includes blocks reserved for the superuser, which therefore do not count as
  // used.
  uint64_t usedBlocks = status.f_blocks >= status.f_bfree ? status.f_blocks - status.f_bfree : 0;
  info->capacity = Mul64(make64(status.f_blocks), fragmentSize, nullptr);
  info->occupancy = Mul64(make64(usedBlocks), fragmentSize, nullptr);
  // For 1000 blocks of 4096 bytes with 400 free, capacity is 4096000, occupancy is 600 * 4096 =
  // 2457600, and capacityKB is 4000 + 0.5 = 4000.5.
  info->capacityKB = Div64byU32(info->capacity, 1024) + 0.5;
  info->blockSize = static_cast<uint32_t>(status.f_frsize);
  info->percentUsed = Percent64(info->occupancy, info->capacity);
}

void traceInfo(const FileSystemInfo *info) {
  if (!Trace[TR_FSPS]) return;
  trPrintf(TRACE_SRC, "\n\tfsGUICapacity  = %8.2f\n\tfsPercntUsed   = %d\n", info->capacityKB,
           static_cast<int>(info->percentUsed));
  trPrintf(TRACE_SRC, "\n\tRemote: %s, Removable: %s, Type: %s.\n\tInode  #       = %d\n\tDevice #       = %d\n",
           info->isRemote ? "TRUE" : "FALSE", info->isRemovable ? "TRUE" : "FALSE", info->typeName,
           static_cast<int>(pkGet64Lo(info->inode)), static_cast<int>(pkGet64Lo(info->device)));
}

// An excluded entry is tested as FS_MNT_OTHER whatever its type, so a mask for local file systems
// alone does not bring it back.
bool matchesMask(const fsListPrivate *record, const fsMountListEntry *entry) {
  return (DetermineMntType(entry) & record->typeMask) != 0;
}

// Step 2 of the list: room for the counted entries, the virtual mount
// points, the spare ones and the terminating NULL.
bool allocateEntryArray(fsListPrivate *record, int capacity) {
  // The extra pointer is the closing NULL: a capacity of 10 takes 11 pointers, 88 bytes where a
  // pointer has 8.
  size_t bytes = static_cast<size_t>(capacity + 1) * sizeof(fsMountListEntry *);
  record->entries = static_cast<fsMountListEntry **>(mpAlloc(record->poolHandle, static_cast<int32_t>(bytes)));
  if (record->entries == nullptr) return false;
  std::memset(record->entries, 0, bytes);
  return true;
}

// Output for the trace only; the entries themselves are made later by addVirtualEntries.
void traceVirtualMountPoints(void) {
  if (!Trace[TR_FSPS]) return;
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21856));
  for (const FSnameEntry *point = virtualMountPoints(); point != nullptr; point = point->next)
    if (point->name != nullptr) trPrintf(TRACE_SRC, "VMP entry:    \"%s\".\n", point->name);
}

}  // namespace

// A null path or one that is too long returns the reader to the default table. The clearing is
// needed because copyText writes nothing on failure, so an earlier path would otherwise stay in
// force.
void fsSetMountTablePath(const char *path) {
  if (path == nullptr || !copyText(mountTablePath, sizeof mountTablePath, path)) mountTablePath[0] = '\0';
}

// The excluded flag comes before the type: an excluded ext4 file system gives FS_MNT_OTHER and not
// FS_MNT_LOCAL. Unknown types end up there too.
int DetermineMntType(const fsMountListEntry *entry) {
  if (entry->excluded) return FS_MNT_OTHER;
  switch (classOfType(entry->fileSystemType)) {
    case FS_CLASS_LOCAL: return FS_MNT_LOCAL;
    case FS_CLASS_REMOTE: return FS_MNT_NFS;
    case FS_CLASS_OPTICAL: return FS_MNT_CDROM;
    default: return FS_MNT_OTHER;
  }
}

// Counts every line, including the pseudo file systems that are dropped later, so the number is
// normally more than the real entries need. A table that cannot be opened counts as 0, and the
// list can then still hold virtual mount points.
int GetMountNumber(void) {
  FILE *table = setmntent(tablePath(), "r");
  if (table == nullptr) return 0;
  int count = 0;
  while (getmntent(table) != nullptr) ++count;
  endmntent(table);
  return count;
}

// The caller sets poolHandle beforehand; the array and its entries come from that pool and live as
// long as it does. A result of 0 means either an empty list or no memory for the array.
int GetMountList(fsListPrivate *record) {
  // 1.
  traceVirtualMountPoints();
  // 2.
  int virtualCount = countVirtualMountPoints();
  // With 30 table lines and 2 virtual mount points the capacity is 32 plus the spare entries. Real
  // entries may then fill 30 plus the spare ones, which absorbs mounts added between the count and
  // the second reading.
  int capacity = GetMountNumber() + virtualCount + FS_LIST_SPARE_ENTRIES;
  // Cleared before the allocation, so that after a failure GetNextFSName and GetFSList find an
  // empty list and never touch the missing array.
  record->entryCount = 0;
  if (!allocateEntryArray(record, capacity)) return 0;
  // 3. The table may have grown since it was counted: the real entries take
  // at most the room that the virtual mount points leave.
  int realCount = readRealEntries(record, capacity - virtualCount);
  // 4.
  int count = addVirtualEntries(record, realCount);
  // 5.
  record->entries[count] = nullptr;
  record->entryCount = count;
  return count;
}

// Hands out each matching entry once, in list order; nextIndex moves on even past entries that the
// mask rejects, and nothing rewinds it. The name buffer must have room for a whole mountDirectory.
// Of info only isVirtual is set, a field that GetFSInfo does not write.
int GetNextFSName(fsListPrivate *record, char *name, FileSystemInfo *info) {
  while (record->nextIndex < record->entryCount) {
    const fsMountListEntry *entry = record->entries[record->nextIndex++];
    if (!matchesMask(record, entry)) continue;
    std::strcpy(name, entry->mountDirectory);
    info->isVirtual = entry->isVirtual;
    return RC_OK;
  }
  return RC_END_OF_LIST;
}

int GetFSInfo(const char *path, FileSystemInfo *info) {
  if (path == nullptr || path[0] == '\0') path = "/";
  // 1.
  if (Trace[TR_GENERAL] || Trace[TR_FSPS]) trPrintf(TRACE_SRC, "\nfioStatFSInfo for path %s\n", path);
  // 2. statfs tells the type that statvfs does not name on Linux.
  struct statvfs sizes;
  // All three calls come before the first write to info, so a failure leaves it unchanged. A call
  // that the stat program link gives up on fails with ESTALE, which TransErrno turns into
  // RC_FILE_STATUS_TIMEOUT.
  if (kvoNFSsyscalls(path, 0, &sizes, KVO_STATVFS) != 0) return TransErrno(errno, "fioGetFS:statvfs");
  struct stat status;
  if (kvoNFSsyscalls(path, 0, &status, KVO_STAT) != 0) return TransErrno(errno, "fioGetFS:stat");
  struct statfs kind;
  if (kvoNFSsyscalls(path, sizeof kind, &kind, KVO_STATFS) != 0) return TransErrno(errno, "fioGetFS:statfs");
  // 3.
  info->directoryDelimiter = '/';
  info->reserved1 = 0;
  setSizeFields(info, sizes);
  info->flag1 = 1;
  info->flag2 = 1;
  // The class comes from the magic and not from the mount table, so it can be found for any path,
  // not just for a mount directory.
  setTypeFields(info, classOfMagic(static_cast<unsigned long>(kind.f_type)));
  // A path that does not fit gives an empty text here, not a shortened one that would name another
  // place.
  if (!copyText(info->path, sizeof info->path, path)) info->path[0] = '\0';
  info->inode = make64(status.st_ino);
  info->device = make64(status.st_dev);
  info->reserved2 = 0;
  info->reserved3 = 0;
  // 4.
  traceInfo(info);
  return RC_OK;
}

// Lists the mount directories that match the mask as an array ended by NULL. The array and each
// string are separate allocations that pass to the caller. The result is null when nothing matches
// as well as when memory runs out.
char **GetFSList(uint16_t typeMask) {
  fsListPrivate record = {};
  record.typeMask = typeMask;
  record.poolHandle = mpCreate(FS_LIST_POOL_CHUNK_KB);
  if (record.poolHandle < 0) return nullptr;
  // The return value is not needed: on failure entryCount is 0, so nothing matches and no array is
  // made.
  GetMountList(&record);
  int matching = 0;
  for (int index = 0; index < record.entryCount; ++index)
    if (matchesMask(&record, record.entries[index])) ++matching;
  char **list = nullptr;
  if (matching > 0) list = static_cast<char **>(KVO_MALLOC((matching + 1) * static_cast<int32_t>(sizeof(char *))));
  if (list != nullptr) {
    int count = 0;
    for (int index = 0; index < record.entryCount; ++index) {
      const fsMountListEntry *entry = record.entries[index];
      if (!matchesMask(&record, entry)) continue;
      if (Trace[TR_FSPS])
        trNlsPrintf(TRACE_SRC, NL_CHECKED(21851, entry->mountDirectory, entry->fileSystemType));
      // The names are duplicated because the entries vanish with the pool below. When a duplicate
      // fails, count stays put and the next name takes the place, so no NULL can end the list
      // early.
      list[count] = KVO_STRDUP(entry->mountDirectory);
      if (list[count] != nullptr) ++count;
    }
    list[count] = nullptr;
  }
  mpDestroy(record.poolHandle);
  return list;
}

// The private record lives in the very pool whose handle it holds, so destroying that pool
// releases the record, the array and the entries together. Only the list object is allocated
// apart.
FileSpaceList *new_FileSpaceList(uint16_t typeMask) {
  FileSpaceList *list = static_cast<FileSpaceList *>(KVO_MALLOC(sizeof(FileSpaceList)));
  if (list == nullptr) return nullptr;
  int pool = mpCreate(FS_LIST_POOL_CHUNK_KB);
  fsListPrivate *record = pool < 0 ? nullptr : static_cast<fsListPrivate *>(mpAlloc(pool, sizeof(fsListPrivate)));
  if (record == nullptr) {
    if (pool >= 0) mpDestroy(pool);
    KVO_FREE(list);
    return nullptr;
  }
  *record = {};
  record->typeMask = typeMask;
  record->poolHandle = pool;
  list->fsGetNextFileSpace = fsGetNextFileSpace;
  list->privateData = record;
  int count = GetMountList(record);
  if (Trace[TR_FS] || Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "new_FileSpaceList number of fs: %d.\n", count);
  // An empty mount list is given up here, so null means no memory or no entries. A list that is
  // returned has at least one entry, though perhaps none that matches the mask.
  if (count == 0) {
    delete_FileSpaceList(list);
    return nullptr;
  }
  return list;
}

void delete_FileSpaceList(FileSpaceList *list) {
  if (list == nullptr) return;
  // The handle is read from the record and passed by value before the pool that holds the record
  // goes away. The list itself did not come from the pool and is freed after it.
  if (list->privateData != nullptr) mpDestroy(list->privateData->poolHandle);
  KVO_FREE(list);
}

int fsGetNextFileSpace(FileSpaceList *list, FileSystemInfo *info, fileSpec_t *spec) {
  info->byName = 0;
  char name[FS_NAME_SIZE];
  for (;;) {
    // GetNextFSName has only one result besides RC_OK, RC_END_OF_LIST, so this is the normal end
    // of the enumeration.
    int rc = GetNextFSName(list->privateData, name, info);
    if (rc != RC_OK) return rc;
    // A file system whose data cannot be read, for example one unmounted since the table was read,
    // is passed over and the search goes on with the next.
    if (GetFSInfo(name, info) != RC_OK) continue;
    if (Trace[TR_FS]) trPrintf(TRACE_SRC, "fsGetNextFileSpace: Returning info about fs %s.\n", name);
    // Any failure of fmSetFileSpace is reported as RC_NO_MEMORY. The entry is used up by then, so
    // another call continues with the one after it.
    if (spec != nullptr && fmSetFileSpace(spec, name) != RC_OK) return RC_NO_MEMORY;
    return RC_OK;
  }
}

int fioStatFS(fileSpec_t *spec, FileSystemInfo *info) {
  const char *fileSpace = spec->fs != nullptr ? spec->fs : "";
  if (Trace[TR_FS]) trPrintf(TRACE_SRC, "fioStatFS for path %s.\n", fileSpace);
  int rc = GetFSInfo(fileSpace, info);
  // For a missing or empty file space GetFSInfo works on "/" and stores that as the path; this
  // puts the spec's own text back. It also runs after a failure, and it cuts a text that is too
  // long where GetFSInfo would leave it empty.
  std::snprintf(info->path, sizeof info->path, "%s", fileSpace);
  return rc;
}

// Builds a linked list in the caller's pool, so the entries outlive the temporary enumerator and
// are released with that pool.
int fsGetMountEntries(MountEntry **first, int pool) {
  *first = nullptr;
  FileSpaceList *list = new_FileSpaceList(FS_MNT_ANY);
  // new_FileSpaceList also gives null when there are no mounts, so that case is reported as
  // RC_NO_MEMORY too.
  if (list == nullptr) return RC_NO_MEMORY;
  MountEntry **tail = first;
  FileSystemInfo info = {};
  while (list->fsGetNextFileSpace(list, &info, nullptr) == RC_OK) {
    MountEntry *entry = static_cast<MountEntry *>(mpAlloc(pool, sizeof(MountEntry)));
    // When the pool runs out, the entries linked so far stay valid and the result is still RC_OK.
    if (entry == nullptr) break;
    entry->next = nullptr;
    entry->inode = info.inode;
    entry->device = info.device;
    entry->fileSystemKind = info.fileSystemKind;
    entry->isVirtual = info.isVirtual;
    entry->isRemote = info.isRemote;
    entry->byName = info.byName;
    std::strcpy(entry->name, info.path);
    *tail = entry;
    // tail is the address of the link to fill next: first the caller's head pointer, then the next
    // field of the newest entry. This keeps the enumeration order without a special case for the
    // first entry.
    tail = &entry->next;
  }
  delete_FileSpaceList(list);
  return RC_OK;
}

// Works by exclusion: a name that is not listed, or no name at all, counts as supported. With '/'
// the type "NFS" gives 1 and "NDS" gives 0; a backslash delimiter gives 0 whatever the type.
int fsIsFSTypeSupported(uint8_t delimiter, const char *typeName) {
  static const char *const unsupported[] = {"NTWFS",    "NTW:MAC",  "NTW:NFS",   "NTW:FTAM",
                                            "NTW:LONG", "NWBINDRY", "NWDIRECT",  "NovellSMS",
                                            "NWDOSTSA", "NWVYRTSA", "NDS"};
  if (delimiter != 0 && delimiter != '/') return 0;
  for (const char *name : unsupported)
    if (typeName != nullptr && std::strcmp(name, typeName) == 0) return 0;
  return 1;
}
