// Tests of icons in memory: the exact records IconSaveIcon writes, loading
// them back in their three kinds, records that do not hold their pixels,
// single pixels and the default question mark.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "icon.h"
#include "iconlibrary.h"
#include "motifapplication.h"
#include "scratch_directory.h"

namespace {

// A library holding one live record with the given payload.
Bytes libraryWith(const std::string &name, unsigned kind, const Bytes &payload) {
  Bytes b = {'N', 'C', 'C', '-', '1', '7', '0', '1'};
  // A counts the bytes after itself: N, the name with its zero byte, the kind and the payload. For
  // "b" with ten payload bytes that is 4 + 2 + 4 + 10 = 20.
  unsigned a = 4 + (unsigned)name.size() + 1 + 4 + (unsigned)payload.size();
  // L counts A's own four bytes too, so it is A + 4 and leads from the end of L to the next
  // record.
  putLittle(b, a + 4);
  putLittle(b, a);
  putLittle(b, (unsigned)name.size() + 1);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  putLittle(b, kind);
  b.insert(b.end(), payload.begin(), payload.end());
  // A length of zero stands where the next record would start and ends the list.
  putLittle(b, 0);
  return b;
}

// The payload of an indexed record as IconSaveIcon writes it.
Bytes indexedPayload(unsigned width, unsigned height, const Bytes &pixels) {
  Bytes p;
  putLittle(p, width);
  putLittle(p, height);
  putLittle(p, 20);
  // The table has a fixed 256 entries of three bytes, 768 in all, whatever the colour count before
  // it says. Entries from MOTIF_APP_COLOURS upwards are zero.
  for (int i = 0; i < 256; i++)
    for (int c = 0; c < 3; c++) p.push_back(i < MOTIF_APP_COLOURS ? MotifBuiltInColours[i][c] : 0);
  p.insert(p.end(), pixels.begin(), pixels.end());
  return p;
}

// Width and height open the payload in all three kinds. Bitmap and RGB pixels follow directly,
// while an indexed record puts its colour count and table in between.
Bytes header(unsigned width, unsigned height) {
  Bytes p;
  putLittle(p, width);
  putLittle(p, height);
  return p;
}

// The first argument is taken by value, so the caller's bytes stay as they are and calls can be
// nested to build a payload piece by piece.
Bytes concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class IconFile : public ScratchDirectory {};

// Each part creates the library anew, so the file holds one record and can be compared as a whole,
// from the magic to the terminator.
TEST_F(IconFile, SaveWritesEachKindAsItsRecord) {
  ASSERT_EQ(IconLibCreate(), 1);
  // Rows are packed without padding: nine pixels take two bytes, where rows padded to whole bytes
  // would take three.
  Icon bitmap(ICON_BITMAP, 3, 3);
  bitmap.SetIconPoint(0, 0, 1);
  bitmap.SetIconPoint(2, 2, 1);  // pixel 8: bit 0 of the second byte
  ASSERT_EQ(bitmap.IconSaveIcon("b"), 1);
  EXPECT_EQ(readFile("icons.ncc"), libraryWith("b", ICON_KIND_BITMAP, concat(header(3, 3), {0x01, 0x01})));

  ASSERT_EQ(IconLibCreate(), 1);
  // An indexed pixel is one byte at y * width + x, so (0, 1) lands at index 2. The fourth pixel is
  // not set and must be written as 0.
  Icon indexed(ICON_INDEXED, 2, 2);
  indexed.SetIconPoint(0, 0, 2);
  indexed.SetIconPoint(1, 0, 19);
  indexed.SetIconPoint(0, 1, 7);
  ASSERT_EQ(indexed.IconSaveIcon("ix"), 1);
  Bytes expected = libraryWith("ix", ICON_KIND_INDEXED, indexedPayload(2, 2, {2, 19, 7, 0}));
  EXPECT_EQ(readFile("icons.ncc"), expected);
  // 12 + 768 + 4 payload bytes.
  EXPECT_EQ(expected.size(), 8u + 4 + 4 + 4 + 3 + 4 + 784 + 4);

  ASSERT_EQ(IconLibCreate(), 1);
  // Pixel bytes run from the highest colour byte to the lowest, 0x123456 becoming 12 34 56, unlike
  // the little-endian integers of the header.
  Icon rgb(ICON_RGB, 2, 1);
  rgb.SetIconPoint(0, 0, 0x123456);
  rgb.SetIconPoint(1, 0, 0xFF0080);
  ASSERT_EQ(rgb.IconSaveIcon("c"), 1);
  EXPECT_EQ(readFile("icons.ncc"),
            libraryWith("c", ICON_KIND_RGB, concat(header(2, 1), {0x12, 0x34, 0x56, 0xFF, 0x00, 0x80})));
}

TEST_F(IconFile, SavedColourTableIsTheApplicationsWhateverTheIconHolds) {
  ASSERT_EQ(IconLibCreate(), 1);
  Icon indexed(ICON_INDEXED, 1, 1);
  // Both the count and the table in memory are changed here. The expected record still has 20 and
  // the built-in colours, so a save must not copy either from the icon.
  indexed.colourCount = 7;
  for (unsigned &entry : indexed.colourTable) entry = 0xABCDEF;
  ASSERT_EQ(indexed.IconSaveIcon("t"), 1);
  EXPECT_EQ(readFile("icons.ncc"), libraryWith("t", ICON_KIND_INDEXED, indexedPayload(1, 1, {0})));
}

TEST_F(IconFile, SaveRefusesWhatItCannotWrite) {
  ASSERT_EQ(IconLibCreate(), 1);
  // The image of the empty library is kept to show that the refused saves below write nothing at
  // all, not even part of a record.
  Bytes empty = readFile("icons.ncc");
  Icon indexed(ICON_INDEXED, 2, 2);
  Icon nothing;
  // Kind 4 is none of the three kinds, so this icon gets no pixel data even though its size is
  // valid.
  Icon otherKind(4, 2, 2);
  EXPECT_EQ(indexed.IconSaveIcon(nullptr), 0);
  EXPECT_EQ(indexed.IconSaveIcon(""), 0);
  EXPECT_EQ(nothing.IconSaveIcon("n"), 0);
  EXPECT_EQ(otherKind.IconSaveIcon("n"), 0);
  EXPECT_EQ(readFile("icons.ncc"), empty);
  // No library, or a file with another magic.
  ASSERT_EQ(unlink("icons.ncc"), 0);
  // Saving does not create a library; IconLibCreate has to come first.
  EXPECT_EQ(indexed.IconSaveIcon("n"), 0);
  // Only the last digit of the magic differs, so the comparison must cover all eight bytes.
  writeFile("icons.ncc", {'N', 'C', 'C', '-', '1', '7', '0', '2', 0, 0, 0, 0});
  EXPECT_EQ(indexed.IconSaveIcon("n"), 0);
  EXPECT_EQ(readFile("icons.ncc"), (Bytes{'N', 'C', 'C', '-', '1', '7', '0', '2', 0, 0, 0, 0}));
}

TEST_F(IconFile, SavedIconsLoadBackInTheirKind) {
  ASSERT_EQ(IconLibCreate(), 1);
  Icon bitmap(ICON_BITMAP, 13, 5);
  Icon indexed(ICON_INDEXED, 12, 12);
  Icon rgb(ICON_RGB, 7, 3);
  // The loops span the largest width and the largest height of the three icons. Points outside a
  // smaller icon are ignored by SetIconPoint, so one pair of loops fills them all.
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 13; x++) {
      bitmap.SetIconPoint(x, y, (unsigned)(x * 7 + y * 3) % 5 == 0);
      // Within 12 by 12 the sum reaches 22, so every index from 0 to 19 occurs and the last ones
      // wrap round to 0, 1 and 2.
      indexed.SetIconPoint(x, y, (unsigned)(x + y) % 20);
      // The three colour bytes differ from each other, as in 0x010203 at (1, 0), so swapped
      // channels would show in the comparison.
      rgb.SetIconPoint(x, y, (unsigned)(x * 0x10203 + y * 0x50607));
    }
  ASSERT_EQ(bitmap.IconSaveIcon("bitmap"), 1);
  ASSERT_EQ(indexed.IconSaveIcon("indexed"), 1);
  ASSERT_EQ(rgb.IconSaveIcon("rgb"), 1);

