// The multibyte members in ja_JP.eucJP (and zh_TW, whose BIG5 second bytes
// can equal ASCII characters), on texts that mix one- and two-byte
// characters. Expected positions are worked out by hand from the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mem.h"
#include "nls.h"
#include "nls_support.h"

namespace {

// EUC-JP characters.
#define HA "\xA4\xA2"          // HIRAGANA A
#define HI "\xA4\xA4"          // HIRAGANA I
#define HU "\xA4\xA6"          // HIRAGANA U
#define HE "\xA4\xA8"          // HIRAGANA E
#define FULL_a "\xA3\xE1"      // FULLWIDTH SMALL A
#define FULL_A "\xA3\xC1"      // FULLWIDTH CAPITAL A
#define ALPHA "\xA6\xC1"       // GREEK SMALL ALPHA
#define CAP_ALPHA "\xA6\xA1"   // GREEK CAPITAL ALPHA
#define IDEO_SPACE "\xA1\xA1"  // IDEOGRAPHIC SPACE
#define IDEO_COMMA "\xA1\xA2"  // IDEOGRAPHIC COMMA
#define HALF_KA "\x8E\xB1"     // HALFWIDTH KATAKANA A (two bytes)
#define KANJI3 "\x8F\xB0\xA1"  // a JIS X 0212 ideograph (three bytes)
#define TRIANGLE "\xA2\xA4"    // WHITE UP-POINTING TRIANGLE: the bytes A2 A4

// a HA b HI / c: offsets a 0, HA 1-2, b 3, HI 4-5, / 6, c 7; 8 bytes, 6 characters.
const char mixed[] = "a" HA "b" HI "/" "c";

// The byte offset of a result, -1 for NULL.
long offsetIn(const char *text, const char *result) { return result == nullptr ? -1 : result - text; }

class EucJp : public LocaleTest {
 protected:
  void SetUp() override {
    LocaleTest::SetUp();
    USE_LOCALE("ja_JP.eucJP");
  }
};

// ---- Searching --------------------------------------------------------------

struct CharSearchCase {
  const char *text;
  int c;
  long first, last;
};

TEST_F(EucJp, CharacterSearchNeverStopsInsideADoubleByteCharacter) {
  const CharSearchCase cases[] = {
      {mixed, 'b', 3, 3},
      {mixed, '/', 6, 6},
      {mixed, 'c', 7, 7},
      {mixed, 0xA4, -1, -1},  // first byte of HA and HI, no character of its own
      {mixed, 0xA2, -1, -1},  // second byte of HA
      {mixed, 'z', -1, -1},
      {mixed, '\0', 8, 8},
      {"a" HA "a", 'a', 0, 3},
      {"", 'a', -1, -1},
      {nullptr, 'a', -1, -1},
  };
  for (const CharSearchCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.c);
    EXPECT_EQ(offsetIn(c.text, psMBCSStrChr(c.text, c.c)), c.first);
    EXPECT_EQ(offsetIn(c.text, psMBCSStrrChr(c.text, c.c)), c.last);
  }
  // The byte search would find the second byte.
  EXPECT_EQ(offsetIn(mixed, std::strchr(mixed, 0xA2)), 2);
}

struct TextSearchCase {
  const char *text;
  const char *set;
  long brk, str;
};

TEST_F(EucJp, SetAndTextSearchesMatchWholeCharacters) {
  const TextSearchCase cases[] = {
      {mixed, "/c", 6, 6},
      {mixed, HI, 4, 4},
      {mixed, HU, -1, -1},  // shares its first byte with HI
      {mixed, HI "/", 4, 4},
      {mixed, "b" HI, 3, 3},
      {mixed, "", -1, 0},
      {HA HI, TRIANGLE, -1, -1},  // A2 A4 straddles HA and HI
      {nullptr, "a", -1, -1},
      {mixed, nullptr, -1, -1},
  };
  for (const TextSearchCase &c : cases) {
    SCOPED_TRACE(c.set ? c.set : "NULL");
    EXPECT_EQ(offsetIn(c.text, psMBCSStrpBrk(c.text, c.set)), c.brk);
    EXPECT_EQ(offsetIn(c.text, psMBCSStrStr(c.text, c.set)), c.str);
  }
  EXPECT_EQ(offsetIn(HA HI, std::strstr(HA HI, TRIANGLE)), 1);
}

