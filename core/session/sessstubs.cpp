// Placeholders for operations that the session calls but that other
// components supply: the server-defined options. Each
// one fails and does nothing else, so a session made now works without
// them; each is replaced by the real component.
#include "kvtypes.h"
#include "session.h"

int optSendQuery(Sess_o *) { return RC_UNEXPECTED_ERROR; }
