// The command-line client's routines in this process: the answers of the
// prompt utilities, the command table, the loop's per-command options, the
// return-code messages and the screen size.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmdtable.h"
#include "coreinit.h"
#include "kvoc.h"
#include "kvoc_support.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "options.h"
#include "prompts.h"
#include "pty_support.h"
#include "termutil.h"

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
  void SetUp() override {
    ASSERT_EQ(kvCoreInit(), 0);
    optionObjectP = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(optionObjectP, nullptr);
    optionObjectP->options->optionObject = optionObjectP;
    ASSERT_EQ(writeRepository(dir.file("kvcameng.txt"), numberedSource(testQuestions)), "");
    ASSERT_EQ(nlinit(dir.file("kvcameng.txt").c_str(), 50, dir.file("errors.log").c_str()), 0);
    InitKvocCB(&kvocCB);
  }
  static TempDir dir;
};
TempDir ClientEnvironment::dir;
const auto *environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

// Standard input from a file holding text, and standard output (and error)
// captured, while the object lives.
class Redirected {
 public:
  explicit Redirected(const std::string &input) {
    std::fflush(stdout);
    std::fflush(stderr);
    savedIn_ = dup(0);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    FILE *in = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::fflush(in);
    std::rewind(in);
    // Whatever stdin still buffers belongs to the old file: it is dropped.
    std::fflush(stdin);
    dup2(fileno(in), 0);
    std::fclose(in);
    std::clearerr(stdin);
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    dup2(fileno(out_), 1);
    dup2(fileno(err_), 2);
  }
  ~Redirected() {
    restore();
    std::fclose(out_);
    std::fclose(err_);
  }
  void restore() {
    if (savedIn_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    std::fflush(stdin);
    dup2(savedIn_, 0);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedIn_);
    close(savedOut_);
    close(savedErr_);
    savedIn_ = -1;
    std::clearerr(stdin);
  }
  std::string out() { return text(out_); }
  std::string err() { return text(err_); }

 private:
  static std::string text(FILE *file) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::string all;
    std::rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) all.append(buffer, got);
    return all;
  }
  int savedIn_ = -1, savedOut_ = -1, savedErr_ = -1;
  FILE *out_ = nullptr;
  FILE *err_ = nullptr;
};

// ---- Prompts ------------------------------------------------------------------------

struct AnswerCase {
  const char *name;
  unsigned question;
  std::string input;
  int answer;
  int complaints;  // how often message 11165 listed the choices
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, CheckResp) {
  const AnswerCase &c = GetParam();
  Redirected io(c.input);
  int answer = CheckResp(c.question);
  std::string shown = io.out();
  io.restore();
  EXPECT_EQ(answer, c.answer);
  int complaints = 0;
  for (unsigned number : messagesIn(shown)) complaints += number == 11165;
  EXPECT_EQ(complaints, c.complaints) << shown;
}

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

