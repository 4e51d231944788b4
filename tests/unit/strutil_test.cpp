/*
 * Checks the general string helpers: case conversion, comparisons, trimming, hexadecimal and
 * counted strings, buffer dumps, the seed generator, path shortening and conversion to byte pairs.
 * Most tests walk a table of inputs and results, and functions that work in place get a writable
 * copy. Buffers filled with a marker or followed by guard bytes reveal writes beyond the result.
 * strtoul and iconv serve as outside references. The double-byte fixtures repeat cases in which
 * the second byte of a character has the value of a letter or a slash.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codeset_tables.h"
#include "double_byte_locale.h"
#include "strutil.h"
#include "support.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, for functions of which only the sign is expected.
int sign(int value) { return (value > 0) - (value < 0); }

// ---- Case conversion ---------------------------------------------------------

struct CaseCase {
  const char *input;
  const char *upper;
  const char *lower;
};

TEST(StrUpperLower, ConvertsLettersOnly) {
  const CaseCase cases[] = {
      {"abc", "ABC", "abc"},
      {"MiXeD 123 _-!", "MIXED 123 _-!", "mixed 123 _-!"},
      {"", "", ""},
  };
  for (const CaseCase &c : cases) {
    // Two separate copies, so that StrLower starts from the mixed-case input and not from the
    // output of StrUpper.
    std::string upper = c.input, lower = c.input;
    StrUpper(upper.data());
    StrLower(lower.data());
    EXPECT_STREQ(upper.c_str(), c.upper);
    EXPECT_STREQ(lower.c_str(), c.lower);
  }
  // Null is accepted and ignored; these calls only have to return.
  StrUpper(nullptr);
  StrLower(nullptr);
}

TEST(MemUpperLower, StopAtTheLengthNotAtATerminator) {
  // The array has a zero byte in the middle and none at the end, so only the length can stop the
  // conversion.
  char buffer[] = {'a', 'b', '\0', 'c', 'd', 'e'};
  MemUpper(buffer, 5);
  // Building the string with a count keeps the embedded zero byte in the comparison. The 'e' at
  // index 5 lies outside the length of 5 and stays lower case.
  EXPECT_EQ(std::string(buffer, 6), std::string("AB\0CDe", 6));
  MemLower(buffer, 2);
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\0CDe", 6));
  MemUpper(buffer, 0);
  // Zero and negative lengths change nothing.
  MemUpper(buffer, -3);
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\0CDe", 6));
}

using CaseDoubleByte = DoubleByteLocale;

TEST_F(CaseDoubleByte, ACharacterOfTwoBytesIsSteppedOverWhole) {
  // The literal is split because a hexadecimal escape takes all hex digits that follow, so
  // "\x82ab" would be read as one escape. The 'a' behind 0x82 and the 'Z' behind 0x90 are second
  // bytes and must survive both conversions.
  std::string text = "a\x82" "ab\x90Z";
  StrUpper(text.data());
  EXPECT_EQ(text, "A\x82" "aB\x90Z");
  StrLower(text.data());
  EXPECT_EQ(text, "a\x82" "ab\x90Z");

  // A leading byte as the last byte of the length: its partner lies outside.
  char buffer[] = {'x', '\x82', 'y', 'z'};
  // With length 2 the leading byte has no partner inside the range, and the 'y' beyond it must not
  // be touched. With length 4 the 'y' is the second byte and stays, while 'z' is converted.
  MemUpper(buffer, 2);
  EXPECT_EQ(std::string(buffer, 4), "X\x82yz");
  MemUpper(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "X\x82yZ");
}

// ---- Comparisons -------------------------------------------------------------

TEST(Stricmp, DifferenceOfTheUpperCasedBytes) {
  struct Case {
    const char *a;
    const char *b;
    int expected;
  };
  // The result is the difference at the first mismatch, with the terminator counting as 0, so
  // "abc" against "ab" gives 'C'. Folding to lower case would turn the "_" row around: 95 - 65 is
  // positive, 95 - 97 is negative.
  const Case cases[] = {
      {"abc", "ABC", 0},
      {"", "", 0},
      {"abc", "ABD", 'C' - 'D'},
      {"a", "", 'A'},
      {"", "b", -'B'},
      {"_", "a", '_' - 'A'},  // upper-cased, so "_" sorts after the letters
      {"abc", "ab", 'C'},
  };
  for (const Case &c : cases) EXPECT_EQ(stricmp(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(ClmMemCmpN, LengthsAndBytes) {
  struct Case {
    const char *a;
    int lengthA;
    const char *b;
    int lengthB;
    int expected;
  };
  // The result tells equal from different and gives no order: any mismatch, in length or in
  // content, is 1. Zero bytes are compared like other bytes.
  const Case cases[] = {
      {"abc", 3, "abc", 3, 0}, {"abc", 3, "abd", 3, 1}, {"abc", 3, "abcd", 4, 1},
      {"abc", 2, "abd", 2, 0}, {"", 0, "", 0, 0},        {"a\0b", 3, "a\0c", 3, 1},
  };
  for (const Case &c : cases) EXPECT_EQ(clmMemCmpN(c.a, c.lengthA, c.b, c.lengthB), c.expected);
}

TEST(StrStrCmpFS, CaseSensitiveLocaleComparison) {
  EXPECT_EQ(strStrCmpFS("/home", "/home"), 0);
  EXPECT_LT(strStrCmpFS("/Home", "/home"), 0);
  EXPECT_GT(strStrCmpFS("/home/b", "/home/a"), 0);
}

TEST(StrStrnCmpFS, ThePrefixOfAIsATextOfItsOwn) {
  struct Case {
    const char *a;
    const char *b;
    int n;
    int expectedSign;
  };
  // Only a is cut to n characters; b always counts in full. That is why "abcdef" against "abcd"
  // with n = 3 is negative, where strncmp would return 0. With n at zero or below, a counts as
  // empty.
  const Case cases[] = {
      {"abcdef", "abc", 3, 0},
      {"abcdef", "abcd", 3, -1},  // b goes on behind the prefix
      {"abcdef", "ab", 3, 1},
      {"ab", "abc", 5, -1},       // a ends before n
      {"abc", "abc", 5, 0},
      {"abd", "abc", 3, 1},
      {"abc", "", 0, 0},
      {"abc", "x", 0, -1},
      {"abc", "", -2, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sign(strStrnCmpFS(c.a, c.b, c.n)), c.expectedSign) << c.a << " / " << c.b << " / " << c.n;
  }
}

TEST(StrStrnCmpFS, PrefixesLongerThanTheLocalBuffer) {
  std::string a(3000, 'p');
  a += "tail";
  std::string prefix(3000, 'p');
  EXPECT_EQ(strStrnCmpFS(a.c_str(), prefix.c_str(), 3000), 0);
  // The cut text is 3000 characters long, so one more in b makes a the smaller and one fewer makes
  // it the greater. A prefix silently shortened inside the function would fail the equality above.
  EXPECT_LT(strStrnCmpFS(a.c_str(), (prefix + "t").c_str(), 3000), 0);
  EXPECT_GT(strStrnCmpFS(a.c_str(), prefix.substr(1).c_str(), 3000), 0);
}

TEST(StrCheckRoot, JoinsWithoutADoubledSlash) {
  struct Case {
    const char *fileSpace;
    const char *path;
    const char *expected;
  };
  // The result is what to put in front of the path. It is empty only when the file space is
  // exactly "/" and the path brings its own slash; "//" does not count as the root.
  const Case cases[] = {
      {"/", "/etc", ""}, {"/home", "/x", "/home"}, {"/", "", ""},
      {"/", "etc", "/"}, {"/home", "", "/home"},   {"//", "/x", "//"},
  };
  for (const Case &c : cases) {
    const char *result = strCheckRoot(c.fileSpace, c.path);
    EXPECT_STREQ(result, c.expected) << c.fileSpace << " + " << c.path;
    if (*c.expected != '\0') {
      // A non-empty result is the caller's own pointer and not a copy, so it lives only as long as
      // fileSpace does.
      EXPECT_EQ(result, c.fileSpace);
    }
  }
}

TEST(StrStripTrailingSpaces, CutsBehindTheLastNonBlank) {
  struct Case {
    const char *input;
    const char *expected;
  };
  const Case cases[] = {
      {"abc  ", "abc"}, {"a b \t\n", "a b"}, {"abc", "abc"}, {" x ", " x"},
      {"   ", " "},     // an all-blank text keeps its first character
      {"\t\t", "\t"},   {"", ""},
  };
  for (const Case &c : cases) {
    std::string text = c.input;
    strStripTrailingSpaces(text.data());
    EXPECT_STREQ(text.c_str(), c.expected) << "[" << c.input << "]";
  }
}

// ---- Hexadecimal and counted strings -----------------------------------------------

TEST(HexCmp, PairwiseByDigitValue) {
  struct Case {
    const char *a;
    const char *b;
    int n;
    int expected;
  };
  // Letter case does not matter, and the result is -1, 0 or 1. Non-digits all have the same value,
  // which makes "zz" and "zy" equal. An odd last digit is compared as well: with n = 3, "abc" and
  // "abd" differ in the third.
  const Case cases[] = {
      {"0a", "0A", 2, 0},  {"09", "0a", 2, -1}, {"ff", "fe", 2, 1}, {"Fe", "fF", 2, -1},
      {"g", "0", 1, 1},    // a non-digit counts 255
      {"0", "g", 1, -1},   {"zz", "zy", 2, 0},  {"abc", "abd", 2, 0}, {"abc", "abd", 3, -1},
      {"x", "y", 0, 0},    {"x", "y", -1, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(HexCmp(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " / " << c.n;
}

TEST(Hex2Int, AgreesWithStrtoulAndRefusesOtherCharacters) {
  const char *valid[] = {"0", "9", "a", "F", "ff", "FF", "1234abcd", "7fffffff", "DeadBeef"};
  for (const char *text : valid) {
    // The cast brings values above 0x7fffffff back to the unsigned form that strtoul returns.
    EXPECT_EQ(static_cast<uint32_t>(Hex2Int(text)), std::strtoul(text, nullptr, 16)) << text;
  }
  struct Case {
    const char *text;
    int expected;
  };
  // -1 is both the refusal and the value of "ffffffff", so the result alone cannot tell them
  // apart. The nine digits of "100000010" lose the leading 1 beyond bit 31 and leave 0x10. A sign,
  // a leading blank and the 0x prefix are refused although strtoul takes them.
  const Case cases[] = {
      {"ffffffff", -1},  {"80000000", INT_MIN}, {"100000010", 0x10},  // accumulated in 32 bits
      {"", -1},          {"12g", -1},           {"0x10", -1},
      {" 1", -1},        {"-1", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(Hex2Int(c.text), c.expected) << c.text;
}

TEST(CountedStrings, CopyBothWays) {
  unsigned char counted[300];
  std::memset(counted, 0xEE, sizeof counted);
  const char *text = "hello";
  // This direction returns its source pointer, whereas utCopyPtoCstr returns the length.
  EXPECT_EQ(utCopyCtoPstr(counted, text), text);
  // The first byte holds the length and the characters follow it.
  EXPECT_EQ(counted[0], 5);
  EXPECT_EQ(std::memcmp(counted + 1, "hello", 5), 0);
  EXPECT_EQ(counted[6], 0xEE);  // no terminator is stored

  char out[300];
  std::memset(out, 'X', sizeof out);
  // The way back adds the terminator, so the target needs one byte more than the length.
  EXPECT_EQ(utCopyPtoCstr(out, counted), 5);
  EXPECT_STREQ(out, "hello");

  const char *empty = "";
  EXPECT_EQ(utCopyCtoPstr(counted, empty), empty);
  EXPECT_EQ(counted[0], 0);
  EXPECT_EQ(utCopyPtoCstr(out, counted), 0);
  EXPECT_STREQ(out, "");
}

TEST(CountedStrings, AtMost255BytesAreCopied) {
  std::string text(300, 'q');
  unsigned char counted[300];
  std::memset(counted, 0xEE, sizeof counted);
  utCopyCtoPstr(counted, text.c_str());
  // The length has to fit in one byte, so the 300 characters are cut to 255. Together with the
  // length byte that fills indexes 0 to 255, and index 256 keeps its marker.
  EXPECT_EQ(counted[0], 255);
  EXPECT_EQ(counted[255], 'q');
  EXPECT_EQ(counted[256], 0xEE);

  char out[300];
  EXPECT_EQ(utCopyPtoCstr(out, counted), 255);
  EXPECT_EQ(std::string(out), std::string(255, 'q'));
}

// ---- Buffer dumps ------------------------------------------------------------

std::string printed(const std::vector<unsigned char> &data, int mode) {
  CapturedStream stream;
  // The size goes along with the data, so zero bytes are dumped like others and no terminator is
  // needed.
  PrintStr(stream.stream(), data.data(), static_cast<int>(data.size()), mode);
  return stream.text();
}

std::vector<unsigned char> bytes(const char *text) {
  // Measured with strlen, so the terminator is left out and the text cannot contain a zero byte.
  return std::vector<unsigned char>(text, text + std::strlen(text));
}

TEST(PrintStr, TheFiveModes) {
  struct Case {
    std::vector<unsigned char> data;
    int mode;
    const char *expected;
  };
  // Unprintable bytes appear as dots in the text modes. Grouped hex puts a blank between groups of
  // four bytes and none behind the last group. An unknown mode such as 7 prints nothing.
  const Case cases[] = {
      {{0xC8, 0x89, 0x5A, 0x40, 0xF1}, PRINT_EBCDIC, "Hi! 1"},
      {{0x00, 0x25, 0xFF}, PRINT_EBCDIC, "..."},  // NUL, newline, 0xFF
      {bytes("ab\x01\x7f" "c"), PRINT_TEXT, "ab..c"},
      {{0x00, 0xAB, 0x10, 0xFF}, PRINT_HEX, "00AB10FF"},
      {{0, 1, 2, 3}, PRINT_HEX_GROUPED, "00010203"},
      {{0, 1, 2, 3, 4}, PRINT_HEX_GROUPED, "00010203 04"},
      {bytes("text\t"), PRINT_TEXT_OR_HEX, "text."},
      {{}, PRINT_HEX, ""},
      {{1, 2}, 7, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(printed(c.data, c.mode), c.expected) << "mode " << c.mode;
}

TEST(PrintStr, EbcdicModeMapsEveryByteThroughTheTable) {
  std::vector<unsigned char> all(256);
  // Each position holds the EBCDIC code of its own index, so the dump has to give the characters
  // back in index order, with dots for the unprintable ones.
  for (int b = 0; b < 256; ++b) all[b] = asciitoebcdic[b];
  std::string out = printed(all, PRINT_EBCDIC);
  ASSERT_EQ(out.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    char expected = std::isprint(b) ? static_cast<char>(b) : '.';
    EXPECT_EQ(out[b], expected) << b;
  }
}

TEST(PrintStr, GroupedHexBreaksTheLineAfterEightGroups) {
  // One byte more than a full line of 32. The full line keeps the blank behind its eighth group
  // before the newline.
  std::vector<unsigned char> data(33);
  for (int i = 0; i < 33; ++i) data[i] = static_cast<unsigned char>(i);
  const char *expected =
      "00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B 1C1D1E1F \n"
      "20";
  EXPECT_EQ(printed(data, PRINT_HEX_GROUPED), expected);
}

// The trace facility reserves space for a grouped dump by its length:
// 2L up to 4 bytes, then 2L + (L-1)/4, above 32 bytes + (L-1)/32.
TEST(PrintStr, GroupedHexSizeMatchesTheTraceEstimate) {
  for (int length = 1; length <= 200; ++length) {
    std::vector<unsigned char> data(static_cast<size_t>(length), 0x5A);
    // For 33 bytes this gives 66 digits, 8 blanks and 1 newline, 75 in all, which is the size of
    // the two-line dump in the test above. A change to the dump's layout has to change the
    // estimate with it.
    size_t estimate = 2u * length;
    if (length > 4) estimate += (length - 1) / 4;
    if (length > 32) estimate += (length - 1) / 32;
    EXPECT_EQ(printed(data, PRINT_HEX_GROUPED).size(), estimate) << length;
  }
}

using PrintStrDoubleByte = DoubleByteLocale;

TEST_F(PrintStrDoubleByte, TextOrHexBecomesHexForADoubleByteText) {
  // In this mode one two-byte character turns the whole buffer into hex, including the plain 'a'.
  // PRINT_TEXT still goes byte by byte, with a dot for 0x82 and the 'b' shown as a letter.
  EXPECT_EQ(printed({'a', 0x82, 'b'}, PRINT_TEXT_OR_HEX), "618262");
  EXPECT_EQ(printed(bytes("ab"), PRINT_TEXT_OR_HEX), "ab");
  EXPECT_EQ(printed({'a', 0x82, 'b'}, PRINT_TEXT), "a.b");
}

// ---- Seed generator ------------------------------------------------------------

TEST(RandInt, ProductKeptIn32BitsWithSignedRemainder) {
  int32_t seed = 1;
  // Each step multiplies by 16807, keeps the low 32 bits as a signed number and takes the
  // remainder by INT32_MAX. The fourth product leaves 3095271137 in its low 32 bits, which as a
  // signed number is -1199696159.
  const int32_t sequence[] = {16807, 282475249, 1622647863, -1199696159, 1578110407, 1878557649};
  for (int32_t expected : sequence) {
    EXPECT_EQ(RandInt(&seed), expected);
    // The result is stored back as the next seed, so the sequence depends on this update.
    EXPECT_EQ(seed, expected);
  }
  struct Case {
    int32_t seed;
    int32_t expected;
  };
  // A seed of 0 stays 0 for good. INT32_MIN times an odd number keeps the same low 32 bits, and
  // its remainder by INT32_MAX is -1.
  const Case cases[] = {{0, 0}, {-1, -16807}, {INT32_MAX, 2147466841}, {INT32_MIN, -1}, {127773, 2147480811}};
  for (const Case &c : cases) {
    int32_t s = c.seed;
    EXPECT_EQ(RandInt(&s), c.expected) << c.seed;
  }
}

// ---- Path shortening -------------------------------------------------------------

struct PathCase {
  const char *path;
  // The wanted length without the terminator. It is a goal and not a bound, since a long last
  // component can exceed it.
  int maximum;
  const char *expected;
};

void expectCompressed(const PathCase &c) {
  // The path sits in a buffer of exactly its size plus guard bytes.
  std::string buffer = std::string(c.path) + '\0' + "GUARD";
  // Works in place, and the buffer has no room beyond the path, so a longer result would overwrite
  // the guard bytes.
  strCompressPathName(buffer.data(), c.maximum);
  EXPECT_STREQ(buffer.c_str(), c.expected) << c.path << " / " << c.maximum;
  EXPECT_EQ(buffer.substr(std::strlen(c.path) + 1), "GUARD") << c.path;
}

TEST(StrCompressPathName, HeadDotsAndTail) {
  // The head runs through the first "/" behind the first character, and the tail is the longest
  // one that starts at a "/" and still fits. With 20, "/home/" has 6 characters, the dots 3 and
  // "/src/file.c" 11, exactly 20. With 29, "/projects/src/file.c" adds 20 to the same 9.
  const PathCase cases[] = {
      {"/home/user/projects/src/file.c", 20, "/home/.../src/file.c"},
      {"/home/user/projects/src/file.c", 30, "/home/user/projects/src/file.c"},
      {"/home/user/projects/src/file.c", 29, "/home/.../projects/src/file.c"},
      {"/home/user/projects/src/file.c", 16, "/home/.../file.c"},
      // the part from the last "/" alone does not fit
      {"/home/user/averyveryverylongname.c", 20, "/home/.../averyveryverylongname.c"},
      {"home/user/projects/file.c", 16, "home/.../file.c"},
      {"/abcdefghijklmnop", 5, "/abcdefghijklmnop"},       // no "/" after the first character
      {"/home/verylongname", 5, "/home/verylongname"},     // the last "/" is the head's
      {"/a/bcd/eeeeeeee", 8, "/a/.../eeeeeeee"},           // as long as before
      {"", 0, ""},
  };
  for (const PathCase &c : cases) expectCompressed(c);
}

// head + "..." + tail would be longer than the path itself; the path stays.
TEST(StrCompressPathName, NeverLengthensThePath) {
  // In the first row the head has 3 characters, the dots 3 and the tail 11, which makes 17 against
  // the 15 of the path.
  const PathCase cases[] = {
      {"/a/b/cccccccccc", 8, "/a/b/cccccccccc"},
      {"/a/bc/dddddddddd", 8, "/a/bc/dddddddddd"},
      {"/a//ffffffffffff", 4, "/a//ffffffffffff"},
  };
  for (const PathCase &c : cases) expectCompressed(c);
}

using StrCompressPathNameDoubleByte = DoubleByteLocale;

TEST_F(StrCompressPathNameDoubleByte, ASlashByteInsideACharacterIsNoSeparator) {
  // If the slash byte in the first row counted, the tail "/yz/file.c" would give 19 characters,
  // fit into 20 and split the character. In the second row it would end the head too early, before
  // "home".
  const PathCase cases[] = {
      {"/home/user/x\x82/yz/file.c", 20, "/home/.../file.c"},
      {"/\x82/home/xxxxx/yyyy", 15, "/\x82/home/.../yyyy"},
  };
  for (const PathCase &c : cases) expectCompressed(c);
}

// ---- Byte pairs ------------------------------------------------------------------

TEST(StrLocalToUcs, WritesWholePairsWithinTheMaximum) {
  struct Case {
    const char *text;
    int maximum;
    int written;
  };
  // The maximum counts bytes, and a pair is written whole or not at all, so 3 leaves room for one
  // pair. The result is the number of bytes written.
  const Case cases[] = {{"AB", 10, 4}, {"AB", 4, 4}, {"AB", 3, 2}, {"AB", 1, 0}, {"AB", 0, 0}, {"", 10, 0}};
  for (const Case &c : cases) {
    unsigned char out[12];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(strLocalToUcs(c.text, out, c.maximum), c.written) << c.text << " / " << c.maximum;
    for (int i = 0; i < c.written; i += 2) {
      EXPECT_EQ(out[i], 0);
      EXPECT_EQ(out[i + 1], static_cast<unsigned char>(c.text[i / 2]));
    }
    // The markers behind the result must survive: no terminating pair is stored, even when there
    // is room.
    for (int i = c.written; i < 12; ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i << " of " << c.text << " / " << c.maximum;
  }
}

TEST(StrUcsToLocal, TakesTheSecondByteOfEachPair) {
  const unsigned char input[] = {0, 'A', 0, 'B', 0x12, 'C', 0};
  char out[8];
  EXPECT_EQ(strUcsToLocal(input, 6, out), 3);
  EXPECT_STREQ(out, "ABC");  // no code-page mapping: the first byte is dropped
  // An odd last byte is ignored, so 5 bytes give two characters. The result counts characters, and
  // a terminator is added behind them.
  EXPECT_EQ(strUcsToLocal(input, 5, out), 2);
  EXPECT_STREQ(out, "AB");
  EXPECT_EQ(strUcsToLocal(input, 0, out), 0);
  EXPECT_STREQ(out, "");
}

// Without a code-page mapping the two match the ISO 8859-1 <-> UCS-2BE
// conversion of the C library for every byte.
TEST(BytePairs, AgreeWithIconvForLatin1) {
  std::string text;
  // Starts at 1 because strLocalToUcs gets no length and stops at the zero byte.
  for (int b = 1; b < 256; ++b) text += static_cast<char>(b);

  std::vector<unsigned char> reference(2 * text.size());
  iconv_t converter = iconv_open("UCS-2BE", "ISO-8859-1");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  // iconv moves these pointers and counts down the sizes, so it works on copies.
  char *in = text.data();
  size_t inLeft = text.size();
  char *outPosition = reinterpret_cast<char *>(reference.data());
  size_t outLeft = reference.size();
  // Zero means that each character was converted reversibly.
  ASSERT_EQ(iconv(converter, &in, &inLeft, &outPosition, &outLeft), 0u);
  iconv_close(converter);

  std::vector<unsigned char> ours(reference.size());
  ASSERT_EQ(strLocalToUcs(text.c_str(), ours.data(), static_cast<int>(ours.size())), static_cast<int>(ours.size()));
  EXPECT_EQ(ours, reference);

  // One byte more than the 255 characters, for the terminator that strUcsToLocal adds.
  std::string back(text.size() + 1, 'X');
  EXPECT_EQ(strUcsToLocal(reference.data(), static_cast<int>(reference.size()), back.data()), 255);
  EXPECT_EQ(back.substr(0, 255), text);
}

}  // namespace
