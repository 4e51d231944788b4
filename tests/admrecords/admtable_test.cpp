// Tables of the response stream: the layouts chosen for a table width
// (columns with gaps, columns without gaps, list layout), headings wrapped
// and underlined, cells of every type with their grouping, rounding and
// continuation lines, delimited output, and malformed cells, which close
// the session and have it again so the next answer is read from its start.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admresponse.h"
#include "admroutines.h"
#include "admtable.h"
#include "commobj.h"
#include "dates.h"
#include "kvoadmc.h"
#include "mempool.h"
#include "nls.h"
#include "optformats.h"
#include "options.h"
#include "session.h"
#include "support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Big-endian, so 1600 goes out as 06 40. The casts keep the low 16 bits only, so a count above
// 65535 would wrap while its data is still written in full.
void putTwo(Bytes &bytes, size_t value) {
  bytes.push_back(static_cast<unsigned char>(value >> 8));
  bytes.push_back(static_cast<unsigned char>(value));
}

// The count goes first and no terminator follows, so an empty text is still two zero bytes. A
// reader stepping through the record relies on them to find the next field.
void putText(Bytes &bytes, const std::string &text) {
  putTwo(bytes, text.size());
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// The alignment is sent as a raw byte, so tests can use values beyond ALIGN_LEFT and ALIGN_RIGHT,
// such as the 3 that gives a centred column.
struct Column {
  uint16_t width;
  uint8_t alignment;
  std::string heading;
};

// A table record after its type byte: counts, title, column descriptions.
Bytes tableHead(const std::string &title, const std::vector<Column> &columns) {
  Bytes bytes;
  // Taking the count from the vector keeps it in step with the descriptions written below. The
  // cells that follow carry no column number, so this count is what divides them into rows.
  putTwo(bytes, columns.size());
  putText(bytes, title);
  for (const Column &column : columns) {
    putTwo(bytes, column.width);
    bytes.push_back(column.alignment);
    putText(bytes, column.heading);
  }
  return bytes;
}

// The header is six bytes: type, two zeros, decimal places and a two-byte data length.
// decimal("12.345", 2) therefore starts with its type, 0, 0, 2, 0, 6 and then has its six
// characters.
Bytes cell(uint8_t type, const Bytes &data, uint8_t places = 0) {
  Bytes bytes = {type, 0, 0, places};
  putTwo(bytes, data.size());
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

Bytes text(const std::string &value) { return cell(CELL_STRING, Bytes(value.begin(), value.end())); }
Bytes decimal(const std::string &value, uint8_t places) {
  return cell(CELL_DECIMAL, Bytes(value.begin(), value.end()), places);
}
// Highest byte first, always four bytes: 1000 becomes 00 00 03 E8. Cells with another data length
// are built through cell() directly, as the malformed cases do.
Bytes four(uint8_t type, uint32_t value) {
  return cell(type, {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                     static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)});
}
Bytes unsignedCell(uint32_t value) { return four(CELL_UNSIGNED, value); }
// The conversion to unsigned keeps the two's complement pattern, so -5 travels as FF FF FF FB.
Bytes signedCell(int32_t value) { return four(CELL_INTEGER, static_cast<uint32_t>(value)); }
Bytes dateCell(uint8_t type) { return cell(type, {0x07, 0xEA, 12, 27, 10, 25, 18}); }  // 2026-12-27 10:25:18
// The marker cells are bare six-byte headers with a data length of zero. A skip still takes up its
// column in the row, which sets it apart from leaving the cell out.
const Bytes skipCell = {CELL_SKIP, 0, 0, 0, 0, 0};
const Bytes endCell = {CELL_TABLE_END, 0, 0, 0, 0, 0};
const Bytes aggregateEnd = {CELL_AGGREGATE_END, 0, 0, 0, 0, 0};
// Neither a count nor a length of the inner cells is written, so only the closing marker tells a
// reader where the aggregate stops.
Bytes aggregate(std::initializer_list<Bytes> inner) {
  Bytes bytes = {CELL_AGGREGATE, 0, 0, 0, 0, 0};
  for (const Bytes &part : inner) bytes.insert(bytes.end(), part.begin(), part.end());
  bytes.insert(bytes.end(), aggregateEnd.begin(), aggregateEnd.end());
  return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Aggregates inside each other, levels deep, around one text.
Bytes nested(int levels) {
  Bytes inner = text("x");
  // The braces copy inner into the argument list before the result is assigned back to it.
  // nested(2) gives an aggregate holding an aggregate holding "x".
  for (int level = 0; level < levels; ++level) inner = aggregate({inner});
  return inner;
}

// Type byte 255, the code in two bytes, then four zeros. Streams given to respond() finish with
// this record, apart from the one cut short on purpose.
Bytes endRecord(uint16_t code) { return {255, static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code), 0, 0, 0, 0}; }

Bytes textRecord(const std::string &value) {
  Bytes bytes = {1};
  putText(bytes, value);
  return bytes;
}

std::string blanks(int count) { return std::string(static_cast<size_t>(count), ' '); }
std::string dashes(int count) { return std::string(static_cast<size_t>(count), '-'); }

class Tables : public ::testing::Test {
 protected:
  // The printer and the response reader work on globals, so each one a test may have changed is
  // put back to a known value here. Otherwise the result would depend on which test ran before.
  void SetUp() override {
    mpPoolInit();
    admRoutines() = AdmRoutineLog();
    cannedVerbs() = CannedVerbs();
    ResetResponseReader();
    mode = ADM_MODE_LOOP;
    redirectlevel = -1;
    quietmode = 0;
    fileout = 0;
    maxrc = 0;
    displayMode = 0;
    commadelim = 0;
    tabdelim = 0;
    // Saved before the assertion below. If that one stops the set-up, googletest skips the test
    // body but still runs TearDown, which copies these values back.
    savedNls_ = nls;
    savedFormats_ = optFormats;
    options_ = std::make_unique<clientOptions>();
    options_->commMethod = COMM_METHOD_TCPIP;
    sess_ = newCannedSession(options_.get());
    ASSERT_NE(sess_, nullptr);
  }
  // The session is deleted before the memory pools are destroyed, the reverse of the order in
  // which SetUp makes them. The delimiters are cleared because the delimited tests leave them
  // switched on.
  void TearDown() override {
    commadelim = 0;
    tabdelim = 0;
    nls = savedNls_;
    optFormats = savedFormats_;
    delete_SessionObject(sess_);
    mpDestroyAll();
  }

  // The table (after its type byte) printed at a table width, as the
  // response prints it; the lines its printer gave out.
  std::string printed(const Bytes &table, int width, int mode = 0, int *result = nullptr) {
    // Starting with an empty log means the text returned at the end belongs to this table alone,
    // even when one test prints several tables.
    admRoutines() = AdmRoutineLog();
    cannedVerbs().verbs.push_back(admResponseVerb(table));
    // Drops whatever the reader still holds from an earlier table, so that reading starts at the
    // first byte of the verb just queued.
    ResetResponseReader();
    admFormatState state = {nullptr, nullptr, nullptr, '-', mode};
    int lineCounter = 0, cancel = 0;
    admTablePrinting printing = {sess_, 21, &width, 0, &lineCounter, &cancel, false};
    int rc = PrintTableRecord(&state, &printing);
    // A caller that passes a result pointer takes over the check of the return code; for the
    // others a nonzero code fails the test.
    if (result != nullptr) *result = rc;
    else EXPECT_EQ(rc, 0);
    // The printer has to leave both pointers null whatever code it returned, so these checks stand
    // outside the branch above.
    EXPECT_EQ(state.table, nullptr);
    EXPECT_EQ(state.columns, nullptr);
    return admOutput(1);
  }

  // One cell in a column of the width, its row lines without their
  // trailing blanks.
  std::string oneCell(const Bytes &value, uint16_t width = 40, int *result = nullptr) {
    // With an empty title and heading, the output is an empty line, the dashes and then the rows.
    // For "\n-----\nabc" the search from position 1 finds the newline at 6, so the rows start at
    // 7.
    std::string out = printed(joined({tableHead("", {{width, ALIGN_LEFT, ""}}), value, endCell}), 79, 0, result);
    // Past the empty line after the title and the dashes.
    size_t rows = out.find('\n', 1) + 1;
    std::string shown;
    for (size_t at = rows; at < out.size();) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(at, end - at);
      // On a line of blanks only, find_last_not_of gives npos, and adding one wraps to 0, so the
      // whole line is erased. That is why a skipped cell is expected as "\n". Leading blanks stay,
      // since they mark continuation lines.
      line.erase(line.find_last_not_of(' ') + 1);
      shown += line + "\n";
      at = end + 1;
    }
    return shown;
  }

  // Takes the whole path of a response, so the data needs record type bytes and an end record,
  // unlike the input of printed(). The reader is not reset here, which lets a test see what state
  // the previous answer left behind.
  int respond(const Bytes &data) {
    cannedVerbs().verbs.push_back(admResponseVerb(data));
    return ProcessCommandResponse(sess_);
  }

  NlsInfoObject savedNls_;
  optFormatValues savedFormats_;
  MessageRepository repository_;
  // The session is made from the raw pointer to these options. TearDown deletes the session before
  // the fixture's members are destroyed, so the options outlive it.
  std::unique_ptr<clientOptions> options_;
  Sess_o *sess_ = nullptr;
};

