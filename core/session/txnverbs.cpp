// Transaction verbs. Verbs the client only sends are built in a small record
// of their own; cuConfirm also receives its reply there, while cuEndTxn and
// cuGetEndTxn build in, and receive into, the session's verb buffer.
#include "txnverbs.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "bigendian.h"
#include "kvtypes.h"
#include "nlmsgcheck.h"
#include "session.h"
#include "trace.h"
#include "verbcheck.h"
#include "verbheader.h"

namespace {

// The builders here write a 4-byte header with fixed fields behind it, hand the verb to the
// session's sessSendVerb and pass its code back. cuEndTxn and cuConfirm then wait for the answer,
// while cuGetEndTxn only receives. An answer must pass verbCheckFixedAnswer before its fields are
// used, so a wrong, short or extended verb ends as RC_PROTOCOL_ERROR.
constexpr uint32_t HEADER_SIZE = 4;
constexpr uint32_t END_TXN_SIZE = 6;
constexpr uint32_t CONFIRM_RESP_SIZE = 5;
constexpr uint32_t CONFIRM_RESP_NUM_SIZE = 7;
constexpr uint32_t BEGIN_TXN_ENHANCED_SIZE = 20;
constexpr uint32_t EXTENDED_HEADER_SIZE = 12;

using verbheader::putHeader;

// The ENDTXNWAIT tuning hook: a busy count between sending EndTxn and reading
// the reply.
void endTxnWait(Sess_o *sess) {
  clientOptions *options = sess->sessGetOptions(sess);
  if (options == nullptr || options->endTxnWait <= 0) return;
  // The signal fence keeps the compiler from removing a loop that otherwise has no effect.
  for (int32_t count = 0; count < options->endTxnWait; ++count) std::atomic_signal_fence(std::memory_order_seq_cst);
  std::fflush(stdout);
}

// Reads one verb into the session's buffer and takes an EndTxn's vote and
// reason from it. 0, 136 for another verb, or the receive's code.
int receiveEndTxn(Sess_o *sess, unsigned char *buffer, uint8_t *vote, uint8_t *reason, uint32_t *code) {
  int rc = sess->sessRecvVerb(sess, buffer, sessGetBufferSize(sess));
  if (rc != 0) return rc;
  *code = verbReceivedCode(buffer);
  // The code is taken before this check so that the caller can log what arrived when it is
  // refused. Vote and reason are written only after it, so a failure leaves their targets
  // unchanged.
  int checked = verbCheckFixedAnswer(buffer, VERB_END_TXN, END_TXN_SIZE);
  if (checked != 0) return checked;
  *vote = buffer[4];
  *reason = buffer[5];
  return 0;
}

}  // namespace

int cuBeginTxn(Sess_o *sess) {
  unsigned char verb[HEADER_SIZE];
  putHeader(verb, HEADER_SIZE, VERB_BEGIN_TXN);
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20439));
  return sess->sessSendVerb(sess, verb);
}

int cuBeginTxnEnhanced(Sess_o *sess, uint32_t first, uint32_t second) {
  // Only bytes 4 to 11 are filled below; clearing the record makes the last eight go out as zeros
  // instead of stack contents.
  unsigned char verb[BEGIN_TXN_ENHANCED_SIZE] = {};
  putHeader(verb, BEGIN_TXN_ENHANCED_SIZE, VERB_BEGIN_TXN_ENHANCED);
  SetFour(verb + 4, first);
  SetFour(verb + 8, second);
  if (Trace[TR_VERBINFO])
    trPrintf(TRACE_SRC, "cuBeginTxnEnhanced(%d.%d): Sending a BeginTxnEnhanced Verb.\n", static_cast<int>(first),
             static_cast<int>(second));
  return sess->sessSendVerb(sess, verb);
}

// Request and answer share the session's buffer, so the receive overwrites what was sent. The
// caller's vote and reason change only when 0 is returned: sending vote 1 and getting back vote 2
// with reason 11 means the commit became an abort, although the call itself returns 0.
int cuEndTxn(Sess_o *sess, uint8_t *vote, uint8_t *reason) {
  unsigned char *buffer = sess->sessGetBufferP(sess);
  putHeader(buffer, END_TXN_SIZE, VERB_END_TXN);
  buffer[4] = *vote;
  buffer[5] = *reason;
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20440, static_cast<int>(*vote), static_cast<int>(*reason)));
  int rc = sess->sessSendVerb(sess, buffer);
  if (rc != 0) return rc;
  endTxnWait(sess);
  uint8_t serverVote = 0;
  uint8_t serverReason = 0;
  uint32_t code = 0;
  rc = receiveEndTxn(sess, buffer, &serverVote, &serverReason, &code);
  if (rc == RC_PROTOCOL_ERROR) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20441, static_cast<int>(code)));
    return rc;
  }
  if (rc != 0) return rc;
  *vote = serverVote;
  *reason = serverReason;
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20442, static_cast<int>(*vote), static_cast<int>(*reason)));
  return 0;
}

