// The agent's own session and its request loop.
//
// The session runs entirely on private memory. Before a request the few
// values a client may choose are copied out of the segment's control block
// (one copy, then checked); after it the values the client reads are copied
// back. Verbs travel by copy between the segment's buffers and the private
// verb buffer, each length checked against the buffer it comes from.
//
// A Data verb is sent after the client has been released: the agent holds
// its own copy, so the client fills the shared buffer with the next verb
// while this one goes out, as a direct session's reading overlaps the
// kernel's sending. A failure of that send answers the client's next
// transfer request (as a buffered transport reports a failed write at a
// later call); close and terminate run whatever came before.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bigendian.h"
#include "commobj.h"
#include "entryrights.h"
#include "kvotca.h"
#include "mem.h"
#include "options.h"
#include "optfiles.h"
#include "pswdfile.h"
#include "pswdsession.h"
#include "pswdsetup.h"
#include "sender.h"
#include "strutil.h"
#include "sysinfo.h"
#include "trace.h"

namespace {

constexpr char systemOptionsFileName[] = "kvo.sys";
constexpr uint8_t EXTENDED_VERB_CODE = 8;
constexpr uint32_t SHORT_HEADER_SIZE = 4;
constexpr uint32_t EXTENDED_HEADER_SIZE = 12;
constexpr unsigned CLIENT_WATCH_SECONDS = 60;

bool traceTrusted() { return Trace[TR_TRUSTED] || Trace[TR_GENERAL]; }

// ---- The segment's fields --------------------------------------------------------

TcaObj *areaIn(const tcaSegment *segment) {
  return reinterpret_cast<TcaObj *>(segment->base + segment->areaOffset);
}

SCB *scbIn(const tcaSegment *segment) { return reinterpret_cast<SCB *>(segment->base + segment->scbOffset); }

// One read of a 32-bit field that the client may be rewriting.
int32_t readOnce(const int32_t *field) { return *static_cast<const volatile int32_t *>(field); }

// The total length a verb header gives, or 0 for a header that cannot
// start a verb.
uint32_t verbLength(const unsigned char *verb) {
  if (verb[2] == EXTENDED_VERB_CODE) {
    uint32_t length = GetFour(verb + 8);
    return length >= EXTENDED_HEADER_SIZE ? length : 0;
  }
  uint32_t length = GetTwo(verb);
  return length >= SHORT_HEADER_SIZE ? length : 0;
}

// ---- Configuration -----------------------------------------------------------------

// The values of the stanza the client's SERVERNAME names, from the root-owned
// system options file of the installation directory.
int readSystemOptions(clientOptions *values, const tcaConfig *config, const char *serverName) {
  char path[OPT_PATH_SIZE + sizeof systemOptionsFileName];
  snprintf(path, sizeof path, "%s%s", config->installDirectory, systemOptionsFileName);
  if (!tcaRootOwnedFile(path)) return RC_OPTFILE_NOT_FOUND;
  optionObject *reader = new_optionObject(ctCLBackup, nullptr);
  if (reader == nullptr) return RC_NO_MEMORY;
  strCopyBounded(reader->options->serverName, sizeof reader->options->serverName, serverName);
  optError error = {};
  int rc = reader->optProcessOptions(reader, OPT_FILE_SYSTEM, path, OPT_SOURCE_NONE, &error);
  if (rc == RC_OK) {
    const clientOptions *read = reader->options;
    strCopyBounded(values->serverName, sizeof values->serverName, read->serverName);
    strCopyBounded(values->tcpServerAddr, sizeof values->tcpServerAddr, read->tcpServerAddr);
    values->tcpPortNum = read->tcpPortNum;
    strCopyBounded(values->machineName, sizeof values->machineName, read->machineName);
    strCopyBounded(values->mailprog, sizeof values->mailprog, read->mailprog);
    strCopyBounded(values->kv_pw, sizeof values->kv_pw, read->kv_pw);
    values->commMethod = read->commMethod;
    values->tcpWindowSize = read->tcpWindowSize;
    values->tcpBuffSize = read->tcpBuffSize;
    values->tcpDelay = read->tcpDelay;
  }
  delete_optionObject(reader);
  return rc;
}

// The password-file object: its path worked out here as for root (the
// PASSWORDDIR of the system options file, else the system directory), the
// file kept root:root 0600, the mail command from the system options file.
bool buildPasswordFile(Sess_o *sess, const clientOptions *values) {
  static const psExtP rootRights = {};
  char path[OPT_PATH_SIZE * 2];
  if (psPasswordFilePath(values, &rootRights, nullptr, path, sizeof path) != RC_OK) return false;
  uint8_t key[PSWD_KEY_SIZE];
  if (psSetUpDesKey(key) != 0) return false;
  pswdFI *object = pswdFIconstructor(sess, sess->scb->poolHandle, path, values->mailprog, key, 0, 1, 0, 0);
  explicit_bzero(key, sizeof key);
  if (object == nullptr) return false;
  sess->scb->passwordFileObject = sessPoolOffset(sess, object);
  return true;
}

// The fallback of the password-file object: the agent never prompts.
int tcaGetVer(Sess_o *) {
  fprintf(stderr, "Assertion failed: bFalse, file %s, line %d\n", __FILE_NAME__, __LINE__);
  abort();
}

// ---- Requests ----------------------------------------------------------------------

// What a client may choose for its session, copied from one copy of the
// segment's control block. Server, node, password and owner are not among
// them; the session kinds of a backup client are.
void importClientValues(Sess_o *sess, const tcaSegment *segment) {
  SCB copy;
  memcpy(&copy, scbIn(segment), sizeof copy);
  SCB *scb = sess->scb;
  if (copy.sessionKind == SESS_KIND_BACKUP_CLIENT || copy.sessionKind == SESS_KIND_SCHEDULED)
    scb->sessionKind = copy.sessionKind;
  scb->signOnKind = copy.signOnKind;
  strCopyBounded(scb->accessNode, sizeof scb->accessNode, copy.accessNode);
  strCopyBounded(scb->accessOwner, sizeof scb->accessOwner, copy.accessOwner);
  memcpy(scb->clientFuncMap, copy.clientFuncMap, sizeof scb->clientFuncMap);
  scb->largeBuffers = copy.largeBuffers && scb->verbBufferSize == SESS_LARGE_VERB_BUFFER_SIZE ? bTrue : bFalse;
  scb->flag37 = copy.flag37;
  scb->mountPrompting = copy.mountPrompting;
  scb->keepWaitStart = copy.keepWaitStart;
  scb->noRePrompt = copy.noRePrompt;
  scb->result19 = copy.result19;
  scb->reopenCount = copy.reopenCount;
  memcpy(scb->lastCall, copy.lastCall, sizeof scb->lastCall);
}

// What the client reads after a request. Neither the password nor the
// session key leaves the agent.
void exportSessionValues(Sess_o *sess, const tcaSegment *segment) {
  const SCB *scb = sess->scb;
  SCB *shared = scbIn(segment);
  shared->state = scb->state;
  shared->connectionError = scb->connectionError;
  memcpy(shared->serverName, scb->serverName, sizeof shared->serverName);
  memcpy(shared->serverPlatform, scb->serverPlatform, sizeof shared->serverPlatform);
  memcpy(shared->signOnText, scb->signOnText, sizeof shared->signOnText);
  memcpy(shared->accessNode, scb->accessNode, sizeof shared->accessNode);
  memcpy(shared->accessOwner, scb->accessOwner, sizeof shared->accessOwner);
  memcpy(shared->owner, scb->owner, sizeof shared->owner);
  shared->serverPort = scb->serverPort;
  shared->identifyByte = scb->identifyByte;
  shared->serverCodeSet = scb->serverCodeSet;
  shared->serverDate = scb->serverDate;
  shared->serverVersion = scb->serverVersion;
  shared->serverRelease = scb->serverRelease;
  shared->serverLevel = scb->serverLevel;
  shared->serverSublevel = scb->serverSublevel;
  memcpy(shared->serverFuncMap, scb->serverFuncMap, sizeof shared->serverFuncMap);
  shared->openRegistration = scb->openRegistration;
  shared->compression = scb->compression;
  shared->setting11 = scb->setting11;
  shared->archiveDelete = scb->archiveDelete;
  shared->backupDelete = scb->backupDelete;
  shared->setting15 = scb->setting15;
  shared->authentication = scb->authentication;
  shared->maxTxnObjects = scb->maxTxnObjects;
  shared->adminSignOnValue = scb->adminSignOnValue;
  memcpy(shared->eventVector, scb->eventVector, sizeof shared->eventVector);
  shared->serverTimeOut = scb->serverTimeOut;
  shared->authResultDate = scb->authResultDate;
  shared->largeBuffers = scb->largeBuffers;
  shared->encryption = scb->encryption;
  shared->waitStartSeconds = scb->waitStartSeconds;
  shared->waitStartMicroseconds = scb->waitStartMicroseconds;
  shared->waiting = scb->waiting;
  shared->result19 = scb->result19;
  shared->reopenCount = scb->reopenCount;
}

// The start-up values of the control block: server, port and node from the
// system options file, never from the segment.
void fillStartUp(Sess_o *sess) {
  clientOptions *values = sess->sessGetOptions(sess);
  sess->sessFillSCBstartUp(sess, values->tcpServerAddr, static_cast<uint32_t>(values->tcpPortNum),
                           values->machineName, static_cast<uint16_t>(values->commMethod),
                           sess->scb->verbBufferSize == SESS_LARGE_VERB_BUFFER_SIZE ? bTrue : bFalse, "");
}

// Whether a verb is one of the Data verbs of an object's contents, short or
// extended.
bool isDataVerb(const unsigned char *verb) {
  return verb[2] == SD_DATA_VERB || (verb[2] == EXTENDED_VERB_CODE && GetFour(verb + 4) == SD_EXTENDED_DATA_CODE);
}

// Request 6, its first half: the verb copied once out of the buffer the flag
// names into the private buffer, its length checked in the copy.
int takeVerb(Sess_o *sess, const tcaSegment *segment, bool small) {
  unsigned char *own = sess->sessGetBufferP(sess);
  if (small) {
    memcpy(own, areaIn(segment)->smallVerb, TCA_SMALL_BUFFER_SIZE);
    uint32_t length = verbLength(own);
    if (length == 0 || length > TCA_SMALL_VERB_LIMIT) return RC_UNEXPECTED_ERROR;
  } else {
    const unsigned char *shared = segment->base + segment->verbBufferOffset;
    memcpy(own, shared, EXTENDED_HEADER_SIZE);
    uint32_t length = verbLength(own);
    if (length == 0 || length > segment->verbBufferSize) return RC_UNEXPECTED_ERROR;
    memcpy(own, shared, length);
    if (verbLength(own) != length) return RC_UNEXPECTED_ERROR;
  }
  return RC_OK;
}

// Request 5: received into the private buffer, then copied into the buffer
// the flag names; a verb too long for the small buffer is not stored.
int receiveVerb(Sess_o *sess, const tcaSegment *segment, bool small) {
  unsigned char *own = sess->sessGetBufferP(sess);
  int rc = sess->sessRecvVerb(sess, own, sessGetBufferSize(sess));
  if (rc != RC_OK) return rc;
  uint32_t length = verbLength(own);
  if (length == 0 || length > segment->verbBufferSize) return RC_UNEXPECTED_ERROR;
  if (small) {
    if (length > TCA_SMALL_VERB_LIMIT) return RC_UNEXPECTED_ERROR;
    memcpy(areaIn(segment)->smallVerb, own, length);
  } else {
    memcpy(segment->base + segment->verbBufferOffset, own, length);
  }
  return RC_OK;
}

// Request 10 replaces the stored password, and on a failed open removes the
// password file: it is served only as the answer to a request 9 whose
// sign-on the server refused with an expired password, the one turn in
// which a client asks for it. Out of turn it is not served.
bool newPasswordInTurn(int32_t code, int32_t previousCode, int previousRc) {
  return code != TCA_REQUEST_NEW_PASSWORD ||
         (previousCode == TCA_REQUEST_NEGOTIATE && previousRc == RC_PASSWORD_EXPIRED);
}

// Runs one request. A Data verb of request 6 is taken but not sent: *sendLater
// is set, and the caller sends it once the client has been released.
int runRequest(Sess_o *sess, const tcaSegment *segment, const tcaConfig *config, int32_t code, bool *sendLater) {
  bool small = readOnce(&areaIn(segment)->smallBuffer) != 0;
  switch (code) {
    case TCA_REQUEST_INIT:
      if (config->configRc != RC_OK) return config->configRc;
      importClientValues(sess, segment);
      fillStartUp(sess);
      return sess->sessInit(sess);
    case TCA_REQUEST_OPEN:
      if (config->configRc != RC_OK) return config->configRc;
      importClientValues(sess, segment);
      return sess->sessOpen(sess);
    case TCA_REQUEST_CLOSE: return sess->sessClose(sess);
    case TCA_REQUEST_TERMINATE: return sess->sessTerminate(sess);
    case TCA_REQUEST_RECEIVE: return receiveVerb(sess, segment, small);
    case TCA_REQUEST_SEND: {
      int rc = takeVerb(sess, segment, small);
      if (rc != RC_OK) return rc;
      unsigned char *own = sess->sessGetBufferP(sess);
      if (isDataVerb(own)) {
        *sendLater = true;
        return RC_OK;
      }
      return sess->sessSendVerb(sess, own);
    }
    case TCA_REQUEST_FLUSH: return sess->sessFlushVerb(sess);
    case TCA_REQUEST_NEGOTIATE:
    case TCA_REQUEST_NEW_PASSWORD: {
      if (config->configRc != RC_OK) return config->configRc;
      importClientValues(sess, segment);
      int rc = code == TCA_REQUEST_NEGOTIATE ? sess->NegotiateSession(sess) : sess->PasswordExpiredGenerate(sess);
      // The password read from the file stays in no memory longer than needed.
      sess->sessClearPassword(sess);
      return rc;
    }
    default:
      if (traceTrusted()) trPrintf(TRACE_SRC, "TCA: Received invalid request id %d.\n", static_cast<int>(code));
      return RC_AGENT_REQUEST_INVALID;
  }
}

// The watch over the client: the parent recorded at start must still be
// the parent (a subreaper or container may adopt the agent, not only init).
void checkForClient(const tcaSegment *segment) {
  tcaAlarmRang = 0;
  if (getppid() != segment->parentAtStart) {
    if (traceTrusted()) trPrintf(TRACE_SRC, "TCA: CheckForClient: client terminated, cleaning up and exiting.\n");
    // Nobody is left to remove the client's segment and semaphores.
    semctl(segment->semaphoreId, 0, IPC_RMID);
    shmctl(segment->shmId, IPC_RMID, nullptr);
    exit(TCA_EXIT_CLIENT_GONE);
  }
  if (traceTrusted()) trPrintf(TRACE_SRC, "TCA: CheckForClient: client is still around, reinstalling alarm.\n");
  alarm(CLIENT_WATCH_SECONDS);
}

// WaitForClient: until semaphore 1 is zero, the watch armed meanwhile. A
// signal that rings between the flag's test and the semaphore wait does not
// end that wait, so the wait runs in slices of a second: a flag set just
// before a slice began is seen at the next one, and a client gone (the
// agent adopted by another parent) is seen within a slice even when its
// parent-death signal was lost that way. The watch's alarm is armed when
// the first slice has passed without a request (the second less it waited
// already), so that a client handing over request after request costs no
// alarm calls.
//
// Before all that the client's turn counter is watched for a few
// microseconds, so that a request handed over that soon is served without
// the wake-up of a sleeping process. The counter is the client's to write
// and decides nothing but when to look at the semaphore: whatever it does,
// the watch ends within its bound, once per request. Whether to watch at
// all the agent decides from its own looks at the machine.
void waitForClient(const tcaSegment *segment, tcaTurns *turns) {
  if (!tcaAlarmRang && tcaHandOverCameSoon(&turns->gate, &turns->watch, &areaIn(segment)->clientTurn, turns->handed,
                                           &tcaAlarmRang, segment->semaphoreId, TCA_SEMAPHORE_AGENT))
    return;
  struct sembuf wait = {TCA_SEMAPHORE_AGENT, 0, 0};
  const struct timespec slice = {1, 0};
  bool armed = false;
  for (;;) {
    if (tcaAlarmRang) checkForClient(segment);
    if (semtimedop(segment->semaphoreId, &wait, 1, &slice) == 0) break;
    if (errno == EAGAIN && !armed) {
      alarm(CLIENT_WATCH_SECONDS - 1);
      armed = true;
    }
    if (errno == EAGAIN && getppid() != segment->parentAtStart) tcaAlarmRang = 1;
    if (errno == EIDRM || errno == EINVAL) exit(TCA_EXIT_SEMAPHORE);
  }
  if (armed) alarm(0);
}

// Whether a request is a transfer, which a failed send that went out after
// its client was released answers in its place.
bool isTransfer(int32_t code) {
  return code == TCA_REQUEST_SEND || code == TCA_REQUEST_RECEIVE || code == TCA_REQUEST_FLUSH;
}

}  // namespace

