// The checks of a received verb with a fixed layout.
#include "verbcheck.h"

#include "bigendian.h"
#include "kvtypes.h"
#include "verbheader.h"

bool verbHasExtendedHeader(const unsigned char *verb) { return verb[2] == verbheader::EXTENDED_VERB_CODE; }

uint32_t verbReceivedCode(const unsigned char *verb) { return verbheader::receivedCode(verb); }

uint32_t verbReceivedLength(const unsigned char *verb) { return verbheader::receivedLength(verb); }

int verbCheckFixedAnswer(const unsigned char *verb, uint32_t code, uint32_t fixedSize) {
  if (verbHasExtendedHeader(verb) || verb[2] != code || GetTwo(verb) < fixedSize) return RC_PROTOCOL_ERROR;
  return 0;
}
