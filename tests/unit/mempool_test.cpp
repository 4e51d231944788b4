/*
 * Exercises memory pools addressed by integer handles: how chunks are sized and ordered, how
 * pieces are rounded, what a full pool does, and how bad handles are treated, for ordinary pools
 * and for pools held in a System V shared memory segment. The pool layer, the trace switches and
 * the output streams are global, so the MemPool fixture sets them up before a test and resets them
 * after it. Tests call the pool functions, then read the outcome from the chunk list behind
 * mpPoolEntryOf or from the message numbers captured in the trace and log. Setting failAllocations
 * makes the installed hook refuse memory, so a test sets it just around the calls that are to
 * fail.
 */
#include "mempool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nls.h"
#include "support.h"
#include "trace.h"

namespace {

using ChunkState = std::pair<int32_t, int32_t>;  // {used, free}

// The chunk list of a pool, head first, without the sentinel.
std::vector<const mpChunk *> chunksOf(int handle) {
  // The sentinel is recognised by its null next pointer, so a pool without chunks gives an empty
  // vector. The handle must have a table entry: after mpDestroyAll, mpPoolEntryOf returns null and
  // this walk would dereference it.
  std::vector<const mpChunk *> chunks;
  for (const mpChunk *chunk = mpPoolEntryOf(handle)->chunks; chunk->next != nullptr; chunk = chunk->next)
    chunks.push_back(chunk);
  return chunks;
}

// Reduces the list to comparable values in list order. The two numbers of a pair add up to the
// chunk's data capacity, which the sizing tests rely on.
std::vector<ChunkState> chunkStates(int handle) {
  std::vector<ChunkState> states;
  for (const mpChunk *chunk : chunksOf(handle)) states.emplace_back(chunk->used, chunk->free);
  return states;
}

// The data starts directly behind the header, so stepping one mpChunk forward gives the address of
// the chunk's first piece.
const char *dataOf(const mpChunk *chunk) { return reinterpret_cast<const char *>(chunk + 1); }

// Whether a message number is among those a trace or log holds.
bool contains(const std::vector<unsigned> &numbers, unsigned number) {
  for (unsigned each : numbers)
    if (each == number) return true;
  return false;
}

// IPC_STAT fails for an id that has been removed, and for -1, so any failure counts as "no
// segment".
bool segmentExists(int shmId) {
  struct shmid_ds status;
  return shmctl(shmId, IPC_STAT, &status) == 0;
}

// Fails every allocation of the pool layer while set.
bool failAllocations;
// Installed through mpSetAllocFailHook; bTrue tells the pool layer to treat the allocation as
// failed.
kvBool_t failWhenAsked() { return failAllocations ? bTrue : bFalse; }

// Gives each test a pool layer without a table, so the first mpCreate returns handle 1, and
// captures trace and log separately. Trace switches start at zero; a test that expects trace
// messages turns on the one it needs.
class MemPool : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    failAllocations = false;
    // Set after mpPoolInit, the same order SharedPoolThatIsFullGivesNothing uses when it restarts
    // the layer between cases.
    mpSetAllocFailHook(failWhenAsked);
    std::memset(Trace, 0, sizeof Trace);
    traceTo(trace.stream());
    logSetStream(log.stream());
  }
  void TearDown() override {
    failAllocations = false;
    // Pools go before the layer is initialised again, because a System V segment outlives the
    // process unless it is removed.
    mpDestroyAll();
    mpPoolInit();
    std::memset(Trace, 0, sizeof Trace);
    // The streams belong to the fixture object and die with it, so the global trace and log must
    // let go of them here.
    traceTo(nullptr);
    logSetStream(nullptr);
  }

  // Message N reads "message N", so that the trace and the log show which
  // messages were written.
  MessageRepository messages{numberedMessages({{21150, 21163}})};
  CapturedStream trace;
  CapturedStream log;
};

