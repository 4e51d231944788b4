// Backing up whole trees through the transaction list into the stand-in
// (kvopeer on 127.0.0.1, its store on the same file system as the trees,
// its transcript off, a fresh store for every run):
// - the first backup of 100,000 small files beside restic's first backup
//   (its repository on the same file system), with the peak resident set of
//   the backing-up process per object, and a plain walk of the same tree
//   (openat and fstatat) for scale;
// - the incremental driver on such a tree: its first backup beside restic's,
//   then a no-change incremental beside the plain walk and restic's no-change
//   backup (NFSTIMEOUT 0, and 10 printed too), each in a child process of its
//   own whose peak resident set per object is printed;
// - a full backup of a 1 GB tree of mixed sizes beside tar cf - TREE piped
//   into nc, sending to a local nc -l that discards; the same tree's first
//   backup through the incremental driver (its walk) printed beside it.
// Five runs each; the summary gives the best and the median, their ratio and
// the stand-in's processor time beside ours. Without restic or nc the
// comparison is skipped and said so; ours still runs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "benchpeer.h"
#include "sendone.h"
#include "smalltree.h"

namespace {

constexpr unsigned FULL_COUNT = 100000;
constexpr unsigned QUICK_COUNT = 2000;
constexpr int RUNS = 5;
constexpr double FIRST_GOAL = 3.0;
constexpr double FULL_GOAL = 0.8;
constexpr double NO_CHANGE_WALK_GOAL = 0.5;
constexpr double NO_CHANGE_RESTIC_GOAL = 14.0;
constexpr double RESIDENT_GOAL = 200.0;  // bytes an object

// Every entry below the directory (open as fd, closed here): the number of
// entries, or -1 on a failure.
long walkCount(int fd) {
  DIR *directory = fdopendir(fd);
  if (directory == nullptr) {
    close(fd);
    return -1;
  }
  long count = 0;
  while (dirent *entry = readdir(directory)) {
    if (entry->d_name[0] == '.' && (entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0')))
      continue;
    struct stat status {};
    if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      count = -1;
      break;
    }
    ++count;
    if (S_ISDIR(status.st_mode)) {
      int child = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      long below = child >= 0 ? walkCount(child) : -1;
      if (below < 0) {
        count = -1;
        break;
      }
      count += below;
    }
  }
  closedir(directory);
  return count;
}

double walkSeconds(const std::string &root) {
  auto begin = std::chrono::steady_clock::now();
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || walkCount(fd) < 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The processor seconds (user and system) of this process so far: beside
// the elapsed time on a loaded machine.
double ownProcessorSeconds() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct OursRun {
  double seconds = -1;
  double peerSeconds = 0;
  double ownSeconds = 0;  // this process's processor seconds in the backup
  uint64_t peakResident = 0;  // bytes above the resident set at the start
};

// One backup of the names below fileSpace into a fresh stand-in.
OursRun oursRun(const std::string &fileSpace, const std::vector<std::string> &names) {
  OursRun run;
  BenchPeer peer = benchStartPeer(benchPassword(), fileSpace);
  if (peer.port == 0) return run;
  benchResetPeakResident();
  uint64_t before = benchPeakResident();
  uint32_t fsID = 0;
  Sess_o *sess = benchOpenSession(peer, fileSpace, &fsID);
  double ownBefore = ownProcessorSeconds();
  if (sess != nullptr) run.seconds = benchBackUpNames(sess, fsID, fileSpace, names);
  run.ownSeconds = ownProcessorSeconds() - ownBefore;
  uint64_t peak = benchPeakResident();
  run.peakResident = peak > before ? peak - before : 0;
  sendCloseSession(sess);
  run.peerSeconds = benchStopPeer(peer);
  return run;
}

// The first backup of the whole file space through the incremental driver
// (its walk, the program's own path) into a fresh stand-in.
OursRun driverRun(const std::string &fileSpace) {
  OursRun run;
  BenchPeer peer = benchStartPeer(benchPassword(), fileSpace, 0, true);
  if (peer.port == 0) return run;
  uint32_t fsID = 0;
  Sess_o *sess = benchOpenSession(peer, fileSpace, &fsID, true);
  double ownBefore = ownProcessorSeconds();
  if (sess != nullptr) run.seconds = benchIncremental(sess, fileSpace);
  run.ownSeconds = ownProcessorSeconds() - ownBefore;
  sendCloseSession(sess);
  run.peerSeconds = benchStopPeer(peer);
  return run;
}

// restic's first backup of the tree into a fresh repository: seconds, or -1.
double resticSeconds(const std::string &work, const std::string &tree) {
  std::string repository = work + "/restic-repo";
  if (!benchRemoveAll(repository)) return -1;
  if (benchRunSeconds({"restic", "--quiet", "--repo", repository, "--cache-dir", work + "/restic-cache", "init"}) < 0)
    return -1;
  return benchRunSeconds(
      {"restic", "--quiet", "--repo", repository, "--cache-dir", work + "/restic-cache", "backup", tree});
}

std::string summaryTail(double ratio, double goal, bool compared, const char *missing) {
  if (!compared) return std::string("  ") + missing + " missing: the comparison was skipped";
  return ratio >= goal ? "" : "  below the goal";
}

void BM_FirstBackupSmallFiles(benchmark::State &state) {
  unsigned count = benchQuick ? QUICK_COUNT : FULL_COUNT;
  int runs = benchQuick ? 1 : RUNS;
  std::string fileSpace = benchWorkDirectory() + "/first";
  std::vector<std::string> names;
  if (mkdir(fileSpace.c_str(), 0755) == 0) names = benchSmallTree(fileSpace + "/tree", count, 1000);
  if (names.empty()) {
    benchFailure("First backup: the sample tree cannot be made");
    state.SkipWithError("the sample tree cannot be made");
    return;
  }
  for (std::string &name : names) name.insert(0, "/tree");
  names.insert(names.begin(), "/tree");
  // restic reads its password from the environment only.
  setenv("RESTIC_PASSWORD", benchPassword().c_str(), 1);
  bool compared = benchHave("restic");
  for (auto _ : state) {
    std::vector<double> ours, restic, walk, peer;
    uint64_t peak = 0;
    for (int i = 0; i < runs; ++i) {
      walk.push_back(walkSeconds(fileSpace + "/tree"));
      if (compared) restic.push_back(resticSeconds(fileSpace, fileSpace + "/tree"));
      OursRun run = oursRun(fileSpace, names);
      if (run.seconds < 0) {
        benchFailure("First backup: the tree could not be backed up");
        break;
      }
      ours.push_back(run.seconds);
      peer.push_back(run.peerSeconds);
      peak = std::max(peak, run.peakResident);
    }
    BenchTimes mine = benchTimes(ours), theirs = benchTimes(restic), walked = benchTimes(walk);
    BenchTimes peerTimes = benchTimes(peer);
    double ratio = mine.best > 0 ? theirs.best / mine.best : 0;
    char line[400];
    std::snprintf(line, sizeof line,
                  "First backup of %u small files  best %6.2f s, median %6.2f; restic best %6.2f, median %6.2f: "
                  "%5.2fx (goal %.0fx)%s; kvopeer CPU %.2f s a run; peak RSS %.0f bytes an object; plain walk "
                  "(openat, fstatat) best %.3f s",
                  count, mine.best, mine.median, theirs.best, theirs.median, ratio, FIRST_GOAL,
                  summaryTail(ratio, FIRST_GOAL, compared && theirs.best > 0, "restic").c_str(), peerTimes.median,
                  static_cast<double>(peak) / static_cast<double>(names.size()), walked.best);
    benchSummary(line);
    double total = 0;
    for (double s : ours) total += s;
    state.SetIterationTime(total > 0 ? total : 1e-9);
  }
  benchRemoveAll(fileSpace);
}

// What a child that ran the incremental backups hands back through a pipe.
struct IncrementalRun {
  int ok = 0;
  double first = -1;        // the first backup through the driver
  double noChange = -1;     // the no-change incremental, NFSTIMEOUT 0
  double noChangeTimed = -1;  // the same with NFSTIMEOUT 10
  double peerFirst = 0;     // the stand-in's processor seconds in each
  double peerNoChange = 0;
  double ownFirst = 0;      // the backing-up process's own processor seconds in each
  double ownNoChange = 0;
  double startResident = 0;  // the child's resident set at its start, bytes
  double peakResident = 0;   // its peak resident set (getrusage), bytes
  unsigned long objects = 0;  // objects examined by the no-change run
};

double residentNow() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return static_cast<double>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  return 0;
}

// In a child of its own, so that its peak resident set is the backup's:
// with first, the first backup; otherwise the no-change incrementals (the
// stand-in already holds the tree).
IncrementalRun incrementalChild(const BenchPeer &peer, const std::string &fileSpace, bool first) {
  IncrementalRun run;
  int ends[2];
  if (pipe(ends) != 0) return run;
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return run;
  }
  if (child == 0) {
    close(ends[0]);
    IncrementalRun mine;
    mine.startResident = residentNow();
    uint32_t fsID = 0;
    auto timed = [&](int nfsTimeout, double *peerSeconds, double *ownSeconds) {
      double before = benchProcessSeconds(peer.pid), ownBefore = ownProcessorSeconds();
      Sess_o *sess = benchOpenSession(peer, fileSpace, &fsID, true, nfsTimeout);
      double seconds = sess != nullptr ? benchIncremental(sess, fileSpace, &mine.objects) : -1;
      sendCloseSession(sess);
      if (peerSeconds != nullptr) *peerSeconds = benchProcessSeconds(peer.pid) - before;
      if (ownSeconds != nullptr) *ownSeconds = ownProcessorSeconds() - ownBefore;
      return seconds;
    };
    if (first) {
      mine.first = timed(0, &mine.peerFirst, &mine.ownFirst);
      mine.ok = mine.first > 0;
    } else {
      mine.noChange = timed(0, &mine.peerNoChange, &mine.ownNoChange);
      mine.noChangeTimed = timed(10, nullptr, nullptr);
      mine.ok = mine.noChange > 0 && mine.noChangeTimed > 0;
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    mine.peakResident = static_cast<double>(usage.ru_maxrss) * 1024;
    ssize_t written = write(ends[1], &mine, sizeof mine);
    _exit(written == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
  }
  close(ends[1]);
  IncrementalRun got;
  if (read(ends[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) run = got;
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.ok = 0;
  return run;
}

// restic's first and no-change backups of the tree into a fresh repository:
// seconds each, -1 when one failed.
std::pair<double, double> resticBoth(const std::string &work, const std::string &tree) {
  double firstSeconds = resticSeconds(work, tree);
  if (firstSeconds < 0) return {-1, -1};
  return {firstSeconds,
          benchRunSeconds({"restic", "--quiet", "--repo", work + "/restic-repo", "--cache-dir", work + "/restic-cache",
                           "backup", tree})};
}

// The incremental driver on the tree of small files: its first backup, then
// a no-change incremental, each in a child process of its own.
void BM_IncrementalSmallFiles(benchmark::State &state) {
  unsigned count = benchQuick ? QUICK_COUNT : FULL_COUNT;
  int runs = benchQuick ? 1 : RUNS;
  std::string work = benchWorkDirectory() + "/incremental";
  std::string fileSpace = work + "/space";
  std::vector<std::string> names;
  if (mkdir(work.c_str(), 0755) == 0 && mkdir(fileSpace.c_str(), 0755) == 0)
    names = benchSmallTree(fileSpace + "/tree", count, 1000);
  if (names.empty()) {
    benchFailure("Incremental: the sample tree cannot be made");
    state.SkipWithError("the sample tree cannot be made");
    return;
  }
  size_t objectCount = names.size() + 1;  // and the tree's own directory
  names.clear();
  names.shrink_to_fit();
  setenv("RESTIC_PASSWORD", benchPassword().c_str(), 1);
  bool compared = benchHave("restic");
  for (auto _ : state) {
    std::vector<double> first, noChange, timed, walk, resticFirst, resticNoChange, peerFirst, peerNoChange;
    std::vector<double> ownFirst, ownNoChange;
    double perObject = 0, peakWhole = 0;
    for (int i = 0; i < runs; ++i) {
      walk.push_back(walkSeconds(fileSpace));
      if (compared) {
        auto [a, b] = resticBoth(work, fileSpace + "/tree");
        resticFirst.push_back(a);
        resticNoChange.push_back(b);
      }
      BenchPeer peer = benchStartPeer(benchPassword(), fileSpace, 0, true);
      IncrementalRun one = peer.port != 0 ? incrementalChild(peer, fileSpace, true) : IncrementalRun{};
      IncrementalRun two = one.ok ? incrementalChild(peer, fileSpace, false) : IncrementalRun{};
      benchStopPeer(peer);
      if (!one.ok || !two.ok) {
        benchFailure("Incremental: the tree could not be backed up");
        break;
      }
      first.push_back(one.first);
      noChange.push_back(two.noChange);
      timed.push_back(two.noChangeTimed);
      peerFirst.push_back(one.peerFirst);
      peerNoChange.push_back(two.peerNoChange);
      ownFirst.push_back(one.ownFirst);
      ownNoChange.push_back(two.ownNoChange);
      for (const IncrementalRun &r : {one, two}) {
        perObject = std::max(perObject, (r.peakResident - r.startResident) / static_cast<double>(objectCount));
        peakWhole = std::max(peakWhole, r.peakResident);
      }
    }
    BenchTimes ours = benchTimes(noChange), oursTimed = benchTimes(timed), walked = benchTimes(walk);
    BenchTimes theirs = benchTimes(resticNoChange), oursFirst = benchTimes(first), theirsFirst = benchTimes(resticFirst);
    double walkRatio = ours.best > 0 ? walked.best / ours.best : 0;
    double resticRatio = ours.best > 0 ? theirs.best / ours.best : 0;
    double firstRatio = oursFirst.best > 0 ? theirsFirst.best / oursFirst.best : 0;
    bool resticRan = compared && theirs.best > 0;
    char line[600];
    std::snprintf(line, sizeof line,
                  "No-change incremental of %u small files  best %6.3f s, median %6.3f (NFSTIMEOUT 10: best %6.3f, "
                  "median %6.3f); plain walk best %6.3f: %4.2fx (goal %.1fx)%s; restic best %6.2f, median %6.2f: "
                  "%5.2fx (goal %.0fx)%s; kvopeer CPU %.2f s a run, ours %.3f",
                  count, ours.best, ours.median, oursTimed.best, oursTimed.median, walked.best, walkRatio,
                  NO_CHANGE_WALK_GOAL, walkRatio >= NO_CHANGE_WALK_GOAL ? "" : "  below the goal", theirs.best,
                  theirs.median, resticRatio, NO_CHANGE_RESTIC_GOAL,
                  summaryTail(resticRatio, NO_CHANGE_RESTIC_GOAL, resticRan, "restic").c_str(),
                  benchTimes(peerNoChange).median, benchTimes(ownNoChange).median);
    benchSummary(line);
    std::snprintf(line, sizeof line,
                  "Peak RSS of the backing-up process (a child of its own)  %.0f bytes an object above its start "
                  "(goal %.0f)%s; %.1f MB in all",
                  perObject, RESIDENT_GOAL, perObject <= RESIDENT_GOAL ? "" : "  above the goal", peakWhole / 1e6);
    benchSummary(line);
    std::snprintf(line, sizeof line,
                  "First backup of %u small files through the incremental driver  best %6.2f s, median %6.2f; "
                  "restic best %6.2f, median %6.2f: %5.2fx (goal %.0fx)%s; kvopeer CPU %.2f s a run, ours %.2f",
                  count, oursFirst.best, oursFirst.median, theirsFirst.best, theirsFirst.median, firstRatio,
                  FIRST_GOAL, summaryTail(firstRatio, FIRST_GOAL, compared && theirsFirst.best > 0, "restic").c_str(),
                  benchTimes(peerFirst).median, benchTimes(ownFirst).median);
    benchSummary(line);
    double total = 0;
    for (double s : noChange) total += s;
    state.SetIterationTime(total > 0 ? total : 1e-9);
  }
  benchRemoveAll(work);
}

void BM_FullBackupMixedTree(benchmark::State &state) {
  uint64_t size = benchQuick ? (8ull << 20) : (1ull << 30);
  int runs = benchQuick ? 1 : RUNS;
  std::string fileSpace = benchWorkDirectory() + "/mixed";
  std::vector<std::string> names;
  if (mkdir(fileSpace.c_str(), 0755) == 0) names = benchMixedTree(fileSpace + "/tree", size);
  if (names.empty()) {
    benchFailure("Full backup: the sample tree cannot be made");
    state.SkipWithError("the sample tree cannot be made");
    return;
  }
  uint64_t bytes = benchTreeBytes(fileSpace + "/tree", names);
  for (std::string &name : names) name.insert(0, "/tree");
  bool compared = benchHave("nc");
  for (auto _ : state) {
    std::vector<double> ours, theirs, peer, own, driver, driverPeer, driverOwn;
    for (int i = 0; i < runs; ++i) {
      if (compared) theirs.push_back(benchTarNcSeconds(fileSpace, "tree"));
      OursRun run = oursRun(fileSpace, names);
      OursRun walked = run.seconds >= 0 ? driverRun(fileSpace) : OursRun{};
      if (run.seconds < 0 || walked.seconds < 0) {
        benchFailure("Full backup: the tree could not be backed up");
        break;
      }
      ours.push_back(run.seconds);
      peer.push_back(run.peerSeconds);
      own.push_back(run.ownSeconds);
      driver.push_back(walked.seconds);
      driverPeer.push_back(walked.peerSeconds);
      driverOwn.push_back(walked.ownSeconds);
    }
    BenchRates mine = benchRates(ours, bytes), reference = benchRates(theirs, bytes);
    BenchTimes peerTimes = benchTimes(peer);
    double ratio = reference.best > 0 ? mine.best / reference.best : 0;
    char line[400];
    std::snprintf(line, sizeof line,
                  "Full backup of a %.0f MB mixed tree  best %7.1f MB/s, median %7.1f; tar | nc best %7.1f, median "
                  "%7.1f: %4.2fx (goal %.1fx)%s; kvopeer CPU %.2f s a run, ours %.2f",
                  static_cast<double>(bytes) / 1e6, mine.best, mine.median, reference.best, reference.median, ratio,
                  FULL_GOAL, summaryTail(ratio, FULL_GOAL, compared && reference.best > 0, "nc").c_str(),
                  peerTimes.median, benchTimes(own).median);
    benchSummary(line);
    BenchRates walkedRates = benchRates(driver, bytes);
    std::snprintf(line, sizeof line,
                  "Full backup of the same tree through the incremental driver  best %7.1f MB/s, median %7.1f: "
                  "%4.2fx tar | nc; kvopeer CPU %.2f s a run, ours %.2f",
                  walkedRates.best, walkedRates.median, reference.best > 0 ? walkedRates.best / reference.best : 0,
                  benchTimes(driverPeer).median, benchTimes(driverOwn).median);
    benchSummary(line);
    double total = 0;
    for (double s : ours) total += s;
    state.SetIterationTime(total > 0 ? total : 1e-9);
  }
  benchRemoveAll(fileSpace);
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_Backup/first_small_files", BM_FirstBackupSmallFiles)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_Backup/incremental_small_files", BM_IncrementalSmallFiles)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_Backup/full_mixed_tree", BM_FullBackupMixedTree)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
