// The trace facility: diagnostic output by class.
//
// Every module tests its class's byte of Trace before it builds a line, so
// tracing costs nothing while it is off. The flags are set from class names
// and aggregates (trEnable); the destination is a file, standard output,
// standard error or a console callback of the front end (trBegin); with a
// maximum size the file becomes a wrap-around file with a small header:
//
//   bytes  0-9   "ZEMO trace", 10-11 blanks
//   bytes 12-23  offset of the next record, decimal, left-aligned
//   bytes 24-33  maximum size in bytes, decimal, left-aligned; 34 newline
//   from 35      records, each followed by "\nend of data\n\n", which the
//                next record overwrites; after a wrap records start again
//                at 36 and the rest of the file up to the maximum holds
//                blanks. Closing writes "end of data - close\n\n" at the
//                next-record offset.
//
// The facility also keeps the test flags of TESTFLAGS, prints the trace
// status and writes the timing reports of the instrumentation points.
// Every output call keeps errno. Single-threaded.
#pragma once

#include <sys/time.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "errorlog.h"

enum {
  TRACE_CLASS_COUNT = 60,
  TRACE_TEST_COUNT = 48,
  TRACE_BUFFER_SIZE = 3584,      // one formatted line and its NUL
  TRACE_FILE_NAME_SIZE = 84,     // 83 characters and a NUL
  TRACE_NAME_LIMIT = 1024,       // a trBegin argument this long is refused
  TRACE_HEADER_SIZE = 35,        // where the first record of a wrap-around file starts
  TRACE_WRAP_START = 36,         // where records start again after a wrap
  TRACE_MINIMUM_KEPT_SIZE = 10240,  // a smaller stored maximum starts the file again
};

