// The no-query restore: one NoQueryRestore request, after which the server
// streams every matching object (header, data, end), the questions it needs
// answered (a volume to mount, a Confirm, the end of each group) and the
// end of the restore. Each object's destination is worked out as it
// arrives, with the same name checks, questions and writer as the restore
// by list; the object under way is remembered by its full name, so that
// after a lost session the request goes again as a restart and the objects
// the server sends before that one are skipped.
//
// What the server sends is trusted no further than its own verb: every
// offset and length is checked against the verb, a path longer than 1023
// or a name longer than 256 bytes fails its object (code 4 with 128), and
// the volume and device texts of a mount request are cut to 100 bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "attribwire.h"
#include "bigendian.h"
#include "codeset.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "restore.h"
#include "restverbs.h"
#include "session.h"
#include "signon.h"
#include "timers.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbcheck.h"

namespace {

enum : uint32_t {
  VERB_DATA = 7,
  VERB_END_OBJ_DATA = 81,
  VERB_BACK_INS_NORM = 143,
  VERB_EXTENDED_DATA = 256,
};

// BackInsNorm: the path and name pairs, the class and copy group, the
// attribute pair, the area. MediaMount: the volume, device, path and name
// pairs, the seconds, the area. EndObjData: the reason. EndNoQueryRestore:
// the result.
enum : uint32_t {
  INS_CLASS = 9,
  INS_COPY_GROUP = 13,
  INS_PATH_PAIR = 22,
  INS_NAME_PAIR = 26,
  INS_ATTRIB_PAIR = 34,
  INS_AREA = 66,
  MOUNT_VOLUME_PAIR = 4,
  MOUNT_DEVICE_PAIR = 8,
  MOUNT_PATH_PAIR = 12,
  MOUNT_NAME_PAIR = 16,
  MOUNT_SECONDS = 20,
  MOUNT_AREA = 36,
  END_OBJ_REASON = 12,
  END_NQR_RESULT = 4,
};

enum {
  REASON_COMPLETE = 0,
  REASON_NO_DATA = 5,
  CONFIRM_SKIP_OBJECT = 3,
  MOUNT_RESP_DONE = 1,
  MOUNT_RESP_STOP = 2,
  MOUNT_RESP_SKIP = 3,
  MOUNT_RESP_WAIT_ALL = 4,
  OBJECT_TYPES_BOTH = 5,
  OPTIONS_CONSTANT = 2,
  MAX_PATH_BYTES = 1023,
  MAX_NAME_BYTES = 256,
  MEDIA_TEXT_BYTES = RM_MEDIA_TEXT_SIZE - 1,
  RC_LINK_INVALID = 107,
  RC_LINK_FAILED = 115,
  RC_NOT_A_LINK_PLACE = 89,
};

kvUint64_t zero() { return pkSet64(0, 0); }

bool isSymlink(const Attrib *attrib) { return rcIsSymLink(attrib) != 0; }

int kindOf(const Attrib *attrib) { return attrib->type & FIO_KIND_MASK; }

bool emptyObject(const Attrib *attrib) { return attrib->size.hi == 0 && attrib->size.lo == 0; }

bool continueRestore() { return trTestVec[TT_CONTINUERESTORE].on != 0; }

int answerOrZero(int answer) { return answer == RA_CONTINUE ? static_cast<int>(RC_OK) : answer; }

// The object's one outcome report (code 3 or 4), unless it had it.
int outcome(RestoreObj *obj, int code, int rc) {
  if (obj->outcomeReported) return RA_CONTINUE;
  return rmCallback(obj, code, rc, zero(), 0.0, 0);
}

// The text of a pair of the verb, when it lies inside it: *text and
// *length, else false.
bool pairText(const rcRestState *state, uint32_t area, uint32_t pair, const unsigned char **text,
              uint32_t *length) {
  if (state->verbLength < area) return false;
  uint32_t offset = GetTwo(state->verb + pair), count = GetTwo(state->verb + pair + 2);
  if (area + offset + count > state->verbLength) return false;
  *text = state->verb + area + offset;
  *length = count;
  return true;
}

// Path and name of an object as the server places them: the path with the
// delimiter as its last byte and the name right behind it. The delimiter
// goes to the name. 0, 136 for pairs outside the verb, 128 for a path or
// name longer than the buffers hold.
int takeNames(Sess_o *sess, rcRestState *state, uint32_t area, uint32_t pathPair, uint32_t namePair) {
  const unsigned char *path = nullptr, *name = nullptr;
  uint32_t pathLength = 0, nameLength = 0;
  if (!pairText(state, area, pathPair, &path, &pathLength) || !pairText(state, area, namePair, &name, &nameLength))
    return RC_PROTOCOL_ERROR;
  if (pathLength > 0 && name == path + pathLength) {
    --pathLength;
    --name;
    ++nameLength;
  }
  if (pathLength > MAX_PATH_BYTES || nameLength > MAX_NAME_BYTES) return RC_PATH_TOO_LONG;
  std::memcpy(state->path, path, pathLength);
  state->path[pathLength] = '\0';
  std::memcpy(state->name, name, nameLength);
  state->name[nameLength] = '\0';
  uint8_t codeSet = sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET);
  Cvt2ClientCS(codeSet, state->path, static_cast<int>(pathLength));
  Cvt2ClientCS(codeSet, state->name, static_cast<int>(nameLength));
  return RC_OK;
}

