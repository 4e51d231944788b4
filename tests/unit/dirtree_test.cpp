// The directory tree: insertion and order, lookups through the cache, the
// walks, the bounds of the pre-order walk and the messages of its failures.
#include "dirtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mempool.h"
#include "support.h"
#include "trace.h"

namespace {

// Read by the hook below each time it is called, so a test can turn failure on halfway through. A
// test that sets it needs no clean-up, because TearDown clears it before it touches the pools.
bool failAllocations;
kvBool_t failWhenAsked() { return failAllocations ? bTrue : bFalse; }

// The low size word doubles as a tag: tests pass a different number for each record and read it
// back to see which record they were given. Clearing with memset also zeroes padding, so no byte
// is left indeterminate.
Attrib attribWithSize(uint32_t low) {
  Attrib attrib;
  std::memset(&attrib, 0, sizeof attrib);
  attrib.size.lo = low;
  attrib.type = FIO_KIND_DIRECTORY;
  return attrib;
}

// A server record whose insertion date has the given year and whose object
// id tells records apart.
ServerAttrib extraRecord(uint16_t year, uint8_t tag) {
  ServerAttrib record{};
  record.objId.hi = tag;
  // The year is stored high byte first: 2001 is 0x07D1 and becomes 7 and 209, while 1999 becomes 7
  // and 207. As the other date fields are equal in all records made here, the year alone decides
  // which is later.
  record.insertDate.year[0] = static_cast<uint8_t>(year >> 8);
  record.insertDate.year[1] = static_cast<uint8_t>(year);
  record.insertDate.month = 1;
  return record;
}

// Each test starts with freshly initialised pools, a tree for "/home" and its own captured trace
// and log. Pools, hook, Trace and streams are global, so whatever SetUp redirects must be put back
// for the next test in the process.
class DirTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    failAllocations = false;
    mpSetAllocFailHook(failWhenAsked);
    std::memset(Trace, 0, sizeof Trace);
    traceTo(trace.stream());
    logSetStream(log.stream());
    tree = dtCreate(7, "/home");
    ASSERT_NE(tree, nullptr);
  }
  // The order matters. Allocation failure goes off first, the tree is destroyed while its pool
  // still exists, and then the remaining pools go, including those a test made with mpCreate and
  // left behind. The streams are detached here because the captured ones are members and die with
  // the fixture.
  void TearDown() override {
    failAllocations = false;
    dtDestroy(tree);
    mpDestroyAll();
    mpPoolInit();
    std::memset(Trace, 0, sizeof Trace);
    traceTo(nullptr);
    logSetStream(nullptr);
  }

  // The names of one level as dtStrtExam and dtGetNext hand them out.
  std::vector<std::string> level(const char *path, int which) {
    // A path that cannot be examined gives an empty list, the same as an existing level without
    // entries; tests that must tell the two apart call dtStrtExam themselves. Calling this moves
    // the tree's examination cursors.
    std::vector<std::string> names;
    if (dtStrtExam(tree, path) != 1) return names;
    Attrib attrib;
    while (const char *name = dtGetNext(tree, which, &attrib)) names.emplace_back(name);
    return names;
  }

  // One step of the walk, copied out because the walk writes into the same two buffers at every
  // call. The path is that of the parent, and present is derived from whether an attribute pointer
  // was handed out.
  struct SubDir {
    std::string path, name;
    bool present;
    int depth, last;
  };
  // Every directory of the pre-order walk, and the walk's last result.
  std::vector<SubDir> subDirs(int *end) {
    std::vector<SubDir> seen;
    std::vector<char> path(DT_WALK_PATH_SIZE), name(DT_WALK_PATH_SIZE);
    const Attrib *attrib;
    const ServerAttrib *extra;
    int depth, last;
    // Passing the tree starts a new walk, and passing null continues the one under way. The loop
    // therefore clears start after the first success, or it would receive the root forever.
    DirTree *start = tree;
    int rc;
    while ((rc = dtGetSubDir(start, path.data(), name.data(), &attrib, &extra, &depth, &last)) == 0) {
      seen.push_back({path.data(), name.data(), attrib != nullptr, depth, last});
      start = nullptr;
    }
    *end = rc;
    return seen;
  }

  // The bounds enclose the message numbers that the tests expect, from 20466 for a failed creation
  // to 20480 for a failed insertion.
  MessageRepository messages{numberedMessages({{20465, 20480}})};
  CapturedStream trace;
  CapturedStream log;
  DirTree *tree = nullptr;
};

TEST_F(DirTreeTest, CreationGivesAnEmptyRootInItsOwnPool) {
  EXPECT_STREQ(tree->root->name, "");
  EXPECT_EQ(tree->root->firstChild, nullptr);
  EXPECT_EQ(tree->fsID, 7u);
  EXPECT_STREQ(tree->fsName, "/home");
  EXPECT_EQ(tree->filePool, tree->treePool);
  // The chunk constant is in kilobytes while the pool keeps its increment in bytes, hence the
  // factor of 1024.
  EXPECT_EQ(mpPoolEntryOf(tree->treePool)->incSize, DT_POOL_CHUNK_KB * 1024);
  // The root counts as a directory, so an empty tree gives 1. Every expected count in these tests
  // includes it.
  EXPECT_EQ(dtCountSubDirs(tree), 1);
  DirTree *unnamed = dtCreate(1, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->fsName, nullptr);
  dtDestroy(unnamed);
}

