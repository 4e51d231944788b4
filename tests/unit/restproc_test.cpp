// Restore processing against the stand-in: lists built from stored versions
// and restored with rpDoIt. The batches a list is cut into, symbolic and
// hard links, the exists question, a full disk, volumes to mount, objects
// the server cannot deliver or this file system cannot hold, data that end
// short, and verbs out of place.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "lzw_support.h"
#include "restore_support.h"

namespace {

using namespace restoretest;

Attrib linkRecord(const std::string &target) {
  Attrib attrib = fileRecord(static_cast<uint32_t>(target.size()), 0777);
  attrib.type = FIO_TYPE_KNOWN | FIO_TYPE_SYMLINK;
  attrib.mode = S_IFLNK | 0777;
  return attrib;
}

Attrib hardLinked(uint32_t size, uint32_t inode) {
  Attrib attrib = fileRecord(size);
  attrib.type |= FIO_TYPE_HARD_LINKED;
  attrib.inode = inode;
  return attrib;
}

class RestoreRun : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    // The server's object maximum as a sign-on would set it.
    Sess_o *s = sess();
    sessFillSCBsignon(s, s->sessGetUint8(s, SESS_KEY_OPEN_REGISTRATION), s->sessGetUint8(s, SESS_KEY_COMPRESSION),
                      s->sessGetUint8(s, SESS_KEY_SETTING_11), s->sessGetUint8(s, SESS_KEY_ARCHIVE_DELETE),
                      s->sessGetUint8(s, SESS_KEY_BACKUP_DELETE), s->sessGetUint8(s, SESS_KEY_SETTING_15),
                      s->sessGetUint8(s, SESS_KEY_AUTHENTICATION), 10);
    options_->options->maxTxnByteLimit = 2097152;
  }
  std::vector<std::string> faults() const override { return rules_; }

  // A fresh stand-in and file space with these fault rules.
  void restartWith(const std::vector<std::string> &rules) {
    TearDown();
    obj_ = nullptr;
    recorder_ = Recorder();
    rules_ = rules;
    SetUp();
  }

  // Stores a file under hl with these contents; its id.
  peer::ObjectId putFile(const std::string &hl, const std::string &ll, const Bytes &contents,
                         peer::StagedWork::Kind kind = peer::StagedWork::Kind::backupInsert) {
    return put(hl, ll, fileRecord(static_cast<uint32_t>(contents.size())), plainObjectData(contents), T0, kind,
               kind == peer::StagedWork::Kind::archiveInsert ? "monthly" : "");
  }

  // Lists everything below hl and restores it in place: rpDoIt's result.
  int run(const std::string &hl, uint32_t operation = RM_OP_RESTORE) {
    Spec source = name(hl, "/*");
    start(operation, source.get());
    spec_.subdirectories = 1;
    spec_.filesOnly = 1;
    configure();
    EXPECT_EQ(rmInitFinalSpec(obj_, &spec_), 0);
    EXPECT_EQ(rpBuildRestList(obj_, &spec_), 0);
    recorder_.calls.clear();
    return rpDoIt(obj_, &spec_);
  }

  // The ObjRtrv verbs sent and the ids each asked for.
  std::vector<Bytes> requests() const { return receivedOf(72); }
  static size_t idCount(const Bytes &request) { return (static_cast<size_t>(request[8]) << 8 | request[9]) / 8; }

  // The codes 3 and 4 raised for each object.
  std::map<std::string, std::vector<int>> outcomes() const {
    std::map<std::string, std::vector<int>> seen;
    for (const Call &call : recorder_.calls)
      if (call.code == RCB_RESTORED || call.code == RCB_FAILED) seen[call.path].push_back(call.code);
    return seen;
  }

  // Every one of the names got exactly one outcome, code 3 or code 4.
  void expectOneOutcomeEach(const std::vector<std::string> &names) const {
    std::map<std::string, std::vector<int>> seen = outcomes();
    EXPECT_EQ(seen.size(), names.size());
    for (const std::string &object : names) {
      auto found = seen.find(object);
      ASSERT_NE(found, seen.end()) << object << " got no outcome";
      EXPECT_EQ(found->second.size(), 1u) << object;
    }
  }

  std::vector<int> rcsOf(int code) const {
    std::vector<int> rcs;
    for (const Call &call : recorder_.of(code)) rcs.push_back(call.rc);
    return rcs;
  }

  std::string local(const std::string &tail) const { return readLocal(fs_ + tail); }
  bool exists(const std::string &tail) const {
    struct stat status;
    return lstat((fs_ + tail).c_str(), &status) == 0;
  }
  void writeLocal(const std::string &tail, const std::string &contents) const {
    std::filesystem::create_directories(std::filesystem::path(fs_ + tail).parent_path());
    std::ofstream out(fs_ + tail, std::ios::binary);
    out << contents;
  }
  std::vector<std::string> entriesOf(const std::string &tail) const {
    std::vector<std::string> names;
    for (const auto &item : std::filesystem::directory_iterator(fs_ + tail)) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Stores a hard-link group holding "one inode" with these names under
  // /h, each of which stands here as a file of its own holding "apart".
  void putGroupOverFiles(const std::vector<std::string> &leaves) {
    Attrib attrib = hardLinked(9, 4242);
    Bytes data = plainObjectData(textBytes("one inode"));
    for (const std::string &leaf : leaves) {
      put("/h", leaf, attrib, data);
      writeLocal("/h" + leaf, "apart");
    }
  }

  std::function<void()> configure = [] {};
  std::vector<std::string> rules_;
};

