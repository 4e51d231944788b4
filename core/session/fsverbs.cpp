// File-space verbs, built in the session's verb buffer.
#include "fsverbs.h"

#include <cassert>
#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "kvtypes.h"
#include "nlmsgcheck.h"
#include "session.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbbuild.h"
#include "verbcheck.h"

using namespace verbbuild;

namespace {

[[maybe_unused]] constexpr uint32_t NULL_FS_ID = 0;  // read by the assertions only
// The vote is byte 4 and the abort reason byte 5, so an EndTxn ends after 6 bytes. cuGetFSQryResp
// reads both only once the verb has passed the check against this size.
constexpr uint32_t END_TXN_SIZE = 6;

// Whether an FSQryResp arrived since the last FSQry: the end of an answer
// stream tells "nothing matched" from "no more" by it.
bool fsAnswerSeen = false;

bool tracingVerbs() { return Trace[TR_VERBINFO] != 0; }

// Gives the trace calls a printable text where an optional argument is NULL.
const char *textOr(const char *text, const char *absent) { return text != nullptr ? text : absent; }

// Where a file-space transaction failed.
enum class TxnStep { none, begin, send, end };

// The step is kept beside the code because each verb logs a different message number for each
// step. A server abort comes back as TxnStep::none with a non-zero rc: the exchange itself worked,
// so the callers return the reason without logging it.
struct TxnOutcome {
  TxnStep failed;
  int rc;  // the failing step's code, or the server's abort reason
};

// BeginTxn, the verb built in the session's buffer (BeginTxn is built in a
// record of its own and leaves the buffer alone), and EndTxn with a commit
// vote. The server's abort reason is the outcome; another vote gives 0.
TxnOutcome runTransaction(Sess_o *sess, VerbBuild *build) {
  // A verb that did not fit counts as a send failure, and is caught before BeginTxn so that no
  // transaction is opened for it.
  if (build->tooLong) return {TxnStep::send, RC_BAD_PARAMETER};
  int rc = cuBeginTxn(sess);
  if (rc != 0) return {TxnStep::begin, rc};
  rc = sendBuilt(sess, build);
  if (rc != 0) return {TxnStep::send, rc};
  // The vote goes in as commit and is read again after cuEndTxn, when it tells how the transaction
  // ended. If FSAdd names a file space the node already has, it ends as an abort with reason 19,
  // the outcome is {none, 19} and cuFSAdd returns 19.
  uint8_t vote = TXN_VOTE_COMMIT;
  uint8_t reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) return {TxnStep::end, rc};
  return {TxnStep::none, vote == TXN_VOTE_ABORT ? reason : 0};
}

// Writes a 64-bit size as two 4-byte halves, the high one first. The field takes 8 bytes, so a
// size put at 19 ends at 26 and the next may start at 27.
void putSize(unsigned char *at, uint32_t high, uint32_t low) {
  SetFour(at, high);
  SetFour(at + 4, low);
}

const char *selectorName(uint8_t selector) {
  switch (selector) {
    case FS_DEL_ALL: return "ALL";
    case FS_DEL_ARCHIVE: return "ARCHIVE";
    case FS_DEL_BACKUP: return "BACKUP";
    case FS_DEL_ANY_MATCH: return "ANYMATCH";
    case FS_DEL_DISASTER_BACKUP: return "DISASTERBACKUP";
    default: return "???";
  }
}

// Copies the text of a pair, terminated, into a buffer of size bytes; false
// when it lies outside the verb or would not fit.
bool copyText(const unsigned char *verb, uint32_t pairOffset, uint32_t areaStart, char *buffer, uint32_t size,
              uint8_t codeSet) {
  uint32_t offset = 0;
  uint32_t length = 0;
  // The pair's offset counts from areaStart, not from the start of the verb. The bounds check has
  // to come before the copy because offset and length are taken from received data.
  if (!verbPairInside(verb, pairOffset, areaStart, &offset, &length)) return false;
  if (buffer == nullptr) return true;
  // The terminator needs a byte of its own, so a length equal to size is refused: a 32-byte type
  // buffer takes 31 characters, not 32.
  if (length >= size) return false;
  std::memcpy(buffer, verb + areaStart + offset, length);
  buffer[length] = '\0';
  // The conversion works on the copy, so the text inside the verb keeps the server's code set.
  Cvt2ClientCS(codeSet, buffer, static_cast<int>(length));
  return true;
}

