// The client side of the agent transport: the control area, starting the
// agent, the two-semaphore handshake and the forwarding operations that
// replace the session's transport slots.
#include "tcaobj.h"

#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bigendian.h"
#include "buildstamp.h"
#include "childreaper.h"
#include "kvtypes.h"
#include "mempool.h"
#include "policy.h"
#include "protoconst.h"
#include "session.h"
#include "shm.h"
#include "strutil.h"
#include "sysinfo.h"
#include "trace.h"
#include "verbheader.h"

namespace {

constexpr char agentProgramName[] = "kvotca";
constexpr int NO_SEMAPHORE_SET = -1;  // ids start at 0 on this system
constexpr size_t AGENT_PATH_SIZE = OPT_PATH_SIZE + sizeof agentProgramName + 1;

void feedback(Sess_o *sess, sessFeedbackState_t state) {
  if (sess->sessFeedbackRoutine != nullptr) sess->sessFeedbackRoutine(state, sess->sessFeedbackArgument);
}

// "exited", "signalled" or "died": how the agent ended.
const char *howEnded(const TcaObj *area) {
  if (area->agentExited) return "exited";
  if (area->agentKilled) return "signalled";
  return "died";
}

int setSemaphore(int id, int number, int value) { return semctl(id, number, SETVAL, value); }

int request(Sess_o *sess, int32_t code) {
  TcaObj *area = tcaAreaOf(sess);
  if (area == nullptr) return RC_AGENT_ENDED;
  area->requestCode = code;
  return WakeUpTCAandWait(area);
}

// The reaper's report of the agent's end (runs in the SIGCHLD handler): only
// the area's flags and semaphore 0. Semaphore 0 goes to 0, so that a client
// about to wait is released as well as one already waiting.
void DeadChild(pid_t, int status, void *context) {
  auto *area = static_cast<TcaObj *>(context);
  area->result = status;
  if (WIFEXITED(status)) {
    area->result = WEXITSTATUS(status);
    area->agentExited = 1;
  } else if (WIFSIGNALED(status)) {
    area->result = WTERMSIG(status);
    area->agentKilled = 1;
  }
  area->agentGone = 1;
  if (area->semaphoreId != NO_SEMAPHORE_SET) setSemaphore(area->semaphoreId, TCA_SEMAPHORE_CLIENT, 0);
}

// Step 3 of TcaSessInit: the private set of two semaphores, 0 at 1 and 1 at 0.
int createSemaphores(TcaObj *area) {
  int id = semget(IPC_PRIVATE, 2, IPC_CREAT | IPC_EXCL | 0600);
  if (id == -1) {
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "Unable to allocate semaphores, errno = %d.\n", errno);
    return RC_AGENT_SEMAPHORES;
  }
  if (setSemaphore(id, TCA_SEMAPHORE_CLIENT, 1) != 0 || setSemaphore(id, TCA_SEMAPHORE_AGENT, 0) != 0) {
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "Unable to initialize semaphores, errno = %d.\n", errno);
    pkDeleteSemaphores(id);
    return RC_AGENT_SEMAPHORE_SET;
  }
  area->semaphoreId = id;
  area->clientOp = tcaSemOp{TCA_SEMAPHORE_CLIENT, 0, 0};
  area->agentOp = tcaSemOp{TCA_SEMAPHORE_AGENT, 0, 0};
  return RC_OK;
}

// What the agent takes over from this process: the trace file's descriptor,
// the stop-at-start test flag, the trace object and the class flags.
void copyTraceState(TcaObj *area) {
  FILE *stream = trGet();
  area->traceDescriptor = stream != nullptr ? fileno(stream) : 0;
  if (area->traceDescriptor < 0) area->traceDescriptor = 0;
  area->stopAtStart = trTestVec[TT_KVTASTOP].on ? 1 : 0;
  TraceObject *trace = getGlobalTraceObject();
  if (trace != nullptr) area->trace = *trace;
  memcpy(area->traceFlags, Trace, sizeof area->traceFlags);
}

