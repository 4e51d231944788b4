// The user check and the displays of the option object.
//
// optCheckUser, optDisplay, optPrintToScreen, optDispInclExclList,
// optPrintOptions and optPrintPrivateData are declared in options.h; this
// header adds the pieces around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "options.h"

// Who asks to run the program: the real user and group ids, the
// supplementary groups in the order the system gives them, and how an id
// becomes a name (kind ID_KIND_USER or ID_KIND_GROUP; an empty name for an
// id without one).
typedef void (*optIdName_t)(uint32_t id, int kind, char *name, size_t size);
struct optUserIdentity {
  uint32_t uid;
  uint32_t gid;
  const uint32_t *groups;
  int groupCount;
  optIdName_t nameOf;
};

// How many supplementary groups the user check looks at.
enum { OPT_CHECKED_GROUPS = 8 };

// The user check for the given identity; optCheckUser runs it for the
// process's real ids. 403 (the user may run the program), 404 (not), or 109
// for an incomplete object or an environment without ENV_DGUX.
int optCheckUserIdentity(optionObject *obj, const optUserIdentity *identity);

// A dump of one option table row.
int optPrintTableEntry(FILE *stream, const optionTableEntry *row);
