// System information, set-uid rights, user and group names, shell commands.
#include "sysinfo.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvtypes.h"
#include "mem.h"

namespace {

namespace fs = std::filesystem;

// Checks the system information record, the search for the running program, the set-uid bracket,
// the id name cache, the terminal test and shell command execution against what the operating
// system itself reports. Expected values come from an independent route such as uname, the passwd
// and group databases or /proc/self/exe. Small scoped helpers create files and change the
// environment, then undo this when they go out of scope, because the tests share one process.
// Set-uid behaviour cannot be seen in the test process, so probe programs are installed as root,
// run in a forked child under another user, and their printed ids compared as text.
std::string ownProgramFile() { return fs::read_symlink("/proc/self/exe").string(); }

// A fresh directory, removed with everything in it afterwards.
class TemporaryDirectory {
 public:
  // mkdtemp replaces the X characters in place, so it needs a writable copy with its own
  // terminating zero. On failure path_ stays empty, which callers test before they build file
  // names from it.
  explicit TemporaryDirectory(const std::string &parent = fs::temp_directory_path().string()) {
    std::string pattern = parent + "/sysinfo-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor. An empty
  // path means that nothing was created.
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // Not copyable, because the first copy destroyed would delete the directory the other still
  // uses.
  TemporaryDirectory(const TemporaryDirectory &) = delete;
  TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The temporary stream is closed at the end of its statement, so the content is on file before the
// mode changes. The explicit chmod is needed because a newly created file gets its mode from the
// umask and has no execute bits.
void writeFile(const std::string &path, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\n";
  chmod(path.c_str(), mode);
}

// Sets an environment variable while alive.
class ScopedEnvironment {
 public:
  // The old value is copied before setenv runs, since the pointer from getenv may no longer be
  // valid once the variable changes.
  ScopedEnvironment(const char *name, const std::string &value) : name_(name) {
    const char *old = getenv(name);
    hadValue_ = old != nullptr;
    if (hadValue_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // A variable that was unset is removed again rather than set to an empty text, because
    // programs can tell the two apart.
    if (hadValue_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment &) = delete;
  ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

 private:
  // Keeps the caller's pointer without copying the text, so the name must outlive this object; the
  // callers here pass literals.
  const char *name_;
  bool hadValue_;
  std::string old_;
};

// ---- The record ---------------------------------------------------------------

TEST(SystemInfoTest, RecordHoldsThisPlatformsValues) {
  SystemInfo *info = kvGetSystemInfo();
  ASSERT_NE(info, nullptr);
  // The second call must return the same address, so pointers to the record held elsewhere stay
  // usable.
  EXPECT_EQ(kvGetSystemInfo(), info) << "built once";
  struct utsname system;
  ASSERT_EQ(uname(&system), 0);
  // The name is cut to nine characters: release "6.1.0-13-amd64" gives "DG 6.1.0-".
  EXPECT_EQ(std::string(info->systemName), ("DG " + std::string(system.release)).substr(0, 9));
  struct {
    const char *field;
    int32_t value;
    int32_t expected;
  } const cases[] = {
      {"version", info->version, 1},
      {"platform flag 1", info->platformFlags[0], 0},
      {"platform flag 2", info->platformFlags[1], 0},
      {"word 8", info->reservedWords8to11[0], 0},
      {"word 11", info->reservedWords8to11[3], 0},
      {"DFS support", info->dfsSupport, 0},
      {"word 17", info->reservedWords14to19[3], 0},
      {"word 19", info->reservedWords14to19[5], 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.value, c.expected) << c.field;
}

TEST(SystemInfoTest, InitializationFindsOwnDirectoryAndUnInitializationFreesIt) {
  // A name that matches no file shows that the directory does not come from argument 0.
  char name[] = "whatever-argv0-says";
  char *argv[] = {name, nullptr};
  ASSERT_EQ(psInitialization(argv), 0);
  SystemInfo *info = kvGetSystemInfo();
  EXPECT_EQ(info->argv, argv);
  std::string program = ownProgramFile();
  // Taking one character past the last slash keeps the slash: "/a/b/prog" gives "/a/b/".
  EXPECT_EQ(std::string(info->programDirectory), program.substr(0, program.rfind('/') + 1))
      << "from the program file itself, whatever argument 0 says";
  ASSERT_NE(info->extP, nullptr);
  EXPECT_EQ(info->extP->savedruid, getuid());
  EXPECT_EQ(info->extP->setFileUID, 0);
  EXPECT_EQ(info->extP->needSwitchUID, 0);
  // Clean-up resets the two pointers but leaves the record itself readable, so info is still used
  // below.
  psCleanUpatExit();
  EXPECT_EQ(info->programDirectory, nullptr);
  EXPECT_EQ(info->extP, nullptr);
  // With the set-uid record gone, these calls must cope with its absence and return 0 instead of
  // following a null pointer.
  EXPECT_EQ(psGetpswdA(), 0) << "no record";
  psSetpswdA();
  EXPECT_EQ(psGetpswdA(), 0) << "no record to set";
  EXPECT_EQ(psExtPEnable(), 0);
  EXPECT_EQ(psExtPDisable(), 0);
}

// ---- Finding the program -----------------------------------------------------------

class WhoAmITest : public ::testing::Test {
 protected:
  // Both directories hold a "tool", with different modes, so the result shows whether the search
  // tests for execute permission or stops at the first matching name.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    first_ = dir_.path() + "/first";
    second_ = dir_.path() + "/second";
    fs::create_directory(first_);
    fs::create_directory(second_);
    writeFile(first_ + "/tool", 0644);   // not executable: skipped
    writeFile(second_ + "/tool", 0755);
    writeFile(first_ + "/only-first", 0755);
    writeFile(dir_.path() + "/plain", 0644);
    fs::create_directory(dir_.path() + "/subdir");
  }

  // psWhoAmI's result and path, "" for none.
  std::pair<int, std::string> whoAmI(const char *name) {
    // Starts as a non-null pointer to nowhere, so a call that returns without setting the path,
    // even on failure, is exposed when the path is read instead of passing as "no path".
    char *path = reinterpret_cast<char *>(1);
    int rc = psWhoAmI(name, &path);
    // The text is copied before the allocation is released, as the result outlives it.
    std::string text = path != nullptr ? path : "";
    KVO_FREE(path);
    return {rc, text};
  }

  TemporaryDirectory dir_;
  std::string first_, second_;
};

TEST_F(WhoAmITest, FindsTheProgramFileOrFails) {
  // The order matters: first_ is searched before second_, which is what makes the "tool" row
  // meaningful.
  ScopedEnvironment path("PATH", first_ + ":" + second_);
  // The relative names in the table need dir_ as the working directory. The old one is restored at
  // the end, before the fixture deletes dir_; otherwise later tests would run in a directory that
  // no longer exists.
  std::string cwd = fs::current_path().string();
  fs::current_path(dir_.path());
  struct {
    const char *name;
    int rc;
    std::string path;
  } const cases[] = {
      {"", 0, ""},
      {"tool", 0, second_ + "/tool"},            // first directory's file is not executable
      {"only-first", 0, first_ + "/only-first"},
      {"missing", -1, ""},                       // last directory taken untested, then refused
      {"first/only-first", 0, dir_.path() + "/first/only-first"},  // relative made absolute
      {"plain", -1, ""},                         // not on PATH at all
      {"./plain", -1, ""},                       // not executable
      {"./subdir", -1, ""},                      // not a regular file
      {"./subdir/", -1, ""},                     // ends in "/"
  };
  for (const auto &c : cases) {
    auto [rc, found] = whoAmI(c.name);
    // Non-fatal checks let the loop finish, so the working directory is restored even when a row
    // fails.
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(found, c.path) << c.name;
  }
  std::string program = ownProgramFile();
  EXPECT_EQ(whoAmI(program.c_str()), std::make_pair(0, program));
  fs::current_path(cwd);
}

// ---- The set-uid record in this process ------------------------------------

TEST(ExtPConstructorTest, RecordFollowsTheProgramFile) {
  // The zeros expected below hold only while the real and effective user ids are equal.
  if (getuid() != geteuid()) GTEST_SKIP() << "the test binary itself runs set-uid";
  TemporaryDirectory dir;
  std::string file = dir.path() + "/program";
  writeFile(file, 0755);
  // The password authorization expected depends on who runs the tests: 1 for root, 0 for others,
  // and 0 for the empty path in both cases.
  bool root = getuid() == 0;
  struct {
    std::string path;
    int pswdAuthorized;
    std::string directoryAfter;
  } const cases[] = {
      {"", 0, ""},
      {file, root ? 1 : 0, dir.path() + "/"},
      {dir.path() + "/missing", root ? 1 : 0, dir.path() + "/missing"},   // examined through the process
      {dir.path(), root ? 1 : 0, dir.path()},                             // not a regular file
  };
  for (const auto &c : cases) {
    // The constructor shortens the path in place to its directory, so it gets a writable,
    // terminated copy. For the regular file "/tmp/x/program" becomes "/tmp/x/"; the missing file
    // and the directory keep their text.
    std::vector<char> path(c.path.begin(), c.path.end());
    path.push_back('\0');
    psExtP *record = psExtPConstructor(path.data());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->savedruid, getuid()) << c.path;
    EXPECT_EQ(record->setFileUID, 0) << c.path;
    EXPECT_EQ(record->needSwitchUID, 0) << c.path;
    EXPECT_EQ(record->pswdAuthorized, c.pswdAuthorized) << c.path;
    EXPECT_EQ(std::string(path.data()), c.directoryAfter) << c.path;
    // The owner is compared just for the file written above, which belongs to the user running
    // this test.
    if (c.path == file) {
      EXPECT_EQ(record->savedFileuid, getuid());
    }
    KVO_FREE(record);
  }
}

// ---- Set-uid rights in a program that carries the bit ----------------------

// True when every directory from / to path may be searched by any user.
bool searchableByAll(fs::path path) {
  // One closed directory on the way blocks the path: for "/var/tmp" the loop tests "/var/tmp",
  // "/var" and "/".
  for (; !path.empty(); path = path.parent_path()) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    // The parent of "/" is "/" again, so without this break the loop would not end.
    if (path == path.root_path()) break;
  }
  return true;
}

// A directory where a set-uid program takes effect for any user, or "".
std::string setUidCapableParent() {
  // Candidates are tried in order. A file system mounted nosuid ignores the bit, and a directory
  // closed to others would keep the unprivileged user from reaching the program.
  for (const char *candidate : {KVO_BUILD_DIR, "/tmp", "/var/tmp"}) {
    struct statvfs fileSystem;
    if (statvfs(candidate, &fileSystem) == 0 && (fileSystem.f_flag & ST_NOSUID) == 0 && searchableByAll(candidate))
      return candidate;
  }
  return "";
}

// Runs program as the user, all its output collected.
std::string runAs(const std::string &program, uid_t uid, gid_t gid) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    // Standard output goes into the pipe; the error output stays that of the test process. The
    // original descriptors are closed so that the program inherits no spare pipe ends.
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    // The sanitizers' leak check cannot inspect a set-uid process.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // The groups must go first, because after setuid the process no longer has the right to change
    // them. Called by root, setuid replaces the real, effective and saved ids together, so no way
    // back to root remains.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(120);
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    // Reached only if the exec failed. _exit keeps the child from running the test framework's
    // exit handlers.
    _exit(121);
  }
  // The parent must give up its write end, or the read loop would not see the end of the output.
  close(pipeEnds[1]);
  std::string output;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  // The output is drained before waitpid, so a child that fills the pipe cannot block for good
  // while the parent waits for it.
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Appends the raw wait status, which makes the text comparison fail visibly. Exit code 120, a
  // failed change of user, shows as 30720 (120 * 256); 121, a failed exec, shows as 30976.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += "exit status " + std::to_string(status) + "\n";
  return output;
}

// Programs of root installed where the set-uid bit takes effect, run by
// the user "nobody".
class SetUidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing a set-uid program of another owner needs root";
    std::string parent = setUidCapableParent();
    if (parent.empty()) GTEST_SKIP() << "no directory searchable by all on a file system without nosuid";
    // getpwnam returns storage that the library reuses, so another passwd lookup in this process
    // while a test still reads nobody_ could change the entry under it.
    nobody_ = getpwnam("nobody");
    if (nobody_ == nullptr) GTEST_SKIP() << "no user \"nobody\"";
    dir_ = std::make_unique<TemporaryDirectory>(parent);
    ASSERT_FALSE(dir_->path().empty());
    // mkdtemp creates the directory with mode 0700, which the user "nobody" could not enter.
    ASSERT_EQ(chmod(dir_->path().c_str(), 0755), 0);
  }

  // A copy of program owned by root, in the directory.
  std::string installedByRoot(const char *program, const char *name) {
    std::string installed = dir_->path() + "/" + name;
    fs::copy_file(program, installed);
    // The owner is set before the tests set the mode, as a change of owner can clear the set-uid
    // bit. The check is non-fatal because a fatal one cannot be used in a function that returns a
    // value.
    EXPECT_EQ(chown(installed.c_str(), 0, 0), 0);
    return installed;
  }

  struct passwd *nobody_ = nullptr;
  std::unique_ptr<TemporaryDirectory> dir_;
};

