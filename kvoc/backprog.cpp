// The backup progress display: one line per object with its kind, size and
// name, the result of each send, a rotating percentage for long sends
// (written in place with backspaces, at most every 3 seconds), the examined
// count, failure lines, media-mount prompts and lost-session notices. The
// user stops the operation by typing Q twice.
//
// The callback runs once per engine event on the hot path of a backup: it
// allocates nothing and writes each object line with one formatted write;
// with standard output into a file the lines are not flushed one by one.

#include "backprog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "backobj.h"
#include "fileio.h"
#include "filespec.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "numformat.h"
#include "prompts.h"
#include "psutil.h"
#include "signon.h"
#include "strutil.h"
#include "termutil.h"
#include "timers.h"
#include "trace.h"

const char *const progressStyles[BP_SPINNER_PICTURES] = {"<%02d%%> [-  ]", "<%02d%%> [ - ]", "<%02d%%> [  -]",
                                                         "<%02d%%> [ - ]"};

namespace {

constexpr int percentCeiling = 99;
constexpr int objectNameSize = 3 * 1024 + 4;

const char *text(const char *value) { return value != nullptr ? value : ""; }

void nameOf(const fileSpec_t *spec, char *out, unsigned size) {
  if (spec == nullptr) {
    out[0] = '\0';
    return;
  }
  bpObjectName(spec->fs, spec->hl, spec->ll, out, size);
}

// Appends message msgNum, formatted, to the line being built.
template <typename... Inserts>
void appendMessage(char *line, size_t &length, unsigned msgNum, Inserts... inserts) {
  char piece[NL_MSG_BUFFER_SIZE];
  piece[0] = '\0';
  nlsprintf(piece, msgNum, inserts...);
  size_t add = std::strlen(piece);
  if (length + add >= NL_MSG_BUFFER_SIZE) add = NL_MSG_BUFFER_SIZE - 1 - length;
  std::memcpy(line + length, piece, add);
  length += add;
  line[length] = '\0';
}

unsigned kindMessage(const TxnBlock *item) {
  switch (item->kind) {
    case 1: case 6: case 23: case 25: return (item->attrib.type & 7) == 4 ? 11138 : 11124;
    case 2: case 29: return 11127;
    case 4: case 31: case 32: return 11126;
    case 5: return 11128;
    case 7: return 11129;
    case 8: return 11130;
    case 9: case 26: case 27: return 11131;
    case 21: return 11124;
    case 24: case 28: return 11125;
    case 30: return 11132;
    default: return 0;
  }
}

// Code 64.
int cgMsgStart(BackupStatus *status, TxnBlock *item) {
  if (!status->verbose) return RC_CALLBACK_CONTINUE;
  // 1.
  if (!status->outputRedirected) {
    status->objectSize = item->attrib.size;
    status->bytesSent = pkMake64(0);
    status->spinnerIndex = 0;
    kvStartTimer(status->progressTimer, BP_TIMER_SECONDS);
    kvStartTimer(status->keyTimer, BP_TIMER_SECONDS);
  }
  char line[NL_MSG_BUFFER_SIZE];
  line[0] = '\0';
  size_t length = 0;
  // 2.
  uint32_t retries = item->attempts + item->changeCount;
  if (retries != 0) appendMessage(line, length, NL_CHECKED(11123, retries));
  // 3.
  unsigned kind = kindMessage(item);
  if (kind != 0) appendMessage(line, length, kind);
  // 4.
  char size[32];
  if (numFormatUint64ToString(item->attrib.size, size, sizeof size) == nullptr) size[0] = '\0';
  char name[objectNameSize];
  nameOf(item->fileSpec, name, sizeof name);
  appendMessage(line, length, NL_CHECKED(11167, static_cast<const char *>(size), static_cast<const char *>(name)));
  std::fputs(line, stdout);
  // 5. The count is kept modulo 256, as the terminal routines count.
  if (!status->outputRedirected && status->screenColumns > 0) {
    int printed = static_cast<int>(length & 0xff) % status->screenColumns;
    if (printed > status->screenColumns - BP_PICTURE_WIDTH) std::fputc('\n', stdout);
  }
  // 6. The line shows while its object is sent. Into a file the lines leave
  // in whole buffers instead of one write each (a failure line flushes what
  // came before it, see cgMsgFailed).
  if (!status->outputToFile) std::fflush(stdout);
  return RC_CALLBACK_CONTINUE;
}

// Code 69.
int cgMsgSent(BackupStatus *status, TxnBlock *item) {
  if (!status->verbose) return RC_CALLBACK_CONTINUE;
  status->bytesSent = pkMake64(0);
  const char *none = "";
  switch (item->rc) {
    case 0: nlprintf(NL_CHECKED(11119)); break;
    case 152: nlprintf(NL_CHECKED(11116, none, none, none)); break;
    case 153: nlprintf(NL_CHECKED(11117, none, none, none)); break;
    case 155: nlprintf(NL_CHECKED(11118, none, none, none)); break;
    default:
      nlprintf(NL_CHECKED(11122));
      trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(21956, static_cast<int>(item->rc)));
      break;
  }
  return RC_CALLBACK_CONTINUE;
}

