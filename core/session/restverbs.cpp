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
#include "verbcheck.h"

namespace {

constexpr unsigned char VERB_MARK = 0xA5;
constexpr uint32_t SHORT_VERB_MAXIMUM = 0xFFFF;
constexpr uint32_t OBJECT_ID_SIZE = 8;
constexpr unsigned INSTR_BEFORE_DATA_VERB = 13;
constexpr unsigned INSTR_AFTER_DATA_VERB = 14;

void putHeader(unsigned char *verb, uint32_t length, uint8_t code) {
  SetTwo(verb, static_cast<uint16_t>(length));
  verb[2] = code;
  verb[3] = VERB_MARK;
}

const char *trueOrFalse(bool value) { return value ? "true" : "false"; }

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

char matchAllCharacter(Sess_o *sess) {
  clientOptions *options = sess->sessGetOptions(sess);
  return options != nullptr && options->MatchAllChar != '\0' ? options->MatchAllChar : '*';
}

uint32_t verbCapacity(Sess_o *sess) {
  uint32_t size = sessGetBufferSize(sess);
  return size < SHORT_VERB_MAXIMUM ? size : SHORT_VERB_MAXIMUM;
}

// The variable area of a verb being built: bytes are appended behind the
// fixed part; one that would not fit marks the verb too long.
struct Area {
  unsigned char *verb;
  uint32_t fixedSize;
  uint32_t length;
  uint32_t capacity;
  bool tooLong;
};

Area startArea(Sess_o *sess, uint8_t code, uint32_t fixedSize) {
  Area area = {sess->sessGetBufferP(sess), fixedSize, 0, verbCapacity(sess), false};
  std::memset(area.verb, 0, fixedSize);
  area.verb[2] = code;
  area.verb[3] = VERB_MARK;
  return area;
}

// Appends the bytes and gives back where they went, or NULL.
char *append(Area *area, const void *bytes, size_t length) {
  if (area->tooLong || length > area->capacity - area->fixedSize - area->length) {
    area->tooLong = true;
    return nullptr;
  }
  char *at = reinterpret_cast<char *>(area->verb + area->fixedSize + area->length);
  if (length > 0) std::memcpy(at, bytes, length);
  area->length += static_cast<uint32_t>(length);
  return at;
}

enum TextForm : uint8_t { TEXT_AS_IS = 0, TEXT_CONVERTED = 1, TEXT_PATTERN = 2, TEXT_UPPER_CASED = 4 };

// Appends a text with its pair at pairOffset in its wire form.
void addText(Area *area, Sess_o *sess, uint32_t pairOffset, const char *text, size_t length, uint8_t form) {
  uint32_t offset = area->length;
  char *at = append(area, text, length);
  if (at == nullptr) return;
  if (form & TEXT_UPPER_CASED) {
    if (area->fixedSize + area->length >= area->capacity) {  // no room for the terminator
      area->tooLong = true;
      return;
    }
    char saved = at[length];
    at[length] = '\0';
    nls.str.strUpper(at);
    at[length] = saved;
  }
  if (form & TEXT_PATTERN) EncodePattern(at, static_cast<int>(length));
  if (form & TEXT_CONVERTED) Cvt2ServerCS(sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET), at, static_cast<int>(length));
  SetTwo(area->verb + pairOffset, static_cast<uint16_t>(offset));
  SetTwo(area->verb + pairOffset + 2, static_cast<uint16_t>(length));
}

void addNodeName(Area *area, Sess_o *sess, uint32_t pairOffset, const char *node) {
  const char *text = node != nullptr ? node : "";
  addText(area, sess, pairOffset, text, std::strlen(text), TEXT_UPPER_CASED | TEXT_CONVERTED);
}

// An owner pattern: NULL or empty gives the match-all character.
void addOwnerPattern(Area *area, Sess_o *sess, uint32_t pairOffset, const char *owner) {
  char matchAll = matchAllCharacter(sess);
  if (owner == nullptr || owner[0] == '\0')
    addText(area, sess, pairOffset, &matchAll, 1, TEXT_PATTERN | TEXT_CONVERTED);
  else
    addText(area, sess, pairOffset, owner, std::strlen(owner), TEXT_PATTERN | TEXT_CONVERTED);
}

