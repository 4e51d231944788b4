// Tests of the tracked allocator.
//
// The heap's layout is observed through the heap check's detailed dump (the
// MEMDETAIL trace class), so the tests see what the trace shows a developer.
// Tests of the segment layout run in the tracked build and are skipped in the
// pass-through build; everything else runs in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mem.h"
#include "support.h"

namespace {

#if KVO_MALLOC_PASSTHROUGH
// Tests branch on this where the two builds differ in what they can show. In the pass-through
// build the dump holds direct blocks only, so expectations about segments, free blocks and segment
// headers are guarded by it.
constexpr bool kTracked = false;
#else
constexpr bool kTracked = true;
#endif

// The heap layout on x86-64.
constexpr long kHead = 8;                        // block header
// A block in a segment takes the request plus 8 bytes, rounded up to a multiple of 16 and to at
// least this size. So 25 bytes need 33 and get 48, while 24 bytes need exactly 32.
constexpr long kMinBlock = 32;                   // header and the two bin links
constexpr long kMinUsable = kMinBlock - kHead;   // what a 1-byte request gets
// A request of KV_SEG_SIZE bytes therefore fills a segment completely, and one byte more has to
// become a direct block.
constexpr long kSegBlock = KV_SEG_SIZE + kHead;  // the one block of a new segment
// With the 8-byte header behind it, the first user pointer lies 32 bytes into the segment, so it
// is 16-byte aligned whenever the segment itself is.
constexpr long kSegLink = 24;                    // segment link and padding
constexpr long kDirHead = 32;                    // direct block header

// A block as the heap dump shows it: 'B' busy, 'F' free (both inside a
// segment), 'D' direct.
struct DumpBlock {
  char kind;
  uintptr_t header;
  // Lies kHead bytes after the header in a segment; heapProblems checks this distance for segment
  // blocks only, since direct blocks have a longer header.
  uintptr_t user;
  // The whole block including its header, so in a segment header + size is the address of the next
  // block. For a direct block it includes the 32 bytes of kDirHead.
  long size;
  int segment;  // index into HeapView::segments, -1 for direct blocks
};

// One parsed dump. The totals start at -1, a value no real count has, so a summary line missing
// from the dump shows up as a mismatch instead of passing for zero.
struct HeapView {
  std::vector<uintptr_t> segments;
  std::vector<DumpBlock> blocks;
  long totalAlloced = -1;
  long totalFree = -1;
  long segmentCount = -1;
  long directCount = -1;
  // The maxima are high-water marks: they keep their value when segments are released, as the test
  // that goes from four segments to two relies on.
  long maxSegments = -1;
  long maxDirect = -1;

  // The result points into blocks, so it is usable only while this view lives and its vector is
  // unchanged. A call on a temporary view must be used up within the same expression.
  const DumpBlock *find(const void *user) const {
    for (const DumpBlock &block : blocks)
      if (block.user == reinterpret_cast<uintptr_t>(user)) return &block;
    return nullptr;
  }
  // The block whose header starts at the given address.
  const DumpBlock *at(uintptr_t header) const {
    for (const DumpBlock &block : blocks)
      if (block.header == header) return &block;
    return nullptr;
  }
  int count(char kind) const {
    return static_cast<int>(std::count_if(blocks.begin(), blocks.end(),
                                          [kind](const DumpBlock &b) { return b.kind == kind; }));
  }
  // Keeps the order of the dump, which heapProblems depends on: it walks the blocks expecting
  // ascending addresses.
  std::vector<DumpBlock> inSegment(int segment) const {
    std::vector<DumpBlock> out;
    for (const DumpBlock &block : blocks)
      if (block.segment == segment) out.push_back(block);
    return out;
  }
};

// On a match, rest points into the buffer of line and stays usable only until line changes. On a
// mismatch it is left untouched, so callers read it only after a true result. A line shorter than
// the prefix simply compares unequal.
bool startsWith(const std::string &line, const char *prefix, const char **rest) {
  size_t length = std::strlen(prefix);
  if (line.compare(0, length, prefix) != 0) return false;
  *rest = line.c_str() + length;
  return true;
}

// Tries the known line shapes in turn and ignores lines that fit none. A block line counts only if
// every field converts, so a damaged line drops out and later appears as a gap or a wrong total.
void parseDumpLine(const std::string &line, HeapView *view) {
  const char *rest;
  void *header = nullptr;
  void *user = nullptr;
  void *prev = nullptr;
  void *next = nullptr;
  long size = 0;
  if (startsWith(line, "\tSegment at ", &rest) && std::sscanf(rest, "%p", &header) == 1) {
    view->segments.push_back(reinterpret_cast<uintptr_t>(header));
  } else if (startsWith(line, "\t\tBusy block at ", &rest) &&
             std::sscanf(rest, "%p(%p): size %ld", &header, &user, &size) == 3) {
    // Block lines do not name their segment; they belong to the segment line read last, hence the
    // index size() - 1. This works only because lines are parsed in dump order into one view.
    view->blocks.push_back({'B', reinterpret_cast<uintptr_t>(header),
                            reinterpret_cast<uintptr_t>(user), size,
                            static_cast<int>(view->segments.size()) - 1});
  } else if (startsWith(line, "\t\tFree block at ", &rest) &&
             std::sscanf(rest, "%p(%p): size %ld", &header, &user, &size) == 3) {
    view->blocks.push_back({'F', reinterpret_cast<uintptr_t>(header),
                            reinterpret_cast<uintptr_t>(user), size,
                            static_cast<int>(view->segments.size()) - 1});
  } else if (startsWith(line, "Direct block at ", &rest) &&
             std::sscanf(rest, "%p(%p),prev %p,next %p,Size %ld", &header, &user, &prev, &next,
                         &size) == 5) {
    // Direct blocks lie outside the segments and get -1, so inSegment leaves them out. The prev
    // and next links are read only to reach the size behind them.
    view->blocks.push_back(
        {'D', reinterpret_cast<uintptr_t>(header), reinterpret_cast<uintptr_t>(user), size, -1});
  } else if (startsWith(line, "  Total memory allocated: ", &rest)) {
    view->totalAlloced = std::atol(rest);
  } else if (startsWith(line, "  Total memory free     : ", &rest)) {
    view->totalFree = std::atol(rest);
  } else if (startsWith(line, "  Segments count        : ", &rest)) {
    view->segmentCount = std::atol(rest);
  } else if (startsWith(line, "  Direct blocks count   : ", &rest)) {
    view->directCount = std::atol(rest);
  } else if (startsWith(line, "Max of segments         : ", &rest)) {
    view->maxSegments = std::atol(rest);
  } else if (startsWith(line, "Max of direct blocks    : ", &rest)) {
    view->maxDirect = std::atol(rest);
  }
}

// Runs the heap check with the detailed dump and reads the dump back.
HeapView viewHeap() {
  HeapView view;
  std::istringstream lines(heapDump());
  std::string line;
  while (std::getline(lines, line)) parseDumpLine(line, &view);
  return view;
}

// What is wrong with the segments of a dump: each must be tiled by its
// blocks from the first block to the end, no two free blocks side by side,
// and the totals must agree. Empty when all is well.
std::string heapProblems(const HeapView &view) {
  // Problems are collected rather than asserted one by one, so a failing EXPECT_EQ against ""
  // prints all of them together with the caller's trace.
  std::ostringstream problems;
  long busy = 0;
  long free = 0;
  for (int segment = 0; segment < static_cast<int>(view.segments.size()); ++segment) {
    // The address where the next block header must start. It begins behind the segment link and
    // has to end at 24 + kSegBlock; a segment without any block is reported too, because expected
    // then never moves.
    uintptr_t expected = view.segments[segment] + kSegLink;
    // Reset for each segment, since blocks of different segments are never neighbours. Two free
    // blocks in a row mean that a merge was missed.
    char before = 0;
    for (const DumpBlock &block : view.inSegment(segment)) {
      if (block.header != expected) problems << "gap in segment " << segment << "; ";
      if (block.user != block.header + kHead) problems << "user pointer off; ";
      if (block.user % 16 != 0) problems << "unaligned block; ";
      if (block.size < kMinBlock || block.size % 16 != 0) problems << "odd size " << block.size << "; ";
      if (block.kind == 'F' && before == 'F') problems << "adjacent free blocks; ";
      (block.kind == 'F' ? free : busy) += block.size;
      // Computed from the block's real address and not by adding to the old expectation, so a
      // single gap is reported once and does not repeat for every block behind it.
      expected = block.header + block.size;
      before = block.kind;
    }
    if (expected != view.segments[segment] + kSegLink + kSegBlock) problems << "segment not tiled; ";
  }
  // The allocated total covers direct blocks with their headers, so they are added to the busy
  // sum; free bytes exist only in segments.
  for (const DumpBlock &block : view.blocks)
    if (block.kind == 'D') busy += block.size;
  if (busy != view.totalAlloced) problems << "allocated total " << view.totalAlloced << " not " << busy << "; ";
  if (free != view.totalFree) problems << "free total " << view.totalFree << " not " << free << "; ";
  return problems.str();
}

// Counts and answers of the out-of-memory handlers and the failure hook.
int failuresLeft;  // -1: every system allocation fails
// What the handler returns to the allocator. The retry test pins the meaning: 1 gives up, 2 calls
// the abort handler and then retries, and the other values it tries, 0 and 7, retry.
int noMemAnswer;
int noMemCalls;
int abortCalls;

// Installed as kvoSystemAllocFails; true makes the system allocation fail. A positive count is
// used up one failure at a time, so 2 gives fail, fail, succeed. A negative count is not
// decremented and fails for good.
bool failSystemAlloc(size_t) {
  if (failuresLeft == 0) return false;
  if (failuresLeft > 0) --failuresLeft;
  return true;
}
int answerNoMem() {
  ++noMemCalls;
  return noMemAnswer;
}
// Returns normally, so the allocator carries on with its retry and the test can count the calls
// instead of losing the process.
void countAbort() { ++abortCalls; }

// The attribute lets the compiler check arguments against the pattern, which is why callers cast
// char pointers to void pointers for %p.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
  // Longer results are cut off at 511 characters. The expected lines stay far below that; they
  // print a text's address and size, not the text.
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

void fill(void *ptr, long size, unsigned char value) { std::memset(ptr, value, size); }

// True for a size of 0. The size may go beyond the requested bytes up to the block's usable size,
// which some tests use to check the padding as well.
bool holds(const void *ptr, long size, unsigned char value) {
  const auto *bytes = static_cast<const unsigned char *>(ptr);
  for (long i = 0; i < size; ++i)
    if (bytes[i] != value) return false;
  return true;
}

class MemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown restores the values by position, so both loops must list the classes in the same
    // order. Clearing them gives each test a silent start with pointer checks off.
    for (int traceClass : {TR_MEMORY, TR_MEMDETAIL, TR_ERROR, TR_PREFIX}) {
      savedTrace_.push_back(Trace[traceClass]);
      Trace[traceClass] = 0;
    }
    // Blocks left from earlier work are released before the statics are reset, so every test
    // starts with an empty heap and maxima of its own.
    kvoFreeMemoryList();
    kvoInitMemStatics();
    kvoSetNoMemHandler(nullptr);
    kvoSetAbortHandler(nullptr);
    kvoSystemAllocFails = nullptr;
    // With -1 a test that installs failSystemAlloc without setting a count gets a system that
    // fails every time.
    failuresLeft = -1;
    noMemAnswer = noMemCalls = abortCalls = 0;
    restartCapture();
  }

  // googletest calls this also after a fatal failure or a skip, so it undoes everything a test may
  // have left behind: the failure hook, the handlers, live blocks, trace classes and streams.
  // Tests may therefore leave blocks unfreed.
  void TearDown() override {
    kvoSystemAllocFails = nullptr;
    kvoSetNoMemHandler(nullptr);
    kvoSetAbortHandler(nullptr);
    kvoFreeMemoryList();
    int i = 0;
    for (int traceClass : {TR_MEMORY, TR_MEMDETAIL, TR_ERROR, TR_PREFIX}) Trace[traceClass] = savedTrace_[i++];
    // Both outputs are detached here because the captured streams die with the fixture, right
    // after this method.
    traceTo(nullptr);
    logSetStream(nullptr);
  }

  // Drops what was captured so far.
  void restartCapture() {
    // The old streams are detached first, since the assignments below destroy them while the trace
    // and the log would still point at them.
    traceTo(nullptr);
    logSetStream(nullptr);
    trace_ = std::make_unique<CapturedStream>();
    log_ = std::make_unique<CapturedStream>();
    traceTo(trace_->stream());
    logSetStream(log_->stream());
  }

  std::string traceText() const { return trace_->text(); }
  std::string logText() const { return log_->text(); }

 private:
  std::vector<uint8_t> savedTrace_;
  std::unique_ptr<CapturedStream> trace_;
  std::unique_ptr<CapturedStream> log_;
};

