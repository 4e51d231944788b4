// The stand-in's restartable restores: records kept per node under an id
// that is never 0 and never given twice, named by id and start date; the
// client's restart list filled from them over VB_RestoreQry, and
// CancelRestore dropping the record it names.
#include <gtest/gtest.h>

#include <cstring>

#include "bigendian.h"
#include "peer_dialogue_support.h"
#include "restartlist.h"
#include "restverbs.h"
#include "session_support.h"
#include "store.h"
#include "txnverbs.h"

namespace {

using peer::RestartableRestore;
using peer::Store;
using peer::Bytes;

// With id 0 the store picks the id. The day is the one part of the start date that varies, so
// records can differ by date alone.
RestartableRestore record(const std::string &node, uint32_t id = 0, unsigned char day = 1) {
  RestartableRestore kept;
  kept.id = id;
  kept.node = node;
  kept.owner = "ann";
  kept.started = {0x07, 0xea, 12, day, 10, 0, 0};
  kept.block = {0, 0, 1, 0, 3, '/', 'a', 0, 0, 0, 0};
  return kept;
}

TEST(PeerRestartables, IdsAreNeverZeroNorGivenTwice) {
  Store store;
  uint32_t first = store.addRestartable(record("ANN"));
  uint32_t chosen = store.addRestartable(record("ANN", 7));
  // Id 7 belongs to ANN's record already. Ids are unique over all nodes, so BOB's record gets
  // another one instead of replacing hers or failing.
  uint32_t clash = store.addRestartable(record("BOB", 7));
  EXPECT_NE(first, 0u);
  EXPECT_EQ(chosen, 7u);
  EXPECT_NE(clash, 7u);
  EXPECT_NE(clash, first);
  EXPECT_NE(clash, 0u);
}

TEST(PeerRestartables, ListedPerNodeInTheOrderAdded) {
  Store store;
  uint32_t a = store.addRestartable(record("ANN", 0, 1));
  store.addRestartable(record("BOB", 0, 2));
  uint32_t c = store.addRestartable(record("ANN", 0, 3));
  std::vector<RestartableRestore> ann = store.restartables("ANN");
  ASSERT_EQ(ann.size(), 2u);
  EXPECT_EQ(ann[0].id, a);
  EXPECT_EQ(ann[1].id, c);
  // Index 3 of the date is the day, which ties the entry to the third record added, not to BOB's.
  EXPECT_EQ(ann[1].started[3], 3);
  EXPECT_EQ(ann[0].block, record("ANN").block);
  EXPECT_TRUE(store.restartables("CAROL").empty());
  EXPECT_FALSE(store.findRestartable("BOB", a)) << "another node's record is not found by its id";
}

TEST(PeerRestartables, UpdateMovesTheObjectUnderWay) {
  Store store;
  RestartableRestore kept = record("ANN");
  // The store hands back the id and the record has to take it over, or the update below would not
  // find the stored one.
  kept.id = store.addRestartable(kept);
  kept.underWay = peer::ObjectName{1, "/home/ann/", "/notes", 1};
  EXPECT_TRUE(store.updateRestartable(kept));
  auto found = store.findRestartable("ANN", kept.id);
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->underWay);
  EXPECT_EQ(found->underWay->low, "/notes");
  // The id still exists, but under ANN: the node is part of what names a record.
  kept.node = "BOB";
  EXPECT_FALSE(store.updateRestartable(kept));
}

TEST(PeerRestartables, RemovedOnlyByItsNodeIdAndStartDate) {
  Store store;
  RestartableRestore kept = record("ANN", 0, 5);
  kept.id = store.addRestartable(kept);
  // Each refusal has one wrong part of the three, and the removal that follows succeeds only if
  // none of them had dropped the record.
  EXPECT_FALSE(store.removeRestartable("ANN", kept.id, record("ANN", 0, 6).started)) << "another start date";
  EXPECT_FALSE(store.removeRestartable("BOB", kept.id, kept.started));
  EXPECT_FALSE(store.removeRestartable("ANN", kept.id + 1, kept.started));
  EXPECT_TRUE(store.removeRestartable("ANN", kept.id, kept.started));
  EXPECT_FALSE(store.findRestartable("ANN", kept.id));
  EXPECT_FALSE(store.removeRestartable("ANN", kept.id, kept.started)) << "gone already";
}

