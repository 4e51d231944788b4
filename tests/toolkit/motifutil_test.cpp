// Tests of the drawing utilities that need no display: the rectangle Range
// and the mnemonic preparation of menu texts, also in a double-byte locale.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "double_byte_locale.h"
#include "motifutil.h"

namespace {

// Checks a rectangle class and a text function by their results alone, without opening a display.
// A rectangle keeps its corners and its size side by side, with both corners belonging to it, so
// each setter is checked on all six values. The mnemonic tests run tables of cases through one
// helper, which checks the return value, the text without its marker and the place the mnemonic
// points to. The last table needs a double-byte locale from its fixture, as the same bytes would
// be split differently elsewhere.
struct RangeFields {
  int x, y, x2, y2, width, height;
};

// All six values are compared because they depend on each other; a setter that updated the corners
// but not the size would pass a shorter check.
void expectFields(const Range &r, const RangeFields &f) {
  EXPECT_EQ(r.x, f.x);
  EXPECT_EQ(r.y, f.y);
  EXPECT_EQ(r.x2, f.x2);
  EXPECT_EQ(r.y2, f.y2);
  EXPECT_EQ(r.width, f.width);
  EXPECT_EQ(r.height, f.height);
}

TEST(Range, SettersKeepTheCornersAndTheSize) {
  SCOPED_TRACE("no arguments");
  expectFields(Range(), {0, 0, 0, 0, 0, 0});
  {
    SCOPED_TRACE("corners in any order");
    // The corners are sorted for x and y separately. Both belong to the rectangle, so the width is
    // 10 - 5 + 1 = 6 and the height 20 - 8 + 1 = 13.
    expectFields(Range(10, 20, 5, 8), {5, 8, 10, 20, 6, 13});
    expectFields(Range(5, 8, 10, 20), {5, 8, 10, 20, 6, 13});
    Range r;
    r.setXYXY(10, 8, 5, 20);
    expectFields(r, {5, 8, 10, 20, 6, 13});
  }
  {
    SCOPED_TRACE("position and size");
    Range r;
    r.setXYWH(0, 0, 1, 1);
    expectFields(r, {0, 0, 0, 0, 1, 1});
    // The far corner is x + width - 1, so a width of 0 puts x2 at 2, one to the left of x. An
    // empty rectangle is thus told by its size.
    r.setXYWH(3, 4, 0, 2);
    expectFields(r, {3, 4, 2, 5, 0, 2});
  }
}

TEST(Range, PointsInsideAndEmptiness) {
  Range one;
  one.setXYWH(0, 0, 1, 1);
  EXPECT_TRUE(one.hasCoordinates(0, 0));
  EXPECT_FALSE(one.hasCoordinates(1, 0));
  EXPECT_FALSE(one.hasCoordinates(0, -1));
  EXPECT_FALSE(one.isEmpty());
  Range flat;
  flat.setXYWH(0, 0, 0, 5);
  EXPECT_FALSE(flat.hasCoordinates(0, 0));
  EXPECT_TRUE(flat.isEmpty());
  Range r(0, 0, 9, 9);
  r.setEmpty();
  EXPECT_TRUE(r.isEmpty());
  // Emptying leaves the corner where it was. The point (5,5) still lies between the corners and
  // must be refused because of the size.
  EXPECT_EQ(r.x2, 9);
  EXPECT_FALSE(r.hasCoordinates(5, 5));
}

TEST(Range, Intersections) {
  struct Case {
    const char *name;
    Range a, b;
    bool meet;
  };
  Range zeroWidth;
  zeroWidth.setXYWH(5, 5, 0, 10);
  const Case cases[] = {
      {"overlapping", Range(0, 0, 10, 10), Range(5, 5, 15, 15), true},
      {"one inside the other", Range(0, 0, 10, 10), Range(2, 2, 3, 3), true},
      {"sharing one edge column", Range(0, 0, 10, 10), Range(10, 0, 20, 10), true},
      {"sharing one edge row", Range(0, 0, 10, 10), Range(0, 10, 10, 20), true},
      {"side by side", Range(0, 0, 10, 10), Range(11, 0, 20, 10), false},
      {"x overlaps, y not", Range(0, 0, 10, 10), Range(5, 11, 15, 20), false},
      {"a width of 0 meets nothing", zeroWidth, Range(0, 0, 20, 20), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.hasIntersection(c.b), c.meet);
    // The relation must hold in both directions, so each pair is asked twice with the sides
    // exchanged.
    EXPECT_EQ(c.b.hasIntersection(c.a), c.meet);
  }
}

TEST(Range, PrintGivesCornersAndSize) {
  testing::internal::CaptureStderr();
  Range(10, 20, 5, 8).print();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "range (5/8) - (10/20)  w=6 h=13\n");
}

