// The incremental drivers, the walk of the local directories, the merge of
// one level and the per-object decisions (see incremental.h).
#include "incremental.h"

#include <climits>
#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "fileio.h"
#include "mem.h"
#include "mempool.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "options.h"
#include "pattern.h"
#include "policy.h"
#include "session.h"
#include "signonverbs.h"
#include "sysinfo.h"
#include "trace.h"
#include "txnlist.h"

namespace {

constexpr uint8_t SERVER_FUNCTION_ENHANCED = 6;
constexpr size_t UPPER_NAME_LIMIT = 259;
constexpr uint32_t LONG_NAME_SWAPPED = 3;
constexpr uint32_t LONG_NAME_PARTIAL = 2;
constexpr uint32_t LONG_NAME_ALTERNATE = 4;
constexpr int POSITION_ORDINARY = 1;
constexpr int POSITION_SYMLINK = 2;
constexpr int POSITION_LOCAL_MOUNT = 3;
constexpr int POSITION_REMOTE_MOUNT = 4;
constexpr int POSITION_DFS_MOUNT = 5;

bool tracing(int traceClass) { return Trace[traceClass] != 0; }

// The position bits sit just above the three lowest bits of the type, so the shift by 3 makes them
// comparable with the POSITION_ constants: position bits worth 0x10 give 2, POSITION_SYMLINK.
int positionOf(const Attrib *attrib) { return (attrib->type & FIO_POSITION_MASK) >> 3; }
int kindOf(const Attrib *attrib) { return attrib->type & FIO_KIND_MASK; }

const pmMgmtClass *classOf(const Attrib *attrib) { return static_cast<const pmMgmtClass *>(attrib->managementClass); }

// Null stands for two cases, no class bound and a class without a backup copy group, and the
// callers treat them alike: compareBoth falls back to the default class, ComparePartIncr skips the
// object and baDeleteObjOnServer binds a class before it expires.
const pmBackupCopyGroup *backupGroupOf(const Attrib *attrib) {
  const pmMgmtClass *mc = classOf(attrib);
  return mc != nullptr ? mc->backupGroup : nullptr;
}

// An empty result means that no owner restriction applies: FileFilter and BackupObjToServer test
// the first character before they compare owners. A session without an owner string therefore
// never reaches the name lookup.
const char *sessionOwner(Sess_o *sess) {
  const char *owner = sess->sessGetString(sess, SESS_KEY_OWNER);
  return owner != nullptr ? owner : "";
}

// Whether the object's owner, by name, is the session owner.
// The last name looked up is kept: only a new owner number asks the
// identity object.
bool ownedBySessionOwner(BackupObj *object, const Attrib *attrib, const char *owner) {
  static_assert(OWNER_NAME_CACHE_SIZE == ID_NAME_SIZE);
  if (!object->ownerNameKnown || object->ownerNameId != attrib->owner) {
    idObject *ids = tlGetIdObject(object->txnList);
    // Cleared before the lookup, so that a failed one is not taken for a cached name and the same
    // number is asked for again next time. A failed lookup counts as "not the owner", which makes
    // FileFilter keep the entry as another user's instead of sending it.
    object->ownerNameKnown = 0;
    object->ownerName[0] = '\0';
    if (ids == nullptr || ids->idObjGetName(ids, attrib->owner, object->ownerName, ID_KIND_USER) != 0) return false;
    object->ownerNameId = attrib->owner;
    object->ownerNameKnown = 1;
  }
  return std::strcmp(object->ownerName, owner) == 0;
}

// Names the specification after the object: 0 or 102. Nothing is
// allocated when it already carries the name.
int nameSpec(fileSpec_t *spec, const char *name) {
  if (spec->ll != nullptr && std::strcmp(spec->ll, name) == 0) return 0;
  return fmSetFileName(spec, name);
}

// The name piece of one level's merge: ProcList names its specification
// after every object it examines, in one piece of the specification's
// pool taken at the first name and written over after that.
constexpr size_t LEVEL_NAME_SIZE = 1 + NAME_MAX + 1;  // the delimiter, the name, the terminator

// The caller holds *kept, which starts as null and must stay paired with this one specification,
// because the piece comes from that specification's pool. It is given back with the pool and must
// not be freed on its own.
int nameLevelSpec(fileSpec_t *spec, char **kept, const char *name) {
  if (spec->ll != nullptr && std::strcmp(spec->ll, name) == 0) return 0;
  if (*kept == nullptr) *kept = static_cast<char *>(mpAlloc(spec->pool, static_cast<int32_t>(LEVEL_NAME_SIZE)));
  return fmSetFileNameKept(spec, *kept, LEVEL_NAME_SIZE, name);
}

// Null when there is no policy object, no policy set or no default class in the set. Both callers
// test for it, so a missing default never stops the level.
pmMgmtClass *defaultClass(Sess_o *sess) {
  PolicyObject *policy = sess->sessGetPolicy(sess);
  pmPolicySetHeader *set = policy != nullptr ? policy->psqGetPolHdr(policy, 0) : nullptr;
  return set != nullptr ? set->defaultMC : nullptr;
}

// The walk's error record: the driver ends with a failure the front end is
// told of through code 71.
void reportWalkFailure(BackupObj *object, int rc) {
  baFailureRecord record{0, 0, static_cast<uint32_t>(rc)};
  (void)baCallBack(object->callback, BA_CB_OPERATION_FAILED, &record, object->callbackData);
}

// ---- The walk's context for dtWalk -------------------------------------------------------

struct ExpireContext {
  BackupObj *object;
  // A template: expireWalked copies it for each object and replaces only the file specification,
  // so the caller's own specification stays as it was.
  const BackupSpec *spec;
  int (*expire)(BackupObj *, BackupSpec *, Attrib *);
};

int expireWalked(void *context, fileSpec_t *walked, Attrib *attrib) {
  auto *expire = static_cast<ExpireContext *>(context);
  BackupSpec spec = *expire->spec;
  spec.fileSpec = walked;
  SwitchProcess();
  return expire->expire(expire->object, &spec, attrib);
}

// Expires everything below a server directory that is gone locally, then
// the directory itself when its name matched.
int expireDirectory(BackupObj *object, BackupSpec *spec, Attrib *serverAttrib, bool matched) {
  // In inventory mode 1 runIncremental has put the files of the whole operand into the tree, so
  // the walk meets each file itself and a plain expire is enough. In the other modes the tree
  // below a vanished directory cannot be relied on for files, and DeleteDirOnServer asks the
  // server for the list of each directory.
  auto expire = spec->inventoryMode == 1 ? baDeleteObjOnServer : DeleteDirOnServer;
  // With alternate names the tree is not walked and no file list is fetched; only the directory
  // object itself can be expired, further down.
  if (spec->fileSpec->longNameInfo != LONG_NAME_ALTERNATE) {
    ExpireContext context{object, spec, expire};
    int rc = dtWalk(object->tree, spec->fileSpec, expireWalked, &context);
    if (rc != 0) return rc;
  }
  // The include pattern decides about the directory's own version only. What lies below has been
  // queued for expiry by now even when the name did not match, and the children come before their
  // parent.
  if (!matched) return 0;
  if (spec->fileSpec->longNameInfo == LONG_NAME_ALTERNATE) return baDeleteObjOnServer(object, spec, serverAttrib);
  return expire(object, spec, serverAttrib);
}

// Whether the server's version was stored at least the copy group's
// frequency in days before the server's date.
bool storedLongEnough(Sess_o *sess, const Attrib *serverAttrib, const pmBackupCopyGroup *group) {
  // A frequency of 0 means no waiting time, and the dates need not be fetched. Otherwise, with a
  // frequency of 3, a version stored two days before the server's date is too young and one stored
  // three days before it is old enough.
  if (group->frequency == 0) return true;
  nfDate today = sess->sessGetDate(sess, SESS_KEY_SERVER_DATE);
  nfDate stored;
  baServerDate(serverAttrib, &stored);
  return dateSub(&today, &stored) >= group->frequency;
}

// Both sides hold the object: steps 1 to 5 of the decision.
int compareBoth(BackupObj *object, BackupSpec *spec, const char *localName, Attrib *localAttrib,
                const char *serverName, Attrib *serverAttrib) {
  Sess_o *sess = object->session;
  fileSpec_t *fileSpec = spec->fileSpec;
  // 1.
  if (localAttrib == nullptr) {
    if (tracing(TR_INCR))
      trPrintf(TRACE_SRC, "CompareIncr: '%s' could not be read or is another user's; left as it is\n", localName);
    return 0;
  }
  if (nameSpec(fileSpec, localName) != 0) return RC_NO_MEMORY;
  // 2. A class without backup copy group: the server's version goes to
  // the default class, unless it is there already.
  const pmBackupCopyGroup *group = backupGroupOf(localAttrib);
  // An object in such a class is never sent from here; at most its stored version is rebound. A
  // server class of 0, a missing default class or a version that is already in the default class
  // leaves nothing to do.
  if (group == nullptr) {
    const pmMgmtClass *fallback = defaultClass(sess);
    if (serverAttrib->classId == 0 || fallback == nullptr || serverAttrib->classId == fallback->id) return 0;
    return tlBackRebind(object->txnList, fileSpec, serverAttrib, fallback->id);
  }
  // 3.
  bool matched = spec->wholeFs || IsMatch(object, localName, 1) == 1;
  int comparison = fioCmpAttribs(serverAttrib, localAttrib);
  uint32_t nameSpace = fileSpec->nameSpace;
  // For these three name spaces the result of the attribute comparison is discarded: a matched
  // object counts as changed on each run, and only the copy group's frequency can hold it back.
  if (nameSpace == 6 || nameSpace == 8 || nameSpace == 9) comparison = ATTRIBS_BACKUP;
  // Unless names are case exact, a pair that differs byte for byte, such as "Notes" and "notes",
  // counts as changed. The specification already carries the local name, so the object is sent
  // under that spelling.
  if (GetCaseSensitiveState() != FIO_CASE_EXACT && std::strcmp(localName, serverName) != 0) {
    if (tracing(TR_INCR)) trPrintf(TRACE_SRC, "File names don't compare!, client= %s, server= %s \n", localName, serverName);
    comparison = ATTRIBS_BACKUP;
  }
  // Has to be set before the attributes are handed to the transaction list in steps 4 and 5.
  localAttrib->copyGroupId = group->id;
  // The frequency counts only where steps 4 and 5 would send something, so
  // the dates are compared only then: an unchanged object needs neither.
  bool sends = matched && (comparison != ATTRIBS_EQUAL || group->mode == PS_MODE_ABSOLUTE);
  // Takes the date path only for a possible send. An unchanged object in a non-absolute group gets
  // false here without a date being read, and only the rebind in step 5 remains open to it.
  bool oldEnough = sends && storedLongEnough(sess, serverAttrib, group);
  // 4.
  if (oldEnough && matched && (comparison == ATTRIBS_BACKUP || group->mode == PS_MODE_ABSOLUTE))
    return BackupObjToServer(object, spec, serverAttrib, localAttrib);
  // 5.
  int rc = 0;
  if (comparison == ATTRIBS_UPDATE && matched && oldEnough)
    rc = tlBackObj(object->txnList, TXN_KIND_UPDATE, fileSpec, localAttrib);
  // The rebind does not depend on the frequency: an object that is too young to be sent or updated
  // still follows its class. With class 3 at the server and class 5 locally, the stored version
  // moves to 5.
  if (rc == 0 && matched && localAttrib->classId != serverAttrib->classId)
    rc = tlBackRebind(object->txnList, fileSpec, localAttrib, localAttrib->classId);
  return rc;
}

// Steps 3 of the walk: both listings. 0 with the lists, 1 when the
// directory is to be skipped, or the error that ends the walk.
int listDirectory(BackupObj *object, BackupSpec *spec, int dirPool, int objPool, fileSpec_t *dirSpec,
                  fileSpec_t *objSpec, dirEntry **directories, dirEntry **objects) {
  PolicyObject *policy = object->session->sessGetPolicy(object->session);
  const char *operandName = spec->fileSpec->ll != nullptr ? spec->fileSpec->ll : "";
  int directoryMode = spec->hasWildcards ? 1 : 0;
  int rc;
  // The operand selects objects by name, yet the walk must still descend into every subdirectory.
  // One listing would tie both to the same name, so the objects are listed through objSpec and the
  // directories separately through dirSpec with its name emptied.
  if (!spec->wholeFs && spec->subdirs) {
    rc = fioGetDirEntries2(policy, dirPool, objPool, objSpec, nullptr, objects, FIO_LIST_INCREMENTAL, directoryMode, 1,
                           1, 0);
    if (rc == RC_NOT_FOUND) {
      // The named object is gone: the merge expires its server version.
      *objects = nullptr;
      rc = 0;
    }
    // A path that does not exist is no failure: the list stays empty and the merge treats the
    // server's entries there as gone. Other errors must not be mixed up with this one, since an
    // empty list means expiry.
    if (rc == RC_PATH_NOT_FOUND) rc = 0;
    if (rc != 0) {
      // A file list that failed or stopped part-way would let the merge
      // expire objects that still exist: the directory is left alone.
      trNlsLogPrintf(TRACE_SRC, TR_INCR, NL_CHECKED(BA_MSG_LISTING_FAILED, rc, fmGetFullPath(objSpec)));
      // Only lack of memory ends the whole walk. For any other error 1 makes PrivIncrFileSpace
      // skip both the merge and the descent for this directory, and its siblings still get their
      // turn.
      return rc == RC_NO_MEMORY ? rc : 1;
    }
    if (fmSetFileName(dirSpec, "") != 0) return RC_NO_MEMORY;
    rc = fioGetDirEntries2(policy, dirPool, objPool, dirSpec, directories, nullptr, FIO_LIST_INCREMENTAL, 1, 1, 1, 0);
  } else {
    rc = fioGetDirEntries2(policy, dirPool, objPool, objSpec, directories, objects, FIO_LIST_INCREMENTAL,
                           directoryMode, 1, 1, 0);
  }
  // PrivIncrFileSpace emptied this name for an operand with wildcards. It is put back before the
  // result is looked at, because mergeDirectory passes objSpec on to FillDirTree as the operand
  // for the file inventory.
  if (fmSetFileName(objSpec, operandName) != 0) return RC_NO_MEMORY;
  if (rc == 0 || rc == RC_PATH_NOT_FOUND) return 0;
  trNlsLogPrintf(TRACE_SRC, TR_INCR, NL_CHECKED(BA_MSG_LISTING_FAILED, rc, fmGetFullPath(dirSpec)));
  // A directory that cannot be read or has vanished since its parent was listed is skipped with
  // everything below it, and its stored versions are left alone. Other errors are returned and
  // stop the walk.
  if (rc == RC_ACCESS_DENIED || rc == RC_NOT_FOUND) return 1;
  return rc;
}

// Whether the pool table still holds the pools the work of one directory
// may take beside the walk's own (queries, copies, the missing-parent
// solver, the sender): code below the walk that finds the table full stops
// the program, so the walk ends with 102 before it gets there.
bool poolReserveAvailable() {
  // The pools are created only to be given back at once, so the answer holds for this moment and
  // not for later. That is why each level of the recursion asks again: every level above it still
  // holds its directory pool. The count includes valid pools only, so the loop that destroys them
  // never sees MEMPOOL_INVALID.
  int reserve[BA_WALK_POOL_RESERVE];
  int made = 0;
  while (made < BA_WALK_POOL_RESERVE && (reserve[made] = mpCreate(1)) != MEMPOOL_INVALID) ++made;
  for (int i = 0; i < made; ++i) mpDestroy(reserve[i]);
  return made == BA_WALK_POOL_RESERVE;
}

// Positions the tree at the directory's level; a directory the tree does
// not hold has no server entries.
void startLevel(DirTree *tree, const char *path) {
  if (dtStrtExam(tree, path) == 0) dtInitFindFile(tree);
}

// Steps 5 to 7 of the walk: the directory level and the files.
int mergeDirectory(BackupObj *object, BackupSpec *spec, nfDate *date, int objPool, fileSpec_t *dirSpec,
                   fileSpec_t *objSpec, dirEntry *directories, dirEntry *objects) {
  DirTree *tree = object->tree;
  const char *path = dirSpec->hl != nullptr ? dirSpec->hl : "";
  int mode = date != nullptr ? BA_MERGE_BY_DATE : BA_MERGE_INCREMENTAL;
  // A copy, so that switching between the directory and the object specification does not touch
  // the one the caller goes on using.
  BackupSpec level = *spec;
  // 5.
  if (!spec->filesOnly) {
    if (date == nullptr) startLevel(tree, path);
    level.fileSpec = dirSpec;
    int rc = ProcList(object, &level, BA_LEVEL_DIRECTORIES, directories, date, mode);
    if (rc != 0) return rc;
  }
  // 6.
  level.fileSpec = objSpec;
  // In mode 2 the server's files are fetched one directory at a time. They go into the object pool
  // and so live only as long as this directory's merge; PrivIncrFileSpace points the tree back to
  // its former pool before it destroys this one.
  if (date == nullptr && spec->inventoryMode == 2) {
    (void)dtChgMemPool(tree, objPool);
    int rc = FillDirTree(object, INV_FILES, &level);
    if (rc != 0) return rc;
  }
  if (spec->dirsOnly) return 0;
  // The merge of the directory level has read through the tree, and expiring vanished directories
  // may have walked it as well, so the position has to be set again before the files are read.
  if (date == nullptr) startLevel(tree, path);
  return ProcList(object, &level, BA_LEVEL_FILES, objects, date, mode);
}

// Whether this step of the merge takes another user's local entry alone:
// the filter reported and counted it already.
bool reportedByFilter(const dirEntry *local, const char *serverName) {
  // FilterObjList has reported such an entry, so ProcList must not report it twice. With local
  // "/a" flagged and the server at "/b", the step takes "/a" alone and is silent. With the server
  // at "/a" too, the step also uses up the server's entry, which has not been reported yet, and
  // the record is sent.
  if (local == nullptr || !(local->flags & FIO_ENTRY_NOT_OWNED)) return false;
  return serverName == nullptr ||
         fioCmpObjectName(nullptr, local->name, serverName, 0, 0, 0, FIO_COMPARE_EXACT) < 0;
}

}  // namespace

