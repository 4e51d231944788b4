// The scheduler's object, its state loop and its two modes.

#include "scheduler.h"

#include <cstdio>
#include <cstring>

#include "acceptor.h"
#include "commobj.h"
#include "errorlog.h"
#include "eventlog.h"
#include "kvtypes.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "psutil.h"
#include "session.h"
#include "signon.h"
#include "signonverbs.h"
#include "tcpip.h"
#include "timers.h"
#include "trace.h"

namespace {

// The listener is set up again after this many seconds when it failed.
constexpr uint32_t LISTENER_RESTART_SECONDS = 5;

// kvoSleep's callback in the form of the program's sleep callback.
int sleepAdapter(int code, TimerObj *timer, void *data) {
  // NightyNight hands kvoSleep the scheduler's private block as callback data. The caller's own
  // sleepData is put back in here, so the program's callback never sees the block.
  schedPrivate_t *scheduler = static_cast<schedPrivate_t *>(data);
  return scheduler->sleepCallback(static_cast<uint16_t>(code), timer, scheduler->sleepData);
}

// Shuts the listener down before deleting it. The cleared pointer makes a second call do nothing
// and tells InitSchedulerMode that a new listener has to be built.
void closeAcceptor(schedPrivate_t *data) {
  if (data->acceptor == nullptr) return;
  data->acceptor->acceptorTerm(data->acceptor);
  delete_AcceptorObj(data->acceptor);
  data->acceptor = nullptr;
}

// The working copies from the option values.
void loadWorkingCopies(schedPrivate_t *data) {
  // Runs at start and again after each successful query, so a server value has to be in the option
  // values as well or it would be overwritten here. The casts keep the low 16 bits.
  const clientOptions *values = schedOptions(data);
  data->querySchedPeriod = static_cast<uint16_t>(values->querySchedPeriod);
  data->maxCmdRetries = static_cast<uint16_t>(values->maxCmdRetries);
  data->retryPeriod = static_cast<uint16_t>(values->retryPeriod);
}

// Settles clientMode from the configured mode and falls back to polling whenever prompted mode
// cannot be had. A nonzero result means that no listener could be set up; clientMode is already
// polling by then, so the callers can ignore the result.
int InitSchedulerMode(schedPrivate_t *data) {
  clientOptions *values = schedOptions(data);
  // 1.
  if (values->schedMode == SCHED_MODE_POLLING) {
    closeAcceptor(data);
    data->clientMode = SCHED_MODE_POLLING;
    return 0;
  }
  // 3.
  if (values->schedMode != SCHED_MODE_PROMPTED) {
    closeAcceptor(data);
    nlfprintf(stderr, NL_CHECKED(1816));
    nlfprintf(stderr, NL_CHECKED(11335));
    data->clientMode = SCHED_MODE_POLLING;
    return 0;
  }
  // 2.
  if (values->commMethod != COMM_METHOD_TCPIP && values->commMethod != COMM_METHOD_TCPIP_OTHER) {
    nlfprintf(stderr, NL_CHECKED(11334));
    nlfprintf(stderr, NL_CHECKED(11335));
    data->clientMode = SCHED_MODE_POLLING;
    return 0;
  }
  // A listener that is already there is kept, and its address and port are simply read again
  // below.
  if (data->acceptor == nullptr) {
    int32_t nonBlocking = psUseNonBlockingSockets(1) == 1 && !trTestVec[TT_DISABLENONBLOCKING].on ? 1 : 0;
    data->acceptor = new_AcceptorObj(nullptr, nullptr, static_cast<uint16_t>(values->commMethod), nonBlocking, values);
    if (data->acceptor == nullptr) {
      nlfprintf(stderr, NL_CHECKED(11335));
      data->clientMode = SCHED_MODE_POLLING;
      return RC_NO_MEMORY;
    }
    int rc = data->acceptor->acceptorInit(data->acceptor, nullptr);
    if (rc != 0) {
      // With the pointer cleared, a later call starts over with a new listener instead of using
      // one that never came up.
      delete_AcceptorObj(data->acceptor);
      data->acceptor = nullptr;
      nlfprintf(stderr, NL_CHECKED(11335));
      data->clientMode = SCHED_MODE_POLLING;
      return rc;
    }
  }
  data->clientMode = SCHED_MODE_PROMPTED;
  char address[OPT_NAME_SIZE] = "";
  char port[TCP_VALUE_TEXT_SIZE] = "";
  data->acceptor->acceptorGetValue(data->acceptor, ACCEPTOR_VALUE_ADDRESS, address);
  data->acceptor->acceptorGetValue(data->acceptor, ACCEPTOR_VALUE_PORT, port);
  // These texts go to the server with each schedule query. A text longer than its field is cut.
  std::snprintf(data->clientAddress, sizeof data->clientAddress, "%s", address);
  std::snprintf(data->clientPort, sizeof data->clientPort, "%s", port);
  return 0;
}

// Has to run before the state loop: it sets the first state, the working copies and the session's
// link back to the scheduler. A failed listener is no failure here, because InitSchedulerMode has
// then chosen polling.
int schedInitScheduler(SchedObj *obj) {
  schedPrivate_t *data = obj->privateData;
  clientOptions *values = schedOptions(data);
  // 1. - 3.
  values->tapePrompt = bFalse;
  loadWorkingCopies(data);
  // Both option pointers refer to buffers inside the private block, which takeEventCommands fills
  // anew for an event. They must not outlive the block, so delete_SchedObj clears them.
  values->S_preScheduleCmd = data->serverPreCmd;
  values->S_postScheduleCmd = data->serverPostCmd;
  // 4.
  Sess_o *sess = data->sess;
  sess->sessSetUint8(sess, SESS_KEY_SESSION_KIND, SESS_KIND_SCHEDULED);
  // ReopenSchedSessionHandler finds the scheduler through this session value, so the value and the
  // hook are set and removed together.
  sess->sessSetVoid(sess, SESS_KEY_SCHEDULER, obj);
  sess->sessReopenHook = ReopenSchedSessionHandler;
  // 5., 6.
  InitSchedulerMode(data);
  // After a fallback, schedMode still says prompted while clientMode says polling. Remembering the
  // option keeps schedQueryPendingSchedule from trying the listener again on each query; it tries
  // again once the option changes.
  data->lastSchedMode = values->schedMode;
  data->state = SCHED_STATE_QUERY;
  return 0;
}

// Each pass carries out one state. The loop ends when a state, a stopped sleep or the completion
// action sets running to something other than 1, and the result is that of the last step.
int schedScheduler(SchedObj *obj) {
  schedPrivate_t *data = obj->privateData;
  int rc = 0;
  while (data->running == 1) rc = obj->DoState(obj);
  nlprintf(NL_CHECKED(11276));
  return rc;
}

// ---- the states -------------------------------------------------------------------

// States 1, 2 and 3: one wait of sleep minutes. A wait of no minutes is
// over at once (a timer of no duration would never run out).
int handleSleepState(schedPrivate_t *data, int *nextState) {
  int after = data->state == SCHED_STATE_SLEEP_EXECUTE ? SCHED_STATE_EXECUTE : SCHED_STATE_QUERY;
  // No timer means that the wait is just beginning. A later call in the same state finds the timer
  // and skips the message and the setup.
  if (data->sleepTimer == nullptr) {
    if (data->state == SCHED_STATE_SLEEP_REFRESH) nlprintf(NL_CHECKED(11239));
    if (data->state == SCHED_STATE_SLEEP_EXECUTE) nlprintf(NL_CHECKED(11237));
    if (data->state == SCHED_STATE_SLEEP_RETRY) nlprintf(NL_CHECKED(11236));
    if (data->sleepMinutes == 0) {
      *nextState = after;
      return 0;
    }
    data->sleepTimer = kvCreateTimer();
    if (data->sleepTimer == nullptr) {
      nlfprintf(stderr, NL_CHECKED(1075));
      *nextState = SCHED_STATE_STOP;
      return RC_NO_MEMORY;
    }
    // The timer starts before the sleep, so it has normally run out when the sleep returns. 20
    // minutes give 1200 seconds.
    kvStartTimer(data->sleepTimer, data->sleepMinutes * 60U);
    // NightyNight blocks for the whole wait, and its 0 for a stopped sleep ends the loop through
    // running. Without immediate sleeps the method returns at once with the state unchanged, and
    // the caller has to call DoState until the timer has run out.
    if (data->immediateSleeps) data->running = NightyNight(data, data->sleepMinutes);
  }
  // After a stopped sleep the timer stays in the block; delete_SchedObj destroys it.
  if (data->running != 1) return 0;
  if (kvHasTimerPopped(data->sleepTimer)) {
    kvDestroyTimer(data->sleepTimer);
    data->sleepTimer = nullptr;
    *nextState = after;
  } else if (data->immediateSleeps) {
    // The wait elapsed on the sleep's own timer a moment before this one.
    psSuspendCPU(1);
  }
  return 0;
}

void handleQueryResultMessage(schedPrivate_t *data, int rc) {
  switch (rc) {
    case RC_SCHEDULE_MODE_SERVER_PROMPTED: nlfprintf(stderr, NL_CHECKED(1819)); break;
    case RC_SCHEDULE_MODE_UNKNOWN: nlfprintf(stderr, NL_CHECKED(11336)); break;
    case RC_SCHEDULE_MODE_CLIENT_POLLS: nlfprintf(stderr, NL_CHECKED(11337)); break;
    case RC_PASSWORD_EXPIRED: nlfprintf(stderr, NL_CHECKED(11344)); break;
    case 0:
      // A successful query without an event name means that nothing is pending. handleQueryState
      // uses the same test.
      if (data->current.nameLength <= 0) {
        nlprintf(NL_CHECKED(11246));
      } else {
        DisplayCmd(data, &data->current);
      }
      break;
    default: break;
  }
}

// Asks the server for the next event and picks the state that follows: execute, wait for the
// server, sleep, or write the timer file.
int handleQueryState(schedPrivate_t *data, int *nextState) {
  // 1., 2.
  nlprintf(NL_CHECKED(11235));
  int rc = data->object->QueryPendingSchedule(data->object);
  handleQueryResultMessage(data, rc);
  // 3.
  if (rc == RC_PASSWORD_EXPIRED || rc == RC_NODE_NOT_REGISTERED || rc == RC_AUTH_FAILURE) {
    // These three results end the scheduler at once; other failures go into a retry wait.
    ProcessGetSchedErr(rc);
    data->running = 0;
    *nextState = SCHED_STATE_STOP;
    return rc;
  }
  // 4.
  if (rc != 0) {
    ProcessGetSchedErr(rc);
    // No session is held during the wait. The step returns 0 because the failure is dealt with by
    // trying again.
    CloseSchedSession(data);
    data->sleepMinutes = data->retryPeriod;
    *nextState = SCHED_STATE_SLEEP_RETRY;
    return 0;
  }
  // 5.
  loadWorkingCopies(data);
  // The period is in hours, while valueA and sleepMinutes are in minutes: 12 hours give 720.
  unsigned queryMinutes = data->querySchedPeriod * 60U;
  bool pending = data->current.nameLength > 0;
  // An event is executed at start only when one is pending.
  if ((pending && data->current.valueA == 0) || (pending && data->executeAtStart)) {
    data->executeAtStart = 0;
    *nextState = SCHED_STATE_EXECUTE;
    return 0;
  }
  data->executeAtStart = 0;
  // The session stays open here; WaitForServerTap closes it before it listens.
  if (data->agreedMode == SCHED_MODE_PROMPTED) {
    *nextState = SCHED_STATE_WAIT_FOR_SERVER;
    return 0;
  }
  CloseSchedSession(data);
  // With a period of 720 minutes, an event 800 minutes away leads to a sleep of 720 and a new
  // query, while one 90 minutes away leads to a sleep of 90 and then to its execution.
  if (!pending || data->current.valueA > queryMinutes) {
    // A query period of no hours waits one retry period instead.
    data->sleepMinutes = queryMinutes != 0 ? queryMinutes : data->retryPeriod;
    *nextState = data->externalTimer ? SCHED_STATE_WRITE_SLEEP : SCHED_STATE_SLEEP_REFRESH;
  } else {
    data->sleepMinutes = data->current.valueA;
    // Makes HandleWriteSleep add the word EXECUTE after the minutes in the timer file.
    if (data->externalTimer) data->executeAtStart = 1;
    *nextState = data->externalTimer ? SCHED_STATE_WRITE_SLEEP : SCHED_STATE_SLEEP_EXECUTE;
  }
  return 0;
}

// Waits for the server's contact; the loop goes on with another query.
void WaitForServerTap(schedPrivate_t *data) {
  Sess_o *sess = data->sess;
  // 1.
  CloseSchedSession(data);
  // 2.
  for (;;) {
    int rc = cuInboundInit(sess);
    if (rc == 0) rc = data->acceptor->acceptOne(data->acceptor, sess->sessGetCommt(sess));
    // A communication failure rebuilds the listener after a pause, and goes on doing so for as
    // long as the result stays the same. Any other result leaves this inner loop and is judged
    // below.
    while (rc == RC_COMM_FAILURE) {
      data->acceptor->acceptorTerm(data->acceptor);
      timerPause(LISTENER_RESTART_SECONDS);
      rc = data->acceptor->acceptorInit(data->acceptor, nullptr);
      if (rc == 0) rc = data->acceptor->acceptOne(data->acceptor, sess->sessGetCommt(sess));
    }
    if (rc == RC_ABORT_BY_USER) {
      data->running = 0;
      break;
    }
    if (rc == 0) {
      LogSchedMsg("TCP/IP accepted connection from server.\n");
      // The connection came in through the listener and not through sessOpen, so the session is
      // marked open by hand before the server's message is read.
      sess->sessSetOpenState(sess);
      rc = cuRecvSchedPing(sess);
    }
    // No SignOff goes back on the inbound connection.
    sess->sessSetUint8(sess, SESS_KEY_CONNECTION_ERROR, 1);
    sessClose(sess);
    // Just a contact that was received in full ends the wait. After RC_CONTACT_OTHER_NODE the
    // listener takes the next connection without a pause.
    if (rc == 0) break;
    // A session that could not be prepared is tried again after a pause,
    // not at once.
    if (rc != RC_CONTACT_OTHER_NODE) timerPause(1);
  }
  // 3.
  CloseSchedSession(data);
}

}  // namespace

