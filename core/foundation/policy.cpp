// The policy object: the node's policy set, its getters, the references
// into the option values, and the binding of files and directories to
// management classes.
#include "policy.h"

#include <cstdlib>
#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "fileio.h"
#include "mem.h"
#include "mempool.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "pattern.h"
#include "session.h"
#include "trace.h"

namespace {

enum {
  PS_MSG_NODE = 20301,
  PS_MSG_NO_DIRECTORY_CLASS = 20302,
  PS_MSG_DIRECTORY_CLASS = 20303,
  PS_MSG_DIRMC_UNUSABLE = 20305,
  PS_MSG_UNKNOWN_STATEMENT_CLASS = 20306,
  PS_MSG_NO_POOL = 20307,
  PS_MSG_SECOND_BACKUP_GROUP = 20308,
  PS_MSG_SECOND_ARCHIVE_GROUP = 20309,
  PS_MSG_DUMP_HEADER = 20310,
  PS_MSG_DUMP_CLASS = 20311,
  PS_MSG_DUMP_BACKUP_GROUP = 20312,
  PS_MSG_DUMP_ARCHIVE_GROUP = 20313,
};

// Bit of the server's function map: the server chooses the archive
// directory class by the smallest retention.
enum { PS_FUNC_MAP_ARCHIVE_DIRECTORY_BIT = 9 };

// Looked up by psqGetMC as well as written into the copied record, so both places must keep the
// same spelling. The comparison there is case-sensitive.
const char psDefaultName[] = "DEFAULT";
const char psUnknownName[] = "<Unknown>";
const char psGraceName[] = "<Grace Period>";

bool psTracing(int traceClass) { return Trace[traceClass] != 0; }

// Names and texts of a set stay null when the answer carried no such item, so the dump passes
// every one of them through here before formatting.
const char *psText(const char *text) { return text != nullptr ? text : "<NULL>"; }

// A null pointer and an empty string both count as not set. The query steps and psqGetMC rely on
// this to treat an absent name as a request for the default behaviour.
bool psNameSet(const char *name) { return name != nullptr && name[0] != '\0'; }

// With otherNode set but no other node's set held, the own set is used instead of null. The result
// is null only when the chosen slot and this fallback are both empty, so callers must still test
// it.
pmPolicySetHeader *psSetOf(PolicyObject *policy, int otherNode) {
  PolicyPrivate *data = policy->privateData;
  if (otherNode && data->otherSet != nullptr) return data->otherSet;
  return data->ownSet;
}

// ---- Texts of the dump ------------------------------------------------------------

const char *psTrueFalse(int value) { return value ? "True" : "False"; }

const char *psTechniqueName(uint8_t technique) {
  switch (technique) {
    case PS_TECHNIQUE_AUTO: return "Auto";
    case PS_TECHNIQUE_SELECTIVE: return "Selective";
    case PS_TECHNIQUE_NONE: return "None";
    default: return "Not supported - old server";
  }
}

// Dynamic is the text for every value outside the three named ones, so an unexpected value is
// shown as Dynamic and not reported as unknown.
const char *psSerializationName(uint8_t serialization) {
  switch (serialization) {
    case PS_SERIAL_STATIC: return "Static";
    case PS_SERIAL_SHARED_STATIC: return "Shared Static";
    case PS_SERIAL_SHARED_DYNAMIC: return "Shared Dynamic";
    default: return "Dynamic";
  }
}

const char *psModeName(uint8_t mode) { return mode == PS_MODE_MODIFIED ? "Modified" : "Absolute"; }

void DumpBackupGroup(const pmBackupCopyGroup *group) {
  trNlsPrintf(TRACE_SRC, NL_CHECKED(PS_MSG_DUMP_BACKUP_GROUP, psText(group->name), group->id,
                                    static_cast<unsigned>(group->frequency), static_cast<unsigned>(group->value4040),
                                    static_cast<unsigned>(group->value4050), static_cast<unsigned>(group->value4060),
                                    static_cast<unsigned>(group->value4070), psSerializationName(group->serialization),
                                    psModeName(group->mode), psText(group->destination)));
}

void DumpArchiveGroup(const pmArchiveCopyGroup *group) {
  trNlsPrintf(TRACE_SRC, NL_CHECKED(PS_MSG_DUMP_ARCHIVE_GROUP, psText(group->name), group->id,
                                    static_cast<unsigned>(group->value4030), static_cast<unsigned>(group->value4080),
                                    psSerializationName(group->serialization), psModeName(group->mode),
                                    psText(group->destination)));
}

void DumpClass(const pmMgmtClass *mc) {
  trNlsPrintf(TRACE_SRC, NL_CHECKED(PS_MSG_DUMP_CLASS, psText(mc->name), mc->id, psText(mc->description),
                                    psTechniqueName(mc->technique), static_cast<unsigned>(mc->value3050),
                                    mc->flag3060 == 1 ? "Yes" : "No", psText(mc->text3070)));
  // A class may have either group, both or none. A null pointer means the answer held no such
  // group for the class.
  if (mc->backupGroup != nullptr) DumpBackupGroup(mc->backupGroup);
  if (mc->archiveGroup != nullptr) DumpArchiveGroup(mc->archiveGroup);
}

// Walks classList only, so the extra DEFAULT, "<Unknown>" and "<Grace Period>" records are not
// printed. psqAddMC links at the head, so the classes appear in the reverse of the order in which
// they were received.
void DumpPS(const pmPolicySetHeader *set) {
  char dateText[DATE_TEXT_SIZE];
  char timeText[DATE_TEXT_SIZE];
  dateFmt(&set->date, dateText, timeText);
  trNlsPrintf(TRACE_SRC, NL_CHECKED(PS_MSG_DUMP_HEADER, psText(set->name2010), psText(set->name2020),
                                    psText(set->defaultClassName), set->defaultClassId, set->graceClassId,
                                    static_cast<unsigned>(set->value2070), static_cast<unsigned>(set->value2080),
                                    static_cast<const char *>(dateText), static_cast<const char *>(timeText),
                                    static_cast<unsigned>(set->classCount),
                                    static_cast<unsigned>(set->longestNameLength),
                                    psTrueFalse(set->backupGroupReceived), psTrueFalse(set->archiveGroupReceived)));
  for (const pmMgmtClass *mc = set->classList; mc != nullptr; mc = mc->next) DumpClass(mc);
}

// ---- Query steps --------------------------------------------------------------------

// Step 1: whether the node name names the client's own node.
bool psIsOwnNode(Sess_o *sess, const char *nodeName) {
  // No name means the own node, so this case needs neither a session nor options.
  if (!psNameSet(nodeName)) return true;
  // Without a session or its options a given name cannot be compared and counts as another node's.
  // The comparison follows the locale's collation, not the plain bytes.
  clientOptions *options = sess != nullptr ? sess->sessGetOptions(sess) : nullptr;
  return options != nullptr && std::strcoll(nodeName, options->machineName) == 0;
}

// Step 1: the previous set of the target slot goes; the own set also drops
// another node's set held before.
void psClearTarget(PolicyPrivate *data, bool own) {
  // Destroying a set releases its pool and with it every class and group in it. The pointers are
  // set to null because a query may fail after this point, and the getters must then find an empty
  // slot and not a released set.
  psqDestroyPolicySet(data->otherSet);
  data->otherSet = nullptr;
  if (!own) return;
  psqDestroyPolicySet(data->ownSet);
  data->ownSet = nullptr;
}

// Steps 3 to 5: the request through the exchange the session handed over,
// and the answer's items into the set.
int psFetchPolicySet(PolicyObject *policy, Sess_o *sess, const char *nodeName, pmPolicySetHeader *set) {
  // Null until psqSetFetchFunction has been called, because the private data starts zeroed. A
  // query made before that ends with RC_UNEXPECTED_ERROR.
  psFetchFunction_t fetch = policy->privateData->fetch;
  if (fetch == nullptr) return RC_UNEXPECTED_ERROR;
  const unsigned char *area = nullptr;
  uint32_t areaLength = 0;
  uint8_t codeSet = 0;
  int rc = fetch(sess, nodeName, &area, &areaLength, &codeSet);
  if (rc != RC_OK) return rc;
  // Parsing copies texts, numbers and the date out of the area, so the finished set keeps no
  // pointer into it.
  return psqParsePolicyItems(set, area, areaLength, codeSet);
}

void psTraceDirectoryClass(const pmMgmtClass *mc) {
  if (!psTracing(TR_POLICY) && !psTracing(TR_CONFIG)) return;
  if (mc != nullptr)
    trNlsPrintf(TRACE_SRC, NL_CHECKED(PS_MSG_DIRECTORY_CLASS, psText(mc->name)));
  else
    trNlsPrintf(TRACE_SRC, NL_CHECKED(PS_MSG_NO_DIRECTORY_CLASS));
}

// Step 11, archMC: 0, or 187 when it names no class.
int psResolveArchMC(PolicyObject *policy, optMgmtClassRef *archMC) {
  // An unnamed reference is no error, and its classP is left as it was.
  if (archMC == nullptr || !psNameSet(archMC->name)) return RC_OK;
  // The name is changed in place in the option values. psqGetMC compares exact case, so a name
  // typed in lower case would otherwise miss a class the server sends in upper case.
  nls.str.strUpper(archMC->name);
  archMC->classP = psqGetMC(policy, archMC->name, 0);
  return archMC->classP != nullptr ? RC_OK : RC_POLICY_ARCHMC_UNKNOWN;
}

// The archive directory class chosen by the largest item-4080 value (servers
// without function bit 9).
pmMgmtClass *psLongestArchiveClass(pmPolicySetHeader *set) {
  // Starting with DEFAULT means the result is never null, as a stored set always has that record.
  // If no class has an archive copy group, DEFAULT is returned although it has none either.
  pmMgmtClass *candidate = set->defaultMC;
  for (pmMgmtClass *mc = set->classList; mc != nullptr; mc = mc->next) {
    if (mc->archiveGroup == nullptr) continue;
    // The null test must come first, since DEFAULT may lack the group whose value is compared. The
    // strict comparison keeps the earlier candidate on a tie. With DEFAULT at 30 and two classes
    // at 365, the first of the two met in the list wins, and that is the one received last.
    if (candidate->archiveGroup == nullptr || mc->archiveGroup->value4080 > candidate->archiveGroup->value4080)
      candidate = mc;
  }
  return candidate;
}

// The archive directory class of servers with function bit 9: DEFAULT
// when it has an archive copy group, else the smallest item-4080 value.
pmMgmtClass *psShortestArchiveClass(pmPolicySetHeader *set) {
  // DEFAULT wins here without any comparison, even if another class has a smaller value.
  if (set->defaultMC->archiveGroup != nullptr) return set->defaultMC;
  // Stays null when no class has an archive copy group, and pbDirBind then marks directories of an
  // archive as excluded. With values 365, 30 and 90 the candidate goes from 365 to 30 and stays
  // there.
  pmMgmtClass *candidate = nullptr;
  for (pmMgmtClass *mc = set->classList; mc != nullptr; mc = mc->next) {
    if (mc->archiveGroup == nullptr) continue;
    if (candidate == nullptr || mc->archiveGroup->value4080 < candidate->archiveGroup->value4080) candidate = mc;
  }
  return candidate;
}

// Step 11, dirArchMC: only while its own class name is empty.
void psResolveDirArchMC(PolicyPrivate *data, Sess_o *sess, pmPolicySetHeader *set) {
  optMgmtClassRef *dirArchMC = data->dirArchMC;
  // A dirArchMC that carries a name is not touched here, neither its name nor its classP.
  if (dirArchMC == nullptr || psNameSet(dirArchMC->name)) return;
  // A named ARCHMC also serves directories. Its classP is copied as it stands, null included, so
  // psResolveArchMC has to run before this function.
  optMgmtClassRef *archMC = data->archMC;
  if (archMC != nullptr && psNameSet(archMC->name))
    dirArchMC->classP = archMC->classP;
  else if (sess != nullptr && sess->sessTestFuncMap(sess, PS_FUNC_MAP_ARCHIVE_DIRECTORY_BIT))
    dirArchMC->classP = psShortestArchiveClass(set);
  else
    dirArchMC->classP = psLongestArchiveClass(set);
  psTraceDirectoryClass(dirArchMC->classP);
}

// The backup directory class without DIRMC: the largest item-4070 value;
// a class with mode 2 is only the fallback.
pmMgmtClass *psLongestBackupClass(pmPolicySetHeader *set) {
  // Only classes whose mode is not absolute become choice, and each later class is measured
  // against choice alone. Met in the order modified 30, absolute 60, modified 45, the first
  // becomes choice, the second only the fallback, and the third replaces 30 because 45 is larger.
  // The result is the class with 45, not the one with 60.
  pmMgmtClass *choice = nullptr;
  pmMgmtClass *fallback = nullptr;
  for (pmMgmtClass *mc = set->classList; mc != nullptr; mc = mc->next) {
    if (mc->backupGroup == nullptr) continue;
    // Until there is a choice every class with a backup copy group passes, which also protects the
    // access to choice->backupGroup.
    bool beats = choice == nullptr || mc->backupGroup->value4070 > choice->backupGroup->value4070;
    if (!beats) continue;
    if (mc->backupGroup->mode == PS_MODE_ABSOLUTE)
      fallback = mc;
    else
      choice = mc;
  }
  // Null when no class has a backup copy group. pbDirBind then treats directories of a backup as
  // excluded.
  return choice != nullptr ? choice : fallback;
}

// Step 11, dirMC: 0, 189 (no such class) or 190 (no backup copy group).
int psResolveDirMC(PolicyObject *policy, pmPolicySetHeader *set) {
  optMgmtClassRef *dirMC = policy->privateData->dirMC;
  if (dirMC == nullptr) return RC_OK;
  // Without a name the class is chosen from the set, and finding none is still RC_OK.
  if (!psNameSet(dirMC->name)) {
    dirMC->classP = psLongestBackupClass(set);
    psTraceDirectoryClass(dirMC->classP);
    return RC_OK;
  }
  // Folded in place for the same reason as the ARCHMC name: the lookup is case-sensitive.
  nls.str.strUpper(dirMC->name);
  dirMC->classP = psqGetMC(policy, dirMC->name, 0);
  // Directories are backed up through this class, so a class without a backup copy group is
  // refused as well. In that case classP keeps the class found, and only the return code tells the
  // two failures apart.
  if (dirMC->classP == nullptr || dirMC->classP->backupGroup == nullptr) {
    trNlsLogPrintf(TRACE_SRC, TR_CONFIG, NL_CHECKED(PS_MSG_DIRMC_UNUSABLE, static_cast<const char *>(dirMC->name)));
    return dirMC->classP == nullptr ? RC_POLICY_DIRMC_UNKNOWN : RC_POLICY_DIRMC_NO_BACKUP_GROUP;
  }
  psTraceDirectoryClass(dirMC->classP);
  return RC_OK;
}

// Step 11, include statements: each gets its class, DEFAULT for a name the
// set does not hold.
void psResolveStatements(PolicyObject *policy, OptInclExcl *list) {
  for (OptInclExcl *entry = list; entry != nullptr; entry = entry->next) {
    // Exclude statements need no class, because IncludeObj hands out null for them.
    if (entry->mode != INCL_EXCL_INCLUDE) continue;
    // Statement names are looked up as they stand, without folding to upper case. An empty name
    // yields DEFAULT directly and so causes no message.
    entry->mcP = psqGetMC(policy, entry->mcName, 0);
    if (entry->mcP != nullptr) continue;
    trNlsLogPrintf(TRACE_SRC, TR_POLICY,
                   NL_CHECKED(PS_MSG_UNKNOWN_STATEMENT_CLASS, psText(entry->mcName), psText(entry->pattern)));
    // A null name asks for DEFAULT, so a statement with an unknown class still includes its files
    // and binds them to the default class.
    entry->mcP = psqGetMC(policy, nullptr, 0);
  }
}

// Step 11: the option classes of the own node; the first error noted.
int psResolveOptionClasses(PolicyObject *policy, Sess_o *sess, pmPolicySetHeader *set) {
  PolicyPrivate *data = policy->privateData;
  // The order matters: dirArchMC may take over the class that is resolved for ARCHMC here. An
  // ARCHMC error is only remembered, so that the later steps still run.
  int firstError = psResolveArchMC(policy, data->archMC);
  psResolveDirArchMC(data, sess, set);
  int rc = psResolveDirMC(policy, set);
  // A DIRMC error ends the step at once: it is returned in place of a remembered ARCHMC error, and
  // the include statements are not given classes from this set.
  if (rc != RC_OK) return rc;
  psResolveStatements(policy, psqGetOptInclExcl(policy, PS_KIND_INCLEXCL));
  psResolveStatements(policy, psqGetOptInclExcl(policy, PS_KIND_DFS_INCLEXCL));
  return firstError;
}

// A class record from the set's pool with the given name and id, the rest
// copied from model (or zero).
pmMgmtClass *psNamedRecord(pmPolicySetHeader *set, const pmMgmtClass *model, const char *name, uint32_t id) {
  // The record is not linked into classList and not counted, so it does not show up in
  // psqGetMCList or the dump. A copy shares the model's copy groups by pointer, which is sound
  // because both live in the same pool and go away together.
  auto *mc = static_cast<pmMgmtClass *>(mpAlloc(set->pool, sizeof(pmMgmtClass)));
  if (mc == nullptr) return nullptr;
  if (model != nullptr)
    *mc = *model;
  else
    std::memset(mc, 0, sizeof *mc);
  // The copy needs its own name, since writing into the model's text would rename the listed class
  // too.
  mc->name = mpStrDup(set->pool, name);
  if (mc->name == nullptr) return nullptr;
  mc->id = id;
  // The copied next would lead into the set's list behind the model, so it is cut.
  mc->next = nullptr;
  return mc;
}

// ---- The answer's items ---------------------------------------------------------------

enum { PS_ITEM_HEAD_SIZE = 4 };

// One item's data.
struct psItem {
  // The data pointer leads into the received area and is valid only while that area is. The length
  // counts the data alone, without the four head bytes.
  uint16_t code;
  const unsigned char *data;
  uint32_t length;
};

// Calls store for every item of the area, in order; stops at the first error.
template <typename Store>
int psForEachItem(const unsigned char *area, uint32_t areaLength, Store store) {
  // The length in an item's head includes the head. In an area of 10 bytes, an item of length 6
  // gives 2 data bytes and moves the offset to 6; an item of length 4 gives none and moves it to
  // 10, where the loop ends. An empty area is RC_OK. Nested items are read by calling this again
  // on an item's data.
  uint32_t offset = 0;
  while (offset < areaLength) {
    uint16_t length = 0;
    uint16_t code = 0;
    // The check guarantees a length of at least 4 that fits into the area. Without it the
    // subtraction below could wrap, and a length of 0 would keep the loop on the same item
    // forever.
    int rc = GetItemFields(area, areaLength, offset, &length, &code);
    if (rc != RC_OK) return rc;
    psItem item{code, area + offset + PS_ITEM_HEAD_SIZE, static_cast<uint32_t>(length - PS_ITEM_HEAD_SIZE)};
    rc = store(item);
    if (rc != RC_OK) return rc;
    offset += length;
  }
  return RC_OK;
}

// An item too short for its value spoils the whole answer, reported with the same code as a
// missing default class. Surplus bytes are ignored. The two wider readers below follow the same
// rule.
int psItemU8(const psItem &item, uint8_t *value) {
  if (item.length < 1) return RC_POLICY_NO_DEFAULT_CLASS;
  *value = item.data[0];
  return RC_OK;
}

int psItemU16(const psItem &item, uint16_t *value) {
  if (item.length < 2) return RC_POLICY_NO_DEFAULT_CLASS;
  *value = GetTwo(item.data);
  return RC_OK;
}

int psItemU32(const psItem &item, uint32_t *value) {
  if (item.length < 4) return RC_POLICY_NO_DEFAULT_CLASS;
  *value = GetFour(item.data);
  return RC_OK;
}

// Item texts have no terminator of their own; their end comes from the item length, and CpyStrItem
// appends the zero byte.
int psItemText(pmPolicySetHeader *set, const psItem &item, char **field, uint8_t codeSet) {
  return CpyStrItem(set, field, reinterpret_cast<const char *>(item.data), static_cast<int>(item.length), codeSet);
}

// The group is attached to the class before its items are read, so a second group for the class
// fails before anything is overwritten. Fields without an item keep the zero from psqAddBCG.
int ProcessBCG(pmPolicySetHeader *set, pmMgmtClass *mc, const psItem &groupItem, uint8_t codeSet) {
  pmBackupCopyGroup *group = nullptr;
  int rc = psqAddBCG(set, mc, &group);
  if (rc != RC_OK) return rc;
  return psForEachItem(groupItem.data, groupItem.length, [&](const psItem &item) {
    switch (item.code) {
      case PS_ITEM_GROUP_NAME: return psItemText(set, item, &group->name, codeSet);
      case PS_ITEM_GROUP_ID: return psItemU32(item, &group->id);
      case PS_ITEM_GROUP_FREQUENCY: return psItemU16(item, &group->frequency);
      case PS_ITEM_GROUP_VALUE_4040: return psItemU16(item, &group->value4040);
      case PS_ITEM_GROUP_VALUE_4050: return psItemU16(item, &group->value4050);
      case PS_ITEM_GROUP_VALUE_4060: return psItemU16(item, &group->value4060);
      case PS_ITEM_GROUP_VALUE_4070: return psItemU16(item, &group->value4070);
      case PS_ITEM_GROUP_SERIALIZATION: return psItemU8(item, &group->serialization);
      case PS_ITEM_GROUP_MODE: return psItemU8(item, &group->mode);
      case PS_ITEM_GROUP_DESTINATION: return psItemText(set, item, &group->destination, codeSet);
      // Unknown codes are skipped, so additional items from a server do no harm. The cast is there
      // because all returns of the lambda must deduce the same type, int.
      default: return static_cast<int>(RC_OK);
    }
  });
}

// Works like ProcessBCG, on the archive copy group.
int ProcessACG(pmPolicySetHeader *set, pmMgmtClass *mc, const psItem &groupItem, uint8_t codeSet) {
  pmArchiveCopyGroup *group = nullptr;
  int rc = psqAddACG(set, mc, &group);
  if (rc != RC_OK) return rc;
  return psForEachItem(groupItem.data, groupItem.length, [&](const psItem &item) {
    switch (item.code) {
      case PS_ITEM_GROUP_NAME: return psItemText(set, item, &group->name, codeSet);
      case PS_ITEM_GROUP_ID: return psItemU32(item, &group->id);
      // Archive groups use the same item code as the backup frequency, but the value goes to
      // value4030.
      case PS_ITEM_GROUP_FREQUENCY: return psItemU16(item, &group->value4030);
      case PS_ITEM_GROUP_VALUE_4080: return psItemU16(item, &group->value4080);
      case PS_ITEM_GROUP_SERIALIZATION: return psItemU8(item, &group->serialization);
      case PS_ITEM_GROUP_MODE: return psItemU8(item, &group->mode);
      case PS_ITEM_GROUP_DESTINATION: return psItemText(set, item, &group->destination, codeSet);
      default: return static_cast<int>(RC_OK);
    }
  });
}

// The class joins the list before its items are read. An error halfway therefore leaves an
// incomplete class behind, which is harmless only because psqStorePolicySet destroys the whole set
// on any error.
int ProcessMC(pmPolicySetHeader *set, const psItem &classItem, uint8_t codeSet) {
  pmMgmtClass *mc = psqAddMC(set);
  if (mc == nullptr) return RC_NO_MEMORY;
  return psForEachItem(classItem.data, classItem.length, [&](const psItem &item) {
    switch (item.code) {
      case PS_ITEM_CLASS_NAME:
        // Names go through psqSetMCName and not psItemText so that the set's longest name length
        // is kept up to date.
        return psqSetMCName(set, mc, reinterpret_cast<const char *>(item.data), static_cast<int>(item.length),
                            codeSet);
      case PS_ITEM_CLASS_ID: return psItemU32(item, &mc->id);
      case PS_ITEM_CLASS_DESCRIPTION: return psItemText(set, item, &mc->description, codeSet);
      case PS_ITEM_CLASS_TECHNIQUE: return psItemU8(item, &mc->technique);
      case PS_ITEM_CLASS_VALUE_3050: return psItemU16(item, &mc->value3050);
      case PS_ITEM_CLASS_FLAG_3060: return psItemU8(item, &mc->flag3060);
      case PS_ITEM_CLASS_TEXT_3070: return psItemText(set, item, &mc->text3070, codeSet);
      // The group items nest inside the class item, so the current mc is the class they belong to.
      case PS_ITEM_BACKUP_GROUP: return ProcessBCG(set, mc, item, codeSet);
      case PS_ITEM_ARCHIVE_GROUP: return ProcessACG(set, mc, item, codeSet);
      default: return static_cast<int>(RC_OK);
    }
  });
}

// Handles the outermost level of items. A header item that occurs twice overwrites the first
// value, while each class item adds another class.
int psHeaderItem(pmPolicySetHeader *set, const psItem &item, uint8_t codeSet) {
  switch (item.code) {
    case PS_ITEM_NAME_2010: return psItemText(set, item, &set->name2010, codeSet);
    case PS_ITEM_NAME_2020: return psItemText(set, item, &set->name2020, codeSet);
    case PS_ITEM_DEFAULT_CLASS_NAME: return psItemText(set, item, &set->defaultClassName, codeSet);
    case PS_ITEM_DATE:
      // The date is copied byte for byte, so the item must hold at least a full nfDate; longer
      // data is cut.
      if (item.length < sizeof(nfDate)) return RC_POLICY_NO_DEFAULT_CLASS;
      std::memcpy(&set->date, item.data, sizeof(nfDate));
      return RC_OK;
    case PS_ITEM_DEFAULT_CLASS_ID: return psItemU32(item, &set->defaultClassId);
    case PS_ITEM_GRACE_CLASS_ID: return psItemU32(item, &set->graceClassId);
    case PS_ITEM_VALUE_2070: return psItemU16(item, &set->value2070);
    case PS_ITEM_VALUE_2080: return psItemU16(item, &set->value2080);
    case PS_ITEM_CLASS: return ProcessMC(set, item, codeSet);
    default: return RC_OK;
  }
}

// The array holds char pointers and qsort passes pointers to its elements, hence the extra level
// of indirection. The order is that of the locale's collation.
int MCCmp(const void *a, const void *b) {
  return std::strcoll(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

}  // namespace

// ---- The object -------------------------------------------------------------------

void polPtrsInit(PolicyObject *policy) {
  // Callers that hold only the object reach the functions through these pointers. A function newly
  // added to the table must be assigned here, or its pointer stays null from the zeroed
  // allocation.
  policy->psqSendQuery = psqSendQuery;
  policy->psqEnableQuery = psqEnableQuery;
  policy->psqDisableQuery = psqDisableQuery;
  policy->psqGetMC = psqGetMC;
  policy->psqGetMC_N = psqGetMC_N;
  policy->psqGetMCName = psqGetMCName;
  policy->psqGetPolHdr = psqGetPolHdr;
  policy->psqGetMCList = psqGetMCList;
  policy->psqSetOverRideMC = psqSetOverRideMC;
  policy->psqGetOverRideMC = psqGetOverRideMC;
  policy->psqSetOptInclExcl = psqSetOptInclExcl;
  policy->psqGetOptInclExcl = psqGetOptInclExcl;
  policy->psqSetOptDirExcl = psqSetOptDirExcl;
  policy->psqGetOptDirExcl = psqGetOptDirExcl;
  policy->psqPolicyObjectUpdate = psqPolicyObjectUpdate;
}

PolicyObject *new_PolicyObject(clientOptions *optionValues) {
  // Zeroed memory is the starting state the other functions count on: no sets, no references and
  // no fetch function.
  auto *policy = static_cast<PolicyObject *>(KVO_CALLOC(1, sizeof(PolicyObject)));
  if (policy == nullptr) return nullptr;
  policy->privateData = static_cast<PolicyPrivate *>(KVO_CALLOC(1, sizeof(PolicyPrivate)));
  if (policy->privateData == nullptr) {
    // The outer object is released here because the caller gets only null and could not do it.
    KVO_FREE(policy);
    return nullptr;
  }
  polPtrsInit(policy);
  psqEnableQuery(policy);
  // Null option values are accepted and leave all references null. A fetch function still has to
  // be set before the first query.
  psqPolicyObjectUpdate(policy, optionValues);
  return policy;
}

void psqSetFetchFunction(PolicyObject *policy, psFetchFunction_t fetch) { policy->privateData->fetch = fetch; }

void delete_PolicyObject(PolicyObject *policy) {
  if (policy == nullptr) return;
  // Both sets belong to the object. The option values are only referenced and stay with their
  // owner.
  psqDestroyPolicySet(policy->privateData->ownSet);
  psqDestroyPolicySet(policy->privateData->otherSet);
  KVO_FREE(policy->privateData);
  KVO_FREE(policy);
}

// ---- Query --------------------------------------------------------------------------

int psqSendQuery(PolicyObject *policy, Sess_o *sess, const char *nodeName) {
  // With queries disabled this reports success and leaves the held sets as they are.
  if (!policy->privateData->queryEnabled) return RC_OK;
  // 1. The target slot is emptied.
  psClearTarget(policy->privateData, psIsOwnNode(sess, nodeName));
  // 2. The set's pool and header.
  pmPolicySetHeader *set = nullptr;
  // The old set is already gone by now, so a failure from here on leaves the slot empty and does
  // not bring back the earlier set.
  int rc = psqNewPolicySet(&set);
  if (rc != RC_OK) return rc;
  // 3 to 5. The answer.
  rc = psFetchPolicySet(policy, sess, nodeName, set);
  // 6 and 7. The DEFAULT, "<Unknown>" and "<Grace Period>" records.
  if (rc == RC_OK) rc = psqFinishPolicySet(set);
  // 8 to 12.
  return psqStorePolicySet(policy, sess, nodeName, set, rc);
}

void psqEnableQuery(PolicyObject *policy) { policy->privateData->queryEnabled = bTrue; }

void psqDisableQuery(PolicyObject *policy) { policy->privateData->queryEnabled = bFalse; }

int psqNewPolicySet(pmPolicySetHeader **set) {
  *set = nullptr;
  // Each set has a pool of its own, and the header itself lies in it. One mpDestroy therefore
  // releases the header, classes, groups and texts together.
  int pool = mpCreate(PS_POOL_CHUNK_KB);
  if (pool == MEMPOOL_INVALID) {
    trNlsLogPrintf(TRACE_SRC, TR_POLICY, NL_CHECKED(PS_MSG_NO_POOL));
    return RC_NO_MEMORY;
  }
  auto *header = static_cast<pmPolicySetHeader *>(mpAlloc(pool, sizeof(pmPolicySetHeader)));
  if (header == nullptr) {
    // The pool number is stored nowhere else yet, so the pool would be lost without this call.
    mpDestroy(pool);
    return RC_NO_MEMORY;
  }
  // The parser depends on the zeros: an empty class list, a count of 0, and null for each text
  // that does not arrive.
  std::memset(header, 0, sizeof *header);
  header->pool = pool;
  *set = header;
  return RC_OK;
}

void psqDestroyPolicySet(pmPolicySetHeader *set) {
  // The pool number is read from the header before the pool holding that header goes. Afterwards
  // no class, group or name taken from the set may be used.
  if (set != nullptr) mpDestroy(set->pool);
}

// The field is written only on success. A length of 0 or less gives an empty string, not null, so
// null continues to mean that no item arrived.
int CpyStrItem(pmPolicySetHeader *set, char **field, const char *text, int length, uint8_t codeSet) {
  if (length < 0) length = 0;
  // One byte more than the text for the terminator: a name of 8 bytes takes 9.
  auto *copy = static_cast<char *>(mpAlloc(set->pool, length + 1));
  if (copy == nullptr) return RC_NO_MEMORY;
  if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  // The text is converted in place in the pool's copy, which leaves the received area unchanged.
  Cvt2ClientCS(codeSet, copy, length);
  *field = copy;
  return RC_OK;
}

int GetItemFields(const unsigned char *area, uint32_t areaLength, uint32_t offset, uint16_t *length, uint16_t *code) {
  // The first test must precede the subtraction, which is unsigned and would wrap for an offset
  // beyond the area. With 10 bytes and offset 8 only 2 remain, too few for a head, and the item is
  // refused.
  if (offset > areaLength || areaLength - offset < PS_ITEM_HEAD_SIZE) return RC_POLICY_NO_DEFAULT_CLASS;
  *length = GetTwo(area + offset);
  *code = GetTwo(area + offset + 2);
  // The item must cover its own head and end within the area. At offset 6 of 10 bytes a length of
  // 4 is accepted, while 3 and 5 are both refused.
  if (*length < PS_ITEM_HEAD_SIZE || *length > areaLength - offset) return RC_POLICY_NO_DEFAULT_CLASS;
  return RC_OK;
}

int psqParsePolicyItems(pmPolicySetHeader *set, const unsigned char *area, uint32_t areaLength, uint8_t codeSet) {
  return psForEachItem(area, areaLength, [&](const psItem &item) { return psHeaderItem(set, item, codeSet); });
}

pmMgmtClass *psqAddMC(pmPolicySetHeader *set) {
  auto *mc = static_cast<pmMgmtClass *>(mpAlloc(set->pool, sizeof(pmMgmtClass)));
  if (mc == nullptr) return nullptr;
  std::memset(mc, 0, sizeof *mc);
  // Linking at the head avoids a walk to the end. Classes received as A, B, C are listed as C, B,
  // A, which decides ties in every search through the list.
  mc->next = set->classList;
  set->classList = mc;
  set->classCount = static_cast<uint16_t>(set->classCount + 1);
  return mc;
}

int psqSetMCName(pmPolicySetHeader *set, pmMgmtClass *mc, const char *name, int length, uint8_t codeSet) {
  int rc = CpyStrItem(set, &mc->name, name, length, codeSet);
  if (rc != RC_OK) return rc;
  // Measured on the converted copy up to its first zero byte, which can be shorter than the item
  // length.
  size_t nameLength = std::strlen(mc->name);
  if (nameLength > set->longestNameLength) set->longestNameLength = static_cast<uint16_t>(nameLength);
  return RC_OK;
}

int psqAddBCG(pmPolicySetHeader *set, pmMgmtClass *mc, pmBackupCopyGroup **group) {
  *group = nullptr;
  // A class holds one backup copy group at most. Refusing the second keeps the first intact, and
  // the error then fails the whole answer.
  if (mc->backupGroup != nullptr) {
    trNlsLogPrintf(TRACE_SRC, TR_POLICY, NL_CHECKED(PS_MSG_SECOND_BACKUP_GROUP));
    return RC_POLICY_SECOND_BACKUP_GROUP;
  }
  auto *made = static_cast<pmBackupCopyGroup *>(mpAlloc(set->pool, sizeof(pmBackupCopyGroup)));
  if (made == nullptr) return RC_NO_MEMORY;
  std::memset(made, 0, sizeof *made);
  mc->backupGroup = made;
  // Set for the whole policy set as soon as one class has such a group.
  set->backupGroupReceived = 1;
  *group = made;
  return RC_OK;
}

int psqAddACG(pmPolicySetHeader *set, pmMgmtClass *mc, pmArchiveCopyGroup **group) {
  *group = nullptr;
  // The same rule as for backup groups, with an error code of its own.
  if (mc->archiveGroup != nullptr) {
    trNlsLogPrintf(TRACE_SRC, TR_POLICY, NL_CHECKED(PS_MSG_SECOND_ARCHIVE_GROUP));
    return RC_POLICY_SECOND_ARCHIVE_GROUP;
  }
  auto *made = static_cast<pmArchiveCopyGroup *>(mpAlloc(set->pool, sizeof(pmArchiveCopyGroup)));
  if (made == nullptr) return RC_NO_MEMORY;
  std::memset(made, 0, sizeof *made);
  mc->archiveGroup = made;
  set->archiveGroupReceived = 1;
  *group = made;
  return RC_OK;
}

int psqFinishPolicySet(pmPolicySetHeader *set) {
  // 6. The class of the default name, copied as DEFAULT.
  const pmMgmtClass *model = nullptr;
  // Runs only after all items are in, because the default name may arrive before or after its
  // class. If two classes share that name, the one received last is met first and becomes the
  // model.
  for (const pmMgmtClass *mc = set->classList; mc != nullptr && model == nullptr; mc = mc->next)
    if (set->defaultClassName != nullptr && mc->name != nullptr && std::strcmp(mc->name, set->defaultClassName) == 0)
      model = mc;
  // Covers both an answer without a default name and one whose default name matches no class.
  if (model == nullptr) return RC_POLICY_NO_DEFAULT_CLASS;
  // The copy gets the id from the header, not the model's own, so files bound to DEFAULT carry
  // defaultClassId. With STANDARD as the default class, DEFAULT has the copy groups of STANDARD
  // under a different name.
  set->defaultMC = psNamedRecord(set, model, psDefaultName, set->defaultClassId);
  // 7. The records of unknown and grace-period ids.
  set->unknownMC = psNamedRecord(set, nullptr, psUnknownName, 0);
  // Has no copy groups; only its name and id identify it.
  set->graceMC = psNamedRecord(set, nullptr, psGraceName, set->graceClassId);
  if (set->defaultMC == nullptr || set->unknownMC == nullptr || set->graceMC == nullptr) return RC_NO_MEMORY;
  return RC_OK;
}

int psqStorePolicySet(PolicyObject *policy, Sess_o *sess, const char *nodeName, pmPolicySetHeader *set, int rc) {
  // 8. A failed or incomplete answer keeps no set.
  if (rc == RC_OK && set->defaultMC == nullptr) rc = RC_POLICY_NO_DEFAULT_CLASS;
  // This function takes over the set in every case: it is either destroyed here or kept by the
  // object. The caller must not use or release it after a failure.
  if (rc != RC_OK) {
    psqDestroyPolicySet(set);
    return rc;
  }
  bool own = psIsOwnNode(sess, nodeName);
  PolicyPrivate *data = policy->privateData;
  // After psqSendQuery the slot is already empty and this does nothing. It matters when a set is
  // stored directly over one still held, whose pool would otherwise be lost.
  psClearTarget(data, own);
  if (own)
    data->ownSet = set;
  else
    data->otherSet = set;
  // 9. The trace of the set.
  if (psTracing(TR_POLICY)) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(PS_MSG_NODE, psText(nodeName)));
    DumpPS(set);
  }
  // 10 to 12.
  if (!own) return RC_OK;
  // The options apply to the own node only, so another node's set never changes them. An error
  // from here is returned although the set has been stored and stays available to the getters.
  return psResolveOptionClasses(policy, sess, set);
}

