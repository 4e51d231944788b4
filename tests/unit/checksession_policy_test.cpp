// The session check with fetching against the storage server stand-in: the
// server-defined options, then the node's policy set and the option classes
// resolved against it; the stand-in run in-process and as the kvopeer
// program with a node-policy file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "login_support.h"
#include "logincb.h"
#include "mem.h"
#include "peer_dialogue_support.h"
#include "policy.h"
#include "session_support.h"
#include "signon.h"
#include "sysinfo.h"

namespace {

// Both copy groups come from one local record that push_back copies, so its id can be changed
// between the two pushes. Class id 2 gives 20 for a backup group and 21 for an archive group,
// which keeps the ids within a test set distinct.
peer::ManagementClass managementClass(const std::string &name, uint32_t id, bool backup, bool archive) {
  peer::ManagementClass mc;
  mc.name = name;
  mc.id = id;
  peer::CopyGroup group;
  group.name = "STANDARD";
  group.id = id * 10;
  group.mode = 1;
  group.value4070 = static_cast<uint16_t>(id);
  group.value4080 = static_cast<uint16_t>(id);
  if (backup) mc.backupGroups.push_back(group);
  group.id = id * 10 + 1;
  if (archive) mc.archiveGroups.push_back(group);
  return mc;
}

// STANDARD (backup and archive copy groups) and ARCHONLY (archive only).
peer::PolicySet twoClasses() {
  peer::PolicySet set;
  // The default is given twice, by name and by id, and both must fit the STANDARD entry below. The
  // grace id 9 belongs to neither class of the set.
  set.defaultClassName = "STANDARD";
  set.defaultClassId = 1;
  set.graceClassId = 9;
  set.classes = {managementClass("STANDARD", 1, true, true), managementClass("ARCHONLY", 2, false, true)};
  return set;
}

peer::ServerOptionItem serverOption(uint16_t id, const std::string &text) {
  peer::ServerOptionItem item;
  item.id = id;
  item.text = text;
  return item;
}

class CheckSessionFetch : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    rights_ = std::make_unique<PromptedSignOnRights>();
    // The process-wide option object is swapped for a new one, so options set by a test or sent by
    // a server do not reach other tests. The previous object is kept for TearDown to put back.
    savedObject_ = std::exchange(optionObjectP, new_optionObject(ctCLBackup, nullptr));
    ASSERT_NE(optionObjectP, nullptr);
  }
  void TearDown() override {
    // The session goes first, while the server still runs and the option values it was built on
    // still exist. Clearing the pointer lets TearDown run more than once per test, as the
    // table-driven tests need, and also without a session.
    if (sess_ != nullptr) delete_SessionObject(sess_);
    sess_ = nullptr;
    server_.reset();
    delete_optionObject(std::exchange(optionObjectP, savedObject_));
    rights_.reset();
    SessionTestBase::TearDown();
  }

  // The process's option values, made ready for a prompted sign-on of ALPHA
  // to the stand-in at port; the session works on the same values.
  void startSession(uint16_t port) {
    clientOptions *values = optionObjectP->options;
    values->commMethod = COMM_METHOD_TCPIP;
    values->passwordAccess = OPT_PASSWORD_PROMPT;
    values->tcpPortNum = port;
    std::strcpy(values->tcpServerAddr, "127.0.0.1");
    std::strcpy(values->machineName, "ALPHA");
    // The address, port and names must be in place before the session object is built from them.
    // Later changes through optionObjectP still count until the check runs, because the session
    // uses these same values.
    sess_ = new_SessionObject(values);
    ASSERT_NE(sess_, nullptr);
  }

  void startServer(const peer::NodePolicy &policy) {
    peer::ServerOptions options = dialogue::standardOptions();
    // The policy is filed under the node name that startSession signs on with. The server is
    // started before the session is built, since the session needs the port the server reports.
    options.nodePolicies["ALPHA"] = policy;
    server_ = dialogue::startServer(options);
    startSession(server_->port());
  }

  // The class override named by an option line, as the options file gives it.
  void setOption(const char *keyword, const char *value) {
    std::string line = std::string(keyword) + " " + value;
    // The parser gets a writable copy of the line. An ASSERT in a helper leaves only the helper,
    // so after a rejected option the calling test records the failure but continues.
    ASSERT_EQ(optionObjectP->optValidateAnyOptionStr(optionObjectP, line.data(), 1, OPT_SOURCE_FILE), 0) << line;
  }

  // Runs the session check with a login handler that is in place only for this call. The handler
  // answers the password event with the password and returns 0 for other events without touching
  // their record.
  int check() {
    ScopedLoginHandler handler([](uint16_t event, void *record) {
      if (event == LOGIN_EVENT_PASSWORD) std::strcpy(static_cast<passwordRecord_t *>(record)->password, "secret");
      return 0;
    });
    return CheckSession(sess_, bTrue);
  }

  // Counts the verbs of one code that the server received, leaving out its own replies. It reads
  // the in-process server's transcript, so it cannot be used when the peer is a separate program
  // and server_ is empty.
  size_t receivedCount(uint32_t code) const {
    size_t count = 0;
    for (const peer::TranscriptEntry &entry : server_->transcript().entries())
      if (entry.direction == peer::Direction::received && entry.code == code) ++count;
    return count;
  }

  PolicyObject *policyObject() const { return sess_->sessGetPolicy(sess_); }

  std::unique_ptr<PromptedSignOnRights> rights_;
  optionObject *savedObject_ = nullptr;
  std::unique_ptr<peer::Server> server_;
  Sess_o *sess_ = nullptr;
};

