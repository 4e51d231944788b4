// SCHEDMODE PROMPTED against the stand-in: the listening client is
// contacted after each query and then runs the event; a contact naming
// another node leaves it waiting; the wait costs next to no processor time.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kvoc_support.h"
#include "pty_support.h"
#include "schedules.h"
#include "transcript.h"

using namespace kvoctest;

namespace {

// A port of 127.0.0.1 free a moment ago, within TCPCLIENTPORT's range
// (1000 to 32767, below the kernel's ephemeral ports).
uint16_t freePort() {
  static unsigned next = 20000 + static_cast<unsigned>(getpid()) % 10000;
  for (int tries = 0; tries < 2000; ++tries) {
    uint16_t port = static_cast<uint16_t>(next++);
    if (next > 32767) next = 20000;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bool free = bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(listener);
    if (free) return port;
  }
  return 0;
}

std::vector<std::string> configuration(const std::vector<std::string> &extra) {
  std::vector<std::string> lines = {"node ALPHA SECRET1", "authentication on",
                                    // The event: a shell command, far from due at the first query,
                                    // due at the second.
                                    "schedule ALPHA NIGHTLY 4102444800 600 6 - true",
                                    "schedule-options ALPHA NIGHTLY", "schedule-minutes ALPHA NIGHTLY 100000 0",
                                    "scheduling-defaults -1 -1 -1 2", "schedule-overrides ALPHA NIGHTLY -1 -1 -1 2"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return lines;
}

Installation prompted(uint16_t peerPort, const std::string &extra = "") {
  return Installation(peerPort, "",
                      "   SCHEDMODE PROMPTED\n   TCPCLIENTPORT " + std::to_string(freePort()) + "\n" + extra);
}

size_t countCode(peer::Server &server, uint32_t code) {
  std::vector<uint32_t> codes = receivedCodes(server);
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// User and system time of a process in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::string field;
  for (size_t at = end + 2; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[at];
    }
  }
  // Fields 14 and 15 of the file (utime, stime); fields[0] is field 3.
  return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

TEST(SchedulePrompted, TheServersContactMakesTheClientAskAgainAndRunTheEvent) {
  Peer peer(configuration({}));
  Installation installation = prompted(peer.port(), "   SCHEDCOMPLETEACTION QUIT\n");
  Outcome outcome = installation.run({"schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::vector<unsigned> out = messagesIn(outcome.out);
  EXPECT_TRUE(holds(out, 11338)) << outcome.out;
  EXPECT_TRUE(holds(out, 11266)) << outcome.out;
  std::vector<peer::ContactOutcome> contacts = peer.server().contacts();
  ASSERT_GE(contacts.size(), 1u);
  EXPECT_TRUE(contacts[0].connected);
  EXPECT_TRUE(contacts[0].sent);
  EXPECT_EQ(countCode(peer.server(), peer::verbCSQryPending), 2u);
  EXPECT_EQ(countCode(peer.server(), peer::verbCSResults), 1u);
}

TEST(SchedulePrompted, AContactNamingAnotherNodeLeavesTheClientWaiting) {
  Peer peer(configuration({"fault +1:32:contact-node=OTHER"}));
  Installation installation = prompted(peer.port());
  RunningProgram program(installation, {"schedule", "-password=SECRET1"});
  ASSERT_TRUE(program.waitForOutput(11338));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (peer.server().contacts().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(peer.server().contacts().size(), 1u);
  EXPECT_TRUE(peer.server().contacts()[0].sent);
  // No second query: the client still waits for its own node's contact.
  EXPECT_EQ(countCode(peer.server(), peer::verbCSQryPending), 1u);
  EXPECT_EQ(kill(program.pid(), 0), 0);
}

// At the terminal: Q asks whether to stop listening, another key goes on
// listening, a second Q stops the scheduler.
TEST(SchedulePrompted, QTwiceAtTheTerminalStopsTheListeningScheduler) {
  // The one contact names another node: the client then only listens.
  Peer peer(configuration({"fault +1:32:contact-node=OTHER"}));
  Installation installation = prompted(peer.port());
  auto environment = installation.environment();
  TerminalChild terminal(
      [environment](int) -> int { execProgram(environment, {"schedule", "-password=SECRET1"}); });
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("message 11338")) << terminal.output();
  terminal.type("Q");
  ASSERT_TRUE(terminal.waitFor("message 11350")) << terminal.output();
  terminal.type("x");
  ASSERT_TRUE(terminal.waitFor("message 11338")) << terminal.output();
  terminal.type("q");
  ASSERT_TRUE(terminal.waitFor("message 11350")) << terminal.output();
  terminal.type("Q");
  EXPECT_TRUE(terminal.waitFor("message 11276")) << terminal.output();
  int status = terminal.finish();
  EXPECT_TRUE(WIFEXITED(status)) << terminal.output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << terminal.output();
  // Stopped while listening: no further query.
  EXPECT_EQ(countCode(peer.server(), peer::verbCSQryPending), 1u);
}

TEST(SchedulePrompted, ListeningUsesNextToNoProcessorTime) {
  // The one contact names another node: the client then only listens.
  Peer peer(configuration({"fault +1:32:contact-node=OTHER"}));
  Installation installation = prompted(peer.port());
  RunningProgram program(installation, {"schedule", "-password=SECRET1"});
  ASSERT_TRUE(program.waitForOutput(11338));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long before = cpuTicks(program.pid());
  auto started = std::chrono::steady_clock::now();
  // The reference beside it: a process that only sleeps.
  FILE *sleeper = popen("sleep 10", "r");
  ASSERT_NE(sleeper, nullptr);
  pclose(sleeper);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  long after = cpuTicks(program.pid());
  ASSERT_GE(before, 0);
  ASSERT_GE(after, 0);
  double used = static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
  EXPECT_GE(seconds, 10.0);
  EXPECT_LE(used, seconds * 0.01) << used << " s of processor time in " << seconds << " s";
}

}  // namespace
