// The trace facility: the object, class and test flags, the settings, the
// output calls and the status listings.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "dates.h"
#include "nlmsgcheck.h"
#include "strutil.h"
#include "trace_support.h"

namespace {

// While alive, no file of the process may grow (every write to a file fails
// with EFBIG, as on a full disk); SIGXFSZ is ignored meanwhile.
class NoRoomToWrite {
 public:
  // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
  // process. Only the soft limit becomes 0; the hard limit stays as it was, so the destructor can
  // raise the soft one again without privileges.
  NoRoomToWrite() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    savedHandler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = {0, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &none);
  }
  // Undone in the reverse order, so that the signal's old handling is not back while the limit is
  // still 0.
  ~NoRoomToWrite() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, savedHandler_);
  }
  // A copy would put the saved limit and handler back a second time, perhaps while another guard
  // is in force.
  NoRoomToWrite(const NoRoomToWrite &) = delete;
  NoRoomToWrite &operator=(const NoRoomToWrite &) = delete;

 private:
  struct rlimit saved_;
  sighandler_t savedHandler_;
};

using TraceObjectTest = TraceFixture;

TEST_F(TraceObjectTest, IsMadeOnceAndDeletedWithTheFlags) {
  TraceObject *object = getGlobalTraceObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(isTraceInitialized(), 1);
  // A second call succeeds too, but leaves the existing object in place, as the pointer comparison
  // shows.
  EXPECT_EQ(new_TraceObject(), 0);
  EXPECT_EQ(getGlobalTraceObject(), object);
  EXPECT_EQ(object->outputStream, nullptr);
  EXPECT_EQ(object->active, 0);
  EXPECT_EQ(object->wrapping, 0);
  EXPECT_EQ(object->terminal, 1);
  EXPECT_EQ(object->timeLineRestart, 1);
  EXPECT_EQ(object->firstEnable, 1);
  EXPECT_STREQ(trGetTraceFileName(), "");

  // Every class is switched on first, so the empty set below can only come from the deletion.
  std::memset(Trace, 1, sizeof Trace);
  delete_TraceObject();
  EXPECT_TRUE(flagsOn().empty());
  EXPECT_EQ(isTraceInitialized(), 0);
  EXPECT_EQ(getGlobalTraceObject(), nullptr);
}

TEST_F(TraceObjectTest, WithoutTheObjectNothingIsTraced) {
  delete_TraceObject();
  // The class is on, so the zero results below come from the missing object and not from a class
  // that is off.
  Trace[TR_TXN] = 1;
  EXPECT_EQ(trPrintf(TRACE_SRC, "x\n"), 0);
  EXPECT_EQ(trTracePoint(TRACE_SRC, TR_TXN, "x\n"), 0);
  EXPECT_EQ(trBegin("STDOUT"), -1);
  EXPECT_EQ(trGet(), nullptr);
  EXPECT_STREQ(trGetTraceFileName(), "");
  EXPECT_EQ(trGetTraceState(), 0);
  // Has no result to check: the call only has to return when there is no object.
  trClose();
}

// --- Class lists. ---

using ClassListTest = TraceFixture;

// The classes that ALL leaves off; a list has to name them, as "ALL INSTR" does, or name a group
// such as PERFORM that holds one.
const std::set<int> instrumentation = {TR_INSTR, TR_INSTR_CLIENT, TR_INSTR_VERBOSE, TR_INSTR_CLIENT_DETAIL};
// The classes that make trIsCommTracingEnabled answer 1. One of them is enough.
const std::set<int> communication = {TR_IPXSPX, TR_NETBIOS, TR_COMM, TR_COMMDETAIL, TR_COMMFULL, TR_NAMEDPIPES};

// Works on its own copy of the set, so the caller's set stays whole. A code that is not in the set
// is passed over.
std::set<int> without(std::set<int> set, const std::set<int> &removed) {
  for (int code : removed) set.erase(code);
  return set;
}

