// Event logging: a client message copied into the server's activity log
// with the EventLog verb.
#pragma once

#include <cstdint>

struct Sess_o;

enum {
  VERB_EVENT_LOG = 224,
  EVENT_LOG_FIXED_SIZE = 30,
  EVENT_LOG_RECORD_MAX = 3000,  // the longest record the server's log takes
  EVENT_LOG_WORK_SIZE = 7164,   // where the message is formatted first
  EVENT_LOG_CODE_SET = 21,      // the texts travel as the client holds them
  EVENT_LOG_TOO_LONG_MSG = 14999,
};

// Flags of cuLogEvent beside the message layer's own (NL_LOG_*).
enum : int {
  EVENT_SEND = 0x08,   // send to the server (kept only when the session and the server take it)
  EVENT_CACHE = 0x10,  // hand the verb to the session's event cache instead of sending it now
};

// Formats message msgNum with its inserts and, with EVENT_SEND, sends it to
// the server (or caches it with EVENT_CACHE). EVENT_SEND stays only when a
// session is given, the server's function map has bit 6 and the session's
// event vector takes the message. Returns 0 when nothing is sent, the send
// or cache result, 616 when the message formats to nothing, 623 when its
// record is longer than 3000 bytes (message 14999 goes in its place), 102
// without memory (nothing is then sent or cached).
int cuLogEvent(int flags, Sess_o *sess, unsigned msgNum, ...);
