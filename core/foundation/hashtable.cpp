// A table of names: chained buckets in the table's own pool, names copied
// once into a pool of the caller's choice.
#include "hashtable.h"

#include <cstring>

#include "mem.h"
#include "mempool.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "trace.h"

namespace {

enum {
  TABLE_POOL_KB = 1,
  LONG_CHAIN = 5,  // the statistics count chains longer than this
};

// The bucket of a name: the sum of its bytes taken as signed 8-bit values,
// in unsigned 32-bit arithmetic, modulo the bucket count.
uint32_t computeHashIndex(const char *name, int32_t bucketCount) {
  uint32_t sum = 0;
  for (const char *byte = name; *byte != '\0'; ++byte)
    sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*byte)));
  return sum % static_cast<uint32_t>(bucketCount);
}

// The stored name equal to the given one in the chain starting at cell, or
// NULL; counts every cell passed. *last becomes the chain's last cell.
// Whole lengths are compared: with only their low 16 bits, a name of 64 KB
// or more would never match and would be stored again on every lookup.
char *findInChain(HashTable *table, HashCell *cell, const char *name, HashCell **last) {
  size_t length = nls.str.strLen(name);
  for (;;) {
    if (nls.str.strLen(cell->name) == length && nls.str.strCmp(cell->name, name) == 0) return cell->name;
    ++table->collisions;
    if (cell->next == nullptr) break;
    cell = cell->next;
  }
  *last = cell;
  return nullptr;
}

int chainLength(const HashCell *bucket) {
  if (bucket->name == nullptr) return 0;
  int length = 0;
  for (const HashCell *cell = bucket; cell != nullptr; cell = cell->next) ++length;
  return length;
}

// The table's statistics, written when it is destroyed.
void DisplayTableStats(const HashTable *table) {
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21650, table->bucketCount, table->lookups, table->collisions));
  int emptyBuckets = 0;
  int longChains = 0;
  for (int32_t index = 0; index < table->bucketCount; ++index) {
    int length = chainLength(&table->buckets[index]);
    trNlsPrintf(TRACE_SRC, NL_CHECKED(21651, index, length));
    if (length == 0) ++emptyBuckets;
    if (length > LONG_CHAIN) ++longChains;
  }
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21652, emptyBuckets, static_cast<int>(LONG_CHAIN), longChains));
}

}  // namespace

HashTable *hsCreateHashTable(int32_t bucketCount) {
  if (bucketCount == 0) bucketCount = HASH_DEFAULT_BUCKETS;
  int64_t bucketBytes = int64_t{bucketCount} * static_cast<int64_t>(sizeof(HashCell));
  if (bucketCount < 0 || bucketBytes > INT32_MAX) return nullptr;

  HashTable *table = static_cast<HashTable *>(KVO_MALLOC(sizeof(HashTable)));
  if (table == nullptr) return nullptr;
  int pool = mpCreate(TABLE_POOL_KB);
  if (pool == MEMPOOL_INVALID) {
    KVO_FREE(table);
    return nullptr;
  }
  HashCell *buckets = static_cast<HashCell *>(mpAlloc(pool, static_cast<int32_t>(bucketBytes)));
  if (buckets == nullptr) {
    mpDestroy(pool);
    KVO_FREE(table);
    return nullptr;
  }
  std::memset(buckets, 0, static_cast<size_t>(bucketBytes));

  table->buckets = buckets;
  table->poolHandle = pool;
  table->reserved = 0;
  table->bucketCount = bucketCount;
  table->lookups = 0;
  table->collisions = 0;
  table->spare = 0;
  return table;
}

char *hsHashName(HashTable *table, int namePool, const char *name, kvBool_t *isNew) {
  // 1.
  ++table->lookups;
  *isNew = bFalse;
  // 2.
  HashCell *bucket = &table->buckets[computeHashIndex(name, table->bucketCount)];
  // 3. A stored equal name is the answer.
  HashCell *last = nullptr;
  if (bucket->name != nullptr) {
    char *stored = findInChain(table, bucket, name, &last);
    if (stored != nullptr) return stored;
  }
  // 4. A new name goes into the empty bucket or a new cell at the chain's end;
  // the cell is linked only once it holds its name, so a failed copy leaves
  // the chain as it was.
  HashCell *cell = bucket;
  if (last != nullptr) {
    cell = static_cast<HashCell *>(mpAlloc(table->poolHandle, sizeof(HashCell)));
    if (cell == nullptr) return nullptr;
    cell->next = nullptr;
  }
  char *copy = mpStrDup(namePool, name);
  if (copy == nullptr) return nullptr;
  cell->name = copy;
  if (last != nullptr) last->next = cell;
  *isNew = bTrue;
  return copy;
}

void hsDestroyTable(HashTable *table) {
  if (table == nullptr) return;
  if (Trace[TR_MEMORY]) DisplayTableStats(table);
  mpDestroy(table->poolHandle);
  KVO_FREE(table);
}
