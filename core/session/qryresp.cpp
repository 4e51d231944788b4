// Parsers of the query answers, reading from the session's verb buffer.
#include "qryresp.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "attribwire.h"
#include "bigendian.h"
#include "codeset.h"
#include "kvtypes.h"
#include "nlmsgcheck.h"
#include "optclient.h"
#include "options.h"
#include "policy.h"
#include "session.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbcheck.h"

namespace {

constexpr uint32_t END_TXN_SIZE = 6;
constexpr int NONE = -1;
constexpr uint8_t BOUND_BY_SERVER = 3;
constexpr uint8_t FLAG_TRUE = 2;
constexpr uint32_t ARCH_DESC_AREA = 44;

// Whether the client answered a Confirm of the description list with no;
// the list's EndTxn then reports 907, and clears it.
bool descriptionListCut = false;

// Where an answer keeps its fields: byte offsets from the start of the
// verb, NONE for a field the answer does not carry.
struct AnswerLayout {
  uint32_t code;
  int fsID;
  int objType;
  int highPair;
  int lowPair;
  int copyGroup;
  int mgmtClass;
  int ownerPair;
  int objId;
  int restoreOrder;
  int keyWords;  // 2 (the two low words) or 5
  int mediaClass;
  int state;     // NONE: archive answers are active, BackActiveQryResp has none
  int insertDate;
  int secondDate;
  int descriptionPair;
  int flag;
  int attribPair;
  uint32_t areaStart;
};

constexpr AnswerLayout BACK_QRY_RESP = {VERB_BACK_QRY_RESP, 4, 8, 9, 13, 17, 21, 25, 29, 37, 2, 45, 46, 47, 54,
                                        NONE, 61, 62, 66};
constexpr AnswerLayout BACK_QRY_RESP_ENHANCED2 = {VERB_BACK_QRY_RESP_ENHANCED2, 4, 8, 9, 13, 17, 21, 25, 29, 37, 5,
                                                  57, 58, 59, 66, NONE, 73, 74, 94};
constexpr AnswerLayout BACK_ACTIVE_QRY_RESP = {VERB_BACK_ACTIVE_QRY_RESP, NONE, NONE, 4, 8, 12, 16, 20, NONE, NONE, 0,
                                               NONE, NONE, 24, NONE, NONE, 31, 32, 36};
constexpr AnswerLayout ARCH_QRY_RESP = {VERB_ARCH_QRY_RESP, 4, 8, 9, 13, 17, 21, 25, 29, 37, 2, 45, NONE, 46, 53,
                                        60, 64, 65, 69};
constexpr AnswerLayout ARCH_QRY_RESP_ENHANCED2 = {VERB_ARCH_QRY_RESP_ENHANCED2, 4, 8, 9, 13, 17, 21, 25, 29, 37, 5,
                                                  57, NONE, 58, 65, 72, 76, 77, 97};

enum class QueryKind { backup, archive };

const AnswerLayout *layoutOf(QueryKind kind, const unsigned char *verb) {
  static constexpr const AnswerLayout *BACKUP[] = {&BACK_QRY_RESP, &BACK_QRY_RESP_ENHANCED2, &BACK_ACTIVE_QRY_RESP};
  static constexpr const AnswerLayout *ARCHIVE[] = {&ARCH_QRY_RESP, &ARCH_QRY_RESP_ENHANCED2};
  uint32_t code = verbFixedAnswerCode(verb);
  if (kind == QueryKind::backup) {
    for (const AnswerLayout *layout : BACKUP)
      if (layout->code == code) return layout;
  } else {
    for (const AnswerLayout *layout : ARCHIVE)
      if (layout->code == code) return layout;
  }
  return nullptr;
}

const char *typeName(uint8_t objType) {
  if (objType == 1) return "FILE";
  if (objType == 2) return "DIR";
  return "AGGR";
}

// Whether every field and pair of the layout lies in its fixed part: an
// answer whose length covers the fixed part then holds them all, and only
// the texts the pairs point at need checking against the verb's length.
constexpr bool fixedPartHolds(const AnswerLayout &layout) {
  const int pairs[] = {layout.highPair, layout.lowPair, layout.ownerPair, layout.descriptionPair, layout.attribPair};
  for (int pair : pairs)
    if (pair != NONE && (pair < 0 || static_cast<uint32_t>(pair) + 4 > layout.areaStart)) return false;
  const struct {
    int at;
    uint32_t size;
  } fields[] = {{layout.fsID, 4},       {layout.objType, 1},  {layout.copyGroup, 4},
                {layout.mgmtClass, 4},  {layout.objId, 8},    {layout.restoreOrder, 4u * static_cast<uint32_t>(layout.keyWords)},
                {layout.mediaClass, 1}, {layout.state, 1},    {layout.insertDate, sizeof(nfDate)},
                {layout.secondDate, sizeof(nfDate)},          {layout.flag, 1}};
  for (const auto &field : fields)
    if (field.at != NONE && (field.at < 4 || static_cast<uint32_t>(field.at) + field.size > layout.areaStart)) return false;
  return true;
}
static_assert(fixedPartHolds(BACK_QRY_RESP) && fixedPartHolds(BACK_QRY_RESP_ENHANCED2) &&
              fixedPartHolds(BACK_ACTIVE_QRY_RESP) && fixedPartHolds(ARCH_QRY_RESP) &&
              fixedPartHolds(ARCH_QRY_RESP_ENHANCED2));

// The variable area of an answer whose length was checked against its
// fixed part (verbCheckFixedAnswer).
struct AnswerArea {
  const unsigned char *verb;
  uint32_t start;
  uint32_t size;  // the verb's length less its fixed part
};

// The pair at pairOffset of the fixed part: false when its text runs past
// the verb's end.
bool areaPair(const AnswerArea &area, int pairOffset, uint32_t *offset, uint32_t *length) {
  const unsigned char *pair = area.verb + pairOffset;
  *offset = GetTwo(pair);
  *length = GetTwo(pair + 2);
  return *offset + *length <= area.size;
}

// How much of a pair's text is taken: extend bytes before it are taken
// in, cut bytes at its end are left out.
struct TextCopy {
  uint32_t extend;
  uint32_t cut;
};

// Where a text of the answer lies in the verb.
struct TextSpan {
  const unsigned char *bytes;
  uint32_t length;
};

// The text of the pair at pairOffset, as it will be handed out into a
// buffer of size bytes (terminator included): false when it lies outside
// the area, lacks the bytes to take in or leave out, or does not fit.
bool pairText(const AnswerArea &area, int pairOffset, TextCopy copy, uint32_t size, TextSpan *text) {
  uint32_t offset = 0;
  uint32_t length = 0;
  if (!areaPair(area, pairOffset, &offset, &length) || copy.extend > offset || copy.cut > length) return false;
  offset -= copy.extend;
  length = length + copy.extend - copy.cut;
  if (length >= size) return false;
  text->bytes = area.verb + area.start + offset;
  text->length = length;
  return true;
}

// A text checked by pairText, terminated, into its buffer.
void putText(const TextSpan &text, char *buffer) {
  std::memcpy(buffer, text.bytes, text.length);
  buffer[text.length] = '\0';
}

// pairText and putText in one.
bool copyPairText(const AnswerArea &area, int pairOffset, TextCopy copy, char *buffer, uint32_t size) {
  TextSpan text{};
  if (!pairText(area, pairOffset, copy, size, &text)) return false;
  putText(text, buffer);
  return true;
}

// The names as the client holds them: the high-level name without the
// delimiter that ends it on the wire (so an empty one is refused), the
// low-level name with the byte before it (that delimiter).
bool takeNames(const AnswerArea &area, const AnswerLayout &layout, TextSpan *hl, TextSpan *ll) {
  return pairText(area, layout.highPair, {0, 1}, QRY_NAME_BUFFER_SIZE, hl) &&
         pairText(area, layout.lowPair, {1, 0}, QRY_NAME_BUFFER_SIZE, ll);
}

// The seven bytes behind the copy-group id hold the server's insertion
// date: year, month and day in the binding word, hour and minute in the
// half-word, the second in the byte, each in the date's byte order.
void putBindingDate(Attrib *attrib, const unsigned char *date) {
  attrib->bindingWord = GetFour(date);
  attrib->bindingHalfWord = GetTwo(date + 4);
  attrib->bindingByte = date[6];
}

// Everything an answer gives, read before anything is handed out: the
// texts stay in the verb until the answer is taken.
struct Answer {
  uint32_t fsID;
  ServerAttrib sAttrib;
  char owner[QRY_OWNER_BUFFER_SIZE];  // filled only when traced
  uint8_t mediaClass;
  uint8_t flag;
  const unsigned char *block;
  uint32_t blockLength;
  TextSpan high;
  TextSpan low;
  TextSpan description;  // empty unless the layout carries one
};

// Fills the caller's attribute record and the answer from an answer in one
// pass over the verb: 0, 136 for a field outside the verb or the caller's
// buffers, or 122 from NetToAttrib. The owner is copied only for the trace
// (traced).
int takeAnswer(Sess_o *sess, PolicyObject *policy, cliType_t clientKind, const unsigned char *verb,
               const AnswerLayout &layout, Answer *answer, Attrib *attrib, bool traced) {
  uint32_t length = GetTwo(verb);
  AnswerArea area{verb, layout.areaStart, length - layout.areaStart};
  uint32_t ownerOffset = 0;
  uint32_t ownerLength = 0;
  if (!takeNames(area, layout, &answer->high, &answer->low) ||
      !areaPair(area, layout.ownerPair, &ownerOffset, &ownerLength))
    return RC_PROTOCOL_ERROR;
  if (layout.descriptionPair != NONE &&
      !pairText(area, layout.descriptionPair, {0, 0}, QRY_DESCRIPTION_BUFFER_SIZE, &answer->description))
    return RC_PROTOCOL_ERROR;
  if (cuLocateNetAttrib(verb, length, layout.areaStart, static_cast<uint32_t>(layout.attribPair), &answer->block,
                        &answer->blockLength) != 0)
    return RC_PROTOCOL_ERROR;
  if (traced) {
    // The owner is only traced, in the client's code set.
    uint32_t shown = ownerLength < QRY_OWNER_BUFFER_SIZE ? ownerLength : QRY_OWNER_BUFFER_SIZE - 1;
    std::memcpy(answer->owner, verb + area.start + ownerOffset, shown);
    answer->owner[shown] = '\0';
    Cvt2ClientCS(sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET), answer->owner, static_cast<int>(shown));
  }

