// The stand-in and its data for the benchmarks that send to it: a process
// of its own on 127.0.0.1, its store on tmpfs and its transcript off.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A temporary directory on tmpfs for the run, made once ("" when it cannot
// be made).
std::string benchWorkDirectory();

// A temporary directory below the build directory, on a disk file system
// (the client's list of local file systems leaves memory file systems out),
// made once and removed at exit ("" when it cannot be made).
std::string benchDiskDirectory();

// A file of size random bytes at path, kept when it already has that size.
bool benchDataFile(const std::string &path, uint64_t size);

// Starts a program with the given standard input and output files (NULL:
// inherited); with outPipe, standard output goes to a pipe whose reading end
// is stored there. The child's pid, or -1.
pid_t benchSpawn(const std::vector<std::string> &arguments, const char *input, const char *output, int *outPipe);

// The stand-in's password for this run, made fresh once and given to it in
// its configuration file only; the benchmark signs on with it.
const std::string &benchPassword();

struct BenchPeer {
  pid_t pid = -1;
  uint16_t port = 0;
};

// A fresh stand-in with an empty store under benchWorkDirectory(): node
// ALPHA with the password, the file space ALPHA at fileSpace and, with
// policySet, a policy set of one class whose backup group sends what
// changed (for the drivers that bind by it). Port 0 takes a free port;
// otherwise the first of port, port + 7, ... below 32768 that can be bound
// (the client's TCPPORT takes no higher port). Port 0 in the result: it did
// not start or does not accept connections.
// extra: more lines of its configuration file.
BenchPeer benchStartPeer(const std::string &password, const std::string &fileSpace, uint16_t port = 0,
                         bool policySet = false, const std::string &extra = "");

// Stops the stand-in: the processor seconds (user and system) it used.
double benchStopPeer(BenchPeer &peer);

// The best and the median rate in MB/s of runs that took the given seconds
// (failed runs, -1, left out); both 0 when every run failed.
struct BenchRates {
  double best = 0;
  double median = 0;
};
BenchRates benchRates(std::vector<double> seconds, uint64_t size);

// nc -l on a free port of 127.0.0.1 that discards what it receives, ready
// to accept: its pid (-1 when it cannot start) and the port.
pid_t benchStartDiscardingListener(uint16_t *port);
