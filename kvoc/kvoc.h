// The command-line client: its control block, its statistics record and
// the routines that its start-up, parser, command loop and drivers share.
#pragma once

#include <sys/time.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "dates.h"
#include "helpfile.h"
#include "lineedit.h"
#include "kvuint64.h"

struct Sess_o;
struct corrSTable_t;
struct clPreScanRow;
struct corrCTable;
struct fileSpec_t;
struct RestoreSpec;
struct RestoreObj;
struct RestartList_t;
struct RestartEntry_t;
struct _CorrSInfo;

enum {
  KVOC_LINE_SIZE = 2048,
  KVOC_MACRO_DEPTH = 10,
  KVOC_DESCRIPTION_SIZE = 256,
  KVOC_DESCRIPTION_MAX = 254,
  KVOC_NODE_SIZE = 65,
};

// Command codes.
enum kvocCommand {
  CMD_NONE = 0,
  CMD_ARCHIVE = 1,
  CMD_HELP = 2,
  CMD_INCREMENTAL = 3,
  CMD_RESTORE = 4,
  CMD_RETRIEVE = 5,
  CMD_SELECTIVE = 6,
  CMD_QUERY = 7,
  CMD_LOOP = 9,
  CMD_DELETE = 10,
  CMD_SET = 11,
  CMD_SCHEDULE = 12,
  CMD_MACRO = 24,
  CMD_CANCEL = 32,
  CMD_RESTART = 33,
  CMD_ESCAPE = 98,
  CMD_QUIT = 99,
};

// Sub-command codes (one numbering for every table).
enum kvocSubCommand {
  SUB_ACCESS = 1,
  SUB_ARCHIVE = 2,
  SUB_BACKUP = 3,
  SUB_FILESPACE = 4,
  SUB_MGMTCLASS = 5,
  SUB_OPTIONS = 6,
  SUB_PASSWORD = 7,
  SUB_RESTORE = 8,
  SUB_SCHEDULE = 9,
  SUB_TRACESTATUS = 10,
  SUB_SESSION = 11,
  SUB_DEVELOPERS = 12,
  SUB_INCLEXCL = 13,
  SUB_TSA = 14,
};

typedef int (*kvocSleepCallback_t)(uint16_t code, void *timer, void *data);

// The client control block: one instance for the process.
struct kvocControlBlock {
  corrSTable_t *serverTable;
  int loop;
  int continuousOutput;
  int verbose;
  int running;
  int noFailure;
  int messagesReady;
  Sess_o *sess;
  int command;
  int subCommand;
  edEditor *lineEditor;
  int cleanedUp;
  int mayPrint;
  uint16_t preservePath;
  char **operands;
  char description[KVOC_DESCRIPTION_SIZE];
  int operandCount;
  int operandCapacity;
  FILE *macroFiles[KVOC_MACRO_DEPTH];
  FILE *input;
  int macroDepth;
  char commandLine[KVOC_LINE_SIZE];
  nfDate fromDate;
  nfDate toDate;
  nfDate pitDate;
  char fromNode[KVOC_NODE_SIZE];
  char fromOwner[KVOC_NODE_SIZE];
  int inactive;
  int dirsOnly;
  int filesOnly;
  int latest;
  int pick;
  int restartableRestore;
  int detail;
  char traceStatusFilter;
  int fromDateGiven;
  int toDateGiven;
  int pitDateGiven;
  int ifNewer;
  int deleteFiles;
  int incrByDate;
  int volInformation;
  int noPrompt;
  void *scheduler;
  kvocSleepCallback_t sleepCallback;
  void *sleepCallbackData;
  int outputRedirected;
  int screenRows;
  int screenColumns;
};

// The statistics of one command.
struct kvocStatistics {
  double transferTime;  // microseconds sending or receiving data
  double elapsedTime;   // microseconds, computed by the summary
  uint32_t inspected;
  uint32_t backedUp;
  uint32_t restored;
  uint32_t updated;
  uint32_t expired;
  uint32_t rebound;
  uint32_t failed;
  kvUint64_t bytesTransferred;
  kvUint64_t bytesBeforeCompression;
  kvUint64_t bytesAfterCompression;
  struct timeval start;
  struct timeval end;
};

extern kvocControlBlock kvocCB;
extern kvocStatistics kvocStatVar;

// ---- Start-up, loop and shutdown --------------------------------------------

