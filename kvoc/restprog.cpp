// The restore progress display: until it is written out, every event goes on.

#include "restprog.h"

#include "kvoc.h"
#include "kvtypes.h"
#include "restore.h"

void cgInitRestoreStatus(RestoreStatus *status) { status->verbose = 1; }

int RestNotifyFunc(int, rCallBackData *, void *, int, kvUint64_t, double, int) { return RC_CALLBACK_CONTINUE; }