TEST_F(ClassListTest, NamesAndAggregatesSetTheFlags) {
  const std::set<int> all = codes(0, TRACE_CLASS_COUNT - 1);
  const std::set<int> service =
      without(all, {TR_NLS, TR_COMMDETAIL, TR_COMMFULL, TR_DIRDETAIL, TR_MEMORY, TR_MEMDETAIL, TR_INSTR,
                    TR_INSTR_CLIENT, TR_INSTR_VERBOSE, TR_INSTR_CLIENT_DETAIL});
  struct Case {
    const char *list;
    std::set<int> on;
  };
  // Names count in either case, may be parted by blanks or tabs, and are applied from left to
  // right, with '-' switching off. "ALLCOMM -COMM" sets four communication classes and takes COMM
  // away again; TIMESTAMP and PREFIX are there because it is the first list of its object. DEVELOP
  // leaves TIMESTAMP off whether it is added or removed, while "-ALL" and "-SERVICE" keep both
  // prefix classes.
  const Case cases[] = {
      {"SERVICE", service},
      {"DEVELOP", without(service, {TR_TIMESTAMP})},
      {"ALL", without(all, instrumentation)},
      {"ALL -MEMORY", without(all, {TR_MEMORY, TR_INSTR, TR_INSTR_CLIENT, TR_INSTR_VERBOSE, TR_INSTR_CLIENT_DETAIL})},
      {"-ALL", {TR_TIMESTAMP, TR_PREFIX}},
      {"ALL INSTR", without(all, {TR_INSTR_CLIENT, TR_INSTR_VERBOSE, TR_INSTR_CLIENT_DETAIL})},
      {"allproc", {TR_INCR, TR_TXN, TR_POLICY, TR_DIROPS, TR_FILEOPS, TR_FIOATTRIBS, TR_SESSION, TR_VERBINFO,
                   TR_SESSVERB, TR_VERBADMIN, TR_TIMESTAMP, TR_PREFIX}},
      {"AllComm Perform", {TR_COMM, TR_IPXSPX, TR_NETBIOS, TR_NAMEDPIPES, TR_CONFIG, TR_STATS,
                           TR_INSTR_CLIENT_DETAIL, TR_TIMESTAMP, TR_PREFIX}},
      {"OPTIONS NETWARE", {TR_CONFIG, TR_SMSDEBUG, TR_TIMESTAMP, TR_PREFIX}},
      {"  TXN\tPOLICY  ", {TR_TXN, TR_POLICY, TR_TIMESTAMP, TR_PREFIX}},
      {"-TIMESTAMP -PREFIX TXN", {TR_TXN}},
      {"ALLCOMM -COMM", {TR_IPXSPX, TR_NETBIOS, TR_NAMEDPIPES, TR_TIMESTAMP, TR_PREFIX}},
      {"ALLSESS -ALLSESS", {TR_TIMESTAMP, TR_PREFIX}},
      {"-SERVICE", {TR_TIMESTAMP, TR_PREFIX}},
      {"-DEVELOP", {TR_PREFIX}},
      {"", {TR_TIMESTAMP, TR_PREFIX}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    // Each case needs a new object, because only an object's first list switches the prefix
    // classes on. The deletion also clears the flags of the case before.
    delete_TraceObject();
    ASSERT_EQ(new_TraceObject(), 0);
    uint16_t sequence = trGetSeqNum();
    EXPECT_EQ(trEnable(c.list), 0);
    EXPECT_EQ(flagsOn(), c.on);
    bool anyCommunication = false;
    // The expected answer follows from the expected set: "ALLCOMM -COMM" still gives 1 through
    // IPXSPX, while "-ALL" gives 0.
    for (int code : communication) anyCommunication |= c.on.count(code) != 0;
    EXPECT_EQ(trIsCommTracingEnabled(), anyCommunication ? 1 : 0);
    // The sum is an int and does not wrap, so the check presumes a counter below 65535.
    EXPECT_EQ(trGetSeqNum(), sequence + 1);
    EXPECT_EQ(trGetTraceState(), 1);
  }
  // The hook record is not cleared inside the loop, so this covers all the cases at once.
  EXPECT_TRUE(shownErrors().empty());
}

TEST_F(ClassListTest, OnlyTheFirstListSwitchesThePrefixesOn) {
  EXPECT_EQ(trEnable("-TIMESTAMP TXN"), 0);
  EXPECT_EQ(flagsOn(), (std::set<int>{TR_TXN, TR_PREFIX}));
  // TIMESTAMP, removed by the first list, must not come back here: later lists change only the
  // classes they name.
  EXPECT_EQ(trEnable("POLICY"), 0);
  EXPECT_EQ(flagsOn(), (std::set<int>{TR_TXN, TR_POLICY, TR_PREFIX}));
  EXPECT_EQ(trEnable("COMM"), 0);
  EXPECT_EQ(trIsCommTracingEnabled(), 1);
  // COMM was the only communication class on, so the answer falls back to 0 with it.
  EXPECT_EQ(trEnable("-COMM"), 0);
  EXPECT_EQ(trIsCommTracingEnabled(), 0);
}

TEST_F(ClassListTest, AnUnknownNameStopsTheListAndKeepsEarlierClasses) {
  uint16_t sequence = trGetSeqNum();
  // The names before the unknown one take effect and POLICY behind it is not reached. The list
  // still counts as given: the prefix classes come on, the sequence number grows and tracing
  // becomes active.
  EXPECT_EQ(trEnable("TXN bogus POLICY"), -1);
  EXPECT_EQ(flagsOn(), (std::set<int>{TR_TXN, TR_TIMESTAMP, TR_PREFIX}));
  EXPECT_EQ(shownErrors(),
            std::vector<std::string>{"ERQ1823E 'BOGUS' is not a trace class or a trace class group.\n"});
  EXPECT_EQ(trGetSeqNum(), sequence + 1);
  EXPECT_EQ(trGetTraceState(), 1);

  // Cleared so that the next comparison sees one message only. The text names the class in upper
  // case and without its minus sign.
  hookCalls().clear();
  EXPECT_EQ(trEnable("-Nothing"), -1);
  EXPECT_EQ(shownErrors(),
            std::vector<std::string>{"ERQ1823E 'NOTHING' is not a trace class or a trace class group.\n"});
}

TEST_F(ClassListTest, TablesHoldEveryCodeInTheirOrder) {
  std::set<int> classCodes;
  for (const trClassEntry &entry : ClassTable) classCodes.insert(entry.code);
  // Comparing sets shows that no code is missing and none lies outside the range; a repeated code
  // would not show here.
  EXPECT_EQ(classCodes, codes(0, TRACE_CLASS_COUNT - 1));
  EXPECT_STREQ(ClassTable[0].name, "ERROR");
  EXPECT_STREQ(ClassTable[TRACE_CLASS_TABLE_SIZE - 1].name, "API_DETAIL");
  std::set<int> testCodes;
  for (const trTestEntry &entry : TestClassTable) testCodes.insert(entry.code);
  // Code 36 has no entry in the table of test flags, so it is taken out of the expected range.
  EXPECT_EQ(testCodes, without(codes(0, TRACE_TEST_COUNT - 1), {36}));
  EXPECT_STREQ(TestClassTable[16].name, "WEBEVENTLOG");
  EXPECT_STREQ(TestClassTable[17].name, "CONFIRMOBJTIME");
}

// --- Test flags. ---

using TestFlagTest = TraceFixture;

TEST_F(TestFlagTest, NamesWithAndWithoutValues) {
  // SetUp saves trTestVec but does not empty it, so a test that counts or compares entries has to
  // clear it itself.
  std::memset(trTestVec, 0, sizeof trTestVec);
  uint16_t sequence = trGetSeqNum();
  EXPECT_EQ(trProcTestFlags("POLLDELAYTIME:2000 NODETACH"), 0);
  EXPECT_EQ(trTestVec[TT_POLLDELAYTIME].on, 1);
  EXPECT_EQ(trTestVec[TT_POLLDELAYTIME].value, 2000u);
  EXPECT_EQ(trTestVec[TT_NODETACH].on, 1);
  // A name without ":value" stores 0 as its value.
  EXPECT_EQ(trTestVec[TT_NODETACH].value, 0u);
  EXPECT_EQ(trGetSeqNum(), sequence + 1);

  EXPECT_EQ(trProcTestFlags("agenttimeout:30 LongName"), 0);
  EXPECT_EQ(trTestVec[TT_AGENTTIMEOUT].value, 30u);
  EXPECT_EQ(trTestVec[TT_LONGNAME].on, 1);
  // The second list adds to the first, which makes four: POLLDELAYTIME, NODETACH, AGENTTIMEOUT and
  // LONGNAME.
  int on = 0;
  for (const trTestFlag &flag : trTestVec) on += flag.on;
  EXPECT_EQ(on, 4);
}

TEST_F(TestFlagTest, AllSetsEveryEntryButNone) {
  std::memset(trTestVec, 0, sizeof trTestVec);
  // ALL takes a value just as a single name does, and the 7 reaches each entry from 1 upwards.
  EXPECT_EQ(trProcTestFlags("ALL:7"), 0);
  EXPECT_EQ(trTestVec[TT_NONE].on, 0);
  for (int code = 1; code < TRACE_TEST_COUNT; ++code) {
    EXPECT_EQ(trTestVec[code].on, 1) << code;
    EXPECT_EQ(trTestVec[code].value, 7u) << code;
  }
}

TEST_F(TestFlagTest, AnUnknownNameIsReportedOnStandardError) {
  std::memset(trTestVec, 0, sizeof trTestVec);
  uint16_t sequence = trGetSeqNum();
  // Has to be in place before the call, because this report goes straight to the descriptor and
  // not through the message hooks.
  CapturedDescriptor err(STDERR_FILENO);
  EXPECT_EQ(trProcTestFlags("NODETACH bogus:4 RANDOM"), -1);
  EXPECT_EQ(err.text(), "Trace flag: 'BOGUS' not a valid trace flag\n");
  // The flag before the unknown name stays and the one behind it is not reached, as with class
  // lists. Unlike trEnable, a failing list leaves the sequence number alone.
  EXPECT_EQ(trTestVec[TT_NODETACH].on, 1);
  EXPECT_EQ(trTestVec[TT_RANDOM].on, 0);
  EXPECT_EQ(trGetSeqNum(), sequence);
}

// The first list of the process clears whatever the entries held; the check
// runs in a fresh process so that no earlier test has given a list.
void firstListClearsEveryEntry() {
  // The entry is on with value 9 before each of the two lists: the first list has to clear both
  // fields, the second has to leave the entry on.
  trTestVec[TT_RANDOM] = trTestFlag{1, 9};
  trProcTestFlags("NODETACH");
  bool cleared = trTestVec[TT_RANDOM].on == 0 && trTestVec[TT_RANDOM].value == 0;
  trTestVec[TT_RANDOM] = trTestFlag{1, 9};
  trProcTestFlags("NODETACH");
  bool keptLater = trTestVec[TT_RANDOM].on == 1;
  // The exit code carries the verdict to the parent process, which sees nothing else of this one.
  // It is 0 only if all three conditions hold.
  std::exit(cleared && keptLater && trTestVec[TT_NODETACH].on == 1 ? 0 : 1);
}

TEST(TestFlagFirstList, ClearsEveryEntry) {
  // This style runs the test program anew for the child, so its static state is fresh. The "fast"
  // style only forks, and the child would inherit any list that an earlier test has given.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(firstListClearsEveryEntry(), ::testing::ExitedWithCode(0), "");
  // Puts back the default style of GoogleTest for the death tests that follow.
  GTEST_FLAG_SET(death_test_style, "fast");
}

// --- Settings. ---

using TraceSettingsTest = TraceFixture;

TEST_F(TraceSettingsTest, ResetKeepsOnlyThePrefixClasses) {
  ASSERT_EQ(trEnable("ALL"), 0);
  ASSERT_EQ(trIsCommTracingEnabled(), 1);
  trMaxLen(20480);
  // Any stream other than stderr will do here; it makes the switch to stderr by the reset visible.
  trSet(stdout);
  uint16_t sequence = trGetSeqNum();
  // Counted from here, so that calls made while the classes were enabled do not matter. The reset
  // is expected to make one call per class.
  switchProcessCalls = 0;
  trReset();
  EXPECT_EQ(switchProcessCalls, TRACE_CLASS_COUNT);
  EXPECT_EQ(flagsOn(), (std::set<int>{TR_TIMESTAMP, TR_PREFIX}));
  // No communication class is left on.
  EXPECT_EQ(trIsCommTracingEnabled(), 0);
  EXPECT_EQ(trGet(), stderr);
  EXPECT_STREQ(trGetTraceFileName(), "");
  EXPECT_EQ(getGlobalTraceObject()->wrapping, 0);
  EXPECT_EQ(getGlobalTraceObject()->maximumSet, 0);
  EXPECT_EQ(trGetSeqNum(), sequence + 1);
  // The maximum can be given again.
  trMaxLen(10240);
  EXPECT_EQ(getGlobalTraceObject()->maximumSize, 10240u);
}

TEST_F(TraceSettingsTest, SmallAccessors) {
  trStartTracing();
  EXPECT_EQ(trGetTraceState(), 1);
  trStopTracing();
  EXPECT_EQ(trGetTraceState(), 0);
  trSet(capture_.stream());
  EXPECT_EQ(trGet(), capture_.stream());
  // The largest value that a uint16_t can hold has to come back unchanged.
  trSetSeqNum(65535);
  EXPECT_EQ(trGetSeqNum(), 65535);
  trRouteErrToFile(stdout);
  EXPECT_EQ(getGlobalTraceObject()->errorStream, stdout);
  trSetNoStdout();
  EXPECT_EQ(getGlobalTraceObject()->terminal, 0);
  Trace[TR_INSTR_CLIENT_DETAIL] = 1;
  trInstrDetailReset();
  EXPECT_EQ(Trace[TR_INSTR_CLIENT_DETAIL], 0);
  // Cleared by hand, since a new object starts with 1 and the check would otherwise hold without
  // the call.
  getGlobalTraceObject()->timeLineRestart = 0;
  trInstrReset();
  EXPECT_EQ(getGlobalTraceObject()->timeLineRestart, 1);
}

// --- Lines. ---

using TraceOutputTest = TraceFixture;

TEST_F(TraceOutputTest, PrintfWritesTheTextAndItsLength) {
  traceIntoCapture();
  // The result counts the finished text with its newline: "value 42\n" has 9 characters.
  EXPECT_EQ(trPrintf(TRACE_SRC, "value %d\n", 42), 9);
  Trace[TR_PREFIX] = 1;
  // The prefix is written but not counted, so the result is the 5 characters of "next\n". trPrint
  // below writes no prefix even though the class is on.
  EXPECT_EQ(trPrintf("module.cpp", 7, "next\n"), 5);
  EXPECT_EQ(trPrint("plain %s\n", "text"), 11);
  EXPECT_EQ(capture_.text(), "value 42\nmodule.cpp(   7): next\nplain text\n");
}

TEST_F(TraceOutputTest, LineLongerThanTheBufferIsCut) {
  traceIntoCapture();
  // Has to be longer than TRACE_BUFFER_SIZE for the cut to happen. One byte of the buffer goes to
  // the terminating null, hence the size less one.
  std::string longText(5000, 'x');
  EXPECT_EQ(trPrintf(TRACE_SRC, "%s", longText.c_str()), TRACE_BUFFER_SIZE - 1);
  EXPECT_EQ(capture_.text(), std::string(TRACE_BUFFER_SIZE - 1, 'x'));
}

TEST_F(TraceOutputTest, NothingWhenOutputIsNotPossible) {
  trSet(capture_.stream());
  EXPECT_EQ(trPrintf(TRACE_SRC, "inactive\n"), 0);  // not started yet
  trStartTracing();
  trStopTracing();
  EXPECT_EQ(trPrintf(TRACE_SRC, "stopped\n"), 0);
  EXPECT_EQ(trPrint("stopped\n"), 0);
  trStartTracing();
  // Shuts off only the terminal streams: the captured stream still gets its 21 characters, while
  // stdout below gets nothing.
  trSetNoStdout();
  EXPECT_EQ(trPrintf(TRACE_SRC, "a file still gets it\n"), 21);
  EXPECT_EQ(capture_.text(), "a file still gets it\n");

  CapturedDescriptor out(STDOUT_FILENO);
  trSet(stdout);
  EXPECT_EQ(trPrintf(TRACE_SRC, "terminal off\n"), 0);
  trSet(nullptr);
  EXPECT_EQ(trPrintf(TRACE_SRC, "no stream\n"), 0);
  EXPECT_EQ(out.text(), "");
}

TEST_F(TraceOutputTest, TerminalStreamsPrintToStandardOutput) {
  trStartTracing();
  CapturedDescriptor out(STDOUT_FILENO);
  trSet(stdout);
  trPrintf(TRACE_SRC, "to stdout\n");
  // A trace set to stderr also comes out on standard output, which is why one captured descriptor
  // receives both lines.
  trSet(stderr);
  trPrintf(TRACE_SRC, "to stderr\n");
  EXPECT_EQ(out.text(), "to stdout\nto stderr\n");
}

TEST_F(TraceOutputTest, TracePointsNeedTheirClass) {
  traceIntoCapture();
  // Shows that TR_ERROR does not let trace points of other classes through, unlike the logging
  // calls tested further down.
  Trace[TR_ERROR] = 1;
  EXPECT_EQ(trTracePoint(TRACE_SRC, TR_TXN, "off\n"), 0);
  EXPECT_EQ(trNlsTracePoint(TRACE_SRC, TR_TXN, NL_CHECKED(11288, "off")), 0);
  // The count itself is one past the last valid code, so this class must be refused and not looked
  // up in Trace.
  EXPECT_EQ(trTracePoint(TRACE_SRC, TRACE_CLASS_COUNT, "out of range\n"), 0);
  Trace[TR_TXN] = 1;
  EXPECT_EQ(trTracePoint(TRACE_SRC, TR_TXN, "on %d\n", 1), 5);
  EXPECT_GT(trNlsTracePoint(TRACE_SRC, TR_TXN, NL_CHECKED(11288, "x")), 0);
  EXPECT_EQ(capture_.text(), "on 1\nTrace output goes to the file 'x'.\n");
}

TEST_F(TraceOutputTest, NlsPrintfWritesTheRepositoryText) {
  traceIntoCapture();
  const std::string text = "Trace output goes to the file 'name'.\n";
  // This message is written without a message number in front, so the result is the length of the
  // whole text.
  EXPECT_EQ(trNlsPrintf(TRACE_SRC, NL_CHECKED(11288, "name")), static_cast<int>(text.size()));
  EXPECT_EQ(trNlsPrintf(TRACE_SRC, 9999), 0);  // no such message: nothing
  EXPECT_EQ(capture_.text(), text);
}

// TIMESTAMP: date, time of day and milliseconds; PID and TID in brackets;
// ": " behind any of them; PREFIX: module padded to 10 and the line in 4.
TEST_F(TraceOutputTest, LinePrefixLayout) {
  char pid[16];
  // The precision pads the process id with zeros to at least six digits, as the trace line does.
  std::snprintf(pid, sizeof pid, "%.6u", static_cast<unsigned>(getpid()));
  struct Case {
    std::set<int> flags;
    std::string pattern;  // a regular expression; DATE and TIME stand for the texts of dateFmt
  };
  const Case cases[] = {
      {{TR_TIMESTAMP, TR_PID, TR_PREFIX},
       "DATE TIME\\.[0-9]{4} \\[" + std::string(pid) + "\\] : mymodule  \\(  42\\): the text\n"},
      {{TR_TIMESTAMP}, "DATE TIME\\.[0-9]{4} : the text\n"},
      {{TR_PID}, "\\[" + std::string(pid) + "\\] : the text\n"},
      {{TR_TID, TR_PREFIX}, "\\[0\\] : mymodule  \\(  42\\): the text\n"},
      {{TR_PREFIX}, "mymodule  \\(  42\\): the text\n"},
      {{}, "the text\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    CapturedStream capture;
    trSet(capture.stream());
    trStartTracing();
    // The flags are set directly and not through trEnable, whose first list would add TIMESTAMP
    // and PREFIX to each case.
    std::memset(Trace, 0, sizeof Trace);
    for (int code : c.flags) Trace[code] = 1;
    // The line takes its own time somewhere between the two readings. If the second changes
    // meanwhile, the line can match only one of them, so either match is accepted.
    nfDate before;
    dateLocal(&before);
    trPrintf("mymodule", 42, "the text\n");
    nfDate after;
    dateLocal(&after);
    bool matched = false;
    for (const nfDate &date : {before, after}) {
      char dateText[DATE_TEXT_SIZE];
      char timeText[DATE_TEXT_SIZE];
      dateFmt(&date, dateText, timeText);
      std::string pattern = std::regex_replace(c.pattern, std::regex("DATE"), dateText);
      // Only the part of the time text before its first blank is used; with no blank, find gives
      // npos and the whole text stays.
      pattern = std::regex_replace(pattern, std::regex("TIME"), std::string(timeText).substr(0, std::string(timeText).find(' ')));
      matched |= std::regex_match(capture.text(), std::regex(pattern));
    }
    EXPECT_TRUE(matched) << capture.text();
    // capture ends with this pass of the loop, so the trace has to let go of its stream first.
    // TearDown looks only for the stream of capture_.
    trSet(nullptr);
  }
}

TEST_F(TraceOutputTest, TimeLineBeforeEachLineUnderInstr) {
  traceIntoCapture();
  // The first line shows zero times because a new object starts with timeLineRestart at 1.
  Trace[TR_INSTR] = 1;
  trPrintf(TRACE_SRC, "first\n");
  // Gives the second line a measurable distance: 2000 microseconds are the 0.002 sec and 2.0 msec
  // checked at the end as lower bounds.
  usleep(2000);
  trNlsPrintf(TRACE_SRC, NL_CHECKED(11288, "second"));
  // Starts the clock again, so "third" shows zeros like the first line. The trPrint line between
  // them gets no time line.
  trInstrReset();
  trPrint("not for trPrint\n");
  trPrintf(TRACE_SRC, "third\n");
  std::string text = capture_.text();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      text, match,
      std::regex("Time:     0\\.000 sec  Diff:       0\\.0 msec,\nfirst\n"
                 "Time: +([0-9]+\\.[0-9]{3}) sec  Diff: +([0-9]+\\.[0-9]) msec,\n"
                 "Trace output goes to the file 'second'\\.\n"
                 "not for trPrint\n"
                 "Time:     0\\.000 sec  Diff:       0\\.0 msec,\nthird\n")))
      << text;
  EXPECT_GE(std::stod(match[1]), 0.002);
  EXPECT_GE(std::stod(match[2]), 2.0);
}

