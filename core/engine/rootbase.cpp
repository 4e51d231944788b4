// The three entries outside the walk of a directory's entries: the
// file-space root, the ".Schema" entry of directory-service file spaces and
// the operand's own directory (see incremental.h).
#include <cstring>

#include "fileio.h"
#include "hlquery.h"
#include "incremental.h"
#include "kvtypes.h"
#include "options.h"
#include "policy.h"
#include "session.h"
#include "sysinfo.h"
#include "txnlist.h"

namespace {

constexpr uint16_t TSA_NO_ROOT_7 = 7;
constexpr uint16_t TSA_NO_ROOT_8 = 8;
constexpr uint32_t NAME_SPACE_ROOT = 7;
constexpr uint32_t NAME_SPACE_SCHEMA = 10;
constexpr uint8_t STATE_ACTIVE = 1;
constexpr uint8_t QUERY_FLAG = 1;

// Binding rule sets.
constexpr int RULES_BACKUP = 0;
constexpr int RULES_INCREMENTAL_BASE = 1;
constexpr int RULES_ARCHIVE = 3;

struct SpecDeleter {
  fileSpec_t *spec;
  ~SpecDeleter() { fmDeleteFileSpec(spec); }
};

// The node queries are asked for: NODENAME.
const char *queryNode(Sess_o *sess) {
  clientOptions *options = sess->sessGetOptions(sess);
  return options->machineName[0] != '\0' ? options->machineName : sess->sessGetString(sess, SESS_KEY_NODE);
}

void bindDirectory(Sess_o *sess, Attrib *attrib, int rules) {
  PolicyObject *policy = sess->sessGetPolicy(sess);
  if (policy != nullptr) pbDirBind(policy, attrib, rules);
}

bool rootPlatformFlag() {
  const SystemInfo *info = kvGetSystemInfo();
  return info != nullptr && info->platformFlags[0] == 1;
}

// Reads one of the entries outside the walk without following links: 0;
// 1 when it cannot be read for access, is gone or its status call timed
// out (the step gives 0); or the error.
int readEntry(fileSpec_t *spec, Attrib *attrib) {
  int rc = fioGetAttrib(spec, attrib, 0);
  if (rc == RC_ACCESS_DENIED || rc == RC_NOT_FOUND || rc == RC_FILE_STATUS_TIMEOUT) return 1;
  return rc;
}

// Report and count: 0, or the answer or Ping error that ends the step.
int examine(BackupObj *object, fileSpec_t *spec, const Attrib *attrib) {
  int answer = baReportExamined(object, spec, attrib);
  if (answer != RC_CALLBACK_CONTINUE) return answer;
  return baCountExamined(object);
}

// Mode 0 of the root: compared with the tree's root record.
int incrementalRoot(BackupObj *object, BackupSpec *rootSpec, Attrib *attrib) {
  DirTree *tree = object->tree;
  Attrib serverAttrib{};
  const char *name = nullptr;
  if (tree != nullptr && dtStrtExam(tree, nullptr) == 1) name = dtGetNext(tree, DT_NEXT_DIRECTORY, &serverAttrib);
  Attrib *server = name != nullptr ? &serverAttrib : nullptr;
  if (server != nullptr && fioCmpRoot(server, attrib, nullptr) == 0) return 0;
  // Long-name information 2 and 4, whose roots change names, belong to
  // other platforms.
  return BackupObjToServer(object, rootSpec, server, attrib);
}

// Mode 3 of the root: archived when the server does not hold it under the
// description.
int archiveRoot(BackupObj *object, fileSpec_t *spec, Attrib *attrib, const char *description) {
  Sess_o *sess = object->session;
  fileSpec_t *query = fmFileSpecDup(spec);
  if (query == nullptr) return RC_NO_MEMORY;
  Attrib stored{};
  ServerAttrib server{};
  int rc = hlQryOneObj(sess, HL_ARCHIVE, query, STATE_ACTIVE, queryNode(sess), "*", QUERY_FLAG, &stored, &server,
                       description);
  fmDeleteFileSpec(query);
  if (rc == 0 && hlIsHeld(&server)) return 0;
  if (rc != 0 && rc != RC_NOTHING_FOUND) return rc;
  return tlArchFile(object->txnList, TXN_KIND_ARCHIVE_DIRECTORY, spec, attrib, description);
}

}  // namespace

