// The torture tree: what the builder makes, and that the comparer finds a
// faithful copy equal and each kind of damage as its own difference.
#include "torturetree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using torture::Difference;

// Gives each test its own temporary directory, with the tree to build in source_ and room for
// copies beside it. Keeping both under base_ lets one removal clear everything.
class TortureTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvo_torture_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    source_ = base_ + "/source";
    ASSERT_EQ(mkdir(source_.c_str(), 0755), 0);
  }
  void TearDown() override {
    // Removing entries needs write and search permission on their directory, so an ordinary user
    // has to restore those before rm can empty the tree.
    shell("chmod -R u+rwx '" + base_ + "' 2>/dev/null; rm -rf '" + base_ + "'");
  }

  // The result is the status from std::system, where 0 means that the command ran and succeeded.
  static int shell(const std::string &command) { return std::system(command.c_str()); }

  std::string in(const std::string &root, const std::string &relative) const { return root + "/" + relative; }

  // A copy by cp -a, compared against a snapshot of the source taken
  // before cp read it (cp moves the source's access times).
  std::vector<Difference> copyAndCompare(const std::string &copy, const std::function<void()> &damage = {},
                                         torture::CompareOptions options = {}) {
    torture::Snapshot before = torture::takeSnapshot(source_);
    // The copy must not exist yet: cp would put the source inside an existing directory, and each
    // path would then be off by one level.
    EXPECT_EQ(shell("cp -a '" + source_ + "' '" + copy + "'"), 0);
    // Damage falls between the copying and the comparison, so the snapshot still describes the
    // intact source.
    if (damage) damage();
    return torture::compareTrees(before, copy, options);
  }

  // Looks for one exact pair of path and field and ignores other entries, since one damage can
  // cause several differences: a new file also changes its directory's mtime.
  static bool hasField(const std::vector<Difference> &list, const std::string &path, const std::string &field) {
    for (const Difference &d : list)
      if (d.path == path && d.field == field) return true;
    return false;
  }

  std::string base_, source_;
};

