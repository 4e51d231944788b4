// The tracked allocator.
//
// Small and medium blocks are cut out of segments taken from the system
// allocator; free blocks sit in 128 size bins and merge with their free
// neighbours at once, so that a segment whose blocks are all released becomes
// one free block again and can be returned. Requests above KV_SEG_SIZE go to
// the system allocator as direct blocks. Every operation records its caller's
// module and line; under the MEMORY trace class each call is traced and the
// whole heap is checked after it.
//
// Built with KVO_MALLOC_PASSTHROUGH, each tracked block is one system
// allocation behind a small list header instead, so that a sanitizer sees
// every block while misuse is still logged and kvoFreeMemoryList still
// releases everything.
#include "mem.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool (*kvoSystemAllocFails)(size_t bytes) = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Block layout

constexpr uint16_t CB_MAGVAL = 0x3917;  // busy block
[[maybe_unused]] constexpr uint16_t FB_MAGVAL = 0x5386;  // free block (not in pass-through)
[[maybe_unused]] constexpr int32_t EMark = INT32_MIN;  // bSize of a segment's end mark (not in pass-through)

// In front of every block inside a segment.
struct CBlkHead {
  uint16_t magic;
  uint16_t prevFree;  // size of the block in front when that block is free, else 0
  int32_t bSize;      // with header; < 0 busy, > 0 free, 0 direct block, EMark end
};

// A free block keeps the links of its bin in its first data bytes.
struct FreeBlock {
  CBlkHead head;
  FreeBlock *next;
  FreeBlock *prev;
};

// The classification of a user pointer.
enum { PTR_BUSY = 0, PTR_UNKNOWN = 1, PTR_FREE = 2 };

constexpr int64_t roundUp(int64_t n, int64_t unit) { return (n + unit - 1) / unit * unit; }

// User pointers are aligned as malloc aligns them; every block header sits
// one header in front of such a boundary.
constexpr int32_t KV_ALIGN = alignof(std::max_align_t);
constexpr int32_t KV_HEAD_SIZE = sizeof(CBlkHead);
// The smallest block holds its header and the two links of its bin.
constexpr int32_t KV_MIN_BLOCK = roundUp(sizeof(CBlkHead) + 2 * sizeof(FreeBlock *), KV_ALIGN);

static_assert(sizeof(CBlkHead) == 8);
static_assert(KV_ALIGN == 16);
static_assert(KV_MIN_BLOCK == 32 && KV_MIN_BLOCK >= static_cast<int32_t>(sizeof(FreeBlock)));
static_assert(KV_ALIGN % alignof(FreeBlock) == KV_HEAD_SIZE % alignof(FreeBlock));

bool IsAligned(const void *ptr) { return reinterpret_cast<uintptr_t>(ptr) % KV_ALIGN == 0; }

// ---------------------------------------------------------------------------
// Process-wide state

const char *SrcFile = "";
int SrcLine = 0;

long TotalAlloced;
long TotalFree;
long SegCount;
long DirBlockCount;
long MaxSegments;
long MaxDirBlocks;
constexpr long KV_SEG_MIN_COUNT = 2;
long SegMinCount = KV_SEG_MIN_COUNT;

int (*pfnCallIfNoMem)(void);
void (*pfnCallIfAbort)(void);

int CheckLevel;
int CheckCount;

// Keeps the caller of the running operation for the lines that inner steps
// write; a nested operation restores its outer caller when it ends.
class CallScope {
 public:
  CallScope(const char *module, int line) : savedFile_(SrcFile), savedLine_(SrcLine) {
    SrcFile = module;
    SrcLine = line;
  }
  ~CallScope() {
    SrcFile = savedFile_;
    SrcLine = savedLine_;
  }
  CallScope(const CallScope &) = delete;
  CallScope &operator=(const CallScope &) = delete;

 private:
  const char *savedFile_;
  int savedLine_;
};

bool memoryTraceOn() { return Trace[TR_MEMORY] != 0; }
bool pointerCheckOn() { return Trace[TR_MEMORY] != 0 || Trace[TR_ERROR] != 0; }

// ---------------------------------------------------------------------------
// Assertions and the system allocator

// A broken heap invariant: the heap can no longer be trusted, so the process
// ends after the text has reached standard error and the error log.
[[noreturn]] void memAssertFailed(const char *condition, int line) {
  char text[512];
  std::snprintf(text, sizeof text,
                "Memory assertion failed: %s, mem.cpp line %d, call from File %s Line %d\n",
                condition, line, SrcFile, SrcLine);
  std::fputs(text, stderr);
  trLogPrintf(TRACE_SRC, TR_MEMORY, "%s", text);
  if (pfnCallIfAbort != nullptr) pfnCallIfAbort();
  std::abort();
}

#define MEM_ASSERT(condition) ((condition) ? (void)0 : memAssertFailed(#condition, __LINE__))

bool systemRefuses(size_t bytes) {
  return kvoSystemAllocFails != nullptr && kvoSystemAllocFails(bytes);
}

void *systemAlloc(size_t bytes) { return systemRefuses(bytes) ? nullptr : std::malloc(bytes); }

void *systemResize(void *ptr, size_t bytes) {
  return systemRefuses(bytes) ? nullptr : std::realloc(ptr, bytes);
}

// Asks the system for memory until it gives some or the no-memory handler
// gives up: answer 1 gives up, 2 calls the abort handler and tries again,
// any other answer tries again. Without a handler the first failure is final.
void *systemAllocWithHandler(size_t bytes) {
  for (;;) {
    void *memory = systemAlloc(bytes);
    if (memory != nullptr || pfnCallIfNoMem == nullptr) return memory;
    int answer = pfnCallIfNoMem();
    if (answer == 1) return nullptr;
    if (answer == 2 && pfnCallIfAbort != nullptr) pfnCallIfAbort();
  }
}

// ---------------------------------------------------------------------------
// Heap check output shared by both builds

