// The checks of a received verb with a fixed layout.
#include "verbcheck.h"

#include "bigendian.h"
#include "kvtypes.h"

namespace {

// The third byte of the extended header.
constexpr uint8_t EXTENDED_HEADER_MARK = 8;

}  // namespace

bool verbHasExtendedHeader(const unsigned char *verb) { return verb[2] == EXTENDED_HEADER_MARK; }

uint32_t verbReceivedCode(const unsigned char *verb) {
  return verbHasExtendedHeader(verb) ? GetFour(verb + 4) : verb[2];
}

uint32_t verbReceivedLength(const unsigned char *verb) {
  return verbHasExtendedHeader(verb) ? GetFour(verb + 8) : GetTwo(verb);
}

int verbCheckFixedAnswer(const unsigned char *verb, uint32_t code, uint32_t fixedSize) {
  if (verbHasExtendedHeader(verb) || verb[2] != code || GetTwo(verb) < fixedSize) return RC_PROTOCOL_ERROR;
  return 0;
}
