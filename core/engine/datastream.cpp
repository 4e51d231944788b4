// The object data stream: the block table, the stream handle, and the
// resumable production and consumption of a stream over the file layer.
#include "datastream.h"

#include <sys/stat.h>

#include <cstring>

#include "bigendian.h"
#include "dirlist.h"
#include "mem.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "safepath.h"
#include "sysinfo.h"
#include "trace.h"

namespace {

enum {
  FIO_MSG_READ_BAD_HANDLE = 20524,
  FIO_MSG_READ_FAILED = 20525,
  FIO_MSG_WRITE_BAD_HANDLE = 20526,
  FIO_MSG_BAD_VERSION = 20527,
  FIO_MSG_CLOSE_FAILED = 20528,
  FIO_MSG_WRITE_FAILED = 20529,
  FIO_MSG_GOTO_BAD_HANDLE = 20530,
  FIO_MSG_CLOSE_BAD_HANDLE = 20532,
};

// The system-information word that lets a read-only directory be replaced
// like a file; 0 on this platform.
enum { FIO_SYSINFO_DIRECTORY_AS_FILE = 19 - 14 };

// ---- The data row's handlers: the file layer's data handle ---------------------

int sdbFileOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, kvUint64_t *length, void **handle,
                fioHlHandle *hlHandle) {
  fioDataHandle *data = nullptr;
  int rc = FileOpen(spec, attrib, mode, length, &data, hlHandle);
  *handle = data;
  return rc;
}

int sdbFileClose(void *handle) { return FileClose(static_cast<fioDataHandle *>(handle)); }

int sdbFileRead(void *handle, void *buffer, uint32_t length, uint32_t *count) {
  return FileRead(static_cast<fioDataHandle *>(handle), buffer, length, count);
}

int sdbFileWrite(void *handle, const void *buffer, uint32_t length, uint32_t *count) {
  return FileWrite(static_cast<fioDataHandle *>(handle), buffer, length, count);
}

}  // namespace