TEST_F(DirTreeTest, CreationWithoutMemoryGivesNullAndLogs) {
  // The fixture's own tree was built before this point, so only the creation below meets the
  // failure.
  failAllocations = true;
  EXPECT_EQ(dtCreate(1, "/x"), nullptr);
  EXPECT_EQ(messageNumbersIn(log), std::vector<unsigned>{20466});
}

TEST_F(DirTreeTest, DeepInsertionCreatesAbsentParents) {
  Attrib attrib = attribWithSize(42);
  ASSERT_EQ(dtInsDir(tree, "/a/b/c", &attrib, nullptr), 0);
  // The four are the root, "/a", "/b" and "/c": one insertion made three nodes, of which only the
  // last is marked present.
  EXPECT_EQ(dtCountSubDirs(tree), 4);
  const DirNode *a = tree->root->firstChild;
  ASSERT_NE(a, nullptr);
  const DirNode *b = a->firstChild;
  const DirNode *c = b->firstChild;
  EXPECT_STREQ(a->name, "/a");
  EXPECT_STREQ(b->name, "/b");
  EXPECT_STREQ(c->name, "/c");
  EXPECT_EQ(a->flags & DT_NODE_PRESENT, 0);
  EXPECT_EQ(b->flags & DT_NODE_PRESENT, 0);
  EXPECT_EQ(c->flags & DT_NODE_PRESENT, DT_NODE_PRESENT);
  EXPECT_EQ(c->attrib.size.lo, 42u);

  // Room for the longest answer expected below, "/a/b/c/d", which takes 9 bytes with its
  // terminator.
  char prefix[16];
  // The answer is the topmost directory on the path that is not present, whether its node exists
  // unmarked or does not exist at all. As "/a" and then "/a/b" are filled in, the reported prefix
  // moves down one level at a time.
  EXPECT_EQ(dtFindMissingDir(tree, "/a/b/c", prefix), RC_DIRECTORY_MISSING);
  EXPECT_STREQ(prefix, "/a");
  ASSERT_EQ(dtInsDir(tree, "/a", &attrib, nullptr), 0);
  EXPECT_EQ(dtFindMissingDir(tree, "/a/b/c", prefix), RC_DIRECTORY_MISSING);
  EXPECT_STREQ(prefix, "/a/b");
  ASSERT_EQ(dtInsDir(tree, "/a/b", &attrib, nullptr), 0);
  EXPECT_EQ(dtFindMissingDir(tree, "/a/b/c", prefix), 0);
  EXPECT_STREQ(prefix, "");
  // Everything down to "/c" is now present, so the first gap is "/d", and "/e" below it is not
  // mentioned.
  EXPECT_EQ(dtFindMissingDir(tree, "/a/b/c/d/e", prefix), RC_DIRECTORY_MISSING);
  EXPECT_STREQ(prefix, "/a/b/c/d");
  EXPECT_EQ(dtFindMissingDir(tree, "/", prefix), 0);
  EXPECT_STREQ(prefix, "");
  EXPECT_EQ(dtCountSubDirs(tree), 4);  // looking never creates
}

TEST_F(DirTreeTest, PresentDirectoryKeepsItsAttributes) {
  Attrib first = attribWithSize(1), second = attribWithSize(2);
  ASSERT_EQ(dtInsDir(tree, "/d", &first, nullptr), 0);
  EXPECT_EQ(dtInsDir(tree, "/d", &second, nullptr), DT_ALREADY_PRESENT);
  EXPECT_EQ(tree->root->firstChild->attrib.size.lo, 1u);
  // An absent node takes attributes later; without attributes it stays absent.
  ASSERT_EQ(dtInsDir(tree, "/e", nullptr, nullptr), 0);
  // Children are kept sorted, so "/e" is the sibling after "/d".
  EXPECT_EQ(tree->root->firstChild->nextSibling->flags & DT_NODE_PRESENT, 0);
  ASSERT_EQ(dtInsDir(tree, "/e", &second, nullptr), 0);
  EXPECT_EQ(tree->root->firstChild->nextSibling->flags & DT_NODE_PRESENT, DT_NODE_PRESENT);
  // The root, "/d" and "/e": the second insertion of "/e" filled the existing node and did not add
  // another.
  EXPECT_EQ(dtCountSubDirs(tree), 3);
}

// With an extra record, inserting a present directory returns 0 whether or not the record is
// taken, unlike the plain repeat that returns DT_ALREADY_PRESENT. The return code therefore says
// nothing about replacement, and the tag in objId.hi has to be checked.
TEST_F(DirTreeTest, ExtraRecordIsReplacedOnlyByALaterDate) {
  Attrib attrib = attribWithSize(1), other = attribWithSize(9);
  ServerAttrib original = extraRecord(2000, 1), earlier = extraRecord(1999, 2), later = extraRecord(2001, 3);
  ASSERT_EQ(dtInsDir(tree, "/x", &attrib, &original), 0);
  const DirNode *x = tree->root->firstChild;
  ASSERT_NE(x->extra, nullptr);
  EXPECT_NE(x->extra, &original);  // a copy in the tree's file pool
  EXPECT_EQ(dtInsDir(tree, "/x", &other, &earlier), 0);
  EXPECT_EQ(x->extra->objId.hi, 1u);
  EXPECT_EQ(dtInsDir(tree, "/x", &other, &original), 0);  // the same date is not later
  EXPECT_EQ(x->extra->objId.hi, 1u);
  EXPECT_EQ(dtInsDir(tree, "/x", &other, &later), 0);
  EXPECT_EQ(std::memcmp(x->extra, &later, DT_EXTRA_RECORD_SIZE), 0);
  EXPECT_EQ(x->attrib.size.lo, 1u);  // the attributes stay
}

