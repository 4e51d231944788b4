// SCHEDULE as a user runs it, against the stand-in, on the build of kvoc
// whose clock advances by each pause: polling waits, the command text of an
// event, retries, the server's overrides and modes, shell commands and the
// external timer file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kvoc_support.h"
#include "schedules.h"
#include "transcript.h"
#include "workverbs.h"

using namespace kvoctest;

namespace {

using Numbers = std::vector<unsigned>;

// The window far ahead of the stand-in's clock, so that starts and results
// are always accepted.
const std::string farWindow = "4102444800 600";

// Counts exact matches in a list the caller has already fetched with receivedCodes(), so one list
// can serve several checks. A code that was not received gives 0, which tests use to show that a
// step was not reached.
size_t countCode(const std::vector<uint32_t> &codes, uint32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// A message with its inserts as the numbered repository prints it.
bool shows(const std::string &text, const std::string &message) { return text.find(message) != std::string::npos; }

// An installation whose server stanza holds the scheduling options, one a
// line.
Installation scheduling(uint16_t port, const std::string &options) {
  // Each option line gets three spaces in front and keeps its newline: "A\nB\n" becomes "   A\n
  // B\n". An empty string gives an empty stanza, so the client runs on its defaults.
  std::string stanza;
  size_t start = 0;
  // A piece is copied only once its newline is found. Text after the last newline is dropped, so
  // an option string has to end in one.
  for (size_t at; (at = options.find('\n', start)) != std::string::npos; start = at + 1)
    stanza += "   " + options.substr(start, at - start + 1);
  return Installation(port, "", stanza);
}

// Extends the shared rows with those of a test, keeping their order, because a later row for the
// same event replaces an earlier one.
std::vector<std::string> configuration(const std::vector<std::string> &extra) {
  // The leading :: is needed: the function declared here hides the one of the same name outside
  // the namespace.
  std::vector<std::string> lines = ::configuration();
  // An event is due at once unless a later row of the test says otherwise.
  for (const std::string &line : extra) {
    lines.push_back(line);
    // rfind(..., 0) == 0 is a prefix test. The default of 0 minutes goes directly behind the
    // schedule row, so a test's own schedule-minutes row comes later and takes effect. An event of
    // another name gets no default and needs its own row.
    if (line.rfind("schedule ALPHA NIGHTLY ", 0) == 0) lines.push_back("schedule-minutes ALPHA NIGHTLY 0");
  }
  return lines;
}

// Picks the reports of kind result from all that the peer recorded, in the order recorded. Tests
// check the size before they index it, since an event that was refused or did not run leaves it
// empty.
std::vector<peer::ScheduleReport> results(peer::Server &server) {
  std::vector<peer::ScheduleReport> found;
  for (const peer::ScheduleReport &report : server.schedules().reports())
    if (report.kind == peer::ScheduleReport::Kind::result) found.push_back(report);
  return found;
}

// ---- polling -------------------------------------------------------------------------------

TEST(SchedulePolling, AnEventNinetyMinutesAwayRunsAfterOneQueryPeriodAndItsWindow) {
  // The minutes row gives one number per query. The period of 1 hour is 60 minutes: at the first
  // query the event is 90 away, so the client waits one period; at the second it is 30 away, so
  // the client waits those 30 and runs it. The clock advances with the pauses, so none of this
  // takes real time.
  SampleTree tree;
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 0 -subdir=yes " + tree.path() + "/",
                           "schedule-minutes ALPHA NIGHTLY 90 30"}));
  TempDir marks;
  Installation installation = scheduling(peer.port(),
                            "QUERYSCHEDPERIOD 1\nSCHEDCOMPLETEACTION QUIT\nPRESCHEDULECMD \"echo pre >> " +
                                marks.file("order") + "\"\nPOSTSCHEDULECMD \"echo post >> " + marks.file("order") +
                                "\"\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  Numbers out = messagesIn(outcome.out);
  // The two pairs of 11282 and 11283 belong to the pre- and the post-command, which are both
  // waited for.
  EXPECT_TRUE(inOrder(out, {11239, 11268, 11272, 11235, 11237, 11245, 11238, 11282, 11283, 11282, 11283, 11266,
                            11333, 11276}))
      << outcome.out << outcome.err;
  // The insert is the remaining time of the second query, 30, and not the 90 of the first.
  EXPECT_TRUE(shows(outcome.out, "message 11245|30")) << outcome.out;
  // The ordered list names 11235 once, so the number of queries needs a count of its own.
  EXPECT_EQ(count(out, 11235), 2u) << outcome.out;
  // Both commands append to one file, so its content proves their order and also that neither ran
  // twice.
  EXPECT_EQ(readFile(marks.file("order")), "pre\npost\n");
  std::vector<uint32_t> codes = receivedCodes(peer.server());
  // Both queries come before the start of the operation, and the result follows the backup itself.
  EXPECT_TRUE(codesInOrder(codes, {{peer::verbCSQryPending},
                                   {peer::verbCSQryPending},
                                   {peer::verbCSStartOp},
                                   {peer::verbBackIns},
                                   {peer::verbCSResults}}));
  std::vector<peer::ScheduleReport> reported = results(peer.server());
  // ASSERT rather than EXPECT: the lines below index the vector and must not run on an empty one.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].name, "NIGHTLY");
  EXPECT_TRUE(reported[0].success);
  EXPECT_EQ(reported[0].result, 0);
}

