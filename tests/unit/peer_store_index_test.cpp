// The stand-in store's look-up of an object's data by id: after every kind of
// change (commits, refused and taken-back transactions, deactivations,
// renames, file-space deletions, archive copies) and after the store is read
// back from its journal, it answers exactly what a walk over every stored
// version and archive copy answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "peer_store_support.h"
#include "store.h"

namespace {

using peer::DataExtent;
using peer::ObjectId;
using peer::ObjectName;
using peer::StagedWork;
using peer::Store;
using Kind = StagedWork::Kind;

// One fixed, value-initialised date goes into each commit and prepare below, so no outcome depends
// on the clock.
const peer::WireDate when{};

// What the store holds, found by walking all of it.
std::map<ObjectId, DataExtent> scanned(const Store &store, const std::string &node, const std::vector<ObjectId> &ids,
                                       bool backups, bool archives) {
  // Both sides of the later comparison are maps keyed by id, so an id listed twice among the
  // candidates gives one entry, and an id not found gives none.
  std::map<ObjectId, DataExtent> found;
  auto wanted = [&](ObjectId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  if (backups)
    for (const auto &[name, versions] : store.versionsByName(node))
      for (const peer::BackupVersion &version : versions)
        if (wanted(version.id)) found[version.id] = version.data;
  if (archives)
    for (const peer::ArchiveCopy &copy : store.archives(node))
      if (wanted(copy.id)) found[copy.id] = copy.data;
  return found;
}

// Every id the store ever handed out in this history, and some it never did.
std::vector<ObjectId> candidateIds(const Store &store, const std::string &node) {
  std::vector<ObjectId> ids = {0, 1, 0xffffffffffffffffULL};
  // The high half is sequence / 2 and the low half is the sequence itself, so 5 gives
  // 0x0000000200000005. Sequence 1 gives plain 1 again, a harmless repeat of the list above.
  for (uint64_t sequence = 1; sequence <= 40; ++sequence)
    ids.push_back((sequence / 2) << 32 | static_cast<uint32_t>(sequence));
  for (const auto &[name, versions] : store.versionsByName(node))
    for (const peer::BackupVersion &version : versions) ids.push_back(version.id);
  return ids;
}

// Runs all four flag pairs. With both flags off the scan is empty, so the look-up must be empty
// too. The string parameter hides the file-level date of the same name and serves as the failure
// label.
void expectIndexMatchesScan(const Store &store, const std::string &node, const std::string &when) {
  std::vector<ObjectId> ids = candidateIds(store, node);
  for (bool backups : {true, false})
    for (bool archives : {true, false})
      EXPECT_EQ(store.extents(node, ids, backups, archives), scanned(store, node, ids, backups, archives))
          << when << " backups " << backups << " archives " << archives;
}

// A small driver over the store: each step stages work with fresh data.
class History {
 public:
  explicit History(Store &store) : store_(store) {}

  // The two insert kinds append their bytes as soon as the item is built, before any commit; other
  // kinds leave the extent at its default. The counter keeps contents apart: two first inserts of
  // "a" store "a1" and "a2". Items in a braced list are built left to right, so their data is
  // appended in that order.
  StagedWork work(Kind kind, const std::string &low, uint32_t fileSpace = 1) {
    StagedWork item;
    item.kind = kind;
    item.name = ObjectName{fileSpace, "/home/ann/", low, 1};
    item.owner = "ann";
    if (kind == Kind::backupInsert || kind == Kind::archiveInsert) {
      std::string bytes = low + std::to_string(++made_);
      EXPECT_TRUE(store_.appendData(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), item.data));
    }
    return item;
  }
  uint8_t commit(const std::vector<StagedWork> &items) { return store_.commit("ann", items, when); }
  // Applied, then taken back as an abort after the commit vote does.
  void takeBack(const std::vector<StagedWork> &items) {
    // A failed assertion here returns from this helper alone, before settle is reached; the
    // calling history carries on.
    ASSERT_EQ(store_.prepare("ann", items, when), 0);
    store_.settle(false);
  }
  // Returns 0 when the node has no archive copies.
  ObjectId firstArchive() {
    std::vector<peer::ArchiveCopy> copies = store_.archives("ann");
    return copies.empty() ? 0 : copies.front().id;
  }

 private:
  // Held by reference, so the driver must not be used once its store has been reset.
  Store &store_;
  int made_ = 0;
};

struct HistoryCase {
  const char *name;
  std::function<void(History &, Store &)> run;
};

void PrintTo(const HistoryCase &history, std::ostream *out) { *out << history.name; }

// Takes the item by value and copies the whole name first, so the file space and directory stay
// the same and the last part alone changes.
StagedWork renamed(StagedWork item, const std::string &to) {
  item.newName = item.name;
  item.newName.low = to;
  return item;
}

const std::vector<HistoryCase> histories = {
    {"one insert per transaction",
     [](History &h, Store &) {
       for (const char *low : {"a", "b", "c"}) ASSERT_EQ(h.commit({h.work(Kind::backupInsert, low)}), 0);
     }},
    {"new versions deactivate the old ones",
     [](History &h, Store &) {
       for (int i = 0; i < 4; ++i) ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "a")}), 0);
     }},
    {"a refused change takes back the whole transaction",
     [](History &h, Store &) {
       // The refused transaction comes between two good ones: entries left over from "b" or the
       // second "a" would show up as a difference once "c" has been added.
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "a")}), 0);
       // The update of an object with no active version fails after two inserts.
       EXPECT_NE(h.commit({h.work(Kind::backupInsert, "b"), h.work(Kind::backupInsert, "a"),
                           h.work(Kind::backupUpdate, "none")}),
                 0);
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "c")}), 0);
     }},
    {"an abort after the vote takes back inserts and their ids",
     [](History &h, Store &) {
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "a")}), 0);
       h.takeBack({h.work(Kind::backupInsert, "a"), h.work(Kind::backupInsert, "b"),
                   h.work(Kind::archiveInsert, "c")});
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "d"), h.work(Kind::archiveInsert, "e")}), 0);
     }},
    {"deactivated versions stay retrievable",
     [](History &h, Store &) {
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "a"), h.work(Kind::backupInsert, "b")}), 0);
       ASSERT_EQ(h.commit({h.work(Kind::backupDelete, "a")}), 0);
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "a")}), 0);
     }},
    {"renames and rebinds keep ids, also when taken back",
     [](History &h, Store &) {
       // Two versions of one name in a single transaction, so the rename that follows has to deal
       // with a name that already has a history.
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "a"), h.work(Kind::backupInsert, "a")}), 0);
       ASSERT_EQ(h.commit({renamed(h.work(Kind::backupRename, "a"), "z")}), 0);
       StagedWork rebind = h.work(Kind::backupRebind, "z");
       rebind.managementClass = 4;
       // Order matters: the insert adds to "z", the rebind then works on it, and the rename moves
       // it to "y" last. Taking this back has to undo all three kinds of change together.
       h.takeBack({h.work(Kind::backupInsert, "z"), rebind, renamed(h.work(Kind::backupRename, "z"), "y")});
     }},
    {"archive copies beside versions of the same name",
     [](History &h, Store &) {
       ASSERT_EQ(h.commit({h.work(Kind::archiveInsert, "a"), h.work(Kind::backupInsert, "a"),
                           h.work(Kind::archiveInsert, "a")}),
                 0);
       StagedWork drop = h.work(Kind::archiveDelete, "a");
       // Two archive copies share the name "a", so the name alone can't tell which one to drop;
       // the id does.
       drop.archiveId = h.firstArchive();
       ASSERT_EQ(h.commit({drop}), 0);
     }},
    {"a file space's versions dropped, another's kept",
     [](History &h, Store &store) {
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "a", 1), h.work(Kind::backupInsert, "a", 2),
                           h.work(Kind::archiveInsert, "b", 1), h.work(Kind::backupInsert, "a", 1)}),
                 0);
       // File space 1 holds two versions of "a" and the archive copy "b". The backup-only deletion
       // is aimed at the versions, while "b" and the "a" of file space 2 should still be found.
       ASSERT_EQ(store.deleteFileSpace("ann", 1, peer::fileSpaceDeleteBackup), 0);
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "c", 2)}), 0);
     }},
    {"a whole file space dropped",
     [](History &h, Store &store) {
       ASSERT_EQ(h.commit({h.work(Kind::backupInsert, "a", 1), h.work(Kind::archiveInsert, "b", 1),
                           h.work(Kind::backupInsert, "a", 2)}),
                 0);
       ASSERT_EQ(store.deleteFileSpace("ann", 2, peer::fileSpaceDeleteAll), 0);
       ASSERT_EQ(store.deleteFileSpace("ann", 1, peer::fileSpaceDeleteArchive), 0);
     }},
};