// ---- Small pieces ---------------------------------------------------------------------------

int baWalkSubdirectories(BackupObj *object, BackupSpec *spec, nfDate *date, int dirPool, dirEntry *directories,
                         baDirWalker_t walker) {
  const char *hl = spec->fileSpec->hl != nullptr ? spec->fileSpec->hl : "";
  size_t hlLength = std::strlen(hl);
  fileSpec_t *child = nullptr;
  BackupSpec childSpec = *spec;
  // One child specification is made at the first directory that is entered and reused for its
  // siblings, while each path gets a piece of its own from dirPool. The paths stay until the
  // caller destroys that pool.
  for (dirEntry *entry = directories; entry != nullptr; entry = entry->next) {
    if (entry->flags & FIO_ENTRY_UNREADABLE) continue;
    size_t nameLength = std::strlen(entry->name);
    // The sum leaves out the terminator, which the allocation below adds. A path that is too long
    // ends the walk with an error; it is not passed over.
    if (hlLength + nameLength > BA_PATH_MAX_LENGTH) return RC_PATH_TOO_LONG;
    if (child == nullptr && (child = fmMPCopyFileSpec(dirPool, spec->fileSpec)) == nullptr) return RC_NO_MEMORY;
    auto *path = static_cast<char *>(mpAlloc(dirPool, static_cast<int32_t>(hlLength + nameLength + 1)));
    if (path == nullptr) return RC_NO_MEMORY;
    std::memcpy(path, hl, hlLength);
    // No delimiter is put between the two parts, so the entry's name has to bring its own: "/home"
    // and "/src" give "/home/src". The extra byte copies the terminator.
    std::memcpy(path + hlLength, entry->name, nameLength + 1);
    if (fmSetPathName(child, path) != 0) return RC_NO_MEMORY;
    childSpec.fileSpec = child;
    int rc = walker(object, &childSpec, date);
    // Collected before the result is tested, so that the parent learns of objects sent below it
    // even when the walker failed.
    spec->anySent |= childSpec.anySent;
    if (rc != 0) return rc;
  }
  return 0;
}

