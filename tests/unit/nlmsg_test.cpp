// The message object: opening repositories, the cache, formatting and the
// output functions.
#include <unistd.h>

#include <cstring>
#include <string>

#include "kvtypes.h"
#include "nlmsg_support.h"
#include "optclient.h"
#include "trace.h"

namespace {

// One message of each severity, a banner, a prompt and ordered inserts.
const char kSource[] =
    "1 Z \"plain %s\\n\"\n"
    "2 T \"text %d\\n\"\n"
    "3 R yn \"Go on? \"\n"
    "4 K \"kept\\n\"\n"
    "5 I \"info %d\\n\"\n"
    "6 W \"warning %s\\n\"\n"
    "7 E \"error\\n\"\n"
    "8 S \"severe\\n\"\n"
    "9 I \"File %s  not found .\\n\"\n"
    "10 Z \"a '%s' b ''c''\\n\"\n"
    "12 E \"first %2$s, then %1$s.\"\n"
    "13 Z \"%1$5d|%2$-4s|%3$.2f|%4$ld|%5$*d\"\n"
    "11000 I \"Banner %d\\n\"\n";

class Messages : public MessageFixture {
 protected:
  // The base SetUp has to come first, because load writes into its directory and opens the
  // repository through the object it creates.
  void SetUp() override {
    MessageFixture::SetUp();
    load(kSource);
  }
};

TEST_F(Messages, SeverityIShowsTheNumberModuloTenThousand) {
  // 11000 % 10000 is 1000, which gives the prefix ERQ1000I. The return value counts only the text
  // behind that prefix.
  EXPECT_EQ(nlprintf(11000, 3), 9);  // "Banner 3\n" after the prefix
  ASSERT_EQ(hookCalls().size(), 1u);
  EXPECT_EQ(hookCalls()[0].first, NL_SEV_I);
  EXPECT_EQ(hookCalls()[0].second, "ERQ1000I Banner 3\n");
}

TEST_F(Messages, PrefixOnlyForSeveritiesKToS) {
  const struct {
    unsigned msgNum;
    const char *expected;
  } cases[] = {
      {1, "plain x\n"},        {2, "text 7\n"},          {3, "Go on? "},      {4, "ERQ0004K kept\n"},
      {5, "ERQ0005I info 7\n"}, {6, "ERQ0006W warning x\n"}, {7, "ERQ0007E error\n"}, {8, "ERQ0008S severe\n"},
  };
  for (const auto &c : cases) {
    // Each message takes either one string or one int (or nothing).
    const char *text = c.msgNum == 2 || c.msgNum == 5 ? nlmessage(c.msgNum, 7) : nlmessage(c.msgNum, "x");
    EXPECT_STREQ(text, c.expected) << c.msgNum;
  }
}

TEST_F(Messages, EachSeverityGoesToItsHook) {
  // Messages 1 to 8 are listed in kSource in the order of the hook indexes, Z for 0 up to S for 7,
  // so message n belongs to hook n - 1.
  for (unsigned msgNum = 1; msgNum <= 8; ++msgNum) {
    hookCalls().clear();
    // The argument type must match the conversion in the message: 2 and 5 contain %d, and a
    // pointer passed there would be undefined behaviour.
    if (msgNum == 2 || msgNum == 5)
      nlprintf(msgNum, 1);
    else
      nlprintf(msgNum, "x");
    ASSERT_EQ(hookCalls().size(), 1u) << msgNum;
    EXPECT_EQ(hookCalls()[0].first, static_cast<int>(msgNum - 1)) << msgNum;
  }
}

TEST_F(Messages, WithoutAHookTheTextGoesToStandardOutput) {
  // An empty slot in the hook table selects the fallback, so the descriptor has to be captured
  // rather than the hook list read. The 13 is "warning disk" plus the newline.
  getNlsGlobalObjectHandle()->outputHook[NL_SEV_W] = nullptr;
  CapturedDescriptor out(STDOUT_FILENO);
  EXPECT_EQ(nlprintf(6, "disk"), 13);
  EXPECT_EQ(out.text(), "ERQ0006W warning disk\n");
  EXPECT_TRUE(hookCalls().empty());
}

TEST_F(Messages, OrderedInsertsStandInTheTextsOrder) {
  EXPECT_STREQ(nlmessage(12, "A", "B"), "ERQ0012E first B, then A.");
  // The last insert, %5$*d, uses two arguments: 3 is the width and 7 the value, which gives "  7".
  // 1L << 40 is 1099511627776 and would not fit a 32-bit conversion.
  EXPECT_STREQ(nlmessage(13, 42, "ab", 3.14159, 1L << 40, 3, 7), "   42|ab  |3.14|1099511627776|  7");
}

// Numbered conversions are the C library's positional ones: the library
// formats the same text and arguments as the ordered inserts should.
TEST_F(MessageFixture, OrderedInsertsAgreeWithTheLibrarysPositionalConversions) {
  const char *texts[] = {
      "%1$s %2$d %3$f %4$ld",
      "%4$ld %3$.1f %2$+d %1$s",
      "[%2$5d|%1$-7s|%4$lx|%3$e]",
      "%3$g%%%1$.3s%%%2$x%4$lu",
      "%2$o %4$#lX %1$10.2s %3$-9.3G.",
  };
  std::string source;
  // Message numbers start at 1, so text i becomes message i + 1. Z is used because it adds no
  // prefix that snprintf would not produce.
  for (size_t i = 0; i < std::size(texts); ++i) source += std::to_string(i + 1) + " Z \"" + texts[i] + "\"\n";
  load(source);
  for (size_t i = 0; i < std::size(texts); ++i) {
    char expected[256];
    std::snprintf(expected, sizeof expected, texts[i], "alpha", -42, 2.5, 1L << 40);
    EXPECT_STREQ(nlmessage(static_cast<unsigned>(i + 1), "alpha", -42, 2.5, 1L << 40), expected) << texts[i];
  }
}

TEST_F(Messages, ReturnsTheLengthAfterThePrefix) {
  char buffer[NL_MSG_BUFFER_SIZE];
  // "warning abc" and the newline make 12, although the buffer also holds the nine characters of
  // "ERQ0006W ". Message 1 has no prefix, so its 10 is the whole text.
  EXPECT_EQ(nlsprintf(buffer, 6, "abc"), 12);
  EXPECT_STREQ(buffer, "ERQ0006W warning abc\n");
  EXPECT_EQ(nlsprintf(buffer, 1, "abc"), 10);
}

TEST_F(Messages, WarningsAndAboveReachTheErrorLog) {
  CapturedStream log;
  logSetStream(log.stream());
  // nlprintf logs only once a log name is set; the text itself goes to the stream given to
  // logSetStream. Messages 3 (R) and 5 (I) are below W and must leave no trace in it.
  nlResetErrorLogName("kvoerror.log");
  nlprintf(3);
  nlprintf(5, 1);
  nlprintf(6, "w");
  nlprintf(7);
  nlprintf(8);
  EXPECT_EQ(log.text(), "ERQ0006W warning w\nERQ0007E error\nERQ0008S severe\n");
}

TEST_F(Messages, WithoutAnErrorLogNameNlprintfDoesNotLog) {
  CapturedStream log;
  logSetStream(log.stream());
  nlprintf(7);
  EXPECT_EQ(log.text(), "");
  char buffer[NL_MSG_BUFFER_SIZE];
  nlsprintf(buffer, 7);  // the buffer functions leave the name to the log writer
  EXPECT_EQ(log.text(), "ERQ0007E error\n");
}

TEST_F(Messages, ProgrammingInterfaceKindShowsNothingButStillLogs) {
  CapturedStream log;
  logSetStream(log.stream());
  nlResetErrorLogName("kvoerror.log");
  // This client kind turns off the display only: the length, 6 for "error" and its newline, is
  // still returned and the log still written.
  optClientKind = ctCLAPI;
  EXPECT_EQ(nlprintf(7), 6);
  EXPECT_TRUE(hookCalls().empty());
  EXPECT_EQ(log.text(), "ERQ0007E error\n");
}

TEST_F(Messages, TheSchedulerCopiesEveryMessageToTheScheduleLog) {
  CapturedStream schedule;
  logSetSchedStream(schedule.stream());
  // With this flag even severities that never reach the error log, such as Z, are copied. The
  // calls below go through five different output functions, and nlcprintf is the one that must not
  // add a line.
  getNlsGlobalObjectHandle()->schedulerFlag = 1;
  nlprintf(1, "a");
  nlfprintf(stdout, 5, 2);
  char buffer[NL_MSG_BUFFER_SIZE];
  nlsprintf(buffer, 1, "b");
  nlmessage(1, "c");
  nlMessage(1, buffer, "d");
  {
    // The inner scope restores standard error before the expectation runs, so a failure report is
    // not swallowed by the capture.
    CapturedDescriptor err(STDERR_FILENO);
    nlcprintf(1, "not copied");
  }
  EXPECT_EQ(schedule.text(), "plain a\nERQ0005I info 2\nplain b\nplain c\nplain d\n");
}

TEST_F(Messages, NlfprintfWritesTheStream) {
  CapturedStream stream;
  EXPECT_EQ(nlfprintf(stream.stream(), 6, "x"), 10);
  EXPECT_EQ(stream.text(), "ERQ0006W warning x\n");
  EXPECT_TRUE(hookCalls().empty());

  // For this client kind only stdout is silenced; another stream given by the caller is still
  // written.
  optClientKind = ctCLAPI;
  nlfprintf(stream.stream(), 1, "y");
  EXPECT_EQ(stream.text(), "ERQ0006W warning x\nplain y\n");
  CapturedDescriptor out(STDOUT_FILENO);
  nlfprintf(stdout, 1, "z");
  EXPECT_EQ(out.text(), "");
}

TEST_F(Messages, NlcprintfWritesStandardErrorWithoutLogs) {
  CapturedStream log;
  logSetStream(log.stream());
  nlResetErrorLogName("kvoerror.log");
  // Both a log stream and a log name are set, so the empty log at the end comes from nlcprintf
  // itself and not from missing setup.
  CapturedDescriptor err(STDERR_FILENO);
  EXPECT_EQ(nlcprintf(7), 6);
  EXPECT_EQ(err.text(), "ERQ0007E error\n");
  EXPECT_EQ(log.text(), "");
}

TEST_F(Messages, SuppressFlagSilencesTheBufferAndStreamFunctions) {
  // Each function reports suppression in its own way: nlsprintf, nlfprintf and nlcprintf return 0,
  // nlMessage returns -1 and nlmessage returns null. Buffers keep their old content. nlprintf
  // ignores the flag.
  getNlsGlobalObjectHandle()->suppressFlag = 1;
  char buffer[NL_MSG_BUFFER_SIZE] = "unchanged";
  EXPECT_EQ(nlsprintf(buffer, 1, "x"), 0);
  EXPECT_STREQ(buffer, "unchanged");
  EXPECT_EQ(nlMessage(1, buffer, "x"), -1);
  EXPECT_STREQ(buffer, "unchanged");
  EXPECT_EQ(nlmessage(1, "x"), nullptr);
  CapturedStream stream;
  EXPECT_EQ(nlfprintf(stream.stream(), 1, "x"), 0);
  EXPECT_EQ(stream.text(), "");
  EXPECT_EQ(nlcprintf(1, "x"), 0);
  EXPECT_EQ(nlprintf(1, "shown"), 12);
  ASSERT_EQ(hookCalls().size(), 1u);
  EXPECT_EQ(hookCalls()[0].second, "plain shown\n");
}

TEST_F(Messages, NlMessageFillsTheCallersBuffer) {
  char buffer[NL_MSG_BUFFER_SIZE];
  // Unlike nlsprintf, nlMessage returns a status, 0 or -1, and not a length. On failure the buffer
  // is still overwritten, with the question marks. Number 11 is a gap in kSource.
  EXPECT_EQ(nlMessage(5, buffer, 12), 0);
  EXPECT_STREQ(buffer, "ERQ0005I info 12\n");
  EXPECT_EQ(nlMessage(11, buffer), -1);
  EXPECT_STREQ(buffer, "?????");
  EXPECT_EQ(lastFailure(), "ERQ0106E ReadIndex: Message index not found for message 11.\n");
}

TEST_F(Messages, AMessageThatCannotBeHad) {
  // The numbers cover a gap between existing messages (11), zero, a value that would become 0 if
  // cut to 16 bits (65536), and one above the highest number in the source (30000).
  const struct {
    unsigned msgNum;
    const char *failure;
  } cases[] = {
      {11, "ERQ0106E ReadIndex: Message index not found for message 11.\n"},
      {0, "ERQ0106E ReadIndex: Message index not found for message 0.\n"},
      {65536, "ERQ0106E ReadIndex: Message index not found for message 65536.\n"},
      {30000, "ERQ0106E ReadIndex: Message index not found for message 30000.\n"},
  };
  for (const auto &c : cases) {
    hookCalls().clear();
    EXPECT_STREQ(nlmessage(c.msgNum), "?????") << c.msgNum;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lastFailure().rfind(c.failure, 0), 0u) << lastFailure();
    char buffer[NL_MSG_BUFFER_SIZE] = "unchanged";
    EXPECT_EQ(nlsprintf(buffer, c.msgNum), 0);
    EXPECT_EQ(nlprintf(c.msgNum), 0);
  }
}

