// The pick list's routines in this process, over a restore list made here:
// the marks an answer sets, the row texts and the size column of objects
// stored through the programming interface, the rows in unique order, the
// screen's layout, and what an accepted or cancelled dialogue leaves in the
// entries. (The core and the numbered repository are set up by the
// routines' test environment of this program.)

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bigendian.h"
#include "dates.h"
#include "kvoc.h"
#include "kvoc_support.h"
#include "mem.h"
#include "mempool.h"
#include "picklist.h"
#include "restore.h"

using namespace kvoctest;

namespace {

// The insertion date where a query answer leaves it in the attributes.
void setInserted(Attrib &attrib, const nfDate &date) {
  // The seven bytes of the date are spread over three fields: bytes 0 to 3 go to the word, 4 and 5
  // to the half word, 6 to the last byte. GetFour and GetTwo take them by position, so the result
  // follows the byte layout of nfDate and not the alignment of the attribute fields.
  const auto *bytes = reinterpret_cast<const unsigned char *>(&date);
  attrib.bindingWord = GetFour(bytes);
  attrib.bindingHalfWord = GetTwo(bytes + 4);
  attrib.bindingByte = bytes[6];
}

// What a test states about one object; FakeList turns it into a RestEntry. A case that gives just
// path, name and date gets an active version of 100 bytes. The cases with platformCode 2 are the
// ones whose size column starts with API.
struct Version {
  std::string path;
  std::string name;
  nfDate inserted;
  bool active = true;
  uint64_t size = 100;
  uint8_t platformCode = 12;
};

// A restore list of the versions as the listing leaves it (its pointer
// array in the order given, every entry not done).
class FakeList {
 public:
  // entries_ gets its full length here and is not resized later, because pointers_ and the
  // caller's links hold addresses of its elements.
  explicit FakeList(const std::vector<Version> &versions) : entries_(versions.size()) {
    // The copy comes before the loop: the entries borrow path and name through c_str(), so the
    // strings have to live in this object and not in the caller's argument.
    versions_ = versions;
    for (size_t index = 0; index < versions.size(); ++index) {
      RestEntry &entry = entries_[index];
      // The value initialisation zeroes what the loop doesn't set, among it done and nextLink; the
      // dialogue tests count on both starting at zero.
      entry = RestEntry{};
      entry.fsID = 1;
      entry.path = versions_[index].path.c_str();
      entry.name = versions_[index].name.c_str();
      entry.active = versions_[index].active ? 1 : 0;
      entry.attrib.platformCode = versions_[index].platformCode;
      entry.attrib.size = make64(versions_[index].size);
      setInserted(entry.attrib, versions_[index].inserted);
      pointers_.push_back(&entry);
    }
    // Taken after the loop, since push_back may move the array while it grows.
    object_.list = pointers_.data();
    object_.entries = static_cast<uint32_t>(pointers_.size());
    // The vectors own the entries, so there is no pool to release. A test that needs one puts it
    // in through object().
    object_.pool = MEMPOOL_INVALID;
  }
  RestoreObj *object() { return &object_; }
  // The index is the position in the versions given to the constructor, counted from 0, not the
  // row number on the screen. The two agree (index + 1 is the row) when the versions were given in
  // row order, as files() does.
  RestEntry &entry(size_t index) { return entries_[index]; }
  // Chains link behind the entry at index as a further name of its file.
  void chain(size_t index, RestEntry &link) {
    // The new link takes over the old rest of the chain before the entry points to it; the other
    // order would lose that rest. The caller owns the link and must keep it alive as long as the
    // list is used.
    link.nextLink = entries_[index].nextLink;
    entries_[index].nextLink = &link;
  }

