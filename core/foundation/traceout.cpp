// Trace output: where a line goes, the line prefixes, the wrap-around
// writer, the time line and the output entry points.
#include <unistd.h>

#include <cstring>

#include "dates.h"
#include "errorlog.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "strutil.h"
#include "timers.h"
#include "trace.h"
#include "traceinternal.h"

static_assert(int{TRACE_BUFFER_SIZE} == int{NL_MSG_BUFFER_SIZE}, "a trace line holds one formatted message");

namespace {

const char endMarker[] = "\nend of data\n\n";
// A record fits in front of the maximum with its end marker and a little room.
constexpr unsigned long WRAP_MARGIN = 17;
constexpr size_t LINE_PREFIX_SIZE = 96;
constexpr size_t SOURCE_PREFIX_SIZE = 288;

// Appends to a bounded buffer what snprintf formats; returns the new used length.
size_t appendFormatted(char *buffer, size_t size, size_t used, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
size_t appendFormatted(char *buffer, size_t size, size_t used, const char *format, ...) {
  if (used + 1 >= size) return used;
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(buffer + used, size - used, format, args);
  va_end(args);
  if (written < 0) return used;
  size_t added = static_cast<size_t>(written);
  return used + added < size ? used + added : size - 1;
}

// Formats into text (TRACE_BUFFER_SIZE bytes); a longer line is cut.
// Returns the length kept.
int formatText(char *text, size_t size, const char *format, va_list args) {
  text[0] = '\0';
  int written = std::vsnprintf(text, size, format, args);
  if (written < 0) {
    text[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(written) < size ? written : static_cast<int>(size - 1);
}

// "%-10s(%4u): " with the caller's module and line.
size_t sourcePrefix(char *buffer, size_t size, const char *module, unsigned line) {
  buffer[0] = '\0';
  return appendFormatted(buffer, size, 0, "%-10s(%4u): ", module, line);
}

// TIMESTAMP: date, time of day cut at its first blank, milliseconds; PID:
// the process id; TID: the thread id (always 0); ": " behind any of them.
void linePrefix(char *prefix, size_t size) {
  prefix[0] = '\0';
  size_t used = 0;
  if (Trace[TR_TIMESTAMP]) {
    nfDate now;
    dateLocal(&now);
    char dateText[DATE_TEXT_SIZE];
    char timeText[DATE_TEXT_SIZE];
    dateFmt(&now, dateText, timeText);
    char *blank = nls.str.strChr(timeText, ' ');
    if (blank != nullptr) *blank = '\0';
    struct timeval tod;
    GetTod(&tod);
    used = appendFormatted(prefix, size, used, "%s %s.%04lu ", dateText, timeText,
                           static_cast<unsigned long>(tod.tv_usec / 1000));
  }
  if (Trace[TR_PID]) used = appendFormatted(prefix, size, used, "[%.6u] ", static_cast<unsigned>(getpid()));
  if (Trace[TR_TID]) used = appendFormatted(prefix, size, used, "[%u] ", 0u);
  if (Trace[TR_TIMESTAMP] || Trace[TR_PID] || Trace[TR_TID]) appendFormatted(prefix, size, used, ": ");
}

// Step 4: the record behind the space reserved for it, then the end marker,
// which the next record overwrites.
void writeWrapped(FILE *stream, const char *prefix, const char *text) {
  unsigned long end = ckwrap(std::strlen(prefix) + std::strlen(text));
  std::fputs(prefix, stream);
  std::fputs(text, stream);
  std::fputs(endMarker, stream);
  std::fflush(stream);
  std::fseek(stream, static_cast<long>(end), SEEK_SET);
}

// Step 5: a plain file. A write that fails ends tracing into it.
void writePlain(FILE *stream, const char *prefix, const char *text) {
  bool failed = std::fputs(prefix, stream) == EOF;
  failed = std::fputs(text, stream) == EOF || failed;
  failed = std::fflush(stream) == EOF || failed;
  if (!failed) return;
  char name[TRACE_FILE_NAME_SIZE];
  std::memcpy(name, traceObj->fileName, sizeof name);
  std::fclose(stream);
  trReset();
  nlprintf(NL_CHECKED(1830, static_cast<const char *>(name)));
}

// Where a piece of text goes, behind its prefix ("" for none).
void writePieces(const char *prefix, const char *text) {
  TraceObject *trace = traceObj;
  // 1.
  if (trace == nullptr || trace->outputStream == nullptr) return;
  // 2.
  if (trace->console) {
    if (trace->consoleCallback == nullptr) return;
    if (prefix[0] != '\0' && trace->consoleCallback(TR_CONSOLE_TEXT, prefix, trace->consoleArgument) != 0) return;
    trace->consoleCallback(TR_CONSOLE_TEXT, text, trace->consoleArgument);
    return;
  }
  FILE *stream = trace->outputStream;
  // 3.
  if (trIsTerminalStream(stream)) {
    if (trace->terminal) {
      std::printf("%s%s", prefix, text);
      std::fflush(stdout);
    }
    return;
  }
  // 4. and 5.
  if (trace->wrapping)
    writeWrapped(stream, prefix, text);
  else
    writePlain(stream, prefix, text);
}

// There is a stream and output is possible.
bool writable() { return traceObj != nullptr && traceObj->outputStream != nullptr && trOutputPossible(); }

// ERROR, or the class's own flag (bit 15 of the number ignored).
bool classSelected(int traceClass) {
  int code = traceClass & ~TR_CLASS_IGNORED_BIT;
  return Trace[TR_ERROR] || (code >= 0 && code < TRACE_CLASS_COUNT && Trace[code]);
}

bool classOn(int traceClass) { return traceClass >= 0 && traceClass < TRACE_CLASS_COUNT && Trace[traceClass]; }

// PREFIX sends the source prefix with the line prefix and the text on its
// own; else the text carries the line prefix.
void writeTraceLine(const char *module, unsigned line, const char *text) {
  if (Trace[TR_PREFIX]) {
    char source[SOURCE_PREFIX_SIZE];
    sourcePrefix(source, sizeof source, module, line);
    OutTSTrMessage(source);
    OutTrMessage(text);
  } else {
    OutTSTrMessage(text);
  }
}

int tracePrintfV(const char *module, unsigned line, const char *format, va_list args) {
  if (!writable()) return 0;
  if (Trace[TR_INSTR]) trPrintTime(TR_TIME_LINE_TEXT);
  char text[TRACE_BUFFER_SIZE];
  int length = formatText(text, sizeof text, format, args);
  writeTraceLine(module, line, text);
  return length;
}

int traceMessageV(const char *module, unsigned line, unsigned msgNum, va_list args) {
  if (!writable()) return 0;
  char text[TRACE_BUFFER_SIZE] = "";
  int length = nlvsprintf(text, msgNum, args);
  if (text[0] == '\0') return 0;
  if (Trace[TR_INSTR]) trPrintTime(TR_TIME_LINE_MESSAGE);
  writeTraceLine(module, line, text);
  return length;
}

// The message text (prefix included) without the message layer's own
// copies to the logs: the logged calls hand their line to the error log
// themselves, once. Returns the length behind the prefix, 0 when the
// message cannot be had.
int formatLoggedMessage(char *buffer, unsigned msgNum, va_list args) {
  buffer[0] = '\0';
  return nlvsformat(buffer, msgNum, args, nullptr);
}

void copyToErrorStream(const char *text) {
  FILE *stream = traceObj != nullptr ? traceObj->errorStream : nullptr;
  if (stream == nullptr) return;
  std::fputs(text, stream);
  std::fflush(stream);
}

// Messages up to 9999: shown by the message layer (which logs severities W
// and above), traced under their class and copied to the error stream.
int logNumberedMessage(const char *module, unsigned line, int traceClass, unsigned msgNum, va_list args) {
  char text[TRACE_BUFFER_SIZE] = "";
  int length = nlvsprintf(text, msgNum, args);
  if (text[0] != '\0' && classSelected(traceClass)) trPrintf(module, line, "%s", text);
  copyToErrorStream(text);
  return length;
}

// The logged line: source prefix and message to the error log, and to the
// trace under its class. With copyShort, messages up to 9999 also go to the
// error stream.
int logMessageLine(const char *module, unsigned line, int traceClass, unsigned msgNum, va_list args,
                   bool copyShort) {
  char message[NL_MSG_BUFFER_SIZE];
  int length = formatLoggedMessage(message, msgNum, args);
  char text[TRACE_BUFFER_SIZE];
  size_t used = Trace[TR_PREFIX] ? sourcePrefix(text, sizeof text, module, line) : 0;
  text[used] = '\0';
  appendFormatted(text, sizeof text, used, "%s", message);
  int logged = LogMsg(text);
  if (!trOutputPossible()) return 0;
  if (classSelected(traceClass)) OutTSTrMessage(text);
  if (copyShort && msgNum <= 9999) copyToErrorStream(message);
  return logged != 0 ? -logged : length;
}

// Upper estimate of what PrintStr writes for a dump, by mode.
unsigned long dumpSize(int length, int mode) {
  unsigned long bytes = static_cast<unsigned long>(length);
  if (mode == PRINT_HEX) return 2 * bytes;
  if (mode != PRINT_HEX_GROUPED) return bytes;
  if (bytes <= 4) return 2 * bytes;
  unsigned long size = 2 * bytes + (bytes - 1) / 4;
  if (bytes > 32) size += (bytes - 1) / 32;
  return size;
}

}  // namespace

bool trIsTerminalStream(const FILE *stream) { return stream == stdout || stream == stderr; }

bool trOutputPossible(void) {
  const TraceObject *trace = traceObj;
  if (trace == nullptr || trace->active != 1) return false;
  return trace->terminal || trace->console || !trIsTerminalStream(trace->outputStream);
}

void OutTrMessage(const char *text) { writePieces("", text); }

void OutTSTrMessage(const char *text) {
  char prefix[LINE_PREFIX_SIZE];
  linePrefix(prefix, sizeof prefix);
  writePieces(prefix, text);
}

void trFillToMaximum(FILE *stream, unsigned long from, unsigned long maximum) {
  for (unsigned long blank = from; blank < maximum; ++blank) {
    std::fputc(' ', stream);
    SwitchProcess();
  }
}

void trRecordNextOffset(FILE *stream, unsigned long offset) {
  std::fseek(stream, TRACE_OFFSET_FIELD, SEEK_SET);
  std::fprintf(stream, "%-12lu", offset);
  std::fflush(stream);
}

unsigned long ckwrap(unsigned long length) {
  FILE *stream = traceObj->outputStream;
  long position = std::ftell(stream);
  unsigned long at = position < 0 ? static_cast<unsigned long>(TRACE_WRAP_START) : static_cast<unsigned long>(position);
  unsigned long maximum = traceObj->maximumSize;
  if (maximum < at + length + WRAP_MARGIN) {
    trFillToMaximum(stream, at, maximum);
    at = TRACE_WRAP_START;
  }
  trRecordNextOffset(stream, at + length);
  std::fseek(stream, static_cast<long>(at), SEEK_SET);
  return at + length;
}

void trPrintTime(trTimeLineForm form) {
  TraceObject *trace = traceObj;
  double elapsed = 0;
  double difference = 0;
  if (trace->timeLineRestart) {
    GetTod(&trace->timeBase);
    trace->previousElapsed = 0;
    trace->timeLineRestart = 0;
  } else {
    struct timeval now;
    GetTod(&now);
    elapsed = SubTod(&now, &trace->timeBase);
    difference = elapsed - trace->previousElapsed;
    trace->previousElapsed = elapsed;
  }
  char line[TRACE_BUFFER_SIZE] = "";
  if (form == TR_TIME_LINE_TEXT)
    std::snprintf(line, sizeof line, "Time: %9.3lf sec  Diff: %9.1lf msec,\n", elapsed / 1000000, difference / 1000);
  else
    nlsprintf(line, NL_CHECKED(20279, elapsed / 1000000, difference / 1000));
  OutTrMessage(line);
}

int trPrintf(const char *module, unsigned line, const char *format, ...) {
  trErrnoKeeper keep;
  va_list args;
  va_start(args, format);
  int length = tracePrintfV(module, line, format, args);
  va_end(args);
  return length;
}

int trNlsPrintf(const char *module, unsigned line, unsigned msgNum, ...) {
  trErrnoKeeper keep;
  va_list args;
  va_start(args, msgNum);
  int length = traceMessageV(module, line, msgNum, args);
  va_end(args);
  return length;
}

int trTracePoint(const char *module, unsigned line, int traceClass, const char *format, ...) {
  trErrnoKeeper keep;
  if (!classOn(traceClass)) return 0;
  va_list args;
  va_start(args, format);
  int length = tracePrintfV(module, line, format, args);
  va_end(args);
  return length;
}

int trNlsTracePoint(const char *module, unsigned line, int traceClass, unsigned msgNum, ...) {
  trErrnoKeeper keep;
  if (!classOn(traceClass)) return 0;
  va_list args;
  va_start(args, msgNum);
  int length = traceMessageV(module, line, msgNum, args);
  va_end(args);
  return length;
}

int trLogPrintf(const char *module, unsigned line, int traceClass, const char *format, ...) {
  trErrnoKeeper keep;
  char text[TRACE_BUFFER_SIZE];
  size_t used = Trace[TR_PREFIX] ? sourcePrefix(text, sizeof text, module, line) : 0;
  va_list args;
  va_start(args, format);
  int length = formatText(text + used, sizeof text - used, format, args);
  va_end(args);
  LogMsg(text);
  if (!trOutputPossible()) return 0;
  if (classSelected(traceClass)) OutTSTrMessage(text);
  return static_cast<int>(used) + length;
}

int trNlsLogPrintf(const char *module, unsigned line, int traceClass, unsigned msgNum, ...) {
  trErrnoKeeper keep;
  va_list args;
  va_start(args, msgNum);
  int result = msgNum <= 9999 ? logNumberedMessage(module, line, traceClass, msgNum, args)
                              : logMessageLine(module, line, traceClass, msgNum, args, false);
  va_end(args);
  return result;
}

int trNlsvLogPrintf(const char *module, unsigned line, int traceClass, unsigned msgNum, va_list args) {
  trErrnoKeeper keep;
  return logMessageLine(module, line, traceClass, msgNum, args, true);
}

int trPrint(const char *format, ...) {
  trErrnoKeeper keep;
  if (!writable()) return 0;
  char text[TRACE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  int length = formatText(text, sizeof text, format, args);
  va_end(args);
  OutTrMessage(text);
  return length;
}

void trPrintStr(const unsigned char *data, int length, int mode) {
  trErrnoKeeper keep;
  if (!writable() || length < 1) return;
  TraceObject *trace = traceObj;
  if (trace->console) {
    if (trace->consoleCallback == nullptr) return;
    char text[TRACE_BUFFER_SIZE];
    size_t kept = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1;
    std::memcpy(text, data, kept);
    text[kept] = '\0';
    trace->consoleCallback(TR_CONSOLE_TEXT, text, trace->consoleArgument);
    return;
  }
  FILE *stream = trace->outputStream;
  if (trIsTerminalStream(stream) || !trace->wrapping) {
    PrintStr(stream, data, length, mode);
    std::fflush(stream);
    return;
  }
  // The size of what is printed: text-or-hex data may come out in hex.
  int printedMode = PrintStrMode(data, length, mode);
  unsigned long end = ckwrap(dumpSize(length, printedMode));
  PrintStr(stream, data, length, printedMode);
  std::fflush(stream);
  std::fseek(stream, static_cast<long>(end), SEEK_SET);
}

void TrId(void) {
  trErrnoKeeper keep;
  if (!writable()) return;
  char id[SOURCE_PREFIX_SIZE];
  std::snprintf(id, sizeof id, "%.8s(%4.4d): ", __FILE_NAME__, __LINE__);
  OutTrMessage(id);
}