// ---- Over the wire ---------------------------------------------------------

// A stored restore as the no-query restore leaves one: options record and
// block as the client sent them.
RestartableRestore interrupted(const std::string &owner, const std::string &source, const std::string &destination,
                               uint8_t preserve) {
  RestartableRestore kept = record("NODE");
  kept.owner = owner;
  kept.pointInTime = {0x07, 0xe9, 6, 1, 0, 0, 0};
  // The values differ from the defaults and can be found again in the list entry: 5 as the object
  // types, 25600 as the transaction limit and 1048576 as the confirm size.
  kept.options[14] = 5;
  kept.options[15] = 2;
  kept.options[16] = 2;
  kept.options[17] = 1;
  SetFour(kept.options.data() + 20, 25600);
  SetFour(kept.options.data() + 24, 1048576);
  // The block is built in order: three single bytes, the source length in two bytes, the source
  // with its zero byte, the destination length and text, and one last byte. Lengths count the zero
  // byte, so "/x/" is stored as 00 04 and four bytes.
  kept.block = {preserve, 1, 1, 0, 0};
  SetTwo(kept.block.data() + 3, static_cast<uint16_t>(source.size() + 1));
  kept.block.insert(kept.block.end(), source.begin(), source.end());
  kept.block.push_back(0);
  // An empty destination is a length of 0 with no text at all, not even the zero byte.
  uint16_t d = destination.empty() ? 0 : static_cast<uint16_t>(destination.size() + 1);
  kept.block.push_back(static_cast<unsigned char>(d >> 8));
  kept.block.push_back(static_cast<unsigned char>(d));
  if (d != 0) {
    kept.block.insert(kept.block.end(), destination.begin(), destination.end());
    kept.block.push_back(0);
  }
  kept.block.push_back(1);
  return kept;
}

class PeerRestartList : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    list_ = new_RestartList();
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    // Torn down in the reverse order of SetUp, the list before the base.
    delete_RestartList(list_);
    SessionTestBase::TearDown();
  }
  RestartList_t *list_ = nullptr;
};

TEST_F(PeerRestartList, NoneGivesTwo) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  EXPECT_EQ(rmGetRestartList(peer.sess(), "node", "", list_), RC_NOTHING_FOUND);
  EXPECT_EQ(list_->GetNumEntries(list_), 0);
  EXPECT_TRUE(peer.inStep());
}

