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

int QueryBA(int) { return notAvailable(kvocCB.sess); }

int QueryRE(void) { return notAvailable(kvocCB.sess); }

int QueryMC(void) { return notAvailable(kvocCB.sess); }

