// The icon library file and the built-in array: reading, searching,
// appending, deleting, compacting and writing the array's source text.
#include "iconlibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "motifmemory.h"

const char *const IconLibFileName = "icons.ncc";

namespace {

const char kMagic[8] = {'N', 'C', 'C', '-', '1', '7', '0', '1'};

// Largest piece copied at a time when compacting.
const unsigned long kCopyPiece = 500;

void putLittle(unsigned char *p, unsigned int v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

unsigned int getLittle(const unsigned char *p) {
  return (unsigned int)p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 | (unsigned int)p[3] << 24;
}

IconLibrary *newLibrary(int mode) {
  IconLibrary *lib = static_cast<IconLibrary *>(MemAlloc(sizeof(IconLibrary), 1, "IconLibrary", "IconLib", "handle"));
  if (lib != nullptr) lib->Init(mode);
  return lib;
}

void freeLibrary(IconLibrary *lib) {
  if (lib == nullptr) return;
  lib->Close();
  MemFree(lib, "IconLibrary");
}

// Opens the file for reading or read-write and checks the magic.
IconLibrary *openChecked(int mode, int oflag, char fileOnly) {
  IconLibrary *lib = newLibrary(mode);
  if (lib == nullptr) return nullptr;
  if (fileOnly) lib->setMemoryRead(0);
  if (!lib->Open(oflag, nullptr) || !lib->CheckValid()) {
    freeLibrary(lib);
    return nullptr;
  }
  return lib;
}

// Marks the record whose L lies at recordPos deleted (A = 0).
int markDeleted(IconLibrary *lib, unsigned long recordPos) {
  return lib->Seek((long)(recordPos + 4), 0) && lib->WriteInt(0);
}

}  // namespace

void IconLibrary::Init(int libMode) {
  memset(this, 0, sizeof *this);
  mode = libMode;
  fd = -1;
  base = reinterpret_cast<const unsigned char *>(icon_memory_datei);
  baseSize = icon_memory_datei_size;
  if (libMode == LIB_WRITE || libMode == LIB_CREATE) fileOnly = 1;
}

void IconLibrary::setMemoryRead(char allowed) {
  if (!allowed) fileOnly = 1;
}

int IconLibrary::Open(int oflag, const char *path) {
  if (path == nullptr) path = IconLibFileName;
  pos = 0;
  if ((oflag & O_ACCMODE) == O_RDONLY && !fileOnly && base != nullptr && baseSize > 0 && base[0] != 0) {
    memory = 1;
    end = baseSize;
    return 1;
  }
  memory = 0;
  // Non-blocking, so that a FIFO planted under the name cannot hang us; only
  // a regular file is a library. A file opened for writing is never reached
  // through a symbolic link.
  if ((oflag & O_ACCMODE) != O_RDONLY) oflag |= O_NOFOLLOW;
  fd = open(path, oflag | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return 0;
  }
  end = (unsigned long)st.st_size;
  return 1;
}

int IconLibrary::Create(const char *path) {
  if (path == nullptr) path = IconLibFileName;
  size_t length = strlen(path);
  finalPath = MemStrdup(path, "char", "IconLibrary final name");
  tempPath = static_cast<char *>(MemAlloc((unsigned int)length + 8, 1, "char", "IconLibrary::Create", "temp"));
  if (finalPath == nullptr || tempPath == nullptr) return 0;
  memcpy(tempPath, path, length);
  memcpy(tempPath + length, ".XXXXXX", 8);
  // mkstemp makes a new name with O_EXCL, so nothing planted beside the
  // library is followed or overwritten.
  fd = mkstemp(tempPath);
  if (fd < 0) {
    MemFreeZero(reinterpret_cast<void **>(&tempPath), "temp");
    return 0;
  }
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) {
    Close();
    return 0;
  }
  memory = 0;
  pos = 0;
  end = 0;
  return 1;
}

int IconLibrary::Finish(int ok) {
  int done = 1;
  if (fd >= 0) {
    if (tempPath != nullptr && ok && fsync(fd) != 0) ok = 0;
    if (close(fd) != 0) ok = 0;
    fd = -1;
  }
  if (tempPath != nullptr) {
    if (ok && finalPath != nullptr && rename(tempPath, finalPath) == 0) {
      done = 1;
    } else {
      unlink(tempPath);
      done = 0;
    }
    MemFreeZero(reinterpret_cast<void **>(&tempPath), "temp");
  }
  if (finalPath != nullptr) MemFreeZero(reinterpret_cast<void **>(&finalPath), "final name");
  return done;
}