int kvcmain(int argc, char **argv);
int kvcInit(int argc, char **argv);
int kvcLoop(int argc, char **argv);
int DoFunc(kvocControlBlock *cb);
int schCallBack(char *commandText, void *data);
void LoopCleanUp(void);
void KvcNormalCleanUp(kvocControlBlock *cb);
// The signal handler: it only notes the signal; kvcSafePoint runs the
// interrupt clean-up.
void CleanUp(int signalNumber);
// Runs the interrupt clean-up when a signal has been noted (it then ends the
// process with -1); returns otherwise.
void kvcSafePoint(void);
int kvcInterruptPending(void);
void InitKvocCB(kvocControlBlock *cb);
void ClearStats(void);
[[noreturn]] void OutOfMemory(unsigned line);
Sess_o *GetSessionAddress(void);

// ---- Parser -------------------------------------------------------------------

int clcParseCmdLine(int argc, char **argv, clPreScanRow *preScan);
int ParseCommand(const char *word, int *row);
struct kvocCommandRow;
int ParseSubCommand(const char *word, const kvocCommandRow *table, int rows, int *row);
int argSetup(char *line);
void remakeCmdLine(int argc, char **argv, char *line);
void clcParseCheckSession(void);
int SetPersistentOptionBlock(int mode);
void clcFreePersistentOptionBlock(void);
int KvcMacro(void);
// The line with every password hidden: the value of a -PASSWORD= option
// and the words after SET PASSWORD become "********".
void clcHideSecrets(const char *line, char *out, size_t size);
// Overwrites every byte of the value of each -PASSWORD= argument.
void clcHidePasswordArguments(int argc, char **argv);

enum { PERSIST_RESTORE = 1, PERSIST_SAVE = 2 };

// ---- Errors -------------------------------------------------------------------

void ProcessError2(int rc, Sess_o *sess, const char *name, const char *second, const char *third, int keep,
                   const char *module, uint16_t line);
void ReportOptionError(int rc, int32_t lineNumber, const char *keyword, const char *lineText,
                       const char *fileName);
// The message of a listed return code, 0 when the code is not in the table.
unsigned kvcMessageOfCode(int rc);

// ---- Terminal dialogue of the command-line client ---------------------------

int CheckPrompt(int *lineCounter, int *pageFlag, int *continuousFlag);
void clcGetScreenSize(int *rows, int *columns);
int clcSleepCallbackFunc(uint16_t code, void *timer, void *data);
int SetPassword(int layout, char **operands, uint16_t count, Sess_o *sess);

// ---- Command drivers ---------------------------------------------------------

int KvcIncrBack(Sess_o *sess);
// Makes sure that the operand's file space is known to the server (adding
// it when new) and sets the specification's file-space id; fsName
// (FS_NAME_BUFFER_SIZE bytes) receives its name. 0, or -1 after a message.
int PrepareFilespace(Sess_o *sess, corrCTable *clientTable, corrSTable_t *serverTable, fileSpec_t *spec,
                     char *fsName, const char *operand);
