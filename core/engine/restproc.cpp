// Restore processing: the list in the server's restore order, cut into
// batches that are each asked for with one ObjRtrv, the objects' data verbs
// handed to the writer, and the objects that need a way of their own:
// symbolic links, the further names of hard-link groups, objects on
// volumes that must be mounted, objects the server cannot deliver and
// objects this file system cannot hold. A lost session is reopened and the
// objects not yet done are asked for again.
//
// Every object of a run ends with exactly one report: code 3 when it
// stands restored, code 4 with the reason when it does not (skipped,
// refused, failed, short). Questions and notices (codes 5, 6, 8, 11, 14,
// 15, 19) come before that report, each at most once per attempt.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "backverbs.h"
#include "bigendian.h"
#include "dirlist.h"
#include "errno_trans.h"
#include "hashtable.h"
#include "mem.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "restore.h"
#include "restverbs.h"
#include "safepath.h"
#include "session.h"
#include "signon.h"
#include "sysinfo.h"
#include "timers.h"
#include "trace.h"
#include "txnverbs.h"

namespace {

// Verbs of the restore stream.
enum : uint32_t {
  VERB_DATA = 7,
  VERB_EXTENDED_HEADER = 8,
  VERB_MIGR_BEGIN_DATA = 56,
  VERB_MIGR_END_DATA = 57,
  VERB_BEGIN_OBJ_DATA = 80,
  VERB_END_OBJ_DATA = 81,
  VERB_EXTENDED_DATA = 256,
};

enum : uint32_t {
  SHORT_HEADER = 4,
  EXTENDED_HEADER = 12,
  OBJ_DATA_ID_END = 12,      // BeginObjData and EndObjData: the id in bytes 4 to 11
  END_OBJ_DATA_REASON = 12,
  MIGR_END_DATA_REASON = 8,
  END_TXN_VOTE = 4,
  END_TXN_REASON = 5,
};

// EndObjData and EndTxn reasons, and results, the processing acts on.
enum {
  REASON_NO_DATA = 5,
  REASON_MEDIA_WAIT = 9,
  REASON_UNAVAILABLE = 14,
  RC_LOST_SESSION_CLASS = -250,
  RC_LINK_INVALID = 107,
  RC_LINK_FAILED = 115,
  TSA_TYPE_NETWARE = 6,
  FILE_SYSTEM_KIND_NUMERIC_OWNER = 7,
};

kvUint64_t zero() { return pkSet64(0, 0); }

bool isSymlink(const Attrib *attrib) {
  return (attrib->type & FIO_POSITION_MASK) == FIO_POSITION_SYMLINK || S_ISLNK(attrib->mode);
}

bool hasChainedLinks(const RestEntry *entry) {
  return (entry->attrib.type & FIO_TYPE_HARD_LINKED) != 0 && entry->nextLink != nullptr;
}

bool writesObjects(const RestoreSpec *spec) {
  return spec->operation == RM_OP_RESTORE || spec->operation == RM_OP_RETRIEVE;
}

uint8_t repositoryOf(const RestoreSpec *spec) {
  return spec->operation == RM_OP_RETRIEVE ? static_cast<uint8_t>(REPOSITORY_ARCHIVE)
                                           : static_cast<uint8_t>(REPOSITORY_BACKUP);
}

uint8_t mountWaitOf(const RestEntry *entry) { return entry->mountWait ? MOUNT_WAIT_YES : MOUNT_WAIT_NO; }

bool continueRestore() { return trTestVec[TT_CONTINUERESTORE].on != 0; }

// A size of "unknown": attribute level 2 with all bits of 32 or 64 set.
bool sizeUnknown(const Attrib *attrib) {
  if (attrib->attribLevel != 2) return false;
  return (attrib->size.hi == 0 && attrib->size.lo == 0xFFFFFFFFu) ||
         (attrib->size.hi == 0xFFFFFFFFu && attrib->size.lo == 0xFFFFFFFFu);
}

bool sameId(const RestEntry *entry, uint32_t high, uint32_t low) {
  return entry->objId.hi == high && entry->objId.lo == low;
}

// A new object is under way: nothing reported for it yet.
void beginOutcome(RestoreObj *obj) {
  obj->outcomeReported = 0;
  obj->diskFullAsked = 0;
}

// The object's one failure report, unless it had its outcome already. The
// answer; 140 goes on.
int reportFailure(RestoreObj *obj, int rc) {
  if (obj->outcomeReported) return RA_CONTINUE;
  return rmCallback(obj, RCB_FAILED, rc, zero(), 0.0, 0);
}

// The answer "replace all" (904) to an exists question: this object and
// every later one is replaced without a question.
void replaceFromNowOn(RestoreObj *obj, RestoreSpec *spec) {
  spec->objectDecision = RM_DECIDE_REPLACE;
  spec->replaceMode = RM_REPLACE_YES;
  obj->callbackData->replaceMode = RM_REPLACE_YES;
}

// The answer "skip all" (905): every later existing object is kept.
void keepFromNowOn(RestoreObj *obj, RestoreSpec *spec) {
  spec->objectDecision = RM_DECIDE_SKIP;
  spec->replaceMode = RM_REPLACE_NO;
  obj->callbackData->replaceMode = RM_REPLACE_NO;
}

// What stands at a destination: 0 with its status, or 104 (also when a
// directory on the way is missing).
int statDestination(fileSpec_t *spec, struct stat *status) {
  int rc = rcLookAtDestination(spec, status);
  return rc == RC_PATH_NOT_FOUND ? static_cast<int>(RC_NOT_FOUND) : rc;
}

// Fills the specification's owner when it is empty.
void fillOwner(RestoreObj *obj, RestoreSpec *spec, const Attrib *attrib) {
  if (spec->ownerName[0] != '\0') return;
  if (spec->operation == RM_OP_RETRIEVE) {
    std::strcpy(spec->ownerName, "root");
    return;
  }
  char name[PATH_MAX];
  name[0] = '\0';
  int rc = attrib->fileSystemKind == FILE_SYSTEM_KIND_NUMERIC_OWNER
               ? fioUnixNumToName(attrib->owner, name)
               : obj->identity->idObjGetName(obj->identity, attrib->owner, name, ID_KIND_USER);
  if (rc != RC_OK) return;
  std::strncpy(spec->ownerName, name, sizeof spec->ownerName - 1);
  spec->ownerName[sizeof spec->ownerName - 1] = '\0';
}

void copyName(char *target, size_t size, const char *text) {
  std::strncpy(target, text != nullptr ? text : "", size - 1);
  target[size - 1] = '\0';
}

// The callback block names the entry and its destination again (after a
// request whose state it named has ended).
void pointBlockAt(RestoreObj *obj, RestoreSpec *spec, const RestEntry *entry, fileSpec_t *destination) {
  SetupCallback(obj, spec, entry);
  rCallBackData *block = obj->callbackData;
  block->destination = destination;
  block->destFileSpace = destination != nullptr ? destination->fs : "";
  block->destPath = destination != nullptr ? destination->hl : "";
  block->destName = destination != nullptr ? destination->ll : "";
}

// Frees what one request's state holds. The callback block is pointed
// away from the state first: the state ends with its request, and a later
// callback (the reopen of a lost session, say) must not read it.
void releaseState(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  rCallBackData *block = obj->callbackData;
  if (block->path == state->path || block->name == state->name) {
    block->path = "";
    block->name = "";
  }
  if (block->attrib == &state->attrib) block->attrib = nullptr;
  if (state->destination != nullptr && block->destination == state->destination) {
    block->destination = spec->destination;
    block->destFileSpace = "";
    block->destPath = "";
    block->destName = "";
  }
  rcRestoreParentTimes(state);
  fmDeleteFileSpec(state->destination);
  state->destination = nullptr;
}

// ---- The verb loop ------------------------------------------------------------------

void verbOutOfPlace(uint32_t code) { trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(20345, code)); }

