// Shared by the benchmark program's parts.
#pragma once

#include <string>

// Set by --quick: every benchmark runs once on small samples, to show that
// it builds and runs (CI), not to measure.
extern bool benchQuick;

// A line for the summary printed after all benchmarks have run.
void benchSummary(const std::string &line);

// A summary line for a benchmark that failed to run: the program then ends
// with status 1, so that a quick run in CI stops on it.
void benchFailure(const std::string &line);
