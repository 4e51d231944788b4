// Correlation tables: file spaces as one side knows them beside what the
// other side knows.
//
// The client table lists the local file systems (from the mount table) with
// the server's file-space id associated with each; the server table lists
// the node's file spaces at the server with their ids, types and the dates
// of the last incremental backup. Both are objects with fourteen operation
// slots in a fixed order followed by the table's private data, so that
// front ends walk either kind the same way. Entries live in a linked list
// inside a memory pool owned by the table.
//
// The type texts ("DG/UX", "NFS", "CDROM", "loopback", "Unknown") are the
// names the server stores and compares for a file space; they stay as they
// are whatever the Linux file-system type is.
#pragma once

#include <cstdint>

#include "dates.h"
#include "filespec.h"
#include "kvuint64.h"

struct Sess_o;
struct llNode_t;
struct LinkedList_t;
struct FileSystemInfo;

enum {
  CT_POOL_CHUNK_KB = 1,
  CT_SERVER_NAME_STORED = 1025,  // bytes of a server file-space name kept in an entry
  CT_INFORMATION_SIZE = 8,       // the file-space information bytes kept; the last is the drive number
  CT_MATCH_ALL = 255,            // ctGetNextItem flags: every kind
};

// Kinds of ctGetNextItem on the client table.
enum {
  CT_KIND_LOCAL = 1,      // neither remote nor removable (and, without CLUSTERNODE, no cluster disk)
  CT_KIND_REMOTE = 2,
  CT_KIND_REMOVABLE = 4,
};

// ---- Client table ---------------------------------------------------------------

// A client entry, in the table's pool.
struct _CorrCInfo {
  llNode_t *listNode;
  uint32_t corrCID;  // the entry's identifier in its table (non-zero)
  char *name;        // the mount point path, or a message text when the information gives no name
  char *type;        // "DG/UX", "NFS", "CDROM", "loopback", "Unknown"
  char delimiter;
  uint16_t reserved;
  char driveLetter;  // 0 on this platform
  kvUint64_t capacity;
  kvUint64_t occupancy;
  double capacityKB;
  uint32_t blockSize;
  uint32_t percentUsed;
  uint32_t remote;
  uint32_t removable;
  uint32_t informationFlag;
  uint32_t named;
  uint32_t duplicateName;  // another entry has the same name and a different access name
  uint32_t loopback;
  uint32_t virtualMountPoint;
  kvUint64_t mountPointInode;
  uint32_t fileSystemKind;  // 0 local, 2 NFS, 5 CD-ROM; copied into attribute records
  uint32_t associatedFsID;  // the server's file-space id, 0 until set
  char *accessName;         // the file-space name the entry was built for
  char *serverName;
  char *targetServiceName;
  uint32_t clusterWord;
  uint32_t clusterDisk;
  char *secondName;  // NULL unless the entry is named
};

// The client table's private data.
struct corrCPrivate {
  LinkedList_t *tableHandle;  // the entry list
  int pool;                   // -1 once ctRemTable destroyed it
  uint32_t lastCorrCID;
};

struct corrCTable {
  int (*ctGetTable)(corrCTable *table, uint16_t flags);                                        // 0
  int (*ctRemTable)(corrCTable *table);                                                        // 1
  int (*ctCheckAddFileSpace)(corrCTable *table, fileSpec_t *spec, uint32_t *corrCID);          // 2
  int (*ctGetNumEntries)(corrCTable *table);                                                   // 3
  _CorrCInfo *(*ctGetNextItem)(corrCTable *table, _CorrCInfo *previous, uint16_t flags);       // 4
  _CorrCInfo *(*ctFindItem)(corrCTable *table, uint32_t corrCID, const char *name,
                            const char *accessName);                                           // 5
  uint32_t (*ctGetcorrCID)(corrCTable *table, _CorrCInfo *entry);                              // 6
  char *(*ctGetFilespaceName)(corrCTable *table, _CorrCInfo *entry);                           // 7
  char *(*ctGetFilespaceAccess)(corrCTable *table, _CorrCInfo *entry);                         // 8
  char *(*ctGetFilespaceType)(corrCTable *table, _CorrCInfo *entry);                           // 9
  char (*ctGetDriveLetter)(corrCTable *table, _CorrCInfo *entry, char *text);                  // 10
  uint32_t (*ctGetAssociatedFsID)(corrCTable *table, _CorrCInfo *entry);                       // 11
  void (*ctSetAssociatedFsID)(corrCTable *table, _CorrCInfo *entry, uint32_t fsID);            // 12
  uint32_t (*ctIsClusterDisk)(corrCTable *table, _CorrCInfo *entry);                           // 13
  corrCPrivate *privData;
};

