// The help file reader on files written by the help compiler, its damaged
// fixtures and hand-made tables; the HELP dialog on a pseudo-terminal: the
// file's language and directory, the index pages and answers, a topic's
// pages, a second HELP, a small screen, and damaged or short files.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "helpc.h"
#include "helpfile.h"
#include "mem.h"
#include "pty_support.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string &path) { return readWholeFile(path); }
void writeFile(const std::string &path, const std::string &bytes) { writeWholeFile(path, bytes); }

// A parse error is recorded as a failure but does not stop the caller, which then works on
// whatever was parsed. Callers take topic counts, titles and lines from here, so a change to the
// help text needs no change in the tests.
helpc::Source installedSource() {
  helpc::Source source;
  std::string error;
  EXPECT_TRUE(helpc::parseSource(readFile(KVO_HELP_SOURCE), &source, &error)) << error;
  return source;
}

// A source of count topics "Topic N", topic N holding lines[N] lines
// "line 1", "line 2", ... (2 lines when not given).
helpc::Source topics(int count, std::vector<int> lines = {}) {
  helpc::Source source;
  source.width = 40;
  for (int t = 0; t < count; ++t) {
    helpc::Topic topic;
    topic.title = "Topic " + std::to_string(t);
    // The list may be shorter than count: topics(2, {22}) gives topic 0 its 22 lines and topic 1
    // the default two.
    int n = t < static_cast<int>(lines.size()) ? lines[t] : 2;
    for (int l = 1; l <= n; ++l) topic.lines.push_back("line " + std::to_string(l));
    source.topics.push_back(topic);
  }
  return source;
}

// Opens bytes as a file for the reader (the reader keeps it as helpfile).
FILE *asFile(const std::string &bytes) {
  // The temporary file vanishes when it is closed, so nothing has to be removed by name. The
  // caller owns the stream.
  FILE *file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  // Writing leaves the position at the end; without going back, the reader would start there and
  // find no bytes.
  std::rewind(file);
  return file;
}

class HelpReaderTest : public ::testing::Test {
 protected:
  void TearDown() override { helpFreeTables(); }
  // Reads the table of contents; the file stays open for the texts.
  int load(const std::string &bytes) {
    // The result decides who owns the stream. On 1 it stays open as helpfile, since the tables
    // give only positions and the texts are read later. On any other result it is closed here.
    FILE *file = asFile(bytes);
    int result = retrieve_toc(file);
    if (result == 1) {
      helpfile = file;
      // The first directory entry carries the line width in its target, so a table that loads must
      // have at least that entry, even when it lists no topic.
      HelpLineWidth = linkdir[0].target;
    } else {
      std::fclose(file);
    }
    return result;
  }
};

TEST_F(HelpReaderTest, ReadsTheInstalledFileAndItsChainedTexts) {
  helpc::Source source = installedSource();
  ASSERT_EQ(load(readFile(KVO_STAGE_DIR "/en_US/kvoc.hlp")), 1);
  ASSERT_EQ(CountButtons(), static_cast<int>(source.topics.size()));
  for (size_t t = 0; t < source.topics.size(); ++t) {
    const helpc::Topic &topic = source.topics[t];
    EXPECT_EQ(get_menu_item(static_cast<uint16_t>(t)), t);
    // The length is bounded by the field size because a title that fills the whole field leaves no
    // room for a closing zero.
    EXPECT_EQ(std::string(tocptr[t].title, strnlen(tocptr[t].title, HELP_TITLE_SIZE)), topic.title);
    // Entry 0 of the link directory is the one load takes the line width from, so topic links
    // start at 1: topic 0 has link 1, topic 2 has link 3.
    EXPECT_EQ(GetLinkIndex(static_cast<uint16_t>(t)), static_cast<int>(t) + 1);
    char *text = GetHelpText(static_cast<uint16_t>(t));
    ASSERT_NE(text, nullptr);
    // This has to stop the test on a mismatch, because the loop below reads one row of the text
    // block for each source line and would run past its end if the block held fewer.
    ASSERT_EQ(HelpTextLines, topic.lines.size());
    for (size_t l = 0; l < topic.lines.size(); ++l) {
      // The block has fixed-width rows without line ends: at width 40, row 2 starts at byte 80. A
      // zero ends a line shorter than its row; a line that fills the row has none, find gives npos
      // and substr keeps the whole row.
      std::string line(text + l * source.width, source.width);
      EXPECT_EQ(line.substr(0, line.find('\0')), topic.lines[l]) << t << ":" << l;
    }
    // The text is a fresh block that belongs to the caller.
    KVO_FREE(text);
  }
  // The first topic is longer than a record holds: its text is chained.
  EXPECT_GT(source.topics[0].lines.size(), 20u);
}

