// Writing restored objects: opening the destination, the questions when it
// exists, cannot be written or the disk is full, expanding compressed data,
// writing through the object data stream, empty files and directories, and
// the times of the directory written into.
//
// An existing object is replaced through a temporary file beside it: the
// data go into the temporary, which is renamed over the destination once
// the object is complete. A replace that fails part-way (a skip, a full
// disk, a lost session) removes the temporary and leaves the old file as it
// was; a symbolic link, FIFO or device standing at the destination is
// replaced as a name and never opened. Where no temporary can be made in
// the directory (the user may write the file but not the directory), the
// file is written in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "dirlist.h"
#include "errno_trans.h"
#include "mem.h"
#include "restore.h"
#include "safepath.h"
#include "timers.h"
#include "trace.h"

namespace {

constexpr char TEMPORARY_SUFFIX[] = ".kvo-restore";
constexpr int EXPAND_BITS = 16;

bool isDirectoryRecord(const Attrib *attrib) { return (attrib->type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY; }

kvUint64_t number64(uint32_t value) { return pkSet64(0, value); }

// The destination into the callback block, for a question about it.
void showDestination(RestoreObj *obj, rcRestState *state) {
  rCallBackData *block = obj->callbackData;
  fileSpec_t *destination = state->destination;
  block->destination = destination;
  if (destination == nullptr) return;
  block->destFileSpace = destination->fs;
  block->destPath = destination->hl;
  block->destName = destination->ll;
}

int report(RestoreObj *obj, rcRestState *state, int code, int rc, kvUint64_t number, double seconds, int kind) {
  if (!state->report) return RA_CONTINUE;
  return rmCallback(obj, code, rc, number, seconds, kind);
}

// The specification of a directory object itself: its name appended to its
// path, no name.
fileSpec_t *directoryItself(const fileSpec_t *destination) {
  fileSpec_t *whole = fmFileSpecDup(destination);
  if (whole == nullptr) return nullptr;
  if (fmConCat(whole, destination->ll, FM_PART_HL) != RC_OK || fmSetFileName(whole, "") != RC_OK) {
    fmDeleteFileSpec(whole);
    return nullptr;
  }
  return whole;
}

// A directory's stored owner, mode and times, set on the directory itself:
// opened in its parent without following a link, so that a name swapped
// for a link (or a hard link to another file) after the directory was
// made is refused instead of changed. Only without the right to read the
// directory (never the case for root) are they set through its name, which
// then cannot hand anyone another's file.
void setDirectoryAttributes(fileSpec_t *whole, const Attrib *attrib) {
  int parent = -1;
  const char *leaf = nullptr;
  if (fioOpenParentOf(whole, &parent, &leaf) != RC_OK) return;
  int fd = openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int err = errno;
  close(parent);
  if (fd >= 0) {
    fioSetClosingAttributes(fd, -1, nullptr, attrib, false);
    close(fd);
  } else if (err == EACCES) {
    FIOChgAttrib(whole, attrib);
  } else if (Trace[TR_FILEOPS]) {
    trPrintf(TRACE_SRC, "rcCreateZeroLengthFile: no attributes for '%s': %s\n", fmGetFullName(whole),
             std::strerror(err));
  }
}

// Removes the object's own name in its directory (never a directory, never
// through a link on the way). 0, or the error.
int removeName(fileSpec_t *spec) {
  int directory = -1;
  const char *leaf = nullptr;
  int rc = fioOpenParentOf(spec, &directory, &leaf);
  if (rc != RC_OK) return rc;
  if (unlinkat(directory, leaf, 0) != 0 && errno != ENOENT) rc = TransErrno(errno, "unlink");
  close(directory);
  return rc;
}


// The temporary beside the destination: "." + its name + the suffix. A
// temporary of that name left by an interrupted restore is removed first.
// 0 with the handle open on it, or the error of making it.
int openTemporary(rcRestState *state) {
  fileSpec_t *destination = state->destination;
  const char *leaf = destination->ll[0] == destination->dirDelimiter ? destination->ll + 1 : destination->ll;
  size_t length = std::strlen(leaf) + 1 + sizeof TEMPORARY_SUFFIX;
  if (length > NAME_MAX) return RC_NAME_TOO_LONG;
  char name[NAME_MAX + 2];
  name[0] = destination->dirDelimiter;
  name[1] = '.';
  std::strcpy(name + 2, leaf);
  std::strcat(name, TEMPORARY_SUFFIX);
  fileSpec_t *temporary = fmFileSpecDup(destination);
  if (temporary == nullptr || fmSetFileName(temporary, name) != RC_OK) {
    fmDeleteFileSpec(temporary);
    return RC_NO_MEMORY;
  }
  struct stat status;
  if (rcLookAtDestination(temporary, &status) == RC_OK && !S_ISDIR(status.st_mode)) removeName(temporary);
  int rc = fioOpen(temporary, &state->attrib, FIO_MODE_CREATE, nullptr, &state->file);
  if (rc != RC_OK) {
    fmDeleteFileSpec(temporary);
    return rc;
  }
  state->temporary = temporary;
  return RC_OK;
}

// Replacing an existing object (object decision 1 or 2, open mode 2 or 64).
int openReplacement(rcRestState *state, uint16_t mode) {
  fileSpec_t *destination = state->destination;
  // Nothing there is the common case: the file is made at once, and only a
  // name already taken is looked at.
  int rc = fioOpen(destination, &state->attrib, FIO_MODE_CREATE, nullptr, &state->file);
  if (rc != RC_ALREADY_EXISTS) return rc;
  struct stat status;
  rc = rcLookAtDestination(destination, &status);
  // Nothing there (or a directory on the way missing): a new file.
  if (rc == RC_NOT_FOUND || rc == RC_PATH_NOT_FOUND)
    return fioOpen(destination, &state->attrib, FIO_MODE_CREATE, nullptr, &state->file);
  if (rc != RC_OK) return rc;
  // A directory in the way is the file layer's to refuse.
  if (S_ISDIR(status.st_mode)) return fioOpen(destination, &state->attrib, mode, nullptr, &state->file);
  bool regular = S_ISREG(status.st_mode);
  // Plain replacing asks first about a file that cannot be written.
  if (regular && mode == FIO_MODE_REPLACE) {
    int access = fioCheckFileAccess(destination, 2);
    if (access == RC_ACCESS_DENIED || access == RC_READ_ONLY_FILE) return RC_ACCESS_DENIED;
  }
  // Only a temporary that may not be made (a directory the user cannot
  // write, a name too long for it, a directory standing at its name) sends
  // the data into the old file itself. Any other failure (no room or no
  // inode left) is the object's: written in place, the old file would be
  // lost as soon as the disk fills.
  rc = openTemporary(state);
  if (rc != RC_ACCESS_DENIED && rc != RC_NAME_TOO_LONG && rc != RC_ALREADY_EXISTS) return rc;
  if (Trace[TR_FILEOPS]) trPrintf(TRACE_SRC, "rcOpenForRestore: no temporary beside '%s' (%d), writing in place\n",
                                  fmGetFullName(destination), rc);
  if (regular) return fioOpen(destination, &state->attrib, mode, nullptr, &state->file);
  // A link or special file is removed and the file made anew.
  rc = removeName(destination);
  if (rc != RC_OK) return rc;
  return fioOpen(destination, &state->attrib, FIO_MODE_CREATE, nullptr, &state->file);
}

// Step 4 of rcWriteFile: bytes through the data stream, with the access
// question on a write refused and the disk-full question.
int writeStream(RestoreObj *obj, RestoreSpec *spec, rcRestState *state, const unsigned char *bytes,
                uint32_t length) {
  if (state->file == nullptr) return RC_OK;
  uint32_t done = 0;
  for (;;) {
    uint32_t count = 0;
    int rc = fioWrite(state->file, bytes + done, length - done, &count);
    state->bytesWritten = count;
    done += count < length - done ? count : length - done;
    if (rc == RC_OK) return RC_OK;
    if (rc == RC_DISK_FULL) {
      rc = rcHandleDiskFullCallBack(obj, spec, state);
      if (rc == RA_RETRY) continue;
      return rc;
    }
    if (rc != RC_ACCESS_DENIED) return rc;
    rc = rcHandleAccessCallBack(obj, spec, state);
    if (rc != RA_RETRY) return rc;
    rcDiscardFile(state);
    rc = rcOpenForRestore(obj, spec, state);
    if (rc != RC_OK) return rc;
    done = 0;
  }
}

// Step 2 of rcWriteFile: the object's file, with the questions its open
// raises.
int openObject(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  int rc = RC_OK;
  do {
    showDestination(obj, state);
    int answer = report(obj, state, RCB_WRITING, RC_OK, number64(0), 0.0, 0);
    if (answer != RA_CONTINUE) return answer;
    rc = rcOpenForRestore(obj, spec, state);
    switch (rc) {
      case RC_ACCESS_DENIED:
      case 120: rc = rcHandleAccessCallBack(obj, spec, state); break;
      case RC_DISK_FULL:
      case RC_OBJECT_TOO_LARGE: rc = rcHandleDiskFullCallBack(obj, spec, state); break;
      case RC_NOT_A_DIRECTORY:
      case 264: report(obj, state, RCB_FAILED, rc, number64(0), 0.0, 0); break;
      case RC_DIRECTORY_REFUSED:
      case RC_TEXT_FILE_BUSY:
      case RC_NAME_TOO_LONG:
        report(obj, state, RCB_FAILED, rc, number64(0), 0.0, 0);
        rc = RC_ACCESS_DENIED;
        break;
      default: break;
    }
  } while (rc == RA_RETRY);
  rcSetOverWrite(spec);
  if (rc == RA_SKIP_OBJECT) state->skipped = 1;
  return rc;
}

// Step 5 of rcWriteFile: the verb's compressed data (none when draining)
// through the expander, each full output written.
int expandAndWrite(RestoreObj *obj, RestoreSpec *spec, rcRestState *state, const unsigned char *input,
                   uint32_t inputLength) {
  cmExpandObj_t *expander = obj->expander;
  int rc = RC_OK;
  do {
    uint32_t produced = 0;
    rc = expander->cmExpandData(expander, state->drain ? nullptr : input, state->drain ? 0 : inputLength,
                                obj->dataBuffer, obj->dataBufferSize, &produced, &state->expanderStatus);
    if (rc != RC_OK || state->expanderStatus != CM_STATUS_OUTPUT_FULL) break;
    if (obj->type != RM_TYPE_NO_OUTPUT) {
      int answer = report(obj, state, RCB_DATA, RC_OK, number64(produced), 0.0, RCB_DATA_EXPANDED);
      if (answer == RA_SKIPPED) answer = RA_SKIP_OBJECT;
      if (answer != RA_CONTINUE) {
        rc = answer;
        break;
      }
    }
    rc = writeStream(obj, spec, state, obj->dataBuffer, produced);
  } while (rc == RC_OK);
  if (rc == RC_OK || rc == RC_END_OF_LIST) return rc;
  if (rc == RA_SKIP_OBJECT || rc == RA_SKIPPED) {
    rcDiscardFile(state);
    state->acceptData = 0;
    return RA_SKIPPED;
  }
  if (rc == RC_COMPRESSED_DATA_INVALID) state->compressed = 0;
  if (Trace[TR_COMPRESS] && (rc == RC_COMPRESSED_DATA_INVALID || rc == RC_COMPRESSED_TOO_WIDE))
    trPrintf(TRACE_SRC, "rcWriteFile: the expander failed with %d\n", rc);
  state->acceptData = 0;
  state->reported = 1;
  int answer = report(obj, state, RCB_FAILED, rc, number64(0), 0.0, 0);
  return answer != RA_CONTINUE ? answer : rc;
}

}  // namespace

void rcSetupRestData(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  std::memset(state, 0, sizeof *state);
  fioInitDirectoryCache(&state->directory);
  state->report = 1;
  obj->callbackData->destination = spec->destination;
  obj->callbackData->replaceMode = spec->replaceMode;
  obj->callbackData->sess = obj->sess;
}

void rcSetOverWrite(RestoreSpec *spec) {
  spec->objectDecision = spec->replaceMode == RM_REPLACE_YES   ? RM_DECIDE_REPLACE
                         : spec->replaceMode == RM_REPLACE_ALL ? RM_DECIDE_FORCE
                                                               : RM_DECIDE_ASK;
}

int rcOpenForRestore(RestoreObj *, RestoreSpec *spec, rcRestState *state) {
  // 1. A directory is made, with every missing parent.
  if (isDirectoryRecord(&state->attrib)) {
    fileSpec_t *whole = directoryItself(state->destination);
    if (whole == nullptr) return RC_NO_MEMORY;
    int rc = fioMkDirPath(whole, nullptr);
    fmDeleteFileSpec(whole);
    return rc;
  }
  // 2. A file: made new, or replacing what stands there.
  int rc = RC_OK;
  if (spec->objectDecision == RM_DECIDE_REPLACE)
    rc = openReplacement(state, FIO_MODE_REPLACE);
  else if (spec->objectDecision == RM_DECIDE_FORCE)
    rc = openReplacement(state, FIO_MODE_REPLACE_READONLY);
  else
    rc = fioOpen(state->destination, &state->attrib, FIO_MODE_CREATE, nullptr, &state->file);
  return rc == RA_CONTINUE ? static_cast<int>(RC_OK) : rc;
}

int rcLookAtDestination(fileSpec_t *destination, struct stat *status) {
  int directory = -1;
  const char *leaf = nullptr;
  bool owned = true;
  int rc = fioBorrowParentOf(destination, &directory, &leaf, &owned);
  if (rc != RC_OK) return rc;
  if (fstatat(directory, leaf, status, AT_SYMLINK_NOFOLLOW) != 0) rc = errno == ENOENT ? RC_NOT_FOUND : TransErrno(errno, "stat");
  if (owned) close(directory);
  return rc;
}

int rcCloseFileHandle(rcRestState *state) {
  if (state->file == nullptr) return RC_OK;
  int rc = fioClose(state->file);
  state->file = nullptr;
  fileSpec_t *temporary = state->temporary;
  if (temporary == nullptr) return rc;
  state->temporary = nullptr;
  if (rc == RC_OK) {
    int directory = -1;
    const char *leaf = nullptr;
    rc = fioOpenParentOf(temporary, &directory, &leaf);
    const char *target = state->destination->ll[0] == state->destination->dirDelimiter ? state->destination->ll + 1
                                                                                         : state->destination->ll;
    if (rc == RC_OK && renameat(directory, leaf, directory, target) != 0) rc = TransErrno(errno, "rename");
    if (directory >= 0) close(directory);
  }
  if (rc != RC_OK) removeName(temporary);
  fmDeleteFileSpec(temporary);
  return rc;
}

int rcDiscardFile(rcRestState *state) {
  if (state->file == nullptr) return RC_OK;
  fioClose(state->file);
  state->file = nullptr;
  fileSpec_t *written = state->temporary != nullptr ? state->temporary : state->destination;
  int rc = removeName(written);
  if (state->temporary != nullptr) fmDeleteFileSpec(state->temporary);
  state->temporary = nullptr;
  return rc;
}

int rcWriteFile(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  // 1. The data behind the header.
  uint32_t length = 0;
  if (!state->drain && state->verb != nullptr) {
    if (state->verbLength < state->headerLength) return RC_PROTOCOL_ERROR;
    state->data = state->verb + state->headerLength;
    length = state->verbLength - state->headerLength;
  }
  // 2. The object's file.
  if (state->openPending) {
    showDestination(obj, state);
    if (obj->type != RM_TYPE_NO_OUTPUT) {
      state->failed = 1;
      state->acceptData = 0;
      int answer = report(obj, state, RCB_DATA, RC_OK, number64(0), 0.0, RCB_DATA_BEGIN);
      if (answer != RA_CONTINUE) return answer;
      int rc = openObject(obj, spec, state);
      if (rc != RC_OK) return rc;
    }
    state->acceptData = 1;
    state->failed = 0;
    state->reported = 0;
    state->firstData = 1;
    state->compressed = 0;
    state->openPending = 0;
  }
  // The object's first data byte is its compression byte: non-zero for a
  // compressed object. A verb without data before it leaves it to come.
  if (state->firstData && length > 0) {
    state->compressed = state->data[0] != 0 ? 1 : 0;
    if (state->compressed) {
      int rc = obj->expander->cmInitExpand(obj->expander, EXPAND_BITS);
      if (rc != RC_OK && rc != RA_CONTINUE) return rc;
    }
  }
  // 3. The data report.
  if (!state->drain) {
    state->seconds = SubTod(&state->receiveEnd, &state->receiveStart);
    int kind = state->compressed ? RCB_DATA_COMPRESSED : RCB_DATA_PLAIN;
    int answer = report(obj, state, RCB_DATA, RC_OK, number64(state->verbLength), state->seconds, kind);
    if (answer != RA_CONTINUE) return answer;
  }
  // The compression byte opens the object's first data.
  const unsigned char *bytes = state->data;
  bool compressionByte = state->firstData && length > 0;
  if (compressionByte) {
    ++bytes;
    --length;
  }
  // 4. and 5. Plain or compressed data.
  int rc = state->compressed ? expandAndWrite(obj, spec, state, bytes, length)
                             : (state->drain ? static_cast<int>(RC_OK) : writeStream(obj, spec, state, bytes, length));
  // 6. The first data are done.
  if (compressionByte) state->firstData = 0;
  if (rc == RC_END_OF_LIST) rc = RC_OK;
  // 7. A remaining error. A full disk was asked about where the write
  // failed; its answer is the result.
  if (rc == RC_OK) return RC_OK;
  if (rc == RA_SKIP_OBJECT || rc == RA_SKIPPED) {
    rcDiscardFile(state);
    state->acceptData = 0;
    return rc;
  }
  state->acceptData = 0;
  state->failed = 1;
  if (rc == RC_DISK_FULL || rc == RA_STOP || state->reported) return rc;
  state->reported = 1;
  int answer = report(obj, state, RCB_FAILED, rc, number64(0), 0.0, 0);
  return answer != RA_CONTINUE ? answer : rc;
}

int rcHandleAccessCallBack(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  showDestination(obj, state);
  int answer = rmCallback(obj, RCB_CANNOT_WRITE, RC_ACCESS_DENIED, number64(0), 0.0, 0);
  switch (answer) {
    case RA_RETRY: spec->objectDecision = RM_DECIDE_FORCE; return RA_RETRY;
    case RA_REPLACE_ALL:
      spec->replaceMode = RM_REPLACE_ALL;
      spec->objectDecision = RM_DECIDE_FORCE;
      return RA_RETRY;
    case RA_CONTINUE:
    case RA_SKIP_OBJECT:
      state->acceptData = 0;
      state->failed = 1;
      return RA_SKIPPED;
    case RA_SKIP_ALL:
      obj->callbackData->skipInaccessible = 1;
      spec->objectDecision = RM_DECIDE_ASK;
      state->acceptData = 0;
      return RA_SKIPPED;
    case RA_STOP: state->acceptData = 0; return RA_STOP;
    default: return answer;
  }
}

int rcHandleDiskFullCallBack(RestoreObj *obj, RestoreSpec *, rcRestState *state) {
  showDestination(obj, state);
  int answer = state->report ? rmCallback(obj, RCB_DISK_FULL, RC_DISK_FULL, number64(0), 0.0, 0) : RA_GIVE_UP;
  switch (answer) {
    case RA_GIVE_UP: return RC_DISK_FULL;
    case RA_STOP: state->acceptData = 0; return RA_STOP;
    case RA_RETRY: return RA_RETRY;
    case RA_SKIP_OBJECT:
      rcDiscardFile(state);
      state->acceptData = 0;
      return RA_SKIPPED;
    default: state->acceptData = 0; return RA_SKIP_OBJECT;
  }
}

int rcHandleFileExistsCallBack(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  showDestination(obj, state);
  int answer = rmCallback(obj, RCB_EXISTS, RC_ALREADY_EXISTS, number64(0), 0.0, 0);
  switch (answer) {
    case RA_REPLACE:
      spec->objectDecision = RM_DECIDE_REPLACE;
      state->acceptData = 1;
      return RC_OK;
    case RA_REPLACE_ALL:
      spec->objectDecision = RM_DECIDE_REPLACE;
      spec->replaceMode = RM_REPLACE_YES;
      obj->callbackData->replaceMode = RM_REPLACE_YES;
      state->acceptData = 1;
      return RC_OK;
    case RA_SKIP:
      state->skipped = 1;
      state->acceptData = 0;
      return RA_SKIPPED;
    case RA_SKIP_ALL:
      spec->objectDecision = RM_DECIDE_ASK;
      spec->replaceMode = RM_REPLACE_NO;
      obj->callbackData->replaceMode = 0;
      state->skipped = 1;
      state->acceptData = 0;
      return RA_SKIPPED;
    case RA_STOP: state->acceptData = 0; return RA_STOP;
    default: state->acceptData = 0; return RA_SKIPPED;
  }
}

int rcHandleReopenCallBack(Sess_o *, int event, RestoreObj *obj, const char *text) {
  obj->callbackData->reopenText = text;
  return rmCallback(obj, RCB_REOPEN_FIRST - 1 + event, RC_OK, number64(0), 0.0, 0);
}

int rcCreateZeroLengthFile(RestoreObj *obj, RestoreSpec *spec, rcRestState *state) {
  // 1. The report.
  showDestination(obj, state);
  int answer = report(obj, state, RCB_WRITING, RC_OK, number64(0), 0.0, 0);
  if (answer != RA_CONTINUE) return answer;
  int rc = RC_OK;
  if (isDirectoryRecord(&state->attrib)) {
    // 2. A directory, with its missing parents, then its attributes.
    fileSpec_t *whole = directoryItself(state->destination);
    if (whole == nullptr) return RC_NO_MEMORY;
    rc = fioMkDirPath(whole, nullptr);
    if (rc == RC_OK) setDirectoryAttributes(whole, &state->attrib);
    fmDeleteFileSpec(whole);
  } else {
    // 3. An empty file; its close sets its attributes on the open
    // descriptor (a replacement's before it is renamed into place).
    do {
      rc = rcOpenForRestore(obj, spec, state);
      if (rc == RC_ACCESS_DENIED && state->report) rc = rcHandleAccessCallBack(obj, spec, state);
    } while (rc == RA_RETRY);
    if (rc == RC_OK) rc = rcCloseFileHandle(state);
  }
  // 4. The directory written into keeps its times.
  if (state->parent != nullptr && ((spec->operation == RM_OP_RESTORE && !spec->picked) ||
                                   spec->operation == RM_OP_RETRIEVE))
    FIOChgUtime(state->parent, &state->parentAttrib);
  // 5. Done.
  return rc == RC_OK ? static_cast<int>(RA_CONTINUE) : rc;
}

void rcRestoreParentTimes(rcRestState *state) {
  fioReleaseDirectoryCache(&state->directory);
  if (state->parent == nullptr) return;
  FIOChgUtime(state->parent, &state->parentAttrib);
  fmDeleteFileSpec(state->parent);
  state->parent = nullptr;
}

int rcSetupParentFileSpec(rcRestState *state) {
  fileSpec_t *destination = state->destination;
  // The object's directory is reached through the state's descriptor of it.
  destination->directoryCache = &state->directory;
  // 1. Still the same directory.
  if (state->parent != nullptr && std::strcmp(state->parent->fs, destination->fs) == 0 &&
      std::strcmp(state->parent->hl, destination->hl) == 0)
    return RC_OK;
  // 2. The old directory gets its times back; the new one's are saved.
  rcRestoreParentTimes(state);
  fileSpec_t *parent = fmFileSpecDup(destination);
  if (parent == nullptr || fmSetFileName(parent, "") != RC_OK) {
    fmDeleteFileSpec(parent);
    return RC_NO_MEMORY;
  }
  if (fioGetAttrib(parent, &state->parentAttrib, 0) != RC_OK) std::memset(&state->parentAttrib, 0, sizeof state->parentAttrib);
  state->parent = parent;
  return RC_OK;
}
