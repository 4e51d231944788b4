// The inbound acceptor. The object and its private data are one tracked
// block; the listening communication object lives in the acceptor's own
// pool, and each connection of the accept loop gets a pool of the same size.
#include "acceptor.h"

#include <cstring>

#include "mem.h"
#include "mempool.h"
#include "trace.h"

namespace {

// The pool of one communication object and its comm-info record: 2 KB.
int32_t acceptorPoolKB() { return (sizeofCommInfo() + 2227) / 1024; }

// Explicit information is loaded with TcpLoadCommObjOptions, so only these three TCP methods may
// carry it. loadOptions answers 156 for the others.
bool acceptsExplicitInfo(uint16_t method) {
  return method == COMM_METHOD_TCPIP || method == COMM_METHOD_TCPIP_OTHER || method == COMM_METHOD_SECURE_TCPIP;
}

// The method's options for comm: from info when given, else from the option
// values. 0, 156 for a method that takes no explicit information, 109
// without option values, or setCommInfo's code.
int loadOptions(acceptorPrivate_t *data, CommObj *comm, CommInfo *info) {
  // Explicit information wins over the option values, which are then not looked at, so an acceptor
  // built without option values still works when info is given.
  if (info != nullptr) {
    if (!acceptsExplicitInfo(data->method)) return RC_COMM_METHOD_UNSUPPORTED;
    TcpLoadCommObjOptions(comm, info);
    return 0;
  }
  if (data->optionValues == nullptr) return RC_BAD_PARAMETER;
  return setCommInfo(comm, data->optionValues, data->method);
}

// Accept failures after which waiting again cannot succeed: the listener is
// gone, or the user asked to stop.
bool endsTheLoop(int rc) { return rc == RC_COMM_FAILURE || rc == RC_ABORT_BY_USER; }

// Hands one accepted connection to the starter; on any failure the
// connection and its pool are given up.
void startSession(acceptorPrivate_t *data, acceptorStarter_t *starter, CommObj *comm, int pool) {
  if (Trace[TR_COMM]) trPrintf(TRACE_SRC, "Incoming connection accepted\n");
  // The record has its own allocation because the session may still use it after this function has
  // returned.
  auto *record = static_cast<acceptorSessionRecord_t *>(KVO_MALLOC(sizeof(acceptorSessionRecord_t)));
  if (record == nullptr) {
    trLogPrintf(TRACE_SRC, TR_GENERAL, "Error allocating %d bytes of memory.\n",
                static_cast<int>(sizeof(acceptorSessionRecord_t)));
    // Close before destroy: comm lives in the pool, so its close function and state are gone once
    // the pool is.
    comm->commClose(comm);
    mpDestroy(pool);
    return;
  }
  record->comm = comm;
  record->pool = pool;
  record->argument = data->argument;
  // From a successful start on, the connection, pool and record belong to the session. The starter
  // may have run it at once, so none of them may be touched here after a 0.
  int rc = starter->start(starter, data->sessionFunction, record, 0, "Session Function");
  if (rc != 0) {
    comm->commClose(comm);
    mpDestroy(pool);
    KVO_FREE(record);
    trLogPrintf(TRACE_SRC, TR_GENERAL, "Error %d starting session thread.\n", rc);
  }
}

}  // namespace

// Builds the pool, the object block and the listening object in that order, and each failure gives
// back what the earlier steps took. Nothing is loaded or opened yet: acceptorInit must succeed
// before acceptOne or acceptor is used.
AcceptorObj *new_AcceptorObj(acceptorSessionFunction_t function, void *argument, uint16_t method,
                             int32_t nonBlocking, clientOptions *optionValues) {
  // 1.
  int pool = mpCreate(acceptorPoolKB());
  if (pool == MEMPOOL_INVALID) {
    trLogPrintf(TRACE_SRC, TR_ERROR, "new_AcceptorObj: Error allocating memory pool\n");
    return nullptr;
  }
  // 2.
  auto *obj = static_cast<AcceptorObj *>(KVO_CALLOC(1, sizeof(AcceptorObj) + sizeof(acceptorPrivate_t)));
  if (obj == nullptr) {
    trLogPrintf(TRACE_SRC, TR_ERROR, "new_AcceptorObj: Error: Insufficient memory to allocate comm object.\n");
    mpDestroy(pool);
    return nullptr;
  }
  obj->acceptorInit = acceptorInit;
  obj->acceptOne = acceptOne;
  obj->acceptor = acceptor;
  obj->acceptorTerm = acceptorTerm;
  obj->acceptorGetValue = acceptorGetValue;
  // obj + 1 is the first byte behind the object, so KVO_FREE(obj) releases the private data too
  // and it must not be freed by itself.
  obj->privateData = reinterpret_cast<acceptorPrivate_t *>(obj + 1);
  acceptorPrivate_t *data = obj->privateData;
  data->sessionFunction = function;
  data->argument = argument;
  data->pool = pool;
  data->method = method;
  data->nonBlocking = nonBlocking;
  // Only the pointer is kept. loadOptions reads through it in acceptorInit and again for each
  // connection of the accept loop, so the options must live as long as the acceptor uses them.
  data->optionValues = optionValues;
  data->listening = commNewCommMethod(pool, nullptr);
  if (data->listening == nullptr) {
    trLogPrintf(TRACE_SRC, TR_ERROR, "new_AcceptorObj: Error: Insufficient memory to allocate comm object.\n");
    mpDestroy(pool);
    KVO_FREE(obj);
    return nullptr;
  }
  return obj;
}

