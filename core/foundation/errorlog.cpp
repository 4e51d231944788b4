// The error log and the schedule log.
//
// Every text is appended with one formatted write to a file opened for it
// and closed at once, so the trusted agent and its client can share the
// error log. The files are opened with O_NOFOLLOW: a symbolic link planted
// after the check below is refused by the open instead of followed; and
// only as regular files, without waiting: a FIFO there fails the open. Pruning
// copies the lines that stay into a temporary file beside the log and
// renames it over the log, so a failure at any point leaves the log whole
// (and the save file of pruned lines as it was).
#include "errorlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bigendian.h"
#include "coreinit.h"
#include "dates.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "optclient.h"
#include "optlogs.h"
#include "regularfile.h"
#include "trace.h"

namespace {

FILE *logTapStream;
FILE *schedLogTapStream;

enum {
  LOG_PATH_SIZE = PATH_MAX,
  LOG_NOTICE_SIZE = 3 * PATH_MAX,  // a notice holds at most two names and a link target
  LOG_FILE_MODE = 0666,
  LOG_EXIT_STATUS = 1,             // a symbolic link in place of a log ends the program
  SCHED_LOG_NOT_OPENED = 1,
  SCHED_LOG_SUPPRESSED_MESSAGE = 11025,
  PRUNE_NOT_OPENED = -1,
  PRUNE_LINE_SIZE = 512,           // lines are read in pieces of at most 511 characters
  PRUNE_DATE_TEXT_LENGTH = 10,
  PRUNE_SAVE_MINIMUM_SIZE = 8,     // a smaller save file holds no pruned line
};

const char pruneSaveFileName[] = "kvoerlog.pru";
const char pruneTempFilePattern[] = "kvoprune.XXXXXX";
const char notADateText[] = "NotADate";

NlsInstanceData *instanceData() { return getNlsGlobalObjectHandle()->instance; }

void tapWrite(FILE *tap, const char *text) {
  if (tap == nullptr) return;
  std::fputs(text, tap);
  std::fflush(tap);
}

bool endsWithNewline(const char *text) {
  size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == '\n';
}

// --- Names and opening ---------------------------------------------------

// The part after the last "/", or the whole name.
const char *logBaseName(const char *name) {
  const char *slash = std::strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

// "<directory part of the log name><file>": 0, or -1 when it does not fit.
int pruneFileName(char *out, const char *logName, const char *file) {
  int directoryLength = static_cast<int>(logBaseName(logName) - logName);
  int length = std::snprintf(out, LOG_PATH_SIZE, "%.*s%s", directoryLength, logName, file);
  return length >= 0 && length < LOG_PATH_SIZE ? 0 : -1;
}

// A stream over an open descriptor; the descriptor is closed when no stream
// can be made. NULL for a descriptor of -1.
FILE *streamOver(int fd, const char *mode) {
  if (fd < 0) return nullptr;
  FILE *stream = fdopen(fd, mode);
  if (stream == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

// The logs are opened without waiting and only as regular files: a FIFO or
// a device planted in a log's place would hold the program for good. A log
// is written only when it has no other name: a hard link planted in its
// place would have the lines and the logs' mode go to another file.
int openLogDescriptor(const char *name, int flags) {
  int fd = kvOpenRegularFile(AT_FDCWD, name, flags, LOG_FILE_MODE);
  if (fd < 0) return -1;
  struct stat status;
  if ((flags & O_ACCMODE) != O_RDONLY && (fstat(fd, &status) != 0 || status.st_nlink > 1)) {
    close(fd);
    errno = EMLINK;
    return -1;
  }
  return fd;
}

int openAppendDescriptor(const char *name) { return openLogDescriptor(name, O_WRONLY | O_APPEND | O_CREAT); }

// A log for appending, given mode 0666 on its descriptor (the umask applies
// when it is created).
FILE *openLogAppend(const char *name) {
  int fd = openAppendDescriptor(name);
  if (fd >= 0) fchmod(fd, LOG_FILE_MODE);
  return streamOver(fd, "a");
}

FILE *openSaveAppend(const char *name) { return streamOver(openAppendDescriptor(name), "a"); }

FILE *openLogRead(const char *name) { return streamOver(openLogDescriptor(name, O_RDONLY), "r"); }

// The name, else its base name in the current directory. *opened (when
// given) receives the name that was opened.
FILE *openWithFallback(const char *name, FILE *(*opener)(const char *), const char **opened) {
  const char *tried = name;
  FILE *stream = opener(tried);
  if (stream == nullptr && logBaseName(name) != name) {
    tried = logBaseName(name);
    stream = opener(tried);
  }
  if (opened != nullptr) *opened = tried;
  return stream;
}

// The date and time texts in front of a line.
struct logStamp {
  char date[DATE_TEXT_SIZE];
  char time[DATE_TEXT_SIZE];
};

void stampNow(logStamp *stamp) {
  nfDate now;
  dateLocal(&now);
  dateFmt(&now, stamp->date, stamp->time);
}

// --- The schedule-log writer ------------------------------------------------

// Step 3 of LogSchedMsg, failing: shown and traced every time, formatted in
// a buffer of its own so that the message buffer keeps the caller's text.
void reportSchedLogOpenFailure(const char *name) {
  char text[LOG_NOTICE_SIZE];
  std::snprintf(text, sizeof text, nlTextSchedLogOpen, logBaseName(name));
  nlDeliver(NL_SEV_E, text);
  if (Trace[TR_NLS]) trPrintf(TRACE_SRC, "%s", text);
}

// Step 5 of LogSchedMsg: date and time at the start of a line, then the
// text; the next text starts a line when this one ends one.
void writeSchedLogText(NlsInstanceData *instance, const char *text) {
  FILE *log = instance->schedLogStream;
  instance->schedLogStream = nullptr;
  if (instance->schedLogLineStart) {
    logStamp stamp;
    stampNow(&stamp);
    std::fprintf(log, "%s %s %s", stamp.date, stamp.time, text);
  } else {
    std::fprintf(log, "%s", text);
  }
  instance->schedLogLineStart = endsWithNewline(text) ? 1 : 0;
  std::fflush(log);
  std::fclose(log);
}

// Steps 3 to 5 of LogSchedMsg: 0, or 1 when the log cannot be opened.
int appendSchedLog(const char *name, const char *text) {
  NlsInstanceData *instance = instanceData();
  instance->schedLogStream = openWithFallback(name, openLogAppend, nullptr);
  if (instance->schedLogStream == nullptr) {
    reportSchedLogOpenFailure(name);
    return SCHED_LOG_NOT_OPENED;
  }
  writeSchedLogText(instance, text);
  return RC_OK;
}

// --- The symbolic-link check ------------------------------------------------

void showOnStandardError(const char *text) { std::fputs(text, stderr); }

void showThroughHook(const char *text) { nlDeliver(NL_SEV_E, text); }

// What differs between the two logs when a symbolic link is found.
struct logKind {
  const char *label;                                    // the kind in the texts
  void (*show)(const char *text);                       // where the texts are shown
  int (*writeRecreated)(const char *name, const char *text);  // the log's own copy, or NULL
};

const logKind errorLogKind = {"error log", showOnStandardError, nullptr};
const logKind schedLogKind = {"schedule log", showThroughHook, appendSchedLog};

[[noreturn]] void endProgram() {
  kvCoreCleanUp();
  std::exit(LOG_EXIT_STATUS);
}

// A text about the removed link: shown, written to the error log (which the
// call creates as a regular file) and, for the schedule log, to the newly
// created schedule log.
void reportRemovedLink(const logKind *kind, const char *name, const char *text) {
  kind->show(text);
  LogMsg(text);
  if (kind->writeRecreated != nullptr) kind->writeRecreated(name, text);
}

[[noreturn]] void removeSymbolicLink(const char *name, const logKind *kind) {
  char target[LOG_PATH_SIZE];
  char text[LOG_NOTICE_SIZE];
  ssize_t length = readlink(name, target, sizeof target - 1);
  if (length < 0) {
    std::snprintf(text, sizeof text, "Error reading symbolic link to %s '%s'\n", kind->label, name);
    kind->show(text);
    endProgram();
  }
  target[length] = '\0';
  std::snprintf(text, sizeof text, "Error writing to %s '%s' - file is a symbolic link to '%s'\n", kind->label,
                name, target);
  if (unlink(name) != 0) {
    kind->show(text);
    std::snprintf(text, sizeof text, "Error deleting symbolic link '%s'\n", name);
    kind->show(text);
    endProgram();
  }
  reportRemovedLink(kind, name, text);
  std::snprintf(text, sizeof text, "Recreating symlink %s as regular file\n", name);
  reportRemovedLink(kind, name, text);
  endProgram();
}

// Returns when the name is not a symbolic link (or does not exist); ends
// the program otherwise.
void checkSymbolicLink(const char *name, const logKind *kind) {
  struct stat status;
  if (lstat(name, &status) == 0) {
    if (S_ISLNK(status.st_mode)) removeSymbolicLink(name, kind);
    return;
  }
  if (errno == ENOENT) return;
  char text[LOG_NOTICE_SIZE];
  std::snprintf(text, sizeof text, "Error doing lstat on %s", name);
  std::perror(text);
  endProgram();
}

// --- The error-log writer ------------------------------------------------

// Step 3 of LogMsg, failing: shown once per process, in a buffer of its own.
void reportErrorLogOpenFailure(NlsInstanceData *instance) {
  if (instance->errorLogOpenFailureReported) return;
  int openError = errno;
  instance->errorLogOpenFailureReported = 1;
  char text[LOG_NOTICE_SIZE];
  std::snprintf(text, sizeof text, nlTextErrorLogOpen, logBaseName(instance->errorLogName));
  nlDeliver(NL_SEV_E, text);
  if (optCurrentClientKind() != ctCLAPI) {
    errno = openError;
    std::perror("LogMsg");
  }
  if (Trace[TR_NLS]) trPrintf(TRACE_SRC, "%s", text);
}

// Steps 3 and 4 of LogMsg: the log open for appending, with mode 0666.
int openErrorLog(NlsInstanceData *instance) {
  instance->errorLogStream = openWithFallback(instance->errorLogName, openLogAppend, nullptr);
  if (instance->errorLogStream != nullptr) return RC_OK;
  reportErrorLogOpenFailure(instance);
  return RC_ERROR_LOG_NOT_OPENED;
}

// Step 5 of LogMsg: pruning on the first line of the process.
int pruneOnFirstLine(NlsInstanceData *instance) {
  if (instance->errorLogPruned) return RC_OK;
  if (optErrorLogRetDays() == OPT_LOG_RETENTION_NEVER) {
    if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "Error log not pruned: errorlogret set to no pruning\n");
    instance->errorLogPruned = 1;
    return RC_OK;
  }
  if (ErrorLogPrune() != 0) return RC_ERROR_LOG_NOT_OPENED;
  instance->errorLogStream = openWithFallback(instance->errorLogName, openLogAppend, nullptr);
  if (instance->errorLogStream != nullptr) return RC_OK;
  if (Trace[TR_GENERAL])
    trPrintf(TRACE_SRC, "Couldn't open <%s> for logging after pruning.\n", instance->errorLogName);
  return RC_ERROR_LOG_NOT_OPENED;
}

// Step 6 of LogMsg: "date time text" with exactly one newline.
int writeErrorLogLine(NlsInstanceData *instance, const char *text) {
  FILE *log = instance->errorLogStream;
  instance->errorLogStream = nullptr;
  logStamp stamp;
  stampNow(&stamp);
  int written = endsWithNewline(text) ? std::fprintf(log, "%s %s %s", stamp.date, stamp.time, text)
                                      : std::fprintf(log, "%s %s %s\n", stamp.date, stamp.time, text);
  bool failed = written < 0;
  if (std::fflush(log) != 0) failed = true;
  if (std::fclose(log) != 0) failed = true;
  return failed ? RC_ERROR_LOG_WRITE_FAILED : written;
}

// --- Pruning ---------------------------------------------------------------

struct pruneFiles {
  FILE *log;
  const char *logName;  // the name the log was read under: the one replaced
  FILE *save;           // NULL unless pruned lines are kept
  char saveName[LOG_PATH_SIZE];
  off_t saveSize;       // the save file's length before this pruning
  FILE *temp;
  char tempName[LOG_PATH_SIZE];
};


void closeErrorLogStream(NlsInstanceData *instance) {
  if (instance->errorLogStream == nullptr) return;
  std::fclose(instance->errorLogStream);
  instance->errorLogStream = nullptr;
}

// A new temporary file of a unique name in the log's directory, with the
// log's mode: it becomes the log.
FILE *openPruneTemp(char *name) {
  int fd = mkstemp(name);
  if (fd < 0) return nullptr;
  fchmod(fd, LOG_FILE_MODE);
  FILE *stream = streamOver(fd, "w");
  if (stream == nullptr) unlink(name);
  return stream;
}

// Step 6, the save file: one of fewer than 8 bytes is removed.
void removeEmptySaveFile(const char *name) {
  struct stat status;
  if (lstat(name, &status) != 0 || status.st_size >= PRUNE_SAVE_MINIMUM_SIZE) return;
  if (unlink(name) != 0) {
    if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "Couldn't remove empty pruned error log. rc = %d\n", errno);
    return;
  }
  if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "Empty prune log deleted from directory\n");
}

// Closes the save file; 0, or -1 when its last lines were not written.
int closeSaveFile(pruneFiles *files) {
  if (files->save == nullptr) return 0;
  int rc = std::fclose(files->save) == 0 ? 0 : -1;
  files->save = nullptr;
  removeEmptySaveFile(files->saveName);
  return rc;
}

// A pruning that failed leaves the pruned lines in the log: the save file
// is cut back to its length before the pruning, so that the next pruning
// does not save them a second time. Lines still buffered are dropped first.
void restoreSaveFile(pruneFiles *files) {
  if (files->save == nullptr) return;
  __fpurge(files->save);
  if (ftruncate(fileno(files->save), files->saveSize) != 0 && Trace[TR_GENERAL])
    trPrintf(TRACE_SRC, "Couldn't cut save file <%s> back after a failed pruning.\n", files->saveName);
  closeSaveFile(files);
}

// Steps 3 and 4: the save file (when pruned lines are kept) and the
// temporary file; 0, or -1 after tracing the failure and closing what was
// open.
int pruneOpenFiles(const char *logName, const char *saveFileName, pruneFiles *files) {
  files->save = nullptr;
  files->saveName[0] = '\0';
  files->saveSize = 0;
  if (saveFileName != nullptr) {
    if (pruneFileName(files->saveName, logName, saveFileName) == 0) files->save = openSaveAppend(files->saveName);
    // A save file that is the log itself (the log given the save file's
    // name) would take the pruned lines into the file being read and
    // replaced: no pruning then.
    struct stat status, logStatus;
    if (files->save != nullptr && fstat(fileno(files->save), &status) == 0 &&
        fstat(fileno(files->log), &logStatus) == 0 &&
        (status.st_dev != logStatus.st_dev || status.st_ino != logStatus.st_ino)) {
      files->saveSize = status.st_size;
    } else if (files->save != nullptr) {
      std::fclose(files->save);
      files->save = nullptr;
    }
    if (files->save == nullptr) {
      if (Trace[TR_GENERAL])
        trPrintf(TRACE_SRC, "Couldn't open save file <%s> to save pruned error log entries.\n", files->saveName);
      return -1;
    }
  }
  files->temp = nullptr;
  if (pruneFileName(files->tempName, logName, pruneTempFilePattern) == 0) files->temp = openPruneTemp(files->tempName);
  if (files->temp == nullptr) {
    if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "Couldn't open temp file <%s> for pruning.\n", files->tempName);
    closeSaveFile(files);
    return -1;
  }
  return 0;
}

