// The message object, the repository reader and the message cache.
#include <cstring>

#include "kvtypes.h"
#include "mem.h"
#include "nlconv.h"
#include "nlmsg.h"
#include "optclient.h"
#include "optformats.h"
#include "trace.h"

// Serves numbered messages from a repository file through a small cache, and holds the one global
// object that the message layer shares. nlinit opens the file and takes default formats from its
// header. GetMsg then looks in the cache first and otherwise goes through ReadIndex and ReadMsg,
// which assemble a record chain in the shared message buffer and check it before copying it into a
// cache entry, so the formatting code can walk a cached text without bounds checks. Failures on
// this path are shown by nlShowFailure, which overwrites the same buffer. newNlsGlobalObject must
// have created the instance before nlinit can do its work.
const char nlSeverityLetters[NL_HOOK_COUNT + 1] = "ZTRKIWESL";

const char nlTextErrorLogOpen[] = "\nERQ0110E LogMsg: Unable to open error log file '%s' for output.\n";
const char nlTextSchedLogOpen[] = "ERQ0118E LogSchedMsg: Unable to open schedule log file '%s' for output.\n";

namespace {

// Test flags that choose the code pages of logs, repository and display.
enum {
  TEST_CODE_ANSINLSREPOS = 41,
  TEST_CODE_OEMLOGMSGS = 42,
  TEST_CODE_OEMDISPLAY = 44,
  TEST_CODE_ANSIDISPLAY = 45,
};

NlsGlobalObject nlsGlobalObject;

// Builds the value byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of bytes.
uint32_t littleEndian16(const unsigned char *bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
}

uint32_t littleEndian32(const unsigned char *bytes) {
  return littleEndian16(bytes) | littleEndian16(bytes + 2) << 16;
}

// Settles the flags from the test switches and the client kind as they are now; a later change of
// either has no effect until nlinit runs again.
void setCodePageFlags(NlsGlobalObject *object) {
  object->oemLogMessages = trTestVec[TEST_CODE_OEMLOGMSGS].on ? 1 : 0;
  // This switch works the other way round from the one above: the repository counts as OEM unless
  // the test flag is on.
  object->oemRepository = trTestVec[TEST_CODE_ANSINLSREPOS].on ? 0 : 1;
  // The OEM switch wins when both display switches are on; the client kind decides only when
  // neither is.
  if (trTestVec[TEST_CODE_OEMDISPLAY].on)
    object->oemDisplay = 1;
  else if (trTestVec[TEST_CODE_ANSIDISPLAY].on)
    object->oemDisplay = 0;
  else
    object->oemDisplay = optCurrentClientKind() == ctCLBackup || optCurrentClientKind() == ctCLAdmin ? 1 : 0;
}

void closeRepository(NlsInstanceData *instance) {
  if (instance->repos == nullptr) return;
  std::fclose(instance->repos);
  instance->repos = nullptr;
}

// --- The cache: a circular doubly linked list, most recently used first. ---

void cacheInsertHead(NlsInstanceData *instance, NlsMsg *entry) {
  // The list has no separate tail pointer: the oldest entry is always head->prev. A new entry goes
  // between that tail and the old head, and only moving cacheHead afterwards makes it the newest.
  NlsMsg *head = instance->cacheHead;
  if (head == nullptr) {
    entry->next = entry;
    entry->prev = entry;
  } else {
    entry->next = head;
    entry->prev = head->prev;
    // head->prev must still be the old tail here, so this line has to come before the one that
    // redirects head->prev to the new entry.
    head->prev->next = entry;
    head->prev = entry;
  }
  instance->cacheHead = entry;
}

void cacheUnlink(NlsInstanceData *instance, NlsMsg *entry) {
  // An entry that is its own neighbour is the only one, so the cache becomes empty. The general
  // branch would leave cacheHead pointing at the removed entry.
  if (entry->next == entry) {
    instance->cacheHead = nullptr;
  } else {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    // Taking out the head makes the second most recently used entry the head, which keeps the
    // order of use intact.
    if (instance->cacheHead == entry) instance->cacheHead = entry->next;
  }
  entry->next = nullptr;
  entry->prev = nullptr;
}

// Walks the cache from the head; visited counts the entries passed.
NlsMsg *cacheFind(NlsInstanceData *instance, unsigned msgNum, uint32_t *visited) {
  *visited = 0;
  NlsMsg *entry = instance->cacheHead;
  if (entry == nullptr) return nullptr;
  // The test comes last because the walk starts at the element that also ends it. On a miss,
  // visited therefore equals the number of cached entries, which GetMsg uses instead of keeping a
  // separate counter.
  do {
    ++*visited;
    if (entry->msgNum == msgNum) return entry;
    entry = entry->next;
  } while (entry != instance->cacheHead);
  return nullptr;
}

void cacheEvictOldest(NlsInstanceData *instance) {
  // The cache must not be empty here; GetMsg checks cacheHead before it calls. The trace reads
  // msgNum, so it has to come before the entry is freed.
  NlsMsg *oldest = instance->cacheHead->prev;
  if (Trace[TR_NLS]) trPrintf(TRACE_SRC, "GetMsg: message %u removed from the cache\n", oldest->msgNum);
  cacheUnlink(instance, oldest);
  KVO_FREE(oldest);
}

// --- Reading the repository. ---

// The unit number of message msgNum from the index; -1 after the failure
// message. Numbers outside 1 to 65535 have no index entry.
int ReadIndex(NlsInstanceData *instance, unsigned msgNum, uint32_t *unit) {
  if (msgNum == 0 || msgNum > UINT16_MAX) {
    nlShowFailure("ERQ0106E ReadIndex: Message index not found for message %u.\n", msgNum);
    return -1;
  }
  unsigned char entry[2];
  // The index starts behind the 64-byte header with two bytes per message: message 1 is at offset
  // 64 and message 1823 at 64 + 2 * 1822 = 3708.
  long offset = static_cast<long>(NL_REPOS_UNIT_SIZE) + 2L * (msgNum - 1);
  if (std::fseek(instance->repos, offset, SEEK_SET) != 0 || std::fread(entry, 1, 2, instance->repos) != 2) {
    nlShowFailure("ERQ0105E ReadIndex: Error trying to read index for message %u from repository '%s'.\n",
                  msgNum, instance->reposPath);
    return -1;
  }
  *unit = littleEndian16(entry);
  // Unit numbers start at 1. Rejecting 0 here also keeps unit - 1 in readRecordChain from wrapping
  // around.
  if (*unit == 0) {
    nlShowFailure("ERQ0106E ReadIndex: Message index not found for message %u.\n", msgNum);
    return -1;
  }
  return 0;
}

bool readExactly(FILE *stream, void *buffer, uint32_t length) {
  return length == 0 || std::fread(buffer, 1, length, stream) == length;
}

// Reads the record chain of a message at unit into the message buffer,
// behind the prefix when the severity has one. Returns the bytes assembled
// (prefix included), or -1 after the failure message.
int readRecordChain(NlsInstanceData *instance, unsigned msgNum, uint32_t unit, uint8_t *severity,
                    char *response) {
  // Unit 3, for example, starts at byte 2 * 64 = 128. From there the chain is read sequentially
  // without another seek, so every record must be consumed to its last byte.
  long offset = static_cast<long>(unit - 1) * NL_REPOS_UNIT_SIZE;
  if (std::fseek(instance->repos, offset, SEEK_SET) != 0) {
    nlShowFailure("ERQ0107E ReadMsg: Error trying to read header for message %u from repository '%s'.\n",
                  msgNum, instance->reposPath);
    return -1;
  }
  char *buffer = instance->msgBuffer;
  uint32_t used = 0;
  bool first = true;
  uint32_t header;
  do {
    unsigned char word[2];
    if (!readExactly(instance->repos, word, 2)) {
      nlShowFailure("ERQ0107E ReadMsg: Error trying to read header for message %u from repository '%s'.\n",
                    msgNum, instance->reposPath);
      return -1;
    }
    // A header of 0xD205 splits into: more records follow, severity 5 (W), a response of 1
    // character and 5 bytes of text.
    header = littleEndian16(word);
    uint32_t responseLength = header >> NL_RECORD_RESPONSE_SHIFT & NL_RECORD_RESPONSE_MASK;
    // The length field has three bits, so at most 7 characters and the NUL fill response exactly.
    // A later record that has a response replaces an earlier one; a record without one leaves it
    // alone.
    if (responseLength != 0) {
      if (!readExactly(instance->repos, response, responseLength)) {
        nlShowFailure("ERQ0119E ReadMsg: Error trying to read response string for message %u from "
                      "repository '%s'.\n", msgNum, instance->reposPath);
        return -1;
      }
      response[responseLength] = '\0';
    }
    // Only the first record's severity counts, since the prefix must be in place before any text
    // is stored behind it.
    if (first) {
      *severity = static_cast<uint8_t>(header >> NL_RECORD_SEVERITY_SHIFT & NL_RECORD_SEVERITY_MASK);
      if (nlHasPrefix(*severity)) {
        // The number is cut to its last four digits so that the prefix is always nine characters
        // long: message 21151 of severity E becomes "ERQ1151E ". The NUL written here is
        // overwritten by the first text piece.
        std::snprintf(buffer, NL_MSG_BUFFER_SIZE, "ERQ%04u%c ", msgNum % 10000, nlSeverityLetters[*severity]);
        used = NL_PREFIX_LENGTH;
      }
      first = false;
    }
    uint32_t piece = header & NL_RECORD_TEXT_MASK;
    // The assembled text and its final NUL must fit the message buffer.
    if (used + piece + 1 > NL_MSG_BUFFER_SIZE || !readExactly(instance->repos, buffer + used, piece)) {
      nlShowFailure("ERQ0108E ReadMsg: Error trying to read text for message %u from repository '%s'.\n",
                    msgNum, instance->reposPath);
      return -1;
    }
    used += piece;
  } while (header & NL_RECORD_MORE);
  buffer[used] = '\0';
  return static_cast<int>(used);
}

NlsMsg *sbcsReadMsg(NlsInstanceData *instance, unsigned msgNum, uint32_t unit) {
  uint8_t severity = 0;
  char response[NL_RESPONSE_SIZE] = "";
  int assembled = readRecordChain(instance, msgNum, unit, &severity, response);
  if (assembled < 0) return nullptr;
  uint32_t length = static_cast<uint32_t>(assembled);
  // The kind byte stands behind the prefix, so the check has to skip it. A severity with a prefix
  // gives a length of at least 9, so the subtraction cannot go below zero.
  uint32_t prefix = nlHasPrefix(severity) ? NL_PREFIX_LENGTH : 0;
  if (!nlValidateText(instance->msgBuffer + prefix, length - prefix)) {
    nlShowFailure("ERQ0108E ReadMsg: Error trying to read text for message %u from repository '%s'.\n",
                  msgNum, instance->reposPath);
    return nullptr;
  }
  // The structure and its text share one block, so a single KVO_FREE of the entry releases both.
  // The extra byte holds the final NUL.
  NlsMsg *msg = static_cast<NlsMsg *>(KVO_MALLOC(static_cast<int32_t>(sizeof(NlsMsg) + length + 1)));
  if (msg == nullptr) {
    nlShowFailure("ERQ0109E ReadMsg: Insufficient memory for allocation of message structure.\n");
    return nullptr;
  }
  msg->next = nullptr;
  msg->prev = nullptr;
  msg->msgNum = static_cast<uint16_t>(msgNum);
  msg->severity = severity;
  std::memcpy(msg->response, response, sizeof msg->response);
  msg->text = reinterpret_cast<char *>(msg + 1);
  // Copied by length and not as a string, because an ordered-insert text has NULs inside it.
  std::memcpy(msg->text, instance->msgBuffer, length + 1);
  msg->textLength = length;
  if (nlsGlobalObject.oemRepository) psOEMToAnsi(msg->text);
  return msg;
}

NlsMsg *ReadMsg(NlsInstanceData *instance, unsigned msgNum, uint32_t unit) {
  return sbcsReadMsg(instance, msgNum, unit);
}

// --- Checking a stored text before it is used. ---

// Finds the NUL ending the string at start; the loader's own NUL at
// text[length] ends every string. Returns the offset behind it, 0 when the
// string does not start inside the text.
uint32_t stringEnd(const char *text, uint32_t length, uint32_t start) {
  // A start equal to length is still valid and gives the empty string that ends at the final NUL.
  // With "ab", NUL, "cd" (length 5), start 0 gives 3, start 3 gives 6, and start 6 gives 0.
  if (start > length) return 0;
  const void *nul = std::memchr(text + start, '\0', length - start + 1);
  return static_cast<uint32_t>(static_cast<const char *>(nul) - text) + 1;
}

// Every conversion of a printf-form text must be one the message layer can
// type, without '*' (nothing would pass its argument to the event log).
bool validPrintfText(const char *format) {
  for (const char *p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
    nlConversion conversion;
    if (nlParseConversion(p, false, &conversion) != 0 || conversion.starCount != 0) return false;
    p += conversion.length;
  }
  return true;
}

bool insertTypeMatches(uint8_t type, nlArgClass argClass) {
  switch (type) {
    case NL_INSERT_STRING: return argClass == NL_ARG_STRING;
    case NL_INSERT_INT: return argClass == NL_ARG_INT;
    case NL_INSERT_LONG: return argClass == NL_ARG_LONG;
    case NL_INSERT_DOUBLE: return argClass == NL_ARG_DOUBLE;
    default: return false;
  }
}

// An insert's format holds exactly one conversion, of its value type and
// with as many '*' as the descriptor's extra arguments.
bool validInsertFormat(const char *format, uint8_t extraCount, uint8_t type) {
  int values = 0;
  for (const char *p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
    nlConversion conversion;
    if (nlParseConversion(p, false, &conversion) != 0) return false;
    // Conversions that take no argument are stepped over, so they may stand next to the one that
    // formats the value.
    if (conversion.argClass != NL_ARG_NONE) {
      if (!insertTypeMatches(type, conversion.argClass) || conversion.starCount != extraCount) return false;
      ++values;
    }
    p += conversion.length;
  }
  return values == 1;
}

bool validOrderedText(const char *text, uint32_t length) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  // The limit on the insert count is what keeps the fixed arrays here and in nlOrderedText large
  // enough.
  if (length < 2 || bytes[1] > NL_MAX_INSERTS) return false;
  uint32_t count = bytes[1];
  if (2 + count > length) return false;
  bool seen[NL_MAX_INSERTS] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = bytes[2 + i];
    // The order bytes must be a permutation of 0 to count - 1: with two inserts 1 0 passes, while
    // 1 1 and 0 2 fail. Otherwise a slot of the insert table would stay unset and hold a pointer
    // from an earlier message.
    if (index >= count || seen[index]) return false;
    seen[index] = true;
  }
  uint32_t offset = 2 + count;
  for (uint32_t i = 0; i < count; ++i) {
    // Both descriptor bytes must lie inside the text before they are read; stringEnd then checks
    // the format behind them.
    if (offset + 2 > length) return false;
    uint8_t extraCount = bytes[offset];
    uint8_t type = bytes[offset + 1];
    uint32_t next = stringEnd(text, length, offset + 2);
    if (next == 0 || extraCount > NL_MAX_EXTRA_ARGUMENTS || !validInsertFormat(text + offset + 2, extraCount, type))
      return false;
    offset = next;
  }
  // There is one segment more than there are inserts, as text may stand before the first and
  // behind the last. An empty segment still needs its NUL.
  for (uint32_t i = 0; i <= count; ++i) {
    offset = stringEnd(text, length, offset);
    if (offset == 0) return false;
  }
  return true;
}

}  // namespace

