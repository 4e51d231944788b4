// The object data stream: the form in which an object's contents travel
// between client and server.
//
// A stream is one version byte followed by typed blocks, each behind a
// header of its type and length (all numbers big-endian):
//
//   version byte   1 byte        4 when written here; 1 to 4 are read
//   block header   5 or 9 bytes  type byte, then the length: a 32-bit word
//                                in version 1, two 32-bit words (high word
//                                first) in versions 2 to 4
//   block data     the length
//
// Block type 0 ends the stream, type 2 carries the object's data, and every
// other type is read past with its data dropped. An object without data has
// an empty stream: no version byte and no block.
//
// The sender pulls stream bytes from a read handle with fioRead, the
// restore side pushes received bytes into a write handle with fioWrite. Both
// are resumable: every call handles the room or the bytes it is given, and
// the handle remembers whether it stands in the version byte, in a block
// header or in a block's data.
#pragma once

#include <cstdint>

#include "fileio.h"
#include "filespec.h"
#include "kvuint64.h"

// ---- Block table ------------------------------------------------------------

enum {
  SDB_TYPE_EOF = 0,      // ends the stream
  SDB_TYPE_DISCARD = 1,  // the row that takes every unknown type
  SDB_TYPE_DATA = 2,     // the object's data
};

// Which objects a row serves.
enum {
  SDB_SELECT_ALL = 0,
  SDB_SELECT_FILES = 1,        // kinds 1 (file) and 4 (special file)
  SDB_SELECT_DIRECTORIES = 2,
};

// How a row is read.
enum {
  SDB_READ_END = 0,       // end of the table
  SDB_READ_SKIP = 1,      // the row is passed over
  SDB_READ_LENGTH = 2,    // the open handler reports the block length
  SDB_READ_GATHERED = 3,  // the data goes out in pieces of the gathering buffer, a block each
};

// How a row is written.
enum {
  SDB_WRITE_NOTHING = 0,
  SDB_WRITE_DISCARD = 1,   // the block's bytes are dropped
  SDB_WRITE_HANDLER = 2,   // opened at the header, the data written through it
  SDB_WRITE_GATHERED = 3,  // each block collected whole, then written in one call
};

// Handlers of a row. The open handler reports the block length of a read
// when length is not NULL; read reports 121 at the end of its data.
typedef int (*sdbOpen_t)(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, kvUint64_t *length, void **handle,
                         fioHlHandle *hlHandle);
typedef int (*sdbClose_t)(void *handle);
typedef int (*sdbRead_t)(void *handle, void *buffer, uint32_t length, uint32_t *count);
typedef int (*sdbWrite_t)(void *handle, const void *buffer, uint32_t length, uint32_t *count);

struct sdbRow {
  uint8_t type;
  uint8_t selector;
  uint8_t readKind;
  uint8_t writeKind;
  sdbOpen_t open;
  sdbClose_t close;
  sdbRead_t read;
  sdbWrite_t write;
};

enum { SDB_ROWS = 3 };
// The block table, one row per block type, in search order.
extern const sdbRow sdbVector[SDB_ROWS];

// The index of the row for a block type: the row of that type, or the row
// of type 1 when none comes before it.
uint32_t SearchVector(uint8_t type);

// ---- Stream handle ----------------------------------------------------------

enum : int32_t { FIO_STREAM_MAGIC = 0x0F1E2D3C };

enum {
  FIO_STREAM_VERSION = 4,          // written in every stream
  FIO_STREAM_HEADER_V1 = 5,        // block header of version 1
  FIO_STREAM_HEADER = 9,           // block header of versions 2 to 4
  FIO_STREAM_MAX_OBJECT = 0x7FFFFFFF,
  FIO_STREAM_GATHER_SIZE = 64512,  // the gathering buffer: the largest gathered block
};

