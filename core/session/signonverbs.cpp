// The sign-on verbs. Verbs that carry client texts or secrets are built in
// buffers of their own, so the session's verb buffer never holds a
// password; answers are received into the session's verb buffer.
#include "signonverbs.h"

#include <cstdio>
#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "descipher.h"
#include "mem.h"
#include "nlmsgcheck.h"
#include "optclient.h"
#include "options.h"
#include "protoconst.h"
#include "session.h"
#include "strutil.h"
#include "sysinfo.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbheader.h"
#include "verbcheck.h"

namespace {

// Header length in bytes. It is also the whole length of Identify and Ping, the two verbs built
// here that carry nothing after the header.
constexpr uint32_t HEADER_SIZE = 4;
constexpr uint8_t SIGN_ON_LETTER_ADMIN = 'g';
constexpr uint8_t SIGN_ON_LETTER_NODE = 'f';
constexpr uint8_t SIGN_ON_KIND_ADMIN = 1;
constexpr uint8_t SIGN_ON_ACCEPTED = 0;
// cuSignOnResp counts this result as success but also sets SESS_KEY_RESULT_19, so callers can tell
// it from a plain acceptance. The other sign-on answers treat it as a refusal.
constexpr uint8_t SIGN_ON_ACCEPTED_AFTER_LOSS = 19;
constexpr uint8_t AUTH_ACCEPTED = 1;
constexpr uint32_t SIGN_ON_TEXT_CAPACITY = 17;  // 16 characters
// Sizes the password work fields and the VerUpd buffer. It equals the upper limit in
// passwordInBounds, so a password that passes that check fits without a terminator.
constexpr size_t PASSWORD_WORK_SIZE = SESS_PASSWORD_CHARS;
// Room of a function map as hexadecimal text.
constexpr size_t FUNC_MAP_TEXT_SIZE = 2 * SESS_FUNC_MAP_SIZE + 1;

using verbheader::putHeader;

// The value is stored by cuIdentifyResp, so the Identify exchange has to come before any verb
// whose texts are converted with it.
uint8_t codeSetOf(Sess_o *sess) { return sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET); }

// Receives one verb into the session's buffer; a failure is logged.
int receiveAnswer(Sess_o *sess, const char *caller) {
  // The answer lands in the session's one buffer and the next receive reuses it. Callers therefore
  // copy what they need into the session or their own storage before they return.
  int rc = sess->sessRecvVerb(sess, sess->sessGetBufferP(sess), sessGetBufferSize(sess));
  if (rc != 0) trLogPrintf(TRACE_SRC, TR_SESSION, "%s: receiving the answer failed, rc = %d.\n", caller, rc);
  return rc;
}

int sendVerb(Sess_o *sess, unsigned char *verb, const char *caller) {
  int rc = sess->sessSendVerb(sess, verb);
  if (rc != 0) trLogPrintf(TRACE_SRC, TR_SESSION, "%s: sending the verb failed, rc = %d.\n", caller, rc);
  return rc;
}

// A received verb of the expected code that holds at least its fixed part;
// anything else is logged with the verb and refused.
int checkAnswer(const unsigned char *verb, uint32_t code, uint32_t fixedSize, const char *caller) {
  // Once this check has passed, the fixed fields can be read, and subtracting fixedSize from the
  // received length cannot wrap below zero. Each caller has to run it before relying on either.
  if (verbCheckFixedAnswer(verb, code, fixedSize) == 0) return 0;
  trLogPrintf(TRACE_SRC, TR_SESSION, "%s: out of sequence verb %u of %u bytes.\n", caller, verbReceivedCode(verb),
              verbReceivedLength(verb));
  signOnLogVerb(verb);
  return RC_PROTOCOL_ERROR;
}

// A received pair that reaches beyond its verb.
int badPair(const unsigned char *verb, const char *caller) {
  trLogPrintf(TRACE_SRC, TR_SESSION, "%s: a text of verb %u reaches beyond its %u bytes.\n", caller,
              verbReceivedCode(verb), verbReceivedLength(verb));
  signOnLogVerb(verb);
  return RC_PROTOCOL_ERROR;
}

// The text of the pair at pairOffset of a received verb whose variable area
// starts at areaStart, cut to capacity - 1 characters and converted into the
// client's code set. False when the text does not lie inside the verb.
bool receivedText(const unsigned char *verb, uint32_t pairOffset, uint32_t areaStart, uint8_t codeSet,
                  char *text, size_t capacity) {
  uint32_t verbLength = verbReceivedLength(verb);
  // A pair is two 16-bit numbers: the text's offset from the start of the variable area, then its
  // length. Their sum is formed in 32 bits, so it cannot wrap.
  uint32_t offset = GetTwo(verb + pairOffset);
  uint32_t length = GetTwo(verb + pairOffset + 2);
  // With a verb of 40 bytes and areaStart 30 the area holds 10 bytes: offset 4 with length 6 just
  // fits, offset 5 with length 6 is refused. The first test keeps the subtraction from wrapping on
  // a verb shorter than its fixed part.
  if (verbLength < areaStart || offset + length > verbLength - areaStart) return false;
  // Longer texts are cut without an error. With a capacity of 17, a text of 20 bytes keeps 16 and
  // the terminator takes the last place. The capacity must be at least 1.
  size_t kept = length < capacity - 1 ? length : capacity - 1;
  std::memcpy(text, verb + areaStart + offset, kept);
  text[kept] = '\0';
  Cvt2ClientCS(codeSet, text, static_cast<int>(kept));
  return true;
}

