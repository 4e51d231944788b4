// Interim allocator: every call goes straight to the system allocator.
#include "mem.h"

#include <cstdlib>
#include <cstring>

void *kvoMalloc(int32_t size, const char *, int) {
  return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}

void *kvoCalloc(int32_t count, int32_t size, const char *, int) {
  int64_t total = static_cast<int64_t>(count) * size;
  if (count <= 0 || size <= 0 || total > INT32_MAX) return nullptr;
  return std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

void *kvoRealloc(void *ptr, int32_t size, const char *, int) {
  if (size < 1) {
    if (size == 0) std::free(ptr);
    return nullptr;
  }
  return std::realloc(ptr, static_cast<size_t>(size));
}

char *kvoStrdup(const char *text, const char *, int) { return strdup(text); }
void kvoFree(void *ptr, const char *, int) { std::free(ptr); }
int kvoCheckMemory(void) { return 0; }
void kvoSetNoMemHandler(int (*)(void)) {}
void kvoSetAbortHandler(void (*)(void)) {}
void kvoFreeMemoryList(void) {}
void kvoInitMemStatics(void) {}
void kvoInitMemCheck(int) {}
void *kvoNativeMalloc(size_t size) { return std::malloc(size); }
void kvoNativeFree(void *ptr) {
  if (ptr != nullptr) std::free(ptr);
}