// Class codes index Trace. Codes 0, 1 and 12 belong to the communication
// methods of other platforms; nothing here reads them.
enum trClass : int {
  TR_IPXSPX = 0, TR_NETBIOS = 1,
  TR_ADMIN = 2, TR_API = 3, TR_AUDIT = 4, TR_COMM = 5, TR_COMMDETAIL = 6,
  TR_COMMFULL = 7, TR_COMPRESS = 8, TR_CONFIG = 9, TR_DIRDETAIL = 10,
  TR_DIROPS = 11, TR_NAMEDPIPES = 12, TR_ENTER = 13, TR_ERROR = 14, TR_EXIT = 15,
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

// Bit 15 of a class number given to the logged calls is ignored.
constexpr int TR_CLASS_IGNORED_BIT = 0x8000;

// The class flags, read directly by every module (1 = on).
extern uint8_t Trace[TRACE_CLASS_COUNT];

// Test flags, indexed by test code.
struct trTestFlag {
  uint8_t on;
  uint32_t value;
};
extern trTestFlag trTestVec[TRACE_TEST_COUNT];

enum trTestCode : int {
  TT_NONE = 0, TT_NODATA = 1, TT_BUMPDAYS = 2, TT_KVTASTOP = 3, TT_CLIENTSTOP = 4,
  TT_RC2FILE = 5, TT_ENDTXN = 6, TT_NODETACH = 7, TT_RETURNRC = 8, TT_DISABLENQR = 9,
  TT_CONFIRMBYTES = 10, TT_CONFIRMREADS = 11, TT_CONFIRMINIT = 12, TT_CONFIRMOBJTIME = 13,
  TT_CONFIRMTXNTIME = 14, TT_NOREADBUFF = 15, TT_PERFORMANCE = 16, TT_RANDOM = 17,
  TT_CONTINUERESTORE = 18, TT_NOSIGMASK = 19, TT_WEBEVENTLOG = 20, TT_DISPLAYNATIVECP = 21,
  TT_DISABLENONBLOCKING = 22, TT_POLLDELAYTIME = 23, TT_USESPX = 24, TT_ALLOWNETBIOS = 25,
  TT_ALLOWNAMEDPIPES = 26, TT_MAXTCPRECVSIZE = 27, TT_AGENTTIMEOUT = 28, TT_USEOEMCODEPAGE = 29,
  TT_EXCLUDENETWORKFS = 30, TT_EXCLUDEREMOVABLEFS = 31, TT_CADTCPPORT = 32, TT_ASCIIOBJNAMES = 33,
  TT_EBCDICOBJNAMES = 34, TT_SENDVERBSIZE = 35, TT_IGNORESOCKETS = 37, TT_DIAGENTTCPPORT = 38,
  TT_INSTALLCONSOLE = 39, TT_OEMNLSREPOS = 40, TT_ANSINLSREPOS = 41, TT_OEMLOGMSGS = 42,
  TT_ANSILOGMSGS = 43, TT_OEMDISPLAY = 44, TT_ANSIDISPLAY = 45, TT_PERFMON = 46, TT_LONGNAME = 47,
};

// The name tables, in their search order.
struct trClassEntry {
  const char *name;
  uint8_t code;
  uint8_t communication;  // 1: the class counts as communication tracing
};
struct trAggregateEntry {
  const char *name;
  const char *members;  // blank-separated; a leading "-" switches a member off
};
struct trTestEntry {
  const char *name;
  uint8_t code;
};
enum { TRACE_CLASS_TABLE_SIZE = 60, TRACE_AGGREGATE_TABLE_SIZE = 10, TRACE_TEST_TABLE_SIZE = 47 };
extern const trClassEntry ClassTable[TRACE_CLASS_TABLE_SIZE];
extern const trAggregateEntry AggrTable[TRACE_AGGREGATE_TABLE_SIZE];
extern const trTestEntry TestClassTable[TRACE_TEST_TABLE_SIZE];

// The first argument of the console callback.
enum trConsoleMsg_t : int {
  TR_CONSOLE_START = 0,  // text NULL; answering 0 accepts console tracing
  TR_CONSOLE_TEXT = 1,   // one piece of trace text
  TR_CONSOLE_END = 2,    // text NULL
};
typedef int (*trConsoleCallback_t)(trConsoleMsg_t code, const char *text, void *argument);

// One per process. It lives in memory of its own (not in the tracked heap)
// because the tracked allocator writes its diagnostics through it and
// releases every tracked block at the end of the core.
struct TraceObject {
  FILE *outputStream;     // the trace file, stdout, stderr, or NULL before the first trBegin
  FILE *errorStream;      // copies of messages numbered up to 9999, or NULL
  uint8_t timeLineRestart;
  uint8_t communication;  // 1 when a class marked communication is on
  uint8_t wrapping;       // the file is a wrap-around file
  uint8_t firstEnable;
  uint8_t terminal;       // lines for stdout or stderr are printed
  char fileName[TRACE_FILE_NAME_SIZE];
  struct timeval timeBase;  // of the time line
  double previousElapsed;   // microseconds
  uint32_t lastDetailSample;
  unsigned long maximumSize;  // bytes
  uint8_t maximumSet;
  uint16_t sequenceNumber;    // counts changes of the trace settings
  uint8_t active;             // output happens only while 1
  uint8_t console;
  trConsoleCallback_t consoleCallback;
  void *consoleArgument;
};
extern TraceObject *traceObj;

// Object.
int new_TraceObject(void);  // 0, or 102 without memory; 0 when it exists already
void delete_TraceObject(void);
TraceObject *getGlobalTraceObject(void);
int isTraceInitialized(void);

// Settings.
int trEnable(const char *classList);           // 0, or -1 for a name of no table
int trProcTestFlags(const char *testFlagList);  // 0, or -1 for a name of no table
int trBegin(const char *fileName);              // 0, or -1 for a name that is too long
void trMaxLen(long maximumBytes);
void trReset(void);
void trClose(void);
void trStartTracing(void);
void trStopTracing(void);
int trGetTraceState(void);
void trInstallConsoleCallback(trConsoleCallback_t callback, void *argument);
void trSetNoStdout(void);
FILE *trGet(void);
void trSet(FILE *stream);
const char *trGetTraceFileName(void);
void trRouteErrToFile(FILE *stream);
int trIsCommTracingEnabled(void);
uint16_t trGetSeqNum(void);
void trSetSeqNum(uint16_t number);

// Status: which is 101 (classes on), 102 (off) or 103 (every class).
enum { TR_STATUS_ON = 101, TR_STATUS_OFF = 102, TR_STATUS_ALL = 103 };
void trStatus(int which);
void trQuery(void);

// Output. The results are the formatted lengths, 0 when nothing is written.
int trPrintf(const char *module, unsigned line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int trNlsPrintf(const char *module, unsigned line, unsigned msgNum, ...);
int trTracePoint(const char *module, unsigned line, int traceClass, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int trNlsTracePoint(const char *module, unsigned line, int traceClass, unsigned msgNum, ...);
int trLogPrintf(const char *module, unsigned line, int traceClass, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int trNlsLogPrintf(const char *module, unsigned line, int traceClass, unsigned msgNum, ...);
int trNlsvLogPrintf(const char *module, unsigned line, int traceClass, unsigned msgNum, va_list args);
int trPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trPrintStr(const unsigned char *data, int length, int mode);
void trLogVerb(const unsigned char *verb);
void trPrintVerb(const unsigned char *verb);
void TrId(void);

// Instrumentation reports; each takes its sample number.
enum { TR_INSTR_SAMPLES = 6, TR_INSTR_DETAIL_SAMPLES = 20, TR_INSTR_API_SAMPLES = 12 };
void trPrintInstr(unsigned sample);
void trPrintInstrDetail(unsigned sample);
void trPrintInstrAPI(unsigned sample);
void trInstrReset(void);
void trInstrDetailReset(void);

// The caller's module and line, as every trace and allocation call passes them.
#define TRACE_SRC __FILE_NAME__, __LINE__