TEST_F(TraceOutputTest, TrIdWritesTheModuleAndALineNumber) {
  traceIntoCapture();
  TrId();
  // The text is a prefix alone, with no newline, and names the module traceout and not this test.
  // The pattern wants exactly four digits, with no padding blanks.
  EXPECT_TRUE(std::regex_match(capture_.text(), std::regex("traceout\\([0-9]{4}\\): "))) << capture_.text();
}

TEST_F(TraceOutputTest, VerbDumpsWriteNothing) {
  traceIntoCapture();
  // Both classes are on, so the empty capture is not due to a class that is off.
  Trace[TR_VERBINFO] = Trace[TR_VERBADMIN] = 1;
  const unsigned char verb[] = {0, 4, 0x1E, 0xA5};
  trLogVerb(verb);
  trPrintVerb(verb);
  EXPECT_EQ(capture_.text(), "");
}

// --- Logged lines. ---

using LoggedLineTest = TraceFixture;

TEST_F(LoggedLineTest, LogPrintfLogsAlwaysAndTracesUnderItsClassOrError) {
  CapturedStream log;
  logSetStream(log.stream());
  trSet(capture_.stream());
  // Without active tracing: logged, not traced, result 0.
  EXPECT_EQ(trLogPrintf(TRACE_SRC, TR_TXN, "one %d\n", 1), 0);
  trStartTracing();
  // The result is 4, the length of "two\n", although the line is only logged: it depends on
  // tracing being active, not on the class.
  EXPECT_EQ(trLogPrintf(TRACE_SRC, TR_TXN, "two\n"), 4);
  Trace[TR_TXN] = 1;
  // The extra bit does not change which class is meant, so TR_TXN lets the line through.
  EXPECT_EQ(trLogPrintf(TRACE_SRC, TR_TXN | TR_CLASS_IGNORED_BIT, "three\n"), 6);
  Trace[TR_TXN] = 0;
  // TR_ERROR alone lets the next two lines into the trace: "four", whose class is out of range,
  // and "five", whose class TR_TXN is off.
  Trace[TR_ERROR] = 1;
  EXPECT_EQ(trLogPrintf(TRACE_SRC, TRACE_CLASS_COUNT + 5, "four\n"), 5);
  Trace[TR_PREFIX] = 1;
  // Here the prefix does count: the module padded to 10, "(  12): " with 8 and "five\n" with 5
  // make 23. trPrintf leaves its prefix out of the result.
  EXPECT_EQ(trLogPrintf("mod", 12, TR_TXN, "five\n"), 23);
  EXPECT_EQ(log.text(), "one 1\ntwo\nthree\nfour\nmod       (  12): five\n");
  EXPECT_EQ(capture_.text(), "three\nfour\nmod       (  12): five\n");
}

