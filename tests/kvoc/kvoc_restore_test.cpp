// RESTORE and RETRIEVE run as a user runs them, against the stand-in: the
// choice between the no-query and the classic restore (seen in the verbs
// the server receives), the refusals of operands, the destination
// directory made before the classic restore, the replace modes, RETRIEVE's
// match-all description and owner, and the restart of a restartable
// restore chosen from the server's list. What the restore callback shows
// (object lines, prompts, the summary) is not looked at here.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "framing.h"
#include "kvoc_support.h"
#include "layouts.h"
#include "workverbs.h"

using namespace kvoctest;

namespace {

constexpr uint32_t verbNoQueryRestore = peer::layouts::verbNoQueryRestore;
constexpr uint32_t verbBackQry = peer::verbBackQry;
constexpr uint32_t verbArchQry = peer::verbArchQry;
constexpr uint32_t verbObjRtrv = peer::verbObjRtrv;

// The server's function map with large buffers (5), policy queries (9) and
// file-space handling (12) but without the later protocol level (6), which
// also stands for the no-query restore.
const std::string withoutFunctionSix = "function-map 04480000000000000000000000000000";

// The stand-in with its configuration lines, the sample tree, a new
// directory for restores and an installation for the stand-in's port.
struct Scene {
  explicit Scene(const std::vector<std::string> &lines, const std::string &userOptions = "")
      : peer(lines), installation(peer.port(), userOptions) {}

  void backUp() const {
    Outcome backup = installation.run({"incremental", tree.path() + "/", "-subdir=yes", "-password=SECRET1"});
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  }
  // Runs the program with the words: "TREE" and "DEST" at the start of a
  // word stand for the two directories; the password follows.
  Outcome run(const std::vector<std::string> &words, const std::string &input = "",
              const char *program = nullptr) const {
    std::vector<std::string> expanded;
    for (std::string word : words) {
      if (word.rfind("TREE", 0) == 0) word = tree.path() + word.substr(4);
      if (word.rfind("DEST", 0) == 0) word = dest.path() + word.substr(4);
      expanded.push_back(word);
    }
    expanded.push_back("-password=SECRET1");
    return installation.run(expanded, input, program);
  }
  // Where an object of the tree lands when the tree's objects are restored
  // into the destination: below the source's last component
  // (PRESERVEPATH's default).
  std::string restored(const std::string &name) const {
    return dest.path() + "/" + std::filesystem::path(tree.path()).filename().string() + "/" + name;
  }

