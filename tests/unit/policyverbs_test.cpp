// The option-set, policy-set, event-log and access-rule verbs against the
// storage server stand-in: the bytes each builder sends, and each parser's
// results on the stand-in's own answers and on answers a rule scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "authverbs.h"
#include "eventlog.h"
#include "linkedlist.h"
#include "filespec.h"
#include "mem.h"
#include "optverbs.h"
#include "session_support.h"
#include "signonverbs.h"
#include "txnverbs.h"

namespace {

class PolicyVerbs : public SessionTestBase {};

// The verbs the stand-in received with code.
std::vector<peer::Bytes> receivedWith(PeerSession &peer, uint32_t code) {
  std::vector<peer::Bytes> verbs;
  for (const peer::TranscriptEntry &entry : peer.server().transcript().entries())
    if (entry.direction == peer::Direction::received && entry.code == code) verbs.push_back(entry.bytes);
  return verbs;
}

// ---- Option set --------------------------------------------------------------------------

TEST_F(PolicyVerbs, OptQryOpensATransaction) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(cuOptQry(peer.sess()), 0);
  ASSERT_EQ(peer.ping(), 0);  // the stand-in has taken both verbs once it answers
  std::vector<peer::Bytes> received = peer.received();
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(peer::hexText(received[0]), "000412a5");
  EXPECT_EQ(peer::hexText(received[1]), "0010a2a5000000000000000000000000");
}

struct AnswerCase {
  const char *answer;  // the raw bytes the stand-in sends after the query
  int expected;
  std::string data;    // the data handed back, as hexadecimal
};

TEST_F(PolicyVerbs, OptQryAnswers) {
  const AnswerCase cases[] = {
      {"000613a50100", 0, ""},
      {"000613a50202", RC_NOTHING_FOUND, ""},
      {"000613a50207", 7, ""},
      {"0019a3a5000000050000000000000000000000000005014200", RC_CALLBACK_CONTINUE, "0005014200"},
      {"0019a3a5000000060000000000000000000000000005014200", RC_PROTOCOL_ERROR, ""},  // data past the verb
      {"000418a5", RC_PROTOCOL_ERROR, ""},
      {"000008a5000000130000000e0100", RC_PROTOCOL_ERROR, ""},  // EndTxn in the extended form
      {"000613a5028c", RC_PROTOCOL_ERROR, ""},  // an abort reason that would read as a record
  };
  for (const AnswerCase &c : cases) {
    SCOPED_TRACE(c.answer);
    PeerSession peer({std::string("1:162:send=") + c.answer});
    ASSERT_EQ(peer.open(), 0);
    ASSERT_EQ(cuOptQry(peer.sess()), 0);
    const unsigned char *data = reinterpret_cast<const unsigned char *>(1);
    uint32_t length = 99;
    EXPECT_EQ(cuGetOptQryResp(peer.sess(), &data, &length), c.expected);
    EXPECT_EQ(length, c.data.size() / 2);
    EXPECT_EQ(data != nullptr ? peer::hexText(peer::Bytes(data, data + length)) : "", c.data);
  }
}

TEST_F(PolicyVerbs, OptQryAgainstTheStandInsOptionSet) {
  peer::ServerOptions serverOptions;
  peer::ServerOptionItem quiet;
  quiet.id = 322;
  serverOptions.nodePolicies["*"].optionSet = std::vector<peer::OptionRecord>{{quiet}, {quiet, quiet}};
  PeerSession peer(serverOptions, {});
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(cuOptQry(peer.sess()), 0);
  const unsigned char *data = nullptr;
  uint32_t length = 0;
  std::vector<uint32_t> lengths;
  int rc;
  while ((rc = cuGetOptQryResp(peer.sess(), &data, &length)) == RC_CALLBACK_CONTINUE) lengths.push_back(length);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lengths, (std::vector<uint32_t>{5, 10}));
}

// ---- Policy set ----------------------------------------------------------------------------

