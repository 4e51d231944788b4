// Helpers of the restore tests: a session to the stand-in with a file space
// on a fresh local directory, versions stored at chosen moments (through
// the store or through the client's own backup verbs and the stand-in's
// clock), a restore object whose callback records every call and answers
// from a table, and the object records of files and directories.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "attribwire.h"
#include "backverbs.h"
#include "filespec.h"
#include "options.h"
#include "restore.h"
#include "restverbs.h"
#include "session_support.h"
#include "txnverbs.h"

namespace restoretest {

using Bytes = std::vector<unsigned char>;

// 2026-01-01 00:00:00 UTC and the moments after it.
constexpr int64_t T0 = 1767225600;
constexpr int64_t DAY = 86400;

struct Call {
  int code;
  int rc;
  uint64_t number;
  int kind;
  std::string path;   // the object's names in the callback block
  std::string destination;  // the destination name in the callback block, when set
};

// Records every callback and answers by code (140 when the table has none);
// answerFor, when set, decides instead.
struct Recorder {
  std::vector<Call> calls;
  std::map<int, int> answers;
  std::function<int(int code, int rc, int kind)> answerFor;

  std::vector<Call> of(int code) const {
    std::vector<Call> found;
    for (const Call &call : calls)
      if (call.code == code) found.push_back(call);
    return found;
  }
};

inline int recordCall(int code, rCallBackData *data, void *userData, int rc, kvUint64_t number, double, int kind) {
  auto *recorder = static_cast<Recorder *>(userData);
  Call call{code, rc, (static_cast<uint64_t>(number.hi) << 32) | number.lo, kind, "", ""};
  if (data->path != nullptr && data->name != nullptr) call.path = std::string(data->path) + data->name;
  if (data->destination != nullptr) {
    const char *full = fmGetFullName(data->destination);
    if (full != nullptr) call.destination = full;
  }
  recorder->calls.push_back(call);
  if (recorder->answerFor) return recorder->answerFor(code, rc, kind);
  auto found = recorder->answers.find(code);
  return found != recorder->answers.end() ? found->second : RA_CONTINUE;
}

inline Attrib fileRecord(uint32_t size, uint32_t mode = 0640, uint32_t mtime = T0 - 10 * DAY) {
  Attrib attrib{};
  attrib.platformCode = ATTRIB_PLATFORM_CODE;
  attrib.attribLevel = ATTRIB_LEVEL;
  attrib.dependentLevel = ATTRIB_DEPENDENT_LEVEL;
  attrib.type = 0x0249;
  attrib.size = pkSet64(0, size);
  attrib.mode = S_IFREG | mode;
  attrib.owner = getuid();
  attrib.group = getgid();
  attrib.modificationTime = mtime;
  attrib.changeTime = mtime;
  attrib.accessTime = mtime;
  return attrib;
}

inline Attrib directoryRecord(uint32_t mode = 0750, uint32_t mtime = T0 - 20 * DAY) {
  Attrib attrib = fileRecord(0, mode, mtime);
  attrib.type = 0x024A;
  attrib.mode = S_IFDIR | mode;
  return attrib;
}

inline Bytes attributeBlock(const Attrib &attrib) {
  Bytes block(ATTRIB_NET_SIZE);
  AttribToNet(block.data(), &attrib);
  AttribDepToNetDep(block.data() + ATTRIB_NET_FIXED_SIZE, &attrib);
  return block;
}

// The data stream of an object with these contents, behind the plain
// compression byte: what the backup side stores.
inline Bytes plainObjectData(const Bytes &contents) {
  Bytes out = {0, 4, 2, 0, 0, 0, 0};
  uint32_t length = static_cast<uint32_t>(contents.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

inline Bytes textBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The local date of a moment, as the client sends it.
inline nfDate dateOf(int64_t when) {
  time_t seconds = static_cast<time_t>(when);
  struct tm local;
  localtime_r(&seconds, &local);
  nfDate date;
  dateConvert(&local, &date);
  return date;
}

// The stored object of hl + ll on file space fs, owned by "ann" in class 9
// and copy group 7, without its data.
inline peer::StagedWork stagedWork(peer::StagedWork::Kind kind, uint32_t fs, const std::string &hl,
                                   const std::string &ll, const Attrib &attrib) {
  peer::StagedWork item;
  item.kind = kind;
  bool directory = (attrib.type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY;
  item.name = {fs, hl + ll.substr(0, 1), ll.substr(1), static_cast<uint8_t>(directory ? 2 : 1)};
  item.owner = "ann";
  item.managementClass = 9;
  item.copyGroup = 7;
  item.attributes = attributeBlock(attrib);
  return item;
}

// Commits item with its data into the store at when: the id it got.
inline peer::ObjectId storeWork(peer::Store &store, peer::StagedWork item, const Bytes &data, int64_t when) {
  EXPECT_TRUE(store.appendData(data.data(), data.size(), item.data));
  EXPECT_EQ(store.commit("", {item}, peer::wireDate(when)), 0);
  peer::ObjectId newest = 0;
  for (const peer::BackupVersion &version : store.versions(""))
    if (version.name == item.name && version.id > newest) newest = version.id;
  for (const peer::ArchiveCopy &copy : store.archives(""))
    if (copy.name == item.name && copy.id > newest) newest = copy.id;
  return newest;
}

struct SpecDelete {
  void operator()(fileSpec_t *spec) const { fmDeleteFileSpec(spec); }
};
using Spec = std::unique_ptr<fileSpec_t, SpecDelete>;

// A session to the stand-in; the file space is a fresh directory fs_
// (its id fsID_), the restore object obj_ reports to recorder_.
class RestoreTest : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    options_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(options_, nullptr);
    options_->options->NFStimeout = 0;
    options_->options->doSparseFile = bFalse;
    options_->options->mfsDevFd = -1;
    optionObjectP = options_;
    char pattern[] = "/tmp/kvo_restore_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    fs_ = base_ + "/fs";
    std::filesystem::create_directories(fs_);
    peer_ = std::make_unique<PeerSession>(serverOptions(), faults());
    ASSERT_EQ(peer_->open(), 0);
    fsID_ = peer_->server().store().addFileSpace("", fs_);
  }
  void TearDown() override {
    if (obj_ != nullptr) {
      rmDestroyRestSpec(&spec_);
      delete_RestoreObj(obj_);
    }
    peer_.reset();
    optionObjectP = nullptr;
    delete_optionObject(options_);
    std::filesystem::remove_all(base_);
    SessionTestBase::TearDown();
  }

  virtual peer::ServerOptions serverOptions() const { return peer::ServerOptions(); }
  virtual std::vector<std::string> faults() const { return {}; }

  Sess_o *sess() const { return peer_->sess(); }
  peer::Server &server() const { return peer_->server(); }

  // A name on the file space.
  Spec name(const std::string &hl, const std::string &ll) const {
    fileSpec_t *spec = fmNewFileSpec(fs_.c_str(), hl.c_str(), ll.c_str());
    if (spec != nullptr) spec->fsID = fsID_;
    return Spec(spec);
  }

  static peer::StagedWork work(peer::StagedWork::Kind kind, uint32_t fs, const std::string &hl,
                               const std::string &ll, const Attrib &attrib) {
    return stagedWork(kind, fs, hl, ll, attrib);
  }

  // Stores a backup version of hl + ll inserted at when; its id.
  peer::ObjectId put(const std::string &hl, const std::string &ll, const Attrib &attrib, const Bytes &data = {},
                     int64_t when = T0, peer::StagedWork::Kind kind = peer::StagedWork::Kind::backupInsert,
                     const std::string &description = "") {
    peer::StagedWork item = work(kind, fsID_, hl, ll, attrib);
    item.description = description;
    return storeWork(server().store(), item, data, when);
  }

  // Backs hl + ll up through the client's verbs, the stand-in's clock set
  // to when.
  void backUp(const std::string &hl, const std::string &ll, const Attrib &attrib, const Bytes &data, int64_t when) {
    server().setClock(when);
    Spec spec = name(hl, ll);
    Bytes block = attributeBlock(attrib);
    bool directory = (attrib.type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY;
    ASSERT_EQ(cuBeginTxn(sess()), 0);
    ASSERT_EQ(cuBackIns(sess(), spec.get(), directory ? 2 : 1, 9, 7, "ann", block.data(),
                        static_cast<uint16_t>(block.size()), 0, static_cast<uint32_t>(data.size()), MOUNT_WAIT_NO),
              0);
    Bytes verb = {0, 0, 7, 0xA5};
    verb.insert(verb.end(), data.begin(), data.end());
    verb[0] = static_cast<unsigned char>(verb.size() >> 8);
    verb[1] = static_cast<unsigned char>(verb.size());
    if (!data.empty()) {
      ASSERT_EQ(sess()->sessSendVerb(sess(), verb.data()), 0);
    }
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(cuEndTxn(sess(), &vote, &reason), 0);
    ASSERT_EQ(vote, TXN_VOTE_COMMIT) << static_cast<int>(reason);
  }

  // The restore object and its specification for the source, to the
  // destination (NULL: back to where the objects came from).
  void start(uint32_t operation, fileSpec_t *source, fileSpec_t *destination = nullptr) {
    obj_ = new_RestoreObj(sess(), operation == RM_OP_RESTORE ? RM_TYPE_RESTORE : RM_TYPE_RETRIEVE, recordCall,
                          &recorder_);
    ASSERT_NE(obj_, nullptr);
    ASSERT_EQ(rmInitDefaultSpec(obj_, &spec_, source, destination, operation), 0);
    // Without a sign-on the stand-in's session belongs to the node of the
    // empty name, which the store and ObjRtrv use.
    spec_.nodeName[0] = '\0';
    spec_.replaceMode = RM_REPLACE_YES;
    spec_.promptMode = RM_PROMPT_QUIET;
  }

  // The verbs of a code the stand-in received.
  std::vector<Bytes> receivedOf(uint8_t code) const {
    std::vector<Bytes> found;
    for (const Bytes &verb : peer_->received())
      if (verb.size() > 2 && verb[2] == code) found.push_back(verb);
    return found;
  }

  // A ping: the session still answers in step with the stand-in.
  bool sessionInStep() {
    if (peer_->ping() != 0) return false;
    return sess()->sessGetBufferP(sess())[2] == 24;
  }

  std::string readLocal(const std::string &path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  optionObject *options_ = nullptr;
  std::string base_;
  std::string fs_;
  uint32_t fsID_ = 0;
  std::unique_ptr<PeerSession> peer_;
  Recorder recorder_;
  RestoreObj *obj_ = nullptr;
  RestoreSpec spec_{};
};

}  // namespace restoretest
