// The agent's hand-over beside the plainest alternative: one round trip of
// the two-semaphore handshake between a client and a second process (the
// client sets semaphore 0 to 1 and semaphore 1 to 0 and waits for 0 to be
// zero; the other side waits for 1 to be zero, sets it to 1 and 0 to 0)
// against one byte each way over a pair of pipes. BM_AgentHandOverRatio
// runs both in one pass and reports handshake / pipe time as "ratio".
//
// BM_AgentSend sends one 512 MB file to the stand-in as data verbs, with
// normal and with large buffers, once on a direct session and once through
// the agent, alternating, best of five: the agent's rate against the direct
// one. The agent is installed as it really runs (root:root 4755 beside a
// root-owned system options file and password file) and the client runs as
// an ordinary user, so the benchmark needs root and a file system that
// honours the set-user-id bit; elsewhere it says why it did not run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/unit/setuid_support.h"
#include "bench.h"
#include "benchpeer.h"
#include "pswdfile.h"

namespace {

int setValue(int id, int number, int value) { return semctl(id, number, SETVAL, value); }

// The other side of the handshake, in a child process, until killed.
[[noreturn]] void serveHandshake(int id) {
  struct sembuf wait = {1, 0, 0};
  for (;;) {
    if (semop(id, &wait, 1) != 0) continue;
    setValue(id, 1, 1);
    setValue(id, 0, 0);
  }
}

[[noreturn]] void servePipe(int in, int out) {
  char byte;
  while (read(in, &byte, 1) == 1)
    if (write(out, &byte, 1) != 1) break;
  _exit(0);
}

struct Handshake {
  int id = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
  pid_t child = -1;
  Handshake() {
    setValue(id, 0, 1);
    setValue(id, 1, 1);
    child = fork();
    if (child == 0) serveHandshake(id);
  }
  ~Handshake() {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    semctl(id, 0, IPC_RMID);
  }
  void roundTrip() {
    setValue(id, 0, 1);
    setValue(id, 1, 0);
    struct sembuf wait = {0, 0, 0};
    while (semop(id, &wait, 1) != 0) {
    }
  }
};

struct PipePair {
  int toChild[2];
  int toParent[2];
  pid_t child = -1;
  PipePair() {
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    child = fork();
    if (child == 0) {
      close(toChild[1]);
      close(toParent[0]);
      servePipe(toChild[0], toParent[1]);
    }
    close(toChild[0]);
    close(toParent[1]);
  }
  ~PipePair() {
    close(toChild[1]);
    close(toParent[0]);
    waitpid(child, nullptr, 0);
  }
  void roundTrip() {
    char byte = 1;
    if (write(toChild[1], &byte, 1) == 1) (void)read(toParent[0], &byte, 1);
  }
};

void BM_SemaphoreRoundTrip(benchmark::State &state) {
  Handshake handshake;
  for (auto _ : state) handshake.roundTrip();
}
BENCHMARK(BM_SemaphoreRoundTrip);

void BM_PipePingPong(benchmark::State &state) {
  PipePair pipes;
  for (auto _ : state) pipes.roundTrip();
}
BENCHMARK(BM_PipePingPong);

void BM_AgentHandOverRatio(benchmark::State &state) {
  Handshake handshake;
  PipePair pipes;
  using clock = std::chrono::steady_clock;
  clock::duration semaphores{}, pipe{};
  constexpr int rounds = 1000;
  for (auto _ : state) {
    auto start = clock::now();
    for (int i = 0; i < rounds; ++i) handshake.roundTrip();
    auto middle = clock::now();
    for (int i = 0; i < rounds; ++i) pipes.roundTrip();
    pipe += clock::now() - middle;
    semaphores += middle - start;
  }
  state.counters["ratio"] = pipe.count() > 0 ? static_cast<double>(semaphores.count()) / pipe.count() : 0;
}
BENCHMARK(BM_AgentHandOverRatio)->Iterations(5);

// ---- A large object through the agent against a direct session ----------------

constexpr uint64_t SEND_SIZE = 512ull << 20;
constexpr uint64_t QUICK_SEND_SIZE = 8ull << 20;
constexpr int SEND_RUNS = 5;
constexpr double SEND_GOAL = 0.95;
constexpr char SERVER_NAME[] = "PEER";

namespace fs = std::filesystem;

// The user the client runs as: one of this process's own, so that nothing
// else running at the same time shares its IPC objects.
uid_t clientUser() { return static_cast<uid_t>(10000000 + getpid()); }

struct RunResult {
  double seconds = -1;
  double clientCpu = 0;
  double agentCpu = 0;
  double peerCpu = 0;
};

// The installation the agent runs from, removed at the end.
class AgentInstallation {
 public:
  // "" when it is ready, else why it cannot be made.
  std::string make() {
    if (geteuid() != 0) return "installing the set-user-id agent needs root";
    std::string parent = setUidCapableParent();
    if (parent.empty()) return "no directory searchable by all on a file system without nosuid";
    std::string pattern = parent + "/kvo-agent-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return "no installation directory";
    dir_ = name.data();
    std::error_code error;
    fs::copy_file(KVO_TCA_PROGRAM, dir_ + "/kvotca", error);
    if (!error) fs::copy_file(KVO_AGENT_SEND, client(), error);
    if (!error) fs::copy_file(KVO_STAGE_DIR "/kvcameng.txt", dir_ + "/kvcameng.txt", error);
    if (error) return "copying the programs: " + error.message();
    const uid_t user = clientUser();
    if (chmod(dir_.c_str(), 0755) != 0 || chown((dir_ + "/kvotca").c_str(), 0, 0) != 0 ||
        chmod((dir_ + "/kvotca").c_str(), 04755) != 0 || chmod(client().c_str(), 0755) != 0 ||
        mkdir(passwordDirectory().c_str(), 0700) != 0 || mkdir(logDirectory().c_str(), 0700) != 0 ||
        chown(logDirectory().c_str(), user, user) != 0)
      return "setting up the installation directory";
    return "";
  }
  ~AgentInstallation() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::string client() const { return dir_ + "/agentsend"; }
  std::string errorLog() const { return logDirectory() + "/kvoerror.log"; }
  // The root-owned system options file naming the stand-in on port, and
  // the root-owned password file holding password.
  bool configure(uint16_t port, const std::string &password) const {
    std::string path = dir_ + "/kvo.sys";
    {
      std::ofstream file(path, std::ios::trunc);
      file << "SERVERNAME " << SERVER_NAME << "\n   COMMMETHOD TCPIP\n   TCPSERVERADDRESS 127.0.0.1\n"
           << "   TCPPORT " << port << "\n   NODENAME ALPHA\n   PASSWORDACCESS GENERATE\n   PASSWORDDIR "
           << passwordDirectory() << "\n";
      if (!file.good()) return false;
    }
    if (chmod(path.c_str(), 0644) != 0) return false;
    uint8_t key[PSWD_KEY_SIZE];
    pswdFileOwner owner = {1, 0, 0};
    std::string stored = passwordDirectory() + "/" + SERVER_NAME;
    return psSetUpDesKey(key) == 0 && pswdFWriteFile(stored.c_str(), password.c_str(), key, &owner) == 0;
  }

