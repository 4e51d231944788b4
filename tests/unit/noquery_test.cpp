// The no-query restore against the stand-in: a tree backed up through the
// incremental driver, then restored with nqrNoQryRestore into an empty
// directory and compared with the original; the request's bytes; a stream
// cut at every verb and the restart that follows; the mount questions and
// their answers; the server's refusal of a restart; names the server must
// not be trusted with.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "attribwire.h"
#include "bigendian.h"
#include "incremental_support.h"
#include "restore.h"
#include "restverbs.h"
#include "torturetree.h"
#include "txnlist_support.h"

namespace {

namespace fs = std::filesystem;
using peer::Bytes;

constexpr uint32_t VERB_NQR = 83, VERB_MEDIA_MOUNT_CODE = 87, VERB_MEDIA_MOUNT_RESP_CODE = 88;
constexpr uint32_t VERB_BACK_INS_NORM_CODE = 143, VERB_END_NQR = 85;

peer::PolicySet policySet() {
  peer::PolicySet set;
  set.defaultClassName = "STANDARD";
  set.defaultClassId = 1;
  set.graceClassId = 2;
  peer::ManagementClass standard;
  standard.name = "STANDARD";
  standard.id = 1;
  standard.technique = 3;
  peer::CopyGroup group;
  group.name = "STANDARD";
  group.id = 11;
  group.serialization = 2;
  group.mode = 1;
  group.destination = "BACKUPPOOL";
  group.value4070 = 30;
  standard.backupGroups.push_back(group);
  set.classes = {standard};
  return set;
}

// One report of the callback.
struct Report {
  int code;
  int rc;
  std::string name;  // path + name of the object
};

class NoQuery : public txntest::TxnFixture {
 protected:
  void SetUp() override {
    TxnFixture::SetUp();
    fetch_ = true;
    options()->NFStimeout = 0;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    // As long as the tree's own name, so that its longest path fits.
    char pattern[] = "/tmp/kvo_nqr_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    out_ = pattern;
    reports_.clear();
    answer_ = nullptr;
  }
  void TearDown() override {
    fs::remove_all(out_);
    TxnFixture::TearDown();
  }

  void startServer(std::vector<std::string> rules = {}) {
    peer::ServerOptions serverOptions = dialogue::standardOptions();
    serverOptions.nodePolicies["ALPHA"].policySet = policySet();
    start(serverOptions, rules);
    if (HasFatalFailure()) return;
    sess_->sessSetString(sess_, SESS_KEY_OWNER, "");
  }

  void file(const std::string &name, const std::string &content) {
    fs::create_directories(fs::path(path(name)).parent_path());
    writeFile(name, Bytes(content.begin(), content.end()));
  }

  // A small tree: files in groups of the transaction byte limit, a link, a
  // hard-link pair.
  void smallTree() {
    file("a", std::string(3000, 'a'));
    file("d1/f1", std::string(5000, '1'));
    file("d1/f2", "two");
    file("d1/sub/deep", std::string(9000, 'd'));
    file("d2/g", "gamma");
    file("empty", "");
    ASSERT_EQ(symlink("a", path("link").c_str()), 0);
    ASSERT_EQ(link(path("d2/g").c_str(), path("d2/h").c_str()), 0);
  }

  void backUp() {
    ASSERT_EQ(signOn(), 0);
    incrtest::Result result = frontEnd_.run(sess_, dir_, incrtest::Operand{});
    ASSERT_EQ(result.rc, 0);
  }

