// Tests of the toolkit's object memory, its root classes without a display,
// and the message-number hook.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "motifcomponent.h"
#include "motifmemory.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Restores the start value of the single-allocation maximum.
class ObjectMemory : public testing::Test {
 protected:
  // The maximum outlives the test that set it. gtest calls this even after a failed ASSERT, so a
  // limit of 64 bytes cannot make allocations in later tests fail.
  void TearDown() override { MemSetSingleMaximum(0); }
};

// Works on any block, as it looks at single bytes and needs no alignment. A size of 0 gives true.
bool allZero(const void *block, size_t size) {
  const unsigned char *bytes = static_cast<const unsigned char *>(block);
  for (size_t i = 0; i < size; i++)
    if (bytes[i] != 0) return false;
  return true;
}

TEST_F(ObjectMemory, BlocksAreZeroFilledEvenWhereFreedBytesLay) {
  // The sizes run from one byte to 200000, since an allocator may treat small and large blocks
  // differently. Freeing a dirtied block just before asking for the same size makes it likely,
  // though not certain, that the old bytes would show.
  for (unsigned size : {1u, 24u, 256u, 4096u, 200000u}) {
    void *dirty = MemAlloc(size, 1, "char", "test", "dirty");
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xAB, size);
    MemFree(dirty, "dirty");
    void *block = MemAlloc(size, 1, "char", "test", "clean");
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(allZero(block, size)) << size;
    MemFree(block, "clean");
  }
  // With a count the fill has to cover size times count, 12 * 10 = 120 bytes, not just the first
  // element.
  void *counted = MemAlloc(12, 10, "int", "test", "array");
  ASSERT_NE(counted, nullptr);
  EXPECT_TRUE(allZero(counted, 120));
  MemFree(counted, nullptr);
}

// Computed in 32 bits, 0x10000 * 0x10000 and 0x80000000 * 2 would both become 0, and UINT_MAX * 2
// would become UINT_MAX - 1: the caller would get a block of the wrong size. Negative counts are
// refused too. This refusal prints nothing, unlike the one for the maximum.
TEST_F(ObjectMemory, SizeTimesCountThatDoesNotFitIsRefused) {
  struct Case {
    unsigned size;
    int count;
  } cases[] = {
      {0x10000u, 0x10000},  // exactly 2^32
      {UINT_MAX, 2},
      {0x80000000u, 2},
      {1, -1},
      {16, INT_MIN},
  };
  for (const Case &c : cases) {
    CaptureStderr();
    EXPECT_EQ(MemAlloc(c.size, c.count, "char", "test", "overflow"), nullptr) << c.size << " x " << c.count;
    EXPECT_EQ(GetCapturedStderr(), "");
  }
}

TEST_F(ObjectMemory, SingleMaximumRefusesLargerBlocksWithItsLine) {
  MemSetSingleMaximum(64);
  void *fits = MemAlloc(64, 1, "char", "test", "fits");
  EXPECT_NE(fits, nullptr);
  // The product is measured, not the size alone: 8 * 9 = 72 is refused although 8 is far below 64.
  // 65 is the first size over the limit, and the 64 above shows that the limit itself still fits.
  for (auto [size, count] : {std::pair{65u, 1}, std::pair{8u, 9}, std::pair{1u, 65}}) {
    CaptureStderr();
    EXPECT_EQ(MemAlloc(size, count, "char", "test", "too large"), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "MemAlloc: Allocation of maximum-size\n");
  }

  CaptureStderr();
  EXPECT_EQ(MemRealloc(fits, 65, "grow"), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "MemRealloc: allocation over maximum size\n");
  // The refused resize leaves the old block in place.
  static_cast<char *>(fits)[63] = 'x';
  // Shrinking stays under the maximum and succeeds. From here on only moved may be used, because a
  // resize may give the block another address.
  void *moved = MemRealloc(fits, 32, "shrink");
  ASSERT_NE(moved, nullptr);

  MemSetSingleMaximum(0);
  void *large = MemAlloc(1 << 20, 1, "char", "test", "no maximum");
  EXPECT_NE(large, nullptr);
  MemFree(large, nullptr);
  MemFree(moved, nullptr);
}

