// The checks of a received verb with a fixed layout.
#include "verbcheck.h"

#include "bigendian.h"
#include "kvtypes.h"
#include "verbheader.h"

// These checks read the header first and the fields after it, so verbPairInside relies on
// verbCheckFixedAnswer having already accepted the verb.
bool verbHasExtendedHeader(const unsigned char *verb) { return verb[2] == verbheader::EXTENDED_VERB_CODE; }

uint32_t verbReceivedCode(const unsigned char *verb) { return verbheader::receivedCode(verb); }

uint32_t verbReceivedLength(const unsigned char *verb) { return verbheader::receivedLength(verb); }

uint32_t verbFixedAnswerCode(const unsigned char *verb) { return verbHasExtendedHeader(verb) ? 0 : verb[2]; }

int verbCheckFixedAnswer(const unsigned char *verb, uint32_t code, uint32_t fixedSize) {
  if (verbHasExtendedHeader(verb) || verb[2] != code || GetTwo(verb) < fixedSize) return RC_PROTOCOL_ERROR;
  return 0;
}

bool verbPairInside(const unsigned char *verb, uint32_t pairOffset, uint32_t areaStart, uint32_t *offset,
                    uint32_t *length) {
  uint32_t verbLength = GetTwo(verb);
  // Without the first test the subtraction below would wrap. For a 40-byte verb with its area at
  // 20, offset 12 with length 8 passes and length 9 fails; the outputs are set in both cases.
  if (verbLength < areaStart || pairOffset + 4 > areaStart) return false;
  *offset = GetTwo(verb + pairOffset);
  *length = GetTwo(verb + pairOffset + 2);
  return *offset + *length <= verbLength - areaStart;
}
