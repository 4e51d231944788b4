// The incremental backup against the stand-in, run as a front end runs it:
// what a first run sends, that a second run without a change sends
// nothing, what each kind of local change makes the second run send, the
// inventory modes, the copy-group rules, the by-date variant, the session
// owner, the examined count's Ping, long paths and deep chains, objects
// that cannot be read (nothing of theirs is expired), and a cut
// connection at every verb of a run.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "attribwire.h"
#include "incremental_support.h"
#include "torturetree.h"
#include "optclient.h"
#include "backverbs.h"
#include "framing.h"
#include "workverbs.h"
#include "txnlist_support.h"

namespace {

namespace fs = std::filesystem;
using incrtest::FrontEnd;
using incrtest::Operand;
using incrtest::Result;
using peer::Bytes;

// File-space verbs of the stand-in.
constexpr uint32_t VERB_FS_UPD = 177, VERB_FS_QRY = 179;
constexpr uint32_t CLASS_STANDARD = 1, CLASS_OTHER = 3, CLASS_NO_GROUP = 4, CLASS_WEEKLY = 5, CLASS_ABSOLUTE = 6,
                   CLASS_ABSOLUTE_WEEKLY = 7;

peer::CopyGroup backupGroup(uint32_t id, uint16_t frequency, uint8_t mode) {
  peer::CopyGroup group;
  group.name = "STANDARD";
  group.id = id;
  group.frequency = frequency;
  group.serialization = 2;
  group.mode = mode;
  group.destination = "BACKUPPOOL";
  return group;
}

peer::ManagementClass managementClass(const char *name, uint32_t id) {
  peer::ManagementClass mc;
  mc.name = name;
  mc.id = id;
  mc.technique = 3;
  return mc;
}

// STANDARD (the default), OTHER, NOGROUP (archive only), WEEKLY (every 7
// days) and ABSOLUTE (every object every time).
peer::PolicySet testPolicySet() {
  peer::PolicySet set;
  set.defaultClassName = "STANDARD";
  set.defaultClassId = CLASS_STANDARD;
  set.graceClassId = 2;
  auto standard = managementClass("STANDARD", CLASS_STANDARD);
  standard.backupGroups.push_back(backupGroup(11, 0, 1));
  // The longest retention: the directories' class, so that they are
  // backed up whenever they change.
  standard.backupGroups.back().value4070 = 30;
  auto other = managementClass("OTHER", CLASS_OTHER);
  other.backupGroups.push_back(backupGroup(13, 0, 1));
  auto noGroup = managementClass("NOGROUP", CLASS_NO_GROUP);
  peer::CopyGroup archive = backupGroup(14, 0, 2);
  archive.destination = "ARCHIVEPOOL";
  noGroup.archiveGroups.push_back(archive);
  auto weekly = managementClass("WEEKLY", CLASS_WEEKLY);
  weekly.backupGroups.push_back(backupGroup(15, 7, 1));
  auto absolute = managementClass("ABSOLUTE", CLASS_ABSOLUTE);
  absolute.backupGroups.push_back(backupGroup(16, 0, 2));
  set.classes = {standard, other, noGroup, weekly, absolute};
  return set;
}

// Counts of the work verbs among the received codes from index on.
struct Work {
  size_t inserts = 0, updates = 0, expiries = 0, rebinds = 0;
  bool operator==(const Work &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Work &work) {
  return out << "{ins " << work.inserts << ", upd " << work.updates << ", del " << work.expiries << ", rebind "
             << work.rebinds << "}";
}

class Incremental : public incrtest::DriverFixture {
 protected:
  void startServer(std::vector<std::string> rules = {}) {
    startWithPolicy(testPolicySet(), dialogue::standardOptions(), rules);
  }