// ---- command text and retries -------------------------------------------------------------

TEST(ScheduleCommandText, ActionOptionsAndObjectsMakeTheCommand) {
  // The trace is the only place where the composed command can be read. It is written beside the
  // tree and not into it, because the tree is what the event backs up and the trace would become
  // part of the backup.
  SampleTree tree;
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 0 -subdir=yes " + tree.path() + "/"}));
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1", "-tracefile=" + tree.path() + "/../trace.out",
                                      "-traceflags=general"});
  std::string trace = readFile(tree.path() + "/../trace.out");
  // Removed as soon as it is read, since it lies outside the directory of the tree.
  std::filesystem::remove(tree.path() + "/../trace.out");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Action 0 becomes the word Incremental, followed by the options and then the objects, with
  // single spaces between them.
  EXPECT_TRUE(shows(trace, "cmd = Incremental -subdir=yes " + tree.path() + "/")) << trace.substr(0, 4000);
}

// The option string "subdir" has no dash, so the command is rejected before the client asks to
// start: no verbCSStartOp is received, yet a result of 4 is still reported. MAXCMDRETRIES is 3 so
// that the absence of 11240 means something; with 0 retries it would prove nothing.
TEST(ScheduleCommandText, OptionsWithoutADashReportFourWithoutRetry) {
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 0 subdir /t"}));
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\nMAXCMDRETRIES 3\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  // The program's own status stays 0, because a failed event is told to the server and is not a
  // failure of the scheduler.
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  Numbers err = messagesIn(outcome.err);
  EXPECT_TRUE(inOrder(err, {1038, 1820, 1512})) << outcome.err;
  EXPECT_EQ(count(messagesIn(outcome.out), 11240), 0u) << outcome.out;
  EXPECT_EQ(countCode(receivedCodes(peer.server()), peer::verbCSStartOp), 0u);
  std::vector<peer::ScheduleReport> reported = results(peer.server());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_FALSE(reported[0].success);
  EXPECT_EQ(reported[0].result, 4);
}

// MAXCMDRETRIES counts the tries after the first: 2 retries make 3 starts, with 11240 and 11241
// once for each retry. The server gets a single result, after the last try.
TEST(ScheduleCommandText, AFailingActionIsTriedOncePerRetryAndTheLastResultReported) {
  // A macro file that does not exist: the action fails each time.
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 5 - /no/such/macro"}));
  // RETRYPERIOD 7 is the number that 11245 must show, which ties the wait between tries to this
  // option.
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\nMAXCMDRETRIES 2\nRETRYPERIOD 7\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  Numbers out = messagesIn(outcome.out);
  EXPECT_EQ(count(out, 11240), 2u) << outcome.out;
  EXPECT_EQ(count(out, 11241), 2u) << outcome.out;
  EXPECT_TRUE(shows(outcome.out, "message 11245|7")) << outcome.out;
  // One start for the first try and one for each of the 2 retries: 1 + 2 = 3.
  EXPECT_EQ(countCode(receivedCodes(peer.server()), peer::verbCSStartOp), 3u);
  std::vector<peer::ScheduleReport> reported = results(peer.server());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_FALSE(reported[0].success);
  // The exact code is left open; what matters is that the failure does not reach the server as 0.
  EXPECT_NE(reported[0].result, 0);
}

TEST(ScheduleCommandText, ARefusedStartRunsNothingAndReportsNothing) {
  // The action would create the file "ran", so its absence proves that no command was started.
  TempDir marks;
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 6 - touch " + marks.file("ran"),
                           "schedule-options ALPHA NIGHTLY", "fault 1:34:answer=2", "fault +2:26:unknown-node"}));
  // No completion action is set, so the scheduler goes on after the refusal. The second fault, an
  // unknown node at the next sign-on, is what ends the run, and with it comes the status 53
  // checked below.
  Installation installation = scheduling(peer.port(), "");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  Numbers err = messagesIn(outcome.err);
  EXPECT_TRUE(inOrder(err, {1814, 1815})) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(marks.file("ran")));
  EXPECT_TRUE(results(peer.server()).empty());
  EXPECT_EQ(outcome.status, 53) << outcome.out << outcome.err;
}

