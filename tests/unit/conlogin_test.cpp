// The console login callback: what each event shows, where it goes, what
// it reads and answers. Events that read a password run on a
// pseudo-terminal; the others run with standard input from a file and the
// standard streams captured.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "conlogin.h"
#include "dates.h"
#include "kvtypes.h"
#include "logincb.h"
#include "login_support.h"
#include "nlmsg_support.h"
#include "options.h"
#include "pty_support.h"
#include "support.h"

namespace {

using Numbers = std::vector<unsigned>;

// Every message of the console login as "message N" and its inserts, so a
// test sees which message came and what it was given.
std::string consoleMessages() {
  // The inserts must agree in number and type with what the callback passes for that message. The
  // bar between them keeps neighbouring values apart in the output.
  const std::vector<std::pair<unsigned, std::string>> messages = {
      {1051, ""},         {1144, ""},         {1502, ""},         {1503, ""},
      {1507, ""},         {1801, ""},         {1834, " %s"},      {1835, " %s"},
      {1839, ""},         {11083, ""},        {11084, " %s"},     {11085, " %s"},
      {11086, ""},        {11087, ""},        {11109, ""},        {11110, " %s|%s"},
      {11111, " %d|%d|%d|%d"}, {11112, " %s|%s"}, {11113, " %s|%s"}, {11114, ""},
      {11115, ""},        {11281, ""},        {11311, ""},        {11312, ""},
      {11313, ""},        {11329, " %s"},     {11344, ""},        {11345, ""},
      {11346, ""},        {11360, " %s"},     {11361, " %s"},     {11362, " %s"},
      {11363, " %s"},     {11364, " %s"},     {11365, " %s"},     {11366, " %s"},
      {11368, " %s"},     {11370, ""},
  };
  std::string source;
  for (const auto &[number, inserts] : messages)
    source += std::to_string(number) + " Z \"message " + std::to_string(number) + inserts + "\\n\"\n";
  return source;
}

// What one call of the callback returned and wrote, with the two streams apart, so a test can tell
// on which of them a message came.
struct Shown {
  int answer;
  std::string out;
  std::string err;
};

// Standard input from a file, standard output and error captured.
class ConsoleLoginTest : public ::testing::Test {
 protected:
  // Must be called before run(), since the callback reads from standard input during the call.
  void input(const std::string &text) { input_.feed(text); }

  // The rest of standard input.
  static std::string unread() {
    std::string rest;
    // An int, so that EOF stays distinct from the byte 0xFF. Reading through stdin also returns
    // what stdio had already buffered, which a direct read of the descriptor would miss.
    int character;
    while ((character = std::getc(stdin)) != EOF) rest += static_cast<char>(character);
    return rest;
  }

  static Shown run(uint16_t event, void *record) {
    // The captures last no longer than this call, so what googletest prints for later checks stays
    // out of them. The texts are taken while both still exist.
    CapturedDescriptor out(STDOUT_FILENO);
    CapturedDescriptor err(STDERR_FILENO);
    int answer = consoleLoginCallback(event, record);
    return {answer, out.text(), err.text()};
  }

  // Lives as long as the fixture, so the message texts are there for each callback run in a test.
  MessageRepository repository_{consoleMessages()};

 private:
  StandardInputFromText input_;
};

// ---- Event 1 ----------------------------------------------------------------

TEST_F(ConsoleLoginTest, LoginWithAPresetNodeShowsItAndReadsNothing) {
  // The waiting line differs from the preset name, so a callback that read it would change node or
  // the unread rest.
  input("OTHER\n");
  char node[65] = "NODE1";
  loginDialogRecord_t record{};
  record.nodeName = node;
  record.nodeNameCapacity = LOGIN_NAME_CAPACITY;
  Shown shown = run(LOGIN_EVENT_LOGIN, &record);
  EXPECT_EQ(shown.answer, 0);
  // The name already known goes to standard output, while the question for a missing one goes to
  // standard error.
  EXPECT_EQ(shown.out, "message 11084 NODE1\n");
  EXPECT_EQ(shown.err, "");
  EXPECT_STREQ(node, "NODE1");
  EXPECT_EQ(unread(), "OTHER\n");
}

// One line of input with the node name it must give and the input that must still be unread
// afterwards.
struct NodeLineCase {
  const char *name;
  std::string typed;
  std::string node;
  std::string rest;
};

class ConsoleLoginNodeTest : public ConsoleLoginTest, public ::testing::WithParamInterface<NodeLineCase> {};

// Of 70 typed characters 64 are kept, and the other 6 are dropped with the rest of their line, so
// the next read starts at "next". An empty input gives an empty name and still the answer 0. The
// case names become test names, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLoginNodeTest,
    ::testing::Values(NodeLineCase{"upper_cased", "my-node1\nnext\n", "MY-NODE1", "next\n"},
                      NodeLineCase{"sixty_four_kept", std::string(64, 'n') + "\nnext\n", std::string(64, 'N'), "next\n"},
                      NodeLineCase{"longer_line_dropped", std::string(70, 'n') + "\nnext\n",
                                   std::string(64, 'N'), "next\n"},
                      NodeLineCase{"last_line_without_newline", "last", "LAST", ""},
                      NodeLineCase{"end_of_input", "", "", ""}),
    [](const ::testing::TestParamInfo<NodeLineCase> &info) { return std::string(info.param.name); });