  // The whole file space restored into out_ with its paths.
  int restore(std::function<void(RestoreSpec &)> adjust = nullptr) {
    fileSpec_t *source = fmNewFileSpec(dir_.c_str(), "", "/*");
    fileSpec_t *destination = fmNewFileSpec(out_.c_str(), "", "");
    source->fsID = fsID();
    destination->fsID = source->fsID;
    RestoreObj *obj = new_RestoreObj(sess_, RM_TYPE_RESTORE, &NoQuery::report, this);
    EXPECT_NE(obj, nullptr);
    RestoreSpec spec;
    EXPECT_EQ(rmInitDefaultSpec(obj, &spec, source, destination, RM_OP_RESTORE), 0);
    fmDeleteFileSpec(source);
    fmDeleteFileSpec(destination);
    spec.noQuery = 1;
    spec.subdirectories = 1;
    spec.preservePath = RM_PRESERVE_COMPLETE;
    spec.replaceMode = RM_REPLACE_YES;
    spec.ownerName[0] = '\0';
    if (adjust) adjust(spec);
    EXPECT_EQ(rmInitFinalSpec(obj, &spec), 0);
    int rc = nqrNoQryRestore(obj, &spec);
    rmDestroyRestSpec(&spec);
    delete_RestoreObj(obj);
    return rc;
  }

  uint32_t fsID() const {
    for (const peer::FileSpace &space : server_->store().fileSpaces("ALPHA"))
      if (space.name == dir_) return space.id;
    return 0;
  }

  static int report(int code, rCallBackData *data, void *userData, int rc, kvUint64_t, double, int) {
    auto *self = static_cast<NoQuery *>(userData);
    std::string name = data->path != nullptr && data->name != nullptr ? std::string(data->path) + data->name : "";
    self->reports_.push_back({code, rc, name});
    return self->answer_ ? self->answer_(code, rc) : RA_CONTINUE;
  }

  std::vector<std::string> namesOf(int code) const {
    std::vector<std::string> out;
    for (const Report &seen : reports_)
      if (seen.code == code) out.push_back(seen.name);
    return out;
  }
  std::vector<Report> reportsOf(int code) const {
    std::vector<Report> out;
    for (const Report &seen : reports_)
      if (seen.code == code) out.push_back(seen);
    return out;
  }

  // The verbs the stand-in sent, in order.
  std::vector<Bytes> sent(uint32_t code) const {
    std::vector<Bytes> out;
    for (const peer::TranscriptEntry &entry : server_->transcript().entries())
      if (entry.direction == peer::Direction::sent && entry.code == code) out.push_back(entry.bytes);
    return out;
  }
  // The codes of both directions from the first NoQueryRestore on.
  std::vector<std::pair<bool, uint32_t>> streamCodes() const {
    std::vector<std::pair<bool, uint32_t>> out;
    bool started = false;
    for (const peer::TranscriptEntry &entry : server_->transcript().entries()) {
      if (entry.direction == peer::Direction::note) continue;
      started = started || entry.code == VERB_NQR;
      if (started) out.emplace_back(entry.direction == peer::Direction::sent, entry.code);
    }
    return out;
  }

  // Stores one object under a name of the server's choosing (as the wire
  // carries it: the path ending in the delimiter, the name without one),
  // with the attributes of a local file.
  void storeObject(const std::string &high, const std::string &low, const std::string &data) {
    file("model", data);
    fileSpec_t *model = spec("model");
    Attrib attrib = bound(model);
    unsigned char block[ATTRIB_NET_SIZE];
    AttribToNet(block, &attrib);
    AttribDepToNetDep(block + ATTRIB_NET_FIXED_SIZE, &attrib);
    peer::StagedWork work;
    work.kind = peer::StagedWork::Kind::backupInsert;
    work.name = {fsID(), high, low, 1};
    work.owner = "root";
    work.attributes.assign(block, block + ATTRIB_NET_SIZE);
    work.managementClass = 1;
    work.copyGroup = 11;
    peer::Store &store = server_->store();
    uint64_t mark = store.dataSize();
    ASSERT_TRUE(store.appendData(reinterpret_cast<const unsigned char *>("\0"), 1, work.data));
    ASSERT_TRUE(store.appendData(reinterpret_cast<const unsigned char *>(data.data()), data.size(), work.data));
    (void)mark;
    ASSERT_EQ(store.commit("ALPHA", {work}, peer::wireDate(1700000000)), 0);
    fs::remove(path("model"));
  }

