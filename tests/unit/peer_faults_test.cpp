// Fault rules of the storage server stand-in: their text form, and each
// rule's effect over a real loopback connection.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "faults.h"
#include "peer_support.h"
#include "server.h"

using peer::Bytes;
using peer::FaultAction;
using peer::FaultRule;

TEST(PeerFaultRuleText, Accepted) {
  struct Case {
    const char *text;
    unsigned ordinal;
    long code;  // -1: any
    FaultAction action;
  } cases[] = {
      {"3:any:close", 3, -1, FaultAction::close},
      {"1:24:reset", 1, 24, FaultAction::reset},
      {"1:24:delay=200", 1, 24, FaultAction::delay},
      {"2:20:bad-mark", 2, 20, FaultAction::badMark},
      {"1:256:too-long", 1, 256, FaultAction::tooLong},
      {"1:any:send=000418A5", 1, -1, FaultAction::sendVerb},
      {"1:26:answer=19", 1, 26, FaultAction::answer},
      {"2:22:answer=0", 2, 22, FaultAction::answer},
      {"1:27:answer=255", 1, 27, FaultAction::answer},
      {"1:9:answer=2", 1, 9, FaultAction::answer},
      {"1:19:abort=5", 1, 19, FaultAction::abort},
      {"1:26:expired", 1, 26, FaultAction::expired},
      {"1:26:unknown-node", 1, 26, FaultAction::unknownNode},
      {"1:26:unknown-node=open", 1, 26, FaultAction::unknownNode},
      {"1:22:wrong-password", 1, 22, FaultAction::wrongPassword},
      {"1:22:bad-proof", 1, 22, FaultAction::badProof},
      {"+1:72:cut=0", 1, 72, FaultAction::cutData},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    FaultRule rule;
    std::string error;
    ASSERT_TRUE(peer::parseFaultRule(c.text, rule, error)) << error;
    EXPECT_EQ(rule.ordinal, c.ordinal);
    EXPECT_EQ(rule.code.has_value(), c.code >= 0);
    if (c.code >= 0) {
      EXPECT_EQ(*rule.code, static_cast<uint32_t>(c.code));
    }
    EXPECT_EQ(rule.action, c.action);
  }
}

TEST(PeerFaultRuleText, Arguments) {
  FaultRule rule;
  std::string error;
  ASSERT_TRUE(peer::parseFaultRule("1:24:delay=200", rule, error));
  EXPECT_EQ(rule.delayMilliseconds, 200u);
  ASSERT_TRUE(peer::parseFaultRule("1:24:too-long", rule, error));
  EXPECT_EQ(rule.announcedLength, 0xFFFFu);
  ASSERT_TRUE(peer::parseFaultRule("1:24:too-long=70000", rule, error));
  EXPECT_EQ(rule.announcedLength, 70000u);
  ASSERT_TRUE(peer::parseFaultRule("1:any:send=000418a5", rule, error));
  EXPECT_EQ(rule.rawVerb, (Bytes{0x00, 0x04, 0x18, 0xA5}));
  ASSERT_TRUE(peer::parseFaultRule("1:26:answer=19", rule, error));
  EXPECT_EQ(rule.value, 19);
  ASSERT_TRUE(peer::parseFaultRule("1:19:abort=5", rule, error));
  EXPECT_EQ(rule.value, 5);
  ASSERT_TRUE(peer::parseFaultRule("+2:72:cut=17", rule, error));
  EXPECT_EQ(rule.cutAfter, 17u);
  EXPECT_TRUE(rule.acrossConnections);
  ASSERT_TRUE(peer::parseFaultRule("1:26:unknown-node", rule, error));
  EXPECT_FALSE(rule.registrationOpen.has_value());
  ASSERT_TRUE(peer::parseFaultRule("1:26:unknown-node=open", rule, error));
  EXPECT_EQ(rule.registrationOpen, std::optional<bool>(true));
  ASSERT_TRUE(peer::parseFaultRule("1:26:unknown-node=closed", rule, error));
  EXPECT_EQ(rule.registrationOpen, std::optional<bool>(false));
}