// DELETEFILES: the local object goes only while it is still the one whose
// copy was committed. A file written to, or replaced (by a symbolic link,
// say) after the engine read it keeps what the archive does not hold.
int deleteArchived(TxnBlock *item) {
  // The attributes are read as the engine read them for the send.
  int followLinks = item->kind == 25 ? 1 : 0;
  Attrib now;
  int rc = fioGetAttrib(item->fileSpec, &now, followLinks);
  if (rc != 0) return rc;
  if (fioCmpAttribs(&item->attrib, &now) != ATTRIBS_EQUAL) return RC_OBJECT_CHANGED;
  return fioDelete(item->fileSpec);
}

// Code 65.
int cgMsgCommitted(BackupStatus *status, TxnBlock *item) {
  kvocStatistics *stats = status->statistics;
  switch (item->kind) {
    case 5: case 7: stats->expired++; return RC_CALLBACK_CONTINUE;
    case 8: stats->rebound++; return RC_CALLBACK_CONTINUE;
    case 9: case 27: stats->updated++; return RC_CALLBACK_CONTINUE;
    case 25: case 28: case 32: {
      char name[objectNameSize];
      nameOf(item->fileSpec, name, sizeof name);
      const char *outcome = deleteArchived(item) == 0 ? "Successful" : "Unsuccessful";
      nlprintf(NL_CHECKED(11137, outcome, static_cast<const char *>(name)));
      break;
    }
    case 1: case 2: case 4: case 6: case 21: case 23: case 24: case 29: case 30: case 31: break;
    default: return RC_CALLBACK_CONTINUE;
  }
  stats->backedUp++;
  stats->bytesBeforeCompression = Add64(stats->bytesBeforeCompression, item->bytesRead);
  stats->bytesAfterCompression = Add64(stats->bytesAfterCompression, item->bytesSent);
  return RC_CALLBACK_CONTINUE;
}

// Code 66.
int cgMsgFailed(BackupStatus *status, TxnBlock *item) {
  const fileSpec_t *spec = item->fileSpec;
  char name[objectNameSize];
  nameOf(spec, name, sizeof name);
  // 1.
  if (item->rc == 185) {
    if (status->verbose) nlprintf(NL_CHECKED(1115, static_cast<const char *>(name), "", ""));
    return RC_CALLBACK_CONTINUE;
  }
  // 2.
  status->statistics->failed++;
  status->failedObjects++;
  if (status->noFailure != nullptr) *status->noFailure = 0;
  nlprintf(NL_CHECKED(1228, static_cast<const char *>(name)));
  // The reason goes to standard error: the lines before it leave first, so
  // that both streams into one file keep their order.
  std::fflush(stdout);
  switch (item->rc) {
    case 175: nlfprintf(stderr, NL_CHECKED(1136)); break;
    case 153: nlfprintf(stderr, NL_CHECKED(14037, static_cast<const char *>(name))); break;
    case 12: nlfprintf(stderr, NL_CHECKED(1312, "", "", "")); break;
    default:
      if (spec != nullptr)
        ProcessError2(item->rc, status->session, strCheckRoot(text(spec->fs), text(spec->hl)), text(spec->hl),
                      text(spec->ll), 0, TRACE_SRC);
      else
        ProcessError2(item->rc, status->session, "", nullptr, nullptr, 0, TRACE_SRC);
      break;
  }
  return RC_CALLBACK_CONTINUE;
}

// Code 67.
int cgMsgTimer(BackupStatus *status, const baProgressRecord *progress) {
  kvocStatistics *stats = status->statistics;
  // 1.
  if (progress->kind == BA_PROGRESS_VERB) {
    stats->transferTime += progress->microseconds;
    stats->bytesTransferred = Add64(stats->bytesTransferred, progress->bytes);
  }
  // 2.
  if (!status->verbose || status->outputRedirected) return RC_CALLBACK_CONTINUE;
  bool partial = progress->kind == BA_PROGRESS_VERB && progress->marker == 1;
  if (!partial && progress->kind != BA_PROGRESS_READ) return RC_CALLBACK_CONTINUE;
  if (status->objectSize.hi == 0 && status->objectSize.lo == 0) return RC_CALLBACK_CONTINUE;
  status->bytesSent = Add64(status->bytesSent, progress->bytes);
  if (!kvHasTimerPopped(status->progressTimer)) return RC_CALLBACK_CONTINUE;
  status->spinnerIndex = static_cast<uint16_t>(bpShowPercentage(status->bytesSent, status->objectSize,
                                                                status->spinnerIndex));
  return RC_CALLBACK_CONTINUE;
}