// Sends nothing first, so it belongs where the server's EndTxn is the next verb due; another verb
// found there is consumed and refused.
int cuGetEndTxn(Sess_o *sess, uint8_t *vote, uint8_t *reason) {
  unsigned char *buffer = sess->sessGetBufferP(sess);
  uint32_t code = 0;
  int rc = receiveEndTxn(sess, buffer, vote, reason, &code);
  if (rc == RC_PROTOCOL_ERROR) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "cuGetEndTxn: Out of sequence verb: verb: %X\n", code);
    return rc;
  }
  if (rc != 0) return rc;
  if (Trace[TR_VERBINFO])
    trPrintf(TRACE_SRC, "cuGetEndTxn: Received vote: %d, reason: %d\n", static_cast<int>(*vote),
             static_cast<int>(*reason));
  return 0;
}

int cuConfirm(Sess_o *sess) {
  // Room for the longest header, so any short reply fits.
  unsigned char record[EXTENDED_HEADER_SIZE] = {};
  putHeader(record, HEADER_SIZE, VERB_CONFIRM);
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20100));
  int rc = sess->sessSendVerb(sess, record);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20101, rc));
    return rc;
  }
  // The reply replaces the request in the record. Twelve bytes also let verbReceivedCode below
  // read the 32-bit code at bytes 4 to 7 when an extended header arrives.
  rc = sess->sessRecvVerb(sess, record, sizeof record);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20102, rc));
    return rc;
  }
  if (verbCheckFixedAnswer(record, VERB_CONFIRM_RESP, CONFIRM_RESP_SIZE) != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20103, static_cast<int>(verbReceivedCode(record))));
    return RC_PROTOCOL_ERROR;
  }
  // Only 1 counts as yes; 2, 0 or another value gives RC_CONFIRM_NO, so an unknown answer is not
  // taken as consent.
  bool yes = record[4] == CONFIRM_YES;
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20104, yes ? "Confirm=Yes" : "Confirm=No"));
  return yes ? 0 : RC_CONFIRM_NO;
}

int cuConfirmResp(Sess_o *sess, uint8_t answer) {
  unsigned char verb[CONFIRM_RESP_SIZE];
  putHeader(verb, CONFIRM_RESP_SIZE, VERB_CONFIRM_RESP);
  verb[4] = answer;
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20296, static_cast<int>(answer)));
  return sess->sessSendVerb(sess, verb);
}

int cuConfirmRespNum(Sess_o *sess, uint8_t answer, uint16_t number) {
  unsigned char verb[CONFIRM_RESP_NUM_SIZE];
  putHeader(verb, CONFIRM_RESP_NUM_SIZE, VERB_CONFIRM_RESP_NUM);
  verb[4] = answer;
  // The number follows the one-byte answer directly, in big-endian order: 300 goes out as 01 2C in
  // bytes 5 and 6.
  SetTwo(verb + 5, number);
  if (Trace[TR_VERBINFO])
    trNlsPrintf(TRACE_SRC, NL_CHECKED(22182, static_cast<int>(answer), static_cast<int>(number)));
  return sess->sessSendVerb(sess, verb);
}

// Sends the same five-byte layout as cuConfirmResp; the code, 88 instead of 10, is what tells the
// two apart.
int cuMediaMountResp(Sess_o *sess, uint8_t answer) {
  unsigned char verb[CONFIRM_RESP_SIZE];
  putHeader(verb, CONFIRM_RESP_SIZE, VERB_MEDIA_MOUNT_RESP);
  verb[4] = answer;
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(22183, static_cast<int>(answer)));
  return sess->sessSendVerb(sess, verb);
}

// Uses the layout that receiveEndTxn reads, vote at byte 4 and reason at byte 5, but returns after
// the send without waiting for an answer.
int cuEndTxnResp(Sess_o *sess, uint8_t vote, uint8_t reason) {
  unsigned char verb[END_TXN_SIZE];
  putHeader(verb, END_TXN_SIZE, VERB_END_TXN_RESP);
  verb[4] = vote;
  verb[5] = reason;
  if (Trace[TR_VERBINFO])
    trNlsPrintf(TRACE_SRC, NL_CHECKED(22184, static_cast<int>(vote), static_cast<int>(reason)));
  return sess->sessSendVerb(sess, verb);
}

// Reason 11 comes back as 11 and reason 0 as 136, so the result is never 0.
int txnAbortResult(uint8_t reason) { return reason != 0 ? reason : static_cast<int>(RC_PROTOCOL_ERROR); }
