// Selective backup, archive and archive deletion against the stand-in, run
// as a front end runs them: what each kind of local object is sent as, the
// operand forms (a directory alone, a whole directory, subdirectories),
// the refusals the transaction list reports, the archive description and
// DELETEFILES kinds, archive directories held under a description, and
// the deletion of archive copies. Round trips of the torture tree: a
// selective backup restored, and an archive retrieved by its description
// and then deleted.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framing.h"
#include "incremental_support.h"
#include "optclient.h"
#include "restore.h"
#include "torturetree.h"
#include "txnlist_support.h"
#include "workverbs.h"

namespace {

namespace fs = std::filesystem;
using incrtest::FrontEnd;
using incrtest::Operand;
using incrtest::Result;
using peer::Bytes;

peer::CopyGroup copyGroup(uint32_t id, const char *destination) {
  peer::CopyGroup group;
  group.name = "STANDARD";
  group.id = id;
  group.serialization = 2;
  group.mode = 1;
  group.destination = destination;
  return group;
}

// STANDARD, the default, with a backup and an archive copy group.
peer::PolicySet policySet() {
  peer::PolicySet set;
  set.defaultClassName = "STANDARD";
  set.defaultClassId = 1;
  set.graceClassId = 2;
  peer::ManagementClass standard;
  standard.name = "STANDARD";
  standard.id = 1;
  standard.technique = 3;
  standard.backupGroups.push_back(copyGroup(11, "BACKUPPOOL"));
  standard.backupGroups.back().value4070 = 30;
  standard.archiveGroups.push_back(copyGroup(12, "ARCHIVEPOOL"));
  set.classes = {standard};
  return set;
}

class Selective : public incrtest::DriverFixture {
 protected:
  void startServer(peer::ServerOptions serverOptions = dialogue::standardOptions(),
                   std::vector<std::string> rules = {}) {
    startWithPolicy(policySet(), serverOptions, rules);
  }

  // A unix-domain socket bound at name; closed by the fixture's end.
  void socketAt(const std::string &name) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path(name).c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    sockets_.push_back(fd);
  }
  void TearDown() override {
    for (int fd : sockets_) close(fd);
    sockets_.clear();
    DriverFixture::TearDown();
  }

  Result run(Operand operand) {
    EXPECT_EQ(signOn(), 0);
    mark_ = receivedCodes().size();
    return frontEnd_.run(sess_, dir_, operand);
  }
  static Operand selective(const std::string &hl, const std::string &ll, bool subdirs) {
    Operand operand;
    operand.type = BA_SELECTIVE;
    operand.hl = hl;
    operand.ll = ll;
    operand.subdirs = subdirs;
    operand.doRoot = false;
    return operand;
  }
  static Operand archive(const std::string &hl, const std::string &ll, const std::string &description) {
    Operand operand = selective(hl, ll, true);
    operand.type = BA_ARCHIVE;
    operand.description = description;
    return operand;
  }

  std::vector<uint32_t> runCodes() const {
    std::vector<uint32_t> codes = receivedCodes();
    return std::vector<uint32_t>(codes.begin() + static_cast<long>(std::min(mark_, codes.size())), codes.end());
  }
  size_t runCount(uint32_t code) const {
    std::vector<uint32_t> codes = runCodes();
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
  }

  // Committed objects of the run: name → kind.
  static std::map<std::string, uint32_t> committed(const Result &result) {
    std::map<std::string, uint32_t> out;
    for (const incrtest::Seen &call : result.seen)
      if (call.code == BA_CB_COMMITTED) out[call.name] = call.kind;
    return out;
  }
  static std::vector<std::pair<std::string, int>> refused(const Result &result) {
    std::vector<std::pair<std::string, int>> out;
    for (const incrtest::Seen &call : result.seen)
      if (call.code == BA_CB_FAILED) out.emplace_back(call.name, call.rc);
    return out;
  }
  static bool mentions(const Result &result, const std::string &name) {
    for (const incrtest::Seen &call : result.seen)
      if (call.code != BA_CB_EXAMINED && call.name == name) return true;
    return false;
  }