// The index has an entry for every number, so a number above the highest
// one of the source is not found either; it never lands on the bytes of a
// message and takes them for a unit number.
TEST_F(MessageFixture, EveryNumberNotInTheSourceIsNotFound) {
  load("1 Z \"ab\"\n2 Z \"second\"\n");
  EXPECT_STREQ(nlmessage(33), "?????");
  EXPECT_EQ(lastFailure(), "ERQ0106E ReadIndex: Message index not found for message 33.\n");
  // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 65535 to 0 and the
  // loop would never end.
  for (unsigned msgNum = 3; msgNum <= UINT16_MAX; ++msgNum) {
    hookCalls().clear();
    ASSERT_EQ(GetMsg(msgNum), nullptr) << msgNum;
    ASSERT_EQ(lastFailure().rfind("ERQ0106E", 0), 0u) << msgNum << ": " << lastFailure();
  }
  // After more than 65000 failed lookups a message that exists must still be found.
  EXPECT_STREQ(nlmessage(2), "second");
}

TEST_F(Messages, ResponseString) {
  char response[NL_RESPONSE_SIZE] = "x";
  // Message 3 carries "yn" in the source. A message without a response string succeeds with an
  // empty one, whereas an unknown number fails with -1.
  EXPECT_EQ(nlresponse(3, response), 0);
  EXPECT_STREQ(response, "yn");
  EXPECT_EQ(nlresponse(1, response), 0);
  EXPECT_STREQ(response, "");
  EXPECT_EQ(nlresponse(11, response), -1);
}

