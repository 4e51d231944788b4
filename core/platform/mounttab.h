// The mount table and the local file-space list.
//
// Local file spaces are the mounted file systems of the mount table plus the
// virtual mount points that the option VIRTUALMOUNTPOINT declares inside
// them. On Linux the table is /proc/self/mounts (fsSetMountTablePath points
// the reader at another file, for tests). Each entry is classified by its
// file-system type:
//   - disk file systems (ext2/3/4, xfs, btrfs, jfs, reiserfs, f2fs, vfat,
//     exfat, msdos, ntfs, ntfs3, overlay, zfs) are local (FS_MNT_LOCAL);
//   - nfs, nfs4, cifs, smb3 and smbfs are remote (FS_MNT_NFS);
//   - iso9660 and udf are optical (FS_MNT_CDROM);
//   - pseudo and memory file systems (proc, sysfs, tmpfs, cgroup, autofs ...)
//     are left out of the list when the table is read, before anything is
//     asked of them, so that no automount is ever triggered by a status call;
//   - "ignore", "swap" and "lo" stay in the list, marked excluded; any other
//     type stays with the type FS_MNT_OTHER.
//
// Beside the list live the platform hooks that have nothing to do on this
// platform (mounthooks.cpp).
#pragma once

#include <cstdint>

#include "kvtypes.h"
#include "kvuint64.h"

struct fileSpec_t;

// Mount types (DetermineMntType). A type mask selects the entries whose
// type has a bit in common with it.
enum {
  FS_MNT_LOCAL = 1,
  FS_MNT_NFS = 2,
  FS_MNT_CDROM = 4,
  FS_MNT_OTHER = 256,       // excluded entries, "lo", "swap" and unknown types
  FS_MNT_ALL_KNOWN = 7,     // the mask of local, remote and optical file spaces
  FS_MNT_ANY = 65535,       // every entry, excluded ones included
};

// File-system kinds of FileSystemInfo and MountEntry.
enum { FS_KIND_LOCAL = 0, FS_KIND_NFS = 2, FS_KIND_CDROM = 5 };

enum {
  FS_MOUNT_TEXT_SIZE = 1023,  // each text of a mount list entry, terminator included
  FS_NAME_SIZE = 1024,        // a file-space name or path
  FS_TYPE_NAME_SIZE = 16,     // "DG/UX", "CDROM", "NFS", "loopback", "Unknown"
  FS_LIST_POOL_CHUNK_KB = 500,
  FS_LIST_SPARE_ENTRIES = 5,  // the entry array holds this many more than counted
};

// One entry of the mount list, in the list's pool.
struct fsMountListEntry {
  char specialDevice[FS_MOUNT_TEXT_SIZE];
  char mountDirectory[FS_MOUNT_TEXT_SIZE];
  char fileSystemType[FS_MOUNT_TEXT_SIZE];
  char mountOptions[FS_MOUNT_TEXT_SIZE];
  int32_t isVirtual;  // 1 for a virtual mount point
  int32_t excluded;
};

// What GetFSInfo reports of one file space. Fields that this platform does
// not set keep what the caller put there.
struct FileSystemInfo {
  uint8_t directoryDelimiter;  // '/'
  uint16_t reserved1;          // 0
  kvUint64_t capacity;         // bytes
  kvUint64_t occupancy;        // bytes in use
  double capacityKB;           // capacity / 1024 + 0.5
  uint32_t blockSize;          // the fragment size
  uint32_t percentUsed;
  uint8_t driveLetter;  // not set here
  uint8_t flag1;        // 1
  uint8_t flag2;        // 1
  uint8_t isLoopback;
  uint8_t isRemote;
  uint8_t isRemovable;
  char secondName[FS_NAME_SIZE];  // not set here
  char path[FS_NAME_SIZE];
  char typeName[FS_TYPE_NAME_SIZE];
  kvUint64_t inode;   // of the mount directory
  kvUint64_t device;  // of the mount directory
  int32_t fileSystemKind;  // FS_KIND_*
  int32_t isVirtual;
  int32_t byName;  // match the mount point by its name; always 0 here
  int32_t reserved2;
  int32_t reserved3;
};

// One mount point of fsGetMountEntries, in the caller's pool. The attribute
// reader recognises mount points by inode and device (full values), or by
// the name when byName is set.
struct MountEntry {
  MountEntry *next;
  kvUint64_t inode;
  kvUint64_t device;
  int32_t fileSystemKind;
  int32_t isVirtual;
  int32_t isRemote;
  int32_t byName;
  char name[FS_NAME_SIZE];
};