// ---- Batches --------------------------------------------------------------------------

TEST_F(RestoreRun, BatchesFollowTheServerMaximum) {
  struct Case {
    uint32_t operation;
    int32_t messages;
    uint8_t repository, mountWait;
  } cases[] = {
      {RM_OP_RESTORE, OPT_MSG_QUIET, 11, 2},
      {RM_OP_RESTORE, OPT_MSG_VERBOSE, 11, 1},
      {RM_OP_RETRIEVE, OPT_MSG_VERBOSE, 10, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << c.operation << " messages " << c.messages);
    restartWith({});
    options_->options->msgMode = c.messages;
    std::vector<std::string> names;
    auto kind = c.operation == RM_OP_RETRIEVE ? peer::StagedWork::Kind::archiveInsert
                                              : peer::StagedWork::Kind::backupInsert;
    for (int i = 0; i < 25; ++i) {
      std::string leaf = "/f" + std::to_string(100 + i);
      putFile("/b", leaf, textBytes("contents of " + leaf), kind);
      names.push_back("/b" + leaf);
    }
    ASSERT_EQ(run("/b", c.operation), 0);
    std::vector<Bytes> sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    std::vector<size_t> lengths, counts;
    for (const Bytes &request : sent) {
      lengths.push_back(static_cast<size_t>(request[0]) << 8 | request[1]);
      counts.push_back(idCount(request));
      EXPECT_EQ(request[4], c.repository);
      EXPECT_EQ(request[5], c.mountWait);
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{90, 90, 50}));
    EXPECT_EQ(counts, (std::vector<size_t>{10, 10, 5}));
    for (const std::string &object : names) EXPECT_EQ(local(object), "contents of " + object.substr(2));
    expectOneOutcomeEach(names);
    EXPECT_EQ(rcsOf(RCB_ENDED), std::vector<int>{0});
  }
}