  std::string out_;
  std::vector<Report> reports_;
  std::function<int(int, int)> answer_;
  incrtest::FrontEnd frontEnd_;
};

TEST_F(NoQuery, TheSmallTreeComesBackWhole) {
  options()->maxTxnByteLimit = 4096;
  startServer();
  ASSERT_NO_FATAL_FAILURE(smallTree());
  torture::Snapshot before = torture::takeSnapshot(dir_);
  ASSERT_NO_FATAL_FAILURE(backUp());
  ASSERT_EQ(restore(), 0);
  EXPECT_EQ(reportsOf(RCB_FAILED).size(), 0u) << (reportsOf(RCB_FAILED).empty() ? "" : reportsOf(RCB_FAILED)[0].name);
  std::vector<torture::Difference> found = torture::compareTrees(before, out_);
  EXPECT_TRUE(found.empty()) << torture::describe(found);
  EXPECT_GT(sent(18).size(), 2u) << "groups of the transaction byte limit";
  EXPECT_EQ(sent(VERB_END_NQR).size(), 1u);
}


// The torture tree: every kind of object back as it was.
TEST_F(NoQuery, TheTortureTreeComesBackWithoutADifference) {
  options()->maxTxnByteLimit = 70000;
  options()->comfirmFileSize = 50000;
  startServer();
  torture::BuildReport built = torture::buildTortureTree(dir_, {.txnByteLimit = 70000, .seed = 5, .deepChain = 32});
  for (const std::string &skipped : built.skipped) std::printf("[ skipped: %s ]\n", skipped.c_str());
  torture::Snapshot before = torture::takeSnapshot(dir_);
  ASSERT_TRUE(before.problems.empty()) << torture::describe(before.problems);
  ASSERT_NO_FATAL_FAILURE(backUp());
  ASSERT_EQ(restore(), 0);
  std::vector<torture::Difference> found = torture::compareTrees(before, out_);
  // The socket is never backed up.
  std::erase_if(found, [](const torture::Difference &d) { return d.path == torture::kSocketPath; });
  EXPECT_TRUE(found.empty()) << found.size() << " differences\n" << torture::describe(found);
  EXPECT_FALSE(sent(9).empty()) << "Confirm every CONFIRMFILESIZE bytes";
  EXPECT_EQ(received(86).size(), sent(9).size()) << "each Confirm answered";
  size_t endTxns = 0, answers = 0;
  for (const auto &[fromServer, code] : streamCodes()) {
    endTxns += fromServer && code == 19;
    answers += !fromServer && code == 84;
  }
  EXPECT_GT(endTxns, 1u);
  EXPECT_EQ(answers, endTxns) << "each EndTxn answered";
}

// The options block alone: a destination directory carries its delimiter,
// counted in its length.
TEST_F(NoQuery, TheOptionsBlockOfADestinationDirectory) {
  RestoreSpec spec{};
  spec.source = fmNewFileSpec("/home", "/u", "/*");
  spec.destination = fmNewFileSpec("/x", "", "");
  spec.preservePath = RM_PRESERVE_SUBTREE;
  spec.replaceMode = RM_REPLACE_NO;
  spec.subdirectories = 1;
  spec.ifNewer = 1;
  unsigned char block[NQR_OPTIONS_BLOCK_FIXED + 2 * (RM_MAX_DESTINATION + 2)];
  uint16_t length = 0;
  ASSERT_EQ(buildOptionsInfo(nullptr, &spec, block, &length), 0);
  const std::string source = "/home/u/*";
  uint16_t s = static_cast<uint16_t>(source.size() + 1);
  EXPECT_EQ(Bytes(block, block + 3), (Bytes{1, 3, 1}));
  EXPECT_EQ(GetTwo(block + 3), s);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(block + 5)), source);
  EXPECT_EQ(GetTwo(block + 5 + s), 4u);
  EXPECT_EQ(Bytes(block + 7 + s, block + 7 + s + 4), (Bytes{'/', 'x', '/', 0}));
  EXPECT_EQ(block[7 + s + 4], 1) << "if-newer";
  EXPECT_EQ(length, 8 + s + 4);
  // No destination: its length is 0.
  fmDeleteFileSpec(spec.destination);
  spec.destination = nullptr;
  ASSERT_EQ(buildOptionsInfo(nullptr, &spec, block, &length), 0);
  EXPECT_EQ(GetTwo(block + 5 + s), 0u);
  EXPECT_EQ(length, 8 + s);
  fmDeleteFileSpec(spec.source);
}