// ---- Getters ------------------------------------------------------------------------

pmMgmtClass *psqGetMC(PolicyObject *policy, const char *name, int otherNode) {
  pmPolicySetHeader *set = psSetOf(policy, otherNode);
  if (set == nullptr) return nullptr;
  // The special name is tested before the list, so a listed class that is itself called DEFAULT is
  // hidden behind the copied record.
  if (!psNameSet(name) || std::strcmp(name, psDefaultName) == 0) return set->defaultMC;
  for (pmMgmtClass *mc = set->classList; mc != nullptr; mc = mc->next)
    if (mc->name != nullptr && std::strcmp(mc->name, name) == 0) return mc;
  // An unknown name gives null, unlike an unknown id in psqGetMC_N. Callers choose their own
  // substitute.
  return nullptr;
}

pmMgmtClass *psqGetMC_N(PolicyObject *policy, uint32_t id, int otherNode) {
  pmPolicySetHeader *set = psSetOf(policy, otherNode);
  if (set == nullptr) return nullptr;
  // The default id is tested first so that it yields the DEFAULT record and not the listed class
  // it was copied from. If STANDARD is the default class with id 5, a lookup of 5 returns the
  // record named DEFAULT.
  if (id == set->defaultClassId) return set->defaultMC;
  if (id == set->graceClassId) return set->graceMC;
  for (pmMgmtClass *mc = set->classList; mc != nullptr; mc = mc->next)
    if (mc->id == id) return mc;
  // An id the set does not know gives the "<Unknown>" record, so null means only that there is no
  // set.
  return set->unknownMC;
}