// ---- Layout ---------------------------------------------------------------------------------

const std::vector<Column> threeColumns = {{10, ALIGN_LEFT, "Name"}, {20, ALIGN_RIGHT, "Platform"}, {30, 3, "Contact"}};

Bytes nodesTable() {
  return joined({tableHead("Nodes", threeColumns), text("ALPHA"), text("Linux"), text("ops"), endCell});
}

// The columns take 60. At 79 the gap is 5, although 9 would fit (60 + 2 * 9 = 78), so 5 is the
// upper limit. At 64 a gap of 2 fills the line exactly, and 3 would need 66.
TEST_F(Tables, ColumnsWithTheWidestGapThatFits) {
  std::string gap = blanks(5);
  EXPECT_EQ(printed(nodesTable(), 79),
            "Nodes\n"
            "\n"
            "Name      " + gap + blanks(12) + "Platform" + gap + blanks(11) + "Contact" + blanks(12) + "\n" +
            dashes(10) + gap + dashes(20) + gap + dashes(30) + "\n" +
            "ALPHA     " + gap + blanks(15) + "Linux" + gap + blanks(13) + "ops" + blanks(14) + "\n");
  // Narrower: the widest gap that still fits.
  std::string narrow = printed(nodesTable(), 64);
  EXPECT_NE(narrow.find(dashes(10) + blanks(2) + dashes(20) + blanks(2) + dashes(30) + "\n"), std::string::npos)
      << narrow;
}

