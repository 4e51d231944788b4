// Archive deletion: the copies of a restore list are deleted at the server
// through a transaction list of kind 5, which groups the ArchDel verbs into
// transactions under its limits and reports through the backup callback.
#include "backobj.h"
#include "kvtypes.h"
#include "restore.h"
#include "session.h"
#include "txnlist.h"

namespace {

// The transaction list of the deletion, started: NULL when it cannot be
// made or started (*made tells whether one was made, to be deleted).
TxnList *startDeletionList(Sess_o *sess, baCallback_t callback, void *callbackData, TxnList **made) {
  TxnList *list = baNewSizedTxnList(sess, callback, 0, callbackData);
  *made = list;
  if (list == nullptr) return nullptr;
  tlSetTxnType(list, TXN_TYPE_ARCHIVE_DELETE);
  return tlInit(list) == 0 ? list : nullptr;
}

// Queues the deletion of one copy: 0 or the error.
int deleteCopy(TxnList *list, RestEntry *entry) {
  fileSpec_t *name = fmNewFileSpec(entry->fsName, entry->path, entry->name);
  if (name == nullptr) return RC_NO_MEMORY;
  name->fsID = entry->fsID;
  int rc = tlArchDel(list, name, &entry->attrib, entry->objId.hi, entry->objId.lo);
  fmDeleteFileSpec(name);
  return rc;
}

// The list's entries in order, each followed by the entries chained behind
// it as further names of its hard-link group; done entries are skipped.
int deleteListed(RestoreObj *obj, TxnList *list) {
  for (uint32_t i = 0; i < obj->entries; ++i) {
    for (RestEntry *entry = obj->list[i]; entry != nullptr; entry = entry->nextLink) {
      if (entry->done) continue;
      int rc = deleteCopy(list, entry);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

void releaseList(RestoreObj *obj) {
  obj->busy = 0;
  rpAbort(obj);
  obj->entries = 0;
  obj->capacity = 0;
}

}  // namespace

int rpDoArDel(RestoreObj *obj, RestoreSpec *, baCallback_t callback, void *callbackData) {
  // 1.
  if (obj->busy) return RC_RESTORE_BUSY;
  if (obj->entries == 0) return 0;
  // 2.
  obj->busy = 1;
  if (obj->names != nullptr) hsDestroyTable(obj->names);
  obj->names = nullptr;
  // 3. and 7.
  TxnList *made = nullptr;
  TxnList *list = startDeletionList(obj->sess, callback, callbackData, &made);
  if (list == nullptr) {
    releaseList(obj);
    tlDeleteTransaction(made);
    return RC_NO_MEMORY;
  }
  // 4. and 5.
  int rc = deleteListed(obj, list);
  if (rc == 0) rc = tlEnd(list);
  // 6.
  releaseList(obj);
  tlDeleteTransaction(list);
  return rc;
}
