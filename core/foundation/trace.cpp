// The trace object, the name tables, the class and test flags, the settings
// and the status listings.
#include <cstdlib>
#include <cstring>

#include "kvtypes.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "trace.h"
#include "traceinternal.h"

// One byte per class code, 1 for on and 0 for off. The array stands outside the trace object, so
// trEnable and trReset change the flags even while traceObj is NULL.
uint8_t Trace[TRACE_CLASS_COUNT];
trTestFlag trTestVec[TRACE_TEST_COUNT];
// NULL until new_TraceObject and again after delete_TraceObject. The accessors below test it and
// fall back to 0, NULL or "", or do nothing.
TraceObject *traceObj;

// The three classes between POLICY and INSTR belong to the communication
// methods of other platforms.
const trClassEntry ClassTable[TRACE_CLASS_TABLE_SIZE] = {
    {"ERROR", TR_ERROR, 0},
    {"ADMIN", TR_ADMIN, 0},
    {"COMM", TR_COMM, 1},
    {"COMMDETAIL", TR_COMMDETAIL, 1},
    {"COMMFULL", TR_COMMFULL, 1},
    {"CONFIG", TR_CONFIG, 0},
    {"DIROPS", TR_DIROPS, 0},
    {"FILEOPS", TR_FILEOPS, 0},
    {"GENERAL", TR_GENERAL, 0},
    {"INCR", TR_INCR, 0},
    {"LINK", TR_LINK, 0},
    {"MEMORY", TR_MEMORY, 0},
    {"SESSION", TR_SESSION, 0},
    {"TXN", TR_TXN, 0},
    {"NLS", TR_NLS, 0},
    {"COMPRESS", TR_COMPRESS, 0},
    {"FS", TR_FS, 0},
    {"ENTER", TR_ENTER, 0},
    {"MESSAGES", TR_MESSAGES, 0},
    {"FILELISTS", TR_FILELISTS, 0},
    {"TRUSTED", TR_TRUSTED, 0},
    {"MEMDETAIL", TR_MEMDETAIL, 0},
    {"AUDIT", TR_AUDIT, 0},
    {"SMSDEBUG", TR_SMSDEBUG, 0},
    {"POLICY", TR_POLICY, 0},
    {"IPXSPX", TR_IPXSPX, 1},
    {"NETBIOS", TR_NETBIOS, 1},
    {"NAMEDPIPES", TR_NAMEDPIPES, 1},
    {"INSTR", TR_INSTR, 0},
    {"API", TR_API, 0},
    {"INSTR_CLIENT", TR_INSTR_CLIENT, 0},
    {"INSTR_VERBOSE", TR_INSTR_VERBOSE, 0},
    {"INSTR_CLIENT_DETAIL", TR_INSTR_CLIENT_DETAIL, 0},
    {"VERBADMIN", TR_VERBADMIN, 0},
    {"VERBINFO", TR_VERBINFO, 0},
    {"TIMESTAMP", TR_TIMESTAMP, 0},
    {"PREFIX", TR_PREFIX, 0},
    {"SESSVERB", TR_SESSVERB, 0},
    {"FIOATTRIBS", TR_FIOATTRIBS, 0},
    {"WINUAETRAP", TR_WINUAETRAP, 0},
    {"EXIT", TR_EXIT, 0},
    {"SM", TR_SM, 0},
    {"SMVERBOSE", TR_SMVERBOSE, 0},
    {"NTREGISTRY", TR_NTREGISTRY, 0},
    {"DIRDETAIL", TR_DIRDETAIL, 0},
    {"PID", TR_PID, 0},
    {"INSTR_API", TR_INSTR_API, 0},
    {"FSPS", TR_FSPS, 0},
    {"TEST", TR_TEST, 0},
    {"STATS", TR_STATS, 0},
    {"CONFIRM", TR_CONFIRM, 0},
    {"EVENT", TR_EVENT, 0},
    {"SMLOG", TR_SMLOG, 0},
    {"DMI", TR_DMI, 0},
    {"THREAD", TR_THREAD, 0},
    {"95REGISTRY", TR_95REGISTRY, 0},
    {"EVENTLOG", TR_EVENTLOG, 0},
    {"TID", TR_TID, 0},
    {"DFS", TR_DFS, 0},
    {"API_DETAIL", TR_API_DETAIL, 0},
};