// Step 5 for one line: it stays when it carries a date less than the
// retention days before today, or carries none and follows a line that
// stayed.
bool pruneKeepsLine(const char *line, const nfDate *today, uint16_t retentionDays, bool *keptBefore) {
  char dateText[PRUNE_DATE_TEXT_LENGTH + 1];
  if (std::strlen(line) < PRUNE_DATE_TEXT_LENGTH) {
    std::snprintf(dateText, sizeof dateText, "%s", notADateText);
  } else {
    std::memcpy(dateText, line, PRUNE_DATE_TEXT_LENGTH);
    dateText[PRUNE_DATE_TEXT_LENGTH] = '\0';
  }
  nfDate date = *today;
  if (dateParse(dateText, &date) != RC_OK) return *keptBefore;
  if (dateSub(today, &date) >= retentionDays) return false;
  *keptBefore = true;
  return true;
}

// Step 5: each line to the temporary file or, pruned, to the save file (or
// nowhere). 0, or -1 when a line could not be read or written.
int pruneCopyLines(pruneFiles *files, uint16_t retentionDays, logPruneCounts *counts) {
  nfDate today;
  dateLocal(&today);
  char line[PRUNE_LINE_SIZE];
  bool keptBefore = false;
  while (std::fgets(line, sizeof line, files->log) != nullptr) {
    SwitchProcess();
    ++counts->processed;
    FILE *out = files->temp;
    if (!pruneKeepsLine(line, &today, retentionDays, &keptBefore)) {
      ++counts->pruned;
      out = files->save;
    }
    if (out != nullptr && std::fputs(line, out) == EOF) return -1;
  }
  return std::ferror(files->log) ? -1 : 0;
}