  ServerAttrib &server = answer->sAttrib;
  if (layout.fsID != NONE) answer->fsID = GetFour(verb + layout.fsID);
  if (layout.objType != NONE) server.objType = verb[layout.objType];
  if (layout.objId != NONE) server.objId = pkSet64(GetFour(verb + layout.objId), GetFour(verb + layout.objId + 4));
  if (layout.keyWords == 5) {
    const unsigned char *key = verb + layout.restoreOrder;
    server.restoreOrder = Set160(GetFour(key), GetFour(key + 4), GetFour(key + 8), GetFour(key + 12), GetFour(key + 16));
  } else if (layout.keyWords == 2) {
    const unsigned char *key = verb + layout.restoreOrder;
    server.restoreOrder = Set160(0, 0, 0, GetFour(key), GetFour(key + 4));
  }
  if (layout.mediaClass != NONE) answer->mediaClass = verb[layout.mediaClass];
  if (layout.state != NONE) server.versionState = verb[layout.state];
  else if (layout.objId != NONE) server.versionState = SRV_STATE_ACTIVE;  // an archive copy
  // BackActiveQryResp's date goes only into the attribute record. The
  // dates are copied straight into place: nfDate is the wire's seven bytes.
  if (layout.objId != NONE) std::memcpy(&server.insertDate, verb + layout.insertDate, sizeof server.insertDate);
  if (layout.secondDate != NONE) std::memcpy(&server.secondDate, verb + layout.secondDate, sizeof server.secondDate);
  answer->flag = verb[layout.flag];

