// The browse of stored and local directories and the archive-description
// queries: what the process's tree hands out, the fast and the slow way,
// the to-date, an empty file space, a server without the description
// function, and the local walk's limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dirtree.h"
#include "hlquery.h"
#include "linkedlist.h"
#include "mempool.h"
#include "restore_support.h"
#include "txnlist_support.h"

namespace {

using peer::Bytes;
using txntest::TxnFixture;

// One entry of a browse as handed out.
struct Seen {
  std::string path;
  bool present;
  bool held;  // a server record with a version
  // Compares all three members, which lets the tests compare whole lists of entries in one check.
  bool operator==(const Seen &) const = default;
};

// What a browse of the whole stored tree below hands out: the root (no
// root object is stored) and every stored directory with its record.
const std::vector<Seen> storedDirectories = {
    {"", false, false}, {"/a", true, true}, {"/a/b", true, true}, {"/c", true, true}};

// GoogleTest finds this operator through the namespace of Seen and prints readable entries when
// two lists differ.
std::ostream &operator<<(std::ostream &out, const Seen &seen) {
  return out << "{" << seen.path << (seen.present ? " present" : "") << (seen.held ? " held" : "") << "}";
}

class Browse : public TxnFixture {
 protected:
  void TearDown() override {
    // The to-date is kept for the process, not for the session. Left set, it would hide the stored
    // versions from whichever test runs next.
    hlResettoDate();
    // Runs any browse left over to its end, which frees its tree.
    char path[DT_WALK_PATH_SIZE], name[DT_WALK_PATH_SIZE];
    const Attrib *attrib;
    const ServerAttrib *server;
    int depth, last;
    while (hlGetNextServSubDir(path, name, &attrib, &server, &depth, &last) == 0) {
    }
    for (fileSpec_t *made : specs_) fmDeleteFileSpec(made);
    specs_.clear();
    TxnFixture::TearDown();
  }