// Member lists go through ResolveName and follow the same grammar as a user's list, so an
// aggregate may name other aggregates. Order counts: in "ALL -NLS" the later token overrides the
// earlier one. An aggregate must never lead back to itself, because the recursion has no depth
// limit.
const trAggregateEntry AggrTable[TRACE_AGGREGATE_TABLE_SIZE] = {
    {"ALLCOMM", "COMM IPXSPX NETBIOS NAMEDPIPES"},
    {"ALLSESS", "SESSION VERBINFO SESSVERB VERBADMIN"},
    {"ALLFILE", "DIROPS FILEOPS FIOATTRIBS"},
    {"ALLBACK", "INCR TXN POLICY"},
    {"ALLPROC", "ALLBACK ALLFILE ALLSESS"},
    {"NETWARE", "SMSDEBUG"},
    {"SERVICE", "ALL -NLS -COMMDETAIL -COMMFULL -DIRDETAIL -MEMORY -MEMDETAIL"},
    {"DEVELOP", "SERVICE -TIMESTAMP"},
    {"OPTIONS", "CONFIG"},
    {"PERFORM", "CONFIG STATS INSTR_CLIENT_DETAIL"},
};

// Names are stored in upper case because trProcTestFlags upper-cases each token before the lookup.
const trTestEntry TestClassTable[TRACE_TEST_TABLE_SIZE] = {
    {"NONE", TT_NONE},
    {"NODATA", TT_NODATA},
    {"BUMPDAYS", TT_BUMPDAYS},
    {"KVTASTOP", TT_KVTASTOP},
    {"CLIENTSTOP", TT_CLIENTSTOP},
    {"RC2FILE", TT_RC2FILE},
    {"ENDTXN", TT_ENDTXN},
    {"NODETACH", TT_NODETACH},
    {"RETURNRC", TT_RETURNRC},
    {"DISABLENQR", TT_DISABLENQR},
    {"CONFIRMBYTES", TT_CONFIRMBYTES},
    {"CONFIRMREADS", TT_CONFIRMREADS},
    {"CONFIRMINIT", TT_CONFIRMINIT},
    {"NOREADBUFF", TT_NOREADBUFF},
    {"PERFORMANCE", TT_PERFORMANCE},
    {"RANDOM", TT_RANDOM},
    {"WEBEVENTLOG", TT_WEBEVENTLOG},
    {"CONFIRMOBJTIME", TT_CONFIRMOBJTIME},
    {"CONFIRMTXNTIME", TT_CONFIRMTXNTIME},
    {"CONTINUERESTORE", TT_CONTINUERESTORE},
    {"NOSIGMASK", TT_NOSIGMASK},
    {"DISPLAYNATIVECP", TT_DISPLAYNATIVECP},
    {"DISABLENONBLOCKING", TT_DISABLENONBLOCKING},
    {"POLLDELAYTIME", TT_POLLDELAYTIME},
    {"USESPX", TT_USESPX},
    {"ALLOWNETBIOS", TT_ALLOWNETBIOS},
    {"ALLOWNAMEDPIPES", TT_ALLOWNAMEDPIPES},
    {"MAXTCPRECVSIZE", TT_MAXTCPRECVSIZE},
    {"AGENTTIMEOUT", TT_AGENTTIMEOUT},
    {"USEOEMCODEPAGE", TT_USEOEMCODEPAGE},
    {"EXCLUDENETWORKFS", TT_EXCLUDENETWORKFS},
    {"EXCLUDEREMOVABLEFS", TT_EXCLUDEREMOVABLEFS},
    {"CADTCPPORT", TT_CADTCPPORT},
    {"ASCIIOBJNAMES", TT_ASCIIOBJNAMES},
    {"EBCDICOBJNAMES", TT_EBCDICOBJNAMES},
    {"SENDVERBSIZE", TT_SENDVERBSIZE},
    {"IGNORESOCKETS", TT_IGNORESOCKETS},
    {"DIAGENTTCPPORT", TT_DIAGENTTCPPORT},
    {"INSTALLCONSOLE", TT_INSTALLCONSOLE},
    {"OEMNLSREPOS", TT_OEMNLSREPOS},
    {"ANSINLSREPOS", TT_ANSINLSREPOS},
    {"OEMLOGMSGS", TT_OEMLOGMSGS},
    {"ANSILOGMSGS", TT_ANSILOGMSGS},
    {"OEMDISPLAY", TT_OEMDISPLAY},
    {"ANSIDISPLAY", TT_ANSIDISPLAY},
    {"PERFMON", TT_PERFMON},
    {"LONGNAME", TT_LONGNAME},
};