  uint32_t classId = GetFour(verb + layout.mgmtClass);
  attrib->classId = classId;
  attrib->copyGroupId = GetFour(verb + layout.copyGroup);
  attrib->managementClass = policy != nullptr ? psqGetMC_N(policy, classId, 1) : nullptr;
  putBindingDate(attrib, verb + layout.insertDate);
  attrib->flags = static_cast<uint8_t>((attrib->flags & ~(ATTRIB_FLAG_BINDING_MASK | ATTRIB_FLAG_OLDER_FORMAT)) |
                                       BOUND_BY_SERVER);
  return NetToAttribOfKind(attrib, answer->block, clientKind);
}

void traceAnswer(QueryKind kind, const AnswerLayout &layout, const Answer &answer, const char *hl, const char *ll,
                 const char *description) {
  const ServerAttrib &server = answer.sAttrib;
  const char *type = typeName(server.objType);
  if (kind == QueryKind::archive)
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20722, answer.fsID, type, hl, ll));
  else if (layout.code == VERB_BACK_ACTIVE_QRY_RESP)
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20728, answer.fsID, type, hl, ll));
  else
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20730, answer.fsID, type, hl, ll));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20723, server.objId.hi, server.objId.lo,
                                    server.versionState == SRV_STATE_ACTIVE ? "A" : "I"));
  char inserted[DATE_TEXT_SIZE], insertedTime[DATE_TEXT_SIZE];
  dateFmt(&server.insertDate, inserted, insertedTime);
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20724, static_cast<const char *>(answer.owner), static_cast<const char *>(inserted),
                                    static_cast<const char *>(insertedTime), answer.flag == FLAG_TRUE ? "true" : "false"));
  const uint32_t *key = server.restoreOrder.words;
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20733, GetMediaClassName(answer.mediaClass), key[0], key[1], key[2], key[3], key[4]));
  if (kind == QueryKind::archive && description != nullptr) trNlsPrintf(TRACE_SRC, NL_CHECKED(20734, description));
}

