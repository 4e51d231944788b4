// cuLogEvent: the message is formatted into a work buffer by the message
// layer, which also writes the insert items in front of the text; the verb
// is built in a buffer of its own, sent and freed, or handed to the
// session's event cache, which takes ownership.
#include "eventlog.h"

#include <cstdarg>
#include <cstring>

#include "mem.h"
#include "nlmsg.h"
#include "session.h"
#include "signonverbs.h"
#include "trace.h"
#include "verbheader.h"

namespace {

constexpr size_t PREFIX_CHARACTERS = 8;  // "ERQnnnnX"

// Step 2: whether the message may go to the server at all.
bool serverTakes(Sess_o *sess, unsigned msgNum) {
  return sess != nullptr && sess->sessTestFuncMap(sess, FUNC_LATER_LEVEL) &&
         sess->sessTestEventVector(sess, static_cast<uint16_t>(msgNum));
}

void traceRecord(const NlsLogRecord &record, int recordLength) {
  if (!Trace[TR_EVENT]) return;
  trPrintf(TRACE_SRC, "return from nlLogPrintf:\n");
  trPrintf(TRACE_SRC, "   msg length : %5.5d\n", recordLength);
  trPrintf(TRACE_SRC, "   arg num    : %5.5u\n", static_cast<unsigned>(record.insertCount));
  trPrintf(TRACE_SRC, "   msg size   : %5.5u\n", static_cast<unsigned>(record.textLength));
  trPrintf(TRACE_SRC, "   severity   : %u\n", static_cast<unsigned>(record.severityCode));
}

// Step 6: the EventLog verb around the record, in a buffer of its own.
unsigned char *buildEventLog(const NlsLogRecord &record, const unsigned char *work, uint32_t recordLength) {
  auto *verb = static_cast<unsigned char *>(KVO_CALLOC(1, EVENT_LOG_FIXED_SIZE + EVENT_LOG_RECORD_MAX));
  if (verb == nullptr) return nullptr;
  uint32_t textLength = record.textLength <= recordLength ? record.textLength : recordLength;
  uint32_t itemLength = recordLength - textLength;
  verbheader::putHeader(verb, EVENT_LOG_FIXED_SIZE + recordLength, VERB_EVENT_LOG);
  SetTwo(verb + 4, static_cast<uint16_t>(record.msgNum));
  verb[6] = record.severityCode;
  SetTwo(verb + 7, record.insertCount);
  verb[9] = EVENT_LOG_CODE_SET;
  SetTwo(verb + 10, 0);
  SetTwo(verb + 12, static_cast<uint16_t>(itemLength));
  SetTwo(verb + 14, static_cast<uint16_t>(itemLength));
  SetTwo(verb + 16, static_cast<uint16_t>(textLength));
  std::memcpy(verb + EVENT_LOG_FIXED_SIZE, work, recordLength);
  return verb;
}

// Step 5: message 14999 with the prefix of the message that did not fit.
void logTooLong(int flags, Sess_o *sess, const NlsLogRecord &record, const unsigned char *work,
                uint32_t recordLength) {
  char prefix[PREFIX_CHARACTERS + 1] = {};
  uint32_t textStart = recordLength - (record.textLength <= recordLength ? record.textLength : recordLength);
  uint32_t available = recordLength - textStart;
  std::memcpy(prefix, work + textStart, available < PREFIX_CHARACTERS ? available : PREFIX_CHARACTERS);
  cuLogEvent(flags, sess, EVENT_LOG_TOO_LONG_MSG, static_cast<const char *>(prefix));
  if (Trace[TR_EVENT])
    trPrintf(TRACE_SRC, "unable to log msg %d size %d to server: too long\n", static_cast<int>(record.msgNum),
             static_cast<int>(recordLength));
}

int sendOrCache(int flags, Sess_o *sess, unsigned char *verb) {
  if ((flags & EVENT_CACHE) != 0) return sess->sessCacheEvent(sess, verb);
  int rc = sess->sessSendVerb(sess, verb);
  KVO_FREE(verb);
  return rc;
}

}  // namespace

int cuLogEvent(int flags, Sess_o *sess, unsigned msgNum, ...) {
  // 1.
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "Enter function: cuLogEvent\n");
  // 2.
  if (!serverTakes(sess, msgNum)) flags &= ~EVENT_SEND;
  // 3.
  auto *work = static_cast<unsigned char *>(KVO_MALLOC(EVENT_LOG_WORK_SIZE));
  if (work == nullptr) return RC_NO_MEMORY;
  NlsLogRecord record = {};
  record.msgNum = static_cast<uint16_t>(msgNum);
  record.flags = static_cast<uint8_t>(flags & ~EVENT_CACHE);
  va_list args;
  va_start(args, msgNum);
  int recordLength = nlLogPrintf(&record, work, EVENT_LOG_WORK_SIZE, args);
  va_end(args);
  int rc = RC_OK;
  if (recordLength == 0) {
    // 4.
    if (Trace[TR_EVENT]) trPrintf(TRACE_SRC, "nlLogPrint() returned zero size.\n ");
    rc = RC_EVENT_EMPTY;
  } else if (recordLength > EVENT_LOG_RECORD_MAX) {
    // 5.
    logTooLong(flags, sess, record, work, static_cast<uint32_t>(recordLength));
    rc = RC_EVENT_TOO_LONG;
  } else {
    // 6.
    traceRecord(record, recordLength);
    if ((flags & EVENT_SEND) != 0) {
      unsigned char *verb = buildEventLog(record, work, static_cast<uint32_t>(recordLength));
      rc = verb != nullptr ? sendOrCache(flags, sess, verb) : static_cast<int>(RC_NO_MEMORY);
    }
  }
  KVO_FREE(work);
  return rc;
}
