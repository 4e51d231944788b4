// Placeholders for the option object's operations that are built with the
// server options. Each checks its object and answers the harmless "nothing
// done"; its own component replaces it.
#include "options.h"

namespace {

bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr;
}

int nothingDone(const optionObject *obj) { return isComplete(obj) ? RC_OK : RC_BAD_PARAMETER; }

}  // namespace

// ---- Server-defined options ----------------------------------------------------------------

int optIsOptServerForced(optionObject *obj, uint16_t, int *forced) {
  if (forced != nullptr) *forced = 0;
  return nothingDone(obj);
}

int optApplyServerOption(optionObject *obj, uint16_t, const char *, int) { return nothingDone(obj); }

int optGetSourceEntry(optionObject *, uint16_t, uint8_t *) { return 0; }