TEST_F(DirTreeTest, FilesAreSortedAndReplacedByName) {
  Attrib one = attribWithSize(1), two = attribWithSize(2);
  // The names arrive in descending order, so the sorted result below cannot come from mere
  // appending.
  for (const char *name : {"/z", "/m", "/a"}) ASSERT_EQ(dtInsFile(tree, "/dir", name, &one), 0);
  ASSERT_EQ(dtInsFile(tree, "/dir", "/m", &two), 0);
  EXPECT_EQ(level("/dir", DT_NEXT_FILE), (std::vector<std::string>{"/a", "/m", "/z"}));
  Attrib out;
  ASSERT_EQ(dtStrtExam(tree, "/dir"), 1);
  EXPECT_STREQ(dtGetNext(tree, DT_NEXT_FILE, &out), "/a");
  EXPECT_EQ(out.size.lo, 1u);
  EXPECT_STREQ(dtGetNext(tree, DT_NEXT_FILE, &out), "/m");
  // The tag 2 shows that the second "/m" overwrote the record of the first; the list above still
  // has three names.
  EXPECT_EQ(out.size.lo, 2u);
  // The directory was made for the files, absent.
  EXPECT_EQ(tree->root->firstChild->flags & DT_NODE_PRESENT, 0);
  // Files of the root.
  ASSERT_EQ(dtInsFile(tree, "", "/vmunix", &one), 0);
  EXPECT_EQ(level("", DT_NEXT_FILE), std::vector<std::string>{"/vmunix"});
}

TEST_F(DirTreeTest, ExaminingAMissingPathHandsOutNothing) {
  Attrib attrib = attribWithSize(1);
  ASSERT_EQ(dtInsDir(tree, "/a/b", &attrib, nullptr), 0);
  ASSERT_EQ(dtInsFile(tree, "/a", "/f", &attrib), 0);
  // This success matters to the test: the failing examination that follows must clear cursors that
  // really point somewhere, or dtGetNext would go on handing out the entries of "/a".
  ASSERT_EQ(dtStrtExam(tree, "/a"), 1);  // cursors are set
  EXPECT_EQ(dtStrtExam(tree, "/nothere"), 0);
  EXPECT_EQ(dtGetNext(tree, DT_NEXT_DIRECTORY, &attrib), nullptr);
  EXPECT_EQ(dtGetNext(tree, DT_NEXT_FILE, &attrib), nullptr);
  EXPECT_EQ(dtStrtExam(tree, "/a/b/c"), 0);
  // The root, "/a" and "/b": examining "/a/b/c" did not create the missing "/c".
  EXPECT_EQ(dtCountSubDirs(tree), 3);
}

