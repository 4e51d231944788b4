// The server correlation table: the node's file spaces as the server's
// FSQry answers describe them.
#include "corrtable.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fsregister.h"
#include "fsverbs.h"
#include "kvtypes.h"
#include "linkedlist.h"
#include "mem.h"
#include "mempool.h"
#include "mounttab.h"
#include "nlmsgcheck.h"
#include "trace.h"

namespace {

// The asserts state the precondition of the slots that use this: a table made by new_CorrSTable
// and not yet deleted. In a build with NDEBUG nothing is checked.
corrSPrivate *privateOf(corrSTable_t *table) {
  assert(table != nullptr);
  assert(table->privData != nullptr);
  assert(table->privData->tableHandle != nullptr);
  return table->privData;
}

_CorrSInfo *entryOf(LinkedList_t *list, llNode_t *node) {
  return node != nullptr ? static_cast<_CorrSInfo *>(list->llGetData(list, node)) : nullptr;
}

// Reads at most limit bytes, so the text need not be terminated within them; the copy always is.
// With a limit of 1024, a name of 1500 bytes becomes 1024 bytes plus the terminator.
char *poolCopy(int pool, const char *text, size_t limit) {
  size_t length = strnlen(text, limit);
  char *copy = static_cast<char *>(mpAlloc(pool, static_cast<int32_t>(length + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The server table's AddCorrItem: a copy of the answer at the end of the
// list; 102 when a copy or the list node cannot be made.
int addServerEntry(corrSPrivate *data, const fsQueryAnswer &answer) {
  // The pool is -1 when sRemTable could not make a new one after destroying the old.
  if (data->pool < 0) return RC_NO_MEMORY;
  _CorrSInfo *entry = static_cast<_CorrSInfo *>(mpAlloc(data->pool, sizeof(_CorrSInfo)));
  if (entry == nullptr) return RC_NO_MEMORY;
  std::memset(entry, 0, sizeof *entry);
  entry->fsID = answer.fsID;
  // One less than the stored size leaves room for the terminator that poolCopy adds.
  entry->name = poolCopy(data->pool, answer.name, CT_SERVER_NAME_STORED - 1);
  entry->type = poolCopy(data->pool, answer.type, sizeof answer.type);
  if (entry->name == nullptr || entry->type == nullptr) return RC_NO_MEMORY;
  // Both fields share one string, so a change made through one shows in the other.
  entry->accessName = entry->name;
  entry->delimiter = answer.delimiter;
  entry->value = answer.value;
  entry->backStartDate = answer.backStartDate;
  entry->backCompleteDate = answer.backCompleteDate;
  std::memcpy(entry->information, answer.information, sizeof entry->information);
  // The node is kept in the entry for sGetNextItem, which continues from it, and for storeRecord,
  // which deletes by it.
  entry->listNode = data->tableHandle->llInsertAtBottom(data->tableHandle, entry);
  return entry->listNode != nullptr ? RC_OK : RC_NO_MEMORY;
}

char driveLetterOf(const _CorrSInfo *entry) {
  // Drive number 1 gives 'A' and 3 gives 'C'. A number of 0 gives '@', which is why traceEntry
  // tests for 0 first and prints '-' instead.
  return static_cast<char>(64 + entry->information[CT_INFORMATION_SIZE - 1]);
}

void traceEntry(const _CorrSInfo *entry) {
  // Leaves before any date is formatted when this trace class is off.
  if (!Trace[TR_FS]) return;
  char dateText[DATE_TEXT_SIZE];
  char timeText[DATE_TEXT_SIZE];
  dateFmt(&entry->backStartDate, dateText, timeText);
  char letter = entry->information[CT_INFORMATION_SIZE - 1] != 0 ? driveLetterOf(entry) : '-';
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20622, entry->name, entry->fsID, dateText, timeText, letter));
}

_CorrSInfo *findByFsID(LinkedList_t *list, uint32_t fsID) {
  // The key is the address of the parameter, because SearchOnfsID reads a uint32_t through the
  // pointer it gets.
  return entryOf(list, list->llFindItem(list, &fsID, SearchOnfsID));
}

// ---- The slots -----------------------------------------------------------------------

int sRemTable(corrSTable_t *table) {
  corrSPrivate *data = privateOf(table);
  if (data->pool >= 0) mpDestroy(data->pool);
  // Unlike the client table, this one gets a fresh pool at once, so it can be filled again after
  // being emptied. If that fails, the pool is negative and addServerEntry refuses to add.
  data->pool = mpCreate(CT_POOL_CHUNK_KB);
  data->tableHandle->llDeleteAllItems(data->tableHandle);
  return data->pool >= 0 ? RC_OK : RC_NO_MEMORY;
}

int sGetTable(corrSTable_t *table) {
  corrSPrivate *data = privateOf(table);
  // A refill replaces the old contents. They are dropped before the query is sent, so a failed
  // query leaves the table empty.
  if (data->tableHandle->llGetNumItems(data->tableHandle) > 0) sRemTable(table);
  // The pattern asks for all file spaces of the node; the answers are then read one at a time
  // below.
  int rc = cuFSQry(data->sess, data->nodeName, "*");
  if (rc != RC_OK) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(20617, rc));
    return rc;
  }
  for (;;) {
    fsQueryAnswer answer;
    rc = fsReadAnswer(data->sess, &answer);
    // Both codes end the answers normally, so a node without file spaces gives an empty table and
    // success.
    if (rc == RC_END_OF_LIST || rc == RC_NOTHING_FOUND) return RC_OK;
    if (rc != RC_OK) {
      // A partly read answer is thrown away, so a caller that gets an error never finds an
      // incomplete table.
      sRemTable(table);
      trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(20623, rc));
      return rc;
    }
    // An unsupported file space is only left out; reading goes on with the next answer.
    if (!fsIsFSTypeSupported(static_cast<uint8_t>(answer.delimiter), answer.type)) continue;
    if (addServerEntry(data, answer) != RC_OK) {
      sRemTable(table);
      trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(20618));
      return RC_NO_MEMORY;
    }
    // addServerEntry inserts at the bottom, so the list's tail is the entry just added.
    traceEntry(entryOf(data->tableHandle, data->tableHandle->tail));
  }
}

