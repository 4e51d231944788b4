// RESTORE, RETRIEVE and DELETE ARCHIVE with -PICK on a pseudo-terminal,
// against the stand-in holding versions of 30 files (several pages): the
// screens drawn (title, header, separator, rows, fillers, ruler), the page
// moves and sideways scrolls, the marks, and what is then asked of the
// server: exactly the marked objects, or nothing when the user cancels,
// the input ends or the screen is too small.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bigendian.h"
#include "framing.h"
#include "kvoc_support.h"
#include "pty_support.h"
#include "workverbs.h"

using namespace kvoctest;

namespace {

constexpr uint32_t verbObjRtrv = peer::verbObjRtrv;
constexpr uint32_t verbArchDel = peer::verbArchDel;
constexpr int fileCount = 30;

// Two digits make name order and number order agree, so file 5 is "/f05.txt" and comes before
// "/f10.txt". The leading slash lets the suffix tests below match a whole file name and not the
// tail of a longer one.
std::string fileName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "/f%02d.txt", number);
  return name;
}

int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

// The stand-in, a tree of 30 files and a destination.
struct PickScene {
  // The peer has to exist before the installation, which is built from its port. Each file gets
  // the five bytes "file\n", a size the restore list is later checked for.
  PickScene() : peer(std::make_unique<Peer>(configuration())), installation(peer->port()) {
    for (int number = 1; number <= fileCount; ++number) writeFile(tree.path() + fileName(number), "file\n");
  }