TEST_F(Messages, PlainFormForTheProgrammingInterface) {
  char buffer[NL_MSG_BUFFER_SIZE];
  nlapimsg(9, buffer);
  // The insert goes together with one adjoining space, so "File %s  not" keeps two spaces; the
  // space before the full stop and the newline are dropped as well.
  EXPECT_STREQ(buffer, "ERQ0009I File  not found.");
  nlapimsg(10, buffer);
  // The quoted insert disappears with its quotes, leaving the spaces on both sides of it, and the
  // doubled quotes around c go too. Severity Z gets ERQ0000X with no space after it instead of its
  // own number.
  EXPECT_STREQ(buffer, "ERQ0000Xa  b c");
  std::strcpy(buffer, "kept");
  // An unknown number leaves the buffer alone, unlike nlMessage, which fills in question marks.
  nlapimsg(11, buffer);
  EXPECT_STREQ(buffer, "kept");
}

TEST_F(Messages, ErrorLogNameAndLoggingSwitch) {
  EXPECT_EQ(instance()->errorLogName, nullptr);
  EXPECT_EQ(instance()->loggingSwitch, 1u);
  EXPECT_EQ(instance()->schedLogLineStart, 1u);
  nlResetErrorLogName("one.log");
  EXPECT_STREQ(instance()->errorLogName, "one.log");
  // Null means no change: the name set before stays in force and is not cleared. Only nlterm,
  // further down, resets it.
  nlResetErrorLogName(nullptr);
  EXPECT_STREQ(instance()->errorLogName, "one.log");
  nlResetErrorLogName("two.log");
  EXPECT_STREQ(instance()->errorLogName, "two.log");
  SetMsgLoggingMode(0);
  EXPECT_EQ(instance()->loggingSwitch, 0u);
  nlterm();
  EXPECT_EQ(instance()->errorLogName, nullptr);
  EXPECT_EQ(instance()->repos, nullptr);
}

