// Tests of the BMP reader: headers, palettes, row sizes and unpacking for 1,
// 4, 8 and 24 bits, and the pictures it refuses.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bmpinfo.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the low n bytes of v, lowest first: put(b, 40, 4) adds 40, 0, 0, 0. n may be at most 4,
// since a shift by the full width of unsigned is undefined.
void put(Bytes &b, unsigned v, int n) {
  for (int i = 0; i < n; i++) b.push_back((unsigned char)(v >> (8 * i)));
}

// pixels[y][x] from the top row: a palette index, or 0xRRGGBB for 24 bits.
// Rows are packed at the format's own size, bottom row first.
Bytes makeBmp(int bits, const std::vector<std::vector<unsigned>> &pixels, int paletteEntries,
              unsigned compression = 0) {
  int h = (int)pixels.size(), w = (int)pixels[0].size();
  // Bits are rounded up to whole bytes, then to a multiple of four: 33 pixels of 1 bit need 5
  // bytes and take 8.
  int rowBytes = (w * bits + 7) / 8, stride = (rowBytes + 3) / 4 * 4;
  Bytes b = {'B', 'M'};
  unsigned offset = 14 + 40 + 4 * (unsigned)paletteEntries;
  put(b, offset + (unsigned)(stride * h), 4);
  put(b, 0, 4);
  // The palette's length is expressed only through this offset, because the colour count further
  // down is written as 0.
  put(b, offset, 4);
  put(b, 40, 4);
  put(b, (unsigned)w, 4);
  put(b, (unsigned)h, 4);
  put(b, 1, 2);
  put(b, (unsigned)bits, 2);
  put(b, compression, 4);
  put(b, (unsigned)(stride * h), 4);
  put(b, 2835, 4);
  put(b, 2835, 4);
  put(b, 0, 4);
  put(b, 0, 4);
  // The three channels use different formulas so that swapped channels are noticed. Entry 10 is
  // blue 30, green 50, red 245.
  for (int i = 0; i < paletteEntries; i++) {  // blue, green, red, reserved
    b.push_back((unsigned char)(i * 3));
    b.push_back((unsigned char)(i * 5));
    b.push_back((unsigned char)(255 - i));
    b.push_back(0);
  }
  for (int y = h - 1; y >= 0; y--) {
    // Starting from zero is needed for the |= below and also gives the padding bytes their value.
    Bytes row((size_t)stride, 0);
    for (int x = 0; x < w; x++) {
      unsigned p = pixels[(size_t)y][(size_t)x];
      if (bits == 24) {
        row[(size_t)(3 * x)] = (unsigned char)p;
        row[(size_t)(3 * x + 1)] = (unsigned char)(p >> 8);
        row[(size_t)(3 * x + 2)] = (unsigned char)(p >> 16);
      } else {
        int bit = x * bits;
        // The leftmost pixel takes the highest bits: at 4 bits, pixel 0 is shifted by 4 and pixel
        // 1 by 0. An index too large for the depth would spill into its neighbour.
        row[(size_t)(bit / 8)] |= (unsigned char)(p << (8 - bits - bit % 8));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

class BmpFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bmpinfo.XXXXXX";
    // mkstemp creates the file and makes the name unique. The descriptor is not needed, since
    // write reopens the file by name.
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path = pattern;
    bmp.Init();
    ASSERT_EQ(bmp.setFileName(path.c_str()), 0);
  }
  void TearDown() override {
    bmp.Done();
    unlink(path.c_str());
  }
  // Replaces the whole file. The stream closes on return, so the bytes are in place before the
  // reader opens it.
  void write(const Bytes &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
  }
  std::string path;
  BMPInfoType bmp;
};

std::vector<std::vector<unsigned>> pattern(int w, int h, unsigned modulus) {
  std::vector<std::vector<unsigned>> p((size_t)h, std::vector<unsigned>((size_t)w));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p[(size_t)y][(size_t)x] = (unsigned)(x * 7 + y * 3 + x * y) % modulus;
  return p;
}

TEST_F(BmpFile, RowsUnpackFromTheBottomUpAtEveryDepthAndWidth) {
  struct Case {
    int bits, width, rowBytes;
  } cases[] = {
      {1, 33, 8}, {1, 12, 4}, {1, 8, 4}, {4, 33, 20}, {4, 3, 4}, {8, 33, 36}, {8, 12, 12}, {24, 3, 12}, {24, 33, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, width " + std::to_string(c.width));
    unsigned modulus = c.bits == 24 ? 0x1000000u : 1u << c.bits;
    auto pixels = pattern(c.width, 3, modulus);
    // Pattern values reach at most 294, which would leave the red byte 0. The multiplication
    // spreads them over all three bytes.
    if (c.bits == 24)
      for (auto &row : pixels)
        for (auto &p : row) p = p * 0x010203u + 0x102030u;
    int entries = c.bits == 24 ? 0 : 1 << c.bits;
    write(makeBmp(c.bits, pixels, entries));
    ASSERT_EQ(bmp.analyze(), 0);
    EXPECT_EQ(bmp.width, c.width);
    EXPECT_EQ(bmp.height, 3);
    EXPECT_EQ(bmp.bytesPerRow, c.rowBytes);
    // The file begins with the bottom row, so reading starts at height - 1.
    EXPECT_EQ(bmp.currentRow, 2);
    EXPECT_EQ(bmp.paletteRead, entries);
    for (int r = 0; r < 3; r++) {
      ASSERT_EQ(bmp.readData(), 0) << r;
      const auto &want = pixels[(size_t)(2 - r)];
      for (int x = 0; x < c.width; x++) {
        // The row buffer holds red first although the file stores blue first. At the palette
        // depths it holds one index per byte, however tightly the file packs them.
        unsigned got = c.bits == 24 ? (unsigned)bmp.rowBuffer[3 * x] << 16 | (unsigned)bmp.rowBuffer[3 * x + 1] << 8 |
                                          bmp.rowBuffer[3 * x + 2]
                                    : bmp.rowBuffer[x];
        // The mask is needed at 24 bits: 294 * 0x010203 + 0x102030 exceeds 0xFFFFFF, and makeBmp
        // stores only the low three bytes.
        ASSERT_EQ(got, want[(size_t)x] & (modulus - 1)) << "row " << r << " x " << x;
      }
    }
    EXPECT_EQ(bmp.readData(), -1);
  }
}

TEST_F(BmpFile, PaletteIsStoredRedGreenBlueAndClampedTo256) {
  write(makeBmp(8, pattern(4, 2, 256), 300));
  ASSERT_EQ(bmp.analyze(), 0);
  EXPECT_EQ(bmp.paletteRead, 256);
  EXPECT_EQ(bmp.palette[10][0], 245);
  EXPECT_EQ(bmp.palette[10][1], 50);
  EXPECT_EQ(bmp.palette[10][2], 30);
  EXPECT_EQ(bmp.coloursUsed, 256);
  // A palette shorter than the 16 entries of 4 bits leaves the rest 0.
  write(makeBmp(4, pattern(4, 2, 2), 2));
  ASSERT_EQ(bmp.resetFile(), 0);
  EXPECT_EQ(bmp.paletteRead, 2);
  // Entry 2 of the previous file had red 253, so the 0 also shows that old entries do not survive
  // a reset.
  EXPECT_EQ(bmp.palette[2][0], 0);
}

TEST_F(BmpFile, RefusedPictures) {
  Bytes good = makeBmp(8, pattern(4, 2, 256), 256);
  // Returns a copy of the good file with one little-endian field replaced, so a refusal can be
  // traced to that field. Offsets count from the start of the file: 18 is the width, 22 the
  // height, 28 the bits and 30 the compression.
  auto with = [&](size_t at, unsigned v, int n) {
    Bytes b = good;
    for (int i = 0; i < n; i++) b.at(at + (size_t)i) = (unsigned char)(v >> (8 * i));
    return b;
  };
  struct Case {
    const char *what;
    Bytes file;
    int rc;
  } cases[] = {
      {"not BM", with(0, 'X', 1), -2},
      {"short header", Bytes(good.begin(), good.begin() + 40), -1},
      {"empty file", Bytes{}, -1},
      {"RLE8", with(30, 1, 4), -3},
      {"16 bits", with(28, 16, 2), -3},
      {"width 0", with(18, 0, 4), -3},
      {"negative height", with(22, 0xFFFFFFFEu, 4), -3},
      {"width beyond 65535", with(18, 65536, 4), -3},
      {"palette past the end", with(10, 14 + 40 + 1024, 4), 0},
      {"header size below 40", with(14, 12, 4), -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write(c.file);
    int rc = bmp.analyze();
    EXPECT_EQ(rc, c.rc);
    if (rc != 0) {
      // One reader serves all cases, so a refusal must also clear the width left by an earlier
      // success. The last case follows a picture that was accepted.
      EXPECT_EQ(bmp.width, 0);
    }
  }
  // A palette claimed past the end of a short file is a short read.
  Bytes cut(good.begin(), good.begin() + 14 + 40 + 100);
  write(cut);
  EXPECT_EQ(bmp.analyze(), -1);
  // Rows missing at the end of the file.
  write(Bytes(good.begin(), good.end() - 4));
  ASSERT_EQ(bmp.analyze(), 0);
  EXPECT_EQ(bmp.readData(), 0);
  EXPECT_EQ(bmp.readData(), -1);
  // analyze must open the file by name again for this to fail. The second unlink in TearDown then
  // finds nothing, and its result is ignored.
  unlink(path.c_str());
  EXPECT_EQ(bmp.analyze(), -1);
}

}  // namespace
