// The restart list: entries made from the server's answers with every
// length of the stored options block checked, the list's operations, the
// query that fills it (its end, its errors, a full pool), and the way back
// from an entry to a restore specification. The query runs against a
// scripted transport here and against the stand-in at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bigendian.h"
#include "corrtable.h"
#include "mem.h"
#include "mempool.h"
#include "mounttab.h"
#include "options.h"
#include "restartlist.h"
#include "restverbs.h"
#include "session.h"
#include "scripted_session.h"
#include "session_support.h"
#include "txnverbs.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The options block as the no-query restore stores it: modes, the source
// and destination names with their NULs and lengths, the if-newer flag.
Bytes optionsBlock(uint8_t preserve, uint8_t replace, uint8_t subdirectories, const std::string &source,
                   const std::string &destination, uint8_t ifNewer) {
  // The source length sits in bytes 3 and 4, high byte first, and counts the NUL. "/home/a" gives
  // 8, so its text fills bytes 5 to 12 and the destination length follows at 13.
  Bytes block = {preserve, replace, subdirectories, 0, 0};
  SetTwo(block.data() + 3, static_cast<uint16_t>(source.size() + 1));
  block.insert(block.end(), source.begin(), source.end());
  block.push_back(0);
  // An empty destination is stored as length 0 with no NUL, not as length 1, so the if-newer flag
  // comes right behind the length.
  uint16_t d = destination.empty() ? 0 : static_cast<uint16_t>(destination.size() + 1);
  block.push_back(static_cast<unsigned char>(d >> 8));
  block.push_back(static_cast<unsigned char>(d));
  if (d != 0) {
    block.insert(block.end(), destination.begin(), destination.end());
    block.push_back(0);
  }
  block.push_back(ifNewer);
  return block;
}

// An answer's options record: start date, point in time, the request's
// bytes and the restore id.
Bytes answerItem(uint32_t id, uint8_t objectTypes = 5, uint8_t promptMode = 2, bool pointInTime = true) {
  // Everything not set below stays zero. Without a point in time its seven bytes are all zero,
  // which the restore specification must read as none given.
  Bytes item(RESTORE_OPTIONS_ANSWER_SIZE, 0);
  const unsigned char started[7] = {0x07, 0xea, 12, 27, 9, 30, 5};
  std::memcpy(item.data() + RESTORE_OPT_STARTED, started, 7);
  if (pointInTime) {
    const unsigned char when[7] = {0x07, 0xe9, 6, 1, 0, 0, 0};
    std::memcpy(item.data() + RESTORE_OPT_POINT_IN_TIME, when, 7);
  }
  item[RESTORE_OPT_OBJECT_TYPES] = objectTypes;
  item[RESTORE_OPT_PROMPT_MODE] = promptMode;
  item[RESTORE_OPT_CONSTANT] = 2;
  item[RESTORE_OPT_IF_NEWER] = 1;
  SetFour(item.data() + RESTORE_OPT_TXN_BYTE_LIMIT, 25600);
  SetFour(item.data() + RESTORE_OPT_CONFIRM_SIZE, 1048576);
  SetFour(item.data() + RESTORE_OPT_RESTORE_ID, id);
  return item;
}

// Lets a unique_ptr release the list through delete_RestartList, so a test that stops at a failed
// assertion still frees it.
struct ListDeleter {
  void operator()(RestartList_t *list) const { delete_RestartList(list); }
};
using ListPtr = std::unique_ptr<RestartList_t, ListDeleter>;

// Gives each test an empty list on top of the scripted session. The list is made after the
// session's set-up and released before its tear-down.
class RestartEntries : public scripted::SessionTest {
 protected:
  void SetUp() override {
    scripted::SessionTest::SetUp();
    list_.reset(new_RestartList());
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    list_.reset();
    scripted::SessionTest::TearDown();
  }
  RestartEntry_t *create(const Bytes &item, const Bytes &block, const char *node = "NODE", const char *owner = "ann") {
    return createRestartEntry(list_.get(), item.data(), block.data(), static_cast<uint16_t>(block.size()), node, owner);
  }
  ListPtr list_;
};

