// The administrative client's start-up, switches and modes.

#include "kvoadmc.h"

int admcMain(int, char **) { return 0; }