TEST_F(MemPool, CreationSizesTheChunks) {
  struct Case {
    int32_t kilobytes;
    int32_t incSize;
    int32_t chunkData;
  };
  // The size is kilobytes * 1024 but at least 2048, and chunkData is that less 16 bytes and 4 more
  // per kilobyte asked for. For 110: 112640 - 16 - 440 = 112184. For 0 the size is 2048 and
  // chunkData 2032.
  const Case cases[] = {
      {0, 2048, 2032}, {1, 2048, 2028}, {2, 2048, 2024}, {32, 32768, 32624}, {110, 112640, 112184},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kilobytes);
    int handle = mpCreate(c.kilobytes);
    ASSERT_NE(handle, MEMPOOL_INVALID);
    const mpPoolEntry *pool = mpPoolEntryOf(handle);
    EXPECT_EQ(pool->incSize, c.incSize);
    EXPECT_EQ(pool->chunkData, c.chunkData);
    EXPECT_EQ(pool->shared, 0);
    EXPECT_EQ(pool->full, 0);
    EXPECT_TRUE(chunksOf(handle).empty());
    // A standard chunk holds chunkData bytes.
    ASSERT_NE(mpAlloc(handle, 1), nullptr);
    auto states = chunkStates(handle);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].first + states[0].second, c.chunkData);
  }
}

TEST_F(MemPool, CreationRefusesChunksBeyond32Bits) {
  // INT32_MAX / 1024 is 2097151, and 2097151 * 1024 = 2147482624 still fits in 32 bits. One
  // kilobyte more gives 2^31, one past the largest value.
  EXPECT_NE(mpCreate(INT32_MAX / 1024), MEMPOOL_INVALID);  // no chunk is made yet
  EXPECT_EQ(mpCreate(INT32_MAX / 1024 + 1), MEMPOOL_INVALID);
  EXPECT_EQ(mpCreate(INT32_MAX), MEMPOOL_INVALID);
  // A session pool adds its extra kilobytes to the request, so here even the kilobyte count would
  // pass the 32-bit limit.
  EXPECT_EQ(psCreateSessionPool(INT32_MAX, bFalse), MEMPOOL_INVALID);
}

TEST_F(MemPool, HandlesRunFrom1To511) {
  Trace[TR_MEMORY] = 1;
  // The table has room for 511 pools, numbered from 1; the 512th request is refused with a trace
  // message rather than ending the process.
  for (int expected = 1; expected <= 511; ++expected) ASSERT_EQ(mpCreate(1), expected);
  EXPECT_EQ(mpCreate(1), MEMPOOL_INVALID);
  auto traced = messageNumbersIn(trace);
  EXPECT_EQ(traced.back(), 21152u);
  EXPECT_EQ(traced.front(), 21151u);

  // A freed handle is the next one handed out.
  mpDestroy(200);
  mpDestroy(17);
  // Handle 17 comes back before 200 although 200 was freed first. With both taken again the table
  // is full once more.
  EXPECT_EQ(mpCreate(4), 17);
  EXPECT_EQ(mpCreate(4), 200);
  EXPECT_EQ(mpCreate(4), MEMPOOL_INVALID);
}

TEST_F(MemPool, TableThatCannotBeMadeIsLogged) {
  // The table is made by the first mpCreate, so that is the call that fails. The failure leaves
  // nothing behind: the next call makes the table and returns handle 1.
  failAllocations = true;
  EXPECT_EQ(mpCreate(1), MEMPOOL_INVALID);
  EXPECT_EQ(messageNumbersIn(log), std::vector<unsigned>{21150});
  failAllocations = false;
  EXPECT_EQ(mpCreate(1), 1);
}

TEST_F(MemPool, PiecesAreRoundedTo8Bytes) {
  struct Case {
    int32_t size;
    int32_t used;
  };
  const Case cases[] = {{1, 8}, {7, 8}, {8, 8}, {9, 16}, {100, 104}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    int handle = mpCreate(1);
    char *first = static_cast<char *>(mpAlloc(handle, c.size));
    char *second = static_cast<char *>(mpAlloc(handle, c.size));
    ASSERT_NE(first, nullptr);
    // Only the start of a chunk's data is aligned to 16. Later pieces follow at multiples of 8, so
    // the second one after a 1-byte request lies 8 bytes on.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
    EXPECT_EQ(second - first, c.used);
    EXPECT_EQ(chunkStates(handle)[0].first, 2 * c.used);
    mpDestroy(handle);
  }
}