TEST_F(DirTreeTest, ExaminingALevel) {
  Attrib attrib = attribWithSize(5);
  ASSERT_EQ(dtInsDir(tree, "/a/y", &attrib, nullptr), 0);
  ASSERT_EQ(dtInsDir(tree, "/a/x", nullptr, nullptr), 0);
  ASSERT_EQ(dtInsFile(tree, "/a", "/f", &attrib), 0);
  // "/x" was inserted without attributes and is absent, yet the examination hands it out like a
  // present directory.
  EXPECT_EQ(level("/a", DT_NEXT_DIRECTORY), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_EQ(level("/a", DT_NEXT_FILE), std::vector<std::string>{"/f"});
  // NULL hands out the root itself.
  EXPECT_EQ(level(nullptr, DT_NEXT_DIRECTORY), std::vector<std::string>{""});
  // An unknown selector is traced and gives nothing.
  ASSERT_EQ(dtStrtExam(tree, "/a"), 1);
  EXPECT_EQ(dtGetNext(tree, 3, &attrib), nullptr);
  EXPECT_EQ(messageNumbersIn(trace), std::vector<unsigned>{20472});
  // The bad selector did not advance the directory cursor, so the first child is still next. The
  // null argument shows that a caller may ask for the name alone.
  EXPECT_STREQ(dtGetNext(tree, DT_NEXT_DIRECTORY, nullptr), "/x");
}

// The examination cursor and the insertion cache share the current
// directory: files inserted after an examination still go to their own
// directory.
TEST_F(DirTreeTest, FilesAfterAnExaminationGoToTheirDirectory) {
  Attrib attrib = attribWithSize(1);
  ASSERT_EQ(dtInsFile(tree, "/a", "/first", &attrib), 0);
  ASSERT_EQ(dtInsDir(tree, "/b/sub", &attrib, nullptr), 0);
  ASSERT_EQ(dtInsFile(tree, "/a", "/second", &attrib), 0);
  // This moves the current directory to "/b" while the last insertion was into "/a". If the next
  // insertion trusted the remembered path without noticing the move, "/third" would end up in the
  // wrong directory.
  ASSERT_EQ(dtStrtExam(tree, "/b"), 1);
  ASSERT_EQ(dtInsFile(tree, "/a", "/third", &attrib), 0);
  EXPECT_EQ(level("/a", DT_NEXT_FILE), (std::vector<std::string>{"/first", "/second", "/third"}));
  EXPECT_TRUE(level("/b/sub", DT_NEXT_FILE).empty());
}

// The label becomes the last part of the test's name, so each must be unique and made of letters,
// digits or underscores.
struct OrderCase {
  const char *label;
  int order;  // 0 ascending, 1 descending, 2 random
};

class DirTreeOrder : public DirTreeTest, public ::testing::WithParamInterface<OrderCase> {};

// Children and files end in ascending order whatever the arrival order,
// and the parent's shortcut fields name the real last child and its
// predecessor.
TEST_P(DirTreeOrder, ChildrenAndFilesAreSorted) {
  std::vector<std::string> names;
  // 7919 shares no factor with 1000, so the 600 remainders are all different: 0, 919, 838 and so
  // on. The numbers are not padded, so the order is that of strings, with "/n10" before "/n2".
  for (int i = 0; i < 600; ++i) names.push_back("/n" + std::to_string(i * 7919 % 1000));
  std::sort(names.begin(), names.end());
  if (GetParam().order == 1) std::reverse(names.begin(), names.end());
  // The fixed seed gives the same shuffle at every run, so a failure can be repeated.
  if (GetParam().order == 2) std::shuffle(names.begin(), names.end(), std::mt19937(99));
  Attrib attrib = attribWithSize(1);
  for (const std::string &name : names) {
    // The same name goes in as a directory and as a file. The two live in separate lists, so
    // neither replaces the other.
    ASSERT_EQ(dtInsDir(tree, ("/top" + name).c_str(), &attrib, nullptr), 0);
    ASSERT_EQ(dtInsFile(tree, "/top", name.c_str(), &attrib), 0);
  }
  // Inserting again finds each one.
  for (const std::string &name : names)
    ASSERT_EQ(dtInsDir(tree, ("/top" + name).c_str(), &attrib, nullptr), DT_ALREADY_PRESENT);
  std::vector<std::string> sorted(names);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(level("/top", DT_NEXT_DIRECTORY), sorted);
  EXPECT_EQ(level("/top", DT_NEXT_FILE), sorted);
  // The 2 stands for the root and "/top"; files are not counted.
  EXPECT_EQ(dtCountSubDirs(tree), 2 + static_cast<int>(names.size()));

  const DirNode *top = tree->root->firstChild;
  const DirNode *beforeLast = nullptr;
  // The true last child and its predecessor are found by following the sibling links from the
  // start, independently of the shortcut fields they are then compared with.
  const DirNode *last = top->firstChild;
  while (last->nextSibling != nullptr) beforeLast = last, last = last->nextSibling;
  EXPECT_EQ(top->lastChild, last);
  EXPECT_EQ(top->childBeforeLast, beforeLast);
  EXPECT_STREQ(top->lastChildName, last->name);
  EXPECT_EQ(top->fileTail->next, nullptr);
  EXPECT_STREQ(top->fileTail->name, sorted.back().c_str());
}

INSTANTIATE_TEST_SUITE_P(Arrivals, DirTreeOrder,
                         ::testing::Values(OrderCase{"ascending", 0}, OrderCase{"descending", 1},
                                           OrderCase{"random", 2}),
                         [](const ::testing::TestParamInfo<OrderCase> &info) { return info.param.label; });

TEST_F(DirTreeTest, AscendingNamesAppendThroughTheShortcut) {
  Attrib attrib = attribWithSize(1);
  ASSERT_EQ(dtInsDir(tree, "/p/a", &attrib, nullptr), 0);
  ASSERT_EQ(dtInsDir(tree, "/p/b", &attrib, nullptr), 0);
  const DirNode *p = tree->root->firstChild;
  // After "/b" is appended, the last found child is also the last child, and the one before it is
  // "/a", the first.
  EXPECT_EQ(p->lastFound, p->lastChild);
  EXPECT_EQ(p->beforeLastFound, p->firstChild);
  // A name between the last found and the last child.
  ASSERT_EQ(dtInsDir(tree, "/p/d", &attrib, nullptr), 0);
  // Looking up "/a" moves the last found position back to the front. The insertion of "/c" then
  // starts with "/a" as last found and "/d" as last child, so it can use neither end directly and
  // must search between them.
  ASSERT_EQ(dtInsDir(tree, "/p/a", &attrib, nullptr), DT_ALREADY_PRESENT);
  ASSERT_EQ(dtInsDir(tree, "/p/c", &attrib, nullptr), 0);
  EXPECT_STREQ(p->lastFoundName, "/c");
  EXPECT_STREQ(p->beforeLastFound->name, "/b");
  // "/c" went in directly before "/d", so the parent's record of the child before the last had to
  // change from "/b" to "/c", although the last child itself stayed the same.
  EXPECT_STREQ(p->childBeforeLast->name, "/c");
  EXPECT_EQ(level("/p", DT_NEXT_DIRECTORY), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
}

TEST_F(DirTreeTest, CacheFollowsTheLastDirectory) {
  Attrib attrib = attribWithSize(1);
  ASSERT_EQ(dtInsDir(tree, "/a/b/c", &attrib, nullptr), 0);
  const char *path;
  dtDirPath(tree, &path);
  EXPECT_STREQ(path, "/a/b/c");
  // The cache holds the directory above the last one used, so that siblings need no descent from
  // the root.
  EXPECT_STREQ(tree->cachedParent->name, "/b");
  // A sibling is looked up below the cached parent.
  ASSERT_EQ(dtInsDir(tree, "/a/b/d", &attrib, nullptr), 0);
  EXPECT_STREQ(tree->cachedParent->name, "/b");
  EXPECT_STREQ(tree->currentDirectory->name, "/d");
  // The cached path's directory is answered with the cached parent.
  ASSERT_EQ(dtInsDir(tree, "/a/b", &attrib, nullptr), 0);
  EXPECT_EQ(tree->root->firstChild->firstChild->flags & DT_NODE_PRESENT, DT_NODE_PRESENT);
  // The root clears the cache.
  ASSERT_EQ(dtInsDir(tree, "/", &attrib, nullptr), 0);
  // With no cached path, dtDirPath below still gives an empty string and not null.
  EXPECT_EQ(tree->cachedPath, nullptr);
  dtDirPath(tree, &path);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(tree->root->flags & DT_NODE_PRESENT, DT_NODE_PRESENT);
  // The root, "/a", "/b", "/c" and "/d": the insertions answered from the cache made no duplicate
  // nodes.
  EXPECT_EQ(dtCountSubDirs(tree), 5);
}

TEST_F(DirTreeTest, FindFileContinuesInTheSameDirectory) {
  Attrib attrib;
  for (uint32_t i = 0; i < 5; ++i) {
    attrib = attribWithSize(i);
    ASSERT_EQ(dtInsFile(tree, "/d", ("/f" + std::to_string(i)).c_str(), &attrib), 0);
  }
  ASSERT_EQ(dtInsFile(tree, "/e", "/f9", &attrib), 0);
  // Drops the current file, so the first lookup starts at the head of its directory.
  dtInitFindFile(tree);
  EXPECT_EQ(tree->currentFile, nullptr);
  EXPECT_EQ(dtFindFile(tree, "/d", "/f3", &attrib, bTrue), 1);
  EXPECT_EQ(attrib.size.lo, 3u);
  EXPECT_EQ(dtFindFile(tree, "/d", "/f4", &attrib, bTrue), 1);
  EXPECT_EQ(attrib.size.lo, 4u);
  EXPECT_EQ(dtFindFile(tree, "/d", "/f1", &attrib, bFalse), 1);  // before the current: from the start
  EXPECT_EQ(attrib.size.lo, 1u);
  // In string order "/f10" falls between "/f1" and "/f2", so this is a miss in the middle of the
  // list, not at its end.
  EXPECT_EQ(dtFindFile(tree, "/d", "/f10", &attrib, bTrue), 0);
  // "/f3" exists in "/d", which was searched just before; finding it here would mean that the
  // search had carried on in the old directory.
  EXPECT_EQ(dtFindFile(tree, "/e", "/f3", &attrib, bTrue), 0);  // another directory is searched on its own
  EXPECT_EQ(dtFindFile(tree, "/e", "/f9", &attrib, bTrue), 1);
  EXPECT_EQ(dtFindFile(tree, "/none", "/f9", &attrib, bTrue), 0);
}

// Collects what the walk reports and, when an entry equals stopAt, makes the callback return
// stopResult. With stopAt left empty no entry matches, since each contains separators.
struct WalkRecord {
  std::vector<std::string> calls;
  std::string stopAt;
  int stopResult = 0;
};

int recordWalk(void *context, fileSpec_t *spec, Attrib *attrib) {
  WalkRecord *record = static_cast<WalkRecord *>(context);
  std::string entry = std::string(spec->hl) + "|" + spec->ll + "|" + std::to_string(attrib->size.lo);
  // Recorded before the comparison, so the entry that stops the walk is in the list too.
  record->calls.push_back(entry);
  return entry == record->stopAt ? record->stopResult : 0;
}

TEST_F(DirTreeTest, WalkIsPostOrderWithFilesFirst) {
  Attrib one = attribWithSize(1), two = attribWithSize(2), three = attribWithSize(3);
  ASSERT_EQ(dtInsDir(tree, "/top/a", &one, nullptr), 0);
  ASSERT_EQ(dtInsDir(tree, "/top/a/deep", &two, nullptr), 0);
  // "/top", "/top/b" and "/top/b/absent" come into being only as parents and are absent. The walk
  // passes through them but makes no call for them; they appear only in the path of what lies
  // below.
  ASSERT_EQ(dtInsDir(tree, "/top/b/absent/c", &three, nullptr), 0);
  ASSERT_EQ(dtInsFile(tree, "/top", "/f1", &one), 0);
  ASSERT_EQ(dtInsFile(tree, "/top/a", "/g", &two), 0);
  fileSpec_t *spec = fmNewFileSpec("/home", "", "/top");
  WalkRecord record;
  EXPECT_EQ(dtWalk(tree, spec, recordWalk, &record), 0);
  // In "/top" the file comes first. Then "/a" is entered: its file "/g", its child "/deep", and
  // only then "/a" itself, after everything below it.
  EXPECT_EQ(record.calls, (std::vector<std::string>{
                              "/top|/f1|1", "/top/a|/g|2", "/top/a|/deep|2", "/top|/a|1", "/top/b/absent|/c|3"}));
  // The first non-zero result ends the walk.
  WalkRecord stopping;
  stopping.stopAt = "/top/a|/deep|2";
  stopping.stopResult = 77;
  EXPECT_EQ(dtWalk(tree, spec, recordWalk, &stopping), 77);
  // The calls are "/f1", "/g" and "/deep"; "/a" and all after it are not reached.
  EXPECT_EQ(stopping.calls.size(), 3u);
  // A directory that is not in the tree is not walked.
  fmSetFileName(spec, "/other");
  WalkRecord none;
  EXPECT_EQ(dtWalk(tree, spec, recordWalk, &none), 0);
  EXPECT_TRUE(none.calls.empty());
  fmDeleteFileSpec(spec);
}

TEST_F(DirTreeTest, SubDirWalkIsPreOrder) {
  Attrib attrib = attribWithSize(1);
  ASSERT_EQ(dtInsDir(tree, "/a/b", &attrib, nullptr), 0);
  int end;
  std::vector<SubDir> seen = subDirs(&end);
  EXPECT_EQ(end, RC_END_OF_LIST);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "");
  EXPECT_EQ(seen[0].depth, 0);
  EXPECT_EQ(seen[1].name, "/a");
  // The path handed out is the parent's, without the directory's own name, so a top-level
  // directory has an empty one. Path and name joined give the full path.
  EXPECT_EQ(seen[1].path, "");
  EXPECT_EQ(seen[1].depth, 1);
  // Unlike dtWalk, this walk hands out absent directories too, with a null attribute pointer.
  EXPECT_FALSE(seen[1].present);
  EXPECT_EQ(seen[2].name, "/b");
  EXPECT_EQ(seen[2].path, "/a");
  EXPECT_EQ(seen[2].depth, 2);
  EXPECT_TRUE(seen[2].present);
  // After the end the walk stays ended.
  EXPECT_EQ(dtGetSubDir(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), RC_END_OF_LIST);
}

TEST_F(DirTreeTest, SubDirWalkReturnsToSiblingsAndReportsLastSiblings) {
  Attrib attrib = attribWithSize(1);
  for (const char *path : {"/a/x/deep", "/a/y", "/b", "/c/z"}) ASSERT_EQ(dtInsDir(tree, path, &attrib, nullptr), 0);
  ServerAttrib record = extraRecord(2020, 5);
  // "/a" existed only as an absent parent until now, so this call gives it both its attributes and
  // its extra record.
  ASSERT_EQ(dtInsDir(tree, "/a", &attrib, &record), 0);
  int end;
  std::vector<SubDir> seen = subDirs(&end);
  EXPECT_EQ(end, RC_END_OF_LIST);
  std::vector<std::string> full;
  std::vector<int> depths, lasts;
  for (const SubDir &each : seen) {
    full.push_back(each.path + "|" + each.name);
    depths.push_back(each.depth);
    lasts.push_back(each.last);
  }
  EXPECT_EQ(full, (std::vector<std::string>{"|", "|/a", "/a|/x", "/a/x|/deep", "/a|/y", "|/b", "|/c", "/c|/z"}));
  EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 3, 2, 1, 1, 2}));
  // 1 marks a directory with no sibling after it. "/a" gives 0 because "/b" follows, "/deep" gives
  // 1 as an only child, and the root counts as last.
  EXPECT_EQ(lasts, (std::vector<int>{1, 0, 0, 1, 1, 0, 1, 1}));

  // The extra record of a present node; NULL for an absent one.
  std::vector<char> path(DT_WALK_PATH_SIZE), name(DT_WALK_PATH_SIZE);
  const Attrib *attribOut;
  const ServerAttrib *extraOut;
  int depth, last;
  ASSERT_EQ(dtGetSubDir(tree, path.data(), name.data(), &attribOut, &extraOut, &depth, &last), 0);
  EXPECT_EQ(attribOut, nullptr);  // the root is absent
  ASSERT_EQ(dtGetSubDir(nullptr, path.data(), name.data(), &attribOut, &extraOut, &depth, &last), 0);
  ASSERT_NE(extraOut, nullptr);
  EXPECT_EQ(extraOut->objId.hi, 5u);
  // The walk hands out a pointer into the node itself, not a copy.
  EXPECT_EQ(attribOut, &tree->root->firstChild->attrib);
}

