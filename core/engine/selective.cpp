// Selective backup and archive: the driver, the walk of the local
// directories and the per-object decision (see incremental.h).
//
// No server inventory is loaded and no filter runs: every local object
// that matches the operand goes to the transaction list, which refuses what
// the policy or the owner rule does not allow (code 66) and sends missing
// parent directories first.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "fileio.h"
#include "kvtypes.h"
#include "mempool.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "session.h"
#include "statlink.h"
#include "strutil.h"
#include "trace.h"
#include "txnlist.h"
#include "incremental.h"

namespace {

constexpr int POSITION_ORDINARY = 1;
constexpr int POSITION_SYMLINK = 2;
constexpr int POSITION_DFS_MOUNT = 5;
constexpr int POSITION_LINK_LOOP = 6;
constexpr uint16_t TYPE_NOT_SENDABLE = 0x80;
constexpr uint16_t TYPE_PLAIN_DIRECTORY = 0x0A;  // ordinary position, directory kind
constexpr int QUEUE_RESULT_QUIET = 814;          // a queueing result not worth a trace line
// Operation kinds given to the listing, and with them the binding rules.
constexpr int LIST_SELECTIVE = 0;
constexpr int LIST_ARCHIVE = FIO_LIST_ARCHIVE;

int positionOf(const Attrib *attrib) { return (attrib->type & FIO_POSITION_MASK) >> 3; }

bool archiving(const BackupSpec *spec) { return spec->backType == BA_ARCHIVE; }

const char *textOf(const char *text) { return text != nullptr ? text : ""; }

// The request kind of a sendable object.
uint32_t selectiveKind(const Attrib *attrib) {
  int position = positionOf(attrib);
  if (position == POSITION_SYMLINK) return TXN_KIND_SYMLINK;
  if (position == POSITION_DFS_MOUNT) return TXN_KIND_MOUNT_POINT;
  if ((attrib->type & 0x3F) == TYPE_PLAIN_DIRECTORY) return TXN_KIND_DIRECTORY;
  return TXN_KIND_FILE;
}

uint32_t archiveKind(const Attrib *attrib, bool deleteFiles) {
  if ((attrib->type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY && positionOf(attrib) != POSITION_SYMLINK)
    return TXN_KIND_ARCHIVE_DIRECTORY;
  if (positionOf(attrib) == POSITION_SYMLINK)
    return deleteFiles ? TXN_KIND_ARCHIVE_SYMLINK_DELETED : TXN_KIND_ARCHIVE_SYMLINK;
  return deleteFiles ? TXN_KIND_ARCHIVE_DELETED : TXN_KIND_ARCHIVE;
}

// An object the listing marked with 118 (a link loop) is reported with
// code 66; the callback's answer does not stop the walk.
void reportLinkLoop(BackupObj *object, fileSpec_t *spec, const Attrib *attrib) {
  TxnBlock item{};
  item.kind = TXN_KIND_FILE;
  item.attempts = 0;
  item.fileSpec = spec;
  item.attrib = *attrib;
  item.rc = RC_LINK_LOOP;
  (void)baCallBack(object->callback, BA_CB_FAILED, &item, object->callbackData);
}

// ---- The walk of one directory ----------------------------------------------------------

struct WalkPools {
  int directories = MEMPOOL_INVALID;
  int objects = MEMPOOL_INVALID;
  ~WalkPools() {
    if (objects != MEMPOOL_INVALID) mpDestroy(objects);
    if (directories != MEMPOOL_INVALID) mpDestroy(directories);
  }
};

// Step 4: the listing. 0 with the chains, 1 when the directory is skipped,
// or the error.
int listSelective(BackupObj *object, BackupSpec *spec, const WalkPools &pools, fileSpec_t *dirSpec,
                  fileSpec_t *objSpec, dirEntry **directories, dirEntry **objects) {
  PolicyObject *policy = object->session->sessGetPolicy(object->session);
  int operation = archiving(spec) ? LIST_ARCHIVE : LIST_SELECTIVE;
  const char *operandName = textOf(spec->fileSpec->ll);
  int rc;
  if (spec->subdirs && !spec->hasWildcards) {
    // The named object alone, then every sub-directory of the directory.
    if (fioGetDirEntries2(policy, pools.directories, pools.objects, objSpec, nullptr, objects, operation, 0, 1, 1,
                          0) != 0)
      *objects = nullptr;
    if (fmSetFileName(dirSpec, "") != 0) return RC_NO_MEMORY;
    rc = fioGetDirEntries2(policy, pools.directories, pools.objects, dirSpec, directories, nullptr, operation, 1, 1,
                           1, 0);
  } else {
    if (spec->hasWildcards && fmSetFileName(objSpec, "") != 0) return RC_NO_MEMORY;
    rc = fioGetDirEntries2(policy, pools.directories, pools.objects, objSpec, directories, objects, operation,
                           spec->hasWildcards ? 1 : 0, 0, 1, 0);
  }
  if (fmSetFileName(objSpec, operandName) != 0) return RC_NO_MEMORY;
  if (rc == 0) return 0;
  if (rc != RC_ACCESS_DENIED && rc != RC_NOT_FOUND) return rc;
  trNlsLogPrintf(TRACE_SRC, TR_INCR, NL_CHECKED(BA_MSG_LISTING_FAILED, rc, fmGetFullPath(dirSpec)));
  return 1;
}

// Whether a directory of an archive listing that follows links is a link
// to the directory the walk is in or to one above it: walking it would
// list the same tree again below it, deeper each time.
bool leadsBack(BackupSpec *spec) {
  clientOptions *options = optGetThreadOptionP();
  if (!archiving(spec) || options == nullptr || options->archSymLinkAsFile != 1) return false;
  const char *path = fmGetFullPath(spec->fileSpec);
  struct stat link;
  struct stat target;
  if (path == nullptr || kvoNFSsyscallsAt(AT_FDCWD, path, path, &link, KVO_LSTAT) != 0 || !S_ISLNK(link.st_mode) ||
      kvoNFSsyscallsAt(AT_FDCWD, path, path, &target, KVO_STAT) != 0)
    return false;
  size_t length = std::strlen(path);
  char ancestor[BA_PATH_MAX_LENGTH + 2];
  if (length >= sizeof ancestor) return false;
  std::memcpy(ancestor, path, length + 1);
  // Each directory above the link, from its parent up to the root.
  for (char *cut = std::strrchr(ancestor, '/'); cut != nullptr; cut = std::strrchr(ancestor, '/')) {
    if (cut == ancestor) cut[1] = '\0';
    else *cut = '\0';
    struct stat above;
    if (kvoNFSsyscallsAt(AT_FDCWD, ancestor, ancestor, &above, KVO_STAT) == 0 && above.st_dev == target.st_dev &&
        above.st_ino == target.st_ino)
      return true;
    if (cut == ancestor) break;
  }
  return false;
}

int walkChild(BackupObj *object, BackupSpec *spec, nfDate *) {
  if (leadsBack(spec)) {
    if (Trace[TR_INCR])
      trPrintf(TRACE_SRC, "PrivSelBack: '%s' leads back into the walk; not walked\n", fmGetFullPath(spec->fileSpec));
    return 0;
  }
  return PrivSelBack(object, spec);
}

// Step 8 of the driver: the operand's missing parent directories, with
// the sparse flag forced on; the solver's result is not the operation's.
void sendMissingParents(BackupObj *object, BackupSpec *spec) {
  TxnList *list = object->txnList;
  fileSpec_t *copy = fmFileSpecDup(spec->fileSpec);
  if (copy != nullptr) {
    tlSetSparseTree(list, 1);
    if (archiving(spec))
      (void)tlSolveSparseTree(list, object->session, copy, TL_SOLVE_ARCHIVE, spec->description);
    else
      (void)tlSolveSparseTree(list, object->session, copy, TL_SOLVE_BACKUP, nullptr);
    fmDeleteFileSpec(copy);
  }
  tlSetSparseTree(list, spec->sparseTree);
}

// Steps 5 to 8 of the driver: 0 or the error that ends the operation.
int runSelective(BackupObj *object, BackupSpec *spec) {
  TxnList *list = object->txnList;
  bool archive = archiving(spec);
  // 5.
  fileSpec_t *fileSpec = spec->fileSpec;
  if (fileSpec->longNameInfo == 2 || fileSpec->longNameInfo == 4) {
    if (archive) {
      fileSpec->longNameInfo = 1;
      fileSpec->serverNameSpace = fileSpec->nameSpace;
    } else {
      fileSpec->longNameInfo = 3;
    }
    fileSpec->renameToNameSpace = fileSpec->nameSpace;
  }
  // 6.
  int mode = archive ? BA_ARCHIVE : BA_SELECTIVE;
  int rc = 0;
  if (spec->doRoot) {
    rc = ProcRoot(object, spec, &spec->anySent, nullptr, mode, spec->description);
    if (rc == 0) rc = ProcNDSSchema(object, spec, nullptr, mode, spec->description);
    if (rc != 0) return rc;
  }
  // 7.
  if (!archive && spec->matchAll && !spec->wholeFs && !spec->filesOnly && !spec->atFsRoot) {
    BackupSpec copy = *spec;
    int advance = BA_ADVANCE_BOTH;
    rc = ProcBase(object, &copy, nullptr, &advance);
    spec->anySent |= copy.anySent;
    if (rc == 0) rc = tlFlush(list);
    if (rc != 0) return rc;
  }
  // 8.
  sendMissingParents(object, spec);
  return PrivSelBack(object, spec);
}

}  // namespace

int CompareSel(BackupObj *object, BackupSpec *spec, const char *localName, Attrib *localAttrib, const char *,
               Attrib *, int exact, int, nfDate *, int *advance) {
  *advance = BA_ADVANCE_LOCAL;
  // 1.
  if (IsMatch(object, localName, exact) != 1) return 0;
  // 2.
  if (localAttrib == nullptr) {
    trNlsLogPrintf(TRACE_SRC, TR_INCR, NL_CHECKED(BA_MSG_SEL_UNREADABLE, localName));
    return 0;
  }
  // The merge has named the specification after the entry already.
  fileSpec_t *fileSpec = spec->fileSpec;
  if ((fileSpec->ll == nullptr || std::strcmp(fileSpec->ll, localName) != 0) && fmSetFileName(fileSpec, localName) != 0)
    return RC_NO_MEMORY;
  int position = positionOf(localAttrib);
  bool sendable = (position == POSITION_ORDINARY || position == POSITION_SYMLINK || position == POSITION_DFS_MOUNT) &&
                  (localAttrib->type & FIO_KIND_MASK) != FIO_KIND_OTHER && !(localAttrib->type & TYPE_NOT_SENDABLE);
  // 4.
  if (!sendable) {
    trNlsLogPrintf(TRACE_SRC, TR_INCR,
                   NL_CHECKED(BA_MSG_SEL_NOT_SENT, static_cast<int>(localAttrib->type),
                              static_cast<const char *>(fmGetFullName(fileSpec))));
    if (position == POSITION_LINK_LOOP) reportLinkLoop(object, fileSpec, localAttrib);
    return 0;
  }
  // 3.
  spec->anySent = 1;
  int rc = archiving(spec) ? tlArchFile(object->txnList, archiveKind(localAttrib, spec->deleteFiles != 0), fileSpec,
                                        localAttrib, spec->description)
                           : tlBackObj(object->txnList, selectiveKind(localAttrib), fileSpec, localAttrib);
  if (rc != 0 && rc != QUEUE_RESULT_QUIET)
    trNlsLogPrintf(TRACE_SRC, TR_INCR,
                   NL_CHECKED(BA_MSG_SEL_QUEUE_FAILED, static_cast<const char *>(fmGetFullName(fileSpec)), rc));
  return rc;
}

int PrivSelBack(BackupObj *object, BackupSpec *spec) {
  // 1.
  WalkPools pools;
  pools.directories = mpCreate(BA_WALK_POOL_CHUNK_KB);
  if (pools.directories != MEMPOOL_INVALID) pools.objects = mpCreate(BA_WALK_POOL_CHUNK_KB);
  fileSpec_t *dirSpec = pools.objects != MEMPOOL_INVALID ? fmMPCopyFileSpec(pools.directories, spec->fileSpec)
                                                         : nullptr;
  fileSpec_t *objSpec = dirSpec != nullptr ? fmMPCopyFileSpec(pools.objects, spec->fileSpec) : nullptr;
  if (objSpec == nullptr) return RC_NO_MEMORY;
  // 2. and 3.
  int rc = fioPathCase(fmGetFullPath(spec->fileSpec));
  if (rc != 0) return rc;
  // 4.
  dirEntry *directories = nullptr;
  dirEntry *objects = nullptr;
  rc = listSelective(object, spec, pools, dirSpec, objSpec, &directories, &objects);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  // 5.
  int mode = archiving(spec) ? BA_MERGE_ARCHIVE : BA_MERGE_SELECTIVE;
  BackupSpec level = *spec;
  if (!spec->filesOnly) {
    level.fileSpec = dirSpec;
    rc = ProcList(object, &level, BA_LEVEL_DIRECTORIES, directories, nullptr, mode);
  }
  if (rc == 0 && !spec->dirsOnly) {
    level.fileSpec = objSpec;
    rc = ProcList(object, &level, BA_LEVEL_FILES, objects, nullptr, mode);
  }
  spec->anySent |= level.anySent;
  // The object chain is done with: its pool goes before the levels below
  // are walked, so that a deep tree holds one pool a level in the table.
  mpDestroy(pools.objects);
  pools.objects = MEMPOOL_INVALID;
  // 6.
  if (rc == 0 && spec->subdirs)
    rc = baWalkSubdirectories(object, spec, nullptr, pools.directories, directories, walkChild);
  return rc;
}

int baSelective(BackupObj *object, BackupSpec *spec) {
  baObserveSpec(spec);
  // 1.
  const char *description = spec->description;
  if (archiving(spec) && description != nullptr && description[0] != '\0' &&
      clmAnyWildCards(description, static_cast<int>(std::strlen(description))) == 1)
    return RC_DESCRIPTION_WILDCARDS;
  TxnList *list = object->txnList;
  // 2.
  int rc = tlInit(list);
  if (rc != 0) return rc;
  // 3.
  rc = baSetIncludePattern(object, textOf(spec->fileSpec->ll));
  if (rc != 0) return rc;
  // 4.
  tlSetTxnType(list, archiving(spec) ? TXN_TYPE_ARCHIVE : TXN_TYPE_SELECTIVE);
  tlSetSparseTree(list, archiving(spec) ? 1 : spec->sparseTree);
  // 5. to 9.
  rc = runSelective(object, spec);
  if (rc != 0) {
    tlAbort(list);
    return rc;
  }
  return tlEnd(list);
}