// ---- The session -------------------------------------------------------------------

Sess_o *tcaNewSession(const tcaSegment *segment, const TcaObj *area, tcaConfig *config) {
  auto *values = static_cast<clientOptions *>(KVO_CALLOC(1, sizeof(clientOptions)));
  optionObject *object = values != nullptr ? new_optionObject(area->optionPrivate.clitype, values) : nullptr;
  if (object == nullptr) {
    KVO_FREE(values);
    return nullptr;
  }
  optionObjectP = object;
  values->optionObject = object;
  char serverName[OPT_NAME_SIZE];
  strCopyBounded(serverName, sizeof serverName, area->options.serverName);
  config->configRc = readSystemOptions(values, config, serverName);
  strCopyBounded(values->kv_dir, sizeof values->kv_dir, config->installDirectory);
  values->useExtendedDataVerb = segment->verbBufferSize == SESS_LARGE_VERB_BUFFER_SIZE ? bTrue : bFalse;
  // An ordinary session in private memory; the password file is the agent's.
  values->passwordAccess = OPT_PASSWORD_PROMPT;
  Sess_o *sess = new_SessionObject(values);
  values->passwordAccess = OPT_PASSWORD_GENERATE;
  if (sess == nullptr) return nullptr;
  if (sess->scb->verbBufferSize != segment->verbBufferSize || !buildPasswordFile(sess, values)) {
    delete_SessionObject(sess);
    return nullptr;
  }
  mlock(sess->scb, sizeof(SCB));
  pswdFISetGetVer(static_cast<pswdFI *>(sess->sessGetpswdFIp(sess)), tcaGetVer);
  sess->sessGetPswd = pswdFGetPassword;
  return sess;
}

