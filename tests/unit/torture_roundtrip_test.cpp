// The torture tree backed up and restored end to end: the file space is
// backed up by the incremental driver the way a front end runs it, restored
// with rpBuildRestList and rpDoIt, and compared with the tree as it stood
// before the backup read it. Every configuration gives no difference: into
// an empty directory and over the original with each replace answer, as the
// super-user and as an ordinary user, large buffers and compression on and
// off, the tree of a point in time after changes between incrementals, and
// a connection cut at each verb of the data phase.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "incremental_support.h"
#include "restore_support.h"
#include "roundtrip_support.h"
#include "torturetree.h"
#include "txnlist_support.h"

namespace {

namespace fs = std::filesystem;
using peer::Bytes;
using torture::Difference;

// A day of the stand-in's clock.
constexpr int64_t kDay = 86400;
constexpr time_t kTime(int64_t seconds) { return static_cast<time_t>(seconds); }

// What no backup can carry is left out of the comparison: a socket is an
// end point of a live program, and the backup passes it over, so a copy
// never has one (and an original restored over keeps its own).
std::vector<Difference> withoutInherent(std::vector<Difference> found) {
  std::erase_if(found, [](const Difference &d) {
    return d.path == torture::kSocketPath && (d.field == "missing" || d.field == "extra");
  });
  return found;
}

class TortureRoundTrip : public incrtest::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    out_ = freshDirectory();
  }
  void TearDown() override {
    for (const std::string &made : made_) {
      std::string command = "rm -rf '" + made + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
    made_.clear();
    DriverFixture::TearDown();
  }

  // An empty directory for a copy. Its path is as long as the file
  // space's: the tree's longest path is the longest a destination may be.
  std::string freshDirectory() {
    char pattern[] = "/tmp/kvo_rto_XXXXXX";
    EXPECT_EQ(std::strlen(pattern), dir_.size());
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return "";
    }
    made_.push_back(pattern);
    return pattern;
  }

  // The stand-in, and a session that backs up every user's objects when
  // the super-user runs it.
  void startServer(std::vector<std::string> rules = {}, bool largeBuffers = false) {
    options()->maxTxnByteLimit = kTxnByteLimit;
    peer::ServerOptions serverOptions = dialogue::standardOptions();
    serverOptions.nodePolicies["ALPHA"].policySet = peer::standardPolicySet();
    start(serverOptions, rules, largeBuffers);
    if (HasFatalFailure()) return;
    if (geteuid() == 0) sess_->sessSetString(sess_, SESS_KEY_OWNER, "");
  }

  // The tree in the file space, and its state before anything reads it.
  void buildTree(int deepChain = 16) {
    torture::BuildReport report =
        torture::buildTortureTree(dir_, {.txnByteLimit = kTxnByteLimit, .seed = 29, .deepChain = deepChain});
    for (const std::string &skipped : report.skipped) std::printf("[ skipped: %s ]\n", skipped.c_str());
    before_ = torture::takeSnapshot(dir_);
    ASSERT_TRUE(before_.problems.empty()) << torture::describe(before_.problems);
  }

  // An incremental backup of the whole file space; its result.
  int backUp() {
    EXPECT_EQ(signOn(), 0);
    incrtest::Result result = frontEnd_.run(sess_, dir_, incrtest::Operand{});
    EXPECT_EQ(result.registration, 0);
    return result.rc;
  }

  // The request that restores the whole file space into out_.
  roundtrip::Request intoCopy() const {
    roundtrip::Request request;
    request.fileSpace = dir_;
    request.fsID = fsID_;
    request.hl = "";
    request.destinationSpace = out_;
    return request;
  }
  // The request that restores the whole file space where it came from.
  roundtrip::Request overOriginal() const {
    roundtrip::Request request = intoCopy();
    request.destinationSpace.clear();
    return request;
  }

  int restore(const roundtrip::Request &request) {
    last_ = {};
    return roundtrip::restore(sess_, request, last_);
  }

  // Every object of the run has exactly one outcome.
  void expectOneOutcomeEach() const {
    for (const auto &[object, codes] : last_.outcomes) EXPECT_EQ(codes.size(), 1u) << object;
  }

  // The whole round trip into out_; its differences.
  std::vector<Difference> roundTrip(bool largeBuffers, bool compression) {
    options()->compression = compression ? bTrue : bFalse;
    startServer({}, largeBuffers);
    if (HasFatalFailure()) return {};
    buildTree();
    if (HasFatalFailure()) return {};
    EXPECT_EQ(backUp(), 0);
    EXPECT_EQ(restore(intoCopy()), 0);
    EXPECT_EQ(last_.failures, std::vector<std::string>{});
    expectOneOutcomeEach();
    return withoutInherent(torture::compareTrees(before_, out_));
  }

  static constexpr uint64_t kTxnByteLimit = 70000;
  torture::Snapshot before_;
  roundtrip::Outcome last_;
  std::string out_;
  std::vector<std::string> made_;
};

