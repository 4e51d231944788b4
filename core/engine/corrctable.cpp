// The client correlation table: the local file systems of the mount table,
// each with the server file-space id associated with it.
#include <cstdio>
#include <cstring>

#include "corrtable.h"
#include "kvtypes.h"
#include "linkedlist.h"
#include "mem.h"
#include "mempool.h"
#include "mounttab.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "strutil.h"
#include "trace.h"

namespace {

// The handle belongs to the table's private data. cGetNumEntries, cGetNextItem and cFindItem each
// test it for NULL before they use the list.
LinkedList_t *listOf(corrCTable *table) { return table->privData->tableHandle; }

// A NULL node, from the end of a walk or a search without a hit, becomes a NULL entry, so callers
// can pass a list result straight in.
_CorrCInfo *entryOf(LinkedList_t *list, llNode_t *node) {
  return node != nullptr ? static_cast<_CorrCInfo *>(list->llGetData(list, node)) : nullptr;
}

// Without an option object, or with one that has no options yet, CLUSTERNODE counts as off.
bool clusterNodeOption() {
  return optionObjectP != nullptr && optionObjectP->options != nullptr &&
         optionObjectP->options->bClusterNode == bTrue;
}

// Whether the entry is of one of the kinds in flags. With CLUSTERNODE only
// the local kind counts, and it means local, fixed cluster disks.
bool matchesKinds(const _CorrCInfo *entry, uint16_t flags) {
  // An entry that is both remote and removable is not local, but either of its two kinds selects
  // it.
  bool fixedLocal = !entry->remote && !entry->removable;
  if (clusterNodeOption()) return (flags & CT_KIND_LOCAL) != 0 && fixedLocal && entry->clusterDisk;
  // The kinds are bits and can be combined. With flags 5 (local 1 plus removable 4) a remote,
  // non-removable entry fails all three tests: it is not fixed local, 5 & 2 is 0, and it is not
  // removable.
  return ((flags & CT_KIND_LOCAL) != 0 && fixedLocal && !entry->clusterDisk) ||
         ((flags & CT_KIND_REMOTE) != 0 && entry->remote) || ((flags & CT_KIND_REMOVABLE) != 0 && entry->removable);
}

// A pool copy of text; NULL text stays NULL. False when the copy failed.
bool copyInto(int pool, char **field, const char *text) {
  *field = nullptr;
  // A missing text counts as success, so a NULL field alone does not mean that memory ran out;
  // only the return value does.
  if (text == nullptr) return true;
  *field = mpStrDup(pool, text);
  return *field != nullptr;
}

// The entry's name: the information's path when it names the file system,
// else the text of a message in the caller's buffer (NL_MSG_BUFFER_SIZE).
const char *nameOf(const FileSystemInfo *info, char *text) {
  // The result points into info or into the caller's buffer and owns nothing, so it must be copied
  // while both still exist. AddCorrItem does this with a pool copy.
  if (info->flag1 && info->flag2) return info->path;
  if (info->flag1)
    nlsprintf(text, NL_CHECKED(11308));
  else if (info->isLoopback)
    nlsprintf(text, NL_CHECKED(11310, static_cast<int>(info->driveLetter)));
  else
    nlsprintf(text, NL_CHECKED(11309));
  return text;
}

// Takes over the plain values only. The texts need the pool and can fail, so AddCorrItem copies
// them separately.
void copyFigures(_CorrCInfo *entry, const FileSystemInfo *info) {
  entry->delimiter = static_cast<char>(info->directoryDelimiter);
  entry->reserved = info->reserved1;
  entry->driveLetter = static_cast<char>(info->driveLetter);
  entry->capacity = info->capacity;
  entry->occupancy = info->occupancy;
  entry->capacityKB = info->capacityKB;
  entry->blockSize = info->blockSize;
  entry->percentUsed = info->percentUsed;
  entry->remote = info->isRemote;
  entry->removable = info->isRemovable;
  entry->informationFlag = info->flag1;
  // This flag later decides in AddCorrItem whether the second name is kept and whether the entry
  // is checked for duplicate names.
  entry->named = info->flag2;
  entry->loopback = info->isLoopback;
  entry->virtualMountPoint = static_cast<uint32_t>(info->isVirtual);
  entry->mountPointInode = info->inode;
  entry->fileSystemKind = static_cast<uint32_t>(info->fileSystemKind);
  entry->clusterWord = 0;
  entry->clusterDisk = 0;
}

// Every other entry of the new entry's name with another access name, and
// the new entry, get the duplicate-name flag.
void flagDuplicates(corrCTable *table, _CorrCInfo *entry) {
  _CorrCInfo *start = nullptr;
  // Each hit becomes the start of the next search, so the walk moves on past it and ends at NULL.
  // If two older entries share the new entry's name under other access names, the loop runs twice
  // and all three end up flagged.
  while ((start = CheckDupFSNameEntryInCorrT(table, entry, start, CT_MATCH_ALL)) != nullptr) {
    start->duplicateName = 1;
    entry->duplicateName = 1;
  }
}

// ---- The slots -----------------------------------------------------------------------

int cRemTable(corrCTable *table) {
  corrCPrivate *data = table->privData;
  if (data->pool >= 0) mpDestroy(data->pool);
  // The -1 keeps delete_CorrCTable from destroying the pool a second time, and it is what
  // AddCorrItem tests to refuse new entries.
  data->pool = -1;
  // Only the nodes go; the list object stays, so counting and walking still work on the emptied
  // table. Entry pointers handed out earlier are invalid from here on.
  if (data->tableHandle != nullptr) data->tableHandle->llDeleteAllItems(data->tableHandle);
  return RC_OK;
}

// Walks the file spaces of the requested kinds and adds an entry for each. One specification is
// reused for the whole walk: every step refills it together with the information record, and
// AddCorrItem copies what it needs from both.
int cGetTable(corrCTable *table, uint16_t flags) {
  FileSpaceList *list = new_FileSpaceList(flags);
  fileSpec_t *spec = list != nullptr ? fmNewFileSpec("", "", "") : nullptr;
  // This result stands if either the list or the specification could not be made, since the loop
  // is then skipped.
  int rc = RC_NO_MEMORY;
  if (spec != nullptr) {
    for (;;) {
      // The record is cleared before each fill: what the platform does not
      // set reads as 0 and the empty text.
      FileSystemInfo info;
      std::memset(&info, 0, sizeof info);
      rc = list->fsGetNextFileSpace(list, &info, spec);
      // The end of the list is the normal way out and is reported as success.
      if (rc == RC_END_OF_LIST) {
        rc = RC_OK;
        break;
      }
      uint32_t corrCID = 0;
      if (rc == RC_OK) rc = AddCorrItem(table, &info, spec, &corrCID);
      // A failed fetch and a failed add both end the walk here. Entries added before the failure
      // stay in the table.
      if (rc != RC_OK) break;
    }
  }
  if (spec != nullptr) fmDeleteFileSpec(spec);
  delete_FileSpaceList(list);
  return rc;
}

int cGetNumEntries(corrCTable *table) {
  LinkedList_t *list = listOf(table);
  return list != nullptr ? static_cast<int>(list->llGetNumItems(list)) : 0;
}

_CorrCInfo *cGetNextItem(corrCTable *table, _CorrCInfo *previous, uint16_t flags) {
  LinkedList_t *list = listOf(table);
  if (list == nullptr) return nullptr;
  // The walk continues from the node stored in the previous entry, so that entry must still be in
  // the table. A NULL previous starts at the first entry.
  llNode_t *node = list->llGetNextItem(list, previous != nullptr ? previous->listNode : nullptr);
  // Entries of other kinds are passed over, so a caller sees only matching ones and NULL means
  // that no further match exists.
  for (; node != nullptr; node = list->llGetNextItem(list, node)) {
    _CorrCInfo *entry = entryOf(list, node);
    if (matchesKinds(entry, flags)) return entry;
  }
  return nullptr;
}

_CorrCInfo *cFindItem(corrCTable *table, uint32_t corrCID, const char *name, const char *accessName) {
  LinkedList_t *list = listOf(table);
  if (list == nullptr) {
    trLogPrintf(TRACE_SRC, TR_FS, "Corr Table Handle is NULL\n");
    return nullptr;
  }
  // An id of 0 means that no id was given, which works because AddCorrItem numbers from 1. An
  // empty access name, by contrast, is a real key. When several keys are given, the id goes before
  // the name and the name before the access name.
  if (corrCID == 0 && name == nullptr && accessName == nullptr) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(20630));
    return nullptr;
  }
  if (list->llIsEmpty(list)) return nullptr;
  llNode_t *node;
  if (corrCID != 0)
    node = list->llFindItem(list, &corrCID, SearchOnCorrCID);
  else if (name != nullptr)
    node = list->llFindItem(list, name, SearchOnFsName);
  else
    node = list->llFindItem(list, accessName, SearchOnfsAccess);
  return entryOf(list, node);
}

