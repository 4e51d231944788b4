// The command-line client's routines in this process: the answers of the
// prompt utilities, the command table, the loop's per-command options, the
// return-code messages, the screen size and the restore specification
// filled from the command line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backobj.h"
#include "backprog.h"
#include "cmdtable.h"
#include "coreinit.h"
#include "fileio.h"
#include "kvoc.h"
#include "kvoc_support.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "options.h"
#include "prompts.h"
#include "pty_support.h"
#include "restore.h"
#include "termutil.h"
#include "timers.h"
#include "nls.h"
#include "filespec.h"
#include "kvuint64.h"

using namespace kvoctest;

namespace {

// Questions of the tests' own, beside the client's messages.
const char testQuestions[] =
    "60001 Z YN* \"message 60001\\n\"\n"
    "60002 Z # \"message 60002\\n\"\n"
    "60003 Z YN \"message 60003\\n\"\n"
    "60004 Z \"message 60004\\n\"\n";

// The core, the option object and the repository, once for the process.
class ClientEnvironment : public ::testing::Environment {
 public:
  // Each step rests on the one before. The core starts before the option object is made, and the
  // message repository is written to the temporary directory before nlinit opens it by path. The
  // tests' own questions go in through numberedSource, so CheckResp can look them up by number
  // like the client's messages.
  void SetUp() override {
    ASSERT_EQ(kvCoreInit(), 0);
    optionObjectP = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(optionObjectP, nullptr);
    // The options block gets a pointer back to the object that holds it.
    optionObjectP->options->optionObject = optionObjectP;
    ASSERT_EQ(writeRepository(dir.file("kvcameng.txt"), numberedSource(testQuestions)), "");
    ASSERT_EQ(nlinit(dir.file("kvcameng.txt").c_str(), 50, dir.file("errors.log").c_str()), 0);
    InitKvocCB(&kvocCB);
  }
  // Static, so that tests outside this class can build the path of errors.log and read what was
  // logged.
  static TempDir dir;
};
TempDir ClientEnvironment::dir;
// Registered during static initialisation, so SetUp runs before the first test. Google Test takes
// ownership of the object and deletes it; the variable exists only to make the call at namespace
// scope.
const auto *environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

// ---- Prompts ------------------------------------------------------------------------

struct AnswerCase {
  const char *name;
  unsigned question;
  std::string input;
  // The answer's coding: 1 or 2 is the place of the letter in the response string YN, a negative
  // value is a number typed in, 256 plus the character is a key outside the string where the
  // question ends in *, and 0 means no answer was obtained.
  int answer;
  int complaints;  // how often message 11165 listed the choices
};

// One question with one scripted input per case. The plain TESTs below share the suite's name but
// take no parameter.
class Answers : public ::testing::TestWithParam<AnswerCase> {};

// The output is fetched before restore, and the checks come after it, so that a failure report
// does not end up in the captured text.
TEST_P(Answers, CheckResp) {
  const AnswerCase &c = GetParam();
  Redirected io(c.input);
  int answer = CheckResp(c.question);
  std::string shown = io.out();
  io.restore();
  EXPECT_EQ(answer, c.answer);
  int complaints = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (unsigned number : messagesIn(shown)) complaints += number == 11165;
  EXPECT_EQ(complaints, c.complaints) << shown;
}

// A refused answer costs one complaint and the question reads the next line. "12a" is refused and
// the following 12 gives -12; 2147483648 is one above the largest int, so 7 is taken instead. The
// end of the input gives 0 without a complaint of its own: x and z before it make two. Only 60001
// takes an empty line or a foreign letter, because of its *.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(AnswerCase{"LetterY", 60001, "y\n", 1, 0}, AnswerCase{"WordYes", 60001, "  Yes\n", 1, 0},
                      AnswerCase{"LetterN", 60001, "n\n", 2, 0}, AnswerCase{"AnyKey", 60001, "x\n", 256 + 'x', 0},
                      AnswerCase{"AnyEmpty", 60001, "\n", 256, 0}, AnswerCase{"Number", 60002, "12\n", -12, 0},
                      AnswerCase{"NumberWithLetter", 60002, "12a\n12\n", -12, 1},
                      AnswerCase{"NegativeNumber", 60002, "-3\n5\n", -5, 1},
                      AnswerCase{"NumberTooLarge", 60002, "2147483648\n7\n", -7, 1},
                      AnswerCase{"EmptyWithoutEnterResponse", 60003, "\ny\n", 1, 1},
                      AnswerCase{"EndOfInput", 60003, "", 0, 0}, AnswerCase{"EndAfterWrongAnswers", 60003, "x\nz\n", 0, 2},
                      AnswerCase{"NoResponseString", 60004, "y\n", 0, 0}),
    [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

// The first line holds 100 characters, y and 99 times n, and still answers 1. The second question
// has to get its 2 from the line after it.
TEST(Answers, LongAnswerLeavesNothingForTheNextQuestion) {
  Redirected io("y" + std::string(99, 'n') + "\nn\n");
  int first = CheckResp(60003);
  int second = CheckResp(60003);
  io.restore();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

// PromptYN codes its answer differently from CheckResp: 1 for yes and 0 for no, with the end of
// the input counting as no.
TEST(Answers, PromptYesNo) {
  for (auto [input, answer] : std::vector<std::pair<std::string, int>>{{"y\n", 1}, {"no\n", 0}, {"", 0}}) {
    Redirected io(input);
    int got = PromptYN();
    std::string shown = io.out();
    io.restore();
    EXPECT_EQ(got, answer) << input;
    EXPECT_TRUE(holds(messagesIn(shown), 11166));
  }
}

// A result of 0 means the whole text was a number from 0 to 2147483647; 1 means it was refused.
// Leading zeros are accepted and do not make the number octal.
TEST(Answers, Num2Int) {
  struct Case {
    const char *text;
    int rc;
    int value;
  };
  for (const Case &c : {Case{"007", 0, 7}, Case{"0", 0, 0}, Case{"2147483647", 0, 2147483647}, Case{"", 1, 0},
                        Case{"5x", 1, 5}, Case{"-1", 1, -1}, Case{"2147483648", 1, 0}, Case{"99999999999", 1, 0}}) {
    // A value that no case expects, so a call that returns 0 without storing its result is
    // noticed.
    int value = -99;
    EXPECT_EQ(Num2Int(c.text, &value), c.rc) << c.text;
    // A refused text with value 0 in the table leaves the stored value unchecked. "5x" and "-1"
    // are refused too, but there the part that was read, 5 and -1, must have been stored.
    if (c.rc == 0 || c.value != 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// ---- Command table --------------------------------------------------------------------

TEST(CommandTable, WordsAndTheirCommands) {
  // Code 0 stands for a word that is no command, or too short to be one.
  struct Case {
    const char *word;
    int code;
  };
  // Abbreviations have their own shortest length for each command. "qu" is still QUERY and "qui"
  // is QUIT; "res" is RESTORE and "resta" is RESTART, while "re" fits none. LOOP needs all four
  // letters. A word longer than the command, such as "incrementals", does not match, and an escape
  // character decides the command whatever follows it.
  for (const Case &c : {Case{"i", CMD_INCREMENTAL}, Case{"s", CMD_SELECTIVE}, Case{"q", CMD_QUERY},
                        Case{"qu", CMD_QUERY}, Case{"res", CMD_RESTORE}, Case{"resta", CMD_RESTART},
                        Case{"ret", CMD_RETRIEVE}, Case{"qui", CMD_QUIT}, Case{"loop", CMD_LOOP},
                        Case{"LOOP", CMD_LOOP}, Case{"lo", 0}, Case{"re", 0}, Case{"incrementals", 0},
                        Case{"?", CMD_HELP}, Case{"ma", CMD_MACRO}, Case{"sch", CMD_SCHEDULE},
                        Case{"\x1b", CMD_ESCAPE}, Case{"\x1bquit", CMD_ESCAPE}}) {
    int row = -2;
    EXPECT_EQ(ParseCommand(c.word, &row), c.code) << c.word;
    // The row is used as an index only when the word stands for an entry of the table; for unknown
    // words and for the escape it need not be a valid one.
    if (c.code != 0 && c.code != CMD_ESCAPE) {
      EXPECT_EQ(cmdTable[row].code, c.code);
    }
  }
}

TEST(CommandTable, ScheduleIsNoCommandWhileACommandRuns) {
  int row = -1;
  // kvocCB is shared by the whole process, so the flag has to be back at 0 before the second call
  // and for the tests that follow.
  kvocCB.running = 1;
  EXPECT_EQ(ParseCommand("schedule", &row), 0);
  kvocCB.running = 0;
  EXPECT_EQ(ParseCommand("schedule", &row), CMD_SCHEDULE);
}

TEST(CommandTable, SubCommands) {
  // The sub-command table belongs to one command; a command without sub-commands has none, which
  // the last check of this test shows with CMD_INCREMENTAL.
  const kvocSubTable *query = kvcSubTableOf(CMD_QUERY);
  ASSERT_NE(query, nullptr);
  struct Case {
    const char *word;
    int code;
  };
  // Several words may lead to one code: "filesystem", "d" and "v" are all SUB_FILESPACE.
  // "developers" and "inclexcl" are refused when cut short, and "s" is too short where "se" is
  // enough.
  for (const Case &c : {Case{"filespace", SUB_FILESPACE}, Case{"filesystem", SUB_FILESPACE}, Case{"d", SUB_FILESPACE},
                        Case{"v", SUB_FILESPACE}, Case{"developers", SUB_DEVELOPERS}, Case{"develop", 0},
                        Case{"inclexcl", SUB_INCLEXCL}, Case{"inclex", 0}, Case{"tsa", SUB_TSA},
                        Case{"tr", SUB_TRACESTATUS}, Case{"se", SUB_SESSION}, Case{"s", 0}}) {
    // Starts at -2, so that the -1 expected for an unknown word must have been written by the
    // call.
    int row = -2;
    EXPECT_EQ(ParseSubCommand(c.word, query->rows, query->count, &row), c.code) << c.word;
    if (c.code == 0) {
      EXPECT_EQ(row, -1);
    }
  }
  EXPECT_EQ(kvcSubTableOf(CMD_INCREMENTAL), nullptr);
}

// ---- The loop's per-command options ---------------------------------------------------

TEST(LoopParse, SubdirOnOneCommandDoesNotReachTheNext) {
  // Both lines are parsed in loop mode through the line editor, with the global option block as
  // the place where the effect shows. What counts is when subdir is read: before the first
  // command, after its parse, and after the second parse.
  clientOptions *values = optionObjectP->options;
  int32_t before = values->subdir;
  kvocCB.loop = 1;
  kvocCB.input = stdin;
  ASSERT_EQ(StartEditor(&kvocCB.lineEditor, 1), 0);
  Redirected io("i -subdir=yes\ni\n");
  int first = clcParseCmdLine(0, nullptr, nullptr);
  // Read before LoopCleanUp, while the first command's option must still be in force.
  int32_t during = values->subdir;
  // The loop's step between two commands. The second line has no -subdir, so the value found after
  // it must be the one from before the first.
  LoopCleanUp();
  int second = clcParseCmdLine(0, nullptr, nullptr);
  int32_t after = values->subdir;
  io.restore();
  EndEditor(kvocCB.lineEditor);
  // The editor has ended; the pointer is cleared so that kvocCB does not keep one to it. Loop mode
  // is then switched off for the later tests, which use the same block.
  kvocCB.lineEditor = nullptr;
  kvocCB.loop = 0;
  LoopCleanUp();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_NE(during, before);
  EXPECT_EQ(after, before);
}

// clcHideSecrets copies a command line for display and leaves the original as it was; the result
// goes into the caller's buffer, whose size is passed along.
TEST(LoopParse, HiddenSecrets) {
  struct Case {
    const char *line;
    const char *shown;
  };
  // The mask has eight asterisks whatever the length of the value, so "a" and "Secret1" look
  // alike. Quotes around a value disappear with it, and an unclosed quote hides everything to the
  // end of the line. When the quote opens before the option's name, that quote stays and the
  // closing one is hidden. "settle" is not SET, and -pa= is left as typed.
  for (const Case &c : {Case{"set password old new", "set password ******** ********"},
                        Case{"SET PASS a", "SET PASS ********"}, Case{"i -pass=Secret1 /a", "i -pass=******** /a"},
                        Case{"i -pa=x /a", "i -pa=x /a"}, Case{"settle password", "settle password"},
                        Case{"i -password=\"a b\" /a", "i -password=******** /a"},
                        Case{"i \"-password=a b\" /a", "i \"-password=******** /a"},
                        Case{"set password 'a b' \"c", "set password ******** ********"},
                        Case{"i -password=\"a b", "i -password=********"}}) {
    char out[256];
    clcHideSecrets(c.line, out, sizeof out);
    EXPECT_STREQ(out, c.shown);
  }
}

// ---- Return codes -----------------------------------------------------------------------

struct ErrorCase {
  int rc;
  const char *name;
  std::vector<unsigned> shown;   // on standard output
  // Numbers expected on standard error. In the table a code puts its message on one of the two
  // streams or on neither.
  std::vector<unsigned> stderrMessages;
  // Whether the message went to the error log through the event logger; the
  // messages shown on standard error alone reach it only by their severity,
  // as every message does, and are not looked at.
  int logged;
};
// A third state beside 0 and 1. It is not zero, so the test has to sort it out before it treats
// logged as a yes or no.
enum { BY_SEVERITY = -1 };

class ErrorMessages : public ::testing::TestWithParam<ErrorCase> {};

// Runs ProcessError2 without a session and compares three places: standard output, standard error
// and what was added to the error log.
TEST_P(ErrorMessages, ProcessError2) {
  const ErrorCase &c = GetParam();
  std::string log = ClientEnvironment::dir.file("errors.log");
  // The log grows over all tests of the process. Its size before the call marks where this case's
  // part begins.
  size_t logBefore = readFile(log).size();
  Redirected io("");
  ProcessError2(c.rc, nullptr, c.name, "/path", "/file", 0, "test", 1);
  std::string out = io.out(), err = io.err();
  io.restore();
  EXPECT_EQ(messagesIn(out), c.shown) << out;
  EXPECT_EQ(messagesIn(err), c.stderrMessages) << err;
  std::string logged = readFile(log).substr(logBefore);
  // Has to come first: BY_SEVERITY would count as true in the comparisons below and demand a log
  // entry.
  if (c.logged == BY_SEVERITY) return;
  EXPECT_EQ(!messagesIn(logged).empty(), c.logged != 0) << logged;
  if (c.logged) {
    // The log must hold the same message numbers as the screen, in the same order.
    EXPECT_EQ(messagesIn(logged), c.shown) << logged;
  }
}

// Related codes share a message: 27 and 53 give 1353, 30 and 62 give 1362. Codes without a message
// of their own, here 19, -1 and 5000, fall to the catch-all 14014. For 0, 121, 144 and 159 nothing
// is shown or logged. -150 and 168 write to standard error instead of standard output.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorMessages,
    ::testing::Values(ErrorCase{27, "fs", {1353}, {}, 1}, ErrorCase{53, "fs", {1353}, {}, 1},
                      ErrorCase{30, "fs", {1362}, {}, 1}, ErrorCase{62, "fs", {1362}, {}, 1},
                      ErrorCase{38, "fs", {1330}, {}, 1}, ErrorCase{111, "fs", {14009}, {}, 1},
                      ErrorCase{117, "fs", {14009}, {}, 1}, ErrorCase{102, "", {1030}, {}, 1},
                      ErrorCase{19, "fs", {14014}, {}, 1}, ErrorCase{-1, "fs", {14014}, {}, 1},
                      ErrorCase{5000, "fs", {14014}, {}, 1}, ErrorCase{0, "fs", {}, {}, 0},
                      ErrorCase{121, "fs", {}, {}, 0}, ErrorCase{144, "fs", {}, {}, 0},
                      ErrorCase{159, "fs", {}, {}, 0}, ErrorCase{185, "/", {1115}, {}, 1},
                      ErrorCase{124, "fs", {14000}, {}, 1}, ErrorCase{-150, "fs", {}, {1009}, BY_SEVERITY},
                      ErrorCase{168, "fs", {}, {1503}, BY_SEVERITY}, ErrorCase{-213, "fs", {1854}, {}, 1}));

// Looks at the inserts, which the table test above leaves out. The repository's messages print as
// "message number|insert|insert", so a wrong order or a dropped insert shows in the text.
TEST(ErrorMessages, InsertsOfTheCatchAllAndOfTheRoot) {
  Redirected io("");
  ProcessError2(19, nullptr, "/home", "/dir", "/name", 0, "test", 1);
  // Null names become empty inserts, which gives "/home|||-1": the file space, two empty fields
  // and the code.
  ProcessError2(-1, nullptr, "/home", nullptr, nullptr, 0, "test", 1);
  // For the root the first insert is left empty, giving "||/dir|/name", so that joining the parts
  // does not yield a doubled slash. Any other file space, as in the next call, is passed on as it
  // is.
  ProcessError2(185, nullptr, "/", "/dir", "/name", 0, "test", 1);
  ProcessError2(185, nullptr, "/home", "/dir", "/name", 0, "test", 1);
  ProcessError2(124, nullptr, "/home", "/dir", "/name", 0, "test", 1);
  std::string out = io.out();
  io.restore();
  EXPECT_NE(out.find("message 14014|/home|/dir|/name|19\n"), std::string::npos) << out;
  EXPECT_NE(out.find("message 14014|/home|||-1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("message 1115|"), std::string::npos) << out;
  EXPECT_NE(out.find("message 1115||/dir|/name\n"), std::string::npos) << out;
  EXPECT_NE(out.find("message 1115|/home|/dir|/name\n"), std::string::npos) << out;
  EXPECT_NE(out.find("message 14000|/home\n"), std::string::npos) << out;
}

// Goes through a wide range of codes and asks the repository for each message found, so a number
// added to the code table without a text fails here.
TEST(ErrorMessages, EveryListedCodeHasItsMessageInTheRepository) {
  for (int rc = -500; rc <= 1000; ++rc) {
    unsigned message = kvcMessageOfCode(rc);
    // 0 means that the code has no message of its own. ProcessError2 then says nothing or uses the
    // catch-all, depending on the code.
    if (message == 0) continue;
    char response[16];
    EXPECT_EQ(nlresponse(message, response), 0) << rc << " -> " << message;
  }
  EXPECT_EQ(kvcMessageOfCode(19), 0u);
  EXPECT_EQ(kvcMessageOfCode(38), 1330u);
}

// The report goes to standard error alone and is framed by 11315 at both ends. Between them stands
// 1036, with a second message when the code has its own reason (402 adds 1043, 400 adds 1038).
// 406, 420 and 419 have one message in place of 1036, and an unknown code such as 999 shows 1036
// alone.
TEST(OptionErrors, ReportOptionError) {
  struct Case {
    int rc;
    std::vector<unsigned> messages;
  };
  for (const Case &c : {Case{402, {11315, 1036, 1043, 11315}}, Case{406, {11315, 1035, 11315}},
                        Case{420, {11315, 1838, 11315}}, Case{419, {11315, 262, 11315}},
                        Case{400, {11315, 1036, 1038, 11315}}, Case{999, {11315, 1036, 11315}}}) {
    Redirected io("");
    ReportOptionError(c.rc, 7, "DOMAIN", "DOMAIN \"/home", "/etc/kvo.opt");
    std::string err = io.err(), out = io.out();
    io.restore();
    EXPECT_EQ(messagesIn(err), c.messages) << c.rc << err;
    EXPECT_TRUE(out.empty()) << out;
    if (c.rc == 402) {
      // The inserts are the option, the option file, the line number and the text of the line, an
      // order unlike that of the call's arguments.
      EXPECT_NE(err.find("message 1036|DOMAIN|/etc/kvo.opt|7|DOMAIN \"/home"), std::string::npos);
    }
  }
}

// ---- Screen size --------------------------------------------------------------------------

std::pair<int, int> sizeOnTerminal(unsigned short rows, unsigned short columns) {
  // Runs in a child whose standard streams are a terminal, because the size routine asks the
  // terminal itself. The result comes back through the report channel, apart from the terminal's
  // output.
  TerminalChild child([rows, columns](int reports) {
    // The fields are rows, columns and two pixel sizes that are not used here.
    struct winsize window = {rows, columns, 0, 0};
    ioctl(0, TIOCSWINSZ, &window);
    int r = 0, c = 0;
    clUtGetScreenSize(&r, &c);
    report(reports, std::to_string(r) + " " + std::to_string(c));
    return 0;
  });
  child.finish();
  // Stay at -1 when the child reported nothing, which matches no expected size.
  int r = -1, c = -1;
  std::sscanf(child.reports().c_str(), "%d %d", &r, &c);
  return {r, c};
}

TEST(ScreenSize, OfTerminalsAndFiles) {
  // One row and one column less than the window are reported, 23 by 79 for 24 by 80. A terminal
  // that gives its size as 0 by 0 is treated like one of 24 by 80.
  EXPECT_EQ(sizeOnTerminal(24, 80), std::make_pair(23, 79));
  EXPECT_EQ(sizeOnTerminal(0, 0), std::make_pair(23, 79));
  EXPECT_EQ(sizeOnTerminal(50, 132), std::make_pair(49, 131));
  Redirected io("");
  int rows = 0, columns = 0;
  clUtGetScreenSize(&rows, &columns);
  int redirected = clUtIsStdoutRedirected();
  io.restore();
  EXPECT_EQ(rows, 23);
  // Into a file the width is a fixed 1024, so lines are hardly ever wrapped, while the rows stay
  // at 23.
  EXPECT_EQ(columns, 1024);
  EXPECT_EQ(redirected, 1);
  // A caller that wants the columns alone may pass null for the rows.
  clUtGetScreenSize(nullptr, &columns);
}

std::string sizeText() {
  int rows = 0, columns = 0;
  clUtGetScreenSize(&rows, &columns);
  return std::to_string(rows) + "x" + std::to_string(columns);
}

// The kind of standard output is kept between requests, but never past a
// change: a window resized between two lines, a forked child on a terminal
// while the parent writes to a file, and a terminal put on standard output
// in the process and taken off again.
TEST(ScreenSize, FollowsStandardOutputAndTheWindow) {
  // The parent asks for the size while writing to a file, before the fork, so the child starts
  // with whatever was remembered about the parent's output and has to find out about its own
  // terminal.
  Redirected io("");
  std::string toFile = sizeText();
  TerminalChild child([](int reports) {
    struct winsize window = {24, 80, 0, 0};
    ioctl(1, TIOCSWINSZ, &window);
    std::string first = sizeText();
    // A second window size in the same child, with standard output untouched: the next request
    // must already give the new one.
    window = {50, 132, 0, 0};
    ioctl(1, TIOCSWINSZ, &window);
    report(reports, first + " " + sizeText());
    return 0;
  });
  child.finish();
  io.restore();
  EXPECT_EQ(toFile, "23x1024");
  EXPECT_EQ(child.reports(), "23x79 49x131");

  // O_NOCTTY, here and when the other end is opened, keeps the pair from becoming the controlling
  // terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The other end can be opened only after grantpt and unlockpt.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct winsize window = {30, 100, 0, 0};
  ioctl(terminal, TIOCSWINSZ, &window);
  // Buffered text has to leave before the descriptor changes, or it would be written to the
  // terminal instead.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(terminal, STDOUT_FILENO);
  // dup2 replaces descriptor 1 without the client's routines noticing. The kind of output is
  // remembered between requests, so they must be told after each such exchange, here and after the
  // descriptor is put back.
  clUtStandardOutputMoved();
  std::string onTerminal = sizeText();
  window = {40, 120, 0, 0};
  // A new window size needs no such notice, because the output is still the same terminal.
  ioctl(terminal, TIOCSWINSZ, &window);
  std::string resized = sizeText();
  dup2(saved, STDOUT_FILENO);
  clUtStandardOutputMoved();
  close(saved);
  close(terminal);
  close(master);
  EXPECT_EQ(onTerminal, "29x99");
  EXPECT_EQ(resized, "39x119");
  Redirected again("");
  std::string backToFile = sizeText();
  again.restore();
  EXPECT_EQ(backToFile, "23x1024");
}

}  // namespace

#include "session.h"
#include "signon.h"

namespace {

// Signed on at the stand-in, a reported message goes to the server's event
// log once when the server takes it; the others only to the screen and the
// error log.
TEST(ErrorMessages, SignedOnOneEventLogPerMessage) {
  // The peer is set up with one node and with 14014 as the event it takes; 1353 is not among them.
  Peer peer({"node ALPHA SECRET1", "event 14014"});
  clientOptions *values = optionObjectP->options;
  values->commMethod = 1;
  values->tcpPortNum = peer.port();
  std::strcpy(values->tcpServerAddr, "127.0.0.1");
  std::strcpy(values->machineName, "ALPHA");
  std::strcpy(values->curVerifier, "SECRET1");
  values->passwordAccess = OPT_PASSWORD_PROMPT;
  Sess_o *sess = new_SessionObject(values);
  // ASSERT leaves the test at once, since the calls below need the session. Signing on comes
  // before the output is redirected, so the captured text holds the reported messages alone.
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(CheckSession(sess, bFalse), 0);
  Redirected io("");
  // 19 and 5000 both lead to the catch-all 14014 and 27 to 1353. That makes three messages on the
  // screen but two events at the server.
  ProcessError2(19, sess, "/home", "/dir", "/name", 0, "test", 1);
  ProcessError2(27, sess, "/home", "/dir", "/name", 0, "test", 1);
  ProcessError2(5000, sess, "/home", "/dir", "/name", 0, "test", 1);
  std::string out = io.out();
  io.restore();
  sessClose(sess);
  sessTerminate(sess);
  // The session is closed, then terminated, and deleted last.
  delete_SessionObject(sess);
  // The option block outlives this test, so the password is taken out of it again.
  values->curVerifier[0] = '\0';
  EXPECT_EQ(messagesIn(out), (std::vector<unsigned>{14014, 1353, 14014})) << out;
  // The stand-in serves the connection on a thread of its own.
  std::vector<unsigned> sent;
  // Waits up to 200 times 10 milliseconds, two seconds in all, and stops as soon as two events are
  // there. The list is rebuilt on each pass, so no event is counted twice.
  for (int wait = 0; wait < 200 && sent.size() < 2; ++wait) {
    usleep(10000);
    sent.clear();
    for (const peer::EventRecord &event : peer.server().policies().events()) sent.push_back(event.msgNum);
  }
  EXPECT_EQ(sent, (std::vector<unsigned>{14014, 14014}));
}


// ---- Statistics summary -----------------------------------------------------------

// A record that inspected one object and started elapsedSeconds ago.
kvocStatistics statisticsOf(double elapsedSeconds) {
  kvocStatistics stats{};
  // DispInsertStats prints nothing when no object was inspected, so the default record has one.
  stats.inspected = 1;
  GetTod(&stats.start);
  // The time is split into whole seconds and microseconds: 3725.9 becomes 3725 and about 900000.
  auto whole = static_cast<long>(elapsedSeconds);
  stats.start.tv_sec -= whole;
  long micro = static_cast<long>((elapsedSeconds - static_cast<double>(whole)) * 1e6);
  // Borrows a second when the microseconds do not suffice. At .300000 with 900000 to take off, the
  // start goes back one more second and 1300000 - 900000 leaves 400000, so tv_usec stays within 0
  // to 999999.
  if (stats.start.tv_usec < micro) {
    stats.start.tv_sec -= 1;
    stats.start.tv_usec += 1000000;
  }
  stats.start.tv_usec -= micro;
  return stats;
}

struct SummaryCase {
  const char *name;
  // A plain function pointer, which the table's lambdas fit because they capture nothing.
  void (*fill)(kvocStatistics &stats);
  unsigned message;
  std::string value;
};

class InsertSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(InsertSummary, LineShowsTheValue) {
  const SummaryCase &c = GetParam();
  kvocStatistics stats = statisticsOf(0);
  c.fill(stats);
  Redirected io("");
  DispInsertStats(stats, nullptr, CMD_INCREMENTAL);
  std::string out = io.out();
  io.restore();
  EXPECT_EQ(valueOf(out, c.message), c.value) << out;
  // The summary has the same twelve lines in the same order whichever counters are set; a case
  // changes values, not lines.
  EXPECT_EQ(messagesIn(out), (std::vector<unsigned>{14952, 14954, 14958, 14960, 14957, 14959, 14961, 14963, 14966,
                                                    14967, 14968, 14964}));
}

// Sizes change unit at 1024: 1023 stays a plain number and 1536 is 1.50 KB. Times are counted in
// microseconds and cut to hundredths, not rounded, so 1239999 shows as 1.23 and 9 as 0.00. Without
// a transfer time the rate is 0.00 instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Table, InsertSummary,
    ::testing::Values(
        // Below 1 KB the plain number, with the locale's thousands separator.
        SummaryCase{"BelowOneKilobyte", [](kvocStatistics &s) { s.bytesTransferred = pkMake64(1023); }, 14961, "1,023"},
        SummaryCase{"KilobytesWithTwoDecimals", [](kvocStatistics &s) { s.bytesTransferred = pkMake64(1536); }, 14961,
                    "1.50 KB"},
        SummaryCase{"TransferUnderTenMicroseconds", [](kvocStatistics &s) { s.transferTime = 9; }, 14963, "0.00"},
        SummaryCase{"TransferTimeInHundredths", [](kvocStatistics &s) { s.transferTime = 1239999; }, 14963, "1.23"},
        SummaryCase{"NoTransferTimeNoRate",
                    [](kvocStatistics &s) { s.bytesTransferred = pkMake64(4096); }, 14966, "0.00"},
        SummaryCase{"RateInKilobytesPerSecond",
                    [](kvocStatistics &s) {
                      // 2048 bytes are 2 KB, and 1000000 microseconds are one second, hence 2.00
                      // KB per second.
                      s.bytesTransferred = pkMake64(2048);
                      s.transferTime = 1000000;
                    },
                    14966, "2.00"},
        SummaryCase{"NoCompressionData", [](kvocStatistics &) {}, 14968, "0"},
        SummaryCase{"HalfCompressed",
                    [](kvocStatistics &s) {
                      // The percentage is the part saved: (1000 - 500) / 1000 is 50.
                      s.bytesBeforeCompression = pkMake64(1000);
                      s.bytesAfterCompression = pkMake64(500);
                    },
                    14968, "50"},
        SummaryCase{"GrownData",
                    [](kvocStatistics &s) {
                      // Data that grew gives a negative saving: (100 - 150) / 100 is -50.
                      s.bytesBeforeCompression = pkMake64(100);
                      s.bytesAfterCompression = pkMake64(150);
                    },
                    14968, "-50"},
        SummaryCase{"AllCompressedAway",
                    [](kvocStatistics &s) {
                      // The plain calculation would give 100, but the line shows 99 at most.
                      s.bytesBeforeCompression = pkMake64(1000);
                      s.bytesAfterCompression = pkMake64(0);
                    },
                    14968, "99"},
        SummaryCase{"CountersWithSeparators", [](kvocStatistics &s) { s.backedUp = 1234567; }, 14954, "1,234,567"}),
    [](const ::testing::TestParamInfo<SummaryCase> &info) { return std::string(info.param.name); });

TEST(InsertSummaryRules, ElapsedTimeAsHoursMinutesSeconds) {
  // 3725.9 seconds are 1 hour, 2 minutes and 5.9 seconds; the fraction is dropped, which leaves
  // 05.
  kvocStatistics stats = statisticsOf(3725.9);
  Redirected io("");
  DispInsertStats(stats, nullptr, CMD_INCREMENTAL);
  std::string out = io.out();
  io.restore();
  // The separator comes from the national language settings, so the expected text is built with it
  // and not with a fixed colon.
  std::string expected = std::string("01") + nls.timeSep + "02" + nls.timeSep + "05";
  EXPECT_EQ(valueOf(out, 14964), expected) << out;
}

TEST(InsertSummaryRules, NothingInspectedPrintsNothing) {
  kvocStatistics stats = statisticsOf(1);
  // The inspected count alone decides: three objects backed up do not bring the summary out.
  stats.inspected = 0;
  stats.backedUp = 3;
  Redirected io("");
  DispInsertStats(stats, nullptr, CMD_INCREMENTAL);
  std::string out = io.out();
  io.restore();
  EXPECT_EQ(out, "");
}

TEST(InsertSummaryRules, ArchiveCountsArchivedObjects) {
  kvocStatistics stats = statisticsOf(0);
  Redirected io("");
  // With the same record, the command decides whether the line for archived or for backed up
  // objects appears.
  DispInsertStats(stats, nullptr, CMD_ARCHIVE);
  std::string out = io.out();
  io.restore();
  EXPECT_TRUE(holds(messagesIn(out), 14953)) << out;
  EXPECT_FALSE(holds(messagesIn(out), 14954)) << out;
}

struct RestoreSummaryCase {
  const char *name;
  uint32_t restored, failed;
  uint8_t command;
  std::vector<unsigned> lines;
};

class RestoreSummary : public ::testing::TestWithParam<RestoreSummaryCase> {};

TEST_P(RestoreSummary, LinesShown) {
  const RestoreSummaryCase &c = GetParam();
  kvocStatistics stats = statisticsOf(0);
  // Back to 0 on purpose: the restore summary goes by the restored and failed counts and must
  // appear without any inspected object.
  stats.inspected = 0;
  stats.restored = c.restored;
  stats.failed = c.failed;
  Redirected io("");
  DispRestoreStats(stats, nullptr, c.command);
  std::string out = io.out();
  io.restore();
  EXPECT_EQ(messagesIn(out), c.lines) << out;
}

// The two lists differ in their first line alone, 14955 for a restore and 14956 for a retrieve.
const std::vector<unsigned> restoreLines = {14955, 14959, 14961, 14963, 14966, 14967, 14964};
const std::vector<unsigned> retrieveLines = {14956, 14959, 14961, 14963, 14966, 14967, 14964};

// With both counts at 0 nothing is printed; a single failure is enough for the whole summary.
INSTANTIATE_TEST_SUITE_P(
    Table, RestoreSummary,
    ::testing::Values(RestoreSummaryCase{"NothingRestored", 0, 0, CMD_RESTORE, {}},
                      RestoreSummaryCase{"OnlyAFailure", 0, 1, CMD_RESTORE, restoreLines},
                      RestoreSummaryCase{"Restored", 2, 0, CMD_RESTORE, restoreLines},
                      RestoreSummaryCase{"Retrieved", 2, 0, CMD_RETRIEVE, retrieveLines}),
    [](const ::testing::TestParamInfo<RestoreSummaryCase> &info) { return std::string(info.param.name); });

// ---- Backup progress display ---------------------------------------------------

// The status block of a command over kvocCB and a cleared kvocStatVar.
class BackupProgress : public ::testing::Test {
 protected:
  // The counters are global, so they are cleared for each test. The fields of kvocCB are set
  // before cgInitBackupStatus, which builds the status block from them.
  void SetUp() override {
    ClearStats();
    kvocCB.verbose = 1;
    kvocCB.outputRedirected = 1;
    kvocCB.noFailure = 1;
    kvocCB.screenColumns = 79;
    ASSERT_EQ(cgInitBackupStatus(&status_), 0);
    spec_ = fmNewFileSpec("/home", "/user", "/file");
    ASSERT_NE(spec_, nullptr);
    // item_ only borrows the specification; spec_ keeps it for TearDown.
    item_.fileSpec = spec_;
  }
  void TearDown() override {
    cgCleanupBackupStatus(&status_);
    // Frees spec_, not item_.fileSpec: archivedFile points the item at a specification of its own,
    // which the test that asked for it deletes.
    fmDeleteFileSpec(spec_);
    // Takes back the fake clock that a test may have installed, so that later timers run on the
    // real time.
    timerSetClockForTest(nullptr);
    kvocCB.outputRedirected = clUtIsStdoutRedirected();
    kvocCB.verbose = 1;
  }
  // Calls the callback with code and record; its answer, output in out.
  int call(int code, void *record, std::string *out = nullptr, const std::string &input = "") {
    // Each call has its own redirection, so out holds the text of this call alone and replaces
    // what was in it.
    Redirected io(input);
    int answer = BackNotifyFunc(code, record, &status_);
    // Standard output is followed by standard error, so the order between the two streams is lost
    // here. The test of the failure reason sends both into one file for that.
    if (out != nullptr) *out = io.out() + io.err();
    return answer;
  }
  // A file leaf in dir, archived for DELETEFILES: the item holds it with the
  // attributes the engine read when it sent it. NULL when it cannot be made.
  fileSpec_t *archivedFile(TempDir &dir, const std::string &leaf) {
    writeFile(dir.file(leaf), "data");
    fileSpec_t *file = fmNewFileSpec(dir.path().c_str(), "", ("/" + leaf).c_str());
    if (file == nullptr) return nullptr;
    // Read after the file was written, so that they describe its state at the time of sending. The
    // commit step can tell a later change by comparing with them.
    if (fioGetAttrib(file, &item_.attrib, 1) != 0) {
      fmDeleteFileSpec(file);
      return nullptr;
    }
    // The item takes the file over once nothing can fail any more. The caller has to delete the
    // returned specification.
    item_.fileSpec = file;
    item_.kind = 25;
    return file;
  }
  BackupStatus status_{};
  fileSpec_t *spec_ = nullptr;
  TxnBlock item_{};
};

// An unknown code is answered with 131; 140 is the usual answer for an event that was handled and
// asks for no decision.
TEST_F(BackupProgress, UnknownCodeAnswers131) {
  EXPECT_EQ(call(63, &item_), 131);
  EXPECT_EQ(call(84, &item_), 131);
  EXPECT_EQ(call(BA_CB_OPERATION_FAILED, &item_), 140);
}

struct CommittedCase {
  const char *name;
  uint32_t kind;
  // A pointer to the member of kvocStatistics that has to go up, or null for a kind that is
  // counted nowhere.
  uint32_t kvocStatistics::*counter;
  bool addsBytes;
};

class CommittedCounters : public BackupProgress, public ::testing::WithParamInterface<CommittedCase> {};

TEST_P(CommittedCounters, CountsByRequestKind) {
  const CommittedCase &c = GetParam();
  item_.kind = c.kind;
  item_.bytesRead = pkMake64(1000);
  item_.bytesSent = pkMake64(400);
  kvocCB.verbose = 0;  // the counters count in every mode
  // SetUp built the status block in verbose mode. It is released and built anew so that it takes
  // up the quiet setting; TearDown cleans up the new one.
  cgCleanupBackupStatus(&status_);
  ASSERT_EQ(cgInitBackupStatus(&status_), 0);
  EXPECT_EQ(call(BA_CB_COMMITTED, &item_), 140);
  if (c.counter != nullptr) {
    EXPECT_EQ(kvocStatVar.*(c.counter), 1u);
  }
  // The sum of the four counters shows that no other one moved along with the expected one.
  uint32_t counted = kvocStatVar.backedUp + kvocStatVar.expired + kvocStatVar.rebound + kvocStatVar.updated;
  EXPECT_EQ(counted, c.counter != nullptr ? 1u : 0u);
  // The bytes read count as the size before compression and the bytes sent as the size after it,
  // for the kinds that send data. Expiring, rebinding and updating leave both at 0.
  EXPECT_EQ(pkGet64Lo(kvocStatVar.bytesBeforeCompression), c.addsBytes ? 1000u : 0u);
  EXPECT_EQ(pkGet64Lo(kvocStatVar.bytesAfterCompression), c.addsBytes ? 400u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommittedCounters,
    ::testing::Values(CommittedCase{"File", 1, &kvocStatistics::backedUp, true},
                      CommittedCase{"Directory", 2, &kvocStatistics::backedUp, true},
                      CommittedCase{"MountPoint", 30, &kvocStatistics::backedUp, true},
                      CommittedCase{"Expire", 5, &kvocStatistics::expired, false},
                      CommittedCase{"ArchiveDelete", 7, &kvocStatistics::expired, false},
                      CommittedCase{"Rebind", 8, &kvocStatistics::rebound, false},
                      CommittedCase{"Update", 9, &kvocStatistics::updated, false},
                      CommittedCase{"UpdateArchive", 27, &kvocStatistics::updated, false},
                      CommittedCase{"UnknownKind", 3, nullptr, false}),
    [](const ::testing::TestParamInfo<CommittedCase> &info) { return std::string(info.param.name); });

// DELETEFILES: the local file goes once its archive copy is committed.
TEST_F(BackupProgress, ArchivedFileIsDeletedAndListed) {
  TempDir dir;
  fileSpec_t *file = archivedFile(dir, "gone");
  ASSERT_NE(file, nullptr);
  std::string out;
  // The commit of an item of kind 25 is what removes the file. The outcome goes into the listing,
  // not into the answer, so the second call below gets 140 as well although nothing is left to
  // remove.
  EXPECT_EQ(call(BA_CB_COMMITTED, &item_, &out), 140);
  EXPECT_EQ(valueOf(out, 11137), "Successful|" + dir.path() + "/gone") << out;
  EXPECT_NE(access(dir.file("gone").c_str(), F_OK), 0);
  // A file that cannot be removed (gone already) is listed as such.
  EXPECT_EQ(call(BA_CB_COMMITTED, &item_, &out), 140);
  EXPECT_EQ(valueOf(out, 11137), "Unsuccessful|" + dir.path() + "/gone") << out;
  // Both commits count as backed up, whether or not the local file could be deleted.
  EXPECT_EQ(kvocStatVar.backedUp, 2u);
  fmDeleteFileSpec(file);
}

// DELETEFILES keeps a file that is no longer what was archived: one written
// to after its send, or one replaced by a symbolic link.
struct ChangedAfterSendCase {
  const char *name;
  void (*change)(const std::string &path);
};

class ArchivedFileChanged : public BackupProgress, public ::testing::WithParamInterface<ChangedAfterSendCase> {};

TEST_P(ArchivedFileChanged, IsKeptAndListedAsUnsuccessful) {
  TempDir dir;
  // Holds the same four bytes as the file that is archived, so a look through the link finds the
  // same size. Only the name itself shows that it has become a link.
  writeFile(dir.file("other"), "data");
  fileSpec_t *file = archivedFile(dir, "kept");
  ASSERT_NE(file, nullptr);
  GetParam().change(dir.file("kept"));
  std::string out;
  EXPECT_EQ(call(BA_CB_COMMITTED, &item_, &out), 140);
  EXPECT_EQ(valueOf(out, 11137), "Unsuccessful|" + dir.path() + "/kept") << out;
  struct stat status {};
  // lstat looks at the name and does not follow a link, so this holds for the replaced file too.
  EXPECT_EQ(lstat(dir.file("kept").c_str(), &status), 0);
  fmDeleteFileSpec(file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchivedFileChanged,
    ::testing::Values(ChangedAfterSendCase{"WrittenTo", [](const std::string &path) { writeFile(path, "new data"); }},
                      ChangedAfterSendCase{"ReplacedByALink",
                                           [](const std::string &path) {
                                             // symlink does not replace an existing name, so the
                                             // file has to go first.
                                             ASSERT_EQ(unlink(path.c_str()), 0);
                                             std::string other = path.substr(0, path.rfind('/')) + "/other";
                                             ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
                                           }}),
    [](const ::testing::TestParamInfo<ChangedAfterSendCase> &info) { return std::string(info.param.name); });

struct FailureCase {
  const char *name;
  int rc;
  uint8_t verbose;
  std::vector<unsigned> messages;
  uint32_t failed;
};

class FailureLine : public BackupProgress, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureLine, MessagesAndCount) {
  const FailureCase &c = GetParam();
  // Set in the status block directly, since the block has been built already and a change to
  // kvocCB would come too late.
  status_.verbose = c.verbose;
  item_.rc = c.rc;
  std::string out;
  EXPECT_EQ(call(BA_CB_FAILED, &item_, &out), 140);
  EXPECT_EQ(messagesIn(out), c.messages) << out;
  EXPECT_EQ(kvocStatVar.failed, c.failed);
  // A failure is counted twice, in the global statistics and in the command's status block, and it
  // clears noFailure. The three have to agree.
  EXPECT_EQ(static_cast<uint32_t>(status_.failedObjects), c.failed);
  EXPECT_EQ(kvocCB.noFailure, c.failed == 0 ? 1 : 0);
}

// 185, a file that is too large, is listed when verbose but is no failure. For the other codes
// 1228 comes first and the reason follows, a special one for 175, 153 and 12 and the general 11116
// for 152. Quiet mode hides the 185 line but not the real failures.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureLine,
    ::testing::Values(FailureCase{"TooLargeIsListedNotFailed", 185, 1, {1115}, 0},
                      FailureCase{"TooLargeQuiet", 185, 0, {}, 0},
                      FailureCase{"NoRoom", 175, 1, {1228, 1136}, 1},
                      FailureCase{"ChangedWhileRead", 153, 1, {1228, 14037}, 1},
                      FailureCase{"AbortReason12", 12, 1, {1228, 1312}, 1},
                      FailureCase{"OtherGoesToTheErrorReport", 152, 1, {1228, 11116}, 1},
                      FailureCase{"QuietStillShowsTheFailure", 152, 0, {1228, 11116}, 1}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// The kind of request picks the first message; for kind 1 the object's type matters as well, as
// type 4 gives 11138 instead of 11124. The size and the full name follow in 11167.
TEST_F(BackupProgress, ObjectLineByKindAndItsEnd) {
  struct Case {
    uint32_t kind;
    uint16_t type;
    unsigned message;
  } cases[] = {{1, 0, 11124}, {1, 4, 11138}, {2, 0, 11127}, {4, 0, 11126}, {5, 0, 11128}, {7, 0, 11129},
               {8, 0, 11130}, {9, 0, 11131}, {24, 0, 11125}, {30, 0, 11132}};
  for (const Case &c : cases) {
    item_.kind = c.kind;
    item_.attrib.type = c.type;
    item_.attrib.size = pkMake64(1234);
    std::string out;
    call(BA_CB_SEND_OBJECT, &item_, &out);
    EXPECT_EQ(messagesIn(out), (std::vector<unsigned>{c.message, 11167})) << c.kind << out;
    EXPECT_EQ(valueOf(out, 11167), "1,234|/home/user/file") << out;
  }
  // With both fields at 1, the retry message 11123 starts with 2.
  item_.attempts = 1;
  item_.changeCount = 1;
  std::string out;
  call(BA_CB_SEND_OBJECT, &item_, &out);
  EXPECT_EQ(valueOf(out, 11123).substr(0, 1), "2") << out;
  // The first entry names std::pair, which lets the others be bare braces. 7 stands for a code
  // without an ending of its own and gets 11122.
  for (auto [rc, message] : {std::pair{0, 11119u}, {152, 11116u}, {153, 11117u}, {155, 11118u}, {7, 11122u}}) {
    item_.rc = rc;
    call(BA_CB_SEND_DONE, &item_, &out);
    EXPECT_EQ(messagesIn(out), std::vector<unsigned>{message}) << out;
  }
}

// An object line shows while its object is sent, on a terminal and into a
// pipe (a pager, tee); into a regular file the lines leave in whole buffers.
struct FlushCase {
  const char *name;
  int redirected;
  uint8_t toFile;
  bool shownWhileSent;
};

class ObjectLineFlush : public BackupProgress, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(ObjectLineFlush, ShownWhileSentUnlessIntoAFile) {
  const FlushCase &c = GetParam();
  // The fields are set by hand because Redirected sends standard output to a regular file in each
  // case. The case only tells the callback what kind of output to assume.
  status_.outputRedirected = c.redirected;
  status_.outputToFile = c.toFile;
  item_.kind = 1;
  item_.attrib.size = pkMake64(10);
  Redirected io("");
  // Called directly and not through call(), since both callbacks must write into the same
  // redirection.
  EXPECT_EQ(BackNotifyFunc(BA_CB_SEND_OBJECT, &item_, &status_), 140);
  struct stat written {};
  // The file's size counts what has left the stdio buffer. Measured between the two callbacks, it
  // tells whether the object line was flushed while the object was still being sent.
  ASSERT_EQ(fstat(STDOUT_FILENO, &written), 0);
  EXPECT_EQ(BackNotifyFunc(BA_CB_SEND_DONE, &item_, &status_), 140);
  std::string out = io.out();
  EXPECT_EQ(written.st_size > 0, c.shownWhileSent) << written.st_size;
  // The text is the same in all three cases; only the moment it is written differs.
  EXPECT_EQ(messagesIn(out), (std::vector<unsigned>{11124, 11167, 11119})) << out;
}

INSTANTIATE_TEST_SUITE_P(Table, ObjectLineFlush,
                         ::testing::Values(FlushCase{"Terminal", 0, 0, true}, FlushCase{"Pipe", 1, 0, true},
                                           FlushCase{"RegularFile", 1, 1, false}),
                         [](const ::testing::TestParamInfo<FlushCase> &info) { return std::string(info.param.name); });

// The status block tells a regular file from a pipe by standard output.
TEST_F(BackupProgress, OutputToFileFollowsStandardOutput) {
  {
    Redirected io("");
    BackupStatus status{};
    ASSERT_EQ(cgInitBackupStatus(&status), 0);
    EXPECT_EQ(status.outputToFile, 1);
    cgCleanupBackupStatus(&status);
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Text already buffered must not go into the pipe.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(ends[1], STDOUT_FILENO);
  BackupStatus status{};
  // The result is kept and checked only after standard output is back, so that a failure report
  // does not vanish in the pipe.
  int rc = cgInitBackupStatus(&status);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(ends[0]);
  close(ends[1]);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(status.outputToFile, 0);
  cgCleanupBackupStatus(&status);
}

// Standard output and error into one file: a failure line and its reason
// follow the object lines before them, in order.
TEST_F(BackupProgress, FailureReasonFollowsTheLinesBeforeIt) {
  // Set to regular file output, the case in which object lines stay in the buffer and could be
  // overtaken by text on standard error.
  status_.outputRedirected = 1;
  status_.outputToFile = 1;
  item_.kind = 1;
  std::fflush(stdout);
  std::fflush(stderr);
  FILE *both = std::tmpfile();
  ASSERT_NE(both, nullptr);
  int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  // Both descriptors are copies of one open file and share its position, so each write goes after
  // the last, whichever stream it came from.
  dup2(fileno(both), STDOUT_FILENO);
  dup2(fileno(both), STDERR_FILENO);
  for (int object = 0; object < 2; ++object) {
    item_.rc = 0;
    BackNotifyFunc(BA_CB_SEND_OBJECT, &item_, &status_);
    BackNotifyFunc(BA_CB_SEND_DONE, &item_, &status_);
  }
  item_.rc = 175;
  BackNotifyFunc(BA_CB_SEND_OBJECT, &item_, &status_);
  BackNotifyFunc(BA_CB_FAILED, &item_, &status_);
  // The rest of the buffer must be written while the descriptor still leads to the temporary file.
  std::fflush(stdout);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  std::rewind(both);
  std::string text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, both)) > 0;) text.append(buffer, got);
  std::fclose(both);
  // Two complete objects with three messages each, then the two messages of the third object's
  // line, and after them 1228 and the reason 1136. Without a flush before the failure is reported,
  // it would stand ahead of object lines printed earlier.
  EXPECT_EQ(messagesIn(text),
            (std::vector<unsigned>{11124, 11167, 11119, 11124, 11167, 11119, 11124, 11167, 1228, 1136}))
      << text;
}

TEST_F(BackupProgress, QuietShowsNoObjectLineAndNoExaminedCount) {
  status_.verbose = 0;
  item_.kind = 1;
  std::string out;
  call(BA_CB_SEND_OBJECT, &item_, &out);
  call(BA_CB_SEND_DONE, &item_, &out);
  EXPECT_EQ(out, "");
  // 500 is the count at which a verbose run prints its line, so the silence here comes from quiet
  // mode and not from too few objects.
  for (int index = 0; index < 500; ++index) call(BA_CB_EXAMINED, &item_, &out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(kvocStatVar.inspected, 500u);
  baSystemDriveRecord record{1, 0, BA_SYSDRIVE_PREPARING};
  call(BA_CB_SYSTEM_DRIVE, &record, &out);
  // The system drive messages appear in quiet mode too, and they carry the number of objects
  // inspected so far.
  EXPECT_EQ(valueOf(out, 1445), "500") << out;
  record.state = BA_SYSDRIVE_DONE;
  call(BA_CB_SYSTEM_DRIVE, &record, &out);
  EXPECT_EQ(valueOf(out, 1446), "500") << out;
}

TEST_F(BackupProgress, EveryFiveHundredthExaminedObjectIsCounted) {
  std::string out, all;
  for (int index = 0; index < 1000; ++index) {
    call(BA_CB_EXAMINED, &item_, &out);
    all += out;
  }
  // 1000 calls give one line at 500 and one at 1000. Each call's text is captured apart, so all
  // collects them, and valueOf then finds the first line's 500.
  EXPECT_EQ(messagesIn(all), (std::vector<unsigned>{1898, 1898})) << all;
  EXPECT_EQ(valueOf(all, 1898), "500");
}

time_t fakeNow = 1767225600;
// Has the form of time(): it returns the current value and also stores it where a pointer is
// given. The tests move the clock by adding to fakeNow.
time_t fakeClock(time_t *out) {
  if (out != nullptr) *out = fakeNow;
  return fakeNow;
}

// The percentage, in place, every 3 seconds; never 100; nothing for an
// object of size 0 or with output redirected.
TEST_F(BackupProgress, PercentageInPlaceWithTheSpinner) {
  // Installed before the object line, because the timer for the display must start on the same
  // clock that the test moves.
  timerSetClockForTest(fakeClock);
  status_.outputRedirected = 0;
  item_.kind = 1;
  item_.attrib.size = pkMake64(1000);
  std::string out;
  call(BA_CB_SEND_OBJECT, &item_, &out);
  // One step of 300 bytes taking 5.0 units of time; the same record is used for every call.
  baProgressRecord record{BA_PROGRESS_VERB, 0, pkMake64(300), 5.0, 1};
  call(BA_CB_PROGRESS, &record, &out);
  EXPECT_EQ(out, "");  // the timer has not run out
  std::string shown;
  for (int step = 0; step < 5; ++step) {
    fakeNow += 3;
    // The silent first call has already counted 300 bytes, so the steps reach 600, 900, 1200, 1500
    // and 1800 of 1000 bytes. That shows as 60, 90 and then 99 per cent, since the value is held
    // below 100.
    call(BA_CB_PROGRESS, &record, &out);
    shown += out;
  }
  // "<60%> [-  ]" has 11 characters; as many backspaces take the cursor back so that the next text
  // covers it. The dash moves to the right and back again.
  std::string back(11, '\b');
  EXPECT_EQ(shown, "<60%> [-  ]" + back + "<90%> [ - ]" + back + "<99%> [  -]" + back + "<99%> [ - ]" + back +
                       "<99%> [-  ]" + back);
  // Six calls of 300 bytes, the silent one included, and six times 5.0 for the time.
  EXPECT_EQ(pkGet64Lo(kvocStatVar.bytesTransferred), 1800u);
  EXPECT_DOUBLE_EQ(kvocStatVar.transferTime, 30.0);
  // Size 0: no percentage.
  item_.attrib.size = pkMake64(0);
  call(BA_CB_SEND_OBJECT, &item_, &out);
  fakeNow += 3;
  call(BA_CB_PROGRESS, &record, &out);
  EXPECT_EQ(out, "");
  // Output redirected: none either, but the totals still count.
  status_.outputRedirected = 1;
  item_.attrib.size = pkMake64(1000);
  call(BA_CB_SEND_OBJECT, &item_, &out);
  fakeNow += 3;
  call(BA_CB_PROGRESS, &record, &out);
  EXPECT_EQ(out, "");
  // The two calls without a percentage added 300 bytes each to the 1800.
  EXPECT_EQ(pkGet64Lo(kvocStatVar.bytesTransferred), 2400u);
}

// An object line that leaves no room for the spinner ends with a newline.
TEST_F(BackupProgress, LineBreakBeforeTheSpinnerWhenItWouldNotFit) {
  status_.outputRedirected = 0;
  item_.kind = 1;
  auto newlines = [](const std::string &text) { return std::count(text.begin(), text.end(), '\n'); };
  std::string wide, narrow;
  // Wide enough for the line and the spinner; this first call gives the length and the usual
  // number of newlines.
  status_.screenColumns = 200;
  call(BA_CB_SEND_OBJECT, &item_, &wide);
  // Leaves 5 columns after the text, fewer than the 11 that the percentage and the spinner take.
  status_.screenColumns = static_cast<int>(wide.size()) + 5;
  call(BA_CB_SEND_OBJECT, &item_, &narrow);
  EXPECT_EQ(newlines(narrow), newlines(wide) + 1) << narrow;
  // Output to a file: never.
  status_.outputRedirected = 1;
  call(BA_CB_SEND_OBJECT, &item_, &narrow);
  EXPECT_EQ(newlines(narrow), newlines(wide)) << narrow;
}

struct MountCase {
  const char *name;
  std::string input;
  int answer;
};

class MountPrompt : public BackupProgress, public ::testing::WithParamInterface<MountCase> {};

TEST_P(MountPrompt, AnswerOfTheChoice) {
  const MountCase &c = GetParam();
  // 0 makes the callback put the question to the user. With 1, as in AnnouncedMountWaitOnlyInforms
  // below, it prints one message and goes on.
  item_.rc = 0;
  std::string out;
  EXPECT_EQ(call(BA_CB_MEDIA_WAIT, &item_, &out, c.input), c.answer) << out;
  std::vector<unsigned> shown = messagesIn(out);
  // The first 13 messages are the menu with its question. What follows depends on how often the
  // question is repeated, so it is cut off; min keeps the range inside the vector when fewer were
  // printed.
  std::vector<unsigned> head(shown.begin(), shown.begin() + std::min<size_t>(shown.size(), 13));
  EXPECT_EQ(head, (std::vector<unsigned>{11381, 11382, 11383, 11384, 11385, 11401, 11387, 11388, 11393, 11394,
                                         11391, 11410, 11423}))
      << out;
  EXPECT_EQ(valueOf(out, 11383), "/home/user/file");
  EXPECT_EQ(valueOf(out, 11384), "N/A");
  // The choice is also kept in the status block.
  EXPECT_EQ(status_.lastAnswer, c.answer);
}

// Choices 3 and 4 cannot be taken here, so the input "3, 4, 1" ends with the answer of 1. The end
// of the input counts as stop and gives the same 101 as choice 6.
INSTANTIATE_TEST_SUITE_P(Table, MountPrompt,
                         ::testing::Values(MountCase{"Wait", "1\n", 908}, MountCase{"WaitAndInform", "2\n", 909},
                                           MountCase{"SkipAll", "5\n", 912}, MountCase{"Stop", "6\n", 101},
                                           MountCase{"DisabledChoicesAskAgain", "3\n4\n1\n", 908},
                                           MountCase{"EndOfInput", "", 101}),
                         [](const ::testing::TestParamInfo<MountCase> &info) { return std::string(info.param.name); });

TEST_F(BackupProgress, AnnouncedMountWaitOnlyInforms) {
  item_.rc = 1;
  std::string out;
  EXPECT_EQ(call(BA_CB_MEDIA_WAIT, &item_, &out), 140);
  EXPECT_EQ(messagesIn(out), std::vector<unsigned>{1114});
}

// ---- The restore specification from the command line ----------------------------------

struct RestSpecCase {
  const char *name;
  const char *hl;
  const char *ll;
  int32_t replace;
  int32_t msgMode;
  uint32_t wildcards;
  uint32_t wholeDirectory;
  uint32_t reservedFlag;  // set for a whole file space
  uint8_t replaceMode;
  uint8_t objectDecision;
  uint32_t promptMode;
};

class RestoreSpecification : public ::testing::TestWithParam<RestSpecCase> {
 protected:
  void SetUp() override {
    session_ = new_SessionObject(optionObjectP->options);
    ASSERT_NE(session_, nullptr);
    // A copy of the whole option block by value, so that a test may change any field and TearDown
    // can put everything back in one assignment.
    kept_ = optionObjectP->options[0];
    kvocCB.sess = session_;
  }
  void TearDown() override {
    // kvocCB lets go of the session before it is reset, and the session is deleted last, when
    // nothing here refers to it any more.
    kvocCB.sess = nullptr;
    InitKvocCB(&kvocCB);
    optionObjectP->options[0] = kept_;
    delete_SessionObject(session_);
  }
  // A specification as rmInitDefaultSpec leaves it (the reserved flag
  // cleared, so that the front end's own setting shows), filled.
  RestoreSpec filled(const char *hl, const char *ll) {
    RestoreSpec spec{};
    spec.source = fmNewFileSpec("/home", hl, ll);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_NE(spec.source, nullptr);
    InitRestSpec(&spec, "/home");
    // The caller ends the specification with rmDestroyRestSpec.
    return spec;
  }
  Sess_o *session_ = nullptr;
  clientOptions kept_{};
};

TEST_P(RestoreSpecification, NameFlagsAndModes) {
  const RestSpecCase &c = GetParam();
  clientOptions *values = optionObjectP->options;
  // The options must be set before filled(), because InitRestSpec turns them into the modes
  // checked below.
  values->replace = c.replace;
  values->msgMode = c.msgMode;
  RestoreSpec spec = filled(c.hl, c.ll);
  EXPECT_EQ(spec.wildcards, c.wildcards);
  EXPECT_EQ(spec.wholeDirectory, c.wholeDirectory);
  EXPECT_EQ(spec.reservedFlag, c.reservedFlag);
  EXPECT_EQ(spec.directoriesOnly, 0u);  // a whole file space is not only its directories
  EXPECT_EQ(spec.replaceMode, c.replaceMode);
  EXPECT_EQ(spec.objectDecision, c.objectDecision);
  EXPECT_EQ(spec.promptMode, c.promptMode);
  rmDestroyRestSpec(&spec);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestoreSpecification,
    ::testing::Values(
        RestSpecCase{"OneFile", "/u", "/a.txt", OPT_REPLACE_PROMPT, OPT_MSG_VERBOSE, 0, 0, 0, RM_REPLACE_PROMPT,
                     RM_DECIDE_ASK, RM_PROMPT_VERBOSE},
        RestSpecCase{"AllFilesOfADirectory", "/u", "/*", OPT_REPLACE_YES, OPT_MSG_VERBOSE, 1, 1, 0, RM_REPLACE_YES,
                     RM_DECIDE_REPLACE, RM_PROMPT_VERBOSE},
        RestSpecCase{"PatternIsNoWholeDirectory", "/u", "/*.c", OPT_REPLACE_ALL, OPT_MSG_QUIET, 1, 0, 0,
                     RM_REPLACE_ALL, RM_DECIDE_FORCE, RM_PROMPT_QUIET},
        RestSpecCase{"WildcardInThePathOnly", "/u*", "/a", OPT_REPLACE_NO, OPT_MSG_VERBOSE, 1, 0, 0, RM_REPLACE_NO,
                     RM_DECIDE_ASK, RM_PROMPT_VERBOSE},
        // The wildcard flag is the name's own: a whole file space holds none.
        RestSpecCase{"WholeFileSpace", "", "", OPT_REPLACE_PROMPT, OPT_MSG_VERBOSE, 0, 1, 1, RM_REPLACE_PROMPT,
                     RM_DECIDE_ASK, RM_PROMPT_VERBOSE}),
    [](const ::testing::TestParamInfo<RestSpecCase> &info) { return std::string(info.param.name); });

TEST_F(RestoreSpecification, CommandLineOptionsAndDescription) {
  optionObjectP->options->subdir = 1;
  kvocCB.pick = kvocCB.latest = kvocCB.inactive = kvocCB.detail = kvocCB.filesOnly = kvocCB.ifNewer = 1;
  kvocCB.restartableRestore = kvocCB.volInformation = 1;
  // A start date is given but no end date; toDateGiven must therefore stay 0.
  kvocCB.fromDateGiven = 1;
  kvocCB.fromDate.day = 20;
  kvocCB.pitDateGiven = 1;
  kvocCB.pitDate.day = 21;
  kvocCB.preservePath = RM_PRESERVE_COMPLETE;
  // Longer than the specification can hold. The expected text is the same one cut after
  // KVOC_DESCRIPTION_MAX characters.
  std::string description(300, 'd');
  std::snprintf(kvocCB.description, sizeof kvocCB.description, "%s", description.c_str());
  RestoreSpec spec = filled("/u", "/a");
  EXPECT_EQ(spec.subdirectories, 1u);
  // Six flags in one check: each adds 1, so a flag that was not carried over lowers the sum.
  EXPECT_EQ(spec.picked + spec.latest + spec.inactive + spec.detail + spec.filesOnly + spec.ifNewer, 6u);
  EXPECT_EQ(spec.restart, 1u);
  EXPECT_EQ(spec.volumeInformation, 1u);
  EXPECT_EQ(spec.directoriesOnly, 0u);
  EXPECT_EQ(spec.fromDateGiven, 1u);
  EXPECT_EQ(spec.fromDate.day, 20);
  EXPECT_EQ(spec.toDateGiven, 0u);
  EXPECT_EQ(spec.pointInTimeGiven, 1u);
  EXPECT_EQ(spec.pointInTime.day, 21);
  EXPECT_EQ(spec.preservePath, static_cast<uint32_t>(RM_PRESERVE_COMPLETE));
  EXPECT_EQ(std::string(spec.description), description.substr(0, KVOC_DESCRIPTION_MAX));
  rmDestroyRestSpec(&spec);
  // No DESCRIPTION leaves the specification's own.
  kvocCB.description[0] = '\0';
  // Built by hand and not with filled(), because the description has to be in place before
  // InitRestSpec runs.
  RestoreSpec plain{};
  std::snprintf(plain.description, sizeof plain.description, "%s", "kept");
  plain.source = fmNewFileSpec("/home", "/u", "/a");
  InitRestSpec(&plain, "/home");
  EXPECT_STREQ(plain.description, "kept");
  rmDestroyRestSpec(&plain);
}

}  // namespace

// ---- One response line of a listing ---------------------------------------------------------

namespace {

struct ResponseLineCase {
  const char *name;
  std::string text;
  int counterBefore;  // lines the listing has shown already
  int result;
  // Counts lines on the screen, not calls: a text wrapped once adds 2. The header is not counted.
  int counterAfter;
  std::string shown;  // the terminal's output
};

class ResponseLine : public ::testing::TestWithParam<ResponseLineCase> {};

// A terminal 41 columns wide: the listing's width is 40. The restore's
// restart listing heads its first page with message 11560.
TEST_P(ResponseLine, WrappedAtTheScreenWidth) {
  const ResponseLineCase &c = GetParam();
  // The listing needs a real terminal for its width. The changes to kvocCB are made in the child
  // and do not reach the other tests.
  TerminalChild child([&c](int reports) {
    struct winsize window = {24, 41, 0, 0};
    ioctl(0, TIOCSWINSZ, &window);
    kvocCB.command = CMD_RESTORE;
    kvocCB.continuousOutput = 0;
    int counter = c.counterBefore;
    int rc = KvcDisplayResp(c.text.c_str(), CMD_RESTORE, &counter);
    // The wrapped text may still be in the stdio buffer and has to reach the terminal before the
    // child ends.
    std::fflush(stdout);
    report(reports, std::to_string(rc) + " " + std::to_string(counter));
    return 0;
  });
  child.finish();
  EXPECT_EQ(child.reports(), std::to_string(c.result) + " " + std::to_string(c.counterAfter));
  EXPECT_EQ(child.output(), c.shown);
}

const std::string forty(40, 'a');

// 80 characters at a width of 40 fill exactly two lines, with no empty third one. The header
// appears when the counter starts at 0 and not when it starts at 3. The text is printed as data,
// so %s in it stays %s. An empty text prints nothing, leaves the counter alone and gives 999.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponseLine,
    ::testing::Values(
        ResponseLineCase{"ExactlyTwiceTheWidthIsTwoLines", forty + forty, 0, 0, 2,
                         "message 11560\n" + forty + "\n" + forty + "\n"},
        ResponseLineCase{"OneOverTheWidth", forty + "b", 0, 0, 2, "message 11560\n" + forty + "\nb\n"},
        ResponseLineCase{"NewlineIsOneEmptyLine", "\n", 0, 0, 1, "message 11560\n\n"},
        ResponseLineCase{"TrailingBlanksAndNewlinesDropped", "abc  \n\n", 0, 0, 1, "message 11560\nabc\n"},
        ResponseLineCase{"LaterLineHasNoHeader", "abc", 3, 0, 4, "abc\n"},
        ResponseLineCase{"FormatCharactersShownAsTheyStand", "100%s done", 3, 0, 4, "100%s done\n"},
        ResponseLineCase{"EmptyTextShowsNothing", "", 0, 999, 0, ""}),
    [](const ::testing::TestParamInfo<ResponseLineCase> &info) { return std::string(info.param.name); });

}  // namespace