// The pick list over the restore list of list (mode 0 restore, 1
// retrieve, 2 archive delete; fsName the objects' file space): 1 when the
// user accepted the marks, which then stand in the entries' done flags (0
// marked, 1 not), 0 when the user cancelled, the input ended, the list is
// empty, memory ran out or the screen is too small (picklist.h).
int pkPickHandler(RestoreObj *list, RestoreSpec *spec, const char *fsName, int mode);
int KvcSelBack(Sess_o *sess);
int KvcArchive(Sess_o *sess);
// DELETE ARCHIVE: 0 (also after a failed deletion, which it reports), 1
// when the sign-on failed or the node may not delete archive copies, -1.
int KvcDeleteArchive(Sess_o *sess);
// Fills the command-line part of a restore specification that
// rmInitDefaultSpec made for the source of the server file space fsName:
// the options of kvocCB and the option values of the session.
void InitRestSpec(RestoreSpec *spec, const char *fsName);
// RESTORE (RESTART RESTORE with the restartable-restore flag) and
// RETRIEVE: 0, -1 after a message, 1 when the sign-on failed, 101, 102, 121
// when nothing is restartable, 500 when the session was lost after the pick
// list, or the engine's code.
int KvcRestore(Sess_o *sess);
int KvcRetrieve(Sess_o *sess);
enum { RESTART_CHOOSE = 0, RESTART_CANCEL = 1 };
// Lists the restartable restores and asks for one (mode RESTART_CHOOSE or
// RESTART_CANCEL): 0 with *entry, 101 when the user quits, -1 when the list
// gives no entry for a valid number.
int ChooseRestartSession(RestartList_t *list, RestartEntry_t **entry, int mode);
// One response line of a listing, wrapped at the screen width and paged:
// 0, 101 when the user ended the listing, 999 for an empty text. kind is
// the listing's (it does not change the output).
int KvcDisplayResp(const char *text, int kind, int *lineCounter);
// The restartable restores, each as a block of lines: 0 or 101.
int KvcPrintRestQryResp(RestartList_t *list);
// Fills list with the restartable restores of the session's node and
// owner (keys 38 and 39): 0; 121 after message 11046 when there are none;
// or the engine's code.
int KvcGetRestartList(Sess_o *sess, RestartList_t *list);
// The size of a programming-interface object or a pick-list row, scaled
// to a unit: number gets the count with thousands separators (ten
// characters at most unless the count needs more; "UNKNOWN" for the sizes
// 0xFFFFFFFF and 0xFFFFFFFFFFFFFFFF), unit 'B', 'K', 'M', 'G', 'T' or blank.
enum { SCALED_SIZE_TEXT = 32 };
void ScaleFileSize(kvUint64_t size, char number[SCALED_SIZE_TEXT], char *unit);
// The fields of one QUERY BACKUP or QUERY ARCHIVE line besides its size.
struct kvocQueryLine {
  const char *fsName;
  const char *hl;
  const char *ll;
  const char *dateText;
  const char *timeText;
  const char *className;    // backup
  char state;               // backup: 'A' active, 'I' inactive
  const char *expiration;   // archive
  const char *description;  // archive
};
enum { QUERY_SIZE_COLUMN = SCALED_SIZE_TEXT + 8 };
// The line of one object stored through the programming interface, its
// size column "API", the scaled size in 11 characters and the unit: for a
// backup version and for an archive copy. line holds size bytes; a longer
// line is cut.
void ScaleFileSizeBa(kvUint64_t objectSize, const kvocQueryLine *fields, char *line, size_t size);
void ScaleFileSizeAr(kvUint64_t objectSize, const kvocQueryLine *fields, char *line, size_t size);
int KvcQueryTop(void);
// The QUERY sub-commands. PrintAccess lists the access rules (ACCESS_LIST)
// or numbers them for DELETE ACCESS (ACCESS_DELETE).
enum { QUERY_BACKUP = 1, QUERY_ARCHIVE = 2 };
enum { ACCESS_LIST = 0, ACCESS_DELETE = 1 };
int QueryBA(int kind);
// Shows the answers of the query verb just sent (kind QUERY_BACKUP or
// QUERY_ARCHIVE) under the file space name fsName: 0 at the end of the
// answer, 101 when the user ended the listing (the rest of the answer is
// then drained), or the failure.
int PrintQryResp(Sess_o *sess, int kind, const char *fsName, int *lineCounter);
struct pmMgmtClass;
// One management class, with every copy group under DETAIL: 0, or -1
// after message 1103 without a class.
int DisplayMC(const pmMgmtClass *mc);
int QueryRE(void);
int QueryFilespace(void);
int QueryMC(void);
int PrintAccess(int mode);
int QuerySched(void);
void QueryDevelopers(void);
// The server's file spaces of the from node (index: the entries sorted by
// name), numbered from 1, paged through the scroll prompt: 0, or 124
// without a table.
int PrintFilespaceTable(corrSTable_t *table, _CorrSInfo **index);
// DELETE FILESPACE: 0 (also when the user says no), 1 when the user may not
// delete file spaces or quits the choice, -1, or the failed deletion's code.
int DeleteFilespace(void);
// SET ACCESS: 0, 1 after a message, or the code of a failed sign-on or
// rule definition.
int SetAccess(void);
// 1 when the last character of operand is the specification's directory
// delimiter, else 0 (also for an empty operand).
int isADirectory(const char *operand, const fileSpec_t *spec);
int KvcDeleteTop(void);
int KvcSetTop(void);
int KvcCancelTop(void);
int KvcRestartTop(void);
void *new_SchedObj(Sess_o *sess, int (*callback)(char *, void *), void *data, kvocSleepCallback_t sleep,
                   void *sleepData);
void delete_SchedObj(void *scheduler);
int InitScheduler(void *scheduler);
int UseExternalTimer(void *scheduler, const char *fileName);
int Scheduler(void *scheduler);
void DispInsertStats(kvocStatistics stats, Sess_o *sess, uint8_t command);
void DispRestoreStats(kvocStatistics stats, Sess_o *sess, uint8_t command);
