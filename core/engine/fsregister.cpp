// File-space registration and the file-space updates around it.
#include "fsregister.h"

#include <cstdio>
#include <cstring>

#include "fsverbs.h"
#include "kvtypes.h"
#include "mounttab.h"
#include "nlmsgcheck.h"
#include "restverbs.h"
#include "session.h"
#include "strutil.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbcheck.h"

namespace {

const char *nodeOf(Sess_o *sess) { return sess->sessGetString(sess, SESS_KEY_NODE); }

// After the one answer a query expects, the end of the answers gives 0 and
// anything else 136 (*seen tells what came). Further answers are read up to
// the end of the stream, so that the session stays usable.
int requireEnd(Sess_o *sess, int *seen) {
  fsQueryAnswer scratch;
  int rc = fsReadAnswer(sess, &scratch);
  *seen = rc;
  if (rc == RC_END_OF_LIST) return RC_OK;
  while (rc == RC_OK) rc = fsReadAnswer(sess, &scratch);
  return RC_PROTOCOL_ERROR;
}

// Queries one file space by name and reads its answer: 0, 2 when the server
// has none, or the failing step's code; *queryFailed tells which step. The
// name is no pattern: wildcards in it would find another file space.
int queryOne(Sess_o *sess, const char *name, fsQueryAnswer *answer, bool *queryFailed) {
  *queryFailed = false;
  int rc = cuFSQryName(sess, nodeOf(sess), name);
  if (rc != RC_OK) {
    *queryFailed = true;
    return rc;
  }
  return fsReadAnswer(sess, answer);
}

void traceLocalInformation(const fsRecord *record, const FileSystemInfo *info) {
  if (!Trace[TR_FILEOPS]) return;
  char capacity[32];
  char occupancy[32];
  const char *capacityText = itoca64(info->capacity, capacity, sizeof capacity);
  const char *occupancyText = itoca64(info->occupancy, occupancy, sizeof occupancy);
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21601, record->name, info->typeName));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21602, capacityText != nullptr ? capacityText : "?",
                                    occupancyText != nullptr ? occupancyText : "?"));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21603, static_cast<int>(info->directoryDelimiter), static_cast<int>(info->reserved1)));
}

void takeAnswer(fsRecord *record, const fsQueryAnswer &answer) {
  record->fsID = answer.fsID;
  std::memcpy(record->type, answer.type, sizeof answer.type);
  std::memcpy(record->information, answer.information, CT_INFORMATION_SIZE);
  record->delimiter = answer.delimiter;
  record->value = answer.value;
  record->backStartDate = answer.backStartDate;
  record->backCompleteDate = answer.backCompleteDate;
}

// Step 4 of fsCheckAdd: FSAdd with the local description, then the new file
// space read back. 0 with the record filled, or the failing step's code.
int addFileSpace(Sess_o *sess, fsRecord *record, const FileSystemInfo *info) {
  unsigned char information[CT_INFORMATION_SIZE] = {};
  information[CT_INFORMATION_SIZE - 1] = record->kind;
  int rc = cuFSAdd(sess, record->name, info->typeName, information, CT_INFORMATION_SIZE,
                   static_cast<char>(info->directoryDelimiter), info->reserved1, info->capacity.hi, info->capacity.lo,
                   info->occupancy.hi, info->occupancy.lo);
  // Reason 19: the name is registered already; it is read back like a new one.
  if (rc != RC_OK && rc != FS_REASON_NAME_EXISTS) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21606, record->name, rc));
    return rc;
  }
  fsQueryAnswer answer;
  bool queryFailed = false;
  rc = queryOne(sess, record->name, &answer, &queryFailed);
  if (queryFailed) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21607, record->name, rc));
    return rc;
  }
  if (rc != RC_OK) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21608, record->name, rc));
    return rc;
  }
  record->fsID = answer.fsID;
  record->delimiter = static_cast<char>(info->directoryDelimiter);
  record->value = info->reserved1;
  record->newlyAdded = 1;
  std::snprintf(record->type, FS_TYPE_BUFFER_SIZE, "%s", info->typeName);
  std::memcpy(record->information, information, CT_INFORMATION_SIZE);
  std::memset(&record->backStartDate, 0, sizeof record->backStartDate);
  std::memset(&record->backCompleteDate, 0, sizeof record->backCompleteDate);
  return RC_OK;
}

}  // namespace

