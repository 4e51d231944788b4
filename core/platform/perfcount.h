// The performance-counter block of an operation: counters that the front
// ends' progress code fills, and their rates per second. Whether counting
// is on is the platform's choice; on this platform it is off, so the
// functions below leave the block alone after initialising it.
#pragma once

#include <cstdint>

#include "kvuint64.h"
#include "timers.h"

struct PerformanceCounterData {
  kvUint64_t counter1;
  kvUint64_t counter2;
  uint32_t counter5;
  kvUint64_t counter3;
  kvUint64_t counter4;
  uint32_t counter6;
  TimerObj *timer;  // made only while counting is on
  double rate1;     // counters 1 to 6 per second
  double rate2;
  double rate3;
  double rate4;
  double rate5;
  double rate6;
  int enabled;
  uint32_t reserved;  // 0
};

// Zeroes counters and rates and asks the platform whether to count; when it
// does, makes the timer.
void initPerformanceCounterData(PerformanceCounterData *counters);

// When counting: the rates over the whole seconds elapsed since the start
// (left as they are in the first second), then the platform's report.
void reportPerformanceCounterData(PerformanceCounterData *counters);

// When counting: stops counting, destroys the timer and lets the platform
// clean up.
void cleanupPerformanceCounterData(PerformanceCounterData *counters);

// The platform's hooks: whether to count (0: not on this platform), the
// report and the clean-up (nothing on this platform).
int psInitPerformanceCounterData(void);
void psReportPerformanceCounterData(void);
void psCleanupPerformanceCounterData(void);