// BeginObjData: the entry it names among the pending ones, set up as the
// object under way. 0, 131 for an id no pending entry has, 143 for a
// symbolic link of a restore, 102.
int beginObject(RestoreObj *obj, RestoreSpec *spec, rcRestState *state, RestEntry **entries, uint32_t count,
                uint32_t *current, RestEntry **entry) {
  if (state->verbLength < OBJ_DATA_ID_END) return RC_PROTOCOL_ERROR;
  uint32_t high = GetFour(state->verb + 4), low = GetFour(state->verb + 8);
  uint32_t index = 0;
  while (index < count && (entries[index]->done || !sameId(entries[index], high, low))) {
    SwitchProcess();
    ++index;
  }
  if (index == count) {
    verbOutOfPlace(state->verbCode);
    return RC_UNEXPECTED_ERROR;
  }
  *current = index;
  RestEntry *found = entries[index];
  *entry = found;
  beginOutcome(obj);
  // A file of the previous object still open was not ended by the server.
  if (state->file != nullptr) rcDiscardFile(state);
  fmDeleteFileSpec(state->destination);
  state->destination = getDestFileSpec(spec, found);
  if (state->destination == nullptr) return RC_NO_MEMORY;
  state->attrib = found->attrib;
  copyName(state->path, sizeof state->path, found->path);
  copyName(state->name, sizeof state->name, found->name);
  SetupCallBack(obj, spec, state);
  fillOwner(obj, spec, &found->attrib);
  int rc = rcSetupParentFileSpec(state);
  if (rc != RC_OK) return rc;
  if (spec->operation == RM_OP_RESTORE && isSymlink(&found->attrib)) return RA_RETRY;
  state->openPending = 1;
  state->acceptData = 1;
  state->compressed = 0;
  return RC_OK;
}

// Whether the object's data came whole: the stream ended where it may, and
// a file holds as many bytes as its record says (unless the size is
// unknown).
bool dataComplete(const rcRestState *state) {
  const Attrib *attrib = &state->attrib;
  bool file = (attrib->type & FIO_KIND_MASK) == FIO_KIND_FILE;
  if (state->file == nullptr) return !file || (attrib->size.hi == 0 && attrib->size.lo == 0) || sizeUnknown(attrib);
  if (!fioStreamEndsWhole(state->file)) return false;
  if (!file || sizeUnknown(attrib)) return true;
  return Cmp64(state->file->dataWritten, attrib->size) >= 0;
}

// EndObjData or MigrEndData with its reason.
int endObject(RestoreObj *obj, RestoreSpec *spec, rcRestState *state, RestEntry *entry, uint8_t reason) {
  if (entry == nullptr) {
    verbOutOfPlace(state->verbCode);
    return RC_UNEXPECTED_ERROR;
  }
  int rc = RC_OK;
  // The expander's last output.
  if (state->compressed && !state->openPending && state->acceptData) {
    state->drain = 1;
    rc = rcWriteFile(obj, spec, state);
    state->drain = 0;
    if (rc == RC_END_OF_LIST) rc = RC_OK;
    if (rc != RC_OK) return rc;
  }
  if (reason != 0) rc = reason;
  // Only a file has a size its data must fill.
  bool empty = (entry->attrib.type & FIO_KIND_MASK) != FIO_KIND_FILE ||
               (entry->attrib.size.hi == 0 && entry->attrib.size.lo == 0);
  if (reason == REASON_NO_DATA || (reason == 0 && state->openPending && empty)) {
    if (!empty) {
      // Data without the object: nothing of it stays.
      rcDiscardFile(state);
      return REASON_NO_DATA;
    }
    rcCloseFileHandle(state);
    rc = obj->type == RM_TYPE_NO_OUTPUT ? static_cast<int>(RC_OK) : rcCreateZeroLengthFile(obj, spec, state);
    if (rc == RA_CONTINUE) rc = RC_OK;
  } else if (rc == RC_OK && obj->type != RM_TYPE_NO_OUTPUT && !dataComplete(state)) {
    // A short object: what was written goes, an existing file stays.
    rcDiscardFile(state);
    state->acceptData = 0;
    entry->done = 1;
    int answer = reportFailure(obj, RC_PROTOCOL_ERROR);
    return answer == RA_CONTINUE ? static_cast<int>(RC_OK) : answer;
  }
  if (rc != RC_OK) return rc;
  rc = rcCloseFileHandle(state);
  if (rc == RC_OBJECT_TOO_LARGE) rc = rcHandleDiskFullCallBack(obj, spec, state);
  if (rc != RC_OK) return rc;
  entry->done = 1;
  entry->restored = 1;
  state->acceptData = 0;
  state->openPending = 0;
  if (obj->type == RM_TYPE_NO_OUTPUT) return RC_OK;
  int answer = rmCallback(obj, RCB_RESTORED, RC_OK, zero(), 0.0, 0);
  return answer == RA_CONTINUE ? static_cast<int>(RC_OK) : answer;
}

// Reads the current verb's code and lengths into the state.
int takeVerb(Sess_o *sess, rcRestState *state) {
  unsigned char *verb = sess->sessGetBufferP(sess);
  GetTod(&state->receiveStart);
  int rc = sess->sessRecvVerb(sess, verb, sessGetBufferSize(sess));
  GetTod(&state->receiveEnd);
  if (rc != RC_OK) return rc;
  state->verb = verb;
  state->extended = verb[2] == VERB_EXTENDED_HEADER ? 1 : 0;
  state->headerLength = state->extended ? EXTENDED_HEADER : SHORT_HEADER;
  state->verbCode = state->extended ? GetFour(verb + 4) : verb[2];
  state->verbLength = state->extended ? GetFour(verb + 8) : GetTwo(verb);
  if (state->verbLength < state->headerLength || state->verbLength > sessGetBufferSize(sess))
    return RC_PROTOCOL_ERROR;
  return RC_OK;
}