namespace {

const char allKeyword[] = "ALL";
const char unknownClassName[] = "UNKNOWN";

// Set by the first trProcTestFlags of the process, which clears every entry.
bool testFlagsCleared;

// Copies the next white-space-separated token of *cursor into token (at
// most size - 1 bytes; the rest of a longer token is passed over) and
// moves *cursor behind it. False when no token is left.
bool takeToken(const char **cursor, char *token, size_t size) {
  // Works on a local pointer; *cursor moves only when a token is delivered, so a False answer
  // leaves both the cursor and the token buffer as they were.
  const char *p = *cursor;
  while (*p != '\0' && nls.str.isSpace(p)) p = nls.str.charAdv(p);
  if (*p == '\0') return false;
  size_t used = 0;
  while (*p != '\0' && !nls.str.isSpace(p)) {
    const char *next = nls.str.charAdv(p);
    size_t characterLength = static_cast<size_t>(next - p);
    // A character that charAdv does not step over counts as one byte; otherwise the loop would
    // never end.
    if (characterLength == 0) characterLength = 1;
    // The strict comparison reserves a byte for the terminator, and a double-byte character is
    // copied whole or not at all. With size 4 and used 2, a two-byte character is dropped because
    // 2 + 2 is not below 4.
    if (used + characterLength < size) {
      std::memcpy(token + used, p, characterLength);
      used += characterLength;
    }
    p += characterLength;
  }
  token[used] = '\0';
  *cursor = p;
  return true;
}

const trClassEntry *findClass(const char *name) {
  for (const trClassEntry &entry : ClassTable)
    if (nls.str.strCmp(entry.name, name) == 0) return &entry;
  return nullptr;
}

const trAggregateEntry *findAggregate(const char *name) {
  for (const trAggregateEntry &entry : AggrTable)
    if (nls.str.strCmp(entry.name, name) == 0) return &entry;
  return nullptr;
}

const trTestEntry *findTestFlag(const char *name) {
  for (const trTestEntry &entry : TestClassTable)
    if (nls.str.strCmp(entry.name, name) == 0) return &entry;
  return nullptr;
}

// ALL: every flag but TIMESTAMP and PREFIX, then the instrumentation
// classes off again.
void setAllClasses(uint8_t value) {
  // TIMESTAMP and PREFIX shape the trace lines rather than select events, so neither "ALL" nor
  // "-ALL" touches them.
  for (int code = 0; code < TRACE_CLASS_COUNT; ++code)
    if (code != TR_TIMESTAMP && code != TR_PREFIX) Trace[code] = value;
  // These four go to 0 whatever value is, so they must be named after ALL to be on: "ALL INSTR"
  // leaves INSTR on, "INSTR ALL" leaves it off.
  Trace[TR_INSTR] = 0;
  Trace[TR_INSTR_CLIENT] = 0;
  Trace[TR_INSTR_VERBOSE] = 0;
  Trace[TR_INSTR_CLIENT_DETAIL] = 0;
}

// Sets the flags of a class list: "ALL", aggregates (resolved recursively)
// and class names, each switched off by a leading "-". Stops at the first
// name of no table; flags set before it stay set.
int ResolveName(const char *list, uint8_t on) {
  // Each level of the recursion has its own token buffer, so a nested list cannot overwrite the
  // name its caller is working on.
  char token[TRACE_BUFFER_SIZE];
  const char *cursor = list;
  while (takeToken(&cursor, token, sizeof token)) {
    // Only the copy is upper-cased; the caller's list and the constant member lists stay
    // unchanged.
    nls.str.strUpper(token);
    bool minus = token[0] == '-';
    const char *name = minus ? token + 1 : token;
    // Off wins over a nested sign: for "-SERVICE" the members are resolved with on = 0, so its
    // "-NLS" also gives 0 and a double minus never switches a class on.
    uint8_t value = on && !minus ? 1 : 0;
    if (nls.str.strCmp(name, allKeyword) == 0) {
      setAllClasses(value);
      continue;
    }
    const trAggregateEntry *aggregate = findAggregate(name);
    if (aggregate != nullptr) {
      // The computed value becomes the on argument for the members. DEVELOP thus resolves SERVICE
      // first, which resolves ALL and its exclusions, and then clears TIMESTAMP.
      int rc = ResolveName(aggregate->members, value);
      if (rc != 0) return rc;
      continue;
    }
    const trClassEntry *entry = findClass(name);
    // The message shows the name without its "-". The -1 passes up through all nested calls and
    // ends the whole list.
    if (entry == nullptr) {
      nlprintf(NL_CHECKED(1823, name));
      return -1;
    }
    Trace[entry->code] = value;
  }
  return 0;
}

bool anyCommunicationClassOn() {
  for (const trClassEntry &entry : ClassTable)
    if (entry.communication && Trace[entry.code] == 1) return true;
  return false;
}

// Splits "NAME:value" in place; the value is decimal, 0 without a colon.
uint32_t splitTestValue(char *token) {
  // Cutting at the colon leaves the bare name in token for the table lookup: "SENDVERBSIZE:512"
  // becomes "SENDVERBSIZE" and 512.
  char *colon = nls.str.strChr(token, ':');
  if (colon == nullptr) return 0;
  *colon = '\0';
  // strtoul stops at the first character that is not a digit, so "12AB" gives 12 and a colon with
  // nothing behind it gives 0.
  return static_cast<uint32_t>(std::strtoul(colon + 1, nullptr, 10));
}

// The on mark is kept apart from the value, so a flag given without a number is still on with
// value 0.
void setTestFlag(int code, uint32_t value) {
  trTestVec[code].on = 1;
  trTestVec[code].value = value;
}

// The first class name of a code, in table order.
const char *className(int code) {
  for (const trClassEntry &entry : ClassTable)
    if (entry.code == code) return entry.name;
  // Reached for a code without a table entry, so the listings can walk every code without a NULL
  // name.
  return unknownClassName;
}

void listClassesInState(uint8_t state) {
  for (int code = 0; code < TRACE_CLASS_COUNT; ++code)
    if (Trace[code] == state) std::printf("          %s\n", className(code));
}

// Two classes a line: a newline behind odd codes, 8 blanks behind even ones.
void listEveryClass() {
  for (int code = 0; code < TRACE_CLASS_COUNT; ++code) {
    if (Trace[code])
      nlprintf(NL_CHECKED(11233, className(code)));
    else
      nlprintf(NL_CHECKED(11234, className(code)));
    std::printf("%s", code % 2 == 1 ? "\n" : "        ");
  }
  // Ends the line when the last code is even; after an odd last code it adds an empty line.
  std::printf("\n");
}

void queryDestination() {
  // Reads traceObj without a test, so an object must exist. Any stream other than stderr and
  // stdout is reported as a file under the stored fileName.
  FILE *stream = traceObj->outputStream;
  if (stream == stderr)
    trNlsPrintf(TRACE_SRC, NL_CHECKED(11286));
  else if (stream == stdout)
    trNlsPrintf(TRACE_SRC, NL_CHECKED(11287));
  else
    trNlsPrintf(TRACE_SRC, NL_CHECKED(11288, static_cast<const char *>(traceObj->fileName)));
}

}  // namespace

