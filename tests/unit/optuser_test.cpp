// The user check by USERS and GROUPS: on identities of our own, and in a
// child process that really runs as an unprivileged user in twelve groups.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "optdisplay.h"
#include "options_support.h"
#include "sysinfo.h"

namespace {

// The names of the identities below; ids without an entry have no name.
const std::map<uint32_t, std::string> userNames = {{0, "root"}, {1001, "alice"}, {1002, "alicia"}, {1003, "bob"}};
// Group 100, the usual primary group in the cases below, and id 70, the last of the twelve-group
// lists, have no entry, so they can only produce an empty name.
const std::map<uint32_t, std::string> groupNames = {
    {0, "root"},  {50, "staff"}, {60, "g60"}, {61, "g61"}, {62, "g62"}, {63, "g63"},
    {64, "g64"},  {65, "g65"},   {66, "g66"}, {67, "g67"}, {68, "g68"}, {69, "g69"},
};

// Takes the place of the system's name lookup in check(). An id without an entry gives an empty
// string rather than an error, any kind other than ID_KIND_USER is looked up among the groups, and
// snprintf cuts a long name to the caller's buffer and still terminates it.
void namesOfTheTable(uint32_t id, int kind, char *name, size_t size) {
  const auto &names = kind == ID_KIND_USER ? userNames : groupNames;
  auto found = names.find(id);
  std::string text = found != names.end() ? found->second : "";
  std::snprintf(name, size, "%s", text.c_str());
}

struct Identity {
  uint32_t uid;
  uint32_t gid;
  std::vector<uint32_t> groups;
};

// The supplementary groups with staff (50) at the given place (1 first).
std::vector<uint32_t> groupsWithStaffAt(size_t place, size_t count) {
  std::vector<uint32_t> groups;
  for (uint32_t id = 60; groups.size() < count; ++id) groups.push_back(id);
  // The insert makes the list one longer and pop_back drops the highest id again, so the size
  // stays count. Place 3 of 12 gives 60, 61, 50, 62 and so on up to 70. The place must lie in
  // 1..count: at count + 1 staff itself would be the one dropped.
  groups.insert(groups.begin() + static_cast<long>(place - 1), 50);
  groups.pop_back();
  return groups;
}

class UserCheckTest : public OptionTest {
 protected:
  int check(const Identity &who) {
    // The identity only borrows the group array, so who must live until the call returns.
    optUserIdentity identity = {who.uid, who.gid, who.groups.data(), static_cast<int>(who.groups.size()),
                                namesOfTheTable};
    return optCheckUserIdentity(obj_, &identity);
  }
  // One USERS and one GROUPS line; NULL for none.
  void lists(const char *users, const char *groups) {
    // The ASSERT macros return from this helper alone, not from the test that called it, so a
    // refused line is reported and the caller still goes on to its own check.
    ASSERT_EQ(optSetValidMode(obj_, VALID_SYSTEM), 0);
    if (users != nullptr) {
      ASSERT_EQ(validate("USERS", users), 0);
    }
    if (groups != nullptr) {
      ASSERT_EQ(validate("GROUPS", groups), 0);
    }
  }
  // USERS and GROUPS lines add up within an object, so each case of a table needs a new one, or
  // the names of the case before would still admit users. Pointers into the old object are invalid
  // afterwards.
  void freshObject() {
    delete_optionObject(obj_);
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
  }
};

TEST_F(UserCheckTest, UsersAndGroupsDecide) {
  struct Case {
    const char *title;
    const char *users;
    const char *groups;
    Identity who;
    int rc;
    const char *moreUsersLine = nullptr;
  };
  // 403 means the user is admitted and 404 that he is refused. With groupsWithStaffAt(9, 12) staff
  // stands behind eight other groups and is not seen, while place 8 still counts.
  const Case cases[] = {
      {"neither list: everybody", nullptr, nullptr, {1003, 100, {}}, 403},
      {"USERS names alice", "alice", nullptr, {1001, 100, {}}, 403},
      {"names are matched whole", "alice", nullptr, {1002, 100, {}}, 404},
      {"a longer listed name does not admit a shorter one", "alicia", nullptr, {1001, 100, {}}, 404},
      {"root always may", "alice", "staff", {0, 0, {}}, 403},
      {"a name among several, on a later line", "bob", nullptr, {1001, 100, {}}, 403, " x alice"},
      {"GROUPS: the primary group", nullptr, "staff", {1003, 50, {}}, 403},
      {"GROUPS: the first supplementary group", nullptr, "staff", {1003, 100, groupsWithStaffAt(1, 8)}, 403},
      {"GROUPS: the eighth supplementary group", nullptr, "staff", {1003, 100, groupsWithStaffAt(8, 8)}, 403},
      {"GROUPS: the ninth supplementary group is not seen", nullptr, "staff", {1003, 100, groupsWithStaffAt(9, 12)},
       404},
      {"GROUPS: twelve groups, staff third", nullptr, "staff", {1003, 100, groupsWithStaffAt(3, 12)}, 403},
      {"GROUPS: in none of them", nullptr, "staff", {1003, 100, {60, 61}}, 404},
      {"both lists: a listed user at once", "alice", "staff", {1001, 100, {}}, 403},
      {"both lists: otherwise the groups decide", "bob", "staff", {1001, 100, {50}}, 403},
      {"both lists: neither", "bob", "staff", {1001, 100, {60}}, 404},
      {"an id without a name is not found", "alice", "staff", {4711, 4711, {4712}}, 404},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.title);
    freshObject();
    lists(test.users, test.groups);
    // The second USERS line extends the first instead of replacing it: after "bob" and " x alice"
    // the user 1001 is admitted.
    if (test.moreUsersLine != nullptr) lists(test.moreUsersLine, nullptr);
    EXPECT_EQ(check(test.who), test.rc);
  }
}

