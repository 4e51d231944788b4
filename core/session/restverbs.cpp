// Restore verbs and the stream drains, built in and received into the
// session's verb buffer.
#include "restverbs.h"

#include <cassert>
#include <cstring>

#include "backverbs.h"
#include "bigendian.h"
#include "codeset.h"
#include "kvtypes.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "options.h"
#include "session.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbbuild.h"
#include "verbcheck.h"

using namespace verbbuild;

namespace {

// Largest length a two-byte field can state; verbCapacity holds verbs to it even when the
// session's buffer is bigger.
constexpr uint32_t SHORT_VERB_MAXIMUM = 0xFFFF;
constexpr uint32_t OBJECT_ID_SIZE = 8;
constexpr unsigned INSTR_BEFORE_DATA_VERB = 13;
constexpr unsigned INSTR_AFTER_DATA_VERB = 14;

const char *trueOrFalse(bool value) { return value ? "true" : "false"; }

// Serves the trace of cuObjRtrv alone; the verb itself carries the number, so an unlisted selector
// changes only the traced word.
const char *repositoryName(uint8_t repository) {
  switch (repository) {
    case REPOSITORY_ALL: return "ALL";
    case REPOSITORY_ARCHIVE: return "ARCHIVE";
    case REPOSITORY_BACKUP: return "BACKUP";
    case REPOSITORY_ANY_MATCH: return "ANYMATCH";
    case REPOSITORY_DISASTER_BACKUP: return "DISASTERBACKUP";
    default: return "UNKNOWN";
  }
}

// Falls back to "*" when the session has no options or the option is NUL, so cuGetRestQryResp
// never hands out an empty owner in place of the wildcard.
char matchAllCharacter(Sess_o *sess) {
  clientOptions *options = sess->sessGetOptions(sess);
  return options != nullptr && options->MatchAllChar != '\0' ? options->MatchAllChar : '*';
}

uint32_t verbCapacity(Sess_o *sess) {
  uint32_t size = sessGetBufferSize(sess);
  return size < SHORT_VERB_MAXIMUM ? size : SHORT_VERB_MAXIMUM;
}

// One length-prefixed, encoded pattern of a name entry. suffix, when not
// NUL, is appended to the pattern.
void addEntryPattern(VerbBuild *build, const char *text, size_t length, char suffix) {
  unsigned char lengthBytes[2];
  // The length prefix counts the suffix too: "/home" with the suffix "/" is announced as 6 bytes.
  size_t total = length + (suffix != '\0' ? 1 : 0);
  SetTwo(lengthBytes, static_cast<uint16_t>(total));
  appendBytes(build, lengthBytes, sizeof lengthBytes);
  uint32_t start = build->areaLength;
  appendBytes(build, text, length);
  if (suffix != '\0') appendBytes(build, &suffix, 1);
  // Encoding happens in place on the bytes behind the prefix, which is why start was taken after
  // the prefix was appended. It is skipped for a build marked too long, whose area cannot be
  // relied on to hold the text.
  if (!build->tooLong) EncodePattern(reinterpret_cast<char *>(areaAt(build, start)), static_cast<int>(total));
}

// The name entry: the high-level pattern with the delimiter appended
// (unless it ends with "*"; an empty one is the delimiter alone), then the
// low-level pattern without its leading delimiter.
void addNameEntry(VerbBuild *build, const fileSpec_t *spec) {
  const char *hl = spec->hl != nullptr ? spec->hl : "";
  const char *ll = spec->ll != nullptr ? spec->ll : "";
  size_t hlLength = std::strlen(hl);
  // The fallback also keeps the delimiter from being NUL, which addEntryPattern would take as "no
  // suffix" and which would match the end of an empty low-level name below.
  char delimiter = spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/';
  bool endsWithStar = hlLength > 0 && hl[hlLength - 1] == '*';
  addEntryPattern(build, hl, hlLength, endsWithStar ? '\0' : delimiter);
  // Drops one delimiter at most: "/a.txt" goes out as "a.txt". An empty name stays put, because
  // its NUL never equals the delimiter.
  if (ll[0] == delimiter) ++ll;
  addEntryPattern(build, ll, std::strlen(ll), '\0');
}

// Sends a verb with the data-verb instrumentation around it.
int sendInstrumented(Sess_o *sess, VerbBuild *build) {
  // The record after the send is written even when sending fails, so the two records stay paired.
  if (Trace[TR_INSTR_CLIENT_DETAIL]) trPrintInstrDetail(INSTR_BEFORE_DATA_VERB);
  int rc = sendBuilt(sess, build);
  if (Trace[TR_INSTR_CLIENT_DETAIL]) trPrintInstrDetail(INSTR_AFTER_DATA_VERB);
  return rc;
}

// The text of a received pair, when it lies inside the verb and fits a
// buffer of capacity bytes with its terminator; converted to the client's
// code set.
bool takeText(Sess_o *sess, const unsigned char *verb, uint32_t verbLength, uint32_t area, uint32_t pairOffset,
              char *out, uint32_t capacity) {
  uint32_t offset = GetTwo(verb + pairOffset);
  uint32_t length = GetTwo(verb + pairOffset + 2);
  // All terms come from 16-bit fields or small constants, so the 32-bit sum cannot wrap. Refusing
  // length equal to capacity keeps a byte for the terminator: a 65-byte buffer takes 64
  // characters, not 65.
  if (area + offset + length > verbLength || length >= capacity) return false;
  std::memcpy(out, verb + area + offset, length);
  out[length] = '\0';
  Cvt2ClientCS(sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET), out, static_cast<int>(length));
  return true;
}

