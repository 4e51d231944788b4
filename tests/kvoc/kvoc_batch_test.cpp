// The program kvoc run as a user runs it: exit statuses and messages of the
// start-up and of the parser in batch and loop mode, against the stand-in.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "kvoc_support.h"

using namespace kvoctest;

namespace {

// The node and password the tests count on. Runs that sign on pass -password=SECRET1, and the SET
// PASSWORD tests look up ALPHA on the server afterwards, so a change here must be carried into
// those arguments and expectations.
std::vector<std::string> peerConfiguration() { return {"node ALPHA SECRET1", "authentication on"}; }

class KvocProgram : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so a password changed at the server in
  // one test does not reach the next. The peer exists before the test body needs its port, and it
  // outlives the Installation declared there.
  Peer peer_{peerConfiguration()};
};

struct BatchCase {
  const char *name;
  std::vector<std::string> arguments;
  std::string userOptions;
  int status;
  // An empty list makes no demand on the stream; it does not mean that the stream must stay
  // silent.
  Numbers standardError;   // in this order, among the others
  Numbers standardOutput;  // in this order, among the others
};

// KvocProgram already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class BatchStatus : public KvocProgram, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchStatus, ExitStatusAndMessages) {
  const BatchCase &c = GetParam();
  Installation installation(peer_.port(), c.userOptions);
  Outcome outcome = installation.run(c.arguments);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  // The numbers must appear in the order given, but others may stand between them. OptionFileQuote
  // therefore lists 11315 twice: once before 1036 and 1043, and once after them.
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), c.standardOutput)) << outcome.out;
}

// The first field of a row becomes the end of the test's name, so it must be unique and hold only
// letters, digits and underscores. Several rows sit just past a limit: "nobas" has five letters
// where six are needed, the third operand of RESTORE brings 1102 and then 1133, and the node name
// has 65 characters. The same number can go with different statuses, as 1108 does with 144 and
// 255, so both are checked.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchStatus,
    ::testing::Values(
        BatchCase{"OptionFileQuote", {"quit"}, "DOMAIN \"/home\n", 255, {11315, 1036, 1043, 11315}, {}},
        BatchCase{"NodenameOnCommandLine", {"q", "session", "-nodename=X"}, "", 255, {1107}, {}},
        BatchCase{"UnmatchedQuote", {"i", "\"abc"}, "", 177, {1125}, {}},
        BatchCase{"PreservePathNeedsSixLetters", {"restore", "-preservepath=nobas"}, "", 144, {}, {1038}},
        BatchCase{"LatestWithPick", {"restore", "-latest", "-pick"}, "", 1, {1117}, {}},
        BatchCase{"DirsOnlyWithFilesOnly", {"restore", "-dirsonly", "-filesonly"}, "", 1, {1143}, {}},
        BatchCase{"UnknownOption", {"quit", "-nosuchoption"}, "", 144, {1107}, {}},
        BatchCase{"OptionNotForCommand", {"quit", "-subdir=yes"}, "", 144, {1108}, {}},
        BatchCase{"OptionNotInList", {"restore", "-deletefiles"}, "", 255, {1108}, {}},
        BatchCase{"RestoreThirdOperand", {"restore", "a", "b", "c", "-password=SECRET1"}, "", 255, {1102, 1133}, {}},
        BatchCase{"CancelRestoreOperand", {"cancel", "restore", "x"}, "", 255, {}, {1038, 1820}},
        BatchCase{"SubCommandMissing", {"query"}, "", 255, {}, {1138}},
        BatchCase{"SubCommandUnknown", {"query", "nothing"}, "", 255, {}, {1139}},
        BatchCase{"FromNodeTooLong", {"restore", "-fromnode=" + std::string(65, 'N')}, "", 255, {1107}, {}},
        BatchCase{"Quit", {"quit"}, "", 0, {}, {11000}}),
    [](const ::testing::TestParamInfo<BatchCase> &info) { return std::string(info.param.name); });

