// The DES block cipher itself (FIPS PUB 46): the key schedule and the
// encryption of one 64-bit block. The chaining modes and the traditional
// password hash build on it.
//
// A block is a 64-bit number whose most significant bit is bit 1 of the
// standard's numbering, that is, the first byte of the block in its top
// eight bits. A round key is the 48-bit output of the key schedule's second
// permuted choice, split into the two words that the rounds combine with
// the expanded half.
#pragma once

#include <cstdint>

enum { DES_ROUNDS = 16, DES_BLOCK_SIZE = 8 };

// The eight 6-bit groups of a round key: those of S-boxes 1, 3, 5 and 7 in
// the tops of the four bytes of even, those of S-boxes 2, 4, 6 and 8 in odd.
struct DesRoundKey {
  uint32_t even;
  uint32_t odd;
};

// Builds the round keys of key in the order encryption uses them; the
// key's parity bits (the lowest bit of each byte) are ignored. Reversing
// the order gives the decryption keys.
void desCoreKeySchedule(const unsigned char key[8], DesRoundKey roundKeys[DES_ROUNDS]);

// Runs the initial permutation, the sixteen rounds with roundKeys in the
// order given and the final permutation over block.
//
// salt perturbs the expansion: for every one of its low 12 bits j that is
// set, bits j and j + 24 of the expanded half (counted from 0 at its first
// bit) are exchanged before the round key is mixed in. 0 gives the standard
// cipher.
uint64_t desCoreBlock(const DesRoundKey roundKeys[DES_ROUNDS], uint64_t block, uint32_t salt);

// The 8 bytes at bytes as a block, and back.
uint64_t desCoreLoadBlock(const unsigned char bytes[8]);
void desCoreStoreBlock(uint64_t block, unsigned char bytes[8]);
