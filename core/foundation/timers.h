// Coarse timers in whole seconds, the sleep loop, and microsecond time of
// day for statistics.
//
// A TimerObj costs one clock reading per test: callers test it in their
// loops instead of setting alarms. kvoSleep never blocks by itself; its
// callback decides how long each pass lasts.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

struct TimerObj {
  time_t startTime;  // seconds
  double duration;   // seconds
  uint32_t running;  // 1 after kvStartTimer, 0 after kvCreateTimer and kvStopTimer
};

// NULL without memory.
TimerObj *kvCreateTimer(void);
// NULL is ignored.
void kvDestroyTimer(TimerObj *timer);
void kvStartTimer(TimerObj *timer, uint32_t seconds);
void kvStopTimer(TimerObj *timer);
// 1 when the running timer's duration (above 0) has elapsed; it then starts
// over from now. Else 0, also for NULL.
int kvHasTimerPopped(TimerObj *timer);
// Seconds left, never below 0; 0 for NULL or a timer that is not running.
double kvTimeRemaining(const TimerObj *timer);
// Seconds since the start time, running or not; 0 for NULL.
double kvElapsedTime(const TimerObj *timer);
// The whole seconds split into hours, minutes and seconds.
void kvFormatTime(double seconds, uint32_t *hours, uint32_t *minutes, uint32_t *secondsOut);

// Codes of the kvoSleep callback. Only the answer to KVO_SLEEP_POLL is
// used: 101 stops the wait.
enum kvoSleepCode : int {
  KVO_SLEEP_START = 0,    // the wait is about to start (the timer is not running yet)
  KVO_SLEEP_POLL = 1,     // poll
  KVO_SLEEP_SHOW = 2,     // once per pass after a poll that did not stop the wait
  KVO_SLEEP_STOPPED = 3,  // the callback stopped the wait
  KVO_SLEEP_TIME_UP = 4,  // the time ran out
  KVO_SLEEP_PAUSE = 5,    // once per pass after KVO_SLEEP_SHOW, before the next poll
};

typedef int (*kvoSleepCallback_t)(int code, TimerObj *timer, void *data);

// Waits for the given seconds while the callback keeps the program
// responsive: 1 when the time ran out, 0 when the callback stopped the
// wait, 102 when no timer could be made (the callback is not called).
int kvoSleep(uint32_t seconds, kvoSleepCallback_t callback, void *data);

void GetTod(struct timeval *now);
// Microseconds from earlier to later. When the earlier seconds are greater,
// 86400 is first added to later's seconds (the caller's value changes).
double SubTod(struct timeval *later, const struct timeval *earlier);

// sleep for the given seconds unless 0; returns 1.
int timerSleep(uint32_t seconds);

// The clock every timer, dateLocal and the one-second pauses read: the
// system clock unless a test set its own.
time_t timerTime(void);
// Pauses for the given seconds: sleep(3), or the test's pause, which
// advances its clock instead (psSuspendCPU pauses through this).
void timerPause(uint32_t seconds);

// For tests only: the clock that the timers read, in the form of time(2),
// and the pause that goes with it (NULL: pauses sleep). A NULL clock
// restores the system clock and real pauses. The core never calls this.
void timerSetClockForTest(time_t (*clock)(time_t *), void (*pause)(uint32_t seconds) = nullptr);