// A component of exactly 128 bytes that counts its constructions and leaves
// one field to the zero fill.
class CountedComponent : public MotifComponent {
 public:
  // The count shows whether the constructor ran, which a null pointer alone would not tell.
  CountedComponent() : MotifComponent("counted") { constructed++; }
  static int constructed;
  long unsetByConstructor;
  char padding[96];
};
int CountedComponent::constructed = 0;
// The test below needs a size above its limit of 64, so that new is refused. If the base class
// changes, padding has to be adapted: 24 bytes of base, 8 of the long and 96 of padding make 128.
static_assert(sizeof(CountedComponent) == 128);

// C++ skips the constructor on null when the class's operator new is declared non-throwing.
// Without that declaration the constructor would run on a null object.
TEST_F(ObjectMemory, NewUnderTheMaximumGivesNullWithoutRunningTheConstructor) {
  CountedComponent::constructed = 0;
  MemSetSingleMaximum(64);
  CaptureStderr();
  CountedComponent *plain = new CountedComponent;
  // The form with three texts must behave like the plain one, so both are tried under the same
  // limit.
  CountedComponent *tagged = new ("ObjectMemory", "CountedComponent", "tagged") CountedComponent;
  std::string errors = GetCapturedStderr();
  EXPECT_EQ(plain, nullptr);
  EXPECT_EQ(tagged, nullptr);
  EXPECT_EQ(CountedComponent::constructed, 0);
  EXPECT_NE(errors.find("MemAlloc: Allocation of maximum-size"), std::string::npos) << errors;

  // The limit has to go first, as 128 bytes would still be refused under 64.
  MemSetSingleMaximum(0);
  // Dirty a block of the same size first, so that a reused block would show
  // through if the fill were missing.
  void *dirty = MemAlloc(sizeof(CountedComponent), 1, nullptr, nullptr, nullptr);
  memset(dirty, 0x5A, sizeof(CountedComponent));
  MemFree(dirty, nullptr);
  CountedComponent *made = new CountedComponent;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(CountedComponent::constructed, 1);
  EXPECT_EQ(made->unsetByConstructor, 0);
  EXPECT_TRUE(allZero(made->padding, sizeof made->padding));
  EXPECT_STREQ(made->getName(), "counted");
  delete made;
}

TEST_F(ObjectMemory, StringCopies) {
  EXPECT_EQ(MemStrdup(nullptr, "char", "none"), nullptr);
  char *copy = MemStrdup("abc", "char", "copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  // The two copy functions differ on null: MemStrdup gives null back, while NewString gives an
  // empty string that has to be freed.
  char *empty = NewString(nullptr, "none");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  char *plain = MemStringDuplicate("defg");
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain, "defg");

  // The closing zero byte counts: "four" needs 5 bytes and is refused, "for" needs exactly 4 and
  // fits.
  MemSetSingleMaximum(4);
  CaptureStderr();
  EXPECT_EQ(NewString("four", "too long"), nullptr);
  char *fits = NewString("for", "fits");
  EXPECT_STREQ(fits, "for");
  // Ends the capture and drops its text. gtest allows one capture at a time, so leaving it open
  // would break the next one.
  GetCapturedStderr();
  MemFree(fits, nullptr);

  // Takes the address of the pointer, frees the block and sets the pointer to null. The second
  // call therefore meets null and must do nothing, just like MemFree on null below.
  MemFreeZero(reinterpret_cast<void **>(&copy), "copy");
  EXPECT_EQ(copy, nullptr);
  MemFreeZero(reinterpret_cast<void **>(&copy), "again");
  MemFree(nullptr, "nothing");
  MemFree(empty, nullptr);
  MemFree(plain, nullptr);
}

