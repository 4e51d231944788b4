// The stand-in's object store: transactions staged and applied only at the
// commit EndTxn, discarded on abort, SignOff or a cut connection; the checks
// that abort a transaction; and the store kept across restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "attribwire.h"
#include "backverbs.h"
#include "config.h"
#include "filespec.h"
#include "peer_dialogue_support.h"
#include "session_support.h"
#include "txnverbs.h"
#include "workverbs.h"

namespace {

using dialogue::Bytes;
using dialogue::Client;

Bytes four(uint32_t value) {
  return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

// Appends the parts in the order given, which lets the verb builders list their fields one after
// another as they lie on the wire.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes beginTxn = dialogue::verb(18);
const Bytes signOff = dialogue::verb(20);
const Bytes attributes(97, 0x61);

// BackIns of /home/ann/ + notes (type 1) in file space fs, copy group 7,
// class 9, owner ann.
Bytes backIns(uint32_t fs, const std::string &low = "notes", uint32_t managementClass = 9, uint32_t copyGroup = 7) {
  // The fields add up to 39 bytes, the 43 of the fixed part less its 4-byte header. The first run
  // of eight zeros lies at offsets 9 to 16 and the second at 25 to 32, which are the places of the
  // four text entries below. A field added or resized here moves those offsets.
  Bytes fixed = join({four(fs), {1}, Bytes(8, 0), four(copyGroup), four(managementClass), Bytes(8, 0),
                      four(0), four(100), {0, 2}});
  return dialogue::verbWithTexts(
      141, 43,
      {{9, dialogue::text("/home/ann/")}, {13, dialogue::text(low)}, {25, dialogue::text("ann")}, {29, attributes}},
      fixed);
}

Bytes archIns(uint32_t fs, uint32_t copyGroup = 7) {
  // Three texts follow the class here, so the second run of zeros is 12 bytes, at offsets 25 to
  // 36, for the entries at 25, 29 and 33. The whole is 43 bytes, 47 less the header.
  Bytes fixed = join({four(fs), {1}, Bytes(8, 0), four(copyGroup), four(9), Bytes(12, 0), four(0), four(5), {0, 1}});
  return dialogue::verbWithTexts(141 - 4, 47,
                                 {{9, dialogue::text("/home/ann/")},
                                  {13, dialogue::text("notes")},
                                  {25, dialogue::text("ann")},
                                  {29, dialogue::text("Year end")},
                                  {33, attributes}},
                                 fixed);
}

Bytes backUpd(uint32_t fs, const std::string &low) {
  // The fields make 27 bytes, 31 less the header. Of the last eight zeros, at offsets 23 to 30,
  // only the entry at 27 gets a text; the four before it stay zero.
  Bytes fixed = join({four(fs), {1}, Bytes(8, 0), four(7), {0, 2}, Bytes(8, 0)});
  return dialogue::verbWithTexts(145, 31, {{9, dialogue::text("/home/ann/")}, {13, dialogue::text(low)}, {27, attributes}},
                                 fixed);
}

Bytes data(const Bytes &bytes) { return dialogue::verb(7, bytes); }
Bytes extendedData(const Bytes &bytes) { return peer::buildExtendedVerb(peer::verbExtendedData, bytes); }
const Bytes objectData = {0, 'h', 'e', 'l', 'l', 'o'};  // marker byte 0, then the data

// With no sign-on required a test can begin a transaction at once. Its work then belongs to the
// node with the empty name, which is why the file space is registered under "" and the tests ask
// the store for versions(""). That single file space answers to id 1, so id 2 serves as an unknown
// one.
peer::ServerOptions storeOptions() {
  peer::ServerOptions options = dialogue::standardOptions();
  options.signOnRequired = false;
  options.fileSpaces = {{"", "/home"}};
  return options;
}

// The answer to the client's commit EndTxn, as "vote,reason".
std::string commitAnswer(Client &client) {
  Bytes answer = client.exchange(dialogue::endTxn(1, 0));
  // An EndTxn is six bytes: a 4-byte header with the verb type at index 2, then vote and reason.
  // Anything else, an empty answer included, becomes a text that matches no expected pair, so the
  // failure message tells what went wrong.
  if (answer.size() != 6 || answer[2] != 19) return "no EndTxn";
  return std::to_string(answer[4]) + "," + std::to_string(answer[5]);
}

TEST(PeerStore, CommittedInsertKeepsEverythingVerbatim) {
  auto server = dialogue::startServer(storeOptions());
  Client client(server->port());
  // Large buffers are agreed without a sign-on dialogue when the server
  // offers them: ExtendedData is taken like Data.
  for (const Bytes &verb : {beginTxn, backIns(1), data(objectData), extendedData({'!'})})
    ASSERT_TRUE(client.send(verb));
  EXPECT_EQ(commitAnswer(client), "1,0");
  std::vector<peer::BackupVersion> versions = server->store().versions("");
  ASSERT_EQ(versions.size(), 1u);
  const peer::BackupVersion &version = versions[0];
  EXPECT_TRUE(version.active);
  EXPECT_EQ(version.name.fileSpace, 1u);
  EXPECT_EQ(version.name.high, "/home/ann/");
  EXPECT_EQ(version.name.low, "notes");
  EXPECT_EQ(version.name.type, 1);
  EXPECT_EQ(version.owner, "ann");
  EXPECT_EQ(version.managementClass, 9u);
  EXPECT_EQ(version.copyGroup, 7u);
  EXPECT_EQ(version.attributes, attributes);
  // The data of both verbs is joined in the order sent, and the leading marker byte is stored with
  // it: seven bytes in all, ending in '!'.
  EXPECT_EQ(server->store().data(version.data), join({objectData, {'!'}}));
  EXPECT_EQ(Bytes(version.inserted.begin(), version.inserted.end()), dialogue::fixedDate);
  EXPECT_EQ(version.restoreOrder[0], 1u);
}

// A second version of the object deactivates the first; ids stay unique
// and from the second on carry a non-zero high word.
TEST(PeerStore, NewVersionDeactivatesTheActiveOne) {
  auto server = dialogue::startServer(storeOptions());
  Client client(server->port());
  // Three rounds are needed because the first id is the odd one out: its high word is zero, while
  // those of the second and third are not.
  for (int round = 0; round < 3; ++round) {
    for (const Bytes &verb : {beginTxn, backIns(1), data(objectData)}) ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(commitAnswer(client), "1,0");
  }
  std::vector<peer::BackupVersion> versions = server->store().versions("");
  ASSERT_EQ(versions.size(), 3u);
  // The indexes rely on versions of one name being listed oldest first.
  EXPECT_FALSE(versions[0].active);
  EXPECT_FALSE(versions[1].active);
  EXPECT_TRUE(versions[2].active);
  // The server's clock is fixed, so the date of deactivation can be compared exactly. The version
  // still active keeps an all-zero date.
  EXPECT_EQ(Bytes(versions[0].deactivated.begin(), versions[0].deactivated.end()), dialogue::fixedDate);
  EXPECT_EQ(versions[2].deactivated, peer::WireDate{});
  EXPECT_NE(versions[0].id, versions[1].id);
  EXPECT_NE(versions[1].id, versions[2].id);
  EXPECT_EQ(versions[0].id >> 32, 0u);
  EXPECT_NE(versions[1].id >> 32, 0u);
  EXPECT_NE(versions[2].id >> 32, 0u);
}

// Nothing reaches the store before the commit EndTxn is answered: a cut
// after BackIns and Data, before that answer, leaves no version and takes
// the data back.
TEST(PeerStore, CutBeforeTheCommitAnswerLeavesNoVersion) {
  // With sendsEndTxn the server does the cutting, by a fault rule on the first verb of type 19.
  // Without it the client simply goes away in the middle of its transaction.
  struct Case {
    const char *what;
    std::vector<const char *> rules;
    bool sendsEndTxn;
  } cases[] = {
      {"the stand-in closes instead of answering EndTxn", {"1:19:close"}, true},
      {"the stand-in resets instead of answering EndTxn", {"1:19:reset"}, true},
      {"the client goes away before EndTxn", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Options are made anew for each case, so that a fault rule of one case does not stay on for
    // the next.
    peer::ServerOptions options = storeOptions();
    for (const char *text : c.rules) {
      peer::FaultRule rule;
      std::string error;
      ASSERT_TRUE(peer::parseFaultRule(text, rule, error));
      options.faults.push_back(rule);
    }
    auto server = dialogue::startServer(options);
    {
      // The inner block matters: leaving it destroys the client, and in the last case that is the
      // only thing that ends the connection.
      Client client(server->port());
      for (const Bytes &verb : {beginTxn, backIns(1), data(objectData)}) ASSERT_TRUE(client.send(verb));
      if (c.sendsEndTxn) {
        ASSERT_TRUE(client.send(dialogue::endTxn(1, 0)));
        EXPECT_TRUE(client.ends());
      }
    }
    // The server works on its own side of the connection, so the store is looked at only after the
    // one connection has been served. Looking earlier could find data that is about to be taken
    // back.
    ASSERT_TRUE(dialogue::served(*server, 1));
    EXPECT_TRUE(server->store().versions("").empty());
    // The data was sent ahead of the commit, so an empty version list alone would not show that
    // its bytes are gone too.
    EXPECT_EQ(server->store().dataSize(), 0u);
  }
}

// Each refusal aborts the whole transaction with its reason; nothing of it
// is kept, earlier work verbs included.
TEST(PeerStore, RefusedTransactionsKeepNothing) {
  struct Case {
    const char *what;
    std::vector<Bytes> verbs;
    std::string answer;
  } cases[] = {
      {"unknown file space", {backIns(2), data(objectData)}, "2,133"},
      {"class not in the node's set", {backIns(1, "notes", 10)}, "2,184"},
      {"copy group not in the node's set", {backIns(1, "notes", 9, 8)}, "2,184"},
      {"archive copy group not in the node's set", {archIns(1, 8)}, "2,186"},
      {"data without an insert", {data(objectData)}, "2,31"},
      {"ExtendedData without large buffers", {backIns(1), extendedData(objectData)}, "2,32"},
      {"Data over 32764 bytes", {backIns(1), data(Bytes(32765, 1))}, "2,32"},
      {"Data of 32764 bytes, then a second object", {backIns(1, "a"), data(Bytes(32764, 1)), archIns(2)}, "2,133"},
      {"more objects than the sign-on allowed", {backIns(1, "a"), backIns(1, "b"), backIns(1, "c")}, "2,30"},
      {"update of no such object, after an insert", {backIns(1), data(objectData), backUpd(1, "other")}, "2,33"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    peer::ServerOptions options = storeOptions();
    // Class 9 and copy group 7 are the defaults of the builders, so a case without ids of its own
    // passes this test, and 10 or 8 is refused.
    options.knownPolicyIds[""].managementClasses = {9};
    options.knownPolicyIds[""].copyGroups = {7};
    // Two objects may be staged, so the third insert of the "more objects" case gets reason 30.
    // The case with 32764 bytes stays at two, and its answer 133 therefore comes from file space
    // 2, which shows that the data of the full length was accepted.
    options.signOn.maximumTransactionObjects = 2;
    peer::setFunction(options.identity.functionMap, 5);
    // Functions are counted from the high bit: number 5 is 0x80 >> 5 = 0x04 in byte 0.
    options.identity.functionMap[0] &= static_cast<unsigned char>(~0x04);  // no large buffers
    auto server = dialogue::startServer(options);
    Client client(server->port());
    ASSERT_TRUE(client.send(beginTxn));
    // The verbs after a refused one are still sent, and so is the commit; the server has to take
    // them and hold back its reason until the EndTxn.
    for (const Bytes &verb : c.verbs) ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(commitAnswer(client), c.answer);
    EXPECT_TRUE(server->store().versions("").empty());
    EXPECT_TRUE(server->store().archives("").empty());
    EXPECT_EQ(server->store().dataSize(), 0u);
    // The connection goes on: the next transaction commits.
    for (const Bytes &verb : {beginTxn, backIns(1), data(objectData)}) ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(commitAnswer(client), "1,0");
  }
}

// After a sign-on, large buffers hold only when the client asked for them
// (its function bit 7) and the server offers them (bit 5).
TEST(PeerStore, ExtendedDataNeedsLargeBuffersAgreedAtSignOn) {
  struct Case {
    const char *what;
    // The two values differ only in the lowest bit, 0xDD against 0xDC. That is function 7 by the
    // same count from the high end, 0x80 >> 7 = 0x01.
    unsigned char clientMapByte0;
    const char *answer;
  } cases[] = {
      {"client asked for them", 0xDD, "1,0"},
      {"client did not ask", 0xDC, "2,32"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    peer::ServerOptions options = dialogue::standardOptions();
    options.fileSpaces = {{"ALPHA", "/home"}};
    auto server = dialogue::startServer(options);
    Client client(server->port());
    ASSERT_EQ(client.exchange(dialogue::verb(29))[2], 30);
    Bytes signOn = dialogue::signOn({"ALPHA", 4, 2});
    // Byte 0 of the client's function map is overwritten in the finished verb, so everything else
    // in the SignOn is the same in both cases.
    signOn[26] = c.clientMapByte0;
    ASSERT_TRUE(client.send(signOn));
    ASSERT_TRUE(client.send(dialogue::signOnEnhanced()));
    // Two verbs come back here. The first is read only to get it out of the way of the second,
    // whose byte 8 has to be 0 before the client can authenticate.
    client.receiveVerb();
    ASSERT_EQ(client.receiveVerb()[8], 0);
    ASSERT_EQ(client.authenticate("SECRET").at(11), 1);
    // The insert's data comes in an ExtendedData alone, so whether large buffers were agreed
    // decides the whole transaction.
    for (const Bytes &verb : {beginTxn, backIns(1), extendedData(objectData)}) ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(commitAnswer(client), c.answer);
  }
}

// A node's policy set decides which class and copy-group ids its inserts
// may name: its own entry, else the one for every node; ids given on their
// own override both.
TEST(PeerStore, PolicySetGivesTheKnownIds) {
  peer::PolicySet standard = peer::standardPolicySet();  // class 1, backup group 11, archive group 12
  // A copy of the standard set with class 9 and backup group 7 in front. These are the ids the
  // standard set lacks, so the same insert is refused under one set and accepted under the other.
  peer::PolicySet other = standard;
  other.classes.front().id = 9;
  other.classes.front().backupGroups.front().id = 7;
  struct Case {
    // An empty policyNode gives the set to the session's own node, "*" gives it to every node.
    // ownIds adds a separate list of known ids on top.
    const char *what;
    const char *policyNode;
    peer::PolicySet set;
    bool ownIds;
    std::vector<Bytes> verbs;
    const char *answer;
  } cases[] = {
      {"a class the node's set lacks", "", standard, false, {backIns(1, "notes", 9, 11)}, "2,184"},
      {"a copy group the node's set lacks", "", standard, false, {backIns(1, "notes", 1, 7)}, "2,184"},
      {"an archive copy group the set lacks", "", standard, false, {archIns(1, 11)}, "2,186"},
      {"the set's own ids", "", standard, false, {backIns(1, "notes", 1, 11), data(objectData)}, "1,0"},
      {"the set for every node", "*", standard, false, {backIns(1, "notes", 9, 7)}, "2,184"},
      {"ids given on their own win", "", standard, true, {backIns(1, "notes", 9, 7), data(objectData)}, "1,0"},
      {"the node's own set before the one for every node", "", other, false,
       {backIns(1, "notes", 9, 7), data(objectData)}, "1,0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    peer::ServerOptions options = storeOptions();
    options.nodePolicies[c.policyNode].policySet = c.set;
    // When the case's set is the node's own, the entry for every node is filled with the standard
    // set as well. In the last case that entry would refuse class 9 with 184, so the answer "1,0"
    // can come only from the node's own set.
    if (std::string(c.policyNode) != "*") options.nodePolicies["*"].policySet = standard;
    // Class 9 and copy group 7 are not in the standard set, so a commit here shows that this list
    // was used in place of it.
    if (c.ownIds) options.knownPolicyIds[""] = {{9}, {7}};
    auto server = dialogue::startServer(options);
    Client client(server->port());
    ASSERT_TRUE(client.send(beginTxn));
    for (const Bytes &verb : c.verbs) ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(commitAnswer(client), c.answer);
  }
}

TEST(PeerStore, AbortVoteAndSignOffDiscard) {
  auto server = dialogue::startServer(storeOptions());
  {
    Client client(server->port());
    for (const Bytes &verb : {beginTxn, backIns(1), data(objectData)}) ASSERT_TRUE(client.send(verb));
    Bytes answer = client.exchange(dialogue::endTxn(2, 7));
    // The client's abort is answered with the same vote and reason it sent, 2 and 7.
    EXPECT_EQ(answer, dialogue::endTxn(2, 7));
    // No EndTxn is sent this time. The SignOff arrives with an archive insert and its data still
    // staged, and has to discard both.
    for (const Bytes &verb : {beginTxn, archIns(1), data(objectData), signOff}) ASSERT_TRUE(client.send(verb));
    EXPECT_TRUE(client.ends());
  }
  // The stores are compared after the connection has been served, since the client's seeing the
  // end does not tell that the server has finished its own side.
  ASSERT_TRUE(dialogue::served(*server, 1));
  EXPECT_TRUE(server->store().versions("").empty());
  EXPECT_TRUE(server->store().archives("").empty());
  EXPECT_EQ(server->store().dataSize(), 0u);
}

// Both queries are answered by an EndTxn alone, with vote 2 and reason 2, and not by an empty
// list.
TEST(PeerStore, QueriesFindNothingYet) {
  auto server = dialogue::startServer(storeOptions());
  Client client(server->port());
  Bytes query = dialogue::verbWithTexts(71, 43, {{4, dialogue::text("NODE")}});
  EXPECT_EQ(client.exchange(query), dialogue::endTxn(2, 2));
  Bytes active = dialogue::verb(96, join({four(1), {1}}));
  EXPECT_EQ(client.exchange(active), dialogue::endTxn(2, 2));
}

// The client's builders against the store, and an EBCDIC stand-in: owner
// names are converted on the way and back, object names and descriptions
// are kept as sent.
class PeerStoreClient : public SessionTestBase {};

TEST_F(PeerStoreClient, BuildersToAnEbcdicStandIn) {
  peer::ServerOptions options = storeOptions();
  options.identity.codeSet = peer::layouts::codeSetEbcdic;
  PeerSession peer(options, {});
  ASSERT_EQ(peer.open(), 0);
  Sess_o *sess = peer.sess();
  sess->sessSetUint8(sess, SESS_KEY_SERVER_CODE_SET, peer::layouts::codeSetEbcdic);
  // The slash between path and name changes sides on the way: "/home/ann" and "/notes" go in, and
  // the store holds "/home/ann/" and "notes".
  fileSpec_t *spec = fmNewFileSpec("/home", "/home/ann", "/notes");
  ASSERT_NE(spec, nullptr);
  // No file-space query is made in this test, so the id is set by hand to that of the one
  // registered file space.
  spec->fsID = 1;
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuBackIns(sess, spec, 1, 9, 7, "ann", attributes.data(), 97, 0, 6, MOUNT_WAIT_NO), 0);
  // A whole Data verb written out: the length 0x000A counts all ten bytes, header included, type 7
  // follows, and the last six bytes are the object data. They match the size of 6 announced in the
  // insert above.
  unsigned char verb[10] = {0x00, 0x0A, 7, 0xA5, 0, 'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(sess->sessSendVerb(sess, verb), 0);
  ASSERT_EQ(cuArchIns(sess, spec, 1, 9, 7, "ann", "Year end 26", attributes.data(), 97, 0, 0, MOUNT_WAIT_NO), 0);
  // The vote goes in as the client's wish and comes back as the server's answer, so it has to be
  // looked at again even when the call returns 0.
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0);
  EXPECT_EQ(vote, TXN_VOTE_COMMIT);
  EXPECT_EQ(reason, 0);
  fmDeleteFileSpec(spec);
  std::vector<peer::BackupVersion> versions = peer.server().store().versions("");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].owner, "ann");
  EXPECT_EQ(versions[0].name.high, "/home/ann/");
  EXPECT_EQ(versions[0].name.low, "notes");
  EXPECT_EQ(peer.server().store().data(versions[0].data), (Bytes{0, 'h', 'e', 'l', 'l', 'o'}));
  std::vector<peer::ArchiveCopy> copies = peer.server().store().archives("");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].owner, "ann");
  EXPECT_EQ(copies[0].description, "Year end 26");
  // Backup versions and archive copies draw on ids that must not meet, even within one
  // transaction.
  EXPECT_NE(copies[0].id, versions[0].id);
}

class StoreDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so the pattern has to be an array that can be
    // changed and not a string literal.
    char pattern[] = "/tmp/kvopeer-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string directory_;
};

