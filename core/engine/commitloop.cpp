// The commit loop: sends the batch of a transaction list, one server
// transaction per pass, judges each failed send and each server abort per
// object, and reopens a lost session (see txnlist.h).
#include <sys/time.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backverbs.h"
#include "kvtypes.h"
#include "mempool.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "sender.h"
#include "safepath.h"
#include "session.h"
#include "signon.h"
#include "timers.h"
#include "trace.h"
#include "txnlist.h"
#include "txnverbs.h"

namespace {

int sendItThrough(TxnList *list, TxnBlock *item, fioDirectoryCache *reading);

constexpr uint32_t MAX_ATTEMPTS = 5;
constexpr uint32_t ATTEMPTS_BEFORE_FIRST = 2;
constexpr uint8_t REASON_CLIENT_ABORT = 3;
constexpr int HOOK_LINE_SIZE = 80;

bool dataKind(uint32_t kind) {
  return kind == 1 || kind == 2 || kind == 6 || kind == 23 || kind == 24 || kind == 25 || kind == 28 || kind == 29;
}

uint32_t changingRetries(TxnList *list) {
  clientOptions *options = list->session->sessGetOptions(list->session);
  return options->maxRetries < 0 ? 0 : static_cast<uint32_t>(options->maxRetries);
}

int callBack(TxnList *list, int code, void *record) {
  return baCallBack(list->callback, code, record, list->callbackData);
}

// Gives the list up after an answer 101 of the callback.
int stopped(TxnList *list) {
  tlAbort(list);
  return RC_ABORT_BY_USER;
}

// The test hook after each EndTxn: the trace test flag ENDTXN turns the
// server's answer into an abort with its value as reason, or, with value 0,
// asks on the terminal.
void endTxnTestHook(uint8_t *vote, uint8_t *reason) {
  if (!trTestVec[TT_ENDTXN].on) return;
  if (trTestVec[TT_ENDTXN].value != 0) {
    *vote = TXN_VOTE_ABORT;
    *reason = static_cast<uint8_t>(trTestVec[TT_ENDTXN].value);
    return;
  }
  char line[HOOK_LINE_SIZE];
  std::fputs("\nAbort txn? (y/n):", stdout);
  std::fflush(stdout);
  if (std::fgets(line, sizeof line, stdin) == nullptr || (line[0] != 'y' && line[0] != 'Y')) return;
  *vote = TXN_VOTE_ABORT;
  std::fputs("\n   abortReasonCode:", stdout);
  std::fflush(stdout);
  if (std::fgets(line, sizeof line, stdin) != nullptr) *reason = static_cast<uint8_t>(std::atoi(line));
}

void countCommitted(TxnList *list, TxnBlock *item) {
  if (dataKind(item->kind)) {
    if (Cmp64(item->bytesSent, list->smallestSent) < 0) list->smallestSent = item->bytesSent;
    if (Cmp64(list->largestSent, item->bytesSent) < 0) list->largestSent = item->bytesSent;
    list->totalSent = Add64(list->totalSent, item->bytesSent);
    list->totalRead = Add64(list->totalRead, item->bytesRead);
    list->committedCount++;
  }
  if (list->retryCount > 0) list->retryCount--;
}

// Reports a failed item with 66 and marks it done; 101 when the callback
// stops the operation.
int reportFailed(TxnList *list, TxnBlock *item, uint32_t *remaining) {
  if (callBack(list, BA_CB_FAILED, item) == RC_ABORT_BY_USER) return stopped(list);
  item->state = TXN_STATE_DONE;
  (*remaining)--;
  return 0;
}

struct Pass {
  uint8_t vote = TXN_VOTE_COMMIT;
  uint8_t reason = 0;
  uint32_t sent = 0;
  kvUint64_t bytes = zero64Const;
  struct timeval start {};
  TxnBlock *ender = nullptr;  // the item whose result ended the pass
  uint32_t enderState = 0;
  TxnBlock *lastSent = nullptr;
  // The items the pass looked at, [first, end): the only ones it can have
  // sent, so the steps after it need not walk the whole list.
  uint32_t first = 0;
  uint32_t end = 0;
  // The directory of the objects sent last, kept while the next lie there.
  fioDirectoryCache *reading = nullptr;
};

// Whether the commit loop has nothing left to do with an item: it is
// neither waiting to be sent nor waiting to be reported as failed.
bool finished(const TxnBlock *item) { return !(item->state & (TXN_STATE_PENDING | TXN_STATE_FAILED)); }

// Whether an item is to fail before it is sent (step d).
bool failsBeforeSending(TxnList *list, const TxnBlock *item) {
  if (item->attempts >= MAX_ATTEMPTS) return true;
  if (item->rc != SD_OBJECT_CHANGED) return false;
  return item->serialization == TXN_SERIAL_STATIC ||
         (item->serialization == TXN_SERIAL_SHARED_STATIC && item->changeCount > changingRetries(list));
}

// Step h: the serialization rule for an object that changed while it was sent.
void judgeChange(TxnList *list, TxnBlock *item) {
  item->state |= TXN_STATE_SENT;
  if (item->rc == SD_OBJECT_CHANGED) {
    if (item->serialization == TXN_SERIAL_DYNAMIC) item->rc = 0;
    else if (item->serialization == TXN_SERIAL_STATIC) item->state |= TXN_STATE_FAILED;
  }
  if (item->rc == SD_OBJECT_CHANGED) item->changeCount++;
  else item->attempts++;
  if (item->rc == SD_OBJECT_CHANGED && item->serialization == TXN_SERIAL_SHARED_DYNAMIC &&
      item->changeCount > changingRetries(list))
    item->rc = 0;
}

enum class Step { next, endPass, result };

// One item of a pass (steps a to k). Step::result leaves the result in *rc.
Step passItem(TxnList *list, TxnBlock *item, Pass *pass, uint32_t *remaining, int *rc) {
  Sess_o *sess = list->session;
  // a.
  if (!(item->state & TXN_STATE_PENDING)) {
    if (!(item->state & TXN_STATE_FAILED)) return Step::next;
    if ((*rc = reportFailed(list, item, remaining)) != 0) return Step::result;
    return list->txnOpen ? Step::endPass : Step::next;
  }
  // b.
  if ((item->state & TXN_STATE_ALONE) && list->txnOpen) return Step::endPass;
  // c.
  if (pass->sent > 0) {
    if (item->state & TXN_STATE_FIRST) return Step::endPass;
    if (item->attempts > ATTEMPTS_BEFORE_FIRST) {
      item->state |= TXN_STATE_FIRST;
      return Step::next;
    }
  }
  // d.
  if (failsBeforeSending(list, item)) {
    item->state = TXN_STATE_FAILED;
    return Step::next;
  }
  // f.
  if (!list->txnOpen) {
    int begun = list->useBeginEnhanced ? cuBeginTxnEnhanced(sess, list->byteTotal.hi, list->byteTotal.lo)
                                       : cuBeginTxn(sess);
    if (begun > 0) tlAbort(list);
    if (begun != 0) {
      *rc = begun;
      return Step::result;
    }
    list->txnOpen = 1;
    GetTod(&pass->start);
  }
  // g.
  int answer = callBack(list, BA_CB_SEND_OBJECT, item);
  if (answer == RC_CALLBACK_CONTINUE) {
    item->rc = sendItThrough(list, item, pass->reading);
    if (item->rc == RC_ABORT_BY_USER) {
      *rc = stopped(list);
      return Step::result;
    }
  } else if (answer == RC_ABORT_BY_USER) {
    *rc = stopped(list);
    return Step::result;
  } else if (answer == BA_ANSWER_SKIP) {
    item->state |= TXN_STATE_FAILED;
  }
  // h.
  judgeChange(list, item);
  // i.
  pass->sent++;
  pass->bytes = Add64(pass->bytes, item->bytesSent);
  pass->lastSent = item;
  // j.
  if (item->rc != 0 || (list->count >= 2 && !(item->state & TXN_STATE_ALONE))) {
    if (callBack(list, BA_CB_SEND_DONE, item) == RC_ABORT_BY_USER) {
      *rc = stopped(list);
      return Step::result;
    }
  }
  // k.
  if (item->rc != 0) {
    int end = 0;
    pass->ender = item;
    pass->enderState = findNextState(list, item, &end);
    if (end != 0) {
      *rc = end;
      return Step::result;
    }
    // Also after a refused Confirm (157): the object's data stopped part-way,
    // and a commit would store that part as a version of the object.
    pass->vote = TXN_VOTE_ABORT;
    pass->reason = REASON_CLIENT_ABORT;
    return Step::endPass;
  }
  if (item->state & TXN_STATE_FAILED) {
    if ((*rc = reportFailed(list, item, remaining)) != 0) return Step::result;
    if (list->txnOpen) return Step::endPass;
  }
  return Step::next;
}

// Steps 3 to 6 after the items of a pass: 0 or the result that ends the run.
int endPass(TxnList *list, Pass *pass, uint32_t *remaining) {
  if (!list->txnOpen) return 0;
  Sess_o *sess = list->session;
  // 3.
  list->txnOpen = 0;
  uint8_t vote = pass->vote, reason = pass->reason;
  int rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) return rc;
  endTxnTestHook(&vote, &reason);
  struct timeval now;
  GetTod(&now);
  list->txnRecord = baProgressRecord{BA_PROGRESS_TXN, 0, pass->bytes, SubTod(&now, &pass->start), 0};
  if (callBack(list, BA_CB_PROGRESS, &list->txnRecord) == RC_ABORT_BY_USER) return stopped(list);
  TxnBlock *single = list->count == 1 ? &list->items[0]
                     : pass->lastSent != nullptr && (pass->lastSent->state & TXN_STATE_ALONE) ? pass->lastSent
                                                                                            : nullptr;
  if (single != nullptr && (single->state & TXN_STATE_SENT) && single->rc == 0) {
    single->rc = vote == TXN_VOTE_COMMIT ? 0 : RC_CONFIRM_NO;
    if (callBack(list, BA_CB_SEND_DONE, single) == RC_ABORT_BY_USER) return stopped(list);
  }
  // 4.
  if (vote == TXN_VOTE_COMMIT) {
    for (uint32_t i = pass->first; i < pass->end; i++) {
      TxnBlock *item = &list->items[i];
      if (!(item->state & TXN_STATE_SENT)) continue;
      item->state = TXN_STATE_DONE;
      (*remaining)--;
      if (callBack(list, BA_CB_COMMITTED, item) == RC_ABORT_BY_USER) return stopped(list);
      countCommitted(list, item);
    }
    return 0;
  }
  // 5.
  if (reason == REASON_CLIENT_ABORT) {
    if (pass->ender != nullptr && !(pass->ender->state & TXN_STATE_FAILED)) pass->ender->state = pass->enderState;
    for (uint32_t i = pass->first; i < pass->end; i++) list->items[i].state &= ~static_cast<uint32_t>(TXN_STATE_SENT);
    return 0;
  }
  // 6.
  list->mediaAlone = list->enhancedAbort == 0 ? 1 : 0;
  list->mediaAsked = 0;
  if (Trace[TR_TXN]) trPrintf(TRACE_SRC, "PrivFlush: the server aborted the transaction, reason %u\n", reason);
  for (uint32_t i = pass->first; i < pass->end; i++) {
    TxnBlock *item = &list->items[i];
    if (!(item->state & TXN_STATE_SENT)) continue;
    int end = 0;
    item->state = findAbortState(list, item, reason, pass->sent, &end);
    if (end != 0) return end;
  }
  return 0;
}

