// Linked only into a test build of kvoc, with two fixtures that the
// installation directory (KVO_DIR) turns on:
//   KVO_DIR/mounts     read as the mount table instead of /proc/self/mounts;
//   KVO_DIR/specs.log  each backup specification that reaches the engine's
//                      backup drivers is appended to it as one line:
//                      "type=T matchAll=.. ... fs=F hl=H ll=L".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backobj.h"
#include "mounttab.h"

namespace {

std::string specLogPath;

const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }

void recordSpec(const BackupSpec *spec) {
  FILE *log = std::fopen(specLogPath.c_str(), "a");
  if (log == nullptr) return;
  const fileSpec_t *file = spec->fileSpec;
  std::fprintf(log,
               "type=%u matchAll=%u hasWildcards=%u subdirs=%u doRoot=%u dirsOnly=%u filesOnly=%u sparseTree=%u "
               "deleteFiles=%u wholeFs=%u atFsRoot=%u walk=%u fs=%s hl=%s ll=%s\n",
               spec->backType, spec->matchAll, spec->hasWildcards, spec->subdirs, spec->doRoot, spec->dirsOnly,
               spec->filesOnly, spec->sparseTree, spec->deleteFiles, spec->wholeFs, spec->atFsRoot,
               static_cast<unsigned>(spec->inventoryMode), orEmpty(file->fs), orEmpty(file->hl), orEmpty(file->ll));
  std::fclose(log);
}

// Installed before main runs.
const bool installed = [] {
  const char *installation = std::getenv("KVO_DIR");
  if (installation == nullptr) return false;
  std::string mounts = std::string(installation) + "/mounts";
  if (access(mounts.c_str(), F_OK) == 0) fsSetMountTablePath(mounts.c_str());
  specLogPath = std::string(installation) + "/specs.log";
  if (access(specLogPath.c_str(), F_OK) == 0) baSetSpecObserverForTest(recordSpec);
  return true;
}();

}  // namespace