  struct Case {
    const char *name;
    const Icon *saved;
    int kind;
    int colourCount;
  };
  for (const Case &c : {Case{"bitmap", &bitmap, ICON_BITMAP, 2}, Case{"indexed", &indexed, ICON_INDEXED, 20},
                        Case{"rgb", &rgb, ICON_RGB, 0}}) {
    SCOPED_TRACE(c.name);
    Icon loaded(c.name, (char)1);
    // Width and height are asserted before the pixels because the memcmp below takes its length
    // from the loaded size and reads that many bytes of both icons.
    ASSERT_EQ(loaded.width, c.saved->width);
    ASSERT_EQ(loaded.height, c.saved->height);
    EXPECT_EQ(loaded.kind, c.kind);
    EXPECT_EQ(loaded.colourCount, c.colourCount);
    ASSERT_NE(loaded.data, nullptr);
    EXPECT_EQ(memcmp(loaded.data, c.saved->data, Icon::dataSize(c.kind, loaded.width, loaded.height)), 0);
  }
  // Entries 13 and 19 come from the application's colours, and 20 is the first one past them,
  // which must read as zero.
  Icon indexedBack("indexed", (char)1);
  EXPECT_EQ(indexedBack.colourTable[13], 0xFF8080u);
  EXPECT_EQ(indexedBack.colourTable[19], 0x000080u);
  EXPECT_EQ(indexedBack.colourTable[20], 0u);
  // A bitmap record carries no colours, so loading has to supply the pair itself: white for 0 and
  // black for 1.
  Icon bitmapBack("bitmap", (char)1);
  EXPECT_EQ(bitmapBack.colourTable[0], 0xFFFFFFu);
  EXPECT_EQ(bitmapBack.colourTable[1], 0u);
}

