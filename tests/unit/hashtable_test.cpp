/*
 * Checks a table that maps a name to one stored copy, so that equal names give the same pointer.
 * The table and its cells live in a pool of the table's own, while the copies go into a pool the
 * caller names, and the tests make either one run out of memory. The fixture resets the pools,
 * trace flags and streams around each test and owns one table, which goes before the pools do.
 * Results are checked through the returned pointer and the new flag, and also by walking the
 * chains and counters directly.
 */
#include "hashtable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mempool.h"
#include "support.h"
#include "trace.h"

namespace {

// The stored names of one bucket's chain, in chain order.
std::vector<const char *> chainOf(const HashTable *table, uint32_t index) {
  // The first cell of a chain is the bucket itself, so an empty bucket is told by its null name
  // and not by a null pointer. Without that check the result would hold one null entry.
  std::vector<const char *> names;
  const HashCell *bucket = &table->buckets[index];
  if (bucket->name == nullptr) return names;
  for (const HashCell *cell = bucket; cell != nullptr; cell = cell->next) names.push_back(cell->name);
  return names;
}

// The switch is a global because the hook takes no argument through which it could reach the
// fixture.
bool failAllocations;
kvBool_t failWhenAsked() { return failAllocations ? bTrue : bFalse; }

class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    failAllocations = false;
    mpSetAllocFailHook(failWhenAsked);
    std::memset(Trace, 0, sizeof Trace);
    traceTo(trace.stream());
    logSetStream(log.stream());
    names = mpCreate(4);
    ASSERT_NE(names, MEMPOOL_INVALID);
  }
  void TearDown() override {
    // The table must go before the pools, since its memory comes from one of them. A null table is
    // accepted, so tests that never made one need no special case.
    hsDestroyTable(table);
    failAllocations = false;
    mpDestroyAll();
    mpPoolInit();
    std::memset(Trace, 0, sizeof Trace);
    traceTo(nullptr);
    logSetStream(nullptr);
  }

  char *hash(const char *name, kvBool_t *isNew = nullptr) {
    kvBool_t ignored;
    return hsHashName(table, names, name, isNew != nullptr ? isNew : &ignored);
  }

  // Message N reads "message N", so that the trace shows which messages
  // were written.
  MessageRepository messages{numberedMessages({{21150, 21163}, {21650, 21652}})};
  CapturedStream trace;
  CapturedStream log;
  int names = MEMPOOL_INVALID;
  // TearDown destroys whatever this points to. A test that destroys the table itself has to set it
  // back to null, or it would be destroyed twice.
  HashTable *table = nullptr;
};

TEST_F(HashTableTest, CreationMakesEmptyBucketsInItsOwnPool) {
  struct Case {
    int32_t asked;
    int32_t buckets;
  };
  // Asking for 0 gives the default of 499 buckets; the other counts are taken as they are.
  const Case cases[] = {{0, 499}, {1, 1}, {7, 7}, {127, 127}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    HashTable *made = hsCreateHashTable(c.asked);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->bucketCount, c.buckets);
    EXPECT_EQ(made->lookups, 0u);
    EXPECT_EQ(made->collisions, 0u);
    EXPECT_EQ(mpPoolEntryOf(made->poolHandle)->incSize, 2048);
    for (int32_t index = 0; index < c.buckets; ++index) {
      EXPECT_EQ(made->buckets[index].name, nullptr);
      EXPECT_EQ(made->buckets[index].next, nullptr);
    }
    // The handle is read before the table is destroyed, because it is stored in the table. An
    // increment size of 0 afterwards shows that the pool is gone.
    int pool = made->poolHandle;
    hsDestroyTable(made);
    EXPECT_EQ(mpPoolEntryOf(pool)->incSize, 0);
  }
}

TEST_F(HashTableTest, CreationRefusesImpossibleCounts) {
  EXPECT_EQ(hsCreateHashTable(-1), nullptr);
  EXPECT_EQ(hsCreateHashTable(INT32_MAX), nullptr);
  // The new pool gets the handle right after the fixture's. A pool left over from a refused
  // creation would have taken that place.
  EXPECT_EQ(mpCreate(1), names + 1);  // no pool was left behind
}

TEST_F(HashTableTest, CreationWithoutMemoryLeavesNothing) {
  failAllocations = true;  // the bucket array needs a chunk of its own
  EXPECT_EQ(hsCreateHashTable(0), nullptr);
  failAllocations = false;
  EXPECT_EQ(mpCreate(1), names + 1);
}