class StoreIndex : public StoreDirectoryTest<HistoryCase> {
 protected:

  // A store with the two file spaces the histories use.
  std::unique_ptr<Store> openStore(const std::string &directory) {
    auto store = std::make_unique<Store>(directory);
    std::string error;
    EXPECT_EQ(store->open(error), 0) << error;
    // Also used for reopening: a store read back from its journal already has its file spaces, and
    // they are added just when there are none. The order of adding matters, as the histories refer
    // to them as 1 and 2.
    if (store->fileSpaces("ann").empty()) {
      store->addFileSpace("ann", "/home");
      store->addFileSpace("ann", "/srv");
    }
    return store;
  }
};

TEST_P(StoreIndex, LooksUpWhatAFullWalkFinds) {
  const HistoryCase &history = GetParam();
  // The empty path gives the store kept in memory, and the second a store on disk; each starts
  // fresh and runs the same history.
  for (const std::string &directory : {std::string{}, directory_ + "/store"}) {
    std::unique_ptr<Store> store = openStore(directory);
    History driver(*store);
    history.run(driver, *store);
    expectIndexMatchesScan(*store, "ann", directory.empty() ? "in memory" : "on disk");
    EXPECT_EQ(store->extents("bob", candidateIds(*store, "ann"), true, true).size(), 0u) << "another node";
    if (directory.empty()) continue;
    // Read back from the journal: the same answers, and the same as before.
    std::vector<ObjectId> ids = candidateIds(*store, "ann");
    // Taken before the reset, because a version lost in reading back would be missing from both
    // the look-up and the walk, and those two would still agree.
    std::map<ObjectId, DataExtent> before = store->extents("ann", ids, true, true);
    // The first store is closed before another opens the same directory.
    store.reset();
    std::unique_ptr<Store> reread = openStore(directory);
    expectIndexMatchesScan(*reread, "ann", "read back");
    EXPECT_EQ(reread->extents("ann", ids, true, true), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Histories, StoreIndex, ::testing::ValuesIn(histories),
                         caseTestName<HistoryCase>);

// Each id asked for once, in the order asked, however many the store holds.
TEST(StoreIndexLookUp, AnswersOnlyTheIdsAsked) {
  Store store;
  store.addFileSpace("ann", "/home");
  History driver(store);
  std::vector<StagedWork> many;
  for (int i = 0; i < 200; ++i) many.push_back(driver.work(Kind::backupInsert, "f" + std::to_string(i)));
  ASSERT_EQ(driver.commit(many), 0);
  std::vector<peer::BackupVersion> all = store.versions("ann");
  ASSERT_EQ(all.size(), 200u);
  // Two real ids and one made up: a result of size 2 shows that an unknown id is left out, not
  // answered with an empty extent.
  std::map<ObjectId, DataExtent> some = store.extents("ann", {all[7].id, all[150].id, 12345}, true, false);
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[all[7].id], all[7].data);
  EXPECT_EQ(some[all[150].id], all[150].data);
  EXPECT_TRUE(store.extents("ann", {all[7].id}, false, true).empty()) << "a version is no archive copy";
}

}  // namespace
