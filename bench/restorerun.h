// The engine's restore as the benchmarks time it.
#pragma once

#include <cstdint>
#include <string>

#include "restore.h"

// What the restore callback counted.
struct RestoreOutcome {
  unsigned restored = 0;
  unsigned failed = 0;
};

// The tree below fileSpace + tree (a directory of the file space, "/tree")
// into the empty directory fileSpace + out, every object below it, by list
// (rpBuildRestList and rpDoIt) or, with noQuery, by nqrNoQryRestore; the
// callback only counts and answers "go on"; the rules place the objects
// below out and decide about existing ones. Seconds of the listing and the
// restore, or -1 when either failed or an object failed.
struct RestoreRules {
  uint8_t preservePath = RM_PRESERVE_NO_BASE;
  uint8_t replaceMode = RM_REPLACE_YES;
  uint8_t objectDecision = RM_DECIDE_ASK;
};
double restoreSeconds(Sess_o *sess, uint32_t fsID, const std::string &fileSpace, const std::string &tree,
                      const std::string &out, bool noQuery, RestoreOutcome *outcome, const RestoreRules &rules = {});

// path removed and made again, empty.
bool emptyDirectory(const std::string &path);
