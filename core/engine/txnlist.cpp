// The transaction list: queueing, refusals, batching and the missing-parent
// solver (see txnlist.h). The commit loop that sends a batch is in
// commitloop.cpp.
#include "txnlist.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dirtree.h"
#include "hlquery.h"
#include "kvtypes.h"
#include "mem.h"
#include "mempool.h"
#include "optclient.h"
#include "options.h"
#include "policy.h"
#include "sender.h"
#include "session.h"
#include "sysinfo.h"
#include "trace.h"
#include "txnverbs.h"

namespace {

// Start value for the minimum in resetStatistics. It is the largest signed 32-bit number because a
// start of zero could never be undercut by a size.
constexpr uint32_t SMALLEST_START = 0x7FFFFFFF;
constexpr uint8_t SERVER_FUNCTION_ENHANCED = 6;
constexpr uint8_t SERVER_FUNCTION_ARCHIVE_QUERY = 9;
constexpr uint8_t COMPRESSION_CLIENT_DECIDES = 3;
constexpr uint8_t COMPRESSION_ON = 1;

// The attributes carry the binding as an untyped pointer, so this is the one cast back to the
// policy type. It may be null, and the helpers below test for that before they look at a copy
// group.
const pmMgmtClass *classOf(const Attrib *attrib) { return static_cast<const pmMgmtClass *>(attrib->managementClass); }

// The storage destination of the copy group of the binding, or NULL.
const char *destinationOf(const Attrib *attrib, bool archive) {
  const pmMgmtClass *mc = classOf(attrib);
  // A null destination is a normal answer, not an error: flushFirst then leaves out its test for a
  // changed destination, and queue does not record one.
  if (mc == nullptr) return nullptr;
  if (archive) return mc->archiveGroup != nullptr ? mc->archiveGroup->destination : nullptr;
  return mc->backupGroup != nullptr ? mc->backupGroup->destination : nullptr;
}

// These two lists decide which copy group supplies the serialization of an item. A kind in neither
// list keeps TXN_SERIAL_NONE, and so does a kind whose copy group is missing from the class.
bool backupGroupKind(uint32_t kind) { return kind == 1 || kind == 2 || kind == 4 || kind == 23; }
bool archiveGroupKind(uint32_t kind) { return kind == 6 || kind == 24 || kind == 25 || kind == 28 || kind == 29; }

uint8_t serializationOf(const Attrib *attrib, uint32_t kind) {
  const pmMgmtClass *mc = classOf(attrib);
  if (mc == nullptr) return TXN_SERIAL_NONE;
  uint8_t value = TXN_SERIAL_NONE;
  if (backupGroupKind(kind) && mc->backupGroup != nullptr) value = mc->backupGroup->serialization;
  if (archiveGroupKind(kind) && mc->archiveGroup != nullptr) value = mc->archiveGroup->serialization;
  // A directory cannot be read under a lock: shared static becomes shared dynamic.
  if (kind == TXN_KIND_DIRECTORY && value == TXN_SERIAL_SHARED_STATIC) value = TXN_SERIAL_SHARED_DYNAMIC;
  return value;
}

bool isZero64(kvUint64_t a) { return a.hi == 0 && a.lo == 0; }

// The server's setting outranks the client's wish. With server value 3 the client decides, so a
// wish of true gives 2 and false gives 0. With 1 the state is 2 even if the client does not want
// compression, and with any other value it is 0.
uint8_t compressStateFor(Sess_o *sess, bool clientCompresses) {
  uint8_t server = sess->sessGetUint8(sess, SESS_KEY_COMPRESSION);
  bool on = server == COMPRESSION_CLIENT_DECIDES ? clientCompresses : server == COMPRESSION_ON;
  return static_cast<uint8_t>(on ? 2 : 0);
}

// Clears only the figures of the operation. The queue's own count and byteTotal are separate and
// are reset by the callers that empty the list.
void resetStatistics(TxnList *list) {
  list->smallestSent = pkMake64(SMALLEST_START);
  list->largestSent = zero64Const;
  list->totalSent = zero64Const;
  list->totalRead = zero64Const;
  list->committedCount = 0;
}

}  // namespace

// Ends the operation: the list is given up and the error reported with 71.
static int failOperation(TxnList *list, int rc) {
  // The list is emptied before the callback runs, so the callback finds no queued items any more.
  // The failure record lives in the list itself and not in the pool, so it outlasts the abort.
  tlAbort(list);
  list->failure = baFailureRecord{0, 0, static_cast<uint32_t>(rc)};
  (void)baCallBack(list->callback, BA_CB_OPERATION_FAILED, &list->failure, list->callbackData);
  return rc;
}

