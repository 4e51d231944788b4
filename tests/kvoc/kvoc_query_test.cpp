// QUERY BACKUP, ARCHIVE, RESTORE and MGMTCLASS: the size scaling of
// objects stored through the programming interface and their lines, the
// column headers of every listing and their pages, and the listings of the
// program against the stand-in's stored objects, with the real message
// texts so that the whole output can be held against a golden listing.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvoc.h"
#include "kvoc_support.h"
#include "kvtypes.h"
#include "options.h"
#include "pty_support.h"
#include "transcript.h"
#include "verbs.h"
#include "workverbs.h"

using namespace kvoctest;

namespace {

// ---- Size scaling ------------------------------------------------------------------------

struct ScaleCase {
  // Becomes the suffix of the generated test name, so it may hold letters and digits only and must
  // differ from the other rows' names; googletest rejects anything else.
  const char *name;
  uint64_t size;
  const char *number;
  // A blank stands for "no unit" and goes with the UNKNOWN rows; each other row expects a letter.
  char unit;
};

class Scaling : public ::testing::TestWithParam<ScaleCase> {};

// Each row runs one size through ScaleFileSize and checks the digits and the unit apart, because
// the unit comes back through its own pointer and not as part of the text.
TEST_P(Scaling, NumberAndUnit) {
  const ScaleCase &c = GetParam();
  char number[SCALED_SIZE_TEXT];
  // No row expects '?', so a call that leaves the unit unset fails the comparison instead of
  // passing by luck.
  char unit = '?';
  // The high word comes first in kvUint64_t. For 2^40 + 1 this passes 256 and 1, so the rows above
  // 4 GB also show that both halves are used.
  ScaleFileSize(kvUint64_t{static_cast<uint32_t>(c.size >> 32), static_cast<uint32_t>(c.size)}, number, &unit);
  EXPECT_STREQ(number, c.number);
  EXPECT_EQ(unit, c.unit);
}

// 95 * 1,048,576 = 99,614,720, the largest size still shown in bytes. One byte more is shown as
// 99,614 K.
constexpr uint64_t kThreshold = 95ull << 20;

// The limits between units are powers of two and inclusive, while the divisors are powers of ten
// and the remainder is dropped. 2^40 = 1,099,511,627,776 is still divided by 1,000 and gives
// 1,099,511,627 K; one byte more is divided by 1,000,000 and gives 1,099,511 M. The rows therefore
// come in pairs, one at a limit and one just above it. The two all-ones values must be recognized
// before any scaling: 4,294,967,295 would otherwise come out as 4,294,967 K.
INSTANTIATE_TEST_SUITE_P(
    Table, Scaling,
    ::testing::Values(ScaleCase{"TwoHundredMillion", 200000000ull, "200,000", 'K'},
                      ScaleCase{"Unknown32", 0xFFFFFFFFull, "UNKNOWN", ' '},
                      ScaleCase{"Unknown64", ~0ull, "UNKNOWN", ' '},
                      ScaleCase{"Zero", 0, "0", 'B'},
                      ScaleCase{"AtTheByteThreshold", kThreshold, "99,614,720", 'B'},
                      ScaleCase{"AboveTheByteThreshold", kThreshold + 1, "99,614", 'K'},
                      ScaleCase{"AtTwoToThe40", 1ull << 40, "1,099,511,627", 'K'},
                      ScaleCase{"AboveTwoToThe40", (1ull << 40) + 1, "1,099,511", 'M'},
                      ScaleCase{"AtTwoToThe46", 1ull << 46, "70,368,744", 'M'},
                      ScaleCase{"AboveTwoToThe46", (1ull << 46) + 1, "70,368", 'G'},
                      ScaleCase{"AtTwoToThe56", 1ull << 56, "72,057,594", 'G'},
                      ScaleCase{"AboveTwoToThe56", (1ull << 56) + 1, "72,057", 'T'},
                      ScaleCase{"NineDigitKQuotientKeepsEveryDigit", 123456789000ull, "123,456,789", 'K'}),
    [](const ::testing::TestParamInfo<ScaleCase> &info) { return std::string(info.param.name); });

// Builds the two-word form from a plain number, high word first, so that the tests below can state
// sizes in decimal.
kvUint64_t size64(uint64_t value) { return kvUint64_t{static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)}; }

