// The scheduler's verbs. Every verb the client sends here is built in a
// buffer of its own; CSQryPendResp, the schedule listing and the contact
// are received into the session's verb buffer, a ConfirmResp into a small
// buffer of its own.
#include "schedverbs.h"

#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "hostlookup.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "session.h"
#include "signon.h"
#include "strutil.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbheader.h"

namespace {

constexpr uint32_t END_TXN_SIZE = 6;
constexpr uint32_t CONFIRM_RESP_SIZE = 5;
constexpr uint8_t REASON_LIST_END = 2;
constexpr size_t NODE_NAME_MAXIMUM = SCHED_CONTACT_NODE_SIZE - 1;
constexpr size_t PEER_ADDRESS_SIZE = 64;
// Room behind a sent verb's fixed part: a schedule name and a node name.
constexpr size_t SCHEDULE_TEXTS_ROOM = size_t{SCHED_PENDING_NAME_SIZE} + SCHED_CONTACT_NODE_SIZE;

// The words of the pending schedule's actions 0 to 6.
const char *const actionWords[SCHED_ACTION_HIGHEST + 1] = {"Incremental", "Selective", "Archive", "Restore",
                                                           "Retrieve",    "Macro",     "Command"};
// The messages whose texts name the actions of a schedule listing.
const unsigned actionMessages[SCHED_ACTION_HIGHEST + 1] = {11041, 11042, 11043, 11139, 11140, 11169, 11170};

using verbheader::isShortFormAnswer;
using verbheader::putHeader;
using verbheader::receivedCode;
using verbheader::receivedLength;

uint8_t codeSetOf(Sess_o *sess) { return sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET); }

const char *textOrEmpty(const char *text) { return text != nullptr ? text : ""; }

// A received text of the pair at pairOffset, converted into the client's
// code set and kept with a terminating zero in field (capacity bytes).
// False when the pair reaches beyond the verb or the text does not fit.
bool takeText(const unsigned char *verb, uint32_t pairOffset, uint32_t areaStart, uint8_t codeSet, char *field,
              size_t capacity) {
  uint32_t verbLength = receivedLength(verb);
  uint32_t offset = GetTwo(verb + pairOffset);
  uint32_t length = GetTwo(verb + pairOffset + 2);
  if (verbLength < areaStart || offset + length > verbLength - areaStart || length >= capacity) return false;
  std::memcpy(field, verb + areaStart + offset, length);
  field[length] = '\0';
  Cvt2ClientCS(codeSet, field, static_cast<int>(length));
  return true;
}

