// The command-line client's restore beside the engine's, from the stand-in
// (kvopeer on 127.0.0.1, its store on tmpfs, its transcript off):
// - 100,000 small files (1 B to 4 KB, about 2 KB each: benchSmallTree);
// - one file of 1 GB;
// each backed up once by kvoc INCREMENTAL into a stand-in that then serves
// every restore. kvoc RESTORE QUIET (standard output to a file) beside the
// same restore in this process (sign-on, the no-query restore kvoc chooses
// for a whole tree, with its placement of the objects below the target,
// its rules for REPLACE ALL and a callback that only answers "go on",
// sign-off), each into an emptied directory; the ratio engine time / kvoc
// time shows what the program costs beyond the engine. tar -xf of the same
// tree is printed beside them.
// The trees live on a disk file system below the build directory, as the
// client restores to local disk file systems only. Five runs each, best
// and median.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "benchpeer.h"
#include "filespec.h"
#include "kvocrun.h"
#include "operands.h"
#include "restorerun.h"
#include "sendone.h"
#include "smalltree.h"

namespace {

constexpr unsigned FULL_COUNT = 100000;
constexpr unsigned QUICK_COUNT = 500;
constexpr uint64_t FULL_SIZE = 1ull << 30;
constexpr uint64_t QUICK_SIZE = 8ull << 20;
constexpr int RUNS = 5;
constexpr double GOAL = 0.98;
// A file space the stand-in knows from its start; the tree's own is
// registered by kvoc's backup.
constexpr const char *FILE_SPACE = "/";

struct Sample {
  const char *name;
  bool smallFiles;  // else one large file
};

// The regular files below root.
size_t countFiles(const std::string &root) {
  std::error_code error;
  size_t count = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file(error)) ++count;
  return count;
}

// The tree made below directory/tree: its file count (0 when it cannot be
// made).
size_t makeTree(const Sample &sample, const std::string &directory) {
  std::string tree = directory + "/tree";
  if (sample.smallFiles) {
    if (benchSmallTree(tree, benchQuick ? QUICK_COUNT : FULL_COUNT, 1000).empty()) return 0;
  } else if (mkdir(tree.c_str(), 0755) != 0 || !benchDataFile(tree + "/large", benchQuick ? QUICK_SIZE : FULL_SIZE)) {
    return 0;
  }
  return countFiles(tree);
}

