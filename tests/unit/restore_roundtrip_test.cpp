// Backup and restore end to end: a tree of every kind of object is backed
// up through the transaction list to the stand-in, restored with
// rpBuildRestList and rpDoIt into an empty directory, and compared with
// the original: contents (SHA-256), sizes, holes, modes with the set-id
// bits, owners and groups, modification and access times, link targets,
// hard-link groups, FIFOs, device numbers and directory times. The change
// time is not compared: no restore can set it.
#include <fcntl.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "restore.h"
#include "roundtrip_support.h"
#include "txnlist_support.h"

#include <openssl/evp.h>

namespace {

using namespace txntest;

// What is remembered of one object: fields from lstat, plus a digest filled in afterwards. The
// times hold whole seconds, so fractions of a second are not compared. The inode number means
// something only within its own tree; it serves to group hard links and is not compared between
// the trees.
struct Shape {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  off_t size = 0;
  blkcnt_t blocks = 0;
  int64_t mtime = 0, atime = 0;
  dev_t device = 0;
  nlink_t links = 0;
  ino_t inode = 0;
  std::string digest;  // files: SHA-256 of the contents; links: the target
};

std::string digestOf(const std::string &path) {
  // O_NOATIME keeps this read from moving the access time of a source file that is still to be
  // backed up. Linux refuses the flag to a caller who is neither the owner nor privileged, so a
  // plain open follows.
  int fd = open(path.c_str(), O_RDONLY | O_NOATIME);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<unreadable>";
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 16);
  ssize_t got = 0;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(got));
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  // The result is the 32 raw bytes, which may include zeros, so the length is passed explicitly.
  return std::string(reinterpret_cast<char *>(digest), length);
}

// Every object below root by its relative name; times are read before any
// file is opened.
std::map<std::string, Shape> shapesBelow(const std::string &root) {
  std::map<std::string, Shape> shapes;
  std::vector<std::string> names;
  // The iterator yields what lies below root but not root itself, so the top directory is not
  // compared. Cutting off root leaves the slash in front: the entry for sub/text becomes
  // "/sub/text" in both trees, which makes the keys match.
  for (const auto &item : std::filesystem::recursive_directory_iterator(root))
    names.push_back(item.path().string().substr(root.size()));
  for (const std::string &name : names) {
    struct stat status;
    // lstat describes a symbolic link itself, so a dangling one still gets its entry.
    if (lstat((root + name).c_str(), &status) != 0) continue;
    Shape shape;
    shape.mode = status.st_mode;
    shape.owner = status.st_uid;
    shape.group = status.st_gid;
    shape.size = status.st_size;
    shape.blocks = status.st_blocks;
    shape.mtime = status.st_mtim.tv_sec;
    shape.atime = status.st_atim.tv_sec;
    shape.device = status.st_rdev;
    shape.links = status.st_nlink;
    shape.inode = status.st_ino;
    shapes[name] = shape;
  }
  for (auto &[name, shape] : shapes) {
    // Only regular files are opened. Opening a FIFO for reading would block until a writer came.
    if (S_ISREG(shape.mode)) shape.digest = digestOf(root + name);
    if (S_ISLNK(shape.mode)) {
      char target[PATH_MAX] = {};
      // readlink adds no terminator, so its return value sets the length; a failure gives an empty
      // target.
      ssize_t length = readlink((root + name).c_str(), target, sizeof target - 1);
      shape.digest = std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
    }
  }
  return shapes;
}

