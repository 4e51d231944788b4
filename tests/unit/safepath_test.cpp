// The directory a restore keeps open across the objects of one directory:
// walked once per directory, never through a link, and never the way to a
// name the walk itself refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "filelayer_support.h"
#include "kvtypes.h"
#include "safepath.h"

namespace {

class DirectoryCache : public FileLayerTest {
 protected:
  void SetUp() override {
    FileLayerTest::SetUp();
    fioInitDirectoryCache(&cache_);
    std::filesystem::create_directories(path("fs/d"));
    std::filesystem::create_directories(path("fs/e"));
    std::filesystem::create_directories(path("outside"));
  }
  void TearDown() override {
    fioReleaseDirectoryCache(&cache_);
    FileLayerTest::TearDown();
  }

  // The object hl + ll of the file space dir_/fs, reached through the cache.
  SpecPtr cached(const std::string &hl, const std::string &ll) {
    SpecPtr spec(fmNewFileSpec(path("fs").c_str(), hl.c_str(), ll.c_str()));
    spec->directoryCache = &cache_;
    return spec;
  }

  static ino_t inodeOf(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 ? status.st_ino : 0;
  }
  ino_t inodeOf(const std::string &name) const {
    struct stat status;
    return lstat(path(name).c_str(), &status) == 0 ? status.st_ino : 0;
  }

  fioDirectoryCache cache_;
};

TEST_F(DirectoryCache, OneWalkServesTheObjectsOfADirectory) {
  int first = -1, second = -1;
  bool owned = true;
  const char *leaf = nullptr;
  SpecPtr a = cached("/d", "/a");
  ASSERT_EQ(fioBorrowParentOf(a.get(), &first, &leaf, &owned), RC_OK);
  EXPECT_FALSE(owned);
  EXPECT_STREQ(leaf, "a");
  EXPECT_EQ(inodeOf(first), inodeOf("fs/d"));
  SpecPtr b = cached("/d", "/b");
  ASSERT_EQ(fioBorrowParentOf(b.get(), &second, &leaf, &owned), RC_OK);
  EXPECT_EQ(second, first) << "the same descriptor, no second walk";
  EXPECT_STREQ(leaf, "b");
  // The caller of fioOpenParentOf closes what it gets: a descriptor of its own.
  int own = -1;
  ASSERT_EQ(fioOpenParentOf(b.get(), &own, &leaf), RC_OK);
  EXPECT_NE(own, first);
  EXPECT_EQ(inodeOf(own), inodeOf("fs/d"));
  close(own);
  EXPECT_EQ(inodeOf(cache_.fd), inodeOf("fs/d")) << "closing the copy leaves the cache's own";
  // Another directory is walked and kept instead.
  SpecPtr c = cached("/e", "/c");
  int third = -1;
  ASSERT_EQ(fioBorrowParentOf(c.get(), &third, &leaf, &owned), RC_OK);
  EXPECT_EQ(inodeOf(third), inodeOf("fs/e"));
  EXPECT_EQ(cache_.fd, third);
}

// A directory of the path swapped for a link after the walk: the kept
// directory no longer is what the name says, and the walk made afresh
// refuses the link; nothing is handed out for the name.
TEST_F(DirectoryCache, LinkPutInPlaceAfterTheWalkIsNotFollowed) {
  struct Case {
    const char *swapped;  // below dir_
    const char *movedTo;
  } cases[] = {{"fs/d", "fs/d.moved"}, {"fs", "fs.moved"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.swapped);
    fioReleaseDirectoryCache(&cache_);
    std::filesystem::remove_all(path("fs"));
    std::filesystem::remove_all(path("fs.moved"));
    std::filesystem::create_directories(path("fs/d"));
    int fd = -1;
    bool owned = true;
    const char *leaf = nullptr;
    SpecPtr a = cached("/d", "/a");
    ASSERT_EQ(fioBorrowParentOf(a.get(), &fd, &leaf, &owned), RC_OK);
    ASSERT_EQ(rename(path(c.swapped).c_str(), path(c.movedTo).c_str()), 0);
    ASSERT_EQ(symlink(path("outside").c_str(), path(c.swapped).c_str()), 0);
    SpecPtr b = cached("/d", "/b");
    EXPECT_NE(fioBorrowParentOf(b.get(), &fd, &leaf, &owned), RC_OK);
    EXPECT_EQ(fd, -1);
    if (std::string(c.swapped) == "fs/d") {
      SpecPtr fresh(fmNewFileSpec(path("fs").c_str(), "/d", "/b"));
      int other = -1;
      EXPECT_EQ(fioOpenParentOf(fresh.get(), &other, &leaf), RC_NOT_A_DIRECTORY);
      EXPECT_EQ(other, -1);
    }
    std::filesystem::remove(path(c.swapped));
  }
}

// The directory renamed away after the walk and another made at its name:
// the objects go into the one the name now gives, also for names the
// renamed one has.
TEST_F(DirectoryCache, DirectoryReplacedAfterTheWalkIsWalkedAgain) {
  int fd = -1;
  bool owned = true;
  const char *leaf = nullptr;
  SpecPtr a = cached("/d", "/a");
  ASSERT_EQ(fioBorrowParentOf(a.get(), &fd, &leaf, &owned), RC_OK);
  ASSERT_EQ(rename(path("fs/d").c_str(), path("fs/d.moved").c_str()), 0);
  ASSERT_EQ(mkdir(path("fs/d").c_str(), 0755), 0);
  SpecPtr b = cached("/d", "/b");
  ASSERT_EQ(fioBorrowParentOf(b.get(), &fd, &leaf, &owned), RC_OK);
  EXPECT_STREQ(leaf, "b");
  EXPECT_EQ(inodeOf(fd), inodeOf("fs/d"));
  EXPECT_NE(inodeOf(fd), inodeOf("fs/d.moved"));
  int own = -1;
  ASSERT_EQ(fioOpenParentOf(a.get(), &own, &leaf), RC_OK);
  EXPECT_EQ(inodeOf(own), inodeOf("fs/d"));
  close(own);
}

// The object's own name is checked on every call, also when its directory
// is the one kept; a path the walk refuses leaves the kept directory alone.
TEST_F(DirectoryCache, RefusedNamesAreRefusedWhenTheDirectoryIsKept) {
  int fd = -1;
  bool owned = true;
  const char *leaf = nullptr;
  SpecPtr a = cached("/d", "/a");
  ASSERT_EQ(fioBorrowParentOf(a.get(), &fd, &leaf, &owned), RC_OK);
  int kept = cache_.fd;
  for (const char *name : {"/..", "/."}) {
    SCOPED_TRACE(name);
    SpecPtr refused = cached("/d", name);
    EXPECT_EQ(fioBorrowParentOf(refused.get(), &fd, &leaf, &owned), RC_NAME_PROBLEM);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(cache_.fd, kept);
  }
  ASSERT_EQ(symlink(path("outside").c_str(), path("fs/link").c_str()), 0);
  SpecPtr through = cached("/link", "/x");
  EXPECT_EQ(fioBorrowParentOf(through.get(), &fd, &leaf, &owned), RC_NOT_A_DIRECTORY);
  EXPECT_EQ(cache_.fd, kept);
  SpecPtr missing = cached("/none", "/x");
  EXPECT_EQ(fioBorrowParentOf(missing.get(), &fd, &leaf, &owned), RC_NOT_FOUND);
  EXPECT_EQ(cache_.fd, kept);
}

}  // namespace