TEST_F(Messages, AfterNltermOnlyCachedMessagesRemain) {
  // This call puts message 7 into the cache, from which it is served after nlterm. Message 8 was
  // never fetched, so it would need the closed repository and comes back as question marks,
  // without a failure being reported.
  EXPECT_STREQ(nlmessage(7), "ERQ0007E error\n");
  nlterm();
  EXPECT_STREQ(nlmessage(7), "ERQ0007E error\n");
  hookCalls().clear();
  EXPECT_STREQ(nlmessage(8), "?????");
  EXPECT_TRUE(hookCalls().empty());
}

TEST_F(Messages, NothingIsShownOnceTheObjectIsDestroyed) {
  // Without an instance there is nothing to report through, so nlinit returns its error code but
  // no hook is called. TearDown destroys the object a second time after this test.
  destroyNlsGlobalObject();
  EXPECT_EQ(getNlsGlobalObjectHandle()->instance, nullptr);
  EXPECT_EQ(nlmessage(7), nullptr);
  EXPECT_EQ(nlprintf(7), 0);
  char buffer[NL_MSG_BUFFER_SIZE] = "unchanged";
  EXPECT_EQ(nlsprintf(buffer, 7), 0);
  EXPECT_EQ(nlinit("/nonexistent", 10, nullptr), RC_NLS_REPOSITORY_NOT_OPENED);
  EXPECT_TRUE(hookCalls().empty());
}

