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
#include "benchpeer.h"
#include "commobj.h"
#include "kvtypes.h"
#include "logincb.h"
#include "options.h"
#include "sendone.h"

namespace {

constexpr uint64_t FULL_SIZE = 1ull << 30;
constexpr uint64_t QUICK_SIZE = 8ull << 20;
constexpr int RUNS = 5;
constexpr double GOAL = 0.8;

// nc into a discarding nc -l: seconds, or -1 when nc is missing.
double ncSeconds(const std::string &file) {
  uint16_t port = 0;
  pid_t listener = benchStartDiscardingListener(&port);
  auto begin = std::chrono::steady_clock::now();
  pid_t sender = benchSpawn({"nc", "-N", "127.0.0.1", std::to_string(port)}, file.c_str(), nullptr, nullptr);
  int status = 0;
  waitpid(sender, &status, 0);
  int listenerStatus = 0;
  waitpid(listener, &listenerStatus, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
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
  BenchPeer peer = benchStartPeer(benchPassword(), directory);
  if (peer.port == 0) return -1;
  double seconds = sendOneFile(file, [&](clientOptions *values) {
    values->commMethod = COMM_METHOD_TCPIP;
    values->passwordAccess = OPT_PASSWORD_PROMPT;
    values->tcpPortNum = peer.port;
    values->useExtendedDataVerb = variant.largeBuffers ? bTrue : bFalse;
    values->tcpBuffSize = variant.tcpBuffSize;
    if (variant.tcpWindowSize != 0) values->tcpWindowSize = variant.tcpWindowSize;
    std::strcpy(values->tcpServerAddr, "127.0.0.1");
    std::strcpy(values->machineName, "ALPHA");
  });
  benchStopPeer(peer);
  return seconds;
}

void BM_Send(benchmark::State &state) {
  uint64_t size = benchQuick ? QUICK_SIZE : FULL_SIZE;
  int runs = benchQuick ? 1 : RUNS;
  std::string file = benchWorkDirectory() + "/data";
  if (!benchDataFile(file, size)) {
    state.SkipWithError("the sample file cannot be written");
    return;
  }
  static const Variant variants[] = {{"large buffers, TCPBUFFSIZE 31 KB", true, 31744, 0},
                                     {"small buffers, TCPBUFFSIZE 31 KB", false, 31744, 0},
                                     {"large buffers, TCPBUFFSIZE 64 KB", true, 65536, 0},
                                     {"small buffers, TCPBUFFSIZE 64 KB", false, 65536, 0},
                                     {"large, 31 KB, TCPWINDOWSIZE 2 MB", true, 31744, 2097152}};
  for (auto _ : state) {
    std::vector<double> nc;
    for (int i = 0; i < runs; ++i) nc.push_back(ncSeconds(file));
    BenchRates theirs = benchRates(nc, size);
    double total = 0;
    for (const Variant &variant : variants) {
      std::vector<double> ours;
      for (int i = 0; i < runs; ++i) ours.push_back(oursSeconds(file, variant));
      for (double s : ours) total += s > 0 ? s : 0;
      BenchRates r = benchRates(ours, size);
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
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_Send/file", BM_Send)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