const char *psqGetMCName(PolicyObject *policy, uint32_t id, int otherNode) {
  pmPolicySetHeader *set = psSetOf(policy, otherNode);
  if (set == nullptr) return nullptr;
  // Tested ahead of psqGetMC_N, which tries the default id first. Should both ids be equal, the
  // name given is "<Grace Period>" while psqGetMC_N returns the DEFAULT record.
  if (id == set->graceClassId) return psGraceName;
  pmMgmtClass *mc = psqGetMC_N(policy, id, otherNode);
  return mc != nullptr ? mc->name : nullptr;
}

pmPolicySetHeader *psqGetPolHdr(PolicyObject *policy, int otherNode) { return psSetOf(policy, otherNode); }

char **psqGetMCList(PolicyObject *policy, int otherNode) {
  pmPolicySetHeader *set = psSetOf(policy, otherNode);
  // A class whose answer carried no name cannot be listed by name (and a
  // NULL would end the list early).
  int count = 0;
  if (set != nullptr)
    for (const pmMgmtClass *mc = set->classList; mc != nullptr; mc = mc->next)
      if (mc->name != nullptr) ++count;
  // The extra zeroed element ends the list. Without a set the result is an empty list, so null
  // means only that memory ran out. The array goes to the caller, but the names in it belong to
  // the set and are valid only as long as the set is.
  auto **names = static_cast<char **>(KVO_CALLOC(count + 1, sizeof(char *)));
  if (names == nullptr) return nullptr;
  int index = 0;
  if (set != nullptr)
    for (pmMgmtClass *mc = set->classList; mc != nullptr; mc = mc->next)
      if (mc->name != nullptr) names[index++] = mc->name;
  // Sorts only the counted entries, which keeps the closing null in last place and away from
  // strcoll.
  std::qsort(names, static_cast<size_t>(count), sizeof(char *), MCCmp);
  return names;
}

