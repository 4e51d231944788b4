// Numbers for people: integers with the locale's thousands and decimal
// separators, byte counts scaled to KB, MB, GB, TB or PB, transfer rates in
// kilobytes per second, and elapsed times as hours, minutes and seconds.
// The statistics summaries of the clients are built from these functions.
//
// The separators come from nls.thousandsSep, nls.decimalSep and nls.timeSep.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "dates.h"
#include "kvuint64.h"

// Codes that numStrFormat leaves in the field's first byte when it returns
// NULL. The first three are added together when several apply.
enum numFormatError : unsigned char {
  NUM_ERROR_NO_DIGITS = 1,   // the digit text is NULL
  NUM_ERROR_TOO_LONG = 2,    // the digit text, or its zero-padded copy, is longer than 34 characters
  NUM_ERROR_WIDTH = 4,       // the field width is below 2
  NUM_ERROR_NO_ROOM = 16,    // the formatted number does not fit the field
};

// The longest digit text numStrFormat takes, a leading "-" and any zeros put
// in front for the decimals included.
enum { NUM_DIGITS_MAX = 34 };

// Room for the text of numFormatNfTimeToString, its NUL included: three
// byte values of up to three digits and two separators.
enum { NUM_TIME_TEXT_SIZE = 12 };

// Room for the text of numCalcXferRate, its NUL included: the 20 digits of
// a 64-bit value, five thousands separators and the decimal separator.
enum { NUM_RATE_TEXT_SIZE = 27 };

// Formats a digit text (an optional leading "-" and digits) right-aligned in
// a field of width bytes: width - 1 positions and a NUL. The last decimals
// digits stand behind the decimal separator (zeros are put in front of a
// shorter number), and the integer part has a thousands separator after
// every third digit. Returns the first character of the number inside the
// field, or NULL with a numFormatError in the field's first byte. A NULL
// field, or a width of 0 (a field without a first byte), gives NULL and
// nothing is written.
char *numStrFormat(const char *digits, char *field, uint8_t width, uint8_t decimals);

// The value's decimal digits through numStrFormat; NULL, with nothing
// written, for a NULL field or a width below 2.
char *numFormatUint32ToString(uint32_t value, char *field, uint8_t width, uint8_t decimals);
char *numFormatInt32ToString(int32_t value, char *field, uint8_t width, uint8_t decimals);

// The value's decimal digits with a thousands separator every three digits,
// left-aligned in the buffer; returns the buffer, or NULL (nothing written)
// when the text with its separators and NUL does not fit in size bytes.
char *numFormatUint64ToString(kvUint64_t value, char *buffer, uint8_t size);

// The value as a byte count of at least width characters: below 1024 the
// value and a blank, below 1048576 the value in K with one decimal, then M,
// and G from 1073741824 on. Returns the count of characters written. The
// buffer must hold max(width, 10) + 2 bytes.
int numFormatUint32ToMegKB(uint32_t value, char *buffer, uint8_t width);

// The value as a byte count right-aligned in width positions: below 1024
// the plain number, else the count of KB, MB, GB, TB or PB (1024-based)
// with two decimals, a blank and the unit. Returns the first non-blank
// character inside the buffer. The buffer must hold max(width, 9) + 4 bytes.
char *numFormatUint64ToMegKB(kvUint64_t value, char *buffer, uint8_t width);

// The time bytes of the date as hh:mm:ss with the locale's time separator,
// into text (NUM_TIME_TEXT_SIZE bytes); returns text.
char *numFormatNfTimeToString(const nfDate *date, char *text);

// The rate of the bytes over the microseconds in kilobytes per second, with
// two decimals (truncated) and the locale's separators, into out
// (NUM_RATE_TEXT_SIZE bytes); "0.00" when the time is 0. Returns out.
char *numCalcXferRate(kvUint64_t bytes, double microseconds, char *out);

// (bytes / 1024) / (microseconds / 1000000); 0 when the time is 0.
double numCalcOnlyXferRate(kvUint64_t bytes, double microseconds);

// Reads the time of day into now and stores the whole seconds since start
// as hours (kept in one byte), minutes and seconds into the time bytes of
// elapsed; its date bytes are not touched. A start with more seconds than
// now counts as a day earlier: now then holds the time plus 86400 seconds
// (SubTod).
void numCalcElapsedTime(nfDate *elapsed, struct timeval *now, const struct timeval *start);