// ---- Life cycle -----------------------------------------------------------------------

TxnList *tlNewTransaction(Sess_o *sess, baCallback_t callback, uint32_t sparseFlag, void *callbackData) {
  // The zero fill matters: items, sparseTrees, the counters and txnOpen rely on starting at zero.
  // The two pool handles are set by hand below because their unused state is MEMPOOL_INVALID.
  auto *list = static_cast<TxnList *>(KVO_CALLOC(1, sizeof(TxnList)));
  if (list == nullptr) return nullptr;
  clientOptions *options = sess->sessGetOptions(sess);
  list->session = sess;
  list->callback = callback;
  list->callbackData = callbackData;
  list->txnType = TXN_TYPE_INCREMENTAL;
  list->txnRecord.kind = BA_PROGRESS_TXN;
  // No pool is made here. The first request that finds the pool invalid makes queue call tlInit.
  list->pool = MEMPOOL_INVALID;
  list->sparsePool = MEMPOOL_INVALID;
  list->sparseFlag = sparseFlag;
  list->mediaAnswer = options->tapePrompt ? BA_MEDIA_ASK : BA_MEDIA_INFORM;
  list->compressState = compressStateFor(sess, options->compression != bFalse);
  list->compressAlways = options->compressal != bFalse ? 1 : 0;
  resetStatistics(list);
  bool enhanced = sess->sessTestFuncMap(sess, SERVER_FUNCTION_ENHANCED) != bFalse;
  cliType_t kind = ctCLAPI;
  // If the client type cannot be read, the client counts as not being space management, and
  // enhancedAbort then depends on the server function alone.
  bool spaceManagement = optGetClientType(optGetThreadOptionObjectP(), &kind) == 0 && kind == ctCLSpaceMGT;
  list->serverTimeout = enhanced ? sess->sessGetUint32(sess, SESS_KEY_SERVER_TIMEOUT) : 0;
  list->enhancedAbort = enhanced && !spaceManagement ? 1 : 0;
  list->useBeginEnhanced = enhanced ? 1 : 0;
  list->confirm = kvCreateConfirmSettings(options->compression != bFalse ? 1 : 0, list->serverTimeout,
                                          sess->sessGetBool(sess, SESS_KEY_LARGE_BUFFERS) != bFalse ? 1 : 0);
  list->ids = new_idObject();
  // The list is already complete enough for the normal teardown here, so a failure of either
  // allocation takes the same path as the end of a list's life.
  if (list->confirm == nullptr || list->ids == nullptr) {
    tlDeleteTransaction(list);
    return nullptr;
  }
  kvSetupConfirmThresholds(list->confirm);
  return list;
}

// Sets the limits of a batch and makes one item slot for each object allowed. It must run before
// the first request, since queueing writes straight into items[count]. The old array goes without
// a look at count, so call it only while nothing is queued. A null return means either no memory
// or a maxObjects of zero.
TxnBlock *tlInitialzeEx(TxnList *list, uint32_t byteLimit, uint16_t maxObjects, uint8_t verbosity) {
  list->byteLimit = byteLimit;
  list->maxObjects = maxObjects;
  list->verbosity = verbosity;
  if (list->items != nullptr) KVO_FREE(list->items);
  list->items = maxObjects != 0 ? static_cast<TxnBlock *>(KVO_CALLOC(maxObjects, sizeof(TxnBlock))) : nullptr;
  return list->items;
}

int tlInit(TxnList *list) {
  // The old pool goes first because the queued file specs and descriptions live in it. Resetting
  // count straight afterwards keeps the item array from being read with pointers into the
  // destroyed pool.
  tlDestroyMP(list);
  list->count = 0;
  list->extraCount = 0;
  list->byteTotal = zero64Const;
  list->lastDest = nullptr;
  list->spaceName = nullptr;
  list->txnOpen = 0;
  list->pool = mpCreate(TL_POOL_CHUNK_KB);
  return list->pool == MEMPOOL_INVALID ? RC_NO_MEMORY : 0;
}

// Can be called repeatedly, as the handle is marked invalid. lastDest is a string inside the pool,
// so it has to be cleared together with it; otherwise the next flushFirst would compare against
// freed memory. The count is left alone, so callers that give up the items must reset it
// themselves.
void tlDestroyMP(TxnList *list) {
  if (list->pool != MEMPOOL_INVALID) mpDestroy(list->pool);
  list->pool = MEMPOOL_INVALID;
  list->lastDest = nullptr;
  list->spaceName = nullptr;
}

