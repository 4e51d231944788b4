// The two CRC-32 routines of the client and the hashed name built on one of
// them (it names the password file of a server).
#pragma once

#include <cstdint>

// Updates a running CRC by one byte: polynomial 0x04C11DB7, most significant
// bit first, driven by two nibble tables. For a table index of 0x80 and
// above the high nibble reaches back into the low table, so the result then
// differs from a textbook CRC-32; stored password-file names depend on it.
void utGenerateCRC(uint32_t *crc, unsigned char byte);

// Eight decimal digits and a terminator derived from the first 64 bytes of
// name; out must hold 9 bytes.
enum { UT_HASHED_NAME_SIZE = 9 };
void utGenerateHashedName(const char *name, char *out);

// Stores the reflected CRC-32 of the data (polynomial 0xEDB88320, initial
// value 0, no final complement) in *result; returns 0.
int CheckSumBuff(const void *data, uint32_t length, uint32_t *result);