void logSkipped(QueryKind kind, const AnswerLayout &layout, const Answer &answer, const char *hl, const char *ll) {
  if (kind == QueryKind::archive)
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20721, answer.fsID, hl, ll));
  else if (layout.code == VERB_BACK_ACTIVE_QRY_RESP)
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20727, answer.fsID, hl, ll));
  else
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20729, answer.fsID, hl, ll));
}

void logOutOfSequence(QueryKind kind, const unsigned char *verb) {
  if (kind == QueryKind::archive)
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20726, verbReceivedCode(verb)));
  else
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20732, verbReceivedCode(verb)));
}

bool isEndTxn(const unsigned char *verb) { return verbCheckFixedAnswer(verb, VERB_END_TXN, END_TXN_SIZE) == 0; }

// The result of the EndTxn that ends a list: 121, or the abort reason
// (logged unless it is 2, no match).
int endOfList(QueryKind kind, const unsigned char *verb) {
  if (verb[4] != TXN_VOTE_ABORT) return RC_END_OF_LIST;
  int reason = verb[5];
  if (reason != RC_NOTHING_FOUND) {
    if (kind == QueryKind::archive) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20725, reason));
    else trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20731, reason));
  }
  return txnAbortResult(verb[5]);
}

// One call of either object-query parser.
int getObjectAnswer(QueryKind kind, Sess_o *sess, uint32_t *fsID, char *hl, char *ll, Attrib *attrib,
                    ServerAttrib *sAttrib, char *description) {
  // 1. The policy set and the program kind (which decides how the
  //    attribute blocks are read).
  PolicyObject *policy = sess->sessGetPolicy(sess);
  cliType_t clientKind = ctCLBackup;
  int rc = optGetClientType(optGetThreadOptionObjectP(), &clientKind);
  if (rc != 0) return rc;
  unsigned char *verb = sess->sessGetBufferP(sess);
  for (;;) {
    // 2. Cleared records, one verb.
    std::memset(attrib, 0, sizeof *attrib);
    std::memset(sAttrib, 0, sizeof *sAttrib);
    rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
    if (rc != 0) return rc;
    // 3. The end of the list.
    if (isEndTxn(verb)) return endOfList(kind, verb);
    // 4. An answer.
    const AnswerLayout *layout = layoutOf(kind, verb);
    if (layout == nullptr || verbCheckFixedAnswer(verb, layout->code, layout->areaStart) != 0) {
      // 5. Anything else.
      logOutOfSequence(kind, verb);
      return RC_PROTOCOL_ERROR;
    }
    // Only what every answer sets is cleared: the texts are copied out
    // with their terminators once the answer is taken, and clearing
    // buffers whole would cost each answer of an inventory list more than
    // reading it.
    Answer answer;
    answer.fsID = *fsID;
    answer.sAttrib = ServerAttrib{};
    answer.owner[0] = '\0';
    answer.mediaClass = 0;
    answer.flag = 0;
    answer.block = nullptr;
    answer.blockLength = 0;
    answer.description = TextSpan{verb, 0};
    bool traced = Trace[TR_VERBINFO] != 0;
    rc = takeAnswer(sess, policy, clientKind, verb, *layout, &answer, attrib, traced);
    if (rc == RC_ATTRIB_UNKNOWN_VERSION) {
      char high[QRY_NAME_BUFFER_SIZE];
      char low[QRY_NAME_BUFFER_SIZE];
      putText(answer.high, high);
      putText(answer.low, low);
      logSkipped(kind, *layout, answer, high, low);
      SwitchProcess();
      continue;
    }
    if (rc == RC_PROTOCOL_ERROR) logOutOfSequence(kind, verb);
    if (rc != 0) return rc;
    *fsID = answer.fsID;
    *sAttrib = answer.sAttrib;
    // The names go straight into the caller's buffers; the trace shows
    // them from its own where the caller wants none.
    char high[QRY_NAME_BUFFER_SIZE];
    char low[QRY_NAME_BUFFER_SIZE];
    char text[QRY_DESCRIPTION_BUFFER_SIZE];
    char *highOut = hl != nullptr ? hl : traced ? high : nullptr;
    char *lowOut = ll != nullptr ? ll : traced ? low : nullptr;
    char *textOut = description != nullptr ? description : traced ? text : nullptr;
    if (highOut != nullptr) putText(answer.high, highOut);
    if (lowOut != nullptr) putText(answer.low, lowOut);
    if (textOut != nullptr) putText(answer.description, textOut);
    if (traced) traceAnswer(kind, *layout, answer, highOut, lowOut, textOut);
    return RC_OK;
  }
}

}  // namespace