int flushPasses(TxnList *list, fioDirectoryCache *reading) {
  // 1.
  if (list->count == 0) return 0;
  uint32_t remaining = 0;
  for (uint32_t i = 0; i < list->count; i++) {
    TxnBlock *item = &list->items[i];
    // A run that follows a lost connection keeps what the server committed
    // before the loss: those items are never sent twice.
    if (item->state == TXN_STATE_DONE) continue;
    item->rc = 0;
    item->state = TXN_STATE_PENDING;
    remaining++;
  }
  list->txnOpen = 0;
  // 2. Each pass starts at the first item not yet finished: the items
  // before it never change again, and when aborts make every item go alone
  // a walk from the start each time would be quadratic in the list.
  uint32_t first = 0;
  while (remaining > 0) {
    while (first < list->count && finished(&list->items[first])) first++;
    Pass pass;
    pass.reading = reading;
    pass.first = first;
    pass.end = list->count;
    kvInitNumberOfConfirmsDone(list->confirm);
    kvStartTxnConfirmTimer(list->confirm);
    for (uint32_t i = first; i < list->count; i++) {
      int rc = 0;
      Step step = passItem(list, &list->items[i], &pass, &remaining, &rc);
      if (step == Step::result) return rc;
      if (step == Step::endPass) {
        pass.end = i + 1;
        break;
      }
    }
    int rc = endPass(list, &pass, &remaining);
    if (rc != 0) return rc;
  }
  // 7.
  return tlInit(list);
}

}  // namespace

