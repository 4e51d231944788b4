// kvoadmc's command loop against the stand-in: the AdmCmd verbs it sends
// for typed, macro and one-shot commands, commit and rollback around macro
// runs, macro arguments and comments, continuation lines, redirection,
// the confirmation question and the repeat command.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admsupport.h"

namespace {

using kvoctest::holds;
using kvoctest::messagesIn;
using Outcome = peer::AdminCommand::Outcome;

const std::vector<std::string> answers = {
    "node ADMIN SECRET",
    "admin-answer ASK*",
    "admin-confirm",
    "admin-text asked and done",
    "admin-end 0 0",
    "admin-answer FAIL*",
    "admin-text it failed",
    "admin-end 11 0",
    "admin-answer SHOUT*",
    "admin-terminal-text for the terminal",
    "admin-text for the file",
    "admin-end 0 0",
    "admin-answer *",
    "admin-text answered",
    "admin-end 0 0",
};

struct Sent {
  std::string text;
  int commit;
  int confirm;
};

// GoogleTest builds a new fixture for each test, so the command log starts empty; two runs inside
// one test add to the same log, and later counts include the earlier run.
class AdmLoop : public ::testing::Test {
 protected:
  kvoctest::Peer peer_{answers};
  // Takes the port from peer_, which must stay declared above it: members are initialised in order
  // of declaration.
  admtest::AdminInstallation installation_{peer_.port()};

  // Signs on as admin and feeds input as the typed lines; a script without "quit" ends the loop by
  // end of input.
  kvoctest::Outcome run(const std::string &input, std::vector<std::string> switches = {}) {
    std::vector<std::string> arguments = {"-id=admin", "-pa=secret"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    return installation_.run(arguments, input);
  }
  void macro(const std::string &name, const std::string &text) {
    kvoctest::writeFile(installation_.dir().file(name), text);
  }
  std::vector<peer::AdminCommand> commands() { return peer_.server().adminCommands(); }
  // Compares the whole log in order, including each COMMIT and ROLLBACK the client sends by
  // itself. A failed size check leaves this helper before the loop can index past the shorter
  // list, but the calling test goes on.
  void expectSent(const std::vector<Sent> &expected, const std::string &context) {
    std::vector<peer::AdminCommand> got = commands();
    ASSERT_EQ(got.size(), expected.size()) << context;
    for (size_t index = 0; index < got.size(); ++index) {
      EXPECT_EQ(got[index].text, expected[index].text) << context << " #" << index;
      EXPECT_EQ(got[index].commit, expected[index].commit) << context << " #" << index;
      EXPECT_EQ(got[index].confirm, expected[index].confirm) << context << " #" << index;
    }
  }
  // The AdmCmd verbs the stand-in received, as bytes.
  std::vector<peer::Bytes> admCmdVerbs() {
    std::vector<peer::Bytes> verbs;
    for (const peer::TranscriptEntry &entry : peer_.server().transcript().entries())
      if (entry.direction == peer::Direction::received && entry.code == 240) verbs.push_back(entry.bytes);
    return verbs;
  }
};

// The first ten bytes of a verb; its text is enciphered on the stand-in's
// sessions, so tests read it from the stand-in's deciphered log.
peer::Bytes headOf(const peer::Bytes &verb) { return peer::Bytes(verb.begin(), verb.begin() + std::min<size_t>(10, verb.size())); }
peer::Bytes bytesOf(std::initializer_list<int> head) {
  peer::Bytes bytes;
  for (int byte : head) bytes.push_back(static_cast<uint8_t>(byte));
  return bytes;
}

TEST_F(AdmLoop, TypedCommandGoesOutWithCommitAndConfirm) {
  kvoctest::Outcome outcome = run("query process\nquit\n");
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  std::vector<peer::Bytes> verbs = admCmdVerbs();
  ASSERT_EQ(verbs.size(), 1u);
  // 0x0017 is the whole verb: 10 bytes of head plus the 13 characters of "query process" make 23.
  // 0x0D is the 13 for the text alone, and the last two bytes are commit and confirm.
  EXPECT_EQ(headOf(verbs[0]), bytesOf({0x00, 0x17, 0xF0, 0xA5, 0x00, 0x00, 0x00, 0x0D, 0x01, 0x01}));
  EXPECT_EQ(verbs[0].size(), 23u);
  expectSent({{"query process", 1, 1}}, outcome.out);
  EXPECT_NE(outcome.out.find("answered"), std::string::npos) << outcome.out;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 8000)) << "a typed command is not echoed";
}

