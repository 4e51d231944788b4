// Destination paths of a restore, walked below the file space.
#include "safepath.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "entryrights.h"
#include "errno_trans.h"
#include "kvtypes.h"

namespace {

constexpr char DELIMITER = '/';
constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A component of a name from the server that must never be walked.
bool refusedComponent(const char *component, size_t length) {
  return length == 0 || (length == 1 && component[0] == '.') ||
         (length == 2 && component[0] == '.' && component[1] == '.');
}

// The file space's own path, followed as it stands.
int openFileSpace(const char *name, size_t fsLength) {
  char base[PATH_MAX];
  // Without a file-space part the name starts at the root, or, relative,
  // at the working directory.
  if (fsLength == 0) return open(name[0] == DELIMITER ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fsLength >= sizeof base) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(base, name, fsLength);
  base[fsLength] = '\0';
  return open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Bytes of the component at text, up to the next delimiter or the end.
size_t componentLength(const char *text) { return std::strcspn(text, "/"); }

// The code of a component that could not be opened.
int openFailure(int err) {
  if (err == ELOOP || err == ENOTDIR) return RC_NOT_A_DIRECTORY;
  return TransErrno(err, "openat");
}

// One component below the directory, made first when asked and missing:
// its descriptor, or -1 with *rc set.
int openComponent(int directory, const char *component, bool makeMissing, int *rc, bool *making) {
  int fd = openat(directory, component, DIRECTORY_FLAGS);
  if (fd >= 0 || errno != ENOENT || !makeMissing) {
    if (fd < 0) *rc = openFailure(errno);
    return fd;
  }
  if (mkdirat(directory, component, 0777) != 0 && errno != EEXIST) {
    *making = true;
    *rc = errno == EACCES ? RC_DIRECTORY_REFUSED : TransErrno(errno, "mkdir");
    return -1;
  }
  fd = openat(directory, component, DIRECTORY_FLAGS);
  if (fd < 0) *rc = openFailure(errno);
  return fd;
}

// Where the object's own name starts in name: behind the last delimiter
// below the file space (one trailing delimiter aside); where the walk puts
// *leaf.
size_t leafStart(const char *name, size_t fsLength) {
  size_t total = std::strlen(name);
  if (fsLength > total) fsLength = total;
  size_t first = fsLength < total && name[fsLength] == DELIMITER ? fsLength + 1 : fsLength;
  size_t end = total > first && name[total - 1] == DELIMITER ? total - 1 : total;
  size_t start = end;
  while (start > first && name[start - 1] != DELIMITER) --start;
  return start;
}

// The object's own name as the walk takes it: one component, never "."
// or "..", which the walk refuses.
bool leafAcceptable(const char *leaf) {
  size_t length = componentLength(leaf);
  if (refusedComponent(leaf, length)) return false;
  return leaf[length] == '\0' || (leaf[length] == DELIMITER && leaf[length + 1] == '\0');
}

// Whether the kept directory is still the one its path names: a directory
// renamed away, or swapped for another or for a link, since it was walked
// is given up, so that no object goes anywhere but where its name says.
bool stillNamed(const fioDirectoryCache *cache) {
  struct stat status;
  if (stat(cache->length == 0 ? "." : cache->path, &status) != 0) return false;
  return status.st_dev == cache->device && status.st_ino == cache->inode;
}

void noteFailure(fioWalkFailure *failure, size_t length, bool making) {
  if (failure == nullptr) return;
  failure->length = length;
  failure->making = making;
}

}  // namespace

size_t fioFileSpaceLength(const fileSpec_t *spec) {
  if (std::strcmp(spec->fs, spec->dirDelimiterText) == 0) return 0;
  if (spec->fsIsLocal && spec->driveLetter != '\0') return 2;
  return std::strlen(spec->fs);
}

int fioWalkPath(const char *name, size_t fsLength, bool parentOnly, bool makeMissing, int *fd, const char **leaf,
                fioWalkFailure *failure) {
  *fd = -1;
  if (leaf != nullptr) *leaf = nullptr;
  size_t total = std::strlen(name);
  if (fsLength > total) fsLength = total;
  // The components lie between the delimiter behind the file space and one
  // trailing delimiter.
  size_t first = fsLength < total && name[fsLength] == DELIMITER ? fsLength + 1 : fsLength;
  size_t end = total > first && name[total - 1] == DELIMITER ? total - 1 : total;
  // Every component is checked before anything is opened or made.
  size_t last = end;
  for (size_t start = first; start < end; start += componentLength(name + start) + 1) {
    size_t length = componentLength(name + start);
    if (refusedComponent(name + start, length)) {
      noteFailure(failure, start + length, false);
      return RC_NAME_PROBLEM;
    }
    last = start;
  }
  if (parentOnly && last == end) {
    noteFailure(failure, total, false);
    return RC_NAME_PROBLEM;
  }
  int directory = openFileSpace(name, fsLength);
  if (directory < 0) {
    noteFailure(failure, fsLength, false);
    return TransErrno(errno, "open");
  }
  char component[NAME_MAX + 1];
  for (size_t start = first; start < end; start += componentLength(name + start) + 1) {
    if (parentOnly && start == last) break;
    size_t length = componentLength(name + start);
    if (length >= sizeof component) {
      close(directory);
      noteFailure(failure, start + length, false);
      return RC_NAME_TOO_LONG;
    }
    std::memcpy(component, name + start, length);
    component[length] = '\0';
    int rc = RC_OK;
    bool making = false;
    int next = openComponent(directory, component, makeMissing, &rc, &making);
    close(directory);
    if (next < 0) {
      noteFailure(failure, start + length, making);
      return rc;
    }
    directory = next;
  }
  if (parentOnly && leaf != nullptr) *leaf = name + last;
  *fd = directory;
  return RC_OK;
}

int fioOpenParentOf(fileSpec_t *spec, int *fd, const char **leaf) {
  bool owned = true;
  int rc = fioBorrowParentOf(spec, fd, leaf, &owned);
  if (rc != RC_OK || owned) return rc;
  *fd = fcntl(*fd, F_DUPFD_CLOEXEC, 0);
  return *fd >= 0 ? static_cast<int>(RC_OK) : TransErrno(errno, "dup");
}

int fioBorrowParentOf(fileSpec_t *spec, int *fd, const char **leaf, bool *owned) {
  *fd = -1;
  *owned = true;
  const char *name = fmGetFullName(spec);
  if (name == nullptr) return RC_NO_MEMORY;
  size_t fsLength = fioFileSpaceLength(spec);
  fioDirectoryCache *cache = spec->directoryCache;
  if (cache == nullptr || cache->reading) return fioWalkPath(name, fsLength, true, false, fd, leaf, nullptr);
  // 1. The directory walked last.
  size_t start = leafStart(name, fsLength);
  if (cache->fd >= 0 && cache->fsLength == fsLength && cache->length == start &&
      std::memcmp(cache->path, name, start) == 0 && leafAcceptable(name + start) && stillNamed(cache)) {
    *fd = cache->fd;
    *owned = false;
    if (leaf != nullptr) *leaf = name + start;
    return RC_OK;
  }
  // 2. Another one: walked, and kept in place of the last.
  const char *found = nullptr;
  int rc = fioWalkPath(name, fsLength, true, false, fd, &found, nullptr);
  if (leaf != nullptr) *leaf = found;
  if (rc != RC_OK) return rc;
  size_t length = static_cast<size_t>(found - name);
  struct stat status;
  if (length >= sizeof cache->path || fstat(*fd, &status) != 0) return RC_OK;
  fioReleaseDirectoryCache(cache);
  cache->fd = *fd;
  cache->fsLength = fsLength;
  cache->length = length;
  std::memcpy(cache->path, name, length);
  cache->path[length] = '\0';
  cache->device = status.st_dev;
  cache->inode = status.st_ino;
  *owned = false;
  return RC_OK;
}

void fioInitDirectoryCache(fioDirectoryCache *cache) {
  cache->fd = -1;
  cache->fsLength = 0;
  cache->length = 0;
  cache->path[0] = '\0';
  cache->device = 0;
  cache->inode = 0;
  cache->reading = 0;
  cache->openDecidesRead = 0;
}

void fioInitReadingCache(fioDirectoryCache *cache) {
  fioInitDirectoryCache(cache);
  cache->reading = 1;
  cache->openDecidesRead = fioOpenDecidesReadPermission() ? 1 : 0;
}

bool fioOpenDecidesReadPermission(void) {
  if (getauxval(AT_SECURE) != 0 || kvRunsWithOtherRights()) return false;
  if (getuid() == 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const __user_cap_data_struct &word : data)
    if (word.effective != 0) return false;
  return true;
}

int fioReadingDirectoryOf(fileSpec_t *spec, const char **leaf) {
  fioDirectoryCache *cache = spec->directoryCache;
  if (cache == nullptr || !cache->reading) return -1;
  const char *name = fmGetFullName(spec);
  const char *last = name != nullptr ? std::strrchr(name, DELIMITER) : nullptr;
  if (last == nullptr || last[1] == '\0') return -1;
  // The directory's path: up to the last delimiter, "/" for an object at
  // the root.
  size_t length = last == name ? 1 : static_cast<size_t>(last - name);
  if (length >= sizeof cache->path) return -1;
  *leaf = last + 1;
  if (cache->fd >= 0 && cache->length == length && std::memcmp(cache->path, name, length) == 0) return cache->fd;
  fioReleaseDirectoryCache(cache);
  std::memcpy(cache->path, name, length);
  cache->path[length] = '\0';
  cache->fd = open(cache->path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  cache->length = cache->fd >= 0 ? length : 0;
  return cache->fd;
}

void fioReleaseDirectoryCache(fioDirectoryCache *cache) {
  if (cache->fd >= 0) close(cache->fd);
  int reading = cache->reading, openDecidesRead = cache->openDecidesRead;
  fioInitDirectoryCache(cache);
  cache->reading = reading;
  cache->openDecidesRead = openDecidesRead;
}