TEST_F(HashTableTest, ExistingNameGivesTheFirstStoredCopy) {
  table = hsCreateHashTable(0);
  char name[] = "/home/user/file";
  kvBool_t isNew = bFalse;
  char *stored = hash(name, &isNew);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(isNew, bTrue);
  EXPECT_NE(stored, name);
  EXPECT_STREQ(stored, name);

  std::string sameText = name;
  // Both texts are 15 characters long, so the copy fits the array. Changing the caller's buffer
  // shows that the table does not refer to it.
  std::strcpy(name, "overwritten....");
  EXPECT_EQ(hash(sameText.c_str(), &isNew), stored);
  EXPECT_EQ(isNew, bFalse);
  EXPECT_STREQ(stored, "/home/user/file");

  // Whatever pool the caller names, the first copy stays the answer.
  int otherPool = mpCreate(1);
  EXPECT_EQ(hsHashName(table, otherPool, "/home/user/file", &isNew), stored);
  EXPECT_EQ(isNew, bFalse);
}

TEST_F(HashTableTest, BucketIsTheSignedByteSumModuloTheCount) {
  struct Case {
    const char *name;
    int32_t buckets;
    uint32_t index;
  };
  // Bytes count as signed and the sum wraps to 32 bits unsigned before the division. "\x80" is
  // -128, so the sum is 2^32 - 128; 2^32 leaves 444 modulo 499, and 444 - 128 = 316. Unsigned
  // bytes would give bucket 128 instead.
  const Case cases[] = {
      {"abc", 499, (0x61 + 0x62 + 0x63) % 499},
      {"\x80", 499, 316},          // (2^32 - 128) mod 499
      {"\xff\xff", 499, 442},      // (2^32 - 2) mod 499
      {"\xff\xff", 7, 2},
      {"\xc3\xa9", 499, 296},      // (2^32 - 61 - 87) mod 499
      {"\x7f\x80", 499, 4294967295u % 499},
      {"", 499, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    table = hsCreateHashTable(c.buckets);
    char *stored = hash(c.name);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(chainOf(table, c.index), std::vector<const char *>{stored});
    hsDestroyTable(table);
    table = nullptr;
  }
}

TEST_F(HashTableTest, CountsLookupsAndCollisions) {
  table = hsCreateHashTable(1);  // every name in one chain
  struct Step {
    const char *name;
    kvBool_t isNew;
    uint32_t lookups;
    uint32_t collisions;
  };
  // Collisions grow by the number of cells passed before the name or the end of the chain is
  // reached. Adding "c" passes "a" and "b", from 1 to 3; finding "b" passes "a", to 4; finding "a"
  // passes nothing. Both calls for "zz" pass three cells, to 7 and then 10.
  const Step steps[] = {
      {"a", bTrue, 1, 0},  {"b", bTrue, 2, 1},  {"c", bTrue, 3, 3},    {"b", bFalse, 4, 4},
      {"a", bFalse, 5, 4}, {"zz", bTrue, 6, 7}, {"zz", bFalse, 7, 10},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.lookups);
    // The odd start value shows that the call writes the flag for known names as well as for new
    // ones.
    kvBool_t isNew = 7;
    ASSERT_NE(hash(step.name, &isNew), nullptr);
    EXPECT_EQ(isNew, step.isNew);
    EXPECT_EQ(table->lookups, step.lookups);
    EXPECT_EQ(table->collisions, step.collisions);
  }
  std::vector<std::string> chain;
  for (const char *name : chainOf(table, 0)) chain.emplace_back(name);
  EXPECT_EQ(chain, (std::vector<std::string>{"a", "b", "c", "zz"}));
}

TEST_F(HashTableTest, NamesOfOneBucketStayApart) {
  table = hsCreateHashTable(0);
  // Equal byte sums: same length, and different lengths.
  const char *names[] = {"ab", "ba", "b\x01", "\x31\x31\x01", "c"};
  // The local array hides the fixture's pool handle of the same name, but hash() still uses the
  // handle. The first two names sum to 195, the other three to 99, which gives the chain lengths 2
  // and 3 checked below.
  std::vector<char *> stored;
  for (const char *name : names) {
    kvBool_t isNew = bFalse;
    stored.push_back(hash(name, &isNew));
    EXPECT_EQ(isNew, bTrue) << name;
  }
  for (size_t index = 0; index < stored.size(); ++index) {
    EXPECT_STREQ(stored[index], names[index]);
    EXPECT_EQ(hash(names[index]), stored[index]);
  }
  EXPECT_EQ(chainOf(table, ('a' + 'b') % 499).size(), 2u);
  EXPECT_EQ(chainOf(table, 'c' % 499).size(), 3u);
}

