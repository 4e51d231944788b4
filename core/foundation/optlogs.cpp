#include "optlogs.h"

optLogValues optLogs = {0, OPT_LOG_RETENTION_NEVER, OPT_LOG_DISCARD_PRUNED, "kvosched.log"};