TEST_F(LoggedLineTest, MessagesUpTo9999AreShownTracedAndCopied) {
  CapturedStream log;
  logSetStream(log.stream());
  CapturedStream errors;
  trRouteErrToFile(errors.stream());
  traceIntoCapture();
  const std::string text = "ERQ1826E The trace file 'f' could not be opened; tracing has been reset.\n";
  // The text goes out with its "ERQ1826E " part, but the result leaves that part out.
  int length = static_cast<int>(text.size()) - NL_PREFIX_LENGTH;
  // With the class off, the message is still logged and copied to the error stream; just the trace
  // stays empty.
  EXPECT_EQ(trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(1826, "f")), length);
  EXPECT_EQ(capture_.text(), "");
  Trace[TR_TXN] = 1;
  EXPECT_EQ(trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(1826, "f")), length);
  // The message layer logs severity E itself, once per message.
  EXPECT_EQ(log.text(), text + text);
  EXPECT_EQ(capture_.text(), text);
  EXPECT_EQ(errors.text(), text + text);
  // With an error stream set, the message goes there and the output hooks are not called.
  EXPECT_TRUE(hookCalls().empty());
}

TEST_F(LoggedLineTest, MessagesFrom10000AreLoggedOnceAndTracedUnderTheirClass) {
  CapturedStream log;
  logSetStream(log.stream());
  CapturedStream errors;
  trRouteErrToFile(errors.stream());
  trSet(capture_.stream());
  // A message number in this range is shown reduced: 21150 appears as ERQ1150E.
  const std::string text = "ERQ1150E The table of memory pools could not be allocated.\n";
  int length = static_cast<int>(text.size()) - NL_PREFIX_LENGTH;
  EXPECT_EQ(trNlsLogPrintf(TRACE_SRC, TR_MEMORY, NL_CHECKED(21150)), 0);  // not active: logged only
  trStartTracing();
  EXPECT_EQ(trNlsLogPrintf(TRACE_SRC, TR_MEMORY, NL_CHECKED(21150)), length);
  Trace[TR_MEMORY] = 1;
  Trace[TR_PREFIX] = 1;
  // The result leaves out both the line prefix and the message number, so it equals the one
  // before. The log line does carry the prefix.
  EXPECT_EQ(trNlsLogPrintf("pool.cpp", 9, TR_MEMORY, NL_CHECKED(21150)), length);
  const std::string prefixed = "pool.cpp  (   9): " + text;
  EXPECT_EQ(log.text(), text + text + prefixed);
  EXPECT_EQ(capture_.text(), prefixed);
  // Messages of this range are not copied to the error stream, unlike those up to 9999.
  EXPECT_EQ(errors.text(), "");
}