void tlDeleteTransaction(TxnList *list) {
  if (list == nullptr) return;
  // Both pools go before the list structure, since their handles are stored in it. The strings of
  // the items need no separate release because they belong to the pool.
  tlDestroyMP(list);
  SpTrDestroy(list);
  if (list->items != nullptr) KVO_FREE(list->items);
  kvDestroyConfirmSettings(list->confirm);
  if (list->ids != nullptr) delete_idObject(list->ids);
  KVO_FREE(list);
}

// Empties the list and drops the solver's trees, yet keeps the limits, the item array, the session
// and the callbacks, so the same list can take requests again. Nothing is reported here;
// failOperation adds the report where one is due.
void tlAbort(TxnList *list) {
  SpTrDestroy(list);
  tlDestroyMP(list);
  list->count = 0;
  list->extraCount = 0;
  list->byteTotal = zero64Const;
  resetStatistics(list);
  list->retryCount = 0;
  list->skippedFor11 = 0;
  list->spaceCallback = nullptr;
  // The flag is cleared before the abort vote is sent, so a second tlAbort sends no second vote.
  // The result of the vote is ignored, as the operation is being given up anyway.
  if (list->txnOpen) {
    list->txnOpen = 0;
    uint8_t vote = TXN_VOTE_ABORT, reason = 3;
    (void)cuEndTxn(list->session, &vote, &reason);
  }
}

// The wish passes through the server's rule again, so compress = 1 has no effect when the server
// forbids compression. Items already queued keep the state that was copied into them.
void tlSetCompressStates(TxnList *list, uint8_t compress, uint32_t compressAlways) {
  list->compressState = compressStateFor(list->session, compress != 0);
  list->compressAlways = compressAlways;
}

void tlSetTxnType(TxnList *list, uint8_t type) { list->txnType = type; }
void tlSetSparseTree(TxnList *list, uint32_t flag) { list->sparseFlag = flag; }
idObject *tlGetIdObject(TxnList *list) { return list->ids; }
Sess_o *tlGetSessP(TxnList *list) { return list->session; }
// Gives out a pointer into the list itself, so it is valid only until tlDeleteTransaction.
uint32_t *tlGetbmLL(TxnList *list) { return &list->reservedWord; }

// ---- Queueing -----------------------------------------------------------------------------

