// The restore list: the stored objects that match a restore specification,
// each with its local destination, the parent directories they need, and
// the hard links grouped; and the orders the list is restored in.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "backverbs.h"
#include "mem.h"
#include "mempool.h"
#include "options.h"
#include "restore.h"
#include "restverbs.h"
#include "session.h"
#include "strutil.h"
#include "trace.h"
#include "txnverbs.h"

// One hard-link group: its first entry, chained in its bucket.
struct rpLinkGroup {
  rpLinkGroup *next;
  RestEntry *first;
};

// The groups by the file they name, so that a name finds its group without
// walking every group of a large restore. The first entry is held by its
// address: sorting the array leaves the groups as they are.
struct rpLinkIndex {
  rpLinkGroup **buckets;
  uint32_t bucketCount;  // a power of two
  uint32_t groups;
};

namespace {

constexpr uint32_t FM_NAMESPACE_ROOT = 7;  // the file space's root information
constexpr uint8_t ARCH_QRY_RETRIEVE = 1;
constexpr uint8_t ARCH_QRY_DELETE = 2;

int kindOf(const Attrib *attrib) { return attrib->type & FIO_KIND_MASK; }

bool isDirectory(const Attrib *attrib) { return kindOf(attrib) == FIO_KIND_DIRECTORY; }

// Files, special files and hard links are what an existing local object
// can stand in the way of.
bool carriesData(const Attrib *attrib) {
  int kind = kindOf(attrib);
  return kind == FIO_KIND_FILE || kind == FIO_KIND_SPECIAL || (attrib->type & FIO_TYPE_HARD_LINKED) != 0;
}

// The operation is a retrieve or an archive deletion: archive copies.
bool readsArchive(const RestoreSpec *spec) { return spec->operation != RM_OP_RESTORE; }

// One answer of a listing's query.
struct ListAnswer {
  uint32_t fsID;
  char path[QRY_NAME_BUFFER_SIZE];
  char name[QRY_NAME_BUFFER_SIZE];
  char description[QRY_DESCRIPTION_BUFFER_SIZE];
  Attrib attrib;
  ServerAttrib server;
};

// Reads the next answer of a backup or archive query about the source's
// file space: 0, 121 at the end, 2 when nothing matched, or the error.
int nextAnswer(Sess_o *sess, const fileSpec_t *source, uint32_t archive, ListAnswer *answer) {
  answer->fsID = source->fsID;
  if (archive)
    return cuGetArchQryResp(sess, &answer->fsID, answer->path, answer->name, &answer->attrib, &answer->server,
                            answer->description);
  return cuGetBackQryResp(sess, &answer->fsID, answer->path, answer->name, &answer->attrib, &answer->server);
}

// ---- Names from the server ------------------------------------------------------

// Whether path followed by name is a name this client may make locally:
// a path is empty or starts at the delimiter and a name starts at it (else
// either is glued to the name it is put below), and no component after
// the first is empty, "." or "..". The file space's root (no path, the
// delimiter as name) is the one name of an empty component that is allowed.
bool serverNameAcceptable(const char *path, const char *name, char delimiter) {
  if ((path[0] != '\0' && path[0] != delimiter) || name[0] != delimiter) return false;
  if (path[0] == '\0' && name[0] == delimiter && name[1] == '\0') return true;
  for (const char *text : {path, name}) {
    // The first component of the path is what precedes its first
    // delimiter (empty for an absolute path); the name starts at a
    // delimiter and its component follows it.
    const char *at = text;
    if (text == path) {
      at = std::strchr(path, delimiter);
      if (at == nullptr) continue;
    } else if (*at != delimiter) {
      continue;
    }
    while (at != nullptr) {
      const char *start = at + 1;
      const char *end = std::strchr(start, delimiter);
      size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
      if (length == 0 || (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.'))
        return false;
      at = end;
    }
  }
  return true;
}

// The destination path with the piece appended (a trailing delimiter of
// the destination is not doubled); false when it does not fit.
bool appendPath(char *buffer, size_t size, const char *piece, char delimiter) {
  size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == delimiter && piece[0] == delimiter) buffer[--length] = '\0';
  size_t pieceLength = std::strlen(piece);
  if (length + pieceLength >= size) return false;
  std::memcpy(buffer + length, piece, pieceLength + 1);
  return true;
}

// Where the last component of the source path starts.
size_t lastComponentStart(const fileSpec_t *source) {
  const char *last = std::strrchr(source->hl, source->dirDelimiter);
  return last != nullptr ? static_cast<size_t>(last - source->hl) : 0;
}

// What a destination directory receives of the object's path.
const char *pathToAppend(const RestoreSpec *spec, const char *path, const fileSpec_t *source) {
  size_t pathLength = std::strlen(path);
  if (!spec->wildcards && !spec->subdirectories) return spec->preservePath == RM_PRESERVE_COMPLETE ? path : "";
  switch (spec->preservePath) {
    case RM_PRESERVE_SUBTREE: {
      size_t start = lastComponentStart(source);
      return start <= pathLength ? path + start : "";
    }
    case RM_PRESERVE_COMPLETE: return path;
    case RM_PRESERVE_NO_BASE: {
      size_t sourceLength = std::strlen(source->hl);
      if (sourceLength == 0) return path;
      return pathLength > sourceLength ? path + sourceLength : "";
    }
    default: return "";
  }
}

// ---- Queries ---------------------------------------------------------------------

nfDate minusInfinity(void) {
  nfDate date;
  dateSetMinusInfinite(&date);
  return date;
}

nfDate plusInfinity(void) {
  nfDate date;
  dateSetPlusInfinite(&date);
  return date;
}

// Sends the query of the listing for the name, in a transaction of its own:
// backup versions with the state filter and the point in time, archive
// copies with the insertion-date range and the description pattern (the
// query flag 1 for a retrieve, 2 for a deletion, unless one is given).
int sendQuery(RestoreObj *obj, RestoreSpec *spec, fileSpec_t *name, uint8_t objType, uint8_t archiveFlag = 0) {
  Sess_o *sess = obj->sess;
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  nfDate lowest = minusInfinity();
  nfDate highest = plusInfinity();
  if (!readsArchive(spec)) {
    const nfDate *when = spec->pointInTimeGiven ? &spec->pointInTime : &lowest;
    return cuBackQry(sess, spec->nodeName, name, objType, 0, 0, spec->ownerName, static_cast<uint8_t>(obj->stateFilter),
                     1, when);
  }
  uint8_t flag = archiveFlag != 0                       ? archiveFlag
                 : spec->operation == RM_OP_RETRIEVE ? ARCH_QRY_RETRIEVE
                                                     : ARCH_QRY_DELETE;
  const nfDate *from = spec->fromDateGiven ? &spec->fromDate : &lowest;
  const nfDate *to = spec->toDateGiven ? &spec->toDate : &highest;
  return cuArchQry(sess, spec->nodeName, name, objType, 0, 0, spec->ownerName, flag, from, to, &lowest, &highest,
                   spec->description);
}

// ---- Reporting ---------------------------------------------------------------------

void fillCallbackNames(RestoreObj *obj, uint32_t fsID, const char *path, const char *name, const Attrib *attrib,
                       fileSpec_t *destination, uint8_t replaceMode) {
  rCallBackData *block = obj->callbackData;
  block->fsID = fsID;
  block->path = path;
  block->name = name;
  block->attrib = attrib;
  block->destination = destination;
  block->destFileSpace = destination != nullptr ? destination->fs : "";
  block->destPath = destination != nullptr ? destination->hl : "";
  block->destName = destination != nullptr ? destination->ll : "";
  block->replaceMode = replaceMode;
}

// Outside a question the block names the specification's destination:
// the object's own destination goes when the object does.
void forgetObjectDestination(RestoreObj *obj, const RestoreSpec *spec) {
  fillCallbackNames(obj, obj->callbackData->fsID, obj->callbackData->path, obj->callbackData->name,
                    obj->callbackData->attrib, spec->destination, obj->callbackData->replaceMode);
}

// An object the listing cannot take (its name is refused or too long):
// code 4 with the reason. 140 and 144 go on; other answers end the listing.
int reportRefused(RestoreObj *obj, RestoreSpec *spec, uint32_t fsID, const char *path, const char *name,
                  const Attrib *attrib, int reason) {
  fillCallbackNames(obj, fsID, path, name, attrib, spec->destination, spec->replaceMode);
  int answer = rmCallback(obj, RCB_FAILED, reason, pkSet64(0, 0), 0.0, 0);
  return answer == RA_CONTINUE || answer == RA_SKIP_OBJECT ? RC_OK : answer;
}

// Whether an existing local object keeps the stored one out of the list
// (steps 3 and 4 of the listing): the answer 101 stops, otherwise *skip
// tells. The date range applies to backup versions only.
int keepsOut(RestoreObj *obj, RestoreSpec *spec, uint32_t archive, uint32_t fsID, const char *path, const char *name,
             const Attrib *attrib, const ServerAttrib *server, fileSpec_t *destination, bool *skip) {
  *skip = false;
  if (!archive) {
    if ((spec->fromDateGiven && dateCmp(&server->insertDate, &spec->fromDate) < 0) ||
        (spec->toDateGiven && dateCmp(&server->insertDate, &spec->toDate) > 0)) {
      *skip = true;
      return RC_OK;
    }
  }
  // The local object is looked at only when it can keep the stored one out.
  if (!carriesData(attrib) || (!spec->ifNewer && spec->replaceMode != RM_REPLACE_NO)) return RC_OK;
  Attrib local;
  if (fioGetAttrib(destination, &local, 0) != RC_OK) return RC_OK;
  bool notNewer = spec->ifNewer && !(attrib->modificationTime > local.modificationTime ||
                                     attrib->changeTime > local.changeTime);
  bool neverReplace = spec->replaceMode == RM_REPLACE_NO && kindOf(&local) == FIO_KIND_FILE;
  if (!notNewer && !neverReplace) return RC_OK;
  *skip = true;
  fillCallbackNames(obj, fsID, path, name, attrib, destination, RM_REPLACE_NO);
  int answer = rmCallback(obj, RCB_EXISTS, RC_OK, pkSet64(0, 0), 0.0, 0);
  forgetObjectDestination(obj, spec);
  return answer == RA_STOP ? static_cast<int>(RA_STOP) : static_cast<int>(RC_OK);
}

// ---- Adding ------------------------------------------------------------------------

void freeList(RestoreObj *obj) {
  if (obj->list != nullptr) KVO_FREE(obj->list);
  obj->list = nullptr;
  obj->entries = 0;
  obj->capacity = 0;
  obj->linkEntries = 0;
  rmDestroyMemPool(obj);
}

// Step 2 of rpAdd: the pool, the array and the name table of a new list.
int startList(RestoreObj *obj) {
  if (obj->pool != MEMPOOL_INVALID && obj->list != nullptr && obj->names != nullptr) return RC_OK;
  if (obj->pool == MEMPOOL_INVALID) obj->pool = mpCreate(RM_LIST_POOL_KB);
  if (obj->list == nullptr) {
    obj->list = static_cast<RestEntry **>(KVO_MALLOC(static_cast<int32_t>(RM_LIST_SLOTS * sizeof(RestEntry *))));
    obj->capacity = obj->list != nullptr ? RM_LIST_SLOTS : 0;
  }
  if (obj->names == nullptr) obj->names = hsCreateHashTable(0);
  if (obj->pool == MEMPOOL_INVALID || obj->list == nullptr || obj->names == nullptr) {
    freeList(obj);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

// Step 3: room for one more entry.
int growList(RestoreObj *obj) {
  if (obj->entries + obj->linkEntries < obj->capacity) return RC_OK;
  uint32_t slots = obj->capacity + RM_LIST_SLOTS;
  auto *grown = static_cast<RestEntry **>(KVO_REALLOC(obj->list, static_cast<int32_t>(slots * sizeof(RestEntry *))));
  if (grown == nullptr) return RC_NO_MEMORY;
  obj->list = grown;
  obj->capacity = slots;
  return RC_OK;
}

constexpr uint32_t LINK_BUCKETS_FIRST = 1024;

// The bucket of a file: from fields that SameLink compares, so that two
// names of one file always meet in one bucket.
uint32_t linkBucket(const rpLinkIndex *index, uint32_t fsID, const Attrib *attrib) {
  uint64_t key = (static_cast<uint64_t>(fsID) << 32 | attrib->inode) ^
                 (static_cast<uint64_t>(attrib->size.lo) << 32 | attrib->modificationTime) * 0x9E3779B97F4A7C15ull;
  key ^= key >> 31;
  key *= 0xBF58476D1CE4E5B9ull;
  key ^= key >> 29;
  return static_cast<uint32_t>(key) & (index->bucketCount - 1);
}

// Step 4: the first entry of the hard-link group the object belongs to,
// or NULL when it starts a new one.
RestEntry *createHL(RestoreObj *obj, uint32_t fsID, const Attrib *attrib) {
  const rpLinkIndex *index = obj->linkGroups;
  if (index == nullptr) return nullptr;
  for (rpLinkGroup *group = index->buckets[linkBucket(index, fsID, attrib)]; group != nullptr; group = group->next)
    if (SameLink(group->first, attrib, fsID)) return group->first;
  return nullptr;
}

// Twice the buckets once the groups outnumber them, every group moved to
// its new bucket. false when memory runs out (the index stays as it was).
bool growLinkIndex(rpLinkIndex *index) {
  uint32_t count = index->bucketCount * 2;
  auto *buckets = static_cast<rpLinkGroup **>(KVO_CALLOC(count, sizeof(rpLinkGroup *)));
  if (buckets == nullptr) return false;
  rpLinkIndex grown = {buckets, count, index->groups};
  for (uint32_t i = 0; i < index->bucketCount; ++i)
    for (rpLinkGroup *group = index->buckets[i], *next = nullptr; group != nullptr; group = next) {
      next = group->next;
      rpLinkGroup **bucket = &buckets[linkBucket(&grown, group->first->fsID, &group->first->attrib)];
      group->next = *bucket;
      *bucket = group;
    }
  KVO_FREE(index->buckets);
  *index = grown;
  return true;
}

// Step 4 for a new group: the entry starts it. 0, or 102.
int addLinkGroup(RestoreObj *obj, RestEntry *entry) {
  rpLinkIndex *index = obj->linkGroups;
  if (index == nullptr) {
    index = static_cast<rpLinkIndex *>(KVO_CALLOC(1, sizeof(rpLinkIndex)));
    if (index == nullptr) return RC_NO_MEMORY;
    index->buckets = static_cast<rpLinkGroup **>(KVO_CALLOC(LINK_BUCKETS_FIRST, sizeof(rpLinkGroup *)));
    if (index->buckets == nullptr) {
      KVO_FREE(index);
      return RC_NO_MEMORY;
    }
    index->bucketCount = LINK_BUCKETS_FIRST;
    obj->linkGroups = index;
  }
  if (index->groups >= index->bucketCount && !growLinkIndex(index)) return RC_NO_MEMORY;
  auto *group = static_cast<rpLinkGroup *>(mpAlloc(obj->pool, sizeof(rpLinkGroup)));
  if (group == nullptr) return RC_NO_MEMORY;
  rpLinkGroup **bucket = &index->buckets[linkBucket(index, entry->fsID, &entry->attrib)];
  group->first = entry;
  group->next = *bucket;
  *bucket = group;
  ++index->groups;
  return RC_OK;
}

// Step 6: the entry's fields.
int MakeRestList(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry, uint32_t fsID, const char *path,
                 const char *name, uint32_t connection, uint8_t tsaType, uint8_t nameSpace, const char *fsName,
                 const char *destPath, const char *destName, const Attrib *attrib, const ServerAttrib *server) {
  std::memset(entry, 0, sizeof *entry);
  if (server != nullptr) {
    entry->objId = server->objId;
    entry->restoreOrder = server->restoreOrder;
    entry->active = server->versionState == SRV_STATE_ACTIVE ? 1 : 0;
  }
  entry->attrib = *attrib;
  entry->fsID = fsID;
  kvBool_t isNew = bFalse;
  entry->path = hsHashName(obj->names, obj->pool, path, &isNew);
  entry->fsName = hsHashName(obj->names, obj->pool, fsName != nullptr ? fsName : "", &isNew);
  entry->name = mpStrDup(obj->pool, name);
  entry->destPath = destPath != nullptr ? hsHashName(obj->names, obj->pool, destPath, &isNew) : entry->path;
  entry->destName = destName != nullptr ? mpStrDup(obj->pool, destName) : entry->name;
  if (entry->path == nullptr || entry->fsName == nullptr || entry->name == nullptr || entry->destPath == nullptr ||
      entry->destName == nullptr)
    return RC_NO_MEMORY;
  entry->connection = connection;
  entry->tsaType = tsaType;
  entry->nameSpace = nameSpace;
  const clientOptions *options = optGetThreadOptionP();
  entry->mountWait = options != nullptr && options->msgMode == OPT_MSG_QUIET ? 1 : 0;
  entry->destinationGiven = spec->destination != nullptr ? 1 : 0;
  return RC_OK;
}

// Adds the object under the destination worked out for it.
int addWithDestination(RestoreObj *obj, RestoreSpec *spec, uint32_t fsID, const char *path, const char *name,
                       const fileSpec_t *destination, const Attrib *attrib, const ServerAttrib *server) {
  return rpAdd(obj, spec, fsID, path, name, destination->connection, static_cast<uint8_t>(destination->tsaType),
               static_cast<uint8_t>(destination->nameSpace), destination->fs, destination->hl, destination->ll,
               attrib, server);
}

// ---- Parent directories --------------------------------------------------------------

bool localDirectoryExists(fileSpec_t *spec) {
  const char *name = fmGetFullName(spec);
  struct stat status;
  return name != nullptr && lstat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

// Queries one directory object (path and name) and adds what qualifies.
// 0; the query's error; or the listing's error other than its end.
int queryDirectory(RestoreObj *obj, RestoreSpec *spec, const fileSpec_t *source, const char *path, const char *name,
                   DirTree *tree) {
  fileSpec_t *directory = fmFileSpecDup(source);
  if (directory == nullptr) return RC_NO_MEMORY;
  int rc = fmSetPathName(directory, path);
  if (rc == RC_OK) rc = fmSetFileName(directory, name);
  if (rc == RC_OK) rc = sendQuery(obj, spec, directory, OBJ_TYPE_DIRECTORY);
  if (rc == RC_OK)
    rc = GetFiles2RestoreRetrieve(obj, spec, directory, spec->destination, tree, readsArchive(spec) ? 1 : 0);
  fmDeleteFileSpec(directory);
  return rc == RC_NOTHING_FOUND ? RC_OK : rc;
}

// The directory's local name and whether it is to be restored and missing.
int directoryWanted(RestoreSpec *spec, const fileSpec_t *source, const char *path, const char *name, bool *needed,
                    bool *missing) {
  *needed = false;
  *missing = false;
  fileSpec_t *local = nullptr;
  int rc = MakePreservePath(spec, path, name, source, spec->destination, &local);
  if (rc != RC_OK) return rc == RC_NAME_PROBLEM || rc == RC_PATH_TOO_LONG ? RC_OK : rc;
  *needed = rcIsDirectoryNeeded(spec, spec->destination, local, path, name) != 0;
  if (*needed) *missing = !localDirectoryExists(local);
  fmDeleteFileSpec(local);
  return RC_OK;
}

// The source's own parent directories, from the nearest up, while they
// are needed; only the missing ones are asked for.
int GetTopLevelDir2(RestoreObj *obj, RestoreSpec *spec) {
  if (spec->filesOnly || spec->source->hl[0] == '\0') return RC_OK;
  fileSpec_t *walk = fmFileSpecDup(spec->source);
  if (walk == nullptr) return RC_NO_MEMORY;
  int rc = RC_OK;
  while (rc == RC_OK && walk->hl[0] != '\0') {
    rc = fmMoveHLtoLL(walk);
    if (rc != RC_OK) break;
    bool needed = false;
    bool missing = false;
    rc = directoryWanted(spec, spec->source, walk->hl, walk->ll, &needed, &missing);
    if (rc != RC_OK || !needed) break;
    if (missing) rc = queryDirectory(obj, spec, spec->source, walk->hl, walk->ll, nullptr);
  }
  fmDeleteFileSpec(walk);
  return rc;
}

}  // namespace

int GetTopLevelDir2Restore(RestoreObj *obj, RestoreSpec *spec) { return GetTopLevelDir2(obj, spec); }

int GetTopLevelDir2Retrieve(RestoreObj *obj, RestoreSpec *spec) { return GetTopLevelDir2(obj, spec); }

int AddRemainingDirs(RestoreObj *obj, RestoreSpec *spec) {
  if (spec->filesOnly || obj->tree == nullptr) return RC_OK;
  char path[DT_WALK_PATH_SIZE];
  char name[DT_WALK_PATH_SIZE];
  int rc = RC_OK;
  for (DirTree *start = obj->tree;; start = nullptr) {
    const Attrib *attrib = nullptr;
    const ServerAttrib *extra = nullptr;
    int depth = 0;
    int lastSibling = 0;
    rc = dtGetSubDir(start, path, name, &attrib, &extra, &depth, &lastSibling);
    if (rc != RC_OK) break;
    if (attrib != nullptr || name[0] == '\0') continue;
    bool needed = false;
    bool missing = false;
    rc = directoryWanted(spec, spec->source, path, name, &needed, &missing);
    // The walk's tree is not changed while it runs: the directories
    // found go into the list only.
    if (rc == RC_OK && needed && missing) rc = queryDirectory(obj, spec, spec->source, path, name, nullptr);
    if (rc != RC_OK) break;
  }
  return rc == RC_END_OF_LIST ? RC_OK : rc;
}

int GetVolInfo(RestoreObj *obj, RestoreSpec *spec) {
  if (spec->filesOnly) return RC_OK;
  fileSpec_t *root = fmFileSpecDup(spec->source);
  fileSpec_t *destination = spec->destination != nullptr ? fmFileSpecDup(spec->destination) : nullptr;
  int rc = root == nullptr || (spec->destination != nullptr && destination == nullptr) ? RC_NO_MEMORY : RC_OK;
  if (rc == RC_OK) rc = fmSetPathName(root, "");
  if (rc == RC_OK) rc = fmSetFileName(root, root->dirDelimiterText);
  if (rc == RC_OK) {
    fmSetNameSpace(root, FM_NAMESPACE_ROOT);
    if (destination != nullptr) fmSetNameSpace(destination, FM_NAMESPACE_ROOT);
    uint32_t mode = spec->preservePath;
    spec->preservePath = RM_PRESERVE_NO_BASE;
    rc = sendQuery(obj, spec, root, OBJ_TYPE_DIRECTORY);
    if (rc == RC_OK) rc = GetFiles2RestoreRetrieve(obj, spec, root, destination, nullptr, readsArchive(spec) ? 1 : 0);
    spec->preservePath = mode;
  }
  fmDeleteFileSpec(root);
  fmDeleteFileSpec(destination);
  return rc == RC_NOTHING_FOUND ? RC_OK : rc;
}

// ---- The destination of an object -----------------------------------------------------

int MakePreservePath(RestoreSpec *spec, const char *path, const char *name, const fileSpec_t *source,
                     const fileSpec_t *destination, fileSpec_t **result) {
  *result = nullptr;
  if (!serverNameAcceptable(path, name, source->dirDelimiter)) return RC_NAME_PROBLEM;
  fileSpec_t *local = nullptr;
  int rc = RC_OK;
  if (destination == nullptr) {
    // The object's own name on the source's file space.
    local = fmFileSpecDup(source);
    if (local == nullptr) return RC_NO_MEMORY;
    rc = fmSetPathName(local, path);
    if (rc == RC_OK) rc = fmSetFileName(local, name);
    if (!spec->wildcards && !spec->subdirectories) spec->flatDestination = 1;
  } else if (destination->ll[0] == '\0') {
    // A directory: the object keeps its name below it.
    char buffer[RM_MAX_DESTINATION + 2];
    std::strncpy(buffer, destination->hl, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    if (!spec->wildcards && !spec->subdirectories && spec->preservePath != RM_PRESERVE_COMPLETE)
      spec->flatDestination = 1;
    // The source as given decides how much of the path is kept (the query
    // for the levels below it names the source path extended by "/*").
    // What is kept of the path begins a component of its own: a cut inside
    // one (a path that only shares the source's leading characters) would
    // extend the destination's last component instead.
    const char *piece = pathToAppend(spec, path, spec->source);
    char delimiter = source->dirDelimiter;
    if (piece[0] != '\0' && piece[0] != delimiter && (piece == path || piece[-1] != delimiter))
      return RC_NAME_PROBLEM;
    if (!appendPath(buffer, sizeof buffer, piece, destination->dirDelimiter)) return RC_PATH_TOO_LONG;
    local = fmFileSpecDup(destination);
    if (local == nullptr) return RC_NO_MEMORY;
    rc = fmSetPathName(local, buffer);
    if (rc == RC_OK) rc = fmSetFileName(local, name);
  } else {
    // A file: the object is restored under that name.
    local = fmFileSpecDup(destination);
    if (local == nullptr) return RC_NO_MEMORY;
    if (destination->nameSpace != FM_NAMESPACE_ROOT) spec->flatDestination = 1;
  }
  const char *full = rc == RC_OK ? fmGetFullName(local) : nullptr;
  if (rc == RC_OK && full == nullptr) rc = RC_NO_MEMORY;
  if (rc == RC_OK && std::strlen(full) > RM_MAX_DESTINATION) rc = RC_PATH_TOO_LONG;
  if (rc != RC_OK) {
    fmDeleteFileSpec(local);
    return rc;
  }
  *result = local;
  return RC_OK;
}

int rcIsDirectoryNeeded(RestoreSpec *spec, const fileSpec_t *destination, fileSpec_t *local, const char *path,
                        const char *name) {
  // 1. The file space's root information.
  if (local != nullptr && local->nameSpace == FM_NAMESPACE_ROOT) return 1;
  size_t length = std::strlen(path) + std::strlen(name);
  const fileSpec_t *source = spec->source;
  // 2. Objects that land flat in the destination.
  if (spec->flatDestination) {
    if (destination == nullptr || spec->preservePath == RM_PRESERVE_COMPLETE) return 1;
    return stricmp(path, source->hl) == 0 && stricmp(name, source->ll) == 0 ? 1 : 0;
  }
  // 3. Preserved paths.
  size_t sourceLength = std::strlen(source->hl);
  if (spec->preservePath != RM_PRESERVE_NONE) {
    if (length > sourceLength || spec->preservePath == RM_PRESERVE_COMPLETE) return 1;
    if (destination != nullptr) return spec->preservePath == RM_PRESERVE_SUBTREE && length == sourceLength ? 1 : 0;
  } else if (destination != nullptr) {
    return 0;
  }
  // 4. Back to its own place: what does not exist locally yet.
  size_t localLength = local != nullptr ? std::strlen(local->hl) + std::strlen(local->ll) : length;
  return localLength > spec->existingDestinationLength ? 1 : 0;
}

// ---- Listing ---------------------------------------------------------------------------

int GetFiles2RestoreRetrieve(RestoreObj *obj, RestoreSpec *spec, const fileSpec_t *source,
                             const fileSpec_t *destination, DirTree *tree, uint32_t archive) {
  Sess_o *sess = obj->sess;
  ListAnswer answer;
  const char *path = answer.path;
  const char *name = answer.name;
  Attrib &attrib = answer.attrib;
  ServerAttrib &server = answer.server;
  for (;;) {
    int rc = nextAnswer(sess, source, archive, &answer);
    if (rc == RC_END_OF_LIST) return RC_OK;
    if (rc != RC_OK) return rc;
    uint32_t fsID = answer.fsID;
    // 1. The destination; a name that holds a NUL is refused like one with
    // an empty, "." or ".." component.
    fileSpec_t *local = nullptr;
    int refused = cuAnswerNamesHoldNul(sess) ? static_cast<int>(RC_NAME_PROBLEM)
                                             : MakePreservePath(spec, path, name, source, destination, &local);
    if (refused == RC_NO_MEMORY) {
      cuFlushServerStream(sess);
      return RC_NO_MEMORY;
    }
    // 2. The count.
    uint64_t seen = (static_cast<uint64_t>(obj->callbackData->objectsSeen.hi) << 32 |
                     obj->callbackData->objectsSeen.lo) + 1;
    kvUint64_t count = pkSet64(static_cast<uint32_t>(seen >> 32), static_cast<uint32_t>(seen));
    obj->callbackData->objectsSeen = count;
    if (seen % RM_LISTED_EVERY == 0 && rmCallback(obj, RCB_LISTED, RC_OK, count, 0.0, 0) == RA_STOP) {
      fmDeleteFileSpec(local);
      cuFlushServerStream(sess);
      return RA_STOP;
    }
    if (refused != RC_OK) {
      rc = reportRefused(obj, spec, fsID, path, name, &attrib, refused);
      if (rc != RC_OK) {
        cuFlushServerStream(sess);
        return rc;
      }
      continue;
    }
    // 3. and 4. Dates and existing local objects.
    bool skip = false;
    rc = keepsOut(obj, spec, archive, fsID, path, name, &attrib, &server, local, &skip);
    // 5. Directories that are not needed.
    if (rc == RC_OK && !skip && isDirectory(&attrib))
      skip = rcIsDirectoryNeeded(spec, destination, local, path, name) == 0;
    // 6. The entry, and its directory in the tree.
    if (rc == RC_OK && !skip) {
      rc = addWithDestination(obj, spec, fsID, path, name, local, &attrib, &server);
      if (rc == RC_OK && tree != nullptr && (destination == nullptr || !spec->flatDestination)) {
        int inserted = RC_OK;
        if (isDirectory(&attrib)) {
          char whole[2 * QRY_NAME_BUFFER_SIZE];
          std::strcpy(whole, path);
          std::strcat(whole, name);
          inserted = dtInsDir(tree, whole, &attrib, &server);
        } else if (path[0] != '\0') {
          inserted = dtInsDir(tree, path, nullptr, nullptr);
        }
        if (inserted == DT_FAILED) rc = RC_NO_MEMORY;
      }
      if (rc == RC_OK) spec->objectsAdded = 1;
    }
    fmDeleteFileSpec(local);
    if (rc != RC_OK) {
      cuFlushServerStream(sess);
      return rc;
    }
  }
}

namespace {

// The answers of an archive deletion's query: every copy is listed under
// its own names (nothing is made locally), directories only when they were
// not picked one by one. 0 at the end of the answers, 2 when nothing
// matched, or the error.
int addCopiesToDelete(RestoreObj *obj, RestoreSpec *spec, const fileSpec_t *source) {
  Sess_o *sess = obj->sess;
  ListAnswer answer;
  for (;;) {
    int rc = nextAnswer(sess, source, 1, &answer);
    if (rc == RC_END_OF_LIST) return RC_OK;
    if (rc != RC_OK) return rc;
    if (spec->picked && isDirectory(&answer.attrib)) continue;
    rc = rpAdd(obj, spec, answer.fsID, answer.path, answer.name, source->connection,
               static_cast<uint8_t>(source->tsaType), static_cast<uint8_t>(source->nameSpace), source->fs, nullptr,
               nullptr, &answer.attrib, &answer.server);
    if (rc != RC_OK) {
      cuFlushServerStream(sess);
      return rc;
    }
    spec->objectsAdded = 1;
  }
}

// Step 3 of rpBuildRestList: the answers of the query just sent.
int readAnswers(RestoreObj *obj, RestoreSpec *spec, const fileSpec_t *source, DirTree *tree) {
  if (spec->operation == RM_OP_ARCHIVE_DELETE) return addCopiesToDelete(obj, spec, source);
  return GetFiles2RestoreRetrieve(obj, spec, source, spec->destination, tree, readsArchive(spec) ? 1 : 0);
}

}  // namespace

// Two names of one file: same file space, size, inode, mode, owner,
// group, modification time and access control list.
int SameLink(const RestEntry *entry, const Attrib *attrib, uint32_t fsID) {
  const Attrib &a = entry->attrib;
  return entry->fsID == fsID && a.size.hi == attrib->size.hi && a.size.lo == attrib->size.lo &&
         a.inode == attrib->inode && a.mode == attrib->mode && a.owner == attrib->owner && a.group == attrib->group &&
         a.modificationTime == attrib->modificationTime && a.aclSize == attrib->aclSize &&
         a.aclChecksum == attrib->aclChecksum ? 1 : 0;
}

int rpAdd(RestoreObj *obj, RestoreSpec *spec, uint32_t fsID, const char *path, const char *name, uint32_t connection,
          uint8_t tsaType, uint8_t nameSpace, const char *fsName, const char *destPath, const char *destName,
          const Attrib *attrib, const ServerAttrib *server) {
  // 1. Not while the list is being restored.
  if (obj->busy) return RC_RESTORE_LIST_BUSY;
  // 2. and 3. The list and room in it.
  int rc = startList(obj);
  if (rc == RC_OK) rc = growList(obj);
  if (rc != RC_OK) {
    freeList(obj);
    return RC_NO_MEMORY;
  }
  // 4. A hard link joins the group of its file.
  RestEntry *groupFirst = nullptr;
  bool newGroup = false;
  if (attrib->type & FIO_TYPE_HARD_LINKED) {
    groupFirst = createHL(obj, fsID, attrib);
    newGroup = groupFirst == nullptr;
  }
  auto *entry = static_cast<RestEntry *>(mpAlloc(obj->pool, sizeof(RestEntry)));
  // 6. and 7. The entry's fields; any failure leaves no list.
  if (entry == nullptr ||
      MakeRestList(obj, spec, entry, fsID, path, name, connection, tsaType, nameSpace, fsName, destPath, destName,
                   attrib, server) != RC_OK ||
      (newGroup && addLinkGroup(obj, entry) != RC_OK)) {
    freeList(obj);
    return RC_NO_MEMORY;
  }
  if (groupFirst != nullptr) {
    entry->nextLink = groupFirst->nextLink;
    groupFirst->nextLink = entry;
    ++obj->linkEntries;
    return RC_OK;
  }
  // 5. The next slot of the array.
  obj->list[obj->entries++] = entry;
  return RC_OK;
}

int rpAddHL(RestoreObj *obj, RestoreSpec *spec, uint32_t fsID, const char *path, const char *name,
            const fileSpec_t *destination, const Attrib *attrib, const ServerAttrib *server, uint32_t *found,
            fileSpec_t **linkSource, RestEntry **entry) {
  *found = 0;
  *linkSource = nullptr;
  *entry = nullptr;
  if (startList(obj) != RC_OK) return RC_NO_MEMORY;
  RestEntry *first = createHL(obj, fsID, attrib);
  int rc = addWithDestination(obj, spec, fsID, path, name, destination, attrib, server);
  if (rc != RC_OK) return rc;
  // The new entry: the last of the array, or chained behind its group's
  // first.
  *entry = first != nullptr ? first->nextLink : obj->list[obj->entries - 1];
  for (RestEntry *member = first; member != nullptr; member = member->nextLink) {
    if (!member->restored) continue;
    *found = 1;
    *linkSource = GetDestName(member);
    return *linkSource != nullptr ? static_cast<int>(RC_OK) : RC_NO_MEMORY;
  }
  return RC_OK;
}

int rpBuildRestList(RestoreObj *obj, RestoreSpec *spec) {
  // 1. Parent directories are collected when whole subtrees are listed.
  spec->addParents = !spec->wholeDirectory && !spec->filesOnly && spec->subdirectories ? 1 : 0;
  uint32_t archive = readsArchive(spec) ? 1 : 0;
  bool deleting = spec->operation == RM_OP_ARCHIVE_DELETE;
  DirTree *tree = spec->addParents ? obj->tree : nullptr;
  // 2. and 3. The source itself.
  int rc = sendQuery(obj, spec, spec->source, static_cast<uint8_t>(obj->typeFilter));
  if (rc != RC_OK) return rc;
  rc = readAnswers(obj, spec, spec->source, tree);
  bool nothing = rc == RC_NOTHING_FOUND;
  if (rc != RC_OK && !nothing) return rc;
  // 4. Everything below the source path.
  if (spec->subdirectories && (!deleting || !spec->directoriesOnly)) {
    fileSpec_t *below = fmFileSpecDup(spec->source);
    if (below == nullptr) return RC_NO_MEMORY;
    rc = fmConCat(below, below->dirDelimiterText, FM_PART_HL);
    if (rc == RC_OK) rc = fmConCat(below, "*", FM_PART_HL);
    if (rc == RC_OK) rc = sendQuery(obj, spec, below, static_cast<uint8_t>(obj->typeFilter));
    if (rc == RC_OK) rc = readAnswers(obj, spec, below, tree);
    fmDeleteFileSpec(below);
    if (rc != RC_OK && rc != RC_NOTHING_FOUND) return rc;
    nothing = nothing && rc == RC_NOTHING_FOUND;
  }
  // 5. Archive deletion of a whole directory deletes the directory too.
  if (deleting && spec->wholeDirectory && spec->subdirectories) {
    fileSpec_t *directory = fmFileSpecDup(spec->source);
    if (directory == nullptr) return RC_NO_MEMORY;
    rc = fmMoveHLtoLL(directory);
    if (rc == RC_OK) rc = sendQuery(obj, spec, directory, OBJ_TYPE_DIRECTORY, ARCH_QRY_RETRIEVE);
    if (rc == RC_OK) rc = addCopiesToDelete(obj, spec, directory);
    fmDeleteFileSpec(directory);
    return rc == RC_NOTHING_FOUND ? RC_OK : rc;
  }
  // 6. The directories the objects need.
  if (spec->volumeInformation && !spec->filesOnly && (!spec->wholeDirectory || spec->source->hl[0] != '\0')) {
    rc = GetVolInfo(obj, spec);
    if (rc != RC_OK) return rc;
  }
  if (spec->addParents) {
    if (spec->subdirectories && !spec->filesOnly && spec->source->hl[0] != '\0' && obj->tree != nullptr &&
        dtInsDir(obj->tree, spec->source->hl, nullptr, nullptr) == DT_FAILED)
      return RC_NO_MEMORY;
    rc = AddRemainingDirs(obj, spec);
  } else if (!deleting) {
    rc = archive ? GetTopLevelDir2Retrieve(obj, spec) : GetTopLevelDir2Restore(obj, spec);
  }
  // 7. Nothing found is no failure.
  return rc == RC_NOTHING_FOUND ? RC_OK : rc;
}

int rpBuildOneFile(RestoreObj *obj, RestoreSpec *spec, const Attrib *attrib, const ServerAttrib *server,
                   uint32_t archive) {
  if (spec->directoriesOnly) return RC_OK;
  const fileSpec_t *source = spec->source;
  fileSpec_t *local = nullptr;
  int rc = MakePreservePath(spec, source->hl, source->ll, source, spec->destination, &local);
  if (rc == RC_NAME_PROBLEM || rc == RC_PATH_TOO_LONG)
    return reportRefused(obj, spec, source->fsID, source->hl, source->ll, attrib, rc);
  if (rc != RC_OK) return rc;
  bool skip = false;
  rc = keepsOut(obj, spec, archive, source->fsID, source->hl, source->ll, attrib, server, local, &skip);
  if (rc == RC_OK && !skip) {
    rc = addWithDestination(obj, spec, source->fsID, source->hl, source->ll, local, attrib, server);
    if (rc == RC_OK) spec->objectsAdded = 1;
  }
  fmDeleteFileSpec(local);
  if (rc != RC_OK) return rc;
  return archive ? GetTopLevelDir2Retrieve(obj, spec) : GetTopLevelDir2Restore(obj, spec);
}

// ---- Orders -----------------------------------------------------------------------------

namespace {

int compareWords(const kvUint160_t &a, const kvUint160_t &b) {
  for (int word = 0; word < 5; ++word)
    if (a.words[word] != b.words[word]) return a.words[word] < b.words[word] ? -1 : 1;
  return 0;
}

int SortCmp(const void *a, const void *b) {
  SwitchProcess();
  return compareWords((*static_cast<RestEntry *const *>(a))->restoreOrder,
                      (*static_cast<RestEntry *const *>(b))->restoreOrder);
}

// The insertion date the query answer left in the attribute record.
uint64_t insertionDate(const RestEntry *entry) {
  return static_cast<uint64_t>(entry->attrib.bindingWord) << 24 |
         static_cast<uint64_t>(entry->attrib.bindingHalfWord) << 8 | entry->attrib.bindingByte;
}

int SortCmpUnique(const void *a, const void *b) {
  SwitchProcess();
  const RestEntry *x = *static_cast<RestEntry *const *>(a);
  const RestEntry *y = *static_cast<RestEntry *const *>(b);
  if (x->fsID != y->fsID) return x->fsID < y->fsID ? -1 : 1;
  int order = std::strcoll(x->path, y->path);
  if (order == 0) order = std::strcoll(x->name, y->name);
  if (order != 0) return order;
  uint64_t dateX = insertionDate(x), dateY = insertionDate(y);
  if (dateX != dateY) return dateX > dateY ? -1 : 1;
  return 0;
}

bool sameObject(const RestEntry *a, const RestEntry *b) {
  return a->fsID == b->fsID && strStrCmpFS(a->path, b->path) == 0 && strStrCmpFS(a->name, b->name) == 0;
}

int nwDirCmp(const void *a, const void *b) {
  SwitchProcess();
  bool x = isDirectory(&(*static_cast<RestEntry *const *>(a))->attrib);
  bool y = isDirectory(&(*static_cast<RestEntry *const *>(b))->attrib);
  return x == y ? 0 : x ? -1 : 1;
}

int nwDirSort(const void *a, const void *b) {
  SwitchProcess();
  const RestEntry *x = *static_cast<RestEntry *const *>(a);
  const RestEntry *y = *static_cast<RestEntry *const *>(b);
  int order = std::strcoll(x->path, y->path);
  return order != 0 ? order : std::strcoll(x->name, y->name);
}

}  // namespace

void SortRestList(RestoreObj *obj) {
  if (obj->entries > 1) std::qsort(obj->list, obj->entries, sizeof(RestEntry *), SortCmp);
}

void rpSortUnique(RestoreObj *obj) {
  if (obj->entries > 1) std::qsort(obj->list, obj->entries, sizeof(RestEntry *), SortCmpUnique);
}

void MakeUnique(RestoreObj *obj, int mode) {
  // Names listed twice inside one hard-link group.
  for (uint32_t i = 0; i < obj->entries; ++i) {
    SwitchProcess();
    for (RestEntry *link = obj->list[i]->nextLink; link != nullptr; link = link->nextLink)
      for (RestEntry *earlier = obj->list[i]; earlier != link; earlier = earlier->nextLink)
        if (!earlier->done && earlier->fsID == link->fsID && std::strcoll(earlier->path, link->path) == 0 &&
            std::strcoll(earlier->name, link->name) == 0) {
          link->done = 1;
          break;
        }
  }
  // Runs of one object: the first entry not done stays.
  uint32_t i = 0;
  while (i < obj->entries) {
    uint32_t end = i + 1;
    while (end < obj->entries && sameObject(obj->list[i], obj->list[end])) ++end;
    bool kept = false;
    for (uint32_t k = i; k < end; ++k) {
      RestEntry *entry = obj->list[k];
      if (!kept) {
        SwitchProcess();
        if (!entry->done) kept = true;
        continue;
      }
      if (mode != 1 || isDirectory(&entry->attrib)) entry->done = 1;
    }
    i = end;
  }
}

void nwSortRestList(RestoreObj *obj) {
  if (obj->entries == 0 || obj->list[0]->tsaType != FM_TSA_DIRECTORY) return;
  std::qsort(obj->list, obj->entries, sizeof(RestEntry *), nwDirCmp);
  uint32_t directories = 0;
  while (directories < obj->entries && isDirectory(&obj->list[directories]->attrib)) ++directories;
  if (directories > 1) std::qsort(obj->list, directories, sizeof(RestEntry *), nwDirSort);
  // The schema directory goes first.
  for (uint32_t k = directories; k-- > 0;) {
    const char *name = obj->list[k]->destName;
    if (name[0] == '/' || name[0] == '\\') ++name;
    if (stricmp(name, ".SCHEMA") == 0) {
      RestEntry *schema = obj->list[k];
      std::memmove(obj->list + 1, obj->list, k * sizeof(RestEntry *));
      obj->list[0] = schema;
      break;
    }
  }
  if (obj->entries - directories > 1)
    std::qsort(obj->list + directories, obj->entries - directories, sizeof(RestEntry *), SortCmp);
}

void rpForgetLinkGroups(RestoreObj *obj) {
  rpLinkIndex *index = obj->linkGroups;
  obj->linkGroups = nullptr;
  if (index == nullptr) return;
  KVO_FREE(index->buckets);
  KVO_FREE(index);
}

void rpDestroyRestList(RestoreObj *obj) {
  if (obj->list != nullptr) KVO_FREE(obj->list);
  obj->list = nullptr;
  obj->entries = 0;
}

int rpAbort(RestoreObj *obj) {
  if (obj->busy) return RC_RESTORE_BUSY;
  freeList(obj);
  return RC_OK;
}

void DebugRestEntry(const RestEntry *entry) {
  if (!Trace[TR_GENERAL] && !Trace[TR_TXN]) return;
  trPrintf(TRACE_SRC, "entry %u %s%s -> %s%s key %08x.%08x.%08x.%08x.%08x done %u\n", entry->fsID, entry->path,
           entry->name, entry->destPath, entry->destName, entry->restoreOrder.words[0], entry->restoreOrder.words[1],
           entry->restoreOrder.words[2], entry->restoreOrder.words[3], entry->restoreOrder.words[4], entry->done);
}

void TestRestList(RestEntry **list, uint32_t count) {
  if (!Trace[TR_GENERAL] && !Trace[TR_TXN]) return;
  for (uint32_t i = 0; i < count; ++i) {
    DebugRestEntry(list[i]);
    if (i > 0 && compareWords(list[i - 1]->restoreOrder, list[i]->restoreOrder) > 0)
      trPrintf(TRACE_SRC, "entry %u is out of key order\n", i);
  }
}
