// What the front ends supply to the core, in the form the tests need.
#include "support.h"

int switchProcessCalls;

void SwitchProcess(void) { ++switchProcessCalls; }