TEST_F(RestartEntries, EveryFieldFromItemAndBlock) {
  // Object types 2 and prompt mode 1 differ from answerItem's defaults and from each other, so a
  // mix-up of the two fields would show.
  Bytes item = answerItem(0xCAFE0001, 2, 1);
  RestartEntry_t *entry = create(item, optionsBlock(1, 4, 1, "/home/ann/*", "/x/", 1));
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->nodeName, "NODE");
  EXPECT_STREQ(entry->ownerName, "ann");
  EXPECT_EQ(0, std::memcmp(&entry->started, item.data() + RESTORE_OPT_STARTED, 7));
  EXPECT_EQ(0, std::memcmp(&entry->pointInTime, item.data() + RESTORE_OPT_POINT_IN_TIME, 7));
  EXPECT_EQ(entry->objectTypes, 2);
  EXPECT_EQ(entry->promptMode, 1);
  // The two request bytes come from the item: the 2 at RESTORE_OPT_CONSTANT and the 1 at
  // RESTORE_OPT_IF_NEWER.
  EXPECT_EQ(entry->requestBytes[0], 2);
  EXPECT_EQ(entry->requestBytes[1], 1);
  EXPECT_EQ(entry->txnByteLimit, 25600u);
  EXPECT_EQ(entry->confirmFileSize, 1048576u);
  EXPECT_EQ(entry->restoreId, 0xCAFE0001u);
  EXPECT_EQ(entry->preservePath, 1);
  EXPECT_EQ(entry->replaceMode, 4);
  EXPECT_EQ(entry->subdirectories, 1);
  EXPECT_EQ(entry->ifNewer, 1);
  EXPECT_STREQ(entry->sourceName, "/home/ann/*");
  EXPECT_STREQ(entry->destinationName, "/x/");
}

TEST_F(RestartEntries, OwnerWildcardAndNoDestination) {
  RestartEntry_t *entry = create(answerItem(1), optionsBlock(2, 1, 0, "/home/ann/a", "", 0), "NODE", "\x18");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->ownerName, "*");
  EXPECT_STREQ(entry->destinationName, "") << "a destination length of 0 leaves the field empty";
  // The item says 1 for if-newer and the block says 0. The entry's flag follows the block, while
  // the item's byte goes to requestBytes.
  EXPECT_EQ(entry->ifNewer, 0);
  // The literal is split because a hex escape takes in every hex digit that follows: "\x18ann"
  // would read the 'a' as part of the number.
  entry = create(answerItem(2), optionsBlock(2, 1, 0, "/a", "", 0), "NODE", "\x18" "ann");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->ownerName, "*") << "an owner beginning with the wildcard byte";
}

// Names of the longest size the fields hold are taken whole.
TEST_F(RestartEntries, LongestNamesFit) {
  // One less than the field, which leaves the last byte for the NUL. One character more is among
  // the refused cases of the next test.
  std::string longest(RL_FULL_NAME_SIZE - 1, 'n');
  longest[0] = '/';
  RestartEntry_t *entry = create(answerItem(1), optionsBlock(2, 1, 0, longest, longest, 1),
                                 std::string(64, 'N').c_str(), std::string(64, 'o').c_str());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::strlen(entry->sourceName), longest.size());
  EXPECT_EQ(std::strlen(entry->destinationName), longest.size());
  EXPECT_EQ(std::strlen(entry->nodeName), 64u);
  EXPECT_EQ(entry->ifNewer, 1);
}

