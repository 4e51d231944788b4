// Code-set conversion of verb texts and the wire form of wildcards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codeset.h"
#include "double_byte_locale.h"

namespace {

std::vector<unsigned char> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

// A pattern as a verb builder sends it: encoded, then converted.
std::string forServer(uint8_t codeSet, std::string pattern) {
  // Encoding has to come first: after conversion to EBCDIC a star would be 0x5C and no longer be
  // recognised.
  EncodePattern(pattern.data(), static_cast<int>(pattern.size()));
  Cvt2ServerCS(codeSet, pattern.data(), static_cast<int>(pattern.size()));
  return pattern;
}

TEST(CodeSet, PatternsArriveWithTheirWildcardsEncoded) {
  EXPECT_EQ(bytesOf(forServer(CODESET_ASCII, "Abc*")), (std::vector<unsigned char>{0x41, 0x62, 0x63, 0x18}));
  std::string ebcdic = forServer(CODESET_EBCDIC, "Abc*");
  EXPECT_EQ(bytesOf(ebcdic), (std::vector<unsigned char>{0xC1, 0x82, 0x83, 0x18}));
  // Converting back restores the letters but leaves 0x18 as it is, since decoding wildcards is not
  // part of the conversion.
  Cvt2ClientCS(CODESET_EBCDIC, ebcdic.data(), static_cast<int>(ebcdic.size()));
  EXPECT_EQ(bytesOf(ebcdic), (std::vector<unsigned char>{0x41, 0x62, 0x63, 0x18}));
  EXPECT_EQ(bytesOf(forServer(CODESET_ASCII, "a?b")), (std::vector<unsigned char>{'a', 0x19, 'b'}));
}

TEST(CodeSet, EveryByteRoundTripsAndTheWireWildcardsStay) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string converted = all;
  Cvt2ServerCS(CODESET_EBCDIC, converted.data(), 256);
  EXPECT_EQ(converted[0x18], 0x18);
  EXPECT_EQ(converted[0x19], 0x19);
  // Without this line a conversion that does nothing would pass the round trip.
  EXPECT_NE(converted, all);
  Cvt2ClientCS(CODESET_EBCDIC, converted.data(), 256);
  EXPECT_EQ(converted, all);

  std::string received = "\x18\x19";
  Cvt2ClientCS(CODESET_EBCDIC, received.data(), 2);
  EXPECT_EQ(received, "\x18\x19");
}

TEST(CodeSet, OtherCodeSetsAndEmptyLengthsChangeNothing) {
  for (uint8_t codeSet : {0, 1, 21, 23, 255}) {
    std::string text = "Abc*";
    Cvt2ServerCS(codeSet, text.data(), 4);
    Cvt2ClientCS(codeSet, text.data(), 4);
    EXPECT_EQ(text, "Abc*") << int(codeSet);
  }
  std::string text = "a*";
  // Zero and negative lengths must leave even the star alone.
  EncodePattern(text.data(), 0);
  EncodePattern(text.data(), -1);
  Cvt2ServerCS(CODESET_EBCDIC, text.data(), 0);
  EXPECT_EQ(text, "a*");
}

class CodeSetDoubleByte : public DoubleByteLocale {};

TEST_F(CodeSetDoubleByte, BytesInsideACharacterAreNeverEncoded) {
  // 0x81 and 0x82 are lead bytes here. The first star and the question mark belong to their
  // characters and stay, and only the star after the plain a becomes 0x18. A byte-by-byte scan
  // would damage both characters.
  std::string text = "\x81*a*\x82?";  // two double-byte characters with "*" and "?" as second bytes
  EncodePattern(text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(bytesOf(text), (std::vector<unsigned char>{0x81, '*', 'a', 0x18, 0x82, '?'}));
}

TEST(CodeSet, SelectiveEncodingOnlyOfATrailingDirectoryStar) {
  // The star is encoded if it is the last byte and either stands alone or follows a slash. The
  // length returned equals the length passed in, including 0.
  const struct {
    const char *in;
    const char *out;
  } cases[] = {{"*", "\x18"}, {"/a/*", "/a/\x18"}, {"/a*", "/a*"}, {"*a", "*a"}, {"", ""}};
  for (const auto &c : cases) {
    std::string text = c.in;
    EXPECT_EQ(SelectiveEncodePattern(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(CodeSet, UcsUnitsAreByteSwapped) {
  // The length is given because the data begins with a zero byte, which would end a plain C
  // string. It counts bytes, so 4 means two units, each swapped within itself.
  std::string units("\x00\x41\x12\x34", 4);
  Cvt2NfUcs(units.data(), 4);
  EXPECT_EQ(units, std::string("\x41\x00\x34\x12", 4));
}

}  // namespace
