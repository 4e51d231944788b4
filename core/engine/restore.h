// The restore object: what restore, retrieve, no-query restore and archive
// deletion run on. A front end makes the object with its callback, describes
// the operation in a restore specification and lets the engine complete it;
// the engine then lists the stored objects that match (the restore list),
// works out where each one lands locally, and writes the arriving data.
// Every report and every question goes to the front end through the
// callback, whose answer steers the engine.
//
// Names from the server become local paths here. A name is refused (code 4
// with 124, nothing made for it) when a component after the first is empty,
// "." or "..", or when it holds a NUL; a destination longer than
// RM_MAX_DESTINATION characters fails its object with 128. An existing file
// is replaced through a temporary file in its directory that is renamed over
// it once complete, so that a replace that fails part-way leaves the old
// file as it was.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>

#include "backobj.h"
#include "dates.h"
#include "datastream.h"
#include "dirtree.h"
#include "fileio.h"
#include "filespec.h"
#include "hashtable.h"
#include "kvuint64.h"
#include "lzw.h"
#include "qryresp.h"

struct Sess_o;
struct idObject;
struct rpLinkIndex;

// ---- Callback codes, data kinds and answers -------------------------------------

enum {
  RCB_START = 1,
  RCB_WRITING = 2,
  RCB_RESTORED = 3,
  RCB_FAILED = 4,
  RCB_EXISTS = 5,
  RCB_DISK_FULL = 6,
  RCB_CANNOT_WRITE = 7,
  RCB_MOUNT = 8,
  RCB_ENDED = 9,
  RCB_DATA = 10,
  RCB_UNAVAILABLE = 11,
  RCB_READ_ONLY = 12,
  RCB_DIRECTORY_RESTORED = 13,
  RCB_TOO_LARGE = 14,
  RCB_MEDIA_WAIT = 15,
  RCB_NO_QUERY_ACCEPTED = 16,
  RCB_NO_RESTART = 17,
  RCB_LISTED = 18,
  RCB_NO_LINK_TARGET = 19,
  RCB_REOPEN_FIRST = 20,  // reopen events 1 to 5 are codes 20 to 24
};

// Kinds of code 10.
enum {
  RCB_DATA_BEGIN = 0,
  RCB_DATA_PLAIN = 1,
  RCB_DATA_EXPANDED = 2,
  RCB_DATA_COMPRESSED = 3,
};

// Answers of the callback.
enum {
  RA_STOP = 101,
  RA_GIVE_UP = 111,
  RA_CONTINUE = 140,
  RA_REPLACE = 141,
  RA_SKIP = 142,
  RA_RETRY = 143,
  RA_SKIP_OBJECT = 144,
  RA_SKIPPED = 159,
  RA_REPLACE_ALL = 904,
  RA_SKIP_ALL = 905,
  RA_MOUNT_REQUEST = 907,
  RA_MOUNT_WAIT = 908,
  RA_MOUNT_WAIT_ALL = 909,
  RA_MOUNT_SKIP = 910,
  RA_MOUNT_SKIP_VOLUME = 911,
  RA_MOUNT_SKIP_ALL = 912,
};

// Operation types, operations, replace modes, object decisions, prompt modes
// and preserve-path modes.
enum {
  RM_TYPE_RESTORE = 0,
  RM_TYPE_RETRIEVE = 1,
  RM_TYPE_NO_OUTPUT = 3,
  RM_OP_RESTORE = 0,
  RM_OP_RETRIEVE = 1,
  RM_OP_ARCHIVE_DELETE = 2,
  RM_REPLACE_PROMPT = 1,
  RM_REPLACE_YES = 2,
  RM_REPLACE_NO = 3,
  RM_REPLACE_ALL = 4,
  RM_DECIDE_ASK = 0,
  RM_DECIDE_REPLACE = 1,
  RM_DECIDE_FORCE = 2,
  RM_DECIDE_SKIP = 3,
  RM_PROMPT_VERBOSE = 1,
  RM_PROMPT_QUIET = 2,
  RM_PRESERVE_NONE = 0,
  RM_PRESERVE_SUBTREE = 1,
  RM_PRESERVE_COMPLETE = 2,
  RM_PRESERVE_NO_BASE = 3,
};