int PrivFlush2(TxnList *list) {
  fioDirectoryCache reading;
  fioInitReadingCache(&reading);
  int rc = flushPasses(list, &reading);
  fioReleaseDirectoryCache(&reading);
  return rc;
}

int PrivFlush(TxnList *list) {
  int first = PrivFlush2(list);
  int rc = first;
  while (rc < 0) {
    list->txnOpen = 0;
    int reopened = ReopenSess(list->session, tlHandleReopenCallBack, list);
    if (reopened == RC_RECONNECT_FAILED) {
      tlAbort(list);
      return first;
    }
    if (reopened != 0) return reopened;
    rc = PrivFlush2(list);
  }
  return rc;
}

namespace {

// The objects' data is read through the directory cache for as long as
// they are sent; the specification never keeps it.
int sendObject(TxnList *list, TxnBlock *item, fioDirectoryCache *reading) {
  fileSpec_t *spec = item->fileSpec;
  bool lent = reading != nullptr && spec != nullptr && spec->directoryCache == nullptr;
  if (lent) spec->directoryCache = reading;
  int rc = sdSendObj(list->session, item, list->callback, list->callbackData, list->confirm, list->compressAlways,
                     list->ids);
  if (lent) spec->directoryCache = nullptr;
  return rc;
}

int sendItThrough(TxnList *list, TxnBlock *item, fioDirectoryCache *reading) {
  Sess_o *sess = list->session;
  item->bytesSent = zero64Const;
  bool directory = (item->attrib.type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY &&
                   (item->attrib.type & FIO_POSITION_MASK) != FIO_POSITION_SYMLINK;
  uint8_t objType = directory ? OBJ_TYPE_DIRECTORY : OBJ_TYPE_FILE;
  switch (item->kind) {
    case TXN_KIND_EXPIRE: return cuBackDel(sess, item->fileSpec, objType, item->attrib.copyGroupId);
    case TXN_KIND_ARCHIVE_DELETE: return cuArchDel(sess, item->objectId.hi, item->objectId.lo);
    case TXN_KIND_REBIND:
      return cuBackRebind(sess, item->fileSpec, objType, item->attrib.copyGroupId, item->newClassId);
    case 21:
      if ((item->attrib.wireFlags & 0x03) != 0) return 0;
      [[fallthrough]];
    case 1: case 2: case 4: case 6: case 9:
    case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32:
      return sendObject(list, item, reading);
    default:
      if (Trace[TR_TXN]) trPrintf(TRACE_SRC, "PrivFlush - Invalid kind %d\n", static_cast<int>(item->kind));
      return RC_UNEXPECTED_ERROR;
  }
}

}  // namespace

int sendIt(TxnList *list, TxnBlock *item) { return sendItThrough(list, item, nullptr); }

uint32_t findNextState(TxnList *, TxnBlock *item, int *endResult) {
  *endResult = 0;
  int rc = item->rc;
  if (rc < 0) {
    *endResult = rc;
    return TXN_STATE_END;
  }
  switch (rc) {
    case 101: case 102: case 113: case 114: case 115: case 131: case 136: case 154: case 156: case 500:
      *endResult = rc;
      return TXN_STATE_END;
    case 104: case 106: case 118: case 159: case 192: case 800: case 802: case 803:
      return TXN_STATE_FAILED;
    case RC_CONFIRM_NO:
      return TXN_STATE_PENDING;
    case SD_COMPRESSED_GREW:
      item->compress = 0;
      return TXN_STATE_PENDING | TXN_STATE_FIRST;
    default:
      return TXN_STATE_PENDING | TXN_STATE_FIRST;
  }
}

int HandleMediaWaitCallBack(TxnList *list, TxnBlock *item) {
  bool askedBefore = list->mediaAsked != 0;
  // 1.
  if (list->mediaAnswer == BA_MEDIA_ASK && !list->mediaAsked) {
    item->rc = 0;
    list->mediaAnswer = static_cast<uint32_t>(callBack(list, BA_CB_MEDIA_WAIT, item));
    list->mediaAsked = 1;
  }
  // 2.
  switch (list->mediaAnswer) {
    case RC_ABORT_BY_USER: return RC_ABORT_BY_USER;
    case BA_MEDIA_ASK:
    case BA_MEDIA_INFORM: {
      if (askedBefore) return TL_MEDIA_WAIT;
      item->rc = 1;
      int answer = callBack(list, BA_CB_MEDIA_WAIT, item);
      list->mediaAsked = 1;
      item->rc = 0;
      // Only 140 and 101 mean something here; any other answer waits too,
      // so the run still ends.
      return answer == RC_ABORT_BY_USER ? static_cast<int>(RC_ABORT_BY_USER) : static_cast<int>(TL_MEDIA_WAIT);
    }
    case BA_MEDIA_SKIP_ALL: return TL_MEDIA_SKIP;
    case BA_MEDIA_SKIP_ASK:
    case BA_MEDIA_SKIP_VOLUME:
      assert(!"910 and 911 are no answers of a backup");
      [[fallthrough]];
    default:
      list->mediaAnswer = BA_MEDIA_ASK;
      return TL_MEDIA_WAIT;
  }
}

uint32_t DetermineAbortMetric(TxnList *list, TxnBlock *item, uint8_t reason, int *endResult) {
  *endResult = 0;
  // 1.
  if (list->verbosity == 0) {
    item->rc = reason;
    return TXN_STATE_FAILED;
  }
  // 2.
  if (list->retryCount == TL_RETRY_LIMIT) {
    *endResult = reason;
    return TXN_STATE_END;
  }
  list->retryCount++;
  // 3.
  if (reason == 12) {
    item->rc = 12;
    return TXN_STATE_FAILED;
  }
  // 4.
  bool skip;
  if (list->committedCount > 2) {
    kvUint64_t remainder;
    kvUint64_t average = Div64(list->totalSent, pkMake64(list->committedCount), &remainder);
    skip = Cmp64(item->attrib.size, average) >= 0;
  } else {
    skip = Cmp64(item->attrib.size, pkMake64(TL_SKIP_SIZE)) > 0;
  }
  if (!skip) {
    *endResult = reason;
    return TXN_STATE_END;
  }
  item->rc = reason;
  if (reason == 11) list->skippedFor11 = TL_SKIPPED_FOR_11;
  return TXN_STATE_FAILED;
}

uint32_t findAbortState(TxnList *list, TxnBlock *item, uint8_t reason, uint32_t sentInPass, int *endResult) {
  *endResult = 0;
  auto end = [endResult, reason]() {
    *endResult = reason;
    return static_cast<uint32_t>(TXN_STATE_END);
  };
  switch (reason) {
    case 0: case 15: return TXN_STATE_PENDING;
    case 1: case 3: case 5: case 7: case 14: case 16: case 17: case 18: case 29: case 30: case 38: return end();
    case 4:
      if (sentInPass == 1 && (item->attrib.type & 0x3F) == 0x12)
        item->attrib.type = static_cast<uint16_t>((item->attrib.type & ~0x3F) | 0x0A);
      break;
    case 9: {
      if (sentInPass > 1 && list->mediaAlone) return TXN_STATE_PENDING | TXN_STATE_ALONE;
      int answer = HandleMediaWaitCallBack(list, item);
      if (answer == TL_MEDIA_WAIT) {
        item->mediaWait = 2;
        return list->mediaAlone ? TXN_STATE_PENDING | TXN_STATE_ALONE : TXN_STATE_PENDING;
      }
      if (answer == TL_MEDIA_SKIP) {
        item->rc = BA_ANSWER_SKIP;
        return TXN_STATE_FAILED;
      }
      tlAbort(list);
      *endResult = answer;
      return TXN_STATE_END;
    }
    case 11: case 12:
      if (sentInPass <= 1) return DetermineAbortMetric(list, item, reason, endResult);
      return TXN_STATE_PENDING | TXN_STATE_ALONE;
    case 13:
      item->sizeBump = 1;
      return TXN_STATE_PENDING;
    case 24:
      trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(20270));
      trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(20271));
      return end();
    case 25:
      trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(20267));
      trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(20268));
      trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(20269));
      return end();
    default:
      if (reason >= 39) {
        trNlsLogPrintf(TRACE_SRC, TR_TXN, NL_CHECKED(20272, static_cast<int>(reason)));
        return end();
      }
      break;
  }
  if (sentInPass > 1) return TXN_STATE_PENDING | TXN_STATE_ALONE;
  item->rc = reason;
  return TXN_STATE_FAILED;
}

int tlHandleReopenCallBack(Sess_o *, int event, void *argument, const char *text) {
  auto *list = static_cast<TxnList *>(argument);
  static const int codes[] = {BA_CB_REOPEN_START, BA_CB_REOPEN_WAIT, BA_CB_REOPEN_REFUSED, BA_CB_REOPEN_DONE,
                              BA_CB_REOPEN_FAILED};
  if (event < REOPEN_STARTING || event > REOPEN_FAILED) return RC_CALLBACK_CONTINUE;
  baReopenRecord record{0, 0, 0, text};
  return callBack(list, codes[event - REOPEN_STARTING], &record);
}
