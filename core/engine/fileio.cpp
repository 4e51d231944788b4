// The high-level handles (one per opened object) and the data handles of the
// data stream: opening, reading, writing with holes, and finishing a
// restored object at its close.
#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errno_trans.h"
#include "mem.h"
#include "mounttab.h"
#include "options.h"
#include "regularfile.h"
#include "safepath.h"
#include "strutil.h"
#include "trace.h"

namespace {

// Process-wide counters that number the handles in traces.
int32_t hlSequence = 0;
int32_t dataSequence = 0;

bool fioTracing(int traceClass) { return Trace[traceClass] != 0; }

bool fioIsReadMode(uint16_t mode) {
  return mode == FIO_MODE_READ || mode == FIO_MODE_READ_LOCKED || mode == FIO_MODE_READ_DEVICE ||
         mode == FIO_MODE_READ_DM;
}

bool fioIsWriteMode(uint16_t mode) {
  return mode == FIO_MODE_REPLACE || mode == FIO_MODE_CREATE || mode == FIO_MODE_WRITE_DEVICE ||
         mode == FIO_MODE_WRITE_DM;
}

bool fioOpensByName(uint16_t mode) {
  return mode == FIO_MODE_READ || mode == FIO_MODE_READ_LOCKED || mode == FIO_MODE_REPLACE ||
         mode == FIO_MODE_CREATE;
}

long long fioToOffset(kvUint64_t value) {
  return static_cast<long long>((static_cast<unsigned long long>(value.hi) << 32) | value.lo);
}

bool fioMakeSparseFiles(void) {
  clientOptions *options = optGetThreadOptionP();
  return options != nullptr && options->doSparseFile;
}

// Whether a record is written with holes: MAKESPARSEFILE and a sparse
// record, or one in the older format that does not say.
bool fioHoleWriting(const Attrib *attrib) {
  if (attrib == nullptr || !fioMakeSparseFiles()) return false;
  return (attrib->flags & (ATTRIB_FLAG_SPARSE | ATTRIB_FLAG_OLDER_FORMAT)) != 0;
}

// Open flags of mode 2 (replace). The file is truncated at open unless it is
// writable, no longer than the object and below 1,000,000 bytes; a file
// written with holes is always truncated, so that no old byte survives in a
// region the holes skip.
int fioReplaceFlags(fileSpec_t *spec, const Attrib *attrib) {
  bool sparse = attrib != nullptr && (attrib->flags & ATTRIB_FLAG_SPARSE) != 0;
  if (!spec->sizeRecorded || sparse || fioHoleWriting(attrib)) return O_WRONLY | O_CREAT | O_TRUNC;
  long long recorded = fioToOffset(spec->recordedSize);
  long long objectSize = attrib != nullptr ? fioToOffset(attrib->size) : 0;
  if (recorded <= objectSize && recorded < FIO_NO_TRUNCATE_LIMIT && smIsFileResident(spec)) return O_WRONLY;
  return O_WRONLY | O_TRUNC;
}

// Step 1 of HlOpen: the open flags of a mode; -1 for an unknown mode.
int fioOpenFlags(fileSpec_t *spec, const Attrib *attrib, uint16_t mode) {
  switch (mode) {
    case FIO_MODE_READ:
    case FIO_MODE_READ_LOCKED: return O_RDONLY | O_NONBLOCK;
    case FIO_MODE_READ_DEVICE:
    case FIO_MODE_READ_DM: return O_RDONLY;
    case FIO_MODE_REPLACE: return fioReplaceFlags(spec, attrib) | O_NOFOLLOW;
    case FIO_MODE_CREATE: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    case FIO_MODE_WRITE_DEVICE:
    case FIO_MODE_WRITE_DM: return O_WRONLY;
    default: return -1;
  }
}

// The write errors of the system's write: a system failure is a write error.
int fioWriteError(int err, const char *callName) {
  int rc = TransErrno(err, callName);
  return rc == RC_SYSTEM_FAILURE ? RC_WRITE_ERROR : rc;
}

int fioWriteAll(int fd, const unsigned char *data, uint32_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fioWriteError(errno, "write");
    }
    data += written;
    length -= static_cast<uint32_t>(written);
  }
  return RC_OK;
}