enum {
  RM_STATE_ACTIVE = 1,
  RM_STATE_ALL = 255,
  RM_TYPES_FILES = 1,
  RM_TYPES_DIRECTORIES = 2,
  RM_TYPES_ALL = 255,
  RM_BUFFER_SIZE = 32768,
  RM_LARGE_BUFFER_SIZE = 1048564,
  RM_NAME_SIZE = 65,
  RM_DESCRIPTION_SIZE = 255,
  RM_MEDIA_TEXT_SIZE = 101,
  RM_MAX_DESTINATION = 1023,
  RM_LIST_SLOTS = 1024,
  RM_LIST_POOL_KB = 52,
  RM_LISTED_EVERY = 1000,
  RM_UNAVAILABLE_LIMIT = 20,
};

// ---- Records ---------------------------------------------------------------------

struct rCallBackData {
  uint32_t fsID;
  const char *path;
  const char *name;
  const char *destFileSpace;
  const char *destPath;
  const char *destName;
  const Attrib *attrib;
  kvUint64_t objectsSeen;
  uint8_t replaceMode;
  uint32_t skipInaccessible;
  uint32_t serverDriven;
  uint32_t reserved;
  const char *volumeText;
  const char *deviceText;
  Sess_o *sess;
  const char *reopenText;
  uint32_t destinationGiven;
  fileSpec_t *destination;
};

typedef int (*rCallBack_t)(int code, rCallBackData *data, void *userData, int rc, kvUint64_t number, double seconds,
                           int kind);

// One stored object of the restore list.
struct RestEntry {
  kvUint64_t objId;
  kvUint160_t restoreOrder;
  Attrib attrib;
  uint32_t fsID;
  const char *path;
  const char *name;
  const char *fsName;
  const char *destPath;
  const char *destName;
  uint32_t connection;
  uint8_t tsaType;
  uint8_t nameSpace;
  uint32_t done;
  uint32_t mountWait;
  uint32_t active;
  uint32_t destinationGiven;
  RestEntry *nextLink;
  // Set once the object stands restored at its destination (the source
  // of the other names of its hard-link group).
  uint32_t restored;
};

struct RestoreObj {
  Sess_o *sess;
  uint32_t type;
  uint32_t stateFilter;
  uint32_t typeFilter;
  RestEntry **list;
  HashTable *names;
  rCallBackData *callbackData;
  void *userData;
  uint32_t busy;
  uint32_t entries;
  uint32_t capacity;
  uint32_t linkEntries;
  int pool;
  cmExpandObj_t *expander;
  unsigned char *dataBuffer;
  uint32_t dataBufferSize;
  DirTree *tree;
  uint32_t unavailable;
  int mediaWaitMode;
  char volume[RM_MEDIA_TEXT_SIZE];
  char device[RM_MEDIA_TEXT_SIZE];
  idObject *identity;
  rCallBack_t callback;
  // The hard-link groups of the list, found by the file they name (cells
  // in the pool, buckets of their own); not in the table of fields the
  // front ends read.
  rpLinkIndex *linkGroups;
  // The object under way: whether its outcome (code 3 or 4) and a
  // disk-full question (code 6) were raised, so that each is raised once.
  uint32_t outcomeReported;
  uint32_t diskFullAsked;
};

struct RestoreSpec {
  fileSpec_t *source;
  fileSpec_t *destination;
  uint32_t operation;
  uint8_t replaceMode;
  uint8_t objectDecision;
  uint32_t promptMode;
  uint32_t subdirectories;
  uint32_t volumeInformation;
  uint32_t reservedFlag;
  uint32_t picked;
  uint32_t latest;
  uint32_t noQuery;
  uint32_t inactive;
  uint32_t filesOnly;
  uint32_t directoriesOnly;
  uint8_t scopeLetter;
  uint32_t detail;
  uint32_t ifNewer;
  uint32_t restart;
  uint32_t followLinks;
  uint32_t wildcards;
  uint32_t wholeDirectory;
  uint32_t fromDateGiven;
  uint32_t toDateGiven;
  uint32_t pointInTimeGiven;
  nfDate fromDate;
  nfDate toDate;
  nfDate pointInTime;
  uint32_t preservePath;
  uint32_t objectsAdded;
  uint32_t flatDestination;
  uint32_t addParents;
  uint32_t existingDestinationLength;
  char description[RM_DESCRIPTION_SIZE];
  char nodeName[RM_NAME_SIZE];
  char ownerName[RM_NAME_SIZE];
  const char *operandText;
};

