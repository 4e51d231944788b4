// A signed-on session with the stand-in and a directory of local files for
// the tests of the transaction list, the object sender and the commit loop:
// files made on demand, bound to a management class of the test's own,
// queued through the transaction list and followed on the stand-in's
// transcript and store.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backobj.h"
#include "fileio.h"
#include "filespec.h"
#include "login_support.h"
#include "logincb.h"
#include "mem.h"
#include "optclient.h"
#include "options.h"
#include "peer_dialogue_support.h"
#include "policy.h"
#include "session_support.h"
#include "signon.h"
#include "txnlist.h"

namespace txntest {

using peer::Bytes;

// One callback call as the test saw it.
struct Call {
  int code;
  int rc;         // the item's rc, or the failure record's
  uint32_t kind;  // the item's kind, or the progress record's
  std::string name;
  uint64_t bytes;  // progress records
};

class TxnFixture : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    rights_ = std::make_unique<PromptedSignOnRights>();
    savedObject_ = std::exchange(optionObjectP, new_optionObject(ctCLBackup, nullptr));
    ASSERT_NE(optionObjectP, nullptr);
    char pattern[] = "/tmp/kvo_txn_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    calls_.clear();
    answer_ = nullptr;
    fetch_ = false;
    group_.serialization = TXN_SERIAL_SHARED_DYNAMIC;
    group_.destination = destination_;
    group_.id = 10;
    class_.backupGroup = &group_;
    class_.archiveGroup = &archiveGroup_;
    class_.id = 1;
    archiveGroup_.id = 11;
    archiveGroup_.serialization = TXN_SERIAL_SHARED_DYNAMIC;
    archiveGroup_.destination = destination_;
  }
  void TearDown() override {
    tlDeleteTransaction(std::exchange(list_, nullptr));
    if (sess_ != nullptr) delete_SessionObject(std::exchange(sess_, nullptr));
    server_.reset();
    for (fileSpec_t *spec : specs_) fmDeleteFileSpec(spec);
    specs_.clear();
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    delete_optionObject(std::exchange(optionObjectP, savedObject_));
    rights_.reset();
    SessionTestBase::TearDown();
  }

  clientOptions *options() const { return optionObjectP->options; }

  // The stand-in with these options and fault rules, a signed-on session of
  // ALPHA and a transaction list sized from the options.
  void start(peer::ServerOptions serverOptions = dialogue::standardOptions(), std::vector<std::string> rules = {},
             bool largeBuffers = false) {
    for (const std::string &text : rules) {
      peer::FaultRule rule;
      std::string error;
      ASSERT_TRUE(peer::parseFaultRule(text, rule, error)) << text << ": " << error;
      serverOptions.faults.push_back(rule);
    }
    server_ = std::make_unique<peer::Server>(serverOptions);
    ASSERT_EQ(server_->start(), 0);
    server_->runInBackground();
    clientOptions *values = options();
    values->commMethod = COMM_METHOD_TCPIP;
    values->passwordAccess = OPT_PASSWORD_PROMPT;
    values->tcpPortNum = server_->port();
    values->useExtendedDataVerb = largeBuffers ? bTrue : bFalse;
    std::strcpy(values->tcpServerAddr, "127.0.0.1");
    std::strcpy(values->machineName, "ALPHA");
    if (values->maxTxnByteLimit == 0) values->maxTxnByteLimit = 25600 * 1024;
    sess_ = new_SessionObject(values);
    ASSERT_NE(sess_, nullptr);
    ASSERT_EQ(signOn(), 0);
    fsID_ = server_->store().addFileSpace("ALPHA", dir_);
    list_ = tlNewTransaction(sess_, &TxnFixture::record, 0, this);
    ASSERT_NE(list_, nullptr);
    ASSERT_NE(tlInitialzeEx(list_, static_cast<uint32_t>(values->maxTxnByteLimit),
                            sess_->sessGetUint16(sess_, SESS_KEY_MAX_TXN_OBJECTS),
                            static_cast<uint8_t>(values->msgMode)),
              nullptr);
    ASSERT_EQ(tlInit(list_), 0);
  }

  int signOn() {
    ScopedLoginHandler handler([](uint16_t event, void *record) {
      if (event == LOGIN_EVENT_PASSWORD) std::strcpy(static_cast<passwordRecord_t *>(record)->password, "secret");
      return 0;
    });
    return CheckSession(sess_, fetch_ ? bTrue : bFalse);
  }

  // ---- Local objects ----

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  void writeFile(const std::string &name, const Bytes &content) {
    FILE *file = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (!content.empty()) {
      ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    }
    std::fclose(file);
  }

  fileSpec_t *spec(const std::string &name) {
    fileSpec_t *made = fmNewFileSpec(dir_.c_str(), "", ("/" + name).c_str());
    made->fsID = fsID_;
    specs_.push_back(made);
    return made;
  }

  // The attributes of the object, bound to the test's class.
  Attrib bound(fileSpec_t *object, int followLinks = 0) {
    Attrib attrib{};
    EXPECT_EQ(fioGetAttrib(object, &attrib, followLinks), 0);
    attrib.managementClass = &class_;
    attrib.classId = class_.id;
    attrib.copyGroupId = group_.id;
    attrib.flags = static_cast<uint8_t>(attrib.flags | 1);
    return attrib;
  }

  // Queues a file of the given content as kind 1.
  int queueFile(const std::string &name, const Bytes &content, uint32_t kind = TXN_KIND_FILE) {
    writeFile(name, content);
    fileSpec_t *object = spec(name);
    Attrib attrib = bound(object);
    return tlBackObj(list_, kind, object, &attrib);
  }

  // ---- What the stand-in saw ----

  std::vector<Bytes> received(uint32_t code) const { return receivedVerbsOf(*server_, code); }
  std::vector<uint32_t> receivedCodes() const { return receivedCodesOf(*server_); }
  // Transactions the client ended: its EndTxn verbs.
  size_t transactions() const { return received(19).size(); }
  std::vector<peer::BackupVersion> versions() const { return server_->store().versions("ALPHA"); }

  std::vector<int> codes() const {
    std::vector<int> out;
    for (const Call &call : calls_) out.push_back(call.code);
    return out;
  }
  std::vector<Call> callsOf(int code) const {
    std::vector<Call> out;
    for (const Call &call : calls_)
      if (call.code == code) out.push_back(call);
    return out;
  }

  // The callback: every call recorded, answered by answer_ (140 by default).
  static int record(int code, void *argument, void *data) {
    auto *self = static_cast<TxnFixture *>(data);
    Call call{code, 0, 0, "", 0};
    if (code == BA_CB_PROGRESS) {
      auto *progress = static_cast<baProgressRecord *>(argument);
      call.kind = progress->kind;
      call.bytes = (static_cast<uint64_t>(progress->bytes.hi) << 32) | progress->bytes.lo;
    } else if (code == BA_CB_OPERATION_FAILED) {
      call.rc = static_cast<int>(static_cast<baFailureRecord *>(argument)->rc);
    } else if (code >= BA_CB_SEND_OBJECT && code <= BA_CB_MEDIA_WAIT && code != BA_CB_EXAMINED) {
      auto *item = static_cast<TxnBlock *>(argument);
      call.rc = item->rc;
      call.kind = item->kind;
      if (item->fileSpec != nullptr && item->fileSpec->ll != nullptr) call.name = item->fileSpec->ll;
    }
    self->calls_.push_back(call);
    return self->answer_ ? self->answer_(code, argument) : RC_CALLBACK_CONTINUE;
  }

  std::unique_ptr<peer::Server> server_;
  Sess_o *sess_ = nullptr;
  TxnList *list_ = nullptr;
  std::string dir_;
  uint32_t fsID_ = 0;
  std::vector<Call> calls_;
  std::function<int(int, void *)> answer_;
  bool fetch_ = false;  // the sign-on fetches the node's policy set
  char destination_[16] = "DISKPOOL";
  pmBackupCopyGroup group_{};
  pmArchiveCopyGroup archiveGroup_{};
  pmMgmtClass class_{};

 private:
  std::unique_ptr<PromptedSignOnRights> rights_;
  optionObject *savedObject_ = nullptr;
  std::vector<fileSpec_t *> specs_;
};

// Bytes of a pseudo-random generator: they do not compress.
inline Bytes randomBytes(size_t count, uint32_t seed = 12345) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<unsigned char>(seed >> 16);
  }
  return bytes;
}

}  // namespace txntest
