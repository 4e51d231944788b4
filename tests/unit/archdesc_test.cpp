// The default archive description: message 11174 with today's date.
#include <cstring>
#include <ctime>
#include <string>

#include "dates.h"
#include "nlmsg_support.h"
#include "strutil.h"

namespace {

std::string todayAs(const char *format) {
  std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

class ArchiveDescription : public MessageFixture {};

TEST_F(ArchiveDescription, IsTheMessageWithTodayInTheDateFormat) {
  load("11174 Z \"Archived on %s\"\n");
  const struct {
    int dateFormat;
    const char *strftimeFormat;
  } cases[] = {{1, "%m/%d/%Y"}, {3, "%Y-%m-%d"}, {4, "%d.%m.%Y"}};
  for (const auto &c : cases) {
    optFormats.dateFormat = c.dateFormat;
    // The option is set first because setDateFmt carries it over into nls; in the other order the
    // description would be built with the previous case's format.
    setDateFmt(&nls);
    char description[ARCH_DESCRIPTION_SIZE];
    // The date could turn over between the two readings; retry once.
    std::string expected = "Archived on " + todayAs(c.strftimeFormat);
    GenDefaultArchDescription(description);
    if (expected != description) expected = "Archived on " + todayAs(c.strftimeFormat);
    EXPECT_EQ(description, expected) << "DATEFORMAT " << c.dateFormat;
  }
}

TEST_F(ArchiveDescription, ALongTextIsCutToTheDescriptionSize) {
  load("11174 Z \"" + std::string(300, 'x') + " %s\"\n");
  // The 300 x's overflow any short buffer, and the eight extra bytes take a stray write. The
  // terminator must land at index ARCH_DESCRIPTION_SIZE - 1, so the # right behind it survives.
  char description[ARCH_DESCRIPTION_SIZE + 8];
  std::memset(description, '#', sizeof description);
  GenDefaultArchDescription(description);
  EXPECT_EQ(std::strlen(description), ARCH_DESCRIPTION_SIZE - 1u);
  EXPECT_EQ(description[ARCH_DESCRIPTION_SIZE], '#');
}

TEST_F(ArchiveDescription, IsEmptyWhenTheMessageCannotBeHad) {
  load("1 Z \"other\"\n");
  char description[ARCH_DESCRIPTION_SIZE];
  // With message 1 loaded and 11174 absent, the fill shows that the empty string was really
  // written and was not there by chance.
  std::memset(description, '#', sizeof description);
  GenDefaultArchDescription(description);
  EXPECT_STREQ(description, "");
}

}  // namespace