// The enumerator's private record, in the list's own pool.
struct fsListPrivate {
  uint16_t typeMask;
  int32_t nextIndex;
  int32_t entryCount;
  int poolHandle;
  fsMountListEntry **entries;  // entryCount entries, NULL-terminated
};

// The enumerator of local file spaces.
struct FileSpaceList {
  int (*fsGetNextFileSpace)(FileSpaceList *list, FileSystemInfo *info, fileSpec_t *spec);
  fsListPrivate *privateData;
};

// Reads the mount table from path instead of /proc/self/mounts; NULL
// restores the default. The text is copied.
void fsSetMountTablePath(const char *path);

int DetermineMntType(const fsMountListEntry *entry);

// The number of entries of the mount table (0 when it cannot be opened).
int GetMountNumber(void);

// Builds the entry array of the record in the record's pool; the number of
// entries (0 also when the array cannot be allocated).
int GetMountList(fsListPrivate *record);

// The next entry of the record whose type matches its mask: its mount
// directory into name (FS_NAME_SIZE bytes) and its virtual flag into
// info->isVirtual; 121 at the end.
int GetNextFSName(fsListPrivate *record, char *name, FileSystemInfo *info);

// Status of the file system holding path ("" means "/"): 0, or the
// translation of the failing statvfs or stat.
int GetFSInfo(const char *path, FileSystemInfo *info);

// The matching mount directories as a new NULL-terminated array of copies
// (array and strings freed with KVO_FREE); NULL when none match.
char **GetFSList(uint16_t typeMask);

// The enumerator, or NULL without memory or without entries.
FileSpaceList *new_FileSpaceList(uint16_t typeMask);
void delete_FileSpaceList(FileSpaceList *list);

// 0 with the next file space whose information can be read; 121 at the end.
int fsGetNextFileSpace(FileSpaceList *list, FileSystemInfo *info, fileSpec_t *spec);

// The information of the specification's file space, whose name is copied
// into the record's path; GetFSInfo's result.
int fioStatFS(fileSpec_t *spec, FileSystemInfo *info);

// 0 and *first the chain of mount points of every type, in mount-list order,
// allocated in pool; 102 when the enumerator cannot be made. An allocation
// failure in the pool ends the chain early.
int fsGetMountEntries(MountEntry **first, int pool);

// 1 when a file system of this type name, with this delimiter, can be backed
// up by this client, else 0.
int fsIsFSTypeSupported(uint8_t delimiter, const char *typeName);

// ---- Platform hooks without effect on this platform ------------------------

int psPrepareSystemDriveForBackup(void);
int psFileSubsystemInit(void);
void psFileSubsystemTerm(void);
int psIsClusterDisk(const char *name);
int psIsSpecialFile(const char *name, void *attributes);
int psGetFileAccess(const char *name, void *attributes);
void psbmMutexInit(void);
void psbmMutexDestroy(void);

// The special-file handler: a placeholder from KVO_MALLOC.
void *psSpecialOpen(const char *name, int mode);
void psSpecialClose(void **handler);
int psSpecialRead(void *handler, void *buffer, uint32_t count, uint32_t *done);
int psSpecialWrite(void *handler, const void *buffer, uint32_t count, uint32_t *done);

int psACLOpen(const char *name, void **handle);
int psACLClose(void *handle);
int psACLRead(void *handle, void *buffer, uint32_t count, uint32_t *done);
int psACLWrite(void *handle, const void *buffer, uint32_t count, uint32_t *done);
int psGetACLAttrib(const char *name, void *attributes);

enum { PS_MURV_CONTEXT_SIZE = 20 };
// Clears the context and answers -1: there is no security toolkit.
int psMurvInit(void *context);
int psMurvTerm(void *context);

// The security toolkit's calls for one connection. The toolkit reads and
// writes the socket through the two callbacks it is handed. Without a
// toolkit no handle is made (-1) and every transfer fails (-1).
typedef int (*psMurvIoCallback)(int socket, void *buffer, int length);
int psMurvOpenHandle(void *context, int socket, psMurvIoCallback receive, psMurvIoCallback send, void **handle);
int psMurvRead(void *handle, void *buffer, int length);
int psMurvWrite(void *handle, const void *data, int length);
int psMurvCloseHandle(void *handle);