  // A small tree of every common kind.
  void buildTree() {
    file("a", "alpha");
    file("empty", "");
    file("d1/f1", "one");
    file("d1/f2", "two");
    file("d1/sub/deep", "deep");
    directory("d2");
    file("d2/g", "gamma");
    ASSERT_EQ(symlink("a", path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  }

  // ---- Runs ----

  Result run(Operand operand = Operand{}) {
    return runIn(dir_, operand);
  }
  Result runIn(const std::string &fileSpace, Operand operand = Operand{}) {
    EXPECT_EQ(signOn(), 0);
    mark_ = receivedCodes().size();
    return frontEnd_.run(sess_, fileSpace, operand);
  }

  // The verbs the stand-in received in the last run.
  std::vector<uint32_t> runCodes() const {
    std::vector<uint32_t> codes = receivedCodes();
    return std::vector<uint32_t>(codes.begin() + static_cast<long>(std::min(mark_, codes.size())), codes.end());
  }
  Work work() const {
    Work counted;
    for (uint32_t code : runCodes()) {
      counted.inserts += code == peer::verbBackIns;
      counted.updates += code == peer::verbBackUpd;
      counted.expiries += code == peer::verbBackDel;
      counted.rebinds += code == peer::verbBackRebind;
    }
    return counted;
  }

  // Active versions by high + low name, and the names of inactive ones.
  std::map<std::string, peer::BackupVersion> active() const {
    std::map<std::string, peer::BackupVersion> out;
    for (const peer::BackupVersion &version : versions())
      if (version.active) out[version.name.high + version.name.low] = version;
    return out;
  }
  std::set<std::string> inactive() const {
    std::set<std::string> out;
    for (const peer::BackupVersion &version : versions())
      if (!version.active) out.insert(version.name.high + version.name.low);
    return out;
  }
  std::set<std::string> activeNames() const {
    std::set<std::string> out;
    for (const auto &[name, version] : active()) out.insert(name);
    return out;
  }

  // Committed objects of the run, by kind.
  static std::set<std::string> committed(const Result &result, uint32_t kind) {
    std::vector<std::string> names = result.namesOf(BA_CB_COMMITTED, kind);
    return {names.begin(), names.end()};
  }

  size_t mark_ = 0;
};

// The names the small tree is stored under.
const std::set<std::string> treeNames = {"/",        "/a",        "/empty",  "/d1",  "/d1/f1", "/d1/f2",
                                         "/d1/sub", "/d1/sub/deep", "/d2", "/d2/g", "/link",  "/fifo"};

TEST_F(Incremental, FirstRunSendsTheTreeAndASecondRunNothing) {
  options()->maxTxnByteLimit = 1;  // one object per transaction
  startServer();
  buildTree();
  int unixSocket = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path("sock").c_str());
  ASSERT_EQ(bind(unixSocket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  file("skip.tmp", "excluded");
  file("cache/inside", "excluded directory");
  ASSERT_EQ(statement("EXCLUDE", dir_ + "/*.tmp"), 0);
  ASSERT_EQ(statement("EXCLUDE.DIR", dir_ + "/cache"), 0);

  Result first = run();
  close(unixSocket);
  ASSERT_EQ(first.registration, 0);
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(activeNames(), treeNames);
  EXPECT_TRUE(inactive().empty());
  EXPECT_EQ(committed(first, TXN_KIND_DIRECTORY), (std::set<std::string>{"/", "/d1", "/d1/sub", "/d2"}));
  EXPECT_EQ(committed(first, TXN_KIND_FILE),
            (std::set<std::string>{"/a", "/empty", "/d1/f1", "/d1/f2", "/d1/sub/deep", "/d2/g", "/fifo"}));
  EXPECT_EQ(committed(first, TXN_KIND_SYMLINK), (std::set<std::string>{"/link"}));
  EXPECT_EQ(first.count(BA_CB_COMMITTED), treeNames.size());  // one 65 per object
  EXPECT_GT(transactions(), 3u);
  std::map<std::string, peer::BackupVersion> stored = active();
  EXPECT_EQ(stored["/d1"].name.type, OBJ_TYPE_DIRECTORY);
  EXPECT_EQ(stored["/a"].name.type, OBJ_TYPE_FILE);
  EXPECT_EQ(stored["/a"].data.length > 0, true);
  EXPECT_EQ(stored["/empty"].data.length, 0u);
  EXPECT_EQ(stored["/fifo"].data.length, 0u);
  EXPECT_EQ(stored["/d1"].data.length, 0u);
  // The registration and the two dates.
  std::vector<uint32_t> codes = runCodes();
  auto firstInsert = std::find(codes.begin(), codes.end(), peer::verbBackIns);
  EXPECT_NE(std::find(codes.begin(), firstInsert, VERB_FS_QRY), firstInsert) << "registered first";
  EXPECT_NE(std::find(codes.begin(), firstInsert, VERB_FS_UPD), firstInsert) << "the start date";
  auto lastInsert = std::find(codes.rbegin(), codes.rend(), peer::verbBackIns);
  EXPECT_NE(std::find(codes.rbegin(), lastInsert, VERB_FS_UPD), lastInsert) << "the completion date";

  Result second = run();
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(work(), Work{});
  EXPECT_EQ(activeNames(), treeNames);
  EXPECT_EQ(second.count(BA_CB_EXAMINED) >= treeNames.size(), true);
}

// The torture tree into an empty store: every object but the socket is
// stored under its own name, and its attributes are those of the local
// object; a second run without a change sends nothing.
TEST_F(Incremental, TheTortureTreeIsStoredAsItStands) {
  options()->maxTxnByteLimit = 70000;
  startServer();
  torture::BuildReport report = torture::buildTortureTree(dir_, {.txnByteLimit = 70000, .seed = 3, .deepChain = 64});
  for (const std::string &skipped : report.skipped) std::printf("[ skipped: %s ]\n", skipped.c_str());
  torture::Snapshot before = torture::takeSnapshot(dir_);
  ASSERT_TRUE(before.problems.empty()) << torture::describe(before.problems);

  Result first = run();
  ASSERT_EQ(first.rc, 0);
  EXPECT_GT(transactions(), 2u);
  std::map<std::string, peer::BackupVersion> stored;
  for (const auto &[name, history] : server_->store().versionsByName("ALPHA"))
    for (const peer::BackupVersion &version : history)
      if (version.active) stored[name.high + name.low] = version;
  std::vector<std::string> differences;
  auto differ = [&](const std::string &name, const char *field, uint64_t want, uint64_t got) {
    if (want != got)
      differences.push_back(name + ": " + field + " " + std::to_string(got) + ", not " + std::to_string(want));
  };
  for (const auto &[relative, entry] : before.entries) {
    const std::string name = "/" + relative;
    const struct stat &status = entry.status;
    auto found = stored.find(name);
    if (S_ISSOCK(status.st_mode)) {
      if (found != stored.end()) differences.push_back(name + ": a socket was sent");
      continue;
    }
    if (found == stored.end()) {
      differences.push_back(name + ": not stored");
      continue;
    }
    const peer::BackupVersion &version = found->second;
    differ(name, "type word", S_ISDIR(status.st_mode) ? OBJ_TYPE_DIRECTORY : OBJ_TYPE_FILE, version.name.type);
    Attrib attrib{};
    if (version.attributes.size() < ATTRIB_NET_SIZE || NetToAttrib(&attrib, version.attributes.data()) != 0) {
      differences.push_back(name + ": attributes unreadable");
      continue;
    }
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))
      differ(name, "size", static_cast<uint64_t>(status.st_size),
             (static_cast<uint64_t>(attrib.size.hi) << 32) | attrib.size.lo);
    differ(name, "mode", status.st_mode, attrib.mode);
    differ(name, "owner", status.st_uid, attrib.owner);
    differ(name, "group", status.st_gid, attrib.group);
    differ(name, "mtime", static_cast<uint32_t>(status.st_mtime), attrib.modificationTime);
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
      differ(name, "major", major(status.st_rdev), attrib.deviceMajor);
      differ(name, "minor", minor(status.st_rdev), attrib.deviceMinor);
    }
    bool linkable = S_ISREG(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ||
                    S_ISFIFO(status.st_mode);
    differ(name, "hard-link mark", linkable && status.st_nlink > 1, (attrib.type & FIO_TYPE_HARD_LINKED) != 0);
    // Files with content carry data, links their text; nothing else does.
    bool withData = (S_ISREG(status.st_mode) && status.st_size > 0) || S_ISLNK(status.st_mode);
    differ(name, "data", withData, version.data.length > 0);
  }
  std::string shown;
  for (size_t i = 0; i < differences.size() && i < 30; ++i) shown += differences[i] + "\n";
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences:\n" << shown;

  ASSERT_EQ(run().rc, 0);
  EXPECT_EQ(work(), Work{}) << "a second run without a change";
}

TEST_F(Incremental, InventoryModesGiveTheSameVerbs) {
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(mode));
    startServer();
    buildTree();
    Operand operand;
    operand.inventoryMode = mode;
    ASSERT_EQ(run(operand).rc, 0);
    // A change of every kind.
    file("d1/f1", "changed content");
    fs::remove(path("d1/f2"));
    fs::remove_all(path("d2"));
    file("new", "fresh");
    ASSERT_EQ(chmod(path("a").c_str(), 0600), 0);
    Result second = run(operand);
    ASSERT_EQ(second.rc, 0);
    EXPECT_EQ(work(), (Work{2, 1, 3, 0}));
    // The directory level is merged before the files.
    EXPECT_EQ(second.namesOf(BA_CB_COMMITTED, TXN_KIND_EXPIRE), (std::vector<std::string>{"/d2/g", "/d2", "/d1/f2"}));
    EXPECT_EQ(inactive(), (std::set<std::string>{"/d1/f1", "/d1/f2", "/d2", "/d2/g"}));
    ASSERT_EQ(run(operand).rc, 0);
    EXPECT_EQ(work(), Work{});
    TearDown();
    SetUp();
  }
}

// Every object the merge examines is reported, in the merge's order, under
// the name of the server's entry it stands at (its own where the server
// has it): gone, changed, new and unchanged ones, and a name as long as a
// directory entry's name can be.
TEST_F(Incremental, EachExaminedObjectIsReportedUnderItsOwnName) {
  const std::string longest(NAME_MAX, 'z');
  auto examinedIn = [](const Result &result) {
    std::vector<std::string> names;
    for (const incrtest::Seen &call : result.seen)
      if (call.code == BA_CB_EXAMINED && call.name.rfind("/dir/", 0) == 0) names.push_back(call.name);
    return names;
  };
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(mode));
    startServer();
    file("dir/a", "alpha");
    file("dir/b", "beta");
    file("dir/" + longest, "long");
    Operand operand;
    operand.inventoryMode = mode;
    ASSERT_EQ(run(operand).rc, 0);
    fs::remove(path("dir/a"));
    file("dir/b", "beta, changed");
    file("dir/bb", "new");
    Result second = run(operand);
    ASSERT_EQ(second.rc, 0);
    // The new bb stands at the server's entry after b.
    EXPECT_EQ(examinedIn(second),
              (std::vector<std::string>{"/dir/a", "/dir/b", "/dir/" + longest, "/dir/" + longest}));
    EXPECT_EQ(committed(second, TXN_KIND_FILE), (std::set<std::string>{"/dir/b", "/dir/bb"}));
    EXPECT_EQ(committed(second, TXN_KIND_EXPIRE), (std::set<std::string>{"/dir/a"}));
    Result third = run(operand);
    ASSERT_EQ(third.rc, 0);
    EXPECT_EQ(work(), Work{});
    EXPECT_EQ(examinedIn(third), (std::vector<std::string>{"/dir/b", "/dir/bb", "/dir/" + longest}));
    TearDown();
    SetUp();
  }
}