TEST_F(HelpReaderTest, IndexSearchStopsAtKindThreeAndTextRecordsHaveNoLink) {
  // The patched position follows from the layout: 6 bytes of head, 6 bytes for each of the 3
  // topics, then records of 60 bytes. Record 1 starts at 6 + 18 + 60 = 84, and its second byte, at
  // 85, is the kind.
  std::string file = helpc::writeHelpFile(topics(3));
  // Record 1 becomes a stop record.
  file[6 + 6 * 3 + 60 * 1 + 1] = 3;
  ASSERT_EQ(load(file), 1);
  // The count drops to 2, but the lookup below still finds positions 0, 1 and 2 and fails first at
  // 3. CountButtons is therefore not the limit of what get_menu_item accepts.
  EXPECT_EQ(CountButtons(), 2);
  EXPECT_EQ(get_menu_item(0), 0);
  EXPECT_EQ(get_menu_item(1), 1);
  EXPECT_EQ(get_menu_item(2), 2);
  EXPECT_EQ(get_menu_item(3), HELP_NO_ITEM);
  // Text records follow the three index records.
  EXPECT_EQ(GetLinkIndex(3), -1);
  // With no link there is no text to look for, so the caller gets null and has nothing to free.
  EXPECT_EQ(GetHelpText(3), nullptr);
}

TEST_F(HelpReaderTest, EmptyDirectoryAndNoRecordsAreReadable) {
  // The length is given because the bytes contain zeros; built from the literal alone, the string
  // would end at the first byte and be empty.
  const std::string header("\x00\x01\x00\x00\x00\x10", 6);
  ASSERT_EQ(load(header), 1);
  EXPECT_EQ(CountButtons(), 0);
  EXPECT_EQ(get_menu_item(0), HELP_NO_ITEM);
  EXPECT_EQ(GetLinkIndex(0), -1);
}

struct DamageCase {
  const char *fixture;
  int toc;  // what retrieve_toc gives
};

class HelpDamageTest : public HelpReaderTest, public ::testing::WithParamInterface<DamageCase> {};

// Five fixtures are damaged in their tables and are refused at once. The short one has whole
// tables and loads; its damage shows when the last text is fetched.
INSTANTIATE_TEST_SUITE_P(Fixtures, HelpDamageTest,
                         ::testing::Values(DamageCase{"links0", 0}, DamageCase{"width0", 0}, DamageCase{"index", 0},
                                           DamageCase{"loop", 0}, DamageCase{"huge", 0}, DamageCase{"short", 1}),
                         [](const ::testing::TestParamInfo<DamageCase> &info) {
                           // The fixture name serves both as file name and as test name, so it
                           // must keep to the letters, digits and underscores GoogleTest accepts.
                           return std::string(info.param.fixture);
                         });

TEST_P(HelpDamageTest, RefusesTheTableOrTheShortText) {
  const DamageCase &c = GetParam();
  ASSERT_EQ(load(readFile(std::string(KVO_HELP_FIXTURE_DIR "/") + c.fixture + ".hlp")), c.toc);
  if (c.toc == 0) {
    // A refusal must leave both tables null, so that no part of a bad file is taken for a loaded
    // one later.
    EXPECT_EQ(linkdir, nullptr);
    EXPECT_EQ(tocptr, nullptr);
    return;
  }
  // The short file ends inside the last topic's text; the others read whole.
  int last = CountButtons() - 1;
  EXPECT_EQ(GetHelpText(static_cast<uint16_t>(last)), nullptr);
  char *text = GetHelpText(0);
  EXPECT_NE(text, nullptr);
  // EXPECT_NE does not end the test, so the pointer is checked again before it is freed.
  if (text != nullptr) KVO_FREE(text);
}

