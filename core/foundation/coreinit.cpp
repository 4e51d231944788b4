/*
 * Starts memory, pools, communication and then messages, and stops them with memory last.
 */
#include "coreinit.h"

#include "kvtypes.h"
#include "mem.h"
#include "mempool.h"
#include "commobj.h"
#include "nlmsg.h"

int kvCoreInit(void) {
  kvoInitMemStatics();
  mpPoolInit();
  commInitGlobalFuncTable();
  commMutexInit();
  // Empty braces set every entry to null, so no output hook is passed.
  const nlOutputHook_t noHooks[NL_HOOK_COUNT] = {};
  return newNlsGlobalObject(noHooks) == nullptr ? RC_NO_MEMORY : RC_OK;
}

int kvCoreCleanUp(void) {
  commGlobalTerminate();
  destroyNlsGlobalObject();
  commMutexDestroy();
  mpDestroyAll();
  kvoFreeMemoryList();
  return RC_OK;
}