// One local change, the second run's work verbs and what it names.
struct ChangeCase {
  const char *name;
  std::function<void(Incremental &)> change;
  Work work;
  uint32_t kind;         // the committed kind that names the object, 0 for none
  const char *object;
};

class Changes : public Incremental {
 public:
  void changeFile(const std::string &name, const std::string &content) { file(name, content); }
  std::string at(const std::string &name) { return path(name); }
  int include(const std::string &value) { return statement("INCLUDE", value); }
  int exclude(const std::string &value) { return statement("EXCLUDE", value); }
};

TEST_F(Changes, EachChangeSendsItsVerb) {
  auto touch = [](const std::string &name, bool access) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    times[access ? 0 : 1] = {1000000000, 0};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  const ChangeCase cases[] = {
      {"atime only", [&](Incremental &t) { touch(static_cast<Changes &>(t).at("a"), true); }, {}, 0, nullptr},
      {"content", [](Incremental &t) { static_cast<Changes &>(t).changeFile("a", "other content"); }, {1, 0, 0, 0},
       TXN_KIND_FILE, "/a"},
      {"new", [](Incremental &t) { static_cast<Changes &>(t).changeFile("d1/new", "n"); }, {1, 0, 0, 0},
       TXN_KIND_FILE, "/d1/new"},
      {"deleted file", [](Incremental &t) { fs::remove(static_cast<Changes &>(t).at("d1/f1")); }, {0, 0, 1, 0},
       TXN_KIND_EXPIRE, "/d1/f1"},
      {"chmod file", [](Incremental &t) { chmod(static_cast<Changes &>(t).at("a").c_str(), 0600); }, {0, 1, 0, 0},
       TXN_KIND_UPDATE, "/a"},
      {"chown file", [](Incremental &t) { ASSERT_EQ(lchown(static_cast<Changes &>(t).at("a").c_str(), 1234, 1234), 0); },
       {0, 1, 0, 0}, TXN_KIND_UPDATE, "/a"},
      {"chmod directory", [](Incremental &t) { chmod(static_cast<Changes &>(t).at("d1").c_str(), 0700); },
       {1, 0, 0, 0}, TXN_KIND_DIRECTORY, "/d1"},
      {"include to another class",
       [](Incremental &t) {
         auto &c = static_cast<Changes &>(t);
         ASSERT_EQ(c.include(c.at("d2") + "/* OTHER"), 0);
       },
       {0, 0, 0, 1}, TXN_KIND_REBIND, "/d2/g"},
      {"class without backup group", [](Incremental &) {}, {0, 0, 0, 1}, TXN_KIND_REBIND, "/d2/g"},
      {"newly excluded",
       [](Incremental &t) {
         auto &c = static_cast<Changes &>(t);
         ASSERT_EQ(c.exclude(c.at("d1") + "/f2"), 0);
       },
       {0, 0, 1, 0}, TXN_KIND_EXPIRE, "/d1/f2"},
  };
  for (const ChangeCase &c : cases) {
    SCOPED_TRACE(c.name);
    startServer();
    buildTree();
    bool noGroup = std::string(c.name) == "class without backup group";
    if (noGroup) {
      ASSERT_EQ(include(at("d2") + "/* OTHER"), 0);
    }
    ASSERT_EQ(run().rc, 0);
    if (noGroup) {
      // Now bound to a class without a backup copy group (a statement of
      // its own: a repeated pattern keeps its first class): the server's
      // version goes back to the default class.
      ASSERT_EQ(include(at("d2") + "/g NOGROUP"), 0);
    } else {
      c.change(*this);
    }
    Result second = run();
    ASSERT_EQ(second.rc, 0);
    EXPECT_EQ(work(), c.work);
    if (c.object != nullptr) {
      EXPECT_EQ(committed(second, c.kind), (std::set<std::string>{c.object}));
    }
    if (noGroup) {
      EXPECT_EQ(active()["/d2/g"].managementClass, CLASS_STANDARD);
    }
    if (std::string(c.name) == "include to another class") {
      EXPECT_EQ(active()["/d2/g"].managementClass, CLASS_OTHER);
    }
    ASSERT_EQ(run().rc, 0);
    EXPECT_EQ(work(), Work{}) << "a third run";
    TearDown();
    SetUp();
  }
}

