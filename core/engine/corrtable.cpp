// What both correlation tables share: the search functions of their lists
// and the server table's switch to another session and node.
#include <cassert>
#include <cstring>

#include "corrtable.h"
#include "kvtypes.h"
#include "linkedlist.h"
#include "mem.h"
#include "mempool.h"

// Entries already in the table stay until the next ctGetTable. The name passed in must not be the
// table's own copy, which is freed before the new one is made.
int ctTempSetFromNode(corrSTable_t *table, Sess_o *sess, const char *nodeName) {
  assert(table != nullptr && table->privData != nullptr);
  corrSPrivate *data = table->privData;
  if (data->nodeName != nullptr) KVO_FREE(data->nodeName);
  // Cleared at once, so a failed copy below does not leave a pointer to freed memory.
  data->nodeName = nullptr;
  data->sess = sess;
  if (nodeName == nullptr) return 0;
  data->nodeName = KVO_STRDUP(nodeName);
  return data->nodeName != nullptr ? 0 : RC_NO_MEMORY;
}

bool ctNewEntryStore(LinkedList_t **list, int *pool) {
  *list = new_LinkedList(nullptr);
  *pool = mpCreate(CT_POOL_CHUNK_KB);
  // On failure one of the two may exist; the caller passes both to ctDeleteEntryStore.
  return *list != nullptr && *pool >= 0;
}

void ctDeleteEntryStore(LinkedList_t *list, int pool) {
  if (list != nullptr) delete_LinkedList(list);
  if (pool >= 0) mpDestroy(pool);
}

// ---- Search functions ---------------------------------------------------------------

namespace {

// Turns a strcmp result into the list's convention: -5 gives 2, 0 gives 0 and 7 gives 1.
int orderOf(int comparison) { return comparison == 0 ? 0 : comparison < 0 ? 2 : 1; }

}  // namespace

int SearchOnFsName(const void *entry, const void *name) {
  return orderOf(std::strcmp(static_cast<const _CorrCInfo *>(entry)->name, static_cast<const char *>(name)));
}

int SearchOnfsAccess(const void *entry, const void *access) {
  return orderOf(std::strcmp(static_cast<const _CorrCInfo *>(entry)->accessName, static_cast<const char *>(access)));
}

// For server entries only; client entries have another layout and need SearchOnFsName.
int SearchOnFilespace(const void *entry, const void *name) {
  return orderOf(std::strcmp(static_cast<const _CorrSInfo *>(entry)->name, static_cast<const char *>(name)));
}

// Tests equality only, so 1 means different, not greater.
int SearchOnCorrCID(const void *entry, const void *corrCID) {
  return static_cast<const _CorrCInfo *>(entry)->corrCID == *static_cast<const uint32_t *>(corrCID) ? 0 : 1;
}

int SearchOnfsID(const void *entry, const void *fsID) {
  return static_cast<const _CorrSInfo *>(entry)->fsID == *static_cast<const uint32_t *>(fsID) ? 0 : 1;
}

int SortOnFilespace(const void *a, const void *b) {
  // qsort passes the addresses of array slots, hence the extra dereference to reach each entry.
  return std::strcmp((*static_cast<_CorrSInfo *const *>(a))->name, (*static_cast<_CorrSInfo *const *>(b))->name);
}