void traceCheckStart() {
  if (!Trace[TR_MEMDETAIL]) return;
  trPrintf(TRACE_SRC, "KVOEM(v) Pool validation started\n");
  trPrintf(TRACE_SRC, "****    Memory Dump    ****\n");
  trPrintf(TRACE_SRC, "\t\t---- Segments dump ----\n");
}

void traceDirectDumpStart() {
  if (Trace[TR_MEMDETAIL]) trPrintf(TRACE_SRC, "\t\t---- Direct allocated blocks dump ----\n");
}

void traceDirectBlock(const void *block, const void *user, const void *prev, const void *next,
                      long totalSize) {
  if (Trace[TR_MEMDETAIL])
    trPrintf(TRACE_SRC, "Direct block at %p(%p),prev %p,next %p,Size %ld\n", block, user, prev,
             next, totalSize);
}

void traceDumpEnd() {
  if (Trace[TR_MEMDETAIL]) trPrintf(TRACE_SRC, "****    End of memory dump    ****\n\n");
}

void raiseMaximumCounts() {
  if (SegCount > MaxSegments) MaxSegments = SegCount;
  if (DirBlockCount > MaxDirBlocks) MaxDirBlocks = DirBlockCount;
}

void traceStatistics(int rc) {
  if (!Trace[TR_MEMDETAIL]) return;
  trPrintf(TRACE_SRC, "KVOEM(v) Pool validation finished. RC = %d\n", rc);
  trPrintf(TRACE_SRC, "KVOEM(v) Memory statistics\n");
  trPrintf(TRACE_SRC, "  Total memory allocated: %ld\n", TotalAlloced);
  trPrintf(TRACE_SRC, "  Total memory free     : %ld\n", TotalFree);
  trPrintf(TRACE_SRC, "  Segments count        : %ld\n", SegCount);
  trPrintf(TRACE_SRC, "  Direct blocks count   : %ld\n", DirBlockCount);
  trPrintf(TRACE_SRC, "Max of segments         : %ld\n", MaxSegments);
  trPrintf(TRACE_SRC, "Max of direct blocks    : %ld\n", MaxDirBlocks);
}

void logUnknownFree(const void *ptr) {
  trLogPrintf(TRACE_SRC, TR_MEMORY, "Attempt to free unknown pointer. Addr %p, File %s, Line %d\n",
              ptr, SrcFile, SrcLine);
}

void logBadListLinks(const char *text) { trLogPrintf(TRACE_SRC, TR_MEMORY, "%s", text); }

void logMagicOverwritten() { trLogPrintf(TRACE_SRC, TR_MEMORY, "(Magic value overwritten)\n"); }

#if !KVO_MALLOC_PASSTHROUGH

// ---------------------------------------------------------------------------
// Segments, direct blocks and bins

// A segment: its link, padding up to the first block, one block and the end
// mark.
struct SegLink {
  SegLink *next;
  SegLink *prev;
};

// A direct block: this header, then the data.
struct DirHead {
  int32_t reserved;
  int32_t totalSize;  // with this header
  DirHead *next;
  DirHead *prev;
  CBlkHead head;  // magic CB_MAGVAL, prevFree 0, bSize 0
};

constexpr int32_t KV_SEG_BLOCK_SIZE = KV_SEG_SIZE + KV_HEAD_SIZE;
constexpr int32_t KV_SEG_LINK_SPACE =
    roundUp(sizeof(SegLink) + sizeof(CBlkHead), KV_ALIGN) - sizeof(CBlkHead);
constexpr size_t KV_SEG_ALLOC_SIZE = KV_SEG_LINK_SPACE + KV_SEG_BLOCK_SIZE + KV_HEAD_SIZE;
constexpr int32_t KV_DIR_HEAD_SIZE = sizeof(DirHead);
// A direct block shrinks in place only when it gives back more than this.
constexpr int32_t KV_DIR_SHRINK_SLACK = 1023;

static_assert(KV_SEG_BLOCK_SIZE % KV_ALIGN == 0);
static_assert(KV_SEG_BLOCK_SIZE <= UINT16_MAX, "prevFree must hold every free block size");
static_assert(KV_SEG_LINK_SPACE >= static_cast<int32_t>(sizeof(SegLink)));
static_assert((KV_SEG_LINK_SPACE + KV_HEAD_SIZE) % KV_ALIGN == 0);
static_assert(KV_SEG_LINK_SPACE == 24 && KV_SEG_ALLOC_SIZE == 65424);
static_assert(KV_DIR_HEAD_SIZE % KV_ALIGN == 0);
static_assert(offsetof(DirHead, head) + sizeof(CBlkHead) == sizeof(DirHead));
static_assert(KV_DIR_HEAD_SIZE == 32);

// Bins: 0 to 95 hold exact sizes in steps of the alignment, 96 to 127 ranges
// of 2048 bytes, bin 127 everything larger.
constexpr int KV_BIN_COUNT = 128;
constexpr int KV_EXACT_BINS = 96;
constexpr int32_t KV_BIN_STEP = KV_ALIGN;
constexpr int32_t KV_RANGE_BIN_WIDTH = 2048;
constexpr int32_t KV_SENTINEL_SIZE = INT32_MAX;
constexpr int KV_MASK_WORDS = 6;

constexpr int binOf(int32_t size) {
  int exact = (size - KV_BIN_STEP) / KV_BIN_STEP;
  if (exact < KV_EXACT_BINS) return exact;
  int range = KV_EXACT_BINS + (size - KV_BIN_STEP) / KV_RANGE_BIN_WIDTH;
  return range < KV_BIN_COUNT ? range : KV_BIN_COUNT - 1;
}

static_assert(binOf(KV_MIN_BLOCK) == 1 && binOf(KV_SEG_BLOCK_SIZE) == KV_BIN_COUNT - 1);

// The bin sentinels: {0, bin number, KV_SENTINEL_SIZE} and the two links.
struct FreeBinTable {
  FreeBlock bin[KV_BIN_COUNT];
  constexpr FreeBinTable() : bin{} { reset(); }
  constexpr void reset() {
    for (int i = 0; i < KV_BIN_COUNT; ++i) {
      bin[i].head = CBlkHead{0, static_cast<uint16_t>(i), KV_SENTINEL_SIZE};
      bin[i].next = &bin[i];
      bin[i].prev = &bin[i];
    }
  }
};

