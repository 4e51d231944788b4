// Transaction verbs against the storage server stand-in: the bytes each
// builder sends, and the replies each parser accepts or refuses. The
// stand-in's answers are given by fault rules that send raw verbs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "session.h"
#include "session_support.h"
#include "txnverbs.h"

namespace {

class TransactionVerbs : public SessionTestBase {};

// The verbs the stand-in received once a Ping round trip shows it has read
// everything sent before.
std::vector<peer::Bytes> receivedAfterPing(PeerSession &peer) {
  EXPECT_EQ(peer.ping(), 0);
  std::vector<peer::Bytes> verbs = peer.received();
  if (!verbs.empty()) verbs.pop_back();  // the Ping
  return verbs;
}

struct BuiltVerb {
  const char *name;
  std::function<int(Sess_o *)> send;
  const char *bytes;
};

TEST_F(TransactionVerbs, BuildersSendTheirLayouts) {
  const BuiltVerb verbs[] = {
      {"BeginTxn", [](Sess_o *s) { return cuBeginTxn(s); }, "000412a5"},
      {"BeginTxnEnhanced", [](Sess_o *s) { return cuBeginTxnEnhanced(s, 0, 2097152); },
       "0014c4a5000000000020000000000000" "00000000"},
      {"BeginTxnEnhanced high and low", [](Sess_o *s) { return cuBeginTxnEnhanced(s, 0x01020304, 0xA0B0C0D0); },
       "0014c4a501020304a0b0c0d000000000" "00000000"},
      {"ConfirmResp", [](Sess_o *s) { return cuConfirmResp(s, 1); }, "00050aa501"},
      {"ConfirmRespNum", [](Sess_o *s) { return cuConfirmRespNum(s, 1, 300); }, "000756a501012c"},
      {"MediaMountResp", [](Sess_o *s) { return cuMediaMountResp(s, 2); }, "000558a502"},
      {"EndTxnResp", [](Sess_o *s) { return cuEndTxnResp(s, 2, 7); }, "000654a50207"},
  };
  for (const BuiltVerb &verb : verbs) {
    SCOPED_TRACE(verb.name);
    PeerSession peer;
    ASSERT_EQ(peer.open(), 0);
    Trace[TR_VERBINFO] = 1;
    EXPECT_EQ(verb.send(peer.sess()), 0);
    Trace[TR_VERBINFO] = 0;
    std::vector<peer::Bytes> received = receivedAfterPing(peer);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(peer::hexText(received[0]), verb.bytes);
  }
  EXPECT_NE(trace_.text().find("cuBeginTxnEnhanced(0.2097152): Sending a BeginTxnEnhanced Verb."),
            std::string::npos);
}

struct EndTxnCase {
  const char *answer;  // raw bytes the stand-in sends instead of its answer
  int expected;
  uint8_t vote;
  uint8_t reason;
};

TEST_F(TransactionVerbs, EndTxnTakesTheServersVote) {
  const EndTxnCase cases[] = {
      {"000613a50205", 0, 2, 5},           // the server aborts with reason 5
      {"000613a50100", 0, 1, 0},           // commit
      {"000409a5", RC_PROTOCOL_ERROR, 1, 0},  // Confirm instead: values unchanged
      {"000513a502", RC_PROTOCOL_ERROR, 1, 0},  // too short to hold vote and reason
      {"000713a5020500", 0, 2, 5},         // longer than needed: fine
      // EndTxn under the 12-byte header, which only ExtendedData uses: its
      // vote and reason would be read from the header's own bytes.
      {"000008a5000000130000000e0207", RC_PROTOCOL_ERROR, 1, 0},
  };
  for (const EndTxnCase &c : cases) {
    SCOPED_TRACE(c.answer);
    PeerSession peer({std::string("1:19:send=") + c.answer});
    ASSERT_EQ(peer.open(), 0);
    uint8_t vote = 1;
    uint8_t reason = 0;
    EXPECT_EQ(cuEndTxn(peer.sess(), &vote, &reason), c.expected);
    EXPECT_EQ(vote, c.vote);
    EXPECT_EQ(reason, c.reason);
    std::vector<peer::Bytes> received = peer.received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(peer::hexText(received[0]), "000613a50100");
  }
}

// The ENDTXNWAIT pause between EndTxn and its reply changes nothing else.
TEST_F(TransactionVerbs, EndTxnWaitStillReadsTheReply) {
  PeerSession peer({"1:19:send=000613a50205"});
  ASSERT_EQ(peer.open(), 0);
  peer.sess()->sessGetOptions(peer.sess())->endTxnWait = 100000;
  uint8_t vote = 1;
  uint8_t reason = 0;
  EXPECT_EQ(cuEndTxn(peer.sess(), &vote, &reason), 0);
  EXPECT_EQ(vote, 2);
  EXPECT_EQ(reason, 5);
}

TEST_F(TransactionVerbs, EndTxnOutOfSequenceIsLogged) {
  MessageRepository repository(numberedMessages({{20439, 20442}}));
  PeerSession peer({"1:19:send=000409a5"});
  ASSERT_EQ(peer.open(), 0);
  uint8_t vote = 1;
  uint8_t reason = 0;
  EXPECT_EQ(cuEndTxn(peer.sess(), &vote, &reason), RC_PROTOCOL_ERROR);
  EXPECT_EQ(messageNumbersIn(log_), (std::vector<unsigned>{20441}));
}

TEST_F(TransactionVerbs, GetEndTxnReadsTheServersEndTxn) {
  const EndTxnCase cases[] = {
      {"000613a50103", 0, 1, 3},
      {"000418a5", RC_PROTOCOL_ERROR, 9, 9},  // the Ping itself: out of sequence
      {"000513a501", RC_PROTOCOL_ERROR, 9, 9},
      {"000008a5000000130000000e0103", RC_PROTOCOL_ERROR, 9, 9},  // the 12-byte header
  };
  for (const EndTxnCase &c : cases) {
    SCOPED_TRACE(c.answer);
    PeerSession peer({std::string("1:24:send=") + c.answer});
    ASSERT_EQ(peer.open(), 0);
    unsigned char ping[4] = {0x00, 0x04, 24, 0xA5};
    ASSERT_EQ(peer.sess()->sessSendVerb(peer.sess(), ping), 0);
    uint8_t vote = 9;
    uint8_t reason = 9;
    EXPECT_EQ(cuGetEndTxn(peer.sess(), &vote, &reason), c.expected);
    EXPECT_EQ(vote, c.vote);
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_NE(log_.text().find("cuGetEndTxn: Out of sequence verb: verb: 18"), std::string::npos);
}

struct ConfirmCase {
  const char *rule;
  int expected;
};

TEST_F(TransactionVerbs, ConfirmAnswers) {
  const ConfirmCase cases[] = {
      {"1:9:send=00050aa501", 0},
      {"1:9:send=00050aa502", RC_CONFIRM_NO},
      {"1:9:send=00050aa500", RC_CONFIRM_NO},
      {"1:9:send=00040aa5", RC_PROTOCOL_ERROR},  // ConfirmResp without its answer
      {"1:9:send=000613a50100", RC_PROTOCOL_ERROR},  // another verb
      {"1:9:send=000008a50000000a0000000d01", RC_PROTOCOL_ERROR},  // the 12-byte header
  };
  for (const ConfirmCase &c : cases) {
    SCOPED_TRACE(c.rule);
    PeerSession peer({c.rule});
    ASSERT_EQ(peer.open(), 0);
    EXPECT_EQ(cuConfirm(peer.sess()), c.expected);
    EXPECT_EQ(peer::hexText(peer.received().at(0)), "000409a5");
  }
}

TEST_F(TransactionVerbs, ConfirmReceiveErrorIsLoggedAndReturned) {
  MessageRepository repository(numberedMessages({{20100, 20104}}));
  PeerSession peer({"1:9:reset"});
  ASSERT_EQ(peer.open(), 0);
  int rc = cuConfirm(peer.sess());
  EXPECT_LT(rc, 0);
  std::vector<unsigned> logged = messageNumbersIn(log_);
  EXPECT_NE(std::find(logged.begin(), logged.end(), 20102u), logged.end());
}

// A reply longer than the confirm record is refused by the receive.
TEST_F(TransactionVerbs, ConfirmReplyTooLongForItsRecord) {
  PeerSession peer({"1:9:send=00200aa501" + std::string(27 * 2, '0')});
  ASSERT_EQ(peer.open(), 0);
  EXPECT_EQ(cuConfirm(peer.sess()), RC_PROTOCOL_ERROR);
  EXPECT_EQ(peer.sess()->sessGetUint8(peer.sess(), SESS_KEY_CONNECTION_ERROR), 1);
}

}  // namespace