// The client table, empty, with its pool; NULL without memory.
corrCTable *new_CorrCTable(void);
// Removes the entries, deletes the list and frees the table; NULL is ignored.
void delete_CorrCTable(corrCTable *table);

// Adds an entry for the file space of spec from its file-system
// information: *corrCID receives its id and the specification's correlation
// entry is set to it. A named entry and every other entry of the same name
// with a different access name get the duplicate-name flag. 0, or 102.
int AddCorrItem(corrCTable *table, const FileSystemInfo *info, fileSpec_t *spec, uint32_t *corrCID);

// The first entry after start (from the first when NULL) of the kinds in
// flags whose name equals entry's and whose access name differs; NULL when
// none.
_CorrCInfo *CheckDupFSNameEntryInCorrT(corrCTable *table, _CorrCInfo *entry, _CorrCInfo *start, uint16_t flags);

// ---- Server table ---------------------------------------------------------------

// A server entry, in the table's pool.
struct _CorrSInfo {
  llNode_t *listNode;
  uint32_t fsID;
  char *name;          // at most CT_SERVER_NAME_STORED bytes of the server's name
  char *accessName;    // the same string
  char *type;
  char delimiter;
  uint16_t value;      // the status value of the query answer
  nfDate backStartDate;
  nfDate backCompleteDate;
  unsigned char information[CT_INFORMATION_SIZE];
  uint32_t reserved;
};

// The file-space record that registration fills and the server table stores.
struct fsRecord {
  char *name;                  // the file-space name
  uint8_t kind;                // goes into the last information byte when the file space is added
  uint32_t fsID;
  char *type;                  // FS_TYPE_BUFFER_SIZE bytes
  unsigned char *information;  // CT_INFORMATION_SIZE bytes
  nfDate backStartDate;
  nfDate backCompleteDate;
  char delimiter;
  uint16_t value;
  uint32_t newlyAdded;
};

// The server table's private data.
struct corrSPrivate {
  _CorrSInfo **indexArray;    // sorted index (not used by the table's own operations)
  LinkedList_t *tableHandle;  // the entry list
  int pool;
  Sess_o *sess;
  char *nodeName;             // the table's own copy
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

// The server table for the node (NULL: the session's own), empty; NULL
// without memory.
corrSTable_t *new_CorrSTable(Sess_o *sess, const char *nodeName);
// Removes the entries, deletes the list, destroys the pool and frees the
// node name and the table; NULL is ignored.
void delete_CorrSTable(corrSTable_t *table);

// Makes the table's next ctGetTable query this session and node: the old
// node-name copy is freed and the new name copied. 0, or 102 without memory.
int ctTempSetFromNode(corrSTable_t *table, Sess_o *sess, const char *nodeName);

// ---- Shared by both tables -----------------------------------------------------------

// The entry list and the pool of a new table: true when both were made
// (*pool is -1 when it was not).
bool ctNewEntryStore(LinkedList_t **list, int *pool);
// Deletes the list's nodes and the list, and destroys the pool unless it
// is -1; a NULL list is ignored.
void ctDeleteEntryStore(LinkedList_t *list, int pool);

// ---- Search functions for the list's find operation --------------------------------

// 0 for equal, 2 when the entry's text is smaller, 1 when it is greater.
int SearchOnFsName(const void *entry, const void *name);      // a client entry's name
int SearchOnfsAccess(const void *entry, const void *access);  // a client entry's access name
int SearchOnFilespace(const void *entry, const void *name);   // a server entry's name
// 0 when the id (a uint32_t the key points at) matches.
int SearchOnCorrCID(const void *entry, const void *corrCID);
int SearchOnfsID(const void *entry, const void *fsID);
// Compares the names of two server entries (pointers to entry pointers), for qsort.
int SortOnFilespace(const void *a, const void *b);