// Receives one verb into the session's buffer.
int receive(Sess_o *sess, unsigned char **verb) {
  *verb = sess->sessGetBufferP(sess);
  return sess->sessRecvVerb(sess, *verb, sessGetBufferSize(sess));
}

}  // namespace

int cuObjRtrv(Sess_o *sess, const uint32_t (*ids)[2], uint16_t count, uint8_t repository, uint8_t mountWait) {
  uint32_t listLength = OBJECT_ID_SIZE * count;
  // Checked before anything is built, which also lets the list length fit its two-byte field. With
  // a full 65535-byte capacity, 8190 ids pass (10 + 65520 = 65530) and 8191 do not (65538).
  if (OBJ_RTRV_FIXED_SIZE + listLength > verbCapacity(sess)) return RC_BAD_PARAMETER;
  VerbBuild build;
  startVerb(&build, sess, VERB_OBJ_RTRV, OBJ_RTRV_FIXED_SIZE);
  build.verb[4] = repository;
  build.verb[5] = mountWait;
  // The id list is the first thing in the variable area, hence offset 0; its length in bytes, not
  // the number of ids, follows.
  SetTwo(build.verb + 6, 0);
  SetTwo(build.verb + 8, static_cast<uint16_t>(listLength));
  for (uint16_t i = 0; i < count; ++i) {
    unsigned char id[OBJECT_ID_SIZE];
    SetFour(id, ids[i][0]);
    SetFour(id + 4, ids[i][1]);
    appendBytes(&build, id, sizeof id);
  }
  if (Trace[TR_VERBINFO]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20127, static_cast<int>(count), repositoryName(repository),
                                      trueOrFalse(mountWait == MOUNT_WAIT_YES)));
    for (uint16_t i = 0; i < count; ++i) trNlsPrintf(TRACE_SRC, NL_CHECKED(20128, ids[i][0], ids[i][1]));
  }
  int rc = sendInstrumented(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20129, rc));
  return rc;
}

