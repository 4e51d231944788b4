// Operand and path parsing: backup, restore and destination operands split
// against a mount table of our own and a server table whose file spaces the
// test chooses; the canonical path, the path iterator, the operand array,
// the command-line pre-scan and the network share names.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corrtable.h"
#include "filespec.h"
#include "mem.h"
#include "mempool.h"
#include "mounttab.h"
#include "operands.h"
#include "options.h"
#include "support.h"
#include "trace.h"

namespace {

// The server's file spaces the fake table knows, by name.
std::map<std::string, uint32_t> serverSpaces;
// Incremented by fakeGetTable and set back to 0 in SetUp. EdgeCases checks at its end that the
// count rose above zero, so the restore parser really fetched the table.
int tableReads = 0;
// Hidden behind the _CorrSInfo pointer that the lookup returns. The two casts in fakeFindItem and
// fakeGetfsID must stay a pair, since the memory holds no real _CorrSInfo.
struct FakeEntry {
  uint32_t fsID;
};
// Static slots, so a returned entry outlives the lookup. The slot is the id modulo 8: ids 1 to 3
// get slots of their own, but ids 1 and 9 would share one and the later lookup would overwrite the
// earlier id.
FakeEntry fakeEntries[8];

int fakeGetTable(corrSTable_t *) {
  ++tableReads;
  return 0;
}
// Looks up the exact name and ignores the id argument. An unknown name gives nullptr, the route by
// which "{/gone}" ends with file space id 0.
_CorrSInfo *fakeFindItem(corrSTable_t *, uint32_t, const char *name) {
  auto found = serverSpaces.find(name);
  if (found == serverSpaces.end()) return nullptr;
  FakeEntry *entry = &fakeEntries[found->second % 8];
  entry->fsID = found->second;
  return reinterpret_cast<_CorrSInfo *>(entry);
}
uint32_t fakeGetfsID(corrSTable_t *, _CorrSInfo *entry) { return reinterpret_cast<FakeEntry *>(entry)->fsID; }

// Gives each test a private directory that is itself a mount point, an options object installed as
// the global one, a working directory below that mount point, and a server table made of the
// fakes. TearDown undoes this before the pools go.
class Operands : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/operands.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    // getcwd reports a path without symbolic links, so the mount table must name the directory in
    // the same form. Otherwise relative operands would not be found below this mount point.
    ASSERT_NE(realpath(pattern, real), nullptr);
    directory_ = real;
    ASSERT_EQ(mkdir((directory_ + "/u").c_str(), 0700), 0);
    // The temporary stream closes at the end of this statement, so the table is complete on disk
    // before its path is handed over below.
    std::ofstream(directory_ + "/mounts") << "/dev/sda1 / ext4 rw 0 0\n"
                                          << "/dev/sda2 /home ext4 rw 0 0\n"
                                          << "/dev/sda3 " << directory_ << " ext4 rw 0 0\n"
                                          << "proc /proc proc rw 0 0\n";
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
    // The global is saved here and put back in TearDown before obj_ is deleted, so it never points
    // at a freed object.
    savedObject_ = optionObjectP;
    optionObjectP = obj_;
    fsSetMountTablePath((directory_ + "/mounts").c_str());
    ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
    ASSERT_EQ(chdir((directory_ + "/u").c_str()), 0);
    // Set anew for each test because the map is global. "/data" is no mount point in the table
    // above, so a restore operand that splits there must have used the server's names.
    serverSpaces = {{"/", 1}, {"/home", 2}, {"/data", 3}};
    tableReads = 0;
    table_.ctGetTable = fakeGetTable;
    table_.ctFindItem = fakeFindItem;
    table_.ctGetfsID = fakeGetfsID;
    table_.privData = &private_;
  }
  void TearDown() override {
    // Leaves the temporary directory before it is removed.
    EXPECT_EQ(chdir(savedCwd_), 0);
    fsSetMountTablePath(nullptr);
    optionObjectP = savedObject_;
    delete_optionObject(obj_);
    // Set while restore operands are parsed. It is still null in tests that parse none, thanks to
    // the empty initializer of private_.
    if (private_.nodeName != nullptr) KVO_FREE(private_.nodeName);
    std::string command = "rm -rf '" + directory_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    mpDestroyAll();
  }

  // "fs|hl|ll" of a specification (freed here), or "NULL".
  static std::string parts(fileSpec_t *spec) {
    if (spec == nullptr) return "NULL";
    std::string text = std::string(spec->fs) + "|" + spec->hl + "|" + spec->ll;
    fmDeleteFileSpec(spec);
    return text;
  }
  std::string back(const std::string &operand) { return parts(parseBackOperand(operand.c_str())); }
  // The file space name written to fsName is dropped here; RestoreTakesTheFileSpaceId checks it.
  std::string rest(const std::string &operand) {
    char fsName[PS_PATH_SIZE];
    return parts(parseRestOperand(operand.c_str(), "node", fsName, &table_, nullptr));
  }
  // The source stays with the caller, who frees it after the parse, whether or not the destination
  // was accepted.
  std::string dest(const std::string &operand) {
    fileSpec_t *source = fmNewFileSpec("/home", "/u", "/x");
    std::string text = parts(parseDestOperand(source, operand.c_str()));
    fmDeleteFileSpec(source);
    return text;
  }

  std::string directory_;
  corrSTable_t table_{};
  corrSPrivate private_{};

 private:
  optionObject *obj_ = nullptr;
  optionObject *savedObject_ = nullptr;
  char savedCwd_[PATH_MAX];
};

