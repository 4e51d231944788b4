// Placeholders for operations that the session calls but that other
// components supply: the trusted agent, the policy set and the
// server-defined options. Each one fails (or answers NULL) and
// does nothing else, so a session made now works without them; each is
// replaced by the real component.
#include "kvtypes.h"
#include "session.h"

int NewTcaObj(Sess_o *) { return RC_UNEXPECTED_ERROR; }

PolicyObject *new_PolicyObject(clientOptions *) { return nullptr; }

void delete_PolicyObject(PolicyObject *) {}

int psqSendQuery(PolicyObject *, Sess_o *, const char *) { return RC_UNEXPECTED_ERROR; }

void psqEnableQuery(PolicyObject *) {}

void psqDisableQuery(PolicyObject *) {}

int optSendQuery(Sess_o *) { return RC_UNEXPECTED_ERROR; }