class TrackedHeapTest : public MemTest {
 protected:
  void SetUp() override {
    // The base set-up has to run even for a test that is about to be skipped: TearDown still
    // follows and reads the four saved trace values.
    MemTest::SetUp();
    if (!kTracked) GTEST_SKIP() << "segment layout of the tracked heap";
  }
};

using MemDeathTest = TrackedHeapTest;

// ---------------------------------------------------------------------------
// Sizes and layout

TEST_F(TrackedHeapTest, RoundsRequestsToSegmentOrDirectBlocks) {
  // Segment sizes follow from request + 8 rounded up to 16: 100 gives 108 and then 112, 1536 gives
  // 1552. Direct blocks round their usable part to 8 above a multiple of 16, so 1000000 becomes
  // 1000008, and add 32 bytes of header.
  struct Case {
    int32_t request;
    char kind;
    long size;  // block size with header, or direct block total size
  } cases[] = {
      {1, 'B', kMinBlock},
      {kMinUsable, 'B', kMinBlock},
      {kMinUsable + 1, 'B', 48},
      {40, 'B', 48},
      {100, 'B', 112},
      {1536, 'B', 1552},
      {KV_SEG_SIZE, 'B', kSegBlock},
      {KV_SEG_SIZE + 1, 'D', 65400 + kDirHead},
      {1000000, 'D', 1000008 + kDirHead},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    void *ptr = kvoMalloc(c.request, "m.cpp", 1);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr) % 16, 0u);
    HeapView view = viewHeap();
    const DumpBlock *block = view.find(ptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->kind, c.kind);
    EXPECT_EQ(block->size, c.size);
    long usable = c.kind == 'D' ? c.size - kDirHead : c.size - kHead;
    EXPECT_GE(usable, c.request);
    // Writes to the last usable byte, not just the last requested one. If the reported size were
    // too large, this would run into the next header and the heap check below would show it.
    fill(ptr, usable, 0x5A);
    EXPECT_EQ(heapProblems(viewHeap()), "");
    kvoFree(ptr, "m.cpp", 2);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(MemTest, UserPointersAreAlignedLikeMalloc) {
  // All blocks stay live until the end, so each size gets a place of its own instead of reusing
  // the one before.
  std::vector<void *> blocks;
  for (int32_t size : {1, 3, 8, 17, 100, 4095, KV_SEG_SIZE, KV_SEG_SIZE + 1, 200000}) {
    void *ptr = kvoMalloc(size, "m.cpp", 1);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr) % alignof(std::max_align_t), 0u) << size;
    blocks.push_back(ptr);
  }
  for (void *ptr : blocks) kvoFree(ptr, "m.cpp", 2);
}

// A free block between two busy ones in an otherwise full segment, so that
// the next request has to come from it.
struct LoneFreeBlock {
  void *guardBehind;
  void *free;
  void *guardInFront;
};

// Needs an empty heap or one wholly free segment, and a freeUser that is 8 above a multiple of 16.
// Blocks are cut from the end of the free space, so the first one allocated has the highest
// address, which is why it is the guard behind.
LoneFreeBlock makeLoneFreeBlock(int32_t freeUser) {
  LoneFreeBlock layout;
  layout.guardBehind = kvoMalloc(104, "m.cpp", 1);
  layout.free = kvoMalloc(freeUser, "m.cpp", 2);
  // What remains of the segment after the 112-byte guard, the middle block and this block's own
  // header. For freeUser 200 it is 65392 - 112 - 208 - 8 = 65064, so the three blocks fill the
  // segment to the last byte.
  int32_t rest = static_cast<int32_t>(kSegBlock - 112 - (freeUser + kHead) - kHead);
  layout.guardInFront = kvoMalloc(rest, "m.cpp", 3);
  // Freed last, with busy blocks on both sides, so it cannot merge and keeps its exact size.
  kvoFree(layout.free, "m.cpp", 4);
  return layout;
}

TEST_F(TrackedHeapTest, FreeBlockIsTakenWholeUpToAMinimumBlockOfExcess) {
  constexpr long kFreeBlock = 208;
  // The remainder must be larger than a minimum block to be split off. An excess of 32 would just
  // make a block but is still given away with the allocation; 48 is the first that stays free.
  struct Case {
    long excess;
    bool whole;
  } cases[] = {{0, true}, {16, true}, {32, true}, {48, false}, {64, false}, {176, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.excess);
    LoneFreeBlock layout = makeLoneFreeBlock(kFreeBlock - kHead);
    uintptr_t freeHeader = reinterpret_cast<uintptr_t>(layout.free) - kHead;
    HeapView before = viewHeap();
    ASSERT_EQ(before.count('F'), 1);
    ASSERT_EQ(before.at(freeHeader)->size, kFreeBlock);

    void *ptr = kvoMalloc(static_cast<int32_t>(kFreeBlock - c.excess - kHead), "m.cpp", 5);
    HeapView after = viewHeap();
    EXPECT_EQ(heapProblems(after), "");
    if (c.whole) {
      EXPECT_EQ(ptr, layout.free);
      EXPECT_EQ(after.find(ptr)->size, kFreeBlock);
      EXPECT_EQ(after.count('F'), 0);
    } else {
      // The allocation takes the tail of the free block and the remainder keeps the old header.
      // With an excess of 48 the request is 152 bytes, the block is 160 and the user pointer moves
      // up by 48.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr), reinterpret_cast<uintptr_t>(layout.free) + c.excess);
      EXPECT_EQ(after.find(ptr)->size, kFreeBlock - c.excess);
      ASSERT_NE(after.at(freeHeader), nullptr);
      EXPECT_EQ(after.at(freeHeader)->kind, 'F');
      EXPECT_EQ(after.at(freeHeader)->size, c.excess);
    }
    // Freeing has to restore the 208-byte block in both outcomes, either as it was or by merging
    // with the remainder in front.
    kvoFree(ptr, "m.cpp", 6);
    HeapView rejoined = viewHeap();
    EXPECT_EQ(rejoined.at(freeHeader)->size, kFreeBlock);
    EXPECT_EQ(rejoined.count('F'), 1);
    // Releasing the guards turns the segment back into a single free block, which
    // makeLoneFreeBlock needs for the next case.
    kvoFree(layout.guardBehind, "m.cpp", 7);
    kvoFree(layout.guardInFront, "m.cpp", 8);
  }
  EXPECT_EQ(logText(), "");
}

