/*
 * Answers which client kind applies, preferring the thread's option object to optClientKind.
 */
#include "optclient.h"

#include "options.h"

cliType_t optClientKind = ctCLBackup;

cliType_t optCurrentClientKind(void) {
  cliType_t kind;
  if (optGetClientType(optGetThreadOptionObjectP(), &kind) == 0) return kind;
  return optClientKind;
}