constinit FreeBinTable fbTable;
// Bits of words 0 to 3 mark the non-empty bins; word 4 stays 0 and word 5
// all ones, so that a scan for the next marked bin ends behind word 3.
constinit uint32_t fbMask[KV_MASK_WORDS] = {0, 0, 0, 0, 0, 0xFFFFFFFFu};
constinit FreeBlock NoVictim{{0, 0, 0}, nullptr, nullptr};
constinit FreeBlock *Victim = &NoVictim;
constinit SegLink SegList{&SegList, &SegList};
constinit DirHead DirBlockList{0, KV_DIR_HEAD_SIZE, &DirBlockList, &DirBlockList,
                               {CB_MAGVAL, 0, 0}};

CBlkHead *headerOf(void *user) { return static_cast<CBlkHead *>(user) - 1; }
void *userOf(CBlkHead *block) { return block + 1; }
FreeBlock *asFree(CBlkHead *block) { return reinterpret_cast<FreeBlock *>(block); }
CBlkHead *offsetBlock(void *base, ptrdiff_t offset) {
  return reinterpret_cast<CBlkHead *>(static_cast<char *>(base) + offset);
}
int32_t blockSize(const CBlkHead *block) { return block->bSize < 0 ? -block->bSize : block->bSize; }
CBlkHead *blockBehind(CBlkHead *block) { return offsetBlock(block, blockSize(block)); }
CBlkHead *firstBlock(SegLink *segment) { return offsetBlock(segment, KV_SEG_LINK_SPACE); }
CBlkHead *endMarkOf(SegLink *segment) { return offsetBlock(firstBlock(segment), KV_SEG_BLOCK_SIZE); }
SegLink *segmentOfWholeBlock(CBlkHead *block) {
  return reinterpret_cast<SegLink *>(reinterpret_cast<char *>(block) - KV_SEG_LINK_SPACE);
}
DirHead *directOf(CBlkHead *block) {
  return reinterpret_cast<DirHead *>(reinterpret_cast<char *>(block) - offsetof(DirHead, head));
}
bool isWhollyFree(SegLink *segment) {
  CBlkHead *block = firstBlock(segment);
  return block->magic == FB_MAGVAL && block->bSize == KV_SEG_BLOCK_SIZE;
}

void setMaskBit(int bin) { fbMask[bin / 32] |= 1u << (bin % 32); }
void clearMaskBit(int bin) { fbMask[bin / 32] &= ~(1u << (bin % 32)); }
bool maskBit(int bin) { return (fbMask[bin / 32] >> (bin % 32)) & 1u; }

// The first marked bin above the given one; KV_BIN_COUNT or more when none.
int nextMarkedBin(int bin) {
  int bit = bin + 1;
  int word = bit / 32;
  uint32_t bits = fbMask[word] & (~0u << (bit % 32));
  while (bits == 0) bits = fbMask[++word];
  return word * 32 + __builtin_ctz(bits);
}

void fbHashReset() {
  fbTable.reset();
  for (int i = 0; i < KV_MASK_WORDS - 1; ++i) fbMask[i] = 0;
  fbMask[KV_MASK_WORDS - 1] = 0xFFFFFFFFu;
  Victim = &NoVictim;
}

// Inserts a free block in front of the first block of its bin that is not
// smaller; the sentinel's size ends the walk.
void fbHashAdd(FreeBlock *block) {
  int bin = binOf(block->head.bSize);
  FreeBlock *behind = fbTable.bin[bin].next;
  while (behind->head.bSize < block->head.bSize) behind = behind->next;
  block->next = behind;
  block->prev = behind->prev;
  behind->prev->next = block;
  behind->prev = block;
  setMaskBit(bin);
  if (block->head.bSize > Victim->head.bSize) Victim = block;
}

// Unlinks a free block; when its bin becomes empty, both neighbours are the
// sentinel, whose bin number tells which bit to clear.
void fbHashDel(FreeBlock *block) {
  block->prev->next = block->next;
  block->next->prev = block->prev;
  if (block->prev == block->next) clearMaskBit(block->prev->head.prevFree);
  Victim = &NoVictim;
}

// Best fit for a block of the given size (header included), or NULL.
FreeBlock *fbHashScan(int32_t need) {
  int bin = binOf(need);
  FreeBlock *sentinel = &fbTable.bin[bin];
  if (sentinel->next != sentinel && sentinel->prev->head.bSize >= need) {
    FreeBlock *fit = sentinel->prev;
    while (fit->prev != sentinel && fit->prev->head.bSize >= need) fit = fit->prev;
    return fit;
  }
  if (Victim->head.bSize >= need) return Victim;
  int above = nextMarkedBin(bin);
  return above < KV_BIN_COUNT ? fbTable.bin[above].next : nullptr;
}

void fbCheckTable() {
  for (int bin = 0; bin < KV_BIN_COUNT; ++bin) {
    bool empty = fbTable.bin[bin].next == &fbTable.bin[bin];
    if (!empty && !maskBit(bin))
      trLogPrintf(TRACE_SRC, TR_MEMORY, "Hash table error: bit %d not marked\n", bin);
    if (empty && maskBit(bin))
      trLogPrintf(TRACE_SRC, TR_MEMORY, "Hash table error: bit %d marked\n", bin);
  }
}

// A new segment at the head of the segment list, its one free block in its
// bin; NULL when the system has no memory.
FreeBlock *KvoSegAlloc() {
  auto *segment = static_cast<SegLink *>(systemAllocWithHandler(KV_SEG_ALLOC_SIZE));
  if (segment == nullptr) return nullptr;
  segment->next = SegList.next;
  segment->prev = &SegList;
  SegList.next->prev = segment;
  SegList.next = segment;
  CBlkHead *block = firstBlock(segment);
  *block = CBlkHead{FB_MAGVAL, 0, KV_SEG_BLOCK_SIZE};
  *endMarkOf(segment) = CBlkHead{CB_MAGVAL, static_cast<uint16_t>(KV_SEG_BLOCK_SIZE), EMark};
  ++SegCount;
  fbHashAdd(asFree(block));
  return asFree(block);
}