TEST_P(ConsoleLoginNodeTest, LoginAsksForTheNodeName) {
  const NodeLineCase &c = GetParam();
  input(c.typed);
  // Exactly 64 characters and the terminator fit, so a write one byte further lands in the guard
  // that guardsIntact() checks.
  GuardedBuffer node(65);
  std::memset(node.data(), 0, 65);
  loginDialogRecord_t record{};
  record.nodeName = node.data();
  record.nodeNameCapacity = LOGIN_NAME_CAPACITY;
  Shown shown = run(LOGIN_EVENT_LOGIN, &record);
  EXPECT_EQ(shown.answer, 0);
  // The message text ends with one newline; the empty line after it is written in addition when
  // the name is asked for.
  EXPECT_EQ(shown.err, "message 11083\n\n");
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(std::string(node.data()), c.node);
  EXPECT_TRUE(node.guardsIntact());
  EXPECT_EQ(unread(), c.rest);
}

// ---- Events 2 to 4 without a terminal ------------------------------------------

TEST_F(ConsoleLoginTest, NewPasswordWithBothGivenAsksNothing) {
  input("typed\n");
  char oldPassword[65] = "OLD";
  char newPassword[65] = "NEW";
  // Both buffers already hold text, which is what makes the callback ask for neither. The typed
  // line must therefore stay unread.
  newPasswordRecord_t record{"NODE1", oldPassword, newPassword, LOGIN_PASSWORD_CAPACITY};
  Shown shown = run(LOGIN_EVENT_NEW_PASSWORD, &record);
  EXPECT_EQ(shown.answer, 0);
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(shown.err, "");
  EXPECT_STREQ(oldPassword, "OLD");
  EXPECT_STREQ(newPassword, "NEW");
  EXPECT_EQ(unread(), "typed\n");
}

// Standard input is a file here, so the process cannot prompt.
TEST_F(ConsoleLoginTest, PasswordWithoutATerminalAnswers137AndShowsNothing) {
  input("secret\n");
  // The old content must survive when no prompt is possible. This differs from an empty entry on a
  // terminal, which clears the buffer.
  char password[65] = "KEPT";
  passwordRecord_t record{"NODE1", password, LOGIN_PASSWORD_CAPACITY, nullptr};
  Shown shown = run(LOGIN_EVENT_PASSWORD, &record);
  EXPECT_EQ(shown.answer, RC_CANNOT_PROMPT);
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(shown.err, "");
  EXPECT_STREQ(password, "KEPT");
}

// The client options in force when a password has expired, and the messages they lead to. With
// optionObject false there are no options at all and the other settings are not used.
struct ExpiredCase {
  const char *name;
  bool optionObject;
  int32_t passwordAccess;
  int32_t virtualMachine;
  std::string err;
};

class ConsoleLoginExpiredTest : public ConsoleLoginTest, public ::testing::WithParamInterface<ExpiredCase> {};

// Message 1835 with the server name comes only when the password is generated and the node is not
// virtual. The other three cases show 11344 alone.
INSTANTIATE_TEST_SUITE_P(
    Options, ConsoleLoginExpiredTest,
    ::testing::Values(ExpiredCase{"without_options", false, 0, 0, "message 11344\n"},
                      ExpiredCase{"prompt", true, OPT_PASSWORD_PROMPT, 0, "message 11344\n"},
                      ExpiredCase{"generate", true, OPT_PASSWORD_GENERATE, 0,
                                  "message 11344\nmessage 1835 SERVER_A\n"},
                      ExpiredCase{"generate_for_a_virtual_node", true, OPT_PASSWORD_GENERATE, 1,
                                  "message 11344\n"}),
    [](const ::testing::TestParamInfo<ExpiredCase> &info) { return std::string(info.param.name); });