// The child: executes the agent with its five arguments; returns only when
// that fails, with the exit status.
int executeAgent(Sess_o *sess, TcaObj *area, const char *path) {
  area->agentPid = getpid();
  char shmId[16];
  char offset[24];
  snprintf(shmId, sizeof shmId, "%d", sess->scb->shmId);
  snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(sessPoolOffset(sess, sess->scb)));
  execl(path, path, shmId, protoconst::agentInterfaceText, offset, BUILDDATE, BUILDTIME, static_cast<char *>(nullptr));
  int error = errno;
  if (error == ENOENT) {
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "TCA file '%s' not found by execl().\n", path);
    return RC_AGENT_MISSING;
  }
  if (error == EACCES) {
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "Unable to access trusted communication agent '%s'.\n", path);
    return RC_AGENT_NO_ACCESS;
  }
  trLogPrintf(TRACE_SRC, TR_TRUSTED, "Unexpected error invoking TCA, errno = %d.\n", error);
  return RC_AGENT_EXEC_FAILED;
}

// Step 3 of TcaSessInit: semaphores, registration, fork and the wait for
// the agent's readiness.
int startAgent(Sess_o *sess, TcaObj *area, const char *path) {
  int rc = createSemaphores(area);
  if (rc != RC_OK) return rc;
  copyTraceState(area);
  area->agentGone = area->agentExited = area->agentKilled = 0;
  childReaperInstall();
  sigset_t saved;
  childReaperBlock(&saved);
  pid_t child = fork();
  if (child == 0) {
    childReaperRestore(&saved);
    _exit(executeAgent(sess, area, path));
  }
  if (child < 0) {
    childReaperRestore(&saved);
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "Unable to create child process for TCA, errno = %d.\n", errno);
    pkDeleteSemaphores(area->semaphoreId);
    area->semaphoreId = NO_SEMAPHORE_SET;
    return RC_AGENT_FORK_FAILED;
  }
  area->agentPid = child;
  childReaperRegister(child, DeadChild, area);
  childReaperRestore(&saved);
  WaitForTCA(area);
  if (area->agentGone) {
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "TCA %s during initialization, return = %d.\n", howEnded(area), area->result);
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "Calling program build date %s %s - check the kvotca date.\n", BUILDDATE,
                BUILDTIME);
    return RC_AGENT_ENDED;
  }
  return RC_OK;
}

}  // namespace

// ---- The area ------------------------------------------------------------------

TcaObj *tcaAreaOf(Sess_o *sess) { return static_cast<TcaObj *>(sessPoolAddress(sess, sess->scb->agentArea)); }

int NewTcaObj(Sess_o *sess) {
  auto *area = static_cast<TcaObj *>(mpAlloc(sess->scb->poolHandle, static_cast<int32_t>(sizeof(TcaObj))));
  if (area == nullptr) return RC_NO_MEMORY;
  memset(static_cast<void *>(area), 0, sizeof(TcaObj));
  area->semaphoreId = NO_SEMAPHORE_SET;
  area->clientPid = getpid();
  sess->scb->agentArea = sessPoolOffset(sess, area);

  clientOptions *values = sess->sessGetOptions(sess);
  strCopyBounded(area->language, sizeof area->language, values->language);
  strCopyBounded(area->errorLogName, sizeof area->errorLogName, values->error_log);
  strCopyBounded(area->installDirectory, sizeof area->installDirectory, values->kv_dir);
  // The values and the option object's private data move into the area; the
  // option object is pointed at the copies.
  area->options = *values;
  optionObject *object = values->optionObject;
  if (object != nullptr && object->privateData != nullptr) area->optionPrivate = *object->privateData;
  // The record the values came from takes them back when the session goes.
  sess->movedOptions = values;
  if (object != nullptr && object->options == values) {
    sess->movedOptionPrivate = object->privateData;
    object->options = &area->options;
    if (object->privateData != nullptr) object->privateData = &area->optionPrivate;
  }
  sess->scb->optionValues = sessPoolOffset(sess, &area->options);
  sess->scb->optionsInPool = bTrue;
  PolicyObject *policy = sess->sessGetPolicy(sess);
  if (policy != nullptr) policy->psqPolicyObjectUpdate(policy, &area->options);
  return RC_OK;
}