// DoCanon needs a writable buffer, hence the copy. The result becomes a std::string while that
// buffer is still alive.
std::string canon(const char *path) {
  std::string copy = path;
  return DoCanon(copy.data(), '/');
}

// Returns "rc|OPTFILE value|NODENAME value". The number in a row is the shortest accepted
// abbreviation: "-noden" has 5 letters and matches, while "-optf" has 4 and fails against 7. A
// null keyword ends the rows.
std::string preScan(const char *line, uint16_t minimum = 7) {
  clPreScanRow rows[] = {{"OPTFILE", nullptr, minimum}, {"NODENAME", nullptr, 5}, {nullptr, nullptr, 0}};
  int rc = clPreScan(rows, line);
  std::string text = std::to_string(rc);
  for (clPreScanRow *row = rows; row->keyword != nullptr; ++row) {
    // A null value prints as "(none)" and an empty one as nothing, so "-optfile=" without a value
    // can be told from an absent option. Values belong to the caller and are freed here.
    text += "|" + std::string(row->value != nullptr ? row->value : "(none)");
    if (row->value != nullptr) KVO_FREE(row->value);
  }
  return text;
}

// The first call only loads the path into the state and returns null. Later calls pass null for
// the path and fetch one component at a time, with its leading delimiter, until null ends the
// walk.
std::string walk(const char *path) {
  psPathIterator state;
  std::string text;
  EXPECT_EQ(parsePath(&state, path), nullptr);
  for (const char *component = parsePath(&state, nullptr); component != nullptr;
       component = parsePath(&state, nullptr))
    text += "[" + std::string(component) + "]";
  return text;
}