// The event itself runs normally; the fault makes the server refuse the result that follows. The
// client must take that refusal as final: one verbCSResults, no 11242, and a normal end with 0.
TEST(ScheduleCommandText, ARefusedResultIsNotSentAgain) {
  SampleTree tree;
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 0 -subdir=yes " + tree.path() + "/",
                           "fault 1:35:answer=2"}));
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(countCode(receivedCodes(peer.server()), peer::verbCSResults), 1u);
  EXPECT_EQ(count(messagesIn(outcome.out), 11242), 0u) << outcome.out;
}

// ---- the server's overrides and modes -------------------------------------------------

struct OverrideCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must differ between the rows.
  const char *name;
  // A -1 leaves the client's own setting in force, while 0 is a value in its own right.
  std::string overrides;  // MAXCMDRETRIES RETRYPERIOD QUERYSCHEDPERIOD MODE
  std::string waitShown;  // the wait after the first query
  // Numbers that must appear on standard error besides 1353; an empty list adds no check.
  Numbers standardError;
};

// Holds no state: each row builds its own peer and installation, so the rows can run in any order
// or alone.
class ScheduleOverrides : public ::testing::TestWithParam<OverrideCase> {};

// The event lies beyond every query period; the second sign-on finds the
// node unknown, which stops the scheduler with 53.
TEST_P(ScheduleOverrides, TheFirstWaitAndTheStatus) {
  // The event is 100000 minutes away, far more than the longest period used here (2 hours, 120
  // minutes), so the client has to wait after its first query and the row can check that wait.
  const OverrideCase &row = GetParam();
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 0 -subdir=yes /t",
                           "schedule-minutes ALPHA NIGHTLY 100000",
                           "schedule-overrides ALPHA NIGHTLY " + row.overrides, "fault +2:26:unknown-node"}));
  // The client's own values, 1 and 9, differ from those in the override rows, so the number shown
  // tells which side it came from.
  Installation installation = scheduling(peer.port(), "QUERYSCHEDPERIOD 1\nRETRYPERIOD 9\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 53) << outcome.out << outcome.err;
  EXPECT_TRUE(shows(outcome.out, row.waitShown)) << outcome.out << outcome.err;
  for (unsigned number : row.standardError) EXPECT_TRUE(holds(messagesIn(outcome.err), number)) << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1353)) << outcome.err;
}

// A query period of 0 makes the client wait one retry period instead. That period is the client's
// 9 when its override is -1, and 4 when the server sends 4. A query period of 2 replaces the
// client's 1 and shows as 11269|2. The last two rows change only the mode; each adds 1029 and a
// number of its own to standard error.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScheduleOverrides,
    ::testing::Values(OverrideCase{"QueryPeriodTwo", "-1 -1 2 0", "message 11269|2", {}},
                      OverrideCase{"NotSet", "-1 -1 -1 1", "message 11268", {}},
                      OverrideCase{"QueryPeriodZeroWaitsOneRetryPeriod", "-1 -1 0 0", "message 11245|9", {}},
                      OverrideCase{"RetryPeriodOverride", "-1 4 0 0", "message 11245|4", {}},
                      OverrideCase{"ServerPromptsAPollingClient", "-1 -1 -1 3", "message 11236", {1819, 1029}},
                      OverrideCase{"UnknownServerMode", "-1 -1 -1 2", "message 11236", {11336, 1029}}),
    [](const ::testing::TestParamInfo<OverrideCase> &info) { return std::string(info.param.name); });

struct StopCase {
  const char *name;
  // The text behind the word "fault" in the peer's configuration: which occurrence, of which verb,
  // and what goes wrong.
  std::string fault;
  int status;
  // Expected on standard error; the closing 11276 is checked on standard output for both rows.
  unsigned message;
};

class ScheduleStops : public ::testing::TestWithParam<StopCase> {};

// The configuration defines no event, because the run must end at the first sign-on. The count of
// 0 queries at the end confirms that the client did not go past it.
TEST_P(ScheduleStops, ASignOnResultStopsTheSchedulerWithIt) {
  const StopCase &row = GetParam();
  Peer peer(configuration({"fault " + row.fault}));
  Installation installation = scheduling(peer.port(), "");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, row.status) << outcome.out << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.err), row.message)) << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.out), 11276)) << outcome.out;
  EXPECT_EQ(countCode(receivedCodes(peer.server()), peer::verbCSQryPending), 0u);
}

