// The backup drivers run as a user runs them, against the stand-in, through
// a build of kvoc that reads a mount-table fixture and records each backup
// specification it hands the engine: whole file spaces and their dates,
// the ALL-LOCAL domain, the words an operand sets, the exit status of
// failed objects and operands, and the reopen wait of a lost session.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvoc_support.h"
#include "store.h"
#include "workverbs.h"

using namespace kvoctest;

namespace {

constexpr uint32_t verbFSUpd = 177;

// The words of one recorded specification ("name=value").
using Words = std::map<std::string, std::string>;

std::vector<Words> recordedSpecs(const Installation &installation) {
  std::vector<Words> specs;
  std::istringstream lines(readFile(installation.dir().file("specs.log")));
  for (std::string line; std::getline(lines, line);) {
    Words words;
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
      size_t equals = field.find('=');
      if (equals != std::string::npos) words[field.substr(0, equals)] = field.substr(equals + 1);
    }
    specs.push_back(words);
  }
  return specs;
}

// Turns the recording on for the next run.
void recordSpecs(const Installation &installation) { writeFile(installation.dir().file("specs.log"), ""); }

// One mount-table line of a directory ("DIR ext4", "DIR tmpfs", ...).
std::string mountLine(const std::string &directory, const std::string &type) {
  return "fixture " + directory + " " + type + " rw,relatime 0 0\n";
}

Outcome runFixture(const Installation &installation, std::vector<std::string> arguments,
                   const std::string &input = "") {
  arguments.push_back("-password=SECRET1");
  return installation.run(arguments, input, KVO_KVOC_FIXTURE_PROGRAM);
}

std::string withTree(const std::string &argument, const std::string &tree) {
  return argument.rfind("TREE", 0) == 0 ? tree + argument.substr(4) : argument;
}

std::optional<peer::FileSpace> fileSpaceNamed(peer::Server &server, const std::string &name) {
  for (const peer::FileSpace &space : server.store().fileSpaces("ALPHA"))
    if (space.name == name) return space;
  return std::nullopt;
}

// The names of the object lines ("message 11167|size|name").
std::set<std::string> objectLines(const std::string &out) {
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find("message 11167|");
    if (at == std::string::npos) continue;
    size_t bar = line.find('|', at + 14);
    if (bar != std::string::npos) names.insert(line.substr(bar + 1));
  }
  return names;
}

bool isZero(const peer::WireDate &date) {
  for (unsigned char byte : date)
    if (byte != 0) return false;
  return true;
}

// Names (path and name) of the active backup versions the stand-in holds in
// the file space.
std::set<std::string> storedNames(peer::Server &server, const std::string &fileSpace) {
  std::set<std::string> names;
  std::optional<peer::FileSpace> space = fileSpaceNamed(server, fileSpace);
  if (!space) return names;
  for (const peer::BackupVersion &version : server.store().versions("ALPHA"))
    if (version.name.fileSpace == space->id && version.active) names.insert(version.name.high + version.name.low);
  return names;
}

// Every object of the tree gets a modification time an hour back, so that
// a backup completed now lies after all of them.
void ageTree(const std::string &root) {
  struct utimbuf times;
  times.actime = times.modtime = std::time(nullptr) - 3600;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
    if (!entry.is_symlink()) utime(entry.path().c_str(), &times);
  utime(root.c_str(), &times);
}

// ---- A virtual mount point is a whole file space ---------------------------------

