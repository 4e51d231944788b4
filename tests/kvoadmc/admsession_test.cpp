// kvoadmc when its session breaks, under SIGINT while an answer is awaited,
// in console and mount modes, and what its VERBADMIN trace keeps of a
// command.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admsupport.h"

namespace {

using kvoctest::holds;
using kvoctest::messagesIn;

// The stand-in's rows: the given ones first (a script among them is found
// before the catch-all answer).
std::vector<std::string> withRows(std::vector<std::string> rows) {
  // The sign-on row has to match the -id and -pa values that the tests pass, or the client would
  // never get as far as sending a command.
  std::vector<std::string> lines = {"node ADMIN SECRET"};
  lines.insert(lines.end(), rows.begin(), rows.end());
  // CUT* must stand before the bare *, which takes every command and would otherwise give "cut
  // now" a complete answer.
  for (const char *row : {"admin-answer CUT*", "admin-text a long answer that breaks off", "admin-end 0 0",
                          "admin-cut 6", "admin-answer *", "admin-text answered", "admin-end 0 0"})
    lines.push_back(row);
  return lines;
}

// Keeps the order in which the server recorded the commands, so comparing the whole list catches a
// lost, repeated or reordered command as well as a wrong one.
std::vector<std::string> texts(const std::vector<peer::AdminCommand> &commands) {
  std::vector<std::string> result;
  for (const peer::AdminCommand &command : commands) result.push_back(command.text);
  return result;
}

TEST(AdmSessionLoss, PingFailureBringsANewSessionForTheCommand) {
  // The second Ping of the run (before the second command) resets the
  // connection instead of an answer.
  kvoctest::Peer peer(withRows({"fault +2:24:reset"}));
  admtest::AdminInstallation installation(peer.port());
  kvoctest::Outcome outcome = installation.run({"-id=admin", "-pa=secret"}, "query one\nquery two\n");
  // Each command arrives exactly once: "query two", whose Ping broke the connection, is neither
  // dropped nor sent twice.
  EXPECT_EQ(texts(peer.server().adminCommands()), (std::vector<std::string>{"query one", "query two"})) << outcome.out;
  // Waiting comes first, so that the exact count below is not read too early. The two connections
  // are the one that was reset and its replacement.
  EXPECT_TRUE(peer.server().awaitConnectionsServed(2));
  EXPECT_EQ(peer.server().connectionsServed(), 2u);
  EXPECT_FALSE(holds(messagesIn(outcome.out), 8041)) << outcome.out;
  EXPECT_EQ(outcome.status, 0);
}

TEST(AdmSessionLoss, NoNewSessionEndsTheLoop) {
  // The Ping fails and the second Identify of the run is refused too.
  kvoctest::Peer peer(withRows({"fault +2:24:reset", "fault +2:29:reset"}));
  admtest::AdminInstallation installation(peer.port());
  kvoctest::Outcome outcome = installation.run({"-id=admin", "-pa=secret"}, "query one\nquery two\nquery three\n");
  // "query two" is held back because its Ping failed, and "query three" is not tried at all:
  // without a session the rest of the input is dropped.
  EXPECT_EQ(texts(peer.server().adminCommands()), (std::vector<std::string>{"query one"})) << outcome.out;
  EXPECT_TRUE(holds(messagesIn(outcome.out), 8041)) << outcome.out;
  // The ping's failure code is the exit status (a negative code modulo 256).
  EXPECT_NE(outcome.status, 0);
  // An exit status keeps only the low eight bits, so a code of -50 is seen as 206. Codes from -128
  // to -1 land on 128 to 255, hence the limit of 127.
  EXPECT_GT(outcome.status, 127) << "a negative session code";
}

TEST(AdmSessionLoss, BrokenAnswerOfAOneShotCommandEndsTheProgram) {
  kvoctest::Peer peer(withRows({}));
  admtest::AdminInstallation installation(peer.port());
  // The words after the switches make up one command, joined by a blank, which is why the server
  // records "cut now" below.
  kvoctest::Outcome outcome = installation.run({"-id=admin", "-pa=secret", "cut", "now"});
  std::vector<unsigned> shown = messagesIn(outcome.out);
  EXPECT_TRUE(holds(shown, 8001)) << outcome.out;
  EXPECT_TRUE(holds(shown, 8064)) << outcome.out;
  EXPECT_TRUE(holds(shown, 8002));
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(texts(peer.server().adminCommands()), (std::vector<std::string>{"cut now"}));
}

TEST(AdmSessionLoss, BrokenAnswerInTheLoopCountsAndTheLoopGoesOn) {
  kvoctest::Peer peer(withRows({}));
  admtest::AdminInstallation installation(peer.port());
  kvoctest::Outcome outcome = installation.run({"-id=admin", "-pa=secret"}, "cut now\nquery after\n");
  std::vector<std::string> sent = texts(peer.server().adminCommands());
  // Stops the test here when nothing was sent, since front() and back() need a non-empty vector.
  // Only the two ends are compared, so the number of times the cut command is sent is left open.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "cut now");
  EXPECT_EQ(sent.back(), "query after") << outcome.out;
  EXPECT_NE(outcome.out.find("answered"), std::string::npos) << outcome.out;
  // The good answer to the second command does not clear the failure of the first.
  EXPECT_NE(outcome.status, 0);
}

TEST(AdmInterrupt, WhileAnAnswerIsAwaited) {
  // The answer to the first AdmCmd comes after 1.5 seconds; the interrupt
  // comes while the client waits for it.
  kvoctest::Peer peer(withRows({"fault 1:240:delay=1500"}));
  admtest::AdminInstallation installation(peer.port());
  kvoctest::RunningProgram program(installation, {"-id=admin", "-pa=secret"});
  program.type("query slow\n");
  // Leaves 400 milliseconds for the sign-on and the sending of the command, well inside the 1,500
  // of the delay. A pause longer than the delay would let the answer arrive before the signal.
  usleep(400 * 1000);
  kill(program.pid(), SIGINT);
  kvoctest::Outcome outcome = program.finish();
  std::vector<unsigned> shown = messagesIn(outcome.out);
  EXPECT_TRUE(holds(shown, 8035)) << outcome.out;
  // The number after the bar is the exit status. An interrupt alone leaves it at 0.
  EXPECT_NE(outcome.out.find("message 8002|0"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.status, 0);
}

TEST(AdmInterrupt, ExitStatusIsTheHighestCodeSoFar) {
  // withRows puts these rows ahead of the catch-all, so "fail now" gets an answer that ends with
  // 4.
  kvoctest::Peer peer(withRows({"admin-answer FAIL*", "admin-end 4 0"}));
  admtest::AdminInstallation installation(peer.port());
  kvoctest::RunningProgram program(installation, {"-id=admin", "-pa=secret"});
  program.type("fail now\n");
  // The failure must have been reported before the signal is sent; an earlier signal could end the
  // program while its highest code is still 0.
  ASSERT_TRUE(program.waitForOutput(8001));
  usleep(200 * 1000);
  kill(program.pid(), SIGINT);
  kvoctest::Outcome outcome = program.finish();
  EXPECT_TRUE(holds(messagesIn(outcome.out), 8035)) << outcome.out;
  EXPECT_NE(outcome.out.find("message 8002|4"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.status, 4);
}

struct StreamMode {
  const char *name;
  const char *switchText;
  const char *streamRow;
};

TEST(AdmStreamModes, PrintTheStreamToItsEndAndSendNoCommand) {
  const StreamMode modes[] = {{"console", "-consolemode", "console-stream"}, {"mount", "-mountmode", "mount-stream"}};
  for (const StreamMode &mode : modes) {
    // withRows is not used here, so there is no catch-all answer, only the stream.
    std::vector<std::string> rows = {"node ADMIN SECRET", mode.streamRow};
    for (int line = 1; line <= 40; ++line) rows.push_back("admin-text stream line " + std::to_string(line) + "~");
    rows.push_back("admin-end 0 0");
    kvoctest::Peer peer(rows);
    admtest::AdminInstallation installation(peer.port());
    kvoctest::Outcome outcome = installation.run({"-id=admin", "-pa=secret", mode.switchText}, "query never\n");
    EXPECT_NE(outcome.out.find("stream line 40"), std::string::npos) << mode.name << "\n" << outcome.out;
    EXPECT_FALSE(holds(messagesIn(outcome.out), 18025)) << mode.name << ": no pause";
    // The "query never" waiting on standard input must not reach the server in either mode.
    EXPECT_TRUE(peer.server().adminCommands().empty()) << mode.name;
    EXPECT_EQ(outcome.status, 0) << mode.name;
  }
}

TEST(AdmTrace, VerbAdminKeepsOnlyTheFirstWord) {
  kvoctest::Peer peer(withRows({}));
  admtest::AdminInstallation installation(peer.port());
  std::string trace = installation.dir().file("trace.txt");
  installation.run({"-id=admin", "-pa=secret", "-traceflags=verbadmin", "-tracefile=" + trace},
                   "update admin other NewPass77\n");
  std::string traced = kvoctest::readFile(trace);
  // This check gives the next two their meaning, as an empty trace would pass them both.
  EXPECT_NE(traced.find("update"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("NewPass77"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("other"), std::string::npos) << traced;
  // The server still gets the whole command: the shortening applies to the trace alone.
  EXPECT_EQ(texts(peer.server().adminCommands()), (std::vector<std::string>{"update admin other NewPass77"}));
}

}  // namespace