// Steps 6 and 7: close everything, then put the new log in place of the
// one read; after a failure the log stays, the temporary file goes and the
// save file is as it was. 0, or -1 after a failure.
int pruneFinish(pruneFiles *files, int copyRc, const logPruneCounts *counts) {
  std::fclose(files->log);
  int rc = copyRc;
  // The kept lines are on the disk before they replace the log.
  if (rc == 0 && (std::fflush(files->temp) != 0 || fsync(fileno(files->temp)) != 0)) rc = -1;
  if (std::fclose(files->temp) != 0) rc = -1;
  if (rc == 0 && files->save != nullptr && std::fflush(files->save) != 0) rc = -1;
  if (rc != 0) {
    unlink(files->tempName);
    restoreSaveFile(files);
    if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "Couldn't write temp file <%s> for pruning.\n", files->tempName);
    return -1;
  }
  if (std::rename(files->tempName, files->logName) != 0) {
    int renameError = errno;
    unlink(files->tempName);
    restoreSaveFile(files);
    if (Trace[TR_GENERAL])
      trPrintf(TRACE_SRC, "Couldn't rename temp error log to %s.  rc = %d\n", files->logName, renameError);
    return -1;
  }
  // The pruned lines were all written by the flush above.
  closeSaveFile(files);
  if (Trace[TR_GENERAL]) {
    trPrintf(TRACE_SRC, "Error Log Pruner: %lu lines processed. %lu lines pruned.\n", counts->processed,
             counts->pruned);
    trPrintf(TRACE_SRC, "Error Log Pruner finished.\n");
  }
  return 0;
}