TEST_F(Messages, OverlongResultsAreCutAtTheBuffer) {
  std::string huge(5000, 'y');
  // The prefix counts towards the limit, and one byte is kept for the terminator. Message 12
  // repeats the check with numbered inserts.
  char *text = nlmessage(6, huge.c_str());
  EXPECT_EQ(std::strlen(text), NL_MSG_BUFFER_SIZE - 1u);
  text = nlmessage(12, huge.c_str(), huge.c_str());
  EXPECT_EQ(std::strlen(text), NL_MSG_BUFFER_SIZE - 1u);
}

// --- Opening a repository. ---

class Opening : public MessageFixture {
 protected:
  std::string header(uint8_t dateFormat, uint8_t timeFormat, uint8_t numberFormat) {
    // A header is 64 bytes: the control word in the first four, and the date, time and number
    // formats as single bytes at 20, 21 and 22. The rest stays zero.
    std::string unit(64, '\0');
    unit.replace(0, 4, "1R3V");
    unit[20] = static_cast<char>(dateFormat);
    unit[21] = static_cast<char>(timeFormat);
    unit[22] = static_cast<char>(numberFormat);
    return unit;
  }
};

TEST_F(Opening, AMissingRepositoryGives610) {
  std::string missing = path("missing.txt");
  EXPECT_EQ(nlinit(keep(missing), 10, nullptr), RC_NLS_REPOSITORY_NOT_OPENED);
  ASSERT_EQ(hookCalls().size(), 1u);
  EXPECT_EQ(hookCalls()[0].first, NL_SEV_E);
  EXPECT_EQ(hookCalls()[0].second, "ERQ0101E NLInit: Unable to open message repository '" + missing + "'.\n");
  // The failure is reported once, by nlinit. Later lookups return the question marks without
  // calling a hook again.
  hookCalls().clear();
  EXPECT_STREQ(nlmessage(1), "?????");
  EXPECT_TRUE(hookCalls().empty());
}

TEST_F(Opening, WithoutHookSixTheFailureGoesToStandardOutput) {
  getNlsGlobalObjectHandle()->outputHook[NL_SEV_E] = nullptr;
  std::string missing = path("missing.txt");
  CapturedDescriptor out(STDOUT_FILENO);
  EXPECT_EQ(nlinit(keep(missing), 10, nullptr), RC_NLS_REPOSITORY_NOT_OPENED);
  EXPECT_EQ(out.text(), "ERQ0101E NLInit: Unable to open message repository '" + missing + "'.\n");
  EXPECT_TRUE(hookCalls().empty());
}

