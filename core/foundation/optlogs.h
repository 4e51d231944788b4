// The option values that the error log and the schedule log read:
// ERRORLOGRETENTION (days and disposition) and SCHEDLOGNAME. They are fields
// of the option object; a process without one uses optLogs, whose `present`
// says whether the logs are to be written at all (0: no, as without an
// option object).
#pragma once

#include <cstdint>

enum {
  OPT_LOG_NAME_SIZE = 1280,           // schedLogName, its NUL included
  OPT_LOG_RETENTION_NEVER = 10000,    // errorLogRetDays that never prunes
};

// errorLogDisposition: what pruning does with the lines it removes.
enum : char {
  OPT_LOG_SAVE_PRUNED = 'S',     // append them to the save file
  OPT_LOG_DISCARD_PRUNED = 'D',  // drop them (the default)
};

struct optLogValues {
  int32_t present;           // 1 when there is an option object
  uint16_t errorLogRetDays;  // ERRORLOGRETENTION days; 10000 never prunes
  char errorLogDisposition;  // OPT_LOG_SAVE_PRUNED or OPT_LOG_DISCARD_PRUNED
  char schedLogName[OPT_LOG_NAME_SIZE];  // SCHEDLOGNAME, read for every line
};

// Starts as: no option object, retention 10000 with "D", "kvosched.log".
extern optLogValues optLogs;

// The values in force: those of the process's option object (optionObjectP)
// when it has one, else optLogs.
int optLogsPresent(void);
uint16_t optErrorLogRetDays(void);
char optErrorLogDisposition(void);
const char *optSchedLogName(void);