// Returns wholly free segments from the head of the list to the system while
// more than SegMinCount of them exist.
void KvoSegFree(SegLink *segment) {
  while (segment == SegList.next && segment != &SegList && SegCount > SegMinCount &&
         isWhollyFree(segment)) {
    fbHashDel(asFree(firstBlock(segment)));
    segment->prev->next = segment->next;
    segment->next->prev = segment->prev;
    SegLink *next = segment->next;
    std::free(segment);
    --SegCount;
    segment = next;
  }
}

void *KvoDirAlloc(int64_t rounded) {
  auto *direct = static_cast<DirHead *>(systemAllocWithHandler(rounded + KV_DIR_HEAD_SIZE));
  if (direct == nullptr) return nullptr;
  direct->reserved = 0;
  direct->totalSize = static_cast<int32_t>(rounded + KV_DIR_HEAD_SIZE);
  direct->next = DirBlockList.next;
  direct->prev = &DirBlockList;
  DirBlockList.next->prev = direct;
  DirBlockList.next = direct;
  direct->head = CBlkHead{CB_MAGVAL, 0, 0};
  ++DirBlockCount;
  void *ptr = userOf(&direct->head);
  MEM_ASSERT(IsAligned(ptr));
  return ptr;
}

void KvoDirFree(DirHead *direct) {
  direct->prev->next = direct->next;
  direct->next->prev = direct->prev;
  direct->head.magic = 0;
  std::free(direct);
  --DirBlockCount;
}

// Points the neighbours of a direct block at its new place after a resize.
void relinkDirect(DirHead *direct) {
  direct->next->prev = direct;
  direct->prev->next = direct;
}

// ---------------------------------------------------------------------------
// Blocks

// Takes a busy block of the needed size out of a free block: the whole block
// when the rest would be no bigger than a minimum block, otherwise the end
// of it, the rest staying free.
void *takeFromFreeBlock(FreeBlock *free, int32_t need) {
  MEM_ASSERT(free->head.magic == FB_MAGVAL);
  CBlkHead *behind = blockBehind(&free->head);
  MEM_ASSERT(behind->prevFree == free->head.bSize);
  int32_t rest = free->head.bSize - need;
  fbHashDel(free);
  CBlkHead *busy = &free->head;
  if (rest <= KV_MIN_BLOCK) {
    busy->bSize = -busy->bSize;
    busy->magic = CB_MAGVAL;
  } else {
    free->head.bSize = rest;
    fbHashAdd(free);
    busy = offsetBlock(free, rest);
    *busy = CBlkHead{CB_MAGVAL, static_cast<uint16_t>(rest), -need};
  }
  behind->prevFree = 0;
  void *ptr = userOf(busy);
  MEM_ASSERT(IsAligned(ptr));
  return ptr;
}

// A user size as the heap stores it: the block (size plus header) is a
// multiple of the alignment and at least the minimum block. Computed in 64
// bits so that sizes near the top of the 32-bit range cannot wrap.
int64_t roundedUserSize(int32_t size) {
  int64_t block = roundUp(static_cast<int64_t>(size) + KV_HEAD_SIZE, KV_ALIGN);
  return (block < KV_MIN_BLOCK ? KV_MIN_BLOCK : block) - KV_HEAD_SIZE;
}

// Rounded sizes whose direct block would not fit the 32-bit size field.
bool tooLarge(int64_t rounded) { return rounded + KV_DIR_HEAD_SIZE > INT32_MAX; }

void *KvoBlockAlloc(int32_t size) {
  MEM_ASSERT(size > 0);
  int64_t rounded = roundedUserSize(size);
  if (tooLarge(rounded)) return nullptr;
  int32_t need = static_cast<int32_t>(rounded) + KV_HEAD_SIZE;
  FreeBlock *free = fbHashScan(need);
  if (free == nullptr) {
    if (rounded > KV_SEG_SIZE) return KvoDirAlloc(rounded);
    free = KvoSegAlloc();
    if (free == nullptr) return nullptr;
  }
  return takeFromFreeBlock(free, need);
}

// The number of bytes the caller may use in a busy block.
int32_t usableSize(CBlkHead *block) {
  if (block->bSize == 0) return directOf(block)->totalSize - KV_DIR_HEAD_SIZE;
  return -block->bSize - KV_HEAD_SIZE;
}

void *KvoBlock0Alloc(int32_t size) {
  void *ptr = KvoBlockAlloc(size);
  if (ptr == nullptr) return nullptr;
  int32_t rsize = usableSize(headerOf(ptr));
  MEM_ASSERT(rsize >= size);
  std::memset(ptr, 0, rsize);
  return ptr;
}

// Removes the free block behind a block from its bin and hands over its
// size; its header becomes data, so its magic is cleared.
int32_t absorbFreeBlockBehind(CBlkHead *block) {
  CBlkHead *behind = blockBehind(block);
  MEM_ASSERT(behind->magic == FB_MAGVAL);
  MEM_ASSERT(blockBehind(behind)->prevFree == behind->bSize);
  int32_t size = behind->bSize;
  fbHashDel(asFree(behind));
  behind->magic = 0;
  return size;
}

// Makes a free block of the given place and size and tells the block behind
// it, which must be busy or the end mark.
void placeFreeBlock(CBlkHead *block, uint16_t prevFree, int32_t size) {
  *block = CBlkHead{FB_MAGVAL, prevFree, size};
  CBlkHead *behind = blockBehind(block);
  MEM_ASSERT(behind->bSize < 0);
  behind->prevFree = static_cast<uint16_t>(size);
  fbHashAdd(asFree(block));
}

bool isBusyHeader(const CBlkHead *block) {
  return block->magic == CB_MAGVAL && block->bSize <= 0 && block->bSize != EMark;
}