  std::vector<peer::ArchiveCopy> archives() const { return server_->store().archives("ALPHA"); }
  std::multiset<std::string> archivedNames(const std::string &description) const {
    std::multiset<std::string> out;
    for (const peer::ArchiveCopy &copy : archives())
      if (copy.description == description) out.insert(copy.name.high + copy.name.low);
    return out;
  }

  FrontEnd frontEnd_;
  size_t mark_ = 0;
  std::vector<int> sockets_;
};

// ---- Selective backup -----------------------------------------------------------------

TEST_F(Selective, ADirectoryOperandWithoutSubdirSendsOnlyThatObject) {
  startServer();
  file("d1/sub/deep", "deep");
  file("d1/sub/inner/more", "more");
  file("d1/other", "other");
  Result result = run(selective("/d1", "/sub", false));
  ASSERT_EQ(result.rc, 0);
  std::map<std::string, uint32_t> sent = committed(result);
  EXPECT_EQ(sent["/d1/sub"], TXN_KIND_DIRECTORY);
  // Its missing parent goes first; nothing below it and nothing beside it.
  EXPECT_EQ(sent, (std::map<std::string, uint32_t>{{"/d1", TXN_KIND_DIRECTORY}, {"/d1/sub", TXN_KIND_DIRECTORY}}));
  EXPECT_EQ(result.anySent, 1u);
}

