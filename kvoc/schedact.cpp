// What the scheduler does with an event once its window has opened: the
// pre-command, the start announced to the server, the action with its
// retries, the post-command, the result report and the completion action.
// Also the external timer file and the event display.
//
// Shell commands (pre- and post-commands and the "Command" action) run only
// after the sign-on with the configured server worked, each text as the one
// argument of "sh -c", in a child that runs with the real user and group.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bigendian.h"
#include "dates.h"
#include "errorlog.h"
#include "kvtypes.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "operands.h"
#include "regularfile.h"
#include "scheduler.h"
#include "session.h"
#include "signon.h"
#include "strutil.h"
#include "sysinfo.h"
#include "trace.h"
#include "txnverbs.h"

namespace {

constexpr int EVENT_RESULT_SOME_FAILED = 4;

// The event's options that name its own pre- and post-commands.
enum { PRESCAN_PREN, PRESCAN_PRE, PRESCAN_POSTN, PRESCAN_POST, PRESCAN_ROWS };

const char *skipBlanks(const char *text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

bool emptyText(const char *text) {
  const char *start = skipBlanks(text);
  return *start == '\0' || *start == '\n';
}

void copyBounded(char *target, size_t size, const char *text) { std::snprintf(target, size, "%s", text); }

void appendBounded(char *target, size_t size, const char *text) {
  size_t used = std::strlen(target);
  if (used + 1 < size) std::snprintf(target + used, size - used, "%s", text);
}

// Step 6 of DoCommand: the event's own commands.
void takeEventCommands(schedPrivate_t *data, const char *commandBuffer) {
  clientOptions *values = schedOptions(data);
  values->S_PreCmd = 0;
  values->S_PostCmd = 0;
  clPreScanRow table[PRESCAN_ROWS + 1] = {
      {"PRENSCHEDULECMD", nullptr, 4}, {"PRESCHEDULECMD", nullptr, 4},   {"POSTNSCHEDULECMD", nullptr, 5},
      {"POSTSCHEDULECMD", nullptr, 5}, {nullptr, nullptr, 0},
  };
  if (clPreScan(table, commandBuffer) != 0) {
    for (clPreScanRow &row : table)
      if (row.value != nullptr) KVO_FREE(row.value);
    return;
  }
  if (values->waitforPreCmd) values->S_waitforPreCmd = 1;
  if (values->waitforPostCmd) values->S_waitforPostCmd = 1;
  if (table[PRESCAN_PRE].value != nullptr || table[PRESCAN_PREN].value != nullptr) {
    values->S_PreCmd = 1;
    values->S_waitforPreCmd = table[PRESCAN_PRE].value != nullptr ? 1 : 0;
    const char *text = table[PRESCAN_PRE].value != nullptr ? table[PRESCAN_PRE].value : table[PRESCAN_PREN].value;
    copyBounded(data->serverPreCmd, sizeof data->serverPreCmd, text);
  }
  if (table[PRESCAN_POST].value != nullptr || table[PRESCAN_POSTN].value != nullptr) {
    values->S_PostCmd = 1;
    values->S_waitforPostCmd = table[PRESCAN_POST].value != nullptr ? 1 : 0;
    const char *text =
        table[PRESCAN_POST].value != nullptr ? table[PRESCAN_POST].value : table[PRESCAN_POSTN].value;
    copyBounded(data->serverPostCmd, sizeof data->serverPostCmd, text);
  }
  for (clPreScanRow &row : table)
    if (row.value != nullptr) KVO_FREE(row.value);
}

// The exit status of a waited command as the shell reports it.
int commandStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return waitStatus;
}

// Steps 7 and 10: the event's own command, else the configured waited one,
// else the configured unwaited one; an empty text runs nothing.
void runPrePostCommand(schedPrivate_t *data, int eventNamed, const char *eventCommand, int eventWait,
                       const char *configured, const char *configuredNoWait) {
  const char *text = configured;
  int wait = 1;
  if (eventNamed) {
    text = eventCommand;
    wait = eventWait;
  } else if (text[0] == '\0') {
    text = configuredNoWait;
    wait = 0;
  }
  if (text == nullptr || text[0] == '\0') return;
  nlprintf(NL_CHECKED(11282, text));
  int status = osCmdExecute(data, text, wait);
  if (wait) nlprintf(NL_CHECKED(11283, commandStatus(status)));
}

// A start the server refused: nothing runs and nothing is reported.
bool startRefused(schedPrivate_t *data) {
  Sess_o *sess = data->sess;
  if (cuSendStartOp(sess, &data->current) == 0) return false;
  CloseSchedSession(data);
  nlfprintf(stderr, NL_CHECKED(1814, data->current.name));
  nlfprintf(stderr, NL_CHECKED(1815));
  return true;
}

// The wait between two attempts; its result (0: stopped by the user).
int retryWait(schedPrivate_t *data, bool announce) {
  CloseSchedSession(data);
  nlprintf(NL_CHECKED(11240));
  int result = NightyNight(data, data->retryPeriod);
  if (result != 0 || !announce) nlprintf(NL_CHECKED(11241, data->current.name));
  return result;
}

// One timer-file field on one line: a newline inside it would shift the
// lines after it.
void writeField(FILE *file, const char *text) {
  for (const char *at = text; *at != '\0'; ++at)
    if (*at != '\n' && *at != '\r') std::fputc(*at, file);
  std::fputc('\n', file);
}

}  // namespace

