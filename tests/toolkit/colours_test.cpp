// Tests of the colour placement by visual masks and of the average
// character width, on masks and font records made up for the purpose.
// Google Test comes before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <vector>

#include "motifapplication.h"

namespace {

// The placement by counting: trailing zeros, then shifting left until bit 7
// is set. Only defined (and only stopping) for masks of at most 8 bits.
int shiftByCounting(unsigned long mask) {
  int count = 0;
  while ((mask & 1) == 0) {
    mask >>= 1;
    count++;
  }
  while ((mask & 0x80) == 0) {
    mask <<= 1;
    count--;
  }
  return count;
}

TEST(ColourShift, HighestMaskBitMinusSeven) {
  struct Case {
    unsigned long mask;
    int shift;
  } cases[] = {
      {0xFF0000, 16}, {0xFF00, 8},     {0xFF, 0},            // 24 bits
      {0xF800, 8},    {0x7E0, 3},      {0x1F, -3},           // 16 bits
      {0x7C00, 7},    {0x3E0, 2},      {0x1F, -3},           // 15 bits
      {0xE0, 0},      {0x1C, -3},      {0x3, -6},            // 8-bit TrueColor
      {0x3FF00000, 22}, {0xFFC00, 12}, {0x3FF, 2},           // 30 bits
      {0x1, -7},      {0x80000000UL, 24}, {0, 0},            // one bit, top bit, no mask
  };
  for (const Case &c : cases) EXPECT_EQ(MotifColourShift(c.mask), c.shift) << std::hex << c.mask;
}

TEST(ColourShift, AgreesWithCountingForEveryMaskOfAtMostEightBits) {
  for (int width = 1; width <= 8; width++)
    for (int low = 0; low + width <= 32; low++) {
      unsigned long mask = ((1UL << width) - 1) << low;
      EXPECT_EQ(MotifColourShift(mask), shiftByCounting(mask)) << std::hex << mask;
    }
}

TEST(ColourShift, PlacesLightRedOnEachDepth) {
  struct Case {
    unsigned long red, green, blue;
    unsigned long pixel;
  } cases[] = {
      {0xFF0000, 0xFF00, 0xFF, 0xFF8080},
      {0xF800, 0x7E0, 0x1F, 0xFC10},
      {0x3FF00000, 0xFFC00, 0x3FF, 0x3FC80200},
  };
  for (const Case &c : cases) {
    unsigned long pixel = MotifColourComponent(255, c.red) | MotifColourComponent(128, c.green) |
                          MotifColourComponent(128, c.blue);
    EXPECT_EQ(pixel, c.pixel) << std::hex << c.red;
  }
  EXPECT_EQ(MotifColourComponent(255, 0), 0u);
}

// A font record with per-character widths for first..last.
struct SyntheticFont {
  XFontStruct font{};
  std::vector<XCharStruct> table;

  SyntheticFont(unsigned first, unsigned last, short minimumWidth, short (*width)(unsigned)) {
    font.min_char_or_byte2 = first;
    font.max_char_or_byte2 = last;
    font.min_bounds.width = minimumWidth;
    for (unsigned c = first; c <= last; c++) {
      XCharStruct metrics{};
      metrics.width = width(c);
      table.push_back(metrics);
    }
    font.per_char = table.data();
  }
};

TEST(AverageCharWidth, FromTheFontRecord) {
  EXPECT_EQ(MotifAverageCharWidth(nullptr), 10);

  XFontStruct fixed{};
  fixed.min_bounds.width = 7;
  fixed.max_bounds.width = 7;
  EXPECT_EQ(MotifAverageCharWidth(&fixed), 7);

  // Every character 32..122 present: widths 32 and 122 at the ends, 10 elsewhere.
  SyntheticFont full(0, 255, 1, [](unsigned c) -> short { return c == 32 || c == 122 ? 55 : 10; });
  EXPECT_EQ(MotifAverageCharWidth(&full.font), (89 * 10 + 2 * 55) / 91);

  // Only 48..90 in the table (43 characters of width 12); the other 48 count
  // as the minimum-bounds width 3.
  SyntheticFont partial(48, 90, 3, [](unsigned) -> short { return 12; });
  EXPECT_EQ(MotifAverageCharWidth(&partial.font), (43 * 12 + 48 * 3) / 91);

  // A table that starts above 122 covers none of them.
  SyntheticFont high(160, 255, 4, [](unsigned) -> short { return 20; });
  EXPECT_EQ(MotifAverageCharWidth(&high.font), 4);

  // A two-byte font whose rows start at 1 holds none of the one-byte characters.
  SyntheticFont rows(32, 122, 6, [](unsigned) -> short { return 16; });
  rows.font.min_byte1 = 1;
  rows.font.max_byte1 = 2;
  EXPECT_EQ(MotifAverageCharWidth(&rows.font), 6);
}

}  // namespace