// A text of the client's own (an action's word or message) into a field of
// capacity bytes, cut to fit.
void copyLocalText(char *field, size_t capacity, const char *text) {
  size_t length = strnlen(text, capacity - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// A verb under construction in a buffer of its own: texts are appended to
// the variable area, upper-cased and converted, and their pairs written.
struct SchedVerbWriter {
  unsigned char *verb;
  uint32_t fixedSize;
  uint32_t areaLength;
  uint8_t codeSet;
};

void addText(SchedVerbWriter *writer, uint32_t pairOffset, const char *text, uint32_t length) {
  char *at = reinterpret_cast<char *>(writer->verb + writer->fixedSize + writer->areaLength);
  std::memcpy(at, text, length);
  MemUpper(at, static_cast<int>(length));
  Cvt2ServerCS(writer->codeSet, at, static_cast<int>(length));
  SetTwo(writer->verb + pairOffset, static_cast<uint16_t>(writer->areaLength));
  SetTwo(writer->verb + pairOffset + 2, static_cast<uint16_t>(length));
  writer->areaLength += length;
}

uint32_t finish(SchedVerbWriter *writer, uint8_t code) {
  uint32_t length = writer->fixedSize + writer->areaLength;
  putHeader(writer->verb, length, code);
  return length;
}

// The node name (key 5) and its length; false when it is longer than a
// node name can be.
bool nodeOf(Sess_o *sess, const char **node, uint32_t *length) {
  *node = textOrEmpty(sess->sessGetString(sess, SESS_KEY_NODE));
  size_t found = strnlen(*node, NODE_NAME_MAXIMUM + 1);
  *length = static_cast<uint32_t>(found);
  return found <= NODE_NAME_MAXIMUM;
}

// ---- CSQryPending and CSQryPendResp ------------------------------------------------------

void fillPending(const unsigned char *verb, schedPending_t *pending) {
  std::memcpy(&pending->windowStart, verb + 12, sizeof pending->windowStart);
  pending->valueA = GetFour(verb + 19);
  pending->valueB = GetFour(verb + 23);
  uint32_t action = GetFour(verb + 27);
  copyLocalText(pending->actionName, sizeof pending->actionName, actionWords[action]);
}

void fillOverrides(const unsigned char *verb, schedPending_t *pending) {
  pending->maxCmdRetries = static_cast<int16_t>(GetTwo(verb + 39));
  pending->retryPeriod = static_cast<int16_t>(GetTwo(verb + 41));
  pending->querySchedPeriod = static_cast<int16_t>(GetTwo(verb + 43));
  pending->serverMode = GetFour(verb + 45);
}

// ---- CSStartOp, CSResults and their ConfirmResp --------------------------------------------

// The two verbs the server answers with ConfirmResp, for their messages.
enum class ConfirmedVerb { startOp, results };

void logConfirmSendFailed(ConfirmedVerb which, int rc) {
  if (which == ConfirmedVerb::startOp)
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20454, rc));
  else
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20451, rc));
}

void logConfirmReceiveFailed(ConfirmedVerb which, int rc) {
  if (which == ConfirmedVerb::startOp)
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20455, rc));
  else
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20452, rc));
}

void logConfirmWrongVerb(ConfirmedVerb which, const unsigned char *answer) {
  int code = static_cast<int>(receivedCode(answer));
  if (which == ConfirmedVerb::startOp)
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20456, code));
  else
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20453, code));
  trLogVerb(answer);
}

// Builds the fields both verbs share: the schedule name and its date, then
// the node; fixedSize tells where the variable area starts. 0, or 109 when
// the record's name or the node name cannot be sent.
int buildScheduleVerb(Sess_o *sess, const schedPending_t *pending, unsigned char *verb, uint32_t fixedSize,
                      uint8_t code, uint32_t *length) {
  const char *node = nullptr;
  uint32_t nodeLength = 0;
  size_t nameLength = strnlen(pending->name, sizeof pending->name);
  if (!nodeOf(sess, &node, &nodeLength) || nameLength >= sizeof pending->name) return RC_BAD_PARAMETER;
  SchedVerbWriter writer = {verb, fixedSize, 0, codeSetOf(sess)};
  addText(&writer, 8, pending->name, static_cast<uint32_t>(nameLength));
  std::memcpy(verb + 12, &pending->windowStart, sizeof pending->windowStart);
  addText(&writer, 4, node, nodeLength);
  *length = finish(&writer, code);
  return 0;
}

// Sends a verb built by the caller and reads the server's ConfirmResp into
// a buffer of its own: 0 for yes, 306 for no, 136 for another answer.
int sendConfirmed(Sess_o *sess, unsigned char *verb, ConfirmedVerb which) {
  int rc = sess->sessSendVerb(sess, verb);
  if (rc != 0) {
    logConfirmSendFailed(which, rc);
    return rc;
  }
  unsigned char answer[CS_CONFIRM_BUFFER_SIZE] = {};
  rc = sess->sessRecvVerb(sess, answer, sizeof answer);
  if (rc != 0) {
    logConfirmReceiveFailed(which, rc);
    return rc;
  }
  if (!isShortFormAnswer(answer, VERB_CONFIRM_RESP, CONFIRM_RESP_SIZE)) {
    logConfirmWrongVerb(which, answer);
    return RC_PROTOCOL_ERROR;
  }
  bool yes = answer[4] == CONFIRM_YES;
  if (Trace[TR_VERBINFO]) trPrintf(TRACE_SRC, "%s\n", yes ? "Confirm=Yes" : "Confirm=No");
  return yes ? 0 : RC_SCHEDULE_REFUSED;
}