// path followed by name into the state's full name.
int setFullName(rcRestState *state) {
  size_t length = std::strlen(state->path) + std::strlen(state->name) + 1;
  if (state->fullName != nullptr) KVO_FREE(state->fullName);
  state->fullName = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(length)));
  if (state->fullName == nullptr) return RC_NO_MEMORY;
  std::strcpy(state->fullName, state->path);
  std::strcat(state->fullName, state->name);
  return RC_OK;
}

// Frees what the object before left: its destination, an open file (its
// data did not end), its link source.
void endPrevious(rcRestState *state) {
  if (state->file != nullptr) rcDiscardFile(state);
  fmDeleteFileSpec(state->destination);
  state->destination = nullptr;
  fmDeleteFileSpec(state->linkSource);
  state->linkSource = nullptr;
  state->linkFound = 0;
  state->linkEntry = nullptr;
}

// The object is refused before anything is made for it: its report, its
// data dropped.
int refuseObject(RestoreObj *obj, RestoreSpec *spec, rcRestState *state, int rc) {
  state->acceptData = 0;
  state->failed = 1;
  state->restartDone = 1;
  SetupCallBack(obj, spec, state);
  return answerOrZero(outcome(obj, RCB_FAILED, rc));
}

// Whether a local object stands at the destination.
bool destinationExists(rcRestState *state) {
  struct stat status;
  return rcLookAtDestination(state->destination, &status) == RC_OK;
}

// The if-newer rule: the local file is kept when the stored version is not
// newer.
bool localIsCurrent(rcRestState *state) {
  struct stat status;
  if (rcLookAtDestination(state->destination, &status) != RC_OK) return false;
  return static_cast<uint32_t>(status.st_mtime) >= state->attrib.modificationTime;
}

// Step 10 of ProcessInsNormVerb: an object that may stand in the way of an
// existing local one.
int existingObject(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  if (spec->ifNewer && localIsCurrent(state)) {
    state->acceptData = 0;
    state->skipped = 1;
    obj->callbackData->replaceMode = RM_REPLACE_NO;
    int answer = rmCallback(obj, RCB_EXISTS, RA_SKIP_OBJECT, zero(), 0.0, 0);
    return answer == RA_STOP ? static_cast<int>(RA_STOP) : RC_OK;
  }
  // Replacing is decided: the open replaces what stands there, and no look
  // is needed before it.
  bool replacing = spec->objectDecision == RM_DECIDE_REPLACE || spec->objectDecision == RM_DECIDE_FORCE;
  if (!state->acceptData || (replacing && spec->replaceMode != RM_REPLACE_NO) || !destinationExists(state))
    return RC_OK;
  if (spec->replaceMode == RM_REPLACE_NO || spec->objectDecision == RM_DECIDE_SKIP) {
    state->acceptData = 0;
    state->skipped = 1;
    return answerOrZero(outcome(obj, RCB_FAILED, RA_SKIPPED));
  }
  if (spec->objectDecision != RM_DECIDE_ASK) return RC_OK;
  int rc = rcHandleFileExistsCallBack(obj, spec, state);
  if (rc == RA_SKIPPED) return answerOrZero(outcome(obj, RCB_FAILED, RA_SKIPPED));
  return rc;
}

// Step 12: a hard-linked object joins its group; a restored member on the
// same file space makes this one a link.
int joinLinkGroup(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  uint32_t found = 0;
  fileSpec_t *source = nullptr;
  ServerAttrib server;
  std::memset(&server, 0, sizeof server);
  int rc = rpAddHL(obj, spec, state->destination->fsID, state->path, state->name, state->destination,
                   &state->attrib, &server, &found, &source, &state->linkEntry);
  if (rc != RC_OK || !found) return rc;
  if (std::strcmp(source->fs, state->destination->fs) == 0) {
    state->linkFound = 1;
    state->linkSource = source;
    state->acceptData = 0;
    return RC_OK;
  }
  trNlsLogPrintf(TRACE_SRC, TR_GENERAL,
                 NL_CHECKED(22222, fmGetFullName(state->destination), fmGetFullName(source),
                            fmGetFullName(state->destination)));
  fmDeleteFileSpec(source);
  return RC_OK;
}

// A symbolic link's name is free: asked about in replace mode 1, removed
// otherwise. 0, or the answer that keeps what stands there.
int clearLinkPlace(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  if (!destinationExists(state)) return RC_OK;
  if (spec->replaceMode == RM_REPLACE_NO || spec->objectDecision == RM_DECIDE_SKIP) return RA_SKIPPED;
  if (spec->replaceMode == RM_REPLACE_PROMPT && spec->objectDecision == RM_DECIDE_ASK) {
    int rc = rcHandleFileExistsCallBack(obj, spec, state);
    if (rc != RC_OK) return rc;
  }
  return rcRemoveName(state->destination);
}

// The link's end: made (code 3) or failed (code 4 with its error).
int linkOutcome(RestoreObj *obj, rcRestState *state, int rc) {
  state->acceptData = 0;
  state->openPending = 0;
  state->restartDone = 1;
  if (rc == RC_OK) {
    if (state->linkEntry != nullptr) state->linkEntry->restored = 1;
    return answerOrZero(outcome(obj, RCB_RESTORED, RC_OK));
  }
  if (rc == RC_LINK_TARGET_EMPTY) {
    int answer = rmCallback(obj, RCB_NO_LINK_TARGET, 0, zero(), 0.0, 0);
    if (answer != RA_CONTINUE) return answer;
  }
  state->failed = 1;
  return answerOrZero(outcome(obj, RCB_FAILED, rc));
}