// --- The object. ---

int new_TraceObject(void) {
  // A repeated call keeps the existing object and its settings and still reports success.
  if (traceObj != nullptr) return RC_OK;
  TraceObject *object = static_cast<TraceObject *>(kvoNativeMalloc(sizeof(TraceObject)));
  if (object == nullptr) return RC_NO_MEMORY;
  // Zeroing leaves tracing inactive, with no output stream, no callback and an empty file name;
  // only the three fields below start at 1.
  std::memset(object, 0, sizeof *object);
  object->timeLineRestart = 1;
  object->firstEnable = 1;
  object->terminal = 1;
  traceObj = object;
  return RC_OK;
}

void delete_TraceObject(void) {
  // Clears TIMESTAMP and PREFIX too, unlike trReset. The test flags in trTestVec are not touched.
  std::memset(Trace, 0, sizeof Trace);
  kvoNativeFree(traceObj);
  traceObj = nullptr;
}

TraceObject *getGlobalTraceObject(void) { return traceObj; }

int isTraceInitialized(void) { return traceObj != nullptr ? 1 : 0; }

// --- Class and test flags. ---

int trEnable(const char *classList) {
  // 1. The first call switches the line prefixes on.
  if (traceObj != nullptr && traceObj->firstEnable) {
    // Set before the list is resolved, so a "-TIMESTAMP" or "DEVELOP" in the very first list still
    // takes effect. Later calls do not switch the prefixes back on.
    Trace[TR_TIMESTAMP] = 1;
    Trace[TR_PREFIX] = 1;
    traceObj->firstEnable = 0;
  }
  // 2. The list.
  int rc = ResolveName(classList, 1);
  // Without an object the class flags are set all the same, but firstEnable, the sequence number
  // and the active state have nowhere to go.
  if (traceObj == nullptr) return rc;
  // 3. Communication tracing.
  traceObj->communication = anyCommunicationClassOn() ? 1 : 0;
  // 4. A change of the settings; tracing starts.
  ++traceObj->sequenceNumber;
  traceObj->active = 1;
  return rc;
}