int fsReadAnswer(Sess_o *sess, fsQueryAnswer *answer) {
  std::memset(answer, 0, sizeof *answer);
  uint16_t informationLength = 0;
  int rc = cuGetFSQryResp(sess, answer->name, &answer->fsID, answer->type, answer->information, &informationLength,
                          &answer->delimiter, &answer->value, &answer->backStartDate, &answer->backCompleteDate);
  // A refused answer is not the end of the server's stream (unless it was
  // the EndTxn itself): the rest is read and dropped up to its EndTxn, so
  // that the next exchange on the session starts in step.
  if (rc == RC_PROTOCOL_ERROR && verbReceivedCode(sess->sessGetBufferP(sess)) != VERB_END_TXN)
    cuFlushServerStream(sess);
  return rc;
}

int fsCheckAdd(Sess_o *sess, fsRecord *record, fileSpec_t *spec) {
  // 1.
  FileSystemInfo info;
  std::memset(&info, 0, sizeof info);
  int rc = fioStatFS(spec, &info);
  if (rc != RC_OK) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21600, record->name));
    return rc;
  }
  traceLocalInformation(record, &info);
  // 2.
  if (spec->fsIsUncName) {
    rc = fsNameMigrate(sess, nullptr, &info);
    if (rc != RC_OK) return rc;
  }
  // 3.
  fsQueryAnswer answer;
  bool queryFailed = false;
  rc = queryOne(sess, record->name, &answer, &queryFailed);
  if (queryFailed) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21605, record->name, rc));
    return rc;
  }
  if (rc == RC_OK) {
    takeAnswer(record, answer);
    record->newlyAdded = 0;
  } else if (rc == RC_NOTHING_FOUND) {
    // 4.
    rc = addFileSpace(sess, record, &info);
    if (rc != RC_OK) return rc;
  } else {
    // 5.
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21608, record->name, rc));
    return rc;
  }
  // 6.
  int seen = 0;
  if (requireEnd(sess, &seen) != RC_OK) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21609, record->name, seen));
    return RC_PROTOCOL_ERROR;
  }
  // 7.
  if (!record->newlyAdded) {
    char delimiter = static_cast<char>(info.directoryDelimiter);
    rc = cuFSUpd(sess, record->fsID, FS_UPD_SIZES, nullptr, nullptr, nullptr, 0, &info.capacity, &info.occupancy,
                 &delimiter);
    if (rc != RC_OK) {
      trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21610, record->name, rc));
      return rc;
    }
  }
  // 8.
  fmSetfsID(spec, record->fsID);
  return RC_OK;
}

int fsIncrDateUpdate(Sess_o *sess, uint32_t fsID, const char *name, uint8_t kind, nfDate *date) {
  int rc = cuFSUpd(sess, fsID, kind, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
  if (rc != RC_OK) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21611, name, rc));
    return rc;
  }
  if (date == nullptr) return RC_OK;
  fsQueryAnswer answer;
  bool queryFailed = false;
  rc = queryOne(sess, name, &answer, &queryFailed);
  if (queryFailed) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21612, name, rc));
    return rc;
  }
  if (rc != RC_OK && rc != RC_NOTHING_FOUND) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21613, name, rc));
    return rc;
  }
  // A file space the server does not have holds no date: the answer stream
  // has ended and the date out reads as zeros.
  if (rc == RC_NOTHING_FOUND) std::memset(&answer, 0, sizeof answer);
  int seen = 0;
  if (rc == RC_OK && requireEnd(sess, &seen) != RC_OK) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21614, name, seen));
    return RC_PROTOCOL_ERROR;
  }
  switch (kind) {
    case FS_DATE_BACKUP_START: *date = answer.backStartDate; return RC_OK;
    case FS_DATE_BACKUP_COMPLETE: *date = answer.backCompleteDate; return RC_OK;
    default:
      trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21615, name, static_cast<int>(kind)));
      return RC_BUSY_OBJECT;
  }
}

namespace {

// The server's fsID of a file space known by name: 0 (*fsID 0 when the
// server does not have it), 136 for more than one answer (logged under the
// caller's name unless it is NULL), or the failing step's code.
int serverFsID(Sess_o *sess, const char *name, uint32_t *fsID, const char *caller) {
  *fsID = 0;
  fsQueryAnswer answer;
  bool queryFailed = false;
  int rc = queryOne(sess, name, &answer, &queryFailed);
  if (rc == RC_NOTHING_FOUND && !queryFailed) return RC_OK;
  if (rc != RC_OK) return rc;
  int seen = 0;
  if (requireEnd(sess, &seen) != RC_OK) {
    if (caller != nullptr) trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21616, caller, name, seen));
    return RC_PROTOCOL_ERROR;
  }
  *fsID = answer.fsID;
  return RC_OK;
}