// A verb under construction: texts are appended to the variable area and
// their pairs written as they come.
struct VerbWriter {
  // Points to a buffer the caller owns and has sized for the fixed part plus all texts, since
  // addText makes no bounds check.
  unsigned char *verb;
  uint32_t fixedSize;
  // Bytes appended so far, which is also the offset the next text gets. It starts at 0.
  uint32_t areaLength;
};

// Appends at the end of the area and records the place in the pair at pairOffset. Texts of 5 and
// then 4 bytes get the pairs (0, 5) and (5, 4), and areaLength ends at 9. Fields that are already
// converted or enciphered pass convert as false, and the code set is then ignored.
void addText(VerbWriter *writer, uint32_t pairOffset, const char *text, uint32_t length, uint8_t codeSet,
             bool convert) {
  unsigned char *at = writer->verb + writer->fixedSize + writer->areaLength;
  std::memcpy(at, text, length);
  if (convert) Cvt2ServerCS(codeSet, reinterpret_cast<char *>(at), static_cast<int>(length));
  SetTwo(writer->verb + pairOffset, static_cast<uint16_t>(writer->areaLength));
  SetTwo(writer->verb + pairOffset + 2, static_cast<uint16_t>(length));
  writer->areaLength += length;
}

// The final length is known only after the last addText, so the header is written after the texts.
uint32_t writerLength(const VerbWriter *writer) { return writer->fixedSize + writer->areaLength; }

const char *textOrEmpty(const char *text) { return text != nullptr ? text : ""; }

// A null text counts as length 0, so optional session strings can be measured and appended without
// a separate case.
uint32_t textLength(const char *text) { return static_cast<uint32_t>(std::strlen(textOrEmpty(text))); }

// Two digits are written per map byte, so 0xA5 becomes "A5". The size 3 leaves room for a
// terminator, which the next byte's digits overwrite; the last one ends the text. The text needs
// FUNC_MAP_TEXT_SIZE bytes.
void functionMapText(const unsigned char *map, char *text) {
  for (int i = 0; i < SESS_FUNC_MAP_SIZE; ++i) std::snprintf(text + 2 * i, 3, "%02X", map[i]);
}

const char *codeSetName(uint8_t codeSet) {
  if (codeSet == CODESET_ASCII) return "ASCII";
  if (codeSet == CODESET_EBCDIC) return "EBCDIC";
  return "????";
}

// The writes go through a volatile pointer because a compiler may drop an ordinary memset on a
// buffer that is not read again, and the password would then stay on the stack.
void eraseBytes(void *data, size_t size) {
  volatile unsigned char *bytes = static_cast<volatile unsigned char *>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// ---- IdentifyResp --------------------------------------------------------------------

void traceIdentity(Sess_o *sess) {
  // The values are read back from the session rather than from the verb, so the trace shows what
  // was stored. It must run after cuIdentifyResp has set the keys.
  char dateText[DATE_TEXT_SIZE] = "";
  char timeText[DATE_TEXT_SIZE] = "";
  nfDate date = sess->sessGetDate(sess, SESS_KEY_SERVER_DATE);
  dateFmt(&date, dateText, timeText);
  uint16_t version = 0, release = 0, level = 0, sublevel = 0;
  sess->sessGetServerLevel(sess, &version, &release, &level, &sublevel);
  char mapText[FUNC_MAP_TEXT_SIZE] = "";
  functionMapText(reinterpret_cast<unsigned char *>(sess->sessGetString(sess, SESS_KEY_SERVER_FUNC_MAP)),
                  mapText);
  const char *name = sess->sessGetString(sess, SESS_KEY_SERVER_NAME);
  const char *platform = sess->sessGetString(sess, SESS_KEY_SERVER_PLATFORM);
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20418, name, static_cast<const char *>(dateText),
                                    static_cast<const char *>(timeText)));
  int serverByte = sess->sessGetUint8(sess, SESS_KEY_IDENTIFY_BYTE);
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20419, platform, serverByte));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20420, static_cast<int>(version), static_cast<int>(release),
                                    static_cast<int>(level), static_cast<int>(sublevel)));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20421, codeSetName(codeSetOf(sess)), static_cast<const char *>(mapText)));
}

// The server date of the answer, advanced under the test flag BUMPDAYS.
nfDate identifyDate(const unsigned char *verb) {
  nfDate date;
  // Copied bytewise because the date lies at an odd place in the verb, where a direct access
  // through a typed pointer could be misaligned.
  std::memcpy(&date, verb + 6, sizeof date);
  if (trTestVec[TT_BUMPDAYS].on) {
    nfDate bumped;
    dateIncr(&date, static_cast<int32_t>(trTestVec[TT_BUMPDAYS].value), &bumped);
    date = bumped;
  }
  return date;
}

// ---- SignOn --------------------------------------------------------------------------------