// Puts the server's volume or device text, cut to what the object's
// buffers hold, into text.
void mediaText(const rcRestState *state, uint32_t pair, char *text) {
  const unsigned char *bytes = nullptr;
  uint32_t length = 0;
  text[0] = '\0';
  if (!pairText(state, MOUNT_AREA, pair, &bytes, &length)) return;
  if (length > MEDIA_TEXT_BYTES) length = MEDIA_TEXT_BYTES;
  std::memcpy(text, bytes, length);
  text[length] = '\0';
}

// The answer to one MediaMount, when mount prompting is on. 0 or the
// failure to send it.
int mountAnswer(Sess_o *sess, uint8_t answer) {
  if (!sess->sessGetBool(sess, SESS_KEY_MOUNT_PROMPTING)) return RC_OK;
  int rc = cuMediaMountResp(sess, answer);
  if (rc != RC_OK) trPrintf(TRACE_SRC, "HandleMediaWaitCallBack: MediaMountResp failed, rc = %d\n", rc);
  return rc;
}

// The full name of a file specification, for the options block: 0 with
// *length (its NUL counted), or 128 when it does not fit in room bytes.
int putFullName(fileSpec_t *spec, bool addDelimiter, unsigned char *out, size_t room, uint16_t *length) {
  const char *full = fmGetFullName(spec);
  if (full == nullptr) return RC_NO_MEMORY;
  size_t count = std::strlen(full);
  char delimiter = spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/';
  bool add = addDelimiter && count > 0 && full[count - 1] != delimiter;
  if (count + (add ? 1 : 0) + 1 > room) return RC_PATH_TOO_LONG;
  std::memcpy(out, full, count);
  if (add) out[count++] = static_cast<unsigned char>(delimiter);
  out[count++] = '\0';
  *length = static_cast<uint16_t>(count);
  return RC_OK;
}

void freeState(rcRestState *state) {
  if (state->file != nullptr) rcDiscardFile(state);
  rcRestoreParentTimes(state);
  fmDeleteFileSpec(state->destination);
  state->destination = nullptr;
  fmDeleteFileSpec(state->linkSource);
  state->linkSource = nullptr;
  if (state->fullName != nullptr) KVO_FREE(state->fullName);
  state->fullName = nullptr;
}

// Drops a verb's data: another process gets its turn.
int dropData() {
  SwitchProcess();
  return RC_OK;
}

}  // namespace

int SetDestination(RestoreSpec *spec, const char *path, const char *name, const Attrib *, fileSpec_t **result) {
  int rc = MakePreservePath(spec, path, name, spec->source, spec->destination, result);
  if (rc != RC_OK) return rc;
  (*result)->fsID = spec->destination != nullptr ? spec->destination->fsID : spec->source->fsID;
  return RC_OK;
}

int InitOptionsInfo(RestoreObj *obj, RestoreSpec *spec, unsigned char *record) {
  const clientOptions *options = obj->sess->sessGetOptions(obj->sess);
  std::memset(record, 0, RESTORE_OPTIONS_SIZE);
  if (spec->pointInTimeGiven) std::memcpy(record + RESTORE_OPT_POINT_IN_TIME, &spec->pointInTime, sizeof(nfDate));
  record[RESTORE_OPT_OBJECT_TYPES] = static_cast<unsigned char>(obj->typeFilter);
  record[RESTORE_OPT_PROMPT_MODE] = static_cast<unsigned char>(spec->promptMode);
  record[RESTORE_OPT_CONSTANT] = OPTIONS_CONSTANT;
  record[RESTORE_OPT_IF_NEWER] = spec->ifNewer || spec->replaceMode == RM_REPLACE_NO ? 1 : 0;
  SetFour(record + RESTORE_OPT_TXN_BYTE_LIMIT, options != nullptr ? static_cast<uint32_t>(options->maxTxnByteLimit) : 0);
  SetFour(record + RESTORE_OPT_CONFIRM_SIZE, options != nullptr ? static_cast<uint32_t>(options->comfirmFileSize) : 0);
  return RC_OK;
}

int buildOptionsInfo(RestoreObj *, RestoreSpec *spec, unsigned char *block, uint16_t *length) {
  constexpr size_t room = RM_MAX_DESTINATION + 2;
  block[0] = static_cast<unsigned char>(spec->preservePath);
  block[1] = spec->replaceMode;
  block[2] = spec->subdirectories ? 1 : 0;
  uint16_t source = 0, destination = 0;
  int rc = putFullName(spec->source, false, block + 5, room, &source);
  if (rc != RC_OK) return rc;
  SetTwo(block + 3, source);
  if (spec->destination != nullptr) {
    bool directory = spec->destination->ll == nullptr || spec->destination->ll[0] == '\0';
    rc = putFullName(spec->destination, directory, block + 7 + source, room, &destination);
    if (rc != RC_OK) return rc;
  }
  SetTwo(block + 5 + source, destination);
  block[7 + source + destination] = spec->ifNewer ? 1 : 0;
  *length = static_cast<uint16_t>(NQR_OPTIONS_BLOCK_FIXED + source + destination);
  return RC_OK;
}

