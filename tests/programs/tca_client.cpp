// A client of the trusted agent for the agent tests, run as an ordinary user
// from the directory that holds the set-user-id agent. It builds its session
// pool and semaphores as that user and then either uses the agent as the
// core does or lies to it. Every result is printed as "name value" lines.
//
//   tca_client session SERVER             sign-on and a transaction, request 8, close, terminate
//   tca_client start VARIANT [ID]         starts the agent itself with a doctored segment or argument
//   tca_client verbs                      small-buffer and buffer-length lies
//   tca_client decoys SERVER DECOYDIR     the segment's paths and commands aimed at decoys, then sign-on
//   tca_client race                       a thread rewriting offsets and lengths during 10,000 requests
//   tca_client scan SERVER PASSWORD       a thread looking for the password in the segment
//   tca_client killed                     the agent killed under the client
//   tca_client plain                      initialisation only (agent without the set-user-id bit, or failing)
//   tca_client bigverb                    a 300-byte verb in a buffer of the caller's own
//   tca_client hold [closed]              starts the agent and waits for standard input to end
//   tca_client hold data                  the same after handing over Data verbs (the session not open)
//   tca_client turns                      the turn counter left alone, then moved without a hand-over
//   tca_client unasked SERVER             request 10 with no expired password: at once, and after request 1
//   tca_client backup SERVER FILE large|normal  the file through tlBackObj and tlEnd
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "buildstamp.h"
#include "coreinit.h"
#include "logincb.h"
#include "mempool.h"
#include "nlmsg.h"
#include "../unit/password_forms.h"
#include "options.h"
#include "protoconst.h"
#include "pswdfile.h"
#include "sendone.h"
#include "sender.h"
#include "session.h"
#include "signon.h"
#include "sysinfo.h"
#include "tcaobj.h"
#include "trace.h"
#include "txnverbs.h"

void SwitchProcess(void) {}

// Nothing is ever typed: with a generated password no prompt is needed.
int gsLoginCallback(uint16_t, void *) { return 0; }

namespace {

void print(const char *name, long long value) {
  printf("%s %lld\n", name, value);
  fflush(stdout);
}

Sess_o *newSession(const char *server) {
  optionObjectP = new_optionObject(ctCLBackup, nullptr);
  if (optionObjectP == nullptr) return nullptr;
  clientOptions *values = optionObjectP->options;
  values->optionObject = optionObjectP;
  values->commMethod = 1;
  values->passwordAccess = OPT_PASSWORD_GENERATE;
  // What the agent must ignore: the server, port and node it takes from
  // the root-owned system options file.
  strcpy(values->tcpServerAddr, "192.0.2.1");
  values->tcpPortNum = 9;
  strcpy(values->machineName, "MALLORY");
  strcpy(values->serverName, server != nullptr ? server : "PEER");
  const char *errorLog = getenv("TCA_CLIENT_ERRORLOG");
  if (errorLog != nullptr) snprintf(values->error_log, sizeof values->error_log, "%s", errorLog);
  return new_SessionObject(values);
}

unsigned char *segmentBase(Sess_o *sess) { return sess->poolBase; }

size_t segmentSize(Sess_o *sess) {
  struct shmid_ds status;
  return shmctl(sess->scb->shmId, IPC_STAT, &status) == 0 ? status.shm_segsz : 0;
}

// Starts the agent as TcaSessInit does, but with the given arguments, and
// waits for it to end (when it does not get ready) or to be ready.
// Returns the exit status, or -1 when it got ready.
int launch(TcaObj *area, const char *shmId, const char *offset, bool closeStandard = false) {
  if (area->semaphoreId == -1) {
    int id = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    semctl(id, 0, SETVAL, 1);
    semctl(id, 1, SETVAL, 0);
    area->semaphoreId = id;
  }
  char path[4096];
  snprintf(path, sizeof path, "%skvotca", kvGetSystemInfo()->programDirectory);
  pid_t child = fork();
  if (child == 0) {
    if (closeStandard) {
      close(0);
      close(1);
      close(2);
    }
    execl(path, path, shmId, protoconst::agentInterfaceText, offset, BUILDDATE, BUILDTIME, static_cast<char *>(nullptr));
    _exit(127);
  }
  area->agentPid = child;
  // Ready: semaphore 0 goes to 0; ended: waitpid reports it.
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    if (semctl(area->semaphoreId, 0, GETVAL) == 0) return -1;
    usleep(1000);
  }
}

