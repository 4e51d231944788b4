// The include/exclude list and the directory and file-system exclude lists.
//
// Every statement goes to the head of its list, so a search from the head
// meets the statement read last first; server statements, read after
// sign-on, therefore come before the statements of the client's files.
#include "inclexcl.h"

#include <cstring>
#include <type_traits>

#include "kvtypes.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "pattern.h"
#include "strutil.h"
#include "trace.h"

namespace {

// The public functions that take an option object test this first, because the code below them
// dereferences both options and privateData without further checks.
bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr;
}

void traceOutOfMemory(void) {
  if (Trace[TR_CONFIG]) trNlsPrintf(TRACE_SRC, NL_CHECKED(21318));
}

// Compiles pattern into program and maps the compiler's codes;
// keepDoubleByte tells whether 176 stays (include/exclude entries) or
// becomes 411 (directory and file-system excludes).
int compilePattern(optionObject *obj, const char *pattern, unsigned char *program, bool keepDoubleByte) {
  size_t used = 0;
  // The caller's program buffer must hold OPT_PATTERN_PROGRAM_SIZE bytes. The length returned in
  // used is not needed, since the entries keep the whole fixed-size buffer.
  int rc = mxCompile(pattern, program, OPT_PATTERN_PROGRAM_SIZE, &used, optSpecialChars(obj), 0);
  if (rc == RC_OK) return RC_OK;
  if (Trace[TR_CONFIG]) trPrintf(TRACE_SRC, "Pattern compilation failed, mxCompile rc= %d\n", rc);
  // Two compiler codes are translated and the separator codes pass unchanged. A double-byte class
  // with keepDoubleByte false falls into the default branch, so it is traced as unknown and
  // returned as RC_OPTION_PATTERN_TOO_LARGE.
  switch (rc) {
    case RC_PATTERN_BUFFER_TOO_SMALL: return RC_OPTION_PATTERN_TOO_LARGE;
    case RC_PATTERN_INCOMPLETE: return RC_OPTION_PATTERN_INCOMPLETE;
    case RC_PATTERN_NO_SEPARATOR_AFTER:
    case RC_PATTERN_NO_SEPARATOR_BEFORE: return rc;
    case RC_PATTERN_DOUBLE_BYTE_CLASS:
      if (keepDoubleByte) return rc;
      [[fallthrough]];
    default:
      if (Trace[TR_CONFIG]) trPrintf(TRACE_SRC, "Unknown error from mxCompile, rc = %d\n", rc);
      return RC_OPTION_PATTERN_TOO_LARGE;
  }
}

// Mode, function and the exact pattern text decide equality. Source and class name are not
// compared, so the same statement from a second source counts as a duplicate and the entry stored
// first keeps its place.
bool isDuplicate(const OptInclExcl *list, const OptInclExcl *entry) {
  for (const OptInclExcl *other = list; other != nullptr; other = other->next)
    if (other->mode == entry->mode && other->function == entry->function &&
        std::strcmp(other->pattern, entry->pattern) == 0)
      return true;
  return false;
}

// mcName is NULL for entries that are not includes, and for an include whose class name could not
// be read.
void freeEntry(OptInclExcl *entry) {
  if (entry->mcName != nullptr) KVO_FREE(entry->mcName);
  if (entry->pattern != nullptr) KVO_FREE(entry->pattern);
  KVO_FREE(entry);
}

// Stores entry at the head of the list; false when it was a duplicate and
// has been freed.
bool storeEntry(optionObject *obj, OptInclExcl *entry) {
  // Ownership of entry passes to this function: after false the caller's pointer is dangling and
  // must not be used.
  clientOptions *options = obj->options;
  if (isDuplicate(options->fileInExList, entry)) {
    freeEntry(entry);
    return false;
  }
  entry->next = options->fileInExList;
  options->fileInExList = entry;
  return true;
}

// Adds an include/exclude entry; *stored tells whether a new entry is the
// list's head afterwards.
int addIncludeExclude(optionObject *obj, int set, const char *pattern, int32_t mode, int32_t function,
                      bool *stored) {
  *stored = false;
  // The pattern is compiled on the stack before anything is allocated, so a bad pattern needs no
  // cleanup. With set other than 1 the call ends there, having only validated the pattern.
  unsigned char program[OPT_PATTERN_PROGRAM_SIZE];
  int rc = compilePattern(obj, pattern, program, true);
  if (rc != RC_OK || set != 1) return rc;
  OptInclExcl *entry = static_cast<OptInclExcl *>(KVO_CALLOC(1, sizeof(OptInclExcl)));
  if (entry != nullptr) entry->pattern = KVO_STRDUP(pattern);
  if (entry == nullptr || entry->pattern == nullptr) {
    // The pattern copy is NULL whenever this branch runs with an entry, so the entry itself is all
    // there is to free.
    if (entry != nullptr) KVO_FREE(entry);
    traceOutOfMemory();
    return RC_NO_MEMORY;
  }
  entry->mode = mode;
  entry->function = function;
  std::memcpy(entry->program, program, sizeof program);
  *stored = storeEntry(obj, entry);
  return RC_OK;
}

