// The access-rule and file-space commands of kvoc run as a user runs them,
// against the stand-in: QUERY ACCESS and QUERY FILESPACE listings (with the
// English repository), DELETE ACCESS and its answer line, SET ACCESS and
// its checks, DELETE FILESPACE with its choice and confirmation, and SET
// PASSWORD reached through the SET dispatcher.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "kvoc_support.h"
#include "pty_support.h"

using namespace kvoctest;

namespace {

constexpr uint32_t verbAuthDel = 3;
constexpr uint32_t verbAuthDef = 193;
constexpr uint32_t verbFSDel = 178;
constexpr uint32_t verbVerUpd = 218;

// The bytes of every verb of that code the stand-in received.
std::vector<peer::Bytes> receivedVerbs(peer::Server &server, uint32_t code) {
  std::vector<peer::Bytes> verbs;
  for (const peer::TranscriptEntry &entry : server.transcript().entries())
    if (entry.direction == peer::Direction::received && entry.code == code) verbs.push_back(entry.bytes);
  return verbs;
}

// The lines of text.
std::vector<std::string> linesOf(const std::string &text) {
  // Empty lines in the middle are kept, and a last line without a newline counts too: "a\n\nb"
  // gives "a", "" and "b". A closing newline adds no empty line after it, and empty text gives no
  // lines.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    // After a last line without a newline this goes one past the size, which the loop condition
    // takes as the end.
    at = end + 1;
  }
  return lines;
}

// Compares whole lines, so column padding and trailing blanks must match exactly; a line that
// merely contains the text does not count.
bool hasLine(const std::string &text, const std::string &line) {
  for (const std::string &each : linesOf(text))
    if (each == line) return true;
  return false;
}

// The node ALPHA with its policy set, the file spaces /home (id 1) and
// /data (id 2), and the lines given.
std::vector<std::string> scene(const std::vector<std::string> &extra) {
  // The extra lines go last, so access rules among them come after the file spaces whose ids they
  // use, and fault lines can be passed the same way.
  std::vector<std::string> lines = configuration();
  lines.push_back("file-space ALPHA /home DG/UX 20261203081502");
  lines.push_back("file-space ALPHA /data NFS 20261127230000");
  lines.push_back("node ALPHA");
  lines.insert(lines.end(), extra.begin(), extra.end());
  return lines;
}

// Six rules, ids 1 to 6 in listing order.
std::vector<std::string> sixRules() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 6; ++i) lines.push_back("access-rule backup NODE" + std::to_string(i) + " * 1 /u" + std::to_string(i) + "/ *");
  return lines;
}

// An installation that shows the English texts.
void useEnglishTexts(const Installation &installation) {
  // Replaces the installation's numbered texts, so call it before the run whose wording is
  // checked. After it, compare lines of text; messagesIn() and valueOf() go with the numbered
  // repository. Without overwrite_existing, copy_file would fail on a file already there.
  std::filesystem::copy_file(KVO_STAGE_DIR "/kvcameng.txt", installation.dir().file("kvcameng.txt"),
                             std::filesystem::copy_options::overwrite_existing);
}

// The rules the server still holds for ALPHA, as opposed to deletedIds(), which tells what the
// client asked for. A refused deletion appears in deletedIds() while its rule stays in this list.
std::vector<uint32_t> ruleIds(peer::Server &server) {
  std::vector<uint32_t> ids;
  for (const peer::AccessRule &rule : server.policies().accessRules("ALPHA")) ids.push_back(rule.id);
  return ids;
}

// The rule id is the four-byte number at offset 4 of the verb. Requests that the server later
// refused are included, in the order they were sent.
std::vector<uint32_t> deletedIds(peer::Server &server) {
  std::vector<uint32_t> ids;
  for (const peer::Bytes &verb : receivedVerbs(server, verbAuthDel)) ids.push_back(GetFour(verb.data() + 4));
  return ids;
}

// ---- QUERY ACCESS ------------------------------------------------------------------