// The library's store read back from its directory: committed work stays,
// the rolled-back transaction leaves nothing, a journal cut short by a
// crash loses only its last record.
TEST_F(StoreDirectory, CommittedWorkIsReadBack) {
  {
    peer::ServerOptions options = storeOptions();
    options.storeDirectory = directory_;
    auto server = dialogue::startServer(options);
    Client client(server->port());
    for (const Bytes &verb : {beginTxn, backIns(1), data(objectData)}) ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(commitAnswer(client), "1,0");
    // This transaction is given up by the client's own abort vote, so the single 'x' must not turn
    // up in the data read back. It stands between two committed ones to show that the second is
    // not disturbed by it.
    for (const Bytes &verb : {beginTxn, backIns(1), data({'x'})}) ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(client.exchange(dialogue::endTxn(2, 0)), dialogue::endTxn(2, 0));
    for (const Bytes &verb : {beginTxn, archIns(1), data(objectData)}) ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(commitAnswer(client), "1,0");
  }
  // The size is taken after the server's block has ended, when nothing more is written to the
  // journal.
  uint64_t wholeJournal = std::filesystem::file_size(directory_ + "/journal");
  {
    peer::Store store(directory_);
    std::string error;
    ASSERT_EQ(store.open(error), 0) << error;
    std::vector<peer::BackupVersion> versions = store.versions("");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(store.data(versions[0].data), objectData);
    ASSERT_EQ(store.archives("").size(), 1u);
    EXPECT_EQ(store.archives("")[0].description, "Year end");
    EXPECT_EQ(store.fileSpaces("").size(), 1u);
  }
  // Three bytes off the end damage only the record written last, that of the archive copy. The
  // version and the file space lie before it and have to survive.
  std::filesystem::resize_file(directory_ + "/journal", wholeJournal - 3);
  {
    peer::Store store(directory_);
    std::string error;
    ASSERT_EQ(store.open(error), 0) << error;
    EXPECT_EQ(store.versions("").size(), 1u);
    EXPECT_TRUE(store.archives("").empty());
    // A new id follows the last one kept, and new records follow it too.
    peer::StagedWork work;
    work.kind = peer::StagedWork::Kind::archiveInsert;
    work.name = {1, "/a/", "b", 1};
    // Goes straight to the store, with no server between. The new record has to land after the
    // last sound one; if the torn bytes were still there, a later reading would stop at them.
    ASSERT_EQ(store.commit("", {work}, peer::WireDate{}), 0);
    EXPECT_NE(store.archives("")[0].id, store.versions("")[0].id);
  }
  // A third opening shows that the archive copy committed after the damage can itself be read
  // back.
  peer::Store store(directory_);
  std::string error;
  ASSERT_EQ(store.open(error), 0) << error;
  EXPECT_EQ(store.versions("").size(), 1u);
  EXPECT_EQ(store.archives("").size(), 1u);
}