// The owner name sent with SignOn, also stored as key 8: the application's
// for the programming interface with prompted passwords; else the process
// owner's when the process has no password-file access of its own and
// names no other node; else empty. 0 or 102.
int signOnOwner(Sess_o *sess) {
  clientOptions *options = sess->sessGetOptions(sess);
  // Without options the session does not count as prompted, so the function goes on to the owner
  // lookup.
  bool prompted = options != nullptr && options->passwordAccess != OPT_PASSWORD_GENERATE;
  // The owner key is left untouched here: whatever the application stored before is what
  // buildSignOn sends.
  if (optCurrentClientKind() == ctCLAPI && prompted) return 0;
  bool virtualNode = options != nullptr && options->virtualMachine != 0;
  // The key is set to an empty string rather than left alone, so an owner from an earlier sign-on
  // cannot be sent again.
  if (psGetpswdA() || virtualNode) {
    sess->sessSetString(sess, SESS_KEY_OWNER, "");
    return 0;
  }
  char *owner = nullptr;
  int rc = psGetOwner(&owner);
  if (rc != 0) return rc;
  sess->sessSetString(sess, SESS_KEY_OWNER, owner);
  KVO_FREE(owner);
  return 0;
}

// Runs after buildSignOn, so the node appears in the upper-case form that was sent. Language and
// administrator lines are written only for the admin kind.
void traceSignOn(Sess_o *sess, const char *node, bool admin) {
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20426, sessKindName(sess->sessGetUint8(sess, SESS_KEY_SESSION_KIND))));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20415, node, static_cast<const char *>(sess->sessGetString(sess, SESS_KEY_OWNER)),
                                    textOrEmpty(sess->sessGetString(sess, SESS_KEY_CLIENT_PLATFORM)),
                                    admin ? "Admin" : "Node"));
  if (admin) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20422, textOrEmpty(sess->sessGetString(sess, SESS_KEY_LANGUAGE))));
    bool defaultAdministrator = sess->sessGetUint8(sess, SESS_KEY_ADMINISTRATOR) == 1;
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20424, defaultAdministrator ? "Default" : "???"));
  }
}

// Fills the SignOn verb; returns its length.
uint32_t buildSignOn(Sess_o *sess, unsigned char *verb, char *node, uint32_t nodeLength) {
  // The buffer must hold the fixed part and the four texts; cuSignOn computes that size from the
  // same session strings. A text added here must be added to that sum too, or addText writes past
  // the end.
  uint8_t codeSet = codeSetOf(sess);
  bool admin = sess->sessGetUint8(sess, SESS_KEY_SIGNON_KIND) == SIGN_ON_KIND_ADMIN;
  VerbWriter writer = {verb, SIGN_ON_FIXED_SIZE, 0};
  verb[4] = admin ? SIGN_ON_LETTER_ADMIN : SIGN_ON_LETTER_NODE;
  const char *platform = sess->sessGetString(sess, SESS_KEY_CLIENT_PLATFORM);
  addText(&writer, 5, textOrEmpty(platform), textLength(platform), codeSet, true);
  verb[9] = sess->sessGetUint8(sess, SESS_KEY_SESSION_KIND);
  verb[10] = sess->sessGetUint8(sess, SESS_KEY_SIGNON_KIND);
  // Changes the caller's characters in place, which is why cuSignOn passes a copy of the stored
  // node name and not the session's own string.
  MemUpper(node, static_cast<int>(nodeLength));
  addText(&writer, 11, node, nodeLength, codeSet, true);
  const char *owner = sess->sessGetString(sess, SESS_KEY_OWNER);
  addText(&writer, 15, owner, textLength(owner), codeSet, true);
  verb[19] = sess->sessGetUint8(sess, SESS_KEY_ADMINISTRATOR);
  const char *language = sess->sessGetString(sess, SESS_KEY_LANGUAGE);
  addText(&writer, 20, textOrEmpty(language), textLength(language), codeSet, true);
  verb[24] = static_cast<unsigned char>(sess->sessGetChar(sess, SESS_KEY_FIRST_WILDCARD));
  verb[25] = static_cast<unsigned char>(sess->sessGetChar(sess, SESS_KEY_SECOND_WILDCARD));
  // The two wildcards are single bytes in the fixed part, so addText does not convert them. They
  // are converted here, and only for the admin kind.
  if (admin) Cvt2ServerCS(codeSet, reinterpret_cast<char *>(verb + 24), 2);
  std::memcpy(verb + 26, sess->sessGetString(sess, SESS_KEY_CLIENT_FUNC_MAP), SESS_FUNC_MAP_SIZE);
  // The bit is cleared in the verb's copy only, and the session's map keeps it. Bits count from
  // the most significant end of each byte: a bit number of 10 would lie in byte 1 under mask 0x80
  // >> 2 = 0x20.
  if (!sess->sessGetBool(sess, SESS_KEY_LARGE_BUFFERS))
    verb[26 + FUNC_CLIENT_LARGE_BUFFERS / 8] &= static_cast<unsigned char>(~(0x80u >> (FUNC_CLIENT_LARGE_BUFFERS % 8)));
  uint32_t length = writerLength(&writer);
  putHeader(verb, length, VERB_SIGN_ON);
  return length;
}

// ---- SignOnResp ----------------------------------------------------------------------------

const char *yesNoDecides(uint8_t value) { return value == 1 ? "Yes" : value == 2 ? "No" : "CD"; }

const char *yesNo(uint8_t value) { return value == 1 ? "Yes" : "No"; }