  Peer peer;
  SampleTree tree;
  LocalDir dest{"kvoc-dest"};
  Installation installation;
};

// Where the transcript stands: the verbs of a command are those after it.
size_t mark(peer::Server &server) { return server.transcript().entries().size(); }

// The verbs of that code the stand-in received since the mark.
size_t received(peer::Server &server, uint32_t code, size_t since) {
  std::vector<peer::TranscriptEntry> entries = server.transcript().entries();
  size_t found = 0;
  for (size_t at = since; at < entries.size(); ++at)
    found += entries[at].direction == peer::Direction::received && entries[at].code == code;
  return found;
}

// The codes of the verbs received since the mark.
std::vector<uint32_t> receivedSince(peer::Server &server, size_t since) {
  std::vector<peer::TranscriptEntry> entries = server.transcript().entries();
  std::vector<uint32_t> codes;
  for (size_t at = since; at < entries.size(); ++at)
    if (entries[at].direction == peer::Direction::received) codes.push_back(entries[at].code);
  return codes;
}

// The bytes of the first verb of that code the stand-in received since the
// mark.
peer::Bytes firstReceived(peer::Server &server, uint32_t code, size_t since) {
  std::vector<peer::TranscriptEntry> entries = server.transcript().entries();
  for (size_t at = since; at < entries.size(); ++at)
    if (entries[at].direction == peer::Direction::received && entries[at].code == code) return entries[at].bytes;
  return {};
}

// The text of a pair of a verb whose variable area starts at area.
std::string pairText(const peer::Bytes &verb, size_t pair, size_t area) {
  if (verb.size() < area) return "<no verb>";
  size_t offset = GetTwo(verb.data() + pair);
  size_t length = GetTwo(verb.data() + pair + 2);
  if (area + offset + length > verb.size()) return "<outside>";
  return std::string(verb.begin() + static_cast<long>(area + offset),
                     verb.begin() + static_cast<long>(area + offset + length));
}

// ---- The no-query choice ---------------------------------------------------------

struct ChoiceCase {
  const char *name;
  std::string peerExtra;
  std::vector<std::string> arguments;  // after "restore TREE/* DEST/"
  std::string userOptions;
  bool noQuery;        // NoQueryRestore, else BackQry and then ObjRtrv
  bool objectsAsked;   // ObjRtrv follows the query (the classic restore)
};

class NoQueryChoice : public ::testing::TestWithParam<ChoiceCase> {};

// The tree backed up, then restored into a new directory.
TEST_P(NoQueryChoice, VerbsAndRestoredFiles) {
  const ChoiceCase &c = GetParam();
  Scene scene(configuration(c.peerExtra), c.userOptions);
  scene.backUp();
  std::vector<std::string> words = {"restore", "TREE/*", "DEST/"};
  words.insert(words.end(), c.arguments.begin(), c.arguments.end());
  size_t since = mark(scene.peer.server());
  Outcome outcome = scene.run(words);
  EXPECT_TRUE(holds(messagesIn(outcome.out), 11151)) << outcome.out;
  if (c.noQuery) {
    EXPECT_EQ(received(scene.peer.server(), verbNoQueryRestore, since), 1u);
    EXPECT_EQ(received(scene.peer.server(), verbBackQry, since), 0u);
    EXPECT_EQ(received(scene.peer.server(), verbObjRtrv, since), 0u);
  } else {
    EXPECT_EQ(received(scene.peer.server(), verbNoQueryRestore, since), 0u);
    std::vector<std::vector<uint32_t>> wanted = {{verbBackQry}};
    if (c.objectsAsked) wanted.push_back({verbObjRtrv});
    EXPECT_TRUE(codesInOrder(receivedSince(scene.peer.server(), since), wanted)) << outcome.err;
    EXPECT_EQ(received(scene.peer.server(), verbObjRtrv, since) > 0, c.objectsAsked) << outcome.err;
  }
  bool restoring = c.noQuery || c.objectsAsked;
  if (restoring) {
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  }
  EXPECT_EQ(readFile(scene.restored("README.txt")), restoring ? "A sample.\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoQueryChoice,
    ::testing::Values(
        ChoiceCase{"Plain", "", {}, "", true, false},
        ChoiceCase{"PlainWithSubdirectories", "", {"-subdir=yes"}, "", true, false},
        ChoiceCase{"Latest", "", {"-latest"}, "", false, true},
        ChoiceCase{"Inactive", "", {"-inactive"}, "", false, true},
        ChoiceCase{"FromDate", "", {"-fromdate=01/01/2000"}, "", false, true},
        ChoiceCase{"ToDate", "", {"-todate=12/31/2099"}, "", false, true},
        ChoiceCase{"VolumeInformation", "", {"-volinformation"}, "", false, true},
        ChoiceCase{"TestFlagDisablesIt", "", {}, "TESTFLAGS DISABLENQR\n", false, true},
        // The objects are listed for the pick list, whose input ends at
        // once: the restore is dropped with none picked.
        ChoiceCase{"Pick", "", {"-pick"}, "", false, false},
        ChoiceCase{"ServerWithoutFunctionSix", withoutFunctionSix, {}, "", false, true}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

// A no-query restore that goes right, shown or QUIET, writes nothing to
// the error log: its objects carry no server file-space id, and none is
// looked for.
class NoQueryErrorLog : public ::testing::TestWithParam<const char *> {};

TEST_P(NoQueryErrorLog, StaysEmpty) {
  Scene scene(configuration(""));
  scene.backUp();
  std::string log = scene.installation.dir().file("kvoerror.log");
  writeFile(log, "");
  std::vector<std::string> words = {"restore", "TREE/*", "DEST/", "-subdir=yes"};
  if (GetParam()[0] != '\0') words.push_back(GetParam());
  Outcome outcome = scene.run(words);
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(readFile(scene.restored("README.txt")), "A sample.\n");
  EXPECT_EQ(readFile(log), "");
}

INSTANTIATE_TEST_SUITE_P(Table, NoQueryErrorLog, ::testing::Values("", "-quiet", "-verbose"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param[0] != '\0' ? info.param + 1 : "default");
                         });

// ---- Refusals ---------------------------------------------------------------------

struct RefusalCase {
  const char *name;
  std::vector<std::string> peerExtra;  // lines after the standard ones
  bool backedUp;
  std::vector<std::string> arguments;  // the whole command
  int status;
  Numbers standardError;
  Numbers notShown;  // on standard error
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, StatusAndMessage) {
  const RefusalCase &c = GetParam();
  std::vector<std::string> lines = configuration();
  lines.insert(lines.end(), c.peerExtra.begin(), c.peerExtra.end());
  Scene scene(lines);
  if (c.backedUp) scene.backUp();
  size_t since = mark(scene.peer.server());
  Outcome outcome = scene.run(c.arguments);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << "--\n" << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.err;
  for (unsigned number : c.notShown) EXPECT_FALSE(holds(messagesIn(outcome.err), number)) << outcome.err;
  EXPECT_EQ(received(scene.peer.server(), verbObjRtrv, since), 0u);
  EXPECT_EQ(received(scene.peer.server(), verbNoQueryRestore, since), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(scene.dest.path()));
}

// Another node's policy set, for restores from it.
const std::vector<std::string> everyNodesPolicy = {"node *", "policy-set STANDARD 1 2", "class STANDARD 1",
                                                   "backup-group STANDARD 11 0 2 1 30 60 2 1 BACKUPPOOL"};
const std::vector<std::string> withoutSix = {withoutFunctionSix};

INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    ::testing::Values(
        RefusalCase{"NoOperand", {}, true, {"restore"}, 255, {1079}, {}},
        RefusalCase{"WildcardInThePath", {}, true, {"restore", "TREE/*/first.txt", "DEST/"}, 255, {1081}, {}},
        RefusalCase{"OtherNodeWithoutDestination", everyNodesPolicy, true, {"restore", "TREE/*", "-fromnode=BETA"}, 255,
                    {1906}, {}},
        // Nothing matches, so nothing is written over the tree itself.
        RefusalCase{"OwnNodeInOtherCaseNeedsNoDestination", {}, true, {"restore", "TREE/*.none", "-fromnode=alpha"}, 0,
                    {1092}, {1906}},
        RefusalCase{"WildcardSourceIntoAFile", {}, true, {"restore", "TREE/*", "DEST/file"}, 255, {1082}, {}},
        RefusalCase{"FileSpaceUnknownAtTheServer", {}, false, {"restore", "TREE/*", "DEST/"}, 255, {1084}, {}},
        RefusalCase{"RetrieveFromAFileSpaceUnknownAtTheServer", {}, false, {"retrieve", "TREE/*", "DEST/"}, 255,
                    {1083}, {}},
        RefusalCase{"NothingMatches", {}, true, {"restore", "TREE/*.none"}, 0, {1092}, {}},
        RefusalCase{"PointInTimeWithoutFunctionSix", withoutSix, true,
                    {"restore", "TREE/*", "DEST/", "-pitdate=12/31/2099"}, 255, {1093}, {}}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// ---- The destination directory of the classic restore -----------------------------

class ClassicDestination : public ::testing::Test {
 protected:
  void SetUp() override { scene_.backUp(); }
  Outcome restoreNotes(const std::string &destination) const {
    return scene_.run({"restore", "TREE/docs/notes/*", destination, "-latest"});
  }

  Scene scene_{configuration()};
};

TEST_F(ClassicDestination, MissingDirectoriesAreMadeAndFilled) {
  Outcome outcome = restoreNotes("DEST/new/deeper/");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(readFile(scene_.dest.path() + "/new/deeper/notes/first.txt"), "First.\n");
}

// The connection ends at the first ObjRtrv: the directory stands all the
// same, made before any object was asked for.
TEST(ClassicDestinationOrder, DirectoryStandsBeforeTheFirstObjectIsAsked) {
  Scene scene(configuration("fault 1:72:close"));
  scene.backUp();
  Outcome outcome = scene.run({"restore", "TREE/docs/notes/*", "DEST/new/deeper/", "-latest"});
  EXPECT_NE(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(received(scene.peer.server(), verbObjRtrv, 0), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(scene.dest.path() + "/new/deeper"));
  EXPECT_FALSE(std::filesystem::exists(scene.dest.path() + "/new/deeper/notes/first.txt"));
}

// A symbolic link planted as a component of the destination: nothing is
// made or written through it, and no object is asked for.
TEST_F(ClassicDestination, LinkOnTheWayIsRefused) {
  LocalDir elsewhere("kvoc-elsewhere");
  std::filesystem::create_directory_symlink(elsewhere.path(), scene_.dest.path() + "/link");
  Outcome outcome = restoreNotes("DEST/link/sub/");
  EXPECT_EQ(outcome.status, 255) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find("message 1090|"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("/link"), std::string::npos) << outcome.err;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  EXPECT_EQ(received(scene_.peer.server(), verbObjRtrv, 0), 0u);
}

// A symbolic link planted as the destination itself, or on the way, in
// each path a restore can take: nothing is written through it. (The
// no-query restore counts objects it could not write as failed but ends
// with 0, so the status is not looked at.)
struct PlantedLinkCase {
  const char *name;
  std::string destination;  // below DEST; "link" is the planted link
  std::vector<std::string> arguments;
};

class PlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {};

TEST_P(PlantedLink, NothingIsWrittenThroughIt) {
  const PlantedLinkCase &c = GetParam();
  Scene scene(configuration());
  scene.backUp();
  LocalDir elsewhere("kvoc-elsewhere");
  std::filesystem::create_directory_symlink(elsewhere.path(), scene.dest.path() + "/link");
  std::vector<std::string> words = {"restore", "TREE/docs/notes/*", "DEST/" + c.destination};
  words.insert(words.end(), c.arguments.begin(), c.arguments.end());
  Outcome outcome = scene.run(words);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << outcome.out << outcome.err;
  EXPECT_TRUE(std::filesystem::is_symlink(scene.dest.path() + "/link"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedLink,
    ::testing::Values(PlantedLinkCase{"DestinationClassic", "link/", {"-latest"}},
                      PlantedLinkCase{"DestinationClassicWithSubdir", "link/", {"-latest", "-subdir=yes"}},
                      PlantedLinkCase{"DestinationNoQuery", "link/", {}},
                      PlantedLinkCase{"DestinationNoQueryWithSubdir", "link/", {"-subdir=yes"}},
                      PlantedLinkCase{"ComponentNoQuery", "link/sub/", {}},
                      PlantedLinkCase{"ComponentWithSubdir", "link/sub/", {"-latest", "-subdir=yes"}},
                      PlantedLinkCase{"DestinationWithoutDelimiter", "link", {"-latest"}}),
    [](const ::testing::TestParamInfo<PlantedLinkCase> &info) { return std::string(info.param.name); });

// A destination directory that already stands as a file: refused with
// 1090 by the classic restore, and the file is left as it was.
// A named destination below DEST (also used by the restart tests below).
struct DestinationCase {
  const char *name;
  std::string destination;
};

class FileInTheWay : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(FileInTheWay, RefusedAndLeftAlone) {
  Scene scene(configuration());
  scene.backUp();
  writeFile(scene.dest.path() + "/file", "kept\n");
  Outcome outcome = scene.run({"restore", "TREE/docs/notes/*", "DEST/" + GetParam().destination, "-latest"});
  EXPECT_EQ(outcome.status, 255) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find("message 1090|"), std::string::npos) << outcome.err;
  EXPECT_EQ(readFile(scene.dest.path() + "/file"), "kept\n");
  EXPECT_EQ(received(scene.peer.server(), verbObjRtrv, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, FileInTheWay,
                         ::testing::Values(DestinationCase{"AsTheDestination", "file/"},
                                           DestinationCase{"AsAComponent", "file/sub/"}),
                         [](const ::testing::TestParamInfo<DestinationCase> &info) {
                           return std::string(info.param.name);
                         });

// ---- Replace modes ------------------------------------------------------------------

struct ReplaceCase {
  const char *name;
  std::string value;
  bool replaced;
};

class ReplaceMode : public ::testing::TestWithParam<ReplaceCase> {};

// The file changed after the backup, then restored in place.
TEST_P(ReplaceMode, ExistingFileKeptOrReplaced) {
  const ReplaceCase &c = GetParam();
  Scene scene(configuration());
  scene.backUp();
  std::string file = scene.tree.path() + "/docs/notes/first.txt";
  writeFile(file, "Changed.\n");
  Outcome outcome =
      scene.run({"restore", "TREE/docs/notes/*", "-latest", "-replace=" + c.value});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(readFile(file), c.replaced ? "First.\n" : "Changed.\n");
}

INSTANTIATE_TEST_SUITE_P(Table, ReplaceMode,
                         ::testing::Values(ReplaceCase{"No", "no", false}, ReplaceCase{"Yes", "yes", true},
                                           ReplaceCase{"All", "all", true}),
                         [](const ::testing::TestParamInfo<ReplaceCase> &info) {
                           return std::string(info.param.name);
                         });

// ---- RETRIEVE ------------------------------------------------------------------------

struct RetrieveCase {
  const char *name;
  std::vector<std::string> arguments;  // after "retrieve TREE/* DEST/"
  std::string description;             // as the ArchQry carries it
  std::string owner;  // as the verb carries it: no owner is every owner
  bool retrieved;
};

class Retrieve : public ::testing::TestWithParam<RetrieveCase> {};

TEST_P(Retrieve, QueryCarriesDescriptionAndOwner) {
  const RetrieveCase &c = GetParam();
  Scene scene(configuration());
  Outcome archived = scene.run({"archive", "TREE/", "-subdir=yes"});
  ASSERT_EQ(archived.status, 0) << archived.out << archived.err;
  std::vector<std::string> words = {"retrieve", "TREE/*", "DEST/"};
  words.insert(words.end(), c.arguments.begin(), c.arguments.end());
  size_t since = mark(scene.peer.server());
  Outcome outcome = scene.run(words);
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.out), 11152)) << outcome.out;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 11151)) << outcome.out;
  EXPECT_EQ(received(scene.peer.server(), verbNoQueryRestore, 0), 0u);
  peer::Bytes query = firstReceived(scene.peer.server(), verbArchQry, since);
  constexpr size_t area = 67, ownerPair = 29, descriptionPair = 62;
  EXPECT_EQ(pairText(query, descriptionPair, area), c.description);
  EXPECT_EQ(pairText(query, ownerPair, area), c.owner);
  EXPECT_EQ(std::filesystem::exists(scene.restored("README.txt")), c.retrieved);
  if (c.retrieved) {
    EXPECT_EQ(readFile(scene.restored("README.txt")), "A sample.\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Retrieve,
    ::testing::Values(RetrieveCase{"EveryDescription", {}, "\x18", "\x18", true},
                      RetrieveCase{"OneDescription", {"-description=Sample"}, "Sample", "\x18", false},
                      RetrieveCase{"FromOwner", {"-fromowner=someone"}, "\x18", "someone", false}),
    [](const ::testing::TestParamInfo<RetrieveCase> &info) { return std::string(info.param.name); });

// ---- Objects whose restore fails at the server -----------------------------------

// One file fails with the reason the stand-in was told; the others arrive.
TEST(RestoreFailure, FailedObjectIsLeftOutTheOthersArrive) {
  Scene scene(configuration("restore-failure */README.txt 14"));
  scene.backUp();
  Outcome outcome = scene.run({"restore", "TREE/*", "DEST/", "-latest"});
  EXPECT_FALSE(std::filesystem::exists(scene.restored("README.txt"))) << outcome.out << outcome.err;
  EXPECT_EQ(readFile(scene.restored("large.bin")), std::string(256 * 1024, 'x')) << outcome.out << outcome.err;
}

// ---- The restart branch ------------------------------------------------------------

// The name of the file space the backup registered for the tree.
std::string fileSpaceOf(peer::Server &server, const SampleTree &tree) {
  std::string best;
  for (const peer::FileSpace &space : server.store().fileSpaces("ALPHA"))
    if (tree.path().rfind(space.name, 0) == 0 && space.name.size() > best.size()) best = space.name;
  return best;
}

struct RestartCase {
  const char *name;
  int restartables;
  std::string input;
  int status;
  Numbers standardOutput;
  Numbers standardError;
  bool resumed;
};

class RestartBranch : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartBranch, ChoiceAndResume) {
  const RestartCase &c = GetParam();
  Scene scene(configuration());
  scene.backUp();
  std::string fileSpace = fileSpaceOf(scene.peer.server(), scene.tree);
  ASSERT_FALSE(fileSpace.empty());
  for (int each = 0; each < c.restartables; ++each)
    scene.peer.server().addRestartable({"ALPHA", fileSpace, scene.tree.path() + "/*", scene.dest.path() + "/"});
  Outcome outcome = scene.run({"restore", "TREE"}, c.input, KVO_KVOC_RESTART_PROGRAM);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << "--\n" << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), c.standardOutput)) << outcome.out;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.err;
  EXPECT_EQ(received(scene.peer.server(), verbNoQueryRestore, 0), c.resumed ? 1u : 0u);
  if (c.resumed) {
    peer::Bytes request = firstReceived(scene.peer.server(), verbNoQueryRestore, 0);
    ASSERT_GT(request.size(), 33u);
    EXPECT_EQ(request[33], 1) << "the request is a restart";
    std::string found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(scene.dest.path())) found += entry.path().string() + "\n";
    EXPECT_EQ(readFile(scene.restored("README.txt")), "A sample.\n") << found << outcome.out << outcome.err;
    // The completed restart took its record with it.
    EXPECT_EQ(scene.peer.server().store().restartables("ALPHA").size(), static_cast<size_t>(c.restartables - 1));
  } else {
    EXPECT_EQ(scene.peer.server().store().restartables("ALPHA").size(), static_cast<size_t>(c.restartables));
  }
}