// A damaged block or name never reaches past its buffer: the entry is
// refused and the refusal traced.
TEST_F(RestartEntries, DamagedBlocksAreRefused) {
  Bytes good = optionsBlock(2, 1, 1, "/home/a", "/x/", 1);  // s = 8 at 3, d = 4 at 13
  // Overwrites bytes in a copy without changing its size, so a length field disagrees with the
  // text behind it.
  auto with = [&good](size_t at, std::initializer_list<unsigned char> bytes) {
    Bytes block = good;
    std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<long>(at));
    return block;
  };
  Bytes withoutFlag(good.begin(), good.end() - 1);
  std::string tooLong(RL_FULL_NAME_SIZE, 'n');
  // The sound block has 20 bytes: source text at 5 to 12, destination length at 13, its text at 15
  // to 18, the flag at 19. Source length 7 ends on the 'a' at 11 instead of the NUL. Destination
  // length 5 takes in the flag's byte, and length 3 ends on the '/' at 17.
  struct Case {
    const char *what;
    Bytes block;
    std::string node = "NODE";
    std::string owner = "ann";
  } cases[] = {
      {"empty block", {}},
      {"shorter than the fixed bytes", Bytes(good.begin(), good.begin() + 7)},
      {"source length 0", with(3, {0, 0})},
      {"source past the block", with(3, {0, 200})},
      {"source length far past the block", with(3, {0xff, 0xff})},
      {"source without its NUL", with(3, {0, 7})},
      {"destination past the block", with(13, {0, 5})},
      {"destination length far past the block", with(13, {0xff, 0xff})},
      {"destination without its NUL", with(13, {0, 3})},
      {"no room for the if-newer flag", withoutFlag},
      {"source longer than its field", optionsBlock(2, 1, 0, tooLong, "", 0)},
      {"destination longer than its field", optionsBlock(2, 1, 0, "/a", tooLong, 0)},
      {"node name of 65 characters", good, std::string(65, 'N')},
      {"owner name of 65 characters", good, "NODE", std::string(65, 'o')},
  };
  // The refusal is checked through its trace line, which needs the general trace switched on.
  Trace[TR_GENERAL] = 1;
  for (const Case &c : cases) {
    // The search starts where the trace ended before this case, so the line of an earlier refusal
    // cannot satisfy it.
    size_t traced = trace_.text().size();
    // The block alone on the heap, so that a read past it is seen.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[c.block.size() + 1]);
    std::copy(c.block.begin(), c.block.end(), exact.get());
    Bytes item = answerItem(77);
    EXPECT_EQ(createRestartEntry(list_.get(), item.data(), exact.get(), static_cast<uint16_t>(c.block.size()),
                                 c.node.c_str(), c.owner.c_str()),
              nullptr)
        << c.what;
    EXPECT_NE(trace_.text().find("restore 77 skipped", traced), std::string::npos) << c.what;
  }
  EXPECT_NE(create(answerItem(1), good), nullptr) << "the block the damaged ones came from is sound";
}

TEST_F(RestartEntries, ListKeepsEntriesInOrder) {
  RestartList_t *list = list_.get();
  EXPECT_EQ(list->GetNumEntries(list), 0);
  // Positions count from 0, and a position at or past the number of entries gives null, as it does
  // again below for 3 of 3.
  EXPECT_EQ(list->GetItemAt(list, 0), nullptr);
  for (uint32_t id = 1; id <= 3; ++id) {
    Bytes item = answerItem(id);
    Bytes block = optionsBlock(2, 1, 0, "/home/f" + std::to_string(id), "", 0);
    RestartEntry_t *entry = list->AddRestartItem(list, item.data(), block.data(), static_cast<uint16_t>(block.size()),
                                                 "NODE", "ann");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->listNode, nullptr);
  }
  ASSERT_EQ(list->GetNumEntries(list), 3);
  EXPECT_EQ(list->GetItemAt(list, 0)->restoreId, 1u);
  EXPECT_STREQ(list->GetItemAt(list, 2)->sourceName, "/home/f3");
  EXPECT_EQ(list->GetItemAt(list, 3), nullptr);
  Bytes bad = {1, 2, 3};
  Bytes item = answerItem(9);
  EXPECT_EQ(list->AddRestartItem(list, item.data(), bad.data(), 3, "NODE", "ann"), nullptr);
  EXPECT_EQ(list->GetNumEntries(list), 3) << "a refused entry is not listed";

  // RemTable empties the list but does not end it: the same list object must accept the next item.
  RemTable(list);
  EXPECT_EQ(list->GetNumEntries(list), 0);
  Bytes block = optionsBlock(2, 1, 0, "/again", "", 0);
  ASSERT_NE(list->AddRestartItem(list, item.data(), block.data(), static_cast<uint16_t>(block.size()), "N", "o"),
            nullptr)
      << "the list takes entries again after RemTable";
  EXPECT_EQ(list->GetNumEntries(list), 1);
}

// ---- The query ---------------------------------------------------------------

using scripted::endTxn;

