/*
 * Times one restore through the engine and reports seconds only when it went through whole.
 * restoreSeconds builds the source and destination specs, gives countOutcome to the restore object
 * as its callback, and takes either the list path or the no-query path. The counts land in the
 * caller's RestoreOutcome, where a nonzero failed count turns a zero return code into -1.
 */
#include "restorerun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "filespec.h"

namespace {

int countOutcome(int code, rCallBackData *, void *userData, int, kvUint64_t, double, int) {
  auto *outcome = static_cast<RestoreOutcome *>(userData);
  if (code == RCB_RESTORED) ++outcome->restored;
  if (code == RCB_FAILED || code == RCB_DISK_FULL || code == RCB_NO_LINK_TARGET) ++outcome->failed;
  return RA_CONTINUE;
}

}  // namespace

double restoreSeconds(Sess_o *sess, uint32_t fsID, const std::string &fileSpace, const std::string &tree,
                      const std::string &out, bool noQuery, RestoreOutcome *outcome, const RestoreRules &rules) {
  fileSpec_t *source = fmNewFileSpec(fileSpace.c_str(), tree.c_str(), "/*");
  fileSpec_t *destination = fmNewFileSpec(fileSpace.c_str(), out.c_str(), "");
  source->fsID = fsID;
  destination->fsID = fsID;
  *outcome = {};
  double seconds = -1;
  auto begin = std::chrono::steady_clock::now();
  RestoreObj *obj = new_RestoreObj(sess, RM_TYPE_RESTORE, countOutcome, outcome);
  RestoreSpec spec;
  if (obj != nullptr && rmInitDefaultSpec(obj, &spec, source, destination, RM_OP_RESTORE) == 0) {
    spec.subdirectories = 1;
    spec.preservePath = rules.preservePath;
    spec.replaceMode = rules.replaceMode;
    spec.objectDecision = rules.objectDecision;
    // The super-user restores every owner's objects.
    if (geteuid() == 0) spec.ownerName[0] = '\0';
    spec.noQuery = noQuery ? 1 : 0;
    int rc = rmInitFinalSpec(obj, &spec);
    if (rc == 0 && noQuery) {
      rc = nqrNoQryRestore(obj, &spec);
    } else {
      // A noQuery run whose rmInitFinalSpec failed also lands here, and both rc tests then skip
      // the work.
      if (rc == 0) rc = rpBuildRestList(obj, &spec);
      if (rc == 0) rc = rpDoIt(obj, &spec);
    }
    if (rc == 0 && outcome->failed == 0)
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Destroyed only in this branch, where rmInitDefaultSpec has succeeded.
    rmDestroyRestSpec(&spec);
  }
  delete_RestoreObj(obj);
  fmDeleteFileSpec(source);
  fmDeleteFileSpec(destination);
  return seconds;
}

// mkdir fails on an existing path, so true means the directory is new. Its parent must exist.
bool emptyDirectory(const std::string &path) {
  std::string command = "rm -rf '" + path + "'";
  return std::system(command.c_str()) == 0 && mkdir(path.c_str(), 0755) == 0;
}
