// The session object: creation, deletion, the keyed accessors of the
// control block and the event cache.
#include "session.h"

#include <cassert>
#include <cstring>

#include "commobj.h"
#include "linkedlist.h"
#include "mem.h"
#include "mempool.h"
#include "nls.h"
#include "optverbs.h"
#include "policy.h"
#include "sysinfo.h"
#include "tcaobj.h"
#include "tcpip.h"
#include "trace.h"

namespace {

// Bits of the client function map set at creation.
constexpr uint8_t clientFunctionBits[] = {0, 1, 3, 4, 8, 5, 7, 9, 11};

// The starting value of the client platform field. initControlBlock copies it into the pool, and
// sessSetString with SESS_KEY_CLIENT_PLATFORM can replace it later.
const char clientPlatformName[] = "DGUX";

// A key that an accessor family does not know is a programming error.
void unknownKey(const char *accessor, uint8_t key) {
  (void)accessor;
  (void)key;
  // The negated literal is false, so this stops a debug build at once. With NDEBUG defined the
  // check vanishes and the accessor carries on: a getter returns its fallback, such as 255 or
  // 65535, and a setter leaves the control block unchanged.
  assert(!"accessor called with a key of another family");
}

// Copies at most capacity - 1 characters and a terminating zero.
void copyInline(char *field, size_t capacity, const char *text) {
  // The bound is tested before the character is read, so a text without an early end is read no
  // further than capacity - 1 characters. With capacity 4, "ABCDE" stops at length 3 and is kept
  // as "ABC" plus the zero. A capacity of 0 is not allowed, because the terminator is written in
  // any case.
  size_t length = 0;
  while (length + 1 < capacity && text[length] != '\0') ++length;
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// Duplicates a text into the session pool and returns its offset. The empty
// text is stored as offset 0, like a text never set: the pool's shared empty
// text lies outside the segment and has no offset there. Returns false when
// the pool has no room; the field is then left alone.
bool storePoolText(Sess_o *sess, uint64_t *field, const char *text) {
  if (text[0] == '\0') {
    *field = 0;
    return true;
  }
  char *copy = mpStrDup(sess->scb->poolHandle, text);
  if (copy == nullptr) return false;
  *field = sessPoolOffset(sess, copy);
  return true;
}

// Bits are numbered from the high end of each byte: bit 0 is 0x80 of byte 0, and bit 11 is byte 11
// / 8 = 1 with mask 0x80 >> 3 = 0x10. There is no range check here, so callers must keep the bit
// inside the map.
bool mapBitSet(const uint8_t *map, unsigned bit) {
  return (map[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

void setMapBit(uint8_t *map, unsigned bit) { map[bit / 8] = static_cast<uint8_t>(map[bit / 8] | (0x80u >> (bit % 8))); }

// Uses the same numbering as setMapBit. Clearing bit 9 in a map whose second byte is 0xD0 removes
// 0x40 and leaves 0x90; the cast narrows the widened result back to one byte.
void clearMapBit(uint8_t *map, unsigned bit) {
  map[bit / 8] = static_cast<uint8_t>(map[bit / 8] & ~(0x80u >> (bit % 8)));
}

// eventCache, policy, scheduler and clientUse hold plain process addresses widened to 64 bits,
// whereas nodeName, verbBuffer and commObject hold pool offsets. The two kinds must not be mixed:
// reading this field through sessPoolAddress would add the pool base to a complete address.
LinkedList_t *eventCacheOf(Sess_o *sess) { return reinterpret_cast<LinkedList_t *>(sess->scb->eventCache); }

// Fills the freshly zeroed control block (creation step 2).
bool initControlBlock(Sess_o *sess, int pool, clientOptions *optionValues) {
  SCB *scb = sess->scb;
  // Later code depends on zero meaning unset: offset 0 reads back as NULL, a zero policy is
  // skipped by releaseSession, and a zero optionsInPool makes sessGetOptions treat optionValues as
  // a plain address. Settings written to the block before this call are lost.
  std::memset(scb, 0, sizeof(SCB));
  scb->shmId = mpGetShmPoolID(pool);
  scb->poolHandle = pool;
  LinkedList_t *cache = new_LinkedList(nullptr);
  if (cache == nullptr) return false;
  // Stored before the next step that can fail, so that releaseSession finds the list if the policy
  // object or the platform text cannot be made.
  scb->eventCache = reinterpret_cast<uint64_t>(cache);
  scb->state = sUninit;
  scb->optionValues = reinterpret_cast<uint64_t>(optionValues);
  PolicyObject *policy = new_PolicyObject(optionValues);
  if (policy == nullptr) return false;
  psqSetFetchFunction(policy, cuFetchPolicySet);
  scb->policy = reinterpret_cast<uint64_t>(policy);
  scb->sessionKind = SESS_KIND_BACKUP_CLIENT;
  scb->signOnKind = 2;
  scb->result19 = bFalse;
  scb->noRePrompt = bFalse;
  if (!storePoolText(sess, &scb->clientPlatform, clientPlatformName)) return false;
  // Starting from the zeroed map, bits 0, 1, 3, 4, 5 and 7 make the first byte 0xDD, and bits 8, 9
  // and 11 make the second 0xD0. The order of the numbers in the table does not matter.
  // sessResetClientFuncMap can withdraw a bit afterwards.
  for (uint8_t bit : clientFunctionBits) setMapBit(scb->clientFuncMap, bit);
  return true;
}

// Releases what a half-made or finished session holds, the pool last.
void releaseSession(Sess_o *sess, int pool) {
  // Creation can fail before the control block exists; then there is no list or policy to look
  // for, and the pool and the object are still given back.
  if (sess != nullptr && sess->scb != nullptr) {
    delete_LinkedList(eventCacheOf(sess));
    sess->scb->eventCache = 0;
    PolicyObject *policy = reinterpret_cast<PolicyObject *>(sess->scb->policy);
    // The policy is still 0 when initControlBlock gave up before creating it.
    if (policy != nullptr) delete_PolicyObject(policy);
    sess->scb->policy = 0;
  }
  // The control block itself lies in this pool, so the list and the policy, whose addresses it
  // holds, have to be deleted first. From here on sess->scb points at released memory. The object
  // was allocated separately and is freed on its own.
  mpDestroy(pool);
  if (sess != nullptr) KVO_FREE(sess);
}

}  // namespace

// ---- Pool references ---------------------------------------------------------------

uint64_t sessPoolOffset(const Sess_o *sess, const void *address) {
  // NULL maps to 0 and back again. Otherwise the result is the distance from the pool's base: with
  // the base at 0x10000, address 0x10240 becomes 0x240. The address has to lie inside the
  // session's pool, and the base address itself also yields 0, which reads back as NULL.
  if (address == nullptr) return 0;
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(sess->poolBase);
}

void *sessPoolAddress(const Sess_o *sess, uint64_t offset) {
  // The reverse of sessPoolOffset. Because the base is added at each use, a stored offset stays
  // meaningful wherever the pool is mapped, provided poolBase holds the address of that mapping.
  if (offset == 0) return nullptr;
  return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(sess->poolBase) + offset);
}

uint32_t sessGetBufferSize(Sess_o *sess) { return sess->scb->verbBufferSize; }

// Returns string literals, which the caller must not free or change. An unlisted kind gives
// "Unknown" rather than NULL, so the result can be printed without a test.
const char *sessKindName(uint8_t kind) {
  switch (kind) {
    case SESS_KIND_OPEN_REGISTRATION: return "ZEMO Open Registration";
    case SESS_KIND_NODE_UPDATE_VERIFIER: return "ZEMO Node Update Verifier";
    case SESS_KIND_BACKUP_CLIENT: return "ZEMO Backup Client General";
    case SESS_KIND_SCHEDULED: return "ZEMO Scheduled General";
    case SESS_KIND_ADMIN_CONSOLE: return "ZEMO Admin Console";
    case SESS_KIND_ADMIN_GENERAL: return "ZEMO Admin General";
    case SESS_KIND_ADMIN_UPDATE_VERIFIER: return "ZEMO Admin Update Verifier";
    case SESS_KIND_ADMIN_MOUNT: return "ZEMO Admin Mount";
    default: return "Unknown";
  }
}

// ---- Creation and deletion -------------------------------------------------------

void sessPtrsInit(Sess_o *sess) {
  // This has to run before anything is called through the object. new_SessionObject does so right
  // after setting poolBase, and from then on its own steps can use entries such as sessNewpswdFI.
  sess->sessInit = sessInit;
  sess->sessOpen = sessOpen;
  sess->sessRecvVerb = sessRecvVerb;
  sess->sessSendVerb = sessSendVerb;
  sess->sessFlushVerb = sessFlushVerb;
  sess->sessClose = sessClose;
  sess->sessTerminate = sessTerminate;
  sess->sessCacheEvent = sessCacheEvent;
  sess->sessFlushEvent = sessFlushEvent;
  sess->sessGetPswd = GetPassword;
  sess->sessGetPswdVer = GetPassword;
  sess->NegotiateSession = NegotiateSession;
  sess->PasswordExpiredGenerate = PasswordExpiredGenerate;
  // The object starts without a reopen hook or feedback routine. Their entries are set to NULL
  // here, so running this function again on a live session would drop whatever had been installed.
  sess->sessReopenHook = nullptr;
  sess->sessGetChar = sessGetChar;
  sess->sessGetString = sessGetString;
  sess->sessGetCharP = sessGetCharP;
  sess->sessGetBool = sessGetBool;
  sess->sessGetUint8 = sessGetUint8;
  sess->sessGetUint16 = sessGetUint16;
  sess->sessGetUint32 = sessGetUint32;
  sess->sessGetDate = sessGetDate;
  sess->sessGetVoid = sessGetVoid;
  sess->sessGetSessKey = sessGetSessKey;
  sess->sessGetServerPort = sessGetServerPort;
  sess->sessGetBufferP = sessGetBufferP;
  sess->sessGetClientUseP = sessGetClientUseP;
  sess->sessGetCommt = sessGetCommt;
  sess->sessGetCommAddrString = sessGetCommAddrString;
  sess->sessSetOpenState = sessSetOpenState;
  sess->sessSetClientUseP = sessSetClientUseP;
  sess->sessSetString = sessSetString;
  sess->sessSetBool = sessSetBool;
  sess->sessSetUint8 = sessSetUint8;
  sess->sessSetUint16 = sessSetUint16;
  sess->sessSetUint32 = sessSetUint32;
  sess->sessSetDate = sessSetDate;
  sess->sessSetVoid = sessSetVoid;
  sess->sessSetCommFuncVecIndx = sessSetCommFuncVecIndx;
  sess->sessSetSessKey = sessSetSessKey;
  sess->sessGetServerLevel = sessGetServerLevel;
  sess->sessSetServerLevel = sessSetServerLevel;
  sess->sessSetEventVector = sessSetEventVector;
  sess->sessTestEventVector = sessTestEventVector;
  sess->sessCopyFuncMap = sessCopyFuncMap;
  sess->sessTestFuncMap = sessTestFuncMap;
  sess->sessResetClientFuncMap = sessResetClientFuncMap;
  sess->sessGetPasswordAddr = sessGetPasswordAddr;
  sess->sessSetPassword = sessSetPassword;
  sess->sessClearPassword = sessClearPassword;
  sess->sessNewpswdFI = sessNewpswdFI;
  sess->sessGetpswdFIp = sessGetpswdFIp;
  sess->sessSetFeedBackRtn = sessSetFeedBackRtn;
  sess->sessFeedbackRoutine = nullptr;
  sess->sessFeedbackArgument = nullptr;
  sess->sessTcpShutDown = sessTcpShutDown;
  sess->sessFillSCBstartUp = sessFillSCBstartUp;
  sess->sessFillSCBadmin = sessFillSCBadmin;
  sess->sessFillSCBsignon = sessFillSCBsignon;
  sess->sessFillSCBsignonE = sessFillSCBsignonE;
  sess->sessFillSCBlastCall = sessFillSCBlastCall;
  sess->sessIsOpened = sessIsOpened;
  sess->sessIsInit = sessIsInit;
  sess->sessIsSignedOn = sessIsSignedOn;
  sess->sessIsUninit = sessIsUninit;
  sess->sessIsTransErr = sessIsTransErr;
  sess->sessGetPolicy = sessGetPolicy;
  sess->sessSetPolicy = sessSetPolicy;
  // The default verb type function; SessSetVBXlate replaces this entry for a session.
  sess->sessVerbType = SessVerbType;
  sess->SessSetVBXlate = SessSetVBXlate;
  sess->sessGetOptions = sessGetOptions;
  // NULL marks the operation as absent, and new_SessionObject tests for that before calling it.
  sess->sessNewTcaObj = nullptr;
}

Sess_o *new_SessionObject(clientOptions *optionValues) {
  // 1. The pool, in shared memory when only the agent can read the password file.
  kvBool_t large = optionValues->useExtendedDataVerb ? bTrue : bFalse;
  kvBool_t generate = optionValues->passwordAccess == OPT_PASSWORD_GENERATE;
  // The comparison binds first, then &&, then the conditional. psGetpswdA is therefore asked only
  // when the password access is "generate"; with any other setting the pool is not shared.
  kvBool_t shared = generate && psGetpswdA() == 0 ? bTrue : bFalse;
  int pool = psCreateSessionPool(large ? SESS_LARGE_POOL_KB : SESS_POOL_KB, shared);
  if (pool == MEMPOOL_INVALID) return nullptr;

  // 2. The object, the control block and its first settings.
  auto *sess = static_cast<Sess_o *>(KVO_MALLOC(sizeof(Sess_o)));
  if (sess == nullptr) {
    mpDestroy(pool);
    return nullptr;
  }
  std::memset(static_cast<void *>(sess), 0, sizeof(Sess_o));
  // The control block comes from the pool, while the object with its function pointers is
  // allocated outside it. Code that needs the block after the pool is destroyed must copy what it
  // wants first.
  sess->scb = static_cast<SCB *>(mpAlloc(pool, sizeof(SCB)));
  if (sess->scb == nullptr) {
    releaseSession(sess, pool);
    return nullptr;
  }
  // Must precede initControlBlock: that stores the platform text through storePoolText, which
  // works out an offset from poolBase. With the base still NULL the field would hold the full
  // address instead of an offset.
  sess->poolBase = static_cast<unsigned char *>(mpGetShmPoolAddr(pool));
  sessPtrsInit(sess);
  if (!initControlBlock(sess, pool, optionValues)) {
    releaseSession(sess, pool);
    return nullptr;
  }
  // Set after initControlBlock, whose memset would otherwise wipe the flag.
  sess->scb->largeBuffers = large;

  // 3. The verb buffer and the communication object.
  uint32_t bufferSize = large ? SESS_LARGE_VERB_BUFFER_SIZE : SESS_VERB_BUFFER_SIZE;
  void *buffer = mpAlloc(pool, static_cast<int32_t>(bufferSize));
  // If the buffer could not be allocated, comm becomes NULL without an attempt to create it, so
  // the single test below handles both failures. A buffer already allocated needs no release of
  // its own, because it goes with the pool.
  CommObj *comm = buffer != nullptr ? commNewCommMethod(pool, sess) : nullptr;
  if (comm == nullptr) {
    releaseSession(sess, pool);
    return nullptr;
  }
  // Buffer and communication object are recorded as pool offsets; sessGetBufferP and sessGetCommt
  // turn them back into addresses.
  sess->scb->verbBuffer = sessPoolOffset(sess, buffer);
  sess->scb->verbBufferSize = bufferSize;
  sess->scb->commObject = sessPoolOffset(sess, comm);

  // 4. The password file and, when it needs one, the agent.
  if (generate) {
    // This comes last because the operation receives the whole session, buffers included.
    // agentNeeded was zeroed in step 2, so it is tested only after sessNewpswdFI has had its
    // chance to set it.
    sess->sessNewpswdFI(sess);
    if (sess->scb->agentNeeded && sess->sessNewTcaObj != nullptr) sess->sessNewTcaObj(sess);
  }
  return sess;
}

void delete_SessionObject(Sess_o *sess) {
  if (sess == nullptr) return;
  // The pool's memory goes back without being cleared: the password and the
  // session key are erased first.
  sess->sessClearPassword(sess);
  // An ordinary memset just before the memory is released could be dropped by the compiler as a
  // dead store; explicit_bzero is not. It has to come before releaseSession, after which the
  // control block can no longer be reached.
  explicit_bzero(sess->scb->sessionKey, sizeof sess->scb->sessionKey);
  // The agent's semaphores go, and the option values leave the pool.
  tcaReleaseArea(sess);
  // The handle is read from the control block and passed by value, since releaseSession destroys
  // the pool that contains the block.
  releaseSession(sess, sess->scb->poolHandle);
}

// ---- Text, character and flag getters ------------------------------------------------

char sessGetChar(Sess_o *sess, uint8_t key) {
  switch (key) {
    case SESS_KEY_FIRST_WILDCARD: return sess->scb->firstWildcard;
    case SESS_KEY_SECOND_WILDCARD: return sess->scb->secondWildcard;
    default: unknownKey("sessGetChar", key); return 0;
  }
}

// Two kinds of storage answer differently when nothing is set. Node, language, client platform and
// server address are pool texts and give NULL when unset or empty; the inline fields give a
// pointer to an empty text. The pointers lead into the session's own storage, not to copies.
char *sessGetString(Sess_o *sess, uint8_t key) {
  SCB *scb = sess->scb;
  switch (key) {
    case SESS_KEY_NODE: return static_cast<char *>(sessPoolAddress(sess, scb->nodeName));
    case SESS_KEY_LANGUAGE: return static_cast<char *>(sessPoolAddress(sess, scb->language));
    case SESS_KEY_CLIENT_PLATFORM: return static_cast<char *>(sessPoolAddress(sess, scb->clientPlatform));
    case SESS_KEY_SERVER_ADDRESS: return static_cast<char *>(sessPoolAddress(sess, scb->serverAddress));
    case SESS_KEY_OWNER: return scb->owner;
    case SESS_KEY_SERVER_PLATFORM: return scb->serverPlatform;
    case SESS_KEY_SERVER_NAME: return scb->serverName;
    case SESS_KEY_SIGNON_TEXT: return scb->signOnText;
    case SESS_KEY_ACCESS_NODE: return scb->accessNode;
    case SESS_KEY_ACCESS_OWNER: return scb->accessOwner;
    // The two function maps are raw bytes, not terminated texts. A zero byte may stand anywhere in
    // them, so they must be handled by SESS_FUNC_MAP_SIZE and not with string functions.
    case SESS_KEY_CLIENT_FUNC_MAP: return reinterpret_cast<char *>(scb->clientFuncMap);
    case SESS_KEY_SERVER_FUNC_MAP: return reinterpret_cast<char *>(scb->serverFuncMap);
    default: unknownKey("sessGetString", key); return nullptr;
  }
}

char *sessGetCharP(Sess_o *sess, uint8_t key) {
  if (key == SESS_KEY_TEXT_AREA) return sess->scb->textArea;
  unknownKey("sessGetCharP", key);
  return nullptr;
}

kvBool_t sessGetBool(Sess_o *sess, uint8_t key) {
  SCB *scb = sess->scb;
  switch (key) {
    case SESS_KEY_PASSWORD_KNOWN: return scb->passwordKnown;
    case SESS_KEY_AGENT_NEEDED: return scb->agentNeeded;
    case SESS_KEY_WAITING: return scb->waiting;
    case SESS_KEY_FLAG_37: return scb->flag37;
    case SESS_KEY_LARGE_BUFFERS: return scb->largeBuffers;
    case SESS_KEY_MOUNT_PROMPTING: return scb->mountPrompting;
    case SESS_KEY_RESULT_19: return scb->result19;
    case SESS_KEY_KEEP_WAIT_START: return scb->keepWaitStart;
    case SESS_KEY_NO_REPROMPT: return scb->noRePrompt;
    default: unknownKey("sessGetBool", key); return bFalse;
  }
}

// ---- Number, date and pointer getters ----------------------------------------------------

uint8_t sessGetUint8(Sess_o *sess, uint8_t key) {
  SCB *scb = sess->scb;
  switch (key) {
    case SESS_KEY_SERVER_CODE_SET: return scb->serverCodeSet;
    case SESS_KEY_SETTING_11: return scb->setting11;
    case SESS_KEY_ADMINISTRATOR: return scb->administrator;
    case SESS_KEY_ARCHIVE_DELETE: return scb->archiveDelete;
    case SESS_KEY_BACKUP_DELETE: return scb->backupDelete;
    case SESS_KEY_SETTING_15: return scb->setting15;
    case SESS_KEY_AUTHENTICATION: return scb->authentication;
    case SESS_KEY_IDENTIFY_BYTE: return scb->identifyByte;
    case SESS_KEY_SESSION_KIND: return scb->sessionKind;
    case SESS_KEY_COMPRESSION: return scb->compression;
    case SESS_KEY_OPEN_REGISTRATION: return scb->openRegistration;
    case SESS_KEY_SIGNON_KIND: return scb->signOnKind;
    case SESS_KEY_ENCRYPTION: return scb->encryption;
    case SESS_KEY_CONNECTION_ERROR: return scb->connectionError;
    case SESS_KEY_STATE: return static_cast<uint8_t>(scb->state);
    case SESS_KEY_BYTE_51: return scb->byte51;
    // 255 is also a value the fields can hold, so a caller cannot recognise an unknown key by the
    // result alone.
    default: unknownKey("sessGetUint8", key); return 255;
  }
}

uint16_t sessGetUint16(Sess_o *sess, uint8_t key) {
  switch (key) {
    case SESS_KEY_MAX_TXN_OBJECTS: return sess->scb->maxTxnObjects;
    case SESS_KEY_COMM_METHOD: return sess->scb->commMethod;
    case SESS_KEY_ADMIN_SIGNON_VALUE: return sess->scb->adminSignOnValue;
    default: unknownKey("sessGetUint16", key); return 65535;
  }
}

uint32_t sessGetUint32(Sess_o *sess, uint8_t key) {
  switch (key) {
    // The same key gives the waiting flag through sessGetBool and the start of the wait in seconds
    // here; the accessor family decides which field is meant.
    case SESS_KEY_WAITING: return sess->scb->waitStartSeconds;
    case SESS_KEY_SERVER_TIMEOUT: return sess->scb->serverTimeOut;
    case SESS_KEY_REOPEN_COUNT: return sess->scb->reopenCount;
    default: unknownKey("sessGetUint32", key); return 0xFFFFFFFFu;
  }
}

// Any other key gives seven zero bytes.
nfDate sessGetDate(Sess_o *sess, uint8_t key) {
  if (key == SESS_KEY_SERVER_DATE) return sess->scb->serverDate;
  if (key == SESS_KEY_AUTH_RESULT_DATE) return sess->scb->authResultDate;
  // An unknown key is quietly accepted here and in sessGetVoid, while the matching setters go
  // through unknownKey and assert.
  return nfDate{};
}

// Only the scheduler pointer; any other key gives NULL.
void *sessGetVoid(Sess_o *sess, uint8_t key) {
  if (key == SESS_KEY_SCHEDULER) return reinterpret_cast<void *>(sess->scb->scheduler);
  return nullptr;
}

unsigned char *sessGetSessKey(Sess_o *sess) { return sess->scb->sessionKey; }

uint32_t sessGetServerPort(Sess_o *sess) { return sess->scb->serverPort; }

// Gives NULL while no verb buffer is recorded, as offset 0 stands for none. The usable length
// comes from sessGetBufferSize.
unsigned char *sessGetBufferP(Sess_o *sess) {
  return static_cast<unsigned char *>(sessPoolAddress(sess, sess->scb->verbBuffer));
}

void *sessGetClientUseP(Sess_o *sess) { return reinterpret_cast<void *>(sess->scb->clientUse); }

CommObj *sessGetCommt(Sess_o *sess) { return static_cast<CommObj *>(sessPoolAddress(sess, sess->scb->commObject)); }

// Item 3 of the communication object's values: the connection's address.
int sessGetCommAddrString(Sess_o *sess, char *text) {
  CommObj *comm = sessGetCommt(sess);
  // No capacity is passed along, so the caller must supply a buffer large enough for the address
  // text.
  return comm->commGetValue(comm, 3, text);
}

// ---- Setters -----------------------------------------------------------------------------

void sessSetOpenState(Sess_o *sess) { sess->scb->state = sOpened; }

void sessSetClientUseP(Sess_o *sess, void *pointer) { sess->scb->clientUse = reinterpret_cast<uint64_t>(pointer); }

void sessSetString(Sess_o *sess, uint8_t key, const char *text) {
  // NULL means "leave the field as it is". To empty a field, pass an empty text instead.
  // sessFillSCBstartUp passes its texts through here, so a NULL address, node or language keeps
  // the earlier value.
  if (text == nullptr) return;
  SCB *scb = sess->scb;
  switch (key) {
    case SESS_KEY_NODE:
      // The access node follows the node only when the pool copy succeeded, so a full pool cannot
      // leave a new access node beside an old node. Setting the node overwrites an access node set
      // earlier; a differing access node must be set afterwards.
      if (storePoolText(sess, &scb->nodeName, text)) copyInline(scb->accessNode, sizeof scb->accessNode, text);
      break;
    case SESS_KEY_LANGUAGE: storePoolText(sess, &scb->language, text); break;
    case SESS_KEY_CLIENT_PLATFORM: storePoolText(sess, &scb->clientPlatform, text); break;
    case SESS_KEY_SERVER_ADDRESS: storePoolText(sess, &scb->serverAddress, text); break;
    case SESS_KEY_OWNER:
      // The owner carries the access owner with it in the same way, so SESS_KEY_ACCESS_OWNER has
      // to be set after SESS_KEY_OWNER if the two are to differ.
      copyInline(scb->owner, sizeof scb->owner, text);
      copyInline(scb->accessOwner, sizeof scb->accessOwner, text);
      break;
    case SESS_KEY_SERVER_PLATFORM: copyInline(scb->serverPlatform, sizeof scb->serverPlatform, text); break;
    case SESS_KEY_SERVER_NAME: copyInline(scb->serverName, sizeof scb->serverName, text); break;
    case SESS_KEY_SIGNON_TEXT: copyInline(scb->signOnText, sizeof scb->signOnText, text); break;
    case SESS_KEY_ACCESS_NODE: copyInline(scb->accessNode, sizeof scb->accessNode, text); break;
    case SESS_KEY_ACCESS_OWNER: copyInline(scb->accessOwner, sizeof scb->accessOwner, text); break;
    default: unknownKey("sessSetString", key); break;
  }
}

void sessSetBool(Sess_o *sess, uint8_t key, kvBool_t value) {
  SCB *scb = sess->scb;
  switch (key) {
    case SESS_KEY_PASSWORD_KNOWN: scb->passwordKnown = value; break;
    case SESS_KEY_WAITING: scb->waiting = value; break;
    case SESS_KEY_FLAG_37: scb->flag37 = value; break;
    case SESS_KEY_LARGE_BUFFERS: scb->largeBuffers = value; break;
    case SESS_KEY_MOUNT_PROMPTING: scb->mountPrompting = value; break;
    case SESS_KEY_RESULT_19: scb->result19 = value; break;
    case SESS_KEY_KEEP_WAIT_START: scb->keepWaitStart = value; break;
    case SESS_KEY_NO_REPROMPT: scb->noRePrompt = value; break;
    // SESS_KEY_AGENT_NEEDED ends up here: sessGetBool reads that flag, but it cannot be changed
    // through this setter.
    default: unknownKey("sessSetBool", key); break;
  }
}

void sessSetUint8(Sess_o *sess, uint8_t key, uint8_t value) {
  SCB *scb = sess->scb;
  switch (key) {
    case SESS_KEY_SERVER_CODE_SET: scb->serverCodeSet = value; break;
    case SESS_KEY_AUTHENTICATION: scb->authentication = value; break;
    case SESS_KEY_IDENTIFY_BYTE: scb->identifyByte = value; break;
    case SESS_KEY_SESSION_KIND: scb->sessionKind = value; break;
    case SESS_KEY_SIGNON_KIND: scb->signOnKind = value; break;
    case SESS_KEY_ENCRYPTION: scb->encryption = value; break;
    case SESS_KEY_CONNECTION_ERROR: scb->connectionError = value; break;
    // The value is taken as given, without checking which state the session is in; the caller is
    // responsible for a sensible transition.
    case SESS_KEY_STATE: scb->state = value; break;
    case SESS_KEY_BYTE_51: scb->byte51 = value; break;
    // Keys such as SESS_KEY_COMPRESSION and SESS_KEY_ADMINISTRATOR can be read with sessGetUint8
    // but not set here. Their fields are written by sessFillSCBsignon and sessFillSCBadmin.
    default: unknownKey("sessSetUint8", key); break;
  }
}

void sessSetUint16(Sess_o *sess, uint8_t key, uint16_t value) {
  switch (key) {
    case SESS_KEY_COMM_METHOD: sess->scb->commMethod = value; break;
    case SESS_KEY_ADMIN_SIGNON_VALUE: sess->scb->adminSignOnValue = value; break;
    default: unknownKey("sessSetUint16", key); break;
  }
}

void sessSetUint32(Sess_o *sess, uint8_t key, uint32_t value) {
  if (key == SESS_KEY_REOPEN_COUNT) {
    sess->scb->reopenCount = value;
    return;
  }
  // The wait start and the server timeout have getter keys but no setter key here; the timeout is
  // stored by sessFillSCBsignonE.
  unknownKey("sessSetUint32", key);
}

void sessSetDate(Sess_o *sess, uint8_t key, nfDate value) {
  switch (key) {
    case SESS_KEY_SERVER_DATE: sess->scb->serverDate = value; break;
    case SESS_KEY_AUTH_RESULT_DATE: sess->scb->authResultDate = value; break;
    default: unknownKey("sessSetDate", key); break;
  }
}

void sessSetVoid(Sess_o *sess, uint8_t key, void *pointer) {
  if (key == SESS_KEY_SCHEDULER) {
    sess->scb->scheduler = reinterpret_cast<uint64_t>(pointer);
    return;
  }
  unknownKey("sessSetVoid", key);
}

void sessSetCommFuncVecIndx(Sess_o *sess, uint16_t index) { sess->scb->commFuncVecIndex = index; }

void sessSetSessKey(Sess_o *sess, const unsigned char *key) {
  // Copies a fixed number of bytes, so key must point to at least SESS_KEY_SIZE of them. The key
  // is binary: zero bytes do not end it and no terminator is added.
  std::memcpy(sess->scb->sessionKey, key, SESS_KEY_SIZE);
}

// ---- Server level, event vector and function maps ------------------------------------

void sessGetServerLevel(Sess_o *sess, uint16_t *version, uint16_t *release, uint16_t *level, uint16_t *sublevel) {
  *version = sess->scb->serverVersion;
  *release = sess->scb->serverRelease;
  *level = sess->scb->serverLevel;
  *sublevel = sess->scb->serverSublevel;
}

void sessSetServerLevel(Sess_o *sess, uint16_t version, uint16_t release, uint16_t level, uint16_t sublevel) {
  sess->scb->serverVersion = version;
  sess->scb->serverRelease = release;
  sess->scb->serverLevel = level;
  sess->scb->serverSublevel = sublevel;
}

void sessSetEventVector(Sess_o *sess, const unsigned char *vector, uint16_t length) {
  // Clearing first means that a vector of the wrong size leaves no event enabled, instead of
  // keeping the selection of an earlier call.
  std::memset(sess->scb->eventVector, 0, sizeof sess->scb->eventVector);
  if (length == SESS_EVENT_VECTOR_SIZE) {
    std::memcpy(sess->scb->eventVector, vector, SESS_EVENT_VECTOR_SIZE);
    return;
  }
  if (Trace[TR_SESSION])
    trPrintf(TRACE_SRC, "Unable to set event vector, vector size %d does not agree with passed size %d\n",
             static_cast<int>(SESS_EVENT_VECTOR_SIZE), static_cast<int>(length));
}

kvBool_t sessTestEventVector(Sess_o *sess, uint16_t messageNumber) {
  // Numbers outside the range count as not enabled, and the test keeps the subtraction below from
  // indexing outside the vector. Inside it, SESS_EVENT_FIRST is bit 0; SESS_EVENT_FIRST + 10 is
  // bit 10, which is byte 1 with mask 0x20.
  if (messageNumber < SESS_EVENT_FIRST || messageNumber > SESS_EVENT_LAST) return bFalse;
  return mapBitSet(sess->scb->eventVector, messageNumber - SESS_EVENT_FIRST) ? bTrue : bFalse;
}

void sessCopyFuncMap(Sess_o *sess, const unsigned char *map) {
  // The source must hold SESS_FUNC_MAP_SIZE bytes. The whole server map is replaced, so bits of an
  // earlier map do not survive.
  std::memcpy(sess->scb->serverFuncMap, map, SESS_FUNC_MAP_SIZE);
}

kvBool_t sessTestFuncMap(Sess_o *sess, uint8_t bit) {
  // The map has eight bits per byte, so the last valid number is SESS_FUNC_MAP_SIZE * 8 - 1. A
  // higher one is answered as a function the server lacks.
  if (bit >= SESS_FUNC_MAP_SIZE * 8) return bFalse;
  return mapBitSet(sess->scb->serverFuncMap, bit) ? bTrue : bFalse;
}

// This changes the client's map, whereas sessTestFuncMap looks at the server's; clearing a bit
// here does not alter what that test returns. A bit beyond the map is ignored.
void sessResetClientFuncMap(Sess_o *sess, uint8_t bit) {
  if (bit < SESS_FUNC_MAP_SIZE * 8) clearMapBit(sess->scb->clientFuncMap, bit);
}

// ---- Password ------------------------------------------------------------------------------

char *sessGetPasswordAddr(Sess_o *sess) { return sess->scb->password; }

// NULL leaves the present password in place. passwordKnown is not touched, so the caller sets it
// separately with sessSetBool, while sessClearPassword resets both.
void sessSetPassword(Sess_o *sess, const char *password) {
  if (password == nullptr) return;
  // The text may be the field itself; nothing of a longer earlier password
  // may stay behind the new one.
  char *field = sess->scb->password;
  // Looks at no more than SESS_PASSWORD_CHARS characters; a longer password is cut to that length.
  size_t length = strnlen(password, SESS_PASSWORD_CHARS);
  // memmove, because memcpy is undefined when source and destination overlap.
  std::memmove(field, password, length);
  // The cleared tail also provides the terminating zero that strUpper needs, so the field must be
  // larger than SESS_PASSWORD_CHARS. Putting "abc" over an eight-character password leaves three
  // characters followed by zeros up to the end of the field.
  explicit_bzero(field + length, sizeof sess->scb->password - length);
  nls.str.strUpper(sess->scb->password);
}

void sessClearPassword(Sess_o *sess) {
  // Through a volatile pointer, so the erasure is not optimised away.
  volatile char *field = sess->scb->password;
  // Runs over the whole array and does not stop at the terminating zero, so remains behind a
  // shorter text are erased too.
  for (size_t i = 0; i < sizeof sess->scb->password; ++i) field[i] = 0;
  sess->scb->passwordKnown = bFalse;
}

void *sessGetpswdFIp(Sess_o *sess) { return sessPoolAddress(sess, sess->scb->passwordFileObject); }

// ---- Feedback, connection and fill operations ----------------------------------------

void sessSetFeedBackRtn(Sess_o *sess, sessFeedbackRoutine_t routine, void *argument) {
  // Only the two pointers are kept. Whatever argument points to must stay valid for as long as the
  // routine may be called.
  sess->sessFeedbackRoutine = routine;
  sess->sessFeedbackArgument = argument;
}

// Shuts the TCP connection's socket down at once; other methods have none.
int sessTcpShutDown(Sess_o *sess) {
  CommObj *comm = sessGetCommt(sess);
  if (comm->method != COMM_METHOD_TCPIP) return 0;
  return psTcpShutDown(comm);
}

void sessFillSCBstartUp(Sess_o *sess, const char *address, uint32_t port, const char *node, uint16_t method,
                        kvBool_t largeBuffers, const char *language) {
  sessSetString(sess, SESS_KEY_SERVER_ADDRESS, address);
  sess->scb->serverPort = port;
  sessSetString(sess, SESS_KEY_NODE, node);
  sess->scb->commMethod = method;
  // Only the flag changes here. The verb buffer keeps the size that new_SessionObject chose, and
  // sessGetBufferSize continues to report that size.
  sess->scb->largeBuffers = largeBuffers;
  sessSetString(sess, SESS_KEY_LANGUAGE, language);
}

void sessFillSCBadmin(Sess_o *sess, char first, char second, uint8_t administrator) {
  sess->scb->firstWildcard = first;
  sess->scb->secondWildcard = second;
  sess->scb->administrator = administrator;
}

// Seven uint8_t arguments stand in a row, so the compiler will not notice two that are swapped;
// check the order at each call. Of these fields only authentication can also be set by key.
void sessFillSCBsignon(Sess_o *sess, uint8_t openRegistration, uint8_t compression, uint8_t setting11,
                       uint8_t archiveDelete, uint8_t backupDelete, uint8_t setting15, uint8_t authentication,
                       uint16_t maxTxnObjects) {
  SCB *scb = sess->scb;
  scb->openRegistration = openRegistration;
  scb->compression = compression;
  scb->setting11 = setting11;
  scb->archiveDelete = archiveDelete;
  scb->backupDelete = backupDelete;
  scb->setting15 = setting15;
  scb->authentication = authentication;
  scb->maxTxnObjects = maxTxnObjects;
}

void sessFillSCBsignonE(Sess_o *sess, uint32_t timeOut) { sess->scb->serverTimeOut = timeOut; }

void sessFillSCBlastCall(Sess_o *sess, uint16_t first, uint16_t second, uint16_t third) {
  sess->scb->lastCall[0] = first;
  sess->scb->lastCall[1] = second;
  sess->scb->lastCall[2] = third;
}

// ---- State tests, policy, verb names and options ---------------------------------------

kvBool_t sessIsOpened(Sess_o *sess) { return sess->scb->state == sOpened; }
kvBool_t sessIsInit(Sess_o *sess) { return sess->scb->state == sInit; }
// Each of these tests matches one exact state, not "at least this far": once the state has moved
// on to sSignedOn, sessIsOpened answers false.
kvBool_t sessIsSignedOn(Sess_o *sess) { return sess->scb->state == sSignedOn; }
kvBool_t sessIsUninit(Sess_o *sess) { return sess->scb->state == sUninit; }
kvBool_t sessIsTransErr(Sess_o *sess) { return sess->scb->state == sTRANSERR; }

PolicyObject *sessGetPolicy(Sess_o *sess) { return reinterpret_cast<PolicyObject *>(sess->scb->policy); }

// The previous object is not deleted here, so the caller must take care of it. The new one passes
// to the session, whose releaseSession calls delete_PolicyObject on whatever is stored at that
// time.
void sessSetPolicy(Sess_o *sess, PolicyObject *policy) { sess->scb->policy = reinterpret_cast<uint64_t>(policy); }

void SessSetVBXlate(Sess_o *sess, sessVerbTypeFunction_t function) { sess->sessVerbType = function; }

clientOptions *sessGetOptions(Sess_o *sess) {
  // optionsInPool decides how optionValues is read: as a pool offset when set, otherwise as a
  // plain address. Code that moves the options must change both fields together, or the result
  // points at unrelated memory.
  if (sess->scb->optionsInPool) return static_cast<clientOptions *>(sessPoolAddress(sess, sess->scb->optionValues));
  return reinterpret_cast<clientOptions *>(sess->scb->optionValues);
}

// ---- Event cache -----------------------------------------------------------------------

int sessCacheEvent(Sess_o *sess, unsigned char *verb) {
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "Entering function: sessCacheEvent()\n");
  LinkedList_t *cache = eventCacheOf(sess);
  // The cache owns the record from here on, also when it cannot keep it.
  if (cache->llInsertAtBottom(cache, verb) == nullptr) {
    // The record must therefore come from the allocator that KVO_FREE belongs to, and the caller
    // must not free or use it again after RC_NO_MEMORY.
    KVO_FREE(verb);
    return RC_NO_MEMORY;
  }
  return 0;
}

int sessFlushEvent(Sess_o *sess) {
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "Entering function: sessFlushEvent()\n");
  LinkedList_t *cache = eventCacheOf(sess);
  if (cache->llIsEmpty(cache)) return 0;
  // A NULL node asks the list for its first item; each later step needs the current node to find
  // the next one.
  for (llNode_t *node = cache->llGetNextItem(cache, nullptr); node != nullptr;
       node = cache->llGetNextItem(cache, node))
    sess->sessSendVerb(sess, static_cast<unsigned char *>(cache->llGetData(cache, node)));
  // Emptied after the walk and not during it, because deleting a node inside the loop would take
  // away the position from which llGetNextItem continues.
  cache->llDeleteAllItems(cache);
  return 0;
}
