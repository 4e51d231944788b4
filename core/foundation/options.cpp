// The option object, the keyword table object, the error record and the
// language table lookups; optValidateOption, the single entry for one option.
#include <cstring>
#include <initializer_list>

#include "mem.h"
#include "nls.h"
#include "options.h"
#include "policy.h"
#include "strutil.h"

// The one object behind optGetThreadOptionP, optGetThreadOptionObjectP and AddIncludeExcludeEntry.
// new_optionObject does not store its result here, so whoever makes the process's object must do
// so; delete_optionObject clears the pointer again.
optionObject *optionObjectP = nullptr;

namespace {

// The client-kind bit of each cliType_t value (kinds 5 and 6 swap 0x20 and
// 0x40 against the order of the kinds).
const uint16_t clientKindBits[OPT_HIGHEST_CLIENT_KIND + 1] = {
    CLIENT_BACKUP, CLIENT_ADMIN, CLIENT_GUIBACKUP, CLIENT_GUIADMIN, CLIENT_GUISCHED,
    CLIENT_API,    CLIENT_SPACEMGT, CLIENT_DICAD,  CLIENT_DIAGENT,
};

// The mask that every valid current file mode shares a bit with.
constexpr uint8_t fileModeBits =
    VALID_COMBINED | VALID_SYSTEM | VALID_USER | VALID_INCLEXCL | VALID_DFSINCLEXCL;

// Eight asterisks whatever the password's length, so the mask does not tell how long it was.
const char maskedSecret[] = "********";

// The shared table is left out of the test because keyword lookup reads optSharedOptionTable
// directly and validation works without the object's copy.
bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->privateData != nullptr && obj->options != nullptr;
}

// Copies at most size - 1 bytes of text and terminates.
// ---- Private block ------------------------------------------------------------

void freePrivate(optPrivate *privateData) {
  // Accepts a half-built block: when initPrivate stops early, one or both tables are still null.
  if (privateData == nullptr) return;
  if (privateData->sources != nullptr) KVO_FREE(privateData->sources);
  if (privateData->rowIndex != nullptr) KVO_FREE(privateData->rowIndex);
  KVO_FREE(privateData);
}

// Enters every row of the option table by its id, the end row included.
void fillRowIndex(optPrivate *privateData) {
  // The end test comes after the store, so the end row gets its slot too; optValidateOption needs
  // it there to refuse unknown keywords. Ids without a row keep the null that KVO_CALLOC gave
  // them.
  for (const optionTableEntry *row = optionTable;; ++row) {
    privateData->rowIndex[row->id] = row;
    if (row->id == OPT_LAST_ENTRY) break;
  }
}

// Fills a block that new_optionObject has allocated. On failure nothing is released here; the
// caller passes the block to freePrivate.
int initPrivate(optionObject *obj, cliType_t kind) {
  optPrivate *privateData = obj->privateData;
  std::memset(privateData, 0, sizeof *privateData);
  // Must follow the memset, which would wipe the kind again. A kind out of range returns before
  // the tables are allocated, leaving both pointers null.
  int rc = optSetClientType(obj, kind);
  if (rc != RC_OK) return rc;
  privateData->validMode = VALID_COMBINED;
  privateData->currentSource = OPT_SOURCE_NONE;
  privateData->environment = ENV_THIS_BUILD;
  privateData->rowCount = OPT_TABLE_ENTRIES;
  privateData->sources = static_cast<uint8_t *>(KVO_CALLOC(OPT_ID_TABLE_SIZE, sizeof(uint8_t)));
  privateData->rowIndex = static_cast<const optionTableEntry **>(
      KVO_CALLOC(OPT_ID_TABLE_SIZE, sizeof(const optionTableEntry *)));
  if (privateData->sources == nullptr || privateData->rowIndex == nullptr) return RC_NO_MEMORY;
  fillRowIndex(privateData);
  return RC_OK;
}

// ---- Freeing what the values record owns -----------------------------------------------

void freeText(char **text) {
  if (*text != nullptr) KVO_FREE(*text);
  *text = nullptr;
}

