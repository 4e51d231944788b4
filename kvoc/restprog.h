// The restore progress display of the command-line client: the callback that
// the restore and retrieve drivers hand to the engine and its status block.
#pragma once

#include <cstdint>

#include "kvuint64.h"
#include "perfcount.h"

struct rCallBackData;
struct TimerObj;

enum {
  RP_OPERATION_NAME_SIZE = 40,
  RP_PROGRESS_SECONDS = 3,     // between two percentage updates
  RP_KEY_SECONDS = 1,          // between two looks for the stop key
  RP_NOTICE_EVERY = 50,        // restored objects between two count lines
  RP_EVENT_FLAGS = 31,         // shown, logged and sent (cached) to the server
};

// One per command, on the driver's stack, zero-filled by the driver and
// prepared by cgInitRestoreStatus: the callback data of RestNotifyFunc.
struct RestoreStatus {
  char operationName[RP_OPERATION_NAME_SIZE];
  kvUint64_t objectSize;
  kvUint64_t bytesReceived;
  int16_t spinnerIndex;
  TimerObj *progressTimer;
  TimerObj *keyTimer;
  uint8_t verbose;
  int performanceCounters;
  PerformanceCounterData counters;
  // Set by the event that counted the object as failed: the failure report
  // that the engine sends right after it is about the same object.
  uint8_t failureCounted;
};

// Takes the verbose flag from the options, and the performance counters
// when the test flag PERFMON is on.
void cgInitRestoreStatus(RestoreStatus *status);

// Frees what the block still holds (its timers and performance counters)
// when the operation ended without its end event; nothing otherwise. The
// drivers call it once the engine has returned.
void cgCleanupRestoreStatus(RestoreStatus *status);

// The restore callback (rCallBack_t): 140 go on, 101 stop, 141 replace,
// 142 skip, 904 replace all, 905 skip all, 143 retry, 144 skip, or a
// media-mount answer 908 to 912. A code outside 1 to 24 ends the program
// with -1 after its event.
int RestNotifyFunc(int code, rCallBackData *data, void *status, int rc, kvUint64_t number, double seconds, int kind);