int schedExecuteSchedule(SchedObj *obj) {
  schedPrivate_t *data = obj->privateData;
  // 1., 2.
  nlprintf(NL_CHECKED(11238));
  data->running = DoCommand(data);
  // 3. (Its result is not used.)
  PruneScheduleLog(data);
  // 4.
  if (data->running) CheckForCompleteAction(data);
  return 0;
}

int DoCommand(schedPrivate_t *data) {
  clientOptions *values = schedOptions(data);
  Sess_o *sess = data->sess;
  const schedPending_t &current = data->current;
  // 1.
  int attemptsLeft = data->maxCmdRetries;
  int result = 1;
  int eventResult = 1;
  // 2.
  char command[SCHED_COMMAND_BUFFER_SIZE] = "";
  copyBounded(command, sizeof command, current.actionName);
  appendBounded(command, sizeof command, " ");
  // 3.
  const char *options = skipBlanks(current.command1);
  if (*options != '\0' && *options != '\n' && *options != '-') {
    nlfprintf(stderr, NL_CHECKED(1038, options));
    nlfprintf(stderr, NL_CHECKED(1820));
    return ReportResults(data, sess, EVENT_RESULT_SOME_FAILED, data->retryPeriod);
  }
  // 4.
  bool shellAction = std::strcmp(current.actionName, "Command") == 0;
  appendBounded(command, sizeof command, current.command1);
  appendBounded(command, sizeof command, " ");
  if (!shellAction) appendBounded(command, sizeof command, current.command2);
  // 5.
  if (emptyText(current.command2) && optionObjectP != nullptr && optRefreshLocal(optionObjectP) &&
      optGetLocalFS(optionObjectP) != 0)
    return 0;
  // 6.
  takeEventCommands(data, command);
  // The shell commands of the event run only once the configured server
  // has accepted the sign-on.
  int signOn = CheckSession(sess, bFalse);
  // 7.
  if (!values->blockCmd && signOn == 0)
    runPrePostCommand(data, values->S_PreCmd, values->S_preScheduleCmd, values->S_waitforPreCmd,
                      values->preScheduleCmd, values->preNScheduleCmd);
  // 8.
  if (shellAction) {
    if (emptyText(current.command2)) goto postCommand;
    if (values->blockCmd) goto report;
    if (signOn != 0) signOn = CheckSession(sess, bFalse);
    if (signOn != 0) {
      // Without the sign-on nothing of the event runs; the failure is
      // reported once a session can be had again.
      eventResult = signOn;
      goto report;
    }
    if (startRefused(data)) return 1;
    nlprintf(NL_CHECKED(11282, current.command2));
    int status = commandStatus(osCmdExecute(data, current.command2, 1));
    nlprintf(NL_CHECKED(11283, status));
    eventResult = 0;
    goto postCommand;
  }
  // 9.
  do {
    if (signOn != 0) signOn = CheckSession(sess, bFalse);
    if (signOn == 0) {
      if (startRefused(data)) return 1;
      eventResult = data->commandCallback(command, data->callbackData);
      if (sess->sessGetUint8(sess, SESS_KEY_SESSION_KIND) == SESS_KIND_BACKUP_CLIENT) {
        CloseSchedSession(data);
        sess->sessSetUint8(sess, SESS_KEY_SESSION_KIND, SESS_KIND_SCHEDULED);
      }
      if (eventResult != 0 && eventResult != EVENT_RESULT_SOME_FAILED && attemptsLeft > 0)
        result = retryWait(data, true);
      signOn = -1;  // each attempt checks the session anew
    } else {
      eventResult = signOn;
      if (attemptsLeft > 0) result = retryWait(data, false);
    }
    --attemptsLeft;
  } while (eventResult != 0 && eventResult != EVENT_RESULT_SOME_FAILED && attemptsLeft >= 0 && result != 0);
postCommand:
  // 10.
  if (!values->blockCmd && CheckSession(sess, bFalse) == 0)
    runPrePostCommand(data, values->S_PostCmd, values->S_postScheduleCmd, values->S_waitforPostCmd,
                      values->postScheduleCmd, values->postNScheduleCmd);
report:
  // 11., 12.
  if (result != 0) result = ReportResults(data, sess, eventResult, data->retryPeriod);
  return result;
}

