// The command-line client kvoc.

#include "conlogin.h"
#include "kvoc.h"

// The core's hooks: nothing else runs beside this process's one thread, and
// the session layer signs on through the console dialogue.
void SwitchProcess(void) {}

int gsLoginCallback(uint16_t event, void *record) {
  int answer = consoleLoginCallback(event, record);
  kvcSafePoint();
  return answer;
}

int main(int argc, char **argv) {
  // The program's own command line is kept before anything else runs, and
  // the value of every -PASSWORD= argument is wiped from the argument list.
  remakeCmdLine(argc, argv, kvocCB.commandLine);
  return kvcmain(argc, argv);
}