TEST_F(Incremental, DeletedDirectoryExpiresItsFilesFirst) {
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(mode));
    startServer();
    buildTree();
    Operand operand;
    operand.inventoryMode = mode;
    ASSERT_EQ(run(operand).rc, 0);
    fs::remove_all(path("d1"));
    Result second = run(operand);
    ASSERT_EQ(second.rc, 0);
    std::vector<std::string> expired = second.namesOf(BA_CB_COMMITTED, TXN_KIND_EXPIRE);
    EXPECT_EQ(std::set<std::string>(expired.begin(), expired.end()),
              (std::set<std::string>{"/d1/f1", "/d1/f2", "/d1/sub/deep", "/d1/sub", "/d1"}));
    // Each directory after everything below it.
    auto at = [&](const char *name) { return std::find(expired.begin(), expired.end(), name) - expired.begin(); };
    EXPECT_LT(at("/d1/sub/deep"), at("/d1/sub"));
    for (const char *below : {"/d1/f1", "/d1/f2", "/d1/sub"}) EXPECT_LT(at(below), at("/d1")) << below;
    TearDown();
    SetUp();
  }
}

TEST_F(Incremental, CopyGroupModeAndFrequency) {
  // The first run stores the file daysAgo days before the second run's
  // server date; the change is made between the runs.
  enum Change { NONE, CONTENT, MODE };
  struct Case {
    const char *name;
    const char *className;
    Change change;
    int daysAgo;
    Work work;
  } cases[] = {
      {"absolute, unchanged", "ABSOLUTE", NONE, 0, {1, 0, 0, 0}},
      {"absolute, chmod the same day", "ABSOLUTE", MODE, 0, {1, 0, 0, 0}},
      {"absolute weekly, unchanged 6 days on", "ABSWEEKLY", NONE, 6, {}},
      {"absolute weekly, chmod 6 days on", "ABSWEEKLY", MODE, 6, {}},
      {"absolute weekly, changed 6 days on", "ABSWEEKLY", CONTENT, 6, {}},
      {"absolute weekly, unchanged 7 days on", "ABSWEEKLY", NONE, 7, {1, 0, 0, 0}},
      {"weekly, changed the same day", "WEEKLY", CONTENT, 0, {}},
      {"weekly, changed 6 days on", "WEEKLY", CONTENT, 6, {}},
      {"weekly, changed 7 days on", "WEEKLY", CONTENT, 7, {1, 0, 0, 0}},
      {"weekly, changed 400 days on", "WEEKLY", CONTENT, 400, {1, 0, 0, 0}},
      {"weekly, chmod 6 days on", "WEEKLY", MODE, 6, {}},
      {"weekly, chmod 8 days on", "WEEKLY", MODE, 8, {0, 1, 0, 0}},
      {"weekly, unchanged 30 days on", "WEEKLY", NONE, 30, {}},
      {"standard, unchanged", "STANDARD", NONE, 0, {}},
      {"standard, chmod the same day", "STANDARD", MODE, 0, {0, 1, 0, 0}},
  };
  // Both runs at noon, so that the days between them are whole in any
  // time zone.
  const int64_t secondRun = 1767225600 + 12 * 3600;  // 2026-01-01 12:00 UTC
  // Every object every time, but at most every 7 days.
  peer::PolicySet policy = testPolicySet();
  policy.classes.push_back(managementClass("ABSWEEKLY", CLASS_ABSOLUTE_WEEKLY));
  policy.classes.back().backupGroups.push_back(backupGroup(17, 7, 2));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The session's server date is the sign-on's: the second run's.
    peer::ServerOptions serverOptions = dialogue::standardOptions();
    serverOptions.fixedTime = secondRun;
    startWithPolicy(policy, serverOptions);
    file("x/f", "content");
    ASSERT_EQ(statement("INCLUDE", dir_ + "/x/* " + c.className), 0);
    server_->setClock(secondRun - c.daysAgo * 86400);
    ASSERT_EQ(run().rc, 0);
    if (c.change == CONTENT) file("x/f", "changed content");
    if (c.change == MODE) {
      ASSERT_EQ(chmod(path("x/f").c_str(), 0600), 0);
    }
    server_->setClock(secondRun);
    ASSERT_EQ(run().rc, 0);
    EXPECT_EQ(work(), c.work);
    TearDown();
    SetUp();
  }
}

