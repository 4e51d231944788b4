// The stand-in's answer to ObjRtrv: per stored object BeginObjData, its
// bytes in data verbs and EndObjData, then EndTxn; the rules that end an
// object with another reason or split its data finer; and the client's
// drain reading such a stream to its end.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "backverbs.h"
#include "bigendian.h"
#include "restverbs.h"
#include "session_support.h"
#include "txnverbs.h"

namespace {

using peer::Bytes;

// One verb as it came off the session. The bytes keep the verb's header, so every offset used in
// the tests below counts from the verb's first byte.
struct Received {
  uint32_t code;
  Bytes bytes;
};

class PeerRestore : public SessionTestBase {
 protected:
  // Stores a backup version of /home/ann/ + low with these data bytes and
  // gives its id.
  static peer::ObjectId storeVersion(peer::Server &server, const std::string &low, const Bytes &data) {
    peer::Store &store = server.store();
    uint32_t fs = store.addFileSpace("", "/home");
    peer::StagedWork work;
    work.kind = peer::StagedWork::Kind::backupInsert;
    work.name = {fs, "/home/ann/", low, 1};
    work.owner = "ann";
    work.managementClass = 9;
    work.copyGroup = 7;
    EXPECT_TRUE(store.appendData(data.data(), data.size(), work.data));
    // The data were staged in the work item first; commit then takes the item as a whole and
    // answers 0 when it went through.
    EXPECT_EQ(store.commit("", {work}, peer::WireDate{}), 0);
    // Commit hands back no id, so the new version is looked up by its low name. The first match
    // wins, which is why a test that stores two objects on one server gives them different names.
    for (const peer::BackupVersion &version : store.versions(""))
      if (version.name.low == low) return version.id;
    return 0;
  }

  // Asks for the objects and reads the stream up to EndTxn.
  static std::vector<Received> retrieve(PeerSession &peer, const std::vector<peer::ObjectId> &ids,
                                        uint8_t repository = REPOSITORY_BACKUP, uint8_t mountWait = MOUNT_WAIT_NO,
                                        bool mayBreak = false) {
    Sess_o *sess = peer.sess();
    EXPECT_EQ(cuBeginTxn(sess), 0);
    // Each 64-bit id travels as two 32-bit words, the high one first: 0x100000002 becomes {1, 2}.
    std::vector<std::array<uint32_t, 2>> words(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      words[i][0] = static_cast<uint32_t>(ids[i] >> 32);
      words[i][1] = static_cast<uint32_t>(ids[i]);
    }
    // The cast works because an array of two words is laid out like a plain uint32_t[2]. The count
    // is narrowed to 16 bits, so a call can ask for 65535 objects at most.
    EXPECT_EQ(cuObjRtrv(sess, reinterpret_cast<const uint32_t(*)[2]>(words.data()), static_cast<uint16_t>(ids.size()), repository, mountWait), 0);
    std::vector<Received> stream;
    unsigned char *buffer = sess->sessGetBufferP(sess);
    // The bound ends the loop even if a faulty stream keeps sending verbs and never brings EndTxn.
    while (stream.size() < 100) {
      int rc = sess->sessRecvVerb(sess, buffer, sessGetBufferSize(sess));
      if (rc != 0) {
        // A failed receive counts as a test failure unless the caller expects a cut. Either way
        // the verbs read so far are returned, so the caller can still compare them.
        if (!mayBreak) ADD_FAILURE() << "receive " << rc << " after " << stream.size() << " verbs";
        break;
      }
      // A short verb has its length in the first two bytes. Zero there marks an extended verb,
      // with the length in the four bytes at offset 8 and, as byte 2 is then 8, the code at offset
      // 4. So 00 00 08 A5 00 00 01 00 00 00 00 0E is code 256 with 14 bytes.
      uint32_t length = GetTwo(buffer) != 0 ? GetTwo(buffer) : GetFour(buffer + 8);
      uint32_t code = buffer[2] == 8 ? GetFour(buffer + 4) : buffer[2];
      // The bytes are copied out because the next receive writes into the same session buffer.
      stream.push_back({code, Bytes(buffer, buffer + length)});
      if (code == VERB_END_TXN) break;
    }
    return stream;
  }
};

// Fits both BeginObjData and EndObjData, which carry the id right behind the four-byte header. The
// high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t idIn(const Bytes &verb) { return (static_cast<uint64_t>(GetFour(verb.data() + 4)) << 32) | GetFour(verb.data() + 8); }

TEST_F(PeerRestore, StreamOfTwoObjects) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  Bytes data(40000);
  // The pattern runs through all 256 byte values before it repeats, so pieces joined in the wrong
  // place would show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  peer::ObjectId withData = storeVersion(peer.server(), "notes", data);
  peer::ObjectId empty = storeVersion(peer.server(), "empty", {});
  std::vector<Received> stream = retrieve(peer, {withData, empty});
  std::vector<uint32_t> codes;
  for (const Received &verb : stream) codes.push_back(verb.code);
  // The 40000 bytes need two data verbs (7) between begin (80) and end (81). The empty object has
  // no data verb at all, and one EndTxn (19) closes the whole request.
  EXPECT_EQ(codes, (std::vector<uint32_t>{80, 7, 7, 81, 80, 81, 19}));
  ASSERT_EQ(stream.size(), 7u);
  EXPECT_EQ(idIn(stream[0].bytes), withData);
  Bytes back(stream[1].bytes.begin() + 4, stream[1].bytes.end());
  back.insert(back.end(), stream[2].bytes.begin() + 4, stream[2].bytes.end());
  EXPECT_EQ(back, data) << "the stored bytes, verbatim";
  // Four bytes of header, eight of id and the reason at offset 12 make 13.
  EXPECT_EQ(stream[3].bytes.size(), 13u);
  EXPECT_EQ(idIn(stream[3].bytes), withData);
  EXPECT_EQ(stream[3].bytes[12], 0);
  EXPECT_EQ(idIn(stream[4].bytes), empty);
  EXPECT_EQ(stream[5].bytes[12], 5) << "no data";
  EXPECT_EQ(stream[6].bytes, (Bytes{0, 6, 19, 0xA5, 1, 0}));
  EXPECT_EQ(peer.ping(), 0) << "the session goes on after the stream";
}