namespace {

bool longNames(const fileSpec_t *spec) { return spec->longNameInfo == 2 || spec->longNameInfo == 4; }

// A spec with long names needs one more free place than a plain one. With maxObjects 10 and count
// 9, a plain request still fits since 9 < 10, but a long-name request finds the list full since 9
// + 0 + 1 >= 10. Each rename noted in extraCount brings that point forward by one.
bool listFull(const TxnList *list, const fileSpec_t *spec) {
  if (longNames(spec)) return list->count + list->extraCount + 1 >= list->maxObjects;
  return list->count >= list->maxObjects;
}

bool flushFirst(const TxnList *list, const fileSpec_t *spec, kvUint64_t estimate, const char *destination) {
  // Reaching the limit exactly still fits. With a limit of 1000 and 600 queued, an estimate of 400
  // joins the batch, while 401 flushes first.
  if (Cmp64(Add64(list->byteTotal, estimate), pkMake64(list->byteLimit)) > 0) return true;
  if (listFull(list, spec)) return true;
  // Only a request with data can force a flush for its destination. Directories queued by
  // tlBackObj have a zero estimate and so can ride along in a batch for any destination.
  return !isZero64(estimate) && list->lastDest != nullptr && destination != nullptr &&
         std::strcmp(destination, list->lastDest) != 0;
}

// Fills the next item; 0 or 102.
int initializeTxnItem(TxnList *list, uint32_t kind, const fileSpec_t *spec, const Attrib *attrib,
                      const char *description, kvUint64_t estimate, uint32_t newClassId, kvUint64_t objectId) {
  // The slot is written before the request is accepted. count has not moved yet, so a request that
  // is refused or fails leaves a slot that the next request simply overwrites.
  TxnBlock *item = &list->items[list->count];
  std::memset(item, 0, sizeof *item);
  item->kind = kind;
  // The spec and the description are copied into the list's pool, so the caller may change or
  // release its own after the call. The attributes are copied as a plain structure, so what they
  // point to, such as the management class, must stay valid while the item is queued.
  item->fileSpec = fmMPCopyFileSpec(list->pool, spec);
  if (item->fileSpec == nullptr) return RC_NO_MEMORY;
  if (description != nullptr) {
    item->description = mpStrDup(list->pool, description);
    if (item->description == nullptr) return RC_NO_MEMORY;
  }
  if (attrib != nullptr) item->attrib = *attrib;
  item->newClassId = newClassId;
  item->objectId = objectId;
  item->mediaWait = list->verbosity != 0 ? 1 : 2;
  bool neverCompressed = kind == TXN_KIND_ARCHIVE_DELETE || kind == TXN_KIND_REBIND;
  // The test is strict: an estimate of 1024 bytes is left uncompressed, while 1025 takes the
  // list's state.
  item->compress = !neverCompressed && Cmp64(estimate, pkMake64(TL_COMPRESS_MINIMUM)) > 0 ? list->compressState : 0;
  item->serialization = attrib != nullptr ? serializationOf(attrib, kind) : 0;
  return 0;
}

// Who may back an object up in a selective list.
bool authToBackup(TxnList *list, const Attrib *attrib) {
  const char *owner = list->session->sessGetString(list->session, SESS_KEY_OWNER);
  // A session without an owner name is not restricted, so every object passes. Otherwise the
  // object must belong to the user running the process, or be one of the distributed mounts tested
  // below.
  if (owner == nullptr || *owner == '\0') return true;
  if (attrib->owner == static_cast<uint32_t>(getuid())) return true;
  bool distributedMount = (attrib->type & FIO_POSITION_MASK) == FIO_POSITION_DFS_MOUNT &&
                          (attrib->fileSystemKind == 4 || attrib->fileSystemKind == 7);
  if (distributedMount) return true;
  if (Trace[TR_TXN]) trPrintf(TRACE_SRC, "AuthToBackup: not the user's own object\n");
  return false;
}

// Kinds for which tlBackObj estimates a size. They are also the ones that a selective backup
// checks for owner, exclusion and copy group.
bool dataKind(uint32_t kind) { return kind == 1 || kind == 4 || kind == 23 || kind == 30; }

// The refusal of a request, 0 when it may be queued.
int refusal(TxnList *list, uint32_t kind, const Attrib *attrib, bool archive) {
  // The attributes are read without a null test, so a refusable request must bring them. For a
  // backup the order decides which reason is reported: an object of another user that is also
  // excluded gets TL_NOT_OWNER.
  const pmMgmtClass *mc = classOf(attrib);
  bool excluded = (attrib->flags & ATTRIB_FLAG_BINDING_MASK) == 0;
  // Archives are judged by the copy group number alone; neither the owner nor the exclusion is
  // looked at on this path.
  if (archive) return attrib->copyGroupId == 0 ? TL_NO_ARCHIVE_GROUP : 0;
  if (list->txnType == TXN_TYPE_SELECTIVE) {
    if (dataKind(kind)) {
      if (!authToBackup(list, attrib)) return TL_NOT_OWNER;
      if (excluded) return TL_EXCLUDED;
      if (mc == nullptr || mc->backupGroup == nullptr) return TL_NO_BACKUP_GROUP;
    } else if (kind == TXN_KIND_DIRECTORY && excluded) {
      return TL_EXCLUDED;
    }
  } else if (list->txnType == TXN_TYPE_INCREMENTAL) {
    // An incremental backup needs a backup group for every kind, directories included, whereas a
    // selective one asks for it only for data kinds. Exclusion is not tested here.
    if (mc == nullptr || mc->backupGroup == nullptr) return TL_NO_BACKUP_GROUP;
  }
  return 0;
}

// Reports the refused item with 66: 0 to go on, or the answer that ends the
// operation.
int reportRefusal(TxnList *list, TxnBlock *item, int rc) {
  item->rc = rc;
  int answer = baCallBack(list->callback, BA_CB_FAILED, item, list->callbackData);
  // When the callback says to continue, the refusal turns into 0, so the caller of the queueing
  // function cannot tell it from success. Any other answer empties the list and is handed back as
  // it is, without the report with 71.
  if (answer == RC_CALLBACK_CONTINUE) return 0;
  tlAbort(list);
  return answer;
}

// An object whose missing parents cannot be named within the solver's
// buffers fails alone, reported with 66 and not queued.
int reportUnsolvable(TxnList *list, uint32_t kind, const fileSpec_t *spec, const Attrib *attrib) {
  // The item lives on the stack and borrows the caller's spec, because nothing is queued and the
  // list's pool may not exist yet.
  TxnBlock item{};
  item.kind = kind;
  item.fileSpec = const_cast<fileSpec_t *>(spec);
  if (attrib != nullptr) item.attrib = *attrib;
  return reportRefusal(list, &item, RC_PATH_TOO_LONG);
}

// Sparse solving for a request: 0 to go on queueing, 1 when the directory
// itself was solved (nothing more to queue), or the result that ends the
// call (already handled).
int solveFor(TxnList *list, uint32_t kind, fileSpec_t *spec, const Attrib *attrib, const char *description,
             bool archive, int *result) {
  *result = 0;
  // The solver renames the spec it is given to each missing directory in turn. It therefore works
  // on a copy in a pool of its own, and the caller's spec still names the object when it is
  // queued.
  int pool = mpCreate(TL_POOL_CHUNK_KB);
  fileSpec_t *copy = pool != MEMPOOL_INVALID ? fmMPCopyFileSpec(pool, spec) : nullptr;
  if (copy == nullptr) {
    if (pool != MEMPOOL_INVALID) mpDestroy(pool);
    *result = RC_NO_MEMORY;
    return -1;
  }
  bool solvedItself = false;
  int rc = 0;
  // The solver looks only at the path part of a spec. Joining both parts makes the directory
  // itself count as a parent: "/home/u" and "/docs" become the path "/home/u/docs", so docs is
  // sent by the solver as well.
  if (archive && kind == TXN_KIND_ARCHIVE_DIRECTORY) {
    char path[TL_SOLVE_NAME_SIZE];
    int n = std::snprintf(path, sizeof path, "%s%s", copy->hl != nullptr ? copy->hl : "",
                          copy->ll != nullptr ? copy->ll : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) rc = RC_PATH_TOO_LONG;
    else if (fmSetPathName(copy, path) != 0) rc = RC_NO_MEMORY;
    solvedItself = true;
  }
  if (rc == 0)
    rc = tlSolveSparseTree(list, list->session, copy, archive ? TL_SOLVE_ARCHIVE : TL_SOLVE_BACKUP, description);
  // Directories queued by the solver were copied into the list's pool, so this temporary pool is
  // no longer needed.
  mpDestroy(pool);
  // A path that is too long concerns this object only. If the callback continues, *result is 0
  // while the return value is -1: the caller reports success and queues nothing. That is why the
  // two values are kept apart.
  if (rc == RC_PATH_TOO_LONG) {
    *result = reportUnsolvable(list, kind, spec, attrib);
    return -1;
  }
  if (rc != 0) {
    *result = failOperation(list, rc);
    return -1;
  }
  // With name space 7 a solved directory is still queued by the caller as well. Backups never get
  // 1, since solvedItself is set only for archive directories.
  return solvedItself && spec->nameSpace != 7 ? 1 : 0;
}

// What the public queueing calls pass to queue, so that one routine can keep the order of
// flushing, filling, refusing and counting for all of them.
struct QueueRequest {
  uint32_t kind;
  fileSpec_t *spec;
  const Attrib *attrib;
  const char *description;
  uint32_t newClassId;
  kvUint64_t objectId;
  bool archive;
  // Set for backup and archive requests. It turns on the refusal check and lets size and
  // destination force a flush; deletions and rebinds leave it off and are tested with a zero
  // estimate.
  bool refusable;
  // Lets a spec marked for renaming take up an extra place in listFull.
  bool countsRename;
};

// Steps 2 to 6 of queueing; *queued (when given) tells whether the request
// went into the list (a flush before it may have emptied the list).
int queue(TxnList *list, const QueueRequest &request, kvUint64_t estimate, bool *queued = nullptr) {
  const char *destination = request.attrib != nullptr ? destinationOf(request.attrib, request.archive) : nullptr;
  // 3.
  bool fullTest = request.refusable ? flushFirst(list, request.spec, estimate, destination)
                                    : flushFirst(list, request.spec, zero64Const, nullptr);
  if (fullTest) {
    int rc = PrivFlush(list);
    if (rc != 0) return failOperation(list, rc);
  }
  // An invalid pool means a fresh batch. tlInit also zeroes count and byteTotal, so it has to come
  // after the flush and before the estimate is added, or the new request would be lost from the
  // total.
  if (list->pool == MEMPOOL_INVALID && tlInit(list) != 0) return failOperation(list, RC_NO_MEMORY);
  // An archive request counts in the total even when it is refused below.
  if (request.archive) list->byteTotal = Add64(list->byteTotal, estimate);
  // 4.
  int rc = initializeTxnItem(list, request.kind, request.spec, request.attrib, request.description, estimate,
                             request.newClassId, request.objectId);
  if (rc != 0) return failOperation(list, rc);
  TxnBlock *item = &list->items[list->count];
  // 5.
  if (request.refusable) {
    int refused = refusal(list, request.kind, request.attrib, request.archive);
    if (refused != 0) return reportRefusal(list, item, refused);
  }
  // 6.
  list->count++;
  if (queued != nullptr) *queued = true;
  if (request.countsRename && request.spec->doRename == 1) list->extraCount++;
  if (!request.archive) list->byteTotal = Add64(list->byteTotal, estimate);
  // The first item with data and a known destination fixes the destination of the batch. The name
  // is copied into the pool, so it disappears with tlDestroyMP and the next batch can choose anew.
  if (request.refusable && !isZero64(estimate) && list->lastDest == nullptr && destination != nullptr) {
    list->lastDest = mpStrDup(list->pool, destination);
    if (list->lastDest == nullptr) return failOperation(list, RC_NO_MEMORY);
  }
  return 0;
}

}  // namespace