// Gives the tests a way into the va_list form. NL_CHECKED supplies the message number and its
// inserts together, so they fill msgNum and the variable arguments. The result is kept in a
// variable because va_end has to run before the return.
int vLogPrintf(int traceClass, unsigned msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int result = trNlsvLogPrintf(TRACE_SRC, traceClass, msgNum, args);
  va_end(args);
  return result;
}

TEST_F(LoggedLineTest, VaListFormLogsEveryNumberOnceAndCopiesTheLowOnes) {
  CapturedStream log;
  logSetStream(log.stream());
  CapturedStream errors;
  trRouteErrToFile(errors.stream());
  traceIntoCapture();
  Trace[TR_TXN] = 1;
  const std::string low = "ERQ1825E The trace file 'x' could not be closed.\n";
  EXPECT_EQ(vLogPrintf(TR_TXN, NL_CHECKED(1825, "x")), static_cast<int>(low.size()) - NL_PREFIX_LENGTH);
  const std::string high = "ERQ1153E Memory pool 7 cannot be destroyed: it is not in use.\n";
  EXPECT_EQ(vLogPrintf(TR_TXN, NL_CHECKED(21153, 7)), static_cast<int>(high.size()) - NL_PREFIX_LENGTH);
  // Both numbers reach the log and the trace once each, but only the low one reaches the error
  // stream.
  EXPECT_EQ(log.text(), low + high);
  EXPECT_EQ(capture_.text(), low + high);
  EXPECT_EQ(errors.text(), low);
  trStopTracing();
  EXPECT_EQ(vLogPrintf(TR_TXN, NL_CHECKED(1825, "y")), 0);
  EXPECT_EQ(errors.text(), low);  // copies only while output is possible
}