// The record's copy as an entry: a file space the server has just added
// replaces any entry of its fsID; a known one is added when no entry has
// its fsID.
int storeRecord(corrSPrivate *data, const fsRecord &record) {
  LinkedList_t *list = data->tableHandle;
  _CorrSInfo *known = findByFsID(list, record.fsID);
  // The existing entry is kept as it is; the record's values are not merged into it.
  if (known != nullptr && !record.newlyAdded) return RC_OK;
  // The old entry must go first, or a search for this fsID could still find it ahead of the new
  // one at the end of the list.
  if (known != nullptr) list->llDeleteItem(list, known->listNode);
  fsQueryAnswer answer;
  // The record is turned into a query answer so that addServerEntry builds entries from both
  // sources. Clearing it first also guarantees a terminator after each strncpy below, which copies
  // at most one byte less than the field holds.
  std::memset(&answer, 0, sizeof answer);
  std::strncpy(answer.name, record.name, sizeof answer.name - 1);
  std::strncpy(answer.type, record.type, sizeof answer.type - 1);
  answer.fsID = record.fsID;
  std::memcpy(answer.information, record.information, sizeof answer.information);
  answer.delimiter = record.delimiter;
  answer.value = record.value;
  answer.backStartDate = record.backStartDate;
  answer.backCompleteDate = record.backCompleteDate;
  return addServerEntry(data, answer);
}

int sCheckAddFileSpace(corrSTable_t *table, const char *name, uint8_t kind, uint32_t *fsID, fileSpec_t *spec) {
  corrSPrivate *data = privateOf(table);
  char nameText[FS_NAME_BUFFER_SIZE];
  char typeText[FS_TYPE_BUFFER_SIZE] = "";
  unsigned char information[CT_INFORMATION_SIZE] = {};
  // A NULL name becomes the empty text, and one too long for the buffer is cut to fit.
  std::snprintf(nameText, sizeof nameText, "%s", name != nullptr ? name : "");
  fsRecord record;
  std::memset(&record, 0, sizeof record);
  // The record only borrows these local buffers. That is enough because storeRecord copies their
  // contents before this function returns.
  record.name = nameText;
  record.kind = kind;
  record.type = typeText;
  record.information = information;
  // The specification is read without a test, so it must not be NULL.
  record.delimiter = spec->dirDelimiter;
  int rc = fsCheckAdd(data->sess, &record, spec);
  // The id is handed out before the result is examined, so it is written on failure too; it is 0
  // if the registration set none.
  if (fsID != nullptr) *fsID = record.fsID;
  // Callers get a specific code for a file space the server does not know, and the table is not
  // changed.
  if (rc == RC_NOTHING_FOUND) return RC_FILESPACE_NOT_REGISTERED;
  if (rc != RC_OK) return rc;
  return storeRecord(data, record);
}

int sGetNumEntries(corrSTable_t *table) {
  LinkedList_t *list = privateOf(table)->tableHandle;
  return static_cast<int>(list->llGetNumItems(list));
}

_CorrSInfo *sGetNextItem(corrSTable_t *table, _CorrSInfo *previous) {
  LinkedList_t *list = privateOf(table)->tableHandle;
  // The previous entry must still be in the table, since the walk goes on from its node; NULL
  // starts at the first entry.
  return entryOf(list, list->llGetNextItem(list, previous != nullptr ? previous->listNode : nullptr));
}