// A stored text (kind byte first, text[length] a NUL) that the formatting
// functions can walk without leaving it.
bool nlValidateText(const char *text, uint32_t length) {
  if (length == 0) return false;
  if (text[0] != NL_TEXT_KIND_ORDERED) return validPrintfText(text + 1);
  return validOrderedText(text, length);
}

bool nlHasPrefix(unsigned severity) { return severity >= NL_SEV_K && severity <= NL_SEV_S; }

void nlDeliver(unsigned severity, const char *text) {
  // A severity beyond the hook table is treated like one without a hook, and the text goes to
  // standard output.
  nlOutputHook_t hook = severity < NL_HOOK_COUNT ? nlsGlobalObject.outputHook[severity] : nullptr;
  if (hook != nullptr)
    hook(text);
  else
    std::printf("%s", text);
}

// The message layer's own failure messages: formatted into the message
// buffer, traced under NLS and delivered through the hook of severity E.
void nlShowFailure(const char *format, ...) {
  NlsInstanceData *instance = nlsGlobalObject.instance;
  // Without an instance there is no buffer to format into, so the failure is dropped silently.
  if (instance == nullptr) return;
  va_list args;
  va_start(args, format);
  // This destroys whatever the message buffer held, including a half-assembled message, so callers
  // must be finished with it and must not pass pointers into it as arguments. The text comes from
  // a literal format and not from GetMsg, so it can be shown while the repository itself is
  // failing.
  std::vsnprintf(instance->msgBuffer, sizeof instance->msgBuffer, format, args);
  va_end(args);
  if (Trace[TR_NLS]) trPrintf(TRACE_SRC, "%s", instance->msgBuffer);
  nlDeliver(NL_SEV_E, instance->msgBuffer);
}

