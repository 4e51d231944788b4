// Restoring 100,000 small files from the stand-in (kvopeer, a process of its
// own on 127.0.0.1, its store on the same file system as the tree, its
// transcript off) into an empty directory, beside tar -xf of the same tree
// from an archive on that file system: the restore by list (rpBuildRestList
// and rpDoIt) and the no-query restore (nqrNoQryRestore), each measured the
// same way. The
// tree lives in memory (tmpfs), so the page cache is warm for both. Five
// runs each; the summary gives the best and the median, their ratio, and the
// stand-in's processor time beside ours.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "benchpeer.h"
#include "filespec.h"
#include "restore.h"
#include "restorerun.h"
#include "sendone.h"
#include "smalltree.h"

namespace {

constexpr unsigned FULL_COUNT = 100000;
constexpr unsigned QUICK_COUNT = 2000;
constexpr int RUNS = 5;
constexpr double GOAL = 0.5;

void restoreSmallFiles(benchmark::State &state, bool noQuery) {
  const char *kind = noQuery ? "No-query restore" : "Restore";
  unsigned count = benchQuick ? QUICK_COUNT : FULL_COUNT;
  int runs = benchQuick ? 1 : RUNS;
  std::string fileSpace = benchWorkDirectory() + "/restore";
  std::vector<std::string> names;
  if (mkdir(fileSpace.c_str(), 0755) == 0) names = benchSmallTree(fileSpace + "/tree", count, 1000);
  if (names.empty()) {
    benchFailure("Restore: the sample tree cannot be made");
    state.SkipWithError("the sample tree cannot be made");
    return;
  }
  for (std::string &name : names) name.insert(0, "/tree");
  names.insert(names.begin(), "/tree");
  BenchPeer peer = benchStartPeer(benchPassword(), fileSpace);
  uint32_t fsID = 0;
  Sess_o *sess = peer.port != 0 ? benchOpenSession(peer, fileSpace, &fsID) : nullptr;
  if (sess == nullptr || benchBackUpNames(sess, fsID, fileSpace, names) < 0) {
    sendCloseSession(sess);
    benchStopPeer(peer);
    benchFailure("Restore: the sample tree cannot be backed up");
    state.SkipWithError("the sample tree cannot be backed up");
    return;
  }
  std::string archive = fileSpace + "/tree.tar";
  bool haveTar = benchRunSeconds({"tar", "cf", archive, "-C", fileSpace, "tree"}) > 0;
  for (auto _ : state) {
    std::vector<double> ours, tar;
    double peerSeconds = 0;
    RestoreOutcome outcome;
    for (int i = 0; i < runs; ++i) {
      if (haveTar && emptyDirectory(fileSpace + "/tarout"))
        tar.push_back(benchRunSeconds({"tar", "-xf", archive, "-C", fileSpace + "/tarout"}));
      if (!emptyDirectory(fileSpace + "/out")) break;
      double before = benchProcessSeconds(peer.pid);
      ours.push_back(restoreSeconds(sess, fsID, fileSpace, "/tree", "/out", noQuery, &outcome));
      peerSeconds += benchProcessSeconds(peer.pid) - before;
      if (ours.back() < 0 || outcome.restored < names.size() - 1) {
        benchFailure(std::string(kind) + ": " + std::to_string(outcome.failed) + " objects failed, " +
                     std::to_string(outcome.restored) + " of " + std::to_string(names.size() - 1) + " restored");
        ours.back() = -1;
        break;
      }
    }
    BenchTimes mine = benchTimes(ours);
    BenchTimes theirs = benchTimes(tar);
    double ratio = mine.best > 0 ? theirs.best / mine.best : 0;
    char line[320];
    std::snprintf(line, sizeof line,
                  "%s %u small files  best %6.2f s, median %6.2f; tar -xf best %6.2f, median %6.2f: %4.2fx "
                  "(goal %.1fx)%s; kvopeer CPU %.2f s a run",
                  kind, count, mine.best, mine.median, theirs.best, theirs.median, ratio, GOAL,
                  !haveTar ? "  tar missing" : ratio >= GOAL ? "" : "  below the goal",
                  ours.empty() ? 0.0 : peerSeconds / static_cast<double>(ours.size()));
    benchSummary(line);
    double total = 0;
    for (double s : ours) total += s > 0 ? s : 0;
    state.SetIterationTime(total > 0 ? total : 1e-9);
  }
  sendCloseSession(sess);
  benchStopPeer(peer);
  std::string command = "rm -rf '" + fileSpace + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench: %s failed\n", command.c_str());
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_Restore/small_files", [](benchmark::State &state) { restoreSmallFiles(state, false); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_NoQueryRestore/small_files",
                               [](benchmark::State &state) { restoreSmallFiles(state, true); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