_CorrSInfo *sFindItem(corrSTable_t *table, uint32_t fsID, const char *name) {
  LinkedList_t *list = privateOf(table)->tableHandle;
  // An id other than 0 decides alone; the name is then not looked at, even if no entry has that
  // id.
  if (fsID != 0) return findByFsID(list, fsID);
  if (name != nullptr) return entryOf(list, list->llFindItem(list, name, SearchOnFilespace));
  trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(20630));
  return nullptr;
}

uint32_t sGetfsID(corrSTable_t *, _CorrSInfo *entry) { return entry != nullptr ? entry->fsID : 0; }
char *sGetFilespaceName(corrSTable_t *, _CorrSInfo *entry) { return entry != nullptr ? entry->name : nullptr; }
char *sGetFsAccess(corrSTable_t *, _CorrSInfo *entry) { return entry != nullptr ? entry->accessName : nullptr; }
char *sGetFilespaceType(corrSTable_t *, _CorrSInfo *entry) { return entry != nullptr ? entry->type : nullptr; }

char sGetDriveLetter(corrSTable_t *, _CorrSInfo *entry, char *text) {
  // The getters above accept a NULL entry, but this one and the two date getters require a real
  // one. The text buffer needs three bytes.
  assert(entry != nullptr);
  char letter = driveLetterOf(entry);
  text[0] = letter;
  text[1] = ':';
  text[2] = '\0';
  return letter;
}

nfDate sGetBackStartDate(corrSTable_t *, _CorrSInfo *entry) {
  assert(entry != nullptr);
  return entry->backStartDate;
}

nfDate sGetBackCompleteDate(corrSTable_t *, _CorrSInfo *entry) {
  assert(entry != nullptr);
  return entry->backCompleteDate;
}

// Builds an array of entry pointers sorted by name. The caller owns the array, but the entries
// stay with the table and become invalid when it is emptied. There is no end marker, so the length
// has to come from ctGetNumEntries.
_CorrSInfo **sMakeIndexArray(corrSTable_t *table) {
  LinkedList_t *list = privateOf(table)->tableHandle;
  uint32_t count = list->llGetNumItems(list);
  // An empty table still gets one slot, so a NULL result means only that memory ran out.
  size_t slots = count > 0 ? count : 1;
  _CorrSInfo **array = static_cast<_CorrSInfo **>(KVO_MALLOC(static_cast<int32_t>(slots * sizeof(_CorrSInfo *))));
  if (array == nullptr) return nullptr;
  uint32_t index = 0;
  for (llNode_t *node = list->llGetNextItem(list, nullptr); node != nullptr && index < count;
       node = list->llGetNextItem(list, node))
    array[index++] = entryOf(list, node);
  // Only the slots actually filled are sorted.
  std::qsort(array, index, sizeof(_CorrSInfo *), SortOnFilespace);
  return array;
}

// Filled by position like the client's slots, so the order must follow corrSTable_t; several
// getters share a signature and could be swapped unnoticed. new_CorrSTable replaces the last
// value.
const corrSTable_t serverSlots = {
    sGetTable,       sRemTable,         sCheckAddFileSpace, sGetNumEntries,    sGetNextItem,
    sFindItem,       sGetfsID,          sGetFilespaceName,  sGetFsAccess,      sGetFilespaceType,
    sGetDriveLetter, sGetBackStartDate, sGetBackCompleteDate, sMakeIndexArray, nullptr,
};

}  // namespace

corrSTable_t *new_CorrSTable(Sess_o *sess, const char *nodeName) {
  corrSTable_t *table = static_cast<corrSTable_t *>(KVO_MALLOC(sizeof(corrSTable_t)));
  corrSPrivate *data = static_cast<corrSPrivate *>(KVO_MALLOC(sizeof(corrSPrivate)));
  if (table == nullptr || data == nullptr) {
    if (table != nullptr) KVO_FREE(table);
    if (data != nullptr) KVO_FREE(data);
    return nullptr;
  }
  std::memset(data, 0, sizeof *data);
  data->sess = sess;
  bool made = ctNewEntryStore(&data->tableHandle, &data->pool);
  data->nodeName = nodeName != nullptr ? KVO_STRDUP(nodeName) : nullptr;
  // A NULL copy is an error only if a name was given; without one it is the normal state.
  if (!made || (nodeName != nullptr && data->nodeName == nullptr)) {
    ctDeleteEntryStore(data->tableHandle, data->pool);
    if (data->nodeName != nullptr) KVO_FREE(data->nodeName);
    KVO_FREE(data);
    KVO_FREE(table);
    return nullptr;
  }
  *table = serverSlots;
  // Must come after the slots are copied, because that copy sets privData to NULL.
  table->privData = data;
  return table;
}

void delete_CorrSTable(corrSTable_t *table) {
  if (table == nullptr) return;
  corrSPrivate *data = privateOf(table);
  ctDeleteEntryStore(data->tableHandle, data->pool);
  if (data->nodeName != nullptr) KVO_FREE(data->nodeName);
  KVO_FREE(data);
  KVO_FREE(table);
}