int ReportResults(schedPrivate_t *data, Sess_o *sess, int eventResult, unsigned) {
  const char *name = data->current.name;
  // 1.
  if (eventResult == 0) {
    nlprintf(NL_CHECKED(11266, name));
  } else {
    nlfprintf(stderr, NL_CHECKED(1512, name));
  }
  nlprintf(NL_CHECKED(11267, name));
  // 2.
  int result = 1;
  for (;;) {
    int rc = CheckSession(sess, bFalse);
    if (rc == 0) rc = cuSendSchedResult(sess, &data->current, eventResult);
    if (rc == 0) break;
    // The server's no is final: sending the same result again would be
    // refused again.
    if (rc == RC_SCHEDULE_REFUSED) {
      LogSchedMsg("The server refused the result of the scheduled event.\n");
      break;
    }
    CloseSchedSession(data);
    nlprintf(NL_CHECKED(11242, name));
    if (NightyNight(data, data->querySchedPeriod * 60U) == 0) {
      result = 0;
      break;
    }
    nlprintf(NL_CHECKED(11243, name));
  }
  // 3.
  CloseSchedSession(data);
  nlprintf(NL_CHECKED(11333, name));
  return result;
}

void CheckForCompleteAction(schedPrivate_t *data) {
  uint8_t action = schedOptions(data)->schedCompleteAction;
  if (action == 1) data->running = 0;
  if (action == 2) CloseSchedSession(data);
}

int osCmdExecute(schedPrivate_t *, const char *command, int wait) {
  std::fflush(stdout);
  std::fflush(stderr);
  int rc = psCmdExecute(command, wait);
  if (rc == RC_SCHEDULE_FORK_FAILED) {
    nlfprintf(stderr, NL_CHECKED(1821, command));
    return 0;
  }
  return rc;
}

// ---- schedule-log pruning ----------------------------------------------------------

int PruneScheduleLog(schedPrivate_t *data) {
  const clientOptions *values = schedOptions(data);
  // 1.
  if (values->schedLogRetDays == OPT_NEVER_PRUNE) return 0;
  // 2. A link or anything but a regular file in the log's place is left
  // alone: the link's target is not the program's to rewrite.
  const char *name = values->schedLogName;
  struct stat status;
  if (lstat(name, &status) == 0 && !S_ISREG(status.st_mode)) return 0;
  // 3.
  nlprintf(NL_CHECKED(1483));
  FILE *log = logOpenForPruning(name);
  if (log == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1485));
    return -1;
  }
  // 4. to 9.
  bool save = values->schedLogDisposition == OPT_DISPOSITION_SAVE;
  logPruneCounts counts = {0, 0};
  char savePath[PATH_MAX] = "";
  if (logPruneOpened(log, name, save ? "kvosched.pru" : nullptr, values->schedLogRetDays, &counts, savePath) != 0) {
    nlfprintf(stderr, NL_CHECKED(1485));
    return -1;
  }
  // 10.
  char title[NL_MSG_BUFFER_SIZE] = "";
  nlsprintf(title, NL_CHECKED(11081));
  nlprintf(NL_CHECKED(11082, title, counts.processed, counts.pruned));
  if (save) nlprintf(NL_CHECKED(1488, savePath));
  nlprintf(NL_CHECKED(1484));
  return 0;
}

