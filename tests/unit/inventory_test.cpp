// The server inventory against the stand-in: which query each form of the
// inventory sends, what lands in the directory tree or the directory list,
// progress reports and their answers, a server that holds nothing, memory
// that runs out, and a connection lost in the middle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "bigendian.h"
#include "dirtree.h"
#include "inventory.h"
#include "mempool.h"
#include "txnlist_support.h"

namespace {

using peer::Bytes;
using txntest::TxnFixture;

constexpr uint32_t verbBackQry = 71, verbBackActiveQry = 96;

class Inventory : public TxnFixture {
 protected:
  void TearDown() override {
    mpSetAllocFailHook(nullptr);
    if (object_ != nullptr) {
      if (object_->tree != nullptr) dtDestroy(object_->tree);
      baDeleteBackupObj(object_);
      object_ = nullptr;
    }
    for (fileSpec_t *made : operands_) fmDeleteFileSpec(made);
    operands_.clear();
    TxnFixture::TearDown();
  }

  // Makes the local object dir_ + hl + ll and queues its backup.
  void backUp(const std::string &hl, const std::string &ll, bool directory, const std::string &content = "x") {
    std::string local = dir_ + hl + ll;
    if (directory) {
      ASSERT_EQ(mkdir(local.c_str(), 0755), 0) << local;
    } else {
      FILE *file = std::fopen(local.c_str(), "wb");
      ASSERT_NE(file, nullptr) << local;
      std::fwrite(content.data(), 1, content.size(), file);
      std::fclose(file);
    }
    fileSpec_t *object = operand(hl, ll);
    Attrib attrib = bound(object);
    ASSERT_EQ(tlBackObj(list_, directory ? TXN_KIND_DIRECTORY : TXN_KIND_FILE, object, &attrib), 0);
  }

  // The stored tree: directories /a, /a/b, /c; files /top, /a/f1, /a/f2,
  // /a/b/g, /c/h.
  void storeSmallTree() {
    backUp("", "/a", true);
    backUp("/a", "/b", true);
    backUp("", "/c", true);
    backUp("", "/top", false, "top");
    backUp("/a", "/f1", false, "one");
    backUp("/a", "/f2", false, "twotwo");
    backUp("/a/b", "/g", false);
    backUp("/c", "/h", false);
    ASSERT_EQ(tlEnd(list_), 0);
  }

  void storeMany(int count) {
    backUp("", "/many", true);
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/f%03d", i);
      backUp("/many", name, false);
      if (HasFatalFailure()) return;
    }
    ASSERT_EQ(tlEnd(list_), 0);
  }

  fileSpec_t *operand(const std::string &hl, const std::string &ll) {
    fileSpec_t *made = fmNewFileSpec(dir_.c_str(), hl.c_str(), ll.c_str());
    made->fsID = fsID_;
    operands_.push_back(made);
    return made;
  }

  // A backup object with an empty tree, and a specification of the operand.
  // The session's owner is left empty, as for a user who may back up every
  // owner's files (the sign-on set the process owner's name).
  BackupSpec prepare(const std::string &hl, const std::string &ll, bool wholeFs, uint8_t mode) {
    sess_->sessSetString(sess_, SESS_KEY_OWNER, "");
    if (object_ != nullptr) {
      dtDestroy(object_->tree);
      baDeleteBackupObj(object_);
    }
    object_ = baNewBackupObj(sess_, &TxnFixture::record, this);
    EXPECT_NE(object_, nullptr);
    object_->tree = dtCreate(fsID_, dir_.c_str());
    EXPECT_NE(object_->tree, nullptr);
    BackupSpec spec = baInitDefaultSpec(operand(hl, ll), BA_INCREMENTAL);
    spec.wholeFs = wholeFs ? 1 : 0;
    spec.inventoryMode = mode;
    spec.hasWildcards = 1;
    spec.matchAll = 1;
    spec.subdirs = 1;
    calls_.clear();
    return spec;
  }