int cuGetBackQryResp(Sess_o *sess, uint32_t *fsID, char *hl, char *ll, Attrib *attrib, ServerAttrib *sAttrib) {
  assert(fsID != nullptr && "fsIDP != NULL");
  assert(sAttrib != nullptr && "sAttrP != NULL");
  return getObjectAnswer(QueryKind::backup, sess, fsID, hl, ll, attrib, sAttrib, nullptr);
}

int cuGetArchQryResp(Sess_o *sess, uint32_t *fsID, char *hl, char *ll, Attrib *attrib, ServerAttrib *sAttrib,
                     char *description) {
  assert(fsID != nullptr && "fsIDP != NULL");
  assert(sAttrib != nullptr && "sAttrP != NULL");
  return getObjectAnswer(QueryKind::archive, sess, fsID, hl, ll, attrib, sAttrib, description);
}

namespace {

int readDescription(Sess_o *sess, char *description, char *owner, uint32_t *value, char *secondText, nfDate *date,
                    uint8_t *byte, int goOn) {
  unsigned char *verb = sess->sessGetBufferP(sess);
  uint8_t codeSet = sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET);
  for (;;) {
    int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
    if (rc != 0) return rc;
    // 1. The server asks whether to go on.
    if (verbFixedAnswerCode(verb) == VERB_CONFIRM) {
      bool yes = goOn == 1;
      if (!yes) descriptionListCut = true;
      rc = cuConfirmResp(sess, yes ? CONFIRM_YES : CONFIRM_NO);
      if (rc != 0) return rc;
      continue;
    }
    // 3. The end of the list.
    if (isEndTxn(verb)) {
      bool cut = descriptionListCut;
      descriptionListCut = false;
      if (verb[4] == TXN_VOTE_ABORT) return endOfList(QueryKind::archive, verb);
      return cut ? RC_DESCRIPTION_LIST_CUT : RC_END_OF_LIST;
    }
    // 2. One description.
    char descriptionText[QRY_DESCRIPTION_BUFFER_SIZE];
    char ownerText[QRY_OWNER_BUFFER_SIZE];
    char second[QRY_DESCRIPTION_BUFFER_SIZE];
    // The area is read only once its fixed part is checked.
    const AnswerArea area{verb, ARCH_DESC_AREA, static_cast<uint32_t>(GetTwo(verb)) - ARCH_DESC_AREA};
    if (verbCheckFixedAnswer(verb, VERB_ARCH_DESC_QRY_RESP, ARCH_DESC_AREA) != 0 ||
        !copyPairText(area, 4, {0, 0}, descriptionText, sizeof descriptionText) ||
        !copyPairText(area, 8, {0, 0}, ownerText, sizeof ownerText) ||
        !copyPairText(area, 16, {0, 0}, second, sizeof second)) {
      // 4. Anything else.
      logOutOfSequence(QueryKind::archive, verb);
      return RC_PROTOCOL_ERROR;
    }
    Cvt2ClientCS(codeSet, ownerText, static_cast<int>(std::strlen(ownerText)));
    Cvt2ClientCS(codeSet, second, static_cast<int>(std::strlen(second)));
    if (description != nullptr) std::strcpy(description, descriptionText);
    if (owner != nullptr) std::strcpy(owner, ownerText);
    if (secondText != nullptr) std::strcpy(secondText, second);
    if (value != nullptr) *value = GetFour(verb + 12);
    if (date != nullptr) std::memcpy(date, verb + 20, sizeof *date);
    if (byte != nullptr) *byte = verb[27];
    return RC_OK;
  }
}

}  // namespace