NlsMsg *GetMsg(unsigned msgNum) {
  NlsInstanceData *instance = nlsGlobalObject.instance;
  if (instance == nullptr) return nullptr;
  uint32_t visited = 0;
  NlsMsg *msg = cacheFind(instance, msgNum, &visited);
  if (msg != nullptr) {
    // Unlinking and inserting again makes the hit the most recently used entry. The message stays
    // owned by the cache: callers must not free it, and the pointer is good only until the entry
    // is evicted or flushed.
    cacheUnlink(instance, msg);
    cacheInsertHead(instance, msg);
    return msg;
  }
  // Without an open repository (before nlinit succeeds) nothing can be had.
  if (instance->repos == nullptr) return nullptr;
  uint32_t unit = 0;
  if (ReadIndex(instance, msgNum, &unit) != 0) return nullptr;
  msg = ReadMsg(instance, msgNum, unit);
  if (msg == nullptr) return nullptr;
  if (Trace[TR_NLS]) trPrintf(TRACE_SRC, "GetMsg: message %u read from the repository\n", msgNum);
  // Eviction waits until the new message has been read, so a failed fetch costs no cached entry.
  // With cacheSize 2 and two entries, visited is 2 and the oldest goes. With cacheSize 0 one
  // message is still kept, because the caller needs the returned pointer.
  if (visited >= instance->cacheSize && instance->cacheHead != nullptr) cacheEvictOldest(instance);
  cacheInsertHead(instance, msg);
  return msg;
}

