#include "coreinit.h"

#include "kvtypes.h"
#include "mem.h"
#include "mempool.h"
#include "nlmsg.h"

int kvCoreInit(void) {
  kvoInitMemStatics();
  mpPoolInit();
  const nlOutputHook_t noHooks[NL_HOOK_COUNT] = {};
  return newNlsGlobalObject(noHooks) == nullptr ? RC_NO_MEMORY : RC_OK;
}

int kvCoreCleanUp(void) {
  destroyNlsGlobalObject();
  mpDestroyAll();
  kvoFreeMemoryList();
  return RC_OK;
}
