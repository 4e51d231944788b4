// Linked only into the test build of kvoc: the program's clock runs ahead
// of the system clock by every pause it makes, and a pause returns at once,
// so a wait of hours passes in moments while the program still walks
// through each of its one-second passes.
#include <atomic>
#include <cstdint>
#include <ctime>

#include "timers.h"

namespace {

std::atomic<int64_t> advancedSeconds{0};

time_t virtualTime(time_t *out) {
  time_t now = time(nullptr) + static_cast<time_t>(advancedSeconds.load());
  if (out != nullptr) *out = now;
  return now;
}

void virtualPause(uint32_t seconds) { advancedSeconds += seconds; }

// Installed before main runs.
const bool installed = [] {
  timerSetClockForTest(virtualTime, virtualPause);
  return true;
}();

}  // namespace