// Reads the settings back from the session, so it has to follow the sessFillSCBsignon call in
// cuSignOnResp.
void traceSignOnSettings(Sess_o *sess) {
  uint8_t compression = sess->sessGetUint8(sess, SESS_KEY_COMPRESSION);
  const char *compressionWord = compression == 1 ? "On" : compression == 2 ? "Off" : "CD";
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20432, static_cast<const char *>(sess->sessGetString(sess, SESS_KEY_SIGNON_TEXT)),
                                    sess->sessGetUint8(sess, SESS_KEY_OPEN_REGISTRATION) == 1 ? "Open" : "Closed",
                                    sess->sessGetUint8(sess, SESS_KEY_AUTHENTICATION) == 1 ? "On" : "Off"));
  const char *setting11 = yesNoDecides(sess->sessGetUint8(sess, SESS_KEY_SETTING_11));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20433, compressionWord, setting11));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20434, yesNo(sess->sessGetUint8(sess, SESS_KEY_ARCHIVE_DELETE)),
                                    yesNo(sess->sessGetUint8(sess, SESS_KEY_BACKUP_DELETE)),
                                    yesNo(sess->sessGetUint8(sess, SESS_KEY_SETTING_15))));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20435, static_cast<int>(sess->sessGetUint16(sess, SESS_KEY_MAX_TXN_OBJECTS))));
}

// ---- VerUpd --------------------------------------------------------------------------------

bool passwordInBounds(size_t length) { return length >= 1 && length <= SESS_PASSWORD_CHARS; }

// One password field of VerUpd: copied, converted and, in an encrypted
// session, enciphered under the session key.
void preparePassword(Sess_o *sess, CryptObj *crypt, const char *password, size_t length, unsigned char *work) {
  // The length must already have passed passwordInBounds, since work holds only PASSWORD_WORK_SIZE
  // bytes. Conversion comes before enciphering because the server's code set applies to the clear
  // characters; converting enciphered bytes would destroy them.
  std::memcpy(work, password, length);
  Cvt2ServerCS(codeSetOf(sess), reinterpret_cast<char *>(work), static_cast<int>(length));
  // Without session encryption the field stays as converted text. Only the value 1 leads on to the
  // cipher.
  if (sess->sessGetUint8(sess, SESS_KEY_ENCRYPTION) != 1) return;
  unsigned char chaining[8];
  // Loaded anew on each call, so the old and the new password both start from the same chaining
  // value and neither field depends on the other.
  protoconst::signOnChainingValue(chaining);
  crypt->desCipherData(crypt, DES_MODE_ENCRYPT, sess->sessGetSessKey(sess), chaining, work,
                       static_cast<uint32_t>(length));
}

// Sends VerUpd with the two fields as they stand.
int sendVerUpd(Sess_o *sess, const unsigned char *oldField, uint16_t oldLength, const unsigned char *newField,
               uint16_t newLength) {
  unsigned char verb[VER_UPD_FIXED_SIZE + 2 * PASSWORD_WORK_SIZE] = {};
  VerbWriter writer = {verb, VER_UPD_FIXED_SIZE, 0};
  // Both fields go in without conversion. They are finished bytes at this point, and the code set
  // argument of 0 has no effect.
  addText(&writer, 4, reinterpret_cast<const char *>(oldField), oldLength, 0, false);
  addText(&writer, 8, reinterpret_cast<const char *>(newField), newLength, 0, false);
  putHeader(verb, writerLength(&writer), VERB_VER_UPD);
  int rc = sess->sessSendVerb(sess, verb);
  // Done before the result is looked at, so the password bytes are wiped after a failed send as
  // well.
  eraseBytes(verb, sizeof verb);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20413, rc));
  return rc;
}

// EndTxn with vote commit: the server's abort reason, else 0.
int commitChange(Sess_o *sess) {
  // The vote goes in as commit and may come back as abort. A return of 0 from cuEndTxn therefore
  // does not yet mean that the change was made; the vote has to be checked as well.
  uint8_t vote = TXN_VOTE_COMMIT;
  uint8_t reason = 0;
  int rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) return rc;
  return vote == TXN_VOTE_ABORT ? reason : 0;
}

}  // namespace

void signOnLogVerb(const unsigned char *verb) {
  uint32_t code = verbReceivedCode(verb);
  // Zero means that the verb has no part to blank. For the three codes below, the whole variable
  // area is blanked, so a contact text in OpenReg disappears from the log along with the password.
  uint32_t secretStart = 0;
  if (code == VERB_SIGN_ON_AUTH) secretStart = SIGN_ON_AUTH_FIXED_SIZE;
  if (code == VERB_VER_UPD) secretStart = VER_UPD_FIXED_SIZE;
  if (code == VERB_OPEN_REG) secretStart = OPEN_REG_FIXED_SIZE;
  uint32_t length = verbReceivedLength(verb);
  // A verb that ends with its fixed part has nothing to blank, and the test also keeps the length
  // of the memset below from wrapping.
  if (secretStart == 0 || length <= secretStart || length > 0xFFFF) {
    trLogVerb(verb);
    return;
  }
  auto *copy = static_cast<unsigned char *>(KVO_MALLOC(length));
  // Without memory for the copy nothing is logged, rather than the verb with its secret.
  if (copy == nullptr) return;
  // Only the fixed part is copied. The rest is zeroed at its full length, so the logged verb still
  // agrees with the length in its header.
  std::memcpy(copy, verb, secretStart);
  std::memset(copy + secretStart, 0, length - secretStart);
  trLogVerb(copy);
  KVO_FREE(copy);
}

