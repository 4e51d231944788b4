// Names arriving in ascending order, as the server answers a query: the
// directory tree's insertion (directories through the parent's shortcuts,
// files at the list's tail) against std::map's insertion of the same sorted
// names. Each iteration builds a fresh tree and a fresh map; the reported
// time is ours, and "ratio" is our time over std::map's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dirtree.h"
#include "mempool.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// n names of equal length, so that byte order is numeric order.
std::vector<std::string> sortedNames(int64_t n, const char *prefix) {
  std::vector<std::string> names;
  char text[32];
  for (int64_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%s%08lld", prefix, static_cast<long long>(i));
    names.emplace_back(text);
  }
  return names;
}

// kind 1: files of one directory (dtInsFile); kind 2: directories below one
// parent, by full path (dtInsDir).
void BM_SortedInsertionAgainstStdMap(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(1));
  std::vector<std::string> names = sortedNames(state.range(0), kind == 1 ? "/f" : "/srv/data/d");
  Attrib attrib{};
  mpPoolInit();

  double ours = 0, reference = 0;
  for (auto _ : state) {
    DirTree *tree = dtCreate(1, "/fs");
    auto start = std::chrono::steady_clock::now();
    for (const std::string &name : names) {
      int rc = kind == 1 ? dtInsFile(tree, "/srv/data", name.c_str(), &attrib)
                         : dtInsDir(tree, name.c_str(), &attrib, nullptr);
      if (rc != 0) state.SkipWithError("insertion failed");
    }
    double elapsed = secondsSince(start);
    ours += elapsed;

    std::map<std::string, Attrib> standard;
    start = std::chrono::steady_clock::now();
    for (const std::string &name : names) standard.emplace(name, attrib);
    benchmark::DoNotOptimize(standard.size());
    reference += secondsSince(start);

    state.SetIterationTime(elapsed);
    dtDestroy(tree);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortedInsertionAgainstStdMap)
    ->UseManualTime()
    ->ArgNames({"names", "kind"})
    ->ArgsProduct({{1000, 100000}, {1, 2}});

}  // namespace
