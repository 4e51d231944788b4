// Placeholders for operations that the session calls but that other
// components supply: the sign-on exchange and password prompting, the
// password-file object and the trusted agent. Each one fails (or answers
// NULL) and does nothing else, so a session made now works without them;
// each is replaced by the real component.
#include "kvtypes.h"
#include "session.h"

int GetPassword(Sess_o *) { return RC_UNEXPECTED_ERROR; }

int NegotiateSession(Sess_o *) { return RC_UNEXPECTED_ERROR; }

int PasswordExpiredGenerate(Sess_o *) { return RC_UNEXPECTED_ERROR; }

int NewTcaObj(Sess_o *) { return RC_UNEXPECTED_ERROR; }

// Decides that no agent is needed and builds no password-file object.
int sessNewpswdFI(Sess_o *sess) {
  sess->scb->agentNeeded = bFalse;
  return 0;
}