  // The directories of the tree, by path.
  std::set<std::string> directories() {
    std::set<std::string> out;
    char path[DT_WALK_PATH_SIZE], name[DT_WALK_PATH_SIZE];
    const Attrib *attrib;
    const ServerAttrib *extra;
    int depth, last;
    for (int rc = dtGetSubDir(object_->tree, path, name, &attrib, &extra, &depth, &last); rc == 0;
         rc = dtGetSubDir(nullptr, path, name, &attrib, &extra, &depth, &last))
      if (attrib != nullptr) out.insert(std::string(path) + name);
    return out;
  }

  // The files of one directory of the tree.
  std::vector<std::string> files(const std::string &directory) {
    std::vector<std::string> out;
    if (dtStrtExam(object_->tree, directory.c_str()) != 1) return out;
    Attrib attrib;
    while (const char *name = dtGetNext(object_->tree, DT_NEXT_FILE, &attrib)) out.emplace_back(name);
    return out;
  }

  size_t progressReports() const {
    size_t count = 0;
    for (const txntest::Call &call : calls_) count += call.code == BA_CB_PROGRESS && call.kind == BA_PROGRESS_READ;
    return count;
  }

  // The owner text of each BackQry the stand-in received.
  std::vector<std::string> queriedOwners() const {
    std::vector<std::string> out;
    for (const Bytes &verb : received(verbBackQry)) {
      size_t offset = GetTwo(verb.data() + 29), length = GetTwo(verb.data() + 31);
      out.emplace_back(verb.begin() + 43 + offset, verb.begin() + 43 + offset + length);
    }
    return out;
  }

  BackupObj *object_ = nullptr;
  std::vector<fileSpec_t *> operands_;
};

TEST_F(Inventory, WholeFileSpaceTakesOneActiveQueryPerKind) {
  start();
  storeSmallTree();
  BackupSpec spec = prepare("", "", true, 1);
  ASSERT_EQ(FillDirTree(object_, INV_DIRECTORIES, &spec), 0);
  ASSERT_EQ(FillDirTree(object_, INV_FILES, &spec), 0);
  EXPECT_EQ(received(verbBackActiveQry).size(), 2u);
  EXPECT_TRUE(received(verbBackQry).empty());
  EXPECT_EQ(spec.inventoryMode, 1);
  EXPECT_EQ(directories(), (std::set<std::string>{"/a", "/a/b", "/c"}));
  EXPECT_EQ(files(""), (std::vector<std::string>{"/top"}));
  EXPECT_EQ(files("/a"), (std::vector<std::string>{"/f1", "/f2"}));
  EXPECT_EQ(files("/a/b"), (std::vector<std::string>{"/g"}));
  Attrib attrib{};
  dtInitFindFile(object_->tree);
  ASSERT_EQ(dtFindFile(object_->tree, "/a", "/f2", &attrib, bFalse), 1);
  EXPECT_EQ(attrib.size.lo, 6u);
  EXPECT_TRUE(S_ISREG(attrib.mode));
}

TEST_F(Inventory, WhichQueryEachFormSends) {
  struct Case {
    int kind;
    bool wholeFs;
    uint8_t mode;
    const char *owner;
    size_t activeQueries, backQueries;
    uint8_t modeAfter;
  } cases[] = {
      {INV_DIRECTORIES, true, 1, "", 1, 0, 1},
      {INV_DIRECTORIES, true, 2, "", 1, 0, 2},   // directories take the whole space in either mode
      {INV_FILES, true, 1, "", 1, 0, 1},
      {INV_FILES, true, 2, "", 0, 1, 2},
      {INV_FILES, false, 1, "", 0, 1, 2},        // not the whole space: per directory
      {INV_DIRECTORIES, false, 1, "", 0, 2, 2},  // this level, then every level below
      {INV_DIRECTORIES, true, 1, "OWNER", 0, 2, 2},
      {INV_FILES, true, 1, "OWNER", 0, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " wholeFs " << c.wholeFs << " mode " << int(c.mode)
                                    << " owner '" << c.owner << "'");
    start();
    storeSmallTree();
    BackupSpec spec = prepare("", "", c.wholeFs, c.mode);
    sess_->sessSetString(sess_, SESS_KEY_OWNER, c.owner);
    size_t activeBefore = received(verbBackActiveQry).size(), backBefore = received(verbBackQry).size();
    ASSERT_EQ(FillDirTree(object_, c.kind, &spec), 0);
    EXPECT_EQ(received(verbBackActiveQry).size() - activeBefore, c.activeQueries);
    EXPECT_EQ(received(verbBackQry).size() - backBefore, c.backQueries);
    EXPECT_EQ(spec.inventoryMode, c.modeAfter);
    TearDown();
    SetUp();
  }
}