namespace {
int noteQueuedDirectory(TxnList *list, const fileSpec_t *spec, const Attrib *attrib);
}  // namespace

int tlBackObj(TxnList *list, uint32_t kind, fileSpec_t *spec, const Attrib *attrib) {
  // 1.
  if (list->sparseFlag && kind != TXN_KIND_EXPIRE) {
    int result = 0;
    if (solveFor(list, kind, spec, attrib, nullptr, false, &result) < 0) return result;
  }
  // 2.
  kvUint64_t estimate = zero64Const;
  // Other kinds keep a zero estimate, so they add nothing to the byte total and never set the
  // destination of the batch.
  if (dataKind(kind)) fioApproxSize(&estimate, attrib);
  QueueRequest request{kind, spec, attrib, nullptr, 0, zero64Const, false, true,
                       list->txnType == TXN_TYPE_INCREMENTAL};
  bool queued = false;
  int rc = queue(list, request, estimate, &queued);
  // A directory queued while missing parents are solved is one the solver
  // must not send again for the objects below it.
  if (rc == 0 && list->sparseFlag && kind == TXN_KIND_DIRECTORY && queued)
    rc = noteQueuedDirectory(list, spec, attrib);
  return rc;
}

int tlArchFile(TxnList *list, uint32_t kind, fileSpec_t *spec, const Attrib *attrib, const char *description) {
  if (list->sparseFlag) {
    int result = 0;
    int solved = solveFor(list, kind, spec, attrib, description, true, &result);
    if (solved < 0) return result;
    // The solver has already queued the directory; going on would send it a second time.
    if (solved == 1) return 0;
  }
  kvUint64_t estimate = zero64Const;
  // Unlike tlBackObj, every kind is estimated here, archived directories included.
  fioApproxSize(&estimate, attrib);
  QueueRequest request{kind, spec, attrib, description, 0, zero64Const, true, true, false};
  return queue(list, request, estimate);
}

