// kvotca: the trusted communication agent. Started by a client with five
// arguments (segment id, interface text, control-block offset, build date
// and time), it serves the client's session requests with root rights.
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buildstamp.h"
#include "commobj.h"
#include "coreinit.h"
#include "kvotca.h"
#include "logincb.h"
#include "mem.h"
#include "nlmsg.h"
#include "nls.h"
#include "trace.h"

void SwitchProcess(void) {}

#if defined(__SANITIZE_ADDRESS__)
// The leak checker stops the process's threads from outside, which a
// process that is not dumpable (as the agent makes itself) does not allow;
// the agent's environment, cleared at start, cannot turn it off.
extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }
#endif

// The agent never prompts: every prompt of a sign-on happens in the client.
// Reports of the sign-on's progress are answered with "go on".
int gsLoginCallback(uint16_t event, void *) {
  if (event == LOGIN_EVENT_STATUS || event == LOGIN_EVENT_SIGNED_ON || event == LOGIN_EVENT_CONNECTION_INFO) return 0;
  fprintf(stderr, "Assertion failed: bFalse, file %s, line %d\n", __FILE_NAME__, __LINE__);
  abort();
}

namespace {

bool traceTrusted() { return Trace[TR_TRUSTED] || Trace[TR_GENERAL]; }

// Step 14: the trace object rebuilt from the plain fields of the area's
// copy; its stream only over a checked descriptor.
void rebuildTrace(const TcaObj *area, int traceDescriptor) {
  new_TraceObject();
  TraceObject *trace = getGlobalTraceObject();
  if (trace != nullptr) {
    trace->wrapping = area->trace.wrapping ? 1 : 0;
    trace->maximumSize = area->trace.maximumSize;
    trace->maximumSet = area->trace.maximumSet ? 1 : 0;
    trace->timeLineRestart = area->trace.timeLineRestart ? 1 : 0;
    size_t length = strnlen(area->trace.fileName, sizeof trace->fileName - 1);
    memcpy(trace->fileName, area->trace.fileName, length);
    trace->fileName[length] = '\0';
    trace->terminal = 0;
  }
  trRouteErrToFile(nullptr);
  FILE *stream = traceDescriptor > 2 ? fdopen(traceDescriptor, area->trace.wrapping ? "r+" : "a") : nullptr;
  trSet(stream);
  for (int i = 0; i < TRACE_CLASS_COUNT; ++i) Trace[i] = area->traceFlags[i] ? 1 : 0;
  trStopTracing();
}

void debugDelay() {
  fprintf(stderr, "+++ Debug Delay in PID %d +++\n", static_cast<int>(getpid()));
  pause();
  fprintf(stderr, "now continuing... \n");
}

}  // namespace

int main(int argc, char **argv) {
  tcaSegment segment = {};
  tcaCleanEnvironment(argv);
  tcaHardenProcess(&segment);
  // 1. The message object.
  if (kvCoreInit() != RC_OK) return TCA_EXIT_NO_REPOSITORY;
  // 2. to 5.
  bool bypass = false;
  tcaCheckArguments(argc, argv, &bypass);
  if (!tcaLiftFileSizeLimit()) return TCA_EXIT_INCOMPATIBLE;
  // 7. to 9. The area is read from one copy only.
  static TcaObj area;
  tcaAttachSegment(argv, &segment, &area);
  tcaConfig config = {};
  if (!tcaInstallDirectory(config.installDirectory, sizeof config.installDirectory)) return TCA_EXIT_SEGMENT;
  // 10.
  if (area.stopAtStart) debugDelay();
  // 13. Only the standard descriptors and the trace file stay open.
  int traceDescriptor = tcaTraceDescriptor(&area);
  tcaCloseDescriptors(traceDescriptor);
  // 14.
  rebuildTrace(&area, traceDescriptor);
  // 6., 11., 12. and 15.: the agent's own session over its own options.
  Sess_o *sess = tcaNewSession(&segment, &area, &config);
  if (sess == nullptr) return TCA_EXIT_SEGMENT;
  // 16. The repository of the installation directory; the client's error
  // log, written with the user's rights only (below).
  char repository[static_cast<size_t>(OPT_PATH_SIZE) + TCA_LANGUAGE_SIZE];
  tcaRepositoryPath(config.installDirectory, area.language, repository, sizeof repository);
  area.errorLogName[sizeof area.errorLogName - 1] = '\0';
  if (nlinit(repository, 5, area.errorLogName[0] != '\0' ? area.errorLogName : nullptr) != RC_OK) {
    if (traceTrusted()) trPrintf(TRACE_SRC, "TCA: NLS initialization failed, terminating.\n");
    tcaStoreResult(&segment, TCA_EXIT_NO_REPOSITORY);
    tcaDeleteSession(sess);
    return TCA_EXIT_NO_REPOSITORY;
  }
  tcaRecordAgentRights(&segment);
  // 17.
  trStartTracing();
  if (Trace[TR_GENERAL]) {
    if (bypass) {
      trPrintf(TRACE_SRC, "TCA: BUILDDATE and BUILDTIME checking disabled\n");
      trPrintf(TRACE_SRC, "TCA: for AFS and DFS clients.\n");
    } else {
      trPrintf(TRACE_SRC, "TCA: BUILDDATE:%s\n", BUILDDATE);
      trPrintf(TRACE_SRC, "TCA: BUILDTIME:%s\n", BUILDTIME);
    }
  }
  // 19.
  if (semctl(segment.semaphoreId, TCA_SEMAPHORE_AGENT, SETVAL, 1) != 0) {
    if (traceTrusted()) trPrintf(TRACE_SRC, "TCA: Error setting semaphore, errno = %d.\n", errno);
    tcaStoreResult(&segment, TCA_EXIT_SEMAPHORE);
    return TCA_EXIT_SEMAPHORE;
  }
  // 20.
  if (traceTrusted()) {
    trPrintf(TRACE_SRC, "TCA: Version %d, Release %d, Level %d.%d %s\n", 3, 1, 0, 8, " ");
    trPrintf(TRACE_SRC, "TCA: Value of memPoolAddr (shrMemP): %lx\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(segment.base)));
  }
  // 21. and the requests.
  tcaStoreResult(&segment, 0);
  tcaTurns turns = {};
  tcaWakeUpClient(&segment, &turns);
  tcaServe(sess, &segment, &config, &turns);
  tcaDeleteSession(sess);
  nlsTerm();
  kvCoreCleanUp();
  return TCA_EXIT_SERVED;
}