TEST_F(HelpReaderTest, TruncatedTablesAreRefused) {
  std::string file = helpc::writeHelpFile(topics(2));
  // Each size ends a part early: 0 has no head, 5 is one byte short of the 6-byte head, 17 one
  // short of the directory's end at 6 + 12 = 18, and 257 one short of the end of the four records
  // at 18 + 240 = 258.
  for (size_t size : {size_t{0}, size_t{5}, size_t{6 + 6 * 2 - 1}, size_t{6 + 6 * 2 + 60 * 4 - 1}})
    EXPECT_EQ(load(file.substr(0, size)), 0) << size;
}

// ---- The dialog on a terminal ------------------------------------------------------

std::string helpMessages() {
  // The texts carry their own numbers so that messagesIn can tell from the screen which ones were
  // shown. 11292 has no number in its text and so does not appear in those lists.
  return "1097 Z \"message 1097\\n\"\n"
         "1110 Z \"message 1110 %s\\n\"\n"
         "1111 Z \"message 1111\\n\"\n"
         "1123 Z \"message 1123\\n\"\n"
         "11162 Z QNP# \"message 11162\\n\"\n"
         "11163 Z NQ \"message 11163\\n\"\n"
         "11164 Z QN \"message 11164\\n\"\n"
         "11165 Z \"message 11165 %s\\n\"\n"
         "11292 Z \"Enter\"\n";
}

using Numbers = std::vector<unsigned>;

// The numbers of the messages shown, wherever they stand on their line
// (the screen is cleared in front of the index question).
Numbers messagesIn(const std::string &output) {
  Numbers numbers;
  const std::regex message("message ([0-9]+)");
  for (std::sregex_iterator at(output.begin(), output.end(), message), end; at != end; ++at)
    numbers.push_back(static_cast<unsigned>(std::stoul((*at)[1].str())));
  return numbers;
}

struct Dialog {
  const char *lang = "en_US";  // none: LANG unset
  int rows = 24;
  int helpCalls = 1;
  // The file is unlinked after each call, so a later HELP can work only through the stream that is
  // still open.
  bool removeBetweenCalls = false;
  std::string installAfterFirst;  // the en_US file the child puts in place after the first call
};

class HelpDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and cannot be a
    // pointer to the literal.
    char pattern[] = "/tmp/kvohelpXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string &language) const { return dir_ + "/" + language + "/kvoc.hlp"; }
  void install(const std::string &language, const std::string &bytes) const { writeFile(path(language), bytes); }

  // Runs HELP in a child on a terminal of the given rows and 80 columns,
  // answering with keys; the report holds each result.
  void run(const Dialog &dialog, const std::string &keys) {
    std::string directory = dir_;
    std::string installed = path("en_US");
    TerminalChild child([&](int reports) {
      // The size is set on the child's own terminal before the first HELP, because the number of
      // rows decides how many topics and text lines fit on a page.
      struct winsize window = {static_cast<unsigned short>(dialog.rows), 80, 0, 0};
      ioctl(STDIN_FILENO, TIOCSWINSZ, &window);
      setenv("KVO_DIR", directory.c_str(), 1);
      setenv("TERM", "xterm", 1);
      if (dialog.lang != nullptr) {
        setenv("LANG", dialog.lang, 1);
      } else {
        unsetenv("LANG");
      }
      FILE *opened = nullptr;
      for (int call = 0; call < dialog.helpCalls; ++call) {
        int result = Help(1);
        // From the second call on, the stream is compared with the one seen after the call before.
        // A kept file gives plain \"0\", a failed open followed by a good one gives \"0
        // reopened\", and two failures give \"-1\" twice without the word.
        report(reports, std::to_string(result) + (call > 0 && helpfile != opened ? " reopened" : "") + "\n");
        opened = helpfile;
        if (dialog.removeBetweenCalls) unlink(installed.c_str());
        if (call == 0 && !dialog.installAfterFirst.empty()) writeFile(installed, dialog.installAfterFirst);
      }
      return 0;
    });
    // A failed ASSERT leaves run, not the test: the checks after it still execute, on an empty
    // output_ and reports_.
    ASSERT_TRUE(child.started());
    child.type(keys);
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    output_ = child.output();
    reports_ = child.reports();
    messages_ = messagesIn(output_);
  }

  // The index rows shown after the n-th index question (from 0).
  std::vector<std::string> indexRows(int n) const {
    size_t at = 0;
    for (int i = 0; i <= n; ++i) {
      at = output_.find("message 11162\n", at);
      if (at == std::string::npos) return {};
      // The searched text is 14 characters long. Stepping over it makes the next search find the
      // following question instead of the same one again.
      at += 14;
    }
    // Rows are taken as long as a line starts with the index's indent; the first other line ends
    // the page. A question without rows behind it gives an empty list, the same as a question that
    // was not shown.
    std::vector<std::string> rows;
    std::istringstream lines(output_.substr(at));
    std::string line;
    while (std::getline(lines, line) && line.rfind("            ", 0) == 0) rows.push_back(line);
    return rows;
  }

  std::string dir_;
  std::string output_;
  std::string reports_;
  std::vector<unsigned> messages_;
  // Built with the fixture, before run starts the child, so the child inherits the messages.
  MessageRepository repository_{helpMessages()};
};


