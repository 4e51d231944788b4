// A small program for the set-uid tests: reports its user ids at entry,
// after psInitialization and through a nested psExtPEnable/psExtPDisable
// bracket, and the ids a shell command runs with inside the bracket.
// Each line is "step result real effective saved".
//
// Started under the name "sh" (a plain copy beside the set-uid one, found
// along PATH), it stands in for the shell and reports the ids it was given.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysinfo.h"

void SwitchProcess(void) {}

static void report(const char *step, int result) {
  uid_t real, effective, saved;
  getresuid(&real, &effective, &saved);
  printf("%s %d %u %u %u\n", step, result, real, effective, saved);
  fflush(stdout);
}

int main(int, char **argv) {
  const char *slash = strrchr(argv[0], '/');
  if (strcmp(slash != nullptr ? slash + 1 : argv[0], "sh") == 0) {
    report("shell", 0);
    return 0;
  }
  report("entry", 0);
  int rc = psInitialization(argv);
  report("init", rc);
  const psExtP *record = kvGetSystemInfo()->extP;
  printf("record %u %u %d %d %d\n", record->savedruid, record->savedFileuid, record->setFileUID,
         record->needSwitchUID, record->pswdAuthorized);
  report("enable", psExtPEnable());
  report("enable2", psExtPEnable());
  // The command runs with the real user's rights although the bracket is
  // open; "sh" is looked up in the program's own directory.
  setenv("PATH", kvGetSystemInfo()->programDirectory, 1);
  psCmdExecute("true", 1);
  report("disable2", psExtPDisable());
  report("disable", psExtPDisable());
  report("enable3", psExtPEnable());
  report("disable3", psExtPDisable());
  psCleanUpatExit();
  return 0;
}