// The state of one request while its objects arrive.
struct rcRestState {
  uint32_t verbCode;
  unsigned char *verb;
  uint32_t verbLength;
  uint32_t extended;
  uint32_t headerLength;
  struct timeval receiveEnd;
  struct timeval receiveStart;
  struct timeval requestStart;
  struct timeval requestEnd;
  uint8_t firstData;
  unsigned char *data;
  int expanderStatus;
  uint32_t bytesWritten;
  uint32_t compressed;
  char path[1024];
  char name[257];
  char *fullName;
  Attrib attrib;
  fioStreamHandle *file;
  Attrib parentAttrib;
  fileSpec_t *parent;
  fileSpec_t *destination;
  uint32_t openPending;
  uint32_t acceptData;
  uint32_t restart;
  uint32_t skipped;
  double seconds;
  char *restartName;
  uint32_t report;
  uint32_t failed;
  unsigned char *verbBuffer;
  unsigned char *verbBuffer2;
  uint32_t linkFound;
  fileSpec_t *linkSource;
  char *linkSourceFullName;
  uint32_t drain;
  // Replacing an existing object: the temporary file the data go into,
  // renamed over the destination once the object is complete (NULL while
  // the destination itself is written).
  fileSpec_t *temporary;
  // Whether step 5 of the writer already reported its failure.
  uint32_t reported;
  // The server's EndTxn of the request has arrived: nothing is left to
  // drain.
  uint32_t endTxnSeen;
};

// ---- The object and the specification ---------------------------------------

RestoreObj *new_RestoreObj(Sess_o *sess, uint32_t type, rCallBack_t callback, void *userData);
void delete_RestoreObj(RestoreObj *obj);
void rmSetrpType(RestoreObj *obj, uint32_t type);
void rmSetCallback(RestoreObj *obj, rCallBack_t callback);
void rmSetactiveState(RestoreObj *obj, uint32_t state);
void rmDestroyMemPool(RestoreObj *obj);
int rmInitDefaultSpec(RestoreObj *obj, RestoreSpec *spec, const fileSpec_t *source, const fileSpec_t *destination,
                      uint32_t operation);
int rmInitFinalSpec(RestoreObj *obj, RestoreSpec *spec);
void rmDestroyRestSpec(RestoreSpec *spec);
int DoesTargetPathExist(const fileSpec_t *source, const fileSpec_t *destination, uint32_t *length);
void SetupCallback(RestoreObj *obj, RestoreSpec *spec, const RestEntry *entry);
void SetupCallBack(RestoreObj *obj, RestoreSpec *spec, rcRestState *state);
// Raises a callback with the object's callback block and data; 140 when the
// object has no callback.
int rmCallback(RestoreObj *obj, int code, int rc, kvUint64_t number, double seconds, int kind);

// ---- The restore list ---------------------------------------------------------

int rpBuildRestList(RestoreObj *obj, RestoreSpec *spec);
int rpBuildOneFile(RestoreObj *obj, RestoreSpec *spec, const Attrib *attrib, const ServerAttrib *server,
                   uint32_t archive);
int rpAdd(RestoreObj *obj, RestoreSpec *spec, uint32_t fsID, const char *path, const char *name, uint32_t connection,
          uint8_t tsaType, uint8_t nameSpace, const char *fsName, const char *destPath, const char *destName,
          const Attrib *attrib, const ServerAttrib *server);
int GetFiles2RestoreRetrieve(RestoreObj *obj, RestoreSpec *spec, const fileSpec_t *source,
                             const fileSpec_t *destination, DirTree *tree, uint32_t archive);
// Works out the local name of a stored object: a new specification into
// *result (the caller deletes it). 0; 124 for a refused server name;
// 128 for a destination longer than RM_MAX_DESTINATION; 102.
int MakePreservePath(RestoreSpec *spec, const char *path, const char *name, const fileSpec_t *source,
                     const fileSpec_t *destination, fileSpec_t **result);
// The parent directories of the listing: the source's own (without
// add-parents), those of the directory tree (with it), and the file
// space's root information.
int GetTopLevelDir2Restore(RestoreObj *obj, RestoreSpec *spec);
int GetTopLevelDir2Retrieve(RestoreObj *obj, RestoreSpec *spec);
int AddRemainingDirs(RestoreObj *obj, RestoreSpec *spec);
int GetVolInfo(RestoreObj *obj, RestoreSpec *spec);
int rcIsDirectoryNeeded(RestoreSpec *spec, const fileSpec_t *destination, fileSpec_t *local, const char *path,
                        const char *name);