// Copies the bytes because the dates lie at odd offsets such as 23, where reading through an
// nfDate pointer could be misaligned.
nfDate dateAt(const unsigned char *at) {
  nfDate date;
  std::memcpy(&date, at, sizeof date);
  return date;
}

// Reads the fields of an FSQryResp; false when a field lies outside it.
bool takeAnswer(Sess_o *sess, const unsigned char *verb, char *name, uint32_t *fsID, char *type, unsigned char *info,
                uint16_t *infoLength, char *delimiter, uint16_t *value, nfDate *backupStart,
                nfDate *backupComplete) {
  uint8_t codeSet = sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET);
  // Texts are decoded into local buffers first. The caller's variables are written only after all
  // three pairs have passed, so a refused answer leaves them as they were.
  char nameText[FS_NAME_BUFFER_SIZE];
  char typeText[FS_TYPE_BUFFER_SIZE];
  uint32_t infoOffset = 0;
  uint32_t infoSize = 0;
  if (!copyText(verb, 4, FS_QRY_RESP_FIXED_SIZE, nameText, sizeof nameText, codeSet) ||
      !copyText(verb, 12, FS_QRY_RESP_FIXED_SIZE, typeText, sizeof typeText, codeSet) ||
      !verbPairInside(verb, 16, FS_QRY_RESP_FIXED_SIZE, &infoOffset, &infoSize))
    return false;
  uint32_t id = GetFour(verb + 8);
  nfDate start = dateAt(verb + 23);
  nfDate complete = dateAt(verb + 30);
  if (name != nullptr) std::strcpy(name, nameText);
  if (type != nullptr) std::strcpy(type, typeText);
  if (fsID != nullptr) *fsID = id;
  // Copies at most FS_INFO_COPIED bytes, while *infoLength below gets the full length. For a
  // 20-byte field the caller receives 8 bytes and the length 20, so it must not use that length to
  // read its own buffer.
  if (info != nullptr)
    std::memcpy(info, verb + FS_QRY_RESP_FIXED_SIZE + infoOffset, infoSize < FS_INFO_COPIED ? infoSize : uint32_t{FS_INFO_COPIED});
  if (infoLength != nullptr) *infoLength = static_cast<uint16_t>(infoSize);
  if (delimiter != nullptr) *delimiter = static_cast<char>(verb[20]);
  if (value != nullptr) *value = GetTwo(verb + 21);
  if (backupStart != nullptr) *backupStart = start;
  if (backupComplete != nullptr) *backupComplete = complete;
  // The trace uses the local copies, so it is complete even when the caller passed NULL for some
  // fields.
  if (tracingVerbs()) {
    char startDate[DATE_TEXT_SIZE], startTime[DATE_TEXT_SIZE], endDate[DATE_TEXT_SIZE], endTime[DATE_TEXT_SIZE];
    dateFmt(&start, startDate, startTime);
    dateFmt(&complete, endDate, endTime);
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20122, static_cast<const char *>(nameText), id,
                                      static_cast<const char *>(typeText)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20123, static_cast<int>(infoSize), static_cast<int>(verb[20]),
                                      static_cast<int>(GetTwo(verb + 21))));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20132, static_cast<const char *>(startDate),
                                      static_cast<const char *>(startTime), static_cast<const char *>(endDate),
                                      static_cast<const char *>(endTime)));
  }
  return true;
}

}  // namespace