// Records whose payload does not describe a picture leave the icon empty.
TEST_F(IconFile, RecordsThatDoNotHoldTheirPixelsLeaveTheIconEmpty) {
  struct Case {
    const char *what;
    unsigned kind;
    Bytes payload;
  };
  Bytes table768(768, 0);
  // Most cases miss by little: 9 by 1 bits need two bytes and get one, 2 by 2 indexed pixels need
  // four and get three, two RGB pixels need six and get five. Width 65536 comes with its full 8192
  // bytes, so only the limit on a side can refuse it. The unknown kind has enough bytes for one
  // RGB pixel, so only its kind is wrong.
  const std::vector<Case> cases = {
      {"bitmap one byte short", ICON_KIND_BITMAP, concat(header(9, 1), {0xFF})},
      {"indexed pixels short", ICON_KIND_INDEXED, concat(concat(concat(header(2, 2), {20, 0, 0, 0}), table768), {1, 2, 3})},
      {"indexed table short", ICON_KIND_INDEXED, concat(concat(header(1, 1), {20, 0, 0, 0}), Bytes(700, 0))},
      {"rgb short", ICON_KIND_RGB, concat(header(2, 1), {1, 2, 3, 4, 5})},
      {"width 0", ICON_KIND_BITMAP, concat(header(0, 4), {0xFF})},
      {"height 0", ICON_KIND_RGB, header(4, 0)},
      {"width 65536", ICON_KIND_BITMAP, concat(header(65536, 1), Bytes(8192, 0))},
      {"width negative", ICON_KIND_INDEXED, header(0xFFFFFFFFu, 1)},
      {"rgb product over 4 GiB", ICON_KIND_RGB, header(65535, 65535)},
      {"no height", ICON_KIND_BITMAP, {1, 0, 0, 0}},
      {"empty payload", ICON_KIND_BITMAP, {}},
      {"unknown kind", 77004, concat(header(1, 1), {1, 1, 1})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The file is replaced in each round, so "x" is its only record and an earlier case cannot be
    // found instead.
    writeFile("icons.ncc", libraryWith("x", c.kind, c.payload));
    Icon icon("x", (char)1);
    EXPECT_EQ(icon.width, 0);
    EXPECT_EQ(icon.height, 0);
    EXPECT_EQ(icon.kind, 0);
    EXPECT_EQ(icon.data, nullptr);
  }
  // Extra bytes after the pixels are not part of the picture.
  writeFile("icons.ncc", libraryWith("x", ICON_KIND_RGB, concat(header(1, 1), {1, 2, 3, 4, 5})));
  // Five bytes follow a header that needs three. The size comes from the header, and the pixel
  // from the first three bytes.
  Icon longer("x", (char)1);
  EXPECT_EQ(longer.width, 1);
  EXPECT_EQ(longer.GetIconPoint(0, 0), 0x010203u);
  // A name the library lacks, and no library at all.
  Icon missing("y", (char)1);
  EXPECT_EQ(missing.width, 0);
  ASSERT_EQ(unlink("icons.ncc"), 0);
  Icon noLibrary("x", (char)1);
  EXPECT_EQ(noLibrary.width, 0);
}

// A small record claiming a huge picture is refused before its pixels are
// allocated.
TEST_F(IconFile, HugeSizeInASmallRecordAllocatesNothing) {
  // RGB is left out because Icon::dataSize already gives 0 for this size. The other two sizes are
  // valid, about 512 MiB and 4 GiB, so only a comparison with the record's length can refuse them.
  for (unsigned kind : {ICON_KIND_BITMAP, ICON_KIND_INDEXED}) {
    SCOPED_TRACE(kind);
    // The 800 bytes cover the 768 of the colour table, so the indexed record gets past its table
    // and fails on the pixels alone.
    writeFile("icons.ncc", libraryWith("x", kind, concat(concat(header(65535, 65535), {20, 0, 0, 0}), Bytes(800, 0))));
    // Starting from -1 shows that the 0 below was set by the call.
    int width = -1;
    // The allocator reports a request above 1 MiB on standard error, so an empty text means that
    // no pixel buffer of the claimed size was asked for.
    std::string errors = standardErrorUnderOneMebibyte([&] { width = Icon("x", (char)1).width; });
    EXPECT_EQ(width, 0);
    EXPECT_EQ(errors, "");
  }
}

// A file-size limit for the process, standing in for a full disk: a write
// past it fails with EFBIG (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // The default action of SIGXFSZ ends the process. It is ignored before the limit is set, so a
    // write that is too long returns an error instead.
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    // The copy keeps the hard limit. Only the soft one is lowered, which a process may raise again
    // without privileges.
    struct rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit goes back first, so the signal's old handling returns only when the small limit no
    // longer applies.
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  // The state before the constructor, which the destructor puts back: the limits here and the
  // signal handler below.
  struct rlimit old_;
  void (*oldHandler_)(int);
};