  // Runs kvoc to its end without a picking screen; the tests use it to fill the server before the
  // part they check.
  Outcome run(const std::vector<std::string> &words) const {
    std::vector<std::string> arguments = words;
    arguments.push_back("-password=SECRET1");
    return installation.run(arguments);
  }
  // Two backups, the second a minute later: f05 changed in between, so it
  // has an inactive version.
  void backUp() const {
    // A failed ASSERT leaves only this helper, not the test that called it. The output is attached
    // so that such a failure can be told from the later ones it causes.
    Outcome first = run({"incremental", tree.path() + "/", "-subdir=yes"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::string changed = tree.path() + fileName(5);
    // The new text has 13 bytes against the old 5, so the two versions of f05 can be told apart by
    // size in the list and by content after the restore.
    writeFile(changed, "changed file\n");
    // Two days back puts the modification time well away from that of the first backup, however
    // coarse the file system's time stamps are.
    std::filesystem::last_write_time(changed, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    peer->server().setClock(static_cast<int64_t>(std::time(nullptr)) + 60);
    Outcome second = run({"incremental", tree.path() + "/"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
  }
  void archive() const {
    Outcome archived = run({"archive", tree.path() + "/", "-subdir=yes"});
    ASSERT_EQ(archived.status, 0) << archived.out << archived.err;
  }

  // kvoc with the words (and the password) on a terminal of its own.
  std::unique_ptr<TerminalChild> onTerminal(const std::vector<std::string> &words, unsigned short rows = 24,
                                            unsigned short columns = 80) const {
    // The environment and the words are copied into the lambda, so the child does not depend on
    // locals of this function.
    auto environment = installation.environment();
    std::vector<std::string> arguments = words;
    arguments.push_back("-password=SECRET1");
    return std::make_unique<TerminalChild>([environment, arguments, rows, columns](int) -> int {
      // The size is set on the child's own terminal before kvoc is executed, so the program finds
      // it in place when it first asks. The two zeros are the pixel sizes, which play no part
      // here.
      struct winsize window = {rows, columns, 0, 0};
      ioctl(0, TIOCSWINSZ, &window);
      execProgram(environment, arguments);
    });
  }

  // The restored tree keeps the last component of its source path: with a tree /tmp/a and a
  // destination /tmp/b, file 5 is expected at /tmp/b/a/f05.txt.
  std::string restored(int number) const {
    return dest.path() + "/" + std::filesystem::path(tree.path()).filename().string() + fileName(number);
  }

  // Members are initialized in the order declared here, so the peer must stay above the
  // installation that reads its port. The pointer lets a test stop the server in the middle of a
  // run by resetting it.
  std::unique_ptr<Peer> peer;
  LocalDir tree{"kvoc-pick"};
  LocalDir dest{"kvoc-pickdest"};
  Installation installation;
};

// A position in the transcript: the number of entries so far is the index of the next one. Taken
// after the backup or archive, it keeps their traffic out of what the test counts.
size_t mark(peer::Server &server) { return server.transcript().entries().size(); }

// Only entries the server received count, so a reply carrying the same code is not taken for a
// request.
std::vector<peer::Bytes> receivedVerbs(peer::Server &server, uint32_t code, size_t since) {
  std::vector<peer::TranscriptEntry> entries = server.transcript().entries();
  std::vector<peer::Bytes> verbs;
  for (size_t at = since; at < entries.size(); ++at)
    if (entries[at].direction == peer::Direction::received && entries[at].code == code) verbs.push_back(entries[at].bytes);
  return verbs;
}

// The object ids every ObjRtrv since the mark asked for.
std::set<uint64_t> retrievedIds(peer::Server &server, size_t since) {
  // A set tells which objects were asked for, not how often or in what order, so the ids may be
  // spread over several verbs.
  std::set<uint64_t> ids;
  for (const peer::Bytes &verb : receivedVerbs(server, verbObjRtrv, since)) {
    // The offset and length fields end at byte 10; a shorter verb cannot hold them.
    if (verb.size() < 10) continue;
    size_t offset = GetTwo(verb.data() + 6);
    size_t length = GetTwo(verb.data() + 8);
    // The offset counts from byte 10 and each id takes eight bytes, high half first. With offset 0
    // and length 16 the ids are read at bytes 10 and 18. The loop is bounded both by the stated
    // length and by the bytes that really came.
    for (size_t at = 10 + offset; at + 8 <= 10 + offset + length && at + 8 <= verb.size(); at += 8)
      ids.insert((static_cast<uint64_t>(GetFour(verb.data() + at)) << 32) | GetFour(verb.data() + at + 4));
  }
  return ids;
}

// Unlike the retrieve verb, this one is read as holding a single id, in bytes 4 to 11, hence the
// minimum of 12.
std::set<uint64_t> deletedIds(peer::Server &server, size_t since) {
  std::set<uint64_t> ids;
  for (const peer::Bytes &verb : receivedVerbs(server, verbArchDel, since))
    if (verb.size() >= 12) ids.insert((static_cast<uint64_t>(GetFour(verb.data() + 4)) << 32) | GetFour(verb.data() + 8));
  return ids;
}

// Whether the stored names (as they came on the wire) are the file's.
bool names(const peer::ObjectName &name, int number) {
  // Only the end is compared, because the stored name also holds the directories of the temporary
  // tree.
  std::string full = name.high + name.low;
  std::string wanted = fileName(number);
  return full.size() >= wanted.size() && full.compare(full.size() - wanted.size(), wanted.size(), wanted) == 0;
}

// The id of the file's backup version (active or not).
uint64_t versionId(peer::Server &server, int number, bool active) {
  for (const auto &[name, versions] : server.store().versionsByName("ALPHA"))
    if (names(name, number))
      for (const peer::BackupVersion &version : versions)
        if (version.active == active) return version.id;
  // 0 stands for no such version.
  return 0;
}

uint64_t archiveId(peer::Server &server, int number) {
  for (const peer::ArchiveCopy &copy : server.store().archives("ALPHA"))
    if (names(copy.name, number)) return copy.id;
  // The deletion test relies on this 0: it is how a copy that is gone shows.
  return 0;
}

// ---- Screens ---------------------------------------------------------------------------

struct Row {
  // Stays '?' when a line has neither the form of a filler nor that of an entry; a filler gets a
  // blank.
  char mark = '?';
  int number = 0;  // 0 for a filler row
  std::string text;
};

// One drawn screen taken apart: title, empty line, header and separator, then the rows, then the
// ruler and three help lines. When found is false the other parts are not filled in, so it has to
// be checked first.
struct Screen {
  bool found = false;
  std::vector<std::string> lines;
  std::string title, header, separator, ruler;
  std::vector<Row> rows;
  std::vector<std::string> help;

  // Sees the rows on this screen only; marks on other pages show after moving there.
  std::set<int> marked() const {
    std::set<int> numbers;
    for (const Row &row : rows)
      if (row.mark == 'x') numbers.insert(row.number);
    return numbers;
  }
  // The number of the row whose text ends with name, 0 when none shows.
  int rowOf(const std::string &name) const {
    // Gives the entry's number, as an answer needs it, not its place on the screen. A name cut at
    // the right edge does not match, so the list must be scrolled sideways first.
    for (const Row &row : rows)
      if (row.number != 0 && row.text.size() >= name.size() &&
          row.text.compare(row.text.size() - name.size(), name.size(), name) == 0)
        return row.number;
    return 0;
  }
};

// The last screen in the terminal's output: from its title to the prompt.
Screen lastScreen(const std::string &output) {
  Screen screen;
  // The output holds every screen drawn so far, so the search runs backwards from the last prompt.
  size_t prompt = output.rfind("message 11303");
  if (prompt == std::string::npos) return screen;
  size_t title = std::string::npos;
  for (const char *text : {"message 11295", "message 11296", "message 11297"}) {
    // Each title is searched backwards from the prompt and the latest hit wins, which starts the
    // text at the newest screen whichever command drew it.
    size_t at = output.rfind(text, prompt);
    if (at != std::string::npos && (title == std::string::npos || at > title)) title = at;
  }
  if (title == std::string::npos) return screen;
  std::istringstream stream(output.substr(title, prompt - title));
  std::string line;
  while (std::getline(stream, line)) screen.lines.push_back(line);
  const std::vector<std::string> &lines = screen.lines;
  // Four lines above the rows, at least one row and four lines below make nine; fewer means an
  // incomplete screen.
  if (lines.size() < 9) return screen;
  screen.found = true;
  screen.title = lines[0];
  screen.header = lines[2];
  screen.separator = lines[3];
  // Stops before the ruler and the help lines. A screen of 21 lines has its rows at 4 to 16, which
  // makes 13.
  for (size_t at = 4; at + 4 < lines.size(); ++at) {
    Row row;
    const std::string &text = lines[at];
    if (text == "        | ") {
      row.mark = ' ';
    } else if (text.size() >= 10 && text.compare(6, 4, ". | ") == 0) {
      // An entry has its mark in column 0, the number right-aligned in columns 1 to 5, then ". | "
      // and the text from column 10. "x    3. | ..." is entry 3, marked.
      row.mark = text[0];
      row.number = std::stoi(text.substr(1, 5));
      row.text = text.substr(10);
    }
    screen.rows.push_back(row);
  }
  screen.ruler = lines[lines.size() - 4];
  screen.help = {lines.end() - 3, lines.end()};
  return screen;
}

// One answer typed, and the screen that it brings.
Screen answer(TerminalChild &terminal, const std::string &line) {
  // For answers after which the list is drawn again. One that ends the list, such as O or Q,
  // brings no further prompt and is typed directly by the tests. On a timeout the empty screen has
  // found set to false.
  terminal.type(line + "\n");
  if (!terminal.waitFor("message 11303")) return {};
  return lastScreen(terminal.output());
}

Screen firstScreen(TerminalChild &terminal) {
  // The wait is longer than for an answer, since kvoc must first start and get the list from the
  // server.
  if (!terminal.waitFor("message 11303", 10000)) return {};
  return lastScreen(terminal.output());
}

// What every screen of 80 columns shows around the rows.
void expectFrame(const Screen &screen, unsigned title, unsigned header, int offset) {
  ASSERT_TRUE(screen.found);
  EXPECT_EQ(screen.title, "message " + std::to_string(title));
  EXPECT_EQ(screen.lines[1], "");
  std::string heading = "message " + std::to_string(header);
  // The heading scrolls with the rows. It has 13 characters, so an offset of 5 would leave "ge
  // 11299", while beyond 13 a single blank is expected; that case also keeps substr within the
  // string.
  EXPECT_EQ(screen.header, "     #    " + (offset == 0 ? heading : offset > 13 ? std::string(" ") : heading.substr(offset)));
  EXPECT_EQ(screen.separator, std::string(8, ' ') + std::string(71, '-'));
  // An 80-by-24 terminal has 23 usable rows, and the page is ten less. The same sum gives the page
  // of one in the screen size tests.
  EXPECT_EQ(screen.rows.size(), 13u);
  EXPECT_EQ(screen.ruler.size(), 79u) << screen.ruler;
  EXPECT_EQ(screen.ruler.substr(0, 8), std::string(8, ' '));
  EXPECT_EQ(screen.help, (std::vector<std::string>{"message 11300", "message 11301", "message 11302"}));
}

// The rows from first on, numbered in order, then fillers.
void expectPage(const Screen &screen, int first, int count) {
  // Past the last entry the number must be 0. With first 27 and count 32, six rows are numbered 27
  // to 32 and seven are fillers.
  for (size_t at = 0; at < screen.rows.size(); ++at) {
    int number = first + static_cast<int>(at);
    EXPECT_EQ(screen.rows[at].number, number <= count ? number : 0) << "row " << at;
  }
}

// ---- RESTORE: one walk through the pages ------------------------------------------------

struct Step {
  std::string answer;
  // Pages move by 13: 1, 14, 27. B goes to the last full page, 32 - 13 + 1 = 20, unless the last
  // entry already shows. G puts the given entry on top, and numbers outside 1 to 32 change
  // nothing.
  int first;
  // "+" and "-" reach beyond the page: after "+" on the first page, D shows 14 to 26 marked too.
  std::set<int> marked;  // among the rows shown
  // L 50 from 30 stops at 0, and R 5000 stops at 1053, the furthest offset. L without a number
  // moves 20, from 1053 to 1033.
  int offset;
  // A label starts at the column it names, so at offset 1053 seven dashes come before 1060.
  std::string rulerStart;
};

// The restore list: the tree's directory, f01 to f04, f05 active and
// inactive, f06 to f30.
constexpr int restoreRows = 32;

// The steps build on each other: each starts from the page, marks and offset the one before left.
// The last leaves 3, 4, 5, 6 and 9 marked, which the restore test then accepts, so a step added at
// the end changes what is restored.
const std::vector<Step> restoreWalk = {
    {"D", 14, {}, 0, "0---------10"},
    {"D", 27, {}, 0, "0---------10"},
    {"D", 27, {}, 0, "0"},  // the last entry is shown: D and B change nothing
    {"B", 27, {}, 0, "0"},
    {"U", 14, {}, 0, "0"},
    {"U", 1, {}, 0, "0"},
    {"U", 1, {}, 0, "0"},  // U on the first page stays
    {"B", 20, {}, 0, "0"},
    {"T", 1, {}, 0, "0"},
    {"G 25", 25, {}, 0, "0"},
    {"G 0", 25, {}, 0, "0"},
    {"G 33", 25, {}, 0, "0"},
    {"g5", 5, {}, 0, "0"},
    {"t", 1, {}, 0, "0"},
    {"R 30", 1, {}, 30, "30--------40"},
    {"L 50", 1, {}, 0, "0---------10"},
    {"R 5000", 1, {}, 1053, "-------1060"},
    {"R", 1, {}, 1053, "-------1060"},
    {"L", 1, {}, 1033, "-------1040"},
    {"L 5000", 1, {}, 0, "0---------10"},
    {"abc", 1, {}, 0, "0"},
    {"3:7+ 9 12-", 1, {3, 4, 5, 6, 7, 9}, 0, "0"},
    {"-", 1, {}, 0, "0"},
    {"4+ 6+", 1, {4, 6}, 0, "0"},
    {"+", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 0, "0"},
    {"D", 14, {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}, 0, "0"},
    {"-", 14, {}, 0, "0"},
    {"T", 1, {}, 0, "0"},
    // f02 to f05 (active) and f07.
    {"3:6+ 9", 1, {3, 4, 5, 6, 9}, 0, "0"},
};

TEST(PickRestore, PagesMarksAndOnlyTheMarkedVersionsRestored) {
  PickScene scene;
  scene.backUp();
  size_t since = mark(scene.peer->server());
  auto terminal = scene.onTerminal({"restore", scene.tree.path() + "/*", scene.dest.path() + "/", "-pick", "-inactive"});
  Screen screen = firstScreen(*terminal);
  expectFrame(screen, 11295, 11299, 0);
  expectPage(screen, 1, restoreRows);
  EXPECT_TRUE(screen.marked().empty());
  // 71 characters fit after the eight blanks, so the label 70 is cut to its first digit.
  EXPECT_EQ(screen.ruler, std::string(8, ' ') + "0---------10--------20--------30--------40--------50--------60--------7");
  // Date, time, the size in 13 characters, the state, the name (cut).
  std::regex rowForm(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [ \d]{12}\d  [AI]   /.*)");
  for (const Row &row : screen.rows) {
    EXPECT_TRUE(std::regex_match(row.text, rowForm)) << row.text;
    EXPECT_EQ(row.text.size(), 67u) << row.text;
  }
  // The directory is entry 1, so f05 is entry 6 (index 5) when active and entry 7 when inactive.
  // From f06 on the number is the file's plus 2.
  EXPECT_EQ(screen.rows[5].text.substr(35, 1), "A");
  EXPECT_EQ(screen.rows[6].text.substr(35, 1), "I");
  EXPECT_EQ(screen.rows[5].text.substr(20, 13), "           13");
  EXPECT_EQ(screen.rows[6].text.substr(20, 13), "            5");
  for (const Step &step : restoreWalk) {
    SCOPED_TRACE("answer " + step.answer);
    screen = answer(*terminal, step.answer);
    expectFrame(screen, 11295, 11299, step.offset);
    expectPage(screen, step.first, restoreRows);
    EXPECT_EQ(screen.marked(), step.marked);
    EXPECT_EQ(screen.ruler.substr(8, step.rulerStart.size()), step.rulerStart);
    if (step.offset == 1053) {
      // At the furthest offset the text has been scrolled away and one blank is left.
      for (const Row &row : screen.rows) EXPECT_EQ(row.text, " ");
    }
  }
  // Scrolled far enough, the rows end with the names.
  screen = answer(*terminal, "R " + std::to_string(39 + scene.tree.path().size() + 8 - 67));
  // The name starts at column 39, the file part has 8 characters and 67 are shown, so the scroll
  // just typed puts the end of the name at the right edge. A path of 30 characters gives R 10.
  EXPECT_EQ(screen.rowOf("/f02.txt"), 3);
  EXPECT_EQ(screen.rowOf("/f07.txt"), 9);
  terminal->type("O\n");
  EXPECT_EQ(exitStatus(terminal->finish(20000)), 0) << terminal->output();
  peer::Server &server = scene.peer->server();
  std::set<uint64_t> wanted = {versionId(server, 2, true), versionId(server, 3, true), versionId(server, 4, true),
                               versionId(server, 5, true), versionId(server, 7, true)};
  // Equal sets show both that each marked version was asked for and that nothing else was.
  EXPECT_EQ(retrievedIds(server, since), wanted);
  for (int number = 1; number <= fileCount; ++number) {
    bool marked = number == 2 || number == 3 || number == 4 || number == 5 || number == 7;
    EXPECT_EQ(std::filesystem::exists(scene.restored(number)), marked) << number;
  }
  // The content shows that the active version came back, not the older one listed right below it.
  EXPECT_EQ(readFile(scene.restored(5)), "changed file\n");
}

// ---- RETRIEVE and DELETE ARCHIVE --------------------------------------------------------

// The rows are scrolled until their names show, f02 to f04 and f07 are
// marked by their numbers and the marks accepted.
void markByName(TerminalChild &terminal, const PickScene &scene, unsigned title) {
  Screen screen = firstScreen(terminal);
  expectFrame(screen, title, 11298, 0);
  EXPECT_TRUE(screen.marked().empty());
  std::regex rowForm(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [ \d]{12}\d   /.*)");
  for (const Row &row : screen.rows) {
    if (row.number != 0) {
      EXPECT_TRUE(std::regex_match(row.text, rowForm)) << row.text;
    }
  }
  // These rows have no state column, so the name starts at 36 instead of 39.
  screen = answer(terminal, "R " + std::to_string(36 + scene.tree.path().size() + 8 - 67));
  int second = screen.rowOf("/f02.txt");
  int seventh = screen.rowOf("/f07.txt");
  ASSERT_GT(second, 0) << terminal.output();
  // Each file was archived once, so f02 to f07 take six numbers in a row. Reading the first from
  // the screen avoids assuming what is listed before it.
  ASSERT_EQ(seventh, second + 5);
  // With f02 at 3 this types "3:5+ 8": a range to mark, and a bare number that marks its entry as
  // well.
  screen = answer(terminal, std::to_string(second) + ":" + std::to_string(second + 2) + "+ " + std::to_string(seventh));
  EXPECT_EQ(screen.marked(), (std::set<int>{second, second + 1, second + 2, seventh}));
  terminal.type("o\n");
}

TEST(PickRetrieve, OnlyTheMarkedCopiesRetrieved) {
  PickScene scene;
  scene.archive();
  size_t since = mark(scene.peer->server());
  auto terminal = scene.onTerminal({"retrieve", scene.tree.path() + "/*", scene.dest.path() + "/", "-pick"});
  markByName(*terminal, scene, 11296);
  EXPECT_EQ(exitStatus(terminal->finish(20000)), 0) << terminal->output();
  peer::Server &server = scene.peer->server();
  std::set<uint64_t> wanted = {archiveId(server, 2), archiveId(server, 3), archiveId(server, 4), archiveId(server, 7)};
  EXPECT_EQ(retrievedIds(server, since), wanted);
  for (int number = 1; number <= fileCount; ++number) {
    bool marked = number == 2 || number == 3 || number == 4 || number == 7;
    EXPECT_EQ(std::filesystem::exists(scene.restored(number)), marked) << number;
  }
}

TEST(PickArchiveDelete, OnlyTheMarkedCopiesDeleted) {
  PickScene scene;
  scene.archive();
  peer::Server &server = scene.peer->server();
  // The ids are looked up before the deletion, since afterwards the store no longer has them.
  std::set<uint64_t> wanted = {archiveId(server, 2), archiveId(server, 3), archiveId(server, 4), archiveId(server, 7)};
  size_t since = mark(server);
  auto terminal = scene.onTerminal({"delete", "archive", scene.tree.path() + "/*", "-pick"});
  markByName(*terminal, scene, 11297);
  // Accepting the marks is not enough here: a confirmation follows, and it is answered before the
  // end is awaited.
  ASSERT_TRUE(terminal->waitFor("message 11316")) << terminal->output();
  terminal->type("y\n");
  EXPECT_EQ(exitStatus(terminal->finish(20000)), 0) << terminal->output();
  EXPECT_EQ(deletedIds(server, since), wanted);
  for (int number = 1; number <= fileCount; ++number) {
    bool marked = number == 2 || number == 3 || number == 4 || number == 7;
    EXPECT_EQ(archiveId(server, number) == 0, marked) << number;
  }
}

// ---- Cancelled ----------------------------------------------------------------------------

struct CancelCase {
  const char *name;
  const char *command;  // restore, retrieve or delete
  // "\x04" is Ctrl-D, the end of input, and is typed without a newline.
  std::string keys;     // typed at the first screen
};

class PickCancelled : public ::testing::TestWithParam<CancelCase> {};

TEST_P(PickCancelled, NothingAskedOfTheServer) {
  const CancelCase &c = GetParam();
  PickScene scene;
  std::string command = c.command;
  std::vector<std::string> words;
  // Each command needs its own kind of stored object, or there would be no list to cancel.
  if (command == "restore") {
    scene.backUp();
    words = {"restore", scene.tree.path() + "/*", scene.dest.path() + "/", "-pick"};
  } else if (command == "retrieve") {
    scene.archive();
    words = {"retrieve", scene.tree.path() + "/*", scene.dest.path() + "/", "-pick"};
  } else {
    scene.archive();
    // With -noprompt no confirmation comes after the list, so cancelling the list alone must keep
    // the copies.
    words = {"delete", "archive", scene.tree.path() + "/*", "-pick", "-noprompt"};
  }
  peer::Server &server = scene.peer->server();
  size_t since = mark(server);
  // For restore nothing was archived, so 0 is compared with 0; the count matters for the other two
  // commands.
  size_t copies = server.store().archives("ALPHA").size();
  auto terminal = scene.onTerminal(words);
  Screen screen = firstScreen(*terminal);
  ASSERT_TRUE(screen.found) << terminal->output();
  // Everything is marked first, so that the absence of requests comes from the cancel and not from
  // an empty selection.
  screen = answer(*terminal, "+");
  EXPECT_FALSE(screen.marked().empty());
  terminal->type(c.keys);
  // Cancelling is no error: the exit status is 0.
  EXPECT_EQ(exitStatus(terminal->finish(20000)), 0) << terminal->output();
  EXPECT_TRUE(receivedVerbs(server, verbObjRtrv, since).empty());
  EXPECT_TRUE(receivedVerbs(server, verbArchDel, since).empty());
  EXPECT_EQ(server.store().archives("ALPHA").size(), copies);
  EXPECT_TRUE(std::filesystem::is_empty(scene.dest.path()));
}

INSTANTIATE_TEST_SUITE_P(Table, PickCancelled,
                         ::testing::Values(CancelCase{"RestoreC", "restore", "C\n"},
                                           CancelCase{"RestoreQ", "restore", "q\n"},
                                           CancelCase{"RestoreEndOfInput", "restore", "\x04"},
                                           CancelCase{"RetrieveC", "retrieve", "c\n"},
                                           CancelCase{"RetrieveQ", "retrieve", "Q\n"},
                                           CancelCase{"RetrieveEndOfInput", "retrieve", "\x04"},
                                           CancelCase{"DeleteC", "delete", "C\n"},
                                           CancelCase{"DeleteQ", "delete", "Q\n"},
                                           CancelCase{"DeleteEndOfInput", "delete", "\x04"}),
                         [](const ::testing::TestParamInfo<CancelCase> &info) { return std::string(info.param.name); });

// ---- Screen sizes --------------------------------------------------------------------------

struct SizeCase {
  const char *name;
  unsigned short rows;
  unsigned short columns;
  // True when the list must be refused with a message and no screen drawn.
  bool refused;
};

class PickScreenSize : public ::testing::TestWithParam<SizeCase> {};

// The usable rows and columns are one less than the terminal's.
TEST_P(PickScreenSize, RefusedOrPageOfOne) {
  const SizeCase &c = GetParam();
  PickScene scene;
  scene.backUp();
  size_t since = mark(scene.peer->server());
  auto terminal = scene.onTerminal({"restore", scene.tree.path() + "/*", scene.dest.path() + "/", "-pick"}, c.rows,
                                   c.columns);
  if (c.refused) {
    EXPECT_TRUE(terminal->waitFor("ERQ1828E message 1828", 10000)) << terminal->output();
    EXPECT_EQ(exitStatus(terminal->finish(20000)), 0) << terminal->output();
    // The prompt must not appear anywhere in the output, so the refusal comes in place of a
    // screen, not after one.
    EXPECT_EQ(terminal->output().find("message 11303"), std::string::npos) << terminal->output();
  } else {
    Screen screen = firstScreen(*terminal);
    ASSERT_TRUE(screen.found) << terminal->output();
    ASSERT_EQ(screen.rows.size(), 1u) << terminal->output();
    EXPECT_EQ(screen.rows[0].number, 1);
    // With one row to a page, D moves on by a single entry.
    screen = answer(*terminal, "D");
    ASSERT_EQ(screen.rows.size(), 1u);
    EXPECT_EQ(screen.rows[0].number, 2);
    terminal->type("q\n");
    EXPECT_EQ(exitStatus(terminal->finish(20000)), 0) << terminal->output();
  }
  EXPECT_TRUE(receivedVerbs(scene.peer->server(), verbObjRtrv, since).empty());
}

// The limit lies between 11 and 12 terminal rows: 10 usable rows leave none for entries, 11 leave
// one. The 20-column case has rows enough and fails on its width.
INSTANTIATE_TEST_SUITE_P(Table, PickScreenSize,
                         ::testing::Values(SizeCase{"TenUsableRows", 11, 80, true},
                                           SizeCase{"NineUsableRows", 10, 80, true},
                                           SizeCase{"NineteenUsableColumns", 24, 20, true},
                                           SizeCase{"ElevenUsableRowsPageOfOne", 12, 80, false}),
                         [](const ::testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

// ---- The session lost while the user picks ---------------------------------------------------

// The stand-in stops while the list is shown: after the accept the session
// check finds no server, and the restore ends with 500 (its low byte as the
// exit status) before any object is asked for.
TEST(PickRestore, SessionLostBeforeTheAcceptGives500) {
  PickScene scene;
  scene.backUp();
  auto terminal = scene.onTerminal({"restore", scene.tree.path() + "/*", scene.dest.path() + "/", "-pick"});
  Screen screen = firstScreen(*terminal);
  ASSERT_TRUE(screen.found) << terminal->output();
  screen = answer(*terminal, "1:5+");
  EXPECT_EQ(screen.marked(), (std::set<int>{1, 2, 3, 4, 5}));
  // Destroys the server while kvoc waits at its prompt. The pointer is null from here on, so the
  // transcript can no longer be asked and the empty destination serves as the check.
  scene.peer.reset();
  terminal->type("O\n");
  // An exit status keeps only eight bits: 500 - 256 = 244.
  EXPECT_EQ(exitStatus(terminal->finish(20000)), 500 & 0xff) << terminal->output();
  EXPECT_TRUE(std::filesystem::is_empty(scene.dest.path()));
}

}  // namespace