TEST_F(TortureRoundTrip, IntoAnEmptyDirectory) {
  std::vector<Difference> found = roundTrip(false, false);
  EXPECT_TRUE(found.empty()) << torture::describe(found);
}

TEST_F(TortureRoundTrip, EveryBufferAndCompressionConfiguration) {
  struct Case {
    bool largeBuffers, compression;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "large buffers " << c.largeBuffers << " compression " << c.compression);
    std::vector<Difference> found = roundTrip(c.largeBuffers, c.compression);
    EXPECT_TRUE(found.empty()) << torture::describe(found);
    TearDown();
    SetUp();
  }
}

// As an ordinary user: the tree holds only what the user can make (no
// devices, no other owners), its objects are the user's own, and every one
// comes back as it was.
TEST_F(TortureRoundTrip, AsAnOrdinaryUser) {
  if (geteuid() != 0) {
    std::vector<Difference> found = roundTrip(false, true);
    EXPECT_TRUE(found.empty()) << torture::describe(found);
    return;
  }
  const uid_t user = 65534;
  const gid_t group = 65534;
  ASSERT_EQ(chown(dir_.c_str(), user, group), 0);
  ASSERT_EQ(chown(out_.c_str(), user, group), 0);
  EXPECT_TRUE(roundtrip::passesAsUser(user, group, [this] {
    std::vector<Difference> found = roundTrip(false, true);
    EXPECT_TRUE(found.empty()) << torture::describe(found);
  })) << "the ordinary user's round trip failed (its output is above)";
}

// ---- Over the original -------------------------------------------------------------

