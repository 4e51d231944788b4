// Destination paths of a restore, walked below the file space without ever
// going through a symbolic link.
//
// A name from the server is refused when a component below the file space
// is empty, "." or "..". The file space's own path is opened as it stands
// (it may itself be a system link, such as /home); every component below it
// is opened with openat(O_NOFOLLOW | O_DIRECTORY) relative to the one
// before, so that a link planted anywhere on the way (dst/a -> /victim) is
// refused instead of followed, and the object itself is then opened,
// created or given its attributes relative to the last descriptor.
#pragma once

#include <climits>
#include <cstddef>

#include <sys/types.h>

#include "filespec.h"

// Where a walk stopped when it failed.
struct fioWalkFailure {
  size_t length;  // bytes of the name up to and including the component that failed
  bool making;    // the component could not be made
};

// The length of the file-space part of a specification's names (0 for the
// file space "/").
size_t fioFileSpaceLength(const fileSpec_t *spec);

// Walks name below its file space (its first fsLength bytes; "/" when 0).
// With makeMissing a missing component is made (mode 0777, the umask
// applies). With parentOnly the last component is left to the caller and
// *leaf points at it inside name. 0 with the last directory's descriptor in
// *fd (the caller closes it); 124 for an empty, "." or ".." component; 126
// for a component that is no directory or a symbolic link; 167 when making
// a component is refused; else the system's error translated. failure may
// be NULL.
int fioWalkPath(const char *name, size_t fsLength, bool parentOnly, bool makeMissing, int *fd, const char **leaf,
                fioWalkFailure *failure);

// The directory that holds the object of the specification's full name,
// walked as above without making anything: 0 with its descriptor in *fd and
// the object's own name in *leaf, or the walk's error. A specification with
// a directory cache is served from it while the directory stays the same.
int fioOpenParentOf(fileSpec_t *spec, int *fd, const char **leaf);

// A descriptor of the directory the objects of a restore go into, kept
// across the objects of that directory, so that its path is walked once
// and not at every call for every object. It was reached by the walk above
// (no link followed); each object is then reached relative to it. A link
// put in the place of a directory on the way after the walk is therefore
// never followed either. The kept directory serves only while its path
// still names it: one renamed away or swapped since is walked afresh.
// fioOpenParentOf hands out a descriptor of the caller's own (a duplicate)
// to close as ever.
struct fioDirectoryCache {
  int fd;           // -1 while empty
  size_t fsLength;  // the file-space part of the name it was walked for
  size_t length;    // bytes of path: the name up to the object's own name
  char path[PATH_MAX];  // those bytes, terminated
  dev_t device;         // the directory walked
  ino_t inode;
  int reading;          // 1: a backup's cache (fioReadingDirectoryOf), never a walk's
  // 1: the process reads with the rights access() checks by (see
  // fioOpenDecidesReadPermission), so that a read open's own result stands
  // for the read-permission check. Taken when a reading cache is made.
  int openDecidesRead;
};

// As fioOpenParentOf, but a descriptor the specification's cache keeps is
// lent rather than duplicated: *owned says whether the caller closes it. A
// lent descriptor serves only until the next walk of the specification.
int fioBorrowParentOf(fileSpec_t *spec, int *fd, const char **leaf, bool *owned);

void fioInitDirectoryCache(fioDirectoryCache *cache);
// An empty cache for fioReadingDirectoryOf.
void fioInitReadingCache(fioDirectoryCache *cache);

// Whether access() and open() judge a read by the same rights: the same
// real and effective user and group, no rights from the program file
// (set-uid, set-gid, file capabilities) and, for an ordinary real user, no
// capability in effect (access() drops them, open() uses them). The super-
// user's access() keeps all its permitted capabilities, so it never refuses
// what its open() allows.
bool fioOpenDecidesReadPermission(void);

// The backup side: while a backup sends objects one after another, the
// directory that holds each is kept open, so that the object is checked,
// opened and read again by its own name alone instead of its whole path
// at every call. The directory is opened by its whole path, as the
// object's whole name was (a link on the way is followed as it always
// was), with O_PATH (search permission is all the object's whole name
// needed); the object itself is reached relative to it as before
// (O_NOFOLLOW on the open). The descriptor the specification's reading
// cache keeps (the cache closes it) with *leaf the object's own name, or
// -1 (reach the object by its whole name) without such a cache, for a name
// without a directory part or when the directory cannot be opened.
int fioReadingDirectoryOf(fileSpec_t *spec, const char **leaf);
// Closes the descriptor; the cache is empty afterwards.
void fioReleaseDirectoryCache(fioDirectoryCache *cache);
