// The toolkit's object memory and the message-number hook.
#include "motifmemory.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The single-allocation maximum in bytes; 0 means none.
unsigned int singleMaximum = 0;
// Kept for callers that set it; nothing enforces a total.
int totalMaximum = 0;

// The hook and its data are installed as a pair, and the data goes back to the hook unchanged with
// each message number.
MotifMessageFunction messageFunction = nullptr;
void *messageData = nullptr;
// "?" + the digits of an int + "?" + the terminator.
char unknownMessage[16];

}  // namespace

void *MemAlloc(unsigned int size, int count, const char * /*type*/, const char * /*procedure*/,
               const char * /*comment*/) {
  // A negative count has to be refused before the cast below, which would turn it into a huge
  // unsigned value.
  if (count < 0) return nullptr;
  // The product is formed in 64 bits so that the limit test sees its true size: 65536 times 65536
  // is 4294967296 and is refused, where 32-bit arithmetic would wrap to 0.
  uint64_t bytes = uint64_t{size} * uint64_t(count);
  if (bytes > UINT_MAX) return nullptr;
  if (singleMaximum != 0 && bytes > singleMaximum) {
    fputs("MemAlloc: Allocation of maximum-size\n", stderr);
    return nullptr;
  }
  void *block = malloc(size_t(bytes));
  if (block != nullptr) memset(block, 0, size_t(bytes));
  return block;
}

// Unlike MemAlloc, this leaves added bytes unset. When the maximum refuses the size, the old block
// is untouched and still belongs to the caller, as it does when realloc cannot enlarge it.
void *MemRealloc(void *p, unsigned int size, const char * /*comment*/) {
  if (singleMaximum != 0 && size > singleMaximum) {
    fputs("MemRealloc: allocation over maximum size\n", stderr);
    return nullptr;
  }
  return realloc(p, size);
}

void MemFree(void *p, const char * /*comment*/) {
  if (p != nullptr) free(p);
}

void MemFreeZero(void **pp, const char *comment) {
  if (pp == nullptr) return;
  MemFree(*pp, comment);
  *pp = nullptr;
}

char *MemStrdup(const char *s, const char *type, const char *comment) {
  if (s == nullptr) return nullptr;
  size_t length = strlen(s);
  // Keeps length + 1 within an unsigned int, so the cast in the allocation cannot cut off the
  // size.
  if (length >= UINT_MAX) return nullptr;
  char *copy = static_cast<char *>(MemAlloc(unsigned(length + 1), 1, type, "MemStrdup", comment));
  if (copy != nullptr) memcpy(copy, s, length + 1);
  return copy;
}

// A missing string still yields a block of its own, one byte long, so the caller frees the result
// the same way in both cases.
char *NewString(const char *s, const char *comment) {
  return MemStrdup(s != nullptr ? s : "", "char", comment);
}

char *MemStringDuplicate(const char *s) { return MemStrdup(s, nullptr, nullptr); }

void MemCheckForDelete(void * /*p*/, const char * /*comment*/) {}

// Zero and negative values both remove the limit, which keeps the conversion to unsigned from
// producing a huge maximum.
void MemSetSingleMaximum(int maximum) { singleMaximum = maximum > 0 ? unsigned(maximum) : 0; }

void MemSetTotalMaximum(int maximum) { totalMaximum = maximum; }

// ---- Checking and statistics: switched off --------------------------------

namespace {
void reportCheckDisabled() { fputs("MemAlloc: memory-check disabled\n", stderr); }
}  // namespace

void MemPrintAll(void) { fputs("MemPrintAll: memory check disabled\n", stderr); }
void MemStatisticByProcedure(const char *) { reportCheckDisabled(); }
void MemStatisticByName(const char *) { reportCheckDisabled(); }
void MemStatisticBySelection(const char *, const char *, int, int, int, int) { reportCheckDisabled(); }
int MemWatchPointSet(void *, const char *, const char *, int, int, int, int) {
  reportCheckDisabled();
  return -1;
}
void MemWatchPointDelete(int) {}
void MemMemoryConsumption(int *blocks, int *bytes, int *peak) {
  if (blocks != nullptr) *blocks = 0;
  if (bytes != nullptr) *bytes = 0;
  if (peak != nullptr) *peak = 0;
}
int MemCheckIfInvalid(void *) { return -1; }
int MemCheckIfInvalidOffset(void *, unsigned long) { return -1; }
int MemCheckIfInvalidAddress(void *, void *) { return -1; }
int MemGetMemoryForAddress(void *) { return 0; }
int MemGetMemoryInformation(void *, int *, int *, int *, char *, char *, char *, int *) { return 0; }
int MemPrintInformation(void *) { return 0; }
void MemEntireTest(void) {}

// ---- Message-number hook ---------------------------------------------------

void MotifMessageSetFunction(MotifMessageFunction fn, void *data) {
  messageFunction = fn;
  messageData = data;
}

// Text from the hook is passed on as it is, with whatever lifetime the hook gives it. The fallback
// for 12 is "?12?"; the longest one, for -2147483648, takes 14 bytes with its terminator and fits
// the 16 of the buffer. A caller that needs two fallback texts at once must copy the first.
const char *MotifMessage(int msgno) {
  if (messageFunction != nullptr) {
    const char *text = messageFunction(msgno, messageData);
    if (text != nullptr) return text;
  }
  snprintf(unknownMessage, sizeof unknownMessage, "?%d?", msgno);
  return unknownMessage;
}