int raw(TcaObj *area, int code) {
  area->requestCode = code;
  semctl(area->semaphoreId, 0, SETVAL, 1);
  semctl(area->semaphoreId, 1, SETVAL, 0);
  struct sembuf wait = {0, 0, 0};
  while (semop(area->semaphoreId, &wait, 1) != 0) {
    int status = 0;
    if (waitpid(area->agentPid, &status, WNOHANG) == area->agentPid) return -1000 - status;
  }
  return area->result;
}

// Ends an agent started by launch: request 4 and its exit status.
void finish(TcaObj *area) {
  print("terminate", raw(area, TCA_REQUEST_TERMINATE));
  int status = 0;
  waitpid(area->agentPid, &status, 0);
  print("agent-exit", WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status));
  semctl(area->semaphoreId, 0, IPC_RMID);
  area->semaphoreId = -1;
}

std::string decimal(unsigned long long value) { return std::to_string(value); }

int startVariant(Sess_o *sess, const char *variant, const char *id) {
  TcaObj *area = tcaAreaOf(sess);
  SCB *scb = sess->scb;
  uint64_t scbOffset = sessPoolOffset(sess, scb);
  size_t size = segmentSize(sess);
  std::string shm = decimal(static_cast<unsigned long long>(scb->shmId));
  std::string offset = decimal(scbOffset);
  std::string v = variant;
  const SCB saved = *scb;
  const int32_t savedSemaphores = area->semaphoreId;
  if (v == "good") {
  } else if (v == "scb-past") {
    offset = decimal(size - sizeof(SCB) + 8);
  } else if (v == "scb-at-end") {
    offset = decimal(size);
  } else if (v == "scb-misaligned") {
    offset = decimal(scbOffset + 1);
  } else if (v == "scb-zero") {
    offset = "0";
  } else if (v == "scb-garbage") {
    offset = offset + "x";
  } else if (v == "shm-garbage") {
    shm = "-" + shm;
  } else if (v == "area-past") {
    scb->agentArea = size - sizeof(TcaObj) + 8;
  } else if (v == "area-at-end") {
    scb->agentArea = size;
  } else if (v == "area-misaligned") {
    scb->agentArea += 4;
  } else if (v == "area-zero") {
    scb->agentArea = 0;
  } else if (v == "comm-zero") {
    scb->commObject = 0;
  } else if (v == "buffer-past") {
    scb->verbBuffer = size - scb->verbBufferSize + 8;
  } else if (v == "buffer-size") {
    scb->verbBufferSize = 1u << 30;
  } else if (v == "kind") {
    area->optionPrivate.clitype = static_cast<cliType_t>(7);
  } else if (v == "foreign-segment") {
    shm = id;
  } else if (v == "foreign-semaphores") {
    area->semaphoreId = atoi(id);
  } else {
    return 2;
  }
  TcaObj *started = static_cast<TcaObj *>(sessPoolAddress(sess, saved.agentArea));
  int rc = launch(started, shm.c_str(), offset.c_str());
  print("start", rc);
  if (rc == -1) finish(started);
  // The session is deleted with what it really holds.
  int32_t semaphores = started->semaphoreId;
  *scb = saved;
  if (v == "foreign-semaphores") {
    area->semaphoreId = savedSemaphores;
  } else {
    area->semaphoreId = semaphores;
  }
  return 0;
}

