// Code-set conversion of verb texts and the wire form of wildcards.
//
// The server states its code set at sign-on: 21 for ASCII, 22 for EBCDIC.
// Only 22 converts anything. Wildcards in query patterns travel as the
// control bytes 0x18 ("*") and 0x19 ("?"), which no code set uses for text
// and which the conversions pass through unchanged.
#pragma once

#include <cstdint>

enum {
  CODESET_ASCII = 21,
  CODESET_EBCDIC = 22,
  WIRE_ANY_STRING = 0x18,  // "*"
  WIRE_ANY_CHAR = 0x19,    // "?"
};

// In place: every single-byte "*" becomes 0x18 and every single-byte "?"
// 0x19; bytes inside multibyte characters are never touched. A length of 0
// or less does nothing.
void EncodePattern(char *buffer, int length);

// In place: with code set 22 every byte other than 0x18 and 0x19 goes
// through asciitoebcdic (to the server) or ebcdictoascii (to the client);
// any other code set leaves the bytes alone.
void Cvt2ServerCS(uint8_t codeSet, char *buffer, int length);
void Cvt2ClientCS(uint8_t codeSet, char *buffer, int length);

// When the last byte is "*" and it is the only byte or follows a "/", it
// becomes 0x18. Returns the length unchanged.
int SelectiveEncodePattern(char *buffer, int length);

// Swaps the two bytes of every 16-bit unit in place; the count must be even.
void Cvt2NfUcs(char *buffer, int byteCount);