// The name is copied first because EncodePattern works in place. The old pattern is freed only
// once the new one is ready, so a failed allocation leaves the previous pattern in force.
int baSetIncludePattern(BackupObj *object, const char *name) {
  size_t length = std::strlen(name);
  auto *pattern = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(length + 1)));
  if (pattern == nullptr) return RC_NO_MEMORY;
  std::memcpy(pattern, name, length + 1);
  EncodePattern(pattern, static_cast<int>(length));
  if (object->includePattern != nullptr) KVO_FREE(object->includePattern);
  object->includePattern = pattern;
  return 0;
}

// Without a pattern everything matches. If exact is 0 the name is converted to upper case in a
// local buffer, cut at UPPER_NAME_LIMIT bytes, while the pattern is used as stored: it has to be
// in upper case already for such a match to succeed.
int IsMatch(BackupObj *object, const char *name, int exact) {
  const char *pattern = object->includePattern;
  if (pattern == nullptr) return 1;
  int patternLength = static_cast<int>(std::strlen(pattern));
  if (exact) return Match(name, static_cast<int>(std::strlen(name)), pattern, patternLength);
  char upper[UPPER_NAME_LIMIT + 1];
  size_t length = strnlen(name, UPPER_NAME_LIMIT);
  std::memcpy(upper, name, length);
  upper[length] = '\0';
  nls.str.strUpper(upper);
  return Match(upper, static_cast<int>(length), pattern, patternLength);
}

