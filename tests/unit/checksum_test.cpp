#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checksum.h"

namespace {

// ---- Independent bitwise references ------------------------------------------

constexpr uint32_t polynomial = 0x04C11DB7u;

// Feeds the low count bits of value, most significant first, into a
// bit-at-a-time CRC register: the remainder of value * x^32 (and of each
// further bit) modulo the polynomial.
uint32_t feedBits(uint32_t crc, uint32_t value, int count) {
  for (int bit = count - 1; bit >= 0; --bit) {
    crc ^= ((value >> bit) & 1u) << 31;
    crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ polynomial : crc << 1;
  }
  return crc;
}

// The textbook most-significant-bit-first CRC-32 step.
uint32_t textbookStep(uint32_t crc, unsigned char byte) {
  uint32_t t = ((crc >> 24) ^ byte) & 0xFF;
  return (crc << 8) ^ feedBits(0, t, 8);
}

// The client's step: for t of 0x80 and above the high nibble contributes as
// if it were a low nibble (without its four further shifts).
uint32_t clientStep(uint32_t crc, unsigned char byte) {
  uint32_t t = ((crc >> 24) ^ byte) & 0xFF;
  uint32_t lowTerm = feedBits(0, t & 15, 4);
  uint32_t highTerm = t < 0x80 ? feedBits(feedBits(0, t >> 4, 4), 0, 4) : feedBits(0, t >> 4, 4);
  return (crc << 8) ^ lowTerm ^ highTerm;
}

// Reflected CRC-32, bit at a time, initial value 0 and no final complement.
uint32_t reflectedBitwise(const unsigned char *data, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// ---- utGenerateCRC ----------------------------------------------------------------

TEST(UtGenerateCRC, NibbleTableEntriesThroughSingleSteps) {
  struct Case {
    unsigned char byte;  // fed into a CRC of 0, so t is the byte
    uint32_t expected;
  };
  const Case cases[] = {
      {0x00, 0x00000000}, {0x01, 0x04C11DB7}, {0x02, 0x09823B6E}, {0x0F, 0x384FBDBD},
      {0x10, 0x4C11DB70}, {0x20, 0x9823B6E0}, {0x70, 0xE0B41DE7}, {0x7F, 0xE0B41DE7 ^ 0x384FBDBD},
      // t >= 0x80: the high nibble reaches back into the low table
      {0x80, 0x2608EDB8}, {0xF0, 0x384FBDBD}, {0xFF, 0x00000000}, {0x81, 0x2608EDB8 ^ 0x04C11DB7},
  };
  for (const Case &c : cases) {
    uint32_t crc = 0;
    utGenerateCRC(&crc, c.byte);
    EXPECT_EQ(crc, c.expected) << std::hex << int{c.byte};
  }
}

TEST(UtGenerateCRC, MatchesTheBitwiseRuleForEveryIndex) {
  std::mt19937 random(7);
  for (int round = 0; round < 64; ++round) {
    uint32_t start = round == 0 ? 0 : round == 1 ? 0xFFFFFFFFu : static_cast<uint32_t>(random());
    for (int byte = 0; byte < 256; ++byte) {
      uint32_t crc = start;
      utGenerateCRC(&crc, static_cast<unsigned char>(byte));
      uint32_t t = ((start >> 24) ^ static_cast<uint32_t>(byte)) & 0xFF;
      ASSERT_EQ(crc, clientStep(start, static_cast<unsigned char>(byte))) << start << " " << byte;
      if (t < 0x80) {
        EXPECT_EQ(crc, textbookStep(start, static_cast<unsigned char>(byte)));
      } else if ((t >> 4) != 0) {
        EXPECT_NE(crc, textbookStep(start, static_cast<unsigned char>(byte)));
      }
    }
  }
}

// ---- utGenerateHashedName ------------------------------------------------------------

std::string hashed(const char *name) {
  char out[UT_HASHED_NAME_SIZE + 4];
  std::memset(out, 'X', sizeof out);
  utGenerateHashedName(name, out);
  EXPECT_EQ(out[UT_HASHED_NAME_SIZE - 1], '\0');
  EXPECT_EQ(out[UT_HASHED_NAME_SIZE], 'X');  // nothing behind the terminator
  return out;
}

// The name's digits from the bitwise rule over the zero-filled 64-byte block.
std::string referenceHashedName(const std::string &name) {
  unsigned char block[64] = {};
  std::memcpy(block, name.data(), std::min<size_t>(name.size(), 64));
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : block) crc = clientStep(crc, byte);
  uint32_t value = ~crc;
  std::string digits;
  for (int k = 0; k < 8; ++k, value /= 10) digits += static_cast<char>('0' + value % 10);
  return digits;
}

TEST(UtGenerateHashedName, KnownNames) {
  EXPECT_EQ(hashed("abc"), "39226566");
  EXPECT_EQ(hashed(""), "59276949");
}

TEST(UtGenerateHashedName, AgreesWithTheBitwiseRule) {
  const std::string names[] = {"SERVER1", "backup.example.net", "a", std::string(63, 'n'), std::string(64, 'n'),
                               "\xFF\x80\x7F high bytes"};
  for (const std::string &name : names) EXPECT_EQ(hashed(name.c_str()), referenceHashedName(name)) << name;
}

TEST(UtGenerateHashedName, OnlyTheFirst64BytesCount) {
  std::string name(64, 'q');
  EXPECT_EQ(hashed((name + "tail").c_str()), hashed(name.c_str()));
  EXPECT_NE(hashed(name.substr(0, 63).c_str()), hashed(name.c_str()));
}

// ---- CheckSumBuff -----------------------------------------------------------------------

uint32_t checkSum(const std::vector<unsigned char> &data) {
  uint32_t result = 0xDEADBEEF;
  EXPECT_EQ(CheckSumBuff(data.data(), static_cast<uint32_t>(data.size()), &result), 0);
  return result;
}

std::vector<unsigned char> bytes(const char *text) {
  return std::vector<unsigned char>(text, text + std::strlen(text));
}

// Values from zlib's crc32 with the relation CheckSumBuff(d) =
// NOT crc32(0xFFFFFFFF, d): zlib complements its start and its result.
TEST(CheckSumBuff, KnownValues) {
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(checkSum({}), 0u);
  EXPECT_EQ(checkSum(bytes("a")), 0x3AB551CEu);
  EXPECT_EQ(checkSum(bytes("123456789")), 0x2DFD2D88u);
  EXPECT_EQ(checkSum(all), 0x2493092Bu);
}

TEST(CheckSumBuff, AgreesWithTheBitwiseReference) {
  std::mt19937 random(99);
  for (size_t length : {1u, 2u, 3u, 7u, 64u, 1000u, 4099u}) {
    std::vector<unsigned char> data(length);
    for (unsigned char &byte : data) byte = static_cast<unsigned char>(random());
    EXPECT_EQ(checkSum(data), reflectedBitwise(data.data(), data.size())) << length;
  }
}

}  // namespace