// Invalidates every message pointer that GetMsg has handed out.
void FlushNLSCache(void) {
  NlsInstanceData *instance = nlsGlobalObject.instance;
  if (instance == nullptr) return;
  while (instance->cacheHead != nullptr) {
    NlsMsg *entry = instance->cacheHead;
    cacheUnlink(instance, entry);
    KVO_FREE(entry);
  }
}

// --- The object. ---

NlsGlobalObject *getNlsGlobalObjectHandle(void) { return &nlsGlobalObject; }

NlsInstanceData *newNlsInstanceData(void) {
  // Only the two fields that start at 1 are set below; the rest of the structure relies on the
  // block being zeroed.
  NlsInstanceData *instance = static_cast<NlsInstanceData *>(KVO_CALLOC(1, sizeof(NlsInstanceData)));
  if (instance == nullptr) return nullptr;
  instance->loggingSwitch = 1;
  instance->schedLogLineStart = 1;
  return instance;
}

void destroyNlsInstanceData(NlsInstanceData *instance) {
  if (instance == nullptr) return;
  // Works on the instance it is given, whereas FlushNLSCache always empties the global one.
  while (instance->cacheHead != nullptr) {
    NlsMsg *entry = instance->cacheHead;
    cacheUnlink(instance, entry);
    KVO_FREE(entry);
  }
  if (instance->errorLogName != nullptr) KVO_FREE(instance->errorLogName);
  closeRepository(instance);
  KVO_FREE(instance);
}

