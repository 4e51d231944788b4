// The scheduler's verbs against the storage server stand-in: the bytes each
// builder sends (read from the stand-in's transcript), what the parsers make
// of the stand-in's schedules, and the answers they refuse (sent as raw
// bytes by fault rules).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bigendian.h"
#include "peer_dialogue_support.h"
#include "schedverbs.h"
#include "session.h"
#include "session_support.h"
#include "txnverbs.h"

namespace {

using peer::Bytes;

using dialogue::standardClock;

// The node's schedule NIGHTLY, whose hour-long window opened ten minutes ago.
peer::Schedule nightly() {
  peer::Schedule schedule;
  // Node and name are in lower case on purpose: the tests expect NODE and NIGHTLY on the wire and
  // in the records, so a missing change to upper case would show.
  schedule.node = "node";
  schedule.name = "nightly";
  schedule.windowStart = standardClock() - 600;
  schedule.windowMinutes = 60;
  schedule.action = 0;
  schedule.options = "-subdir=yes";
  schedule.objects = "/home /srv";
  schedule.description = "Every night";
  // The tests compare these numbers with the fields of schedPending_t and schedListEntry_t, so a
  // change here has to be carried into their expectations.
  schedule.maxCmdRetries = 3;
  schedule.retryPeriod = 10;
  schedule.querySchedPeriod = 4;
  schedule.mode = 1;
  schedule.priority = 7;
  schedule.durationCount = 2;
  schedule.durationUnit = 1;
  schedule.periodCount = 1;
  schedule.periodUnit = 3;
  schedule.dayOfWeek = 9;
  return schedule;
}

// NIGHTLY with one change.
peer::Schedule nightlyWith(const std::function<void(peer::Schedule &)> &change) {
  peer::Schedule schedule = nightly();
  change(schedule);
  return schedule;
}

peer::ServerOptions withSchedules(std::vector<peer::Schedule> schedules) {
  peer::ServerOptions options;
  options.fixedTime = standardClock();
  options.schedules = std::move(schedules);
  return options;
}

std::string sendRule(unsigned code, const Bytes &bytes) {
  return "1:" + std::to_string(code) + ":send=" + peer::hexText(bytes);
}

Bytes date(int64_t when) {
  peer::WireDate wire = peer::wireDate(when);
  return Bytes(wire.begin(), wire.end());
}

// Takes the client's date as raw memory, so it can be compared with date() byte for byte. This
// holds only while nfDate has the layout of the wire date, 7 bytes without padding.
Bytes dateOf(const nfDate &value) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
  return Bytes(bytes, bytes + sizeof value);
}

// A port on 127.0.0.1 held bound but not listening: a contact there is refused.
class ClosedPort {
 public:
  // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
  // then tells which it was. As listen is never called, a connection attempt is refused at once
  // instead of waiting.
  ClosedPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // getsockname reads this as the room available and writes back the size used, so it must be
    // set before the call.
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = std::to_string(ntohs(address.sin_port));
  }
  // The port stays taken until here, so the object has to outlive the query that names its port.
  ~ClosedPort() { ::close(socket_); }
  const std::string &port() const { return port_; }

 private:
  int socket_;
  std::string port_;
};

class SchedulerVerbs : public SessionTestBase {
 protected:
  void TearDown() override {
    peer_.reset();
    SessionTestBase::TearDown();
  }

  Sess_o *connect(std::vector<peer::Schedule> schedules = {nightly()}, const std::vector<std::string> &rules = {},
                  peer::SchedulingDefaults defaults = {}) {
    peer::ServerOptions options = withSchedules(std::move(schedules));
    options.schedulingDefaults = defaults;
    peer_ = std::make_unique<PeerSession>(options, rules);
    // An ASSERT cannot be used here, since it returns without a value and this function returns a
    // pointer.
    EXPECT_EQ(peer_->open(), 0);
    return peer_->sess();
  }

  // The verb the client sent first, as the stand-in received it.
  Bytes firstReceived() const {
    std::vector<Bytes> received = peer_->received();
    // With nothing received the result is empty, so a comparison of the bytes fails instead of
    // reading past the transcript.
    return received.empty() ? Bytes() : received.front();
  }

  std::unique_ptr<PeerSession> peer_;
};

// ---- CSQryPending and CSQryPendResp ----------------------------------------------