TEST_F(KvocProgram, RepositoryMissingEndsWithEleven) {
  Installation installation(peer_.port());
  // The file has to go after the installation is set up and before the program starts, so that the
  // start-up is what misses it.
  std::filesystem::remove(installation.dir().file("kvcameng.txt"));
  EXPECT_EQ(installation.run({"quit"}).status, 11);
}

TEST_F(KvocProgram, PasswordLineOfTheOptionsFileIsShownHidden) {
  // A password longer than 64 characters is refused.
  Installation installation(peer_.port(), "PASSWORD Secret9" + std::string(60, 'x') + "\n");
  // The value is 7 + 60 = 67 characters long, three over the limit, so the refusal has to report
  // the line that holds it.
  Outcome outcome = installation.run({"quit"});
  // The first letter is left out of the search so that it matches whatever the case of the S. The
  // next check covers a value turned to upper case.
  EXPECT_EQ(outcome.err.find("ecret9"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("ECRET9"), std::string::npos) << outcome.err;
  // Without this check the two before it would also pass if the line were not reported at all.
  EXPECT_NE(outcome.err.find("********"), std::string::npos) << outcome.err;
}

TEST_F(KvocProgram, MissingOptfileFallsBackToTheDefaultFile) {
  // The default file makes QUIT the default command: nothing is read.
  Installation installation(peer_.port(), "KVOCDEFAULTCOMMAND QUIT\n");
  // none.opt is not created. The macro line on standard input is bait: if the program read it, the
  // missing macro file would bring 1146, which the last check excludes.
  Outcome outcome = installation.run({"-optfile=" + installation.dir().file("none.opt")}, "macro nofile\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), {1838, 1841})) << outcome.err;
  EXPECT_FALSE(holds(messagesIn(outcome.err), 1146)) << outcome.err;
}

// In the loop each operand is taken after a session check, which signs on.
TEST_F(KvocProgram, TwentyIncrementalOperandsSignOnAndTwentyOneAreRefused) {
  Installation installation(peer_.port());
  std::string line = "i";
  // Builds "i /tmp/operand1 ... /tmp/operand20", the longest list accepted. The second run appends
  // one more operand to the same line.
  for (int index = 1; index <= 20; ++index) line += " /tmp/operand" + std::to_string(index);
  Outcome twenty = installation.run({"loop", "-password=SECRET1"}, line + "\nquit\n");
  EXPECT_FALSE(holds(messagesIn(twenty.err), 1102)) << twenty.err;
  // The absence of 1102 alone would not show that the command got anywhere; a served connection
  // shows that its operands led to a sign-on.
  EXPECT_TRUE(peer_.server().awaitConnectionsServed(1)) << twenty.out << twenty.err;
  Outcome twentyOne = installation.run({"loop", "-password=SECRET1"}, line + " /tmp/operand21\nquit\n");
  EXPECT_TRUE(inOrder(messagesIn(twentyOne.err), {1102, 1133})) << twentyOne.err;
  // The refused command leaves no mark on the exit status: the loop goes on to QUIT and ends with
  // 0.
  EXPECT_EQ(twentyOne.status, 0);
}

// A run that goes right writes nothing to the error log, however many
// commands it parses and whatever it frees on the way out.
TEST_F(KvocProgram, OrderlyRunLeavesTheErrorLogEmpty) {
  Installation installation(peer_.port());
  Outcome batch = installation.run({"quit"});
  // The empty line comes first so that a line without a command is covered too. Both runs share
  // one installation, so the single look at the log below covers both.
  Outcome loop = installation.run({"loop"}, "\nquit\n");
  EXPECT_EQ(batch.status, 0);
  EXPECT_EQ(loop.status, 0);
  EXPECT_EQ(readFile(installation.dir().file("kvoerror.log")), "");
}

// Started with standard input closed, the program reads no file of its own
// in its place: the loop meets the end of its input.
TEST_F(KvocProgram, ClosedStandardInputIsNoFileOfTheProgram) {
  Installation installation(peer_.port());
  std::string output;
  int status = installation.runWithInputClosed({"loop"}, &output);
  // This is the raw wait status, not an exit code, so it must be tested for a normal exit before
  // the code is taken from it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The banner, the prompt and the end of input, and nothing read as a command.
  EXPECT_EQ(messagesIn(output), (Numbers{11000, 11001, 1116})) << output;
}

// ---- Loop and macros ----------------------------------------------------------------

TEST_F(KvocProgram, PipedLoopShowsNoPromptAndEndsQuietly) {
  Installation installation(peer_.port());
  // With no arguments the program still reads commands from its input, but without the prompt
  // 11001 and the end message 1116 that the run with "loop" and closed input shows.
  Outcome outcome = installation.run({}, "macro m\nquit\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_FALSE(holds(messagesIn(outcome.out), 11001)) << outcome.out;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 1116)) << outcome.out;
  // Shows that the piped lines were really read, so the two absences above are not those of a run
  // that did nothing.
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1146)) << outcome.err;
}

TEST_F(KvocProgram, LoopRefusesAWordThatIsNoCommandAndGoesOn) {
  Installation installation(peer_.port());
  // The missing macro after the bad word is the sign that the loop went on: its 1146 can only come
  // from the second line.
  Outcome outcome = installation.run({"loop"}, "lo\nmacro nofile\nquit\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(holds(messagesIn(outcome.out), 1141)) << outcome.out;
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1146)) << outcome.err;
}