TEST_F(SetUidTest, RightsDropAtEntryAndRiseOnlyInsideBrackets) {
  const TemporaryDirectory &dir = *dir_;
  const struct passwd *nobody = nobody_;
  std::string probe = installedByRoot(KVO_SETUID_PROBE, "setuid_probe");
  // The stand-in shell: a plain copy, so that it reports the ids it is given.
  fs::copy_file(KVO_SETUID_PROBE, dir.path() + "/sh");
  ASSERT_EQ(chmod((dir.path() + "/sh").c_str(), 0755), 0);

  std::string user = std::to_string(nobody->pw_uid);
  // Each line: step, result, real, effective and saved uid; "record" gives
  // savedruid, savedFileuid, setFileUID, needSwitchUID, pswdAuthorized;
  // "shell" the ids of a command run inside the bracket.
  struct {
    // In the first case the inner pair, enable2 and disable2, returns 0 and leaves the effective
    // uid at 0; only the outer calls return 1 and switch it. The saved uid stays 0 after the drop,
    // which is what lets enable3 rise again. The shell line has the user's id three times even
    // though the command starts inside the bracket.
    const char *what;
    mode_t mode;
    uid_t runner;
    std::string expected;
  } const cases[] = {
      {"set-uid root program run by a user", 04755, nobody->pw_uid,
       "entry 0 " + user + " 0 0\n"
       "init 0 " + user + " " + user + " 0\n"
       "record " + user + " 0 1 1 0\n"
       "enable 1 " + user + " 0 0\n"
       "enable2 0 " + user + " 0 0\n"
       "shell 0 " + user + " " + user + " " + user + "\n"
       "disable2 0 " + user + " 0 0\n"
       "disable 1 " + user + " " + user + " 0\n"
       "enable3 1 " + user + " 0 0\n"
       "disable3 1 " + user + " " + user + " 0\n"},
      {"plain program run by a user", 0755, nobody->pw_uid,
       "entry 0 " + user + " " + user + " " + user + "\n"
       "init 0 " + user + " " + user + " " + user + "\n"
       "record " + user + " 0 0 0 0\n"
       "enable 0 " + user + " " + user + " " + user + "\n"
       "enable2 0 " + user + " " + user + " " + user + "\n"
       "shell 0 " + user + " " + user + " " + user + "\n"
       "disable2 0 " + user + " " + user + " " + user + "\n"
       "disable 0 " + user + " " + user + " " + user + "\n"
       "enable3 0 " + user + " " + user + " " + user + "\n"
       "disable3 0 " + user + " " + user + " " + user + "\n"},
      {"set-uid root program run by root", 04755, 0,
       "entry 0 0 0 0\n"
       "init 0 0 0 0\n"
       "record 0 0 1 0 1\n"
       "enable 0 0 0 0\n"
       "enable2 0 0 0 0\n"
       "shell 0 0 0 0\n"
       "disable2 0 0 0 0\n"
       "disable 0 0 0 0\n"
       "enable3 0 0 0 0\n"
       "disable3 0 0 0 0\n"},
  };
  for (const auto &c : cases) {
    // The same installed copy serves all the cases; its mode alone decides whether the set-uid bit
    // applies.
    ASSERT_EQ(chmod(probe.c_str(), c.mode), 0);
    EXPECT_EQ(runAs(probe, c.runner, c.runner == 0 ? 0 : nobody->pw_gid), c.expected) << c.what;
  }
}