int cuFSAdd(Sess_o *sess, const char *name, const char *type, const unsigned char *info, uint16_t infoLength,
            char delimiter, uint16_t value, uint32_t capacityHigh, uint32_t capacityLow, uint32_t occupancyHigh,
            uint32_t occupancyLow) {
  VerbBuild build;
  startVerb(&build, sess, VERB_FS_ADD, FS_ADD_FIXED_SIZE);
  addText(&build, 4, name, TEXT_CONVERTED);
  // The type would be lower-cased first on a case-folding platform; this
  // one is not.
  addText(&build, 8, type, TEXT_CONVERTED);
  // Without an information field the length is sent as zero, whatever infoLength says.
  addBytes(&build, 12, info, info != nullptr ? infoLength : 0);
  build.verb[16] = static_cast<unsigned char>(delimiter);
  SetTwo(build.verb + 17, value);
  // In the verb occupancy comes before capacity, the reverse of the parameter order. Capacity
  // fills bytes 27 to 34, which completes the fixed part of 35 bytes.
  putSize(build.verb + 19, occupancyHigh, occupancyLow);
  putSize(build.verb + 27, capacityHigh, capacityLow);
  if (tracingVerbs()) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20105, textOr(name, ""), textOr(type, ""), static_cast<int>(infoLength)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20106, static_cast<int>(static_cast<unsigned char>(delimiter)),
                                      static_cast<int>(value), capacityHigh, capacityLow, occupancyHigh,
                                      occupancyLow));
  }
  TxnOutcome outcome = runTransaction(sess, &build);
  // Only a failed step is logged. An abort by the server falls under none and is left to the
  // caller, who can tell a name that exists already (19) from other reasons.
  switch (outcome.failed) {
    case TxnStep::begin: trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20107, outcome.rc)); break;
    case TxnStep::send: trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20109, outcome.rc)); break;
    case TxnStep::end: trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20110, outcome.rc)); break;
    case TxnStep::none: break;
  }
  return outcome.rc;
}

// The mask is sent as given and is neither derived from the pointers nor compared with them. The
// caller has to set the bits that match the fields it passes.
int cuFSUpd(Sess_o *sess, uint32_t fsID, uint16_t mask, const char *name, const char *type, const unsigned char *info,
            uint16_t infoLength, const kvUint64_t *capacity, const kvUint64_t *occupancy, const char *delimiter) {
  // A real file-space ID is a precondition. It is checked only in builds that keep assertions.
  assert(fsID != NULL_FS_ID);
  VerbBuild build;
  startVerb(&build, sess, VERB_FS_UPD, FS_UPD_FIXED_SIZE);
  SetFour(build.verb + 4, fsID);
  SetTwo(build.verb + 8, mask);
  if (name != nullptr) addText(&build, 10, name, TEXT_CONVERTED);
  if (type != nullptr) addText(&build, 14, type, TEXT_CONVERTED);
  if (info != nullptr) addBytes(&build, 18, info, infoLength);
  if (delimiter != nullptr) build.verb[22] = static_cast<unsigned char>(*delimiter);
  if (occupancy != nullptr) putSize(build.verb + 23, occupancy->hi, occupancy->lo);
  if (capacity != nullptr) putSize(build.verb + 31, capacity->hi, capacity->lo);
  if (tracingVerbs()) {
    // The delimiter argument points to a single character that need not be followed by a NUL, so
    // the trace gets a terminated copy.
    char delimiterText[2] = {delimiter != nullptr ? *delimiter : '\0', '\0'};
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20146, fsID, static_cast<int>(mask), textOr(name, "---"), textOr(type, "---")));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20147, static_cast<int>(info != nullptr ? infoLength : 0),
                                      delimiter != nullptr ? static_cast<const char *>(delimiterText) : "--",
                                      capacity != nullptr ? "UPDATING" : "--", occupancy != nullptr ? "UPDATING" : "--"));
  }
  TxnOutcome outcome = runTransaction(sess, &build);
  switch (outcome.failed) {
    case TxnStep::begin: trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20124, outcome.rc)); break;
    case TxnStep::send: trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20125, outcome.rc)); break;
    case TxnStep::end: trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20126, outcome.rc)); break;
    case TxnStep::none: break;
  }
  return outcome.rc;
}

