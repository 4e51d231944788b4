// Memory pools: bulk and short-lived data of the core live in pools that hand
// out pieces of large chunks and are released only as a whole.
//
// A pool is named by a small integer handle (1 to 511). An ordinary pool takes
// its chunks from the tracked allocator; a shared pool lives in one System V
// shared-memory segment, so that the trusted agent sees the same bytes.
#pragma once

#include <cstdint>

#include "kvtypes.h"

enum {
  MEMPOOL_INVALID = -1,    // no pool
  MEMPOOL_ENTRY_COUNT = 512,  // entries of the pool table; entry 0 is never handed out
};

// Chunk header, in front of each chunk's data. Pieces are handed out from the
// data start upwards; the data start is 16-aligned.
struct alignas(16) mpChunk {
  int32_t used;    // bytes handed out
  int32_t free;    // bytes still free
  mpChunk *next;   // next chunk; the list ends at a sentinel with 0 free bytes
  int32_t reserved;
};
static_assert(sizeof(mpChunk) == 32, "a chunk's data must start 16-aligned");

// One entry of the pool table, indexed by the handle.
struct mpPoolEntry {
  int32_t incSize;     // chunk size in bytes; 0 while the entry is not in use
  int32_t chunkData;   // usable bytes of a standard chunk
  mpChunk *chunks;     // chunk list, most free bytes first
  mpPoolEntry *nextFree;  // next unused entry
  int32_t shared;      // 1 when the pool lives in System V shared memory
  int32_t shmId;       // shared-memory id of the pool's segment; -1 before it exists
  int32_t full;        // 1 after an allocation failed for lack of memory
  int32_t handle;      // the entry's own index
};

// Resets every static of the pool layer; runs before any pool exists.
void mpPoolInit(void);

// Makes a pool with chunks of the given size in KB (below 2: 2 KB); returns
// its handle, or MEMPOOL_INVALID when the table is full or cannot be made.
int mpCreate(int32_t chunkSizeKB);

// A piece of the given size (rounded up to 8 bytes), or NULL when the size is
// below 1 or memory ran out (the pool is then marked full).
void *mpAlloc(int handle, int32_t size);

// A copy of the text in the pool; the shared empty text for ""; NULL when
// memory ran out.
char *mpStrDup(int handle, const char *text);

// Releases every chunk of the pool and frees its handle.
void mpDestroy(int handle);

// Destroys every pool in use and frees the table.
void mpDestroyAll(void);

// Marks the pool as shared; call before its first allocation.
void mpSetShmPoolBit(int handle);

// The shared-memory id of the pool's segment (-1 before the first allocation).
int mpGetShmPoolID(int handle);

// The address of the pool's first chunk, the start of a shared pool's
// segment; NULL while the pool has no chunk.
void *mpGetShmPoolAddr(int handle);

// -1 for a handle outside the table, 1 when the pool is marked full, else 0.
int mpStatus(int handle);

// Makes every later allocation of an ordinary pool take a chunk of its own.
void mpPoolOverride(void);

// The session's pool: chunks of size + 25 KB, shared when the flag is set.
int psCreateSessionPool(int32_t sizeKB, kvBool_t shared);

// Test seams.
// Called before every allocation the pool layer asks of the tracked
// allocator or of shared memory (the table and each chunk or segment); when
// it answers true the allocation is treated as failed. NULL (the start, and
// after mpPoolInit) never fails.
void mpSetAllocFailHook(kvBool_t (*hook)(void));
// The table entry of a handle, for inspecting a pool; NULL outside the table.
const mpPoolEntry *mpPoolEntryOf(int handle);