// The rights drop at entry, so the live ids of a set-uid program look like
// its user's by the time the option object locates its files: KVO_DIR must
// still be ignored, or the user picks the system options file (its USERS and
// GROUPS, its password directory) of a program that runs with other rights.
TEST_F(SetUidTest, OptionFilesIgnoreTheEnvironmentAfterTheDrop) {
  const struct passwd *nobody = nobody_;
  std::string probe = installedByRoot(KVO_SETUID_OPTIONS_PROBE, "setuid_options_probe");
  // This directory is not created: the expected output contains just the path the probe settled
  // on.
  const std::string chosen = dir_->path() + "/users-own";
  const char *saved = std::getenv("KVO_DIR");
  std::string savedValue = saved != nullptr ? saved : "";
  // runAs passes its environment on through fork and exec, so setting the variable here reaches
  // the probe.
  setenv("KVO_DIR", chosen.c_str(), 1);
  struct {
    // The override is ignored only where the user and the program's rights differ. Without the
    // bit, or when root runs it, the chosen directory must be honoured, which shows that the first
    // row's result is not simply the variable being unread.
    const char *what;
    mode_t mode;
    uid_t runner;
    std::string expected;
  } const cases[] = {
      {"set-uid root program run by a user", 04755, nobody->pw_uid, "0 /usr/zemo\n"},
      {"plain program run by a user", 0755, nobody->pw_uid, "0 " + chosen + "\n"},
      {"set-uid root program run by root", 04755, 0, "0 " + chosen + "\n"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(chmod(probe.c_str(), c.mode), 0);
    EXPECT_EQ(runAs(probe, c.runner, c.runner == 0 ? 0 : nobody->pw_gid), c.expected) << c.what;
  }
  if (saved != nullptr) setenv("KVO_DIR", savedValue.c_str(), 1);
  else unsetenv("KVO_DIR");
}

// ---- User and group names ----------------------------------------------------

// The reference name: the system's databases or the decimal id.
std::string referenceName(uint32_t id, int kind) {
  // An id without an entry yields its decimal text, the form the code under test must give as
  // well.
  if (kind == ID_KIND_USER) {
    struct passwd *entry = getpwuid(id);
    if (entry != nullptr) return entry->pw_name;
  } else {
    struct group *entry = getgrgid(id);
    if (entry != nullptr) return entry->gr_name;
  }
  return std::to_string(id);
}

// An id far beyond the ids the test machine gives out.
constexpr uint32_t UNKNOWN_ID = 3999000000u;

class IdNameTest : public ::testing::Test {
 protected:
  // A new object for each test starts with empty rings, which the exact counts in the ring test
  // depend on.
  void SetUp() override { object_ = new_idObject(); ASSERT_NE(object_, nullptr); }
  void TearDown() override { delete_idObject(object_); }

  std::string cached(uint32_t id, int kind) {
    // The buffer must have room for ID_NAME_SIZE characters; the call gets no length argument.
    char output[ID_NAME_SIZE] = "";
    EXPECT_EQ(object_->idObjGetName(object_, id, output, kind), RC_OK) << id;
    return output;
  }
  std::vector<uint32_t> ringIds(const idNode *ring) {
    std::vector<uint32_t> ids;
    if (ring == nullptr) return ids;
    const idNode *node = ring;
    // The ring has no null end, so the walk stops on coming back to its start. Testing after the
    // step lets a single node that points to itself be counted once. Each step also checks the
    // backward link, since a replacement has to mend both directions.
    do {
      ids.push_back(node->id);
      EXPECT_EQ(node->next->previous, node);
      node = node->next;
    } while (node != ring);
    return ids;
  }

  idObject *object_ = nullptr;
};

TEST_F(IdNameTest, NamesMatchTheSystemDatabases) {
  struct {
    uint32_t id;
    int kind;
  } const cases[] = {
      {0, ID_KIND_USER}, {0, ID_KIND_GROUP}, {getuid(), ID_KIND_USER}, {getgid(), ID_KIND_GROUP},
      {65534, ID_KIND_USER}, {UNKNOWN_ID, ID_KIND_USER}, {UNKNOWN_ID, ID_KIND_GROUP},
  };
  for (const auto &c : cases) {
    std::string expected = referenceName(c.id, c.kind);
    EXPECT_EQ(cached(c.id, c.kind), expected) << c.id << " kind " << c.kind;
    // The first call fills the cache and the second can be answered from it; both must agree with
    // the lookup that bypasses the object.
    EXPECT_EQ(cached(c.id, c.kind), expected) << "again from the cache";
    char output[ID_NAME_SIZE] = "";
    EXPECT_EQ(GetSingleIDName(c.id, output, c.kind), RC_OK);
    EXPECT_EQ(std::string(output), expected) << c.id << " kind " << c.kind;
  }
  // The id is above 2147483647, so this catches signed formatting, which would print -295967296.
  EXPECT_EQ(cached(UNKNOWN_ID, ID_KIND_USER), "3999000000");
}

// Both entry points must reject a missing buffer and the kinds on either side of the valid ones
// with the same code.
TEST_F(IdNameTest, RefusesNoOutputAndOtherKinds) {
  char output[ID_NAME_SIZE];
  struct {
    char *output;
    int kind;
  } const cases[] = {{nullptr, ID_KIND_USER}, {output, 2}, {output, -1}};
  for (const auto &c : cases) {
    EXPECT_EQ(object_->idObjGetName(object_, 0, c.output, c.kind), RC_BAD_PARAMETER) << c.kind;
    EXPECT_EQ(GetSingleIDName(0, c.output, c.kind), RC_BAD_PARAMETER) << c.kind;
  }
}

TEST_F(IdNameTest, RingKeepsTheMostRecentlyUsedNames) {
  // Fills the ring exactly to its limit N, leaving the offsets N-1 down to 0 from newest to
  // oldest.
  for (uint32_t i = 0; i < ID_RING_LIMIT; ++i) cached(UNKNOWN_ID + i, ID_KIND_USER);
  EXPECT_EQ(object_->privateData->usersCount, ID_RING_LIMIT);
  // Users and groups are counted separately, so filling one ring does not use up the other.
  EXPECT_EQ(object_->privateData->groupsCount, 0);
  cached(UNKNOWN_ID, ID_KIND_USER);             // the oldest becomes the newest
  cached(UNKNOWN_ID + 500, ID_KIND_USER);       // the 129th replaces the least recently used
  // Using offset 0 again moves it to the front and leaves 1 as the oldest; adding 500 then drops
  // 1. The order is now 500, 0, N-1, down to 2, which the checks below follow. Replacement by age
  // of insertion would have dropped 0 instead.
  std::vector<uint32_t> ids = ringIds(object_->privateData->usersRing);
  ASSERT_EQ(ids.size(), static_cast<size_t>(ID_RING_LIMIT));
  EXPECT_EQ(object_->privateData->usersCount, ID_RING_LIMIT);
  EXPECT_EQ(ids[0], UNKNOWN_ID + 500);
  EXPECT_EQ(ids[1], UNKNOWN_ID);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), UNKNOWN_ID + 1), 0) << "least recently used replaced";
  EXPECT_EQ(ids.back(), UNKNOWN_ID + 2);
  EXPECT_EQ(cached(UNKNOWN_ID + 1, ID_KIND_USER), std::to_string(UNKNOWN_ID + 1)) << "fetched again";
}