TEST_F(ObjectMemory, SwitchedOffCheckingAnswersAsSuch) {
  // The cases keep pointers into this string, so it has to live as long as the table.
  const std::string disabled = "MemAlloc: memory-check disabled\n";
  struct Case {
    const char *call;
    void (*run)();
    const char *expected;
  } cases[] = {
      {"MemPrintAll", [] { MemPrintAll(); }, "MemPrintAll: memory check disabled\n"},
      {"MemStatisticByProcedure", [] { MemStatisticByProcedure("p"); }, disabled.c_str()},
      {"MemStatisticByName", [] { MemStatisticByName("n"); }, disabled.c_str()},
      {"MemStatisticBySelection", [] { MemStatisticBySelection("p", "n", 1, 2, 3, 4); }, disabled.c_str()},
      {"MemWatchPointSet", [] { EXPECT_EQ(MemWatchPointSet(nullptr, "p", "n", 1, 2, 3, 4), -1); }, disabled.c_str()},
      {"MemWatchPointDelete", [] { MemWatchPointDelete(1); }, ""},
      {"MemEntireTest", [] { MemEntireTest(); }, ""},
      {"MemCheckForDelete", [] { MemCheckForDelete(nullptr, "c"); }, ""},
      {"MemSetTotalMaximum", [] { MemSetTotalMaximum(10); }, ""},
  };
  for (const Case &c : cases) {
    CaptureStderr();
    c.run();
    EXPECT_EQ(GetCapturedStderr(), c.expected) << c.call;
  }
  // With checking off, the validity queries answer -1 and the lookups 0, even for an address that
  // did not come from MemAlloc.
  int marker = 0;
  EXPECT_EQ(MemCheckIfInvalid(&marker), -1);
  EXPECT_EQ(MemCheckIfInvalidOffset(&marker, 4), -1);
  EXPECT_EQ(MemCheckIfInvalidAddress(&marker, &marker + 1), -1);
  EXPECT_EQ(MemGetMemoryForAddress(&marker), 0);
  EXPECT_EQ(MemGetMemoryInformation(&marker, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(MemPrintInformation(&marker), 0);
  // A later total maximum does not limit single blocks.
  void *block = MemAlloc(100, 1, nullptr, nullptr, nullptr);
  EXPECT_NE(block, nullptr);
  MemFree(block, nullptr);

  // Values other than zero at the start show that the call really writes to all three. Null for
  // each of them is accepted as well.
  int blocks = 7, bytes = 8, peak = 9;
  MemMemoryConsumption(&blocks, &bytes, &peak);
  EXPECT_EQ(blocks + bytes + peak, 0);
  MemMemoryConsumption(nullptr, nullptr, nullptr);
}

const char *textsOfTen(int msgno, void *data) {
  // The data pointer given with the hook comes back on each call; here it counts the calls.
  ++*static_cast<int *>(data);
  return msgno == 10 ? "ten" : nullptr;
}

TEST(MotifMessage, NumberWithoutTextIsShownBetweenQuestionMarks) {
  MotifMessageSetFunction(nullptr, nullptr);
  EXPECT_STREQ(MotifMessage(1234), "?1234?");
  // The smallest int has the longest text, ten digits and a sign, so it tries the room for the
  // number.
  EXPECT_STREQ(MotifMessage(INT_MIN), "?-2147483648?");

  int calls = 0;
  MotifMessageSetFunction(textsOfTen, &calls);
  EXPECT_STREQ(MotifMessage(10), "ten");
  EXPECT_STREQ(MotifMessage(1234), "?1234?");
  // The hook was asked for both numbers, and its null for 1234 led to the question marks.
  EXPECT_EQ(calls, 2);
  // The hook holds the address of the local calls, so it must be removed before the test returns.
  MotifMessageSetFunction(nullptr, nullptr);
}

// The root classes without a widget: nothing to act on, nothing done.
TEST(MotifComponentWithoutWidget, OperationsDoNothing) {
  MotifComponent *component = new MotifComponent;
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->getName(), nullptr);
  EXPECT_EQ(component->getWidget(), nullptr);
  EXPECT_EQ(component->isManaged(), 0);
  component->manage();
  component->unmanage();
  component->map();
  component->unmap();
  component->sensitive();
  component->insensitive();
  component->activate();
  component->setShadowThickness(2);
  component->setPosition(3, 4);
  component->setWidget(nullptr);
  EXPECT_EQ(component->getWidget(), nullptr);
  EXPECT_STREQ(component->className(), "MotifComponent");
  delete component;
}

}  // namespace