TEST(Answers, LongAnswerLeavesNothingForTheNextQuestion) {
  Redirected io("y" + std::string(99, 'n') + "\nn\n");
  int first = CheckResp(60003);
  int second = CheckResp(60003);
  io.restore();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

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

TEST(Answers, Num2Int) {
  struct Case {
    const char *text;
    int rc;
    int value;
  };
  for (const Case &c : {Case{"007", 0, 7}, Case{"0", 0, 0}, Case{"2147483647", 0, 2147483647}, Case{"", 1, 0},
                        Case{"5x", 1, 5}, Case{"-1", 1, -1}, Case{"2147483648", 1, 0}, Case{"99999999999", 1, 0}}) {
    int value = -99;
    EXPECT_EQ(Num2Int(c.text, &value), c.rc) << c.text;
    if (c.rc == 0 || c.value != 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// ---- Command table --------------------------------------------------------------------

TEST(CommandTable, WordsAndTheirCommands) {
  struct Case {
    const char *word;
    int code;
  };
  for (const Case &c : {Case{"i", CMD_INCREMENTAL}, Case{"s", CMD_SELECTIVE}, Case{"q", CMD_QUERY},
                        Case{"qu", CMD_QUERY}, Case{"res", CMD_RESTORE}, Case{"resta", CMD_RESTART},
                        Case{"ret", CMD_RETRIEVE}, Case{"qui", CMD_QUIT}, Case{"loop", CMD_LOOP},
                        Case{"LOOP", CMD_LOOP}, Case{"lo", 0}, Case{"re", 0}, Case{"incrementals", 0},
                        Case{"?", CMD_HELP}, Case{"ma", CMD_MACRO}, Case{"sch", CMD_SCHEDULE},
                        Case{"\x1b", CMD_ESCAPE}, Case{"\x1bquit", CMD_ESCAPE}}) {
    int row = -2;
    EXPECT_EQ(ParseCommand(c.word, &row), c.code) << c.word;
    if (c.code != 0 && c.code != CMD_ESCAPE) {
      EXPECT_EQ(cmdTable[row].code, c.code);
    }
  }
}

TEST(CommandTable, ScheduleIsNoCommandWhileACommandRuns) {
  int row = -1;
  kvocCB.running = 1;
  EXPECT_EQ(ParseCommand("schedule", &row), 0);
  kvocCB.running = 0;
  EXPECT_EQ(ParseCommand("schedule", &row), CMD_SCHEDULE);
}

TEST(CommandTable, SubCommands) {
  const kvocSubTable *query = kvcSubTableOf(CMD_QUERY);
  ASSERT_NE(query, nullptr);
  struct Case {
    const char *word;
    int code;
  };
  for (const Case &c : {Case{"filespace", SUB_FILESPACE}, Case{"filesystem", SUB_FILESPACE}, Case{"d", SUB_FILESPACE},
                        Case{"v", SUB_FILESPACE}, Case{"developers", SUB_DEVELOPERS}, Case{"develop", 0},
                        Case{"inclexcl", SUB_INCLEXCL}, Case{"inclex", 0}, Case{"tsa", SUB_TSA},
                        Case{"tr", SUB_TRACESTATUS}, Case{"se", SUB_SESSION}, Case{"s", 0}}) {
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
  clientOptions *values = optionObjectP->options;
  int32_t before = values->subdir;
  kvocCB.loop = 1;
  kvocCB.input = stdin;
  ASSERT_EQ(StartEditor(&kvocCB.lineEditor, 1), 0);
  Redirected io("i -subdir=yes\ni\n");
  int first = clcParseCmdLine(0, nullptr, nullptr);
  int32_t during = values->subdir;
  LoopCleanUp();
  int second = clcParseCmdLine(0, nullptr, nullptr);
  int32_t after = values->subdir;
  io.restore();
  EndEditor(kvocCB.lineEditor);
  kvocCB.lineEditor = nullptr;
  kvocCB.loop = 0;
  LoopCleanUp();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_NE(during, before);
  EXPECT_EQ(after, before);
}

TEST(LoopParse, HiddenSecrets) {
  struct Case {
    const char *line;
    const char *shown;
  };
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
  std::vector<unsigned> stderrMessages;
  // Whether the message went to the error log through the event logger; the
  // messages shown on standard error alone reach it only by their severity,
  // as every message does, and are not looked at.
  int logged;
};
enum { BY_SEVERITY = -1 };

class ErrorMessages : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorMessages, ProcessError2) {
  const ErrorCase &c = GetParam();
  std::string log = ClientEnvironment::dir.file("errors.log");
  size_t logBefore = readFile(log).size();
  Redirected io("");
  ProcessError2(c.rc, nullptr, c.name, "/path", "/file", 0, "test", 1);
  std::string out = io.out(), err = io.err();
  io.restore();
  EXPECT_EQ(messagesIn(out), c.shown) << out;
  EXPECT_EQ(messagesIn(err), c.stderrMessages) << err;
  std::string logged = readFile(log).substr(logBefore);
  if (c.logged == BY_SEVERITY) return;
  EXPECT_EQ(!messagesIn(logged).empty(), c.logged != 0) << logged;
  if (c.logged) {
    EXPECT_EQ(messagesIn(logged), c.shown) << logged;
  }
}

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

TEST(ErrorMessages, InsertsOfTheCatchAllAndOfTheRoot) {
  Redirected io("");
  ProcessError2(19, nullptr, "/home", "/dir", "/name", 0, "test", 1);
  ProcessError2(-1, nullptr, "/home", nullptr, nullptr, 0, "test", 1);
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

TEST(ErrorMessages, EveryListedCodeHasItsMessageInTheRepository) {
  for (int rc = -500; rc <= 1000; ++rc) {
    unsigned message = kvcMessageOfCode(rc);
    if (message == 0) continue;
    char response[16];
    EXPECT_EQ(nlresponse(message, response), 0) << rc << " -> " << message;
  }
  EXPECT_EQ(kvcMessageOfCode(19), 0u);
  EXPECT_EQ(kvcMessageOfCode(38), 1330u);
}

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
      EXPECT_NE(err.find("message 1036|DOMAIN|/etc/kvo.opt|7|DOMAIN \"/home"), std::string::npos);
    }
  }
}

// ---- Screen size --------------------------------------------------------------------------

std::pair<int, int> sizeOnTerminal(unsigned short rows, unsigned short columns) {
  TerminalChild child([rows, columns](int reports) {
    struct winsize window = {rows, columns, 0, 0};
    ioctl(0, TIOCSWINSZ, &window);
    int r = 0, c = 0;
    clUtGetScreenSize(&r, &c);
    report(reports, std::to_string(r) + " " + std::to_string(c));
    return 0;
  });
  child.finish();
  int r = -1, c = -1;
  std::sscanf(child.reports().c_str(), "%d %d", &r, &c);
  return {r, c};
}

TEST(ScreenSize, OfTerminalsAndFiles) {
  EXPECT_EQ(sizeOnTerminal(24, 80), std::make_pair(23, 79));
  EXPECT_EQ(sizeOnTerminal(0, 0), std::make_pair(23, 79));
  EXPECT_EQ(sizeOnTerminal(50, 132), std::make_pair(49, 131));
  Redirected io("");
  int rows = 0, columns = 0;
  clUtGetScreenSize(&rows, &columns);
  int redirected = clUtIsStdoutRedirected();
  io.restore();
  EXPECT_EQ(rows, 23);
  EXPECT_EQ(columns, 1024);
  EXPECT_EQ(redirected, 1);
  clUtGetScreenSize(nullptr, &columns);
}

}  // namespace

#include "session.h"
#include "signon.h"

namespace {

// Signed on at the stand-in, a reported message goes to the server's event
// log once when the server takes it; the others only to the screen and the
// error log.
TEST(ErrorMessages, SignedOnOneEventLogPerMessage) {
  Peer peer({"node ALPHA SECRET1", "event 14014"});
  clientOptions *values = optionObjectP->options;
  values->commMethod = 1;
  values->tcpPortNum = peer.port();
  std::strcpy(values->tcpServerAddr, "127.0.0.1");
  std::strcpy(values->machineName, "ALPHA");
  std::strcpy(values->curVerifier, "SECRET1");
  values->passwordAccess = OPT_PASSWORD_PROMPT;
  Sess_o *sess = new_SessionObject(values);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(CheckSession(sess, bFalse), 0);
  Redirected io("");
  ProcessError2(19, sess, "/home", "/dir", "/name", 0, "test", 1);
  ProcessError2(27, sess, "/home", "/dir", "/name", 0, "test", 1);
  ProcessError2(5000, sess, "/home", "/dir", "/name", 0, "test", 1);
  std::string out = io.out();
  io.restore();
  sessClose(sess);
  sessTerminate(sess);
  delete_SessionObject(sess);
  values->curVerifier[0] = '\0';
  EXPECT_EQ(messagesIn(out), (std::vector<unsigned>{14014, 1353, 14014})) << out;
  // The stand-in serves the connection on a thread of its own.
  std::vector<unsigned> sent;
  for (int wait = 0; wait < 200 && sent.size() < 2; ++wait) {
    usleep(10000);
    sent.clear();
    for (const peer::EventRecord &event : peer.server().policies().events()) sent.push_back(event.msgNum);
  }
  EXPECT_EQ(sent, (std::vector<unsigned>{14014, 14014}));
}

}  // namespace