// The two rows expect different statuses, 53 and 137, so a scheduler that ended with one fixed
// code for a failed sign-on would fail one of them.
INSTANTIATE_TEST_SUITE_P(Rows, ScheduleStops,
                         ::testing::Values(StopCase{"NodeNotRegistered", "+1:26:unknown-node", 53, 1353},
                                           StopCase{"ExpiredPasswordWithoutATerminal", "+1:26:expired", 137, 11344}),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// ---- the completion action ------------------------------------------------------------

struct CompleteActionCase {
  const char *name;
  // Passed on whole, so it carries its own newline; an empty string leaves the option unset.
  const char *option;  // the options file's line
  int status;
  // True if the scheduler goes on after the event; it is compared both with the message order and
  // with the presence of 1353.
  bool queriesAgain;
};

class ScheduleCompleteAction : public ::testing::TestWithParam<CompleteActionCase> {};

// One event due at once; a sign-on after the first finds the node unknown,
// which stops a scheduler that goes on with 53.
TEST_P(ScheduleCompleteAction, QuitEndsAfterTheEventShutdownOnlyClosesTheSession) {
  // The fault hits the second sign-on. A scheduler that quits after the event does not get that
  // far and ends with 0; one that goes on runs into it and ends with 53, so the status alone tells
  // the two apart.
  const CompleteActionCase &row = GetParam();
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 6 - true", "schedule-options ALPHA NIGHTLY",
                           "fault +2:26:unknown-node"}));
  Installation installation = scheduling(peer.port(), row.option);
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, row.status) << outcome.out << outcome.err;
  Numbers out = messagesIn(outcome.out);
  // The event ran and its result was reported in both cases.
  EXPECT_TRUE(inOrder(out, {11235, 11238, 11266, 11333})) << outcome.out;
  // Must hold before the next line takes element 0.
  ASSERT_EQ(results(peer.server()).size(), 1u);
  EXPECT_TRUE(results(peer.server())[0].success);
  // Only a scheduler that goes on asks again, on a session of its own.
  EXPECT_EQ(inOrder(out, {11333, 11235}), row.queriesAgain) << outcome.out;
  EXPECT_EQ(holds(messagesIn(outcome.err), 1353), row.queriesAgain) << outcome.err;
  // The count is 1 in all rows: the second session fails at its sign-on, before a query could be
  // sent.
  EXPECT_EQ(countCode(receivedCodes(peer.server()), peer::verbCSQryPending), 1u);
  EXPECT_EQ(out.back(), 11276u) << outcome.out;
}

// Leaving the option unset gives the same outcome as SHUTDOWN, which makes going on the default.
INSTANTIATE_TEST_SUITE_P(Rows, ScheduleCompleteAction,
                         ::testing::Values(CompleteActionCase{"Quit", "SCHEDCOMPLETEACTION QUIT\n", 0, false},
                                           CompleteActionCase{"Shutdown", "SCHEDCOMPLETEACTION SHUTDOWN\n", 53, true},
                                           CompleteActionCase{"None", "", 53, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- shell commands ----------------------------------------------------------------------

TEST(ScheduleCommands, TheShellSeesOnlyTheStandardStreamsAndACommandActionReportsZero) {
  TempDir marks;
  // $$ is the shell's own process id, so ls lists the descriptors of the shell and not its own.
  // The exit 3 behind it gives the shell a status that can be recognised below.
  Peer peer(configuration(
      {"schedule ALPHA NIGHTLY " + farWindow + " 6 - ls /proc/$$/fd; exit 3"}));
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The listing comes out among the messages, one descriptor a line.
  std::string descriptors;
  // Picks the lines that consist of digits alone; a message line holds words and does not match.
  // The pieces are joined with a space after each.
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) descriptors += line + " ";
  // ls prints the names sorted, so the three standard streams give exactly "0 1 2 ". A descriptor
  // passed on from the program would add another number.
  EXPECT_EQ(descriptors, "0 1 2 ") << outcome.out;
  EXPECT_TRUE(shows(outcome.out, "message 11283|3")) << outcome.out;
  std::vector<peer::ScheduleReport> reported = results(peer.server());
  ASSERT_EQ(reported.size(), 1u);
  // The status 3 appears in message 11283, but the server is told success with result 0: a command
  // action counts as done once it has run.
  EXPECT_TRUE(reported[0].success);
  EXPECT_EQ(reported[0].result, 0);
}

// The letter n in -prenschedulecmd asks for a pre-command that is not waited for. Both candidates
// touch a file of their own, so the two files show which one ran.
TEST(ScheduleCommands, AnEventsUnwaitedPreCommandReplacesTheConfiguredOne) {
  TempDir marks;
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 6 - true",
                           "schedule-options ALPHA NIGHTLY -prenschedulecmd=\"touch " + marks.file("event") + "\""}));
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\nPRESCHEDULECMD \"touch " +
                                             marks.file("configured") + "\"\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The command may still be running when the program has ended, so the file is polled for up to
  // 100 times 20 ms, 2 seconds. The loop leaves early once the file is there.
  for (int tries = 0; tries < 100 && !std::filesystem::exists(marks.file("event")); ++tries) usleep(20000);
  EXPECT_TRUE(std::filesystem::exists(marks.file("event")));
  EXPECT_FALSE(std::filesystem::exists(marks.file("configured")));
  // One 11282 of the pre-command and one of the action; 11283 only for the
  // action, which is waited for.
  EXPECT_EQ(count(messagesIn(outcome.out), 11282), 2u) << outcome.out;
  EXPECT_EQ(count(messagesIn(outcome.out), 11283), 1u) << outcome.out;
}