// As serverFsID, with 133 for a file space the server does not have.
int knownFsID(Sess_o *sess, const char *name, uint32_t *fsID, const char *caller) {
  int rc = serverFsID(sess, name, fsID, caller);
  return rc == RC_OK && *fsID == 0 ? RC_FILESPACE_UNKNOWN : rc;
}

}  // namespace

int fsNameUpdate(Sess_o *sess, uint32_t fsID, const char *name) {
  uint32_t known = 0;
  int rc = serverFsID(sess, name, &known, "fsNameUpdate");
  if (rc != RC_OK) return rc;
  if (known != fsID) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21619, name, fsID, known));
    return RC_NAME_PROBLEM;
  }
  return cuFSUpd(sess, fsID, FS_UPD_NAME, name, "", nullptr, 0, nullptr, nullptr, nullptr);
}

int fsTypeUpdate(Sess_o *sess, const char *name, const char *type) {
  uint32_t fsID = 0;
  int rc = knownFsID(sess, name, &fsID, "fsTypeUpdate");
  if (rc != RC_OK) return rc;
  return cuFSUpd(sess, fsID, FS_UPD_TYPE, nullptr, type, nullptr, 0, nullptr, nullptr, nullptr);
}

int fsDirDelimiterUpdate(Sess_o *sess, const char *name, char delimiter) {
  uint32_t fsID = 0;
  int rc = knownFsID(sess, name, &fsID, nullptr);
  if (rc != RC_OK) return rc;
  return cuFSUpd(sess, fsID, FS_UPD_DELIMITER, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &delimiter);
}

int fsDriveUpdate(void) {
  trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(21626));
  return RC_UNEXPECTED_ERROR;
}

namespace {

// A query or answer error of fsNameMigrate, logged and returned.
int migrateError(bool queryFailed, int rc) {
  if (queryFailed)
    trLogPrintf(TRACE_SRC, TR_FS, "fsMigrateName(): received error from cuFSQry() RC=%d .\n", rc);
  else
    trLogPrintf(TRACE_SRC, TR_FS, "fsMigrateName(): received error from cuFSQryResp() RC=%d .\n", rc);
  return rc;
}

int migrateEnd(Sess_o *sess) {
  int seen = 0;
  if (requireEnd(sess, &seen) == RC_OK) return RC_OK;
  trLogPrintf(TRACE_SRC, TR_FS, "fsMigrateName(): received more than one response\n");
  return RC_PROTOCOL_ERROR;
}

}  // namespace

int fsNameMigrate(Sess_o *sess, void *, const FileSystemInfo *info) {
  if (Trace[TR_FS]) trPrintf(TRACE_SRC, "fsNameMigrate(%s): Entry.\n", info->path);
  // 1.
  if (!info->flag2 || info->isRemote) return RC_OK;
  // 2.
  fsQueryAnswer old;
  bool queryFailed = false;
  int rc = queryOne(sess, info->secondName, &old, &queryFailed);
  if (rc == RC_NOTHING_FOUND && !queryFailed) return RC_OK;
  if (rc != RC_OK) return migrateError(queryFailed, rc);
  rc = migrateEnd(sess);
  if (rc != RC_OK) return rc;
  // 3.
  unsigned char storedDrive = old.information[CT_INFORMATION_SIZE - 1];
  if (storedDrive != static_cast<unsigned char>(info->driveLetter - 64)) {
    trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(1055, info->secondName, info->path, storedDrive + 64,
                                                static_cast<int>(info->driveLetter)));
    return RC_OK;
  }
  // 4.
  fsQueryAnswer current;
  rc = queryOne(sess, info->path, &current, &queryFailed);
  if (rc == RC_NOTHING_FOUND && !queryFailed) {
    rc = cuFSUpd(sess, old.fsID, FS_UPD_NAME, info->path, "", nullptr, 0, nullptr, nullptr, nullptr);
    if (rc == RC_OK)
      trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(1053, info->secondName, info->path));
    else
      trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(1054, rc));
    return rc;
  }
  if (rc != RC_OK) return migrateError(queryFailed, rc);
  trNlsLogPrintf(TRACE_SRC, TR_FS, NL_CHECKED(1057, info->secondName, info->path));
  return migrateEnd(sess);
}

int fsGetLabel(void) { return RC_OK; }
int fsCheckLabel(void) { return RC_OK; }
int fsCheckDupLabel(void) { return RC_OK; }
int fsUpdFSnameEntry(void) { return RC_OK; }
int fsDelFSnameEntry(void) { return RC_OK; }