int cCheckAddFileSpace(corrCTable *table, fileSpec_t *spec, uint32_t *corrCID) {
  // AddCorrItem stores the same empty text for a missing file-space name, so a second call with
  // such a specification finds the entry instead of adding another.
  const char *access = spec->fs != nullptr ? spec->fs : "";
  _CorrCInfo *known = cFindItem(table, 0, nullptr, access);
  if (known != nullptr) {
    if (corrCID != nullptr) *corrCID = known->corrCID;
    return RC_OK;
  }
  FileSystemInfo info;
  std::memset(&info, 0, sizeof info);
  // Whatever the reason for the failure, the caller sees a name problem, and nothing has been
  // added.
  if (fioStatFS(spec, &info) != RC_OK) return RC_NAME_PROBLEM;
  uint32_t added = 0;
  int rc = AddCorrItem(table, &info, spec, &added);
  // On failure the caller's id is left as it was.
  if (rc == RC_OK && corrCID != nullptr) *corrCID = added;
  return rc;
}

uint32_t cGetcorrCID(corrCTable *, _CorrCInfo *entry) { return entry != nullptr ? entry->corrCID : 0; }
char *cGetFilespaceName(corrCTable *, _CorrCInfo *entry) { return entry != nullptr ? entry->name : nullptr; }
char *cGetFilespaceAccess(corrCTable *, _CorrCInfo *entry) { return entry != nullptr ? entry->accessName : nullptr; }
char *cGetFilespaceType(corrCTable *, _CorrCInfo *entry) { return entry != nullptr ? entry->type : nullptr; }

