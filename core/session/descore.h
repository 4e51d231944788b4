// The DES block cipher itself (FIPS PUB 46): the key schedule and the
// encryption of one 64-bit block. The chaining modes and the traditional
// password hash build on it.
//
// A block is a 64-bit number whose most significant bit is bit 1 of the
// standard's numbering, that is, the first byte of the block in its top
// eight bits. A round key is the 48-bit output of the key schedule's second
// permuted choice, its first bit in bit 47.
#pragma once

#include <cstdint>

enum { DES_ROUNDS = 16, DES_BLOCK_SIZE = 8 };

// Builds the round keys of key in the order encryption uses them; the
// key's parity bits (the lowest bit of each byte) are ignored. Reversing
// the order gives the decryption keys.
void desCoreKeySchedule(const unsigned char key[8], uint64_t roundKeys[DES_ROUNDS]);

// Runs the initial permutation, the sixteen rounds with roundKeys in the
// order given and the final permutation over block.
//
// saltMask perturbs the expansion: for every bit set in its low 24 bits,
// that bit of the expanded half is exchanged with the bit 24 places above
// it. 0 gives the standard cipher.
uint64_t desCoreBlock(const uint64_t roundKeys[DES_ROUNDS], uint64_t block, uint64_t saltMask);

// The 8 bytes at bytes as a block, and back.
uint64_t desCoreLoadBlock(const unsigned char bytes[8]);
void desCoreStoreBlock(uint64_t block, unsigned char bytes[8]);