clientOptions *schedOptions(schedPrivate_t *data) { return data->sess->sessGetOptions(data->sess); }

int schedDoState(SchedObj *obj) {
  schedPrivate_t *data = obj->privateData;
  // Starting from the present state means that a handler which leaves nextState alone is called
  // again, as an unfinished sleep needs.
  int nextState = data->state;
  int rc = 0;
  switch (data->state) {
    case SCHED_STATE_SLEEP_REFRESH:
    case SCHED_STATE_SLEEP_EXECUTE:
    case SCHED_STATE_SLEEP_RETRY: rc = handleSleepState(data, &nextState); break;
    case SCHED_STATE_QUERY: rc = handleQueryState(data, &nextState); break;
    case SCHED_STATE_EXECUTE:
      // Whatever the event's outcome, the next state is a query. An event that ended the scheduler
      // has cleared running, which stops the loop before that query.
      if (data->running == 1) obj->ExecuteSchedule(obj);
      nextState = SCHED_STATE_QUERY;
      break;
    case SCHED_STATE_WAIT_FOR_SERVER:
      nlprintf(NL_CHECKED(11338));
      std::fflush(stdout);
      WaitForServerTap(data);
      nextState = SCHED_STATE_QUERY;
      break;
    case SCHED_STATE_WRITE_SLEEP: rc = HandleWriteSleep(data, &nextState); break;
    default: nextState = SCHED_STATE_STOP; break;
  }
  // This is also how a run with an external timer ends: HandleWriteSleep sets the stop state even
  // when the file was written well.
  if (nextState == SCHED_STATE_STOP) data->running = 0;
  data->state = nextState;
  return rc;
}