 private:
  std::vector<Version> versions_;
  std::vector<RestEntry> entries_;
  std::vector<RestEntry *> pointers_;
  RestoreObj object_{};
};

// count files /t/f01 ... of one day, every one active.
std::vector<Version> files(int count) {
  std::vector<Version> versions;
  for (int number = 1; number <= count; ++number) {
    char name[16];
    // The padding makes the text order equal the number order up to 99 files, so row n is /f0n or
    // /fn there. With 6000 files the names grow to /f6000, which still fits the buffer.
    std::snprintf(name, sizeof name, "/f%02d", number);
    // The remainder keeps the last date part within 0 to 59: file 59 gets 59, file 60 gets 0
    // again.
    versions.push_back({"/t", name, makeDate(2026, 12, 27, 10, 0, number % 60)});
  }
  return versions;
}

// Gives row numbers as the user types them, from 1, while the pick array counts from 0: a mark in
// pick[2] is reported as 3.
std::set<int> markedRows(const pkPickList &pick) {
  std::set<int> marked;
  for (uint32_t index = 0; index < pick.pickCount; ++index)
    if (pick.pick[index].pick == PICK_MARKED) marked.insert(static_cast<int>(index) + 1);
  return marked;
}

// ---- Marks ---------------------------------------------------------------------------

struct MarksCase {
  const char *name;
  // Rows marked through pkHighlightEntry before the answer is processed.
  std::set<int> before;
  std::string answer;
  // The complete set of marked rows afterwards, so a case also fails on a mark too many.
  std::set<int> after;
};

class Marks : public ::testing::TestWithParam<MarksCase> {};

TEST_P(Marks, AnswerOverFortyRows) {
  const MarksCase &c = GetParam();
  FakeList list(files(40));
  pkPickList pick{list.object(), nullptr, 0};
  // The cases around the end of the list, such as 41 or 38:45+, have their results because there
  // are exactly 40 rows.
  ASSERT_EQ(pkInitEntries(&pick), 40u);
  for (int number : c.before) pkHighlightEntry(&pick, number, PICK_MARK);
  ProcessAnswer(&pick, c.answer.c_str());
  EXPECT_EQ(markedRows(pick), c.after);
  pkFreeEntries(&pick);
}

// In an answer a plain number toggles, + marks and - unmarks. Over the marks 9 and 12, "3:7+ 9
// 12-" marks 3 to 7, toggles 9 off and unmarks 12, which leaves 3 to 7. A range is clipped to the
// list (38:45+ gives 38, 39, 40), one that runs backwards marks nothing, and a number with a
// letter in it is dropped whole: "12a 5" toggles just row 5.
INSTANTIATE_TEST_SUITE_P(
    Table, Marks,
    ::testing::Values(MarksCase{"RangeToggleUnmark", {}, "3:7+ 9 12-", {3, 4, 5, 6, 7, 9}},
                      MarksCase{"RangeToggleUnmarkOverMarks", {9, 12}, "3:7+ 9 12-", {3, 4, 5, 6, 7}},
                      MarksCase{"TwoSingleMarks", {}, "4+ 6+", {4, 6}},
                      MarksCase{"UnmarkRange", {1, 2, 3, 4, 5}, "2:4-", {1, 5}},
                      MarksCase{"Letters", {2}, "abc", {2}},
                      MarksCase{"NumberWithLetter", {}, "12a 5", {5}},
                      MarksCase{"RangeBackwards", {}, "5:3+", {}},
                      MarksCase{"OutsideTheList", {}, "0 41 99+ 41:50+", {}},
                      MarksCase{"RangePastTheEnd", {}, "38:45+", {38, 39, 40}},
                      MarksCase{"RangeFromZero", {}, "0:2+", {1, 2}},
                      // A toggle leaves the pending start in place.
                      MarksCase{"PendingStartSurvivesAToggle", {}, "7: 9 10+", {7, 8, 9, 10}},
                      MarksCase{"RangeEndsThePendingStart", {}, "1:2+ 5+", {1, 2, 5}},
                      MarksCase{"PendingStartWithoutEnd", {}, "7:", {}},
                      MarksCase{"Separators", {}, "2,4\t6\n", {2, 4, 6}},
                      MarksCase{"ToggledTwice", {}, "3 3", {}},
                      MarksCase{"Empty", {8}, "", {8}}),
    [](const ::testing::TestParamInfo<MarksCase> &info) { return std::string(info.param.name); });

TEST(Marks, HighlightModesAndNumbersOutside) {
  FakeList list(files(3));
  pkPickList pick{list.object(), nullptr, 0};
  ASSERT_EQ(pkInitEntries(&pick), 3u);
  pkHighlightEntry(&pick, 2, PICK_TOGGLE);
  pkHighlightEntry(&pick, 3, PICK_MARK);
  // Marking twice must leave the row marked; a toggle in its place would clear it again.
  pkHighlightEntry(&pick, 3, PICK_MARK);
  EXPECT_EQ(markedRows(pick), (std::set<int>{2, 3}));
  pkHighlightEntry(&pick, 3, PICK_UNMARK);
  // Rows 0, 4 and -1 lie outside the three rows and must change nothing, in either mode.
  pkHighlightEntry(&pick, 0, PICK_TOGGLE);
  pkHighlightEntry(&pick, 4, PICK_TOGGLE);
  pkHighlightEntry(&pick, -1, PICK_MARK);
  EXPECT_EQ(markedRows(pick), (std::set<int>{2}));
  pkFreeEntries(&pick);
}

// ---- The rows ------------------------------------------------------------------------

TEST(Rows, UniqueOrderNewestVersionFirstEveryRowUnmarked) {
  // Given out of order on purpose: the path decides first (/s before /t), then the name, then the
  // date. The two versions of /t/a differ in date and state, so the June one has to come before
  // the January one.
  std::vector<Version> versions = {
      {"/t", "/b", makeDate(2026, 1, 1, 0, 0, 0)},
      {"/t", "/a", makeDate(2026, 1, 1, 0, 0, 0), false},
      {"/s", "/z", makeDate(2026, 1, 1, 0, 0, 0)},
      {"/t", "/a", makeDate(2026, 6, 1, 0, 0, 0)},
  };
  FakeList list(versions);
  pkPickList pick{list.object(), nullptr, 0};
  ASSERT_EQ(pkInitEntries(&pick), 4u);
  std::vector<std::string> order;
  for (uint32_t index = 0; index < pick.pickCount; ++index) {
    const RestEntry *entry = pick.pick[index].entry;
    // The state letter tells the two rows of /t/a apart, which have the same path and name.
    order.push_back(std::string(entry->path) + entry->name + (entry->active ? " A" : " I"));
    EXPECT_EQ(pick.pick[index].pick, PICK_NOT_MARKED);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/s/z A", "/t/a A", "/t/a I", "/t/b A"}));
  pkFreeEntries(&pick);
}

TEST(Rows, EmptyListGivesNoRows) {
  FakeList list({});
  pkPickList pick{list.object(), nullptr, 0};
  // No rows means a null pick array as well, so there is nothing to hand to pkFreeEntries.
  EXPECT_EQ(pkInitEntries(&pick), 0u);
  EXPECT_EQ(pick.pick, nullptr);
}

// Without memory for the rows the list's pool goes too, after a line that
// says so.
TEST(Rows, NoMemoryForTheRows) {
  FakeList list(files(6000));
  // A real pool, so that its release can be seen: the handle in the list has to be MEMPOOL_INVALID
  // afterwards.
  list.object()->pool = mpCreate(RM_LIST_POOL_KB);
  ASSERT_NE(list.object()->pool, MEMPOOL_INVALID);
  // Static, because a lambda without captures can read it then.
  static size_t refused;
  refused = 6000 * sizeof(pkPickEntry);
  // Refuses requests of at least the size of the whole row table. With 6000 rows that is large
  // enough to let the small allocations on the way to the message succeed.
  kvoSystemAllocFails = [](size_t bytes) { return bytes >= refused; };
  Redirected io("");
  pkPickList pick{list.object(), nullptr, 0};
  uint32_t rows = pkInitEntries(&pick);
  std::string shown = io.out();
  io.restore();
  // The hook is global: left in place, it would make large allocations fail in the tests that
  // follow. It is cleared before the checks for that reason.
  kvoSystemAllocFails = nullptr;
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(pick.pick, nullptr);
  EXPECT_EQ(list.object()->pool, MEMPOOL_INVALID);
  EXPECT_EQ(shown, "\nOut of memory PickList can't be allocated\n");
}

// The expected date goes through dateFmt too, so the row tests check the place of the date in the
// row and not its format.
std::string dateText(const nfDate &date) {
  char day[DATE_TEXT_SIZE] = "";
  char time[DATE_TEXT_SIZE] = "";
  dateFmt(&date, day, time);
  return std::string(day) + " " + time;
}

// One object, the mode and file space it is shown with, and the row text expected for it.
struct RowCase {
  const char *name;
  Version version;
  int mode;
  const char *fileSpace;
  std::string text;  // after the date and time and a blank
};

class RowText : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowText, Format) {
  const RowCase &c = GetParam();
  FakeList list({c.version});
  pkPickList pick{list.object(), nullptr, 0};
  ASSERT_EQ(pkInitEntries(&pick), 1u);
  char text[PICK_ENTRY_TEXT_SIZE];
  EXPECT_EQ(pkFormatEntry(&pick, nullptr, c.mode, text, c.fileSpace, 1), 0);
  EXPECT_EQ(std::string(text), dateText(c.version.inserted) + " " + c.text);
  pkHighlightEntry(&pick, 1, PICK_MARK);
  // The return value is the state of the mark: 0 before and 1 after marking, with the text asked
  // for in the same way.
  EXPECT_EQ(pkFormatEntry(&pick, nullptr, c.mode, text, c.fileSpace, 1), 1);
  pkFreeEntries(&pick);
}

const nfDate someDay = makeDate(2026, 3, 4, 5, 6, 7);

// The size is right-aligned in 13 places, the API form included. The state letter follows in the
// restore mode but not for retrieve or archive delete. The name is the file space, path and name
// joined: /home, /docs and /a.txt give /home/docs/a.txt.
INSTANTIATE_TEST_SUITE_P(
    Table, RowText,
    ::testing::Values(
        RowCase{"RestoreActive", {"/docs", "/a.txt", someDay, true, 1234}, PICK_RESTORE, "/home",
                "         1234  A   /home/docs/a.txt"},
        RowCase{"RestoreInactive", {"/docs", "/a.txt", someDay, false, 0}, PICK_RESTORE, "/home",
                "            0  I   /home/docs/a.txt"},
        RowCase{"RetrieveHasNoState", {"/docs", "/a.txt", someDay, false, 5000000000ull}, PICK_RETRIEVE, "/home",
                "   5000000000   /home/docs/a.txt"},
        RowCase{"ArchiveDelete", {"/docs", "/a.txt", someDay, true, 7}, PICK_ARCHIVE_DELETE, "/home",
                "            7   /home/docs/a.txt"},
        // The root file space adds no second delimiter.
        RowCase{"RootFileSpace", {"/etc", "/hosts", someDay, true, 9}, PICK_RESTORE, "/",
                "            9  A   /etc/hosts"},
        RowCase{"ProgrammingInterfaceObject", {"/docs", "/a", someDay, true, 200000000, 2}, PICK_RESTORE, "/home",
                "API   200000K  A   /home/docs/a"},
        RowCase{"ProgrammingInterfaceSizeUnknown", {"/docs", "/a", someDay, true, 0xFFFFFFFFull, 2}, PICK_RETRIEVE,
                "/home", "API  UNKNOWN    /home/docs/a"}),
    [](const ::testing::TestParamInfo<RowCase> &info) { return std::string(info.param.name); });

TEST(RowText, NumberOutsideTheListIsEmpty) {
  FakeList list(files(2));
  pkPickList pick{list.object(), nullptr, 0};
  ASSERT_EQ(pkInitEntries(&pick), 2u);
  // Both rows are marked, so a 0 for the numbers outside can't come from reading an unmarked
  // neighbour.
  pkHighlightEntry(&pick, 1, PICK_MARK);
  pkHighlightEntry(&pick, 2, PICK_MARK);
  for (int number : {0, 3, -5}) {
    // Filled beforehand, to show that the routine itself empties the text.
    char text[PICK_ENTRY_TEXT_SIZE] = "junk";
    EXPECT_EQ(pkFormatEntry(&pick, nullptr, PICK_RESTORE, text, "/home", number), 0) << number;
    EXPECT_STREQ(text, "") << number;
  }
  pkFreeEntries(&pick);
}

struct SizeCase {
  const char *name;
  uint64_t size;
  std::string column;
};

class PickSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PickSize, ScaledColumn) {
  const SizeCase &c = GetParam();
  FakeList list({{"/d", "/a", someDay, true, c.size, 2}});
  pkPickList pick{list.object(), nullptr, 0};
  ASSERT_EQ(pkInitEntries(&pick), 1u);
  char column[PICK_SIZE_TEXT_SIZE];
  // This routine takes the array index from 0, while pkFormatEntry and pkHighlightEntry take the
  // row number from 1.
  ScaleFileSizeForPick(&pick, 0, column);
  EXPECT_EQ(std::string(column), c.column);
  pkFreeEntries(&pick);
}