TEST_F(AdmLoop, NoConfirmationSwitchClearsTheConfirmByte) {
  run("query process\n", {"-noconfirm"});
  std::vector<peer::Bytes> verbs = admCmdVerbs();
  ASSERT_EQ(verbs.size(), 1u);
  // Index 8 is the commit byte, which the switch leaves at 1; index 9 is the confirm byte.
  EXPECT_EQ(verbs[0][8], 1);
  EXPECT_EQ(verbs[0][9], 0);
}

// A command of 1,499 characters from continuation lines of 240: the
// longest verb; one more character is refused and nothing is sent.
TEST_F(AdmLoop, LongestCommandAndOneCharacterMore) {
  // One character and 300 groups of five give 1,501; cutting to 1,499 leaves " ab" at the end, so
  // there is no trailing blank that could be trimmed and shorten the verb.
  std::string command = "q";
  while (command.size() < 1499) command += " abcd";
  command.resize(1499);
  auto lines = [](const std::string &text) {
    std::string input;
    // Makes six lines of 240 characters, each with a "-" behind it, and a last one of 59. Each
    // break falls between the "c" and the "d" of a group, so no blank stands at a join.
    for (size_t at = 0; at < text.size(); at += 240) input += text.substr(at, 240) + (at + 240 < text.size() ? "-\n" : "\n");
    return input;
  };
  kvoctest::Outcome longest = run(lines(command));
  std::vector<peer::Bytes> verbs = admCmdVerbs();
  ASSERT_EQ(verbs.size(), 1u) << longest.out;
  std::string sent = command;
  while (!sent.empty() && sent.back() == ' ') sent.pop_back();
  ASSERT_EQ(sent.size(), 1499u) << "the command must not end in a blank";
  EXPECT_EQ(headOf(verbs[0]), bytesOf({0x05, 0xE5, 0xF0, 0xA5, 0x00, 0x00, 0x05, 0xDB, 0x01, 0x01}));
  EXPECT_EQ(verbs[0].size(), 1509u);
  expectSent({{sent, 1, 1}}, longest.out);

  kvoctest::Outcome tooLong = run(lines(command + "x"));
  EXPECT_TRUE(holds(messagesIn(tooLong.out), 8028)) << tooLong.out;
  EXPECT_NE(tooLong.out.find("message 8028|1500"), std::string::npos);
  EXPECT_EQ(admCmdVerbs().size(), 1u) << "nothing more was sent";
}

TEST_F(AdmLoop, OverlongLineIsDroppedWithItsCommand) {
  // Two characters of "q " and 255 of x make a line of 257. The loop drops it whole and carries on
  // with the next line.
  kvoctest::Outcome outcome = run("q " + std::string(255, 'x') + "\nquery process\n");
  EXPECT_NE(outcome.out.find("message 8026|256"), std::string::npos) << outcome.out;
  expectSent({{"query process", 1, 1}}, "only the command after it");
  // 254 characters and the end-of-line fit.
  kvoctest::Outcome fits = run("q " + std::string(253, 'x') + "\n");
  EXPECT_FALSE(holds(messagesIn(fits.out), 8026)) << fits.out;
  EXPECT_EQ(commands().size(), 2u);
}

