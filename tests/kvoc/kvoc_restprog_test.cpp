// The restore progress display: the callback's answers and lines for each
// code, called directly with a callback block of its own, and driven by
// real engine restores against the stand-in in this process (output to a
// file) and in a child on an 80-by-24 pseudo-terminal.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corrtable.h"
#include "errorlog.h"
#include "filespec.h"
#include "backprog.h"
#include "kvoc.h"
#include "kvoc_support.h"
#include "kvtypes.h"
#include "msgc.h"
#include "options.h"
#include "pty_support.h"
#include "restore.h"
#include "restore_support.h"
#include "restprog.h"
#include "session.h"
#include "signonverbs.h"
#include "timers.h"
#include "trace.h"

using namespace kvoctest;

namespace {

size_t countOf(const std::vector<unsigned> &numbers, unsigned number) {
  return static_cast<size_t>(std::count(numbers.begin(), numbers.end(), number));
}

size_t occurrences(const std::string &text, const std::string &piece) {
  size_t found = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++found;
  return found;
}

time_t fakeNow = 1767225600;
time_t fakeClock(time_t *out) {
  if (out != nullptr) *out = fakeNow;
  return fakeNow;
}
// A clock that moves on a second at every look, so that every timer runs
// out within a few events.
time_t racingClock(time_t *out) {
  ++fakeNow;
  if (out != nullptr) *out = fakeNow;
  return fakeNow;
}

// The control block and statistics of one command, put back afterwards.
class CommandState {
 public:
  CommandState() : saved_(kvocCB) {
    ClearStats();
    kvocCB.verbose = 1;
    kvocCB.outputRedirected = 1;
    kvocCB.command = CMD_RESTORE;
    kvocCB.screenColumns = 79;
    kvocCB.serverTable = nullptr;
  }
  ~CommandState() {
    kvocCB = saved_;
    timerSetClockForTest(nullptr);
  }

 private:
  kvocControlBlock saved_;
};

// ---- The callback alone ---------------------------------------------------------------

// A file /home/user/file of 1,234 bytes in the callback block and a
// status block prepared for a verbose RESTORE to a file.
class RestoreCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    attrib_.size = pkMake64(1234);
    attrib_.type = FIO_KIND_FILE;
    data_.fsID = 7;
    data_.path = "/user";
    data_.name = "/file";
    data_.destFileSpace = "/home";
    data_.destPath = "/user";
    data_.destName = "/file";
    data_.attrib = &attrib_;
    data_.replaceMode = RM_REPLACE_PROMPT;
    data_.volumeText = "VOLUME1";
    data_.deviceText = "DEVICE1";
    prepare();
  }
  void TearDown() override { cgCleanupRestoreStatus(&status_); }
  // A fresh status block for kvocCB as it now stands.
  void prepare() {
    cgCleanupRestoreStatus(&status_);
    status_ = RestoreStatus{};
    cgInitRestoreStatus(&status_);
  }
  void directory() {
    attrib_.type = FIO_KIND_DIRECTORY;
    attrib_.size = pkMake64(0);
    data_.destName = "/dir";
    data_.name = "/dir";
  }
  // Calls the callback with code; its answer, the output in out.
  int call(int code, std::string *out = nullptr, const std::string &input = "", int rc = 0, uint64_t number = 0,
           double seconds = 0.0, int kind = 0) {
    Redirected io(input);
    int answer = RestNotifyFunc(code, &data_, &status_, rc, pkMake64(number), seconds, kind);
    if (out != nullptr) *out = io.out() + io.err();
    return answer;
  }

  CommandState command_;
  Attrib attrib_{};
  rCallBackData data_{};
  RestoreStatus status_{};
};

struct PromptCase {
  const char *name;
  int code;
  uint8_t replaceMode;
  uint32_t skipAll;
  bool directory;
  std::string input;
  int answer;
  std::vector<unsigned> shown;  // the messages, in order
  uint32_t failed;
};

class RestorePrompts : public RestoreCallback, public ::testing::WithParamInterface<PromptCase> {};

const std::vector<unsigned> existsQuestion = {11400, 11502, 11401, 11404, 11405, 11406, 11408, 11410, 11422};
const std::vector<unsigned> deniedQuestion = {11400, 11500, 11401, 11402, 11403, 11406, 11407, 11410, 11422};
const std::vector<unsigned> diskFullQuestion = {11400, 11501, 11401, 11409, 11406, 11410, 11420};

std::vector<unsigned> plus(std::vector<unsigned> head, std::initializer_list<unsigned> tail) {
  head.insert(head.end(), tail);
  return head;
}