// ---- CSQrySchedResp ----------------------------------------------------------------------------

// Fills the listing entry from a CSQrySchedResp with a name: 0, 136 for a
// text that does not fit, -1 for an action code outside 0 to 6.
int fillListEntry(Sess_o *sess, const unsigned char *verb, schedListEntry_t *entry) {
  uint8_t codeSet = codeSetOf(sess);
  constexpr uint32_t area = CS_QRY_SCHED_RESP_FIXED_SIZE;
  if (!takeText(verb, 8, area, codeSet, entry->name, sizeof entry->name) ||
      !takeText(verb, 12, area, codeSet, entry->text2, sizeof entry->text2) ||
      !takeText(verb, 24, area, codeSet, entry->text3, sizeof entry->text3) ||
      !takeText(verb, 28, area, codeSet, entry->text4, sizeof entry->text4)) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "cuReceiveScheds: a text of the schedule does not fit its field.\n");
    trLogVerb(verb);
    return RC_PROTOCOL_ERROR;
  }
  uint32_t action = GetFour(verb + 20);
  if (action > SCHED_ACTION_HIGHEST) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "Invalid action in schedule\n");
    return -1;
  }
  entry->value1 = GetFour(verb + 16);
  char text[NL_MSG_BUFFER_SIZE] = "";
  nlsprintf(text, actionMessages[action]);
  copyLocalText(entry->actionText, sizeof entry->actionText, text);
  entry->value2 = GetTwo(verb + 32);
  entry->value3 = GetFour(verb + 34);
  entry->value4 = GetFour(verb + 38);
  entry->value5 = GetFour(verb + 42);
  entry->value6 = GetFour(verb + 46);
  entry->value7 = GetFour(verb + 50);
  std::memcpy(&entry->date, verb + 54, sizeof entry->date);
  return 0;
}

// ---- The prompted contact ----------------------------------------------------------------------

// Whether the inbound connection comes from one of the addresses the
// server's name (key 9) resolves to. A contact from elsewhere is logged.
bool contactFromServer(Sess_o *sess) {
  char peer[PEER_ADDRESS_SIZE] = "";
  sess->sessGetCommAddrString(sess, peer);
  const char *server = textOrEmpty(sess->sessGetString(sess, SESS_KEY_SERVER_ADDRESS));
  if (psTcpHostHasAddress(server, peer)) return true;
  trLogPrintf(TRACE_SRC, TR_SESSION,
              "cuRecvSchedPing: a contact from %s is refused: it is not an address of the server %s.\n",
              peer[0] != '\0' ? peer : "an unknown address", server);
  return false;
}

}  // namespace

int SendSchedQuery(Sess_o *sess, uint16_t mode, const char *portText, const char *addressText) {
  const char *node = nullptr;
  uint32_t nodeLength = 0;
  if (!nodeOf(sess, &node, &nodeLength)) return RC_BAD_PARAMETER;
  bool prompted = mode == SCHED_MODE_PROMPTED;
  const char *address = prompted ? textOrEmpty(addressText) : "";
  const char *port = prompted ? textOrEmpty(portText) : "";
  size_t addressLength = strnlen(address, OPT_NAME_SIZE);
  size_t portLength = strnlen(port, OPT_NAME_SIZE);
  if (addressLength >= OPT_NAME_SIZE || portLength >= OPT_NAME_SIZE) return RC_BAD_PARAMETER;
  unsigned char verb[size_t{CS_QRY_PENDING_FIXED_SIZE} + 3 * size_t{OPT_NAME_SIZE}] = {};
  SchedVerbWriter writer = {verb, CS_QRY_PENDING_FIXED_SIZE, 0, codeSetOf(sess)};
  addText(&writer, 4, node, nodeLength);
  if (prompted) {
    SetFour(verb + 8, 1);
    addText(&writer, 12, address, static_cast<uint32_t>(addressLength));
    addText(&writer, 16, port, static_cast<uint32_t>(portLength));
  }
  finish(&writer, VERB_CS_QRY_PENDING);
  if (Trace[TR_VERBINFO]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20392, node));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20393, prompted ? address : "--", prompted ? port : "--"));
  }
  return sess->sessSendVerb(sess, verb);
}