// ---- References into the option values -------------------------------------------------

optMgmtClassRef *psqSetOverRideMC(PolicyObject *policy, int kind, optMgmtClassRef *reference) {
  // Only the pointer is stored, so the option values must outlive the object or be replaced
  // through psqPolicyObjectUpdate. An unknown kind stores nothing and returns null.
  PolicyPrivate *data = policy->privateData;
  switch (kind) {
    case PS_KIND_ARCHMC: data->archMC = reference; return reference;
    case PS_KIND_DIRMC: data->dirMC = reference; return reference;
    case PS_KIND_DIRARCHMC: data->dirArchMC = reference; return reference;
    default: return nullptr;
  }
}

optMgmtClassRef *psqGetOverRideMC(PolicyObject *policy, int kind) {
  PolicyPrivate *data = policy->privateData;
  switch (kind) {
    case PS_KIND_ARCHMC: return data->archMC;
    case PS_KIND_DIRMC: return data->dirMC;
    case PS_KIND_DIRARCHMC: return data->dirArchMC;
    default: return nullptr;
  }
}

// Keeps the address of the list's head pointer, not the head itself. Statements put in front of
// the list later are therefore seen by psqGetOptInclExcl without another call here.
OptInclExcl *psqSetOptInclExcl(PolicyObject *policy, int kind, OptInclExcl **reference) {
  PolicyPrivate *data = policy->privateData;
  switch (kind) {
    case PS_KIND_INCLEXCL: data->inclExcl = reference; break;
    case PS_KIND_DFS_INCLEXCL: data->dfsInclExcl = reference; break;
    default: return nullptr;
  }
  return reference != nullptr ? *reference : nullptr;
}

