// DELETE ARCHIVE: the archive copies that match the operand (and the
// DESCRIPTION, when one is given) are listed at the server and, once the
// user agrees (or with NOPROMPT), deleted there. Progress goes through the
// backup callback, one object line per copy.

#include <cstdio>

#include "backobj.h"
#include "backprog.h"
#include "filespec.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "operands.h"
#include "prompts.h"
#include "restore.h"
#include "session.h"
#include "signon.h"
#include "trace.h"

namespace {

// Compared with the session's archive-delete byte; this value alone makes the command refuse, any
// other lets it go on.
enum { ARCHIVE_DELETE_NOT_ALLOWED = 2 };

const char *text(const char *value) { return value != nullptr ? value : ""; }

// Everything the command made, freed on every way out.
struct DeletionRun {
  RestoreObj *object = nullptr;
  fileSpec_t *source = nullptr;
  RestoreSpec spec{};
  // Tells endRun whether spec has been through rmInitDefaultSpec; until then there is nothing in
  // it to destroy.
  bool specMade = false;
};

// Hands rc back unchanged so that a caller can clean up and return in one statement. The spec goes
// first because it was built from the source and the object. The source may still be null here, as
// after a failed parse.
int endRun(DeletionRun &run, int rc) {
  if (run.specMade) rmDestroyRestSpec(&run.spec);
  fmDeleteFileSpec(run.source);
  delete_RestoreObj(run.object);
  return rc;
}

// Step 11: the deletion itself, reported as done or failed.
void deleteListed(Sess_o *sess, DeletionRun &run) {
  char name[NL_MSG_BUFFER_SIZE] = "";
  nlsprintf(name, NL_CHECKED(11154));
  BackupStatus status;
  int rc = cgInitBackupStatus(&status);
  // cgInitBackupStatus frees its own timers when it fails, so the clean-up belongs to the success
  // branch alone; the other branch only gives up the listed copies.
  if (rc == 0) {
    rc = rpDoArDel(run.object, &run.spec, BackNotifyFunc, &status);
    cgCleanupBackupStatus(&status);
  } else {
    rpAbort(run.object);
  }
  if (rc == 0) {
    nlprintf(NL_CHECKED(11160, static_cast<const char *>(name)));
    return;
  }
  nlfprintf(stderr, NL_CHECKED(11161, static_cast<const char *>(name)));
  // A pending interrupt makes an error text needless, since the stop was asked for.
  if (!kvcInterruptPending()) ProcessError2(rc, sess, text(run.spec.source->fs), nullptr, nullptr, 0, TRACE_SRC);
}

}  // namespace

// Returns 1 when the session or the node's permission stops the command, -1 for a missing or
// unusable operand or a failed set-up or query, and 0 otherwise, which includes an empty list and
// a user who declines.
int KvcDeleteArchive(Sess_o *sess) {
  kvocControlBlock *cb = &kvocCB;
  // 1. Operand 0 is the word ARCHIVE.
  if (cb->operandCount < 2 || cb->operands[1] == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1079));
    return -1;
  }
  const char *operand = cb->operands[1];
  // 2.
  int rc = CheckSession(sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return 1;
  }
  // 3.
  if (sessGetUint8(sess, SESS_KEY_ARCHIVE_DELETE) == ARCHIVE_DELETE_NOT_ALLOWED) {
    nlfprintf(stderr, NL_CHECKED(1127));
    return 1;
  }
  // 4.
  DeletionRun run;
  run.object = new_RestoreObj(sess, RM_TYPE_RESTORE, nullptr, nullptr);
  if (run.object == nullptr) {
    ProcessError2(RC_NO_MEMORY, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    // Nothing has been made yet, so this exit needs no endRun.
    return -1;
  }
  // 5.
  char fsName[PS_PATH_SIZE] = "";
  run.source = parseRestOperand(operand, sessGetString(sess, SESS_KEY_ACCESS_NODE), fsName, cb->serverTable, sess);
  if (run.source == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1081, operand));
    return endRun(run, -1);
  }
  if (run.source->fsID == 0) {
    const char *full = fmGetFullName(run.source);
    nlfprintf(stderr, NL_CHECKED(1083, text(full)));
    return endRun(run, -1);
  }
  // 6.
  trNlsLogPrintf(TRACE_SRC, TR_GENERAL,
                 NL_CHECKED(21953, operand, text(run.source->fs), text(run.source->hl), text(run.source->ll)));
  rc = rmInitDefaultSpec(run.object, &run.spec, run.source, nullptr, RM_OP_ARCHIVE_DELETE);
  // Set before rc is looked at, so that a specification whose set-up failed part-way is destroyed
  // as well.
  run.specMade = true;
  if (rc == 0) {
    run.spec.operandText = operand;
    InitRestSpec(&run.spec, fsName);
    rc = rmInitFinalSpec(run.object, &run.spec);
  }
  if (rc != 0) {
    ProcessError2(rc, sess, fsName, nullptr, nullptr, 0, TRACE_SRC);
    return endRun(run, -1);
  }
  trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(21955, static_cast<const char *>(fsName)));
  // 7. and 8.
  rc = rpBuildRestList(run.object, &run.spec);
  if (rc != 0 && rc != RC_NOTHING_FOUND) return endRun(run, -1);
  // RC_NOTHING_FOUND gets past the test above because an empty result is no failure: it ends with
  // message 1092 and result 0.
  if (rc == RC_NOTHING_FOUND || run.spec.objectsAdded != 1 || run.object->entries == 0) {
    rpAbort(run.object);
    nlfprintf(stderr, NL_CHECKED(1092, "", "", ""));
    return endRun(run, 0);
  }
  // 9.
  if (cb->pick && pkPickHandler(run.object, &run.spec, fsName, 2) == 0) {
    // Reached only with PICK, when the handler returns 0; the list is dropped before any deletion.
    rpAbort(run.object);
    return endRun(run, 0);
  }
  // 10.
  if (!cb->noPrompt) {
    nlprintf(NL_CHECKED(11316));
    // Asked after the pick, so the answer covers the list as the user left it.
    if (!PromptYN()) {
      rpAbort(run.object);
      nlfprintf(stderr, NL_CHECKED(1074, "", "", ""));
      return endRun(run, 0);
    }
  }
  // 11. and 12.
  deleteListed(sess, run);
  return endRun(run, 0);
}