 private:
  std::string passwordDirectory() const { return dir_ + "/pw"; }
  std::string logDirectory() const { return dir_ + "/log"; }
  std::string dir_;
};

// Runs the client as the ordinary user with input on its standard input:
// its "name value" lines, empty when it did not run to its end.
std::map<std::string, double> runAsUser(const std::vector<std::string> &arguments, const std::string &input) {
  int in[2], out[2];
  if (pipe(in) != 0) return {};
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  const uid_t user = clientUser();
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) _exit(120);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(121);
  }
  close(in[0]);
  close(out[1]);
  if (child > 0 && !input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  std::map<std::string, double> values;
  std::istringstream lines(text);
  std::string name;
  double value;
  while (lines >> name >> value) values[name] = value;
  return values;
}

// One send of the file, on a fresh stand-in.
RunResult sendOnce(const AgentInstallation &installation, const std::string &file, bool throughAgent, bool large,
                   const std::string &password) {
  RunResult result;
  std::string directory = file.substr(0, file.rfind('/'));
  BenchPeer peer = benchStartPeer(password, directory, static_cast<uint16_t>(20000 + getpid() % 10000));
  if (peer.port == 0) return result;
  std::map<std::string, double> values;
  if (!throughAgent || installation.configure(peer.port, password)) {
    std::vector<std::string> arguments{installation.client(), throughAgent ? "agent" : "direct",
                                       throughAgent ? SERVER_NAME : std::to_string(peer.port),
                                       large ? "large" : "normal", file, installation.errorLog()};
    values = runAsUser(arguments, throughAgent ? "" : password + "\n");
  }
  result.peerCpu = benchStopPeer(peer);
  if (values.count("seconds") != 0) result.seconds = values["seconds"];
  result.clientCpu = values["client-cpu"];
  result.agentCpu = values["agent-cpu"];
  return result;
}