int cuFSDel(Sess_o *sess, uint32_t fsID, uint8_t selector) {
  assert(fsID != NULL_FS_ID && "fsID != NULL_FSID");
  VerbBuild build;
  // FSDel has no variable part: the selector in byte 8 is the last of its 9 bytes, so nothing is
  // added behind it.
  startVerb(&build, sess, VERB_FS_DEL, FS_DEL_SIZE);
  SetFour(build.verb + 4, fsID);
  build.verb[8] = selector;
  if (tracingVerbs()) trNlsPrintf(TRACE_SRC, NL_CHECKED(20112, fsID, selectorName(selector)));
  TxnOutcome outcome = runTransaction(sess, &build);
  switch (outcome.failed) {
    case TxnStep::begin: trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20111, outcome.rc)); break;
    case TxnStep::send: trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20113, outcome.rc)); break;
    case TxnStep::end: trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20114, outcome.rc)); break;
    case TxnStep::none: break;
  }
  return outcome.rc;
}

namespace {

// FSQry with the file-space text in the given form (verbbuild TEXT_*).
int sendFSQry(Sess_o *sess, const char *node, const char *pattern, uint8_t textForm) {
  // Must be cleared for each query, or an answer to an earlier one would make an empty result read
  // as the end of a list. The flag is shared by all sessions of the process, so the answers of one
  // query should be read to the end before the next query starts.
  fsAnswerSeen = false;
  VerbBuild build;
  startVerb(&build, sess, VERB_FS_QRY, FS_QRY_FIXED_SIZE);
  // Only the node name is upper-cased. The file-space text keeps its case in both query forms.
  if (node != nullptr) addText(&build, 4, node, TEXT_UPPER_CASED | TEXT_CONVERTED);
  addText(&build, 8, pattern, textForm);
  if (tracingVerbs()) trNlsPrintf(TRACE_SRC, NL_CHECKED(20116, textOr(node, ""), textOr(pattern, "")));
  // Tested before BeginTxn, so a query that does not fit leaves no transaction open.
  if (build.tooLong) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20117, static_cast<int>(RC_BAD_PARAMETER)));
    return RC_BAD_PARAMETER;
  }
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20115, rc));
    return rc;
  }
  rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20117, rc));
  return rc;
}

}  // namespace

int cuFSQry(Sess_o *sess, const char *node, const char *pattern) {
  return sendFSQry(sess, node, pattern, TEXT_PATTERN | TEXT_CONVERTED);
}

int cuFSQryName(Sess_o *sess, const char *node, const char *name) {
  return sendFSQry(sess, node, name, TEXT_CONVERTED);
}

// Meant to be called until it returns something other than 0. With two matching file spaces the
// results are 0, 0 and 121; with none the first call already gives 2.
int cuGetFSQryResp(Sess_o *sess, char *name, uint32_t *fsID, char *type, unsigned char *info, uint16_t *infoLength,
                   char *delimiter, uint16_t *value, nfDate *backupStart, nfDate *backupComplete) {
  // Every answer is received into the same session buffer. The fields are copied out before
  // returning, so the next call may overwrite it.
  unsigned char *verb = sess->sessGetBufferP(sess);
  int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20119, rc));
    return rc;
  }
  if (verbCheckFixedAnswer(verb, VERB_END_TXN, END_TXN_SIZE) == 0) {
    if (verb[4] == TXN_VOTE_ABORT) {
      int reason = verb[5];
      // An abort because nothing was found is an ordinary result of a query, so it is not logged
      // as an error.
      if (reason != RC_NOTHING_FOUND) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20120, reason));
      return txnAbortResult(verb[5]);
    }
    // The transaction ended without an abort, and the verb does not say whether answers came
    // before it; the flag decides.
    return fsAnswerSeen ? RC_END_OF_LIST : RC_NOTHING_FOUND;
  }
  // The order matters: the size check must pass before takeAnswer reads the fixed fields. The flag
  // is set only for an answer that was accepted in full.
  if (verbCheckFixedAnswer(verb, VERB_FS_QRY_RESP, FS_QRY_RESP_FIXED_SIZE) == 0 &&
      takeAnswer(sess, verb, name, fsID, type, info, infoLength, delimiter, value, backupStart, backupComplete)) {
    fsAnswerSeen = true;
    return RC_OK;
  }
  // An FSQryResp with a field outside its bounds ends here too, so the logged code can be that of
  // the expected verb.
  trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20121, verbReceivedCode(verb)));
  return RC_PROTOCOL_ERROR;
}