// Even a gap of one needs 62, one more than the width. The columns would fit side by side in 60,
// but display mode 0 gives up columns rather than let them touch.
TEST_F(Tables, NoGapFitsGivesListLayout) {
  EXPECT_EQ(printed(nodesTable(), 61),
            "Nodes\n"
            "\n"
            "    Name: ALPHA\n"
            "Platform: Linux\n"
            " Contact: ops\n"
            "\n");
}

// Same table and width as the list layout test; only the mode differs. Without gaps the three
// underlines run together into 60 dashes.
TEST_F(Tables, DisplayModeOneKeepsColumnsWithoutGaps) {
  EXPECT_EQ(printed(nodesTable(), 61, 1),
            "Nodes\n"
            "\n"
            "Name      " + blanks(12) + "Platform" + blanks(11) + "Contact" + blanks(12) + "\n" + dashes(60) + "\n" +
            "ALPHA     " + blanks(15) + "Linux" + blanks(13) + "ops" + blanks(14) + "\n");
}

TEST_F(Tables, DisplayModeTwoListsEvenANarrowTable) {
  Bytes narrow = joined({tableHead("", {{5, ALIGN_LEFT, "Id"}}), unsignedCell(7), unsignedCell(8), endCell});
  EXPECT_EQ(printed(narrow, 79, 2), "\nId: 7\n\nId: 8\n\n");
}