int KvoBlockFree(void *ptr) {
  CBlkHead *block = headerOf(ptr);
  // Step 1: only a busy block is released; size 0 is a direct block.
  if (!IsAligned(ptr) || !isBusyHeader(block)) {
    logUnknownFree(ptr);
    return 1;
  }
  if (block->bSize == 0) {
    KvoDirFree(directOf(block));
    return 0;
  }
  // Step 2: merge into a free block in front, or become free.
  int32_t size = -block->bSize;
  CBlkHead *free = block;
  if (block->prevFree != 0) {
    free = offsetBlock(block, -static_cast<ptrdiff_t>(block->prevFree));
    MEM_ASSERT(free->magic == FB_MAGVAL);
    MEM_ASSERT(free->bSize == block->prevFree);
    fbHashDel(asFree(free));
    free->bSize += size;
    block->magic = 0;
  } else {
    block->bSize = size;
    block->magic = FB_MAGVAL;
  }
  // Step 3: absorb a free block behind.
  if (blockBehind(free)->bSize > 0) free->bSize += absorbFreeBlockBehind(free);
  // Step 4: tell the block behind and file the free block.
  placeFreeBlock(free, free->prevFree, free->bSize);
  // Step 5: a wholly free segment may go back to the system.
  if (free->bSize == KV_SEG_BLOCK_SIZE) KvoSegFree(segmentOfWholeBlock(free));
  return 0;
}

// Gives the tail of a busy block back when it is at least a minimum block;
// the tail merges with a free block behind.
void shrinkSegmentBlock(CBlkHead *block, int32_t rounded) {
  int32_t old = usableSize(block);
  if (old - rounded < KV_MIN_BLOCK) return;
  int32_t tailSize = old - rounded;
  if (blockBehind(block)->bSize > 0) tailSize += absorbFreeBlockBehind(block);
  block->bSize = -(rounded + KV_HEAD_SIZE);
  placeFreeBlock(blockBehind(block), 0, tailSize);
}

// Grows a busy block into the free block behind it when that is big enough;
// a rest no bigger than a minimum block is taken as well.
bool growSegmentBlock(CBlkHead *block, int32_t rounded) {
  int32_t old = usableSize(block);
  CBlkHead *behind = blockBehind(block);
  if (behind->bSize <= 0 || old + behind->bSize < rounded) return false;
  int32_t freeSize = absorbFreeBlockBehind(block);
  int32_t rest = old + freeSize - rounded;
  if (rest <= KV_MIN_BLOCK) {
    block->bSize -= freeSize;
    blockBehind(block)->prevFree = 0;
    return true;
  }
  block->bSize = -(rounded + KV_HEAD_SIZE);
  placeFreeBlock(blockBehind(block), 0, rest);
  return true;
}

// Moves a block's data into a new block; NULL, with the old block kept, when
// none can be had.
void *moveBlock(void *ptr, int32_t copySize, int32_t rounded) {
  void *moved = KvoBlockAlloc(rounded);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, ptr, copySize);
  KvoBlockFree(ptr);
  return moved;
}

void *reallocSegmentBlock(void *ptr, int32_t rounded) {
  CBlkHead *block = headerOf(ptr);
  int32_t old = usableSize(block);
  if (rounded <= old) {
    shrinkSegmentBlock(block, rounded);
    return ptr;
  }
  if (rounded <= KV_SEG_SIZE && growSegmentBlock(block, rounded)) return ptr;
  return moveBlock(ptr, old, rounded);
}

// Resizes the system allocation of a direct block; NULL, with the block
// kept, when the system refuses.
void *resizeDirectBlock(DirHead *direct, int32_t rounded) {
  auto *resized = static_cast<DirHead *>(systemResize(direct, rounded + KV_DIR_HEAD_SIZE));
  if (resized == nullptr) return nullptr;
  resized->totalSize = rounded + KV_DIR_HEAD_SIZE;
  relinkDirect(resized);
  return userOf(&resized->head);
}

void *reallocDirectBlock(void *ptr, int32_t rounded) {
  DirHead *direct = directOf(headerOf(ptr));
  int32_t old = usableSize(headerOf(ptr));
  if (rounded > old) return resizeDirectBlock(direct, rounded);
  if (rounded <= KV_SEG_SIZE) {
    void *moved = KvoBlockAlloc(rounded);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, ptr, rounded);
    KvoDirFree(direct);
    return moved;
  }
  if (old - rounded > KV_DIR_SHRINK_SLACK) return resizeDirectBlock(direct, rounded);
  return ptr;
}

void *KvoBlockRealloc(void *ptr, int32_t size) {
  int64_t rounded = roundedUserSize(size);
  if (tooLarge(rounded)) return nullptr;
  if (headerOf(ptr)->bSize == 0) return reallocDirectBlock(ptr, static_cast<int32_t>(rounded));
  return reallocSegmentBlock(ptr, static_cast<int32_t>(rounded));
}

// ---------------------------------------------------------------------------
// Pointer classification and the heap check

// Whether a block header can be walked past: a sane size that stays inside
// its segment.
bool walkable(const CBlkHead *block, const CBlkHead *end) {
  int32_t size = block->bSize;
  if (size == EMark || size == 0) return false;
  size = blockSize(block);
  uintptr_t reach = reinterpret_cast<uintptr_t>(block) + size;
  return size >= KV_MIN_BLOCK && size % KV_ALIGN == 0 && reach <= reinterpret_cast<uintptr_t>(end);
}

bool magicFitsState(const CBlkHead *block) {
  return block->magic == (block->bSize < 0 ? CB_MAGVAL : FB_MAGVAL);
}

