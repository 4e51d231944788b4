// The administrative client kvoadmc.

#include <cstdint>

#include "admlogin.h"
#include "kvoadmc.h"
#include "logincb.h"
#include "termutil.h"

// The core's hooks: nothing else runs beside this process's one thread.
void SwitchProcess(void) {}

// The sign-on asks on the terminal; an interrupt noted during a question
// ends the program behind it.
int gsLoginCallback(uint16_t event, void *record) {
  int answer = admcLoginCallback(event, record);
  admcSafePoint();
  return answer;
}

int main(int argc, char **argv) {
  clUtOpenClosedStandardStreams();
  return admcMain(argc, argv);
}