int cuNoQryRestore(Sess_o *sess, fileSpec_t *spec, const char *node, const char *owner,
                   const unsigned char *options, uint32_t restart, const unsigned char *block,
                   uint16_t blockLength, const nfDate *pointInTime) {
  // The assertion vanishes in builds with NDEBUG, so the caller has to guarantee the id.
  assert(spec->fsID != NULL_FSID && "fileSpec->fsID != NULL_FSID");
  VerbBuild build;
  startVerb(&build, sess, VERB_NO_QUERY_RESTORE, NO_QUERY_RESTORE_FIXED_SIZE);
  unsigned char *verb = build.verb;
  addText(&build, 4, node, TEXT_UPPER_CASED | TEXT_CONVERTED);
  SetFour(verb + 8, spec->fsID);
  verb[12] = options[RESTORE_OPT_OBJECT_TYPES];
  addOwnerPattern(&build, 13, sess, owner);
  putDate(&build, 17, pointInTime);
  verb[24] = options[RESTORE_OPT_BYTE_18];
  verb[25] = options[RESTORE_OPT_IF_NEWER];
  verb[26] = options[RESTORE_OPT_BYTE_19];
  verb[27] = options[RESTORE_OPT_PROMPT_MODE];
  SetTwo(verb + 28, 1);
  // Must run before addNameEntry: the area's present length is the offset at which the entry will
  // begin. If node and owner took 12 bytes, 12 is stored; afterwards it would point behind the
  // entry. No total length is stored here, as each pattern carries its own prefix.
  SetTwo(verb + 30, static_cast<uint16_t>(build.areaLength));
  addNameEntry(&build, spec);
  verb[32] = options[RESTORE_OPT_CONSTANT];
  // Only the exact value 1 asks for a restart; other values are sent as 0.
  verb[33] = restart == 1 ? 1 : 0;
  // These two values are copied byte for byte, so the options record must already hold them in the
  // verb's byte order. cuGetRestQryResp copies them back the same way.
  std::memcpy(verb + 34, options + RESTORE_OPT_TXN_BYTE_LIMIT, 4);
  std::memcpy(verb + 38, options + RESTORE_OPT_CONFIRM_SIZE, 4);
  // A NULL block is sent as an empty one, whatever blockLength says.
  addBytes(&build, 42, block, block != nullptr ? blockLength : 0);
  if (Trace[TR_VERBINFO])
    trNlsPrintf(TRACE_SRC, NL_CHECKED(22180, "BACKUP", static_cast<int>(options[RESTORE_OPT_OBJECT_TYPES]),
                                      trueOrFalse(options[RESTORE_OPT_PROMPT_MODE] == 2), trueOrFalse(restart == 1)));
  int rc = sendInstrumented(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(22181, rc));
  return rc;
}

// The answers are then read with cuGetRestQryResp, one per call, until it returns something other
// than 0.
int cuRestQry(Sess_o *sess, const char *node, const char *owner) {
  VerbBuild build;
  startVerb(&build, sess, VERB_RESTORE_QRY, RESTORE_QRY_FIXED_SIZE);
  addText(&build, 4, node, TEXT_UPPER_CASED | TEXT_CONVERTED);
  addOwnerPattern(&build, 8, sess, owner);
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(22227, rc));
  return rc;
}

int cuGetRestQryResp(Sess_o *sess, char *node, char *owner, unsigned char *options, const unsigned char **block,
                     uint16_t *blockLength) {
  unsigned char *verb = nullptr;
  int rc = receive(sess, &verb);
  if (rc != 0) return rc;
  // The end of the list is tested first because EndTxn arrives in place of an answer. Without an
  // abort vote it means a normal end, 121.
  if (verbCheckFixedAnswer(verb, VERB_END_TXN, 6) == 0) {
    if (verb[4] != TXN_VOTE_ABORT) return RC_END_OF_LIST;
    // Reason 2 is passed on without a log entry; other abort reasons are logged as well as
    // returned.
    if (verb[5] != 2) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20120, static_cast<int>(verb[5])));
    return txnAbortResult(verb[5]);
  }
  uint32_t code = verbReceivedCode(verb);
  uint32_t length = verbReceivedLength(verb);
  // The order matters: the fixed part is verified before takeText reads the pairs inside it. A
  // later failure can leave node or owner already written, so their contents mean nothing when 136
  // is returned.
  bool taken = verbCheckFixedAnswer(verb, VERB_RESTORE_QRY_RESP, RESTORE_QRY_RESP_FIXED_SIZE) == 0 &&
               takeText(sess, verb, length, RESTORE_QRY_RESP_FIXED_SIZE, 4, node, RESTORE_QRY_NAME_SIZE) &&
               takeText(sess, verb, length, RESTORE_QRY_RESP_FIXED_SIZE, 13, owner, RESTORE_QRY_NAME_SIZE);
  uint32_t blockOffset = taken ? GetTwo(verb + 49) : 0;
  uint32_t blockBytes = taken ? GetTwo(verb + 51) : 0;
  // The block may end exactly at the verb's end: in a verb of 100 bytes, offset 20 with 15 bytes
  // passes (65 + 20 + 15), while 16 bytes is refused.
  if (!taken || RESTORE_QRY_RESP_FIXED_SIZE + blockOffset + blockBytes > length) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20732, static_cast<int>(code)));
    return RC_PROTOCOL_ERROR;
  }
  // The wire's marker for any owner becomes the client's own wildcard, as a string of one
  // character; whatever followed the marker is dropped.
  if (static_cast<unsigned char>(owner[0]) == WIRE_ANY_STRING) {
    owner[0] = matchAllCharacter(sess);
    owner[1] = '\0';
  }
  // The answer orders its fields differently from the options record, so each is moved singly; the
  // prompt mode, for example, goes from verb byte 34 to record byte 15.
  std::memcpy(options + RESTORE_OPT_STARTED, verb + 17, 7);
  std::memcpy(options + RESTORE_OPT_POINT_IN_TIME, verb + 24, 7);
  options[RESTORE_OPT_OBJECT_TYPES] = verb[12];
  options[RESTORE_OPT_PROMPT_MODE] = verb[34];
  options[RESTORE_OPT_CONSTANT] = verb[39];
  options[RESTORE_OPT_IF_NEWER] = verb[32];
  options[RESTORE_OPT_BYTE_18] = verb[31];
  options[RESTORE_OPT_BYTE_19] = verb[33];
  std::memcpy(options + RESTORE_OPT_TXN_BYTE_LIMIT, verb + 41, 4);
  std::memcpy(options + RESTORE_OPT_CONFIRM_SIZE, verb + 45, 4);
  // Fills record bytes 28 to 31, beyond the 28 that cuNoQryRestore needs, so the larger answer
  // size is required. The id stays in wire byte order and must be converted to a number before it
  // is given to cuCancelRestore, which encodes it again.
  std::memcpy(options + RESTORE_OPT_RESTORE_ID, verb + 53, 4);
  *block = verb + RESTORE_QRY_RESP_FIXED_SIZE + blockOffset;
  *blockLength = static_cast<uint16_t>(blockBytes);
  return 0;
}