struct SpanCase {
  const char *text;
  const char *set;
  size_t span, complement;
};

TEST_F(EucJp, SpansCountCharacters) {
  const SpanCase cases[] = {
      {"a" HA "a" HI "b", "a" HA, 3, 0},
      {mixed, "/", 0, 4},
      {mixed, HU, 0, 6},
      {mixed, "", 0, 6},
      {nullptr, "a", 0, 0},
      {mixed, nullptr, 0, 0},
  };
  for (const SpanCase &c : cases) {
    SCOPED_TRACE(c.set ? c.set : "NULL");
    EXPECT_EQ(psMBCSStrSpn(c.text, c.set), c.span);
    EXPECT_EQ(psMBCSStrcSpn(c.text, c.set), c.complement);
  }
}

// ---- Tokenising ---------------------------------------------------------------

std::vector<std::string> tokens(std::string text, const char *delims) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  std::vector<std::string> out;
  for (char *token = psMBCSStrTok(buffer.data(), delims); token != nullptr; token = psMBCSStrTok(nullptr, delims)) {
    EXPECT_GE(token, buffer.data());
    EXPECT_LT(token, buffer.data() + buffer.size());
    out.emplace_back(token);
  }
  EXPECT_EQ(psMBCSStrTok(nullptr, delims), nullptr);
  return out;
}

struct TokenCase {
  const char *text;
  const char *delims;
  std::vector<std::string> expected;
};

TEST_F(EucJp, TokenisesOnWholeCharacters) {
  const TokenCase cases[] = {
      {HA "/" HI "//a" HU, "/", {HA, HI, "a" HU}},
      // The delimiter HA shares a byte with HI, which stays whole.
      {"a" HI "b" HA "c", HA, {"a" HI "b", "c"}},
      {HA IDEO_COMMA "b/c", IDEO_COMMA "/", {HA, "b", "c"}},
      {" a " HA " ", " ", {"a", HA}},
      {"//", "/", {}},
      {"", "/", {}},
      {"a/b", "", {}},
  };
  for (const TokenCase &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens(c.text, c.delims), c.expected);
  }
}

// ---- Case ---------------------------------------------------------------------------

struct CaseCase {
  const char *lower;
  const char *upper;
};

TEST_F(EucJp, CaseConversionMapsWholeCharactersInPlace) {
  const CaseCase cases[] = {
      {"a" HA "z", "A" HA "Z"},
      {FULL_a "b", FULL_A "B"},
      {ALPHA HALF_KA KANJI3 "q", CAP_ALPHA HALF_KA KANJI3 "Q"},
      {"", ""},
  };
  for (const CaseCase &c : cases) {
    SCOPED_TRACE(c.lower);
    std::string text = c.lower;
    EXPECT_STREQ(psMBCSStrUpper(text.data()), c.upper);
    EXPECT_EQ(text.size(), std::strlen(c.upper));
    EXPECT_STREQ(psMBCSStrLower(text.data()), c.lower);
  }
  EXPECT_EQ(psMBCSStrUpper(nullptr), nullptr);
  EXPECT_EQ(psMBCSStrLower(nullptr), nullptr);
}

struct CompareCase {
  const char *a;
  const char *b;
  int sign;
};

int sign(int value) { return (value > 0) - (value < 0); }

