// Trace classes and the trace and log entry points.
//
// Every module tests its class's byte of Trace before it builds a line, so
// tracing costs nothing while it is off.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "errorlog.h"

enum { TRACE_CLASS_COUNT = 60, TRACE_TEST_COUNT = 48 };

// Class codes index Trace.
enum trClass : int {
  TR_ADMIN = 2, TR_API = 3, TR_AUDIT = 4, TR_COMM = 5, TR_COMMDETAIL = 6,
  TR_COMMFULL = 7, TR_COMPRESS = 8, TR_CONFIG = 9, TR_DIRDETAIL = 10,
  TR_DIROPS = 11, TR_ENTER = 13, TR_ERROR = 14, TR_EXIT = 15,
  TR_FILELISTS = 16, TR_FILEOPS = 17, TR_FIOATTRIBS = 18, TR_FS = 19,
  TR_GENERAL = 20, TR_INCR = 21, TR_INSTR = 22, TR_INSTR_CLIENT = 23,
  TR_INSTR_VERBOSE = 24, TR_INSTR_CLIENT_DETAIL = 25, TR_LINK = 26,
  TR_MEMDETAIL = 27, TR_MEMORY = 28, TR_MESSAGES = 29, TR_NLS = 30,
  TR_NTREGISTRY = 31, TR_PID = 32, TR_POLICY = 33, TR_PREFIX = 34,
  TR_SESSION = 35, TR_SESSVERB = 36, TR_SM = 37, TR_SMSDEBUG = 38,
  TR_SMVERBOSE = 39, TR_TIMESTAMP = 40, TR_TRUSTED = 41, TR_TXN = 42,
  TR_VERBADMIN = 43, TR_VERBINFO = 44, TR_WINUAETRAP = 45, TR_INSTR_API = 46,
  TR_FSPS = 47, TR_TEST = 48, TR_STATS = 49, TR_CONFIRM = 50, TR_EVENT = 51,
  TR_SMLOG = 52, TR_DMI = 53, TR_THREAD = 54, TR_95REGISTRY = 55,
  TR_EVENTLOG = 56, TR_TID = 57, TR_DFS = 58, TR_API_DETAIL = 59,
};

// The class flags, read directly by every module (1 = on).
extern uint8_t Trace[TRACE_CLASS_COUNT];

struct trTestFlag {
  uint8_t on;
  uint32_t value;
};
extern trTestFlag trTestVec[TRACE_TEST_COUNT];

int trPrintf(const char *module, unsigned line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int trNlsPrintf(const char *module, unsigned line, unsigned msgNum, ...);
int trLogPrintf(const char *module, unsigned line, int traceClass, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int trNlsLogPrintf(const char *module, unsigned line, int traceClass, unsigned msgNum, ...);

// The trace facility's settings as options set them: the class list of
// TRACEFLAGS, the test flags of TESTFLAGS, the destination of TRACEFILE and
// the wrap-around size of TRACEMAX. Each answers 0, or -1 for a bad value.
int trEnable(const char *classList);
int trProcTestFlags(const char *testFlagList);
int trBegin(const char *fileName);
void trMaxLen(uint32_t maxBytes);

// Where trace output goes until the trace facility opens its destination:
// nothing (NULL, the start) or the given stream. Tests capture through it.
void trSetStream(FILE *stream);
FILE *trGet();

// The caller's module and line, as every trace and allocation call passes them.
#define TRACE_SRC __FILE_NAME__, __LINE__