TEST_F(SchedulerVerbs, PollingQueryCarriesOnlyTheNode) {
  MessageRepository repository;
  Sess_o *sess = connect();
  Trace[TR_VERBINFO] = 1;
  schedPending_t pending;
  // A port and an address are passed although the mode is polling. Neither may reach the verb: its
  // length is 0x18, or 24 bytes, which is the fixed 20 and the four of NODE.
  ASSERT_EQ(cuGetSchedCmd(sess, &pending, SCHED_MODE_POLLING, "1501", "10.1.2.3"), 0);
  Trace[TR_VERBINFO] = 0;
  // Node pair (0, 4); bytes 8 to 19 zero; the node at 20.
  EXPECT_EQ(peer::hexText(firstReceived()), "001820a5" "00000004" "000000000000000000000000" "4e4f4445");
  EXPECT_NE(trace_.text().find("node 'NODE'"), std::string::npos);
  EXPECT_NE(trace_.text().find("listening address '--', port '--'"), std::string::npos);
}

TEST_F(SchedulerVerbs, PromptedQueryCarriesTheListenersTexts) {
  // The query names a real port of this machine where nobody listens, so an attempt to reach the
  // client there ends in a refusal and cannot hit some other program.
  ClosedPort port;
  MessageRepository repository;
  Sess_o *sess = connect();
  Trace[TR_VERBINFO] = 1;
  schedPending_t pending;
  ASSERT_EQ(cuGetSchedCmd(sess, &pending, SCHED_MODE_PROMPTED, port.port().c_str(), "127.0.0.1"), 0);
  Trace[TR_VERBINFO] = 0;
  Bytes sent = firstReceived();
  // The checks below read up to byte 19 and start a copy at byte 20, so a shorter verb has to stop
  // the test here.
  ASSERT_GE(sent.size(), 20u);
  EXPECT_EQ(GetFour(sent.data() + 8), 1u);
  std::string area(sent.begin() + 20, sent.end());
  EXPECT_EQ(area, "NODE127.0.0.1" + port.port());
  // Each pair is an offset into the text area and a length. The address follows the 4 bytes of
  // NODE and is 9 long, so the port starts at 4 + 9 = 13. With a five-digit port the whole verb is
  // 20 + 13 + 5 = 38 bytes.
  EXPECT_EQ(GetTwo(sent.data() + 12), 4u);
  EXPECT_EQ(GetTwo(sent.data() + 14), 9u);
  EXPECT_EQ(GetTwo(sent.data() + 16), 13u);
  EXPECT_EQ(GetTwo(sent.data() + 18), port.port().size());
  EXPECT_EQ(GetTwo(sent.data()), sent.size());
  EXPECT_NE(trace_.text().find("listening address '127.0.0.1', port '" + port.port() + "'"), std::string::npos);
}

TEST_F(SchedulerVerbs, PendingScheduleFillsTheRecord) {
  Sess_o *sess = connect();
  schedPending_t pending;
  // The filler makes a field the call leaves untouched show up as 0x55 bytes instead of passing as
  // a zero by chance.
  std::memset(&pending, 0x55, sizeof pending);
  ASSERT_EQ(cuGetSchedCmd(sess, &pending, SCHED_MODE_POLLING, "", ""), 0);
  EXPECT_STREQ(pending.name, "NIGHTLY");
  EXPECT_EQ(pending.nameLength, 7);
  EXPECT_EQ(dateOf(pending.windowStart), date(standardClock() - 600));
  EXPECT_EQ(pending.valueA, 0u);  // the window is open
  EXPECT_EQ(pending.valueB, 60u);
  EXPECT_STREQ(pending.actionName, "Incremental");
  EXPECT_STREQ(pending.command1, "-subdir=yes");
  EXPECT_STREQ(pending.command2, "/home /srv");
  EXPECT_EQ(pending.maxCmdRetries, 3);
  EXPECT_EQ(pending.retryPeriod, 10);
  EXPECT_EQ(pending.querySchedPeriod, 4);
  EXPECT_EQ(pending.serverMode, 1u);
  EXPECT_EQ(pending.reserved[0], 0);  // the record is zero-filled first
}