const Numbers oneBlock = {11561, 11562, 11563, 11564, 11565};
Numbers listing(int blocks, const Numbers &tail) {
  Numbers numbers = {11560};
  for (int each = 0; each < blocks; ++each) numbers.insert(numbers.end(), oneBlock.begin(), oneBlock.end());
  numbers.insert(numbers.end(), tail.begin(), tail.end());
  return numbers;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestartBranch,
    ::testing::Values(RestartCase{"NumberBeyondTheListThenQuit", 2, "3\nq\n", 101, listing(2, {11327, 11327}),
                                  {1511, 1074}, false},
                      RestartCase{"Quit", 2, "q\n", 101, listing(2, {11327}), {1074}, false},
                      RestartCase{"EndOfInputQuits", 2, "", 101, listing(2, {11327}), {1074}, false},
                      RestartCase{"FirstResumed", 2, "1\n", 0, listing(2, {11327}), {}, true},
                      RestartCase{"NoneRestartable", 0, "", 121, {11046}, {}, false}),
    [](const ::testing::TestParamInfo<RestartCase> &info) { return std::string(info.param.name); });

// RESTART RESTORE itself: the command runs the restore driver with the
// restart flag and then counts as RESTORE, so the restore summary follows.
struct RestartCommandCase {
  const char *name;
  std::vector<std::string> words;
  std::string input;
  int status;
  bool resumed;
};