int cuIdentify(Sess_o *sess) {
  unsigned char verb[HEADER_SIZE];
  putHeader(verb, HEADER_SIZE, VERB_IDENTIFY);
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20425));
  return sendVerb(sess, verb, "cuIdentify");
}

int cuIdentifyResp(Sess_o *sess) {
  int rc = receiveAnswer(sess, "cuIdentifyResp");
  if (rc != 0) return rc;
  const unsigned char *verb = sess->sessGetBufferP(sess);
  rc = checkAnswer(verb, VERB_IDENTIFY_RESP, IDENTIFY_RESP_FIXED_SIZE, "cuIdentifyResp");
  if (rc != 0) return rc;
  // Taken from the answer itself, because the session learns the server's code set only further
  // down, from this same verb.
  uint8_t codeSet = verb[5];
  char name[sizeof SCB::serverName];
  char platform[sizeof SCB::serverPlatform];
  // Both texts are checked before the first session key is set, so an answer with a bad pair
  // leaves the stored server identity as it was.
  if (!receivedText(verb, 13, IDENTIFY_RESP_FIXED_SIZE, codeSet, name, sizeof name) ||
      !receivedText(verb, 17, IDENTIFY_RESP_FIXED_SIZE, codeSet, platform, sizeof platform))
    return badPair(verb, "cuIdentifyResp");
  sess->sessSetUint8(sess, SESS_KEY_IDENTIFY_BYTE, verb[4]);
  sess->sessSetUint8(sess, SESS_KEY_SERVER_CODE_SET, codeSet);
  sess->sessSetDate(sess, SESS_KEY_SERVER_DATE, identifyDate(verb));
  sess->sessSetString(sess, SESS_KEY_SERVER_NAME, name);
  sess->sessSetString(sess, SESS_KEY_SERVER_PLATFORM, platform);
  sess->sessSetServerLevel(sess, GetTwo(verb + 21), GetTwo(verb + 23), GetTwo(verb + 25), GetTwo(verb + 27));
  sess->sessCopyFuncMap(sess, verb + 29);
  if (Trace[TR_VERBINFO]) traceIdentity(sess);
  return 0;
}

int cuSignOn(Sess_o *sess) {
  // Must come first: it settles SESS_KEY_OWNER, which the size computed below and buildSignOn both
  // read.
  int rc = signOnOwner(sess);
  if (rc != 0) return rc;
  const char *storedNode = textOrEmpty(sess->sessGetString(sess, SESS_KEY_NODE));
  const char *platform = sess->sessGetString(sess, SESS_KEY_CLIENT_PLATFORM);
  const char *language = sess->sessGetString(sess, SESS_KEY_LANGUAGE);
  uint32_t nodeLength = textLength(storedNode);
  uint32_t size = SIGN_ON_FIXED_SIZE + textLength(platform) + nodeLength +
                  textLength(sess->sessGetString(sess, SESS_KEY_OWNER)) + textLength(language);
  // The pairs hold offsets and lengths in 16 bits, so a larger verb could not describe its own
  // texts.
  if (size > 0xFFFF) return RC_BAD_PARAMETER;
  auto *verb = static_cast<unsigned char *>(KVO_CALLOC(1, size));
  auto *node = static_cast<char *>(KVO_MALLOC(nodeLength + 1));
  if (verb == nullptr || node == nullptr) {
    KVO_FREE(verb);
    KVO_FREE(node);
    return RC_NO_MEMORY;
  }
  std::memcpy(node, storedNode, nodeLength + 1);
  buildSignOn(sess, verb, node, nodeLength);
  if (Trace[TR_VERBINFO]) {
    traceSignOn(sess, node, sess->sessGetUint8(sess, SESS_KEY_SIGNON_KIND) == SIGN_ON_KIND_ADMIN);
    // Taken from the finished verb, not from the session, so the trace shows the map as sent, with
    // the large-buffer bit cleared where that applied.
    char mapText[FUNC_MAP_TEXT_SIZE] = "";
    functionMapText(verb + 26, mapText);
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20438, static_cast<const char *>(mapText)));
  }
  rc = sess->sessSendVerb(sess, verb);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20427, rc));
  KVO_FREE(node);
  KVO_FREE(verb);
  return rc;
}

int cuSignOnEnhanced(Sess_o *sess) {
  const char *systemName = kvGetSystemInfo()->systemName;
  unsigned char verb[SIGN_ON_ENHANCED_FIXED_SIZE + SYSINFO_NAME_SIZE] = {};
  VerbWriter writer = {verb, SIGN_ON_ENHANCED_FIXED_SIZE, 0};
  SetTwo(verb + 4, CLIENT_VERSION);
  SetTwo(verb + 6, CLIENT_RELEASE);
  SetTwo(verb + 8, CLIENT_LEVEL);
  SetTwo(verb + 10, CLIENT_SUBLEVEL);
  // The name is cut to one byte less than the room reserved for it in the verb, and the scan stops
  // there even if no terminator is found.
  uint32_t nameLength = static_cast<uint32_t>(strnlen(systemName, SYSINFO_NAME_SIZE - 1));
  addText(&writer, 12, systemName, nameLength, codeSetOf(sess), true);
  verb[16] = CLIENT_TYPE_CODE;
  putHeader(verb, writerLength(&writer), VERB_SIGN_ON_ENHANCED);
  return sendVerb(sess, verb, "cuSignOnEnhanced");
}