TEST_F(Incremental, ByDateSendsOnlyNewerObjectsAndExpiresNothing) {
  startServer();
  buildTree();
  ASSERT_EQ(run().rc, 0);
  // Everything old but one new file; one file deleted.
  for (const char *name : {"", "/a", "/empty", "/d1", "/d1/f1", "/d1/sub", "/d1/sub/deep", "/d2", "/d2/g", "/fifo"}) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  fs::remove(path("d1/f2"));
  file("d1/newer", "new");
  struct timespec old[2] = {{0, UTIME_OMIT}, {946684800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("d1").c_str(), old, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, path("link").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  Operand operand;
  operand.byDate = true;
  struct tm when {};
  when.tm_year = 110;  // 2010
  when.tm_mon = 0;
  when.tm_mday = 1;
  dateConvert(&when, &operand.date);
  Result second = run(operand);
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(work(), (Work{1, 0, 0, 0}));
  EXPECT_EQ(committed(second, TXN_KIND_FILE), (std::set<std::string>{"/d1/newer"}));
  EXPECT_EQ(second.anySent, 1u);  // the unchanged root still counts
}

TEST_F(Incremental, SessionOwnerPassesOthersFilesOver) {
  startServer();
  buildTree();
  ASSERT_EQ(lchown(path("d1/f1").c_str(), 1234, 1234), 0);
  struct passwd *self = getpwuid(getuid());
  ASSERT_NE(self, nullptr);
  sess_->sessSetString(sess_, SESS_KEY_OWNER, self->pw_name);
  Result first = run();
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(activeNames().count("/d1/f1"), 0u);
  EXPECT_EQ(activeNames().count("/d1/f2"), 1u);
  // The passed-over file is reported with its directory only.
  EXPECT_EQ(std::count(first.seen.begin(), first.seen.end(), incrtest::Seen{BA_CB_EXAMINED, 1, 0, "/d1"}) >= 1, true);
}

// Neighbouring files of one directory with owners in turn: each file's own
// owner decides, never the one looked up for the file before it.
TEST_F(Incremental, SessionOwnerDecidesEachFileOfMixedOwners) {
  startServer();
  struct passwd *self = getpwuid(getuid());
  ASSERT_NE(self, nullptr);
  const struct {
    const char *name;
    uid_t owner;  // 0: the session owner
    bool sent;
  } files[] = {
      {"mixed/a1", 0, true},      {"mixed/a2", 1234, false}, {"mixed/a3", 0, true},
      {"mixed/a4", 65534, false}, {"mixed/a5", 65534, false}, {"mixed/a6", 0, true},
  };
  for (const auto &f : files) {
    file(f.name, f.name);
    uid_t owner = f.owner == 0 ? getuid() : f.owner;
    ASSERT_EQ(lchown(path(f.name).c_str(), owner, owner), 0) << f.name;
  }
  sess_->sessSetString(sess_, SESS_KEY_OWNER, self->pw_name);
  ASSERT_EQ(run().rc, 0);
  std::set<std::string> active = activeNames();
  for (const auto &f : files)
    EXPECT_EQ(active.count(std::string("/") + f.name), f.sent ? 1u : 0u) << f.name;
}

// The order a real run takes: a backup of every user's files, then an
// ordinary user signs on (the sign-on makes that user the session owner)
// and runs the incremental. A file the user no longer owns is not the
// user's to send, so its stored version must stay as it is.
TEST_F(Incremental, AnOrdinaryUsersRunExpiresNothingOfOthers) {
  struct passwd *nobody = getpwuid(65534);
  ASSERT_NE(nobody, nullptr);
  const std::string nobodyName = nobody->pw_name;
  startServer();
  file("shared/mine", "mine");
  file("shared/given", "given away");
  file("shared/roots", "root's");
  for (const char *name : {"shared", "shared/mine", "shared/given"})
    ASSERT_EQ(lchown(path(name).c_str(), 65534, 65534), 0) << name;
  ASSERT_EQ(run().rc, 0);
  std::set<std::string> before = activeNames();
  ASSERT_EQ(before.count("/shared/given"), 1u);

  ASSERT_EQ(lchown(path("shared/given").c_str(), 1234, 1234), 0);
  file("shared/mine", "mine, changed");
  ASSERT_EQ(lchown(path("shared/mine").c_str(), 65534, 65534), 0);
  Logoff(sess_);
  ASSERT_EQ(setresgid(65534, 65534, 0), 0);
  ASSERT_EQ(setresuid(65534, 65534, 0), 0);
  Result second = run();
  std::string owner = sess_->sessGetString(sess_, SESS_KEY_OWNER);
  ASSERT_EQ(setresuid(0, 0, 0), 0);
  ASSERT_EQ(setresgid(0, 0, 0), 0);
  ASSERT_EQ(owner, nobodyName) << "the sign-on made the user the session owner";
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(work(), (Work{1, 0, 0, 0}));
  EXPECT_EQ(committed(second, TXN_KIND_FILE), (std::set<std::string>{"/shared/mine"}));
  EXPECT_EQ(activeNames(), before);
  // The file given away is reported with its directory and not sent.
  EXPECT_GE(std::count(second.seen.begin(), second.seen.end(), incrtest::Seen{BA_CB_EXAMINED, 1, 0, "/shared"}), 1);
}

TEST_F(Incremental, APingEveryFiveHundredAndOneExaminedObjects) {
  startServer();
  for (int i = 0; i < 600; ++i) file("many/f" + std::to_string(i), "");
  ASSERT_EQ(run().rc, 0);
  Result second = run();
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(work(), Work{});
  std::vector<uint32_t> codes = runCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), peer::verbPing), 1) << "one Ping";  // 603 examined
}

