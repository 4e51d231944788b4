// Numbers for people: separators, scaled byte counts, transfer rates and
// elapsed times.
#include "numformat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "nls.h"
#include "strutil.h"
#include "timers.h"
#include "trace.h"

namespace {

// ---- numStrFormat -------------------------------------------------------------

// The digit text and the zeros put in front of it, with its NUL.
enum { WORK_COPY_SIZE = NUM_DIGITS_MAX + 1 };

// Step 1: the sum of the error codes that the arguments call for.
unsigned char argumentErrors(const char *digits, uint8_t width) {
  unsigned char code = 0;
  if (digits == nullptr) {
    code |= NUM_ERROR_NO_DIGITS;
  } else if (strnlen(digits, NUM_DIGITS_MAX + 1) > NUM_DIGITS_MAX) {
    code |= NUM_ERROR_TOO_LONG;
  }
  if (width < 2) code |= NUM_ERROR_WIDTH;
  return code;
}

// Step 2: width - 1 blanks and the NUL.
void blankField(char *field, uint8_t width) {
  std::memset(field, ' ', static_cast<size_t>(width - 1));
  field[width - 1] = '\0';
}

// Step 3: copies the digit text into work, with zeros behind a leading "-"
// until a number of decimals digits or fewer has decimals + 1 digits.
// False when the padded copy would be longer than NUM_DIGITS_MAX.
bool copyPadded(const char *digits, uint8_t decimals, char work[WORK_COPY_SIZE]) {
  size_t signLength = digits[0] == '-' ? 1 : 0;
  size_t digitCount = std::strlen(digits) - signLength;
  size_t zeros = 0;
  if (decimals > 0 && digitCount <= decimals) zeros = decimals + 1 - digitCount;
  if (signLength + zeros + digitCount > NUM_DIGITS_MAX) return false;
  std::memcpy(work, digits, signLength);
  std::memset(work + signLength, '0', zeros);
  std::memcpy(work + signLength + zeros, digits + signLength, digitCount + 1);
  return true;
}

// The field filled from its right end; position is the leftmost character
// written, starting at the NUL.
struct FieldFromRight {
  char *field;
  char *position;
};

// Puts one character in front of what is written; false at the field's
// left end.
bool putInFront(FieldFromRight *out, char c) {
  if (out->position == out->field) return false;
  *--out->position = c;
  return true;
}

// Step 4: the digits from the right, the decimal separator in front of the last
// decimals digits, a thousands separator after every third integer digit
// that has another digit to its left, and a leading "-" as it stands.
bool placeDigits(const char *work, uint8_t decimals, FieldFromRight *out) {
  const char *first = work[0] == '-' ? work + 1 : work;
  const char *digit = work + std::strlen(work);
  int written = 0;
  int group = 0;
  while (digit > first) {
    --digit;
    if (!putInFront(out, *digit)) return false;
    ++written;
    if (written == decimals) {
      if (!putInFront(out, nls.decimalSep)) return false;
      group = 0;
    } else if (written > decimals && ++group == 3 && digit > first) {
      if (!putInFront(out, nls.thousandsSep)) return false;
      group = 0;
    }
  }
  if (first != work) return putInFront(out, '-');
  return true;
}

// ---- Byte counts ----------------------------------------------------------------

// The work field of the scaled byte counts: every number they show fits.
constexpr uint8_t MEGKB_FIELD_WIDTH = 17;

// The longest number text of numFormatUint64ToMegKB ("16,383.99" PB).
constexpr size_t MEGKB_NUMBER_MAX = 9;

// The digits of the longest 32-bit value (4294967295).
constexpr size_t UINT32_DIGITS_MAX = 10;

// The bytes a text of the number right-aligned in width positions and a
// tail behind it needs, its NUL included.
size_t roomFor(uint8_t width, size_t longestNumber, size_t tailLength) {
  return (width > longestNumber ? width : longestNumber) + tailLength + 1;
}

constexpr uint32_t KILO = 1024;
constexpr uint32_t MEGA = 1048576;
constexpr uint32_t GIGA = 1073741824;

bool isBelow(kvUint64_t a, kvUint64_t b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }

// 2^bits for bits from 0 to 63.
kvUint64_t powerOfTwo(unsigned bits) {
  return bits < 32 ? pkSet64(0, 1u << bits) : pkSet64(1u << (bits - 32), 0);
}

// The whole part of value x 100 / unit. The value is split into whole units
// and a rest below the unit first, so that only the rest is multiplied and
// no product leaves the 64 bits even for the largest values.
uint32_t hundredthsOf(kvUint64_t value, kvUint64_t unit) {
  const kvUint64_t hundred = pkMake64(100);
  kvUint64_t rest;
  kvUint64_t wholeUnits = Div64(value, unit, &rest);
  kvUint64_t remainder;
  kvUint64_t restHundredths = Div64(Mul64(rest, hundred, nullptr), unit, &remainder);
  return pkGet64Lo(Add64(Mul64(wholeUnits, hundred, nullptr), restHundredths));
}

// The gigabyte step works in floating point.
uint32_t gigabyteHundredths(kvUint64_t value) {
  double gigabytes = Div64byU32(value, GIGA);
  if (Trace[TR_TXN])
    trPrintf(TRACE_SRC, "total number of bytes after Div64byU32() = %8.2f\n", gigabytes);
  return static_cast<uint32_t>(100 * gigabytes);
}

// The hundredths with two decimals in the work field.
char *formatHundredths(uint32_t hundredths, char field[MEGKB_FIELD_WIDTH]) {
  return numFormatUint32ToString(hundredths, field, MEGKB_FIELD_WIDTH, 2);
}

// The number right-aligned in width positions, then " " and the unit when
// there is one.
void writeScaled(char *buffer, uint8_t width, const char *number, const char *unit) {
  size_t size = roomFor(width, MEGKB_NUMBER_MAX, sizeof " KB" - 1);
  if (unit == nullptr) {
    std::snprintf(buffer, size, "%*s", static_cast<int>(width), number);
  } else {
    std::snprintf(buffer, size, "%*s %s", static_cast<int>(width), number, unit);
  }
}

// Step 7: the first character of the buffer that is not a blank.
char *skipBlanks(char *buffer) {
  char *p = buffer;
  while (nls.str.isSpace(p)) p = nls.str.charAdv(p);
  return p;
}

// ---- Transfer rates ---------------------------------------------------------------

// The room i64toca works in.
enum { RATE_WORK_SIZE = 79 };

constexpr double TWO_TO_32 = 4294967296.0;
constexpr double TWO_TO_64 = 18446744073709551616.0;

// Step 2: the hundredths as a 64-bit value, both words truncated. A rate
// that is not a positive number (a negative time) counts as 0, and one
// beyond 64 bits as the largest 64-bit value.
kvUint64_t splitHundredths(double hundredths) {
  if (!(hundredths > 0)) return zero64Const;
  if (hundredths >= TWO_TO_64) return pkSet64(UINT32_MAX, UINT32_MAX);
  return pkSet64(static_cast<uint32_t>(hundredths / TWO_TO_32),
                 static_cast<uint32_t>(std::fmod(hundredths, TWO_TO_32)));
}

double kilobytesOf(kvUint64_t bytes) {
  return (static_cast<double>(pkGet64Hi(bytes)) * TWO_TO_32 + static_cast<double>(pkGet64Lo(bytes))) / 1024;
}

}  // namespace