// Free blocks of the given user sizes, each between two small busy blocks,
// freed in the order given; the rest of the segment stays one large free block.
std::vector<void *> isolatedFreeBlocks(const std::vector<int32_t> &sizes, const std::vector<int> &freeOrder) {
  // The one-byte blocks take 32 bytes each and are never handed out or freed here; they only keep
  // the freed blocks from merging. The caller gets rid of them with kvoFreeMemoryList or leaves
  // them to TearDown. The numbers in freeOrder are indexes into sizes.
  std::vector<void *> blocks;
  for (int32_t size : sizes) {
    kvoMalloc(1, "m.cpp", 1);
    blocks.push_back(kvoMalloc(size, "m.cpp", 2));
  }
  kvoMalloc(1, "m.cpp", 3);
  for (int i : freeOrder) kvoFree(blocks[i], "m.cpp", 4);
  return blocks;
}

// Tells which free block served a request. Equality with freeUser would be too strict, because a
// split returns the tail of the block. blockSize counts the header, so 1688 user bytes are passed
// as 1696.
bool within(const void *ptr, const void *freeUser, long blockSize) {
  auto address = reinterpret_cast<uintptr_t>(ptr);
  auto header = reinterpret_cast<uintptr_t>(freeUser) - kHead;
  return address > header && address < header + blockSize;
}