// Each kind of local object in a whole-directory operand: the directory
// itself first, in a transaction of its own, then its entries.
TEST_F(Selective, EachKindOfObjectGoesAsItsRequest) {
  startServer();
  file("k/file", "file");
  file("k/sub/inner", "inner");
  ASSERT_EQ(symlink("file", path("k/link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("k/fifo").c_str(), 0644), 0);
  ASSERT_NO_FATAL_FAILURE(socketAt("k/sock"));

  Result result = run(selective("/k", "/*", false));
  ASSERT_EQ(result.rc, 0);
  std::map<std::string, uint32_t> sent = committed(result);
  EXPECT_EQ(sent, (std::map<std::string, uint32_t>{{"/k", TXN_KIND_DIRECTORY},
                                                   {"/k/file", TXN_KIND_FILE},
                                                   {"/k/sub", TXN_KIND_DIRECTORY},
                                                   {"/k/link", TXN_KIND_SYMLINK},
                                                   {"/k/fifo", TXN_KIND_FILE}}));
  // The socket passes without any callback; nothing was refused.
  EXPECT_FALSE(mentions(result, "/k/sock"));
  EXPECT_EQ(refused(result), (std::vector<std::pair<std::string, int>>{}));
  // The base directory alone in the first transaction that sends objects.
  std::vector<uint32_t> codes = runCodes();
  auto first = std::find(codes.begin(), codes.end(), peer::verbBackIns);
  ASSERT_NE(first, codes.end());
  auto end = std::find(first, codes.end(), peer::verbEndTxn);
  EXPECT_EQ(std::count(first, end, peer::verbBackIns), 1);
  ASSERT_FALSE(result.namesOf(BA_CB_COMMITTED, TXN_KIND_DIRECTORY).empty());
  EXPECT_EQ(result.namesOf(BA_CB_COMMITTED, TXN_KIND_DIRECTORY).front(), "/k");
  // Without subdirectories nothing below sub was sent.
  EXPECT_EQ(sent.count("/k/sub/inner"), 0u);
}

TEST_F(Selective, SubdirectoriesSendEveryObjectOnceAndChangedOrNot) {
  startServer();
  file("t/a", "alpha");
  file("t/d/b", "beta");
  file("t/d/e/c", "gamma");
  Result first = run(selective("/t", "/*", true));
  ASSERT_EQ(first.rc, 0);
  const std::map<std::string, uint32_t> tree = {{"/t", TXN_KIND_DIRECTORY},   {"/t/a", TXN_KIND_FILE},
                                                {"/t/d", TXN_KIND_DIRECTORY}, {"/t/d/b", TXN_KIND_FILE},
                                                {"/t/d/e", TXN_KIND_DIRECTORY}, {"/t/d/e/c", TXN_KIND_FILE}};
  EXPECT_EQ(committed(first), tree);
  // Every object once: a directory queued by the walk is not sent again
  // as the missing parent of what lies below it.
  EXPECT_EQ(runCount(peer::verbBackIns), tree.size());
  // Nothing changed: a selective backup sends it all again.
  Result second = run(selective("/t", "/*", true));
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(committed(second), tree);
  EXPECT_EQ(runCount(peer::verbBackIns), tree.size());
}

// A directory that fills the transaction list goes first in the next
// transaction; it is still sent once, not again as the missing parent of
// what lies below it.
TEST_F(Selective, SmallTransactionsSendEveryDirectoryOnce) {
  for (uint16_t most : {1, 2, 3, 4}) {
    SCOPED_TRACE(most);
    peer::ServerOptions serverOptions = dialogue::standardOptions();
    serverOptions.signOn.maximumTransactionObjects = most;
    startServer(serverOptions);
    file("t/a", "alpha");
    file("t/b", "beta");
    file("t/d/b", "beta");
    file("t/d/x/c", "gamma");
    file("t/d/x/y/c", "delta");
    file("t/e/f/g/h", "epsilon");
    file("t/e/k", "zeta");
    Result result = run(selective("/t", "/*", true));
    ASSERT_EQ(result.rc, 0);
    std::multiset<std::string> sent;
    for (const incrtest::Seen &call : result.seen)
      if (call.code == BA_CB_COMMITTED) sent.insert(call.name);
    EXPECT_EQ(sent, (std::multiset<std::string>{"/t", "/t/a", "/t/b", "/t/d", "/t/d/b", "/t/d/x", "/t/d/x/c",
                                               "/t/d/x/y", "/t/d/x/y/c", "/t/e", "/t/e/f", "/t/e/f/g",
                                               "/t/e/f/g/h", "/t/e/k"}));
    EXPECT_EQ(runCount(peer::verbBackIns), sent.size());
    TearDown();
    SetUp();
  }
}

// Each level of the walk holds its pools while the levels below it are
// walked: a tree 300 directories deep (a path of 600 bytes) still goes
// whole, by selective backup and by archive.
TEST_F(Selective, ADeepTreeGoesWhole) {
  std::string deep = "z";
  for (int level = 0; level < 300; ++level) deep += "/a";
  for (bool archiving : {false, true}) {
    SCOPED_TRACE(archiving);
    startServer();
    file(deep + "/f", "deep");
    Result result = run(archiving ? archive("/z", "/*", "deep") : selective("/z", "/*", true));
    ASSERT_EQ(result.rc, 0);
    std::map<std::string, uint32_t> sent = committed(result);
    EXPECT_EQ(sent.size(), 302u);  // /z, 300 directories and the file
    EXPECT_EQ(sent.count("/" + deep + "/f"), 1u);
    TearDown();
    SetUp();
  }
}

TEST_F(Selective, RefusalsAreReportedAndTheWalkGoesOn) {
  startServer();
  file("r/kept", "kept");
  file("r/skip.tmp", "excluded");
  file("r/theirs", "another owner's");
  file("r/zlast", "last");
  ASSERT_EQ(statement("EXCLUDE", dir_ + "/r/*.tmp"), 0);
  bool asRoot = geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(chown(path("r/theirs").c_str(), 4321, 4321), 0);
  }
  struct passwd *self = getpwuid(getuid());
  ASSERT_NE(self, nullptr);
  sess_->sessSetString(sess_, SESS_KEY_OWNER, self->pw_name);
  Result result = run(selective("/r", "/*", false));
  ASSERT_EQ(result.rc, 0);
  std::vector<std::pair<std::string, int>> expected = {{"/r/skip.tmp", RC_EXCLUDED}};
  if (asRoot) expected.emplace_back("/r/theirs", RC_NOT_OWNER);
  std::vector<std::pair<std::string, int>> got = refused(result);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  std::map<std::string, uint32_t> sent = committed(result);
  EXPECT_EQ(sent.count("/r/kept"), 1u);
  EXPECT_EQ(sent.count("/r/zlast"), 1u);
  EXPECT_EQ(sent.count("/r/skip.tmp"), 0u);
}

TEST_F(Selective, AnOperandThatMatchesNothingSendsNothing) {
  startServer();
  file("n/a", "alpha");
  Result result = run(selective("/n", "/nothing*", false));
  ASSERT_EQ(result.rc, 0);
  EXPECT_EQ(result.anySent, 0u);
  // Only the operand's missing parent directory.
  EXPECT_EQ(committed(result), (std::map<std::string, uint32_t>{{"/n", TXN_KIND_DIRECTORY}}));
}

// ---- Archive ----------------------------------------------------------------------------

TEST_F(Selective, ADescriptionWithWildcardsSendsNothing) {
  for (const char *description : {"*", "week?", "a*b"}) {
    SCOPED_TRACE(description);
    startServer();
    file("w/d/f", "file");
    Result result = run(archive("/w/d", "/*", description));
    EXPECT_EQ(result.rc, RC_DESCRIPTION_WILDCARDS);
    EXPECT_EQ(runCount(peer::verbArchQry), 0u);
    EXPECT_EQ(runCount(peer::verbArchIns), 0u);
    EXPECT_TRUE(archives().empty()) << "not even the parents";
    TearDown();
    SetUp();
  }
}

TEST_F(Selective, ArchiveKindsWithAndWithoutDeleteFiles) {
  struct Case {
    bool deleteFiles;
    uint32_t fileKind, linkKind;
  } cases[] = {{false, TXN_KIND_ARCHIVE, TXN_KIND_ARCHIVE_SYMLINK},
               {true, TXN_KIND_ARCHIVE_DELETED, TXN_KIND_ARCHIVE_SYMLINK_DELETED}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.deleteFiles);
    startServer();
    ASSERT_EQ(statement("ARCHSYMLINKASFILE", "no"), 0);
    file("a/f", "file");
    ASSERT_EQ(symlink("f", path("a/l").c_str()), 0);
    Operand operand = archive("/a", "/*", "kinds");
    operand.deleteFiles = c.deleteFiles;
    Result result = run(operand);
    ASSERT_EQ(result.rc, 0);
    std::map<std::string, uint32_t> sent = committed(result);
    EXPECT_EQ(sent["/a/f"], c.fileKind);
    EXPECT_EQ(sent["/a/l"], c.linkKind);
    EXPECT_EQ(archivedNames("kinds").count("/a/f"), 1u);
    TearDown();
    SetUp();
  }
}

// Directories are archived as missing parents: once per description.
TEST_F(Selective, ADirectoryHeldUnderTheDescriptionIsNotArchivedAgain) {
  startServer();
  file("h/f", "file");
  file("h/d/g", "inner");
  ASSERT_EQ(run(archive("/h", "/*", "first")).rc, 0);
  EXPECT_EQ(archivedNames("first"), (std::multiset<std::string>{"/h", "/h/d", "/h/d/g", "/h/f"}));

  ASSERT_EQ(run(archive("/h", "/*", "first")).rc, 0);
  EXPECT_EQ(archivedNames("first"), (std::multiset<std::string>{"/h", "/h/d", "/h/d/g", "/h/d/g", "/h/f", "/h/f"}));

  ASSERT_EQ(run(archive("/h", "/*", "second")).rc, 0);
  EXPECT_EQ(archivedNames("second"), (std::multiset<std::string>{"/h", "/h/d", "/h/d/g", "/h/f"}));
}

// With ARCHSYMLINKASFILE a link loop cannot be read (118): reported with
// code 66, and the walk goes on.
TEST_F(Selective, ALinkLoopIsReportedWith118) {
  startServer();
  ASSERT_EQ(statement("ARCHSYMLINKASFILE", "yes"), 0);
  file("p/before", "b");
  file("p/zafter", "a");
  ASSERT_EQ(symlink("loop2", path("p/loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", path("p/loop2").c_str()), 0);
  Result result = run(archive("/p", "/*", "loops"));
  ASSERT_EQ(result.rc, 0);
  std::vector<std::pair<std::string, int>> got = refused(result);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"/p/loop1", RC_LINK_LOOP}, {"/p/loop2", RC_LINK_LOOP}}));
  for (const incrtest::Seen &call : result.seen)
    if (call.code == BA_CB_FAILED) {
      EXPECT_EQ(call.kind, TXN_KIND_FILE);
    }
  EXPECT_EQ(archivedNames("loops"), (std::multiset<std::string>{"/p", "/p/before", "/p/zafter"}));
}