int cuSignOnEResp(Sess_o *sess) {
  int rc = receiveAnswer(sess, "cuSignOnEResp");
  if (rc != 0) return rc;
  const unsigned char *verb = sess->sessGetBufferP(sess);
  rc = checkAnswer(verb, VERB_SIGN_ON_E_RESP, SIGN_ON_E_RESP_FIXED_SIZE, "cuSignOnEResp");
  if (rc != 0) return rc;
  uint8_t result = verb[4];
  // The event vector and the sign-on values are stored only after an accepted result. A refusal is
  // returned as the base plus the result, so result 5 gives RC_SIGNON_RESULT_BASE + 5.
  if (result != SIGN_ON_ACCEPTED) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20436, "cuSignOnEResp", static_cast<int>(result)));
    return RC_SIGNON_RESULT_BASE + result;
  }
  uint32_t offset = GetTwo(verb + 5);
  uint32_t length = GetTwo(verb + 7);
  // checkAnswer has confirmed the fixed part, so the subtraction cannot wrap. The length came from
  // a 16-bit field, so the cast below loses nothing.
  if (offset + length > verbReceivedLength(verb) - SIGN_ON_E_RESP_FIXED_SIZE)
    return badPair(verb, "cuSignOnEResp");
  sess->sessSetEventVector(sess, verb + SIGN_ON_E_RESP_FIXED_SIZE + offset, static_cast<uint16_t>(length));
  sess->sessFillSCBsignonE(sess, GetFour(verb + 9));
  return 0;
}

int cuSignOnResp(Sess_o *sess) {
  int rc = receiveAnswer(sess, "cuSignOnResp");
  if (rc != 0) return rc;
  const unsigned char *verb = sess->sessGetBufferP(sess);
  rc = checkAnswer(verb, VERB_SIGN_ON_RESP, SIGN_ON_RESP_FIXED_SIZE, "cuSignOnResp");
  if (rc != 0) return rc;
  char text[SIGN_ON_TEXT_CAPACITY];
  if (!receivedText(verb, 4, SIGN_ON_RESP_FIXED_SIZE, codeSetOf(sess), text, sizeof text))
    return badPair(verb, "cuSignOnResp");
  sess->sessSetString(sess, SESS_KEY_SIGNON_TEXT, text);
  // Text and settings are stored before the result is examined, so the session holds them even
  // when the server refuses the sign-on.
  sess->sessFillSCBsignon(sess, verb[9], verb[10], verb[11], verb[12], verb[13], verb[14], verb[15],
                          GetTwo(verb + 16));
  sess->sessFillSCBlastCall(sess, 0, 0, 0);
  if (Trace[TR_VERBINFO]) traceSignOnSettings(sess);
  uint8_t result = verb[8];
  if (result == SIGN_ON_ACCEPTED) return 0;
  if (result == SIGN_ON_ACCEPTED_AFTER_LOSS) {
    sess->sessSetBool(sess, SESS_KEY_RESULT_19, bTrue);
    return 0;
  }
  trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20436, "cuSignOnResp", static_cast<int>(result)));
  return RC_SIGNON_RESULT_BASE + result;
}

int cuSignOnAuth(Sess_o *sess, const unsigned char *data, uint16_t length) {
  // Keeps the data within the fixed stack buffer below. The data goes out as given, with no
  // conversion or enciphering here.
  if (length > SIGN_ON_AUTH_MAX_DATA) return RC_BAD_PARAMETER;
  unsigned char verb[SIGN_ON_AUTH_FIXED_SIZE + SIGN_ON_AUTH_MAX_DATA] = {};
  putHeader(verb, SIGN_ON_AUTH_FIXED_SIZE + length, VERB_SIGN_ON_AUTH);
  // The data starts right at the variable area, hence offset 0.
  SetTwo(verb + 4, 0);
  SetTwo(verb + 6, length);
  std::memcpy(verb + SIGN_ON_AUTH_FIXED_SIZE, data, length);
  int rc = sess->sessSendVerb(sess, verb);
  eraseBytes(verb, sizeof verb);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20428, rc));
  return rc;
}

// On entry *length is the room in the buffer, on success the number of bytes copied. On failure
// both the buffer and *length stay unchanged.
int cuGetSignOnAuth(Sess_o *sess, unsigned char *buffer, uint16_t *length) {
  int rc = receiveAnswer(sess, "cuGetSignOnAuth");
  if (rc != 0) return rc;
  const unsigned char *verb = sess->sessGetBufferP(sess);
  uint32_t offset = GetTwo(verb + 4);
  uint32_t dataLength = GetTwo(verb + 6);
  // The order of the tests matters: the code and fixed size are confirmed first, so the
  // subtraction in the second test cannot wrap. Data larger than the caller's room is refused, not
  // cut.
  bool fits = verbCheckFixedAnswer(verb, VERB_SIGN_ON_AUTH, SIGN_ON_AUTH_FIXED_SIZE) == 0 &&
              offset + dataLength <= verbReceivedLength(verb) - SIGN_ON_AUTH_FIXED_SIZE && dataLength <= *length;
  if (!fits) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "cuGetSignOnAuth: Out of sequence verb received. Verb # %hd: \n",
                static_cast<short>(verbReceivedCode(verb)));
    signOnLogVerb(verb);
    return RC_PROTOCOL_ERROR;
  }
  std::memcpy(buffer, verb + SIGN_ON_AUTH_FIXED_SIZE + offset, dataLength);
  *length = static_cast<uint16_t>(dataLength);
  return 0;
}