// The request of a whole subtree: its object types, if-newer byte, constant,
// limits, the source ending "/*", and the block behind.
TEST_F(NoQuery, TheRequestBytes) {
  options()->maxTxnByteLimit = 2097152;
  options()->comfirmFileSize = 2097152;
  startServer();
  ASSERT_NO_FATAL_FAILURE(smallTree());
  ASSERT_NO_FATAL_FAILURE(backUp());
  struct Case {
    const char *name;
    uint8_t replaceMode;
    uint32_t ifNewer;
    uint8_t byte25;
  } cases[] = {{"replace", RM_REPLACE_YES, 0, 0}, {"never", RM_REPLACE_NO, 0, 1}, {"if newer", RM_REPLACE_YES, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = received(VERB_NQR).size();
    ASSERT_EQ(restore([&c](RestoreSpec &spec) {
                spec.replaceMode = c.replaceMode;
                spec.ifNewer = c.ifNewer;
              }),
              0);
    std::vector<Bytes> requests = received(VERB_NQR);
    ASSERT_EQ(requests.size(), before + 1);
    const Bytes &verb = requests.back();
    EXPECT_EQ(verb[12], 5);
    EXPECT_EQ(verb[25], c.byte25);
    EXPECT_EQ(verb[27], 2) << "no mount questions without TAPEPROMPT";
    EXPECT_EQ(verb[32], 2);
    EXPECT_EQ(verb[33], 0);
    EXPECT_EQ(Bytes(verb.begin() + 34, verb.begin() + 42), (Bytes{0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00}));
    size_t entry = NO_QUERY_RESTORE_FIXED_SIZE + GetTwo(verb.data() + 30);
    EXPECT_EQ(Bytes(verb.begin() + static_cast<long>(entry), verb.begin() + static_cast<long>(entry + 7)),
              (Bytes{0, 2, '/', 0x18, 0, 1, 0x18}))
        << "the source's path ends \"/*\"";
    size_t block = NO_QUERY_RESTORE_FIXED_SIZE + GetTwo(verb.data() + 42);
    uint16_t blockLength = GetTwo(verb.data() + 44);
    std::string destination = out_ + "/";
    uint16_t s = static_cast<uint16_t>(dir_.size() + 3);
    ASSERT_EQ(blockLength, 8 + s + destination.size() + 1);
    EXPECT_EQ(verb[block + 1], c.replaceMode);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(verb.data() + block + 7 + s)), destination);
  }
}

// A stream cut after k of its verbs, for every k: the client reconnects and
// asks for a restart, the stand-in resumes with the object under way, the
// objects before it are left alone, and the tree comes back whole with no
// object restored twice.
TEST_F(NoQuery, SlowACutAtEveryVerbIsRestartedWhereItStopped) {
  // A clean run gives the stream's length.
  options()->maxTxnByteLimit = 4096;
  options()->comfirmFileSize = 2000;
  startServer();
  ASSERT_NO_FATAL_FAILURE(smallTree());
  torture::Snapshot before = torture::takeSnapshot(dir_);
  ASSERT_NO_FATAL_FAILURE(backUp());
  ASSERT_EQ(restore(), 0);
  size_t length = 0;
  for (const auto &[fromServer, code] : streamCodes()) length += fromServer;
  std::set<std::string> everyObject;
  for (const std::string &name : namesOf(RCB_RESTORED)) everyObject.insert(name);
  ASSERT_GT(length, 10u);
  for (size_t k = 1; k < length; ++k) {
    SCOPED_TRACE(testing::Message() << "cut after " << k << " verbs");
    TearDown();
    SetUp();
    options()->maxTxnByteLimit = 4096;
    options()->comfirmFileSize = 2000;
    options()->commRestartDuration = 1;
    options()->commRestartInterval = 0;
    startServer({"+1:83:cut=" + std::to_string(k)});
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(smallTree());
    torture::Snapshot again = torture::takeSnapshot(dir_);
    ASSERT_NO_FATAL_FAILURE(backUp());
    ASSERT_EQ(restore(), 0);
    std::vector<Bytes> requests = received(VERB_NQR);
    ASSERT_EQ(requests.size(), 2u) << "one request and its restart";
    EXPECT_EQ(requests[0][33], 0);
    EXPECT_EQ(requests[1][33], 1);
    std::map<std::string, int> restored;
    for (const std::string &name : namesOf(RCB_RESTORED)) ++restored[name];
    for (const auto &[name, times] : restored) EXPECT_EQ(times, 1) << name << " restored twice";
    EXPECT_EQ(restored.size(), everyObject.size());
    EXPECT_TRUE(reportsOf(RCB_FAILED).empty()) << reportsOf(RCB_FAILED)[0].name;
    std::vector<torture::Difference> found = torture::compareTrees(again, out_);
    EXPECT_TRUE(found.empty()) << torture::describe(found);
    if (HasFailure()) return;
  }
  (void)before;
}