// The object to delete is named by its 64-bit id, put together from the two halves. The request is
// not refusable and has no size, so queueing also accepts a null attrib.
int tlArchDel(TxnList *list, fileSpec_t *spec, const Attrib *attrib, uint32_t idHigh, uint32_t idLow) {
  QueueRequest request{TXN_KIND_ARCHIVE_DELETE, spec, attrib, nullptr, 0, pkSet64(idHigh, idLow), false, false,
                       false};
  return queue(list, request, zero64Const);
}

int tlBackRebind(TxnList *list, fileSpec_t *spec, const Attrib *attrib, uint32_t newClassId) {
  QueueRequest request{TXN_KIND_REBIND, spec, attrib, nullptr, newClassId, zero64Const, false, false, true};
  return queue(list, request, zero64Const);
}

// ---- Flushing ----------------------------------------------------------------------------------

int tlFlush(TxnList *list) {
  // Sends what is queued but keeps the solver's trees, so directories already handled are not
  // looked up again later in the same operation. A failure ends the operation.
  int rc = PrivFlush(list);
  return rc != 0 ? failOperation(list, rc) : 0;
}

namespace {

void traceStatistics(const TxnList *list) {
  if (!Trace[TR_TXN] || list->committedCount == 0) return;
  trPrintf(TRACE_SRC, "Objects committed: %u, smallest %u, largest %u, sent %u:%u, read %u:%u\n",
           list->committedCount, list->smallestSent.lo, list->largestSent.lo, list->totalSent.hi,
           list->totalSent.lo, list->totalRead.hi, list->totalRead.lo);
  if (list->committedCount > 1)
    trPrintf(TRACE_SRC, "Average sent: %.0f\n", Div64byU32(list->totalSent, list->committedCount));
  // The threshold also keeps the divisor away from zero. With 1000 bytes read and 250 sent, the
  // result is 100 - 250 / (1000 / 100) = 75.0%.
  if (Cmp64(list->totalRead, pkMake64(100)) > 0)
    trPrintf(TRACE_SRC, "Compression: %.1f%%\n",
             100.0 - Div64byU32(list->totalSent, 1) / (Div64byU32(list->totalRead, 1) / 100.0));
}

}  // namespace

