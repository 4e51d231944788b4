// Tests of the icon library file "icons.ncc": the exact bytes it holds, the
// record search, replacing, deleting, compacting, the source-text emitter,
// damaged files and the built-in array. Each test runs in its own empty
// directory, since the library lives in the current directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "iconlibrary.h"
#include "scratch_directory.h"

namespace {

// A library image built by hand: magic, the given records, terminator.
struct Record {
  // L and A are stored as given and not computed, so a test can write a damaged or deleted record.
  // N always follows from the name, and a wrong N has to be patched into the finished bytes.
  unsigned l, a;
  std::string name;  // written with its zero byte
  unsigned kind;
  Bytes payload;
};

Bytes libraryImage(const std::vector<Record> &records) {
  Bytes b = {'N', 'C', 'C', '-', '1', '7', '0', '1'};
  for (const Record &r : records) {
    putLittle(b, r.l);
    putLittle(b, r.a);
    putLittle(b, (unsigned)r.name.size() + 1);
    b.insert(b.end(), r.name.begin(), r.name.end());
    b.push_back(0);
    putLittle(b, r.kind);
    b.insert(b.end(), r.payload.begin(), r.payload.end());
  }
  putLittle(b, 0);
  return b;
}

// A well-formed live record.
Record live(const std::string &name, unsigned kind, const Bytes &payload) {
  // For "a" with nine payload bytes A is 4 + 2 + 4 + 9 = 19. L adds A's own four bytes and is 23.
  unsigned a = 4 + (unsigned)name.size() + 1 + 4 + (unsigned)payload.size();
  return Record{a + 4, a, name, kind, payload};
}

// Writes a bitmap record the way an icon is saved: width, height, then the
// pixel bits.
bool saveBitmap(const char *name, unsigned width, unsigned height, const Bytes &bits) {
  IconLibrary *lib = IconLibWriteOpen(name, ICON_KIND_BITMAP);
  if (lib == nullptr) return false;
  Bytes head;
  putLittle(head, width);
  putLittle(head, height);
  // The calls append to one payload, so the header has to go first. If it comes up short, the
  // pixel bits are not written.
  bool ok = IconLibWriteWrite(lib, head.data(), 8) == 8 &&
            IconLibWriteWrite(lib, bits.data(), (int)bits.size()) == (int)bits.size();
  // Closing stands before ok in the condition, so the library is closed even when a write came up
  // short.
  return IconLibWriteClose(lib) == 1 && ok;
}

// The payload of a record, read through a read-open on the file.
bool readPayload(const char *name, int *kind, Bytes *payload) {
  int size = -1;
  // The last argument is 1, so the record must come from the file and not from the built-in array.
  IconLibrary *lib = IconLibReadOpen(name, kind, &size, 1);
  if (lib == nullptr) return false;
  payload->assign((size_t)size, 0);
  // The request is ten bytes larger than the buffer and relies on IconLibReadRead stopping at the
  // end of the payload. An empty payload is not read at all, since data() of an empty vector may
  // be null.
  int got = size == 0 ? 0 : IconLibReadRead(lib, payload->data(), size + 10);
  IconLibReadClose(lib);
  return got == size;
}

// Names come in file order. A library that cannot be opened gives an empty list, the same as one
// without live records, and a damaged record ends the list early.
std::vector<std::string> liveNames(char fileOnly) {
  std::vector<std::string> names;
  IconLibrary *lib = IconLibSearchOpen(fileOnly);
  if (lib == nullptr) return names;
  char name[ICON_LIB_NAME_MAX];
  int kind, size;
  while (IconLibSearchNext(lib, name, &kind, &size)) names.push_back(name);
  IconLibSearchClose(lib);
  return names;
}

// These bytes do not pass through libraryImage, so an error in that helper cannot hide here. The
// magic takes 8, the record 4 + 23 and the terminator 4, which makes 39.
const Bytes kOnePixelA = {0x4E, 0x43, 0x43, 0x2D, 0x31, 0x37, 0x30, 0x31, 0x17, 0x00, 0x00, 0x00, 0x13,
                          0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0xC9, 0x2C, 0x01, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};

class IconLibraryFile : public ScratchDirectory {};

TEST_F(IconLibraryFile, NewLibraryWithOnePixelBitmapIsExactly39Bytes) {
  ASSERT_EQ(IconLibCreate(), 1);
  // An empty library is the magic followed by the zero terminator, 12 bytes.
  EXPECT_EQ(readFile("icons.ncc"), libraryImage({}));
  ASSERT_TRUE(saveBitmap("a", 1, 1, {0x01}));
  EXPECT_EQ(readFile("icons.ncc"), kOnePixelA);
  int kind = 0;
  Bytes payload;
  ASSERT_TRUE(readPayload("a", &kind, &payload));
  EXPECT_EQ(kind, ICON_KIND_BITMAP);
  EXPECT_EQ(payload, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST_F(IconLibraryFile, RewritingANameDeletesTheOldRecordAndAppendsTheNew) {
  ASSERT_EQ(IconLibCreate(), 1);
  ASSERT_TRUE(saveBitmap("a", 1, 1, {0x01}));
  ASSERT_TRUE(saveBitmap("a", 2, 1, {0x02}));
  Bytes expected = libraryImage({live("a", 77001, {1, 0, 0, 0, 1, 0, 0, 0, 1}),  //
                                 live("a", 77001, {2, 0, 0, 0, 1, 0, 0, 0, 2})});
  // The old record keeps its L, which is still needed to step over it. Its A was 19, so clearing
  // the lowest byte makes the whole integer 0.
  expected[12] = 0;  // the old record's A
  EXPECT_EQ(readFile("icons.ncc"), expected);
  int kind;
  Bytes payload;
  ASSERT_TRUE(readPayload("a", &kind, &payload));
  EXPECT_EQ(payload, (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 2}));
  // The name is listed once although two records carry it, because the search passes over those
  // whose A is 0.
  EXPECT_EQ(liveNames(1), std::vector<std::string>{"a"});
}

TEST_F(IconLibraryFile, DeleteMarksTheFirstLiveRecordOnly) {
  ASSERT_EQ(IconLibCreate(), 1);
  ASSERT_TRUE(saveBitmap("a", 1, 1, {1}));
  ASSERT_TRUE(saveBitmap("b", 1, 1, {0}));
  Bytes before = readFile("icons.ncc");
  // An empty name, a null one and one that the library lacks must leave the file byte for byte as
  // it was.
  IconLibDelete("");
  IconLibDelete(nullptr);
  IconLibDelete("c");
  EXPECT_EQ(readFile("icons.ncc"), before);
  IconLibDelete("a");
  Bytes after = before;
  // Offset 12 follows the 8 magic bytes and the first L. Nothing else may change, so the deleted
  // record's name and payload stay in the file.
  after[12] = 0;
  EXPECT_EQ(readFile("icons.ncc"), after);
  int kind;
  Bytes payload;
  EXPECT_FALSE(readPayload("a", &kind, &payload));
  EXPECT_TRUE(readPayload("b", &kind, &payload));
  EXPECT_EQ(liveNames(1), std::vector<std::string>{"b"});
}

TEST_F(IconLibraryFile, ReorgDropsDeletedRecordsAndKeepsTheLiveOnesInOrder) {
  ASSERT_EQ(IconLibCreate(), 1);
  ASSERT_TRUE(saveBitmap("a", 1, 1, {1}));
  ASSERT_TRUE(saveBitmap("b", 1, 1, {1}));
  ASSERT_TRUE(saveBitmap("c", 1, 1, {0}));
  // Writing "b" again deletes its first record and appends a new one behind "c". With "a" deleted
  // below, the live order becomes c, b and then d.
  ASSERT_TRUE(saveBitmap("b", 1, 1, {0}));
  IconLibDelete("a");
  // A payload longer than one copy piece crosses piece boundaries.
  Bytes big(1203);
  // The pattern repeats only after 256 bytes, so a piece that was lost, doubled or shifted in
  // copying would show.
  for (size_t i = 0; i < big.size(); i++) big[i] = (unsigned char)(i * 7);
  // One row of 1203 * 8 = 9624 pixels needs exactly the 1203 bytes. 9624 is 0x2598, hence the
  // 0x98, 0x25 that opens the expected payload.
  ASSERT_TRUE(saveBitmap("d", 1203 * 8, 1, big));
  ASSERT_EQ(IconLibReorg(), 1);
  Bytes bigPayload = {0x98, 0x25, 0, 0, 1, 0, 0, 0};
  bigPayload.insert(bigPayload.end(), big.begin(), big.end());
  EXPECT_EQ(readFile("icons.ncc"), libraryImage({live("c", 77001, {1, 0, 0, 0, 1, 0, 0, 0, 0}),
                                                 live("b", 77001, {1, 0, 0, 0, 1, 0, 0, 0, 0}),
                                                 live("d", 77001, bigPayload)}));
  EXPECT_EQ(liveNames(1), (std::vector<std::string>{"c", "b", "d"}));
}

TEST_F(IconLibraryFile, NameMatchCoversTheWholeName) {
  ASSERT_EQ(IconLibCreate(), 1);
  ASSERT_TRUE(saveBitmap("file32", 1, 1, {1}));
  int kind;
  Bytes payload;
  // A shorter and a longer name are both tried, since a comparison over the length of just one of
  // the two would accept one of them.
  EXPECT_FALSE(readPayload("file", &kind, &payload));
  EXPECT_FALSE(readPayload("file320", &kind, &payload));
  ASSERT_TRUE(saveBitmap("file", 2, 1, {3}));
  ASSERT_TRUE(readPayload("file", &kind, &payload));
  // The first payload byte is the low byte of the width, which tells the two records apart: 2 for
  // "file" and 1 for "file32".
  EXPECT_EQ(payload[0], 2);
  ASSERT_TRUE(readPayload("file32", &kind, &payload));
  EXPECT_EQ(payload[0], 1);
  // Writing "file" did not delete "file32".
  EXPECT_EQ(liveNames(1), (std::vector<std::string>{"file32", "file"}));
}

TEST_F(IconLibraryFile, AnotherMagicIsRefusedByEveryOperation) {
  Bytes image = libraryImage({live("a", 77001, {1, 0, 0, 0, 1, 0, 0, 0, 1})});
  image[7] = '2';
  // The record itself is well formed, so the changed last byte of the magic is the only reason for
  // the refusals below.
  writeFile("icons.ncc", image);
  int kind, size;
  EXPECT_EQ(IconLibReadOpen("a", &kind, &size, 1), nullptr);
  EXPECT_EQ(IconLibSearchOpen(1), nullptr);
  EXPECT_EQ(IconLibWriteOpen("b", ICON_KIND_BITMAP), nullptr);
  IconLibDelete("a");
  EXPECT_EQ(IconLibReorg(), 0);
  EXPECT_EQ(IconLibCreateCFile("out.c"), 0);
  EXPECT_EQ(readFile("icons.ncc"), image);
  EXPECT_EQ(access("out.c", F_OK), -1);
  // No temporary was left beside it.
  EXPECT_EQ(system("test $(ls -A | wc -l) -eq 1"), 0);
}

TEST_F(IconLibraryFile, EmitterWritesTheArraySourceTwelveBytesALine) {
  ASSERT_EQ(IconLibCreate(), 1);
  ASSERT_TRUE(saveBitmap("a", 1, 1, {0x01}));
  ASSERT_EQ(IconLibCreateCFile("icons.c"), 1);
  Bytes text = readFile("icons.c");
  std::string expected =
      "/* automatic generated icon-datafile */ \n"
      "/* MUST NOT BE CHANGED */ \n\n"
      "char icon_memory_datei[] =\n"
      " {\n  ";
  // Every byte is followed by a comma and a space, even at the end of a line. The 39 bytes fill
  // three lines and leave three bytes on a fourth.
  for (size_t i = 0; i < kOnePixelA.size(); i++) {
    char byte[8];
    snprintf(byte, sizeof byte, "0x%02x, ", kOnePixelA[i]);
    expected += byte;
    if ((i + 1) % 12 == 0) expected += "\n  ";
  }
  // The closing 0 is an element of its own, so the array is one byte longer than the library it
  // holds.
  expected += "0  };\n";
  EXPECT_EQ(std::string(text.begin(), text.end()), expected);
  // One line break is also spelled out by hand, as a check on the loop that built the expected
  // text.
  EXPECT_NE(expected.find("0x4e, 0x43, 0x43, 0x2d, 0x31, 0x37, 0x30, 0x31, 0x17, 0x00, 0x00, 0x00, \n  0x13"),
            std::string::npos);
}

TEST_F(IconLibraryFile, NewFileTakesTheUmaskAndLeavesAPlantedLinkAlone) {
  writeFile("victim", {'k', 'e', 'e', 'p'});
  // The link has the literal name of a temporary-file pattern. Opening that name without filling
  // in the X's would follow the link and write into "victim".
  ASSERT_EQ(symlink("victim", "icons.ncc.XXXXXX"), 0);
  // The mask decides the result: 0666 without the bits of 022 is 0644, while a temporary file made
  // by mkstemp starts with 0600.
  mode_t old = umask(022);
  int created = IconLibCreate();
  struct stat st;
  int statted = stat("icons.ncc", &st);
  bool saved = saveBitmap("a", 1, 1, {1});
  int reorganised = IconLibReorg();
  struct stat after;
  int stattedAfter = stat("icons.ncc", &after);
  // The results are collected first and asserted only after the mask is restored, because a failed
  // ASSERT leaves the test at once and would keep the changed mask for later tests.
  umask(old);
  ASSERT_EQ(created, 1);
  ASSERT_TRUE(saved);
  ASSERT_EQ(statted, 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(reorganised, 1);
  ASSERT_EQ(stattedAfter, 0);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  // Compacting a library whose only record is live must give back the same 39 bytes.
  EXPECT_EQ(readFile("icons.ncc"), kOnePixelA);
  EXPECT_EQ(readFile("victim"), (Bytes{'k', 'e', 'e', 'p'}));
  struct stat link;
  // lstat looks at the link itself, where stat would follow it to "victim".
  ASSERT_EQ(lstat("icons.ncc.XXXXXX", &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// A link planted at "icons.ncc" may be read through, but nothing is written
// into the file it names.
TEST_F(IconLibraryFile, LinkAtTheLibraryIsNotWrittenThrough) {
  ASSERT_EQ(IconLibCreate(), 1);
  ASSERT_TRUE(saveBitmap("a", 1, 1, {0x01}));
  // The finished library moves to another name and the link takes its place, so reading has valid
  // content to find behind it.
  ASSERT_EQ(rename("icons.ncc", "victim"), 0);
  ASSERT_EQ(symlink("victim", "icons.ncc"), 0);
  int kind;
  Bytes payload;
  EXPECT_TRUE(readPayload("a", &kind, &payload));
  // Appending, replacing and deleting are each tried through the link, and the target must keep
  // its bytes.
  EXPECT_EQ(IconLibWriteOpen("b", ICON_KIND_BITMAP), nullptr);
  EXPECT_FALSE(saveBitmap("a", 2, 1, {0x02}));
  IconLibDelete("a");
  EXPECT_EQ(readFile("victim"), kOnePixelA);
  struct stat st;
  // The link must still be there too: an operation that put a new file in its place would leave
  // "victim" intact and pass the check above.
  ASSERT_EQ(lstat("icons.ncc", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(IconLibraryFile, DamagedRecordEndsTheSearch) {
  const Bytes pixel = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Record good = live("a", 77001, pixel);
  // Each record breaks one rule. L must stay inside the file and be at least 4 to hold A. A may be
  // at most L - 4, here 19, and gets 20. A must be at least 8 for N and the kind, and gets 7. A
  // deleted record needs a valid L as well, since the search steps over it by that length.
  struct Case {
    const char *what;
    Record record;
  } cases[] = {
      {"L past the end", {good.l + 100, good.a, "a", 77001, pixel}},
      {"L below 4", {3, good.a, "a", 77001, pixel}},
      {"A beyond L", {good.l, good.l - 3, "a", 77001, pixel}},
      {"A too small for N and kind", {good.l, 7, "a", 77001, pixel}},
      {"deleted record L past the end", {0xFFFFFFF0u, 0, "a", 77001, pixel}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A good "b" follows the damaged record. It must not be found, because the place where it
    // starts can no longer be relied on.
    writeFile("icons.ncc", libraryImage({c.record, live("b", 77001, pixel)}));
    Bytes image = readFile("icons.ncc");
    int kind, size;
    EXPECT_EQ(IconLibReadOpen("a", &kind, &size, 1), nullptr);
    EXPECT_EQ(IconLibReadOpen("b", &kind, &size, 1), nullptr);
    EXPECT_TRUE(liveNames(1).empty());
    // Appending needs the terminator, which lies beyond the damage, so the open fails before
    // anything is written.
    EXPECT_EQ(IconLibWriteOpen("c", ICON_KIND_BITMAP), nullptr);
    IconLibDelete("b");
    EXPECT_EQ(IconLibReorg(), 0);
    EXPECT_EQ(readFile("icons.ncc"), image);
  }
  // N beyond A - 8 (the name runs into the next record).
  Bytes image = libraryImage({good, live("b", 77001, pixel)});
  // Offset 16 is the low byte of the first record's N. With A = 19 the name may take at most 11
  // bytes, so 200 is too long.
  image[16] = 200;
  writeFile("icons.ncc", image);
  int kind, size;
  EXPECT_EQ(IconLibReadOpen("b", &kind, &size, 1), nullptr);
  EXPECT_TRUE(liveNames(1).empty());
  // A file cut inside a record, or without its terminator: the records
  // before the cut are found, nothing is appended.
  Bytes whole = libraryImage({good});
  // Of the 39 bytes, a cut at 35 removes just the terminator and "a" is still found. At 34 the
  // last payload byte is gone and the record no longer fits, and at 10 even the first L is
  // incomplete.
  struct Cut {
    size_t size;
    std::vector<std::string> names;
  } cuts[] = {{whole.size() - 4, {"a"}}, {whole.size() - 5, {}}, {10, {}}};
  for (const Cut &cut : cuts) {
    writeFile("icons.ncc", Bytes(whole.begin(), whole.begin() + (long)cut.size));
    EXPECT_EQ(liveNames(1), cut.names) << cut.size;
    EXPECT_EQ(IconLibWriteOpen("c", ICON_KIND_BITMAP), nullptr) << cut.size;
    // Replacing a record found before the damage leaves it live.
    EXPECT_EQ(IconLibWriteOpen("a", ICON_KIND_BITMAP), nullptr) << cut.size;
    // Opening "a" for writing must not mark the old record deleted before it is known that the new
    // one can be appended.
    EXPECT_EQ(readFile("icons.ncc"), Bytes(whole.begin(), whole.begin() + (long)cut.size)) << cut.size;
  }
}

TEST_F(IconLibraryFile, ReadingStopsAtThePayloadAndChecksTheMode) {
  writeFile("icons.ncc", libraryImage({live("a", 77003, {1, 2, 3, 4, 5}), live("b", 77002, {})}));
  int kind = 0, size = 0;
  IconLibrary *lib = IconLibReadOpen("a", &kind, &size, 1);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(kind, 77003);
  EXPECT_EQ(size, 5);
  unsigned char buf[16] = {};
  EXPECT_EQ(IconLibReadRead(lib, buf, 3), 3);
  // Sixteen bytes are asked for with two left. The read returns those two and does not run on into
  // the record of "b".
  EXPECT_EQ(IconLibReadRead(lib, buf + 3, 16), 2);
  EXPECT_EQ(IconLibReadRead(lib, buf, 16), 0);
  EXPECT_EQ(memcmp(buf, "\1\2\3\4\5", 5), 0);
  IconLibReadClose(lib);
  IconLibrary *search = IconLibSearchOpen(1);
  ASSERT_NE(search, nullptr);
  // A handle opened for searching refuses both reading and writing of payload, and the search that
  // follows still starts at the first record.
  EXPECT_EQ(IconLibReadRead(search, buf, 1), 0);
  EXPECT_EQ(IconLibWriteWrite(search, buf, 1), 0);
  char name[ICON_LIB_NAME_MAX];
  ASSERT_EQ(IconLibSearchNext(search, name, &kind, &size), 1);
  EXPECT_STREQ(name, "a");
  ASSERT_EQ(IconLibSearchNext(search, name, &kind, &size), 1);
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(kind, 77002);
  EXPECT_EQ(size, 0);
  // At the terminator the search returns 0 and also clears its outputs, so the last name is not
  // left standing in the buffer.
  EXPECT_EQ(IconLibSearchNext(search, name, &kind, &size), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(kind, 0);
  IconLibSearchClose(search);
}

TEST_F(IconLibraryFile, MissingFileOrFifoFailsWithoutHanging) {
  int kind, size;
  // With the last argument 0 the built-in array may be searched too, so this fails only because
  // neither place has "a".
  EXPECT_EQ(IconLibReadOpen("a", &kind, &size, 0), nullptr);  // not in the built-in set
  EXPECT_EQ(IconLibSearchOpen(1), nullptr);
  EXPECT_EQ(IconLibWriteOpen("a", ICON_KIND_BITMAP), nullptr);
  EXPECT_EQ(IconLibReorg(), 0);
  // Opening a FIFO normally waits for the other end. Nobody opens it here, so an open that waited
  // would keep the test from finishing.
  ASSERT_EQ(mkfifo("icons.ncc", 0600), 0);
  EXPECT_EQ(IconLibReadOpen("a", &kind, &size, 1), nullptr);
  EXPECT_EQ(IconLibWriteOpen("a", ICON_KIND_BITMAP), nullptr);
}

// The low-level operations over an array in place of the built-in one.
TEST(IconLibraryArray, ReadsSeeksAndSearchesInsideTheArrayOnly) {
  // The first record takes 4 + 15 = 19 bytes and the second 4 + 16 = 20. With magic, terminator
  // and the extra byte the array has 52.
  Bytes image = libraryImage({live("x", 77001, {7}), live("y", 77002, {8, 9})});
  image.push_back(0);  // the array's extra final zero byte
  IconLibrary lib;
  lib.Init(LIB_READ);
  lib.base = image.data();
  lib.baseSize = image.size();
  // The path does not exist, so success means that the array was used.
  ASSERT_EQ(lib.Open(O_RDONLY, "/nonexistent/icons.ncc"), 1);
  EXPECT_EQ(lib.memory, 1);
  EXPECT_EQ(lib.fd, -1);
  // The check reads the magic and leaves the position behind it, at 8, where ReadInt then finds
  // the first L.
  ASSERT_EQ(lib.CheckValid(), 1);
  unsigned int l = 0;
  ASSERT_EQ(lib.ReadInt(&l), 1);
  EXPECT_EQ(l, 4u + 4 + 2 + 4 + 1);
  // Any whence but 0 is relative in the array.
  ASSERT_EQ(lib.Seek(4, 2), 1);
  EXPECT_EQ(lib.pos, 16u);
  ASSERT_EQ(lib.Seek(-4, 1), 1);
  EXPECT_EQ(lib.pos, 12u);
  // From 12 this would reach -1. A refused seek leaves the position unchanged, which the check
  // after the next one confirms.
  EXPECT_EQ(lib.Seek(-13, 1), 0);
  EXPECT_EQ(lib.Seek((long)image.size() + 1, 0), 0);
  EXPECT_EQ(lib.pos, 12u);
  // FindRecord searches from the current position, so it has to be put back on the first record
  // before each search.
  ASSERT_EQ(lib.Seek(8, 0), 1);
  unsigned long at = 0;
  unsigned int n = 0;
  ASSERT_EQ(lib.FindRecord("y", &at, &n), 1);
  // The result is where the record's L starts, 8 + 19 = 27, and n is the stored name length with
  // its zero byte.
  EXPECT_EQ(at, 8u + 19);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(lib.Seek(8, 0), 1);
  // Reaching the terminator without a match gives 0, which differs from the -1 for a damaged
  // record below.
  EXPECT_EQ(lib.FindRecord("z", &at, &n), 0);
  unsigned char past[8];
  ASSERT_EQ(lib.Seek((long)image.size() - 2, 0), 1);
  // Two bytes are left and three are asked for. ReadBytes fails as a whole and does not deliver a
  // part.
  EXPECT_EQ(lib.ReadBytes(past, 3), 0);
  EXPECT_EQ(lib.WriteInt(1), 0);
  lib.Close();

  // A damaged length in the array ends the search inside the array.
  image[8] = 0xFF;
  // The low two bytes of the first L now make it 65535, far beyond the 52 bytes of the array.
  image[9] = 0xFF;
  IconLibrary damaged;
  damaged.Init(LIB_READ);
  damaged.base = image.data();
  damaged.baseSize = image.size();
  ASSERT_EQ(damaged.Open(O_RDONLY, nullptr), 1);
  ASSERT_EQ(damaged.CheckValid(), 1);
  EXPECT_EQ(damaged.FindRecord("y", &at, &n), -1);
  damaged.Close();

  // The file-only flag, and an array whose first byte is 0, leave the array.
  IconLibrary fileOnly;
  fileOnly.Init(LIB_READ);
  fileOnly.base = image.data();
  fileOnly.baseSize = image.size();
  // Turning memory reading off sends Open to the file, and since that path does not exist, the
  // result is 0 despite a usable array.
  fileOnly.setMemoryRead(0);
  EXPECT_EQ(fileOnly.Open(O_RDONLY, "/nonexistent/icons.ncc"), 0);
  IconLibrary empty;
  empty.Init(LIB_READ);
  // A first byte of 0 marks the array as empty, so Open turns to the file here as well and fails
  // on the missing path.
  static const unsigned char none[] = {0};
  empty.base = none;
  empty.baseSize = sizeof none;
  EXPECT_EQ(empty.Open(O_RDONLY, "/nonexistent/icons.ncc"), 0);
}

}  // namespace