// ---- external timer file --------------------------------------------------------

int schedUseExternalTimer(SchedObj *obj, const char *fileName) {
  schedPrivate_t *data = obj->privateData;
  data->externalTimer = 1;
  data->executeAtStart = 0;
  if (data->externalTimerName != nullptr) KVO_FREE(data->externalTimerName);
  size_t length = std::strlen(fileName);
  data->externalTimerName = static_cast<char *>(KVO_MALLOC(length + 1));
  if (data->externalTimerName == nullptr) return RC_NO_MEMORY;
  std::memcpy(data->externalTimerName, fileName, length + 1);
  // Only the first word of the first line is read (at most 9 characters).
  int descriptor = open(fileName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return 0;
  struct stat status;
  char line[10] = "";
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    ssize_t count = read(descriptor, line, sizeof line - 1);
    line[count > 0 ? count : 0] = '\0';
  }
  close(descriptor);
  char *newline = std::strchr(line, '\n');
  if (newline != nullptr) *newline = '\0';
  char *cursor = line;
  char word[sizeof line] = "";
  GetToken(&cursor, word);
  StrUpper(word);
  if (std::strcmp(word, "EXECUTE") == 0) data->executeAtStart = 1;
  return 0;
}

int HandleWriteSleep(schedPrivate_t *data, int *nextState) {
  *nextState = SCHED_STATE_STOP;
  const char *name = data->externalTimerName;
  // Never through a link, never into a FIFO or device put in its place.
  int descriptor = name != nullptr ? kvOpenRegularFile(AT_FDCWD, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                                   : -1;
  FILE *file = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
  if (file == nullptr && descriptor >= 0) close(descriptor);
  if (file == nullptr) {
    // The outside timer would never start the program again.
    nlfprintf(stderr, NL_CHECKED(1833, name != nullptr ? name : ""));
    return -1;
  }
  const schedPending_t &current = data->current;
  std::fprintf(file, data->executeAtStart ? "%lu EXECUTE\n" : "%lu\n", static_cast<unsigned long>(data->sleepMinutes));
  writeField(file, current.name);
  writeField(file, current.actionName);
  writeField(file, current.command2);
  writeField(file, current.command1);
  char dateText[NL_MSG_BUFFER_SIZE] = "";
  char timeText[NL_MSG_BUFFER_SIZE] = "";
  dateFmt(&current.windowStart, dateText, timeText);
  std::fprintf(file, "%s %s\n", timeText, dateText);
  bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0) failed = true;
  if (failed) {
    nlfprintf(stderr, NL_CHECKED(1833, name));
    return -1;
  }
  return 0;
}

// ---- displays --------------------------------------------------------------------

void DisplayCmd(schedPrivate_t *, const schedPending_t *current) {
  char dateText[NL_MSG_BUFFER_SIZE] = "";
  char timeText[NL_MSG_BUFFER_SIZE] = "";
  dateFmt(&current->windowStart, dateText, timeText);
  nlprintf(NL_CHECKED(11247));
  nlprintf(NL_CHECKED(11248));
  nlprintf(NL_CHECKED(11249, current->name));
  nlprintf(NL_CHECKED(11250, current->actionName));
  nlprintf(NL_CHECKED(11251, current->command2));
  nlprintf(NL_CHECKED(11252, current->command1));
  nlprintf(NL_CHECKED(11253, timeText, dateText));
  nlprintf(NL_CHECKED(11248));
}

// ---- QUERY SCHEDULE ----------------------------------------------------------------