TEST_F(Operands, EdgeCases) {
  const std::string t = directory_;  // a mount point; the working directory is its "u"
  struct Case {
    const char *what;
    std::function<std::string()> run;
    std::string expected;
  } cases[] = {
      {"backup of a directory", [&] { return back("/home/u/"); }, "/home|/u|/*"},
      {"backup relative to the working directory", [&] { return back("*.c"); }, t + "|/u|/*.c"},
      {"backup of a mount point", [&] { return back("/home"); }, "/home||/*"},
      {"backup below the root only", [&] { return back("/homework/x"); }, "/|/homework|/x"},
      {"backup with a wildcard in the path", [&] { return back("/home/*/x"); }, "NULL"},
      {"backup made canonical", [&] { return back("/home/./u/../v/x"); }, "/home|/v|/x"},
      {"backup of a low-level name of 256", [&] { return back("/home/" + std::string(255, 'n')); },
       "/home||/" + std::string(255, 'n')},
      {"backup of a low-level name of 257", [&] { return back("/home/" + std::string(256, 'n')); }, "NULL"},
      {"restore of a braced file space", [&] { return rest("{/home}/u/x"); }, "/home|/u|/x"},
      {"restore without the closing brace", [&] { return rest("{/home/u"); }, "NULL"},
      {"restore keeps a wildcard in hl", [&] { return rest("/home/*/x"); }, "/home|/*|/x"},
      {"restore with a wildcard in the file space", [&] { return rest("{/ho*}/x"); }, "NULL"},
      {"restore below a known file space", [&] { return rest("/data/a/b"); }, "/data|/a|/b"},
      {"restore below the root file space", [&] { return rest("/etc/x"); }, "/|/etc|/x"},
      {"restore of a braced root", [&] { return rest("{/}/etc/x"); }, "/|/etc|/x"},
      {"destination directory", [&] { return dest("/tmp/"); }, "/|/tmp|/"},
      {"destination with a wildcard", [&] { return dest("/tmp/*"); }, "NULL"},
      {"relative destination", [&] { return dest("out"); }, t + "|/u|/out"},
      {"destination component of 257", [&] { return dest("/home/" + std::string(256, 'c') + "/x"); }, "NULL"},
      {"canonical /../a", [] { return canon("/../a"); }, "/a"},
      {"canonical //x/./y", [] { return canon("//x/./y"); }, "//x/y"},
      {"canonical /a/./b/../c/", [] { return canon("/a/./b/../c/"); }, "/a/c/"},
      {"canonical ////a", [] { return canon("////a"); }, "///a"},
      {"canonical relative a/../../b", [] { return canon("a/../../b"); }, "b"},
      {"pre-scan of -optfile", [] { return preScan("incr -optfile=my.opt /home"); }, "0|my.opt|(none)"},
      {"pre-scan below the minimum", [] { return preScan("-optf=x"); }, "0|(none)|(none)"},
      {"pre-scan is case-blind, last one wins", [] { return preScan("-OptFile=a -nodename=n -optfile=b"); },
       "0|b|n"},
      {"pre-scan of a quoted value", [] { return preScan("-optfile=\"my file.opt\" -noden=x"); },
       "0|my file.opt|x"},
      {"pre-scan of an empty value", [] { return preScan("-optfile= -nodename"); }, "0||"},
      {"pre-scan quote error", [] { return preScan("-optfile=\"my.opt"); }, "1|(none)|(none)"},
      {"path walk of /a/b", [] { return walk("/a/b"); }, "[/a][/b]"},
      {"path walk of an empty path", [] { return walk(""); }, ""},
      {"path walk of a trailing delimiter", [] { return walk("/a/"); }, "[/a]"},
  };
  // EXPECT keeps the loop going after a mismatch, and the label tells which row failed.
  for (const Case &c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
  EXPECT_GT(tableReads, 0) << "the server table was read for the unbraced restore operands";
}

// A working directory of 1000 characters: the operand behind it and "/" may
// add at most 23 characters before the path passes 1023.
TEST_F(Operands, LongWorkingDirectory) {
  std::string deep = directory_ + "/u";
  // A round adds "/" and up to 200 letters, and the last one is cut to land on 1000. From 22
  // characters the lengths run 223, 424, 625, 826; then min(200, 1000 - 826 - 1) = 173 letters and
  // the slash give 1000.
  while (deep.size() < 1000) {
    std::string component(std::min<size_t>(200, 1000 - deep.size() - 1), 'd');
    if (component.empty()) component = "d";
    deep += "/" + component;
    // mkdir makes one level at a time, so it has to run in every round.
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
  }
  ASSERT_EQ(deep.size(), 1000u);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  std::string thirty(30, 'o');
  // 1000 + 1 + 30 = 1031 passes the limit, and all three parsers refuse the operand.
  EXPECT_EQ(back(thirty), "NULL");
  EXPECT_EQ(rest(thirty), "NULL");
  EXPECT_EQ(dest(thirty), "NULL");
  std::string fits(22, 'o');  // 1000 + 1 + 22 = 1023
  EXPECT_NE(back(fits), "NULL");
  EXPECT_NE(rest(fits), "NULL");
  EXPECT_NE(dest(fits), "NULL");
  // One character more gives 1024, the first length refused.
  EXPECT_EQ(back(fits + "o"), "NULL");
}

TEST_F(Operands, RestoreTakesTheFileSpaceId) {
  char fsName[PS_PATH_SIZE];
  fileSpec_t *spec = parseRestOperand("/data/a/b", "other", fsName, &table_, nullptr);
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(fsName, "/data");
  // The id that serverSpaces holds for "/data", passed on through fakeFindItem and fakeGetfsID.
  EXPECT_EQ(spec->fsID, 3u);
  EXPECT_STREQ(private_.nodeName, "other") << "the table is set to the operand's node";
  fmDeleteFileSpec(spec);
  // Braces name the file space outright, so a name the server lacks is still accepted.
  spec = parseRestOperand("{/gone}/a", nullptr, fsName, &table_, nullptr);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->fsID, 0u) << "a braced file space the server does not know";
  fmDeleteFileSpec(spec);
}