const sdbRow sdbVector[SDB_ROWS] = {
    {SDB_TYPE_DATA, SDB_SELECT_FILES, SDB_READ_LENGTH, SDB_WRITE_HANDLER, sdbFileOpen, sdbFileClose, sdbFileRead,
     sdbFileWrite},
    {SDB_TYPE_EOF, SDB_SELECT_ALL, SDB_READ_END, SDB_WRITE_NOTHING, nullptr, nullptr, nullptr, nullptr},
    {SDB_TYPE_DISCARD, SDB_SELECT_ALL, SDB_READ_SKIP, SDB_WRITE_DISCARD, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The table the streams run over: sdbVector, or a test's own.
const sdbRow *blockTable = sdbVector;
uint32_t blockTableRows = SDB_ROWS;

const sdbRow *fioRow(uint32_t index) { return &blockTable[index]; }

}  // namespace

void fioSetBlockTableForTest(const sdbRow *rows, uint32_t count) {
  blockTable = rows != nullptr ? rows : sdbVector;
  blockTableRows = rows != nullptr ? count : static_cast<uint32_t>(SDB_ROWS);
}

uint32_t SearchVector(uint8_t type) {
  for (uint32_t row = 0; row < blockTableRows; ++row)
    if (blockTable[row].type == type || blockTable[row].type == SDB_TYPE_DISCARD) return row;
  return blockTableRows - 1;
}

namespace {

// ---- Small helpers --------------------------------------------------------------

bool fioStreamTracing(void) { return Trace[TR_FILEOPS] != 0 || Trace[TR_GENERAL] != 0; }

bool fioStreamValid(const fioStreamHandle *handle) {
  return handle != nullptr && handle->magic == FIO_STREAM_MAGIC;
}

bool fioStreamReads(uint16_t mode) {
  return mode == FIO_MODE_READ || mode == FIO_MODE_READ_LOCKED || mode == FIO_MODE_READ_DEVICE ||
         mode == FIO_MODE_READ_DM;
}

bool fioIsZero64(kvUint64_t value) { return value.hi == 0 && value.lo == 0; }

const char *fioNameOf(fileSpec_t *spec) {
  const char *name = fmGetFullName(spec);
  return name != nullptr ? name : "";
}

int fioKindOf(const Attrib *attrib) { return attrib != nullptr ? (attrib->type & FIO_KIND_MASK) : 0; }

// Files and special files: the objects that carry data.
bool fioCarriesData(const Attrib *attrib) {
  int kind = fioKindOf(attrib);
  return kind == FIO_KIND_FILE || kind == FIO_KIND_SPECIAL;
}

// The record the handlers see: the handle's copy, or NULL when the caller
// passed none to a write open.
const Attrib *fioStreamRecord(const fioStreamHandle *handle) {
  return (handle->flags & FIO_STREAM_NO_ATTRIB) ? nullptr : &handle->attrib;
}

// The bytes of one piece: the bytes at hand, but never more than the block
// has left. The block length stays whole in its 64-bit field, so a length
// from the stream is never cut to fit.
uint32_t fioPieceLength(kvUint64_t bytesLeft, uint32_t available) {
  if (bytesLeft.hi != 0 || bytesLeft.lo > available) return available;
  return bytesLeft.lo;
}

// The first failure of a sequence of steps that all run.
int fioFirstFailure(int sofar, int rc) { return sofar != RC_OK ? sofar : rc; }

// Whether a row serves the object of the handle.
bool fioRowSelects(const sdbRow *row, const fioStreamHandle *handle) {
  switch (row->selector) {
    case SDB_SELECT_FILES: return fioCarriesData(&handle->attrib);
    case SDB_SELECT_DIRECTORIES: return fioKindOf(&handle->attrib) == FIO_KIND_DIRECTORY;
    default: return true;
  }
}

// Closes the current row's handler, when open, and forgets it.
int fioCloseBlockHandler(fioStreamHandle *handle) {
  if (!(handle->flags & FIO_STREAM_HANDLER_OPEN)) return RC_OK;
  const sdbRow *row = fioRow(handle->row);
  int rc = handle->blockHandle != nullptr ? row->close(handle->blockHandle) : static_cast<int>(RC_OK);
  handle->blockHandle = nullptr;
  handle->flags &= static_cast<uint8_t>(~FIO_STREAM_HANDLER_OPEN);
  return rc;
}

void fioFreeGatherBuffer(fioStreamHandle *handle) {
  if (handle->gatherBuffer != nullptr) KVO_FREE(handle->gatherBuffer);
  handle->gatherBuffer = nullptr;
  handle->gatherOffset = 0;
}

// The gathering buffer of the gathered kinds, made when first needed.
int fioNeedGatherBuffer(fioStreamHandle *handle) {
  if (handle->gatherBuffer == nullptr) {
    handle->gatherBuffer = static_cast<unsigned char *>(KVO_MALLOC(FIO_STREAM_GATHER_SIZE));
    if (handle->gatherBuffer == nullptr) return RC_NO_MEMORY;
  }
  handle->gatherOffset = 0;
  return RC_OK;
}

// ---- Opening ------------------------------------------------------------------------

// Sizes up to 2147483647 bytes: the largest object this platform sends.
// (The whole 64-bit size is compared, not only its high word.)
bool fioStreamSizeSupported(const Attrib *record) {
  return record->size.hi == 0 && record->size.lo <= FIO_STREAM_MAX_OBJECT;
}

// Whether the read permission of a regular file may wait for the open:
// while a backup reads through its reading cache with rights that access()
// and open() judge alike, the open refuses exactly what the check would,
// and the check then runs only when the open fails (so that the result is
// the check's, as before). One lookup of the name fewer for every file.
bool fioOpenChecksRead(const fileSpec_t *spec, const Attrib *record) {
  const fioDirectoryCache *cache = spec->directoryCache;
  return cache != nullptr && cache->reading && cache->openDecidesRead && S_ISREG(record->mode);
}

// Step 1 of fioOpen: the record of an object to be read, its size and the
// read permission (*checkLater: left to the open, fioOpenChecksRead).
int fioOpenCheckRead(fileSpec_t *spec, const Attrib *attrib, Attrib *record, bool *checkLater) {
  *checkLater = false;
  if (attrib == nullptr) {
    int rc = fioGetAttrib(spec, record, 1);
    if (rc != RC_OK) return rc;
  } else {
    *record = *attrib;
  }
  if (!fioStreamSizeSupported(record)) {
    trLogPrintf(TRACE_SRC, TR_FILEOPS,
                "fioOpen(): File '%s' is too large to be backed up, size exceeds the maximum supported by the "
                "filesystem.\n",
                fioNameOf(spec));
    return RC_OBJECT_TOO_LARGE;
  }
  if (fioOpenChecksRead(spec, record)) {
    *checkLater = true;
    return RC_OK;
  }
  return fioCheckFileAccess(spec, 4);
}

// Step 4 of fioOpen: the device modes need the options' descriptor.
int fioOpenCheckDevice(void) {
  clientOptions *options = optGetThreadOptionP();
  return options != nullptr && options->mfsDevFd > 0 ? RC_OK : RC_BAD_PARAMETER;
}

// Step 5 of fioOpen: a read-only object to be replaced is made writable
// first; saved receives its attributes so that a failed open can put them
// back.
int fioOpenMakeWritable(fileSpec_t *spec, const Attrib *attrib, Attrib *saved, bool *reset) {
  *reset = false;
  bool directoryAsFile = fioKindOf(attrib) == FIO_KIND_DIRECTORY &&
                         kvGetSystemInfo()->reservedWords14to19[FIO_SYSINFO_DIRECTORY_AS_FILE] != 0;
  if (!fioCarriesData(attrib) && !directoryAsFile) return RC_OK;
  if (fioCheckFileAccess(spec, 2) != RC_ACCESS_DENIED) return RC_OK;
  if (fioGetAttrib(spec, saved, 0) != RC_OK) return RC_ACCESS_DENIED;
  if (fioResetAttrib(spec) != RC_OK) return RC_ACCESS_DENIED;
  *reset = true;
  return RC_OK;
}

// Step 8 of fioOpen: the missing parent directories of the object, made on
// a copy of its specification (the copy lives in the specification's pool).
int fioOpenMakeParents(fileSpec_t *spec) {
  fileSpec_t *parents = fmCopyFileSpec(spec);
  if (parents == nullptr) return RC_NO_MEMORY;
  return fioMkDirPath(parents, nullptr);
}

// Steps 6 to 8 of fioOpen: the stream handle and the object's high-level
// handle.
int fioOpenHandle(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, void *dmArgument,
                  fioStreamHandle **handle) {
  // 6. The stream handle.
  auto *stream = static_cast<fioStreamHandle *>(KVO_MALLOC(sizeof(fioStreamHandle)));
  if (stream == nullptr) return RC_NO_MEMORY;
  std::memset(stream, 0, sizeof *stream);
  stream->magic = FIO_STREAM_MAGIC;
  stream->mode = mode;
  stream->flags = FIO_STREAM_NO_DATA_BLOCK;
  if (attrib != nullptr)
    stream->attrib = *attrib;
  else
    stream->flags |= FIO_STREAM_NO_ATTRIB;
  stream->spec = spec;
  // 7. The object.
  int rc = HlOpen(spec, attrib, mode, dmArgument, &stream->bytesLeft, &stream->hlHandle);
  // 8. A directory on the way is missing.
  if (rc == RC_NOT_FOUND && (mode == FIO_MODE_REPLACE || mode == FIO_MODE_CREATE)) {
    // A directory kept open for the object may have been removed since:
    // the one made now is walked afresh.
    if (spec->directoryCache != nullptr) fioReleaseDirectoryCache(spec->directoryCache);
    rc = fioOpenMakeParents(spec);
    if (rc == RC_OK) rc = HlOpen(spec, attrib, mode, dmArgument, &stream->bytesLeft, &stream->hlHandle);
  }
  if (rc != RC_OK) {
    stream->magic = FIO_CLOSED_MAGIC;
    KVO_FREE(stream);
    return rc;
  }
  stream->flags |= FIO_STREAM_HL_OPEN;
  *handle = stream;
  return RC_OK;
}

}  // namespace

int fioOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, void *dmArgument, fioStreamHandle **handle) {
  *handle = nullptr;
  Attrib readRecord;
  bool checkReadLater = false;
  // 1. An object to be read: its record, size and read permission.
  if (mode == FIO_MODE_READ || mode == FIO_MODE_READ_LOCKED) {
    int rc = fioOpenCheckRead(spec, attrib, &readRecord, &checkReadLater);
    if (rc != RC_OK) return rc;
    attrib = &readRecord;
  }
  // 2. A file to be replaced must be writable.
  if (mode == FIO_MODE_REPLACE && fioCarriesData(attrib)) {
    int rc = fioCheckFileAccess(spec, 2);
    if (rc == RC_ACCESS_DENIED || rc == RC_READ_ONLY_FILE) return RC_ACCESS_DENIED;
  }
  // 3. An object to be created must not exist. A file's open asks for that
  // itself (O_CREAT | O_EXCL refuses whatever stands at the name, a link
  // included, with 105), in the directory walked without links; a special
  // file is looked for here.
  if (mode == FIO_MODE_CREATE) {
    fmSetNameSpace(spec, static_cast<uint32_t>(fioGetNameSpace()));
    if (fioKindOf(attrib) == FIO_KIND_SPECIAL && fioCheckFileAccess(spec, 0) == RC_OK) return RC_ALREADY_EXISTS;
  }
  // 4. The device modes.
  if (mode == FIO_MODE_READ_DEVICE || mode == FIO_MODE_WRITE_DEVICE) {
    int rc = fioOpenCheckDevice();
    if (rc != RC_OK) return rc;
  }
  // 5. Replacing a read-only object.
  Attrib saved;
  bool reset = false;
  if (mode == FIO_MODE_REPLACE_READONLY) {
    mode = FIO_MODE_REPLACE;
    int rc = fioOpenMakeWritable(spec, attrib, &saved, &reset);
    if (rc != RC_OK) return rc;
  }
  // 6. to 8. The handles.
  int rc = fioOpenHandle(spec, attrib, mode, dmArgument, handle);
  // A refused read permission answers before anything the open found.
  if (rc != RC_OK && checkReadLater) {
    int denied = fioCheckFileAccess(spec, 4);
    if (denied != RC_OK) rc = denied;
  }
  // 9. A failure puts back what step 5 changed.
  if (rc != RC_OK && reset) FIOChgAttrib(spec, &saved);
  return rc;
}

