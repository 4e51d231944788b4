// The session object: one conversation with the storage server.
//
// Every part of the client reaches the server only through the operations in
// the object's slots and through the session control block (SCB) that they
// read and write. Callers always call through the slots and pass the session
// first, because some slots are replaced at run time (the agent's forwarding
// set, the scheduler's reopen hook, the verb-name function).
//
// The control block, the verb buffer and the communication object live in
// the session's pool. With the trusted agent that pool is System V shared
// memory mapped at another address in the agent, so every reference from one
// pool object to another is held as an offset from the pool base, and every
// pointer-valued field of the block is held as a 64-bit value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dates.h"
#include "kvtypes.h"
#include "options.h"

struct CommObj;
struct Sess_o;
struct PolicyObject;  // the node's policy set; opaque to the session

// Session states, the control block's state field.
enum sessState_t : int32_t { sUninit = 0, sInit = 1, sOpened = 2, sSignedOn = 3, sTRANSERR = 4 };

// The value passed to the feedback routine.
enum sessFeedbackState_t : int32_t {
  sessFeedbackDone = 0,     // after each completed transfer and when the session is closed
  sessFeedbackSending = 1,  // before a verb is sent or output is flushed
  sessFeedbackReceiving = 2,  // before a verb is received
};

typedef int (*sessFeedbackRoutine_t)(sessFeedbackState_t state, void *argument);
typedef const char *(*sessVerbTypeFunction_t)(uint32_t code);

enum {
  SESS_VERB_BUFFER_SIZE = 32768 + 8,
  SESS_LARGE_VERB_BUFFER_SIZE = 1048576 + 8,
  SESS_POOL_KB = 85,          // the pool adds its 25 KB of its own
  SESS_LARGE_POOL_KB = 1077,
  SESS_FUNC_MAP_SIZE = 16,
  SESS_EVENT_VECTOR_SIZE = 125,
  SESS_EVENT_FIRST = 14000,
  SESS_EVENT_LAST = 14999,
  SESS_PASSWORD_CHARS = 64,
  SESS_KEY_SIZE = 8,
  SESS_TEXT_AREA_SIZE = 1027,
};

// Keys of the accessor families (each family has its own key set).
enum {
  SESS_KEY_FIRST_WILDCARD = 1,
  SESS_KEY_SECOND_WILDCARD = 2,
  SESS_KEY_TEXT_AREA = 3,
  SESS_KEY_NODE = 5,
  SESS_KEY_LANGUAGE = 6,
  SESS_KEY_CLIENT_PLATFORM = 7,
  SESS_KEY_OWNER = 8,
  SESS_KEY_SERVER_ADDRESS = 9,
  SESS_KEY_SERVER_CODE_SET = 10,
  SESS_KEY_SETTING_11 = 11,
  SESS_KEY_ADMINISTRATOR = 12,
  SESS_KEY_ARCHIVE_DELETE = 13,
  SESS_KEY_BACKUP_DELETE = 14,
  SESS_KEY_SETTING_15 = 15,
  SESS_KEY_AUTHENTICATION = 16,
  SESS_KEY_PASSWORD_KNOWN = 17,
  SESS_KEY_IDENTIFY_BYTE = 18,
  SESS_KEY_SESSION_KIND = 19,
  SESS_KEY_COMPRESSION = 20,
  SESS_KEY_OPEN_REGISTRATION = 21,
  SESS_KEY_SIGNON_KIND = 22,
  SESS_KEY_ENCRYPTION = 23,
  SESS_KEY_AGENT_NEEDED = 24,
  SESS_KEY_MAX_TXN_OBJECTS = 25,
  SESS_KEY_COMM_METHOD = 26,
  SESS_KEY_SERVER_DATE = 27,
  SESS_KEY_AUTH_RESULT_DATE = 30,
  SESS_KEY_CONNECTION_ERROR = 31,
  SESS_KEY_STATE = 32,
  SESS_KEY_SERVER_PLATFORM = 33,
  SESS_KEY_SERVER_NAME = 34,
  SESS_KEY_SIGNON_TEXT = 35,
  SESS_KEY_WAITING = 36,  // boolean: waiting; 32-bit: seconds of the wait's start
  SESS_KEY_FLAG_37 = 37,
  SESS_KEY_ACCESS_NODE = 38,
  SESS_KEY_ACCESS_OWNER = 39,
  SESS_KEY_LARGE_BUFFERS = 40,
  SESS_KEY_CLIENT_FUNC_MAP = 41,
  SESS_KEY_SERVER_TIMEOUT = 42,
  SESS_KEY_MOUNT_PROMPTING = 43,
  SESS_KEY_RESULT_19 = 45,
  SESS_KEY_REOPEN_COUNT = 46,
  SESS_KEY_SCHEDULER = 47,
  SESS_KEY_SERVER_FUNC_MAP = 48,
  SESS_KEY_ADMIN_SIGNON_VALUE = 49,
  SESS_KEY_KEEP_WAIT_START = 50,
  SESS_KEY_BYTE_51 = 51,
  SESS_KEY_NO_REPROMPT = 52,
};