OptInclExcl *psqGetOptInclExcl(PolicyObject *policy, int kind) {
  PolicyPrivate *data = policy->privateData;
  OptInclExcl **reference = nullptr;
  if (kind == PS_KIND_INCLEXCL) reference = data->inclExcl;
  if (kind == PS_KIND_DFS_INCLEXCL) reference = data->dfsInclExcl;
  // Null stands for an unknown kind, a missing reference and an empty list alike; callers simply
  // have nothing to walk.
  return reference != nullptr ? *reference : nullptr;
}

// Holds the address of the head pointer in the same way as psqSetOptInclExcl, for the three lists
// of excluded directories and file systems.
OptDirExcl *psqSetOptDirExcl(PolicyObject *policy, int kind, OptDirExcl **reference) {
  PolicyPrivate *data = policy->privateData;
  switch (kind) {
    case PS_KIND_EXCLUDE_DIR: data->dirExcl = reference; break;
    case PS_KIND_EXCLUDE_FS: data->fsExcl = reference; break;
    case PS_KIND_DFS_EXCLUDE_DIR: data->dfsDirExcl = reference; break;
    default: return nullptr;
  }
  return reference != nullptr ? *reference : nullptr;
}

OptDirExcl *psqGetOptDirExcl(PolicyObject *policy, int kind) {
  PolicyPrivate *data = policy->privateData;
  OptDirExcl **reference = nullptr;
  if (kind == PS_KIND_EXCLUDE_DIR) reference = data->dirExcl;
  if (kind == PS_KIND_EXCLUDE_FS) reference = data->fsExcl;
  if (kind == PS_KIND_DFS_EXCLUDE_DIR) reference = data->dfsDirExcl;
  return reference != nullptr ? *reference : nullptr;
}