TEST_F(TortureTree, MakesEveryKindOfObject) {
  // The byte limit of 4096 accounts for the sizes 4095 and 4097 checked below, and deepChain for
  // the 40 levels walked near the end.
  torture::BuildReport report = torture::buildTortureTree(source_, {.txnByteLimit = 4096, .seed = 7, .deepChain = 40});
  struct stat status;
  // Uses lstat, so a symbolic link is examined itself and not its target. The shared status is
  // overwritten by each call, but the caller gets a copy.
  auto statusOf = [&](const std::string &relative) {
    EXPECT_EQ(lstat(in(source_, relative).c_str(), &status), 0) << relative;
    return status;
  };
  // Sizes, the byte limit's neighbours included.
  for (uint64_t size : {0ull, 1ull, 32763ull, 32765ull, 65535ull, 65537ull, 1048563ull, 1048565ull, 4095ull, 4097ull})
    EXPECT_EQ(static_cast<uint64_t>(statusOf("sizes/size_" + std::to_string(size)).st_size), size);
  // Holes where the builder left them.
  for (const char *name : {"sparse/leading_hole", "sparse/inner_hole", "sparse/trailing_hole", "sparse/all_hole"}) {
    struct stat s = statusOf(name);
    // st_blocks counts units of 512 bytes, so less allocated space than the file's length proves a
    // hole.
    EXPECT_LT(static_cast<uint64_t>(s.st_blocks) * 512, static_cast<uint64_t>(s.st_size)) << name;
  }
  EXPECT_EQ(statusOf("hardlinks/first").st_nlink, 3u);
  // Equal inode numbers show that the two names belong to one file, which the link count alone
  // would not.
  EXPECT_EQ(statusOf("hardlinks/other/third").st_ino, statusOf("hardlinks/first").st_ino);
  EXPECT_EQ(statusOf("hardlinks/pair_b").st_nlink, 2u);
  char target[256] = {};
  // readlink adds no terminating zero; the zeroed buffer and the size less one leave room for it.
  ASSERT_GT(readlink(in(source_, "symlinks/dangling").c_str(), target, sizeof target - 1), 0);
  // access follows the link, so it fails when the target does not exist.
  EXPECT_NE(access(in(source_, "symlinks/dangling").c_str(), F_OK), 0);
  // Here the target matters, so stat follows the link and fills status before its mode is read.
  EXPECT_TRUE(S_ISDIR((stat(in(source_, "symlinks/to_directory").c_str(), &status), status.st_mode)));
  EXPECT_TRUE(S_ISFIFO(statusOf(torture::kFifoPath).st_mode));
  EXPECT_TRUE(S_ISSOCK(statusOf(torture::kSocketPath).st_mode));
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(statusOf("modes/setuid").st_mode & 07777, 04755u);
  EXPECT_EQ(statusOf("modes/setgid").st_mode & 07777, 02755u);
  EXPECT_EQ(statusOf("modes/sticky_directory").st_mode & 07777, 01777u);
  // Times in four eras, symbolic links' own included.
  EXPECT_EQ(statusOf("sizes/size_0").st_mtime, torture::kTime1970);
  EXPECT_EQ(statusOf("sizes/size_1").st_mtime, torture::kTime1999);
  // This file's two times differ, so a mix-up of access and modification time would show.
  EXPECT_EQ(statusOf("sizes/size_1").st_atime, torture::kTime2039);
  EXPECT_EQ(statusOf("sizes/size_65536").st_mtime, torture::kTime2105);
  EXPECT_EQ(statusOf("symlinks/relative").st_mtime, torture::kTime1999);
  EXPECT_EQ(statusOf("modes/sticky_directory").st_mtime, torture::kTime1970);
  // Names and paths at their limits.
  statusOf("names/" + std::string(255, 'n'));
  // The call itself is the check, as statusOf reports a name that lstat cannot find. The next name
  // holds bytes that are not valid UTF-8.
  statusOf("names/line\nbreak");
  statusOf("names/latin1_\xe9\xe8\xff");
  // The builder chooses the long path, so it is taken from the report: the longest entry that
  // begins with kLongPathDirectory.
  std::string longest;
  for (const std::string &made : report.made)
    if (made.rfind(torture::kLongPathDirectory, 0) == 0 && made.size() > longest.size()) longest = made;
  // The limit applies to the full path, root included, so the relative part depends on the length
  // of source_.
  EXPECT_EQ(in(source_, longest).size(), 1023u);
  EXPECT_TRUE(S_ISREG(statusOf(longest).st_mode));
  std::string deepest = torture::kDeepChain;
  // kDeepChain is itself the first level, so 39 more make up the 40 asked for.
  for (int level = 1; level < 40; ++level) deepest += "/d";
  EXPECT_TRUE(S_ISREG(statusOf(deepest + "/bottom").st_mode));
  // Only the super-user makes devices and other owners.
  if (geteuid() == 0) {
    EXPECT_EQ(statusOf("owners/nobody_file").st_uid, 65534u);
  } else {
    EXPECT_EQ(report.skipped.size(), 2u);
    EXPECT_NE(access(in(source_, "owners").c_str(), F_OK), 0);
  }
}