// Session kinds (key 19).
enum {
  SESS_KIND_OPEN_REGISTRATION = 2,
  SESS_KIND_NODE_UPDATE_VERIFIER = 3,
  SESS_KIND_BACKUP_CLIENT = 4,
  SESS_KIND_SCHEDULED = 5,
  SESS_KIND_ADMIN_CONSOLE = 6,
  SESS_KIND_ADMIN_GENERAL = 7,
  SESS_KIND_ADMIN_UPDATE_VERIFIER = 8,
  SESS_KIND_ADMIN_MOUNT = 10,
};

// The session control block, in the session pool and shared with the agent.
// Pool texts and pool objects are offsets from the pool base (0 = none);
// inline texts have the given capacity including the terminating zero.
struct SCB {
  int32_t shmId;              // shared-memory id of the pool
  int32_t poolHandle;
  uint64_t clientUse;         // the front end's own pointer; the core never reads it
  uint64_t nodeName;          // pool text, key 5
  uint64_t clientPlatform;    // pool text, key 7
  uint64_t language;          // pool text, key 6
  uint64_t serverAddress;     // pool text, key 9
  uint64_t passwordFileObject;  // pool offset
  uint64_t verbBuffer;          // pool offset
  uint64_t commObject;          // pool offset
  uint64_t agentArea;           // pool offset; 0 without agent
  char serverName[65];      // key 34
  char serverPlatform[33];  // key 33
  char signOnText[17];      // key 35
  char accessNode[65];      // key 38
  char accessOwner[65];     // key 39
  char owner[67];           // key 8
  uint32_t serverPort;
  uint8_t signOnKind;       // key 22
  uint8_t sessionKind;      // key 19
  uint16_t commMethod;      // key 26
  uint8_t administrator;    // key 12
  char firstWildcard;       // key 1
  char secondWildcard;      // key 2
  int32_t agentNeeded;      // key 24
  int32_t passwordKnown;    // key 17
  char password[SESS_PASSWORD_CHARS + 1];
  uint8_t clientFuncMap[SESS_FUNC_MAP_SIZE];  // key 41 gives its address
  uint8_t identifyByte;     // key 18
  uint8_t serverCodeSet;    // key 10
  nfDate serverDate;        // key 27
  uint16_t serverVersion;
  uint16_t serverRelease;
  uint16_t serverLevel;
  uint16_t serverSublevel;
  uint8_t serverFuncMap[SESS_FUNC_MAP_SIZE];  // key 48 gives its address
  uint8_t openRegistration;  // key 21
  uint8_t compression;       // key 20
  uint8_t setting11;         // key 11
  uint8_t archiveDelete;     // key 13
  uint8_t backupDelete;      // key 14
  uint8_t setting15;         // key 15
  uint8_t authentication;    // key 16
  uint16_t maxTxnObjects;    // key 25
  uint16_t adminSignOnValue;  // key 49
  uint8_t eventVector[SESS_EVENT_VECTOR_SIZE];
  uint32_t serverTimeOut;    // key 42
  nfDate authResultDate;     // key 30
  int32_t largeBuffers;      // key 40
  uint8_t encryption;        // key 23
  uint8_t sessionKey[SESS_KEY_SIZE];
  int32_t state;             // key 32
  uint8_t connectionError;   // key 31
  uint16_t commFuncVecIndex;
  uint32_t waitStartSeconds;       // key 36 of the 32-bit getter
  uint32_t waitStartMicroseconds;
  int32_t waiting;           // key 36 of the boolean getter
  int32_t keepWaitStart;     // key 50
  int32_t flag37;            // key 37
  int32_t mountPrompting;    // key 43
  uint64_t eventCache;       // LinkedList_t of prepared verbs (process-private)
  int32_t result19;          // key 45
  uint32_t reopenCount;      // key 46
  uint64_t scheduler;        // key 47
  uint64_t policy;           // PolicyObject
  uint64_t optionValues;     // address, or pool offset when the options are in the pool
  int32_t optionsInPool;
  uint8_t byte51;            // key 51
  char textArea[SESS_TEXT_AREA_SIZE];  // key 3 of the character-area getter
  int32_t noRePrompt;        // key 52
  uint16_t lastCall[3];
  // The verb buffer's size, fixed when the buffer is made; key 40 may
  // change later and says nothing about the buffer any more.
  uint32_t verbBufferSize;
};
static_assert(std::is_standard_layout_v<SCB> && std::is_trivially_copyable_v<SCB>,
              "the control block is shared with another process");
