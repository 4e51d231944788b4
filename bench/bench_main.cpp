// The benchmark program: every bench/*.cpp registers its benchmarks here.
//   kvo_bench [--quick] [Google Benchmark flags...]
// --quick runs each benchmark once on small samples (CI); the summary of
// the ratios against the outside references follows the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "kvtypes.h"

bool benchQuick = false;

namespace {
std::vector<std::string> &summaryLines() {
  static std::vector<std::string> lines;
  return lines;
}
}  // namespace

void benchSummary(const std::string &line) { summaryLines().push_back(line); }

namespace {
bool failed = false;
}  // namespace

void benchFailure(const std::string &line) {
  failed = true;
  summaryLines().push_back("FAILED: " + line);
}

// As in the command-line client, serving the user interface costs nothing.
void SwitchProcess(void) {}

int main(int argc, char **argv) {
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0)
      benchQuick = true;
    else
      args.push_back(argv[i]);
  }
  static char quickTime[] = "--benchmark_min_time=0.001";
  if (benchQuick) args.insert(args.begin() + 1, quickTime);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!summaryLines().empty()) {
    std::printf("\nRatios against the outside references%s:\n", benchQuick ? " (quick run, not a measurement)" : "");
    for (const std::string &line : summaryLines()) std::printf("  %s\n", line.c_str());
  }
  return failed ? 1 : 0;
}