int IsThisTheRestartItem(RestoreObj *, rcRestState *state) {
  if (!state->restart) return 1;
  if (state->restartName[0] == '\0') {
    state->restart = 0;
    std::strcpy(state->restartName, state->fullName);
    return 1;
  }
  if (std::strcmp(state->fullName, state->restartName) != 0) return 0;
  state->restart = 0;
  // The object under way had come to its end: the restart resumes after it.
  if (state->restartDone) return 0;
  return 1;
}

int HandleMapRestoreRC(RestoreObj *obj, rcRestState *state, int result) {
  switch (result) {
    case -250: case 104: case 105: case 106: case 107: case 108: case 109: case 110:
    case 116: case 117: case 118: case 119: case 122: case 128: case 129: case 130: case 137: case 150:
    case 164: case 165: case 166: case 167: case 172: case 935:
      state->acceptData = 0;
      rcDiscardFile(state);
      outcome(obj, RCB_FAILED, result);
      return RC_OK;
    case RA_SKIP_OBJECT:
    case RA_SKIPPED:
      // The object ends here: what it wrote goes, and it gets its one
      // report.
      state->acceptData = 0;
      rcDiscardFile(state);
      outcome(obj, RCB_FAILED, result);
      return RC_OK;
    default: return result > 0 && continueRestore() ? static_cast<int>(RC_OK) : result;
  }
}

int ProcessInsNormVerb(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  Sess_o *sess = obj->sess;
  // 1. A new object.
  endPrevious(state);
  state->acceptData = 1;
  state->openPending = 0;
  state->skipped = 0;
  state->failed = 0;
  state->firstData = 0;
  state->compressed = 0;
  obj->outcomeReported = 0;
  obj->diskFullAsked = 0;
  rcSetOverWrite(spec);
  // 2. The names.
  state->path[0] = state->name[0] = '\0';
  int rc = takeNames(sess, state, INS_AREA, INS_PATH_PAIR, INS_NAME_PAIR);
  if (rc == RC_PROTOCOL_ERROR) return rc;
  if (rc != RC_OK) return refuseObject(obj, spec, state, rc);
  if (setFullName(state) != RC_OK) return RC_NO_MEMORY;
  // 3. A restart skips what comes before its object.
  if (!IsThisTheRestartItem(obj, state)) {
    state->acceptData = 0;
    state->skipped = 1;
    return RC_OK;
  }
  // 4. The object under way.
  std::strcpy(state->restartName, state->fullName);
  state->restartDone = 0;
  // 5. The attributes.
  std::memset(&state->attrib, 0, sizeof state->attrib);
  state->attrib.classId = GetFour(state->verb + INS_CLASS);
  state->attrib.copyGroupId = GetFour(state->verb + INS_COPY_GROUP);
  const unsigned char *block = nullptr;
  uint32_t blockLength = 0;
  rc = cuLocateNetAttrib(state->verb, state->verbLength, INS_AREA, INS_ATTRIB_PAIR, &block, &blockLength);
  if (rc != RC_OK) return rc;
  int attribResult = NetToAttrib(&state->attrib, block);
  // 6. The destination and the callback block.
  rc = SetDestination(spec, state->path, state->name, &state->attrib, &state->destination);
  if (rc == RC_NO_MEMORY) return rc;
  if (rc != RC_OK) return refuseObject(obj, spec, state, rc);
  SetupCallBack(obj, spec, state);
  // 7. Attributes of another client platform.
  if (attribResult == RC_ATTRIB_UNKNOWN_VERSION) {
    trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(22204, state->destination->fsID, state->path, state->name));
    state->acceptData = 0;
    int answer = rmCallback(obj, RCB_WRITING, RC_ATTRIB_UNKNOWN_VERSION, zero(), 0.0, 0);
    return answer == RA_CONTINUE ? static_cast<int>(RC_ATTRIB_UNKNOWN_VERSION) : answer;
  }
  if (attribResult != RC_OK) return attribResult;
  // 8. An object this file system cannot hold.
  if (!fioIsFilesizeSupported(&state->attrib)) {
    state->acceptData = 0;
    int answer = rmCallback(obj, RCB_TOO_LARGE, RC_OBJECT_TOO_LARGE, zero(), 0.0, 0);
    return answerOrZero(answer);
  }
  int kind = kindOf(&state->attrib);
  bool linked = (state->attrib.type & FIO_TYPE_HARD_LINKED) != 0;
  if (isSymlink(&state->attrib)) {
    // 12. A symbolic link has a way of its own.
    rc = rcSetupParentFileSpec(state);
    if (rc != RC_OK) return rc;
    state->openPending = 1;
    return HandleSymLink(obj, spec, state);
  }
  if (kind == FIO_KIND_FILE || kind == FIO_KIND_SPECIAL || linked) {
    // 10. Files and what may stand in the way of one.
    rc = existingObject(obj, spec, state);
    if (rc != RC_OK) return rc;
  } else if (kind == FIO_KIND_DIRECTORY) {
    // 11. Directories.
    fileSpec_t *given = spec->destination;
    if (!rcIsDirectoryNeeded(spec, given, state->destination, state->path, state->name))
      state->acceptData = spec->directoriesOnly ? 1 : 0;
  }
  if (!state->acceptData) return RC_OK;
  // 12. The directory written into; the members of a hard-link group.
  rc = rcSetupParentFileSpec(state);
  if (rc == RC_OK && linked) rc = joinLinkGroup(obj, spec, state);
  if (rc != RC_OK) return rc;
  // 13.
  if (state->acceptData) state->openPending = 1;
  return RC_OK;
}

