// The DES object: cipher-block chaining in place over the DES core, the
// password key and random keys.
#include "descipher.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "protoconst.h"

namespace {

// Erases memory that held keys or passwords, in a way the compiler keeps.
void eraseSecret(void *data, size_t length) { explicit_bzero(data, length); }

// The tail rule: the r tail bytes are combined with the first r bytes of
// the encryption of block, in either direction.
void combineTail(const CryptObj *obj, uint64_t block, unsigned char *tail, uint32_t tailLength) {
  unsigned char stream[DES_BLOCK_SIZE];
  desCoreStoreBlock(desCoreBlock(obj->encryptKeys, block, 0), stream);
  for (uint32_t i = 0; i < tailLength; ++i) tail[i] ^= stream[i];
  eraseSecret(stream, sizeof stream);
}

// Q(0) = E(IV xor P(0)), Q(i) = E(Q(i-1) xor P(i)); then the tail.
void encryptChained(const CryptObj *obj, uint64_t chainingValue, unsigned char *data,
                    uint32_t blocks, uint32_t tailLength) {
  uint64_t previous = chainingValue;
  for (uint32_t i = 0; i < blocks; ++i) {
    unsigned char *bytes = data + static_cast<size_t>(i) * DES_BLOCK_SIZE;
    previous = desCoreBlock(obj->encryptKeys, previous ^ desCoreLoadBlock(bytes), 0);
    desCoreStoreBlock(previous, bytes);
  }
  if (tailLength != 0)
    combineTail(obj, previous, data + static_cast<size_t>(blocks) * DES_BLOCK_SIZE, tailLength);
}

// The tail first, from the last ciphertext block before it changes; then
// P(i) = D(Q(i)) xor Q(i-1) from the last block to the first, Q(-1) = IV.
void decryptChained(const CryptObj *obj, uint64_t chainingValue, unsigned char *data,
                    uint32_t blocks, uint32_t tailLength) {
  if (tailLength != 0) {
    uint64_t last = blocks == 0
                        ? chainingValue
                        : desCoreLoadBlock(data + static_cast<size_t>(blocks - 1) * DES_BLOCK_SIZE);
    combineTail(obj, last, data + static_cast<size_t>(blocks) * DES_BLOCK_SIZE, tailLength);
  }
  for (uint32_t i = blocks; i-- > 0;) {
    unsigned char *bytes = data + static_cast<size_t>(i) * DES_BLOCK_SIZE;
    uint64_t previous = i == 0 ? chainingValue : desCoreLoadBlock(bytes - DES_BLOCK_SIZE);
    desCoreStoreBlock(desCoreBlock(obj->decryptKeys, desCoreLoadBlock(bytes), 0) ^ previous,
                      bytes);
  }
}

int cipherData(CryptObj *obj, int mode, const unsigned char key[8],
               const unsigned char chainingValue[8], unsigned char *data, uint32_t length) {
  // 1. New round keys only for another key.
  if (!obj->keyIsSet || std::memcmp(obj->key, key, sizeof obj->key) != 0) InitKeyTable(obj, key);
  // 2. Whole blocks and the tail.
  uint32_t blocks = length / DES_BLOCK_SIZE;
  uint32_t tailLength = length % DES_BLOCK_SIZE;
  // 3., 4. and 5.
  uint64_t start = desCoreLoadBlock(chainingValue);
  if (mode == DES_MODE_ENCRYPT)
    encryptChained(obj, start, data, blocks, tailLength);
  else
    decryptChained(obj, start, data, blocks, tailLength);
  return RC_OK;
}

int encryptKey(CryptObj *obj, const char *text, uint32_t length, unsigned char result[8]) {
  if (length == 0) return RC_BAD_PARAMETER;
  // The tracked allocator takes signed 32-bit sizes.
  if (length > static_cast<uint32_t>(INT32_MAX) - (DES_BLOCK_SIZE - 1)) return RC_NO_MEMORY;
  uint32_t padded = (length + DES_BLOCK_SIZE - 1) / DES_BLOCK_SIZE * DES_BLOCK_SIZE;
  auto *buffer = static_cast<unsigned char *>(KVO_CALLOC(1, static_cast<int32_t>(padded)));
  if (buffer == nullptr) return RC_NO_MEMORY;
  std::memcpy(buffer, text, length);

  unsigned char key[8];
  unsigned char chainingValue[8];
  protoconst::passwordKeyKey(key);
  protoconst::passwordKeyChainingValue(chainingValue);
  cipherData(obj, DES_MODE_ENCRYPT, key, chainingValue, buffer, padded);
  std::memcpy(result, buffer + padded - DES_BLOCK_SIZE, DES_BLOCK_SIZE);

  eraseSecret(key, sizeof key);
  eraseSecret(chainingValue, sizeof chainingValue);
  eraseSecret(buffer, padded);
  KVO_FREE(buffer);
  return RC_OK;
}

// getrandom without flags blocks only until the pool is first seeded; an
// interrupted or short read is repeated. A key that is not random must
// never be handed out, so a source that fails otherwise stops the program.
void randomKey(CryptObj *, unsigned char result[8]) {
  size_t filled = 0;
  while (filled < DES_BLOCK_SIZE) {
    ssize_t got = getrandom(result + filled, DES_BLOCK_SIZE - filled, 0);
    if (got > 0)
      filled += static_cast<size_t>(got);
    else if (got < 0 && errno != EINTR)
      std::abort();
  }
}

}  // namespace

CryptObj *new_CryptObj(void) {
  auto *obj = static_cast<CryptObj *>(KVO_CALLOC(1, sizeof(CryptObj)));
  if (obj == nullptr) return nullptr;
  obj->keyIsSet = bFalse;
  obj->desCipherData = cipherData;
  obj->desUtEncKey = encryptKey;
  obj->desUtRandKey = randomKey;
  return obj;
}

void delete_CryptObj(CryptObj *obj) {
  if (obj == nullptr) return;
  eraseSecret(obj, sizeof *obj);
  KVO_FREE(obj);
}

void InitKeyTable(CryptObj *obj, const unsigned char key[8]) {
  desCoreKeySchedule(key, obj->encryptKeys);
  for (int round = 0; round < DES_ROUNDS; ++round)
    obj->decryptKeys[round] = obj->encryptKeys[DES_ROUNDS - 1 - round];
  std::memcpy(obj->key, key, sizeof obj->key);
  obj->keyIsSet = bTrue;
}
