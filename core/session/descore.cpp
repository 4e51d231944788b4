// The DES block cipher of FIPS PUB 46.
//
// The bit permutations are written as the standard prints them (output bit
// i takes input bit table[i], numbered from 1 at the most significant end).
// The initial and final permutations and the S-boxes combined with the
// permutation P are turned into lookup tables at compile time, so a block
// costs a few table lookups per round.
#include "descore.h"

#include "bigendian.h"

namespace {

constexpr unsigned char kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr unsigned char kPermutationP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                             26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                             3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

constexpr unsigned char kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr unsigned char kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr unsigned char kKeyShifts[DES_ROUNDS] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr unsigned char kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Output bit i (from the top of outputBits) takes bit table[i] of an input
// of inputBits bits.
constexpr uint64_t permuteBits(uint64_t input, int inputBits, const unsigned char *table,
                               int outputBits) {
  uint64_t output = 0;
  for (int i = 0; i < outputBits; ++i)
    output = (output << 1) | ((input >> (inputBits - table[i])) & 1);
  return output;
}

// A 64-bit permutation as eight tables, one per input byte: the result is
// the union of the entries that the block's bytes select.
struct BytePermutation {
  uint64_t entries[8][256];
};

constexpr BytePermutation makeBytePermutation(const unsigned char *table) {
  BytePermutation permutation{};
  for (int byte = 0; byte < 8; ++byte)
    for (int value = 0; value < 256; ++value)
      permutation.entries[byte][value] =
          permuteBits(static_cast<uint64_t>(value) << (56 - 8 * byte), 64, table, 64);
  return permutation;
}

struct FinalTable {
  unsigned char positions[64];
};

// The final permutation is the inverse of the initial one.
constexpr FinalTable makeFinalTable() {
  FinalTable table{};
  for (int i = 0; i < 64; ++i)
    table.positions[kInitialPermutation[i] - 1] = static_cast<unsigned char>(i + 1);
  return table;
}

constexpr FinalTable kFinalPermutation = makeFinalTable();
constexpr BytePermutation kInitialTable = makeBytePermutation(kInitialPermutation);
constexpr BytePermutation kFinalTable = makeBytePermutation(kFinalPermutation.positions);

// S-box s followed by P, for every 6-bit input: the round function's output
// is the union of the eight entries.
struct SubstitutionTable {
  uint32_t entries[8][64];
};

constexpr SubstitutionTable makeSubstitutionTable() {
  SubstitutionTable table{};
  for (int box = 0; box < 8; ++box)
    for (int input = 0; input < 64; ++input) {
      int row = ((input >> 4) & 2) | (input & 1);
      int column = (input >> 1) & 15;
      uint64_t placed = static_cast<uint64_t>(kSBoxes[box][row][column]) << (28 - 4 * box);
      table.entries[box][input] = static_cast<uint32_t>(permuteBits(placed, 32, kPermutationP, 32));
    }
  return table;
}

constexpr SubstitutionTable kSubstitution = makeSubstitutionTable();

uint64_t permuteBlock(const BytePermutation &permutation, uint64_t block) {
  uint64_t output = 0;
  for (int byte = 0; byte < 8; ++byte)
    output |= permutation.entries[byte][(block >> (56 - 8 * byte)) & 0xFF];
  return output;
}

// The expansion E and the key mixing, in two words of four 6-bit groups:
// the half rotated right by one holds the groups of S-boxes 1, 3, 5 and 7
// (counted from 1) at the tops of its bytes, the half rotated left by three
// those of S-boxes 2, 4, 6 and 8. A round key is kept in the same form, so
// the expansion costs two rotations.
uint32_t rotateRight(uint32_t value, int count) {
  return (value >> count) | (value << (32 - count));
}

// The salt's exchanges as masks on those words: a set salt bit j (0 to 5)
// exchanges expansion bits j and j + 24, the tops of the first and the
// third group of the even word, 16 bits apart; salt bits 6 to 11 do the
// same in the odd word.
struct SaltMasks {
  uint32_t even;
  uint32_t odd;
};

SaltMasks saltMasks(uint32_t salt) {
  SaltMasks masks{0, 0};
  for (int bit = 0; bit < 6; ++bit) {
    if ((salt >> bit) & 1) masks.even |= 1u << (15 - bit);
    if ((salt >> (bit + 6)) & 1) masks.odd |= 1u << (15 - bit);
  }
  return masks;
}

uint32_t exchangeSaltBits(uint32_t word, uint32_t mask) {
  uint32_t exchanged = ((word >> 16) ^ word) & mask;
  return word ^ exchanged ^ (exchanged << 16);
}

template <bool Salted>
uint32_t roundFunction(uint32_t half, const DesRoundKey &roundKey, const SaltMasks &masks) {
  uint32_t even = rotateRight(half, 1);
  uint32_t odd = rotateRight(half, 29);
  if constexpr (Salted) {
    even = exchangeSaltBits(even, masks.even);
    odd = exchangeSaltBits(odd, masks.odd);
  }
  even ^= roundKey.even;
  odd ^= roundKey.odd;
  const auto &box = kSubstitution.entries;
  return box[0][(even >> 26) & 0x3F] | box[2][(even >> 18) & 0x3F] |
         box[4][(even >> 10) & 0x3F] | box[6][(even >> 2) & 0x3F] |
         box[1][(odd >> 26) & 0x3F] | box[3][(odd >> 18) & 0x3F] |
         box[5][(odd >> 10) & 0x3F] | box[7][(odd >> 2) & 0x3F];
}

template <bool Salted>
uint64_t runRounds(const DesRoundKey roundKeys[DES_ROUNDS], uint64_t permuted,
                   const SaltMasks &masks) {
  uint32_t left = static_cast<uint32_t>(permuted >> 32);
  uint32_t right = static_cast<uint32_t>(permuted);
  for (int round = 0; round < DES_ROUNDS; ++round) {
    uint32_t next = left ^ roundFunction<Salted>(right, roundKeys[round], masks);
    left = right;
    right = next;
  }
  // The halves leave the last round exchanged.
  return (static_cast<uint64_t>(right) << 32) | left;
}

// The 48 bits of a round key from the second permuted choice, in the words
// of roundFunction.
DesRoundKey splitRoundKey(uint64_t bits) {
  DesRoundKey roundKey{0, 0};
  for (int pair = 0; pair < 4; ++pair) {
    auto evenGroup = static_cast<uint32_t>(bits >> (42 - 12 * pair)) & 0x3F;
    auto oddGroup = static_cast<uint32_t>(bits >> (36 - 12 * pair)) & 0x3F;
    roundKey.even |= evenGroup << (26 - 8 * pair);
    roundKey.odd |= oddGroup << (26 - 8 * pair);
  }
  return roundKey;
}

constexpr uint32_t kHalfMask28 = 0x0FFFFFFF;

uint32_t rotateLeft28(uint32_t value, int count) {
  return ((value << count) | (value >> (28 - count))) & kHalfMask28;
}

}  // namespace