// Code 68.
int cgMsgProcessed(BackupStatus *status) {
  uint32_t inspected = ++status->statistics->inspected;
  if (status->verbose && inspected % BP_EXAMINED_NOTICE_EVERY == 0) {
    nlprintf(NL_CHECKED(1898, inspected));
    std::fflush(stdout);
  }
  return RC_CALLBACK_CONTINUE;
}

// Code 70.
int cgMsgWait(BackupStatus *status, TxnBlock *item) {
  if (item->rc != 0) {
    nlprintf(NL_CHECKED(1114));
    return RC_CALLBACK_CONTINUE;
  }
  char name[objectNameSize];
  nameOf(item->fileSpec, name, sizeof name);
  // Choices 3 and 4 (skip this object, skip the volume) mean nothing to a
  // backup; they are never offered.
  int answer = ciDoMountPrompt(name, "N/A", "N/A", 0, 0);
  status->lastAnswer = answer;
  int sessionRc = status->session != nullptr ? CheckSession(status->session, bFalse) : 0;
  return sessionRc != 0 ? sessionRc : answer;
}

// Codes 72, 73, 80, 81 and 82.
int cgMsgReopen(int code, const baReopenRecord *record) {
  switch (code) {
    case BA_CB_REOPEN_START:
      std::fputc('\n', stdout);
      nlprintf(NL_CHECKED(1809));
      std::fflush(stdout);
      break;
    case BA_CB_REOPEN_WAIT:
      // The record's text is the wait that remains ("hh:mm:ss").
      nlprintf(NL_CHECKED(11025, record != nullptr ? text(record->text) : ""));
      std::fflush(stdout);
      break;
    case BA_CB_REOPEN_REFUSED: std::fputc('\n', stdout); break;
    case BA_CB_REOPEN_DONE: nlprintf(NL_CHECKED(11551)); break;
    default: nlprintf(NL_CHECKED(11552)); break;
  }
  return RC_CALLBACK_CONTINUE;
}

// Code 83.
int cgMsgStatus(const BackupStatus *status, const baSystemDriveRecord *record) {
  if (record->state == BA_SYSDRIVE_PREPARING)
    nlprintf(NL_CHECKED(1445, status->statistics->inspected));
  else if (record->state == BA_SYSDRIVE_DONE)
    nlprintf(NL_CHECKED(1446, status->statistics->inspected));
  return RC_CALLBACK_CONTINUE;
}

// The stop key: Q twice stops the operation. A pending interrupt stops it
// too, so that the interrupt clean-up runs once the engine has rolled back.
int checkStopKey(BackupStatus *status, int answer) {
  if (kvcInterruptPending()) return RC_ABORT_BY_USER;
  if (!status->verbose || status->outputRedirected) return answer;
  if (!kvHasTimerPopped(status->keyTimer)) return answer;
  return bpStopKeyTyped() ? static_cast<int>(RC_ABORT_BY_USER) : answer;
}

int dispatch(int code, void *record, BackupStatus *status) {
  switch (code) {
    case BA_CB_SEND_OBJECT: return cgMsgStart(status, static_cast<TxnBlock *>(record));
    case BA_CB_COMMITTED: return cgMsgCommitted(status, static_cast<TxnBlock *>(record));
    case BA_CB_FAILED: return cgMsgFailed(status, static_cast<TxnBlock *>(record));
    case BA_CB_PROGRESS: return cgMsgTimer(status, static_cast<const baProgressRecord *>(record));
    case BA_CB_EXAMINED: return cgMsgProcessed(status);
    case BA_CB_SEND_DONE: return cgMsgSent(status, static_cast<TxnBlock *>(record));
    case BA_CB_MEDIA_WAIT: return cgMsgWait(status, static_cast<TxnBlock *>(record));
    case BA_CB_OPERATION_FAILED: return RC_CALLBACK_CONTINUE;
    case BA_CB_REOPEN_START:
    case BA_CB_REOPEN_WAIT:
    case BA_CB_REOPEN_REFUSED:
    case BA_CB_REOPEN_DONE:
    case BA_CB_REOPEN_FAILED: return cgMsgReopen(code, static_cast<const baReopenRecord *>(record));
    case BA_CB_SYSTEM_DRIVE: return cgMsgStatus(status, static_cast<const baSystemDriveRecord *>(record));
    default:
      trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(21960, code));
      return RC_UNEXPECTED_ERROR;
  }
}

}  // namespace