// An object that waits for its volume comes again, its MediaMount first,
// when the stream is restarted from it; one the first run had finished is
// still left alone then. Cuts around the object from a volume: none
// restores an object twice.
TEST_F(NoQuery, ACutAroundAnObjectFromAVolumeRestoresItOnce) {
  const std::string offline = "/d1/f1";
  // The tree as it stands before the backup reads it (reading moves the
  // files' access times; the stored ones are those read before).
  torture::Snapshot tree;
  auto prepare = [&](std::vector<std::string> rules) {
    options()->maxTxnByteLimit = 4096;
    options()->commRestartDuration = 1;
    options()->commRestartInterval = 0;
    startServer(rules);
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(smallTree());
    tree = torture::takeSnapshot(dir_);
    ASSERT_NO_FATAL_FAILURE(backUp());
    for (const peer::BackupVersion &version : versions())
      if (version.name.high + version.name.low == offline) server_->store().setOffline(version.id, true);
  };
  ASSERT_NO_FATAL_FAILURE(prepare({}));
  ASSERT_EQ(restore(), 0);
  // The server's verbs from the mount request to a little past the object's end.
  size_t at = 0, mount = 0, end = 0;
  for (const auto &[fromServer, code] : streamCodes()) {
    if (!fromServer) continue;
    ++at;
    if (code == VERB_MEDIA_MOUNT_CODE && mount == 0) mount = at;
    if (code == 81 && mount != 0 && end == 0) end = at;
  }
  ASSERT_GT(mount, 0u);
  ASSERT_GT(end, mount);
  for (size_t k = mount; k <= end + 2; ++k) {
    SCOPED_TRACE(testing::Message() << "cut after " << k << " verbs");
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(prepare({"+1:83:cut=" + std::to_string(k)}));
    ASSERT_EQ(restore(), 0);
    ASSERT_EQ(received(VERB_NQR).size(), 2u) << "one request and its restart";
    std::map<std::string, int> restored;
    for (const std::string &name : namesOf(RCB_RESTORED)) ++restored[name];
    for (const auto &[name, times] : restored) EXPECT_EQ(times, 1) << name << " restored twice";
    EXPECT_EQ(restored.count(offline), 1u);
    EXPECT_TRUE(reportsOf(RCB_FAILED).empty());
    std::vector<torture::Difference> found = torture::compareTrees(tree, out_);
    EXPECT_TRUE(found.empty()) << torture::describe(found);
    if (HasFailure()) return;
  }
}