TEST_F(TrackedHeapTest, SearchTakesBestFitInTheBinThenTheVictimThenTheNextBin) {
  {
    SCOPED_TRACE("best fit among a bin of 2048-byte range, sorted whatever the freeing order");
    // The blocks are 1600, 1696 and 1808 bytes. For 1648 the first is too small and the second is
    // the tightest fit, although the 1808-byte block was freed first.
    std::vector<void *> blocks = isolatedFreeBlocks({1592, 1688, 1800}, {2, 0, 1});
    void *ptr = kvoMalloc(1640, "m.cpp", 5);  // needs 1648 bytes
    EXPECT_TRUE(within(ptr, blocks[1], 1696));
    kvoFreeMemoryList();
  }
  {
    SCOPED_TRACE("the victim, the remainder of the last split, before a smaller block further up");
    // The victim here is the large rest of the segment, left over when the last guard was cut from
    // it. The 208-byte block could hold the 176 bytes needed but has to stay free, because the
    // victim is tried before larger bins.
    std::vector<void *> blocks = isolatedFreeBlocks({200}, {0});
    void *ptr = kvoMalloc(168, "m.cpp", 5);  // needs 176 bytes: its own bin is empty
    EXPECT_FALSE(within(ptr, blocks[0], 208));
    EXPECT_EQ(viewHeap().find(blocks[0])->kind, 'F');
    kvoFreeMemoryList();
  }
  {
    SCOPED_TRACE("without a victim, the smallest block of the next non-empty bin");
    // The exact fit uses up the 112-byte block without a remainder. The request for 1536 bytes
    // then has the 1600-byte block, the 1808-byte block and the rest of the segment to choose from
    // and must take the smallest.
    std::vector<void *> blocks = isolatedFreeBlocks({104, 1800, 1592}, {0, 1, 2});
    EXPECT_EQ(kvoMalloc(104, "m.cpp", 5), blocks[0]);  // exact fit; no victim after it
    void *ptr = kvoMalloc(1528, "m.cpp", 6);           // needs 1536: the last exact bin
    EXPECT_TRUE(within(ptr, blocks[2], 1600));
    EXPECT_EQ(heapProblems(viewHeap()), "");
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(TrackedHeapTest, FreeingTheBlocksOfASegmentInAnyOrderLeavesOneFreeBlock) {
  // Three blocks that fill one segment exactly: 21792 + 21792 + 21808 bytes.
  const std::array<int32_t, 3> sizes = {21784, 21784, 21800};
  // Starts sorted, as next_permutation needs to visit all six orders. Together they cover merging
  // with the free block in front, with the one behind, and with both at once, as when the middle
  // block goes last.
  std::array<int, 3> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
    std::array<void *, 3> blocks;
    // From the second round on the blocks come from the segment that the round before left as one
    // free block, so the asserted segment count of 1 also shows that nothing was lost.
    for (int i = 0; i < 3; ++i) blocks[i] = kvoMalloc(sizes[i], "m.cpp", 1);
    HeapView full = viewHeap();
    ASSERT_EQ(full.segmentCount, 1);
    ASSERT_EQ(full.count('F'), 0);
    for (int i : order) {
      kvoFree(blocks[i], "m.cpp", 2);
      EXPECT_EQ(heapProblems(viewHeap()), "");
    }
    HeapView empty = viewHeap();
    ASSERT_EQ(empty.blocks.size(), 1u);
    EXPECT_EQ(empty.blocks[0].kind, 'F');
    EXPECT_EQ(empty.blocks[0].size, kSegBlock);
    EXPECT_EQ(empty.segmentCount, 1);  // never released below two segments
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(logText(), "");
}

TEST_F(TrackedHeapTest, WhollyFreeSegmentsAreReleasedFromTheHeadDownToTwo) {
  // Each request takes a whole segment; new segments go to the head.
  std::array<void *, 4> blocks;
  // blocks[3] is allocated last, so its segment is the head of the list, and blocks[0] lies in the
  // oldest one.
  for (void *&block : blocks) block = kvoMalloc(KV_SEG_SIZE, "m.cpp", 1);
  HeapView four = viewHeap();
  ASSERT_EQ(four.segmentCount, 4);
  ASSERT_EQ(four.count('F'), 0);

  // Wholly free segments behind the head stay.
  for (int i = 0; i < 3; ++i) kvoFree(blocks[i], "m.cpp", 2);
  HeapView threeFree = viewHeap();
  EXPECT_EQ(threeFree.segmentCount, 4);
  EXPECT_EQ(threeFree.count('F'), 3);

  // Freeing the head releases it and the wholly free segments behind it
  // until two remain: the two oldest.
  kvoFree(blocks[3], "m.cpp", 3);
  HeapView two = viewHeap();
  EXPECT_EQ(two.segmentCount, 2);
  EXPECT_EQ(two.count('F'), 2);
  // The release lowers the current count from 4 to 2 but not the recorded maximum.
  EXPECT_EQ(two.maxSegments, 4);
  // A wholly free segment has its free block where the old busy block began, so the user pointers
  // handed out earlier identify the two segments that were kept.
  for (const DumpBlock &block : two.blocks) {
    EXPECT_TRUE(block.user == reinterpret_cast<uintptr_t>(blocks[0]) ||
                block.user == reinterpret_cast<uintptr_t>(blocks[1]));
  }
  EXPECT_EQ(heapProblems(two), "");
  EXPECT_EQ(logText(), "");
}

// ---------------------------------------------------------------------------
// Resizing

TEST_F(MemTest, ReallocToZeroFreesAndReallocOfNullAllocates) {
  void *ptr = kvoMalloc(50, "m.cpp", 1);
  // Size 0 is logged as a wrong call and still frees the block, whereas a negative size, further
  // down, leaves the block alone. Both return null, so a caller cannot tell them apart by the
  // result.
  EXPECT_EQ(kvoRealloc(ptr, 0, "m.cpp", 7), nullptr);
  HeapView view = viewHeap();
  // Busy and direct blocks are added up because the same block shows as 'B' in the tracked build
  // and as 'D' in the pass-through build.
  EXPECT_EQ(view.count('B') + view.count('D'), 0);
  EXPECT_EQ(logText(), "Wrong Realloc call: Size 0 File m.cpp Line 7\n");

  restartCapture();
  void *fresh = kvoRealloc(nullptr, 30, "m.cpp", 8);
  ASSERT_NE(fresh, nullptr);
  fill(fresh, 30, 1);
  EXPECT_NE(viewHeap().find(fresh), nullptr);
  EXPECT_EQ(logText(), "Attempt to realloc NULL pointer. File m.cpp Line 8\n");

  restartCapture();
  EXPECT_EQ(kvoRealloc(fresh, -1, "m.cpp", 9), nullptr);
  EXPECT_NE(viewHeap().find(fresh), nullptr);  // a negative size frees nothing
  EXPECT_EQ(logText(), "Wrong Realloc call: Size -1 File m.cpp Line 9\n");
  kvoFree(fresh, "m.cpp", 10);
}

TEST_F(TrackedHeapTest, ShrinkingSplitsOffATailOfAtLeastAMinimumBlock) {
  // The block starts at 112 bytes. For 88 it would need 96, and the tail of 16 is too small to be
  // a block, so it stays, even with a free block behind it. For 72 it needs 80; the tail of 32 is
  // split off and joins a free block behind, giving 32 + 112 = 144. Unlike an allocation,
  // shrinking does split at exactly 32 bytes.
  struct Case {
    int32_t to;
    bool freeBehind;  // a free block of 112 bytes lies behind the block
    long block;       // the block's size afterwards
    long behind;      // size of the free block behind it afterwards, 0 none
  } cases[] = {
      {100, false, 112, 0},  {88, false, 112, 0}, {72, false, 80, 32},
      {1, false, 32, 80},    {88, true, 112, 112}, {72, true, 80, 32 + 112},
      {1, true, 32, 80 + 112},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.to << (c.freeBehind ? " free behind" : ""));
    // The allocation order puts ptr at the lowest address, then the optional free block, then the
    // guard, which keeps the tail from merging any further.
    void *guard = kvoMalloc(100, "m.cpp", 1);
    void *between = c.freeBehind ? kvoMalloc(100, "m.cpp", 2) : nullptr;
    void *ptr = kvoMalloc(100, "m.cpp", 3);
    if (between != nullptr) kvoFree(between, "m.cpp", 4);
    fill(ptr, 100, 0x33);

    EXPECT_EQ(kvoRealloc(ptr, c.to, "m.cpp", 5), ptr);
    EXPECT_TRUE(holds(ptr, std::min<int32_t>(c.to, 100), 0x33));
    HeapView view = viewHeap();
    EXPECT_EQ(heapProblems(view), "");
    const DumpBlock *block = view.find(ptr);
    EXPECT_EQ(block->size, c.block);
    // The neighbour is located by arithmetic from the new size, so a wrong size leads to an
    // address without a header and the check below fails.
    const DumpBlock *behind = view.at(block->header + block->size);
    ASSERT_NE(behind, nullptr);
    if (c.behind == 0) {
      EXPECT_EQ(behind->user, reinterpret_cast<uintptr_t>(guard));
    } else {
      EXPECT_EQ(behind->kind, 'F');
      EXPECT_EQ(behind->size, c.behind);
    }
    kvoFree(ptr, "m.cpp", 6);
    kvoFree(guard, "m.cpp", 7);
    EXPECT_EQ(viewHeap().count('B'), 0);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(TrackedHeapTest, GrowingUsesTheFreeBlockBehindOrMoves) {
  // The block has 104 usable bytes and a free block of 208 bytes behind it:
  // it can grow in place to 312 usable bytes.
  struct Case {
    // The block and the free space behind it make 112 + 208 = 320 bytes. A request of 280 needs
    // 288 and leaves 32, which is kept in the block; 264 needs 272 and leaves 48, which is split
    // off. For 313 the need is 328, so the data has to move.
    int32_t to;
    bool inPlace;
    long block;  // size afterwards (in place)
    long rest;   // free block left behind it, 0 none
  } cases[] = {
      {312, true, 320, 0}, {296, true, 320, 0},  {280, true, 320, 0},
      {264, true, 272, 48}, {200, true, 208, 112}, {313, false, 0, 0},
      {KV_SEG_SIZE + 1, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    void *guard = kvoMalloc(100, "m.cpp", 1);
    void *between = kvoMalloc(200, "m.cpp", 2);
    void *ptr = kvoMalloc(100, "m.cpp", 3);
    kvoFree(between, "m.cpp", 4);
    uintptr_t header = reinterpret_cast<uintptr_t>(ptr) - kHead;
    fill(ptr, 104, 0x44);

    void *grown = kvoRealloc(ptr, c.to, "m.cpp", 5);
    ASSERT_NE(grown, nullptr);
    // Checks all 104 usable bytes, four more than were requested, so a move has to carry over the
    // whole usable part of the old block.
    EXPECT_TRUE(holds(grown, 104, 0x44));
    fill(grown, c.to, 0x45);
    HeapView view = viewHeap();
    EXPECT_EQ(heapProblems(view), "");
    if (c.inPlace) {
      EXPECT_EQ(grown, ptr);
      EXPECT_EQ(view.find(grown)->size, c.block);
      const DumpBlock *behind = view.at(header + c.block);
      ASSERT_NE(behind, nullptr);
      if (c.rest == 0) {
        EXPECT_EQ(behind->user, reinterpret_cast<uintptr_t>(guard));
      } else {
        EXPECT_EQ(behind->kind, 'F');
        EXPECT_EQ(behind->size, c.rest);
      }
    } else {
      EXPECT_NE(grown, ptr);
      if (c.to > KV_SEG_SIZE) {
        // Only the guard is left busy in the segment, all else merged.
        EXPECT_EQ(view.find(grown)->kind, 'D');
        // The old block merges with the free space on both sides of it, so a single free block
        // remains next to the guard.
        EXPECT_EQ(view.count('F'), 1);
        EXPECT_EQ(view.count('B'), 1);
      } else {
        // The new block came from the free block in front; the old one
        // merged with the free block behind it.
        ASSERT_NE(view.at(header), nullptr);
        EXPECT_EQ(view.at(header)->kind, 'F');
        EXPECT_EQ(view.at(header)->size, 112 + 208);
      }
    }
    kvoFree(grown, "m.cpp", 6);
    kvoFree(guard, "m.cpp", 7);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(TrackedHeapTest, GrowingWithABusyBlockBehindMovesTheData) {
  void *guard = kvoMalloc(100, "m.cpp", 1);
  // Lies directly in front of the guard. Its block of 112 bytes cannot hold 120, which needs 128,
  // and there is no free space behind to grow into.
  void *ptr = kvoMalloc(100, "m.cpp", 2);
  fill(ptr, 100, 0x21);
  void *grown = kvoRealloc(ptr, 120, "m.cpp", 3);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, ptr);
  EXPECT_TRUE(holds(grown, 100, 0x21));
  HeapView view = viewHeap();
  EXPECT_EQ(heapProblems(view), "");
  EXPECT_EQ(view.find(grown)->size, 128);
  EXPECT_EQ(view.find(guard)->kind, 'B');
  // The guard and the moved block only, which shows that the old block was freed after the copy.
  EXPECT_EQ(view.count('B'), 2);
  EXPECT_EQ(logText(), "");
}

// A direct block shrinks only when enough is gained: 1008 bytes are not enough, 2000 are. At
// KV_SEG_SIZE or less it moves into a segment whatever the gain. Sizes that are not worth it keep
// the old total of 70040 bytes.
TEST_F(TrackedHeapTest, DirectBlocksResize) {
  // The direct block starts with 70008 usable bytes (70040 in all).
  struct Case {
    int32_t to;
    char kind;
    long size;  // block size, or direct total size
  } cases[] = {
      {80000, 'D', 80008 + kDirHead},
      {69500, 'D', 70008 + kDirHead},  // gives back 496 bytes: not worth it
      {69000, 'D', 70008 + kDirHead},  // gives back 1008 bytes: still not
      {68000, 'D', 68008 + kDirHead},  // gives back 2000 bytes: shrinks
      {KV_SEG_SIZE + 1, 'D', 65400 + kDirHead},
      {KV_SEG_SIZE, 'B', kSegBlock},
      {1000, 'B', 1008},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    void *ptr = kvoMalloc(70000, "m.cpp", 1);
    fill(ptr, 70000, 0x66);
    void *resized = kvoRealloc(ptr, c.to, "m.cpp", 2);
    ASSERT_NE(resized, nullptr);
    EXPECT_TRUE(holds(resized, std::min(c.to, 70000), 0x66));
    fill(resized, c.to, 0x67);
    HeapView view = viewHeap();
    EXPECT_EQ(heapProblems(view), "");
    ASSERT_NE(view.find(resized), nullptr);
    EXPECT_EQ(view.find(resized)->kind, c.kind);
    EXPECT_EQ(view.find(resized)->size, c.size);
    // After a move into a segment the old direct block must be gone, and after any other resize
    // there must still be exactly one.
    EXPECT_EQ(view.count('D'), c.kind == 'D' ? 1 : 0);
    kvoFree(resized, "m.cpp", 3);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(MemTest, ResizingKeepsTheDataAcrossEveryKindOfBlock) {
  // Steps across the limits between block kinds: 24 to 25 leaves the minimum block, KV_SEG_SIZE to
  // one more leaves the segments, 70000 to 64 comes back. The first step resizes to the size the
  // block already has.
  const int32_t steps[] = {1, 24, 25, 300, 2000, KV_SEG_SIZE, KV_SEG_SIZE + 1, 150000, 70000, 64, 8};
  void *ptr = kvoMalloc(steps[0], "m.cpp", 1);
  fill(ptr, steps[0], 0);
  int32_t size = steps[0];
  unsigned char value = 0;
  for (int32_t next : steps) {
    SCOPED_TRACE(next);
    void *resized = kvoRealloc(ptr, next, "m.cpp", 2);
    ASSERT_NE(resized, nullptr);
    EXPECT_TRUE(holds(resized, std::min(size, next), value));
    ptr = resized;
    size = next;
    // Each step writes a new value over the whole new size, so bytes left from an earlier step
    // cannot pass for data that was copied correctly.
    fill(ptr, size, ++value);
  }
  kvoFree(ptr, "m.cpp", 3);
  EXPECT_EQ(logText(), "");
}

// ---------------------------------------------------------------------------
// Zeroed blocks and text copies

TEST_F(MemTest, CallocZeroFillsTheWholeUsableBlock) {
  // The tracked block for 21 bytes has 24 usable ones and all of them must be cleared. In the
  // pass-through build only the requested bytes may be touched.
  long usable = kTracked ? kMinUsable : 21;
  void *dirty = kvoMalloc(21, "m.cpp", 1);
  fill(dirty, usable, 0xAA);
  kvoFree(dirty, "m.cpp", 2);
  void *zeroed = kvoCalloc(3, 7, "m.cpp", 3);
  ASSERT_NE(zeroed, nullptr);
  // Getting the same block back is what makes the test count: its bytes are known to be 0xAA,
  // including the three beyond the request.
  if (kTracked) {  // the same place again
    EXPECT_EQ(zeroed, dirty);
  }
  EXPECT_TRUE(holds(zeroed, usable, 0));

  void *large = kvoCalloc(1000, 100, "m.cpp", 4);
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(holds(large, 100000, 0));
  kvoFree(zeroed, "m.cpp", 5);
  kvoFree(large, "m.cpp", 6);
  EXPECT_EQ(logText(), "");
}

// The first product is 2 to the 32nd and would wrap to 0 in 32 bits; the second would turn into
// -2. The logged sizes show that the product is formed in a wider type before it is checked.
TEST_F(MemTest, CallocRefusesAProductBeyondTheSizeRange) {
  EXPECT_EQ(kvoCalloc(65536, 65536, "m.cpp", 3), nullptr);
  EXPECT_EQ(kvoCalloc(2, INT32_MAX, "m.cpp", 4), nullptr);
  EXPECT_EQ(logText(),
            "Calloc failed: Size 4294967296 File m.cpp Line 3\n"
            "Calloc failed: Size 4294967294 File m.cpp Line 4\n");
}

TEST_F(MemTest, StrdupCopiesTextsEvenWhenEmpty) {
  const char *texts[] = {"abc", "a", "", "a longer text that needs a bigger block than the minimum"};
  for (const char *text : texts) {
    // An empty text is copied in both rounds; the trace class decides only whether the call is
    // also logged as a wrong one.
    for (uint8_t memoryTrace : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << '"' << text << "\" trace " << int(memoryTrace));
      restartCapture();
      Trace[TR_MEMORY] = memoryTrace;
      char *copy = kvoStrdup(text, "s.cpp", 4);
      Trace[TR_MEMORY] = 0;
      ASSERT_NE(copy, nullptr);
      EXPECT_NE(copy, text);
      EXPECT_STREQ(copy, text);
      std::string expected = *text == '\0' && memoryTrace
                                 ? "Wrong Strdup call: String length is 0. File s.cpp Line 4\n"
                                 : "";
      EXPECT_EQ(logText(), expected);
      if (kTracked && *text == '\0') {
        EXPECT_EQ(viewHeap().find(copy)->size, kMinBlock);
      }
      kvoFree(copy, "s.cpp", 5);
    }
  }
}

// ---------------------------------------------------------------------------
// Trace lines and misuse

TEST_F(MemTest, EachCallWritesItsTraceLineUnderMemory) {
  // Turned on before the first call and left on, so the trace must hold exactly one line per call
  // and in call order.
  Trace[TR_MEMORY] = 1;
  const char *text = "abc";
  void *block = kvoMalloc(10, "caller.cpp", 11);
  void *zeroed = kvoCalloc(3, 5, "caller.cpp", 12);
  void *resized = kvoRealloc(block, 500, "caller.cpp", 13);
  char *copy = kvoStrdup(text, "caller.cpp", 14);
  kvoFree(resized, "caller.cpp", 15);
  kvoFree(zeroed, "caller.cpp", 16);
  kvoFree(copy, "caller.cpp", 17);
  // Calloc reports the element size and the count separately, while strdup reports the bytes with
  // the terminator, 4 for "abc". The pointers of freed blocks are only printed here, not read.
  EXPECT_EQ(traceText(),
            format("KVOEM(+) Addr %p Size 10 File caller.cpp Line 11\n", block) +
                format("KVOEM(c+) Addr %p Size 5 Count 3 File caller.cpp Line 12\n", zeroed) +
                format("KVOEM(r+) naddr %p oaddr %p nsize 500 File caller.cpp Line 13\n", resized,
                       block) +
                format("KVOEM(s+) addr %p oaddr %p Size 4 File caller.cpp Line 14\n",
                       static_cast<void *>(copy), static_cast<const void *>(text)) +
                format("KVOEM(-) Addr %p File caller.cpp Line 15\n", resized) +
                format("KVOEM(-) Addr %p File caller.cpp Line 16\n", zeroed) +
                format("KVOEM(-) Addr %p File caller.cpp Line 17\n", static_cast<void *>(copy)));
  EXPECT_EQ(logText(), "");
}

TEST_F(MemTest, WrongSizesAndNullPointersAreLoggedNotFatal) {
  void *busy = kvoMalloc(40, "m.cpp", 1);
  struct Case {
    const char *name;
    // Every call yields a pointer so that one loop can expect null from all of them; the free case
    // returns null itself.
    std::function<void *()> call;
    std::string line;
  } cases[] = {
      {"free NULL", [] { kvoFree(nullptr, "m.cpp", 21); return nullptr; },
       "Attempt to free NULL pointer. File m.cpp Line 21\n"},
      {"malloc 0", [] { return kvoMalloc(0, "m.cpp", 22); }, "Wrong Alloc call: Size 0 File m.cpp Line 22\n"},
      {"malloc -7", [] { return kvoMalloc(-7, "m.cpp", 23); },
       "Wrong Alloc call: Size -7 File m.cpp Line 23\n"},
      {"calloc count 0", [] { return kvoCalloc(0, 8, "m.cpp", 24); },
       "Wrong Calloc call: Size 8 Count 0 File m.cpp Line 24\n"},
      {"calloc size -1", [] { return kvoCalloc(8, -1, "m.cpp", 25); },
       "Wrong Calloc call: Size -1 Count 8 File m.cpp Line 25\n"},
      {"realloc -1", [busy] { return kvoRealloc(busy, -1, "m.cpp", 26); },
       "Wrong Realloc call: Size -1 File m.cpp Line 26\n"},
  };
  // The log gets the line in both rounds; the trace gets a copy only while TR_ERROR is on.
  for (uint8_t errorTrace : {0, 1}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " error trace " << int(errorTrace));
      restartCapture();
      Trace[TR_ERROR] = errorTrace;
      EXPECT_EQ(c.call(), nullptr);
      Trace[TR_ERROR] = 0;
      EXPECT_EQ(logText(), c.line);
      EXPECT_EQ(traceText(), errorTrace ? c.line : "");
    }
  }
  // The refused resize to -1 must have left the block allocated.
  EXPECT_NE(viewHeap().find(busy), nullptr);
  kvoFree(busy, "m.cpp", 2);
}

TEST_F(MemTest, UnknownPointersAreRefusedWhilePointersAreChecked) {
  alignas(16) static char outside[64];
  // Either class alone turns on the pointer check, which decides by looking the pointer up and not
  // just by reading the bytes in front of it.
  for (int traceClass : {TR_MEMORY, TR_ERROR}) {
    SCOPED_TRACE(traceClass);
    restartCapture();
    char *busy = static_cast<char *>(kvoMalloc(100, "m.cpp", 1));
    fill(busy, 100, 0x77);
    HeapView before = viewHeap();
    Trace[traceClass] = 1;
    // One pointer outside the heap, one aligned and one unaligned inside a live block. The offset
    // of 16 in outside leaves room for a block header in front of the pointer within the array.
    void *pointers[] = {outside + 16, busy + 16, busy + 1};
    std::string expected;
    int line = 30;
    for (void *ptr : pointers) {
      kvoFree(ptr, "m.cpp", line);
      // The line number goes up after each expected message, so the calls carry 30 to 35 and a
      // message from the wrong call cannot match.
      expected += format("Attempt to free unknown pointer. Addr %p, File m.cpp, Line %d\n", ptr, line++);
      EXPECT_EQ(kvoRealloc(ptr, 10, "m.cpp", line), nullptr);
      expected += format("Attempt to realloc unknown pointer. Addr %p, File m.cpp, Line %d\n", ptr, line++);
    }
    Trace[traceClass] = 0;
    EXPECT_EQ(logText(), expected);
    EXPECT_TRUE(holds(busy, 100, 0x77));
    HeapView after = viewHeap();
    EXPECT_EQ(after.blocks.size(), before.blocks.size());
    EXPECT_NE(after.find(busy), nullptr);
    kvoFree(busy, "m.cpp", 2);
  }
}

TEST_F(TrackedHeapTest, HeaderCheckRefusesPointersThatAreNoBusyBlock) {
  // In memory the order is busy, lone, guard, so lone has busy blocks on both sides and keeps its
  // own header after it is freed.
  char *guard = static_cast<char *>(kvoMalloc(100, "m.cpp", 1));
  char *lone = static_cast<char *>(kvoMalloc(100, "m.cpp", 2));
  char *busy = static_cast<char *>(kvoMalloc(100, "m.cpp", 3));
  // The bytes in front of busy + 16 are then fill bytes, which do not form a busy block's header.
  fill(busy, 100, 0x77);
  kvoFree(lone, "m.cpp", 4);  // stays a free block of its own
  restartCapture();

  // With pointer checks off only the header is read.
  for (void *ptr : {static_cast<void *>(busy + 16), static_cast<void *>(busy + 1),
                    static_cast<void *>(lone)}) {
    kvoFree(ptr, "m.cpp", 40);
    // Resizing the free block is logged but still returns a block, unlike the two pointers inside
    // busy, which give null. That block is left to TearDown.
    EXPECT_EQ(kvoRealloc(ptr, 10, "m.cpp", 41) == nullptr, ptr != lone);
  }
  void *unknown1 = busy + 16;
  void *unknown2 = busy + 1;
  std::string log = logText();
  // The text for lone differs by path: with only the header to go by, free calls it unknown while
  // realloc recognises it as free. The lookup under TR_ERROR, further down, names it as a free
  // block in both senses: known and already released.
  EXPECT_NE(log.find(format("Attempt to free unknown pointer. Addr %p, File m.cpp, Line 40\n", unknown1)),
            std::string::npos);
  EXPECT_NE(log.find(format("Attempt to realloc unknown pointer. Addr %p, File m.cpp, Line 41\n", unknown2)),
            std::string::npos);
  EXPECT_NE(log.find(format("Attempt to free unknown pointer. Addr %p, File m.cpp, Line 40\n",
                            static_cast<void *>(lone))),
            std::string::npos);
  EXPECT_NE(log.find(format("Attempt to realloc free pointer. Addr %p, File m.cpp, Line 41\n",
                            static_cast<void *>(lone))),
            std::string::npos);

  // With pointer checks on, a free block is named as such.
  restartCapture();
  Trace[TR_ERROR] = 1;
  kvoFree(lone, "m.cpp", 42);
  Trace[TR_ERROR] = 0;
  EXPECT_EQ(logText(), format("Attempt to free pointer to a free block. Addr %p, File m.cpp, Line 42\n",
                              static_cast<void *>(lone)));
  EXPECT_TRUE(holds(busy, 100, 0x77));
  kvoFree(busy, "m.cpp", 5);
  kvoFree(guard, "m.cpp", 6);
}

TEST_F(MemTest, DoubleFreeOfAMergedBlockIsRefused) {
  // In the segment the blocks lie as: front guard, neighbour, block, guard.
  struct Case {
    const char *name;
    bool neighbourFirst;  // the block merges into its free neighbour in front
    int traceClass;       // 0: header check only
  } cases[] = {
      {"into the free block in front", true, 0},
      {"absorbed from behind", false, 0},
      {"into the free block in front, checked", true, TR_ERROR},
      {"absorbed from behind, checked", false, TR_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!kTracked && c.traceClass == 0) continue;  // the sanitizer reports this one itself
    void *guard = kvoMalloc(100, "m.cpp", 1);
    void *block = kvoMalloc(100, "m.cpp", 2);
    void *neighbour = kvoMalloc(100, "m.cpp", 3);
    void *frontGuard = kvoMalloc(100, "m.cpp", 4);
    // Either order ends with one free block of 224 bytes that starts at the neighbour's header.
    // The block's own old header then lies inside that free block and must no longer pass for a
    // busy one.
    kvoFree(c.neighbourFirst ? neighbour : block, "m.cpp", 5);
    kvoFree(c.neighbourFirst ? block : neighbour, "m.cpp", 6);
    restartCapture();

    if (c.traceClass != 0) Trace[c.traceClass] = 1;
    kvoFree(block, "m.cpp", 7);
    EXPECT_EQ(kvoRealloc(block, 10, "m.cpp", 8), nullptr);
    if (c.traceClass != 0) Trace[c.traceClass] = 0;
    EXPECT_EQ(logText(), format("Attempt to free unknown pointer. Addr %p, File m.cpp, Line 7\n", block) +
                             format("Attempt to realloc unknown pointer. Addr %p, File m.cpp, Line 8\n", block));

    HeapView view = viewHeap();
    EXPECT_EQ(heapProblems(view), "");
    if (kTracked) {
      const DumpBlock *merged = view.at(reinterpret_cast<uintptr_t>(neighbour) - kHead);
      ASSERT_NE(merged, nullptr);
      EXPECT_EQ(merged->kind, 'F');
      EXPECT_EQ(merged->size, 2 * 112);
    }
    // Distinct from the earlier expectation on the merged block: once both guards are gone,
    // everything has to join into one free block, which would fail if the refused calls had
    // disturbed a header or a link.
    kvoFree(guard, "m.cpp", 8);
    kvoFree(frontGuard, "m.cpp", 9);
    HeapView empty = viewHeap();
    EXPECT_EQ(empty.count('B') + empty.count('D'), 0);
    if (kTracked) {
      EXPECT_EQ(empty.count('F'), 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Running out of memory

TEST_F(MemTest, NoMemoryHandlerDecidesWhetherToRetry) {
  // Each answer other than 1 leads to another attempt, so the handler is called once per failure:
  // with 3 failures and answer 0 the fourth attempt succeeds after 3 calls. Answer 2 adds one
  // abort call per failure.
  struct Case {
    const char *name;
    bool handler;
    int answer;
    int failures;  // -1: the system never gives memory
    bool served;
    int handlerCalls;
    int abortCalls;
  } cases[] = {
      {"no handler", false, 0, -1, false, 0, 0},
      {"answer 1 gives up", true, 1, -1, false, 1, 0},
      {"answer 2 aborts and retries", true, 2, 2, true, 2, 2},
      {"answer 0 retries", true, 0, 3, true, 3, 0},
      {"answer 7 retries", true, 7, 1, true, 1, 0},
  };
  // A segment request (tracked) and a direct block request.
  for (int32_t size : {100, 70000}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", size " << size);
      // Without this a segment kept from an earlier case could serve the 100-byte request and the
      // system would not be asked at all.
      kvoFreeMemoryList();
      kvoSetNoMemHandler(c.handler ? answerNoMem : nullptr);
      kvoSetAbortHandler(countAbort);
      noMemAnswer = c.answer;
      noMemCalls = abortCalls = 0;
      failuresLeft = c.failures;
      kvoSystemAllocFails = failSystemAlloc;
      void *ptr = kvoMalloc(size, "m.cpp", 1);
      // The hook is active for this one call only, so the work after it runs with normal
      // allocation.
      kvoSystemAllocFails = nullptr;
      EXPECT_EQ(ptr != nullptr, c.served);
      EXPECT_EQ(noMemCalls, c.handlerCalls);
      EXPECT_EQ(abortCalls, c.abortCalls);
      if (ptr != nullptr) {
        fill(ptr, size, 9);
        kvoFree(ptr, "m.cpp", 2);
      }
    }
  }
  EXPECT_EQ(logText(), "");
}

// The three calls report differently: malloc writes to the trace only, calloc to both outputs, and
// strdup to both but only while a trace class is on. The strdup size of 70001 includes the
// terminator.
TEST_F(MemTest, FailedAllocationsAreReported) {
  kvoSystemAllocFails = failSystemAlloc;
  Trace[TR_MEMORY] = 1;
  EXPECT_EQ(kvoMalloc(70000, "m.cpp", 51), nullptr);
  EXPECT_EQ(kvoCalloc(2, 40000, "m.cpp", 52), nullptr);
  std::string longText(70000, 'x');
  EXPECT_EQ(kvoStrdup(longText.c_str(), "m.cpp", 53), nullptr);
  Trace[TR_MEMORY] = 0;
  EXPECT_EQ(kvoStrdup(longText.c_str(), "m.cpp", 54), nullptr);  // not logged: no class on
  std::string strdupLine = format("Strdup fail. Old addr %p Size 70001 File m.cpp Line 53\n",
                                  static_cast<const void *>(longText.c_str()));
  EXPECT_EQ(logText(), "Calloc failed: Size 80000 File m.cpp Line 52\n" + strdupLine);
  EXPECT_EQ(traceText(), "Alloc failed: Size 70000 File m.cpp Line 51\n"
                         "Calloc failed: Size 80000 File m.cpp Line 52\n" +
                             strdupLine);
}

TEST_F(MemTest, GrowthThatCannotBeHadKeepsTheOldBlock) {
  // In the first case the two blocks take 40016 + 25008 of 65392 bytes, which leaves 368, so
  // growing to 50000 needs a new segment. The last case shrinks, yet it needs memory too, because
  // the heap has no segment to move the data into.
  struct Case {
    const char *name;
    int32_t size;
    int32_t filler;  // a second block that leaves the segment no room, 0 none
    int32_t to;
  } cases[] = {
      {"segment block into a new segment", 40000, 25000, 50000},
      {"segment block into a direct block", 1000, 0, 100000},
      {"direct block grows", 70000, 0, 200000},
      {"direct block into a new segment", 70000, 0, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kvoFreeMemoryList();
    restartCapture();
    void *ptr = kvoMalloc(c.size, "m.cpp", 1);
    void *filler = c.filler ? kvoMalloc(c.filler, "m.cpp", 2) : nullptr;
    fill(ptr, c.size, 0x5C);
    HeapView before = viewHeap();

    kvoSystemAllocFails = failSystemAlloc;
    failuresLeft = -1;
    // A failed resize must leave the old block valid and still owned by the caller, so the new
    // block has to be obtained before the old one is given up.
    EXPECT_EQ(kvoRealloc(ptr, c.to, "m.cpp", 3), nullptr);
    kvoSystemAllocFails = nullptr;
    EXPECT_EQ(logText(), format("Realloc failed: Old addr %p New Size %ld File m.cpp Line 3\n", ptr,
                                static_cast<long>(c.to)));
    EXPECT_TRUE(holds(ptr, c.size, 0x5C));
    HeapView after = viewHeap();
    EXPECT_EQ(after.blocks.size(), before.blocks.size());
    EXPECT_EQ(after.totalAlloced, before.totalAlloced);
    EXPECT_EQ(heapProblems(after), "");

    // The same call without the hook shows that the block is not merely intact but can still be
    // resized.
    void *resized = kvoRealloc(ptr, c.to, "m.cpp", 4);
    ASSERT_NE(resized, nullptr);
    EXPECT_TRUE(holds(resized, std::min(c.size, c.to), 0x5C));
    kvoFree(resized, "m.cpp", 5);
    if (filler != nullptr) kvoFree(filler, "m.cpp", 6);
  }
}

// ---------------------------------------------------------------------------
// Broken invariants and damage

// The block header as it lies in front of every segment block.
struct Header {
  // The tests overwrite these fields directly, so the order and widths must match the allocator's
  // own header.
  uint16_t magic;
  // Size of the free block directly in front, which lets a free find that block's header without a
  // search. 16 bits are enough, as the largest block in a segment has 65392 bytes.
  uint16_t prevFree;
  int32_t bSize;
};
static_assert(sizeof(Header) == kHead);

// For segment blocks only; a direct block has 32 bytes in front of its user pointer.
Header *headerOf(void *user) { return reinterpret_cast<Header *>(static_cast<char *>(user) - kHead); }

// The suite shares the tracked fixture, so it is skipped in the pass-through build. Its name ends
// in DeathTest, which makes googletest run it ahead of the other suites.
TEST_F(MemDeathTest, BrokenInvariantsEndTheProcess) {
  struct Case {
    const char *name;
    std::function<void()> damageAndCall;
  } cases[] = {
      {"prevFree names a busy block",
       [] {
         // The second block lies in front of the guard and is busy, so the 112 written into the
         // guard's prevFree points at a header that is not free when the guard is merged.
         void *guard = kvoMalloc(100, "m.cpp", 1);
         kvoMalloc(100, "m.cpp", 2);
         headerOf(guard)->prevFree = 112;
         kvoFree(guard, "m.cpp", 3);
       }},
      {"prevFree disagrees with the free block in front",
       [] {
         void *guard = kvoMalloc(100, "m.cpp", 1);
         void *lone = kvoMalloc(200, "m.cpp", 2);
         kvoMalloc(100, "m.cpp", 3);
         kvoFree(lone, "m.cpp", 4);
         // The block really has 208 bytes, and that is what the guard's prevFree says; the two
         // sizes must agree before a merge.
         headerOf(lone)->bSize = 192;
         kvoFree(guard, "m.cpp", 5);
       }},
      {"a free block in a bin lost its magic",
       [] {
         kvoMalloc(100, "m.cpp", 1);
         void *lone = kvoMalloc(100, "m.cpp", 2);
         kvoMalloc(100, "m.cpp", 3);
         kvoFree(lone, "m.cpp", 4);
         headerOf(lone)->magic = 0x1234;
         // Asks for the same 112 bytes, so the search takes the damaged block from its bin and
         // meets the wrong magic.
         kvoMalloc(100, "m.cpp", 5);
       }},
      {"a free size behind a free block",
       [] {
         void *guard = kvoMalloc(100, "m.cpp", 1);
         void *lone = kvoMalloc(100, "m.cpp", 2);
         void *block = kvoMalloc(100, "m.cpp", 3);
         kvoFree(lone, "m.cpp", 4);
         // Makes the busy guard look free. Two free blocks side by side cannot exist, since they
         // would have been merged, so freeing the block in front of lone finds the contradiction.
         headerOf(guard)->bSize = 112;
         kvoFree(block, "m.cpp", 5);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The call runs in a child process, so the damage and the leftover blocks never reach this
    // process and the cases need no clean-up or repair.
    EXPECT_DEATH(c.damageAndCall(), "Memory assertion failed: .*call from File m.cpp Line");
  }
}

TEST_F(TrackedHeapTest, HeapCheckReportsDamage) {
  void *guard = kvoMalloc(100, "m.cpp", 1);
  void *lone = kvoMalloc(100, "m.cpp", 2);
  void *block = kvoMalloc(100, "m.cpp", 3);
  kvoFree(lone, "m.cpp", 4);
  kvoCheckMemory();
  EXPECT_EQ(logText(), "");

  // Each kind of damage is undone right after its check, so the next report shows one cause only
  // and the final frees meet an intact heap.
  uint16_t magic = headerOf(block)->magic;
  headerOf(block)->magic = 0x1111;
  kvoCheckMemory();
  headerOf(block)->magic = magic;
  EXPECT_EQ(logText(), "(Magic value overwritten)\n");

  restartCapture();
  // The free block's link to the next block of its bin, made to point at
  // the block itself.
  void **nextLink = static_cast<void **>(lone);
  // The first link of a free block lies where user data would start, and links hold header
  // addresses, not user pointers.
  void *next = *nextLink;
  *nextLink = headerOf(lone);
  kvoCheckMemory();
  *nextLink = next;
  EXPECT_EQ(logText(), "  (Bad free list links)");

  restartCapture();
  // The free block is alone in its bin (112 bytes: bin 6), so its links
  // lead to the bin's sentinel; emptied, the bin disagrees with its bit.
  void **sentinel = static_cast<void **>(*nextLink);
  // The sentinel is addressed like a block: slot 0 stands for the 8-byte header, slots 1 and 2 are
  // its links. Pointing both at the sentinel itself is how an empty bin looks.
  void *sentinelLinks[2] = {sentinel[1], sentinel[2]};
  sentinel[1] = sentinel[2] = sentinel;
  kvoCheckMemory();
  sentinel[1] = sentinelLinks[0];
  sentinel[2] = sentinelLinks[1];
  // Two complaints from one change: the free block still links to a sentinel that no longer links
  // back, and the bin is empty although its bit says otherwise.
  EXPECT_EQ(logText(), "  (Bad free list links)Hash table error: bit 6 marked\n");

  restartCapture();
  kvoCheckMemory();
  EXPECT_EQ(logText(), "");
  kvoFree(block, "m.cpp", 5);
  kvoFree(guard, "m.cpp", 6);
}

TEST_F(MemTest, HeapCheckStatisticsUnderMemdetail) {
  void *small = kvoMalloc(100, "m.cpp", 1);
  void *direct = kvoMalloc(100000, "m.cpp", 2);
  HeapView view = viewHeap();
  EXPECT_EQ(heapProblems(view), "");
  // The pass-through build has no segments, so both blocks count as direct there.
  EXPECT_EQ(view.directCount, kTracked ? 1 : 2);
  EXPECT_EQ(view.segmentCount, kTracked ? 1 : 0);
  EXPECT_EQ(view.maxDirect, view.directCount);
  if (kTracked) {
    // 112 bytes for the small block and 100008 + 32 for the direct one; the free total is what is
    // left of the only segment.
    EXPECT_EQ(view.totalAlloced, 112 + 100008 + kDirHead);
    EXPECT_EQ(view.totalFree, kSegBlock - 112);
  }
  CapturedStream capture;
  traceTo(capture.stream());
  Trace[TR_MEMDETAIL] = 1;
  kvoCheckMemory();
  Trace[TR_MEMDETAIL] = 0;
  std::string text = capture.text();
  const char *expectedOrder[] = {
      "KVOEM(v) Pool validation started\n", "****    Memory Dump    ****\n",
      "\t\t---- Segments dump ----\n",      "\t\t---- Direct allocated blocks dump ----\n",
      "****    End of memory dump    ****\n\n", "KVOEM(v) Pool validation finished. RC = 0\n",
      "KVOEM(v) Memory statistics\n",
  };
  size_t at = 0;
  for (const char *line : expectedOrder) {
    // Searching from the last hit checks the order as well as the presence. After a miss the
    // position stays, so the remaining lines are still checked.
    size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  kvoFree(small, "m.cpp", 3);
  kvoFree(direct, "m.cpp", 4);
}

// ---------------------------------------------------------------------------
// Block dump

TEST_F(MemTest, BlockDumpPrintsHexAndFoldsIdenticalLines) {
  // Zero bytes, like the newline in the second case, appear as spaces in the text column.
  const std::string zeroLine = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    " + std::string(16, ' ') + "\n";
  // The hex part is padded to 48 columns, three per byte, so three bytes take 9 and need 39
  // spaces. One repeated line is printed in full; folding starts at two repeats, so 64 zero bytes
  // give one line and a note on 3 more. A different line in between ends the run, and a short last
  // line is not folded.
  struct Case {
    std::string data;
    std::string lines;
  } cases[] = {
      {"ABCDEFGHIJKLMNOP", "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP\n"},
      {"Hi\n", "48 69 0A " + std::string(39, ' ') + "   Hi \n"},
      {std::string(32, '\0'), zeroLine + zeroLine},
      {std::string(40, '\0'), zeroLine + zeroLine + "00 00 00 00 00 00 00 00 " + std::string(24, ' ') + "   " +
                                  std::string(8, ' ') + "\n"},
      {std::string(64, '\0'), zeroLine + " (3 lines [48 bytes] identical to above line skipped)\n"},
      {std::string(48, '\0') + "x" , zeroLine + " (2 lines [32 bytes] identical to above line skipped)\n" +
                                      "78 " + std::string(45, ' ') + "   x\n"},
      {std::string(16, '\0') + "ABCDEFGHIJKLMNOP" + std::string(16, '\0'),
       zeroLine + "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP\n" + zeroLine},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data.size());
    restartCapture();
    // Runs with the four saved trace classes off, so the dump does not depend on any of them.
    KvoBlockDump(c.data.data(), static_cast<int32_t>(c.data.size()));
    EXPECT_EQ(traceText(), format("\t\tData of block at %p, %zu bytes:\n",
                                  static_cast<const void *>(c.data.data()), c.data.size()) +
                               c.lines);
  }
}

// ---------------------------------------------------------------------------
// Releasing everything

TEST_F(MemTest, FreeMemoryListReleasesEveryBlock) {
  // Covers small blocks, blocks that share a segment, blocks that fill one, and direct blocks. The
  // pointers are dropped on purpose, since the release must work without them.
  for (int32_t size : {10, 5000, KV_SEG_SIZE, 300000}) {
    for (int i = 0; i < 5; ++i) ASSERT_NE(kvoMalloc(size, "m.cpp", 1), nullptr);
  }
  HeapView full = viewHeap();
  EXPECT_GT(full.count('B') + full.count('D'), 0);
  kvoFreeMemoryList();
  HeapView empty = viewHeap();
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_EQ(empty.segmentCount, 0);
  EXPECT_EQ(empty.directCount, 0);
  // The emptied heap must be able to start again with a new segment.
  void *again = kvoMalloc(64, "m.cpp", 2);
  ASSERT_NE(again, nullptr);
  kvoFree(again, "m.cpp", 3);
  EXPECT_EQ(logText(), "");
}

TEST_F(MemTest, NativeCallsBypassTheHeap) {
  void *native = kvoNativeMalloc(100);
  ASSERT_NE(native, nullptr);
  // The heap is empty after SetUp, so any block in the dump would have come from the native call.
  EXPECT_TRUE(viewHeap().blocks.empty());
  kvoNativeFree(native);
  kvoNativeFree(nullptr);
}

// ---------------------------------------------------------------------------
// Random soak

struct SoakSlot {
  unsigned char *ptr = nullptr;
  int32_t size = 0;
  unsigned char value = 0;
};

// Mostly small sizes, as 70 percent are at most 256 and another 22 percent at most 4096. The
// narrow band of KV_SEG_SIZE - 2 to + 2 is drawn on purpose, because a uniform choice would rarely
// hit the switch between segment and direct blocks.
int32_t soakSize(std::mt19937 &random) {
  unsigned pick = random() % 1000;
  if (pick < 700) return 1 + random() % 256;
  if (pick < 920) return 257 + random() % 3840;
  if (pick < 975) return 4097 + random() % (KV_SEG_SIZE - 4096);
  if (pick < 985) return KV_SEG_SIZE - 2 + random() % 5;  // around the segment limit
  return KV_SEG_SIZE + random() % (2 * KV_SEG_SIZE);
}

// Fails the test when the trace holds anything but the calls' own lines.
void expectOnlyCallLines(const std::string &trace) {
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) ASSERT_EQ(line.compare(0, 6, "KVOEM("), 0) << line;
}

// Live blocks must be in the dump, large enough, and of the right kind.
std::string slotProblems(const HeapView &view, const std::vector<SoakSlot> &slots) {
  std::ostringstream problems;
  for (const SoakSlot &slot : slots) {
    if (slot.ptr == nullptr) continue;
    const DumpBlock *block = view.find(slot.ptr);
    if (block == nullptr) {
      problems << "live block missing; ";
      continue;
    }
    long usable = block->kind == 'D' ? block->size - (kTracked ? kDirHead : 32) : block->size - kHead;
    if (block->kind == 'F' || usable < slot.size) problems << "block too small or free; ";
    // Holds after resizes as well: a block above KV_SEG_SIZE must be direct, and one that shrank
    // to the limit or below must have moved into a segment.
    if (kTracked && (block->kind == 'D') != (slot.size > KV_SEG_SIZE)) problems << "wrong kind; ";
  }
  return problems.str();
}

TEST_F(MemTest, RandomSoakKeepsTheHeapSound) {
  constexpr int kSlots = 96;
  constexpr int kOperations = 200000;
  constexpr int kViewEvery = 2000;
  // A fixed seed makes a failure repeatable; the operation number in the message then leads to the
  // same state again.
  std::mt19937 random(20240611);
  std::vector<SoakSlot> slots(kSlots);
  // Besides writing a line per call, this class turns on the pointer check, so each free and
  // resize also has its pointer looked up.
  Trace[TR_MEMORY] = 1;
  for (int operation = 1; operation <= kOperations; ++operation) {
    SoakSlot &slot = slots[random() % kSlots];
    unsigned action = random() % 100;
    unsigned char value = static_cast<unsigned char>(random());
    if (slot.ptr == nullptr) {
      int32_t size = soakSize(random);
      if (action < 75) {
        slot.ptr = static_cast<unsigned char *>(kvoMalloc(size, "soak.cpp", 1));
      } else {
        int32_t count = 1 + size % 7;
        // Rounds the element size up so that the product is not below the drawn size. For 100 the
        // count is 3, the element 34 and the total 102, which is the size the slot then records.
        size = (size + count - 1) / count;
        slot.ptr = static_cast<unsigned char *>(kvoCalloc(count, size, "soak.cpp", 2));
        size *= count;
        ASSERT_NE(slot.ptr, nullptr);
        ASSERT_TRUE(holds(slot.ptr, size, 0));
      }
      ASSERT_NE(slot.ptr, nullptr);
      slot.size = size;
      slot.value = value;
      fill(slot.ptr, size, value);
    } else if (action < 45) {
      ASSERT_TRUE(holds(slot.ptr, slot.size, slot.value));
      kvoFree(slot.ptr, "soak.cpp", 3);
      slot = SoakSlot();
    } else {
      // Of the actions on a live block, 25 in 100 draw a fresh size and 30 in 100 shift the old
      // one by -48 to +48, with 1 as the floor. The small shifts reach the in-place paths and the
      // split limits that a fresh size seldom meets.
      int32_t size = action < 70 ? soakSize(random) : std::max(1, slot.size + int32_t(random() % 97) - 48);
      auto *resized = static_cast<unsigned char *>(kvoRealloc(slot.ptr, size, "soak.cpp", 4));
      ASSERT_NE(resized, nullptr);
      ASSERT_TRUE(holds(resized, std::min(size, slot.size), slot.value));
      slot.ptr = resized;
      slot.size = size;
      slot.value = value;
      fill(slot.ptr, size, value);
    }
    if (operation % kViewEvery == 0) {
      // The trace stays off until the capture has been restarted, so the checked text holds the
      // lines of the soak calls alone. Restarting also limits the captured text to 2000
      // operations.
      Trace[TR_MEMORY] = 0;
      HeapView view = viewHeap();
      ASSERT_EQ(heapProblems(view), "") << "after operation " << operation;
      ASSERT_EQ(slotProblems(view, slots), "") << "after operation " << operation;
      ASSERT_EQ(logText(), "");
      expectOnlyCallLines(traceText());
      if (HasFatalFailure()) return;
      restartCapture();
      Trace[TR_MEMORY] = 1;
    }
  }
  // Every remaining block is checked once more before it goes, so damage done after the last view
  // is still noticed.
  for (SoakSlot &slot : slots) {
    if (slot.ptr == nullptr) continue;
    ASSERT_TRUE(holds(slot.ptr, slot.size, slot.value));
    kvoFree(slot.ptr, "soak.cpp", 5);
  }
  Trace[TR_MEMORY] = 0;
  EXPECT_EQ(logText(), "");
  expectOnlyCallLines(traceText());
  HeapView empty = viewHeap();
  EXPECT_EQ(empty.count('B') + empty.count('D'), 0);
  EXPECT_LE(empty.segmentCount, 2);
  EXPECT_EQ(heapProblems(empty), "");
}

}  // namespace