int HandleSymLink(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  switch (state->verbCode) {
    case VERB_BACK_INS_NORM: {
      // The header.
      int answer = rmCallback(obj, RCB_WRITING, RC_OK, zero(), 0.0, 0);
      if (answer != RA_CONTINUE) return answer;
      int rc = clearLinkPlace(obj, spec, state);
      if (rc == RA_SKIPPED) {
        state->acceptData = 0;
        state->skipped = 1;
        return answerOrZero(outcome(obj, RCB_FAILED, RA_SKIPPED));
      }
      if (rc == RA_STOP) return rc;
      if (rc != RC_OK) return linkOutcome(obj, state, rc);
      if (emptyObject(&state->attrib)) return linkOutcome(obj, state, rcMakeSymLink(state->destination, "", &state->attrib));
      return RC_OK;
    }
    case VERB_DATA:
    case VERB_EXTENDED_DATA: {
      // The first data verb is the target.
      if (!state->acceptData || !state->openPending) return RC_OK;
      state->openPending = 0;
      uint32_t length = state->verbLength - state->headerLength;
      const unsigned char *data = state->verb + state->headerLength;
      const void *nul = std::memchr(data, '\0', length);
      if (nul != nullptr) length = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - data);
      if (length >= PATH_MAX) return linkOutcome(obj, state, RC_NAME_TOO_LONG);
      char target[PATH_MAX];
      std::memcpy(target, data, length);
      target[length] = '\0';
      int rc = rcMakeSymLink(state->destination, target, &state->attrib);
      if (rc != RC_OK) return linkOutcome(obj, state, rc);
      if (state->linkEntry != nullptr) state->linkEntry->restored = 1;
      return RC_OK;
    }
    default: {
      // EndObjData.
      if (!state->acceptData) return RC_OK;
      uint8_t reason = state->verb[END_OBJ_REASON];
      if (reason == REASON_NO_DATA) {
        state->acceptData = 0;
        return linkOutcome(obj, state, state->openPending ? static_cast<int>(REASON_NO_DATA) : RC_OK);
      }
      if (reason != REASON_COMPLETE) return reason;
      // Made with its first data verb; no data at all is a link not made.
      return linkOutcome(obj, state, state->openPending ? static_cast<int>(REASON_NO_DATA) : RC_OK);
    }
  }
}

int HandleHardLink(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  fileSpec_t *source = state->linkSource;
  fileSpec_t *destination = state->destination;
  struct stat status, sourceStatus;
  bool sourceThere = rcLookAtDestination(source, &sourceStatus) == RC_OK;
  // 1. What stands at the name.
  if (rcLookAtDestination(destination, &status) == RC_OK) {
    bool same = sourceThere && status.st_ino == sourceStatus.st_ino && status.st_dev == sourceStatus.st_dev;
    if (same) return answerOrZero(outcome(obj, RCB_RESTORED, RC_OK));
    bool replace = spec->objectDecision == RM_DECIDE_REPLACE || spec->objectDecision == RM_DECIDE_FORCE;
    if (!replace && spec->replaceMode == RM_REPLACE_PROMPT) {
      int answer = rmCallback(obj, RCB_EXISTS, RC_ALREADY_EXISTS, zero(), 0.0, 0);
      switch (answer) {
        case RA_REPLACE: replace = true; break;
        case RA_REPLACE_ALL:
          spec->objectDecision = RM_DECIDE_REPLACE;
          spec->replaceMode = RM_REPLACE_YES;
          obj->callbackData->replaceMode = RM_REPLACE_YES;
          replace = true;
          break;
        case RA_SKIP_ALL:
          spec->objectDecision = RM_DECIDE_SKIP;
          spec->replaceMode = RM_REPLACE_NO;
          obj->callbackData->replaceMode = 0;
          break;
        case RA_STOP: return RA_STOP;
        default: break;
      }
    }
    if (!replace) return answerOrZero(outcome(obj, RCB_FAILED, RA_SKIPPED));
    int rc = rcRemoveName(destination);
    if (rc != RC_OK) return answerOrZero(outcome(obj, RCB_FAILED, rc));
  }
  // 2. The link.
  int rc = sourceThere ? rcLinkNames(source, destination) : RC_NOT_FOUND;
  if (rc != RC_OK) {
    trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(22223, fmGetFullName(destination), fmGetFullName(source)));
    return answerOrZero(outcome(obj, RCB_FAILED, rc));
  }
  if (state->linkEntry != nullptr) state->linkEntry->restored = 1;
  rmCallback(obj, RCB_WRITING, RC_OK, zero(), 0.0, 0);
  return answerOrZero(outcome(obj, RCB_RESTORED, RC_OK));
}

