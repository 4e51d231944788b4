// The QUERY sub-commands about the client and its session, run as a user
// runs them against the stand-in: OPTIONS, INCLEXCL with and without a
// pattern, TRACESTATUS with each filter, SESSION (shown through the
// console's connection-information event), TSA and SCHEDULE (the
// scheduler's listing of the node's schedules).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvoc_support.h"

using namespace kvoctest;

namespace {

// The lines of text that hold needle, in order.
std::vector<std::string> linesWith(const std::string &text, const std::string &needle) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// Whether the pieces stand in text in this order.
bool piecesInOrder(const std::string &text, const std::vector<std::string> &pieces) {
  size_t at = 0;
  for (const std::string &piece : pieces) {
    at = text.find(piece, at);
    if (at == std::string::npos) return false;
    at += piece.size();
  }
  return true;
}

class StatusQuery : public ::testing::Test {
 protected:
  explicit StatusQuery(const std::string &peerExtra = "")
      : peer_(configuration(peerExtra)),
        installation_(peer_.port(), "DOMAIN /home\n", "   EXCLUDE /tmp/.../*\n   INCLUDE /tmp/keep/*\n") {}

  Outcome query(std::vector<std::string> words) {
    words.insert(words.begin(), "query");
    words.push_back("-password=SECRET1");
    return installation_.run(words);
  }

  Peer peer_;
  Installation installation_;
};

TEST_F(StatusQuery, Options) {
  Outcome outcome = query({"options"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(piecesInOrder(outcome.out, {"##### COMMUNICATIONS OPTIONS #####", "##### SCHEDULE OPTIONS #####",
                                          "##### GENERAL OPTIONS #####", "##### DOMAIN OPTIONS #####",
                                          "##### HSM OPTIONS #####", "##### CAD/DIAGENT OPTIONS #####"}))
      << outcome.out;
  std::vector<std::string> port = linesWith(outcome.out, " tcpport ");
  ASSERT_EQ(port.size(), 1u) << outcome.out;
  std::string digits;
  for (char c : port[0])
    if (c >= '0' && c <= '9') digits += c;
  EXPECT_EQ(digits, std::to_string(peer_.port())) << port[0];
  EXPECT_TRUE(piecesInOrder(outcome.out, {"DomainList", "/home"})) << outcome.out;
  // The password given on the command line is never shown.
  EXPECT_EQ(outcome.out.find("SECRET1"), std::string::npos);
  EXPECT_EQ(outcome.err.find("SECRET1"), std::string::npos);
}

// Without a pattern: the statements from the one matched first (the last
// in the file) to the first; with one: its compiled form.
TEST_F(StatusQuery, InclExcl) {
  Outcome all = query({"inclexcl"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(piecesInOrder(all.out, {"Mode Function  Pattern", "Incl All       /tmp/keep/*",
                                      "Excl All       /tmp/.../*"}))
      << all.out;
  EXPECT_EQ(all.out.find("compiled pattern"), std::string::npos);

  Outcome one = query({"inclexcl", "/tmp/a/*"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(linesWith(one.out, "compiled pattern:").size(), 1u) << one.out;
  EXPECT_EQ(one.out.find("Incl All"), std::string::npos) << one.out;
}

struct TraceCase {
  const char *name;
  std::vector<std::string> words;  // after "query tracestatus"
  unsigned heading;
  std::vector<std::string> listed;     // class names in the listing
  std::vector<std::string> notListed;  // class names not in it
};

class TraceStatus : public StatusQuery, public ::testing::WithParamInterface<TraceCase> {};

// Shown with and without a trace running: without one, tracing is on only
// for the listing.
TEST_P(TraceStatus, Listing) {
  const TraceCase &c = GetParam();
  std::vector<std::string> words = {"tracestatus"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  Outcome outcome = query(words);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_TRUE(holds(messagesIn(outcome.out), c.heading)) << outcome.out;
  std::string listing = outcome.out.substr(outcome.out.find("message " + std::to_string(c.heading)));
  for (const std::string &name : c.listed)
    EXPECT_EQ(linesWith(listing, "          " + name).size(), 1u) << name << "\n" << listing;
  for (const std::string &name : c.notListed)
    EXPECT_TRUE(linesWith(listing, " " + name).empty()) << name << "\n" << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceStatus,
    ::testing::Values(TraceCase{"OnWithoutATrace", {"-on"}, 11230, {}, {"GENERAL", "SESSION"}},
                      TraceCase{"OffWithoutATrace", {"-off"}, 11231, {"GENERAL", "SESSION"}, {}},
                      TraceCase{"OnWithATrace", {"-on", "-traceflags=general"}, 11230, {"GENERAL"}, {"SESSION"}},
                      TraceCase{"OffWithATrace", {"-off", "-traceflags=general"}, 11231, {"SESSION"}, {"GENERAL"}}),
    [](const ::testing::TestParamInfo<TraceCase> &info) { return std::string(info.param.name); });

// -all (also the default): every class with its state, two a line.
TEST_F(StatusQuery, TraceStatusAll) {
  for (const std::vector<std::string> &words : {std::vector<std::string>{"tracestatus", "-all", "-traceflags=general"},
                                                std::vector<std::string>{"tracestatus", "-traceflags=general"}}) {
    Outcome outcome = query(words);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Numbers shown = messagesIn(outcome.out);
    ASSERT_TRUE(holds(shown, 11232)) << outcome.out;
    std::string listing = outcome.out.substr(outcome.out.find("message 11232"));
    EXPECT_EQ(linesWith(listing, "message 11233|GENERAL").size(), 1u) << listing;
    EXPECT_EQ(linesWith(listing, "message 11234|SESSION").size(), 1u) << listing;
    EXPECT_TRUE(linesWith(listing, "message 11234|GENERAL").empty()) << listing;
  }
}

TEST_F(StatusQuery, SessionThroughTheConnectionInformation) {
  Outcome outcome = query({"session"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), {11370, 11360, 11361, 11362, 11365, 11363, 11364, 11281, 11366,
                                                11368, 11281}))
      << outcome.out;
  EXPECT_EQ(valueOf(outcome.out, 11360), "KVOPEER");
  EXPECT_EQ(valueOf(outcome.out, 11366), "ALPHA");
  EXPECT_EQ(valueOf(outcome.out, 11368), "root");
}

TEST_F(StatusQuery, Tsa) {
  Outcome outcome = query({"tsa"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(count(messagesIn(outcome.out), 11567), 1u) << outcome.out;
}

TEST_F(StatusQuery, NoSchedule) {
  Outcome outcome = query({"schedule"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.out), 11273)) << outcome.out;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 11254)) << outcome.out;
}

class ScheduleQuery : public StatusQuery {
 protected:
  ScheduleQuery() : StatusQuery("schedule ALPHA NIGHTLY 1893456000 60 1 -subdir=yes /home") {}
};

TEST_F(ScheduleQuery, ListsTheNodesSchedules) {
  Outcome outcome = query({"schedule"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  Numbers shown = messagesIn(outcome.out);
  EXPECT_EQ(valueOf(outcome.out, 11254), "NIGHTLY") << outcome.out;
  EXPECT_FALSE(holds(shown, 11273)) << outcome.out;
}

}  // namespace