TEST_F(Operands, DestinationIsMarkedAsCallerGiven) {
  fileSpec_t *source = fmNewFileSpec("/home", "/u", "/x");
  fileSpec_t *spec = parseDestOperand(source, "/home/v/");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->callerWord, 1u);
  EXPECT_STREQ(spec->ll, "/") << "a destination that ends with the delimiter keeps it";
  fmDeleteFileSpec(spec);
  fmDeleteFileSpec(source);
}

TEST_F(Operands, PreScanQuoteErrorIsReported) {
  MessageRepository repository;
  // Capturing starts before the scan and ends with GetCapturedStderr below.
  testing::internal::CaptureStderr();
  EXPECT_EQ(preScan("incr -optfile=\"a"), "1|(none)|(none)");
  std::string error = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find("-optfile=\"a"), std::string::npos) << error;
}

// The array grows when count has reached capacity: 0 of 0 gives 20 slots, 20 of 20 gives 40, and
// 25 of 40 changes nothing. New slots are null.
TEST_F(Operands, ParsingSpaceGrowsInSteps) {
  char **array = nullptr;
  int count = 0;
  int capacity = 0;
  ASSERT_EQ(getParsingSpace(&array, &count, &capacity), 0);
  EXPECT_EQ(capacity, 20);
  // The loop runs on count itself and leaves it at 20, which makes the next call grow the array.
  for (count = 0; count < 20; ++count) EXPECT_EQ(array[count], nullptr);
  // A mark in the last old slot shows that growth keeps the contents.
  array[19] = const_cast<char *>("kept");
  ASSERT_EQ(getParsingSpace(&array, &count, &capacity), 0);
  EXPECT_EQ(capacity, 40);
  EXPECT_STREQ(array[19], "kept");
  for (int i = 20; i < 40; ++i) EXPECT_EQ(array[i], nullptr) << i;
  count = 25;
  ASSERT_EQ(getParsingSpace(&array, &count, &capacity), 0);
  EXPECT_EQ(capacity, 40) << "no growth below the capacity";
  // Frees the array alone; the one string in it is a literal.
  KVO_FREE(array);
}

// Server and share come back in lower case, and the rest keeps its leading delimiter. The rest
// buffer may be null, and a name without a share gives -1.
TEST_F(Operands, ShareNames) {
  char server[64], share[64], restText[64];
  ASSERT_EQ(parseUncName("SRV/Docs/a/b", server, share, restText), 0);
  EXPECT_STREQ(server, "srv");
  EXPECT_STREQ(share, "docs");
  EXPECT_STREQ(restText, "/a/b");
  ASSERT_EQ(parseUncName("SRV/Docs", server, share, nullptr), 0);
  EXPECT_STREQ(share, "docs");
  EXPECT_EQ(parseUncName("alone", server, share, restText), -1);
  EXPECT_EQ(psIsFSCaseInsensitive("/home"), 0);

  // "/home/u" is no mount point, so the file space is cut back to "/home", the mount point above
  // it.
  fileSpec_t *spec = fmNewFileSpec("/home/u", "/a", "/b");
  ASSERT_EQ(fmParseUncName(spec), 0);
  EXPECT_STREQ(spec->fs, "/home") << "the file space of a specification without volume";
  EXPECT_EQ(spec->fsIsUncName, 0u);
  fmDeleteFileSpec(spec);
}

}  // namespace