void tcaReleaseArea(Sess_o *sess) {
  TcaObj *area = tcaAreaOf(sess);
  if (area == nullptr) return;
  // An agent still running is left to end by itself: its semaphore set goes,
  // so its next wait fails, and the reaper collects it without a report.
  if (area->agentPid > 0 && !area->agentGone) {
    childReaperUnregister(area->agentPid);
    childReaperRegister(area->agentPid, nullptr, nullptr);
  }
  if (area->semaphoreId != NO_SEMAPHORE_SET) pkDeleteSemaphores(area->semaphoreId);
  area->semaphoreId = NO_SEMAPHORE_SET;
  if (!sess->scb->optionsInPool) return;
  clientOptions *values = sess->movedOptions;
  if (values != nullptr) {
    *values = area->options;
    optionObject *object = values->optionObject;
    if (object != nullptr && object->options == &area->options) {
      object->options = values;
      if (sess->movedOptionPrivate != nullptr) {
        *sess->movedOptionPrivate = area->optionPrivate;
        object->privateData = sess->movedOptionPrivate;
      }
    }
  }
  sess->scb->optionValues = reinterpret_cast<uint64_t>(values);
  sess->scb->optionsInPool = bFalse;
  sess->movedOptions = nullptr;
  sess->movedOptionPrivate = nullptr;
}

void psPtrsInitTCA(Sess_o *sess) {
  sess->sessInit = TcaSessInit;
  sess->sessOpen = TcaSessOpen;
  sess->sessRecvVerb = TcaSessRecvVerb;
  sess->sessSendVerb = TcaSessSendVerb;
  sess->sessFlushVerb = TcaSessFlushVerb;
  sess->sessClose = TcaSessClose;
  sess->sessTerminate = TcaSessTerminate;
  sess->NegotiateSession = TcaSessNegotiate;
  sess->PasswordExpiredGenerate = TcaPassExpGenerate;
  sess->sessNewTcaObj = NewTcaObj;
}

// ---- Program path and the handshake ------------------------------------------------

int GetProgramPath(Sess_o *sess, const char *programName, char *path, size_t size) {
  // 1. The directory.
  const char *directory = nullptr;
  cliType_t kind = ctCLBackup;
  if (optGetClientType(optGetThreadOptionObjectP(), &kind) == 0 && kind == ctCLAPI)
    directory = sess->sessGetOptions(sess)->kv_dir;
  if (directory == nullptr || directory[0] == '\0') {
    SystemInfo *system = kvGetSystemInfo();
    directory = system != nullptr && system->programDirectory != nullptr ? system->programDirectory : "";
  }
  size_t length = strlen(directory);
  bool slash = length > 0 && directory[length - 1] == '/';
  if (snprintf(path, size, "%s%s%s", directory, slash ? "" : "/", programName) >= static_cast<int>(size))
    return RC_AGENT_NOT_VALID;
  // 2. The file.
  struct stat status;
  if (stat(path, &status) != 0) {
    if (errno == ENOENT) return RC_AGENT_MISSING;
    if (errno == EACCES) return RC_AGENT_NO_ACCESS;
    return RC_AGENT_NOT_VALID;
  }
  // 3. Root's, set-user-id, executable.
  if (status.st_uid != 0 || (status.st_mode & S_ISUID) == 0 || !S_ISREG(status.st_mode)) return RC_AGENT_NOT_VALID;
  if (access(path, X_OK) != 0) return RC_AGENT_NO_ACCESS;
  return RC_OK;
}

