// The DES object: DES in cipher-block chaining over data in place, the
// 8-byte key derived from a password, and random 8-byte keys.
//
// The object remembers the key of its last use and builds the round keys
// again only when a call brings another key. One thread uses an object at a
// time; every user makes its own and frees it.
#pragma once

#include <cstdint>

#include "descore.h"
#include "kvtypes.h"

struct CryptObj;

// Modes of desCipherData.
enum { DES_MODE_DECRYPT = 0, DES_MODE_ENCRYPT = 1 };

// Encrypts (DES_MODE_ENCRYPT) or decrypts (DES_MODE_DECRYPT) length bytes of data in
// place under key, chained from chainingValue; returns 0. Whole blocks are
// chained; a tail shorter than a block is combined with the encryption of
// the last ciphertext block (or of the chaining value when there is no whole
// block), so the length never changes.
typedef int (*desCipherData_t)(CryptObj *obj, int mode, const unsigned char key[8],
                               const unsigned char chainingValue[8], unsigned char *data,
                               uint32_t length);

// The 8-byte key of a password of length bytes: the last block of its
// chained encryption, zero-filled to whole blocks, under the fixed
// password-key key and chaining value. Returns 0, 109 for length 0, 102
// out of memory.
typedef int (*desUtEncKey_t)(CryptObj *obj, const char *text, uint32_t length,
                             unsigned char result[8]);

// 8 bytes from the system's cryptographically secure random source.
typedef void (*desUtRandKey_t)(CryptObj *obj, unsigned char result[8]);

struct CryptObj {
  DesRoundKey encryptKeys[DES_ROUNDS];  // round keys of key, first round first
  DesRoundKey decryptKeys[DES_ROUNDS];  // the same, last round first
  unsigned char key[8];                 // the key the round keys belong to
  kvBool_t keyIsSet;                    // false until the first key is scheduled
  desCipherData_t desCipherData;
  desUtEncKey_t desUtEncKey;
  desUtRandKey_t desUtRandKey;
};

// NULL when out of memory.
CryptObj *new_CryptObj(void);
// Erases the key material and frees the object; NULL is allowed.
void delete_CryptObj(CryptObj *obj);

// Builds the round keys of key for both directions and remembers the key.
void InitKeyTable(CryptObj *obj, const unsigned char key[8]);
