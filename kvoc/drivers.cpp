// The command drivers that later parts of the client provide. Until then
// each command answers 131 (reported as an unexpected error), so a user
// sees the command refused rather than done.

#include "kvoc.h"
#include "kvtypes.h"
#include "trace.h"

namespace {

int notAvailable(Sess_o *sess) {
  ProcessError2(RC_UNEXPECTED_ERROR, sess, "", nullptr, nullptr, 0, TRACE_SRC);
  return RC_UNEXPECTED_ERROR;
}

}  // namespace

int QueryFilespace(void) { return notAvailable(kvocCB.sess); }

int PrintAccess(int) { return notAvailable(kvocCB.sess); }

void QueryDevelopers(void) { notAvailable(kvocCB.sess); }

// DELETE ARCHIVE is served already; DELETE ACCESS and DELETE FILESPACE come
// with the other drivers.
int KvcDeleteTop(void) {
  kvocControlBlock *cb = &kvocCB;
  if (cb->subCommand == SUB_ARCHIVE) return KvcDeleteArchive(cb->sess);
  return notAvailable(cb->sess);
}
int KvcCancelTop(void) { return notAvailable(kvocCB.sess); }
int KvcRestartTop(void) { return notAvailable(kvocCB.sess); }

// SET PASSWORD is served already; SET ACCESS comes with the other drivers.
int KvcSetTop(void) {
  kvocControlBlock *cb = &kvocCB;
  if (cb->subCommand == SUB_PASSWORD)
    return SetPassword(0, cb->operands, static_cast<uint16_t>(cb->operandCount), cb->sess);
  return notAvailable(cb->sess);
}