TEST_F(MemPool, NothingIsHandedOutBelowOneByte) {
  int handle = mpCreate(1);
  // INT32_MIN covers the far end of the range. A refused size is logged, makes no chunk and does
  // not mark the pool full.
  for (int32_t size : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(mpAlloc(handle, size), nullptr);
  }
  EXPECT_EQ(messageNumbersIn(log), (std::vector<unsigned>{21155, 21155, 21155}));
  EXPECT_TRUE(chunksOf(handle).empty());
  EXPECT_EQ(mpStatus(handle), 0);
}

TEST_F(MemPool, RequestOfAtLeastChunkDataGetsAChunkOfItsSize) {
  struct Case {
    int32_t kilobytes;
    int32_t size;
    int32_t chunkSize;
  };
  const Case cases[] = {
      {1, 2024, 2028},    // below chunkData: a standard chunk
      {1, 2025, 2032},    // rounded up to chunkData and beyond
      {1, 2028, 2032},    // chunkData itself, rounded to whole pieces
      {1, 5000, 5000},
      {0, 2032, 2032},
      {32, 32624, 32624},
      {32, 40000, 40000},
  };
  // The size is rounded to a multiple of 8 before it is weighed against chunkData. With 1
  // kilobyte, chunkData is 2028: 2024 stays below it and gets a standard chunk, while 2025 becomes
  // 2032 and gets a chunk of exactly that size.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    int handle = mpCreate(c.kilobytes);
    ASSERT_NE(mpAlloc(handle, c.size), nullptr);
    auto states = chunkStates(handle);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].first + states[0].second, c.chunkSize);
    mpDestroy(handle);
  }
}

TEST_F(MemPool, ChunksStaySortedMostFreeFirst) {
  int handle = mpCreate(1);  // standard chunks of 2028 bytes
  struct Step {
    int32_t size;
    std::vector<ChunkState> chunks;
  };
  // Each row is the whole list after one more request to the same pool, so changing a row shifts
  // the rows after it. The request for 500 takes 504 bytes: chunks with 1028 and 524 free would
  // both do, the 524 one is used, and 20 remain. The request for 400 leaves 28 of 428, so its
  // chunk drops behind the one with 324 but stays ahead of the one with 4.
  const Step steps[] = {
      {1500, {{1504, 524}}},
      {1000, {{1000, 1028}, {1504, 524}}},                              // new chunk at the head
      {3000, {{1000, 1028}, {1504, 524}, {3000, 0}}},                   // own chunk, moved to the end
      {500, {{1000, 1028}, {2008, 20}, {3000, 0}}},                     // fewest free that still hold it
      {600, {{1600, 428}, {2008, 20}, {3000, 0}}},
      {1000, {{1000, 1028}, {1600, 428}, {2008, 20}, {3000, 0}}},
      {700, {{1600, 428}, {1704, 324}, {2008, 20}, {3000, 0}}},         // reinserted behind more free
      {16, {{1600, 428}, {1704, 324}, {2024, 4}, {3000, 0}}},
      {400, {{1704, 324}, {2000, 28}, {2024, 4}, {3000, 0}}},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.size);
    ASSERT_NE(mpAlloc(handle, step.size), nullptr);
    EXPECT_EQ(chunkStates(handle), step.chunks);
  }
}

