// Unsigned 64-bit values as two 32-bit words, the high word first.
#pragma once

#include <cstdint>

struct kvUint64_t {
  uint32_t hi;
  uint32_t lo;
};
