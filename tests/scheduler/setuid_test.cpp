// SCHEDULE from set-user-id copies of kvoc, started by an ordinary user as
// an installed system would have them: a copy owned by root (or by another
// user) refuses to schedule and runs nothing; a copy the user owns runs the
// schedule's shell commands with the user's own ids.
//
// A program that runs with other rights takes its installation from the
// fixed directory /usr/zemo, not from the environment; each run gets a
// /usr/zemo of its own through an overlay in a mount namespace of its own,
// which no other process sees.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kvoc_support.h"
#include "schedules.h"
#include "setuid_support.h"
#include "transcript.h"

using namespace kvoctest;
namespace fs = std::filesystem;

namespace {

// The child's exit statuses when it could not start the program.
constexpr int namespaceFailed = 120;
constexpr int idsFailed = 121;

// The window far ahead of the stand-in's clock; the event is due at once.
const std::string dueNow = "4102444800 600";

class SetUidSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) SKIP_OR_FAIL("installing set-user-id copies needs root");
    std::string parent = setUidCapableParent();
    if (parent.empty()) SKIP_OR_FAIL("no directory searchable by all on a file system without nosuid");
    std::string pattern = parent + "/sched-setuid-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    // Ids of this test process's own, so that tests running at the same
    // time never share them.
    user_ = static_cast<uid_t>(200000 + getpid());
    group_ = static_cast<gid_t>(200000 + getpid());
    otherGroup_ = static_cast<gid_t>(300000 + getpid());
    home_ = dir_ + "/home";
    zemo_ = dir_ + "/upper/zemo";
    fs::create_directories(home_);
    fs::create_directories(zemo_);
    fs::create_directories(dir_ + "/work");
    for (const std::string &path : {dir_ + "/upper", zemo_, home_}) ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    // The user writes its logs in its home and, when the environment is
    // not taken, in the installation directory.
    ASSERT_EQ(chown(home_.c_str(), user_, group_), 0);
    ASSERT_EQ(chown(zemo_.c_str(), user_, group_), 0);
    program_ = dir_ + "/kvoc";
    fs::copy_file(KVO_KVOC_INSTALLED, program_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // The installation (repository and kvo.sys with the stand-in's port and
  // the given options) in the user's home and in /usr/zemo.
  void install(uint16_t port, const std::string &options) {
    Installation installation(port, "", options);
    for (const std::string &target : {home_, zemo_}) {
      for (const char *name : {"kvcameng.txt", "kvo.sys"}) {
        fs::copy_file(installation.dir().file(name), target + "/" + name, fs::copy_options::overwrite_existing);
        ASSERT_EQ(chmod((target + "/" + name).c_str(), 0644), 0);
      }
    }
  }

  // The copy of kvoc owned by owner and group with the mode given.
  void setProgram(uid_t owner, gid_t group, mode_t mode) {
    ASSERT_EQ(chown(program_.c_str(), owner, group), 0);
    // chown clears the set-id bits: the mode comes after it.
    ASSERT_EQ(chmod(program_.c_str(), mode), 0);
  }

  // The copy run by the user in its home, standard input empty.
  Outcome run(const std::vector<std::string> &arguments) {
    std::vector<std::string> words = {program_};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> settings = {"KVO_DIR=" + home_, "KVO_LOG=" + home_, "HOME=" + home_,
                                         "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
    std::string overlay = "lowerdir=/usr,upperdir=" + dir_ + "/upper,workdir=" + dir_ + "/work";
    std::string outPath = dir_ + "/stdout", errPath = dir_ + "/stderr";
    // Everything the child needs is made before the fork: the stand-in's
    // threads may hold the allocator's lock.
    std::vector<char *> argv, envp;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string &setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    uid_t user = user_;
    gid_t group = group_;
    pid_t child = fork();
    if (child == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("overlay", "/usr", "overlay", 0, overlay.c_str()) != 0)
        _exit(namespaceFailed);
      if (chdir(home_.c_str()) != 0 || setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
          setresuid(user, user, user) != 0)
        _exit(idsFailed);
      alarm(60);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    Outcome outcome;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    outcome.out = readFile(outPath);
    outcome.err = readFile(errPath);
    return outcome;
  }

  std::string mark(const std::string &name) const { return home_ + "/" + name; }

  // A shell command that writes its ids into the mark of that name: the
  // effective and real uid, the effective and real gid, one a line, then
  // the kernel's lines of the real, effective, saved and file-system uids
  // and gids (a saved id of the program's owner or group would let the
  // shell take those rights back).
  std::string idsInto(const std::string &name) const {
    std::string file = mark(name);
    return "id -u > " + file + "; id -ru >> " + file + "; id -g >> " + file + "; id -rg >> " + file +
           "; grep ^Uid: /proc/$$/status >> " + file + "; grep ^Gid: /proc/$$/status >> " + file;
  }
  // What idsInto writes for the user.
  std::string usersIds() const {
    std::string uid = std::to_string(user_), gid = std::to_string(group_);
    return uid + "\n" + uid + "\n" + gid + "\n" + gid + "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid +
           "\nGid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid + "\n";
  }

  std::string dir_, home_, zemo_, program_;
  uid_t user_ = 0;
  gid_t group_ = 0, otherGroup_ = 0;
};

std::vector<std::string> standIn(const std::string &command) {
  std::vector<std::string> lines = configuration();
  lines.push_back("schedule ALPHA NIGHTLY " + dueNow + " 6 - " + command);
  lines.push_back("schedule-options ALPHA NIGHTLY");
  lines.push_back("schedule-minutes ALPHA NIGHTLY 0");
  return lines;
}

size_t countCode(peer::Server &server, uint32_t code) {
  size_t found = 0;
  for (uint32_t each : receivedCodes(server)) found += each == code;
  return found;
}

struct RefusedCase {
  const char *name;
  bool ownedByRoot;  // else by another ordinary user
};

class SetUidScheduleRefused : public SetUidSchedule, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SetUidScheduleRefused, ACopyOfAnotherOwnerGivesTheMessageAndRunsNothing) {
  Peer peer(standIn("touch " + mark("action")));
  install(peer.port(), "   SCHEDCOMPLETEACTION QUIT\n   PRESCHEDULECMD \"touch " + mark("pre") +
                           "\"\n   POSTSCHEDULECMD \"touch " + mark("post") + "\"\n");
  uid_t owner = GetParam().ownedByRoot ? 0 : user_ + 7;
  setProgram(owner, 0, 04755);
  Outcome outcome = run({"schedule", "-password=SECRET1"});
  if (outcome.status == namespaceFailed) SKIP_OR_FAIL("no mount namespace with an overlay on /usr here");
  ASSERT_NE(outcome.status, idsFailed);
  EXPECT_EQ(outcome.signal, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.out), 1817)) << outcome.out << outcome.err;
  for (const char *name : {"pre", "action", "post"}) EXPECT_FALSE(fs::exists(mark(name))) << name;
  EXPECT_EQ(countCode(peer.server(), peer::verbCSQryPending), 0u);
  EXPECT_EQ(countCode(peer.server(), peer::verbCSStartOp), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SetUidScheduleRefused,
                         ::testing::Values(RefusedCase{"OwnedByRoot", true}, RefusedCase{"OwnedByAnotherUser", false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct OwnCopyCase {
  const char *name;
  bool setGroupId;  // also set-group-id, to a group the user is not in
};

class SetUidScheduleOwnCopy : public SetUidSchedule, public ::testing::WithParamInterface<OwnCopyCase> {};

TEST_P(SetUidScheduleOwnCopy, TheCommandsRunWithTheUsersOwnIds) {
  Peer peer(standIn(idsInto("action")));
  install(peer.port(), "   SCHEDCOMPLETEACTION QUIT\n   PRESCHEDULECMD \"" + idsInto("pre") +
                           "\"\n   POSTSCHEDULECMD \"" + idsInto("post") + "\"\n");
  if (GetParam().setGroupId) {
    setProgram(user_, otherGroup_, 06755);
  } else {
    setProgram(user_, group_, 04755);
  }
  Outcome outcome = run({"schedule", "-password=SECRET1"});
  if (outcome.status == namespaceFailed) SKIP_OR_FAIL("no mount namespace with an overlay on /usr here");
  ASSERT_NE(outcome.status, idsFailed);
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 1817)) << outcome.out;
  for (const char *name : {"pre", "action", "post"})
    EXPECT_EQ(readFile(mark(name)), usersIds()) << name << outcome.out;
  EXPECT_EQ(countCode(peer.server(), peer::verbCSResults), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SetUidScheduleOwnCopy,
                         ::testing::Values(OwnCopyCase{"SetUserId", false}, OwnCopyCase{"SetUserAndGroupId", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