// The longest word, "abcdefghij", raises the first column from 6 to 10, and the heading then wraps
// at its blank. The shorter heading "N" is filled up with blanks on the second line so the columns
// stay aligned.
TEST_F(Tables, HeadingWidensItsColumnAndWrapsWithinIt) {
  Bytes table = joined({tableHead("", {{6, ALIGN_LEFT, "abcdefghij wxyz"}, {4, ALIGN_RIGHT, "N"}}), text("x"),
                        unsignedCell(1), endCell});
  EXPECT_EQ(printed(table, 79),
            "\n"
            "abcdefghij" + blanks(5) + "   N\n" +
            "wxyz      " + blanks(5) + "    \n" +
            dashes(10) + blanks(5) + dashes(4) + "\n" +
            "x         " + blanks(5) + "   1\n");
}

// The longest heading has 11 characters, so "abcd" gets seven blanks before it. The value breaks
// at the table width, not at the column's 20: with "four" the line would reach 31 of 30.
// Continuations start at 14, one blank beyond the start of the value.
TEST_F(Tables, ListLayoutAlignsTheColonsAndIndentsContinuations) {
  Bytes table = joined({tableHead("", {{4, ALIGN_LEFT, "abcd"}, {20, ALIGN_LEFT, "abcdefghijk"}}), text("v1"),
                        text("one two three four five six"), endCell});
  EXPECT_EQ(printed(table, 30, 2),
            "\n"
            "       abcd: v1\n"
            "abcdefghijk: one two three\n"
            "              four five six\n"
            "\n");
}

// An end cell is valid where a row would begin, so a table without rows succeeds. In a later
// column the same cell counts as malformed.
TEST_F(Tables, EndCellFirstGivesTitleHeadingsAndDashesOnly) {
  Bytes table = joined({tableHead("Empty", {{5, ALIGN_LEFT, "One"}, {3, ALIGN_LEFT, "Two"}}), endCell});
  EXPECT_EQ(printed(table, 79), "Empty\n\nOne    " + blanks(3) + "Two\n" + dashes(5) + blanks(5) + dashes(3) + "\n");
}

TEST_F(Tables, AlignText) {
  struct Case {
    const char *text;
    int width;
    int alignment;
    const char *aligned;
  } cases[] = {
      {"ab", 6, ALIGN_LEFT, "ab    "},
      {"ab", 6, ALIGN_RIGHT, "    ab"},
      {"ab", 6, 0, "  ab  "},
      {"ab", 5, 3, " ab  "},  // the odd blank goes to the right
      {"", 3, ALIGN_RIGHT, "   "},
      {"abcdef", 4, ALIGN_RIGHT, "abcdef"},
  };
  for (const Case &c : cases) {
    char buffer[16] = {};
    // AlignText pads in place, so it gets a writable copy instead of the literal. The buffer must
    // hold the aligned width and a terminator; text longer than the width comes back uncut, as
    // "abcdef" in 4 shows.
    std::strcpy(buffer, c.text);
    AlignText(buffer, c.width, c.alignment);
    EXPECT_STREQ(buffer, c.aligned) << c.text << " in " << c.width << " aligned " << c.alignment;
  }
}

// ---- Cells -----------------------------------------------------------------------------------

