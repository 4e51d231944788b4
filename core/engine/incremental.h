// The incremental backup: makes the server's active versions of one operand
// match the local files.
//
// baIncremental loads the server's directories (and, by the inventory mode,
// its files for the whole file space or per directory) into the backup
// object's directory tree, walks the local directories depth first and
// merges each directory's sorted local listing with the sorted tree level:
// new or changed objects are backed up, objects gone locally are expired,
// attribute-only changes are updated and objects bound to another class are
// rebound. baPartIncremental skips the inventory and sends what was
// modified after a date, expiring nothing. Every object examined is reported
// with code 68; every 501 examined objects a Ping keeps the session alive.
//
// An object whose attributes could not be read (access refused, vanished,
// or a status call that timed out) stays in the listing without attributes:
// nothing is sent for it and nothing the server holds for it is expired.
//
// Beside the walk, the three entries outside it: the file-space root
// (ProcRoot), the ".Schema" entry of directory-service file spaces
// (ProcNDSSchema) and the operand's own directory (ProcBase).
#pragma once

#include <cstdint>

#include "backobj.h"
#include "dates.h"
#include "dirlist.h"
#include "dirtree.h"
#include "inventory.h"

enum {
  BA_FILTER_KEEP = 0,
  BA_FILTER_PASS_OVER = 144,   // the filter refuses the entry
  BA_FILTER_NOT_OWNER = RC_NOT_OWNER,  // another user's object: refused, its stored version left alone
  BA_EXAMINED_PING_LIMIT = 500,  // examined objects between two Pings
  BA_WALK_POOL_CHUNK_KB = 32,
  BA_WALK_POOL_RESERVE = 16,     // free pools a directory's work may need beside the walk's
  BA_PATH_MAX_LENGTH = 1023,
  BA_MSG_LISTING_FAILED = 21808,
  BA_MSG_UNKNOWN_TYPE = 21809,
  BA_MSG_SEL_UNREADABLE = 21813,
  BA_MSG_SEL_NOT_SENT = 21964,
  BA_MSG_SEL_QUEUE_FAILED = 21965,
};

// Levels of ProcList.
enum { BA_LEVEL_DIRECTORIES = 1, BA_LEVEL_FILES = 2 };

// Modes of ProcList (the backup types).
enum { BA_MERGE_INCREMENTAL = 0, BA_MERGE_BY_DATE = 1, BA_MERGE_SELECTIVE = 2, BA_MERGE_ARCHIVE = 3 };

// Advance answers of the decision functions.
enum { BA_ADVANCE_SERVER = 0, BA_ADVANCE_BOTH = 1, BA_ADVANCE_LOCAL = 2 };

int baIncremental(BackupObj *object, BackupSpec *spec);
int baPartIncremental(BackupObj *object, BackupSpec *spec, nfDate *date);

int PrivIncrFileSpace(BackupObj *object, BackupSpec *spec, nfDate *date);
int ProcList(BackupObj *object, BackupSpec *spec, int level, dirEntry *localList, nfDate *date, int mode);
int CompareIncr(BackupObj *object, BackupSpec *spec, int level, const char *localName, Attrib *localAttrib,
                const char *serverName, Attrib *serverAttrib, int *advance);
int ComparePartIncr(BackupObj *object, BackupSpec *spec, const char *localName, Attrib *localAttrib,
                    const nfDate *date, int *advance);
int BackupObjToServer(BackupObj *object, BackupSpec *spec, Attrib *serverAttrib, Attrib *localAttrib);
int baDeleteObjOnServer(BackupObj *object, BackupSpec *spec, Attrib *serverAttrib);
int DeleteDirOnServer(BackupObj *object, BackupSpec *spec, Attrib *serverAttrib);

// Selective backup (type 2) and archive (type 3) of one operand: every
// matching local object is queued, changed or not; no server inventory is
// loaded. 924 for an archive description with wildcards, else 0 or the
// first error.
int baSelective(BackupObj *object, BackupSpec *spec);
// Walks one directory and, with subdirs, everything below it.
int PrivSelBack(BackupObj *object, BackupSpec *spec);
// The per-object decision of both: reads only the local name and attributes
// and exact; *advance is always BA_ADVANCE_LOCAL.
int CompareSel(BackupObj *object, BackupSpec *spec, const char *localName, Attrib *localAttrib,
               const char *serverName, Attrib *serverAttrib, int exact, int level, nfDate *date, int *advance);

// Walks each readable sub-directory of the list with the specification's
// path extended by its name (what the walks sent shows in spec->anySent):
// 0, 128 for a path over 1023 characters, 102, or the walker's error.
typedef int (*baDirWalker_t)(BackupObj *object, BackupSpec *spec, nfDate *date);
int baWalkSubdirectories(BackupObj *object, BackupSpec *spec, nfDate *date, int dirPool, dirEntry *directories,
                         baDirWalker_t walker);

typedef int (*baFilter_t)(BackupObj *object, Attrib *attrib);
// Removes the entries that the filter refuses; each is reported with code
// 68 under the directory's specification with an empty name. Entries whose
// attributes could not be read are kept.
int FilterObjList(BackupObj *object, dirEntry **list, fileSpec_t *directory, baFilter_t filter);
int DirFilter(BackupObj *object, Attrib *attrib);
int FileFilter(BackupObj *object, Attrib *attrib);
int IsMatch(BackupObj *object, const char *name, int exact);

// Replaces the object's include pattern by the encoded name: 0 or 102.
int baSetIncludePattern(BackupObj *object, const char *name);

// ---- Root, schema and base entries ---------------------------------------------------

int ProcRoot(BackupObj *object, BackupSpec *spec, uint32_t *anySent, nfDate *date, int mode,
             const char *description);
int ProcNDSSchema(BackupObj *object, BackupSpec *spec, nfDate *date, int mode, const char *description);
int ProcBase(BackupObj *object, BackupSpec *spec, nfDate *date, int *advance);

// The examined-object rule: counts one and, past the limit, pings the
// server. 0 or the Ping's error.
int baCountExamined(BackupObj *object);
// Code 68 with an examined record of the specification and attributes
// (NULL: none): the callback's answer.
int baReportExamined(BackupObj *object, fileSpec_t *spec, const Attrib *attrib);
// The server's storage date kept in a server record's binding fields.
void baServerDate(const Attrib *serverAttrib, nfDate *date);