int cuGetArchDescQryResp(Sess_o *sess, char *description, char *owner, uint32_t *value, char *secondText,
                         nfDate *date, uint8_t *byte, int goOn) {
  int rc = readDescription(sess, description, owner, value, secondText, date, byte, goOn);
  // Whatever ended the list, a refusal of this one says nothing of the next.
  if (rc != RC_OK) descriptionListCut = false;
  return rc;
}

const char *GetMediaClassName(uint8_t code) {
  switch (code) {
    case 16: return "fixed";
    case 32: return "library";
    case 48: return "network";
    case 64: return "shelf";
    case 80: return "offsite";
    case 240: return "unavailable";
    default: return "UNKNOWN";
  }
}

int cuAnswerNamesHoldNul(Sess_o *sess) {
  const unsigned char *verb = sess->sessGetBufferP(sess);
  const AnswerLayout *layout = layoutOf(QueryKind::backup, verb);
  if (layout == nullptr) layout = layoutOf(QueryKind::archive, verb);
  if (layout == nullptr) return 0;
  for (int pair : {layout->highPair, layout->lowPair}) {
    uint32_t offset = 0;
    uint32_t length = 0;
    if (verbPairInside(verb, static_cast<uint32_t>(pair), layout->areaStart, &offset, &length) &&
        std::memchr(verb + layout->areaStart + offset, '\0', length) != nullptr)
      return 1;
  }
  return 0;
}
