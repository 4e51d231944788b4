// The stand-in's listing of a node's stored versions by name, and the
// per-directory selection its queries use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store.h"

namespace {

using peer::Bytes;

// Each test gets a fresh store with one file space for node NODE. Every put commits one version in
// a commit of its own, so the order of the put calls is the order in which versions of a name
// follow each other.
class StoreListing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_EQ(store_.open(error), 0) << error;
    fs_ = store_.addFileSpace("NODE", "/home");
  }

  void put(const std::string &high, const std::string &low, unsigned char mark, uint8_t type = 1) {
    peer::StagedWork work;
    work.kind = peer::StagedWork::Kind::backupInsert;
    work.name = {fs_, high, low, type};
    work.owner = "ann";
    // The mark fills the attributes, so a test can tell from the bytes which put a listed version
    // came from.
    work.attributes = Bytes(20, mark);
    ASSERT_EQ(store_.commit("NODE", {work}, peer::wireDate(1000000000)), 0);
  }

  static std::vector<std::string> names(const std::vector<peer::BackupVersion> &versions) {
    std::vector<std::string> out;
    for (const peer::BackupVersion &version : versions) out.push_back(version.name.high + version.name.low);
    return out;
  }

  peer::Store store_;
  uint32_t fs_ = 0;
};

TEST_F(StoreListing, EveryVersionOfEachName) {
  put("/d1", "/a", 1);
  put("/d1", "/a", 2);
  put("/d1", "/b", 3);
  put("/d1", "/b", 4, 2);  // a directory of the same name is another object
  auto listing = store_.versionsByName("NODE");
  ASSERT_EQ(listing.size(), 3u);
  // The key holds the type as well, so "/d1" "/b" as type 1 and type 2 are two entries: three keys
  // for four puts.
  const auto &a = listing.at(peer::ObjectName{fs_, "/d1", "/a", 1});
  ASSERT_EQ(a.size(), 2u);
  EXPECT_FALSE(a[0].active);
  EXPECT_TRUE(a[1].active);
  EXPECT_EQ(a[0].attributes, Bytes(20, 1));
  EXPECT_EQ(a[1].attributes, Bytes(20, 2));
  EXPECT_EQ(listing.at(peer::ObjectName{fs_, "/d1", "/b", 2}).size(), 1u);
  EXPECT_TRUE(store_.versionsByName("OTHER").empty());
}

TEST_F(StoreListing, OneDirectorysObjectsAlone) {
  // "/d/sub" and "/d1" both begin with "/d", so a selection by prefix instead of by equality would
  // show here.
  for (const char *high : {"/d", "/d/sub", "/d1", "/c", ""}) put(high, "/x", 1);
  put("/d", "/y", 1);
  peer::Store::VersionFilter directory;
  directory.fileSpace = fs_;
  directory.high = "/d";
  EXPECT_EQ(names(store_.versions("NODE", directory)), (std::vector<std::string>{"/d/x", "/d/y"}));
  // An empty high is a directory like another, not a missing choice: it gives only the object put
  // under "".
  directory.high = "";
  EXPECT_EQ(names(store_.versions("NODE", directory)), (std::vector<std::string>{"/x"}));
  directory.fileSpace = fs_ + 1;
  EXPECT_TRUE(store_.versions("NODE", directory).empty());
  // Without a directory every object is offered to the filter.
  peer::Store::VersionFilter all;
  // Six objects were put; keep drops "/d/y" and leaves the five named "/x".
  all.keep = [](const peer::BackupVersion &version) { return version.name.low == "/x"; };
  EXPECT_EQ(store_.versions("NODE", all).size(), 5u);
}

}  // namespace
