// The command-line client kvoc.

#include <sys/auxv.h>

#include "conlogin.h"
#include "kvoc.h"
#include "termutil.h"

// The core's hooks: nothing else runs beside this process's one thread, and
// the session layer signs on through the console dialogue.
void SwitchProcess(void) {}

int gsLoginCallback(uint16_t event, void *record) {
  int answer = consoleLoginCallback(event, record);
  kvcSafePoint();
  return answer;
}

#if defined(__SANITIZE_ADDRESS__)
// The leak checker stops the process's threads from outside, which a
// set-user-id or set-group-id run (not dumpable) does not allow, and such a
// run cannot read its options from the environment: it is off there only.
extern "C" const char *__lsan_default_options() { return getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : ""; }
#endif

int main(int argc, char **argv) {
  clUtOpenClosedStandardStreams();
  // The program's own command line is kept before anything else runs, and
  // the value of every -PASSWORD= argument is wiped from the argument list.
  remakeCmdLine(argc, argv, kvocCB.commandLine);
  return kvcmain(argc, argv);
}