// Runs a whole transaction of its own; a failure at any step returns at once with that step's
// code.
int cuCancelRestore(Sess_o *sess, uint32_t restoreId, const nfDate *started) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "cuCancelRestore: Received rc: %d from cuBeginTxn\n", rc);
    return rc;
  }
  VerbBuild build;
  startVerb(&build, sess, VERB_CANCEL_RESTORE, CANCEL_RESTORE_SIZE);
  SetFour(build.verb + 4, restoreId);
  putDate(&build, 8, started);
  rc = sendBuilt(sess, &build);
  if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "cuCancelRestore: Received rc: %d trying to send CancelRestoreVerb\n", rc);
    return rc;
  }
  uint8_t vote = 0;
  uint8_t reason = 0;
  rc = cuGetEndTxn(sess, &vote, &reason);
  if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "cuCancelRestore: Received rc: %d trying to read a EndTxn verb\n", rc);
    return rc;
  }
  // The rc above tells only whether EndTxn was read. The server's verdict is in the vote, so an
  // abort with reason 9 comes back as 9.
  return vote == TXN_VOTE_ABORT ? reason : 0;
}

int cuFlushServerStream(Sess_o *sess) {
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20145));
  for (;;) {
    unsigned char *verb = nullptr;
    int rc = receive(sess, &verb);
    if (rc != 0) return rc;
    // The code is kept in a local because the reply to a Confirm may be built in the same session
    // buffer, overwriting the verb before the end test below. Verbs other than Confirm and EndTxn
    // are simply discarded.
    uint32_t code = verbReceivedCode(verb);
    if (code == VERB_CONFIRM) {
      rc = cuConfirmResp(sess, CONFIRM_NO);
      if (rc != 0) return rc;
    }
    SwitchProcess();
    if (code == VERB_END_TXN) return 0;
  }
}

// Unlike cuFlushServerStream, this loop does not stop at EndTxn: a no-query restore can span
// several transactions, so each is voted down and reading goes on.
int cuFlushServer(Sess_o *sess) {
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20145));
  for (;;) {
    unsigned char *verb = nullptr;
    int rc = receive(sess, &verb);
    if (rc != 0) return rc;
    uint32_t code = verbReceivedCode(verb);
    if (code == VERB_CONFIRM) {
      rc = cuConfirmRespNum(sess, CONFIRM_NO, 0);
    } else if (code == VERB_MEDIA_MOUNT) {
      // With mount prompting off, no reply is sent and the verb is dropped like data; rc is still
      // 0 from the receive.
      if (sess->sessGetBool(sess, SESS_KEY_MOUNT_PROMPTING)) rc = cuMediaMountResp(sess, CONFIRM_NO);
    } else if (code == VERB_END_TXN) {
      rc = cuEndTxnResp(sess, TXN_VOTE_ABORT, 0);
    }
    // One test covers whichever reply was sent above; a failed reply ends the drain before the
    // stream's end.
    if (rc != 0) return rc;
    SwitchProcess();
    if (code == VERB_END_NO_QUERY_RESTORE) return 0;
  }
}