TEST_F(MemPool, ReinsertedChunkGoesInFrontOfChunksAsFree) {
  int handle = mpCreate(1);
  // Stepping back one header finds the chunk only for a piece that starts its chunk's data. That
  // holds for the three requests below, since none fits in what the earlier chunks have left.
  auto chunkOf = [](void *firstPiece) { return reinterpret_cast<const mpChunk *>(firstPiece) - 1; };
  const mpChunk *p = chunkOf(mpAlloc(handle, 1920));  // free 108
  const mpChunk *q = chunkOf(mpAlloc(handle, 1984));  // free 44
  const mpChunk *r = chunkOf(mpAlloc(handle, 1992));  // free 36
  ASSERT_EQ(chunksOf(handle), (std::vector<const mpChunk *>{p, q, r}));
  // Only p, with 108 free, can hold 72 bytes. It then has 36 free, the same as r, and must land
  // behind q with 44 but ahead of r.
  ASSERT_NE(mpAlloc(handle, 72), nullptr);  // from p, leaving 36
  EXPECT_EQ(chunksOf(handle), (std::vector<const mpChunk *>{q, p, r}));
}

// Many random requests: the list stays sorted, every piece lies inside its
// chunk's handed-out bytes, and no piece overlaps another.
TEST_F(MemPool, RandomRequestsKeepPiecesApartAndTheListSorted) {
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int32_t> sizes(1, 3000);
  // Standard chunks hold 2024 bytes here, so sizes up to 3000 produce both shared chunks and
  // chunks made for a single request.
  int handle = mpCreate(2);
  struct Piece {
    unsigned char *data;
    int32_t size;
    unsigned char pattern;
  };
  std::vector<Piece> pieces;
  for (int count = 0; count < 3000; ++count) {
    int32_t size = sizes(random);
    auto *data = static_cast<unsigned char *>(mpAlloc(handle, size));
    ASSERT_NE(data, nullptr);
    // The cast wraps at 256, so pieces handed out one after another differ in pattern.
    unsigned char pattern = static_cast<unsigned char>(count);
    std::memset(data, pattern, static_cast<size_t>(size));
    pieces.push_back({data, size, pattern});

    auto chunks = chunksOf(handle);
    for (size_t index = 1; index < chunks.size(); ++index)
      ASSERT_GE(chunks[index - 1]->free, chunks[index]->free);
    // The piece must end within the bytes counted as used, not merely within the chunk.
    bool inside = false;
    for (const mpChunk *chunk : chunks)
      inside |= reinterpret_cast<const char *>(data) >= dataOf(chunk) &&
                reinterpret_cast<const char *>(data) + size <= dataOf(chunk) + chunk->used;
    ASSERT_TRUE(inside);
  }
  // Checked only once all pieces are written, so that a later write that ran into an earlier piece
  // shows up.
  for (const Piece &piece : pieces)
    for (int32_t index = 0; index < piece.size; ++index) ASSERT_EQ(piece.data[index], piece.pattern);
}

TEST_F(MemPool, OverrideGivesEveryPieceAChunkOfItsOwn) {
  int handle = mpCreate(1);
  mpPoolOverride();
  char *pieces[] = {static_cast<char *>(mpAlloc(handle, 8)), static_cast<char *>(mpAlloc(handle, 100)),
                    static_cast<char *>(mpAlloc(handle, 3000)), mpStrDup(handle, "text")};
  // The list runs from the newest piece to the oldest: every chunk has 0 bytes free, and a chunk
  // goes in front of those equally free. "text" needs 5 bytes with its terminator and takes 8.
  EXPECT_EQ(chunkStates(handle), (std::vector<ChunkState>{{8, 0}, {3000, 0}, {104, 0}, {8, 0}}));
  auto chunks = chunksOf(handle);
  for (char *piece : pieces) {
    bool startsAChunk = false;
    for (const mpChunk *chunk : chunks) startsAChunk |= piece == dataOf(chunk);
    EXPECT_TRUE(startsAChunk);
  }
}

