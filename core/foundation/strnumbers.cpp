// Numbers as text: plain decimal, and right- or left-aligned with the
// locale's thousands and decimal separators.
#include <cstdio>
#include <cstring>

#include "nls.h"
#include "strutil.h"

namespace {

// Divides the value by 10 in place and returns the remainder.
int divideByTen(kvUint64_t *value) {
  uint64_t whole = (static_cast<uint64_t>(value->hi) << 32) | value->lo;
  uint64_t quotient = whole / 10;
  value->hi = static_cast<uint32_t>(quotient >> 32);
  value->lo = static_cast<uint32_t>(quotient);
  return static_cast<int>(whole - quotient * 10);
}

// A text built from right to left inside [start, position).
struct RightToLeftText {
  char *start;
  char *position;
};

// Puts one character in front of the text; false when it would fall before
// the start of the buffer.
bool putInFront(RightToLeftText *text, char c) {
  if (text->position == text->start) return false;
  *--text->position = c;
  return true;
}

// The lowest decimals digits of the value, then the decimal separator; the
// digits are taken off the value.
bool putDecimals(RightToLeftText *text, kvUint64_t *value, int decimals) {
  if (decimals <= 0) return true;
  for (int i = 0; i < decimals; ++i) {
    if (!putInFront(text, static_cast<char>('0' + divideByTen(value)))) return false;
  }
  return putInFront(text, nls.decimalSep);
}

// The integer digits (at least one), with the thousands separator in front of
// every third digit that has more digits before it.
bool putIntegerDigits(RightToLeftText *text, kvUint64_t value) {
  // Kept in locals while the characters go in: a store through a char
  // pointer could change the separator or the text's own pointers.
  const char separator = nls.thousandsSep;
  char *const start = text->start;
  char *position = text->position;
  uint64_t whole = (static_cast<uint64_t>(value.hi) << 32) | value.lo;
  int digitsInGroup = 0;
  do {
    if (digitsInGroup == 3) {
      if (position == start) return false;
      *--position = separator;
      digitsInGroup = 0;
    }
    if (position == start) return false;
    *--position = static_cast<char>('0' + whole % 10);
    whole /= 10;
    ++digitsInGroup;
  } while (whole != 0);
  text->position = position;
  return true;
}

// The right-aligned form of itoca and i64toca:
// 1. The last byte of the buffer is the terminator; the text is built from
//    right to left.
// 2. With decimals d > 0, the d lowest digits come first, then the decimal
//    separator.
// 3. The integer digits follow, with the thousands separators.
// 4. The space in front of the text is filled with blanks; the result points
//    to the text's first character.
// 5. NULL when any character would fall before the start of the buffer.
char *formatRightAligned(kvUint64_t value, char *buffer, int size, int decimals) {
  if (buffer == nullptr || size < 2) return nullptr;
  RightToLeftText text = {buffer, buffer + size - 1};
  *text.position = '\0';

  if (!putDecimals(&text, &value, decimals)) return nullptr;

  if (!putIntegerDigits(&text, value)) return nullptr;

  std::memset(buffer, ' ', static_cast<size_t>(text.position - buffer));
  return text.position;
}

// Room for the 20 digits of a 64-bit value, 6 separators and the terminator.
enum { LONGEST_GROUPED_64 = 27 };

}  // namespace

char *ul2a(char *out, uint32_t value) {
  std::snprintf(out, 11, "%lu", static_cast<unsigned long>(value));
  return out;
}

char *itoca(uint32_t value, char *buffer, int size, int decimals) {
  kvUint64_t wide = {0, value};
  return formatRightAligned(wide, buffer, size, decimals);
}

char *i64toca(kvUint64_t value, char *buffer, int size, int decimals) {
  return formatRightAligned(value, buffer, size, decimals);
}

char *itoca64(kvUint64_t value, char *buffer, int size) {
  if (buffer == nullptr) return nullptr;
  char work[LONGEST_GROUPED_64];
  char *text = formatRightAligned(value, work, sizeof work, 0);
  if (text == nullptr) return nullptr;
  size_t length = static_cast<size_t>(work + sizeof work - 1 - text);
  if (size < 1 || length + 1 > static_cast<size_t>(size)) return nullptr;
  std::memcpy(buffer, text, length + 1);
  return buffer;
}
