/*
 * Checks the scanners for short texts: two tokenisers that copy out a token and move the caller's
 * pointer behind it, the abbreviation test for keywords, the yes/no word parser, the empty-string
 * test and the wild card search. Tables pair each input with its result and, for the tokenisers,
 * with the text that is left. Functions that take a writable pointer get a std::string copy of the
 * literal. The double-byte fixtures cover bytes that look like a quote or a wild card but are the
 * second half of a character.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "double_byte_locale.h"
#include "kvtypes.h"
#include "strutil.h"

namespace {

// Serves both tokenisers. The delimiter that ended a token is not consumed, so rest normally
// begins with it.
struct TokenCase {
  const char *input;
  const char *token;
  int rc;            // GetQuotedToken only
  const char *rest;  // where the text pointer is left
};

// The brackets keep leading and trailing blanks visible in a failure message.
std::string describe(const char *input) { return std::string("input [") + input + "]"; }

TEST(GetToken, SplitsAtWhiteSpaceAndMovesThePointer) {
  const TokenCase cases[] = {
      {"  abc def", "abc", 0, " def"},
      {"abc", "abc", 0, ""},
      {"\t x\ny", "x", 0, "\ny"},
      {"", "", 0, ""},
      {"   ", "", 0, ""},
      {"a\"b' c", "a\"b'", 0, " c"},  // quotes mean nothing here
  };
  for (const TokenCase &c : cases) {
    std::string text = c.input;
    char *p = text.data();
    char out[64];
    // With no zero byte in the buffer beforehand, a missing terminator shows up, above all for the
    // empty tokens.
    std::memset(out, 'X', sizeof out);
    GetToken(&p, out);
    EXPECT_STREQ(out, c.token) << describe(c.input);
    EXPECT_STREQ(p, c.rest) << describe(c.input);
  }
}

TEST(GetToken, ReadsSuccessiveTokens) {
  std::string text = " one  two\tthree ";
  char *p = text.data();
  char out[16];
  GetToken(&p, out);
  EXPECT_STREQ(out, "one");
  GetToken(&p, out);
  EXPECT_STREQ(out, "two");
  GetToken(&p, out);
  EXPECT_STREQ(out, "three");
  // With only a blank left, the call gives an empty token and stops at the terminator, which is
  // how a caller can tell that the text is used up.
  GetToken(&p, out);
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(p, "");
}

TEST(GetQuotedToken, QuotesAndQuoteErrors) {
  // A quote inside an unquoted token ends it with RC_QUOTE_ERROR and is itself consumed: ab"c
  // gives "ab" and leaves "c". Without a closing quote the text up to the end is still delivered
  // along with the error. An empty pair of quotes and an empty input both give an empty token with
  // RC_OK.
  const TokenCase cases[] = {
      {"  'a b' c", "a b", RC_OK, " c"},
      {"'abc", "abc", RC_QUOTE_ERROR, ""},
      {"ab\"c", "ab", RC_QUOTE_ERROR, "c"},
      {"ab'c", "ab", RC_QUOTE_ERROR, "c"},
      {"\"x y\" z", "x y", RC_OK, " z"},
      {"\"it's\"", "it's", RC_OK, ""},  // the other quote is plain text
      {"'say \"hi\"'", "say \"hi\"", RC_OK, ""},
      {"'a'b", "a", RC_OK, "b"},  // the closing quote ends the token
      {"''", "", RC_OK, ""},
      {"\"", "", RC_QUOTE_ERROR, ""},
      {"plain  next", "plain", RC_OK, "  next"},
      {"", "", RC_OK, ""},
      {"  ", "", RC_OK, ""},
      {"'a\\'b'", "a\\", RC_OK, "b'"},  // no escape inside quotes
  };
  for (const TokenCase &c : cases) {
    std::string text = c.input;
    char *p = text.data();
    char out[64];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(GetQuotedToken(&p, out), c.rc) << describe(c.input);
    EXPECT_STREQ(out, c.token) << describe(c.input);
    EXPECT_STREQ(p, c.rest) << describe(c.input);
  }
}

using GetQuotedTokenDoubleByte = DoubleByteLocale;

TEST_F(GetQuotedTokenDoubleByte, AQuoteByteInsideACharacterIsNoQuote) {
  // The byte 0x82 takes the next byte into its character. In the last row it takes the closing
  // quote, so the token never closes and the result is RC_QUOTE_ERROR.
  const TokenCase cases[] = {
      {"'\x82'x' y", "\x82'x", RC_OK, " y"},
      {"\x82\"z y", "\x82\"z", RC_OK, " y"},
      {"\"\x82\"\" rest", "\x82\"", RC_OK, " rest"},
      {"'\x82'", "\x82'", RC_QUOTE_ERROR, ""},
  };
  for (const TokenCase &c : cases) {
    std::string text = c.input;
    char *p = text.data();
    char out[64];
    EXPECT_EQ(GetQuotedToken(&p, out), c.rc) << describe(c.input);
    EXPECT_STREQ(out, c.token) << describe(c.input);
    EXPECT_STREQ(p, c.rest) << describe(c.input);
  }
}

TEST(Abbrev, LengthAndMinimumRules) {
  struct Case {
    const char *word;
    const char *keyword;
    int minimum;
    int expected;
  };
  // A match needs a non-empty word that is a prefix of the keyword and has at least minimum
  // characters. The full keyword passes even when it is shorter than that, as "X" does with 3. A
  // minimum of zero or less still asks for one character.
  const Case cases[] = {
      {"INC", "INCREMENTAL", 1, 1},
      {"I", "INCREMENTAL", 3, 0},
      {"INCREMENTALS", "INCREMENTAL", 1, 0},
      {"", "X", 0, 0},
      {"INCREMENTAL", "INCREMENTAL", 3, 1},
      {"INC", "INCREMENTAL", 3, 1},
      {"IN", "INCREMENTAL", 3, 0},
      {"INX", "INCREMENTAL", 1, 0},
      {"inc", "INCREMENTAL", 1, 0},  // case-sensitive: callers upper-case
      {"X", "X", 3, 1},              // a keyword shorter than the minimum
      {"I", "INCREMENTAL", 0, 1},
      {"I", "INCREMENTAL", -4, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Abbrev(c.word, c.keyword, c.minimum), c.expected)
        << c.word << " / " << c.keyword << " / " << c.minimum;
  }
}

TEST(UtilParseToggle, EveryYesAndNoWordInAnyCase) {
  const char *yes[] = {"yes", "ye", "y", "yup", "true", "t", "on", "youbetcha", "oui", "si",
                       "ja", "1", "cool", "affirmative", "10-4", "way", "excellent", "bodacious", "sure"};
  const char *no[] = {"no", "n", "nope", "false", "f", "off", "of",
                      "nowayman", "non", "nein", "0", "uncool", "negative", "bogus"};
  for (const char *word : yes) {
    // The parser upper-cases its argument in place, so it must not be given the literal itself.
    std::string text = word;
    // The values 7 and 3 show that the caller's own two numbers come back, not a fixed 1 and 0.
    EXPECT_EQ(utilParseToggle(text.data(), 7, 3), 7) << word;
  }
  for (const char *word : no) {
    std::string text = word;
    EXPECT_EQ(utilParseToggle(text.data(), 7, 3), 3) << word;
  }
}

TEST(UtilParseToggle, UpperCasesInPlaceAndRefusesOtherWords) {
  struct Case {
    const char *word;
    int expected;
    // The text after the call; it is upper-cased even when the word is refused.
    const char *after;
  };
  // Only a whole word counts: neither a leading blank nor an extra letter is tolerated.
  const Case cases[] = {
      {"yes", 1, "YES"}, {"of", 0, "OF"},         {"YeS", 1, "YES"},     {"maybe", UT_TOGGLE_NEITHER, "MAYBE"},
      {"", UT_TOGGLE_NEITHER, ""}, {"yess", UT_TOGGLE_NEITHER, "YESS"}, {" yes", UT_TOGGLE_NEITHER, " YES"},
      {"2", UT_TOGGLE_NEITHER, "2"},
  };
  for (const Case &c : cases) {
    std::string text = c.word;
    EXPECT_EQ(utilParseToggle(text.data(), 1, 0), c.expected) << c.word;
    EXPECT_STREQ(text.c_str(), c.after);
  }
  // A caller's own yes and no values have to differ from this number to be told apart from a
  // refusal.
  EXPECT_EQ(UT_TOGGLE_NEITHER, -9999);
}

TEST(UtIsEmptyString, NullAndEmptyOnly) {
  EXPECT_EQ(utIsEmptyString(nullptr), 1);
  EXPECT_EQ(utIsEmptyString(""), 1);
  // A blank is content; nothing is trimmed before the test.
  EXPECT_EQ(utIsEmptyString(" "), 0);
  EXPECT_EQ(utIsEmptyString("a"), 0);
}

struct WildCardCase {
  const char *name;
  // Given apart from the text, so it can stop short of a wild card or reach past an embedded zero
  // byte.
  int length;
  int expected;
};

TEST(ClmAnyWildCards, LooksOnlyAtTheGivenLength) {
  const WildCardCase cases[] = {
      {"abc*", 4, 1}, {"abc*", 3, 0}, {"?", 1, 1},   {"a?b", 3, 1},
      {"", 0, 0},     {"*", 0, 0},    {"*", -1, 0},  {"plain", 5, 0},
      {"a\0*", 3, 1},  // the length counts, not a terminator
  };
  for (const WildCardCase &c : cases) {
    EXPECT_EQ(clmAnyWildCards(c.name, c.length), c.expected) << c.name << " / " << c.length;
  }
  // A null name is answered with 0 even though the length is positive.
  EXPECT_EQ(clmAnyWildCards(nullptr, 3), 0);
}

using ClmAnyWildCardsDoubleByte = DoubleByteLocale;

TEST_F(ClmAnyWildCardsDoubleByte, AWildCardByteInsideACharacterDoesNotCount) {
  // The byte behind 0x82 is skipped with it, and the search goes on after the pair. In "a\x82*b*"
  // the first star belongs to a character; the second is the fifth byte, so it counts with length
  // 5 but not with 4.
  const WildCardCase cases[] = {
      {"\x82*", 2, 0},
      {"\x82?", 2, 0},
      {"\x82*?", 3, 1},
      {"a\x82*b*", 4, 0},
      {"a\x82*b*", 5, 1},
  };
  for (const WildCardCase &c : cases) {
    EXPECT_EQ(clmAnyWildCards(c.name, c.length), c.expected) << c.name << " / " << c.length;
  }
}

}  // namespace
