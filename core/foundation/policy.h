// The node's policy set and the binding of objects to management classes.
//
// After sign-on the session fetches the node's policy set and keeps it in a
// PolicyObject. The set names the management classes and, per class, at most
// one backup and one archive copy group. Files are bound to a class by the
// include/exclude list (pbFileBind), directories to the directory class of
// the operation (pbDirBind); the class, its id and the copy group's id go into
// the object's attribute record, from which the engine takes the copy
// group's rules.
//
// Each policy set lives in a memory pool of its own and is released by
// destroying the pool. The object itself holds references into the option
// values (the include/exclude lists and the class overrides), so option
// changes after sign-on reach it without copies.
#pragma once

#include <cstdint>

#include "dates.h"
#include "kvtypes.h"
#include "options.h"

struct Attrib;
struct Sess_o;

// ---- The policy set --------------------------------------------------------------

// Item codes of the policy-set answer.
enum : uint16_t {
  PS_ITEM_NAME_2010 = 2010,
  PS_ITEM_NAME_2020 = 2020,
  PS_ITEM_DATE = 2030,
  PS_ITEM_DEFAULT_CLASS_NAME = 2040,
  PS_ITEM_DEFAULT_CLASS_ID = 2050,
  PS_ITEM_GRACE_CLASS_ID = 2060,
  PS_ITEM_VALUE_2070 = 2070,
  PS_ITEM_VALUE_2080 = 2080,
  PS_ITEM_CLASS = 3000,
  PS_ITEM_CLASS_NAME = 3010,
  PS_ITEM_CLASS_ID = 3020,
  PS_ITEM_CLASS_DESCRIPTION = 3030,
  PS_ITEM_CLASS_TECHNIQUE = 3040,
  PS_ITEM_CLASS_VALUE_3050 = 3050,
  PS_ITEM_CLASS_FLAG_3060 = 3060,
  PS_ITEM_CLASS_TEXT_3070 = 3070,
  PS_ITEM_BACKUP_GROUP = 4000,
  PS_ITEM_ARCHIVE_GROUP = 4001,
  PS_ITEM_GROUP_NAME = 4010,
  PS_ITEM_GROUP_ID = 4020,
  PS_ITEM_GROUP_FREQUENCY = 4030,
  PS_ITEM_GROUP_VALUE_4040 = 4040,
  PS_ITEM_GROUP_VALUE_4050 = 4050,
  PS_ITEM_GROUP_VALUE_4060 = 4060,
  PS_ITEM_GROUP_VALUE_4070 = 4070,
  PS_ITEM_GROUP_VALUE_4080 = 4080,
  PS_ITEM_GROUP_SERIALIZATION = 4090,
  PS_ITEM_GROUP_MODE = 4100,
  PS_ITEM_GROUP_DESTINATION = 4110,
};

// Values of the copy groups and classes.
enum : uint8_t {
  PS_SERIAL_STATIC = 1,
  PS_SERIAL_SHARED_STATIC = 2,
  PS_SERIAL_SHARED_DYNAMIC = 3,
  PS_MODE_MODIFIED = 1,
  PS_MODE_ABSOLUTE = 2,
  PS_TECHNIQUE_AUTO = 1,
  PS_TECHNIQUE_SELECTIVE = 2,
  PS_TECHNIQUE_NONE = 3,
};

struct pmBackupCopyGroup {
  char *name;               // 4010
  uint32_t id;              // 4020
  uint16_t frequency;       // 4030, days
  uint16_t value4040;
  uint16_t value4050;
  uint16_t value4060;
  uint16_t value4070;
  uint8_t serialization;    // 4090
  uint8_t mode;             // 4100
  char *destination;        // 4110
  pmBackupCopyGroup *next;
};

struct pmArchiveCopyGroup {
  char *name;               // 4010
  uint32_t id;              // 4020
  uint16_t value4030;
  uint16_t value4080;
  uint8_t serialization;    // 4090
  uint8_t mode;             // 4100
  char *destination;        // 4110
  pmArchiveCopyGroup *next;
};

struct pmMgmtClass {
  pmBackupCopyGroup *backupGroup;    // NULL when the class has none
  pmArchiveCopyGroup *archiveGroup;  // NULL when the class has none
  uint32_t id;                       // 3020
  char *name;                        // 3010
  char *description;                 // 3030
  uint8_t technique;                 // 3040
  uint16_t value3050;
  uint8_t flag3060;                  // 1 yes
  char *text3070;
  pmMgmtClass *next;
};

