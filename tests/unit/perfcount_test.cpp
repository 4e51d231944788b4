/*
 * Checks that performance counting stays off on this platform, and that a block switched on by
 * hand yields rates per second. In the first two tests the init call clears the block, and report
 * and cleanup then leave it untouched. The fixture instead sets the enabled mark and a timer
 * itself and moves time through a fake clock. That clock has to be installed before the timer is
 * created and stays until the timer has been cleaned up.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kvuint64.h"
#include "perfcount.h"
#include "timers.h"

namespace {

time_t fakeNow;
time_t fakeTime(time_t *out) {
  if (out != nullptr) *out = fakeNow;
  return fakeNow;
}

void fillCounters(PerformanceCounterData *counters) {
  // High word 1 and low word 0 make 4294967296, so a rate that ignored the high word would come
  // out as 0.
  counters->counter1 = pkSet64(1, 0);
  counters->counter2 = pkMake64(25);
  counters->counter3 = pkSet64(0, 7);
  counters->counter4 = zero64Const;
  counters->counter5 = 1000;
  counters->counter6 = 3;
}

TEST(PerformanceCounters, ThisPlatformDoesNotCount) {
  EXPECT_EQ(psInitPerformanceCounterData(), 0);
  PerformanceCounterData counters;
  // Filled with a nonzero pattern so that the zeros checked below can only come from the init
  // call.
  std::memset(&counters, 0xAB, sizeof counters);
  initPerformanceCounterData(&counters);
  EXPECT_EQ(counters.enabled, 0);
  EXPECT_EQ(counters.timer, nullptr);
  EXPECT_EQ(counters.reserved, 0u);
  for (kvUint64_t counter : {counters.counter1, counters.counter2, counters.counter3, counters.counter4}) {
    EXPECT_EQ(counter.hi, 0u);
    EXPECT_EQ(counter.lo, 0u);
  }
  EXPECT_EQ(counters.counter5, 0u);
  EXPECT_EQ(counters.counter6, 0u);
  for (double rate : {counters.rate1, counters.rate2, counters.rate3, counters.rate4, counters.rate5,
                      counters.rate6})
    EXPECT_EQ(rate, 0);
}

TEST(PerformanceCounters, ReportAndCleanupDoNothingWhileNotCounting) {
  PerformanceCounterData counters;
  initPerformanceCounterData(&counters);
  fillCounters(&counters);
  PerformanceCounterData before;
  // memcpy takes any padding bytes along, which a plain assignment need not do; memcmp compares
  // them too.
  std::memcpy(&before, &counters, sizeof counters);
  reportPerformanceCounterData(&counters);
  EXPECT_EQ(std::memcmp(&before, &counters, sizeof counters), 0);
  cleanupPerformanceCounterData(&counters);
  EXPECT_EQ(std::memcmp(&before, &counters, sizeof counters), 0);
}

// A block counting as a platform with counting on would leave it.
class CountingBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = 5000;
    timerSetClockForTest(fakeTime);
    initPerformanceCounterData(&counters_);
    counters_.enabled = 1;
    counters_.timer = kvCreateTimer();
    ASSERT_NE(counters_.timer, nullptr);
    fillCounters(&counters_);
  }
  void TearDown() override {
    cleanupPerformanceCounterData(&counters_);
    timerSetClockForTest(nullptr);
  }

  PerformanceCounterData counters_;
};

TEST_F(CountingBlockTest, ReportGivesRatesOverWholeSeconds) {
  // Ten seconds pass, so each rate is its counter divided by 10: 4294967296 gives 429496729.6 and
  // 25 gives 2.5.
  fakeNow += 10;
  reportPerformanceCounterData(&counters_);
  EXPECT_DOUBLE_EQ(counters_.rate1, 429496729.6);
  EXPECT_DOUBLE_EQ(counters_.rate2, 2.5);
  EXPECT_DOUBLE_EQ(counters_.rate3, 0.7);
  EXPECT_DOUBLE_EQ(counters_.rate4, 0);
  EXPECT_DOUBLE_EQ(counters_.rate5, 100);
  EXPECT_DOUBLE_EQ(counters_.rate6, 0.3);
}

TEST_F(CountingBlockTest, ReportInTheFirstSecondLeavesTheRates) {
  counters_.rate1 = 42;
  // The clock has not moved, so no whole second has passed to divide by, and the preset 42
  // survives.
  reportPerformanceCounterData(&counters_);
  EXPECT_EQ(counters_.rate1, 42);
  EXPECT_EQ(counters_.rate2, 0);
}

TEST_F(CountingBlockTest, CleanupStopsCounting) {
  // TearDown cleans the same block up again, which does nothing once enabled is 0.
  cleanupPerformanceCounterData(&counters_);
  EXPECT_EQ(counters_.enabled, 0);
  EXPECT_EQ(counters_.timer, nullptr);
  fakeNow += 10;
  reportPerformanceCounterData(&counters_);
  EXPECT_EQ(counters_.rate1, 0);
}

}  // namespace