TEST_P(ConsoleLoginExpiredTest, ExpiredPasswordTellsWhereTheNewOneGoes) {
  const ExpiredCase &c = GetParam();
  input("");
  optionObject *options = nullptr;
  if (c.optionObject) {
    options = new_optionObject(ctCLBackup, nullptr);
    // Checked before the global pointer is replaced, so leaving the test here changes nothing for
    // later ones.
    ASSERT_NE(options, nullptr);
    options->options->passwordAccess = c.passwordAccess;
    options->options->virtualMachine = c.virtualMachine;
    std::strcpy(options->options->serverName, "SERVER_A");
  }
  // The callback is given no options in its record, so they are put in the global optionObjectP
  // for the length of the call.
  optionObject *savedOptions = std::exchange(optionObjectP, options);
  char current[65] = "";
  char fresh[65] = "";
  passwordExpiredRecord_t record{"NODE1", current, fresh, LOGIN_PASSWORD_CAPACITY};
  Shown shown = run(LOGIN_EVENT_PASSWORD_EXPIRED, &record);
  // The global is put back before the object is deleted, so it does not point to freed memory, and
  // before the checks, so a failure cannot leave it changed.
  optionObjectP = savedOptions;
  if (options != nullptr) delete_optionObject(options);
  // Without a terminal the current password cannot be asked for.
  EXPECT_EQ(shown.answer, RC_CANNOT_PROMPT);
  // The messages appear although the answer is a failure, so they are written before the attempt
  // to ask for the password.
  EXPECT_EQ(shown.err, c.err);
  EXPECT_EQ(shown.out, "");
}

// ---- Event 6 --------------------------------------------------------------------

struct StatusCase {
  // A status code and the exact text it puts on standard error, empty for a code that shows
  // nothing.
  uint16_t status;
  std::string err;
};

class ConsoleLoginStatusTest : public ConsoleLoginTest, public ::testing::WithParamInterface<StatusCase> {};

// One status can show two messages: missing password access gives 1801 and then 1507, while a
// failed registration gives 1801 alone. The test names are built from the codes, so a code may be
// listed only once.
INSTANTIATE_TEST_SUITE_P(
    Codes, ConsoleLoginStatusTest,
    ::testing::Values(StatusCase{LOGIN_STATUS_NO_PASSWORD_ACCESS, "message 1801\nmessage 1507\n"},
                      StatusCase{LOGIN_STATUS_REGISTRATION_FAILED, "message 1801\n"},
                      StatusCase{3, ""},
                      StatusCase{LOGIN_STATUS_PASSWORD_CHANGE_FAILED, "message 11312\n"},
                      StatusCase{LOGIN_STATUS_PASSWORD_CHANGED, "message 11313\n"},
                      StatusCase{LOGIN_STATUS_PASSWORD_CHANGED_NO_AUTHENTICATION, "message 1144\n"},
                      StatusCase{LOGIN_STATUS_SIGNON_STARTS, ""},
                      StatusCase{8, ""},
                      StatusCase{9, ""},
                      // No terminal: the wrong password is not reported.
                      StatusCase{LOGIN_STATUS_WRONG_PASSWORD, ""},
                      StatusCase{LOGIN_STATUS_AGENT_NOT_ACCESSIBLE, "message 1502\n"},
                      StatusCase{LOGIN_STATUS_PASSWORD_FILE_MISSING, "message 1503\n"},
                      StatusCase{LOGIN_STATUS_MAY_NOT_CHANGE_PASSWORD, "message 1507\n"},
                      StatusCase{LOGIN_STATUS_PASSWORD_FILE_NOT_WRITTEN, "message 1834 /etc/kvo/NODE1.pwd\n"},
                      StatusCase{15, ""}, StatusCase{0, ""}),
    [](const ::testing::TestParamInfo<StatusCase> &info) { return "status_" + std::to_string(info.param.status); });

TEST_P(ConsoleLoginStatusTest, StatusShowsItsMessagesOnStandardError) {
  input("");
  loginStatusRecord_t record{};
  record.nodeName = nullptr;
  record.status = GetParam().status;
  // Passed with each status, but the expected outputs contain it only in message 1834, for a
  // password file that could not be written.
  record.text = "/etc/kvo/NODE1.pwd";
  Shown shown = run(LOGIN_EVENT_STATUS, &record);
  EXPECT_EQ(shown.answer, 0);
  EXPECT_EQ(shown.err, GetParam().err);
  EXPECT_EQ(shown.out, "");
}