class RestartCommand : public ::testing::TestWithParam<RestartCommandCase> {};

TEST_P(RestartCommand, ChosenRestoreResumesWithItsSummary) {
  const RestartCommandCase &c = GetParam();
  Scene scene(configuration());
  scene.backUp();
  std::string fileSpace = fileSpaceOf(scene.peer.server(), scene.tree);
  ASSERT_FALSE(fileSpace.empty());
  scene.peer.server().addRestartable({"ALPHA", fileSpace, scene.tree.path() + "/*", scene.dest.path() + "/"});
  scene.peer.server().addRestartable({"ALPHA", fileSpace, scene.tree.path() + "/docs/*", scene.dest.path() + "/"});
  Outcome outcome = scene.run(c.words, c.input);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << "--\n" << outcome.err;
  Numbers shown = messagesIn(outcome.out);
  EXPECT_TRUE(inOrder(shown, listing(2, {11327}))) << outcome.out;
  EXPECT_EQ(received(scene.peer.server(), verbNoQueryRestore, 0), c.resumed ? 1u : 0u);
  if (!c.resumed) {
    EXPECT_FALSE(std::filesystem::exists(scene.restored("README.txt")));
    EXPECT_EQ(scene.peer.server().store().restartables("ALPHA").size(), 2u);
    return;
  }
  peer::Bytes request = firstReceived(scene.peer.server(), verbNoQueryRestore, 0);
  ASSERT_GT(request.size(), 33u);
  EXPECT_EQ(request[33], 1) << "the request is a restart";
  EXPECT_EQ(readFile(scene.restored("README.txt")), "A sample.\n") << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(shown, {11327, 14955, 14959})) << outcome.out;
  EXPECT_EQ(scene.peer.server().store().restartables("ALPHA").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestartCommand,
    ::testing::Values(RestartCommandCase{"FirstResumed", {"restart", "restore"}, "1\n", 0, true},
                      RestartCommandCase{"Quit", {"restart", "restore"}, "q\n", 101, false},
                      RestartCommandCase{"InTheLoop", {"loop"}, "restart restore\n1\nquit\n", 0, true}),
    [](const ::testing::TestParamInfo<RestartCommandCase> &info) { return std::string(info.param.name); });

