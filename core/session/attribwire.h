// Object attributes on the wire: the attribute block that every insert and
// update carries and every query answer returns, and its conversions to and
// from the in-memory Attrib record.
//
// The block is big-endian throughout. Its fixed part (object type, size,
// flags) means the same to every client; its dependent part is read only by
// a client of the writer's platform code, any other zeroes it. This client
// writes version 6: a 20-byte fixed part and the 77-byte dependent layout,
// 97 bytes in all. Versions 5 and 6 (20-byte fixed part) and the old
// versions 1 and 2 (10-byte fixed part, seven-word dependent part) are read.
//
// A received block is never trusted beyond its own field: every parser of
// an answer that carries one locates it with cuLocateNetAttrib, which
// refuses with 136 a field outside the verb, a fixed part outside the field
// or a dependent part that the fixed part places outside it. NetToAttrib
// then refuses with 122 a block of an unknown format or one whose dependent
// part is shorter than the layout it would be read with.
#pragma once

#include <cstdint>

#include "fileio.h"
#include "optclient.h"

enum {
  ATTRIB_NET_VERSION = 6,
  ATTRIB_NET_FIXED_SIZE = 20,
  ATTRIB_NET_DEPENDENT_SIZE = 77,
  ATTRIB_NET_SIZE = ATTRIB_NET_FIXED_SIZE + ATTRIB_NET_DEPENDENT_SIZE,  // 97
  ATTRIB_NET_OLD_FIXED_SIZE = 10,
  ATTRIB_NET_WORDS_SIZE = 28,  // seven 32-bit words
};

// Writes the 20-byte fixed part of attrib into block.
void AttribToNet(unsigned char *block, const Attrib *attrib);
// Writes the 77-byte dependent part at out; returns 77.
int AttribDepToNetDep(unsigned char *out, const Attrib *attrib);
int transCliAttribDep(unsigned char *out, const Attrib *attrib);

// Fills attrib from a received block that cuLocateNetAttrib has accepted:
// 0, 122 for a block it does not know, or the option object's error when
// the program kind cannot be read.
int NetToAttrib(Attrib *attrib, const unsigned char *block);
// NetToAttrib for a caller that read the program kind already.
int NetToAttribOfKind(Attrib *attrib, const unsigned char *block, cliType_t kind);
// Decode the dependent part of length bytes at dependent into attrib's
// dependent area; 0, or 122 when the part is shorter than its layout.
int NetDepToAttribDep(const unsigned char *block, Attrib *attrib, const unsigned char *dependent,
                      uint32_t length);
int transSrvAttribDep(const unsigned char *block, Attrib *attrib, const unsigned char *dependent,
                      uint32_t length);
// Zeroes the dependent area of a record written by another client platform;
// returns 922, which callers ignore.
int psCrossClientCnvtAttribs(Attrib *attrib);

// The one bounds check of a received attribute block. The block is the text
// of the pair at pairOffset of a received verb of verbLength bytes whose
// variable area starts at areaStart. 0 with *block and *blockLength set, or
// 136 when the pair, the block's fixed part or its dependent part reaches
// outside the verb or the field.
int cuLocateNetAttrib(const unsigned char *verb, uint32_t verbLength, uint32_t areaStart, uint32_t pairOffset,
                      const unsigned char **block, uint32_t *blockLength);
// The part of that check that looks inside the field: 0 or 136.
int cuCheckNetAttrib(const unsigned char *block, uint32_t blockLength);