// Reads the next (possibly quoted) token of rest into a buffer of its own.
int readQuotedToken(char **rest, char **token) {
  *token = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(std::strlen(*rest) + 1)));
  if (*token == nullptr) {
    traceOutOfMemory();
    return RC_NO_MEMORY;
  }
  (*token)[0] = '\0';
  // The buffer has room for all of rest and its terminator because the token's length is not known
  // beforehand. On success the caller owns the buffer; on failure it is freed and *token is NULL.
  if (GetQuotedToken(rest, *token) == RC_OK) return RC_OK;
  KVO_FREE(*token);
  *token = nullptr;
  return RC_OPTION_QUOTE_ERROR;
}

// Step 5 for an include: the class name, upper-cased, and the line number.
int setClassName(OptInclExcl *entry, char **rest, int32_t lineNumber) {
  char *className = nullptr;
  int rc = readQuotedToken(rest, &className);
  if (rc != RC_OK) return rc;
  nls.str.strUpper(className);
  // The entry takes over the token buffer, and freeEntry releases it later.
  entry->mcName = className;
  entry->lineNumber = lineNumber;
  return RC_OK;
}

// Step 4: a directory or file-system exclude.
int storeExcludeStatement(optionObject *obj, const char *pattern, bool isDirectory, uint8_t source) {
  int rc = optAddExcludeEntry(obj, pattern, isDirectory ? 1 : 0);
  if (rc != RC_OK) return rc;
  // The exclude lists have no duplicate check, so after RC_OK the head is certain to be the new
  // entry and can take the source.
  clientOptions *options = obj->options;
  (isDirectory ? options->dirExList : options->fsExList)->source = source;
  return RC_OK;
}

// Step 5: the other statements.
int storeInclExclStatement(optionObject *obj, const char *pattern, char **rest, int32_t lineNumber,
                           const optionTableEntry *row, uint8_t source) {
  bool stored = false;
  int rc = addIncludeExclude(obj, 1, pattern, row->parm1, row->parm2, &stored);
  // A duplicate also returns RC_OK, but the list's head may then be a different entry. Leaving
  // here keeps that entry's source and class name from being overwritten.
  if (rc != RC_OK || !stored) return rc;
  OptInclExcl *entry = obj->options->fileInExList;
  entry->source = source;
  obj->privateData->hitInclExcl = 1;
  if (row->parm1 != INCL_EXCL_INCLUDE) return RC_OK;
  rc = setClassName(entry, rest, lineNumber);
  if (rc != RC_OK) {
    // The statement is not stored when its class name is unreadable.
    obj->options->fileInExList = entry->next;
    // The entry is still the head, since nothing was added after it was stored, so unlinking it
    // takes one assignment.
    freeEntry(entry);
  }
  return rc;
}

// Removes every entry whose source shares a bit with the mask. With mask 2, sources 2, 1 and 3
// leave only the entry with source 1; an entry with source 0 is never removed.
template <typename Entry>
void removeBySource(Entry **list, uint8_t sourceMask) {
  // link addresses the pointer that leads to the current entry, so the head needs no special case.
  // It advances only past entries that stay; after a removal it already leads to the next one.
  Entry **link = list;
  while (*link != nullptr) {
    Entry *entry = *link;
    if ((entry->source & sourceMask) == 0) {
      link = &entry->next;
      continue;
    }
    *link = entry->next;
    // The choice must be made at compile time, because freeEntry does not accept the other entry
    // type.
    if constexpr (std::is_same_v<Entry, OptInclExcl>) {
      freeEntry(entry);
    } else {
      if (entry->pattern != nullptr) KVO_FREE(entry->pattern);
      KVO_FREE(entry);
    }
  }
}

}  // namespace

// The characters are set up on the first call and cached in privateData, so compiling and matching
// use the same set. The object must already have passed isComplete.
mxSpecialChars optSpecialChars(optionObject *obj) {
  optPrivate *privateData = obj->privateData;
  if (!privateData->gotSpecChars) {
    mxSpecialChars chars;
    mxSetSpecialChars(MX_STYLE_UNIX, &chars);
    std::memcpy(&privateData->specialChars, &chars, sizeof chars);
    privateData->gotSpecChars = 1;
  }
  mxSpecialChars chars;
  std::memcpy(&chars, &privateData->specialChars, sizeof chars);
  return chars;
}

