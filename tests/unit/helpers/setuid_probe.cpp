// A small program for the set-uid tests: reports its user ids at entry,
// after psInitialization and through a nested psExtPEnable/psExtPDisable
// bracket, and the ids a shell command runs with inside the bracket.
// Each line is "step result real effective saved".
#include <unistd.h>

#include <cstdio>

#include "sysinfo.h"

void SwitchProcess(void) {}

static void report(const char *step, int result) {
  uid_t real, effective, saved;
  getresuid(&real, &effective, &saved);
  printf("%s %d %u %u %u\n", step, result, real, effective, saved);
  fflush(stdout);
}

int main(int, char **argv) {
  report("entry", 0);
  int rc = psInitialization(argv);
  report("init", rc);
  const psExtP *record = kvGetSystemInfo()->extP;
  printf("record %u %u %d %d %d\n", record->savedruid, record->savedFileuid, record->setFileUID,
         record->needSwitchUID, record->pswdAuthorized);
  report("enable", psExtPEnable());
  report("enable2", psExtPEnable());
  fflush(stdout);
  // The shell's own report of its real and effective uid, inside the bracket.
  psCmdExecute("echo shell $(id -ru) $(id -u)", 1);
  report("disable2", psExtPDisable());
  report("disable", psExtPDisable());
  report("enable3", psExtPEnable());
  report("disable3", psExtPDisable());
  psCleanUpatExit();
  return 0;
}
