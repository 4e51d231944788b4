// The backup object, the default specification, the callback gate, the
// access-rule operand check and the system-drive step (see backobj.h).
#include "backobj.h"

#include <cstring>

#include "backverbs.h"
#include "corrtable.h"
#include "hlquery.h"
#include "kvtypes.h"
#include "mem.h"
#include "operands.h"
#include "optclient.h"
#include "options.h"
#include "qryresp.h"
#include "session.h"
#include "txnlist.h"
#include "txnverbs.h"

namespace {

constexpr uint32_t FS_NAME_WORK_SIZE = 1025;
constexpr int ACCESS_FS_UNKNOWN = 1;
constexpr int ACCESS_NOTHING_FOUND = 2;
constexpr int ACCESS_QUERY_FAILED = 3;
constexpr int ACCESS_NO_SPEC = 4;

// A failed option lookup counts as not being the API client, so the operand parsing in
// buValidateAccess is the fallback.
bool clientIsApi() {
  cliType_t kind = ctCLBackup;
  return optGetClientType(optGetThreadOptionObjectP(), &kind) == 0 && kind == ctCLAPI;
}

// Set only by a test program.
baSpecObserver_t specObserver = nullptr;

}  // namespace

void baSetSpecObserverForTest(baSpecObserver_t observer) { specObserver = observer; }

void baObserveSpec(const BackupSpec *spec) {
  if (specObserver != nullptr) specObserver(spec);
}

// Returns either a fully sized list or NULL: a list that was made but could not be sized is
// deleted here. The caller owns the result and ends it with tlDeleteTransaction.
TxnList *baNewSizedTxnList(Sess_o *sess, baCallback_t callback, uint32_t sparseFlag, void *callbackData) {
  TxnList *list = tlNewTransaction(sess, callback, sparseFlag, callbackData);
  if (list == nullptr) return nullptr;
  clientOptions *options = sess->sessGetOptions(sess);
  // A zero or negative option becomes 0. Without the test, -1 would turn into 4294967295 in the
  // unsigned cast.
  uint32_t byteLimit = options->maxTxnByteLimit > 0 ? static_cast<uint32_t>(options->maxTxnByteLimit) : 0;
  // Only the low byte of the mode counts, so 0x0102 gives verbosity 2.
  uint8_t verbosity = static_cast<uint8_t>(options->msgMode & 0xFF);
  if (tlInitialzeEx(list, byteLimit, sess->sessGetUint16(sess, SESS_KEY_MAX_TXN_OBJECTS), verbosity) == nullptr) {
    tlDeleteTransaction(list);
    return nullptr;
  }
  return list;
}

int baCallBack(baCallback_t callback, int code, void *record, void *callbackData) {
  return callback != nullptr ? callback(code, record, callbackData) : RC_CALLBACK_CONTINUE;
}

BackupObj *baNewBackupObj(Sess_o *sess, baCallback_t callback, void *callbackData) {
  // The zeroed memory matters: it leaves includePattern NULL for baDeleteBackupObj and the
  // owner-name cache marked as empty.
  auto *object = static_cast<BackupObj *>(KVO_CALLOC(1, sizeof(BackupObj)));
  if (object == nullptr) return nullptr;
  object->session = sess;
  object->callback = callback;
  object->callbackData = callbackData;
  object->txnList = baNewSizedTxnList(sess, callback, 1, callbackData);
  if (object->txnList == nullptr) {
    KVO_FREE(object);
    return nullptr;
  }
  return object;
}

void baDeleteBackupObj(BackupObj *object) {
  if (object == nullptr) return;
  if (object->includePattern != nullptr) KVO_FREE(object->includePattern);
  tlDeleteTransaction(object->txnList);
  KVO_FREE(object);
}

// Readies the object for another run with the same session and callback. The include pattern
// survives, while the list is replaced.
int baResetBAObj(BackupObj *object, void *callbackData) {
  object->examinedCount = 0;
  object->tree = nullptr;
  object->ownerNameKnown = 0;
  // The new list is made before the old one goes, so on failure the object still holds a valid
  // list with its matching callback data, although the count, tree and owner cache are already
  // cleared.
  TxnList *list = baNewSizedTxnList(object->session, object->callback, 1, callbackData);
  if (list == nullptr) return RC_NO_MEMORY;
  tlDeleteTransaction(object->txnList);
  object->txnList = list;
  object->callbackData = callbackData;
  return 0;
}

void *baGetCallbackDataP(BackupObj *object) { return object->callbackData; }

BackupSpec baInitDefaultSpec(fileSpec_t *spec, uint32_t type) {
  // Fields not set below start as zero or NULL, so a caller sets only what differs.
  BackupSpec backupSpec{};
  backupSpec.fileSpec = spec;
  backupSpec.backType = type;
  backupSpec.sparseTree = 1;
  backupSpec.inventoryMode = 2;
  return backupSpec;
}