TEST_F(EucJp, StriCmpIgnoresCaseOfAllCharacters) {
  const CompareCase cases[] = {
      {"abc", "ABD", -1},     {"ABC", "abc", 0},  {FULL_a "b", FULL_A "B", 0}, {ALPHA, CAP_ALPHA, 0},
      {HA, HI, -1},           {"ab", "abc", -1},  {"b", "A", 1},               {HA "a", HA "A", 0},
      {nullptr, "a", 1},      {"a", nullptr, -1}, {nullptr, nullptr, 0},
  };
  for (const CompareCase &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL"));
    EXPECT_EQ(sign(psMBCSStriCmp(c.a, c.b)), c.sign);
  }
  // The difference of the lowered characters: c - d.
  EXPECT_EQ(psMBCSStriCmp("abc", "ABD"), -1);
}

struct BoundedCompareCase {
  const char *a;
  const char *b;
  size_t n;
  int sign;
};

TEST_F(EucJp, BoundedCompareCountsCharacters) {
  const BoundedCompareCase cases[] = {
      {HA HI HU, HA HI HE, 2, 0}, {HA HI HU, HA HI HE, 3, -1}, {"a" HA, "a" HI, 1, 0},
      {"a", "b", 0, 0},           {nullptr, "a", 1, 1},        {nullptr, nullptr, 1, 0},
      {"a", nullptr, 1, -1},
  };
  for (const BoundedCompareCase &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(sign(psMBCSStrnCmp(c.a, c.b, c.n)), c.sign);
  }
  EXPECT_EQ(psMBCSStrCmp(nullptr, "a"), 1);
  EXPECT_EQ(psMBCSStrCmp("a", nullptr), -1);
  EXPECT_EQ(psMBCSStrCmp(nullptr, nullptr), 0);
  EXPECT_LT(psMBCSStrCmp(HA, HI), 0);
}

// ---- Stepping and measuring ------------------------------------------------------------

// a HA HALF_KA KANJI3 b: characters at 0, 1, 3, 5, 8; 9 bytes.
const char steps[] = "a" HA HALF_KA KANJI3 "b";

TEST_F(EucJp, CharAdvStepsOverWholeCharacters) {
  const std::pair<long, long> cases[] = {{0, 1}, {1, 3}, {3, 5}, {5, 8}, {8, 9}, {9, 9}};
  for (const auto &[from, to] : cases) EXPECT_EQ(psMBCSCharAdv(steps + from) - steps, to) << from;
  EXPECT_EQ(psMBCSCharAdv(nullptr), nullptr);
  const char broken[] = "\xA4";
  EXPECT_EQ(psMBCSCharAdv(broken), broken + 1);
}

TEST_F(EucJp, CharBackFindsTheStartOfTheCharacterBefore) {
  // For a pointer at every byte: the start of the last character that begins before it.
  const long expected[] = {0, 0, 1, 1, 3, 3, 5, 5, 5, 8};
  for (long at = 1; at <= 9; ++at) EXPECT_EQ(psMBCSCharBack(steps, steps + at) - steps, expected[at]) << at;
  EXPECT_EQ(psMBCSCharBack(steps, steps), steps);
  EXPECT_EQ(psMBCSCharBack(steps + 3, steps + 1), steps + 3);
  EXPECT_EQ(psMBCSCharBack(nullptr, steps + 1), steps + 1);
  EXPECT_EQ(psMBCSCharBack(steps, nullptr), nullptr);
}

