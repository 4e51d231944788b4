// Tests of the settings store over its file ".zemorc": one table of files,
// reads and writes with the file each leaves after the save at the end of
// the program, then the constructor and the save on their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "app_test_files.h"
#include "dataserver.h"

namespace {

using apptest::readFile;
using apptest::writeFile;

// The buffer is filled with '#' first, so a getString that returned 1 without ending its text
// would show stray characters instead of passing on zeroed memory. A result other than 1 becomes
// "<missing>", which lets a case tell an absent key from an empty value.
std::string valueOf(DcgBaseDataServer &store, const std::string &key) {
  char buffer[DATA_SERVER_VALUE_SIZE];
  memset(buffer, '#', sizeof buffer);
  if (store.getString(key.c_str(), buffer) != 1) return "<missing>";
  return buffer;
}

// One row of the table. The loop writes file to disk, builds a store over it, runs act, saves, and
// compares the disk with expected. An empty string in expected would mean an emptied file, so "not
// written" needs the separate nullopt state.
struct SettingsCase {
  const char *name;
  std::string file;
  // Reads and writes on the store made over the file (with EXPECTs).
  std::function<void(DcgBaseDataServer &)> act;
  // The file after saveAllData; none: the file is not written at all.
  std::optional<std::string> expected;
};

using SettingsStore = apptest::TempDirectory;

TEST_F(SettingsStore, ReadsWritesAndTheFileAfterTheSave) {
  // 483 is chosen so that number values fall on both sides of the limit: 483 + "=" + "12345" makes
  // 489 characters, and one digit more makes 490.
  const std::string long483(483, 'k');
  // 600 characters split as 489 + 111, so a save leaves a line end in the middle of what was one
  // line. The first case also changes k, because an unchanged store writes no file and the split
  // would stay unseen.
  const std::string line600 = std::string(600, 'L');
  const SettingsCase cases[] = {
      {"a long line comes back as 489 and 111 characters", line600 + "\nk=1\n",
       [](DcgBaseDataServer &s) { EXPECT_EQ(s.setInt("k", 2), 1); },
       std::string(489, 'L') + "\n" + std::string(111, 'L') + "\nk=2\n"},
      {"carriage returns stripped, other lines in place", "# note\r\n\r\nw=1\r\nplain\r\n",
       [](DcgBaseDataServer &s) {
         // -1 occurs nowhere in the file, so a read that reports success without storing a value
         // is caught.
         int w = -1;
         EXPECT_EQ(s.getInt("w", &w), 1);
         EXPECT_EQ(w, 1);
         // The changed key keeps its place between the comment and the plain line, while the
         // unknown key "new" goes to the end. Both show in the expected file.
         EXPECT_EQ(s.setInt("w", 2), 1);
         EXPECT_EQ(s.setInt("new", 3), 1);
       },
       "# note\n\nw=2\nplain\nnew=3\n"},
      {"a key present twice: the first read and rewritten", "k=1\nother=x\nk=2\n",
       [](DcgBaseDataServer &s) {
         EXPECT_EQ(valueOf(s, "k"), "1");
         // The write goes to the same line that the read finds, the first one. The later k=2 stays
         // in the file and stays hidden behind it.
         EXPECT_EQ(s.setString("k", "5"), 1);
         EXPECT_EQ(valueOf(s, "k"), "5");
       },
       "k=5\nother=x\nk=2\n"},
      {"blanks between key and '=', and after it", "gap  =  7\nword   value\n",
       [](DcgBaseDataServer &s) {
         int v = -1;
         EXPECT_EQ(s.getInt("gap", &v), 1);
         EXPECT_EQ(v, 7);
         // The string read keeps everything after "=", blanks included, while the number read
         // above skips them. Text and number of one setting therefore differ in form: "  7"
         // against 7.
         EXPECT_EQ(valueOf(s, "gap"), "  7");
         // Without "=" the value starts after the blanks.
         EXPECT_EQ(valueOf(s, "word"), "value");
       },
       std::nullopt},
      {"a value that is no number", "n=abc\n",
       [](DcgBaseDataServer &s) {
         int i = -1;
         double d = -1.0;
         // A result of 1 means that the key was found, not that its value is a number. Text
         // without leading digits gives 0, so a caller cannot tell "abc" from "0" by the result.
         EXPECT_EQ(s.getInt("n", &i), 1);
         EXPECT_EQ(i, 0);
         EXPECT_EQ(s.getDouble("n", &d), 1);
         EXPECT_EQ(d, 0.0);
       },
       std::nullopt},
      {"the value a key has already: nothing written", "k=5\nd=0.5\ns=text\n",
       [](DcgBaseDataServer &s) {
         EXPECT_EQ(s.setInt("k", 5), 1);
         EXPECT_EQ(s.setDouble("d", 0.5), 1);
         EXPECT_EQ(s.setString("s", "text"), 1);
         // Each set reports success although nothing was altered. The flag staying at 0 is what
         // makes the later save leave the file alone.
         EXPECT_EQ(s.isChanged(), 0);
       },
       std::nullopt},
      {"deleting a missing key changes nothing", "k=5\n",
       [](DcgBaseDataServer &s) {
         // The result 1 does not mean that a line was removed; a missing key counts as success
         // too.
         EXPECT_EQ(s.cgDeleteItem("missing"), 1);
         // The line "k=5" does begin with "k=", yet "k=" is not its key. A plain comparison of
         // beginnings would delete the setting here.
         EXPECT_EQ(s.cgDeleteItem("k="), 1);
         EXPECT_EQ(s.isChanged(), 0);
       },
       std::nullopt},
      {"deleting a key removes its first line", "a=1\nk=5\nk=6\n",
       [](DcgBaseDataServer &s) {
         EXPECT_EQ(s.cgDeleteItem("k"), 1);
         // With k=5 gone, the second line of the same key comes into view, so one delete does not
         // make a duplicated key missing.
         EXPECT_EQ(valueOf(s, "k"), "6");
         EXPECT_EQ(s.cgDeleteItem(nullptr), 0);
       },
       "a=1\nk=6\n"},
      {"a key that begins another key reads only its own line",
       "FindStartPath.ArchiveDelete=/b\nFindStartPath.Archive=/a\n",
       [](DcgBaseDataServer &s) {
         // The longer key stands first in the file on purpose: a search that compared beginnings
         // alone would stop at the ArchiveDelete line and return the wrong setting.
         EXPECT_EQ(valueOf(s, "FindStartPath.Archive"), "/a");
         EXPECT_EQ(s.setString("FindStartPath.Archive", "/c"), 1);
         EXPECT_EQ(valueOf(s, "FindStartPath.ArchiveDelete"), "/b");
       },
       "FindStartPath.ArchiveDelete=/b\nFindStartPath.Archive=/c\n"},
      {"a key that begins another key and is missing is appended", "FindStartPath.ArchiveDelete=/b\n",
       [](DcgBaseDataServer &s) {
         // The longer key must not pass for the shorter one in a read, nor be overwritten by the
         // write that follows; that write has to add a line of its own.
         EXPECT_EQ(valueOf(s, "FindStartPath.Archive"), "<missing>");
         EXPECT_EQ(s.setString("FindStartPath.Archive", "/c"), 1);
       },
       "FindStartPath.ArchiveDelete=/b\nFindStartPath.Archive=/c\n"},
      {"bounded reads are held within the bounds",
       "BackupWindow.Doubleview.Divider=150\nLow=-5\nInside=42\n"
       "Huge=2147483648\nWraps=4294967346\nTiny=-2147483649\nMax=2147483647\n",
       [](DcgBaseDataServer &s) {
         int v = -1;
         // The arguments after the target are the default, the lower and the upper bound. The
         // default 50 is for a missing key; a value present but out of range goes to the nearer
         // bound, so 150 gives 100 and not 50.
         EXPECT_EQ(s.getInt("BackupWindow.Doubleview.Divider", &v, 50, 0, 100), 1);
         EXPECT_EQ(v, 100);
         EXPECT_EQ(s.getInt("Low", &v, 50, 0, 100), 1);
         EXPECT_EQ(v, 0);
         EXPECT_EQ(s.getInt("Inside", &v, 50, 0, 100), 1);
         EXPECT_EQ(v, 42);
         // Beyond the range of int: held at its ends, never wrapped round.
         for (const char *key : {"Huge", "Wraps"}) {
           // 4294967346 is 2^32 + 50. Cut to 32 bits it would become 50, which lies inside 0 to
           // 100 and would pass for a good value, so the range must be checked before the number
           // is narrowed to int.
           EXPECT_EQ(s.getInt(key, &v, 50, 0, 100), 1);
           EXPECT_EQ(v, 100) << key;
         }
         // -2147483649 is one below INT_MIN. Wrapped round it would turn into INT_MAX and end at
         // the upper bound 100 instead of 0.
         EXPECT_EQ(s.getInt("Tiny", &v, 50, 0, 100), 1);
         EXPECT_EQ(v, 0);
         EXPECT_EQ(s.getInt("Wraps", &v), 1);
         EXPECT_EQ(v, INT_MAX);
         EXPECT_EQ(s.getInt("Tiny", &v), 1);
         EXPECT_EQ(v, INT_MIN);
         EXPECT_EQ(s.getInt("Max", &v), 1);
         EXPECT_EQ(v, INT_MAX);
         // The result 0 reports the missing key, but the target still receives the default, so
         // callers may use it without looking at the result.
         EXPECT_EQ(s.getInt("Missing", &v, 50, 0, 100), 0);
         EXPECT_EQ(v, 50);
         v = -1;
         EXPECT_EQ(s.getInt("Missing", &v, 50), 0);
         EXPECT_EQ(v, 50);
         v = -1;
         // Without a default the target keeps what it held, so the caller has to set it
         // beforehand.
         EXPECT_EQ(s.getInt("Missing", &v), 0);
         EXPECT_EQ(v, -1);
       },
       std::nullopt},
      {"lines of 489 characters are stored, longer ones refused", "old=kept\n",
       [long483](DcgBaseDataServer &s) {
         // "old=" takes 4 characters, so 485 more make exactly 489 and 486 make 490. The refused
         // write leaves the earlier value in place instead of storing a shortened one.
         EXPECT_EQ(s.setString("old", std::string(485, 'v').c_str()), 1);
         EXPECT_EQ(s.setString("old", std::string(486, 'v').c_str()), 0);
         EXPECT_EQ(valueOf(s, "old"), std::string(485, 'v'));
         // 483 + "=" + "123456" = 490 characters.
         EXPECT_EQ(s.setInt(long483.c_str(), 123456), 0);
         EXPECT_EQ(s.setInt(long483.c_str(), 12345), 1);
         // In %g form this is "1.5e+100", 8 characters: 483 + 1 + 8 = 492, too long. The 2.5 of
         // the next write needs 3 and makes 487.
         EXPECT_EQ(s.setDouble(long483.c_str(), 1.5e100), 0);
         EXPECT_EQ(s.setDouble(long483.c_str(), 2.5), 1);
         EXPECT_EQ(s.setString(std::string(600, 'k').c_str(), "x"), 0);
       },
       "old=" + std::string(485, 'v') + "\n" + long483 + "=2.5\n"},
      {"a line end in a value is refused: the next load would split the line", "path=/old\n",
       [](DcgBaseDataServer &s) {
         // Written as it is, this value would come back as two settings, path=/a and
         // MotifShell.OffsetX=9. A carriage return at the end, as in the next check, would be
         // stripped by the load, so the value would not come back whole.
         EXPECT_EQ(s.setString("path", "/a\nMotifShell.OffsetX=9"), 0);
         EXPECT_EQ(s.setString("path", "/a\r"), 0);
         EXPECT_EQ(s.setString("new", "x\ny"), 0);
         EXPECT_EQ(valueOf(s, "path"), "/old");
         EXPECT_EQ(s.isChanged(), 0);
         // A carriage return inside the line comes back as it is.
         EXPECT_EQ(s.setString("inner", "a\rb"), 1);
       },
       "path=/old\ninner=a\rb\n"},
      {"floating-point values in %g", "",
       [](DcgBaseDataServer &s) {
         // %g keeps six significant digits, so 1234567 is stored as 1.23457e+06 and reads back as
         // 1234570. Callers must not expect a large number to survive exactly.
         EXPECT_EQ(s.setDouble("rate", 1234567.0), 1);
         EXPECT_EQ(s.setDouble("small", 0.000125), 1);
         double d = 0;
         EXPECT_EQ(s.getDouble("rate", &d), 1);
         EXPECT_EQ(d, 1.23457e+06);
       },
       "rate=1.23457e+06\nsmall=0.000125\n"},
      {"null and empty arguments are refused", "k=1\n",
       [](DcgBaseDataServer &s) {
         int v = 9;
         char buffer[DATA_SERVER_VALUE_SIZE];
         EXPECT_EQ(s.getInt(nullptr, &v), 0);
         EXPECT_EQ(s.getInt("k", nullptr), 0);
         EXPECT_EQ(s.getString("k", nullptr), 0);
         EXPECT_EQ(s.getString(nullptr, buffer), 0);
         EXPECT_EQ(s.setInt(nullptr, 1), 0);
         EXPECT_EQ(s.setDouble(nullptr, 1.0), 0);
         EXPECT_EQ(s.setString("k", nullptr), 0);
         EXPECT_EQ(s.setString(nullptr, "v"), 0);
         EXPECT_EQ(s.setInt("", 1), 0);
         // An empty key finds no line, even in a store that holds some.
         EXPECT_EQ(s.locateLine("", nullptr), nullptr);
         EXPECT_EQ(s.isChanged(), 0);
       },
       std::nullopt},
  };
  for (const SettingsCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(".zemorc");
    writeFile(file, c.file);
    // A rewrite shows in the modification time.
    struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
    struct stat before;
    // Taken after the times were set back, so inode and time describe the file just before the
    // store opens it.
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    DcgBaseDataServer *store = new DcgBaseDataServer(file.c_str());
    ASSERT_NE(store, nullptr);
    c.act(*store);
    store->saveAllData();
    EXPECT_EQ(store->isChanged(), 0);
    // The store is destroyed before the file is examined, so a write made by the destructor would
    // be noticed as well.
    delete store;

    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    if (!c.expected) {
      // The inode shows a file replaced by a renamed one, the time shows one rewritten in place.
      // Equal text alone would prove neither.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(readFile(file), c.file);
    } else {
      EXPECT_EQ(readFile(file), *c.expected);
    }
  }
}

TEST_F(SettingsStore, ALineOf489CharactersRoundTrips) {
  const std::string file = path(".zemorc");
  // "key=" has 4 characters and the value 485, together 489, the longest line that is stored.
  const std::string value(488 - 3, 'v');
  DcgBaseDataServer *store = new DcgBaseDataServer(file.c_str());
  EXPECT_EQ(store->isLoaded(), 0);
  ASSERT_EQ(store->setString("key", value.c_str()), 1);
  // A second line after the full one shows whether the load takes the line end of a 489-character
  // line with it; if it did not, an empty line would appear between the two.
  ASSERT_EQ(store->setString("end", "1"), 1);
  store->saveAllData();
  delete store;
  EXPECT_EQ(readFile(file), "key=" + value + "\nend=1\n");

  store = new DcgBaseDataServer(file.c_str());
  EXPECT_EQ(store->isLoaded(), 1);
  EXPECT_EQ(valueOf(*store, "key"), value);
  EXPECT_EQ(valueOf(*store, "end"), "1");
  // Saved again unchanged: the same two lines, nothing added.
  ASSERT_EQ(store->setString("end", "2"), 1);
  store->saveAllData();
  delete store;
  EXPECT_EQ(readFile(file), "key=" + value + "\nend=2\n");
}

TEST_F(SettingsStore, WithoutPathNothingIsSaved) {
  DcgBaseDataServer *store = new DcgBaseDataServer(nullptr);
  EXPECT_EQ(store->isLoaded(), 0);
  EXPECT_EQ(store->setInt("k", 1), 1);
  EXPECT_EQ(store->isChanged(), 1);
  store->saveAllData();
  // With no path to write to, the flag stays set, so the change is still pending when the explicit
  // path is given below.
  EXPECT_EQ(store->isChanged(), 1);
  // An explicit path saves it.
  store->saveAllData(path("explicit").c_str());
  EXPECT_EQ(store->isChanged(), 0);
  delete store;
  EXPECT_EQ(readFile(path("explicit")), "k=1\n");
  // One name in the directory: the explicit save left no temporary file beside its target.
  EXPECT_EQ(apptest::directoryNames(dir).size(), 1u);
}

TEST_F(SettingsStore, AFailedSaveStillClearsTheChangedFlagAndKeepsTheOldFile) {
  const std::string file = path(".zemorc");
  writeFile(file, "k=1\n");
  DcgBaseDataServer *store = new DcgBaseDataServer(file.c_str());
  EXPECT_EQ(store->setInt("k", 2), 1);
  // The directory "missing" does not exist, so the save fails for root as well as for an ordinary
  // user.
  store->saveAllData(path("missing/.zemorc").c_str());
  EXPECT_EQ(store->isChanged(), 0);
  // Nothing changed since: the store's own file is not written.
  store->saveAllData();
  delete store;
  EXPECT_EQ(readFile(file), "k=1\n");
}

TEST_F(SettingsStore, AMissingFileGivesAnEmptyStoreAndANewFile) {
  const std::string file = path(".zemorc");
  DcgBaseDataServer *store = new DcgBaseDataServer(file.c_str());
  int v = 3;
  EXPECT_EQ(store->getInt("k", &v, 7), 0);
  // The default reaches the caller but is not entered in the store, which is why the save that
  // follows creates no file.
  EXPECT_EQ(v, 7);
  store->saveAllData();
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "an unchanged store wrote a file";
  EXPECT_EQ(store->setInt("k", 1), 1);
  store->saveAllData();
  delete store;
  EXPECT_EQ(readFile(file), "k=1\n");
}

// The program runs in the user's locale, which may write numbers with a
// decimal comma; the file keeps the point, so that it reads the same in
// every locale.
TEST_F(SettingsStore, FloatingPointValuesKeepThePointInEveryLocale) {
  // Copied into a string at once, because a later setlocale call may overwrite the text it
  // returned.
  const std::string numeric = setlocale(LC_NUMERIC, nullptr);
  // The second name is tried when the first is unknown. A failed setlocale leaves the locale as it
  // was, so the skip has nothing to restore.
  if (setlocale(LC_NUMERIC, "de_DE.iso88591") == nullptr && setlocale(LC_NUMERIC, "de_DE") == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma";
  const std::string file = path(".zemorc");
  writeFile(file, "rate=2.5\nold=1,5\n");
  DcgBaseDataServer *store = new DcgBaseDataServer(file.c_str());
  double rate = 0;
  double old = 0;
  int rateFound = store->getDouble("rate", &rate);
  // A value written with the locale's comma reads in that locale.
  int oldFound = store->getDouble("old", &old);
  // Formatted by the plain library rules of this locale the number would be "0,125".
  int stored = store->setDouble("ratio", 0.125);
  store->saveAllData();
  delete store;
  // The earlier locale is back before the first check, so the results are kept in variables until
  // here and no outcome leaves the comma in force for other tests.
  setlocale(LC_NUMERIC, numeric.c_str());
  EXPECT_EQ(rateFound, 1);
  EXPECT_EQ(rate, 2.5);
  EXPECT_EQ(oldFound, 1);
  EXPECT_EQ(old, 1.5);
  EXPECT_EQ(stored, 1);
  // Reading old does not rewrite it: the line keeps its comma, though the save wrote the whole
  // file.
  EXPECT_EQ(readFile(file), "rate=2.5\nold=1,5\nratio=0.125\n");
}

}  // namespace