void psqPolicyObjectUpdate(PolicyObject *policy, clientOptions *optionValues) {
  // Without option values every reference is reset to null, so none keeps pointing at earlier
  // values. Only references move here; classes are resolved when a set for the own node is next
  // stored.
  bool have = optionValues != nullptr;
  psqSetOptInclExcl(policy, PS_KIND_INCLEXCL, have ? &optionValues->fileInExList : nullptr);
  psqSetOptDirExcl(policy, PS_KIND_EXCLUDE_DIR, have ? &optionValues->dirExList : nullptr);
  psqSetOptDirExcl(policy, PS_KIND_EXCLUDE_FS, have ? &optionValues->fsExList : nullptr);
  psqSetOptInclExcl(policy, PS_KIND_DFS_INCLEXCL, have ? &optionValues->dfsFileInExList : nullptr);
  psqSetOptDirExcl(policy, PS_KIND_DFS_EXCLUDE_DIR, have ? &optionValues->dfsDirExList : nullptr);
  psqSetOverRideMC(policy, PS_KIND_ARCHMC, have ? &optionValues->archMC : nullptr);
  psqSetOverRideMC(policy, PS_KIND_DIRMC, have ? &optionValues->dirMC : nullptr);
  psqSetOverRideMC(policy, PS_KIND_DIRARCHMC, have ? &optionValues->dirArchMC : nullptr);
}