TEST_F(Tables, CellValues) {
  struct Case {
    const char *what;
    Bytes cell;
    std::string shown;
  } cases[] = {
      {"decimal rounded up", decimal("12.345", 2), "12.35\n"},
      {"negative decimal rounded away from zero", decimal("-12.345", 2), "-12.35\n"},
      {"decimal in full over 32 bits", decimal("3000000000", 0), "3,000,000,000\n"},
      {"decimal with a point further on", decimal("1234.5", 3), "1,234.500\n"},
      {"decimal rounding to zero has no sign", decimal("-0.004", 2), "0.00\n"},
      {"decimal with an exponent", decimal("1.5e3", 0), "1,500\n"},
      {"decimal largest 64-bit value", decimal("18446744073709551615", 0), "18,446,744,073,709,551,615\n"},
      {"unsigned grouped", unsignedCell(1234567), "1,234,567\n"},
      {"unsigned largest", unsignedCell(4294967295u), "4,294,967,295\n"},
      {"signed negative", signedCell(-5), "-5\n"},
      {"signed smallest", signedCell(-2147483647 - 1), "-2,147,483,648\n"},
      {"skip leaves the column empty", skipCell, "\n"},
      {"empty text", text(""), "\n"},
      {"aggregate of three joined by blanks", aggregate({unsignedCell(1000), text("ab"), signedCell(-3)}),
       "1,000 ab -3\n"},
      {"aggregate with an empty inner value", aggregate({text("a"), skipCell, text("b")}), "a  b\n"},
  };
  // The default column width of 40 is wider than the longest value here, so none of these cases
  // wraps and only the formatting is compared.
  for (const Case &c : cases) EXPECT_EQ(oneCell(c.cell), c.shown) << c.what;
}

// Input decimals are accepted with either the locale's comma or a point, and both round to
// 1.234,57. The output takes both separators from nls.
TEST_F(Tables, LocaleSeparators) {
  nls.thousandsSep = '.';
  nls.decimalSep = ',';
  EXPECT_EQ(oneCell(decimal("1234,567", 2)), "1.234,57\n");
  EXPECT_EQ(oneCell(decimal("1234.567", 2)), "1.234,57\n");
  EXPECT_EQ(oneCell(unsignedCell(1234567)), "1.234.567\n");
}

// The first line takes five characters, "1,234". Later lines lose one place to the leading blank
// and take four, ",567" and then ",890", so a group separator may start a line.
TEST_F(Tables, NumberLongerThanItsColumnContinuesAfterOneBlank) {
  EXPECT_EQ(oneCell(unsignedCell(1234567), 5), "1,234\n ,567\n");
  // A number is cut, never broken with a mark.
  EXPECT_EQ(oneCell(unsignedCell(1234567890), 5), "1,234\n ,567\n ,890\n");
}

// "alpha beta" uses 10 of the 11 places and "gamma" no longer fits. The blank at the break is
// dropped; the one before "gamma" is the continuation mark.
TEST_F(Tables, TextWrapsAtBlanksWithinItsColumn) {
  EXPECT_EQ(oneCell(text("alpha beta gamma"), 11), "alpha beta\n gamma\n");
}

TEST_F(Tables, DatesThroughTheDateFormat) {
  struct Case {
    int dateFormat;
    const char *date;
  } formats[] = {{1, "12/27/2026"}, {3, "2026-12-27"}};
  for (const auto &f : formats) {
    optFormats.dateFormat = f.dateFormat;
    optFormats.timeFormat = 1;
    // Called on every pass, after the new numbers are in optFormats, so that nls matches the
    // format under test before a cell is printed.
    setDateFmt(&nls);
    setTimeFmt(&nls);
    EXPECT_EQ(oneCell(dateCell(CELL_DATE)), std::string(f.date) + "\n") << f.dateFormat;
    EXPECT_EQ(oneCell(dateCell(CELL_TIME)), "10:25:18\n") << f.dateFormat;
    EXPECT_EQ(oneCell(dateCell(CELL_DATE_TIME)), std::string(f.date) + " 10:25:18\n") << f.dateFormat;
    // Narrower than the date and time: wrapped at the blank.
    EXPECT_EQ(oneCell(dateCell(CELL_DATE_TIME), 11), std::string(f.date) + "\n 10:25:18\n") << f.dateFormat;
  }
}