int classifyByWalk(void *ptr) {
  uintptr_t target = reinterpret_cast<uintptr_t>(ptr) - KV_HEAD_SIZE;
  for (SegLink *segment = SegList.next; segment != &SegList; segment = segment->next) {
    CBlkHead *end = endMarkOf(segment);
    for (CBlkHead *block = firstBlock(segment);
         block != end && reinterpret_cast<uintptr_t>(block) <= target; block = blockBehind(block)) {
      if (!walkable(block, end)) {
        trPrintf(TRACE_SRC, "(Magic value overwritten)\n");
        break;
      }
      if (!magicFitsState(block)) trPrintf(TRACE_SRC, "(Magic value overwritten)\n");
      if (reinterpret_cast<uintptr_t>(block) == target) return block->bSize < 0 ? PTR_BUSY : PTR_FREE;
    }
  }
  for (DirHead *direct = DirBlockList.next; direct != &DirBlockList; direct = direct->next) {
    if (reinterpret_cast<uintptr_t>(&direct->head) != target) continue;
    if (direct->head.magic != CB_MAGVAL) trPrintf(TRACE_SRC, "(Magic value overwritten)\n");
    return PTR_BUSY;
  }
  return PTR_UNKNOWN;
}

int classifyByHeader(void *ptr) {
  if (!IsAligned(ptr)) return PTR_UNKNOWN;
  const CBlkHead *block = headerOf(ptr);
  if (isBusyHeader(block)) return PTR_BUSY;
  if (block->magic == FB_MAGVAL && block->bSize >= 1) return PTR_FREE;
  return PTR_UNKNOWN;
}

// Busy, unknown or free: from the header alone, or, while pointers are
// checked, by walking the whole heap.
int KvoCheckPtr(void *ptr) { return pointerCheckOn() ? classifyByWalk(ptr) : classifyByHeader(ptr); }

void checkBusyBlock(CBlkHead *block, bool dump) {
  if (block->magic != CB_MAGVAL) logMagicOverwritten();
  if (Trace[TR_MEMDETAIL])
    trPrintf(TRACE_SRC, "\t\tBusy block at %p(%p): size %6ld bytes.\n", static_cast<void *>(block),
             userOf(block), static_cast<long>(blockSize(block)));
  TotalAlloced += blockSize(block);
  if (dump) KvoBlockDump(userOf(block), blockSize(block) - KV_HEAD_SIZE);
}

void checkFreeBlock(CBlkHead *block, bool dump) {
  FreeBlock *free = asFree(block);
  if (block->magic != FB_MAGVAL) logMagicOverwritten();
  if (free->next->prev != free || free->prev->next != free) logBadListLinks("  (Bad free list links)");
  if (Trace[TR_MEMDETAIL])
    trPrintf(TRACE_SRC, "\t\tFree block at %p(%p): size %6ld bytes.%s\n", static_cast<void *>(block),
             userOf(block), static_cast<long>(block->bSize), "");
  TotalFree += block->bSize;
  if (dump) KvoBlockDump(userOf(block), block->bSize - KV_HEAD_SIZE);
}

// Checks a segment's links and walks its blocks up to the end mark; the data
// of busy or free blocks is dumped on request.
void KvoSegDump(SegLink *segment, bool dumpBusy, bool dumpFree) {
  if (Trace[TR_MEMDETAIL]) trPrintf(TRACE_SRC, "\tSegment at %p\n", static_cast<void *>(segment));
  if (segment->next->prev != segment || segment->prev->next != segment)
    logBadListLinks("  (Bad segment list links)\n");
  CBlkHead *end = endMarkOf(segment);
  for (CBlkHead *block = firstBlock(segment); block != end; block = blockBehind(block)) {
    if (!walkable(block, end)) {
      logMagicOverwritten();
      return;
    }
    if (block->bSize < 0)
      checkBusyBlock(block, dumpBusy);
    else
      checkFreeBlock(block, dumpFree);
  }
  if (end->magic != CB_MAGVAL || end->bSize != EMark) logMagicOverwritten();
}

void checkDirectBlocks() {
  traceDirectDumpStart();
  for (DirHead *direct = DirBlockList.next; direct != &DirBlockList; direct = direct->next) {
    ++DirBlockCount;
    traceDirectBlock(direct, userOf(&direct->head), direct->prev, direct->next, direct->totalSize);
    if (direct->next->prev != direct || direct->prev->next != direct)
      logBadListLinks("  (Bad direct block list links)\n");
    if (direct->head.magic != CB_MAGVAL || direct->head.bSize != 0) logMagicOverwritten();
    TotalAlloced += direct->totalSize;
  }
}

int KvoPoolCheck() {
  // Step 1.
  traceCheckStart();
  // Step 2.
  TotalAlloced = TotalFree = SegCount = DirBlockCount = 0;
  for (SegLink *segment = SegList.next; segment != &SegList; segment = segment->next) {
    ++SegCount;
    KvoSegDump(segment, false, false);
  }
  // Step 3.
  checkDirectBlocks();
  // Step 4.
  traceDumpEnd();
  raiseMaximumCounts();
  // Step 5.
  fbCheckTable();
  // Step 6.
  traceStatistics(0);
  return 0;
}

void resetHeapStatics() {
  SegList.next = SegList.prev = &SegList;
  DirBlockList.next = DirBlockList.prev = &DirBlockList;
  fbHashReset();
  TotalAlloced = TotalFree = SegCount = DirBlockCount = MaxSegments = MaxDirBlocks = 0;
  SegMinCount = KV_SEG_MIN_COUNT;
}

void KvoFreeAll() {
  for (SegLink *segment = SegList.next; segment != &SegList;) {
    SegLink *next = segment->next;
    std::free(segment);
    segment = next;
  }
  for (DirHead *direct = DirBlockList.next; direct != &DirBlockList;) {
    DirHead *next = direct->next;
    std::free(direct);
    direct = next;
  }
  resetHeapStatics();
}

#else  // KVO_MALLOC_PASSTHROUGH

// ---------------------------------------------------------------------------
// Pass-through blocks: one system allocation each, on one list so that the
// heap check can walk them and kvoFreeMemoryList can release them.

struct alignas(std::max_align_t) PassHead {
  PassHead *next;
  PassHead *prev;
  int32_t size;  // as the caller asked
  uint16_t magic;
};

