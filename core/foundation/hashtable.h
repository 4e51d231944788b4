// A table of names that stores each distinct name once.
//
// The bucket array and the chain cells live in the table's own pool; each new
// name is copied into the pool the caller names, so equal names share one
// copy for as long as that pool lives.
#pragma once

#include <cstdint>

#include "kvtypes.h"

enum { HASH_DEFAULT_BUCKETS = 499 };

// One chain cell; each bucket is the first cell of its chain.
struct HashCell {
  char *name;      // NULL while a bucket holds no name
  HashCell *next;
};
static_assert(sizeof(HashCell) == 16);

struct HashTable {
  HashCell *buckets;     // bucketCount cells in the table's pool
  int32_t poolHandle;    // the table's pool
  int32_t reserved;      // 0
  int32_t bucketCount;
  uint32_t lookups;      // every hsHashName call
  uint32_t collisions;   // every chain cell passed without a match
  uint16_t spare;        // 0
};

// A table of the given bucket count (0: HASH_DEFAULT_BUCKETS), or NULL.
HashTable *hsCreateHashTable(int32_t bucketCount);

// The stored copy of the name, copying it into pool namePool when it is new;
// *isNew is 1 for a new name, else 0. NULL when memory ran out.
char *hsHashName(HashTable *table, int namePool, const char *name, kvBool_t *isNew);

// Destroys the table's pool and frees the table; NULL is ignored.
void hsDestroyTable(HashTable *table);