TEST_F(Inventory, PerDirectoryFormLoadsOnlyTheOperandsLevel) {
  start();
  storeSmallTree();
  BackupSpec spec = prepare("/a", "", false, 2);
  ASSERT_EQ(FillDirTree(object_, INV_FILES, &spec), 0);
  EXPECT_EQ(files("/a"), (std::vector<std::string>{"/f1", "/f2"}));
  EXPECT_TRUE(files("/a/b").empty());
  EXPECT_TRUE(files("").empty());
  // The two-step directory form: the operand's level, then all below it.
  BackupSpec whole = prepare("", "", false, 2);
  ASSERT_EQ(FillDirTree(object_, INV_DIRECTORIES, &whole), 0);
  EXPECT_EQ(directories(), (std::set<std::string>{"/a", "/a/b", "/c"}));
  // Without subdirs only the level itself.
  BackupSpec level = prepare("", "", false, 2);
  level.subdirs = 0;
  ASSERT_EQ(FillDirTree(object_, INV_DIRECTORIES, &level), 0);
  EXPECT_EQ(directories(), (std::set<std::string>{"/a", "/c"}));
}

TEST_F(Inventory, OwnerPatternOfEachKind) {
  struct Case {
    bool function6;
    std::vector<std::string> owners;  // directories (two queries), then files
  } cases[] = {
      {true, {"\x18", "\x18", "OWNER"}},
      {false, {"OWNER", "OWNER", "OWNER"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function6);
    peer::ServerOptions options = dialogue::standardOptions();
    if (!c.function6) options.identity.functionMap[0] &= static_cast<unsigned char>(~(0x80 >> 6));
    start(options);
    ASSERT_EQ(sess_->sessTestFuncMap(sess_, 6), c.function6 ? bTrue : bFalse);
    BackupSpec spec = prepare("", "", true, 1);
    sess_->sessSetString(sess_, SESS_KEY_OWNER, "OWNER");
    ASSERT_EQ(FillDirTree(object_, INV_DIRECTORIES, &spec), 0);
    ASSERT_EQ(FillDirTree(object_, INV_FILES, &spec), 0);
    EXPECT_EQ(queriedOwners(), c.owners);
    TearDown();
    SetUp();
  }
}

TEST_F(Inventory, ProgressEveryHundredAnswers) {
  start();
  storeMany(250);
  // The tree: after the 100th and the 200th answer.
  BackupSpec spec = prepare("", "", true, 1);
  ASSERT_EQ(FillDirTree(object_, INV_FILES, &spec), 0);
  EXPECT_EQ(progressReports(), 2u);
  EXPECT_EQ(files("/many").size(), 250u);
  // The list: on the 1st, 101st and 201st.
  calls_.clear();
  int pool = mpCreate(4);
  ServerDirEntry *list = nullptr;
  BackupSpec directory = baInitDefaultSpec(operand("/many", ""), BA_INCREMENTAL);
  ASSERT_EQ(GetServerDirList(object_, pool, &directory, &list), 0);
  EXPECT_EQ(progressReports(), 3u);
  std::vector<std::string> names;
  for (ServerDirEntry *entry = list; entry != nullptr; entry = entry->next) names.emplace_back(entry->name);
  ASSERT_EQ(names.size(), 250u);
  EXPECT_EQ(names.front(), "/f000");
  EXPECT_EQ(names.back(), "/f249");
  EXPECT_EQ(list->attrib.size.lo, 1u);
  mpDestroy(pool);
}

// The stand-in sends a long answer list in writes of many answers each: an
// inventory of several such writes (400 answers with names of 200 bytes)
// arrives whole, every answer once, and the session stays in step for the
// next query.
TEST_F(Inventory, AnInventoryOfManyWritesArrivesWhole) {
  start();
  backUp("", "/many", true);
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", i);
    expected.push_back("/" + std::string(197, 'n') + number);
    backUp("/many", expected.back(), false);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(tlEnd(list_), 0);
  BackupSpec spec = prepare("", "", true, 1);
  ASSERT_EQ(FillDirTree(object_, INV_FILES, &spec), 0);
  std::vector<std::string> stored = files("/many");
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, expected);
  int pool = mpCreate(4);
  ServerDirEntry *list = nullptr;
  BackupSpec directory = baInitDefaultSpec(operand("/many", ""), BA_INCREMENTAL);
  ASSERT_EQ(GetServerDirList(object_, pool, &directory, &list), 0);
  std::vector<std::string> listed;
  for (ServerDirEntry *entry = list; entry != nullptr; entry = entry->next) listed.emplace_back(entry->name);
  EXPECT_EQ(listed, expected);
  mpDestroy(pool);
}

