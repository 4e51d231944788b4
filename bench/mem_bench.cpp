// The tracked allocator against the C library's malloc on one seeded random
// workload of allocations, resizes and releases. BM_MemRatio runs both on
// the same steps and reports tracked time / malloc time as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "mem.h"

namespace {

enum class Action : uint8_t { Allocate, Resize, Release };

// One recorded operation on a slot; size is 0 and unread for Release.
struct Step {
  Action action;
  uint16_t slot;
  int32_t size;
};

constexpr int kSlots = 1024;
constexpr int kSteps = 200000;

// Skewed towards small blocks: 80 in 100 draws give 8 to 256 bytes, 17 give 257 to 8192 and 3 give
// 8193 to 100000. The result is never below 8, which runWorkload relies on when it writes to the
// last byte.
int32_t workloadSize(std::mt19937 &random) {
  unsigned pick = random() % 100;
  if (pick < 80) return 8 + random() % 249;
  if (pick < 97) return 257 + random() % 7936;
  return 8193 + random() % 91808;
}

// Every slot is empty again at the end, so each run starts alike.
std::vector<Step> buildWorkload() {
  std::mt19937 random(4711);
  std::vector<Step> steps;
  std::vector<bool> live(kSlots, false);
  for (int i = 0; i < kSteps; ++i) {
    auto slot = static_cast<uint16_t>(random() % kSlots);
    // An empty slot can only be allocated, so Resize and Release steps always refer to a block
    // that is live at that point of the replay.
    if (!live[slot]) {
      steps.push_back({Action::Allocate, slot, workloadSize(random)});
      live[slot] = true;
    } else if (random() % 100 < 60) {
      steps.push_back({Action::Release, slot, 0});
      live[slot] = false;
    } else {
      // A live slot is released in about 60 of 100 cases and resized in the rest, to a size drawn
      // afresh that may be larger or smaller.
      steps.push_back({Action::Resize, slot, workloadSize(random)});
    }
  }
  // Adds up to kSlots further releases, so the list holds between 200000 and 201024 steps; rates
  // must therefore use workload().size(), not kSteps.
  for (int slot = 0; slot < kSlots; ++slot)
    if (live[slot]) steps.push_back({Action::Release, static_cast<uint16_t>(slot), 0});
  return steps;
}

const std::vector<Step> &workload() {
  // Built on the first call and then shared, so both allocators replay identical steps.
  static const std::vector<Step> steps = buildWorkload();
  return steps;
}

// Has the same three static functions as SystemAllocator, because runWorkload calls them by name
// through its template parameter.
struct TrackedAllocator {
  static void *allocate(int32_t size) { return kvoMalloc(size, TRACE_SRC); }
  static void *resize(void *ptr, int32_t size) { return kvoRealloc(ptr, size, TRACE_SRC); }
  static void release(void *ptr) { kvoFree(ptr, TRACE_SRC); }
};

struct SystemAllocator {
  static void *allocate(int32_t size) { return std::malloc(size); }
  static void *resize(void *ptr, int32_t size) { return std::realloc(ptr, size); }
  static void release(void *ptr) { std::free(ptr); }
};

// Runs the workload once; each new or resized block is touched at both ends.
template <class Allocator>
void runWorkload() {
  void *slots[kSlots] = {};
  for (const Step &step : workload()) {
    void *&slot = slots[step.slot];
    switch (step.action) {
      case Action::Allocate:
        slot = Allocator::allocate(step.size);
        break;
      case Action::Resize:
        slot = Allocator::resize(slot, step.size);
        break;
      case Action::Release:
        Allocator::release(slot);
        slot = nullptr;
        // Continues the for loop, not the switch, so a released slot skips the null check and the
        // writes below.
        continue;
    }
    // Stops the whole program, since a run with a failed allocation would give a meaningless time.
    if (slot == nullptr) std::abort();
    static_cast<char *>(slot)[0] = 1;
    static_cast<char *>(slot)[step.size - 1] = 1;
  }
  benchmark::DoNotOptimize(slots);
}

template <class Allocator>
void BM_MemWorkload(benchmark::State &state) {
  for (auto _ : state) runWorkload<Allocator>();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(workload().size()));
}

BENCHMARK_TEMPLATE(BM_MemWorkload, TrackedAllocator)->Name("BM_MemWorkload/tracked");
BENCHMARK_TEMPLATE(BM_MemWorkload, SystemAllocator)->Name("BM_MemWorkload/malloc");

template <class Allocator>
double secondsFor() {
  auto start = std::chrono::steady_clock::now();
  runWorkload<Allocator>();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two allocators take turns within each iteration, so a slow spell of the machine tends to
// affect both sums. The benchmark's own time covers both runs together; the counters separate
// them.
void BM_MemRatio(benchmark::State &state) {
  double tracked = 0;
  double system = 0;
  for (auto _ : state) {
    tracked += secondsFor<TrackedAllocator>();
    system += secondsFor<SystemAllocator>();
  }
  double steps = static_cast<double>(state.iterations()) * static_cast<double>(workload().size());
  // For example, 0.01 s over 200000 steps is 50 ns a step.
  state.counters["tracked_ns_per_step"] = tracked * 1e9 / steps;
  state.counters["malloc_ns_per_step"] = system * 1e9 / steps;
  state.counters["ratio"] = tracked / system;
}

BENCHMARK(BM_MemRatio)->Unit(benchmark::kMillisecond);

}  // namespace
