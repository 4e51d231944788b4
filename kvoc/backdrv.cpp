// The backup command drivers: INCREMENTAL (and its ALL-LOCAL and DOMAIN
// forms) and the file-space preparation that every backup operand goes
// through. Each driver signs on, checks the node's policy, turns each
// operand into a file specification, makes sure that its file space is
// known to the server and hands the work to the engine with the progress
// callback of backprog.h.

#include <cstdio>
#include <cstring>

#include "backobj.h"
#include "backprog.h"
#include "corrtable.h"
#include "fileio.h"
#include "filespec.h"
#include "fsregister.h"
#include "incremental.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "mem.h"
#include "mempool.h"
#include "mounttab.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "operands.h"
#include "options.h"
#include "policy.h"
#include "session.h"
#include "signon.h"
#include "strutil.h"
#include "trace.h"

namespace {

enum {
  MOUNT_POOL_CHUNK_KB = 5,
  FS_FUNCTION_LONG_NAMES = 12,
  LONG_NAME_INFO_NONE = 5,
  TSA_TYPE_WHOLE_FILE_SPACE = 7,
  WALK_FAST = 1,
  WALK_SLOW = 2,
  FSNAME_SIZE = FS_NAME_BUFFER_SIZE,
};

const char *text(const char *value) { return value != nullptr ? value : ""; }
bool empty(const char *value) { return value == nullptr || value[0] == '\0'; }

// What every backup driver makes before its operand loop and frees after it.
struct BackupRun {
  BackupStatus status;
  bool statusMade = false;
  BackupObj *object = nullptr;
  corrCTable *clientTable = nullptr;
  int pool = -1;
  MountEntry *mounts = nullptr;
};

void endRun(BackupRun &run) {
  if (run.pool >= 0) mpDestroy(run.pool);
  run.pool = -1;
  delete_CorrCTable(run.clientTable);
  run.clientTable = nullptr;
  if (run.object != nullptr) baDeleteBackupObj(run.object);
  run.object = nullptr;
  if (run.statusMade) cgCleanupBackupStatus(&run.status);
  run.statusMade = false;
}

// Steps 7 and 8 of the common set-up: 0, -1 or 102 (after ProcessError2).
int beginRun(Sess_o *sess, BackupRun &run) {
  // 7.
  if (cgInitBackupStatus(&run.status) != 0) {
    ProcessError2(RC_NO_MEMORY, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return -1;
  }
  run.statusMade = true;
  run.object = baNewBackupObj(sess, BackNotifyFunc, &run.status);
  if (run.object == nullptr) {
    endRun(run);
    ProcessError2(RC_NO_MEMORY, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return -1;
  }
  // 8.
  run.clientTable = new_CorrCTable();
  if (run.clientTable == nullptr) {
    endRun(run);
    ProcessError2(RC_NO_MEMORY, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return -1;
  }
  run.pool = mpCreate(MOUNT_POOL_CHUNK_KB);
  if (run.pool < 0 || fsGetMountEntries(&run.mounts, run.pool) != 0 ||
      run.clientTable->ctGetTable(run.clientTable, 1) != 0) {
    endRun(run);
    ProcessError2(RC_NO_MEMORY, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return RC_NO_MEMORY;
  }
  return 0;
}

// Step 4: the policy must hold the copy group the operation stores into.
bool policyAllows(Sess_o *sess, bool archive) {
  PolicyObject *policy = sessGetPolicy(sess);
  pmPolicySetHeader *header = policy != nullptr ? psqGetPolHdr(policy, 0) : nullptr;
  if (header != nullptr && (archive ? header->archiveGroupReceived : header->backupGroupReceived)) return true;
  if (archive)
    nlfprintf(stderr, NL_CHECKED(1264));
  else
    nlfprintf(stderr, NL_CHECKED(1263));
  return false;
}

// An operand that names a file space and nothing below it. The parse gives
// such an operand ("/home") the low-level name "/*", as it gives one that
// names the directory's contents ("/home/" or "/home/*"), so the operand's
// own text tells them apart: the file space's name ends it, not a
// delimiter or a pattern. The root's name is its delimiter.
bool namesWholeFileSpace(const fileSpec_t *spec, const char *operand) {
  if (spec->tsaType == TSA_TYPE_WHOLE_FILE_SPACE) return true;
  if (!empty(spec->hl)) return false;
  if (empty(spec->ll)) return true;
  char allFiles[3] = {spec->dirDelimiter, '*', '\0'};
  if (std::strcmp(spec->ll, allFiles) != 0 || empty(operand)) return false;
  if (std::strcmp(text(spec->fs), spec->dirDelimiterText) == 0)
    return std::strcmp(operand, spec->dirDelimiterText) == 0;
  char last = operand[std::strlen(operand) - 1];
  return last != spec->dirDelimiter && last != '*';
}

bool holdsWildcards(fileSpec_t *spec) {
  const char *full = fmGetFullName(spec);
  return full != nullptr && clmAnyWildCards(full, static_cast<int>(std::strlen(full))) != 0;
}

// The words of the backup specification that INCREMENTAL sets.
void setIncrementalWords(BackupSpec &backup, fileSpec_t *spec, const clientOptions *values, char *fsName,
                         bool whole) {
  const kvocControlBlock *cb = &kvocCB;
  bool wildcards = holdsWildcards(spec);
  char allFiles[3] = {spec->dirDelimiter, '*', '\0'};
  backup.matchAll = whole || (wildcards && std::strcmp(text(spec->ll), allFiles) == 0);
  backup.hasWildcards = whole || wildcards;
  backup.subdirs = whole || values->subdir == 1;
  backup.doRoot = whole || cb->volInformation;
  backup.dirsOnly = cb->dirsOnly;
  backup.filesOnly = cb->filesOnly;
  if (wildcards && !backup.matchAll && !cb->dirsOnly) backup.filesOnly = 1;
  backup.sparseTree = backup.filesOnly;
  backup.wholeFs = whole;
  backup.atFsRoot = empty(spec->hl) && !empty(spec->ll);
  backup.inventoryMode = whole && !values->slowIncr ? WALK_FAST : WALK_SLOW;
  backup.callerData = fsName;
}

// Step 6 of an INCREMENTAL operand: the object (or, for a pattern, its
// directory) must exist.
bool operandExists(const fileSpec_t *spec, bool wildcards) {
  fileSpec_t *copy = fmFileSpecDup(spec);
  if (copy == nullptr) return false;
  if (wildcards) fmSetFileName(copy, "");
  bool exists = fioCheckFileAccess(copy, 0) == 0;
  fmDeleteFileSpec(copy);
  return exists;
}

// A result that ends the operand loop.
bool endsLoop(int rc, bool incremental) {
  return (rc >= 1 && rc <= 50) || rc == 69 || (incremental && rc == RC_ABORT_BY_USER);
}

struct OperandList {
  char **operands;
  int count;
  const DomainEntry *domain;  // the DOMAIN entries when there is no operand
};

// Steps 2 to 10 of one INCREMENTAL operand: true when it counts as failed.
// *stop is set when no further operand may run.
bool incrementalOperand(Sess_o *sess, BackupRun &run, const char *operand, bool fromDomain, bool *stop) {
  kvocControlBlock *cb = &kvocCB;
  clientOptions *values = sessGetOptions(sess);
  // 2.
  fileSpec_t *spec = parseBackOperand(operand);
  if (spec == nullptr || empty(spec->fs)) {
    if (spec != nullptr) fmDeleteFileSpec(spec);
    if (fromDomain && optFSNotAllLocal(optionObjectP, operand) == 0) return false;
    nlfprintf(stderr, NL_CHECKED(1071, operand));
    return true;
  }
  // 3.
  if (cb->verbose) {
    std::fputs("\n", stdout);
    if (cb->incrByDate)
      nlprintf(NL_CHECKED(11157, operand));
    else
      nlprintf(NL_CHECKED(11153, operand));
  }
  bool whole = namesWholeFileSpace(spec, operand);
  // 4.
  char fsName[FSNAME_SIZE] = "";
  if (PrepareFilespace(sess, run.clientTable, cb->serverTable, spec, fsName, operand) != 0) {
    fmDeleteFileSpec(spec);
    return true;
  }
  // 5.
  fmSetMountEntry(spec, run.mounts);
  BackupSpec backup = baInitDefaultSpec(spec, BA_INCREMENTAL);
  setIncrementalWords(backup, spec, values, fsName, whole);
  // 6.
  if (!operandExists(spec, holdsWildcards(spec))) {
    nlfprintf(stderr, NL_CHECKED(1087, operand));
    fmDeleteFileSpec(spec);
    return true;
  }
  run.status.failedObjects = 0;
  // 7.
  int rc = 0;
  if (backup.wholeFs) rc = fsIncrDateUpdate(sess, spec->fsID, fsName, FS_DATE_BACKUP_START, nullptr);
  // 8.
  if (rc == 0) {
    if (cb->incrByDate) {
      nfDate since{};
      _CorrSInfo *entry = cb->serverTable->ctFindItem(cb->serverTable, spec->fsID, fsName);
      if (entry != nullptr) since = cb->serverTable->ctGetBackCompleteDate(cb->serverTable, entry);
      backup.backType = BA_INCR_BY_DATE;
      rc = baPartIncremental(run.object, &backup, &since);
    } else {
      rc = baIncremental(run.object, &backup);
    }
  }
  // 9.
  bool failed = false;
  if (rc == 0) {
    // Only directories or only files leave the others as they were: a
    // backup by date must not start from this one's completion.
    bool complete = backup.wholeFs && !backup.dirsOnly && !backup.filesOnly;
    if (complete) rc = fsIncrDateUpdate(sess, spec->fsID, fsName, FS_DATE_BACKUP_COMPLETE, nullptr);
    if (rc == 0 && run.status.failedObjects == 0) {
      if (cb->verbose) nlprintf(NL_CHECKED(11145, operand));
    } else if (rc == 0) {
      nlfprintf(stderr, NL_CHECKED(1802, operand, run.status.failedObjects));
      failed = true;
    }
  }
  // 10.
  if (rc != 0) {
    if (!kvcInterruptPending()) ProcessError2(rc, sess, operand, nullptr, nullptr, 0, TRACE_SRC);
    failed = true;
    *stop = endsLoop(rc, true);
  }
  fmDeleteFileSpec(spec);
  return failed;
}

// The words of the backup specification that SELECTIVE and ARCHIVE set.
void setSelectiveWords(BackupSpec &backup, fileSpec_t *spec, const clientOptions *values, bool archive) {
  const kvocControlBlock *cb = &kvocCB;
  bool wildcards = holdsWildcards(spec);
  char allFiles[3] = {spec->dirDelimiter, '*', '\0'};
  backup.matchAll = wildcards && std::strcmp(text(spec->ll), allFiles) == 0;
  backup.hasWildcards = wildcards;
  backup.subdirs = values->subdir == 1;
  backup.doRoot = cb->volInformation || empty(spec->hl);
  backup.dirsOnly = cb->dirsOnly;
  backup.filesOnly = cb->filesOnly;
  if (wildcards && !backup.matchAll && !cb->dirsOnly) backup.filesOnly = 1;
  backup.sparseTree = archive ? 1 : backup.filesOnly;
  if (archive) {
    backup.description = cb->description;
    backup.deleteFiles = cb->deleteFiles;
  }
  backup.atFsRoot = empty(spec->hl);
}

// A SELECTIVE or ARCHIVE operand that names only a file space: the root
// (or a share) takes the files of its top directory; any other is refused.
bool acceptsFileSpaceOnly(fileSpec_t *spec, const char *operand) {
  if (!namesWholeFileSpace(spec, operand)) return true;
  bool root = std::strcmp(text(spec->fs), spec->dirDelimiterText) == 0;
  if (!root && !spec->fsIsUncName) return false;
  char allFiles[3] = {spec->dirDelimiter, '*', '\0'};
  return fmSetFileName(spec, allFiles) == 0;
}

enum OperandOutcome { OPERAND_DONE, OPERAND_FAILED, OPERAND_END_LOOP, OPERAND_END_COMMAND };

// Steps 1 to 6 of one SELECTIVE or ARCHIVE operand.
OperandOutcome selectiveOperand(Sess_o *sess, BackupRun &run, const char *operand, bool archive) {
  kvocControlBlock *cb = &kvocCB;
  clientOptions *values = sessGetOptions(sess);
  // 1. and 2.
  fileSpec_t *spec = parseBackOperand(operand);
  if (spec == nullptr || empty(spec->fs) || !acceptsFileSpaceOnly(spec, operand)) {
    if (spec != nullptr) fmDeleteFileSpec(spec);
    nlfprintf(stderr, NL_CHECKED(1081, operand));
    return archive ? OPERAND_END_COMMAND : OPERAND_FAILED;
  }
  // 3.
  char fsName[FSNAME_SIZE] = "";
  if (PrepareFilespace(sess, run.clientTable, cb->serverTable, spec, fsName, operand) != 0) {
    fmDeleteFileSpec(spec);
    return OPERAND_FAILED;
  }
  // 4.
  fmSetMountEntry(spec, run.mounts);
  BackupSpec backup = baInitDefaultSpec(spec, archive ? BA_ARCHIVE : BA_SELECTIVE);
  setSelectiveWords(backup, spec, values, archive);
  cb->noFailure = 1;
  run.status.failedObjects = 0;
  int rc = baSelective(run.object, &backup);
  fmDeleteFileSpec(spec);
  // 5.
  if (rc == 0) {
    bool matched = backup.anySent != 0;
    if (matched && cb->noFailure) {
      if (cb->verbose) {
        if (archive)
          nlprintf(NL_CHECKED(11330, operand));
        else
          nlprintf(NL_CHECKED(11331, operand));
      }
      return OPERAND_DONE;
    }
    if (!matched) nlfprintf(stderr, NL_CHECKED(1092, "", "", ""));
    if (archive)
      nlfprintf(stderr, NL_CHECKED(1803, operand));
    else
      nlfprintf(stderr, NL_CHECKED(1804, operand));
    return matched ? OPERAND_FAILED : OPERAND_DONE;
  }
  // 6.
  if (!kvcInterruptPending()) ProcessError2(rc, sess, fsName, nullptr, nullptr, 0, TRACE_SRC);
  return endsLoop(rc, false) ? OPERAND_END_LOOP : OPERAND_FAILED;
}

// SELECTIVE and ARCHIVE.
int selectiveDriver(Sess_o *sess, bool archive) {
  kvocControlBlock *cb = &kvocCB;
  // 2.
  if (cb->verbose) {
    if (archive)
      nlprintf(NL_CHECKED(11147));
    else
      nlprintf(NL_CHECKED(11149));
  }
  if (cb->operandCount == 0) {
    nlfprintf(stderr, NL_CHECKED(1079));
    return -1;
  }
  // 3.
  int rc = CheckSession(sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return 1;
  }
  // 4.
  if (!policyAllows(sess, archive)) return -1;
  // 5.
  if (archive && cb->description[0] == '\0') {
    char description[ARCH_DESCRIPTION_SIZE];
    GenDefaultArchDescription(description);
    strCopyBounded(cb->description, sizeof cb->description, description);
  }
  // 7. and 8.
  BackupRun run;
  rc = beginRun(sess, run);
  if (rc != 0) return rc;
  bool anyFailed = false;
  for (int index = 0; index < cb->operandCount; ++index) {
    OperandOutcome outcome = selectiveOperand(sess, run, cb->operands[index], archive);
    if (outcome == OPERAND_END_COMMAND) {
      endRun(run);
      return -1;
    }
    if (outcome != OPERAND_DONE) anyFailed = true;
    if (outcome == OPERAND_END_LOOP) break;
  }
  endRun(run);
  return anyFailed ? 4 : 0;
}

}  // namespace

int PrepareFilespace(Sess_o *sess, corrCTable *clientTable, corrSTable_t *serverTable, fileSpec_t *spec,
                     char *fsName, const char *operand) {
  clientOptions *values = sessGetOptions(sess);
  // 1.
  if (!sessTestFuncMap(sess, FS_FUNCTION_LONG_NAMES)) fmSetLongNameInfo(spec, LONG_NAME_INFO_NONE);
  // 2.
  uint32_t corrCID = 0;
  int rc = clientTable->ctCheckAddFileSpace(clientTable, spec, &corrCID);
  if (rc == RC_NAME_PROBLEM) {
    nlprintf(NL_CHECKED(1134, text(spec->fs)));
    return -1;
  }
  if (rc != 0) {
    ProcessError2(rc, sess, text(spec->fs), nullptr, nullptr, 0, TRACE_SRC);
    return -1;
  }
  _CorrCInfo *entry = clientTable->ctFindItem(clientTable, corrCID, nullptr, nullptr);
  if (entry == nullptr) {
    nlprintf(NL_CHECKED(1134, text(spec->fs)));
    return -1;
  }
  // 3. No file system of this platform is a cluster disk.
  bool clusterDisk = clientTable->ctIsClusterDisk(clientTable, entry) != 0;
  bool clusterNode = values != nullptr && values->bClusterNode;
  if (clusterNode && !clusterDisk) {
    nlprintf(NL_CHECKED(1152, text(spec->fs)));
    return -1;
  }
  if (!clusterNode && clusterDisk) {
    nlprintf(NL_CHECKED(1154, text(spec->fs)));
    return -1;
  }
  // 4. The entry carries no not-mounted marking on this platform.
  // 5.
  const char *name = clientTable->ctGetFilespaceName(clientTable, entry);
  char noName[NL_MSG_BUFFER_SIZE] = "";
  nlsprintf(noName, NL_CHECKED(11308));
  if (empty(name) || std::strcmp(name, noName) == 0) {
    nlprintf(NL_CHECKED(1072, text(spec->fs)));
    return -1;
  }
  // 6.
  strCopyBounded(fsName, FSNAME_SIZE, name);
  trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(21953, operand, text(spec->fs), text(spec->hl), text(spec->ll)));
  // 7.
  uint32_t fsID = 0;
  rc = ctTempSetFromNode(serverTable, sess, sessGetString(sess, SESS_KEY_NODE));
  if (rc == 0) rc = serverTable->ctCheckAddFileSpace(serverTable, fsName, 0, &fsID, spec);
  if (rc != 0) {
    ProcessError2(rc, sess, fsName, nullptr, nullptr, 0, TRACE_SRC);
    return -1;
  }
  // 8.
  fmSetfsID(spec, fsID);
  fmSetCorrEntry(spec, entry);
  // 9. A name with a path in it is split again at its last delimiter.
  if (spec->tsaType == 0 && fmCountDelimiters(text(spec->ll), spec->dirDelimiter) >= 2) {
    const char *last = std::strrchr(spec->ll, spec->dirDelimiter);
    size_t pathLength = static_cast<size_t>(last - spec->ll);
    char path[PS_PATH_SIZE];
    char tail[PS_PATH_SIZE];
    std::snprintf(tail, sizeof tail, "%s", last);
    std::snprintf(path, sizeof path, "%s%.*s", text(spec->hl), static_cast<int>(pathLength), spec->ll);
    if (fmSetPathName(spec, path) != 0 || fmSetFileName(spec, tail) != 0) return -1;
  }
  return 0;
}

int KvcIncrBack(Sess_o *sess) {
  kvocControlBlock *cb = &kvocCB;
  // 1.
  clientOptions *values = sessGetOptions(sess);
  // 3.
  int rc = CheckSession(sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return 1;
  }
  // 4.
  if (!policyAllows(sess, false)) return -1;
  // 6.
  OperandList list{cb->operands, cb->operandCount, nullptr};
  if (list.count == 0) {
    bool allLocal = values->allLocal || values->domainList == nullptr || optRefreshLocal(optionObjectP);
    if (allLocal && optGetLocalFS(optionObjectP) != 0) return -1;
    list.domain = values->domainList;
    if (list.domain == nullptr) {
      nlfprintf(stderr, NL_CHECKED(1149));
      return 1;
    }
  }
  if (Trace[TR_GENERAL]) {
    int count = list.count;
    if (list.domain != nullptr)
      for (const DomainEntry *entry = list.domain; entry != nullptr; entry = entry->next) ++count;
    trNlsPrintf(TRACE_SRC, NL_CHECKED(21950, count));
    int index = 0;
    for (; index < list.count; ++index) trNlsPrintf(TRACE_SRC, NL_CHECKED(21951, index + 1, list.operands[index]));
    for (const DomainEntry *entry = list.domain; entry != nullptr; entry = entry->next)
      trNlsPrintf(TRACE_SRC, NL_CHECKED(21951, ++index, static_cast<const char *>(entry->name)));
  }
  // 7. and 8.
  BackupRun run;
  rc = beginRun(sess, run);
  if (rc != 0) return rc;
  bool anyFailed = false;
  bool stop = false;
  int index = 0;
  const DomainEntry *entry = list.domain;
  while (!stop) {
    const char *operand = nullptr;
    if (index < list.count) {
      operand = list.operands[index++];
    } else if (entry != nullptr) {
      operand = entry->name;
      entry = entry->next;
    } else {
      break;
    }
    // 1.
    if (!sessIsSignedOn(sess)) {
      endRun(run);
      return 1;
    }
    if (incrementalOperand(sess, run, operand, list.domain != nullptr, &stop)) anyFailed = true;
  }
  endRun(run);
  return anyFailed ? 4 : 0;
}

int KvcSelBack(Sess_o *sess) { return selectiveDriver(sess, false); }

int KvcArchive(Sess_o *sess) { return selectiveDriver(sess, true); }
