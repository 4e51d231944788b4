// A stand-in for kvostat that reports readiness and then never answers: it
// plays a stat program hung on an unresponsive file system.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>

#include "statlink.h"

int main(int argc, char **argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 2) return 2;
  void *address = shmat(std::atoi(argv[1]), nullptr, 0);
  if (address == reinterpret_cast<void *>(-1)) return 3;
  kvoStatBlock *block = static_cast<kvoStatBlock *>(address);
  block->returnValue = 0;
  union {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
  } argument;
  argument.val = 1;
  semctl(block->semaphoreId, 1, SETVAL, argument);
  argument.val = 0;
  semctl(block->semaphoreId, 0, SETVAL, argument);
  for (;;) pause();
}