TEST_F(PolicyVerbs, PSQrySendsTheNodeUpperCasedAndConverted) {
  struct Case {
    uint8_t codeSet;
    const char *node;
    const char *expected;
  };
  const Case cases[] = {
      {21, "mynode", "000ea0a500000006" "4d594e4f4445"},
      {22, "mynode", "000ea0a500000006" "d4e8d5d6c4c5"},
      {21, nullptr, "0008a0a500000000"},
  };
  for (const Case &c : cases) {
    PeerSession peer;
    ASSERT_EQ(peer.open(), 0);
    peer.sess()->sessSetUint8(peer.sess(), SESS_KEY_SERVER_CODE_SET, c.codeSet);
    ASSERT_EQ(cuPSQry(peer.sess(), c.node), 0);
    ASSERT_EQ(peer.ping(), 0);
    std::vector<peer::Bytes> verbs = receivedWith(peer, 160);
    ASSERT_EQ(verbs.size(), 1u);
    EXPECT_EQ(peer::hexText(verbs[0]), c.expected);
  }
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  EXPECT_EQ(cuPSQry(peer.sess(), std::string(65, 'N').c_str()), RC_BAD_PARAMETER);
}

TEST_F(PolicyVerbs, PSQryAnswers) {
  MessageRepository repository(numberedMessages({{20135, 20143}}));
  const AnswerCase cases[] = {
      {"000ea1a500000006" "0006082a0102" "000613a50100", 0, "0006082a0102"},
      {"000613a50202", RC_POLICY_NOT_FOUND, ""},
      {"000613a5020b", 11, ""},
      {"000ea1a500000006" "0006082a0102" "000ea1a500000006" "0006082a0102", RC_PROTOCOL_ERROR, "0006082a0102"},
      {"000ea1a500000007" "0006082a0102", RC_PROTOCOL_ERROR, ""},
      {"000418a5", RC_PROTOCOL_ERROR, ""},
      {"000ea1a500000006" "0006082a0102" "000613a50200", RC_PROTOCOL_ERROR, ""},  // an abort without a reason
  };
  for (const AnswerCase &c : cases) {
    SCOPED_TRACE(c.answer);
    PeerSession peer({std::string("1:160:send=") + c.answer});
    ASSERT_EQ(peer.open(), 0);
    ASSERT_EQ(cuPSQry(peer.sess(), nullptr), 0);
    const unsigned char *data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(cuGetPSQryResp(peer.sess(), &data, &length), c.expected);
    // After the closing EndTxn the data are still readable where they were.
    if (c.expected == 0) {
      EXPECT_EQ(peer::hexText(peer::Bytes(data, data + length)), c.data);
    }
  }
  EXPECT_EQ(messageNumbersIn(log_),
            (std::vector<unsigned>{20140, 20140, 20139, 20141, 20141, 20140}));
}

// ---- Event log --------------------------------------------------------------------------------

// Messages of the event tests: one insert each; the second adds a full stop,
// so the same insert gives a record one byte longer.
const char eventMessages[] =
    "14001 E \"%s\\n\"\n"
    "14002 E \"%s.\\n\"\n"
    "14003 Z \"\"\n"
    "14999 W \"Message %s is too long.\\n\"\n";

class EventLog : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    repository_ = std::make_unique<MessageRepository>(eventMessages);
  }
  void TearDown() override {
    repository_.reset();
    SessionTestBase::TearDown();
  }

  // The server's function map with or without bit 6, and an event vector
  // that takes the given messages.
  void serverTakes(Sess_o *sess, bool bit6, std::initializer_list<unsigned> messages) {
    unsigned char map[SESS_FUNC_MAP_SIZE] = {};
    if (bit6) map[0] = 0x02;
    sess->sessCopyFuncMap(sess, map);
    unsigned char vector[SESS_EVENT_VECTOR_SIZE] = {};
    for (unsigned number : messages) {
      unsigned bit = number - SESS_EVENT_FIRST;
      vector[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
    }
    sess->sessSetEventVector(sess, vector, SESS_EVENT_VECTOR_SIZE);
  }

  // The event records the stand-in captured, after a Ping has made sure it
  // read everything sent before.
  std::vector<peer::EventRecord> captured(PeerSession &peer) {
    EXPECT_EQ(peer.ping(), 0);
    return peer.server().policies().events();
  }

  std::unique_ptr<MessageRepository> repository_;
};