TEST_F(MemPool, FailedAllocationMarksThePoolFullUntilAPoolIsDestroyed) {
  Trace[TR_GENERAL] = 1;
  int failing = mpCreate(1);
  int other = mpCreate(1);
  int spare = mpCreate(1);
  ASSERT_NE(mpAlloc(failing, 100), nullptr);
  ASSERT_NE(mpAlloc(other, 100), nullptr);

  // A request that needs a new chunk fails: the pool is marked full.
  failAllocations = true;
  EXPECT_EQ(mpAlloc(failing, 3000), nullptr);
  // Cleared at once, so that the refusals below come from the full mark and not from the hook.
  failAllocations = false;
  EXPECT_EQ(mpStatus(failing), 1);
  EXPECT_TRUE(contains(messageNumbersIn(trace), 21157));

  // A full pool gives nothing, not even from a chunk with room; other pools
  // go on.
  EXPECT_EQ(mpAlloc(failing, 8), nullptr);
  EXPECT_EQ(mpStrDup(failing, "name"), nullptr);
  EXPECT_TRUE(contains(messageNumbersIn(trace), 21159));
  EXPECT_EQ(chunksOf(failing).size(), 1u);
  EXPECT_EQ(mpStatus(other), 0);
  EXPECT_NE(mpAlloc(other, 8), nullptr);

  // A handle that names no pool returns nothing and clears nothing.
  mpDestroy(300);
  EXPECT_EQ(mpStatus(failing), 1);

  // Destroying any live pool clears the mark on the others, even a pool that never held a chunk;
  // that is what spare is for.
  mpDestroy(spare);
  EXPECT_EQ(mpStatus(failing), 0);
  EXPECT_NE(mpAlloc(failing, 8), nullptr);
  EXPECT_NE(mpAlloc(failing, 3000), nullptr);
}

TEST_F(MemPool, StrDupCopiesIntoThePool) {
  int handle = mpCreate(1);
  const char text[] = "file.name";
  char *copy = mpStrDup(handle, text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  char *again = mpStrDup(handle, text);
  EXPECT_NE(again, copy);
  EXPECT_STREQ(again, text);
  EXPECT_EQ(again - copy, 16);  // 10 bytes rounded to 16
  EXPECT_EQ(copy, dataOf(chunksOf(handle)[0]));
}

std::string repeated(const std::string &piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Every byte of the text and its terminator, whichever string table the
// locale chose: bytes above 127, double-byte characters, a long name of
// many more bytes than characters.
TEST_F(MemPool, StrDupCopiesEveryByteUnderEitherTable) {
  const nlsStrFuncs_t saved = nls.str;
  // The Latin-1 literal is split after \xdf because the escape would otherwise take the following
  // e as another hex digit. The last text has 2000 characters but 4000 bytes, so a length counted
  // in characters would cut the copy short; with its terminator it also exceeds a standard chunk.
  const struct {
    const char *form;
    const nlsStrFuncs_t *table;
    std::string text;
  } cases[] = {
      {"single-byte, Latin-1 bytes", &nlsSbcsFuncs, "gr\xfc\xdf" "e.txt"},
      {"multibyte, EUC-JP name", &nlsMbcsFuncs, "\xa4\xa2\xa4\xa4/\xb4\xc1\xbb\xfa.txt"},
      {"multibyte, 2000 double-byte characters", &nlsMbcsFuncs, repeated("\xb4\xc1", 2000)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.form);
    nls.str = *c.table;
    int handle = mpCreate(1);
    char *copy = mpStrDup(handle, c.text.c_str());
    // Restored before the assertions, since a failing ASSERT leaves the test at once and would
    // keep the case's table for later tests.
    nls.str = saved;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, c.text.c_str(), c.text.size() + 1), 0);
    mpDestroy(handle);
  }
}

TEST_F(MemPool, StrDupOfEmptyTextIsTheSharedEmptyText) {
  int first = mpCreate(1);
  int second = mpCreate(0);
  char *empty = mpStrDup(first, "");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  // Empty text yields one and the same address whichever pool is named, and uses no pool space.
  EXPECT_EQ(mpStrDup(first, ""), empty);
  EXPECT_EQ(mpStrDup(second, ""), empty);
  EXPECT_TRUE(chunksOf(first).empty());
  EXPECT_TRUE(chunksOf(second).empty());
}