// Replacing an icon on a full disk: wherever the writing stops, the save
// reports failure and the old icon is still the one read; once the disk has
// room, the replacement gives the same file as on an empty disk.
TEST_F(IconFile, SaveThatRunsOutOfDiskKeepsTheOldIcon) {
  ASSERT_EQ(IconLibCreate(), 1);
  Icon old(ICON_BITMAP, 1, 1);
  old.SetIconPoint(0, 0, 1);
  ASSERT_EQ(old.IconSaveIcon("a"), 1);
  const Bytes before = readFile("icons.ncc");
  ASSERT_EQ(before.size(), 39u);
  Icon replacement(ICON_BITMAP, 2, 1);
  replacement.SetIconPoint(1, 0, 1);
  // The new record goes at the old terminator (35): L, A, N, "a", kind,
  // width, height, one pixel byte, then the new terminator up to 66.
  const Bytes alone = libraryWith("a", ICON_KIND_BITMAP, concat(header(2, 1), {0x02}));
  // The old terminator is dropped from the first part and the eight magic bytes from the second:
  // 35 + 31 = 66 bytes.
  Bytes expected = concat(Bytes(before.begin(), before.end() - 4), Bytes(alone.begin() + 8, alone.end()));
  expected[12] = 0;  // the old record's A
  ASSERT_EQ(expected.size(), 66u);
  // The limits run from no growth at all to one byte short of the finished file, so the writing is
  // stopped at each possible length.
  for (rlim_t limit = 39; limit < 66; limit++) {
    SCOPED_TRACE(limit);
    writeFile("icons.ncc", before);
    // Declared outside the inner block, so that the result outlives the limit and the checks below
    // run with normal file sizes.
    int saved;
    {
      FileSizeLimit full(limit);
      saved = replacement.IconSaveIcon("a");
    }
    EXPECT_EQ(saved, 0);
    Icon back("a", (char)1);
    EXPECT_EQ(back.width, 1);
    EXPECT_EQ(back.GetIconPoint(0, 0), 1u);
    // The same save without the limit must also cope with whatever the failed attempt left behind,
    // and end in exactly the expected bytes.
    EXPECT_EQ(replacement.IconSaveIcon("a"), 1);
    EXPECT_EQ(readFile("icons.ncc"), expected);
  }
}

