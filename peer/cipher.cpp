// The low-level DES interface is deprecated in OpenSSL 3 but still the
// plain single-DES one; the EVP form would need the legacy provider.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "cipher.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <stdexcept>

#include "protoconst.h"

namespace peer {

namespace {

class KeySchedule {
 public:
  explicit KeySchedule(const DesBlock &key) {
    DES_cblock block;
    std::copy(key.begin(), key.end(), block);
    // Parity bits are ignored, as the client ignores them.
    DES_set_key_unchecked(&block, &schedule_);
    OPENSSL_cleanse(block, sizeof block);
  }
  ~KeySchedule() { OPENSSL_cleanse(&schedule_, sizeof schedule_); }

  DesBlock encryptBlock(const unsigned char *in) {
    DES_cblock input, output;
    std::copy(in, in + 8, input);
    DES_ecb_encrypt(&input, &output, &schedule_, DES_ENCRYPT);
    DesBlock result;
    std::copy(output, output + 8, result.begin());
    return result;
  }

  DES_key_schedule *get() { return &schedule_; }

 private:
  DES_key_schedule schedule_;
};

// The tail's mask: E(last ciphertext block), or E(initial value) without one.
void combineTail(KeySchedule &schedule, const DesBlock &initialValue, unsigned char *data, size_t whole,
                 size_t tail) {
  DesBlock mask = schedule.encryptBlock(whole == 0 ? initialValue.data() : data + whole - 8);
  for (size_t i = 0; i < tail; ++i) data[whole + i] ^= mask[i];
}

}  // namespace

void desCipher(CipherMode mode, const DesBlock &key, const DesBlock &initialValue, unsigned char *data,
               size_t length) {
  KeySchedule schedule(key);
  size_t tail = length % 8;
  size_t whole = length - tail;
  // Decryption restores the tail first, while the last whole block is still
  // ciphertext; encryption combines it after that block was written.
  if (mode == CipherMode::decrypt && tail != 0) combineTail(schedule, initialValue, data, whole, tail);
  if (whole != 0) {
    DES_cblock chaining;
    std::copy(initialValue.begin(), initialValue.end(), chaining);
    DES_ncbc_encrypt(data, data, static_cast<long>(whole), schedule.get(), &chaining,
                     mode == CipherMode::encrypt ? DES_ENCRYPT : DES_DECRYPT);
  }
  if (mode == CipherMode::encrypt && tail != 0) combineTail(schedule, initialValue, data, whole, tail);
}

Bytes desCipher(CipherMode mode, const DesBlock &key, const DesBlock &initialValue, Bytes data) {
  desCipher(mode, key, initialValue, data.data(), data.size());
  return data;
}

DesBlock passwordKey(const Bytes &password) {
  if (password.empty()) throw std::invalid_argument("a password key needs a password");
  Bytes padded = password;
  padded.resize((password.size() + 7) / 8 * 8, 0);
  DesBlock key, chaining;
  protoconst::passwordKeyKey(key.data());
  protoconst::passwordKeyChainingValue(chaining.data());
  desCipher(CipherMode::encrypt, key, chaining, padded.data(), padded.size());
  DesBlock result;
  std::copy(padded.end() - 8, padded.end(), result.begin());
  OPENSSL_cleanse(padded.data(), padded.size());
  return result;
}

DesBlock signOnChainingValue() {
  DesBlock value;
  protoconst::signOnChainingValue(value.data());
  return value;
}

DesBlock adminCommandChainingValue() {
  DesBlock value;
  protoconst::adminCommandChainingValue(value.data());
  return value;
}

DesBlock randomBlock() {
  DesBlock block;
  if (RAND_bytes(block.data(), static_cast<int>(block.size())) != 1) std::abort();
  return block;
}

}  // namespace peer