// One row of the table below. signedOff and setKept are separate because the failures differ: a
// missing or malformed set leaves nothing behind, while a bad DIRMC or ARCHMC ends the session
// with the set still held.
struct PolicyCase {
  const char *name;
  std::function<void(peer::PolicySet &)> change;  // applied to twoClasses()
  bool noSet;
  const char *dirMC;   // DIRMC option, or NULL
  const char *archMC;  // ARCHMC option, or NULL
  int expected;
  bool signedOff;      // the check ended the session
  bool setKept;
};

TEST_F(CheckSessionFetch, PolicySetAndOptionClasses) {
  // The lower-case archonly must lead to the code for a missing backup copy group, not to the one
  // for an unknown class, so the option has to reach ARCHONLY in spite of its case.
  const PolicyCase cases[] = {
      {"a usable set", [](peer::PolicySet &) {}, false, nullptr, nullptr, 0, false, true},
      {"no default class", [](peer::PolicySet &set) { set.defaultClassName = "GOLD"; }, false, nullptr, nullptr,
       RC_POLICY_NO_DEFAULT_CLASS, true, false},
      {"two backup copy groups",
       [](peer::PolicySet &set) { set.classes[0].backupGroups.push_back(set.classes[0].backupGroups[0]); }, false,
       nullptr, nullptr, RC_POLICY_SECOND_BACKUP_GROUP, true, false},
      {"two archive copy groups",
       [](peer::PolicySet &set) { set.classes[1].archiveGroups.push_back(set.classes[1].archiveGroups[0]); },
       false, nullptr, nullptr, RC_POLICY_SECOND_ARCHIVE_GROUP, true, false},
      {"no set", [](peer::PolicySet &) {}, true, nullptr, nullptr, RC_POLICY_NOT_FOUND, true, false},
      {"unknown DIRMC", [](peer::PolicySet &) {}, false, "GOLD", nullptr, RC_POLICY_DIRMC_UNKNOWN, true, true},
      {"DIRMC without backup copy group", [](peer::PolicySet &) {}, false, "archonly", nullptr,
       RC_POLICY_DIRMC_NO_BACKUP_GROUP, true, true},
      {"unknown ARCHMC", [](peer::PolicySet &) {}, false, nullptr, "GOLD", RC_POLICY_ARCHMC_UNKNOWN, true, true},
  };
  for (const PolicyCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp once, so each round first undoes the previous state
    // and then builds its own. Without this, options and policy of one case would carry over to
    // the next.
    TearDown();
    SetUp();
    peer::NodePolicy settings;
    // With noSet the policySet member stays unset and the row's change is not called, so the node
    // exists on the server without a policy set.
    if (!c.noSet) {
      settings.policySet = twoClasses();
      c.change(*settings.policySet);
    }
    startServer(settings);
    if (c.dirMC != nullptr) setOption("DIRMC", c.dirMC);
    // ARCHMC comes from the command line, whose parser stores the name.
    if (c.archMC != nullptr) optionObjectP->options->archMC.name = KVO_STRDUP(c.archMC);
    EXPECT_EQ(check(), c.expected);
    EXPECT_EQ(sess_->sessIsSignedOn(sess_), c.signedOff ? bFalse : bTrue);
    if (c.signedOff) {
      EXPECT_TRUE(dialogue::served(*server_, 1));
    }
    EXPECT_EQ(receivedCount(20), c.signedOff ? 1u : 0u);  // SignOff
    // Asks for the policy header even after a failed check, which shows whether the set was kept
    // or dropped.
    EXPECT_EQ(policyObject()->psqGetPolHdr(policyObject(), 0) != nullptr, c.setKept);
  }
}

