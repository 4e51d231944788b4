// The administrative command verb and its answer.
#include "admverbs.h"

#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "descipher.h"
#include "nlmsgcheck.h"
#include "protoconst.h"
#include "session.h"
#include "trace.h"
#include "verbcheck.h"
#include "verbheader.h"

namespace {

// The command's first word and its length go to the VERBADMIN trace, never
// the rest: an administrative command may carry a password (which is why
// the text travels enciphered).
void traceCommand(const char *text, size_t length) {
  size_t start = 0;
  while (start < length && (text[start] == ' ' || text[start] == '\t')) ++start;
  size_t end = start;
  while (end < length && text[end] != ' ' && text[end] != '\t') ++end;
  trPrintf(TRACE_SRC, "cuAdmCmd:  %.*s (%zu characters)\n", static_cast<int>(end - start), text + start, length);
}

void traceFlags(uint8_t commit, uint8_t confirm) {
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20701));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20702, commit == 1 ? "TRUE" : "FALSE", confirm == 1 ? "REQUESTED" : "NONE"));
}

}  // namespace

int cuAdmCmd(Sess_o *sess, const char *text, uint8_t commit, uint8_t confirm) {
  // 1.
  unsigned char *verb = sess->sessGetBufferP(sess);
  uint32_t capacity = sessGetBufferSize(sess);
  size_t length = std::strlen(text);
  if (length > 0xFFFF - ADM_CMD_FIXED_SIZE || ADM_CMD_FIXED_SIZE + length > capacity) return RC_BAD_PARAMETER;
  CryptObj *crypt = new_CryptObj();
  if (crypt == nullptr) return RC_NO_MEMORY;
  // 2. and 3.
  if (Trace[TR_VERBINFO]) traceFlags(commit, confirm);
  if (Trace[TR_VERBADMIN]) traceCommand(text, length);
  // 4.
  verb[8] = commit;
  verb[9] = confirm;
  SetTwo(verb + 4, 0);
  SetTwo(verb + 6, static_cast<uint16_t>(length));
  unsigned char *body = verb + ADM_CMD_FIXED_SIZE;
  std::memcpy(body, text, length);
  // 5.
  Cvt2ServerCS(sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET), reinterpret_cast<char *>(body),
               static_cast<int>(length));
  // 6. Only the text is enciphered; the fixed part stays readable.
  if (sess->sessGetUint8(sess, SESS_KEY_ENCRYPTION) == 1) {
    unsigned char chaining[8];
    protoconst::adminCommandChainingValue(chaining);
    crypt->desCipherData(crypt, DES_MODE_ENCRYPT, sess->sessGetSessKey(sess), chaining, body,
                         static_cast<uint32_t>(length));
  }
  // 7.
  verbheader::putHeader(verb, static_cast<uint32_t>(ADM_CMD_FIXED_SIZE + length), VERB_ADM_CMD);
  // 8.
  int rc = sess->sessSendVerb(sess, verb);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20705, rc));
  // 9.
  delete_CryptObj(crypt);
  return rc;
}

int cuGetAdmCmdResp(Sess_o *sess, unsigned char **data, uint16_t *length) {
  *data = nullptr;
  *length = 0;
  // 1.
  unsigned char *verb = sess->sessGetBufferP(sess);
  int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20707, rc));
    return rc;
  }
  // 2. The extended header form is refused with any other code: its
  // header would be read as response data.
  if (verbCheckFixedAnswer(verb, VERB_ADM_CMD_RESP, ADM_CMD_RESP_DATA_START) != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20708, static_cast<int>(verbReceivedCode(verb))));
    trLogVerb(verb);
    return RC_PROTOCOL_ERROR;
  }
  // 3.
  *data = verb + ADM_CMD_RESP_DATA_START;
  *length = static_cast<uint16_t>(GetTwo(verb) - ADM_CMD_RESP_DATA_START);
  return 0;
}