// Mount questions while TAPEPROMPT and VERBOSE are in force: each answer
// to the user's question and what the stand-in is told.
TEST_F(NoQuery, MountQuestionsAndTheirAnswers) {
  struct Case {
    const char *name;
    int answer;
    std::vector<uint8_t> responses;  // MediaMountResp bytes the stand-in receives
    int rc;
    bool offlineRestored;
  } cases[] = {
      {"wait", RA_MOUNT_WAIT, {1, 1}, 0, true},
      {"wait for all", RA_MOUNT_WAIT_ALL, {4}, 0, true},
      {"skip", RA_MOUNT_SKIP, {3, 3}, 0, false},
      {"skip all", RA_MOUNT_SKIP_ALL, {3, 3}, 0, false},
      {"stop", RA_STOP, {2}, RA_STOP, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    options()->tapePrompt = bTrue;
    options()->msgMode = OPT_MSG_VERBOSE;
    startServer();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(smallTree());
    ASSERT_NO_FATAL_FAILURE(backUp());
    std::vector<std::string> offline = {"/d1/f1", "/d2/g"};
    for (const peer::BackupVersion &version : versions())
      if (std::find(offline.begin(), offline.end(), version.name.high + version.name.low) != offline.end())
        server_->store().setOffline(version.id, true);
    answer_ = [&c](int code, int) { return code == RCB_MOUNT ? c.answer : RA_CONTINUE; };
    EXPECT_EQ(restore(), c.rc);
    std::vector<uint8_t> responses;
    for (const Bytes &verb : received(VERB_MEDIA_MOUNT_RESP_CODE)) responses.push_back(verb[4]);
    EXPECT_EQ(responses, c.responses);
    EXPECT_EQ(sent(VERB_MEDIA_MOUNT_CODE).size(), c.rc == RA_STOP ? 1u : 2u) << "later mounts are notices";
    EXPECT_EQ(received(VERB_NQR).at(0)[27], 1) << "prompt mode 1";
    bool waited = c.answer == RA_MOUNT_WAIT || c.answer == RA_MOUNT_WAIT_ALL;
    EXPECT_EQ(reportsOf(RCB_MEDIA_WAIT).size(), waited ? 2u : 0u);
    EXPECT_EQ(fs::exists(out_ + "/d1/f1"), c.offlineRestored);
    if (c.rc == 0) {
      EXPECT_TRUE(fs::exists(out_ + "/d1/f2")) << "the objects around it are restored";
      bool skipped = false;
      for (const Report &seen : reportsOf(RCB_FAILED)) skipped = skipped || (seen.name == "/d1/f1" && seen.rc == RA_SKIPPED);
      EXPECT_EQ(skipped, !c.offlineRestored) << "code 4 with 159 for a skipped volume";
    }
    TearDown();
    SetUp();
  }
}

// A restart the stand-in does not hold: code 17 with 37; 143 starts the
// restore again from the beginning, anything else ends it.
TEST_F(NoQuery, ARestartTheServerCannotMakeIsPutToTheUser) {
  struct Case {
    int answer;
    int rc;
    size_t requests;
  } cases[] = {{RA_RETRY, 0, 2}, {RA_STOP, RA_STOP, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    startServer();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(smallTree());
    ASSERT_NO_FATAL_FAILURE(backUp());
    answer_ = [&c](int code, int) { return code == RCB_NO_RESTART ? c.answer : RA_CONTINUE; };
    EXPECT_EQ(restore([](RestoreSpec &spec) { spec.restart = 1; }), c.rc);
    std::vector<Report> refused = reportsOf(RCB_NO_RESTART);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rc, NQR_SERVER_CANNOT_RESTART);
    std::vector<Bytes> requests = received(VERB_NQR);
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0][33], 1);
    if (c.requests == 2) {
      EXPECT_EQ(requests[1][33], 0) << "from the beginning";
      EXPECT_TRUE(fs::exists(out_ + "/d1/sub/deep"));
    }
    TearDown();
    SetUp();
  }
}