int fioSkipForward(int fd, uint32_t length) {
  if (lseek(fd, static_cast<off_t>(length), SEEK_CUR) == static_cast<off_t>(-1)) return TransErrno(errno, "lseek");
  return RC_OK;
}

// Step 4 of HlOpen: a special file is made with mknod, in the directory
// that holds it.
int fioMakeSpecialFile(int directory, const char *leaf, const Attrib *attrib, uint16_t mode) {
  if (IsSocketFile(attrib)) return RC_SOCKET_RECORD;
  if (mode != FIO_MODE_REPLACE && mode != FIO_MODE_CREATE) return RC_OK;
  if (mode == FIO_MODE_REPLACE && unlinkat(directory, leaf, 0) != 0 && errno != ENOENT) return TransErrno(errno, "unlink");
  // The node is made by the restoring user and gets its owner only at
  // close; its set-user-id and set-group-id bits wait for that.
  dev_t device = makedev(attrib->deviceMajor, attrib->deviceMinor);
  if (mknodat(directory, leaf, attrib->mode & ~(S_ISUID | S_ISGID), device) != 0) return TransErrno(errno, "mknod");
  return RC_OK;
}

// Step 6 of HlOpen: the descriptor given by the options for the device and
// data-management modes; 109 when none is set.
int fioOptionDescriptor(uint16_t mode, int *fd, int *dmHandle) {
  clientOptions *options = optGetThreadOptionP();
  if (options == nullptr || options->mfsDevFd < 0) return RC_BAD_PARAMETER;
  *fd = options->mfsDevFd;
  if (mode == FIO_MODE_READ_DEVICE) {
    if (lseek(*fd, 0, SEEK_SET) == static_cast<off_t>(-1) && fioTracing(TR_FILEOPS))
      trPrintf(TRACE_SRC, "HLOpen cannot seek(1): %s\n", std::strerror(errno));
  } else if (mode == FIO_MODE_READ_DM || mode == FIO_MODE_WRITE_DM) {
    *dmHandle = kvoFileOpen(*fd, nullptr, mode == FIO_MODE_READ_DM ? O_RDONLY : O_WRONLY);
    if (*dmHandle == -1) return TransErrno(errno, "dmiFileOpen");
  }
  return RC_OK;
}

// Step 7 of HlOpen for the read modes. The name is opened without following
// a symbolic link: a link put in the place of the object since its record
// was taken must not feed another file's data into the object's version.
// A link is followed only when the record was taken through it, that is
// when the file behind it is still the one recorded. A record of a regular
// file is read only from a regular file: a FIFO or device found under its
// name is refused, never read as the file's data. The descriptor; -1 with
// errno set when the open fails, -1 with *rc 104 (the recorded object is no
// longer there) when it is refused.
// The name is reached relative to directory, when one is given, by leaf.
int fioOpenRecordedForReading(const char *name, int directory, const char *leaf, int flags, const Attrib *attrib,
                              int *rc) {
  *rc = RC_OK;
  bool throughLink = false;
  if (directory < 0) {
    directory = AT_FDCWD;
    leaf = name;
  }
  int fd = openat(directory, leaf, flags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    throughLink = true;
    fd = openat(directory, leaf, flags);
  }
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  bool otherKind = S_ISREG(attrib->mode) && !S_ISREG(status.st_mode);
  bool otherTarget = throughLink && static_cast<uint32_t>(status.st_ino) != attrib->inode;
  if (otherKind || otherTarget) {
    if (fioTracing(TR_FILEOPS)) trPrintf(TRACE_SRC, "HlOpen: %s is no longer the object recorded\n", name);
    close(fd);
    *rc = RC_NOT_FOUND;
    return -1;
  }
  return fd;
}

// Step 8 of HlOpen: the whole-file shared read lock.
int fioReadLock(int fd) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (fcntl(fd, F_SETLK, &lock) == 0) return RC_OK;
  int rc = TransErrno(errno, "fcntl");
  close(fd);
  return rc;
}

