// BMP reading for the icon import.
#include "bmpinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "motifmemory.h"

namespace {

// Decodes uncompressed BMP pictures one row at a time into a byte per pixel, or three bytes for 24
// bits. After Init and setFileName, analyze opens the file, has readHeader check the headers and
// load the palette, and sizes the two row buffers. Each readData call then reads one padded row
// into rawRow from the descriptor's current position and unpacks it into rowBuffer, so the calls
// depend on readHeader leaving that position at the pixel data. resetFile starts again at the
// first stored row, and Done releases what the object owns.
const int kFileHeader = 14;
const int kInfoHeader = 40;
const int kMaxSide = 65535;

unsigned int little32(const unsigned char *p) {
  return (unsigned int)p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 | (unsigned int)p[3] << 24;
}

// Reads exactly n bytes at offset; 1 on success.
int readAt(int fd, void *buf, size_t n, off_t offset) {
  unsigned char *out = static_cast<unsigned char *>(buf);
  size_t got = 0;
  while (got < n) {
    // pread may return fewer bytes than asked, so the loop goes on at offset + got; the end of the
    // file before n bytes is a failure.
    ssize_t r = pread(fd, out + got, n - got, offset + (off_t)got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    got += (size_t)r;
  }
  return 1;
}

}  // namespace

// Must run before the other methods. It overwrites pointers without freeing them, so a used object
// needs Done first. fd becomes -1 because 0 is a valid descriptor that close would really close.
void BMPInfoType::Init() {
  memset(this, 0, sizeof *this);
  fd = -1;
  rowsPerRead = 1;
}

void BMPInfoType::Done() {
  close();
  if (ownsBuffer && rowBuffer != nullptr) MemFree(rowBuffer, "BMP row");
  rowBuffer = nullptr;
  ownsBuffer = 0;
  if (rawRow != nullptr) MemFreeZero(reinterpret_cast<void **>(&rawRow), "BMP raw row");
  if (fileName != nullptr) MemFreeZero(reinterpret_cast<void **>(&fileName), "BMP name");
}

int BMPInfoType::setFileName(const char *path) {
  if (fileName != nullptr) MemFreeZero(reinterpret_cast<void **>(&fileName), "BMP name");
  if (path == nullptr) return -1;
  fileName = MemStrdup(path, "char", "BMP name");
  return fileName != nullptr ? 0 : -1;
}

void BMPInfoType::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The caller keeps ownership: with ownsBuffer 0 neither Done nor analyze frees buf. It stays in
// use for later pictures too, so it must be large enough for each of them. After a NULL buf the
// next analyze allocates a row itself.
void BMPInfoType::setBuffer(char *buf) {
  if (ownsBuffer && rowBuffer != nullptr) MemFree(rowBuffer, "BMP row");
  rowBuffer = reinterpret_cast<unsigned char *>(buf);
  ownsBuffer = 0;
}

int BMPInfoType::readHeader() {
  unsigned char head[kFileHeader + kInfoHeader];
  if (!readAt(fd, head, sizeof head, 0)) return -1;
  if (head[0] != 'B' || head[1] != 'M') return -2;
  const unsigned char *info = head + kFileHeader;
  unsigned int dataOffset = little32(head + 10);
  unsigned int headerSize = little32(info);
  int w = (int)little32(info + 4);
  int h = (int)little32(info + 8);
  int bits = info[14] | info[15] << 8;
  unsigned int compression = little32(info + 16);
  // Longer info headers are accepted, but only their first 40 bytes are interpreted; the full size
  // still counts when the palette is located.
  if (headerSize < (unsigned int)kInfoHeader || headerSize > 0x10000u) return -1;
  if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return -3;
  // A negative height, which BMP uses for rows stored top down, is refused here too. With both
  // sides limited, a 24-bit row is at most 196608 bytes and fits an int.
  if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) return -3;
  width = w;
  height = h;
  bitsPerPixel = bits;
  coloursUsed = (int)little32(info + 32);
  if (coloursUsed == 0) coloursUsed = 256;
  importantColours = (int)little32(info + 36);
  paletteRead = 0;
  memset(palette, 0, sizeof palette);
  if (bits < 24) {
    // The palette fills the space between the headers and the pixel data;
    // at most 256 entries are taken.
    unsigned long first = kFileHeader + (unsigned long)headerSize;
    // With a 40-byte info header and pixel data at 1078, first is 54 and (1078 - 54) / 4 gives 256
    // entries. The comparison keeps the unsigned subtraction from wrapping when the offset lies
    // inside the headers.
    unsigned long count = dataOffset > first ? (dataOffset - first) / 4 : 0;
    if (count > 256) count = 256;
    unsigned char entries[256 * 4];
    if (count > 0 && !readAt(fd, entries, count * 4, (off_t)first)) return -1;
    for (unsigned long i = 0; i < count; i++) {
      // The file stores blue, green, red and a fourth byte that is skipped.
      palette[i][0] = entries[4 * i + 2];
      palette[i][1] = entries[4 * i + 1];
      palette[i][2] = entries[4 * i];
    }
    paletteRead = (int)count;
  }
  // The header reads did not move the file position, so this seek is what makes the first read in
  // readData start at the pixels.
  if (lseek(fd, (off_t)dataOffset, SEEK_SET) < 0) return -1;
  return 0;
}

