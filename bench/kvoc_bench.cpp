// The command-line client beside the engine it drives, into the stand-in
// (kvopeer on 127.0.0.1, its store on tmpfs, its transcript off, a fresh
// store for every run):
// - kvoc INCREMENTAL of 100,000 small files (a first backup: every object
//   is sent and, VERBOSE, gets its line);
// - kvoc SELECTIVE of a 1 GB tree of mixed sizes;
// each QUIET and VERBOSE with standard output to a file, beside the same
// backup run in this process (sign-on, the same operand and the same words
// of the backup specification, the engine's driver, sign-off) with a
// callback that only answers "go on". The ratio engine time / kvoc time
// shows what the program costs beyond the engine: its start, its options,
// its progress lines and its summary. tar cf - TREE | nc into a discarding
// nc -l is printed beside them. The trees live on a disk file system below
// the build directory, as the client backs up local disk file systems
// only; they are read before the first run, so the page cache is warm.
// Five runs each, best and median; without nc the comparison with tar is
// skipped and said so.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backobj.h"
#include "bench.h"
#include "benchpeer.h"
#include "filespec.h"
#include "fsregistration.h"
#include "incremental.h"
#include "kvocrun.h"
#include "kvtypes.h"
#include "operands.h"
#include "sendone.h"
#include "smalltree.h"

