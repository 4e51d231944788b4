// The foundation reads its option values from the process's option object
// once there is one: the date and time formats, the number format, the
// error-log retention and the schedule log's name, the client kind.
#include <gtest/gtest.h>

#include <cstring>

#include "dates.h"
#include "optclient.h"
#include "optformats.h"
#include "optlogs.h"
#include "options_support.h"

namespace {

class ProcessOptions : public OptionTest {
 protected:
  void SetUp() override {
    OptionTest::SetUp();
    savedFormats_ = optFormats;
    nls.str.setDateFmt = setDateFmt;
    nls.str.setTimeFmt = setTimeFmt;
  }
  void TearDown() override {
    optionObjectP = nullptr;
    optFormats = savedFormats_;
    OptionTest::TearDown();
  }
  optFormatValues savedFormats_;
};

TEST_F(ProcessOptions, WithoutAnOptionObjectTheProcessDefaultsHold) {
  optFormats.dateFormat = 4;
  EXPECT_EQ(optDateFormatP(), &optFormats.dateFormat);
  EXPECT_EQ(optSchedLogName(), optLogs.schedLogName);
  EXPECT_EQ(optCurrentClientKind(), optClientKind);
}

TEST_F(ProcessOptions, TheFormatOptionsReachTheLocale) {
  optionObjectP = obj_;
  optFormats.dateFormat = 1;  // no longer read
  ASSERT_EQ(validate("DATEFORMAT", "3"), 0);
  EXPECT_EQ(*optDateFormatP(), 3);
  EXPECT_STREQ(nls.dateFormat, "%Y-%m-%d");
  ASSERT_EQ(validate("TIMEFORMAT", "4"), 0);
  EXPECT_STREQ(nls.timeFormat, "%I:%M:%S%p");

  nfDate date = {{0x07, 0xCF}, 7, 4, 13, 5, 0};  // 1999-07-04 13:05:00
  char dateText[DATE_TEXT_SIZE], timeText[DATE_TEXT_SIZE];
  dateFmt(&date, dateText, timeText);
  EXPECT_STREQ(dateText, "1999-07-04");
}

TEST_F(ProcessOptions, TheLogOptionsAndTheKindAreTheObjects) {
  optionObjectP = obj_;
  ASSERT_EQ(validate("ERRORLOGRETENTION", "7 S"), 0);
  ASSERT_EQ(validate("SCHEDLOGNAME", "/var/log/kvo-sched.log"), 0);
  EXPECT_TRUE(optLogsPresent());
  EXPECT_EQ(optErrorLogRetDays(), 7);
  EXPECT_EQ(optErrorLogDisposition(), OPT_LOG_SAVE_PRUNED);
  EXPECT_STREQ(optSchedLogName(), "/var/log/kvo-sched.log");

  optClientKind = ctCLBackup;
  setKind(ctCLAPI);
  EXPECT_EQ(optCurrentClientKind(), ctCLAPI);
}

}  // namespace
