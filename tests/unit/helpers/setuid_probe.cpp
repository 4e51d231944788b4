// A small program for the set-uid tests: reports its user ids at entry,
// after psInitialization and through a nested psExtPEnable/psExtPDisable
// bracket, and the ids a shell command runs with inside the bracket.
// Each line is "step result real effective saved".
//
// With the argument "groups" it reports the group ids the same way through
// the same steps; with "locations" it runs the start-up of a client in its
// real order (identity first, options after) and reports where the options
// placed the installation, the error log and the user options file.
//
// Started under the name "sh" (a plain copy beside the set-uid one, found
// along PATH), it stands in for the shell and reports the ids it was given.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "optfiles.h"
#include "options.h"
#include "sysinfo.h"

void SwitchProcess(void) {}

static void report(const char *step, int result) {
  uid_t real, effective, saved;
  getresuid(&real, &effective, &saved);
  printf("%s %d %u %u %u\n", step, result, real, effective, saved);
  fflush(stdout);
}

static void reportGroups(const char *step, int result) {
  gid_t real, effective, saved;
  getresgid(&real, &effective, &saved);
  printf("%s %d %u %u %u\n", step, result, real, effective, saved);
  fflush(stdout);
}

static int probeGroups(char **argv) {
  reportGroups("entry", 0);
  reportGroups("init", psInitialization(argv));
  reportGroups("enable", psExtPEnable());
  reportGroups("disable", psExtPDisable());
  psCleanUpatExit();
  return 0;
}

static int probeLocations(char **argv) {
  if (psInitialization(argv) != 0) return 2;
  optionObject *options = new_optionObject(ctCLBackup, nullptr);
  if (options == nullptr || options->optEnvVarInit(options) != 0) return 3;
  char name[OPT_PATH_SIZE] = "";
  FILE *file = optOpenUserOptionFile(options, name, "r");
  if (file != nullptr) fclose(file);
  printf("directory %s\nerror log %s\nuser options %s\n", options->options->kv_dir, options->options->error_log,
         name);
  delete_optionObject(options);
  psCleanUpatExit();
  return 0;
}

// Ends without the exit handlers: the sanitizers' leak check cannot inspect
// a process that changed its ids and would fail the exit.
[[noreturn]] static void endWith(int status) {
  fflush(stdout);
  _exit(status);
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "groups") == 0) endWith(probeGroups(argv));
  if (argc > 1 && strcmp(argv[1], "locations") == 0) endWith(probeLocations(argv));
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