TEST_F(EventLog, SentOnlyWhenServerAndVectorTakeIt) {
  struct Case {
    bool session;
    bool bit6;
    std::initializer_list<unsigned> vector;
    size_t sent;
  };
  const Case cases[] = {
      {true, true, {14001}, 1},
      {true, false, {14001}, 0},  // a server without bit 6
      {true, true, {14002}, 0},   // the vector does not take 14001
      {false, true, {14001}, 0},  // no session
  };
  for (const Case &c : cases) {
    PeerSession peer;
    ASSERT_EQ(peer.open(), 0);
    serverTakes(peer.sess(), c.bit6, c.vector);
    EXPECT_EQ(cuLogEvent(EVENT_SEND, c.session ? peer.sess() : nullptr, 14001, "disk full"), 0);
    EXPECT_EQ(captured(peer).size(), c.sent);
  }
}

TEST_F(EventLog, VerbLayout) {
  for (uint8_t codeSet : {21, 22}) {
    PeerSession peer;
    ASSERT_EQ(peer.open(), 0);
    peer.sess()->sessSetUint8(peer.sess(), SESS_KEY_SERVER_CODE_SET, codeSet);
    serverTakes(peer.sess(), true, {14001});
    ASSERT_EQ(cuLogEvent(EVENT_SEND, peer.sess(), 14001, "abc"), 0);
    ASSERT_EQ(peer.ping(), 0);
    std::vector<peer::Bytes> verbs = receivedWith(peer, 224);
    ASSERT_EQ(verbs.size(), 1u);
    // The fixed part, then the one insert item (length 7, type 5, "abc"), then the text.
    const peer::Bytes &verb = verbs[0];
    std::string text(verb.begin() + 37, verb.end());
    EXPECT_EQ(peer::hexText(peer::Bytes(verb.begin(), verb.begin() + 37)),
              "00" + peer::hexText({static_cast<unsigned char>(37 + text.size())}) +
                  "e0a536b104000115000000070007" + peer::hexText({0, static_cast<unsigned char>(text.size())}) +
                  "000000000000000000000000" "00070005616263");
    EXPECT_EQ(text.substr(0, 12), "ERQ4001E abc");  // the text as the client holds it, whatever the code set
    std::vector<peer::EventRecord> events = peer.server().policies().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].msgNum, 14001);
    EXPECT_EQ(events[0].codeSet, 0x15);
  }
}

TEST_F(EventLog, RecordOver3000BytesSendsMessage14999) {
  // 14001 with 1493 characters: a record of 3000 bytes, sent as it is;
  // 14002 adds one byte.
  const std::string insert(1493, 'x');
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  serverTakes(peer.sess(), true, {14001, 14002, 14999});
  ASSERT_EQ(cuLogEvent(EVENT_SEND, peer.sess(), 14001, insert.c_str()), 0);
  ASSERT_EQ(cuLogEvent(EVENT_SEND, peer.sess(), 14002, insert.c_str()), RC_EVENT_TOO_LONG);
  std::vector<peer::EventRecord> events = captured(peer);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].msgNum, 14001);
  EXPECT_EQ(events[0].items.size() + events[0].text.size(), 3000u);
  EXPECT_EQ(events[1].msgNum, 14999);
  EXPECT_EQ(events[1].items, (peer::Bytes{0, 12, 0, 5, 'E', 'R', 'Q', '4', '0', '0', '2', 'E'}));
}

TEST_F(EventLog, CachedUntilTheSessionFlushes) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  serverTakes(peer.sess(), true, {14001});
  ASSERT_EQ(cuLogEvent(EVENT_SEND | EVENT_CACHE, peer.sess(), 14001, "later"), 0);
  EXPECT_TRUE(captured(peer).empty());
  ASSERT_EQ(peer.sess()->sessFlushEvent(peer.sess()), 0);
  EXPECT_EQ(captured(peer).size(), 1u);
}