int bpStopKeyTyped(void) {
  char key = 0;
  if (!psKeyhit(&key) || (key != 'Q' && key != 'q')) return 0;
  nlprintf(NL_CHECKED(11350));
  std::fflush(stdout);
  // The wait for the second key gives way to an interrupt (or a hang-up):
  // the signal only notes itself, and the key may never come.
  char next = 0;
  while (!psKeyhit(&next)) {
    if (kvcInterruptPending()) return 1;
    psSuspendCPU(1);
  }
  return kvcInterruptPending() || next == 'Q' || next == 'q' ? 1 : 0;
}

int bpShowPercentage(kvUint64_t done, kvUint64_t whole, int index) {
  uint32_t percent = Percent64(done, whole);
  if (percent > percentCeiling) percent = percentCeiling;
  char picture[32];
  std::snprintf(picture, sizeof picture, progressStyles[index], static_cast<int>(percent));
  doBackSpace(putString(picture), 0);
  std::fflush(stdout);
  return (index + 1) % BP_SPINNER_PICTURES;
}

void bpObjectName(const char *fs, const char *hl, const char *ll, char *out, unsigned size) {
  std::snprintf(out, size, "%s%s%s", strCheckRoot(text(fs), text(hl)), text(hl), text(ll));
}

int cgInitBackupStatus(BackupStatus *status) {
  std::memset(status, 0, sizeof *status);
  status->statistics = &kvocStatVar;
  status->verbose = static_cast<uint8_t>(kvocCB.verbose & 0xff);
  status->outputRedirected = kvocCB.outputRedirected;
  struct stat output {};
  status->outputToFile = fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode) ? 1 : 0;
  status->lastAnswer = RC_CALLBACK_CONTINUE;
  status->screenRows = kvocCB.screenRows;
  status->screenColumns = kvocCB.screenColumns;
  status->noFailure = &kvocCB.noFailure;
  status->session = kvocCB.sess;
  status->progressTimer = kvCreateTimer();
  status->keyTimer = kvCreateTimer();
  if (status->progressTimer == nullptr || status->keyTimer == nullptr) {
    cgCleanupBackupStatus(status);
    return RC_NO_MEMORY;
  }
  return 0;
}

void cgCleanupBackupStatus(BackupStatus *status) {
  kvDestroyTimer(status->progressTimer);
  kvDestroyTimer(status->keyTimer);
  status->progressTimer = nullptr;
  status->keyTimer = nullptr;
}

int BackNotifyFunc(int code, void *record, void *callbackData) {
  auto *status = static_cast<BackupStatus *>(callbackData);
  int answer = dispatch(code, record, status);
  return checkStopKey(status, answer);
}

int ciDoMountPrompt(const char *name, const char *volume, const char *device, int allowThree, int allowFour) {
  // 1.
  nlprintf(NL_CHECKED(11381));
  nlprintf(NL_CHECKED(11382));
  nlprintf(NL_CHECKED(11383, name));
  nlprintf(NL_CHECKED(11384, volume));
  nlprintf(NL_CHECKED(11385, device));
  nlprintf(NL_CHECKED(11401));
  nlprintf(NL_CHECKED(11387, 1));
  nlprintf(NL_CHECKED(11388, 2));
  if (allowThree)
    nlprintf(NL_CHECKED(11406, 3));
  else
    nlprintf(NL_CHECKED(11393, 3));
  if (allowFour)
    nlprintf(NL_CHECKED(11390, 4));
  else
    nlprintf(NL_CHECKED(11394, 4));
  nlprintf(NL_CHECKED(11391, 5));
  nlprintf(NL_CHECKED(11410));
  // 2.
  for (;;) {
    nlprintf(NL_CHECKED(11423));
    std::fflush(stdout);
    int ended = 0;
    int choice = CheckRespOrEnd(11423, &ended);
    if (ended) return RC_ABORT_BY_USER;
    switch (choice) {
      case 1: return RC_MEDIA_ASK;
      case 2: return RC_MEDIA_INFORM;
      case 3: if (allowThree) return RC_MEDIA_SKIP_ASK; break;
      case 4: if (allowFour) return RC_MEDIA_SKIP_VOLUME; break;
      case 5: return RC_MEDIA_SKIP_ALL;
      case 6: return RC_ABORT_BY_USER;
      default: break;
    }
  }
}