int ProcRoot(BackupObj *object, BackupSpec *spec, uint32_t *anySent, nfDate *date, int mode,
             const char *description) {
  *anySent = 0;
  fileSpec_t *fileSpec = spec->fileSpec;
  if (fileSpec->tsaType == TSA_NO_ROOT_7 || fileSpec->tsaType == TSA_NO_ROOT_8 || rootPlatformFlag()) return 0;
  // The root: name space 7, no path, the delimiter as its name.
  SpecDeleter root{fmFileSpecDup(fileSpec)};
  if (root.spec == nullptr) return RC_NO_MEMORY;
  char delimiter[2] = {fileSpec->dirDelimiter != '\0' ? fileSpec->dirDelimiter : '/', '\0'};
  root.spec->nameSpace = NAME_SPACE_ROOT;
  if (fmSetPathName(root.spec, "") != 0 || fmSetFileName(root.spec, delimiter) != 0) return RC_NO_MEMORY;
  Attrib attrib{};
  int rc = readEntry(root.spec, &attrib);
  if (rc != 0) return rc == 1 ? 0 : rc;
  bindDirectory(object->session, &attrib, mode == BA_ARCHIVE ? RULES_ARCHIVE : RULES_BACKUP);
  rc = examine(object, root.spec, &attrib);
  if (rc != 0) return rc;
  BackupSpec rootSpec = *spec;
  rootSpec.fileSpec = root.spec;
  switch (mode) {
    case BA_INCR_BY_DATE:
      rc = fioCmpRoot(nullptr, &attrib, date) != 0 ? BackupObjToServer(object, &rootSpec, nullptr, &attrib) : 0;
      break;
    case BA_INCREMENTAL: rc = incrementalRoot(object, &rootSpec, &attrib); break;
    case BA_SELECTIVE: rc = BackupObjToServer(object, &rootSpec, nullptr, &attrib); break;
    case BA_ARCHIVE: return archiveRoot(object, root.spec, &attrib, description);
    default: return RC_BAD_PARAMETER;
  }
  if (rc == RC_CALLBACK_CONTINUE) return 0;
  if (rc == 0) *anySent = 1;
  return rc;
}

int ProcNDSSchema(BackupObj *object, BackupSpec *spec, nfDate *, int mode, const char *description) {
  fileSpec_t *fileSpec = spec->fileSpec;
  if (fileSpec->tsaType != FM_TSA_DIRECTORY) return 0;
  SpecDeleter schema{fmFileSpecDup(fileSpec)};
  if (schema.spec == nullptr) return RC_NO_MEMORY;
  schema.spec->nameSpace = NAME_SPACE_SCHEMA;
  schema.spec->renameToNameSpace = NAME_SPACE_SCHEMA;
  if (fmSetPathName(schema.spec, "") != 0 || fmSetFileName(schema.spec, ".Schema") != 0) return RC_NO_MEMORY;
  Attrib attrib{};
  int rc = readEntry(schema.spec, &attrib);
  if (rc != 0) return rc == 1 ? 0 : rc;
  bindDirectory(object->session, &attrib, mode == BA_ARCHIVE ? RULES_ARCHIVE : RULES_BACKUP);
  rc = examine(object, schema.spec, &attrib);
  if (rc != 0) return rc;
  if (mode == BA_ARCHIVE)
    return tlArchFile(object->txnList, TXN_KIND_ARCHIVE_DIRECTORY, schema.spec, &attrib, description);
  BackupSpec schemaSpec = *spec;
  schemaSpec.fileSpec = schema.spec;
  rc = BackupObjToServer(object, &schemaSpec, nullptr, &attrib);
  return rc == RC_CALLBACK_CONTINUE ? 0 : rc;
}