class TortureOverOriginal : public TortureRoundTrip {
 protected:
  // Local changes the restore may undo: a file's content (its times kept),
  // a mode, a link's target and a missing hard-link name.
  void changeOriginal() {
    std::string changed = path("sizes/size_65537");
    struct stat status;
    ASSERT_EQ(lstat(changed.c_str(), &status), 0);
    writeFile("sizes/size_65537", Bytes(65537, 0x5a));
    timespec times[2] = {status.st_atim, status.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, changed.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(chmod(path("modes/setuid").c_str(), 0755), 0);
    ASSERT_EQ(unlink(path("symlinks/relative").c_str()), 0);
    ASSERT_EQ(symlink("../sizes/size_0", path("symlinks/relative").c_str()), 0);
    if (access(path("hardlinks/second").c_str(), F_OK) == 0) {
      ASSERT_EQ(unlink(path("hardlinks/second").c_str()), 0);
    }
  }
};

// Each answer to the question about an existing object: a replace brings
// the stored objects back over every change, a skip keeps each changed
// object as it stands; a missing name comes back either way.
TEST_F(TortureOverOriginal, EachReplaceAnswer) {
  startServer();
  buildTree();
  ASSERT_EQ(backUp(), 0);
  // The stored tree, restored into out_ and checked: the reference of the
  // original as it was backed up.
  ASSERT_EQ(restore(intoCopy()), 0);
  torture::Snapshot reference = torture::takeSnapshot(out_);
  std::vector<Difference> copied = withoutInherent(torture::compareTrees(before_, out_));
  ASSERT_TRUE(copied.empty()) << torture::describe(copied);

  struct Case {
    const char *what;
    uint8_t replaceMode;
    int answer;
    bool replaced;
    size_t questions;  // 2 for "more than one"
  } cases[] = {
      {"replace", RM_REPLACE_YES, 0, true, 0},
      {"prompt, replace each", RM_REPLACE_PROMPT, RA_REPLACE, true, 2},
      {"prompt, replace all", RM_REPLACE_PROMPT, RA_REPLACE_ALL, true, 1},
      {"prompt, skip each", RM_REPLACE_PROMPT, RA_SKIP, false, 2},
      {"prompt, skip all", RM_REPLACE_PROMPT, RA_SKIP_ALL, false, 1},
      // The listing keeps each existing file out, with a code 5 each.
      {"no replace", RM_REPLACE_NO, 0, false, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(changeOriginal());
    roundtrip::Request request = overOriginal();
    request.replaceMode = c.replaceMode;
    request.existsAnswer = c.answer;
    // The read-only file is asked about before it is replaced; the answer
    // replaces it.
    request.cannotWriteAnswer = RA_RETRY;
    ASSERT_EQ(restore(request), 0);
    expectOneOutcomeEach();
    if (c.replaced) {
      EXPECT_EQ(last_.failures, std::vector<std::string>{});
    }
    if (c.questions < 2)
      EXPECT_EQ(last_.asked.size(), c.questions);
    else
      EXPECT_GT(last_.asked.size(), 1u);
    // A file kept keeps the access time the backup's read gave it.
    std::vector<Difference> found =
        withoutInherent(torture::compareTrees(reference, dir_, {.accessTimes = c.replaced}));
    std::set<std::string> kept;
    for (const Difference &d : found) kept.insert(d.path + " " + d.field);
    std::set<std::string> want;
    // Kept: the changed file, mode and link (made anew, so its time too).
    // The missing name of the group whose other names are kept comes back
    // as a file of its own with the stored content: linked to a kept name
    // it would take that name's local content instead.
    if (!c.replaced)
      want = {"sizes/size_65537 content", "modes/setuid mode",   "symlinks/relative link",
              "symlinks/relative mtime",  "hardlinks/first hardlinks", "hardlinks/second hardlinks",
              "hardlinks/other/third hardlinks"};
    EXPECT_EQ(kept, want) << torture::describe(found);
  }
}

// ---- Changes between incrementals -------------------------------------------------------

// Backed up at t1 < t2 < t3: a file changed before t2, one deleted and one
// made after t2. The latest versions after t2 are the tree of t2; a point
// in time between t2 and t3 is that tree again; the active versions after
// t3 are the tree of t3; inactive versions too bring the deleted file back
// with its last content.
TEST_F(TortureRoundTrip, ChangesBetweenIncrementals) {
  const int64_t t1 = 1767225600, t2 = t1 + kDay, t3 = t1 + 2 * kDay;
  startServer();
  buildTree();
  server_->setClock(t1);
  ASSERT_EQ(backUp(), 0);

  writeFile("sizes/size_1", Bytes{'2'});
  timespec times[2] = {{kTime(t2 - 100), 0}, {kTime(t2 - 100), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("sizes/size_1").c_str(), times, 0), 0);
  torture::Snapshot atT2 = torture::takeSnapshot(dir_);
  // The first backup's reads moved the access times of the files it read;
  // the second sends only what changed, so the others keep the times they
  // were stored with.
  for (auto &[relative, entry] : atT2.entries) {
    auto stored = before_.entries.find(relative);
    if (stored != before_.entries.end() && stored->second.status.st_mtime == entry.status.st_mtime)
      entry.status.st_atim = stored->second.status.st_atim;
  }
  server_->setClock(t2);
  ASSERT_EQ(backUp(), 0);
  ASSERT_EQ(restore(intoCopy()), 0);
  EXPECT_EQ(last_.failures, std::vector<std::string>{});
  // The tree of t2 as restored: the reference of what follows.
  torture::Snapshot reference = torture::takeSnapshot(out_);
  std::vector<Difference> found = withoutInherent(torture::compareTrees(atT2, out_));
  ASSERT_TRUE(found.empty()) << "latest after t2\n" << torture::describe(found);

  ASSERT_EQ(unlink(path("sizes/size_32763").c_str()), 0);
  writeFile("sizes/made_later", Bytes{'3'});
  server_->setClock(t3);
  ASSERT_EQ(backUp(), 0);

  struct Case {
    const char *what;
    bool pointInTime, inactive;
    std::set<std::string> want;  // differences from the tree of t2
  } cases[] = {
      {"a point between t2 and t3", true, false, {}},
      // A directory whose only change is its modification time is not
      // backed up again: sizes keeps the time it was stored with.
      {"active versions", false, false, {"sizes/size_32763 missing", "sizes/made_later extra"}},
      {"inactive versions too", false, true, {"sizes/made_later extra"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string copy = freshDirectory();
    roundtrip::Request request = intoCopy();
    request.destinationSpace = copy;
    request.configure = [&c, t2](RestoreSpec &spec) {
      spec.pointInTimeGiven = c.pointInTime ? 1 : 0;
      spec.pointInTime = restoretest::dateOf(t2 + kDay / 2);
      spec.inactive = c.inactive ? 1 : 0;
    };
    ASSERT_EQ(restore(request), 0);
    EXPECT_EQ(last_.failures, std::vector<std::string>{});
    expectOneOutcomeEach();
    std::set<std::string> differences;
    std::vector<Difference> all = withoutInherent(torture::compareTrees(reference, copy));
    for (const Difference &d : all) differences.insert(d.path + " " + d.field);
    EXPECT_EQ(differences, c.want) << torture::describe(all);
  }
}

// ---- A lost connection ----------------------------------------------------------------

class TortureCut : public TortureRoundTrip {
 protected:
  // The tree (a short chain) backed up and restored into out_ with the
  // stand-in's rules, the session reopened at once when it is lost: the
  // restore's result.
  int cutRun(const std::vector<std::string> &rules) {
    options()->commRestartDuration = 1;
    options()->commRestartInterval = 0;
    startServer(rules);
    if (HasFatalFailure()) return -1;
    buildTree(4);
    if (HasFatalFailure()) return -1;
    EXPECT_EQ(backUp(), 0);
    ScopedLoginHandler handler(roundtrip::givePassword);
    return restore(intoCopy());
  }
};

// A reset at each verb of the data phase: the session is reopened, only
// the objects not yet done are asked for again, none is written twice,
// and the copy has no difference. The verbs are shared among a few tests
// (verb k in test k modulo kCutShards), each well within its time limit.
constexpr int kCutShards = 4;

class TortureCutShard : public TortureCut, public testing::WithParamInterface<int> {};

TEST_P(TortureCutShard, SlowResetAtEveryVerbOfTheDataPhase) {
  ASSERT_EQ(cutRun({}), 0);
  size_t answers = roundtrip::dataPhaseAnswers(*server_);
  ASSERT_GT(answers, 10u);
  TearDown();
  SetUp();
  for (size_t k = static_cast<size_t>(GetParam()); k < answers; k += kCutShards) {
    SCOPED_TRACE(k);
    ASSERT_EQ(cutRun({"+1:72:cut=" + std::to_string(k)}), 0);
    EXPECT_EQ(last_.failures, std::vector<std::string>{});
    EXPECT_NE(std::find(last_.reopens.begin(), last_.reopens.end(), RCB_REOPEN_FIRST), last_.reopens.end());
    expectOneOutcomeEach();
    std::vector<Difference> found = withoutInherent(torture::compareTrees(before_, out_));
    EXPECT_TRUE(found.empty()) << torture::describe(found);
    TearDown();
    SetUp();
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, TortureCutShard, testing::Range(0, kCutShards));

// The session is reopened after the request whose state held the names
// of its objects has ended: a reopen event names no object or one of the
// tree, and reads nothing of the ended request (the sanitizer build shows
// such a read).
TEST_F(TortureCut, ReopenEventsReadNothingOfTheEndedRequest) {
  ASSERT_EQ(cutRun({"+1:72:cut=5"}), 0);
  ASSERT_FALSE(last_.reopenNames.empty());
  for (const std::string &name : last_.reopenNames)
    EXPECT_TRUE(name.empty() || before_.entries.count(name.substr(1)) == 1) << name;
}

// A reset during the listing fails the run with the session's negative
// code; the next run over the reopened session restores the whole tree.
TEST_F(TortureCut, ResetDuringTheListingFailsTheRun) {
  EXPECT_LT(cutRun({"+1:71:reset"}), 0);
  ScopedLoginHandler handler(roundtrip::givePassword);
  ASSERT_EQ(ReopenSess(sess_, [](Sess_o *, int, void *, const char *) { return static_cast<int>(RA_CONTINUE); },
                       nullptr),
            0);
  ASSERT_EQ(std::system(("rm -rf '" + out_ + "'/*").c_str()), 0);
  ASSERT_EQ(restore(intoCopy()), 0);
  EXPECT_EQ(last_.failures, std::vector<std::string>{});
  std::vector<Difference> found = withoutInherent(torture::compareTrees(before_, out_));
  EXPECT_TRUE(found.empty()) << torture::describe(found);
}

}  // namespace
