// What a front end does around a backup, for the tests of the drivers: the
// file space registered (FSQry, FSAdd), for an incremental its backup start
// date set (fsIncrDateUpdate kind 8), the specification filled as the
// command-line client fills it, the driver run, and for an incremental the
// completion date set (kind 16) after a successful run. Selective backups
// and archives run through baSelective. Every callback call is recorded.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backobj.h"
#include "corrtable.h"
#include "fsregister.h"
#include "fsregistration.h"
#include "incremental.h"
#include "mounttab.h"
#include "optclient.h"
#include "session.h"
#include "txnlist_support.h"

namespace incrtest {

// One callback call.
struct Seen {
  int code;
  uint32_t kind;    // TxnBlock kind, or the progress kind
  int rc;           // TxnBlock rc, or the failure record's
  std::string name; // high-level + low-level name of the record's specification
  bool operator==(const Seen &) const = default;
};

// An operand as the command line gives it.
struct Operand {
  std::string hl;    // "" and ll "" for the whole file space
  std::string ll;
  bool subdirs = true;
  bool byDate = false;
  nfDate date{};
  uint8_t inventoryMode = 1;  // the whole file space's mode
  bool doRoot = true;
  MountEntry *mounts = nullptr;  // the mount points the mount table gives
  // Selective backup and archive (doRoot is then VOLINFORMATION).
  uint32_t type = BA_INCREMENTAL;  // BA_SELECTIVE or BA_ARCHIVE for baSelective
  std::string description;         // archive
  bool deleteFiles = false;        // archive
  bool dirsOnly = false;
  bool filesOnly = false;
};

struct Result {
  int rc = 0;
  int registration = 0;
  std::vector<Seen> seen;
  uint32_t anySent = 0;
  uint8_t inventoryMode = 0;

  std::vector<std::string> namesOf(int code, uint32_t kind) const {
    std::vector<std::string> out;
    for (const Seen &call : seen)
      if (call.code == code && call.kind == kind) out.push_back(call.name);
    return out;
  }
  size_t count(int code) const {
    size_t n = 0;
    for (const Seen &call : seen) n += call.code == code;
    return n;
  }
};

class FrontEnd {
 public:
  // answer: the callback's answer per code (140 when it returns 0).
  std::function<int(int, void *)> answer;

  Result run(Sess_o *sess, const std::string &fileSpace, const Operand &operand) {
    Result result;
    result_ = &result;
    fileSpec_t *spec = fmNewFileSpec(fileSpace.c_str(), operand.hl.c_str(), operand.ll.c_str());
    EXPECT_NE(spec, nullptr);
    fmSetMountEntry(spec, operand.mounts);
    result.registration = registerSpace(sess, fileSpace, spec);
    if (result.registration != 0) {
      fmDeleteFileSpec(spec);
      return result;
    }
    bool selective = operand.type == BA_SELECTIVE || operand.type == BA_ARCHIVE;
    if (!selective) result.rc = fsIncrDateUpdate(sess, spec->fsID, fileSpace.c_str(), FS_DATE_BACKUP_START, nullptr);
    if (result.rc != 0) {
      fmDeleteFileSpec(spec);
      return result;
    }
    BackupObj *object = baNewBackupObj(sess, &FrontEnd::record, this);
    EXPECT_NE(object, nullptr);
    uint32_t type = selective ? operand.type : operand.byDate ? uint32_t{BA_INCR_BY_DATE} : uint32_t{BA_INCREMENTAL};
    BackupSpec backup = baInitDefaultSpec(spec, type);
    if (selective)
      fillSelective(backup, operand);
    else
      fill(backup, operand);
    if (selective)
      result.rc = baSelective(object, &backup);
    else
      result.rc = operand.byDate ? baPartIncremental(object, &backup, const_cast<nfDate *>(&operand.date))
                                 : baIncremental(object, &backup);
    result.anySent = backup.anySent;
    result.inventoryMode = backup.inventoryMode;
    if (result.rc == 0 && !operand.byDate && !selective)
      result.rc = fsIncrDateUpdate(sess, spec->fsID, fileSpace.c_str(), FS_DATE_BACKUP_COMPLETE, nullptr);
    baDeleteBackupObj(object);
    fmDeleteFileSpec(spec);
    result_ = nullptr;
    return result;
  }