// A VB_RestoreQryResp for the item and block.
Bytes answer(const Bytes &item, const Bytes &block, const std::string &owner = "ann") {
  // The node name in the answer is fixed, since the tests vary just the owner, the item and the
  // block.
  return scripted::restoreQryAnswer("NODE", owner, item, block);
}

// Runs the query over the scripted session: script_.toClient holds the answers still to be read,
// script_.fromClient the verbs sent.
class RestartQuery : public RestartEntries {
 protected:
  int query() { return rmGetRestartList(sess_, "node", "ann", list_.get()); }
};

// 24 bytes: five before the source, 12 of source with its NUL, two of destination length, four of
// destination and the flag.
const Bytes goodBlock = optionsBlock(2, 1, 1, "/home/ann/*", "/x/", 0);

TEST_F(RestartQuery, BeginsATransactionAndAsks) {
  // The lone EndTxn lets the query finish. Its result is left to the next test, as what counts
  // here is what was sent.
  script_.toClient = {endTxn(TXN_VOTE_COMMIT, 0)};
  query();
  ASSERT_EQ(script_.fromClient.size(), 2u);
  // A verb starts with two length bytes, and its code is the third byte.
  EXPECT_EQ(script_.fromClient[0][2], VERB_BEGIN_TXN);
  EXPECT_EQ(script_.fromClient[1][2], VERB_RESTORE_QRY);
}

// What the query gives for the ways its answers end.
TEST_F(RestartQuery, Results) {
  Bytes first = answer(answerItem(1), goodBlock);
  // The owner is the wildcard byte, which the last check of this test expects as "*" in the list.
  Bytes second = answer(answerItem(2), goodBlock, "\x18");
  // Cut to 21 bytes, the block ends inside its destination, which needs bytes 19 to 22. The verb
  // around it is still well formed, so the entry is skipped and the query goes on.
  Bytes damaged = answer(answerItem(3), Bytes(goodBlock.begin(), goodBlock.end() - 3));
  // The entry count is checked for failed queries too: entries added before an error stay in the
  // list. A script that runs out of answers plays the lost connection.
  struct Case {
    const char *what;
    std::deque<Bytes> answers;
    int rc;
    uint16_t entries;
  } cases[] = {
      {"none: the end at once", {endTxn(TXN_VOTE_COMMIT, 0)}, RC_NOTHING_FOUND, 0},
      {"none: the server's no-match abort", {endTxn(TXN_VOTE_ABORT, 2)}, RC_NOTHING_FOUND, 0},
      {"two restores", {first, second, endTxn(TXN_VOTE_COMMIT, 0)}, 0, 2},
      {"a damaged one skipped", {first, damaged, endTxn(TXN_VOTE_COMMIT, 0)}, 0, 1},
      {"only damaged ones: none", {damaged, endTxn(TXN_VOTE_COMMIT, 0)}, RC_NOTHING_FOUND, 0},
      // An error is neither "none" nor success, with or without entries.
      {"an abort reason", {endTxn(TXN_VOTE_ABORT, 7)}, 7, 0},
      {"an abort after an entry", {first, endTxn(TXN_VOTE_ABORT, 7)}, 7, 1},
      {"the connection lost after an entry", {first}, RC_COMM_FAILURE, 1},
      {"another verb after an entry", {first, {0, 4, 24, 0xA5}}, RC_PROTOCOL_ERROR, 1},
  };
  for (const Case &c : cases) {
    // Emptied for each case, so that the count is that of this query alone.
    RemTable(list_.get());
    script_.toClient = c.answers;
    EXPECT_EQ(query(), c.rc) << c.what;
    EXPECT_EQ(list_->GetNumEntries(list_.get()), c.entries) << c.what;
    EXPECT_TRUE(script_.toClient.empty()) << c.what << ": every answer read";
  }
  RemTable(list_.get());
  script_.toClient = {first, second, endTxn(TXN_VOTE_COMMIT, 0)};
  ASSERT_EQ(query(), 0);
  EXPECT_STREQ(list_->GetItemAt(list_.get(), 1)->ownerName, "*");
}