static_assert(offsetof(SCB, eventCache) % 8 == 0 && offsetof(SCB, optionValues) % 8 == 0,
              "64-bit fields sit on their natural boundary");

// The object. Slot order is part of the interface.
struct Sess_o {
  int (*sessInit)(Sess_o *sess);                                                  // 0
  int (*sessOpen)(Sess_o *sess);                                                  // 1
  int (*sessRecvVerb)(Sess_o *sess, unsigned char *buffer, uint32_t bufferSize);  // 2
  int (*sessSendVerb)(Sess_o *sess, unsigned char *verb);                         // 3
  int (*sessFlushVerb)(Sess_o *sess);                                             // 4
  int (*sessClose)(Sess_o *sess);                                                 // 5
  int (*sessTerminate)(Sess_o *sess);                                             // 6
  int (*sessCacheEvent)(Sess_o *sess, unsigned char *verb);                       // 7
  int (*sessFlushEvent)(Sess_o *sess);                                            // 8
  int (*sessGetPswd)(Sess_o *sess);                                               // 9
  int (*sessGetPswdVer)(Sess_o *sess);                                            // 10
  int (*NegotiateSession)(Sess_o *sess);                                          // 11
  int (*PasswordExpiredGenerate)(Sess_o *sess);                                   // 12
  int (*sessReopenHook)(Sess_o *sess);                                            // 13
  char (*sessGetChar)(Sess_o *sess, uint8_t key);                                 // 14
  char *(*sessGetString)(Sess_o *sess, uint8_t key);                              // 15
  char *(*sessGetCharP)(Sess_o *sess, uint8_t key);                               // 16
  kvBool_t (*sessGetBool)(Sess_o *sess, uint8_t key);                             // 17
  uint8_t (*sessGetUint8)(Sess_o *sess, uint8_t key);                             // 18
  uint16_t (*sessGetUint16)(Sess_o *sess, uint8_t key);                           // 19
  uint32_t (*sessGetUint32)(Sess_o *sess, uint8_t key);                           // 20
  nfDate (*sessGetDate)(Sess_o *sess, uint8_t key);                               // 21
  void *(*sessGetVoid)(Sess_o *sess, uint8_t key);                                // 22
  unsigned char *(*sessGetSessKey)(Sess_o *sess);                                 // 23
  uint32_t (*sessGetServerPort)(Sess_o *sess);                                    // 24
  unsigned char *(*sessGetBufferP)(Sess_o *sess);                                 // 25
  void *(*sessGetClientUseP)(Sess_o *sess);                                       // 26
  CommObj *(*sessGetCommt)(Sess_o *sess);                                         // 27
  int (*sessGetCommAddrString)(Sess_o *sess, char *text);                         // 28
  void (*sessSetOpenState)(Sess_o *sess);                                         // 29
  void (*sessSetClientUseP)(Sess_o *sess, void *pointer);                         // 30
  void (*sessSetString)(Sess_o *sess, uint8_t key, const char *text);             // 31
  void (*sessSetBool)(Sess_o *sess, uint8_t key, kvBool_t value);                 // 32
  void (*sessSetUint8)(Sess_o *sess, uint8_t key, uint8_t value);                 // 33
  void (*sessSetUint16)(Sess_o *sess, uint8_t key, uint16_t value);               // 34
  void (*sessSetUint32)(Sess_o *sess, uint8_t key, uint32_t value);               // 35
  void (*sessSetDate)(Sess_o *sess, uint8_t key, nfDate value);                   // 36
  void (*sessSetVoid)(Sess_o *sess, uint8_t key, void *pointer);                  // 37
  void (*sessSetCommFuncVecIndx)(Sess_o *sess, uint16_t index);                   // 38
  void (*sessSetSessKey)(Sess_o *sess, const unsigned char *key);                 // 39
  void (*sessGetServerLevel)(Sess_o *sess, uint16_t *version, uint16_t *release, uint16_t *level,
                             uint16_t *sublevel);  // 40
  void (*sessSetServerLevel)(Sess_o *sess, uint16_t version, uint16_t release, uint16_t level,
                             uint16_t sublevel);  // 41
  void (*sessSetEventVector)(Sess_o *sess, const unsigned char *vector, uint16_t length);  // 42
  kvBool_t (*sessTestEventVector)(Sess_o *sess, uint16_t messageNumber);                    // 43
  void (*sessCopyFuncMap)(Sess_o *sess, const unsigned char *map);                          // 44
  kvBool_t (*sessTestFuncMap)(Sess_o *sess, uint8_t bit);                                   // 45
  void (*sessResetClientFuncMap)(Sess_o *sess, uint8_t bit);                                // 46
  char *(*sessGetPasswordAddr)(Sess_o *sess);                                               // 47
  void (*sessSetPassword)(Sess_o *sess, const char *password);                              // 48
  void (*sessClearPassword)(Sess_o *sess);                                                  // 49
  int (*sessNewpswdFI)(Sess_o *sess);                                                       // 50
  void *(*sessGetpswdFIp)(Sess_o *sess);                                                    // 51
  void (*sessSetFeedBackRtn)(Sess_o *sess, sessFeedbackRoutine_t routine, void *argument);  // 52
  sessFeedbackRoutine_t sessFeedbackRoutine;                                                // 53
  void *sessFeedbackArgument;                                                               // 54
  int (*sessTcpShutDown)(Sess_o *sess);                                                     // 55
  void (*sessFillSCBstartUp)(Sess_o *sess, const char *address, uint32_t port, const char *node,
                             uint16_t method, kvBool_t largeBuffers, const char *language);  // 56
  void (*sessFillSCBadmin)(Sess_o *sess, char first, char second, uint8_t administrator);   // 57
  void (*sessFillSCBsignon)(Sess_o *sess, uint8_t openRegistration, uint8_t compression, uint8_t setting11,
                            uint8_t archiveDelete, uint8_t backupDelete, uint8_t setting15,
                            uint8_t authentication, uint16_t maxTxnObjects);  // 58
  void (*sessFillSCBsignonE)(Sess_o *sess, uint32_t timeOut);                                  // 59
  void (*sessFillSCBlastCall)(Sess_o *sess, uint16_t first, uint16_t second, uint16_t third);  // 60
  kvBool_t (*sessIsOpened)(Sess_o *sess);                                                      // 61
  kvBool_t (*sessIsInit)(Sess_o *sess);                                                        // 62
  kvBool_t (*sessIsSignedOn)(Sess_o *sess);                                                    // 63
  kvBool_t (*sessIsUninit)(Sess_o *sess);                                                      // 64
  kvBool_t (*sessIsTransErr)(Sess_o *sess);                                                    // 65
  PolicyObject *(*sessGetPolicy)(Sess_o *sess);                                                // 66
  void (*sessSetPolicy)(Sess_o *sess, PolicyObject *policy);                                   // 67
  sessVerbTypeFunction_t sessVerbType;                                                         // 68
  void (*SessSetVBXlate)(Sess_o *sess, sessVerbTypeFunction_t function);                       // 69
  clientOptions *(*sessGetOptions)(Sess_o *sess);                                              // 70
  int (*sessNewTcaObj)(Sess_o *sess);                                                          // 71

