// What every fuzz program supplies to the core in place of a front end.
#include "kvtypes.h"

void SwitchProcess(void) {}