// An answer the client cannot read ends the query with 136, and the rest
// of the server's answers up to its EndTxn are read and dropped, so that
// the next exchange on the session starts in step.
TEST_F(RestartQuery, UnreadableAnswerLeavesTheSessionInStep) {
  Bytes first = answer(answerItem(1), goodBlock);
  // As many characters as the name size, which leaves no room for a NUL.
  Bytes ownerTooLong = answer(answerItem(2), goodBlock, std::string(RESTORE_QRY_NAME_SIZE, 'o'));
  Bytes blockPastTheVerb = answer(answerItem(3), goodBlock);
  // The block's length field now says 25 where 24 bytes follow, so the block would end one byte
  // past the verb.
  SetTwo(blockPastTheVerb.data() + 51, static_cast<uint16_t>(goodBlock.size() + 1));
  for (const Bytes &unreadable : {ownerTooLong, blockPastTheVerb}) {
    RemTable(list_.get());
    // The unreadable answer stands between two good ones: the later one shows that the query reads
    // on up to the EndTxn. Unlike a damaged block in a readable verb, this is an error and not a
    // skipped entry.
    script_.toClient = {first, unreadable, answer(answerItem(4), goodBlock), endTxn(TXN_VOTE_COMMIT, 0)};
    EXPECT_EQ(query(), RC_PROTOCOL_ERROR);
    EXPECT_TRUE(script_.toClient.empty()) << "answers left unread after the unreadable one";
  }
}

TEST_F(RestartQuery, SendFailuresAreReturned) {
  // The first send is the BeginTxn and the second the restore query, so either failure must come
  // back as the result.
  for (int failAt : {1, 2}) {
    script_.fromClient.clear();
    script_.failSendAt = failAt;
    EXPECT_EQ(query(), RC_COMM_FAILURE) << "send " << failAt;
  }
}

// A true result from the hook makes the pool's allocation fail.
kvBool_t failAllocations() { return bTrue; }

// When the pool runs out, the rest of the answers are still read so the
// session stays in step, and the result says an entry was not added.
TEST_F(RestartQuery, FullPoolGivesMinusOne) {
  RemTable(list_.get());  // the next entry needs a new pool
  mpSetAllocFailHook(failAllocations);
  script_.toClient = {answer(answerItem(1), goodBlock), answer(answerItem(2), goodBlock), endTxn(TXN_VOTE_COMMIT, 0)};
  int rc = query();
  // The hook is global to the pools, so it is taken out before the checks and cannot fail
  // allocations made later.
  mpSetAllocFailHook(nullptr);
  EXPECT_EQ(rc, RL_NOT_ADDED);
  EXPECT_TRUE(script_.toClient.empty());
  EXPECT_EQ(list_->GetNumEntries(list_.get()), 0);
}

// ---- Back to a restore specification ------------------------------------

// The server's file spaces the fake table knows, by name.
std::map<std::string, uint32_t> serverSpaces;
// Stands behind the _CorrSInfo pointer that fakeFindItem hands out. fakeGetfsID casts it back, so
// the two must agree on this type.
struct FakeEntry {
  uint32_t fsID;
};
// One entry serves every lookup, so a found pointer describes a file space only until the next
// successful lookup overwrites it.
FakeEntry fakeEntry;

// Reports success without fetching anything, as the answers come from serverSpaces.
int fakeGetTable(corrSTable_t *) { return 0; }
// Looks up by name alone and gives null for a name the map does not hold, which is how a test
// makes a file space unknown.
_CorrSInfo *fakeFindItem(corrSTable_t *, uint32_t, const char *name) {
  auto found = serverSpaces.find(name);
  if (found == serverSpaces.end()) return nullptr;
  fakeEntry.fsID = found->second;
  return reinterpret_cast<_CorrSInfo *>(&fakeEntry);
}
uint32_t fakeGetfsID(corrSTable_t *, _CorrSInfo *entry) { return reinterpret_cast<FakeEntry *>(entry)->fsID; }

