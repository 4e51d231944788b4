// A minimal error log and schedule log that the foundation writes to before
// the real logs exist: each line goes to one stream per log.
#include "errorlog.h"

namespace {

FILE *logStream;
FILE *schedLogStream;

}  // namespace

void logSetStream(FILE *stream) { logStream = stream; }
void logSetSchedStream(FILE *stream) { schedLogStream = stream; }

int LogMsg(const char *line) {
  if (logStream == nullptr) return 0;
  std::fputs(line, logStream);
  std::fflush(logStream);
  return 0;
}

int LogSchedMsg(const char *text) {
  if (schedLogStream == nullptr) return 0;
  std::fputs(text, schedLogStream);
  std::fflush(schedLogStream);
  return 0;
}