// ---- Events 7 and 8 ---------------------------------------------------------------

std::string dateAndTime(const nfDate &date) {
  char dateText[DATE_TEXT_SIZE];
  char timeText[DATE_TEXT_SIZE];
  // The expected text comes from dateFmt itself, so the tests do not depend on a particular date
  // format.
  dateFmt(&date, dateText, timeText);
  // The bar matches the one between the two inserts of messages 11112 and 11113.
  return std::string(dateText) + "|" + timeText;
}

// Builds a complete record that differs between tests only in its compression. The four version
// numbers give "5|2|0|13", and the two dates differ in each part, so swapped fields or swapped
// dates would show.
signedOnRecord_t signedOn(uint8_t compression) {
  signedOnRecord_t record{};
  record.signedOn = 1;
  record.serverName = "SERVER_A";
  record.serverPlatform = "Linux/x86";
  record.serverVersion = 5;
  record.serverRelease = 2;
  record.serverLevel = 0;
  record.serverSublevel = 13;
  record.compression = compression;
  record.serverDate = makeDate(2026, 12, 21, 9, 8, 7);
  record.authResultDate = makeDate(2025, 1, 2, 23, 59, 58);
  return record;
}

TEST_F(ConsoleLoginTest, SignedOnDescribesTheServerOnStandardOutput) {
  signedOnRecord_t record = signedOn(LOGIN_COMPRESSION_CLIENT);
  Shown shown = run(LOGIN_EVENT_SIGNED_ON, &record);
  EXPECT_EQ(shown.answer, 0);
  // With compression left to the client there is no compression line between the version, 11111,
  // and the server date, 11112.
  EXPECT_EQ(shown.out, "message 11109\n"
                       "message 11110 SERVER_A|Linux/x86\n"
                       "message 11111 5|2|0|13\n"
                       "message 11112 " + dateAndTime(record.serverDate) + "\n"
                       "message 11113 " + dateAndTime(record.authResultDate) + "\n");
  EXPECT_EQ(shown.err, "");
}

TEST_F(ConsoleLoginTest, SignedOnNamesACompressionTheServerForces) {
  // A forced setting adds one message after 11111: 11114 for on, 11115 for off. The client's
  // choice and the value 0 add none.
  const std::pair<uint8_t, Numbers> cases[] = {
      {LOGIN_COMPRESSION_ON, {11109, 11110, 11111, 11114, 11112, 11113}},
      {LOGIN_COMPRESSION_OFF, {11109, 11110, 11111, 11115, 11112, 11113}},
      {LOGIN_COMPRESSION_CLIENT, {11109, 11110, 11111, 11112, 11113}},
      {0, {11109, 11110, 11111, 11112, 11113}},
  };
  for (const auto &[compression, expected] : cases) {
    signedOnRecord_t record = signedOn(compression);
    Shown shown = run(LOGIN_EVENT_SIGNED_ON, &record);
    EXPECT_EQ(numbersOfMessages(shown.out), expected) << "compression " << int(compression);
  }
}

TEST_F(ConsoleLoginTest, SignedOnWithoutTheFlagShowsNothing) {
  signedOnRecord_t record = signedOn(LOGIN_COMPRESSION_ON);
  // The rest of the record is complete and even forces compression, so the silence can come only
  // from this flag.
  record.signedOn = 0;
  Shown shown = run(LOGIN_EVENT_SIGNED_ON, &record);
  EXPECT_EQ(shown.answer, 0);
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(shown.err, "");
}

TEST_F(ConsoleLoginTest, ConnectionInformationShowsTheOwnerOrRoot) {
  // An empty owner and a null one are both shown as root.
  const std::pair<const char *, std::string> owners[] = {
      {"alice", "alice"}, {"", "root"}, {nullptr, "root"}};
  for (const auto &[owner, shownOwner] : owners) {
    // The values are given in the order of the structure's fields, which is not the order of
    // display: the date, 11365, comes before YES and NO in 11363 and 11364. ACCESS and GUEST
    // appear in no expected message.
    loginStruct_t info{"SERVER_A", "Linux/x86", "5.2.0.13", "12/21/2026 09:08:07", "YES", "NO",
                       "NODE1",    owner,       "ACCESS", "GUEST"};
    Shown shown = run(LOGIN_EVENT_CONNECTION_INFO, &info);
    EXPECT_EQ(shown.answer, 0);
    EXPECT_EQ(shown.out, "message 11370\n"
                         "message 11360 SERVER_A\n"
                         "message 11361 Linux/x86\n"
                         "message 11362 5.2.0.13\n"
                         "message 11365 12/21/2026 09:08:07\n"
                         "message 11363 YES\n"
                         "message 11364 NO\n"
                         "message 11281\n"
                         "message 11366 NODE1\n"
                         "message 11368 " + shownOwner + "\n"
                         "message 11281\n");
    EXPECT_EQ(shown.err, "");
  }
}