char *numStrFormat(const char *digits, char *field, uint8_t width, uint8_t decimals) {
  // 1. Arguments.
  if (field == nullptr) return nullptr;
  unsigned char code = argumentErrors(digits, width);
  if (code != 0) {
    if (width > 0) field[0] = static_cast<char>(code);
    return nullptr;
  }
  // 2. The blank field.
  blankField(field, width);
  // 3. The padded work copy.
  char work[WORK_COPY_SIZE];
  if (!copyPadded(digits, decimals, work)) {
    field[0] = static_cast<char>(NUM_ERROR_TOO_LONG);
    return nullptr;
  }
  // 4. and 5. The digits from the right; no room left is an error.
  FieldFromRight out = {field, field + width - 1};
  if (!placeDigits(work, decimals, &out)) {
    field[0] = static_cast<char>(NUM_ERROR_NO_ROOM);
    return nullptr;
  }
  return out.position;
}

char *numFormatUint32ToString(uint32_t value, char *field, uint8_t width, uint8_t decimals) {
  if (field == nullptr || width < 2) return nullptr;
  char digits[UINT32_DIGITS_MAX + 1];
  std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(value));
  return numStrFormat(digits, field, width, decimals);
}

char *numFormatInt32ToString(int32_t value, char *field, uint8_t width, uint8_t decimals) {
  if (field == nullptr || width < 2) return nullptr;
  char digits[UINT32_DIGITS_MAX + 2];  // and the "-"
  std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(value));
  return numStrFormat(digits, field, width, decimals);
}