// Flushes the rest and closes the operation. The statistics have to be traced before they are
// reset, and only a good flush traces them. On failure the resets are left to failOperation.
int tlEnd(TxnList *list) {
  SpTrDestroy(list);
  int rc = PrivFlush(list);
  if (rc == 0) traceStatistics(list);
  // An object skipped for this reason makes the whole operation end with 11, even if the last
  // flush went well, and it replaces any other result of that flush.
  if (list->skippedFor11 == TL_SKIPPED_FOR_11) rc = TL_SKIPPED_FOR_11;
  tlDestroyMP(list);
  if (rc != 0) return failOperation(list, rc);
  list->byteTotal = zero64Const;
  list->count = 0;
  list->extraCount = 0;
  resetStatistics(list);
  list->retryCount = 0;
  list->skippedFor11 = 0;
  list->spaceCallback = nullptr;
  return 0;
}

// ---- Missing parent directories ---------------------------------------------------------------

void SpTrDestroy(TxnList *list) {
  // The entries live in sparsePool but the trees do not, so each tree is destroyed while its entry
  // can still be read, and the pool goes last. A second call finds an empty list and does nothing.
  for (tlSparseTree *entry = list->sparseTrees; entry != nullptr; entry = entry->next) dtDestroy(entry->tree);
  list->sparseTrees = nullptr;
  if (list->sparsePool != MEMPOOL_INVALID) mpDestroy(list->sparsePool);
  list->sparsePool = MEMPOOL_INVALID;
}

namespace {

// Finds the tree of the spec's file space or makes one, so directories with equal paths in
// different file spaces stay apart.
DirTree *sparseTreeFor(TxnList *list, const fileSpec_t *spec) {
  for (tlSparseTree *entry = list->sparseTrees; entry != nullptr; entry = entry->next)
    if (entry->fsID == spec->fsID) return entry->tree;
  if (list->sparsePool == MEMPOOL_INVALID) list->sparsePool = mpCreate(TL_POOL_CHUNK_KB);
  if (list->sparsePool == MEMPOOL_INVALID) return nullptr;
  auto *entry = static_cast<tlSparseTree *>(mpAlloc(list->sparsePool, sizeof(tlSparseTree)));
  if (entry == nullptr) return nullptr;
  entry->tree = dtCreate(spec->fsID, spec->fs);
  if (entry->tree == nullptr) return nullptr;
  // The entry is linked only after its tree exists, so the list never holds an entry without a
  // tree.
  entry->fsID = spec->fsID;
  entry->next = list->sparseTrees;
  list->sparseTrees = entry;
  return entry->tree;
}

// The node name queries are asked for: NODENAME.
const char *queryNode(Sess_o *sess) {
  clientOptions *options = sess->sessGetOptions(sess);
  return options->machineName[0] != '\0' ? options->machineName : sess->sessGetString(sess, SESS_KEY_NODE);
}

// Enters a queued directory into the solver's tree of its file space: 0,
// or 102 (the operation fails). A name too long for the solver's buffers
// is left out: the solver then refuses the objects below it itself.
int noteQueuedDirectory(TxnList *list, const fileSpec_t *spec, const Attrib *attrib) {
  char path[TL_SOLVE_NAME_SIZE];
  int n = std::snprintf(path, sizeof path, "%s%s", spec->hl != nullptr ? spec->hl : "",
                        spec->ll != nullptr ? spec->ll : "");
  // An empty path has nothing to enter and is left out too, without an error.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return 0;
  DirTree *tree = sparseTreeFor(list, spec);
  if (tree == nullptr || dtInsDir(tree, path, attrib, nullptr) < 0) {
    SpTrDestroy(list);
    return failOperation(list, RC_NO_MEMORY);
  }
  return 0;
}

}  // namespace

