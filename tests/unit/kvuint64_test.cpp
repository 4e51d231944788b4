/*
 * Checks helpers that keep 64-bit and 160-bit numbers as 32-bit words against the compiler's own
 * integer arithmetic. fromNative and native convert into and out of the word pair, so a test can
 * do one operation both ways and compare the results. Tables of chosen operands pin down the edge
 * results with EXPECT, so every row is tried. Sweeps over sample(), a list built once and shared
 * by the tests, use ASSERT and stop at the first mismatch. Where no native operator gives the
 * expected result, a small reference function here works it out.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kvuint64.h"

namespace {

// Holds the full product of two 64-bit numbers, so overflow can be read from the upper 64 bits.
// The type is an extension of GCC and Clang, not standard C++.
typedef unsigned __int128 Wide;

// The high word is widened before the shift: shifting a 32-bit value by 32 would be undefined.
uint64_t native(kvUint64_t value) { return (uint64_t{value.hi} << 32) | value.lo; }
// The second cast drops the upper half, so 0x100000002 becomes the pair hi 1, lo 2.
kvUint64_t fromNative(uint64_t value) {
  return pkSet64(static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value));
}

// A seeded sample: values at and near the word boundaries, powers of two
// and their neighbours, small numbers, and random values of every length.
std::vector<uint64_t> sampleValues() {
  // 1048576 is 0x100000, the limit at which referencePercent changes its method, and 1048577 is
  // the first value above it.
  std::vector<uint64_t> values = {0, 1, 2, 3, 5, 7, 9, 10, 11, 100, 1024, 1048576, 1048577};
  for (int bit = 0; bit < 64; bit++) {
    uint64_t power = uint64_t{1} << bit;
    // Bit 0 gives 0, 1, 2 and the complement of 1. Values that come up more than once only repeat
    // a check.
    values.insert(values.end(), {power - 1, power, power + 1, ~power});
  }
  // A negative offset becomes a huge unsigned number and the sum wraps, which still gives near - 3
  // and so on. From the largest value, offset 3 wraps round to 2.
  for (uint64_t near : {uint64_t{0xFFFFFFFF}, uint64_t{1} << 32, uint64_t{1} << 63, ~uint64_t{0}})
    for (int offset = -3; offset <= 3; offset++) values.push_back(near + static_cast<uint64_t>(offset));
  // The fixed seed gives the same values in each run, so a failing pair can be reproduced.
  std::mt19937_64 random(0x6b766f);
  for (int i = 0; i < 400; i++) {
    values.push_back(random());
    // The shift of 0 to 63 places spreads the lengths. Unshifted values alone would nearly all
    // fill the high word.
    values.push_back(random() >> (random() % 64));
  }
  return values;
}

// Built on the first call and then reused, which lets the pair loops call it in their inner loop.
// It holds about 1,100 values, so a sweep over pairs makes some 1.2 million checks, and a longer
// list raises that quadratically.
const std::vector<uint64_t> &sample() {
  static const std::vector<uint64_t> values = sampleValues();
  return values;
}

// Mul64's flag rule computed independently: some set bit j of b meets an a
// whose top j bits are not all zero (those bits have been shifted out of a
// by the time bit j is reached).
bool ruleFlagsOverflow(uint64_t a, uint64_t b) {
  // Bit 0 is left out because a has not been shifted yet. For a = 2^63 and b = 2, bit 1 moves a to
  // 2^64 and the rule flags it. For a = 2^63 - 1 and b = 3, the shifted a is 2^64 - 2, still
  // within 64 bits, so nothing is flagged although the product is too large.
  for (int bit = 1; bit < 64; bit++)
    if (((b >> bit) & 1) != 0 && ((Wide{a} << bit) >> 64) != 0) return true;
  return false;
}

// ---- words and 160-bit values -----------------------------------------------

TEST(Uint64, BuildsAndReadsWords) {
  EXPECT_EQ(zero64Const.hi, 0u);
  EXPECT_EQ(zero64Const.lo, 0u);
  kvUint64_t made = pkMake64(0xDEADBEEF);
  EXPECT_EQ(pkGet64Hi(made), 0u);
  EXPECT_EQ(pkGet64Lo(made), 0xDEADBEEFu);
  kvUint64_t set = pkSet64(0x01234567, 0x89ABCDEF);
  EXPECT_EQ(pkGet64Hi(set), 0x01234567u);
  EXPECT_EQ(pkGet64Lo(set), 0x89ABCDEFu);
  // High word first in memory.
  uint32_t words[2];
  // Reads the raw bytes, because the accessors would still agree with pkSet64 if both used the
  // opposite word order.
  std::memcpy(words, &set, sizeof words);
  EXPECT_EQ(words[0], 0x01234567u);
  EXPECT_EQ(words[1], 0x89ABCDEFu);
}

TEST(Uint160, HoldsFiveWordsMostSignificantFirst) {
  // Five different values, so that two swapped words would show.
  kvUint160_t key = Set160(1, 2, 3, 4, 5);
  uint32_t words[5];
  std::memcpy(words, &key, sizeof words);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(words[i], i + 1);
  kvUint160_t small = Make160(0xCAFE);
  const uint32_t expected[5] = {0, 0, 0, 0, 0xCAFE};
  EXPECT_EQ(std::memcmp(small.words, expected, sizeof expected), 0);
}

// ---- addition and subtraction ---------------------------------------------

TEST(Uint64, EdgeCasesOfIncrementAndDecrement) {
  struct Case {
    kvUint64_t value;
    uint32_t n;
    bool increment;
    kvUint64_t expected;
  } cases[] = {
      {{0, 0xFFFFFFFF}, 1, true, {1, 0}},
      {{1, 0}, 1, false, {0, 0xFFFFFFFF}},
      {{0xFFFFFFFF, 0xFFFFFFFF}, 1, true, {0, 0}},  // wraps past 2^64
      {{0, 0}, 1, false, {0xFFFFFFFF, 0xFFFFFFFF}},  // wraps below 0
      {{5, 5}, 0, true, {5, 5}},
  };
  // Each row runs in one direction only. The pair {0, 0xFFFFFFFF} and {1, 0} is tried both ways to
  // show the carry and the borrow between the words.
  for (const Case &c : cases) {
    kvUint64_t result = c.increment ? Incr64(c.value, c.n) : Decr64(c.value, c.n);
    EXPECT_EQ(native(result), native(c.expected));
  }
}

TEST(Uint64, AddAndSubtractWrapLikeNative) {
  // Unsigned arithmetic in C++ wraps modulo 2^64, which makes the plain operators a valid
  // reference for results out of range too.
  for (uint64_t a : sample())
    for (uint64_t b : sample()) {
      ASSERT_EQ(native(Add64(fromNative(a), fromNative(b))), a + b) << a << " + " << b;
      ASSERT_EQ(native(Sub64(fromNative(a), fromNative(b))), a - b) << a << " - " << b;
    }
  // The amounts with the top bit set, 0x80000000 and 0xFFFFFFFF, would show an n that was
  // sign-extended on its way to 64 bits.
  for (uint64_t a : sample())
    for (uint32_t n : {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      ASSERT_EQ(native(Incr64(fromNative(a), n)), a + n) << a << " + " << n;
      ASSERT_EQ(native(Decr64(fromNative(a), n)), a - n) << a << " - " << n;
    }
}

// ---- multiplication -------------------------------------------------------

TEST(Uint64, EdgeCasesOfMultiplication) {
  struct Case {
    uint64_t a;
    uint64_t b;
    uint64_t product;
    uint16_t flag;
  } cases[] = {
      {uint64_t{1} << 32, uint64_t{1} << 32, 0, 1},
      {3, 5, 15, 0},
      {0, ~uint64_t{0}, 0, 0},
      {~uint64_t{0}, 1, ~uint64_t{0}, 0},
      {uint64_t{1} << 63, 2, 0, 1},
      // The true product exceeds 2^64, but only through a carry of the sum,
      // which the rule does not flag.
      {(uint64_t{1} << 63) - 1, 3, (uint64_t{1} << 63) - 3, 0},
      {~uint64_t{0}, ~uint64_t{0}, 1, 1},
  };
  for (const Case &c : cases) {
    // Starts as neither 0 nor 1, so the check also proves that Mul64 writes the flag when there is
    // no overflow.
    uint16_t flag = 7;
    EXPECT_EQ(native(Mul64(fromNative(c.a), fromNative(c.b), &flag)), c.product) << c.a << " x " << c.b;
    EXPECT_EQ(flag, c.flag) << c.a << " x " << c.b;
  }
  // The flag pointer may be null when the caller only wants the product, here 2^64 wrapped to 0.
  EXPECT_EQ(native(Mul64(fromNative(uint64_t{1} << 32), fromNative(uint64_t{1} << 32), nullptr)), 0u);
}

TEST(Uint64, MultiplicationWrapsAndFlagsByItsRule) {
  int flagged = 0, carriedOnly = 0;
  for (uint64_t a : sample())
    for (uint64_t b : sample()) {
      uint16_t flag = 7;
      kvUint64_t product = Mul64(fromNative(a), fromNative(b), &flag);
      ASSERT_EQ(native(product), a * b) << a << " x " << b;
      bool rule = ruleFlagsOverflow(a, b);
      ASSERT_EQ(flag, rule ? 1 : 0) << a << " x " << b;
      // Widening a first makes the whole multiplication 128 bits wide. With a * b in 64 bits the
      // upper half would already be lost.
      bool trulyOverflows = (Wide{a} * b) >> 64 != 0;
      if (rule) {
        ASSERT_TRUE(trulyOverflows) << a << " x " << b;  // a flag always means overflow
        flagged++;
      } else if (trulyOverflows) {
        carriedOnly++;
      }
    }
  // The sample reaches both kinds of overflow.
  EXPECT_GT(flagged, 0);
  // Both counts must be above zero, or a change to sampleValues could leave one side of the flag
  // rule untested without any failure.
  EXPECT_GT(carriedOnly, 0);
}

// ---- division -------------------------------------------------------------

TEST(Uint64, EdgeCasesOfDivision) {
  // A zero divisor is a defined case here: quotient and remainder are both 0, as the row 5 / 0
  // shows.
  struct Case {
    uint64_t a;
    uint64_t b;
    uint64_t quotient;
    uint64_t remainder;
  } cases[] = {
      {100, 7, 14, 2},
      {5, 0, 0, 0},
      {0, 5, 0, 0},
      {0, 0, 0, 0},
      {(uint64_t{1} << 63) + 5, uint64_t{1} << 63, 1, 5},
      {~uint64_t{0}, ~uint64_t{0}, 1, 0},
      {~uint64_t{0} - 1, ~uint64_t{0}, 0, ~uint64_t{0} - 1},
      {~uint64_t{0}, 1, ~uint64_t{0}, 0},
      {3, 4, 0, 3},
  };
  for (const Case &c : cases) {
    // Filled with a pattern so that an expected remainder of 0 has to be written by Div64, also
    // when an operand is zero.
    kvUint64_t remainder = pkSet64(0xAAAAAAAA, 0x55555555);
    EXPECT_EQ(native(Div64(fromNative(c.a), fromNative(c.b), &remainder)), c.quotient) << c.a << " / " << c.b;
    EXPECT_EQ(native(remainder), c.remainder) << c.a << " / " << c.b;
  }
}

TEST(Uint64, DivisionIsExactForEveryPair) {
  int largeDivisors = 0;
  for (uint64_t a : sample())
    for (uint64_t b : sample()) {
      // Native division by zero is undefined, so zero operands are left to the table of edge
      // cases.
      if (a == 0 || b == 0) continue;
      kvUint64_t remainder;
      kvUint64_t quotient = Div64(fromNative(a), fromNative(b), &remainder);
      ASSERT_EQ(native(quotient), a / b) << a << " / " << b;
      ASSERT_EQ(native(remainder), a % b) << a << " / " << b;
      // With divisors of 2^63 and above, a remainder doubled during shift-and-subtract division
      // can need a 65th bit. The count makes sure the sample has such divisors.
      if (b >= uint64_t{1} << 63) largeDivisors++;
    }
  EXPECT_GT(largeDivisors, 0);
}

TEST(Uint64, DivisionByAWordGivesADouble) {
  struct Case {
    uint64_t value;
    uint32_t divisor;
    double expected;
  } cases[] = {
      {7, 2, 3.5},
      {0, 2, 0.0},
      {7, 0, 0.0},
      {uint64_t{1} << 41, 1024, 2147483648.0},  // a 2 TiB file system in KB
      {(uint64_t{1} << 31) - 1, 1, 2147483647.0},
      {uint64_t{1} << 31, 1, 2147483648.0},
      {(uint64_t{1} << 32) + 1, 2, 2147483648.5},
      {~uint64_t{0}, 1, 18446744073709551615.0},
      {~uint64_t{0}, 0xFFFFFFFF, 4294967297.0},
  };
  // EXPECT_DOUBLE_EQ allows a few units in the last place, and 2^64 - 1 has no exact double: its
  // literal rounds to 2^64.
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(Div64byU32(fromNative(c.value), c.divisor), c.expected) << c.value << " / " << c.divisor;

  // q + r / d, for quotients of every size.
  for (uint64_t value : sample())
    for (uint32_t divisor : {1u, 2u, 3u, 10u, 1000u, 1024u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      if (value == 0) continue;
      // Whole part and fraction are converted apart: 7 / 2 gives 3 + 1 / 2 = 3.5.
      double expected = static_cast<double>(value / divisor) +
                        static_cast<double>(value % divisor) / static_cast<double>(divisor);
      ASSERT_DOUBLE_EQ(Div64byU32(fromNative(value), divisor), expected) << value << " / " << divisor;
    }
}

// ---- percentage -----------------------------------------------------------

uint32_t referencePercent(uint64_t part, uint64_t whole) {
  // Tested before the part, so 0 of 0 is 100 and not 0.
  if (whole == 0) return 100;
  if (part == 0) return 0;
  // Both numbers must be above the limit. The shifted whole is then at least 1024, never zero, and
  // the shifted part is below 2^54, so part x 100 can wrap only on the unshifted path.
  if (part > 0x100000 && whole > 0x100000) {
    part >>= 10;
    whole >>= 10;
  }
  return static_cast<uint32_t>((part * 100) / whole);  // part x 100 wraps past 2^64
}

TEST(Uint64, EdgeCasesOfPercentage) {
  // Results are cut off, not rounded: 2 of 3 is 200 / 3 = 66. They may also pass 100, as 10 of 5
  // does.
  struct Case {
    uint64_t part;
    uint64_t whole;
    uint32_t expected;
  } cases[] = {
      {1, 0, 100},
      {0, 0, 100},
      {0, 5, 0},
      {1, 3, 33},
      {2, 3, 66},
      {5, 5, 100},
      {10, 5, 200},
      {0x100000, 0x100001, 99},    // only one above the limit: not shifted
      {0x100400, 0x1007FF, 100},   // both shifted: 0x401 x 100 / 0x401
      {uint64_t{1} << 62, 1, 0},   // part x 100 wraps to 0
      {uint64_t{1} << 40, uint64_t{1} << 41, 50},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Percent64(fromNative(c.part), fromNative(c.whole)), c.expected) << c.part << " of " << c.whole;
}

TEST(Uint64, PercentageMatchesNativeArithmetic) {
  for (uint64_t part : sample())
    for (uint64_t whole : sample())
      ASSERT_EQ(Percent64(fromNative(part), fromNative(whole)), referencePercent(part, whole))
          << part << " of " << whole;
}

// ---- decimal text ---------------------------------------------------------

TEST(Uint64, DecimalTextMatchesTheCLibrary) {
  for (uint64_t value : sample()) {
    char buffer[32];
    std::memset(buffer, 'X', sizeof buffer);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%" PRIu64, value);
    ASSERT_EQ(I64toCh(fromNative(value), buffer, 10), buffer);
    ASSERT_STREQ(buffer, expected);
    // Counts the terminating zero as used; each byte after it must still hold the fill.
    size_t used = std::strlen(expected) + 1;
    for (size_t i = used; i < sizeof buffer; i++) ASSERT_EQ(buffer[i], 'X') << "written past the text";
  }
}

TEST(Uint64, EdgeCasesOfDecimalText) {
  // Exactly enough for the 20 digits of 2^64 - 1 and the terminating zero.
  char buffer[21];
  EXPECT_STREQ(I64toCh(zero64Const, buffer, 10), "0");
  EXPECT_STREQ(I64toCh(pkSet64(0xFFFFFFFF, 0xFFFFFFFF), buffer, 10), "18446744073709551615");
  // The bases tried other than 10 give null and leave the start of the buffer as it was.
  for (uint16_t base : {0, 2, 8, 16, 65535}) {
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(I64toCh(pkMake64(42), buffer, base), nullptr) << "base " << base;
    EXPECT_EQ(buffer[0], 'X') << "base " << base;
  }
}

// ---- digit text -----------------------------------------------------------

TEST(Uint64, EdgeCasesOfDigitText) {
  // One character that is no digit of the base makes the whole result 0, not the value of the
  // digits before it. A digit's value is its character code minus that of '0', so 'A' is 65 - 48 =
  // 17: valid in base 18, refused in base 17.
  struct Case {
    const char *text;
    uint16_t base;
    uint64_t expected;
  } cases[] = {
      {"12a", 10, 0},
      {"", 10, 0},
      {"101", 2, 5},
      {"0", 10, 0},
      {"007", 10, 7},
      {"18446744073709551615", 10, ~uint64_t{0}},
      {"18446744073709551616", 10, 0},  // one past: wraps
      {"-1", 10, 0},
      {" 1", 10, 0},
      {"1 ", 10, 0},
      {"+1", 10, 0},
      {"12", 2, 0},                     // 2 is no binary digit
      {"777", 8, 511},
      {"ff", 16, 0},                    // letters are no digits of 10 to 15
      {"1:", 16, 26},                   // ':' is 10
      {"1;", 16, 27},                   // ';' is 11
      {"A", 18, 17},                    // 'A' is 17
      {"A", 17, 0},                     // ... and not below base 17
      {"\x80", 200, 0},                 // a byte of 0x80 or above counts as negative
      {"1\xFF", 65535, 0},
      {"5", 0, 0},
      {"0", 1, 0},
      {"1", 1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(native(ChtoI64(c.text, c.base)), c.expected) << '"' << c.text << "\" base " << c.base;
}

// Wrapping positional value of a digit text, as native arithmetic gives it.
uint64_t referenceDigits(const std::string &text, uint64_t base) {
  uint64_t value = 0;
  // Each step moves the digits so far up one place: "101" in base 2 goes 1, 2, 5. The text must
  // hold digits of the base only, since nothing is checked here.
  for (char character : text) value = value * base + static_cast<uint64_t>(character - '0');
  return value;
}

TEST(Uint64, DigitTextMatchesTheCLibraryAndWraps) {
  std::mt19937_64 random(0x746578);
  // Up to base 10 the digits are '0' to '9' for both ChtoI64 and strtoull. Above that they differ,
  // as strtoull takes letters.
  for (uint16_t base : {2, 8, 10}) {
    for (int i = 0; i < 2000; i++) {
      std::string text;
      // Up to 30 digits: always in range in base 2, but often past 2^64 in bases 8 and 10, so
      // wrapping is tried as well.
      size_t length = 1 + random() % 30;
      for (size_t k = 0; k < length; k++) text.push_back(static_cast<char>('0' + random() % base));
      uint64_t expected = referenceDigits(text, base);
      ASSERT_EQ(native(ChtoI64(text.c_str(), base)), expected) << text << " base " << base;
      // Where it fits, the C library agrees.
      errno = 0;
      unsigned long long parsed = std::strtoull(text.c_str(), nullptr, base);
      // Out of range, strtoull sets errno and returns its maximum instead of the wrapped value, so
      // the two can be compared only when errno is still 0.
      if (errno == 0) {
        ASSERT_EQ(parsed, expected) << text << " base " << base;
      }
    }
  }
  for (uint64_t value : sample()) {
    char buffer[21];
    // Round trip: the text I64toCh writes must read back as the same value.
    ASSERT_EQ(native(ChtoI64(I64toCh(fromNative(value), buffer, 10), 10)), value);
  }
}

}  // namespace

TEST(Uint64, CompareOrdersByTheHighWordFirst) {
  struct Case {
    uint64_t a, b;
    int sign;
  } cases[] = {{0, 0, 0}, {1, 2, -1}, {2, 1, 1}, {0x100000000ull, 0xFFFFFFFFull, 1},
               {0xFFFFFFFFull, 0x100000000ull, -1}, {UINT64_MAX, UINT64_MAX, 0}, {0x1FFFFFFFFull, 0x200000000ull, -1}};
  for (const Case &c : cases) {
    int result = Cmp64(pkSet64(static_cast<uint32_t>(c.a >> 32), static_cast<uint32_t>(c.a)),
                       pkSet64(static_cast<uint32_t>(c.b >> 32), static_cast<uint32_t>(c.b)));
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1. In the row 0x100000000
    // against 0xFFFFFFFF the low words alone would give the opposite order.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
}