// The event is due at once and a pre-command is configured, so with a good password both files
// would appear. Neither may exist when the sign-on has failed.
TEST(ScheduleCommands, NoShellCommandRunsWithoutTheSignOn) {
  TempDir marks;
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 6 - touch " + marks.file("action")}));
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\nPRESCHEDULECMD \"touch " + marks.file("pre") +
                                             "\"\n");
  // A wrong password: the sign-on fails at once and stops the scheduler.
  Outcome outcome = installation.run({"schedule", "-password=WRONG"});
  EXPECT_NE(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(marks.file("pre")));
  EXPECT_FALSE(std::filesystem::exists(marks.file("action")));
}

// PRESCHEDULECMD "" in the options file blocks the event's own pre-command,
// the configured post-command and the "Command" action alike; the blocked
// action is reported as not done.
TEST(ScheduleCommands, AnEmptyPreScheduleCommandBlocksAllThreeCommands) {
  // Each of the three commands touches a different file, so a failure names the command that
  // slipped through.
  TempDir marks;
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 6 - touch " + marks.file("action"),
                           "schedule-options ALPHA NIGHTLY -preschedulecmd=\"touch " + marks.file("event-pre") + "\""}));
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\nPRESCHEDULECMD \"\"\nPOSTSCHEDULECMD \"touch " +
                                                          marks.file("post") + "\"\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  for (const char *name : {"event-pre", "action", "post"})
    EXPECT_FALSE(std::filesystem::exists(marks.file(name))) << name;
  // Checks the same from the messages: a command that was started but failed would leave no file
  // either, yet it would show 11282.
  EXPECT_EQ(count(messagesIn(outcome.out), 11282), 0u) << outcome.out;
  std::vector<peer::ScheduleReport> reported = results(peer.server());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_FALSE(reported[0].success);
  // The blocked action has no shell status to report; the result is 1, with success false.
  EXPECT_EQ(reported[0].result, 1);
}

// A waited pre- or post-command's 11283 shows the shell's exit status, as
// the "Command" action's does, not the raw wait status.
struct WaitedCommandCase {
  const char *name;
  // The option's keyword alone; the test puts the quoted command behind it.
  const char *option;
};

class ScheduleWaitedCommandStatus : public ::testing::TestWithParam<WaitedCommandCase> {};

// An exit status of 3 is held in the wait status as 3 * 256 = 768, so the second check catches a
// value printed without being decoded.
TEST_P(ScheduleWaitedCommandStatus, TheMessageShowsTheExitStatus) {
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 6 - true"}));
  // The first literal is made a std::string because two character pointers cannot be joined with
  // +.
  Installation installation =
      scheduling(peer.port(), std::string("SCHEDCOMPLETEACTION QUIT\n") + GetParam().option + " \"exit 3\"\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The event's action is a plain "true", so a status of 3 can come only from the configured
  // command.
  EXPECT_TRUE(shows(outcome.out, "message 11283|3")) << outcome.out;
  EXPECT_FALSE(shows(outcome.out, "message 11283|768")) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, ScheduleWaitedCommandStatus,
                         ::testing::Values(WaitedCommandCase{"PreCommand", "PRESCHEDULECMD"},
                                           WaitedCommandCase{"PostCommand", "POSTSCHEDULECMD"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The program itself ignores SIGPIPE and SIGXFSZ; the shell it starts gets
// their default actions back, as from a terminal (a pipeline's writer ends
// when its reader has gone, a write beyond the file size limit ends it).
struct DefaultSignalCase {
  const char *name;
  // The name as kill takes it, without SIG.
  const char *signal;
  int status;  // of the shell, as 11283 shows it
};

class ScheduleCommandSignals : public ::testing::TestWithParam<DefaultSignalCase> {};

// The shell sends the signal to itself. A signal that is ignored when a non-interactive shell
// starts stays ignored in it, so an inherited setting would let the shell go on and touch
// "survived".
TEST_P(ScheduleCommandSignals, TheShellDoesNotInheritTheProgramsIgnoredSignals) {
  TempDir marks;
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 6 - kill -" + GetParam().signal +
                           " $$; touch " + marks.file("survived")}));
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(marks.file("survived")));
  EXPECT_TRUE(shows(outcome.out, "message 11283|" + std::to_string(GetParam().status))) << outcome.out;
}

