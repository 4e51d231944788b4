// A small program for the set-uid tests: starts as a front end does (the
// rights drop at entry, then the option object locates its files) and
// prints the installation directory the option object settled on.
#include <cstdio>

#include "options.h"
#include "sysinfo.h"

void SwitchProcess(void) {}

int main(int, char **argv) {
  psInitialization(argv);
  optionObject *obj = new_optionObject(ctCLBackup, nullptr);
  if (obj == nullptr) return 3;
  int rc = obj->optEnvVarInit(obj);
  std::printf("%d %s\n", rc, obj->options->kv_dir);
  obj->delete_optionObject(obj);
  psCleanUpatExit();
  return 0;
}