// A chain of directories "/d" deep enough to fill the walk's stack.
std::string chain(int levels) {
  std::string path;
  for (int i = 0; i < levels; ++i) path += "/d";
  return path;
}

TEST_F(DirTreeTest, SubDirWalkRefusesTreesBeyondItsStack) {
  Attrib attrib = attribWithSize(1);
  // 511 nested levels (the root and 510 below it) fit.
  ASSERT_EQ(dtInsDir(tree, chain(510).c_str(), &attrib, nullptr), 0);
  int end;
  std::vector<SubDir> seen = subDirs(&end);
  EXPECT_EQ(end, RC_END_OF_LIST);
  ASSERT_EQ(seen.size(), 511u);
  EXPECT_EQ(seen.back().depth, 510);
  // 509 components of two characters make 1018, well below the path limit tested further down, so
  // depth alone causes the refusal that follows.
  EXPECT_EQ(seen.back().path, chain(509));
  // One more level is refused, and the walk ends.
  ASSERT_EQ(dtInsDir(tree, chain(511).c_str(), &attrib, nullptr), 0);
  seen = subDirs(&end);
  EXPECT_EQ(end, RC_PATH_TOO_LONG);
  EXPECT_EQ(seen.size(), 511u);
  // The error is reported once; continuing afterwards gives the ordinary end of the list.
  EXPECT_EQ(dtGetSubDir(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), RC_END_OF_LIST);
}

