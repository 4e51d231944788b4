// The engine's window on the local file system: the attribute record of an
// object, reading it from the object's status, comparing two records, and
// the handles that open, read, write and close local objects for the data
// stream.
//
// Restored objects are written safely: no symbolic link below the file
// space is gone through (the directories on the way are walked with
// O_NOFOLLOW, see safepath.h), a symbolic link found at the destination is
// never followed (O_NOFOLLOW, O_EXCL where the file is created), only a
// regular file is written into, and owner, mode and times are set on the
// open descriptor, or, for special files and existing objects, with the *at
// calls relative to the walked directory that do not follow a link.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "dates.h"
#include "filespec.h"
#include "kvtypes.h"
#include "kvuint64.h"

// ---- The attribute record -----------------------------------------------------

enum {
  ATTRIB_PLATFORM_CODE = 12,
  // The platform code of objects stored through the programming interface,
  // whose size the server may not know exactly.
  ATTRIB_PLATFORM_API = 2,
  ATTRIB_LEVEL = 1,
  ATTRIB_DEPENDENT_LEVEL = 2,
  ATTRIB_RESERVED_AREA_SIZE = 28,
};

// Bits of Attrib::flags.
enum {
  ATTRIB_FLAG_BINDING_MASK = 0x07,
  ATTRIB_FLAG_OLDER_FORMAT = 0x08,
  ATTRIB_FLAG_SERVER_1 = 0x20,
  ATTRIB_FLAG_SERVER_2 = 0x40,
  ATTRIB_FLAG_SPARSE = 0x80,
};

// Type word: the kind in bits 0-2, the position in bits 3-5, and the marks.
enum {
  FIO_KIND_MASK = 0x0007,
  FIO_KIND_FILE = 1,
  FIO_KIND_DIRECTORY = 2,
  FIO_KIND_SPECIAL = 4,
  FIO_KIND_OTHER = 6,
  FIO_KIND_SYMLINK = 16,        // GetFileType's answer for a symbolic link
  FIO_POSITION_MASK = 0x0038,
  FIO_POSITION_ORDINARY = 0x08,
  FIO_POSITION_SYMLINK = 0x10,
  FIO_POSITION_LOCAL_MOUNT = 0x18,
  FIO_POSITION_REMOTE_MOUNT = 0x20,
  FIO_POSITION_DFS_MOUNT = 0x28,
  FIO_POSITION_LOOP = 0x30,
  FIO_TYPE_SYMLINK = 0x11,      // a symbolic link read without following it
  FIO_TYPE_KNOWN = 0x0240,      // kinds 1, 2, 4 and links
  FIO_TYPE_UNKNOWN = 0x0080,    // every other kind
  FIO_TYPE_HARD_LINKED = 0x0100,
  FIO_TYPE_STAT_FAILED = 134,   // kind 6 plus 0x80
};

struct Attrib {
  uint8_t platformCode;
  uint8_t fileSystemKind;
  uint8_t attribLevel;
  kvUint64_t size;
  uint16_t type;
  const void *managementClass;
  uint32_t classId;
  uint32_t copyGroupId;
  uint32_t bindingWord;
  uint16_t bindingHalfWord;
  uint8_t bindingByte;
  uint8_t flags;
  uint8_t wireFlags;
  uint8_t dependentLevel;
  uint32_t inode;          // the low 32 bits of st_ino
  uint32_t mode;
  uint32_t owner;
  uint32_t group;
  uint32_t modificationTime;
  uint32_t changeTime;
  uint32_t aclSize;
  uint32_t reserved;
  uint32_t accessTime;
  kvUint64_t allocatedSize;  // KB
  uint8_t reservedArea[ATTRIB_RESERVED_AREA_SIZE];
  uint32_t aclChecksum;
  uint32_t deviceMajor;
  uint32_t deviceMinor;
};

// Answers of fioCmpAttribs.
enum { ATTRIBS_UPDATE = -1, ATTRIBS_EQUAL = 0, ATTRIBS_BACKUP = 1 };

int fioGetAttrib(fileSpec_t *spec, Attrib *attrib, int followLinks);
// fioGetAttrib of the specification's object, which is the entry leaf of
// the open directory: its status is read relative to the directory.
int fioGetAttribAt(fileSpec_t *spec, int directory, const char *leaf, Attrib *attrib, int followLinks);
// fioGetAttribAt with the specification's full name given (name, as
// fmGetFullName builds it; NULL gives 102): a listing builds each entry's
// name from the part all its entries share.
int fioGetAttribNamed(fileSpec_t *spec, const char *name, int directory, const char *leaf, Attrib *attrib,
                      int followLinks);
void CopyStatToAttrib(Attrib *attrib, const struct stat *status, uint16_t type);
int GetFileType(uint32_t mode);
int fioCmpAttribs(const Attrib *oldAttrib, const Attrib *newAttrib);
int fioCmpRoot(const Attrib *oldAttrib, const Attrib *newAttrib, const nfDate *date);
int fioCmpforNewer(const Attrib *a, const Attrib *b);
int fioAttrToNfdate(const Attrib *attrib, nfDate *date, int kind);
int fioApproxSize(kvUint64_t *size, const Attrib *attrib);
int fioIsFilesizeSupported(const Attrib *attrib);
int IsSocketFile(const Attrib *attrib);
int fioCheckFileAccess(fileSpec_t *spec, int mode);
int fioResetAttrib(fileSpec_t *spec);
int FIOChgAttrib(fileSpec_t *spec, const Attrib *attrib);
int FIOChgUtime(fileSpec_t *spec, const Attrib *attrib);
// Times, owner and mode of a restored object as its close sets them: on the
// descriptor, or, when fd is -1, on leaf in the directory of the descriptor
// directory without following a link (nothing when that is -1 too).
void fioSetClosingAttributes(int fd, int directory, const char *leaf, const Attrib *attrib, bool keepOwnerAndMode);
// The record's owner and group, when the effective user is the super-user
// or the record's owner, as the close sets them: on the descriptor, or on
// leaf in the directory of the descriptor directory without following a
// link. Failures are not reported.
void fioSetOwnerAndGroup(int fd, int directory, const char *leaf, const Attrib *attrib);
int fioMakeDirectory(const char *path);
int fioDelete(fileSpec_t *spec);
int fioUnxIsSymlinkToNowhere(const char *path);
int fioIsSymlinkToNowhere(fileSpec_t *spec);
int fioCmpObjectName(const void *ignored, const char *nameB, const char *nameA, uint32_t ignored1,
                     uint32_t ignored2, uint32_t ignored3, int caseFlag);