NlsGlobalObject *newNlsGlobalObject(const nlOutputHook_t *hooks) {
  // Clears the pointers without releasing what they refer to, so an existing object must go
  // through destroyNlsGlobalObject first.
  std::memset(&nlsGlobalObject, 0, sizeof nlsGlobalObject);
  nlsGlobalObject.nlsObj = newNlsInfoObject();
  initNlsInfoObject(nlsGlobalObject.nlsObj);
  nlsGlobalObject.instance = newNlsInstanceData();
  if (nlsGlobalObject.instance == nullptr) return nullptr;
  // Passing no hooks leaves the table empty, and nlDeliver then prints every message to standard
  // output.
  for (int i = 0; hooks != nullptr && i < NL_HOOK_COUNT; ++i) nlsGlobalObject.outputHook[i] = hooks[i];
  return &nlsGlobalObject;
}

void destroyNlsGlobalObject(void) {
  if (nlsGlobalObject.nlsObj != nullptr) destroyNlsInfoObject(nlsGlobalObject.nlsObj);
  destroyNlsInstanceData(nlsGlobalObject.instance);
  // With both pointers cleared a second call does nothing, and functions that test instance see
  // that the layer is down.
  nlsGlobalObject.nlsObj = nullptr;
  nlsGlobalObject.instance = nullptr;
}

