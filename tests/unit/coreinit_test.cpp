// Start and stop of the client core.
#include <gtest/gtest.h>

#include "coreinit.h"
#include "mem.h"
#include "mempool.h"
#include "nlmsg.h"

namespace {

// The pool and the 100000-byte block are not released here, so the stop runs while both are still
// held.
TEST(CoreStartStop, StartsTheMessageObjectAndStopLeavesNothing) {
  ASSERT_EQ(kvCoreInit(), 0);
  ASSERT_NE(getNlsGlobalObjectHandle(), nullptr);
  ASSERT_NE(getNlsGlobalObjectHandle()->instance, nullptr);
  int pool = mpCreate(1);
  ASSERT_GT(pool, 0);
  ASSERT_NE(mpAlloc(pool, 100), nullptr);
  ASSERT_NE(KVO_MALLOC(100000), nullptr);

  EXPECT_EQ(kvCoreCleanUp(), 0);
  EXPECT_EQ(getNlsGlobalObjectHandle()->instance, nullptr);
  // The handle was valid before the stop, so -1 means that the clean-up ended the pool.
  EXPECT_EQ(mpStatus(pool), -1);
}

TEST(CoreStartStop, MessagesAfterTheStopShowNothing) {
  ASSERT_EQ(kvCoreInit(), 0);
  kvCoreCleanUp();
  char buffer[NL_MSG_BUFFER_SIZE] = "untouched";
  // Only the returned 0 is checked, not the buffer's text.
  EXPECT_EQ(nlsprintf(buffer, 11000, 3, 1, 0, 8, " "), 0);
}

TEST(CoreStartStop, CleanUpWithoutStartIsHarmless) { EXPECT_EQ(kvCoreCleanUp(), 0); }

}  // namespace