int cuGetAuthResult(Sess_o *sess) {
  int rc = receiveAnswer(sess, "cuGetAuthResult");
  if (rc != 0) return rc;
  const unsigned char *verb = sess->sessGetBufferP(sess);
  rc = checkAnswer(verb, VERB_AUTH_RESULT, AUTH_RESULT_SIZE, "cuGetAuthResult");
  if (rc != 0) return rc;
  // The date is stored only after acceptance, so a refusal leaves the earlier
  // SESS_KEY_AUTH_RESULT_DATE in place.
  if (verb[11] != AUTH_ACCEPTED) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20412, static_cast<int>(verb[11])));
    return RC_AUTH_FAILURE;
  }
  nfDate date;
  std::memcpy(&date, verb + 4, sizeof date);
  sess->sessSetDate(sess, SESS_KEY_AUTH_RESULT_DATE, date);
  return 0;
}

int cuPing(Sess_o *sess) {
  unsigned char verb[HEADER_SIZE];
  putHeader(verb, HEADER_SIZE, VERB_PING);
  int rc = sendVerb(sess, verb, "cuPing");
  if (rc != 0) return rc;
  rc = receiveAnswer(sess, "cuPing");
  if (rc != 0) return rc;
  const unsigned char *answer = sess->sessGetBufferP(sess);
  // The server answers a ping with the same verb code. Any other verb is reported by its code and
  // ends in RC_PROTOCOL_ERROR.
  if (verbCheckFixedAnswer(answer, VERB_PING, HEADER_SIZE) != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20423, static_cast<int>(verbReceivedCode(answer))));
    return RC_PROTOCOL_ERROR;
  }
  return 0;
}

int cuUpdVerifier(Sess_o *sess, char *newPassword) {
  // 1.
  char *oldPassword = sess->sessGetPasswordAddr(sess);
  // Scanning one character beyond the limit is enough to tell a password that is too long from one
  // of exactly the limit, without running on through an unterminated buffer.
  size_t oldLength = strnlen(oldPassword, SESS_PASSWORD_CHARS + 1);
  size_t newLength = newPassword != nullptr ? strnlen(newPassword, SESS_PASSWORD_CHARS + 1) : 0;
  if (!passwordInBounds(oldLength) || !passwordInBounds(newLength)) return RC_PASSWORD_OUT_OF_BOUNDS;
  // Both passwords are changed in place: the session's stored one and the caller's buffer. A null
  // new password has length 0 and was refused above, so StrUpper does not see it.
  StrUpper(oldPassword);
  StrUpper(newPassword);
  // 2.
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20437, "****", "****"));
  // 3. The DES object is made first, so that a lack of memory never leaves
  // a transaction open at the server.
  CryptObj *crypt = new_CryptObj();
  if (crypt == nullptr) return RC_NO_MEMORY;
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    delete_CryptObj(crypt);
    return rc;
  }
  // 4.
  unsigned char oldField[PASSWORD_WORK_SIZE];
  unsigned char newField[PASSWORD_WORK_SIZE];
  preparePassword(sess, crypt, oldPassword, oldLength, oldField);
  preparePassword(sess, crypt, newPassword, newLength, newField);
  delete_CryptObj(crypt);
  // 5.
  rc = sendVerUpd(sess, oldField, static_cast<uint16_t>(oldLength), newField, static_cast<uint16_t>(newLength));
  eraseBytes(oldField, sizeof oldField);
  eraseBytes(newField, sizeof newField);
  if (rc != 0) return rc;
  // 6.
  return commitChange(sess);
}

// For fields the caller has already prepared: unlike cuUpdVerifier it neither changes the case nor
// converts or enciphers. The lengths are given because enciphered bytes may contain zeros.
int cuSendVerUpdVerb(Sess_o *sess, const char *oldPassword, uint16_t oldLength, const char *newPassword,
                     uint16_t newLength) {
  if (!passwordInBounds(oldLength) || !passwordInBounds(newLength)) return RC_PASSWORD_OUT_OF_BOUNDS;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  rc = sendVerUpd(sess, reinterpret_cast<const unsigned char *>(oldPassword), oldLength,
                  reinterpret_cast<const unsigned char *>(newPassword), newLength);
  if (rc != 0) return rc;
  return commitChange(sess);
}