// ---- Binding ----------------------------------------------------------------------------

namespace {

// Step 3 of IncludeObj: the decision of a matching exclude statement, or -1
// when the search goes on.
int psExcludeDecision(const OptInclExcl *entry, int operation) {
  // For this operation no exclude ever decides, so the search goes on to older statements and
  // finally to DEFAULT. PB_OP_ARCHIVE_4 is not exempt and can be excluded by an INCL_EXCL_ALL
  // statement.
  if (operation == PB_OP_ARCHIVE_3) return -1;
  switch (entry->function) {
    case INCL_EXCL_ALL: return PB_EXCLUDED;
    case INCL_EXCL_BACKUP:
      // PB_OP_BACKUP_2 is not among them, so a backup exclude does not stop it, while one for all
      // functions does.
      return operation == PB_OP_BACKUP_0 || operation == PB_OP_BACKUP_1 ? PB_EXCLUDED : -1;
    case INCL_EXCL_SPACEMGMT: return operation == PB_OP_SPACE_MGMT ? PB_EXCLUDED : -1;
    case INCL_EXCL_SPACEMGMT_IMPLICIT: return operation == PB_OP_SPACE_MGMT ? PB_EXCLUDED_SPACE_MGMT : -1;
    default: return -1;
  }
}

// Replaces only the bits under the mask and leaves the other flags of the object alone.
void pbSetBinding(Attrib *attrib, int bits) {
  attrib->flags = static_cast<uint8_t>((attrib->flags & ~ATTRIB_FLAG_BINDING_MASK) | (bits & ATTRIB_FLAG_BINDING_MASK));
}

// Null both without a reference and when the reference has no resolved class.
pmMgmtClass *pbOverrideClass(const optMgmtClassRef *reference) {
  return reference != nullptr ? reference->classP : nullptr;
}

bool pbIsArchive(int operation) { return operation == PB_OP_ARCHIVE_3 || operation == PB_OP_ARCHIVE_4; }

}  // namespace