// ---- Reading -----------------------------------------------------------------------------

namespace {

// The next piece of a gathered row: up to a buffer of the handler's data,
// read in one call; ended is set when the handler has no more.
int fioGatherReadPiece(fioStreamHandle *handle, const sdbRow *row, bool *ended) {
  *ended = false;
  int rc = fioNeedGatherBuffer(handle);
  if (rc != RC_OK) return rc;
  uint32_t got = 0;
  rc = row->read(handle->blockHandle, handle->gatherBuffer, FIO_STREAM_GATHER_SIZE, &got);
  if (rc != RC_OK && rc != RC_END_OF_LIST) {
    if (fioStreamTracing()) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_READ_FAILED, static_cast<int>(row->type), rc));
    return rc;
  }
  if (got > FIO_STREAM_GATHER_SIZE) got = FIO_STREAM_GATHER_SIZE;
  handle->bytesLeft = pkMake64(got);
  *ended = got == 0;
  return RC_OK;
}

// Step 1 of fioRead for a gathered row: the row counts only when its first
// piece holds data, so that no version byte goes in front of nothing.
int fioGatherOpenRow(fioStreamHandle *handle, const sdbRow *row, void *block, bool *opened) {
  if (block == nullptr) return RC_OK;
  handle->blockHandle = block;
  handle->flags |= FIO_STREAM_HANDLER_OPEN;
  bool ended = false;
  int rc = fioGatherReadPiece(handle, row, &ended);
  if (rc == RC_OK && !ended) {
    *opened = true;
    return RC_OK;
  }
  int closed = fioCloseBlockHandler(handle);
  return rc != RC_OK ? rc : closed;
}