int cuOpenReg(Sess_o *sess, char *password, const char *contact) {
  // 1.
  size_t passwordLength = password != nullptr ? strnlen(password, SESS_PASSWORD_CHARS + 1) : 0;
  // The contact is optional: null counts as length 0 and is sent as an empty text. One that is too
  // long is refused with the same code as a bad password, not cut.
  size_t contactLength = contact != nullptr ? strnlen(contact, OPEN_REG_CONTACT_MAX + 1) : 0;
  if (!passwordInBounds(passwordLength) || contactLength > OPEN_REG_CONTACT_MAX) return RC_PASSWORD_OUT_OF_BOUNDS;
  // 2.
  StrUpper(password);
  // 3.
  if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20130, "****", textOrEmpty(contact)));
  // 4.
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20131, rc));
    return rc;
  }
  // Sized for the largest password and contact accepted above, so the two addText calls stay
  // inside it.
  unsigned char verb[static_cast<size_t>(OPEN_REG_FIXED_SIZE) + SESS_PASSWORD_CHARS + OPEN_REG_CONTACT_MAX] = {};
  VerbWriter writer = {verb, OPEN_REG_FIXED_SIZE, 0};
  addText(&writer, 4, password, static_cast<uint32_t>(passwordLength), codeSetOf(sess), true);
  addText(&writer, 8, textOrEmpty(contact), static_cast<uint32_t>(contactLength), codeSetOf(sess), true);
  putHeader(verb, writerLength(&writer), VERB_OPEN_REG);
  rc = sess->sessSendVerb(sess, verb);
  eraseBytes(verb, sizeof verb);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20133, rc));
    return rc;
  }
  uint8_t vote = TXN_VOTE_COMMIT;
  uint8_t reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20134, rc));
    return rc;
  }
  // A completed EndTxn can still carry an abort vote; the server's reason then becomes the return
  // value.
  return vote == TXN_VOTE_ABORT ? reason : 0;
}

// ---- SignOnAsAdmin -------------------------------------------------------------------------

int cuSignOnAsAdmin(Sess_o *sess, const char *administrator, const char *password, uint16_t passwordLength) {
  // A null name gives length 0 and is refused together with an empty one. The scan stops one
  // character past the limit, which is enough to detect a longer name.
  size_t nameLength = administrator != nullptr ? strnlen(administrator, SIGN_ON_AS_ADMIN_NAME_MAX + 1) : 0;
  if (nameLength == 0 || nameLength > SIGN_ON_AS_ADMIN_NAME_MAX || password == nullptr ||
      !passwordInBounds(passwordLength))
    return RC_PASSWORD_OUT_OF_BOUNDS;
  CryptObj *crypt = new_CryptObj();
  if (crypt == nullptr) return RC_NO_MEMORY;
  // A terminated copy, because StrUpper changes its text in place and the administrator argument
  // is const.
  char name[SIGN_ON_AS_ADMIN_NAME_MAX + 1];
  std::memcpy(name, administrator, nameLength);
  name[nameLength] = '\0';
  StrUpper(name);
  unsigned char field[PASSWORD_WORK_SIZE];
  std::memcpy(field, password, passwordLength);
  Cvt2ServerCS(codeSetOf(sess), reinterpret_cast<char *>(field), passwordLength);
  unsigned char chaining[8];
  protoconst::signOnChainingValue(chaining);
  // The password is enciphered here without looking at SESS_KEY_ENCRYPTION, unlike in
  // preparePassword, so the session key must already be set.
  crypt->desCipherData(crypt, DES_MODE_ENCRYPT, sess->sessGetSessKey(sess), chaining, field, passwordLength);
  delete_CryptObj(crypt);

  unsigned char verb[SIGN_ON_AS_ADMIN_FIXED_SIZE + SIGN_ON_AS_ADMIN_NAME_MAX + PASSWORD_WORK_SIZE] = {};
  VerbWriter writer = {verb, SIGN_ON_AS_ADMIN_FIXED_SIZE, 0};
  addText(&writer, 4, name, static_cast<uint32_t>(nameLength), codeSetOf(sess), true);
  // Already converted and enciphered, so it is appended unchanged; a second conversion would alter
  // the cipher bytes.
  addText(&writer, 8, reinterpret_cast<const char *>(field), passwordLength, 0, false);
  putHeader(verb, writerLength(&writer), VERB_SIGN_ON_AS_ADMIN);
  if (Trace[TR_VERBINFO]) trPrintf(TRACE_SRC, "cuSignOnAsAdmin: administrator %s, password ****.\n", name);
  int rc = sendVerb(sess, verb, "cuSignOnAsAdmin");
  eraseBytes(field, sizeof field);
  eraseBytes(verb, sizeof verb);
  return rc;
}

int cuSignOnAsAdminResp(Sess_o *sess) {
  int rc = receiveAnswer(sess, "cuSignOnAsAdminResp");
  if (rc != 0) return rc;
  const unsigned char *verb = sess->sessGetBufferP(sess);
  rc = checkAnswer(verb, VERB_SIGN_ON_AS_ADMIN_RESP, SIGN_ON_AS_ADMIN_RESP_FIXED_SIZE, "cuSignOnAsAdminResp");
  if (rc != 0) return rc;
  // Both values are stored before the result is tested, so a refused administrator sign-on updates
  // them too.
  sess->sessSetUint16(sess, SESS_KEY_ADMIN_SIGNON_VALUE, GetTwo(verb + 4));
  sess->sessSetUint8(sess, SESS_KEY_AUTHENTICATION, verb[6]);
  uint8_t result = verb[7];
  if (result == SIGN_ON_ACCEPTED) return 0;
  trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20436, "cuSignOnAsAdminResp", static_cast<int>(result)));
  return RC_SIGNON_RESULT_BASE + result;
}

int scSignOnAsAdmin(Sess_o *sess, const char *administrator, const char *password, uint16_t passwordLength) {
  // The answer is awaited only after a successful send. Otherwise the receive would wait for a
  // reply to a verb that was not sent.
  int rc = cuSignOnAsAdmin(sess, administrator, password, passwordLength);
  if (rc != 0) return rc;
  return cuSignOnAsAdminResp(sess);
}
