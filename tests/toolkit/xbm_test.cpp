// Tests of the X bitmap reader against Xlib's own reader
// (XReadBitmapFileData), on files written by ImageMagick and in the other
// layouts Xlib reads, and on files it must refuse without a picture.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "icon.h"
#include "scratch_directory.h"

namespace {

// pixels[y][x], 1 = set (black in an X bitmap).
using Picture = std::vector<std::vector<int>>;

// The same seed gives the same pixels in every run, so a failure can be repeated. One bit of each
// random number is used.
Picture randomPicture(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  Picture p((size_t)height, std::vector<int>((size_t)width));
  for (auto &row : p)
    for (int &pixel : row) pixel = (int)(random() & 1);
  return p;
}

void writeText(const std::string &path, const std::string &text) {
  // The stream closes when the function returns, so the readers called next see the whole text.
  // Older content is dropped, as the tests write the same name again and again.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The layouts of a bitmap file's data.
enum class Style { X11, UpperCaseAndOneDigit, OneValueALine, LongLines };

// Needs at least one row, since the width is taken from the first.
std::string xbmText(const Picture &p, Style style, const std::string &name = "pic") {
  int height = (int)p.size(), width = (int)p[0].size();
  std::ostringstream s;
  s << "#define " << name << "_width " << width << "\n#define " << name << "_height " << height << "\n";
  if (style == Style::X11) s << "#define " << name << "_x_hot 1\n#define " << name << "_y_hot 0\n";
  s << "static " << (style == Style::X11 ? "unsigned " : "") << "char " << name << "_bits[] = {\n";
  int index = 0;
  for (int y = 0; y < height; y++)
    for (int b = 0; b < (width + 7) / 8; b++, index++) {
      unsigned v = 0;
      // The leftmost pixel goes into the lowest bit. The second bound stops at the row's end, so
      // with a width of 13 the upper three bits of the second byte stay 0.
      for (int k = 0; k < 8 && 8 * b + k < width; k++) v |= (unsigned)p[(size_t)y][(size_t)(8 * b + k)] << k;
      char text[8];
      if (style == Style::UpperCaseAndOneDigit)
        snprintf(text, sizeof text, v < 16 ? "0X%X" : "0X%02X", v);
      else
        snprintf(text, sizeof text, "0x%02x", v);
      if (index > 0) s << ",";
      // X11 style breaks the line before every twelfth value. LongLines never breaks, so a picture
      // of 70 x 16 puts 144 values on one line of over 800 characters.
      if (style == Style::OneValueALine || (style == Style::X11 && index % 12 == 0))
        s << "\n  ";
      else
        s << " ";
      s << text;
    }
  s << "};\n";
  return s.str();
}

// Xlib's reading of the file, as pixels.
bool xlibRead(const std::string &path, Picture *out) {
  unsigned width = 0, height = 0;
  unsigned char *data = nullptr;
  int xHot, yHot;
  // On failure out is left as it was. The hot spot is taken because the call asks for it, and is
  // not used.
  if (XReadBitmapFileData(path.c_str(), &width, &height, &data, &xHot, &yHot) != BitmapSuccess) return false;
  out->assign(height, std::vector<int>(width));
  // Xlib pads each row to whole bytes, lowest bit first. With a width of 13 the stride is 2, and
  // pixel 10 of a row is bit 2 of its second byte.
  unsigned stride = (width + 7) / 8;
  for (unsigned y = 0; y < height; y++)
    for (unsigned x = 0; x < width; x++) (*out)[y][x] = data[y * stride + x / 8] >> (x % 8) & 1;
  XFree(data);
  return true;
}

// In a bitmap icon the colour number is 0 or 1, so it can be compared directly with Xlib's bits.
// An icon without a picture gives no rows.
Picture iconPixels(const Icon &icon) {
  Picture p((size_t)icon.height, std::vector<int>((size_t)icon.width));
  for (int y = 0; y < icon.height; y++)
    for (int x = 0; x < icon.width; x++) p[(size_t)y][(size_t)x] = (int)icon.GetIconPoint(x, y);
  return p;
}

class XbmFile : public ScratchDirectory {};

TEST_F(XbmFile, EqualsXlibOnImageMagickFiles) {
  // The program may be absent on the machine; the test is then skipped, not failed.
  if (system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is missing";
  // The widths lie on both sides of a byte's end: 7, 8 and 13 differ in how many bits of the last
  // byte are in use.
  for (int width : {1, 7, 8, 13, 16})
    for (int height : {1, 5}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      Picture source = randomPicture(width, height, (unsigned)(width * 100 + height));
      // A plain PBM (1 = black) for ImageMagick to write as an X bitmap.
      std::ostringstream pbm;
      pbm << "P1\n" << width << " " << height << "\n";
      for (auto &row : source) {
        for (int pixel : row) pbm << pixel << " ";
        pbm << "\n";
      }
      writeText("in.pbm", pbm.str());
      ASSERT_EQ(system("convert in.pbm XBM:magick.xbm"), 0);
      Picture fromXlib;
      ASSERT_TRUE(xlibRead("magick.xbm", &fromXlib));
      // Xlib's reading is first held against the pixels that were written. A difference in the
      // comparison below then lies with Icon and not with the file.
      ASSERT_EQ(fromXlib, source);
      Icon icon("unused", "magick.xbm");
      EXPECT_EQ(icon.kind, ICON_BITMAP);
      EXPECT_EQ(icon.colourCount, 2);
      EXPECT_EQ(iconPixels(icon), fromXlib);
    }
}

TEST_F(XbmFile, EqualsXlibOnEveryLayoutItReads) {
  const Style styles[] = {Style::X11, Style::UpperCaseAndOneDigit, Style::OneValueALine, Style::LongLines};
  for (Style style : styles)
    for (int width : {1, 7, 8, 13, 16, 70})
      for (int height : {1, 3, 16}) {
        SCOPED_TRACE(testing::Message() << (int)style << " " << width << "x" << height);
        // The style is part of the seed, so each layout gets pictures of its own.
        Picture source = randomPicture(width, height, (unsigned)(width * 31 + height * 7 + (int)style));
        writeText("pic.xbm", xbmText(source, style));
        Picture fromXlib;
        ASSERT_TRUE(xlibRead("pic.xbm", &fromXlib));
        ASSERT_EQ(fromXlib, source);
        Icon icon("unused", "pic.xbm");
        EXPECT_EQ(iconPixels(icon), fromXlib);
      }
}

TEST_F(XbmFile, NamesHoldingTheHeaderWordsStillRead) {
  // "bits" and "x" in the picture's name are neither the header's end nor
  // data; "_width" or "_height" in it neither hides the size nor makes the
  // bits line a size line.
  for (const char *name : {"bitsxff", "row_height", "col_width", "a_width_height", "bits_x"}) {
    SCOPED_TRACE(name);
    Picture source = randomPicture(13, 4, 5);
    // X11 style adds the hot spot lines, so the name stands in five places of the header.
    writeText("pic.xbm", xbmText(source, Style::X11, name));
    Picture fromXlib;
    ASSERT_TRUE(xlibRead("pic.xbm", &fromXlib));
    Icon icon("unused", "pic.xbm");
    EXPECT_EQ(iconPixels(icon), fromXlib);
  }
}

TEST_F(XbmFile, FilesWithoutAWholePictureLeaveTheIconEmpty) {
  const std::string good = xbmText(randomPicture(9, 2, 1), Style::X11);
  struct Case {
    const char *what;
    std::string text;
  };
  // Each text lacks or spoils one thing. In "data short" a width of 9 needs 2 bytes a row, so two
  // rows need 4 and the file has 3.
  const std::vector<Case> cases = {
      {"no bits line", "#define a_width 8\n#define a_height 1\n"},
      {"data short", "#define a_width 9\n#define a_height 2\nstatic char a_bits[] = {\n 0x01, 0x02, 0x03 };\n"},
      {"no brace", "#define a_width 8\n#define a_height 1\nstatic char a_bits[] =\n"},
      {"no width", "#define a_height 1\nstatic char a_bits[] = {\n 0x01 };\n"},
      {"width 0", "#define a_width 0\n#define a_height 1\nstatic char a_bits[] = {\n 0x01 };\n"},
      {"width negative", "#define a_width -8\n#define a_height 1\nstatic char a_bits[] = {\n 0x01 };\n"},
      {"width 65536", "#define a_width 65536\n#define a_height 1\nstatic char a_bits[] = {\n 0x01 };\n"},
      {"height beyond int", "#define a_width 8\n#define a_height 99999999999\nstatic char a_bits[] = {\n 0x01 };\n"},
      {"width without a number", "#define a_width x\n#define a_height 1\nstatic char a_bits[] = {\n 0x01 };\n"},
      {"empty", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeText("pic.xbm", c.text);
    Icon icon("unused", "pic.xbm");
    EXPECT_EQ(icon.width, 0);
    EXPECT_EQ(icon.data, nullptr);
  }
  // A short file claiming a huge picture is refused before it is allocated.
  writeText("pic.xbm", "#define a_width 65535\n#define a_height 65535\nstatic char a_bits[] = {\n 0x01 };\n");
  // The start value -1 cannot be mistaken for the expected 0 if the call below does not set it.
  int width = -1;
  // A bitmap of the claimed size would take 8192 bytes a row, about 512 MiB in all. Empty error
  // output shows that no such allocation was tried and reported.
  std::string errors = standardErrorUnderOneMebibyte([&] { width = Icon("unused", "pic.xbm").width; });
  EXPECT_EQ(width, 0);
  EXPECT_EQ(errors, "");
  Icon missing("unused", "nothing-here.xbm");
  EXPECT_EQ(missing.width, 0);
  // A FIFO in place of the file: refused at once, not waited on.
  ASSERT_EQ(mkfifo("fifo.xbm", 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test.
  Icon fifo("unused", "fifo.xbm");
  EXPECT_EQ(fifo.width, 0);
  // Values after the picture's last byte are left alone.
  writeText("pic.xbm", "#define a_width 3\n#define a_height 1\nstatic char a_bits[] = {\n 0xff, 0x01 };\n");
  Icon longer("unused", "pic.xbm");
  ASSERT_EQ(longer.width, 3);
  // The parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(iconPixels(longer), (Picture{{1, 1, 1}}));
  // The file has 0xff, but a width of 3 uses the lowest three bits; the unused ones must be
  // cleared, leaving 0x07.
  EXPECT_EQ(longer.data[0], 0x07);
}

}  // namespace