void IconLibrary::Close() { Finish(0); }

int IconLibrary::ReadBytes(void *buf, unsigned long n) {
  if (pos > end || n > end - pos) return 0;
  if (memory) {
    memcpy(buf, base + pos, n);
    pos += n;
    return 1;
  }
  if (fd < 0) return 0;
  unsigned char *out = static_cast<unsigned char *>(buf);
  unsigned long got = 0;
  while (got < n) {
    ssize_t r = pread(fd, out + got, n - got, (off_t)(pos + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    got += (unsigned long)r;
  }
  pos += n;
  return 1;
}

int IconLibrary::ReadInt(unsigned int *value) {
  unsigned char b[4];
  if (!ReadBytes(b, 4)) return 0;
  *value = getLittle(b);
  return 1;
}

int IconLibrary::WriteBytes(const void *buf, unsigned long n) {
  if (memory || fd < 0) return 0;
  const unsigned char *in = static_cast<const unsigned char *>(buf);
  unsigned long put = 0;
  while (put < n) {
    ssize_t w = pwrite(fd, in + put, n - put, (off_t)(pos + put));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    put += (unsigned long)w;
  }
  pos += n;
  if (pos > end) end = pos;
  return 1;
}

int IconLibrary::WriteInt(unsigned int value) {
  unsigned char b[4];
  putLittle(b, value);
  return WriteBytes(b, 4);
}

int IconLibrary::CheckValid() {
  char magic[8];
  return ReadBytes(magic, 8) && memcmp(magic, kMagic, 8) == 0;
}

int IconLibrary::Seek(long offset, int whence) {
  unsigned long from = 0;
  if (whence != 0) from = memory || whence == 1 ? pos : end;
  long to = (long)from + offset;
  if (to < 0 || (unsigned long)to > end) return 0;
  pos = (unsigned long)to;
  return 1;
}

int IconLibrary::ReadRecordHead(unsigned int *l, unsigned int *a, unsigned int *n) {
  unsigned long start = pos;
  *a = 0;
  *n = 0;
  if (!ReadInt(l)) return -1;
  if (*l == 0) {
    pos = start;
    return 0;
  }
  // L covers at least A and must lie inside the data.
  if (*l < 4 || *l > end - pos) return -1;
  if (!ReadInt(a)) return -1;
  if (*a == 0) return 1;
  // A live record: A inside L, N and the kind inside A.
  if (*a > *l - 4 || *a < 8 || !ReadInt(n) || *n > *a - 8) return -1;
  return 1;
}

int IconLibrary::FindRecord(const char *name, unsigned long *recordPos, unsigned int *nameLength) {
  unsigned long wanted = name != nullptr ? strlen(name) + 1 : 0;
  char recordName[ICON_LIB_NAME_MAX];
  for (;;) {
    unsigned long start = pos;
    unsigned int l, a, n;
    int head = ReadRecordHead(&l, &a, &n);
    if (head <= 0) return head;
    unsigned long next = start + 4 + l;
    if (a != 0 && name != nullptr && n == wanted && n <= sizeof recordName) {
      if (!ReadBytes(recordName, n)) return -1;
      if (memcmp(recordName, name, n) == 0) {
        *recordPos = start;
        *nameLength = n;
        return 1;
      }
    }
    if (!Seek((long)next, 0)) return -1;
  }
}

IconLibrary *IconLibReadOpen(const char *name, int *kind, int *size, char fileOnly) {
  if (name == nullptr) return nullptr;
  IconLibrary *lib = openChecked(LIB_READ, O_RDONLY, fileOnly);
  if (lib == nullptr) return nullptr;
  unsigned long recordPos;
  unsigned int n, k, a;
  if (lib->FindRecord(name, &recordPos, &n) != 1 || !lib->ReadInt(&k)) {
    freeLibrary(lib);
    return nullptr;
  }
  // A was checked by the search: A - 8 - N payload bytes lie inside L.
  unsigned long payloadPos = lib->pos;
  if (!lib->Seek((long)(recordPos + 4), 0) || !lib->ReadInt(&a) || !lib->Seek((long)payloadPos, 0)) {
    freeLibrary(lib);
    return nullptr;
  }
  lib->left = a - 8 - n;
  if (kind != nullptr) *kind = (int)k;
  if (size != nullptr) *size = (int)lib->left;
  return lib;
}

int IconLibReadRead(IconLibrary *lib, void *buf, int n) {
  if (lib == nullptr || lib->mode != LIB_READ || n <= 0) return 0;
  unsigned long count = (unsigned long)n < lib->left ? (unsigned long)n : lib->left;
  if (!lib->ReadBytes(buf, count)) return 0;
  lib->left -= count;
  return (int)count;
}

void IconLibReadClose(IconLibrary *lib) { freeLibrary(lib); }

IconLibrary *IconLibSearchOpen(char fileOnly) { return openChecked(LIB_SEARCH, O_RDONLY, fileOnly); }

int IconLibSearchNext(IconLibrary *lib, char *name, int *kind, int *size) {
  if (name != nullptr) name[0] = '\0';
  if (kind != nullptr) *kind = 0;
  if (size != nullptr) *size = 0;
  if (lib == nullptr || lib->mode != LIB_SEARCH) return 0;
  for (;;) {
    unsigned long start = lib->pos;
    unsigned int l, a, n, k;
    if (lib->ReadRecordHead(&l, &a, &n) != 1) return 0;
    unsigned long next = start + 4 + l;
    if (a != 0) {
      // The name must fit the caller's buffer and end in its zero byte.
      char copy[ICON_LIB_NAME_MAX];
      if (n == 0 || n > sizeof copy || !lib->ReadBytes(copy, n) || copy[n - 1] != '\0' || !lib->ReadInt(&k) ||
          !lib->Seek((long)next, 0))
        return 0;
      if (name != nullptr) memcpy(name, copy, n);
      if (kind != nullptr) *kind = (int)k;
      if (size != nullptr) *size = (int)(a - 8 - n);
      return 1;
    }
    if (!lib->Seek((long)next, 0)) return 0;
  }
}

void IconLibSearchClose(IconLibrary *lib) { freeLibrary(lib); }

int IconLibCreate() {
  IconLibrary *lib = newLibrary(LIB_CREATE);
  if (lib == nullptr) return 0;
  int ok = lib->Create(IconLibFileName) && lib->WriteBytes(kMagic, 8) && lib->WriteInt(0);
  ok = lib->Finish(ok) && ok;
  freeLibrary(lib);
  return ok;
}

IconLibrary *IconLibWriteOpen(const char *name, int kind) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  size_t n = strlen(name) + 1;
  if (n > ICON_LIB_NAME_MAX) return nullptr;
  IconLibrary *lib = openChecked(LIB_WRITE, O_RDWR, 1);
  if (lib == nullptr) return nullptr;
  unsigned long recordPos;
  unsigned int found;
  unsigned long oldRecord = 0;
  int match = lib->FindRecord(name, &oldRecord, &found);
  if (match == 1) {
    // Walk on from the record after the old one to the terminator.
    unsigned int l;
    if (!lib->Seek((long)oldRecord, 0) || !lib->ReadInt(&l) || !lib->Seek((long)(oldRecord + 4 + l), 0))
      match = -1;
    else
      match = lib->FindRecord(nullptr, &recordPos, &found) == 0 ? 1 : -1;
  }
  // A damaged file is left as it is: nothing is appended after a record
  // whose lengths do not hold.
  if (match < 0) {
    freeLibrary(lib);
    return nullptr;
  }
  // The old record is marked deleted by the close, once the new one is
  // complete: a full disk on the way loses neither. The old terminator stays
  // 0 until the close patches it, so the file stays a complete library while
  // the record is written.
  if (match == 1) lib->replacedPos = oldRecord;
  lib->lengthPos = lib->pos;
  if (!lib->Seek(4, 1) || !lib->WriteInt(0) || !lib->WriteInt((unsigned int)n) || !lib->WriteBytes(name, n) ||
      !lib->WriteInt((unsigned int)kind)) {
    freeLibrary(lib);
    return nullptr;
  }
  lib->written = 4 + 4 + n + 4;
  return lib;
}

int IconLibWriteWrite(IconLibrary *lib, const void *buf, int n) {
  if (lib == nullptr || lib->mode != LIB_WRITE || n < 0) return 0;
  if (lib->writeFailed || lib->written + (unsigned long)n > 0xFFFFFFFFul - 4 ||
      !lib->WriteBytes(buf, (unsigned long)n)) {
    lib->writeFailed = 1;
    return 0;
  }
  lib->written += (unsigned long)n;
  return n;
}

int IconLibWriteClose(IconLibrary *lib) {
  int done = 0;
  if (lib != nullptr && lib->mode == LIB_WRITE && !lib->writeFailed) {
    // The new terminator first, then L over the old one: until L is in
    // place the file ends where it did.
    unsigned int l = (unsigned int)lib->written;
    done = lib->WriteInt(0) && lib->Seek((long)lib->lengthPos, 0) && lib->WriteInt(l) && lib->WriteInt(l - 4) &&
           (lib->replacedPos == 0 || markDeleted(lib, lib->replacedPos));
  }
  freeLibrary(lib);
  return done;
}

void IconLibDelete(const char *name) {
  if (name == nullptr || name[0] == '\0') return;
  IconLibrary *lib = openChecked(LIB_DELETE, O_RDWR, 1);
  if (lib == nullptr) return;
  unsigned long recordPos;
  unsigned int n;
  if (lib->FindRecord(name, &recordPos, &n) == 1) markDeleted(lib, recordPos);
  freeLibrary(lib);
}

int IconLibReorg() {
  IconLibrary *in = openChecked(LIB_READ, O_RDONLY, 1);
  if (in == nullptr) return 0;
  IconLibrary *out = newLibrary(LIB_CREATE);
  int ok = out != nullptr && out->Create(IconLibFileName) && out->WriteBytes(kMagic, 8);
  unsigned char piece[kCopyPiece];
  while (ok) {
    unsigned long start = in->pos;
    unsigned int l, a, n;
    int head = in->ReadRecordHead(&l, &a, &n);
    // A damaged record leaves the file as it was.
    if (head < 0) ok = 0;
    if (head <= 0) break;
    if (a != 0) {
      // The A bytes after A: N, the name, the kind and the payload.
      ok = in->Seek((long)(start + 8), 0) && out->WriteInt(a + 4) && out->WriteInt(a);
      for (unsigned long rest = a; ok && rest > 0;) {
        unsigned long count = rest < kCopyPiece ? rest : kCopyPiece;
        ok = in->ReadBytes(piece, count) && out->WriteBytes(piece, count);
        rest -= count;
      }
    }
    if (ok) ok = in->Seek((long)(start + 4 + l), 0);
  }
  ok = ok && out->WriteInt(0);
  freeLibrary(in);
  if (out != nullptr) ok = out->Finish(ok) && ok;
  freeLibrary(out);
  return ok;
}

int IconLibCreateCFile(const char *path) {
  // Only a library that compacts cleanly is written out.
  if (path == nullptr || !IconLibReorg()) return 0;
  FILE *in = fopen(IconLibFileName, "rb");
  if (in == nullptr) return 0;
  FILE *out = fopen(path, "w");
  if (out == nullptr) {
    fclose(in);
    return 0;
  }
  fputs("/* automatic generated icon-datafile */ \n", out);
  fputs("/* MUST NOT BE CHANGED */ \n\n", out);
  fputs("char icon_memory_datei[] =\n", out);
  fputs(" {\n  ", out);
  static const char hex[] = "0123456789abcdef";
  unsigned char block[4096];
  // "0x%02x, " per byte, a new line after every 12.
  char text[sizeof block * 8 + (sizeof block / 12 + 1) * 3];
  unsigned long count = 0;
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) {
    size_t t = 0;
    for (size_t i = 0; i < got; i++) {
      text[t++] = '0';
      text[t++] = 'x';
      text[t++] = hex[block[i] >> 4];
      text[t++] = hex[block[i] & 15];
      text[t++] = ',';
      text[t++] = ' ';
      if (++count % 12 == 0) {
        text[t++] = '\n';
        text[t++] = ' ';
        text[t++] = ' ';
      }
    }
    fwrite(text, 1, t, out);
  }
  int ok = !ferror(in);
  fputs("0 ", out);
  fputs(" };\n", out);
  fclose(in);
  if (fclose(out) != 0) ok = 0;
  return ok;
}