// With ARCHSYMLINKASFILE a link to a directory is archived as that
// directory and walked; a link back to a directory the walk is already in
// is archived but not walked again, so the tree goes once and the archive
// ends well.
TEST_F(Selective, AFollowedLinkBackIntoTheWalkIsNotWalkedAgain) {
  startServer();
  ASSERT_EQ(statement("ARCHSYMLINKASFILE", "yes"), 0);
  file("u/a", "alpha");
  file("u/d/b", "beta");
  file("elsewhere/z", "zeta");
  ASSERT_EQ(symlink("..", path("u/d/up").c_str()), 0);
  ASSERT_EQ(symlink("../../elsewhere", path("u/d/out").c_str()), 0);
  ASSERT_EQ(symlink("/", path("u/root").c_str()), 0);
  Result result = run(archive("/u", "/*", "links"));
  ASSERT_EQ(result.rc, 0);
  EXPECT_EQ(archivedNames("links"), (std::multiset<std::string>{"/u", "/u/a", "/u/d", "/u/d/b", "/u/d/out",
                                                                "/u/d/out/z", "/u/d/up", "/u/root"}));
}

// ---- Archive deletion -------------------------------------------------------------------

class ArchiveDelete : public Selective {
 protected:
  // The archive copies below /x under the description, listed for
  // deletion: rpDoArDel's result; the backup callback's calls in *seen.
  int deleteArchived(const std::string &description, bool picked, std::vector<incrtest::Seen> *seen) {
    fileSpec_t *source = fmNewFileSpec(dir_.c_str(), "/x", "/*");
    source->fsID = fsID_;
    RestoreObj *obj = new_RestoreObj(sess_, RM_TYPE_RETRIEVE, nullptr, nullptr);
    EXPECT_NE(obj, nullptr);
    RestoreSpec spec;
    EXPECT_EQ(rmInitDefaultSpec(obj, &spec, source, nullptr, RM_OP_ARCHIVE_DELETE), 0);
    spec.subdirectories = 1;
    spec.wholeDirectory = 1;
    spec.picked = picked;
    std::snprintf(spec.description, sizeof spec.description, "%s", description.c_str());
    EXPECT_EQ(rmInitFinalSpec(obj, &spec), 0);
    int rc = rpBuildRestList(obj, &spec);
    if (rc == RC_NOTHING_FOUND) rc = 0;
    if (rc == 0) rc = rpDoArDel(obj, &spec, &ArchiveDelete::recordCall, seen);
    rmDestroyRestSpec(&spec);
    delete_RestoreObj(obj);
    fmDeleteFileSpec(source);
    return rc;
  }

