// Replacing a file through a temporary file beside it.
#include "replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "mem.h"

char *kvDirectoryOf(const char *path) {
  const char *lastSlash = strrchr(path, '/');
  size_t length = lastSlash == nullptr ? 0 : static_cast<size_t>(lastSlash - path);
  if (lastSlash == path) length = 1;
  char *directory = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(length + 2)));
  if (directory == nullptr) return nullptr;
  if (lastSlash == nullptr) {
    strcpy(directory, ".");
  } else {
    memcpy(directory, path, length);
    directory[length] = '\0';
  }
  return directory;
}

const char *kvFileNameOf(const char *path) {
  const char *lastSlash = strrchr(path, '/');
  return lastSlash != nullptr ? lastSlash + 1 : path;
}

namespace {

// Attempts at a fresh temporary name before a writer gives up.
constexpr int TEMPORARY_NAME_ATTEMPTS = 64;

// The letters the random part of a temporary name is drawn from.
const char temporaryLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// path + "." + random letters + ending into name: 0, or -1 when the random
// source fails.
int temporaryName(const char *path, const char *ending, char *name) {
  uint8_t random[KV_TEMPORARY_SUFFIX_LENGTH];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
  size_t length = strlen(path);
  memcpy(name, path, length);
  name[length] = '.';
  for (int i = 0; i < KV_TEMPORARY_SUFFIX_LENGTH; ++i)
    name[length + 1 + i] = temporaryLetters[random[i] % (sizeof temporaryLetters - 1)];
  strcpy(name + length + 1 + KV_TEMPORARY_SUFFIX_LENGTH, ending);
  return 0;
}

// True when entry is a temporary name of the file named base: base, ".",
// exactly KV_TEMPORARY_SUFFIX_LENGTH characters of the random part, and
// the ending.
bool isTemporaryOf(const char *entry, const char *base, size_t baseLength, const char *ending) {
  if (strncmp(entry, base, baseLength) != 0 || entry[baseLength] != '.') return false;
  const char *suffix = entry + baseLength + 1;
  return strlen(suffix) == KV_TEMPORARY_SUFFIX_LENGTH + strlen(ending) &&
         strspn(suffix, temporaryLetters) >= KV_TEMPORARY_SUFFIX_LENGTH &&
         strcmp(suffix + KV_TEMPORARY_SUFFIX_LENGTH, ending) == 0;
}

// True when the writer's own files have this owner.
bool ownedByWriter(const struct stat &status, uid_t otherOwner) {
  return status.st_uid == geteuid() || (otherOwner != KV_NO_OTHER_OWNER && status.st_uid == otherOwner);
}

// A writer holds an exclusive lock on its temporary file from its creation
// until it is renamed or removed; the lock goes with the writer's death. A
// temporary whose lock can be taken was left by a writer killed mid-way: it
// is removed, when it is a regular file of this writer (the effective user,
// or the owner it gives its files) that still lies under the name. A
// temporary being written by a live writer stays.
void removeIfStale(int directory, const char *entry, uid_t otherOwner) {
  int descriptor = openat(directory, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return;
  struct stat opened;
  struct stat named;
  if (fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) && ownedByWriter(opened, otherOwner) &&
      flock(descriptor, LOCK_EX | LOCK_NB) == 0 && fstatat(directory, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
    (void)unlinkat(directory, entry, 0);
  close(descriptor);
}

}  // namespace

void kvRemoveStaleTemporaries(const char *path, const char *ending, uid_t otherOwner) {
  char *directoryName = kvDirectoryOf(path);
  if (directoryName == nullptr) return;
  int directory = open(directoryName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  KVO_FREE(directoryName);
  DIR *listing = directory >= 0 ? fdopendir(directory) : nullptr;
  if (listing == nullptr) {
    if (directory >= 0) close(directory);
    return;
  }
  const char *base = kvFileNameOf(path);
  size_t baseLength = strlen(base);
  for (struct dirent *entry = readdir(listing); entry != nullptr; entry = readdir(listing))
    if (isTemporaryOf(entry->d_name, base, baseLength, ending))
      removeIfStale(dirfd(listing), entry->d_name, otherOwner);
  closedir(listing);
}

// The lock is taken at once, so that no other writer takes the fresh file
// for a stale one.
int kvCreateTemporary(const char *path, const char *ending, char *name) {
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    if (temporaryName(path, ending, name) != 0) return -1;
    int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0 && errno == EEXIST) continue;
    if (descriptor < 0) return -1;
    // Another writer may have taken the fresh file for a stale one and
    // removed it between the open and the lock: then a new name is tried.
    struct stat opened;
    struct stat named;
    if (flock(descriptor, LOCK_EX) == 0 && fstat(descriptor, &opened) == 0 &&
        lstat(name, &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      return descriptor;
    close(descriptor);
  }
  return -1;
}