int baCountExamined(BackupObj *object) {
  // The counter is raised before the test, so the ping comes one object after the limit: with a
  // limit of 100, calls 1 to 100 return 0 and call 101 resets the counter and pings. A ping that
  // fails is returned, and the callers end their loop with it.
  if (++object->examinedCount <= BA_EXAMINED_PING_LIMIT) return 0;
  object->examinedCount = 0;
  return cuPing(object->session);
}

// Returns the front end's own answer. RC_CALLBACK_CONTINUE, not 0, means go on; FilterObjList and
// ProcList stop at any other value and hand it upwards.
int baReportExamined(BackupObj *object, fileSpec_t *spec, const Attrib *attrib) {
  // Each field set once: the attributes are not cleared before the copy.
  baExaminedRecord record;
  record.kind = 1;
  record.attempts = 0;
  record.fileSpec = spec;
  if (attrib != nullptr) record.attrib = *attrib;
  else record.attrib = Attrib{};
  return baCallBack(object->callback, BA_CB_EXAMINED, &record, object->callbackData);
}

// The server's date is packed into the binding fields of the attributes: four bytes, then two,
// then one. The pieces fill offsets 0 to 6 and are copied as raw bytes, so this depends on nfDate
// being seven bytes long in that same order.
void baServerDate(const Attrib *serverAttrib, nfDate *date) {
  unsigned char bytes[sizeof(nfDate)];
  SetFour(bytes, serverAttrib->bindingWord);
  SetTwo(bytes + 4, serverAttrib->bindingHalfWord);
  bytes[6] = serverAttrib->bindingByte;
  std::memcpy(date, bytes, sizeof bytes);
}

// ---- Filters -------------------------------------------------------------------------------

int DirFilter(BackupObj *, Attrib *attrib) {
  // All four bits of the mask have to agree: 0x49 passes, since its low bit is outside the mask,
  // and 0x58 does not. A directory passed over leaves the list, so it is neither merged as a local
  // object nor entered by baWalkSubdirectories.
  return (attrib->type & 0x78) == 0x48 ? BA_FILTER_KEEP : BA_FILTER_PASS_OVER;
}

int FileFilter(BackupObj *object, Attrib *attrib) {
  const char *owner = sessionOwner(object->session);
  int position = positionOf(attrib);
  // Ownership comes before exclusion on purpose of the result: another user's excluded file gets
  // BA_FILTER_NOT_OWNER and stays in the list, whereas BA_FILTER_PASS_OVER would remove it and let
  // the merge expire its stored version.
  if (owner[0] != '\0' && position != POSITION_DFS_MOUNT && !ownedBySessionOwner(object, attrib, owner))
    return BA_FILTER_NOT_OWNER;
  // An excluded object is dropped from the list, so the merge finds it only at the server and
  // expires the stored version if its name matches.
  if ((attrib->flags & ATTRIB_FLAG_BINDING_MASK) == PB_EXCLUDED) return BA_FILTER_PASS_OVER;
  bool regular = (attrib->type & 0xF03F) == (FIO_KIND_FILE | FIO_POSITION_ORDINARY);
  bool special = kindOf(attrib) == FIO_KIND_SPECIAL;
  if (regular || special || position == POSITION_SYMLINK || position == POSITION_DFS_MOUNT) return BA_FILTER_KEEP;
  return BA_FILTER_PASS_OVER;
}