TEST_F(CheckSessionFetch, UsableSetBindsTheDirectoryClass) {
  peer::NodePolicy settings;
  settings.policySet = twoClasses();
  startServer(settings);
  ASSERT_EQ(check(), 0);
  // No DIRMC option is given here, so the directory class has to come from the set itself.
  // STANDARD is both the default class and the one class with a backup copy group.
  pmMgmtClass *dirClass = policyObject()->psqGetOverRideMC(policyObject(), PS_KIND_DIRMC)->classP;
  ASSERT_NE(dirClass, nullptr);
  EXPECT_STREQ(dirClass->name, "STANDARD");
  EXPECT_EQ(receivedCount(162), 1u);  // the option query came first
}

// The source is tested as bits, so a statement counts if it carries either of the two server
// flags. Statements from the options file are passed over, and an empty list gives 0.
size_t serverStatements(const OptInclExcl *list) {
  size_t count = 0;
  for (; list != nullptr; list = list->next)
    if (list->source & (OPT_SOURCE_SERVER | OPT_SOURCE_SERVER_FORCED)) ++count;
  return count;
}

TEST_F(CheckSessionFetch, SecondCheckKeepsOneCopyOfEachServerStatement) {
  peer::NodePolicy settings;
  settings.policySet = twoClasses();
  // Option 222 carries its keyword in the text, so the same number serves for the include and the
  // exclude statement.
  settings.optionSet = std::vector<peer::OptionRecord>{
      {serverOption(222, "INCLUDE /home/.../* STANDARD"), serverOption(222, "EXCLUDE /tmp/*")}};
  startServer(settings);
  setOption("EXCLUDE", "/var/cache/*");
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(serverStatements(optionObjectP->options->fileInExList), 2u);
  // The second check asks for the options again and receives the same two statements. If the
  // earlier ones were not replaced, the list would hold four from the server and five in all,
  // instead of two and three.
  ASSERT_EQ(check(), 0);
  EXPECT_EQ(receivedCount(162), 2u);
  EXPECT_EQ(serverStatements(optionObjectP->options->fileInExList), 2u);
  size_t all = 0;
  for (const OptInclExcl *entry = optionObjectP->options->fileInExList; entry != nullptr; entry = entry->next) ++all;
  EXPECT_EQ(all, 3u);  // the file's own statement stays
  // The include statement from the server got its class.
  for (const OptInclExcl *entry = optionObjectP->options->fileInExList; entry != nullptr; entry = entry->next)
    if (entry->mode == INCL_EXCL_INCLUDE) {
      ASSERT_NE(entry->mcP, nullptr);
      EXPECT_STREQ(entry->mcP->name, "STANDARD");
    }
}