TEST(VirtualMountPoint, IncrementalRecordsTheFileSpaceDatesAroundTheBackup) {
  Peer peer(configuration());
  SampleTree tree;
  Installation installation(peer.port(), "", "   VIRTUALMOUNTPOINT " + tree.path() + "\n");
  recordSpecs(installation);
  Outcome outcome = runFixture(installation, {"incremental", tree.path()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;

  std::vector<Words> specs = recordedSpecs(installation);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0]["fs"], tree.path());
  EXPECT_EQ(specs[0]["wholeFs"], "1");
  EXPECT_EQ(specs[0]["subdirs"], "1");  // without SUBDIR
  EXPECT_EQ(specs[0]["doRoot"], "1");
  EXPECT_EQ(specs[0]["walk"], "1");

  std::vector<uint32_t> codes = receivedCodes(peer.server());
  EXPECT_TRUE(codesInOrder(codes, {{verbFSUpd},
                                   {peer::verbBeginTxn, peer::verbBeginTxnEnhanced},
                                   {peer::verbBackIns},
                                   {peer::verbEndTxn},
                                   {verbFSUpd}}));
  // Each date in a transaction of its own: the start before the first
  // object, the completion after the last.
  size_t firstInsert = codes.size(), lastInsert = 0, firstUpdate = codes.size(), lastUpdate = 0;
  for (size_t index = 0; index < codes.size(); ++index) {
    if (codes[index] == peer::verbBackIns) firstInsert = std::min(firstInsert, index), lastInsert = index;
    if (codes[index] == verbFSUpd) firstUpdate = std::min(firstUpdate, index), lastUpdate = index;
  }
  EXPECT_LT(firstUpdate, firstInsert);
  EXPECT_GT(lastUpdate, lastInsert);
  std::optional<peer::FileSpace> space = fileSpaceNamed(peer.server(), tree.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_FALSE(isZero(space->backupStart));
  EXPECT_FALSE(isZero(space->backupComplete));
  EXPECT_TRUE(storedNames(peer.server(), tree.path()).count("/docs/notes/first.txt"));
}

// The directory's contents ("DIR/") and a pattern are not the file space.
TEST(VirtualMountPoint, ItsContentsAreNotTheWholeFileSpace) {
  Peer peer(configuration());
  SampleTree tree;
  Installation installation(peer.port(), "", "   VIRTUALMOUNTPOINT " + tree.path() + "\n");
  recordSpecs(installation);
  Outcome outcome = runFixture(installation, {"incremental", tree.path() + "/", tree.path() + "/*"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::vector<Words> specs = recordedSpecs(installation);
  ASSERT_EQ(specs.size(), 2u);
  for (Words &words : specs) {
    EXPECT_EQ(words["fs"], tree.path());
    EXPECT_EQ(words["wholeFs"], "0");
    EXPECT_EQ(words["walk"], "2");
  }
  std::optional<peer::FileSpace> space = fileSpaceNamed(peer.server(), tree.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_TRUE(isZero(space->backupStart));
  EXPECT_TRUE(isZero(space->backupComplete));
}

// INCRBYDATE sends what changed after the file space's last completed
// backup, and only that.
TEST(VirtualMountPoint, ByDateBacksUpWhatChangedSinceTheCompletionDate) {
  Peer peer(configuration());
  SampleTree tree;
  ageTree(tree.path());
  Installation installation(peer.port(), "", "   VIRTUALMOUNTPOINT " + tree.path() + "\n");
  Outcome full = runFixture(installation, {"incremental", tree.path()});
  ASSERT_EQ(full.status, 0) << full.out << full.err;
  std::optional<peer::FileSpace> space = fileSpaceNamed(peer.server(), tree.path());
  ASSERT_TRUE(space.has_value());
  ASSERT_FALSE(isZero(space->backupComplete));

  writeFile(tree.path() + "/docs/notes/second.txt", "Second.\n");
  writeFile(tree.path() + "/README.txt", "Changed.\n");
  struct utimbuf times;
  times.actime = times.modtime = std::time(nullptr) + 5;  // clearly after the completion
  utime((tree.path() + "/docs/notes/second.txt").c_str(), &times);
  utime((tree.path() + "/README.txt").c_str(), &times);
  recordSpecs(installation);
  Outcome byDate = runFixture(installation, {"incremental", tree.path(), "-incrbydate"});
  ASSERT_EQ(byDate.status, 0) << byDate.out << byDate.err;
  EXPECT_TRUE(inOrder(messagesIn(byDate.out), {11157, 11145})) << byDate.out;
  EXPECT_FALSE(holds(messagesIn(byDate.out), 11153)) << byDate.out;
  std::vector<Words> specs = recordedSpecs(installation);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0]["type"], "1");
  EXPECT_EQ(specs[0]["wholeFs"], "1");

  // Only the two changed files are sent: no other object line.
  std::set<std::string> files;
  for (const std::string &name : objectLines(byDate.out))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) files.insert(name);
  EXPECT_EQ(files, (std::set<std::string>{tree.path() + "/docs/notes/second.txt", tree.path() + "/README.txt"}))
      << byDate.out;
  EXPECT_FALSE(objectLines(byDate.out).count(tree.path() + "/large.bin")) << byDate.out;
  EXPECT_TRUE(storedNames(peer.server(), tree.path()).count("/docs/notes/second.txt"));
}

// A backup of only the directories or only the files of a whole file space
// leaves out objects that may have changed: the next INCRBYDATE must not
// start from its completion.
class PartialWholeFileSpace : public ::testing::TestWithParam<const char *> {};

TEST_P(PartialWholeFileSpace, RecordsNoCompletionDate) {
  Peer peer(configuration());
  SampleTree tree;
  ageTree(tree.path());
  Installation installation(peer.port(), "", "   VIRTUALMOUNTPOINT " + tree.path() + "\n");
  Outcome partial = runFixture(installation, {"incremental", tree.path(), GetParam()});
  ASSERT_EQ(partial.status, 0) << partial.out << partial.err;
  std::optional<peer::FileSpace> space = fileSpaceNamed(peer.server(), tree.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_TRUE(isZero(space->backupComplete));

  // So the next backup by date still sends every file.
  Outcome byDate = runFixture(installation, {"incremental", tree.path(), "-incrbydate"});
  ASSERT_EQ(byDate.status, 0) << byDate.out << byDate.err;
  EXPECT_TRUE(storedNames(peer.server(), tree.path()).count("/docs/notes/first.txt")) << byDate.out;
}

INSTANTIATE_TEST_SUITE_P(Table, PartialWholeFileSpace, ::testing::Values("-dirsonly", "-filesonly"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param + 1);
                         });

// ---- ALL-LOCAL over the mount table ---------------------------------------------

struct DomainCase {
  const char *name;
  std::string userOptions;
  bool localFileSystems;  // the fixture lists two local ones beside the others
  int status;
  Numbers standardError;
};

class AllLocal : public ::testing::TestWithParam<DomainCase> {};

TEST_P(AllLocal, WithoutOperandTakesEachLocalFileSystem) {
  const DomainCase &c = GetParam();
  Peer peer(configuration());
  LocalDir first("kvoc-mount"), second("kvoc-mount"), memory("kvoc-mount"), remote("kvoc-mount");
  writeFile(first.path() + "/one.txt", "One.\n");
  writeFile(second.path() + "/two.txt", "Two.\n");
  writeFile(memory.path() + "/three.txt", "Three.\n");
  writeFile(remote.path() + "/four.txt", "Four.\n");
  Installation installation(peer.port(), c.userOptions);
  std::string table = "proc /proc proc rw 0 0\n" + mountLine(memory.path(), "tmpfs") + mountLine(remote.path(), "nfs");
  if (c.localFileSystems) table += mountLine(first.path(), "ext4") + mountLine(second.path(), "xfs");
  writeFile(installation.dir().file("mounts"), table);
  Outcome outcome = runFixture(installation, {"incremental"});
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.out << "--\n" << outcome.err;

  std::set<std::string> spaces;
  for (const peer::FileSpace &space : peer.server().store().fileSpaces("ALPHA")) spaces.insert(space.name);
  std::set<std::string> expected;
  if (c.localFileSystems) expected = {first.path(), second.path()};
  EXPECT_EQ(spaces, expected);
  if (c.localFileSystems) {
    // Each is a whole file space, with its backup dates.
    for (const std::string &name : expected) EXPECT_FALSE(isZero(fileSpaceNamed(peer.server(), name)->backupComplete));
    EXPECT_TRUE(storedNames(peer.server(), first.path()).count("/one.txt"));
    EXPECT_TRUE(storedNames(peer.server(), second.path()).count("/two.txt"));
    EXPECT_TRUE(inOrder(messagesIn(outcome.out), {11153, 11145, 11153, 11145, 14952})) << outcome.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AllLocal,
    ::testing::Values(DomainCase{"NoDomainOption", "", true, 0, {}},
                      DomainCase{"DomainAllLocal", "DOMAIN ALL-LOCAL\n", true, 0, {}},
                      DomainCase{"NoLocalFileSystem", "", false, 1, {1149}},
                      DomainCase{"DomainAllLocalNoLocalFileSystem", "DOMAIN ALL-LOCAL\n", false, 1, {1149}}),
    [](const ::testing::TestParamInfo<DomainCase> &info) { return std::string(info.param.name); });

// ---- Exit status 4 -----------------------------------------------------------------

struct FailureCase {
  const char *name;
  int abortedTransactions;  // the transactions up to this one, after the file space's
  int abortReason;
  std::vector<std::string> operands;  // TREE stands for the tree's path
  Numbers standardOutput;
  Numbers standardError;
};

class FailedOperation : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedOperation, EndsWithStatusFour) {
  const FailureCase &c = GetParam();
  std::vector<std::string> lines = configuration();
  // The first transaction registers the file space.
  for (int ordinal = 2; ordinal <= c.abortedTransactions; ++ordinal)
    lines.push_back("fault " + std::to_string(ordinal) + ":19:abort=" + std::to_string(c.abortReason));
  Peer peer(lines);
  SampleTree tree;
  Installation installation(peer.port());
  std::vector<std::string> arguments = {"incremental"};
  for (const std::string &operand : c.operands) arguments.push_back(withTree(operand, tree.path()));
  arguments.push_back("-subdir=yes");
  Outcome outcome = runFixture(installation, arguments);
  EXPECT_EQ(outcome.status, 4) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), c.standardOutput)) << outcome.out << "--\n" << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.out << "--\n" << outcome.err;
  // Nothing of an aborted transaction is kept.
  if (c.abortedTransactions > 0) {
    EXPECT_TRUE(peer.server().store().versions("ALPHA").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedOperation,
    ::testing::Values(
        // The server votes abort on every transaction: each object is sent
        // again alone and then fails.
        FailureCase{"TransactionsAborted", 60, 2, {"TREE/"}, {11153, 11123, 1228, 1302, 14952}, {1802}},
        // The missing operand fails; the next one is still backed up.
        FailureCase{"OneOperandMissing", 0, 0, {"TREE/nothing-here", "TREE/docs/"}, {11153, 11153, 11145, 14952},
                    {1087}}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// ---- The words of the backup specification -------------------------------------------

struct WordsCase {
  const char *name;
  std::vector<std::string> arguments;  // TREE stands for the tree's path, MOUNT for a mount point's
  int status;
  Numbers standardError;
  std::vector<Words> specs;            // the words checked of each recorded specification
};

class SpecificationWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(SpecificationWords, AsTheOperandAsks) {
  const WordsCase &c = GetParam();
  Peer peer(configuration());
  SampleTree tree;
  LocalDir mount("kvoc-mount");
  writeFile(mount.path() + "/inside.txt", "Inside.\n");
  writeFile(tree.path() + "/docs/main.c", "int main;\n");
  Installation installation(peer.port());
  writeFile(installation.dir().file("mounts"), mountLine("/", "ext4") + mountLine(mount.path(), "ext4"));
  recordSpecs(installation);
  std::vector<std::string> arguments;
  for (const std::string &argument : c.arguments) {
    std::string word = withTree(argument, tree.path());
    if (word.rfind("MOUNT", 0) == 0) word = mount.path() + word.substr(5);
    arguments.push_back(word);
  }
  Outcome outcome = runFixture(installation, arguments);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.out << "--\n" << outcome.err;
  std::vector<Words> specs = recordedSpecs(installation);
  ASSERT_EQ(specs.size(), c.specs.size()) << readFile(installation.dir().file("specs.log"));
  for (size_t index = 0; index < specs.size(); ++index)
    for (const auto &[name, value] : c.specs[index]) {
      std::string expected = withTree(value, tree.path());
      EXPECT_EQ(specs[index][name], expected) << index << " " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpecificationWords,
    ::testing::Values(
        WordsCase{"PatternForcesFilesOnly", {"incremental", "TREE/docs/*.c"}, 0, {},
                  {{{"type", "0"}, {"hl", "TREE/docs"}, {"ll", "/*.c"}, {"matchAll", "0"}, {"hasWildcards", "1"},
                    {"filesOnly", "1"}, {"sparseTree", "1"}, {"wholeFs", "0"}, {"walk", "2"}}}},
        WordsCase{"AllFilesOfADirectory", {"incremental", "TREE/docs/*"}, 0, {},
                  {{{"ll", "/*"}, {"matchAll", "1"}, {"hasWildcards", "1"}, {"filesOnly", "0"}, {"sparseTree", "0"}}}},
        WordsCase{"PatternWithDirsOnly", {"incremental", "TREE/docs/*.c", "-dirsonly"}, 0, {},
                  {{{"dirsOnly", "1"}, {"filesOnly", "0"}}}},
        WordsCase{"SelectivePattern", {"selective", "TREE/docs/*.c"}, 0, {},
                  {{{"type", "2"}, {"filesOnly", "1"}, {"sparseTree", "1"}, {"doRoot", "0"}}}},
        WordsCase{"ArchiveIsASparseTree", {"archive", "TREE/docs/*"}, 0, {},
                  {{{"type", "3"}, {"filesOnly", "0"}, {"sparseTree", "1"}}}},
        WordsCase{"SelectiveRootTakesItsTopDirectory", {"selective", "/"}, 0, {},
                  {{{"type", "2"}, {"fs", "/"}, {"hl", ""}, {"ll", "/*"}, {"subdirs", "0"}, {"atFsRoot", "1"},
                    {"doRoot", "1"}}}},
        WordsCase{"SelectiveOfAMountPointAlone", {"selective", "MOUNT", "TREE/docs/"}, 4, {1081},
                  {{{"type", "2"}, {"hl", "TREE/docs"}}}},
        WordsCase{"SelectiveOfAMountPointsContents", {"selective", "MOUNT/"}, 0, {},
                  {{{"type", "2"}, {"ll", "/*"}, {"atFsRoot", "1"}}}},
        WordsCase{"ArchiveOfAMountPointAloneEndsTheCommand", {"archive", "MOUNT", "TREE/docs/"}, 255, {1081}, {}}),
    [](const ::testing::TestParamInfo<WordsCase> &info) { return std::string(info.param.name); });

// ---- The reopen wait of a lost session -------------------------------------------------

// The connection is cut in the middle of the backup; the wait before the
// next attempt is shown with the time left, and the backup goes on.
TEST(ReopenWait, ShowsTheTimeLeftAndGoesOn) {
  Peer peer(configuration("fault +2:" + std::to_string(peer::verbBackIns) + ":reset"));
  SampleTree tree;
  Installation installation(peer.port(), "", "   COMMRESTARTDURATION 1\n   COMMRESTARTINTERVAL 2\n");
  Outcome outcome = runFixture(installation, {"incremental", tree.path() + "/", "-subdir=yes"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), {1809, 11025, 11551, 11145})) << outcome.out;
  EXPECT_NE(outcome.out.find("message 11025|00:00:02\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("message 11025|00:00:01\n"), std::string::npos) << outcome.out;
}

}  // namespace