// Frees each entry with its two texts and empties the caller's head pointer, so a second call
// finds an empty list. The successor is read first because the entry is gone after KVO_FREE.
void freeInclExclList(OptInclExcl **list) {
  for (OptInclExcl *entry = *list; entry != nullptr;) {
    OptInclExcl *next = entry->next;
    freeText(&entry->mcName);
    freeText(&entry->pattern);
    KVO_FREE(entry);
    entry = next;
  }
  *list = nullptr;
}

void freeExcludeList(OptDirExcl **list) {
  for (OptDirExcl *entry = *list; entry != nullptr;) {
    OptDirExcl *next = entry->next;
    freeText(&entry->pattern);
    KVO_FREE(entry);
    entry = next;
  }
  *list = nullptr;
}

// The names of both name lists live in their nodes' blocks.
template <typename Node>
void freeNameList(Node **list) {
  for (Node *node = *list; node != nullptr;) {
    Node *next = node->next;
    KVO_FREE(node);
    node = next;
  }
  *list = nullptr;
}

void freeErrorList(OptionErrorNode **list) {
  for (OptionErrorNode *node = *list; node != nullptr;) {
    OptionErrorNode *next = node->next;
    freeText(&node->lineText);
    KVO_FREE(node);
    node = next;
  }
  *list = nullptr;
}

// Frees the name but merely drops classP: the reference does not own the class it points to.
void freeClassName(optMgmtClassRef *reference) {
  freeText(&reference->name);
  reference->classP = nullptr;
}

// ---- Keyword matching --------------------------------------------------------------------

// The first keyword-table entry that the token abbreviates, or the end entry.
const optSharedEntry *matchKeyword(const char *token) {
  // Table order decides when a token abbreviates several keywords: the first match wins. A null
  // token runs through to the end entry, so the result is never null and callers test the id
  // instead.
  const optSharedEntry *entry = optSharedOptionTable;
  for (; entry->id != OPT_LAST_ENTRY; ++entry)
    if (token != nullptr && Abbrev(token, entry->keyword, entry->minLength)) break;
  return entry;
}

// ---- Validation ---------------------------------------------------------------------------

// Steps 3 to 7 of one option: the environment, file-mode and client-kind
// filters, the handler, and the source byte of a stored value.
int applyRow(optionObject *obj, const optionTableEntry *row, char *rest, char *keyword,
             int32_t lineNumber, int set, uint8_t source) {
  // The filters differ in what they report: a wrong environment or client kind skips the option
  // with RC_OK, while a wrong file mode is an error. RC_OK therefore does not prove that a value
  // was stored.
  optPrivate *privateData = obj->privateData;
  // Tested before the file mode, so an option of another environment is passed over quietly even
  // where its file mode would have been refused.
  if (row->environment != ENV_ANY && (row->environment & privateData->environment) == 0) return RC_OK;
  if (row->validMode != VALID_ANY && (row->validMode & privateData->validMode) == 0)
    return RC_OPTION_INVALID;
  if (row->clientType != CLIENT_ANY && (row->clientType & privateData->clientType) == 0) return RC_OK;
  int rc = row->callback(obj, rest, keyword, lineNumber, row, set, source);
  // Source bits add up: an option stored from source 0x01 and later from 0x02 ends with 0x03. A
  // failed handler, or a call with set other than 1, leaves the byte as it was.
  if (rc == RC_OK && set == 1) privateData->sources[row->id] |= source;
  return rc;
}

}  // namespace

// ---- The option object ------------------------------------------------------------------

optionObject *new_optionObject(cliType_t kind, clientOptions *values) {
  // Zeroed memory matters here: the failure path below tests these pointers, and members not yet
  // assigned have to read as null.
  optionObject *obj = static_cast<optionObject *>(KVO_CALLOC(1, sizeof(optionObject)));
  if (obj == nullptr) return nullptr;
  obj->sharedTable = new_optSharedTable();
  obj->privateData = static_cast<optPrivate *>(KVO_CALLOC(1, sizeof(optPrivate)));
  // A record passed in stays the caller's property; one allocated here belongs to the object.
  // optionsAllocated keeps the difference for delete_optionObject.
  obj->options = values != nullptr ? values
                                   : static_cast<clientOptions *>(KVO_CALLOC(1, sizeof(clientOptions)));
  if (obj->sharedTable == nullptr || obj->privateData == nullptr || obj->options == nullptr ||
      initPrivate(obj, kind) != RC_OK) {
    // Freeing the bare block is enough at this point, since the defaults have not been set and the
    // new record owns no texts or lists yet.
    if (values == nullptr && obj->options != nullptr) KVO_FREE(obj->options);
    delete_optSharedTable(obj->sharedTable);
    freePrivate(obj->privateData);
    KVO_FREE(obj);
    return nullptr;
  }
  // Has to be set before the defaults are applied, because the failure path there runs
  // delete_optionObject, which reads this flag to decide whether to free the record.
  obj->privateData->optionsAllocated = values == nullptr ? 1 : 0;
  optResetMethods(obj);
  // By now the record may own texts, so failure goes through delete_optionObject and not through
  // the plain frees above. In a caller's record, whatever was stored so far remains.
  if (optSetOptionDefaults(obj, 1) != RC_OK) {
    delete_optionObject(obj);
    return nullptr;
  }
  return obj;
}