TEST_F(Opening, AShortHeaderGives611) {
  // The control word is correct, so it is the missing remainder of the header that makes this
  // fail.
  std::string file = writeFile("short.txt", "1R3V");
  EXPECT_EQ(nlinit(keep(file), 10, nullptr), RC_NLS_HEADER_NOT_READ);
  EXPECT_EQ(lastFailure(),
            "ERQ0103E NLInit: Error trying to read header record from message repository '" + file + "'.\n");
}

TEST_F(Opening, AWrongControlWordGives612AndNothingIsRead) {
  std::string bytes = header(1, 1, 1);
  // Only the last letter of the control word differs; the three format bytes stay valid, so no
  // other check can cause the error.
  bytes.replace(0, 4, "1R3W");
  std::string file = writeFile("control.txt", bytes + std::string(64, '\0'));
  EXPECT_EQ(nlinit(keep(file), 10, nullptr), RC_NLS_INVALID_CONTROL_RECORD);
  EXPECT_EQ(lastFailure(), "ERQ0113E NLInit: Message repository '" + file + "' has an invalid control record.\n");
  EXPECT_EQ(instance()->repos, nullptr);
  hookCalls().clear();
  EXPECT_STREQ(nlmessage(1), "?????");
  EXPECT_TRUE(hookCalls().empty());
}

TEST_F(Opening, NumberFormatFromTheHeader) {
  const struct {
    uint8_t value;
    int rc;
    char thousands;
    char decimal;
  } cases[] = {
      {1, 0, ',', '.'}, {2, 0, ',', ','}, {3, 0, ' ', ','}, {4, 0, ' ', '.'},
      {5, 0, '.', ','}, {6, 0, '\'', ','}, {0, RC_NLS_INVALID_NUMBER_FORMAT, 0, 0},
      {7, RC_NLS_INVALID_NUMBER_FORMAT, 0, 0},
  };
  for (const auto &c : cases) {
    hookCalls().clear();
    // None of the expected separators is a question mark, so a separator that nlinit fails to set
    // shows up. This also stops a value from the previous case passing as the new one.
    nls.thousandsSep = nls.decimalSep = nls.decimalSep2 = '?';
    std::string file = writeFile("number" + std::to_string(c.value) + ".txt", header(1, 1, c.value));
    EXPECT_EQ(nlinit(keep(file), 10, nullptr), c.rc) << int(c.value);
    // The header's value is stored even when it is rejected: 0 and 7 are found here although
    // nlinit returns an error.
    EXPECT_EQ(optFormats.numberFormat, c.value);
    if (c.rc == 0) {
      EXPECT_EQ(nls.thousandsSep, c.thousands) << int(c.value);
      EXPECT_EQ(nls.decimalSep, c.decimal) << int(c.value);
      EXPECT_EQ(nls.decimalSep2, c.decimal) << int(c.value);
      EXPECT_TRUE(hookCalls().empty());
    } else {
      EXPECT_EQ(lastFailure(), "ERQ0112E NLInit: Invalid default number format.\n");
      EXPECT_EQ(instance()->repos, nullptr);
    }
  }
}

TEST_F(Opening, AUserNumberFormatOverridesTheHeader) {
  getNlsGlobalObjectHandle()->numberFormatFlag = 1;
  optFormats.numberFormat = 4;
  nls.thousandsSep = ' ';
  // A header value of 0 is normally rejected. That nlinit still returns 0 shows that the header's
  // number format is not even checked when the user has given one.
  std::string file = writeFile("user.txt", header(1, 1, 0));
  EXPECT_EQ(nlinit(keep(file), 10, nullptr), 0);
  EXPECT_EQ(optFormats.numberFormat, 4);
  EXPECT_EQ(nls.thousandsSep, ' ');
}

// The setters are plain function pointers and cannot carry state, so the object they are called
// with is recorded in these globals.
NlsInfoObject *dateSetterObject;
NlsInfoObject *timeSetterObject;
void recordDateSetter(NlsInfoObject *object) { dateSetterObject = object; }
void recordTimeSetter(NlsInfoObject *object) { timeSetterObject = object; }