// Step 7 of HlOpen for the write modes: the data of a file goes only into a
// regular file, opened in the directory that holds it. The open does not
// wait (a FIFO at the destination without a reader would hold it for ever),
// and a FIFO or device found there is refused rather than written into.
// A file found there that has another name too (a hard link planted to
// someone else's file) is neither truncated nor written through: its name
// is removed and a file of the restore's own is made in its place. The
// truncation asked for therefore waits until the file is known to be its
// own. The descriptor; -1 with errno set when the open fails, -1 with *rc
// 106 (as for a directory) when the object is no regular file.
int fioOpenRegularForWriting(int directory, const char *leaf, int flags, mode_t permission, int *rc) {
  int fd = kvOpenRegularFile(directory, leaf, flags & ~O_TRUNC, permission);
  // A file the open made has no other name.
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return fd;
  struct stat status;
  if (fd >= 0 && fstat(fd, &status) == 0 && status.st_nlink > 1) {
    close(fd);
    if (unlinkat(directory, leaf, 0) != 0) return -1;
    fd = kvOpenRegularFile(directory, leaf, (flags & ~O_TRUNC) | O_CREAT | O_EXCL, permission);
  } else if (fd >= 0 && (flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  if (fd == KV_NOT_REGULAR_FILE) {
    *rc = RC_ACCESS_DENIED;
    return -1;
  }
  return fd;
}

// Steps 4 and 7 of HlOpen for an object written by name: the directory that
// holds it, walked below the file space without going through a link (or
// lent by the restore's cache of it, *owned false). 0 with its descriptor
// and the object's own name, or the walk's error.
int fioOpenDestination(fileSpec_t *spec, const char *name, int *directory, uint32_t *leafOffset, bool *owned) {
  const char *leaf = nullptr;
  int rc = fioBorrowParentOf(spec, directory, &leaf, owned);
  if (rc != RC_OK) return rc;
  *leafOffset = static_cast<uint32_t>(leaf - name);
  return RC_OK;
}

// Gives the object's directory back: closed when the open owns it, else
// left to the cache that lent it.
void fioReleaseDirectory(int directory, bool owned) {
  if (directory >= 0 && owned) close(directory);
}

// The directory descriptor a handle keeps: none for an object with a
// descriptor of its own (its attributes are set through that); one of the
// handle's own otherwise, since a lent one serves only until the next walk.
// -1 with errno set when it cannot be had.
int fioKeptDirectory(int directory, bool owned, int fd) {
  if (directory < 0) return -1;
  if (fd >= 0) {
    fioReleaseDirectory(directory, owned);
    return -1;
  }
  return owned ? directory : fcntl(directory, F_DUPFD_CLOEXEC, 0);
}

void fioTraceOpen(const char *name, uint16_t mode, int flags) {
  if (!fioTracing(TR_FILEOPS)) return;
  bool writing = fioIsWriteMode(mode);
  trPrintf(TRACE_SRC, "HlOpen: Opening %s for %s...\n", name, writing ? "writing" : "reading");
  if (writing) trPrintf(TRACE_SRC, "HlOpen: File will%s be truncated.\n", (flags & O_TRUNC) ? "" : " not");
}

}  // namespace

// ---- High-level handle ------------------------------------------------------------

int HlOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, void *, kvUint64_t *size, fioHlHandle **handle) {
  *handle = nullptr;
  const char *name = fmGetFullName(spec);
  if (name == nullptr) return RC_NO_MEMORY;
  // 1. The open flags.
  int flags = fioOpenFlags(spec, attrib, mode);
  if (flags == -1) return RC_BAD_PARAMETER;
  // 2. Read modes need a record; write modes take its permission bits.
  if (fioIsReadMode(mode)) {
    if (attrib == nullptr) {
      if (fioTracing(TR_FILEOPS) || fioTracing(TR_GENERAL))
        trPrintf(TRACE_SRC, "HlOpen: Received a NULL attrib pointer\n");
      return RC_BAD_PARAMETER;
    }
    if (size != nullptr) *size = attrib->size;
  }
  // The file is created by the restoring user and gets its own owner only at
  // close: until then it carries no set-user-id or set-group-id bit, which
  // the close sets with the rest of the mode.
  mode_t permission = attrib != nullptr ? static_cast<mode_t>(attrib->mode & 07777 & ~(S_ISUID | S_ISGID)) : 0600;
  // 3. Trace.
  fioTraceOpen(name, mode, flags);
  int fd = -1;
  int dmHandle = 0;
  int specialAnswer = 0;
  int directory = -1;
  bool owned = true;
  uint32_t leafOffset = 0;
  int kind = attrib != nullptr ? (attrib->type & FIO_KIND_MASK) : 0;
  // An object restored by name is reached through the directory that
  // holds it, walked below the file space.
  if ((mode == FIO_MODE_REPLACE || mode == FIO_MODE_CREATE) && kind != FIO_KIND_DIRECTORY) {
    int rc = fioOpenDestination(spec, name, &directory, &leafOffset, &owned);
    if (rc != RC_OK) return rc;
  }
  if (kind == FIO_KIND_SPECIAL) {
    // 4. Special files are made, never opened.
    int rc = fioMakeSpecialFile(directory, name + leafOffset, attrib, mode);
    if (rc != RC_OK) {
      fioReleaseDirectory(directory, owned);
      return rc;
    }
  } else if (kind == FIO_KIND_DIRECTORY && (mode == FIO_MODE_REPLACE || mode == FIO_MODE_CREATE)) {
    // 5. Directories are made elsewhere.
  } else if (!fioOpensByName(mode)) {
    // 6. Device and data-management descriptors.
    int rc = fioOptionDescriptor(mode, &fd, &dmHandle);
    if (rc != RC_OK) return rc;
  } else {
    // 7. Open by name; the platform may take over an object it cannot open.
    int refused = RC_OK;
    const char *readLeaf = nullptr;
    int readDirectory = fioIsWriteMode(mode) ? -1 : fioReadingDirectoryOf(spec, &readLeaf);
    fd = fioIsWriteMode(mode) ? fioOpenRegularForWriting(directory, name + leafOffset, flags, permission, &refused)
                              : fioOpenRecordedForReading(name, readDirectory, readLeaf, flags, attrib, &refused);
    if (refused != RC_OK) {
      fioReleaseDirectory(directory, owned);
      return refused;
    }
    if (fd < 0) {
      int err = errno;
      specialAnswer = psIsSpecialFile(name, const_cast<Attrib *>(attrib));
      if (specialAnswer == 0) {
        fioReleaseDirectory(directory, owned);
        return TransErrno(err, "open");
      }
    }
    // 8. The shared read lock.
    if (fd >= 0 && mode == FIO_MODE_READ_LOCKED && attrib->fileSystemKind == 0) {
      int rc = fioReadLock(fd);
      if (rc != RC_OK) return rc;
    }
  }
  // 9. The handle.
  bool hadDirectory = directory >= 0;
  directory = fioKeptDirectory(directory, owned, fd);
  if (hadDirectory && fd < 0 && directory < 0) return TransErrno(errno, "dup");
  size_t nameLength = std::strlen(name);
  auto *hl = static_cast<fioHlHandle *>(KVO_MALLOC(static_cast<int32_t>(sizeof(fioHlHandle) + nameLength)));
  if (hl == nullptr) {
    if (fd >= 0 && fioOpensByName(mode)) close(fd);
    if (directory >= 0) close(directory);
    return RC_NO_MEMORY;
  }
  std::memset(hl, 0, sizeof *hl);
  hl->magic = FIO_HL_MAGIC;
  hl->seqNum = ++hlSequence;
  hl->mode = mode;
  hl->openFlags = flags;
  hl->targetSizeRecorded = spec->sizeRecorded;
  hl->targetSize = spec->recordedSize;
  if (attrib != nullptr)
    hl->attrib = *attrib;
  else
    hl->flags |= FIO_HL_NO_ATTRIB;
  hl->specialAnswer = specialAnswer;
  hl->fd = fd;
  hl->dmHandle = dmHandle;
  hl->directoryFd = directory;
  hl->leafOffset = leafOffset;
  std::memcpy(hl->name, name, nameLength + 1);
  if (fioTracing(TR_FILEOPS)) trPrintf(TRACE_SRC, "HlOpen:    file successfully opened: seqNum = %ld\n", (long)hl->seqNum);
  *handle = hl;
  return RC_OK;
}