namespace {

// The text of a message without inserts.
void messageText(unsigned number, char *buffer) {
  buffer[0] = '\0';
  nlsprintf(buffer, number);
}

void DisplaySched(const schedListEntry_t *entry) {
  nlprintf(NL_CHECKED(11254, entry->name));
  nlprintf(NL_CHECKED(11255, entry->text2));
  nlprintf(NL_CHECKED(11256, entry->actionText));
  nlprintf(NL_CHECKED(11257, entry->text3));
  nlprintf(NL_CHECKED(11258, entry->text4));
  nlprintf(NL_CHECKED(11259, static_cast<unsigned>(entry->value2)));
  unsigned minutes = entry->value1;
  if (minutes < 60) {
    if (minutes == 1) {
      nlprintf(NL_CHECKED(11260));
    } else {
      nlprintf(NL_CHECKED(11261, minutes));
    }
  } else {
    unsigned hours = minutes / 60;
    unsigned rest = minutes % 60;
    if (hours == 1) {
      nlprintf(NL_CHECKED(11277));
    } else {
      nlprintf(NL_CHECKED(11278, hours));
    }
    if (rest == 0) {
      nlprintf(NL_CHECKED(11281));
    } else if (rest == 1) {
      nlprintf(NL_CHECKED(11279));
    } else {
      nlprintf(NL_CHECKED(11280, rest));
    }
  }
  char text[NL_MSG_BUFFER_SIZE];
  showInterval(static_cast<long>(entry->value3), entry->value4, 1, text);
  nlprintf(NL_CHECKED(11262, text));
  showInterval(static_cast<long>(entry->value5), entry->value6, 1, text);
  nlprintf(NL_CHECKED(11263, text));
  showDayOfWeek(entry->value7, text);
  nlprintf(NL_CHECKED(11264, text));
  CsShowDate(&entry->date, text);
  nlprintf(NL_CHECKED(11265, text));
}

}  // namespace

int QuerySchedules(Sess_o *sess) {
  // 1.
  int rc = CheckSession(sess, bFalse);
  if (rc != 0) return rc == RC_END_OF_LIST ? 0 : -1;
  // 2.
  if (cuBeginTxn(sess) != 0 || cuRequestScheds(sess) != 0) return -1;
  // 3.
  int shown = 0;
  schedListEntry_t entry;
  for (;;) {
    std::memset(&entry, 0, sizeof entry);
    rc = cuReceiveScheds(sess, &entry);
    if (rc == RC_END_OF_LIST) break;
    if (rc != 0) {
      if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "QuerySchedules: the schedule listing ended with %d\n", rc);
      return -1;
    }
    DisplaySched(&entry);
    ++shown;
  }
  // 4.
  if (shown == 0) nlprintf(NL_CHECKED(11273));
  return 0;
}

void showInterval(long count, uint32_t unit, int, char *buffer) {
  // Singular and plural word of units 0 to 6; units 3 to 6 in the singular
  // are followed by two blanks.
  static const unsigned words[7][2] = {{11063, 11065}, {11066, 11068}, {11069, 11071}, {11072, 11048},
                                       {11049, 11051}, {11052, 11031}, {11032, 11034}};
  char word[NL_MSG_BUFFER_SIZE];
  if (unit <= 6) {
    messageText(words[unit][count == 1 ? 0 : 1], word);
    // Unit words are short; the bound only keeps the buffer's size plain.
    const char *format = count == 1 && unit >= 3 ? "%ld %.200s  " : "%ld %.200s ";
    std::snprintf(buffer, NL_MSG_BUFFER_SIZE, format, count, word);
  } else if (unit == 7) {
    messageText(11037, buffer);
  } else if (unit == 8) {
    messageText(11035, buffer);
  } else {
    messageText(11039, word);
    std::snprintf(buffer, NL_MSG_BUFFER_SIZE, "%.200s%d)", word, static_cast<int>(unit));
  }
}

void showDayOfWeek(uint32_t code, char *buffer) {
  static const unsigned days[7] = {11058, 11023, 11053, 11054, 11055, 11056, 11057};
  unsigned message = 11062;
  if (code <= 6) message = days[code];
  if (code == 99) message = 11059;
  if (code == 100) message = 11060;
  if (code == 101) message = 11061;
  messageText(message, buffer);
}

void CsShowDate(const nfDate *date, char *buffer) {
  uint16_t year = GetTwo(date->year);
  // Years 0 and 65535 stand for minus and plus infinity.
  if (year == 0 || year == 65535) {
    messageText(11040, buffer);
    return;
  }
  std::snprintf(buffer, NL_MSG_BUFFER_SIZE, "%02d/%02d/%4d %02d:%02d", date->month, date->day, year, date->hour,
                date->minute);
}