TEST_F(DirTreeTest, SubDirWalkRefusesPathsBeyondItsBuffer) {
  Attrib attrib = attribWithSize(1);
  // "/" + 1277 letters + "/z": exactly 1279 characters.
  std::string longName = "/" + std::string(1276, 'n');
  // The slash and 1276 letters make 1277 characters, and "/z" brings the full path to 1279, or
  // 1280 bytes with the terminator.
  ASSERT_EQ(dtInsDir(tree, (longName + "/z").c_str(), &attrib, nullptr), 0);
  int end;
  std::vector<SubDir> seen = subDirs(&end);
  EXPECT_EQ(end, RC_END_OF_LIST);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].path, longName);
  EXPECT_EQ(seen[2].path.size() + seen[2].name.size(), 1279u);
  // One character more does not fit; the directories before it are handed out.
  ASSERT_EQ(dtInsDir(tree, (longName + "/zz").c_str(), &attrib, nullptr), 0);
  seen = subDirs(&end);
  EXPECT_EQ(end, RC_PATH_TOO_LONG);
  EXPECT_EQ(seen.size(), 3u);
  // A single name longer than the buffer is refused too.
  dtDestroy(tree);
  // A new tree is needed because the long names are still in the old one and would be met first.
  tree = dtCreate(7, "/home");
  ASSERT_EQ(dtInsDir(tree, ("/" + std::string(5000, 'q')).c_str(), &attrib, nullptr), 0);
  seen = subDirs(&end);
  EXPECT_EQ(end, RC_PATH_TOO_LONG);
  // Only the root comes out before the name of 5001 characters is refused.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(DirTreeTest, SubDirWalkWithoutMemoryLogs) {
  // The walk's buffers come from the file pool: a fresh one without chunks.
  int own = mpCreate(4);
  ASSERT_NE(own, MEMPOOL_INVALID);
  int previous = dtChgMemPool(tree, own);
  // Set only after the pool exists, so that the failure hits the walk's buffers and not mpCreate.
  failAllocations = true;
  std::vector<char> path(DT_WALK_PATH_SIZE), name(DT_WALK_PATH_SIZE);
  EXPECT_EQ(dtGetSubDir(tree, path.data(), name.data(), nullptr, nullptr, nullptr, nullptr), RC_NO_MEMORY);
  EXPECT_EQ(messageNumbersIn(log), std::vector<unsigned>{20475});
  // The tree gets its own pool back; the other one is left to mpDestroyAll in TearDown.
  dtChgMemPool(tree, previous);
}