int HlClose(fioHlHandle *handle) {
  if (handle == nullptr || handle->magic != FIO_HL_MAGIC) return RC_WRONG_HANDLE;
  int rc = RC_OK;
  if (fioOpensByName(handle->mode)) {
    if (handle->fd >= 0 && handle->specialAnswer == 0 && close(handle->fd) != 0) rc = TransErrno(errno, "close");
  } else if (handle->mode == FIO_MODE_READ_DM || handle->mode == FIO_MODE_WRITE_DM) {
    if (kvoFileClose(handle->dmHandle) == -1) rc = TransErrno(errno, "dmiFileClose");
  }
  if (handle->directoryFd >= 0) close(handle->directoryFd);
  handle->magic = FIO_CLOSED_MAGIC;
  KVO_FREE(handle);
  return rc;
}

// ---- Data handle --------------------------------------------------------------------

int FileOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, kvUint64_t *size, fioDataHandle **handle,
             fioHlHandle *hlHandle) {
  *handle = nullptr;
  const Attrib *record = attrib != nullptr ? attrib : (hlHandle != nullptr ? &hlHandle->attrib : nullptr);
  if (fioIsReadMode(mode) && record != nullptr) {
    if (size != nullptr) *size = record->size;
    if (record->size.hi == 0 && record->size.lo == 0) return RC_OK;
  }
  auto *data = static_cast<fioDataHandle *>(KVO_MALLOC(sizeof(fioDataHandle)));
  if (data == nullptr) return RC_NO_MEMORY;
  std::memset(data, 0, sizeof *data);
  data->magic = FIO_DATA_MAGIC;
  data->seqNum = ++dataSequence;
  data->blockSize = FIO_HOLE_BLOCK_SIZE;
  data->hlHandle = hlHandle;
  const char *name = fmGetFullName(spec);
  if (name != nullptr && psIsSpecialFile(name, const_cast<Attrib *>(record)) != 0) {
    data->flags |= FIO_DATA_SPECIAL;
    data->specialHandle = psSpecialOpen(name, mode);
  }
  *handle = data;
  return RC_OK;
}

