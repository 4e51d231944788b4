// Memory pools: a table of pool entries, each with a list of chunks kept
// sorted by free bytes (most free first), from which pieces are handed out
// front to back and never released one by one.
#include "mempool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "nlmsgcheck.h"
#include "shm.h"
#include "trace.h"

namespace {

// Every piece is rounded to this, enough for any fixed-width field or pointer.
constexpr int64_t PIECE_ALIGNMENT = 8;
// Chunk size of pools made with less than 2 KB.
constexpr int64_t MIN_CHUNK_SIZE = 2048;
constexpr int32_t SESSION_POOL_EXTRA_KB = 25;
constexpr int64_t CHUNK_HEADER_SIZE = sizeof(mpChunk);

mpPoolEntry *PoolTable;
int PoolEntryCount;
mpPoolEntry *FreeEntries;
int MemFull;
int poolOverride;
char EmptyString[1];
// Ends every chunk list; its 0 free bytes stop every walk.
mpChunk ListSentry;
kvBool_t (*allocFailHook)(void);

[[noreturn]] void assertFailed(const char *condition, const char *module, unsigned line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", condition, module, line);
  std::fflush(stderr);
  std::abort();
}

// Ends the process when a caller broke the interface; the text names the
// broken condition.
#define MP_ASSERT(condition, text) ((condition) ? static_cast<void>(0) : assertFailed(text, TRACE_SRC))

bool injectedFailure() { return allocFailHook != nullptr && allocFailHook(); }

bool inTable(int handle) { return handle > 0 && handle < PoolEntryCount; }

char *chunkDataStart(mpChunk *chunk) { return reinterpret_cast<char *>(chunk + 1); }

// Clears an entry's pool fields; its index stays.
void clearEntry(mpPoolEntry *pool) {
  pool->incSize = 0;
  pool->chunkData = 0;
  pool->chunks = &ListSentry;
  pool->nextFree = nullptr;
  pool->shared = 0;
  pool->shmId = -1;
  pool->full = 0;
}

// Makes the table with every entry but entry 0 on the free-entry list, in
// handle order.
bool createTable() {
  if (injectedFailure()) return false;
  PoolTable = static_cast<mpPoolEntry *>(KVO_CALLOC(MEMPOOL_ENTRY_COUNT, sizeof(mpPoolEntry)));
  if (PoolTable == nullptr) return false;
  PoolEntryCount = MEMPOOL_ENTRY_COUNT;
  for (int index = 0; index < MEMPOOL_ENTRY_COUNT; ++index) {
    clearEntry(&PoolTable[index]);
    PoolTable[index].handle = index;
  }
  for (int index = 1; index < MEMPOOL_ENTRY_COUNT - 1; ++index)
    PoolTable[index].nextFree = &PoolTable[index + 1];
  FreeEntries = &PoolTable[1];
  return true;
}

// The handle of mpAlloc and mpStrDup must name a pool in use.
mpPoolEntry *entryInUse(int handle) {
  MP_ASSERT(inTable(handle), "handle > 0 && handle < PoolEntryCount");
  mpPoolEntry *pool = &PoolTable[handle];
  if (pool->incSize <= 0) {
    trNlsLogPrintf(TRACE_SRC, TR_MEMORY, NL_CHECKED(21156, handle));
    MP_ASSERT(pool->incSize > 0, "poolP->incSize > 0");
  }
  return pool;
}

// The shared-pool getters and setter accept any handle of the table.
mpPoolEntry *entryOfTable(int handle) {
  MP_ASSERT(inTable(handle), "handle > 0 && handle < PoolEntryCount");
  return &PoolTable[handle];
}

// A standard chunk's data bytes: (incSize - 13) rounded down to a multiple
// of 4, less 4 bytes per KB asked for.
int64_t standardChunkData(int64_t incSize, int32_t chunkSizeKB) {
  return ((incSize - 13) & ~int64_t{3}) - 4 * int64_t{chunkSizeKB};
}

mpChunk *newPrivateChunk(int64_t dataSize) {
  int64_t total = dataSize + CHUNK_HEADER_SIZE;
  if (total > INT32_MAX) return nullptr;
  mpChunk *chunk = static_cast<mpChunk *>(KVO_MALLOC(static_cast<int32_t>(total)));
  if (chunk == nullptr) return nullptr;
  chunk->free = static_cast<int32_t>(dataSize);
  return chunk;
}

// A shared pool has exactly one segment of incSize bytes, header included:
// it is the first and only chunk, so the pool never grows beyond it.
mpChunk *newSharedChunk(mpPoolEntry *pool, int64_t pieceSize) {
  int64_t dataSize = pool->incSize - CHUNK_HEADER_SIZE;
  if (pool->chunks != &ListSentry || pieceSize > dataSize) return nullptr;
  int shmId = -1;
  mpChunk *chunk = static_cast<mpChunk *>(pkShmMalloc(static_cast<size_t>(pool->incSize), &shmId));
  if (chunk == nullptr) return nullptr;
  pool->shmId = shmId;
  chunk->free = static_cast<int32_t>(dataSize);
  return chunk;
}

// A new chunk for a piece of pieceSize bytes: of chunkData bytes, or of the
// piece's own size when it is at least chunkData or every allocation takes a
// chunk of its own.
mpChunk *newChunk(mpPoolEntry *pool, int64_t pieceSize) {
  if (injectedFailure()) return nullptr;
  mpChunk *chunk;
  if (pool->shared) {
    chunk = newSharedChunk(pool, pieceSize);
  } else {
    int64_t dataSize = (pieceSize >= pool->chunkData || poolOverride) ? pieceSize : pool->chunkData;
    chunk = newPrivateChunk(dataSize);
  }
  if (chunk == nullptr) return nullptr;
  chunk->used = 0;
  chunk->reserved = 0;
  chunk->next = &ListSentry;
  return chunk;
}

// Moves the chunk that *link points to behind every later chunk with more
// free bytes, keeping the list sorted most free first.
void keepSorted(mpChunk **link) {
  mpChunk *chunk = *link;
  if (chunk->free >= chunk->next->free) return;
  *link = chunk->next;
  mpChunk **position = link;
  while ((*position)->free > chunk->free) position = &(*position)->next;
  chunk->next = *position;
  *position = chunk;
}

// Step 4 of PoolGet: a new chunk at the head of the list, or NULL (the
// pool and the table marked full). Kept out of line: most pieces come from
// a chunk the pool holds, and that path then saves fewer registers.
[[gnu::noinline]] mpChunk *addChunk(mpPoolEntry *pool, int64_t pieceSize) {
  mpChunk *chunk = newChunk(pool, pieceSize);
  if (chunk == nullptr) {
    pool->full = 1;
    MemFull = 1;
    return nullptr;
  }
  chunk->next = pool->chunks;
  pool->chunks = chunk;
  return chunk;
}

// Hands out a piece of size bytes from the pool (size >= 1).
void *PoolGet(mpPoolEntry *pool, int64_t size) {
  // 2. A pool marked full gives nothing until some pool is destroyed.
  if (pool->full) return nullptr;
  // 3. Round to whole pieces.
  int64_t pieceSize = (size + PIECE_ALIGNMENT - 1) & ~(PIECE_ALIGNMENT - 1);
  mpChunk **link = &pool->chunks;
  mpChunk *chunk = pool->chunks;
  bool ownChunk = poolOverride && !pool->shared;
  if (chunk->free < pieceSize || ownChunk) {
    // 4.
    chunk = addChunk(pool, pieceSize);
    if (chunk == nullptr) return nullptr;
  } else {
    // 5. The chunk with the fewest free bytes that still hold the piece.
    while (chunk->next->free >= pieceSize) {
      link = &chunk->next;
      chunk = chunk->next;
    }
  }
  // 6. The piece follows the bytes already handed out.
  void *piece = chunkDataStart(chunk) + chunk->used;
  chunk->used += static_cast<int32_t>(pieceSize);
  chunk->free -= static_cast<int32_t>(pieceSize);
  // 7. Keep the list sorted by free bytes.
  keepSorted(link);
  return piece;
}

// The pool statistics written when a pool is destroyed.
void DisplayStats(const mpPoolEntry *pool) {
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21161, pool->incSize));
  int64_t freeBytes = 0;
  int64_t usedBytes = 0;
  int64_t headerBytes = 0;
  int number = 0;
  for (const mpChunk *chunk = pool->chunks; chunk != &ListSentry; chunk = chunk->next) {
    ++number;
    trNlsPrintf(TRACE_SRC, NL_CHECKED(21162, number, chunk->used + chunk->free, chunk->free));
    freeBytes += chunk->free;
    usedBytes += chunk->used;
    headerBytes += CHUNK_HEADER_SIZE;
  }
  int64_t dataBytes = freeBytes + usedBytes;
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21163, static_cast<long>(dataBytes + headerBytes), static_cast<long>(dataBytes),
                                    static_cast<long>(freeBytes), static_cast<long>(usedBytes)));
}

