// The error log and the schedule log: lines, pruning, the symbolic-link
// check and the open failures, on real files in a temporary directory.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dates.h"
#include "errorlog.h"
#include "nlmsg_support.h"
#include "optclient.h"
#include "optlogs.h"
#include "trace.h"

namespace {

namespace fs = std::filesystem;

// A small message source: each row holds a number, a severity letter and a quoted text. Message 14
// deliberately lacks the newline, and 11025 is the one the schedule log treats specially.
const char kSource[] =
    "1 Z \"plain %s\\n\"\n"
    "6 W \"warning %s\\n\"\n"
    "7 E \"error\\n\"\n"
    "14 W \"no newline %s\"\n"
    "11025 I \"Waiting for the next schedule\\n\"\n";

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty checks for existence separately.
std::string readFile(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeText(const std::string &name, const std::string &text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

// Uses lstat, so a symbolic link to a regular file does not count as a regular file.
bool isRegularFile(const std::string &name) {
  struct stat status;
  return lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Returns the permission bits with the set-id and sticky bits, or 0 when the name cannot be
// examined.
unsigned modeOf(const std::string &name) {
  struct stat status;
  return lstat(name.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Today's date less some days, in the locale's date format, formatted by the
// C library.
std::string dateTextDaysAgo(int days) {
  time_t now = time(nullptr);
  struct tm day;
  localtime_r(&now, &day);
  // The day may drop to zero or below here; mktime normalises it. On 3 March, five days ago gives
  // day -2, which becomes 26 February, or 27 February in a leap year.
  day.tm_mday -= days;
  // Noon keeps a daylight-saving shift from moving the result into a neighbouring day, and
  // tm_isdst = -1 lets mktime work out whether summer time applies on that day.
  day.tm_hour = 12;
  day.tm_isdst = -1;
  mktime(&day);
  char text[64];
  strftime(text, sizeof text, nls.dateFormat, &day);
  return text;
}

// A log line as an earlier run would have written it, some days ago.
std::string datedLine(int daysAgo, const std::string &text) { return dateTextDaysAgo(daysAgo) + " 10:00:00 " + text; }

// The texts behind the date and time of each line of a log written today;
// a line without today's date and a valid time gives "<unstamped ...>".
std::vector<std::string> textsBehindStamps(const std::string &content) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char timeText[64];
  // The length of the current time in the locale's format is taken as the width of the time in
  // each line, so the text behind it can be cut out by position.
  size_t timeLength = strftime(timeText, sizeof timeText, nls.timeFormat, &local);
  std::string datePrefix = dateTextDaysAgo(0) + " ";
  std::vector<std::string> texts;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    // getline drops the newline. It is put back except where the content ended without one, so a
    // missing final newline stays visible in the result.
    if (!lines.eof()) line += '\n';
    // substr throws when its start lies beyond the end, hence the minimum for lines shorter than
    // the date prefix.
    std::string time = line.substr(std::min(datePrefix.size(), line.size()), timeLength);
    nfDate parsed{};
    bool stamped = line.compare(0, datePrefix.size(), datePrefix) == 0 && timeParse(time.c_str(), &parsed) == 0 &&
                   line.size() > datePrefix.size() + timeLength && line[datePrefix.size() + timeLength] == ' ';
    texts.push_back(stamped ? line.substr(datePrefix.size() + timeLength + 1) : "<unstamped " + line + ">");
  }
  return texts;
}

using Texts = std::vector<std::string>;

// Gives each test its own log names, option values, umask and current directory, all of them
// process-wide, and restores the last three in TearDown. Pruning is off by default, so a test that
// wants it sets errorLogRetDays itself.
class ErrorLog : public MessageFixture {
 public:
  using MessageFixture::path;
  std::string saveFile() const { return path("kvoerlog.pru"); }

 protected:
  void SetUp() override {
    MessageFixture::SetUp();
    load(kSource);
    savedOptions_ = optLogs;
    optLogs.present = 1;
    optLogs.errorLogRetDays = OPT_LOG_RETENTION_NEVER;
    optLogs.errorLogDisposition = OPT_LOG_DISCARD_PRUNED;
    setScheduleLogName(path("kvosched.log"));
    nlResetErrorLogName(path("kvoerror.log").c_str());
    // A fixed umask makes the mode checks independent of the environment: without an explicit
    // chmod, a file created with 0666 would end up as 0644.
    savedUmask_ = umask(022);
    savedDirectory_ = fs::current_path();
    // The current directory becomes a subdirectory separate from the log directory, so a log that
    // falls back to its base name can be told from one written under its full name.
    fs::create_directory(path("cwd"));
    fs::current_path(path("cwd"));
  }

  void TearDown() override {
    // Left before the base class's TearDown runs, so that the process is no longer inside the
    // test's directory by then.
    fs::current_path(savedDirectory_);
    umask(savedUmask_);
    optLogs = savedOptions_;
    MessageFixture::TearDown();
  }

  static void setScheduleLogName(const std::string &name) {
    std::snprintf(optLogs.schedLogName, sizeof optLogs.schedLogName, "%s", name.c_str());
  }

  std::string errorLog() const { return path("kvoerror.log"); }
  std::string scheduleLog() const { return path("kvosched.log"); }

  // Every name in the log directory that starts with "kvoprune".
  std::vector<std::string> pruneLeftovers() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(path("")))
      if (entry.path().filename().string().rfind("kvoprune", 0) == 0) names.push_back(entry.path().string());
    return names;
  }

  // Counts the recorded hook calls of one severity; each recorded call is a pair of severity and
  // text.
  static size_t hookCallsOf(int severity) {
    size_t count = 0;
    for (const auto &call : hookCalls()) count += call.first == severity;
    return count;
  }

 private:
  optLogValues savedOptions_;
  mode_t savedUmask_ = 0;
  fs::path savedDirectory_;
};

// --- Lines -------------------------------------------------------------------

TEST_F(ErrorLog, MessagesOfSeverityWAndAboveAreAppendedBehindDateAndTime) {
  const struct {
    unsigned msgNum;
    const char *argument;
    const char *logged;  // NULL: not logged
  } cases[] = {
      {1, "x", nullptr},
      {6, "disk", "ERQ0006W warning disk\n"},
      {14, "y", "ERQ0014W no newline y\n"},  // the log adds the one newline
      {7, nullptr, "ERQ0007E error\n"},
  };
  // Grows along with the log: after each message the whole file is compared, so a message that
  // must not be logged shows up as an unchanged list.
  Texts expected;
  for (const auto &c : cases) {
    nlprintf(c.msgNum, c.argument);
    if (c.logged != nullptr) expected.push_back(c.logged);
    EXPECT_EQ(textsBehindStamps(readFile(errorLog())), expected) << c.msgNum;
  }
  // The hook still receives the message itself.
  ASSERT_FALSE(hookCalls().empty());
  EXPECT_EQ(hookCalls().back(), std::make_pair(int{NL_SEV_E}, std::string("ERQ0007E error\n")));
}

TEST_F(ErrorLog, ATextEndingInANewlineGetsNoSecondOne) {
  int first = LogMsg("ends here\n");
  int second = LogMsg("no end");
  std::string content = readFile(errorLog());
  EXPECT_EQ(textsBehindStamps(content), (Texts{"ends here\n", "no end\n"}));
  // LogMsg returns the number of characters written, including the date, the time and an added
  // newline, so the two results add up to the file's size.
  EXPECT_EQ(static_cast<size_t>(first + second), content.size());  // the characters written
}

TEST_F(ErrorLog, NothingIsWrittenWithoutLoggingOrItsObjects) {
  // One way of making logging impossible, with the result LogMsg must then give: 0 when logging is
  // off or the option object is absent, an error code when there is no name to open.
  struct Case {
    const char *name;
    void (*arrange)();
    int logResult;
    bool scheduleLogToo;  // the schedule log stays off as well
  };
  const Case cases[] = {
      {"logging switched off", [] { SetMsgLoggingMode(0); }, 0, true},
      {"no option object", [] { optLogs.present = 0; }, 0, true},
      {"no error-log name", [] { nlterm(); }, RC_ERROR_LOG_NO_NAME, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier round's switch is undone before the next one is applied, so each case fails for
    // its own reason alone.
    SetMsgLoggingMode(1);
    optLogs.present = 1;
    c.arrange();
    CapturedStream tap;
    logSetStream(tap.stream());
    EXPECT_EQ(LogMsg("line\n"), c.logResult);
    EXPECT_EQ(tap.text(), "line\n");  // the test tap sees every text
    // The tap is local to this round, so it has to be detached before it goes out of scope.
    logSetStream(nullptr);
    EXPECT_FALSE(fs::exists(errorLog()));
    if (c.scheduleLogToo) {
      EXPECT_EQ(LogSchedMsg("scheduled\n"), 0);
      EXPECT_FALSE(fs::exists(scheduleLog()));
    }
    // The last case drops the name through nlterm, so it is set again after each round.
    nlResetErrorLogName(errorLog().c_str());
  }
}

TEST_F(ErrorLog, LogsAreGivenMode0666) {
  writeText(scheduleLog(), "");
  // The schedule log exists already with mode 0600 and the error log does not exist yet. Both must
  // end at 0666 despite the umask of 022, so the mode is set explicitly and not left to the
  // creation.
  chmod(scheduleLog().c_str(), 0600);
  LogMsg("x\n");
  LogSchedMsg("y\n");
  EXPECT_EQ(modeOf(errorLog()), 0666u);
  EXPECT_EQ(modeOf(scheduleLog()), 0666u);
}

TEST_F(ErrorLog, ANameInAMissingDirectoryFallsBackToTheBaseNameInTheCurrentDirectory) {
  nlResetErrorLogName(path("missing/kvoerror.log").c_str());
  setScheduleLogName(path("missing/kvosched.log"));
  // The two functions report success differently: LogMsg with a positive character count,
  // LogSchedMsg with 0.
  EXPECT_GT(LogMsg("fallback\n"), 0);
  EXPECT_EQ(LogSchedMsg("scheduled\n"), 0);
  EXPECT_EQ(textsBehindStamps(readFile(path("cwd/kvoerror.log"))), Texts{"fallback\n"});
  EXPECT_EQ(textsBehindStamps(readFile(path("cwd/kvosched.log"))), Texts{"scheduled\n"});
}

// --- Open failures -----------------------------------------------------------

TEST_F(ErrorLog, AnErrorLogOpenFailureIsShownOncePerProcess) {
  for (cliType_t kind : {ctCLBackup, ctCLAPI}) {
    SCOPED_TRACE(kind);
    // The failure is reported once per process, so the flag is cleared for the second client kind
    // to start like a new process.
    getNlsGlobalObjectHandle()->instance->errorLogOpenFailureReported = 0;
    hookCalls().clear();
    optClientKind = kind;
    // Neither the name (its directory is missing) nor the base name (a
    // directory in the current directory) can be opened.
    nlResetErrorLogName(path("missing/kvoerror.log").c_str());
    fs::create_directory(path("cwd/kvoerror.log"));
    CapturedDescriptor err(STDERR_FILENO);
    nlprintf(6, "disk");
    EXPECT_EQ(LogMsg("again\n"), RC_ERROR_LOG_NOT_OPENED);
    EXPECT_EQ(LogMsg("and again\n"), RC_ERROR_LOG_NOT_OPENED);
    EXPECT_EQ(lastFailure(), "\nERQ0110E LogMsg: Unable to open error log file 'kvoerror.log' for output.\n");
    // Three attempts to log, one through nlprintf and two direct, produce a single failure
    // message. The return code still reports each direct failure.
    EXPECT_EQ(hookCallsOf(NL_SEV_E), 1u);
    if (kind != ctCLAPI) {
      // The warning's own text survives the failure message.
      ASSERT_EQ(hookCallsOf(NL_SEV_W), 1u);
      EXPECT_EQ(hookCalls().back(), std::make_pair(int{NL_SEV_W}, std::string("ERQ0006W warning disk\n")));
      // The system's reason for the base name's failure goes to standard error for the backup
      // client, while the API client must leave that stream empty.
      EXPECT_EQ(err.text(), "LogMsg: Is a directory\n");
    } else {
      EXPECT_EQ(err.text(), "");
    }
  }
}

TEST_F(ErrorLog, ALinkInPlaceOfTheBaseNameIsNotFollowed) {
  writeText(path("target"), "precious\n");
  fs::create_symlink(path("target"), path("cwd/kvoerror.log"));
  nlResetErrorLogName(path("missing/kvoerror.log").c_str());
  // The full name fails because its directory is missing, and the link stands at the fallback
  // name. The open must fail there instead of writing through to the target.
  EXPECT_EQ(LogMsg("x\n"), RC_ERROR_LOG_NOT_OPENED);
  EXPECT_EQ(readFile(path("target")), "precious\n");
}

TEST_F(ErrorLog, AScheduleLogOpenFailureIsShownEveryTime) {
  setScheduleLogName(path("missing/kvosched.log"));
  fs::create_directory(path("cwd/kvosched.log"));
  // With this flag set, nlprintf also writes its text to the schedule log, so the message below
  // meets the open failure in the middle of its own output.
  getNlsGlobalObjectHandle()->schedulerFlag = 1;
  nlprintf(1, "kept");
  EXPECT_EQ(LogSchedMsg("again\n"), 1);
  EXPECT_EQ(hookCallsOf(NL_SEV_E), 2u);
  EXPECT_EQ(lastFailure(), "ERQ0118E LogSchedMsg: Unable to open schedule log file 'kvosched.log' for output.\n");
  // The message under way keeps its text.
  ASSERT_EQ(hookCallsOf(NL_SEV_Z), 1u);
  // Entry 0 is the failure raised while the message was being logged, and entry 1 is the message
  // itself. Its text must not be overwritten by the nested failure message.
  EXPECT_EQ(hookCalls()[1], std::make_pair(int{NL_SEV_Z}, std::string("plain kept\n")));
}

// A FIFO in place of a log fails the open with the log's failure message:
// the open neither waits for a reader nor writes into one.
TEST_F(ErrorLog, AFifoInPlaceOfALogFailsItsOpen) {
  for (const char *name : {"kvoerror.log", "cwd/kvoerror.log", "kvosched.log", "cwd/kvosched.log"})
    ASSERT_EQ(mkfifo(path(name).c_str(), 0666), 0) << name;
  // Opening a FIFO for writing normally blocks until a reader appears, so a guard limits how long
  // this test may hang.
  HangGuard guard(10);
  CapturedDescriptor err(STDERR_FILENO);
  EXPECT_EQ(LogMsg("x\n"), RC_ERROR_LOG_NOT_OPENED);
  EXPECT_EQ(lastFailure(), "\nERQ0110E LogMsg: Unable to open error log file 'kvoerror.log' for output.\n");
  EXPECT_EQ(LogSchedMsg("y\n"), 1);
  EXPECT_EQ(lastFailure(), "ERQ0118E LogSchedMsg: Unable to open schedule log file 'kvosched.log' for output.\n");
}

// A second hard link to another file in place of a log (planted in a
// shared directory) fails the open: that file is neither written into nor
// given the logs' mode.
TEST_F(ErrorLog, AHardLinkInPlaceOfALogFailsItsOpen) {
  writeText(path("victim"), "kept\n");
  ASSERT_EQ(chmod(path("victim").c_str(), 0600), 0);
  // Both the full and the fallback name of each log are links to the victim, so that no attempt
  // can succeed by turning to a harmless name.
  for (const char *name : {"kvoerror.log", "cwd/kvoerror.log", "kvosched.log", "cwd/kvosched.log"})
    ASSERT_EQ(link(path("victim").c_str(), path(name).c_str()), 0) << name;
  CapturedDescriptor err(STDERR_FILENO);
  EXPECT_EQ(LogMsg("x\n"), RC_ERROR_LOG_NOT_OPENED);
  EXPECT_EQ(LogSchedMsg("y\n"), 1);
  EXPECT_EQ(readFile(path("victim")), "kept\n");
  EXPECT_EQ(modeOf(path("victim")), 0600u);
}

// --- The schedule log ----------------------------------------------------------

TEST_F(ErrorLog, AScheduleLineInPiecesCarriesOneDateAndTime) {
  // A text without a newline leaves the line open. The next text continues it without a stamp, and
  // the one after the newline starts a new stamped line.
  EXPECT_EQ(LogSchedMsg("Start"), 0);
  EXPECT_EQ(LogSchedMsg("ed\n"), 0);
  EXPECT_EQ(LogSchedMsg("Next\n"), 0);
  EXPECT_EQ(textsBehindStamps(readFile(scheduleLog())), (Texts{"Started\n", "Next\n"}));
}

TEST_F(ErrorLog, Message11025AndTheTextsAfterItStayOutOfTheScheduleLog) {
  getNlsGlobalObjectHandle()->schedulerFlag = 1;
  nlprintf(1, "before");
  nlprintf(11025);
  // Message 11025 mutes the direct texts that follow it. The next nlprintf of another message ends
  // this, so "after" is logged again.
  EXPECT_EQ(LogSchedMsg("behind it\n"), 0);
  nlprintf(1, "after");
  EXPECT_EQ(textsBehindStamps(readFile(scheduleLog())), (Texts{"plain before\n", "plain after\n"}));
}

// --- The symbolic-link check ----------------------------------------------------

TEST_F(ErrorLog, ASymbolicLinkInPlaceOfTheErrorLogEndsTheProgram) {
  writeText(path("target"), "precious\n");
  fs::create_symlink(path("target"), errorLog());
  // The statement runs in a child process, because it ends the program. The files it changes are
  // real ones, so the parent can inspect them afterwards.
  EXPECT_EXIT(LogMsg("never written\n"), ::testing::ExitedWithCode(1),
              "Error writing to error log '.*kvoerror.log' - file is a symbolic link to '.*target'\n"
              "Recreating symlink .*kvoerror.log as regular file\n");
  EXPECT_TRUE(isRegularFile(errorLog()));
  EXPECT_EQ(textsBehindStamps(readFile(errorLog())),
            (Texts{"Error writing to error log '" + errorLog() + "' - file is a symbolic link to '" + path("target") +
                       "'\n",
                   "Recreating symlink " + errorLog() + " as regular file\n"}));
  EXPECT_EQ(readFile(path("target")), "precious\n");
}

TEST_F(ErrorLog, ASymbolicLinkInPlaceOfTheScheduleLogEndsTheProgram) {
  writeText(path("target"), "precious\n");
  fs::create_symlink(path("target"), scheduleLog());
  getNlsGlobalObjectHandle()->outputHook[NL_SEV_E] = nullptr;  // shown on standard output
  // The death test matches the child's standard error, so standard output is redirected into it to
  // make the message visible to the pattern.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        LogSchedMsg("never written\n");
      },
      ::testing::ExitedWithCode(1), "Error writing to schedule log '.*kvosched.log' - file is a symbolic link to");
  Texts expected = {"Error writing to schedule log '" + scheduleLog() + "' - file is a symbolic link to '" +
                        path("target") + "'\n",
                    "Recreating symlink " + scheduleLog() + " as regular file\n"};
  EXPECT_TRUE(isRegularFile(scheduleLog()));
  EXPECT_EQ(textsBehindStamps(readFile(scheduleLog())), expected);
  // A link found at the schedule log is recorded in the error log as well, with the same two
  // lines.
  EXPECT_EQ(textsBehindStamps(readFile(errorLog())), expected);
  EXPECT_EQ(readFile(path("target")), "precious\n");
}

TEST_F(ErrorLog, AnLstatFailureOtherThanAMissingFileEndsTheProgram) {
  writeText(path("plain"), "");
  // The name uses a regular file as a directory, so lstat fails with ENOTDIR. That differs from a
  // log that simply does not exist yet, which is normal.
  nlResetErrorLogName(path("plain/kvoerror.log").c_str());
  EXPECT_EXIT(LogMsg("x\n"), ::testing::ExitedWithCode(1), "Error doing lstat on .*plain/kvoerror.log: Not a directory");
}

// --- Pruning -------------------------------------------------------------------

TEST_F(ErrorLog, PruningKeepsRecentLinesAndUndatedLinesBehindAKeptOne) {
  // Carries today's date but no time, and is longer than a line of usual length, so a reader that
  // takes it in pieces must treat the later pieces as part of the same dated line.
  const std::string longLine = dateTextDaysAgo(0) + " " + std::string(1200, 'x') + "\n";
  const struct {
    const char *name;
    uint16_t days;
    char disposition;
    std::string log;
    std::string kept;
    // Tells "no save file" from "a save file with this content", which an empty string could not
    // do.
    std::optional<std::string> saved;  // nullopt: no save file afterwards
  } cases[] = {
      {"mixed lines, saved", 2, 'S',
       "undated head\n" + datedLine(5, "five days\n") + "undated after old\n" + datedLine(0, "today\n") +
           "  continued\n" + datedLine(3, "three days\n") + datedLine(2, "two days\n") + datedLine(1, "yesterday\n"),
       datedLine(0, "today\n") + "  continued\n" + datedLine(1, "yesterday\n"),
       "undated head\n" + datedLine(5, "five days\n") + "undated after old\n" + datedLine(3, "three days\n") +
           datedLine(2, "two days\n")},
      {"mixed lines, discarded", 2, 'D', "undated head\n" + datedLine(5, "old\n") + datedLine(0, "today\n"),
       datedLine(0, "today\n"), std::nullopt},
      {"first lines undated", 30, 'S', "undated a\nundated b\n" + datedLine(0, "dated\n") + "c\n",
       datedLine(0, "dated\n") + "c\n", "undated a\nundated b\n"},
      {"nothing pruned", 2, 'S', datedLine(0, "a\n") + datedLine(1, "b\n"), datedLine(0, "a\n") + datedLine(1, "b\n"),
       std::nullopt},
      {"a long line read in pieces", 2, 'S', longLine, longLine, std::nullopt},
      {"an empty log", 2, 'S', "", "", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Pruning runs once per process, so the flag is cleared to let each case prune again.
    getNlsGlobalObjectHandle()->instance->errorLogPruned = 0;
    optLogs.errorLogRetDays = c.days;
    optLogs.errorLogDisposition = c.disposition;
    writeText(errorLog(), c.log);
    fs::remove(saveFile());
    if (!c.saved && c.disposition == 'S') writeText(saveFile(), "");  // an empty one is removed as well
    int switchesBefore = switchProcessCalls;

    // The first logged line triggers the pruning. With a retention of 2, yesterday's line stays
    // and the one from two days ago goes; an undated line shares the fate of the dated line before
    // it, and undated lines at the head are pruned.
    EXPECT_GT(LogMsg("new\n"), 0);

    std::string content = readFile(errorLog());
    // An ASSERT, because the substr below would throw if the content were shorter than the kept
    // part.
    ASSERT_GE(content.size(), c.kept.size());
    EXPECT_EQ(content.substr(0, c.kept.size()), c.kept);
    EXPECT_EQ(textsBehindStamps(content.substr(c.kept.size())), Texts{"new\n"});
    if (c.saved)
      EXPECT_EQ(readFile(saveFile()), *c.saved);
    else
      EXPECT_FALSE(fs::exists(saveFile()));
    EXPECT_TRUE(pruneLeftovers().empty());
    EXPECT_EQ(modeOf(errorLog()), 0666u);
    // Pruning must yield to other work at least once per line: the first case holds eight newlines
    // and so needs at least eight calls.
    EXPECT_GE(switchProcessCalls - switchesBefore, std::count(c.log.begin(), c.log.end(), '\n'));
  }
}

TEST_F(ErrorLog, PruningRunsOncePerProcess) {
  optLogs.errorLogRetDays = 2;
  writeText(errorLog(), datedLine(9, "old\n"));
  LogMsg("first\n");
  // The old line is added after the pruning has run. It must survive the second LogMsg, which
  // shows that no second pruning takes place.
  std::ofstream(errorLog(), std::ios::app) << datedLine(9, "old again\n");
  LogMsg("second\n");
  EXPECT_EQ(textsBehindStamps(readFile(errorLog())),
            (Texts{"first\n", "<unstamped " + datedLine(9, "old again\n") + ">", "second\n"}));
}

TEST_F(ErrorLog, RetentionTenThousandNeverPrunes) {
  Trace[TR_GENERAL] = 1;
  CapturedStream trace;
  traceTo(trace.stream());
  std::string old = "undated\n" + datedLine(9000, "very old\n");
  writeText(errorLog(), old);
  LogMsg("new\n");
  std::string content = readFile(errorLog());
  EXPECT_EQ(content.substr(0, old.size()), old);
  // The flag is set even though nothing was pruned, so the decision is taken once as well.
  EXPECT_EQ(instance()->errorLogPruned, 1u);
  EXPECT_NE(trace.text().find("Error log not pruned: errorlogret set to no pruning\n"), std::string::npos);
  traceTo(nullptr);
}

TEST_F(ErrorLog, AFailedPruningLeavesTheLogByteForByte) {
  struct Case {
    const char *name;
    void (*arrange)(ErrorLog *test);
    char disposition;
    const char *logName;  // the log that must stay as it was
  };
  const Case cases[] = {
      // The new log cannot be written completely.
      {"a write limit",
       [](ErrorLog *) {
         // With SIGXFSZ ignored, a write beyond the limit fails with an error. Under the default
         // action the signal would end the test process.
         signal(SIGXFSZ, SIG_IGN);
         struct rlimit limit = {1000, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       'S', "kvoerror.log"},
      // The save file is a FIFO: neither waited on nor written into.
      {"a FIFO as save file", [](ErrorLog *test) { mkfifo(test->saveFile().c_str(), 0666); }, 'S',
       "kvoerror.log"},
      // The save file is a symbolic link: never followed.
      {"a linked save file",
       [](ErrorLog *test) { fs::create_symlink(test->path("target"), test->saveFile()); }, 'S',
       "kvoerror.log"},
      // The log falls back to the current directory; the missing directory
      // cannot hold the new log.
      {"a missing directory",
       [](ErrorLog *test) { nlResetErrorLogName(test->path("missing/kvoerror.log").c_str()); }, 'D',
       "cwd/kvoerror.log"},
  };
  std::string log;
  // Every third line is from today and the others are a week old. That gives 34 lines to keep and
  // 66 to prune, so both outputs have work to do.
  for (int i = 0; i < 100; ++i) log += datedLine(i % 3 == 0 ? 0 : 7, "line " + std::to_string(i) + "\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nlResetErrorLogName(errorLog().c_str());
    optLogs.errorLogRetDays = 2;
    optLogs.errorLogDisposition = c.disposition;
    writeText(path(c.logName), log);
    writeText(path("target"), "precious\n");
    fs::remove(saveFile());
    struct rlimit savedLimit;
    getrlimit(RLIMIT_FSIZE, &savedLimit);

    c.arrange(this);
    {
      HangGuard guard(10);
      // A pruning that fails part-way still returns 0, unlike the -1 for a log that cannot be read
      // in the tests further down.
      EXPECT_EQ(ErrorLogPrune(), 0);
    }
    // The limit applies to the whole process, so it is put back before the later rounds write
    // their files.
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(readFile(path(c.logName)), log);
    EXPECT_TRUE(pruneLeftovers().empty());
    EXPECT_EQ(readFile(path("target")), "precious\n");
    fs::remove(saveFile());
    fs::remove(path(c.logName));
  }
}

// A log given the save file's name: the pruned lines would be appended to
// the very file being read and replaced, and be lost with it (or, once
// more of them than a buffer holds are written, read back and pruned
// again without end). It is left as it was.
TEST_F(ErrorLog, ALogUnderTheSaveFilesNameIsLeftAsItWas) {
  std::string log;
  // Ten lines are recent and twenty are old, so the pruning has something to remove in a log that
  // doubles as the save file.
  for (int i = 0; i < 30; ++i) log += datedLine(i % 3 == 0 ? 0 : 7, "line " + std::to_string(i) + "\n");
  nlResetErrorLogName(saveFile().c_str());
  optLogs.errorLogRetDays = 2;
  optLogs.errorLogDisposition = OPT_LOG_SAVE_PRUNED;
  writeText(saveFile(), log);
  {
    HangGuard guard(10);
    ErrorLogPrune();
  }
  EXPECT_EQ(readFile(saveFile()), log);
  EXPECT_TRUE(pruneLeftovers().empty());
}

TEST_F(ErrorLog, PruningALogThatIsAFifoFailsTheLine) {
  ASSERT_EQ(mkfifo(errorLog().c_str(), 0666), 0);
  optLogs.errorLogRetDays = 2;
  HangGuard guard(10);
  EXPECT_EQ(ErrorLogPrune(), -1);
}

TEST_F(ErrorLog, PruningAnUnreadableLogFailsTheLine) {
  nlResetErrorLogName(path("missing/kvoerror.log").c_str());
  optLogs.errorLogRetDays = 2;
  EXPECT_EQ(ErrorLogPrune(), -1);
  // The flag is set although the pruning failed.
  EXPECT_EQ(instance()->errorLogPruned, 1u);
}

// --- Day numbers ------------------------------------------------------------------

TEST(NumberOfDays, IsTheYearTimes65536PlusTheDayOfTheYear) {
  const struct {
    int year, month, day;
  } dates[] = {{2024, 1, 1}, {2024, 2, 29}, {2024, 12, 31}, {2023, 12, 31}, {1900, 3, 1}, {2000, 3, 1}, {2100, 12, 31}};
  for (const auto &d : dates) {
    struct tm value = {};
    value.tm_year = d.year - 1900;
    value.tm_mon = d.month - 1;
    value.tm_mday = d.day;
    value.tm_hour = 12;
    // timegm is called for its side effect: it normalises the structure and fills in tm_yday,
    // which counts from 0.
    timegm(&value);  // fills tm_yday
    // The year is stored high byte first: 2024 is 0x07E8, so the bytes are 7 and 232.
    nfDate date = {{static_cast<unsigned char>(d.year >> 8), static_cast<unsigned char>(d.year)},
                   static_cast<unsigned char>(d.month), static_cast<unsigned char>(d.day), 0, 0, 0};
    // For 29 February 2024 tm_yday is 59, so the result is 2024 * 65536 + 60 = 132644924. The two
    // 1 March dates check the century rule: day 60 in 1900, day 61 in 2000.
    EXPECT_EQ(NumberOfDays(&date), static_cast<uint32_t>(d.year) * 65536 + static_cast<uint32_t>(value.tm_yday) + 1)
        << d.year << "-" << d.month << "-" << d.day;
  }
  // A month outside 1 to 12 has no day of the year and gives 0, a number that no date from year 1
  // on can have.
  for (unsigned char month : {0, 13, 255}) {
    nfDate date = {{0x07, 0xE8}, month, 1, 0, 0, 0};
    EXPECT_EQ(NumberOfDays(&date), 0u) << int{month};
  }
}

}  // namespace