// Surrounds rmInitRestartObjs with what it works on: a mount table of its own, an options object,
// a fake file-space table and a restore object. Results then do not depend on the machine's real
// mounts.
class RestartSpec : public RestartEntries {
 protected:
  void SetUp() override {
    RestartEntries::SetUp();
    // A writable array, because mkdtemp puts the generated name in place of the X characters.
    char pattern[] = "/tmp/restartspec.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    std::ofstream(directory_ + "/mounts") << "/dev/sda1 / ext4 rw 0 0\n/dev/sda2 /home ext4 rw 0 0\n";
    fsSetMountTablePath((directory_ + "/mounts").c_str());
    optionObject_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(optionObject_, nullptr);
    // The options pointer is global. The previous one is kept so that TearDown can put it back
    // before this fixture's object is deleted.
    savedObject_ = optionObjectP;
    optionObjectP = optionObject_;
    serverSpaces = {{"/", 1}, {"/home", 2}};
    // These three functions are the ones the fake provides; the value-initialised table leaves the
    // rest null.
    table_.ctGetTable = fakeGetTable;
    table_.ctFindItem = fakeFindItem;
    table_.ctGetfsID = fakeGetfsID;
    table_.privData = &private_;
    obj_ = new_RestoreObj(sess_, RM_TYPE_RESTORE, nullptr, nullptr);
    ASSERT_NE(obj_, nullptr);
    spec_ = RestoreSpec{};
  }
  void TearDown() override {
    // The specification and the restore object go first, while the options and the session still
    // exist. TearDown runs even when SetUp failed an assertion, hence the null check on the
    // object.
    rmDestroyRestSpec(&spec_);
    if (obj_ != nullptr) delete_RestoreObj(obj_);
    optionObjectP = savedObject_;
    delete_optionObject(optionObject_);
    // A node name placed in the table's private data during a test is allocated memory and is
    // released here.
    if (private_.nodeName != nullptr) KVO_FREE(private_.nodeName);
    // The path is reset before the directory goes, so later tests do not look for the removed
    // file.
    fsSetMountTablePath(nullptr);
    std::string command = "rm -rf '" + directory_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    RestartEntries::TearDown();
  }
  // An entry of the list for this item and block.
  RestartEntry_t *entry(const Bytes &item, const Bytes &block, const char *owner = "ann") {
    RestartEntry_t *made = create(item, block, "NODE", owner);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_NE(made, nullptr);
    return made;
  }
  int init(const RestartEntry_t *from) { return rmInitRestartObjs(obj_, &spec_, from, &table_); }

  std::string directory_;
  corrSTable_t table_{};
  corrSPrivate private_{};
  RestoreObj *obj_ = nullptr;
  RestoreSpec spec_{};

 private:
  optionObject *optionObject_ = nullptr;
  optionObject *savedObject_ = nullptr;
};

TEST_F(RestartSpec, SourceDestinationAndModes) {
  RestartEntry_t *from = entry(answerItem(5, 5, 2), optionsBlock(2, 2, 1, "/home/ann/*", "/x/", 1));
  ASSERT_EQ(init(from), 0);
  ASSERT_NE(spec_.source, nullptr);
  // The longest mount point that leads the name is /home, and the fake table gives it id 2.
  EXPECT_STREQ(spec_.source->fs, "/home");
  EXPECT_EQ(spec_.source->fsID, 2u);
  ASSERT_NE(spec_.destination, nullptr);
  EXPECT_STREQ(spec_.nodeName, "NODE");
  EXPECT_STREQ(spec_.ownerName, "ann");
  EXPECT_STREQ(spec_.operandText, "/home/ann/*");
  EXPECT_EQ(spec_.pointInTimeGiven, 1u);
  EXPECT_EQ(0, std::memcmp(&spec_.pointInTime, &from->pointInTime, sizeof spec_.pointInTime));
  EXPECT_EQ(spec_.preservePath, 2u);
  EXPECT_EQ(spec_.subdirectories, 1u);
  EXPECT_EQ(spec_.ifNewer, 1u);
  EXPECT_EQ(spec_.restart, 1u) << "the server continues the stored restore";
  // The stored object types 5 set neither filter when the path is preserved with mode 2, so all
  // types are restored.
  EXPECT_EQ(spec_.filesOnly, 0u);
  EXPECT_EQ(spec_.directoriesOnly, 0u);
  EXPECT_EQ(obj_->typeFilter, static_cast<uint32_t>(RM_TYPES_ALL));
}

TEST_F(RestartSpec, NoDestinationGivesNull) {
  ASSERT_EQ(init(entry(answerItem(5, 5, 2, false), optionsBlock(2, 1, 0, "/home/ann/a", "", 0))), 0);
  EXPECT_EQ(spec_.destination, nullptr);
  EXPECT_EQ(spec_.pointInTimeGiven, 0u) << "minus infinity is no point in time";
}

