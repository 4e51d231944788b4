// The command-line client with the restartable-restore flag set after its
// start-up: the restore command then runs as RESTART RESTORE does, so the
// restore driver's restart branch can be run end to end on its own.

#include "conlogin.h"
#include "kvoc.h"

void SwitchProcess(void) {}

int gsLoginCallback(uint16_t event, void *record) {
  int answer = consoleLoginCallback(event, record);
  kvcSafePoint();
  return answer;
}

int main(int argc, char **argv) {
  remakeCmdLine(argc, argv, kvocCB.commandLine);
  int rc = kvcInit(argc, argv);
  if (rc != 0) return rc;
  kvocCB.restartableRestore = 1;
  return kvcLoop(argc, argv);
}