TEST_F(PeerRestore, RulesAndSelection) {
  Bytes data(40, 0x11);
  // With split=16 the 40 bytes arrive as 16, 16 and 8, hence three data verbs. With answer=9 the
  // data still come and only the reason at the end changes.
  struct Case {
    const char *what;
    std::vector<std::string> rules;
    uint8_t repository;
    std::vector<uint32_t> codes;
    uint8_t reason;  // of the EndObjData, when there is one
  } cases[] = {
      {"data re-split", {"1:72:split=16"}, REPOSITORY_BACKUP, {80, 7, 7, 7, 81, 19}, 0},
      {"EndObjData 9", {"1:72:answer=9"}, REPOSITORY_BACKUP, {80, 7, 81, 19}, 9},
      {"any repository", {}, REPOSITORY_ALL, {80, 7, 81, 19}, 0},
      {"a backup id asked for among archives", {}, REPOSITORY_ARCHIVE, {19}, 0},
  };
  for (const Case &c : cases) {
    PeerSession peer(c.rules);
    ASSERT_EQ(peer.open(), 0);
    peer::ObjectId id = storeVersion(peer.server(), "notes", data);
    std::vector<Received> stream = retrieve(peer, {id}, c.repository);
    std::vector<uint32_t> codes;
    Bytes back;
    for (const Received &verb : stream) {
      codes.push_back(verb.code);
      // Joining the pieces makes the check independent of how the data were split.
      if (verb.code == 7) back.insert(back.end(), verb.bytes.begin() + 4, verb.bytes.end());
      if (verb.code == 81) {
        EXPECT_EQ(verb.bytes[12], c.reason) << c.what;
      }
    }
    EXPECT_EQ(codes, c.codes) << c.what;
    // A lone EndTxn means that no object was delivered, so there are no bytes to compare.
    if (c.codes.size() > 1) {
      EXPECT_EQ(back, data) << c.what;
    }
  }
}

