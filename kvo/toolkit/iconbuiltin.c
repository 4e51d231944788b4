/* The built-in icon library: the array that the build draws from data/icons
   and writes out with IconLibCreateCFile, and its size in bytes. */
#include "icon_memory_datei.c"

const unsigned long icon_memory_datei_size = sizeof icon_memory_datei;
