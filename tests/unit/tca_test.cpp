// The trusted agent as it really runs: installed set-user-id root in a
// directory of its own beside a root-owned system options file and password
// file, started by a client that runs as an ordinary user, against the
// storage server stand-in. Without root or a file system that honours the
// set-user-id bit the tests skip; KVO_REQUIRE_AGENT_TESTS=1 makes that a
// failure (CI sets it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "buildstamp.h"
#include "peer_dialogue_support.h"
#include "password_forms.h"
#include "protoconst.h"
#include "pswdfile.h"
#include "server.h"
#include "setuid_support.h"

// After the stand-in's headers, which choose the OpenSSL interface level.
#include <openssl/sha.h>

namespace {

namespace fs = std::filesystem;

// The user the clients run as: an id of its own per test process, so that
// tests running at the same time never see each other's IPC objects.
// A user of the test's own: no two tests running at once share a pid, so
// none shares the user (whose IPC objects a test counts).
uid_t testUser() { return static_cast<uid_t>(200000 + getpid()); }

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// A program run as an unprivileged user, its output collected. Its
// arguments and environment (this process's, leak checking off, then the
// given settings) are made before the fork: the child of a process whose
// other threads (the stand-in's) may hold the allocator's lock does nothing
// between fork and exec that allocates.
class UserProcess {
 public:
  // startConditions runs in the child after it has become the user, just
  // before the program starts: limits and signal settings it inherits, only
  // calls that allocate nothing.
  UserProcess(uid_t user, const std::vector<std::string> &arguments, bool keepInput = false,
              const std::function<void()> &startConditions = nullptr,
              const std::map<std::string, std::string> &settings = {}) {
    std::map<std::string, std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      size_t equals = text.find('=');
      if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
    for (const auto &[name, value] : settings) environment[name] = value;
    std::vector<std::string> entries;
    for (const auto &[name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char *> argv, envp;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    for (std::string &entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int input[2], output[2], error[2];
    if (pipe(input) != 0 || pipe(output) != 0 || pipe(error) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      dup2(output[1], 1);
      dup2(error[1], 2);
      for (int fd : {input[0], input[1], output[0], output[1], error[0], error[1]}) close(fd);
      if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)
        _exit(120);
      if (startConditions) startConditions();
      execve(argv[0], argv.data(), envp.data());
      _exit(121);
    }
    close(input[0]);
    close(output[1]);
    close(error[1]);
    input_ = input[1];
    output_ = output[0];
    error_ = error[0];
    if (!keepInput) closeInput();
  }
  ~UserProcess() {
    closeInput();
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
    if (error_ >= 0) close(error_);
  }
  pid_t pid() const { return pid_; }
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // The next "name value" line of the program's output, or "" at its end.
  std::string readLine() {
    std::string line;
    char c;
    while (read(output_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Waits for the end: the exit status, or 1000 plus the signal.
  int wait() {
    out_ += readAll(output_);
    err_ += readAll(error_);
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  const std::string &out() const { return out_; }
  const std::string &err() const { return err_; }
  // The output's "name value" lines.
  std::map<std::string, long long> values() const {
    std::map<std::string, long long> result;
    std::istringstream lines(out_);
    std::string name;
    long long value;
    while (lines >> name >> value) result[name] = value;
    return result;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, error_ = -1;
  bool waited_ = false;
  std::string out_, err_;
};

// IPC objects of a user still in the system: shared-memory segments and
// semaphore sets, each as its line of the kernel's table.
struct IpcRow {
  bool shared;  // a segment, else a semaphore set
  int id;
  std::string line;
};

std::vector<IpcRow> ipcRowsOf(uid_t user) {
  std::vector<IpcRow> rows;
  for (auto [file, uidColumn] : {std::pair<const char *, size_t>{"/proc/sysvipc/shm", 7}, {"/proc/sysvipc/sem", 4}}) {
    std::ifstream table(file);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::vector<std::string> columns;
      for (std::string field; fields >> field;) columns.push_back(field);
      if (columns.size() <= uidColumn || columns[uidColumn] != std::to_string(user)) continue;
      rows.push_back({uidColumn == 7, std::stoi(columns[1]), std::string(file) + ": " + line});
    }
  }
  return rows;
}

// The rows, for a failure message: who made each object and who used it last.
std::string describeIpcOf(uid_t user) {
  std::string text;
  for (const IpcRow &row : ipcRowsOf(user)) text += row.line + "\n";
  return text;
}

// The user's IPC objects once the agent, which removes them after its
// client is gone, has had up to five seconds to do so.
int ipcObjectsOf(uid_t user) {
  size_t count = ipcRowsOf(user).size();
  for (int tries = 0; count != 0 && tries < 50; ++tries) {
    usleep(100000);
    count = ipcRowsOf(user).size();
  }
  return static_cast<int>(count);
}

// Removes what a user's killed processes left behind.
void removeIpcObjectsOf(uid_t user) {
  for (const IpcRow &row : ipcRowsOf(user)) {
    if (row.shared)
      shmctl(row.id, IPC_RMID, nullptr);
    else
      semctl(row.id, 0, IPC_RMID);
  }
}

struct FileFacts {
  std::string hash;
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool operator==(const FileFacts &) const = default;
};

FileFacts factsOf(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(content.data()), content.size(), digest);
  struct stat status = {};
  stat(path.c_str(), &status);
  return {std::string(reinterpret_cast<char *>(digest), sizeof digest), status.st_uid, status.st_gid, status.st_mode};
}

// The installation: kvotca root:root 4755, the client beside it, the
// repository, a root-owned system options file naming the stand-in, and the
// password file root:root 0600 in a root-only directory.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) SKIP_OR_FAIL("installing the set-user-id agent needs root");
    std::string parent = setUidCapableParent();
    if (parent.empty()) SKIP_OR_FAIL("no directory searchable by all on a file system without nosuid");
    user_ = testUser();
    // The user's id comes from this process's id: a test process of an
    // earlier run with the same id may have left objects of that user (an
    // agent the test killed leaves them), which are no concern of this one.
    removeIpcObjectsOf(user_);
    std::string pattern = parent + "/agent-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    agent_ = dir_ + "/kvotca";
    client_ = dir_ + "/tca_client";
    fs::copy_file(KVO_TCA_PROGRAM, agent_);
    ASSERT_EQ(chown(agent_.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(agent_.c_str(), 04755), 0);
    fs::copy_file(KVO_TCA_CLIENT, client_);
    ASSERT_EQ(chmod(client_.c_str(), 0755), 0);
    fs::copy_file(KVO_STAGE_DIR "/kvcameng.txt", dir_ + "/kvcameng.txt");
    passwordDir_ = dir_ + "/pw";
    ASSERT_EQ(mkdir(passwordDir_.c_str(), 0700), 0);
    startServer();
    ASSERT_TRUE(server_);
    // A directory of the user's own for the client's error log.
    logDir_ = dir_ + "/log";
    ASSERT_EQ(mkdir(logDir_.c_str(), 0700), 0);
    ASSERT_EQ(chown(logDir_.c_str(), user_, user_), 0);
    setenv("TCA_CLIENT_ERRORLOG", (logDir_ + "/kvoerror.log").c_str(), 1);
  }
  // A fresh stand-in with the standard nodes (BRAVO's password expired),
  // its options adjusted as given.
  void startServer(const std::function<void(peer::ServerOptions &)> &adjust = nullptr) {
    server_.reset();
    // TCPPORT takes 1000 to 32767 only: a port of that range, tried in turn.
    for (uint16_t port = static_cast<uint16_t>(20000 + getpid() % 10000); !server_ && port < 32767; port += 7) {
      peer::ServerOptions options = dialogue::standardOptions();
      options.port = port;
      if (adjust) adjust(options);
      auto server = std::make_unique<peer::Server>(options);
      if (server->start() != 0) continue;
      server->runInBackground();
      server_ = std::move(server);
    }
  }
  std::string errorLog() const {
    std::ifstream file(logDir_ + "/kvoerror.log");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  void TearDown() override {
    server_.reset();
    if (user_ != 0) removeIpcObjectsOf(user_);
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // The system options file for node (and its stored password).
  void install(const std::string &node, const std::string &password, const std::string &extra = "") {
    std::ofstream(dir_ + "/kvo.sys") << "SERVERNAME PEER\n   COMMMETHOD TCPIP\n   TCPSERVERADDRESS 127.0.0.1\n"
                                     << "   TCPPORT " << server_->port() << "\n   NODENAME " << node
                                     << "\n   PASSWORDACCESS GENERATE\n   PASSWORDDIR " << passwordDir_ << "\n"
                                     << extra;
    chmod((dir_ + "/kvo.sys").c_str(), 0644);
    uint8_t key[PSWD_KEY_SIZE];
    ASSERT_EQ(psSetUpDesKey(key), 0);
    pswdFileOwner owner = {1, 0, 0};
    ASSERT_EQ(pswdFWriteFile(passwordFile().c_str(), password.c_str(), key, &owner), 0);
  }
  std::string passwordFile() const { return passwordDir_ + "/PEER"; }
  std::string storedPassword() const {
    uint8_t key[PSWD_KEY_SIZE];
    char password[PSWD_BUFFER_SIZE] = {};
    if (psSetUpDesKey(key) != 0 || pswdFReadFile(passwordFile().c_str(), key, password) != 0) return "";
    return password;
  }

  // BRAVO's expired OLDPASS replaced by a generated password, which the
  // server holds and the password file keeps root:root 0600.
  void expectNewPasswordForRootAlone() const {
    std::string stored = storedPassword();
    EXPECT_NE(stored, "OLDPASS");
    EXPECT_EQ(stored.size(), 8u);
    EXPECT_EQ(server_->nodes().find("BRAVO")->password, stored);
    struct stat status;
    ASSERT_EQ(stat(passwordFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }

  std::vector<std::string> clientArguments(std::initializer_list<std::string> rest) const {
    std::vector<std::string> arguments{client_};
    arguments.insert(arguments.end(), rest);
    return arguments;
  }

  uid_t user_ = 0;
  std::string dir_, agent_, client_, passwordDir_, logDir_;
  std::unique_ptr<peer::Server> server_;
};

std::string banner() {
  return std::string("TCA: Version 3, Release 1, Level 0.8  \n") + "     build date : " + BUILDDATE + " " + BUILDTIME +
         " \n" + "     This program is not for general use.  It is used only\n" + "     by the Quillmere product.\n";
}

const std::string incompatible = "Error : calling program and kvotca are not compatible\n";
std::string agentStamp() { return std::string("TCA build date             : ") + BUILDDATE + " " + BUILDTIME + " \n"; }

// ---- Start checks -----------------------------------------------------------------

TEST_F(AgentTest, StartChecksGiveTheirLinesAndStatuses) {
  const std::string text = protoconst::agentInterfaceText;
  const std::string date = BUILDDATE, time = BUILDTIME;
  const std::string dateBypass = protoconst::agentBuildDateBypass, timeBypass = protoconst::agentBuildTimeBypass;
  struct {
    const char *what;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } const cases[] = {
      {"wrong interface text", {"1", "KVO trusted agent X iface 3.1 X.", "8", date, time}, 255, banner()},
      {"no arguments", {}, 255, banner()},
      {"four arguments", {"1", text, "8", date}, 138, incompatible + agentStamp()},
      {"six arguments", {"1", text, "8", date, time, "x"}, 138, incompatible + agentStamp()},
      {"build time differs",
       {"1", text, "8", date, "00:00:01"},
       138,
       incompatible + "calling program build date : " + date + " 00:00:01 \n" + agentStamp()},
      {"bypass date alone",
       {"1", text, "8", dateBypass, time},
       138,
       incompatible + "calling program build date : " + dateBypass + " " + time + " \n" + agentStamp()},
      {"bypass time alone",
       {"1", text, "8", date, timeBypass},
       138,
       incompatible + "calling program build date : " + date + " " + timeBypass + " \n" + agentStamp()},
      // Past the build check, a segment id that names nothing is refused.
      {"both bypass words", {"2147483646", text, "8", dateBypass, timeBypass}, 200, ""},
      {"matching stamps", {"2147483646", text, "8", date, time}, 200, ""},
      {"segment id not a number", {"12x", text, "8", date, time}, 138, ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> arguments{agent_};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    UserProcess agent(user_, arguments);
    EXPECT_EQ(agent.wait(), c.status) << c.what;
    EXPECT_EQ(agent.err(), c.err) << c.what;
    EXPECT_EQ(agent.out(), "") << c.what;
  }
}

TEST_F(AgentTest, WithoutTheSetUidBitTheAgentEndsSilently) {
  ASSERT_EQ(chmod(agent_.c_str(), 0755), 0);
  UserProcess agent(user_, {agent_, "1", protoconst::agentInterfaceText, "8", BUILDDATE, BUILDTIME});
  EXPECT_EQ(agent.wait(), 138);
  EXPECT_EQ(agent.err(), "");
}

TEST_F(AgentTest, AWrongInterfaceTextLeavesTheSegmentUntouched) {
  int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_NE(id, -1);
  UserProcess agent(user_, {agent_, std::to_string(id), "wrong", "8", BUILDDATE, BUILDTIME});
  EXPECT_EQ(agent.wait(), 255);
  struct shmid_ds status;
  ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_atime, 0) << "the segment was attached";
  shmctl(id, IPC_RMID, nullptr);
}

// A segment the client doctored before it started the agent itself.
TEST_F(AgentTest, ASegmentThatFailsItsChecksEndsTheAgentWith200) {
  install("ALPHA", "SECRET");
  int rootSegment = shmget(IPC_PRIVATE, 200000, IPC_CREAT | 0600);
  int rootSemaphores = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
  ASSERT_NE(rootSegment, -1);
  ASSERT_NE(rootSemaphores, -1);
  // A segment of another ordinary user.
  int otherSegment = -1;
  {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t child = fork();
    if (child == 0) {
      uid_t other = user_ + 5000000;  // above every user testUser gives any test
      if (setresuid(other, other, other) != 0) _exit(1);
      int id = shmget(IPC_PRIVATE, 200000, IPC_CREAT | 0600);
      if (write(ends[1], &id, sizeof id) != sizeof id) _exit(1);
      _exit(0);
    }
    close(ends[1]);
    ASSERT_EQ(read(ends[0], &otherSegment, sizeof otherSegment), static_cast<ssize_t>(sizeof otherSegment));
    close(ends[0]);
    waitpid(child, nullptr, 0);
  }
  struct {
    const char *variant;
    std::string id;
    int start;
  } const cases[] = {
      {"good", "", -1},
      {"scb-past", "", 200},
      {"scb-at-end", "", 200},
      {"scb-misaligned", "", 200},
      {"scb-zero", "", 200},
      {"scb-garbage", "", 138},
      {"shm-garbage", "", 138},
      {"area-past", "", 200},
      {"area-at-end", "", 200},
      {"area-misaligned", "", 200},
      {"area-zero", "", 200},
      {"comm-zero", "", 200},
      {"buffer-past", "", 200},
      {"buffer-size", "", 200},
      {"kind", "", 200},
      {"foreign-segment", std::to_string(rootSegment), 200},
      {"foreign-segment", std::to_string(otherSegment), 200},
      {"foreign-semaphores", std::to_string(rootSemaphores), 200},
  };
  for (const auto &c : cases) {
    UserProcess client(user_, clientArguments({"start", c.variant, c.id}));
    EXPECT_EQ(client.wait(), 0) << c.variant << client.err();
    auto values = client.values();
    EXPECT_EQ(values["start"], c.start) << c.variant << " " << c.id;
    if (c.start == -1) {
      EXPECT_EQ(values["agent-exit"], 0) << c.variant;
    }
  }
  shmctl(rootSegment, IPC_RMID, nullptr);
  shmctl(otherSegment, IPC_RMID, nullptr);
  semctl(rootSemaphores, 0, IPC_RMID);
  EXPECT_EQ(ipcObjectsOf(user_), 0) << describeIpcOf(user_);
}

// ---- Serving -----------------------------------------------------------------------

TEST_F(AgentTest, ServesTheSessionOfAnOrdinaryUser) {
  install("ALPHA", "SECRET");
  UserProcess client(user_, clientArguments({"session", "PEER"}));
  ASSERT_EQ(client.wait(), 0) << client.err();
  std::map<std::string, long long> expected = {
      {"agent-needed", 1}, {"shared", 1},      {"logon", 0},        {"signed-on", 1}, {"begin", 0},
      {"end", 0},          {"vote", 1},        {"flush", 0},        {"reopen", 295},  {"after-reopen", 0},
      {"end2", 0},         {"close", 0},       {"state", 1},        {"terminate", 0}, {"agent-exited", 1},
      {"agent-status", 0},
  };
  EXPECT_EQ(client.values(), expected) << client.out();
  EXPECT_EQ(ipcObjectsOf(user_), 0) << describeIpcOf(user_);
  // The node and server came from the system options file, not the client.
  ASSERT_TRUE(server_->nodes().find("ALPHA").has_value());
}

// Data verbs leave the agent after their client has been released, while
// the client fills the shared buffer with the next one: what arrives is the
// file as it is, and a connection lost under them is noticed, so that the
// client opens the session again and sends the file once more.
TEST_F(AgentTest, AFileBackedUpThroughTheAgentArrivesWhole) {
  std::string data = dir_ + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  std::string file = data + "/sample";
  std::string content(3u << 20, '\0');
  uint32_t state = 12345;
  for (char &byte : content) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  std::ofstream(file, std::ios::binary) << content;
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  struct {
    const char *buffers;
    const char *fault;  // "" for none; each fires once, on the first connection
  } const cases[] = {
      {"normal", ""},
      {"large", ""},
      {"normal", "+20:7:reset"},
      {"large", "+10:256:close"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.buffers) + " " + c.fault);
    startServer([&](peer::ServerOptions &options) {
      options.fileSpaces.push_back({"ALPHA", data});
      if (c.fault[0] != '\0') {
        peer::FaultRule rule;
        std::string error;
        ASSERT_TRUE(peer::parseFaultRule(c.fault, rule, error)) << error;
        options.faults.push_back(rule);
      }
    });
    ASSERT_TRUE(server_);
    install("ALPHA", "SECRET");
    UserProcess client(user_, clientArguments({"backup", "PEER", file, c.buffers}));
    ASSERT_EQ(client.wait(), 0) << client.err();
    EXPECT_EQ(client.values()["backup"], 0) << client.out();
    auto versions = server_->store().versions("ALPHA");
    ASSERT_EQ(versions.size(), 1u);
    // The marker byte and the data stream's header, then the file.
    peer::Bytes stored = server_->store().data(versions[0].data);
    ASSERT_GT(stored.size(), content.size());
    EXPECT_LT(stored.size() - content.size(), 64u) << stored.size() << " bytes stored";
    EXPECT_TRUE(std::equal(content.begin(), content.end(), stored.end() - static_cast<long>(content.size()),
                           [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
        << "the file's bytes differ";
    if (c.fault[0] != '\0') {
      EXPECT_TRUE(dialogue::served(*server_, 2)) << "the cut connection and the one opened again";
    }
    EXPECT_EQ(ipcObjectsOf(user_), 0) << describeIpcOf(user_);
  }
}

TEST_F(AgentTest, AnExpiredPasswordIsReplacedAndStoredForRootAlone) {
  install("BRAVO", "OLDPASS");
  UserProcess client(user_, clientArguments({"session", "PEER"}));
  ASSERT_EQ(client.wait(), 0) << client.err();
  EXPECT_EQ(client.values()["logon"], 0) << client.out();
  EXPECT_EQ(client.values()["end"], 0) << client.out();
  expectNewPasswordForRootAlone();
}

// The command-line client as an ordinary user runs it, beside the agent:
// BRAVO's password has expired, the agent answers the server's demand for a
// new one, stores it for root alone, and the incremental backup goes on.
TEST_F(AgentTest, AnIncrementalByAnOrdinaryUserReplacesAnExpiredPassword) {
  // The backup binds its files to BRAVO's management class and copy group.
  startServer([](peer::ServerOptions &options) {
    options.nodePolicies["BRAVO"].policySet = peer::standardPolicySet();
  });
  ASSERT_TRUE(server_);
  install("BRAVO", "OLDPASS");
  std::string program = dir_ + "/kvoc";
  fs::copy_file(KVO_KVOC_PROGRAM, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  std::string tree = dir_ + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/docs").c_str(), 0755), 0);
  std::ofstream(tree + "/README.txt") << "A sample.\n";
  std::ofstream(tree + "/docs/first.txt") << "First.\n";
  for (const char *name : {"", "/docs", "/README.txt", "/docs/first.txt"})
    ASSERT_EQ(chown((tree + name).c_str(), user_, user_), 0);
  std::ofstream(logDir_ + "/kvo.opt") << "";
  ASSERT_EQ(chown((logDir_ + "/kvo.opt").c_str(), user_, user_), 0);
  const char *home = logDir_.c_str();
  UserProcess client(
      user_, {program, "incremental", tree + "/", "-subdir=yes"}, false,
      [home] {
        if (chdir(home) != 0) _exit(122);
      },
      {{"KVO_DIR", dir_}, {"KVO_CONFIG", logDir_ + "/kvo.opt"}, {"KVO_LOG", logDir_}, {"HOME", logDir_}});
  ASSERT_EQ(client.wait(), 0) << client.out() << client.err();
  // Each file stored under its whole path, its bytes at the end of its data.
  std::map<std::string, std::string> stored;
  for (const peer::BackupVersion &version : server_->store().versions("BRAVO")) {
    peer::Bytes data = server_->store().data(version.data);
    stored[version.name.high + version.name.low] = std::string(data.begin(), data.end());
  }
  const std::pair<std::string, std::string> files[] = {{"/README.txt", "A sample.\n"}, {"/docs/first.txt", "First.\n"}};
  for (const auto &[name, content] : files) {
    auto found = stored.find(tree + name);
    ASSERT_NE(found, stored.end()) << name << "\n" << client.out();
    EXPECT_TRUE(found->second.ends_with(content)) << name;
  }
  size_t changes = 0;
  for (const peer::TranscriptEntry &entry : server_->transcript().entries())
    changes += entry.direction == peer::Direction::received && entry.code == peer::verbVerUpd;
  EXPECT_EQ(changes, 1u) << "the server's demand for a new password answered once";
  expectNewPasswordForRootAlone();
  EXPECT_EQ(ipcObjectsOf(user_), 0) << describeIpcOf(user_);
}

// Limits and signal settings the user hands down through the exec of the
// agent. Whatever they are, the password the server holds is the one in the
// password file, which stays root's alone, and the agent dies of no signal:
// a limit the agent can lift it lifts and serves; one it cannot (a hard
// limit, without the right to raise resource limits) it refuses to serve
// under.
TEST_F(AgentTest, InheritedLimitsAndSignalsDoNotSpoilThePasswordFile) {
  struct Case {
    const char *name;
    bool mustSignOn;
    std::function<void()> conditions;
  };
  auto fileSizeLimit = [](rlim_t hard) {
    return [hard] {
      struct rlimit limit = {1, hard};
      signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &limit);
    };
  };
  const Case cases[] = {
      {"a soft file size limit of one byte", true, fileSizeLimit(RLIM_INFINITY)},
      {"a hard file size limit of one byte", false, fileSizeLimit(1)},
      {"broken pipes ignored", true, [] { signal(SIGPIPE, SIG_IGN); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    startServer();
    ASSERT_TRUE(server_);
    install("BRAVO", "OLDPASS");
    UserProcess client(user_, clientArguments({"session", "PEER"}), false, c.conditions);
    ASSERT_EQ(client.wait(), 0) << client.err();
    auto values = client.values();
    if (c.mustSignOn) {
      EXPECT_EQ(values["logon"], 0) << client.out();
      EXPECT_EQ(values["agent-status"], 0) << client.out();
      EXPECT_NE(storedPassword(), "OLDPASS");
    }
    EXPECT_EQ(server_->nodes().find("BRAVO")->password, storedPassword()) << client.out();
    struct stat status;
    ASSERT_EQ(stat(passwordFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(passwordDir_)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"PEER"});
    EXPECT_EQ(ipcObjectsOf(user_), 0) << describeIpcOf(user_);
  }
}

TEST_F(AgentTest, TheAgentWritesTheErrorLogWithTheUsersRights) {
  // A server that is not there: the agent's open fails and is logged.
  std::ofstream(dir_ + "/kvo.sys") << "SERVERNAME PEER\n   TCPSERVERADDRESS 127.0.0.1\n   TCPPORT 1001\n"
                                   << "   NODENAME ALPHA\n   PASSWORDACCESS GENERATE\n";
  UserProcess client(user_, clientArguments({"session", "PEER"}));
  ASSERT_EQ(client.wait(), 0) << client.err();
  EXPECT_NE(client.values()["logon"], 0);
  struct stat status;
  ASSERT_EQ(stat((logDir_ + "/kvoerror.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, user_);
  EXPECT_FALSE(errorLog().empty());
}

// ---- The hostile client ---------------------------------------------------------------

TEST_F(AgentTest, VerbLengthsThatDoNotFitAreRefused) {
  install("ALPHA", "SECRET");
  UserProcess client(user_, clientArguments({"verbs"}));
  ASSERT_EQ(client.wait(), 0) << client.err();
  auto values = client.values();
  EXPECT_EQ(values["start"], -1);
  EXPECT_EQ(values["small-257"], 131);
  EXPECT_EQ(values["beyond-buffer"], 131);
  EXPECT_EQ(values["beyond-extended"], 131);
  EXPECT_GT(values["still-serving"], -1000);
  EXPECT_EQ(values["agent-exit"], 0);
}

TEST_F(AgentTest, PathsAndCommandsInTheSegmentReachNoFile) {
  std::string decoys = dir_ + "/decoys";
  ASSERT_EQ(mkdir(decoys.c_str(), 0755), 0);
  std::ofstream(decoys + "/decoy") << "not to be touched\n";
  ASSERT_EQ(chmod((decoys + "/decoy").c_str(), 0600), 0);
  FileFacts before = factsOf(decoys + "/decoy");
  install("BRAVO", "OLDPASS");
  UserProcess client(user_, clientArguments({"decoys", "PEER", decoys}));
  ASSERT_EQ(client.wait(), 0) << client.err();
  EXPECT_EQ(client.values()["logon"], 0) << client.out();
  EXPECT_TRUE(factsOf(decoys + "/decoy") == before);
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(decoys)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"decoy"});
  // The new password went where root's configuration says.
  EXPECT_EQ(server_->nodes().find("BRAVO")->password, storedPassword());
  struct stat status;
  ASSERT_EQ(stat(passwordFile().c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
}

// Request 10 replaces a password the server has reported expired. Asked for
// out of turn it must neither remove nor replace root's password file, nor
// change the password at the server.
TEST_F(AgentTest, ANewPasswordAskedForOutOfTurnLeavesThePasswordFile) {
  install("ALPHA", "SECRET");
  FileFacts before = factsOf(passwordFile());
  UserProcess client(user_, clientArguments({"unasked", "PEER"}));
  ASSERT_EQ(client.wait(), 0) << client.err() << client.out();
  auto values = client.values();
  EXPECT_EQ(values["start"], -1) << client.out();
  EXPECT_NE(values["uninitialised"], 0) << client.out();
  EXPECT_EQ(values["init"], 0) << client.out();
  EXPECT_NE(values["initialised"], 0) << client.out();
  EXPECT_EQ(values["agent-exit"], 0) << client.out();
  ASSERT_TRUE(fs::exists(passwordFile()));
  EXPECT_TRUE(factsOf(passwordFile()) == before);
  EXPECT_EQ(storedPassword(), "SECRET");
  EXPECT_EQ(server_->nodes().find("ALPHA")->password, "SECRET");
}

TEST_F(AgentTest, SurvivesAThreadRewritingOffsetsAndLengths) {
  install("ALPHA", "SECRET");
  UserProcess client(user_, clientArguments({"race"}));
  ASSERT_EQ(client.wait(), 0) << client.err();
  auto values = client.values();
  EXPECT_EQ(values.count("agent-died"), 0u) << client.out();
  EXPECT_EQ(values["agent-exit"], 0) << client.out();
}

TEST_F(AgentTest, ThePasswordNeverAppearsInTheSegment) {
  for (auto [node, password] : {std::pair<const char *, const char *>{"ALPHA", "secret"}, {"BRAVO", "oldpass"}}) {
    install(node, password);
    std::string snapshot = logDir_ + "/segment";
    UserProcess client(user_, clientArguments({"scan", "PEER", password, snapshot}));
    ASSERT_EQ(client.wait(), 0) << client.err();
    auto values = client.values();
    EXPECT_EQ(values["logon"], 0) << node;
    EXPECT_EQ(values["scanned"], 1) << node;
    EXPECT_EQ(values["found"], 0) << node;
    // Nor the password generated at expiry, in the segment after the sign-on.
    std::ifstream file(snapshot, std::ios::binary);
    std::string segment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(segment.size(), 100000u);
    std::string stored = storedPassword();
    ASSERT_FALSE(stored.empty());
    for (const std::string &form : passwordForms(stored)) EXPECT_EQ(segment.find(form), std::string::npos) << node;
  }
}

TEST_F(AgentTest, SemaphoresRemovedUnderTheAgentEndIt) {
  install("ALPHA", "SECRET");
  UserProcess client(user_, clientArguments({"rmsem"}));
  ASSERT_EQ(client.wait(), 0) << client.err();
  EXPECT_EQ(client.values()["start"], -1);
  // 298 as an exit status: its low eight bits are what a parent sees.
  EXPECT_EQ(client.values()["agent-exit"], 298 & 0xFF) << client.err();
}

TEST_F(AgentTest, SignalsOfTheClientDoNotCutARequestShort) {
  install("ALPHA", "SECRET");
  UserProcess client(user_, clientArguments({"signals"}));
  ASSERT_EQ(client.wait(), 0) << client.err();
  EXPECT_EQ(client.values()["init"], 0);
  EXPECT_EQ(client.values()["mismatches"], 0);
  EXPECT_EQ(client.values()["terminate"], 0);
}

// The client's turn counter lives in its own segment: moved without a
// hand-over it must neither keep the agent busy nor get a request served.
TEST_F(AgentTest, ATurnCounterMovedWithoutAHandOverGetsNothingServed) {
  install("ALPHA", "SECRET");
  UserProcess client(user_, clientArguments({"turns"}));
  ASSERT_EQ(client.wait(), 0) << client.err();
  auto values = client.values();
  EXPECT_EQ(values["first"], 295) << client.out();
  // Half a second each; a watch that went on would take all of it.
  const long long ticksAllowed = sysconf(_SC_CLK_TCK) / 20;
  EXPECT_GE(values["idle-ticks"], 0) << client.out();
  EXPECT_LE(values["idle-ticks"], ticksAllowed) << client.out();
  EXPECT_GE(values["moved-ticks"], 0) << client.out();
  EXPECT_LE(values["moved-ticks"], ticksAllowed) << client.out();
  EXPECT_EQ(values["mismatches"], 0) << client.out();
  EXPECT_EQ(values["result"], 12345) << client.out();
  EXPECT_EQ(values["served"], 295) << client.out();
  EXPECT_EQ(values["agent-exit"], 0) << client.out();
}

// ---- The agent process -----------------------------------------------------------------

std::vector<std::string> descriptorTargets(pid_t pid) {
  std::vector<std::string> targets;
  for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    targets.push_back(entry.path().filename().string() + " " + fs::read_symlink(entry.path()).string());
  std::sort(targets.begin(), targets.end());
  return targets;
}

TEST_F(AgentTest, HoldsOnlyItsStandardDescriptorsAndAFixedEnvironment) {
  install("ALPHA", "SECRET");
  for (bool closed : {false, true}) {
    std::vector<std::string> arguments = clientArguments({"hold"});
    if (closed) arguments.push_back("closed");
    UserProcess client(user_, arguments, true);
    EXPECT_EQ(client.readLine(), "agent-needed 1");
    EXPECT_EQ(client.readLine(), "shared 1");
    EXPECT_EQ(client.readLine(), "start -1");
    std::string pidLine = client.readLine();
    ASSERT_EQ(pidLine.rfind("agent-pid ", 0), 0u) << pidLine;
    pid_t agent = static_cast<pid_t>(std::stol(pidLine.substr(10)));
    std::vector<std::string> targets = descriptorTargets(agent);
    // Beyond 0 to 2 only the repository the agent read its messages from.
    ASSERT_GE(targets.size(), 3u);
    for (size_t i = 3; i < targets.size(); ++i) {
      EXPECT_EQ(targets[i].substr(targets[i].find(' ') + 1), dir_ + "/kvcameng.txt");
    }
    for (int fd = 0; closed && fd < 3; ++fd) {
      EXPECT_EQ(targets[fd], std::to_string(fd) + " /dev/null");
    }
    // Between requests the agent holds the user's rights, root's only saved.
    std::ifstream statusFile("/proc/" + std::to_string(agent) + "/status");
    std::string line, uids;
    while (std::getline(statusFile, line))
      if (line.rfind("Uid:", 0) == 0) uids = line;
    std::string user = std::to_string(user_);
    EXPECT_EQ(uids, "Uid:\t" + user + "\t" + user + "\t0\t" + user);
    std::ifstream environ("/proc/" + std::to_string(agent) + "/environ", std::ios::binary);
    std::string environment((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    EXPECT_EQ(environment, std::string("PATH=/usr/bin:/bin\0IFS= \t\n\0", 27));
    client.closeInput();
    EXPECT_EQ(client.wait(), 0) << client.err();
    EXPECT_EQ(client.values()["agent-exit"], 0);
  }
}

TEST_F(AgentTest, WritesItsTraceToTheDescriptorItWasHanded) {
  install("ALPHA", "SECRET");
  std::string trace = logDir_ + "/trace.out";
  UserProcess client(user_, clientArguments({"hold", "trace", trace}), true);
  EXPECT_EQ(client.readLine(), "agent-needed 1");
  EXPECT_EQ(client.readLine(), "shared 1");
  std::string descriptorLine = client.readLine();
  ASSERT_EQ(descriptorLine.rfind("trace-descriptor ", 0), 0u) << descriptorLine;
  std::string descriptor = descriptorLine.substr(17);
  EXPECT_EQ(client.readLine(), "start -1");
  std::string pidLine = client.readLine();
  ASSERT_EQ(pidLine.rfind("agent-pid ", 0), 0u) << pidLine;
  pid_t agent = static_cast<pid_t>(std::stol(pidLine.substr(10)));
  std::vector<std::string> targets = descriptorTargets(agent);
  EXPECT_NE(std::find(targets.begin(), targets.end(), descriptor + " " + trace), targets.end());
  client.closeInput();
  ASSERT_EQ(client.wait(), 0) << client.err();
  std::ifstream file(trace);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("TCA: Waking up client process.\n"), std::string::npos) << text;
}

// The runner adopts orphans (a subreaper, as in a container) and kills the
// client: the agent must notice although its new parent is not process 1,
// whatever the client did to the signal the notice comes by.
TEST_F(AgentTest, EndsSoonAfterItsClientIsKilled) {
  install("ALPHA", "SECRET");
  struct Case {
    const char *name;
    std::function<void()> conditions;
    bool afterDataVerbs;
  };
  const Case cases[] = {
      {"signals as they are", nullptr, false},
      {"the alarm signal ignored", [] { signal(SIGALRM, SIG_IGN); }, false},
      {"the alarm signal blocked",
       [] {
         sigset_t blocked;
         sigemptyset(&blocked);
         sigaddset(&blocked, SIGALRM);
         sigprocmask(SIG_BLOCK, &blocked, nullptr);
       },
       false},
      // Killed after Data verbs, which the agent sends once it has answered.
      {"after Data verbs", nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t runner = fork();
    if (runner == 0) {
      close(report[0]);
      prctl(PR_SET_CHILD_SUBREAPER, 1);
      int result = -1;
      {
        UserProcess client(user_, c.afterDataVerbs ? clientArguments({"hold", "data"}) : clientArguments({"hold"}), true,
                           c.conditions);
        client.readLine();
        client.readLine();
        client.readLine();
        // Taken are the verbs the session's failed sends do not answer.
        if (c.afterDataVerbs) {
          EXPECT_EQ(client.readLine(), "data-taken 4");
        }
        std::string pidLine = client.readLine();
        pid_t agent = pidLine.rfind("agent-pid ", 0) == 0 ? static_cast<pid_t>(std::stol(pidLine.substr(10))) : -1;
        kill(client.pid(), SIGKILL);
        // The client's output is collected afterwards: the agent holds its
        // standard descriptors until it ends.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (agent > 0 && std::chrono::steady_clock::now() < deadline) {
          int status = 0;
          if (waitpid(agent, &status, WNOHANG) == agent) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (result == -1 && agent > 0) {
          kill(agent, SIGKILL);
          waitpid(agent, nullptr, 0);
        }
        client.wait();
      }
      if (write(report[1], &result, sizeof result) != sizeof result) _exit(2);
      _exit(0);
    }
    close(report[1]);
    int result = -2;
    ASSERT_EQ(read(report[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    close(report[0]);
    waitpid(runner, nullptr, 0);
    EXPECT_EQ(result, 1);
    // The agent removed what the killed client could not.
    EXPECT_EQ(ipcObjectsOf(user_), 0) << describeIpcOf(user_);
    // An agent killed by the test leaves them behind.
    if (result != 1) removeIpcObjectsOf(user_);
  }
}

// The watch's alarm rings every 60 seconds while the agent waits; with its
// client alive it arms the alarm again and goes on serving.
TEST_F(AgentTest, SlowWatchKeepsServingALiveClient) {
  install("ALPHA", "SECRET");
  UserProcess client(user_, clientArguments({"hold"}), true);
  for (int i = 0; i < 4; ++i) client.readLine();
  std::this_thread::sleep_for(std::chrono::seconds(65));
  client.closeInput();
  ASSERT_EQ(client.wait(), 0) << client.err();
  auto values = client.values();
  EXPECT_GT(values["after-wait"], -1000) << client.out();
  EXPECT_EQ(values["agent-exit"], 0) << client.out();
}

// ---- The client side -----------------------------------------------------------------

TEST_F(AgentTest, ClientSideFailuresOfTheAgent) {
  install("ALPHA", "SECRET");
  {
    SCOPED_TRACE("an agent without the set-user-id bit");
    ASSERT_EQ(chmod(agent_.c_str(), 0755), 0);
    UserProcess client(user_, clientArguments({"plain"}));
    ASSERT_EQ(client.wait(), 0) << client.err();
    EXPECT_EQ(client.values()["init"], 138);
    EXPECT_EQ(client.values()["semaphores"], 0);
  }
  {
    SCOPED_TRACE("an agent that ends with 138 at start");
    fs::remove(agent_);
    std::ofstream(agent_) << "#!/bin/sh\nexit 138\n";
    ASSERT_EQ(chown(agent_.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(agent_.c_str(), 04755), 0);
    UserProcess client(user_, clientArguments({"plain"}));
    ASSERT_EQ(client.wait(), 0) << client.err();
    EXPECT_EQ(client.values()["init"], 294);
    EXPECT_EQ(client.values()["agent-result"], 138);
    EXPECT_NE(errorLog().find(std::string("Calling program build date ") + BUILDDATE + " " + BUILDTIME +
                              " - check the kvotca date."),
              std::string::npos)
        << errorLog();
  }
  fs::remove(agent_);
  fs::copy_file(KVO_TCA_PROGRAM, agent_);
  ASSERT_EQ(chmod(agent_.c_str(), 04755), 0);
  {
    SCOPED_TRACE("a 300-byte verb in the caller's buffer");
    UserProcess client(user_, clientArguments({"bigverb"}));
    ASSERT_EQ(client.wait(), 0) << client.err();
    EXPECT_EQ(client.values()["send"], 131);
    EXPECT_EQ(client.values()["semaphores"], 0);
    EXPECT_EQ(client.values()["terminate-unstarted"], 0);
  }
  {
    SCOPED_TRACE("the agent killed");
    UserProcess client(user_, clientArguments({"killed"}));
    ASSERT_EQ(client.wait(), 0) << client.err();
    auto values = client.values();
    EXPECT_EQ(values["init"], 0);
    EXPECT_EQ(values["agent-killed"], 1);
    EXPECT_EQ(values["close"], 0);
    EXPECT_EQ(values["state"], 0);
    EXPECT_EQ(values["init-again"], 294);
  }
  EXPECT_EQ(ipcObjectsOf(user_), 0) << describeIpcOf(user_);
}

}  // namespace
