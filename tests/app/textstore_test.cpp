// Tests of the text store: editing by index with the remembered access
// line, loading in pieces of at most 489 characters (never inside a
// character of a double-byte locale), and saving through a temporary file:
// a full disk keeps the old file, modes and symbolic links are kept.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app_test_files.h"
#include "double_byte_locale.h"
#include "textstore.h"

namespace {

using apptest::readFile;
using apptest::writeFile;
using Lines = std::vector<std::string>;

// Reads by rising index up to the count. Null is returned outside that range, and a std::string
// cannot be built from null, so the bound matters here.
Lines linesOf(TextStoreClass &store) {
  Lines lines;
  for (int i = 0; i < store.getNumberOfLines(); i++) lines.push_back(store.getLine(i));
  return lines;
}

// The caller owns the store and deletes it. A failing ASSERT returns from the test before that
// delete, which costs no more than a leak in the test program.
TextStoreClass *storeOf(const Lines &lines) {
  TextStoreClass *store = new TextStoreClass();
  for (const std::string &line : lines) store->addLine(line.c_str());
  return store;
}

// ---- Editing ---------------------------------------------------------------

TEST(TextStoreEdit, InsertLineByIndex) {
  // The result is the new number of lines after an insertion, or the negative index itself when
  // nothing was inserted.
  struct Case {
    int index;
    int result;
    Lines after;
  };
  const Case cases[] = {
      {0, 4, {"new", "a", "b", "c"}},
      {1, 4, {"a", "new", "b", "c"}},
      {3, 4, {"a", "b", "c", "new"}},
      // Past the count: appended.
      {7, 4, {"a", "b", "c", "new"}},
      // A negative index comes back and changes nothing.
      {-1, -1, {"a", "b", "c"}},
      {-5, -5, {"a", "b", "c"}},
  };
  // Each case starts from a new store of three lines, so index 3 is the end itself and 7 lies
  // beyond it; both give 4 lines.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    TextStoreClass *store = storeOf({"a", "b", "c"});
    EXPECT_EQ(store->insertLine(c.index, "new"), c.result);
    EXPECT_EQ(linesOf(*store), c.after);
    // The last line stays right: an append goes after it.
    store->addLine("z");
    // An insertion at the end must also move the store's idea of its last line. If it did not, "z"
    // would be attached after "c" and "new" would be lost.
    EXPECT_STREQ(store->getLine(store->getNumberOfLines() - 1), "z");
    delete store;
  }
}

TEST(TextStoreEdit, InsertIntoAnEmptyStoreAtAnyIndexMakesTheOnlyLine) {
  TextStoreClass store;
  // In an empty store index 3 is past the count too, so the line becomes the first and the last at
  // once, and the append after it has to find it.
  EXPECT_EQ(store.insertLine(3, "x"), 1);
  store.addLine("y");
  EXPECT_EQ(linesOf(store), (Lines{"x", "y"}));
}

TEST(TextStoreEdit, GetLineOutsideTheStoreGivesNull) {
  TextStoreClass *store = storeOf({"a", "b"});
  EXPECT_EQ(store->getLine(-1), nullptr);
  // The first index past the end: two lines have the indexes 0 and 1.
  EXPECT_EQ(store->getLine(2), nullptr);
  EXPECT_EQ(store->getLine(100), nullptr);
  TextStoreClass empty;
  EXPECT_EQ(empty.getLine(0), nullptr);
  delete store;
}

TEST(TextStoreEdit, AccessInAnyOrderReachesTheRightLine) {
  TextStoreClass *store = storeOf({"l0", "l1", "l2", "l3", "l4", "l5", "l6"});
  // The order mixes the first line, steps to the next line, a jump ahead (2 to 5), jumps back (5
  // to 2, 6 to 0, 4 to 1) and the same line twice (6, 6), so each way of starting from a
  // remembered line is used.
  const int order[] = {0, 1, 2, 5, 2, 6, 6, 0, 3, 4, 1};
  for (int index : order) EXPECT_EQ(store->getLine(index), "l" + std::to_string(index));
  // Changes of the order clear the remembered line.
  store->getLine(4);
  // Deleting l1 moves every later line down by one. Index 4 was l4 and is now l5; a line
  // remembered from before would still give l4.
  store->deleteLine(1);
  EXPECT_STREQ(store->getLine(4), "l5");
  store->getLine(3);
  // The store is now l0, l2, l3, l4, l5, l6 with l4 remembered at index 3. The new line in front
  // shifts that place to l3.
  store->insertLine(0, "n");
  EXPECT_STREQ(store->getLine(3), "l3");
  store->getLine(5);
  // An append shifts no index, so the line read just before must be found again at 5.
  store->addLine("end");
  EXPECT_STREQ(store->getLine(5), "l5");
  delete store;
}

