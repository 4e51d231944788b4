// QUERY: signs on, names the node and owner whose data is listed, and runs
// the sub-command's listing.

#include "kvoc.h"
#include "scheduler.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "session.h"
#include "signon.h"
#include "trace.h"

extern optionObject *optionObjectP;

namespace {

// The trace classes are listed only while tracing is on: without a trace
// running, tracing is on for the listing alone (as for QUERY OPTIONS).
void showTraceStatus(char filter) {
  bool wasOn = trGetTraceState() != 0;
  if (!wasOn) trStartTracing();
  trStatus(filter);
  if (!wasOn) trStopTracing();
}

}  // namespace

int KvcQueryTop(void) {
  kvocControlBlock *cb = &kvocCB;
  Sess_o *sess = cb->sess;
  // 1.
  int rc = CheckSession(sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return rc;
  }
  // 2.
  sessSetString(sess, SESS_KEY_ACCESS_NODE, cb->fromNode);
  sessSetString(sess, SESS_KEY_ACCESS_OWNER, cb->fromOwner);
  // 3.
  switch (cb->subCommand) {
    case SUB_ACCESS: return PrintAccess(ACCESS_LIST);
    case SUB_ARCHIVE: return QueryBA(QUERY_ARCHIVE);
    case SUB_BACKUP: return QueryBA(QUERY_BACKUP);
    case SUB_FILESPACE: return QueryFilespace();
    case SUB_MGMTCLASS: return QueryMC();
    case SUB_OPTIONS: optDisplay(optionObjectP); return 0;
    case SUB_RESTORE: return QueryRE();
    case SUB_SCHEDULE: return QuerySched();
    case SUB_TRACESTATUS: showTraceStatus(cb->traceStatusFilter); return 0;
    case SUB_SESSION: ConnectionInfo(sess); return 0;
    case SUB_DEVELOPERS: QueryDevelopers(); return 0;
    case SUB_INCLEXCL:
      optDispInclExclList(optionObjectP, cb->operandCount > 1 ? cb->operands[1] : nullptr);
      return 0;
    case SUB_TSA: nlprintf(NL_CHECKED(11567)); return 0;
    default: ProcessError2(RC_UNEXPECTED_ERROR, sess, "", nullptr, nullptr, 0, TRACE_SRC); return RC_UNEXPECTED_ERROR;
  }
}

int QuerySched(void) {
  Sess_o *sess = kvocCB.sess;
  int rc = QuerySchedules(sess);
  if (rc == 0) return 0;
  ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
  return 1;
}
