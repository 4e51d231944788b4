// The process anchor: 64 pointer slots in which a program can leave values
// for the core to find. No program of this system makes one, so GAnchorP
// stays NULL and the core uses its process-wide values instead.
#pragma once

#include <cstdint>

enum { ANCHOR_SLOT_COUNT = 64 };

struct MainAnchor {
  int (*store)(MainAnchor *anchor, void *value, uint32_t slot);
  void *(*get)(MainAnchor *anchor, uint32_t slot);
  uint32_t reserved;  // 0
  void **slots;       // slotValues
  void *slotValues[ANCHOR_SLOT_COUNT];
};

// The anchor that new_MainAnchor made last, or NULL.
extern MainAnchor *GAnchorP;

// A new anchor with every slot 0, also recorded in GAnchorP; NULL without
// memory.
MainAnchor *new_MainAnchor(void);

// Frees the anchor (NULL is ignored); GAnchorP no longer refers to it.
void delete_MainAnchor(MainAnchor *anchor);

// Stores the value in the slot: 0, or -1 for a slot above 63.
int anchorStore(MainAnchor *anchor, void *value, uint32_t slot);

// The value of the slot; NULL for a slot above 63.
void *anchorGet(MainAnchor *anchor, uint32_t slot);
