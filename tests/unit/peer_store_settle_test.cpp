// The stand-in store's two ways to prepare a transaction: with work it only
// reads, and with work it may keep (the session's way, whose transactions of
// inserts alone are answered before their changes are made). Each history
// runs on two stores, one each way, and both must hold the same at every
// look: between prepare and settle, after it, and read back from the journal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "peer_store_support.h"
#include "store.h"

namespace {

using peer::ObjectName;
using peer::StagedWork;
using peer::Store;
using Kind = StagedWork::Kind;

// Runs every history of the table against two stores side by side, one given its staged work to
// read and the other given it to keep, and compares them through a text dump of what they hold. A
// history drives a Pair through items, prepare, settle and sometimes a comparison in between; the
// test body compares once more at the end and reopens both stores. Data has to be appended before
// the prepare, because the staged work carries the extent that the append filled in. A new Pair is
// built for the pass in memory and for the one on disk, so no state crosses from one to the other.
const peer::WireDate stamp{0x07, 0xea, 12, 28, 11, 30, 0};

// Everything a node holds, as text: versions and archive copies with their
// ids, names, states and data.
std::string contents(const Store &store) {
  std::ostringstream out;
  // The dump holds extents, not bytes, so a difference in where data was put shows even when the
  // bytes agree. Byte 5 of the deactivation date is 30 for a version deactivated under the stamp
  // above and 0 for an all-zero date.
  for (const auto &[name, versions] : store.versionsByName("ann"))
    for (const peer::BackupVersion &version : versions)
      out << "v " << version.id << ' ' << name.fileSpace << name.high << name.low << ' ' << int(name.type) << ' '
          << version.active << ' ' << int(version.deactivated[5]) << ' ' << version.data.offset << '+'
          << version.data.length << ' ' << version.owner << ' ' << version.managementClass << ' '
          << version.attributes.size() << ' ' << int(version.inserted[0]) << '\n';
  for (const peer::ArchiveCopy &copy : store.archives("ann"))
    out << "a " << copy.id << ' ' << copy.name.low << ' ' << copy.description << ' ' << copy.data.offset << '+'
        << copy.data.length << '\n';
  return out.str();
}

// One store prepared each way; every step is done on both.
class Pair {
 public:
  Pair(const std::string &directory, bool onDisk) {
    for (int i = 0; i < 2; ++i) {
      // Index 0 is the store that only reads its work, index 1 the one that may keep it. Each
      // needs a directory of its own, or the two journals would mix; an empty path stands for a
      // store in memory.
      directories_[i] = onDisk ? directory + (i == 0 ? "/read" : "/kept") : std::string{};
      stores_[i] = openStore(directories_[i]);
    }
  }

  // An item with data of its own in each store (the same bytes, so the same
  // extents).
  std::vector<StagedWork> items(std::vector<std::pair<Kind, std::string>> wanted) {
    std::vector<StagedWork> made;
    for (const auto &[kind, low] : wanted) {
      StagedWork item;
      item.kind = kind;
      item.name = ObjectName{1, "/home/ann", "/" + low, 1};
      item.owner = "ann";
      item.attributes = {1, 2, 3};
      item.description = "copy of " + low;
      // Only inserts carry data. Updates and deletions keep the extent a new StagedWork starts
      // with.
      if (kind == Kind::backupInsert || kind == Kind::archiveInsert) {
        // The counter makes every insert's bytes differ, even under a repeated name: the first
        // history appends "a1", "b2", "a3" and "c4".
        std::string bytes = low + std::to_string(++made_);
        // Both appends write to the same item.data, so the second store's extent is the one that
        // stays. That is right only while both stores have taken the same appends in the same
        // order.
        for (auto &store : stores_)
          EXPECT_TRUE(
              store->appendData(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), item.data));
      }
      made.push_back(item);
    }
    return made;
  }

  // Prepares on both; the reasons must agree.
  uint8_t prepare(const std::vector<StagedWork> &work) {
    peer::WorkJournal readJournal, keptJournal;
    uint8_t read = stores_[0]->prepare("ann", work, stamp, readJournal);
    // The second store gets a copy it can move from. Calling std::move on the const reference
    // would give a const rvalue, which cannot bind to a plain rvalue reference, and both stores
    // would then be prepared the same way.
    std::vector<StagedWork> given = work;
    uint8_t kept = stores_[1]->prepare("ann", std::move(given), stamp, keptJournal);
    EXPECT_EQ(read, kept) << "the reason of the prepare";
    return kept;
  }
  void settle(bool keep) {
    for (auto &store : stores_) store->settle(keep);
  }
  // Both stores hold the same.
  void expectSame(const std::string &when) { EXPECT_EQ(contents(*stores_[1]), contents(*stores_[0])) << when; }
  template <typename Step>
  void onBoth(Step step) {
    for (auto &store : stores_) step(*store);
  }
  // Each store read back from its journal holds what it held.
  void expectReadBack() {
    for (int i = 0; i < 2; ++i) {
      // In memory both paths are empty, so the first round returns and nothing is reopened.
      if (directories_[i].empty()) return;
      std::string before = contents(*stores_[i]);
      // The old Store is destroyed before the new one opens the same files, so two never share a
      // directory.
      stores_[i].reset();
      stores_[i] = openStore(directories_[i]);
      EXPECT_EQ(contents(*stores_[i]), before) << "read back, store " << i;
    }
    expectSame("both read back");
  }