int trProcTestFlags(const char *testFlagList) {
  // Cleared once per process, so later calls add to the flags already set instead of replacing
  // them.
  if (!testFlagsCleared) {
    std::memset(trTestVec, 0, sizeof trTestVec);
    testFlagsCleared = true;
  }
  char token[TRACE_BUFFER_SIZE];
  const char *cursor = testFlagList;
  while (takeToken(&cursor, token, sizeof token)) {
    nls.str.strUpper(token);
    // The value must be split off first, since the tables hold names without ":value".
    uint32_t value = splitTestValue(token);
    if (nls.str.strCmp(token, allKeyword) == 0) {
      // ALL starts at code 1 and leaves entry 0 alone; "ALL:5" gives each other flag the value 5.
      for (int code = 1; code < TRACE_TEST_COUNT; ++code) setTestFlag(code, value);
      continue;
    }
    const trTestEntry *entry = findTestFlag(token);
    if (entry == nullptr) {
      std::fprintf(stderr, "Trace flag: '%s' not a valid trace flag\n", token);
      return -1;
    }
    setTestFlag(entry->code, value);
  }
  if (traceObj != nullptr) ++traceObj->sequenceNumber;
  return 0;
}

// --- Settings. ---

void trReset(void) {
  // The line prefixes survive a reset, because firstEnable is not set again and the next trEnable
  // would not restore them.
  for (int code = 0; code < TRACE_CLASS_COUNT; ++code) {
    if (code != TR_TIMESTAMP && code != TR_PREFIX) Trace[code] = 0;
    SwitchProcess();
  }
  if (traceObj == nullptr) return;
  // The communication classes are off with the others.
  traceObj->communication = 0;
  // The former stream is only replaced, neither flushed nor closed; whoever opened it still has to
  // close it. The active state, the console callback and the error stream also stay as they are.
  traceObj->outputStream = stderr;
  traceObj->fileName[0] = '\0';
  traceObj->wrapping = 0;
  traceObj->maximumSize = 0;
  traceObj->maximumSet = 0;
  ++traceObj->sequenceNumber;
}