TEST_F(Opening, DateAndTimeFormatsFromTheHeaderUnlessTheUserGaveThem) {
  NlsInfoObject *nlsObj = getNlsGlobalObjectHandle()->nlsObj;
  ASSERT_NE(nlsObj, nullptr);
  nlsObj->str.setDateFmt = recordDateSetter;
  nlsObj->str.setTimeFmt = recordTimeSetter;
  dateSetterObject = timeSetterObject = nullptr;
  std::string file = writeFile("formats.txt", header(4, 3, 1));
  EXPECT_EQ(nlinit(keep(file), 10, nullptr), 0);
  EXPECT_EQ(optFormats.dateFormat, 4);
  EXPECT_EQ(optFormats.timeFormat, 3);
  EXPECT_EQ(dateSetterObject, nlsObj);
  EXPECT_EQ(timeSetterObject, nlsObj);

  // Second round with the same file: the flags mark both formats as given by the user, so the 2s
  // must survive the header's 4 and 3, and neither setter may be called.
  dateSetterObject = timeSetterObject = nullptr;
  getNlsGlobalObjectHandle()->dateFormatFlag = 1;
  getNlsGlobalObjectHandle()->timeFormatFlag = 1;
  optFormats.dateFormat = 2;
  optFormats.timeFormat = 2;
  EXPECT_EQ(nlinit(keep(file), 10, nullptr), 0);
  EXPECT_EQ(optFormats.dateFormat, 2);
  EXPECT_EQ(optFormats.timeFormat, 2);
  EXPECT_EQ(dateSetterObject, nullptr);
  EXPECT_EQ(timeSetterObject, nullptr);
}

TEST_F(Opening, CodePageFlagsFromTestFlagsAndClientKind) {
  // These are positions in trTestVec.
  enum { ANSINLSREPOS = 41, OEMLOGMSGS = 42, OEMDISPLAY = 44, ANSIDISPLAY = 45 };
  std::string file = writeFile("flags.txt", header(1, 1, 1));
  NlsGlobalObject *object = getNlsGlobalObjectHandle();
  // A test flag of -1 means none is set. By default logs is 0 and repository is 1, while display
  // is 1 for the two command-line kinds and 0 for ctGUIBackup. Each flag changes one of the three
  // from that default: OEMDISPLAY, for example, turns the GUI's display from 0 to 1.
  const struct {
    int testFlag;
    cliType_t kind;
    uint32_t logs, repository, display;
  } cases[] = {
      {-1, ctCLBackup, 0, 1, 1},       {-1, ctCLAdmin, 0, 1, 1},   {-1, ctGUIBackup, 0, 1, 0},
      {OEMLOGMSGS, ctGUIBackup, 1, 1, 0}, {ANSINLSREPOS, ctCLBackup, 0, 0, 1},
      {OEMDISPLAY, ctGUIBackup, 0, 1, 1}, {ANSIDISPLAY, ctCLBackup, 0, 1, 0},
  };
  for (const auto &c : cases) {
    // Without this the flag of one case would stay on for the next.
    std::memset(trTestVec, 0, sizeof trTestVec);
    if (c.testFlag >= 0) trTestVec[c.testFlag].on = 1;
    optClientKind = c.kind;
    ASSERT_EQ(nlinit(keep(file), 10, nullptr), 0);
    EXPECT_EQ(object->oemLogMessages, c.logs) << c.testFlag << " " << c.kind;
    EXPECT_EQ(object->oemRepository, c.repository) << c.testFlag << " " << c.kind;
    EXPECT_EQ(object->oemDisplay, c.display) << c.testFlag << " " << c.kind;
  }
}

TEST_F(Opening, ASecondNlinitSwitchesRepositoryAndEmptiesTheCache) {
  // Both files use number 1 with different texts, so an entry left over from the first repository
  // would show as "first".
  std::string first = compile("1 Z \"first\"\n", "first.txt");
  std::string second = compile("1 Z \"second\"\n", "second.txt");
  ASSERT_EQ(nlinit(keep(first), 10, "first.log"), 0);
  EXPECT_STREQ(nlmessage(1), "first");
  ASSERT_EQ(nlinit(keep(second), 10, nullptr), 0);
  // A null log name in the second call keeps the name from the first.
  EXPECT_STREQ(instance()->errorLogName, "first.log");
  EXPECT_STREQ(nlmessage(1), "second");
}

