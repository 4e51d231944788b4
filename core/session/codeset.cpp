/*
 * Rewrites verb texts in place, for the wire or back from it. Pattern encoding has to run before
 * the server conversion: it looks for the client's "*" and "?", and the table lookup skips only
 * the control bytes that replace them.
 */
#include "codeset.h"

#include <cassert>

#include "codeset_tables.h"
#include "nls.h"

namespace {

void convert(const unsigned char *table, uint8_t codeSet, char *buffer, int length) {
  if (codeSet != CODESET_EBCDIC) return;
  for (int i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(buffer[i]);
    if (byte != WIRE_ANY_STRING && byte != WIRE_ANY_CHAR) buffer[i] = static_cast<char>(table[byte]);
  }
}

}  // namespace

void EncodePattern(char *buffer, int length) {
  int i = 0;
  while (i < length) {
    int size = nls.str.charSize(buffer + i);
    // A reported size below 1 counts as 1, so the loop always advances.
    if (size < 1) size = 1;
    if (size == 1) {
      if (buffer[i] == '*') buffer[i] = WIRE_ANY_STRING;
      else if (buffer[i] == '?') buffer[i] = WIRE_ANY_CHAR;
    }
    i += size;
  }
}

void Cvt2ServerCS(uint8_t codeSet, char *buffer, int length) { convert(asciitoebcdic, codeSet, buffer, length); }

void Cvt2ClientCS(uint8_t codeSet, char *buffer, int length) { convert(ebcdictoascii, codeSet, buffer, length); }

int SelectiveEncodePattern(char *buffer, int length) {
  if (length >= 1 && buffer[length - 1] == '*' && (length == 1 || buffer[length - 2] == '/'))
    buffer[length - 1] = WIRE_ANY_STRING;
  return length;
}

void Cvt2NfUcs(char *buffer, int byteCount) {
  assert(buffer != nullptr && byteCount % 2 == 0);
  for (int i = 0; i + 1 < byteCount; i += 2) {
    char first = buffer[i];
    buffer[i] = buffer[i + 1];
    buffer[i + 1] = first;
  }
}