TEST(IconMemory, KindsAllocateTheirSizeAndOthersNothing) {
  struct Case {
    int kind, width, height;
    unsigned long size;
  };
  // Bitmap sizes round up to whole bytes: 9 bits take 2, and 65535 by 65535 bits take 536854529,
  // the last byte holding a single bit. The same size in RGB would pass 4 GiB and gives 0, as do
  // an unknown kind, a side below 1 and a side above 65535.
  for (const Case &c : {Case{ICON_BITMAP, 3, 3, 2}, Case{ICON_BITMAP, 16, 16, 32}, Case{ICON_INDEXED, 12, 12, 144},
                        Case{ICON_RGB, 5, 2, 30}, Case{0, 4, 4, 0}, Case{4, 4, 4, 0}, Case{ICON_INDEXED, 0, 5, 0},
                        Case{ICON_INDEXED, 5, -1, 0}, Case{ICON_BITMAP, 65536, 1, 0},
                        Case{ICON_BITMAP, 65535, 65535, 536854529}, Case{ICON_RGB, 65535, 65535, 0}}) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.width << "x" << c.height);
    EXPECT_EQ(Icon::dataSize(c.kind, c.width, c.height), c.size);
    // The largest bitmap is checked by its computed size only, which avoids allocating half a
    // gigabyte.
    if (c.size > 1000) continue;
    Icon icon(c.kind, c.width, c.height);
    if (c.size == 0) {
      EXPECT_EQ(icon.data, nullptr);
      EXPECT_EQ(icon.width, 0);
      continue;
    }
    ASSERT_NE(icon.data, nullptr);
    EXPECT_EQ(icon.kind, c.kind);
    EXPECT_EQ(icon.width, c.width);
    for (unsigned long i = 0; i < c.size; i++) EXPECT_EQ(icon.data[i], 0);
  }
  Icon empty;
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.kind, 0);
  EXPECT_EQ(empty.data, nullptr);
}

TEST(IconMemory, PointsReadBackInEachKindAndOutsideIsIgnored) {
  struct Case {
    int kind;
    unsigned written, read;
  };
  // Each kind keeps only the bits it can hold: a bitmap bit 0, so 3 reads as 1 and 2 as 0; an
  // indexed pixel the low byte, so 0x1FF reads as 0xFF; RGB the low 24 bits.
  for (const Case &c : {Case{ICON_BITMAP, 1, 1}, Case{ICON_BITMAP, 3, 1}, Case{ICON_BITMAP, 2, 0},
                        Case{ICON_INDEXED, 19, 19}, Case{ICON_INDEXED, 0x1FF, 0xFF}, Case{ICON_RGB, 0x123456, 0x123456},
                        Case{ICON_RGB, 0xFF00FF00, 0x00FF00}}) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.written);
    Icon icon(c.kind, 5, 3);
    icon.SetIconPoint(4, 2, c.written);
    EXPECT_EQ(icon.GetIconPoint(4, 2), c.read);
    EXPECT_EQ(icon.GetIconPoint(3, 2), 0u);
    // Without a check on x, the point (5, 0) would be pixel 5, which is (0, 1). The count below
    // would then find a stray pixel.
    for (int x : {-1, 5, 100})
      for (int y : {-1, 0, 3}) {
        icon.SetIconPoint(x, y, 0xFFFFFF);
        EXPECT_EQ(icon.GetIconPoint(x, y), 0u);
      }
    unsigned long lit = 0;
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 5; x++) lit += icon.GetIconPoint(x, y) != 0;
    EXPECT_EQ(lit, c.read != 0 ? 1u : 0u);
  }
  // A bitmap pixel is cleared again by a value with bit 0 clear.
  Icon bitmap(ICON_BITMAP, 9, 1);
  bitmap.SetIconPoint(8, 0, 1);
  EXPECT_EQ(bitmap.data[1], 0x01);
  bitmap.SetIconPoint(8, 0, 0);
  EXPECT_EQ(bitmap.data[1], 0x00);
  Icon empty;
  empty.SetIconPoint(0, 0, 1);
  EXPECT_EQ(empty.GetIconPoint(0, 0), 0u);
}

