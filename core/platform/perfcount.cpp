// The performance-counter block of an operation.
#include "perfcount.h"

// Turns an operation's counters into per-second rates, gated by the enabled flag that
// initialisation takes from the platform hook. Initialisation must run first, because the report
// and the clean-up both test that flag before touching the timer.
int psInitPerformanceCounterData(void) { return 0; }
void psReportPerformanceCounterData(void) {}
void psCleanupPerformanceCounterData(void) {}

void initPerformanceCounterData(PerformanceCounterData *counters) {
  counters->counter1 = zero64Const;
  counters->counter2 = zero64Const;
  counters->counter5 = 0;
  counters->counter3 = zero64Const;
  counters->counter4 = zero64Const;
  counters->counter6 = 0;
  counters->timer = nullptr;
  counters->rate1 = 0;
  counters->rate2 = 0;
  counters->rate3 = 0;
  counters->rate4 = 0;
  counters->rate5 = 0;
  counters->rate6 = 0;
  counters->reserved = 0;
  counters->enabled = psInitPerformanceCounterData();
  if (counters->enabled) counters->timer = kvCreateTimer();
}

void reportPerformanceCounterData(PerformanceCounterData *counters) {
  if (!counters->enabled) return;
  double elapsed = kvElapsedTime(counters->timer);
  uint32_t seconds = 0;
  // Converting a double outside the range of uint32_t is undefined, hence the cap; a zero or
  // negative time leaves seconds at 0.
  if (elapsed >= UINT32_MAX) {
    seconds = UINT32_MAX;
  } else if (elapsed > 0) {
    seconds = static_cast<uint32_t>(elapsed);
  }
  // The fraction is already dropped: 2.9 seconds divide by 2, while 0.9 became 0 and must not
  // reach the divisions.
  if (seconds != 0) {
    counters->rate1 = Div64byU32(counters->counter1, seconds);
    counters->rate2 = Div64byU32(counters->counter2, seconds);
    counters->rate3 = Div64byU32(counters->counter3, seconds);
    counters->rate4 = Div64byU32(counters->counter4, seconds);
    counters->rate5 = static_cast<double>(counters->counter5) / seconds;
    counters->rate6 = static_cast<double>(counters->counter6) / seconds;
  }
  psReportPerformanceCounterData();
}

void cleanupPerformanceCounterData(PerformanceCounterData *counters) {
  if (!counters->enabled) return;
  // Once the flag is cleared, a repeated clean-up or a later report returns before using the
  // destroyed timer.
  counters->enabled = 0;
  kvDestroyTimer(counters->timer);
  counters->timer = nullptr;
  psCleanupPerformanceCounterData();
}