int ProcessEndObjDataVerb(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  if (state->verbLength <= END_OBJ_REASON) return RC_PROTOCOL_ERROR;
  // 1. An object that takes no data: a link to make, or nothing.
  if (!state->acceptData) {
    int rc = RC_OK;
    if (!state->skipped && state->linkFound && state->linkSource != nullptr) rc = HandleHardLink(obj, spec, state);
    fmDeleteFileSpec(state->linkSource);
    state->linkSource = nullptr;
    state->linkFound = 0;
    if (rc == RC_OK) state->restartDone = 1;
    return rc;
  }
  // 2. The expander's last output.
  if (state->compressed && state->file != nullptr) {
    state->drain = 1;
    int drained = rcWriteFile(obj, spec, state);
    state->drain = 0;
    if (drained != RC_OK && drained != RC_END_OF_LIST && Trace[TR_GENERAL])
      trPrintf(TRACE_SRC, "ProcessEndObjDataVerb: draining the expander gave %d\n", drained);
  }
  // 3. The reason.
  uint8_t reason = state->verb[END_OBJ_REASON];
  bool empty = kindOf(&state->attrib) != FIO_KIND_FILE || emptyObject(&state->attrib);
  int rc = RC_OK;
  if (reason == REASON_COMPLETE && !(state->openPending && empty)) {
    state->acceptData = 0;
    if (state->openPending || !rcDataComplete(state)) {
      // Short data: nothing of it stays, an existing file is kept.
      rcDiscardFile(state);
      rc = RC_PROTOCOL_ERROR;
    } else {
      rc = rcCloseFileHandle(state);
      if (rc == RC_OBJECT_TOO_LARGE) rc = RC_DISK_FULL;
    }
  } else if (reason == REASON_COMPLETE || reason == REASON_NO_DATA) {
    state->acceptData = 0;
    if (state->file == nullptr && empty) {
      rc = rcCreateZeroLengthFile(obj, spec, state);
      if (rc == RA_CONTINUE) rc = RC_OK;
    } else if (!empty) {
      // No data for an object that has some.
      rcDiscardFile(state);
      rc = REASON_NO_DATA;
    }
    if (rc == RC_OK) rc = rcCloseFileHandle(state);
    if (rc == RA_STOP) return rc;
  } else {
    return reason;
  }
  state->openPending = 0;
  state->restartDone = 1;
  if (rc == RC_OK) {
    if (state->linkEntry != nullptr) state->linkEntry->restored = 1;
    return answerOrZero(outcome(obj, RCB_RESTORED, RC_OK));
  }
  state->failed = 1;
  return answerOrZero(outcome(obj, RCB_FAILED, rc));
}

int HandleMediaWaitCallBack(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  Sess_o *sess = obj->sess;
  // 1. The object, the volume and the device.
  endPrevious(state);
  obj->outcomeReported = 0;
  state->path[0] = state->name[0] = '\0';
  int rc = takeNames(sess, state, MOUNT_AREA, MOUNT_PATH_PAIR, MOUNT_NAME_PAIR);
  if (rc == RC_PROTOCOL_ERROR) return rc;
  if (rc == RC_OK) rc = setFullName(state);
  if (rc != RC_OK) return rc;
  char volume[RM_MEDIA_TEXT_SIZE], device[RM_MEDIA_TEXT_SIZE];
  mediaText(state, MOUNT_VOLUME_PAIR, volume);
  mediaText(state, MOUNT_DEVICE_PAIR, device);
  uint32_t seconds = state->verbLength >= MOUNT_AREA ? GetFour(state->verb + MOUNT_SECONDS) : 0;
  if (SetDestination(spec, state->path, state->name, &state->attrib, &state->destination) == RC_NO_MEMORY)
    return RC_NO_MEMORY;
  SetupCallBack(obj, spec, state);
  rCallBackData *block = obj->callbackData;
  block->volumeText = volume;
  block->deviceText = device;
  // 2. A restart that has not come to its object.
  if (state->restart && state->restartName[0] != '\0' && std::strcmp(state->fullName, state->restartName) != 0) {
    rc = mountAnswer(sess, MOUNT_RESP_SKIP);
    block->volumeText = obj->volume;
    block->deviceText = obj->device;
    return rc;
  }
  // 3. The object under way. A restart's own object that had come to its
  // end in the run before stays done: its header, sent again behind the
  // volume, is then skipped.
  std::strcpy(state->restartName, state->fullName);
  if (!state->restart) state->restartDone = 0;
  // 4. "Skip this volume" holds only for the volume and device it named.
  int mode = obj->mediaWaitMode;
  if (mode == RA_MOUNT_SKIP_VOLUME && (std::strcmp(volume, obj->volume) != 0 || std::strcmp(device, obj->device) != 0))
    mode = RA_MOUNT_WAIT;
  if (mode == 0) mode = RA_MOUNT_WAIT;
  bool prompting = sess->sessGetBool(sess, SESS_KEY_MOUNT_PROMPTING) != 0;
  // 5. The question.
  if ((mode == RA_MOUNT_WAIT || mode == RA_MOUNT_SKIP) && prompting) {
    mode = rmCallback(obj, RCB_MOUNT, RC_OK, zero(), 0.0, 0);
    if (mode == RA_MOUNT_SKIP_VOLUME) {
      std::strcpy(obj->volume, volume);
      std::strcpy(obj->device, device);
    }
  }
  // 6. The answer to the server.
  int result = RC_OK;
  switch (mode) {
    case RA_MOUNT_WAIT:
    case RA_MOUNT_WAIT_ALL: {
      rc = mountAnswer(sess, mode == RA_MOUNT_WAIT ? MOUNT_RESP_DONE : MOUNT_RESP_WAIT_ALL);
      if (mode == RA_MOUNT_WAIT_ALL) sess->sessSetBool(sess, SESS_KEY_MOUNT_PROMPTING, bFalse);
      if (rc != RC_OK) {
        result = rc;
        break;
      }
      result = answerOrZero(rmCallback(obj, RCB_MEDIA_WAIT, RC_OK, zero(), 0.0, 0));
      break;
    }
    case RA_MOUNT_SKIP:
    case RA_MOUNT_SKIP_VOLUME:
    case RA_MOUNT_SKIP_ALL: {
      rc = mountAnswer(sess, MOUNT_RESP_SKIP);
      int answer = outcome(obj, RCB_FAILED, RA_SKIPPED);
      if (answer == RA_CONTINUE)
        answer = rmCallback(obj, RCB_DATA, RC_OK, zero(), static_cast<double>(seconds), RCB_DATA_COMPRESSED);
      result = rc != RC_OK ? rc : answerOrZero(answer);
      break;
    }
    case RA_STOP:
      mountAnswer(sess, MOUNT_RESP_STOP);
      result = RA_STOP;
      break;
    default: mode = RA_MOUNT_WAIT; break;
  }
  // 8. A file still open goes with the object skipped or the stop.
  if (mode == RA_STOP || mode == RA_MOUNT_SKIP || mode == RA_MOUNT_SKIP_VOLUME || mode == RA_MOUNT_SKIP_ALL) {
    if (state->file != nullptr) rcDiscardFile(state);
  }
  // 9. The mode stays for the next MediaMount.
  obj->mediaWaitMode = mode;
  block->volumeText = obj->volume;
  block->deviceText = obj->device;
  return result == RA_CONTINUE ? static_cast<int>(RC_OK) : result;
}