int fioGetNameSpace(void);
const char *fioGetAltName(void);
int smIsFileResident(fileSpec_t *spec);
int IsVirtual(const char *name);
int fioStartKey(char *buffer);

// Distributed-file-system names.
int fioFileSpaceExpand(const char *name, char *out);
int fioDfsIsPathMountPoint(const char *path);
int getAfsMountPoint(const char *path, uint32_t *result);
int getDfsMountPoint(const char *path, uint32_t *result);

// ---- Handles --------------------------------------------------------------------

// Open modes of HlOpen and fioOpen.
enum {
  FIO_MODE_READ = 1,
  FIO_MODE_REPLACE = 2,
  FIO_MODE_CREATE = 4,
  FIO_MODE_READ_LOCKED = 8,
  FIO_MODE_READ_DEVICE = 16,
  FIO_MODE_WRITE_DEVICE = 32,
  FIO_MODE_REPLACE_READONLY = 64,
  FIO_MODE_READ_DM = 128,
  FIO_MODE_WRITE_DM = 256,
};

enum : int32_t {
  FIO_HL_MAGIC = 0x11112222,
  FIO_DATA_MAGIC = 0x0F1E2D3C,
  FIO_CLOSED_MAGIC = -1,
  FIO_HOLE_BLOCK_SIZE = 1024,
  FIO_NO_TRUNCATE_LIMIT = 1000000,
};

// Bits of fioHlHandle::flags.
enum { FIO_HL_NO_ATTRIB = 0x01, FIO_HL_KEEP_OWNER_MODE = 0x02 };
// Bits of fioDataHandle::flags.
enum { FIO_DATA_LAST_HOLE = 0x01, FIO_DATA_SPECIAL = 0x02 };

struct fioHlHandle {
  int32_t magic;
  int32_t seqNum;
  uint16_t mode;
  int openFlags;
  uint32_t targetSizeRecorded;
  kvUint64_t targetSize;
  Attrib attrib;
  uint8_t flags;
  int specialAnswer;
  uint8_t specialByte;
  int fd;
  int dmHandle;
  // A restored object is created and finished relative to the directory
  // that holds it, reached without going through a link: its descriptor
  // (-1 when none) and where the object's own name starts in name.
  int directoryFd;
  uint32_t leafOffset;
  char name[1];  // the full object name; the handle is allocated with room for it
};

struct fioDataHandle {
  int32_t magic;
  int32_t seqNum;
  kvUint64_t bytesTransferred;
  uint8_t flags;
  void *specialHandle;
  uint16_t blockSize;
  fioHlHandle *hlHandle;
};

int HlOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, void *dmArgument, kvUint64_t *size,
           fioHlHandle **handle);
int HlClose(fioHlHandle *handle);
int FileOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, kvUint64_t *size, fioDataHandle **handle,
             fioHlHandle *hlHandle);
int FileRead(fioDataHandle *handle, void *buffer, uint32_t length, uint32_t *count);
int FileWrite(fioDataHandle *handle, const void *buffer, uint32_t length, uint32_t *count);
int FileClose(fioDataHandle *handle);
int IsItSparse(const void *buffer, uint32_t offset, uint32_t length);

// ---- Platform hooks without effect on this platform --------------------------------

int kvoFileOpen(int descriptor, const char *name, int flags);
int kvoFileRead(int handle, void *buffer, uint32_t length, uint32_t *count);
int kvoFileWrite(int handle, const void *buffer, uint32_t length, uint32_t *count);
int kvoFileClose(int handle);
void fioMutexInit(void);
void fioMutexDestroy(void);
void setMntPntFlag(int flag);
int fioPathCase(const char *name);
int fioUnixNumToName(uint32_t number, char *name);
int fioGetName(const char *name, char *out);

// ---- Thin wrappers ------------------------------------------------------------------

struct fioDir_t;
fioDir_t *fioOpenDir(const char *path);
int fioCloseDir(fioDir_t *dir);
int fioReadDir(fioDir_t *dir, char *name, size_t size);

struct fioG_t {
  int fd;
};
fioG_t *fioOpenG(const char *name, int flags, int mode);
int fioCloseG(fioG_t *handle);
long fioReadG(fioG_t *handle, void *buffer, size_t length);
long fioWriteG(fioG_t *handle, const void *buffer, size_t length);
long fioLseekG(fioG_t *handle, long offset, int whence);

struct fioF_t {
  FILE *stream;
};
fioF_t *fioFopen(const char *name, const char *mode);
int fioFclose(fioF_t *handle);
size_t fioFread(void *buffer, size_t size, fioF_t *handle);
size_t fioFwrite(const void *buffer, size_t size, fioF_t *handle);
int fioFseek(fioF_t *handle, long offset, int whence);
int fioFputs(const char *text, fioF_t *handle);
char *fioFgets(char *buffer, int size, fioF_t *handle);
int fioFflush(fioF_t *handle);
