/*
 * Checks the routines that turn unsigned 32-bit and 64-bit values into decimal text, most of them
 * with grouping and decimal separators. Literal tables pin the edge cases, while a reference built
 * from std::to_string and grouped() covers wide ranges of values and buffer sizes. Results of the
 * right-aligning routines go through one helper that ties the returned pointer to the end of the
 * buffer; itoca64 is checked as left-aligned. The tests on the fixture share its current
 * separators, which use() replaces, so a test that needs other characters sets them before it
 * converts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "nls.h"
#include "nls_support.h"
#include "strutil.h"
#include "support.h"

namespace {

// The aliases Itoca, I64toca and Itoca64 all name this class, which gives each routine its own
// suite name on the same fixture. Tests that never call use() expect ',' for thousands and '.' for
// decimals.
class Separators : public SeparatorsTest {};


// An independent reference: the C library's decimal text, grouped.
std::string reference(unsigned long long value, int decimals, char thousands, char decimal) {
  // The digits come from std::to_string, and decimals says how many of them stand behind the
  // decimal separator: 1234567 with 2 is expected as "12,345.67".
  return grouped(std::to_string(value), decimals, thousands, decimal);
}

// Checks a right-aligned result: blanks in front, the text, the terminator.
void expectRightAligned(const char *result, const char *buffer, int size, const std::string &text) {
  // A null result ends only this helper; the pointer arithmetic and the loop below need a pointer
  // into buffer.
  ASSERT_NE(result, nullptr) << text;
  EXPECT_STREQ(result, text.c_str());
  // The terminator takes buffer[size - 1], so "123.45" in 10 bytes has to start at offset 3,
  // behind three blanks.
  EXPECT_EQ(result, buffer + size - 1 - static_cast<int>(text.size()));
  for (const char *p = buffer; p < result; ++p) EXPECT_EQ(*p, ' ');
}

TEST(Ul2a, DecimalText) {
  const uint32_t values[] = {0, 7, 1234567, 4294967295u};
  for (uint32_t value : values) {
    // Exactly enough for the longest value: the ten digits of 4294967295 and the terminator. ul2a
    // gets no size, so the caller must provide this much.
    char out[11];
    char expected[16];
    std::snprintf(expected, sizeof expected, "%u", value);
    EXPECT_EQ(ul2a(out, value), out);
    EXPECT_STREQ(out, expected);
  }
}

using Itoca = Separators;

TEST_F(Itoca, RightAlignedWithSeparators) {
  struct Case {
    uint32_t value;
    int size;
    // Counts the low-order digits behind the decimal separator; zero or less gives a whole number.
    int decimals;
    const char *text;
  };
  // Short values are filled with zeros up to one digit before the decimal separator, so 5 with 2
  // decimals is "0.05". Grouping applies to the whole part only, counted from the decimal
  // separator.
  const Case cases[] = {
      {1234567, 12, 0, "1,234,567"},
      {12345, 10, 2, "123.45"},
      {0, 4, 0, "0"},
      {5, 6, 2, "0.05"},
      {7, 8, 4, "0.0007"},
      {999, 4, 0, "999"},  // exactly fits
      {1000, 6, 0, "1,000"},
      {4294967295u, 14, 0, "4,294,967,295"},
      {123456, 12, -1, "123,456"},  // no decimals
      {100, 12, 2, "1.00"},
      {123456789, 20, 3, "123,456.789"},
  };
  for (const Case &c : cases) {
    char buffer[32];
    expectRightAligned(itoca(c.value, buffer, c.size, c.decimals), buffer, c.size, c.text);
  }
}

TEST_F(Itoca, RefusedBuffers) {
  char buffer[8];
  EXPECT_EQ(itoca(1, nullptr, 8, 0), nullptr);
  // One byte would hold the terminator alone, so even a single digit needs a size of 2.
  EXPECT_EQ(itoca(1, buffer, 1, 0), nullptr);
  EXPECT_EQ(itoca(1, buffer, 0, 0), nullptr);
  EXPECT_EQ(itoca(1, buffer, -5, 0), nullptr);
  EXPECT_EQ(itoca(1000, buffer, 5, 0), nullptr);  // 1,000 needs 6 bytes
  // "123.45" has six characters and needs 7 bytes.
  EXPECT_EQ(itoca(12345, buffer, 6, 2), nullptr);
}

// For every size, the result is either NULL or the complete text, and no
// byte outside the buffer changes.
TEST_F(Itoca, NeverWritesOutsideTheBuffer) {
  const uint32_t values[] = {0, 5, 999, 1000, 1234567, 4294967295u};
  for (uint32_t value : values) {
    for (int decimals = 0; decimals <= 3; ++decimals) {
      std::string text = reference(value, decimals, ',', '.');
      // The longest text here has 13 characters, as in "4,294,967,295", so sizes from 14 up also
      // leave blanks to check.
      for (int size = 0; size <= 20; ++size) {
        GuardedBuffer buffer(size);
        char *result = itoca(value, buffer.data(), size, decimals);
        // Checked before the result is judged, because a refused call must leave the guard bytes
        // alone too.
        EXPECT_TRUE(buffer.guardsIntact()) << value << " in " << size;
        if (size >= static_cast<int>(text.size()) + 1) {
          expectRightAligned(result, buffer.data(), size, text);
        } else {
          EXPECT_EQ(result, nullptr) << value << " in " << size;
        }
      }
    }
  }
}

TEST_F(Itoca, TheLocaleSeparators) {
  struct Case {
    char thousands;
    char decimal;
    int decimals;
    const char *text;
  };
  const Case cases[] = {
      {'.', ',', 2, "12.345,67"},  // NUMBERFORMAT 5
      {' ', ',', 2, "12 345,67"},  // NUMBERFORMAT 3
      {'\'', ',', 0, "1'234'567"}, // NUMBERFORMAT 6
      {',', ',', 1, "123,456,7"},  // NUMBERFORMAT 2
  };
  for (const Case &c : cases) {
    // Each case replaces the separators of the one before, so this has to precede the conversion.
    use(c.thousands, c.decimal);
    char buffer[16];
    expectRightAligned(itoca(1234567, buffer, sizeof buffer, c.decimals), buffer, sizeof buffer, c.text);
  }
}

using I64toca = Separators;

TEST_F(I64toca, SixtyFourBitValues) {
  struct Case {
    unsigned long long value;
    int decimals;
    const char *text;
  };
  // 4294967295 and 4294967296 lie on either side of the 32-bit limit, and the first row is the
  // largest 64-bit value.
  const Case cases[] = {
      {18446744073709551615ull, 0, "18,446,744,073,709,551,615"},
      {4294967296ull, 0, "4,294,967,296"},
      {4294967295ull, 0, "4,294,967,295"},
      {123456, 2, "1,234.56"},
      {0, 2, "0.00"},
      {10000000000000000000ull, 2, "100,000,000,000,000,000.00"},
  };
  for (const Case &c : cases) {
    char buffer[40];
    expectRightAligned(i64toca(make64(c.value), buffer, sizeof buffer, c.decimals), buffer, sizeof buffer, c.text);
  }
  // Twenty digits and six separators make 26 characters, so one byte is missing for the
  // terminator.
  char buffer[26];
  EXPECT_EQ(i64toca(make64(18446744073709551615ull), buffer, 26, 0), nullptr);
}

TEST_F(I64toca, AgreesWithTheCLibraryOverManyValues) {
  // The fixed seed makes each run test the same values, so a failure can be repeated.
  std::mt19937_64 random(12345);
  use('.', ',');
  for (int i = 0; i < 2000; ++i) {
    // The shift of 0 to 63 bits spreads the values over all magnitudes; unshifted ones would
    // nearly all have 19 or 20 digits.
    unsigned long long value = random() >> (i % 64);
    int decimals = i % 4;
    char buffer[40];
    std::string text = reference(value, decimals, '.', ',');
    expectRightAligned(i64toca(make64(value), buffer, sizeof buffer, decimals), buffer, sizeof buffer, text);
  }
  // Powers of ten and their neighbours, where a digit carries or borrows.
  for (unsigned long long power = 1; power <= 1000000000000000000ull; power *= 10) {
    // The first round gives 0, 1 and 2. The last power is 10^18; the multiplication after it gives
    // 10^19, which still fits in 64 bits, so the loop ends without wrapping.
    for (unsigned long long value : {power - 1, power, power + 1}) {
      char buffer[40];
      expectRightAligned(i64toca(make64(value), buffer, sizeof buffer, 0), buffer, sizeof buffer,
                         reference(value, 0, '.', ','));
    }
  }
}

TEST_F(I64toca, NeverWritesOutsideTheBuffer) {
  const unsigned long long value = 18446744073709551615ull;
  // "184,467,440,737,095,516.15" has 26 characters, so sizes 0 to 26 are refused and 27 to 40
  // succeed.
  const std::string text = reference(value, 2, ',', '.');
  for (int size = 0; size <= 40; ++size) {
    GuardedBuffer buffer(size);
    char *result = i64toca(make64(value), buffer.data(), size, 2);
    EXPECT_TRUE(buffer.guardsIntact()) << size;
    if (size >= static_cast<int>(text.size()) + 1) {
      expectRightAligned(result, buffer.data(), size, text);
    } else {
      EXPECT_EQ(result, nullptr) << size;
    }
  }
}

using Itoca64 = Separators;

TEST_F(Itoca64, LeftAlignedWithSeparators) {
  struct Case {
    unsigned long long value;
    int size;
    const char *text;  // NULL: does not fit
  };
  const Case cases[] = {
      {1234, 5, nullptr},  // 1,234 needs 6 bytes
      {1234, 6, "1,234"},
      {0, 2, "0"},
      {0, 1, nullptr},
      {0, 0, nullptr},
      {999, 4, "999"},
      {18446744073709551615ull, 27, "18,446,744,073,709,551,615"},
      {18446744073709551615ull, 26, nullptr},
      {4294967296ull, 20, "4,294,967,296"},
  };
  for (const Case &c : cases) {
    GuardedBuffer buffer(c.size);
    char *result = itoca64(make64(c.value), buffer.data(), c.size);
    EXPECT_TRUE(buffer.guardsIntact()) << c.value << " in " << c.size;
    if (c.text == nullptr) {
      EXPECT_EQ(result, nullptr) << c.value << " in " << c.size;
    } else {
      // The text starts at the first byte, unlike with itoca and i64toca, which leave the blanks
      // in front.
      EXPECT_EQ(result, buffer.data());
      EXPECT_STREQ(buffer.data(), c.text);
    }
  }
  EXPECT_EQ(itoca64(make64(1), nullptr, 10), nullptr);
}

TEST_F(Itoca64, TheLocaleThousandsSeparator) {
  use('\'', ',');
  char buffer[32];
  EXPECT_STREQ(itoca64(make64(9876543210ull), buffer, sizeof buffer), "9'876'543'210");
  use(' ', '.');
  EXPECT_STREQ(itoca64(make64(1000), buffer, sizeof buffer), "1 000");
}

}  // namespace