TEST_F(EventLog, MessageThatFormatsToNothing) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  serverTakes(peer.sess(), true, {14003});
  EXPECT_EQ(cuLogEvent(EVENT_SEND, peer.sess(), 14003), RC_EVENT_EMPTY);
  EXPECT_TRUE(captured(peer).empty());
}

// Without memory for the work buffer, or for the verb, nothing is sent or
// cached. Only allocations passed straight to the system can be refused by
// size, so this runs in the pass-through (sanitizer) build.
TEST_F(EventLog, NoMemory) {
#if !KVO_MALLOC_PASSTHROUGH
  GTEST_SKIP() << "needs the allocator's pass-through build";
#endif
  static size_t refusedFrom;
  static size_t refusedTo;
  const std::pair<size_t, size_t> refusals[] = {{EVENT_LOG_WORK_SIZE, EVENT_LOG_WORK_SIZE + 4096},
                                                {EVENT_LOG_FIXED_SIZE + EVENT_LOG_RECORD_MAX, 4000}};
  for (const auto &[from, to] : refusals) {
    for (int flags : {int{EVENT_SEND}, EVENT_SEND | EVENT_CACHE}) {
      PeerSession peer;
      ASSERT_EQ(peer.open(), 0);
      serverTakes(peer.sess(), true, {14001});
      refusedFrom = from;
      refusedTo = to;
      kvoSystemAllocFails = [](size_t bytes) { return bytes >= refusedFrom && bytes < refusedTo; };
      EXPECT_EQ(cuLogEvent(flags, peer.sess(), 14001, "x"), RC_NO_MEMORY);
      kvoSystemAllocFails = nullptr;
      ASSERT_EQ(peer.sess()->sessFlushEvent(peer.sess()), 0);
      EXPECT_TRUE(captured(peer).empty());
    }
  }
  // The cache's own node cannot be had: the record is freed, not kept.
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  serverTakes(peer.sess(), true, {14001});
  // A node and the allocator's head around it; the record and the work
  // buffer are far larger.
  kvoSystemAllocFails = [](size_t bytes) { return bytes >= sizeof(llNode_t) && bytes < sizeof(llNode_t) + 128; };
  EXPECT_EQ(cuLogEvent(EVENT_SEND | EVENT_CACHE, peer.sess(), 14001, "x"), RC_NO_MEMORY);
  kvoSystemAllocFails = nullptr;
  ASSERT_EQ(peer.sess()->sessFlushEvent(peer.sess()), 0);
  EXPECT_TRUE(captured(peer).empty());
}

// ---- Access rules ---------------------------------------------------------------------------

// cuAuthDef for the names of a file specification made for the call.
int defineRule(Sess_o *sess, uint8_t type, const char *node, const char *user, const char *hl, const char *ll,
               uint32_t fsID) {
  fileSpec_t *spec = fmNewFileSpec("/home", hl, ll);
  EXPECT_NE(spec, nullptr);
  spec->fsID = fsID;
  int rc = cuAuthDef(sess, type, node, user, spec);
  fmDeleteFileSpec(spec);
  return rc;
}

TEST_F(PolicyVerbs, AuthDefSplitsAndEncodesTheNames) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(defineRule(peer.sess(), AUTH_REPOSITORY_BACKUP, "bob*", "*", "/ann/*", "/n?tes", 7), 0);
  std::vector<peer::Bytes> verbs = receivedWith(peer, 193);
  ASSERT_EQ(verbs.size(), 1u);
  EXPECT_EQ(peer::hexText(verbs[0]), "002ac1a5" "0b" "00000004" "00040001" "00000007" "00050007" "000c0005"
                                     "424f4218" "18" "2f616e6e2f182f" "6e19746573");
  std::vector<peer::AccessRule> rules = peer.server().policies().accessRules("");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].hl, "/ann/\x18/");
}

