// CANCEL RESTORE and RESTART RESTORE: the server keeps the restores that
// ended early; CANCEL lets the user choose one and has the server drop it,
// RESTART runs the restore driver with the restartable-restore flag, which
// lists them, lets the user choose one and resumes it.

#include "kvoc.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "restartlist.h"
#include "restverbs.h"
#include "session.h"
#include "signon.h"
#include "trace.h"

namespace {

const char *text(const char *value) { return value != nullptr ? value : ""; }

// The list is the caller's: freed on every way out.
int cancelChosen(Sess_o *sess, RestartList_t *list) {
  // 3.
  int rc = KvcGetRestartList(sess, list);
  if (rc != 0) return rc;
  // 4.
  RestartEntry_t *entry = nullptr;
  rc = ChooseRestartSession(list, &entry, RESTART_CANCEL);
  if (rc != 0) return rc;
  // 5.
  return cuCancelRestore(sess, entry->restoreId, &entry->started);
}

int CancelRestore(void) {
  Sess_o *sess = kvocCB.sess;
  // 1.
  int rc = CheckSession(sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return rc;
  }
  // 2.
  if (Trace[TR_GENERAL])
    trNlsPrintf(TRACE_SRC, NL_CHECKED(22226, text(sessGetString(sess, SESS_KEY_ACCESS_NODE)),
                                      text(sessGetString(sess, SESS_KEY_ACCESS_OWNER))));
  // 3. to 5.
  RestartList_t *list = new_RestartList();
  if (list == nullptr) return RC_NO_MEMORY;
  rc = cancelChosen(sess, list);
  delete_RestartList(list);
  return rc;
}

}  // namespace

int KvcCancelTop(void) {
  kvocControlBlock *cb = &kvocCB;
  Sess_o *sess = cb->sess;
  int rc = CheckSession(sess, bFalse);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return rc;
  }
  sessSetString(sess, SESS_KEY_ACCESS_NODE, cb->fromNode);
  if (cb->subCommand == SUB_RESTORE) return CancelRestore();
  return 1;
}

// The restore summary follows because the command is a restore now.
int KvcRestartTop(void) {
  kvocControlBlock *cb = &kvocCB;
  if (cb->subCommand != SUB_RESTORE) return 1;
  cb->restartableRestore = 1;
  cb->command = CMD_RESTORE;
  return KvcRestore(cb->sess);
}