TEST_F(EucJp, CharacterSizeAndClasses) {
  const struct {
    const char *text;
    int size, space;
  } cases[] = {
      {"a", 1, 0},      {HA, 2, 0},         {HALF_KA, 2, 0}, {KANJI3, 3, 0}, {" ", 1, 1},
      {"\t", 1, 1},     {IDEO_SPACE, 2, 1}, {"", 1, 0},       {"\xA4", 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(psMBCSCharSize(c.text), c.size);
    EXPECT_EQ(psMBCSIsSpace(c.text), c.space);
  }
  EXPECT_EQ(psMBCSCharSize(nullptr), 1);
  EXPECT_EQ(psMBCSIsSpace(nullptr), 0);

  EXPECT_EQ(psMBCSIsSBCSStr("abc"), 1);
  EXPECT_EQ(psMBCSIsSBCSStr("a" HA), 0);
  EXPECT_EQ(psMBCSIsSBCSStr(HALF_KA), 0);
  EXPECT_EQ(psMBCSIsSBCSStr(""), 1);
  EXPECT_EQ(psMBCSIsSBCSStr(nullptr), 0);
}

TEST_F(EucJp, LengthsInBytesAndCharacters) {
  EXPECT_EQ(psMBCSStrLen(steps), 9u);
  EXPECT_EQ(psMBCSStrLenInByte(steps), 9u);
  EXPECT_EQ(psMBCSStrLenInChar(steps), 5u);
  EXPECT_EQ(psMBCSStrLenInChar("a\xA4"), 0u);  // does not convert: empty
  EXPECT_EQ(psMBCSStrLen(nullptr), 0u);
  EXPECT_EQ(psMBCSStrLenInChar(nullptr), 0u);
  EXPECT_EQ(psMBCSStrIsEmpty(nullptr), 1);
  EXPECT_EQ(psMBCSStrIsEmpty(""), 1);
  EXPECT_EQ(psMBCSStrIsEmpty(HA), 0);
}

// ---- Copying -------------------------------------------------------------------------------

TEST_F(EucJp, BoundedCopyAndConcatenationTakeWholeCharacters) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  psMBCSStrnCpy(buffer, HA HI HU, 2);
  EXPECT_EQ(std::string(buffer, 5), HA HI "x");  // like strncpy: no terminator when cut

  std::memset(buffer, 'x', sizeof buffer);
  psMBCSStrnCpy(buffer, "a" HA, 5);
  EXPECT_STREQ(buffer, "a" HA);
  EXPECT_EQ(buffer[4], 'x');  // no padding

  psMBCSStrnCpy(buffer, "a\xA4", 3);  // does not convert: empty
  EXPECT_STREQ(buffer, "");

  std::strcpy(buffer, "z");
  EXPECT_STREQ(psMBCSStrnCat(buffer, HA HI HU, 2), "z" HA HI);
  EXPECT_STREQ(psMBCSStrnCat(buffer, "b", 0), "z" HA HI);

  EXPECT_EQ(psMBCSStrnCpy(nullptr, "a", 1), nullptr);
  EXPECT_EQ(psMBCSStrnCat(buffer, nullptr, 1), buffer);
  EXPECT_STREQ(buffer, "z" HA HI);
  EXPECT_EQ(psMBCSStrCat(nullptr, "a"), nullptr);
  EXPECT_STREQ(psMBCSStrCat(buffer, nullptr), "z" HA HI);
  EXPECT_STREQ(psMBCSStrCat(buffer, "!"), "z" HA HI "!");
  EXPECT_EQ(psMBCSStrCpy(nullptr, "a"), nullptr);
  EXPECT_STREQ(psMBCSStrCpy(buffer, nullptr), "z" HA HI "!");
  EXPECT_STREQ(psMBCSStrCpy(buffer, HU), HU);

  EXPECT_EQ(psMBCSStrDup(nullptr), nullptr);
  char *copy = psMBCSStrDup(mixed);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, mixed);
  KVO_FREE(copy);
}

TEST_F(EucJp, TextThatDoesNotConvertCountsAsEmpty) {
  const char broken[] = "a/\xA4";
  EXPECT_EQ(psMBCSStrChr(broken, '/'), nullptr);
  EXPECT_EQ(psMBCSStrStr(broken, "/"), nullptr);
  EXPECT_EQ(psMBCSStrcSpn(broken, "/"), 0u);
  std::string text = broken;
  EXPECT_EQ(psMBCSStrTok(text.data(), "/"), nullptr);
  EXPECT_STREQ(psMBCSStrUpper(text.data()), broken);
}

// ---- Texts longer than the members' view -------------------------------------------