// NoQueryRestore (83) of every backup object of file space fs: the
// session's node, any owner, no point in time, one name entry of any path
// and any name, no transaction or confirmation limit.
Bytes noQueryRestore(uint32_t fs) {
  const Bytes anyRun = {0x18};
  // Offsets are counted from the start of the verb, while this buffer starts after the 4-byte
  // header, hence the "- 4" in each index.
  Bytes fixed(58 - 4, 0);
  Bytes space = four(fs);
  std::copy(space.begin(), space.end(), fixed.begin() + 8 - 4);
  fixed[29 - 4] = 1;  // one name entry
  Bytes verb = dialogue::verbWithTexts(83, 58, {{4, {}}, {13, anyRun}, {42, {}}}, fixed);
  // Taken before the entries are appended, the size less 58 is the distance from the end of the
  // fixed part to the first name entry. After the loop it would point past them.
  dialogue::putTwo(verb, 30, static_cast<unsigned>(verb.size() - 58));
  // Each entry is a two-byte length, here 1, and the one pattern byte. Path and name together add
  // six bytes.
  for (const Bytes &pattern : {anyRun, anyRun}) verb.insert(verb.end(), {0, 1, pattern[0]});
  // The length in the header was set before the entries were appended, so it has to be written
  // again for the grown verb.
  dialogue::putTwo(verb, 0, static_cast<unsigned>(verb.size()));
  return verb;
}

