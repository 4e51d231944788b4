// The benchmark program: every bench/*.cpp registers its benchmarks here.
#include <benchmark/benchmark.h>

#include "kvtypes.h"

// As in the command-line client, serving the user interface costs nothing.
void SwitchProcess(void) {}

BENCHMARK_MAIN();
