// The option-set and policy-set verbs: OptQry and PSQry are built in small
// records of their own; their answers are received into the session's verb
// buffer.
#include "optverbs.h"

#include <cstring>

#include "codeset.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "session.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbcheck.h"
#include "verbheader.h"

namespace {

constexpr uint32_t END_TXN_SIZE = 6;

// Says only that the verb is an EndTxn. Whether it commits or aborts is in byte 4, which the
// callers have to test themselves.
bool isEndTxn(const unsigned char *verb) {
  return verbCheckFixedAnswer(verb, VERB_END_TXN, END_TXN_SIZE) == 0;
}

// BeginTxn and the query verb, each failure logged with the caller's name.
int beginAndSend(Sess_o *sess, unsigned char *verb, const char *caller) {
  // The query goes out only inside a transaction that has begun. On success that transaction stays
  // open, and the response reader later meets its EndTxn.
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20135, caller, rc));
    return rc;
  }
  rc = sess->sessSendVerb(sess, verb);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20137, caller, rc));
  return rc;
}

}  // namespace

// ---- Option set -----------------------------------------------------------------------

int cuOptQry(Sess_o *sess) {
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "Entering function: cuOptQry\n");
  unsigned char verb[OPT_QRY_SIZE] = {};
  verbheader::putHeader(verb, OPT_QRY_SIZE, VERB_OPT_QRY);
  return beginAndSend(sess, verb, "cuOptQry");
}

// Delivers one record per call. RC_CALLBACK_CONTINUE means that *data holds a record and the
// function is to be called again; with any other result *data is NULL and *length 0. The pointer
// leads into the session's verb buffer, so the record must be used or copied before the next
// receive.
int cuGetOptQryResp(Sess_o *sess, const unsigned char **data, uint32_t *length) {
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "Entering function: cuGetOptQryResp\n");
  *data = nullptr;
  *length = 0;
  unsigned char *verb = sess->sessGetBufferP(sess);
  int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
  if (rc != 0) {
    if (Trace[TR_SESSION]) trPrintf(TRACE_SRC, "cuGetOptQryResp: Received rc: %d from sessRecvVerb\n", rc);
    return rc;
  }
  uint32_t offset = 0;
  uint32_t dataLength = 0;
  // A response whose data pair lies outside the verb fails here, is no EndTxn either, and so ends
  // as a protocol error.
  if (verbCheckFixedAnswer(verb, VERB_OPT_QRY_RESP, OPT_QRY_RESP_AREA) == 0 &&
      verbPairInside(verb, 4, OPT_QRY_RESP_AREA, &offset, &dataLength)) {
    *data = verb + OPT_QRY_RESP_AREA + offset;
    *length = dataLength;
    if (Trace[TR_VERBINFO])
      trPrintf(TRACE_SRC, "cuGetOptQryResp: Got a OptQryResp of length: %u\n", verbReceivedLength(verb));
    return RC_CALLBACK_CONTINUE;
  }
  if (isEndTxn(verb)) {
    if (verb[4] != TXN_VOTE_ABORT) return RC_OK;
    int reason = verb[5];
    // Finding no option set is an ordinary outcome, so that reason is returned without a trace
    // line.
    if (reason != RC_NOTHING_FOUND && Trace[TR_SESSION])
      trPrintf(TRACE_SRC, "cuGetOptQryResp(): received reason code %d from server.\n", reason);
    // The reason that would read as one more record is none the server has.
    return reason != RC_CALLBACK_CONTINUE ? reason : static_cast<int>(RC_PROTOCOL_ERROR);
  }
  if (Trace[TR_SESSION]) trPrintf(TRACE_SRC, "cuGetOptQryResp: Out of sequence verb received; EndTxn wanted\n");
  return RC_PROTOCOL_ERROR;
}

// ---- Policy set ------------------------------------------------------------------------