void tcaDeleteSession(Sess_o *sess) {
  if (sess == nullptr) return;
  sess->sessClearPassword(sess);
  delete_SessionObject(sess);
}

void tcaRecordAgentRights(const tcaSegment *segment) {
  SystemInfo *system = kvGetSystemInfo();
  if (system == nullptr || system->extP == nullptr) exit(TCA_EXIT_INCOMPATIBLE);
  psExtP *rights = system->extP;
  rights->savedruid = segment->realUid;
  rights->savedFileuid = 0;
  rights->savedFilegid = 0;
  rights->nestCount = 0;
  rights->setFileUID = 1;
  rights->needSwitchUID = 1;
  rights->pswdAuthorized = 1;
  // After the drop the live ids no longer show that the agent started as
  // root; whatever asks later (which files the environment may choose)
  // takes the state at entry.
  kvRecordOtherRightsAtEntry();
  if (setresuid(segment->realUid, segment->realUid, 0) != 0 || geteuid() != segment->realUid)
    exit(TCA_EXIT_INCOMPATIBLE);
  tcaWatchParent(segment);
}

void tcaWatchParent(const tcaSegment *segment) {
  // A change of the effective uid clears the parent-death signal.
  prctl(PR_SET_PDEATHSIG, SIGALRM, 0, 0, 0);
  if (getppid() != segment->parentAtStart) tcaAlarmRang = 1;
}