TEST_F(LoggedLineTest, TheMessageIsNeverUsedAsAFormat) {
  CapturedStream log;
  logSetStream(log.stream());
  traceIntoCapture();
  Trace[TR_TXN] = 1;
  // The insert itself holds conversion marks. If the finished message were used as a format again,
  // %s would read and %n would write through arguments that were not passed.
  trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(1825, "100%s%n%d"));
  trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(21159, "50%n%s", 3));
  EXPECT_EQ(capture_.text(),
            "ERQ1825E The trace file '100%s%n%d' could not be closed.\n"
            "The text '50%n%s' could not be copied into memory pool 3.\n");
}

// --- errno. ---

using TraceErrnoTest = TraceFixture;

TEST_F(TraceErrnoTest, EveryOutputCallKeepsErrno) {
  CapturedStream log;
  logSetStream(log.stream());
  CapturedStream errors;
  trRouteErrToFile(errors.stream());
  // Nearly everything is switched on, so that the calls below run through their prefix, time line
  // and class code and do not return early.
  ASSERT_EQ(trEnable("ALL INSTR INSTR_VERBOSE"), 0);
  // Given before trBegin, so that the file is a wrap-around file. The case with 300 lines
  // overfills it: the time lines alone take 43 characters each, 12900 in all against 10240.
  trMaxLen(10240);
  ASSERT_EQ(trBegin(path("trace.out").c_str()), 0);
  const unsigned char data[] = "some bytes";
  struct Case {
    const char *name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"trPrintf", [] { trPrintf(TRACE_SRC, "x\n"); }},
      {"trNlsPrintf", [] { trNlsPrintf(TRACE_SRC, NL_CHECKED(11288, "x")); }},
      {"trTracePoint", [] { trTracePoint(TRACE_SRC, TR_TXN, "x\n"); }},
      {"trNlsTracePoint", [] { trNlsTracePoint(TRACE_SRC, TR_TXN, NL_CHECKED(11288, "x")); }},
      {"trLogPrintf", [] { trLogPrintf(TRACE_SRC, TR_TXN, "x\n"); }},
      {"trNlsLogPrintf low", [] { trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(1825, "x")); }},
      {"trNlsLogPrintf high", [] { trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(21150)); }},
      {"trNlsvLogPrintf", [] { vLogPrintf(TR_TXN, NL_CHECKED(21150)); }},
      {"trPrint", [] { trPrint("x\n"); }},
      {"trPrintStr", [&data] { trPrintStr(data, 10, PRINT_HEX_GROUPED); }},
      {"TrId", [] { TrId(); }},
      {"trQuery", [] { trQuery(); }},
      {"trPrintInstr", [] { for (unsigned s = 0; s <= TR_INSTR_SAMPLES; ++s) trPrintInstr(s); }},
      {"trPrintInstrDetail", [] { for (unsigned s = 0; s <= TR_INSTR_DETAIL_SAMPLES; ++s) trPrintInstrDetail(s); }},
      {"trPrintInstrAPI", [] { for (unsigned s = 0; s <= TR_INSTR_API_SAMPLES; ++s) trPrintInstrAPI(s); }},
      {"many lines", [] { for (int i = 0; i < 300; ++i) trPrintf(TRACE_SRC, "line %d\n", i); }},
  };
  {
    // trStatus writes to standard output, so it is run apart from the table, with the descriptor
    // captured just for this block.
    CapturedDescriptor out(STDOUT_FILENO);
    errno = 4242;
    trStatus(TR_STATUS_ALL);
    EXPECT_EQ(errno, 4242) << "trStatus";
  }
  for (const Case &c : cases) {
    // Set again right before each call, because the test framework may change errno in between.
    // Linux has no error numbered 4242, so a value left behind by a system call would be noticed.
    errno = 4242;
    c.call();
    EXPECT_EQ(errno, 4242) << c.name;
  }
  errno = 4242;
  trClose();
  EXPECT_EQ(errno, 4242) << "trClose";

  // A write that fails (and closes the file) keeps it too.
  CapturedDescriptor out(STDOUT_FILENO);
  trStartTracing();
  errno = 4242;
  std::string name = path("full.trace");
  {
    NoRoomToWrite full;
    // trBegin itself writes to the new file, and this is the write that fails. It still returns 0,
    // since the file could be opened.
    ASSERT_EQ(trBegin(name.c_str()), 0);
  }
  EXPECT_EQ(errno, 4242) << "failing write";
}