void delete_optionObject(optionObject *obj) {
  if (obj == nullptr) return;
  // With a caller's record neither the record nor its lists and texts are freed; the caller can
  // release those with optFreeOptions, but must do it while the object still exists.
  if (obj->privateData != nullptr && obj->privateData->optionsAllocated == 1 && obj->options != nullptr) {
    // Runs before the private block is freed, since emptying the lists also resets the domain
    // marker kept there.
    optFreeOptions(obj);
    KVO_FREE(obj->options);
  }
  delete_optSharedTable(obj->sharedTable);
  freePrivate(obj->privateData);
  // Keeps optGetThreadOptionP from returning a pointer into freed memory; deleting some other
  // object leaves the process's one in force.
  if (optionObjectP == obj) optionObjectP = nullptr;
  KVO_FREE(obj);
}

// Puts the standard functions back into every slot, undoing any replacement made by a caller.
// Values and private state stay untouched.
int optResetMethods(optionObject *obj) {
  if (obj == nullptr || obj->privateData == nullptr) return RC_BAD_PARAMETER;
  obj->new_optionObject = new_optionObject;
  obj->delete_optionObject = delete_optionObject;
  obj->optGetClientType = optGetClientType;
  obj->optSetClientType = optSetClientType;
  obj->optSetClientTypeAny = optSetClientTypeAny;
  obj->optGetEnvironmentType = optGetEnvironmentType;
  obj->optGetValidMode = optGetValidMode;
  obj->optSetValidMode = optSetValidMode;
  obj->optGetOptionP = optGetOptionP;
  obj->optGetShTabP = optGetShTabP;
  obj->unusedSlot = nullptr;
  obj->optEnvVarInit = optEnvVarInit;
  obj->optNwEnvVarInit = optNwEnvVarInit;
  obj->optDisplay = optDisplay;
  obj->optDispInclExclList = optDispInclExclList;
  obj->optPrintToScreen = optPrintToScreen;
  obj->optValidateOptionStr = optValidateOptionStr;
  obj->optValidateAnyOptionStr = optValidateAnyOptionStr;
  obj->optValidateOption = optValidateOption;
  obj->optSetVerifier = optSetVerifier;
  obj->optSetOptionDefaults = optSetOptionDefaults;
  obj->optOpenUserOptionFile = optOpenUserOptionFile;
  obj->optOpenSystemOptionFile = optOpenSystemOptionFile;
  obj->optProcessOptions = optProcessOptions;
  obj->optAddIncludeExcludeEntry = optAddIncludeExcludeEntry;
  obj->optGetLocalFS = optGetLocalFS;
  obj->optPrintPrivateData = optPrintPrivateData;
  obj->optPrintOptions = optPrintOptions;
  obj->optIsOptServerForced = optIsOptServerForced;
  obj->optApplyServerOption = optApplyServerOption;
  obj->optResetMethods = optResetMethods;
  obj->optGetSourceEntry = optGetSourceEntry;
  obj->optAddDirExcludeEntry = optAddDirExcludeEntry;
  obj->optAddFsExcludeEntry = optAddFsExcludeEntry;
  obj->optCheckFsExclude = optCheckFsExclude;
  obj->optCheckNodeName = optCheckNodeName;
  obj->optCheckUser = optCheckUser;
  obj->optFSNotAllLocal = optFSNotAllLocal;
  obj->optRefreshLocal = optRefreshLocal;
  obj->optTypeFreeOptions = optTypeFreeOptions;
  obj->optSetPreparsedClusterNode = optSetPreparsedClusterNode;
  obj->optSetPreparsedNodename = optSetPreparsedNodename;
  return RC_OK;
}

