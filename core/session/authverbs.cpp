// The access-rule verbs. AuthDef, AuthDel and AuthQry are built in records
// of their own; AuthQryResp is received into the session's verb buffer.
#include "authverbs.h"

#include <cstring>

#include "codeset.h"
#include "filespec.h"
#include "mem.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "session.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbcheck.h"
#include "verbheader.h"

namespace {

constexpr uint32_t AUTH_QRY_SIZE = 4;  // the header alone

constexpr uint32_t END_TXN_SIZE = 6;

uint8_t codeSetOf(Sess_o *sess) { return sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET); }

const char *textOrEmpty(const char *text) { return text != nullptr ? text : ""; }

// The variable area of a verb being built.
struct AreaWriter {
  unsigned char *verb;
  uint32_t fixedSize;
  uint32_t used;
};

void append(AreaWriter *writer, const char *bytes, size_t length) {
  std::memcpy(writer->verb + writer->fixedSize + writer->used, bytes, length);
  writer->used += static_cast<uint32_t>(length);
}

// Ends the text that began at start: wire-encoded, converted into the
// server's code set when convert is set, its pair written.
void finishText(AreaWriter *writer, uint32_t pairOffset, uint32_t start, bool convert, uint8_t codeSet) {
  char *at = reinterpret_cast<char *>(writer->verb + writer->fixedSize + start);
  int length = static_cast<int>(writer->used - start);
  EncodePattern(at, length);
  if (convert) Cvt2ServerCS(codeSet, at, length);
  SetTwo(writer->verb + pairOffset, static_cast<uint16_t>(start));
  SetTwo(writer->verb + pairOffset + 2, static_cast<uint16_t>(length));
}

// The steps of a rule's transaction; the one that failed is reported.
enum class Step { begin, send, end, vote };

// BeginTxn, the verb and, with commit set, EndTxn with vote commit: 0, the
// server's abort reason or the failing step's code.
int ruleTransaction(Sess_o *sess, unsigned char *verb, bool commit, Step *failed) {
  *failed = Step::begin;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  *failed = Step::send;
  rc = sess->sessSendVerb(sess, verb);
  if (rc != 0 || !commit) return rc;
  *failed = Step::end;
  uint8_t vote = TXN_VOTE_COMMIT;
  uint8_t reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) return rc;
  *failed = Step::vote;
  return vote == TXN_VOTE_ABORT ? reason : 0;
}

// The wire wildcards back as characters, character by character.
void decodeWildcards(char *text) {
  while (*text != '\0') {
    int size = nls.str.charSize(text);
    if (size <= 1) {
      if (*text == WIRE_ANY_STRING) *text = '*';
      else if (*text == WIRE_ANY_CHAR) *text = '?';
      size = 1;
    }
    for (int i = 0; i < size && *text != '\0'; ++i) ++text;
  }
}

// Copies the text of the pair at pairOffset into field (capacity bytes),
// converting it into the client's code set when convert is set, and turns
// the wildcards back. False when the text does not lie inside the answer or
// does not fit the field.
bool takeText(const unsigned char *verb, uint32_t pairOffset, char *field, size_t capacity, bool convert,
              uint8_t codeSet) {
  uint32_t offset = 0;
  uint32_t length = 0;
  if (!verbPairInside(verb, pairOffset, AUTH_QRY_RESP_AREA, &offset, &length) || length >= capacity) return false;
  std::memcpy(field, verb + AUTH_QRY_RESP_AREA + offset, length);
  field[length] = '\0';
  if (convert) Cvt2ClientCS(codeSet, field, static_cast<int>(length));
  decodeWildcards(field);
  return true;
}

// The reverse of the send-side split: the high-level name's last byte is
// the delimiter that begins the low-level name.
bool splitNames(authRule_t *rule) {
  size_t hlLength = std::strlen(rule->hl);
  if (hlLength == 0) return true;
  size_t llLength = std::strlen(rule->ll);
  if (llLength + 1 >= sizeof rule->ll) return false;
  std::memmove(rule->ll + 1, rule->ll, llLength + 1);
  rule->ll[0] = rule->hl[hlLength - 1];
  rule->hl[hlLength - 1] = '\0';
  return true;
}

// AuthQryResp, checked, into the rule: false when a text is unusable.
bool parseRule(const unsigned char *verb, uint8_t codeSet, authRule_t *rule) {
  rule->ruleId = GetFour(verb + 4);
  rule->repositoryType = verb[8];
  rule->fsID = GetFour(verb + 17);
  return takeText(verb, 9, rule->node, sizeof rule->node, true, codeSet) &&
         takeText(verb, 13, rule->user, sizeof rule->user, true, codeSet) &&
         takeText(verb, 21, rule->hl, sizeof rule->hl, false, codeSet) &&
         takeText(verb, 25, rule->ll, sizeof rule->ll, false, codeSet) && splitNames(rule);
}

}  // namespace