 private:
  static std::unique_ptr<Store> openStore(const std::string &directory) {
    auto store = std::make_unique<Store>(directory);
    std::string error;
    EXPECT_EQ(store->open(error), 0) << error;
    // Added only when none was read back, so that reopening does not give the store a second file
    // space. The items all name file space 1.
    if (store->fileSpaces("ann").empty()) store->addFileSpace("ann", "/home");
    return store;
  }

  std::string directories_[2];
  std::unique_ptr<Store> stores_[2];
  // Counts inserts over the whole life of the Pair and is never set back, so later transactions go
  // on with new bytes.
  int made_ = 0;
};

struct SettleCase {
  const char *name;
  std::function<void(Pair &)> run;
};

void PrintTo(const SettleCase &history, std::ostream *out) { *out << history.name; }

// An ASSERT in a history leaves only its lambda; the test body still goes on to the final
// comparisons. Names must differ in their letters and digits, since the spaces and commas are
// dropped to form the test names.
const std::vector<SettleCase> histories = {
    {"inserts kept",
     [](Pair &p) {
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}, {Kind::archiveInsert, "b"}})), 0);
       p.settle(true);
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}, {Kind::backupInsert, "c"}})), 0);
       p.settle(true);
     }},
    {"inserts looked at before they are settled, then kept",
     [](Pair &p) {
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}, {Kind::backupInsert, "b"}})), 0);
       p.expectSame("prepared, not settled");
       p.settle(true);
     }},
    {"inserts taken back unseen, and their ids handed out again",
     [](Pair &p) {
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}})), 0);
       p.settle(true);
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}, {Kind::archiveInsert, "b"}})), 0);
       p.settle(false);
       p.expectSame("taken back");
       // The dump prints ids, so a store that reused the ids taken back and one that skipped them
       // would differ at this insert.
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "c"}})), 0);
       p.settle(true);
     }},
    {"inserts looked at, then taken back",
     [](Pair &p) {
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}})), 0);
       p.settle(true);
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}, {Kind::backupInsert, "b"}})), 0);
       p.expectSame("prepared, not settled");
       p.settle(false);
     }},
    {"a prepare never settled gives way to the next",
     [](Pair &p) {
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}})), 0);
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "b"}})), 0);
       p.settle(true);
     }},
    {"a prepare never settled, looked at, gives way to one that is taken back",
     [](Pair &p) {
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}})), 0);
       p.settle(true);
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}, {Kind::archiveInsert, "b"}})), 0);
       p.expectSame("prepared, not settled");
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "c"}})), 0);
       p.settle(false);
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "d"}})), 0);
       p.settle(true);
     }},
    {"a file-space change between prepare and settle comes after the inserts",
     [](Pair &p) {
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}, {Kind::archiveInsert, "b"}})), 0);
       p.onBoth([](Store &store) { store.deleteFileSpace("ann", 1, peer::fileSpaceDeleteBackup); });
       p.settle(true);
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "c"}})), 0);
       p.settle(true);
     }},
    {"a transaction with a change that is refused makes none of its inserts",
     [](Pair &p) {
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}})), 0);
       p.settle(true);
       // No object "none" exists, so the update is refused after an insert that would have passed
       // alone. The insert's data has already been appended by then.
       EXPECT_NE(p.prepare(p.items({{Kind::backupInsert, "b"}, {Kind::backupUpdate, "none"}})), 0);
       p.settle(false);
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "c"}})), 0);
       p.settle(true);
     }},
    {"inserts beside a deletion, looked at and kept",
     [](Pair &p) {
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}, {Kind::backupInsert, "b"}})), 0);
       p.settle(true);
       // The deletion means the transaction is no longer inserts alone, so this history covers the
       // other path of the keeping prepare.
       ASSERT_EQ(p.prepare(p.items({{Kind::backupDelete, "a"}, {Kind::backupInsert, "b"}})), 0);
       p.expectSame("prepared, not settled");
       p.settle(true);
     }},
    {"an empty transaction",
     [](Pair &p) {
       ASSERT_EQ(p.prepare({}), 0);
       p.settle(true);
       ASSERT_EQ(p.prepare(p.items({{Kind::backupInsert, "a"}})), 0);
       p.settle(true);
     }},
};

class StoreSettle : public StoreDirectoryTest<SettleCase> {};

TEST_P(StoreSettle, BothWaysHoldTheSame) {
  for (bool onDisk : {false, true}) {
    SCOPED_TRACE(onDisk ? "on disk" : "in memory");
    Pair pair(directory_, onDisk);
    GetParam().run(pair);
    pair.expectSame("at the end");
    pair.expectReadBack();
  }
}

INSTANTIATE_TEST_SUITE_P(Histories, StoreSettle, ::testing::ValuesIn(histories),
                         caseTestName<SettleCase>);

}  // namespace
