// Placeholders for the option object's operations and handlers that are
// built with the command line and server options, the user check and option
// display, and the list-valued options. Each checks its object and answers
// the harmless "nothing done"; its own component replaces it.
#include "options.h"

namespace {

bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr;
}

int nothingDone(const optionObject *obj) { return isComplete(obj) ? RC_OK : RC_BAD_PARAMETER; }

}  // namespace

// ---- User check and display ----------------------------------------------------------------------

// 403: the user may run the program.
int optCheckUser(optionObject *obj) { return isComplete(obj) ? 403 : RC_BAD_PARAMETER; }

int optDisplay(optionObject *obj) { return nothingDone(obj); }

int optDispInclExclList(optionObject *obj, const char *) { return nothingDone(obj); }

int optPrintToScreen(optionObject *obj, uint16_t, const char *, int) { return nothingDone(obj); }

int optPrintPrivateData(optionObject *obj, FILE *) { return nothingDone(obj); }

int optPrintOptions(optionObject *obj, FILE *) { return nothingDone(obj); }

// ---- List-valued options ------------------------------------------------------------------------------

int optDomainCallBack(optionObject *obj, char *, char *, int32_t, const optionTableEntry *, int, uint8_t) {
  return nothingDone(obj);
}

int optMountPointCallBack(optionObject *obj, char *, char *, int32_t, const optionTableEntry *, int,
                          uint8_t) {
  return nothingDone(obj);
}

int optFsTypeCallBack(optionObject *obj, char *, char *, int32_t, const optionTableEntry *, int, uint8_t) {
  return nothingDone(obj);
}

int optUserGroupCallBack(optionObject *obj, char *, char *, int32_t, const optionTableEntry *, int,
                         uint8_t) {
  return nothingDone(obj);
}

int optGetLocalFS(optionObject *obj) { return nothingDone(obj); }

int optFSNotAllLocal(optionObject *, const char *) { return 0; }

int optRefreshLocal(optionObject *obj) { return isComplete(obj) ? obj->privateData->localExpanded : 0; }
