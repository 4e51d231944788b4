// The directory a restore keeps open across the objects of one directory:
// walked once per directory, never through a link, and never the way to a
// name the walk itself refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fileio.h"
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

// The directory a backup keeps while it sends the objects of a directory:
// each object is checked, opened and read again relative to it, with the
// same answers its whole name gives.
class ReadingCache : public DirectoryCache {
 protected:
  void SetUp() override {
    DirectoryCache::SetUp();
    fioInitReadingCache(&reading_);
    writeFile("fs/d/a", "alpha");
    writeFile("fs/e/b", "bravo");
    writeFile("fs/top", "top");
    writeFile("outside/target", "target");
    ASSERT_EQ(symlink(path("outside/target").c_str(), path("fs/d/link").c_str()), 0);
    ASSERT_EQ(symlink(path("outside").c_str(), path("fs/linked").c_str()), 0);
  }
  void TearDown() override {
    fioReleaseDirectoryCache(&reading_);
    DirectoryCache::TearDown();
  }
  SpecPtr reading(const std::string &hl, const std::string &ll) {
    SpecPtr spec(fmNewFileSpec(path("fs").c_str(), hl.c_str(), ll.c_str()));
    spec->directoryCache = &reading_;
    return spec;
  }
  fioDirectoryCache reading_;
};

TEST_F(ReadingCache, KeptWhileTheObjectsLieInOneDirectory) {
  const struct {
    const char *hl, *ll, *directory, *leaf;
    bool reopened;
  } cases[] = {
      {"/d", "/a", "fs/d", "a", true},      {"/d", "/link", "fs/d", "link", false},
      {"/e", "/b", "fs/e", "b", true},      {"", "/top", "fs", "top", true},
      {"", "/d", "fs", "d", false},         {"/linked", "/target", "outside", "target", true},
  };
  int last = -1;
  ino_t lastInode = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.hl) + c.ll);
    SpecPtr object = reading(c.hl, c.ll);
    const char *leaf = nullptr;
    int fd = fioReadingDirectoryOf(object.get(), &leaf);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(leaf, c.leaf);
    EXPECT_EQ(inodeOf(fd), inodeOf(c.directory));
    if (!c.reopened) {
      EXPECT_EQ(inodeOf(fd), lastInode);
      EXPECT_EQ(fd, last);
    }
    last = fd;
    lastInode = inodeOf(fd);
  }
}

TEST_F(ReadingCache, AnswersAreThoseOfTheWholeName) {
  chmod(path("fs/e/b").c_str(), 0);
  const struct {
    const char *hl, *ll;
  } objects[] = {{"/d", "/a"}, {"/d", "/link"}, {"/d", "/missing"}, {"/e", "/b"}, {"/none", "/x"}, {"", "/top"}};
  for (const auto &o : objects) {
    for (int follow : {0, 1}) {
      SCOPED_TRACE(std::string(o.hl) + o.ll + (follow ? " followed" : ""));
      SpecPtr plain(fmNewFileSpec(path("fs").c_str(), o.hl, o.ll));
      SpecPtr cached = reading(o.hl, o.ll);
      Attrib expected{}, got{};
      EXPECT_EQ(fioGetAttrib(cached.get(), &got, follow), fioGetAttrib(plain.get(), &expected, follow));
      EXPECT_EQ(got.type, expected.type);
      EXPECT_EQ(got.inode, expected.inode);
      EXPECT_EQ(got.size.lo, expected.size.lo);
      for (int mode : {0, 4}) EXPECT_EQ(fioCheckFileAccess(cached.get(), mode), fioCheckFileAccess(plain.get(), mode));
    }
  }
}

// A kept directory of one kind never serves the other: the restore's walk
// never follows a link, the backup's only reads.
TEST_F(ReadingCache, TheTwoKindsOfCacheStayApart) {
  SpecPtr walked = cached("/d", "/a");
  const char *leaf = nullptr;
  EXPECT_EQ(fioReadingDirectoryOf(walked.get(), &leaf), -1);
  SpecPtr through = reading("/linked", "/target");
  int fd = -1;
  bool owned = true;
  ASSERT_GE(fioReadingDirectoryOf(through.get(), &leaf), 0);
  EXPECT_EQ(fioBorrowParentOf(through.get(), &fd, &leaf, &owned), RC_NOT_A_DIRECTORY);
  EXPECT_EQ(fd, -1);
  fioReleaseDirectoryCache(&reading_);
  EXPECT_EQ(reading_.reading, 1);
  EXPECT_EQ(reading_.fd, -1);
  SpecPtr root(fmNewFileSpec(path("fs").c_str(), "", "/"));
  root->directoryCache = &reading_;
  EXPECT_EQ(fioReadingDirectoryOf(root.get(), &leaf), -1);
}

}  // namespace