TEST_F(Inventory, StopAtAProgressReportEndsWithTheAnswerAndKeepsTheSessionInStep) {
  start();
  storeMany(150);
  answer_ = [](int code, void *) { return code == BA_CB_PROGRESS ? 101 : static_cast<int>(RC_CALLBACK_CONTINUE); };
  BackupSpec spec = prepare("", "", true, 1);
  EXPECT_EQ(FillDirTree(object_, INV_FILES, &spec), RC_ABORT_BY_USER);
  int pool = mpCreate(4);
  ServerDirEntry *list = nullptr;
  BackupSpec directory = baInitDefaultSpec(operand("/many", ""), BA_INCREMENTAL);
  EXPECT_EQ(GetServerDirList(object_, pool, &directory, &list), RC_ABORT_BY_USER);
  // The rest of each answer stream was read: the next query works.
  answer_ = nullptr;
  EXPECT_EQ(GetServerDirList(object_, pool, &directory, &list), 0);
  size_t count = 0;
  for (ServerDirEntry *entry = list; entry != nullptr; entry = entry->next) ++count;
  EXPECT_EQ(count, 150u);
  mpDestroy(pool);
}

TEST_F(Inventory, NothingStoredLeavesTheTreeAsItWas) {
  start();
  BackupSpec spec = prepare("", "", true, 1);
  Attrib attrib{};
  ASSERT_EQ(dtInsDir(object_->tree, "/kept", &attrib, nullptr), 0);
  for (int kind : {INV_DIRECTORIES, INV_FILES}) EXPECT_EQ(FillDirTree(object_, kind, &spec), 0);
  BackupSpec perDirectory = prepare("/a", "", false, 2);
  ASSERT_EQ(dtInsDir(object_->tree, "/kept", &attrib, nullptr), 0);
  EXPECT_EQ(FillDirTree(object_, INV_FILES, &perDirectory), 0);
  EXPECT_EQ(directories(), (std::set<std::string>{"/kept"}));
  int pool = mpCreate(4);
  ServerDirEntry *list = reinterpret_cast<ServerDirEntry *>(1);
  EXPECT_EQ(GetServerDirList(object_, pool, &perDirectory, &list), 0);
  EXPECT_EQ(list, nullptr);
  mpDestroy(pool);
}