// Looks through all versions, active or not, so an object whose version was only deactivated would
// still count as held.
bool holdsObject(const peer::Store &store, const std::string &low) {
  for (const peer::BackupVersion &version : store.versions(""))
    if (version.name.low == low) return true;
  return false;
}

// A commit whose answer a cut keeps from the client is taken back: neither
// the store nor the store read back from its files holds it. A transaction
// opened while a no-query restore waits for the client's answer has its
// commit answer counted among the stream's verbs by a cut rule; a cut at
// every verb of the stream and past it meets that answer once.
TEST_F(StoreDirectory, CommitAnswerCutOffIsTakenBack) {
  bool cutAtTheCommit = false;
  // The test does not know in advance which verb of the stream the commit answer is, so it tries
  // each place in turn. Low values cut within the stream, one falls on the answer, and higher ones
  // let it through.
  for (unsigned k = 1; k <= 10; ++k) {
    SCOPED_TRACE(testing::Message() << "cut after " << k << " verbs");
    // Each round gets a directory of its own, or the versions committed in one round would be
    // found again in the next.
    std::string directory = directory_ + "/" + std::to_string(k);
    std::string rule = "+1:83:cut=" + std::to_string(k);
    bool answered = false;
    {
      peer::ServerOptions options = storeOptions();
      options.storeDirectory = directory;
      // Without large buffers the stream's data comes in short verbs.
      unsigned large = peer::layouts::functionLargeBuffers;
      // The function number is split into a byte and a bit counted from the high end: number 5,
      // for example, gives byte 0 and mask 0x04.
      options.identity.functionMap[large / 8] &= static_cast<unsigned char>(~(0x80u >> (large % 8)));
      auto server = dialogue::startServer(options, {rule.c_str()});
      {
        Client client(server->port());
        for (const Bytes &verb : {beginTxn, backIns(1, "first"), data(objectData)}) ASSERT_TRUE(client.send(verb));
        ASSERT_EQ(commitAnswer(client), "1,0");
        ASSERT_TRUE(client.send(noQueryRestore(1)));
        // The stream's verbs up to its EndTxn, which waits for the client.
        bool streamWaits = false;
        // Ends in two ways: at the stream's EndTxn, which is type 19, or at an empty verb when the
        // cut fell inside the stream. In the second case streamWaits stays false.
        while (!streamWaits) {
          Bytes verb = client.receiveVerb();
          if (verb.empty()) break;
          streamWaits = verb[2] == 19;
        }
        // The results of the sends are left alone on purpose, because the connection may already
        // have been cut by this round's rule.
        for (const Bytes &verb : {beginTxn, backIns(1, "second"), data(objectData), dialogue::endTxn(1, 0)})
          client.send(verb);
        Bytes answer = client.receiveVerb();
        answered = answer == dialogue::endTxn(1, 0);
        // The stream came through to its EndTxn and yet the commit answer did not arrive, so the
        // cut fell on that answer.
        if (streamWaits && !answered) cutAtTheCommit = true;
      }
      ASSERT_TRUE(dialogue::served(*server, 1));
      EXPECT_TRUE(holdsObject(server->store(), "first"));
      // The store must agree with what the client was told: "second" is there if its commit was
      // answered and absent if not.
      EXPECT_EQ(holdsObject(server->store(), "second"), answered) << "in memory";
    }
    peer::Store store(directory);
    std::string error;
    ASSERT_EQ(store.open(error), 0) << error;
    EXPECT_TRUE(holdsObject(store, "first"));
    EXPECT_EQ(holdsObject(store, "second"), answered) << "read back";
  }
  // Without this the test could pass with every cut falling before or after the commit answer. If
  // the stream grows beyond the ten places tried, this line tells.
  EXPECT_TRUE(cutAtTheCommit) << "no cut met the commit answer";
}

