/*
 * Makes and removes System V segments, and removes semaphore sets; the kernel keeps both after
 * process exit until they are removed explicitly.
 */
#include "shm.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "trace.h"

void *pkShmMalloc(size_t size, int *shmId) {
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
  if (id == -1) return nullptr;

  // The segment belongs to the real user, also in a program running set-uid.
  struct shmid_ds status;
  // IPC_SET writes uid, gid and mode together, so the current values are read first.
  if (shmctl(id, IPC_STAT, &status) == 0) {
    status.shm_perm.uid = getuid();
    shmctl(id, IPC_SET, &status);
  }

  void *address = shmat(id, nullptr, 0);
  if (Trace[TR_TRUSTED] || Trace[TR_GENERAL])
    trPrintf(TRACE_SRC, "Value of shrMemP (sys-client): %lx\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
  if (address == reinterpret_cast<void *>(-1)) {
    int err = errno;
    trLogPrintf(TRACE_SRC, TR_TRUSTED, "Unable to attach shared memory block, errno = %d.\n", err);
    // The caller gets no id on this path, so nobody else could remove the segment.
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  *shmId = id;
  return address;
}

void pkReleaseShrMem(int shmId, void *address) {
  if (shmId == -1) return;
  if (address != nullptr) shmdt(address);
  // Removal only marks the segment: a process still attached keeps the memory until it detaches.
  shmctl(shmId, IPC_RMID, nullptr);
}

void pkDeleteSemaphores(int semaphoreId) {
  if (semaphoreId == -1) return;
  // The 0 is ignored here: the whole set goes, and blocked waiters wake with EIDRM.
  semctl(semaphoreId, 0, IPC_RMID);
}
