// The checks every parser of a received verb with a fixed layout makes
// before it reads a field.
//
// A verb arrives with one of two headers: the 4-byte header (16-bit length,
// code, 0xA5), or the 12-byte extended header (16-bit 0, 8, 0xA5, 32-bit
// code, 32-bit length), which only ExtendedData (code 256) uses. Every other
// answer's fields sit at fixed offsets behind the 4-byte header; one that
// came with the 12-byte header would have them read from the header's own
// bytes, so it is refused, whatever code it names.
#pragma once

#include <cstdint>

// The code and the total length of a received verb, from whichever header
// it carries (for traces and for ExtendedData).
uint32_t verbReceivedCode(const unsigned char *verb);
uint32_t verbReceivedLength(const unsigned char *verb);

// True when the verb carries the 12-byte extended header.
bool verbHasExtendedHeader(const unsigned char *verb);

// The code of an answer with a fixed layout behind the 4-byte header; 0
// (which no answer code matches) for one in the extended form, whose
// header would shift every field.
uint32_t verbFixedAnswerCode(const unsigned char *verb);

// 0 when the verb carries the 4-byte header, has the code and holds at
// least fixedSize bytes; else 136.
int verbCheckFixedAnswer(const unsigned char *verb, uint32_t code, uint32_t fixedSize);

// The text of the (offset, length) pair at pairOffset of a checked answer
// whose variable area begins at areaStart: false unless the fixed part
// holds the pair and the text lies inside the answer.
bool verbPairInside(const unsigned char *verb, uint32_t pairOffset, uint32_t areaStart, uint32_t *offset,
                    uint32_t *length);