TEST_F(SchedulerVerbs, NothingPendingStillDeliversTheOverridesAndTheMode) {
  // No schedule, but server-wide values of 5, 20, -1 and 2. The -1 also checks that the query
  // period keeps its sign on the way through the verb.
  Sess_o *sess = connect({}, {}, {5, 20, -1, 2});
  schedPending_t pending;
  std::memset(&pending, 0x55, sizeof pending);
  ASSERT_EQ(cuGetSchedCmd(sess, &pending, SCHED_MODE_POLLING, "", ""), 0);
  // The call returns 0 here just as it does with a schedule pending; the empty name is what tells
  // the two apart.
  EXPECT_EQ(pending.nameLength, 0);
  EXPECT_STREQ(pending.name, "");
  EXPECT_STREQ(pending.actionName, "");
  EXPECT_EQ(pending.maxCmdRetries, 5);
  EXPECT_EQ(pending.retryPeriod, 20);
  EXPECT_EQ(pending.querySchedPeriod, -1);
  EXPECT_EQ(pending.serverMode, 2u);
}

struct PendingAnswerCase {
  const char *what;
  Bytes answer;
  int expected;
};

Bytes pendingAnswer(peer::Schedule schedule) {
  return peer::encodeQryPendResp(schedule, {}, standardClock());
}

// Keeps the verb code from byte 2 and everything behind the 4-byte short header, and puts the
// extended header in front. The content stays good, so a refusal can only come from the header
// form. The verb must be at least 4 bytes long.
Bytes extendedForm(const Bytes &shortVerb) {
  return peer::buildExtendedVerb(shortVerb[2], Bytes(shortVerb.begin() + 4, shortVerb.end()));
}

TEST_F(SchedulerVerbs, RefusedPendingAnswers) {
  // The length limits are tried from both sides: a name of 30 characters passes and 31 fails, a
  // command text of 511 passes and 512 fails.
  peer::Schedule action7 = nightlyWith([](peer::Schedule &s) { s.action = 7; });
  peer::Schedule longName = nightlyWith([](peer::Schedule &s) { s.name = std::string(31, 'N'); });
  peer::Schedule longestName = nightlyWith([](peer::Schedule &s) { s.name = std::string(30, 'N'); });
  peer::Schedule longCommand = nightlyWith([](peer::Schedule &s) { s.objects = std::string(512, 'o'); });
  peer::Schedule longestCommand = nightlyWith([](peer::Schedule &s) { s.objects = std::string(511, 'o'); });
  Bytes pairBeyond = pendingAnswer(nightly());
  // Only the offset changes, to the size of the whole verb; the length of 10 for "/home /srv"
  // stays, so the text would lie wholly outside the verb.
  SetTwo(pairBeyond.data() + 36, static_cast<uint16_t>(pairBeyond.size()));  // command text 2 from past the end
  Bytes shortAnswer = peer::buildShortVerb(33, Bytes(44, 0));
  const PendingAnswerCase cases[] = {
      {"action 7", pendingAnswer(action7), RC_SCHEDULE_ACTION_INVALID},
      {"name of 31 characters", pendingAnswer(longName), RC_PROTOCOL_ERROR},
      {"name of 30 characters", pendingAnswer(longestName), 0},
      {"command text of 512 characters", pendingAnswer(longCommand), RC_PROTOCOL_ERROR},
      {"command text of 511 characters", pendingAnswer(longestCommand), 0},
      {"pair beyond the verb", pairBeyond, RC_PROTOCOL_ERROR},
      {"shorter than the fixed part", shortAnswer, RC_PROTOCOL_ERROR},
      {"extended header form", extendedForm(pendingAnswer(nightly())), RC_PROTOCOL_ERROR},
      {"another verb", peer::buildShortVerb(24), RC_PROTOCOL_ERROR},
  };
  for (const PendingAnswerCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own connection, because its rule answers only the first query.
    Sess_o *sess = connect({nightly()}, {sendRule(32, c.answer)});
    schedPending_t pending;
    EXPECT_EQ(cuGetSchedCmd(sess, &pending, SCHED_MODE_POLLING, "", ""), c.expected);
    if (c.expected != 0) {
      // The record was not initialised before the call, so a 0 here means the refusal itself
      // cleared it. A caller that overlooks the return code then finds nothing pending.
      EXPECT_EQ(pending.nameLength, 0);
    }
  }
}

TEST_F(SchedulerVerbs, WrongPendingAnswerIsLogged) {
  MessageRepository repository(numberedMessages({{20392, 20462}}));
  Sess_o *sess = connect({nightly()}, {sendRule(32, peer::buildShortVerb(24))});
  schedPending_t pending;
  EXPECT_EQ(cuGetSchedCmd(sess, &pending, SCHED_MODE_POLLING, "", ""), RC_PROTOCOL_ERROR);
  // The whole list is compared: one message for the wrong verb and none besides.
  EXPECT_EQ(messageNumbersIn(log_), (std::vector<unsigned>{20450}));
}

