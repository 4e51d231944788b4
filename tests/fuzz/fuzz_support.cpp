// What every fuzz program supplies to the core in place of a front end.
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kvtypes.h"
#include "logincb.h"

void SwitchProcess(void) {}

// No one to ask: every sign-on event is cancelled.
int gsLoginCallback(uint16_t, void *) { return RC_ABORT_BY_USER; }

void enterPrivateFuzzDirectory(const char *prefix) {
  static bool entered = false;
  if (entered) return;
  char pattern[256];
  if (snprintf(pattern, sizeof pattern, "/tmp/%s.XXXXXX", prefix) >= (int)sizeof pattern ||
      mkdtemp(pattern) == nullptr || chdir(pattern) != 0)
    std::abort();
  entered = true;
}