int RecvSchedResp(Sess_o *sess, schedPending_t *pending) {
  std::memset(pending, 0, sizeof *pending);
  unsigned char *verb = sess->sessGetBufferP(sess);
  int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
  if (rc != 0) return rc;
  if (!isShortFormAnswer(verb, VERB_CS_QRY_PEND_RESP, CS_QRY_PEND_RESP_FIXED_SIZE)) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20450, static_cast<int>(receivedCode(verb))));
    trLogVerb(verb);
    return RC_PROTOCOL_ERROR;
  }
  uint32_t nameLength = GetTwo(verb + 10);
  if (nameLength > 0) {
    uint8_t codeSet = codeSetOf(sess);
    constexpr uint32_t area = CS_QRY_PEND_RESP_FIXED_SIZE;
    if (!takeText(verb, 8, area, codeSet, pending->name, sizeof pending->name) ||
        !takeText(verb, 31, area, codeSet, pending->command1, sizeof pending->command1) ||
        !takeText(verb, 35, area, codeSet, pending->command2, sizeof pending->command2)) {
      trLogPrintf(TRACE_SRC, TR_SESSION, "RecvSchedResp: a text of the pending schedule does not fit its field.\n");
      trLogVerb(verb);
      std::memset(pending, 0, sizeof *pending);
      return RC_PROTOCOL_ERROR;
    }
    if (GetFour(verb + 27) > SCHED_ACTION_HIGHEST) {
      std::memset(pending, 0, sizeof *pending);
      return RC_SCHEDULE_ACTION_INVALID;
    }
    pending->nameLength = static_cast<int16_t>(nameLength);
    fillPending(verb, pending);
  }
  fillOverrides(verb, pending);
  return 0;
}

int cuGetSchedCmd(Sess_o *sess, schedPending_t *pending, uint16_t mode, const char *portText,
                  const char *addressText) {
  int rc = SendSchedQuery(sess, mode, portText, addressText);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20446, rc));
    return rc;
  }
  rc = RecvSchedResp(sess, pending);
  if (rc != 0 && Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20447, rc));
  return rc;
}

int cuSendStartOp(Sess_o *sess, const schedPending_t *pending) {
  unsigned char verb[CS_START_OP_FIXED_SIZE + SCHEDULE_TEXTS_ROOM] = {};
  uint32_t length = 0;
  int rc = buildScheduleVerb(sess, pending, verb, CS_START_OP_FIXED_SIZE, VERB_CS_START_OP, &length);
  if (rc != 0) return rc;
  return sendConfirmed(sess, verb, ConfirmedVerb::startOp);
}

int cuSendSchedResult(Sess_o *sess, const schedPending_t *pending, int32_t result) {
  unsigned char verb[CS_RESULTS_FIXED_SIZE + SCHEDULE_TEXTS_ROOM] = {};
  uint32_t length = 0;
  int rc = buildScheduleVerb(sess, pending, verb, CS_RESULTS_FIXED_SIZE, VERB_CS_RESULTS, &length);
  if (rc != 0) return rc;
  SetTwo(verb + 19, result == 0 ? 1 : 0);
  SetFour(verb + 21, static_cast<uint32_t>(result));
  return sendConfirmed(sess, verb, ConfirmedVerb::results);
}