TEST_F(HelpDialogTest, IndexRowsAndQuit) {
  install("en_US", helpc::writeHelpFile(topics(3)));
  run(Dialog{}, "q\n");
  EXPECT_EQ(reports_, "0\n");
  EXPECT_EQ(messages_, (Numbers{11162}));
  EXPECT_EQ(indexRows(0), (std::vector<std::string>{"             0 - Topic 0", "             1 - Topic 1",
                                                      "             2 - Topic 2"}));
}

TEST_F(HelpDialogTest, TitleIsShownUpToFortyEightCharacters) {
  helpc::Source source = topics(1);
  source.topics[0].title = std::string(48, 'T');
  install("en_US", helpc::writeHelpFile(source));
  run(Dialog{}, "q\n");
  EXPECT_EQ(indexRows(0), (std::vector<std::string>{"             0 - " + std::string(48, 'T')}));
}

TEST_F(HelpDialogTest, NumberEqualToTheCountBeepsAndShowsTheIndexAgain) {
  install("en_US", helpc::writeHelpFile(topics(3)));
  // Three topics have the numbers 0 to 2, so 3 is the first number that is out of range. The q is
  // needed because the index comes back after the beep.
  run(Dialog{}, "3\nq\n");
  EXPECT_EQ(reports_, "0\n");
  EXPECT_EQ(messages_, (Numbers{11162, 11162}));
  // The beep comes with 79 blanks, one short of the 80 columns, which overwrite a line without
  // filling its last column.
  EXPECT_NE(output_.find("\a" + std::string(79, ' ')), std::string::npos);
}

struct PagingCase {
  const char *name;
  std::string keys;
  std::vector<int> firstRows;  // the first position of each index page shown
};

class HelpPagingTest : public HelpDialogTest, public ::testing::WithParamInterface<PagingCase> {};

// 24 rows: 23 usable, so an index page holds 18 of the 30 topics.
INSTANTIATE_TEST_SUITE_P(Answers, HelpPagingTest,
                         ::testing::Values(PagingCase{"previous_on_first_page_shows_last", "p\nq\n", {0, 12}},
                                           PagingCase{"next_then_wraps_to_start", "n\nn\nq\n", {0, 18, 0}},
                                           PagingCase{"previous_not_below_zero", "n\np\nq\n", {0, 18, 0}},
                                           PagingCase{"invalid_answer_asks_again", "x\nq\n", {0}}),
                         [](const ::testing::TestParamInfo<PagingCase> &info) { return std::string(info.param.name); });

// With 18 topics to a page, p on the first page goes to the last full page, 30 - 18 = 12. From 0,
// n goes to 18 and shows the remaining 12 topics; another n would reach 36, past the end, and
// starts again at 0. From 18, p gives 18 - 18 = 0.
TEST_P(HelpPagingTest, MovesThroughTheIndex) {
  install("en_US", helpc::writeHelpFile(topics(30)));
  run(Dialog{}, GetParam().keys);
  EXPECT_EQ(reports_, "0\n");
  for (size_t page = 0; page < GetParam().firstRows.size(); ++page) {
    std::vector<std::string> rows = indexRows(static_cast<int>(page));
    int first = GetParam().firstRows[page];
    // rows.front() below is undefined on an empty list, so a missing page must end the test here.
    ASSERT_FALSE(rows.empty()) << page;
    char expected[80];
    std::snprintf(expected, sizeof expected, "            %2d - Topic %d", first, first);
    EXPECT_EQ(rows.front(), expected) << page;
    // Pages starting at 0 and 12 hold 18 rows, the one starting at 18 holds 30 - 18 = 12.
    EXPECT_EQ(rows.size(), static_cast<size_t>(std::min(18, 30 - first))) << page;
  }
  // One question further there must be no rows; this catches an extra page, such as the index
  // drawn again after an invalid answer.
  EXPECT_EQ(indexRows(static_cast<int>(GetParam().firstRows.size())), std::vector<std::string>{});
}