int tlSolveSparseTree(TxnList *list, Sess_o *sess, fileSpec_t *spec, int kind, const char *description) {
  if (!list->sparseFlag) return 0;
  // 1.
  DirTree *tree = sparseTreeFor(list, spec);
  if (tree == nullptr) {
    SpTrDestroy(list);
    return RC_NO_MEMORY;
  }
  // The object's own path stays as it was while spec names each directory.
  char objectPath[TL_SOLVE_NAME_SIZE];
  // The path is copied out first because fmSetPathName below replaces spec->hl in every round.
  const char *hl = spec->hl != nullptr ? spec->hl : "";
  if (std::strlen(hl) >= sizeof objectPath) return RC_PATH_TOO_LONG;
  std::strcpy(objectPath, hl);
  for (;;) {
    // 2.
    char prefix[TL_SOLVE_NAME_SIZE];
    // Each round enters its directory into the tree before asking again, which is what moves the
    // loop forward and ends it. Later objects below the same directories find them there and cause
    // no new query.
    if (dtFindMissingDir(tree, objectPath, prefix) == 0 || prefix[0] == '\0') return 0;
    // 3.
    char fullName[TL_SOLVE_NAME_SIZE], leaf[TL_SOLVE_LEAF_SIZE], parent[TL_SOLVE_NAME_SIZE];
    // The leaf keeps its delimiter: "/home/u/docs" splits into parent "/home/u" and leaf "/docs",
    // while "/home" gives an empty parent and leaf "/home".
    const char *last = std::strrchr(prefix, spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/');
    if (last == nullptr) last = prefix;
    // Built only to measure the file space and the directory together. A name that does not fit
    // ends the solving for this object before anything is cut short.
    int n = std::snprintf(fullName, sizeof fullName, "%s%s", spec->fs != nullptr ? spec->fs : "", prefix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof fullName || std::strlen(last) >= sizeof leaf)
      return RC_PATH_TOO_LONG;
    std::strcpy(leaf, last);
    std::memcpy(parent, prefix, static_cast<size_t>(last - prefix));
    parent[last - prefix] = '\0';
    if (fmSetPathName(spec, parent) != 0 || fmSetFileName(spec, leaf) != 0) return RC_NO_MEMORY;
    Attrib attrib{};
    // A directory whose attributes cannot be read ends the solving without an error, and the
    // object itself is still queued. The directory is not entered in the tree.
    if (fioGetAttrib(spec, &attrib, 1) != 0) return 0;
    PolicyObject *policy = sess->sessGetPolicy(sess);
    // The binding is needed before queueing, because the refusal check reads the copy group from
    // these attributes.
    if (policy != nullptr) pbDirBind(policy, &attrib, kind == TL_SOLVE_ARCHIVE ? 3 : 0);
    if (dtInsDir(tree, prefix, &attrib, nullptr) < 0) {
      SpTrDestroy(list);
      return RC_NO_MEMORY;
    }
    // 4.
    bool held = false;
    // An archive asks only if the server supports the query. Without it held stays false, so each
    // missing directory is archived once per tree.
    if (kind == TL_SOLVE_BACKUP || sess->sessTestFuncMap(sess, SERVER_FUNCTION_ARCHIVE_QUERY) != bFalse) {
      Attrib stored{};
      ServerAttrib server{};
      int rc = hlQryOneObj(sess, kind, spec, 1, queryNode(sess), "*", 1, &stored, &server, description);
      // Nothing found is the expected answer for a missing directory and leads on to sending it.
      // Any other error ends the solving.
      if (rc != 0 && rc != RC_NOTHING_FOUND) {
        if (rc == RC_NO_MEMORY) SpTrDestroy(list);
        return rc;
      }
      held = rc == 0 && hlIsHeld(&server);
      // The query may have taken the server's spelling of the names.
      if (fmSetPathName(spec, parent) != 0 || fmSetFileName(spec, leaf) != 0) return RC_NO_MEMORY;
    }
    if (held) continue;
    // 5.
    baExaminedRecord examined{};
    examined.fileSpec = spec;
    (void)baCallBack(list->callback, BA_CB_EXAMINED, &examined, list->callbackData);
    // With the flag off, the nested call queues the directory directly instead of starting the
    // solver again. It is switched back on before the result is judged, so an error cannot leave
    // solving disabled.
    list->sparseFlag = 0;
    int rc = kind == TL_SOLVE_BACKUP ? tlBackObj(list, TXN_KIND_DIRECTORY, spec, &attrib)
                                     : tlArchFile(list, TXN_KIND_ARCHIVE_DIRECTORY, spec, &attrib, description);
    list->sparseFlag = 1;
    // A directory that was refused while the callback chose to continue returns 0 here, so the
    // loop goes on to the next one.
    if (rc != 0) return rc;
  }
}