// Fills data->current with the server's answer, takes over the periods it sets and settles
// agreedMode. A nonzero result leaves the reaction to handleQueryState.
int schedQueryPendingSchedule(SchedObj *obj) {
  schedPrivate_t *data = obj->privateData;
  Sess_o *sess = data->sess;
  clientOptions *values = schedOptions(data);
  // 1.
  int rc = CheckSession(sess, bFalse);
  if (rc != 0) {
    if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20391, rc));
    return rc;
  }
  // 2.
  if (sess->sessTestFuncMap(sess, FUNC_LATER_LEVEL)) {
    rc = optSendQuery(sess);
    // RC_NOTHING_FOUND counts as success here; any other failure ends the query before the old
    // event is cleared.
    if (rc != 0 && rc != RC_NOTHING_FOUND) return rc;
  }
  // 3.
  if (values->schedMode != data->clientMode && values->schedMode != data->lastSchedMode) InitSchedulerMode(data);
  data->lastSchedMode = values->schedMode;
  // 4.
  char text[NL_MSG_BUFFER_SIZE] = "";
  nlsprintf(text, NL_CHECKED(11430));
  LogSchedMsg(text);
  // 5.
  std::memset(&data->current, 0, sizeof data->current);
  rc = cuGetSchedCmd(sess, &data->current, data->clientMode, data->clientPort, data->clientAddress);
  // 6.
  if (rc == 0) {
    const schedPending_t &current = data->current;
    // A negative value means that the server sets none, while 0 is a real setting. Each value goes
    // into the options too, since loadWorkingCopies copies them back after the query.
    if (current.maxCmdRetries >= 0) {
      data->maxCmdRetries = static_cast<uint16_t>(current.maxCmdRetries);
      values->maxCmdRetries = current.maxCmdRetries;
    }
    if (current.retryPeriod >= 0) {
      data->retryPeriod = static_cast<uint16_t>(current.retryPeriod);
      values->retryPeriod = current.retryPeriod;
    }
    if (current.querySchedPeriod >= 0) {
      data->querySchedPeriod = static_cast<uint16_t>(current.querySchedPeriod);
      values->querySchedPeriod = current.querySchedPeriod;
    }
    if (data->clientMode == SCHED_MODE_POLLING) {
      // Server mode 0 fits either client mode. On a mismatch agreedMode keeps its earlier value
      // and rc carries the disagreement to the caller.
      if (current.serverMode == 0 || current.serverMode == 1) {
        data->agreedMode = SCHED_MODE_POLLING;
      } else {
        rc = current.serverMode == 3 ? RC_SCHEDULE_MODE_SERVER_PROMPTED : RC_SCHEDULE_MODE_UNKNOWN;
      }
    } else if (current.serverMode == 2 || current.serverMode == 0) {
      data->agreedMode = SCHED_MODE_PROMPTED;
    } else {
      rc = RC_SCHEDULE_MODE_CLIENT_POLLS;
    }
  }
  // 7., 8.
  if (rc != 0 && Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "Scheduler: Return code from GetSchedCmd is %d\n", rc);
  nlsprintf(text, NL_CHECKED(11431));
  LogSchedMsg(text);
  return rc;
}

