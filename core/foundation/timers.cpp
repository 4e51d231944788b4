// Coarse timers, the sleep loop and microsecond time of day.
#include "timers.h"

#include <unistd.h>

#include "kvtypes.h"
#include "mem.h"

namespace {

// The answer kvoSleep starts with: anything but RC_ABORT_BY_USER.
constexpr int SLEEP_GO_ON = 140;

// Every clock reading of the timers goes through this one pointer, so that
// tests can run them on a clock of their own.
time_t (*timerClock)(time_t *) = time;

// The pause that goes with a test's clock; none: pauses sleep.
void (*timerTestPause)(uint32_t) = nullptr;

time_t timerNow() { return timerClock(nullptr); }

}  // namespace

void timerSetClockForTest(time_t (*clock)(time_t *), void (*pause)(uint32_t seconds)) {
  timerClock = clock != nullptr ? clock : time;
  timerTestPause = clock != nullptr ? pause : nullptr;
}

time_t timerTime(void) { return timerNow(); }

void timerPause(uint32_t seconds) {
  if (timerTestPause != nullptr) {
    timerTestPause(seconds);
    return;
  }
  if (seconds != 0) sleep(seconds);
}

TimerObj *kvCreateTimer(void) {
  TimerObj *timer = static_cast<TimerObj *>(KVO_MALLOC(sizeof(TimerObj)));
  if (timer == nullptr) return nullptr;
  timer->startTime = timerNow();
  timer->duration = 0;
  timer->running = 0;
  return timer;
}

void kvDestroyTimer(TimerObj *timer) {
  if (timer != nullptr) KVO_FREE(timer);
}

void kvStartTimer(TimerObj *timer, uint32_t seconds) {
  if (timer == nullptr) return;
  timer->startTime = timerNow();
  timer->duration = seconds;
  timer->running = 1;
}

void kvStopTimer(TimerObj *timer) {
  if (timer != nullptr) timer->running = 0;
}

int kvHasTimerPopped(TimerObj *timer) {
  if (timer == nullptr || !timer->running || timer->duration <= 0) return 0;
  time_t now = timerNow();
  if (difftime(now, timer->startTime) < timer->duration) return 0;
  timer->startTime = now;
  return 1;
}

double kvTimeRemaining(const TimerObj *timer) {
  if (timer == nullptr || !timer->running) return 0;
  double remaining = timer->duration - difftime(timerNow(), timer->startTime);
  return remaining > 0 ? remaining : 0;
}

double kvElapsedTime(const TimerObj *timer) {
  if (timer == nullptr) return 0;
  return difftime(timerNow(), timer->startTime);
}

void kvFormatTime(double seconds, uint32_t *hours, uint32_t *minutes, uint32_t *secondsOut) {
  // Truncated to whole seconds; values outside the 32-bit range are held at
  // its ends, where the conversion would be undefined.
  uint32_t whole = 0;
  if (seconds >= UINT32_MAX) {
    whole = UINT32_MAX;
  } else if (seconds > 0) {
    whole = static_cast<uint32_t>(seconds);
  }
  *hours = whole / 3600;
  *minutes = whole % 3600 / 60;
  *secondsOut = whole % 60;
}

int kvoSleep(uint32_t seconds, kvoSleepCallback_t callback, void *data) {
  // 1. The timer, started after the start code.
  TimerObj *timer = kvCreateTimer();
  if (timer == nullptr) return RC_NO_MEMORY;
  callback(KVO_SLEEP_START, timer, data);
  kvStartTimer(timer, seconds);
  int answer = SLEEP_GO_ON;
  int timeUp = 0;
  for (;;) {
    // 2. One pass: the time, else a poll.
    timeUp = kvHasTimerPopped(timer);
    if (!timeUp) answer = callback(KVO_SLEEP_POLL, timer, data);
    // 3. Show; then the end of the time, or a pause before the next pass.
    if (answer != RC_ABORT_BY_USER) callback(KVO_SLEEP_SHOW, timer, data);
    if (timeUp) break;
    if (answer == RC_ABORT_BY_USER) break;
    callback(KVO_SLEEP_PAUSE, timer, data);
  }
  if (!timeUp) {
    // 4. Stopped by the callback.
    callback(KVO_SLEEP_STOPPED, timer, data);
    kvDestroyTimer(timer);
    return 0;
  }
  // 5. The time ran out.
  callback(KVO_SLEEP_TIME_UP, timer, data);
  kvDestroyTimer(timer);
  return 1;
}

void GetTod(struct timeval *now) { gettimeofday(now, nullptr); }

double SubTod(struct timeval *later, const struct timeval *earlier) {
  if (earlier->tv_sec > later->tv_sec) later->tv_sec += 86400;
  return static_cast<double>(later->tv_sec - earlier->tv_sec) * 1000000.0 +
         static_cast<double>(later->tv_usec - earlier->tv_usec);
}

int timerSleep(uint32_t seconds) {
  if (seconds != 0) sleep(seconds);
  return 1;
}