TEST_F(PeerRestartList, ListedThenCancelled) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  Store &store = peer.server().store();
  RestartableRestore first = interrupted("ann", "/home/ann/*", "/x/", 1);
  // The id given by the store is copied back, since the entries and the cancels below are checked
  // against it.
  first.id = store.addRestartable(first);
  // The owner is the single wildcard byte, which the client's list shows as "*".
  RestartableRestore second = interrupted(std::string(1, 0x18), "/home/bob/a", "", 0);
  // Other seconds than the first record's, so the two start dates cannot stand in for each other
  // when one is cancelled.
  second.started[6] = 9;
  second.id = store.addRestartable(second);
  RestartableRestore damaged = interrupted("ann", "/home/c", "", 2);
  // The whole block is 16 bytes: 5 in front, 8 for "/home/c" with its zero byte, 2 for the empty
  // destination and 1 at the end. Cut to 12 it ends after the "c", while its length still says 8.
  damaged.block.resize(damaged.block.size() - 4);
  store.addRestartable(damaged);

  ASSERT_EQ(rmGetRestartList(peer.sess(), "node", "", list_), 0);
  ASSERT_EQ(list_->GetNumEntries(list_), 2) << "the damaged one is skipped";
  RestartEntry_t *entry = list_->GetItemAt(list_, 0);
  EXPECT_EQ(entry->restoreId, first.id);
  // The request said "node"; the entry shows the name as the store keeps it.
  EXPECT_STREQ(entry->nodeName, "NODE");
  EXPECT_STREQ(entry->ownerName, "ann");
  EXPECT_STREQ(entry->sourceName, "/home/ann/*");
  EXPECT_STREQ(entry->destinationName, "/x/");
  EXPECT_EQ(0, std::memcmp(&entry->started, first.started.data(), 7));
  EXPECT_EQ(0, std::memcmp(&entry->pointInTime, first.pointInTime.data(), 7));
  EXPECT_EQ(entry->objectTypes, 5);
  EXPECT_EQ(entry->promptMode, 2);
  EXPECT_EQ(entry->txnByteLimit, 25600u);
  EXPECT_EQ(entry->confirmFileSize, 1048576u);
  EXPECT_EQ(entry->preservePath, 1);
  EXPECT_EQ(entry->ifNewer, 1);
  RestartEntry_t *everyOwner = list_->GetItemAt(list_, 1);
  EXPECT_STREQ(everyOwner->ownerName, "*");
  EXPECT_STREQ(everyOwner->destinationName, "");

  // CancelRestore names the restore by its id and start date, as the
  // entry holds them.
  EXPECT_EQ(cuCancelRestore(peer.sess(), everyOwner->restoreId, &entry->started), 2)
      << "another restore's start date names nothing";
  EXPECT_TRUE(store.findRestartable("NODE", second.id));
  EXPECT_EQ(cuCancelRestore(peer.sess(), everyOwner->restoreId, &everyOwner->started), 0);
  EXPECT_FALSE(store.findRestartable("NODE", second.id));
  EXPECT_TRUE(store.findRestartable("NODE", first.id));
  EXPECT_EQ(cuCancelRestore(peer.sess(), everyOwner->restoreId, &everyOwner->started), 2) << "gone already";

  // Only the owner asked for.
  RemTable(list_);
  store.addRestartable(interrupted("bob", "/home/bob/b", "", 1));
  ASSERT_EQ(rmGetRestartList(peer.sess(), "node", "ann", list_), 0);
  // Three records are left: ann's first, ann's damaged one and bob's. The damaged one is skipped
  // and bob's does not match the owner.
  ASSERT_EQ(list_->GetNumEntries(list_), 1);
  EXPECT_EQ(list_->GetItemAt(list_, 0)->restoreId, first.id);
  EXPECT_TRUE(peer.inStep());
}

// A signed-on node sees and cancels only its own records, whatever node
// its request names.
TEST(PeerRestartOwnNode, AnotherNodesRecordsStayOutOfReach) {
  std::unique_ptr<peer::Server> server = dialogue::startServer(dialogue::standardOptions());
  Store &store = server->store();
  RestartableRestore own = interrupted("ann", "/home/ann/*", "", 1);
  own.node = "ALPHA";
  own.id = store.addRestartable(own);
  RestartableRestore other = interrupted("ann", "/home/ann/*", "", 1);
  other.node = "BRAVO";
  other.id = store.addRestartable(other);

  dialogue::Client client(server->port());
  ASSERT_TRUE(client.signOnAs("ALPHA", "SECRET"));
  // Each query begins its own transaction. The answers are read until a verb of another type
  // arrives, which also takes the closing verb off the connection before the next request.
  auto query = [&client](const std::string &node) {
    EXPECT_TRUE(client.send(dialogue::verb(VERB_BEGIN_TXN)));
    EXPECT_TRUE(client.send(dialogue::verbWithTexts(VERB_RESTORE_QRY, RESTORE_QRY_FIXED_SIZE,
                                                    {{4, dialogue::text(node)}, {8, dialogue::text("")}})));
    std::vector<uint32_t> ids;
    // The size check comes before the id is read, since its four bytes are 53 to 56. An empty
    // answer ends the loop too.
    for (Bytes answer = client.receiveVerb(); answer.size() > 56 && answer[2] == VERB_RESTORE_QRY_RESP;
         answer = client.receiveVerb())
      ids.push_back(GetFour(answer.data() + 53));
    return ids;
  };
  // Naming BRAVO gives nothing, neither BRAVO's record nor the client's own; an empty name stands
  // for the signed-on node.
  EXPECT_EQ(query("BRAVO"), std::vector<uint32_t>{}) << "another node's records are not listed";
  EXPECT_EQ(query(""), std::vector<uint32_t>{own.id});

  Bytes cancel(CANCEL_RESTORE_SIZE, 0);
  cancel[1] = CANCEL_RESTORE_SIZE;
  cancel[2] = VERB_CANCEL_RESTORE;
  cancel[3] = 0xA5;
  // The cancel carries BRAVO's true id at byte 4 and true start date at byte 8, so the node is the
  // only thing that can make it fail.
  SetFour(cancel.data() + 4, other.id);
  std::copy(other.started.begin(), other.started.end(), cancel.begin() + 8);
  EXPECT_TRUE(client.send(dialogue::verb(VERB_BEGIN_TXN)));
  Bytes answer = client.exchange(cancel);
  // The size is asserted first because the vote is read from byte 4.
  ASSERT_GE(answer.size(), 6u);
  EXPECT_EQ(answer[2], VERB_END_TXN);
  EXPECT_EQ(answer[4], TXN_VOTE_ABORT);
  // The store is asked directly, so an abort that had dropped the record all the same would be
  // seen.
  EXPECT_TRUE(store.findRestartable("BRAVO", other.id)) << "another node's record is not cancelled";
}