TEST_F(TraceErrnoTest, AFailingWriteClosesTheFileAndResetsTracing) {
  CapturedDescriptor out(STDOUT_FILENO);
  // Switched on so that the reset has something to clear, which the last check looks at.
  Trace[TR_TXN] = 1;
  trStartTracing();
  // The trace file is a regular file (nothing else is opened as one) that
  // takes no byte.
  std::string name = path("full.trace");
  {
    // The limit holds for the whole process, so the guard ends before the checks, whose output may
    // itself go to a file.
    NoRoomToWrite full;
    ASSERT_EQ(trBegin(name.c_str()), 0);
  }
  EXPECT_EQ(shownErrors(), std::vector<std::string>{"ERQ1830E Writing to the trace file '" + name +
                                                     "' failed; the file has been closed and tracing reset.\n"});
  EXPECT_EQ(trGet(), stderr);
  EXPECT_STREQ(trGetTraceFileName(), "");
  EXPECT_EQ(Trace[TR_TXN], 0);
}

// --- Buffer dumps. ---

using BufferDumpTest = TraceFixture;

// Produces the reference for the dump tests by calling PrintStr directly on a stream of its own,
// with no trace involved.
std::string printed(const unsigned char *data, int length, int mode) {
  CapturedStream reference;
  PrintStr(reference.stream(), data, length, mode);
  return reference.text();
}

TEST_F(BufferDumpTest, PlainStreamsGetWhatPrintStrWrites) {
  const unsigned char data[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd\x01";
  traceIntoCapture();
  std::string expected;
  for (int mode : {PRINT_EBCDIC, PRINT_TEXT, PRINT_HEX, PRINT_HEX_GROUPED, PRINT_TEXT_OR_HEX}) {
    // 41 bytes are 26 capitals, 10 digits, 4 small letters and the control byte at the end, so
    // each mode also meets a byte that cannot be printed.
    trPrintStr(data, 41, mode);
    expected += printed(data, 41, mode);
  }
  EXPECT_EQ(capture_.text(), expected);
  trStopTracing();
  trPrintStr(data, 41, PRINT_HEX);
  // The dump asked for after the stop adds nothing, so the expected text is still the same.
  EXPECT_EQ(capture_.text(), expected);
}

TEST_F(BufferDumpTest, ConsoleGetsTheData) {
  ConsoleRecord record;
  trInstallConsoleCallback(recordConsole, &record);
  trStartTracing();
  ASSERT_EQ(trBegin("console"), 0);
  // Drops whatever trBegin has reported to the callback, so that only the dump is compared.
  record.calls.clear();
  const unsigned char data[] = "raw data";
  // The console gets the first 3 bytes as they are, although the mode asks for hex.
  trPrintStr(data, 3, PRINT_HEX);
  EXPECT_EQ(record.calls, (std::vector<std::pair<int, std::string>>{{TR_CONSOLE_TEXT, "raw"}}));
}

TEST_F(BufferDumpTest, WrapAroundFileReservesTheEstimatedSize) {
  unsigned char data[64];
  for (int i = 0; i < 64; ++i) data[i] = static_cast<unsigned char>('a' + i % 26);
  struct Case {
    int length;
    int mode;
    unsigned long reserved;
  };
  // Plain hex takes two characters a byte, text modes one. The grouped figures fit two a byte, one
  // more for each further group of 4 bytes and one more for each further 32 bytes: 10 bytes give
  // 20 + 2 = 22, 32 give 64 + 7 = 71, and 40 give 80 + 9 + 1 = 90.
  const Case cases[] = {
      {10, PRINT_HEX, 20},         {4, PRINT_HEX_GROUPED, 8},  {10, PRINT_HEX_GROUPED, 22},
      {32, PRINT_HEX_GROUPED, 71}, {40, PRINT_HEX_GROUPED, 90}, {10, PRINT_TEXT, 10},
      {10, PRINT_TEXT_OR_HEX, 10}, {10, PRINT_EBCDIC, 10},
  };
  trMaxLen(10240);
  ASSERT_EQ(trBegin(path("dump.out").c_str()), 0);
  // Cleared after trBegin, so that no prefix or time line is written in front of the dump and
  // shifts the offsets.
  std::memset(Trace, 0, sizeof Trace);
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes, mode " << c.mode);
    // The header tells where the next record will go. The file is read while the trace still has
    // it open, so each call must have written its data and the new offset by the time it returns.
    unsigned long before = nextRecordOffset(readFile(path("dump.out")));
    trPrintStr(data, c.length, c.mode);
    std::string content = readFile(path("dump.out"));
    EXPECT_EQ(nextRecordOffset(content), before + c.reserved);
    std::string dump = printed(data, c.length, c.mode);
    EXPECT_EQ(content.substr(before, dump.size()), dump);
    // The next record starts at the end of the reserved space.
    trPrint("next\n");
    content = readFile(path("dump.out"));
    EXPECT_EQ(content.substr(before + c.reserved, 5), "next\n");
  }
}

