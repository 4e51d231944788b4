// The directory tree's file entries keep the part of an attribute record
// that most files share once per tree: every way out of the tree must give
// back the very record stored, byte for byte, and the entries must stay
// small, for trees of millions of files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dirtree.h"
#include "mempool.h"

namespace {

// A record whose every byte (padding too) comes from the generator, with a
// few shared-part values so that some records share and others do not.
Attrib randomAttrib(std::mt19937 &random) {
  Attrib attrib;
  auto *bytes = reinterpret_cast<unsigned char *>(&attrib);
  for (size_t i = 0; i < sizeof attrib; ++i) bytes[i] = static_cast<unsigned char>(random());
  attrib.classId = random() % 3;
  return attrib;
}

std::string fileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "/f%05d", i);
  return name;
}

class DirTreeEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    tree_ = dtCreate(1, "/fs");
    ASSERT_NE(tree_, nullptr);
  }
  void TearDown() override { dtDestroy(tree_); }
  DirTree *tree_ = nullptr;
};

int collect(void *context, fileSpec_t *spec, Attrib *attrib) {
  auto *seen = static_cast<std::vector<std::pair<std::string, Attrib>> *>(context);
  seen->emplace_back(std::string(spec->ll), *attrib);
  return 0;
}

TEST_F(DirTreeEntries, EveryReadGivesTheStoredRecordByteForByte) {
  std::mt19937 random(42);
  std::vector<Attrib> stored;
  for (int i = 0; i < 500; ++i) {
    stored.push_back(randomAttrib(random));
    ASSERT_EQ(dtInsFile(tree_, "/d", fileName(i).c_str(), &stored.back()), 0);
  }
  // A name stored again takes the new record; a NULL record clears it.
  stored[7] = randomAttrib(random);
  ASSERT_EQ(dtInsFile(tree_, "/d", fileName(7).c_str(), &stored[7]), 0);
  ASSERT_EQ(dtInsFile(tree_, "/d", fileName(8).c_str(), nullptr), 0);
  std::memset(&stored[8], 0, sizeof stored[8]);
  for (int i = 0; i < 500; ++i) {
    Attrib found;
    dtInitFindFile(tree_);
    ASSERT_EQ(dtFindFile(tree_, "/d", fileName(i).c_str(), &found, bFalse), 1);
    EXPECT_EQ(std::memcmp(&found, &stored[i], sizeof found), 0) << i;
  }
  ASSERT_EQ(dtStrtExam(tree_, "/d"), 1);
  Attrib next;
  for (int i = 0; const char *name = dtGetNext(tree_, DT_NEXT_FILE, &next); ++i) {
    EXPECT_EQ(name, fileName(i));
    EXPECT_EQ(std::memcmp(&next, &stored[i], sizeof next), 0) << i;
  }
  std::vector<std::pair<std::string, Attrib>> walked;
  fileSpec_t *spec = fmNewFileSpec("/fs", "", "");
  ASSERT_EQ(dtWalk(tree_, spec, collect, &walked), 0);
  fmDeleteFileSpec(spec);
  ASSERT_EQ(walked.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(std::memcmp(&walked[i].second, &stored[i], sizeof(Attrib)), 0) << i;
}

TEST_F(DirTreeEntries, SharedPartsOutliveASwappedInFilePool) {
  Attrib attrib{};
  attrib.classId = 5;
  attrib.size.lo = 1;
  int pool = mpCreate(4);
  int previous = dtChgMemPool(tree_, pool);
  ASSERT_EQ(dtInsFile(tree_, "/a", "/x", &attrib), 0);
  dtChgMemPool(tree_, previous);
  mpDestroy(pool);
  attrib.size.lo = 2;
  ASSERT_EQ(dtInsFile(tree_, "/b", "/y", &attrib), 0);
  Attrib found{};
  ASSERT_EQ(dtFindFile(tree_, "/b", "/y", &found, bFalse), 1);
  EXPECT_EQ(found.classId, 5u);
  EXPECT_EQ(found.size.lo, 2u);
}

// Bytes handed out by a pool, over all its chunks.
int64_t poolBytesUsed(int handle) {
  int64_t used = 0;
  for (const mpChunk *chunk = mpPoolEntryOf(handle)->chunks; chunk != nullptr && (chunk->used > 0 || chunk->free > 0);
       chunk = chunk->next)
    used += chunk->used;
  return used;
}

TEST_F(DirTreeEntries, AFileCostsLessThanAFullRecord) {
  Attrib attrib{};
  attrib.classId = 1;
  attrib.copyGroupId = 2;
  attrib.type = FIO_KIND_FILE;
  ASSERT_EQ(dtInsFile(tree_, "/d", "/a", &attrib), 0);  // sorts before the rest
  int64_t before = poolBytesUsed(tree_->treePool);
  constexpr int files = 20000;
  for (int i = 0; i < files; ++i) {
    attrib.size.lo = static_cast<uint32_t>(i);
    attrib.inode = static_cast<uint32_t>(i);
    attrib.modificationTime = static_cast<uint32_t>(1000000 + i);
    ASSERT_EQ(dtInsFile(tree_, "/d", fileName(i).c_str(), &attrib), 0);
  }
  EXPECT_EQ(tree_->sharedCount, 1u);
  // Names "/fNNNNN" of 7 bytes.
  int64_t perFile = (poolBytesUsed(tree_->treePool) - before) / files;
  EXPECT_LE(perFile, 80);
  EXPECT_LT(perFile, static_cast<int64_t>(sizeof(Attrib)));  // a full record alone took 128
}

// An inventory of 100,000 files in the server's order: one large directory
// and many small ones. Every lookup in the same order, a miss between two
// hits, and the walk take a pass over the entries, not one per entry.
TEST_F(DirTreeEntries, LargeTreesInTheServersOrder) {
  Attrib attrib{};
  attrib.classId = 1;
  constexpr int files = 100000;
  for (int i = 0; i < files; ++i) {
    attrib.inode = static_cast<uint32_t>(i);
    std::string directory = i < files / 2 ? "/big" : "/small/d" + std::to_string(i / 100);
    ASSERT_EQ(dtInsFile(tree_, directory.c_str(), fileName(i).c_str(), &attrib), 0);
  }
  EXPECT_EQ(tree_->sharedCount, 1u);
  dtInitFindFile(tree_);
  for (int i = 0; i < files; ++i) {
    std::string directory = i < files / 2 ? "/big" : "/small/d" + std::to_string(i / 100);
    std::string missing = fileName(i) + "x";
    ASSERT_EQ(dtFindFile(tree_, directory.c_str(), missing.c_str(), nullptr, bTrue), 0);
    Attrib found{};
    ASSERT_EQ(dtFindFile(tree_, directory.c_str(), fileName(i).c_str(), &found, bTrue), 1) << i;
    ASSERT_EQ(found.inode, static_cast<uint32_t>(i));
  }
  size_t walked = 0;
  fileSpec_t *spec = fmNewFileSpec("/fs", "", "");
  ASSERT_EQ(dtWalk(tree_, spec, [](void *context, fileSpec_t *, Attrib *) {
    ++*static_cast<size_t *>(context);
    return 0;
  }, &walked), 0);
  fmDeleteFileSpec(spec);
  EXPECT_EQ(walked, static_cast<size_t>(files));
}

}  // namespace