// ---- Mnemonics ---------------------------------------------------------------

struct MnemonicCase {
  const char *text;
  int result;
  const char *out;
  // The mnemonic's offset in text, or -1 when none is set.
  int mnemonicAt;
};

void expectMnemonics(const MnemonicCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const MnemonicCase &c = cases[i];
    SCOPED_TRACE(c.text);
    char out[64];
    // The filler shows whether the function writes the closing zero byte: without it the
    // comparison would run on into the '#' characters.
    memset(out, '#', sizeof out);
    char *mnemonic = nullptr;
    EXPECT_EQ(MotUtilPrepareMnemonic(c.text, '&', out, &mnemonic), c.result);
    EXPECT_STREQ(out, c.out);
    if (c.mnemonicAt < 0)
      EXPECT_EQ(mnemonic, nullptr);
    else
      EXPECT_EQ(mnemonic, c.text + c.mnemonicAt);
  }
}

TEST(Mnemonic, TheMarkerIsRemovedAndTheNextCharacterNamed) {
  // Only the first marker is removed; in "Save &as &copy" the second stays. A marker at the very
  // end still counts, and the mnemonic then points to the closing zero byte, offset 4 in "End&".
  const MnemonicCase cases[] = {
      {"&File", 1, "File", 1},
      {"Fi&le", 1, "File", 3},
      {"Save &as &copy", 1, "Save as &copy", 6},
      {"Exit", 0, "Exit", -1},
      {"", 0, "", -1},
      {"End&", 1, "End", 4},
  };
  expectMnemonics(cases, std::size(cases));
}

TEST(Mnemonic, MissingTextOrOutputGivesZero) {
  char out[8] = "keep";
  char *mnemonic = nullptr;
  EXPECT_EQ(MotUtilPrepareMnemonic(nullptr, '&', out, &mnemonic), 0);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(MotUtilPrepareMnemonic("&File", '&', nullptr, &mnemonic), 0);
  EXPECT_EQ(mnemonic, nullptr);
  // Without a mnemonic pointer the text is prepared all the same.
  EXPECT_EQ(MotUtilPrepareMnemonic("&File", '&', out, nullptr), 1);
  EXPECT_STREQ(out, "File");
}

using MnemonicDoubleByte = DoubleByteLocale;

// A trail byte equal to the marker belongs to its character.
TEST_F(MnemonicDoubleByte, AMarkerInsideACharacterIsNoMarker) {
  // In the first text byte 0x81 takes the next '&' as its second half, so the marker is the one at
  // offset 2 and the mnemonic is at 3. The second text has two such characters and no marker. In
  // the third the mnemonic is itself a two-byte character.
  const MnemonicCase cases[] = {
      {"\x81&&File", 1, "\x81&File", 3},
      {"\x81&\x82&", 0, "\x81&\x82&", -1},
      {"&\x81\x41x", 1, "\x81\x41x", 1},
  };
  expectMnemonics(cases, std::size(cases));
}

}  // namespace