int RestoreFiles(RestoreObj *obj, RestoreSpec *spec, const struct timeval *start, char *restartName,
                 uint32_t *restartDone) {
  Sess_o *sess = obj->sess;
  const clientOptions *options = sess->sessGetOptions(sess);
  // 1. The state.
  rcRestState state;
  rcSetupRestData(obj, spec, &state);
  state.restart = spec->restart;
  state.restartName = restartName;
  state.restartDone = *restartDone;
  bool ended = false;
  int result = RC_OK, rc = RC_OK;
  // 2. The verbs.
  while (!ended) {
    rc = rcReceiveVerb(sess, &state);
    if (rc != RC_OK) break;
    bool mapped = false;
    switch (state.verbCode) {
      case VERB_BACK_INS_NORM: rc = ProcessInsNormVerb(obj, spec, &state); break;
      case VERB_DATA:
      case VERB_EXTENDED_DATA:
        if (state.destination != nullptr && isSymlink(&state.attrib))
          rc = HandleSymLink(obj, spec, &state);
        else if (state.acceptData)
          rc = rcWriteFile(obj, spec, &state);
        else
          rc = dropData();
        break;
      case VERB_END_OBJ_DATA:
        if (state.verbLength <= END_OBJ_REASON) {
          rc = RC_PROTOCOL_ERROR;
        } else if (state.destination != nullptr) {
          rc = isSymlink(&state.attrib) ? HandleSymLink(obj, spec, &state) : ProcessEndObjDataVerb(obj, spec, &state);
          // A failed end is mapped while the object's names are still
          // there (its report shows them, its file is removed by them).
          if (rc != RC_OK) rc = HandleMapRestoreRC(obj, &state, rc);
          mapped = true;
          if (state.file != nullptr) rcDiscardFile(&state);
          fmDeleteFileSpec(state.destination);
          state.destination = nullptr;
        }
        break;
      case VERB_MEDIA_MOUNT: rc = HandleMediaWaitCallBack(obj, spec, &state); break;
      case VERB_CONFIRM:
        rc = cuConfirmRespNum(sess, state.acceptData ? static_cast<uint8_t>(CONFIRM_YES) : static_cast<uint8_t>(CONFIRM_SKIP_OBJECT),
                              options != nullptr ? options->confirmBtwDataVerb : 0);
        break;
      case VERB_BEGIN_TXN: break;
      case VERB_END_TXN:
        sess->sessFlushEvent(sess);
        rc = cuEndTxnResp(sess, TXN_VOTE_COMMIT, 0);
        break;
      case VERB_END_NO_QUERY_RESTORE:
        GetTod(&state.requestEnd);
        state.seconds = SubTod(&state.requestEnd, start);
        if (state.verbLength <= END_NQR_RESULT) {
          rc = RC_PROTOCOL_ERROR;
          break;
        }
        ended = true;
        result = state.verb[END_NQR_RESULT];
        break;
      default:
        trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(22211, static_cast<int>(state.verbCode)));
        rc = RC_UNEXPECTED_ERROR;
        break;
    }
    if (rc != RC_OK && !mapped) rc = HandleMapRestoreRC(obj, &state, rc);
    if (rc != RC_OK) break;
  }
  // 3. The restart name holds the object under way (kept at its header).
  *restartDone = state.restartDone;
  // A stream that ended before the object to restart from came: the server
  // did not resume where it should have.
  if (ended && result == RC_OK && state.restart && restartName[0] != '\0') result = NQR_SERVER_CANNOT_RESTART;
  // 4. The rest of the stream.
  if (!ended && rc > 0) {
    int drained = cuFlushServer(sess);
    if (drained != RC_OK) rc = drained;
  }
  // 5. and 7. A file left open, the directory's times, the names.
  freeState(&state);
  // 6. The source's name for the report of an unavailable object.
  if (rc == 14) {
    rCallBackData *block = obj->callbackData;
    block->destFileSpace = spec->source->fs;
    block->destPath = spec->source->hl;
    block->destName = spec->source->ll;
    rmCallback(obj, RCB_UNAVAILABLE, 14, zero(), 0.0, 0);
  }
  return ended ? result : rc;
}

