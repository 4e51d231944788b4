/*
 * Checks that two-byte and four-byte stores and loads use most-significant-first order at three
 * consecutive addresses and leave the byte behind the value alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "bigendian.h"

namespace {

TEST(BigEndian, StoresMostSignificantByteFirstAtAnyAddress) {
  unsigned char buffer[8];
  for (int offset = 0; offset < 3; ++offset) {
    // The fill is renewed for each offset, so a store that runs too far shows as a changed 0xAA.
    std::memset(buffer, 0xAA, sizeof buffer);
    SetTwo(buffer + offset, 0x1234);
    EXPECT_EQ(buffer[offset], 0x12);
    EXPECT_EQ(buffer[offset + 1], 0x34);
    EXPECT_EQ(buffer[offset + 2], 0xAA);
    EXPECT_EQ(GetTwo(buffer + offset), 0x1234);

    SetFour(buffer + offset, 0x89ABCDEFu);
    const unsigned char expected[4] = {0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(std::memcmp(buffer + offset, expected, 4), 0);
    EXPECT_EQ(buffer[offset + 4], 0xAA);
    EXPECT_EQ(GetFour(buffer + offset), 0x89ABCDEFu);
  }
  SetTwo(buffer, 0xFFFF);
  EXPECT_EQ(GetTwo(buffer), 0xFFFF);
  SetFour(buffer, 0xFFFFFFFFu);
  EXPECT_EQ(GetFour(buffer), 0xFFFFFFFFu);
}

}  // namespace