TEST_F(Tables, RowsContinueColumnByColumn) {
  Bytes table = joined({tableHead("", {{6, ALIGN_LEFT, "A"}, {5, ALIGN_RIGHT, "B"}}), text("one two three"),
                        unsignedCell(1234567), text("x"), unsignedCell(2), endCell});
  std::string out = printed(table, 79);
  // The first "-\n" ends the line of dashes, so the comparison starts at the rows. The text needs
  // three lines and the number two, so the number's column is blank on the third; the next row
  // starts only after that.
  EXPECT_EQ(out.substr(out.find("-\n") + 2), "one" + blanks(3) + blanks(5) + "1,234\n" +
                                                 " two  " + blanks(5) + " ,567\n" +
                                                 " three" + blanks(5) + blanks(5) + "\n" +
                                                 "x     " + blanks(5) + "    2\n");
}

// ---- Delimited output -------------------------------------------------------------------------

TEST_F(Tables, DelimitedRows) {
  // Values are longer than their columns' width of 3 and still come out whole. In comma output
  // only values containing a comma are quoted, including 1,234 with its group separator, and
  // quotes inside a value are not doubled. Tab output quotes nothing here.
  struct Case {
    const char *what;
    int comma;
    int tab;
    std::string rows;
  } cases[] = {
      {"comma", 1, 0, "\"a,b\",say \"hi\",\"1,234\"\n"},
      {"comma wins over tab", 1, 1, "\"a,b\",say \"hi\",\"1,234\"\n"},
      {"tab", 0, 1, "a,b\tsay \"hi\"\t1,234\n"},
  };
  for (const Case &c : cases) {
    commadelim = c.comma;
    tabdelim = c.tab;
    admRoutines() = AdmRoutineLog();
    // The braced 2 makes a vector with one byte of value 2, the table's record type, and not two
    // zero bytes.
    Bytes stream = joined({{2}, tableHead("Title", {{3, 1, "A"}, {3, 1, "B"}, {3, 1, "C"}}), text("a,b"),
                           text("say \"hi\""), unsignedCell(1234), endCell, endRecord(0)});
    EXPECT_EQ(respond(stream), 0) << c.what;
    // Neither title nor headings: the values only.
    EXPECT_EQ(admOutput(1), c.rows) << c.what;
  }
}

TEST_F(Tables, DelimitedTableWidensTheRestOfTheResponse) {
  commadelim = 1;
  // Longer than the widened line, so a break is forced: 1544 letters and the "-" mark, with the
  // other 56 letters left for the next line.
  std::string word(1600, 'w');
  Bytes stream = joined({{2}, tableHead("", {{3, 1, "A"}}), text("v"), endCell, textRecord(word), endRecord(0)});
  EXPECT_EQ(respond(stream), 0);
  std::string out = admOutput(1);
  EXPECT_EQ(out.substr(0, 2), "v\n");
  EXPECT_EQ(out.substr(2, out.find('\n', 2) - 2), std::string(1544, 'w') + "-");
}

// ---- Malformed cells ---------------------------------------------------------------------------

