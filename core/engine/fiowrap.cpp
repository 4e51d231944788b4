// Hooks of the file layer that have nothing to do on this platform, and thin
// wrappers over directory streams, descriptors and stdio streams.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "fileio.h"
#include "mem.h"

// ---- Data-management interface and other hooks ---------------------------------------

int kvoFileOpen(int, const char *, int) { return 0; }

// Succeeds with a count of zero, so a caller that goes by the count sees no data rather than an
// error.
int kvoFileRead(int, void *, uint32_t, uint32_t *count) {
  *count = 0;
  return 0;
}

// Nothing is written although the result is 0; only the zero count shows it.
int kvoFileWrite(int, const void *, uint32_t, uint32_t *count) {
  *count = 0;
  return 0;
}

int kvoFileClose(int) { return 0; }
void fioMutexInit(void) {}
void fioMutexDestroy(void) {}
void setMntPntFlag(int) {}
int fioPathCase(const char *) { return 0; }
// The output buffer is left untouched here and in fioGetName, so its content afterwards is
// whatever the caller put there.
int fioUnixNumToName(uint32_t, char *) { return 0; }
int fioGetName(const char *, char *) { return 0; }

// ---- Directory streams --------------------------------------------------------------

struct fioDir_t {
  DIR *stream;
  // Start of the path text, which runs on past the struct into the rest of the allocation.
  char path[1];
};

fioDir_t *fioOpenDir(const char *path) {
  DIR *stream = opendir(path);
  if (stream == nullptr) return nullptr;
  size_t length = std::strlen(path);
  // The one byte of path already counted in sizeof leaves room for the terminator: "/tmp" adds 4
  // bytes and its copy takes 5.
  auto *dir = static_cast<fioDir_t *>(KVO_MALLOC(static_cast<int32_t>(sizeof(fioDir_t) + length)));
  if (dir == nullptr) {
    // No handle exists to own the stream yet, so it has to be closed here or it would leak.
    closedir(stream);
    return nullptr;
  }
  dir->stream = stream;
  std::memcpy(dir->path, path, length + 1);
  return dir;
}

// The handle is freed even when closedir fails, so it must not be used again whatever the result.
int fioCloseDir(fioDir_t *dir) {
  if (dir == nullptr) return -1;
  int rc = closedir(dir->stream);
  KVO_FREE(dir);
  return rc;
}

// Gives -1 both at the end of the directory and on a read error. The entries "." and ".." come
// through like others.
int fioReadDir(fioDir_t *dir, char *name, size_t size) {
  if (dir == nullptr || size == 0) return -1;
  struct dirent *entry = readdir(dir->stream);
  if (entry == nullptr) return -1;
  std::strncpy(name, entry->d_name, size - 1);
  // strncpy adds no terminator when the name fills the space: with size 8, a 10-character name is
  // cut to 7 characters plus this one.
  name[size - 1] = '\0';
  return 0;
}

// ---- Descriptors --------------------------------------------------------------------

fioG_t *fioOpenG(const char *name, int flags, int mode) {
  int fd = open(name, flags, mode);
  if (fd < 0) return nullptr;
  auto *handle = static_cast<fioG_t *>(KVO_MALLOC(sizeof(fioG_t)));
  if (handle == nullptr) {
    close(fd);
    return nullptr;
  }
  handle->fd = fd;
  return handle;
}

int fioCloseG(fioG_t *handle) {
  if (handle == nullptr) return -1;
  int rc = close(handle->fd);
  KVO_FREE(handle);
  return rc;
}

long fioReadG(fioG_t *handle, void *buffer, size_t length) { return read(handle->fd, buffer, length); }
long fioWriteG(fioG_t *handle, const void *buffer, size_t length) { return write(handle->fd, buffer, length); }
long fioLseekG(fioG_t *handle, long offset, int whence) { return lseek(handle->fd, offset, whence); }

// ---- Stdio streams ------------------------------------------------------------------

fioF_t *fioFopen(const char *name, const char *mode) {
  FILE *stream = std::fopen(name, mode);
  if (stream == nullptr) return nullptr;
  auto *handle = static_cast<fioF_t *>(KVO_MALLOC(sizeof(fioF_t)));
  if (handle == nullptr) {
    std::fclose(stream);
    return nullptr;
  }
  handle->stream = stream;
  return handle;
}

int fioFclose(fioF_t *handle) {
  if (handle == nullptr) return EOF;
  // fclose writes out what is still buffered, so a failed write may show up only in this result.
  int rc = std::fclose(handle->stream);
  KVO_FREE(handle);
  return rc;
}

// Transfers one item of size bytes, so the result is 1 or 0 and not a byte count: asking for 512
// with 100 left gives 0. fioFwrite counts the same way.
size_t fioFread(void *buffer, size_t size, fioF_t *handle) { return std::fread(buffer, size, 1, handle->stream); }
size_t fioFwrite(const void *buffer, size_t size, fioF_t *handle) {
  return std::fwrite(buffer, size, 1, handle->stream);
}
int fioFseek(fioF_t *handle, long offset, int whence) { return std::fseek(handle->stream, offset, whence); }
int fioFputs(const char *text, fioF_t *handle) { return std::fputs(text, handle->stream); }
char *fioFgets(char *buffer, int size, fioF_t *handle) { return std::fgets(buffer, size, handle->stream); }
int fioFflush(fioF_t *handle) { return std::fflush(handle->stream); }