TEST_F(TortureTree, ContentFollowsTheSeed) {
  torture::buildTortureTree(source_, {.seed = 3});
  std::string same = base_ + "/same", other = base_ + "/other";
  ASSERT_EQ(mkdir(same.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  torture::buildTortureTree(same, {.seed = 3});
  torture::buildTortureTree(other, {.seed = 4});
  torture::CompareOptions options;
  // The comparisons may move access times by reading the files, and only content is counted here.
  options.accessTimes = false;
  auto contentDifferences = [&](const std::string &copy) {
    size_t count = 0;
    for (const Difference &d : torture::compareTrees(source_, copy, options)) count += d.field == "content";
    return count;
  };
  EXPECT_EQ(contentDifferences(same), 0u);
  // A new seed must change many files, but not all can differ: an empty one has no content to
  // vary.
  EXPECT_GT(contentDifferences(other), 10u);
}

TEST_F(TortureTree, FaithfulCopyComparesEqual) {
  torture::buildTortureTree(source_, {.txnByteLimit = 100000});
  std::vector<Difference> differences = copyAndCompare(base_ + "/copy");
  EXPECT_TRUE(differences.empty()) << torture::describe(differences);
}

TEST_F(TortureTree, EachDamageShows) {
  torture::buildTortureTree(source_);
  // Each row should hurt one property and leave the rest alone where it can. For the lost hole, cp
  // writes the zeros out and touch -r restores the times, so content and size still match and only
  // the allocation differs. For the broken link group, cp -p makes an equal file with an inode of
  // its own.
  struct Case {
    const char *label;
    std::string command;  // run in the copy
    const char *path;
    const char *field;
    bool asRoot = false;  // the damage, or the object it damages, needs the super-user
  } cases[] = {
      {"one changed byte", "printf 'X' | dd of=sizes/size_65536 bs=1 seek=40000 conv=notrunc status=none",
       "sizes/size_65536", "content"},
      {"a lost hole", "cp --sparse=never sparse/inner_hole t && touch -r sparse/inner_hole t && mv t sparse/inner_hole",
       "sparse/inner_hole", "holes"},
      {"a changed mode", "chmod 0755 modes/setuid", "modes/setuid", "mode"},
      {"a lost set-gid bit on a directory", "chmod g-s modes/setgid_directory", "modes/setgid_directory", "mode"},
      {"a broken link group", "cp -p hardlinks/second t && mv t hardlinks/second", "hardlinks/second", "hardlinks"},
      {"names joined", "ln -f sizes/size_1 sizes/size_0", "sizes/size_0", "hardlinks"},
      {"a changed link target", "ln -sfn ../sizes/size_0 symlinks/relative", "symlinks/relative", "link"},
      {"a changed mtime", "touch -m -d @1000 sizes/size_1", "sizes/size_1", "mtime"},
      {"a changed atime", "touch -a -d @1000 sizes/size_1", "sizes/size_1", "atime"},
      {"a directory's mtime", "touch -m -d @1000 names", "names", "mtime"},
      {"a FIFO become a file", "rm special/fifo && touch special/fifo", torture::kFifoPath, "type"},
      {"a lost file", "rm sizes/size_1", "sizes/size_1", "missing"},
      {"an extra file", "touch sizes/new", "sizes/new", "extra"},
      {"a shorter file", "truncate -s 5 sizes/size_32765", "sizes/size_32765", "size"},
      {"a link's own mtime", "touch -h -m -d @1000 symlinks/relative", "symlinks/relative", "mtime"},
      {"a link become a file", "rm symlinks/dangling && touch symlinks/dangling", "symlinks/dangling", "type"},
      {"a directory become a link", "rm -r names && ln -s sizes names", "names", "type"},
      {"a changed owner", "chown 1 owners/nobody_file", "owners/nobody_file", "owner", true},
      {"a changed group", "chgrp 1 owners/nobody_file", "owners/nobody_file", "group", true},
      {"a link's own owner", "chown -h 1 owners/link_of_nobody", "owners/link_of_nobody", "owner", true},
      {"another device", "rm special/char_wide && mknod special/char_wide c 300 70001", "special/char_wide", "device",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    if (c.asRoot && geteuid() != 0) continue;
    std::string copy = base_ + "/copy";
    // A failed ASSERT_EQ leaves only the lambda; the comparison still runs, but the test is
    // already marked as failed.
    std::vector<Difference> differences =
        copyAndCompare(copy, [&] { ASSERT_EQ(shell("cd '" + copy + "' && " + c.command), 0); });
    EXPECT_TRUE(hasField(differences, c.path, c.field)) << torture::describe(differences);
    // The next row uses the same path, so this copy has to be gone before cp runs again.
    shell("chmod -R u+rwx '" + copy + "'; rm -rf '" + copy + "'");
  }
}

TEST_F(TortureTree, OwnerMayBeTheCaller) {
  torture::buildTortureTree(source_);
  torture::CompareOptions options;
  // Expects the caller as owner of the copied objects instead of the source's owner. A copy by
  // root keeps 65534 on nobody_file, which is therefore reported, while an ordinary user owns the
  // whole copy and sees no difference.
  options.ownerIsCaller = true;
  std::vector<Difference> differences = copyAndCompare(base_ + "/copy", {}, options);
  // As root the tree holds other owners, which a copy by root keeps.
  if (geteuid() == 0)
    EXPECT_TRUE(hasField(differences, "owners/nobody_file", "owner"));
  else
    EXPECT_TRUE(differences.empty()) << torture::describe(differences);
}

}  // namespace