TEST(KvocQueryAccess, ListsEveryKindOfRule) {
  Peer peer(scene({
      "access-rule backup BETA \"\" 1 /docs/ *",  // empty user: root
      "access-rule archive GAMMA * 0 */ *",       // the rule over everything
      "access-rule backup DELTA bob 1 // *",      // path of the bare delimiter
      "access-rule archive EPSILON carol 2 */ *.log",  // path "*"
      "access-rule backup ZETA dave 0 /x/ y",     // file-space id 0: no path
  }));
  Installation installation(peer.port());
  useEnglishTexts(installation);
  Outcome outcome = installation.run({"query", "access", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(hasLine(outcome.out, "Backup   BETA        root        /home/docs/*")) << outcome.out;
  EXPECT_TRUE(hasLine(outcome.out, "Archive  GAMMA       *           *")) << outcome.out;
  EXPECT_TRUE(hasLine(outcome.out, "Backup   DELTA       bob         /home/*")) << outcome.out;
  EXPECT_TRUE(hasLine(outcome.out, "Archive  EPSILON     carol       /data/*.log")) << outcome.out;
  EXPECT_TRUE(hasLine(outcome.out, "Backup   ZETA        dave        /y")) << outcome.out;
  EXPECT_TRUE(hasLine(outcome.out, "ERQ1148I Query Access completed.")) << outcome.out;
}

// A '%' in a stored name is printed as it stands.
TEST(KvocQueryAccess, PercentInANameIsText) {
  // Both the path and the name carry conversions. If either were used as a printf format, %s, %n
  // and %d would be interpreted and the printed line could not match the stored text.
  Peer peer(scene({"access-rule backup BETA ann 1 /a%s%n/ b%d"}));
  Installation installation(peer.port());
  useEnglishTexts(installation);
  Outcome outcome = installation.run({"query", "access", "-password=SECRET1"});
  EXPECT_TRUE(hasLine(outcome.out, "Backup   BETA        ann         /home/a%s%n/b%d")) << outcome.out;
}

// An empty rule list is a normal result, not an error: status 0 and the completion message. The
// numbered texts stay in place so that valueOf() can read the insert of 1148.
TEST(KvocQueryAccess, NoRulesStillEndsWithTheCompletion) {
  Peer peer(scene({}));
  Installation installation(peer.port());
  Outcome outcome = installation.run({"query", "access", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(valueOf(outcome.out, 1148), "Query Access") << outcome.out;
}

// ---- DELETE ACCESS ------------------------------------------------------------------

struct DeleteCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // characters googletest accepts there, such as letters and digits.
  const char *name;
  // Fed to the program as its standard input, newline included.
  std::string answer;
  std::vector<uint32_t> deleted;  // ids, in order
  Numbers errors;                 // on standard error, in order
  bool completed;                 // 1148 with "Delete Access"
  // In the table, 121 goes with the rows that delete nothing, and 0 with those that delete at
  // least one rule, even when other tokens were bad.
  int status;
};

class DeleteAccess : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteAccess, DeletesTheNumberedRules) {
  const DeleteCase &c = GetParam();
  Peer peer(scene(sixRules()));
  Installation installation(peer.port());
  Outcome outcome = installation.run({"delete", "access", "-password=SECRET1"}, c.answer);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  // Numbers refer to the listing as it was shown and do not shift as rules go: with "2, 5", the 5
  // still means id 5 after rule 2 has been deleted.
  EXPECT_EQ(deletedIds(peer.server()), c.deleted);
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.errors)) << outcome.err;
  // Checked in both directions: the completion message must also be absent when nothing was
  // deleted.
  EXPECT_EQ(holds(messagesIn(outcome.out), 1148), c.completed) << outcome.out;
  if (c.completed) {
    EXPECT_EQ(valueOf(outcome.out, 1148), "Delete Access");
  }
  // Asks the server's store, not the transcript, so the deletions must have taken effect: {2, 5}
  // leaves four of the six.
  EXPECT_EQ(ruleIds(peer.server()).size(), 6u - c.deleted.size());
}