// Chosen objects: one on a volume not mounted (reason 9 unless the request
// lets the server wait), one the server cannot deliver (the request ends
// with EndTxn abort and its reason), and a cut after k answers.
TEST_F(PeerRestore, OfflineUnavailableAndCut) {
  Bytes data(40, 0x22);
  struct Case {
    const char *what;
    std::vector<std::string> rules;
    bool offline;
    uint8_t abortReason, mountWait;
    std::vector<uint32_t> codes;
    uint8_t reason;
    bool connected;
  } cases[] = {
      {"offline", {}, true, 0, MOUNT_WAIT_NO, {80, 81, 80, 7, 81, 19}, 9, true},
      {"offline, the server waits", {}, true, 0, MOUNT_WAIT_YES, {80, 7, 81, 80, 7, 81, 19}, 0, true},
      {"unavailable", {}, false, 14, MOUNT_WAIT_NO, {19}, 0, true},
      {"cut after three answers", {"+1:72:cut=3"}, false, 0, MOUNT_WAIT_NO, {80, 7, 81}, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PeerSession peer(c.rules);
    ASSERT_EQ(peer.open(), 0);
    peer::ObjectId first = storeVersion(peer.server(), "first", data);
    peer::ObjectId second = storeVersion(peer.server(), "second", data);
    // Only the first object goes offline; the second shows that the stream carries on after an
    // object ended with reason 9.
    if (c.offline) peer.server().store().setOffline(first, true);
    if (c.abortReason != 0) peer.server().store().setRetrievalAbort(first, c.abortReason);
    std::vector<Received> stream = retrieve(peer, {first, second}, REPOSITORY_BACKUP, c.mountWait, !c.connected);
    std::vector<uint32_t> codes;
    for (const Received &verb : stream) codes.push_back(verb.code);
    EXPECT_EQ(codes, c.codes);
    if (!stream.empty() && stream[0].code == 80) {
      ASSERT_GE(stream.size(), 2u);
      // EndObjData comes second when the object brought no data, and third when its 40 bytes came
      // in a single data verb.
      const Bytes &end = stream[1].code == 81 ? stream[1].bytes : stream[2].bytes;
      EXPECT_EQ(end[12], c.reason);
    }
    if (c.abortReason != 0) {
      ASSERT_EQ(stream.size(), 1u);
      // In EndTxn, byte 4 is the vote, here 2 for abort where a normal end has 1, and byte 5 is
      // the reason.
      EXPECT_EQ(stream[0].bytes[4], 2);
      EXPECT_EQ(stream[0].bytes[5], c.abortReason);
    }
    EXPECT_EQ(peer.ping() == 0, c.connected);
  }
}

TEST_F(PeerRestore, DrainReadsTheStreamToItsEnd) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  peer::ObjectId id = storeVersion(peer.server(), "notes", Bytes(70000, 1));
  Sess_o *sess = peer.sess();
  ASSERT_EQ(cuBeginTxn(sess), 0);
  const uint32_t ids[1][2] = {{static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id)}};
  ASSERT_EQ(cuObjRtrv(sess, ids, 1, REPOSITORY_BACKUP, MOUNT_WAIT_NO), 0);
  // The drain must take in everything up to EndTxn. A data verb left unread would be met by the
  // Ping below in place of its answer.
  EXPECT_EQ(cuFlushServerStream(sess), 0);
  EXPECT_EQ(peer.ping(), 0);
}

TEST_F(PeerRestore, ObjRtrvOutsideATransactionEndsTheConnection) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  const uint32_t ids[1][2] = {{0, 1}};
  // The call itself returns 0 because it only sends the request. That the server has ended the
  // connection shows at the next exchange.
  ASSERT_EQ(cuObjRtrv(peer.sess(), ids, 1, REPOSITORY_BACKUP, MOUNT_WAIT_NO), 0);
  EXPECT_NE(peer.ping(), 0);
}

}  // namespace