namespace {

int reopenCallback(Sess_o *sess, int event, void *argument, const char *text) {
  return rcHandleReopenCallBack(sess, event, static_cast<RestoreObj *>(argument), text);
}

// One request and its stream. The result of the request or of the stream.
int oneRequest(RestoreObj *obj, RestoreSpec *spec, fileSpec_t *source, const unsigned char *record,
               char *restartName, uint32_t *restartDone) {
  Sess_o *sess = obj->sess;
  unsigned char block[NQR_OPTIONS_BLOCK_FIXED + 2 * (RM_MAX_DESTINATION + 2)];
  uint16_t blockLength = 0;
  int rc = buildOptionsInfo(obj, spec, block, &blockLength);
  if (rc != RC_OK) return rc;
  struct timeval start;
  GetTod(&start);
  const char *node = sess->sessGetString(sess, SESS_KEY_NODE);
  rc = cuNoQryRestore(sess, source, spec->nodeName[0] != '\0' ? spec->nodeName : node, spec->ownerName, record,
                      spec->restart, block, blockLength, spec->pointInTimeGiven ? &spec->pointInTime : nullptr);
  if (rc != RC_OK) return rc;
  int answer = rmCallback(obj, RCB_NO_QUERY_ACCEPTED, RC_OK, zero(), 0.0, 0);
  if (answer == RA_STOP) {
    int drained = cuFlushServer(sess);
    return drained < 0 ? drained : static_cast<int>(RA_STOP);
  }
  return RestoreFiles(obj, spec, &start, restartName, restartDone);
}

}  // namespace

int nqrNoQryRestore(RestoreObj *obj, RestoreSpec *spec) {
  Sess_o *sess = obj->sess;
  const clientOptions *options = sess->sessGetOptions(sess);
  // 1. The start.
  int answer = rmCallback(obj, RCB_START, RC_OK, zero(), 0.0, 0);
  if (answer == RA_STOP) return RA_STOP;
  // 2. and 3. The object types and mount prompting.
  if (obj->typeFilter == RM_TYPES_ALL) obj->typeFilter = OBJECT_TYPES_BOTH;
  bool prompting = options != nullptr && options->tapePrompt && options->msgMode == OPT_MSG_VERBOSE;
  spec->promptMode = prompting ? RM_PROMPT_VERBOSE : RM_PROMPT_QUIET;
  sess->sessSetBool(sess, SESS_KEY_MOUNT_PROMPTING, prompting ? bTrue : bFalse);
  // 4. The record and the source.
  unsigned char record[RESTORE_OPTIONS_SIZE];
  InitOptionsInfo(obj, spec, record);
  fileSpec_t *source = fmFileSpecDup(spec->source);
  if (source == nullptr) return RC_NO_MEMORY;
  if (spec->subdirectories) {
    char suffix[3] = {source->dirDelimiter != '\0' ? source->dirDelimiter : '/', '*', '\0'};
    if (fmConCat(source, suffix, FM_PART_HL) != RC_OK) {
      fmDeleteFileSpec(source);
      return RC_NO_MEMORY;
    }
  }
  obj->mediaWaitMode = 0;
  char restartName[NQR_RESTART_NAME_SIZE];
  uint32_t restartDone = 0;
  bool retrying = false;
  int result = RC_OK;
  // 5. The requests.
  do {
    if (!retrying) {
      restartName[0] = '\0';
      restartDone = 0;
      if (spec->restart != 1) spec->restart = 0;
    } else {
      sess->sessSetBool(sess, SESS_KEY_MOUNT_PROMPTING, spec->promptMode == RM_PROMPT_VERBOSE ? bTrue : bFalse);
      spec->restart = 1;
    }
    retrying = false;
    result = oneRequest(obj, spec, source, record, restartName, &restartDone);
    if (result < 0) {
      int reopened = ReopenSess(sess, reopenCallback, obj);
      result = reopened == RC_OK ? static_cast<int>(RA_RETRY) : reopened;
      retrying = reopened == RC_OK;
    } else if (result == NQR_SERVER_CANNOT_RESTART) {
      obj->callbackData->destination = spec->destination;
      int again = rmCallback(obj, RCB_NO_RESTART, NQR_SERVER_CANNOT_RESTART, zero(), 0.0, 0);
      if (again == RA_RETRY) {
        spec->restart = 0;
        result = RA_RETRY;
      } else {
        result = again;
      }
    }
  } while (result == RA_RETRY);
  fmDeleteFileSpec(source);
  // 6. The end.
  rpAbort(obj);
  if (result == RA_CONTINUE) result = RC_OK;
  if (result != RA_STOP && result != 2) {
    if (obj->typeFilter == RM_TYPES_DIRECTORIES)
      nlprintf(NL_CHECKED(1095));
    else
      rmCallback(obj, RCB_ENDED, result, zero(), 0.0, 0);
  }
  return result;
}