// ---- Statements ----------------------------------------------------------------------------

int optInclExclStatement(optionObject *obj, char *rest, char *, int32_t lineNumber, const optionTableEntry *row,
                         int set, uint8_t source) {
  if (!isComplete(obj) || rest == nullptr || row == nullptr) return RC_BAD_PARAMETER;
  char *pattern = nullptr;
  int rc = readQuotedToken(&rest, &pattern);
  if (rc != RC_OK) return rc;
  // The length is checked before set is looked at, so an overlong pattern is refused even when
  // nothing would be stored. A pattern of exactly OPT_PATTERN_MAX_LENGTH is already too long.
  if (nls.str.strLen(pattern) >= OPT_PATTERN_MAX_LENGTH)
    rc = RC_OPTION_INVALID;
  else if (set != 1)
    rc = RC_OK;
  else if (row->id == OPT_EXCLUDE_DIR || row->id == OPT_EXCLUDE_FS)
    rc = storeExcludeStatement(obj, pattern, row->id == OPT_EXCLUDE_DIR, source);
  else
    rc = storeInclExclStatement(obj, pattern, &rest, lineNumber, row, source);
  // The token is freed on every path from here, as the entries keep their own copy or only the
  // compiled program.
  KVO_FREE(pattern);
  return rc;
}

// ---- Entries -------------------------------------------------------------------------------

int optAddIncludeExcludeEntry(optionObject *obj, int set, const char *pattern, int32_t mode, int32_t function) {
  if (!isComplete(obj) || pattern == nullptr) return RC_BAD_PARAMETER;
  bool stored = false;
  int rc = addIncludeExclude(obj, set, pattern, mode, function, &stored);
  // stored is false after an error, for a duplicate and when set is not 1; in those cases the head
  // is not this call's entry.
  if (stored && mode == INCL_EXCL_INCLUDE) {
    OptInclExcl *entry = obj->options->fileInExList;
    // An include added without a statement gets an empty class name, so stored includes have a
    // non-NULL mcName either way.
    entry->mcName = KVO_STRDUP("");
    if (entry->mcName == nullptr) {
      obj->options->fileInExList = entry->next;
      freeEntry(entry);
      traceOutOfMemory();
      return RC_NO_MEMORY;
    }
  }
  return rc;
}

int optAddExcludeEntry(optionObject *obj, const char *pattern, int isDirectory) {
  if (!isComplete(obj) || pattern == nullptr) return RC_BAD_PARAMETER;
  unsigned char program[OPT_PATTERN_PROGRAM_SIZE];
  int rc = compilePattern(obj, pattern, program, false);
  if (rc != RC_OK) return rc;
  // The zeroed entry keeps only the compiled program: its pattern stays NULL and its source 0
  // until storeExcludeStatement sets the source.
  OptDirExcl *entry = static_cast<OptDirExcl *>(KVO_CALLOC(1, sizeof(OptDirExcl)));
  if (entry == nullptr) {
    traceOutOfMemory();
    return RC_NO_MEMORY;
  }
  std::memcpy(entry->program, program, sizeof program);
  OptDirExcl **list = isDirectory ? &obj->options->dirExList : &obj->options->fsExList;
  entry->next = *list;
  *list = entry;
  return RC_OK;
}

int optAddDirExcludeEntry(optionObject *obj, const char *pattern) { return optAddExcludeEntry(obj, pattern, 1); }

int optAddFsExcludeEntry(optionObject *obj, const char *pattern) { return optAddExcludeEntry(obj, pattern, 0); }

// ---- Queries and removal -------------------------------------------------------------------

int optCheckFsExclude(optionObject *obj, const char *fileSystemName) {
  // RC_OK is the answer for a match and also for a missing name or incomplete object.
  // OPT_FS_NOT_EXCLUDED means the whole list, possibly empty, was searched without a match.
  if (!isComplete(obj) || fileSystemName == nullptr) return RC_OK;
  mxSpecialChars chars = optSpecialChars(obj);
  for (const OptDirExcl *entry = obj->options->fsExList; entry != nullptr; entry = entry->next)
    if (mxMatch(entry->program, fileSystemName, chars) == 1) return RC_OK;
  return OPT_FS_NOT_EXCLUDED;
}

// sourceMask is a set of bits, so one call can drop the entries of several sources; a mask of 0
// removes nothing.
int optTypeFreeOptions(optionObject *obj, uint8_t sourceMask) {
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  clientOptions *options = obj->options;
  removeBySource(&options->fileInExList, sourceMask);
  removeBySource(&options->dirExList, sourceMask);
  removeBySource(&options->fsExList, sourceMask);
  removeBySource(&options->dfsFileInExList, sourceMask);
  removeBySource(&options->dfsDirExList, sourceMask);
  return RC_OK;
}
