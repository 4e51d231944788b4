/*
 * Pins the lengths and the colon positions of the build date and time strings.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "buildstamp.h"

TEST(BuildStamp, HasTheDateAndTimeForms) {
  EXPECT_EQ(std::strlen(BUILDDATE), 11u);  // "Mmm dd yyyy"
  EXPECT_EQ(std::strlen(BUILDTIME), 8u);   // "hh:mm:ss"
  EXPECT_EQ(BUILDTIME[2], ':');
  EXPECT_EQ(BUILDTIME[5], ':');
}