TEST_F(RestoreRun, BatchesStayUnderTheByteLimit) {
  options_->options->maxTxnByteLimit = 1000;
  for (int i = 0; i < 5; ++i) putFile("/t", "/f" + std::to_string(i), Bytes(400, static_cast<unsigned char>('a' + i)));
  ASSERT_EQ(run("/t"), 0);
  std::vector<size_t> counts;
  for (const Bytes &request : requests()) counts.push_back(idCount(request));
  EXPECT_EQ(counts, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(local("/t/f4"), std::string(400, 'e'));
}

TEST_F(RestoreRun, SymbolicLinkEndsTheBatch) {
  for (int i = 1; i <= 4; ++i) putFile("/s", "/f" + std::to_string(i), textBytes("file " + std::to_string(i)));
  put("/s", "/l", linkRecord("f1"), textBytes("f1"));
  for (int i = 5; i <= 6; ++i) putFile("/s", "/f" + std::to_string(i), textBytes("file " + std::to_string(i)));
  ASSERT_EQ(run("/s"), 0);
  std::vector<size_t> counts;
  for (const Bytes &request : requests()) counts.push_back(idCount(request));
  EXPECT_EQ(counts, (std::vector<size_t>{4, 1, 2}));
  char target[64] = {};
  ASSERT_GT(readlink((fs_ + "/s/l").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "f1");
  EXPECT_EQ(local("/s/l"), "file 1");
  expectOneOutcomeEach({"/s/f1", "/s/f2", "/s/f3", "/s/f4", "/s/l", "/s/f5", "/s/f6"});
}

TEST_F(RestoreRun, LinkWithoutTargetIsReportedNotRetried) {
  put("/e", "/empty", linkRecord(""));
  putFile("/e", "/f", textBytes("kept going"));
  ASSERT_EQ(run("/e"), 0);
  EXPECT_FALSE(exists("/e/empty"));
  EXPECT_EQ(rcsOf(RCB_NO_LINK_TARGET), std::vector<int>{0});
  EXPECT_EQ(rcsOf(RCB_FAILED), std::vector<int>{RC_LINK_TARGET_EMPTY});
  EXPECT_EQ(local("/e/f"), "kept going");
  expectOneOutcomeEach({"/e/empty", "/e/f"});
}

// A link that cannot be made where a directory stands is reported as not
// restored, once.
TEST_F(RestoreRun, LinkOverADirectoryIsReported) {
  put("/d", "/x", linkRecord("target"), textBytes("target"));
  std::filesystem::create_directories(fs_ + "/d/x/inside");
  configure = [this] { spec_.replaceMode = RM_REPLACE_YES; };
  run("/d");
  EXPECT_TRUE(std::filesystem::is_directory(fs_ + "/d/x/inside"));
  expectOneOutcomeEach({"/d/x"});
  EXPECT_EQ(outcomes()["/d/x"], std::vector<int>{RCB_FAILED});
}

// A link target from the server that holds a NUL would make a link to
// something else than what was backed up: refused and reported.
TEST_F(RestoreRun, LinkTargetWithANulIsRefused) {
  Bytes target = textBytes("kept");
  target.push_back(0);
  for (char c : std::string("/../dropped")) target.push_back(static_cast<unsigned char>(c));
  put("/t", "/x", linkRecord(std::string(target.begin(), target.end())), target);
  ASSERT_EQ(run("/t"), 0);
  EXPECT_FALSE(exists("/t/x"));
  EXPECT_EQ(rcsOf(RCB_FAILED), std::vector<int>{107});
  expectOneOutcomeEach({"/t/x"});
}

// A link gets its stored times, as every other object does.
TEST_F(RestoreRun, LinkGetsItsStoredTimes) {
  Attrib attrib = linkRecord("somewhere");
  attrib.modificationTime = static_cast<uint32_t>(T0 - 7 * DAY);
  attrib.accessTime = static_cast<uint32_t>(T0 - 3 * DAY);
  put("/m", "/l", attrib, textBytes("somewhere"));
  ASSERT_EQ(run("/m"), 0);
  struct stat status;
  ASSERT_EQ(lstat((fs_ + "/m/l").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, T0 - 7 * DAY);
  EXPECT_EQ(status.st_atime, T0 - 3 * DAY);
}

TEST_F(RestoreRun, RootOwnedLinkKeepsItsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "changing a link's owner needs root";
  Attrib attrib = linkRecord("somewhere");
  attrib.owner = 0;
  attrib.group = 4321;
  put("/o", "/l", attrib, textBytes("somewhere"));
  ASSERT_EQ(run("/o"), 0);
  struct stat status;
  ASSERT_EQ(lstat((fs_ + "/o/l").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_gid, 4321u);
}

// A set-id file keeps its set-id bits only where it also gets its stored
// owner and group: restored by an ordinary user, a root-owned set-user-id
// program must not become a set-user-id program of that user.
TEST_F(RestoreRun, SetIdBitsOnlyWithTheStoredOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "the ordinary user is made from root";
  const uid_t user = 65534;
  const gid_t group = 65534;
  struct Case {
    const char *leaf;
    uint32_t owner, group, mode, expected;
  } cases[] = {
      {"/root-suid", 0, 0, 04755, 0755},
      {"/root-sgid", 0, 0, 02755, 0755},
      {"/other-both", 4321, 4321, 06750, 0750},
      {"/own-suid", user, group, 04755, 04755},
      {"/own-both", user, group, 06755, 06755},
  };
  for (const Case &c : cases) {
    Attrib attrib = fileRecord(2, c.mode);
    attrib.owner = c.owner;
    attrib.group = c.group;
    put("/p", c.leaf, attrib, plainObjectData(textBytes("id")));
  }
  ASSERT_EQ(chown(base_.c_str(), user, group), 0);
  ASSERT_EQ(chown(fs_.c_str(), user, group), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(2);
    EXPECT_EQ(run("/p"), 0);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the ordinary user's restore failed (its output is above)";
  for (const Case &c : cases) {
    struct stat restored;
    ASSERT_EQ(lstat((fs_ + "/p" + c.leaf).c_str(), &restored), 0) << c.leaf;
    EXPECT_EQ(restored.st_uid, user) << c.leaf;
    EXPECT_EQ(restored.st_mode & 07777, c.expected) << c.leaf;
  }
}

// A symbolic link planted where a directory of the destination should be:
// nothing is written through it, and the object below it is reported as
// not restored.
TEST_F(RestoreRun, PlantedLinkOnTheWayIsNotFollowed) {
  putFile("/w", "/a", textBytes("a"));
  putFile("/w/sub", "/f", textBytes("through the link"));
  std::string outside = base_ + "/outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(fs_ + "/w");
  ASSERT_EQ(symlink(outside.c_str(), (fs_ + "/w/sub").c_str()), 0);
  run("/w");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::map<std::string, std::vector<int>> seen = outcomes();
  EXPECT_EQ(seen["/w/sub/f"], std::vector<int>{RCB_FAILED});
  EXPECT_EQ(local("/w/a"), "a");
}

// Links put in place between two files of one directory, while its batch
// is under way: in the place of that directory, of the directory above it,
// and of the next file's own name. Nothing is written through any of them:
// a link on the way fails the next file as one planted before the restore
// does, and no object gets more than one outcome.
TEST_F(RestoreRun, LinksPlantedBetweenFilesAreNotFollowed) {
  struct Case {
    const char *what;
    const char *swapped;  // moved aside, a link to outside put in its place
    const char *moved;
  } cases[] = {
      {"the files' directory", "/w/d", "/w/d.moved"},
      {"the directory above", "/w", "/w.moved"},
      {"the next file's name", "/w/d/f2", nullptr},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    restartWith({});
    for (const char *leaf : {"/f1", "/f2", "/f3"}) putFile("/w/d", leaf, textBytes(std::string("new ") + leaf));
    std::string outside = base_ + "/outside" + std::to_string(++index);
    std::filesystem::create_directories(outside);
    bool planted = false;
    recorder_.answerFor = [&](int code, int, int) {
      if (code == RCB_RESTORED && !planted) {
        planted = true;
        if (c.moved != nullptr) {
          EXPECT_EQ(rename((fs_ + c.swapped).c_str(), (fs_ + c.moved).c_str()), 0);
        }
        EXPECT_EQ(symlink((c.moved != nullptr ? outside : outside + "/f2").c_str(), (fs_ + c.swapped).c_str()), 0);
      }
      return RA_CONTINUE;
    };
    configure = [this] { spec_.replaceMode = RM_REPLACE_YES; };
    run("/w");
    EXPECT_TRUE(planted);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    std::map<std::string, std::vector<int>> seen = outcomes();
    for (const auto &[object, codes] : seen) EXPECT_EQ(codes.size(), 1u) << object;
    EXPECT_EQ(seen["/w/d/f1"], std::vector<int>{RCB_RESTORED});
    if (c.moved != nullptr) {
      EXPECT_EQ(seen["/w/d/f2"], std::vector<int>{RCB_FAILED});
    } else {
      expectOneOutcomeEach({"/w/d/f1", "/w/d/f2", "/w/d/f3"});
      // The link at the name is replaced as a name, by a file of its own.
      EXPECT_FALSE(std::filesystem::is_symlink(fs_ + "/w/d/f2"));
      EXPECT_EQ(local("/w/d/f2"), "new /f2");
    }
  }
}

// The files' directory renamed between two of its files and another made at
// its name, as its owner may do while the restore runs: the files after it
// go where their names say, not into the directory moved away.
TEST_F(RestoreRun, FilesFollowTheirDirectoryNameWhenItIsReplacedBetweenFiles) {
  for (const char *leaf : {"/f1", "/f2", "/f3"}) putFile("/w/d", leaf, textBytes(std::string("new ") + leaf));
  bool replaced = false;
  recorder_.answerFor = [&](int code, int, int) {
    if (code == RCB_RESTORED && !replaced) {
      replaced = true;
      EXPECT_EQ(rename((fs_ + "/w/d").c_str(), (fs_ + "/w/d.moved").c_str()), 0);
      EXPECT_EQ(mkdir((fs_ + "/w/d").c_str(), 0755), 0);
    }
    return RA_CONTINUE;
  };
  configure = [this] { spec_.replaceMode = RM_REPLACE_YES; };
  run("/w");
  ASSERT_TRUE(replaced);
  expectOneOutcomeEach({"/w/d/f1", "/w/d/f2", "/w/d/f3"});
  EXPECT_EQ(entriesOf("/w/d.moved"), std::vector<std::string>{"f1"});
  EXPECT_EQ(entriesOf("/w/d"), (std::vector<std::string>{"f2", "f3"}));
  EXPECT_EQ(local("/w/d/f3"), "new /f3");
}

// ---- Hard links -----------------------------------------------------------------------

TEST_F(RestoreRun, HardLinkGroupComesBackAsOneFile) {
  Attrib attrib = hardLinked(9, 4242);
  Bytes data = plainObjectData(textBytes("one inode"));
  put("/h", "/a", attrib, data);
  put("/h", "/b", attrib, data);
  put("/h", "/c", attrib, data);
  put("/h/other", "/d", attrib, data);
  ASSERT_EQ(run("/h"), 0);
  struct stat first;
  ASSERT_EQ(stat((fs_ + "/h/a").c_str(), &first), 0);
  EXPECT_EQ(first.st_nlink, 4u);
  for (const char *tail : {"/h/b", "/h/c", "/h/other/d"}) {
    struct stat status;
    ASSERT_EQ(stat((fs_ + tail).c_str(), &status), 0) << tail;
    EXPECT_EQ(status.st_ino, first.st_ino) << tail;
  }
  EXPECT_EQ(local("/h/other/d"), "one inode");
  std::vector<Bytes> sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(idCount(sent[0]), 1u);
  // The later names: codes 2 and 3, no data.
  std::map<std::string, std::vector<int>> codes;
  for (const Call &call : recorder_.calls) codes[call.path].push_back(call.code);
  int later = 0;
  for (const auto &[object, seen] : codes)
    if (seen == std::vector<int>{RCB_WRITING, RCB_RESTORED}) ++later;
  EXPECT_EQ(later, 3);
  expectOneOutcomeEach({"/h/a", "/h/b", "/h/c", "/h/other/d"});
}

// Restored over names that stand apart (each its own file), the group is
// one inode again; a skip keeps every name as it stands.
TEST_F(RestoreRun, HardLinkGroupOverSeparateFilesIsOneFileAgain) {
  struct Case {
    uint8_t replaceMode;
    bool linked;
  } cases[] = {{RM_REPLACE_YES, true}, {RM_REPLACE_NO, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.replaceMode));
    restartWith({});
    putGroupOverFiles({"/a", "/b", "/c"});
    configure = [this, &c] { spec_.replaceMode = c.replaceMode; };
    ASSERT_EQ(run("/h"), 0);
    std::set<ino_t> inodes;
    for (const char *leaf : {"/a", "/b", "/c"}) {
      struct stat status;
      ASSERT_EQ(stat((fs_ + "/h" + leaf).c_str(), &status), 0) << leaf;
      inodes.insert(status.st_ino);
      EXPECT_EQ(status.st_nlink, c.linked ? 3u : 1u) << leaf;
      EXPECT_EQ(local(std::string("/h") + leaf), c.linked ? "one inode" : "apart") << leaf;
    }
    EXPECT_EQ(inodes.size(), c.linked ? 1u : 3u);
    // Without replace the listing keeps the existing names out.
    if (c.linked) expectOneOutcomeEach({"/h/a", "/h/b", "/h/c"});
  }
}

// A name of a group that stands apart as a file nobody may write is asked
// about first under plain replacing, as any such file is; the default
// answer keeps it. Replacing all replaces it without that question.
TEST_F(RestoreRun, ReadOnlyNameOfAGroupIsAskedAboutBeforeItIsReplaced) {
  struct Case {
    uint8_t replaceMode;
    bool replaced;
  } cases[] = {{RM_REPLACE_YES, false}, {RM_REPLACE_ALL, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.replaceMode));
    restartWith({});
    putGroupOverFiles({"/a", "/b", "/c"});
    writeLocal("/h/c", "read-only");
    ASSERT_EQ(chmod((fs_ + "/h/c").c_str(), 0444), 0);
    configure = [this, &c] { spec_.replaceMode = c.replaceMode; };
    ASSERT_EQ(run("/h"), 0);
    EXPECT_EQ(local("/h/c"), c.replaced ? "one inode" : "read-only");
    EXPECT_EQ(recorder_.of(RCB_CANNOT_WRITE).size(), c.replaced ? 0u : 1u);
    EXPECT_EQ(local("/h/b"), "one inode");
    expectOneOutcomeEach({"/h/a", "/h/b", "/h/c"});
  }
}

// A name whose link cannot be made under its temporary (a directory
// planted at the temporary's name, a name too long to have one) is
// restored as a file of its own, after the one question about it.
TEST_F(RestoreRun, NameWithoutALinkTemporaryIsAskedAboutOnce) {
  const std::string longLeaf = "/" + std::string(NAME_MAX - 4, 'n');
  struct Case {
    std::string leaf;
    bool plantDirectory;
  } cases[] = {{"/b", true}, {longLeaf, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.leaf.size());
    restartWith({});
    putGroupOverFiles({"/a", c.leaf});
    std::string planted = "/h/." + c.leaf.substr(1) + ".kvo-link";
    if (c.plantDirectory) std::filesystem::create_directories(fs_ + planted + "/inside");
    configure = [this] { spec_.replaceMode = RM_REPLACE_PROMPT; };
    recorder_.answers[RCB_EXISTS] = RA_REPLACE;
    ASSERT_EQ(run("/h"), 0);
    std::vector<std::string> asked;
    for (const Call &call : recorder_.of(RCB_EXISTS)) asked.push_back(call.path);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"/h/a", "/h" + c.leaf}));
    EXPECT_EQ(local("/h/a"), "one inode");
    EXPECT_EQ(local("/h" + c.leaf), "one inode");
    if (c.plantDirectory) {
      EXPECT_TRUE(exists(planted + "/inside"));
    }
    expectOneOutcomeEach({"/h/a", "/h" + c.leaf});
  }
}

