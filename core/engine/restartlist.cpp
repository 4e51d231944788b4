// The restart list: the server's restartable restores as entries in a pool
// of the list's own, and the way back from an entry to a restore
// specification.
#include "restartlist.h"

#include <cstring>

#include "bigendian.h"
#include "hlquery.h"
#include "mem.h"
#include "mempool.h"
#include "operands.h"
#include "restverbs.h"
#include "session.h"
#include "trace.h"
#include "txnverbs.h"

struct rlPrivate {
  LinkedList_t *entries;
  int pool;
};

namespace {

// The owner name of a restore of every owner begins with the wildcard byte.
constexpr unsigned char OWNER_WILDCARD = 0x18;

// Block offsets and the options record's offsets an entry copies.
enum {
  BLOCK_PRESERVE_PATH = 0,
  BLOCK_REPLACE_MODE = 1,
  BLOCK_SUBDIRECTORIES = 2,
  BLOCK_SOURCE_LENGTH = 3,
  BLOCK_SOURCE = 5,
};

uint16_t getNumEntries(RestartList_t *list) {
  LinkedList_t *entries = list->priv->entries;
  return static_cast<uint16_t>(entries->llGetNumItems(entries));
}

RestartEntry_t *getItemAt(RestartList_t *list, uint32_t index) {
  LinkedList_t *entries = list->priv->entries;
  llNode_t *node = entries->llGetItemAt(entries, index);
  return node != nullptr ? static_cast<RestartEntry_t *>(entries->llGetData(entries, node)) : nullptr;
}

RestartEntry_t *addRestartItem(RestartList_t *list, const unsigned char *item, const unsigned char *block,
                               uint16_t blockLength, const char *node, const char *owner) {
  RestartEntry_t *entry = createRestartEntry(list, item, block, blockLength, node, owner);
  if (entry == nullptr) return nullptr;
  LinkedList_t *entries = list->priv->entries;
  entry->listNode = entries->llInsertAtBottom(entries, entry);
  return entry->listNode != nullptr ? entry : nullptr;
}

// Whether a name (NULL: empty) has at most size - 1 characters.
bool nameFits(const char *name, size_t size) { return name == nullptr || strnlen(name, size) < size; }

// Copies a name with its NUL, cut to size - 1 characters.
void copyName(char *target, size_t size, const char *name) {
  if (name == nullptr) name = "";
  size_t length = strnlen(name, size - 1);
  std::memcpy(target, name, length);
  target[length] = '\0';
}

void traceBadEntry(const char *what, uint32_t restoreId) {
  if (Trace[TR_GENERAL])
    trPrintf(TRACE_SRC, "createRestartEntry: restore %u skipped, %s\n", static_cast<unsigned>(restoreId), what);
}

}  // namespace

RestartList_t *new_RestartList(void) {
  RestartList_t *list = static_cast<RestartList_t *>(KVO_MALLOC(sizeof(RestartList_t)));
  rlPrivate *priv = static_cast<rlPrivate *>(KVO_MALLOC(sizeof(rlPrivate)));
  LinkedList_t *entries = list != nullptr && priv != nullptr ? new_LinkedList(nullptr) : nullptr;
  int pool = entries != nullptr ? mpCreate(RL_POOL_KB) : MEMPOOL_INVALID;
  if (pool == MEMPOOL_INVALID) {
    delete_LinkedList(entries);
    if (priv != nullptr) KVO_FREE(priv);
    if (list != nullptr) KVO_FREE(list);
    return nullptr;
  }
  priv->entries = entries;
  priv->pool = pool;
  list->GetNumEntries = getNumEntries;
  list->GetItemAt = getItemAt;
  list->AddRestartItem = addRestartItem;
  list->priv = priv;
  return list;
}

void delete_RestartList(RestartList_t *list) {
  if (list == nullptr) return;
  RemTable(list);
  delete_LinkedList(list->priv->entries);
  KVO_FREE(list->priv);
  KVO_FREE(list);
}

void RemTable(RestartList_t *list) {
  rlPrivate *priv = list->priv;
  priv->entries->llDeleteAllItems(priv->entries);
  if (priv->pool != MEMPOOL_INVALID) mpDestroy(priv->pool);
  priv->pool = MEMPOOL_INVALID;
}