void trStartTracing(void) {
  if (traceObj != nullptr) traceObj->active = 1;
}

void trStopTracing(void) {
  if (traceObj != nullptr) traceObj->active = 0;
}

int trGetTraceState(void) { return traceObj != nullptr ? traceObj->active : 0; }

void trInstallConsoleCallback(trConsoleCallback_t callback, void *argument) {
  if (traceObj == nullptr) return;
  // The argument is kept as a bare pointer, so what it points to must outlive the callback's use.
  traceObj->consoleCallback = callback;
  traceObj->consoleArgument = argument;
}

void trSetNoStdout(void) {
  if (traceObj != nullptr) traceObj->terminal = 0;
}

FILE *trGet(void) { return traceObj != nullptr ? traceObj->outputStream : nullptr; }

void trSet(FILE *stream) {
  // Changes the stream alone; fileName keeps its former text.
  if (traceObj != nullptr) traceObj->outputStream = stream;
}

// The result points into the trace object and is no longer valid after delete_TraceObject.
const char *trGetTraceFileName(void) { return traceObj != nullptr ? traceObj->fileName : ""; }

void trRouteErrToFile(FILE *stream) {
  if (traceObj != nullptr) traceObj->errorStream = stream;
}

// Returns the answer stored by the last trEnable or trReset; writing to Trace directly does not
// update it.
int trIsCommTracingEnabled(void) { return traceObj != nullptr ? traceObj->communication : 0; }

// The number has 16 bits and goes from 65535 back to 0, so compare it for a difference, not for
// greater or less.
uint16_t trGetSeqNum(void) { return traceObj != nullptr ? traceObj->sequenceNumber : 0; }

void trSetSeqNum(uint16_t number) {
  if (traceObj != nullptr) traceObj->sequenceNumber = number;
}

// --- Status. ---

void trStatus(int which) {
  trErrnoKeeper keep;
  if (!trOutputPossible()) return;
  switch (which) {
    case TR_STATUS_ON:
      nlprintf(NL_CHECKED(11230));
      listClassesInState(1);
      break;
    case TR_STATUS_OFF:
      nlprintf(NL_CHECKED(11231));
      listClassesInState(0);
      break;
    case TR_STATUS_ALL:
      nlprintf(NL_CHECKED(11232));
      listEveryClass();
      break;
    // An unknown selector prints nothing.
    default:
      break;
  }
}

void trQuery(void) {
  trErrnoKeeper keep;
  if (!trOutputPossible()) return;
  trNlsPrintf(TRACE_SRC, NL_CHECKED(11284));
  bool any = false;
  for (int code = 0; code < TRACE_CLASS_COUNT; ++code) {
    if (!Trace[code]) continue;
    // The first name opens an indented line and later ones follow a comma, as in "COMM, CONFIG".
    trPrint(any ? ", %s" : "\n  %s", className(code));
    any = true;
  }
  if (!any) {
    // Starts empty so that trPrint has a terminated text even if nothing is written into it.
    char text[NL_MSG_BUFFER_SIZE] = "";
    nlsprintf(text, NL_CHECKED(11285));
    // Passed as an argument, not as the format, so a percent sign in the message is printed as it
    // stands.
    trPrint("%s", text);
  }
  trPrint("\n\n");
  queryDestination();
}

// Verb dumps are not written in this system.
void trLogVerb(const unsigned char *) {}
void trPrintVerb(const unsigned char *) {}