void tcaTurnWatchMissed(tcaTurnWatch *watch) {
  watch->skip = watch->backoff > 0 ? watch->backoff : 1;
  watch->backoff = watch->skip < TCA_TURN_WATCH_MOST_SKIPPED ? watch->skip * 2 : TCA_TURN_WATCH_MOST_SKIPPED;
}

bool tcaTurnGateLook(tcaTurnGate *gate, long involuntary) {
  // The first look has nothing to compare with: it only counts.
  bool first = !gate->looked && involuntary >= 0;
  bool preempted = involuntary < 0 || involuntary != gate->involuntary;
  gate->looked = involuntary >= 0;
  gate->involuntary = involuntary;
  if (first) {
    gate->open = false;
  } else if (preempted) {
    gate->closedLooks = gate->backoff > 0 ? gate->backoff : 1;
    gate->backoff = gate->closedLooks < TCA_TURN_GATE_MOST_CLOSED ? gate->closedLooks * 2 : TCA_TURN_GATE_MOST_CLOSED;
    gate->open = false;
  } else if (gate->closedLooks > 0) {
    --gate->closedLooks;
    gate->open = false;
  } else {
    // A whole stretch watched without a rise starts the doubling over.
    if (gate->open) gate->backoff = 1;
    gate->open = true;
  }
  return gate->open;
}

bool tcaTurnWatchPays(tcaTurnGate *gate) {
  if (gate->handOversLeft > 0) {
    --gate->handOversLeft;
    return gate->open;
  }
  gate->handOversLeft = TCA_TURN_GATE_HAND_OVERS - 1;
  struct rusage usage;
  return tcaTurnGateLook(gate, getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : -1);
}

bool tcaWatchTurn(tcaTurnWatch *watch, const uint32_t *turn, uint32_t seen, const volatile int *stop,
                  long boundNanoseconds) {
  if (watch->skip > 0) {
    --watch->skip;
    return false;
  }
  // The clock is read once every few pauses: the bound is meant in
  // microseconds, and each pause lasts a good fraction of one.
  constexpr unsigned PAUSES_PER_CLOCK_READ = 16;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (unsigned round = 1;; ++round) {
    if (__atomic_load_n(turn, __ATOMIC_ACQUIRE) != seen) {
      watch->backoff = 1;
      return true;
    }
    if (stop != nullptr && *stop) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
    if (round % PAUSES_PER_CLOCK_READ == 0) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long elapsed = (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
      if (elapsed >= boundNanoseconds) {
        tcaTurnWatchMissed(watch);
        return false;
      }
    }
  }
}

bool tcaHandOverCameSoon(tcaTurnGate *gate, tcaTurnWatch *watch, const uint32_t *turn, uint32_t seen,
                         const volatile int *stop, int id, unsigned short number) {
  if (!tcaTurnWatchPays(gate) || !tcaWatchTurn(watch, turn, seen, stop, TCA_TURN_WATCH_NANOSECONDS)) return false;
  struct sembuf probe = {number, 0, IPC_NOWAIT};
  if (semop(id, &probe, 1) == 0) return true;
  tcaTurnWatchMissed(watch);
  return false;
}

void WaitForTCA(TcaObj *area) {
  if (area->agentGone) {
    setSemaphore(area->semaphoreId, TCA_SEMAPHORE_CLIENT, 0);
    return;
  }
  // Only the agent's end stops the wait early: any other signal leaves the
  // agent at work on the shared block, so the wait goes on.
  struct sembuf wait = {TCA_SEMAPHORE_CLIENT, 0, 0};
  while (semop(area->semaphoreId, &wait, 1) != 0) {
    if (area->agentGone) return;
    if (errno == EIDRM || errno == EINVAL) return;
  }
}