// Blanks, tabs and commas separate the tokens. In "2, 5 q 1" the q ends the reading with 1074, so
// the 1 after it is not deleted while 2 and 5 are. In "x 3\t4x,6" both x and 4x draw 1137 and are
// skipped, and 4x is not read as 4. The numbers 0 and 7 lie just outside the range 1 to 6.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteAccess,
    ::testing::Values(DeleteCase{"TwoThenQuit", "2, 5 q 1\n", {2, 5}, {1074}, true, 0},
                      DeleteCase{"Zero", "0\n", {}, {1137}, false, 121},
                      DeleteCase{"AboveTheCount", "7\n", {}, {1137}, false, 121},
                      DeleteCase{"BadTokensAreSkipped", "x 3\t4x,6\n", {3, 6}, {1137, 1137}, true, 0},
                      DeleteCase{"QuitFirst", "q 1\n", {}, {1074}, false, 121},
                      DeleteCase{"EmptyLine", "\n", {}, {}, false, 121}),
    [](const ::testing::TestParamInfo<DeleteCase> &info) { return std::string(info.param.name); });

// With no input at all, the question 11319 is shown, then 1116, and the command ends with 121 like
// the table's rows that delete nothing.
TEST(KvocDeleteAccess, EndOfInputAsksNoMore) {
  Peer peer(scene(sixRules()));
  Installation installation(peer.port());
  Outcome outcome = installation.run({"delete", "access", "-password=SECRET1"}, "");
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), {11319, 1116})) << outcome.out;
  EXPECT_TRUE(deletedIds(peer.server()).empty());
  EXPECT_EQ(outcome.status, 121);
}

// Only the first 127 characters of the answer count; the rest of the line
// is dropped and never runs as the next command of the loop.
TEST(KvocDeleteAccess, LongAnswerLineIsDroppedPastItsLimit) {
  Peer peer(scene(sixRules()));
  Installation installation(peer.port());
  // The 1 and 130 blanks take 131 characters, so the 2 is the 132nd and lies beyond the limit.
  // Were it kept, rule 2 would go as well; were the rest left in the input, the loop would take it
  // for a command before "q access".
  std::string answer = "1" + std::string(130, ' ') + "2 quit\n";
  Outcome outcome = installation.run({"loop", "-password=SECRET1"}, "delete access\n" + answer + "q access\nquit\n");
  EXPECT_EQ(deletedIds(peer.server()), (std::vector<uint32_t>{1}));
  EXPECT_EQ(valueOf(outcome.out, 1148), "Delete Access") << outcome.out;
  EXPECT_EQ(count(messagesIn(outcome.out), 1148), 2u) << outcome.out;  // QUERY ACCESS ran too
}

