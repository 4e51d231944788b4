// Tests of the BMP import into the icon library: pictures written by
// ImageMagick in 1, 4, 8 and 24 bits at even and odd widths come in as
// indexed icons of the nearest application colours; compressed, cut and
// oversized-palette files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "icon.h"
#include "iconlibrary.h"
#include "scratch_directory.h"

namespace {

// Checks the import end to end by computing the expected icon separately and comparing every
// pixel. Each picture is generated from a fixed seed or built byte by byte, saved as a BMP in the
// scratch directory, passed to AddBMPtoIcons and loaded back as an Icon for expectImported.
// expectedColour is the reference for the colour choice, and one test checks it and
// IconNearestColour against the same fixed numbers. Where an import must fail without effect, the
// tests compare the bytes of icons.ncc from before and after, so the library has to exist first,
// which the fixture's SetUp ensures.
struct Rgb {
  int r, g, b;
};

// The fixed application colours 2 to 19, red, green, blue.
const Rgb kApplicationColours[] = {
    {0, 0, 0},       {255, 255, 255}, {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {0, 255, 255},
    {255, 0, 255},   {255, 255, 0},   {80, 80, 80},    {128, 128, 128}, {170, 170, 170}, {255, 128, 128},
    {128, 255, 128}, {128, 128, 255}, {128, 255, 255}, {255, 255, 128}, {255, 128, 255}, {0, 0, 128},
};

// The colour a picture's colour should come in as.
int expectedColour(Rgb c) {
  // Exact cyan has to be caught before the search, which would otherwise find cyan in the table at
  // index 5 and answer 7. A colour one step away, such as 0,255,254, does go through the search
  // and gives that 7.
  if (c.r == 0 && c.g == 255 && c.b == 255) return 0;
  int best = -1;
  long bestDistance = 0;
  for (int i = 0; i < 18; i++) {
    const Rgb &a = kApplicationColours[i];
    long d = (long)(c.r - a.r) * (c.r - a.r) + (long)(c.g - a.g) * (c.g - a.g) + (long)(c.b - a.b) * (c.b - a.b);
    // The strict comparison keeps the earlier entry on a tie. Grey 40 is 3 * 40 * 40 = 4800 away
    // from both black and grey 80, so black stays and the result is 2.
    if (best < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  // Table index 0 is application colour 2, so results are 0 or 2 to 19, never 1.
  return best + 2;
}

using Picture = std::vector<std::vector<Rgb>>;

Picture randomPicture(int width, int height, const std::vector<Rgb> &colours, unsigned seed) {
  // The fixed seed gives the same picture on every run, so a failing pixel can be reproduced.
  std::mt19937 random(seed);
  Picture p((size_t)height, std::vector<Rgb>((size_t)width));
  for (auto &row : p)
    for (Rgb &pixel : row) pixel = colours[random() % colours.size()];
  return p;
}

void writePpm(const char *path, const Picture &p) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The width is taken from the first row, so the picture needs at least one row and all rows must
  // be equally long.
  out << "P6\n" << p[0].size() << " " << p.size() << "\n255\n";
  for (auto &row : p)
    for (const Rgb &c : row) out << (char)c.r << (char)c.g << (char)c.b;
}

// A binary PPM as ImageMagick writes it.
Picture readPpm(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more would lose a
  // first pixel whose red value happens to be a whitespace code, which is also why the pixels are
  // read with get and not with >>.
  in.get();
  Picture p;
  // An unexpected header gives an empty picture, which the caller detects by comparing the number
  // of rows.
  if (magic != "P6" || maximum != 255) return p;
  p.assign((size_t)height, std::vector<Rgb>((size_t)width));
  for (auto &row : p)
    for (Rgb &c : row) {
      c.r = in.get();
      c.g = in.get();
      c.b = in.get();
    }
  return p;
}

// Reads n bytes at offset at, lowest byte first, by starting from the highest one: bytes 18 00
// (hex) give 24. There is no bounds check, so callers make sure the file is long enough.
unsigned little(const Bytes &b, size_t at, int n) {
  unsigned v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | b[at + (size_t)i];
  return v;
}

void expectImported(const char *name, const Picture &source) {
  Icon icon(name, (char)1);
  // These checks must come before the loop, which indexes source by the icon's own size. A failed
  // ASSERT leaves only this function; the calling test carries on.
  ASSERT_EQ(icon.kind, ICON_INDEXED);
  ASSERT_EQ(icon.height, (int)source.size());
  ASSERT_EQ(icon.width, (int)source[0].size());
  EXPECT_EQ(icon.colourCount, 20);
  int wrong = 0;
  for (int y = 0; y < icon.height; y++)
    for (int x = 0; x < icon.width; x++) {
      const Rgb &c = source[(size_t)y][(size_t)x];
      // The count is increased only for wrong pixels, and the first five are printed. The total is
      // still complete for the check at the end.
      if ((int)icon.GetIconPoint(x, y) != expectedColour(c) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " of " << c.r << "," << c.g << "," << c.b << " is "
                      << icon.GetIconPoint(x, y) << ", not " << expectedColour(c);
    }
  EXPECT_EQ(wrong, 0);
}

class BmpImport : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    // A fatal failure here keeps Google Test from running the test body, so no test works without
    // a library.
    ASSERT_EQ(IconLibCreate(), 1);
  }
};

TEST(BmpNearestColour, CyanIsTransparentAndTiesGoToTheFirst) {
  struct Case {
    Rgb colour;
    int expected;
  };
  for (const Case &c : {Case{{0, 255, 255}, 0}, Case{{0, 255, 254}, 7}, Case{{1, 255, 255}, 7},
                        Case{{0, 0, 0}, 2}, Case{{255, 255, 255}, 3}, Case{{0, 0, 128}, 19},
                        Case{{40, 40, 40}, 2},      // as far from black as from dark grey
                        Case{{255, 64, 64}, 4},     // red before light red
                        Case{{250, 130, 125}, 13}, Case{{100, 100, 100}, 10}, Case{{140, 140, 140}, 11}, Case{{150, 150, 150}, 12}}) {
    SCOPED_TRACE(testing::Message() << c.colour.r << "," << c.colour.g << "," << c.colour.b);
    EXPECT_EQ(IconNearestColour((unsigned char)c.colour.r, (unsigned char)c.colour.g, (unsigned char)c.colour.b),
              c.expected);
    // The reference function is held to the same numbers, because the picture tests rely on it.
    // For example, grey 140 is 12 from 128 and 30 from 170, giving 11, while grey 150 is 22 and 20
    // away, giving 12.
    EXPECT_EQ(expectedColour(c.colour), c.expected);
  }
}

TEST_F(BmpImport, ImageMagickPicturesImportAsTheirNearestColours) {
  if (system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is missing";
  std::vector<Rgb> two = {{0, 255, 255}, {40, 40, 40}};
  // The first colours repeat the hard cases: transparent cyan, a tie, near-cyan and another tie.
  // The larger sets are built on top of these, so they contain them too.
  std::vector<Rgb> sixteen = {{0, 255, 255}, {40, 40, 40}, {0, 255, 254}, {255, 64, 64}};
  for (int i = 0; (int)sixteen.size() < 16; i++) sixteen.push_back({i * 20, 255 - i * 17, (i * 71) % 256});
  std::vector<Rgb> many = sixteen;
  // 37 is odd, so i * 37 modulo 256 does not repeat for these i and the 184 added colours all
  // differ in red.
  for (int i = 0; (int)many.size() < 200; i++) many.push_back({(i * 37) % 256, (i * 101) % 256, (i * 13) % 256});
  std::mt19937 random(7);
  std::vector<Rgb> anyColour = sixteen;
  for (int i = 0; i < 500; i++)
    anyColour.push_back({(int)(random() % 256), (int)(random() % 256), (int)(random() % 256)});
  struct Case {
    int bits;
    const std::vector<Rgb> *colours;
    const char *options;
  };
  for (const Case &c : {Case{1, &two, "-type palette"}, Case{4, &sixteen, "-type palette"},
                        Case{8, &many, "-type palette -compress none"}, Case{24, &anyColour, "-type truecolor"}})
    for (int width : {12, 33}) {
      SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << width);
      Picture source = randomPicture(width, 7, *c.colours, (unsigned)(c.bits * 1000 + width));
      writePpm("in.ppm", source);
      std::string command = std::string("convert in.ppm ") + c.options + " BMP3:pic.bmp";
      ASSERT_EQ(system(command.c_str()), 0);
      Bytes bmp = readFile("pic.bmp");
      ASSERT_GE(bmp.size(), 54u);
      // The depth depends on what the converter makes of the colours, so it is read from the file.
      // Otherwise a case could pass while testing another format.
      ASSERT_EQ(little(bmp, 28, 2), (unsigned)c.bits) << "ImageMagick chose another depth";
      ASSERT_EQ(little(bmp, 30, 4), 0u);
      std::string name = "pic" + std::to_string(c.bits) + "_" + std::to_string(width);
      ASSERT_EQ(AddBMPtoIcons("pic.bmp", name.c_str()), 1);
      // ImageMagick's own reading of the file it wrote is the reference (it
      // may merge colours closer than its palette resolution).
      ASSERT_EQ(system("convert pic.bmp -depth 8 PPM:back.ppm"), 0);
      Picture written = readPpm("back.ppm");
      // This also stops on the empty picture of a failed readPpm, before expectImported looks at
      // its first row.
      ASSERT_EQ(written.size(), source.size());
      expectImported(name.c_str(), written);
    }
}

TEST_F(BmpImport, CompressedPicturesAreRefused) {
  if (system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is missing";
  std::vector<Rgb> colours;
  // Forty colours are too many for 4 bits, so the file has to use 8, the depth that RLE8 applies
  // to.
  for (int i = 0; i < 40; i++) colours.push_back({i * 6, 255 - i * 6, i});
  writePpm("in.ppm", randomPicture(33, 7, colours, 3));
  ASSERT_EQ(system("convert in.ppm -type palette -compress RLE BMP3:rle.bmp"), 0);
  Bytes bmp = readFile("rle.bmp");
  ASSERT_EQ(little(bmp, 28, 2), 8u);
  ASSERT_EQ(little(bmp, 30, 4), 1u);  // RLE8
  Bytes before = readFile("icons.ncc");
  EXPECT_EQ(AddBMPtoIcons("rle.bmp", "rle"), 0);
  EXPECT_EQ(readFile("icons.ncc"), before);
}

// An 8-bit picture whose header places the pixels after 300 palette
// entries: the first 256 are the palette.
TEST_F(BmpImport, PaletteBeyond256EntriesReads256) {
  const int entries = 300, width = 4, height = 2;
  Bytes b = {'B', 'M'};
  // 14 + 40 + 1200 = 1254. The header's colour count is left at 0 below, so this offset is what
  // implies 300 entries.
  unsigned offset = 14 + 40 + 4 * entries;
  putLittle(b, offset + width * height, 4);
  putLittle(b, 0, 4);
  putLittle(b, offset, 4);
  putLittle(b, 40, 4);
  putLittle(b, width, 4);
  putLittle(b, height, 4);
  putLittle(b, 1, 2);
  putLittle(b, 8, 2);
  putLittle(b, 0, 4);
  putLittle(b, width * height, 4);
  putLittle(b, 0, 4);
  putLittle(b, 0, 4);
  putLittle(b, 0, 4);
  putLittle(b, 0, 4);
  std::vector<Rgb> palette;
  for (int i = 0; i < entries; i++) {
    // The entries from 256 on are yellow, which would come in as 9. No expected pixel has that
    // colour, so extra entries overwriting the first ones would show up.
    Rgb c = i == 255 ? Rgb{0, 0, 128} : i == 0 ? Rgb{0, 255, 255} : i >= 256 ? Rgb{255, 255, 0} : Rgb{i, i, i};
    palette.push_back(c);
    b.push_back((unsigned char)c.b);
    b.push_back((unsigned char)c.g);
    b.push_back((unsigned char)c.r);
    b.push_back(0);
  }
  // Bottom row first: indexes 255, 0, 1, 200 at the bottom; 128 above.
  for (int v : {255, 0, 1, 200, 128, 128, 128, 128}) b.push_back((unsigned char)v);
  writeFile("big.bmp", b);
  ASSERT_EQ(AddBMPtoIcons("big.bmp", "big"), 1);
  expectImported("big", Picture{{palette[128], palette[128], palette[128], palette[128]},
                                {palette[255], palette[0], palette[1], palette[200]}});

  // Cut inside the last row: nothing is saved.
  b.pop_back();
  writeFile("cut.bmp", b);
  Bytes before = readFile("icons.ncc");
  EXPECT_EQ(AddBMPtoIcons("cut.bmp", "cut"), 0);
  EXPECT_EQ(readFile("icons.ncc"), before);
}

// A short file whose header claims 65535 x 65535 pixels is refused before
// its icon is allocated.
TEST_F(BmpImport, HugeSizeInAShortFileAllocatesNothing) {
  Bytes b = {'B', 'M'};
  putLittle(b, 0, 4);
  putLittle(b, 0, 4);
  putLittle(b, 14 + 40 + 8, 4);
  putLittle(b, 40, 4);
  putLittle(b, 65535, 4);
  putLittle(b, 65535, 4);
  putLittle(b, 1, 2);
  putLittle(b, 8, 2);
  for (int i = 0; i < 6; i++) putLittle(b, 0, 4);
  // Eight bytes complete a palette of two entries, and 4096 bytes of pixels follow, less than one
  // row of 65535.
  b.resize(b.size() + 8 + 4096, 0x11);
  writeFile("huge.bmp", b);
  // Starts at a value that is neither success nor refusal, so the check below also fails if the
  // call never sets it.
  int saved = -1;
  std::string errors = standardErrorUnderOneMebibyte([&] { saved = AddBMPtoIcons("huge.bmp", "huge"); });
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(errors, "");
}

TEST_F(BmpImport, MissingFilesAndLibraryImportNothing) {
  Bytes before = readFile("icons.ncc");
  EXPECT_EQ(AddBMPtoIcons("missing.bmp", "m"), 0);
  writeFile("not.bmp", {'P', '6', ' ', '1', ' ', '1'});
  EXPECT_EQ(AddBMPtoIcons("not.bmp", "m"), 0);
  EXPECT_EQ(AddBMPtoIcons(nullptr, "m"), 0);
  // One comparison after all three calls shows that none of them changed the library.
  EXPECT_EQ(readFile("icons.ncc"), before);
}

}  // namespace
