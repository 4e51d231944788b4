// The icon library: a record file "icons.ncc" in the current directory and
// a built-in copy of such a file, the byte array icon_memory_datei.
//
// File layout (integers 4 bytes, little-endian, unsigned): the magic
// "NCC-1701", records, and a terminator 0. A record is L (bytes that
// follow), A (0 when deleted, else the bytes that follow A), N (name length
// with its zero byte), the name, the kind (77001 bitmap, 77002 indexed,
// 77003 RGB) and A - 8 - N payload bytes.
//
// Every length read from the file or the array is checked before use: a
// live record needs N <= A - 8, A <= L - 4 and L inside the data, else it is
// taken as damaged and ends the search. Nothing here makes X calls.
#pragma once

#include <cstdint>

// The built-in library; its first byte 0 means there is none. Its size in
// bytes is icon_memory_datei_size.
extern char icon_memory_datei[];
extern const unsigned long icon_memory_datei_size;

enum LibMode { LIB_READ = 0, LIB_WRITE = 1, LIB_SEARCH = 2, LIB_CREATE = 3, LIB_DELETE = 4 };

enum { ICON_KIND_BITMAP = 77001, ICON_KIND_INDEXED = 77002, ICON_KIND_RGB = 77003 };

// The longest record name, its zero byte included, that the library reads or
// writes: IconLibSearchNext copies names into a buffer of this size.
enum { ICON_LIB_NAME_MAX = 256 };

extern const char *const IconLibFileName;  // "icons.ncc"

// A library handle, allocated zero-filled through MemAlloc by the open
// functions and freed by the close functions.
struct IconLibrary {
  // Set when reading the built-in array.
  char memory;
  // Set for the modes that write: only the file is used.
  char fileOnly;
  int mode;
  // The built-in array taken by Open and its size.
  const unsigned char *base;
  unsigned long baseSize;
  // -1 when no file is open.
  int fd;
  // Current position, and the size of the file or array.
  unsigned long pos;
  unsigned long end;
  // Read mode: payload bytes not yet read.
  unsigned long left;
  // Write mode: position of the new record's L and the bytes written after it;
  // the L of the live record of the same name, marked deleted once the new
  // record is complete (0 for none); set once a payload write failed.
  unsigned long lengthPos;
  unsigned long written;
  unsigned long replacedPos;
  char writeFailed;
  // Create: the temporary file being written and the name it replaces.
  char *tempPath;
  char *finalPath;

  // Starts a handle: no file, the built-in array as base.
  void Init(int libMode);
  // Opens path ("icons.ncc" when NULL) with oflag; in read mode without the
  // file-only flag the built-in array is taken when its first byte is not 0.
  // 1 on success.
  int Open(int oflag, const char *path);
  // Creates a new file through a temporary in the same directory (see
  // iconlibrary.cpp); 1 on success.
  int Create(const char *path);
  // Closes; a file from Create is renamed over its final name when ok is
  // non-zero, else removed. 1 when that succeeded.
  int Finish(int ok);
  // Closes; a file from Create that was not finished is removed.
  void Close();
  // Each returns 1 when all bytes were read or written, else 0; each moves
  // the position.
  int ReadInt(unsigned int *value);
  int ReadBytes(void *buf, unsigned long n);
  int WriteInt(unsigned int value);
  int WriteBytes(const void *buf, unsigned long n);
  // Reads 8 bytes and compares them with the magic; 1 when they match.
  int CheckValid();
  // whence 0 absolute, 1 relative, 2 from the end; in the built-in array
  // anything but 0 is relative. A position outside the data is refused: 0.
  int Seek(long offset, int whence);
  // allowed 0 sets the file-only flag.
  void setMemoryRead(char allowed);

  // Walks the records from the current position (just after the magic).
  // With name given, stops at the first live record of that name: returns 1
  // with the position at the record's kind, *recordPos at its L. Without a
  // match (or without a name) returns 0 at the terminator, the position on
  // it; -1 on a damaged record or a read failure.
  int FindRecord(const char *name, unsigned long *recordPos, unsigned int *nameLength);
  // Checks one record's lengths at the current position (its L) and reads
  // L, A and N; the position is left after N. 1 for a record, 0 at the
  // terminator, -1 when damaged.
  int ReadRecordHead(unsigned int *l, unsigned int *a, unsigned int *n);
};

IconLibrary *IconLibReadOpen(const char *name, int *kind, int *size, char fileOnly);
int IconLibReadRead(IconLibrary *lib, void *buf, int n);
void IconLibReadClose(IconLibrary *lib);

IconLibrary *IconLibSearchOpen(char fileOnly);
// name must hold ICON_LIB_NAME_MAX bytes.
int IconLibSearchNext(IconLibrary *lib, char *name, int *kind, int *size);
void IconLibSearchClose(IconLibrary *lib);

int IconLibCreate();
IconLibrary *IconLibWriteOpen(const char *name, int kind);
int IconLibWriteWrite(IconLibrary *lib, const void *buf, int n);
// 1 when the record was completed; after a failed write, or when the record
// cannot be completed, the file keeps its records as before the write-open.
int IconLibWriteClose(IconLibrary *lib);
void IconLibDelete(const char *name);
// 1 when the file was compacted, 0 when it was left as it was.
int IconLibReorg();
int IconLibCreateCFile(const char *path);
