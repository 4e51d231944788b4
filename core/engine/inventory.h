// The server inventory: the active versions the server holds for an
// incremental backup to compare against.
//
// FillDirTree loads them into the backup object's directory tree (which the
// caller has made): the directories of the operand (kind 2), or its files
// (kind 1), either for the whole file space with one active-version query
// or for the operand's directory alone. GetServerDirList hands the active
// files of one directory out as a plain list, for expiring a directory that
// vanished locally. Both report progress through code 67 of the backup
// callback (kind 18), and an answer other than 140 ends them with it.
#pragma once

#include <cstdint>

#include "backobj.h"
#include "fileio.h"

// Kinds of FillDirTree: the server's object types.
enum { INV_FILES = 1, INV_DIRECTORIES = 2 };

// Answers between two progress reports.
enum { INV_PROGRESS_INTERVAL = 100 };

// One active file of a directory at the server, in the caller's pool.
struct ServerDirEntry {
  ServerDirEntry *next;
  Attrib attrib;
  char name[1];  // the low-level name, NUL-terminated; allocated with room for it
};

// FillDirTree2, repeated after each lost connection once the session was
// reopened. When reopening gives up (500) the first negative result is
// returned; another answer of the reopening is returned as it is.
int FillDirTree(BackupObj *object, int kind, BackupSpec *spec);
// The queries and the tree insertions: 0, 102 when the tree ran out of
// memory (the rest of the answers drained), a callback answer other than
// 140, or the error of the transaction or the query. May set
// spec->inventoryMode to 2 (the whole-file-space query did not apply).
int FillDirTree2(BackupObj *object, int kind, BackupSpec *spec);
// The server's active files of the specification's directory (its low-level
// name is not used) as a list in pool, in the server's order: 0 (also for
// none), 102 when the pool is exhausted, a callback answer other than 140,
// or a query error. *list is NULL when nothing was found.
int GetServerDirList(BackupObj *object, int pool, BackupSpec *spec, ServerDirEntry **list);