int optGetClientType(optionObject *obj, cliType_t *kind) {
  if (obj == nullptr || obj->privateData == nullptr || kind == nullptr) return RC_BAD_PARAMETER;
  *kind = obj->privateData->clitype;
  return RC_OK;
}

int optSetClientType(optionObject *obj, cliType_t kind) {
  if (obj == nullptr || obj->privateData == nullptr) return RC_BAD_PARAMETER;
  // The kind indexes clientKindBits below, so both ends of the range are checked before anything
  // is changed.
  if (kind < 0 || static_cast<int>(kind) > OPT_HIGHEST_CLIENT_KIND) return RC_BAD_PARAMETER;
  obj->privateData->clitype = kind;
  // The kind is kept in two forms: clitype is what optGetClientType reports, clientType is the bit
  // applyRow compares with a row. The bit comes from the table and not from a shift, because kinds
  // 5 and 6 break the order.
  obj->privateData->clientType = clientKindBits[kind];
  return RC_OK;
}

int optSetClientTypeAny(optionObject *obj) {
  if (obj == nullptr || obj->privateData == nullptr) return RC_BAD_PARAMETER;
  // Lifts the client-kind filter only. clitype keeps the real kind, so optGetClientType still
  // reports it, and passing that kind to optSetClientType brings the filter back.
  obj->privateData->clientType = CLIENT_ANY;
  return RC_OK;
}

int optGetEnvironmentType(optionObject *obj, uint32_t *mask) {
  if (obj == nullptr || obj->privateData == nullptr || mask == nullptr) return RC_BAD_PARAMETER;
  *mask = obj->privateData->environment;
  return RC_OK;
}

int optGetValidMode(optionObject *obj, uint8_t *mode) {
  if (obj == nullptr || obj->privateData == nullptr || mode == nullptr) return RC_BAD_PARAMETER;
  *mode = obj->privateData->validMode;
  return RC_OK;
}

int optSetValidMode(optionObject *obj, uint8_t mode) {
  if (obj == nullptr || obj->privateData == nullptr) return RC_BAD_PARAMETER;
  // One shared bit is enough, so a combination of modes passes. A mode with none of these bits
  // would make applyRow refuse each row that is not VALID_ANY.
  if (mode != VALID_ANY && (mode & fileModeBits) == 0) return RC_BAD_PARAMETER;
  obj->privateData->validMode = mode;
  return RC_OK;
}

clientOptions *optGetOptionP(optionObject *obj) { return obj != nullptr ? obj->options : nullptr; }

optSharedTable *optGetShTabP(optionObject *obj) { return obj != nullptr ? obj->sharedTable : nullptr; }

// Despite the name there is nothing per thread: all threads get the record of the one process-wide
// object, or null before it is set.
clientOptions *optGetThreadOptionP(void) { return optGetOptionP(optionObjectP); }

optionObject *optGetThreadOptionObjectP(void) { return optionObjectP; }

// Accepts abbreviations as optGetOptionId does. Null can mean an unknown keyword, an incomplete
// object, or a keyword whose id has no row in the option table.
const optionTableEntry *optGetOptionTableEntryP(optionObject *obj, const char *keyword) {
  if (obj == nullptr || obj->privateData == nullptr || obj->privateData->rowIndex == nullptr) return nullptr;
  uint16_t id = optGetOptionId(keyword);
  if (id == OPT_LAST_ENTRY) return nullptr;
  return obj->privateData->rowIndex[id];
}

// An unknown or null keyword yields OPT_LAST_ENTRY, which callers must check before using the id
// as that of a real option.
uint16_t optGetOptionId(const char *keyword) { return matchKeyword(keyword)->id; }

// Calls through the object's slot and not the function itself, so a replaced method takes effect
// here too.
int AddIncludeExcludeEntry(const char *pattern, int32_t mode, int32_t function) {
  if (optionObjectP == nullptr || optionObjectP->optAddIncludeExcludeEntry == nullptr) return RC_BAD_PARAMETER;
  return optionObjectP->optAddIncludeExcludeEntry(optionObjectP, 1, pattern, mode, function);
}