// One length-prefixed, encoded pattern of a name entry. suffix, when not
// NUL, is appended to the pattern.
void addEntryPattern(Area *area, const char *text, size_t length, char suffix) {
  unsigned char lengthBytes[2];
  size_t total = length + (suffix != '\0' ? 1 : 0);
  SetTwo(lengthBytes, static_cast<uint16_t>(total));
  if (append(area, lengthBytes, sizeof lengthBytes) == nullptr) return;
  char *at = append(area, text, length);
  if (at == nullptr) return;
  if (suffix != '\0' && append(area, &suffix, 1) == nullptr) return;
  EncodePattern(at, static_cast<int>(total));
}

// The name entry: the high-level pattern with the delimiter appended
// (unless it ends with "*"; an empty one is the delimiter alone), then the
// low-level pattern without its leading delimiter.
void addNameEntry(Area *area, const fileSpec_t *spec) {
  const char *hl = spec->hl != nullptr ? spec->hl : "";
  const char *ll = spec->ll != nullptr ? spec->ll : "";
  size_t hlLength = std::strlen(hl);
  char delimiter = spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/';
  bool endsWithStar = hlLength > 0 && hl[hlLength - 1] == '*';
  addEntryPattern(area, hl, hlLength, endsWithStar ? '\0' : delimiter);
  if (ll[0] == delimiter) ++ll;
  addEntryPattern(area, ll, std::strlen(ll), '\0');
}

int sendArea(Sess_o *sess, Area *area) {
  if (area->tooLong) return RC_BAD_PARAMETER;
  SetTwo(area->verb, static_cast<uint16_t>(area->fixedSize + area->length));
  return sess->sessSendVerb(sess, area->verb);
}

// Sends a verb with the data-verb instrumentation around it.
int sendInstrumented(Sess_o *sess, Area *area) {
  if (Trace[TR_INSTR_CLIENT_DETAIL]) trPrintInstrDetail(INSTR_BEFORE_DATA_VERB);
  int rc = sendArea(sess, area);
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
  if (OBJ_RTRV_FIXED_SIZE + listLength > verbCapacity(sess)) return RC_BAD_PARAMETER;
  Area area = startArea(sess, VERB_OBJ_RTRV, OBJ_RTRV_FIXED_SIZE);
  area.verb[4] = repository;
  area.verb[5] = mountWait;
  SetTwo(area.verb + 6, 0);
  SetTwo(area.verb + 8, static_cast<uint16_t>(listLength));
  for (uint16_t i = 0; i < count; ++i) {
    unsigned char id[OBJECT_ID_SIZE];
    SetFour(id, ids[i][0]);
    SetFour(id + 4, ids[i][1]);
    append(&area, id, sizeof id);
  }
  if (Trace[TR_VERBINFO]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20127, static_cast<int>(count), repositoryName(repository),
                                      trueOrFalse(mountWait == MOUNT_WAIT_YES)));
    for (uint16_t i = 0; i < count; ++i) trNlsPrintf(TRACE_SRC, NL_CHECKED(20128, ids[i][0], ids[i][1]));
  }
  int rc = sendInstrumented(sess, &area);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20129, rc));
  return rc;
}

int cuNoQryRestore(Sess_o *sess, fileSpec_t *spec, const char *node, const char *owner,
                   const unsigned char *options, uint32_t restart, const unsigned char *block,
                   uint16_t blockLength, const nfDate *pointInTime) {
  assert(spec->fsID != NULL_FSID && "fileSpec->fsID != NULL_FSID");
  Area area = startArea(sess, VERB_NO_QUERY_RESTORE, NO_QUERY_RESTORE_FIXED_SIZE);
  unsigned char *verb = area.verb;
  addNodeName(&area, sess, 4, node);
  SetFour(verb + 8, spec->fsID);
  verb[12] = options[RESTORE_OPT_OBJECT_TYPES];
  addOwnerPattern(&area, sess, 13, owner);
  nfDate date;
  if (pointInTime != nullptr) date = *pointInTime;
  else dateSetMinusInfinite(&date);
  std::memcpy(verb + 17, &date, sizeof date);
  verb[24] = options[RESTORE_OPT_BYTE_18];
  verb[25] = options[RESTORE_OPT_IF_NEWER];
  verb[26] = options[RESTORE_OPT_BYTE_19];
  verb[27] = options[RESTORE_OPT_PROMPT_MODE];
  SetTwo(verb + 28, 1);
  SetTwo(verb + 30, static_cast<uint16_t>(area.length));
  addNameEntry(&area, spec);
  verb[32] = options[RESTORE_OPT_CONSTANT];
  verb[33] = restart == 1 ? 1 : 0;
  std::memcpy(verb + 34, options + RESTORE_OPT_TXN_BYTE_LIMIT, 4);
  std::memcpy(verb + 38, options + RESTORE_OPT_CONFIRM_SIZE, 4);
  addText(&area, sess, 42, reinterpret_cast<const char *>(block), block != nullptr ? blockLength : 0, TEXT_AS_IS);
  if (Trace[TR_VERBINFO])
    trNlsPrintf(TRACE_SRC, NL_CHECKED(22180, "BACKUP", static_cast<int>(options[RESTORE_OPT_OBJECT_TYPES]),
                                      trueOrFalse(options[RESTORE_OPT_PROMPT_MODE] == 2), trueOrFalse(restart == 1)));
  int rc = sendInstrumented(sess, &area);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(22181, rc));
  return rc;
}