// ---- CSStartOp, CSResults and ConfirmResp ---------------------------------------------------

schedPending_t pendingOf(Sess_o *sess) {
  // Sends a real query, which takes the first place in the transcript; the verbs a test sends
  // afterwards start at index 1. The record is returned by value and stays usable once the session
  // is gone.
  schedPending_t pending;
  EXPECT_EQ(cuGetSchedCmd(sess, &pending, SCHED_MODE_POLLING, "", ""), 0);
  return pending;
}

TEST_F(SchedulerVerbs, StartAndResultLayouts) {
  struct Case {
    int32_t result;
    // The first two bytes are 1 only for result 0. The last four are the result with its high byte
    // first: 12 gives 0000000c and -1 gives ffffffff.
    const char *successAndResult;  // bytes 19 to 24 of CSResults
  } cases[] = {{0, "000100000000"}, {12, "00000000000c"}, {-1, "0000ffffffff"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    Sess_o *sess = connect();
    schedPending_t pending = pendingOf(sess);
    ASSERT_EQ(cuSendStartOp(sess, &pending), 0);
    ASSERT_EQ(cuSendSchedResult(sess, &pending, c.result), 0);
    std::vector<Bytes> received = peer_->received();
    ASSERT_EQ(received.size(), 3u);
    std::string when = peer::hexText(date(standardClock() - 600));
    // Schedule name pair (0, 7), node pair behind it (7, 4), the date, then
    // the schedule name and the node.
    EXPECT_EQ(peer::hexText(received[1]), "001e22a5" "00070004" "00000007" + when + "4e494748544c594e4f4445");
    // CSStartOp is 12 + 7 + 11 = 30 bytes, 0x1e. CSResults puts six more between the date and the
    // names, which makes 36, 0x24; the offsets in the pairs stay the same because they count from
    // the start of the names.
    EXPECT_EQ(peer::hexText(received[2]),
              "002423a5" "00070004" "00000007" + when + c.successAndResult + "4e494748544c594e4f4445");
    std::vector<peer::ScheduleReport> reports = peer_->server().schedules().reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, peer::ScheduleReport::Kind::started);
    EXPECT_EQ(reports[1].kind, peer::ScheduleReport::Kind::result);
    EXPECT_EQ(reports[1].name, "NIGHTLY");
    EXPECT_EQ(reports[1].result, c.result);
    EXPECT_EQ(reports[1].success, c.result == 0);
  }
}

struct ConfirmCase {
  const char *what;
  std::vector<peer::Schedule> schedules;
  std::string startRule;    // on CSStartOp (34)
  std::string resultRule;   // on CSResults (35)
  int expected;
};

TEST_F(SchedulerVerbs, ConfirmAnswers) {
  // Opened 120 minutes ago for 60 minutes, so the window has been closed for an hour.
  peer::Schedule passed = nightlyWith([](peer::Schedule &s) { s.windowStart = standardClock() - 7200; });
  const ConfirmCase cases[] = {
      {"window open", {nightly()}, "", "", 0},
      {"window passed", {passed}, "", "", RC_SCHEDULE_REFUSED},
      {"answer 2", {nightly()}, "1:34:answer=2", "1:35:answer=2", RC_SCHEDULE_REFUSED},
      {"answer 0", {nightly()}, "1:34:answer=0", "1:35:answer=0", RC_SCHEDULE_REFUSED},
      {"longer than 8 bytes", {nightly()}, sendRule(34, peer::buildShortVerb(10, Bytes(5, 1))),
       sendRule(35, peer::buildShortVerb(10, Bytes(5, 1))), RC_PROTOCOL_ERROR},
      {"another verb", {nightly()}, sendRule(34, peer::encodeEndTxn(1, 0)), sendRule(35, peer::encodeEndTxn(1, 0)),
       RC_PROTOCOL_ERROR},
      {"without its answer byte", {nightly()}, sendRule(34, peer::buildShortVerb(10)),
       sendRule(35, peer::buildShortVerb(10)), RC_PROTOCOL_ERROR},
  };
  for (const ConfirmCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The pending query runs against NIGHTLY as it stands even when its
    // window has passed, so the record comes from an open copy.
    schedPending_t pending;
    {
      Sess_o *sess = connect({nightly()});
      pending = pendingOf(sess);
    }
    std::vector<std::string> rules;
    if (!c.startRule.empty()) rules.push_back(c.startRule);
    Sess_o *sess = connect(c.schedules, rules);
    EXPECT_EQ(cuSendStartOp(sess, &pending), c.expected);
    rules.clear();
    if (!c.resultRule.empty()) rules.push_back(c.resultRule);
    // The result goes over a fresh connection, so neither the start's rule nor its report can
    // affect what is checked next.
    sess = connect(c.schedules, rules);
    EXPECT_EQ(cuSendSchedResult(sess, &pending, 0), c.expected);
    // The one report is that of the result. A refusal, or an answer forced by a rule, must leave
    // none.
    EXPECT_EQ(peer_->server().schedules().reports().size(), c.expected == 0 ? 1u : 0u);
  }
}