// Bits of fioStreamHandle::flags.
enum {
  FIO_STREAM_NO_ATTRIB = 0x01,       // the caller passed no attribute record
  FIO_STREAM_HANDLER_OPEN = 0x02,    // the current block's handler is open
  FIO_STREAM_HL_OPEN = 0x04,         // the high-level handle is open
  FIO_STREAM_VERSION_DONE = 0x08,    // the version byte was produced or consumed
  FIO_STREAM_IN_BLOCK = 0x10,        // a header was produced or consumed, its data is not finished
  FIO_STREAM_NO_DATA_BLOCK = 0x20,   // no data block has been written yet
};

struct fioStreamHandle {
  int32_t magic;
  uint16_t mode;
  Attrib attrib;
  uint32_t row;
  uint8_t flags;
  fioHlHandle *hlHandle;
  void *blockHandle;
  kvUint64_t bytesLeft;
  // Room for rows whose blocks are gathered whole (NULL until needed; no
  // row of sdbVector gathers), and the bytes of the current block in it.
  unsigned char *gatherBuffer;
  uint32_t gatherOffset;
  unsigned char header[FIO_STREAM_HEADER];
  uint16_t version;
  uint16_t headerLength;
  uint32_t headerCollected;
  fileSpec_t *spec;
  // Bytes written in data blocks so far.
  kvUint64_t dataWritten;
};

// Opens the object named by spec for the stream: modes 1 and 8 read, 2, 4
// and 64 write (16 and 32 use the options' device descriptor). attrib may
// be NULL; dmArgument is passed to the file layer. 0 and the handle, or a
// return code and NULL.
int fioOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, void *dmArgument, fioStreamHandle **handle);
// Fills buffer with the next stream bytes: 0 and the count (0 when the
// buffer leaves no room for a block header), 121 when the stream is
// exhausted and nothing was produced, or a return code.
int fioRead(fioStreamHandle *handle, void *buffer, uint32_t length, uint32_t *count);
// Consumes all given stream bytes: 0 with count equal to length, or a
// return code.
int fioWrite(fioStreamHandle *handle, const void *buffer, uint32_t length, uint32_t *count);
// Rewinds a read handle to the start of the stream by opening the object
// again: 0, 110, or the error of closing or opening it.
int fioGotoStart(fioStreamHandle *handle);
// Closes the block handler and the object (an object that received no data
// block is finished as an empty file first) and frees the handle: 0, 110,
// or the first failure among these steps.
int fioClose(fioStreamHandle *handle);
// Opens and closes the data handler once, so that its close gives the
// object its times, owner and mode: the open error or the close result.
int MakeEmptyFile(fioStreamHandle *handle);
// Whether the bytes written so far end a stream where it may end: the
// version byte taken, no block header cut part-way and no block short of
// the length its header announced.
int fioStreamEndsWhole(const fioStreamHandle *handle);

// Test seam: the stream runs over another block table (NULL restores
// sdbVector). Rows of the gathered kinds are exercised this way; no row of
// sdbVector uses them.
void fioSetBlockTableForTest(const sdbRow *rows, uint32_t count);

// ---- Access-control-list blocks ----------------------------------------------

// Handlers of the same signatures as a row's for a block of the object's
// access control list, through the platform's ACL hooks. No row of the
// table carries them.
enum : int32_t { FIO_ACL_MAGIC = static_cast<int32_t>(0xACACACACu) };

enum { FIO_ACL_DELIVERED = 0x01 };  // the list was handed out once

struct fioAclHandle {
  int32_t magic;
  int32_t seqNum;
  uint8_t flags;
  fioHlHandle *hlHandle;
  void *platformHandle;
};

// A read open reports the record's ACL size as the block length and makes
// no handle when it is 0; a write open always makes one.
int ACLOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, kvUint64_t *length, void **handle,
            fioHlHandle *hlHandle);
int ACLClose(void *handle);
// The list once; the next call gives 0 bytes.
int ACLRead(void *handle, void *buffer, uint32_t length, uint32_t *count);
// Skipped in mode 32; else owner and group are set first, then the list is
// written in modes 2 and 4 (106 in any other).
int ACLWrite(void *handle, const void *buffer, uint32_t length, uint32_t *count);
// The ACL attributes of the named object as the platform gives them.
int fioGetACL_Attrib(fileSpec_t *spec, void *attributes);
