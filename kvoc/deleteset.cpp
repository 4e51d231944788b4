// The DELETE and SET commands: each dispatches on its sub-command.

#include "kvoc.h"

// Both functions take the sub-command from the shared kvocCB and hand back the handler's result,
// or 1 for a code without a case.
int KvcDeleteTop(void) {
  kvocControlBlock *cb = &kvocCB;
  switch (cb->subCommand) {
    case SUB_ARCHIVE: return KvcDeleteArchive(cb->sess);
    case SUB_ACCESS: return PrintAccess(ACCESS_DELETE);
    case SUB_FILESPACE: return DeleteFilespace();
    default: return 1;
  }
}

int KvcSetTop(void) {
  kvocControlBlock *cb = &kvocCB;
  switch (cb->subCommand) {
    case SUB_ACCESS: return SetAccess();
    // Layout 0 makes SetPassword skip operand 0.
    case SUB_PASSWORD: return SetPassword(0, cb->operands, static_cast<uint16_t>(cb->operandCount), cb->sess);
    default: return 1;
  }
}
