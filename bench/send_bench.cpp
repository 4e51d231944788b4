// Sending one large file: through the transaction list, the object sender
// and the session into the stand-in (kvopeer, a process of its own on
// 127.0.0.1, its store on tmpfs and its transcript off), beside nc sending
// the same file into a local nc listener that discards it. Five runs each;
// the summary gives the best and the median rate and their ratio, with large
// buffers on and off and TCPBUFFSIZE 31 KB (each 32768-byte verb in two
// sends) against 64 KB, and the default TCPWINDOWSIZE (32 KB of socket
// buffer) against 2 MB.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "commobj.h"
#include "fileio.h"
#include "filespec.h"
#include "fsverbs.h"
#include "kvtypes.h"
#include "logincb.h"
#include "mempool.h"
#include "optclient.h"
#include "options.h"
#include "policy.h"
#include "session.h"
#include "signon.h"
#include "txnlist.h"

namespace {

constexpr uint64_t FULL_SIZE = 1ull << 30;
constexpr uint64_t QUICK_SIZE = 8ull << 20;
constexpr int RUNS = 5;
constexpr double GOAL = 0.8;

// The stand-in's password for this run, made fresh and given to it in its
// configuration file only.
std::string runPassword;

std::string workDirectory() {
  static std::string directory = [] {
    char pattern[] = "/dev/shm/kvo_send_bench_XXXXXX";
    const char *made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "");
  }();
  return directory;
}

std::string dataFile(uint64_t size) {
  std::string path = workDirectory() + "/data";
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_size) == size) return path;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(7);
  std::vector<uint64_t> block(1 << 16);
  for (uint64_t written = 0; written < size; written += block.size() * 8) {
    for (uint64_t &word : block) word = random();
    out.write(reinterpret_cast<const char *>(block.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, size - written)));
  }
  return path;
}

uint16_t freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  uint16_t port = ntohs(address.sin_port);
  close(fd);
  return port;
}