// The lines are built as text: a '%' in a name or description stays.
TEST(ScaledLines, BackupAndArchiveLayouts) {
  kvocQueryLine fields{};
  fields.fsName = "/data";
  fields.hl = "/dir";
  // Were the finished line ever passed on as a printf format, this %s and the %d in the
  // description would fetch arguments that do not exist.
  fields.ll = "/100%s";
  fields.dateText = "03/04/2026";
  fields.timeText = "05:06:07";
  // Eighteen characters for a column of ten: the expected backup lines show it cut to AVERYLONGC.
  fields.className = "AVERYLONGCLASSNAME";
  fields.state = 'I';
  fields.expiration = "Never";
  fields.description = "50%d off";
  char line[512];
  ScaleFileSizeBa(size64(200000000ull), &fields, line, sizeof line);
  EXPECT_STREQ(line, "API     200,000 K  03/04/2026 05:06:07    AVERYLONGC  I  /data/dir/100%s");
  ScaleFileSizeAr(size64(0xFFFFFFFFull), &fields, line, sizeof line);
  // The archive layout leaves out class and state and puts expiration and description after the
  // name. The blank unit still takes up its column, so the date starts where it does in the backup
  // line.
  EXPECT_STREQ(line, "API     UNKNOWN    03/04/2026 05:06:07    /data/dir/100%s Never 50%d off");
  // A quotient too long for its column widens the line; nothing is cut.
  ScaleFileSizeBa(size64(123456789000ull), &fields, line, sizeof line);
  // The eleven characters of this number use up the padding after API except for one space and end
  // in column 15, just as the seven of 200,000 do, so date, class and name keep their places.
  EXPECT_STREQ(line, "API 123,456,789 K  03/04/2026 05:06:07    AVERYLONGC  I  /data/dir/100%s");
}

// ---- Column headers and pages ------------------------------------------------------------

struct HeaderCase {
  const char *name;
  int command;
  int subCommand;
  // Message numbers of the header lines in the order shown; an empty list means that the listing
  // must have no header at all.
  std::vector<unsigned> headers;
};

class ListingHeaders : public ::testing::TestWithParam<HeaderCase> {};

// Calls KvcDisplayResp once with a fresh line counter and reads back which header messages came
// before the line. The command and subcommand are set in the global kvocCB inside the child's
// function, together with the window size.
TEST_P(ListingHeaders, AtTheTopOfTheFirstPage) {
  const HeaderCase &c = GetParam();
  TerminalChild child([&c](int) {
    // struct winsize takes rows before columns: 24 rows of 80.
    struct winsize window = {24, 80, 0, 0};
    ioctl(0, TIOCSWINSZ, &window);
    kvocCB.command = c.command;
    kvocCB.subCommand = c.subCommand;
    kvocCB.continuousOutput = 0;
    // Zero means that nothing has been shown on this page yet, which is the state in which headers
    // are due.
    int counter = 0;
    KvcDisplayResp("line", c.command, &counter);
    // Pushes the text out before the function returns, so that the captured output does not depend
    // on how the child ends.
    std::fflush(stdout);
    return 0;
  });
  child.finish();
  std::vector<unsigned> wanted = c.headers;
  // Compares the whole list, so one header too many fails as surely as a missing one, and the rows
  // with an empty list demand that no message appears. The check after it shows that the line
  // itself was still printed in those cases.
  EXPECT_EQ(child.messageNumbers(), wanted);
  EXPECT_NE(child.output().find("line\n"), std::string::npos);
}