int cuRequestScheds(Sess_o *sess) {
  const char *node = nullptr;
  uint32_t nodeLength = 0;
  if (!nodeOf(sess, &node, &nodeLength)) return RC_BAD_PARAMETER;
  unsigned char verb[size_t{CS_QRY_SCHEDULES_FIXED_SIZE} + SCHED_CONTACT_NODE_SIZE] = {};
  SchedVerbWriter writer = {verb, CS_QRY_SCHEDULES_FIXED_SIZE, 0, codeSetOf(sess)};
  addText(&writer, 4, node, nodeLength);
  finish(&writer, VERB_CS_QRY_SCHEDULES);
  int rc = sess->sessSendVerb(sess, verb);
  if (rc != 0) trLogPrintf(TRACE_SRC, TR_SESSION, "cuRequestScheds: sending CSQrySchedules failed, rc = %d.\n", rc);
  return rc;
}

int cuReceiveScheds(Sess_o *sess, schedListEntry_t *entry) {
  std::memset(entry, 0, sizeof *entry);
  unsigned char *verb = sess->sessGetBufferP(sess);
  for (;;) {
    // 1.
    int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
    if (rc != 0) {
      trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20460, rc));
      return rc;
    }
    // 2.
    if (isShortFormAnswer(verb, VERB_END_TXN, END_TXN_SIZE)) {
      if (verb[4] == TXN_VOTE_ABORT && verb[5] != REASON_LIST_END) {
        trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20461, static_cast<int>(verb[5])));
        return verb[5];
      }
      return RC_END_OF_LIST;
    }
    // 3.
    if (isShortFormAnswer(verb, VERB_CS_QRY_SCHED_RESP, CS_QRY_SCHED_RESP_FIXED_SIZE)) {
      if (GetTwo(verb + 10) == 0) continue;
      rc = fillListEntry(sess, verb, entry);
      if (rc != 0) std::memset(entry, 0, sizeof *entry);
      return rc;
    }
    // 4.
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20462, static_cast<int>(receivedCode(verb))));
    trLogVerb(verb);
    return RC_PROTOCOL_ERROR;
  }
}

int cuRecvSchedPing(Sess_o *sess) {
  if (!contactFromServer(sess)) return RC_ACCESS_DENIED;
  unsigned char *verb = sess->sessGetBufferP(sess);
  int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20457, rc));
    return rc;
  }
  if (!isShortFormAnswer(verb, VERB_CS_PROMPT_CONTACT, CS_PROMPT_CONTACT_FIXED_SIZE)) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20458, static_cast<int>(receivedCode(verb))));
    trLogVerb(verb);
    return RC_PROTOCOL_ERROR;
  }
  char node[SCHED_CONTACT_NODE_SIZE] = "";
  if (!takeText(verb, 4, CS_PROMPT_CONTACT_FIXED_SIZE, codeSetOf(sess), node, sizeof node)) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "cuRecvSchedPing: the contact's node name does not fit its field.\n");
    trLogVerb(verb);
    return RC_PROTOCOL_ERROR;
  }
  const char *own = textOrEmpty(sess->sessGetString(sess, SESS_KEY_NODE));
  return nls.str.strCmp(node, own) == 0 ? 0 : RC_CONTACT_OTHER_NODE;
}

int cuInboundInit(Sess_o *sess) {
  scFillStartUp(sess);
  // A session closed after the last contact is still initialised; it is
  // ended first, so that initialising it again is not refused.
  if (sess->sessIsInit(sess)) sess->sessTerminate(sess);
  int rc = sess->sessInit(sess);
  if (rc != 0) {
    if (sess->sessIsSignedOn(sess)) {
      sess->sessClose(sess);
      sess->sessTerminate(sess);
    }
    if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20408, rc));
    return rc;
  }
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20409));
  return 0;
}
