/*
 * Checks a 64-slot pointer table, called both through the function pointers held in the anchor and
 * through the free functions. The fixture creates and deletes one anchor per test; the last test
 * handles two itself to follow the global GAnchorP. A slot is expected to read back null until
 * something is stored in it, and again after null is stored.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "anchor.h"

namespace {

class AnchorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    anchor_ = new_MainAnchor();
    ASSERT_NE(anchor_, nullptr);
  }
  void TearDown() override { delete_MainAnchor(anchor_); }

  MainAnchor *anchor_ = nullptr;
};

TEST_F(AnchorTest, StartsEmptyAndIsRecorded) {
  EXPECT_EQ(GAnchorP, anchor_);
  EXPECT_EQ(anchor_->store, anchorStore);
  EXPECT_EQ(anchor_->get, anchorGet);
  EXPECT_EQ(anchor_->reserved, 0u);
  EXPECT_EQ(anchor_->slots, anchor_->slotValues);
  for (uint32_t slot = 0; slot < ANCHOR_SLOT_COUNT; slot++) EXPECT_EQ(anchorGet(anchor_, slot), nullptr) << slot;
}

TEST_F(AnchorTest, SlotsZeroTo63HoldValues) {
  int values[ANCHOR_SLOT_COUNT];
  for (uint32_t slot = 0; slot < ANCHOR_SLOT_COUNT; slot++) EXPECT_EQ(anchor_->store(anchor_, &values[slot], slot), 0);
  for (uint32_t slot = 0; slot < ANCHOR_SLOT_COUNT; slot++) EXPECT_EQ(anchor_->get(anchor_, slot), &values[slot]);
  EXPECT_EQ(anchorStore(anchor_, nullptr, 63), 0);
  EXPECT_EQ(anchorGet(anchor_, 63), nullptr);
  EXPECT_EQ(anchorGet(anchor_, 62), &values[62]);
}

TEST_F(AnchorTest, SlotsAbove63AreRefused) {
  int value = 0;
  for (uint32_t slot : {64u, 65u, 1000u, UINT32_MAX}) {
    EXPECT_EQ(anchorStore(anchor_, &value, slot), -1) << slot;
    EXPECT_EQ(anchorGet(anchor_, slot), nullptr) << slot;
  }
  // A refused store must not land elsewhere: an index cut to its low six bits would turn 64 into
  // slot 0.
  for (uint32_t slot = 0; slot < ANCHOR_SLOT_COUNT; slot++) EXPECT_EQ(anchorGet(anchor_, slot), nullptr) << slot;
}

TEST(Anchor, DeleteForgetsTheRecordedAnchorAndIgnoresNull) {
  delete_MainAnchor(nullptr);
  MainAnchor *first = new_MainAnchor();
  MainAnchor *second = new_MainAnchor();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GAnchorP, second);
  // Deleting the older anchor leaves the record alone, because it already points at the newer one.
  delete_MainAnchor(first);
  EXPECT_EQ(GAnchorP, second);
  delete_MainAnchor(second);
  EXPECT_EQ(GAnchorP, nullptr);
}

}  // namespace