// Command and subcommand decide together: SUB_ACCESS gives 11009 and 11010 under QUERY but 11011
// and 11012 under DELETE, and SUB_ARCHIVE has headers under QUERY but none under DELETE. The four
// restore rows share the single header 11560.
INSTANTIATE_TEST_SUITE_P(
    Table, ListingHeaders,
    ::testing::Values(HeaderCase{"QueryBackup", CMD_QUERY, SUB_BACKUP, {11017, 11018}},
                      HeaderCase{"QueryArchive", CMD_QUERY, SUB_ARCHIVE, {11015, 11016}},
                      HeaderCase{"QueryAccess", CMD_QUERY, SUB_ACCESS, {11009, 11010}},
                      HeaderCase{"QueryRestore", CMD_QUERY, SUB_RESTORE, {11560}},
                      HeaderCase{"QueryFilespaceHasNone", CMD_QUERY, SUB_FILESPACE, {}},
                      HeaderCase{"Restore", CMD_RESTORE, 0, {11560}},
                      HeaderCase{"RestartRestore", CMD_RESTART, SUB_RESTORE, {11560}},
                      HeaderCase{"DeleteAccess", CMD_DELETE, SUB_ACCESS, {11011, 11012}},
                      HeaderCase{"DeleteArchiveHasNone", CMD_DELETE, SUB_ARCHIVE, {}},
                      HeaderCase{"CancelRestore", CMD_CANCEL, SUB_RESTORE, {11560}}),
    [](const ::testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

// What "tput clear" writes for the terminal type xterm.
std::string clearSequence() {
  // Asks the system's own terminal database instead of fixing the bytes here, so the test follows
  // whatever the installed xterm entry says. The result is empty if the pipe cannot be opened or
  // tput writes nothing; the caller has to check for that.
  std::string sequence;
  FILE *pipe = popen("TERM=xterm tput clear", "r");
  if (pipe == nullptr) return sequence;
  char buffer[64];
  // Appends by count because fread does not terminate the buffer; a read of zero bytes ends the
  // loop.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) sequence.append(buffer, got);
  pclose(pipe);
  return sequence;
}

// Moves on by one character after each hit, so overlapping hits count: "aa" is found twice in
// "aaa". An empty piece yields 0; without that check it would match at each position and give the
// text's length plus one.
size_t occurrences(const std::string &text, const std::string &piece) {
  size_t found = 0;
  for (size_t at = text.find(piece); !piece.empty() && at != std::string::npos; at = text.find(piece, at + 1)) ++found;
  return found;
}

// SCROLLLINES 2: three pages of two lines, each headed; the screen is
// cleared before the second and the third only.
TEST(ListingPages, HeadersOnEveryPageAndClearedBeforeAllButTheFirst) {
  std::string clear = clearSequence();
  // Needed for more than a clear message: the loop below that erases the sequence would never end
  // with an empty one, since an empty string is found again at position 0 each time.
  ASSERT_FALSE(clear.empty());
  TerminalChild child([](int) {
    // Sends each line to the terminal as soon as it ends, so that the captured order of lines and
    // clears is the order in which they were made. It must come before the first output on the
    // stream.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Must name the same terminal type as clearSequence, or the bytes searched for would not be
    // the ones written.
    setenv("TERM", "xterm", 1);
    struct winsize window = {24, 80, 0, 0};
    ioctl(0, TIOCSWINSZ, &window);
    optionObjectP->options->PromptOnScroll = 1;
    optionObjectP->options->ScrollLines = 2;
    kvocCB.command = CMD_QUERY;
    kvocCB.subCommand = SUB_BACKUP;
    kvocCB.continuousOutput = 0;
    int counter = 0;
    // The one counter lives across all six calls and carries the position on the page from line to
    // line. The command argument is 0 here, yet the QUERY BACKUP headers are expected, so they
    // have to come from kvocCB.
    for (const char *line : {"one", "two", "three", "four", "five", "six"}) KvcDisplayResp(line, 0, &counter);
    std::fflush(stdout);
    return 0;
  });
  ASSERT_TRUE(child.waitFor("message 11320")) << child.output();
  child.type("\n");
  ASSERT_TRUE(child.waitFor("message 11320"));
  // Two answers are enough for three pages: the pause comes before a line that no longer fits, and
  // nothing follows "six".
  child.type("\n");
  child.finish();
  const std::string &out = child.output();
  std::string withoutClears = out;
  // Takes the clears out first, so that each header at the top of a page stands as plain text when
  // the message numbers are read.
  for (size_t at; (at = withoutClears.find(clear)) != std::string::npos;) withoutClears.erase(at, clear.size());
  EXPECT_EQ(numbersOfMessages(withoutClears),
            (std::vector<unsigned>{11017, 11018, 11320, 11017, 11018, 11320, 11017, 11018}));
  EXPECT_EQ(occurrences(out, clear), 2u);
  // If no clear had been written, find would return npos, the largest value, and this check would
  // pass; the count above and the check below catch that case.
  EXPECT_LT(out.find("two\n"), out.find(clear));
  EXPECT_LT(out.find(clear), out.find("three\n"));
}

// A text longer than 2046 characters is cut there: on a screen of 1000
// columns that is three lines, the last of 46 characters.
TEST(ListingPages, LongTextCutAt2046) {
  TerminalChild child([](int reports) {
    struct winsize window = {24, 1000, 0, 0};
    ioctl(0, TIOCSWINSZ, &window);
    // Three lines are shown and nobody types an answer, so the listing must not stop to ask.
    optionObjectP->options->PromptOnScroll = 0;
    kvocCB.command = CMD_QUERY;
    kvocCB.subCommand = SUB_OPTIONS;
    int counter = 0;
    // 3,000 characters with the change of letter at 2,040, close before the cut: 2,046 - 2,040
    // leaves six of the b's. The cut text fills the screen as 1,000 + 1,000 + 46 characters.
    std::string text = std::string(2040, 'a') + std::string(960, 'b');
    int rc = KvcDisplayResp(text.c_str(), 0, &counter);
    std::fflush(stdout);
    // The return code and the counter travel over a separate descriptor, because the terminal
    // output is itself under test and must hold nothing extra.
    report(reports, std::to_string(rc) + " " + std::to_string(counter));
    return 0;
  });
  child.finish();
  EXPECT_EQ(child.reports(), "0 3");
  const std::string &out = child.output();
  // An exact count also rules out headers and prompts in numbered form, since the word "message"
  // contains an 'a'.
  EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), 2040);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'b'), 6);
  EXPECT_EQ(out.substr(out.size() - 7), "bbbbbb\n");
}

