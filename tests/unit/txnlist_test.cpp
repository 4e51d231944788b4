// The transaction list and its commit loop against the stand-in: how
// requests are grouped into transactions, what is refused before queueing,
// how every failed send and server abort is judged per object, media waits,
// a NULL callback, and reconnection after a cut at any verb of a flush.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hlquery.h"
#include "txnverbs.h"
#include "sender.h"
#include "trace.h"
#include "txnlist_support.h"

namespace {

using peer::Bytes;
using txntest::TxnFixture;

class Grouping : public TxnFixture {};

// The estimate of a file is its content plus 10 bytes here, so two files would make 3000020
// against a limit of 2097152. The second queueing therefore sends the first file before it adds
// its own, and tlEnd sends the second.
TEST_F(Grouping, ByteLimitFlushesFirst) {
  options()->maxTxnByteLimit = 2097152;
  start();
  ASSERT_EQ(queueFile("a", Bytes(1500000, 'a')), 0);
  EXPECT_EQ(list_->byteTotal.lo, 1500010u);
  ASSERT_EQ(queueFile("b", Bytes(1500000, 'b')), 0);
  EXPECT_EQ(transactions(), 1u);  // the first went alone
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_EQ(transactions(), 2u);
  EXPECT_EQ(versions().size(), 2u);
}

// With longNameInfo 0 three objects fit and the fourth queueing flushes them. With longNameInfo 2
// the third queueing already flushes, so only two fit under the same server maximum of 3, and the
// fourth then joins the third without another flush.
TEST_F(Grouping, ServerMaximumOfObjects) {
  struct Case {
    uint32_t longNameInfo;
    size_t flushedAt;  // the queueing that flushed first (1-based)
  } cases[] = {{0, 4}, {2, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.longNameInfo);
    peer::ServerOptions serverOptions = dialogue::standardOptions();
    serverOptions.signOn.maximumTransactionObjects = 3;
    start(serverOptions);
    for (size_t i = 1; i <= 4; ++i) {
      std::string name = "f" + std::to_string(i);
      writeFile(name, Bytes(10, 'x'));
      fileSpec_t *object = spec(name);
      object->longNameInfo = c.longNameInfo;
      Attrib attrib = bound(object);
      ASSERT_EQ(tlBackObj(list_, TXN_KIND_FILE, object, &attrib), 0);
      EXPECT_EQ(transactions(), i >= c.flushedAt ? 1u : 0u) << i;
    }
    ASSERT_EQ(tlEnd(list_), 0);
    TearDown();
    SetUp();
  }
}

TEST_F(Grouping, DestinationsSplitButDirectoriesNever) {
  start();
  ASSERT_EQ(queueFile("a", Bytes(100, 'a')), 0);
  // A directory bound elsewhere joins the transaction: its estimate is 0.
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  // Only the destination differs: the copies keep class id 1 and copy group id 10, so a split seen
  // below can come from nothing but the destination name.
  pmBackupCopyGroup otherGroup = group_;
  char otherPool[] = "TAPEPOOL";
  otherGroup.destination = otherPool;
  pmMgmtClass other = class_;
  other.backupGroup = &otherGroup;
  fileSpec_t *directory = spec("d");
  Attrib dirAttrib = bound(directory);
  dirAttrib.managementClass = &other;
  ASSERT_EQ(tlBackObj(list_, TXN_KIND_DIRECTORY, directory, &dirAttrib), 0);
  EXPECT_EQ(transactions(), 0u);
  // A file to the other destination starts a new one.
  writeFile("b", Bytes(100, 'b'));
  fileSpec_t *file = spec("b");
  Attrib fileAttrib = bound(file);
  fileAttrib.managementClass = &other;
  ASSERT_EQ(tlBackObj(list_, TXN_KIND_FILE, file, &fileAttrib), 0);
  EXPECT_EQ(transactions(), 1u);
  // Two transactions carry three versions because the directory travelled with the first file,
  // although its class points to TAPEPOOL.
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_EQ(transactions(), 2u);
  EXPECT_EQ(versions().size(), 3u);
}

TEST_F(Grouping, EnhancedBeginCarriesTheByteTotal) {
  start();
  ASSERT_EQ(queueFile("a", Bytes(1000, 'a')), 0);
  ASSERT_EQ(queueFile("b", Bytes(2000, 'b')), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  std::vector<Bytes> begins = received(196);
  ASSERT_EQ(begins.size(), 1u);
  ASSERT_GE(begins[0].size(), 12u);
  // 0xC4 is 196, the verb's own code, and the total is written with its most significant byte
  // first: 0x0BCC is 3020, the sum of the two estimates.
  EXPECT_EQ(Bytes(begins[0].begin() + 2, begins[0].begin() + 12), Bytes({0xC4, 0xA5, 0, 0, 0, 0, 0, 0, 0x0B, 0xCC}));  // 1010 + 2010
  EXPECT_TRUE(received(18).empty());
}

// An empty function map takes the enhanced begin away from the client, which must then open the
// transaction with verb 18 and never send 196. The preceding test checks the opposite choice.
TEST_F(Grouping, WithoutFunctionSixPlainBeginTxn) {
  peer::ServerOptions serverOptions = dialogue::standardOptions();
  serverOptions.identity.functionMap = peer::FunctionMap{};
  start(serverOptions);
  ASSERT_EQ(queueFile("a", Bytes(1000, 'a')), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_EQ(received(18).size(), 1u);
  EXPECT_TRUE(received(196).empty());
}

TEST_F(Grouping, SelectiveFileOfAnotherOwnerIsRefused) {
  start();
  sess_->sessSetString(sess_, SESS_KEY_OWNER, "someone");
  tlSetTxnType(list_, TXN_TYPE_SELECTIVE);
  writeFile("theirs", Bytes(10, 't'));
  fileSpec_t *theirs = spec("theirs");
  Attrib attrib = bound(theirs);
  // Changing the attribute is enough to make the file foreign, with no need for the rights to
  // change its owner on disk. The file called mine keeps the uid that fioGetAttrib read.
  attrib.owner = getuid() + 1;
  // A refusal is not an error for the caller as long as the callback answers with continue: the
  // call returns 0, the reason arrives through BA_CB_FAILED, and the next file can still be
  // queued.
  ASSERT_EQ(tlBackObj(list_, TXN_KIND_FILE, theirs, &attrib), 0);
  ASSERT_EQ(queueFile("mine", Bytes(10, 'm')), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  std::vector<txntest::Call> failed = callsOf(BA_CB_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rc, TL_NOT_OWNER);
  EXPECT_EQ(failed[0].name, "/theirs");
  ASSERT_EQ(versions().size(), 1u);
  EXPECT_EQ(versions()[0].name.low, "mine");
}

TEST_F(Grouping, RefusalAnsweredOtherThan140EndsTheOperation) {
  start();
  answer_ = [](int code, void *) { return code == BA_CB_FAILED ? 101 : static_cast<int>(RC_CALLBACK_CONTINUE); };
  writeFile("unbound", Bytes(10, 'u'));
  fileSpec_t *object = spec("unbound");
  Attrib attrib = bound(object);
  // bound() has filled in the test's class, so it is cleared afterwards to leave the object
  // without a backup copy group.
  attrib.managementClass = nullptr;
  EXPECT_EQ(tlBackObj(list_, TXN_KIND_FILE, object, &attrib), RC_ABORT_BY_USER);
  ASSERT_EQ(callsOf(BA_CB_FAILED).size(), 1u);
  EXPECT_EQ(callsOf(BA_CB_FAILED)[0].rc, TL_NO_BACKUP_GROUP);
}

// ---- Per-object judgement ------------------------------------------------------

TEST(CommitStates, FindNextState) {
  struct Case {
    int rc;
    uint32_t state;
    int end;
  } cases[] = {{-50, TXN_STATE_END, -50}, {101, TXN_STATE_END, 101}, {102, TXN_STATE_END, 102},
               {113, TXN_STATE_END, 113}, {114, TXN_STATE_END, 114}, {115, TXN_STATE_END, 115},
               {131, TXN_STATE_END, 131}, {136, TXN_STATE_END, 136}, {154, TXN_STATE_END, 154},
               {156, TXN_STATE_END, 156}, {500, TXN_STATE_END, 500}, {104, TXN_STATE_FAILED, 0},
               {106, TXN_STATE_FAILED, 0}, {118, TXN_STATE_FAILED, 0}, {159, TXN_STATE_FAILED, 0},
               {192, TXN_STATE_FAILED, 0}, {800, TXN_STATE_FAILED, 0}, {802, TXN_STATE_FAILED, 0},
               {803, TXN_STATE_FAILED, 0}, {157, TXN_STATE_PENDING, 0}, {155, 5, 0},
               {153, 5, 0},               {152, 5, 0}};
  // The item is judged with a null list, so the result for these codes must come from the item
  // alone. Starting end at -1 shows that it is written even when the operation goes on, where it
  // becomes 0. Compress starts at 2 to show that 155 is the one code here that resets it, while
  // 152 and 153 lead to the same state 5 and leave it alone.
  for (const Case &c : cases) {
    TxnBlock item{};
    item.rc = c.rc;
    item.compress = 2;
    int end = -1;
    EXPECT_EQ(findNextState(nullptr, &item, &end), c.state) << c.rc;
    EXPECT_EQ(end, c.end) << c.rc;
    EXPECT_EQ(item.compress, c.rc == 155 ? 0 : 2) << c.rc;
  }
}

TEST(CommitStates, FindAbortState) {
  struct Case {
    uint8_t reason;
    uint32_t sent;
    uint32_t state;
    int end;
    int rc;  // the item's rc afterwards
  } cases[] = {{0, 1, 1, 0, 0},    {15, 3, 1, 0, 0},   {1, 1, 64, 1, 0},   {3, 2, 64, 3, 0},   {38, 1, 64, 38, 0},
               {13, 1, 1, 0, 0},   {24, 1, 64, 24, 0}, {25, 1, 64, 25, 0}, {39, 1, 64, 39, 0}, {200, 2, 64, 200, 0},
               {2, 2, 9, 0, 0},    {2, 1, 16, 0, 2},   {6, 3, 9, 0, 0},    {6, 1, 16, 0, 6},   {19, 1, 16, 0, 19},
               {37, 1, 16, 0, 37}, {4, 1, 16, 0, 4},   {11, 2, 9, 0, 0},   {12, 3, 9, 0, 0}};
  // The number of objects sent decides some reasons. Reason 6 with three sent gives state 9 and
  // leaves rc at 0, since the culprit is unknown; with one sent it gives state 16 and puts 6 in
  // the item. In the rows with state 64 the reason itself becomes the end result. A lone object
  // with reason 11 or 12 has its own table in the DetermineAbortMetric test.
  for (const Case &c : cases) {
    TxnList list{};
    TxnBlock item{};
    int end = -1;
    EXPECT_EQ(findAbortState(&list, &item, c.reason, c.sent, &end), c.state) << int(c.reason) << "/" << c.sent;
    EXPECT_EQ(end, c.end) << int(c.reason);
    EXPECT_EQ(item.rc, c.rc) << int(c.reason);
    // Reason 13 gives the same state 1 as reasons 0 and 15, so the raised sizeBump is what tells
    // it apart.
    if (c.reason == 13) {
      EXPECT_EQ(item.sizeBump, 1u);
    }
  }
  // Reason 4 on a lone object of type 0x12 turns it into 0x0A.
  TxnList list{};
  TxnBlock item{};
  item.attrib.type = 0x12;
  int end = 0;
  findAbortState(&list, &item, 4, 1, &end);
  EXPECT_EQ(item.attrib.type, 0x0A);
}

TEST(CommitStates, DetermineAbortMetric) {
  struct Case {
    uint8_t verbosity;
    uint32_t retries;
    uint32_t committed;
    uint32_t totalSent;
    uint8_t reason;
    uint32_t size;
    uint32_t state;
    int end;
    uint32_t skipped;
  } cases[] = {
      {0, 0, 0, 0, 11, 400000, 16, 0, 0},        {4, 3, 0, 0, 11, 400000, 64, 11, 0},
      {4, 0, 0, 0, 12, 400000, 16, 0, 0},        {4, 0, 2, 0, 11, 400000, 16, 0, 11},
      {4, 0, 2, 0, 11, 100000, 64, 11, 0},       {4, 0, 3, 300000, 11, 100000, 16, 0, 11},
      {4, 0, 3, 300000, 11, 99999, 64, 11, 0},
  };
  // The last two rows fix the boundary at the average of what was committed: 300000 / 3 is 100000,
  // so an object of 100000 is skipped with state 16 and one of 99999 ends the operation with state
  // 64. The rows with two committed have a total of 0 and still end at 100000, so the average
  // cannot be the rule there. With verbosity 0 the object is failed and nothing is noted in
  // skippedFor11.
  for (const Case &c : cases) {
    TxnList list{};
    list.verbosity = c.verbosity;
    list.retryCount = c.retries;
    list.committedCount = c.committed;
    list.totalSent = pkMake64(c.totalSent);
    TxnBlock item{};
    item.attrib.size = pkMake64(c.size);
    int end = -1;
    EXPECT_EQ(DetermineAbortMetric(&list, &item, c.reason, &end), c.state) << c.size;
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(list.skippedFor11, c.skipped);
    if (c.state == 16) {
      EXPECT_EQ(item.rc, c.reason);
    }
  }
}

class CommitLoop : public TxnFixture {
 protected:
  // The helper returns void because ASSERT_EQ needs that. A failure leaves only the helper, not
  // the test that called it.
  void queueThree() {
    for (const char *name : {"a", "b", "c"}) ASSERT_EQ(queueFile(name, Bytes(100, name[0])), 0);
  }
};

// The first EndTxn covers a, b and c and is aborted, so each is sent again alone. The second
// carries a, the third carries b and is aborted again, and the fourth carries c. Since b was alone
// the second time, reason 6 is now its own failure.
TEST_F(CommitLoop, ReasonSixResendsEachAloneThenFailsIt) {
  start(dialogue::standardOptions(), {"1:19:abort=6", "3:19:abort=6"});
  queueThree();
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_EQ(transactions(), 4u);
  std::vector<txntest::Call> failed = callsOf(BA_CB_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rc, 6);
  EXPECT_EQ(failed[0].name, "/b");
  EXPECT_EQ(versions().size(), 2u);
}

TEST_F(CommitLoop, ReasonElevenUnderQuietFailsTheObject) {
  options()->msgMode = OPT_MSG_QUIET;
  start(dialogue::standardOptions(), {"1:19:abort=11"});
  ASSERT_EQ(queueFile("a", Bytes(100, 'a')), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  ASSERT_EQ(callsOf(BA_CB_FAILED).size(), 1u);
  EXPECT_EQ(callsOf(BA_CB_FAILED)[0].rc, 11);
}

TEST_F(CommitLoop, ReasonElevenUnderVerboseBySize) {
  struct Case {
    uint32_t size;
    int endResult;
    bool skipped;
  } cases[] = {{400000, 11, true}, {100000, 11, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    options()->msgMode = OPT_MSG_VERBOSE;
    options()->maxTxnByteLimit = 300;  // each object in its own transaction
    start(dialogue::standardOptions(), {"2:19:abort=11"});
    // The estimates of a and b are 110 each, together 220 and below 300, while c goes over the
    // limit and flushes them first. So c is alone in the second transaction, the one the rule
    // aborts, and it is judged with two objects already committed.
    ASSERT_EQ(queueFile("a", Bytes(100, 'a')), 0);
    ASSERT_EQ(queueFile("b", Bytes(100, 'b')), 0);
    ASSERT_EQ(queueFile("c", Bytes(c.size, 'c')), 0);
    // The result is 11 for both sizes. The skipped object of 400000 is reported as failed on its
    // own first, whereas the one of 100000 ends the operation without a BA_CB_FAILED call.
    int rc = tlEnd(list_);
    EXPECT_EQ(rc, c.endResult);
    ASSERT_FALSE(callsOf(BA_CB_OPERATION_FAILED).empty());
    EXPECT_EQ(callsOf(BA_CB_OPERATION_FAILED).back().rc, 11);
    EXPECT_EQ(callsOf(BA_CB_FAILED).size(), c.skipped ? 1u : 0u);
    EXPECT_EQ(versions().size(), 2u);
    TearDown();
    SetUp();
  }
}

TEST_F(CommitLoop, ConfirmRefusedResendsInTheNextTransaction) {
  start(dialogue::standardOptions(), {"1:9:answer=2"});
  ASSERT_EQ(queueFile("a", Bytes(100, 'a')), 0);
  list_->items[0].rc = 0;
  // The Confirm comes with the first data verb.
  trTestVec[TT_CONFIRMTXNTIME] = {1, 1};
  kvSetupConfirmThresholds(list_->confirm);
  // Set after kvSetupConfirmThresholds so that the setup cannot replace it. The callback then
  // sleeps 1.1 seconds before the object goes out, which makes the Confirm due when the data
  // starts.
  list_->confirm->initialDelay = 1;
  answer_ = [](int code, void *) {
    if (code == BA_CB_SEND_OBJECT) usleep(1100000);
    return static_cast<int>(RC_CALLBACK_CONTINUE);
  };
  ASSERT_EQ(tlEnd(list_), 0);
  // The test vector is global, so the flag has to be cleared or later tests in the same process
  // would run with it.
  trTestVec[TT_CONFIRMTXNTIME] = {0, 0};
  EXPECT_GE(received(9).size(), 1u);
  EXPECT_EQ(received(141).size(), 2u);
  EXPECT_GE(transactions(), 2u);
  // The part sent before the refusal is never stored.
  ASSERT_EQ(versions().size(), 1u);
  // The object went out twice, but the stored length is that of a single complete send: 111 bytes
  // for 100 bytes of content.
  EXPECT_EQ(versions()[0].data.length, 1u + 1 + 9 + 100);
}

TEST_F(CommitLoop, EndTxnTestFlagAbortsEveryTransaction) {
  start();
  // A fault rule hits one EndTxn by its position, but this flag stays on for the whole flush. The
  // objects therefore fail when they are sent again too, and tlEnd still returns 0 because these
  // are failures of single objects.
  trTestVec[TT_ENDTXN] = {1, 6};
  queueThree();
  int rc = tlEnd(list_);
  trTestVec[TT_ENDTXN] = {0, 0};
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(callsOf(BA_CB_FAILED).size(), 3u);
  EXPECT_TRUE(callsOf(BA_CB_COMMITTED).empty());
}

// SEND_DONE comes before the outcome is known and carries 157, which findNextState treats as
// pending. The real reason, 6, follows in the BA_CB_FAILED call once the server has aborted.
TEST_F(CommitLoop, OneObjectAbortedReports69With157) {
  start(dialogue::standardOptions(), {"1:19:abort=6"});
  ASSERT_EQ(queueFile("a", Bytes(100, 'a')), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  std::vector<txntest::Call> done = callsOf(BA_CB_SEND_DONE);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].rc, 157);
  ASSERT_EQ(callsOf(BA_CB_FAILED).size(), 1u);
  EXPECT_EQ(callsOf(BA_CB_FAILED)[0].rc, 6);
}

TEST_F(CommitLoop, SkipAnswerReportsAndEndsTheTransactionEarly) {
  start();
  answer_ = [](int code, void *record) {
    auto *item = static_cast<TxnBlock *>(record);
    // The code is tested before the item is touched because the record is a TxnBlock only for some
    // codes; progress and failure records have other types.
    if (code == BA_CB_SEND_OBJECT && std::string(item->fileSpec->ll) == "/b") return 159;
    return static_cast<int>(RC_CALLBACK_CONTINUE);
  };
  queueThree();
  ASSERT_EQ(tlEnd(list_), 0);
  std::vector<int> sequence;
  for (const txntest::Call &call : calls_)
    if (call.name == "/b" && call.code != BA_CB_SEND_OBJECT) sequence.push_back(call.code);
  EXPECT_EQ(sequence, (std::vector<int>{BA_CB_SEND_DONE, BA_CB_FAILED}));
  // Skipping b closes the transaction that already holds a, and c goes out in a second one. Both
  // are stored, and b is reported as done and then as failed.
  EXPECT_EQ(transactions(), 2u);
  EXPECT_EQ(versions().size(), 2u);
}

// The first transaction is aborted with reason 6, so the path that sends each object again alone
// must also work without a callback. The callback is cleared after start(), which always installs
// one.
TEST_F(CommitLoop, NullCallbackAnswers140ToEverything) {
  start(dialogue::standardOptions(), {"1:19:abort=6"});
  list_->callback = nullptr;
  queueThree();
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_EQ(versions().size(), 3u);
  EXPECT_TRUE(calls_.empty());
}

// The first SEND_DONE is answered with 101, while the transaction is still open on the server. It
// must be closed with an abort vote, found at byte 4 of the last EndTxn, so that the object
// already sent is not stored.
TEST_F(CommitLoop, CallbackStopEndsWith101AndAbortsTheOpenTransaction) {
  start();
  answer_ = [](int code, void *) { return code == BA_CB_SEND_DONE ? 101 : static_cast<int>(RC_CALLBACK_CONTINUE); };
  queueThree();
  EXPECT_EQ(tlEnd(list_), RC_ABORT_BY_USER);
  EXPECT_TRUE(versions().empty());
  ASSERT_FALSE(received(19).empty());
  EXPECT_EQ(received(19).back()[4], TXN_VOTE_ABORT);
}

// ---- The to-date query ------------------------------------------------------------

TEST_F(CommitLoop, OneObjectQueryHonoursTheToDate) {
  start();
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  fileSpec_t *directory = spec("d");
  Attrib attrib = bound(directory);
  ASSERT_EQ(tlBackObj(list_, TXN_KIND_DIRECTORY, directory, &attrib), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  Attrib found{};
  ServerAttrib server{};
  EXPECT_EQ(hlQryOneObj(sess_, HL_BACKUP, spec("d"), 1, "ALPHA", "*", 1, &found, &server, nullptr), 0);
  EXPECT_TRUE(hlIsHeld(&server));
  EXPECT_EQ(hlQryOneObj(sess_, HL_BACKUP, spec("none"), 1, "ALPHA", "*", 1, &found, &server, nullptr),
            RC_NOTHING_FOUND);
  // The year is two bytes, high byte first: 0x07C6 is 1990, long before the directory was backed
  // up.
  nfDate before{};
  before.year[0] = 0x07;
  before.year[1] = 0xC6;  // 1990
  before.month = 1;
  before.day = 1;
  hlSettoDate(&before);
  // The return code stays 0 with the early date, unlike the unknown name above, which gives
  // RC_NOTHING_FOUND. A caller has to ask hlIsHeld to learn that nothing matched the date.
  EXPECT_EQ(hlQryOneObj(sess_, HL_BACKUP, spec("d"), 1, "ALPHA", "*", 1, &found, &server, nullptr), 0);
  // The date is set without naming a session, so it must be reset here before other queries run.
  hlResettoDate();
  EXPECT_FALSE(hlIsHeld(&server));
}

// ---- Missing parents ------------------------------------------------------------------

TEST_F(CommitLoop, MissingParentsGoFirstOnce) {
  peer::ServerOptions serverOptions = dialogue::standardOptions();
  serverOptions.nodePolicies["ALPHA"].policySet = peer::standardPolicySet();
  // Must be set before start(), because the sign-on reads it to decide whether to fetch the policy
  // set. pbFileBind below binds the files from that set instead of the test's own class.
  fetch_ = true;
  start(serverOptions);
  tlSetTxnType(list_, TXN_TYPE_SELECTIVE);
  ASSERT_EQ(mkdir(path("p").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("p/q").c_str(), 0700), 0);
  tlSetSparseTree(list_, 1);
  for (const char *name : {"x", "y"}) {
    std::string file = std::string("p/q/") + name;
    writeFile(file, Bytes(10, 'z'));
    // The fixture's spec() puts the whole path in the low-level name. Here the parent has to be in
    // the high-level name, since that is where the missing directories are found.
    fileSpec_t *object = fmNewFileSpec(dir_.c_str(), "/p/q", (std::string("/") + name).c_str());
    object->fsID = fsID_;
    Attrib attrib{};
    ASSERT_EQ(fioGetAttrib(object, &attrib, 0), 0);
    pbFileBind(sess_->sessGetPolicy(sess_), fmGetFullName(object), &attrib, 0);
    ASSERT_EQ(tlBackObj(list_, TXN_KIND_FILE, object, &attrib), 0);
    fmDeleteFileSpec(object);
  }
  ASSERT_EQ(tlEnd(list_), 0);
  // A multiset keeps repeated names, so a parent sent twice would show up in the comparison.
  std::multiset<std::string> names;
  for (const peer::BackupVersion &version : versions()) names.insert(version.name.high + "|" + version.name.low);
  // Each parent once (the second file finds them known), in wire form.
  EXPECT_EQ(names, (std::multiset<std::string>{"/|p", "/p/|q", "/p/q/|x", "/p/q/|y"}));
  EXPECT_EQ(callsOf(BA_CB_EXAMINED).size(), 2u);
}

}  // namespace

namespace {

// ---- Media mounts ------------------------------------------------------------------

// A policy set whose class 1 stores through copy group 10 to TAPEPOOL, which
// the stand-in holds offline.
peer::ServerOptions offlineTape() {
  peer::ServerOptions serverOptions = dialogue::standardOptions();
  peer::PolicySet set;
  set.defaultClassName = "STANDARD";
  set.defaultClassId = 1;
  peer::ManagementClass mc;
  mc.name = "STANDARD";
  mc.id = 1;
  peer::CopyGroup group;
  group.name = "STANDARD";
  group.id = 10;
  group.destination = "TAPEPOOL";
  mc.backupGroups.push_back(group);
  set.classes.push_back(mc);
  serverOptions.nodePolicies["ALPHA"].policySet = set;
  serverOptions.offlineDestinations = {"TAPEPOOL"};
  serverOptions.mountDelayMilliseconds = 10;
  return serverOptions;
}

class Media : public TxnFixture {
 protected:
  // The rc of each code-70 call: 0 asks, 1 informs.
  std::vector<int> mediaCalls() const {
    std::vector<int> out;
    for (const txntest::Call &call : callsOf(BA_CB_MEDIA_WAIT)) out.push_back(call.rc);
    return out;
  }
};

// Both objects share one transaction, so they are stored or skipped together. With 908 the
// callback is asked with rc 0 and then informed with rc 1, while without tapeprompt only the
// second call comes. Answer 912 fails both with 159 and the operation ends normally, but 101 ends
// it with 101 and reports no object as failed.
TEST_F(Media, AnswersToTheMountQuestion) {
  struct Case {
    const char *name;
    int32_t msgMode;
    bool tapePrompt;
    int askAnswer;  // the answer to code 70 with rc 0
    std::vector<int> calls;
    int result;
    size_t stored;
    int failedRc;  // 0: none failed
  } cases[] = {
      {"quiet never asks", OPT_MSG_QUIET, true, 908, {}, 0, 2, 0},
      {"tapeprompt asks once per abort", OPT_MSG_VERBOSE, true, 908, {0, 1}, 0, 2, 0},
      {"909 waits and informs", OPT_MSG_VERBOSE, true, 909, {0, 1}, 0, 2, 0},
      {"without tapeprompt only informs", OPT_MSG_VERBOSE, false, 908, {1}, 0, 2, 0},
      {"912 skips all", OPT_MSG_VERBOSE, true, 912, {0}, 0, 0, 159},
      {"101 stops", OPT_MSG_VERBOSE, true, 101, {0}, 101, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    options()->msgMode = c.msgMode;
    options()->tapePrompt = c.tapePrompt ? bTrue : bFalse;
    start(offlineTape());
    int askAnswer = c.askAnswer;
    // The answer is captured by value because the callback is kept in a fixture member that
    // outlives this block.
    answer_ = [askAnswer](int code, void *record) {
      if (code != BA_CB_MEDIA_WAIT) return static_cast<int>(RC_CALLBACK_CONTINUE);
      return static_cast<TxnBlock *>(record)->rc == 0 ? askAnswer : static_cast<int>(RC_CALLBACK_CONTINUE);
    };
    ASSERT_EQ(queueFile("a", Bytes(100, 'a')), 0);
    ASSERT_EQ(queueFile("b", Bytes(100, 'b')), 0);
    EXPECT_EQ(tlEnd(list_), c.result);
    EXPECT_EQ(mediaCalls(), c.calls);
    EXPECT_EQ(versions().size(), c.stored);
    std::vector<txntest::Call> failed = callsOf(BA_CB_FAILED);
    EXPECT_EQ(failed.size(), c.failedRc != 0 ? 2u : 0u);
    for (const txntest::Call &call : failed) EXPECT_EQ(call.rc, c.failedRc);
    TearDown();
    SetUp();
  }
}

TEST_F(Media, NineONineInformsAtLaterWaits) {
  options()->msgMode = OPT_MSG_VERBOSE;
  options()->tapePrompt = bTrue;
  options()->maxTxnByteLimit = 300;  // one object per transaction
  start(offlineTape());
  // Must be in place before the files are queued: the estimates are 210 each, so queueing b
  // already sends a and meets the first wait.
  answer_ = [](int code, void *record) {
    if (code == BA_CB_MEDIA_WAIT && static_cast<TxnBlock *>(record)->rc == 0) return 909;
    return static_cast<int>(RC_CALLBACK_CONTINUE);
  };
  ASSERT_EQ(queueFile("a", Bytes(200, 'a')), 0);
  ASSERT_EQ(queueFile("b", Bytes(200, 'b')), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  // The first transaction asks and then informs. The second only informs, because the answer 909
  // holds for the rest of the operation.
  EXPECT_EQ(mediaCalls(), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(versions().size(), 2u);
}

// ---- A lost connection ---------------------------------------------------------------

class Reconnect : public TxnFixture {
 protected:
  // Three objects whose first transaction the server aborts with reason 6,
  // so each is sent again alone: the flush runs as four transactions.
  int run(std::vector<std::string> rules) {
    options()->commRestartDuration = 1;
    options()->commRestartInterval = 0;
    rules.push_back("+1:19:abort=6");
    start(dialogue::standardOptions(), rules);
    // A failed assertion in start() returns only from start(), so the check keeps the code below
    // from using a session or list that was never made.
    if (HasFatalFailure()) return -1;
    for (const char *name : {"a", "b", "c"})
      if (queueFile(name, Bytes(100, name[0])) != 0) return -1;
    // The handler used for the first sign-on went out of scope with signOn(). A reconnection
    // inside tlEnd signs on again and needs this one to supply the password.
    ScopedLoginHandler handler([](uint16_t event, void *record) {
      if (event == LOGIN_EVENT_PASSWORD) std::strcpy(static_cast<passwordRecord_t *>(record)->password, "secret");
      return 0;
    });
    return tlEnd(list_);
  }
};

TEST_F(Reconnect, CutAtEveryVerbOfTheFlush) {
  // A run without a cut serves as the measure: the verbs before the first 196 belong to the
  // sign-on, and the rest are the flush.
  ASSERT_EQ(run({}), 0);
  size_t signOnVerbs = 0;
  std::vector<uint32_t> verbs = receivedCodes();
  while (signOnVerbs < verbs.size() && verbs[signOnVerbs] != 196) ++signOnVerbs;
  size_t flushVerbs = verbs.size() - signOnVerbs;
  // Guards the loop below against passing with next to nothing to cut.
  ASSERT_GE(flushVerbs, 16u);
  TearDown();
  SetUp();
  for (size_t k = 1; k <= flushVerbs; ++k) {
    SCOPED_TRACE(k);
    // The position counts from the start of the session, so k = 1 cuts at the first 196. If the
    // sign-on took 5 verbs, that would be verb 6.
    EXPECT_EQ(run({"+" + std::to_string(signOnVerbs + k) + ":any:reset"}), 0);
    std::map<std::string, int> stored;
    for (const peer::BackupVersion &version : versions()) stored[version.name.low]++;
    // Exactly one version each: an object lost with the connection must be sent again, and one
    // stored before the cut must not be stored twice.
    EXPECT_EQ(stored, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));
    std::vector<int> seen = codes();
    // Shows that the connection really was lost and reopened; otherwise a rule that never fired
    // would pass unnoticed.
    EXPECT_NE(std::find(seen.begin(), seen.end(), BA_CB_REOPEN_START), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), BA_CB_REOPEN_DONE), seen.end());
    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

// ---- The backup object -------------------------------------------------------------

class BackupObject : public TxnFixture {};

TEST_F(BackupObject, SizedFromTheOptionsAndTheSession) {
  options()->maxTxnByteLimit = 2097152;
  options()->msgMode = OPT_MSG_VERBOSE;
  peer::ServerOptions serverOptions = dialogue::standardOptions();
  serverOptions.signOn.maximumTransactionObjects = 7;
  start(serverOptions);
  int data = 0;
  // The object builds a transaction list of its own, apart from the fixture's list_. Its callback
  // data is the address of an int, which record() would treat as a fixture, so nothing in this
  // test may trigger a callback.
  BackupObj *object = baNewBackupObj(sess_, &TxnFixture::record, &data);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(baGetCallbackDataP(object), &data);
  EXPECT_EQ(object->txnList->byteLimit, 2097152u);
  EXPECT_EQ(object->txnList->maxObjects, 7u);
  EXPECT_EQ(object->txnList->verbosity, OPT_MSG_VERBOSE);
  EXPECT_EQ(object->txnList->serverTimeout, serverOptions.serverTimeoutSeconds);
  EXPECT_EQ(object->txnList->useBeginEnhanced, 1u);
  EXPECT_EQ(baResetBAObj(object, nullptr), 0);
  EXPECT_EQ(baGetCallbackDataP(object), nullptr);
  baDeleteBackupObj(object);
  baDeleteBackupObj(nullptr);
}

// Needs no session, so start() is not called. The defaults other than zero are sparseTree and
// inventoryMode.
TEST_F(BackupObject, DefaultSpecification) {
  fileSpec_t *operand = spec("x");
  BackupSpec backupSpec = baInitDefaultSpec(operand, BA_SELECTIVE);
  EXPECT_EQ(backupSpec.fileSpec, operand);
  EXPECT_EQ(backupSpec.backType, static_cast<uint32_t>(BA_SELECTIVE));
  EXPECT_EQ(backupSpec.sparseTree, 1u);
  EXPECT_EQ(backupSpec.inventoryMode, 2);
  for (uint32_t field : {backupSpec.matchAll, backupSpec.hasWildcards, backupSpec.subdirs, backupSpec.doRoot,
                         backupSpec.dirsOnly, backupSpec.filesOnly, backupSpec.deleteFiles, backupSpec.anySent,
                         backupSpec.wholeFs, backupSpec.atFsRoot})
    EXPECT_EQ(field, 0u);
  EXPECT_EQ(backupSpec.description, nullptr);
}

TEST_F(BackupObject, AccessRuleForEverythingAsksNoServer) {
  start();
  // Verbs the stand-in received (its own answers are recorded after they go out).
  size_t before = receivedCodes().size();
  fileSpec_t *made = nullptr;
  // The result carries fsID 0, so no file space has to be looked up, and the equal verb counts
  // confirm that nothing was sent. The caller owns the specification returned through made and
  // deletes it.
  EXPECT_EQ(buValidateAccess(sess_, BU_ACCESS_BACKUP, &made, nullptr, "*"), 0);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->hl, "*");
  EXPECT_STREQ(made->ll, "/*");
  EXPECT_EQ(made->fsID, 0u);
  fmDeleteFileSpec(made);
  EXPECT_EQ(receivedCodes().size(), before);
}

// Without wholeFs the step returns 0 and makes no callback. With wholeFs and bBackupReg set it
// calls back twice, and an answer of 101 comes back as its result.
TEST_F(BackupObject, SystemDriveStepOnlyForAFlaggedWholeFileSpace) {
  start();
  BackupObj *object = baNewBackupObj(sess_, &TxnFixture::record, this);
  ASSERT_NE(object, nullptr);
  BackupSpec backupSpec = baInitDefaultSpec(spec("x"), BA_INCREMENTAL);
  EXPECT_EQ(PrepareSystemDrive(object, &backupSpec, 1), 0);
  EXPECT_TRUE(calls_.empty());
  backupSpec.wholeFs = 1;
  options()->bBackupReg = bTrue;
  EXPECT_EQ(PrepareSystemDrive(object, &backupSpec, 1), 0);
  EXPECT_EQ(codes(), (std::vector<int>{BA_CB_SYSTEM_DRIVE, BA_CB_SYSTEM_DRIVE}));
  answer_ = [](int, void *) { return 101; };
  EXPECT_EQ(PrepareSystemDrive(object, &backupSpec, 1), 101);
  baDeleteBackupObj(object);
}

}  // namespace

namespace {

class SparseNames : public TxnFixture {};

// A parent path longer than the solver's buffers fails that object alone;
// the name is never cut and the operation goes on.
TEST_F(SparseNames, PathBeyondTheBuffersFailsTheObjectWith128) {
  start();
  tlSetSparseTree(list_, 1);
  std::string deep = "/" + std::string(1100, 'd');
  fileSpec_t *object = fmNewFileSpec(dir_.c_str(), deep.c_str(), "/f");
  object->fsID = fsID_;
  // The path of 1101 characters does not exist on disk, so the attributes are filled in by hand
  // instead of being read by fioGetAttrib.
  Attrib attrib{};
  attrib.type = FIO_POSITION_ORDINARY | FIO_KIND_FILE;
  attrib.managementClass = &class_;
  attrib.flags = 1;
  EXPECT_EQ(tlBackObj(list_, TXN_KIND_FILE, object, &attrib), 0);
  fmDeleteFileSpec(object);
  ASSERT_EQ(callsOf(BA_CB_FAILED).size(), 1u);
  EXPECT_EQ(callsOf(BA_CB_FAILED)[0].rc, RC_PATH_TOO_LONG);
  // The refused object leaves nothing in the queue, so the next file starts from an empty list and
  // is the only version stored.
  EXPECT_EQ(list_->count, 0u);
  ASSERT_EQ(queueFile("next", Bytes(10, 'n')), 0);
  ASSERT_EQ(tlEnd(list_), 0);
  EXPECT_EQ(versions().size(), 1u);
}

}  // namespace
