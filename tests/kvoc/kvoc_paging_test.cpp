// The scroll prompt of every paged listing, answered on an 80-by-24
// terminal in the command loop against the stand-in: Enter and any other
// key turn the page, Q ends the listing, C shows the rest without pausing,
// the end of the input ends the listing; after each the next command runs
// on a session still in step with the server.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bigendian.h"
#include "kvoc_support.h"
#include "pty_support.h"

using namespace kvoctest;

namespace {

constexpr uint32_t verbAuthDel = 3;

int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

size_t occurrences(const std::string &text, const std::string &piece) {
  size_t found = 0;
  for (size_t at = text.find(piece); !piece.empty() && at != std::string::npos; at = text.find(piece, at + 1)) ++found;
  return found;
}

// Ten versions under /data/dir/ (v0 to v9) and the lines given.
std::vector<std::string> tenVersions(const std::vector<std::string> &extra = {}) {
  std::vector<std::string> lines = configuration();
  for (int i = 0; i < 10; ++i)
    lines.push_back("stored-version ALPHA /data /dir/ v" + std::to_string(i) + " 20260301101500 1 100 1");
  lines.insert(lines.end(), extra.begin(), extra.end());
  return lines;
}

// The loop of kvoc on its terminal; command() waits for the loop's prompt
// and types one command.
class Loop {
 public:
  Loop(const Installation &installation) : terminal_(onTerminal(installation, {"loop", "-password=SECRET1"})) {}
  TerminalChild &terminal() { return *terminal_; }
  // Waits for the loop's prompt.
  void ready() {
    ASSERT_TRUE(terminal_->waitFor("message 11001")) << terminal_->output();
    ASSERT_TRUE(terminal_->waitForEcho(false));
  }
  void command(const std::string &line) {
    ready();
    terminal_->type(line + "\n");
  }
  // The terminal's output from the position given on.
  std::string since(size_t position) const { return terminal_->output().substr(position); }
  size_t position() const { return terminal_->output().size(); }
  int quit() {
    command("quit");
    return exitStatus(terminal_->finish());
  }