// Names a file system allows and a listing must carry unchanged: a newline,
// bytes that are no UTF-8, the longest name, a path of about 1000 bytes; a
// symbolic link and a FIFO beside the files; and a second file space of
// the node whose objects bear the same names.
TEST_F(Inventory, EveryStoredObjectOnceWhateverItsName) {
  start();
  const std::string newline = "/line\nbreak", latin = "/caf\xe9\xff", longName = "/" + std::string(255, 'n');
  std::string deep;
  for (int i = 0; i < 9; ++i) deep += "/" + std::string(100, static_cast<char>('a' + i));
  backUp("", "/odd", true);
  for (const std::string &name : {newline, latin, longName}) backUp("/odd", name, false, name);
  std::string chain;
  for (size_t at = 0; at < deep.size(); at += 101) {
    backUp(chain, deep.substr(at, 101), true);
    chain += deep.substr(at, 101);
  }
  backUp(chain, "/leaf", false);
  ASSERT_EQ(symlink("elsewhere", (dir_ + "/odd/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/odd/fifo").c_str(), 0600), 0);
  for (const char *name : {"/link", "/fifo"}) {
    fileSpec_t *object = operand("/odd", name);
    Attrib attrib = bound(object);
    ASSERT_EQ(tlBackObj(list_, name[1] == 'l' ? TXN_KIND_SYMLINK : TXN_KIND_FILE, object, &attrib), 0);
  }
  // The other file space: the same directory name, another file in it,
  // and a file of the same name with other content.
  std::string other = dir_ + "/beta";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((other + "/odd").c_str(), 0755), 0);
  uint32_t otherID = server_->store().addFileSpace("ALPHA", other);
  for (const std::string &name : {std::string("/only_beta"), latin}) {
    FILE *file = std::fopen((other + "/odd" + name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("beta content, longer", file);
    std::fclose(file);
    fileSpec_t *object = fmNewFileSpec(other.c_str(), "/odd", name.c_str());
    object->fsID = otherID;
    operands_.push_back(object);
    Attrib attrib = bound(object);
    ASSERT_EQ(tlBackObj(list_, TXN_KIND_FILE, object, &attrib), 0);
  }
  ASSERT_EQ(tlEnd(list_), 0);

  std::set<std::string> wantDirectories{"/odd"};
  for (size_t at = 101; at <= deep.size(); at += 101) wantDirectories.insert(deep.substr(0, at));
  std::vector<std::string> wantFiles{"/fifo", "/link", latin, newline, longName};
  std::sort(wantFiles.begin(), wantFiles.end());
  for (bool wholeFs : {true, false}) {
    SCOPED_TRACE(wholeFs ? "whole file space" : "per directory");
    BackupSpec spec = prepare(wholeFs ? "" : "/odd", "", wholeFs, wholeFs ? 1 : 2);
    ASSERT_EQ(FillDirTree(object_, INV_DIRECTORIES, &spec), 0);
    if (wholeFs) {
      EXPECT_EQ(directories(), wantDirectories);
    }
    ASSERT_EQ(FillDirTree(object_, INV_FILES, &spec), 0);
    EXPECT_EQ(files("/odd"), wantFiles);
    if (wholeFs) {
      EXPECT_EQ(files(chain), (std::vector<std::string>{"/leaf"}));
    }
    // Each entry holds its own object's attributes, from this file space.
    for (const std::string &name : wantFiles) {
      struct stat status;
      ASSERT_EQ(lstat((dir_ + "/odd" + name).c_str(), &status), 0);
      Attrib attrib{};
      dtInitFindFile(object_->tree);
      ASSERT_EQ(dtFindFile(object_->tree, "/odd", name.c_str(), &attrib, bFalse), 1);
      EXPECT_EQ(attrib.mode, status.st_mode) << name;
      EXPECT_EQ(attrib.inode, static_cast<uint32_t>(status.st_ino)) << name;
      if (S_ISREG(status.st_mode)) {
        EXPECT_EQ(attrib.size.lo, static_cast<uint32_t>(status.st_size)) << name;
      }
    }
  }
}

// An answer whose name pair reaches past the verb ends the inventory or the
// list with a protocol error; the answers after it are read, so the next
// query of the session gets its own answers and not the rest of this one.
TEST_F(Inventory, AMalformedAnswerLeavesTheSessionInStep) {
  struct Case {
    const char *rule;
    bool wholeFs;
    bool listFirst;  // the malformed answer comes to GetServerDirList
  } cases[] = {{"1:96:pair-past-verb", true, false},
               {"1:71:pair-past-verb", false, false},
               {"1:71:pair-past-verb", true, true}};
  const std::vector<std::string> stored{"/f000", "/f001", "/f002", "/f003", "/f004"};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rule << (c.listFirst ? " list first" : ""));
    start(dialogue::standardOptions(), {c.rule});
    storeMany(5);
    int pool = mpCreate(4);
    ServerDirEntry *list = nullptr;
    BackupSpec directory = baInitDefaultSpec(operand("/many", ""), BA_INCREMENTAL);
    auto listed = [&] {
      std::vector<std::string> names;
      for (ServerDirEntry *entry = list; entry != nullptr; entry = entry->next) names.emplace_back(entry->name);
      return names;
    };
    BackupSpec spec = prepare("/many", "", c.wholeFs, c.wholeFs ? 1 : 2);
    if (c.listFirst)
      EXPECT_EQ(GetServerDirList(object_, pool, &directory, &list), RC_PROTOCOL_ERROR);
    else
      EXPECT_EQ(FillDirTree(object_, INV_FILES, &spec), RC_PROTOCOL_ERROR);
    BackupSpec again = prepare("/many", "", c.wholeFs, c.wholeFs ? 1 : 2);
    ASSERT_EQ(FillDirTree(object_, INV_FILES, &again), 0);
    EXPECT_EQ(files("/many"), stored);
    ASSERT_EQ(GetServerDirList(object_, pool, &directory, &list), 0);
    EXPECT_EQ(listed(), stored);
    mpDestroy(pool);
    TearDown();
    SetUp();
  }
}