  void backUp(const std::string &hl, const std::string &ll, bool directory) {
    std::string local = dir_ + hl + ll;
    if (directory) {
      // mkdir makes one level only, so a parent must be backed up before its child: /a before
      // /a/b.
      ASSERT_EQ(mkdir(local.c_str(), 0755), 0) << local;
    } else {
      // The parents of a file are made on disk but not sent to the server. After backing up
      // /x/y/f, the server therefore knows /x and /x/y only as part of the file's name.
      std::string command = "mkdir -p '" + dir_ + hl + "' && touch '" + local + "'";
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    fileSpec_t *object = spec(hl, ll);
    Attrib attrib = bound(object);
    ASSERT_EQ(tlBackObj(list_, directory ? TXN_KIND_DIRECTORY : TXN_KIND_FILE, object, &attrib), 0);
  }

  fileSpec_t *spec(const std::string &hl, const std::string &ll) {
    fileSpec_t *made = fmNewFileSpec(dir_.c_str(), hl.c_str(), ll.c_str());
    made->fsID = fsID_;
    // The fixture owns the specification and frees it in TearDown; callers must not delete it.
    specs_.push_back(made);
    return made;
  }

  // The stand-in holding the tree below, for a session without an owner.
  void startWithTree() {
    start();
    storeTree();
    // The fast way needs two things: a session without an owner, and a NODENAME equal to the node
    // asked for. Either one missing leads to the slow way.
    sess_->sessSetString(sess_, SESS_KEY_OWNER, "");
  }

  // Directories /a, /a/b, /c; the file /x/y/f without its directories.
  void storeTree() {
    backUp("", "/a", true);
    backUp("/a", "/b", true);
    backUp("", "/c", true);
    backUp("/x/y", "/f", false);
    ASSERT_EQ(tlEnd(list_), 0);
  }

  // The whole browse: the first call's result, the count and every entry.
  int browse(const char *path, std::vector<Seen> &seen, int *count) {
    // Some tests browse twice into the same list, and entries of the first run must not remain.
    seen.clear();
    char dirPath[DT_WALK_PATH_SIZE], name[DT_WALK_PATH_SIZE];
    const Attrib *attrib = nullptr;
    const ServerAttrib *server = nullptr;
    int depth = 0, last = 0;
    int rc = hlGetFirstServSubDir(sess_, HL_BACKUP, fsID_, 1, path, dirPath, name, &attrib, &server, &depth, &last,
                                  count, "ALPHA", "*", nullptr);
    // A failed first call leaves the list empty, but count has still been passed on and can be
    // checked.
    if (rc != 0) return rc;
    do {
      // The first call has already handed out an entry, so it is recorded before the next one is
      // asked for. Both record pointers may be null, and server is tested before hlIsHeld looks at
      // it.
      seen.push_back({std::string(dirPath) + name, attrib != nullptr, server != nullptr && hlIsHeld(server)});
    } while (hlGetNextServSubDir(dirPath, name, &attrib, &server, &depth, &last) == 0);
    return 0;
  }

  std::vector<fileSpec_t *> specs_;
};

TEST_F(Browse, EmptyFileSpaceGives121) {
  for (const char *nodeOption : {"ALPHA", "BETA"}) {  // the fast and the slow way
    SCOPED_TRACE(nodeOption);
    start();
    sess_->sessSetString(sess_, SESS_KEY_OWNER, "");
    // browse always asks for ALPHA, so BETA as the node's own name forces the slow way.
    std::strcpy(options()->machineName, nodeOption);
    std::vector<Seen> seen;
    // Starts at a value no count can have, so that the 0 below proves the call wrote it.
    int count = -1;
    EXPECT_EQ(browse("", seen, &count), RC_END_OF_LIST);
    EXPECT_EQ(count, 0);
    TearDown();
    // Each round takes down and sets up the whole fixture for a fresh server. Ending with SetUp
    // leaves something for GoogleTest's own TearDown to take down.
    SetUp();
  }
}

TEST_F(Browse, FastWayHandsOutTheStoredDirectories) {
  startWithTree();
  std::vector<Seen> seen;
  int count = 0;
  ASSERT_EQ(browse("", seen, &count), 0);
  EXPECT_EQ(seen, storedDirectories);
  // The root counts too, although it has no record: three stored directories and the root make 4.
  EXPECT_EQ(count, 4);
  // The tree is gone with the end: the next call has nothing.
  char path[DT_WALK_PATH_SIZE], name[DT_WALK_PATH_SIZE];
  const Attrib *attrib;
  const ServerAttrib *server;
  int depth, last;
  EXPECT_EQ(hlGetNextServSubDir(path, name, &attrib, &server, &depth, &last), RC_END_OF_LIST);
}

TEST_F(Browse, SlowWayAlsoShowsDirectoriesKnownThroughTheirFiles) {
  struct Case {
    const char *label;
    const char *owner;
    const char *nodeOption;  // NODENAME; the browse asks for ALPHA
  } cases[] = {{"another node than NODENAME", "", "BETA"}, {"an owner set", "root", "ALPHA"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    start();
    storeTree();
    sess_->sessSetString(sess_, SESS_KEY_OWNER, c.owner);
    std::strcpy(options()->machineName, c.nodeOption);
    std::vector<Seen> seen;
    int count = 0;
    ASSERT_EQ(browse("", seen, &count), 0);
    std::vector<Seen> expected = storedDirectories;
    // These two have no records of their own and are known only from the name of /x/y/f, so both
    // flags are false. They follow /c in the order of the tree.
    expected.insert(expected.end(), {{"/x", false, false}, {"/x/y", false, false}});
    EXPECT_EQ(seen, expected);
    TearDown();
    SetUp();
  }
}

TEST_F(Browse, BelowAPathOnlyItsSubtree) {
  startWithTree();
  std::vector<Seen> seen;
  int count = 0;
  ASSERT_EQ(browse("/a", seen, &count), 0);
  // The query starts below /a, so the root and /a appear only as the way down to /a/b. /a is shown
  // without its record even though one is stored.
  EXPECT_EQ(seen, (std::vector<Seen>{{"", false, false}, {"/a", false, false}, {"/a/b", true, true}}));
}

// A malformed answer to any query of a browse (the directories, the files
// of the slow way, the root object) leaves the rest of that query's answers
// read: the next browse of the session hands out the stored tree.
TEST_F(Browse, AMalformedAnswerLeavesTheSessionInStep) {
  struct Case {
    const char *rule;
    const char *nodeOption;  // ALPHA the fast way, BETA the slow way
  } cases[] = {{"1:71:pair-past-verb", "ALPHA"}, {"2:71:pair-past-verb", "ALPHA"}, {"2:71:pair-past-verb", "BETA"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rule << " " << c.nodeOption);
    start(dialogue::standardOptions(), {c.rule});
    storeTree();
    sess_->sessSetString(sess_, SESS_KEY_OWNER, "");
    std::strcpy(options()->machineName, c.nodeOption);
    std::vector<Seen> seen;
    int count = 0;
    // This result is ignored on purpose, as the browse may fail on the malformed answer. What
    // counts is the next one: unread answers left in the session would be taken for replies to its
    // queries.
    browse("", seen, &count);
    ASSERT_EQ(browse("", seen, &count), 0);
    std::vector<Seen> expected = storedDirectories;
    if (std::strcmp(c.nodeOption, "BETA") == 0) expected.insert(expected.end(), {{"/x", false, false}, {"/x/y", false, false}});
    EXPECT_EQ(seen, expected);
    TearDown();
    SetUp();
  }
}

TEST_F(Browse, ServSubDirResultOfEachWay) {
  struct Case {
    bool stored;
    bool slow;
    int result;
  } cases[] = {{false, false, 0}, {false, true, RC_NOTHING_FOUND}, {true, true, 0}, {true, false, 0}};
  // An empty file space gives 0 the fast way and RC_NOTHING_FOUND the slow way. Callers of
  // hlGetFirstServSubDir do not see this difference; they get RC_END_OF_LIST from both.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << c.stored << " slow " << c.slow);
    start();
    if (c.stored) storeTree();
    sess_->sessSetString(sess_, SESS_KEY_OWNER, "");
    if (c.slow) std::strcpy(options()->machineName, "BETA");
    // Here the test owns the tree and must destroy it, unlike the browse calls, which work on the
    // tree the process keeps.
    DirTree *tree = dtCreate(fsID_, "");
    EXPECT_EQ(hlGetServSubDir(tree, sess_, HL_BACKUP, fsID_, "", 1, "ALPHA", "*", nullptr), c.result);
    dtDestroy(tree);
    TearDown();
    SetUp();
  }
}

TEST_F(Browse, ToDateHidesLaterVersions) {
  startWithTree();
  nfDate before{};
  // The year is held in two bytes with the high one first: 0x07 * 256 + 0xC6 = 1792 + 198 = 1990.
  before.year[0] = 0x07;
  before.year[1] = 0xC6;  // 1990
  before.month = 1;
  before.day = 1;
  hlSettoDate(&before);
  std::vector<Seen> seen;
  int count = 0;
  // With each version later than the to-date, the result is the same as for an empty file space.
  EXPECT_EQ(browse("", seen, &count), RC_END_OF_LIST);
}

// Archive copies show the directories that hold archived directories
// (names as the wire carries them: the delimiter ends the high-level name).
TEST_F(Browse, ArchiveCopiesShowTheirParentDirectories) {
  start();
  for (const auto &[high, low] : {std::pair{"/a/", "b"}, std::pair{"/a/b/", "c"}}) {
    peer::StagedWork work;
    work.kind = peer::StagedWork::Kind::archiveInsert;
    work.name = {fsID_, high, low, 2};
    work.owner = "ann";
    work.description = "D";
    work.attributes = restoretest::attributeBlock(restoretest::directoryRecord());
    // The objects go straight into the server's store, without a client transaction. The time is
    // the start of the year 2000 in UTC.
    ASSERT_EQ(server_->store().commit("ALPHA", {work}, peer::wireDate(946684800)), 0);
  }
  char dirPath[DT_WALK_PATH_SIZE], name[DT_WALK_PATH_SIZE];
  const Attrib *attrib = nullptr;
  const ServerAttrib *server = nullptr;
  int depth = 0, last = 0, count = 0;
  ASSERT_EQ(hlGetFirstServSubDir(sess_, HL_ARCHIVE, fsID_, 1, "", dirPath, name, &attrib, &server, &depth, &last,
                                 &count, "ALPHA", "*", nullptr),
            0);
  std::vector<std::string> seen;
  do {
    seen.push_back(std::string(dirPath) + name);
    // For archive copies the browse gives names only, without attributes.
    EXPECT_EQ(attrib, nullptr);
  } while (hlGetNextServSubDir(dirPath, name, &attrib, &server, &depth, &last) == 0);
  // The directory b archived in /a/ makes /a appear, and c in /a/b/ makes /a/b appear. /a/b/c is
  // missing because nothing is archived inside it.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a", "/a/b"}));
}

// ---- Archive descriptions ----------------------------------------------------------

class Descriptions : public TxnFixture {
 protected:
  void archive(const std::string &low, const std::string &description) {
    peer::StagedWork work;
    work.kind = peer::StagedWork::Kind::archiveInsert;
    work.name = {fsID_, "/d", low, 1};
    work.owner = "ann";
    work.description = description;
    // The attributes are mere filler, since these tests look at the description, the owner and the
    // date.
    work.attributes = Bytes(97, 0x61);
    ASSERT_EQ(server_->store().commit("ALPHA", {work}, peer::wireDate(946684800)), 0);
  }