int WakeUpTCAandWait(TcaObj *area) {
  // 1.
  if (area == nullptr || area->agentGone || area->semaphoreId == NO_SEMAPHORE_SET) return RC_AGENT_ENDED;
  // 2. Our own semaphore first, then the agent's; a set that no longer
  // exists cannot be set.
  if (setSemaphore(area->semaphoreId, TCA_SEMAPHORE_CLIENT, 1) != 0 && (errno == EIDRM || errno == EINVAL))
    return RC_AGENT_SEMAPHORE_SET;
  if (Trace[TR_TRUSTED]) trPrintf(TRACE_SRC, "TCAsess: Waking up TCA process.\n");
  const uint32_t answered = __atomic_load_n(&area->agentTurn, __ATOMIC_ACQUIRE);
  while (setSemaphore(area->semaphoreId, TCA_SEMAPHORE_AGENT, 0) != 0)
    if (errno == EIDRM || errno == EINVAL) return RC_AGENT_SEMAPHORE_SET;
  __atomic_fetch_add(&area->clientTurn, 1, __ATOMIC_RELEASE);
  // 3. An answer that comes within the watch is taken without sleeping;
  // the agent's end (the reaper sets the flag) ends the watch at once.
  if (!tcaHandOverCameSoon(&area->clientGate, &area->clientWatch, &area->agentTurn, answered, &area->agentGone,
                           area->semaphoreId, TCA_SEMAPHORE_CLIENT))
    WaitForTCA(area);
  // 4.
  if (area->agentGone) {
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "TCA %s, return = %d.\n", howEnded(area), area->result);
    return RC_AGENT_ENDED;
  }
  return area->result;
}

// ---- The forwarding operations ----------------------------------------------------------

int TcaSessInit(Sess_o *sess) {
  // 1.
  if (Trace[TR_SESSION])
    trPrintf(TRACE_SRC, "TCASess entry to sessInit(), session state is %d.\n", static_cast<int>(sess->scb->state));
  if (sess->scb->state != sUninit && sess->scb->state != sTRANSERR) return RC_PROTOCOL_ERROR;
  TcaObj *area = tcaAreaOf(sess);
  if (area == nullptr) return RC_AGENT_ENDED;
  // 2.
  char path[AGENT_PATH_SIZE];
  int rc = GetProgramPath(sess, agentProgramName, path, sizeof path);
  if (rc != RC_OK) {
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "Unable to locate valid trusted communication agent.\n");
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "tcaPath is >%s<.\n", path);
    return rc;
  }
  if (Trace[TR_TRUSTED]) trPrintf(TRACE_SRC, "tcaPath is >%s<.\n", path);
  // 3.
  if (area->semaphoreId == NO_SEMAPHORE_SET) {
    rc = startAgent(sess, area, path);
    if (rc != RC_OK) return rc;
  }
  // 4.
  return request(sess, TCA_REQUEST_INIT);
}

int TcaSessOpen(Sess_o *sess) {
  if (Trace[TR_SESSION])
    trPrintf(TRACE_SRC, "TCASess entry to sessOpen(), session state is %d.\n", static_cast<int>(sess->scb->state));
  return request(sess, TCA_REQUEST_OPEN);
}

int TcaSessClose(Sess_o *sess) {
  if (Trace[TR_SESSION])
    trPrintf(TRACE_SRC, "TCASess entry to sessClose(), session state is %d.\n", static_cast<int>(sess->scb->state));
  feedback(sess, sessFeedbackDone);
  TcaObj *area = tcaAreaOf(sess);
  if (area != nullptr && !area->agentGone && area->semaphoreId != NO_SEMAPHORE_SET)
    return request(sess, TCA_REQUEST_CLOSE);
  sess->scb->state = sUninit;
  sess->scb->connectionError = 1;
  return RC_OK;
}

