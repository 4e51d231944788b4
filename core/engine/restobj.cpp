// The restore object, its specification and the callback block.
#include <sys/stat.h>

#include <cstring>

#include "mem.h"
#include "mempool.h"
#include "options.h"
#include "restore.h"
#include "session.h"
#include "sysinfo.h"
#include "trace.h"

namespace {

// Static text, so the callback block can point at it for as long as it likes and nobody frees it.
const char NOT_APPLICABLE[] = "N/A";

// Media waits are asked about only when TAPEPROMPT is set and messages are
// verbose; otherwise the engine waits without asking.
int initialMediaWaitMode(void) {
  const clientOptions *options = optGetThreadOptionP();
  // All three conditions must hold. With no thread options at all the mode falls through to
  // RA_MOUNT_WAIT_ALL.
  if (options != nullptr && options->tapePrompt && options->msgMode == OPT_MSG_VERBOSE) return RA_MOUNT_WAIT;
  return RA_MOUNT_WAIT_ALL;
}

// Cuts text that is too long and always terminates it: "ABCDE" into 4 bytes gives "ABC". A null
// text is stored as an empty string. The size must be at least 1, since size - 1 is used as an
// index.
void copyText(char *target, size_t size, const char *text) {
  if (text == nullptr) text = "";
  std::strncpy(target, text, size - 1);
  target[size - 1] = '\0';
}

// Whether the directory of a name exists (followed as it stands: this only
// measures how much of the destination is there).
bool directoryExists(fileSpec_t *spec) {
  const char *name = fmGetFullPath(spec);
  if (name == nullptr) return false;
  struct stat status;
  // An empty full path stands for the root, and stat fails on an empty string, so the delimiter is
  // tested instead.
  return stat(name[0] != '\0' ? name : spec->dirDelimiterText, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// Returns an object that the caller releases with delete_RestoreObj, or null when memory runs out.
// The session and user data are only borrowed. The zeroed allocation leaves the name table, tree
// and list null until they are needed.
RestoreObj *new_RestoreObj(Sess_o *sess, uint32_t type, rCallBack_t callback, void *userData) {
  // 1. The object.
  auto *obj = static_cast<RestoreObj *>(KVO_CALLOC(1, sizeof(RestoreObj)));
  if (obj == nullptr) return nullptr;
  // Set before anything can fail, because rmDestroyMemPool compares against this marker to decide
  // whether there is a pool to destroy.
  obj->pool = MEMPOOL_INVALID;
  obj->sess = sess;
  obj->type = type;
  obj->userData = userData;
  obj->callback = callback;
  obj->stateFilter = RM_STATE_ACTIVE;
  // 2. to 4. The callback block, the expander and its output buffer.
  obj->callbackData = static_cast<rCallBackData *>(KVO_CALLOC(1, sizeof(rCallBackData)));
  obj->expander = cmNewExpansion();
  // Without a session there is no setting to ask for, so the ordinary buffer size is used.
  bool large = sess != nullptr && sess->sessGetBool(sess, SESS_KEY_LARGE_BUFFERS);
  obj->dataBufferSize = large ? RM_LARGE_BUFFER_SIZE : RM_BUFFER_SIZE;
  obj->dataBuffer = static_cast<unsigned char *>(KVO_MALLOC(static_cast<int32_t>(obj->dataBufferSize)));
  // 5. and 6. Media waits, the media texts, the identity cache.
  obj->mediaWaitMode = initialMediaWaitMode();
  obj->identity = new_idObject();
  // The allocations are checked together here, so a single call to delete_RestoreObj cleans up
  // whichever of them succeeded.
  if (obj->callbackData == nullptr || obj->expander == nullptr || obj->dataBuffer == nullptr ||
      obj->identity == nullptr) {
    delete_RestoreObj(obj);
    return nullptr;
  }
  obj->callbackData->reserved = 1;
  obj->callbackData->volumeText = NOT_APPLICABLE;
  obj->callbackData->deviceText = NOT_APPLICABLE;
  obj->callbackData->sess = sess;
  return obj;
}

void delete_RestoreObj(RestoreObj *obj) {
  if (obj == nullptr) return;
  if (obj->list != nullptr) KVO_FREE(obj->list);
  // Has to run while the object is still intact, since it reads the name table and pool from it
  // and clears the link groups.
  rmDestroyMemPool(obj);
  if (obj->callbackData != nullptr) KVO_FREE(obj->callbackData);
  cmDeleteExpansion(obj->expander);
  if (obj->dataBuffer != nullptr) KVO_FREE(obj->dataBuffer);
  if (obj->tree != nullptr) dtDestroy(obj->tree);
  if (obj->identity != nullptr) delete_idObject(obj->identity);
  KVO_FREE(obj);
}

void rmSetrpType(RestoreObj *obj, uint32_t type) { obj->type = type; }

void rmSetCallback(RestoreObj *obj, rCallBack_t callback) { obj->callback = callback; }

void rmSetactiveState(RestoreObj *obj, uint32_t state) { obj->stateFilter = state; }

// Also usable on a live object: the table and pool fields go back to their empty values, so a
// second call, or the later delete, does not destroy them twice.
void rmDestroyMemPool(RestoreObj *obj) {
  if (obj->names != nullptr) hsDestroyTable(obj->names);
  obj->names = nullptr;
  if (obj->pool != MEMPOOL_INVALID) mpDestroy(obj->pool);
  obj->pool = MEMPOOL_INVALID;
  rpForgetLinkGroups(obj);
}

// Overwrites the specification without freeing anything, so it must not still own names from
// earlier use. When it returns RC_NO_MEMORY no name copies are left behind; after RC_OK the caller
// releases them with rmDestroyRestSpec.
int rmInitDefaultSpec(RestoreObj *obj, RestoreSpec *spec, const fileSpec_t *source, const fileSpec_t *destination,
                      uint32_t operation) {
  // 1. The specification and the session's node and owner.
  std::memset(spec, 0, sizeof *spec);
  if (obj->sess != nullptr) {
    copyText(spec->nodeName, sizeof spec->nodeName, obj->sess->sessGetString(obj->sess, SESS_KEY_ACCESS_NODE));
    copyText(spec->ownerName, sizeof spec->ownerName, obj->sess->sessGetString(obj->sess, SESS_KEY_ACCESS_OWNER));
  }
  // 2. The operation and the copies of the names.
  spec->operation = operation;
  spec->reservedFlag = 1;
  spec->source = fmFileSpecDup(source);
  if (spec->source == nullptr) return RC_NO_MEMORY;
  if (destination != nullptr) {
    spec->destination = fmFileSpecDup(destination);
    if (spec->destination == nullptr) {
      rmDestroyRestSpec(spec);
      return RC_NO_MEMORY;
    }
  }
  // 3. A UNC name in the source.
  uint32_t environment = 0;
  optionObject *options = optGetThreadOptionObjectP();
  // The parse works on the duplicate held by the specification, which is why the source parameter
  // can stay const.
  if (options != nullptr && optGetEnvironmentType(options, &environment) == RC_OK && (environment & 64) != 0)
    fmParseUncName(spec->source);
  return RC_OK;
}

// Call after rmInitDefaultSpec and once the selection flags are set, because the filters are
// derived from them. An archive deletion with wholeDirectory 1 but subdirectories 0 gets filesOnly
// 1, and so RM_TYPES_FILES unless directoriesOnly is set, which takes precedence.
int rmInitFinalSpec(RestoreObj *obj, RestoreSpec *spec) {
  // 1. Inactive versions turn latest on. Inactive versions are also asked
  // for with a point in time: the version that was active then may have
  // gone inactive since.
  if (spec->inactive) spec->latest = 1;
  bool allStates = spec->inactive || spec->latest || spec->pointInTimeGiven;
  // Replaces whatever rmSetactiveState stored before, so a caller wanting a different filter has
  // to set it afterwards.
  obj->stateFilter = allStates ? RM_STATE_ALL : RM_STATE_ACTIVE;
  // 2. Symbolic links.
  const clientOptions *options = optGetThreadOptionP();
  spec->followLinks = options != nullptr && options->followsym == 1 ? 1 : 0;
  // 3. Archive deletion of a single level deletes files only.
  if (spec->operation == RM_OP_ARCHIVE_DELETE && (!spec->wholeDirectory || !spec->subdirectories))
    spec->filesOnly = 1;
  // 4. The object types asked for.
  obj->typeFilter = spec->directoriesOnly ? RM_TYPES_DIRECTORIES : spec->filesOnly ? RM_TYPES_FILES : RM_TYPES_ALL;
  // 5. The directory tree of the listing.
  if (obj->tree == nullptr) {
    // Built once per object from the first specification; later calls keep the existing tree,
    // which delete_RestoreObj destroys.
    obj->tree = dtCreate(spec->source->fsID, spec->source->fs);
    if (obj->tree == nullptr) return RC_NO_MEMORY;
  }
  // 6. Any description.
  if (spec->description[0] == '\0') copyText(spec->description, sizeof spec->description, "*");
  // 7. How much of the destination exists.
  DoesTargetPathExist(spec->source, spec->destination, &spec->existingDestinationLength);
  return RC_OK;
}

// Releases the names but not the structure, which stays with the caller. The pointers are cleared
// so that a repeated call does not free the same names again.
void rmDestroyRestSpec(RestoreSpec *spec) {
  if (spec == nullptr) return;
  fmDeleteFileSpec(spec->source);
  fmDeleteFileSpec(spec->destination);
  spec->source = nullptr;
  spec->destination = nullptr;
}

// Returns 1 only if the whole directory exists, and sets length to the part of hl that does. If hl
// is "/a/b/c" and only "/a" exists, the loop tries "/a/b/c", "/a/b" and "/a", then returns 0 with
// length 2. Without a destination the source is measured, as objects then go back to where they
// came from.
int DoesTargetPathExist(const fileSpec_t *source, const fileSpec_t *destination, uint32_t *length) {
  *length = 0;
  fileSpec_t *copy = fmFileSpecDup(destination != nullptr ? destination : source);
  if (copy == nullptr) return 0;
  int found = 0;
  // Empties the file name so that the full path names the directory alone.
  if (fmSetFileName(copy, "") == RC_OK) {
    for (bool first = true;; first = false) {
      if (directoryExists(copy)) {
        found = first ? 1 : 0;
        *length = static_cast<uint32_t>(std::strlen(copy->hl));
        break;
      }
      const char *cut = std::strrchr(copy->hl, copy->dirDelimiter);
      // Each round drops the last component, so hl keeps shrinking until a directory is found or
      // no delimiter remains. Cutting "/a" leaves an empty hl, which tests the file space by
      // itself.
      if (cut == nullptr || fmzSetPathName(copy, copy->hl, static_cast<int>(cut - copy->hl)) != RC_OK) break;
    }
  }
  fmDeleteFileSpec(copy);
  return found;
}

// Fills the block with pointers into the entry and specification, not copies, so both must stay
// alive until the callback returns. The block is shared with SetupCallBack, so every field that
// one sets must be set here too, or stale values would show through.
void SetupCallback(RestoreObj *obj, RestoreSpec *spec, const RestEntry *entry) {
  rCallBackData *block = obj->callbackData;
  block->fsID = entry->fsID;
  block->path = entry->path;
  block->name = entry->name;
  block->destFileSpace = entry->fsName;
  block->destPath = entry->destPath;
  block->destName = entry->destName;
  block->attrib = &entry->attrib;
  block->replaceMode = spec->replaceMode;
  block->serverDriven = 0;
  block->reserved = 1;
  block->volumeText = NOT_APPLICABLE;
  block->deviceText = NOT_APPLICABLE;
  block->sess = obj->sess;
  block->destinationGiven = entry->destinationGiven;
  block->destination = spec->destination;
}

// The counterpart for restores driven by a state, with volume and device taken from the object.
// The state may have no destination yet; the texts are then empty strings rather than null.
void SetupCallBack(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  rCallBackData *block = obj->callbackData;
  fileSpec_t *destination = state->destination;
  block->fsID = destination != nullptr ? destination->fsID : 0;
  block->path = state->path;
  block->name = state->name;
  block->destFileSpace = destination != nullptr ? destination->fs : "";
  block->destPath = destination != nullptr ? destination->hl : "";
  block->destName = destination != nullptr ? destination->ll : "";
  block->attrib = &state->attrib;
  block->replaceMode = spec->replaceMode;
  block->serverDriven = 1;
  block->reserved = 1;
  block->volumeText = obj->volume;
  block->deviceText = obj->device;
  block->sess = obj->sess;
  // Tells whether the request named a destination, whereas the next field carries the one in the
  // state, so the flag can be 0 while that pointer is set.
  block->destinationGiven = spec->destination != nullptr ? 1 : 0;
  block->destination = destination;
}

// Run one of the setup functions first, as the block is passed on as it stands. The outcome flags
// are recorded before the callback is checked, so they are right even when none is installed; the
// answer is then RA_CONTINUE.
int rmCallback(RestoreObj *obj, int code, int rc, kvUint64_t number, double seconds, int kind) {
  if (code == RCB_RESTORED || code == RCB_FAILED) obj->outcomeReported = 1;
  if (code == RCB_DISK_FULL) obj->diskFullAsked = 1;
  if (obj->callback == nullptr) return RA_CONTINUE;
  return obj->callback(code, obj->callbackData, obj->userData, rc, number, seconds, kind);
}
