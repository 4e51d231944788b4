/*
 * Checks a set of date and time routines against hand-written tables and against the C library,
 * which serves as an independent second opinion. Tests that depend on the locale share two
 * globals: a test sets optFormats, setDateFmt and setTimeFmt derive the formats in nls from it,
 * and the parsing and formatting calls then work from nls, so the formats must be in place before
 * the call under test. The fixture saves and restores both globals around each of its tests. The
 * tests of arithmetic, conversion and format validation pass all their input as arguments and need
 * no fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bigendian.h"
#include "dates.h"
#include "nls.h"
#include "optformats.h"
#include "support.h"

namespace {

// Gives the text used both for comparing dates and for failure messages. The year goes through
// GetTwo because it is stored as two bytes. Even 0xEE in each of the other fields prints as 238
// and fits the buffer.
std::string show(const nfDate &date) {
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", GetTwo(date.year), date.month, date.day,
                date.hour, date.minute, date.second);
  return text;
}

// Compares the raw bytes, so the time of day counts as much as the date: two values for the same
// day with different hours are not the same.
bool sameDate(const nfDate &a, const nfDate &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A date filled with a pattern that no parse writes, to see what a parse
// touched.
nfDate sentinel() { return makeDate(4660, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE); }

// The calendar date k days after y-m-d, from the C library (noon UTC, so no
// time-zone or daylight-saving shift can move the day).
nfDate libraryDatePlus(int year, int month, int day, long days) {
  struct tm value = {};
  value.tm_year = year - 1900;
  value.tm_mon = month - 1;
  // The month starts at its first day, and the day is added later as seconds together with the
  // offset, so one sum covers both.
  value.tm_mday = 1;
  value.tm_hour = 12;
  // For 2000-02-28 plus 2 days this adds 27 + 2 = 29 days to noon on 1 February and reaches 1
  // March, since that February has 29 days.
  time_t seconds = timegm(&value) + (static_cast<time_t>(day - 1) + days) * 86400;
  struct tm out = {};
  gmtime_r(&seconds, &out);
  // The noon used for counting is dropped and the result is at midnight. A caller that expects
  // another time of day has to set it afterwards.
  return makeDate(out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, 0, 0, 0);
}

// Whole days since 1970-01-01. Noon adds half a day that the division cuts off: noon on 1970-01-02
// is 129600 seconds, which gives 1.
long libraryDayNumber(const nfDate &date) {
  struct tm value = {};
  value.tm_year = GetTwo(date.year) - 1900;
  value.tm_mon = date.month - 1;
  value.tm_mday = date.day;
  value.tm_hour = 12;
  return static_cast<long>(timegm(&value) / 86400);
}

// Keeps the locale object and the format options as they were.
class DatesTest : public ::testing::Test {
 protected:
  // Tests change these globals directly, some by emptying a format string, so full copies are
  // taken before each test; otherwise one test's format would leak into the next.
  void SetUp() override {
    savedNls_ = nls;
    savedFormats_ = optFormats;
  }
  void TearDown() override {
    nls = savedNls_;
    optFormats = savedFormats_;
  }
  // The options must be stored before the two setters run, because the setters derive the nls
  // fields from them. Both formats are set even where a test needs one, so that nothing depends on
  // the state before the test.
  static void useFormats(int dateFormat, int timeFormat) {
    optFormats.dateFormat = dateFormat;
    optFormats.timeFormat = timeFormat;
    setDateFmt(&nls);
    setTimeFmt(&nls);
  }

 private:
  NlsInfoObject savedNls_;
  optFormatValues savedFormats_;
};

// --- Locale formats -----------------------------------------------------------

TEST_F(DatesTest, DateFormatOptionChoosesFormatAndSeparator) {
  struct Case {
    int value;
    const char *format;
    char separator;
  };
  const Case cases[] = {
      {0, "%m/%d/%Y", '/'}, {1, "%m/%d/%Y", '/'}, {2, "%d-%m-%Y", '-'},
      {3, "%Y-%m-%d", '-'}, {4, "%d.%m.%Y", '.'}, {5, "%Y.%m.%d", '.'},
  };
  for (const Case &c : cases) {
    optFormats.dateFormat = c.value;
    setDateFmt(&nls);
    EXPECT_STREQ(nls.dateFormat, c.format) << c.value;
    EXPECT_EQ(nls.dateSep, c.separator) << c.value;
    // Ties the two parts together: each format that an option value can select must also pass the
    // validator.
    EXPECT_EQ(validateDateFmtStr(nls.dateFormat), 1) << c.value;
  }
}

TEST_F(DatesTest, TimeFormatOptionChoosesFormatSeparatorAndAmPmTexts) {
  struct Case {
    int value;
    const char *format;
    char separator;
    const char *am;
    const char *pm;
  };
  // Value 4 comes first on purpose. It fills the AM and PM texts, so the 24-hour values after it
  // pass only if setTimeFmt clears those texts again.
  const Case cases[] = {
      {4, "%I:%M:%S%p", ':', "AM", "PM"}, {0, "%H:%M:%S", ':', "", ""}, {1, "%H:%M:%S", ':', "", ""},
      {2, "%H,%M,%S", ',', "", ""},       {3, "%H.%M.%S", '.', "", ""},
  };
  for (const Case &c : cases) {
    optFormats.timeFormat = c.value;
    setTimeFmt(&nls);
    EXPECT_STREQ(nls.timeFormat, c.format) << c.value;
    EXPECT_EQ(nls.timeSep, c.separator) << c.value;
    EXPECT_STREQ(nls.amText, c.am) << c.value;
    EXPECT_STREQ(nls.pmText, c.pm) << c.value;
    EXPECT_EQ(validateTimeFmtStr(nls.timeFormat), 1) << c.value;
  }
}

TEST_F(DatesTest, FormatValueOutOfRangeKeepsThePreviousFormat) {
  // Formats 4 and 4 make a good starting point because they differ from those of value 0 and have
  // AM and PM texts. A fall back to a default would therefore show up.
  useFormats(4, 4);
  // The valid date values are 0 to 5, so -1 and 6 are the nearest ones outside. Time formats end
  // at 4, which is why the loop below uses 5.
  for (int value : {-1, 6, 99}) {
    optFormats.dateFormat = value;
    setDateFmt(&nls);
    EXPECT_STREQ(nls.dateFormat, "%d.%m.%Y");
    EXPECT_EQ(nls.dateSep, '.');
  }
  for (int value : {-1, 5, 99}) {
    optFormats.timeFormat = value;
    setTimeFmt(&nls);
    EXPECT_STREQ(nls.timeFormat, "%I:%M:%S%p");
    EXPECT_EQ(nls.timeSep, ':');
    EXPECT_STREQ(nls.amText, "AM");
    EXPECT_STREQ(nls.pmText, "PM");
  }
}

// --- dateParse ------------------------------------------------------------------

struct DateCase {
  const char *text;
  int year, month, day;  // year 0: refused
};

// Runs each text through dateParse under the formats set by the caller. A refused text must return
// 2 and leave the date untouched; an accepted one must return 0 and change nothing but year, month
// and day.
void expectDates(const std::vector<DateCase> &cases, const char *context) {
  for (const DateCase &c : cases) {
    // A fresh sentinel for each case keeps a date written by an earlier case from hiding a missing
    // or unwanted write.
    nfDate date = sentinel();
    int rc = dateParse(c.text, &date);
    if (c.year == 0) {
      EXPECT_EQ(rc, 2) << context << " \"" << c.text << "\"";
      EXPECT_TRUE(sameDate(date, sentinel())) << context << " \"" << c.text << "\" wrote " << show(date);
    } else {
      // Starting from the sentinel leaves 0xEE in hour, minute and second, so the comparison also
      // fails if the parse touches the time of day.
      nfDate expected = sentinel();
      SetTwo(expected.year, static_cast<uint16_t>(c.year));
      expected.month = static_cast<unsigned char>(c.month);
      expected.day = static_cast<unsigned char>(c.day);
      EXPECT_EQ(rc, 0) << context << " \"" << c.text << "\"";
      EXPECT_EQ(show(date), show(expected)) << context << " \"" << c.text << "\"";
    }
  }
}

TEST_F(DatesTest, DateFormat1ReadsTwoDigitYearsAndTheCalendar) {
  useFormats(1, 1);
  // The table pins the edges of the year rule: 0 becomes 2000, 89 becomes 2089 and 90 becomes
  // 1990, while 100 and 1989 are refused and 1990 is taken as written. 65535 is the largest year;
  // 65536 would wrap to 0 in 16 bits and must be refused. 2000 is a leap year and 2100 is not, so
  // only the first has a 29 February.
  expectDates(
      {
          {"12/31/99", 1999, 12, 31}, {"1/2/89", 2089, 1, 2},      {"1/1/0", 2000, 1, 1},
          {"1/1/90", 1990, 1, 1},     {"1/1/1990", 1990, 1, 1},    {"07/04/1999", 1999, 7, 4},
          {"2/29/2000", 2000, 2, 29}, {"2/29/1996", 1996, 2, 29},  {"2/28/2100", 2100, 2, 28},
          {"12/31/65535", 65535, 12, 31},
          {"7/4/1900", 0, 0, 0},      {"1/1/100", 0, 0, 0},        {"1/1/1989", 0, 0, 0},
          {"1/1/-1", 0, 0, 0},        {"2/29/2100", 0, 0, 0},      {"2/29/1999", 0, 0, 0},
          {"2/30/2000", 0, 0, 0},     {"4/31/2000", 0, 0, 0},      {"1/32/2000", 0, 0, 0},
          {"0/1/2000", 0, 0, 0},      {"13/1/2000", 0, 0, 0},      {"1/0/2000", 0, 0, 0},
          {"12/31", 0, 0, 0},         {"", 0, 0, 0},               {"12-31-1999", 0, 0, 0},
          {"a/b/c", 0, 0, 0},         {"1/1/65536", 0, 0, 0},      {"1/1/99999999999999", 0, 0, 0},
          {"99999999999/1/2000", 0, 0, 0},
      },
      "DATEFORMAT 1");
}

TEST_F(DatesTest, OtherDateFormatsReadTheirFieldOrderAndSeparator) {
  struct FormatCases {
    int value;
    std::vector<DateCase> cases;
  };
  // The refused rows come in two kinds: the right separator with the fields in another order, such
  // as 12-31-1999 where the month would be 31, and the right order with another separator.
  const FormatCases formats[] = {
      {0, {{"12/31/1999", 1999, 12, 31}, {"31/12/1999", 0, 0, 0}}},
      {2, {{"31-12-1999", 1999, 12, 31}, {"4-7-89", 2089, 7, 4}, {"12-31-1999", 0, 0, 0}, {"31/12/1999", 0, 0, 0}}},
      {3, {{"1999-12-31", 1999, 12, 31}, {"89-7-4", 2089, 7, 4}, {"31-12-1999", 0, 0, 0}, {"1999.12.31", 0, 0, 0}}},
      {4, {{"31.12.1999", 1999, 12, 31}, {"29.2.2000", 2000, 2, 29}, {"12.31.1999", 0, 0, 0}, {"31-12-1999", 0, 0, 0}}},
      {5, {{"1999.12.31", 1999, 12, 31}, {"2100.2.29", 0, 0, 0}, {"31.12.1999", 0, 0, 0}, {"1999/12/31", 0, 0, 0}}},
  };
  for (const FormatCases &f : formats) {
    useFormats(f.value, 1);
    // The joined string is a temporary that lives until the end of this statement, so the pointer
    // stays valid throughout the call.
    expectDates(f.cases, ("DATEFORMAT " + std::to_string(f.value)).c_str());
  }
}

TEST_F(DatesTest, DateParseKeepsTheTimeOfDay) {
  useFormats(1, 1);
  nfDate date = makeDate(2001, 2, 3, 4, 5, 6);
  ASSERT_EQ(dateParse("12/31/99", &date), 0);
  EXPECT_EQ(show(date), "1999-12-31 04:05:06");
}

TEST_F(DatesTest, WithoutADateFormatNothingParses) {
  // Empties the format in nls directly, since no option value in these tests yields an empty one.
  // TearDown puts the old format back.
  nls.dateFormat[0] = '\0';
  nfDate date = sentinel();
  EXPECT_EQ(dateParse("12/31/99", &date), 2);
  EXPECT_TRUE(sameDate(date, sentinel()));
}

// The local date now, taken until the day does not change while fn runs.
template <typename Fn>
nfDate todayAround(Fn fn) {
  for (;;) {
    nfDate before, after;
    dateLocal(&before);
    fn();
    dateLocal(&after);
    // A difference of 0 means no midnight fell between the two readings. Otherwise fn runs again,
    // so it must be repeatable and must not rely on running once. The returned date carries the
    // time of day from before fn.
    if (dateSub(&after, &before) == 0) return before;
  }
}

TEST_F(DatesTest, PlusTextCountsDaysFromTodayWithTheCurrentTime) {
  useFormats(1, 1);
  struct Case {
    const char *text;
    long days;
  };
  // Text after the plus sign that is not a count, and a negative count, both act as 0 days and
  // still succeed. 40000 is more than a signed 16-bit number can hold.
  const Case cases[] = {{"+0", 0}, {"+1", 1}, {"+366", 366}, {"+40000", 40000}, {"+abc", 0}, {"+-5", 0}};
  for (const Case &c : cases) {
    nfDate date = sentinel();
    int rc = 0;
    nfDate today = todayAround([&] { rc = dateParse(c.text, &date); });
    EXPECT_EQ(rc, 0) << c.text;
    nfDate expected = libraryDatePlus(GetTwo(today.year), today.month, today.day, c.days);
    // Only the first ten characters, the date part, are compared, because the library date is at
    // midnight while the parsed one carries the current time.
    EXPECT_EQ(show(date).substr(0, 10), show(expected).substr(0, 10)) << c.text;
    // The time of day is now's: at most a few seconds after today's reading.
    int seconds = (date.hour * 60 + date.minute) * 60 + date.second;
    int todaySeconds = (today.hour * 60 + today.minute) * 60 + today.second;
    // Plain seconds since midnight can be compared here because todayAround has ruled out a change
    // of day during the parse.
    EXPECT_GE(seconds, todaySeconds) << c.text;
    EXPECT_LE(seconds, todaySeconds + 5) << c.text;
  }
  nfDate date;
  EXPECT_EQ(dateParse("+99999999999999", &date), 0);
  nfDate plus;
  dateSetPlusInfinite(&plus);
  // A count too large for the calendar still returns 0 but gives plus infinity. All bytes must
  // match, so the current time of day is not kept in this case.
  EXPECT_TRUE(sameDate(date, plus)) << show(date);
}

// --- timeParse ------------------------------------------------------------------

struct TimeCase {
  const char *text;
  int hour, minute, second;  // hour -1: refused
};

// Works like expectDates for the other half of the value: here year, month and day must keep the
// sentinel's bytes. Refusal is marked by a negative hour because hour 0 is valid.
void expectTimes(const std::vector<TimeCase> &cases, const char *context) {
  for (const TimeCase &c : cases) {
    nfDate date = sentinel();
    int rc = timeParse(c.text, &date);
    if (c.hour < 0) {
      EXPECT_EQ(rc, 2) << context << " \"" << c.text << "\"";
      EXPECT_TRUE(sameDate(date, sentinel())) << context << " \"" << c.text << "\" wrote " << show(date);
    } else {
      nfDate expected = sentinel();
      expected.hour = static_cast<unsigned char>(c.hour);
      expected.minute = static_cast<unsigned char>(c.minute);
      expected.second = static_cast<unsigned char>(c.second);
      EXPECT_EQ(rc, 0) << context << " \"" << c.text << "\"";
      EXPECT_EQ(show(date), show(expected)) << context << " \"" << c.text << "\"";
    }
  }
}

TEST_F(DatesTest, TimeFormat1ReadsHourMinuteAndSecond) {
  useFormats(1, 1);
  // Left-out minutes and seconds are written as 0 rather than left alone. A blank ends the time
  // and the rest is ignored, so "14:30 later" is read, but a letter directly after a number or a
  // blank in front is refused.
  expectTimes(
      {
          {"14", 14, 0, 0},          {"14:30", 14, 30, 0},     {"14:30:15", 14, 30, 15},
          {"0:00:00", 0, 0, 0},      {"23:59:59", 23, 59, 59}, {"14 ", 14, 0, 0},
          {"14:30 later", 14, 30, 0},
          {"25:00:00", -1, 0, 0},    {"14:60", -1, 0, 0},      {"24:00:00", -1, 0, 0},
          {"14:30:60", -1, 0, 0},    {"-1:00:00", -1, 0, 0},   {"", -1, 0, 0},
          {"14x", -1, 0, 0},         {"14:30x", -1, 0, 0},     {" 14", -1, 0, 0},
          {"14.30.00", -1, 0, 0},    {"99999999999:00:00", -1, 0, 0},
      },
      "TIMEFORMAT 1");
}

TEST_F(DatesTest, TimeFormats2And3UseTheirSeparators) {
  useFormats(1, 2);
  expectTimes({{"14,30,15", 14, 30, 15}, {"14,30", 14, 30, 0}, {"14:30:15", -1, 0, 0}}, "TIMEFORMAT 2");
  useFormats(1, 3);
  expectTimes({{"14.30.15", 14, 30, 15}, {"9", 9, 0, 0}, {"14,30,15", -1, 0, 0}}, "TIMEFORMAT 3");
}

TEST_F(DatesTest, TimeFormat4ReadsTheTwelveHourClock) {
  useFormats(1, 4);
  // PM adds 12 to the hour except at 12, so 1:05 PM is 13:05 and 12:30 PM stays 12:30. Hours run
  // from 1 to 12 and the marker is required, in either case. A full time may have the marker
  // attached, but a shortened one needs a blank before it: "2 pm" is read and "2pm" is refused.
  expectTimes(
      {
          {"1:05:00pm", 13, 5, 0},    {"12:30:00PM", 12, 30, 0},  {"11:59:59am", 11, 59, 59},
          {"1:05:00 PM", 13, 5, 0},   {"1:05:00Am", 1, 5, 0},     {"2 pm", 14, 0, 0},
          {"2:30 pm", 14, 30, 0},
          // 12 AM keeps the hour as read.
          {"12:00:00AM", 12, 0, 0},
          {"13:00:00AM", -1, 0, 0},   {"0:30:00AM", -1, 0, 0},    {"1:05:00", -1, 0, 0},
          {"1:05:00xm", -1, 0, 0},    {"1:05:00pmx", -1, 0, 0},   {"2", -1, 0, 0},
          {"2:30", -1, 0, 0},         {"2:30pm", -1, 0, 0},       {"2pm", -1, 0, 0},
      },
      "TIMEFORMAT 4");
}

TEST_F(DatesTest, WithoutATimeFormatNothingParses) {
  nls.timeFormat[0] = '\0';
  nfDate date = sentinel();
  EXPECT_EQ(timeParse("14:30:00", &date), 2);
  EXPECT_TRUE(sameDate(date, sentinel()));
}

// --- Arithmetic -----------------------------------------------------------------

TEST(DateArithmetic, IncrAndSubAgreeWithTheCLibraryOverEveryDayOf1990To2089) {
  // The offsets surround the lengths of one month, two months and a year, and include 1461, four
  // years with one leap day. The largest, 40000, stays below 65536 so that dateSub can give it
  // back whole.
  const long offsets[] = {0, 1, 2, 27, 28, 29, 30, 31, 59, 60, 61, 365, 366, 730, 1461, 10000, 40000};
  nfDate first = makeDate(1990, 1, 1);
  // Mismatches are counted and only the first is described, since the loops make over 600,000
  // checks and a failure for each would bury the cause.
  int mismatches = 0;
  std::string firstMismatch;
  // The loop steps with dateIncr itself, using the same object for input and result.
  for (nfDate day = first; GetTwo(day.year) < 2090; dateIncr(&day, 1, &day)) {
    int year = GetTwo(day.year);
    for (long k : offsets) {
      nfDate sum;
      dateIncr(&day, static_cast<int32_t>(k), &sum);
      nfDate expected = libraryDatePlus(year, day.month, day.day, k);
      int back = dateSub(&sum, &day);
      if (!sameDate(sum, expected) || back != k) {
        if (mismatches++ == 0) firstMismatch = show(day) + " + " + std::to_string(k) + " = " + show(sum);
      }
    }
    // Checks dateSub a second way, from one fixed start day with a growing distance, against day
    // numbers that come from the C library alone.
    long fromFirst = libraryDayNumber(day) - libraryDayNumber(first);
    if (dateSub(&day, &first) != fromFirst) {
      if (mismatches++ == 0) firstMismatch = show(day) + " - 1990-01-01";
    }
  }
  EXPECT_EQ(mismatches, 0) << "first: " << firstMismatch;
}

TEST(DateArithmetic, IncrKeepsTheTimeOfDayAndCarriesPastManyYears) {
  nfDate date = makeDate(2000, 1, 1, 23, 59, 58);
  nfDate sum;
  dateIncr(&date, 100000, &sum);  // more days than the 16-bit half of a day number
  nfDate expected = libraryDatePlus(2000, 1, 1, 100000);
  // libraryDatePlus returns midnight, so the time that dateIncr should carry over is filled in by
  // hand.
  expected.hour = 23;
  expected.minute = 59;
  expected.second = 58;
  EXPECT_EQ(show(sum), show(expected));

  dateIncr(&date, 366, &date);  // the result may be the date itself
  // 2000 is a leap year, so 366 days after 1 January is exactly 1 January 2001.
  EXPECT_EQ(show(date), "2001-01-01 23:59:58");
}

TEST(DateArithmetic, IncrEdgeCases) {
  nfDate minus, plus;
  dateSetMinusInfinite(&minus);
  dateSetPlusInfinite(&plus);
  struct Case {
    const char *name;
    nfDate date;
    int32_t days;
    nfDate expected;
  };
  // A negative count leaves the date as it is, and both infinities absorb any count here. Year
  // 65535 belongs to plus infinity, so 65534-12-31 is the last ordinary day; one step further
  // gives plus infinity and drops the time of day.
  const Case cases[] = {
      {"negative count", makeDate(2000, 3, 1, 1, 2, 3), -1, makeDate(2000, 3, 1, 1, 2, 3)},
      {"minus infinity", minus, 10, minus},
      {"plus infinity", plus, 10, plus},
      {"beyond the last year", makeDate(2000, 1, 1, 1, 2, 3), INT32_MAX, plus},
      {"into year 65535", makeDate(65534, 12, 31), 1, plus},
      {"last day", makeDate(65534, 12, 30), 1, makeDate(65534, 12, 31)},
  };
  for (const Case &c : cases) {
    nfDate sum;
    dateIncr(&c.date, c.days, &sum);
    EXPECT_EQ(show(sum), show(c.expected)) << c.name;
  }
}

TEST(DateArithmetic, SubEdgeCases) {
  struct Case {
    nfDate later, earlier;
    int days;
  };
  // Differences count calendar days and ignore the time: one second before midnight to midnight is
  // 1. An earlier first date gives 0, not a negative number. The last row is 200 years of 365 days
  // plus 49 leap days, 73049, as 1900 has no leap day; it comes back as 7513.
  const Case cases[] = {
      {makeDate(2000, 3, 1), makeDate(2000, 3, 1), 0},
      {makeDate(2000, 3, 1), makeDate(2000, 2, 28), 2},
      {makeDate(1999, 3, 1), makeDate(1999, 2, 28), 1},
      {makeDate(2000, 2, 28), makeDate(2000, 3, 1), 0},
      {makeDate(2001, 1, 1), makeDate(2000, 12, 31, 23, 59, 59), 1},
      {makeDate(2000, 12, 31, 0, 0, 0), makeDate(2000, 12, 31, 23, 59, 59), 0},
      {makeDate(2000, 1, 1), makeDate(2001, 1, 1), 0},
      // The count is kept in 16 bits: 73049 days come back as 73049 - 65536.
      {makeDate(2100, 1, 1), makeDate(1900, 1, 1), 73049 - 65536},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dateSub(&c.later, &c.earlier), c.days) << show(c.later) << " - " << show(c.earlier);
  }
}

TEST(DateArithmetic, CmpOrdersTheInfinitiesAroundEveryDate) {
  std::vector<nfDate> ordered(1);
  dateSetMinusInfinite(&ordered[0]);
  // The dates are listed in ascending order, which the loops below rely on. Years 255 and 256 are
  // stored as 00 FF and 01 00, so a comparison that started with the low byte would order them
  // wrongly.
  for (const nfDate &date : {makeDate(255, 12, 31, 23, 59, 59), makeDate(256, 1, 1), makeDate(1990, 1, 1),
                             makeDate(1990, 1, 1, 0, 0, 1), makeDate(1990, 1, 1, 0, 1, 0),
                             makeDate(1990, 1, 1, 1, 0, 0), makeDate(1990, 1, 2), makeDate(1990, 2, 1),
                             makeDate(2089, 12, 31, 23, 59, 59)}) {
    ordered.push_back(date);
  }
  nfDate plus;
  dateSetPlusInfinite(&plus);
  ordered.push_back(plus);
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      int rc = dateCmp(&ordered[i], &ordered[j]);
      int expected = i < j ? -1 : i > j ? 1 : 0;
      // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1 first.
      // Each pair is tried both ways round, and each date against itself.
      EXPECT_EQ((rc > 0) - (rc < 0), expected) << show(ordered[i]) << " vs " << show(ordered[j]);
    }
  }
}

TEST(DateArithmetic, InfinitiesHaveTheirBytes) {
  nfDate date = makeDate(1999, 1, 2, 3, 4, 5);
  // The date starts with no zero in month, day or time, so a byte that the call failed to clear
  // would be seen.
  dateSetMinusInfinite(&date);
  const unsigned char zero[7] = {};
  EXPECT_EQ(std::memcmp(&date, zero, 7), 0);
  dateSetPlusInfinite(&date);
  const unsigned char plus[7] = {0xFF, 0xFF, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&date, plus, 7), 0);
}

// --- Formatting -----------------------------------------------------------------

TEST_F(DatesTest, PsDateFormatWritesTheLocaleFormats) {
  struct Case {
    int dateFormat, timeFormat;
    nfDate date;
    const char *dateText, *timeText;
  };
  const nfDate july4 = makeDate(1999, 7, 4, 14, 5, 9);
  nfDate minus;
  dateSetMinusInfinite(&minus);
  nfDate plus;
  dateSetPlusInfinite(&plus);
  // The year is printed without leading zeros: 99 stays two digits and the year 0 of minus
  // infinity a single one. On the 12-hour clock 14:05 becomes 02:05 PM and 0:30 becomes 12:30 AM.
  const Case cases[] = {
      {3, 1, july4, "1999-07-04", "14:05:09"},
      {1, 2, july4, "07/04/1999", "14,05,09"},
      {2, 3, july4, "04-07-1999", "14.05.09"},
      {4, 4, july4, "04.07.1999", "02:05:09PM"},
      {5, 4, makeDate(2000, 1, 2, 0, 30, 0), "2000.01.02", "12:30:00AM"},
      // Dates of 8 characters or fewer get two blanks.
      {1, 1, makeDate(99, 7, 4), "07/04/99  ", "00:00:00"},
      {1, 1, minus, "00/00/0  ", "00:00:00"},
      {1, 1, plus, "00/00/65535", "00:00:00"},
  };
  for (const Case &c : cases) {
    useFormats(c.dateFormat, c.timeFormat);
    char dateText[DATE_TEXT_SIZE];
    char timeText[DATE_TEXT_SIZE];
    psDateFormat(&c.date, dateText, timeText);
    EXPECT_STREQ(dateText, c.dateText) << show(c.date);
    EXPECT_STREQ(timeText, c.timeText) << show(c.date);
  }
}

TEST_F(DatesTest, PsDateFormatPadsShortFormatsAndEmptyOnes) {
  const nfDate july4 = makeDate(1999, 7, 4, 14, 5, 9);
  char dateText[DATE_TEXT_SIZE];
  // This format is written straight into nls because none of the option values selects a two-digit
  // year.
  std::strcpy(nls.dateFormat, "%y-%m-%d");
  ASSERT_EQ(validateDateFmtStr(nls.dateFormat), 1);
  // A null pointer for one of the two texts means that half is not wanted.
  psDateFormat(&july4, dateText, nullptr);
  EXPECT_STREQ(dateText, "99-07-04  ");
  nls.dateFormat[0] = '\0';
  psDateFormat(&july4, dateText, nullptr);
  // An empty format gives an empty date, which is also short enough to get the two blanks.
  EXPECT_STREQ(dateText, "  ");
  // A result that does not fit the field leaves it empty rather than undefined.
  std::strcpy(nls.timeFormat, "%Y%Y%Y");
  char timeText[DATE_TEXT_SIZE];
  // Filled with x so that the empty string expected below can only come from a terminator that the
  // call wrote.
  std::memset(timeText, 'x', sizeof timeText);
  psDateFormat(&july4, nullptr, timeText);
  EXPECT_STREQ(timeText, "");
}

TEST_F(DatesTest, FormattedTextsAgreeWithStrftime) {
  // These years have four digits, so the dates come out ten characters long and neither padding
  // nor missing leading zeros can set the two results apart. The times cover midnight, noon and
  // the last second of a day.
  const nfDate dates[] = {makeDate(1990, 1, 1), makeDate(1999, 12, 31, 23, 59, 59), makeDate(2089, 2, 28, 12, 0, 0),
                          makeDate(2024, 2, 29, 0, 0, 1)};
  for (int dateFormat = 1; dateFormat <= 5; ++dateFormat) {
    for (int timeFormat = 1; timeFormat <= 4; ++timeFormat) {
      useFormats(dateFormat, timeFormat);
      for (const nfDate &date : dates) {
        struct tm value = {};
        value.tm_year = GetTwo(date.year) - 1900;
        value.tm_mon = date.month - 1;
        value.tm_mday = date.day;
        value.tm_hour = date.hour;
        value.tm_min = date.minute;
        value.tm_sec = date.second;
        char expectedDate[64], expectedTime[64];
        std::strftime(expectedDate, sizeof expectedDate, nls.dateFormat, &value);
        std::strftime(expectedTime, sizeof expectedTime, nls.timeFormat, &value);
        char dateText[DATE_TEXT_SIZE], timeText[DATE_TEXT_SIZE];
        dateFmt(&date, dateText, timeText);
        EXPECT_STREQ(dateText, expectedDate) << show(date);
        EXPECT_STREQ(timeText, expectedTime) << show(date);
        char both[DATE_TIME_TEXT_SIZE];
        EXPECT_EQ(dateNfDateToString(&date, both), both);
        // The combined text is the date, one blank and the time, and the call returns the buffer
        // it was given.
        EXPECT_EQ(std::string(both), std::string(expectedDate) + " " + expectedTime);
      }
    }
  }
}

TEST_F(DatesTest, DateTimeToStringUsesLocalTime) {
  useFormats(1, 1);
  // The last value is beyond the range of a signed 32-bit number, so a time cut to 32 bits would
  // show. The expected text is computed with localtime_r, so the test holds in any time zone.
  const time_t moments[] = {0, 946684799, 1700000000, 4102444800};
  for (time_t moment : moments) {
    struct tm local = {};
    localtime_r(&moment, &local);
    char expected[64];
    std::strftime(expected, sizeof expected, "%m/%d/%Y %H:%M:%S", &local);
    char text[DATE_TIME_TEXT_SIZE];
    EXPECT_EQ(dateTimeToString(&moment, text), text);
    EXPECT_STREQ(text, expected) << moment;
  }
}

// --- Conversions ----------------------------------------------------------------

TEST(DateConversions, TmRoundTrip) {
  struct tm value = {};
  // struct tm counts years from 1900 and months from 0, so 124 and 1 mean February 2024. The
  // conversion has to shift both.
  value.tm_year = 124;
  value.tm_mon = 1;
  value.tm_mday = 29;
  value.tm_hour = 23;
  value.tm_min = 58;
  value.tm_sec = 57;
  value.tm_wday = 4;
  value.tm_yday = 59;
  nfDate date;
  dateConvert(&value, &date);
  EXPECT_EQ(show(date), "2024-02-29 23:58:57");
  // The year is stored high byte first: 0x07E8 is 7 * 256 + 232 = 2024. The other five fields take
  // one byte each.
  const unsigned char bytes[7] = {0x07, 0xE8, 2, 29, 23, 58, 57};
  EXPECT_EQ(std::memcmp(&date, bytes, 7), 0);

  struct tm back;
  // The pattern makes a field that the conversion skips stand out, since no expected value below
  // matches it.
  std::memset(&back, 0x55, sizeof back);
  dateNFDate2Tm(&back, &date);
  EXPECT_EQ(back.tm_year, 124);
  EXPECT_EQ(back.tm_mon, 1);
  EXPECT_EQ(back.tm_mday, 29);
  EXPECT_EQ(back.tm_hour, 23);
  EXPECT_EQ(back.tm_min, 58);
  EXPECT_EQ(back.tm_sec, 57);
  // The weekday and the day of the year do not survive the round trip, as the date has no room for
  // them. They come back as 0 instead of the 4 and 59 put in.
  EXPECT_EQ(back.tm_wday, 0);
  EXPECT_EQ(back.tm_yday, 0);
  EXPECT_EQ(back.tm_isdst, 1);
}

TEST(DateConversions, KvDateRoundTrip) {
  const nfDate date = makeDate(2089, 12, 31, 23, 59, 59);
  kvDate_t graphical;
  // With this pattern in place, the check that pad is 0 proves the conversion writes it.
  std::memset(&graphical, 0x55, sizeof graphical);
  dateNfdateToKvdate(&date, &graphical);
  EXPECT_EQ(graphical.year, 2089);
  EXPECT_EQ(graphical.month, 12);
  EXPECT_EQ(graphical.day, 31);
  EXPECT_EQ(graphical.hour, 23);
  EXPECT_EQ(graphical.minute, 59);
  EXPECT_EQ(graphical.second, 59);
  EXPECT_EQ(graphical.pad, 0);
  nfDate back;
  dateKvdateToNfdate(&graphical, &back);
  EXPECT_TRUE(sameDate(back, date)) << show(back);
}

TEST(DateConversions, DateLocalIsTheLocalTimeNow) {
  for (;;) {
    time_t before = time(nullptr);
    nfDate date;
    dateLocal(&date);
    if (time(nullptr) != before) continue;  // a second passed: read again
    struct tm local = {};
    localtime_r(&before, &local);
    nfDate expected;
    // The expected value is built with dateConvert, whose own result is checked in TmRoundTrip.
    // The year is compared once more below without it.
    dateConvert(&local, &expected);
    EXPECT_EQ(show(date), show(expected));
    EXPECT_EQ(GetTwo(date.year), local.tm_year + 1900);
    break;
  }
}

// --- Format validation ----------------------------------------------------------

TEST(DateFormatValidation, DateFormats) {
  struct Case {
    const char *format;
    int valid;
  };
  // A valid format has day, month and year once each, in any order, with one separator between
  // them; %y and %Y both count as the year. One character may follow the last field, but not two.
  const Case cases[] = {
      {"%m/%d/%Y", 1}, {"%d-%m-%Y", 1}, {"%Y.%m.%d", 1}, {"%y/%m/%d", 1}, {"%d %m %y ", 1},
      {"%m/%d/%Y/", 1},
      {"", 0},          {"%m/%d", 0},     {"%m/%d/%Y/%d", 0}, {"%m/%m/%Y", 0}, {"%m/%d/%d", 0},
      {"%m/%d/%H", 0},  {"%Y/%y/%d", 0},  {"%d%m%Y", 0},      {"m/%d/%Y", 0},  {"%m//%d/%Y", 0},
      {"%m/%d/%", 0},   {"%m/%d/%Y  ", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(validateDateFmtStr(c.format), c.valid) << '"' << c.format << '"';
}

TEST(DateFormatValidation, TimeFormats) {
  struct Case {
    const char *format;
    int valid;
  };
  const Case cases[] = {
      {"%H:%M:%S", 1},    {"%H,%M,%S", 1},   {"%M.%S.%H", 1},    {"%I:%M:%S", 1},   {"%I:%M:%S%p", 1},
      {"%I:%M:%S %p", 1}, {"%H:%M:%S:", 1},
      {"", 0},            {"%H:%M", 0},      {"%H:%M:%S%p", 0},  {"%H:%I:%M:%S", 0}, {"%p:%I:%M:%S", 0},
      {"%I:%M:%p:%S", 0}, {"%H:%H:%S", 0},   {"%H:%M:%S:%S", 0}, {"%H:%M:%d", 0},    {"%I:%M:%S %p ", 0},
      {"%H%M%S", 0},      {"%I:%M:%S %p x", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(validateTimeFmtStr(c.format), c.valid) << '"' << c.format << '"';
}

}  // namespace