// ---- Symbolic links ---------------------------------------------------------------

int linkError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return RC_PATH_NOT_FOUND;
    case EACCES:
    case EEXIST:
    case ETXTBSY:
    case EROFS: return RC_ACCESS_DENIED;
    case EINVAL: return RC_LINK_INVALID;
    case ENOSPC: return RC_DISK_FULL;
    case ELOOP: return RC_LINK_LOOP;
    default: return RC_LINK_FAILED;
  }
}

// The directories of a name, made where missing.
int makeDirectoriesOf(fileSpec_t *spec) {
  fileSpec_t *parent = fmFileSpecDup(spec);
  if (parent == nullptr) return RC_NO_MEMORY;
  int rc = fmSetFileName(parent, "") == RC_OK ? fioMkDirPath(parent, nullptr) : RC_NO_MEMORY;
  fmDeleteFileSpec(parent);
  return rc;
}

// Makes the link in its directory, reached without going through a link;
// the missing directories are made once. As root the link gets the stored
// owner and group; it always gets its stored times (set on the link
// itself, never on what it points to). 0 or the mapped error.
int makeLink(fileSpec_t *destination, const char *target, const Attrib *attrib) {
  if (target[0] == '\0') return RC_LINK_TARGET_EMPTY;
  for (int attempt = 0;; ++attempt) {
    int directory = -1;
    const char *leaf = nullptr;
    int rc = fioOpenParentOf(destination, &directory, &leaf);
    if (rc == RC_OK) {
      if (symlinkat(target, directory, leaf) != 0) {
        rc = linkError(errno);
      } else {
        if (geteuid() == 0) {
          struct stat status;
          if (fstatat(directory, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
              (status.st_uid != attrib->owner || status.st_gid != attrib->group))
            (void)fchownat(directory, leaf, attrib->owner, attrib->group, AT_SYMLINK_NOFOLLOW);
        }
        // The link's own times, as stored.
        struct timespec times[2] = {{static_cast<time_t>(attrib->accessTime), 0},
                                    {static_cast<time_t>(attrib->modificationTime), 0}};
        (void)utimensat(directory, leaf, times, AT_SYMLINK_NOFOLLOW);
      }
      close(directory);
    }
    bool missing = rc == RC_PATH_NOT_FOUND || rc == RC_NOT_FOUND;
    if (!missing || attempt > 0 || makeDirectoriesOf(destination) != RC_OK) return rc == RC_NOT_FOUND ? RC_PATH_NOT_FOUND : rc;
  }
}

// The temporary a further name is linked under before it replaces what
// stands at the name: "." + the name + this suffix, beside it.
constexpr char LINK_TEMPORARY_SUFFIX[] = ".kvo-link";

// Links the source's file under the leaf in the directory; with replace,
// through a temporary renamed over what stands there, so that a failure
// leaves the old object as it was. 0, or the error.
int linkAt(int sourceDirectory, const char *sourceLeaf, int directory, const char *leaf, bool replace) {
  if (!replace) return linkat(sourceDirectory, sourceLeaf, directory, leaf, 0) == 0 ? RC_OK : TransErrno(errno, "link");
  char temporary[NAME_MAX + 1];
  int length = std::snprintf(temporary, sizeof temporary, ".%s%s", leaf, LINK_TEMPORARY_SUFFIX);
  if (length < 0 || static_cast<size_t>(length) >= sizeof temporary) return RC_NAME_TOO_LONG;
  (void)unlinkat(directory, temporary, 0);
  if (linkat(sourceDirectory, sourceLeaf, directory, temporary, 0) != 0) return TransErrno(errno, "link");
  if (renameat(directory, temporary, directory, leaf) != 0) {
    int rc = TransErrno(errno, "rename");
    (void)unlinkat(directory, temporary, 0);
    return rc;
  }
  return RC_OK;
}

// A further name of a hard-link group linked to the source's file, both
// reached without going through a link; the missing directories of the
// name are made, and the directory the name goes into keeps its times.
// With replace, the link takes the place of what stands at the name.
// 0, or the error.
int linkNames(fileSpec_t *source, fileSpec_t *name, bool replace = false) {
  int sourceDirectory = -1;
  const char *sourceLeaf = nullptr;
  int rc = fioOpenParentOf(source, &sourceDirectory, &sourceLeaf);
  if (rc != RC_OK) return rc;
  int directory = -1;
  const char *leaf = nullptr;
  rc = fioOpenParentOf(name, &directory, &leaf);
  if ((rc == RC_PATH_NOT_FOUND || rc == RC_NOT_FOUND) && makeDirectoriesOf(name) == RC_OK) rc = fioOpenParentOf(name, &directory, &leaf);
  if (rc == RC_OK) {
    // The directory keeps its times: it may have been restored already.
    struct stat before;
    bool kept = fstat(directory, &before) == 0;
    rc = linkAt(sourceDirectory, sourceLeaf, directory, leaf, replace);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (rc == RC_OK && kept) (void)futimens(directory, times);
    close(directory);
  }
  close(sourceDirectory);
  return rc;
}

// Removes what stands at a link's destination (never a directory).
int removeExisting(fileSpec_t *destination) {
  int directory = -1;
  const char *leaf = nullptr;
  int rc = fioOpenParentOf(destination, &directory, &leaf);
  if (rc != RC_OK) return rc;
  if (unlinkat(directory, leaf, 0) != 0 && errno != ENOENT) rc = linkError(errno);
  close(directory);
  return rc;
}

// Asks for the link's object and makes the link from its first data verb.
// The result of the request; *made says whether the link was made.
int receiveLink(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry, fileSpec_t *destination, bool *made,
                int *linkResult) {
  Sess_o *sess = obj->sess;
  const uint32_t ids[1][2] = {{entry->objId.hi, entry->objId.lo}};
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuObjRtrv(sess, ids, 1, repositoryOf(spec), mountWaitOf(entry));
  if (rc != RC_OK) return rc;
  rcRestState state;
  std::memset(&state, 0, sizeof state);
  bool targetSeen = false;
  for (;;) {
    rc = takeVerb(sess, &state);
    if (rc != RC_OK) return rc;
    const unsigned char *verb = state.verb;
    switch (state.verbCode) {
      case VERB_BEGIN_OBJ_DATA:
      case VERB_END_OBJ_DATA:
        if (state.verbLength < OBJ_DATA_ID_END + (state.verbCode == VERB_END_OBJ_DATA ? 1u : 0u) ||
            !sameId(entry, GetFour(verb + 4), GetFour(verb + 8))) {
          verbOutOfPlace(state.verbCode);
          rc = RC_UNEXPECTED_ERROR;
        } else if (state.verbCode == VERB_END_OBJ_DATA) {
          uint8_t reason = verb[END_OBJ_DATA_REASON];
          rc = reason == REASON_NO_DATA ? static_cast<int>(RC_OK) : reason;
        }
        break;
      case VERB_DATA:
      case VERB_EXTENDED_DATA: {
        if (targetSeen) break;
        targetSeen = true;
        uint32_t length = state.verbLength - state.headerLength;
        if (length >= PATH_MAX) {
          *linkResult = RC_NAME_TOO_LONG;
          break;
        }
        // A NUL would cut the target short: a link to something else.
        if (std::memchr(verb + state.headerLength, '\0', length) != nullptr) {
          *linkResult = RC_LINK_INVALID;
          break;
        }
        char target[PATH_MAX];
        std::memcpy(target, verb + state.headerLength, length);
        target[length] = '\0';
        int answer = rmCallback(obj, RCB_WRITING, RC_OK, zero(), 0.0, 0);
        if (answer != RA_CONTINUE) {
          rc = answer;
          break;
        }
        *linkResult = makeLink(destination, target, &entry->attrib);
        *made = *linkResult == RC_OK;
        break;
      }
      case VERB_CONFIRM: rc = cuConfirmResp(sess, CONFIRM_YES); break;
      case VERB_END_TXN:
        if (state.verbLength > END_TXN_REASON && verb[END_TXN_VOTE] == TXN_VOTE_ABORT) return verb[END_TXN_REASON];
        return RC_OK;
      default:
        verbOutOfPlace(state.verbCode);
        rc = RC_UNEXPECTED_ERROR;
        break;
    }
    if (rc != RC_OK) {
      int drained = rc > 0 ? cuFlushServerStream(sess) : RC_OK;
      return drained != RC_OK ? drained : rc;
    }
  }
}

// ---- Batches -------------------------------------------------------------------------

// Repeats ProcessFile while it asks for another request.
int processFileRepeated(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry) {
  int rc = RC_OK;
  do rc = ProcessFile(obj, spec, entry);
  while (rc == RA_RETRY || rc == RA_MOUNT_REQUEST);
  return rc;
}

// One object on its own (the fallback, and single objects of rpDoIt):
// restored, its object decision recomputed, marked done, then the further
// names of its hard-link group. A lost session leaves it to be repeated.
int restoreAlone(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry) {
  int rc = processFileRepeated(obj, spec, entry);
  if (rc < 0) return rc;
  rcSetOverWrite(spec);
  entry->done = 1;
  if (writesObjects(spec) && hasChainedLinks(entry)) rc = HardLinkRestore(obj, spec, entry, rc);
  return rc;
}

// The results after which a batch's objects are tried one by one.
bool fallsBack(int rc) {
  switch (rc) {
    case 2: case 4: case 5: case 9: case 10: case 14: case 15:
    case 105: case 106: case 107: case 108: case 109: case 110: case 111: case 112:
    case 116: case 117: case 118: case 119: case 122: case 127: case 128: case 129: case 130:
    case 137: case 143: case 150: case 164: case 165: case 166: case RC_LOST_SESSION_CLASS:
      return true;
    default: return false;
  }
}

bool returnedFromBatch(int rc) {
  switch (rc) {
    case 0: case 1: case 3: case 6: case 7: case 8: case 11: case 12: case 13: case 101: case 126: return true;
    default: return false;
  }
}

int reopenCallback(Sess_o *sess, int event, void *argument, const char *text) {
  return rcHandleReopenCallBack(sess, event, static_cast<RestoreObj *>(argument), text);
}

// Collects the next batch from start: *count entries into batch, *next the
// first entry not collected, *link a symbolic link that ended it, *result
// the answer to an object too large when it came first.
void collectBatch(RestoreObj *obj, RestoreSpec *spec, uint32_t start, RestEntry **batch, uint32_t maximum,
                  uint32_t *count, uint32_t *next, RestEntry **link, int *result) {
  const clientOptions *options = optGetThreadOptionP();
  uint64_t limit = options != nullptr && options->maxTxnByteLimit > 0 ? static_cast<uint64_t>(options->maxTxnByteLimit)
                                                                      : 0;
  uint64_t total = 0;
  *count = 0;
  *link = nullptr;
  *result = RC_OK;
  uint32_t i = start;
  for (; i < obj->entries; ++i) {
    RestEntry *entry = obj->list[i];
    SwitchProcess();
    if (entry->done) continue;
    if (writesObjects(spec) && isSymlink(&entry->attrib)) {
      *link = entry;
      break;
    }
    if (!sizeUnknown(&entry->attrib) && !fioIsFilesizeSupported(&entry->attrib)) {
      entry->done = 1;
      SetupCallback(obj, spec, entry);
      beginOutcome(obj);
      int answer = rmCallback(obj, RCB_TOO_LARGE, RC_OBJECT_TOO_LARGE, zero(), 0.0, 0);
      if (answer == RA_CONTINUE) answer = reportFailure(obj, RC_OBJECT_TOO_LARGE);
      if (*count == 0) *result = answer == RA_CONTINUE ? static_cast<int>(RC_OK) : answer;
      ++i;
      break;
    }
    uint64_t size = sizeUnknown(&entry->attrib)
                        ? 0
                        : (static_cast<uint64_t>(entry->attrib.size.hi) << 32 | entry->attrib.size.lo);
    total += size;
    if (*count > 0 && ((limit > 0 && total > limit) || *count >= maximum)) break;
    batch[(*count)++] = entry;
  }
  *next = i;
}

// The hard-link groups of the objects done from start on (up to the first
// not done) whose other names are still to come: a session lost after the
// object and before its names leaves them so.
int finishLinkGroups(RestoreObj *obj, RestoreSpec *spec, uint32_t start) {
  for (uint32_t i = start; i < obj->entries && obj->list[i]->done; ++i) {
    RestEntry *entry = obj->list[i];
    if (!writesObjects(spec) || !hasChainedLinks(entry) || !entry->restored) continue;
    bool pending = false;
    for (RestEntry *link = entry->nextLink; link != nullptr; link = link->nextLink) pending = pending || !link->done;
    if (!pending) continue;
    int rc = HardLinkRestore(obj, spec, entry, RC_OK);
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

}  // namespace

int rcMakeSymLink(fileSpec_t *destination, const char *target, const Attrib *attrib) {
  return makeLink(destination, target, attrib);
}

int rcRemoveName(fileSpec_t *destination) { return removeExisting(destination); }

int rcLinkNames(fileSpec_t *source, fileSpec_t *name) { return linkNames(source, name); }

int rcDataComplete(const rcRestState *state) { return dataComplete(state) ? 1 : 0; }

int rcReceiveVerb(Sess_o *sess, rcRestState *state) { return takeVerb(sess, state); }

int rcIsSymLink(const Attrib *attrib) { return isSymlink(attrib) ? 1 : 0; }

fileSpec_t *GetDestName(const RestEntry *entry) {
  fileSpec_t *spec = fmNewFileSpec(entry->fsName, entry->destPath != nullptr ? entry->destPath : entry->path,
                                   entry->destName != nullptr ? entry->destName : entry->name);
  if (spec == nullptr) return nullptr;
  spec->fsID = entry->fsID;
  spec->connection = entry->connection;
  spec->tsaType = entry->tsaType;
  spec->nameSpace = entry->nameSpace;
  return spec;
}

fileSpec_t *getDestFileSpec(RestoreSpec *, const RestEntry *entry) { return GetDestName(entry); }

int rpCreateSymlink(const char *target, const char *name, uint32_t) {
  return symlink(target, name) == 0 ? 0 : errno;
}

int HandleMediaWaitCallBack(RestoreObj *obj, int reason) {
  int mode = obj->mediaWaitMode;
  int result = RC_OK;
  // 1. The mount question.
  if (mode == RA_MOUNT_WAIT || mode == RA_MOUNT_SKIP) {
    mode = rmCallback(obj, RCB_MOUNT, reason, zero(), 0.0, 0);
    if (mode == RA_MOUNT_SKIP_VOLUME) mode = RA_MOUNT_SKIP;
  }
  if (mode == RA_MOUNT_WAIT || mode == RA_MOUNT_WAIT_ALL) {
    // 2. Waiting for the mount.
    int answer = rmCallback(obj, RCB_MEDIA_WAIT, reason, zero(), 0.0, 0);
    result = answer == RA_CONTINUE ? static_cast<int>(RA_MOUNT_REQUEST) : answer;
  } else if (mode == RA_STOP) {
    result = RA_STOP;
  } else if (mode < RA_MOUNT_WAIT) {
    // 3. An answer that is no mode: wait with the question.
    mode = RA_MOUNT_WAIT;
    result = RA_MOUNT_REQUEST;
  } else if (mode == RA_MOUNT_SKIP || mode == RA_MOUNT_SKIP_ALL) {
    // 4. Skipping.
    int answer = rmCallback(obj, RCB_FAILED, RA_SKIPPED, zero(), 0.0, 0);
    result = answer == RA_CONTINUE ? static_cast<int>(RA_SKIP_OBJECT) : answer;
  } else {
    // 5.
    mode = RA_MOUNT_WAIT;
    result = RA_MOUNT_REQUEST;
  }
  // 6.
  obj->mediaWaitMode = mode;
  return result;
}

int ReceiveAndProcessVerbs(RestoreObj *obj, RestoreSpec *spec, rcRestState *state, RestEntry **entries,
                           uint32_t count, uint32_t *current) {
  Sess_o *sess = obj->sess;
  RestEntry *entry = nullptr;
  int rc = RC_OK;
  for (;;) {
    // 1. The verb.
    rc = takeVerb(sess, state);
    if (rc != RC_OK) break;
    // 2. By code.
    const unsigned char *verb = state->verb;
    switch (state->verbCode) {
      case VERB_BEGIN_OBJ_DATA: rc = beginObject(obj, spec, state, entries, count, current, &entry); break;
      case VERB_MIGR_BEGIN_DATA:
        state->openPending = 1;
        state->acceptData = 1;
        break;
      case VERB_DATA:
      case VERB_EXTENDED_DATA:
        if (state->acceptData) rc = rcWriteFile(obj, spec, state);
        break;
      case VERB_CONFIRM: rc = cuConfirmResp(sess, CONFIRM_YES); break;
      case VERB_END_OBJ_DATA:
        if (state->verbLength <= END_OBJ_DATA_REASON || entry == nullptr ||
            !sameId(entry, GetFour(verb + 4), GetFour(verb + 8))) {
          verbOutOfPlace(state->verbCode);
          rc = RC_UNEXPECTED_ERROR;
        } else {
          rc = endObject(obj, spec, state, entry, verb[END_OBJ_DATA_REASON]);
        }
        break;
      case VERB_MIGR_END_DATA:
        if (state->verbLength <= MIGR_END_DATA_REASON) {
          rc = RC_PROTOCOL_ERROR;
        } else {
          rc = endObject(obj, spec, state, entry, verb[MIGR_END_DATA_REASON]);
        }
        break;
      case VERB_END_TXN:
        GetTod(&state->requestEnd);
        state->seconds = SubTod(&state->requestEnd, &state->requestStart);
        state->endTxnSeen = 1;
        if (state->verbLength > END_TXN_REASON && verb[END_TXN_VOTE] == TXN_VOTE_ABORT) {
          rc = verb[END_TXN_REASON];
          if (rc == REASON_NO_DATA && entry != nullptr) entry->done = 1;
        }
        break;
      default:
        verbOutOfPlace(state->verbCode);
        rc = RC_UNEXPECTED_ERROR;
        break;
    }
    if (rc != RC_OK || state->endTxnSeen) break;
  }
  // 3. The end.
  if (rc == RA_SKIPPED && entry != nullptr) entry->done = 1;
  if (state->file != nullptr) {
    if (writesObjects(spec))
      rcDiscardFile(state);
    else
      rcCloseFileHandle(state);
  }
  return rc;
}

int RestoreFile(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry, fileSpec_t *, uint32_t report) {
  Sess_o *sess = obj->sess;
  rcRestState state;
  rcSetupRestData(obj, spec, &state);
  state.report = report;
  GetTod(&state.requestStart);
  const uint32_t ids[1][2] = {{entry->objId.hi, entry->objId.lo}};
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuObjRtrv(sess, ids, 1, repositoryOf(spec), mountWaitOf(entry));
  uint32_t current = 0;
  RestEntry *entries[1] = {entry};
  bool sent = rc == RC_OK;
  if (sent) rc = ReceiveAndProcessVerbs(obj, spec, &state, entries, 1, &current);
  releaseState(obj, spec, &state);
  if (rc > 0 && sent && !state.endTxnSeen) {
    int drained = cuFlushServerStream(sess);
    if (drained != RC_OK) rc = drained;
  }
  // The server delivered nothing for the object.
  if (rc == RC_OK && !entry->done && !obj->outcomeReported) rc = RC_NOT_FOUND;
  return rc;
}

int RestoreSymLink(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry, fileSpec_t *destination) {
  // 1. Something stands there.
  struct stat status;
  if (statDestination(destination, &status) == RC_OK) {
    if (spec->replaceMode == RM_REPLACE_NO || spec->objectDecision == RM_DECIDE_SKIP) return RA_SKIPPED;
    if (spec->objectDecision == RM_DECIDE_ASK) {
      int answer = rmCallback(obj, RCB_EXISTS, RC_ALREADY_EXISTS, zero(), 0.0, 0);
      switch (answer) {
        case RA_SKIP: return RA_SKIPPED;
        case RA_SKIP_ALL: keepFromNowOn(obj, spec); return RA_SKIPPED;
        case RA_REPLACE_ALL: replaceFromNowOn(obj, spec); break;
        case RA_REPLACE: break;
        default: return answer;
      }
    }
    int rc = removeExisting(destination);
    if (rc != RC_OK) return rc;
  }
  int rc = RC_OK;
  bool made = false;
  if (entry->attrib.size.hi == 0 && entry->attrib.size.lo == 0) {
    // 2. A link without a target.
    int answer = rmCallback(obj, RCB_WRITING, RC_OK, zero(), 0.0, 0);
    if (answer != RA_CONTINUE) return answer;
    rc = makeLink(destination, "", &entry->attrib);
    made = rc == RC_OK;
  } else {
    // 3. The target from the server.
    int linkResult = RC_OK;
    rc = receiveLink(obj, spec, entry, destination, &made, &linkResult);
    if (rc == RC_OK && !made) rc = linkResult != RC_OK ? linkResult : static_cast<int>(REASON_NO_DATA);
  }
  if (rc != RC_OK) return rc;
  // 5. Made.
  entry->restored = 1;
  int answer = rmCallback(obj, RCB_RESTORED, RC_OK, zero(), 0.0, 0);
  return answer == RA_CONTINUE ? static_cast<int>(RC_OK) : answer;
}

int ProcessFile(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry) {
  // 1. The destination and the callback block.
  fileSpec_t *destination = getDestFileSpec(spec, entry);
  if (destination == nullptr) return RC_NO_MEMORY;
  pointBlockAt(obj, spec, entry, destination);
  beginOutcome(obj);
  // 2. The owner.
  fillOwner(obj, spec, &entry->attrib);
  // 3. The directory's attributes.
  fileSpec_t *directory = fmFileSpecDup(destination);
  Attrib directoryAttrib;
  bool haveDirectory = directory != nullptr && fmSetFileName(directory, "") == RC_OK &&
                       fioGetAttrib(directory, &directoryAttrib, 0) == RC_OK;
  int rc = RC_OK;
  bool skipped = false;
  if (writesObjects(spec) && isSymlink(&entry->attrib)) {
    // 4. A symbolic link.
    rc = RestoreSymLink(obj, spec, entry, destination);
    if (!spec->picked && haveDirectory) FIOChgUtime(directory, &directoryAttrib);
  } else {
    // 5. The exists question.
    int kind = entry->attrib.type & FIO_KIND_MASK;
    struct stat status;
    bool exists = (kind == FIO_KIND_FILE || kind == FIO_KIND_SPECIAL) &&
                  statDestination(destination, &status) == RC_OK;
    if (exists && (spec->replaceMode == RM_REPLACE_NO || spec->objectDecision == RM_DECIDE_SKIP)) {
      skipped = true;
    } else if (exists && spec->objectDecision == RM_DECIDE_ASK) {
      int answer = rmCallback(obj, RCB_EXISTS, RC_ALREADY_EXISTS, zero(), 0.0, 0);
      switch (answer) {
        case RA_SKIP: skipped = true; break;
        case RA_STOP: rc = RA_STOP; break;
        case RA_REPLACE: spec->objectDecision = RM_DECIDE_REPLACE; break;
        case RA_REPLACE_ALL: replaceFromNowOn(obj, spec); break;
        case RA_SKIP_ALL:
          keepFromNowOn(obj, spec);
          skipped = true;
          break;
        default: rc = answer; break;
      }
    }
    if (skipped)
      rc = RA_SKIPPED;
    else if (rc == RC_OK)
      rc = RestoreFile(obj, spec, entry, destination, obj->callback != nullptr ? 1 : 0);
  }
  fmDeleteFileSpec(directory);
  pointBlockAt(obj, spec, entry, destination);
  // 6. The result.
  bool failed = false;
  int notice = 0;
  switch (rc) {
    case RC_OK: break;
    case REASON_MEDIA_WAIT:
      rc = HandleMediaWaitCallBack(obj, rc);
      if (rc == RA_MOUNT_REQUEST) {
        entry->mountWait = 1;
        rc = RA_RETRY;
      }
      break;
    case REASON_UNAVAILABLE: {
      int answer = rmCallback(obj, RCB_UNAVAILABLE, rc, zero(), 0.0, 0);
      if (answer != RA_CONTINUE) {
        rc = answer;
        break;
      }
      entry->mountWait = 0;
      ++obj->unavailable;
      answer = reportFailure(obj, REASON_UNAVAILABLE);
      rc = answer != RA_CONTINUE ? answer : obj->unavailable > RM_UNAVAILABLE_LIMIT ? static_cast<int>(REASON_UNAVAILABLE) : static_cast<int>(RC_OK);
      break;
    }
    case RC_DISK_FULL:
    case 127:
      if (!obj->diskFullAsked) notice = RCB_DISK_FULL;
      failed = true;
      break;
    case RC_LINK_TARGET_EMPTY:
      notice = RCB_NO_LINK_TARGET;
      failed = true;
      break;
    case RC_LINK_FAILED: {
      // A link that could not be made (a directory stands there, say): its
      // report, then the result goes up as any other value does.
      if (continueRestore()) {
        failed = true;
        break;
      }
      int answer = reportFailure(obj, rc);
      if (answer != RA_CONTINUE) rc = answer;
      break;
    }
    case 1: case 3: case 4: case 6: case 7: case 8: case 10: case 11: case 12: case 13: case 15:
    case RA_STOP: case RC_NOT_FOUND: case RC_NOT_A_DIRECTORY: case RA_RETRY: case RA_MOUNT_REQUEST:
      break;
    case 2: case REASON_NO_DATA: case 105: case 106: case 107: case RC_ALREADY_EXISTS: case 109: case 110:
    case 112: case 116: case 117: case 118: case 119: case 122: case 128: case 129: case 130: case 137:
    case RA_SKIP_OBJECT: case 150: case RA_SKIPPED: case 164: case 165: case 166: case 167:
    case RC_PROTOCOL_ERROR: case RC_LOST_SESSION_CLASS:
      failed = true;
      break;
    default: failed = rc > 0 && continueRestore(); break;
  }
  // Nothing came for the object: it is reported as not found.
  if (rc == RC_NOT_FOUND && !obj->outcomeReported) failed = true;
  if (failed) {
    int answer = RA_CONTINUE;
    if (notice != 0) answer = rmCallback(obj, notice, notice == RCB_NO_LINK_TARGET ? 0 : rc, zero(), 0.0, 0);
    if (answer == RA_CONTINUE) answer = reportFailure(obj, rc);
    rc = answer == RA_CONTINUE ? static_cast<int>(RC_OK) : answer;
  }
  obj->sess->sessFlushEvent(obj->sess);
  // The block names the specification's destination again before the
  // object's own goes: a later callback must not read the freed names.
  pointBlockAt(obj, spec, entry, spec->destination);
  fmDeleteFileSpec(destination);
  if (rc == RA_CONTINUE || rc == RA_SKIP_OBJECT) rc = RC_OK;
  return rc;
}

int ProcessBatchList(RestoreObj *obj, RestoreSpec *spec, RestEntry **entries, uint32_t count) {
  Sess_o *sess = obj->sess;
  // 1. The state and the ids.
  rcRestState state;
  rcSetupRestData(obj, spec, &state);
  auto *ids = static_cast<uint32_t(*)[2]>(KVO_MALLOC(static_cast<int32_t>(count * sizeof(uint32_t[2]))));
  if (ids == nullptr) return RC_NO_MEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    ids[i][0] = entries[i]->objId.hi;
    ids[i][1] = entries[i]->objId.lo;
  }
  GetTod(&state.requestStart);
  // 2. The request.
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuObjRtrv(sess, ids, static_cast<uint16_t>(count), repositoryOf(spec), mountWaitOf(entries[0]));
  KVO_FREE(ids);
  bool sent = rc == RC_OK;
  uint32_t current = count;  // no object begun yet
  beginOutcome(obj);
  // 3. The objects.
  if (sent) rc = ReceiveAndProcessVerbs(obj, spec, &state, entries, count, &current);
  if (rc == RC_OK) {
    // 4. The further names of hard-link groups.
    for (uint32_t i = 0; i < count && rc == RC_OK; ++i)
      if (writesObjects(spec) && entries[i]->done && hasChainedLinks(entries[i]))
        rc = HardLinkRestore(obj, spec, entries[i], RC_OK);
  } else {
    // 5. The rest of the stream.
    if (rc > 0 && sent && !state.endTxnSeen) {
      int drained = cuFlushServerStream(sess);
      if (drained != RC_OK) rc = drained;
    }
    if (rc == RC_OK) rc = RA_RETRY;
  }
  // 6. The directory's times.
  releaseState(obj, spec, &state);
  // 7. The result. An object whose failure was reported is not asked for
  // again.
  RestEntry *underWay = rc != RC_OK && current < count ? entries[current] : nullptr;
  if (underWay != nullptr) pointBlockAt(obj, spec, underWay, spec->destination);
  // A full disk the user was told of ends the object under way: its
  // failure is reported here, and the fallback does not ask for it again.
  if (underWay != nullptr && !underWay->done && obj->diskFullAsked && (rc == RC_DISK_FULL || rc == 127)) {
    underWay->done = 1;
    int answer = reportFailure(obj, rc);
    if (answer != RA_CONTINUE) return answer;
  }
  if (underWay != nullptr && !underWay->done && obj->outcomeReported) underWay->done = 1;
  if (returnedFromBatch(rc)) {
    // Objects the server did not deliver.
    if (rc == RC_OK)
      for (uint32_t i = 0; i < count; ++i)
        if (!entries[i]->done) {
          SetupCallback(obj, spec, entries[i]);
          beginOutcome(obj);
          entries[i]->done = 1;
          int answer = reportFailure(obj, RC_NOT_FOUND);
          if (answer != RA_CONTINUE) return answer;
        }
    return rc;
  }
  if (rc == RA_SKIP_OBJECT || rc == RA_SKIPPED || rc == RC_DIRECTORY_REFUSED) {
    // The writer may have marked the skipped object done: it still gets its
    // one report.
    if (underWay != nullptr) {
      underWay->done = 1;
      int answer = reportFailure(obj, rc);
      if (answer != RA_CONTINUE && answer != RA_SKIP_OBJECT) return answer;
    }
  } else if (!fallsBack(rc) && !(rc > 0 && continueRestore())) {
    return rc;
  }
  // The fallback: the batch's objects not done, one by one, and the further
  // names of those done.
  for (uint32_t i = 0; i < count; ++i) {
    RestEntry *entry = entries[i];
    rc = RC_OK;
    if (!entry->done)
      rc = restoreAlone(obj, spec, entry);
    else if (writesObjects(spec) && hasChainedLinks(entry) && !entry->nextLink->done)
      rc = HardLinkRestore(obj, spec, entry, entry->restored ? static_cast<int>(RC_OK) : RC_NOT_FOUND);
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

int HardLinkRestore(RestoreObj *obj, RestoreSpec *spec, RestEntry *first, int result) {
  // 1. A source that stands restored.
  RestEntry *source = first;
  int rc = result;
  if (result != RC_OK || !first->restored) {
    source = nullptr;
    for (RestEntry *entry = first->nextLink; entry != nullptr; entry = entry->nextLink) {
      if (entry->done) continue;
      rc = processFileRepeated(obj, spec, entry);
      if (rc < 0) return rc;
      rcSetOverWrite(spec);
      entry->done = 1;
      if (rc != RC_OK) return rc;
      if (entry->restored) {
        source = entry;
        break;
      }
    }
    if (source == nullptr) return rc;
  }
  fileSpec_t *sourceName = GetDestName(source);
  if (sourceName == nullptr) return RC_NO_MEMORY;
  struct stat sourceStatus;
  bool sourceThere = statDestination(sourceName, &sourceStatus) == RC_OK && S_ISREG(sourceStatus.st_mode);
  rc = RC_OK;
  // 2. The further names.
  for (RestEntry *entry = source->nextLink; entry != nullptr && rc == RC_OK; entry = entry->nextLink) {
    if (entry->done) continue;
    SetupCallback(obj, spec, entry);
    beginOutcome(obj);
    fileSpec_t *name = GetDestName(entry);
    if (name == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    obj->callbackData->destination = name;
    struct stat status;
    bool linked = false;
    bool alone = false;
    int found = statDestination(name, &status);
    bool sameFileSpace = std::strcmp(entry->fsName, source->fsName) == 0;
    // A name that stands apart from the group's file (a file of its own,
    // say) is asked about as a name of the group, and a replace links it.
    bool sameLink = found == RC_OK && sourceThere && S_ISREG(status.st_mode) && status.st_nlink >= 2 &&
                    status.st_ino == sourceStatus.st_ino && status.st_dev == sourceStatus.st_dev;
    if (found == RC_OK) {
      if (!sourceThere || S_ISDIR(status.st_mode) || (!sameLink && !sameFileSpace)) {
        alone = true;
      } else if (spec->replaceMode == RM_REPLACE_NO || spec->objectDecision == RM_DECIDE_SKIP) {
        int answer = reportFailure(obj, RA_SKIPPED);
        if (answer != RA_CONTINUE) rc = answer;
      } else if (spec->objectDecision == RM_DECIDE_ASK) {
        int answer = rmCallback(obj, RCB_EXISTS, RC_OK, zero(), 0.0, 0);
        switch (answer) {
          case RA_REPLACE_ALL: replaceFromNowOn(obj, spec); linked = true; break;
          // The answer holds for this name, also when it is restored on
          // its own below.
          case RA_REPLACE: spec->objectDecision = RM_DECIDE_REPLACE; linked = true; break;
          case RA_STOP: rc = RA_STOP; break;
          case RA_SKIP_ALL:
            keepFromNowOn(obj, spec);
            reportFailure(obj, RA_SKIPPED);
            entry->done = 1;
            fmDeleteFileSpec(name);
            fmDeleteFileSpec(sourceName);
            obj->callbackData->destination = spec->destination;
            return RC_OK;
          default:
            answer = reportFailure(obj, RA_SKIPPED);
            if (answer != RA_CONTINUE) rc = answer;
            break;
        }
      } else {
        linked = true;
      }
    } else if (found == RC_NOT_FOUND && sourceThere && sameFileSpace) {
      linked = linkNames(sourceName, name) == RC_OK;
      alone = !linked;
    } else {
      alone = true;
    }
    if (linked && found == RC_OK && !sameLink) {
      // Plain replacing asks first about a file that may not be written:
      // the writer asks, with the name restored on its own.
      int access = spec->objectDecision == RM_DECIDE_FORCE || !S_ISREG(status.st_mode)
                       ? static_cast<int>(RC_OK)
                       : fioCheckFileAccess(name, 2);
      if (access == RC_ACCESS_DENIED || access == RC_READ_ONLY_FILE)
        linked = false;
      else
        linked = linkNames(sourceName, name, true) == RC_OK;
      alone = !linked;
    }
    if (linked) {
      int answer = rmCallback(obj, RCB_WRITING, RC_OK, zero(), 0.0, 0);
      if (answer == RA_CONTINUE) answer = rmCallback(obj, RCB_RESTORED, RC_OK, zero(), 0.0, 0);
      entry->restored = 1;
      if (answer != RA_CONTINUE) rc = answer;
    }
    fmDeleteFileSpec(name);
    obj->callbackData->destination = spec->destination;
    if (alone) {
      rc = processFileRepeated(obj, spec, entry);
      if (rc < 0) break;
    }
    rcSetOverWrite(spec);
    entry->done = 1;
  }
  fmDeleteFileSpec(sourceName);
  return rc;
}

int rpDoIt(RestoreObj *obj, RestoreSpec *spec) {
  // 1. One run at a time.
  if (obj->busy) return RC_RESTORE_BUSY;
  if (obj->entries == 0 || obj->list == nullptr) return RC_OK;
  obj->busy = 1;
  rcSetOverWrite(spec);
  if (obj->names != nullptr) hsDestroyTable(obj->names);
  obj->names = nullptr;
  obj->unavailable = 0;
  // 2. The start.
  SetupCallback(obj, spec, obj->list[0]);
  int result = rmCallback(obj, RCB_START, RC_OK, zero(), 0.0, 0);
  if (result == RA_CONTINUE) result = RC_OK;
  if (result == RC_OK) {
    // 3. and 4. The order.
    if (spec->latest) {
      rpSortUnique(obj);
      MakeUnique(obj, 0);
    } else if (spec->operation == RM_OP_RETRIEVE) {
      rpSortUnique(obj);
      MakeUnique(obj, 1);
    }
    if (obj->list[0]->tsaType == TSA_TYPE_NETWARE)
      nwSortRestList(obj);
    else
      SortRestList(obj);
    TestRestList(obj->list, obj->entries);
    // 5. The batches.
    uint32_t maximum = obj->sess->sessGetUint16(obj->sess, SESS_KEY_MAX_TXN_OBJECTS);
    if (maximum == 0) maximum = 1;
    auto *batch = static_cast<RestEntry **>(KVO_MALLOC(static_cast<int32_t>(maximum * sizeof(RestEntry *))));
    if (batch == nullptr) result = RC_NO_MEMORY;
    uint32_t start = 0;
    while (batch != nullptr && start < obj->entries) {
      uint32_t count = 0, next = 0;
      RestEntry *link = nullptr;
      collectBatch(obj, spec, start, batch, maximum, &count, &next, &link, &result);
      // 6. and 7. The pass.
      if (count == 1) {
        result = restoreAlone(obj, spec, batch[0]);
      } else if (count > 1) {
        do result = ProcessBatchList(obj, spec, batch, count);
        while (result == RA_RETRY || result == RA_MOUNT_REQUEST);
        rcSetOverWrite(spec);
      }
      // 8. The link that ended the batch.
      if (result == RC_OK && link != nullptr) {
        result = restoreAlone(obj, spec, link);
        next = next + 1;
      }
      if (result < 0) {
        int reopened = ReopenSess(obj->sess, reopenCallback, obj);
        if (reopened == RC_OK) {
          // The same pass again: what is done is skipped, once the groups
          // of the objects done before the loss have their other names.
          result = finishLinkGroups(obj, spec, start);
          if (result == RC_OK) continue;
        }
        if (reopened != RC_RECONNECT_FAILED) result = reopened;
      }
      if (result != RC_OK) break;
      start = next;
    }
    // 9.
    if (batch != nullptr) KVO_FREE(batch);
  }
  // 10. The end.
  if (result != RA_STOP) {
    SetupCallback(obj, spec, obj->list[0]);
    rmCallback(obj, RCB_ENDED, result, zero(), 0.0, 0);
  }
  obj->busy = 0;
  rpAbort(obj);
  obj->entries = 0;
  obj->capacity = 0;
  return result == RA_CONTINUE ? static_cast<int>(RC_OK) : result;
}