TEST(TextStoreEdit, ChangeAndDeleteIgnoreIndexesOutsideTheStore) {
  TextStoreClass *store = storeOf({"a", "b", "c"});
  // Index 3 equals the count, the nearest one outside. It must not append, unlike insertLine with
  // the same index.
  store->changeLine(3, "x");
  store->changeLine(-1, "x");
  store->deleteLine(3);
  store->deleteLine(-1);
  EXPECT_EQ(linesOf(*store), (Lines{"a", "b", "c"}));
  store->changeLine(1, "B");
  // Null text is stored as an empty line, not as a missing one, so reading it back gives "".
  store->changeLine(2, nullptr);
  EXPECT_EQ(linesOf(*store), (Lines{"a", "B", ""}));
  delete store;
}

TEST(TextStoreEdit, DeletingFirstAndLastKeepsBothEnds) {
  TextStoreClass *store = storeOf({"a", "b", "c"});
  // Removing the last line must make "b" the new end, or the "d" added next would hang on a
  // deleted line.
  store->deleteLine(2);
  store->addLine("d");
  store->deleteLine(0);
  EXPECT_EQ(linesOf(*store), (Lines{"b", "d"}));
  // The store is emptied from the back, then from the front. The append of "e" works when both
  // ends were cleared with the last line.
  store->deleteLine(1);
  store->deleteLine(0);
  EXPECT_EQ(store->getNumberOfLines(), 0);
  store->addLine("e");
  EXPECT_EQ(linesOf(*store), (Lines{"e"}));
  store->deleteAllLines();
  EXPECT_EQ(store->getNumberOfLines(), 0);
  EXPECT_EQ(store->getLine(0), nullptr);
  // Done on a store just emptied by deleteAllLines, so it also shows that the store can be filled
  // again.
  store->addLine(nullptr);
  EXPECT_EQ(linesOf(*store), (Lines{""}));
  delete store;
}

TEST(TextStoreEdit, PrintListsEveryLineWithItsIndex) {
  TextStoreClass *store = storeOf({"a=1", ""});
  // The listing goes to the error stream, so that stream is captured. The index is set
  // right-aligned in six columns, and the angle brackets make an empty line visible as <>.
  testing::internal::CaptureStderr();
  store->print();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Number of lines = 2\n     0:<a=1>\n     1:<>\n");
  delete store;
}

// ---- Loading -----------------------------------------------------------------

using TextStoreFile = apptest::TempDirectory;