TEST_F(KvocProgram, LoopRefusesServerAddress) {
  Installation installation(peer_.port());
  // The first QUIT is refused because of its option and so does not end the loop; the second one
  // does.
  Outcome outcome = installation.run({"loop"}, "quit -tcpserveraddress=192.0.2.1\nquit\n");
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1808)) << outcome.err;
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(KvocProgram, UnmatchedQuoteOfAnOptionShowsTheOption) {
  Installation installation(peer_.port());
  Outcome outcome = installation.run({"loop"}, "quit -subdir=\"yes\nquit\n");
  // messagesIn gives only numbers, so the raw text is searched here to see that the message
  // carries the whole token, with its option name and open quote.
  EXPECT_NE(outcome.err.find("message 1125|-subdir=\"yes"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(KvocProgram, EndOfInputEndsTheLoopWithZero) {
  Installation installation(peer_.port());
  // There is no QUIT, and the only command fails, yet running out of input counts as an orderly
  // end.
  Outcome outcome = installation.run({"loop"}, "lo\n");
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(KvocProgram, MacrosNestTenDeep) {
  Installation installation(peer_.port());
  // Writes m1 to m11, each calling the next, so the chain runs past the ten levels allowed.
  for (int depth = 1; depth <= 11; ++depth)
    writeFile(installation.dir().file("m" + std::to_string(depth)), "macro m" + std::to_string(depth + 1) + "\n");
  writeFile(installation.dir().file("m12"), "quit\n");
  Outcome outcome = installation.run({"loop"}, "macro m1\nquit\n");
  Numbers errors = messagesIn(outcome.err);
  EXPECT_TRUE(holds(errors, 1145)) << outcome.err;
  // Every file in the chain exists, m12 included, so the nesting limit must stop it and not a file
  // that cannot be opened.
  EXPECT_FALSE(holds(errors, 1146)) << outcome.err;
  EXPECT_EQ(outcome.status, 0);
}

// A macro's last line that fails to parse is not parsed again and again.
TEST_F(KvocProgram, BatchMacroRunsEachLineOnce) {
  Installation installation(peer_.port());
  writeFile(installation.dir().file("lines"), "macro nofile1\nquit -nosuchoption\n");
  Outcome outcome = installation.run({"macro", "lines"});
  // The whole list is compared, not just its order, so a line run twice would show as an extra
  // number.
  EXPECT_EQ(messagesIn(outcome.err), (Numbers{1146, 1107})) << outcome.err;
  EXPECT_EQ(outcome.status, 255);  // the last command run: the MACRO that failed
}

TEST_F(KvocProgram, MacroWithoutOperandAndMacroEchoHidesPasswords) {
  Installation installation(peer_.port());
  writeFile(installation.dir().file("secret"), "quit -password=Secret7\nmacro\n");
  Outcome outcome = installation.run({"loop", "-verbose"}, "macro secret\nquit\n");
  // 1079 comes from the macro's second line, so the QUIT with a password before it must not have
  // ended the run.
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1079)) << outcome.err;
  EXPECT_EQ(outcome.out.find("ecret7"), std::string::npos) << outcome.out;
  // Proves that the line was echoed with its option name kept and only the value masked.
  EXPECT_NE(outcome.out.find("-password=********"), std::string::npos) << outcome.out;
}

// ---- Passwords in messages --------------------------------------------------------

bool mentionsSecret(const std::string &text) {
  std::string lower;
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Matches Secret1 and SECRET1 alike. It also matches the name of the macro file "secret", so
  // output that names that file fails the test.
  return lower.find("ecret") != std::string::npos;
}

struct SecretCase {
  const char *name;
  std::vector<std::string> arguments;
  std::string input;
  std::string macro;  // the file "secret" when not empty
};

class SecretStaysHidden : public KvocProgram, public ::testing::WithParamInterface<SecretCase> {};

// An unmatched quote is reported with its token, and a macro line is echoed
// in verbose mode: neither shows a password.
TEST_P(SecretStaysHidden, InMessagesAndEcho) {
  const SecretCase &c = GetParam();
  Installation installation(peer_.port());
  if (!c.macro.empty()) writeFile(installation.dir().file("secret"), c.macro);
  Outcome outcome = installation.run(c.arguments, c.input);
  EXPECT_FALSE(mentionsSecret(outcome.out)) << outcome.out;
  EXPECT_FALSE(mentionsSecret(outcome.err)) << outcome.err;
}

// The echo rows put blanks inside quotes. In "Sec Secret7" a mask that stopped at the first blank
// would leave Secret7 in sight, and the SET PASSWORD row does the same with both kinds of quote
// and with further words behind them.
INSTANTIATE_TEST_SUITE_P(
    Table, SecretStaysHidden,
    ::testing::Values(
        SecretCase{"UnmatchedQuoteInProgramArgument", {"quit", "-password=\"Secret1"}, "", ""},
        SecretCase{"QuoteInsideProgramArgument", {"quit", "-pass=Sec\"ret1"}, "", ""},
        SecretCase{"QuotedOptionAtTheStart", {"quit", "\"-password=Secret1"}, "", ""},
        SecretCase{"UnmatchedQuoteInLoopOption", {"loop"}, "quit -password=\"Secret1\nquit\n", ""},
        SecretCase{"UnmatchedQuoteInSetPassword", {"loop"}, "set password \"Secret1 Secret2\nquit\n", ""},
        SecretCase{"EchoOfQuotedPasswordWithBlank", {"loop", "-verbose"}, "macro secret\nquit\n",
                   "quit -password=\"Sec Secret7\"\n"},
        SecretCase{"EchoOfQuotedSetPasswordWords", {"loop", "-verbose"}, "macro secret\nquit\n",
                   "set password 'a Secret7' \"b Secret8\" x y\n"}),
    [](const ::testing::TestParamInfo<SecretCase> &info) { return std::string(info.param.name); });

// ---- Odd lines ---------------------------------------------------------------------

struct LineCase {
  const char *name;
  std::string input;
  std::string macro;  // the file "lines" when not empty
  // These files do not exist, so the error text that names one is the evidence that its MACRO line
  // was run.
  std::vector<std::string> run;      // macro files that a MACRO line tried to open
  std::vector<std::string> notRun;   // text that must not become a command
};

class OddLines : public KvocProgram, public ::testing::WithParamInterface<LineCase> {};

// A NUL byte ends a line's text and an overlong line loses its rest: the
// next line is still read as it stands, and the rest never becomes one.
TEST_P(OddLines, EachLineIsOneCommand) {
  const LineCase &c = GetParam();
  Installation installation(peer_.port());
  if (!c.macro.empty()) writeFile(installation.dir().file("lines"), c.macro);
  Outcome outcome = installation.run({"loop"}, c.input);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  for (const std::string &name : c.run) EXPECT_NE(outcome.err.find(name), std::string::npos) << name << outcome.err;
  for (const std::string &name : c.notRun) EXPECT_EQ(outcome.err.find(name), std::string::npos) << name << outcome.err;
}

// The NUL is added as a string of length one, because appending the literal "\0" as a C string
// would add nothing.
std::string withNul(const std::string &before, const std::string &after) { return before + std::string(1, '\0') + after; }
std::string overlong(const std::string &command, const std::string &rest) {
  // The padding is blank so that the command in front still parses as it stands. "macro nofileA"
  // has 13 characters, so the rest begins at offset 2113, beyond what is kept of a line.
  return command + std::string(2100, ' ') + rest;
}

// What counts is the newline: nofileX stands before it and is lost with its line, while nofileB
// stands after it and must run. The typed rows and the macro rows put the same text through both
// ways of reading a line.
INSTANTIATE_TEST_SUITE_P(
    Table, OddLines,
    ::testing::Values(
        LineCase{"NulInTypedLine", withNul("macro nofileA", "x\nmacro nofileB\nquit\n"), "", {"nofileA", "nofileB"}, {}},
        LineCase{"NulInAnswer", withNul("\x1b\nn", "x\nmacro nofileB\nquit\n"), "", {"nofileB"}, {}},
        LineCase{"NulInMacroLine", "macro lines\nquit\n", withNul("macro nofileA", "x\nmacro nofileB\n"),
                 {"nofileA", "nofileB"}, {}},
        LineCase{"OverlongTypedLine", overlong("macro nofileA", "macro nofileX\nmacro nofileB\nquit\n"), "",
                 {"nofileA", "nofileB"}, {"nofileX"}},
        LineCase{"OverlongMacroLine", "macro lines\nquit\n", overlong("macro nofileA", "macro nofileX\nmacro nofileB\n"),
                 {"nofileA", "nofileB"}, {"nofileX"}}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST_F(KvocProgram, ScheduleInTheLoopIsRefused) {
  // Without root the command would not reach the refusal tested here, so the test is skipped
  // instead of failing.
  if (getuid() != 0) GTEST_SKIP() << "SCHEDULE needs the authorized user";
  Installation installation(peer_.port());
  Outcome outcome = installation.run({"loop"}, "schedule\nquit\n");
  EXPECT_TRUE(holds(messagesIn(outcome.out), 1818)) << outcome.out;
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(KvocProgram, SetPasswordChangesItAtTheServer) {
  Installation installation(peer_.port());
  // The words are typed in lower case, yet the old one matches SECRET1 and the new one is stored
  // as NEWPASS1: case does not count in passwords.
  Outcome outcome = installation.run({"set", "password", "-password=SECRET1", "secret1", "newpass1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  auto node = peer_.server().nodes().find("ALPHA");
  // Must stop the test here, since reading through an empty optional below would be undefined.
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->password, "NEWPASS1");
}

TEST_F(KvocProgram, SetPasswordWithThreeWordsFails) {
  Installation installation(peer_.port());
  Outcome outcome = installation.run({"set", "password", "a", "b", "c"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1102)) << outcome.err;
  // The command is refused before it changes anything: the server still holds the configured
  // password.
  EXPECT_EQ(peer_.server().nodes().find("ALPHA")->password, "SECRET1");
}

}  // namespace
