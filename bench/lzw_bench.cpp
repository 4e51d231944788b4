// LZW compress and expand rates beside ncompress's compress on the same data.
//
// Three samples of 64 MB each (1 MB with --quick; KVO_LZW_BENCH_MB sets
// another size): text (the system's licence texts and manual pages,
// concatenated and repeated), binary (the programs in /usr/bin) and random
// bytes. For each, four comparisons, each the least processor time (user
// and system) of five rounds, ours and compress alternating, so that other
// work on a loaded machine does not decide the ratio:
//   compress/process  our filter program against `compress -b12 -c`, whole
//                     process against whole process, standard input from
//                     the sample file, output to /dev/null;
//   expand/process    `lzwfilter -d` against `compress -dc`, both on our
//                     code stream (compress reads it with its own magic and
//                     the flag byte without our layout bit);
//   compress/memory   ours in memory through the step protocol (64 KB input
//                     pieces, 32 KB output buffers) against compress's whole
//                     run less its start-up (a run on empty input), both in
//                     user time only: ours reads no file, so the kernel's
//                     work of reading one is not counted for compress either;
//   expand/memory     the same for expansion.
// "rate_ratio" is our rate over compress's (above 1: ours is faster); the
// summary after the table lists them all beside their goals.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "kvtypes.h"
#include "lzw.h"

extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char *COMPRESS_PROGRAM = "/usr/bin/compress";
constexpr uint32_t OUTPUT_BUFFER = 32768;
constexpr size_t INPUT_PIECE = 65536;
constexpr double COMPRESS_GOAL = 1.1;
constexpr double EXPAND_GOAL = 1.4;

enum Kind { TEXT, BINARY, RANDOM };
const char *kindName(Kind kind) { return kind == TEXT ? "text" : kind == BINARY ? "binary" : "random"; }

size_t sampleSize() {
  const char *megabytes = std::getenv("KVO_LZW_BENCH_MB");
  if (megabytes != nullptr && std::atoi(megabytes) > 0) return static_cast<size_t>(std::atoi(megabytes)) << 20;
  return benchQuick ? size_t{1} << 20 : size_t{64} << 20;
}

