// Opening a file that must be a regular file without waiting on it.
//
// A FIFO or a device put where a log, a trace file or a restored file is
// expected must neither hang the program nor feed it or be fed by it. The
// open does not wait (O_NONBLOCK) and never follows a symbolic link in the
// last component (O_NOFOLLOW); what it opened is refused unless fstat shows
// a regular file. Only a file under another process's lease answers
// EWOULDBLOCK; that open is made again and waits for the lease to be given
// back. The descriptor is returned in blocking mode.
#pragma once

#include <sys/types.h>

// What kvOpenRegularFile returns for an object that is no regular file (the
// descriptor it opened is closed again).
constexpr int KV_NOT_REGULAR_FILE = -2;

// Opens name relative to the directory descriptor (AT_FDCWD for the working
// directory) with flags and, when it is created, mode. An open with O_CREAT
// and O_EXCL makes a new file, opened as the flags say. The descriptor; -1
// with errno set when the open fails; KV_NOT_REGULAR_FILE (errno EINVAL)
// when the object is no regular file.
int kvOpenRegularFile(int directory, const char *name, int flags, mode_t mode);

// The same for a file that its user may keep behind a symbolic link (the
// graphical client's settings file), opened without O_CREAT: the links are
// followed and what they end at must be a regular file.
int kvOpenRegularFileThroughLinks(const char *path, int flags);