// The pointer leads into the private block: the next query overwrites the event, and deleting the
// scheduler ends its life.
schedPending_t *schedGetCurrentSchedule(SchedObj *obj) { return &obj->privateData->current; }

// Affects the sleep states alone. The waits between attempts and before a result is sent again
// call NightyNight directly and block either way.
void schedUseImmediateSleeps(SchedObj *obj, int immediate) { obj->privateData->immediateSleeps = immediate; }

// Announces the wait, then blocks for it. Returns 1 when the time has run out and 0 for any other
// end, a form that callers can store in running.
int NightyNight(schedPrivate_t *data, unsigned minutes) {
  // 1., 2.
  if (minutes < 60) {
    if (minutes == 1) {
      nlprintf(NL_CHECKED(11244));
    } else {
      nlprintf(NL_CHECKED(11245, minutes));
    }
  } else {
    // 90 minutes are announced as one hour (11268) and 30 minutes (11271), then slept as 5400
    // seconds.
    unsigned hours = minutes / 60;
    unsigned rest = minutes % 60;
    if (hours == 1) {
      nlprintf(NL_CHECKED(11268));
    } else {
      nlprintf(NL_CHECKED(11269, hours));
    }
    if (rest == 0) {
      nlprintf(NL_CHECKED(11272));
    } else if (rest == 1) {
      nlprintf(NL_CHECKED(11270));
    } else {
      nlprintf(NL_CHECKED(11271, rest));
    }
  }
  std::fflush(stdout);
  // 3.
  return kvoSleep(minutes * 60U, sleepAdapter, data) == 1 ? 1 : 0;
}