TEST(IconScaling, NewSizeKeepsTheRatioOrStretches) {
  struct Case {
    int iconWidth, iconHeight, width, height;
    MotifIconConvertMode_t mode;
    int newWidth, newHeight;
  };
  const int big = INT_MAX;
  // FIT takes the side that limits: 412 by 90 in a box of 100 gives 90 * 100 / 412 = 21.8, rounded
  // to 22. For 2 by 1 at INT_MAX the half is 1073741823.5, rounded up to big / 2 + 1. A mode that
  // is neither of the two named ones stretches.
  for (const Case &c : {Case{12, 12, 24, 24, MOTIF_ICON_FIT, 24, 24}, Case{12, 12, 24, 12, MOTIF_ICON_FIT, 12, 12},
                        Case{12, 12, 6, 9, MOTIF_ICON_FIT, 6, 6}, Case{12, 12, 20, 10, MOTIF_ICON_STRETCH, 20, 10},
                        Case{412, 90, 100, 100, MOTIF_ICON_FIT, 100, 22}, Case{12, 12, 7, 5, (MotifIconConvertMode_t)2, 7, 5},
                        // A side that rounds to nothing keeps one pixel.
                        Case{1, 100, 10, 10, MOTIF_ICON_FIT, 1, 10},
                        // Requests far beyond any picture still fill the box.
                        Case{1, 1, big, big, MOTIF_ICON_FIT, big, big}, Case{2, 1, big, big, MOTIF_ICON_FIT, big, big / 2 + 1},
                        Case{1, 1, big, 5, MOTIF_ICON_FIT, 5, 5}}) {
    SCOPED_TRACE(testing::Message() << c.iconWidth << "x" << c.iconHeight << " asked " << c.width << "x" << c.height
                                    << " mode " << (int)c.mode);
    int w = -1, h = -1;
    ASSERT_TRUE(IconScaledSize(c.iconWidth, c.iconHeight, c.width, c.height, c.mode, &w, &h));
    EXPECT_EQ(w, c.newWidth);
    EXPECT_EQ(h, c.newHeight);
  }
  int w, h;
  // A requested side of zero or less is refused in both modes, and w and h are not read
  // afterwards.
  EXPECT_FALSE(IconScaledSize(12, 12, 0, 5, MOTIF_ICON_FIT, &w, &h));
  EXPECT_FALSE(IconScaledSize(12, 12, 5, -1, MOTIF_ICON_STRETCH, &w, &h));
}

TEST(IconMemory, DefaultIconIsTheQuestionMark) {
  Icon *icon = IconLoadDefaultIcon();
  ASSERT_NE(icon, nullptr);
  // Both calls give the same object, which callers share, so the test does not delete it.
  EXPECT_EQ(icon, IconLoadDefaultIcon());
  EXPECT_EQ(icon->width, 16);
  EXPECT_EQ(icon->height, 16);
  EXPECT_EQ(icon->kind, ICON_BITMAP);
  EXPECT_EQ(icon->colourCount, 2);
  EXPECT_EQ(icon->sharedData, 1);
  int lit = 0;
  std::vector<int> rowOne;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      if (icon->GetIconPoint(x, y)) {
        lit++;
        if (y == 1) rowOne.push_back(x);
      }
  EXPECT_EQ(lit, 25);
  EXPECT_EQ(rowOne, (std::vector<int>{7, 8, 9}));
  // Row 1 starts at byte 2. The lowest bit is the leftmost pixel, so x = 7 is bit 7 of this byte,
  // and 8 and 9 are bits 0 and 1 of the next.
  EXPECT_EQ(icon->data[2], 0x80);
  EXPECT_EQ(icon->data[3], 0x03);
  // Its data is shared: writing a pixel changes nothing.
  icon->SetIconPoint(0, 0, 1);
  EXPECT_EQ(icon->GetIconPoint(0, 0), 0u);
}

}  // namespace
