// The stand-in store's data file: appends of every size, transactions taken
// back to their mark, commits and reopening. Whatever the store keeps in
// memory or on disk, each extent reads back its own bytes, the size counts
// exactly the kept bytes, and the data file on disk holds every committed
// object's bytes once the commit is made and once the store is closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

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

class StoreData : public ::testing::TestWithParam<DataCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvo-store-data-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  Bytes dataFile() const {
    std::ifstream in(directory_ + "/data", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string directory_;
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

}  // namespace