TEST_F(Tables, MalformedCellsCloseAndReestablishTheSession) {
  // The decimals sit just past the limit: 18446744073709551616 is one above the largest 64-bit
  // value, and 184467440737095517 passes it only once two places multiply it by 100. The 2000-wide
  // column forces the list layout. In the aggregate, 494 letters, a blank and "4,000,000,000"
  // would make 508 characters.
  struct Case {
    const char *what;
    std::vector<Column> columns;
    Bytes cells;
  } cases[] = {
      {"a type not in the table", {{5, 1, "A"}}, cell(7, {1, 2})},
      {"an aggregate end outside an aggregate", {{5, 1, "A"}}, aggregateEnd},
      {"unsigned of three bytes", {{5, 1, "A"}}, cell(CELL_UNSIGNED, {0, 0, 1})},
      {"signed of five bytes", {{5, 1, "A"}}, cell(CELL_INTEGER, {0, 0, 0, 0, 1})},
      {"date of six bytes", {{5, 1, "A"}}, cell(CELL_DATE, {7, 0xEA, 1, 1, 0, 0})},
      {"date-time of eight bytes", {{5, 1, "A"}}, cell(CELL_DATE_TIME, {7, 0xEA, 1, 1, 0, 0, 0, 0})},
      {"decimal text over 31 characters", {{5, 1, "A"}}, decimal(std::string(32, '1'), 0)},
      {"decimal beyond 64 bits", {{5, 1, "A"}}, decimal("18446744073709551616", 0)},
      {"decimal beyond 64 bits after scaling", {{5, 1, "A"}}, decimal("184467440737095517", 2)},
      {"end cell in the second column", {{5, 1, "A"}, {5, 1, "B"}}, joined({text("x"), endCell})},
      {"end cell in the second column of a list", {{5, 1, "A"}, {2000, 1, "B"}}, joined({text("x"), endCell})},
      {"an inner value that does not fit its buffer", {{5, 1, "A"}},
       aggregate({text(std::string(494, 'a')), unsignedCell(4000000000u)})},
      {"aggregates nested too deep", {{5, 1, "A"}}, nested(ADM_AGGREGATE_DEPTH + 1)},
  };
  for (const Case &c : cases) {
    admRoutines() = AdmRoutineLog();
    cannedVerbs() = CannedVerbs();
    maxrc = 0;
    Bytes stream = joined({{2}, tableHead("", c.columns), c.cells, endCell, endRecord(0)});
    EXPECT_EQ(respond(stream), ADM_TABLE_MALFORMED) << c.what;
    // Comparing the whole vector also proves that the error was reported once and that no second
    // error followed it.
    EXPECT_EQ(admRoutines().errors, std::vector<int>{ADM_TABLE_MALFORMED}) << c.what;
    EXPECT_EQ(admRoutines().closes, 1) << c.what;
    EXPECT_EQ(admRoutines().establishes, 1) << c.what;
    std::string notices = admOutput(0);
    EXPECT_NE(notices.find("return code 4."), std::string::npos) << c.what << ": " << notices;
    EXPECT_NE(notices.find("could not be read to its end"), std::string::npos) << c.what;
    // The next answer comes on the new session and is read from its start.
    admRoutines() = AdmRoutineLog();
    // The broken answer still had an end cell and an end record behind the bad cell. respond()
    // does not reset the reader, so this passes only if the failure itself discarded those bytes.
    EXPECT_EQ(respond(joined({textRecord("next~"), endRecord(0)})), 0) << c.what;
    EXPECT_EQ(admOutput(1), "next\n") << c.what;
  }
}

TEST_F(Tables, MalformedCellInOneShotModeEndsTheProgram) {
  mode = ADM_MODE_ONESHOT;
  Bytes stream = joined({{2}, tableHead("", {{5, 1, "A"}}), cell(9, {}), endCell, endRecord(0)});
  // In these tests the program's exit arrives as an AdmExit exception. A normal return from
  // respond() would mean the program carried on, hence the explicit failure after it.
  try {
    respond(stream);
    ADD_FAILURE() << "the program went on";
  } catch (const AdmExit &exit) {
    EXPECT_EQ(exit.code, ADM_TABLE_MALFORMED);
  }
  EXPECT_EQ(admRoutines().closes, 1);
  // One-shot mode closes the session but does not open another, unlike the loop mode that SetUp
  // selects.
  EXPECT_EQ(admRoutines().establishes, 0);
}

// A stream cut inside a table is a stream failure, shown once.
TEST_F(Tables, StreamEndsInsideATable) {
  Bytes stream = joined({{2}, tableHead("T", {{5, 1, "A"}}), text("abc")});
  // The text cell announces three bytes and only "a" is left. The code is -50 and not
  // ADM_TABLE_MALFORMED, because the data ran out before any cell was found to be wrong.
  stream.resize(stream.size() - 2);
  EXPECT_EQ(respond(stream), -50);
  EXPECT_EQ(admRoutines().errors, std::vector<int>{-50});
  EXPECT_EQ(admRoutines().closes, 1);
}

}  // namespace