  unsigned char *poolBase;  // start of the pool's first chunk; offsets count from here
  SCB *scb;
  // With the agent the option values and the option object's private data
  // move into the pool; the records they came from wait here (in this
  // process only) and take the values back when the session is deleted.
  clientOptions *movedOptions;
  struct optPrivate *movedOptionPrivate;
};
static_assert(offsetof(Sess_o, poolBase) == 72 * sizeof(void *), "72 slots come first");

// ---- Creation and deletion -------------------------------------------------------

// A new session for these options, or NULL (callers report message 1030).
Sess_o *new_SessionObject(clientOptions *optionValues);
void delete_SessionObject(Sess_o *sess);
// Fills the operation table with the ordinary operations.
void sessPtrsInit(Sess_o *sess);

// ---- Pool references ---------------------------------------------------------------

uint64_t sessPoolOffset(const Sess_o *sess, const void *address);
void *sessPoolAddress(const Sess_o *sess, uint64_t offset);  // NULL for offset 0
// The size of the session's verb buffer, as it was made.
uint32_t sessGetBufferSize(Sess_o *sess);
// The trace name of a session kind.
const char *sessKindName(uint8_t kind);

// ---- The ordinary operations (also reachable through the slots) --------------------

int sessInit(Sess_o *sess);
int sessOpen(Sess_o *sess);
int sessRecvVerb(Sess_o *sess, unsigned char *buffer, uint32_t bufferSize);
int sessSendVerb(Sess_o *sess, unsigned char *verb);
int sessFlushVerb(Sess_o *sess);
int sessClose(Sess_o *sess);
int sessTerminate(Sess_o *sess);
int sessCacheEvent(Sess_o *sess, unsigned char *verb);
int sessFlushEvent(Sess_o *sess);
char sessGetChar(Sess_o *sess, uint8_t key);
char *sessGetString(Sess_o *sess, uint8_t key);
char *sessGetCharP(Sess_o *sess, uint8_t key);
kvBool_t sessGetBool(Sess_o *sess, uint8_t key);
uint8_t sessGetUint8(Sess_o *sess, uint8_t key);
uint16_t sessGetUint16(Sess_o *sess, uint8_t key);
uint32_t sessGetUint32(Sess_o *sess, uint8_t key);
nfDate sessGetDate(Sess_o *sess, uint8_t key);
void *sessGetVoid(Sess_o *sess, uint8_t key);
unsigned char *sessGetSessKey(Sess_o *sess);
uint32_t sessGetServerPort(Sess_o *sess);
unsigned char *sessGetBufferP(Sess_o *sess);
void *sessGetClientUseP(Sess_o *sess);
CommObj *sessGetCommt(Sess_o *sess);
int sessGetCommAddrString(Sess_o *sess, char *text);
void sessSetOpenState(Sess_o *sess);
void sessSetClientUseP(Sess_o *sess, void *pointer);
void sessSetString(Sess_o *sess, uint8_t key, const char *text);
void sessSetBool(Sess_o *sess, uint8_t key, kvBool_t value);
void sessSetUint8(Sess_o *sess, uint8_t key, uint8_t value);
void sessSetUint16(Sess_o *sess, uint8_t key, uint16_t value);
void sessSetUint32(Sess_o *sess, uint8_t key, uint32_t value);
void sessSetDate(Sess_o *sess, uint8_t key, nfDate value);
void sessSetVoid(Sess_o *sess, uint8_t key, void *pointer);
void sessSetCommFuncVecIndx(Sess_o *sess, uint16_t index);
void sessSetSessKey(Sess_o *sess, const unsigned char *key);
void sessGetServerLevel(Sess_o *sess, uint16_t *version, uint16_t *release, uint16_t *level, uint16_t *sublevel);
void sessSetServerLevel(Sess_o *sess, uint16_t version, uint16_t release, uint16_t level, uint16_t sublevel);
void sessSetEventVector(Sess_o *sess, const unsigned char *vector, uint16_t length);
kvBool_t sessTestEventVector(Sess_o *sess, uint16_t messageNumber);
void sessCopyFuncMap(Sess_o *sess, const unsigned char *map);
kvBool_t sessTestFuncMap(Sess_o *sess, uint8_t bit);
void sessResetClientFuncMap(Sess_o *sess, uint8_t bit);
char *sessGetPasswordAddr(Sess_o *sess);
void sessSetPassword(Sess_o *sess, const char *password);
void sessClearPassword(Sess_o *sess);
int sessNewpswdFI(Sess_o *sess);
void *sessGetpswdFIp(Sess_o *sess);
void sessSetFeedBackRtn(Sess_o *sess, sessFeedbackRoutine_t routine, void *argument);
int sessTcpShutDown(Sess_o *sess);
void sessFillSCBstartUp(Sess_o *sess, const char *address, uint32_t port, const char *node, uint16_t method,
                        kvBool_t largeBuffers, const char *language);