// A transaction of several objects, each with its own data (one in two
// pieces, one with none) and an archive copy among them: read back from the
// journal, every object has the id, name, attributes and data it had when
// it was committed.
TEST_F(StoreDirectory, EveryObjectOfOneTransactionIsReadBack) {
  const Bytes first = {0, 'o', 'n', 'e'}, secondStart = {0, 's', 'e'}, secondEnd = {'c', 'o', 'n', 'd'};
  const Bytes fourth = {0, 'l', 'a', 's', 't'};
  // A copy of what is compared, with the data bytes in place of the extent. It outlives the
  // server's store, which is gone by the time the journal is read back.
  struct Kept {
    uint64_t id;
    std::string low;
    Bytes attributes;
    Bytes data;
  };
  auto kept = [](const peer::Store &store) {
    std::vector<Kept> all;
    // Backup versions come first and archive copies after them. The prefix "archive " keeps a copy
    // apart from a version in the failure messages.
    for (const peer::BackupVersion &version : store.versions(""))
      all.push_back({version.id, version.name.low, version.attributes, store.data(version.data)});
    for (const peer::ArchiveCopy &copy : store.archives(""))
      all.push_back({copy.id, "archive " + copy.description, copy.attributes, store.data(copy.data)});
    return all;
  };
  auto same = [](const Kept &a, const Kept &b) {
    return a.id == b.id && a.low == b.low && a.attributes == b.attributes && a.data == b.data;
  };
  std::vector<Kept> committed;
  {
    peer::ServerOptions options = storeOptions();
    options.storeDirectory = directory_;
    auto server = dialogue::startServer(options);
    Client client(server->port());
    // "c" is followed at once by "d", so it has no data, and "b" has two pieces. If pieces were
    // counted as objects, the data after them would be given to the wrong ones.
    for (const Bytes &verb : {beginTxn, backIns(1, "a"), data(first), backIns(1, "b"), data(secondStart),
                              data(secondEnd), archIns(1), data(first), backIns(1, "c"), backIns(1, "d"),
                              data(fourth)})
      ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(commitAnswer(client), "1,0");
    committed = kept(server->store());
  }
  // Four versions and one archive copy. The copy was sent third but is listed last, so index 1
  // below is "b".
  ASSERT_EQ(committed.size(), 5u);
  EXPECT_EQ(committed[1].data, join({secondStart, secondEnd}));
  peer::Store store(directory_);
  std::string error;
  ASSERT_EQ(store.open(error), 0) << error;
  std::vector<Kept> readBack = kept(store);
  // Has to be an ASSERT: the loop below uses one index for both lists.
  ASSERT_EQ(readBack.size(), committed.size());
  for (size_t i = 0; i < readBack.size(); ++i)
    EXPECT_TRUE(same(readBack[i], committed[i])) << committed[i].low << " read back as " << readBack[i].low;
}

