// The verb header every verb starts with: a short 4-byte form (16-bit
// big-endian total length, code, mark 0xA5) or, for code byte 8, an
// extended 12-byte form whose 32-bit code and total length follow the mark.
#pragma once

#include <cstdint>

#include "bigendian.h"

namespace verbheader {

constexpr unsigned char VERB_MARK = 0xA5;
constexpr uint8_t EXTENDED_VERB_CODE = 8;

// Writes a short header.
inline void putHeader(unsigned char *verb, uint32_t length, uint8_t code) {
  SetTwo(verb, static_cast<uint16_t>(length));
  verb[2] = code;
  verb[3] = VERB_MARK;
}

// The code and total length of a received verb, in either form.
inline uint32_t receivedCode(const unsigned char *verb) {
  return verb[2] == EXTENDED_VERB_CODE ? GetFour(verb + 4) : verb[2];
}

inline uint32_t receivedLength(const unsigned char *verb) {
  return verb[2] == EXTENDED_VERB_CODE ? GetFour(verb + 8) : GetTwo(verb);
}

// Whether a received answer of a fixed layout is a verb of the expected code
// in the short header form that holds at least its fixed part. The extended
// form is refused, because its header would cover the first fields.
inline bool isShortFormAnswer(const unsigned char *verb, uint32_t code, uint32_t fixedSize) {
  return verb[2] != EXTENDED_VERB_CODE && verb[2] == code && GetTwo(verb) >= fixedSize;
}

}  // namespace verbheader