void tcaStoreResult(const tcaSegment *segment, int32_t result) {
  *static_cast<volatile int32_t *>(&areaIn(segment)->result) = result;
}

void tcaWakeUpClient(const tcaSegment *segment, tcaTurns *turns) {
  if (Trace[TR_TRUSTED]) trPrintf(TRACE_SRC, "TCA: Waking up client process.\n");
  // The client bumps its counter after its hand-over: a bump of the request
  // just served may still be to come, and the semaphore's test tells it
  // apart from the next request.
  turns->handed = __atomic_load_n(&areaIn(segment)->clientTurn, __ATOMIC_ACQUIRE);
  while (semctl(segment->semaphoreId, TCA_SEMAPHORE_CLIENT, SETVAL, 0) != 0)
    if (errno == EIDRM || errno == EINVAL) exit(TCA_EXIT_SEMAPHORE);
  __atomic_store_n(&areaIn(segment)->agentTurn, ++turns->answers, __ATOMIC_RELEASE);
}

void tcaServe(Sess_o *sess, const tcaSegment *segment, const tcaConfig *config, tcaTurns *turns) {
  int32_t previousCode = 0;
  int previousRc = RC_OK;
  int laterSendRc = RC_OK;  // the send of a Data verb after its client was released
  for (;;) {
    waitForClient(segment, turns);
    int32_t code = readOnce(&areaIn(segment)->requestCode);
    int rc = RC_AGENT_REQUEST_INVALID;
    bool sendLater = false;
    if (laterSendRc != RC_OK && isTransfer(code)) {
      rc = laterSendRc;
    } else if (newPasswordInTurn(code, previousCode, previousRc)) {
      rc = runRequest(sess, segment, config, code, &sendLater);
    } else if (traceTrusted()) {
      trPrintf(TRACE_SRC, "TCA: Received invalid request id %d.\n", static_cast<int>(code));
    }
    laterSendRc = RC_OK;
    previousCode = code;
    previousRc = rc;
    exportSessionValues(sess, segment);
    tcaStoreResult(segment, rc);
    // Our own semaphore to 1, so that the next wait blocks until the client
    // hands over again; then the client's to 0.
    while (semctl(segment->semaphoreId, TCA_SEMAPHORE_AGENT, SETVAL, 1) != 0)
      if (errno == EIDRM || errno == EINVAL) exit(TCA_EXIT_SEMAPHORE);
    tcaWakeUpClient(segment, turns);
    if (sendLater) laterSendRc = sess->sessSendVerb(sess, sess->sessGetBufferP(sess));
    if (code == TCA_REQUEST_TERMINATE) return;
    tcaWatchParent(segment);
  }
}