constexpr int32_t KV_PASS_HEAD_SIZE = sizeof(PassHead);
static_assert(KV_PASS_HEAD_SIZE % KV_ALIGN == 0);

constinit PassHead PassList{&PassList, &PassList, 0, CB_MAGVAL};

PassHead *passHeadOf(void *user) { return static_cast<PassHead *>(user) - 1; }
void *passUserOf(PassHead *head) { return head + 1; }

void linkPassBlock(PassHead *head) {
  head->next = PassList.next;
  head->prev = &PassList;
  PassList.next->prev = head;
  PassList.next = head;
}

void unlinkPassBlock(PassHead *head) {
  head->prev->next = head->next;
  head->next->prev = head->prev;
}

void *KvoBlockAlloc(int32_t size) {
  MEM_ASSERT(size > 0);
  auto *head = static_cast<PassHead *>(systemAllocWithHandler(size_t(size) + KV_PASS_HEAD_SIZE));
  if (head == nullptr) return nullptr;
  head->size = size;
  head->magic = CB_MAGVAL;
  linkPassBlock(head);
  ++DirBlockCount;
  return passUserOf(head);
}

void *KvoBlock0Alloc(int32_t size) {
  void *ptr = KvoBlockAlloc(size);
  if (ptr != nullptr) std::memset(ptr, 0, size);
  return ptr;
}

int KvoBlockFree(void *ptr) {
  PassHead *head = passHeadOf(ptr);
  if (!IsAligned(ptr) || head->magic != CB_MAGVAL) {
    logUnknownFree(ptr);
    return 1;
  }
  unlinkPassBlock(head);
  head->magic = 0;
  std::free(head);
  --DirBlockCount;
  return 0;
}

void *KvoBlockRealloc(void *ptr, int32_t size) {
  auto *resized = static_cast<PassHead *>(systemResize(passHeadOf(ptr), size_t(size) + KV_PASS_HEAD_SIZE));
  if (resized == nullptr) return nullptr;
  resized->size = size;
  resized->next->prev = resized;
  resized->prev->next = resized;
  return passUserOf(resized);
}

int KvoCheckPtr(void *ptr) {
  if (pointerCheckOn()) {
    for (PassHead *head = PassList.next; head != &PassList; head = head->next) {
      if (passUserOf(head) != ptr) continue;
      if (head->magic != CB_MAGVAL) trPrintf(TRACE_SRC, "(Magic value overwritten)\n");
      return PTR_BUSY;
    }
    return PTR_UNKNOWN;
  }
  return IsAligned(ptr) && passHeadOf(ptr)->magic == CB_MAGVAL ? PTR_BUSY : PTR_UNKNOWN;
}

int KvoPoolCheck() {
  traceCheckStart();
  TotalAlloced = TotalFree = SegCount = DirBlockCount = 0;
  traceDirectDumpStart();
  for (PassHead *head = PassList.next; head != &PassList; head = head->next) {
    ++DirBlockCount;
    long total = long(head->size) + KV_PASS_HEAD_SIZE;
    traceDirectBlock(head, passUserOf(head), head->prev, head->next, total);
    if (head->next->prev != head || head->prev->next != head)
      logBadListLinks("  (Bad direct block list links)\n");
    if (head->magic != CB_MAGVAL) logMagicOverwritten();
    TotalAlloced += total;
  }
  traceDumpEnd();
  raiseMaximumCounts();
  traceStatistics(0);
  return 0;
}

void resetHeapStatics() {
  PassList.next = PassList.prev = &PassList;
  TotalAlloced = TotalFree = SegCount = DirBlockCount = MaxSegments = MaxDirBlocks = 0;
  SegMinCount = KV_SEG_MIN_COUNT;
}

void KvoFreeAll() {
  for (PassHead *head = PassList.next; head != &PassList;) {
    PassHead *next = head->next;
    std::free(head);
    head = next;
  }
  resetHeapStatics();
}

#endif  // KVO_MALLOC_PASSTHROUGH

// ---------------------------------------------------------------------------
// Block dump

constexpr int32_t KV_DUMP_LINE = 16;

void traceDumpLine(const unsigned char *bytes, int32_t count) {
  char hex[3 * KV_DUMP_LINE + 1] = "";
  char printable[KV_DUMP_LINE + 1] = "";
  for (int32_t i = 0; i < count; ++i) {
    std::snprintf(hex + 3 * i, sizeof hex - 3 * i, "%02X ", bytes[i]);
    printable[i] = std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : ' ';
  }
  printable[count] = '\0';
  trPrintf(TRACE_SRC, "%-48s   %s\n", hex, printable);
}

// A run of lines equal to the line above: one line is printed as it is, a
// longer run folds into one note.
void traceIdenticalRun(const unsigned char *line, int run) {
  if (run == 1) traceDumpLine(line, KV_DUMP_LINE);
  if (run > 1)
    trPrintf(TRACE_SRC, " (%d lines [%d bytes] identical to above line skipped)\n", run,
             run * KV_DUMP_LINE);
}

}  // namespace

void KvoBlockDump(const void *data, int32_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  trPrintf(TRACE_SRC, "\t\tData of block at %p, %ld bytes:\n", data, static_cast<long>(size));
  const unsigned char *above = nullptr;
  int run = 0;
  for (int32_t offset = 0; offset < size; offset += KV_DUMP_LINE) {
    int32_t count = size - offset < KV_DUMP_LINE ? size - offset : KV_DUMP_LINE;
    if (above != nullptr && count == KV_DUMP_LINE && std::memcmp(bytes + offset, above, count) == 0) {
      ++run;
      continue;
    }
    if (above != nullptr) traceIdenticalRun(above, run);
    run = 0;
    traceDumpLine(bytes + offset, count);
    above = bytes + offset;
  }
  if (above != nullptr) traceIdenticalRun(above, run);
}

// ---------------------------------------------------------------------------
// The operations