TEST_F(MemPool, InvalidHandlesEndTheProcess) {
  int destroyed = mpCreate(1);
  mpDestroy(destroyed);
  // This takes handle 1 again, so the next pool gets handle 2, and freed names an entry that is in
  // the table but not in use.
  mpCreate(1);  // takes the freed handle again
  int freed = mpCreate(1);
  mpDestroy(freed);
  struct Case {
    const char *name;
    std::function<void()> call;
    const char *pattern;
  };
  // Two checks are told apart. Handles outside 1 to 511, or a missing table, fail the first; a
  // handle in range whose entry has incSize 0, destroyed or never made, fails the second.
  const Case cases[] = {
      {"mpAlloc 0", [] { mpAlloc(0, 8); }, "Assertion failed"},
      {"mpAlloc 512", [] { mpAlloc(512, 8); }, "Assertion failed"},
      {"mpAlloc -1", [] { mpAlloc(MEMPOOL_INVALID, 8); }, "Assertion failed"},
      {"mpAlloc unused", [freed] { mpAlloc(freed, 8); }, "poolP->incSize > 0"},
      {"mpAlloc never made", [] { mpAlloc(77, 8); }, "poolP->incSize > 0"},
      {"mpStrDup 0", [] { mpStrDup(0, "x"); }, "Assertion failed"},
      {"mpStrDup unused", [freed] { mpStrDup(freed, "x"); }, "poolP->incSize > 0"},
      {"mpSetShmPoolBit -1", [] { mpSetShmPoolBit(MEMPOOL_INVALID); }, "Assertion failed"},
      {"mpGetShmPoolID 512", [] { mpGetShmPoolID(512); }, "Assertion failed"},
      {"mpGetShmPoolAddr 0", [] { mpGetShmPoolAddr(0); }, "Assertion failed"},
      {"mpAlloc without a table", [] { mpDestroyAll(); mpAlloc(1, 8); }, "Assertion failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_DEATH runs the call in a child process, so the case that destroys all pools leaves
    // the parent's table intact.
    EXPECT_DEATH(c.call(), c.pattern);
  }
}

TEST_F(MemPool, DestroyOfAnInvalidHandleIsLogged) {
  int live = mpCreate(1);
  int twice = mpCreate(1);
  ASSERT_NE(mpAlloc(live, 8), nullptr);
  mpDestroy(twice);
  // Unlike mpAlloc, mpDestroy logs a bad handle and returns. The second destroy of twice counts as
  // bad because its entry is no longer in use.
  for (int handle : {0, 512, -1, 100, twice}) {
    SCOPED_TRACE(handle);
    mpDestroy(handle);
  }
  EXPECT_EQ(messageNumbersIn(log), (std::vector<unsigned>(5, 21153)));
  EXPECT_EQ(chunksOf(live).size(), 1u);
  EXPECT_EQ(mpCreate(1), twice);
}

TEST_F(MemPool, DestroyTracesThePoolStatistics) {
  int handle = mpCreate(1);
  ASSERT_NE(mpAlloc(handle, 1000), nullptr);
  ASSERT_NE(mpAlloc(handle, 1500), nullptr);
  ASSERT_NE(mpAlloc(handle, 4000), nullptr);
  // Turned on only now, so the three allocations are not in the trace. Each of them needed a chunk
  // of its own, since 1504 does not fit in the 1028 left by the first, which gives three 21162
  // messages.
  Trace[TR_MEMORY] = 1;
  mpDestroy(handle);
  EXPECT_EQ(messageNumbersIn(trace), (std::vector<unsigned>{21154, 21161, 21162, 21162, 21162, 21163}));
  EXPECT_EQ(mpPoolEntryOf(handle)->incSize, 0);
}

TEST_F(MemPool, AllocationsAreTracedUnderMemory) {
  int handle = mpCreate(1);
  ASSERT_NE(mpAlloc(handle, 8), nullptr);
  EXPECT_TRUE(messageNumbersIn(trace).empty());
  Trace[TR_MEMORY] = 1;
  ASSERT_NE(mpAlloc(handle, 8), nullptr);
  EXPECT_EQ(messageNumbersIn(trace), std::vector<unsigned>{21158});
}

TEST_F(MemPool, StatusOfHandles) {
  EXPECT_EQ(mpStatus(1), -1);  // no table yet
  int handle = mpCreate(1);
  for (int outside : {0, -1, 512, INT_MAX}) EXPECT_EQ(mpStatus(outside), -1) << outside;
  EXPECT_EQ(mpStatus(handle), 0);
  // An unused entry reports 0 like a pool with room, so a status of 0 does not prove that the pool
  // exists.
  EXPECT_EQ(mpStatus(511), 0);  // in the table, not in use
}

TEST_F(MemPool, DestroyAllReleasesEveryPoolAndTheTable) {
  int ordinary = mpCreate(1);
  int shared = psCreateSessionPool(1, bTrue);
  ASSERT_NE(mpAlloc(ordinary, 5000), nullptr);
  ASSERT_NE(mpAlloc(shared, 8), nullptr);
  int shmId = mpGetShmPoolID(shared);
  ASSERT_TRUE(segmentExists(shmId));

  mpDestroyAll();
  EXPECT_FALSE(segmentExists(shmId));
  EXPECT_EQ(mpPoolEntryOf(ordinary), nullptr);
  EXPECT_EQ(mpStatus(ordinary), -1);
  EXPECT_EQ(mpCreate(1), 1);
}

TEST_F(MemPool, SessionPoolAddsItsExtraSize) {
  struct Case {
    int32_t kilobytes;
    kvBool_t shared;
    int32_t incSize;
  };
  // The extra is 25 kilobytes, shared or not: 85 + 25 = 110.
  const Case cases[] = {{85, bTrue, 110 * 1024}, {1077, bFalse, 1102 * 1024}, {0, bTrue, 25 * 1024}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kilobytes);
    int handle = psCreateSessionPool(c.kilobytes, c.shared);
    ASSERT_NE(handle, MEMPOOL_INVALID);
    EXPECT_EQ(mpPoolEntryOf(handle)->incSize, c.incSize);
    EXPECT_EQ(mpPoolEntryOf(handle)->shared, c.shared);
    mpDestroy(handle);
  }
}

