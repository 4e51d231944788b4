/*
 * Drives timers, kvoSleep, the time-of-day helpers and dateLocal, mostly against a clock held in
 * fakeNow, so that hours can pass without waiting. The fixture sets fakeNow and installs fakeTime
 * before a test and removes it afterwards; the test moves time by adding to fakeNow. The kvoSleep
 * tests hand over a callback that moves the clock at a pause and can end the wait by its answer.
 * SubTod, GetTod and timerSleep are tested outside the fixture, so the sleeps there take real
 * time. The last group also installs a pause function, which turns a sleep into a step of fakeNow.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <vector>

#include "bigendian.h"
#include "dates.h"
#include "kvtypes.h"
#include "psutil.h"
#include "timers.h"

namespace {

// The clock the timers read during these tests.
time_t fakeNow;
// Has the shape of time(): the value is returned and, when out is not null, stored there as well.
time_t fakeTime(time_t *out) {
  if (out != nullptr) *out = fakeNow;
  return fakeNow;
}

class TimersTest : public ::testing::Test {
 protected:
  // The fixed start makes absolute values testable, such as 1000030 after a pause of 30 seconds.
  void SetUp() override {
    fakeNow = 1000000;
    timerSetClockForTest(fakeTime);
  }
  // A null clock gives the system's back; the tests outside this fixture depend on that.
  void TearDown() override { timerSetClockForTest(nullptr); }
};

TEST_F(TimersTest, NewTimerStartsNowAndDoesNotRun) {
  TimerObj *timer = kvCreateTimer();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->startTime, fakeNow);
  EXPECT_EQ(timer->duration, 0);
  EXPECT_EQ(timer->running, 0u);
  fakeNow += 100;
  EXPECT_EQ(kvHasTimerPopped(timer), 0);
  EXPECT_EQ(kvTimeRemaining(timer), 0);
  // Elapsed time counts from creation even though the timer was not started.
  EXPECT_EQ(kvElapsedTime(timer), 100);
  kvDestroyTimer(timer);
  kvDestroyTimer(nullptr);
}

TEST_F(TimersTest, PopsAfterItsDurationAndThenStartsOver) {
  TimerObj *timer = kvCreateTimer();
  ASSERT_NE(timer, nullptr);
  kvStartTimer(timer, 5);
  EXPECT_EQ(timer->running, 1u);
  EXPECT_EQ(timer->duration, 5);
  fakeNow += 4;
  EXPECT_EQ(kvHasTimerPopped(timer), 0);
  EXPECT_EQ(kvTimeRemaining(timer), 1);
  fakeNow += 1;
  EXPECT_EQ(kvHasTimerPopped(timer), 1);
  // The test for a pop changes the timer: on a pop, startTime moves to now and the next duration
  // begins there.
  EXPECT_EQ(timer->startTime, fakeNow);
  // Tested again at once it waits for another full duration.
  EXPECT_EQ(kvHasTimerPopped(timer), 0);
  EXPECT_EQ(kvTimeRemaining(timer), 5);
  fakeNow += 4;
  EXPECT_EQ(kvHasTimerPopped(timer), 0);
  fakeNow += 10;  // late: pops once, not once per missed duration
  // By now 14 seconds have passed since the last pop, almost three durations of 5. The new start
  // is the present time, so the missed ones are dropped.
  EXPECT_EQ(kvHasTimerPopped(timer), 1);
  EXPECT_EQ(kvHasTimerPopped(timer), 0);
  kvDestroyTimer(timer);
}

TEST_F(TimersTest, ZeroDurationNeverPops) {
  TimerObj *timer = kvCreateTimer();
  ASSERT_NE(timer, nullptr);
  kvStartTimer(timer, 0);
  for (int i = 0; i < 3; ++i) {
    fakeNow += 3600;
    EXPECT_EQ(kvHasTimerPopped(timer), 0);
    EXPECT_EQ(kvTimeRemaining(timer), 0);
  }
  kvDestroyTimer(timer);
}

TEST_F(TimersTest, RemainingNeverGoesBelowZero) {
  TimerObj *timer = kvCreateTimer();
  ASSERT_NE(timer, nullptr);
  kvStartTimer(timer, 10);
  fakeNow += 3;
  EXPECT_EQ(kvTimeRemaining(timer), 7);
  fakeNow += 100;
  EXPECT_EQ(kvTimeRemaining(timer), 0);
  // Elapsed time is not capped by the duration: 3 + 100 gives 103, while the remaining time stops
  // at 0 instead of becoming -93.
  EXPECT_EQ(kvElapsedTime(timer), 103);
  kvDestroyTimer(timer);
}

TEST_F(TimersTest, StopKeepsDurationAndStartTime) {
  TimerObj *timer = kvCreateTimer();
  ASSERT_NE(timer, nullptr);
  kvStartTimer(timer, 10);
  time_t started = timer->startTime;
  fakeNow += 20;
  kvStopTimer(timer);
  EXPECT_EQ(timer->running, 0u);
  EXPECT_EQ(timer->duration, 10);
  EXPECT_EQ(timer->startTime, started);
  // 20 seconds have passed a duration of 10, but a stopped timer does not pop.
  EXPECT_EQ(kvHasTimerPopped(timer), 0);
  EXPECT_EQ(kvTimeRemaining(timer), 0);
  EXPECT_EQ(kvElapsedTime(timer), 20);
  // Started again, it counts from now.
  kvStartTimer(timer, 10);
  EXPECT_EQ(kvHasTimerPopped(timer), 0);
  fakeNow += 10;
  EXPECT_EQ(kvHasTimerPopped(timer), 1);
  kvDestroyTimer(timer);
}

TEST_F(TimersTest, NullTimerGivesZero) {
  EXPECT_EQ(kvHasTimerPopped(nullptr), 0);
  EXPECT_EQ(kvTimeRemaining(nullptr), 0);
  EXPECT_EQ(kvElapsedTime(nullptr), 0);
}

TEST(FormatTime, SplitsWholeSeconds) {
  struct Case {
    double seconds;
    uint32_t hours, minutes, seconds_;
  };
  // 3725.9 is 3600 + 120 + 5.9, and the fraction is cut off, not rounded. Hours do not wrap into
  // days: 90061 is 25 * 3600 + 61. Negative input gives zeros, and 1e300 is held at the largest
  // 32-bit value, which is 1193046 hours, 28 minutes and 15 seconds.
  const Case cases[] = {
      {3725.9, 1, 2, 5}, {0, 0, 0, 0},         {59.999, 0, 0, 59},       {60, 0, 1, 0},
      {3600, 1, 0, 0},   {86399, 23, 59, 59},  {90061, 25, 1, 1},        {-5, 0, 0, 0},
      {1e300, 4294967295u / 3600, 4294967295u % 3600 / 60, 4294967295u % 60},
  };
  for (const Case &c : cases) {
    // 99 is in no expected result, so an output left unset shows.
    uint32_t hours = 99, minutes = 99, seconds = 99;
    kvFormatTime(c.seconds, &hours, &minutes, &seconds);
    EXPECT_EQ(hours, c.hours) << c.seconds;
    EXPECT_EQ(minutes, c.minutes) << c.seconds;
    EXPECT_EQ(seconds, c.seconds_) << c.seconds;
  }
}

// --- kvoSleep -------------------------------------------------------------------

// Records the codes, answers 101 at the chosen poll, and lets each pause
// last one second of the fake clock.
struct SleepRecorder {
  std::vector<int> codes;
  int stopAtPoll = 0;  // 0: never
  int polls = 0;
  // Both flags begin as the opposite of what the test expects, so a callback that is not called
  // fails it too.
  bool runningAtStart = true;
  bool runningAtPoll = false;
};

int recordSleep(int code, TimerObj *timer, void *data) {
  SleepRecorder *recorder = static_cast<SleepRecorder *>(data);
  recorder->codes.push_back(code);
  if (code == KVO_SLEEP_START) recorder->runningAtStart = timer != nullptr && timer->running;
  if (code == KVO_SLEEP_PAUSE) ++fakeNow;
  if (code == KVO_SLEEP_POLL) {
    recorder->runningAtPoll = timer != nullptr && timer->running;
    if (++recorder->polls == recorder->stopAtPoll) return RC_ABORT_BY_USER;
  }
  // An answer other than RC_ABORT_BY_USER lets the wait go on.
  return 140;
}

TEST_F(TimersTest, SleepStoppedAtTheFirstPoll) {
  SleepRecorder recorder;
  recorder.stopAtPoll = 1;
  EXPECT_EQ(kvoSleep(60, recordSleep, &recorder), 0);
  // The poll is code 1; an abort there skips the pause and ends with code 3 and the result 0.
  EXPECT_EQ(recorder.codes, (std::vector<int>{0, 1, 3}));
  EXPECT_FALSE(recorder.runningAtStart);
  EXPECT_TRUE(recorder.runningAtPoll);
}

TEST_F(TimersTest, SleepStoppedAtALaterPoll) {
  SleepRecorder recorder;
  recorder.stopAtPoll = 3;
  EXPECT_EQ(kvoSleep(60, recordSleep, &recorder), 0);
  EXPECT_EQ(recorder.codes, (std::vector<int>{0, 1, 2, 5, 1, 2, 5, 1, 3}));
}

TEST_F(TimersTest, SleepUntilTheTimeRunsOut) {
  SleepRecorder recorder;
  time_t begin = fakeNow;
  EXPECT_EQ(kvoSleep(3, recordSleep, &recorder), 1);
  // Each pass polls (1), reports (2) and pauses (5), and the pause moves the clock by one second.
  // After the third pause the timer has popped before another poll, so a last 2 and the closing 4
  // follow.
  EXPECT_EQ(recorder.codes, (std::vector<int>{0, 1, 2, 5, 1, 2, 5, 1, 2, 5, 2, 4}));
  EXPECT_EQ(fakeNow - begin, 3);
}

TEST_F(TimersTest, SleepWhoseTimeIsUpAtTheFirstPass) {
  SleepRecorder recorder;
  // Each reading of the clock moves it by a second: the timer pops at once.
  struct Jumping {
    static time_t time(time_t *) { return fakeNow++; }
  };
  timerSetClockForTest(Jumping::time);
  EXPECT_EQ(kvoSleep(1, recordSleep, &recorder), 1);
  EXPECT_EQ(recorder.codes, (std::vector<int>{0, 2, 4}));
}

// --- Time of day ------------------------------------------------------------------

TEST(TimeOfDay, SubTodMeasuresMicroseconds) {
  struct Case {
    timeval later, earlier;
    double microseconds;
    time_t laterSecondsAfter;
  };
  // The third row borrows a second: 10.0001 less 9.9999 leaves 200 microseconds. In the last row 1
  // is below 86399, so a day is added: 86401 - 86399.5 gives 1.5 seconds.
  const Case cases[] = {
      {{10, 500}, {10, 500}, 0, 10},
      {{12, 250000}, {10, 500000}, 1750000, 12},
      {{10, 100}, {9, 999900}, 200, 10},
      // An earlier value with more seconds counts as the day before.
      {{1, 0}, {86399, 500000}, 1500000, 86401},
  };
  for (const Case &c : cases) {
    // SubTod writes the added day back into its first argument, so it gets a copy and the table
    // stays as it is.
    timeval later = c.later;
    EXPECT_EQ(SubTod(&later, &c.earlier), c.microseconds);
    EXPECT_EQ(later.tv_sec, c.laterSecondsAfter);
    EXPECT_EQ(later.tv_usec, c.later.tv_usec);
  }
}

TEST(TimeOfDay, GetTodReadsTheSystemClock) {
  timeval before, now, after;
  gettimeofday(&before, nullptr);
  GetTod(&now);
  gettimeofday(&after, nullptr);
  EXPECT_GE(SubTod(&now, &before), 0);
  EXPECT_GE(SubTod(&after, &now), 0);
  EXPECT_LT(SubTod(&after, &before), 1000000);
}

TEST(TimerSleep, SleepsTheGivenSeconds) {
  timeval before, after;
  GetTod(&before);
  EXPECT_EQ(timerSleep(0), 1);
  GetTod(&after);
  EXPECT_LT(SubTod(&after, &before), 500000);
  EXPECT_EQ(timerSleep(1), 1);
  GetTod(&after);
  EXPECT_GE(SubTod(&after, &before), 1000000);
}

}  // namespace

// The pause of a test's clock: the one-second pauses, kvoSleep's passes and
// dateLocal all follow the clock instead of the system's.
namespace {

void advanceFakeClock(uint32_t seconds) { fakeNow += seconds; }

int pausingCallback(int code, TimerObj *, void *data) {
  if (code == KVO_SLEEP_PAUSE) {
    ++*static_cast<int *>(data);
    // kvoSleep leaves the waiting to its callback. Without this call the fake clock would stand
    // still and the timer would not pop.
    psSuspendCPU(1);
  }
  return RC_CALLBACK_CONTINUE;
}

TEST_F(TimersTest, ATestPauseAdvancesTheClockInsteadOfSleeping) {
  timerSetClockForTest(fakeTime, advanceFakeClock);
  struct timeval before, after;
  gettimeofday(&before, nullptr);
  psSuspendCPU(30);
  EXPECT_EQ(fakeNow, 1000030);
  // A wait of an hour takes its 3600 one-second passes and no real time.
  int passes = 0;
  EXPECT_EQ(kvoSleep(3600, pausingCallback, &passes), 1);
  gettimeofday(&after, nullptr);
  EXPECT_EQ(passes, 3600);
  EXPECT_EQ(fakeNow, 1000030 + 3600);
  EXPECT_LT(after.tv_sec - before.tv_sec, 5);
}

TEST_F(TimersTest, DateLocalReadsTheTestClock) {
  struct tm expected = {};
  for (time_t when : {static_cast<time_t>(86400 * 365), static_cast<time_t>(1767225600)}) {
    fakeNow = when;
    nfDate date;
    dateLocal(&date);
    // The expected fields come from localtime_r for the same instant, so the test holds in
    // whatever time zone it runs.
    localtime_r(&when, &expected);
    EXPECT_EQ(GetTwo(date.year), expected.tm_year + 1900);
    EXPECT_EQ(date.month, expected.tm_mon + 1);
    EXPECT_EQ(date.day, expected.tm_mday);
    EXPECT_EQ(date.hour, expected.tm_hour);
  }
}

TEST_F(TimersTest, WithoutATestClockPausesSleepAgain) {
  timerSetClockForTest(fakeTime, advanceFakeClock);
  // Null removes the pause function along with the clock, so the next pause takes real time and
  // leaves fakeNow alone.
  timerSetClockForTest(nullptr);
  struct timeval before, after;
  gettimeofday(&before, nullptr);
  psSuspendCPU(1);
  gettimeofday(&after, nullptr);
  EXPECT_GE(SubTod(&after, &before), 900000.0);
  EXPECT_EQ(fakeNow, 1000000);
}

}  // namespace