// A damaged journal is read up to its last sound record and cut there; no
// count or length in it is trusted beyond the record that holds it.
TEST_F(StoreDirectory, DamagedJournalIsCutAtTheDamage) {
  // A journal record is its length in four bytes, high byte first, followed by the body. The
  // length does not count itself.
  auto record = [](const Bytes &body) { return join({four(static_cast<uint32_t>(body.size())), body}); };
  // A sound record for the node with the empty name: its body is 1 + 4 + 4 + 4 + 5 = 18 bytes, and
  // with the length in front it takes 22.
  const Bytes fileSpace = record(join({{'F'}, four(0), four(1), four(5), dialogue::text("/home")}));
  struct Case {
    const char *what;
    Bytes damaged;
  } cases[] = {
      {"a work count far beyond the record", record(join({{'T'}, four(0), Bytes(7, 0), four(0xFFFFFFFF), {1}}))},
      {"a text length beyond the record", record(join({{'F'}, four(0xFFFFFFF0), four(2)}))},
      {"a record of an unknown kind", record({'Z', 0, 0, 0, 0})},
      {"a record length beyond the file", join({four(0x7FFFFFFF), {'F'}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The file is written anew for each case, with the same sound record on both sides of the
    // damage. The stream is a temporary, so it is closed at the end of the statement and the bytes
    // are in the file before the store opens it.
    std::ofstream(directory_ + "/journal", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(join({fileSpace, c.damaged, fileSpace}).data()),
               static_cast<std::streamsize>(fileSpace.size() * 2 + c.damaged.size()));
    peer::Store store(directory_);
    std::string error;
    ASSERT_EQ(store.open(error), 0) << error;
    EXPECT_EQ(store.fileSpaces("").size(), 1u);
    EXPECT_TRUE(store.versions("").empty());
    // The file has shrunk to its first 22 bytes. The second sound record is gone too, since
    // nothing behind the damage is kept.
    EXPECT_EQ(std::filesystem::file_size(directory_ + "/journal"), fileSpace.size());
  }
}

// kvopeer started with a configuration file and --store: a committed
// version survives a restart of the program.
TEST_F(StoreDirectory, ProgramRestartKeepsACommittedVersion) {
  std::string config = directory_ + "/kvopeer.conf";
  std::ofstream(config) << "# a node with one file space\n"
                        << "node alpha secret\n"
                        << "file-space ALPHA /home\n"
                        << "clock 1767225600\n"
                        << "event 14001 14999\n";
  std::string store = directory_ + "/store";
  // The port is handed back through the reference, because the program may listen on another one
  // after the restart.
  auto start = [&](unsigned &port) { return startProgram({"--config", config, "--store", store}, port); };
  // Waits for the child to end and gives its exit status, or -1 if a signal killed it. Only a 0
  // shows that the program handled SIGTERM and left by itself.
  auto stop = [](pid_t child) {
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  unsigned port = 0;
  pid_t child = start(port);
  ASSERT_GT(child, 0);
  ASSERT_NE(port, 0u);
  {
    Client client(static_cast<uint16_t>(port));
    ASSERT_TRUE(client.signOnAs("ALPHA", "SECRET"));
    // The event vector came from the configuration file.
    ASSERT_GE(client.enhancedAnswer.size(), 29u + 125u);
    EXPECT_EQ(client.enhancedAnswer[29], 0x40);
    EXPECT_EQ(client.enhancedAnswer[29 + 124], 0x01);
    for (const Bytes &verb : {beginTxn, backIns(1), data(objectData)}) ASSERT_TRUE(client.send(verb));
    EXPECT_EQ(commitAnswer(client), "1,0");
    ASSERT_TRUE(client.send(signOff));
    EXPECT_TRUE(client.ends());
  }
  EXPECT_EQ(stop(child), 0);

  child = start(port);
  ASSERT_GT(child, 0);
  ASSERT_NE(port, 0u);
  {
    // A transaction cut before its commit answer adds nothing.
    Client client(static_cast<uint16_t>(port));
    ASSERT_TRUE(client.signOnAs("ALPHA", "SECRET"));
    // No EndTxn follows. The client is destroyed at the end of the block, and the program is
    // stopped with this transaction never committed.
    for (const Bytes &verb : {beginTxn, backIns(1, "other"), data(objectData)}) ASSERT_TRUE(client.send(verb));
  }
  EXPECT_EQ(stop(child), 0);

  // Opened only after the second stop, so the program no longer uses the directory.
  peer::Store kept(store);
  std::string error;
  ASSERT_EQ(kept.open(error), 0) << error;
  std::vector<peer::BackupVersion> versions = kept.versions("ALPHA");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].name.low, "notes");
  EXPECT_EQ(kept.data(versions[0].data), objectData);
  EXPECT_EQ(kept.fileSpaces("ALPHA").size(), 1u);
  // 2026-01-01 00:00:00 UTC in the stand-in's local time.
  EXPECT_EQ(versions[0].inserted, peer::wireDate(1767225600));
}

TEST(PeerConfiguration, LinesAndTheirErrors) {
  // Several refused lines lie just past a limit: 32768 is one more than a signed 16-bit number
  // holds, 4294967296 is 2 to the 32nd and 18446744073709551616 is 2 to the 64th. Next to them,
  // 4294967295 is accepted as a size.
  struct Case {
    const char *line;
    bool accepted;
  } cases[] = {
      {"", true},
      {"# a comment", true},
      {"code-set 22", true},
      {"code-set 23", false},
      {"event 13999", false},
      {"event 15000", false},
      {"event-vector 00", false},
      {"clock now", true},
      {"clock yesterday", false},
      {"known-classes ALPHA 1 2", true},
      {"known-classes ALPHA x", false},
      {"port 70000", false},
      {"node ALPHA", true},
      {"node ALPHA secret extra", false},
      {"policy-set STANDARD 1 2", true},
      {"class STANDARD 1", false},
      {"server-option 149 force yes", true},
      {"schedule ALPHA NIGHTLY 1767225600 60 1", true},
      {"schedule ALPHA NIGHTLY 1767225600 60", false},
      {"schedule ALPHA NIGHTLY soon 60 1", false},
      {"schedule ALPHA NIGHTLY 1767225600 60 4294967296", false},
      {"scheduling-defaults -1 -1 12 0", true},
      {"scheduling-defaults -2 -1 12 0", false},
      {"scheduling-defaults 1 2 32768 0", false},
      {"scheduling-defaults 1 2 3", false},
      {"fault 1:19:abort=5", true},
      {"fault nonsense", false},
      {"offline-destination TAPEPOOL", true},
      {"offline-destination", false},
      {"mount-delay 50", true},
      {"mount-delay soon", false},
      {"archive-delete no", true},
      {"archive-delete never", false},
      {"server-timeout 60", true},
      {"server-timeout -1", false},
      {"file-space ALPHA /home", true},
      {"file-space ALPHA /home DG/UX", true},
      {"file-space ALPHA /home DG/UX 20261227193005", true},
      {"file-space ALPHA /home DG/UX 2026122719300", false},   // 13 digits
      {"file-space ALPHA /home DG/UX 20261327193005", false},  // month 13
      {"file-space ALPHA /home DG/UX 20261227246000", false},  // hour 24
      {"file-space ALPHA /home DG/UX 2026-12-27", false},
      {"stored-version ALPHA /fs /dir/ a 20260301101500 2 4294967295 1", true},
      {"stored-version ALPHA /fs /dir/ a 20261301101500 2 1 1", false},
      {"stored-version ALPHA /fs /dir/ a 2026030110150 2 1 1", false},
      {"stored-version ALPHA /fs /dir/ a 20260301101500 256 1 1", false},
      {"stored-version ALPHA /fs /dir/ a 20260301101500 2 18446744073709551616 1", false},
      {"stored-archive ALPHA /fs /dir/ a 20260301101500 12 5 1 a description", true},
      {"stored-archive ALPHA /fs /dir/ a 20260301101500 12 5 1", false},
      {"generated-versions ALPHA /fs /dir/ f 20260301101500 12 5 1 1000", true},
      {"generated-versions ALPHA /fs /dir/ f 20260301101500 12 5 1 0", false},
      {"frobnicate 1", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // Every line is applied to new options, so its result does not depend on the lines before it.
    // A refused line also has to leave a message in error.
    peer::ServerOptions options;
    std::string error;
    EXPECT_EQ(peer::applyConfigurationLine(c.line, options, error), c.accepted) << error;
    if (!c.accepted) {
      EXPECT_FALSE(error.empty());
    }
  }
  // From here on the lines build on one set of options, to show the values they leave behind.
  peer::ServerOptions options;
  std::string error;
  ASSERT_TRUE(peer::applyConfigurationLine("event 14000 14009", options, error));
  ASSERT_TRUE(peer::applyConfigurationLine("code-set 22", options, error));
  ASSERT_TRUE(peer::applyConfigurationLine("clock 86400", options, error));
  // The two numbers are single events and not the ends of a range, which would give 0xFF here.
  // Event 14000 is the first bit, 0x80; event 14009 is the second bit of the next byte, 0x40.
  EXPECT_EQ(options.eventVector[0], 0x80);
  EXPECT_EQ(options.eventVector[1], 0x40);
  EXPECT_EQ(options.identity.codeSet, 22);
  EXPECT_EQ(options.fixedTime, 86400);
  ASSERT_TRUE(peer::applyConfigurationLine("offline-destination TAPEPOOL OPTICAL", options, error));
  // Naming offline destinations leaves this at 1, its value for yes. Only the archive-delete line
  // turns it to 2, and a later line can turn it back.
  EXPECT_EQ(options.signOn.archiveDelete, 1);
  ASSERT_TRUE(peer::applyConfigurationLine("archive-delete no", options, error));
  EXPECT_EQ(options.signOn.archiveDelete, 2);
  ASSERT_TRUE(peer::applyConfigurationLine("archive-delete yes", options, error));
  EXPECT_EQ(options.signOn.archiveDelete, 1);
  ASSERT_TRUE(peer::applyConfigurationLine("mount-delay 50", options, error));
  ASSERT_TRUE(peer::applyConfigurationLine("server-timeout 60", options, error));
  // The destinations are held in a set, so they compare equal whatever order the line gave them
  // in.
  EXPECT_EQ(options.offlineDestinations, (std::set<std::string>{"OPTICAL", "TAPEPOOL"}));
  EXPECT_EQ(options.mountDelayMilliseconds, 50u);
  EXPECT_EQ(options.serverTimeoutSeconds, 60u);
  EXPECT_FALSE(peer::loadConfiguration("/nonexistent/kvopeer.conf", options, error));
  ASSERT_TRUE(peer::applyConfigurationLine("file-space ALPHA /data NFS 20261203081502", options, error));
  ASSERT_EQ(options.fileSpaces.size(), 1u);
  EXPECT_EQ(options.fileSpaces[0].type, "NFS");
  ASSERT_TRUE(options.fileSpaces[0].lastBackup.has_value());
  // The year takes two bytes, high byte first: 0x07EA is 2026. The other digits go in pairs, one
  // byte each.
  EXPECT_EQ(*options.fileSpaces[0].lastBackup, (peer::WireDate{0x07, 0xEA, 12, 3, 8, 15, 2}));
}

// One file holds every setting: registrations, node policy rows (about the
// node of the last "node NAME" row) and schedules.
TEST(PeerConfiguration, NodePolicyAndScheduleRows) {
  // The process id in the name keeps test programs that run at the same time from writing to each
  // other's file.
  std::string path = (std::filesystem::temp_directory_path() / ("kvopeer.conf." + std::to_string(getpid()))).string();
  std::ofstream(path) << "server-option 149 free no\n"
                         "node alpha\n"
                         "policy-set GOLD 5 6\n"
                         "node beta secret\n"
                         "class GOLD 5\n"
                         "server-option 222 free EXCLUDE.DIR /tmp/x  y\n"
                         "schedule alpha nightly 1767225600 90 1 -subdir=yes /home/ann/* /etc/\n"
                         "schedule ALPHA weekly 1767225600 60 0\n"
                         "scheduling-defaults 3 -1 12 1\n";
  peer::ServerOptions options;
  std::string error;
  ASSERT_TRUE(peer::loadConfiguration(path, options, error)) << error;
  std::filesystem::remove(path);

  // Only "beta" is registered, as its row has a password. The row "node alpha" has none and just
  // chooses the node for the policy rows after it.
  ASSERT_EQ(options.nodes.size(), 1u);
  EXPECT_EQ(options.nodes[0].name, "beta");
  // The first server-option stands before any "node NAME" row, so it goes to the entry for every
  // node.
  ASSERT_TRUE(options.nodePolicies["*"].optionSet);
  EXPECT_EQ(options.nodePolicies["*"].optionSet->at(0).at(0).text, "no");
  // Asked with count because indexing the map would create the entry. The row with beta's password
  // does not change the node in force, so the class and option rows after it still go to alpha.
  EXPECT_EQ(options.nodePolicies.count("BETA"), 0u);
  const peer::NodePolicy &alpha = options.nodePolicies["ALPHA"];
  ASSERT_TRUE(alpha.policySet);
  ASSERT_EQ(alpha.policySet->classes.size(), 1u);
  EXPECT_EQ(alpha.policySet->classes[0].id, 5u);
  ASSERT_TRUE(alpha.optionSet);
  // The value is the rest of the line as it stands, with its two spaces, and not words joined
  // again.
  EXPECT_EQ(alpha.optionSet->at(0).at(0).text, "EXCLUDE.DIR /tmp/x  y");

  ASSERT_EQ(options.schedules.size(), 2u);
  const peer::Schedule &nightly = options.schedules[0];
  // Node and schedule names are put in upper case: both rows name the same node, although one
  // writes it "alpha" and the other "ALPHA".
  EXPECT_EQ(nightly.node, "ALPHA");
  EXPECT_EQ(nightly.name, "NIGHTLY");
  EXPECT_EQ(nightly.windowStart, 1767225600);
  EXPECT_EQ(nightly.windowMinutes, 90u);
  EXPECT_EQ(nightly.action, 1u);
  // After the action number, the word that begins with a dash goes to the options and the paths to
  // the objects. The weekly row ends at its action, so both stay empty.
  EXPECT_EQ(nightly.options, "-subdir=yes");
  EXPECT_EQ(nightly.objects, "/home/ann/* /etc/");
  EXPECT_EQ(options.schedules[1].options, "");
  EXPECT_EQ(options.schedules[1].objects, "");
  // The four numbers of the row, 3 -1 12 1, are taken in this order. A -1 is accepted and kept as
  // it is, while the table in the test above refuses -2.
  EXPECT_EQ(options.schedulingDefaults.maxCmdRetries, 3);
  EXPECT_EQ(options.schedulingDefaults.retryPeriod, -1);
  EXPECT_EQ(options.schedulingDefaults.querySchedPeriod, 12);
  EXPECT_EQ(options.schedulingDefaults.mode, 1u);
}

}  // namespace