// Returns the pool's chunks: to the tracked allocator, or its segment to the
// system.
void PoolDestroy(mpPoolEntry *pool) {
  if (pool->shared) {
    if (pool->chunks != &ListSentry) pkReleaseShrMem(pool->shmId, pool->chunks);
    return;
  }
  mpChunk *chunk = pool->chunks;
  while (chunk != &ListSentry) {
    mpChunk *next = chunk->next;
    KVO_FREE(chunk);
    chunk = next;
  }
}

// After memory was returned every pool may try again.
void clearFullMarks() {
  for (int index = 1; index < PoolEntryCount; ++index) PoolTable[index].full = 0;
  MemFull = 0;
}

}  // namespace

void mpPoolInit(void) {
  PoolTable = nullptr;
  PoolEntryCount = 0;
  FreeEntries = nullptr;
  MemFull = 0;
  poolOverride = 0;
  EmptyString[0] = '\0';
  ListSentry = mpChunk{};
  allocFailHook = nullptr;
}

int mpCreate(int32_t chunkSizeKB) {
  // 1. A free entry, from a new table when none exists yet.
  if (FreeEntries == nullptr) {
    if (PoolTable != nullptr) {
      if (Trace[TR_MEMORY]) trNlsPrintf(TRACE_SRC, NL_CHECKED(21152));
      return MEMPOOL_INVALID;
    }
    if (!createTable()) {
      trNlsLogPrintf(TRACE_SRC, TR_MEMORY, NL_CHECKED(21150));
      return MEMPOOL_INVALID;
    }
  }
  // 2. Sizes of the pool's chunks; sizes beyond 32 bits cannot be pools.
  int64_t incSize = chunkSizeKB < 2 ? MIN_CHUNK_SIZE : int64_t{chunkSizeKB} * 1024;
  int64_t chunkData = standardChunkData(incSize, chunkSizeKB);
  if (incSize > INT32_MAX || chunkData > INT32_MAX - CHUNK_HEADER_SIZE)
    return MEMPOOL_INVALID;
  mpPoolEntry *pool = FreeEntries;
  FreeEntries = pool->nextFree;
  clearEntry(pool);
  pool->incSize = static_cast<int32_t>(incSize);
  pool->chunkData = static_cast<int32_t>(chunkData);
  // 3. The new handle.
  if (Trace[TR_MEMORY]) trNlsPrintf(TRACE_SRC, NL_CHECKED(21151, pool->handle, pool->incSize));
  return pool->handle;
}