TEST_F(SchedulerVerbs, ConfirmFailuresAreLoggedAndTraced) {
  MessageRepository repository(numberedMessages({{20392, 20462}}));
  Sess_o *sess = connect({nightly()}, {sendRule(34, peer::encodeEndTxn(1, 0)), "1:35:reset"});
  schedPending_t pending = pendingOf(sess);
  EXPECT_EQ(cuSendStartOp(sess, &pending), RC_PROTOCOL_ERROR);
  // The connection is cut instead of answered; the test asks for a failure but does not tie it to
  // one code.
  EXPECT_NE(cuSendSchedResult(sess, &pending, 0), 0);
  std::vector<unsigned> logged = messageNumbersIn(log_);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front(), 20456u);
  EXPECT_NE(std::find(logged.begin(), logged.end(), 20452u), logged.end());

  sess = connect({nightly()}, {"1:34:answer=2"});
  Trace[TR_VERBINFO] = 1;
  EXPECT_EQ(cuSendStartOp(sess, &pending), RC_SCHEDULE_REFUSED);
  // The rule was used up by the first start, so this one is judged by NIGHTLY's open window and
  // confirmed.
  EXPECT_EQ(cuSendStartOp(sess, &pending), 0);
  Trace[TR_VERBINFO] = 0;
  std::string traced = trace_.text();
  EXPECT_LT(traced.find("Confirm=No"), traced.find("Confirm=Yes"));
}

// ---- The schedule listing -----------------------------------------------------------------

// Opens the listing's transaction and asks for the schedules.
void requestListing(Sess_o *sess) {
  // The request has to follow the opened transaction. Afterwards each cuReceiveScheds call
  // delivers one schedule, until RC_END_OF_LIST.
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuRequestScheds(sess), 0);
}

TEST_F(SchedulerVerbs, ListingReadsEverySchedulePastEmptyNames) {
  MessageRepository repository;
  peer::Schedule unnamed = nightlyWith([](peer::Schedule &s) { s.name = ""; });
  peer::Schedule weekly = nightlyWith([](peer::Schedule &s) {
    s.name = "weekly";
    s.action = 6;
  });
  // An unnamed schedule stands before each named one, so both of the first two reads have to pass
  // over an entry to find theirs.
  Sess_o *sess = connect({unnamed, nightly(), unnamed, weekly});
  requestListing(sess);
  schedListEntry_t entry;
  std::memset(&entry, 0x55, sizeof entry);
  ASSERT_EQ(cuReceiveScheds(sess, &entry), 0);
  // Index 0 is the verb that opened the transaction. The request is 12 bytes: header, the node's
  // pair (0, 4) and NODE.
  EXPECT_EQ(peer::hexText(peer_->received().at(1)), "000c24a5" "00000004" "4e4f4445");
  EXPECT_EQ(entry.reserved[0], 0);
  EXPECT_STREQ(entry.name, "NIGHTLY");
  EXPECT_STREQ(entry.text2, "Every night");
  EXPECT_EQ(entry.value1, 60u);
  EXPECT_STREQ(entry.actionText, "Incremental");
  EXPECT_STREQ(entry.text3, "-subdir=yes");
  EXPECT_STREQ(entry.text4, "/home /srv");
  // value2 to value7 follow the order in which nightly() sets them, from the priority to the day
  // of the week: 7, 2, 1, 1, 3, 9.
  EXPECT_EQ(entry.value2, 7u);
  EXPECT_EQ(entry.value3, 2u);
  EXPECT_EQ(entry.value4, 1u);
  EXPECT_EQ(entry.value5, 1u);
  EXPECT_EQ(entry.value6, 3u);
  EXPECT_EQ(entry.value7, 9u);
  EXPECT_EQ(dateOf(entry.date), date(standardClock() - 600));
  ASSERT_EQ(cuReceiveScheds(sess, &entry), 0);
  EXPECT_STREQ(entry.name, "WEEKLY");
  EXPECT_STREQ(entry.actionText, "Command");
  // The stand-in closes the list with EndTxn (2, 2).
  EXPECT_EQ(cuReceiveScheds(sess, &entry), RC_END_OF_LIST);
  EXPECT_TRUE(peer_->server().violations().empty());
}

