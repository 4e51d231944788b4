// The message object: the message repository, its cache and message output.
//
// Every user-visible text is a numbered message of the repository file
// (kvcameng.txt for English). The repository is read on demand; the most
// recently used messages are kept, already assembled and with their
// message-number prefix, in a small cache. A message is formatted with the
// caller's arguments (printf-style, or with ordered inserts that a
// translation may rearrange) and delivered through the front end's output
// hook for its severity, to a stream, into a caller's buffer, or as a typed
// record for the server's event log. Messages of severity W and above are
// also appended to the error log.
//
// Repository file (64-byte units, 16-bit numbers little-endian):
//   unit 1       header: bytes 0-3 control word "1R3V" (0x56335231 read as
//                a little-endian number), byte 20 default DATEFORMAT, 21
//                default TIMEFORMAT, 22 default NUMBERFORMAT;
//   from unit 2  index: the 16-bit unit number of message n at offset
//                64 + 2(n-1); 0 means no such message;
//   messages     each starts at (unit-1)*64 and is a chain of records
//                {16-bit header, response string, text piece}; header bits:
//                15 more records follow, 12-14 severity, 9-11 response
//                length, 0-8 text piece length.
// Message text: byte 0 is the kind. Not 0: a printf format follows. 0: an
// ordered-insert text: insert count n, n order bytes, n descriptors {extra
// int count, value type, format}, n+1 segments, every string NUL-terminated.
//
// Single-threaded: the message buffer, the insert scratch area and the cache
// are shared by every caller, so a returned text or a hook's argument is
// valid only until the next message is formatted.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "nls.h"

enum {
  NL_MSG_BUFFER_SIZE = 3584,      // message buffer; callers' buffers hold as much
  NL_INSERT_SCRATCH_SIZE = 3584,  // the formatted inserts of one message
  NL_INSERT_TABLE_SIZE = 31,
  NL_HOOK_COUNT = 9,              // one output hook per severity 0 to 8
  NL_PREFIX_LENGTH = 9,           // "ERQnnnnX "
  NL_RESPONSE_SIZE = 8,           // up to 7 characters and a NUL
  NL_MAX_INSERTS = 15,
  NL_MAX_EXTRA_ARGUMENTS = 2,     // '*' width and precision of one insert
};

// The repository file format.
enum : uint32_t {
  NL_REPOS_UNIT_SIZE = 64,
  NL_REPOS_CONTROL_WORD = 0x56335231,  // "1R3V" in file order
  NL_REPOS_DATEFORMAT_BYTE = 20,
  NL_REPOS_TIMEFORMAT_BYTE = 21,
  NL_REPOS_NUMBERFORMAT_BYTE = 22,
  NL_RECORD_MORE = 0x8000,
  NL_RECORD_SEVERITY_SHIFT = 12,
  NL_RECORD_SEVERITY_MASK = 0x7,
  NL_RECORD_RESPONSE_SHIFT = 9,
  NL_RECORD_RESPONSE_MASK = 0x7,
  NL_RECORD_TEXT_MASK = 0x1FF,
  NL_MAX_RECORD_TEXT = 511,
  NL_TEXT_KIND_ORDERED = 0,
  NL_TEXT_KIND_PRINTF = 1,  // any kind byte but 0 means a printf format
};

// Value types of an ordered insert (x86-64: type 2 is read as long).
enum nlInsertType : uint8_t {
  NL_INSERT_STRING = 0,
  NL_INSERT_INT = 1,
  NL_INSERT_LONG = 2,
  NL_INSERT_DOUBLE = 3,
};

// Severities; the index of the output hooks and of the letters "ZTRKIWESL".
// The repository holds 0 to 7; 8 exists only as a hook index.
enum nlSeverity : uint8_t {
  NL_SEV_Z = 0, NL_SEV_T = 1, NL_SEV_R = 2, NL_SEV_K = 3, NL_SEV_I = 4,
  NL_SEV_W = 5, NL_SEV_E = 6, NL_SEV_S = 7, NL_SEV_L = 8,
};
extern const char nlSeverityLetters[NL_HOOK_COUNT + 1];

// A front end's output hook: receives the finished text, prefix included,
// and must not keep the pointer. Its result is ignored.
typedef int (*nlOutputHook_t)(const char *text);

// One cached message, allocated in one block with its text.
struct NlsMsg {
  NlsMsg *next;  // the cache's circular doubly linked list
  NlsMsg *prev;
  uint16_t msgNum;
  uint8_t severity;
  char response[NL_RESPONSE_SIZE];
  char *text;           // prefix when the severity has one, the assembled text, NUL
  uint32_t textLength;  // bytes of text before the final NUL (inner NULs included)
};