// The differences between the original and the restored tree, one line each.
std::vector<std::string> differences(const std::map<std::string, Shape> &from, const std::map<std::string, Shape> &to,
                                     bool asRoot) {
  std::vector<std::string> found;
  auto note = [&found](const std::string &name, const std::string &what) { found.push_back(name + ": " + what); };
  // Names sharing an inode, collected for each tree. The restored files have inode numbers of
  // their own, so only the sets of names can be compared.
  std::map<ino_t, std::set<std::string>> groupsFrom, groupsTo;
  for (const auto &[name, original] : from) {
    auto match = to.find(name);
    if (match == to.end()) {
      note(name, "missing");
      continue;
    }
    const Shape &restored = match->second;
    // With different kinds the remaining comparisons would mean nothing, so one line is enough for
    // this object.
    if ((original.mode & S_IFMT) != (restored.mode & S_IFMT)) {
      note(name, "another kind of object");
      continue;
    }
    // The mask covers the permission, set-id and sticky bits. Links are left out because Linux
    // gives them a fixed mode. The note prints decimal numbers: 0640 appears as 416.
    if (!S_ISLNK(original.mode) && (original.mode & 07777) != (restored.mode & 07777))
      note(name, "mode " + std::to_string(original.mode & 07777) + " became " + std::to_string(restored.mode & 07777));
    // An ordinary user cannot give files away, so whatever is restored must belong to the caller.
    // The group is compared only for root.
    uid_t owner = asRoot ? original.owner : getuid();
    if (restored.owner != owner) note(name, "owner");
    if (asRoot && restored.group != original.group) note(name, "group");
    if (S_ISREG(original.mode)) {
      if (restored.size != original.size) note(name, "size");
      if (restored.digest != original.digest) note(name, "contents");
      // st_blocks counts units of 512 bytes whatever the file system's block size. The 3 MiB
      // sparse file would need 6144 of them when fully allocated; fewer means it has holes. The
      // restored file must also have some hole, but not the same number of blocks.
      bool sparse = original.blocks * 512 < original.size;
      if (sparse && restored.blocks * 512 >= restored.size) note(name, "holes filled");
    }
    if (S_ISLNK(original.mode) && restored.digest != original.digest) note(name, "link target");
    if ((S_ISCHR(original.mode) || S_ISBLK(original.mode)) && restored.device != original.device)
      note(name, "device numbers");
    // Directory times are compared too: creating an entry changes the parent's modification time,
    // so this notices a directory whose time was set before its contents were made.
    if (!S_ISLNK(original.mode) && restored.mtime != original.mtime) note(name, "modification time");
    if (S_ISREG(original.mode) && restored.atime != original.atime) note(name, "access time");
    if (S_ISREG(original.mode) && original.links > 1) {
      // Membership is decided by the original's link count, and both maps receive the same name.
      // If one of four linked names came back as a separate copy, groupsTo would hold a set of
      // three and a set of one against a single set of four.
      groupsFrom[original.inode].insert(name);
      groupsTo[restored.inode].insert(name);
      if (restored.links != original.links) note(name, "link count");
    }
  }
  for (const auto &[name, restored] : to)
    if (from.find(name) == from.end()) note(name, "not in the original");
  // Sets of sets drop the inode keys, so equal groupings compare equal whatever the numbers or
  // their order.
  std::set<std::set<std::string>> a, b;
  for (const auto &[inode, names] : groupsFrom) a.insert(names);
  for (const auto &[inode, names] : groupsTo) b.insert(names);
  if (a != b) found.push_back("hard-link groups differ");
  return found;
}

struct SpecDelete {
  void operator()(fileSpec_t *spec) const { fmDeleteFileSpec(spec); }
};

class RestoreRoundTrip : public TxnFixture {
 protected:
  // The specifications handed to tlBackObj stay alive until here and are released before the base
  // fixture is taken down. Tests that call TearDown between rounds thus start the next one with an
  // empty list.
  void TearDown() override {
    names_.clear();
    TxnFixture::TearDown();
  }
  std::vector<std::unique_ptr<fileSpec_t, SpecDelete>> names_;
  // What the callback saw of the last restore.
  roundtrip::Outcome last_;