 private:
  std::unique_ptr<TerminalChild> terminal_;
};

struct AnswerCase {
  const char *name;
  std::string keys;    // typed at the first pause
  size_t shownAfter;   // versions shown after the first pause up to the next one (or the end)
  bool pausesAgain;    // a second pause in the same listing
};

class ScrollAnswer : public ::testing::TestWithParam<AnswerCase> {};

// QUERY BACKUP of ten versions, SCROLLLINES 4: the answer at the first
// pause decides what follows; then a second QUERY BACKUP still lists from
// its first version, and the server saw no verb out of place.
TEST_P(ScrollAnswer, QueryBackupThenTheNextCommand) {
  const AnswerCase &c = GetParam();
  Peer peer(tenVersions());
  Installation installation(peer.port(), "SCROLLPROMPT YES\nSCROLLLINES 4\n");
  Loop loop(installation);
  loop.command("q backup /data/dir/*");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320")) << loop.since(0);
  std::string first = loop.since(0);
  EXPECT_EQ(occurrences(first, "/data/dir/v"), 4u) << first;
  size_t pause = loop.position();
  loop.terminal().type(c.keys);
  if (c.pausesAgain) {
    ASSERT_TRUE(loop.terminal().waitFor("message 11320")) << loop.since(pause);
    std::string page = loop.since(pause);
    EXPECT_EQ(occurrences(page, "/data/dir/v"), c.shownAfter) << page;
    EXPECT_NE(page.find("/data/dir/v4"), std::string::npos) << page;
    loop.terminal().type("q\n");
  }
  loop.ready();
  size_t second = loop.position();
  loop.terminal().type("q backup /data/dir/*\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320")) << loop.since(second);
  std::string next = loop.since(second);
  EXPECT_EQ(occurrences(next, "/data/dir/v"), 4u) << next;
  EXPECT_NE(next.find("/data/dir/v0"), std::string::npos) << next;
  if (!c.pausesAgain) {
    std::string rest = loop.since(pause).substr(0, second - pause);
    EXPECT_EQ(occurrences(rest, "/data/dir/v"), c.shownAfter) << rest;
  }
  loop.terminal().type("q\n");
  EXPECT_EQ(loop.quit(), 0) << loop.since(0);
  EXPECT_TRUE(peer.server().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScrollAnswer,
    ::testing::Values(AnswerCase{"Enter", "\n", 4, true}, AnswerCase{"OtherLetter", "x\n", 4, true},
                      AnswerCase{"Digit", "7\n", 4, true}, AnswerCase{"LowerCaseQuit", "q\n", 0, false},
                      AnswerCase{"UpperCaseQuit", "Q\n", 0, false}, AnswerCase{"Continue", "c\n", 6, false},
                      AnswerCase{"QuitWord", "quit\n", 0, false}, AnswerCase{"EndOfInput", "\x04", 0, false}),
    [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

// QUERY FILESPACE's table has its own pause: Enter turns the page, any
// other key too, Q ends; the next command runs.
TEST(ScrollTable, QueryFilespacePages) {
  std::vector<std::string> lines = configuration();
  for (char c = 'a'; c <= 'j'; ++c) lines.push_back(std::string("file-space ALPHA /fs") + c);
  Peer peer(lines);
  Installation installation(peer.port(), "SCROLLPROMPT YES\nSCROLLLINES 3\n");
  Loop loop(installation);
  loop.command("q filespace");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  size_t firstPause = loop.position();
  EXPECT_EQ(loop.since(0).find("/fsd"), std::string::npos);
  loop.terminal().type("\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  std::string second = loop.since(firstPause);
  EXPECT_NE(second.find("/fsd"), std::string::npos) << second;
  EXPECT_NE(second.find("/fsf"), std::string::npos) << second;
  EXPECT_EQ(second.find("/fsg"), std::string::npos) << second;
  size_t secondPause = loop.position();
  loop.terminal().type("z\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  std::string third = loop.since(secondPause);
  EXPECT_NE(third.find("/fsg"), std::string::npos) << third;
  EXPECT_EQ(third.find("/fsj"), std::string::npos) << third;
  size_t thirdPause = loop.position();
  loop.terminal().type("q\n");
  loop.command("q filespace");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  std::string next = loop.since(thirdPause);
  EXPECT_EQ(next.find("/fsj"), std::string::npos) << next;
  EXPECT_NE(next.find("/fsa"), std::string::npos) << next;
  loop.terminal().type("c\n");
  EXPECT_EQ(loop.quit(), 0) << loop.since(0);
  EXPECT_NE(loop.since(thirdPause).find("/fsj"), std::string::npos);
  EXPECT_TRUE(peer.server().violations().empty());
}

// DELETE ACCESS over pages: after two page turns the number typed still
// names the rule it was listed with, and only that one is deleted.
TEST(ScrollAccess, DeleteAfterPageTurnsDeletesTheChosenRule) {
  std::vector<std::string> lines = configuration();
  lines.push_back("file-space ALPHA /home DG/UX 20261203081502");
  for (int i = 1; i <= 6; ++i)
    lines.push_back("access-rule backup NODE" + std::to_string(i) + " * 1 /u" + std::to_string(i) + "/ *");
  Peer peer(lines);
  Installation installation(peer.port(), "SCROLLPROMPT YES\nSCROLLLINES 2\n");
  Loop loop(installation);
  loop.command("delete access");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  loop.terminal().type("\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  loop.terminal().type("n\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 11319")) << loop.since(0);
  EXPECT_NE(loop.since(0).find("  5   "), std::string::npos) << loop.since(0);
  loop.terminal().type("5\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 1148"));
  loop.command("q access");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  loop.terminal().type("c\n");
  EXPECT_EQ(loop.quit(), 0) << loop.since(0);
  std::vector<uint32_t> deleted;
  for (const peer::TranscriptEntry &entry : peer.server().transcript().entries())
    if (entry.direction == peer::Direction::received && entry.code == verbAuthDel)
      deleted.push_back(GetFour(entry.bytes.data() + 4));
  EXPECT_EQ(deleted, std::vector<uint32_t>{5});
  std::vector<std::string> left;
  for (const peer::AccessRule &rule : peer.server().policies().accessRules("ALPHA")) left.push_back(rule.node);
  EXPECT_EQ(left, (std::vector<std::string>{"NODE1", "NODE2", "NODE3", "NODE4", "NODE6"}));
  EXPECT_TRUE(peer.server().violations().empty());
}

// The listing of restartable restores pauses like the others: Enter turns
// the page, Q ends it; CANCEL RESTORE then still cancels the one chosen.
TEST(ScrollRestartable, QueryRestorePagesAndTheNextCommandRuns) {
  std::vector<std::string> lines = configuration();
  for (int i = 0; i < 4; ++i) lines.push_back("restartable ALPHA /data /data/r" + std::to_string(i) + "/*");
  Peer peer(lines);
  Installation installation(peer.port(), "SCROLLPROMPT YES\nSCROLLLINES 8\n");
  Loop loop(installation);
  loop.command("q restore");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  EXPECT_EQ(occurrences(loop.since(0), "message 11561"), 2u) << loop.since(0);
  size_t pause = loop.position();
  loop.terminal().type("\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  EXPECT_EQ(occurrences(loop.since(pause), "message 11561"), 1u) << loop.since(pause);
  loop.terminal().type("q\n");
  size_t ended = loop.position();
  loop.command("q restore");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320"));
  EXPECT_EQ(occurrences(loop.since(ended), "message 11561"), 2u) << loop.since(ended);
  loop.terminal().type("c\n");
  EXPECT_EQ(loop.quit(), 0) << loop.since(0);
  EXPECT_EQ(occurrences(loop.since(ended), "message 11561"), 4u) << loop.since(ended);
  EXPECT_EQ(peer.server().store().restartables("ALPHA").size(), 4u);
  EXPECT_TRUE(peer.server().violations().empty());
}

// A stored name of about 2,000 characters (a directory of 1,000 and a
// file of 1,000): its line is cut at 2,046 characters and shown in pieces
// as wide as the terminal less one column, each counting as a line of the page; a name holding '%' is shown
// as it is.
TEST(ScrollLongName, LongAndPercentNamesInQueryBackup) {
  std::string directory = "/" + std::string(1000, 'd') + "/";
  std::string file = "long" + std::string(996, 'n');
  std::vector<std::string> lines = configuration();
  lines.push_back("stored-version ALPHA /data " + directory + " " + file + " 20260301101500 1 100 1");
  lines.push_back("stored-version ALPHA /data /dir/ 100%s%d%n 20260301101500 1 100 1");
  Peer peer(lines);
  Installation installation(peer.port(), "SCROLLPROMPT YES\nSCROLLLINES 20\n");
  Loop loop(installation);
  loop.command("q backup /data" + directory + "*");
  ASSERT_TRUE(loop.terminal().waitFor("message 11320")) << loop.since(0);
  size_t pause = loop.position();
  loop.terminal().type("\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 11001")) << loop.since(pause);
  loop.terminal().type("q backup /data/dir/*\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 11001")) << loop.since(pause);
  loop.terminal().type("quit\n");
  EXPECT_EQ(exitStatus(loop.terminal().finish()), 0) << loop.since(0);
  std::string out = loop.since(0);
  EXPECT_NE(out.find("/data/dir/100%s%d%n\n"), std::string::npos) << out;
  // The first piece of the cut line ends inside the directory; then full
  // pieces of 79 (the pause between them) up to 2,046 in all.
  size_t at = out.find("/data/dddd", out.find("message 11018"));
  ASSERT_NE(at, std::string::npos) << out;
  size_t lineStart = out.rfind('\n', at) + 1;
  size_t total = out.find('\n', at) - lineStart;
  EXPECT_EQ(total, 79u) << out;
  std::string joined = out.substr(lineStart, total);
  size_t widest = 0;
  for (size_t start = out.find('\n', at) + 1; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) break;
    std::string piece = out.substr(start, end - start);
    if (!piece.empty() && piece.find_first_not_of("dn/long") == std::string::npos) {
      joined += piece;
      widest = std::max(widest, piece.size());
    }
    start = end + 1;
  }
  EXPECT_EQ(joined.size(), 2046u) << out;
  EXPECT_EQ(widest, 79u);
  EXPECT_NE(joined.find(directory + "long"), std::string::npos);
  EXPECT_TRUE(peer.server().violations().empty());
}

struct TooLongCase {
  const char *name;
  std::string command;  // q backup or q archive
  std::string row;      // the stand-in's row and what follows its nine words
  std::string rest;
};

class TooLongName : public ::testing::TestWithParam<TooLongCase> {};

// A name longer than the client holds (3,000 characters) is refused as a
// protocol fault; the listing ends and the next command is answered in
// step, without the fault again.
TEST_P(TooLongName, EndsOnlyThatListing) {
  const TooLongCase &c = GetParam();
  std::vector<std::string> lines = configuration();
  lines.push_back(c.row + " ALPHA /data /dir/ long" + std::string(2996, 'n') + " 20260301101500 1 100 1" + c.rest);
  lines.push_back(c.row + " ALPHA /data /dir/ 100%s%d%n 20260301101500 1 100 1" + c.rest);
  lines.push_back(c.row + " ALPHA /data /other/ kept 20260301101500 1 100 1" + c.rest);
  Peer peer(lines);
  Installation installation(peer.port(), "SCROLLPROMPT YES\nSCROLLLINES 20\n");
  Loop loop(installation);
  loop.command(c.command + " /data/dir/*");
  loop.ready();
  std::string first = loop.since(0);
  EXPECT_NE(first.find("/data/dir/100%s%d%n"), std::string::npos) << first;
  EXPECT_NE(first.find("ERQ1026E"), std::string::npos) << first;
  size_t second = loop.position();
  loop.terminal().type(c.command + " /data/other/*\n");
  ASSERT_TRUE(loop.terminal().waitFor("message 11001")) << loop.since(second);
  std::string next = loop.since(second);
  EXPECT_NE(next.find("/data/other/kept"), std::string::npos) << next;
  EXPECT_EQ(next.find("ERQ"), std::string::npos) << next;
  loop.terminal().type("quit\n");
  EXPECT_EQ(exitStatus(loop.terminal().finish()), 0) << loop.since(0);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, TooLongName,
    ::testing::Values(TooLongCase{"Backup", "q backup", "stored-version", ""},
                      TooLongCase{"Archive", "q archive", "stored-archive", " yearly"}),
    [](const ::testing::TestParamInfo<TooLongCase> &info) { return std::string(info.param.name); });

}  // namespace