// Step 1 of fioRead: opens the row's handler. opened stays false when the
// row is passed over: it does not serve the object, it is skipped, or it
// has no data for this object.
int fioReadOpenRow(fioStreamHandle *handle, const sdbRow *row, bool *opened) {
  *opened = false;
  int readKind = fioRowSelects(row, handle) ? static_cast<int>(row->readKind) : static_cast<int>(SDB_READ_SKIP);
  if (readKind == SDB_READ_SKIP) return RC_OK;
  kvUint64_t length = zero64Const;
  void *block = nullptr;
  int rc = row->open(handle->spec, &handle->attrib, handle->mode, &length, &block, handle->hlHandle);
  if (rc != RC_OK) return rc;
  if (readKind == SDB_READ_GATHERED) return fioGatherOpenRow(handle, row, block, opened);
  if (fioIsZero64(length)) {
    if (block == nullptr) return RC_OK;
    return row->close(block);
  }
  handle->blockHandle = block;
  handle->bytesLeft = length;
  handle->flags |= FIO_STREAM_HANDLER_OPEN;
  *opened = true;
  return RC_OK;
}

// Step 2 of fioRead: the block header when it is still due, then as much
// data as fits. finished is set when the block has no more data: its length
// is reached, or the handler's data ended early.
// The header of the block about to be produced: the row's type and the
// bytes left. False when it filled the buffer.
bool fioReadHeader(fioStreamHandle *handle, const sdbRow *row, unsigned char *out, uint32_t length,
                   uint32_t *produced) {
  if (handle->flags & FIO_STREAM_IN_BLOCK) return true;
  unsigned char *header = out + *produced;
  header[0] = row->type;
  SetFour(header + 1, handle->bytesLeft.hi);
  SetFour(header + 5, handle->bytesLeft.lo);
  *produced += FIO_STREAM_HEADER;
  handle->flags |= FIO_STREAM_IN_BLOCK;
  return *produced < length;
}

