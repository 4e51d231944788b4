// Platform hooks of the file layer that have nothing to do on this
// platform: no system drive to prepare, no cluster disks, no special files
// with their own handlers, no access control lists to carry and no
// security toolkit.
#include <cstring>

#include "mem.h"
#include "mounttab.h"

int psPrepareSystemDriveForBackup(void) { return RC_OK; }

int psFileSubsystemInit(void) { return RC_OK; }

void psFileSubsystemTerm(void) {}

int psIsClusterDisk(const char *) { return 0; }

int psIsSpecialFile(const char *, void *) { return 0; }

int psGetFileAccess(const char *, void *) { return RC_OK; }

void psbmMutexInit(void) {}

void psbmMutexDestroy(void) {}

// The handler is only a placeholder so that callers can tell an opened
// special file from a failed open.
void *psSpecialOpen(const char *, int) { return KVO_MALLOC(4); }

void psSpecialClose(void **handler) {
  if (handler == nullptr || *handler == nullptr) return;
  KVO_FREE(*handler);
  *handler = nullptr;
}

namespace {

int reportAllDone(uint32_t count, uint32_t *done) {
  if (done != nullptr) *done = count;
  return RC_OK;
}

}  // namespace

int psSpecialRead(void *, void *, uint32_t count, uint32_t *done) { return reportAllDone(count, done); }

int psSpecialWrite(void *, const void *, uint32_t count, uint32_t *done) { return reportAllDone(count, done); }

int psACLOpen(const char *, void **) { return RC_OK; }

int psACLClose(void *) { return RC_OK; }

int psACLRead(void *, void *, uint32_t count, uint32_t *done) { return reportAllDone(count, done); }

int psACLWrite(void *, const void *, uint32_t count, uint32_t *done) { return reportAllDone(count, done); }

int psGetACLAttrib(const char *, void *) { return RC_OK; }

int psMurvInit(void *context) {
  if (context != nullptr) std::memset(context, 0, PS_MURV_CONTEXT_SIZE);
  return -1;
}

int psMurvTerm(void *) { return RC_OK; }

int psMurvOpenHandle(void *, int, psMurvIoCallback, psMurvIoCallback, void **handle) {
  if (handle != nullptr) *handle = nullptr;
  return -1;
}

int psMurvRead(void *, void *, int) { return -1; }

int psMurvWrite(void *, const void *, int) { return -1; }

int psMurvCloseHandle(void *) { return RC_OK; }