// A shell ended by a signal is shown as 128 plus its number: 128 + 13 = 141 for PIPE and 128 + 25
// = 153 for XFSZ.
INSTANTIATE_TEST_SUITE_P(Rows, ScheduleCommandSignals,
                         ::testing::Values(DefaultSignalCase{"BrokenPipe", "PIPE", 128 + 13},
                                           DefaultSignalCase{"FileSizeLimit", "XFSZ", 128 + 25}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the external timer file ------------------------------------------------------------

struct TimerCase {
  const char *name;
  // Text and not a number, since it goes straight into the schedule-minutes row.
  std::string minutes;    // at the query
  std::string firstLine;  // of the file written
  // The event's name as the stand-in's rows write it; the file holds
  // NIGHTLY on its line 2.
  std::string event = "NIGHTLY";
};

class ScheduleTimerFile : public ::testing::TestWithParam<TimerCase> {};

// With a file name behind "schedule" the program queries once, writes what it learned and ends. It
// leaves the event itself unstarted, which the count of 0 starts at the end confirms.
TEST_P(ScheduleTimerFile, SixLinesAndTheProgramEnds) {
  const TimerCase &row = GetParam();
  Peer peer(configuration({"schedule ALPHA " + row.event + " " + farWindow + " 0 -subdir=yes /t",
                           "schedule-minutes ALPHA " + row.event + " " + row.minutes}));
  // 2 hours make 120 minutes, the limit that the rows lie on either side of.
  Installation installation = scheduling(peer.port(), "QUERYSCHEDPERIOD 2\n");
  std::string timer = installation.dir().file("timer");
  Outcome outcome = installation.run({"schedule", timer, "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::string text = readFile(timer);
  std::vector<std::string> lines;
  size_t start = 0;
  // A line counts only if a newline ends it, so a size of 6 also proves that the last line is
  // complete.
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    lines.push_back(text.substr(start, at - start));
  // Guards the indexing below. The sixth line is only counted; its content is not checked.
  ASSERT_EQ(lines.size(), 6u) << text;
  // The order of the lines is fixed: the wait, the event's name, the action, the objects and the
  // options.
  EXPECT_EQ(lines[0], row.firstLine);
  EXPECT_EQ(lines[1], "NIGHTLY");
  EXPECT_EQ(lines[2], "Incremental");
  EXPECT_EQ(lines[3], "/t");
  EXPECT_EQ(lines[4], "-subdir=yes");
  EXPECT_EQ(countCode(receivedCodes(peer.server()), peer::verbCSStartOp), 0u);
}

// With 500 minutes to go, more than 120, the file says to come back after 120. With 45 to go it
// gives 45 and adds EXECUTE. The last row has a backslash and an n in the name; the file must show
// NIGHTLY on one line and still have 6 lines.
INSTANTIATE_TEST_SUITE_P(Rows, ScheduleTimerFile,
                         ::testing::Values(TimerCase{"BeyondTheQueryPeriod", "500", "120"},
                                           TimerCase{"WithinTheQueryPeriod", "45", "45 EXECUTE"},
                                           // A newline inside the name would push every
                                           // later field down a line.
                                           TimerCase{"NameHoldingANewline", "500", "120", "NIGHT\\nLY"}),
                         [](const ::testing::TestParamInfo<TimerCase> &info) { return std::string(info.param.name); });

struct ExecuteWordCase {
  const char *name;
  std::string firstLine;
  // Whether the event's command is expected to have run when the program ends.
  bool executes;
};

class ScheduleTimerStart : public ::testing::TestWithParam<ExecuteWordCase> {};

// The event is 45 minutes away, so it runs within this call only if the file asks for it. The exit
// status is 0 either way; the file "ran" tells the cases apart.
TEST_P(ScheduleTimerStart, TheFirstWordExecuteInAnyCaseRunsTheEventAtOnce) {
  const ExecuteWordCase &row = GetParam();
  TempDir marks;
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 6 - touch " + marks.file("ran"),
                           "schedule-options ALPHA NIGHTLY", "schedule-minutes ALPHA NIGHTLY 45"}));
  Installation installation = scheduling(peer.port(), "SCHEDCOMPLETEACTION QUIT\n");
  std::string timer = installation.dir().file("timer");
  // Here the timer file is input: it exists before the program starts and names the event on its
  // second line, in the layout the program itself writes.
  writeFile(timer, row.firstLine + "\nNIGHTLY\n");
  Outcome outcome = installation.run({"schedule", timer, "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(std::filesystem::exists(marks.file("ran")), row.executes) << outcome.out;
}

// "45 EXECUTE" is exactly what the program writes for an event within the period, and handing it
// back unchanged does not start the event. The word has to come first; what follows it, as in
// "execute 45", does not matter.
INSTANTIATE_TEST_SUITE_P(Rows, ScheduleTimerStart,
                         ::testing::Values(ExecuteWordCase{"Upper", "45 EXECUTE", false},
                                           ExecuteWordCase{"FirstWordUpper", "EXECUTE", true},
                                           ExecuteWordCase{"FirstWordLower", "execute 45", true},
                                           ExecuteWordCase{"Number", "45", false}),
                         [](const ::testing::TestParamInfo<ExecuteWordCase> &info) {
                           return std::string(info.param.name);
                         });

// The link points to a file with known content, so a write through it would show. The program has
// to give up with 1833 and a status other than 0.
TEST(ScheduleTimerFileFaults, ALinkInPlaceOfTheFileIsNotWrittenThrough) {
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 0 -subdir=yes /t",
                           "schedule-minutes ALPHA NIGHTLY 500"}));
  Installation installation = scheduling(peer.port(), "");
  std::string target = installation.dir().file("precious");
  writeFile(target, "precious\n");
  std::string timer = installation.dir().file("timer");
  std::filesystem::create_symlink(target, timer);
  Outcome outcome = installation.run({"schedule", timer, "-password=SECRET1"});
  EXPECT_NE(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1833)) << outcome.err;
  EXPECT_EQ(readFile(target), "precious\n");
}