int FileRead(fioDataHandle *handle, void *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  if (handle == nullptr || handle->magic != FIO_DATA_MAGIC || handle->hlHandle == nullptr) return RC_WRONG_HANDLE;
  if (trTestVec[TT_RETURNRC].on) return static_cast<int>(trTestVec[TT_RETURNRC].value);
  fioHlHandle *hl = handle->hlHandle;
  if (!fioIsReadMode(hl->mode)) return RC_ACCESS_DENIED;
  if (handle->flags & FIO_DATA_SPECIAL) return psSpecialRead(handle->specialHandle, buffer, length, count);
  if (hl->mode == FIO_MODE_READ_DM) {
    int rc = kvoFileRead(hl->dmHandle, buffer, length, count);
    handle->bytesTransferred = Incr64(handle->bytesTransferred, *count);
    return rc;
  }
  ssize_t got;
  do {
    got = read(hl->fd, buffer, length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    int err = errno;
    if (err == ECONNABORTED) {
      if (fioTracing(TR_FILEOPS)) trPrintf(TRACE_SRC, "FileRead: Received file accessed ECONNABORTED: %s\n", hl->name);
      return RC_CONNECTION_ABORTED;
    }
    int rc = TransErrno(err, "read");
    return rc == RC_SYSTEM_FAILURE ? RC_READ_ERROR : rc;
  }
  *count = static_cast<uint32_t>(got);
  handle->bytesTransferred = Incr64(handle->bytesTransferred, *count);
  return RC_OK;
}

int IsItSparse(const void *buffer, uint32_t offset, uint32_t length) {
  if (!fioMakeSparseFiles() || length == 0) return 0;
  const unsigned char *data = static_cast<const unsigned char *>(buffer) + offset;
  if (data[0] != 0 || data[length - 1] != 0) return 0;
  for (uint32_t i = 1; i + 1 < length; ++i)
    if (data[i] != 0) return 0;
  return 1;
}

namespace {

// One piece: skipped as a hole when all zero, written otherwise.
int fioWritePiece(fioDataHandle *handle, const unsigned char *data, uint32_t offset, uint32_t length) {
  int fd = handle->hlHandle->fd;
  if (IsItSparse(data, offset, length)) {
    handle->flags |= FIO_DATA_LAST_HOLE;
    return fioSkipForward(fd, length);
  }
  handle->flags &= static_cast<uint8_t>(~FIO_DATA_LAST_HOLE);
  return fioWriteAll(fd, data + offset, length);
}

// Step 3 of FileWrite: data in blocks of the handle's size, all-zero blocks
// skipped.
int fioWriteWithHoles(fioDataHandle *handle, const unsigned char *data, uint32_t length) {
  // An empty piece is neither data nor hole: it must not clear the mark of a
  // hole at the end, which the close turns into the file's last byte.
  if (length == 0) return RC_OK;
  uint32_t blockSize = handle->blockSize;
  uint32_t first = blockSize - (pkGet64Lo(handle->bytesTransferred) % blockSize);
  if (first > length) first = length;
  uint32_t done = 0;
  int rc = RC_OK;
  if (!(handle->flags & FIO_DATA_LAST_HOLE)) {
    // After data: reach the block boundary with data.
    if (first < blockSize && length > first) {
      rc = fioWriteAll(handle->hlHandle->fd, data, first);
      done = first;
    }
  } else {
    rc = fioWritePiece(handle, data, 0, first);
    done = first;
  }
  while (rc == RC_OK && done < length) {
    uint32_t piece = length - done < blockSize ? length - done : blockSize;
    rc = fioWritePiece(handle, data, done, piece);
    done += piece;
  }
  return rc;
}

// Mode 32: the bytes of the object that lie within the data size the
// options give are in place already and are skipped; a piece that reaches
// past it is written. 109 when no data size is set.
int fioWriteToDevice(fioDataHandle *handle, const unsigned char *data, uint32_t length) {
  const clientOptions *options = optGetThreadOptionP();
  if (options == nullptr || options->mfsDataSize < 0) return RC_BAD_PARAMETER;
  long long reached = fioToOffset(handle->bytesTransferred) + static_cast<long long>(length);
  if (reached <= options->mfsDataSize) return fioSkipForward(handle->hlHandle->fd, length);
  return fioWriteAll(handle->hlHandle->fd, data, length);
}

int fioWritePlain(fioDataHandle *handle, const unsigned char *data, uint32_t length) {
  fioHlHandle *hl = handle->hlHandle;
  if (hl->mode == FIO_MODE_WRITE_DEVICE) return fioWriteToDevice(handle, data, length);
  if (hl->mode == FIO_MODE_WRITE_DM) {
    uint32_t written = 0;
    return kvoFileWrite(hl->dmHandle, data, length, &written);
  }
  return fioWriteAll(hl->fd, data, length);
}

}  // namespace

int FileWrite(fioDataHandle *handle, const void *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  if (handle == nullptr || handle->magic != FIO_DATA_MAGIC || handle->hlHandle == nullptr) return RC_WRONG_HANDLE;
  if (handle->flags & FIO_DATA_SPECIAL) return psSpecialWrite(handle->specialHandle, buffer, length, count);
  if (trTestVec[TT_RETURNRC].on) return static_cast<int>(trTestVec[TT_RETURNRC].value);
  fioHlHandle *hl = handle->hlHandle;
  if (!fioIsWriteMode(hl->mode)) return RC_ACCESS_DENIED;
  if (fioTracing(TR_FILEOPS)) trPrintf(TRACE_SRC, "FileWrite: Writing %u bytes to seqNum = %ld...\n", length, (long)hl->seqNum);
  const auto *data = static_cast<const unsigned char *>(buffer);
  const Attrib *record = (hl->flags & FIO_HL_NO_ATTRIB) ? nullptr : &hl->attrib;
  // The device and data-management modes write through their own rules.
  bool holes = fioHoleWriting(record) && hl->mode != FIO_MODE_WRITE_DM && hl->mode != FIO_MODE_WRITE_DEVICE;
  int rc = holes ? fioWriteWithHoles(handle, data, length) : fioWritePlain(handle, data, length);
  if (rc != RC_OK) return rc;
  *count = length;
  handle->bytesTransferred = Incr64(handle->bytesTransferred, length);
  if (fioTracing(TR_FILEOPS)) trPrintf(TRACE_SRC, "FileWrite:   ---> wrote %lu \n", (unsigned long)length);
  return RC_OK;
}

namespace {

// The length of the file behind the descriptor now; the size recorded at the
// write check when it cannot be read.
kvUint64_t fioCurrentSize(const fioHlHandle *hl) {
  struct stat status;
  if (fstat(hl->fd, &status) != 0) return hl->targetSize;
  auto bits = static_cast<unsigned long long>(status.st_size);
  return pkSet64(static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits));
}

// Step 2 of FileClose: a file opened without truncation that is longer than
// the data received is cut to it. The length is taken from the file itself:
// the size recorded at the write check may be out of date (the file grew
// since, or the specification then named another object), and every old
// byte behind the data must go.
int fioCutLeftover(fioDataHandle *handle) {
  fioHlHandle *hl = handle->hlHandle;
  if (hl->mode != FIO_MODE_REPLACE || (hl->openFlags & O_TRUNC) || !hl->targetSizeRecorded || hl->fd < 0)
    return RC_OK;
  long long written = fioToOffset(handle->bytesTransferred);
  kvUint64_t fileSize = fioCurrentSize(hl);
  if (fioToOffset(fileSize) <= written) return RC_OK;
  if (fioTracing(TR_FILEOPS)) {
    char received[32], target[32];
    trPrintf(TRACE_SRC, "FileClose: Bytes recieved %s does not match file size %s for file %s.\n",
             itoca64(handle->bytesTransferred, received, sizeof received), itoca64(fileSize, target, sizeof target),
             hl->name);
  }
  if (ftruncate(hl->fd, static_cast<off_t>(written)) != 0) return fioWriteError(errno, "ftruncate");
  return RC_OK;
}

// Step 3 of FileClose: a file that ends in a hole gets its last byte.
int fioWriteLastByte(fioDataHandle *handle) {
  fioHlHandle *hl = handle->hlHandle;
  if (!(handle->flags & FIO_DATA_LAST_HOLE) || hl->mode == FIO_MODE_WRITE_DM || hl->fd < 0) return RC_OK;
  if (lseek(hl->fd, -1, SEEK_CUR) == static_cast<off_t>(-1)) return TransErrno(errno, "lseek");
  const unsigned char zero = 0;
  return fioWriteAll(hl->fd, &zero, 1);
}

}  // namespace

int FileClose(fioDataHandle *handle) {
  if (handle == nullptr || handle->magic != FIO_DATA_MAGIC || handle->hlHandle == nullptr) return RC_WRONG_HANDLE;
  fioHlHandle *hl = handle->hlHandle;
  // 1. Platform special objects.
  if (handle->flags & FIO_DATA_SPECIAL) psSpecialClose(&handle->specialHandle);
  // 2. and 3. The file's length.
  int rc = fioCutLeftover(handle);
  if (rc == RC_OK) rc = fioWriteLastByte(handle);
  // 4. Times, owner and mode of a restored object.
  bool written = hl->mode == FIO_MODE_REPLACE || hl->mode == FIO_MODE_CREATE;
  if (written && !(hl->flags & FIO_HL_NO_ATTRIB))
    fioSetClosingAttributes(hl->fd, hl->directoryFd, hl->name + hl->leafOffset, &hl->attrib,
                            (hl->flags & FIO_HL_KEEP_OWNER_MODE) != 0);
  // 5. The handle goes.
  handle->magic = FIO_CLOSED_MAGIC;
  KVO_FREE(handle);
  return rc;
}
