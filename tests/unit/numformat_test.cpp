/*
 * Checks the number, byte count, time and transfer rate formatters against tables of expected
 * texts, and some of them also against the C library or 128-bit arithmetic. The suites are aliases
 * of one fixture, so they share its setup while their results are reported under separate names. A
 * typical test picks separators with use(), formats into a guarded buffer, then compares the text,
 * the returned pointer and the bytes around the buffer. Separators, time separator and trace
 * settings live outside the tests, so a test sets them before it calls a formatter, and the
 * fixture puts the trace state back afterwards.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>

#include "nls.h"
#include "nls_support.h"
#include "numformat.h"
#include "support.h"
#include "trace.h"

namespace {

// The separators of SeparatorsTest, and the TXN trace class put back too.
class NumberFormat : public SeparatorsTest {
 protected:
  // The base class runs first here and last in TearDown, so its separators are in place for the
  // whole life of the state this class adds.
  void SetUp() override {
    SeparatorsTest::SetUp();
    savedTxn_ = Trace[TR_TXN];
  }
  void TearDown() override {
    // Trace outlives a single test. Without this line a test that ends with the class switched on
    // would make the formatters trace in later tests as well.
    Trace[TR_TXN] = savedTxn_;
    // Tests direct the trace to a stream that is a local variable of the test body, so the trace
    // must not stay pointed at it when the next test begins.
    traceTo(nullptr);
    SeparatorsTest::TearDown();
  }

 private:
  uint8_t savedTxn_ = 0;
};


// Checks a numStrFormat result: blanks in front, the text, the NUL at
// position width - 1.
void expectInField(const char *result, const char *field, int width, const std::string &text) {
  // The fatal form is needed because the next lines read through result and compare it with field.
  // It leaves only this helper; the calling test goes on with its next case.
  ASSERT_NE(result, nullptr) << text;
  EXPECT_STREQ(result, text.c_str());
  // The text ends just before the NUL in the last byte, so its start follows from its length.
  // "0.05" in a width of 8 starts at 8 - 1 - 4 = 3, behind three blanks.
  EXPECT_EQ(result, field + width - 1 - static_cast<int>(text.size())) << text;
  for (const char *p = field; p < result; ++p) EXPECT_EQ(*p, ' ') << text;
}

// ---- numStrFormat ----------------------------------------------------------------

using NumStrFormat = NumberFormat;

TEST_F(NumStrFormat, FormatsRightAligned) {
  struct Case {
    const char *digits;
    int width;
    int decimals;
    const char *text;
  };
  // A width counts the NUL, so 34 digits with 11 separators need 45 + 1 = 46. Short numbers get
  // leading zeros until one digit stands before the decimal separator: "5" with 2 decimals becomes
  // 005 and then 0.05. With 33 decimals that makes 34 digits, the longest input accepted here.
  const Case cases[] = {
      {"1234567", 17, 0, "1,234,567"},
      {"5", 8, 2, "0.05"},
      {"-5", 8, 2, "-0.05"},
      {"1234567", 17, 2, "12,345.67"},
      {"123", 4, 0, "123"},             // exactly fills the field
      {"1000", 6, 0, "1,000"},          // exactly fills the field
      {"-123456", 9, 0, "-123,456"},    // no separator between "-" and the digits
      {"-123", 5, 0, "-123"},
      {"12", 6, 2, "0.12"},
      {"123", 6, 2, "1.23"},
      {"1234", 10, 4, "0.1234"},
      {"0", 2, 0, "0"},
      {"", 5, 0, ""},                   // no digits, no decimals: empty
      {"", 6, 2, "0.00"},
      {"-", 6, 2, "-0.00"},
      {"007", 6, 0, "007"},             // digits are copied as they stand
      {"1234567890123456789012345678901234", 46, 0,
       "1,234,567,890,123,456,789,012,345,678,901,234"},
      {"5", 40, 33, "0.000000000000000000000000000000005"},  // padded to 34 digits
  };
  for (const Case &c : cases) {
    GuardedBuffer field(c.width);
    char *result = numStrFormat(c.digits, field.data(), static_cast<uint8_t>(c.width),
                                static_cast<uint8_t>(c.decimals));
    // For the empty text the expected pointer is the NUL itself, at field + width - 1, with blanks
    // in all the positions before it.
    expectInField(result, field.data(), c.width, c.text);
    EXPECT_EQ(field.data()[c.width - 1], '\0');
    EXPECT_TRUE(field.guardsIntact()) << c.digits;
  }
}

TEST_F(NumStrFormat, ErrorCodesInTheFirstByte) {
  // One digit more than the 34 that the formatter accepts.
  const std::string tooLong(35, '1');
  struct Case {
    const char *digits;
    int width;
    int decimals;
    int code;
  };
  // The codes are bits that add up when two arguments are wrong: 1 for missing digits, 2 for too
  // many and 4 for a width below 2, so missing digits in a width of 1 give 1 + 4 = 5. Code 16
  // stands alone in these cases, for acceptable arguments whose text is too long for the field.
  const Case cases[] = {
      {nullptr, 10, 0, 1},
      {tooLong.c_str(), 40, 0, 2},
      {"1", 1, 0, 4},
      {nullptr, 1, 0, 5},
      {tooLong.c_str(), 1, 0, 6},
      {"5", 40, 34, 2},     // padding would make 35 digits
      {"-5", 40, 33, 2},    // "-" and 34 digits
      {"1000", 5, 0, 16},   // 1,000 needs 5 positions, the field has 4
      {"1234567", 9, 0, 16},
      {"5", 4, 2, 16},      // 0.05 in 3 positions
      {"-123", 4, 0, 16},   // the "-" does not fit
      {"12345", 6, 2, 16},  // the decimal separator fits, an integer digit does not
  };
  for (const Case &c : cases) {
    GuardedBuffer field(c.width);
    EXPECT_EQ(numStrFormat(c.digits, field.data(), static_cast<uint8_t>(c.width),
                           static_cast<uint8_t>(c.decimals)),
              nullptr);
    // The code is read as an unsigned char so that the comparison does not depend on whether plain
    // char is signed.
    EXPECT_EQ(static_cast<unsigned char>(field.data()[0]), c.code) << (c.digits ? c.digits : "NULL");
    EXPECT_TRUE(field.guardsIntact()) << (c.digits ? c.digits : "NULL");
  }
}

TEST_F(NumStrFormat, WritesNothingWithoutAField) {
  // Without a field there is nowhere to put a code, so NULL is the only sign of failure. The
  // second call has every argument missing or zero and must still return.
  EXPECT_EQ(numStrFormat("1", nullptr, 10, 0), nullptr);
  EXPECT_EQ(numStrFormat(nullptr, nullptr, 0, 0), nullptr);
  // A width of 0 leaves no first byte for the code.
  GuardedBuffer field(0);
  EXPECT_EQ(numStrFormat("1", field.data(), 0, 0), nullptr);
  EXPECT_TRUE(field.untouched());
}

// For every width the result is the complete text or NULL with code 16 (4
// below 2), and no byte outside the field changes.
TEST_F(NumStrFormat, NeverWritesOutsideTheField) {
  const char *texts[] = {"0", "5", "-5", "999", "1000", "-1234567", "4294967295"};
  for (const char *digits : texts) {
    for (int decimals = 0; decimals <= 3; ++decimals) {
      // The expected text is built apart from the formatter under test, once for each pair of
      // digits and decimals, because it does not depend on the width.
      std::string text = grouped(digits, decimals, ',', '.');
      // Starts at 1 because a width of 0 has no first byte in which the code could be checked.
      for (int width = 1; width <= 20; ++width) {
        GuardedBuffer field(width);
        char *result = numStrFormat(digits, field.data(), static_cast<uint8_t>(width),
                                    static_cast<uint8_t>(decimals));
        EXPECT_TRUE(field.guardsIntact()) << digits << " in " << width;
        // The extra position is for the NUL. "1000" without decimals gives "1,000", 5 characters,
        // so widths 1 to 5 must fail and 6 is the first that works. A width of 1 takes the other
        // branch for all the texts, since even "0" needs 2.
        if (width >= static_cast<int>(text.size()) + 1) {
          expectInField(result, field.data(), width, text);
        } else {
          EXPECT_EQ(result, nullptr) << digits << " in " << width;
          EXPECT_EQ(field.data()[0], width < 2 ? 4 : 16) << digits << " in " << width;
        }
      }
    }
  }
}

TEST_F(NumStrFormat, TheLocaleSeparators) {
  struct Case {
    char thousands;
    char decimal;
    int decimals;
    const char *text;
  };
  const Case cases[] = {
      {',', '.', 2, "12,345.67"},  // NUMBERFORMAT 1
      {'.', ',', 2, "12.345,67"},  // NUMBERFORMAT 5
      {'.', ',', 0, "1.234.567"},
      {' ', ',', 2, "12 345,67"},
  };
  for (const Case &c : cases) {
    // The formatter takes its separators from this shared setting, not from an argument, so it has
    // to be set before each case. The last case uses a blank as thousands separator, which must
    // not be mistaken for the blanks that pad the field.
    use(c.thousands, c.decimal);
    char field[17];
    expectInField(numStrFormat("1234567", field, sizeof field, static_cast<uint8_t>(c.decimals)), field,
                  sizeof field, c.text);
  }
}

// ---- 32-bit values ------------------------------------------------------------------

using NumFormatInteger = NumberFormat;

TEST_F(NumFormatInteger, SignedAndUnsignedValues) {
  struct Case {
    // A long long holds both the negative 32-bit values and the unsigned ones above 2147483647, so
    // one table can serve both functions.
    long long value;  // unsigned when not negative
    int decimals;
    const char *text;
  };
  // The lowest value, -2147483648, has no positive counterpart in 32 signed bits. It guards
  // against getting the digits by simply negating the number.
  const Case cases[] = {
      {-5, 2, "-0.05"},
      {5, 2, "0.05"},
      {0, 0, "0"},
      {0, 2, "0.00"},
      {-1234567, 0, "-1,234,567"},
      {1234567, 2, "12,345.67"},
      {2147483647, 0, "2,147,483,647"},
      {-2147483647 - 1, 0, "-2,147,483,648"},
      {-2147483647 - 1, 2, "-21,474,836.48"},
  };
  for (const Case &c : cases) {
    char field[20];
    expectInField(numFormatInt32ToString(static_cast<int32_t>(c.value), field, sizeof field,
                                         static_cast<uint8_t>(c.decimals)),
                  field, sizeof field, c.text);
    // Values that are not negative must give the same text through the unsigned function.
    if (c.value >= 0) {
      expectInField(numFormatUint32ToString(static_cast<uint32_t>(c.value), field, sizeof field,
                                            static_cast<uint8_t>(c.decimals)),
                    field, sizeof field, c.text);
    }
  }
  char field[20];
  expectInField(numFormatUint32ToString(4294967295u, field, sizeof field, 0), field, sizeof field,
                "4,294,967,295");
  expectInField(numFormatUint32ToString(4294967295u, field, sizeof field, 3), field, sizeof field,
                "4,294,967.295");
}

TEST_F(NumFormatInteger, NumberFormatFive) {
  use('.', ',');
  char field[17];
  expectInField(numFormatUint32ToString(1234567, field, sizeof field, 2), field, sizeof field, "12.345,67");
  expectInField(numFormatInt32ToString(-1234567, field, sizeof field, 2), field, sizeof field, "-12.345,67");
}

// Unlike numStrFormat, which puts code 4 into a field of width 1, the integer functions leave such
// a field untouched. From width 2 on they report a text that does not fit in the same way, with 16
// in the first byte.
TEST_F(NumFormatInteger, RefusesAMissingOrTinyField) {
  EXPECT_EQ(numFormatUint32ToString(1, nullptr, 10, 0), nullptr);
  EXPECT_EQ(numFormatInt32ToString(1, nullptr, 10, 0), nullptr);
  for (int width : {0, 1}) {
    GuardedBuffer field(width);
    EXPECT_EQ(numFormatUint32ToString(1, field.data(), static_cast<uint8_t>(width), 0), nullptr);
    EXPECT_EQ(numFormatInt32ToString(-1, field.data(), static_cast<uint8_t>(width), 0), nullptr);
    EXPECT_TRUE(field.untouched()) << width;
  }
  // "1,000" takes 5 characters and the NUL a sixth, so a width of 5 is one too small.
  GuardedBuffer field(5);
  EXPECT_EQ(numFormatUint32ToString(1000, field.data(), 5, 0), nullptr);
  EXPECT_EQ(field.data()[0], 16);
  EXPECT_TRUE(field.guardsIntact());
}

// The C library groups digits by the locale too: "%'lu" under a locale
// whose separators are those of NUMBERFORMAT 1 and 5.
void expectAgreesWithCLibrary(const char *localeName, char thousands, char decimal) {
  SKIP_WITHOUT_LOCALE(localeName);
  locale_t handle = newlocale(LC_ALL_MASK, localeName, static_cast<locale_t>(nullptr));
  // uselocale changes the locale of the calling thread only. The old handle is kept because the
  // new one has to be out of use before it is freed.
  locale_t previous = uselocale(handle);
  const lconv *conventions = localeconv();
  // Locale data differ between systems, so the separators are checked before anything is compared.
  // The thousands separator must be a single byte, since the formatter is given one char; a
  // multibyte separator could not match.
  bool separatorsAsExpected = conventions->thousands_sep[0] == thousands &&
                              conventions->thousands_sep[1] == '\0' &&
                              conventions->decimal_point[0] == decimal;
  // The fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937 random(4711);
  for (int i = 0; separatorsAsExpected && i < 3000; ++i) {
    // The growing shift spreads the values over all lengths: a shift of 0 keeps the full 32 bits,
    // a shift of 31 leaves 0 or 1. Without it nearly all values would have nine or ten digits and
    // short numbers would hardly be tested.
    uint32_t value = random() >> (i % 32);
    // The cast comes before the shift, so negative numbers stay negative while they shrink, down
    // to -1 at a shift of 31.
    int32_t signedValue = static_cast<int32_t>(random()) >> (i % 32);
    char expected[40];
    std::snprintf(expected, sizeof expected, "%'lu", static_cast<unsigned long>(value));
    char field[20];
    expectInField(numFormatUint32ToString(value, field, sizeof field, 0), field, sizeof field, expected);
    std::snprintf(expected, sizeof expected, "%'ld", static_cast<long>(signedValue));
    expectInField(numFormatInt32ToString(signedValue, field, sizeof field, 0), field, sizeof field, expected);
    // Two decimals: the grouped whole part, the separator, the hundredths.
    std::snprintf(expected, sizeof expected, "%'lu%c%02lu", static_cast<unsigned long>(value / 100), decimal,
                  static_cast<unsigned long>(value % 100));
    expectInField(numFormatUint32ToString(value, field, sizeof field, 2), field, sizeof field, expected);
  }
  // The thread goes back to its former locale before the handle is freed, as freeing a locale
  // still in use is undefined.
  uselocale(previous);
  freelocale(handle);
  // Skipping returns from the function, so it waits until the locale has been put back. Done
  // earlier, it would leave the thread in the foreign locale.
  if (!separatorsAsExpected) GTEST_SKIP() << localeName << " has other separators";
}

TEST_F(NumFormatInteger, AgreesWithTheCLibraryInNumberFormatOne) {
  expectAgreesWithCLibrary("en_US.UTF-8", ',', '.');
}

TEST_F(NumFormatInteger, AgreesWithTheCLibraryInNumberFormatFive) {
  // Sets the separators of the formatter, which are separate from the C locale that the helper
  // switches. Both sides must use the same pair for the texts to agree.
  use('.', ',');
  expectAgreesWithCLibrary("de_DE", '.', ',');
}

// ---- 64-bit values as text ---------------------------------------------------------

using NumFormatUint64 = NumberFormat;

TEST_F(NumFormatUint64, LeftAlignedWithSeparators) {
  struct Case {
    unsigned long long value;
    int size;
    const char *text;  // NULL: does not fit
  };
  // The size includes the NUL. The largest value has 20 digits and 6 separators, 26 characters, so
  // 27 is the smallest buffer that takes it and 26 must be refused.
  const Case cases[] = {
      {0, 2, "0"},
      {0, 1, nullptr},
      {0, 0, nullptr},
      {1234, 6, "1,234"},
      {1234, 5, nullptr},
      {4294967296ull, 20, "4,294,967,296"},
      {18446744073709551615ull, 27, "18,446,744,073,709,551,615"},
      {18446744073709551615ull, 26, nullptr},
  };
  for (const Case &c : cases) {
    GuardedBuffer buffer(c.size);
    char *result = numFormatUint64ToString(make64(c.value), buffer.data(), static_cast<uint8_t>(c.size));
    EXPECT_TRUE(buffer.guardsIntact()) << c.value << " in " << c.size;
    if (c.text == nullptr) {
      EXPECT_EQ(result, nullptr) << c.value << " in " << c.size;
    } else {
      // The text starts at the first byte of the buffer, without the leading blanks of the 32-bit
      // functions.
      EXPECT_EQ(result, buffer.data());
      EXPECT_STREQ(buffer.data(), c.text);
    }
  }
  EXPECT_EQ(numFormatUint64ToString(make64(1), nullptr, 10), nullptr);
  use('.', ',');
  char buffer[20];
  EXPECT_STREQ(numFormatUint64ToString(make64(1234567), buffer, sizeof buffer), "1.234.567");
}

// ---- Byte counts -------------------------------------------------------------------------

using NumFormatMegKB = NumberFormat;

TEST_F(NumFormatMegKB, ThirtyTwoBitCounts) {
  struct Case {
    uint32_t value;
    int width;
    const char *text;
  };
  // The width covers the number alone; one more character follows it, the unit or a blank for
  // plain bytes. So 1023 in a width of 6 gives 7 characters. The unit is chosen before rounding,
  // which is why 1048575 stays in K and reads 1024.0K instead of 1.0M.
  const Case cases[] = {
      {0, 0, "0 "},
      {1023, 6, "  1023 "},
      {1024, 0, "1.0K"},
      {1536, 6, "   1.5K"},
      {1048575, 0, "1024.0K"},  // %.1f rounds
      {1048576, 0, "1.0M"},
      {1073741823, 0, "1024.0M"},
      {1073741824, 0, "1.0G"},
      {4294967295u, 8, "     4.0G"},
  };
  for (const Case &c : cases) {
    int size = (c.width > 10 ? c.width : 10) + 2;
    GuardedBuffer buffer(size);
    // The return value is the length of the text, with the leading blanks and the unit character
    // but without the NUL.
    EXPECT_EQ(numFormatUint32ToMegKB(c.value, buffer.data(), static_cast<uint8_t>(c.width)),
              static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buffer.data(), c.text);
    EXPECT_TRUE(buffer.guardsIntact()) << c.value;
  }
}

TEST_F(NumFormatMegKB, SixtyFourBitCountsScaled) {
  const unsigned long long TB = 1ull << 40;
  const unsigned long long PB = 1ull << 50;
  struct Case {
    unsigned long long value;
    const char *text;
  };
  // Hundredths are cut off, not rounded, so one byte below a step still reads 1,023.99 of the
  // smaller unit. This differs from the 32-bit function, which rounds the same value up to
  // 1024.0K.
  const Case cases[] = {
      {0, "0"},
      {1023, "1,023"},  // the plain number
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1,023.99 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1,023.99 MB"},
      {1073741824, "1.00 GB"},
      {1610612736, "1.50 GB"},
      {TB - 1, "1,023.99 GB"},
      {TB, "1.00 TB"},
      {3 * TB + TB / 2, "3.50 TB"},
      {PB - 1, "1,023.99 TB"},
      {PB, "1.00 PB"},
      {5 * PB + PB / 4, "5.25 PB"},
      {18446744073709551615ull, "16,383.99 PB"},  // v x 100 would pass 2^64
  };
  for (const Case &c : cases) {
    for (int width : {0, 8, 12, 35}) {
      // The longest number, "16,383.99", has 9 characters; the other 4 bytes are for a blank, the
      // two letters of the unit and the NUL.
      int size = (width > 9 ? width : 9) + 4;
      GuardedBuffer buffer(size);
      char *result = numFormatUint64ToMegKB(make64(c.value), buffer.data(), static_cast<uint8_t>(width));
      EXPECT_TRUE(buffer.guardsIntact()) << c.value << " width " << width;
      ASSERT_NE(result, nullptr);
      EXPECT_STREQ(result, c.text) << c.value << " width " << width;
      // The number is right-aligned in the width; the unit follows it.
      std::string number = std::string(c.text).substr(0, std::string(c.text).find(' '));
      // Plain counts have no blank in their text, so find returns npos and substr keeps the whole
      // string. "1,023" in a width of 8 leaves 3 blanks. "16,383.99" is longer than 8, so it gets
      // none and runs past the width instead of being cut.
      int blanks = width > static_cast<int>(number.size()) ? width - static_cast<int>(number.size()) : 0;
      EXPECT_EQ(result - buffer.data(), blanks) << c.value << " width " << width;
    }
  }
}

TEST_F(NumFormatMegKB, NumberFormatFive) {
  use('.', ',');
  char buffer[20];
  EXPECT_STREQ(numFormatUint64ToMegKB(make64(1048575), buffer, 8), "1.023,99 KB");
  EXPECT_STREQ(numFormatUint64ToMegKB(make64(1023), buffer, 8), "1.023");
}

// Against exact 128-bit arithmetic: the unit of each step and the truncated
// hundredths, over values of every magnitude.
TEST_F(NumFormatMegKB, AgreesWithExactArithmetic) {
  struct Step {
    unsigned bits;
    const char *unit;
  };
  const Step steps[] = {{10, "KB"}, {20, "MB"}, {30, "GB"}, {40, "TB"}, {50, "PB"}};
  std::mt19937_64 random(99);
  for (int i = 0; i < 4000; ++i) {
    // Shifts of 0 to 63 produce values from the full 64 bits down to 0 or 1, so the plain numbers
    // and all five units are reached.
    unsigned long long value = random() >> (i % 64);
    std::string expected;
    if (value < 1024) {
      expected = grouped(std::to_string(value), 0, ',', '.');
    } else {
      const Step *step = &steps[0];
      // Keeps the last step that leaves something after the shift, which is the largest fitting
      // unit only because the table is in ascending order. KB is the starting choice, as the value
      // is at least 1024 here.
      for (const Step &s : steps)
        if (value >> s.bits != 0) step = &s;
      // Multiplying before the shift keeps the hundredths, but needs more than 64 bits for large
      // values. For 1536 it gives 153600 >> 10 = 150, which grouped() turns into "1.50". The
      // result is small enough for 64 bits again, as it stays below 1638400.
      unsigned __int128 hundredths = (static_cast<unsigned __int128>(value) * 100) >> step->bits;
      expected = grouped(std::to_string(static_cast<unsigned long long>(hundredths)), 2, ',', '.') + " " +
                 step->unit;
    }
    char buffer[40];
    EXPECT_STREQ(numFormatUint64ToMegKB(make64(value), buffer, 8), expected.c_str()) << value;
  }
}

TEST_F(NumFormatMegKB, TracesTheGigabyteStepUnderTxn) {
  CapturedStream trace;
  traceTo(trace.stream());
  char buffer[20];
  Trace[TR_TXN] = 0;
  numFormatUint64ToMegKB(make64(1610612736), buffer, 8);
  EXPECT_EQ(trace.text(), "");
  Trace[TR_TXN] = 1;
  numFormatUint64ToMegKB(make64(1048576), buffer, 8);  // other steps trace nothing
  // The capture must still be empty here, so that the line compared below can only come from the
  // gigabyte call.
  EXPECT_EQ(trace.text(), "");
  numFormatUint64ToMegKB(make64(1610612736), buffer, 8);
  EXPECT_EQ(trace.text(), "total number of bytes after Div64byU32() =     1.50\n");
}

// ---- Times -----------------------------------------------------------------------------

using NumFormatTime = NumberFormat;

TEST_F(NumFormatTime, HoursMinutesSecondsWithTheTimeSeparator) {
  struct Case {
    unsigned char hour, minute, second;
    char separator;
    const char *text;
  };
  // The hour is one byte, so 255 is its largest value and gives the longest text, 9 characters and
  // the NUL. The buffer size has to allow for three hour digits.
  const Case cases[] = {
      {9, 5, 3, '.', "09.05.03"},  // TIMEFORMAT 3
      {9, 5, 3, ':', "09:05:03"},
      {0, 0, 0, ':', "00:00:00"},
      {23, 59, 59, ':', "23:59:59"},
      {255, 0, 0, ':', "255:00:00"},  // an elapsed time of many hours
  };
  for (const Case &c : cases) {
    nls.timeSep = c.separator;
    nfDate date = {{0x07, 0xD0}, 1, 2, c.hour, c.minute, c.second};
    GuardedBuffer text(NUM_TIME_TEXT_SIZE);
    EXPECT_EQ(numFormatNfTimeToString(&date, text.data()), text.data());
    EXPECT_STREQ(text.data(), c.text);
    EXPECT_TRUE(text.guardsIntact());
  }
}

// A negative argument gives a moment in the past. The microseconds are kept, so the distance to
// the time now is a whole number of seconds plus the time that has run since the call.
timeval secondsFromNow(long seconds) {
  timeval now;
  gettimeofday(&now, nullptr);
  now.tv_sec += seconds;
  return now;
}

TEST_F(NumFormatTime, ElapsedTimeSinceAControlledStart) {
  struct Case {
    long startOffset;         // seconds from now
    long wholeSeconds;        // the elapsed time expected
    unsigned char hourByte;   // its hours as one byte
  };
  // The hour byte holds the hours modulo 256: 300 - 256 = 44. A start 60 seconds ahead gives 86400
  // - 60 = 86340 seconds, which is 23:59:00.
  const Case cases[] = {
      {0, 0, 0},
      {-3725, 3725, 1},                              // 01:02:05
      {-(300L * 3600 + 61), 300L * 3600 + 61, 44},   // 300 hours kept in one byte
      {60, 86400 - 60, 23},                          // a start later than now counts from yesterday
  };
  for (const Case &c : cases) {
    const timeval start = secondsFromNow(c.startOffset);
    // The time bytes start as 0xEE, a value that no case expects, so a byte that the function
    // fails to set shows up in the checks below.
    nfDate elapsed = {{0x07, 0xD0}, 6, 15, 0xEE, 0xEE, 0xEE};
    timeval now = {0, 0};
    numCalcElapsedTime(&elapsed, &now, &start);
    // For the start that lies 60 seconds ahead this holds only if the returned time has been moved
    // past the start, as the plain clock reading would be smaller.
    EXPECT_GE(now.tv_sec, start.tv_sec) << c.startOffset;  // the time now was read
    // The clock may pass one second boundary between start and the call.
    long seconds = elapsed.minute * 60L + elapsed.second;
    // Only minutes and seconds are compared here: 3725 leaves 125, which is 2 * 60 + 5. The hour
    // can be compared exactly below because none of the cases lies within a second of the next
    // full hour.
    long expected = c.wholeSeconds % 3600;
    EXPECT_TRUE(seconds == expected || seconds == expected + 1) << c.startOffset << ": " << seconds;
    EXPECT_EQ(elapsed.hour, c.hourByte) << c.startOffset;
    // The date bytes are not touched.
    EXPECT_EQ(elapsed.year[0], 0x07);
    EXPECT_EQ(elapsed.year[1], 0xD0);
    EXPECT_EQ(elapsed.month, 6);
    EXPECT_EQ(elapsed.day, 15);
  }
}

// ---- Transfer rates ---------------------------------------------------------------------

using NumXferRate = NumberFormat;

TEST_F(NumXferRate, KilobytesPerSecondWithTwoDecimals) {
  struct Case {
    unsigned long long bytes;
    double microseconds;
    const char *text;
  };
  // The rate is bytes / 1024 divided by the seconds: 1024000 bytes are 1000 KB, and in half a
  // second that makes 2,000.00. A time of zero or less gives 0.00 instead of a division. The
  // capped rate is 18446744073709551615 read as hundredths, 26 characters, so the buffer needs at
  // least 27 bytes.
  const Case cases[] = {
      {123456, 0, "0.00"},  // no time
      {0, 1e6, "0.00"},
      {1024, 1e6, "1.00"},
      {1536, 1e6, "1.50"},
      {1023, 1e6, "0.99"},  // truncated, not rounded
      {1024000, 5e5, "2,000.00"},
      {1ull << 40, 1e6, "1,073,741,824.00"},
      {1ull << 52, 2e6, "2,199,023,255,552.00"},  // a rate past 32 bits
      {1ull << 60, 1, "184,467,440,737,095,516.15"},  // past 64 bits: the largest value
      {1024, -1e6, "0.00"},                     // a negative time
  };
  for (const Case &c : cases) {
    GuardedBuffer out(NUM_RATE_TEXT_SIZE);
    EXPECT_EQ(numCalcXferRate(make64(c.bytes), c.microseconds, out.data()), out.data());
    EXPECT_STREQ(out.data(), c.text) << c.bytes << " in " << c.microseconds;
    EXPECT_TRUE(out.guardsIntact()) << c.bytes << " in " << c.microseconds;
  }
  use('.', ',');
  char out[NUM_RATE_TEXT_SIZE];
  EXPECT_STREQ(numCalcXferRate(make64(1024000), 5e5, out), "2.000,00");
}

TEST_F(NumXferRate, TracesUnderTxn) {
  CapturedStream trace;
  traceTo(trace.stream());
  char out[NUM_RATE_TEXT_SIZE];
  Trace[TR_TXN] = 0;
  numCalcXferRate(make64(1536), 1e6, out);
  EXPECT_EQ(trace.text(), "");
  Trace[TR_TXN] = 1;
  numCalcXferRate(make64(1536), 1e6, out);
  // One call writes both lines. 1536 bytes are 1.50 KB, and the second line shows the rate in
  // hundredths, 150, from which the text 1.50 is made.
  EXPECT_EQ(trace.text(),
            "xferTime/1000000 =     1.00, Kbytes =     1.50\n"
            "kilobytes / xferTime * 100 =   150.00\n");
}

TEST_F(NumXferRate, OnlyTheRate) {
  struct Case {
    unsigned long long bytes;
    double microseconds;
    double rate;
  };
  // This function returns the rate as a double, without cutting it to hundredths or capping it:
  // 1536 bytes in half a second give 1.5 / 0.5 = 3. No time gives 0 here too, not infinity.
  const Case cases[] = {
      {123456, 0, 0},
      {1024, 1e6, 1},
      {1536, 5e5, 3},
      {1ull << 40, 2e6, 536870912},
      {18446744073709551615ull, 1e6, 18446744073709551615.0 / 1024},
  };
  for (const Case &c : cases) {
    // Allows a difference of a few units in the last place, since the order of the divisions may
    // affect the final bits.
    EXPECT_DOUBLE_EQ(numCalcOnlyXferRate(make64(c.bytes), c.microseconds), c.rate) << c.bytes;
  }
}

}  // namespace