// From this call on optValidateOption answers this option with RC_OK without running its handler,
// so later lines cannot override the value already taken. optValidateOption2 does not look at the
// flag.
int optSetPreparsedClusterNode(optionObject *obj) {
  if (obj == nullptr || obj->privateData == nullptr) return RC_BAD_PARAMETER;
  obj->privateData->preparsedClusterNode = 1;
  return RC_OK;
}

int optSetPreparsedNodename(optionObject *obj) {
  if (obj == nullptr || obj->privateData == nullptr) return RC_BAD_PARAMETER;
  obj->privateData->preparsedNodename = 1;
  return RC_OK;
}

// Upper-cases the caller's own buffer, not a copy, and then stores as much of it as curVerifier
// holds.
int optSetVerifier(optionObject *obj, char *password) {
  if (!isComplete(obj) || password == nullptr) return RC_BAD_PARAMETER;
  nls.str.strUpper(password);
  strCopyBounded(obj->options->curVerifier, sizeof obj->options->curVerifier, password);
  return RC_OK;
}

// Empties the record but keeps it usable: each freed pointer becomes null, so calling this twice
// does no harm. The two schedule commands survive; optFreeOptions releases those as well.
int optEmptyListsAndTexts(optionObject *obj) {
  if (obj == nullptr || obj->options == nullptr) return RC_BAD_PARAMETER;
  clientOptions *options = obj->options;
  freeInclExclList(&options->fileInExList);
  freeInclExclList(&options->dfsFileInExList);
  freeExcludeList(&options->dirExList);
  freeExcludeList(&options->fsExList);
  freeExcludeList(&options->dfsDirExList);
  freeNameList(&options->domainList);
  freeNameList(&options->fileSpaceList);
  freeNameList(&options->automountList);
  freeText(&options->inclExcl);
  freeText(&options->dfsInclExcl);
  freeText(&options->users);
  freeText(&options->groups);
  freeClassName(&options->archMC);
  freeClassName(&options->dirMC);
  freeClassName(&options->dirArchMC);
  for (char *&type : options->FSTypes) freeText(&type);
  freeText(&options->eventBackupRootDir);
  freeText(&options->eventRestoreRootDir);
  freeText(&options->regBackupRootDir);
  freeText(&options->regSaveRootDir);
  freeErrorList(&options->errorList);
  // The values can be emptied without a private block. When there is one, its domain state must go
  // with the list, or LastNotAllLocal would point at a freed node.
  if (obj->privateData != nullptr) {
    // The domain marker pointed into the list just freed.
    obj->privateData->LastNotAllLocal = nullptr;
    obj->privateData->localExpanded = 0;
  }
  return RC_OK;
}

// Releases everything the record owns but not the record itself, which delete_optionObject frees
// afterwards if the object allocated it.
int optFreeOptions(optionObject *obj) {
  int rc = optEmptyListsAndTexts(obj);
  if (rc != RC_OK) return rc;
  freeText(&obj->options->S_preScheduleCmd);
  freeText(&obj->options->S_postScheduleCmd);
  return RC_OK;
}

// Frees the whole chain from the given class onward, with both kinds of copy group. Unlike the
// list helpers it gets the pointer by value, so the caller's own pointer dangles until the caller
// clears it.
void optFreePMMgmtClass(pmMgmtClass *chain) {
  while (chain != nullptr) {
    pmMgmtClass *next = chain->next;
    for (pmBackupCopyGroup *group = chain->backupGroup; group != nullptr;) {
      pmBackupCopyGroup *following = group->next;
      freeText(&group->name);
      freeText(&group->destination);
      KVO_FREE(group);
      group = following;
    }
    for (pmArchiveCopyGroup *group = chain->archiveGroup; group != nullptr;) {
      pmArchiveCopyGroup *following = group->next;
      freeText(&group->name);
      freeText(&group->destination);
      KVO_FREE(group);
      group = following;
    }
    freeText(&chain->name);
    freeText(&chain->description);
    freeText(&chain->text3070);
    KVO_FREE(chain);
    chain = next;
  }
}

// ---- Validation entries ----------------------------------------------------------------