int rlCheckOptionsBlock(const unsigned char *block, uint16_t blockLength, uint16_t *sourceLength,
                        uint16_t *destinationLength) {
  if (block == nullptr || blockLength < RL_BLOCK_FIXED_SIZE) return 0;
  uint32_t s = GetTwo(block + BLOCK_SOURCE_LENGTH);
  // The source is a name: at least its NUL, at most the entry's field.
  if (s == 0 || s > RL_FULL_NAME_SIZE || RL_BLOCK_FIXED_SIZE + s > blockLength) return 0;
  if (block[BLOCK_SOURCE + s - 1] != '\0') return 0;
  uint32_t d = GetTwo(block + BLOCK_SOURCE + s);
  if (d > RL_FULL_NAME_SIZE || RL_BLOCK_FIXED_SIZE + s + d > blockLength) return 0;
  if (d != 0 && block[BLOCK_SOURCE + s + 2 + d - 1] != '\0') return 0;
  *sourceLength = static_cast<uint16_t>(s);
  *destinationLength = static_cast<uint16_t>(d);
  return 1;
}

RestartEntry_t *createRestartEntry(RestartList_t *list, const unsigned char *item, const unsigned char *block,
                                   uint16_t blockLength, const char *node, const char *owner) {
  uint32_t restoreId = GetFour(item + RESTORE_OPT_RESTORE_ID);
  uint16_t s = 0;
  uint16_t d = 0;
  if (!rlCheckOptionsBlock(block, blockLength, &s, &d)) {
    traceBadEntry("its options block does not hold its names", restoreId);
    return nullptr;
  }
  if (!nameFits(node, RL_NAME_SIZE) || !nameFits(owner, RL_NAME_SIZE)) {
    traceBadEntry("its node or owner name is too long", restoreId);
    return nullptr;
  }
  rlPrivate *priv = list->priv;
  if (priv->pool == MEMPOOL_INVALID) priv->pool = mpCreate(RL_POOL_KB);
  if (priv->pool == MEMPOOL_INVALID) return nullptr;
  RestartEntry_t *entry = static_cast<RestartEntry_t *>(mpAlloc(priv->pool, sizeof(RestartEntry_t)));
  if (entry == nullptr) return nullptr;
  std::memset(entry, 0, sizeof *entry);
  copyName(entry->nodeName, sizeof entry->nodeName, node);
  copyName(entry->ownerName, sizeof entry->ownerName, owner);
  if (static_cast<unsigned char>(entry->ownerName[0]) == OWNER_WILDCARD) copyName(entry->ownerName, 2, "*");
  std::memcpy(&entry->pointInTime, item + RESTORE_OPT_POINT_IN_TIME, sizeof entry->pointInTime);
  std::memcpy(&entry->started, item + RESTORE_OPT_STARTED, sizeof entry->started);
  entry->objectTypes = item[RESTORE_OPT_OBJECT_TYPES];
  entry->promptMode = item[RESTORE_OPT_PROMPT_MODE];
  std::memcpy(entry->requestBytes, item + RESTORE_OPT_CONSTANT, sizeof entry->requestBytes);
  entry->txnByteLimit = GetFour(item + RESTORE_OPT_TXN_BYTE_LIMIT);
  entry->confirmFileSize = GetFour(item + RESTORE_OPT_CONFIRM_SIZE);
  entry->restoreId = restoreId;
  entry->preservePath = block[BLOCK_PRESERVE_PATH];
  entry->replaceMode = block[BLOCK_REPLACE_MODE];
  entry->subdirectories = block[BLOCK_SUBDIRECTORIES];
  std::memcpy(entry->sourceName, block + BLOCK_SOURCE, s);
  if (d != 0) std::memcpy(entry->destinationName, block + BLOCK_SOURCE + s + 2, d);
  entry->ifNewer = block[BLOCK_SOURCE + s + 2 + d];
  return entry;
}