// The standard output of a shell command, at most `limit` bytes.
Bytes commandOutput(const std::string &command, size_t limit) {
  Bytes out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  uint8_t buffer[65536];
  size_t n;
  while (out.size() < limit && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  if (out.size() > limit) out.resize(limit);
  return out;
}

Bytes repeatedTo(Bytes seed, size_t size) {
  if (seed.empty()) return seed;
  Bytes out;
  out.reserve(size);
  while (out.size() < size) out.insert(out.end(), seed.begin(), seed.begin() + std::min(seed.size(), size - out.size()));
  return out;
}

Bytes makeSample(Kind kind, size_t size) {
  if (kind == RANDOM) {
    std::mt19937_64 random(4711);
    Bytes out(size);
    for (size_t i = 0; i + 8 <= size; i += 8) {
      uint64_t value = random();
      for (int k = 0; k < 8; ++k) out[i + k] = static_cast<uint8_t>(value >> (8 * k));
    }
    return out;
  }
  if (kind == BINARY)
    return repeatedTo(commandOutput("find /usr/bin -maxdepth 1 -type f | LC_ALL=C sort | xargs cat 2>/dev/null", size),
                      size);
  // Licence texts first, then the manual pages as far as they are needed;
  // where an installation has neither (a trimmed container), our own sources.
  Bytes text = commandOutput("cat /usr/share/common-licenses/* /usr/share/doc/*/copyright 2>/dev/null", size);
  if (text.size() < size) {
    Bytes pages = commandOutput(
        "find /usr/share/man -type f -name '*.gz' | LC_ALL=C sort | xargs gzip -dc 2>/dev/null", size - text.size());
    text.insert(text.end(), pages.begin(), pages.end());
  }
  if (text.size() < (size_t{1} << 20)) {
    Bytes sources = commandOutput(std::string("cat ") + KVO_SOURCE_DIR + "/core/*/*.cpp " + KVO_SOURCE_DIR +
                                      "/core/*/*.h 2>/dev/null",
                                  size);
    text.insert(text.end(), sources.begin(), sources.end());
  }
  return repeatedTo(text, size);
}

template <typename Step>
void drive(const Bytes &in, Step step, Bytes *kept) {
  Bytes buffer(OUTPUT_BUFFER);
  size_t at = 0;
  auto next = [&](const uint8_t **input, uint32_t *length) {
    size_t piece = std::min(INPUT_PIECE, in.size() - at);
    *input = piece > 0 ? in.data() + at : nullptr;
    *length = static_cast<uint32_t>(piece);
    at += piece;
  };
  const uint8_t *input;
  uint32_t length;
  next(&input, &length);
  for (;;) {
    uint32_t produced = 0;
    int status = 0;
    int rc = step(input, length, buffer.data(), OUTPUT_BUFFER, &produced, &status);
    if ((rc != RC_OK && rc != RC_END_OF_LIST) || status == CM_STATUS_FINISHED) return;
    if (status == CM_STATUS_OUTPUT_FULL) {
      if (kept != nullptr) kept->insert(kept->end(), buffer.begin(), buffer.begin() + produced);
      benchmark::DoNotOptimize(buffer.data());
    } else {
      next(&input, &length);
    }
  }
}

void ourCompress(const Bytes &in, Bytes *kept) {
  cmCompressObj_t *object = cmNewCompression();
  object->cmInitCompress(object, CM_LZW_MAX_CMP_BITS);
  drive(in, [object](auto... args) { return object->cmCompressData(object, args...); }, kept);
  cmDeleteCompression(object);
}

void ourExpand(const Bytes &in, Bytes *kept) {
  cmExpandObj_t *object = cmNewExpansion();
  object->cmInitExpand(object, CM_LZW_MAX_EXP_BITS);
  drive(in, [object](auto... args) { return object->cmExpandData(object, args...); }, kept);
  cmDeleteExpansion(object);
}

std::string temporaryFile(const Bytes &content) {
  char name[] = "/tmp/kvo_lzw_bench_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  for (size_t at = 0; at < content.size();) {
    ssize_t n = write(fd, content.data() + at, content.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(fd);
  return name;
}

// Runs a program with standard input from a file and standard output to
// /dev/null: its exit status, -1 when it could not run; *cpu takes the
// processor seconds it used, in user mode only when userOnly is set.
int runProgram(std::vector<std::string> argv, const std::string &inPath, double *cpu = nullptr,
               bool userOnly = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char *> args;
  for (std::string &arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid;
  int status = -1;
  struct rusage usage {};
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  if (userOnly) usage.ru_stime = {};
  if (cpu != nullptr)
    *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processor seconds of a program run as runProgram runs it.
double programSeconds(std::vector<std::string> argv, const std::string &inPath, bool userOnly = false) {
  double cpu = 0;
  runProgram(std::move(argv), inPath, &cpu, userOnly);
  return cpu;
}

// The processor seconds this thread spends on the work.
double secondsOf(const std::function<void()> &work) {
  struct timespec start, end;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// A sample with its files: the plain bytes, our code stream, and the same
// stream under compress's magic.
struct Prepared {
  Bytes plain, stream;
  std::string plainPath, streamPath, mappedPath, emptyPath;
  double startup = 0;  // compress's user time on empty input, best of five
  bool usable = false;
  std::string problem;
};

void removeFiles(Prepared &prepared) {
  for (const std::string *path : {&prepared.plainPath, &prepared.streamPath, &prepared.mappedPath, &prepared.emptyPath})
    if (!path->empty()) unlink(path->c_str());
}

Prepared &prepared(Kind kind) {
  static std::map<Kind, Prepared> cache;
  static bool cleanup = (std::atexit([] {
                           for (auto &entry : cache) removeFiles(entry.second);
                         }),
                         true);
  (void)cleanup;
  auto found = cache.find(kind);
  if (found != cache.end()) return found->second;
  Prepared &p = cache[kind];
  p.plain = makeSample(kind, sampleSize());
  if (p.plain.size() < sampleSize()) {
    p.problem = std::string("no ") + kindName(kind) + " sample on this system";
    return p;
  }
  ourCompress(p.plain, &p.stream);
  Bytes back;
  back.reserve(p.plain.size());
  ourExpand(p.stream, &back);
  if (back != p.plain) {
    p.problem = "our expansion differs from the sample";
    return p;
  }
  Bytes mapped = p.stream;
  mapped[0] = 0x1F;
  mapped[1] = 0x9D;
  mapped[2] = static_cast<uint8_t>(mapped[2] & ~CM_LZW_CURRENT_LAYOUT);
  p.plainPath = temporaryFile(p.plain);
  p.streamPath = temporaryFile(p.stream);
  p.mappedPath = temporaryFile(mapped);
  p.emptyPath = temporaryFile({});
  if (runProgram({COMPRESS_PROGRAM, "-dc"}, p.mappedPath) != 0) {
    p.problem = "compress -dc refuses our stream";
    return p;
  }
  p.startup = 1e9;
  for (int i = 0; i < 5; ++i)
    p.startup = std::min(p.startup, programSeconds({COMPRESS_PROGRAM, "-c", "-f"}, p.emptyPath, true));
  p.usable = true;
  return p;
}

enum Mode { PROCESS, MEMORY };

void BM_Lzw(benchmark::State &state, bool compressing, Mode mode, Kind kind) {
  if (access(COMPRESS_PROGRAM, X_OK) != 0 || access(KVO_LZW_FILTER, X_OK) != 0) {
    state.SkipWithError("compress or lzwfilter is missing");
    return;
  }
  Prepared &p = prepared(kind);
  if (!p.usable) {
    state.SkipWithError(p.problem.c_str());
    return;
  }
  const int rounds = benchQuick ? 1 : 5;
  double ours = 1e9, theirs = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      double mine;
      if (mode == PROCESS && compressing)
        mine = programSeconds({KVO_LZW_FILTER}, p.plainPath);
      else if (mode == PROCESS)
        mine = programSeconds({KVO_LZW_FILTER, "-d"}, p.streamPath);
      else if (compressing)
        mine = secondsOf([&] { ourCompress(p.plain, nullptr); });
      else
        mine = secondsOf([&] { ourExpand(p.stream, nullptr); });
      const bool userOnly = mode == MEMORY;
      double reference = compressing
                             ? programSeconds({COMPRESS_PROGRAM, "-b12", "-c", "-f"}, p.plainPath, userOnly)
                             : programSeconds({COMPRESS_PROGRAM, "-dc"}, p.mappedPath, userOnly);
      if (mode == MEMORY) reference -= p.startup;
      ours = std::min(ours, mine);
      theirs = std::min(theirs, reference);
    }
    state.SetIterationTime(ours);
  }
  double ratio = ours > 0 ? theirs / ours : 0;
  double megabytes = static_cast<double>(p.plain.size()) / 1e6;
  state.counters["rate_ratio"] = ratio;
  state.counters["ours_MBps"] = megabytes / ours;
  state.counters["compress_MBps"] = theirs > 0 ? megabytes / theirs : 0;
  state.counters["stream_ratio"] = static_cast<double>(p.stream.size()) / static_cast<double>(p.plain.size());
  state.SetBytesProcessed(static_cast<int64_t>(p.plain.size()));
  state.SetLabel(kindName(kind));
  char line[200];
  std::snprintf(line, sizeof line, "LZW %-8s %-6s %-7s %5.2fx the rate of %-14s (goal %.1fx)%s",
                compressing ? "compress" : "expand", kindName(kind), mode == PROCESS ? "process" : "memory", ratio,
                compressing ? "compress -b12" : "compress -dc", compressing ? COMPRESS_GOAL : EXPAND_GOAL,
                ratio >= (compressing ? COMPRESS_GOAL : EXPAND_GOAL) ? "" : "  below the goal");
  benchSummary(line);
}

const bool registered = [] {
  for (bool compressing : {true, false})
    for (Mode mode : {PROCESS, MEMORY})
      for (Kind kind : {TEXT, BINARY, RANDOM}) {
        std::string name = std::string("BM_Lzw/") + (compressing ? "compress" : "expand") + "/" +
                           (mode == PROCESS ? "process" : "memory") + "/" + kindName(kind);
        benchmark::RegisterBenchmark(name.c_str(), BM_Lzw, compressing, mode, kind)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
  return true;
}();

}  // namespace