kvBool_t alwaysFail() { return bTrue; }

TEST_F(Inventory, MemoryRunningOutGives102AndDrainsTheAnswers) {
  start();
  storeMany(400);
  BackupSpec spec = prepare("", "", true, 1);
  mpSetAllocFailHook(alwaysFail);
  EXPECT_EQ(FillDirTree(object_, INV_FILES, &spec), RC_NO_MEMORY);
  int pool = mpCreate(4);
  mpSetAllocFailHook(nullptr);
  ASSERT_GE(pool, 0);
  ServerDirEntry *list = nullptr;
  BackupSpec directory = baInitDefaultSpec(operand("/many", ""), BA_INCREMENTAL);
  mpSetAllocFailHook(alwaysFail);
  EXPECT_EQ(GetServerDirList(object_, pool, &directory, &list), RC_NO_MEMORY);
  mpSetAllocFailHook(nullptr);
  // The session is in step again.
  EXPECT_EQ(GetServerDirList(object_, pool, &directory, &list), 0);
  mpDestroy(pool);
}

// The small tree stored, and the connection reset at the next active-
// version query (once, or at that query of every connection when reopening
// is not configured).
class InventoryCut : public Inventory {
 protected:
  BackupSpec startCut(bool reopen) {
    options()->commRestartDuration = reopen ? 1 : 0;
    options()->commRestartInterval = 0;
    start(dialogue::standardOptions(), {reopen ? "+1:96:reset" : "1:96:reset"});
    storeSmallTree();
    return prepare("", "", true, 1);
  }
};

TEST_F(InventoryCut, ALostConnectionIsReopenedAndTheInventoryRepeated) {
  BackupSpec spec = startCut(true);
  ScopedLoginHandler handler([](uint16_t event, void *record) {
    if (event == LOGIN_EVENT_PASSWORD) std::strcpy(static_cast<passwordRecord_t *>(record)->password, "secret");
    return 0;
  });
  ASSERT_EQ(FillDirTree(object_, INV_DIRECTORIES, &spec), 0);
  EXPECT_EQ(directories(), (std::set<std::string>{"/a", "/a/b", "/c"}));
  std::vector<int> seen = codes();
  EXPECT_NE(std::find(seen.begin(), seen.end(), BA_CB_REOPEN_START), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), BA_CB_REOPEN_DONE), seen.end());
}

TEST_F(InventoryCut, ReopenThatGivesUpReturnsTheFirstFailure) {
  BackupSpec spec = startCut(false);
  EXPECT_LT(FillDirTree(object_, INV_DIRECTORIES, &spec), 0);
}