// The buffer needs three bytes. Letter 'C' gives "C:"; a NULL entry or a letter of 0 puts the
// terminator first, so the text reads as empty.
char cGetDriveLetter(corrCTable *, _CorrCInfo *entry, char *text) {
  char letter = entry != nullptr ? entry->driveLetter : '\0';
  text[0] = letter;
  text[1] = ':';
  text[2] = '\0';
  return letter;
}

// A result of 0 covers both a NULL entry and an entry with no server id set yet.
uint32_t cGetAssociatedFsID(corrCTable *, _CorrCInfo *entry) { return entry != nullptr ? entry->associatedFsID : 0; }

void cSetAssociatedFsID(corrCTable *, _CorrCInfo *entry, uint32_t fsID) {
  if (entry != nullptr) entry->associatedFsID = fsID;
}

uint32_t cIsClusterDisk(corrCTable *, _CorrCInfo *entry) { return entry != nullptr ? entry->clusterDisk : 0; }

// The slots are filled by position and must follow the order of corrCTable. The name, access and
// type getters have the same signature, so the compiler would not notice if they were swapped. The
// last value is the private data, which new_CorrCTable sets.
const corrCTable clientSlots = {
    cGetTable,       cRemTable,          cCheckAddFileSpace, cGetNumEntries,      cGetNextItem,
    cFindItem,       cGetcorrCID,        cGetFilespaceName,  cGetFilespaceAccess, cGetFilespaceType,
    cGetDriveLetter, cGetAssociatedFsID, cSetAssociatedFsID, cIsClusterDisk,      nullptr,
};

}  // namespace

