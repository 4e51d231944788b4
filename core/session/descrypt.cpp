// The traditional crypt(3) hash: 25 encryptions of a zero block under the
// password as DES key, with the expansion perturbed by a 12-bit salt.
#include "descrypt.h"

#include <cstdint>
#include <cstring>

#include "descore.h"
#include "kvtypes.h"

namespace {

enum { CRYPT_ITERATIONS = 25, CRYPT_KEY_CHARACTERS = 8, CRYPT_HASH_CHARACTERS = 11 };

// The historic mapping of a salt character to its 6-bit value; characters
// outside the alphabet are reduced modulo 64 (see descrypt.h).
unsigned saltValue(char character) {
  int value = static_cast<unsigned char>(character);
  if (value > 'Z') value -= 6;
  if (value > '9') value -= 7;
  return static_cast<unsigned>(value - '.') & 0x3F;
}

// The 12 salt bits: the first character's value in the low six.
uint32_t saltBits(const char *salt) { return saltValue(salt[0]) | (saltValue(salt[1]) << 6); }

// Each of the first 8 characters gives its 7 low bits, moved above the
// parity bit that DES ignores; a shorter key is filled with zero bytes.
void passwordKey(const char *key, unsigned char block[8]) {
  std::memset(block, 0, 8);
  for (int i = 0; i < CRYPT_KEY_CHARACTERS && key[i] != '\0'; ++i)
    block[i] = static_cast<unsigned char>((static_cast<unsigned char>(key[i]) & 0x7F) << 1);
}

char hashCharacter(unsigned value) {
  int character = static_cast<int>(value) + '.';
  if (character > '9') character += 7;
  if (character > 'Z') character += 6;
  return static_cast<char>(character);
}

}  // namespace

int desTraditionalCrypt(const char *key, const char *salt, char out[DES_CRYPT_SIZE]) {
  out[0] = '\0';
  if (salt[0] == '\0' || salt[1] == '\0') return RC_BAD_PARAMETER;

  unsigned char keyBytes[8];
  passwordKey(key, keyBytes);
  DesRoundKey roundKeys[DES_ROUNDS];
  desCoreKeySchedule(keyBytes, roundKeys);
  uint32_t bits = saltBits(salt);
  uint64_t block = 0;
  for (int i = 0; i < CRYPT_ITERATIONS; ++i) block = desCoreBlock(roundKeys, block, bits);

  out[0] = salt[0];
  out[1] = salt[1];
  // Six bits per character from the top; the last takes the final four
  // bits and two zero bits.
  for (int i = 0; i < CRYPT_HASH_CHARACTERS; ++i) {
    int shift = 58 - 6 * i;
    unsigned value = shift >= 0 ? static_cast<unsigned>(block >> shift) & 0x3F
                                : static_cast<unsigned>(block << -shift) & 0x3F;
    out[2 + i] = hashCharacter(value);
  }
  out[2 + CRYPT_HASH_CHARACTERS] = '\0';

  explicit_bzero(keyBytes, sizeof keyBytes);
  explicit_bzero(roundKeys, sizeof roundKeys);
  return RC_OK;
}