double leastOf(const std::vector<RunResult> &runs, double RunResult::*field) {
  double least = 0;
  for (const RunResult &run : runs)
    if (run.seconds > 0 && (least == 0 || run.*field < least)) least = run.*field;
  return least;
}

std::vector<double> secondsOf(const std::vector<RunResult> &runs) {
  std::vector<double> seconds;
  for (const RunResult &run : runs) seconds.push_back(run.seconds);
  return seconds;
}

void BM_AgentSend(benchmark::State &state) {
  AgentInstallation installation;
  std::string reason = installation.make();
  if (!reason.empty()) {
    benchSummary("Agent / direct send: not measured: " + reason);
    state.SkipWithError(reason.c_str());
    return;
  }
  const uint64_t size = benchQuick ? QUICK_SEND_SIZE : SEND_SIZE;
  const int runs = benchQuick ? 1 : SEND_RUNS;
  std::string file = benchWorkDirectory() + "/agent-data";
  if (chmod(benchWorkDirectory().c_str(), 0755) != 0 || !benchDataFile(file, size) || chmod(file.c_str(), 0644) != 0) {
    benchFailure("Agent / direct send: the sample file cannot be written");
    state.SkipWithError("the sample file cannot be written");
    return;
  }
  std::random_device device;
  char password[32];
  std::snprintf(password, sizeof password, "a%u%u", device(), device());
  double total = 0;
  for (auto _ : state) {
    for (bool large : {false, true}) {
      std::vector<RunResult> direct, agent;
      // Alternating, each side first in turn.
      for (int i = 0; i < runs; ++i) {
        for (bool throughAgent : {i % 2 != 0, i % 2 == 0}) {
          RunResult run = sendOnce(installation, file, throughAgent, large, password);
          (throughAgent ? agent : direct).push_back(run);
          total += run.seconds > 0 ? run.seconds : 0;
        }
      }
      BenchRates d = benchRates(secondsOf(direct), size), a = benchRates(secondsOf(agent), size);
      const char *buffers = large ? "large buffers" : "normal buffers";
      if (d.best <= 0 || a.best <= 0) {
        benchFailure(std::string("Agent / direct send, ") + buffers + ": " + (d.best <= 0 ? "direct" : "agent") +
                     " sends failed (client log " + installation.errorLog() + ")");
        continue;
      }
      double ratio = a.best / d.best;
      char line[400];
      std::snprintf(line, sizeof line,
                    "Agent / direct send, %-14s direct best %7.1f MB/s, median %7.1f; agent best %7.1f, "
                    "median %7.1f: %4.2fx (goal %.2fx)%s; least CPU seconds: kvopeer %.2f direct, %.2f agent; "
                    "client %.2f direct, %.2f agent; the agent itself %.2f",
                    buffers, d.best, d.median, a.best, a.median, ratio, SEND_GOAL,
                    ratio >= SEND_GOAL ? "" : "  below the goal", leastOf(direct, &RunResult::peerCpu),
                    leastOf(agent, &RunResult::peerCpu), leastOf(direct, &RunResult::clientCpu),
                    leastOf(agent, &RunResult::clientCpu), leastOf(agent, &RunResult::agentCpu));
      benchSummary(line);
    }
    state.SetIterationTime(total > 0 ? total : 1e-9);
  }
  unlink(file.c_str());
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_AgentSend/file", BM_AgentSend)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