std::vector<char> repeated(const char *character, size_t count, const char *tail) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += character;
  text += tail;
  return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

TEST_F(EucJp, LongTextsAreSeenUpToTheirFirstCharacters) {
  // 2047 two-byte characters, then "/" (character 2047, byte 4094), "/" and "x".
  std::vector<char> text = repeated(HA, NLS_WIDE_CHARS - 1, "//x");
  const char *start = text.data();
  EXPECT_EQ(psMBCSStrChr(start, '/') - start, 4094);
  EXPECT_EQ(psMBCSStrrChr(start, '/') - start, 4094);  // the second is outside the view
  EXPECT_EQ(psMBCSStrChr(start, 'x'), nullptr);
  EXPECT_EQ(psMBCSStrLenInChar(start), 2050u);         // lengths count the whole text

  char *token = psMBCSStrTok(text.data(), "/");
  ASSERT_EQ(token, text.data());
  EXPECT_EQ(std::strlen(token), 4094u);
  EXPECT_EQ(psMBCSStrTok(nullptr, "/"), nullptr);
}

TEST_F(EucJp, LongTextsAreNeverWrittenBeyondTheView) {
  std::vector<char> text = repeated(HA, NLS_WIDE_CHARS + 2, "");
  char *token = psMBCSStrTok(text.data(), "/");
  ASSERT_EQ(token, text.data());
  EXPECT_EQ(std::strlen(token), 4096u);  // ended after the 2048th character
  EXPECT_EQ(text[4097], '\xA2');

  std::vector<char> letters = repeated("a", NLS_WIDE_CHARS + 10, "");
  psMBCSStrUpper(letters.data());
  EXPECT_EQ(std::string(letters.data(), 2), "AA");
  EXPECT_EQ(letters[NLS_WIDE_CHARS - 1], 'A');
  EXPECT_EQ(letters[NLS_WIDE_CHARS], 'a');

  std::vector<char> copy(2 * NLS_WIDE_CHARS + 1, 'x');
  std::vector<char> source = repeated(HA, NLS_WIDE_CHARS + 2, "");
  psMBCSStrnCpy(copy.data(), source.data(), 5000);
  EXPECT_EQ(std::strlen(copy.data()), 4096u);
}

// ---- BIG5: second bytes that equal ASCII characters ---------------------------------------

#define XU "\xB3\x5C"   // a character whose second byte is the backslash
#define WU "\xA4\x61"   // a character whose second byte is a lower-case a

class Big5 : public LocaleTest {
 protected:
  void SetUp() override {
    LocaleTest::SetUp();
    USE_LOCALE("zh_TW");
  }
};

TEST_F(Big5, SecondBytesAreNeverTakenForAsciiCharacters) {
  // XU \ x XU: XU 0-1, backslash 2, x 3, XU 4-5.
  const char text[] = XU "\\" "x" XU;
  EXPECT_EQ(offsetIn(text, psMBCSStrChr(text, '\\')), 2);
  EXPECT_EQ(offsetIn(text, psMBCSStrrChr(text, '\\')), 2);
  EXPECT_EQ(offsetIn(text, std::strrchr(text, '\\')), 5);  // what the byte search finds
  EXPECT_EQ(offsetIn(text, psMBCSStrpBrk(text, "\\x")), 2);
  EXPECT_EQ(psMBCSStrcSpn(text, "\\"), 1u);
  EXPECT_EQ(psMBCSCharBack(text, text + 2), text);
  EXPECT_EQ(psMBCSCharAdv(text), text + 2);
  EXPECT_EQ(tokens(text, "\\"), (std::vector<std::string>{XU, "x" XU}));
  EXPECT_EQ(tokens("a" WU "a", "a"), (std::vector<std::string>{WU}));

  std::string letters = "a" WU "b";
  EXPECT_STREQ(psMBCSStrUpper(letters.data()), "A" WU "B");
  EXPECT_EQ(psMBCSStrChr(WU, 'a'), nullptr);
}

}  // namespace