int optValidateOption(optionObject *obj, char *rest, char *keyword, int32_t lineNumber, int set,
                      uint8_t source) {
  // The checks run in a fixed order: the option file keyword is refused and the preparsed options
  // are skipped before any row is consulted, so neither case reaches a filter or handler.
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  if (keyword == nullptr || keyword[0] == '\0') return RC_OPTION_INVALID;
  // Handlers get a writable empty string in place of null. It lives on this stack frame and is
  // gone once the call returns.
  char empty[1] = {'\0'};
  if (rest == nullptr) rest = empty;
  // The keyword may be abbreviated; everything below compares ids, so a short form of the node
  // name or password keyword is treated like the full word.
  uint16_t id = optGetOptionId(keyword);
  if (id == OPT_OPTFILE) return RC_OPTFILE_IN_FILE;
  if (id == OPT_CLUSTERNODE && obj->privateData->preparsedClusterNode) return RC_OK;
  if (id == OPT_NODENAME && obj->privateData->preparsedNodename) return RC_OK;
  int rc;
  if (id == OPT_LAST_ENTRY) {
    // An unknown keyword reaches the end row, whose rule refuses it.
    rc = applyRow(obj, obj->privateData->rowIndex[OPT_LAST_ENTRY], rest, keyword, lineNumber, set, source);
  } else {
    rc = optValidateOption2(obj, rest, keyword, lineNumber, set, source, id);
  }
  // The token buffer holds the last value token read: never a password.
  if (id == OPT_PASSWORD) strCopyBounded(keyword, OPT_TOKEN_SIZE, maskedSecret);
  // For the password option the keyword buffer has been overwritten by now, so a caller must not
  // expect its keyword there after the call. That buffer has to hold OPT_TOKEN_SIZE characters.
  return rc;
}

// Entry for callers that already know the id. It skips the option file refusal, the preparsed
// checks and the masking of the token buffer, all of which optValidateOption does itself.
int optValidateOption2(optionObject *obj, char *rest, char *keyword, int32_t lineNumber, int set,
                       uint8_t source, uint16_t id) {
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  // Also bars the end row, which stands for an unknown keyword and is reached through
  // optValidateOption alone.
  if (id >= OPT_LAST_ENTRY) return RC_BAD_PARAMETER;
  // Null when an id of the keyword table has no row in the option table.
  const optionTableEntry *row = obj->privateData->rowIndex[id];
  if (row == nullptr) return RC_BAD_PARAMETER;
  char empty[1] = {'\0'};
  return applyRow(obj, row, rest != nullptr ? rest : empty, keyword, lineNumber, set, source);
}

// Splits a line into keyword and rest. For "  NODENAME alpha" the keyword starts at offset 2 with
// length 8, and the rest handed on is " alpha", its leading blank included.
int optValidateOptionStr(optionObject *obj, char *line, int set, uint8_t source) {
  if (!isComplete(obj) || line == nullptr) return RC_BAD_PARAMETER;
  char keyword[OPT_TOKEN_SIZE];
  char *rest = line;
  while (*rest != '\0' && nls.str.isSpace(rest)) rest = nls.str.charAdv(rest);
  char *start = rest;
  while (*rest != '\0' && !nls.str.isSpace(rest)) rest = nls.str.charAdv(rest);
  // A length in bytes, though the scan steps by whole characters; that way a multibyte character
  // is not split, and the size check below fits the buffer.
  size_t length = static_cast<size_t>(rest - start);
  // No keyword is this long, so such a word can only be refused.
  if (length >= sizeof keyword) return RC_OPTION_INVALID;
  std::memcpy(keyword, start, length);
  keyword[length] = '\0';
  // Line number 0 is passed because the text comes with no line number. A blank line arrives as an
  // empty keyword and is refused with RC_OPTION_INVALID.
  return optValidateOption(obj, rest, keyword, 0, set, source);
}

// Accepts an option whatever file mode or client kind its row asks for; the environment filter
// still applies.
int optValidateAnyOptionStr(optionObject *obj, char *line, int set, uint8_t source) {
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  optPrivate *privateData = obj->privateData;
  // Both filters are opened for one call and put back on every result. They sit in the shared
  // private block, so another thread validating on the same object meanwhile would see them open
  // too.
  uint8_t savedMode = privateData->validMode;
  uint16_t savedKind = privateData->clientType;
  privateData->validMode = VALID_ANY;
  privateData->clientType = CLIENT_ANY;
  int rc = optValidateOptionStr(obj, line, set, source);
  privateData->validMode = savedMode;
  privateData->clientType = savedKind;
  return rc;
}