// A DOMAIN value the server sends is taken as it stands: no reference in it
// is expanded from the client's environment.
TEST_F(CheckSessionFetch, ServerDomainValueStaysLiteral) {
  const char *saved = getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned. Afterwards
  // the pointer only tells whether HOME was set at all.
  std::string savedHome = saved != nullptr ? saved : "";
  setenv("HOME", "/kvo-home-of-the-test", 1);
  peer::NodePolicy settings;
  settings.policySet = twoClasses();
  settings.optionSet = std::vector<peer::OptionRecord>{{serverOption(OPT_DOMAIN, "${HOME}")}};
  startServer(settings);
  int rc = check();
  // HOME is put back before the first assertion, so a failed check cannot leave the changed value
  // to later tests.
  if (saved != nullptr) setenv("HOME", savedHome.c_str(), 1);
  else unsetenv("HOME");
  ASSERT_EQ(rc, 0);
  std::vector<std::string> names;
  for (const DomainEntry *entry = optionObjectP->options->domainList; entry != nullptr; entry = entry->next)
    names.push_back(entry->name);
  // Both sides are checked: the literal text must be in the list, and the directory it would
  // expand to must not.
  EXPECT_NE(std::find(names.begin(), names.end(), "${HOME}"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "/kvo-home-of-the-test"), names.end());
}

// ---- The kvopeer program with a node-policy file ---------------------------------------------

class PeerProgram {
 public:
  // Starts the program with its standard output on a pipe and waits until it prints its port. If
  // the pipe, the exec or the read fails, the port stays 0, which the test checks before it
  // connects.
  PeerProgram(const char *flag, const std::string &file) {
    int output[2];
    if (pipe(output) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(output[1], 1);
      execl(KVO_PEER_PROGRAM, "kvopeer", "--node", "alpha:secret", flag, file.c_str(), static_cast<char *>(nullptr));
      // Reached only if exec failed. _exit ends the child without running the test program's exit
      // handlers or flushing its copied output buffers.
      _exit(127);
    }
    // The parent must give up its write end. Otherwise a child that dies without printing would
    // never cause an end of file, and the read below would wait forever.
    close(output[1]);
    FILE *lines = fdopen(output[0], "r");
    if (fscanf(lines, "%u", &port_) != 1) port_ = 0;
    fclose(lines);
  }
  ~PeerProgram() {
    // pid_ is still -1 if the pipe or the fork failed, and kill with -1 would signal every process
    // this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  uint16_t port() const { return static_cast<uint16_t>(port_); }

 private:
  pid_t pid_ = -1;
  unsigned port_ = 0;
};

// The policy rows as a node-policy file of their own and among the other
// settings of the configuration file.
TEST_F(CheckSessionFetch, AgainstTheProgramWithPolicyRows) {
  // The rows and the program's --node argument spell the node in lower case, while the session
  // signs on as ALPHA.
  const std::string rows = "node alpha\n"
                           "policy-set GOLD 5 6\n"
                           "class GOLD 5\n"
                           "backup-group STANDARD 51 0 2 1 30 60 2 1 BACKUPPOOL\n"
                           "archive-group STANDARD 52 0 365 2 2 ARCHIVEPOOL\n"
                           "server-option 222 free EXCLUDE.DIR /tmp/x\n"
                           "server-option 149 force yes\n";
  struct Case {
    const char *flag;
    std::string file;
  } cases[] = {
      {"--node-policy", "# ALPHA's policy set and options\n" + rows},
      {"--config", "node beta other\nauthentication on\n" + rows + "clock 1767225600\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flag);
    TearDown();
    SetUp();
    // The process id in the name keeps test programs running at the same time from sharing a file.
    std::string path = (std::filesystem::temp_directory_path() / ("kvopeer.rows." + std::to_string(getpid()))).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts.
    std::ofstream(path) << c.file;
    PeerProgram program(c.flag, path);
    ASSERT_NE(program.port(), 0);
    startSession(program.port());
    EXPECT_EQ(check(), 0);
    std::filesystem::remove(path);
    pmMgmtClass *mc = policyObject()->psqGetMC(policyObject(), "GOLD", 0);
    ASSERT_NE(mc, nullptr);
    ASSERT_NE(mc->backupGroup, nullptr);
    // The values can be traced to the rows: 51 is the first number of the backup-group row, and
    // 365, the third number of the archive-group row, arrives in value4080. Option 149 turns
    // compression on.
    EXPECT_EQ(mc->backupGroup->id, 51u);
    EXPECT_EQ(mc->archiveGroup->value4080, 365);
    EXPECT_EQ(optionObjectP->options->compression, bTrue);
    ASSERT_NE(optionObjectP->options->dirExList, nullptr);
    EXPECT_EQ(optionObjectP->options->dirExList->source, OPT_SOURCE_SERVER);
  }
}

}  // namespace