int BMPInfoType::analyze() {
  close();
  width = height = 0;
  if (fileName == nullptr) return -1;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the fstat check then turns
  // away whatever is not a regular file.
  fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close();
    return -1;
  }
  int rc = readHeader();
  if (rc != 0) {
    close();
    width = height = 0;
    return rc;
  }
  bytesPerPixel = bitsPerPixel == 24 ? 3 : 1;
  // The format's own row size: whole bytes of pixels, rounded up to 4.
  int rowBytes = (int)(((long)width * bitsPerPixel + 7) / 8);
  // For 5 pixels of 24 bits, rowBytes is 15, bytesPerRow 16 and fillerBytes 1.
  bytesPerRow = (rowBytes + 3) / 4 * 4;
  fillerBytes = bytesPerRow - rowBytes;
  currentRow = height - 1;
  rowCursor = 0;
  int unpacked = width * bytesPerPixel;
  if (rawRow != nullptr) MemFreeZero(reinterpret_cast<void **>(&rawRow), "BMP raw row");
  rawRow = static_cast<unsigned char *>(MemAlloc((unsigned int)bytesPerRow, 1, "char", "BMPInfoType", "raw row"));
  if (ownsBuffer && rowBuffer != nullptr && bufferSize < unpacked) {
    MemFree(rowBuffer, "BMP row");
    rowBuffer = nullptr;
  }
  if (rowBuffer == nullptr) {
    rowBuffer = static_cast<unsigned char *>(MemAlloc((unsigned int)unpacked, 1, "char", "BMPInfoType", "row"));
    ownsBuffer = 1;
    bufferSize = unpacked;
  }
  if (rawRow == nullptr || rowBuffer == nullptr) {
    close();
    return -1;
  }
  return 0;
}

int BMPInfoType::readData() {
  if (fd < 0 || rawRow == nullptr || rowBuffer == nullptr || currentRow < 0) return -1;
  size_t got = 0;
  while (got < (size_t)bytesPerRow) {
    ssize_t r = read(fd, rawRow + got, (size_t)bytesPerRow - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    got += (size_t)r;
  }
  unsigned char *out = rowBuffer;
  switch (bitsPerPixel) {
    case 1:
      // The leftmost pixel is the highest bit: x = 10 takes byte 1 and shifts it right by 5.
      for (int x = 0; x < width; x++) out[x] = (unsigned char)(rawRow[x >> 3] >> (7 - (x & 7)) & 1);
      break;
    case 4:
      for (int x = 0; x < width; x++) out[x] = (unsigned char)((x & 1) ? rawRow[x >> 1] & 15 : rawRow[x >> 1] >> 4);
      break;
    case 8:
      memcpy(out, rawRow, (size_t)width);
      break;
    default:
      for (int x = 0; x < width; x++) {
        out[3 * x] = rawRow[3 * x + 2];
        out[3 * x + 1] = rawRow[3 * x + 1];
        out[3 * x + 2] = rawRow[3 * x];
      }
      break;
  }
  rowCursor = 0;
  // Counts down to -1, which makes the next call fail. After the first row of a picture 10 high,
  // row 9 is in rowBuffer and currentRow is 8.
  currentRow--;
  return 0;
}

int BMPInfoType::resetFile() {
  close();
  return analyze();
}

void BMPInfoType::print() {
  fprintf(stderr, "Filepointer = %d\n", fd);
  fprintf(stderr, "Filename = <%s>\n", fileName != nullptr ? fileName : "");
  fprintf(stderr, "width = %d height = %d\n", width, height);
  fprintf(stderr, "bitsPerPixel= %d\n", bitsPerPixel);
  fprintf(stderr, "colorsUsed = %d colorsImportant = %d\n", coloursUsed, importantColours);
  fprintf(stderr, "paletteEntries = %d\n", paletteRead);
  fprintf(stderr, "bytesPerPixel = %d bytesPerRow = %d fillBytes = %d\n", bytesPerPixel, bytesPerRow, fillerBytes);
  fprintf(stderr, "currentRow = %d rowsPerRead = %d bufferSize = %d\n", currentRow, rowsPerRead, bufferSize);
}