TEST_F(HashTableTest, EmptyNameIsStoredOnce) {
  table = hsCreateHashTable(0);
  kvBool_t isNew = bFalse;
  char *stored = hash("", &isNew);
  EXPECT_EQ(isNew, bTrue);
  // Copying an empty string from the same pool yields the same address again, so an equal pointer
  // proves little here. The new flag is what shows that the second call found the entry.
  EXPECT_EQ(stored, mpStrDup(names, ""));
  EXPECT_EQ(hash("", &isNew), stored);
  EXPECT_EQ(isNew, bFalse);
}

TEST_F(HashTableTest, LongNameIsStoredOnce) {
  table = hsCreateHashTable(0);
  // The lengths lie at and beyond the 16-bit limit. Cut to 16 bits, 65536 would become 0 and 70000
  // would become 4464.
  for (size_t length : {65535u, 65536u, 70000u}) {
    SCOPED_TRACE(length);
    std::string name(length, 'x');
    kvBool_t isNew = bFalse;
    char *stored = hash(name.c_str(), &isNew);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(isNew, bTrue);
    EXPECT_EQ(hash(name.c_str(), &isNew), stored);
    EXPECT_EQ(isNew, bFalse);
  }
}

TEST_F(HashTableTest, CellThatCannotBeMadeGivesNothing) {
  table = hsCreateHashTable(127);  // 2032 bytes of buckets fill a chunk of their own
  // The first name of a bucket uses the cell in the bucket array, so it needs no further cell. The
  // second name in that bucket does, which is where the failure is placed.
  ASSERT_NE(hash("\x7f"), nullptr);  // 127: the first cell of bucket 0
  failAllocations = true;
  EXPECT_EQ(hash("\x7f\x7f"), nullptr);  // 254 mod 127 = 0: needs a new cell
  failAllocations = false;
  EXPECT_EQ(mpStatus(table->poolHandle), 1);
  EXPECT_EQ(chainOf(table, 0).size(), 1u);
  EXPECT_NE(hash("\x7f"), nullptr);
}

// A name that cannot be copied leaves the chain as it was, so later lookups
// walk it safely and the name can be stored once memory is back.
TEST_F(HashTableTest, NameThatCannotBeCopiedLeavesTheChainIntact) {
  table = hsCreateHashTable(1);
  char *first = hash("first");
  ASSERT_NE(first, nullptr);
  // Made while memory is still available, so that destroying it later has something to give back.
  int spare = mpCreate(1);

  failAllocations = true;
  // The failed request leaves a lasting mark on the pool. The copies below fail because of that
  // mark, although the hook is already switched off again.
  EXPECT_EQ(mpAlloc(names, 8000), nullptr);  // the name pool is now full
  failAllocations = false;
  kvBool_t isNew = bTrue;
  EXPECT_EQ(hash("second", &isNew), nullptr);
  // The flag started as bTrue, so the failing call must have cleared it.
  EXPECT_EQ(isNew, bFalse);
  EXPECT_EQ(chainOf(table, 0), std::vector<const char *>{first});
  EXPECT_EQ(hash("first"), first);
  EXPECT_EQ(hash("third"), nullptr);

  mpDestroy(spare);  // returned memory clears the full marks
  char *second = hash("second", &isNew);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(isNew, bTrue);
  EXPECT_EQ(chainOf(table, 0), (std::vector<const char *>{first, second}));
}

TEST_F(HashTableTest, DestroyTracesTheStatistics) {
  table = hsCreateHashTable(3);
  for (const char *name : {"a", "b", "c", "d"}) ASSERT_NE(hash(name), nullptr);
  int pool = table->poolHandle;
  // Tracing is switched on after the names are stored, so the messages start with those of the
  // destruction.
  Trace[TR_MEMORY] = 1;
  hsDestroyTable(table);
  table = nullptr;
  auto traced = messageNumbersIn(trace);
  // Guards the slice below, which compares the first six messages and leaves room for more. 21651
  // comes three times, as many as there are buckets, and the four names reach all of them: "a" and
  // "d" share bucket 1, "b" is in 2 and "c" in 0.
  ASSERT_GE(traced.size(), 6u);
  EXPECT_EQ(std::vector<unsigned>(traced.begin(), traced.begin() + 6),
            (std::vector<unsigned>{21650, 21651, 21651, 21651, 21652, 21154}));
  EXPECT_EQ(mpPoolEntryOf(pool)->incSize, 0);
  hsDestroyTable(nullptr);
}

}  // namespace