TEST_F(Incremental, APathTooLongEndsTheWalkWith128) {
  startServer();
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "/" + std::string(9, 'p');
  ASSERT_EQ(deep.size(), 1000u);
  std::string name(30, 'n');
  directory(deep.substr(1) + "/" + name);
  Operand operand;
  Result result = run(operand);
  EXPECT_EQ(result.rc, RC_PATH_TOO_LONG);
}

TEST_F(Incremental, SlowAChainDeeperThanThePoolTableEndsWith102) {
  startServer();
  std::string chain = dir_;
  int depth = 0;
  for (; depth < 600; ++depth) {
    chain += "/c";
    ASSERT_EQ(mkdir(chain.c_str(), 0755), 0);
  }
  Result result = run();
  EXPECT_EQ(result.rc, RC_NO_MEMORY);
  ASSERT_EQ(result.count(BA_CB_OPERATION_FAILED), 1u);
  int reached = 0;
  for (const incrtest::Seen &call : result.seen)
    if (call.code == BA_CB_EXAMINED) reached = std::max<int>(reached, static_cast<int>(call.name.size() / 2));
  std::printf("[ depth reached before the pools ran out: %d ]\n", reached);
  EXPECT_GT(reached, 100);
  // Nothing was committed and nothing expired.
  EXPECT_TRUE(inactive().empty());
}

TEST_F(Incremental, AStatTimeOutExpiresNothing) {
  startServer();
  file("a", "alpha");
  file("d/f", "eff");
  ASSERT_EQ(run().rc, 0);
  std::set<std::string> before = activeNames();
  fs::path installed = fs::path(dir_ + "-stat");
  fs::create_directories(installed);
  fs::create_symlink(KVO_SILENT_STAT_PROGRAM, installed / "kvostat");
  std::strncpy(options()->kv_dir, installed.c_str(), sizeof options()->kv_dir - 1);
  options()->NFStimeout = 1;
  Result second = run();
  options()->NFStimeout = 0;
  fs::remove_all(installed);
  EXPECT_EQ(second.rc, 0);
  EXPECT_EQ(work(), Work{});
  EXPECT_EQ(activeNames(), before);
}

