// The server file-space table until the engine provides it: none is made,
// and the drivers that need one are not built yet.

#include "corrtable.h"

__attribute__((weak)) corrSTable_t *new_CorrSTable(Sess_o *, const char *) { return nullptr; }
__attribute__((weak)) void delete_CorrSTable(corrSTable_t *) {}