TEST_F(HelpDialogTest, TopicOfOneLineMoreThanAPageShowsTwoPages) {
  // 23 usable rows: a page of text holds 21 lines.
  install("en_US", helpc::writeHelpFile(topics(2, {22})));
  // The keys pick topic 0, turn to its second page, leave the text and then leave the index. 11163
  // follows a page with more text behind it and 11164 the last page, which is why their places in
  // the output mark where the pages end.
  run(Dialog{}, "0\nn\nq\nq\n");
  EXPECT_EQ(reports_, "0\n");
  EXPECT_EQ(messages_, (Numbers{11162, 11163, 11164, 11162}));
  size_t more = output_.find("message 11163");
  size_t end = output_.find("message 11164");
  ASSERT_NE(more, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // This part also contains the index page, which does no harm: its rows read \"Topic N\" and
  // cannot match \"line N\".
  std::string first = output_.substr(0, more);
  std::string second = output_.substr(more, end - more);
  EXPECT_NE(first.find("line 21\n"), std::string::npos);
  EXPECT_EQ(first.find("line 22\n"), std::string::npos);
  // The second page starts with the first page's last line.
  size_t repeated = second.find("line 21\n");
  ASSERT_NE(repeated, std::string::npos);
  EXPECT_LT(repeated, second.find("line 22\n"));
  EXPECT_EQ(second.find("line 20\n"), std::string::npos);
}

TEST_F(HelpDialogTest, QuitOnTheFirstTextPageReturnsToTheIndex) {
  install("en_US", helpc::writeHelpFile(topics(1, {30})));
  run(Dialog{}, "0\nq\nq\n");
  EXPECT_EQ(messages_, (Numbers{11162, 11163, 11162}));
  EXPECT_EQ(output_.find("line 22\n"), std::string::npos);
}

TEST_F(HelpDialogTest, SecondHelpOpensNoFile) {
  install("en_US", helpc::writeHelpFile(topics(2)));
  Dialog dialog;
  dialog.helpCalls = 2;
  // An unlinked file stays readable through an open stream, so the second HELP succeeds only if it
  // keeps the first one's file. The report without \"reopened\" shows the same.
  dialog.removeBetweenCalls = true;
  run(dialog, "q\nq\n");
  EXPECT_EQ(reports_, "0\n0\n");
  EXPECT_EQ(messages_, (Numbers{11162, 11162}));
}

TEST_F(HelpDialogTest, FewerThanSixRowsCannotShowTheIndex) {
  install("en_US", helpc::writeHelpFile(topics(2)));
  Dialog dialog;
  // One row is not usable, as with 24 rows giving 23, so 6 rows leave 5. The index needs 5 rows
  // besides its topics (23 - 5 = 18), which leaves none for a topic.
  dialog.rows = 6;
  run(dialog, "");
  EXPECT_EQ(reports_, "0\n");
  EXPECT_EQ(messages_, (Numbers{1123}));
}

TEST_F(HelpDialogTest, EndOfInputLeavesHelp) {
  install("en_US", helpc::writeHelpFile(topics(2)));
  // This is the terminal's end-of-file character; typed at the start of a line it makes the read
  // return no bytes. HELP takes that as leaving, with result 0.
  run(Dialog{}, "\x04");
  EXPECT_EQ(reports_, "0\n");
}

TEST_F(HelpDialogTest, TopicWhoseLinesAreShortGives1097) {
  install("en_US", readFile(KVO_HELP_FIXTURE_DIR "/short.hlp"));
  // The position is counted in the installed source, so the short fixture must hold the same
  // topics in the same order.
  int last = static_cast<int>(installedSource().topics.size()) - 1;
  run(Dialog{}, std::to_string(last) + "\n");
  EXPECT_EQ(reports_, "0\n");
  // The index is not shown a second time: after 1097 HELP ends by itself, still with result 0.
  EXPECT_EQ(messages_, (Numbers{11162, 1097}));
}

class HelpDamagedFileTest : public HelpDialogTest, public ::testing::WithParamInterface<const char *> {};

INSTANTIATE_TEST_SUITE_P(Fixtures, HelpDamagedFileTest, ::testing::Values("links0", "width0", "index", "loop", "huge"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

TEST_P(HelpDamagedFileTest, Gives1111AndTheNextHelpTriesAgain) {
  install("en_US", readFile(std::string(KVO_HELP_FIXTURE_DIR "/") + GetParam() + ".hlp"));
  Dialog dialog;
  dialog.helpCalls = 2;
  dialog.installAfterFirst = helpc::writeHelpFile(topics(1));
  // The first HELP fails before it asks anything, so the single q answers the index of the second
  // one.
  run(dialog, "q\n");
  // The second HELP reads the file again.
  EXPECT_EQ(reports_, "-1\n0 reopened\n");
  EXPECT_EQ(messages_, (Numbers{1111, 11162}));
}

TEST_F(HelpDialogTest, MissingFileIsReportedEachTime) {
  Dialog dialog;
  dialog.helpCalls = 2;
  run(dialog, "");
  EXPECT_EQ(reports_, "-1\n-1\n");
  // Two calls give four reports because each HELP tries the file of LANG first and then en_US.
  // Here both are the same missing file, and it is reported both times.
  EXPECT_EQ(messages_, (Numbers{1110, 1110, 1110, 1110}));
}

struct LanguageCase {
  const char *name;
  const char *lang;
  bool german;   // a de_DE file is installed
  bool english;  // an en_US file is installed
  std::vector<std::string> missing;  // the languages reported by 1110, in order
  const char *title;                 // the first topic's title shown, or none
  int result;
};

class HelpLanguageTest : public HelpDialogTest, public ::testing::WithParamInterface<LanguageCase> {};

// The part of LANG in front of the dot names the directory: \"C.UTF-8\" looks for C, reports it
// missing and goes on to en_US. A value with a slash is not tried at all, so en_US is used without
// a 1110.
INSTANTIATE_TEST_SUITE_P(
    Lang, HelpLanguageTest,
    ::testing::Values(LanguageCase{"localized_file", "de_DE.ISO8859-1", true, true, {}, "Deutsch", 0},
                      LanguageCase{"localized_missing", "de_DE.ISO8859-1", false, true, {"de_DE"}, "Topic 0", 0},
                      LanguageCase{"unset", nullptr, true, true, {}, "Topic 0", 0},
                      LanguageCase{"code_set_only", "C.UTF-8", false, true, {"C"}, "Topic 0", 0},
                      LanguageCase{"path_in_lang", "../x", true, true, {}, "Topic 0", 0},
                      LanguageCase{"slash_in_lang", "de_DE/../../y", true, true, {}, "Topic 0", 0},
                      LanguageCase{"english_missing_too", "de_DE", false, false, {"de_DE", "en_US"}, nullptr, -1}),
    [](const ::testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.name); });

TEST_P(HelpLanguageTest, ChoosesTheFileOfTheLanguage) {
  const LanguageCase &c = GetParam();
  helpc::Source german = topics(1);
  // The two files differ in this title, so the index row shows which of them was opened.
  german.topics[0].title = "Deutsch";
  if (c.german) install("de_DE", helpc::writeHelpFile(german));
  if (c.english) install("en_US", helpc::writeHelpFile(topics(1)));
  Dialog dialog;
  dialog.lang = c.lang;
  run(dialog, "q\n");
  EXPECT_EQ(reports_, std::to_string(c.result) + "\n");
  std::vector<std::string> reported;
  std::istringstream lines(output_);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("message 1110 ", 0) == 0) reported.push_back(line.substr(13));
  std::vector<std::string> expected;
  for (const std::string &language : c.missing) expected.push_back(path(language));
  EXPECT_EQ(reported, expected) << output_;
  // Without a title no index is expected, and the q sent above stays unread.
  if (c.title != nullptr) {
    EXPECT_EQ(indexRows(0), (std::vector<std::string>{std::string("             0 - ") + c.title}));
  }
}

}  // namespace