// Step 2 for a gathered row: each piece goes out as a block of its own;
// finished is set when the handler has no further piece.
int fioReadGathered(fioStreamHandle *handle, const sdbRow *row, unsigned char *out, uint32_t length,
                    uint32_t *produced, bool *finished) {
  *finished = false;
  if (!fioReadHeader(handle, row, out, length, produced)) return RC_OK;
  uint32_t piece = fioPieceLength(handle->bytesLeft, length - *produced);
  std::memcpy(out + *produced, handle->gatherBuffer + handle->gatherOffset, piece);
  *produced += piece;
  handle->gatherOffset += piece;
  handle->bytesLeft = Decr64(handle->bytesLeft, piece);
  if (!fioIsZero64(handle->bytesLeft)) return RC_OK;
  // The piece is out: the next one is a block of its own.
  handle->flags &= static_cast<uint8_t>(~FIO_STREAM_IN_BLOCK);
  return fioGatherReadPiece(handle, row, finished);
}

int fioReadBlock(fioStreamHandle *handle, const sdbRow *row, unsigned char *out, uint32_t length,
                 uint32_t *produced, bool *finished) {
  *finished = false;
  if (!fioReadHeader(handle, row, out, length, produced)) return RC_OK;
  uint32_t wanted = fioPieceLength(handle->bytesLeft, length - *produced);
  uint32_t got = 0;
  int rc = row->read(handle->blockHandle, out + *produced, wanted, &got);
  if (rc != RC_OK && rc != RC_END_OF_LIST) {
    if (fioStreamTracing()) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_READ_FAILED, static_cast<int>(row->type), rc));
    return rc;
  }
  if (got > wanted) got = wanted;
  *produced += got;
  handle->bytesLeft = Decr64(handle->bytesLeft, got);
  *finished = fioIsZero64(handle->bytesLeft) || got == 0 || rc == RC_END_OF_LIST;
  return RC_OK;
}

// Step 4 of fioRead: a finished block closes its handler; the stream goes
// on with the next row.
int fioReadFinishBlock(fioStreamHandle *handle, const sdbRow *row) {
  int rc = fioCloseBlockHandler(handle);
  if (!fioIsZero64(handle->bytesLeft)) {
    if (Trace[TR_FILEOPS])
      trPrintf(TRACE_SRC, "fioRead(): closed mechanism (%d) with %d.%d bytes remaining.\n", static_cast<int>(row->type),
               static_cast<int>(handle->bytesLeft.hi), static_cast<int>(handle->bytesLeft.lo));
    handle->bytesLeft = zero64Const;
  }
  handle->flags &= static_cast<uint8_t>(~FIO_STREAM_IN_BLOCK);
  ++handle->row;
  return rc;
}

}  // namespace

int fioRead(fioStreamHandle *handle, void *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  if (!fioStreamValid(handle)) {
    if (fioStreamTracing()) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_READ_BAD_HANDLE));
    return RC_WRONG_HANDLE;
  }
  if (!fioStreamReads(handle->mode)) return RC_ACCESS_DENIED;
  // A rewind that could not open the object again left nothing to read; a
  // block handler made now would belong to no object and outlive the close.
  if (!(handle->flags & FIO_STREAM_HL_OPEN)) return RC_WRONG_HANDLE;
  auto *out = static_cast<unsigned char *>(buffer);
  uint32_t produced = 0;
  // Only while a whole block header still fits.
  while (length - produced >= FIO_STREAM_HEADER) {
    const sdbRow *row = fioRow(handle->row);
    // 3. The end of the table ends the stream.
    if (row->readKind == SDB_READ_END) {
      if (produced == 0) return RC_END_OF_LIST;
      break;
    }
    // 1. The row's handler, and the version byte in front of the first block.
    if (!(handle->flags & FIO_STREAM_HANDLER_OPEN)) {
      bool opened = false;
      int rc = fioReadOpenRow(handle, row, &opened);
      if (rc != RC_OK) return rc;
      if (!opened) {
        ++handle->row;
        continue;
      }
      if (!(handle->flags & FIO_STREAM_VERSION_DONE)) {
        out[produced++] = FIO_STREAM_VERSION;
        handle->flags |= FIO_STREAM_VERSION_DONE;
        continue;
      }
    }
    // 2. Header and data.
    bool finished = false;
    int rc = row->readKind == SDB_READ_GATHERED ? fioReadGathered(handle, row, out, length, &produced, &finished)
                                                : fioReadBlock(handle, row, out, length, &produced, &finished);
    if (rc != RC_OK) return rc;
    // 4. The next row.
    if (finished) {
      rc = fioReadFinishBlock(handle, row);
      if (rc != RC_OK) return rc;
    }
  }
  // 5. What this call produced.
  *count = produced;
  return RC_OK;
}