void sessFillSCBadmin(Sess_o *sess, char first, char second, uint8_t administrator);
void sessFillSCBsignon(Sess_o *sess, uint8_t openRegistration, uint8_t compression, uint8_t setting11,
                       uint8_t archiveDelete, uint8_t backupDelete, uint8_t setting15, uint8_t authentication,
                       uint16_t maxTxnObjects);
void sessFillSCBsignonE(Sess_o *sess, uint32_t timeOut);
void sessFillSCBlastCall(Sess_o *sess, uint16_t first, uint16_t second, uint16_t third);
kvBool_t sessIsOpened(Sess_o *sess);
kvBool_t sessIsInit(Sess_o *sess);
kvBool_t sessIsSignedOn(Sess_o *sess);
kvBool_t sessIsUninit(Sess_o *sess);
kvBool_t sessIsTransErr(Sess_o *sess);
PolicyObject *sessGetPolicy(Sess_o *sess);
void sessSetPolicy(Sess_o *sess, PolicyObject *policy);
void SessSetVBXlate(Sess_o *sess, sessVerbTypeFunction_t function);
clientOptions *sessGetOptions(Sess_o *sess);

// ---- States and verbs ----------------------------------------------------------------

enum sessEvent_t { sessEventInit, sessEventOpen, sessEventSignOn, sessEventVerbIO, sessEventClose,
                   sessEventTerminate, sessEventCount };
// The new state of an event in a state; sTRANSERR for a refused event.
int32_t sessTransition(int event, int32_t state);
const char *sessStateName(int32_t state);
const char *SessVerbType(uint32_t code);
void PrintTransition(const char *operation, int32_t oldState, int32_t newState, kvBool_t refused);

// ---- Operations that other components supply ------------------------------------------

int GetPassword(Sess_o *sess);
int NegotiateSession(Sess_o *sess);
int PasswordExpiredGenerate(Sess_o *sess);
int NewTcaObj(Sess_o *sess);
PolicyObject *new_PolicyObject(clientOptions *optionValues);
void delete_PolicyObject(PolicyObject *policy);
// Fetches and applies the server-defined options.
int optSendQuery(Sess_o *sess);