 private:
  static void fill(BackupSpec &backup, const Operand &operand) {
    bool whole = operand.hl.empty() && operand.ll.empty();
    bool wildcards = operand.ll.find_first_of("*?") != std::string::npos;
    bool all = operand.ll == "/*";
    backup.subdirs = operand.subdirs;
    backup.doRoot = operand.doRoot;
    if (whole) {
      backup.wholeFs = 1;
      backup.matchAll = 1;
      backup.hasWildcards = 1;
      backup.subdirs = 1;
      backup.inventoryMode = operand.inventoryMode;
    } else {
      backup.atFsRoot = operand.hl.empty();
      backup.inventoryMode = 2;
      backup.hasWildcards = wildcards;
      backup.matchAll = all;
      if (wildcards && !all) backup.filesOnly = 1;
      backup.sparseTree = backup.filesOnly;
    }
  }

  // As the command line fills a selective or archive specification.
  static void fillSelective(BackupSpec &backup, const Operand &operand) {
    backup.subdirs = operand.subdirs;
    backup.dirsOnly = operand.dirsOnly;
    backup.filesOnly = operand.filesOnly;
    backup.sparseTree = 1;
    backup.atFsRoot = operand.hl.empty();
    backup.doRoot = operand.doRoot || backup.atFsRoot;
    backup.hasWildcards = operand.ll.find_first_of("*?") != std::string::npos;
    backup.matchAll = operand.ll == "/*";
    if (operand.type == BA_ARCHIVE) {
      backup.description = operand.description.c_str();
      backup.deleteFiles = operand.deleteFiles;
    }
  }

  static int registerSpace(Sess_o *sess, const std::string &fileSpace, fileSpec_t *spec) {
    return registerFileSpace(sess, fileSpace.c_str(), spec);
  }

  static int record(int code, void *argument, void *data) {
    auto *self = static_cast<FrontEnd *>(data);
    Seen call{code, 0, 0, ""};
    auto nameOf = [](fileSpec_t *spec) {
      if (spec == nullptr) return std::string();
      return std::string(spec->hl != nullptr ? spec->hl : "") + (spec->ll != nullptr ? spec->ll : "");
    };
    if (code == BA_CB_PROGRESS) {
      call.kind = static_cast<baProgressRecord *>(argument)->kind;
    } else if (code == BA_CB_OPERATION_FAILED) {
      call.rc = static_cast<int>(static_cast<baFailureRecord *>(argument)->rc);
    } else if (code == BA_CB_EXAMINED) {
      auto *examined = static_cast<baExaminedRecord *>(argument);
      call.kind = examined->kind;
      call.name = nameOf(examined->fileSpec);
    } else if (code >= BA_CB_SEND_OBJECT && code <= BA_CB_MEDIA_WAIT) {
      auto *item = static_cast<TxnBlock *>(argument);
      call.kind = item->kind;
      call.rc = item->rc;
      call.name = nameOf(item->fileSpec);
    }
    if (self->result_ != nullptr) self->result_->seen.push_back(call);
    int answer = self->answer ? self->answer(code, argument) : 0;
    return answer != 0 ? answer : static_cast<int>(RC_CALLBACK_CONTINUE);
  }

  Result *result_ = nullptr;
};

// The fixture of the driver tests: the stand-in with a policy set, the
// node signed on without an owner (every user's objects are backed up),
// option statements, and files below the test directory.
class DriverFixture : public txntest::TxnFixture {
 protected:
  void SetUp() override {
    TxnFixture::SetUp();
    fetch_ = true;
    options()->NFStimeout = 0;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }

  void startWithPolicy(const peer::PolicySet &set, peer::ServerOptions serverOptions,
                       std::vector<std::string> rules = {}) {
    serverOptions.nodePolicies["ALPHA"].policySet = set;
    start(serverOptions, rules);
    // A node whose password the client keeps signs on without an owner.
    sess_->sessSetString(sess_, SESS_KEY_OWNER, "");
  }

  int statement(const char *keyword, const std::string &value) {
    char token[64];
    std::strcpy(token, keyword);
    std::string rest = value;
    return optValidateOption(optionObjectP, rest.data(), token, 1, 1, OPT_SOURCE_FILE);
  }

  void file(const std::string &name, const std::string &content = "data") {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    writeFile(name, peer::Bytes(content.begin(), content.end()));
  }
  void directory(const std::string &name) { std::filesystem::create_directories(path(name)); }
};

}  // namespace incrtest