// ---- The program against the stand-in ------------------------------------------------------

// Node ALPHA's policy set (class STANDARD 1 with both copy groups, class
// LIMITLESS 3 whose groups have no limits and no text, grace id 2) and its
// stored objects: ordinary and programming-interface versions around the
// scaling thresholds, an older version of alpha.txt, two versions of one
// day, and archive copies that never expire.
std::vector<std::string> storeConfiguration(const std::string &extra = "") {
  // Positions matter to the callers: some insert their own lines at index 2 or 3, behind the node
  // and authentication lines and ahead of the policy set. In a stored-version line the last number
  // is the class id and the one before it the size. The entries with 2 ahead of the size are those
  // the listings mark with API and scale; the ones with 12 are listed with their full byte count.
  std::vector<std::string> lines = {
      "node ALPHA SECRET1",
      "authentication on",
      "stored-version ALPHA /data /dir/ alpha.txt 20260301101500 12 1234567 1",
      "stored-version ALPHA /data /dir/ alpha.txt 20260305090000 12 2345 1",
      "stored-version ALPHA /data /dir/ api-b 20260303120000 2 99614720 1",
      "stored-version ALPHA /data /dir/ api-g 20260303120000 2 70368744177665 1",
      "stored-version ALPHA /data /dir/ api-k 20260302080000 2 200000000 2",
      "stored-version ALPHA /data /dir/ api-t 20260303120000 2 72057594037927937 1",
      "stored-version ALPHA /data /dir/ api-unknown 20260302080000 2 4294967295 1",
      "stored-version ALPHA /data /dir/ early.txt 20260304080000 12 10 1",
      "stored-version ALPHA /data /dir/ late.txt 20260304180000 12 20 1",
      "stored-archive ALPHA /data /dir/ report.txt 20260301101500 12 5000 1 monthly 100%d report",
      "stored-archive ALPHA /data /dir/ api-arch 20260302080000 2 200000000 1 programming interface copy",
      "restartable ALPHA /data /data/dir/* /restored",
      "restartable ALPHA /data /data/dir/alpha.txt",
      "clock 1775000000",
      "node ALPHA",
      "policy-set STANDARD 1 2",
      "class STANDARD 1",
      "backup-group STANDARD 11 0 2 1 30 60 2 1 BACKUPPOOL",
      "archive-group STANDARD 12 0 365 2 2 ARCHIVEPOOL",
      "class LIMITLESS 3",
      "backup-group LIMITLESS 13 1 10000 10000 10000 10000 1 2 BACKUPPOOL",
      "archive-group LIMITLESS 14 0 10000 3 1 ARCHIVEPOOL",
  };
  if (!extra.empty()) lines.push_back(extra);
  return lines;
}

// The stand-in and an installation that shows the real message texts.
struct QueryScene {
  explicit QueryScene(const std::vector<std::string> &lines = storeConfiguration(), const std::string &options = "")
      : peer(lines), installation(peer.port(), options) {
    // Replaces the installation's message file. Tests that build an Installation without this step
    // see texts of the form "message 11320" and can check by number instead.
    writeFile(installation.dir().file("kvcameng.txt"), readFile(std::string(KVO_STAGE_DIR) + "/kvcameng.txt"));
  }
  // Takes the words by value so that the password option can be added without touching the
  // caller's list; it has to match the node line of the configuration.
  Outcome run(std::vector<std::string> words) const {
    words.push_back("-password=SECRET1");
    return installation.run(words);
  }
  // Must stay declared before installation: members are initialized in the order of declaration,
  // and installation needs the port of a peer that already exists.
  Peer peer;
  Installation installation;
};