TEST_F(TextStoreFile, LoadSplitsLinesAsTheFormatReadsThem) {
  const std::string x489(489, 'x');
  struct Case {
    const char *name;
    std::string content;
    Lines lines;
  };
  // Lines are cut at 489 characters: 600 gives 489 + 111, and 978 = 2 x 489 gives two full pieces.
  // In the latter the second piece takes the line feed, so no third, empty line follows. A final
  // line end closes a line and does not begin another.
  const Case cases[] = {
      {"last line without a line end", "a\nb", {"a", "b"}},
      {"carriage return and line feed", "a\r\nb\r\n", {"a", "b"}},
      {"several carriage returns", "a\r\r\n", {"a"}},
      {"a carriage return inside the line stays", "a\rb\n", {"a\rb"}},
      {"empty file", "", {}},
      {"empty lines", "\n\n", {"", ""}},
      {"600 characters", std::string(600, 'y') + "\n", {std::string(489, 'y'), std::string(111, 'y')}},
      {"978 characters", std::string(978, 'y') + "\n", {std::string(489, 'y'), std::string(489, 'y')}},
      // A line of exactly the limit takes its line end: no empty line after it.
      {"489 characters", x489 + "\nz\n", {x489, "z"}},
      {"489 characters and CR LF", x489 + "\r\nz\n", {x489, "z"}},
      {"489 characters without a line end", x489, {x489}},
      {"490 characters without a line end", x489 + "w", {x489, "w"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, whose earlier content is cut off first, so a short case
    // sees nothing of a longer one before it.
    writeFile(path("in"), c.content);
    TextStoreClass store(path("in").c_str());
    EXPECT_EQ(linesOf(store), c.lines);
  }
}

TEST_F(TextStoreFile, LoadAppendsToTheLinesThere) {
  writeFile(path("in"), "b\nc\n");
  TextStoreClass *store = storeOf({"a"});
  store->loadFromFile(path("in").c_str());
  EXPECT_EQ(linesOf(*store), (Lines{"a", "b", "c"}));
  delete store;
}

TEST_F(TextStoreFile, WhatCannotBeReadChangesNothing) {
  // Opening a FIFO for reading waits until some process opens it for writing, and here none does.
  // A load that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("directory").c_str(), 0700), 0);
  TextStoreClass *store = storeOf({"a"});
  store->loadFromFile(nullptr);
  store->loadFromFile(path("missing").c_str());
  // A FIFO must not hang the load.
  store->loadFromFile(path("fifo").c_str());
  // A directory can be opened for reading on Linux although its bytes cannot be read, so success
  // of the open is not enough to go by.
  store->loadFromFile(path("directory").c_str());
  EXPECT_EQ(linesOf(*store), (Lines{"a"}));
  delete store;
}

TEST_F(TextStoreFile, ALongFileLoadsWhole) {
  std::string content;
  Lines expected;
  // The loop makes 348,890 bytes, far more than one line or one small read holds, so lines also
  // fall across the borders of whatever blocks the file is read in.
  for (int i = 0; i < 20000; i++) {
    expected.push_back("line number " + std::to_string(i));
    content += expected.back() + "\n";
  }
  writeFile(path("in"), content);
  TextStoreClass store(path("in").c_str());
  EXPECT_EQ(linesOf(store), expected);
  ASSERT_EQ(store.saveToFile(path("out").c_str()), 0);
  // The saved bytes equal the loaded ones because every line of the content ends in a line feed. A
  // last line without one would gain it in the save.
  EXPECT_EQ(readFile(path("out")), content);
}

class TextStoreDoubleByte : public DoubleByteLocale {
 protected:
  // Here dir is the scratch directory itself, so paths come from dir.path(). In the TextStoreFile
  // tests dir is the name of the directory as a string.
  apptest::ScratchDirectory dir;
};

TEST_F(TextStoreDoubleByte, PiecesEndBetweenCharactersAndKeepTrailBytes) {
  // 488 leaves room for a single byte before the limit of 489, one too few for a character of two
  // bytes.
  const std::string x488(488, 'x');
  // One character of two bytes, 0x82 leading and 0xa0 trailing. After 488 bytes it would end at
  // byte 490 and moves whole to the next piece; after 487 it ends at 489 and stays.
  const std::string kana = "\x82\xa0";
  struct Case {
    const char *name;
    std::string content;
    Lines lines;
  };
  const Case cases[] = {
      // The 489th byte starts a character: the piece ends before it.
      {"character across the limit", x488 + kana + "y\n", {x488, kana + "y"}},
      {"character just inside the limit", std::string(487, 'x') + kana + "y\n",
       {std::string(487, 'x') + kana, "y"}},
      // A trail byte that equals a carriage return is part of its character.
      {"trail byte like a carriage return", "ab\x81\r\n", {"ab\x81\r"}},
      {"carriage return after a character", "ab\x81\x41\r\n", {"ab\x81\x41"}},
  };
  // In the last two cases the byte before the line feed is 0x0d both times. After the lead byte
  // 0x81 it belongs to a character and is kept; after the complete character 0x81 0x41 it is a
  // carriage return and is stripped.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.path("in"), c.content);
    TextStoreClass store(dir.path("in").c_str());
    EXPECT_EQ(linesOf(store), c.lines);
  }
}

// ---- Saving --------------------------------------------------------------------

// The user that file rights count for when the tests run as root.
constexpr uid_t ORDINARY_USER = 65534;

// body's result, run where file rights count: in a child process as an
// ordinary user that owns directory and the files given, when the tests
// run as root; else here.
int asOrdinaryUser(const std::string &directory, const std::vector<std::string> &files,
                   const std::function<int()> &body) {
  // Without root the rights of the file apply to this process already, so no child is needed and
  // body runs in the test itself.
  if (geteuid() != 0) return body();
  // lchown changes a symbolic link itself. chown would follow it and give away its target instead,
  // leaving the link with root.
  for (const std::string &name : files)
    if (lchown(name.c_str(), ORDINARY_USER, ORDINARY_USER) != 0) return -1;
  // Making a temporary file and renaming it need write rights in the directory. Without this step
  // a save would fail for that reason, and a test expecting failure would pass without proving
  // anything.
  if (chown(directory.c_str(), ORDINARY_USER, ORDINARY_USER) != 0) return -1;
  // The rights are dropped in a child because a process that has set all three of its user ids to
  // an ordinary user cannot become root again.
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The order matters: the groups go first, the user last, since without root the process may no
    // longer change its groups. The exit code 100 marks a failure here apart from the small
    // results that the bodies return.
    if (setgroups(0, nullptr) != 0 || setresgid(ORDINARY_USER, ORDINARY_USER, ORDINARY_USER) != 0 ||
        setresuid(ORDINARY_USER, ORDINARY_USER, ORDINARY_USER) != 0)
      _exit(100);
    // _exit skips destructors and exit handlers, so the child does not run the test program's own
    // shutdown. The result travels as an exit status, which carries 8 bits; body should return 0
    // to 255 and avoid 100.
    _exit(body());
  }
  int status = 0;
  // A child ended by a signal has no exit status of its own and gives -1, so a crash in body
  // cannot pass for the result 0.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}


TEST_F(TextStoreFile, SaveWritesEveryLineWithALineFeed) {
  TextStoreClass *store = storeOf({"a=1", "", "plain"});
  ASSERT_EQ(store->saveToFile(path("out").c_str()), 0);
  EXPECT_EQ(readFile(path("out")), "a=1\n\nplain\n");
  TextStoreClass empty;
  ASSERT_EQ(empty.saveToFile(path("empty").c_str()), 0);
  struct stat status;
  ASSERT_EQ(stat(path("empty").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  // The names are "out" and "empty"; a temporary left by either save would make a third.
  EXPECT_EQ(apptest::directoryNames(dir).size(), 2u);
  delete store;
}

TEST_F(TextStoreFile, SaveFailuresGiveMinusOne) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("directory").c_str(), 0700), 0);
  // The link names itself, so following it never reaches a file. The save has to give up instead
  // of going round without end.
  ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
  TextStoreClass *store = storeOf({"a"});
  EXPECT_EQ(store->saveToFile(nullptr), -1);
  EXPECT_EQ(store->saveToFile(""), -1);
  EXPECT_EQ(store->saveToFile(path("missing/file").c_str()), -1);
  // Neither a FIFO nor a directory is replaced, and no save waits on one.
  EXPECT_EQ(store->saveToFile(path("fifo").c_str()), -1);
  EXPECT_EQ(store->saveToFile(path("directory").c_str()), -1);
  EXPECT_EQ(store->saveToFile(path("loop").c_str()), -1);
  struct stat status;
  // lstat does not open the FIFO, so this check cannot wait on it either.
  ASSERT_EQ(lstat(path("fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  // The three entries made above and nothing else: the failed saves removed whatever they had
  // begun.
  EXPECT_EQ(apptest::directoryNames(dir).size(), 3u);
  delete store;
}

TEST_F(TextStoreFile, AFullDiskKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string old = "old=1\n";
  writeFile(path("settings"), old);
  // The file size limit would hit the test program's own output too, so it is set in a child that
  // does nothing but save.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The write beyond the limit fails with EFBIG instead of a signal.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is 100 bytes. The loop below adds 50 lines of 39 characters, with line feeds 2000
    // bytes, so the write must fail part of the way through.
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    TextStoreClass store;
    for (int i = 0; i < 50; i++) store.addLine("a line of some length to pass the limit");
    // A check failing in the child would not be counted by the parent, so the outcome is passed on
    // as the exit status: 0 when the save gave -1.
    _exit(store.saveToFile(path("settings").c_str()) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail";
  EXPECT_EQ(readFile(path("settings")), old);
  // The exact list shows both that the old file is still there and that the half-written temporary
  // is gone.
  EXPECT_EQ(apptest::directoryNames(dir), (std::vector<std::string>{"settings"}));
}

TEST_F(TextStoreFile, ASaveRemovesTheTemporariesOfKilledWritersOnly) {
  writeFile(path("settings"), "old\n");
  // Left by a writer killed mid-way: no one holds its lock.
  writeFile(path("settings.k1lled00.tmp"), "half");
  // Being written by a live writer, which holds the lock.
  writeFile(path("settings.a1ive000.tmp"), "busy");
  int live = open(path("settings.a1ive000.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // A flock lock belongs to the opened file, not to the process. The save opens the temporary anew
  // and so meets this lock as if another program held it.
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  // Names of another form are no temporaries of the file.
  writeFile(path("settings.bak"), "mine");
  writeFile(path("other.k1lled00.tmp"), "theirs");
  TextStoreClass *store = storeOf({"new"});
  ASSERT_EQ(store->saveToFile(path("settings").c_str()), 0);
  // Closing gives up the lock. It comes after the save, because an earlier close would make the
  // live temporary look abandoned and it would be removed.
  close(live);
  std::vector<std::string> names = apptest::directoryNames(dir);
  // A directory lists its names in no fixed order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"other.k1lled00.tmp", "settings", "settings.a1ive000.tmp", "settings.bak"}));
  EXPECT_EQ(readFile(path("settings")), "new\n");
  delete store;
}

TEST_F(TextStoreFile, SaveKeepsTheModeOrTakesTheUmask) {
  TextStoreClass *store = storeOf({"a"});
  // umask returns the mask it replaces, which is put back once the saves are done. With 022 a new
  // file gets 0666 less 022, which is 0644.
  mode_t previous = umask(022);
  ASSERT_EQ(store->saveToFile(path("new").c_str()), 0);
  writeFile(path("private"), "old\n");
  // chmod sets the mode exactly, whatever the umask, so 0600 is certain before the save that has
  // to keep it.
  ASSERT_EQ(chmod(path("private").c_str(), 0600), 0);
  ASSERT_EQ(store->saveToFile(path("private").c_str()), 0);
  umask(077);
  writeFile(path("shared"), "old\n");
  // Under the mask 077 a file created anew would get 0600. The existing 0664 must survive, so its
  // mode has to be set on the replacement explicitly and not left to the umask.
  ASSERT_EQ(chmod(path("shared").c_str(), 0664), 0);
  ASSERT_EQ(store->saveToFile(path("shared").c_str()), 0);
  ASSERT_EQ(store->saveToFile(path("new077").c_str()), 0);
  umask(previous);
  struct Case {
    const char *name;
    mode_t mode;
  };
  for (const Case &c : {Case{"new", 0644}, Case{"private", 0600}, Case{"shared", 0664}, Case{"new077", 0600}}) {
    SCOPED_TRACE(c.name);
    struct stat status;
    ASSERT_EQ(stat(path(c.name).c_str(), &status), 0);
    // The mask 07777 takes the file type out of st_mode and leaves the permission and set-id bits.
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_EQ(readFile(path(c.name)), "a\n");
  }
  delete store;
}

TEST_F(TextStoreFile, ASymbolicLinkStaysALinkToTheRewrittenTarget) {
  ASSERT_EQ(mkdir(path("real").c_str(), 0700), 0);
  writeFile(path("real/settings"), "old\n");
  ASSERT_EQ(chmod(path("real/settings").c_str(), 0640), 0);
  // A relative link, and a link to that link.
  ASSERT_EQ(symlink("real/settings", path("link").c_str()), 0);
  // This link holds an absolute path and the one before a relative one, so the save through
  // "second" follows two steps of different kinds. The relative step counts from the directory of
  // the link, not from the current directory.
  ASSERT_EQ(symlink(path("link").c_str(), path("second").c_str()), 0);
  // A link whose target does not exist yet: the save creates the target.
  ASSERT_EQ(symlink("real/later", path("dangling").c_str()), 0);
  TextStoreClass *store = storeOf({"new"});
  ASSERT_EQ(store->saveToFile(path("second").c_str()), 0);
  ASSERT_EQ(store->saveToFile(path("dangling").c_str()), 0);
  for (const char *name : {"link", "second", "dangling"}) {
    SCOPED_TRACE(name);
    struct stat status;
    // lstat looks at the link itself; stat would follow it and report a regular file even where
    // the link had been kept.
    ASSERT_EQ(lstat(path(name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
  }
  EXPECT_EQ(readFile(path("real/settings")), "new\n");
  EXPECT_EQ(readFile(path("real/later")), "new\n");
  struct stat status;
  ASSERT_EQ(stat(path("real/settings").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // Just "settings" and "later": no temporary was left in the directory of the targets, which is
  // not the directory of the links.
  EXPECT_EQ(apptest::directoryNames(path("real")).size(), 2u);
  delete store;
  // And the file loads through the links.
  TextStoreClass loaded(path("second").c_str());
  EXPECT_EQ(linesOf(loaded), (Lines{"new"}));
}

TEST_F(TextStoreFile, AFileWithoutWriteRightIsNotReplaced) {
  writeFile(path("settings"), "old\n");
  // Renaming over a file needs rights in its directory, not on the file, so a replacement would
  // succeed despite 0444. The refusal has to come from a check of the file's own write right.
  ASSERT_EQ(chmod(path("settings").c_str(), 0444), 0);
  ASSERT_EQ(symlink("settings", path("link").c_str()), 0);
  // Root may write to a read-only file, so the saves run as an ordinary user. The results tell the
  // failures apart: 1 for the direct path, 2 for the path through the link, -1 or 100 for trouble
  // in the setup.
  int result = asOrdinaryUser(dir, {path("settings"), path("link")}, [this] {
    TextStoreClass store;
    store.addLine("new");
    if (store.saveToFile(path("settings").c_str()) != -1) return 1;
    return store.saveToFile(path("link").c_str()) == -1 ? 0 : 2;
  });
  EXPECT_EQ(result, 0) << "a file made read-only was replaced";
  EXPECT_EQ(readFile(path("settings")), "old\n");
  struct stat status;
  ASSERT_EQ(stat(path("settings").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0444u);
  // The file and its link; the refused saves left no temporary.
  EXPECT_EQ(apptest::directoryNames(dir).size(), 2u);
}

TEST_F(TextStoreFile, SaveKeepsTheOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  // The settings file of a user, saved by root (a program run with the
  // user's home directory).
  writeFile(path("settings"), "old\n");
  ASSERT_EQ(chown(path("settings").c_str(), ORDINARY_USER, ORDINARY_USER), 0);
  ASSERT_EQ(chmod(path("settings").c_str(), 0600), 0);
  TextStoreClass *store = storeOf({"new"});
  // The replacement is created by root and would belong to root. With mode 0600 the user could
  // then no longer read their own settings, so owner and group have to be carried over.
  ASSERT_EQ(store->saveToFile(path("settings").c_str()), 0);
  struct stat status;
  ASSERT_EQ(stat(path("settings").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ORDINARY_USER);
  EXPECT_EQ(status.st_gid, gid_t(ORDINARY_USER));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(path("settings")), "new\n");
  delete store;
}

TEST_F(TextStoreFile, AGroupThatCannotBeKeptKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of a group the user is not in needs root";
  // The user's file, shared with a group the user is not a member of.
  writeFile(path("settings"), "old\n");
  ASSERT_EQ(chown(path("settings").c_str(), ORDINARY_USER, 0), 0);
  // The owner may write this file, so the missing write right of the read-only test is not what
  // stops the save here; the group is.
  ASSERT_EQ(chmod(path("settings").c_str(), 0660), 0);
  // The list of files is empty on purpose: passing "settings" would also change its group to the
  // user's own, and the conflict would be gone. The child drops its extra groups, so it is not in
  // group 0 and cannot give a new file to it.
  int result = asOrdinaryUser(dir, {}, [this] {
    TextStoreClass store;
    store.addLine("new");
    return store.saveToFile(path("settings").c_str()) == -1 ? 0 : 1;
  });
  EXPECT_EQ(result, 0) << "the file went to another group";
  // Keeping the old content is preferred to a save that would take the file away from the group it
  // is shared with.
  EXPECT_EQ(readFile(path("settings")), "old\n");
  EXPECT_EQ(apptest::directoryNames(dir), (std::vector<std::string>{"settings"}));
}

TEST_F(TextStoreFile, FilesOfTheUserBesideTheFileAreNoTemporaries) {
  writeFile(path("settings"), "old\n");
  // Copies a user keeps beside the file, with names of eight letters or
  // digits after the file's name.
  for (const char *name : {"settings.20261227", "settings.original", "settings.previous"})
    writeFile(path(name), "a copy\n");
  TextStoreClass *store = storeOf({"new"});
  // The temporaries in the earlier test carry ".tmp" after the eight characters. These names lack
  // that ending, so no lock is needed to protect them from the removal.
  ASSERT_EQ(store->saveToFile(path("settings").c_str()), 0);
  std::vector<std::string> names = apptest::directoryNames(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings", "settings.20261227", "settings.original",
                                             "settings.previous"}));
  // One copy is read back as well, since the list of names alone would not show an emptied file.
  EXPECT_EQ(readFile(path("settings.original")), "a copy\n");
  delete store;
}

}  // namespace