// Inside a macro both flags go out as 0, which leaves the commit open until the end of the run.
// Return code 11 makes the client send ROLLBACK, skip "query three" and go on with the next typed
// line, which carries 1 and 1 again.
TEST_F(AdmLoop, MacroWithAFailingCommandRollsBackAndIsAbandoned) {
  macro("m.mac", "query one\nfail now\nquery three\n");
  kvoctest::Outcome outcome = run("macro m.mac\nquery after\n");
  expectSent({{"query one", 0, 0}, {"fail now", 0, 0}, {"ROLLBACK", 0, 0}, {"query after", 1, 1}}, outcome.out);
  std::vector<unsigned> shown = messagesIn(outcome.out);
  EXPECT_NE(outcome.out.find("message 8001|11"), std::string::npos) << outcome.out;
  EXPECT_TRUE(holds(shown, 8029));
  std::vector<peer::AdminCommand> got = commands();
  EXPECT_EQ(got[0].outcome, Outcome::rolledBack);
  EXPECT_EQ(got[1].outcome, Outcome::rolledBack);
  // The exit status keeps the failing code although "query after" succeeded later.
  EXPECT_EQ(outcome.status, 11);
  // Commands from a macro are echoed.
  EXPECT_NE(outcome.out.find("message 8000|query one"), std::string::npos);
}

TEST_F(AdmLoop, MacroThatGoesWellCommitsOnceAtItsEnd) {
  macro("m.mac", "query one\nquery two\n");
  kvoctest::Outcome outcome = run("macro m.mac\n");
  expectSent({{"query one", 0, 0}, {"query two", 0, 0}, {"COMMIT", 1, 1}}, outcome.out);
  EXPECT_EQ(commands()[0].outcome, Outcome::committed);
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(AdmLoop, CommitPerCommandSwitchCommitsEachAndGoesOn) {
  macro("m.mac", "query one\nfail now\nquery three\n");
  kvoctest::Outcome outcome = run("macro m.mac\n", {"-itemcommit"});
  // The switch sets the commit byte inside the macro while confirm stays 0. The failing command
  // gets its own ROLLBACK, but what went before is already committed and the run goes on to "query
  // three".
  expectSent({{"query one", 1, 0}, {"fail now", 1, 0}, {"ROLLBACK", 1, 0}, {"query three", 1, 0}}, outcome.out);
  EXPECT_FALSE(holds(messagesIn(outcome.out), 8029)) << outcome.out;
  EXPECT_EQ(commands()[0].outcome, Outcome::committed);
  EXPECT_EQ(outcome.status, 11);
}

TEST_F(AdmLoop, MacroArgumentsCommentsAndJoinedLines) {
  // "%1" and "%0" become the first argument and the macro's name, but not inside quotes; "%3" has
  // no argument and vanishes with the blank before it. In the joins, "abc -" and " def" keep both
  // blanks, a quoted text resumed in quotes becomes one, and a backslash joins like a dash.
  macro("m.mac",
        "query %1 '%1' \"%2\" %0 %3\n"
        "query /* a note */ process\n"
        "query abc -\n"
        " def\n"
        "query 'abc'-\n"
        "'def'\n"
        "query x\\\n"
        "y\n");
  // The second line is typed, so its comment is sent unchanged; in the macro the comment goes and
  // the blanks on both sides of it stay.
  kvoctest::Outcome outcome = run("macro m.mac alpha beta\nquery /* typed */ this\n");
  expectSent({{"query alpha '%1' \"%2\" m.mac", 0, 0},
              {"query  process", 0, 0},
              {"query abc  def", 0, 0},
              {"query 'abcdef'", 0, 0},
              {"query xy", 0, 0},
              {"COMMIT", 1, 1},
              {"query /* typed */ this", 1, 1}},
             outcome.out);
}

TEST_F(AdmLoop, TenMacroLevelsWorkAndAnEleventhIsRefused) {
  // Each macro calls the next; m10.mac is then overwritten with a plain command, so the chain from
  // m1.mac ends at exactly ten levels.
  for (int level = 1; level <= 11; ++level)
    macro("m" + std::to_string(level) + ".mac", "macro m" + std::to_string(level + 1) + ".mac\n");
  macro("m10.mac", "query deep\n");
  kvoctest::Outcome ten = run("macro m1.mac\n");
  expectSent({{"query deep", 0, 0}, {"COMMIT", 1, 1}}, ten.out);

  // Now m10.mac calls one level too deep: nothing of m11.mac is sent, and the refusal counts as a
  // failure with code 16 that abandons the run.
  macro("m10.mac", "macro m11.mac\n");
  macro("m11.mac", "query too deep\n");
  kvoctest::Outcome eleven = run("macro m1.mac\n");
  std::vector<unsigned> shown = messagesIn(eleven.out);
  EXPECT_TRUE(holds(shown, 1145)) << eleven.out;
  EXPECT_TRUE(holds(shown, 8029));
  EXPECT_NE(eleven.out.find("message 8001|16"), std::string::npos);
  std::vector<peer::AdminCommand> got = commands();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].text, "ROLLBACK");
  EXPECT_EQ(eleven.status, 16);
}