void *kvoMalloc(int32_t size, const char *module, int line) {
  CallScope scope(module, line);
  if (size <= 0) {
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Wrong Alloc call: Size %ld File %s Line %d\n",
                static_cast<long>(size), module, line);
    return nullptr;
  }
  void *ptr = KvoBlockAlloc(size);
  if (!memoryTraceOn()) return ptr;
  if (ptr == nullptr) {
    trPrintf(TRACE_SRC, "Alloc failed: Size %ld File %s Line %d\n", static_cast<long>(size), module,
             line);
    return nullptr;
  }
  trPrintf(TRACE_SRC, "KVOEM(+) Addr %p Size %ld File %s Line %d\n", ptr, static_cast<long>(size),
           module, line);
  KvoPoolCheck();
  return ptr;
}

void *kvoCalloc(int32_t count, int32_t size, const char *module, int line) {
  CallScope scope(module, line);
  int64_t total = static_cast<int64_t>(count) * size;
  if (total <= 0) {
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Wrong Calloc call: Size %ld Count %ld File %s Line %d\n",
                static_cast<long>(size), static_cast<long>(count), module, line);
    return nullptr;
  }
  // A product beyond the 32-bit size range cannot be had; it must not wrap
  // into a smaller block.
  void *ptr = total > INT32_MAX ? nullptr : KvoBlock0Alloc(static_cast<int32_t>(total));
  if (ptr == nullptr) {
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Calloc failed: Size %ld File %s Line %d\n",
                static_cast<long>(total), module, line);
    return nullptr;
  }
  if (memoryTraceOn()) {
    trPrintf(TRACE_SRC, "KVOEM(c+) Addr %p Size %ld Count %ld File %s Line %d\n", ptr,
             static_cast<long>(size), static_cast<long>(count), module, line);
    KvoPoolCheck();
  }
  return ptr;
}

void *kvoRealloc(void *ptr, int32_t size, const char *module, int line) {
  CallScope scope(module, line);
  if (size < 1) {
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Wrong Realloc call: Size %ld File %s Line %d\n",
                static_cast<long>(size), module, line);
    if (size == 0 && ptr != nullptr) kvoFree(ptr, module, line);
    return nullptr;
  }
  if (ptr == nullptr) {
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Attempt to realloc NULL pointer. File %s Line %d\n", module,
                line);
    return kvoMalloc(size, module, line);
  }
  int kind = KvoCheckPtr(ptr);
  if (kind == PTR_UNKNOWN) {
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Attempt to realloc unknown pointer. Addr %p, File %s, Line %d\n",
                ptr, module, line);
    return nullptr;
  }
  if (kind == PTR_FREE) {
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Attempt to realloc free pointer. Addr %p, File %s, Line %d\n",
                ptr, module, line);
    return kvoMalloc(size, module, line);
  }
  void *resized = KvoBlockRealloc(ptr, size);
  if (resized == nullptr) {
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Realloc failed: Old addr %p New Size %ld File %s Line %d\n",
                ptr, static_cast<long>(size), module, line);
    return nullptr;
  }
  if (memoryTraceOn()) {
    trPrintf(TRACE_SRC, "KVOEM(r+) naddr %p oaddr %p nsize %ld File %s Line %d\n", resized, ptr,
             static_cast<long>(size), module, line);
    KvoPoolCheck();
  }
  return resized;
}

char *kvoStrdup(const char *text, const char *module, int line) {
  CallScope scope(module, line);
  size_t length = std::strlen(text);
  if (length == 0 && memoryTraceOn())
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Wrong Strdup call: String length is 0. File %s Line %d\n",
                module, line);
  // A text too long for a 32-bit size cannot be copied.
  void *copy = length >= INT32_MAX ? nullptr : KvoBlockAlloc(static_cast<int32_t>(length + 1));
  if (copy == nullptr) {
    if (pointerCheckOn())
      trLogPrintf(TRACE_SRC, TR_MEMORY, "Strdup fail. Old addr %p Size %ld File %s Line %d\n",
                  static_cast<const void *>(text), static_cast<long>(length + 1), module, line);
    return nullptr;
  }
  std::memcpy(copy, text, length + 1);
  if (memoryTraceOn()) {
    trPrintf(TRACE_SRC, "KVOEM(s+) addr %p oaddr %p Size %ld File %s Line %d\n", copy,
             static_cast<const void *>(text), static_cast<long>(length + 1), module, line);
    KvoPoolCheck();
  }
  return static_cast<char *>(copy);
}

void kvoFree(void *ptr, const char *module, int line) {
  CallScope scope(module, line);
  if (ptr == nullptr) {
    trLogPrintf(TRACE_SRC, TR_MEMORY, "Attempt to free NULL pointer. File %s Line %d\n", module, line);
    return;
  }
  if (pointerCheckOn()) {
    int kind = KvoCheckPtr(ptr);
    if (kind == PTR_UNKNOWN) {
      logUnknownFree(ptr);
      return;
    }
    if (kind == PTR_FREE) {
      trLogPrintf(TRACE_SRC, TR_MEMORY,
                  "Attempt to free pointer to a free block. Addr %p, File %s, Line %d\n", ptr, module,
                  line);
      return;
    }
  }
  if (KvoBlockFree(ptr) != 0 || !memoryTraceOn()) return;
  trPrintf(TRACE_SRC, "KVOEM(-) Addr %p File %s Line %d\n", ptr, module, line);
  KvoPoolCheck();
}

int kvoCheckMemory(void) { return KvoPoolCheck(); }

void kvoSetNoMemHandler(int (*handler)(void)) { pfnCallIfNoMem = handler; }

void kvoSetAbortHandler(void (*handler)(void)) { pfnCallIfAbort = handler; }

void kvoFreeMemoryList(void) { KvoFreeAll(); }

void kvoInitMemStatics(void) {
  resetHeapStatics();
  SrcFile = "";
  SrcLine = 0;
}

void kvoInitMemCheck(int level) {
  CheckLevel = level;
  CheckCount = 1;
}

void *kvoNativeMalloc(size_t size) { return std::malloc(size); }

void kvoNativeFree(void *ptr) {
  if (ptr != nullptr) std::free(ptr);
}