TEST_F(UserCheckTest, OnlyTheBackupKindsAreChecked) {
  // The user checked is bob and only alice is listed, so 404 shows that the list was consulted and
  // 403 that the kind skips it.
  const std::pair<cliType_t, int> kinds[] = {
      {ctCLBackup, 404}, {ctGUIBackup, 404}, {ctCLAdmin, 403}, {ctGUIAdmin, 403},
      {ctGUISched, 403}, {ctCLAPI, 403},     {ctCLSpaceMGT, 403},
  };
  lists("alice", nullptr);
  for (const auto &[kind, rc] : kinds) {
    setKind(kind);
    EXPECT_EQ(check({1003, 100, {}}), rc) << kind;
  }
}

TEST_F(UserCheckTest, AnIncompleteObjectGives109) {
  // This is a shallow copy, so clearing privateData in it leaves obj_ intact. It shares whatever
  // else obj_ points to and must not be deleted as an object of its own.
  optionObject incomplete = *obj_;
  incomplete.privateData = nullptr;
  EXPECT_EQ(optCheckUser(&incomplete), 109);
  EXPECT_EQ(optCheckUser(nullptr), 109);
  obj_->privateData->environment &= ~ENV_DGUX;
  // No list is set, which would otherwise admit everybody with 403, so 109 shows that the
  // environment is tested before the lists.
  EXPECT_EQ(check({1001, 100, {}}), 109);
}

// The check in a process of an unprivileged user: the real ids and every
// group the system reports, however many there are.
class RealUserCheckTest : public UserCheckTest {
 protected:
  void SetUp() override {
    UserCheckTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    // Twelve named groups, none of them root's or the primary one.
    setgrent();
    // Only the number is kept, because the next getgrent call may overwrite the entry.
    for (const struct group *entry = getgrent(); entry != nullptr && named_.size() < 12; entry = getgrent())
      if (entry->gr_gid != 0 && entry->gr_gid != primary) named_.push_back(entry->gr_gid);
    endgrent();
    if (named_.size() < 12) GTEST_SKIP() << "fewer than twelve named groups";
    // The order the system reports them in.
    std::sort(named_.begin(), named_.end());
  }

  std::string nameOf(gid_t id) {
    const struct group *entry = getgrgid(id);
    return entry != nullptr ? entry->gr_name : "";
  }

  // The answer of optCheckUser in a child running as nobody in the groups.
  int checkInChild(const std::vector<gid_t> &groups) {
    pid_t child = fork();
    if (child == 0) {
      // The order matters: setgroups and setgid need the privilege that setuid gives up, so setuid
      // comes last.
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(primary) != 0 || setuid(65534) != 0) _exit(2);
      int rc = optCheckUser(obj_);
      // An exit status keeps only eight bits, and 403 would arrive as 147, so the answers travel
      // as 0 and 1. _exit also keeps the child from running the exit handlers and flushing the
      // buffers it inherited from the test process.
      _exit(rc == 403 ? 0 : rc == 404 ? 1 : 3);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    // Failures come back negative, -2 for a failed switch of ids and -3 for another answer, so
    // they cannot equal an expected code.
    return WEXITSTATUS(status) == 0 ? 403 : WEXITSTATUS(status) == 1 ? 404 : -WEXITSTATUS(status);
  }

  static constexpr gid_t primary = 65534;
  std::vector<gid_t> named_;
};

TEST_F(RealUserCheckTest, AUserInTwelveGroupsIsSeenInTheFirstEight) {
  struct Case {
    size_t place;  // of the listed group among the twelve, 1 first
    int rc;
  };
  const Case cases[] = {{3, 403}, {8, 403}, {9, 404}, {12, 404}};
  for (const Case &test : cases) {
    SCOPED_TRACE(test.place);
    freshObject();
    // Place 9 lists the group in named_[8]. The primary group was left out of named_, so a match
    // can only come from the supplementary groups.
    lists(nullptr, nameOf(named_[test.place - 1]).c_str());
    EXPECT_EQ(checkInChild(named_), test.rc);
  }
}

TEST_F(RealUserCheckTest, RootAndTheUsersOwnName) {
  const struct passwd *entry = getpwuid(65534);
  // The name loses its last character further down, and a single letter would leave nothing to
  // list.
  if (entry == nullptr || std::strlen(entry->pw_name) < 2) GTEST_SKIP() << "uid 65534 has no name";
  std::string name = entry->pw_name;
  lists(name.c_str(), nullptr);
  EXPECT_EQ(optCheckUser(obj_), 403);  // this process runs as root
  EXPECT_EQ(checkInChild({}), 403);
  freshObject();
  // The shortened name shows that names are matched whole, and the new object is needed because
  // the old one still lists the full name.
  lists(name.substr(0, name.size() - 1).c_str(), nullptr);
  EXPECT_EQ(checkInChild({}), 404);
}

}  // namespace
