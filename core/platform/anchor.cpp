// The process anchor.
#include "anchor.h"

#include "mem.h"

MainAnchor *GAnchorP = nullptr;

MainAnchor *new_MainAnchor(void) {
  MainAnchor *anchor = static_cast<MainAnchor *>(KVO_MALLOC(sizeof(MainAnchor)));
  if (anchor == nullptr) return nullptr;
  anchor->store = anchorStore;
  anchor->get = anchorGet;
  anchor->reserved = 0;
  // slots points into the anchor's own block, so a byte-wise copy of the struct would still read
  // and write the original's slotValues.
  anchor->slots = anchor->slotValues;
  for (void *&value : anchor->slotValues) value = nullptr;
  GAnchorP = anchor;
  return anchor;
}

void delete_MainAnchor(MainAnchor *anchor) {
  if (anchor == nullptr) return;
  // Only the latest anchor is recorded: with A made before B, deleting A leaves GAnchorP at B, and
  // deleting B does not bring A back.
  if (GAnchorP == anchor) GAnchorP = nullptr;
  KVO_FREE(anchor);
}

int anchorStore(MainAnchor *anchor, void *value, uint32_t slot) {
  if (slot >= ANCHOR_SLOT_COUNT) return -1;
  anchor->slots[slot] = value;
  return 0;
}

void *anchorGet(MainAnchor *anchor, uint32_t slot) {
  if (slot >= ANCHOR_SLOT_COUNT) return nullptr;
  return anchor->slots[slot];
}