// Steps 3 to 7 on a log open for reading (closed here): 0, or -1 with the
// log as it was. The save file and the new log go to the directory of
// configuredName (the log may have been read under another name).
int logPruneFile(pruneFiles *files, const char *configuredName, const char *saveFileName, uint16_t retentionDays,
                 logPruneCounts *counts) {
  // 3. and 4. The save file and the new log.
  if (pruneOpenFiles(configuredName, saveFileName, files) != 0) {
    std::fclose(files->log);
    return -1;
  }
  // 5. Sort the lines.
  int rc = pruneCopyLines(files, retentionDays, counts);
  // 6. and 7. Replace the log.
  return pruneFinish(files, rc, counts);
}

}  // namespace

void logSetStream(FILE *stream) { logTapStream = stream; }
void logSetSchedStream(FILE *stream) { schedLogTapStream = stream; }

int LogMsg(const char *line) {
  tapWrite(logTapStream, line);
  NlsInstanceData *instance = instanceData();
  // 1. Logging wanted, and a name to log to.
  if (instance == nullptr || !optLogsPresent() || instance->loggingSwitch == 0) return RC_OK;
  if (instance->errorLogName == nullptr) return RC_ERROR_LOG_NO_NAME;
  // 2. No symbolic link in place of the log.
  checkSymbolicLink(instance->errorLogName, &errorLogKind);
  // 3. and 4. Open it.
  int rc = openErrorLog(instance);
  // 5. Prune it once per process.
  if (rc == RC_OK) rc = pruneOnFirstLine(instance);
  // 6. Write the line.
  return rc == RC_OK ? writeErrorLogLine(instance, line) : rc;
}