  peer::ServerOptions withoutDescriptions() {
    peer::ServerOptions options = dialogue::standardOptions();
    // 0x80 >> 6 is 0x02, so one bit of the first byte is cleared and the others stay: 0xFF would
    // become 0xFD. The cast is needed because ~ works on int.
    options.identity.functionMap[0] &= static_cast<unsigned char>(~(0x80 >> 6));
    return options;
  }
};

TEST_F(Descriptions, WithoutTheServerFunction906) {
  start(withoutDescriptions());
  archive("/f", "D1");
  // Neither 0 nor 1, so the check below shows that the result is set to 0 even when the function
  // is refused.
  uint32_t unique = 7;
  EXPECT_EQ(hlIsDescriptionUnique(sess_, "*", "ALPHA", "*", 1, &unique), RC_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(unique, 0u);
  LinkedList_t *list = new_LinkedList(nullptr);
  int pool = mpCreate(4);
  EXPECT_EQ(hlQryUniqueArchDescr(sess_, list, pool, "*", "ALPHA", "*", 1), RC_FUNCTION_NOT_SUPPORTED);
  EXPECT_TRUE(list->llIsEmpty(list));
  delete_LinkedList(list);
  mpDestroy(pool);
}

TEST_F(Descriptions, UniqueWhenNoArchiveCarriesIt) {
  start();
  archive("/f", "D1");
  archive("/g", "D2");
  struct Case {
    const char *pattern;
    // The pattern may hold wildcards: D* matches both stored descriptions and is not unique, while
    // X* matches none and is.
    uint32_t unique;
  } cases[] = {{"D1", 0}, {"D3", 1}, {"D*", 0}, {"X*", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    uint32_t unique = 9;
    EXPECT_EQ(hlIsDescriptionUnique(sess_, c.pattern, "ALPHA", "*", 1, &unique), 0);
    EXPECT_EQ(unique, c.unique);
  }
}

TEST_F(Descriptions, OneRecordPerDescriptionAtTheBottom) {
  start();
  archive("/f", "D1");
  archive("/g", "D1");
  archive("/h", "D2");
  LinkedList_t *list = new_LinkedList(nullptr);
  int pool = mpCreate(4);
  // An item already in the list shows that the query appends and does not clear: it stays at
  // position 0, and with D1 and D2 the list has 3 items.
  auto *kept = static_cast<hlDescriptionRecord *>(mpAlloc(pool, sizeof(hlDescriptionRecord)));
  ASSERT_NE(list->llInsertAtBottom(list, kept), nullptr);
  ASSERT_EQ(hlQryUniqueArchDescr(sess_, list, pool, "*", "ALPHA", "*", 1), 0);
  ASSERT_EQ(list->llGetNumItems(list), 3u);
  EXPECT_EQ(list->llGetData(list, list->llGetItemAt(list, 0)), kept);
  auto *first = static_cast<hlDescriptionRecord *>(list->llGetData(list, list->llGetItemAt(list, 1)));
  auto *second = static_cast<hlDescriptionRecord *>(list->llGetData(list, list->llGetItemAt(list, 2)));
  EXPECT_STREQ(first->description, "D1");
  EXPECT_STREQ(first->owner, "ann");
  // D1 was stored with two archives, /f and /g. They come back as one record with the value 2.
  EXPECT_EQ(first->value, 2u);
  EXPECT_STREQ(first->secondText, "ALPHA");
  EXPECT_EQ(first->date.year[0] * 256 + first->date.year[1], 2000);
  EXPECT_STREQ(second->description, "D2");
  // The records lie in the pool, so the list that points to them goes first.
  delete_LinkedList(list);
  mpDestroy(pool);
}

TEST_F(Descriptions, ConfirmRefusedGives907AndTheSessionGoesOn) {
  peer::ServerOptions options = dialogue::standardOptions();
  // The server now asks for confirmation after every description. The last argument of the query
  // is the answer: 0 refuses and cuts the list short, 1 lets it run to the end.
  options.descriptionConfirmEvery = 1;
  start(options);
  archive("/f", "D1");
  archive("/g", "D2");
  LinkedList_t *list = new_LinkedList(nullptr);
  int pool = mpCreate(4);
  EXPECT_EQ(hlQryUniqueArchDescr(sess_, list, pool, "*", "ALPHA", "*", 0), RC_DESCRIPTION_LIST_CUT);
  // Records that arrived before the cut may be in the list already; without this the count of 2
  // below would include them.
  list->llDeleteAllItems(list);
  EXPECT_EQ(hlQryUniqueArchDescr(sess_, list, pool, "*", "ALPHA", "*", 1), 0);
  EXPECT_EQ(list->llGetNumItems(list), 2u);
  delete_LinkedList(list);
  mpDestroy(pool);
}

// For the pool, true from this hook means that the allocation is to fail.
kvBool_t alwaysFail() { return bTrue; }

TEST_F(Descriptions, PoolExhausted102AndTheSessionGoesOn) {
  start();
  // Sixty different descriptions of more than 100 characters come to over 6000 characters, so the
  // pool has to ask for memory while the answers are still arriving.
  for (int i = 0; i < 60; ++i) archive("/f" + std::to_string(i), "D" + std::to_string(i) + std::string(100, 'x'));
  LinkedList_t *list = new_LinkedList(nullptr);
  int pool = mpCreate(1);
  mpSetAllocFailHook(alwaysFail);
  EXPECT_EQ(hlQryUniqueArchDescr(sess_, list, pool, "*", "ALPHA", "*", 1), RC_NO_MEMORY);
  // The hook applies to the whole process and must be off again before the next query and the
  // later tests.
  mpSetAllocFailHook(nullptr);
  uint32_t unique = 0;
  // A correct answer here shows that the failed query left none of its own answers unread in the
  // session.
  EXPECT_EQ(hlIsDescriptionUnique(sess_, "nothing", "ALPHA", "*", 1, &unique), 0);
  EXPECT_EQ(unique, 1u);
  delete_LinkedList(list);
  mpDestroy(pool);
}

// ---- The local browse -------------------------------------------------------------

class LocalBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    // This fixture does not build on TxnFixture, so it has to set up the pools itself.
    mpPoolInit();
    char pattern[] = "/tmp/kvo_localbrowse_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    char path[DT_WALK_PATH_SIZE], name[DT_WALK_PATH_SIZE];
    const Attrib *attrib;
    int depth, last;
    while (hlGetNextClntSubDir(path, name, &attrib, &depth, &last) == 0) {
    }
    std::string command = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // The command runs in a shell of its own, so the change of directory does not affect the test
  // process. The && keeps relative paths from being created elsewhere if cd fails.
  void make(const std::string &command) { ASSERT_EQ(std::system(("cd '" + root_ + "' && " + command).c_str()), 0); }

  std::string root_;
};

TEST_F(LocalBrowse, DirectoriesWithTheirAttributesAndNothingElse) {
  // The link points to a directory and would appear as /a/link_to_c if the walk followed links.
  // The file and the fifo check that other kinds of entries are left out as well.
  make("mkdir -p a/b c && chmod 0711 a/b && touch a/file && ln -s ../c a/link_to_c && mkfifo c/fifo");
  fileSpec_t *spec = fmNewFileSpec(root_.c_str(), "", "");
  char dirPath[DT_WALK_PATH_SIZE], name[DT_WALK_PATH_SIZE];
  const Attrib *attrib = nullptr;
  int depth = 0, last = 0, count = 0;
  ASSERT_EQ(hlGetFirstClntSubDir(spec, dirPath, name, &attrib, &depth, &last, &count), 0);
  std::vector<std::string> seen;
  std::vector<uint32_t> modes;
  do {
    seen.push_back(std::string(dirPath) + name);
    // The mask keeps the permission bits, so 0xFFFF cannot be a real mode and marks an entry
    // without attributes.
    modes.push_back(attrib != nullptr ? attrib->mode & 07777 : 0xFFFF);
  } while (hlGetNextClntSubDir(dirPath, name, &attrib, &depth, &last) == 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a", "/a/b", "/c"}));
  EXPECT_EQ(count, 4);
  struct stat status;
  ASSERT_EQ(stat(root_.c_str(), &status), 0);
  EXPECT_EQ(modes[0], status.st_mode & 07777);  // the root with its local attributes
  EXPECT_EQ(modes[2], 0711u);
  fmDeleteFileSpec(spec);
}

TEST_F(LocalBrowse, PathPastTheLimitGives128) {
  // Components of 200 characters until the deepest passes 1023 bytes.
  std::string relative;
  while (root_.size() + relative.size() <= 1100) relative += "/" + std::string(200, 'd');
  // The root is 27 bytes long and each component adds 201, so the loop stops after six: 27 + 1206
  // = 1233 bytes. The leading dot makes the path relative to the root.
  make("mkdir -p '." + relative + "'");
  fileSpec_t *spec = fmNewFileSpec(root_.c_str(), "", "");
  DirTree *tree = dtCreate(0, root_.c_str());
  EXPECT_EQ(hlGetClntSubDir(tree, spec), RC_PATH_TOO_LONG);
  dtDestroy(tree);
  // A start path already past the limit.
  fileSpec_t *deep = fmNewFileSpec(root_.c_str(), relative.c_str(), "");
  // A new tree, so that directories the failed walk has already added play no part in the second
  // one.
  tree = dtCreate(0, root_.c_str());
  EXPECT_EQ(hlGetClntSubDir(tree, deep), RC_PATH_TOO_LONG);
  dtDestroy(tree);
  fmDeleteFileSpec(deep);
  fmDeleteFileSpec(spec);
}

// The walk as an unprivileged user (the super-user reads every directory):
// the child's exit status is the number of directories in the tree, or 200
// plus the walk's result.
int walkUnprivileged(const std::string &root) {
  // Giving up the user's rights cannot be undone within a process, so the walk runs in a child and
  // the test keeps its own rights for cleaning up.
  pid_t child = fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. 255 marks a failure of this step.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
    fileSpec_t *spec = fmNewFileSpec(root.c_str(), "", "");
    DirTree *tree = dtCreate(0, root.c_str());
    int rc = hlGetClntSubDir(tree, spec);
    // An exit status has eight bits. The remainder keeps a failed walk between 200 and 249, for
    // example 228 for result 128, so a directory count must stay below 200 to be told apart. _exit
    // skips the exit handlers and buffers copied from the parent.
    _exit(rc != 0 ? 200 + (rc % 50) : dtCountSubDirs(tree));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LocalBrowse, UnreadableDirectoryIsPassedOver) {
  // mkdtemp gives the root to its owner alone, so it must be opened before another user can enter
  // it. a/closed is closed last, because inner has to be made first.
  make("chmod 0755 . && mkdir -p a/closed/inner b/open && chmod 0 a/closed");
  // The root, /a, /a/closed, /b and /b/open; nothing below /a/closed.
  EXPECT_EQ(walkUnprivileged(root_), 5);
  // Without this, rm in TearDown could not empty a/closed when the tests run as an ordinary user.
  make("chmod 0755 a/closed");
}

}  // namespace