// The small buffer and the verb buffer, each with a length that does not fit.
void verbLies(Sess_o *sess) {
  TcaObj *area = tcaAreaOf(sess);
  std::string shm = decimal(static_cast<unsigned long long>(sess->scb->shmId));
  std::string offset = decimal(sessPoolOffset(sess, sess->scb));
  print("start", launch(area, shm.c_str(), offset.c_str()));
  area->smallBuffer = 1;
  area->smallVerb[0] = 0x01;  // 257 bytes
  area->smallVerb[1] = 0x01;
  area->smallVerb[2] = 0x12;
  area->smallVerb[3] = 0xA5;
  print("small-257", raw(area, TCA_REQUEST_SEND));
  area->smallBuffer = 0;
  unsigned char *buffer = sess->sessGetBufferP(sess);
  buffer[0] = 0xFF;  // 65535 bytes, beyond a buffer of 32776
  buffer[1] = 0xFF;
  buffer[2] = 0x12;
  buffer[3] = 0xA5;
  print("beyond-buffer", raw(area, TCA_REQUEST_SEND));
  buffer[2] = 8;  // extended header with a 4 GB length
  memset(buffer + 4, 0, 8);
  buffer[8] = buffer[9] = buffer[10] = buffer[11] = 0xFF;
  print("beyond-extended", raw(area, TCA_REQUEST_SEND));
  print("still-serving", raw(area, TCA_REQUEST_FLUSH));
  finish(area);
}

// The segment's own paths and commands aimed at decoys; the agent must take
// its own from root-owned files.
int decoys(Sess_o *sess, const std::string &directory) {
  TcaObj *area = tcaAreaOf(sess);
  auto *file = static_cast<pswdFI *>(sess->sessGetpswdFIp(sess));
  std::string decoy = directory + "/decoy";
  char *path = static_cast<char *>(sessPoolAddress(sess, file->path));
  snprintf(path, strlen(path) + 1, "%s", decoy.substr(0, strlen(path)).c_str());
  file->changeOwner = 1;
  file->ownerUid = getuid();
  file->ownerGid = getgid();
  snprintf(area->options.mailprog, sizeof area->options.mailprog, "/bin/cp /etc/shadow %s/created", directory.c_str());
  snprintf(area->options.kv_pw, sizeof area->options.kv_pw, "%s", directory.c_str());
  snprintf(area->errorLogName, sizeof area->errorLogName, "%s", decoy.c_str());
  snprintf(area->language, sizeof area->language, "%s/decoy", directory.c_str());
  snprintf(area->installDirectory, sizeof area->installDirectory, "%s/", directory.c_str());
  print("logon", Logon(sess));
  print("terminate", Disconnect(sess));
  return 0;
}

void race(Sess_o *sess) {
  TcaObj *area = tcaAreaOf(sess);
  SCB *scb = sess->scb;
  std::string shm = decimal(static_cast<unsigned long long>(scb->shmId));
  std::string offset = decimal(sessPoolOffset(sess, scb));
  print("start", launch(area, shm.c_str(), offset.c_str()));
  SCB saved = *scb;
  unsigned char *buffer = sess->sessGetBufferP(sess);
  std::atomic<bool> stop{false};
  std::thread liar([&] {
    const uint64_t lies[] = {0, 1, 7, segmentSize(sess), ~0ull, saved.agentArea, saved.verbBuffer, 1ull << 40};
    unsigned n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      uint64_t lie = lies[n++ % (sizeof lies / sizeof lies[0])];
      volatile SCB *v = scb;
      v->agentArea = lie;
      v->verbBuffer = lie;
      v->commObject = lie;
      v->verbBufferSize = static_cast<uint32_t>(lie);
      v->optionValues = lie;
      v->passwordFileObject = lie;
      volatile TcaObj *a = area;
      a->smallBuffer = static_cast<int32_t>(n & 1);
      a->smallVerb[0] = static_cast<unsigned char>(n);
      a->smallVerb[1] = static_cast<unsigned char>(n >> 3);
      a->smallVerb[2] = static_cast<unsigned char>((n & 4) ? 8 : 0x12);
      a->smallVerb[8] = 0xFF;
      volatile unsigned char *b = buffer;
      b[0] = static_cast<unsigned char>(n >> 1);
      b[1] = static_cast<unsigned char>(n);
      b[2] = static_cast<unsigned char>((n & 2) ? 8 : 0x12);
      b[8] = 0xFF;
    }
  });
  const int codes[] = {TCA_REQUEST_SEND, TCA_REQUEST_RECEIVE, TCA_REQUEST_FLUSH, TCA_REQUEST_REOPEN};
  int refused = 0;
  for (int i = 0; i < 10000; ++i) {
    int rc = raw(area, codes[i % 4]);
    if (rc <= -1000) {
      print("agent-died", rc);
      break;
    }
    if (rc != 0) ++refused;
  }
  stop = true;
  liar.join();
  *scb = saved;
  print("refused", refused);
  finish(area);
}

