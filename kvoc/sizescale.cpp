// The size column of objects whose size the server may not know exactly
// (those stored through the programming interface) and of the pick list:
// the size scaled to a unit so that it fits a narrow column.

#include <cstdint>
#include <cstring>

#include "kvoc.h"
#include "strutil.h"

namespace {

enum { SCALED_FIELD = 11 };  // ten characters and the terminator

uint64_t toNative(kvUint64_t value) { return (static_cast<uint64_t>(value.hi) << 32) | value.lo; }

kvUint64_t fromNative(uint64_t value) {
  return kvUint64_t{static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
}

}  // namespace

void ScaleFileSize(kvUint64_t size, char number[SCALED_SIZE_TEXT], char *unit) {
  uint64_t bytes = toNative(size);
  if (bytes == 0xFFFFFFFFull || bytes == ~0ull) {
    std::strcpy(number, "UNKNOWN");
    *unit = ' ';
    return;
  }
  struct Step {
    uint64_t above;
    uint64_t divisor;
    char unit;
  };
  static const Step steps[] = {
      {1ull << 56, 1000000000000ull, 'T'},
      {1ull << 46, 1000000000ull, 'G'},
      {1ull << 40, 1000000ull, 'M'},
      {95ull << 20, 1000ull, 'K'},
  };
  uint64_t shown = bytes;
  *unit = 'B';
  for (const Step &step : steps) {
    if (bytes > step.above) {
      shown = bytes / step.divisor;
      *unit = step.unit;
      break;
    }
  }
  // A quotient too long for the ten-character field widens the text: its
  // digits are never cut.
  if (itoca64(fromNative(shown), number, SCALED_FIELD) == nullptr)
    itoca64(fromNative(shown), number, SCALED_SIZE_TEXT);
}
