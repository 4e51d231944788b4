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
// callback only counts and answers "go on"; preservePath places the objects
// below out. Seconds of the listing and the restore, or -1 when either
// failed or an object failed.
double restoreSeconds(Sess_o *sess, uint32_t fsID, const std::string &fileSpace, const std::string &tree,
                      const std::string &out, bool noQuery, RestoreOutcome *outcome,
                      uint8_t preservePath = RM_PRESERVE_NO_BASE);

// path removed and made again, empty.
bool emptyDirectory(const std::string &path);