// The directory in the path does not exist, so the file cannot be created. This gives the same
// message, 1833, as the link.
TEST(ScheduleTimerFileFaults, AnUnwritableFileGivesAMessageAndAStatus) {
  Peer peer(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 0 -subdir=yes /t",
                           "schedule-minutes ALPHA NIGHTLY 500"}));
  Installation installation = scheduling(peer.port(), "");
  std::string timer = installation.dir().file("no-such-directory/timer");
  Outcome outcome = installation.run({"schedule", timer, "-password=SECRET1"});
  EXPECT_NE(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1833)) << outcome.err;
}

// ---- schedule-log pruning ----------------------------------------------------------------

std::string dateDaysAgo(int days) {
  // Local time, since the dates stand for days as the log shows them.
  time_t now = time(nullptr);
  struct tm day;
  localtime_r(&now, &day);
  // The day may become 0 or negative; mktime() below carries it into the month before. 3 March
  // less 5 days is day -2, which becomes 26 February in a common year.
  day.tm_mday -= days;
  // Noon, with daylight saving left for mktime() to work out, keeps a change of the clock by an
  // hour from moving the result to a neighbouring day.
  day.tm_hour = 12;
  day.tm_isdst = -1;
  mktime(&day);
  char text[64];
  strftime(text, sizeof text, "%m/%d/%Y", &day);
  return text;
}

const std::string oldLines = dateDaysAgo(9) + " 10:00:00 old first\n" + "undated after an old line\n";
// Must not contain the letters "old", because a test searches the pruned log for them.
const std::string keptLines = dateDaysAgo(0) + " 10:00:00 today\n" + "undated after today\n";
// Placed after the kept lines, it shows that each dated line is judged by itself and that pruning
// does not stop at the first line it keeps.
const std::string lateOldLine = dateDaysAgo(5) + " 10:00:00 old after a kept line\n";

