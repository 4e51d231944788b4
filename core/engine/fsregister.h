// File-space registration: the server learns a local file system as a file
// space of the node before its first object is sent, and records the start
// and completion of each incremental backup of it.
//
// Every operation is a short exchange of the file-space verbs on the
// caller's session: FSQry for the node and one file-space name, its answers,
// then FSAdd or FSUpd. Each query expects exactly one answer followed by the
// end of the answers; anything else is logged and gives 136.
#pragma once

#include <cstdint>

#include "corrtable.h"
#include "dates.h"
#include "filespec.h"
#include "fsverbs.h"

struct Sess_o;
struct FileSystemInfo;

// The kinds of fsIncrDateUpdate: the FSUpd mask bit it sends.
enum { FS_DATE_BACKUP_START = 8, FS_DATE_BACKUP_COMPLETE = 16 };

// Everything one FSQryResp says of a file space.
struct fsQueryAnswer {
  char name[FS_NAME_BUFFER_SIZE];
  uint32_t fsID;
  char type[FS_TYPE_BUFFER_SIZE];
  unsigned char information[CT_INFORMATION_SIZE];  // zeros behind a shorter field
  char delimiter;
  uint16_t value;
  nfDate backStartDate;
  nfDate backCompleteDate;
};

// Reads the next answer of a file-space query into a cleared record:
// cuGetFSQryResp's result. After an answer refused with 136 the rest of the
// answers is read and dropped, so that the session stays in step.
int fsReadAnswer(Sess_o *sess, fsQueryAnswer *answer);

// Finds the record's file space (name and kind byte read) at the server or
// registers it; fills the rest of the record and sets the specification's
// fsID. 0; 2 when the server would not register it; 136 when the server
// answers more than one file space; otherwise the failing step's error.
int fsCheckAdd(Sess_o *sess, fsRecord *record, fileSpec_t *spec);

// Has the server set the start (kind 8) or completion (kind 16) date to its
// current time; with a date out, reads back the date the server stored.
// 0, 113 for another kind, 136 for more than one answer, or the verb's error.
int fsIncrDateUpdate(Sess_o *sess, uint32_t fsID, const char *name, uint8_t kind, nfDate *date);

// Single-field updates; nothing in this system calls them.
int fsNameUpdate(Sess_o *sess, uint32_t fsID, const char *name);
int fsTypeUpdate(Sess_o *sess, const char *name, const char *type);
int fsDirDelimiterUpdate(Sess_o *sess, const char *name, char delimiter);
int fsDriveUpdate(void);

// Moves a file space registered under the file system's second name to its
// path name; 0 when nothing needed doing.
int fsNameMigrate(Sess_o *sess, void *unused, const FileSystemInfo *info);

// Volume labels are not used on this platform: each returns 0.
int fsGetLabel(void);
int fsCheckLabel(void);
int fsCheckDupLabel(void);
int fsUpdFSnameEntry(void);
int fsDelFSnameEntry(void);