TEST_F(DirTreeTest, InsertionWithoutMemoryFailsAndKeepsTheTree) {
  Attrib attrib = attribWithSize(1);
  failAllocations = true;
  int rc = 0, inserted = 0;
  // Insertions go on succeeding while the pool's existing memory lasts, so the loop runs until one
  // fails. The limit ends the test if none does, and it keeps every number at six digits, from
  // 100000 to 199999.
  while (rc == 0 && inserted < 100000) {
    rc = dtInsDir(tree, ("/n" + std::to_string(100000 + inserted)).c_str(), &attrib, nullptr);
    if (rc == 0) ++inserted;
  }
  EXPECT_EQ(rc, DT_FAILED);
  EXPECT_EQ(messageNumbersIn(log), std::vector<unsigned>{20480});
  // The root plus the successful insertions: the failed one left no node behind. The next line
  // confirms it through the sibling list.
  EXPECT_EQ(dtCountSubDirs(tree), 1 + inserted);
  EXPECT_EQ(static_cast<int>(level("", DT_NEXT_DIRECTORY).size()), inserted);
}

// Server names are held exactly as given: empty components, "." and ".."
// are names like any other and come back unchanged.
TEST_F(DirTreeTest, UnusualComponentsAreKeptAsGiven) {
  Attrib attrib = attribWithSize(1);
  ASSERT_EQ(dtInsDir(tree, "/a/../b", &attrib, nullptr), 0);
  ASSERT_EQ(dtInsDir(tree, "/a/./c", &attrib, nullptr), 0);
  ASSERT_EQ(dtInsDir(tree, "/a//d", &attrib, nullptr), 0);
  // The path "/a//d" splits into "/a", "/" and "/d", so an empty component is a node named by its
  // slash alone. A shorter name sorts before a longer one that begins with it.
  EXPECT_EQ(level("/a", DT_NEXT_DIRECTORY), (std::vector<std::string>{"/", "/.", "/.."}));
  int end;
  std::vector<SubDir> seen = subDirs(&end);
  std::set<std::string> full;
  for (const SubDir &each : seen) full.insert(each.path + each.name);
  EXPECT_TRUE(full.count("/a/../b"));
  EXPECT_TRUE(full.count("/a/./c"));
  EXPECT_TRUE(full.count("/a//d"));
}