void nlResetErrorLogName(const char *name) {
  NlsInstanceData *instance = nlsGlobalObject.instance;
  // A null name keeps the present one; it does not clear it.
  if (name == nullptr || instance == nullptr) return;
  // The old copy is released before the new one is made, so name must not be the stored
  // errorLogName itself.
  if (instance->errorLogName != nullptr) KVO_FREE(instance->errorLogName);
  instance->errorLogName = nls.str.strDup(name);
}

void SetMsgLoggingMode(uint32_t mode) {
  if (nlsGlobalObject.instance != nullptr) nlsGlobalObject.instance->loggingSwitch = mode;
}

int nlSetNumberSeparators(NlsInfoObject *nlsObj, int numberFormat) {
  static const char separators[6][2] = {
      {',', '.'}, {',', ','}, {' ', ','}, {' ', '.'}, {'.', ','}, {'\'', ','},
  };
  // The value is one-based and the table zero-based: 5 selects row 4, which is '.' for thousands
  // and ',' for decimals.
  if (numberFormat < 1 || numberFormat > 6) return -1;
  nlsObj->thousandsSep = separators[numberFormat - 1][0];
  nlsObj->decimalSep = separators[numberFormat - 1][1];
  nlsObj->decimalSep2 = separators[numberFormat - 1][1];
  return 0;
}

