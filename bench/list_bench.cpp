// The list's natural merge sort (through llSortList) against std::list::sort
// on the same random data. Each iteration sorts a fresh copy with both; the
// reported time is ours, and "ratio" is our time over std::list::sort's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <list>
#include <random>
#include <vector>

#include "linkedlist.h"

namespace {

// Compares instead of subtracting, because the keys span the whole int range: 2000000000 minus
// -2000000000 would overflow.
int compareIntNodes(const void *a, const void *b, void *) {
  int left = *static_cast<const int *>(static_cast<const llNode_t *>(a)->data);
  int right = *static_cast<const int *>(static_cast<const llNode_t *>(b)->data);
  return left < right ? -1 : left > right ? 1 : 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_llSortListAgainstStdListSort(benchmark::State &state) {
  // The fixed seed gives the same keys in each run for a given size.
  std::mt19937 random(12345);
  std::vector<int> keys(static_cast<size_t>(state.range(0)));
  for (int &key : keys) key = static_cast<int>(random());

  double ours = 0, reference = 0;
  for (auto _ : state) {
    // Both lists are built anew and outside the timed spans; a natural merge sort given an already
    // sorted list would find one long run and do far less work.
    LinkedList_t *list = new_LinkedList(nullptr);
    for (int &key : keys) list->llInsertAtBottom(list, &key);
    // Holds pointers, so that its comparison also has to follow a pointer to reach the key.
    std::list<const int *> standard;
    for (const int &key : keys) standard.push_back(&key);

    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(list->llSortList(list, compareIntNodes, nullptr));
    double elapsed = secondsSince(start);
    ours += elapsed;

    start = std::chrono::steady_clock::now();
    standard.sort([](const int *a, const int *b) { return *a < *b; });
    benchmark::DoNotOptimize(standard.front());
    reference += secondsSince(start);

    // Only the time of llSortList is reported; std::list::sort shows up in the ratio alone.
    state.SetIterationTime(elapsed);
    delete_LinkedList(list);
  }
  // A ratio of summed times: 3 ms against 2 ms gives 1.5, and above 1 means llSortList is slower.
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Runs 100, 1000, 10000 and 100000 keys. UseManualTime is what makes the SetIterationTime value
// count.
BENCHMARK(BM_llSortListAgainstStdListSort)->UseManualTime()->RangeMultiplier(10)->Range(100, 100000);

}  // namespace