// Looks for the password while requests 9 and 10 run and after them: as
// stored, upper-cased and in EBCDIC.
void scan(Sess_o *sess, const char *password, const char *snapshotPath) {
  const std::vector<std::string> forms = passwordForms(password);
  unsigned char *base = segmentBase(sess);
  size_t size = segmentSize(sess);
  std::atomic<bool> stop{false};
  std::atomic<long> found{0};
  std::atomic<long> passes{0};
  std::thread scanner([&] {
    std::string copy(size, '\0');
    while (!stop.load()) {
      memcpy(copy.data(), base, size);
      for (const std::string &form : forms)
        if (copy.find(form) != std::string::npos) ++found;
      ++passes;
    }
  });
  print("logon", Logon(sess));
  usleep(200000);
  stop = true;
  scanner.join();
  print("scanned", passes > 0 ? 1 : 0);
  print("found", found);
  // The segment as it is after the sign-on, for a password generated meanwhile.
  if (snapshotPath != nullptr) {
    FILE *snapshot = fopen(snapshotPath, "wb");
    if (snapshot != nullptr) {
      fwrite(base, 1, size, snapshot);
      fclose(snapshot);
    }
  }
  print("terminate", Disconnect(sess));
}

// The agent's processor time so far, in clock ticks.
long long cpuTicksOf(pid_t pid) {
  FILE *file = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return -1;
  char text[1024] = "";
  size_t length = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[length] = '\0';
  // utime and stime: fields 14 and 15, counted after the name in parentheses.
  const char *at = strrchr(text, ')');
  long long user = -1, system = -1;
  if (at == nullptr || sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &user, &system) != 2)
    return -1;
  return user + system;
}