int IncludeObj(PolicyObject *policy, const char *fullName, pmMgmtClass **mc, int operation, int fileSystemKind) {
  // 1. The list of the object's file-system kind, newest statement first.
  int kind = fileSystemKind == PB_FS_KIND_DFS ? PS_KIND_DFS_INCLEXCL : PS_KIND_INCLEXCL;
  // The first statement that decides ends the search, so a newer statement overrides older ones
  // that also match.
  const OptInclExcl *first = psqGetOptInclExcl(policy, kind);
  // The pattern characters are set up only for a list that holds a
  // statement: every object of a backup passes through here.
  mxSpecialChars chars{};
  if (first != nullptr) mxSetSpecialChars(MX_STYLE_UNIX, &chars);
  for (const OptInclExcl *entry = first; entry != nullptr; entry = entry->next) {
    // Only a result of exactly 1 counts as a match; with anything else the statement is passed
    // over.
    if (mxMatch(entry->program, fullName, chars) != 1) continue;
    // 2. An include decides.
    if (entry->mode == INCL_EXCL_INCLUDE) {
      *mc = entry->mcP;
      // The class was put into the statement by psResolveStatements, so no lookup by name is
      // needed for each file.
      return PB_INCLUDED;
    }
    // 3. An exclude decides by its function.
    int decision = psExcludeDecision(entry, operation);
    // Relies on the decision codes being zero or greater. An exclude for another operation gives
    // -1, and an older statement may then still include the object.
    if (decision >= 0) {
      *mc = nullptr;
      return decision;
    }
  }
  // 4. No statement decided.
  *mc = psqGetMC(policy, nullptr, 0);
  // The class can be null here although the result is PB_DEFAULT, namely when no set is held.
  return PB_DEFAULT;
}

void pbFileBind(PolicyObject *policy, const char *fullName, Attrib *attrib, int operation) {
  // 1. The include/exclude decision.
  pmMgmtClass *mc = nullptr;
  int result = IncludeObj(policy, fullName, &mc, operation, attrib->fileSystemKind);
  // The decision is recorded before any class is replaced below, so an excluded object stays
  // marked even when it receives a class.
  pbSetBinding(attrib, result);
  bool excluded = result == PB_EXCLUDED || result == PB_EXCLUDED_SPACE_MGMT;
  // IncludeObj gives no class for an excluded object, so the DEFAULT record is filled in.
  if (excluded) mc = psqGetMC(policy, nullptr, 0);
  // 2. Archives: the ARCHMC class replaces the statement's.
  if (pbIsArchive(operation)) {
    // Applies to excluded objects too: they get the ARCHMC class and ids, while their binding bits
    // keep the exclusion.
    pmMgmtClass *archiveClass = pbOverrideClass(policy->privateData->archMC);
    if (archiveClass != nullptr) mc = archiveClass;
    attrib->managementClass = mc;
    attrib->classId = mc != nullptr ? mc->id : 0;
    // A class without an archive copy group gives id 0, and pbIsConsideredExcluded later checks
    // for the missing group itself.
    attrib->copyGroupId = mc != nullptr && mc->archiveGroup != nullptr ? mc->archiveGroup->id : 0;
    return;
  }
  // 3. Everything else.
  attrib->managementClass = mc;
  // An excluded object gets its class pointer only; classId and copyGroupId keep the values they
  // had before the call.
  if (excluded) return;
  if (mc == nullptr) {
    attrib->classId = 0;
    attrib->copyGroupId = 0;
    return;
  }
  attrib->classId = mc->id;
  // Space management uses no copy group, so copyGroupId is left unchanged.
  if (operation == PB_OP_SPACE_MGMT) return;
  attrib->copyGroupId = mc->backupGroup != nullptr ? mc->backupGroup->id : 0;
}

void pbDirBind(PolicyObject *policy, Attrib *attrib, int operation) {
  PolicyPrivate *data = policy->privateData;
  bool archive = pbIsArchive(operation);
  // Directories are not matched against include and exclude statements. Their class comes solely
  // from the options resolved when the own node's set was stored.
  pmMgmtClass *mc = pbOverrideClass(archive ? data->dirArchMC : data->dirMC);
  attrib->managementClass = mc;
  if (mc == nullptr) {
    attrib->classId = 0;
    attrib->copyGroupId = 0;
    // Without a class a directory cannot be bound, and the exclusion bits are the only sign of it,
    // since this function returns nothing.
    pbSetBinding(attrib, PB_EXCLUDED);
    return;
  }
  attrib->classId = mc->id;
  if (archive)
    attrib->copyGroupId = mc->archiveGroup != nullptr ? mc->archiveGroup->id : 0;
  else
    attrib->copyGroupId = mc->backupGroup != nullptr ? mc->backupGroup->id : 0;
  pbSetBinding(attrib, PB_DEFAULT);
}

void pbDirBindWithName(PolicyObject *policy, const char *, Attrib *attrib, int operation) {
  // The name has no influence on the class; the parameter only gives callers a form that takes
  // one.
  pbDirBind(policy, attrib, operation);
}

int pbIsConsideredExcluded(const Attrib *attrib, int operation) {
  // Reads what pbFileBind or pbDirBind left in the attributes, so one of them must have run for
  // the object with the same operation.
  int bits = attrib->flags & ATTRIB_FLAG_BINDING_MASK;
  const auto *mc = static_cast<const pmMgmtClass *>(attrib->managementClass);
  // The range test needs the three backup operations to be consecutive values. A class without a
  // backup copy group counts as excluded even when an include statement chose it.
  if (operation >= PB_OP_BACKUP_0 && operation <= PB_OP_BACKUP_2)
    return bits == PB_EXCLUDED || bits == PB_EXCLUDED_SPACE_MGMT || (mc != nullptr && mc->backupGroup == nullptr);
  // Excludes never decide for this operation, so the binding bits are not looked at and only a
  // missing archive copy group counts.
  if (operation == PB_OP_ARCHIVE_3) return mc != nullptr && mc->archiveGroup == nullptr;
  // Any other operation, PB_OP_ARCHIVE_4 among them, gets 0 whatever the binding bits say.
  return 0;
}