// A number that runs on past the 127 characters is not read as the number
// of its kept digits: "12" cut to "1" must not delete rule 1.
TEST(KvocDeleteAccess, ANumberCutAtTheLimitDeletesNothing) {
  // Twelve rules are needed so that both the number typed, 12, and its cut form, 1, are valid; a
  // wrong reading would then delete rule 1 instead of failing on the range.
  std::vector<std::string> rules;
  for (int i = 1; i <= 12; ++i) rules.push_back("access-rule archive N" + std::to_string(i) + " * 1 /r/ *");
  Peer peer(scene(rules));
  Installation installation(peer.port());
  // The 2 and 125 blanks fill 126 characters, so the limit falls between the digits of 12. The
  // whole 2 at the front is still carried out, which is why the status is 0 although 1137 is
  // reported.
  std::string answer = "2" + std::string(125, ' ') + "12\n";  // the "1" is the 127th character
  Outcome outcome = installation.run({"delete", "access", "-password=SECRET1"}, answer);
  EXPECT_EQ(deletedIds(peer.server()), (std::vector<uint32_t>{2}));
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1137)) << outcome.err;
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(KvocDeleteAccess, ManyRulesGrowTheList) {
  std::vector<std::string> rules;
  for (int i = 1; i <= 150; ++i) rules.push_back("access-rule archive N" + std::to_string(i) + " * 1 /r/ *");
  Peer peer(scene(rules));
  Installation installation(peer.port());
  Outcome outcome = installation.run({"delete", "access", "-password=SECRET1"}, "150 101 100\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The answer's order is kept, not the listing's, and the numbers fall on both sides of 100, so
  // entries far down a long list must still map to their own ids.
  EXPECT_EQ(deletedIds(peer.server()), (std::vector<uint32_t>{150, 101, 100}));
  EXPECT_EQ(ruleIds(peer.server()).size(), 147u);
}

// The second deletion fails: it ends the command with its code, and the
// first stays done.
TEST(KvocDeleteAccess, FailedDeletionStopsAndKeepsTheEarlierOnes) {
  // The lambda appends the fault because a Peer takes its lines when it is constructed. The fault
  // strikes the second EndTxn. Each deletion ends its own transaction, so rule 1 is already
  // committed when rule 2 is aborted.
  Peer refusing(scene([] {
    std::vector<std::string> lines = sixRules();
    lines.push_back("fault 2:19:abort=11");
    return lines;
  }()));
  Installation second(refusing.port());
  Outcome outcome = second.run({"delete", "access", "-password=SECRET1"}, "1 2 3\n");
  // Rule 2 was asked for but not removed, and rule 3 was not even sent: the command stops at the
  // first refusal.
  EXPECT_EQ(deletedIds(refusing.server()), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(ruleIds(refusing.server()), (std::vector<uint32_t>{2, 3, 4, 5, 6}));
  EXPECT_FALSE(holds(messagesIn(outcome.out), 1148)) << outcome.out;
  EXPECT_NE(outcome.status, 0);
}

// Ended at the scroll prompt: nothing is asked or deleted, and the command
// is reported done.
TEST(KvocDeleteAccess, ListingEndedAtTheScrollPrompt) {
  Peer peer(scene(sixRules()));
  // Two lines a page make the prompt come up before the six rules are listed. The q answers that
  // prompt, and the 1 behind it must not be taken as a rule number.
  Installation installation(peer.port(), "SCROLLPROMPT YES\nSCROLLLINES 2\n");
  Outcome outcome = installation.run({"delete", "access", "-password=SECRET1"}, "q\n1\n");
  Numbers out = messagesIn(outcome.out);
  EXPECT_TRUE(inOrder(out, {11320, 11323, 11324, 1148})) << outcome.out;
  EXPECT_FALSE(holds(out, 11319));
  EXPECT_EQ(valueOf(outcome.out, 1148), "Delete Access");
  EXPECT_TRUE(deletedIds(peer.server()).empty());
}

TEST(KvocDeleteAccess, RulesAreNumberedInListingOrder) {
  Peer peer(scene(sixRules()));
  Installation installation(peer.port());
  useEnglishTexts(installation);
  // Answering q leaves the rules alone, so the run serves just to show the numbering. In this
  // scene the numbers shown equal the rule ids, which is why the other tests can compare typed
  // numbers with deletedIds() directly.
  Outcome outcome = installation.run({"delete", "access", "-password=SECRET1"}, "q\n");
  EXPECT_TRUE(hasLine(outcome.out, "  1   Backup   NODE1       *           /home/u1/*")) << outcome.out;
  EXPECT_TRUE(hasLine(outcome.out, "  6   Backup   NODE6       *           /home/u6/*")) << outcome.out;
}

// ---- SET ACCESS ------------------------------------------------------------------------

// The stand-in with the sample tree backed up and archived.
class SetAccessScene : public ::testing::Test {
 protected:
  void SetUp() override {
    Outcome backup = installation_.run({"incremental", tree_.path() + "/", "-subdir=yes", "-password=SECRET1"});
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    Outcome archive = installation_.run({"archive", tree_.path() + "/README.txt", "-password=SECRET1"});
    ASSERT_EQ(archive.status, 0) << archive.out << archive.err;
  }
  Outcome set(const std::vector<std::string> &words, const Installation *installation = nullptr) {
    std::vector<std::string> arguments = {"set", "access"};
    for (const std::string &word : words) arguments.push_back(word.rfind("TREE", 0) == 0 ? tree_.path() + word.substr(4) : word);
    arguments.push_back("-password=SECRET1");
    return (installation != nullptr ? *installation : installation_).run(arguments);
  }

  // Members are constructed in the order declared, and installation_ takes the port of peer_, so
  // peer_ must stay ahead of it.
  Peer peer_{configuration()};
  SampleTree tree_;
  Installation installation_{peer_.port()};
};

struct SetCase {
  const char *name;
  std::vector<std::string> words;  // after "set access"
  int status;
  unsigned error;    // on standard error, 0 for none
  // Compared with the byte at offset 4 of the verb; the table expects 10 for archive rules and 11
  // for backup rules.
  int definedType;   // of the AuthDef sent, 0 for none
};

// Adds the parameter to a fixture that already derives from testing::Test, which is why it uses
// WithParamInterface and not TestWithParam. Each row therefore gets its own backed-up and archived
// scene.
class SetAccessCases : public SetAccessScene, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetAccessCases, ChecksThenDefines) {
  const SetCase &c = GetParam();
  Outcome outcome = set(c.words);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  if (c.error != 0) {
    EXPECT_TRUE(holds(messagesIn(outcome.err), c.error)) << outcome.err;
  }
  std::vector<peer::Bytes> defined = receivedVerbs(peer_.server(), verbAuthDef);
  // A row that fails a check must fail before the definition: the server may not see an AuthDef at
  // all.
  if (c.definedType == 0) {
    EXPECT_TRUE(defined.empty());
    return;
  }
  // Must be an ASSERT, since the next line indexes the first element.
  ASSERT_EQ(defined.size(), 1u);
  EXPECT_EQ(defined[0][4], c.definedType);
  EXPECT_EQ(valueOf(outcome.out, 1148), "Set Access") << outcome.out;
}

// The type may be shortened and in mixed case ("a", "b", "Backup"), but "backups" runs past the
// word and is refused. The remaining errors depend on the kind of rule: a pattern without a match
// gives 1100 for backup and 1099 for archive, while an unknown file space, or an operand ending in
// a slash with nothing under it, gives 1084 or 1083. TREE/docs/ holds backups but no archives,
// hence its archive error.
INSTANTIATE_TEST_SUITE_P(
    Table, SetAccessCases,
    ::testing::Values(SetCase{"Archive", {"a", "TREE/*", "nodeb"}, 0, 0, 10},
                      SetCase{"Backup", {"b", "TREE/*", "nodeb"}, 0, 0, 11},
                      SetCase{"BackupWord", {"Backup", "TREE/docs/*", "nodeb", "ann"}, 0, 0, 11},
                      SetCase{"EverythingWithoutAQuery", {"archive", "*", "nodeb"}, 0, 0, 10},
                      SetCase{"UnknownType", {"x", "TREE/*", "nodeb"}, 1, 1140, 0},
                      SetCase{"TypeLongerThanTheWord", {"backups", "TREE/*", "nodeb"}, 1, 1140, 0},
                      SetCase{"TooFewOperands", {"b", "TREE/*"}, 1, 1140, 0},
                      SetCase{"UnknownFileSpaceBackup", {"b", "{/nosuchfs}/*", "nodeb"}, 1, 1084, 0},
                      SetCase{"UnknownFileSpaceArchive", {"a", "{/nosuchfs}/*", "nodeb"}, 1, 1083, 0},
                      SetCase{"OperandThatDoesNotParse", {"b", "{/ho*}/x", "nodeb"}, 1, 1140, 0},
                      SetCase{"NothingMatchesBackup", {"b", "TREE/nothing*", "nodeb"}, 1, 1100, 0},
                      SetCase{"NothingMatchesArchive", {"a", "TREE/docs/*", "nodeb"}, 1, 1099, 0},
                      SetCase{"DirectoryWithNothingBackup", {"b", "TREE/none/", "nodeb"}, 1, 1084, 0},
                      SetCase{"DirectoryWithNothingArchive", {"a", "TREE/docs/", "nodeb"}, 1, 1083, 0}),
    [](const ::testing::TestParamInfo<SetCase> &info) { return std::string(info.param.name); });

TEST_F(SetAccessScene, RootIsStoredEmptyAndListedAsRoot) {
  Outcome outcome = set({"b", "TREE/*", "nodeb", "root"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<peer::AccessRule> rules = peer_.server().policies().accessRules("ALPHA");
  ASSERT_EQ(rules.size(), 1u);
  // The client turns the user root into an empty name on the way in, and QUERY ACCESS turns it
  // back into root below. The node, typed as nodeb, is stored in upper case.
  EXPECT_EQ(rules[0].user, "");
  EXPECT_EQ(rules[0].node, "NODEB");
  useEnglishTexts(installation_);
  Outcome listed = installation_.run({"query", "access", "-password=SECRET1"});
  // The rest of the line is the sample tree's path, which varies, so the line's beginning is
  // compared and hasLine() would not do.
  std::string prefix = "Backup   NODEB       root        ";
  bool found = false;
  for (const std::string &line : linesOf(listed.out)) found = found || line.rfind(prefix, 0) == 0;
  EXPECT_TRUE(found) << listed.out;
}

// The rule over everything needs no query: the first EndTxn of the
// connection is the definition's.
TEST(KvocSetAccess, ServerRefusalNamesTheKindAndTheNode) {
  for (const char *type : {"a", "b"}) {
    std::vector<std::string> lines = configuration();
    lines.push_back("fault 1:19:abort=28");
    Peer refusing(lines);
    Installation installation(refusing.port());
    Outcome outcome = installation.run({"set", "access", type, "*", "nodeb", "-password=SECRET1"});
    EXPECT_EQ(outcome.status, 1) << type;
    // The first insert is the kind written out even though one letter was typed; the second is the
    // node as typed, not the upper-case form that a stored rule has.
    EXPECT_EQ(valueOf(outcome.err, 1132), std::string(type[0] == 'a' ? "Archive" : "Backup") + "|nodeb") << outcome.err;
    // The definition is sent once and not tried again after the refusal.
    EXPECT_EQ(receivedVerbs(refusing.server(), verbAuthDef).size(), 1u);
    EXPECT_TRUE(refusing.server().policies().accessRules("ALPHA").empty());
  }
}

TEST(KvocSetAccess, FailedQueryIsReported) {
  // The connection is reset before the definition. The client must report the failed query as 1091
  // and not take it for a pattern without matches, which would be 1100.
  Peer closing(scene({"fault 1:71:reset"}));
  Installation installation(closing.port());
  Outcome outcome = installation.run({"set", "access", "b", "/home/*", "nodeb", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1091)) << outcome.err;
  EXPECT_TRUE(receivedVerbs(closing.server(), verbAuthDef).empty());
}

// ---- QUERY FILESPACE and DELETE FILESPACE ------------------------------------------------

TEST(KvocQueryFilespace, ListsByNameWithTheLastBackupDate) {
  Peer peer(scene({}));
  Installation installation(peer.port());
  useEnglishTexts(installation);
  Outcome outcome = installation.run({"query", "filespace", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> lines = linesOf(outcome.out);
  // The number is the position by name, not the file-space id: /data has id 2 but is listed first,
  // and /home with id 1 second. The date 20261127230000 is shown as 11/27/2026 23:00:00. The
  // trailing blanks are part of the comparison.
  auto first = std::find(lines.begin(), lines.end(), "  1   11/27/2026 23:00:00  NFS      /data       ");
  auto second = std::find(lines.begin(), lines.end(), "  2   12/03/2026 08:15:02  DG/UX    /home       ");
  EXPECT_NE(first, lines.end()) << outcome.out;
  EXPECT_NE(second, lines.end()) << outcome.out;
  EXPECT_LT(first, second);
}

TEST(KvocQueryFilespace, NoneSaysSo) {
  // Without scene() the node has no file spaces; the notice names the node, and the status is
  // still 0.
  Peer peer(configuration());
  Installation installation(peer.port());
  Outcome outcome = installation.run({"query", "filespace", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(valueOf(outcome.out, 11318), "ALPHA") << outcome.out;
}

TEST(KvocQueryFilespace, PagesAtTheScrollPrompt) {
  std::vector<std::string> spaces;
  for (char c = 'a'; c <= 'h'; ++c) spaces.push_back(std::string("file-space ALPHA /fs") + c);
  std::vector<std::string> lines = configuration();
  lines.insert(lines.end(), spaces.begin(), spaces.end());
  Peer peer(lines);
  Installation installation(peer.port(), "SCROLLPROMPT YES\nSCROLLLINES 3\n");
  // With q at the first prompt, the fourth name, /fsd, must not appear, since a page holds three
  // lines.
  Outcome ended = installation.run({"query", "filespace", "-password=SECRET1"}, "q\n");
  EXPECT_EQ(count(messagesIn(ended.out), 11320), 1u) << ended.out;
  EXPECT_EQ(ended.out.find("/fsd"), std::string::npos) << ended.out;
  // The answer c turns paging off for the rest of the listing: eight names would need further
  // prompts at three lines a page, but 11320 still appears once and the last name, /fsh, is
  // printed.
  Outcome continuous = installation.run({"query", "filespace", "-password=SECRET1"}, "c\n");
  EXPECT_EQ(count(messagesIn(continuous.out), 11320), 1u);
  EXPECT_TRUE(holds(messagesIn(continuous.out), 11322));
  EXPECT_NE(continuous.out.find("/fsh"), std::string::npos);
}

struct FilespaceCase {
  const char *name;
  // A row with a fault also counts as one that sends the deletion, because the fault strikes when
  // the transaction ends.
  std::string fault;   // a fault line, or ""
  std::string answers;
  int status;
  bool deleted;        // FSDel sent and committed
  Numbers out;         // in order
  Numbers err;         // in order
};

class DeleteFilespace : public ::testing::TestWithParam<FilespaceCase> {};

TEST_P(DeleteFilespace, ChoiceConfirmationAndResult) {
  const FilespaceCase &c = GetParam();
  std::vector<std::string> extra;
  if (!c.fault.empty()) extra.push_back(c.fault);
  Peer peer(scene(extra));
  Installation installation(peer.port());
  Outcome outcome = installation.run({"delete", "filespace", "-password=SECRET1"}, c.answers);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), c.out)) << outcome.out;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.err)) << outcome.err;
  std::vector<peer::Bytes> sent = receivedVerbs(peer.server(), verbFSDel);
  // A refused deletion still reaches the server, so the verb is expected once for rows with a
  // fault as well as for successful ones, and not at all when the user declines.
  bool attempted = !c.fault.empty() || c.deleted;
  ASSERT_EQ(sent.size(), attempted ? 1u : 0u);
  if (attempted) {
    EXPECT_EQ(GetFour(sent[0].data() + 4), 1u);  // /home (id 1), the second by name
    EXPECT_EQ(sent[0][8], 1);
  }
  // The scene starts with two file spaces, so a refused or declined deletion must leave both.
  std::vector<peer::FileSpace> left = peer.server().store().fileSpaces("ALPHA");
  EXPECT_EQ(left.size(), c.deleted ? 1u : 2u);
}

// The first line of the answers is the choice and the next the confirmation. Leaving at the choice
// gives status 1, while declining at the question gives 0, both with 1074. The number 3 exceeds
// the two file spaces, so 1118 is reported and the choice is asked again. When the server aborts,
// its reason becomes the exit status: 27 adds 1126 to 1120, and 20 adds 1122.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteFilespace,
    ::testing::Values(
        FilespaceCase{"Yes", "", "2\ny\n", 0, true, {11002, 11004, 11317, 1119, 1121}, {}},
        FilespaceCase{"No", "", "2\nn\n", 0, false, {11317}, {1074}},
        FilespaceCase{"EndOfInputAtTheQuestion", "", "2\n", 0, false, {11317}, {1074}},
        // Only the first 79 characters of an answer count: a yes beyond them
        // never confirms.
        FilespaceCase{"YesBeyondTheAnswerLimit", "", "2\n" + std::string(79, 'x') + "y\n", 0, false, {11317}, {1074}},
        FilespaceCase{"Quit", "", "q\n", 1, false, {11004}, {1074}},
        FilespaceCase{"EndOfInputAtTheChoice", "", "", 1, false, {11004}, {1074}},
        FilespaceCase{"BeyondTheCountAsksAgain", "", "3\n2\ny\n", 0, true, {11002, 11004, 11002, 11004, 1121}, {1118}},
        FilespaceCase{"NotAllowed", "fault 1:19:abort=27", "2\ny\n", 27, false, {1119}, {1120, 1126}},
        FilespaceCase{"Refused", "fault 1:19:abort=20", "2\ny\n", 20, false, {1119}, {1120, 1122}}),
    [](const ::testing::TestParamInfo<FilespaceCase> &info) { return std::string(info.param.name); });

// An ordinary user whose node name does not come from NODENAME may not
// delete file spaces: nothing is asked of the server.
TEST(KvocDeleteFilespaceRights, OrdinaryUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  Peer peer(scene({}));
  Installation installation(peer.port());
  // The child runs as another user and must be able to enter the installation's directory and read
  // its files, so the modes are opened first, while the test is still root.
  chmod(installation.dir().path().c_str(), 0755);
  for (const auto &entry : std::filesystem::directory_iterator(installation.dir().path()))
    chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  auto environment = installation.environment();
  std::string errors = installation.dir().file("errors.txt");
  pid_t child = fork();
  if (child == 0) {
    // The order matters: the error file is opened with root's rights, and the group is changed
    // before the user because setgid would fail once root is given up. Status 125 keeps a failed
    // preparation apart from the expected 1, and _exit leaves without running the test program's
    // exit handlers in the child.
    if (!std::freopen(errors.c_str(), "w", stderr) || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    execProgram(environment, {"delete", "filespace", "-password=SECRET1"});
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(holds(messagesIn(readFile(errors)), 1507)) << readFile(errors);
  EXPECT_TRUE(receivedVerbs(peer.server(), verbFSDel).empty());
}

// ---- SET PASSWORD through SET -----------------------------------------------------------

// With the old password only, the new one is asked twice at the terminal.
TEST(KvocSetPassword, OldOnlyAsksTheNewOneTwice) {
  Peer peer({"node ALPHA SECRET1", "authentication on"});
  Installation installation(peer.port());
  auto environment = installation.environment();
  // The lambda runs in the child, on its own terminal. A size is set there since a new
  // pseudo-terminal may report zero rows and columns. The operand secret1 is the old password; the
  // new one is left out, which brings up the two questions.
  TerminalChild terminal([environment](int) -> int {
    struct winsize window = {24, 80, 0, 0};
    ioctl(0, TIOCSWINSZ, &window);
    execProgram(environment, {"set", "password", "-password=SECRET1", "secret1"});
  });
  // Each answer waits for its own prompt, 11345 and then 11346 for the repetition; both must be
  // the same text.
  ASSERT_TRUE(terminal.answerPassword("message 11345", "fresh1\n")) << terminal.output();
  ASSERT_TRUE(terminal.answerPassword("message 11346", "fresh1\n")) << terminal.output();
  int status = terminal.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal.output();
  // One change is sent although the password was typed twice: the repetition is compared in the
  // client.
  EXPECT_EQ(receivedVerbs(peer.server(), verbVerUpd).size(), 1u);
  // The password typed as fresh1 is held in upper case, just as the lower-case secret1 was
  // accepted for SECRET1.
  EXPECT_EQ(peer.server().nodes().find("ALPHA")->password, "FRESH1");
}

}  // namespace