void desCoreKeySchedule(const unsigned char key[8], DesRoundKey roundKeys[DES_ROUNDS]) {
  uint64_t chosen = permuteBits(desCoreLoadBlock(key), 64, kPermutedChoice1, 56);
  uint32_t c = static_cast<uint32_t>(chosen >> 28) & kHalfMask28;
  uint32_t d = static_cast<uint32_t>(chosen) & kHalfMask28;
  for (int round = 0; round < DES_ROUNDS; ++round) {
    c = rotateLeft28(c, kKeyShifts[round]);
    d = rotateLeft28(d, kKeyShifts[round]);
    uint64_t joined = (static_cast<uint64_t>(c) << 28) | d;
    roundKeys[round] = splitRoundKey(permuteBits(joined, 56, kPermutedChoice2, 48));
  }
}

uint64_t desCoreBlock(const DesRoundKey roundKeys[DES_ROUNDS], uint64_t block, uint32_t salt) {
  uint64_t permuted = permuteBlock(kInitialTable, block);
  uint64_t preOutput = salt == 0 ? runRounds<false>(roundKeys, permuted, SaltMasks{0, 0})
                                 : runRounds<true>(roundKeys, permuted, saltMasks(salt));
  return permuteBlock(kFinalTable, preOutput);
}

uint64_t desCoreLoadBlock(const unsigned char bytes[8]) {
  return (static_cast<uint64_t>(GetFour(bytes)) << 32) | GetFour(bytes + 4);
}

void desCoreStoreBlock(uint64_t block, unsigned char bytes[8]) {
  SetFour(bytes, static_cast<uint32_t>(block >> 32));
  SetFour(bytes + 4, static_cast<uint32_t>(block));
}
