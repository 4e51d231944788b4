// The include/exclude list and the directory and file-system exclude lists
// of the option object. The operations themselves are declared with the
// option object in options.h; this header adds the shared helper of the two
// exclude lists and the limits.
#pragma once

#include "options.h"
#include "pattern.h"

// The pattern characters of the private block, filled on first use.
mxSpecialChars optSpecialChars(optionObject *obj);

// Compiles and stores one directory (isDirectory 1) or file-system exclude.
int optAddExcludeEntry(optionObject *obj, const char *pattern, int isDirectory);

enum {
  OPT_PATTERN_MAX_LENGTH = 1024,  // a pattern must be shorter
  OPT_FS_NOT_EXCLUDED = 3,        // optCheckFsExclude: no pattern matches
};