char *numFormatUint64ToString(kvUint64_t value, char *buffer, uint8_t size) {
  return itoca64(value, buffer, size);
}

int numFormatUint32ToMegKB(uint32_t value, char *buffer, uint8_t width) {
  size_t size = roomFor(width, UINT32_DIGITS_MAX, 1);
  int fieldWidth = width;
  if (value < KILO) return std::snprintf(buffer, size, "%*lu ", fieldWidth, static_cast<unsigned long>(value));
  if (value < MEGA) return std::snprintf(buffer, size, "%*.1fK", fieldWidth, value / static_cast<double>(KILO));
  if (value < GIGA) return std::snprintf(buffer, size, "%*.1fM", fieldWidth, value / static_cast<double>(MEGA));
  return std::snprintf(buffer, size, "%*.1fG", fieldWidth, value / static_cast<double>(GIGA));
}

char *numFormatUint64ToMegKB(kvUint64_t value, char *buffer, uint8_t width) {
  char field[MEGKB_FIELD_WIDTH];
  const char *number = nullptr;
  const char *unit = nullptr;
  if (isBelow(value, pkMake64(KILO))) {
    // 1. Bytes.
    number = numFormatUint32ToString(pkGet64Lo(value), field, MEGKB_FIELD_WIDTH, 0);
  } else if (isBelow(value, pkMake64(MEGA))) {
    // 2. Kilobytes.
    number = formatHundredths(hundredthsOf(value, pkMake64(KILO)), field);
    unit = "KB";
  } else if (isBelow(value, pkMake64(GIGA))) {
    // 3. Megabytes.
    number = formatHundredths(hundredthsOf(value, pkMake64(MEGA)), field);
    unit = "MB";
  } else if (isBelow(value, powerOfTwo(40))) {
    // 4. Gigabytes, in floating point.
    number = formatHundredths(gigabyteHundredths(value), field);
    unit = "GB";
  } else if (isBelow(value, powerOfTwo(50))) {
    // 5. Terabytes.
    number = formatHundredths(hundredthsOf(value, powerOfTwo(40)), field);
    unit = "TB";
  } else {
    // 6. Petabytes.
    number = formatHundredths(hundredthsOf(value, powerOfTwo(50)), field);
    unit = "PB";
  }
  writeScaled(buffer, width, number, unit);
  // 7. The text without its leading blanks.
  return skipBlanks(buffer);
}

char *numFormatNfTimeToString(const nfDate *date, char *text) {
  std::snprintf(text, NUM_TIME_TEXT_SIZE, "%.2d%c%.2d%c%.2d", date->hour, nls.timeSep, date->minute,
                nls.timeSep, date->second);
  return text;
}

char *numCalcXferRate(kvUint64_t bytes, double microseconds, char *out) {
  // 1. Seconds and kilobytes.
  double seconds = microseconds / 1000000;
  double kilobytes = kilobytesOf(bytes);
  if (Trace[TR_TXN])
    trPrintf(TRACE_SRC, "xferTime/1000000 = %8.2f, Kbytes = %8.2f\n", seconds, kilobytes);
  // 2. Hundredths of a kilobyte per second, as a 64-bit value.
  double hundredths = seconds != 0 ? kilobytes / seconds * 100 : 0;
  if (Trace[TR_TXN]) trPrintf(TRACE_SRC, "kilobytes / xferTime * 100 = %8.2f\n", hundredths);
  kvUint64_t rate = splitHundredths(hundredths);
  // 3. The text with two decimals and the separators.
  char work[RATE_WORK_SIZE];
  const char *text = i64toca(rate, work, sizeof work, 2);
  std::memcpy(out, text, std::strlen(text) + 1);
  return out;
}

double numCalcOnlyXferRate(kvUint64_t bytes, double microseconds) {
  if (microseconds == 0) return 0;
  return kilobytesOf(bytes) / (microseconds / 1000000);
}

void numCalcElapsedTime(nfDate *elapsed, struct timeval *now, const struct timeval *start) {
  GetTod(now);
  uint32_t hours = 0;
  uint32_t minutes = 0;
  uint32_t seconds = 0;
  kvFormatTime(SubTod(now, start) / 1000000, &hours, &minutes, &seconds);
  elapsed->hour = static_cast<unsigned char>(hours);
  elapsed->minute = static_cast<unsigned char>(minutes);
  elapsed->second = static_cast<unsigned char>(seconds);
}
