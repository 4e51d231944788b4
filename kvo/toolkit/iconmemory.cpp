// The built-in icon library. Empty (first byte 0) until the build provides
// the icon set: the library is then read from "icons.ncc".
#include "iconlibrary.h"

char icon_memory_datei[] = {0};
const unsigned long icon_memory_datei_size = sizeof icon_memory_datei;