// ---- The keyword table object ------------------------------------------------------------

optSharedTable *new_optSharedTable(void) {
  // Zeroed, so an id without a keyword reads as null in optSTGetEntry. The entries point into the
  // static table and are not owned, which is why deletion frees a single block.
  optSharedTable *tab = static_cast<optSharedTable *>(KVO_CALLOC(1, sizeof(optSharedTable)));
  if (tab == nullptr) return nullptr;
  // A later entry of the same id wins: id 421 keeps "PRESERVEPATH".
  for (const optSharedEntry *entry = optSharedOptionTable; entry->id != OPT_LAST_ENTRY; ++entry)
    tab->entries[entry->id] = entry;
  tab->new_optSharedTable = new_optSharedTable;
  tab->delete_optSharedTable = delete_optSharedTable;
  tab->optSTStringToId = optSTStringToId;
  tab->optSTGetEntry = optSTGetEntry;
  tab->optSTGetKeyWord = optSTGetKeyWord;
  tab->optSTGetMinLen = optSTGetMinLen;
  tab->optSTGetAdministered = optSTGetAdministered;
  tab->optSTAbbrev = optSTAbbrev;
  return tab;
}

void delete_optSharedTable(optSharedTable *tab) {
  if (tab != nullptr) KVO_FREE(tab);
}

// Ignores the table argument and searches the static keyword table, so the first matching entry
// decides here, while optSTGetEntry returns the last entry of an id.
uint16_t optSTStringToId(optSharedTable *, const char *token) { return optGetOptionId(token); }

// The bounds check that the other lookups by id rely on: they pass any id and turn null into their
// own empty answer.
const optSharedEntry *optSTGetEntry(optSharedTable *tab, uint16_t id) {
  if (tab == nullptr || id >= OPT_LAST_ENTRY) return nullptr;
  return tab->entries[id];
}

const char *optSTGetKeyWord(optSharedTable *tab, uint16_t id) {
  const optSharedEntry *entry = optSTGetEntry(tab, id);
  return entry != nullptr ? entry->keyword : nullptr;
}

uint16_t optSTGetMinLen(optSharedTable *tab, uint16_t id) {
  const optSharedEntry *entry = optSTGetEntry(tab, id);
  return entry != nullptr ? entry->minLength : 0;
}

uint32_t optSTGetAdministered(optSharedTable *tab, uint16_t id) {
  const optSharedEntry *entry = optSTGetEntry(tab, id);
  return entry != nullptr ? entry->administered : 0;
}

// Asks about one id only, so a token short enough to fit two keywords can succeed for both,
// whereas optGetOptionId settles on the first.
int optSTAbbrev(optSharedTable *tab, const char *token, uint16_t id) {
  const optSharedEntry *entry = optSTGetEntry(tab, id);
  if (entry == nullptr || token == nullptr) return 0;
  return Abbrev(token, entry->keyword, entry->minLength);
}

// ---- The error record ---------------------------------------------------------------------

namespace {

// Shared by creation and reset so that both leave the same set of operations in the record.
void storeErrorOperations(optError *err) {
  err->new_optError = new_optError;
  err->delete_optError = delete_optError;
  err->optErrorReset = optErrorReset;
  err->optErrorLog = optErrorLog;
}

// The line text with everything behind its first word replaced by asterisks.
void copyMaskedLine(char *out, size_t size, const char *lineText, const char *wordEnd) {
  // Everything up to the end of the first word is kept, leading blanks included. For "  password
  // abc" that is 10 bytes, and the result is "  password ********".
  size_t kept = static_cast<size_t>(wordEnd - lineText);
  // Leaves room for the terminator when the first word alone would fill the buffer.
  if (kept >= size) kept = size - 1;
  std::memcpy(out, lineText, kept);
  out[kept] = '\0';
  const char *rest = wordEnd;
  while (*rest != '\0' && nls.str.isSpace(rest)) rest = nls.str.charAdv(rest);
  // With nothing but blanks behind the word there is no value to hide, so no asterisks are added.
  if (*rest == '\0') return;
  size_t used = kept;
  for (const char *part : {" ", maskedSecret}) {
    size_t length = std::strlen(part);
    // A part that does not fit is dropped whole, leaving the text terminated after the previous
    // one. The value itself is not copied in any case.
    if (used + length >= size) return;
    // The extra byte carries the terminator, so the text is complete after each part.
    std::memcpy(out + used, part, length + 1);
    used += length;
  }
}

}  // namespace