// The macro ends while "query two" still waits for its next line, so that command is not sent. The
// work already done is rolled back, yet the exit status stays 0 because no command failed.
TEST_F(AdmLoop, MacroEndingInAContinuationIsNotCommitted) {
  macro("m.mac", "query one\nquery two -\n");
  kvoctest::Outcome outcome = run("macro m.mac\n");
  EXPECT_TRUE(holds(messagesIn(outcome.out), 8024)) << outcome.out;
  std::vector<peer::AdminCommand> got = commands();
  ASSERT_EQ(got.size(), 2u) << outcome.out;
  EXPECT_EQ(got[0].text, "query one");
  EXPECT_EQ(got[0].outcome, Outcome::rolledBack) << "the next command must not commit it";
  EXPECT_EQ(got[1].text, "ROLLBACK");
  EXPECT_EQ(outcome.status, 0);
}

// "quit" ends the program, not just the macro: the client sends neither COMMIT nor ROLLBACK, and
// the typed line behind the macro is not run.
TEST_F(AdmLoop, QuitInAMacroEndsWithoutCommit) {
  macro("m.mac", "query one\nquit\nquery two\n");
  kvoctest::Outcome outcome = run("macro m.mac\nquery after\n");
  expectSent({{"query one", 0, 0}}, outcome.out);
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(AdmLoop, OneShotMacroRunsWholeAndCommits) {
  macro("m.mac", "query one\nquery two\n");
  // The input line shows that a one-shot run takes no commands from its input. Its closing COMMIT
  // has confirm 0, where the loop sends 1.
  kvoctest::Outcome outcome = installation_.run({"-id=admin", "-pa=secret", "macro", "m.mac"}, "query never\n");
  expectSent({{"query one", 0, 0}, {"query two", 0, 0}, {"COMMIT", 1, 0}}, outcome.out);
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(AdmLoop, OneShotCommandIsEchoedAndCommitted) {
  // Once the command has begun, "-quiet" is part of its text and no longer a switch; the words are
  // joined with single blanks.
  kvoctest::Outcome outcome = installation_.run({"-id=admin", "-pa=secret", "fail", "-quiet", "x"});
  expectSent({{"fail -quiet x", 1, 0}, {"ROLLBACK", 1, 0}}, outcome.out);
  EXPECT_EQ(outcome.status, 11);
}

// The first "=" has nothing to repeat and sends nothing. After "fail now" the last command is the
// client's own ROLLBACK, so the second "=" repeats that; the third repeats "query x".
TEST_F(AdmLoop, RepeatCommandSendsTheLastCommandAgain) {
  kvoctest::Outcome outcome = run("=\nfail now\n=\nquery x\n=\n");
  expectSent({{"fail now", 1, 1},
              {"ROLLBACK", 1, 1},
              {"ROLLBACK", 1, 1},
              {"query x", 1, 1},
              {"query x", 1, 1}},
             outcome.out);
}

struct ConfirmCase {
  const char *name;
  std::string answers;
  int questions;
  bool resent;
};

TEST_F(AdmLoop, ConfirmationQuestion) {
  const ConfirmCase cases[] = {
      {"yes", "y\n", 1, true},
      {"yes word", "YES\n", 1, true},
      {"no", "n\n", 1, false},
      {"neither, then no", "maybe\nno\n", 2, false},
      {"end of input", "", 1, false},
  };
  size_t before = 0;
  for (const ConfirmCase &c : cases) {
    kvoctest::Outcome outcome = run("ask it\n" + c.answers);
    std::vector<peer::AdminCommand> got = commands();
    ASSERT_GT(got.size(), before) << c.name;
    EXPECT_EQ(got[before].confirm, 1) << c.name;
    EXPECT_EQ(got[before].outcome, Outcome::confirmationAsked) << c.name;
    size_t sentNow = got.size() - before;
    EXPECT_EQ(sentNow, c.resent ? 2u : 1u) << c.name << "\n" << outcome.out;
    if (c.resent && sentNow == 2) {
      EXPECT_EQ(got[before + 1].confirm, 0) << c.name;
      EXPECT_NE(outcome.out.find("asked and done"), std::string::npos) << c.name;
    }
    std::vector<unsigned> shown = messagesIn(outcome.out);
    int questions = 0;
    // Each comparison adds 1 or 0. An answer that is neither yes nor no brings the question up
    // again, hence 2 for "maybe"; end of input counts as no.
    for (unsigned number : shown) questions += number == 11166;
    EXPECT_EQ(questions, c.questions) << c.name << "\n" << outcome.out;
    EXPECT_TRUE(holds(shown, 11005)) << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
    before = got.size();
  }
}

TEST_F(AdmLoop, RedirectionReplacesAppendsAndIsEscaped) {
  std::string file = installation_.dir().file("out.txt");
  kvoctest::writeFile(file, "old content\n");
  kvoctest::Outcome replaced = run("query x > out.txt\n");
  EXPECT_EQ(kvoctest::readFile(file).find("old content"), std::string::npos);
  EXPECT_NE(kvoctest::readFile(file).find("answered"), std::string::npos);
  EXPECT_EQ(replaced.out.find("answered"), std::string::npos) << "the answer went only to the file";
  EXPECT_TRUE(holds(messagesIn(replaced.out), 18047));

  run("query y >> out.txt\n");
  std::string both = kvoctest::readFile(file);
  // The first and last positions differ when the word is there at least twice, once from each run;
  // if it were missing, both would be npos and the check would fail.
  EXPECT_NE(both.find("answered"), both.rfind("answered")) << both;

  // The program reads "\>", drops the backslash and sends the sign as text. A line beginning with
  // ">" has no command before the sign, so it is sent whole.
  run("query z \\> other.txt\n> first\n");
  EXPECT_TRUE(kvoctest::readFile(installation_.dir().file("other.txt")).empty());
  EXPECT_TRUE(kvoctest::readFile(installation_.dir().file("first")).empty());
  expectSent({{"query x", 1, 1}, {"query y", 1, 1}, {"query z > other.txt", 1, 1}, {"> first", 1, 1}}, "");
}

TEST_F(AdmLoop, RedirectionWithoutAFileOrOnAQuotedSign) {
  kvoctest::Outcome missing = run("query x >\nquery 'a > b' c\n");
  EXPECT_TRUE(holds(messagesIn(missing.out), 8037)) << missing.out;
  expectSent({{"query 'a > b' c", 1, 1}}, "a quoted '>' is text");
}

TEST_F(AdmLoop, RedirectionOnAMacroCatchesTheWholeRun) {
  macro("m.mac", "query one\nshout two\nquery three > inner.txt\n");
  // Echoes and answers go to run.txt, while text meant for the terminal still reaches it. The
  // redirection inside the macro is not carried out: message 8008 appears at the terminal and
  // inner.txt gets nothing.
  kvoctest::Outcome outcome = run("macro m.mac > run.txt\nquery after\n");
  std::string caught = kvoctest::readFile(installation_.dir().file("run.txt"));
  EXPECT_NE(caught.find("query one"), std::string::npos) << caught;
  EXPECT_NE(caught.find("for the file"), std::string::npos) << caught;
  EXPECT_NE(caught.find("query three"), std::string::npos) << caught;
  EXPECT_EQ(caught.find("for the terminal"), std::string::npos) << caught;
  EXPECT_NE(outcome.out.find("for the terminal"), std::string::npos) << outcome.out;
  EXPECT_TRUE(holds(messagesIn(outcome.out), 8008)) << outcome.out;
  EXPECT_TRUE(kvoctest::readFile(installation_.dir().file("inner.txt")).empty());
  // The redirection ends with the macro run.
  EXPECT_NE(outcome.out.find("answered"), std::string::npos) << "the answer after the run shows";
  EXPECT_EQ(caught.find("COMMIT"), std::string::npos);
}

TEST_F(AdmLoop, UnopenableRedirectionRunsNothing) {
  // The file is opened before the command is sent, so a failed open leaves the server untouched.
  kvoctest::Outcome outcome = run("query x > /nonexistent/dir/f\n");
  EXPECT_NE(outcome.out.find("message 8038|/nonexistent/dir/f"), std::string::npos) << outcome.out;
  EXPECT_TRUE(commands().empty());
}

}  // namespace

// A FIFO named as the redirection file, with nobody reading it: the open
// waits, but an interrupt still ends the program, and a termination
// request still ends it by its signal.
TEST_F(AdmLoop, RedirectionToAFifoWithoutReaderCanBeInterrupted) {
  std::string fifo = installation_.dir().file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (int signalNumber : {SIGINT, SIGTERM}) {
    kvoctest::RunningProgram program(installation_, {"-id=admin", "-pa=secret"});
    ASSERT_TRUE(program.waitForOutput(18000));
    program.type("query x > " + fifo + "\n");
    // No output marks the moment the program blocks in the open, so the test allows half a second;
    // a signal sent sooner could arrive before the open has begun.
    usleep(500 * 1000);
    kill(program.pid(), signalNumber);
    kvoctest::Outcome outcome = program.finish(10000);
    if (signalNumber == SIGINT) {
      EXPECT_TRUE(holds(messagesIn(outcome.out), 8035)) << outcome.out;
      EXPECT_EQ(outcome.status, 0) << outcome.out;
    } else {
      EXPECT_EQ(outcome.signal, SIGTERM) << outcome.out;
    }
  }
  EXPECT_TRUE(commands().empty());
}

// A redirection file name longer than the 100 characters a name may have
// is refused whole: cut to 100 characters it would name another file,
// which ">" would empty.
TEST_F(AdmLoop, OverlongRedirectionFileNameIsRefusedNotCut) {
  std::string directory = installation_.dir().file("");
  // Fills the path up to 100 characters: a directory of 30 takes 70. The directory must not be
  // longer than 100, as the subtraction is unsigned.
  std::string name = directory + std::string(100 - directory.size(), 'k');
  ASSERT_EQ(name.size(), 100u);
  kvoctest::writeFile(name, "kept\n");
  kvoctest::Outcome outcome = run("query x > " + name + "more\n");
  EXPECT_EQ(kvoctest::readFile(name), "kept\n") << "the file of the first 100 characters is untouched";
  EXPECT_TRUE(holds(messagesIn(outcome.out), 8038)) << outcome.out;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 18047)) << outcome.out;
  EXPECT_TRUE(commands().empty());
}

// The confirmation question is a prompt: in quiet mode it still reaches the
// terminal, so the program never waits for an answer to a question unseen.
TEST_F(AdmLoop, ConfirmationQuestionIsShownInQuietMode) {
  kvoctest::Outcome outcome = run("ask it\nn\n", {"-quiet"});
  std::vector<unsigned> shown = messagesIn(outcome.out);
  EXPECT_TRUE(holds(shown, 11005)) << outcome.out;
  EXPECT_TRUE(holds(shown, 11166)) << outcome.out;
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].outcome, Outcome::confirmationAsked);
}