TEST_F(DirTreeTest, CompareModeIgnoringCase) {
  // A refused mode changes nothing: the call logs a message and returns the mode still in force.
  EXPECT_EQ(dtSetCompare(3), DT_COMPARE_EXACT);
  EXPECT_EQ(messageNumbersIn(log), std::vector<unsigned>{20478});
  Attrib attrib = attribWithSize(1);
  ASSERT_EQ(dtSetCompare(DT_COMPARE_IGNORE_CASE), DT_COMPARE_EXACT);
  for (const char *name : {"/b", "/A", "/c", "/B"}) ASSERT_EQ(dtInsFile(tree, "/d", name, &attrib), 0);
  std::vector<std::string> files = level("/d", DT_NEXT_FILE);
  // The mode is set without naming a tree, so it would carry over into later tests. It is put back
  // before the result is checked.
  EXPECT_EQ(dtSetCompare(DT_COMPARE_EXACT), DT_COMPARE_IGNORE_CASE);
  // "/B" matched the stored "/b", so there are three entries and the spelling that arrived first
  // remains.
  EXPECT_EQ(files, (std::vector<std::string>{"/A", "/b", "/c"}));  // "/B" replaced "/b"'s attributes
}

TEST_F(DirTreeTest, AlternateNameModeMatchesByTheNameItself) {
  Attrib attrib = attribWithSize(1);
  ASSERT_EQ(dtInsDir(tree, "/a/b", &attrib, nullptr), 0);
  dtSetUseAltName(tree, 1);
  EXPECT_EQ(dtStrtExam(tree, "/a/b"), 1);
  const char *path;
  dtDirPath(tree, &path);
  EXPECT_STREQ(path, "/a/b");
  EXPECT_EQ(dtInsDir(tree, "/a/b", &attrib, nullptr), DT_ALREADY_PRESENT);
  ASSERT_EQ(dtInsDir(tree, "/a/0", &attrib, nullptr), 0);
  dtSetUseAltName(tree, 0);
  EXPECT_EQ(level("/a", DT_NEXT_DIRECTORY), (std::vector<std::string>{"/0", "/b"}));
  // The alternate path is bounded by its buffer.
  std::string deep = chain(600);
  // Inserted in normal mode, where 600 levels are accepted. The directory therefore exists when
  // the alternate mode below fails to find it.
  ASSERT_EQ(dtInsDir(tree, deep.c_str(), &attrib, nullptr), 0);
  dtSetUseAltName(tree, 1);
  EXPECT_EQ(dtStrtExam(tree, deep.c_str()), 0);
  EXPECT_EQ(dtInsDir(tree, deep.c_str(), &attrib, nullptr), DT_FAILED);
  dtDirPath(tree, &path);
  // The refused path leaves a remembered one that still fits the buffer with its terminator.
  EXPECT_LT(std::strlen(path), static_cast<size_t>(DT_ALT_PATH_SIZE));
}

TEST_F(DirTreeTest, SwappedFilePoolStaysWithItsOwner) {
  int own = mpCreate(4);
  ASSERT_NE(own, MEMPOOL_INVALID);
  int previous = dtChgMemPool(tree, own);
  EXPECT_EQ(previous, tree->treePool);
  Attrib attrib = attribWithSize(1);
  ASSERT_EQ(dtInsFile(tree, "/d", "/f", &attrib), 0);
  EXPECT_NE(mpGetShmPoolAddr(own), nullptr);  // the entry went to the swapped-in pool
  EXPECT_EQ(dtChgMemPool(tree, previous), own);
  // The handle is copied because the tree may not be read once it is destroyed.
  int treePool = tree->treePool;
  dtDestroy(tree);
  tree = nullptr;
  // An increment of 0 marks a pool slot that is no longer in use.
  EXPECT_EQ(mpPoolEntryOf(treePool)->incSize, 0);  // the tree's pool is gone
  EXPECT_GT(mpPoolEntryOf(own)->incSize, 0);       // the caller's pool is not
  // TearDown destroys whatever tree points to, so the test leaves it a live one.
  tree = dtCreate(1, nullptr);
  ASSERT_NE(tree, nullptr);
}

TEST_F(DirTreeTest, PrintShowsOneIndentedLinePerDirectory) {
  Attrib attrib = attribWithSize(1);
  for (const char *path : {"/usr/lib", "/usr/bin", "/etc"}) ASSERT_EQ(dtInsDir(tree, path, &attrib, nullptr), 0);
  dtPrintDirTree(tree);
  // Each level adds three spaces. The first line is empty because the root's name is empty. "/etc"
  // comes first by name although it was inserted last, and "/usr" is printed although it is
  // absent.
  EXPECT_EQ(trace.text(), "\n   /etc\n   /usr\n      /bin\n      /lib\n");
}

}  // namespace
