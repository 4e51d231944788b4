// The administrative client kvoadmc.

#include <cstdint>

#include "kvoadmc.h"
#include "logincb.h"

// The core's hooks: nothing else runs beside this process's one thread.
void SwitchProcess(void) {}

// The sign-on asks nothing yet: the administrator id and password come
// from the switches or the options files. A password event answers 137
// (no password), which ends the sign-on with that code.
int gsLoginCallback(uint16_t event, void *) {
  switch (event) {
    case LOGIN_EVENT_PASSWORD_EXPIRED:
    case LOGIN_EVENT_PASSWORD:
    case LOGIN_EVENT_NEW_PASSWORD:
      return 137;
    default:
      return 0;
  }
}

int main(int argc, char **argv) { return admcMain(argc, argv); }