// The restart flag lasts for one command: a RESTORE after RESTART RESTORE
// in the loop is a plain restore again.
TEST(RestartCommandInTheLoop, NextRestoreIsAPlainOne) {
  Scene scene(configuration());
  scene.backUp();
  std::string fileSpace = fileSpaceOf(scene.peer.server(), scene.tree);
  ASSERT_FALSE(fileSpace.empty());
  scene.peer.server().addRestartable({"ALPHA", fileSpace, scene.tree.path() + "/*", scene.dest.path() + "/"});
  std::string input = "restart restore\nq\nrestore " + scene.tree.path() + "/README.txt " + scene.dest.path() +
                      "/ -latest\nquit\n";
  Outcome outcome = scene.run({"loop"}, input);
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(count(messagesIn(outcome.out), 11560), 1u) << outcome.out;
  EXPECT_EQ(received(scene.peer.server(), verbNoQueryRestore, 0), 0u);
  EXPECT_EQ(readFile(scene.dest.path() + "/README.txt"), "A sample.\n") << outcome.out << outcome.err;
  EXPECT_EQ(scene.peer.server().store().restartables("ALPHA").size(), 1u);
}

}  // namespace

namespace {

// ---- An interrupt during the restore -------------------------------------------------

// SIGINT while the server takes its time to answer ObjRtrv: the restore is
// ended at the next safe point with 11159 and status 255; the driver adds no
// failure report of its own.
TEST(RestoreInterrupt, EndsWithTheInterruptMessage) {
  Scene scene(configuration("fault 1:72:delay=1500"));
  scene.backUp();
  std::vector<std::string> words = {"restore", scene.tree.path() + "/docs/notes/*", scene.dest.path() + "/",
                                    "-latest", "-password=SECRET1"};
  size_t since = mark(scene.peer.server());
  RunningProgram program(scene.installation, words);
  for (int wait = 0; wait < 500 && received(scene.peer.server(), verbObjRtrv, since) == 0; ++wait) usleep(10000);
  ASSERT_EQ(received(scene.peer.server(), verbObjRtrv, since), 1u);
  kill(program.pid(), SIGINT);
  Outcome outcome = program.finish();
  EXPECT_EQ(outcome.status, 255) << outcome.out << outcome.err;
  Numbers errors = messagesIn(outcome.err);
  EXPECT_TRUE(holds(errors, 11159)) << outcome.err;
  EXPECT_FALSE(holds(errors, 14014)) << outcome.err;
}

}  // namespace