corrCTable *new_CorrCTable(void) {
  corrCTable *table = static_cast<corrCTable *>(KVO_MALLOC(sizeof(corrCTable)));
  corrCPrivate *data = static_cast<corrCPrivate *>(KVO_MALLOC(sizeof(corrCPrivate)));
  if (table == nullptr || data == nullptr) {
    // Either allocation may have succeeded alone, so each is freed on its own.
    if (table != nullptr) KVO_FREE(table);
    if (data != nullptr) KVO_FREE(data);
    return nullptr;
  }
  // AddCorrItem increments before use, so the first entry gets id 1 and 0 stays free to mean none.
  data->lastCorrCID = 0;
  if (!ctNewEntryStore(&data->tableHandle, &data->pool)) {
    // The store may be half made; ctDeleteEntryStore skips a NULL list and a pool of -1.
    ctDeleteEntryStore(data->tableHandle, data->pool);
    KVO_FREE(data);
    KVO_FREE(table);
    return nullptr;
  }
  *table = clientSlots;
  // This has to follow the copy of the slots, which overwrites the whole object and leaves
  // privData NULL.
  table->privData = data;
  return table;
}

// Entries live in the pool, so every entry pointer taken from the table, including one set in a
// file specification, is invalid afterwards.
void delete_CorrCTable(corrCTable *table) {
  if (table == nullptr) return;
  corrCPrivate *data = table->privData;
  if (data != nullptr) {
    ctDeleteEntryStore(data->tableHandle, data->pool);
    KVO_FREE(data);
  }
  KVO_FREE(table);
}

int AddCorrItem(corrCTable *table, const FileSystemInfo *info, fileSpec_t *spec, uint32_t *corrCID) {
  corrCPrivate *data = table->privData;
  // A table cleared by ctRemTable has no pool and takes no new entries.
  if (data->tableHandle == nullptr || data->pool < 0) return RC_NO_MEMORY;
  _CorrCInfo *entry = static_cast<_CorrCInfo *>(mpAlloc(data->pool, sizeof(_CorrCInfo)));
  if (entry == nullptr) return RC_NO_MEMORY;
  // Fields that are not filled below, such as the associated server id and the duplicate-name
  // flag, start at 0.
  std::memset(entry, 0, sizeof *entry);
  copyFigures(entry, info);
  char messageText[NL_MSG_BUFFER_SIZE];
  // The chain stops at the first copy that fails; the fields after it keep the NULL from the
  // clearing above.
  bool copied = copyInto(data->pool, &entry->name, nameOf(info, messageText)) &&
                copyInto(data->pool, &entry->type, info->typeName) &&
                copyInto(data->pool, &entry->accessName, spec->fs != nullptr ? spec->fs : "") &&
                copyInto(data->pool, &entry->serverName, spec->serverName) &&
                copyInto(data->pool, &entry->targetServiceName, spec->targetService) &&
                copyInto(data->pool, &entry->secondName, entry->named ? info->secondName : nullptr);
  // The entry is not in the list yet, so no walk or search can meet a half-filled one. Its memory
  // stays with the pool.
  if (!copied) return RC_NO_MEMORY;
  entry->corrCID = ++data->lastCorrCID;
  // The entry remembers its node, which lets cGetNextItem continue from an entry without searching
  // for it.
  entry->listNode = data->tableHandle->llInsertAtBottom(data->tableHandle, entry);
  if (entry->listNode == nullptr) return RC_NO_MEMORY;
  if (corrCID != nullptr) *corrCID = entry->corrCID;
  fmSetCorrEntry(spec, entry);
  // Unnamed entries carry a message text as their name, and equal messages do not mean equal file
  // systems.
  if (entry->named) flagDuplicates(table, entry);
  return RC_OK;
}

// The entry itself may be in the list: its own access name is equal, so it is never reported as
// its own duplicate.
_CorrCInfo *CheckDupFSNameEntryInCorrT(corrCTable *table, _CorrCInfo *entry, _CorrCInfo *start, uint16_t flags) {
  for (_CorrCInfo *other = cGetNextItem(table, start, flags); other != nullptr;
       other = cGetNextItem(table, other, flags))
    if (strStrCmpFS(other->name, entry->name) == 0 && strStrCmpFS(other->accessName, entry->accessName) != 0)
      return other;
  return nullptr;
}
