// The list-valued options and their helpers: DOMAIN, FILESPACE,
// VIRTUALMOUNTPOINT, AUTOMOUNT, FSTYPES, USERS and GROUPS.
//
// The handlers, optGetLocalFS, optRefreshLocal and optFSNotAllLocal are
// declared in options.h; this header adds the helpers around them.
#pragma once

#include <cstddef>

#include "options.h"

enum {
  OPT_ENV_NAME_MAX = 63,       // characters of a variable name in "${NAME}"
  OPT_ENV_VALUE_MAX = 1024,    // characters of a variable's value kept in an expansion
  OPT_LIST_NAME_MAX = 1023,    // characters of one name of a list-valued option
  OPT_FSTYPE_NAME_MAX = 30,    // characters of one FSTYPES type
  OPT_EXPANDED_SIZE = 4096,    // an option value after the expansion, terminator included
};

// Copies in to out (outSize bytes), replacing each "${NAME}" by the value of
// the environment variable NAME. "$$" gives one "$"; any other "$" not
// followed by "{" is dropped. Results:
//   0    done; a value longer than OPT_ENV_VALUE_MAX characters prints
//        message 1046, and the output ends after the first
//        OPT_ENV_VALUE_MAX characters of that value;
//   144  a variable is not set (message 1044);
//   400  a reference is not closed (message 1045), a name is longer than
//        OPT_ENV_NAME_MAX characters, or the result does not fit in out.
int optGetEnvString(optionObject *obj, const char *in, char *out, size_t outSize);

// Appends a copy of name to the end of list unless the list holds it
// already (exact comparison). 1 when the name is in the list afterwards,
// 0 without memory (traced under CONFIG) or for an incomplete object.
int optAddDomainEntry(optionObject *obj, const char *name, DomainEntry **list);
int optAddDomainEntry(optionObject *obj, const char *name, FSnameEntry **list);