namespace {

// The destination of a restartable restore comes from the server: one that
// leads through a planted link or climbs out with ".." writes nothing
// outside the destination.
class RestartDestination : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(RestartDestination, NothingLandsOutside) {
  Scene scene(configuration());
  scene.backUp();
  std::string fileSpace = fileSpaceOf(scene.peer.server(), scene.tree);
  ASSERT_FALSE(fileSpace.empty());
  LocalDir elsewhere("kvoc-elsewhere");
  std::filesystem::create_directory_symlink(elsewhere.path(), scene.dest.path() + "/link");
  scene.peer.server().addRestartable(
      {"ALPHA", fileSpace, scene.tree.path() + "/docs/notes/*", scene.dest.path() + "/" + GetParam().destination});
  Outcome outcome = scene.run({"restore", "TREE"}, "1\n", KVO_KVOC_RESTART_PROGRAM);
  EXPECT_EQ(received(scene.peer.server(), verbNoQueryRestore, 0), 1u) << outcome.out << outcome.err;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << outcome.out << outcome.err;
  EXPECT_TRUE(std::filesystem::is_symlink(scene.dest.path() + "/link"));
}

INSTANTIATE_TEST_SUITE_P(Table, RestartDestination,
                         ::testing::Values(DestinationCase{"ThroughALink", "link/"},
                                           DestinationCase{"BelowALink", "link/sub/"},
                                           DestinationCase{"ClimbingIntoALink", "sub/../link/"}),
                         [](const ::testing::TestParamInfo<DestinationCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
