// Small text services shared by the parsers and displays of the client:
// token scanning, keyword abbreviations, yes/no words, case conversion that
// steps over double-byte characters, comparisons, hexadecimal and counted
// strings, buffer dumps, numbers with separators, path shortening for
// displays and byte-pair conversions.
//
// Character-level work goes through the locale's string-function table
// (nls.str); the separators of numbers come from nls.thousandsSep and
// nls.decimalSep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kvuint64.h"

// ---- Token scanning ---------------------------------------------------------
// The text pointer is passed by address and moved past what was consumed; the
// output buffer must hold the whole token.

// Skips white space, then copies bytes up to the next white space or the end.
void GetToken(char **text, char *out);

// Like GetToken, but a token may stand in double quotes or apostrophes.
// Returns 0, or RC_QUOTE_ERROR for a quote that is not closed or a quote
// inside an unquoted token.
int GetQuotedToken(char **text, char *out);

// 1 when word is an allowed abbreviation of keyword: not empty, not longer
// than the keyword, and equal to it over max(its length, minimumLength)
// bytes. Case-sensitive.
int Abbrev(const char *word, const char *keyword, int minimumLength);

// The answer for a yes word or a no word; UT_TOGGLE_NEITHER for any other
// word. Upper-cases the word in place.
enum { UT_TOGGLE_NEITHER = -9999 };
int utilParseToggle(char *word, int yesValue, int noValue);

// 1 for NULL or "", else 0.
int utIsEmptyString(const char *text);

// The platform's match-everything pattern: "*".
extern const char *const gStrOSAnyMatch;

// 1 when the first length bytes of name hold "*" or "?" as a whole character.
int clmAnyWildCards(const char *name, int length);

// ---- Case and comparison ----------------------------------------------------

// Single-byte letters converted in place; double-byte characters stepped over.
// Copies text (NULL: the empty text) into a field of size bytes, cut to
// size - 1 characters and always terminated; reads no further than it
// copies, so a source without its terminator is never read past.
void strCopyBounded(char *out, size_t size, const char *text);

void StrUpper(char *text);
void StrLower(char *text);
void MemUpper(char *buffer, int length);
void MemLower(char *buffer, int length);

// Difference of the upper-cased bytes at the first mismatch, 0 when equal.
int stricmp(const char *a, const char *b);

// 1 when the lengths differ or a byte differs, 0 when equal.
int clmMemCmpN(const void *a, int lengthA, const void *b, int lengthB);

// File-space and path name comparisons (names are case-sensitive here).
int strStrCmpFS(const char *a, const char *b);
// The first n bytes of a, taken as a text of their own, compared with b.
int strStrnCmpFS(const char *a, const char *b, int n);

// "" when the file-space name is "/" and the path is empty or begins with
// "/", else the file-space name: joins the two without a doubled "/".
const char *strCheckRoot(const char *fileSpaceName, const char *path);

// Cuts the text behind its last character that is not white space; an
// all-blank text keeps its first character.
void strStripTrailingSpaces(char *text);

// ---- Hexadecimal and counted strings ----------------------------------------

// Compares n hexadecimal digits pairwise by value (any other character counts
// 255): -1, 0 or 1 at the first difference; 0 for n < 1.
int HexCmp(const char *a, const char *b, int n);

// Value of a hexadecimal text, accumulated in 32 bits; -1 for an empty text
// or one with a character that is not a hexadecimal digit.
int Hex2Int(const char *text);

// Counted strings: byte 0 holds the count, the bytes follow (at most 255).
const char *utCopyCtoPstr(unsigned char *counted, const char *text);
int utCopyPtoCstr(char *out, const unsigned char *counted);

// Buffer dumps.
enum {
  PRINT_EBCDIC = 0,      // mapped from the server's EBCDIC, unprintable as "."
  PRINT_TEXT = 1,        // printable bytes, unprintable as "."
  PRINT_HEX = 2,         // "%.2X" per byte
  PRINT_HEX_GROUPED = 3, // hex, a blank every four bytes, eight groups a line
  PRINT_TEXT_OR_HEX = 4, // text for a single-byte text, else hex
};
void PrintStr(FILE *stream, const unsigned char *data, int length, int mode);
// The mode PrintStr dumps the data in: PRINT_TEXT_OR_HEX becomes PRINT_TEXT
// or PRINT_HEX, the other modes stand.
int PrintStrMode(const unsigned char *data, int length, int mode);

// Park-Miller multiplier and modulus with the product kept in 32 bits; the
// new seed is stored back and returned.
int32_t RandInt(int32_t *seed);

// ---- Numbers as text ---------------------------------------------------------

// Decimal text of value; out must hold 11 bytes. Returns out.
char *ul2a(char *out, uint32_t value);

// Right-aligned, blank-padded text with thousands separators, the value
// taken as the number times 10^decimals. Returns the first character of the
// text inside the buffer; NULL for a NULL buffer, a size below 2, or a text
// that does not fit. Nothing is written outside the buffer.
char *itoca(uint32_t value, char *buffer, int size, int decimals);
char *i64toca(kvUint64_t value, char *buffer, int size, int decimals);

// Left-aligned decimal text with thousands separators; returns the buffer, or
// NULL when the text and its terminator do not fit in size bytes.
char *itoca64(kvUint64_t value, char *buffer, int size);

// ---- Paths and byte pairs ------------------------------------------------------

// Shortens a path longer than maximumLength in place for display: the head
// up to the first "/" after the first character, "...", and as much of the
// tail from the last "/" on as keeps the result within maximumLength (at
// least the part from the last "/"). A path that would get longer is left
// alone.
void strCompressPathName(char *path, int maximumLength);

// Each byte of text as a big-endian 16-bit character (0, byte), as many as
// fit in maximumBytes; returns the bytes written.
int strLocalToUcs(const char *text, unsigned char *out, int maximumBytes);

// The second byte of each 16-bit character of input, terminated; returns the
// length of the result. out must hold length / 2 + 1 bytes.
int strUcsToLocal(const unsigned char *input, int length, char *out);

// The default archive description: message 11174 filled with today's date
// in the locale's date format. The output holds ARCH_DESCRIPTION_SIZE
// bytes; a longer text is cut there, and a message that cannot be had
// leaves it empty. Returns the output.
enum { ARCH_DESCRIPTION_SIZE = 256 };
char *GenDefaultArchDescription(char *output);
