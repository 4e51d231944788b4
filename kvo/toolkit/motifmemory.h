// The object memory of the graphical toolkit and the message-number hook.
//
// Every graphical object is allocated through MemAlloc: blocks come from the
// system allocator filled with zero bytes, or NULL when memory runs out (or a
// single-allocation maximum forbids them); nothing here throws. The checking
// and statistics functions are switched off and answer as such.
#pragma once

// Allocates size * count zero bytes; NULL when the system allocator fails,
// when the product does not fit an unsigned int, or when it exceeds the
// single-allocation maximum (then a line goes to standard error). The three
// tags name the allocated type, the allocating routine and a comment; they
// are accepted and not stored.
void *MemAlloc(unsigned int size, int count, const char *type, const char *procedure, const char *comment);
void *MemRealloc(void *p, unsigned int size, const char *comment);
void MemFree(void *p, const char *comment);
// Frees the block that *pp points to and sets *pp to NULL.
void MemFreeZero(void **pp, const char *comment);
char *MemStrdup(const char *s, const char *type, const char *comment);
// A copy of s; an empty string for NULL; NULL when memory runs out.
char *NewString(const char *s, const char *comment);
char *MemStringDuplicate(const char *s);
// Called by every destructor before it deletes a sub-object; does nothing.
void MemCheckForDelete(void *p, const char *comment);

// 0 (the start value) means no maximum.
void MemSetSingleMaximum(int maximum);
// Stored and never read.
void MemSetTotalMaximum(int maximum);

// Memory checking and statistics, switched off.
void MemPrintAll(void);
void MemStatisticByProcedure(const char *procedure);
void MemStatisticByName(const char *name);
void MemStatisticBySelection(const char *procedure, const char *name, int a, int b, int c, int d);
int MemWatchPointSet(void *p, const char *procedure, const char *name, int a, int b, int c, int d);
void MemWatchPointDelete(int watchPoint);
void MemMemoryConsumption(int *blocks, int *bytes, int *peak);
int MemCheckIfInvalid(void *p);
int MemCheckIfInvalidOffset(void *p, unsigned long offset);
int MemCheckIfInvalidAddress(void *start, void *end);
int MemGetMemoryForAddress(void *p);
int MemGetMemoryInformation(void *p, int *size, int *count, int *line, char *type, char *procedure, char *comment,
                            int *serial);
int MemPrintInformation(void *p);
void MemEntireTest(void);

// The function that turns a message number into its text, with the data
// given when it was installed; it may return NULL for a number it lacks.
typedef const char *(*MotifMessageFunction)(int msgno, void *data);

void MotifMessageSetFunction(MotifMessageFunction fn, void *data);
// The installed function's text, or "?<number>?" in one static buffer that
// stays valid until the next such call.
const char *MotifMessage(int msgno);

// Grows a list of count pointers to *capacity + step entries: a zero-filled
// block from MemAlloc (tagged with type, procedure and comment) that takes
// the old entries, the old block freed. 1 on success; 0 when memory runs out,
// and then the list stays as it was.
template <class T>
int MemGrowList(T ***list, int count, int *capacity, int step, const char *type, const char *procedure,
                const char *comment) {
  int larger = *capacity + step;
  T **grown = static_cast<T **>(MemAlloc(unsigned(sizeof(T *)), larger, type, procedure, comment));
  if (grown == nullptr) return 0;
  for (int i = 0; i < count; i++) grown[i] = (*list)[i];
  MemFree(*list, "smaller list");
  *list = grown;
  *capacity = larger;
  return 1;
}
