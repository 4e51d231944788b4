// Small pieces shared by the builders and parsers of the option, policy-set,
// event-log and access-rule verbs: the short verb header and the bounds of
// the (offset, length) pairs of a received answer.
#pragma once

#include <cstdint>

#include "bigendian.h"

namespace answerfields {

constexpr unsigned char VERB_MARK = 0xA5;
constexpr uint32_t HEADER_SIZE = 4;
constexpr uint8_t EXTENDED_VERB_CODE = 8;

inline void putHeader(unsigned char *verb, uint32_t length, uint8_t code) {
  SetTwo(verb, static_cast<uint16_t>(length));
  verb[2] = code;
  verb[3] = VERB_MARK;
}

// The code of an answer with a fixed layout behind the 4-byte header. Such
// answers never come in the extended form, whose header would shift every
// field: an extended header gives 0, which no answer code matches.
inline uint32_t fixedAnswerCode(const unsigned char *verb) {
  return verb[2] == EXTENDED_VERB_CODE ? 0 : verb[2];
}

inline uint32_t answerLength(const unsigned char *verb) { return GetTwo(verb); }

// The text of the pair at pairOffset of an answer whose variable area
// begins at areaStart: false unless the fixed part holds the pair and the
// text lies inside the answer.
inline bool pairInside(const unsigned char *verb, uint32_t pairOffset, uint32_t areaStart, uint32_t *offset,
                       uint32_t *length) {
  uint32_t verbLength = answerLength(verb);
  if (verbLength < areaStart || pairOffset + 4 > areaStart) return false;
  *offset = GetTwo(verb + pairOffset);
  *length = GetTwo(verb + pairOffset + 2);
  return *offset + *length <= verbLength - areaStart;
}

}  // namespace answerfields
