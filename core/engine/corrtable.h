// The server correlation table's object: the node's file spaces at the
// server with their ids, types and backup dates, behind fourteen operation
// slots in a fixed order (the client table shares the slot order), followed
// by the table's private data.
#pragma once

#include <cstdint>

#include "dates.h"
#include "filespec.h"

struct Sess_o;
struct _CorrSInfo;  // a server entry, in the table's pool

struct corrSTable_t;

// The server table's private data.
struct corrSPrivate {
  _CorrSInfo **indexArray;  // sorted index (not used by the table's own operations)
  void *tableHandle;        // the entry list
  int pool;
  Sess_o *sess;
  char *nodeName;           // the table's own copy
};

struct corrSTable_t {
  int (*ctGetTable)(corrSTable_t *table);                                                     // 0
  int (*ctRemTable)(corrSTable_t *table);                                                     // 1
  int (*ctCheckAddFileSpace)(corrSTable_t *table, const char *name, uint8_t kind, uint32_t *fsID,
                             fileSpec_t *spec);                                               // 2
  int (*ctGetNumEntries)(corrSTable_t *table);                                                // 3
  _CorrSInfo *(*ctGetNextItem)(corrSTable_t *table, _CorrSInfo *previous);                    // 4
  _CorrSInfo *(*ctFindItem)(corrSTable_t *table, uint32_t fsID, const char *name);            // 5
  uint32_t (*ctGetfsID)(corrSTable_t *table, _CorrSInfo *entry);                              // 6
  char *(*ctGetFilespaceName)(corrSTable_t *table, _CorrSInfo *entry);                        // 7
  char *(*ctGetFsAccess)(corrSTable_t *table, _CorrSInfo *entry);                             // 8
  char *(*ctGetFilespaceType)(corrSTable_t *table, _CorrSInfo *entry);                        // 9
  char (*ctGetDriveLetter)(corrSTable_t *table, _CorrSInfo *entry, char *text);               // 10
  nfDate (*ctGetBackStartDate)(corrSTable_t *table, _CorrSInfo *entry);                       // 11
  nfDate (*ctGetBackCompleteDate)(corrSTable_t *table, _CorrSInfo *entry);                    // 12
  _CorrSInfo **(*ctMakeIndexArray)(corrSTable_t *table);                                      // 13
  corrSPrivate *privData;
};

// Makes the table's next ctGetTable query this session and node: the old
// node-name copy is freed and the new name copied. 0, or 102 without memory.
int ctTempSetFromNode(corrSTable_t *table, Sess_o *sess, const char *nodeName);
