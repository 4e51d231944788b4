// A minimal trace and log sink that the foundation writes to before the full
// trace facility and error log exist. It keeps the entry points and their
// formats, and writes each line to one stream for trace and one for the log.
#include <cerrno>
#include <cstring>

#include "trace.h"

uint8_t Trace[TRACE_CLASS_COUNT];
trTestFlag trTestVec[TRACE_TEST_COUNT];

namespace {

enum { TRACE_LINE_MAX = 3584 };

FILE *traceStream;

// Keeps errno across an output call, as every trace entry point must.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

int writeTrace(const char *module, unsigned line, const char *text) {
  if (traceStream == nullptr) return 0;
  if (Trace[TR_PREFIX]) std::fprintf(traceStream, "%-10s(%4u): ", module, line);
  std::fputs(text, traceStream);
  std::fflush(traceStream);
  return static_cast<int>(std::strlen(text));
}

bool classOn(int traceClass) {
  int code = traceClass & ~0x8000;
  return Trace[TR_ERROR] || (code >= 0 && code < TRACE_CLASS_COUNT && Trace[code]);
}

}  // namespace

void trSetStream(FILE *stream) { traceStream = stream; }
FILE *trGet() { return traceStream; }
int trPrintf(const char *module, unsigned line, const char *format, ...) {
  ErrnoKeeper keep;
  char text[TRACE_LINE_MAX];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return writeTrace(module, line, text);
}

int trNlsPrintf(const char *module, unsigned line, unsigned msgNum, ...) {
  ErrnoKeeper keep;
  char text[32];
  std::snprintf(text, sizeof text, "message %u\n", msgNum);
  return writeTrace(module, line, text);
}

int trLogPrintf(const char *module, unsigned line, int traceClass, const char *format, ...) {
  ErrnoKeeper keep;
  char text[TRACE_LINE_MAX];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogMsg(text);
  return classOn(traceClass) ? writeTrace(module, line, text) : 0;
}

int trNlsLogPrintf(const char *module, unsigned line, int traceClass, unsigned msgNum, ...) {
  ErrnoKeeper keep;
  char text[32];
  std::snprintf(text, sizeof text, "message %u\n", msgNum);
  LogMsg(text);
  return classOn(traceClass) ? writeTrace(module, line, text) : 0;
}