TEST_F(ConsoleLoginTest, OtherEventsAnswerZeroAndShowNothing) {
  // Values on both sides of the known events 1 to 8. The record is null, so an unknown event must
  // be answered without touching it.
  for (uint16_t event : {0, 9, 100, 0xFFFF}) {
    Shown shown = run(event, nullptr);
    EXPECT_EQ(shown.answer, 0) << event;
    EXPECT_EQ(shown.out + shown.err, "") << event;
  }
}

// ---- The unit tests' gsLoginCallback ----------------------------------------------

TEST(LoginSupport, ForwardsToTheHandlerSetAndRecordsEveryCall) {
  // The list of calls is shared by the tests of the process, so calls recorded earlier are removed
  // before the full comparison at the end.
  clearLoginCalls();
  loginStatusRecord_t status{};
  status.status = LOGIN_STATUS_PASSWORD_CHANGED;
  {
    // Declared before the handler that refers to it, so it is still alive when that handler is
    // removed.
    std::vector<uint16_t> seen;
    ScopedLoginHandler outer([&](uint16_t event, void *) {
      seen.push_back(event);
      return 7;
    });
    {
      // While it exists the inner handler hides the outer one, and the end of its block brings the
      // outer one back. That is why seen holds the status event and not the login event before it.
      ScopedLoginHandler inner([](uint16_t, void *) { return LOGIN_ANSWER_CANCEL; });
      EXPECT_EQ(gsLoginCallback(LOGIN_EVENT_LOGIN, nullptr), LOGIN_ANSWER_CANCEL);
    }
    EXPECT_EQ(gsLoginCallback(LOGIN_EVENT_STATUS, &status), 7);
    EXPECT_EQ(seen, std::vector<uint16_t>{LOGIN_EVENT_STATUS});
  }
  // The console callback again: an unknown event answers 0.
  EXPECT_EQ(gsLoginCallback(42, nullptr), 0);
  // A recorded call holds the event and, for a status event, the status in its record; the other
  // two calls here have 0. Calls are recorded whichever handler answers them.
  EXPECT_EQ(loginCalls(), (std::vector<LoginCall>{{LOGIN_EVENT_LOGIN, 0},
                                                  {LOGIN_EVENT_STATUS, LOGIN_STATUS_PASSWORD_CHANGED},
                                                  {42, 0}}));
}

// ---- On a terminal ------------------------------------------------------------------

class ConsoleLoginOnTerminal : public ::testing::Test {
 protected:
  // Built before a test starts its child, so the child has the messages as well.
  MessageRepository repository_{consoleMessages()};
};

// The answer and the buffers, as the child reports them.
std::string answerAnd(int answer, std::initializer_list<const char *> buffers) {
  // Joins the parts with bars, so answer 0 with the password SECRET becomes "0|SECRET" and an
  // empty buffer leaves nothing after its bar. The child sends this text because the comparison
  // takes place in the parent process.
  std::string text = std::to_string(answer);
  for (const char *buffer : buffers) text += std::string("|") + (buffer != nullptr ? buffer : "(null)");
  return text;
}

// Lets an interrupt arrive without ending the process, which the default action of SIGINT would
// do. The flags stay 0, without SA_RESTART, so a blocked read returns with EINTR instead of going
// on waiting.
void catchInterrupts() {
  struct sigaction ignoring;
  std::memset(&ignoring, 0, sizeof ignoring);
  ignoring.sa_handler = [](int) {};
  sigaction(SIGINT, &ignoring, nullptr);
}

