// The backup object: the front door of backup and archive.
//
// A front end makes one backup object per operation from a signed-on
// session, a callback and an opaque callback-data pointer, fills a backup
// specification per operand and runs a driver. Everything the engine has to
// say goes through the callback, whose answer steers it: 140 go on, 101
// stop, 159 skip, and the media answers 908, 909 and 912. A NULL callback
// answers 140 to everything.
//
// The transaction item (TxnBlock) defined here is the unit of the
// transaction list, the second argument of most callback codes, and what the
// object sender sends.
#pragma once

#include <cstdint>

#include "fileio.h"
#include "filespec.h"
#include "kvtypes.h"
#include "kvuint64.h"

struct Sess_o;
struct TxnList;
struct DirTree;

// ---- Callback codes --------------------------------------------------------------

enum {
  BA_CB_SEND_OBJECT = 64,    // an object is about to be sent (TxnBlock)
  BA_CB_COMMITTED = 65,      // its transaction committed (TxnBlock)
  BA_CB_FAILED = 66,         // failed or refused (TxnBlock, rc set)
  BA_CB_PROGRESS = 67,       // a progress record
  BA_CB_EXAMINED = 68,       // an examined record
  BA_CB_SEND_DONE = 69,      // an object's send finished (TxnBlock)
  BA_CB_MEDIA_WAIT = 70,     // the server needs a media mount (TxnBlock, rc 0 ask, 1 inform)
  BA_CB_OPERATION_FAILED = 71,  // a failure record
  BA_CB_REOPEN_START = 72,   // reopen records
  BA_CB_REOPEN_WAIT = 73,
  BA_CB_REOPEN_REFUSED = 80,
  BA_CB_REOPEN_DONE = 81,
  BA_CB_REOPEN_FAILED = 82,
  BA_CB_SYSTEM_DRIVE = 83,   // a system-drive record
};

// Answers beyond the plain return codes.
enum {
  BA_ANSWER_SKIP = RC_SKIP_OBJECT,
  BA_MEDIA_ASK = RC_MEDIA_ASK,
  BA_MEDIA_INFORM = RC_MEDIA_INFORM,
  BA_MEDIA_SKIP_ASK = RC_MEDIA_SKIP_ASK,        // never a backup answer
  BA_MEDIA_SKIP_VOLUME = RC_MEDIA_SKIP_VOLUME,  // never a backup answer
  BA_MEDIA_SKIP_ALL = RC_MEDIA_SKIP_ALL,
};

// Backup types of the specification.
enum { BA_INCREMENTAL = 0, BA_INCR_BY_DATE = 1, BA_SELECTIVE = 2, BA_ARCHIVE = 3 };

// ---- The transaction item ---------------------------------------------------------

// Request kinds.
enum {
  TXN_KIND_FILE = 1,
  TXN_KIND_DIRECTORY = 2,
  TXN_KIND_SYMLINK = 4,
  TXN_KIND_EXPIRE = 5,
  TXN_KIND_ARCHIVE = 6,
  TXN_KIND_ARCHIVE_DELETE = 7,
  TXN_KIND_REBIND = 8,
  TXN_KIND_UPDATE = 9,
  TXN_KIND_FILE_23 = 23,
  TXN_KIND_ARCHIVE_DELETED = 25,  // archive, the front end deletes the file afterwards
  TXN_KIND_ARCHIVE_DIRECTORY = 29,
  TXN_KIND_MOUNT_POINT = 30,
  TXN_KIND_ARCHIVE_SYMLINK = 31,
  TXN_KIND_ARCHIVE_SYMLINK_DELETED = 32,
};

// State bits of the commit loop.
enum {
  TXN_STATE_PENDING = 1,
  TXN_STATE_DONE = 2,
  TXN_STATE_FIRST = 4,      // must begin a transaction
  TXN_STATE_ALONE = 8,      // must not join an open transaction
  TXN_STATE_FAILED = 16,    // to be reported with code 66
  TXN_STATE_SENT = 128,     // sent in the open transaction
  TXN_STATE_END = 64,       // findNextState/findAbortState: end the operation
};

// Copy-group serialization.
enum { TXN_SERIAL_NONE = 0, TXN_SERIAL_STATIC = 1, TXN_SERIAL_SHARED_STATIC = 2, TXN_SERIAL_SHARED_DYNAMIC = 3,
       TXN_SERIAL_DYNAMIC = 4 };

struct TxnBlock {
  uint32_t kind;
  uint32_t attempts;
  fileSpec_t *fileSpec;
  Attrib attrib;
  uint32_t auxWord;
  uint32_t reserved;
  uint32_t newClassId;
  int32_t rc;
  kvUint64_t bytesSent;
  kvUint64_t bytesRead;
  char *description;
  kvUint64_t objectId;
  uint8_t compress;
  uint32_t state;
  uint32_t mediaWait;
  uint32_t changeCount;
  uint8_t serialization;
  uint32_t sizeBump;
};

