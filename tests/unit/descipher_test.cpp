// The DES object against the published chaining vectors and OpenSSL's DES.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "descipher.h"
#include "mem.h"
#include "protoconst.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two hex digits per byte, so "0123" gives 0x01 and 0x23. Testing i + 1 against the size
// keeps the empty string out of the loop without an unsigned underflow, and leaves a lone last
// digit unread. Characters that are not hex make std::stoul throw.
Bytes fromHex(const std::string &hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

Bytes fromText(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Lets unique_ptr free the object through the library's own delete function. unique_ptr does not
// call its deleter on a null pointer, so null handling needs a test of its own further down.
struct CryptObjDeleter {
  void operator()(CryptObj *obj) const { delete_CryptObj(obj); }
};
using CryptPtr = std::unique_ptr<CryptObj, CryptObjDeleter>;

CryptPtr makeCrypt() {
  CryptPtr obj(new_CryptObj());
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void. On
  // failure the null pointer is still handed to the test.
  EXPECT_NE(obj, nullptr);
  return obj;
}

// Runs desCipherData over a copy of data followed by guard bytes and checks
// that the guard bytes stay as they were.
Bytes cipher(CryptObj *obj, int mode, const Bytes &key, const Bytes &chainingValue,
             const Bytes &data) {
  // Three bytes complete a block behind a tail of five: with 5 or 13 data bytes, a write of the
  // full last block would overwrite all of the guard.
  static const unsigned char kGuard[3] = {0xA5, 0x5A, 0xC3};
  Bytes buffer(data);
  buffer.insert(buffer.end(), kGuard, kGuard + sizeof kGuard);
  // The call works in place on the buffer, and the length passed leaves out the guard. Because of
  // the guard, buffer.data() points at real storage even when data is empty.
  EXPECT_EQ(obj->desCipherData(obj, mode, key.data(), chainingValue.data(), buffer.data(),
                               static_cast<uint32_t>(data.size())),
            0);
  EXPECT_EQ(0, std::memcmp(buffer.data() + data.size(), kGuard, sizeof kGuard))
      << "bytes behind the data changed";
  buffer.resize(data.size());
  return buffer;
}

// ---- OpenSSL as the reference ---------------------------------------------------

Bytes referenceEcb(const Bytes &key, const unsigned char block[8]) {
  DES_cblock keyBlock;
  std::memcpy(keyBlock, key.data(), 8);
  DES_key_schedule schedule;
  // The unchecked variant takes keys with wrong parity and weak keys. The tests need both, since
  // they use random bytes as keys.
  DES_set_key_unchecked(&keyBlock, &schedule);
  DES_cblock input;
  DES_cblock output;
  std::memcpy(input, block, 8);
  DES_ecb_encrypt(&input, &output, &schedule, DES_ENCRYPT);
  return Bytes(output, output + 8);
}

// Whole blocks through DES_ncbc_encrypt; the tail combined by hand with the
// encryption of the last ciphertext block (or of the chaining value).
Bytes referenceCipher(int mode, const Bytes &key, const Bytes &chainingValue, const Bytes &data) {
  // Builds the expected result for both directions. For 13 bytes, whole is 8: one block goes
  // through the chained mode and the remaining 5 bytes are XORed with an encrypted block.
  DES_cblock keyBlock;
  std::memcpy(keyBlock, key.data(), 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&keyBlock, &schedule);
  size_t whole = data.size() / 8 * 8;
  Bytes output(data.size());
  // DES_ncbc_encrypt writes the last ciphertext block back into ivec, so it gets a copy and
  // chainingValue stays intact for the tail below.
  DES_cblock ivec;
  std::memcpy(ivec, chainingValue.data(), 8);
  // Only whole blocks are passed, because the function would process a shorter rest as a full
  // block and write past the end of output. With fewer than 8 bytes there is nothing to chain and
  // the call is skipped.
  if (whole != 0)
    DES_ncbc_encrypt(data.data(), output.data(), static_cast<long>(whole), &schedule, &ivec,
                     mode == DES_MODE_ENCRYPT ? DES_ENCRYPT : DES_DECRYPT);
  if (whole != data.size()) {
    // The last ciphertext block: the output when encrypting, the input when
    // decrypting.
    const unsigned char *ciphertext = mode == DES_MODE_ENCRYPT ? output.data() : data.data();
    const unsigned char *last = whole == 0 ? chainingValue.data() : ciphertext + whole - 8;
    // The tail uses the encrypt direction in both modes: XOR with the same stream undoes itself,
    // so decryption has to produce the very stream that encryption used.
    Bytes stream = referenceEcb(key, last);
    for (size_t i = whole; i < data.size(); ++i) output[i] = data[i] ^ stream[i - whole];
  }
  return output;
}

Bytes randomBytes(std::mt19937 &random, size_t count) {
  Bytes bytes(count);
  // Takes one draw per byte and keeps its low 8 bits. With a fixed seed the data repeats from run
  // to run, but changing a count shifts all values drawn after it.
  for (auto &byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

const Bytes kFipsKey = fromHex("0123456789abcdef");
const Bytes kFipsChainingValue = fromHex("1234567890abcdef");

// ---- The cipher ---------------------------------------------------------------------

TEST(DesCipherData, PublishedChainingVector) {
  CryptPtr obj = makeCrypt();
  // 24 characters, exactly three blocks, so this vector covers chaining without a tail.
  Bytes plain = fromText("Now is the time for all ");
  Bytes expected = fromHex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  EXPECT_EQ(cipher(obj.get(), DES_MODE_ENCRYPT, kFipsKey, kFipsChainingValue, plain), expected);
  EXPECT_EQ(cipher(obj.get(), DES_MODE_DECRYPT, kFipsKey, kFipsChainingValue, expected), plain);
}

TEST(DesCipherData, PublishedBlockVectors) {
  // Single blocks under a zero chaining value are plain DES encryptions.
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
      {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
  };
  Bytes zero(8, 0);
  for (const Case &c : cases) {
    CryptPtr obj = makeCrypt();
    EXPECT_EQ(cipher(obj.get(), DES_MODE_ENCRYPT, fromHex(c.key), zero, fromHex(c.plain)),
              fromHex(c.cipher))
        << c.key;
    EXPECT_EQ(cipher(obj.get(), DES_MODE_DECRYPT, fromHex(c.key), zero, fromHex(c.cipher)),
              fromHex(c.plain))
        << c.key;
  }
}

TEST(DesCipherData, ParityBitsAreIgnored) {
  CryptPtr obj = makeCrypt();
  Bytes plain = fromText("Now is the time for all ");
  Bytes flipped = kFipsKey;
  // DES leaves the lowest bit of each key byte out of the key schedule. Flipping it turns 01 into
  // 00 and 23 into 22, yet the ciphertext must stay that of the unflipped key.
  for (auto &byte : flipped) byte ^= 1;
  EXPECT_EQ(cipher(obj.get(), DES_MODE_ENCRYPT, flipped, kFipsChainingValue, plain),
            fromHex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"));
}

TEST(DesCipherData, TailIsCombinedWithTheEncryptedLastBlock) {
  Bytes plain = fromText("Now is the time");  // 15 bytes
  struct Case {
    size_t length;
    size_t wholeBlocks;
  } cases[] = {{5, 0}, {13, 1}, {1, 0}, {7, 0}, {15, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    CryptPtr obj = makeCrypt();
    Bytes text(plain.begin(), plain.begin() + static_cast<long>(c.length));
    Bytes encrypted = cipher(obj.get(), DES_MODE_ENCRYPT, kFipsKey, kFipsChainingValue, text);

    // The whole blocks are those of the published vector; the tail is the
    // text combined with E(last ciphertext block), or E(IV) without one.
    Bytes vector = fromHex("e5c7cdde872bf27c");
    // Selects the block whose encryption masks the tail: for length 5 the chaining value, for
    // length 13 the first block of the published ciphertext.
    Bytes last = c.wholeBlocks == 0 ? kFipsChainingValue : vector;
    Bytes stream = referenceEcb(kFipsKey, last.data());
    size_t tail = c.length - 8 * c.wholeBlocks;
    for (size_t i = 0; i < 8 * c.wholeBlocks; ++i) EXPECT_EQ(encrypted[i], vector[i]);
    for (size_t i = 0; i < tail; ++i)
      EXPECT_EQ(encrypted[8 * c.wholeBlocks + i], text[8 * c.wholeBlocks + i] ^ stream[i]);

    EXPECT_EQ(cipher(obj.get(), DES_MODE_DECRYPT, kFipsKey, kFipsChainingValue, encrypted), text);
  }
}

TEST(DesCipherData, RoundTripKeepsLengthAndTheBytesBehind) {
  std::mt19937 random(11);
  // Covers empty input, a lone tail, exact blocks and blocks with a tail: 23 is two blocks and 7
  // bytes, 1001 is 125 blocks and 1 byte.
  for (size_t length : {0u, 1u, 8u, 9u, 13u, 16u, 23u, 64u, 1001u}) {
    SCOPED_TRACE(length);
    CryptPtr obj = makeCrypt();
    Bytes key = randomBytes(random, 8);
    Bytes chainingValue = randomBytes(random, 8);
    Bytes text = randomBytes(random, length);
    Bytes encrypted = cipher(obj.get(), DES_MODE_ENCRYPT, key, chainingValue, text);
    // Two empty vectors compare equal, so the inequality cannot be asked of length 0.
    if (length != 0) {
      EXPECT_NE(encrypted, text);
    }
    EXPECT_EQ(cipher(obj.get(), DES_MODE_DECRYPT, key, chainingValue, encrypted), text);
  }
}

TEST(DesCipherData, AgreesWithOpenSsl) {
  std::mt19937 random(4711);
  CryptPtr obj = makeCrypt();
  for (int round = 0; round < 200; ++round) {
    Bytes key = randomBytes(random, 8);
    Bytes chainingValue = randomBytes(random, 8);
    // About a third of the rounds use whole blocks, 0 to 312 bytes; the others take a length from
    // 0 to 299, which mostly leaves a tail.
    size_t length = random() % 3 == 0 ? 8 * (random() % 40) : random() % 300;
    Bytes text = randomBytes(random, length);
    SCOPED_TRACE(length);
    EXPECT_EQ(cipher(obj.get(), DES_MODE_ENCRYPT, key, chainingValue, text),
              referenceCipher(DES_MODE_ENCRYPT, key, chainingValue, text));
    // Decrypts the random text itself, not the ciphertext from above. That compares decryption
    // with OpenSSL directly, where a round trip would also pass if both directions shared an
    // error.
    EXPECT_EQ(cipher(obj.get(), DES_MODE_DECRYPT, key, chainingValue, text),
              referenceCipher(DES_MODE_DECRYPT, key, chainingValue, text));
  }
}

TEST(DesCipherData, KeyChangesOnOneObjectMatchFreshObjects) {
  std::mt19937 random(7);
  Bytes first = randomBytes(random, 8);
  Bytes second = randomBytes(random, 8);
  Bytes chainingValue = randomBytes(random, 8);
  // 37 bytes are four blocks and a tail of 5, so the key in use affects both the chained part and
  // the tail.
  Bytes text = randomBytes(random, 37);

  CryptPtr shared = makeCrypt();
  Bytes sharedFirst = cipher(shared.get(), DES_MODE_ENCRYPT, first, chainingValue, text);
  Bytes sharedSecond = cipher(shared.get(), DES_MODE_ENCRYPT, second, chainingValue, text);
  // Returning to the first key shows that the object follows each change; round keys left over
  // from the second key would give a different result here.
  Bytes sharedAgain = cipher(shared.get(), DES_MODE_ENCRYPT, first, chainingValue, text);

  CryptPtr freshFirst = makeCrypt();
  CryptPtr freshSecond = makeCrypt();
  EXPECT_EQ(sharedFirst, cipher(freshFirst.get(), DES_MODE_ENCRYPT, first, chainingValue, text));
  EXPECT_EQ(sharedSecond, cipher(freshSecond.get(), DES_MODE_ENCRYPT, second, chainingValue, text));
  EXPECT_EQ(sharedAgain, sharedFirst);
  EXPECT_NE(sharedFirst, sharedSecond);
}

TEST(DesCipherData, AllZeroKeyOnANewObjectIsScheduled) {
  // A new object's remembered key is zero-filled; an all-zero key on its
  // first call must still get its round keys.
  Bytes zero(8, 0);
  CryptPtr obj = makeCrypt();
  // Key, chaining value and data are the same eight zero bytes, so the result must be the
  // published block for the zero key.
  EXPECT_EQ(cipher(obj.get(), DES_MODE_ENCRYPT, zero, zero, zero), fromHex("8ca64de9c1b123a7"));
}

// ---- The password key ------------------------------------------------------------

Bytes passwordKey(CryptObj *obj, const std::string &text) {
  // The length is passed separately from the text, so zero bytes inside a std::string count as
  // part of the password.
  unsigned char result[8] = {};
  EXPECT_EQ(obj->desUtEncKey(obj, text.data(), static_cast<uint32_t>(text.size()), result), 0);
  return Bytes(result, result + 8);
}

TEST(DesUtEncKey, IsTheLastBlockOfTheZeroFilledEncryption) {
  unsigned char keyBytes[8];
  unsigned char chainingBytes[8];
  protoconst::passwordKeyKey(keyBytes);
  protoconst::passwordKeyChainingValue(chainingBytes);
  Bytes key(keyBytes, keyBytes + 8);
  Bytes chainingValue(chainingBytes, chainingBytes + 8);
  CryptPtr obj = makeCrypt();
  // One object serves all the passwords, so a key must not depend on those derived before it.
  for (std::string password : {"A", "SECRET", "PASSWORD", "PASSWORD1", "A RATHER LONG PASSWORD"}) {
    SCOPED_TRACE(password);
    Bytes padded = fromText(password);
    // Rounds up to the next multiple of 8: "A" fills 8 bytes, "PASSWORD" stays at 8, "PASSWORD1"
    // grows to 16 and the 22 characters of the last one to 24. The reference therefore never sees
    // a tail.
    padded.resize((padded.size() + 7) / 8 * 8, 0);
    Bytes encrypted = referenceCipher(DES_MODE_ENCRYPT, key, chainingValue, padded);
    EXPECT_EQ(passwordKey(obj.get(), password), Bytes(encrypted.end() - 8, encrypted.end()));
  }
}

TEST(DesUtEncKey, TrailingZeroBytesWithinTheLastBlockDoNotChangeTheKey) {
  CryptPtr obj = makeCrypt();
  for (std::string password : {"A", "SECRET", "SEVENCH", "SECRET.PASSWORD"}) {
    Bytes key = passwordKey(obj.get(), password);
    std::string padded = password;
    // Adds one zero at a time up to the block boundary and checks each step: "A" is tried at
    // lengths 2 to 8, "SEVENCH" only at 8.
    while (padded.size() % 8 != 0) {
      padded.push_back('\0');
      EXPECT_EQ(passwordKey(obj.get(), padded), key) << password << " + " << padded.size();
    }
  }
}

TEST(DesUtEncKey, AZeroByteBeyondAWholeBlockGivesAnotherKey) {
  // "PASSWORD" is one block; "PASSWORD\0" is zero-filled to two blocks, so
  // its key is the encryption of one more block.
  CryptPtr obj = makeCrypt();
  Bytes whole = passwordKey(obj.get(), "PASSWORD");
  // Lengths 9 to 15 all fill up to 16 bytes, so each of them adds a second block to the chain.
  for (size_t zeros = 1; zeros <= 7; ++zeros)
    EXPECT_NE(passwordKey(obj.get(), std::string("PASSWORD") + std::string(zeros, '\0')), whole)
        << zeros;
}

TEST(DesUtEncKey, EmptyTextIsRefused) {
  CryptPtr obj = makeCrypt();
  unsigned char result[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(obj->desUtEncKey(obj.get(), "", 0, result), RC_BAD_PARAMETER);
}

TEST(DesUtEncKey, OutOfMemory) {
  CryptPtr obj = makeCrypt();
  // A text larger than a segment block needs an allocation of its own.
  std::string text(100000, 'X');
  unsigned char result[8];
  // Set only after the object exists, so that the failure hits the allocation made for the text
  // and not the creation of the object.
  kvoSystemAllocFails = [](size_t) { return true; };
  int rc = obj->desUtEncKey(obj.get(), text.data(), static_cast<uint32_t>(text.size()), result);
  // Cleared before the checks, because the hook is global and would otherwise fail allocations in
  // later code and tests.
  kvoSystemAllocFails = nullptr;
  EXPECT_EQ(rc, RC_NO_MEMORY);
  // A length the allocator cannot express is refused before any copy.
  EXPECT_EQ(obj->desUtEncKey(obj.get(), text.data(), 0xFFFFFFFFu, result), RC_NO_MEMORY);
}

// ---- Random keys and the object -------------------------------------------------------

TEST(DesUtRandKey, GivesFreshValues) {
  CryptPtr obj = makeCrypt();
  unsigned char first[8];
  unsigned char second[8];
  // Both values come from the same object, so a generator that started over on each call would be
  // caught.
  obj->desUtRandKey(obj.get(), first);
  obj->desUtRandKey(obj.get(), second);
  EXPECT_NE(0, std::memcmp(first, second, 8));
}

// Has no expectation to check: the test passes if the call returns.
TEST(CryptObj, DeleteAcceptsNull) { delete_CryptObj(nullptr); }

// Callers reach the functions through these pointers in the object, so an empty slot would crash
// at the first call.
TEST(CryptObj, SlotsAreFilled) {
  CryptPtr obj = makeCrypt();
  EXPECT_NE(obj->desCipherData, nullptr);
  EXPECT_NE(obj->desUtEncKey, nullptr);
  EXPECT_NE(obj->desUtRandKey, nullptr);
}

}  // namespace