void CloseSchedSession(schedPrivate_t *data) {
  Sess_o *sess = data->sess;
  // The orderly close is for a signed-on session; sessTerminate follows in either case, so a
  // half-opened session is ended too.
  if (sess->sessIsSignedOn(sess)) sessClose(sess);
  sessTerminate(sess);
}

// The session's reopen hook: gets a usable session back in the middle of an event. It first tries
// to resume the event under a scheduled session, then goes on as an ordinary client session.
int ReopenSchedSessionHandler(Sess_o *sess) {
  // 1.
  SchedObj *obj = static_cast<SchedObj *>(sess->sessGetVoid(sess, SESS_KEY_SCHEDULER));
  if (obj == nullptr) return RC_UNEXPECTED_ERROR;
  schedPrivate_t *data = obj->privateData;
  // 2., 3.
  int rc = CheckSession(sess, bFalse);
  if (rc != 0) return rc;
  // The new session has to announce the event's start again before it can carry on with it.
  if (cuSendStartOp(sess, &data->current) == 0) return 0;
  // 4.
  sessClose(sess);
  // The server refused the start, so the work continues under the other session kind. DoCommand
  // looks for this kind after the action and sets the scheduled one again.
  sess->sessSetUint8(sess, SESS_KEY_SESSION_KIND, SESS_KIND_BACKUP_CLIENT);
  rc = sessOpen(sess);
  if (rc == 0) rc = sess->NegotiateSession(sess);
  if (rc == 0) {
    cuLogEvent(EVENT_SEND, sess, NL_CHECKED(14900, data->current.name));
    sess->sessFlushEvent(sess);
    return 0;
  }
  // Without this, the sessions after a failed reopening would no longer be opened as scheduled
  // ones.
  sess->sessSetUint8(sess, SESS_KEY_SESSION_KIND, SESS_KIND_SCHEDULED);
  return rc;
}