TEST_F(InventoryCut, ReopenCallbackAnswerIsReturned) {
  BackupSpec spec = startCut(true);
  answer_ = [](int code, void *) { return code == BA_CB_REOPEN_START ? 101 : static_cast<int>(RC_CALLBACK_CONTINUE); };
  EXPECT_EQ(FillDirTree(object_, INV_DIRECTORIES, &spec), RC_ABORT_BY_USER);
}

// A connection reset at each verb the inventory sends, in each form: after
// the reopen the tree holds every stored object once and nothing else.
TEST_F(InventoryCut, EveryVerbOfTheInventoryMayBeCut) {
  struct Form {
    const char *label;
    bool wholeFs;
    uint8_t mode;
  } forms[] = {{"whole file space", true, 1}, {"per directory", false, 2}};
  for (const Form &form : forms) {
    SCOPED_TRACE(form.label);
    // The verbs of the sign-on and the stores, then those of the inventory.
    start();
    storeSmallTree();
    size_t before = receivedCodes().size();
    BackupSpec dry = prepare("", "", form.wholeFs, form.mode);
    ASSERT_EQ(FillDirTree(object_, INV_DIRECTORIES, &dry), 0);
    ASSERT_EQ(FillDirTree(object_, INV_FILES, &dry), 0);
    size_t inventoryVerbs = receivedCodes().size() - before;
    ASSERT_GT(inventoryVerbs, 0u);
    TearDown();
    SetUp();
    for (size_t k = 1; k <= inventoryVerbs; ++k) {
      SCOPED_TRACE(testing::Message() << "cut at inventory verb " << k);
      options()->commRestartDuration = 1;
      options()->commRestartInterval = 0;
      start(dialogue::standardOptions(), {"+" + std::to_string(before + k) + ":any:reset"});
      storeSmallTree();
      ScopedLoginHandler handler([](uint16_t event, void *record) {
        if (event == LOGIN_EVENT_PASSWORD) std::strcpy(static_cast<passwordRecord_t *>(record)->password, "secret");
        return 0;
      });
      // A process that may read the password file signs on again without
      // an owner, as before the cut.
      kvGetSystemInfo()->extP->pswdAuthorized = 1;
      BackupSpec spec = prepare("", "", form.wholeFs, form.mode);
      ASSERT_EQ(FillDirTree(object_, INV_DIRECTORIES, &spec), 0);
      ASSERT_EQ(FillDirTree(object_, INV_FILES, &spec), 0);
      EXPECT_EQ(sess_->sessGetString(sess_, SESS_KEY_OWNER), std::string());
      EXPECT_EQ(directories(), (std::set<std::string>{"/a", "/a/b", "/c"}));
      EXPECT_EQ(files(""), (std::vector<std::string>{"/top"}));
      if (form.wholeFs) {
        EXPECT_EQ(files("/a"), (std::vector<std::string>{"/f1", "/f2"}));
        EXPECT_EQ(files("/a/b"), (std::vector<std::string>{"/g"}));
        EXPECT_EQ(files("/c"), (std::vector<std::string>{"/h"}));
      }
      TearDown();
      SetUp();
    }
  }
}

TEST_F(Inventory, SchemaDirectoryPassedOverOnlyForItsTargetService) {
  for (uint16_t tsaType : {0, 6}) {
    SCOPED_TRACE(tsaType);
    start();
    backUp("", "/.SCHEMA", true);
    backUp("", "/d", true);
    ASSERT_EQ(tlEnd(list_), 0);
    BackupSpec spec = prepare("", "", true, 1);
    spec.fileSpec->tsaType = tsaType;
    ASSERT_EQ(FillDirTree(object_, INV_DIRECTORIES, &spec), 0);
    EXPECT_EQ(directories().count("/.SCHEMA"), tsaType == 6 ? 0u : 1u);
    EXPECT_EQ(directories().count("/d"), 1u);
    TearDown();
    SetUp();
  }
}

}  // namespace