TEST(PeerFaultRuleText, Refused) {
  for (const char *text : {"", "close", "1:24", "0:24:close", "x:24:close", "1:ping:close", "-1:24:close",
                           "1:24:explode", "1:24:close=1", "1:24:delay", "1:24:delay=", "1:24:delay=-5",
                           "1:24:too-long=x", "1:24:send=", "1:24:send=123", "1:24:send=zz",
                           "1:24:close:extra", "99999999999:24:close",
                           // Decision rules take their argument as given and only their own verb.
                           "1:26:answer=256", "1:26:answer=", "1:26:answer", "1:19:abort", "1:26:expired=1",
                           "1:26:unknown-node=maybe", "1:22:bad-proof=1", "1:24:answer=1", "1:any:answer=1",
                           "1:26:abort=5", "1:22:expired", "1:24:cut=1", "1:72:cut", "1:72:cut=x", "1:26:wrong-password", "1:any:bad-proof"}) {
    SCOPED_TRACE(text);
    FaultRule rule;
    std::string error;
    EXPECT_FALSE(peer::parseFaultRule(text, rule, error));
    EXPECT_FALSE(error.empty());
  }
}

namespace {

const Bytes ping = peer::buildShortVerb(peer::verbPing);
// A verb the stand-in serves without an answer: the client's ConfirmResp.
const Bytes unanswered = peer::buildShortVerb(peer::verbConfirmResp, {1});

// A stand-in with the given rules, serving on a thread of its own.
std::unique_ptr<peer::Server> serverWith(std::initializer_list<const char *> rules) {
  peer::ServerOptions options;
  for (const char *text : rules) {
    FaultRule rule;
    std::string error;
    EXPECT_TRUE(peer::parseFaultRule(text, rule, error)) << text << ": " << error;
    options.faults.push_back(rule);
  }
  auto server = std::make_unique<peer::Server>(options);
  EXPECT_EQ(server->start(), 0);
  server->runInBackground();
  return server;
}

}  // namespace

TEST(PeerFaults, CloseAtTheKthVerbOfACode) {
  auto server = serverWith({"2:24:close"});
  PeerClient client(server->port());
  ASSERT_TRUE(client.connected());
  // Verbs of other codes do not count toward the rule.
  ASSERT_TRUE(client.send(ping));
  EXPECT_EQ(client.receive(4), ping);
  ASSERT_TRUE(client.send(unanswered));
  ASSERT_TRUE(client.send(unanswered));
  ASSERT_TRUE(client.send(ping));
  EXPECT_TRUE(client.endsConnection());
  EXPECT_EQ(client.lastError, 0);
}

TEST(PeerFaults, CloseAtTheKthVerbOfAnyCode) {
  auto server = serverWith({"3:any:close"});
  PeerClient client(server->port());
  Bytes three = ping;
  three.insert(three.end(), unanswered.begin(), unanswered.end());
  three.insert(three.end(), ping.begin(), ping.end());
  ASSERT_TRUE(client.send(three));
  // The first Ping is answered, the third verb ends the connection unanswered.
  EXPECT_EQ(client.receive(8), ping);
  EXPECT_TRUE(client.ended);
}

TEST(PeerFaults, CountsStartAgainOnEachConnection) {
  auto server = serverWith({"1:24:close"});
  for (int round = 0; round < 2; ++round) {
    PeerClient client(server->port());
    ASSERT_TRUE(client.send(ping));
    EXPECT_TRUE(client.endsConnection()) << round;
  }
}

TEST(PeerFaults, ResetAbortsTheConnection) {
  auto server = serverWith({"1:24:reset"});
  PeerClient client(server->port());
  ASSERT_TRUE(client.send(ping));
  EXPECT_TRUE(client.endsConnection());
  EXPECT_EQ(client.lastError, ECONNRESET);
}

TEST(PeerFaults, DelayHoldsTheAnswerBack) {
  auto server = serverWith({"2:24:delay=200"});
  PeerClient client(server->port());
  auto timed = [&] {
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.send(ping));
    EXPECT_EQ(client.receive(4), ping);
    return std::chrono::steady_clock::now() - begin;
  };
  EXPECT_LT(timed(), std::chrono::milliseconds(200));
  EXPECT_GE(timed(), std::chrono::milliseconds(200));
}

TEST(PeerFaults, AnswersChangedOrReplaced) {
  struct Case {
    const char *rule;
    Bytes sent;
    Bytes expected;
  } cases[] = {
      {"1:24:bad-mark", ping, {0x00, 0x04, 0x18, 0xA4}},
      // A verb without an answer gets a Ping-shaped header with the bad mark.
      {"1:10:bad-mark", unanswered, {0x00, 0x04, 0x18, 0xA4}},
      {"1:24:too-long", ping, {0xFF, 0xFF, 0x18, 0xA5}},
      {"1:24:too-long=70000", ping, {0, 0, 8, 0xA5, 0, 0, 0, 24, 0, 1, 0x11, 0x70}},
      {"1:any:send=000a1ea5010203040506", unanswered, {0x00, 0x0A, 0x1E, 0xA5, 1, 2, 3, 4, 5, 6}},
      // Raw bytes go out exactly, even when they are no verb at all.
      {"1:24:send=ffee", ping, {0xFF, 0xEE}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    auto server = serverWith({c.rule});
    PeerClient client(server->port());
    ASSERT_TRUE(client.send(c.sent));
    EXPECT_EQ(client.receive(c.expected.size()), c.expected);
    // The rule fires once; the next Ping is answered as usual.
    ASSERT_TRUE(client.send(ping));
    EXPECT_EQ(client.receive(4), ping);
    // The transcript keeps the faulty bytes as they went out.
    auto entries = server->transcript().entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1].direction, peer::Direction::sent);
    EXPECT_EQ(entries[1].bytes, c.expected);
  }
}

