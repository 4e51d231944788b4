// What every fuzz program supplies to the core in place of a front end.
#include "kvtypes.h"
#include "logincb.h"

void SwitchProcess(void) {}

// No one to ask: every sign-on event is cancelled.
int gsLoginCallback(uint16_t, void *) { return RC_ABORT_BY_USER; }
