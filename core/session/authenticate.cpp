// The authentication exchange of the sign-on: client and server prove to
// each other that they know the node's password without sending it, and
// agree on the session key.
//
// K is the key of the password. The client sends E_K(R1 R2) with two
// random blocks; R1 becomes the session key. The server answers with
// E_R1(R2 X2); only a server that knows K could return R2. The client
// answers with E_R1(X2), proving that it could decrypt R1. No password, key
// or random value ever reaches the trace.
#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "descipher.h"
#include "nlmsgcheck.h"
#include "protoconst.h"
#include "pswdfile.h"
#include "pswdsession.h"
#include "session.h"
#include "signonverbs.h"
#include "strutil.h"
#include "trace.h"
#include "verbcheck.h"

namespace {

constexpr uint32_t RECEIVE_BUFFER_SIZE = 72;

void eraseBytes(void *data, size_t size) {
  volatile unsigned char *bytes = static_cast<volatile unsigned char *>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// The secrets of one exchange, erased when it ends.
struct Exchange {
  char password[SESS_PASSWORD_CHARS + 1];
  unsigned char passwordKey[8];
  unsigned char first[8];   // R1, the session key
  unsigned char second[8];  // R2, the value the server must return
  unsigned char data[SIGN_ON_AUTH_CHALLENGE_SIZE];
  unsigned char chaining[8];
};

// Steps 1 to 2: the password, copied and upper-cased in the server's code set.
int takePassword(Sess_o *sess, Exchange *exchange) {
  int rc = sess->sessGetPswd(sess);
  if (rc != 0) return rc;
  const char *password = sess->sessGetPasswordAddr(sess);
  size_t length = strnlen(password, SESS_PASSWORD_CHARS);
  std::memcpy(exchange->password, password, length);
  exchange->password[length] = '\0';
  pswdFCleanUp(sess);
  return 0;
}

// Steps 4 to 7: K, R1, R2 and the first SignOnAuth.
int sendChallenge(Sess_o *sess, CryptObj *crypt, Exchange *exchange) {
  StrUpper(exchange->password);
  int length = static_cast<int>(std::strlen(exchange->password));
  Cvt2ServerCS(sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET), exchange->password, length);
  int rc = crypt->desUtEncKey(crypt, exchange->password, static_cast<uint32_t>(length), exchange->passwordKey);
  if (rc != 0) return rc;
  crypt->desUtRandKey(crypt, exchange->first);
  sess->sessSetSessKey(sess, exchange->first);
  crypt->desUtRandKey(crypt, exchange->second);
  std::memcpy(exchange->data, exchange->first, 8);
  std::memcpy(exchange->data + 8, exchange->second, 8);
  crypt->desCipherData(crypt, DES_MODE_ENCRYPT, exchange->passwordKey, exchange->chaining, exchange->data,
                       SIGN_ON_AUTH_CHALLENGE_SIZE);
  rc = cuSignOnAuth(sess, exchange->data, SIGN_ON_AUTH_CHALLENGE_SIZE);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20042, rc));
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20043));
  }
  return rc;
}

// Step 8: the server's SignOnAuth, which must carry exactly 16 data bytes
// inside the verb.
int receiveProof(Sess_o *sess, Exchange *exchange) {
  unsigned char verb[RECEIVE_BUFFER_SIZE] = {};
  int rc = sess->sessRecvVerb(sess, verb, sizeof verb);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20044, rc));
    return rc;
  }
  uint32_t code = verbReceivedCode(verb);
  uint32_t length = verbReceivedLength(verb);
  if (verbCheckFixedAnswer(verb, VERB_SIGN_ON_AUTH, SIGN_ON_AUTH_FIXED_SIZE) != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20045, static_cast<int>(code), static_cast<int>(length)));
    return RC_PROTOCOL_ERROR;
  }
  uint32_t offset = GetTwo(verb + 4);
  uint32_t dataLength = GetTwo(verb + 6);
  if (dataLength != SIGN_ON_AUTH_CHALLENGE_SIZE || offset + dataLength > length - SIGN_ON_AUTH_FIXED_SIZE) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20045, static_cast<int>(code), static_cast<int>(length)));
    eraseBytes(verb, sizeof verb);
    return RC_PROTOCOL_ERROR;
  }
  std::memcpy(exchange->data, verb + SIGN_ON_AUTH_FIXED_SIZE + offset, SIGN_ON_AUTH_CHALLENGE_SIZE);
  eraseBytes(verb, sizeof verb);
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20046));
  return 0;
}

// Steps 9 to 12: the answer to the server and the check of its proof.
int answerProof(Sess_o *sess, CryptObj *crypt, Exchange *exchange) {
  crypt->desCipherData(crypt, DES_MODE_DECRYPT, exchange->first, exchange->chaining, exchange->data,
                       SIGN_ON_AUTH_CHALLENGE_SIZE);
  bool proven = std::memcmp(exchange->data, exchange->second, 8) == 0;
  unsigned char *answer = exchange->data + 8;
  crypt->desCipherData(crypt, DES_MODE_ENCRYPT, exchange->first, exchange->chaining, answer,
                       SIGN_ON_AUTH_ANSWER_SIZE);
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20047));
  int rc = cuSignOnAuth(sess, answer, SIGN_ON_AUTH_ANSWER_SIZE);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20048, rc));
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20049));
    return rc;
  }
  if (!proven) {
    if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20050));
    sess->sessSetUint8(sess, SESS_KEY_CONNECTION_ERROR, 1);
    return RC_AUTH_FAILURE;
  }
  sess->sessSetUint8(sess, SESS_KEY_ENCRYPTION, 1);
  return 0;
}

}  // namespace

int Authenticate(Sess_o *sess) {
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20041));
  Exchange exchange = {};
  protoconst::signOnChainingValue(exchange.chaining);
  // 1. and 2.
  int rc = takePassword(sess, &exchange);
  if (rc != 0) return rc;
  // 3.
  CryptObj *crypt = new_CryptObj();
  if (crypt == nullptr) {
    eraseBytes(&exchange, sizeof exchange);
    return RC_NO_MEMORY;
  }
  // 4. to 12.
  rc = sendChallenge(sess, crypt, &exchange);
  if (rc == 0) rc = receiveProof(sess, &exchange);
  if (rc == 0) rc = answerProof(sess, crypt, &exchange);
  delete_CryptObj(crypt);
  eraseBytes(&exchange, sizeof exchange);
  return rc;
}