// The limits for a larger unit are binary, the division is decimal and cuts off. 99614720 (95
// times 1048576) still shows in bytes; one more gives 99614721 / 1000 = 99614K. In the same way 2
// to the 40th stays in K, and one more is divided by 1000000 to 1099511M. All ones in 32 or in 64
// bits count as an unknown size.
INSTANTIATE_TEST_SUITE_P(
    Table, PickSize,
    ::testing::Values(SizeCase{"Bytes", 512, "API      512B"}, SizeCase{"Zero", 0, "API        0B"},
                      SizeCase{"AtTheKiloThreshold", 99614720ull, "API 99614720B"},
                      SizeCase{"AboveTheKiloThreshold", 99614721ull, "API    99614K"},
                      SizeCase{"Kilo", 200000000ull, "API   200000K"},
                      // More than 8 digits widen the column.
                      SizeCase{"KiloOfTenDigits", 1ull << 40, "API 1099511627K"},
                      SizeCase{"Mega", (1ull << 40) + 1, "API  1099511M"},
                      SizeCase{"Giga", (1ull << 46) + 1, "API    70368G"},
                      SizeCase{"Tera", (1ull << 56) + 1, "API    72057T"},
                      SizeCase{"Unknown32", 0xFFFFFFFFull, "API  UNKNOWN "},
                      SizeCase{"Unknown64", ~0ull, "API  UNKNOWN "}),
    [](const ::testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

// ---- Cutting texts -----------------------------------------------------------------------

struct FitCase {
  const char *name;
  const char *source;
  int start;
  int width;
  std::string result;
};

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, Text) {
  const FitCase &c = GetParam();
  char target[64] = "junk";
  FitStringToScreenSize(target, c.source, c.start, c.width);
  EXPECT_EQ(std::string(target), c.result);
}

// A start right at the end of the text gives an empty result, but one beyond it gives a single
// blank. That blank shows up again in the header of the scrolled screen below.
INSTANTIATE_TEST_SUITE_P(Table, Fit,
                         ::testing::Values(FitCase{"Cut", "abcdef", 0, 3, "abc"},
                                           FitCase{"FromStart", "abcdef", 2, 10, "cdef"},
                                           FitCase{"FromStartCut", "abcdef", 1, 2, "bc"},
                                           FitCase{"StartAtTheEnd", "abcdef", 6, 5, ""},
                                           FitCase{"StartBeyondTheEnd", "abcdef", 7, 5, " "},
                                           FitCase{"NoSource", nullptr, 0, 5, ""},
                                           FitCase{"NoWidth", "abc", 0, 0, ""}),
                         [](const ::testing::TestParamInfo<FitCase> &info) { return std::string(info.param.name); });

// ---- One screen --------------------------------------------------------------------------

std::vector<std::string> linesOf(const std::string &text) {
  // Empty lines are kept, and a newline at the end adds no further line, so the number of lines
  // can be compared with the screen height.
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// The screen's lines from its title on (a clearing sequence may come first).
std::vector<std::string> screenLines(const std::string &shown) {
  // The shortened number matches the titles of all three modes: 11295, 11296 and 11297. Without a
  // title the result is empty, and the size check of the caller fails before it indexes a line.
  size_t title = shown.find("message 1129");
  return title == std::string::npos ? std::vector<std::string>{} : linesOf(shown.substr(title));
}

TEST(Screen, LastPageOf30RowsOn79Columns) {
  FakeList list(files(30));
  pkPickList pick{list.object(), nullptr, 0};
  ASSERT_EQ(pkInitEntries(&pick), 30u);
  pkHighlightEntry(&pick, 28, PICK_MARK);
  Redirected io("");
  // Asks for the page from row 27 on, with 22 lines, 79 columns and no sideways offset.
  int page = DisplayList(&pick, nullptr, PICK_RESTORE, "/home", 27, 22, 79, 0);
  std::string shown = io.out();
  io.restore();
  // Of the 22 lines, 4 go to title, blank line, header and rule, 1 to the ruler and 4 to the
  // messages below it, which leaves 13 for rows.
  EXPECT_EQ(page, 13);
  std::vector<std::string> lines = screenLines(shown);
  ASSERT_EQ(lines.size(), 22u) << shown;
  EXPECT_EQ(lines[0], "message 11295");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "     #    message 11299");
  EXPECT_EQ(lines[3], std::string(8, ' ') + std::string(71, '-'));
  char text[PICK_ENTRY_TEXT_SIZE];
  for (int row = 0; row < 4; ++row) {
    int number = 27 + row;
    pkFormatEntry(&pick, nullptr, PICK_RESTORE, text, "/home", number);
    char expected[128];
    // Mark, number and separator take 10 columns and the text 67, so a row ends two columns short
    // of the 79.
    std::snprintf(expected, sizeof expected, "%c%5d. | %.67s", number == 28 ? 'x' : ' ', number, text);
    EXPECT_EQ(lines[4 + row], expected);
  }
  // Rows 27 to 30 fill four of the 13 places; the rest keep the separator without a number, so the
  // ruler stays in its line.
  for (int row = 4; row < 13; ++row) EXPECT_EQ(lines[4 + row], "        | ") << row;
  // The ruler has 71 places, 0 to 70, so the last 70 is cut after its first digit.
  EXPECT_EQ(lines[17], "        0---------10--------20--------30--------40--------50--------60--------7");
  EXPECT_EQ(lines[18], "message 11300");
  EXPECT_EQ(lines[19], "message 11301");
  EXPECT_EQ(lines[20], "message 11302");
  EXPECT_EQ(lines[21], "message 11303");
  pkFreeEntries(&pick);
}

// Scrolled by 15 on 40 columns: the header is shorter than the offset, the
// ruler starts between two tens, the rows show their texts from 15 on.
TEST(Screen, ScrolledNarrowScreen) {
  FakeList list(files(2));
  pkPickList pick{list.object(), nullptr, 0};
  ASSERT_EQ(pkInitEntries(&pick), 2u);
  Redirected io("");
  int page = DisplayList(&pick, nullptr, PICK_RETRIEVE, "/home", 1, 11, 40, 15);
  std::string shown = io.out();
  io.restore();
  // The same sum as for the large screen: 11 lines less the 9 fixed ones.
  EXPECT_EQ(page, 2);
  std::vector<std::string> lines = screenLines(shown);
  ASSERT_EQ(lines.size(), 11u) << shown;
  EXPECT_EQ(lines[0], "message 11296");
  EXPECT_EQ(lines[2], "     #     ");
  EXPECT_EQ(lines[3], std::string(8, ' ') + std::string(32, '-'));
  char text[PICK_ENTRY_TEXT_SIZE];
  pkFormatEntry(&pick, nullptr, PICK_RETRIEVE, text, "/home", 2);
  // Starts at the offset 15 and takes 28 characters: 40 columns less the 10 in front of the text
  // and the 2 left free.
  EXPECT_EQ(lines[5], "     2. | " + std::string(text).substr(15, 28));
  // The first place stands for column 15, so five dashes come before the 20.
  EXPECT_EQ(lines[6], "        -----20--------30--------40-----");
  pkFreeEntries(&pick);
}

TEST(Screen, ArchiveDeleteTitleAndHeader) {
  FakeList list(files(1));
  pkPickList pick{list.object(), nullptr, 0};
  ASSERT_EQ(pkInitEntries(&pick), 1u);
  Redirected io("");
  DisplayList(&pick, nullptr, PICK_ARCHIVE_DELETE, "/home", 1, 10, 79, 0);
  std::string shown = io.out();
  io.restore();
  std::vector<std::string> lines = screenLines(shown);
  ASSERT_GE(lines.size(), 3u) << shown;
  EXPECT_EQ(lines[0], "message 11297");
  EXPECT_EQ(lines[2], "     #    message 11298");
  pkFreeEntries(&pick);
}

// ---- The dialogue ----------------------------------------------------------------------

struct DialogueCase {
  const char *name;
  std::string input;
  // What pkPickHandler returns: 1 after an accept, 0 after a cancel, a quit or the end of the
  // input.
  int result;
  std::set<int> processed;  // rows whose entries end not done (an accept)
};

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

// Twelve rows; a hard link hangs behind row 4 and another behind row 10.
// Output goes to a file, so the screen is 23 rows of 1024 columns.
TEST_P(Dialogue, MarksReachTheEntriesOnlyOnAccept) {
  const DialogueCase &c = GetParam();
  FakeList list(files(12));
  RestEntry linkOfFour{};
  RestEntry linkOfTen{};
  // The index counts from 0: 3 is row 4, and 9 below is row 10.
  list.chain(3, linkOfFour);
  list.chain(9, linkOfTen);
  Redirected io(c.input);
  RestoreSpec spec{};
  int result = pkPickHandler(list.object(), &spec, "/home", PICK_RESTORE);
  // The output is read before restore() and checked after it, so that test reports go to the real
  // output and don't mix with the captured text.
  std::string shown = io.out();
  io.restore();
  EXPECT_EQ(result, c.result) << shown;
  for (size_t index = 0; index < 12; ++index) {
    int number = static_cast<int>(index) + 1;
    // done works the other way round from a mark: an accept sets it on the rows that were not
    // picked, so that just the picked ones remain to be processed. With "3:7+ 9 12-" row 8 ends at
    // 1 and row 9 at 0. Without an accept every entry stays at 0.
    uint32_t expected = c.result == 1 && c.processed.count(number) == 0 ? 1 : 0;
    EXPECT_EQ(list.entry(index).done, expected) << number;
  }
  // A further name shares the fate of its file. In AcceptMarks row 4 is picked and its link stays
  // 0, while row 10 is not and its link becomes 1.
  EXPECT_EQ(linkOfFour.done, list.entry(3).done);
  EXPECT_EQ(linkOfTen.done, list.entry(9).done);
}

// The long answer has 80 characters; without its last one the 11 would read as row 1. The 2 at its
// front is not applied either, and the answer after it is read as a fresh one, so just row 4 is
// picked there. In MovesKeepMarks the numbers after G and R are arguments and don't toggle rows.
INSTANTIATE_TEST_SUITE_P(
    Table, Dialogue,
    ::testing::Values(DialogueCase{"AcceptMarks", "3:7+ 9 12-\nO\n", 1, {3, 4, 5, 6, 7, 9}},
                      DialogueCase{"AcceptAll", "+\no\n", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                      DialogueCase{"AcceptNone", "+\n-\nO\n", 1, {}},
                      DialogueCase{"MovesKeepMarks", "10+\nD\nG 5\nR 40\nL\nT\nB\nU\nO\n", 1, {10}},
                      // Nothing reaches the entries (all would be done).
                      DialogueCase{"Cancel", "3\nC\n", 0, {}}, DialogueCase{"Quit", "3\nq\n", 0, {}},
                      DialogueCase{"EndOfInput", "3\n", 0, {}}, DialogueCase{"NoInput", "", 0, {}},
                      // An answer longer than a line keeps: its last number
                      // would be cut to another row's, so nothing changes.
                      DialogueCase{"LongAnswer", "2" + std::string(76, ',') + ",11\nO\n", 1, {}},
                      DialogueCase{"LongAnswerThenAnother",
                                   "2" + std::string(76, ',') + ",11\n4\nO\n", 1, {4}}),
    [](const ::testing::TestParamInfo<DialogueCase> &info) { return std::string(info.param.name); });

// The end of the input ends the dialogue after one more screen: it is not
// drawn again without end.
TEST(Dialogue, EndOfInputDrawsNoFurtherScreen) {
  FakeList list(files(3));
  Redirected io("abc\n");
  RestoreSpec spec{};
  int result = pkPickHandler(list.object(), &spec, "/home", PICK_RETRIEVE);
  std::string shown = io.out();
  io.restore();
  EXPECT_EQ(result, 0);
  // One screen comes before the answer "abc", which changes no mark, and one before the read that
  // meets the end of the input.
  EXPECT_EQ(count(messagesIn(shown), 11296), 2u) << shown;
}

TEST(Dialogue, EmptyListAsksNothing) {
  FakeList list({});
  // An accept is ready in the input, so the result 0 and the empty output show that the handler
  // returned without starting the dialogue.
  Redirected io("O\n");
  RestoreSpec spec{};
  int result = pkPickHandler(list.object(), &spec, "/home", PICK_RESTORE);
  std::string shown = io.out();
  io.restore();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(shown, "");
}

}  // namespace