pid_t spawn(const std::vector<std::string> &arguments, const char *input, const char *output, int *outPipe) {
  int pipeEnds[2] = {-1, -1};
  if (outPipe != nullptr && pipe(pipeEnds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    if (input != nullptr) dup2(open(input, O_RDONLY), 0);
    if (output != nullptr) dup2(open(output, O_WRONLY), 1);
    if (outPipe != nullptr) dup2(pipeEnds[1], 1);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (outPipe != nullptr) {
    close(pipeEnds[1]);
    *outPipe = pipeEnds[0];
  }
  return child;
}

bool acceptsConnections(uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    if (ok) return true;
    usleep(10000);
  }
  return false;
}

// nc into a discarding nc -l: seconds, or -1 when nc is missing.
double ncSeconds(const std::string &file) {
  uint16_t port = freePort();
  pid_t listener = spawn({"nc", "-l", "127.0.0.1", std::to_string(port)}, nullptr, "/dev/null", nullptr);
  // A probe connection would be taken as the transfer: wait for the socket.
  for (int i = 0; i < 200; ++i) {
    std::ifstream tcp("/proc/net/tcp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    std::string text((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
    if (text.find(hex) != std::string::npos) break;
    usleep(10000);
  }
  auto begin = std::chrono::steady_clock::now();
  pid_t sender = spawn({"nc", "-N", "127.0.0.1", std::to_string(port)}, file.c_str(), nullptr, nullptr);
  int status = 0;
  waitpid(sender, &status, 0);
  int listenerStatus = 0;
  waitpid(listener, &listenerStatus, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Peer {
  pid_t pid = -1;
  uint16_t port = 0;
};

Peer startPeer(const std::string &dataDirectory) {
  std::string store = workDirectory() + "/store";
  std::string command = "rm -rf '" + store + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::string config = workDirectory() + "/kvopeer.conf";
  {
    int fd = open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    std::string text = "node ALPHA " + runPassword + "\ntranscript off\nstore " + store + "\nfile-space ALPHA " +
                       dataDirectory + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      close(fd);
      return {};
    }
    close(fd);
  }
  int output = -1;
  Peer peer;
  peer.pid = spawn({KVO_PEER_PROGRAM, "--config", config}, nullptr, nullptr, &output);
  FILE *lines = fdopen(output, "r");
  unsigned port = 0;
  if (lines == nullptr || std::fscanf(lines, "%u", &port) != 1) port = 0;
  if (lines != nullptr) std::fclose(lines);
  peer.port = static_cast<uint16_t>(port);
  return peer;
}

void stopPeer(Peer &peer) {
  if (peer.pid <= 0) return;
  kill(peer.pid, SIGTERM);
  waitpid(peer.pid, nullptr, 0);
  peer.pid = -1;
}

struct Variant {
  const char *name;
  bool largeBuffers;
  uint32_t tcpBuffSize;
  int32_t tcpWindowSize;  // bytes; 0: the option's default (32 KB)
};

// One file through tlBackObj and tlEnd: seconds, or -1 on failure.
double oursSeconds(const std::string &file, const Variant &variant) {
  std::string directory = file.substr(0, file.rfind('/'));
  Peer peer = startPeer(directory);
  if (peer.port == 0 || !acceptsConnections(peer.port)) {
    stopPeer(peer);
    return -1;
  }
  mpPoolInit();
  optionObject *saved = optionObjectP;
  optionObjectP = new_optionObject(ctCLBackup, nullptr);
  clientOptions *values = optionObjectP->options;
  values->commMethod = COMM_METHOD_TCPIP;
  values->passwordAccess = OPT_PASSWORD_PROMPT;
  values->tcpPortNum = peer.port;
  values->useExtendedDataVerb = variant.largeBuffers ? bTrue : bFalse;
  values->tcpBuffSize = variant.tcpBuffSize;
  if (variant.tcpWindowSize != 0) values->tcpWindowSize = variant.tcpWindowSize;
  values->compression = bFalse;
  std::strcpy(values->tcpServerAddr, "127.0.0.1");
  std::strcpy(values->machineName, "ALPHA");
  Sess_o *sess = new_SessionObject(values);
  double seconds = -1;
  TxnList *list = nullptr;
  fileSpec_t *spec = nullptr;
  uint32_t fsID = 0;
  if (sess != nullptr && CheckSession(sess, bFalse) == 0 && cuFSQry(sess, nullptr, directory.c_str()) == 0) {
    while (cuGetFSQryResp(sess, nullptr, fsID == 0 ? &fsID : nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr) == 0) {
    }
    list = tlNewTransaction(sess, nullptr, 0, nullptr);
  }
  if (list != nullptr && tlInitialzeEx(list, 25600 * 1024, 256, 0) != nullptr && tlInit(list) == 0) {
    spec = fmNewFileSpec(directory.c_str(), "", file.substr(file.rfind('/')).c_str());
    spec->fsID = fsID;
    pmBackupCopyGroup group{};
    group.id = 1;
    group.serialization = 4;
    pmMgmtClass mc{};
    mc.id = 1;
    mc.backupGroup = &group;
    Attrib attrib{};
    fioGetAttrib(spec, &attrib, 0);
    attrib.managementClass = &mc;
    attrib.classId = 1;
    attrib.copyGroupId = 1;
    attrib.flags = static_cast<uint8_t>(attrib.flags | 1);
    auto begin = std::chrono::steady_clock::now();
    if (tlBackObj(list, 1, spec, &attrib) == 0 && tlEnd(list) == 0)
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  if (spec != nullptr) fmDeleteFileSpec(spec);
  tlDeleteTransaction(list);
  if (sess != nullptr) {
    Logoff(sess);
    delete_SessionObject(sess);
  }
  delete_optionObject(optionObjectP);
  optionObjectP = saved;
  mpDestroyAll();
  stopPeer(peer);
  return seconds;
}

struct Rates {
  double best = 0;
  double median = 0;
};

Rates rates(std::vector<double> seconds, uint64_t size) {
  std::vector<double> mbps;
  for (double s : seconds)
    if (s > 0) mbps.push_back(static_cast<double>(size) / 1e6 / s);
  if (mbps.empty()) return {};
  std::sort(mbps.begin(), mbps.end());
  return {mbps.back(), mbps[mbps.size() / 2]};
}

void BM_Send(benchmark::State &state) {
  uint64_t size = benchQuick ? QUICK_SIZE : FULL_SIZE;
  int runs = benchQuick ? 1 : RUNS;
  std::random_device device;
  char password[32];
  std::snprintf(password, sizeof password, "b%u%u", device(), device());
  runPassword = password;
  std::string file = dataFile(size);
  static const Variant variants[] = {{"large buffers, TCPBUFFSIZE 31 KB", true, 31744, 0},
                                     {"small buffers, TCPBUFFSIZE 31 KB", false, 31744, 0},
                                     {"large buffers, TCPBUFFSIZE 64 KB", true, 65536, 0},
                                     {"small buffers, TCPBUFFSIZE 64 KB", false, 65536, 0},
                                     {"large, 31 KB, TCPWINDOWSIZE 2 MB", true, 31744, 2097152}};
  for (auto _ : state) {
    std::vector<double> nc;
    for (int i = 0; i < runs; ++i) nc.push_back(ncSeconds(file));
    Rates theirs = rates(nc, size);
    double total = 0;
    for (const Variant &variant : variants) {
      std::vector<double> ours;
      for (int i = 0; i < runs; ++i) ours.push_back(oursSeconds(file, variant));
      for (double s : ours) total += s > 0 ? s : 0;
      Rates r = rates(ours, size);
      char line[240];
      double ratio = theirs.best > 0 ? r.best / theirs.best : 0;
      std::snprintf(line, sizeof line,
                    "Send %-33s best %7.1f MB/s, median %7.1f; nc best %7.1f, median %7.1f: %4.2fx (goal %.1fx)%s",
                    variant.name, r.best, r.median, theirs.best, theirs.median, ratio, GOAL,
                    theirs.best <= 0 ? "  nc missing" : ratio >= GOAL ? "" : "  below the goal");
      benchSummary(line);
    }
    state.SetIterationTime(total);
  }
  unlink(file.c_str());
  std::string command = "rm -rf '" + workDirectory() + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "send bench: %s failed\n", command.c_str());
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_Send/file", BM_Send)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace

// The benchmark signs on to its own stand-in with the run's password.
int gsLoginCallback(uint16_t event, void *record) {
  if (event == LOGIN_EVENT_PASSWORD && record != nullptr) {
    auto *password = static_cast<passwordRecord_t *>(record);
    std::snprintf(password->password, password->capacity + 1u, "%s", runPassword.c_str());
    return 0;
  }
  return 0;
}
