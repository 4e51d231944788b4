// Conversion specifications of message texts.
//
// The repository compiler and the message layer agree through this one
// parser on which printf conversions a message text may hold and which
// argument each takes: an int-sized integer, a long-sized integer, a double,
// a string or a pointer. Everything the message layer cannot type (%n, long
// double, wide characters, hexadecimal floats, ...) is refused. The parser
// is header-only and allocates nothing, so that the build-time compiler can
// use it before the core library exists.
#pragma once

#include <cstdint>

enum nlArgClass : uint8_t {
  NL_ARG_NONE = 0,     // "%%": a literal percent sign, no argument
  NL_ARG_INT = 1,      // c d i o u x X without a length or with h, hh
  NL_ARG_LONG = 2,     // d i o u x X with l, ll, j, z or t
  NL_ARG_DOUBLE = 3,   // e E f g G (l allowed, it changes nothing)
  NL_ARG_STRING = 4,   // s
  NL_ARG_POINTER = 5,  // p
};

struct nlConversion {
  uint32_t length;     // characters from the '%' through the conversion letter
  uint32_t position;   // N of a leading "N$" (numbered insert), 0 without one
  uint32_t starCount;  // '*' width and precision: int arguments before the value
  char letter;         // the conversion letter
  nlArgClass argClass;
};

namespace nlconvDetail {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool isFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

// Reads a decimal number of at most 9 digits; returns the characters used.
inline uint32_t readNumber(const char *p, uint32_t *value) {
  uint32_t used = 0;
  *value = 0;
  while (isDigit(p[used]) && used < 9) *value = *value * 10 + static_cast<uint32_t>(p[used++] - '0');
  return used;
}

enum lengthModifier { LENGTH_NONE, LENGTH_SHORT, LENGTH_LONG };

// Reads a length modifier; -1 for one the message layer cannot type.
inline int readLength(const char *p, uint32_t *used, lengthModifier *kind) {
  *used = 0;
  *kind = LENGTH_NONE;
  if (p[0] == 'h') {
    *used = p[1] == 'h' ? 2 : 1;
    *kind = LENGTH_SHORT;
  } else if (p[0] == 'l') {
    *used = p[1] == 'l' ? 2 : 1;
    *kind = LENGTH_LONG;
  } else if (p[0] == 'j' || p[0] == 'z' || p[0] == 't') {
    *used = 1;
    *kind = LENGTH_LONG;
  } else if (p[0] == 'L' || p[0] == 'q') {
    return -1;
  }
  return 0;
}

// The argument class of a conversion letter under a length modifier.
inline int classify(char letter, lengthModifier length, uint32_t lengthChars, nlArgClass *argClass) {
  switch (letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      *argClass = length == LENGTH_LONG ? NL_ARG_LONG : NL_ARG_INT;
      return 0;
    case 'c':
      *argClass = NL_ARG_INT;
      return length == LENGTH_NONE ? 0 : -1;
    case 'e': case 'E': case 'f': case 'g': case 'G':
      *argClass = NL_ARG_DOUBLE;
      return length == LENGTH_NONE || (length == LENGTH_LONG && lengthChars == 1) ? 0 : -1;
    case 's':
      *argClass = NL_ARG_STRING;
      return length == LENGTH_NONE ? 0 : -1;
    case 'p':
      *argClass = NL_ARG_POINTER;
      return length == LENGTH_NONE ? 0 : -1;
    default:
      return -1;
  }
}

}  // namespace nlconvDetail

// Parses the conversion that starts at spec (the '%'). With allowPosition a
// leading "N$" (N from 1) is read as the insert's position. Returns 0 and
// fills out, or -1 when the text there is no conversion the message layer
// can type.
inline int nlParseConversion(const char *spec, bool allowPosition, nlConversion *out) {
  using namespace nlconvDetail;
  if (spec == nullptr || spec[0] != '%') return -1;
  *out = nlConversion{0, 0, 0, '\0', NL_ARG_NONE};
  if (spec[1] == '%') {
    out->length = 2;
    out->letter = '%';
    return 0;
  }
  const char *p = spec + 1;
  uint32_t number = 0;
  uint32_t digits = readNumber(p, &number);
  if (digits > 0 && p[digits] == '$') {
    if (!allowPosition || number == 0) return -1;
    out->position = number;
    p += digits + 1;
  }
  while (isFlag(*p)) ++p;
  if (*p == '*') {
    ++out->starCount;
    ++p;
  } else {
    p += readNumber(p, &number);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++out->starCount;
      ++p;
    } else {
      p += readNumber(p, &number);
    }
  }
  if (isDigit(*p) || *p == '$') return -1;  // over-long number or a numbered '*'
  uint32_t lengthChars = 0;
  lengthModifier length = LENGTH_NONE;
  if (readLength(p, &lengthChars, &length) != 0) return -1;
  p += lengthChars;
  if (classify(*p, length, lengthChars, &out->argClass) != 0) return -1;
  out->letter = *p;
  out->length = static_cast<uint32_t>(p + 1 - spec);
  return 0;
}
