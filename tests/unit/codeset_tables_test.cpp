/*
 * Checks the two conversion tables against each other, against the C library's converter for the
 * lower 128 entries, and against spelled-out pairs. The middle check needs an iconv that knows
 * IBM1047.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <vector>

#include "codeset_tables.h"

namespace {

bool isPermutation(const unsigned char *table) {
  bool seen[256] = {};
  for (int b = 0; b < 256; ++b) {
    // With 256 entries and 256 possible values, no repeat means that every value occurs.
    if (seen[table[b]]) return false;
    seen[table[b]] = true;
  }
  return true;
}

TEST(CodeSetTables, EachIsAPermutationAndTheyAreInverses) {
  EXPECT_TRUE(isPermutation(asciitoebcdic));
  EXPECT_TRUE(isPermutation(ebcdictoascii));
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(ebcdictoascii[asciitoebcdic[b]], b);
    EXPECT_EQ(asciitoebcdic[ebcdictoascii[b]], b);
  }
}

// The lower half against the C library's EBCDIC code page 1047.
TEST(CodeSetTables, LowerHalfFollowsCodePage1047WithTwoExceptions) {
  std::vector<char> ascii(128);
  for (int b = 0; b < 128; ++b) ascii[b] = static_cast<char>(b);
  std::vector<unsigned char> ebcdic(128);

  iconv_t converter = iconv_open("IBM1047", "ISO-8859-1");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  char *in = ascii.data();
  size_t inLeft = ascii.size();
  char *out = reinterpret_cast<char *>(ebcdic.data());
  size_t outLeft = ebcdic.size();
  ASSERT_EQ(iconv(converter, &in, &inLeft, &out, &outLeft), 0u);
  ASSERT_EQ(outLeft, 0u);
  iconv_close(converter);

  for (int b = 0; b < 128; ++b) {
    // 0x1C and 0x1E are the two deliberate departures from the code page.
    unsigned char expected = b == 0x1C ? 0x22 : b == 0x1E ? 0x35 : ebcdic[b];
    EXPECT_EQ(asciitoebcdic[b], expected) << std::hex << b;
  }
  // Shows that the exceptions are real: if the library gave the same values, the special cases
  // above would be needless.
  EXPECT_NE(ebcdic[0x1C], 0x22);
  EXPECT_NE(ebcdic[0x1E], 0x35);
}

TEST(CodeSetTables, LettersDigitsAndTheWireWildCards) {
  struct Case {
    unsigned char client;
    unsigned char server;
  };
  // 0x18 and 0x19 map to themselves, so wildcards encoded before the conversion pass through it
  // unchanged.
  const Case cases[] = {{'A', 0xC1}, {'b', 0x82}, {'c', 0x83}, {'0', 0xF0}, {' ', 0x40},
                        {'/', 0x61}, {'*', 0x5C}, {0x18, 0x18}, {0x19, 0x19}};
  for (const Case &c : cases) {
    EXPECT_EQ(asciitoebcdic[c.client], c.server) << int{c.client};
    EXPECT_EQ(ebcdictoascii[c.server], c.client) << int{c.client};
  }
}

}  // namespace