// The engine's restore of the tree as kvoc makes it, in this process:
// sign-on, the restore, sign-off. Seconds, or -1 when it failed.
double engineSeconds(const BenchPeer &peer, const std::string &fileSpace, const std::string &below) {
  auto begin = std::chrono::steady_clock::now();
  uint32_t fsID = 0;
  Sess_o *sess = benchOpenSession(peer, fileSpace, &fsID);
  if (sess == nullptr) return -1;
  RestoreOutcome outcome;
  // As kvoc's defaults and -replace=all make them.
  RestoreRules rules{RM_PRESERVE_SUBTREE, RM_REPLACE_ALL, RM_DECIDE_FORCE};
  double seconds = restoreSeconds(sess, fsID, fileSpace, below + "/tree", below + "/out", true, &outcome, rules);
  sendCloseSession(sess);
  if (seconds < 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

struct Round {
  double engine = -1, quiet = -1, tar = -1;
};

void runSample(benchmark::State &state, const Sample &sample) {
  int runs = benchQuick ? 1 : RUNS;
  std::string label = std::string("kvoc restore ") + sample.name;
  std::string directory = benchDiskDirectory();
  std::string work = benchWorkDirectory();
  size_t files = 0;
  if (!directory.empty() && !work.empty()) {
    directory += std::string("/restore-") + sample.name;
    if (mkdir(directory.c_str(), 0755) == 0) files = makeTree(sample, directory);
  }
  if (files == 0) {
    benchFailure(label + ": the sample tree cannot be made");
    state.SkipWithError("the sample tree cannot be made");
    return;
  }
  uint64_t bytes = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(directory + "/tree"))
    if (entry.is_regular_file()) bytes += entry.file_size();
  std::string installation = work + "/kvoc-restore-" + sample.name;
  std::string operand = directory + "/tree/*";
  uint16_t port = static_cast<uint16_t>(20000 + getpid() % 5000);
  BenchPeer peer = benchStartPeer(benchPassword(), FILE_SPACE, port, true);
  std::string password = "-password=" + benchPassword();
  // The file space kvoc finds for the tree, and the tree's directory in it.
  fileSpec_t *spec = parseBackOperand(operand.c_str());
  std::string fileSpace = spec != nullptr && spec->fs != nullptr ? spec->fs : "";
  if (spec != nullptr) fmDeleteFileSpec(spec);
  std::string below = fileSpace == "/" ? directory : directory.substr(fileSpace.size());
  bool ready = peer.port != 0 && !fileSpace.empty() && directory.compare(0, fileSpace.size(), fileSpace) == 0 &&
               writeInstallation(installation, peer.port) &&
               kvocSeconds(installation, {"incremental", operand, "-subdir=yes", "-quiet", password}) > 0;
  if (!ready) {
    benchStopPeer(peer);
    benchRemoveAll(directory);
    benchRemoveAll(installation);
    benchFailure(label + ": the sample tree cannot be backed up");
    state.SkipWithError("the sample tree cannot be backed up");
    return;
  }
  std::string archive = directory + "/tree.tar";
  bool haveTar = benchRunSeconds({"tar", "cf", archive, "-C", directory, "tree"}) > 0;
  std::string out = directory + "/out";
  for (auto _ : state) {
    std::vector<double> engine, quiet, tar;
    std::string failure;
    for (int i = 0; i < runs && failure.empty(); ++i) {
      Round round;
      if (haveTar && emptyDirectory(directory + "/tarout"))
        round.tar = benchRunSeconds({"tar", "-xf", archive, "-C", directory + "/tarout"});
      // Each round starts with the other of the two, so that a slow spell
      // of the machine does not always fall on the same one.
      for (int step = 0; step < 2; ++step) {
        if (!emptyDirectory(out)) {
          failure = "the target directory cannot be emptied";
          break;
        }
        if ((i + step) % 2 == 0) {
          round.engine = engineSeconds(peer, fileSpace, below);
          if (round.engine < 0) failure = "the restore in this process failed";
          else if (countFiles(out) < files) failure = "the restore in this process left files out";
        } else {
          round.quiet = kvocSeconds(installation, {"restore", operand, out + "/", "-subdir=yes", "-replace=all",
                                                   "-quiet", password});
          if (round.quiet < 0) failure = "kvoc restore failed";
          else if (countFiles(out) < files) failure = "kvoc restore left files out";
        }
        if (!failure.empty()) break;
      }
      if (failure.empty()) {
        engine.push_back(round.engine);
        quiet.push_back(round.quiet);
        tar.push_back(round.tar);
      }
    }
    if (!failure.empty()) benchFailure(label + ": " + failure);
    BenchTimes e = benchTimes(engine), q = benchTimes(quiet), t = benchTimes(tar);
    double ratio = q.best > 0 ? e.best / q.best : 0;
    char line[480];
    std::snprintf(line, sizeof line,
                  "%s, %zu files, %.0f MB  engine in this process best %6.2f s, median %6.2f; kvoc QUIET best %6.2f, "
                  "median %6.2f: %.3f engine / kvoc (goal %.2f)%s; tar -xf best %6.2f, median %6.2f%s",
                  label.c_str(), files, static_cast<double>(bytes) / 1e6, e.best, e.median, q.best, q.median, ratio,
                  GOAL, ratio >= GOAL ? "" : " below the goal", t.best, t.median, haveTar ? "" : "  tar missing");
    benchSummary(line);
    double total = 0;
    for (double s : quiet) total += s;
    state.SetIterationTime(total > 0 ? total : 1e-9);
  }
  benchStopPeer(peer);
  benchRemoveAll(directory);
  benchRemoveAll(installation);
}

const bool registered = [] {
  static const Sample smallFiles{"small_files", true};
  static const Sample largeFile{"large_file", false};
  for (const Sample *sample : {&smallFiles, &largeFile})
    benchmark::RegisterBenchmark((std::string("BM_KvocRestore/") + sample->name).c_str(),
                                 [sample](benchmark::State &state) { runSample(state, *sample); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