namespace {

constexpr unsigned FULL_COUNT = 100000;
constexpr unsigned QUICK_COUNT = 2000;
constexpr int RUNS = 5;
constexpr double GOAL = 0.95;
// A file space the stand-in knows from its start (the sign-on of the runs
// in this process looks it up); the trees' own is registered by each run.
constexpr const char *FILE_SPACE = "/";

int answerContinue(int, void *, void *) { return static_cast<int>(RC_CALLBACK_CONTINUE); }

// The backup kvoc makes of "operand -subdir=yes", in this process: the
// operand parsed as kvoc parses it, its file space registered, the words
// of the specification kvoc sets for it (a pattern of all files below a
// directory of the file space, subdirectories included), the engine's
// driver, sign-off. Seconds from before the sign-on, or -1.
double engineSeconds(const BenchPeer &peer, const std::string &operand, bool incremental) {
  auto begin = std::chrono::steady_clock::now();
  uint32_t fsID = 0;
  Sess_o *sess = benchOpenSession(peer, FILE_SPACE, &fsID, true);
  if (sess == nullptr) return -1;
  fileSpec_t *spec = parseBackOperand(operand.c_str());
  // The file space is the local file system that holds the tree, as kvoc
  // finds it.
  int rc = spec != nullptr && spec->fs != nullptr ? registerFileSpace(sess, spec->fs, spec) : -1;
  if (rc == 0) {
    BackupObj *object = baNewBackupObj(sess, answerContinue, nullptr);
    if (object == nullptr) {
      rc = -1;
    } else {
      char fsName[FS_NAME_BUFFER_SIZE] = {};
      std::snprintf(fsName, sizeof fsName, "%s", spec->fs);
      BackupSpec backup = baInitDefaultSpec(spec, incremental ? BA_INCREMENTAL : BA_SELECTIVE);
      backup.matchAll = 1;
      backup.hasWildcards = 1;
      backup.subdirs = 1;
      if (incremental) {
        backup.inventoryMode = 2;  // the walk kvoc asks for below a file space's root
        backup.callerData = fsName;
        rc = baIncremental(object, &backup);
      } else {
        rc = baSelective(object, &backup);
      }
      baDeleteBackupObj(object);
    }
  }
  if (spec != nullptr) fmDeleteFileSpec(spec);
  sendCloseSession(sess);
  if (rc != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Reads every file of the tree once, so that the first measured run does
// not pay for the disk.
void warmUp(const std::string &directory) {
  benchRunSeconds({"find", directory + "/tree", "-type", "f", "-exec", "cat", "{}", "+"});
}

struct Kind {
  const char *command;  // kvoc's command
  bool incremental;
};

// One round: the engine in this process, kvoc QUIET and kvoc VERBOSE, each
// into a fresh stand-in, and tar | nc. Each round starts with another of
// the three, so that a slow spell of the machine does not always fall on
// the same one.
struct Round {
  double engine = -1, quiet = -1, verbose = -1, tarNc = -1;
};

Round oneRound(const Kind &kind, const std::string &directory, const std::string &installation, uint16_t port,
               bool compared, int number) {
  Round round;
  std::string operand = directory + "/tree/*";
  if (compared) round.tarNc = benchTarNcSeconds(directory, "tree");
  double *slots[] = {&round.engine, &round.quiet, &round.verbose};
  for (int step = 0; step < 3; ++step) {
    int which = (number + step) % 3;
    BenchPeer peer = benchStartPeer(benchPassword(), FILE_SPACE, port, true);
    if (peer.port == 0) return round;
    if (which == 0) {
      *slots[which] = engineSeconds(peer, operand, kind.incremental);
    } else if (writeInstallation(installation, peer.port)) {
      std::vector<std::string> arguments = {kind.command, operand, "-subdir=yes", "-password=" + benchPassword()};
      if (which == 1) arguments.push_back("-quiet");
      *slots[which] = kvocSeconds(installation, arguments);
    }
    benchStopPeer(peer);
  }
  return round;
}

std::string ratioText(double engine, double kvoc) {
  double ratio = kvoc > 0 ? engine / kvoc : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f%s", ratio, ratio >= GOAL ? "" : " (below the goal)");
  return text;
}

void runKind(benchmark::State &state, const Kind &kind) {
  int runs = benchQuick ? 1 : RUNS;
  std::string directory = benchDiskDirectory();
  std::string work = benchWorkDirectory();
  std::string label = std::string("kvoc ") + kind.command;
  std::vector<std::string> names;
  if (!directory.empty()) {
    directory += std::string("/") + kind.command;
    if (mkdir(directory.c_str(), 0755) == 0) {
      if (kind.incremental)
        names = benchSmallTree(directory + "/tree", benchQuick ? QUICK_COUNT : FULL_COUNT, 1000);
      else
        names = benchMixedTree(directory + "/tree", benchQuick ? (8ull << 20) : (1ull << 30));
    }
  }
  if (names.empty() || work.empty()) {
    benchFailure(label + ": the sample tree cannot be made");
    state.SkipWithError("the sample tree cannot be made");
    return;
  }
  uint64_t bytes = benchTreeBytes(directory + "/tree", names);
  size_t objects = names.size();
  names.clear();
  names.shrink_to_fit();
  warmUp(directory);
  bool compared = benchHave("nc");
  std::string installation = work + "/kvoc-" + kind.command;
  uint16_t port = static_cast<uint16_t>(20000 + getpid() % 5000);
  for (auto _ : state) {
    std::vector<double> engine, quiet, verbose, tarNc;
    for (int i = 0; i < runs; ++i) {
      Round round = oneRound(kind, directory, installation, port, compared, i);
      if (round.engine < 0 || round.quiet < 0 || round.verbose < 0) {
        benchFailure(label + ": the tree could not be backed up (" +
                     std::string(round.engine < 0 ? "in this process" : "by kvoc") + ")");
        break;
      }
      engine.push_back(round.engine);
      quiet.push_back(round.quiet);
      verbose.push_back(round.verbose);
      tarNc.push_back(round.tarNc);
    }
    BenchTimes e = benchTimes(engine), q = benchTimes(quiet), v = benchTimes(verbose), t = benchTimes(tarNc);
    char line[600];
    std::snprintf(line, sizeof line,
                  "%s of %zu objects, %.0f MB  engine in this process best %6.2f s, median %6.2f; kvoc QUIET best "
                  "%6.2f, median %6.2f: %s; kvoc VERBOSE (to a file) best %6.2f, median %6.2f: %s (engine / kvoc, "
                  "goal %.2f); tar | nc best %6.2f, median %6.2f%s",
                  label.c_str(), objects, static_cast<double>(bytes) / 1e6, e.best, e.median, q.best, q.median,
                  ratioText(e.best, q.best).c_str(), v.best, v.median, ratioText(e.best, v.best).c_str(), GOAL,
                  t.best, t.median, compared ? "" : "  nc missing: the comparison was skipped");
    benchSummary(line);
    double total = 0;
    for (double s : verbose) total += s;
    state.SetIterationTime(total > 0 ? total : 1e-9);
  }
  benchRemoveAll(directory);
  benchRemoveAll(installation);
}

const bool registered = [] {
  static const Kind incremental{"incremental", true};
  static const Kind selective{"selective", false};
  benchmark::RegisterBenchmark("BM_Kvoc/incremental_small_files",
                               [](benchmark::State &state) { runKind(state, incremental); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_Kvoc/selective_mixed_tree",
                               [](benchmark::State &state) { runKind(state, selective); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