// Names the stand-in holds that must not be written: a ".." component and
// a path longer than 1023 bytes fail their objects, and the restore goes
// on with the next one.
TEST_F(NoQuery, NamesThatMustNotBeWrittenFailTheirObjectsOnly) {
  startServer();
  ASSERT_NO_FATAL_FAILURE(smallTree());
  ASSERT_NO_FATAL_FAILURE(backUp());
  ASSERT_NO_FATAL_FAILURE(storeObject("/d1/../", "escaped", "outside"));
  ASSERT_NO_FATAL_FAILURE(storeObject("/" + std::string(1100, 'p') + "/", "long", "long"));
  ASSERT_NO_FATAL_FAILURE(storeObject("/d1/", std::string(300, 'n'), "long name"));
  ASSERT_EQ(restore(), 0);
  std::map<std::string, int> failed;
  for (const Report &seen : reportsOf(RCB_FAILED)) failed[seen.name.substr(0, 12)] = seen.rc;
  EXPECT_EQ(failed, (std::map<std::string, int>{{"/d1/../escap", RC_NAME_PROBLEM},
                                                {"", RC_PATH_TOO_LONG}}))
      << "the long names fail before their names are taken";
  EXPECT_FALSE(fs::exists(out_ + "/escaped"));
  EXPECT_FALSE(fs::exists(fs::path(out_).parent_path() / "escaped"));
  EXPECT_TRUE(fs::exists(out_ + "/d2/g")) << "the next objects are restored";
  EXPECT_TRUE(fs::exists(out_ + "/empty"));
}

// An object the server ends with a failure after its data: nothing of it
// stays at its name, and the restore goes on with the next object.
TEST_F(NoQuery, AnObjectEndedWithAFailureLeavesNothing) {
  startServer({"1:83:answer=106"});
  ASSERT_NO_FATAL_FAILURE(smallTree());
  ASSERT_NO_FATAL_FAILURE(backUp());
  ASSERT_EQ(restore(), 0);
  std::vector<Report> failed = reportsOf(RCB_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].name, "/a");
  EXPECT_EQ(failed[0].rc, 106);
  for (const std::string &name : namesOf(RCB_RESTORED)) EXPECT_NE(name, "/a");
  EXPECT_FALSE(fs::exists(out_ + "/a")) << "a file counted as failed is not left behind";
  EXPECT_TRUE(fs::exists(out_ + "/d1/f1")) << "the next objects are restored";
}

// A point in time between two backups gives the tree of the first.
TEST_F(NoQuery, APointInTimeBetweenTwoBackupsGivesTheFirstTree) {
  startServer();
  ASSERT_NO_FATAL_FAILURE(smallTree());
  const int64_t t2 = 1800000000, t3 = t2 + 7200;
  server_->setClock(t2);
  // The tree as the first backup stores it, kept beside.
  std::string kept = out_ + "-t2";
  ASSERT_EQ(std::system(("cp -a '" + dir_ + "' '" + kept + "'").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(backUp());
  // Changes of every kind before the next backup.
  file("a", "changed");
  fs::remove(path("d1/f2"));
  file("d1/new", "new");
  fs::remove_all(path("d2"));
  server_->setClock(t3);
  ASSERT_NO_FATAL_FAILURE(backUp());
  ASSERT_EQ(restore([&](RestoreSpec &spec) {
              peer::WireDate date = peer::wireDate(t2 + 3600);
              std::memcpy(&spec.pointInTime, date.data(), sizeof spec.pointInTime);
              spec.pointInTimeGiven = 1;
            }),
            0);
  // Reading the tree for the backups changed access times the copy kept.
  std::vector<torture::Difference> found = torture::compareTrees(kept, out_, {.accessTimes = false});
  fs::remove_all(kept);
  EXPECT_TRUE(found.empty()) << torture::describe(found);
}

// A symbolic link that cannot be made (a directory holding a file stands
// at its name) fails with its error instead of being reported restored.
TEST_F(NoQuery, ALinkThatCannotBeMadeFails) {
  startServer();
  ASSERT_NO_FATAL_FAILURE(smallTree());
  ASSERT_NO_FATAL_FAILURE(backUp());
  fs::create_directories(out_ + "/link/inside");
  ASSERT_EQ(restore(), 0);
  std::vector<Report> failed;
  for (const Report &seen : reportsOf(RCB_FAILED))
    if (seen.name == "/link") failed.push_back(seen);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].rc, 0);
  for (const std::string &name : namesOf(RCB_RESTORED)) EXPECT_NE(name, "/link");
  EXPECT_TRUE(fs::is_directory(out_ + "/link/inside")) << "what stood there is left";
  EXPECT_TRUE(fs::exists(out_ + "/empty")) << "the next object is restored";
}

}  // namespace