int FilterObjList(BackupObj *object, dirEntry **list, fileSpec_t *directory, baFilter_t filter) {
  fileSpec_t *reported = nullptr;
  // Holds the address of the pointer that leads to the current entry, so the head of the list is
  // unlinked in the same way as any later entry. Unlinked entries are not freed here; they belong
  // to the listing's pool.
  dirEntry **link = list;
  while (*link != nullptr) {
    dirEntry *entry = *link;
    // An entry whose attributes could not be read stays: the merge leaves
    // the server's version of it alone.
    int verdict = (entry->flags & FIO_ENTRY_UNREADABLE) ? BA_FILTER_KEEP : filter(object, &entry->attrib);
    // Kept entries are not reported here, because ProcList reports and counts them when it merges
    // the level.
    if (verdict == BA_FILTER_KEEP) {
      link = &entry->next;
      continue;
    }
    if (reported == nullptr) {
      reported = fmMPCopyFileSpec(directory->pool, directory);
      if (reported == nullptr || fmSetFileName(reported, "") != 0) return RC_NO_MEMORY;
    }
    int answer = baReportExamined(object, reported, &entry->attrib);
    if (answer != RC_CALLBACK_CONTINUE) return answer;
    int rc = baCountExamined(object);
    if (rc != 0) return rc;
    // Another user's object is not sent, and it is not gone either: it
    // stays in the list, so that the merge leaves its stored version alone.
    if (verdict == BA_FILTER_NOT_OWNER) {
      entry->flags |= FIO_ENTRY_NOT_OWNED;
      link = &entry->next;
    } else {
      *link = entry->next;
    }
  }
  return 0;
}

// ---- Decisions -------------------------------------------------------------------------------

int BackupObjToServer(BackupObj *object, BackupSpec *spec, Attrib *, Attrib *localAttrib) {
  Sess_o *sess = object->session;
  TxnList *list = object->txnList;
  fileSpec_t *fileSpec = spec->fileSpec;
  int position = positionOf(localAttrib);
  int kind = kindOf(localAttrib);
  // 1.
  const char *owner = sessionOwner(sess);
  // DirFilter does not look at owners, so directories get their owner check here. It applies only
  // when the server lacks this function and the session has an owner; the directory is then left
  // out quietly with 0, as if it had been dealt with.
  if (sess->sessTestFuncMap(sess, SERVER_FUNCTION_ENHANCED) == bFalse && owner[0] != '\0' &&
      kind == FIO_KIND_DIRECTORY && position != POSITION_SYMLINK && position != POSITION_DFS_MOUNT &&
      !ownedBySessionOwner(object, localAttrib, owner))
    return 0;
  // 2.
  switch (position) {
    case POSITION_ORDINARY:
      if (kind == FIO_KIND_FILE || kind == FIO_KIND_SPECIAL) return tlBackObj(list, TXN_KIND_FILE, fileSpec, localAttrib);
      if (kind == FIO_KIND_DIRECTORY) return tlBackObj(list, TXN_KIND_DIRECTORY, fileSpec, localAttrib);
      break;
    case POSITION_SYMLINK: return tlBackObj(list, TXN_KIND_SYMLINK, fileSpec, localAttrib);
    case POSITION_DFS_MOUNT: return tlBackObj(list, TXN_KIND_MOUNT_POINT, fileSpec, localAttrib);
    case POSITION_LOCAL_MOUNT:
    case POSITION_REMOTE_MOUNT: {
      // A mount point is sent as a plain directory. The answer RC_CALLBACK_CONTINUE after a
      // successful queueing is no error; ProcList turns it into 0 and goes on with the level.
      int rc = tlBackObj(list, TXN_KIND_DIRECTORY, fileSpec, localAttrib);
      return rc != 0 ? rc : RC_CALLBACK_CONTINUE;
    }
    default: break;
  }
  trNlsPrintf(TRACE_SRC, NL_CHECKED(BA_MSG_UNKNOWN_TYPE, static_cast<int>(localAttrib->type),
                                    static_cast<const char *>(fmGetFullName(fileSpec))));
  return RC_CALLBACK_CONTINUE;
}