TEST_F(RestartSpec, PreservePathNoneRestoresFilesOnly) {
  // Object types 2 asks for directories only, but preserve mode 0 turns the restore to files only.
  // The second run keeps the 2 and changes the mode to 1, and then the stored filter takes effect.
  ASSERT_EQ(init(entry(answerItem(5, 2, 2), optionsBlock(0, 1, 1, "/home/ann/*", "/x/", 0))), 0);
  EXPECT_EQ(spec_.filesOnly, 1u);
  EXPECT_EQ(spec_.directoriesOnly, 0u) << "files only wins over the stored directories-only filter";
  EXPECT_EQ(obj_->typeFilter, static_cast<uint32_t>(RM_TYPES_FILES));
  ASSERT_EQ(init(entry(answerItem(5, 2, 2), optionsBlock(1, 1, 1, "/home/ann/*", "", 0))), 0);
  EXPECT_EQ(spec_.directoriesOnly, 1u);
  EXPECT_EQ(obj_->typeFilter, static_cast<uint32_t>(RM_TYPES_DIRECTORIES));
}

TEST_F(RestartSpec, ReplaceModeGivesTheObjectDecision) {
  // Prompt and no both give RM_DECIDE_ASK, so the decision alone cannot tell them apart. The
  // specification's replaceMode keeps the stored value, which is why both are checked.
  struct Case {
    uint8_t replaceMode;
    uint8_t decision;
  } cases[] = {{RM_REPLACE_PROMPT, RM_DECIDE_ASK}, {RM_REPLACE_YES, RM_DECIDE_REPLACE},
               {RM_REPLACE_NO, RM_DECIDE_ASK}, {RM_REPLACE_ALL, RM_DECIDE_FORCE}};
  for (const Case &c : cases) {
    ASSERT_EQ(init(entry(answerItem(5), optionsBlock(2, c.replaceMode, 0, "/home/a", "", 0))), 0);
    EXPECT_EQ(spec_.replaceMode, c.replaceMode);
    EXPECT_EQ(spec_.objectDecision, c.decision) << "replace mode " << int(c.replaceMode);
  }
}

TEST_F(RestartSpec, PromptModeSetsMountPromptingAndTheWait) {
  ASSERT_EQ(init(entry(answerItem(5, 5, RM_PROMPT_VERBOSE), optionsBlock(2, 1, 0, "/home/a", "", 0))), 0);
  EXPECT_TRUE(sess_->sessGetBool(sess_, SESS_KEY_MOUNT_PROMPTING));
  EXPECT_EQ(obj_->mediaWaitMode, RA_MOUNT_WAIT);
  EXPECT_EQ(spec_.promptMode, static_cast<uint32_t>(RM_PROMPT_VERBOSE));
  // The second run uses the same session and restore object, so quiet mode has to clear the flag
  // and change the wait that verbose mode set.
  ASSERT_EQ(init(entry(answerItem(5, 5, RM_PROMPT_QUIET), optionsBlock(2, 1, 0, "/home/a", "", 0))), 0);
  EXPECT_FALSE(sess_->sessGetBool(sess_, SESS_KEY_MOUNT_PROMPTING));
  EXPECT_EQ(obj_->mediaWaitMode, RA_MOUNT_WAIT_ALL);
}

TEST_F(RestartSpec, UnknownFileSpaceGives133) {
  // "/srv/a" lies on the local mount /, which the server's map no longer holds, so the lookup
  // gives null.
  serverSpaces = {{"/home", 2}};
  EXPECT_EQ(init(entry(answerItem(5), optionsBlock(2, 1, 0, "/srv/a", "", 0))), RC_FILESPACE_UNKNOWN);
  EXPECT_EQ(spec_.source, nullptr);
  // Here the name is found but its id is 0, which must count as unknown too. In both cases no
  // source may be left in the specification.
  serverSpaces = {{"/home", 0}};
  EXPECT_EQ(init(entry(answerItem(5), optionsBlock(2, 1, 0, "/home/a", "", 0))), RC_FILESPACE_UNKNOWN)
      << "a file-space id of 0";
  EXPECT_EQ(spec_.source, nullptr);
}

}  // namespace
