// Opening a file that must be a regular file without waiting on it.
#include "regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The open of both forms; noFollow is O_NOFOLLOW or 0.
int openRegular(int directory, const char *name, int flags, mode_t mode, int noFollow) {
  // A file this open makes (O_CREAT | O_EXCL, which fails on anything that
  // stands at the name, a link included) is a new regular file: nothing to
  // wait on and nothing to refuse.
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return openat(directory, name, flags | noFollow, mode);
  int fd = openat(directory, name, flags | O_NONBLOCK | noFollow, mode);
  if (fd < 0 && errno == EWOULDBLOCK) fd = openat(directory, name, (flags & ~O_NONBLOCK) | noFollow, mode);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    errno = EINVAL;
    return KV_NOT_REGULAR_FILE;
  }
  if ((flags & O_NONBLOCK) == 0) {
    int descriptorFlags = fcntl(fd, F_GETFL);
    if (descriptorFlags != -1) (void)fcntl(fd, F_SETFL, descriptorFlags & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

int kvOpenRegularFile(int directory, const char *name, int flags, mode_t mode) {
  return openRegular(directory, name, flags, mode, O_NOFOLLOW);
}

int kvOpenRegularFileThroughLinks(const char *path, int flags) { return openRegular(AT_FDCWD, path, flags, 0, 0); }