void ProcessGetSchedErr(int result) {
  static const struct {
    int result;
    unsigned message;
  } map[] = {
      {-50, 1017}, {51, 1351}, {52, 1352}, {53, 1353}, {54, 1354}, {55, 1355}, {56, 1356},
      {57, 1357},  {58, 1358}, {59, 1359}, {61, 1361}, {62, 1362}, {63, 1363}, {64, 1365},
      {65, 1364},  {66, 1366}, {67, 1368}, {69, 1369}, {70, 1367}, {174, 1023},
  };
  // The message for a result that has no row. For example, 51 gives 1351, while 60 is not in the
  // table and gives 1029.
  unsigned message = 1029;
  for (const auto &row : map)
    if (row.result == result) message = row.message;
  // Every message of the table takes the same three texts.
  nlfprintf(stderr, message, "", "", "");
}

// ---- the object ---------------------------------------------------------------------

void *new_SchedObj(Sess_o *sess, int (*callback)(char *, void *), void *data, kvocSleepCallback_t sleep,
                   void *sleepData) {
  // Zero-filled memory matters: null pointers for the timer, the listener and the file name mean
  // that none exists yet.
  SchedObj *obj = static_cast<SchedObj *>(KVO_CALLOC(1, sizeof(SchedObj)));
  if (obj == nullptr) return nullptr;
  schedPrivate_t *privateData = static_cast<schedPrivate_t *>(KVO_CALLOC(1, sizeof(schedPrivate_t)));
  if (privateData == nullptr) {
    KVO_FREE(obj);
    return nullptr;
  }
  obj->InitScheduler = schedInitScheduler;
  obj->Scheduler = schedScheduler;
  obj->DoState = schedDoState;
  obj->ExecuteSchedule = schedExecuteSchedule;
  obj->QueryPendingSchedule = schedQueryPendingSchedule;
  obj->GetCurrentSchedule = schedGetCurrentSchedule;
  obj->UseImmediateSleeps = schedUseImmediateSleeps;
  obj->UseExternalTimer = schedUseExternalTimer;
  obj->QuerySchedules = QuerySchedules;
  obj->privateData = privateData;
  privateData->running = 1;
  privateData->immediateSleeps = 1;
  // The session is borrowed. delete_SchedObj undoes its links to the scheduler but does not free
  // it, so the session has to live longer than the scheduler.
  privateData->sess = sess;
  privateData->commandCallback = callback;
  privateData->callbackData = data;
  privateData->sleepCallback = sleep;
  privateData->sleepData = sleepData;
  privateData->object = obj;
  return obj;
}

