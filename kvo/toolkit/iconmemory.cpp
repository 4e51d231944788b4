// An empty built-in icon library (first byte 0): every read then goes to
// "icons.ncc". The icon tool that draws the built-in set links this one;
// the toolkit library links the generated set (iconbuiltin.c).
#include "iconlibrary.h"

char icon_memory_datei[] = {0};
const unsigned long icon_memory_datei_size = sizeof icon_memory_datei;