// Typed at the prompt, read without echo: the answer and the password kept.
TEST_F(ConsoleLoginOnTerminal, PasswordIsReadWithoutEchoAndUpperCased) {
  struct Case {
    const char *typed;
    const char *reports;
    const char *output;  // NULL: not checked
  };
  // The first output contains the prompt and line ends but nothing of the typed word. The second
  // case ends like a prompt that could not be shown, with 137.
  const Case cases[] = {
      {"secret\n", "0|SECRET", "message 11085 NODE1\n\n\n"},
      {"\n", "137|", nullptr},  // an empty password is no password
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    TerminalChild child([](int reports) {
      // The old text is longer than the new password, so a missing terminator or an uncleared
      // buffer would show in the report: "137|" means that the buffer was emptied.
      char password[65] = "OLD TEXT";
      passwordRecord_t record{"NODE1", password, LOGIN_PASSWORD_CAPACITY, nullptr};
      // The result travels through its own descriptor and not over the terminal, so reporting the
      // password does not put it in the output being checked.
      report(reports, answerAnd(consoleLoginCallback(LOGIN_EVENT_PASSWORD, &record), {password}));
      return 0;
    });
    ASSERT_TRUE(child.answerPassword("message 11085", c.typed));
    // The child must have ended before its reports and output are compared, or they could be
    // incomplete. A child killed by a signal fails here.
    ASSERT_TRUE(WIFEXITED(child.finish()));
    EXPECT_EQ(child.reports(), c.reports);
    if (c.output != nullptr) {
      EXPECT_EQ(child.output(), c.output);
    }
  }
}