const char backupHeaders[] =
    "             Size  Backup Date            Mgmt Class A/I File\n"
    "             ----  -----------            ---------- --- ----\n";

// Alpha.txt has two stored versions and only the newer may appear. api-b lies exactly on the byte
// limit and keeps its B, while api-g and api-t lie one byte above theirs and move to G and T.
// api-k belongs to class id 2, the grace id, whose text is cut to the ten characters "<Grace Per".
TEST(QueryBackup, GoldenListingOfActiveVersions) {
  QueryScene scene;
  Outcome outcome = scene.run({"query", "backup", "/data/dir/*"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  ASSERT_NE(outcome.out.find(backupHeaders), std::string::npos) << outcome.out << outcome.err;
  // Compares from the headers to the very end of the output: whatever the program prints before
  // the listing is ignored, but nothing may follow the last row. The check above keeps substr from
  // being called with npos.
  EXPECT_EQ(outcome.out.substr(outcome.out.find(backupHeaders)),
            std::string(backupHeaders) +
                "            2,345  03/05/2026 09:00:00    DEFAULT     A  /data/dir/alpha.txt\n"
                "API  99,614,720 B  03/03/2026 12:00:00    DEFAULT     A  /data/dir/api-b\n"
                "API      70,368 G  03/03/2026 12:00:00    DEFAULT     A  /data/dir/api-g\n"
                "API     200,000 K  03/02/2026 08:00:00    <Grace Per  A  /data/dir/api-k\n"
                "API      72,057 T  03/03/2026 12:00:00    DEFAULT     A  /data/dir/api-t\n"
                "API     UNKNOWN    03/02/2026 08:00:00    DEFAULT     A  /data/dir/api-unknown\n"
                "               10  03/04/2026 08:00:00    DEFAULT     A  /data/dir/early.txt\n"
                "               20  03/04/2026 18:00:00    DEFAULT     A  /data/dir/late.txt\n");
}

TEST(QueryBackup, InactiveAddsTheOlderVersion) {
  QueryScene scene;
  Outcome outcome = scene.run({"query", "backup", "/data/dir/alpha.txt", "-inactive"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("            2,345  03/05/2026 09:00:00    DEFAULT     A  /data/dir/alpha.txt\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("        1,234,567  03/01/2026 10:15:00    DEFAULT     I  /data/dir/alpha.txt\n"),
            std::string::npos)
      << outcome.out;
}

// A listing of some hundred versions through the program into a file:
// ordinary and programming-interface sizes, three classes and two dates
// in runs of generated names, and one name too long for the file's 1024
// columns, whose rest follows on its own line.
TEST(QueryBackup, GoldenListingOfManyVersionsIntoAFile) {
  const std::string longName(1000, 'z');
  std::vector<std::string> lines = storeConfiguration();
  // The last number of each generated line is how many versions it makes: 150, 100 and 50, which
  // with the long name gives 301. The f files show 123,456,789 unscaled although that is past the
  // byte limit, because they are ordinary versions; the h files lie one byte above the limit and
  // show 99,614 K.
  lines.insert(lines.begin() + 3,
               {"generated-versions ALPHA /data /gen/ f 20260301101500 12 123456789 1 150",
                "generated-versions ALPHA /data /gen/ g 20260302080000 2 200000000 2 100",
                "generated-versions ALPHA /data /gen/ h 20260303120000 2 99614721 3 50",
                "stored-version ALPHA /data /gen/ " + longName + " 20260304180000 12 0 1"});
  QueryScene scene(lines);
  Outcome outcome = scene.run({"query", "backup", "/data/gen/*"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_NE(outcome.out.find(backupHeaders), std::string::npos) << outcome.out << outcome.err;
  std::string expected = backupHeaders;
  char line[200];
  for (int i = 1; i <= 150; ++i) {
    std::snprintf(line, sizeof line, "      123,456,789  03/01/2026 10:15:00    DEFAULT     A  /data/gen/f%07d\n", i);
    expected += line;
  }
  for (int i = 1; i <= 100; ++i) {
    std::snprintf(line, sizeof line, "API     200,000 K  03/02/2026 08:00:00    <Grace Per  A  /data/gen/g%07d\n", i);
    expected += line;
  }
  for (int i = 1; i <= 50; ++i) {
    std::snprintf(line, sizeof line, "API      99,614 K  03/03/2026 12:00:00    LIMITLESS   A  /data/gen/h%07d\n", i);
    expected += line;
  }
  // The columns before the name and its /data/gen/ take 67 characters, so the row has 1,067. The
  // first 1,024 fill one line and the last 43 z's stand alone on the next.
  std::string longLine = "                0  03/04/2026 18:00:00    DEFAULT     A  /data/gen/" + longName;
  expected += longLine.substr(0, 1024) + "\n" + longLine.substr(1024) + "\n";
  EXPECT_EQ(outcome.out.substr(outcome.out.find(backupHeaders)), expected);
}

// FROMDATE with FROMTIME: a version of the same day but of an earlier time
// is left out, and so is every older one.
TEST(QueryBackup, FromDateAndTimeSkipEarlierVersions) {
  // early.txt (08:00) and late.txt (18:00) share the start date and differ in time only. The
  // alpha.txt version of 03/05 at 09:00 stays although 09:00 is before 12:00, so the time must
  // count only together with the date. -inactive brings the version of 03/01 into play, which has
  // to be left out as too old.
  QueryScene scene;
  Outcome outcome = scene.run({"query", "backup", "/data/dir/*", "-inactive", "-fromdate=03/04/2026",
                               "-fromtime=12:00:00"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out.substr(outcome.out.find(backupHeaders)),
            std::string(backupHeaders) +
                "            2,345  03/05/2026 09:00:00    DEFAULT     A  /data/dir/alpha.txt\n"
                "               20  03/04/2026 18:00:00    DEFAULT     A  /data/dir/late.txt\n");
}

TEST(QueryArchive, GoldenListingAndTheMatchAllDescription) {
  QueryScene scene;
  Outcome outcome = scene.run({"query", "archive", "/data/dir/*"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const char headers[] =
      "             Size  Archive Date - Time    File - Expires on - Description\n"
      "             ----  -------------------    -------------------------------\n";
  EXPECT_EQ(outcome.out.substr(outcome.out.find(headers)),
            std::string(headers) +
                "API     200,000 K  03/02/2026 08:00:00    /data/dir/api-arch Never programming interface copy\n"
                "            5,000  03/01/2026 10:15:00    /data/dir/report.txt Never monthly 100%d report\n");
  // Without DESCRIPTION the query asks for every description: "*" as the
  // server's match-all character.
  bool seen = false;
  for (const peer::TranscriptEntry &entry : scene.peer.server().transcript().entries()) {
    if (entry.direction != peer::Direction::received || entry.code != peer::verbArchQry) continue;
    peer::Bytes description;
    ASSERT_TRUE(peer::readText(entry.bytes, 62, 67, description));
    EXPECT_EQ(description, peer::Bytes{0x18});
    seen = true;
  }
  // Without this the test would also pass if no archive query had been sent and the loop had
  // checked nothing.
  EXPECT_TRUE(seen);
}

struct StatusCase {
  const char *name;
  std::vector<std::string> words;
  std::vector<std::string> peerExtra;
  std::vector<unsigned> messages;  // on standard error, in order
  int status;
};

class QueryStatus : public ::testing::TestWithParam<StatusCase> {};

// In the numbered repository, so that the messages can be seen by number.
TEST_P(QueryStatus, BatchRefusals) {
  const StatusCase &c = GetParam();
  std::vector<std::string> lines = storeConfiguration();
  for (const std::string &line : c.peerExtra) lines.insert(lines.begin() + 2, line);
  Peer peer(lines);
  Installation installation(peer.port());
  std::vector<std::string> words = c.words;
  words.push_back("-password=SECRET1");
  Outcome outcome = installation.run(words);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.messages)) << outcome.err;
}

// Function map without function 6 (point in time).
const std::string withoutFunctionSix = "function-map 04480000000000000000000000000000";

INSTANTIATE_TEST_SUITE_P(
    Table, QueryStatus,
    ::testing::Values(StatusCase{"BackupWithoutOperand", {"query", "backup"}, {}, {1079}, 255},
                      StatusCase{"UnknownBackupFileSpace", {"query", "backup", "/nowhere/x"}, {}, {1084}, 255},
                      StatusCase{"UnknownArchiveFileSpace", {"query", "archive", "/nowhere/x"}, {}, {1083}, 255},
                      StatusCase{"PointInTimeUnserved",
                                 {"query", "backup", "/data/dir/*", "-pitdate=03/04/2026"},
                                 {withoutFunctionSix},
                                 {1093},
                                 255},
                      StatusCase{"TooManyOperands", {"q", "backup", "a", "b"}, {}, {1102, 1133}, 255},
                      StatusCase{"NothingMatched", {"query", "backup", "/data/none/*"}, {}, {1092}, 0}),
    [](const ::testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

TEST(QueryRestore, NoneShows11046AndEnds121) {
  // Uses the plain configuration because storeConfiguration brings two restartable restores of its
  // own.
  Peer peer(configuration());
  Installation installation(peer.port());
  Outcome outcome = installation.run({"query", "restore", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 121) << outcome.out << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.out), 11046)) << outcome.out;
}

TEST(QueryRestore, TwoRestoresAsTwoBlocks) {
  Peer peer(storeConfiguration());
  Installation installation(peer.port());
  Outcome outcome = installation.run({"query", "restore", "-password=SECRET1"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The blocks differ in their last line: the first restore has the destination /restored and ends
  // with 11565, the second has none and ends with 11566. The header 11560 comes once, ahead of
  // both.
  EXPECT_TRUE(inOrder(messagesIn(outcome.out),
                      {11560, 11561, 11562, 11563, 11564, 11565, 11561, 11562, 11563, 11564, 11566}))
      << outcome.out;
  EXPECT_EQ(valueOf(outcome.out, 11564), "/data/dir/*") << outcome.out;
}

// Each copy group can be traced to its configuration line. "11 0 2 1 30 60 2 1" of STANDARD
// becomes frequency 0, versions 2 and 1, retention 30 and 60, Shared Static and Modified. In
// LIMITLESS the four values of 10000 become "No limit". LIMITLESS is configured last but listed
// first.
TEST(QueryMgmtclass, GoldenDetailListing) {
  QueryScene scene;
  Outcome outcome = scene.run({"query", "mgmtclass", "-detail"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::string out = outcome.out;
  size_t start = out.find("Policy Domain Name:");
  ASSERT_NE(start, std::string::npos) << out;
  // Classes in name order; 10000 is no limit; a class without its
  // space-management text shows "<NULL>".
  EXPECT_EQ(out.substr(start), "Policy Domain Name:          STANDARD\n"
      "Policy Set Name:             STANDARD\n"
      "Activation date/time:        00/00/0   00:00:00\n"
      "Default Mgmt Class Name:     STANDARD\n"
      "Grace Period Backup Retn.:   0 day(s)\n"
      "Grace Period Archive Retn.:  0 day(s)\n\n"
      "Mgmt Class Name: LIMITLESS\n"
      "Description:     \n"
      "Space Management Technique:      Not supported - old server\n"
      "Auto Migrate on Non-use:         0\n"
      "Backup Required Before Migration: NO\n"
      "Destination for Migrated Files:  <NULL>\n\n"
      "  Copy Group Name:                 LIMITLESS\n"
      "  Copy Type:                       Backup\n"
      "  Copy Frequency (days):           1\n"
      "  Versions Data Exists:            No limit\n"
      "  Versions Data Deleted:           No limit\n"
      "  Retain Extra Versions (days):    No limit\n"
      "  Retain Only Version (days):      No limit\n"
      "  Copy Serialization:              Static\n"
      "  Copy Mode:                       Absolute\n"
      "  Copy Destination:                BACKUPPOOL\n\n"
      "  Copy Group Name:                 LIMITLESS\n"
      "  Copy Type:                       Archive\n"
      "  Copy Frequency:                  on command\n"
      "  Retain Version (days):           No limit\n"
      "  Copy Serialization:              Shared Dynamic\n"
      "  Copy Mode:                       Modified\n"
      "  Copy Destination:                ARCHIVEPOOL\n\n"
      "Mgmt Class Name: STANDARD\n"
      "Description:     \n"
      "Space Management Technique:      Not supported - old server\n"
      "Auto Migrate on Non-use:         0\n"
      "Backup Required Before Migration: NO\n"
      "Destination for Migrated Files:  <NULL>\n\n"
      "  Copy Group Name:                 STANDARD\n"
      "  Copy Type:                       Backup\n"
      "  Copy Frequency (days):           0\n"
      "  Versions Data Exists:            2\n"
      "  Versions Data Deleted:           1\n"
      "  Retain Extra Versions (days):    30\n"
      "  Retain Only Version (days):      60\n"
      "  Copy Serialization:              Shared Static\n"
      "  Copy Mode:                       Modified\n"
      "  Copy Destination:                BACKUPPOOL\n\n"
      "  Copy Group Name:                 STANDARD\n"
      "  Copy Type:                       Archive\n"
      "  Copy Frequency:                  on command\n"
      "  Retain Version (days):           365\n"
      "  Copy Serialization:              Shared Static\n"
      "  Copy Mode:                       Absolute\n"
      "  Copy Destination:                ARCHIVEPOOL\n\n");
}

}  // namespace

namespace {

// WEXITSTATUS has a meaning only after a normal exit. A program ended by a signal gives -1, which
// no real exit status (0 to 255) can equal.
int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

// The loop on an 80-by-24 terminal, SCROLLPROMPT YES and SCROLLLINES 5:
// the eight versions pause after five lines. Q ends the listing, drains
// the answer and leaves the session ready for the next command; C shows
// the rest of that listing without a pause, and the next listing pauses
// again.
TEST(QueryPaging, QuitAndContinueAtTheScrollPrompt) {
  Peer peer(storeConfiguration());
  Installation installation(peer.port(), "SCROLLPROMPT YES\nSCROLLLINES 5\n");
  auto environment = installation.environment();
  // The window size is set before the program starts, so it finds 80 by 24 from the beginning. The
  // function has no return after execProgram and therefore relies on that call not coming back.
  TerminalChild terminal([environment](int) -> int {
    struct winsize window = {24, 80, 0, 0};
    ioctl(0, TIOCSWINSZ, &window);
    execProgram(environment, {"loop", "-password=SECRET1"});
  });
  // Waits for the loop's prompt and then for the terminal's echo to be off before typing, so that
  // the line does not arrive ahead of the program. A failed ASSERT in here leaves just this
  // lambda; the test goes on to its own next check.
  auto command = [&terminal](const std::string &line) {
    ASSERT_TRUE(terminal.waitFor("message 11001"));
    ASSERT_TRUE(terminal.waitForEcho(false));
    terminal.type(line + "\n");
  };
  command("q backup /data/dir/*");
  ASSERT_TRUE(terminal.waitFor("message 11320"));
  // The output sizes noted at the pauses later cut the transcript into the part before Q, the part
  // after Q and the part after C.
  size_t firstPause = terminal.output().size();
  terminal.type("q\n");
  ASSERT_TRUE(terminal.waitFor("message 11324"));
  command("q backup /data/dir/*");
  ASSERT_TRUE(terminal.waitFor("message 11320"));
  size_t secondPause = terminal.output().size();
  terminal.type("c\n");
  command("q backup /data/dir/*");
  ASSERT_TRUE(terminal.waitFor("message 11320"));
  // Taken while the third listing waits at its prompt, so this part ends with that listing's first
  // page and holds nothing of the Q that follows.
  std::string continuePart = terminal.output().substr(secondPause);
  terminal.type("q\n");
  command("quit");
  EXPECT_EQ(exitStatus(terminal.finish()), 0);
  // Five lines before the first pause; after Q the drain's two messages
  // and the user's stop (1074), no further version until the next
  // command's first page.
  std::string first = terminal.output().substr(0, firstPause);
  // The two leading spaces belong to the file column of a listing row. The typed command has a
  // single space before /data/dir/ and so is not counted if it shows up in the output.
  EXPECT_EQ(occurrences(first, "  /data/dir/"), 5u) << first;
  std::string quitPart = terminal.output().substr(firstPause, secondPause - firstPause);
  EXPECT_TRUE(inOrder(numbersOfMessages(quitPart), {11323, 11324, 11001, 11017})) << quitPart;
  EXPECT_LT(quitPart.find("message 11324"), quitPart.find("ERQ1074E message 1074")) << quitPart;
  // These five rows are the first page of the second listing; eight would mean that the three
  // versions held back by Q had been printed after all.
  EXPECT_EQ(occurrences(quitPart, "  /data/dir/"), 5u) << quitPart;
  // After C: 11322, the three remaining versions, then the next command's
  // own first page and its pause.
  EXPECT_TRUE(inOrder(numbersOfMessages(continuePart), {11322, 11001, 11017, 11018})) << continuePart;
  EXPECT_EQ(occurrences(continuePart, "  /data/dir/"), 3u + 5u) << continuePart;
  EXPECT_TRUE(peer.server().violations().empty());
}

}  // namespace
