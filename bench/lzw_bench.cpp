// LZW compress and expand throughput beside ncompress on the same data.
//
// Ours runs in memory through the step protocol with 32 KB output buffers
// (the reported time and bytes per second are ours). The reference is the
// program /usr/bin/compress run as a subprocess per iteration, reading a
// temporary file and writing to /dev/null: its time includes starting the
// process and reading the file from the page cache, so "startup_ms" reports
// what the same program costs on an empty input. Counters: "time_ratio" is
// our time over the program's, "time_ratio_less_startup" the same with the
// startup cost taken off the program's time; "our_size" and "their_size"
// are compressed size over input size (-b12, as the sender compresses).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kvtypes.h"
#include "lzw.h"

extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char *COMPRESS_PROGRAM = "/usr/bin/compress";
constexpr uint32_t OUTPUT_BUFFER = 32768;

Bytes sample(int kind) {
  std::mt19937 random(4711);
  Bytes out;
  const size_t size = 4 << 20;
  static const char *vocabulary[] = {"backup ", "archive ", "restore ", "file ", "space ", "node ", "the ",
                                     "server\n", "policy ", "version ", "object ", "incremental "};
  while (out.size() < size) {
    if (kind == 0) {  // text
      const char *word = vocabulary[random() % 12];
      out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    } else if (kind == 1) {  // noise
      out.push_back(static_cast<uint8_t>(random()));
    } else {  // text and noise in turns
      size_t block = out.size() / 65536 % 2;
      if (block == 0) {
        const char *word = vocabulary[random() % 12];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
      } else {
        out.push_back(static_cast<uint8_t>(random() % 64));
      }
    }
  }
  out.resize(size);
  return out;
}
const char *sampleName(int kind) { return kind == 0 ? "text" : kind == 1 ? "noise" : "mixed"; }

Bytes ourCompress(const Bytes &in) {
  Bytes out;
  cmCompressObj_t *object = cmNewCompression();
  object->cmInitCompress(object, CM_LZW_MAX_CMP_BITS);
  Bytes buffer(OUTPUT_BUFFER);
  const uint8_t *input = in.data();
  uint32_t length = static_cast<uint32_t>(in.size());
  for (;;) {
    uint32_t produced = 0;
    int status = 0;
    object->cmCompressData(object, input, length, buffer.data(), OUTPUT_BUFFER, &produced, &status);
    if (status == CM_STATUS_FINISHED) break;
    if (status == CM_STATUS_OUTPUT_FULL) {
      out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
    } else {
      input = nullptr;
      length = 0;
    }
  }
  cmDeleteCompression(object);
  return out;
}

size_t ourExpand(const Bytes &in) {
  size_t total = 0;
  cmExpandObj_t *object = cmNewExpansion();
  object->cmInitExpand(object, CM_LZW_MAX_EXP_BITS);
  Bytes buffer(OUTPUT_BUFFER);
  const uint8_t *input = in.data();
  uint32_t length = static_cast<uint32_t>(in.size());
  for (;;) {
    uint32_t produced = 0;
    int status = 0;
    int rc = object->cmExpandData(object, input, length, buffer.data(), OUTPUT_BUFFER, &produced, &status);
    if (status == CM_STATUS_FINISHED || (rc != RC_OK && rc != RC_END_OF_LIST)) break;
    if (status == CM_STATUS_OUTPUT_FULL) {
      total += produced;
    } else {
      input = nullptr;
      length = 0;
    }
  }
  cmDeleteExpansion(object);
  return total;
}

std::string temporaryFile(const Bytes &content) {
  char name[] = "/tmp/lzw_bench_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  FILE *file = fdopen(fd, "wb");
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
  return name;
}

