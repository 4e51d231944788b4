// The transaction list: the requests of one backup, archive or
// archive-deletion operation, batched into server transactions. Queueing
// decides when a batch is full (byte limit, the server's object maximum, a
// change of storage destination), refuses what the policy or the owner rule
// does not allow, and first sends the parent directories the server does
// not hold. A full batch goes to the commit loop, which sends it, judges
// every failure and server abort per object, and reopens a lost session.
#pragma once

#include <cstdint>

#include "backobj.h"
#include "kvuint64.h"

struct Sess_o;
struct idObject;
struct ConfirmSettings;

// Transaction types.
enum { TXN_TYPE_INCREMENTAL = 1, TXN_TYPE_SELECTIVE = 2, TXN_TYPE_ARCHIVE = 3, TXN_TYPE_ARCHIVE_DELETE = 5,
       TXN_TYPE_SPACE_MANAGEMENT = 6 };

// Kinds of the missing-parent solver.
enum { TL_SOLVE_ARCHIVE = 10, TL_SOLVE_BACKUP = 11 };

// Refusals of queueing.
enum { TL_NOT_OWNER = RC_NOT_OWNER, TL_NO_BACKUP_GROUP = RC_NO_BACKUP_COPY_GROUP, TL_EXCLUDED = RC_EXCLUDED,
       TL_NO_ARCHIVE_GROUP = RC_NO_ARCHIVE_COPY_GROUP };

enum {
  TL_POOL_CHUNK_KB = 4,
  TL_COMPRESS_MINIMUM = 1024,      // estimates above this are compressed
  TL_SOLVE_NAME_SIZE = 1024,       // a missing directory's full name, NUL included
  TL_SOLVE_LEAF_SIZE = 257,        // its last component, NUL included
  TL_RETRY_LIMIT = 3,              // reason 11/12 aborts judged before the operation ends
  TL_SKIP_SIZE = 307200,           // reason 11 without an average: larger objects are skipped
  TL_SKIPPED_FOR_11 = 11,
};

struct tlSparseTree {
  tlSparseTree *next;
  uint32_t fsID;
  DirTree *tree;
};

struct TxnList {
  Sess_o *session;
  baCallback_t callback;
  void *callbackData;
  baCallback_t spaceCallback;
  uint32_t txnType;
  baFailureRecord failure;
  baProgressRecord txnRecord;
  TxnBlock *items;
  uint16_t count;
  uint16_t extraCount;
  kvUint64_t byteTotal;
  int pool;
  char *lastDest;
  char *spaceName;
  uint32_t txnOpen;
  uint32_t byteLimit;
  uint16_t maxObjects;
  uint8_t verbosity;
  uint8_t compressState;
  uint32_t compressAlways;
  kvUint64_t smallestSent;
  kvUint64_t largestSent;
  uint32_t retryCount;
  kvUint64_t totalSent;
  uint32_t committedCount;
  kvUint64_t totalRead;
  uint32_t skippedFor11;
  uint32_t serverTimeout;
  uint32_t enhancedAbort;
  uint32_t mediaAlone;
  uint32_t useBeginEnhanced;
  uint32_t mediaAnswer;
  uint32_t mediaAsked;
  ConfirmSettings *confirm;
  uint32_t sparseFlag;
  tlSparseTree *sparseTrees;
  int sparsePool;
  idObject *ids;
  uint32_t reservedWord;
};

TxnList *tlNewTransaction(Sess_o *sess, baCallback_t callback, uint32_t sparseFlag, void *callbackData);
TxnBlock *tlInitialzeEx(TxnList *list, uint32_t byteLimit, uint16_t maxObjects, uint8_t verbosity);
int tlInit(TxnList *list);
void tlDeleteTransaction(TxnList *list);
int tlBackObj(TxnList *list, uint32_t kind, fileSpec_t *spec, const Attrib *attrib);
int tlArchFile(TxnList *list, uint32_t kind, fileSpec_t *spec, const Attrib *attrib, const char *description);
int tlArchDel(TxnList *list, fileSpec_t *spec, const Attrib *attrib, uint32_t idHigh, uint32_t idLow);
int tlBackRebind(TxnList *list, fileSpec_t *spec, const Attrib *attrib, uint32_t newClassId);
int tlFlush(TxnList *list);
int tlEnd(TxnList *list);
void tlAbort(TxnList *list);
void tlSetCompressStates(TxnList *list, uint8_t compress, uint32_t compressAlways);
void tlSetTxnType(TxnList *list, uint8_t type);
void tlSetSparseTree(TxnList *list, uint32_t flag);
idObject *tlGetIdObject(TxnList *list);
int tlSolveSparseTree(TxnList *list, Sess_o *sess, fileSpec_t *spec, int kind, const char *description);
void SpTrDestroy(TxnList *list);
void tlDestroyMP(TxnList *list);
Sess_o *tlGetSessP(TxnList *list);
uint32_t *tlGetbmLL(TxnList *list);

// ---- The commit loop ----------------------------------------------------------------

int PrivFlush(TxnList *list);
int PrivFlush2(TxnList *list);
int sendIt(TxnList *list, TxnBlock *item);
// The item's next state after a non-zero send result; *endResult is 0 or
// the result that ends the operation.
uint32_t findNextState(TxnList *list, TxnBlock *item, int *endResult);
// The item's next state after a server abort with reason; sentInPass is the
// number of objects sent in the aborted pass.
uint32_t findAbortState(TxnList *list, TxnBlock *item, uint8_t reason, uint32_t sentInPass, int *endResult);
// The media question: 907 wait, 144 skip, 101 stop, or the inform call's
// other answer.
enum { TL_MEDIA_WAIT = RC_MEDIA_WAIT, TL_MEDIA_SKIP = RC_MEDIA_SKIPPED };
int HandleMediaWaitCallBack(TxnList *list, TxnBlock *item);
uint32_t DetermineAbortMetric(TxnList *list, TxnBlock *item, uint8_t reason, int *endResult);
// The reopen callback of ReopenSess; argument is the list.
int tlHandleReopenCallBack(Sess_o *sess, int event, void *argument, const char *text);