int cuAuthDef(Sess_o *sess, uint8_t repositoryType, const char *nodePattern, const char *userPattern,
              const fileSpec_t *spec) {
  if (spec == nullptr) return RC_BAD_PARAMETER;
  char node[AUTH_NAME_SIZE];
  size_t nodeLength = std::strlen(textOrEmpty(nodePattern));
  const char *user = textOrEmpty(userPattern);
  size_t userLength = std::strlen(user);
  if (nodeLength >= sizeof node || userLength >= AUTH_NAME_SIZE) return RC_BAD_PARAMETER;
  std::memcpy(node, textOrEmpty(nodePattern), nodeLength + 1);
  nls.str.strUpper(node);
  const char *hl = textOrEmpty(spec->hl);
  const char *ll = textOrEmpty(spec->ll);
  size_t hlLength = std::strlen(hl);
  size_t llLength = std::strlen(ll);
  size_t total = AUTH_DEF_FIXED_SIZE + nodeLength + userLength + hlLength + llLength;
  if (total > 0xFFFF) return RC_BAD_PARAMETER;
  auto *verb = static_cast<unsigned char *>(KVO_CALLOC(1, total));
  if (verb == nullptr) return RC_NO_MEMORY;
  uint8_t codeSet = codeSetOf(sess);
  verbheader::putHeader(verb, static_cast<uint32_t>(total), VERB_AUTH_DEF);
  verb[4] = repositoryType;
  SetFour(verb + 13, spec->fsID);
  AreaWriter writer = {verb, AUTH_DEF_FIXED_SIZE, 0};
  uint32_t start = writer.used;
  append(&writer, node, nodeLength);
  finishText(&writer, 5, start, true, codeSet);
  start = writer.used;
  append(&writer, user, userLength);
  finishText(&writer, 9, start, true, codeSet);
  // The delimiter that begins the low-level name travels with the high-level one.
  size_t delimiter = llLength > 0 ? 1 : 0;
  start = writer.used;
  append(&writer, hl, hlLength);
  append(&writer, ll, delimiter);
  finishText(&writer, 17, start, false, codeSet);
  start = writer.used;
  append(&writer, ll + delimiter, llLength - delimiter);
  finishText(&writer, 21, start, false, codeSet);
  if (Trace[TR_VERBINFO]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20064, static_cast<const char *>(node), user, static_cast<int>(repositoryType)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20066, static_cast<int>(total)));
  }
  Step failed = Step::begin;
  int rc = ruleTransaction(sess, verb, true, &failed);
  KVO_FREE(verb);
  if (rc != 0 && failed == Step::begin) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20065, rc));
  if (rc != 0 && failed == Step::send) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20067, rc));
  if (rc != 0 && failed == Step::end) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20068, rc));
  return rc;
}

int cuAuthDel(Sess_o *sess, uint32_t ruleId) {
  unsigned char verb[AUTH_DEL_SIZE] = {};
  verbheader::putHeader(verb, AUTH_DEL_SIZE, VERB_AUTH_DEL);
  SetFour(verb + 4, ruleId);
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20070, static_cast<unsigned>(ruleId)));
  Step failed = Step::begin;
  int rc = ruleTransaction(sess, verb, true, &failed);
  if (rc != 0 && failed == Step::begin) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20069, rc));
  if (rc != 0 && failed == Step::send) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20071, rc));
  if (rc != 0 && failed == Step::end) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20072, rc));
  return rc;
}

int cuAuthQry(Sess_o *sess) {
  unsigned char verb[AUTH_QRY_SIZE];
  verbheader::putHeader(verb, AUTH_QRY_SIZE, VERB_AUTH_QRY);
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20074));
  Step failed = Step::begin;
  int rc = ruleTransaction(sess, verb, false, &failed);
  if (rc != 0 && failed == Step::begin) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20073, rc));
  if (rc != 0 && failed == Step::send) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20075, rc));
  return rc;
}

int cuGetAuthQryResp(Sess_o *sess, authRule_t *rule) {
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20076));
  unsigned char *verb = sess->sessGetBufferP(sess);
  int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20077, rc));
    return rc;
  }
  if (verbCheckFixedAnswer(verb, VERB_AUTH_QRY_RESP, AUTH_QRY_RESP_AREA) == 0 &&
      parseRule(verb, codeSetOf(sess), rule)) {
    if (Trace[TR_VERBINFO])
      trNlsPrintf(TRACE_SRC,
                  NL_CHECKED(20080, static_cast<unsigned>(rule->ruleId),
                             rule->repositoryType == AUTH_REPOSITORY_ARCHIVE ? "Archive" : "Backup",
                             static_cast<const char *>(rule->node), static_cast<const char *>(rule->user),
                             static_cast<unsigned>(rule->fsID), static_cast<const char *>(rule->hl),
                             static_cast<const char *>(rule->ll)));
    return RC_OK;
  }
  if (verbCheckFixedAnswer(verb, VERB_END_TXN, END_TXN_SIZE) == 0) {
    if (verb[4] != TXN_VOTE_ABORT) return RC_END_OF_LIST;
    int reason = verb[5];
    if (reason != RC_NOTHING_FOUND) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20078, reason));
    return txnAbortResult(verb[5]);
  }
  trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20079, static_cast<unsigned>(verbReceivedCode(verb))));
  return RC_PROTOCOL_ERROR;
}