void rpSortUnique(RestoreObj *obj);
void SortRestList(RestoreObj *obj);
void nwSortRestList(RestoreObj *obj);
void MakeUnique(RestoreObj *obj, int mode);
void rpDestroyRestList(RestoreObj *obj);
// Forgets the hard-link groups of the list (with its pool).
void rpForgetLinkGroups(RestoreObj *obj);
int rpAbort(RestoreObj *obj);
void TestRestList(RestEntry **list, uint32_t count);
void DebugRestEntry(const RestEntry *entry);

// ---- Restore processing ----------------------------------------------------------

// Restores or retrieves every entry of the list: 0 when the run went through
// (failed objects are reported, not returned), 113 while busy, 101 when
// stopped, else the error that ended it. The list is freed in every case.
int rpDoIt(RestoreObj *obj, RestoreSpec *spec);
// Deletes the archive copies of the list (operation 2): 0; 113 while
// busy; 102 when the transaction list cannot be made; the first error of
// the deletion (the copies deleted before it stay deleted). Progress goes
// to the backup callback with transaction kind 5. The list is freed.
int rpDoArDel(RestoreObj *obj, RestoreSpec *spec, baCallback_t callback, void *callbackData);
int ProcessBatchList(RestoreObj *obj, RestoreSpec *spec, RestEntry **entries, uint32_t count);
int ProcessFile(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry);
int RestoreFile(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry, fileSpec_t *destination, uint32_t report);
int ReceiveAndProcessVerbs(RestoreObj *obj, RestoreSpec *spec, rcRestState *state, RestEntry **entries,
                           uint32_t count, uint32_t *current);
int HardLinkRestore(RestoreObj *obj, RestoreSpec *spec, RestEntry *first, int result);
int RestoreSymLink(RestoreObj *obj, RestoreSpec *spec, RestEntry *entry, fileSpec_t *destination);
// Makes the symbolic link name with the target text. Link modes mean
// nothing on this platform: mode is accepted and not applied. 0 or errno.
int rpCreateSymlink(const char *target, const char *name, uint32_t mode);
int HandleMediaWaitCallBack(RestoreObj *obj, int reason);
// New specifications (the caller deletes them): the entry's destination,
// and the name it stands under (destination path and name).
fileSpec_t *getDestFileSpec(RestoreSpec *spec, const RestEntry *entry);
fileSpec_t *GetDestName(const RestEntry *entry);
// 1 when the record describes the same stored file as the entry.
int SameLink(const RestEntry *entry, const Attrib *attrib, uint32_t fsID);

// ---- Writing restored objects ---------------------------------------------------

void rcSetupRestData(RestoreObj *obj, RestoreSpec *spec, rcRestState *state);
int rcWriteFile(RestoreObj *obj, RestoreSpec *spec, rcRestState *state);
int rcOpenForRestore(RestoreObj *obj, RestoreSpec *spec, rcRestState *state);
int rcCreateZeroLengthFile(RestoreObj *obj, RestoreSpec *spec, rcRestState *state);
// What stands at a destination now, looked at without going through a
// link: 0 with its status, 104 when nothing, or the walk's error (105 when
// a directory on the way is missing).
int rcLookAtDestination(fileSpec_t *destination, struct stat *status);
// Closes the open file: a replacement written to a temporary file is then
// renamed over the destination. 0 when none was open, else the close's or
// the rename's result (the temporary is removed when the rename fails).
int rcCloseFileHandle(rcRestState *state);
// Closes the open file and removes what the object wrote: the temporary of
// a replacement (the old file stays), else the destination.
int rcDiscardFile(rcRestState *state);
void rcSetOverWrite(RestoreSpec *spec);
int rcHandleFileExistsCallBack(RestoreObj *obj, RestoreSpec *spec, rcRestState *state);
int rcHandleAccessCallBack(RestoreObj *obj, RestoreSpec *spec, rcRestState *state);
int rcHandleDiskFullCallBack(RestoreObj *obj, RestoreSpec *spec, rcRestState *state);
int rcHandleReopenCallBack(Sess_o *sess, int event, RestoreObj *obj, const char *text);
int rcSetupParentFileSpec(rcRestState *state);
// Puts back the kept parent directory's times and forgets it.
void rcRestoreParentTimes(rcRestState *state);