// --- The cache. ---

class Cache : public MessageFixture {
 protected:
  void SetUp() override {
    MessageFixture::SetUp();
    std::string source;
    // Twelve messages against a cache of ten, so that tests can force evictions.
    for (int n = 1; n <= 12; ++n) source += std::to_string(n) + " Z \"message " + std::to_string(n) + "\"\n";
    load(source, 10);
    // The trace is the only sign of where a text came from: a message served from the cache looks
    // the same to the caller but writes no "read from the repository" line.
    Trace[TR_NLS] = 1;
    traceTo(trace_.stream());
  }

  // How often message n has been read from the file so far.
  size_t reads(int n) const {
    // The words on both sides of the number belong to the pattern; they keep message 1 from being
    // counted in the line of message 11.
    std::string line = "GetMsg: message " + std::to_string(n) + " read from the repository\n";
    std::string text = trace_.text();
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

  size_t entries() const {
    size_t count = 0;
    const NlsMsg *head = instance()->cacheHead;
    if (head == nullptr) return 0;
    const NlsMsg *entry = head;
    // The entries form a ring, so the walk ends on returning to the head, and a single entry
    // points to itself. The limit of 100 ends the walk if a damaged ring never leads back.
    do {
      ++count;
      EXPECT_EQ(entry->next->prev, entry);
      entry = entry->next;
    } while (entry != head && count <= 100);
    return count;
  }

  void fetch(int n) { EXPECT_EQ(std::string(nlmessage(n)), "message " + std::to_string(n)); }

  CapturedStream trace_;
};

TEST_F(Cache, ARepeatedMessageIsReadOnce) {
  fetch(5);
  fetch(5);
  fetch(5);
  EXPECT_EQ(reads(5), 1u);
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(instance()->cacheHead->next, instance()->cacheHead);
}

TEST_F(Cache, TheEleventhMessageEvictsTheFirst) {
  for (int n = 1; n <= 11; ++n) fetch(n);
  EXPECT_EQ(entries(), 10u);
  // The newest entry is the head.
  EXPECT_EQ(instance()->cacheHead->msgNum, 11);
  fetch(11);
  EXPECT_EQ(reads(11), 1u);
  fetch(1);
  EXPECT_EQ(reads(1), 2u);
}

TEST_F(Cache, AMessageFetchedAgainIsKept) {
  for (int n = 1; n <= 10; ++n) fetch(n);
  // This hit makes 1 recent again and leaves 2 as the oldest. Message 11 then evicts 2, so 1 is
  // still cached after one read while 2 has to be read a second time.
  fetch(1);
  fetch(11);
  fetch(1);
  EXPECT_EQ(reads(1), 1u);
  fetch(2);
  EXPECT_EQ(reads(2), 2u);
  EXPECT_EQ(entries(), 10u);
}

TEST_F(Cache, AFailedFetchLeavesTheCacheAsItWas) {
  fetch(1);
  fetch(2);
  // The source ends at 12. A failed lookup must neither add an entry nor evict one or move the
  // head.
  EXPECT_STREQ(nlmessage(40), "?????");
  EXPECT_EQ(entries(), 2u);
  EXPECT_EQ(instance()->cacheHead->msgNum, 2);
}

TEST_F(Cache, FlushEmptiesIt) {
  fetch(1);
  fetch(2);
  FlushNLSCache();
  EXPECT_EQ(instance()->cacheHead, nullptr);
  fetch(1);
  // The second read proves that the entry was really dropped and not just unlinked from the head.
  EXPECT_EQ(reads(1), 2u);
}

TEST_F(Cache, SizeZeroKeepsTheMessageInUse) {
  // Set after load, which opened the repository with room for ten. One entry stays even at size
  // zero, and each fetch replaces the one before.
  instance()->cacheSize = 0;
  fetch(1);
  fetch(2);
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(instance()->cacheHead->msgNum, 2);
}

}  // namespace