// ---- Records of the other codes ---------------------------------------------------

enum { BA_PROGRESS_VERB = 16, BA_PROGRESS_TXN = 17, BA_PROGRESS_READ = 18 };

struct baProgressRecord {
  uint32_t kind;
  uint32_t word;
  kvUint64_t bytes;
  double microseconds;
  uint8_t marker;
};

// Laid out like the start of a TxnBlock.
struct baExaminedRecord {
  uint32_t kind;
  uint32_t attempts;
  fileSpec_t *fileSpec;
  Attrib attrib;
};

struct baFailureRecord {
  uint32_t zero1;
  uint32_t zero2;
  uint32_t rc;
};

struct baReopenRecord {
  uintptr_t word1;
  uintptr_t word2;
  uintptr_t word3;
  const char *text;
};

enum { BA_SYSDRIVE_PREPARING = 4, BA_SYSDRIVE_DONE = 5, BA_SYSDRIVE_FAILED = 6 };

struct baSystemDriveRecord {
  uint32_t one;
  int32_t result;
  uint32_t state;
};

// The backup callback: code, record, callback data; the answer.
typedef int (*baCallback_t)(int code, void *record, void *callbackData);

// Calls the callback, or answers 140 when there is none.
int baCallBack(baCallback_t callback, int code, void *record, void *callbackData);

// ---- The object and the specification ----------------------------------------------

// Room for a user name and its terminator (ID_NAME_SIZE of the identity
// object).
constexpr size_t OWNER_NAME_CACHE_SIZE = 256;

struct BackupObj {
  Sess_o *session;
  baCallback_t callback;
  void *callbackData;
  TxnList *txnList;
  uint16_t examinedCount;
  DirTree *tree;
  char *includePattern;
  // The user name of the last owner the file filter looked up (valid while
  // ownerNameKnown is set): the files of a directory mostly share one owner.
  uint32_t ownerNameId;
  uint8_t ownerNameKnown;
  char ownerName[OWNER_NAME_CACHE_SIZE];
};

struct BackupSpec {
  fileSpec_t *fileSpec;
  uint32_t backType;
  uint32_t matchAll;
  uint32_t hasWildcards;
  uint32_t subdirs;
  uint32_t doRoot;
  uint32_t dirsOnly;
  uint32_t filesOnly;
  uint32_t sparseTree;
  const char *description;
  uint32_t deleteFiles;
  uint32_t anySent;
  uint32_t wholeFs;
  uint32_t atFsRoot;
  uint8_t inventoryMode;
  void *callerData;
};

BackupObj *baNewBackupObj(Sess_o *sess, baCallback_t callback, void *callbackData);
// A transaction list sized for the session: TXNBYTELIMIT, the server's
// object maximum (key 25) and the message verbosity. NULL without memory.
TxnList *baNewSizedTxnList(Sess_o *sess, baCallback_t callback, uint32_t sparseFlag, void *callbackData);
void baDeleteBackupObj(BackupObj *object);
int baResetBAObj(BackupObj *object, void *callbackData);
void *baGetCallbackDataP(BackupObj *object);
BackupSpec baInitDefaultSpec(fileSpec_t *spec, uint32_t type);
void baSetCompressStates(BackupObj *object, uint8_t compress, uint32_t compressAlways);

// Test seam: an observer shown each backup specification as baIncremental,
// baPartIncremental or baSelective receives it, before any of its work
// (NULL removes it). A front end's tests see through it the words the
// front end set.
typedef void (*baSpecObserver_t)(const BackupSpec *spec);
void baSetSpecObserverForTest(baSpecObserver_t observer);
// Calls the observer when one is set.
void baObserveSpec(const BackupSpec *spec);

// Access-rule operand check. kind 11 backup, any other archive. 0 when the
// server holds matching objects (or the operand is "*"), 1 file space
// unknown, 2 nothing found, 3 the query failed, 4 the operand does not
// parse. *spec receives the specification made (owned by the caller).
enum { BU_ACCESS_BACKUP = 11 };
int buValidateAccess(Sess_o *sess, int kind, fileSpec_t **spec, void *context, const char *operand);

// The system-drive preparation of the incremental drivers. systemDrive is
// the system-drive flag of the file space's client correlation entry; no
// file space of this platform carries it.
int PrepareSystemDrive(BackupObj *object, const BackupSpec *spec, int systemDrive);
// The platform hook: nothing to prepare here.
int psPrepareSystemDriveForBackup(const fileSpec_t *spec);