// ---- Writing -----------------------------------------------------------------------------

namespace {

// Step 1 of fioWrite: the version byte decides the header length.
int fioWriteVersion(fioStreamHandle *handle, unsigned char version) {
  if (version < 1 || version > FIO_STREAM_VERSION) {
    trNlsLogPrintf(TRACE_SRC, TR_FILEOPS, NL_CHECKED(FIO_MSG_BAD_VERSION, fioNameOf(handle->spec),
                                                     static_cast<int>(version)));
    return RC_STREAM_VERSION_UNSUPPORTED;
  }
  handle->version = version;
  handle->headerLength = version == 1 ? FIO_STREAM_HEADER_V1 : FIO_STREAM_HEADER;
  handle->headerCollected = 0;
  std::memset(handle->header, 0, sizeof handle->header);
  handle->flags |= FIO_STREAM_VERSION_DONE;
  return RC_OK;
}

// Step 2 of fioWrite: header bytes into the accumulator, never more than
// the header of this version; the number of bytes taken.
uint32_t fioCollectHeader(fioStreamHandle *handle, const unsigned char *in, uint32_t available) {
  uint32_t missing = handle->headerLength - handle->headerCollected;
  uint32_t taken = available < missing ? available : missing;
  std::memcpy(handle->header + handle->headerCollected, in, taken);
  handle->headerCollected += taken;
  return taken;
}

// The block length of a complete header.
kvUint64_t fioHeaderLength(const fioStreamHandle *handle) {
  if (handle->version == 1) return pkMake64(GetFour(handle->header + 1));
  return pkSet64(GetFour(handle->header + 1), GetFour(handle->header + 5));
}

// Bytes after the end of the stream are an error.
int fioDataAfterEnd(uint32_t bytesLeft) {
  trLogPrintf(TRACE_SRC, TR_FILEOPS,
              "fioWrite(): Unrecoverable error: %d Bytes left in receive buffer with a BLOCK_EOF sdb type.\n\n",
              static_cast<int>(bytesLeft));
  return RC_UNEXPECTED_ERROR;
}

// Step 4 of fioWrite: the end block completes the stream when nothing
// follows it; a file that received no data block is made empty.
int fioWriteEndOfStream(fioStreamHandle *handle, uint32_t remaining) {
  if (remaining > 0) return fioDataAfterEnd(remaining);
  bool noRecord = (handle->flags & FIO_STREAM_NO_ATTRIB) != 0;
  if ((handle->flags & FIO_STREAM_NO_DATA_BLOCK) && (noRecord || fioKindOf(&handle->attrib) == FIO_KIND_FILE))
    return MakeEmptyFile(handle);
  return RC_OK;
}

// Step 3 of fioWrite: a complete header selects its row and starts the
// block; remaining is the number of bytes of this call behind the header.
int fioWriteStartBlock(fioStreamHandle *handle, uint32_t remaining) {
  uint8_t type = handle->header[0];
  uint32_t rowIndex = SearchVector(type);
  if (rowIndex != handle->row && (handle->flags & FIO_STREAM_HANDLER_OPEN)) {
    int closedType = fioRow(handle->row)->type;
    int rc = fioCloseBlockHandler(handle);
    if (rc != RC_OK) {
      if (fioStreamTracing()) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_CLOSE_FAILED, closedType, rc));
      return rc;
    }
  }
  handle->row = rowIndex;
  handle->bytesLeft = fioHeaderLength(handle);
  handle->headerCollected = 0;
  handle->flags |= FIO_STREAM_IN_BLOCK;
  // 4. The end of the stream.
  if (type == SDB_TYPE_EOF) return fioWriteEndOfStream(handle, remaining);
  // 5. A data block has arrived.
  if (type == SDB_TYPE_DATA) handle->flags &= static_cast<uint8_t>(~FIO_STREAM_NO_DATA_BLOCK);
  // 6. The handler opens at the first block of its row.
  const sdbRow *row = fioRow(rowIndex);
  bool throughHandler = row->writeKind == SDB_WRITE_HANDLER || row->writeKind == SDB_WRITE_GATHERED;
  if (throughHandler && !(handle->flags & FIO_STREAM_HANDLER_OPEN)) {
    int rc = row->open(handle->spec, fioStreamRecord(handle), handle->mode, nullptr, &handle->blockHandle,
                       handle->hlHandle);
    if (rc != RC_OK) return rc;
    handle->flags |= FIO_STREAM_HANDLER_OPEN;
  }
  if (row->writeKind == SDB_WRITE_GATHERED) {
    // A gathered block is written whole: it must fit the buffer.
    if (handle->bytesLeft.hi != 0 || handle->bytesLeft.lo > FIO_STREAM_GATHER_SIZE) return RC_UNEXPECTED_ERROR;
    int rc = fioNeedGatherBuffer(handle);
    if (rc != RC_OK) return rc;
  }
  if (fioIsZero64(handle->bytesLeft)) handle->flags &= static_cast<uint8_t>(~FIO_STREAM_IN_BLOCK);
  return RC_OK;
}