int cuRestQry(Sess_o *sess, const char *node, const char *owner) {
  Area area = startArea(sess, VERB_RESTORE_QRY, RESTORE_QRY_FIXED_SIZE);
  addNodeName(&area, sess, 4, node);
  addOwnerPattern(&area, sess, 8, owner);
  int rc = sendArea(sess, &area);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(22227, rc));
  return rc;
}

int cuGetRestQryResp(Sess_o *sess, char *node, char *owner, unsigned char *options, const unsigned char **block,
                     uint16_t *blockLength) {
  unsigned char *verb = nullptr;
  int rc = receive(sess, &verb);
  if (rc != 0) return rc;
  if (verbCheckFixedAnswer(verb, VERB_END_TXN, 6) == 0) {
    if (verb[4] != TXN_VOTE_ABORT) return RC_END_OF_LIST;
    if (verb[5] != 2) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20120, static_cast<int>(verb[5])));
    return verb[5];
  }
  uint32_t code = verbReceivedCode(verb);
  uint32_t length = verbReceivedLength(verb);
  bool taken = verbCheckFixedAnswer(verb, VERB_RESTORE_QRY_RESP, RESTORE_QRY_RESP_FIXED_SIZE) == 0 &&
               takeText(sess, verb, length, RESTORE_QRY_RESP_FIXED_SIZE, 4, node, RESTORE_QRY_NAME_SIZE) &&
               takeText(sess, verb, length, RESTORE_QRY_RESP_FIXED_SIZE, 13, owner, RESTORE_QRY_NAME_SIZE);
  uint32_t blockOffset = GetTwo(verb + 49);
  uint32_t blockBytes = GetTwo(verb + 51);
  if (!taken || RESTORE_QRY_RESP_FIXED_SIZE + blockOffset + blockBytes > length) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20732, static_cast<int>(code)));
    return RC_PROTOCOL_ERROR;
  }
  if (static_cast<unsigned char>(owner[0]) == WIRE_ANY_STRING) {
    owner[0] = matchAllCharacter(sess);
    owner[1] = '\0';
  }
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
  std::memcpy(options + RESTORE_OPT_RESTORE_ID, verb + 53, 4);
  *block = verb + RESTORE_QRY_RESP_FIXED_SIZE + blockOffset;
  *blockLength = static_cast<uint16_t>(blockBytes);
  return 0;
}

int cuCancelRestore(Sess_o *sess, uint32_t restoreId, const nfDate *started) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "cuCancelRestore: Received rc: %d from cuBeginTxn\n", rc);
    return rc;
  }
  unsigned char verb[CANCEL_RESTORE_SIZE] = {};
  putHeader(verb, CANCEL_RESTORE_SIZE, VERB_CANCEL_RESTORE);
  SetFour(verb + 4, restoreId);
  std::memcpy(verb + 8, started, sizeof *started);
  rc = sess->sessSendVerb(sess, verb);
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
  return vote == TXN_VOTE_ABORT ? reason : 0;
}

int cuFlushServerStream(Sess_o *sess) {
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20145));
  for (;;) {
    unsigned char *verb = nullptr;
    int rc = receive(sess, &verb);
    if (rc != 0) return rc;
    uint32_t code = verbReceivedCode(verb);
    if (code == VERB_CONFIRM) {
      rc = cuConfirmResp(sess, CONFIRM_NO);
      if (rc != 0) return rc;
    }
    SwitchProcess();
    if (code == VERB_END_TXN) return 0;
  }
}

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
      if (sess->sessGetBool(sess, SESS_KEY_MOUNT_PROMPTING)) rc = cuMediaMountResp(sess, CONFIRM_NO);
    } else if (code == VERB_END_TXN) {
      rc = cuEndTxnResp(sess, TXN_VOTE_ABORT, 0);
    }
    if (rc != 0) return rc;
    SwitchProcess();
    if (code == VERB_END_NO_QUERY_RESTORE) return 0;
  }
}