struct pmPolicySetHeader {
  char *name2010;
  char *name2020;
  char *defaultClassName;    // 2040
  uint32_t defaultClassId;   // 2050
  uint32_t graceClassId;     // 2060
  uint16_t value2070;
  uint16_t value2080;
  nfDate date;               // 2030
  uint16_t classCount;
  uint16_t longestNameLength;
  uint8_t backupGroupReceived;
  uint8_t archiveGroupReceived;
  pmMgmtClass *classList;    // most recently received first
  pmMgmtClass *defaultMC;    // "DEFAULT"
  pmMgmtClass *unknownMC;    // "<Unknown>"
  pmMgmtClass *graceMC;      // "<Grace Period>"
  int pool;
};

// ---- The object ------------------------------------------------------------------

// Kinds of the option-list and override references.
enum {
  PS_KIND_INCLEXCL = 1,
  PS_KIND_EXCLUDE_DIR = 2,
  PS_KIND_EXCLUDE_FS = 3,
  PS_KIND_DFS_INCLEXCL = 4,
  PS_KIND_DFS_EXCLUDE_DIR = 5,
  PS_KIND_ARCHMC = 6,
  PS_KIND_DIRMC = 7,
  PS_KIND_DIRARCHMC = 8,
};

enum { PS_POOL_CHUNK_KB = 1 };

// The exchange that fetches a policy set from the server: the request for
// nodeName and the answer's item area with the code set of its texts. The
// session layer, which owns the verbs, hands it to the object
// (psqSetFetchFunction); the area stays valid until the session's next
// receive. 0 or a return code.
typedef int (*psFetchFunction_t)(Sess_o *sess, const char *nodeName, const unsigned char **area,
                                 uint32_t *areaLength, uint8_t *codeSet);

struct PolicyPrivate {
  kvBool_t queryEnabled;
  pmPolicySetHeader *ownSet;
  pmPolicySetHeader *otherSet;  // a set fetched for another node, or NULL
  OptInclExcl **inclExcl;       // kind 1
  OptDirExcl **dirExcl;         // kind 2
  OptDirExcl **fsExcl;          // kind 3
  OptInclExcl **dfsInclExcl;    // kind 4
  OptDirExcl **dfsDirExcl;      // kind 5
  optMgmtClassRef *archMC;      // kind 6
  optMgmtClassRef *dirMC;       // kind 7
  optMgmtClassRef *dirArchMC;   // kind 8
  psFetchFunction_t fetch;      // NULL until the session hands it over
};

struct PolicyObject {
  int (*psqSendQuery)(PolicyObject *policy, Sess_o *sess, const char *nodeName);
  void (*psqEnableQuery)(PolicyObject *policy);
  void (*psqDisableQuery)(PolicyObject *policy);
  pmMgmtClass *(*psqGetMC)(PolicyObject *policy, const char *name, int otherNode);
  pmMgmtClass *(*psqGetMC_N)(PolicyObject *policy, uint32_t id, int otherNode);
  const char *(*psqGetMCName)(PolicyObject *policy, uint32_t id, int otherNode);
  pmPolicySetHeader *(*psqGetPolHdr)(PolicyObject *policy, int otherNode);
  char **(*psqGetMCList)(PolicyObject *policy, int otherNode);
  optMgmtClassRef *(*psqSetOverRideMC)(PolicyObject *policy, int kind, optMgmtClassRef *reference);
  optMgmtClassRef *(*psqGetOverRideMC)(PolicyObject *policy, int kind);
  OptInclExcl *(*psqSetOptInclExcl)(PolicyObject *policy, int kind, OptInclExcl **reference);
  OptInclExcl *(*psqGetOptInclExcl)(PolicyObject *policy, int kind);
  OptDirExcl *(*psqSetOptDirExcl)(PolicyObject *policy, int kind, OptDirExcl **reference);
  OptDirExcl *(*psqGetOptDirExcl)(PolicyObject *policy, int kind);
  void (*psqPolicyObjectUpdate)(PolicyObject *policy, clientOptions *optionValues);
  PolicyPrivate *privateData;
};

// NULL without memory. The option values may be NULL: every reference is
// then empty until psqPolicyObjectUpdate.
PolicyObject *new_PolicyObject(clientOptions *optionValues);
void delete_PolicyObject(PolicyObject *policy);
void polPtrsInit(PolicyObject *policy);
// The exchange psqSendQuery uses; without one every query gives 131.
void psqSetFetchFunction(PolicyObject *policy, psFetchFunction_t fetch);