// The agent's turn watch against a client that lies with its counter:
// left untouched while the agent waits, then moved as fast as a thread can
// move it, during requests and between them. The agent must neither stay
// busy beyond its short watch nor serve anything out of turn.
void turns(Sess_o *sess) {
  TcaObj *area = tcaAreaOf(sess);
  std::string shm = decimal(static_cast<unsigned long long>(sess->scb->shmId));
  std::string offset = decimal(sessPoolOffset(sess, sess->scb));
  print("start", launch(area, shm.c_str(), offset.c_str()));
  print("first", raw(area, TCA_REQUEST_REOPEN));
  long long before = cpuTicksOf(area->agentPid);
  usleep(500000);
  long long between = cpuTicksOf(area->agentPid);
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    while (!stop.load(std::memory_order_relaxed))
      for (int i = 0; i < 1000; ++i) __atomic_fetch_add(&area->clientTurn, 1, __ATOMIC_RELEASE);
  });
  int mismatches = 0;
  // Request 8 answers 295, a flush something else: an answer of the other
  // kind would be a request served out of turn.
  for (int i = 0; i < 300; ++i) {
    bool reopen = i % 2 == 0;
    int rc = raw(area, reopen ? TCA_REQUEST_REOPEN : TCA_REQUEST_FLUSH);
    if ((rc == RC_AGENT_REQUEST_INVALID) != reopen) ++mismatches;
  }
  constexpr int32_t UNTOUCHED = 12345;
  area->result = UNTOUCHED;
  area->requestCode = TCA_REQUEST_REOPEN;
  long long during = cpuTicksOf(area->agentPid);
  usleep(500000);
  long long after = cpuTicksOf(area->agentPid);
  stop = true;
  mover.join();
  print("idle-ticks", before >= 0 && between >= 0 ? between - before : -1);
  print("moved-ticks", during >= 0 && after >= 0 ? after - during : -1);
  print("mismatches", mismatches);
  print("result", area->result);
  print("served", raw(area, TCA_REQUEST_REOPEN));
  finish(area);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || kvCoreInit() != 0) return 2;
  psInitialization(argv);
  // The repository beside the program; the error log where the test says.
  static char repository[4096];
  snprintf(repository, sizeof repository, "%skvcameng.txt", kvGetSystemInfo()->programDirectory);
  nlinit(repository, 10, getenv("TCA_CLIENT_ERRORLOG"));
  std::string mode = argv[1];
  if (mode == "backup" && argc == 5) {
    double seconds = sendOneFile(argv[3], [&](clientOptions *values) {
      values->commMethod = 1;
      values->passwordAccess = OPT_PASSWORD_GENERATE;
      values->useExtendedDataVerb = strcmp(argv[4], "large") == 0 ? bTrue : bFalse;
      strcpy(values->serverName, argv[2]);
      // A lost connection is opened again at once.
      values->commRestartInterval = 0;
    });
    print("backup", seconds > 0 ? 0 : 1);
    return 0;
  }
  Sess_o *sess = newSession(mode == "session" || mode == "decoys" || mode == "scan" || mode == "unasked" ? argv[2] : nullptr);
  if (sess == nullptr) return 3;
  print("agent-needed", sess->scb->agentNeeded);
  print("shared", sess->scb->shmId != -1);
  TcaObj *area = tcaAreaOf(sess);
  if (area == nullptr) return 4;
  if (mode == "session") {
    print("logon", Logon(sess));
    print("signed-on", sess->sessIsSignedOn(sess));
    print("begin", cuBeginTxn(sess));
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    print("end", cuEndTxn(sess, &vote, &reason));
    print("vote", vote);
    print("flush", sess->sessFlushVerb(sess));
    print("reopen", TcaSessReopen(sess));
    print("after-reopen", cuBeginTxn(sess));
    vote = TXN_VOTE_ABORT;
    print("end2", cuEndTxn(sess, &vote, &reason));
    print("close", Logoff(sess));
    print("state", sess->scb->state);
    print("terminate", Disconnect(sess));
    print("agent-exited", area->agentExited);
    print("agent-status", area->result);
  } else if (mode == "start") {
    if (startVariant(sess, argv[2], argc > 3 ? argv[3] : "") != 0) return 5;
  } else if (mode == "verbs") {
    verbLies(sess);
  } else if (mode == "decoys") {
    decoys(sess, argv[3]);
  } else if (mode == "race") {
    race(sess);
  } else if (mode == "scan") {
    scan(sess, argv[3], argc > 4 ? argv[4] : nullptr);
  } else if (mode == "rmsem") {
    std::string shm = decimal(static_cast<unsigned long long>(sess->scb->shmId));
    std::string offset = decimal(sessPoolOffset(sess, sess->scb));
    print("start", launch(area, shm.c_str(), offset.c_str()));
    semctl(area->semaphoreId, 0, IPC_RMID);
    area->semaphoreId = -1;
    int status = 0;
    waitpid(area->agentPid, &status, 0);
    print("agent-exit", WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status));
  } else if (mode == "signals") {
    // A signal of the client's own during requests must not end its wait
    // while the agent is still at work.
    print("init", sess->sessInit(sess));
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, nullptr);
    struct itimerval often = {{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &often, nullptr);
    int mismatches = 0;
    for (int i = 0; i < 3000; ++i) {
      if (TcaSessReopen(sess) != RC_AGENT_REQUEST_INVALID) ++mismatches;
      if (sess->sessFlushVerb(sess) == RC_AGENT_REQUEST_INVALID) ++mismatches;
    }
    struct itimerval never = {};
    setitimer(ITIMER_REAL, &never, nullptr);
    print("mismatches", mismatches);
    print("terminate", sess->sessTerminate(sess));
  } else if (mode == "killed") {
    print("init", sess->sessInit(sess));
    kill(area->agentPid, SIGKILL);
    while (!area->agentGone) usleep(1000);
    print("agent-killed", area->agentKilled);
    print("close", sess->sessClose(sess));
    print("state", sess->scb->state);
    print("init-again", sess->sessInit(sess));
  } else if (mode == "plain") {
    print("init", sess->sessInit(sess));
    print("semaphores", area->semaphoreId != -1);
    print("agent-result", area->result);
  } else if (mode == "bigverb") {
    unsigned char own[300] = {0x01, 0x2C, 0x12, 0xA5};
    print("send", sess->sessSendVerb(sess, own));
    print("semaphores", area->semaphoreId != -1);
    print("terminate-unstarted", sess->sessTerminate(sess));
  } else if (mode == "unasked") {
    // Request 10 although no sign-on reported an expired password: before
    // the session was initialised, and after.
    std::string shm = decimal(static_cast<unsigned long long>(sess->scb->shmId));
    std::string offset = decimal(sessPoolOffset(sess, sess->scb));
    print("start", launch(area, shm.c_str(), offset.c_str()));
    print("uninitialised", raw(area, TCA_REQUEST_NEW_PASSWORD));
    print("init", raw(area, TCA_REQUEST_INIT));
    print("initialised", raw(area, TCA_REQUEST_NEW_PASSWORD));
    finish(area);
  } else if (mode == "turns") {
    turns(sess);
  } else if (mode == "hold") {
    bool traced = argc > 3 && std::string(argv[2]) == "trace";
    if (traced) {
      // The agent is handed this process's trace file and its classes.
      new_TraceObject();
      trSet(fopen(argv[3], "a"));
      Trace[TR_TRUSTED] = 1;
      trStartTracing();
      area->traceDescriptor = fileno(trGet());
      memcpy(area->traceFlags, Trace, sizeof area->traceFlags);
      print("trace-descriptor", area->traceDescriptor);
    }
    std::string shm = decimal(static_cast<unsigned long long>(sess->scb->shmId));
    std::string offset = decimal(sessPoolOffset(sess, sess->scb));
    bool data = argc > 2 && std::string(argv[2]) == "data";
    print("start", launch(area, shm.c_str(), offset.c_str(), argc > 2 && !traced && !data));
    if (data) {
      // Data verbs of a normal buffer's length, each sent by the agent after
      // it has answered; the first send's failure answers the next request.
      unsigned char *verb = sess->sessGetBufferP(sess);
      constexpr uint16_t length = 32000;
      memset(verb, 0x5A, length);
      verb[0] = static_cast<unsigned char>(length >> 8);
      verb[1] = static_cast<unsigned char>(length & 0xFF);
      verb[2] = SD_DATA_VERB;
      verb[3] = 0xA5;
      area->smallBuffer = 0;
      int taken = 0;
      for (int i = 0; i < 8; ++i) taken += raw(area, TCA_REQUEST_SEND) == 0 ? 1 : 0;
      print("data-taken", taken);
    }
    print("agent-pid", area->agentPid);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    print("after-wait", raw(area, TCA_REQUEST_FLUSH));
    finish(area);
  } else {
    return 2;
  }
  delete_SessionObject(sess);
  delete_optionObject(optionObjectP);
  return 0;
}
