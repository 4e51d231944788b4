// Restartable restores: the server keeps a no-query restore that ended
// early, and the front ends list these (rmGetRestartList), pick one and
// restart it (rmInitRestartObjs, then nqrNoQryRestore) or cancel it at the
// server (cuCancelRestore with the entry's restore id and start date).
//
// The list is an object with its operations in fixed slots; its entries
// live in the list's own pool and are freed with it.
#pragma once

#include <cstdint>

#include "corrtable.h"
#include "dates.h"
#include "linkedlist.h"
#include "restore.h"

struct Sess_o;

enum {
  RL_NAME_SIZE = 65,         // node and owner: 64 characters and the NUL
  RL_FULL_NAME_SIZE = 1025,  // source and destination full names with the NUL
  RL_POOL_KB = 1,
  RL_ITEM_SIZE = 32,         // the options record of an answer with its restore id
  // The options block: modes (3 bytes), the source's length (2), the
  // destination's length (2) and the if-newer flag (1) around the names.
  RL_BLOCK_FIXED_SIZE = 8,
  RL_NOT_ADDED = -1,
};

// One restartable restore, fields in the order the front ends read them.
struct RestartEntry_t {
  llNode_t *listNode;
  char nodeName[RL_NAME_SIZE];
  char ownerName[RL_NAME_SIZE];
  nfDate pointInTime;
  nfDate started;
  uint8_t objectTypes;        // 1 files, 2 directories, 5 both
  uint8_t promptMode;         // 1 mount questions wanted, 2 not
  uint8_t requestBytes[4];    // options record bytes 16 to 19
  uint32_t txnByteLimit;
  uint32_t confirmFileSize;
  uint8_t preservePath;
  uint8_t replaceMode;
  uint8_t subdirectories;
  uint8_t ifNewer;
  uint32_t restoreId;
  char sourceName[RL_FULL_NAME_SIZE];
  char destinationName[RL_FULL_NAME_SIZE];  // empty when the restore had none
};

struct rlPrivate;

struct RestartList_t {
  uint16_t (*GetNumEntries)(RestartList_t *list);
  // The entry at a position from 0, or NULL.
  RestartEntry_t *(*GetItemAt)(RestartList_t *list, uint32_t index);
  // item: the answer's 32-byte options record; block: the stored options
  // block of blockLength bytes. The new entry at the bottom, or NULL.
  RestartEntry_t *(*AddRestartItem)(RestartList_t *list, const unsigned char *item, const unsigned char *block,
                                    uint16_t blockLength, const char *node, const char *owner);
  rlPrivate *priv;
};

// The list, or NULL when memory runs out (nothing left allocated).
RestartList_t *new_RestartList(void);
void delete_RestartList(RestartList_t *list);

// Lists the server's restartable restores of node and owner into the list:
// 0 when entries were added; 2 when the server has none; the error of the
// query or of reading its answers; -1 when an entry could not be added
// (the answers are still read to their end). An answer whose options block
// does not hold what its lengths say is skipped.
int rmGetRestartList(Sess_o *sess, const char *node, const char *owner, RestartList_t *list);

// 1 when the options block holds both names with their NULs and the
// if-newer flag inside blockLength bytes; *sourceLength and
// *destinationLength then hold s and d.
int rlCheckOptionsBlock(const unsigned char *block, uint16_t blockLength, uint16_t *sourceLength,
                        uint16_t *destinationLength);

// A new entry in the list's pool, or NULL when memory runs out or the
// item's texts or block do not fit the entry (traced). The entry is not
// put into the linked list.
RestartEntry_t *createRestartEntry(RestartList_t *list, const unsigned char *item, const unsigned char *block,
                                   uint16_t blockLength, const char *node, const char *owner);

// Destroys the pool and empties the linked list; the list can be filled
// again.
void RemTable(RestartList_t *list);

// Turns an entry back into a restore specification for nqrNoQryRestore.
// spec's file specifications must be NULL or its own (they are replaced);
// its operand text points at the entry's source name afterwards.
// 0, or 133 when the source or destination name cannot be parsed.
int rmInitRestartObjs(RestoreObj *obj, RestoreSpec *spec, const RestartEntry_t *entry, corrSTable_t *table);
