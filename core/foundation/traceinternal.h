// What the pieces of the trace facility share among themselves.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "trace.h"

// The header fields of a wrap-around file: the next-record offset (12
// bytes, "%-12lu") and the maximum (10 bytes, "%-10lu", then a newline).
constexpr long TRACE_OFFSET_FIELD = 12;
constexpr size_t TRACE_OFFSET_FIELD_LENGTH = 12;
constexpr long TRACE_MAXIMUM_FIELD = 24;
constexpr size_t TRACE_MAXIMUM_FIELD_LENGTH = 10;

// Keeps errno across an output call, as every trace entry point must.
class trErrnoKeeper {
 public:
  trErrnoKeeper() : saved_(errno) {}
  ~trErrnoKeeper() { errno = saved_; }
  trErrnoKeeper(const trErrnoKeeper &) = delete;
  trErrnoKeeper &operator=(const trErrnoKeeper &) = delete;

 private:
  int saved_;
};

// 1 for standard output and standard error.
bool trIsTerminalStream(const FILE *stream);

// Output is possible while tracing is active and either the terminal flag or
// the console flag is set or the output stream is a file.
bool trOutputPossible(void);

// Writes one piece of trace text as it stands.
void OutTrMessage(const char *text);
// Writes one piece of trace text behind the line prefix (time stamp,
// process id, thread id) that the special classes ask for.
void OutTSTrMessage(const char *text);

// The wrap of a wrap-around file: blanks from offset from up to the maximum
// (SwitchProcess for each), and the offset of the next record in the header.
void trFillToMaximum(FILE *stream, unsigned long from, unsigned long maximum);
void trRecordNextOffset(FILE *stream, unsigned long offset);

// Reserves length bytes at the current position of the wrap-around file,
// wrapping to the start when the record and its end marker do not fit, and
// records the end in the header. Returns the offset behind the record.
unsigned long ckwrap(unsigned long length);

// The time line of the INSTR class: the printf form, or message 20279.
enum trTimeLineForm { TR_TIME_LINE_TEXT, TR_TIME_LINE_MESSAGE };
void trPrintTime(trTimeLineForm form);

// Steps 2 to 9 of trBegin for a token already taken from the name.
int trBeginToken(const char *token);