struct NlsInstanceData {
  NlsMsg *cacheHead;  // most recently used, or NULL when the cache is empty
  FILE *errorLogStream;
  FILE *schedLogStream;
  FILE *repos;
  const char *reposPath;  // the caller's pointer, kept and not copied
  char msgBuffer[NL_MSG_BUFFER_SIZE];
  uint32_t cacheSize;
  char *errorLogName;      // owned copy, or NULL
  unsigned char *header;   // the repository header while nlinit runs
  uint32_t loggingSwitch;  // 0 stops all copying to the error and schedule logs
  char insertScratch[NL_INSERT_SCRATCH_SIZE];
  char *insertTable[NL_INSERT_TABLE_SIZE];
  uint32_t errorLogOpenFailureReported;
  uint32_t errorLogPruned;
  uint32_t schedLogLineStart;
};

struct NlsGlobalObject {
  uint32_t schedulerFlag;  // 1 while the scheduler runs: messages go to the schedule log too
  uint32_t suppressFlag;   // not 0: the buffer and stream output functions do nothing
  uint32_t numberFormatFlag;  // 1 when the user gave NUMBERFORMAT
  uint32_t dateFormatFlag;    // 1 when the user gave DATEFORMAT
  uint32_t timeFormatFlag;    // 1 when the user gave TIMEFORMAT
  nlOutputHook_t outputHook[NL_HOOK_COUNT];
  NlsInfoObject *nlsObj;
  uint32_t oemLogMessages;  // code-page flags kept for other platforms
  uint32_t oemRepository;
  uint32_t oemDisplay;
  NlsInstanceData *instance;
};

// The record that nlLogPrintf fills for the server's event log.
struct NlsLogRecord {
  uint16_t msgNum;       // in
  uint16_t textLength;   // out: includes the prefix when there is one
  uint8_t severityCode;  // out: T 7, I 2, W 3, E 4, S 5, every other 0
  uint8_t insertCount;   // out
  uint8_t flags;         // in: NL_LOG_*
};

enum : uint8_t {
  NL_LOG_NEWLINE = 1,   // end the shown and logged text with a newline
  NL_LOG_STDOUT = 2,    // also write the text to standard output
  NL_LOG_ERRORLOG = 4,  // also append it to the error log
  NL_LOG_ITEMS = 8,     // build insert items, fill severity code and insert count
  NL_LOG_HOOK = 32,     // also deliver it through the severity's output hook
};

// Types of the insert items in front of an event-log text.
enum : uint16_t {
  NL_ITEM_CHAR = 1,
  NL_ITEM_SHORT = 2,
  NL_ITEM_LONG = 3,
  NL_ITEM_STRING = 5,
  NL_ITEM_HEAD_LENGTH = 4,
};

// The error-log and schedule-log failures shown by the log writers.
extern const char nlTextErrorLogOpen[];  // ERQ0110E, with the log's base name
extern const char nlTextSchedLogOpen[];  // ERQ0118E, with the log's base name

// Object and repository.
NlsGlobalObject *getNlsGlobalObjectHandle(void);
NlsGlobalObject *newNlsGlobalObject(const nlOutputHook_t *hooks);
void destroyNlsGlobalObject(void);
NlsInstanceData *newNlsInstanceData(void);
void destroyNlsInstanceData(NlsInstanceData *instance);
int nlinit(const char *reposPath, uint32_t cacheSize, const char *errorLogName);
void nlterm(void);
void nlResetErrorLogName(const char *name);
void SetMsgLoggingMode(uint32_t mode);
int nlresponse(unsigned msgNum, char *buffer);
void FlushNLSCache(void);

// Stores NUMBERFORMAT value 1 to 6 as thousands and decimal separators of the
// locale object; -1 (nothing stored) for any other value.
int nlSetNumberSeparators(NlsInfoObject *nlsObj, int numberFormat);

// Message output. Buffers given by callers hold NL_MSG_BUFFER_SIZE bytes.
int nlprintf(unsigned msgNum, ...);
int nlvfprintf(FILE *stream, unsigned msgNum, va_list args);
int nlfprintf(FILE *stream, unsigned msgNum, ...);
int nlcprintf(unsigned msgNum, ...);
int nlsprintf(char *buffer, unsigned msgNum, ...);
int nlvsprintf(char *buffer, unsigned msgNum, va_list args);
// Formats like nlvsprintf without copying the text to any log; *fetched
// (when given) receives the message. 0 when it cannot be had.
int nlvsformat(char *buffer, unsigned msgNum, va_list args, const NlsMsg **fetched);
int nlMessage(unsigned msgNum, char *buffer, ...);
char *nlmessage(unsigned msgNum, ...);
int nlLogPrintf(NlsLogRecord *record, unsigned char *output, uint32_t available, va_list args);
void nlapimsg(unsigned msgNum, char *buffer);

// The pieces the output functions share.
NlsMsg *GetMsg(unsigned msgNum);
int nlOrderInsert(char *destination, uint32_t capacity, const char *text, va_list *args);
int nlFormatMessage(char *destination, const NlsMsg *msg, va_list *args);
int nlInsertItem(unsigned char *item, uint16_t type, const char *string, uint32_t number);
uint32_t nlInsertItemLength(uint16_t type, const char *string);
void nlDeliver(unsigned severity, const char *text);
void nlShowFailure(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool nlHasPrefix(unsigned severity);
bool nlValidateText(const char *text, uint32_t length);