// Verbs the stand-in cannot serve end the connection, so a client never
// waits for an answer that does not come.
TEST_F(PeerRestartList, BrokenVerbsEndTheConnection) {
  // Each case is a verb, whether a transaction is open when it is sent, and the exact note the
  // server must leave.
  struct Case {
    const char *what;
    bool inTransaction;
    Bytes verb;
    std::string violation;
  } cases[] = {
      {"VB_RestoreQry outside a transaction", false, [] {
         Bytes verb(RESTORE_QRY_FIXED_SIZE, 0);
         verb[1] = RESTORE_QRY_FIXED_SIZE;
         verb[2] = VERB_RESTORE_QRY;
         verb[3] = 0xA5;
         return verb;
       }(),
       "VB_RestoreQry outside a transaction"},
      {"VB_RestoreQry with its node past the verb", true, [] {
         Bytes verb(RESTORE_QRY_FIXED_SIZE, 0);
         verb[1] = RESTORE_QRY_FIXED_SIZE;
         verb[2] = VERB_RESTORE_QRY;
         verb[3] = 0xA5;
         // The low byte of the length in the pair at byte 4: nine bytes of node name, in a verb
         // that ends with its fixed part.
         verb[7] = 9;
         return verb;
       }(),
       "VB_RestoreQry text outside the verb"},
      {"CancelRestore shorter than its layout", true, {0, 8, VERB_CANCEL_RESTORE, 0xA5, 0, 0, 0, 1},
       "CancelRestore shorter than its fixed part"},
      {"CancelRestore outside a transaction", false, [] {
         Bytes verb(CANCEL_RESTORE_SIZE, 0);
         verb[1] = CANCEL_RESTORE_SIZE;
         verb[2] = VERB_CANCEL_RESTORE;
         verb[3] = 0xA5;
         return verb;
       }(),
       "CancelRestore outside a transaction"},
  };
  for (const Case &c : cases) {
    // A new peer for each case, since the case before ended its connection and left a violation.
    PeerSession peer;
    ASSERT_EQ(peer.open(), 0) << c.what;
    Sess_o *sess = peer.sess();
    if (c.inTransaction) {
      ASSERT_EQ(cuBeginTxn(sess), 0) << c.what;
    }
    // A copy, because c is const and the send is given a writable buffer.
    Bytes verb = c.verb;
    ASSERT_EQ(sess->sessSendVerb(sess, verb.data()), 0) << c.what;
    ASSERT_EQ(sess->sessFlushVerb(sess), 0) << c.what;
    ASSERT_TRUE(peer.connectionsEnded(1)) << c.what;
    // Exactly one note: the broken verb is reported once, and ending the connection adds nothing
    // to it.
    ASSERT_EQ(peer.server().violations().size(), 1u) << c.what;
    EXPECT_EQ(peer.server().violations()[0], c.violation);
  }
}

}  // namespace