namespace {

// Steps 6 and 7 of nlinit: the repository's default formats, unless the
// user gave the option.
int applyHeaderDefaults(NlsGlobalObject *object, const unsigned char *header) {
  NlsInfoObject *nlsObj = object->nlsObj;
  if (!object->dateFormatFlag) {
    *optDateFormatP() = header[NL_REPOS_DATEFORMAT_BYTE];
    nlsObj->str.setDateFmt(nlsObj);
  }
  if (!object->timeFormatFlag) {
    *optTimeFormatP() = header[NL_REPOS_TIMEFORMAT_BYTE];
    nlsObj->str.setTimeFmt(nlsObj);
  }
  if (!object->numberFormatFlag) {
    *optNumberFormatP() = header[NL_REPOS_NUMBERFORMAT_BYTE];
    // An invalid default is noticed only after the date and time defaults have been taken over,
    // and those stay in effect.
    if (nlSetNumberSeparators(nlsObj, *optNumberFormatP()) != 0) {
      nlShowFailure("ERQ0112E NLInit: Invalid default number format.\n");
      return RC_NLS_INVALID_NUMBER_FORMAT;
    }
  }
  return RC_OK;
}

// Steps 3 to 7 of nlinit, on a closed repository.
int openRepository(NlsGlobalObject *object, NlsInstanceData *instance) {
  const char *path = instance->reposPath;
  instance->repos = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (instance->repos == nullptr) {
    nlShowFailure("ERQ0101E NLInit: Unable to open message repository '%s'.\n", path ? path : "");
    return RC_NLS_REPOSITORY_NOT_OPENED;
  }
  unsigned char header[NL_REPOS_UNIT_SIZE];
  if (!readExactly(instance->repos, header, sizeof header)) {
    nlShowFailure("ERQ0103E NLInit: Error trying to read header record from message repository '%s'.\n", path);
    return RC_NLS_HEADER_NOT_READ;
  }
  // Checked before any header byte is used, so a file of another kind cannot supply default
  // formats.
  if (littleEndian32(header) != NL_REPOS_CONTROL_WORD) {
    nlShowFailure("ERQ0113E NLInit: Message repository '%s' has an invalid control record.\n", path);
    return RC_NLS_INVALID_CONTROL_RECORD;
  }
  // This points at a local array, so it has to be cleared again before the function returns.
  instance->header = header;
  int rc = applyHeaderDefaults(object, header);
  instance->header = nullptr;
  return rc;
}

}  // namespace

int nlinit(const char *reposPath, uint32_t cacheSize, const char *errorLogName) {
  NlsGlobalObject *object = &nlsGlobalObject;
  NlsInstanceData *instance = object->instance;
  if (instance == nullptr) return RC_NLS_REPOSITORY_NOT_OPENED;
  // Has to come before the first fetch, because sbcsReadMsg consults oemRepository for each
  // message it reads.
  setCodePageFlags(object);
  // Only the pointer is kept, and later failure messages print it, so the caller's string must
  // outlive the use of the repository.
  instance->reposPath = reposPath;
  instance->cacheSize = cacheSize;
  nlResetErrorLogName(errorLogName);
  // Cached texts belong to the previous repository and would otherwise be returned for the same
  // numbers after the switch.
  FlushNLSCache();
  closeRepository(instance);
  int rc = openRepository(object, instance);
  // A repository that failed its checks is unusable: every fetch fails.
  if (rc != RC_OK) closeRepository(instance);
  return rc;
}

void nlterm(void) {
  NlsInstanceData *instance = nlsGlobalObject.instance;
  if (instance == nullptr) return;
  if (instance->repos != nullptr) std::fflush(instance->repos);
  // The instance and its cache survive: GetMsg still returns messages that are cached, and gives
  // NULL for others until nlinit opens a repository again.
  closeRepository(instance);
  if (instance->errorLogName != nullptr) {
    KVO_FREE(instance->errorLogName);
    instance->errorLogName = nullptr;
  }
  instance->schedLogStream = nullptr;
}

int nlresponse(unsigned msgNum, char *buffer) {
  NlsMsg *msg = GetMsg(msgNum);
  if (msg == nullptr) return -1;
  // The buffer needs room for NL_RESPONSE_SIZE bytes. It is left untouched when the message cannot
  // be had.
  nls.str.strCpy(buffer, msg->response);
  return 0;
}