void delete_SchedObj(void *scheduler) {
  SchedObj *obj = static_cast<SchedObj *>(scheduler);
  if (obj == nullptr) return;
  schedPrivate_t *data = obj->privateData;
  if (data != nullptr) {
    if (data->externalTimerName != nullptr) KVO_FREE(data->externalTimerName);
    closeAcceptor(data);
    kvDestroyTimer(data->sleepTimer);
    // The option values no longer point into the freed buffers.
    clientOptions *values = data->sess != nullptr ? schedOptions(data) : nullptr;
    // Cleared only where they still point into this block, so a value set by someone else is kept.
    // The same holds for the reopen hook below.
    if (values != nullptr && values->S_preScheduleCmd == data->serverPreCmd) values->S_preScheduleCmd = nullptr;
    if (values != nullptr && values->S_postScheduleCmd == data->serverPostCmd) values->S_postScheduleCmd = nullptr;
    if (data->sess != nullptr && data->sess->sessReopenHook == ReopenSchedSessionHandler) {
      data->sess->sessReopenHook = nullptr;
      data->sess->sessSetVoid(data->sess, SESS_KEY_SCHEDULER, nullptr);
    }
    KVO_FREE(data);
  }
  KVO_FREE(obj);
}

// These entry points take the pointer from new_SchedObj without a null check, so the caller must
// test for a failed creation first.
int InitScheduler(void *scheduler) {
  SchedObj *obj = static_cast<SchedObj *>(scheduler);
  return obj->InitScheduler(obj);
}

int UseExternalTimer(void *scheduler, const char *fileName) {
  SchedObj *obj = static_cast<SchedObj *>(scheduler);
  return obj->UseExternalTimer(obj, fileName);
}

// Blocks until the state loop ends. InitScheduler must have been called before, since it sets the
// first state.
int Scheduler(void *scheduler) {
  SchedObj *obj = static_cast<SchedObj *>(scheduler);
  return obj->Scheduler(obj);
}