namespace {

// The incremental decision of the base: the server's directory, when it
// holds one, goes into the tree and is compared.
int incrementalBase(BackupObj *object, BackupSpec *spec, Attrib *attrib, int *advance) {
  Sess_o *sess = object->session;
  fileSpec_t *base = spec->fileSpec;
  SpecDeleter query{fmFileSpecDup(base)};
  if (query.spec == nullptr) return RC_NO_MEMORY;
  Attrib stored{};
  ServerAttrib server{};
  int rc = hlQryOneObj(sess, HL_BACKUP, query.spec, STATE_ACTIVE, queryNode(sess), "*", QUERY_FLAG, &stored, &server,
                       nullptr);
  if (rc != 0 && rc != RC_NOTHING_FOUND) return rc;
  bool held = rc == 0 && hlIsHeld(&server);
  if (held) {
    const char *hl = base->hl != nullptr ? base->hl : "";
    size_t hlLength = std::strlen(hl), llLength = std::strlen(base->ll);
    char path[BA_PATH_MAX_LENGTH + 2];
    if (hlLength + llLength >= sizeof path) return RC_PATH_TOO_LONG;
    std::memcpy(path, hl, hlLength);
    std::memcpy(path + hlLength, base->ll, llLength + 1);
    if (object->tree != nullptr && dtInsDir(object->tree, path, &stored, nullptr) < 0) return RC_NO_MEMORY;
  }
  return CompareIncr(object, spec, BA_LEVEL_DIRECTORIES, base->ll, attrib, held ? base->ll : nullptr,
                     held ? &stored : nullptr, advance);
}

}  // namespace

int ProcBase(BackupObj *object, BackupSpec *spec, nfDate *date, int *advance) {
  *advance = BA_ADVANCE_BOTH;
  int mode = static_cast<int>(spec->backType);
  if (mode < BA_INCREMENTAL || mode > BA_ARCHIVE) return RC_BAD_PARAMETER;
  bool incremental = mode == BA_INCREMENTAL || mode == BA_INCR_BY_DATE;
  fileSpec_t *saved = spec->fileSpec;
  SpecDeleter base{fmFileSpecDup(saved)};
  if (base.spec == nullptr || fmMoveHLtoLL(base.spec) != 0) return RC_NO_MEMORY;
  spec->fileSpec = base.spec;
  Attrib attrib{};
  // A failed read of an incremental goes on with the record it left (type
  // 134): nothing is sent for it and nothing expired. Selective and archive
  // have nothing to compare it with: the step ends.
  int rc = fioGetAttrib(base.spec, &attrib, 1);
  if (rc != 0 && !incremental) {
    spec->fileSpec = saved;
    return 0;
  }
  if (rc == 0 && !(attrib.type & FIO_KIND_DIRECTORY)) rc = RC_PATH_NOT_FOUND;
  else if (mode != BA_ARCHIVE) rc = examine(object, base.spec, &attrib);
  else rc = baCountExamined(object);
  if (rc == 0) {
    int rules = incremental ? RULES_INCREMENTAL_BASE : mode == BA_ARCHIVE ? RULES_ARCHIVE : RULES_BACKUP;
    bindDirectory(object->session, &attrib, rules);
    if (mode == BA_INCR_BY_DATE) rc = ComparePartIncr(object, spec, base.spec->ll, &attrib, date, advance);
    else if (mode == BA_INCREMENTAL) rc = incrementalBase(object, spec, &attrib, advance);
    else rc = CompareSel(object, spec, base.spec->ll, &attrib, nullptr, nullptr, 1, BA_LEVEL_DIRECTORIES, date, advance);
  }
  spec->fileSpec = saved;
  return rc == RC_CALLBACK_CONTINUE ? 0 : rc;
}