TEST(PeerFaults, RulesOnTheSameVerbCombine) {
  auto server = serverWith({"1:24:delay=100", "1:24:bad-mark"});
  PeerClient client(server->port());
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send(ping));
  EXPECT_EQ(client.receive(4), (Bytes{0x00, 0x04, 0x18, 0xA4}));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
}

TEST(PeerFaults, SharedCountSpansConnectionsAndFiresOnce) {
  FaultRule rule;
  std::string error;
  ASSERT_TRUE(peer::parseFaultRule("+3:24:close", rule, error)) << error;
  EXPECT_TRUE(rule.acrossConnections);
  EXPECT_EQ(rule.ordinal, 3u);
  EXPECT_FALSE(peer::parseFaultRule("+0:24:close", rule, error));
  auto server = serverWith({"+3:24:close"});
  {
    PeerClient client(server->port());
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(client.send(ping));
      EXPECT_EQ(client.receive(4), ping);
    }
  }
  // The third Ping of the run, on the second connection, meets the rule.
  {
    PeerClient client(server->port());
    ASSERT_TRUE(client.send(ping));
    EXPECT_TRUE(client.endsConnection());
  }
  // Never again.
  PeerClient client(server->port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send(ping));
    EXPECT_EQ(client.receive(4), ping);
  }
}

namespace {

// A stand-in that drops a session silent for one second.
std::unique_ptr<peer::Server> serverTimingOutAfterOneSecond() {
  peer::ServerOptions options;
  options.serverTimeoutSeconds = 1;
  auto server = std::make_unique<peer::Server>(options);
  if (server->start() != 0) return nullptr;
  server->runInBackground();
  return server;
}

}  // namespace

TEST(PeerFaults, SilentSessionIsDroppedAfterTheTimeout) {
  auto server = serverTimingOutAfterOneSecond();
  ASSERT_NE(server, nullptr);
  PeerClient client(server->port());
  ASSERT_TRUE(client.send(ping));
  EXPECT_EQ(client.receive(4), ping);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.endsConnection());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
  bool noted = false;
  for (const peer::TranscriptEntry &entry : server->transcript().entries())
    noted = noted || std::string(entry.bytes.begin(), entry.bytes.end()).find("idle") != std::string::npos;
  EXPECT_TRUE(noted);
}

// A client on a slow line is not idle: a verb that arrives a few bytes at a
// time over longer than the time-out, each piece well within it, is read
// whole and answered. Whether the pieces fall in the header or in the body
// makes no difference.
TEST(PeerFaults, SessionSendingInSmallPiecesIsNotIdle) {
  auto server = serverTimingOutAfterOneSecond();
  ASSERT_NE(server, nullptr);
  PeerClient client(server->port());
  Bytes slow = peer::buildShortVerb(peer::verbPing, Bytes(40, 9));
  for (size_t at = 0; at < slow.size(); at += 2) {
    ASSERT_TRUE(client.send(Bytes(slow.begin() + static_cast<long>(at), slow.begin() + static_cast<long>(at + 2))));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(client.receive(4), ping);
  EXPECT_FALSE(client.ended);
  // A verb sent whole afterwards is answered at once.
  ASSERT_TRUE(client.send(ping));
  EXPECT_EQ(client.receive(4, 500), ping);
}

// A client that stops in the middle of a verb is idle all the same: it is
// dropped once a whole time-out passes with nothing more, never held open.
TEST(PeerFaults, SessionStoppedMidVerbIsDroppedAfterTheTimeout) {
  auto server = serverTimingOutAfterOneSecond();
  ASSERT_NE(server, nullptr);
  PeerClient client(server->port());
  Bytes verb = peer::buildShortVerb(peer::verbPing, Bytes(40, 9));
  ASSERT_TRUE(client.send(Bytes(verb.begin(), verb.begin() + 10)));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.endsConnection(5000));
  auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}