  static int recordCall(int code, void *argument, void *data) {
    incrtest::Seen call{code, 0, 0, ""};
    if (code >= BA_CB_SEND_OBJECT && code <= BA_CB_MEDIA_WAIT && code != BA_CB_PROGRESS && code != BA_CB_EXAMINED) {
      auto *item = static_cast<TxnBlock *>(argument);
      call.kind = item->kind;
      call.rc = item->rc;
      call.name = std::string(item->fileSpec->hl != nullptr ? item->fileSpec->hl : "") +
                  (item->fileSpec->ll != nullptr ? item->fileSpec->ll : "");
    }
    static_cast<std::vector<incrtest::Seen> *>(data)->push_back(call);
    return RC_CALLBACK_CONTINUE;
  }

  void archiveTree(const std::string &description) {
    file("x/a", "alpha");
    file("x/d/b", "beta");
    file("x/d/c", "gamma");
    ASSERT_EQ(link(path("x/a").c_str(), path("x/d/a2").c_str()), 0);
    ASSERT_EQ(run(archive("/x", "/*", description)).rc, 0);
  }
};

TEST_F(ArchiveDelete, AnEmptyListGivesZeroWithoutACallback) {
  startServer();
  RestoreObj *obj = new_RestoreObj(sess_, RM_TYPE_RETRIEVE, nullptr, nullptr);
  ASSERT_NE(obj, nullptr);
  RestoreSpec spec{};
  std::vector<incrtest::Seen> seen;
  size_t before = receivedCodes().size();
  EXPECT_EQ(rpDoArDel(obj, &spec, &ArchiveDelete::recordCall, &seen), 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(receivedCodes().size(), before);
  obj->busy = 1;
  EXPECT_EQ(rpDoArDel(obj, &spec, &ArchiveDelete::recordCall, &seen), RC_RESTORE_BUSY);
  obj->busy = 0;
  delete_RestoreObj(obj);
}

// The verbs: 12 bytes each, grouped under the server's object maximum, the
// further names of a hard-link group included; kind 5 in every report.
TEST_F(ArchiveDelete, EveryCopyIsDeletedInGroups) {
  peer::ServerOptions serverOptions = dialogue::standardOptions();
  serverOptions.signOn.maximumTransactionObjects = 2;
  startServer(serverOptions);
  ASSERT_NO_FATAL_FAILURE(archiveTree("gone"));
  ASSERT_EQ(archivedNames("gone").size(), 6u);  // /x, /x/d and four files
  size_t mark = receivedCodes().size();
  std::vector<incrtest::Seen> seen;
  ASSERT_EQ(deleteArchived("gone", false, &seen), 0);
  EXPECT_TRUE(archives().empty());
  std::vector<Bytes> verbs = received(peer::verbArchDel);
  EXPECT_EQ(verbs.size(), 6u);
  for (const Bytes &verb : verbs) EXPECT_EQ(verb.size(), 12u);
  std::vector<uint32_t> codes = receivedCodes();
  size_t inTxn = 0, txns = 0;
  for (size_t i = mark; i < codes.size(); ++i) {
    if (codes[i] == peer::verbArchDel) {
      EXPECT_LE(++inTxn, 2u);
    }
    if (codes[i] == peer::verbEndTxn && inTxn > 0) inTxn = 0, ++txns;
  }
  EXPECT_EQ(txns, 3u);
  std::set<std::string> deleted;
  for (const incrtest::Seen &call : seen) {
    if (call.code == BA_CB_COMMITTED) {
      EXPECT_EQ(call.kind, TXN_KIND_ARCHIVE_DELETE);
      deleted.insert(call.name);
    }
  }
  EXPECT_EQ(deleted, (std::set<std::string>{"/x", "/x/d", "/x/a", "/x/d/a2", "/x/d/b", "/x/d/c"}));
}

TEST_F(ArchiveDelete, PickedListsNoDirectoryCopies) {
  startServer();
  ASSERT_NO_FATAL_FAILURE(archiveTree("picked"));
  std::vector<incrtest::Seen> seen;
  ASSERT_EQ(deleteArchived("picked", true, &seen), 0);
  EXPECT_EQ(archivedNames("picked"), (std::multiset<std::string>{"/x", "/x/d"}));
}

TEST_F(ArchiveDelete, OnlyTheDescriptionsCopiesGo) {
  startServer();
  ASSERT_NO_FATAL_FAILURE(archiveTree("one"));
  ASSERT_EQ(run(archive("/x", "/*", "two")).rc, 0);
  std::vector<incrtest::Seen> seen;
  ASSERT_EQ(deleteArchived("one", false, &seen), 0);
  EXPECT_TRUE(archivedNames("one").empty());
  EXPECT_EQ(archivedNames("two").size(), 6u);
}

// The stand-in refuses ArchDel of a node without the archive-delete right.
TEST_F(ArchiveDelete, WithoutTheRightNothingIsDeleted) {
  peer::ServerOptions serverOptions = dialogue::standardOptions();
  serverOptions.signOn.archiveDelete = 0;
  startServer(serverOptions);
  ASSERT_NO_FATAL_FAILURE(archiveTree("kept"));
  std::vector<incrtest::Seen> seen;
  // Each copy is reported failed with the stand-in's reason; the run itself
  // goes through.
  EXPECT_EQ(deleteArchived("kept", false, &seen), 0);
  EXPECT_EQ(archivedNames("kept").size(), 6u);
  std::set<std::string> failed;
  for (const incrtest::Seen &call : seen) {
    if (call.code != BA_CB_FAILED) continue;
    EXPECT_EQ(call.rc, 37) << call.name;
    failed.insert(call.name);
  }
  EXPECT_EQ(failed, (std::set<std::string>{"/x", "/x/d", "/x/a", "/x/d/a2", "/x/d/b", "/x/d/c"}));
  size_t committedCalls = 0;
  for (const incrtest::Seen &call : seen) committedCalls += call.code == BA_CB_COMMITTED;
  EXPECT_EQ(committedCalls, 0u);
}

// ---- Round trips of the torture tree ------------------------------------------------------

class SelectiveRoundTrip : public Selective {
 protected:
  // Builds the tree below dir_/tree: its snapshot.
  torture::Snapshot buildTree() {
    fs::create_directories(path("tree"));
    torture::BuildReport report =
        torture::buildTortureTree(path("tree"), {.txnByteLimit = 70000, .seed = 5, .deepChain = 16});
    for (const std::string &skipped : report.skipped) std::printf("[ skipped: %s ]\n", skipped.c_str());
    torture::Snapshot snapshot = torture::takeSnapshot(path("tree"));
    EXPECT_TRUE(snapshot.problems.empty()) << torture::describe(snapshot.problems);
    return snapshot;
  }

  static int report(int code, rCallBackData *data, void *userData, int rc, kvUint64_t, double, int) {
    if (code == RCB_FAILED || code == RCB_DISK_FULL || code == RCB_NO_LINK_TARGET) {
      std::string name = data->path != nullptr && data->name != nullptr ? std::string(data->path) + data->name : "";
      static_cast<std::vector<std::string> *>(userData)->push_back(name + " code " + std::to_string(code) + " rc " +
                                                                   std::to_string(rc));
    }
    return RA_CONTINUE;
  }

  // Restores (or retrieves under the description) dir_/tree into dir_/out.
  int bringBack(uint32_t operation, const std::string &description, std::vector<std::string> *failures) {
    fs::create_directories(path("out"));
    fileSpec_t *source = fmNewFileSpec(dir_.c_str(), "/tree", "/*");
    fileSpec_t *destination = fmNewFileSpec(dir_.c_str(), "/out", "");
    source->fsID = fsID_;
    destination->fsID = fsID_;
    uint32_t type = operation == RM_OP_RETRIEVE ? RM_TYPE_RETRIEVE : RM_TYPE_RESTORE;
    RestoreObj *obj = new_RestoreObj(sess_, type, &SelectiveRoundTrip::report, failures);
    EXPECT_NE(obj, nullptr);
    RestoreSpec spec;
    EXPECT_EQ(rmInitDefaultSpec(obj, &spec, source, destination, operation), 0);
    spec.subdirectories = 1;
    spec.preservePath = RM_PRESERVE_NO_BASE;
    spec.replaceMode = RM_REPLACE_YES;
    if (geteuid() == 0) spec.ownerName[0] = '\0';
    std::snprintf(spec.description, sizeof spec.description, "%s", description.c_str());
    EXPECT_EQ(rmInitFinalSpec(obj, &spec), 0);
    int rc = rpBuildRestList(obj, &spec);
    if (rc == 0) rc = rpDoIt(obj, &spec);
    rmDestroyRestSpec(&spec);
    delete_RestoreObj(obj);
    fmDeleteFileSpec(source);
    fmDeleteFileSpec(destination);
    return rc;
  }

  // Restores leave a symbolic link with the time of its making.
  static torture::CompareOptions compared() {
    torture::CompareOptions options;
    options.linkTimes = false;
    return options;
  }

  // The differences but the socket, which is never sent.
  static std::vector<torture::Difference> withoutSocket(std::vector<torture::Difference> found) {
    std::erase_if(found, [](const torture::Difference &d) { return d.path == torture::kSocketPath; });
    return found;
  }
};

TEST_F(SelectiveRoundTrip, SelectiveBackupThenRestore) {
  options()->maxTxnByteLimit = 70000;
  startServer();
  torture::Snapshot before = buildTree();
  Result result = run(selective("/tree", "/*", true));
  ASSERT_EQ(result.rc, 0);
  EXPECT_EQ(refused(result), (std::vector<std::pair<std::string, int>>{}));
  std::vector<std::string> failures;
  ASSERT_EQ(bringBack(RM_OP_RESTORE, "", &failures), 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
  std::vector<torture::Difference> found = withoutSocket(torture::compareTrees(before, path("out"), compared()));
  EXPECT_TRUE(found.empty()) << found.size() << " differences:\n" << torture::describe(found);
}

TEST_F(SelectiveRoundTrip, ArchiveRetrieveByDescriptionThenDelete) {
  options()->maxTxnByteLimit = 70000;
  startServer();
  ASSERT_EQ(statement("ARCHSYMLINKASFILE", "no"), 0);
  torture::Snapshot before = buildTree();
  Operand operand = archive("/tree", "/*", "round trip");
  ASSERT_EQ(run(operand).rc, 0);
  // A second archive under another description, to be left alone.
  ASSERT_EQ(run(archive("/tree", "/small*", "other")).rc, 0);
  ASSERT_FALSE(archivedNames("other").empty());
  std::vector<std::string> failures;
  ASSERT_EQ(bringBack(RM_OP_RETRIEVE, "round trip", &failures), 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
  std::vector<torture::Difference> found = withoutSocket(torture::compareTrees(before, path("out"), compared()));
  EXPECT_TRUE(found.empty()) << found.size() << " differences:\n" << torture::describe(found);

  // Every copy under the description goes, hard-link names included.
  fileSpec_t *source = fmNewFileSpec(dir_.c_str(), "/tree", "/*");
  source->fsID = fsID_;
  RestoreObj *obj = new_RestoreObj(sess_, RM_TYPE_RETRIEVE, nullptr, nullptr);
  RestoreSpec spec;
  ASSERT_EQ(rmInitDefaultSpec(obj, &spec, source, nullptr, RM_OP_ARCHIVE_DELETE), 0);
  spec.subdirectories = 1;
  spec.wholeDirectory = 1;
  std::snprintf(spec.description, sizeof spec.description, "%s", "round trip");
  ASSERT_EQ(rmInitFinalSpec(obj, &spec), 0);
  ASSERT_EQ(rpBuildRestList(obj, &spec), 0);
  EXPECT_EQ(rpDoArDel(obj, &spec, nullptr, nullptr), 0);
  rmDestroyRestSpec(&spec);
  delete_RestoreObj(obj);
  fmDeleteFileSpec(source);
  EXPECT_TRUE(archivedNames("round trip").empty()) << archivedNames("round trip").size() << " copies left";
  EXPECT_FALSE(archivedNames("other").empty());
}

}  // namespace