// The states go to the current list only. baResetBAObj does not carry them over to the new list,
// so they must be set again after a reset.
void baSetCompressStates(BackupObj *object, uint8_t compress, uint32_t compressAlways) {
  tlSetCompressStates(object->txnList, compress, compressAlways);
}

// ---- Access rules ----------------------------------------------------------------------

int buValidateAccess(Sess_o *sess, int kind, fileSpec_t **spec, void *context, const char *operand) {
  // For the API client the operand is not looked at: *spec must already be filled on entry, and
  // NULL there gives 4.
  bool api = clientIsApi();
  // 1.
  if (!api && std::strcmp(operand, "*") == 0) {
    fileSpec_t *all = fmNewFileSpec("", "*", "/*");
    if (all == nullptr) return RC_NO_MEMORY;
    // File space 0 is accepted for "*", which returns before any query, while a parsed operand
    // with 0 is refused below.
    all->fsID = 0;
    *spec = all;
    return 0;
  }
  // 2.
  if (!api) {
    char fsName[FS_NAME_WORK_SIZE] = {};
    fileSpec_t *parsed = parseRestOperand(operand, sess->sessGetString(sess, SESS_KEY_ACCESS_NODE), fsName,
                                          static_cast<corrSTable_t *>(context), sess);
    if (parsed == nullptr) return ACCESS_NO_SPEC;
    *spec = parsed;
    // *spec is already set here, so the caller has a specification to free even when the result is
    // 1.
    if (parsed->fsID == 0) return ACCESS_FS_UNKNOWN;
    // An operand without a last name part is widened to everything at that level.
    if (parsed->ll == nullptr || parsed->ll[0] == '\0') {
      if (fmSetFileName(parsed, "/*") != 0) return RC_NO_MEMORY;
    }
  }
  if (*spec == nullptr) return ACCESS_NO_SPEC;
  // 3.
  (void)cuBeginTxn(sess);
  const char *node = sess->sessGetString(sess, SESS_KEY_ACCESS_NODE);
  const char *owner = sess->sessGetString(sess, SESS_KEY_ACCESS_OWNER);
  int rc;
  if (kind == BU_ACCESS_BACKUP) {
    rc = cuBackQry(sess, node, *spec, OBJ_TYPE_FILE, 0, 0, owner, 255, 2, nullptr);
  } else {
    nfDate plus;
    dateSetPlusInfinite(&plus);
    rc = cuArchQry(sess, node, *spec, OBJ_TYPE_FILE, 0, 0, owner, 2, nullptr, &plus, nullptr, &plus, "*");
  }
  if (rc != 0) return ACCESS_QUERY_FAILED;
  char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE];
  Attrib attrib;
  ServerAttrib server;
  // The answers themselves are discarded. They are read until a nonzero code arrives, because that
  // code tells whether anything matched.
  do {
    rc = hlNextAnswer(sess, kind != BU_ACCESS_BACKUP, hl, ll, &attrib, &server);
  } while (rc == 0);
  // End of list means at least one answer came before it; an empty result has its own code.
  if (rc == RC_END_OF_LIST) return 0;
  if (rc == RC_NOTHING_FOUND) return ACCESS_NOTHING_FOUND;
  return ACCESS_QUERY_FAILED;
}

// ---- System drive ------------------------------------------------------------------------

int psPrepareSystemDriveForBackup(const fileSpec_t *) { return 0; }

// Does nothing and stays silent unless the whole file space is backed up, the drive is flagged and
// the option is on. Otherwise the callback is asked before the step and told after it.
int PrepareSystemDrive(BackupObj *object, const BackupSpec *spec, int systemDrive) {
  clientOptions *options = object->session->sessGetOptions(object->session);
  if (!spec->wholeFs || !systemDrive || !options->bBackupReg) return 0;
  baSystemDriveRecord record{1, 0, BA_SYSDRIVE_PREPARING};
  int answer = baCallBack(object->callback, BA_CB_SYSTEM_DRIVE, &record, object->callbackData);
  // Any answer but 140, a skip (159) included, goes back to the caller and the preparation does
  // not run.
  if (answer != RC_CALLBACK_CONTINUE) return answer;
  int rc = psPrepareSystemDriveForBackup(spec->fileSpec);
  record.result = rc;
  record.state = rc == 0 ? BA_SYSDRIVE_DONE : BA_SYSDRIVE_FAILED;
  answer = baCallBack(object->callback, BA_CB_SYSTEM_DRIVE, &record, object->callbackData);
  // The callback's second answer outranks the step's result: with rc 0 and answer 101 the caller
  // gets 101, and with answer 140 it gets rc.
  return answer != RC_CALLBACK_CONTINUE ? answer : rc;
}
