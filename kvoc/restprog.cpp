// The restore progress display: one line per object with the verb, its size
// (a blank for a directory) and its names, a rotating percentage for long
// objects (written in place with backspaces, at most every 3 seconds), the
// count of restored objects every 50th, failure lines and events, and the
// numbered questions about existing objects, denied access, a full disk, a
// volume to mount and a restart that cannot be done. The user stops the
// operation by typing Q twice.
//
// The callback runs for every event of the restore, on its hot path for
// each data verb: it allocates nothing and writes each object line with
// one formatted write.

#include "restprog.h"

#include <cstdio>
#include <cstring>

#include "backprog.h"
#include "corrtable.h"
#include "eventlog.h"
#include "fileio.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "prompts.h"
#include "restore.h"
#include "strutil.h"
#include "termutil.h"
#include "timers.h"
#include "trace.h"

namespace {

constexpr int objectNameSize = 3 * 1024 + 4;

static_assert(RP_EVENT_FLAGS == (NL_LOG_NEWLINE | NL_LOG_STDOUT | NL_LOG_ERRORLOG | EVENT_SEND | EVENT_CACHE),
              "an event is shown, logged and cached for the server");
constexpr int sizeTextSize = 32;

const char *text(const char *value) { return value != nullptr ? value : ""; }

bool isRetrieve() { return kvocCB.command == CMD_RETRIEVE; }

bool isDirectory(const rCallBackData *data) {
  return data->attrib != nullptr && (data->attrib->type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY;
}

kvUint64_t sizeOf(const rCallBackData *data) { return data->attrib != nullptr ? data->attrib->size : pkMake64(0); }

bool isZero(kvUint64_t value) { return value.hi == 0 && value.lo == 0; }

// The object's names here: destination file space (left out where it would
// double the root delimiter), path and name.
struct LocalName {
  const char *fs;
  const char *hl;
  const char *ll;
};

LocalName localName(const rCallBackData *data) {
  const char *hl = text(data->destPath);
  return {strCheckRoot(text(data->destFileSpace), hl), hl, text(data->destName)};
}

void fullName(const rCallBackData *data, char *out, unsigned size) {
  bpObjectName(data->destFileSpace, data->destPath, data->destName, out, size);
}

// Shown after a newline, appended to the error log and cached for the
// server, with the object's names as inserts.
void logEvent(const rCallBackData *data, unsigned msgNum) {
  LocalName name = localName(data);
  std::fputc('\n', stdout);
  switch (msgNum) {
    case 14007: cuLogEvent(RP_EVENT_FLAGS, data->sess, NL_CHECKED(14007, name.fs, name.hl, name.ll)); break;
    case 14009: cuLogEvent(RP_EVENT_FLAGS, data->sess, NL_CHECKED(14009, name.fs, name.hl, name.ll)); break;
    default: cuLogEvent(RP_EVENT_FLAGS, data->sess, NL_CHECKED(14035, name.fs, name.hl, name.ll)); break;
  }
}

void countFailed(RestoreStatus *status) {
  kvocStatVar.failed++;
  status->failureCounted = 1;
}

// ---- The numbered questions ------------------------------------------------------------

// The choice lines, 11401 and 11410 around them, and the question; the
// answer's position, or stopPosition at the end of the input (a question
// that can no longer be answered stops the operation).
int askChoices(const unsigned *choices, int count, unsigned question) {
  nlprintf(NL_CHECKED(11401));
  for (int index = 0; index < count; ++index) nlprintf(choices[index], index + 1);
  nlprintf(NL_CHECKED(11410));
  nlprintf(question);
  std::fflush(stdout);
  int ended = 0;
  int position = CheckRespOrEnd(question, &ended);
  if (ended || position < 1 || position > count + 1) return count + 1;
  return position;
}

void beginPrompt() {
  std::fputc('\n', stdout);
  nlprintf(NL_CHECKED(11400));
}

const unsigned existsChoices[] = {11404, 11405, 11406, 11408};
const int existsAnswers[] = {RA_REPLACE, RA_REPLACE_ALL, RA_SKIP, RA_SKIP_ALL, RA_STOP};
const unsigned diskFullChoices[] = {11409, 11406};
const int diskFullAnswers[] = {RA_RETRY, RA_SKIP_OBJECT, RA_STOP};
const unsigned deniedChoices[] = {11402, 11403, 11406, 11407};
const int deniedAnswers[] = {RA_RETRY, RA_REPLACE_ALL, RA_SKIP_OBJECT, RA_SKIP_ALL, RA_STOP};

// Every choice line takes its number; the questions take nothing.
static_assert(nlMsgArgsMatch<11402, int>() && nlMsgArgsMatch<11403, int>() && nlMsgArgsMatch<11404, int>() &&
              nlMsgArgsMatch<11405, int>() && nlMsgArgsMatch<11406, int>() && nlMsgArgsMatch<11407, int>() &&
              nlMsgArgsMatch<11408, int>() && nlMsgArgsMatch<11409, int>());
static_assert(nlMsgArgsMatch<11420>() && nlMsgArgsMatch<11422>());
static_assert(sizeof existsAnswers / sizeof existsAnswers[0] == sizeof existsChoices / sizeof existsChoices[0] + 1);
static_assert(sizeof diskFullAnswers / sizeof diskFullAnswers[0] == sizeof diskFullChoices / sizeof diskFullChoices[0] + 1);
static_assert(sizeof deniedAnswers / sizeof deniedAnswers[0] == sizeof deniedChoices / sizeof deniedChoices[0] + 1);

template <size_t Count>
constexpr int choicesOf(const unsigned (&)[Count]) {
  return static_cast<int>(Count);
}

int existsPrompt(const rCallBackData *data, const char *name) {
  beginPrompt();
  if (isDirectory(data))
    nlprintf(NL_CHECKED(11503, name));
  else
    nlprintf(NL_CHECKED(11502, name));
  return existsAnswers[askChoices(existsChoices, choicesOf(existsChoices), NL_CHECKED(11422)) - 1];
}

// Skipping or stopping leaves the object unwritten: it counts as failed and
// its event is logged. A retry is not yet a failure.
int diskFullPrompt(RestoreStatus *status, const rCallBackData *data, const char *name) {
  beginPrompt();
  nlprintf(NL_CHECKED(11501, static_cast<const char *>(status->operationName), name));
  int position = askChoices(diskFullChoices, choicesOf(diskFullChoices), NL_CHECKED(11420));
  if (position >= 2) {
    countFailed(status);
    logEvent(data, 14009);
  }
  return diskFullAnswers[position - 1];
}

int deniedPrompt(RestoreStatus *status, const rCallBackData *data, const char *name) {
  beginPrompt();
  nlprintf(NL_CHECKED(11500, name));
  int position = askChoices(deniedChoices, choicesOf(deniedChoices), NL_CHECKED(11422));
  if (position >= 3) {
    countFailed(status);
    logEvent(data, 14007);
  }
  return deniedAnswers[position - 1];
}

// ---- One routine per code ---------------------------------------------------------------

// Code 1.
int cgMsgStart(RestoreStatus *status, int rc) {
  char name[NL_MSG_BUFFER_SIZE];
  name[0] = '\0';
  nlsprintf(name, isRetrieve() ? NL_CHECKED(11140) : NL_CHECKED(11139));
  strCopyBounded(status->operationName, RP_OPERATION_NAME_SIZE, name);
  if (rc == 0 && Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "%s processing starting...\n", status->operationName);
  kvDestroyTimer(status->progressTimer);
  status->progressTimer = kvCreateTimer();
  if (status->keyTimer == nullptr) status->keyTimer = kvCreateTimer();
  status->spinnerIndex = 0;
  return RA_CONTINUE;
}

// Code 2.
int cgMsgRestoring(RestoreStatus *status, const rCallBackData *data) {
  // QUIET shows no object line: nothing is looked up or formatted.
  if (!status->verbose) return RA_CONTINUE;
  // 1. The server's name of the file space, for the line only. An object
  // of a no-query restore carries its destination's id, 0 for a local
  // destination: a lookup without an id finds nothing and would only log
  // that for every object.
  const char *serverSpace = "";
  corrSTable_t *table = kvocCB.serverTable;
  if (table != nullptr && data->fsID != 0) {
    _CorrSInfo *entry = table->ctFindItem(table, data->fsID, nullptr);
    if (entry != nullptr) serverSpace = text(table->ctGetFilespaceName(table, entry));
  }
  // 2.
  status->bytesReceived = pkMake64(0);
  status->objectSize = sizeOf(data);
  kvStartTimer(status->progressTimer, RP_PROGRESS_SECONDS);
  kvStartTimer(status->keyTimer, RP_PROGRESS_SECONDS);
  // 3.
  char verb[NL_MSG_BUFFER_SIZE];
  verb[0] = '\0';
  nlsprintf(verb, isRetrieve() ? NL_CHECKED(11142) : NL_CHECKED(11141));
  char size[sizeTextSize];
  if (isDirectory(data) || itoca64(sizeOf(data), size, sizeof size) == nullptr) std::strcpy(size, " ");
  // 4.
  char server[objectNameSize];
  bpObjectName(serverSpace, data->path, data->name, server, sizeof server);
  char line[NL_MSG_BUFFER_SIZE];
  line[0] = '\0';
  if (data->destinationGiven == 1) {
    char local[objectNameSize];
    fullName(data, local, sizeof local);
    nlsprintf(line, NL_CHECKED(11172, static_cast<const char *>(verb), static_cast<const char *>(size),
                               static_cast<const char *>(server), static_cast<const char *>(local)));
  } else {
    nlsprintf(line, NL_CHECKED(11171, static_cast<const char *>(verb), static_cast<const char *>(size),
                               static_cast<const char *>(server)));
  }
  std::fputs(line, stdout);
  // 5. Room for the percentage on the line.
  int columns = kvocCB.screenColumns;
  if (!kvocCB.outputRedirected && columns > 0) {
    int printed = static_cast<int>(std::strlen(line) % static_cast<size_t>(columns));
    if (printed > columns - (BP_PICTURE_WIDTH + 2)) std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  return RA_CONTINUE;
}

void reportCounters(RestoreStatus *status) {
  if (status->performanceCounters) reportPerformanceCounterData(&status->counters);
}

// Code 3.
int cgMsgRestored(RestoreStatus *status, const rCallBackData *data) {
  if (status->performanceCounters) {
    status->counters.counter2 = Add64(status->counters.counter2, sizeOf(data));
    status->counters.counter5++;
    reportCounters(status);
  }
  if (status->verbose) nlprintf(NL_CHECKED(11120));
  uint32_t restored = ++kvocStatVar.restored;
  if (restored % RP_NOTICE_EVERY == 0) {
    if (isRetrieve())
      nlprintf(NL_CHECKED(1897, restored));
    else
      nlprintf(NL_CHECKED(1896, restored));
  }
  return RA_CONTINUE;
}

// Code 4. The engine follows a data-unavailable or too-large event with
// the object's failure report: the object is counted once.
int cgMsgFailed(const rCallBackData *data, int rc, int alreadyCounted) {
  char name[objectNameSize];
  fullName(data, name, sizeof name);
  if (rc == RA_SKIPPED) {
    nlprintf(NL_CHECKED(11550, static_cast<const char *>(name)));
    return RA_CONTINUE;
  }
  if (!alreadyCounted) kvocStatVar.failed++;
  nlprintf(NL_CHECKED(11122));
  LocalName parts = localName(data);
  if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "Object %s%s%s failed rc=%d\n", parts.fs, parts.hl, parts.ll, rc);
  ProcessError2(rc, data->sess, parts.fs, parts.hl, parts.ll, 0, TRACE_SRC);
  return RA_CONTINUE;
}

// Codes 5 and 12: an object kept as it stands.
void showKept(const rCallBackData *data, const char *name) {
  if (isDirectory(data))
    nlprintf(NL_CHECKED(11136, name));
  else
    nlprintf(NL_CHECKED(11134, name));
}

// Code 5.
int cgMsgFileExists(const rCallBackData *data) {
  char name[objectNameSize];
  fullName(data, name, sizeof name);
  if (data->replaceMode == RM_REPLACE_PROMPT) return existsPrompt(data, name);
  showKept(data, name);
  return RA_SKIP;
}

// Code 6.
int cgMsgDiskFull(RestoreStatus *status, const rCallBackData *data) {
  char name[objectNameSize];
  fullName(data, name, sizeof name);
  return diskFullPrompt(status, data, name);
}

// Code 7.
int cgMsgAccessDenied(RestoreStatus *status, const rCallBackData *data) {
  std::fputc('\n', stdout);
  if (data->skipInaccessible) {
    logEvent(data, 14007);
    countFailed(status);
    return RA_SKIP_OBJECT;
  }
  char name[objectNameSize];
  fullName(data, name, sizeof name);
  return deniedPrompt(status, data, name);
}

// Code 8.
int cgMsgWait(const rCallBackData *data) {
  char name[objectNameSize];
  fullName(data, name, sizeof name);
  return ciDoMountPrompt(name, text(data->volumeText), text(data->deviceText), 1, data->serverDriven ? 1 : 0);
}

// Code 9.
int cgMsgFinished(RestoreStatus *status, int rc) {
  if (status->verbose) {
    if (rc == 0)
      nlprintf(NL_CHECKED(11160, static_cast<const char *>(status->operationName)));
    else
      nlprintf(NL_CHECKED(11161, static_cast<const char *>(status->operationName)));
  }
  cgCleanupRestoreStatus(status);
  return RA_CONTINUE;
}

// Code 10: the count is in bytes, the time in microseconds (the unit of the
// statistics record).
int cgMsgWakeup(RestoreStatus *status, kvUint64_t count, double seconds, int kind) {
  // 1.
  if (status->performanceCounters) {
    status->counters.counter1 = Add64(status->counters.counter1, count);
    reportCounters(status);
  }
  // 2.
  if (kind != RCB_DATA_EXPANDED) {
    kvocStatVar.transferTime += seconds;
    kvocStatVar.bytesTransferred = Add64(kvocStatVar.bytesTransferred, count);
  }
  // 3.
  if (!status->verbose || kind == RCB_DATA_COMPRESSED || kvocCB.outputRedirected || isZero(status->objectSize))
    return RA_CONTINUE;
  status->bytesReceived = Add64(status->bytesReceived, count);
  if (status->progressTimer == nullptr || !kvHasTimerPopped(status->progressTimer)) return RA_CONTINUE;
  status->spinnerIndex =
      static_cast<int16_t>(bpShowPercentage(status->bytesReceived, status->objectSize, status->spinnerIndex));
  return RA_CONTINUE;
}

// Code 11.
int cgMsgDataUnavailable(RestoreStatus *status, const rCallBackData *data) {
  countFailed(status);
  logEvent(data, 14035);
  return RA_CONTINUE;
}

// Code 12.
int cgMsgFileReadonly(RestoreStatus *status, const rCallBackData *data) {
  countFailed(status);
  char name[objectNameSize];
  fullName(data, name, sizeof name);
  showKept(data, name);
  return RA_SKIP;
}

// Code 13.
int cgMsgDirRest(RestoreStatus *status, const rCallBackData *data) {
  if (!status->verbose) return RA_CONTINUE;
  status->bytesReceived = pkMake64(0);
  status->objectSize = pkMake64(0);
  LocalName parts = localName(data);
  nlprintf(NL_CHECKED(11146, parts.fs, parts.hl, parts.ll, "/"));
  return RA_CONTINUE;
}

// Code 14.
int cgMsgSizeExceeded(RestoreStatus *status, const rCallBackData *data) {
  countFailed(status);
  char size[sizeTextSize];
  if (itoca64(sizeOf(data), size, sizeof size) == nullptr) size[0] = '\0';
  LocalName parts = localName(data);
  std::fputc('\n', stdout);
  cuLogEvent(RP_EVENT_FLAGS, data->sess,
             NL_CHECKED(14026, parts.fs, parts.hl, parts.ll, static_cast<const char *>(size)));
  return RA_CONTINUE;
}

// Code 15.
int cgMsgWaitMsg() {
  nlprintf(NL_CHECKED(11121));
  nlprintf(NL_CHECKED(1114));
  return RA_CONTINUE;
}

// Code 16.
int cgMsgWaitForFiles() {
  nlprintf(NL_CHECKED(1247));
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return RA_CONTINUE;
}

// Code 17. The end of the input stops: a retry would only be refused again.
int cgMsgRestartNotPossible() {
  nlprintf(NL_CHECKED(1249));
  nlprintf(NL_CHECKED(1250));
  std::fflush(stdout);
  int ended = 0;
  int position = CheckRespOrEnd(1249, &ended);
  return !ended && position == 1 ? RA_RETRY : RA_STOP;
}

// Code 18.
int cgMsgFilesProcessed(const rCallBackData *data) {
  char buffer[sizeTextSize];
  const char *count = i64toca(data->objectsSeen, buffer, sizeof buffer, 0);
  nlprintf(NL_CHECKED(1899, count != nullptr ? count : ""));
  std::fflush(stdout);
  return RA_CONTINUE;
}

// Code 19.
int cgMsgNullSymlink(const rCallBackData *data) {
  char name[objectNameSize];
  fullName(data, name, sizeof name);
  nlprintf(NL_CHECKED(1805, static_cast<const char *>(name)));
  return RA_CONTINUE;
}

// Codes 20 to 24.
int cgMsgReopen(int code, const rCallBackData *data) {
  switch (code - RCB_REOPEN_FIRST + 1) {
    case 1: std::fputc('\n', stdout); nlprintf(NL_CHECKED(1809)); break;
    case 2:
      // The reopen text is the wait that remains ("hh:mm:ss").
      nlprintf(NL_CHECKED(11025, data->reopenText != nullptr ? data->reopenText : ""));
      break;
    case 3: std::fputc('\n', stdout); return RA_CONTINUE;
    case 4: nlprintf(NL_CHECKED(11551)); break;
    default: nlprintf(NL_CHECKED(11552)); break;
  }
  std::fflush(stdout);
  return RA_CONTINUE;
}

// A code the engine does not send: its event, then the program ends.
[[noreturn]] void unknownCode(const rCallBackData *data, int code) {
  LocalName parts = localName(data);
  std::fputc('\n', stdout);
  cuLogEvent(RP_EVENT_FLAGS, data->sess, NL_CHECKED(14027, parts.fs, parts.hl, parts.ll, code));
  KvcNormalCleanUp(&kvocCB);
  clUtExit(-1);
}

int dispatch(int code, rCallBackData *data, RestoreStatus *status, int rc, kvUint64_t number, double seconds,
             int kind) {
  int alreadyCounted = status->failureCounted;
  status->failureCounted = 0;
  switch (code) {
    case RCB_START: return cgMsgStart(status, rc);
    case RCB_WRITING: return cgMsgRestoring(status, data);
    case RCB_RESTORED: return cgMsgRestored(status, data);
    case RCB_FAILED: return cgMsgFailed(data, rc, alreadyCounted);
    case RCB_EXISTS: return cgMsgFileExists(data);
    case RCB_DISK_FULL: return cgMsgDiskFull(status, data);
    case RCB_CANNOT_WRITE: return cgMsgAccessDenied(status, data);
    case RCB_MOUNT: return cgMsgWait(data);
    case RCB_ENDED: return cgMsgFinished(status, rc);
    case RCB_DATA: return cgMsgWakeup(status, number, seconds, kind);
    case RCB_UNAVAILABLE: return cgMsgDataUnavailable(status, data);
    case RCB_READ_ONLY: return cgMsgFileReadonly(status, data);
    case RCB_DIRECTORY_RESTORED: return cgMsgDirRest(status, data);
    case RCB_TOO_LARGE: return cgMsgSizeExceeded(status, data);
    case RCB_MEDIA_WAIT: return cgMsgWaitMsg();
    case RCB_NO_QUERY_ACCEPTED: return cgMsgWaitForFiles();
    case RCB_NO_RESTART: return cgMsgRestartNotPossible();
    case RCB_LISTED: return cgMsgFilesProcessed(data);
    case RCB_NO_LINK_TARGET: return cgMsgNullSymlink(data);
    case RCB_REOPEN_FIRST:
    case RCB_REOPEN_FIRST + 1:
    case RCB_REOPEN_FIRST + 2:
    case RCB_REOPEN_FIRST + 3:
    case RCB_REOPEN_FIRST + 4: return cgMsgReopen(code, data);
    default: unknownCode(data, code);
  }
}

// Q twice stops the operation before the code is handled.
bool stopKeyTyped(RestoreStatus *status) {
  if (!status->verbose) return false;
  if (status->keyTimer == nullptr) {
    status->keyTimer = kvCreateTimer();
    if (status->keyTimer == nullptr) return false;
    kvStartTimer(status->keyTimer, RP_KEY_SECONDS);
    return false;
  }
  return kvHasTimerPopped(status->keyTimer) && bpStopKeyTyped();
}

}  // namespace

void cgInitRestoreStatus(RestoreStatus *status) {
  status->verbose = static_cast<uint8_t>(kvocCB.verbose & 0xff);
  status->performanceCounters = trTestVec[TT_PERFMON].on ? 1 : 0;
  if (status->performanceCounters) initPerformanceCounterData(&status->counters);
}

void cgCleanupRestoreStatus(RestoreStatus *status) {
  kvDestroyTimer(status->progressTimer);
  kvDestroyTimer(status->keyTimer);
  status->progressTimer = nullptr;
  status->keyTimer = nullptr;
  if (status->performanceCounters) {
    cleanupPerformanceCounterData(&status->counters);
    status->performanceCounters = 0;
  }
}

int RestNotifyFunc(int code, rCallBackData *data, void *callbackData, int rc, kvUint64_t number, double seconds,
                   int kind) {
  auto *status = static_cast<RestoreStatus *>(callbackData);
  if (stopKeyTyped(status)) return RA_STOP;
  int answer = dispatch(code, data, status, rc, number, seconds, kind);
  // An interrupt stops the engine; the driver then runs its clean-up.
  return kvcInterruptPending() ? static_cast<int>(RA_STOP) : answer;
}