int cuPSQry(Sess_o *sess, const char *nodeName) {
  const char *node = nodeName != nullptr ? nodeName : "";
  size_t nodeLength = std::strlen(node);
  // Checked before the copy, since the record below has room for PS_QRY_NODE_MAX characters and no
  // more. No transaction has begun yet.
  if (nodeLength > PS_QRY_NODE_MAX) return RC_BAD_PARAMETER;
  // The extra zero byte keeps even a name of full length terminated for strUpper. It is not sent.
  unsigned char verb[PS_QRY_FIXED_SIZE + PS_QRY_NODE_MAX + 1] = {};
  char *text = reinterpret_cast<char *>(verb + PS_QRY_FIXED_SIZE);
  std::memcpy(text, node, nodeLength);
  // Upper-casing comes before the conversion because it has to see the characters in the client's
  // code set.
  nls.str.strUpper(text);
  Cvt2ServerCS(sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET), text, static_cast<int>(nodeLength));
  // Offset 0 places the name directly behind the fixed part. With "node1" the length is 5 and the
  // verb is PS_QRY_FIXED_SIZE + 5 bytes long.
  SetTwo(verb + 4, 0);
  SetTwo(verb + 6, static_cast<uint16_t>(nodeLength));
  verbheader::putHeader(verb, static_cast<uint32_t>(PS_QRY_FIXED_SIZE + nodeLength), VERB_PS_QRY);
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20136, node));
  return beginAndSend(sess, verb, "cuPSQry");
}

// Unlike cuGetOptQryResp this reads the whole exchange in one call: at most one policy set, then
// the EndTxn. Callers must go by the return code, because *data and *length stay set when an error
// follows the set.
int cuGetPSQryResp(Sess_o *sess, const unsigned char **data, uint32_t *length) {
  *data = nullptr;
  *length = 0;
  unsigned char *verb = sess->sessGetBufferP(sess);
  for (;;) {
    int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
    if (rc != 0) {
      trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20142, rc));
      return rc;
    }
    bool answer = verbCheckFixedAnswer(verb, VERB_PS_QRY_RESP, 0) == 0;
    uint32_t offset = 0;
    uint32_t dataLength = 0;
    // A pointer already set means that a policy set has arrived, so a second one breaks the
    // protocol. This relies on *data being cleared on entry.
    if (answer && *data != nullptr) {
      trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20139));
      return RC_PROTOCOL_ERROR;
    }
    if (answer && verbPairInside(verb, 4, PS_QRY_RESP_AREA, &offset, &dataLength)) {
      *data = verb + PS_QRY_RESP_AREA + offset;
      *length = dataLength;
      continue;
    }
    if (isEndTxn(verb)) {
      if (verb[4] == TXN_VOTE_ABORT) {
        int reason = verb[5];
        trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20140, reason));
        if (reason == RC_OK) return RC_PROTOCOL_ERROR;  // an abort is never a set received
        // A missing policy set gets a result code of its own; other reasons are passed on as the
        // server gave them.
        return reason == RC_NOTHING_FOUND ? RC_POLICY_NOT_FOUND : reason;
      }
      // A commit without a set before it also ends here, with RC_OK, *data NULL and *length 0.
      if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20143, static_cast<unsigned>(*length)));
      return RC_OK;
    }
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20141, static_cast<unsigned>(verbReceivedCode(verb))));
    return RC_PROTOCOL_ERROR;
  }
}

// Query and answer in one call. The data is not converted: it is handed over as received, together
// with the server's code set. It lies in the session's buffer, so the caller does not free it.
int cuFetchPolicySet(Sess_o *sess, const char *nodeName, const unsigned char **data, uint32_t *length,
                     uint8_t *codeSet) {
  *data = nullptr;
  *length = 0;
  *codeSet = sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET);
  // The outputs are set before this call, so they hold defined values even when the query fails.
  int rc = cuPSQry(sess, nodeName);
  if (rc != 0) return rc;
  return cuGetPSQryResp(sess, data, length);
}
