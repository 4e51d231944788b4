// Icons in memory: the three kinds, loading from a library record, the
// default question mark, single pixels and saving into the library file.
#include "icon.h"

#include <climits>
#include <cstring>

#include "iconlibrary.h"
#include "motifapplication.h"
#include "motifmemory.h"

namespace {

// The question mark, two bytes per row from the top.
const unsigned char kDefaultIconBits[32] = {0x00, 0x00, 0x80, 0x03, 0xc0, 0x02, 0x30, 0x04, 0x10, 0x04, 0x00,
                                            0x04, 0x00, 0x02, 0x80, 0x01, 0x40, 0x00, 0x40, 0x00, 0x40, 0x02,
                                            0x80, 0x01, 0x00, 0x00, 0x80, 0x01, 0x80, 0x01, 0x00, 0x00};

// Colours are packed as 0xRRGGBB, the layout that loadRecord builds in colourTable and
// GetIconPoint returns for RGB icons.
const unsigned int kWhite = 0xFFFFFF;
const unsigned int kBlack = 0x000000;

// Colour count of the indexed records written here.
const unsigned int kSavedColourCount = MOTIF_APP_COLOURS;

// Largest run handed to one library read or write (they take an int).
const unsigned long kLibraryPiece = 1ul << 30;

unsigned int little32(const unsigned char *p) {
  return (unsigned int)p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 | (unsigned int)p[3] << 24;
}

void putLittle32(unsigned char *p, unsigned int v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

// A reader over one record's payload: an integer or a run of bytes is
// taken only when that many payload bytes remain.
struct IconLoad {
  IconLibrary *library;
  unsigned long size;
  unsigned long left;

  // Little-endian; 0 when fewer than 4 bytes remain.
  unsigned int readInt() {
    unsigned char b[4];
    // A short record thus yields a side of 0, which dataSize refuses, so loadRecord needs no
    // separate check after reading the sides.
    return readBytes(b, 4) ? little32(b) : 0;
  }

  bool readBytes(unsigned char *buf, unsigned long n) {
    // A request that is too large takes nothing and leaves left unchanged, whereas a failed
    // library read sets left to 0 so that later non-empty requests are refused as well.
    if (n > left) return false;
    for (unsigned long done = 0; done < n;) {
      unsigned long piece = n - done < kLibraryPiece ? n - done : kLibraryPiece;
      int got = IconLibReadRead(library, buf + done, (int)piece);
      if (got != (int)piece) {
        left = 0;
        return false;
      }
      done += piece;
    }
    left -= n;
    return true;
  }
};

// Icon kinds and the record kinds that store them.
const int kRecordKinds[][2] = {
    {ICON_BITMAP, ICON_KIND_BITMAP}, {ICON_INDEXED, ICON_KIND_INDEXED}, {ICON_RGB, ICON_KIND_RGB}};

// The other column of the row whose column `from` holds value; 0 for none.
int otherKind(int value, int from) {
  // Looks a kind up in either direction: from 0 turns an icon kind into a record kind, from 1 does
  // the reverse. A new kind needs only a new row here, provided neither of its values is 0.
  for (const auto &row : kRecordKinds)
    if (row[from] == value) return row[1 - from];
  return 0;
}

int iconKindOfRecord(int recordKind) { return otherKind(recordKind, 1); }

int recordKindOfIcon(int iconKind) { return otherKind(iconKind, 0); }

}  // namespace

// Being noexcept, a NULL result makes the new expression yield NULL without running the
// constructor, so callers must check for it.
void *Icon::operator new(std::size_t size) noexcept {
  if (size > UINT_MAX) return nullptr;
  return MemAlloc((unsigned int)size, 1, "Icon", "Icon", "icon");
}

void Icon::operator delete(void *p) noexcept { MemFree(p, "icon"); }

// Bytes of pixel data, or 0 for an unknown kind, a side out of range or a size above UINT_MAX.
// Bitmaps are packed without padding between rows: 17 by 3 is 51 bits, hence 7 bytes. The 64-bit
// arithmetic matters for the largest RGB icon, whose 12884508675 bytes would wrap in 32 bits and
// pass as a smaller size.
unsigned long Icon::dataSize(int kind, int width, int height) {
  if (width < 1 || width > ICON_MAX_SIDE || height < 1 || height > ICON_MAX_SIDE) return 0;
  unsigned long long pixels = (unsigned long long)width * (unsigned long long)height;
  unsigned long long bytes;
  switch (kind) {
    case ICON_BITMAP:
      bytes = (pixels + 7) / 8;
      break;
    case ICON_INDEXED:
      bytes = pixels;
      break;
    case ICON_RGB:
      bytes = pixels * 3;
      break;
    default:
      return 0;
  }
  return bytes <= UINT_MAX ? (unsigned long)bytes : 0;
}

// Returns the icon to the empty state, which other methods recognise by data being NULL. Shared
// pixels are only let go of, since they were not allocated for this icon.
void Icon::clear() {
  if (data != nullptr && !sharedData) MemFree(data, "icon data");
  data = nullptr;
  sharedData = 0;
  width = height = kind = colourCount = 0;
  memset(colourTable, 0, sizeof colourTable);
}

// Expects an empty icon, as it replaces data without freeing it. The fields are set only once the
// memory is there, so a failure leaves the icon empty.
bool Icon::allocate(int iconKind, int iconWidth, int iconHeight) {
  unsigned long size = dataSize(iconKind, iconWidth, iconHeight);
  if (size == 0) return false;
  data = static_cast<unsigned char *>(MemAlloc((unsigned int)size, 1, "unsigned char", "Icon", "icon data"));
  if (data == nullptr) return false;
  width = iconWidth;
  height = iconHeight;
  kind = iconKind;
  // A bitmap record carries no colours, so they are fixed here: a clear bit is white and a set bit
  // black.
  if (iconKind == ICON_BITMAP) {
    colourCount = 2;
    colourTable[0] = kWhite;
    colourTable[1] = kBlack;
  }
  return true;
}

Icon::Icon() : width(0), height(0), kind(0), colourCount(0), colourTable{}, sharedData(0), data(nullptr) {}

// Like the other constructors it cannot report failure; a caller has to look at whether data is
// NULL.
Icon::Icon(int kind, int width, int height) : Icon() { allocate(kind, width, height); }

Icon::Icon(const char *name, char fileOnly) : Icon() { loadRecord(name, fileOnly); }

Icon::Icon(const char *, const char *xbmPath) : Icon() { readBitmapFile(xbmPath); }

Icon::~Icon() { clear(); }

void Icon::loadRecord(const char *name, char fileOnly) {
  int recordKind = 0, size = 0;
  IconLibrary *lib = IconLibReadOpen(name, &recordKind, &size, fileOnly);
  if (lib == nullptr) return;
  IconLoad in{lib, (unsigned long)(unsigned int)size, (unsigned long)(unsigned int)size};
  int iconKind = iconKindOfRecord(recordKind);
  unsigned int recordWidth = in.readInt();
  unsigned int recordHeight = in.readInt();
  // A side outside 1..65535 or a size that does not fit leaves the icon
  // empty, and so does a payload shorter than its pixels: that is known
  // before anything is allocated for them.
  unsigned long pixels = 0;
  // The sides are compared as unsigned values before the casts, so a huge one cannot turn into a
  // negative int.
  if (iconKind != 0 && recordWidth <= (unsigned int)ICON_MAX_SIDE && recordHeight <= (unsigned int)ICON_MAX_SIDE)
    pixels = dataSize(iconKind, (int)recordWidth, (int)recordHeight);
  // An indexed payload has a 4-byte colour count and 768 bytes of colours before its pixels. For
  // 16 by 16 that makes 1028 bytes, compared with what is left after the two sides were read.
  unsigned long needed = pixels + (iconKind == ICON_INDEXED ? 4 + 256 * 3 : 0);
  if (pixels != 0 && needed <= in.left && allocate(iconKind, (int)recordWidth, (int)recordHeight)) {
    bool ok = true;
    if (iconKind == ICON_INDEXED) {
      colourCount = (int)in.readInt();
      unsigned char entries[256 * 3];
      ok = in.readBytes(entries, sizeof entries);
      for (int i = 0; ok && i < 256; i++)
        colourTable[i] = (unsigned int)entries[3 * i] << 16 | (unsigned int)entries[3 * i + 1] << 8 | entries[3 * i + 2];
    }
    // A read that fails midway empties the icon, so that no partly filled pixels are shown; the
    // library is closed below in either case.
    if (!ok || !in.readBytes(data, pixels)) clear();
  }
  IconLibReadClose(lib);
}

// Points outside the icon are ignored, and so are shared icons, whose pixels may be constant data.
// Bitmap pixels run on across rows with the lowest bit first: in a 17-wide bitmap, x = 2 and y = 1
// give i = 19, which is bit 3 of byte 2.
void Icon::SetIconPoint(int x, int y, unsigned int value) {
  if (data == nullptr || sharedData || x < 0 || x >= width || y < 0 || y >= height) return;
  unsigned long i = (unsigned long)y * (unsigned long)width + (unsigned long)x;
  switch (kind) {
    case ICON_BITMAP:
      if (value & 1)
        data[i / 8] |= (unsigned char)(1u << (i % 8));
      else
        data[i / 8] &= (unsigned char)~(1u << (i % 8));
      break;
    case ICON_INDEXED:
      data[i] = (unsigned char)value;
      break;
    case ICON_RGB:
      data[3 * i] = (unsigned char)(value >> 16);
      data[3 * i + 1] = (unsigned char)(value >> 8);
      data[3 * i + 2] = (unsigned char)value;
      break;
    default:
      break;
  }
}

unsigned int Icon::GetIconPoint(int x, int y) const {
  if (data == nullptr || x < 0 || x >= width || y < 0 || y >= height) return 0;
  unsigned long i = (unsigned long)y * (unsigned long)width + (unsigned long)x;
  switch (kind) {
    case ICON_BITMAP:
      return (unsigned int)(data[i / 8] >> (i % 8)) & 1u;
    case ICON_INDEXED:
      return data[i];
    case ICON_RGB:
      return (unsigned int)data[3 * i] << 16 | (unsigned int)data[3 * i + 1] << 8 | data[3 * i + 2];
    default:
      return 0;
  }
}

// Returns nonzero only when the header, all pixels and the close succeeded. The layout written
// must match the order in which loadRecord reads it.
int Icon::IconSaveIcon(const char *name) const {
  int recordKind = recordKindOfIcon(kind);
  unsigned long size = dataSize(kind, width, height);
  if (name == nullptr || name[0] == '\0' || recordKind == 0 || data == nullptr || size == 0) return 0;
  // Width and height; for indexed icons the colour count and 256 entries of
  // red, green and blue.
  unsigned char head[12 + 256 * 3];
  memset(head, 0, sizeof head);
  putLittle32(head, (unsigned int)width);
  putLittle32(head + 4, (unsigned int)height);
  int headLength = 8;
  if (kind == ICON_INDEXED) {
    putLittle32(head + 8, kSavedColourCount);
    // The colours saved are the built-in table, not this icon's colourTable, so after loading the
    // record the pixel values refer to that table.
    memcpy(head + 12, MotifBuiltInColours, sizeof MotifBuiltInColours);
    headLength = (int)sizeof head;
  }
  IconLibrary *lib = IconLibWriteOpen(name, recordKind);
  if (lib == nullptr) return 0;
  int ok = IconLibWriteWrite(lib, head, headLength) == headLength;
  for (unsigned long done = 0; ok && done < size;) {
    unsigned long piece = size - done < kLibraryPiece ? size - done : kLibraryPiece;
    ok = IconLibWriteWrite(lib, data + done, (int)piece) == (int)piece;
    done += piece;
  }
  // The close comes first in the condition so that it also runs after a failed write; with the
  // operands swapped the library would stay open.
  return IconLibWriteClose(lib) && ok;
}

// Callers share one static icon and must not delete it. It is filled on the first call only.
// sharedData keeps clear from freeing the constant bits and SetIconPoint from writing to them,
// which is what makes the const_cast acceptable.
Icon *IconLoadDefaultIcon() {
  static Icon icon;
  static Icon *built = [] {
    icon.width = 16;
    icon.height = 16;
    icon.kind = ICON_BITMAP;
    icon.colourCount = 2;
    icon.colourTable[0] = kWhite;
    icon.colourTable[1] = kBlack;
    icon.sharedData = 1;
    icon.data = const_cast<unsigned char *>(kDefaultIconBits);
    return &icon;
  }();
  return built;
}