TEST_F(SchedulerVerbs, ListingEnds) {
  // The listing reports an unknown action as -1, where the pending query returns
  // RC_SCHEDULE_ACTION_INVALID.
  peer::Schedule action9 = nightlyWith([](peer::Schedule &s) { s.action = 9; });
  peer::Schedule longOptions = nightlyWith([](peer::Schedule &s) { s.options = std::string(600, 'x'); });
  // The listing keeps names of 29 characters and text 4 of 513.
  peer::Schedule longName = nightlyWith([](peer::Schedule &s) { s.name = std::string(30, 'N'); });
  // The limits differ from those of the pending query, which takes a name of 30 characters but
  // refuses a command text of 512.
  peer::Schedule longText4 = nightlyWith([](peer::Schedule &s) { s.objects = std::string(513, 'o'); });
  struct Case {
    const char *what;
    std::vector<peer::Schedule> schedules;
    // Set on verb 36, the listing request. EndTxn (2,2) and (1,0) both end the list normally,
    // while the 9 of (2,9) comes back as the return code.
    std::string rule;
    int expected;
  } cases[] = {
      {"EndTxn (2,2)", {}, "", RC_END_OF_LIST},
      {"EndTxn (1,0)", {}, sendRule(36, peer::encodeEndTxn(1, 0)), RC_END_OF_LIST},
      {"EndTxn (2,9)", {}, sendRule(36, peer::encodeEndTxn(2, 9)), 9},
      {"action 9", {action9}, "", -1},
      {"600-byte command text", {longOptions}, "", RC_PROTOCOL_ERROR},
      {"30-character name", {longName}, "", RC_PROTOCOL_ERROR},
      {"513-character text 4", {longText4}, "", 0},
      {"another verb", {}, sendRule(36, peer::buildShortVerb(24)), RC_PROTOCOL_ERROR},
      {"listing answer in the extended form", {}, sendRule(36, extendedForm(peer::encodeQrySchedResp(nightly()))),
       RC_PROTOCOL_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> rules;
    if (!c.rule.empty()) rules.push_back(c.rule);
    Sess_o *sess = connect(c.schedules, rules);
    requestListing(sess);
    schedListEntry_t entry;
    EXPECT_EQ(cuReceiveScheds(sess, &entry), c.expected);
    if (c.expected != 0) {
      // After any failure, the end of the list included, the entry must hold no name, though it
      // was not initialised before the call.
      EXPECT_STREQ(entry.name, "");
    }
  }
}

TEST_F(SchedulerVerbs, ListingFailuresAreLogged) {
  MessageRepository repository(numberedMessages({{20392, 20462}}));
  Sess_o *sess = connect({}, {sendRule(36, peer::encodeEndTxn(2, 9))});
  requestListing(sess);
  schedListEntry_t entry;
  EXPECT_EQ(cuReceiveScheds(sess, &entry), 9);
  sess = connect({}, {sendRule(36, peer::buildShortVerb(24))});
  requestListing(sess);
  EXPECT_EQ(cuReceiveScheds(sess, &entry), RC_PROTOCOL_ERROR);
  sess = connect({}, {"1:36:reset"});
  requestListing(sess);
  EXPECT_NE(cuReceiveScheds(sess, &entry), 0);
  std::vector<unsigned> logged = messageNumbersIn(log_);
  // All three connections write to one log. The first message has to be 20461, from the
  // transaction ended with 9; the other two may stand anywhere, as a cut connection can log more
  // than one.
  EXPECT_EQ(logged.front(), 20461u);
  EXPECT_NE(std::find(logged.begin(), logged.end(), 20462u), logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), 20460u), logged.end());
}

}  // namespace
