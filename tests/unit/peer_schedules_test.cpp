// The stand-in's scheduling: which schedule is pending, the verbs a client
// must send in order, and the rules that shape the prompted contact.
#include <gtest/gtest.h>

#include "peer_dialogue_support.h"
#include "schedules.h"

using dialogue::Bytes;
using dialogue::Client;
using dialogue::text;
using dialogue::verbWithTexts;

namespace {

// The start is in seconds and the length in minutes, so a window closes at start + minutes * 60.
peer::Schedule scheduleOf(const std::string &node, const std::string &name, int64_t start, uint32_t minutes) {
  peer::Schedule schedule;
  schedule.node = node;
  schedule.name = name;
  schedule.windowStart = start;
  schedule.windowMinutes = minutes;
  return schedule;
}

TEST(PeerScheduleBook, PendingIsTheFirstWindowNotYetClosed) {
  const int64_t now = 1000000;
  // "passed" closed at now - 1800, "open" runs until now + 1740 and "later" from now + 600 to now
  // + 4200. "later" is listed ahead of "open", so an answer of OPEN shows that the start time
  // decides and not the order in the list. Names go in as lower case and are expected back in
  // upper case.
  peer::ScheduleBook book({scheduleOf("alpha", "passed", now - 3600, 30), scheduleOf("alpha", "later", now + 600, 60),
                           scheduleOf("alpha", "open", now - 60, 30), scheduleOf("bravo", "other", now - 60, 30)});
  struct Case {
    int64_t when;
    const char *node;
    const char *expected;  // empty: nothing pending
  } cases[] = {
      {now, "ALPHA", "OPEN"},
      {now - 60 + 30 * 60, "ALPHA", "LATER"},  // the open window has just closed
      {now + 600 + 3600, "ALPHA", ""},
      {now, "BRAVO", "OTHER"},
      {now, "CHARLIE", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.node) + " at " + std::to_string(c.when - now));
    std::optional<peer::Schedule> pending = book.pending(c.node, c.when);
    EXPECT_EQ(pending ? pending->name : "", c.expected);
  }
}

TEST(PeerScheduleRules, ParsedForTheVerbsTheyConcern) {
  // The contact rules belong to verb 32 and answer= to verbs 34 and 35. The same text with another
  // verb number is refused, as are an empty node name and bytes that are not hexadecimal.
  struct Case {
    const char *text;
    bool valid;
  } cases[] = {
      {"1:32:contact-node=OTHER", true},  {"1:32:contact-from=127.0.0.2", true},
      {"1:32:contact-send=000418a5", true}, {"1:34:answer=2", true},
      {"1:35:answer=0", true},            {"1:26:contact-node=OTHER", false},
      {"1:32:contact-node=", false},      {"1:32:contact-send=0g", false},
      {"1:36:answer=2", false},
  };
  for (const Case &c : cases) {
    peer::FaultRule rule;
    std::string error;
    EXPECT_EQ(peer::parseFaultRule(c.text, rule, error), c.valid) << c.text;
  }
}

// The three text pairs stand at offsets 4, 12 and 16; the last takes four bytes, so the texts
// themselves start at 20.
Bytes pendingQuery(const std::string &node) {
  return verbWithTexts(32, 20, {{4, text(node)}, {12, text("")}, {16, text("")}});
}

class PeerScheduling : public ::testing::Test {
 protected:
  void SetUp() override {
    peer::ServerOptions options = dialogue::standardOptions();
    // The window opened a minute before the fixed clock and lasts an hour, so the schedule is
    // pending in each test.
    options.schedules = {scheduleOf("alpha", "nightly", options.fixedTime - 60, 60)};
    server = dialogue::startServer(options);
  }

  std::unique_ptr<Client> signedOn() {
    auto client = std::make_unique<Client>(server->port());
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(client->signOnAs("ALPHA", "SECRET"));
    return client;
  }

  std::unique_ptr<peer::Server> server;
};

TEST_F(PeerScheduling, PendingQueryOfTheSignedOnNode) {
  auto client = signedOn();
  Bytes answer = client->exchange(pendingQuery("ALPHA"));
  // The name follows a fixed part of 49 bytes, and NIGHTLY has seven letters. The assertion keeps
  // the iterators below within the answer.
  ASSERT_GE(answer.size(), 49u + 7u);
  EXPECT_EQ(answer[2], 33);
  EXPECT_EQ(std::string(answer.begin() + 49, answer.begin() + 56), "NIGHTLY");
  EXPECT_TRUE(server->violations().empty());
}

// Each verb out of order ends the connection and is noted.
TEST_F(PeerScheduling, VerbsOutOfOrderEndTheConnection) {
  struct Case {
    const char *what;
    bool signOn;
    Bytes verb;
    const char *violation;
  } cases[] = {
      {"query before the sign-on", false, pendingQuery("ALPHA"), "CSQryPending before the sign-on"},
      {"query for another node", true, pendingQuery("BRAVO"), "CSQryPending for another node than the one signed on"},
      {"listing outside a transaction", true, verbWithTexts(36, 8, {{4, text("ALPHA")}}),
       "CSQrySchedules outside a transaction"},
      {"start with a pair beyond the verb", true, dialogue::verb(34, Bytes(15, 0xFF)), "CSStartOp text outside the verb"},
      {"results shorter than its fixed part", true, dialogue::verb(35, Bytes(10, 0)),
       "CSResults shorter than its fixed part"},
  };
  // The cases share one server, whose notes pile up. Each case must therefore add exactly one, and
  // its own is the last.
  size_t noted = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Client> client = c.signOn ? signedOn() : std::make_unique<Client>(server->port());
    ASSERT_TRUE(client->send(c.verb));
    EXPECT_TRUE(client->ends());
    std::vector<std::string> violations = server->violations();
    ASSERT_EQ(violations.size(), ++noted);
    EXPECT_EQ(violations.back(), c.violation);
  }
}

}  // namespace
