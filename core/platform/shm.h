// System V shared memory for the pools that the trusted agent shares.
#pragma once

#include <cstddef>

// Creates a private segment of the given size (mode 0600, owned by the real
// user), attaches it and returns its address; the id goes to *shmId. NULL
// when it cannot be made or attached.
void *pkShmMalloc(size_t size, int *shmId);

// Detaches and removes a segment; an id of -1 does nothing.
void pkReleaseShrMem(int shmId, void *address);