// Steps 6 and 7 of fioWrite: block data through the handler or dropped;
// taken is the number of bytes consumed.
// Step 6 for a gathered row: the block's bytes are collected, and the
// complete block goes through the handler in one call.
int fioWriteGathered(fioStreamHandle *handle, const sdbRow *row, const unsigned char *in, uint32_t available,
                     uint32_t *taken) {
  uint32_t piece = fioPieceLength(handle->bytesLeft, available);
  std::memcpy(handle->gatherBuffer + handle->gatherOffset, in, piece);
  handle->gatherOffset += piece;
  handle->bytesLeft = Decr64(handle->bytesLeft, piece);
  *taken = piece;
  if (!fioIsZero64(handle->bytesLeft)) return RC_OK;
  handle->flags &= static_cast<uint8_t>(~FIO_STREAM_IN_BLOCK);
  uint32_t block = handle->gatherOffset;
  handle->gatherOffset = 0;
  if (block == 0) return RC_OK;
  uint32_t done = 0;
  int rc = row->write(handle->blockHandle, handle->gatherBuffer, block, &done);
  if (rc != RC_OK) {
    if (fioStreamTracing()) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_WRITE_FAILED, static_cast<int>(row->type), rc));
    return rc;
  }
  return done < block ? static_cast<int>(RC_DISK_FULL) : static_cast<int>(RC_OK);
}

int fioWriteBlockData(fioStreamHandle *handle, const unsigned char *in, uint32_t available, uint32_t *taken) {
  *taken = 0;
  const sdbRow *row = fioRow(handle->row);
  if (row->writeKind == SDB_WRITE_NOTHING) return fioDataAfterEnd(available);
  if (row->writeKind == SDB_WRITE_GATHERED) return fioWriteGathered(handle, row, in, available, taken);
  uint32_t piece = fioPieceLength(handle->bytesLeft, available);
  uint32_t done = piece;
  if (row->writeKind == SDB_WRITE_HANDLER) {
    int rc = row->write(handle->blockHandle, in, piece, &done);
    if (rc != RC_OK) {
      if (fioStreamTracing()) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_WRITE_FAILED, static_cast<int>(row->type), rc));
      return rc;
    }
    if (done > piece) done = piece;
    // A handler that takes nothing would never finish the block.
    if (done == 0) return RC_WRITE_ERROR;
  }
  handle->bytesLeft = Decr64(handle->bytesLeft, done);
  if (row->type == SDB_TYPE_DATA) handle->dataWritten = Incr64(handle->dataWritten, done);
  *taken = done;
  if (fioIsZero64(handle->bytesLeft)) handle->flags &= static_cast<uint8_t>(~FIO_STREAM_IN_BLOCK);
  return RC_OK;
}

}  // namespace

int fioStreamEndsWhole(const fioStreamHandle *handle) {
  if (!(handle->flags & FIO_STREAM_VERSION_DONE) || handle->headerCollected != 0) return 0;
  return (handle->flags & FIO_STREAM_IN_BLOCK) && !fioIsZero64(handle->bytesLeft) ? 0 : 1;
}