int rmGetRestartList(Sess_o *sess, const char *node, const char *owner, RestartList_t *list) {
  // 1. The query, inside a transaction of its own.
  int rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuRestQry(sess, node, owner);
  if (rc != 0) return rc;
  // 2.-4. Every answer; after an entry that could not be added, the rest
  // are read (so the session stays in step) but not kept.
  char answerNode[RESTORE_QRY_NAME_SIZE];
  char answerOwner[RESTORE_QRY_NAME_SIZE];
  unsigned char item[RESTORE_OPTIONS_ANSWER_SIZE];
  bool added = false;
  bool failed = false;
  for (;;) {
    const unsigned char *block = nullptr;
    uint16_t blockLength = 0;
    rc = cuGetRestQryResp(sess, answerNode, answerOwner, item, &block, &blockLength);
    if (rc != 0) break;
    if (failed) continue;
    uint16_t s = 0;
    uint16_t d = 0;
    if (!rlCheckOptionsBlock(block, blockLength, &s, &d)) {
      traceBadEntry("its options block does not hold its names", GetFour(item + RESTORE_OPT_RESTORE_ID));
      continue;
    }
    if (list->AddRestartItem(list, item, block, blockLength, answerNode, answerOwner) == nullptr)
      failed = true;
    else
      added = true;
  }
  // An answer that could not be read is not the end of the server's
  // answers: the rest are read up to its EndTxn.
  if (rc != RC_END_OF_LIST) return hlEndAnswersOnError(sess, rc);
  if (failed) return RL_NOT_ADDED;
  return added ? 0 : RC_NOTHING_FOUND;
}

int rmInitRestartObjs(RestoreObj *obj, RestoreSpec *spec, const RestartEntry_t *entry, corrSTable_t *table) {
  // 1. Node and owner.
  copyName(spec->nodeName, sizeof spec->nodeName, entry->nodeName);
  copyName(spec->ownerName, sizeof spec->ownerName, entry->ownerName);
  // 2. The source, parsed against the server's file spaces.
  rmDestroyRestSpec(spec);
  char fsName[PS_PATH_SIZE];
  spec->source = parseRestOperand(entry->sourceName, entry->nodeName, fsName, table, obj->sess);
  if (spec->source == nullptr || spec->source->fsID == 0) {
    rmDestroyRestSpec(spec);
    return RC_FILESPACE_UNKNOWN;
  }
  spec->operandText = entry->sourceName;
  // 3. The destination.
  if (entry->destinationName[0] != '\0') {
    spec->destination = parseDestOperand(spec->source, entry->destinationName);
    if (spec->destination == nullptr) {
      rmDestroyRestSpec(spec);
      return RC_FILESPACE_UNKNOWN;
    }
    // A stored destination directory ends with the delimiter: the name is
    // then empty, as for a destination operand that ends with it.
    fileSpec_t *destination = spec->destination;
    if (destination->ll != nullptr && std::strcmp(destination->ll, destination->dirDelimiterText) == 0 &&
        fmSetFileName(destination, "") != RC_OK) {
      rmDestroyRestSpec(spec);
      return RC_NO_MEMORY;
    }
  }
  // 4. The point in time.
  nfDate minusInfinity;
  dateSetMinusInfinite(&minusInfinity);
  spec->pointInTime = entry->pointInTime;
  spec->pointInTimeGiven = std::memcmp(&entry->pointInTime, &minusInfinity, sizeof minusInfinity) != 0 ? 1 : 0;
  // 5. Modes from the entry.
  spec->operation = RM_OP_RESTORE;
  spec->noQuery = 1;
  spec->preservePath = entry->preservePath;
  spec->subdirectories = entry->subdirectories;
  spec->ifNewer = entry->ifNewer;
  spec->replaceMode = entry->replaceMode;
  spec->objectDecision = entry->replaceMode == RM_REPLACE_YES   ? RM_DECIDE_REPLACE
                         : entry->replaceMode == RM_REPLACE_ALL ? RM_DECIDE_FORCE
                                                                : RM_DECIDE_ASK;
  spec->promptMode = entry->promptMode;
  // 6. The object types the stored restore asked for; without a preserved
  // path only files are restored.
  spec->filesOnly = entry->objectTypes == RM_TYPES_FILES ? 1 : 0;
  spec->directoriesOnly = entry->objectTypes == RM_TYPES_DIRECTORIES ? 1 : 0;
  if (spec->preservePath == RM_PRESERVE_NONE) {
    spec->filesOnly = 1;
    spec->directoriesOnly = 0;
  }
  // 7. The object-type filter.
  obj->typeFilter = spec->directoriesOnly ? RM_TYPES_DIRECTORIES : spec->filesOnly ? RM_TYPES_FILES : RM_TYPES_ALL;
  // 8. The server continues the stored restore.
  spec->restart = 1;
  // 9. Mount prompting.
  bool prompting = entry->promptMode == RM_PROMPT_VERBOSE;
  obj->sess->sessSetBool(obj->sess, SESS_KEY_MOUNT_PROMPTING, prompting ? 1 : 0);
  obj->mediaWaitMode = prompting ? RA_MOUNT_WAIT : RA_MOUNT_WAIT_ALL;
  return 0;
}
