// The tracked allocator: every allocation of the client core goes through it.
//
// Small and medium blocks are carved out of large segments, larger ones are
// direct blocks from the system allocator. Every call carries the caller's
// module and line so that the MEMORY trace class can log each call and check
// the whole heap after it. Built with KVO_MALLOC_PASSTHROUGH, every call goes
// straight to malloc/free so that a sanitizer sees each block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trace.h"

// The largest user size that a segment block holds; a larger request becomes
// a direct block of its own.
constexpr int32_t KV_SEG_SIZE = 65384;

void *kvoMalloc(int32_t size, const char *module, int line);
void *kvoCalloc(int32_t count, int32_t size, const char *module, int line);
void *kvoRealloc(void *ptr, int32_t size, const char *module, int line);
char *kvoStrdup(const char *text, const char *module, int line);
void kvoFree(void *ptr, const char *module, int line);

int kvoCheckMemory(void);
void kvoSetNoMemHandler(int (*handler)(void));
void kvoSetAbortHandler(void (*handler)(void));
void kvoFreeMemoryList(void);
void kvoInitMemStatics(void);
void kvoInitMemCheck(int level);

void *kvoNativeMalloc(size_t size);
void kvoNativeFree(void *ptr);

// Traces a block's data as hex lines of 16 bytes with their printable
// characters, folding runs of identical lines.
void KvoBlockDump(const void *data, int32_t size);

// Test hook: when set, it is asked before every system allocation or resize
// that the allocator makes; true makes that call fail as if the system had
// no memory left.
extern bool (*kvoSystemAllocFails)(size_t bytes);

// The calls as the core writes them: the caller's module and line are added.
#define KVO_MALLOC(size) kvoMalloc((size), TRACE_SRC)
#define KVO_CALLOC(count, size) kvoCalloc((count), (size), TRACE_SRC)
#define KVO_REALLOC(ptr, size) kvoRealloc((ptr), (size), TRACE_SRC)
#define KVO_STRDUP(text) kvoStrdup((text), TRACE_SRC)
#define KVO_FREE(ptr) kvoFree((ptr), TRACE_SRC)