int fioWrite(fioStreamHandle *handle, const void *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  if (!fioStreamValid(handle)) {
    if (fioStreamTracing()) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_WRITE_BAD_HANDLE));
    return RC_WRONG_HANDLE;
  }
  if (fioStreamReads(handle->mode)) return RC_ACCESS_DENIED;
  const auto *in = static_cast<const unsigned char *>(buffer);
  uint32_t used = 0;
  // 1. The version byte.
  if (!(handle->flags & FIO_STREAM_VERSION_DONE)) {
    if (length == 0) return RC_OK;
    int rc = fioWriteVersion(handle, in[0]);
    if (rc != RC_OK) return rc;
    used = 1;
  }
  int rc = RC_OK;
  while (rc == RC_OK && used < length) {
    if (!(handle->flags & FIO_STREAM_IN_BLOCK)) {
      // 2. Header bytes; the rest of an incomplete header comes later.
      used += fioCollectHeader(handle, in + used, length - used);
      if (handle->headerCollected < handle->headerLength) break;
      // 3. to 5. The block it starts.
      rc = fioWriteStartBlock(handle, length - used);
      continue;
    }
    // 6. and 7. The block's data.
    uint32_t taken = 0;
    rc = fioWriteBlockData(handle, in + used, length - used, &taken);
    used += taken;
  }
  // 8. The stream bytes consumed.
  *count = used;
  return rc;
}

// ---- Rewinding and closing ---------------------------------------------------------------

int fioGotoStart(fioStreamHandle *handle) {
  if (!fioStreamValid(handle)) {
    if (fioStreamTracing()) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_GOTO_BAD_HANDLE));
    return RC_WRONG_HANDLE;
  }
  // The block handler's result does not matter: the object is opened anew.
  (void)fioCloseBlockHandler(handle);
  int rc = RC_OK;
  if (handle->flags & FIO_STREAM_HL_OPEN) rc = HlClose(handle->hlHandle);
  handle->hlHandle = nullptr;
  // The stream starts again.
  handle->flags = static_cast<uint8_t>((handle->flags & FIO_STREAM_NO_ATTRIB) | FIO_STREAM_NO_DATA_BLOCK);
  handle->row = 0;
  handle->bytesLeft = zero64Const;
  handle->version = 0;
  handle->headerLength = 0;
  handle->headerCollected = 0;
  std::memset(handle->header, 0, sizeof handle->header);
  fioFreeGatherBuffer(handle);
  if (rc != RC_OK) return rc;
  rc = HlOpen(handle->spec, fioStreamRecord(handle), handle->mode, nullptr, &handle->bytesLeft, &handle->hlHandle);
  if (rc == RC_OK) handle->flags |= FIO_STREAM_HL_OPEN;
  return rc;
}

int fioClose(fioStreamHandle *handle) {
  if (!fioStreamValid(handle)) {
    if (fioStreamTracing()) trNlsPrintf(TRACE_SRC, NL_CHECKED(FIO_MSG_CLOSE_BAD_HANDLE));
    return RC_WRONG_HANDLE;
  }
  // The block handler finishes the object: a failed truncation or a last
  // write that found the disk full fails the close.
  int rc = fioCloseBlockHandler(handle);
  // An object that received no data block still gets its attributes.
  bool created = handle->mode == FIO_MODE_REPLACE || handle->mode == FIO_MODE_CREATE;
  bool noRecord = (handle->flags & FIO_STREAM_NO_ATTRIB) != 0;
  if (created && (handle->flags & FIO_STREAM_NO_DATA_BLOCK) && (noRecord || fioCarriesData(&handle->attrib)))
    rc = fioFirstFailure(rc, MakeEmptyFile(handle));
  if (handle->flags & FIO_STREAM_HL_OPEN) rc = fioFirstFailure(rc, HlClose(handle->hlHandle));
  fioFreeGatherBuffer(handle);
  handle->magic = FIO_CLOSED_MAGIC;
  KVO_FREE(handle);
  return rc;
}

int MakeEmptyFile(fioStreamHandle *handle) {
  if (!fioStreamValid(handle)) return RC_WRONG_HANDLE;
  const sdbRow *row = fioRow(SearchVector(SDB_TYPE_DATA));
  void *block = nullptr;
  int rc = row->open(handle->spec, fioStreamRecord(handle), handle->mode, nullptr, &block, handle->hlHandle);
  if (rc != RC_OK) return rc;
  handle->flags &= static_cast<uint8_t>(~FIO_STREAM_NO_DATA_BLOCK);
  if (block == nullptr) return RC_OK;
  return row->close(block);
}