TEST(OwnerTest, LoginNameOfTheRealUser) {
  char *owner = nullptr;
  ASSERT_EQ(psGetOwner(&owner), RC_OK);
  EXPECT_EQ(std::string(owner), referenceName(getuid(), ID_KIND_USER));
  // The name is allocated for the caller, who has to release it.
  KVO_FREE(owner);
  EXPECT_EQ(psGetOwner(nullptr), RC_BAD_PARAMETER);
}

// ---- Terminal foreground -------------------------------------------------------

TEST(CanPromptTest, OnlyTheForegroundGroupOfTheTerminalMayPrompt) {
  int terminal;
  // forkpty gives the child a session of its own with the new terminal as its standard input, so
  // its group starts in the foreground whatever terminal the tests were started from.
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Results leave the child as an exit code; a failed expectation recorded there would be lost
    // to the parent's test framework.
    int foreground = psCanPrompt();
    // A member moved into a group of its own is in the background.
    pid_t member = fork();
    if (member == 0) {
      // The new group still shares the session and terminal, so the foreground group is the one
      // thing that differs.
      setpgid(0, 0);
      _exit(psCanPrompt() == RC_CANNOT_PROMPT ? 0 : 1);
    }
    int status = 0;
    waitpid(member, &status, 0);
    _exit(foreground == RC_OK && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Closed only after the child has ended, since closing the master side hangs up the terminal and
  // could kill the child with a signal.
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int devNull = open("/dev/null", O_RDONLY);
  // Descriptor 0 belongs to the whole test process, so it is saved here and put back right after
  // the check.
  int savedInput = dup(0);
  dup2(devNull, 0);
  EXPECT_EQ(psCanPrompt(), RC_CANNOT_PROMPT) << "no terminal";
  dup2(savedInput, 0);
  close(savedInput);
  close(devNull);
}

// ---- Shell commands ------------------------------------------------------------

TEST(CmdExecuteTest, WaitGivesTheRawWaitStatus) {
  // Used as PATH to make the shell impossible to find. In the table the searchPath field only says
  // whether to do this; its text is not used.
  TemporaryDirectory emptyDirectory;
  struct {
    const char *command;
    const char *searchPath;   // NULL: unchanged
    int exitCode;             // -1: ended by a signal
    int signal;
  } const cases[] = {
      {"exit 0", nullptr, 0, 0},
      {"exit 3", nullptr, 3, 0},
      {"test \"$0\" = sh", nullptr, 0, 0},
      {"kill -TERM $$", nullptr, -1, SIGTERM},
      {"exit 0", "", RC_SCHEDULE_EXEC_FAILED & 0xFF, 0},   // no shell to be found
  };
  for (const auto &c : cases) {
    int status;
    // The scope confines the changed PATH to this one call, so the next row finds the shell again.
    if (c.searchPath != nullptr) {
      ScopedEnvironment path("PATH", emptyDirectory.path());
      status = psCmdExecute(c.command, 1);
    } else {
      status = psCmdExecute(c.command, 1);
    }
    // The status is in the form waitpid gives, not a plain exit code: "exit 3" arrives as 768. The
    // kind of ending is asserted first because the code or signal number has a meaning only for
    // its own kind. An exit code keeps just the low eight bits, hence the mask in the table.
    if (c.exitCode >= 0) {
      ASSERT_TRUE(WIFEXITED(status)) << c.command;
      EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.command;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.command;
      EXPECT_EQ(WTERMSIG(status), c.signal) << c.command;
    }
  }
}

TEST(CmdExecuteTest, WithoutWaitTheChildIsReapedInTheBackground) {
  TemporaryDirectory dir;
  std::string marker = dir.path() + "/ran";
  EXPECT_EQ(psCmdExecute(("touch " + marker).c_str(), 0), RC_OK);
  // An earlier child without wait must not take the status of a waited one.
  int status = psCmdExecute("exit 7", 1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  // Look without reaping (WNOWAIT): the reaper must have taken the child.
  bool reaped = false;
  // Polls up to 500 times at 10 ms, about five seconds, because the reaping happens at no fixed
  // moment.
  for (int i = 0; i < 500 && !reaped; ++i) {
    siginfo_t info;
    // ECHILD means that no child is left at all. A running child, or one that has ended but is
    // unreaped, makes waitid return 0 instead, so neither counts as reaped. Children left over
    // from other tests would also keep this from succeeding.
    reaped = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
    if (!reaped) usleep(10000);
  }
  EXPECT_TRUE(reaped) << "the child was left unreaped";
  // Checked after the reaping, when the command has certainly ended, so there is no race with
  // touch.
  EXPECT_TRUE(fs::exists(marker));
  // Restores the default handling of SIGCHLD, so that later tests that wait for their own children
  // are not affected by what the background case set up.
  signal(SIGCHLD, SIG_DFL);
}

}  // namespace
