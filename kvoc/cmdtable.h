// The command table, the sub-command tables and the option lists that each
// command accepts.
#pragma once

#include <cstdint>

struct kvocCommandRow {
  const char *name;
  int minimum;
  int code;
  const uint16_t *allowed;  // ended by 0; none: the command takes only the common options
};

// A command's sub-command table.
struct kvocSubTable {
  int command;
  const kvocCommandRow *rows;
  int count;
};

enum { KVOC_COMMAND_ROWS = 16 };

extern const kvocCommandRow cmdTable[KVOC_COMMAND_ROWS];
extern const uint16_t commonOpts[];
// The sub-command table of a command, or NULL for a command without one.
const kvocSubTable *kvcSubTableOf(int command);
// Whether id stands in the list (ended by 0).
bool kvcListHolds(const uint16_t *list, uint16_t id);
