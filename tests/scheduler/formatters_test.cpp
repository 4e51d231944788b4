// The texts of the QUERY SCHEDULE listing: intervals, weekdays and the
// expiration date, in the client's own repository.

#include <gtest/gtest.h>

#include <string>

#include "bigendian.h"
#include "coreinit.h"
#include "kvoc_support.h"
#include "nlmsg.h"
#include "scheduler.h"

using namespace kvoctest;

namespace {

// Sets up the message repository once for the whole program. Googletest runs SetUp before the
// first test, and the formatters then take their words from the repository loaded here, so no test
// has to load it itself.
class RepositoryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(kvCoreInit(), 0);
    std::string source = readFile(std::string(KVO_SOURCE_DIR) + "/data/messages/kvcameng.msg");
    // Must come before nlinit, which is given this same file.
    ASSERT_EQ(writeRepository(dir.file("kvcameng.txt"), source), "");
    ASSERT_EQ(nlinit(dir.file("kvcameng.txt").c_str(), 50, dir.file("errors.log").c_str()), 0);
  }
  // Static, so that the directory object outlives SetUp: nlinit was handed paths inside it, and
  // the tests run later.
  static TempDir dir;
};
TempDir RepositoryEnvironment::dir;
// Registered during static initialisation, ahead of the test run. Googletest owns the object and
// deletes it, so nothing here may.
const auto *environment = ::testing::AddGlobalTestEnvironment(new RepositoryEnvironment);

struct IntervalCase {
  uint32_t unit;
  const char *one;  // count 1
  const char *two;  // count 2
};

class ShowInterval : public ::testing::TestWithParam<IntervalCase> {};

// Both counts share one buffer, so the second call must fully replace the first text: for unit 0,
// "1 Minute " becomes "2 Minutes ". Trailing blanks count in the comparison.
TEST_P(ShowInterval, CountThenWordSingularForOne) {
  const IntervalCase &row = GetParam();
  char text[NL_MSG_BUFFER_SIZE];
  showInterval(1, row.unit, 1, text);
  EXPECT_STREQ(text, row.one);
  showInterval(2, row.unit, 1, text);
  EXPECT_STREQ(text, row.two);
}

// Units 3 to 6 in the singular end with two blanks; 7 and 8 are words
// alone; any other unit is named by its number.
INSTANTIATE_TEST_SUITE_P(Units, ShowInterval,
                         ::testing::Values(IntervalCase{0, "1 Minute ", "2 Minutes "},
                                           IntervalCase{1, "1 Hour ", "2 Hours "},
                                           IntervalCase{2, "1 Day ", "2 Days "},
                                           IntervalCase{3, "1 Week  ", "2 Weeks "},
                                           IntervalCase{4, "1 Month  ", "2 Months "},
                                           IntervalCase{5, "1 Year  ", "2 Years "},
                                           IntervalCase{6, "1 Period  ", "2 Periods "},
                                           IntervalCase{7, "Indefinite", "Indefinite"},
                                           IntervalCase{8, "On demand", "On demand"},
                                           IntervalCase{9, "(unknown unit 9)", "(unknown unit 9)"}));

// Codes 7 and 102 lie just past the weekdays and the group codes, and check that each range ends
// there.
TEST(ShowDayOfWeek, CodesAndTheRest) {
  const struct {
    uint32_t code;
    const char *text;
  } rows[] = {{0, "Sunday"},    {1, "Monday"},   {6, "Saturday"}, {7, "Unknown day"},
              {99, "Any day"},  {100, "Weekday"}, {101, "Weekend"}, {102, "Unknown day"}};
  for (const auto &row : rows) {
    char text[NL_MSG_BUFFER_SIZE];
    showDayOfWeek(row.code, text);
    EXPECT_STREQ(text, row.text) << row.code;
  }
}

// Years 0 and 65535 give "Never" although month, day and time are filled in. Year 999 is padded
// with a blank to four places, and the 7 seconds never appear.
TEST(CsShowDate, InfinitiesAndAnOrdinaryDate) {
  const struct {
    uint16_t year;
    const char *text;
  } rows[] = {{0, "Never"}, {65535, "Never"}, {2026, "03/04/2026 05:06"}, {999, "03/04/ 999 05:06"}};
  for (const auto &row : rows) {
    nfDate date = {};
    SetTwo(date.year, row.year);
    date.month = 3;
    date.day = 4;
    date.hour = 5;
    date.minute = 6;
    date.second = 7;
    char text[NL_MSG_BUFFER_SIZE];
    CsShowDate(&date, text);
    EXPECT_STREQ(text, row.text) << row.year;
  }
}

}  // namespace
