// The seven key tables row by row, the choice of a table by TERM, and how
// a byte sequence read so far compares with a table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "keytables.h"

namespace {

using Rows = std::vector<std::pair<int, std::string>>;

const std::string E = "\x1b";

// The single-byte rows every table holds, in this order.
Rows common() {
  // Eleven rows. Each count in the cases below is these plus the rows joined to them, so vt100,
  // with 7 more, comes to 18.
  return {{3, "\x03"}, {4, "\x04"}, {7, "\x07"}, {8, "\x08"}, {9, "\x09"}, {10, "\x0a"},
          {12, "\x0c"}, {13, "\x0d"}, {18, "\x12"}, {26, "\x1a"}, {27, E}};
}

Rows join(std::vector<Rows> parts) {
  Rows all;
  for (const Rows &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Rows xtermRows() {
  Rows rows = common();
  // Index 5 is just after code 9, so in xterm the tab byte has two rows, 9 and then 90. The order
  // matters: a lookup that takes the first equal row gives 9, as xterm_tab_is_tab_right expects.
  rows.insert(rows.begin() + 5, {90, "\x09"});
  // The length 3 is given for codes 72 and 52 because their sequence ends in a zero byte; built
  // from the literal alone, the string would hold two bytes. The table has 11 + 1 + 13 = 25 rows.
  return join({rows,
               {{72, std::string("\x1b[\0", 3)}, {52, std::string("\x1b[\0", 3)}, {59, E + "[11~"}, {61, E + "[13~"},
                {51, E + "[2~"}, {65, E + "[A"}, {66, E + "[B"}, {67, E + "[C"}, {54, E + "[C"}, {68, E + "[D"},
                {53, E + "[D"}, {80, "\x7f"}, {147, "\x7f"}}});
}

// Codes 72 and 52 with an empty sequence. Two tables begin with these rows, ahead of the common
// ones, and they still count: dtterm has 2 + 11 + 12 = 25.
const Rows noHomeEnd = {{72, ""}, {52, ""}};

struct TableCase {
  const char *term;
  const psKeyRow *rows;
  int count;
  Rows expected;
};

class KeyTableTest : public ::testing::TestWithParam<TableCase> {};

INSTANTIATE_TEST_SUITE_P(
    Tables, KeyTableTest,
    ::testing::Values(
        TableCase{"xterm", xtermDesc, 25, xtermRows()},
        TableCase{"ulkterm", ulktermDesc, 25,
                  join({common(),
                        {{59, E + "[001q"}, {61, E + "[003q"}, {51, E + "[139q"}, {147, E + "[142q"},
                         {52, E + "[146q"}, {53, E + "[159q"}, {54, E + "[168q"}, {65, E + "[A"}, {66, E + "[B"},
                         {67, E + "[C"}, {68, E + "[D"}, {72, E + "[H"}, {80, E + "[P"}, {90, E + "[Z"}}})},
        TableCase{"dtterm", dttermDesc, 25,
                  join({noHomeEnd, common(),
                        {{59, E + "[11~"}, {61, E + "[13~"}, {51, E + "[2~"}, {80, E + "[3~"}, {147, E + "[3~"},
                         {65, E + "[A"}, {66, E + "[B"}, {67, E + "[C"}, {54, E + "[C"}, {68, E + "[D"},
                         {53, E + "[D"}, {90, E + "[Z"}}})},
        TableCase{"iris-ansi", irisAnsiDesc, 25,
                  join({noHomeEnd, common(),
                        {{59, E + "[001q"}, {61, E + "[003q"}, {51, E + "[139q"}, {147, E + "[142q"},
                         {53, E + "[159q"}, {54, E + "[168q"}, {65, E + "[A"}, {66, E + "[B"}, {67, E + "[C"},
                         {68, E + "[D"}, {90, E + "[Z"}, {80, "\x7f"}}})},
        TableCase{"ansi-term", ansiTermDesc, 23,
                  join({common(),
                        {{51, E + "[L"}, {59, E + "[M"}, {61, E + "[O"}, {65, E + "[A"}, {66, E + "[B"},
                         {67, E + "[C"}, {54, E + "[C"}, {68, E + "[D"}, {53, E + "[D"}, {52, E + "[F"},
                         {72, E + "[H"}, {90, E + "[Z"}}})},
        TableCase{"vt100", vt100Desc, 18,
                  join({common(),
                        {{59, E + "OP"}, {61, E + "OR"}, {65, E + "[A"}, {66, E + "[B"}, {67, E + "[C"},
                         {68, E + "[D"}, {72, E + "[H"}}})},
        TableCase{"link220", link220Desc, 24,
                  join({common(),
                        {{59, E + "OP"}, {61, E + "OR"}, {51, E + "[1~"}, {72, E + "[2~"}, {80, E + "[4~"},
                         {147, E + "[4~"}, {52, E + "[5~"}, {65, E + "[A"}, {66, E + "[B"}, {67, E + "[C"},
                         {54, E + "[C"}, {68, E + "[D"}, {53, E + "[D"}}})}),
    [](const ::testing::TestParamInfo<TableCase> &info) {
      std::string name = info.param.term;
      // gtest allows only letters, digits and underscores in a test name, so iris-ansi runs as
      // iris_ansi.
      for (char &c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST_P(KeyTableTest, HoldsEveryRowInOrder) {
  const TableCase &c = GetParam();
  const psTermType *type = psFindTermType(c.term);
  // Compares addresses: the name must lead to this very array, not to one with equal contents.
  ASSERT_EQ(type->rows, c.rows);
  ASSERT_EQ(type->rowCount, c.count);
  // Must hold before the loop, which indexes expected by the table's count.
  ASSERT_EQ(c.expected.size(), static_cast<size_t>(c.count));
  for (int i = 0; i < c.count; ++i) {
    const psKeyRow &row = c.rows[i];
    EXPECT_EQ(row.code, c.expected[i].first) << c.term << " row " << i;
    // Uses the stored length and looks for no terminator, so xterm's sequences with a zero byte
    // are compared in full and an empty row gives an empty string.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(row.sequence), row.length), c.expected[i].second)
        << c.term << " row " << i;
    EXPECT_NE(row.name, nullptr);
  }
}

TEST(TermChoiceTest, UnknownOrMissingTermUsesTheXtermTable) {
  EXPECT_EQ(psFindTermType(nullptr)->rows, xtermDesc);
  EXPECT_EQ(psFindTermType("")->rows, xtermDesc);
  EXPECT_EQ(psFindTermType("xterm-256color")->rows, xtermDesc);
  // The lookup is case-sensitive: ignoring case would give vt100Desc here.
  EXPECT_EQ(psFindTermType("VT100")->rows, xtermDesc);
}

struct MatchCase {
  const char *name;
  const psKeyRow *rows;
  // Number of rows to search, which may be fewer than the table has: 2 limits dtterm to its two
  // empty rows.
  int count;
  std::string bytes;
  psSequenceMatch match;
  // The code of the first equal row, or 0 when the match is a prefix or none.
  int code;
};

class SequenceMatchTest : public ::testing::TestWithParam<MatchCase> {};

// Some sequences belong to two rows, which puts the order to the test: in xterm 0x7f has codes 80
// and then 147, and ESC [ C has 67 and then 54, and the earlier one is expected. A prefix is a
// shorter beginning of some row, as ESC [ 0 0 is of ulkterm's ESC [ 0 0 1 q. Empty input must
// match nothing, even against empty rows.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SequenceMatchTest,
    ::testing::Values(MatchCase{"xterm_tab_is_tab_right", xtermDesc, 25, "\x09", SEQUENCE_EQUAL, 9},
                      MatchCase{"xterm_7f_is_delete", xtermDesc, 25, "\x7f", SEQUENCE_EQUAL, 80},
                      MatchCase{"xterm_right_not_ctrl_right", xtermDesc, 25, E + "[C", SEQUENCE_EQUAL, 67},
                      MatchCase{"dtterm_3_tilde_is_delete", dttermDesc, 25, E + "[3~", SEQUENCE_EQUAL, 80},
                      MatchCase{"escape_bracket_is_a_prefix", vt100Desc, 18, E + "[", SEQUENCE_PREFIX, 0},
                      MatchCase{"vt100_f1", vt100Desc, 18, E + "OP", SEQUENCE_EQUAL, 59},
                      MatchCase{"vt100_has_no_tab_left", vt100Desc, 18, E + "[Z", SEQUENCE_NONE, 0},
                      MatchCase{"ansi_term_insert", ansiTermDesc, 23, E + "[L", SEQUENCE_EQUAL, 51},
                      MatchCase{"ulkterm_partial_f1", ulktermDesc, 25, E + "[00", SEQUENCE_PREFIX, 0},
                      MatchCase{"empty_rows_match_nothing", dttermDesc, 2, "", SEQUENCE_NONE, 0},
                      MatchCase{"no_row_for_x", xtermDesc, 25, E + "[X", SEQUENCE_NONE, 0},
                      MatchCase{"character_is_no_row", xtermDesc, 25, "a", SEQUENCE_NONE, 0}),
    [](const ::testing::TestParamInfo<MatchCase> &info) { return std::string(info.param.name); });

TEST_P(SequenceMatchTest, FirstRowWins) {
  const MatchCase &c = GetParam();
  // Starts at 0, so the prefix and none cases also check that no other code is left in it.
  int32_t code = 0;
  EXPECT_EQ(psMatchSequence(c.rows, c.count, reinterpret_cast<const unsigned char *>(c.bytes.data()),
                            static_cast<int>(c.bytes.size()), &code),
            c.match);
  EXPECT_EQ(code, c.code);
}

}  // namespace
