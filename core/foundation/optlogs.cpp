/*
 * Serves the log settings from the object optGetThreadOptionP returns, or from optLogs when that
 * is null, looking it up anew on every call.
 */
#include "optlogs.h"

#include "options.h"

optLogValues optLogs = {0, OPT_LOG_RETENTION_NEVER, OPT_LOG_DISCARD_PRUNED, "kvosched.log"};

int optLogsPresent(void) { return optGetThreadOptionP() != nullptr || optLogs.present != 0; }

uint16_t optErrorLogRetDays(void) {
  clientOptions *options = optGetThreadOptionP();
  return options != nullptr ? options->errorLogRetDays : optLogs.errorLogRetDays;
}

// The option object's disposition is narrowed to the char that optLogs holds.
char optErrorLogDisposition(void) {
  clientOptions *options = optGetThreadOptionP();
  return options != nullptr ? static_cast<char>(options->errorLogDisposition) : optLogs.errorLogDisposition;
}

// Returns the stored name itself, not a copy, so callers must not free it.
const char *optSchedLogName(void) {
  clientOptions *options = optGetThreadOptionP();
  return options != nullptr ? options->schedLogName : optLogs.schedLogName;
}
