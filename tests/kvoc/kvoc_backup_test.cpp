// INCREMENTAL run as a user runs it, against the stand-in: exit statuses and
// messages, the verbs the server sees, the object lines and the summary with
// standard output to a file, QUIET, and the summary in the server's event
// log; SELECTIVE, ARCHIVE and DELETE ARCHIVE.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framing.h"
#include "kvoc_support.h"
#include "nodepolicy.h"
#include "workverbs.h"

using namespace kvoctest;

namespace {

using Numbers = std::vector<unsigned>;

// The file-space verbs, as the stand-in's own header numbers them.
constexpr uint32_t verbFSAdd = 176;
constexpr uint32_t verbFSQry = 179;

// The numbers stand in the order the tests hand to inOrder, not ascending: 14960 comes before
// 14957. SummaryLinesReachTheServersEventLog also uses the length, 12, as the number of events it
// expects, so a line added here changes that test too.
const Numbers summaryLines = {14952, 14954, 14958, 14960, 14957, 14959, 14961, 14963, 14966, 14967, 14968, 14964};

std::vector<std::string> configuration(const std::string &extra, bool backupGroup = true) {
  std::vector<std::string> lines = {"node ALPHA SECRET1", "authentication on", "node ALPHA",
                                    "policy-set STANDARD 1 2", "class STANDARD 1"};
  if (backupGroup) lines.push_back("backup-group STANDARD 11 0 2 1 30 60 2 1 BACKUPPOOL");
  lines.push_back("archive-group STANDARD 12 0 365 2 2 ARCHIVEPOOL");
  // One extra line at most goes in here, at the end; an empty string adds none, so the peer never
  // gets a blank line. A test that needs a second line pushes it onto the result, as MountWait
  // does.
  if (!extra.empty()) lines.push_back(extra);
  return lines;
}

// A small tree in the working directory of the test: /tmp may be a tmpfs,
// which the mount list leaves out.
class SampleTree {
 public:
  SampleTree() {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
    // Each tree gets a name of its own, and tests running side by side don't meet in one
    // directory.
    std::string pattern = (std::filesystem::current_path() / "kvoc-tree-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    // Makes docs and docs/notes in one call; it has to come before the files that are written into
    // them.
    std::filesystem::create_directories(path_ + "/docs/notes");
    writeFile(path_ + "/README.txt", "A sample.\n");
    writeFile(path_ + "/docs/notes/first.txt", "First.\n");
    // An object of zero length. DeleteArchive later looks for it among the archived copies as
    // "/empty TWO".
    writeFile(path_ + "/docs/empty", "");
    // The target is relative to the link's own directory, so the link resolves inside the tree
    // wherever the tree was made.
    std::filesystem::create_symlink("docs/notes/first.txt", path_ + "/first-note");
    // 256 * 1024 = 262144 bytes, against a handful in each of the other files.
    writeFile(path_ + "/large.bin", std::string(256 * 1024, 'x'));
  }
  ~SampleTree() {
    // With an error_code, remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// One row of the table below. The message lists are checked one stream at a time, so a message
// expected on the wrong stream fails the row.
struct IncrementalCase {
  const char *name;
  std::string peerExtra;
  bool backupGroup;
  std::string password;
  std::string operandBelowTree;  // appended to the tree's path
  int status;
  Numbers standardError;
  Numbers standardOutput;
};

class Incremental : public ::testing::TestWithParam<IncrementalCase> {};

TEST_P(Incremental, ExitStatusAndMessages) {
  const IncrementalCase &c = GetParam();
  // The peer comes first because the installation is given its port, and it must outlive the run.
  // The other tests keep the same order.
  Peer peer(configuration(c.peerExtra, c.backupGroup));
  SampleTree tree;
  Installation installation(peer.port());
  // The suffix picks the operand: "/" asks for the tree's contents, while "/nothing-here" names an
  // object that doesn't exist.
  Outcome outcome = installation.run({"incremental", tree.path() + c.operandBelowTree, "-subdir=yes",
                                      "-password=" + c.password});
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.out << "--\n" << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), c.standardOutput)) << outcome.out;
}

// The rows pin down which failure gives which status: a missing operand ends with 4 after the
// backup has announced itself with 11153, a refused password with 1 and its message on standard
// output, a missing copy group with 255. The row's name becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Incremental,
    ::testing::Values(
        IncrementalCase{"TreeBackedUp", "", true, "SECRET1", "/", 0, {}, {11153, 11167, 11119, 11145, 14952, 14964}},
        IncrementalCase{"MissingOperand", "", true, "SECRET1", "/nothing-here", 4, {1087}, {11153}},
        IncrementalCase{"WrongPassword", "", true, "WRONG", "/", 1, {}, {1025}},
        IncrementalCase{"NoBackupCopyGroup", "", false, "SECRET1", "/", 255, {1263}, {}}),
    [](const ::testing::TestParamInfo<IncrementalCase> &info) { return std::string(info.param.name); });

