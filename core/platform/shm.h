// System V shared memory for the pools that the trusted agent shares, and
// removal of the agent's semaphore set.
#pragma once

#include <cstddef>

// Creates a private segment of the given size (mode 0600, owned by the real
// user), attaches it and returns its address; the id goes to *shmId. NULL
// when it cannot be made or attached.
void *pkShmMalloc(size_t size, int *shmId);

// Detaches and removes a segment; an id of -1 does nothing.
void pkReleaseShrMem(int shmId, void *address);

// Removes the semaphore set with the given id (the one the agent control
// area holds); an id of -1 does nothing.
void pkDeleteSemaphores(int semaphoreId);