void *mpAlloc(int handle, int32_t size) {
  // 1. The handle must name a pool in use; nothing is handed out below 1 byte.
  mpPoolEntry *pool = entryInUse(handle);
  if (size < 1) {
    trNlsLogPrintf(TRACE_SRC, TR_MEMORY, NL_CHECKED(21155, handle));
    return nullptr;
  }
  // 2.-7.
  void *piece = PoolGet(pool, size);
  // 8.
  if (piece != nullptr) {
    if (Trace[TR_MEMORY]) trNlsPrintf(TRACE_SRC, NL_CHECKED(21158, size, handle));
  } else if (Trace[TR_MEMORY] || Trace[TR_GENERAL]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(21157, handle, size));
  }
  return piece;
}

char *mpStrDup(int handle, const char *text) {
  mpPoolEntry *pool = entryInUse(handle);
  size_t length = nls.str.strLen(text);
  if (length == 0) return EmptyString;
  char *copy = static_cast<char *>(PoolGet(pool, static_cast<int64_t>(length) + 1));
  if (copy == nullptr) {
    if (Trace[TR_MEMORY] || Trace[TR_GENERAL]) trNlsPrintf(TRACE_SRC, NL_CHECKED(21159, text, handle));
    return nullptr;
  }
  // The length is known: the bytes and the terminator in one copy.
  std::memcpy(copy, text, length + 1);
  return copy;
}

void mpDestroy(int handle) {
  // 1. Unknown handles are only logged.
  if (!inTable(handle) || PoolTable[handle].incSize <= 0) {
    trNlsLogPrintf(TRACE_SRC, TR_MEMORY, NL_CHECKED(21153, handle));
    return;
  }
  mpPoolEntry *pool = &PoolTable[handle];
  // 2. The pool statistics.
  if (Trace[TR_MEMORY]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(21154, handle));
    DisplayStats(pool);
  }
  // 3. The chunks go back.
  PoolDestroy(pool);
  // 4. The entry is free again; returned memory lets full pools try again.
  clearEntry(pool);
  pool->nextFree = FreeEntries;
  FreeEntries = pool;
  if (MemFull) clearFullMarks();
}

void mpDestroyAll(void) {
  if (PoolTable == nullptr) return;
  for (int handle = 1; handle < PoolEntryCount; ++handle)
    if (PoolTable[handle].incSize > 0) mpDestroy(handle);
  KVO_FREE(PoolTable);
  PoolTable = nullptr;
  PoolEntryCount = 0;
  FreeEntries = nullptr;
}

void mpSetShmPoolBit(int handle) { entryOfTable(handle)->shared = 1; }

int mpGetShmPoolID(int handle) { return entryOfTable(handle)->shmId; }

void *mpGetShmPoolAddr(int handle) {
  mpPoolEntry *pool = entryOfTable(handle);
  return pool->chunks == &ListSentry ? nullptr : pool->chunks;
}

int mpStatus(int handle) {
  if (!inTable(handle)) return -1;
  return PoolTable[handle].full ? 1 : 0;
}

void mpPoolOverride(void) { poolOverride = 1; }

int psCreateSessionPool(int32_t sizeKB, kvBool_t shared) {
  if (sizeKB > INT32_MAX - SESSION_POOL_EXTRA_KB) return MEMPOOL_INVALID;
  int handle = mpCreate(sizeKB + SESSION_POOL_EXTRA_KB);
  if (shared && handle != MEMPOOL_INVALID) mpSetShmPoolBit(handle);
  return handle;
}

void mpSetAllocFailHook(kvBool_t (*hook)(void)) { allocFailHook = hook; }

const mpPoolEntry *mpPoolEntryOf(int handle) { return inTable(handle) ? &PoolTable[handle] : nullptr; }