TEST_F(Incremental, UnreadableObjectsExpireNothing) {
  startServer();
  file("locked/f", "eff");
  file("closed", "secret");
  ASSERT_EQ(run().rc, 0);
  std::set<std::string> before = activeNames();
  ASSERT_EQ(chown(path("locked").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path("locked").c_str(), 0444), 0);  // read without search
  ASSERT_EQ(chmod(path("closed").c_str(), 0000), 0);
  ASSERT_EQ(chmod(path("").c_str(), 0777), 0);
  // The run of an unprivileged user: the whole process takes the user's
  // ids, keeping the saved set-user id to come back.
  ASSERT_EQ(setresgid(65534, 65534, 0), 0);
  ASSERT_EQ(setresuid(65534, 65534, 0), 0);
  Result result = run();
  ASSERT_EQ(setresuid(0, 0, 0), 0);
  ASSERT_EQ(setresgid(0, 0, 0), 0);
  EXPECT_EQ(result.rc, 0);
  EXPECT_EQ(work().expiries, 0u);
  EXPECT_EQ(activeNames(), before);
  ASSERT_EQ(chmod(path("locked").c_str(), 0755), 0);
}

// A file space named through a symbolic link (as /home often is), with
// directories of the longest name, newlines and bytes that are no UTF-8,
// and a chain far deeper than the descriptors the run may open: every
// directory is backed up, and a second run finds nothing gone.
TEST_F(Incremental, NoRealDirectoryIsTakenAsGone) {
  startServer();
  for (const std::string &name : {std::string(NAME_MAX, 'n'), std::string("line\nbreak"), std::string("\nleading"),
                                  std::string("latin1_\xe9\xff"), std::string("broken_\xc3\x28")}) {
    file(name + "/inside");
    file(name + "/sub/below");
  }
  std::string chain = "deep";
  for (int level = 0; level < 120; ++level) chain += "/d";
  file(chain + "/bottom");
  std::set<std::string> expected = {"/"};
  for (const auto &entry : fs::recursive_directory_iterator(dir_))
    expected.insert("/" + fs::relative(entry.path(), dir_).string());
  std::string space = dir_ + "-space";
  ASSERT_EQ(symlink(dir_.c_str(), space.c_str()), 0);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(lowest);
  struct rlimit low = {static_cast<rlim_t>(lowest) + 24, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  Result first = runIn(space);
  Result second = runIn(space);
  Work again = work();
  setrlimit(RLIMIT_NOFILE, &saved);
  unlink(space.c_str());
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(activeNames(), expected);
  EXPECT_EQ(second.rc, 0);
  EXPECT_EQ(again, Work{}) << "a second run without a change";
  EXPECT_TRUE(inactive().empty());
}

TEST_F(Incremental, AMountPointIsNotCrossed) {
  startServer();
  file("a", "alpha");
  directory("mnt");
  if (mount("kvotest", path("mnt").c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "no tmpfs mount here";
  writeFile("mnt/inside", Bytes(3, 'i'));
  struct stat status;
  ASSERT_EQ(stat(path("mnt").c_str(), &status), 0);
  MountEntry mount{};
  mount.device = pkSet64(0, static_cast<uint32_t>(status.st_dev));
  mount.inode = pkSet64(0, static_cast<uint32_t>(status.st_ino));
  std::snprintf(mount.name, sizeof mount.name, "%s", path("mnt").c_str());
  Operand operand;
  operand.mounts = &mount;
  Result result = run(operand);
  EXPECT_EQ(umount(path("mnt").c_str()), 0);
  ASSERT_EQ(result.rc, 0);
  EXPECT_EQ(activeNames(), (std::set<std::string>{"/", "/a"}));
}

TEST_F(Incremental, SlowAResetAtEveryVerbIsMendedByTheNextRun) {
  // The verbs of a clean first run, counted from the server's start.
  startServer();
  buildTree();
  size_t signOnVerbs = receivedCodes().size();
  ASSERT_EQ(run().rc, 0);
  size_t total = receivedCodes().size();
  TearDown();
  SetUp();
  for (size_t k = signOnVerbs + 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    options()->commRestartDuration = 1;  // reopen at once, give up soon
    options()->commRestartInterval = 0;
    startServer({"+" + std::to_string(k) + ":any:reset"});
    buildTree();
    // The cut run: its sign-on or any later verb may be the one cut.
    if (signOn() == 0) (void)frontEnd_.run(sess_, dir_, Operand{});
    Result clean = run();
    ASSERT_EQ(clean.rc, 0);
    EXPECT_EQ(activeNames(), treeNames);
    EXPECT_TRUE(inactive().empty());
    ASSERT_EQ(run().rc, 0);
    EXPECT_EQ(work(), Work{}) << "a third run";
    TearDown();
    SetUp();
  }
}

}  // namespace

// The verbs of one run as the stand-in received them: each by its name, a
// query with the names it asks for (wildcards shown as '*').
std::vector<std::string> verbsOfRun(peer::Server &server, size_t mark) {
  std::vector<std::string> verbs;
  const std::vector<peer::TranscriptEntry> &entries = server.transcript().entries();
  for (size_t i = mark; i < entries.size(); ++i) {
    const peer::TranscriptEntry &entry = entries[i];
    if (entry.direction != peer::Direction::received) continue;
    std::string verb = SessVerbType(entry.code);
    constexpr size_t namesAt = 43 + 5;  // the fixed part, then the node ALPHA
    if (entry.code == VERB_BACK_QRY && entry.bytes.size() > namesAt) {
      verb += ' ';
      for (size_t at = namesAt; at < entry.bytes.size(); ++at)
        verb += entry.bytes[at] == 0x18 ? '*' : static_cast<char>(entry.bytes[at]);
    }
    verbs.push_back(verb);
  }
  return verbs;
}

// What a walk with a query per directory sends, verb by verb, with
// changes, deletions, new files and directories, a directory that cannot
// be listed, nested directories, one object per transaction and a stop
// by the user: a change to the walk's order of work must keep it. The directory level's own verbs (here the expiry of d2
// with its query) come before the directory's query, and a directory that
// cannot be opened is never asked for.
TEST_F(Incremental, AWalkSendsItsVerbsInTheSameOrderAsEver) {
  struct Case {
    const char *name;
    std::string hl, ll;
    int stopAtExamined;  // 0: no stop
    int rc;
    std::vector<std::string> verbs;
  };
  const std::vector<std::string> opening = {"BeginTxn", "FSQry", "BeginTxn", "FSUpd", "EndTxn",
                                            "BeginTxn", "FSUpd", "EndTxn"};
  auto withOpening = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = opening;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"the whole file space", "", "", 0, 0,
       withOpening({"BeginTxn", "BackActiveQry", "BeginTxn", "BackQry /d2/**", "BeginTxn", "BackQry /**",
                    "BeginTxn", "BackQry /d1/**", "BeginTxnEnhanced", "BackIns", "BackIns", "BackDel", "BackDel",
                    "BackIns", "BackIns", "EndTxn", "BeginTxnEnhanced", "BackIns", "Data", "EndTxn", "BeginTxn",
                    "BackQry /d1/sub/**", "BeginTxnEnhanced", "BackDel", "EndTxn", "BeginTxn", "BackQry /d3/**",
                    "BeginTxn", "BackQry /d4/**", "BeginTxn", "BackQry /d4/e/**", "BeginTxn", "BackQry /d5/**",
                    "BeginTxnEnhanced", "BackIns", "Data", "EndTxn", "BeginTxn", "BackQry /locked/**",
                    "BeginTxnEnhanced", "BackIns", "Data", "EndTxn", "BeginTxn", "FSUpd", "EndTxn"})},
      {"one directory and below", "/d1", "/*", 0, 0,
       withOpening({"BeginTxn", "BackQry /d1*", "BeginTxn", "BackQry /d1*", "BeginTxn", "BackQry /d1/**",
                    "BeginTxn", "BackQry /d1/*/**", "BeginTxn", "BackQry /d1/**", "BeginTxnEnhanced", "BackIns",
                    "EndTxn", "BeginTxnEnhanced", "BackIns", "Data", "EndTxn", "BeginTxn", "BackQry /d1/sub/**",
                    "BeginTxnEnhanced", "BackDel", "EndTxn", "BeginTxnEnhanced", "BackIns", "Data", "EndTxn",
                    "BeginTxn", "FSUpd", "EndTxn"})},
      {"stopped by the user", "", "", 9, RC_ABORT_BY_USER,
       withOpening({"BeginTxn", "BackActiveQry", "BeginTxn", "BackQry /d2/**", "BeginTxn", "BackQry /**"})},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    options()->maxTxnByteLimit = 1;  // one object per transaction
    startServer();
    for (const char *name : {"a", "d1/f1", "d1/f2", "d1/sub/deep", "d1/sub/s2", "d2/g", "d3/x", "closed/f",
                             "locked/f", "d4/e/f"})
      file(name, name);
    Operand operand;
    operand.inventoryMode = 2;  // a query per directory
    ASSERT_EQ(run(operand).rc, 0);
    file("d1/f1", "changed content");
    fs::remove(path("d1/f2"));
    fs::remove_all(path("d2"));
    file("d1/sub/new", "fresh");
    file("d5/n", "a new directory");
    ASSERT_EQ(chown(path("locked").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path("locked").c_str(), 0444), 0);  // read without search
    ASSERT_EQ(chmod(path("closed").c_str(), 0000), 0);  // cannot be opened
    ASSERT_EQ(chmod(path("").c_str(), 0777), 0);
    operand.hl = test.hl;
    operand.ll = test.ll;
    int examined = 0;
    frontEnd_.answer = [&](int code, void *) {
      bool stop = code == BA_CB_EXAMINED && test.stopAtExamined != 0 && ++examined == test.stopAtExamined;
      return stop ? int{RC_ABORT_BY_USER} : 0;
    };
    ASSERT_EQ(signOn(), 0);
    size_t mark = server_->transcript().entries().size();
    // The run of an unprivileged user, as in the test of unreadable objects.
    ASSERT_EQ(setresgid(65534, 65534, 0), 0);
    ASSERT_EQ(setresuid(65534, 65534, 0), 0);
    Result result = frontEnd_.run(sess_, dir_, operand);
    ASSERT_EQ(setresuid(0, 0, 0), 0);
    ASSERT_EQ(setresgid(0, 0, 0), 0);
    frontEnd_.answer = nullptr;
    EXPECT_EQ(result.rc, test.rc);
    std::vector<std::string> verbs = verbsOfRun(*server_, mark);
    EXPECT_EQ(verbs, test.verbs);
    for (const std::string &verb : verbs) EXPECT_EQ(verb.find("/closed"), std::string::npos) << verb;
    ASSERT_EQ(chmod(path("locked").c_str(), 0755), 0);
    ASSERT_EQ(chmod(path("closed").c_str(), 0755), 0);
    TearDown();
    SetUp();
  }
}
