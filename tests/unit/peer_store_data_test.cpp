// The stand-in store's data file: appends of every size, transactions taken
// back to their mark, commits and reopening. Whatever the store keeps in
// memory or on disk, each extent reads back its own bytes, the size counts
// exactly the kept bytes, and the data file on disk holds every committed
// object's bytes once the commit is made and once the store is closed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "layouts.h"
#include "peer_store_support.h"
#include "store.h"

namespace {

using peer::Bytes;
using peer::DataExtent;
using peer::ObjectName;
using peer::StagedWork;
using peer::Store;

const peer::WireDate when{};

// One step: append an object of `size` bytes (in `pieces` data verbs),
// take back everything after the mark set at the last `mark` step, set a
// mark, or commit the objects appended since the last mark.
struct Step {
  enum Kind { append, mark, discard, commit } kind;
  size_t size = 0;
  unsigned pieces = 1;
};

struct DataCase {
  const char *name;
  std::vector<Step> steps;
};

void PrintTo(const DataCase &data, std::ostream *out) { *out << data.name; }

Step append(size_t size, unsigned pieces = 1) { return {Step::append, size, pieces}; }
Step mark() { return {Step::mark}; }
Step discard() { return {Step::discard}; }
Step commit() { return {Step::commit}; }

// Many small objects, objects far larger than a network buffer, and the
// sizes in between, so that appends land on both sides of any boundary
// where the store writes gathered bytes.
std::vector<Step> smallObjects(unsigned count, size_t size) {
  std::vector<Step> steps;
  for (unsigned i = 0; i < count; ++i) steps.push_back(append(size + i % 7));
  return steps;
}

std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const DataCase cases[] = {
    {"OneSmallCommitted", {mark(), append(10), commit()}},
    {"ManySmallCommitted", joined({{mark()}, smallObjects(200, 2500), {commit()}})},
    {"OneLargeCommitted", {mark(), append(600 * 1024, 10), commit()}},
    {"LargeBetweenSmall", joined({{mark()}, smallObjects(30, 3000), {append(300 * 1024, 5)}, smallObjects(30, 3000),
                                  {commit()}})},
    // Objects sent in Data verbs of up to 64 KB: pieces on both sides of the
    // length written straight away, between gathered ones.
    {"VerbPiecesBetweenSmall", joined({{mark()}, smallObjects(12, 3000), {append(20 * 1024, 1)}, smallObjects(3, 900),
                                       {append(256 * 1024, 4)}, smallObjects(3, 16 * 1024 - 4),
                                       {append(16 * 1024, 1), commit()}})},
    {"VerbPiecesTakenBack", joined({{mark()}, smallObjects(20, 2500), {commit(), mark()}, smallObjects(4, 1000),
                                    {append(192 * 1024, 3)}, smallObjects(4, 1000), {discard(), mark()},
                                    smallObjects(2, 500), {append(64 * 1024, 1), commit()}})},
    {"SmallTakenBack", joined({{mark()}, smallObjects(20, 1000), {discard()}})},
    {"ManyTakenBackThenCommitted", joined({{mark()}, smallObjects(300, 2000), {discard(), mark()},
                                           smallObjects(50, 2000), {commit()}})},
    {"CommittedThenSmallTakenBack", joined({{mark()}, smallObjects(100, 2500), {commit(), mark()},
                                            smallObjects(10, 100), {discard(), mark(), append(5), commit()}})},
    {"CommittedThenLargeTakenBack", joined({{mark()}, smallObjects(10, 2500), {commit(), mark()},
                                            {append(400 * 1024, 4)}, smallObjects(10, 700), {discard()},
                                            {mark(), append(77), commit()}})},
    {"EmptyObjects", {mark(), append(0), append(0), commit(), mark(), append(0), discard()}},
    {"LeftOpenAtClose", joined({{mark()}, smallObjects(40, 1500), {commit(), mark()}, smallObjects(5, 100)})},
};

class StoreData : public StoreDirectoryTest<DataCase> {
 protected:

  Bytes dataFile() const {
    std::ifstream in(directory_ + "/data", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

struct Appended {
  DataExtent extent;
  Bytes bytes;
};

TEST_P(StoreData, EveryExtentReadsBackItsBytes) {
  Bytes model;  // what the data file holds once every kept byte is written
  std::vector<Appended> kept;
  std::vector<Appended> open;
  size_t markAt = 0;
  unsigned made = 0;
  auto store = std::make_unique<Store>(directory_);
  std::string error;
  ASSERT_EQ(store->open(error), 0) << error;
  store->addFileSpace("ann", "/home");
  for (const Step &step : GetParam().steps) {
    switch (step.kind) {
      case Step::mark:
        ASSERT_EQ(store->dataSize(), model.size());
        markAt = model.size();
        break;
      case Step::append: {
        Appended object;
        for (size_t i = 0; i < step.size; ++i) object.bytes.push_back(static_cast<unsigned char>(made * 31 + i * 7));
        ++made;
        // Its data verbs: one empty verb for an empty object.
        size_t piece = step.size / step.pieces + 1;
        size_t at = 0;
        do {
          size_t length = std::min(piece, step.size - at);
          ASSERT_TRUE(store->appendData(object.bytes.data() + at, length, object.extent));
          at += length;
        } while (at < step.size);
        ASSERT_EQ(object.extent.length, step.size);
        if (step.size > 0) {
          ASSERT_EQ(object.extent.offset, model.size());
        }
        model.insert(model.end(), object.bytes.begin(), object.bytes.end());
        open.push_back(object);
        break;
      }
      case Step::discard:
        store->discardDataAfter(markAt);
        model.resize(markAt);
        open.clear();
        break;
      case Step::commit: {
        std::vector<StagedWork> work;
        for (const Appended &object : open) {
          StagedWork item;
          item.kind = StagedWork::Kind::backupInsert;
          item.name = ObjectName{1, "/home/ann/", "f" + std::to_string(kept.size() + work.size()), 1};
          item.owner = "ann";
          item.data = object.extent;
          work.push_back(item);
        }
        ASSERT_EQ(store->commit("ann", work, when), 0);
        kept.insert(kept.end(), open.begin(), open.end());
        open.clear();
        // The committed bytes are on disk before the commit answer.
        Bytes onDisk = dataFile();
        ASSERT_GE(onDisk.size(), markAt);
        for (const Appended &object : kept) {
          ASSERT_LE(object.extent.offset + object.extent.length, onDisk.size());
          EXPECT_TRUE(std::equal(object.bytes.begin(), object.bytes.end(),
                                 onDisk.begin() + static_cast<long>(object.extent.offset)));
        }
        break;
      }
    }
    ASSERT_EQ(store->dataSize(), model.size());
    for (const auto *objects : {&kept, &open}) {
      for (const Appended &object : *objects) {
        EXPECT_EQ(store->data(object.extent), object.bytes);
      }
    }
  }
  // An extent past the end reads nothing.
  EXPECT_TRUE(store->data(DataExtent{model.size(), 1}).empty());
  store.reset();
  EXPECT_EQ(dataFile(), model);
  // Read back from the journal: every committed object's data as before.
  store = std::make_unique<Store>(directory_);
  ASSERT_EQ(store->open(error), 0) << error;
  EXPECT_EQ(store->dataSize(), model.size());
  for (const Appended &object : kept) EXPECT_EQ(store->data(object.extent), object.bytes);
}

INSTANTIATE_TEST_SUITE_P(Sequences, StoreData, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<DataCase> &info) { return std::string(info.param.name); });

// A data file that cannot grow past a limit (a full disk): the write that
// fails, whether it writes gathered appends, a large piece or what a commit
// has left, leaves the file and the size at the last whole write; the
// transaction taken back to its mark leaves the store as before it began,
// and once there is room again the next objects read back their own bytes,
// also from a reopened store.
struct FullDiskCase {
  const char *name;
  size_t committedFirst;  // bytes committed before the limit is met
  size_t limit;           // the data file's largest size
  std::vector<size_t> objects;  // the sizes appended in the transaction that fails
};

void PrintTo(const FullDiskCase &full, std::ostream *out) { *out << full.name; }

std::vector<size_t> sizes(unsigned count, size_t size) { return std::vector<size_t>(count, size); }

const FullDiskCase fullDiskCases[] = {
    {"GatheredAppendsPassTheLimit", 0, 100 * 1024, sizes(80, 2500)},
    {"GatheredAppendsPassTheLimitAfterCommittedData", 20 * 1024, 150 * 1024, sizes(80, 2500)},
    {"CommitWritesPastTheLimit", 20 * 1024, 30 * 1024, sizes(10, 2500)},
    {"LargePiecePassesTheLimit", 0, 200 * 1024, {300 * 1024}},
    {"LargePieceAfterGatheredAppends", 10 * 1024, 200 * 1024, {5000, 5000, 300 * 1024}},
};

// A store directory whose files cannot grow past a limit set by the test.
template <typename Case>
class FullDiskTest : public StoreDirectoryTest<Case> {
 protected:
  void SetUp() override {
    StoreDirectoryTest<Case>::SetUp();
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    liftLimit();
    std::signal(SIGXFSZ, savedSignal_);
    StoreDirectoryTest<Case>::TearDown();
  }
  void setLimit(size_t limit) {
    rlimit capped = saved_;
    capped.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
  }
  void liftLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  uint64_t fileSize(const char *file = "data") const {
    return std::filesystem::file_size(this->directory_ + "/" + file);
  }

  rlimit saved_{};
  void (*savedSignal_)(int) = SIG_DFL;
};

class StoreFullDisk : public FullDiskTest<FullDiskCase> {};

Bytes pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed * 13 + i * 5);
  return bytes;
}

std::vector<StagedWork> inserts(const std::vector<DataExtent> &extents, unsigned &named) {
  std::vector<StagedWork> work;
  for (const DataExtent &extent : extents) {
    StagedWork item;
    item.kind = StagedWork::Kind::backupInsert;
    item.name = ObjectName{1, "/home/ann/", "g" + std::to_string(named++), 1};
    item.owner = "ann";
    item.data = extent;
    work.push_back(item);
  }
  return work;
}

TEST_P(StoreFullDisk, FailedWriteTakesTheTransactionBack) {
  const FullDiskCase &full = GetParam();
  unsigned named = 0;
  std::vector<std::pair<DataExtent, Bytes>> kept;
  auto store = std::make_unique<Store>(directory_);
  std::string error;
  ASSERT_EQ(store->open(error), 0) << error;
  store->addFileSpace("ann", "/home");
  // Appends one object in data verbs of at most 64 KB (or one piece when
  // it is larger than the gathering), false once a write fails.
  auto appendObject = [&](const Bytes &bytes, DataExtent &extent) {
    size_t piece = bytes.size() > 128 * 1024 ? bytes.size() : 65536;
    for (size_t at = 0; at < bytes.size(); at += piece)
      if (!store->appendData(bytes.data() + at, std::min(piece, bytes.size() - at), extent)) return false;
    return true;
  };
  auto commitObjects = [&](const std::vector<size_t> &objectSizes) {
    std::vector<DataExtent> extents;
    std::vector<Bytes> contents;
    for (size_t size : objectSizes) {
      contents.push_back(pattern(size, named + static_cast<unsigned>(contents.size())));
      extents.emplace_back();
      ASSERT_TRUE(appendObject(contents.back(), extents.back()));
    }
    ASSERT_EQ(store->commit("ann", inserts(extents, named), when), 0);
    for (size_t i = 0; i < extents.size(); ++i) kept.emplace_back(extents[i], contents[i]);
  };
  if (full.committedFirst > 0) commitObjects({full.committedFirst});
  uint64_t mark = store->dataSize();
  ASSERT_EQ(fileSize(), mark);

  setLimit(full.limit);
  std::vector<DataExtent> extents;
  bool failed = false;
  for (size_t size : full.objects) {
    extents.emplace_back();
    if (!appendObject(pattern(size, 99), extents.back())) {
      failed = true;
      break;
    }
  }
  if (!failed) {
    EXPECT_EQ(store->commit("ann", inserts(extents, named), when), peer::layouts::reasonStoreWriteFailed);
  }
  // The file holds whole writes only, and the store counts what it holds
  // or has gathered.
  EXPECT_LE(fileSize(), full.limit);
  EXPECT_GE(store->dataSize(), fileSize());
  store->discardDataAfter(mark);
  EXPECT_EQ(store->dataSize(), mark);
  EXPECT_EQ(fileSize(), mark);
  EXPECT_EQ(store->versions("ann").size(), kept.size());

  liftLimit();
  commitObjects({700, 3000, 200 * 1024, 10});
  EXPECT_EQ(fileSize(), store->dataSize());
  for (const auto &[extent, bytes] : kept) EXPECT_EQ(store->data(extent), bytes);
  store.reset();
  store = std::make_unique<Store>(directory_);
  ASSERT_EQ(store->open(error), 0) << error;
  EXPECT_EQ(store->versions("ann").size(), kept.size());
  for (const auto &[extent, bytes] : kept) EXPECT_EQ(store->data(extent), bytes);
}

INSTANTIATE_TEST_SUITE_P(Limits, StoreFullDisk, ::testing::ValuesIn(fullDiskCases),
                         [](const ::testing::TestParamInfo<FullDiskCase> &info) { return std::string(info.param.name); });

// A journal that cannot grow past a limit: the commit whose record meets it
// fails with nothing of the record left behind, so the next record, written
// once there is room again, follows the last whole one, and a reopened
// store holds the objects committed before and after it and none of those
// of the failed commit.
struct JournalFullCase {
  const char *name;
  size_t room;  // bytes the journal may still grow by when the commit comes
};

void PrintTo(const JournalFullCase &full, std::ostream *out) { *out << full.name; }

const JournalFullCase journalFullCases[] = {
    {"LimitInTheLength", 2},
    {"LimitInTheHead", 9},
    {"LimitInTheEntries", 80},
};

class JournalFullDisk : public FullDiskTest<JournalFullCase> {};

TEST_P(JournalFullDisk, FailedRecordLeavesNothingBehind) {
  auto store = std::make_unique<Store>(directory_);
  std::string error;
  ASSERT_EQ(store->open(error), 0) << error;
  store->addFileSpace("ann", "/home");
  // Three objects of a few bytes each, so that the data file stays well
  // below the journal and only the journal meets the limit.
  auto commitNamed = [&](const std::string &prefix) {
    std::vector<StagedWork> work;
    for (unsigned i = 0; i < 3; ++i) {
      Bytes bytes = pattern(4, i);
      StagedWork item;
      item.kind = StagedWork::Kind::backupInsert;
      item.name = ObjectName{1, "/home/ann/", prefix + std::to_string(i), 1};
      item.owner = "ann";
      if (!store->appendData(bytes.data(), bytes.size(), item.data)) return uint8_t{255};
      work.push_back(item);
    }
    return store->commit("ann", work, when);
  };
  ASSERT_EQ(commitNamed("before"), 0);
  uint64_t journalBefore = fileSize("journal");
  ASSERT_LT(fileSize(), journalBefore);
  uint64_t dataMark = store->dataSize();

  setLimit(static_cast<size_t>(journalBefore + GetParam().room));
  EXPECT_EQ(commitNamed("lost"), peer::layouts::reasonStoreWriteFailed);
  EXPECT_EQ(fileSize("journal"), journalBefore);
  store->discardDataAfter(dataMark);
  liftLimit();
  ASSERT_EQ(commitNamed("after"), 0);

  auto names = [](const Store &from) {
    std::vector<std::string> all;
    for (const peer::BackupVersion &version : from.versions("ann")) all.push_back(version.name.low);
    return all;
  };
  const std::vector<std::string> expected = {"after0", "after1", "after2", "before0", "before1", "before2"};
  EXPECT_EQ(names(*store), expected);
  store.reset();
  store = std::make_unique<Store>(directory_);
  ASSERT_EQ(store->open(error), 0) << error;
  EXPECT_EQ(names(*store), expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, JournalFullDisk, ::testing::ValuesIn(journalFullCases),
                         [](const ::testing::TestParamInfo<JournalFullCase> &info) { return std::string(info.param.name); });

}  // namespace