TEST_F(ConsoleLoginOnTerminal, PasswordInTheBackgroundAnswers137WithoutAPrompt) {
  TerminalChild child([](int reports) {
    int answer = inBackground([] {
      char password[65] = "KEPT";
      passwordRecord_t record{"NODE1", password, LOGIN_PASSWORD_CAPACITY, nullptr};
      int result = consoleLoginCallback(LOGIN_EVENT_PASSWORD, &record);
      // Only a number comes back from the background process, so the answer and the untouched
      // buffer are checked there and reduced to 0 for success.
      return result == RC_CANNOT_PROMPT && std::strcmp(password, "KEPT") == 0 ? 0 : 1;
    });
    report(reports, std::to_string(answer));
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(child.finish()));
  EXPECT_EQ(child.reports(), "0");
  // A background process must not put a prompt on the terminal it shares with the foreground.
  EXPECT_EQ(child.output(), "");
}

TEST_F(ConsoleLoginOnTerminal, InterruptedPasswordAnswers173) {
  TerminalChild child([](int reports) {
    // Set before the callback runs, so that the test sees its answer and not a child ended by the
    // signal.
    catchInterrupts();
    char password[65] = "";
    passwordRecord_t record{"NODE1", password, LOGIN_PASSWORD_CAPACITY, nullptr};
    report(reports, answerAnd(consoleLoginCallback(LOGIN_EVENT_PASSWORD, &record), {password}));
    return 0;
  });
  // The byte 3 is Ctrl-C, which the terminal turns into SIGINT. The two letters typed before it
  // must not reach the password buffer.
  ASSERT_TRUE(child.answerPassword("message 11085", "se\x03"));
  ASSERT_TRUE(WIFEXITED(child.finish()));
  EXPECT_EQ(child.reports(), "173|");
  EXPECT_EQ(child.messageNumbers(), (Numbers{11085, 1839}));
}

TEST_F(ConsoleLoginOnTerminal, NewPasswordIsAskedAgainUntilBothAgree) {
  TerminalChild child([](int reports) {
    char oldPassword[65] = "";
    char newPassword[65] = "";
    newPasswordRecord_t record{"NODE1", oldPassword, newPassword, LOGIN_PASSWORD_CAPACITY};
    int answer = consoleLoginCallback(LOGIN_EVENT_NEW_PASSWORD, &record);
    // Nothing of the rejected entries is left behind the new password.
    size_t stale = 0;
    // Counts non-zero bytes from the terminator to the end of the buffer. After NEW that covers
    // indexes 3 to 64, where letters of the longer first entry would remain if it were not wiped.
    for (size_t i = std::strlen(newPassword); i < sizeof newPassword; ++i) stale += newPassword[i] != '\0';
    report(reports, answerAnd(answer, {oldPassword, newPassword}) + "|" + std::to_string(stale));
    return 0;
  });
  ASSERT_TRUE(child.answerPassword("message 11085 NODE1", "old\n"));
  // Three rounds follow for the new password. Two different entries bring 11311, two empty ones
  // bring 1051, and the pair that agrees ends the loop. The old password is asked for once and not
  // again.
  ASSERT_TRUE(child.answerPassword("message 11345", "one-longer\n"));
  ASSERT_TRUE(child.answerPassword("message 11346", "two\n"));
  ASSERT_TRUE(child.answerPassword("message 11345", "\n"));
  ASSERT_TRUE(child.answerPassword("message 11346", "\n"));
  ASSERT_TRUE(child.answerPassword("message 11345", "new\n"));
  ASSERT_TRUE(child.answerPassword("message 11346", "new\n"));
  ASSERT_TRUE(WIFEXITED(child.finish()));
  EXPECT_EQ(child.reports(), "0|OLD|NEW|0");
  EXPECT_EQ(child.messageNumbers(), (Numbers{11085, 11345, 11346, 11311, 11345, 11346, 1051, 11345, 11346}));
  // Searches for the typed form and for the upper-cased form, so neither an echo by the terminal
  // nor a copy printed by the callback gets by.
  for (const char *typed : {"old", "one", "two", "new", "OLD", "NEW"})
    EXPECT_EQ(child.output().find(typed), std::string::npos) << typed;
}

TEST_F(ConsoleLoginOnTerminal, NewPasswordWithTheOldOneGivenAsksOnlyForTheNew) {
  TerminalChild child([](int reports) {
    // A password already present is taken as given, so prompt 11085 is left out and the questions
    // start with 11345.
    char oldPassword[65] = "OLD";
    char newPassword[65] = "";
    newPasswordRecord_t record{"NODE1", oldPassword, newPassword, LOGIN_PASSWORD_CAPACITY};
    report(reports, answerAnd(consoleLoginCallback(LOGIN_EVENT_NEW_PASSWORD, &record), {oldPassword, newPassword}));
    return 0;
  });
  ASSERT_TRUE(child.answerPassword("message 11345", "fresh\n"));
  ASSERT_TRUE(child.answerPassword("message 11346", "fresh\n"));
  ASSERT_TRUE(WIFEXITED(child.finish()));
  EXPECT_EQ(child.reports(), "0|OLD|FRESH");
  EXPECT_EQ(child.messageNumbers(), (Numbers{11345, 11346}));
}

TEST_F(ConsoleLoginOnTerminal, InterruptedNewPasswordAnswers173AndLeavesItEmpty) {
  TerminalChild child([](int reports) {
    catchInterrupts();
    char oldPassword[65] = "OLD";
    char newPassword[65] = "";
    newPasswordRecord_t record{"NODE1", oldPassword, newPassword, LOGIN_PASSWORD_CAPACITY};
    report(reports, answerAnd(consoleLoginCallback(LOGIN_EVENT_NEW_PASSWORD, &record), {oldPassword, newPassword}));
    return 0;
  });
  ASSERT_TRUE(child.answerPassword("message 11345", "fresh\n"));
  // The interrupt comes during the repetition, when the first entry is already complete. That
  // entry must not be handed over: the report "173|OLD|" has an empty new password and keeps the
  // old one.
  ASSERT_TRUE(child.answerPassword("message 11346", "fre\x03"));
  ASSERT_TRUE(WIFEXITED(child.finish()));
  EXPECT_EQ(child.reports(), "173|OLD|");
}

TEST_F(ConsoleLoginOnTerminal, ExpiredPasswordAsksForTheCurrentAndTheNewOne) {
  TerminalChild child([](int reports) {
    char current[65] = "";
    char fresh[65] = "";
    passwordExpiredRecord_t record{"NODE1", current, fresh, LOGIN_PASSWORD_CAPACITY};
    report(reports, answerAnd(consoleLoginCallback(LOGIN_EVENT_PASSWORD_EXPIRED, &record), {current, fresh}));
    return 0;
  });
  ASSERT_TRUE(child.answerPassword("message 11085 NODE1", "cur\n"));
  ASSERT_TRUE(child.answerPassword("message 11345", "next\n"));
  ASSERT_TRUE(child.answerPassword("message 11346", "next\n"));
  ASSERT_TRUE(WIFEXITED(child.finish()));
  EXPECT_EQ(child.reports(), "0|CUR|NEXT");
  // The notice of expiry, 11344, comes first, then the question for the current password, and last
  // the new one with its repetition.
  EXPECT_EQ(child.messageNumbers(), (Numbers{11344, 11085, 11345, 11346}));
}

TEST_F(ConsoleLoginOnTerminal, OpenRegistrationAsksForThePasswordAndTheContact) {
  TerminalChild child([](int reports) {
    char node[65] = "NEWNODE";
    char password[65] = "";
    char contact[256] = "";
    // The node name is given and only shown, in message 11329. The password and the contact are to
    // be filled in, each with its own capacity.
    openRegistrationRecord_t record{node, password, LOGIN_PASSWORD_CAPACITY, contact, LOGIN_CONTACT_CAPACITY};
    report(reports, answerAnd(consoleLoginCallback(LOGIN_EVENT_OPEN_REGISTRATION, &record), {node, password, contact}));
    return 0;
  });
  // The first entry is asked for with 11086 instead of 11345, while the repetition uses the same
  // 11346 as a password change.
  ASSERT_TRUE(child.answerPassword("message 11086", "pw\n"));
  ASSERT_TRUE(child.answerPassword("message 11346", "pw\n"));
  // The contact is ordinary text and not a password, so the test waits for its question and then
  // types the answer in a separate step.
  ASSERT_TRUE(child.waitFor("message 11087\n"));
  child.type("Backup team, room 4\n");
  ASSERT_TRUE(WIFEXITED(child.finish()));
  // The password comes back in upper case, but the contact keeps its letters as typed.
  EXPECT_EQ(child.reports(), "0|NEWNODE|PW|Backup team, room 4");
  EXPECT_EQ(child.messageNumbers(), (Numbers{11329, 11086, 11346, 11087}));
  EXPECT_NE(child.output().find("message 11329 NEWNODE\n"), std::string::npos);
}

TEST_F(ConsoleLoginOnTerminal, OpenRegistrationWithoutAContactBufferAsksOnlyForThePassword) {
  TerminalChild child([](int reports) {
    char node[65] = "NEWNODE";
    char password[65] = "";
    // A null contact buffer with capacity 0 says that no contact is wanted, so 11087 must be
    // missing from the messages.
    openRegistrationRecord_t record{node, password, LOGIN_PASSWORD_CAPACITY, nullptr, 0};
    report(reports, answerAnd(consoleLoginCallback(LOGIN_EVENT_OPEN_REGISTRATION, &record), {password}));
    return 0;
  });
  ASSERT_TRUE(child.answerPassword("message 11086", "pw\n"));
  ASSERT_TRUE(child.answerPassword("message 11346", "pw\n"));
  ASSERT_TRUE(WIFEXITED(child.finish()));
  EXPECT_EQ(child.reports(), "0|PW");
  EXPECT_EQ(child.messageNumbers(), (Numbers{11329, 11086, 11346}));
}

// A password that could not be read must not register the node with an
// empty one: the failure is the answer and no contact is asked for.
TEST_F(ConsoleLoginOnTerminal, InterruptedOpenRegistrationAnswers173) {
  TerminalChild child([](int reports) {
    catchInterrupts();
    char node[65] = "NEWNODE";
    char password[65] = "";
    char contact[256] = "";
    openRegistrationRecord_t record{node, password, LOGIN_PASSWORD_CAPACITY, contact, LOGIN_CONTACT_CAPACITY};
    report(reports, answerAnd(consoleLoginCallback(LOGIN_EVENT_OPEN_REGISTRATION, &record), {password, contact}));
    return 0;
  });
  ASSERT_TRUE(child.answerPassword("message 11086", "p\x03"));
  ASSERT_TRUE(WIFEXITED(child.finish()));
  // Nothing after either bar: both the password and the contact are still empty.
  EXPECT_EQ(child.reports(), "173||");
  // The sequence stops at the first password question, with neither the repetition 11346 nor the
  // contact question 11087.
  EXPECT_EQ(child.messageNumbers(), (Numbers{11329, 11086}));
}

TEST_F(ConsoleLoginOnTerminal, WrongPasswordIsReportedOnlyInTheForeground) {
  TerminalChild child([](int reports) {
    loginStatusRecord_t record{};
    record.status = LOGIN_STATUS_WRONG_PASSWORD;
    // The answer of the background call is not used; what counts is that the terminal shows
    // nothing from it.
    inBackground([&] { return consoleLoginCallback(LOGIN_EVENT_STATUS, &record); });
    // Marks the point between the two calls, so the output shows which of them wrote message 1051.
    // It goes to standard error, like the status messages, which keeps the two in order.
    std::fputs("foreground:\n", stderr);
    report(reports, std::to_string(consoleLoginCallback(LOGIN_EVENT_STATUS, &record)));
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(child.finish()));
  EXPECT_EQ(child.reports(), "0");
  EXPECT_EQ(child.output(), "foreground:\nmessage 1051\n");
}

}  // namespace