TEST_F(PolicyVerbs, RulesRoundTrip) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(defineRule(peer.sess(), AUTH_REPOSITORY_ARCHIVE, "bob", "*", "/ann", "/notes", 3), 0);
  ASSERT_EQ(defineRule(peer.sess(), AUTH_REPOSITORY_BACKUP, "carol", "ann", "/ann", "/notes", 3), 0);
  ASSERT_EQ(cuAuthQry(peer.sess()), 0);
  std::vector<authRule_t> rules;
  authRule_t rule{};
  int rc;
  while ((rc = cuGetAuthQryResp(peer.sess(), &rule)) == 0) rules.push_back(rule);
  EXPECT_EQ(rc, RC_END_OF_LIST);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_STREQ(rules[0].node, "BOB");
  EXPECT_STREQ(rules[0].user, "*");
  EXPECT_EQ(rules[0].fsID, 3u);
  EXPECT_STREQ(rules[0].hl, "/ann");
  EXPECT_STREQ(rules[0].ll, "/notes");
  EXPECT_EQ(rules[0].repositoryType, AUTH_REPOSITORY_ARCHIVE);
  EXPECT_NE(rules[0].ruleId, rules[1].ruleId);

  ASSERT_EQ(cuAuthDel(peer.sess(), rules[0].ruleId), 0);
  EXPECT_EQ(peer.server().policies().accessRules("").size(), 1u);
  EXPECT_EQ(cuAuthDel(peer.sess(), rules[0].ruleId), RC_NOTHING_FOUND);  // gone already
}

TEST_F(PolicyVerbs, AuthDelTakesTheServersVote) {
  PeerSession peer({"1:19:abort=11"});
  ASSERT_EQ(peer.open(), 0);
  EXPECT_EQ(cuAuthDel(peer.sess(), 42), 11);
  std::vector<peer::Bytes> verbs = receivedWith(peer, 3);
  ASSERT_EQ(verbs.size(), 1u);
  EXPECT_EQ(peer::hexText(verbs[0]), "000803a50000002a");
}

TEST_F(PolicyVerbs, AuthQryAnswers) {
  MessageRepository repository(numberedMessages({{20064, 20080}}));
  // Rule 9, backup, node "N", user 0x18, file space 5, hl "/a/", ll "b".
  const std::string rule = "0023c2a5" "00000009" "0b" "00000001" "00010001" "00000005" "00020003" "00050001"
                           "4e" "18" "2f612f" "62";
  const AnswerCase cases[] = {
      {"000613a50100", RC_END_OF_LIST, ""},
      {"000613a50202", RC_NOTHING_FOUND, ""},
      {"000613a50205", 5, ""},
      {"000418a5", RC_PROTOCOL_ERROR, ""},
      {"0023c2a5" "00000009" "0b" "00000001" "00010001" "00000005" "00020003" "00050002" "4e182f612f62",
       RC_PROTOCOL_ERROR, ""},  // the low-level name reaches past the verb
      {"000613a50200", RC_PROTOCOL_ERROR, ""},  // an abort without a reason is no rule
  };
  for (const AnswerCase &c : cases) {
    SCOPED_TRACE(c.answer);
    PeerSession peer({std::string("1:4:send=") + c.answer});
    ASSERT_EQ(peer.open(), 0);
    ASSERT_EQ(cuAuthQry(peer.sess()), 0);
    authRule_t answer{};
    EXPECT_EQ(cuGetAuthQryResp(peer.sess(), &answer), c.expected);
  }
  PeerSession peer({std::string("1:4:send=") + rule});
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(cuAuthQry(peer.sess()), 0);
  authRule_t answer{};
  ASSERT_EQ(cuGetAuthQryResp(peer.sess(), &answer), 0);
  EXPECT_EQ(answer.ruleId, 9u);
  EXPECT_STREQ(answer.node, "N");
  EXPECT_STREQ(answer.user, "*");
  EXPECT_STREQ(answer.hl, "/a");
  EXPECT_STREQ(answer.ll, "/b");
  EXPECT_EQ(messageNumbersIn(log_), (std::vector<unsigned>{20078, 20079, 20079, 20078}));
}

}  // namespace