TEST_P(RestorePrompts, AnswerCountAndEvents) {
  const PromptCase &c = GetParam();
  if (c.directory) directory();
  data_.replaceMode = c.replaceMode;
  data_.skipInaccessible = c.skipAll;
  std::snprintf(status_.operationName, sizeof status_.operationName, "Restore");
  std::string out;
  EXPECT_EQ(call(c.code, &out, c.input), c.answer) << out;
  EXPECT_EQ(messagesIn(out), c.shown) << out;
  EXPECT_EQ(kvocStatVar.failed, c.failed);
  std::string name = c.directory ? "/home/user/dir" : "/home/user/file";
  for (unsigned subject : {11500u, 11502u, 11503u, 11134u, 11136u})
    if (holds(c.shown, subject)) {
      EXPECT_EQ(valueOf(out, subject), name) << out;
    }
  if (holds(c.shown, 11501)) {
    EXPECT_EQ(valueOf(out, 11501), "Restore|" + name) << out;
  }
  for (unsigned event : {14007u, 14009u})
    if (holds(c.shown, event)) {
      EXPECT_EQ(valueOf(out, event), "/home|/user|/file") << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestorePrompts,
    ::testing::Values(
        PromptCase{"ExistsReplace", RCB_EXISTS, RM_REPLACE_PROMPT, 0, false, "1\n", 141, existsQuestion, 0},
        PromptCase{"ExistsReplaceAll", RCB_EXISTS, RM_REPLACE_PROMPT, 0, false, "2\n", 904, existsQuestion, 0},
        PromptCase{"ExistsSkip", RCB_EXISTS, RM_REPLACE_PROMPT, 0, false, "3\n", 142, existsQuestion, 0},
        PromptCase{"ExistsSkipAll", RCB_EXISTS, RM_REPLACE_PROMPT, 0, false, "4\n", 905, existsQuestion, 0},
        PromptCase{"ExistsStop", RCB_EXISTS, RM_REPLACE_PROMPT, 0, false, "5\n", 101, existsQuestion, 0},
        PromptCase{"ExistsEndOfInputStops", RCB_EXISTS, RM_REPLACE_PROMPT, 0, false, "", 101, existsQuestion, 0},
        PromptCase{"ExistsAnswerOutsideTheChoicesAsksAgain", RCB_EXISTS, RM_REPLACE_PROMPT, 0, false, "9\n2\n",
                   904, plus(existsQuestion, {11165}), 0},
        PromptCase{"ExistsDirectory", RCB_EXISTS, RM_REPLACE_PROMPT, 0, true, "3\n", 142,
                   {11400, 11503, 11401, 11404, 11405, 11406, 11408, 11410, 11422}, 0},
        PromptCase{"ExistsReplaceNoKeepsUnasked", RCB_EXISTS, RM_REPLACE_NO, 0, false, "1\n", 142, {11134}, 0},
        PromptCase{"ExistsReplaceNoDirectory", RCB_EXISTS, RM_REPLACE_NO, 0, true, "1\n", 142, {11136}, 0},
        PromptCase{"DeniedRetry", RCB_CANNOT_WRITE, RM_REPLACE_PROMPT, 0, false, "1\n", 143, deniedQuestion, 0},
        PromptCase{"DeniedRetryAll", RCB_CANNOT_WRITE, RM_REPLACE_PROMPT, 0, false, "2\n", 904, deniedQuestion, 0},
        PromptCase{"DeniedSkip", RCB_CANNOT_WRITE, RM_REPLACE_PROMPT, 0, false, "3\n", 144,
                   plus(deniedQuestion, {14007}), 1},
        PromptCase{"DeniedSkipAll", RCB_CANNOT_WRITE, RM_REPLACE_PROMPT, 0, false, "4\n", 905,
                   plus(deniedQuestion, {14007}), 1},
        PromptCase{"DeniedStop", RCB_CANNOT_WRITE, RM_REPLACE_PROMPT, 0, false, "5\n", 101,
                   plus(deniedQuestion, {14007}), 1},
        PromptCase{"DeniedEndOfInputStops", RCB_CANNOT_WRITE, RM_REPLACE_PROMPT, 0, false, "", 101,
                   plus(deniedQuestion, {14007}), 1},
        PromptCase{"DeniedAfterSkipAllUnasked", RCB_CANNOT_WRITE, RM_REPLACE_PROMPT, 1, false, "1\n", 144, {14007},
                   1},
        PromptCase{"DiskFullRetry", RCB_DISK_FULL, RM_REPLACE_PROMPT, 0, false, "1\n", 143, diskFullQuestion, 0},
        PromptCase{"DiskFullSkip", RCB_DISK_FULL, RM_REPLACE_PROMPT, 0, false, "2\n", 144,
                   plus(diskFullQuestion, {14009}), 1},
        PromptCase{"DiskFullStop", RCB_DISK_FULL, RM_REPLACE_PROMPT, 0, false, "3\n", 101,
                   plus(diskFullQuestion, {14009}), 1},
        PromptCase{"DiskFullEndOfInputStops", RCB_DISK_FULL, RM_REPLACE_PROMPT, 0, false, "", 101,
                   plus(diskFullQuestion, {14009}), 1},
        PromptCase{"ReadOnlyKeptAndFailed", RCB_READ_ONLY, RM_REPLACE_PROMPT, 0, false, "1\n", 142, {11134}, 1},
        PromptCase{"ReadOnlyDirectory", RCB_READ_ONLY, RM_REPLACE_PROMPT, 0, true, "1\n", 142, {11136}, 1}),
    [](const ::testing::TestParamInfo<PromptCase> &info) { return std::string(info.param.name); });

// Code 17: try again once, or stop; the end of the input stops too.
TEST_F(RestoreCallback, RestartNotPossible) {
  for (auto [input, answer] : {std::pair{"1\n", 143}, {"2\n", 101}, {"", 101}, {"7\n1\n", 143}}) {
    std::string out;
    EXPECT_EQ(call(RCB_NO_RESTART, &out, input), answer) << input;
    std::vector<unsigned> shown = messagesIn(out);
    ASSERT_GE(shown.size(), 2u) << out;
    EXPECT_EQ(shown[0], 1249u);
    EXPECT_EQ(shown[1], 1250u);
  }
}

struct RestoreMountCase {
  const char *name;
  uint32_t serverDriven;
  std::string input;
  int answer;
  unsigned fourthChoice;
};

class RestoreMountPrompt : public RestoreCallback, public ::testing::WithParamInterface<RestoreMountCase> {};

// Choice 3 (skip this object) always; choice 4 (skip the volume) only when
// the server drives the restore.
TEST_P(RestoreMountPrompt, ChoicesAndAnswer) {
  const RestoreMountCase &c = GetParam();
  data_.serverDriven = c.serverDriven;
  std::string out;
  EXPECT_EQ(call(RCB_MOUNT, &out, c.input), c.answer) << out;
  std::vector<unsigned> shown = messagesIn(out);
  std::vector<unsigned> head(shown.begin(), shown.begin() + std::min<size_t>(shown.size(), 13));
  EXPECT_EQ(head, (std::vector<unsigned>{11381, 11382, 11383, 11384, 11385, 11401, 11387, 11388, 11406,
                                         c.fourthChoice, 11391, 11410, 11423}))
      << out;
  EXPECT_EQ(valueOf(out, 11383), "/home/user/file");
  EXPECT_EQ(valueOf(out, 11384), "VOLUME1");
  EXPECT_EQ(valueOf(out, 11385), "DEVICE1");
}

INSTANTIATE_TEST_SUITE_P(Table, RestoreMountPrompt,
                         ::testing::Values(RestoreMountCase{"SkipObject", 0, "3\n", 910, 11394},
                                           RestoreMountCase{"SkipVolumeRefusedAsksAgain", 0, "4\n1\n", 908, 11394},
                                           RestoreMountCase{"SkipVolumeServerDriven", 1, "4\n", 911, 11390},
                                           RestoreMountCase{"EndOfInputStops", 1, "", 101, 11390}),
                         [](const ::testing::TestParamInfo<RestoreMountCase> &info) { return std::string(info.param.name); });

struct RestoreFailureCase {
  const char *name;
  int rc;
  uint8_t verbose;
  unsigned first;
  uint32_t failed;
};

class RestoreFailureLine : public RestoreCallback, public ::testing::WithParamInterface<RestoreFailureCase> {};

TEST_P(RestoreFailureLine, MessageAndCount) {
  const RestoreFailureCase &c = GetParam();
  kvocCB.verbose = c.verbose;
  prepare();
  std::string out;
  EXPECT_EQ(call(RCB_FAILED, &out, "", c.rc), 140);
  std::vector<unsigned> shown = messagesIn(out);
  ASSERT_FALSE(shown.empty()) << out;
  EXPECT_EQ(shown[0], c.first) << out;
  EXPECT_EQ(kvocStatVar.failed, c.failed);
  if (c.first == 11550) {
    EXPECT_EQ(valueOf(out, 11550), "/home/user/file");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RestoreFailureLine,
                         ::testing::Values(RestoreFailureCase{"SkippedIsNotCounted", RA_SKIPPED, 1, 11550, 0},
                                           RestoreFailureCase{"SkippedQuiet", RA_SKIPPED, 0, 11550, 0},
                                           RestoreFailureCase{"OtherFailureCounted", RC_ACCESS_DENIED, 1, 11122, 1},
                                           RestoreFailureCase{"QuietStillShowsTheFailure", RC_ACCESS_DENIED, 0, 11122, 1}),
                         [](const ::testing::TestParamInfo<RestoreFailureCase> &info) { return std::string(info.param.name); });

struct NoticeCase {
  const char *name;
  int code;
  std::vector<unsigned> shown;
  uint32_t failed;
  const char *value;  // of the first message, or NULL
};

class RestoreNotices : public RestoreCallback, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(RestoreNotices, MessagesAndCount) {
  const NoticeCase &c = GetParam();
  data_.objectsSeen = pkMake64(1234567);
  data_.reopenText = "00:01:30";
  std::string out;
  EXPECT_EQ(call(c.code, &out), 140);
  EXPECT_EQ(messagesIn(out), c.shown) << out;
  EXPECT_EQ(kvocStatVar.failed, c.failed);
  if (c.value != nullptr) {
    EXPECT_EQ(valueOf(out, c.shown[0]), c.value) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestoreNotices,
    ::testing::Values(NoticeCase{"DataUnavailable", RCB_UNAVAILABLE, {14035}, 1, "/home|/user|/file"},
                      NoticeCase{"TooLarge", RCB_TOO_LARGE, {14026}, 1, "/home|/user|/file|1,234"},
                      NoticeCase{"DirectoryRestored", RCB_DIRECTORY_RESTORED, {11146}, 0, "/home|/user|/file|/"},
                      NoticeCase{"MediaWaitMessage", RCB_MEDIA_WAIT, {11121, 1114}, 0, nullptr},
                      NoticeCase{"WaitingForFiles", RCB_NO_QUERY_ACCEPTED, {1247}, 0, nullptr},
                      NoticeCase{"ObjectsListedWithSeparators", RCB_LISTED, {1899}, 0, "1,234,567"},
                      NoticeCase{"LinkWithoutTarget", RCB_NO_LINK_TARGET, {1805}, 0, "/home/user/file"},
                      NoticeCase{"ReopenStarts", RCB_REOPEN_FIRST, {1809}, 0, nullptr},
                      NoticeCase{"ReopenWaits", RCB_REOPEN_FIRST + 1, {11025}, 0, "00:01:30"},
                      NoticeCase{"ReopenRefused", RCB_REOPEN_FIRST + 2, {}, 0, nullptr},
                      NoticeCase{"Reopened", RCB_REOPEN_FIRST + 3, {11551}, 0, nullptr},
                      NoticeCase{"ReopenFailed", RCB_REOPEN_FIRST + 4, {11552}, 0, nullptr}),
    [](const ::testing::TestParamInfo<NoticeCase> &info) { return std::string(info.param.name); });

// The engine follows a data-unavailable or too-large event with the
// object's failure report: one failure. A report of its own counts.
TEST_F(RestoreCallback, FailureReportAfterItsEventCountsOnce) {
  struct Step {
    int code;
    int rc;
    uint32_t failed;
  } steps[] = {{RCB_UNAVAILABLE, 14, 1}, {RCB_FAILED, 14, 1},          {RCB_TOO_LARGE, 0, 2},
               {RCB_FAILED, 131, 2},      {RCB_FAILED, 131, 3},         {RCB_UNAVAILABLE, 14, 4},
               {RCB_WRITING, 0, 4},       {RCB_FAILED, 14, 5},          {RCB_CANNOT_WRITE, 0, 5},
               {RCB_FAILED, RA_SKIPPED, 5}};
  data_.skipInaccessible = 0;
  for (const Step &step : steps) {
    std::string out;
    call(step.code, &out, step.code == RCB_CANNOT_WRITE ? "1\n" : "", step.rc);
    EXPECT_EQ(kvocStatVar.failed, step.failed) << step.code << out;
  }
}

TEST_F(RestoreCallback, ReopenWaitShowsTheTimeLeftAndRefusalOnlyANewline) {
  data_.reopenText = "00:01:30";
  std::string out;
  call(RCB_REOPEN_FIRST + 1, &out);
  EXPECT_EQ(valueOf(out, 11025), "00:01:30") << out;
  call(RCB_REOPEN_FIRST + 2, &out);
  EXPECT_EQ(out, "\n");
}

// The object line: verb, size (a blank for a directory) and the name at
// the server, with the name here when the destination differs; the file
// space's name comes from the server table by its id.
TEST_F(RestoreCallback, ObjectLine) {
  std::string out;
  EXPECT_EQ(call(RCB_WRITING, &out), 140);
  EXPECT_EQ(out, "message 11171|message 11141\n|1,234|/user/file\n");
  data_.destinationGiven = 1;
  call(RCB_WRITING, &out);
  EXPECT_EQ(out, "message 11172|message 11141\n|1,234|/user/file|/home/user/file\n");
  data_.destinationGiven = 0;
  directory();
  call(RCB_WRITING, &out);
  EXPECT_EQ(out, "message 11171|message 11141\n| |/user/dir\n");
  kvocCB.command = CMD_RETRIEVE;
  call(RCB_WRITING, &out);
  EXPECT_EQ(out, "message 11171|message 11142\n| |/user/dir\n");
}

// A server table whose one file space, id 7, is "/srv".
corrSTable_t oneSpaceTable() {
  corrSTable_t table{};
  table.ctFindItem = [](corrSTable_t *, uint32_t fsID, const char *) -> _CorrSInfo * {
    static _CorrSInfo *const entry = reinterpret_cast<_CorrSInfo *>(&fakeNow);
    return fsID == 7 ? entry : nullptr;
  };
  table.ctGetFilespaceName = [](corrSTable_t *, _CorrSInfo *) -> char * {
    static char name[] = "/srv";
    return name;
  };
  return table;
}

TEST_F(RestoreCallback, ObjectLineNamesTheServerFileSpace) {
  corrSTable_t table = oneSpaceTable();
  kvocCB.serverTable = &table;
  std::string out;
  call(RCB_WRITING, &out);
  EXPECT_EQ(out, "message 11171|message 11141\n|1,234|/srv/user/file\n");
  data_.fsID = 8;
  call(RCB_WRITING, &out);
  EXPECT_EQ(out, "message 11171|message 11141\n|1,234|/user/file\n");
}

// The server table is looked at only for a line that is shown and only
// with an id: QUIET, and an object without one (a no-query restore to a
// local destination), leave it alone, so that nothing is logged or
// computed per object.
TEST_F(RestoreCallback, ServerTableLookedAtOnlyForAShownLineWithAnId) {
  static int lookups = 0;
  corrSTable_t table = oneSpaceTable();
  table.ctFindItem = [](corrSTable_t *, uint32_t fsID, const char *) -> _CorrSInfo * {
    ++lookups;
    return fsID == 7 ? reinterpret_cast<_CorrSInfo *>(&fakeNow) : nullptr;
  };
  kvocCB.serverTable = &table;
  struct Case {
    uint32_t verbose;
    uint32_t fsID;
    int lookups;
    const char *out;
  } cases[] = {{1, 7, 1, "message 11171|message 11141\n|1,234|/srv/user/file\n"},
               {1, 0, 0, "message 11171|message 11141\n|1,234|/user/file\n"},
               {0, 7, 0, ""},
               {0, 0, 0, ""}};
  for (const Case &c : cases) {
    kvocCB.verbose = c.verbose;
    prepare();
    data_.fsID = c.fsID;
    lookups = 0;
    std::string out;
    EXPECT_EQ(call(RCB_WRITING, &out), 140);
    EXPECT_EQ(out, c.out) << c.verbose << " " << c.fsID;
    EXPECT_EQ(lookups, c.lookups) << c.verbose << " " << c.fsID;
  }
}

// A line that leaves no room for the percentage ends with a newline, on a
// terminal only.
TEST_F(RestoreCallback, LineBreakBeforeThePercentageWhenItWouldNotFit) {
  kvocCB.outputRedirected = 0;
  std::string wide, line;
  kvocCB.screenColumns = 200;
  call(RCB_WRITING, &wide);
  ASSERT_FALSE(wide.empty());
  int length = static_cast<int>(wide.size());
  struct Case {
    int columns;
    bool redirected;
    bool newline;
  } cases[] = {{length + 20, false, false}, {length + 14, false, false}, {length + 12, false, true},
               {length + 5, false, true},   {length + 5, true, false}};
  for (const Case &c : cases) {
    kvocCB.screenColumns = c.columns;
    kvocCB.outputRedirected = c.redirected ? 1 : 0;
    call(RCB_WRITING, &line);
    EXPECT_EQ(line, c.newline ? wide + "\n" : wide) << c.columns;
  }
}

// The percentage, in place, when the progress timer has run out; never
// 100; not for compressed data, a directory, output to a file or QUIET.
// Expanded data move the percentage but not the statistics.
TEST_F(RestoreCallback, PercentageAndTransferStatistics) {
  timerSetClockForTest(fakeClock);
  kvocCB.outputRedirected = 0;
  attrib_.size = pkMake64(1000);
  std::string out;
  call(RCB_START, &out);
  call(RCB_WRITING, &out);
  std::string back(11, '\b');
  struct Step {
    int kind;
    std::string shown;
  } steps[] = {{RCB_DATA_PLAIN, ""},                        // the timer has not run out
               {RCB_DATA_EXPANDED, "<60%> [-  ]" + back},   // 600 of 1000
               {RCB_DATA_COMPRESSED, ""},                   // counted in the statistics only
               {RCB_DATA_PLAIN, "<90%> [ - ]" + back},
               {RCB_DATA_PLAIN, "<99%> [  -]" + back},
               {RCB_DATA_PLAIN, "<99%> [ - ]" + back},
               {RCB_DATA_PLAIN, "<99%> [-  ]" + back}};
  bool first = true;
  for (const Step &step : steps) {
    if (!first) fakeNow += 3;
    first = false;
    call(RCB_DATA, &out, "", 0, 300, 5.0, step.kind);
    EXPECT_EQ(out, step.shown) << step.kind;
  }
  EXPECT_EQ(pkGet64Lo(kvocStatVar.bytesTransferred), 1800u);
  EXPECT_DOUBLE_EQ(kvocStatVar.transferTime, 30.0);
  // A directory, output to a file, QUIET: nothing shown.
  directory();
  call(RCB_WRITING, &out);
  fakeNow += 3;
  call(RCB_DATA, &out, "", 0, 300, 5.0, RCB_DATA_PLAIN);
  EXPECT_EQ(out, "");
  SetUp();
  attrib_.size = pkMake64(1000);
  kvocCB.outputRedirected = 1;
  call(RCB_WRITING, &out);
  fakeNow += 3;
  call(RCB_DATA, &out, "", 0, 300, 5.0, RCB_DATA_PLAIN);
  EXPECT_EQ(out, "");
  kvocCB.outputRedirected = 0;
  kvocCB.verbose = 0;
  prepare();
  call(RCB_START, &out);
  call(RCB_WRITING, &out);
  EXPECT_EQ(out, "");
  fakeNow += 3;
  call(RCB_DATA, &out, "", 0, 300, 5.0, RCB_DATA_PLAIN);
  EXPECT_EQ(out, "");
  EXPECT_EQ(pkGet64Lo(kvocStatVar.bytesTransferred), 2700u);
}

// What a terminal shows of text on one line: a backspace moves the cursor
// back, every other character overwrites the one under the cursor.
std::string screenLine(const std::string &text) {
  std::string screen;
  size_t cursor = 0;
  for (char c : text) {
    if (c == '\b') {
      if (cursor > 0) --cursor;
      continue;
    }
    if (cursor < screen.size())
      screen[cursor] = c;
    else
      screen.push_back(c);
    ++cursor;
  }
  return screen;
}

// The text of a message without inserts in the catalogue as shipped, up to
// its newline.
std::string shippedText(unsigned number) {
  msgc::Repository repository;
  std::vector<std::string> errors;
  msgc::parseSource(readFile(KVO_SOURCE_DIR "/data/messages/kvcameng.msg"), "kvcameng.msg", &repository, &errors);
  for (const msgc::Message &message : repository.messages)
    if (message.number == number && message.stored.size() >= 2) {
      std::string text = message.stored.substr(1, message.stored.size() - 2);
      return text.substr(0, text.find('\n'));
    }
  return "";
}

// The message that ends an object line is written over the last percentage
// picture (the cursor stands at its start): on the screen the line ends
// with the message, nothing of the picture is left behind it.
TEST(ObjectLineEnd, CoversEveryPercentagePicture) {
  for (unsigned number : {11119u, 11120u, 11121u, 11122u}) {
    std::string end = shippedText(number);
    ASSERT_FALSE(end.empty()) << number;
    for (const char *style : progressStyles) {
      char picture[32];
      std::snprintf(picture, sizeof picture, style, 45);
      ASSERT_EQ(std::strlen(picture), static_cast<size_t>(BP_PICTURE_WIDTH));
      std::string line = "Restoring      1,234 /home/user/file";
      std::string shown = screenLine(line + picture + std::string(BP_PICTURE_WIDTH, '\b') + end);
      shown.erase(shown.find_last_not_of(' ') + 1);
      std::string expected = line + end;
      expected.erase(expected.find_last_not_of(' ') + 1);
      EXPECT_EQ(shown, expected) << number << " over " << picture;
    }
  }
}

struct CountCase {
  const char *name;
  int command;
  uint8_t verbose;
  unsigned notice;
};

class RestoredCount : public RestoreCallback, public ::testing::WithParamInterface<CountCase> {};

// Every restored object ends its line when verbose; every 50th is counted.
TEST_P(RestoredCount, EveryFiftiethObject) {
  const CountCase &c = GetParam();
  kvocCB.command = c.command;
  kvocCB.verbose = c.verbose;
  prepare();
  std::string out, all;
  for (int index = 0; index < 120; ++index) {
    EXPECT_EQ(call(RCB_RESTORED, &out), 140);
    all += out;
  }
  std::vector<unsigned> shown = messagesIn(all);
  EXPECT_EQ(countOf(shown, 11120), c.verbose ? 120u : 0u);
  EXPECT_EQ(countOf(shown, c.notice), 2u) << all;
  EXPECT_EQ(valueOf(all, c.notice), "50");
  EXPECT_EQ(kvocStatVar.restored, 120u);
}

INSTANTIATE_TEST_SUITE_P(Table, RestoredCount,
                         ::testing::Values(CountCase{"Restore", CMD_RESTORE, 1, 1896},
                                           CountCase{"Retrieve", CMD_RETRIEVE, 1, 1897},
                                           CountCase{"QuietRestore", CMD_RESTORE, 0, 1896}),
                         [](const ::testing::TestParamInfo<CountCase> &info) { return std::string(info.param.name); });

// The operation's name from the start to the end line; both timers go at
// the end; QUIET shows no end line. (The test texts end with a newline, so
// the name shows as a line of its own.)
TEST_F(RestoreCallback, StartAndEnd) {
  struct Case {
    int command;
    uint8_t verbose;
    int rc;
    std::vector<unsigned> shown;
    const char *name;
  } cases[] = {{CMD_RESTORE, 1, 0, {11160, 11139}, "message 11139"},
               {CMD_RETRIEVE, 1, 0, {11160, 11140}, "message 11140"},
               {CMD_RESTORE, 1, 12, {11161, 11139}, "message 11139"},
               {CMD_RESTORE, 0, 0, {}, nullptr}};
  for (const Case &c : cases) {
    kvocCB.command = c.command;
    kvocCB.verbose = c.verbose;
    prepare();
    std::string out;
    EXPECT_EQ(call(RCB_START, &out), 140);
    EXPECT_EQ(out, "");
    EXPECT_NE(status_.progressTimer, nullptr);
    EXPECT_EQ(call(RCB_ENDED, &out, "", c.rc), 140);
    EXPECT_EQ(messagesIn(out), c.shown) << out;
    if (c.name != nullptr) {
      EXPECT_EQ(valueOf(out, c.shown[0]), c.name);
    }
    EXPECT_EQ(status_.progressTimer, nullptr);
    EXPECT_EQ(status_.keyTimer, nullptr);
  }
}

// A code the engine never sends ends the program with -1 after event
// 14027 with the name and the code.
TEST_F(RestoreCallback, UnknownCodeEndsTheProgram) {
  TempDir dir;
  for (int code : {0, 25, -3}) {
    std::string path = dir.file("out" + std::to_string(code + 10));
    EXPECT_EXIT(
        {
          if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(3);
          RestNotifyFunc(code, &data_, &status_, 0, pkMake64(0), 0.0, 0);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(valueOf(readFile(path), 14027), "/home|/user|/file|" + std::to_string(code));
  }
}

struct RestoreStopKeyCase {
  const char *name;
  const char *secondKey;
  int status;
};

class RestoreStopKey : public RestoreCallback, public ::testing::WithParamInterface<RestoreStopKeyCase> {};

// On a terminal: Q shows 11350 and waits for a key; Q again answers 101 at
// once, any other key lets the restore go on.
TEST_P(RestoreStopKey, SecondKeyDecides) {
  const RestoreStopKeyCase &c = GetParam();
  TerminalChild terminal([this](int) -> int {
    kvocCB.outputRedirected = 0;
    RestoreStatus status{};
    cgInitRestoreStatus(&status);
    RestNotifyFunc(RCB_START, &data_, &status, 0, pkMake64(0), 0.0, 0);
    for (int step = 0; step < 50; ++step) {
      if (RestNotifyFunc(RCB_DATA, &data_, &status, 0, pkMake64(10), 1.0, RCB_DATA_PLAIN) == RA_STOP) return 3;
      usleep(100000);
    }
    return 0;
  });
  terminal.type("Q");
  ASSERT_TRUE(terminal.waitFor("message 11350", 10000)) << terminal.output();
  terminal.type(c.secondKey);
  int status = terminal.finish(15000);
  ASSERT_TRUE(WIFEXITED(status)) << terminal.output();
  EXPECT_EQ(WEXITSTATUS(status), c.status) << terminal.output();
}

INSTANTIATE_TEST_SUITE_P(Table, RestoreStopKey,
                         ::testing::Values(RestoreStopKeyCase{"QuitAgain", "Q", 3}, RestoreStopKeyCase{"LowerCaseQuit", "q", 3},
                                           RestoreStopKeyCase{"OtherKeyGoesOn", "x", 0}),
                         [](const ::testing::TestParamInfo<RestoreStopKeyCase> &info) { return std::string(info.param.name); });

// ---- Engine restores against the stand-in ---------------------------------------------

using restoretest::Bytes;
using restoretest::T0;

// A session to the stand-in that takes every event, a file space on a
// fresh directory, versions stored there, and restores of it by the engine
// with the display as callback.
class StandInRestore {
 public:
  StandInRestore() : options_(optionObjectP->options), saved_(*optionObjectP->options) {
    options_->NFStimeout = 0;
    options_->doSparseFile = bFalse;
    options_->mfsDevFd = -1;
    char pattern[] = "/tmp/kvoc_restprog_XXXXXX";
    if (mkdtemp(pattern) != nullptr) base_ = pattern;
    fs_ = base_ + "/fs";
    std::filesystem::create_directories(fs_);
    peer_ = std::make_unique<PeerSession>();
    opened_ = peer_->open() == 0;
    fsID_ = peer_->server().store().addFileSpace("", fs_);
    unsigned char map[SESS_FUNC_MAP_SIZE] = {};
    map[FUNC_LATER_LEVEL / 8] = static_cast<unsigned char>(0x80u >> (FUNC_LATER_LEVEL % 8));
    sess()->sessCopyFuncMap(sess(), map);
    unsigned char events[SESS_EVENT_VECTOR_SIZE];
    std::memset(events, 0xff, sizeof events);
    sess()->sessSetEventVector(sess(), events, SESS_EVENT_VECTOR_SIZE);
  }
  ~StandInRestore() {
    peer_.reset();
    *options_ = saved_;
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  StandInRestore(const StandInRestore &) = delete;
  StandInRestore &operator=(const StandInRestore &) = delete;

  bool opened() const { return opened_; }
  Sess_o *sess() const { return peer_->sess(); }
  peer::Server &server() const { return peer_->server(); }
  const std::string &fs() const { return fs_; }

  // Stores a version (or an archive copy) of hl + ll; its id.
  peer::ObjectId put(const std::string &hl, const std::string &ll, const Attrib &attrib, const Bytes &data = {},
                     bool archive = false) {
    peer::StagedWork item = restoretest::stagedWork(
        archive ? peer::StagedWork::Kind::archiveInsert : peer::StagedWork::Kind::backupInsert, fsID_, hl, ll, attrib);
    if (archive) item.description = "monthly";
    return restoretest::storeWork(server().store(), item, data, T0);
  }
  peer::ObjectId putFile(const std::string &hl, const std::string &ll, const std::string &contents,
                         bool archive = false) {
    return put(hl, ll, restoretest::fileRecord(static_cast<uint32_t>(contents.size())),
               restoretest::plainObjectData(restoretest::textBytes(contents)), archive);
  }

  // Restores (or retrieves) everything below hl in place with the replace
  // mode, the display answering: rpDoIt's result, or -1 when the restore
  // could not be set up.
  int run(const std::string &hl, uint8_t replaceMode = RM_REPLACE_YES, uint32_t operation = RM_OP_RESTORE) {
    fileSpec_t *source = fmNewFileSpec(fs_.c_str(), hl.c_str(), "/*");
    if (source == nullptr) return -1;
    source->fsID = fsID_;
    RestoreStatus status{};
    cgInitRestoreStatus(&status);
    RestoreObj *obj = new_RestoreObj(sess(), operation == RM_OP_RESTORE ? RM_TYPE_RESTORE : RM_TYPE_RETRIEVE,
                                     RestNotifyFunc, &status);
    RestoreSpec spec{};
    int rc = obj != nullptr ? rmInitDefaultSpec(obj, &spec, source, nullptr, operation) : -1;
    if (rc == 0) {
      spec.nodeName[0] = '\0';
      spec.replaceMode = replaceMode;
      spec.objectDecision = replaceMode == RM_REPLACE_YES ? RM_DECIDE_REPLACE : RM_DECIDE_ASK;
      spec.promptMode = RM_PROMPT_VERBOSE;
      spec.subdirectories = 1;
      rc = rmInitFinalSpec(obj, &spec);
      if (rc == 0) rc = rpBuildRestList(obj, &spec);
      if (rc == 0) rc = rpDoIt(obj, &spec);
      rmDestroyRestSpec(&spec);
    }
    if (obj != nullptr) delete_RestoreObj(obj);
    cgCleanupRestoreStatus(&status);
    fmDeleteFileSpec(source);
    return rc;
  }

  // The message numbers of the EventLog verbs the stand-in received (only
  // those after its last ObjRtrv with afterTheRestore), in order.
  std::vector<unsigned> events(bool afterTheRestore = false) const {
    std::vector<unsigned> numbers;
    for (const peer::TranscriptEntry &entry : server().transcript().entries()) {
      if (entry.direction != peer::Direction::received) continue;
      if (entry.code == 72 && afterTheRestore) numbers.clear();
      if (entry.code == 224 && entry.bytes.size() >= 6)
        numbers.push_back(static_cast<unsigned>(entry.bytes[4]) << 8 | entry.bytes[5]);
    }
    return numbers;
  }

 private:
  clientOptions *options_;
  clientOptions saved_;
  std::string base_;
  std::string fs_;
  uint32_t fsID_ = 0;
  bool opened_ = false;
  std::unique_ptr<PeerSession> peer_;
};

class EngineRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    standIn_ = std::make_unique<StandInRestore>();
    ASSERT_TRUE(standIn_->opened());
    logSetStream(errorLog_.stream());
  }
  void TearDown() override {
    logSetStream(nullptr);
    trTestVec[TT_RETURNRC] = savedFlag_;
    standIn_.reset();
  }
  // Lets every file write fail with rc.
  void writesFailWith(int rc) {
    trTestVec[TT_RETURNRC].on = 1;
    trTestVec[TT_RETURNRC].value = static_cast<uint32_t>(rc);
  }
  // A restore with answers on standard input; output in out.
  int restore(const std::string &hl, uint8_t replaceMode, const std::string &input, std::string *out,
              uint32_t operation = RM_OP_RESTORE) {
    Redirected io(input);
    int rc = standIn_->run(hl, replaceMode, operation);
    *out = io.out() + io.err();
    return rc;
  }
  std::string local(const std::string &tail) const { return readFile(standIn_->fs() + tail); }
  void writeLocal(const std::string &tail, const std::string &contents) const {
    std::filesystem::create_directories(std::filesystem::path(standIn_->fs() + tail).parent_path());
    writeFile(standIn_->fs() + tail, contents);
  }

  CommandState command_;
  CapturedStream errorLog_;
  trTestFlag savedFlag_ = trTestVec[TT_RETURNRC];
  std::unique_ptr<StandInRestore> standIn_;
};

struct ExistsCase {
  const char *name;
  std::string input;
  int result;
  const char *first;
  const char *second;
  size_t questions;
};

class ExistingFiles : public EngineRestore, public ::testing::WithParamInterface<ExistsCase> {};

// Two files that exist here, REPLACE PROMPT: each answer as the files show.
TEST_P(ExistingFiles, AnswerDecides) {
  const ExistsCase &c = GetParam();
  standIn_->putFile("/e", "/a", "new a");
  standIn_->putFile("/e", "/b", "new b");
  writeLocal("/e/a", "old a");
  writeLocal("/e/b", "old b");
  std::string out;
  EXPECT_EQ(restore("/e", RM_REPLACE_PROMPT, c.input, &out), c.result) << out;
  EXPECT_EQ(local("/e/a"), c.first) << out;
  EXPECT_EQ(local("/e/b"), c.second) << out;
  EXPECT_EQ(countOf(messagesIn(out), 11422), c.questions) << out;
}

INSTANTIATE_TEST_SUITE_P(Table, ExistingFiles,
                         ::testing::Values(ExistsCase{"ReplaceThenSkip", "1\n3\n", 0, "new a", "old b", 2},
                                           ExistsCase{"ReplaceAll", "2\n", 0, "new a", "new b", 1},
                                           ExistsCase{"SkipThenReplace", "3\n1\n", 0, "old a", "new b", 2},
                                           ExistsCase{"SkipAll", "4\n", 0, "old a", "old b", 1},
                                           ExistsCase{"Stop", "5\n", RA_STOP, "old a", "old b", 1},
                                           ExistsCase{"EndOfInputStops", "", RA_STOP, "old a", "old b", 1}),
                         [](const ::testing::TestParamInfo<ExistsCase> &info) { return std::string(info.param.name); });

TEST_F(EngineRestore, ReplaceNoKeepsTheFileWithoutAQuestion) {
  standIn_->putFile("/n", "/a", "new a");
  writeLocal("/n/a", "old a");
  std::string out;
  EXPECT_EQ(restore("/n", RM_REPLACE_NO, "1\n", &out), 0) << out;
  EXPECT_EQ(local("/n/a"), "old a");
  std::vector<unsigned> shown = messagesIn(out);
  EXPECT_TRUE(holds(shown, 11134)) << out;
  EXPECT_FALSE(holds(shown, 11422)) << out;
}

// After "skip all" to the first denied write, the later ones are skipped
// unasked: each logs 14007 and counts as failed.
TEST_F(EngineRestore, AccessDeniedSkipAllSkipsTheRestUnasked) {
  for (const char *leaf : {"/a", "/b", "/c"}) standIn_->putFile("/x", leaf, std::string("contents of") + leaf);
  writesFailWith(RC_ACCESS_DENIED);
  std::string out;
  EXPECT_EQ(restore("/x", RM_REPLACE_YES, "4\n", &out), 0) << out;
  std::vector<unsigned> shown = messagesIn(out);
  EXPECT_EQ(countOf(shown, 11422), 1u) << out;
  EXPECT_EQ(countOf(shown, 14007), 3u) << out;
  EXPECT_EQ(kvocStatVar.failed, 3u);
  EXPECT_EQ(kvocStatVar.restored, 0u);
  EXPECT_EQ(countOf(messagesIn(errorLog_.text()), 14007), 3u) << errorLog_.text();
}

// A full disk: the question names the object; "2" skips it with 14009.
TEST_F(EngineRestore, DiskFullSkipped) {
  standIn_->putFile("/f", "/a", "contents");
  writesFailWith(RC_DISK_FULL);
  std::string out;
  EXPECT_EQ(restore("/f", RM_REPLACE_YES, "2\n", &out), 0) << out;
  std::vector<unsigned> shown = messagesIn(out);
  EXPECT_EQ(countOf(shown, 11501), 1u) << out;
  // The operation's name, then the object's.
  size_t subject = out.find("message 11501|");
  ASSERT_NE(subject, std::string::npos) << out;
  EXPECT_EQ(out.find("|" + standIn_->fs() + "/f/a\n", subject), out.find(standIn_->fs() + "/f/a") - 1) << out;
  EXPECT_EQ(countOf(shown, 14009), 1u) << out;
  EXPECT_EQ(kvocStatVar.failed, 1u);
}

// The events of a restore reach the error log and, cached, the stand-in's
// event log once the objects are through: the summary after the restore
// sends them. An object with an event and its failure report counts once.
TEST_F(EngineRestore, EventsReachTheErrorLogAndTheServer) {
  standIn_->putFile("/v", "/a-here", "here");
  standIn_->server().store().setRetrievalAbort(standIn_->putFile("/v", "/gone", "x"), 14);
  Attrib huge = restoretest::fileRecord(0);
  huge.size = pkSet64(0x80000000u, 0);
  standIn_->put("/v", "/huge", huge, restoretest::plainObjectData(restoretest::textBytes("not really")));
  std::string out;
  EXPECT_EQ(restore("/v", RM_REPLACE_YES, "", &out), 0) << out;
  // Cached until then (what the failure report sends itself goes at once).
  std::vector<unsigned> before = standIn_->events();
  EXPECT_FALSE(holds(before, 14035));
  EXPECT_FALSE(holds(before, 14026));
  {
    Redirected io("");
    DispRestoreStats(kvocStatVar, standIn_->sess(), CMD_RESTORE);
  }
  std::vector<unsigned> shown = messagesIn(out);
  EXPECT_TRUE(holds(shown, 14035)) << out;
  EXPECT_TRUE(holds(shown, 14026)) << out;
  std::vector<unsigned> logged = messagesIn(errorLog_.text());
  EXPECT_TRUE(holds(logged, 14035)) << errorLog_.text();
  EXPECT_TRUE(holds(logged, 14026)) << errorLog_.text();
  std::vector<unsigned> sent = standIn_->events();
  EXPECT_EQ(countOf(sent, 14035), 1u);
  EXPECT_EQ(countOf(sent, 14026), 1u);
  std::vector<unsigned> afterTheRestore = standIn_->events(true);
  EXPECT_TRUE(holds(afterTheRestore, 14035));
  EXPECT_TRUE(holds(afterTheRestore, 14026));
  EXPECT_EQ(kvocStatVar.restored, 1u);
  EXPECT_EQ(kvocStatVar.failed, 2u);
  EXPECT_EQ(local("/v/a-here"), "here");
}

// Output to a file: object lines closed by 11120, no percentage, no extra
// line breaks; 1896 at the 50th object, 1897 when retrieving.
TEST_F(EngineRestore, ManyObjectsToAFile) {
  for (int index = 0; index < 55; ++index) standIn_->putFile("/m", "/f" + std::to_string(100 + index), "data");
  for (auto [operation, notice] : {std::pair{RM_OP_RESTORE, 1896u}, {RM_OP_RETRIEVE, 1897u}}) {
    ClearStats();
    kvocCB.command = operation == RM_OP_RESTORE ? CMD_RESTORE : CMD_RETRIEVE;
    if (operation == RM_OP_RETRIEVE)
      for (int index = 0; index < 55; ++index)
        standIn_->putFile("/r", "/f" + std::to_string(100 + index), "data", true);
    std::string out;
    EXPECT_EQ(restore(operation == RM_OP_RESTORE ? "/m" : "/r", RM_REPLACE_YES, "", &out, operation), 0);
    std::vector<unsigned> shown = messagesIn(out);
    EXPECT_EQ(countOf(shown, 11171), 55u) << out;
    EXPECT_EQ(countOf(shown, 11120), 55u) << out;
    EXPECT_EQ(countOf(shown, notice), 1u) << out;
    EXPECT_EQ(valueOf(out, notice), "50");
    EXPECT_EQ(out.find("%> ["), std::string::npos);
    EXPECT_EQ(out.find('\b'), std::string::npos);
    EXPECT_EQ(out.substr(0, out.find("message 11160")).find("\n\n"), std::string::npos) << out;
    EXPECT_EQ(kvocStatVar.restored, 55u);
  }
}

// QUIET: no object, start or end lines; a failure still shows.
TEST_F(EngineRestore, QuietShowsOnlyFailures) {
  kvocCB.verbose = 0;
  standIn_->putFile("/q", "/a", "here");
  standIn_->server().store().setRetrievalAbort(standIn_->putFile("/q", "/gone", "x"), 14);
  std::string out;
  EXPECT_EQ(restore("/q", RM_REPLACE_YES, "", &out), 0) << out;
  std::vector<unsigned> shown = messagesIn(out);
  for (unsigned line : {11171u, 11172u, 11120u, 11160u, 11161u}) EXPECT_FALSE(holds(shown, line)) << out;
  EXPECT_TRUE(holds(shown, 14035)) << out;
  EXPECT_EQ(kvocStatVar.restored, 1u);
}

// On an 80-by-24 terminal: the percentage pictures written in place, never
// 100; a directory with a blank for its size; the count at the 50th object.
TEST(EngineRestoreOnATerminal, PercentageAndLines) {
  TerminalChild terminal([](int reports) -> int {
    struct winsize window = {24, 80, 0, 0};
    ioctl(0, TIOCSWINSZ, &window);
    CommandState command;
    kvocCB.outputRedirected = 0;
    StandInRestore standIn;
    if (!standIn.opened()) return 2;
    std::string large(300 * 1024, '\0');
    for (size_t index = 0; index < large.size(); ++index) large[index] = static_cast<char>(index * 7919 % 251);
    standIn.putFile("/t", "/big", large);
    standIn.put("/t", "/sub", restoretest::directoryRecord());
    for (int index = 0; index < 52; ++index) standIn.putFile("/t/sub", "/f" + std::to_string(100 + index), "x");
    timerSetClockForTest(racingClock);
    int rc = standIn.run("/t");
    timerSetClockForTest(nullptr);
    report(reports, std::to_string(kvocStatVar.restored) + " " +
                        (readFile(standIn.fs() + "/t/big") == large ? "same" : "differs"));
    return rc;
  });
  int status = terminal.finish(30000);
  const std::string &out = terminal.output();
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_EQ(terminal.reports(), "54 same") << out;
  size_t pictures = 0;
  EXPECT_EQ(percentageFault(out, &pictures), "");
  EXPECT_GE(pictures, 1u) << out;
  EXPECT_GE(occurrences(out, "| |"), 1u) << out;
  EXPECT_EQ(countOf(messagesIn(out), 1896), 1u) << out;
}

}  // namespace