int TcaSessTerminate(Sess_o *sess) {
  if (Trace[TR_SESSION]) trPrintf(TRACE_SRC, "TCASess entry to sessTerminate().\n");
  TcaObj *area = tcaAreaOf(sess);
  if (area == nullptr || area->semaphoreId == NO_SEMAPHORE_SET) return RC_OK;
  if (area->agentGone) return RC_OK;
  pid_t agent = area->agentPid;
  childReaperUnregister(agent);
  request(sess, TCA_REQUEST_TERMINATE);
  if (Trace[TR_SESSION]) trPrintf(TRACE_SRC, "TCASess  sessTerminate() wait on tca  \n");
  int status = 0;
  while (waitpid(agent, &status, 0) == -1 && errno == EINTR)
    if (Trace[TR_SESSION]) trPrintf(TRACE_SRC, "TCASess in wait loop deadChildPID >%d< errno >%d<.\n", agent, errno);
  // The agent has ended: every later request answers 294 at once.
  area->agentGone = 1;
  area->agentExited = WIFEXITED(status) ? 1 : 0;
  area->agentKilled = WIFSIGNALED(status) ? 1 : 0;
  area->result = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
  return RC_OK;
}

int TcaSessSendVerb(Sess_o *sess, unsigned char *verb) {
  feedback(sess, sessFeedbackSending);
  TcaObj *area = tcaAreaOf(sess);
  if (area == nullptr) return RC_AGENT_ENDED;
  if (verb == sess->sessGetBufferP(sess)) {
    area->smallBuffer = 0;
  } else {
    uint32_t length = verbheader::receivedLength(verb);
    if (length > TCA_SMALL_VERB_LIMIT) {
      if (Trace[TR_TRUSTED] || Trace[TR_GENERAL])
        trPrintf(TRACE_SRC, "Verb in private buffer too large to use small buffer.\n");
      feedback(sess, sessFeedbackDone);
      return RC_UNEXPECTED_ERROR;
    }
    memcpy(area->smallVerb, verb, length);
    area->smallBuffer = 1;
  }
  int rc = request(sess, TCA_REQUEST_SEND);
  feedback(sess, sessFeedbackDone);
  return rc;
}

int TcaSessRecvVerb(Sess_o *sess, unsigned char *buffer, uint32_t bufferSize) {
  feedback(sess, sessFeedbackReceiving);
  TcaObj *area = tcaAreaOf(sess);
  if (area == nullptr) return RC_AGENT_ENDED;
  // Set on every receive: the buffer of this call decides, not the last one.
  area->smallBuffer = buffer != sess->sessGetBufferP(sess) ? 1 : 0;
  int rc = request(sess, TCA_REQUEST_RECEIVE);
  feedback(sess, sessFeedbackDone);
  if (rc != RC_OK || !area->smallBuffer) return rc;
  uint32_t length = verbheader::receivedLength(area->smallVerb);
  if (length > TCA_SMALL_VERB_LIMIT || length > bufferSize || length < 4) {
    if (Trace[TR_TRUSTED] || Trace[TR_GENERAL])
      trPrintf(TRACE_SRC, "Verb in private buffer too large to use small buffer.\n");
    return RC_UNEXPECTED_ERROR;
  }
  memcpy(buffer, area->smallVerb, length);
  return RC_OK;
}

int TcaSessFlushVerb(Sess_o *sess) {
  feedback(sess, sessFeedbackSending);
  int rc = request(sess, TCA_REQUEST_FLUSH);
  feedback(sess, sessFeedbackDone);
  return rc;
}

int TcaSessNegotiate(Sess_o *sess) { return request(sess, TCA_REQUEST_NEGOTIATE); }

int TcaPassExpGenerate(Sess_o *sess) { return request(sess, TCA_REQUEST_NEW_PASSWORD); }

int TcaSessReopen(Sess_o *sess) { return request(sess, TCA_REQUEST_REOPEN); }