// Data that is not single-byte text in the locale is dumped in hex by the
// text-or-hex mode: the space reserved for it is that of the hex dump, so
// the next record does not overwrite its second half.
int noSingleByteText(const char *) { return 0; }

TEST_F(BufferDumpTest, TextOrHexDumpInHexReservesTheHexSize) {
  const unsigned char data[] = "0123456789";
  trMaxLen(10240);
  ASSERT_EQ(trBegin(path("dump.out").c_str()), 0);
  std::memset(Trace, 0, sizeof Trace);
  // nls is shared by the whole process, so the function is put back before the first ASSERT below,
  // which may leave the test early.
  int (*saved)(const char *) = nls.str.isSBCSStr;
  nls.str.isSBCSStr = noSingleByteText;
  unsigned long before = nextRecordOffset(readFile(path("dump.out")));
  trPrintStr(data, 10, PRINT_TEXT_OR_HEX);
  // The reference has to be made while the replaced function is still in place, or it would come
  // out as text.
  std::string dump = printed(data, 10, PRINT_TEXT_OR_HEX);
  nls.str.isSBCSStr = saved;
  ASSERT_EQ(dump, printed(data, 10, PRINT_HEX));
  trPrint("next\n");
  std::string content = readFile(path("dump.out"));
  EXPECT_EQ(content.substr(before, dump.size()), dump);
  // The dump of 10 bytes is 20 characters long, so the next record is expected at before + 20 and
  // not at before + 10.
  EXPECT_EQ(content.substr(before + dump.size(), 5), "next\n");
}

// --- Status. ---

using TraceStatusTest = TraceFixture;

TEST_F(TraceStatusTest, ListsTheClassesOnOffOrAll) {
  // The headings are messages; with the recording hooks they would not appear in the captured
  // output.
  messagesToStandardOutput();
  trStartTracing();
  Trace[TR_TXN] = Trace[TR_POLICY] = 1;
  std::string on, off, all, other;
  {
    CapturedDescriptor out(STDOUT_FILENO);
    trStatus(TR_STATUS_ON);
    on = out.text();
  }
  {
    CapturedDescriptor out(STDOUT_FILENO);
    trStatus(TR_STATUS_OFF);
    off = out.text();
  }
  {
    CapturedDescriptor out(STDOUT_FILENO);
    trStatus(TR_STATUS_ALL);
    all = out.text();
  }
  {
    CapturedDescriptor out(STDOUT_FILENO);
    // Neither an unknown selection nor a valid one after tracing has stopped prints anything, so
    // both are collected in one text.
    trStatus(104);
    trStopTracing();
    trStatus(TR_STATUS_ON);
    other = out.text();
  }
  EXPECT_EQ(on, "Trace classes that are on:\n          POLICY\n          TXN\n");
  const std::string offStart = "Trace classes that are off:\n          IPXSPX\n          NETBIOS\n          ADMIN\n";
  EXPECT_EQ(off.substr(0, offStart.size()), offStart);
  // One heading and one line for each class that is off: the 60 listed classes less TXN and
  // POLICY.
  EXPECT_EQ(std::count(off.begin(), off.end(), '\n'), 1 + 58);
  EXPECT_EQ(off.find("TXN"), std::string::npos);
  const std::string allStart = "State of every trace class:\n";
  EXPECT_EQ(all.substr(0, allStart.size()), allStart);
  // Builds one column entry. "  on" and " off" are both 4 characters, so with the name padded to
  // 20 each entry is 24 wide and the columns line up.
  auto state = [](const char *name, bool on) {
    char text[64];
    std::snprintf(text, sizeof text, on ? "%-20s  on" : "%-20s off", name);
    return std::string(text);
  };
  const std::string blanks(8, ' ');
  EXPECT_NE(all.find("\n" + state("IPXSPX", false) + blanks + state("NETBIOS", false) + "\n"), std::string::npos);
  EXPECT_NE(all.find("\n" + state("TXN", true) + blanks + state("VERBADMIN", false) + "\n"), std::string::npos);
  EXPECT_NE(all.find("\n" + state("DFS", false) + blanks + state("API_DETAIL", false) + "\n\n"), std::string::npos);
  // One heading, 30 rows of two classes each and an empty line at the end.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1 + 30 + 1);
  EXPECT_EQ(all.substr(all.size() - 2), "\n\n");
  EXPECT_EQ(other, "");
}

TEST_F(TraceStatusTest, QueryWritesTheStatusIntoTheTrace) {
  ASSERT_EQ(trBegin(path("query.out").c_str()), 0);
  trStartTracing();
  std::memset(Trace, 0, sizeof Trace);
  // Whatever trBegin wrote at the head of the file is skipped, so the comparison starts with the
  // first query.
  size_t start = readFile(path("query.out")).size();
  trQuery();
  Trace[TR_TXN] = Trace[TR_POLICY] = 1;
  trQuery();
  EXPECT_EQ(readFile(path("query.out")).substr(start),
            "Trace classes that are on:\n  (none)\n\nTrace output goes to the file '" + path("query.out") +
                "'.\n"
                "Trace classes that are on:\n  POLICY, TXN\n\nTrace output goes to the file '" +
                path("query.out") + "'.\n");

  // Kept so that the file can be given back to the trace below; otherwise trClose in TearDown
  // would not find it.
  FILE *file = trGet();
  CapturedDescriptor out(STDOUT_FILENO);
  trSet(stdout);
  trQuery();
  // The text names standard error, yet it arrives on standard output like every terminal trace.
  trSet(stderr);
  trQuery();
  trSet(file);
  EXPECT_EQ(out.text(),
            "Trace classes that are on:\n  POLICY, TXN\n\nTrace output goes to standard output.\n"
            "Trace classes that are on:\n  POLICY, TXN\n\nTrace output goes to standard error.\n");
}

}  // namespace