TEST_F(MemPool, SharedPoolLivesInOneSegment) {
  int handle = psCreateSessionPool(85, bTrue);
  // Creation only marks the pool as shared; the segment is made by the first mpAlloc.
  EXPECT_EQ(mpGetShmPoolID(handle), -1);
  EXPECT_EQ(mpGetShmPoolAddr(handle), nullptr);

  char *first = static_cast<char *>(mpAlloc(handle, 100));
  ASSERT_NE(first, nullptr);
  int shmId = mpGetShmPoolID(handle);
  char *base = static_cast<char *>(mpGetShmPoolAddr(handle));
  ASSERT_NE(shmId, -1);
  EXPECT_EQ(first, base + sizeof(mpChunk));

  struct shmid_ds status;
  ASSERT_EQ(shmctl(shmId, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_segsz, 110u * 1024);
  // The segment is the same memory under a second mapping.
  auto *other = static_cast<char *>(shmat(shmId, nullptr, 0));
  ASSERT_NE(other, reinterpret_cast<char *>(-1));
  std::strcpy(first, "shared bytes");
  // The second mapping lies at another address, so the piece is found by its offset from the
  // segment's start.
  EXPECT_STREQ(other + (first - base), "shared bytes");
  // A removed segment can linger until its last mapping is detached, so this one must go before
  // the check after mpDestroy.
  shmdt(other);

  // The whole segment is one chunk: 112640 bytes less 32 for the header and 104 for the piece. The
  // deduction per kilobyte made for ordinary pools does not apply.
  EXPECT_EQ(chunkStates(handle), (std::vector<ChunkState>{{104, 110 * 1024 - 32 - 104}}));
  mpDestroy(handle);
  EXPECT_FALSE(segmentExists(shmId));
}

// A shared pool never takes a second segment: what does not fit gives NULL
// and marks the pool full.
TEST_F(MemPool, SharedPoolThatIsFullGivesNothing) {
  struct Case {
    const char *name;
    bool override;
    std::vector<int32_t> sizes;
    std::vector<bool> granted;
  };
  // One kilobyte gives a 2048-byte segment with 2016 bytes for data. 2017 rounds to 2024 and
  // fails. After 2000 bytes 16 remain: the request for 24 fails and marks the pool full, so even
  // the 16 that would fit are refused.
  const Case cases[] = {
      {"fills the segment exactly", false, {2016}, {true}},
      {"larger than the segment", false, {2017}, {false}},
      {"the last bytes", false, {2000, 16}, {true, true}},
      {"beyond the last bytes", false, {2000, 24, 16}, {true, false, false}},
      {"override keeps one segment", true, {8, 8, 2000}, {true, true, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.override) mpPoolOverride();
    int handle = mpCreate(1);
    mpSetShmPoolBit(handle);
    int shmId = -1;
    for (size_t index = 0; index < c.sizes.size(); ++index) {
      void *piece = mpAlloc(handle, c.sizes[index]);
      EXPECT_EQ(piece != nullptr, c.granted[index]) << index;
      // The id is read after the first request, as there is none before it. Later requests must
      // leave it unchanged, and it stays -1 if no segment was made.
      if (index == 0) shmId = mpGetShmPoolID(handle);
      if (piece != nullptr) std::memset(piece, 0x5A, static_cast<size_t>(c.sizes[index]));
    }
    EXPECT_EQ(mpStatus(handle), c.granted.back() ? 0 : 1);
    EXPECT_EQ(mpGetShmPoolID(handle), shmId);
    EXPECT_LE(chunksOf(handle).size(), 1u);
    mpDestroy(handle);
    if (shmId != -1) {
      EXPECT_FALSE(segmentExists(shmId));
    }
    // The override is not tied to one pool, so the layer is restarted before the next case.
    mpDestroyAll();
    mpPoolInit();
    mpSetAllocFailHook(failWhenAsked);
  }
}

TEST_F(MemPool, SharedPoolTriesAgainAfterADestroy) {
  int handle = mpCreate(1);
  mpSetShmPoolBit(handle);
  int spare = mpCreate(1);
  char *first = static_cast<char *>(mpAlloc(handle, 2000));
  ASSERT_NE(first, nullptr);
  std::memset(first, 0x33, 2000);
  EXPECT_EQ(mpAlloc(handle, 100), nullptr);
  EXPECT_EQ(mpStatus(handle), 1);
  mpDestroy(spare);
  EXPECT_EQ(mpStatus(handle), 0);
  // 2000 + 16 fills the 2016 bytes exactly, so this succeeds only if the full mark is gone and the
  // failed request for 100 used nothing.
  EXPECT_NE(mpAlloc(handle, 16), nullptr);
  for (int index = 0; index < 2000; ++index) ASSERT_EQ(first[index], 0x33);
}

TEST_F(MemPool, SharedSegmentThatCannotBeMadeGivesNothing) {
  int handle = psCreateSessionPool(1, bTrue);
  // The hook covers segments as well as ordinary memory. Failure marks the pool full and leaves it
  // with no id or address.
  failAllocations = true;
  EXPECT_EQ(mpAlloc(handle, 8), nullptr);
  failAllocations = false;
  EXPECT_EQ(mpStatus(handle), 1);
  EXPECT_EQ(mpGetShmPoolID(handle), -1);
  EXPECT_EQ(mpGetShmPoolAddr(handle), nullptr);
}

TEST_F(MemPool, OrdinarySessionPoolHasNoSegment) {
  int handle = psCreateSessionPool(85, bFalse);
  void *piece = mpAlloc(handle, 100);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(mpGetShmPoolID(handle), -1);
  // For an ordinary pool the id stays -1, yet mpGetShmPoolAddr still returns the chunk's start, so
  // the id is what tells the two kinds apart.
  EXPECT_EQ(static_cast<char *>(mpGetShmPoolAddr(handle)) + sizeof(mpChunk), piece);
}

}  // namespace