int baDeleteObjOnServer(BackupObj *object, BackupSpec *spec, Attrib *serverAttrib) {
  if (serverAttrib->classId == 0) return 0;
  // The binding below changes class and copy group, so it works on a copy and the caller's
  // attributes stay as the server gave them.
  Attrib record = *serverAttrib;
  // A version whose class has no backup copy group is bound to a usable class before it is
  // expired. Directories go through pbDirBind, other objects to the default class. The rebind is
  // queued ahead of the expire, and a failed rebind prevents the expire.
  if (backupGroupOf(&record) == nullptr) {
    PolicyObject *policy = object->session->sessGetPolicy(object->session);
    if ((record.type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY && policy != nullptr) {
      pbDirBind(policy, &record, 0);
    } else if (const pmMgmtClass *fallback = defaultClass(object->session)) {
      record.managementClass = fallback;
      record.classId = fallback->id;
      if (fallback->backupGroup != nullptr) record.copyGroupId = fallback->backupGroup->id;
    }
    int rc = tlBackRebind(object->txnList, spec->fileSpec, &record, record.classId);
    if (rc != 0) return rc;
  }
  return tlBackObj(object->txnList, TXN_KIND_EXPIRE, spec->fileSpec, &record);
}

int DeleteDirOnServer(BackupObj *object, BackupSpec *spec, Attrib *serverAttrib) {
  // The pool holds the file list and the directory's specification for this call only, so expiring
  // a large tree does not pile up the lists of all its directories.
  int pool = mpCreate(BA_WALK_POOL_CHUNK_KB);
  if (pool == MEMPOOL_INVALID) return RC_NO_MEMORY;
  fileSpec_t *directory = fmMPCopyFileSpec(pool, spec->fileSpec);
  int rc = directory != nullptr ? 0 : RC_NO_MEMORY;
  size_t hlLength = std::strlen(spec->fileSpec->hl != nullptr ? spec->fileSpec->hl : "");
  size_t llLength = std::strlen(spec->fileSpec->ll != nullptr ? spec->fileSpec->ll : "");
  char *path = rc == 0 ? static_cast<char *>(mpAlloc(pool, static_cast<int32_t>(hlLength + llLength + 1))) : nullptr;
  if (rc == 0 && path == nullptr) rc = RC_NO_MEMORY;
  if (rc == 0) {
    std::memcpy(path, spec->fileSpec->hl != nullptr ? spec->fileSpec->hl : "", hlLength);
    // The directory's full path becomes the high-level part of the new specification: "/home" with
    // "/old" gives "/home/old" and an empty name. The copy includes the terminator.
    std::memcpy(path + hlLength, spec->fileSpec->ll != nullptr ? spec->fileSpec->ll : "", llLength + 1);
    if (fmSetPathName(directory, path) != 0 || fmSetFileName(directory, "") != 0) rc = RC_NO_MEMORY;
  }
  ServerDirEntry *files = nullptr;
  BackupSpec listSpec = *spec;
  listSpec.fileSpec = directory;
  if (rc == 0) rc = GetServerDirList(object, pool, &listSpec, &files);
  for (ServerDirEntry *file = files; rc == 0 && file != nullptr; file = file->next) {
    if (fmSetFileName(directory, file->name) != 0) {
      rc = RC_NO_MEMORY;
      break;
    }
    rc = baDeleteObjOnServer(object, &listSpec, &file->attrib);
  }
  mpDestroy(pool);
  if (rc != 0) return rc;
  // The directory goes last, and only if each of its files was queued. Deeper directories are not
  // handled here; expireDirectory reaches them through dtWalk.
  return baDeleteObjOnServer(object, spec, serverAttrib);
}

// One step of a sorted merge, so both lists must follow the order of fioCmpObjectName. With "/a",
// "/c" locally and "/b", "/c" at the server, "/a" is sent, "/b" is expired and "/c" is compared. A
// null name stands for a list that has run out, and *advance tells ProcList which side was used
// up.
int CompareIncr(BackupObj *object, BackupSpec *spec, int level, const char *localName, Attrib *localAttrib,
                const char *serverName, Attrib *serverAttrib, int *advance) {
  int order;
  if (localName == nullptr) order = 1;
  else if (serverName == nullptr) order = -1;
  else order = fioCmpObjectName(nullptr, localName, serverName, 0, 0, 0, FIO_COMPARE_EXACT);
  fileSpec_t *fileSpec = spec->fileSpec;
  // Only local.
  if (order < 0) {
    *advance = BA_ADVANCE_LOCAL;
    if (!spec->wholeFs && IsMatch(object, localName, 1) != 1) return 0;
    if (localAttrib == nullptr) {
      if (tracing(TR_INCR))
      trPrintf(TRACE_SRC, "CompareIncr: '%s' could not be read or is another user's; not sent\n", localName);
      return 0;
    }
    if (nameSpec(fileSpec, localName) != 0) return RC_NO_MEMORY;
    return BackupObjToServer(object, spec, nullptr, localAttrib);
  }
  // Only at the server.
  if (order > 0) {
    *advance = BA_ADVANCE_SERVER;
    bool matched = spec->wholeFs || IsMatch(object, serverName, 1) == 1;
    // The name is set even when it did not match, because expireDirectory needs it to walk what
    // lies below the directory. An unmatched file is simply left as it is.
    if (nameSpec(fileSpec, serverName) != 0) return RC_NO_MEMORY;
    if (level == BA_LEVEL_DIRECTORIES) return expireDirectory(object, spec, serverAttrib, matched);
    return matched ? baDeleteObjOnServer(object, spec, serverAttrib) : 0;
  }
  // Both.
  *advance = BA_ADVANCE_BOTH;
  return compareBoth(object, spec, localName, localAttrib, serverName, serverAttrib);
}

// Decides from the local object and the date alone. The server's versions are not consulted, so
// nothing is expired, updated or rebound here.
int ComparePartIncr(BackupObj *object, BackupSpec *spec, const char *localName, Attrib *localAttrib,
                    const nfDate *date, int *advance) {
  *advance = BA_ADVANCE_LOCAL;
  if (localAttrib == nullptr) {
    if (tracing(TR_INCR)) trPrintf(TRACE_SRC, "ComparePartIncr: '%s' could not be read; not sent\n", localName);
    return 0;
  }
  const pmBackupCopyGroup *group = backupGroupOf(localAttrib);
  if (group == nullptr) return 0;
  if (!spec->wholeFs && IsMatch(object, localName, 1) != 1) return 0;
  bool send = group->mode == PS_MODE_ABSOLUTE;
  if (!send) {
    nfDate modified{};
    fioAttrToNfdate(localAttrib, &modified, 1);
    // Only a strictly later modification counts: an object whose time equals the date of the last
    // run is skipped. Groups in absolute mode never get here and are sent whatever their date.
    send = dateCmp(&modified, date) > 0;
    if (tracing(TR_INCR)) {
      char localDate[DATE_TEXT_SIZE], localTime[DATE_TEXT_SIZE], lastDate[DATE_TEXT_SIZE], lastTime[DATE_TEXT_SIZE];
      dateFmt(&modified, localDate, localTime);
      dateFmt(date, lastDate, lastTime);
      trPrintf(TRACE_SRC, "Compare last incr %s %s vs. date of %s %s %s", lastDate, lastTime, localName, localDate,
               localTime);
      trPrintf(TRACE_SRC, send ? " = send\n" : " = skip\n");
    }
  }
  if (!send) return 0;
  if (nameSpec(spec->fileSpec, localName) != 0) return RC_NO_MEMORY;
  return BackupObjToServer(object, spec, nullptr, localAttrib);
}

// ---- Merging one level -------------------------------------------------------------------

int ProcList(BackupObj *object, BackupSpec *spec, int level, dirEntry *localList, nfDate *date, int mode) {
  if (mode < BA_MERGE_INCREMENTAL || mode > BA_MERGE_ARCHIVE) return RC_BAD_PARAMETER;
  DirTree *tree = object->tree;
  int which = level == BA_LEVEL_DIRECTORIES ? DT_NEXT_DIRECTORY : DT_NEXT_FILE;
  fileSpec_t *fileSpec = spec->fileSpec;
  dirEntry *local = localList;
  Attrib serverAttrib{};
  // Only the incremental mode reads the tree. In the other modes the server's side is empty from
  // the start and the loop runs along the local list alone.
  const char *serverName = mode == BA_MERGE_INCREMENTAL && tree != nullptr ? dtGetNext(tree, which, &serverAttrib)
                                                                          : nullptr;
  char *keptName = nullptr;
  while (local != nullptr || serverName != nullptr) {
    bool leftAlone = local != nullptr && (local->flags & (FIO_ENTRY_UNREADABLE | FIO_ENTRY_NOT_OWNED));
    // Null attributes beside a valid name mean "present, but hands off". The comparison then
    // neither sends the object nor expires the server's version, which would happen if the entry
    // were missing from the list.
    Attrib *localAttrib = local != nullptr && !leftAlone ? &local->attrib : nullptr;
    const char *localName = local != nullptr ? local->name : nullptr;
    int rc = 0;
    if (!reportedByFilter(local, serverName)) {
      // The examined record names the server's entry when there is one.
      if (nameLevelSpec(fileSpec, &keptName, serverName != nullptr ? serverName : localName) != 0)
        return RC_NO_MEMORY;
      int answer = baReportExamined(object, fileSpec, serverName != nullptr ? &serverAttrib : localAttrib);
      if (answer != RC_CALLBACK_CONTINUE) return answer;
      rc = baCountExamined(object);
      if (rc != 0) return rc;
    }
    int advance = BA_ADVANCE_BOTH;
    if (mode == BA_MERGE_INCREMENTAL)
      rc = CompareIncr(object, spec, level, localName, localAttrib, serverName,
                       serverName != nullptr ? &serverAttrib : nullptr, &advance);
    else if (mode == BA_MERGE_BY_DATE)
      rc = ComparePartIncr(object, spec, localName, localAttrib, date, &advance);
    else
      rc = CompareSel(object, spec, localName, localAttrib, nullptr, nullptr, 1, level, date, &advance);
    // A type the engine does not send was traced; the level goes on.
    if (rc == RC_CALLBACK_CONTINUE) rc = 0;
    if (rc != 0) return rc;
    // Both sides move on only after the decision, since dtGetNext writes the next entry into the
    // same serverAttrib that the comparison has just used.
    if (advance != BA_ADVANCE_SERVER && local != nullptr) local = local->next;
    if (advance != BA_ADVANCE_LOCAL && serverName != nullptr) serverName = dtGetNext(tree, which, &serverAttrib);
    SwitchProcess();
  }
  return 0;
}

// ---- The walk ----------------------------------------------------------------------------------

int PrivIncrFileSpace(BackupObj *object, BackupSpec *spec, nfDate *date) {
  // 1. The two pools and their copies of the specification.
  int dirPool = mpCreate(BA_WALK_POOL_CHUNK_KB);
  // Each of these steps runs only if the one before it succeeded, so any failure shows up as a
  // null objSpec and becomes one RC_NO_MEMORY. The pools that were made are still destroyed at the
  // end, as each is tested on its own.
  int objPool = dirPool != MEMPOOL_INVALID ? mpCreate(BA_WALK_POOL_CHUNK_KB) : MEMPOOL_INVALID;
  fileSpec_t *dirSpec = objPool != MEMPOOL_INVALID ? fmMPCopyFileSpec(dirPool, spec->fileSpec) : nullptr;
  fileSpec_t *objSpec = dirSpec != nullptr ? fmMPCopyFileSpec(objPool, spec->fileSpec) : nullptr;
  int rc = objSpec != nullptr && poolReserveAvailable() ? 0 : RC_NO_MEMORY;
  if (rc != 0 && tracing(TR_INCR)) trPrintf(TRACE_SRC, "PrivIncrFileSpace: no pool for '%s'\n", spec->fileSpec->hl);
  // 2.
  if (rc == 0 && spec->hasWildcards && fmSetFileName(objSpec, "") != 0) rc = RC_NO_MEMORY;
  // 3.
  dirEntry *directories = nullptr;
  dirEntry *objects = nullptr;
  bool skip = false;
  if (rc == 0) {
    rc = listDirectory(object, spec, dirPool, objPool, dirSpec, objSpec, &directories, &objects);
    // The value 1 is a message from listDirectory and not an error. It must be cleared here, or it
    // would end the walk of all directories above.
    if (rc == 1) {
      skip = true;
      rc = 0;
    }
  }
  // 4. The filters report with the directory as its own name.
  if (rc == 0 && !skip) rc = FilterObjList(object, &directories, dirSpec, DirFilter);
  if (rc == 0 && !skip) rc = FilterObjList(object, &objects, dirSpec, FileFilter);
  // 5 to 7.
  int treePool = object->tree != nullptr ? object->tree->filePool : MEMPOOL_INVALID;
  if (rc == 0 && !skip) rc = mergeDirectory(object, spec, date, objPool, dirSpec, objSpec, directories, objects);
  if (object->tree != nullptr && object->tree->filePool != treePool) (void)dtChgMemPool(object->tree, treePool);
  // Destroyed before the descent, so a deep walk keeps one pool for each level and not two. The
  // directory list and the child paths are in dirPool, which therefore has to outlive the
  // recursion.
  if (objPool != MEMPOOL_INVALID) mpDestroy(objPool);
  // 8.
  if (rc == 0 && !skip && spec->subdirs)
    rc = baWalkSubdirectories(object, spec, date, dirPool, directories, PrivIncrFileSpace);
  if (dirPool != MEMPOOL_INVALID) mpDestroy(dirPool);
  return rc;
}

// ---- The drivers --------------------------------------------------------------------------------

namespace {

// Steps 1 to 3 of both drivers.
int prepareOperand(BackupObj *object, BackupSpec *spec) {
  fileSpec_t *fileSpec = spec->fileSpec;
  bool partial = fileSpec->longNameInfo == LONG_NAME_PARTIAL || fileSpec->longNameInfo == LONG_NAME_ALTERNATE;
  if ((partial && !spec->wholeFs) || spec->filesOnly || spec->dirsOnly) {
    if (partial) {
      // Written into the caller's own specification, so the later tests for LONG_NAME_ALTERNATE
      // see the new value. Alternate handling remains only for a whole file space without
      // filesOnly or dirsOnly.
      fileSpec->longNameInfo = LONG_NAME_SWAPPED;
      fileSpec->renameToNameSpace = fileSpec->nameSpace;
    }
  }
  tlSetTxnType(object->txnList, TXN_TYPE_INCREMENTAL);
  int rc = tlInit(object->txnList);
  if (rc != 0) return rc;
  return PrepareSystemDrive(object, spec, 0);
}

// Step 5: the base directory. 0 to go on (*ended set when the operation
// ends here), or the error.
int processBase(BackupObj *object, BackupSpec *spec, nfDate *date, bool *ended) {
  *ended = false;
  if (!spec->matchAll || spec->wholeFs || spec->filesOnly || spec->atFsRoot) return 0;
  // The base directory has to match whatever name the operand carries. processParents sets the
  // operand's own pattern afterwards.
  int rc = baSetIncludePattern(object, "*");
  if (rc != 0) return rc;
  BackupSpec copy = *spec;
  int advance = BA_ADVANCE_BOTH;
  // The missing-parent handling is switched on for the base alone and put back before the result
  // is tested, so that an error does not leave it changed.
  tlSetSparseTree(object->txnList, 1);
  rc = ProcBase(object, &copy, date, &advance);
  tlSetSparseTree(object->txnList, spec->sparseTree);
  if (rc != 0) return rc;
  // Only the full incremental can end here: the base exists at the server but not locally, and
  // runIncremental then closes the transaction list without a walk.
  if (date == nullptr && advance == BA_ADVANCE_SERVER) {
    *ended = true;
    return 0;
  }
  return tlFlush(object->txnList);
}

// Steps 6 and 7: the operand's missing parents and its include pattern.
int processParents(BackupObj *object, BackupSpec *spec, bool flush) {
  if (spec->wholeFs) return baSetIncludePattern(object, "*");
  int rc = baSetIncludePattern(object, "*");
  if (rc != 0) return rc;
  // The solver works on a copy, so the operand's specification stays intact for the walk. The copy
  // is freed before the result is tested, on success and failure alike.
  fileSpec_t *copy = fmFileSpecDup(spec->fileSpec);
  if (copy == nullptr) return RC_NO_MEMORY;
  tlSetSparseTree(object->txnList, 1);
  rc = tlSolveSparseTree(object->txnList, object->session, copy, TL_SOLVE_BACKUP, nullptr);
  tlSetSparseTree(object->txnList, spec->sparseTree);
  fmDeleteFileSpec(copy);
  if (rc == 0 && flush) rc = tlFlush(object->txnList);
  if (rc != 0) return rc;
  // Set last, because the parents had to be solved under "*". From here on the walk matches names
  // against the operand.
  return baSetIncludePattern(object, spec->fileSpec->ll != nullptr ? spec->fileSpec->ll : "");
}

// The walk sends every directory before its entries when it merges the
// directory levels; the missing-parent solver would then ask the server for
// directories queued but not yet committed and send them a second time.
void setWalkSparseFlag(BackupObj *object, const BackupSpec *spec) {
  // With filesOnly the directory levels are not merged, so nothing sends the parents ahead of the
  // files and the operand's own setting stays in force.
  tlSetSparseTree(object->txnList, spec->filesOnly ? spec->sparseTree : 0);
}

// The walk, when everything before it went well, and the end of the
// transaction list: tlEnd after the walk, tlAbort after an error.
int walkAndEnd(BackupObj *object, BackupSpec *spec, nfDate *date, int rc) {
  // An error from an earlier step is passed in through rc, so that there is a single place where
  // the list is either ended or aborted. Only lack of memory is reported to the front end from
  // here; other errors are just returned.
  if (rc == 0) {
    setWalkSparseFlag(object, spec);
    rc = PrivIncrFileSpace(object, spec, date);
    tlSetSparseTree(object->txnList, spec->sparseTree);
  }
  if (rc != 0) {
    if (rc == RC_NO_MEMORY) reportWalkFailure(object, rc);
    tlAbort(object->txnList);
    return rc;
  }
  return tlEnd(object->txnList);
}

// Steps 4 to 11 of the full incremental.
int runIncremental(BackupObj *object, BackupSpec *spec) {
  bool ended = false;
  int rc = processBase(object, spec, nullptr, &ended);
  if (rc == 0 && ended) return tlEnd(object->txnList);
  if (rc == 0) rc = processParents(object, spec, false);
  // 8.
  if (rc == 0) rc = FillDirTree(object, INV_DIRECTORIES, spec);
  if (rc == 0 && (tracing(TR_DIRDETAIL) || tracing(TR_DIROPS))) {
    trPrintf(TRACE_SRC, "\nBuilt the following directory tree...\n");
    dtPrintDirTree(object->tree);
  }
  // 9.
  if (rc == 0 && spec->doRoot) rc = ProcRoot(object, spec, &spec->anySent, nullptr, BA_INCREMENTAL, nullptr);
  if (rc == 0 && spec->doRoot) rc = ProcNDSSchema(object, spec, nullptr, BA_INCREMENTAL, nullptr);
  // 10.
  if (rc == 0 && spec->inventoryMode == 1) {
    bool alternate = spec->fileSpec->longNameInfo == LONG_NAME_ALTERNATE;
    // Alternate names are switched off only while the files are loaded, and switched on again
    // before the result is examined.
    if (alternate) dtSetUseAltName(object->tree, 0);
    rc = FillDirTree(object, INV_FILES, spec);
    if (alternate) dtSetUseAltName(object->tree, 1);
    if (rc == RC_NO_MEMORY) {
      // When the files of the whole operand do not fit into memory, the run goes on in mode 2, in
      // which mergeDirectory fetches them for one directory at a time. The new mode stays in the
      // specification, so expireDirectory follows it too.
      spec->inventoryMode = 2;
      rc = 0;
    }
  }
  // 11.
  return walkAndEnd(object, spec, nullptr, rc);
}

}  // namespace

int baIncremental(BackupObj *object, BackupSpec *spec) {
  baObserveSpec(spec);
  int rc = prepareOperand(object, spec);
  if (rc != 0) return rc;
  // 4.
  object->tree = dtCreate(spec->fileSpec->fsID, spec->fileSpec->fs);
  if (object->tree == nullptr) return RC_NO_MEMORY;
  rc = runIncremental(object, spec);
  // 12.
  dtDestroy(object->tree);
  // The pointer is cleared because ProcList and PrivIncrFileSpace take a non-null tree for a
  // usable one. The tree lives from here back to dtCreate, across the end or abort of the
  // transaction list.
  object->tree = nullptr;
  return rc;
}

// Creates no tree, since the merge by date does not look at the server's side. The steps are
// chained through rc and walkAndEnd is called in any case, so an error in any of them leads to
// tlAbort.
int baPartIncremental(BackupObj *object, BackupSpec *spec, nfDate *date) {
  baObserveSpec(spec);
  int rc = prepareOperand(object, spec);
  bool ended = false;
  if (rc == 0) rc = processBase(object, spec, date, &ended);
  if (rc == 0) rc = processParents(object, spec, true);
  if (rc == 0 && spec->doRoot) rc = ProcRoot(object, spec, &spec->anySent, date, BA_INCR_BY_DATE, nullptr);
  if (rc == 0 && spec->doRoot) rc = ProcNDSSchema(object, spec, date, BA_INCR_BY_DATE, nullptr);
  return walkAndEnd(object, spec, date, rc);
}