// Runs the program with stdin from a file and stdout to another (or
// /dev/null): its exit status, -1 when it could not run.
int runProgram(std::vector<std::string> argv, const std::string &inPath, const std::string &outPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> args;
  for (std::string &arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double secondsOf(const std::function<void()> &work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Reference {
  std::string plainPath, packedPath, emptyPath;
  size_t packedSize = 0;
  double startup = 0;  // seconds of the program on an empty input
};

Reference prepareReference(const Bytes &in) {
  Reference reference;
  reference.plainPath = temporaryFile(in);
  reference.emptyPath = temporaryFile({});
  reference.packedPath = reference.plainPath + ".Z";
  runProgram({COMPRESS_PROGRAM, "-c", "-f", "-b12"}, reference.plainPath, reference.packedPath);
  FILE *file = std::fopen(reference.packedPath.c_str(), "rb");
  if (file != nullptr) {
    std::fseek(file, 0, SEEK_END);
    reference.packedSize = static_cast<size_t>(std::ftell(file));
    std::fclose(file);
  }
  double best = 1e9;
  for (int i = 0; i < 5; ++i)
    best = std::min(best, secondsOf([&] { runProgram({COMPRESS_PROGRAM, "-c", "-f"}, reference.emptyPath, "/dev/null"); }));
  reference.startup = best;
  return reference;
}

void removeReference(const Reference &reference) {
  unlink(reference.plainPath.c_str());
  unlink(reference.packedPath.c_str());
  unlink(reference.emptyPath.c_str());
}

void report(benchmark::State &state, double ours, double theirs, double startup, size_t inSize, size_t ourSize,
            size_t theirSize) {
  state.counters["time_ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["time_ratio_less_startup"] = theirs - startup > 0 ? ours / (theirs - startup) : 0;
  state.counters["startup_ms"] = startup * 1000.0 / static_cast<double>(state.iterations());
  state.counters["our_size"] = static_cast<double>(ourSize) / static_cast<double>(inSize);
  state.counters["their_size"] = static_cast<double>(theirSize) / static_cast<double>(inSize);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inSize));
  state.SetLabel(sampleName(static_cast<int>(state.range(0))));
}

void BM_LzwCompressAgainstCompress(benchmark::State &state) {
  if (access(COMPRESS_PROGRAM, X_OK) != 0) {
    state.SkipWithError("/usr/bin/compress is missing");
    return;
  }
  Bytes in = sample(static_cast<int>(state.range(0)));
  Reference reference = prepareReference(in);
  double ours = 0, theirs = 0;
  size_t ourSize = 0;
  for (auto _ : state) {
    double elapsed = secondsOf([&] { ourSize = ourCompress(in).size(); });
    ours += elapsed;
    theirs += secondsOf([&] { runProgram({COMPRESS_PROGRAM, "-c", "-f", "-b12"}, reference.plainPath, "/dev/null"); });
    state.SetIterationTime(elapsed);
  }
  report(state, ours, theirs, reference.startup * static_cast<double>(state.iterations()), in.size(), ourSize,
         reference.packedSize);
  removeReference(reference);
}
BENCHMARK(BM_LzwCompressAgainstCompress)->UseManualTime()->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_LzwExpandAgainstUncompress(benchmark::State &state) {
  if (access(COMPRESS_PROGRAM, X_OK) != 0) {
    state.SkipWithError("/usr/bin/compress is missing");
    return;
  }
  Bytes in = sample(static_cast<int>(state.range(0)));
  Reference reference = prepareReference(in);
  Bytes packed = ourCompress(in);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    size_t expanded = 0;
    double elapsed = secondsOf([&] { expanded = ourExpand(packed); });
    if (expanded != in.size()) {
      state.SkipWithError("expanded size differs");
      break;
    }
    ours += elapsed;
    theirs += secondsOf([&] { runProgram({COMPRESS_PROGRAM, "-dc"}, reference.packedPath, "/dev/null"); });
    state.SetIterationTime(elapsed);
  }
  report(state, ours, theirs, reference.startup * static_cast<double>(state.iterations()), in.size(), packed.size(),
         reference.packedSize);
  removeReference(reference);
}
BENCHMARK(BM_LzwExpandAgainstUncompress)->UseManualTime()->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