  // The tree below dir_/tree.
  // Without large, the big compressible file is left out (for runs that
  // repeat the whole round trip many times).
  void buildTree(bool asRoot, bool large = true) {
    std::string root = dir_ + "/tree";
    // The file is written under 0600 and gets its mode last: chmod is not subject to the umask,
    // and a write by an ordinary user can clear set-id bits. An ASSERT in here leaves only the
    // lambda, so callers of buildTree must check for a fatal failure.
    auto file = [&](const std::string &name, const std::vector<unsigned char> &contents, mode_t mode) {
      std::string path = root + name;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0) << path;
      if (!contents.empty()) {
        ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
      }
      close(fd);
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    // The fixed seed gives the same noise in every run.
    std::mt19937 random(7);
    std::vector<unsigned char> noise(200000), text;
    for (unsigned char &byte : noise) byte = static_cast<unsigned char>(random());
    for (int i = 0; text.size() < (large ? 3000000u : 3000u); ++i) {
      std::string line = "line " + std::to_string(i) + " of a text that compresses well\n";
      text.insert(text.end(), line.begin(), line.end());
    }
    for (const char *directory : {"", "/sub", "/sub/deep", "/empty-dir", "/other"})
      ASSERT_EQ(mkdir((root + directory).c_str(), 0755), 0) << directory;
    file("/empty", {}, 0644);
    file("/small", {'h', 'e', 'l', 'l', 'o'}, 0640);
    file("/noise", noise, 0600);
    file("/sub/text", text, 0644);
    file("/sub/setid", {'x'}, asRoot ? 06755 : 04755);
    file("/sub/deep/private", {'p'}, 0400);
    // A sparse file: a hole, data, and a hole at the end.
    {
      int fd = open((root + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      // Writing 6 bytes at offset 1048576 leaves the first MiB as a hole; extending the file to
      // 3145728 bytes adds the one at the end.
      ASSERT_EQ(pwrite(fd, "middle", 6, 1 << 20), 6);
      ASSERT_EQ(ftruncate(fd, 3 << 20), 0);
      close(fd);
    }
    file("/sub/linked", {'o', 'n', 'e', ' ', 'f', 'i', 'l', 'e'}, 0644);
    // Together with the first name this makes a link count of 4, with one name in a different
    // directory.
    for (const char *name : {"/sub/linked2", "/sub/linked3", "/other/linked4"})
      ASSERT_EQ(link((root + "/sub/linked").c_str(), (root + name).c_str()), 0);
    ASSERT_EQ(symlink("sub/text", (root + "/to-text").c_str()), 0);
    ASSERT_EQ(symlink("nowhere/at/all", (root + "/sub/dangling").c_str()), 0);
    // The umask may reduce this mode, which does no harm: the comparison uses what lstat reports,
    // not the number given here.
    ASSERT_EQ(mkfifo((root + "/sub/fifo").c_str(), 0620), 0);
    if (asRoot) {
      ASSERT_EQ(mknod((root + "/sub/device").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
      ASSERT_EQ(lchown((root + "/small").c_str(), 1234, 5678), 0);
      // lchown changes the link's own group; chown would follow it to sub/text.
      ASSERT_EQ(lchown((root + "/to-text").c_str(), 0, 4321), 0);
      ASSERT_EQ(chown((root + "/sub").c_str(), 2345, 6789), 0);
    }
    // Times in the past, directories last.
    std::vector<std::string> names;
    for (const auto &item : std::filesystem::recursive_directory_iterator(root)) names.push_back(item.path());
    // Descending order puts "/sub/deep/private" before "/sub/deep" and that before "/sub".
    std::sort(names.rbegin(), names.rend());
    int64_t moment = 1700000000;
    for (const std::string &name : names) {
      // Each name gets a moment an hour before the last, 1700000000 and then 1699996400, with the
      // access time 5000 seconds earlier, so mixed-up times show. The hard-linked names share one
      // inode, which keeps the times set last, those for /other/linked4.
      struct timespec times[2] = {{moment - 5000, 0}, {moment, 0}};
      // Without AT_SYMLINK_NOFOLLOW the dangling link would fail and to-text would change the
      // times of its target.
      ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
      moment -= 3600;
    }
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root.c_str(), times, 0), 0);
  }

  // Backs the tree up, parents before their contents.
  void backUpTree() {
    std::string root = dir_ + "/tree";
    std::vector<std::string> names = {root};
    for (const auto &item : std::filesystem::recursive_directory_iterator(root)) names.push_back(item.path());
    // A directory's path is a prefix of the paths below it, so ascending order puts it first,
    // beginning with the tree's root.
    std::sort(names.begin(), names.end());
    for (const std::string &full : names) {
      std::string relative = full.substr(dir_.size());
      // The last slash divides the name and stays with the second part: "/tree/sub/text" becomes
      // "/tree/sub" and "/text", while the root "/tree" becomes an empty first part and "/tree".
      size_t cut = relative.rfind('/');
      fileSpec_t *object = fmNewFileSpec(dir_.c_str(), relative.substr(0, cut).c_str(), relative.substr(cut).c_str());
      object->fsID = fsID_;
      // Ownership passes to names_ before the first assertion that could leave the function, so
      // the specification is freed on that path too.
      names_.emplace_back(object);
      Attrib attrib = bound(object);
      struct stat status;
      ASSERT_EQ(lstat(full.c_str(), &status), 0);
      // FIFOs and devices are handed over as TXN_KIND_FILE; only directories and symbolic links
      // have a kind of their own here.
      uint32_t kind = S_ISDIR(status.st_mode) ? TXN_KIND_DIRECTORY : S_ISLNK(status.st_mode) ? TXN_KIND_SYMLINK
                                                                                            : TXN_KIND_FILE;
      ASSERT_EQ(tlBackObj(list_, kind, object, &attrib), 0) << relative;
    }
    ASSERT_EQ(tlEnd(list_), 0);
  }

  // Restores the tree into dir_/out: rpDoIt's result.
  int restoreTree(std::vector<std::string> *failures) {
    std::filesystem::create_directories(dir_ + "/out");
    roundtrip::Request request;
    request.fileSpace = dir_;
    request.fsID = fsID_;
    request.hl = "/tree";
    request.destinationSpace = dir_;
    request.destinationHl = "/out";
    // Cleared first, because a test may restore twice in one fixture and the outcomes must belong
    // to the latest run.
    last_ = {};
    int rc = roundtrip::restore(sess_, request, last_);
    *failures = last_.failures;
    return rc;
  }

  // One complete pass: build, record, back up, restore, compare. The original is recorded before
  // the backup reads it, so the restored access times are held against those buildTree set.
  void roundTrip(bool largeBuffers, bool compression) {
    bool asRoot = geteuid() == 0;
    options()->compression = compression ? bTrue : bFalse;
    start(dialogue::standardOptions(), {}, largeBuffers);
    // A fatal assertion inside start returns only from start, so it has to be checked here.
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(buildTree(asRoot));
    std::map<std::string, Shape> original = shapesBelow(dir_ + "/tree");
    ASSERT_NO_FATAL_FAILURE(backUpTree());
    std::vector<std::string> failures;
    ASSERT_EQ(restoreTree(&failures), 0);
    EXPECT_EQ(failures, std::vector<std::string>{});
    std::map<std::string, Shape> restored = shapesBelow(dir_ + "/out");
    std::vector<std::string> found = differences(original, restored, asRoot);
    EXPECT_EQ(found, std::vector<std::string>{});
  }
};

TEST_F(RestoreRoundTrip, EveryConfigurationGivesNoDifferences) {
  struct Case {
    bool largeBuffers, compression;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "large buffers " << c.largeBuffers << " compression " << c.compression);
    roundTrip(c.largeBuffers, c.compression);
    // Each configuration gets a fresh fixture. The SetUp after the last one leaves something for
    // the framework's own TearDown to take down.
    TearDown();
    SetUp();
  }
}

// As an ordinary user: the objects become the caller's, devices are not
// made (none is in the tree), and the rest comes back as it was.
TEST_F(RestoreRoundTrip, AsAnOrdinaryUser) {
  if (geteuid() != 0) {
    roundTrip(false, false);
    return;
  }
  const uid_t user = 65534;
  const gid_t group = 65534;
  // The other user must be able to create the tree and the output directory inside dir_. roundTrip
  // asks for the effective user id itself, so it adapts both the tree and the comparison.
  ASSERT_EQ(chown(dir_.c_str(), user, group), 0);
  EXPECT_TRUE(roundtrip::passesAsUser(user, group, [this] { roundTrip(false, true); }))
      << "the ordinary user's round trip failed (its output is above)";
}

// ---- A lost session --------------------------------------------------------------------

class RestoreReconnect : public RestoreRoundTrip {
 protected:
  // Backs the small tree up and restores it with the stand-in's rules, the
  // session reopened when it is lost: rpDoIt's (or the listing's) result.
  int cutRun(const std::vector<std::string> &rules, std::map<std::string, Shape> *original) {
    options()->commRestartDuration = 1;
    options()->commRestartInterval = 0;
    start(dialogue::standardOptions(), rules);
    if (HasFatalFailure()) return -1;
    buildTree(geteuid() == 0, false);
    if (HasFatalFailure()) return -1;
    *original = shapesBelow(dir_ + "/tree");
    backUpTree();
    if (HasFatalFailure()) return -1;
    // Installed only until this function returns; a caller that reopens the session later needs a
    // handler of its own.
    ScopedLoginHandler handler(roundtrip::givePassword);
    std::vector<std::string> failures;
    int rc = restoreTree(&failures);
    EXPECT_EQ(failures, std::vector<std::string>{});
    return rc;
  }
};

TEST_F(RestoreReconnect, SlowCutAtEveryVerbOfTheDataPhase) {
  std::map<std::string, Shape> original;
  ASSERT_EQ(cutRun({}, &original), 0);
  // The uncut run supplies the number of cut positions. It must be counted before TearDown, while
  // that run's server is still there.
  size_t answers = roundtrip::dataPhaseAnswers(*server_);
  // Guards against a count so small that the loop below would prove little or nothing.
  ASSERT_GT(answers, 10u);
  TearDown();
  SetUp();
  for (size_t k = 0; k < answers; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(cutRun({"+1:72:cut=" + std::to_string(k)}, &original), 0);
    EXPECT_EQ(differences(original, shapesBelow(dir_ + "/out"), geteuid() == 0), std::vector<std::string>{});
    // Shows that the session really was lost and reopened; otherwise a cut that did not happen
    // would pass as a success.
    EXPECT_NE(std::find(last_.reopens.begin(), last_.reopens.end(), RCB_REOPEN_FIRST), last_.reopens.end());
    // Objects done before the cut are not written again.
    for (const auto &[object, codes] : last_.outcomes) EXPECT_EQ(codes.size(), 1u) << object;
    TearDown();
    SetUp();
  }
}

TEST_F(RestoreReconnect, CutDuringTheListingFailsTheRun) {
  std::map<std::string, Shape> original;
  int rc = cutRun({"+1:71:reset"}, &original);
  EXPECT_LT(rc, 0);
  ScopedLoginHandler handler(roundtrip::givePassword);
  // The restore that failed did not bring the session back, so it is reopened by hand, with a
  // callback that answers RA_CONTINUE each time. The second restore then uses the versions already
  // stored, without another backup.
  ASSERT_EQ(ReopenSess(sess_, [](Sess_o *, int, void *, const char *) { return static_cast<int>(RA_CONTINUE); },
                       nullptr),
            0);
  // Removes whatever the failed run left, so the comparison sees only the second restore;
  // restoreTree creates the directory again.
  std::filesystem::remove_all(dir_ + "/out");
  std::vector<std::string> failures;
  ASSERT_EQ(restoreTree(&failures), 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(differences(original, shapesBelow(dir_ + "/out"), geteuid() == 0), std::vector<std::string>{});
}

}  // namespace