// The answer stop to the question about a further name of a group ends
// the run there, as it does for any other object; that name is kept.
TEST_F(RestoreRun, StopAtAGroupNameEndsTheRun) {
  putGroupOverFiles({"/a", "/b"});
  configure = [this] { spec_.replaceMode = RM_REPLACE_PROMPT; };
  int questions = 0;
  recorder_.answerFor = [&questions](int code, int, int) {
    if (code != RCB_EXISTS) return static_cast<int>(RA_CONTINUE);
    return static_cast<int>(++questions == 1 ? RA_REPLACE : RA_STOP);
  };
  EXPECT_EQ(run("/h"), RA_STOP);
  EXPECT_EQ(questions, 2);
  std::vector<std::string> kept;
  for (const char *leaf : {"/h/a", "/h/b"})
    if (local(leaf) == "apart") kept.push_back(leaf);
  EXPECT_EQ(kept.size(), 1u);
}

TEST_F(RestoreRun, ExistsQuestionAnswersHoldForLaterObjects) {
  struct Case {
    int answer;
    bool replaced;
  } cases[] = {{RA_SKIP_ALL, false}, {RA_REPLACE_ALL, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    restartWith({});
    for (const char *leaf : {"/f1", "/f2", "/f3"}) {
      putFile("/x", leaf, textBytes(std::string("new ") + leaf));
      writeLocal(std::string("/x") + leaf, std::string("old ") + leaf);
    }
    Attrib attrib = hardLinked(6, 99);
    put("/x", "/l1", attrib, plainObjectData(textBytes("new l1")));
    put("/x", "/l2", attrib, plainObjectData(textBytes("new l1")));
    writeLocal("/x/l1", "old l1");
    writeLocal("/x/l2", "old l2");
    put("/x", "/s", linkRecord("f1"), textBytes("f1"));
    ASSERT_EQ(symlink("elsewhere", (fs_ + "/x/s").c_str()), 0);
    configure = [this] { spec_.replaceMode = RM_REPLACE_PROMPT; };
    recorder_.answers[RCB_EXISTS] = c.answer;
    ASSERT_EQ(run("/x"), 0);
    EXPECT_EQ(recorder_.of(RCB_EXISTS).size(), 1u) << "one question only";
    for (const char *leaf : {"/f1", "/f2", "/f3"})
      EXPECT_EQ(local(std::string("/x") + leaf), (c.replaced ? "new " : "old ") + std::string(leaf)) << leaf;
    EXPECT_EQ(local("/x/l1"), c.replaced ? "new l1" : "old l1");
    EXPECT_EQ(local("/x/l2"), c.replaced ? "new l1" : "old l2");
    char target[64] = {};
    ASSERT_GT(readlink((fs_ + "/x/s").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, c.replaced ? "f1" : "elsewhere");
    expectOneOutcomeEach({"/x/f1", "/x/f2", "/x/f3", "/x/l1", "/x/l2", "/x/s"});
  }
}

// ---- A full disk ----------------------------------------------------------------------

class RestoreDiskFull : public RestoreRun {
 protected:
  // The directory /full of the file space on a 64 KB file system.
  bool mountSmall() {
    std::string small = fs_ + "/full";
    std::filesystem::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
    mounted_ = small;
    return true;
  }
  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    mounted_.clear();
    RestoreRun::TearDown();
  }
  std::string mounted_;
};

TEST_F(RestoreDiskFull, EachAnswerReportsOnce) {
  struct Case {
    int answer;
    int result;
    std::vector<int> failed;
    bool ended;
  } cases[] = {
      {RA_GIVE_UP, 0, {RC_DISK_FULL}, true},
      {RA_SKIP_OBJECT, 0, {RA_SKIPPED}, true},
      {RA_STOP, RA_STOP, {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    restartWith({});
    if (!mountSmall()) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    putFile("/full", "/big", lzwsample::noise(200000, 3));
    writeLocal("/full/big", "the old file");
    recorder_.answers[RCB_DISK_FULL] = c.answer;
    EXPECT_EQ(run("/full"), c.result);
    EXPECT_EQ(rcsOf(RCB_DISK_FULL), std::vector<int>{RC_DISK_FULL});
    EXPECT_EQ(rcsOf(RCB_FAILED), c.failed);
    EXPECT_EQ(recorder_.of(RCB_ENDED).size(), c.ended ? 1u : 0u);
    EXPECT_EQ(local("/full/big"), "the old file");
    EXPECT_EQ(entriesOf("/full"), std::vector<std::string>{"big"}) << "no partial file";
    EXPECT_TRUE(sessionInStep());
  }
}

// A new file that does not fit, between two that do, in one batch: one
// notice and one failure for it, no partial file, the others restored.
TEST_F(RestoreDiskFull, NewFileInABatchReportsOnce) {
  for (int answer : {RA_GIVE_UP, RA_SKIP_OBJECT}) {
    SCOPED_TRACE(answer);
    restartWith({});
    if (!mountSmall()) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    putFile("/full", "/a", textBytes("first"));
    putFile("/full", "/big", lzwsample::noise(200000, 5));
    putFile("/full", "/c", textBytes("last"));
    recorder_.answers[RCB_DISK_FULL] = answer;
    EXPECT_EQ(run("/full"), 0);
    EXPECT_EQ(rcsOf(RCB_DISK_FULL), std::vector<int>{RC_DISK_FULL});
    EXPECT_EQ(entriesOf("/full"), (std::vector<std::string>{"a", "c"})) << "no partial file";
    EXPECT_EQ(local("/full/a"), "first");
    EXPECT_EQ(local("/full/c"), "last");
    std::map<std::string, std::vector<int>> seen = outcomes();
    EXPECT_EQ(seen["/full/big"], std::vector<int>{RCB_FAILED});
    expectOneOutcomeEach({"/full/a", "/full/big", "/full/c"});
    EXPECT_TRUE(sessionInStep());
  }
}

// ---- Media and unavailable objects ---------------------------------------------------------

TEST_F(RestoreRun, MediaWaitAnswers) {
  struct Case {
    int answer;
    int result;
    size_t mountQuestions;
    std::vector<int> failed;
    bool restored;
  } cases[] = {
      {RA_MOUNT_WAIT, 0, 2, {}, true},
      {RA_MOUNT_WAIT_ALL, 0, 1, {}, true},
      {RA_MOUNT_SKIP, 0, 2, {RA_SKIPPED, RA_SKIPPED}, false},
      {RA_MOUNT_SKIP_VOLUME, 0, 2, {RA_SKIPPED, RA_SKIPPED}, false},
      {RA_MOUNT_SKIP_ALL, 0, 1, {RA_SKIPPED, RA_SKIPPED}, false},
      {RA_STOP, RA_STOP, 1, {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    restartWith({});
    options_->options->tapePrompt = bTrue;
    options_->options->msgMode = OPT_MSG_VERBOSE;
    putFile("/m", "/on", textBytes("mounted"));
    server().store().setOffline(putFile("/m", "/t1", textBytes("tape one")), true);
    server().store().setOffline(putFile("/m", "/t2", textBytes("tape two")), true);
    recorder_.answers[RCB_MOUNT] = c.answer;
    EXPECT_EQ(run("/m"), c.result);
    EXPECT_EQ(recorder_.of(RCB_MOUNT).size(), c.mountQuestions);
    EXPECT_EQ(rcsOf(RCB_FAILED), c.failed);
    EXPECT_EQ(local("/m/on"), "mounted");
    EXPECT_EQ(exists("/m/t1"), c.restored);
    EXPECT_EQ(exists("/m/t2"), c.restored);
    if (c.restored) {
      EXPECT_EQ(local("/m/t2"), "tape two");
    }
    if (c.result == 0) expectOneOutcomeEach({"/m/on", "/m/t1", "/m/t2"});
    EXPECT_TRUE(sessionInStep());
  }
}

TEST_F(RestoreRun, UnavailableObjectsEndTheRunAfterTwenty) {
  struct Case {
    int unavailable;
    int result;
  } cases[] = {{20, 0}, {21, 14}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.unavailable);
    restartWith({});
    putFile("/u", "/a-here", textBytes("here"));
    for (int i = 0; i < c.unavailable; ++i)
      server().store().setRetrievalAbort(putFile("/u", "/gone" + std::to_string(100 + i), textBytes("x")), 14);
    EXPECT_EQ(run("/u"), c.result);
    EXPECT_EQ(recorder_.of(RCB_UNAVAILABLE).size(), static_cast<size_t>(c.unavailable));
    EXPECT_EQ(local("/u/a-here"), "here");
    EXPECT_EQ(rcsOf(RCB_ENDED), std::vector<int>{c.result});
  }
}

TEST_F(RestoreRun, ObjectTooLargeIsSkippedWithTheOthersRestored) {
  Attrib huge = fileRecord(0);
  huge.size = pkSet64(0x80000000u, 0);
  put("/g", "/huge", huge, plainObjectData(textBytes("not really")));
  putFile("/g", "/small", textBytes("small"));
  ASSERT_EQ(run("/g"), 0);
  EXPECT_EQ(recorder_.of(RCB_TOO_LARGE).size(), 1u);
  EXPECT_FALSE(exists("/g/huge"));
  EXPECT_EQ(local("/g/small"), "small");
  expectOneOutcomeEach({"/g/huge", "/g/small"});
}

// ---- Short data and verbs out of place -------------------------------------------------------

TEST_F(RestoreRun, ShortObjectFailsAndLeavesNothingBehind) {
  Bytes contents = textBytes(std::string(100, 'z'));
  Bytes whole = plainObjectData(contents);
  Bytes blockShort(whole.begin(), whole.end() - 40);
  Bytes headerCut(whole.begin(), whole.begin() + 5);
  Bytes fewerThanRecord = plainObjectData(Bytes(contents.begin(), contents.begin() + 50));
  struct Case {
    const char *what;
    Bytes data;
    bool existing;
  } cases[] = {
      {"block short", blockShort, false},
      {"header cut", headerCut, false},
      {"fewer bytes than the record", fewerThanRecord, false},
      {"block short over an existing file", blockShort, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    restartWith({});
    put("/c", "/short", fileRecord(100), c.data);
    putFile("/c", "/whole", textBytes("whole"));
    if (c.existing) writeLocal("/c/short", "the old file");
    ASSERT_EQ(run("/c"), 0);
    EXPECT_EQ(rcsOf(RCB_FAILED), std::vector<int>{RC_PROTOCOL_ERROR});
    EXPECT_EQ(exists("/c/short"), c.existing);
    if (c.existing) {
      EXPECT_EQ(local("/c/short"), "the old file");
    }
    EXPECT_EQ(entriesOf("/c"), c.existing ? (std::vector<std::string>{"short", "whole"})
                                          : std::vector<std::string>{"whole"});
    expectOneOutcomeEach({"/c/short", "/c/whole"});
  }
}

TEST_F(RestoreRun, NoDataForANonEmptyObjectIsAFailure) {
  restartWith({"1:72:answer=5"});
  putFile("/n", "/f", textBytes("has data"));
  ASSERT_EQ(run("/n"), 0);
  EXPECT_EQ(rcsOf(RCB_FAILED), std::vector<int>{5});
  EXPECT_FALSE(exists("/n/f"));
  expectOneOutcomeEach({"/n/f"});
}

TEST_F(RestoreRun, BeginObjDataForNoPendingObjectIsOutOfPlace) {
  // BeginObjData for id 99, then the end of the transaction.
  restartWith({"1:72:send=000c50a50000000000000063000613a50100"});
  putFile("/q", "/f", textBytes("data"));
  EXPECT_EQ(run("/q"), RC_UNEXPECTED_ERROR);
  EXPECT_FALSE(exists("/q/f"));
}

// ---- Points in time -------------------------------------------------------------------------


// Backed up at t1 < t2 < t3: b changed at t2; after t2 c deleted and d made.
TEST_F(RestoreRun, PointInTimeRestoresTheTreeOfThatMoment) {
  const int64_t t1 = T0, t2 = T0 + DAY, t3 = T0 + 2 * DAY;
  struct Case {
    const char *what;
    bool pointInTime, inactive;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"between t2 and t3", true, false, {{"/p/a", "a1"}, {"/p/b", "b2"}, {"/p/c", "c1"}}},
      {"active versions", false, false, {{"/p/a", "a1"}, {"/p/b", "b2"}, {"/p/d", "d3"}}},
      {"inactive versions too", false, true, {{"/p/a", "a1"}, {"/p/b", "b2"}, {"/p/c", "c1"}, {"/p/d", "d3"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    restartWith({});
    for (const char *leaf : {"/a", "/b", "/c"})
      put("/p", leaf, fileRecord(2), plainObjectData(textBytes(std::string(leaf + 1) + "1")), t1);
    put("/p", "/b", fileRecord(2), plainObjectData(textBytes("b2")), t2);
    peer::StagedWork gone = work(peer::StagedWork::Kind::backupDelete, fsID_, "/p", "/c", fileRecord(2));
    ASSERT_EQ(server().store().commit("", {gone}, peer::wireDate(t3)), 0);
    put("/p", "/d", fileRecord(2), plainObjectData(textBytes("d3")), t3);
    configure = [this, &c] {
      spec_.pointInTimeGiven = c.pointInTime ? 1 : 0;
      spec_.pointInTime = dateOf(t2 + DAY / 2);
      spec_.inactive = c.inactive ? 1 : 0;
    };
    ASSERT_EQ(run("/p"), 0);
    std::map<std::string, std::string> found;
    for (const std::string &leaf : entriesOf("/p")) found["/p/" + leaf] = local("/p/" + leaf);
    EXPECT_EQ(found, c.want);
    std::vector<std::string> names;
    for (const auto &[object, contents] : c.want) names.push_back(object);
    expectOneOutcomeEach(names);
  }
}

}  // namespace
