// The scheduler of SCHEDULE: it asks the server for the node's next
// scheduled event, waits until the event's window opens (polling) or until
// the server contacts it (prompted), runs the event's action, reports the
// result and asks again.
//
// The schedule actions (pre- and post-commands, the action with its
// retries, the result report, the completion action), the external timer
// file and the event displays sit in schedact.cpp.
#pragma once

#include <cstdint>

#include "kvoc.h"
#include "options.h"
#include "schedverbs.h"

struct AcceptorObj;
struct TimerObj;
struct SchedObj;

enum {
  SCHED_STATE_SLEEP_REFRESH = 1,
  SCHED_STATE_SLEEP_EXECUTE = 2,
  SCHED_STATE_SLEEP_RETRY = 3,
  SCHED_STATE_QUERY = 4,
  SCHED_STATE_EXECUTE = 5,
  SCHED_STATE_WAIT_FOR_SERVER = 6,
  SCHED_STATE_WRITE_SLEEP = 7,
  SCHED_STATE_STOP = 8,
};

enum {
  SCHED_TEXT_SIZE = 65,
  SCHED_SERVER_COMMAND_SIZE = 1280,
  SCHED_COMMAND_BUFFER_SIZE = 2048,
};

struct schedPrivate_t {
  int state;  // 1 to 8; 0 before InitScheduler
  schedPending_t current;
  uint16_t clientMode;  // 1 polling, 2 prompted
  uint16_t agreedMode;
  int lastSchedMode;
  uint16_t maxCmdRetries;
  uint16_t retryPeriod;       // minutes
  uint16_t querySchedPeriod;  // hours
  int running;
  unsigned sleepMinutes;
  TimerObj *sleepTimer;
  int immediateSleeps;
  int externalTimer;
  char *externalTimerName;
  int executeAtStart;
  Sess_o *sess;
  int (*commandCallback)(char *commandText, void *data);
  void *callbackData;
  kvocSleepCallback_t sleepCallback;
  void *sleepData;
  char clientAddress[SCHED_TEXT_SIZE];
  char clientPort[SCHED_TEXT_SIZE];
  AcceptorObj *acceptor;
  char serverPreCmd[SCHED_SERVER_COMMAND_SIZE];
  char serverPostCmd[SCHED_SERVER_COMMAND_SIZE];
  SchedObj *object;
};

// The object. Slot order is part of the interface.
struct SchedObj {
  int (*InitScheduler)(SchedObj *obj);                           // 0
  int (*Scheduler)(SchedObj *obj);                               // 1
  int (*DoState)(SchedObj *obj);                                 // 2
  int (*ExecuteSchedule)(SchedObj *obj);                         // 3
  int (*QueryPendingSchedule)(SchedObj *obj);                    // 4
  schedPending_t *(*GetCurrentSchedule)(SchedObj *obj);          // 5
  void (*UseImmediateSleeps)(SchedObj *obj, int immediate);      // 6
  int (*UseExternalTimer)(SchedObj *obj, const char *fileName);  // 7
  int (*QuerySchedules)(Sess_o *sess);                           // 8
  schedPrivate_t *privateData;
};

// ---- scheduler.cpp ------------------------------------------------------------

int schedDoState(SchedObj *obj);
int schedQueryPendingSchedule(SchedObj *obj);
schedPending_t *schedGetCurrentSchedule(SchedObj *obj);
void schedUseImmediateSleeps(SchedObj *obj, int immediate);
int ReopenSchedSessionHandler(Sess_o *sess);
// 1 when the wait of the given minutes elapsed, 0 when the user stopped it.
int NightyNight(schedPrivate_t *data, unsigned minutes);
// Closes the session when it is signed on, then ends it.
void CloseSchedSession(schedPrivate_t *data);
void ProcessGetSchedErr(int result);
// The option values the scheduler reads and changes.
clientOptions *schedOptions(schedPrivate_t *data);

// ---- schedact.cpp ----------------------------------------------------------------

int schedExecuteSchedule(SchedObj *obj);
int DoCommand(schedPrivate_t *data);
int ReportResults(schedPrivate_t *data, Sess_o *sess, int eventResult, unsigned retryPeriod);
void CheckForCompleteAction(schedPrivate_t *data);
int osCmdExecute(schedPrivate_t *data, const char *command, int wait);
// 0, or -1 after message 1485 with the log as it was.
int PruneScheduleLog(schedPrivate_t *data);
int schedUseExternalTimer(SchedObj *obj, const char *fileName);
// Writes the timer file; next state 8. 0, or the status the program ends
// with when the file cannot be written.
int HandleWriteSleep(schedPrivate_t *data, int *nextState);
void DisplayCmd(schedPrivate_t *data, const schedPending_t *current);
// QUERY SCHEDULE: 0, or -1 (0 also when the sign-on ended the list).
int QuerySchedules(Sess_o *sess);
// The texts of one interval, one weekday code and one expiration date of a
// listing; buffer holds NL_MSG_BUFFER_SIZE bytes.
void showInterval(long count, uint32_t unit, int form, char *buffer);
void showDayOfWeek(uint32_t code, char *buffer);
void CsShowDate(const nfDate *date, char *buffer);