int LogSchedMsg(const char *text) {
  tapWrite(schedLogTapStream, text);
  NlsInstanceData *instance = instanceData();
  // 1. Logging wanted (the schedule-log name is an option value), and not
  // behind the message that the schedule log leaves out.
  if (instance == nullptr || !optLogsPresent() || instance->loggingSwitch == 0) return RC_OK;
  if (instance->cacheHead != nullptr && instance->cacheHead->msgNum == SCHED_LOG_SUPPRESSED_MESSAGE) return RC_OK;
  // 2. No symbolic link in place of the log.
  checkSymbolicLink(optSchedLogName(), &schedLogKind);
  // 3. to 5. Open, write, close.
  return appendSchedLog(optSchedLogName(), text);
}

int ErrorLogPrune(void) {
  NlsInstanceData *instance = instanceData();
  if (instance == nullptr || instance->errorLogName == nullptr) return PRUNE_NOT_OPENED;
  const char *name = instance->errorLogName;
  // 1. Pruning runs once.
  instance->errorLogPruned = 1;
  if (Trace[TR_GENERAL]) {
    trPrintf(TRACE_SRC, "Error Log Pruner started.\n");
    trPrintf(TRACE_SRC, "Error Log Retention Days = %u.\n", static_cast<unsigned>(optErrorLogRetDays()));
  }
  // 2. The log for reading.
  closeErrorLogStream(instance);
  pruneFiles files;
  files.log = openWithFallback(name, openLogRead, &files.logName);
  if (files.log == nullptr) {
    if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "Couldn't open <%s> for pruning.\n", name);
    return PRUNE_NOT_OPENED;
  }
  // 3. to 7.
  logPruneCounts counts = {0, 0};
  logPruneFile(&files, name, optErrorLogDisposition() == OPT_LOG_SAVE_PRUNED ? pruneSaveFileName : nullptr,
               optErrorLogRetDays(), &counts);
  return RC_OK;
}

int logPruneOpened(FILE *log, const char *logName, const char *saveFileName, uint16_t retentionDays,
                   logPruneCounts *counts, char *savePath) {
  pruneFiles files;
  files.log = log;
  files.logName = logName;
  int rc = logPruneFile(&files, logName, saveFileName, retentionDays, counts);
  if (savePath != nullptr) std::snprintf(savePath, LOG_PATH_SIZE, "%s", files.saveName);
  return rc;
}

FILE *logOpenForPruning(const char *logName) { return openLogRead(logName); }

uint32_t NumberOfDays(const nfDate *date) {
  static const uint16_t daysBeforeMonth[2][12] = {
      {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
      {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
  };
  if (date->month < 1 || date->month > 12) return 0;
  uint32_t year = GetTwo(date->year);
  int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return year * 65536 + daysBeforeMonth[leap][date->month - 1] + date->day;
}