void delete_AcceptorObj(AcceptorObj *obj) {
  if (obj == nullptr) return;
  acceptorPrivate_t *data = obj->privateData;
  // A listener still open is closed before its pool goes.
  if (data->listening != nullptr) data->listening->commTerminateInbound(data->listening);
  // The pool number is read from the private data, so the block that holds it is freed last.
  if (data->pool != MEMPOOL_INVALID) mpDestroy(data->pool);
  KVO_FREE(obj);
}

// The options go in between loading the method and starting to listen. A failure releases nothing;
// the caller still owns the object and ends it with delete_AcceptorObj.
int acceptorInit(AcceptorObj *obj, CommInfo *info) {
  acceptorPrivate_t *data = obj->privateData;
  CommObj *listening = data->listening;
  // 1.
  int rc = listening->commLoad(listening, data->method);
  if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_ERROR, "acceptorInit: Error %d loading comm object.\n", rc);
    return rc;
  }
  // 2.
  rc = loadOptions(data, listening, info);
  if (rc != 0) return rc;
  // 3.
  rc = listening->commInitInbound(listening);
  if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_ERROR, "acceptorInit: Error %d initializing comm object.\n", rc);
    return rc;
  }
  return 0;
}

// The target stays the caller's on failure too: it is neither closed nor freed here. The accept
// loop does not come through here but calls commAcceptInbound itself, with an object it has just
// built.
int acceptOne(AcceptorObj *obj, CommObj *target) {
  acceptorPrivate_t *data = obj->privateData;
  int rc = data->listening->commAcceptInbound(data->listening, target, data->nonBlocking);
  if (rc != 0) trLogPrintf(TRACE_SRC, TR_ERROR, "acceptOne: Error %d accepting inbound connection\n", rc);
  return rc;
}

// On success the caller owns the pool, and destroying it also takes the communication object. On
// every failure *comm is NULL and *pool is MEMPOOL_INVALID, so the caller has nothing to release.
int createInboundCommObject(acceptorPrivate_t *data, CommObj **comm, int *pool, CommInfo *info) {
  *comm = nullptr;
  *pool = mpCreate(acceptorPoolKB());
  if (*pool == MEMPOOL_INVALID) {
    trLogPrintf(TRACE_SRC, TR_ERROR, "createInboundCommObject: Error allocating memory pool\n");
    return RC_NO_MEMORY;
  }
  CommObj *created = commNewCommMethod(*pool, nullptr);
  if (created == nullptr) {
    trLogPrintf(TRACE_SRC, TR_ERROR, "createInboundCommObject: Error: Insufficient memory to allocate comm object.\n");
    mpDestroy(*pool);
    *pool = MEMPOOL_INVALID;
    return RC_NO_MEMORY;
  }
  int rc = created->commLoad(created, data->method);
  if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_ERROR, "createInboundCommObject: Error %d loading comm object.\n", rc);
  } else {
    rc = loadOptions(data, created, info);
  }
  // Failures of commLoad and of loadOptions meet here. No connection has been accepted yet, so
  // giving up the pool is enough.
  if (rc != 0) {
    mpDestroy(*pool);
    *pool = MEMPOOL_INVALID;
    return rc;
  }
  *comm = created;
  return 0;
}

// The loop has no successful end: it returns only a nonzero code, from the set-up of a connection
// or from an accept that endsTheLoop recognises. A session that cannot be started does not stop
// it. Information given for a method that takes none, for example, ends it with 156 in the first
// round, before any wait.
int acceptor(AcceptorObj *obj, acceptorStarter_t *starter, CommInfo *info) {
  acceptorPrivate_t *data = obj->privateData;
  for (;;) {
    // 1.
    CommObj *comm = nullptr;
    int pool = MEMPOOL_INVALID;
    int rc = createInboundCommObject(data, &comm, &pool, info);
    if (rc != 0) return rc;
    // 2.
    rc = data->listening->commAcceptInbound(data->listening, comm, data->nonBlocking);
    if (rc != 0) {
      trLogPrintf(TRACE_SRC, TR_ERROR, "Error %d accepting inbound connection\n", rc);
      // The unused communication object goes with its pool, before the code is judged, so both
      // ways out leave nothing behind. After -50 or 101 the loop ends; any other code costs only
      // this round, and the next one starts with a new pool.
      mpDestroy(pool);
      if (endsTheLoop(rc)) return rc;
      continue;
    }
    // 3.
    startSession(data, starter, comm, pool);
    // 4.
  }
}

// Stops the listening only. The object, its pool and the listening object remain until
// delete_AcceptorObj.
int acceptorTerm(AcceptorObj *obj) {
  CommObj *listening = obj->privateData->listening;
  int rc = listening->commTerminateInbound(listening);
  if (rc != 0) trLogPrintf(TRACE_SRC, TR_ERROR, "acceptorTerm: Error %d terminating connection\n", rc);
  return rc;
}

int acceptorGetValue(AcceptorObj *obj, uint8_t item, char *text) {
  if (item != ACCEPTOR_VALUE_ADDRESS && item != ACCEPTOR_VALUE_PORT) return 0;
  CommObj *listening = obj->privateData->listening;
  // The item number is passed on unchanged, so ACCEPTOR_VALUE_ADDRESS and ACCEPTOR_VALUE_PORT must
  // stay equal to the numbers commGetValue uses for the same values.
  return listening->commGetValue(listening, item, text);
}