// One event that runs a shell command; its log pruned to two days.
class SchedulePruning : public ::testing::Test {
 protected:
  // Starts the peer and writes the options, but not the log: each test puts its own log in place
  // before it calls run().
  SchedulePruning()
      : peer_(configuration({"schedule ALPHA NIGHTLY " + farWindow + " 6 - true"})),
        installation_(scheduling(peer_.port(), "SCHEDCOMPLETEACTION QUIT\nSCHEDLOGNAME " + logPath() +
                                        "\nSCHEDLOGRETENTION 2 S\n")) {}
  std::string logPath() const { return logs_.file("sched.log"); }
  Outcome run() { return installation_.run({"schedule", "-password=SECRET1"}); }
  // Full paths of files beside the log whose names begin with "kvoprune", the temporary files of a
  // pruning. It has to be empty however the pruning ended.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(logs_.path()))
      if (entry.path().filename().string().rfind("kvoprune", 0) == 0) names.push_back(entry.path().string());
    return names;
  }

  // The order of the members matters, as they are built in this order: the installation's options
  // need the directory through logPath() and the port from the peer.
  TempDir logs_;
  Peer peer_;
  Installation installation_;
};

TEST_F(SchedulePruning, OldDatedLinesAndTheirContinuationsGoToTheSaveFile) {
  // Five lines: two old, two of today and one more old line, so 3 are to be pruned.
  writeFile(logPath(), oldLines + keptLines + lateOldLine);
  Outcome outcome = run();
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::string log = readFile(logPath());
  // A prefix test, because the scheduler appends its own messages to the same log after the
  // pruning.
  EXPECT_EQ(log.rfind(keptLines, 0), 0u) << log;
  EXPECT_EQ(log.find("old"), std::string::npos) << log;
  // The pruned lines keep their order, and the later old line follows directly on the first two.
  EXPECT_EQ(readFile(logs_.file("kvosched.pru")), oldLines + lateOldLine);
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), {1483, 11082, 1488, 1484})) << outcome.out;
  // The number of pruned lines: two from the start of the log and one from its end.
  EXPECT_TRUE(shows(outcome.out, "|3")) << outcome.out;
  EXPECT_TRUE(leftovers().empty());
}

// The counterpart of the case above: with nothing to prune, 1488 is not among the expected
// messages and no empty save file stays behind.
TEST_F(SchedulePruning, ASaveFileWithNothingPrunedIsRemoved) {
  writeFile(logPath(), keptLines);
  Outcome outcome = run();
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), {1483, 11082, 1484})) << outcome.out;
  EXPECT_FALSE(std::filesystem::exists(logs_.file("kvosched.pru")));
  EXPECT_EQ(readFile(logPath()).rfind(keptLines, 0), 0u);
}

// The disk fills while the kept lines are written (a file size limit on
// the program below the size of the kept lines): the log stays as it was,
// no temporary file is left beside it, and the save file does not take the
// lines that the log still holds (each failed pruning would add them again).
TEST_F(SchedulePruning, AFullDiskLeavesTheLogByteForByteAsItWas) {
  // At least 65536 bytes, four times the limit of 32 * 512 = 16384, so writing the kept lines is
  // sure to hit it.
  std::string kept;
  while (kept.size() < 64 * 1024) kept += keptLines;
  writeFile(logPath(), oldLines + kept);
  // A line from an earlier pruning, which makes it visible whether the save file was extended,
  // emptied or removed.
  const std::string earlier = dateDaysAgo(30) + " 10:00:00 pruned before\n";
  writeFile(logs_.file("kvosched.pru"), earlier);
  // ulimit -f counts blocks of 512 bytes: 16 KB.
  Outcome outcome = installation_.run(
      {"-c", "ulimit -f 32 && exec \"$0\" \"$@\"", KVO_KVOC_PROGRAM, "schedule", "-password=SECRET1"}, "", "/bin/sh");
  // The shell sets the limit and then replaces itself with the program, so signal and status are
  // the program's own. It ignores SIGXFSZ, so the write beyond the limit fails with an error it
  // can handle instead of ending it.
  EXPECT_EQ(outcome.signal, 0) << outcome.out << outcome.err;
  // A failed pruning is no reason to stop: the event still runs and the program ends normally.
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), {1483})) << outcome.out;
  EXPECT_TRUE(holds(messagesIn(outcome.err), 1485)) << outcome.err;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 1484)) << outcome.out;
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 64 KB.
  EXPECT_TRUE(readFile(logPath()) == oldLines + kept);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(readFile(logs_.file("kvosched.pru")), earlier);
}

// The target holds lines old enough to be pruned, so its unchanged content shows that the link was
// not followed for pruning. The missing save file shows that no lines were copied out either.
TEST_F(SchedulePruning, ALinkInPlaceOfTheLogIsNotPrunedAndItsTargetStays) {
  std::string target = logs_.file("elsewhere");
  writeFile(target, oldLines + keptLines);
  std::filesystem::create_symlink(target, logPath());
  Outcome outcome = run();
  EXPECT_EQ(readFile(target), oldLines + keptLines);
  // The log writer ends the program on finding the link (status 1).
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(logs_.file("kvosched.pru")));
}

}  // namespace