optError *new_optError(void) {
  optError *err = static_cast<optError *>(KVO_CALLOC(1, sizeof(optError)));
  if (err != nullptr) storeErrorOperations(err);
  return err;
}

void delete_optError(optError *err) {
  if (err != nullptr) KVO_FREE(err);
}

void optErrorReset(optError *err) {
  if (err == nullptr) return;
  // Wipes the operation pointers along with the data, so they have to be stored again before the
  // record can be used.
  std::memset(err, 0, sizeof *err);
  storeErrorOperations(err);
}

void optErrorLog(optError *) {}

// Records a line for a later message. The line's own first word, not the keyword argument, decides
// about masking, so a password line is hidden whatever keyword the caller passes.
void optErrorSetLine(optError *err, int32_t lineNumber, const char *lineText, const char *keyword) {
  if (err == nullptr) return;
  err->lineNumber = lineNumber;
  strCopyBounded(err->token, sizeof err->token, keyword);
  if (lineText == nullptr) lineText = "";
  // Leading blanks are skipped for the lookup, or an indented password line would not be
  // recognised and its text would be kept in full.
  const char *start = lineText;
  while (*start != '\0' && nls.str.isSpace(start)) start = nls.str.charAdv(start);
  const char *wordEnd = start;
  while (*wordEnd != '\0' && !nls.str.isSpace(wordEnd)) wordEnd = nls.str.charAdv(wordEnd);
  char word[OPT_TOKEN_SIZE];
  size_t wordLength = static_cast<size_t>(wordEnd - start);
  // The cut affects the lookup copy alone; wordEnd still marks the true end of the word for
  // copyMaskedLine.
  if (wordLength >= sizeof word) wordLength = sizeof word - 1;
  std::memcpy(word, start, wordLength);
  word[wordLength] = '\0';
  // Upper-cases the local copy, so the stored line keeps the spelling the user wrote.
  nls.str.strUpper(word);
  // Goes through the abbreviation lookup, so shortened forms of the password keyword are masked as
  // well.
  if (optGetOptionId(word) == OPT_PASSWORD)
    copyMaskedLine(err->lineText, sizeof err->lineText, lineText, wordEnd);
  else
    strCopyBounded(err->lineText, sizeof err->lineText, lineText);
}

// ---- The language table -------------------------------------------------------------------

int optLangToken2Abbrev(char *name, char *abbrev, int useDefault) {
  // Lower-cases the caller's name in place before comparing, so it must be writable. The
  // comparison needs the full name; abbreviations do not match.
  if (name == nullptr || abbrev == nullptr) return RC_BAD_PARAMETER;
  nls.str.strLower(name);
  std::memset(abbrev, 0, OPT_LANG_ABBREV_SIZE);
  const optLangEntry *row = optLangTable;
  // Stopping on the end row is deliberate: with useDefault set, its abbreviation is the one copied
  // out for an unknown name.
  for (; row->index != OPT_LANG_END_INDEX; ++row)
    if (std::strcmp(row->name, name) == 0) break;
  // On refusal the output has already been zeroed, so the caller is left with an empty
  // abbreviation and not an old one.
  if (row->index == OPT_LANG_END_INDEX && !useDefault) return RC_OPTION_INVALID;
  strCopyBounded(abbrev, OPT_LANG_ABBREV_SIZE, row->abbreviation);
  return RC_OK;
}

// Reverse direction, from abbreviation to index, lower-casing the argument in place. An unknown
// abbreviation sets the index to 0 in either case; useDefault decides only whether that counts as
// success.
int optLangAbbrev2Radio(char *abbrev, int32_t *index, int useDefault) {
  if (abbrev == nullptr || index == nullptr) return RC_BAD_PARAMETER;
  nls.str.strLower(abbrev);
  for (const optLangEntry &row : optLangTable) {
    if (std::strcmp(row.abbreviation, abbrev) == 0) {
      *index = row.index;
      return RC_OK;
    }
  }
  *index = 0;
  return useDefault ? RC_OK : RC_OPTION_INVALID;
}