TEST(IncrementalRun, VerbsOfARegistrationAndABackupInOrder) {
  Peer peer(configuration(""));
  SampleTree tree;
  Installation installation(peer.port());
  Outcome outcome = installation.run({"incremental", tree.path() + "/", "-subdir=yes", "-password=SECRET1"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Taken before the second run, so the list holds the verbs of the first run alone.
  std::vector<uint32_t> codes = receivedCodes(peer.server());
  // Each inner list is one step, and its entries are alternatives: a transaction may open with
  // either of the two begin verbs. The file space is queried, added, then queried again before the
  // first transaction.
  EXPECT_TRUE(codesInOrder(codes, {{verbFSQry},
                                   {verbFSAdd},
                                   {verbFSQry},
                                   {peer::verbBeginTxn, peer::verbBeginTxnEnhanced},
                                   {peer::verbBackIns},
                                   {peer::verbData},
                                   {peer::verbEndTxn}}));
  // A second run finds everything stored: nothing more is sent.
  Outcome again = installation.run({"incremental", tree.path() + "/", "-subdir=yes", "-password=SECRET1"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  // Peer, tree and installation are the same as in the first run, so this run meets the store that
  // one left behind.
  EXPECT_EQ(count(messagesIn(again.out), 11167), 0u) << again.out;
  EXPECT_TRUE(inOrder(messagesIn(again.out), summaryLines)) << again.out;
}

// Standard output to a file: object lines, but nothing written in place.
TEST(IncrementalRun, OutputToAFileHoldsObjectLinesAndNoProgress) {
  Peer peer(configuration(""));
  SampleTree tree;
  Installation installation(peer.port());
  Outcome outcome = installation.run({"incremental", tree.path() + "/", "-subdir=yes", "-password=SECRET1"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  Numbers out = messagesIn(outcome.out);
  // A lower bound, because the number of parent directories depends on where the test runs. The
  // tree holds seven entries below its root: two directories, four files and a link.
  EXPECT_GE(count(out, 11167), 6u) << outcome.out;  // the tree's own objects and its parents
  // Each object announced by 11167 must have its 11119; an object that was announced but not
  // finished would make the counts differ.
  EXPECT_EQ(count(out, 11119), count(out, 11167));
  // A backspace would show that a line was being rewritten in place, which makes sense on a
  // terminal but not in a file.
  EXPECT_EQ(outcome.out.find('\b'), std::string::npos);
  EXPECT_EQ(outcome.out.find("%>"), std::string::npos);
  EXPECT_TRUE(inOrder(out, summaryLines)) << outcome.out;
  // The bar and the newline pin the whole figure: "message 14952|0" is rejected, while "message
  // 14952|10" would pass.
  EXPECT_EQ(outcome.out.find("message 14952|0\n"), std::string::npos) << outcome.out;
}

// QUIET: no object lines; the summary still appears (the failure lines of
// QUIET are shown by the callback's own tests).
TEST(IncrementalRun, QuietShowsTheSummaryWithoutObjectLines) {
  Peer peer(configuration(""));
  SampleTree tree;
  Installation installation(peer.port());
  Outcome outcome =
      installation.run({"incremental", tree.path() + "/", "-subdir=yes", "-quiet", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  Numbers out = messagesIn(outcome.out);
  // This message and the two checked next do appear in the TreeBackedUp row, which runs the same
  // operand without -quiet.
  EXPECT_EQ(count(out, 11167), 0u) << outcome.out;
  EXPECT_EQ(count(out, 11153), 0u) << outcome.out;
  EXPECT_EQ(count(out, 11145), 0u) << outcome.out;
  EXPECT_TRUE(inOrder(out, summaryLines)) << outcome.out;
}

// Connected: each summary line is also an EventLog verb, sent at once.
TEST(IncrementalRun, SummaryLinesReachTheServersEventLog) {
  // Builds one setup line, "event 14952 14954 ...", from the same list the summary is checked
  // against.
  std::string events = "event";
  for (unsigned number : summaryLines) events += " " + std::to_string(number);
  Peer peer(configuration(events));
  SampleTree tree;
  Installation installation(peer.port());
  Outcome outcome = installation.run({"incremental", tree.path() + "/", "-subdir=yes", "-password=SECRET1"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::vector<uint32_t> codes = receivedCodes(peer.server());
  size_t eventLogs = 0;
  // The comparison adds 1 for an EventLog verb and 0 for any other.
  for (uint32_t code : codes) eventLogs += code == peer::verbEventLog;
  // An exact count, so a surplus event fails the test just as a lost one does.
  EXPECT_EQ(eventLogs, summaryLines.size());
}


struct MountCase {
  const char *name;
  // Fed to the program as its standard input. The empty string means that the first question
  // already meets the end of input.
  std::string input;
  int status;
  Numbers standardOutput;
};

class MountWait : public ::testing::TestWithParam<MountCase> {};

// The copy group's pool is offline: the server asks for a mount, and the
// user's choice decides.
TEST_P(MountWait, ChoiceDecides) {
  const MountCase &c = GetParam();
  // The pool must be the one named in the backup-group line of configuration(); with another name
  // the backup would not run into the offline pool.
  std::vector<std::string> lines = configuration("offline-destination BACKUPPOOL");
  lines.push_back("mount-delay 10");
  Peer peer(lines);
  SampleTree tree;
  Installation installation(peer.port(), "TAPEPROMPT YES\n");
  Outcome outcome =
      installation.run({"incremental", tree.path() + "/", "-subdir=yes", "-password=SECRET1"}, c.input);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), c.standardOutput)) << outcome.out;
}

// The thirteen messages of one mount question, in the order expected: 11401 stands between 11385
// and 11387. The rows below share this start and differ in what follows the answer.
const Numbers mountPrompt = {11381, 11382, 11383, 11384, 11385, 11401, 11387, 11388, 11393, 11394, 11391, 11410,
                             11423};

// The head is taken by value, so the shared mountPrompt stays as it is. With the tail {1074,
// 14952} the result has 15 numbers.
Numbers with(Numbers head, const Numbers &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Answer 1 is given eight times so that later questions find an answer waiting; answer 2 is needed
// once. Answer 6 and the end of input lead to the same result, message 1074 and status 4.
INSTANTIATE_TEST_SUITE_P(
    Table, MountWait,
    // "Ask again next time": each later transaction that needs the mount
    // asks once more.
    ::testing::Values(MountCase{"WaitAndAskAgain", "1\n1\n1\n1\n1\n1\n1\n1\n", 0,
                                with(mountPrompt, {1114, 11119, 11145, 14952})},
                      MountCase{"WaitAndOnlyInform", "2\n", 0, with(mountPrompt, {1114, 11119, 11145, 14952})},
                      MountCase{"Stop", "6\n", 4, with(mountPrompt, {1074, 14952})},
                      MountCase{"EndOfInputStops", "", 4, with(mountPrompt, {1074})}),
    [](const ::testing::TestParamInfo<MountCase> &info) { return std::string(info.param.name); });


// ---- SELECTIVE and ARCHIVE ---------------------------------------------------------

struct SelectiveCase {
  const char *name;
  std::vector<std::string> arguments;  // the tree's path stands for "TREE" at the start of a word
  bool archiveGroup;
  int status;
  Numbers standardError;
  Numbers standardOutput;
};

// With the archive group this gives the same lines as configuration(""). Here the backup group is
// fixed and the archive group can be left out, the reverse of configuration().
std::vector<std::string> configurationWithGroups(bool archiveGroup) {
  std::vector<std::string> lines = {"node ALPHA SECRET1", "authentication on", "node ALPHA",
                                    "policy-set STANDARD 1 2", "class STANDARD 1",
                                    "backup-group STANDARD 11 0 2 1 30 60 2 1 BACKUPPOOL"};
  if (archiveGroup) lines.push_back("archive-group STANDARD 12 0 365 2 2 ARCHIVEPOOL");
  return lines;
}

class Selective : public ::testing::TestWithParam<SelectiveCase> {};

TEST_P(Selective, ExitStatusAndMessages) {
  const SelectiveCase &c = GetParam();
  Peer peer(configurationWithGroups(c.archiveGroup));
  SampleTree tree;
  Installation installation(peer.port());
  std::vector<std::string> arguments;
  for (std::string argument : c.arguments) {
    if (argument.rfind("TREE", 0) == 0) argument = tree.path() + argument.substr(4);
    arguments.push_back(argument);
  }
  arguments.push_back("-password=SECRET1");
  Outcome outcome = installation.run(arguments);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << "--\n" << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.out << "--\n" << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), c.standardOutput)) << outcome.out;
}

// A pattern that matches nothing is reported on standard error but still ends with 0, while a
// missing operand or a missing archive copy group ends with 255.
INSTANTIATE_TEST_SUITE_P(
    Table, Selective,
    ::testing::Values(
        SelectiveCase{"SelectiveTree", {"selective", "TREE/", "-subdir=yes"}, true, 0, {},
                      {11149, 11167, 11119, 11331, 14952, 14954, 14964}},
        SelectiveCase{"SelectivePattern", {"selective", "TREE/*.txt"}, true, 0, {}, {11149, 11124, 11167, 11331}},
        SelectiveCase{"SelectiveNothingMatches", {"selective", "TREE/*.none"}, true, 0, {1092, 1804}, {11149}},
        SelectiveCase{"SelectiveWithoutOperand", {"selective"}, true, 255, {1079}, {11149}},
        SelectiveCase{"ArchiveTree", {"archive", "TREE/", "-subdir=yes"}, true, 0, {},
                      {11147, 11167, 11330, 14952, 14953, 14964}},
        SelectiveCase{"ArchiveWithoutArchiveCopyGroup", {"archive", "TREE/"}, false, 255, {1264}, {11147}},
        SelectiveCase{"ArchiveNothingMatches", {"archive", "TREE/*.none"}, true, 0, {1092, 1803}, {11147}}),
    [](const ::testing::TestParamInfo<SelectiveCase> &info) { return std::string(info.param.name); });

// Without DESCRIPTION the archive copies carry the default description.
TEST(ArchiveRun, DefaultDescriptionAndDeleteFiles) {
  Peer peer(configurationWithGroups(true));
  SampleTree tree;
  Installation installation(peer.port());
  Outcome outcome =
      installation.run({"archive", tree.path() + "/docs/notes/*", "-deletefiles", "-password=SECRET1"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("message 11137|Successful|" + tree.path() + "/docs/notes/first.txt"),
            std::string::npos)
      << outcome.out;
  EXPECT_FALSE(std::filesystem::exists(tree.path() + "/docs/notes/first.txt"));
  EXPECT_TRUE(std::filesystem::exists(tree.path() + "/README.txt"));
  // The transcript is searched as lower-case hexadecimal, two digits a byte, so the text is
  // converted first: "me" becomes "6d65".
  std::string hex;
  for (char letter : std::string("message 11174|")) {
    char pair[3];
    // Without the cast to unsigned char, a negative char would widen to an int whose hexadecimal
    // form has more than two digits. The buffer holds the two digits and the terminating null.
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(letter));
    hex += pair;
  }
  EXPECT_NE(peer.server().transcript().text().find(hex), std::string::npos);
}

// ---- DELETE ARCHIVE ----------------------------------------------------------------

// The archive copies the stand-in holds for the node: each name (path and
// name) with its description.
std::multiset<std::string> archivedCopies(peer::Server &server) {
  // A multiset, so that two copies with the same name and description count as two and losing one
  // of them shows up in a comparison.
  std::multiset<std::string> copies;
  // The two name parts are joined without a separator, then a blank and the description follow, so
  // an entry ends like "/README.txt ONE". The endings in the DeleteArchive table rely on this
  // form.
  for (const peer::ArchiveCopy &copy : server.store().archives("ALPHA"))
    copies.insert(copy.name.high + copy.name.low + " " + copy.description);
  return copies;
}

// Those of the copies that name the tree or an object in it and end with
// one of the endings.
std::multiset<std::string> copiesEndingIn(const std::multiset<std::string> &copies, const SampleTree &tree,
                                          const std::vector<std::string> &endings) {
  // Only the last component of the tree's path is sought, since the file space is not part of an
  // entry and the name need not start with the full local path.
  std::string within = "/" + std::filesystem::path(tree.path()).filename().string();
  std::multiset<std::string> kept;
  for (const std::string &copy : copies) {
    // Drops entries for directories above the tree, which may have been archived along with it.
    if (copy.find(within) == std::string::npos) continue;
    // The length is tested before the subtraction, because for a copy shorter than the ending the
    // unsigned difference would wrap around and compare would throw.
    for (const std::string &ending : endings)
      if (copy.size() >= ending.size() && copy.compare(copy.size() - ending.size(), ending.size(), ending) == 0) {
        kept.insert(copy);
        // A copy that fits two endings is kept once; a second insert would give it twice in the
        // multiset.
        break;
      }
  }
  return kept;
}

struct DeleteArchiveCase {
  const char *name;
  std::string peerExtra;
  std::vector<std::string> arguments;  // after "delete archive"; TREE stands for the tree's path
  std::string input;
  int status;
  Numbers standardError;
  Numbers standardOutput;
  Numbers notShown;                        // on neither stream
  // The blank in " ONE" ties the ending to the whole description, so it picks out all the tree's
  // copies with that description. An empty list means that the store must stay as it was.
  std::vector<std::string> deletedEndings;  // copies gone ("name description"); the others stay
};

class DeleteArchive : public ::testing::TestWithParam<DeleteArchiveCase> {};

// The tree archived twice, under the descriptions ONE and TWO, then one
// DELETE ARCHIVE.
TEST_P(DeleteArchive, StatusMessagesAndCopiesLeft) {
  const DeleteArchiveCase &c = GetParam();
  std::vector<std::string> lines = configurationWithGroups(true);
  if (!c.peerExtra.empty()) lines.push_back(c.peerExtra);
  Peer peer(lines);
  SampleTree tree;
  Installation installation(peer.port());
  for (const char *description : {"-description=ONE", "-description=TWO"}) {
    Outcome archived =
        installation.run({"archive", tree.path() + "/", "-subdir=yes", description, "-password=SECRET1"});
    ASSERT_EQ(archived.status, 0) << archived.out << archived.err;
  }
  // Taken before the command, since both the copies that should go and those that should stay are
  // worked out from it.
  std::multiset<std::string> before = archivedCopies(peer.server());
  // Four endings with one copy each make 4. Without this check an archive that stored nothing
  // would let the rows that expect no deletion pass for the wrong reason.
  ASSERT_EQ(copiesEndingIn(before, tree, {"/README.txt ONE", "/README.txt TWO", "/first.txt ONE", "/empty TWO"}).size(),
            4u);

  std::vector<std::string> arguments = {"delete", "archive"};
  for (std::string argument : c.arguments) {
    if (argument.rfind("TREE", 0) == 0) argument = tree.path() + argument.substr(4);
    arguments.push_back(argument);
  }
  arguments.push_back("-password=SECRET1");
  Outcome outcome = installation.run(arguments, c.input);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << "--\n" << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.out << "--\n" << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), c.standardOutput)) << outcome.out;
  for (unsigned number : c.notShown) {
    EXPECT_FALSE(holds(messagesIn(outcome.out), number)) << number << "\n" << outcome.out;
    EXPECT_FALSE(holds(messagesIn(outcome.err), number)) << number << "\n" << outcome.err;
  }

  // What should be left is the earlier store minus the chosen copies. Entries outside the tree are
  // not chosen, so they must stay.
  std::multiset<std::string> deleted = copiesEndingIn(before, tree, c.deletedEndings);
  std::multiset<std::string> expected;
  for (const std::string &copy : before)
    if (deleted.count(copy) == 0) expected.insert(copy);
  // Equality catches a copy deleted by mistake as well as one left behind.
  EXPECT_EQ(archivedCopies(peer.server()), expected);
}

// Declining and reaching the end of input both give message 1074, status 0 and an unchanged store.
// NothingMatches has a "y" ready, yet the question 11316 must not appear; with -noprompt it must
// not appear either. NotAllowed ends with 1 before anything is deleted.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteArchive,
    ::testing::Values(
        DeleteArchiveCase{"NotAllowed", "archive-delete no", {"TREE/*", "-subdir=yes", "-noprompt"}, "", 1, {1127},
                          {}, {11316, 11160}, {}},
        DeleteArchiveCase{"NothingMatches", "", {"TREE/*.none"}, "y\n", 0, {1092}, {}, {11316, 11160}, {}},
        DeleteArchiveCase{"WithoutOperand", "", {}, "", 255, {1079}, {}, {11316}, {}},
        DeleteArchiveCase{"AnsweredNo", "", {"TREE/*", "-subdir=yes"}, "n\n", 0, {1074}, {11316}, {11160, 11129}, {}},
        DeleteArchiveCase{"EndOfInputDeletesNothing", "", {"TREE/*", "-subdir=yes"}, "", 0, {1074}, {11316},
                          {11160}, {}},
        DeleteArchiveCase{"AnsweredYes", "", {"TREE/*", "-subdir=yes"}, "y\n", 0, {}, {11316, 11129, 11160},
                          {11161}, {" ONE", " TWO"}},
        DeleteArchiveCase{"NoPromptAsksNothing", "", {"TREE/*", "-subdir=yes", "-noprompt"}, "", 0, {},
                          {11129, 11160}, {11316, 11161}, {" ONE", " TWO"}},
        // One level: the files of the tree's top directory that match.
        DeleteArchiveCase{"Wildcard", "", {"TREE/*.txt", "-noprompt"}, "", 0, {}, {11129, 11160}, {},
                          {"/README.txt ONE", "/README.txt TWO"}},
        DeleteArchiveCase{"OneDescription", "", {"TREE/*", "-subdir=yes", "-description=ONE", "-noprompt"}, "", 0,
                          {}, {11129, 11160}, {}, {" ONE"}}),
    [](const ::testing::TestParamInfo<DeleteArchiveCase> &info) { return std::string(info.param.name); });

// DELETEFILES deletes only what a committed transaction holds: a server
// that aborts every transaction leaves every local file in place.
TEST(ArchiveRun, DeleteFilesKeepsTheFilesOfAbortedTransactions) {
  std::vector<std::string> lines = configurationWithGroups(true);
  // One line for each ordinal from 1 to 40, "fault 1:19:abort=5" to "fault 40:19:abort=5", so that
  // transactions tried again after the first abort are aborted as well.
  for (int ordinal = 1; ordinal <= 40; ++ordinal) lines.push_back("fault " + std::to_string(ordinal) + ":19:abort=5");
  Peer peer(lines);
  SampleTree tree;
  Installation installation(peer.port());
  Outcome outcome =
      installation.run({"archive", tree.path() + "/docs/notes/*", "-deletefiles", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 4) << outcome.out << outcome.err;
  // The streams are joined because the message may come on either of them.
  EXPECT_NE((outcome.out + outcome.err).find("message 1305|"), std::string::npos) << outcome.out << outcome.err;
  // 11137 is the message that reports a deleted file in DefaultDescriptionAndDeleteFiles, so here
  // it would claim a deletion that must not happen.
  EXPECT_FALSE(holds(messagesIn(outcome.out), 11137)) << outcome.out;
  EXPECT_TRUE(std::filesystem::exists(tree.path() + "/docs/notes/first.txt"));
}

}  // namespace