int psqSendQuery(PolicyObject *policy, Sess_o *sess, const char *nodeName);
void psqEnableQuery(PolicyObject *policy);
void psqDisableQuery(PolicyObject *policy);
pmMgmtClass *psqGetMC(PolicyObject *policy, const char *name, int otherNode);
pmMgmtClass *psqGetMC_N(PolicyObject *policy, uint32_t id, int otherNode);
const char *psqGetMCName(PolicyObject *policy, uint32_t id, int otherNode);
pmPolicySetHeader *psqGetPolHdr(PolicyObject *policy, int otherNode);
// A NULL-terminated array of the class names sorted with strcoll, from
// kvoCalloc (the caller frees it; the names stay in the set's pool).
char **psqGetMCList(PolicyObject *policy, int otherNode);
optMgmtClassRef *psqSetOverRideMC(PolicyObject *policy, int kind, optMgmtClassRef *reference);
optMgmtClassRef *psqGetOverRideMC(PolicyObject *policy, int kind);
OptInclExcl *psqSetOptInclExcl(PolicyObject *policy, int kind, OptInclExcl **reference);
OptInclExcl *psqGetOptInclExcl(PolicyObject *policy, int kind);
OptDirExcl *psqSetOptDirExcl(PolicyObject *policy, int kind, OptDirExcl **reference);
OptDirExcl *psqGetOptDirExcl(PolicyObject *policy, int kind);
void psqPolicyObjectUpdate(PolicyObject *policy, clientOptions *optionValues);

// ---- Building a policy set ----------------------------------------------------------
// The answer parser stores what it reads through these steps; tests build
// sets in memory with the same calls.

// Frees a chain of management-class records whose records, copy groups and
// texts were each allocated with kvoMalloc (an option value of the
// management-class type), not from a policy set's pool. NULL does nothing.
void optFreePMMgmtClass(pmMgmtClass *chain);

// A new set in a pool of its own, its header zero-filled: 0, or 102
// (message 20307 logged when the pool cannot be made).
int psqNewPolicySet(pmPolicySetHeader **set);
// Destroys the set's pool; a NULL set is ignored.
void psqDestroyPolicySet(pmPolicySetHeader *set);
// Copies length bytes of text into the set's pool, terminates them and
// converts them from the server's code set: 0, or 102.
int CpyStrItem(pmPolicySetHeader *set, char **field, const char *text, int length, uint8_t codeSet);
// A zero-filled class at the head of the class list (the count grows); NULL
// without memory.
pmMgmtClass *psqAddMC(pmPolicySetHeader *set);
// Sets a class's name and keeps the longest-name length: 0, or 102.
int psqSetMCName(pmPolicySetHeader *set, pmMgmtClass *mc, const char *name, int length, uint8_t codeSet);
// A zero-filled copy group for the class: 0, 102, or 181 (182) when the
// class has one already (message 20308 or 20309 logged).
int psqAddBCG(pmPolicySetHeader *set, pmMgmtClass *mc, pmBackupCopyGroup **group);
int psqAddACG(pmPolicySetHeader *set, pmMgmtClass *mc, pmArchiveCopyGroup **group);
// Reads the item head at offset of the answer's item area: 0 with the
// item's length (head included) and code, or 183 when the head or the item
// would run past the area or the length is shorter than the head.
int GetItemFields(const unsigned char *area, uint32_t areaLength, uint32_t offset, uint16_t *length, uint16_t *code);
// Stores the items of the policy-set answer in the set: 0, 102, 181, 182,
// or 183 for an item whose data is too short for its value. Parsing stops
// at the first error.
int psqParsePolicyItems(pmPolicySetHeader *set, const unsigned char *area, uint32_t areaLength, uint8_t codeSet);
// Steps that close a received set: the DEFAULT, "<Unknown>" and
// "<Grace Period>" records. 0, 102, or 183 without a default class.
int psqFinishPolicySet(pmPolicySetHeader *set);
// Installs a finished set as the node's (nodeName NULL, empty or the own
// NODENAME) or another node's, traces it, and for the own node resolves the
// option classes: 0, 187, 189 or 190. On an error of the set itself (rc
// non-zero) the set is destroyed and rc returned.
int psqStorePolicySet(PolicyObject *policy, Sess_o *sess, const char *nodeName, pmPolicySetHeader *set, int rc);

// ---- Binding --------------------------------------------------------------------------

// Operations.
enum {
  PB_OP_BACKUP_0 = 0,
  PB_OP_BACKUP_1 = 1,
  PB_OP_BACKUP_2 = 2,
  PB_OP_ARCHIVE_3 = 3,
  PB_OP_ARCHIVE_4 = 4,
  PB_OP_SPACE_MGMT = 7,
};

// Results of IncludeObj, kept in the binding bits of the attribute record.
enum {
  PB_EXCLUDED = 0,
  PB_INCLUDED = 1,
  PB_DEFAULT = 2,
  PB_EXCLUDED_SPACE_MGMT = 4,
};

enum { PB_FS_KIND_DFS = 7 };

int IncludeObj(PolicyObject *policy, const char *fullName, pmMgmtClass **mc, int operation, int fileSystemKind);
void pbFileBind(PolicyObject *policy, const char *fullName, Attrib *attrib, int operation);
void pbDirBind(PolicyObject *policy, Attrib *attrib, int operation);
void pbDirBindWithName(PolicyObject *policy, const char *name, Attrib *attrib, int operation);
int pbIsConsideredExcluded(const Attrib *attrib, int operation);
