// The server inventory (see inventory.h).
#include "inventory.h"

#include <strings.h>

#include <cstddef>
#include <cstring>

#include "backverbs.h"
#include "dirtree.h"
#include "hlquery.h"
#include "kvtypes.h"
#include "mempool.h"
#include "nlmsgcheck.h"
#include "qryresp.h"
#include "restverbs.h"
#include "session.h"
#include "signon.h"
#include "trace.h"
#include "txnlist.h"
#include "txnverbs.h"

namespace {

// The server function that lets every owner's directories be asked for.
constexpr uint8_t ownerWideDirectoriesFunction = 6;
// The target-service type whose file spaces hold a schema directory.
constexpr uint16_t schemaTargetService = 6;

// The owner of the session, "*" when none is set.
const char *sessionOwnerPattern(Sess_o *sess) {
  const char *owner = sess->sessGetString(sess, SESS_KEY_OWNER);
  return owner == nullptr || owner[0] == '\0' ? "*" : owner;
}

bool sessionOwnerEmpty(Sess_o *sess) {
  const char *owner = sess->sessGetString(sess, SESS_KEY_OWNER);
  return owner == nullptr || owner[0] == '\0';
}

// Code 67 with a progress record of kind 18: the answer of the callback.
int reportProgress(BackupObj *object) {
  baProgressRecord record{};
  record.kind = BA_PROGRESS_READ;
  return baCallBack(object->callback, BA_CB_PROGRESS, &record, object->callbackData);
}

bool holdsWildcard(const char *text) { return text != nullptr && std::strpbrk(text, "*?") != nullptr; }

// A directory named ".Schema" (case ignored) in a file space of the schema
// target service: the schema step handles it, the inventory passes it over.
bool isSchemaDirectory(const fileSpec_t *spec, const char *ll) {
  if (spec->tsaType != schemaTargetService) return false;
  if (ll[0] == spec->dirDelimiter) ++ll;
  return strcasecmp(ll, ".Schema") == 0;
}

// The name as this client stores it locally: converted where the file
// space renames into the name space it came from.
const char *localName(const fileSpec_t *spec, const char *ll, char *converted) {
  if ((spec->longNameInfo != 2 && spec->longNameInfo != 4) || spec->nameSpace != spec->renameToNameSpace) return ll;
  std::strcpy(converted, ll);
  fioGetName(ll, converted);
  return converted;
}

// Starts one query into a fresh transaction: 0, or the failure, traced and
// logged.
int startQuery(Sess_o *sess, fileSpec_t *copy, int kind, const char *owner, bool activeQuery) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_INCR, NL_CHECKED(21803, rc));
    return rc;
  }
  const char *node = sess->sessGetString(sess, SESS_KEY_NODE);
  uint8_t type = static_cast<uint8_t>(kind);
  rc = activeQuery ? cuBackActiveQry(sess, copy->fsID, type)
                   : cuBackQry(sess, node, copy, type, 0, 0, owner, QRY_STATE_ACTIVE, 2, nullptr);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_INCR, NL_CHECKED(21804, rc));
  return rc;
}

// What the answers of one query go into, and how.
struct AnswerSink {
  BackupObj *object;
  int kind;
  const fileSpec_t *copy;
  bool perDirectory;      // inventoryMode 2
  bool lastQuery;         // SwitchProcess after every answer
  uint32_t *answers;      // counted across the queries of one inventory
};

// Puts one answer into the tree: 0, or -1 when memory ran out.
int insertAnswer(const AnswerSink &sink, const char *hl, const char *ll, const Attrib *attrib) {
  DirTree *tree = sink.object->tree;
  char converted[QRY_NAME_BUFFER_SIZE];
  if (sink.kind == INV_DIRECTORIES) {
    if (isSchemaDirectory(sink.copy, ll)) return 0;
    const char *name = localName(sink.copy, ll, converted);
    size_t hlLength = std::strlen(hl), llLength = std::strlen(name);
    char path[2 * QRY_NAME_BUFFER_SIZE];
    std::memcpy(path, hl, hlLength);
    std::memcpy(path + hlLength, name, llLength + 1);
    return dtInsDir(tree, path, attrib, nullptr) == DT_FAILED ? -1 : 0;
  }
  if (sink.perDirectory && holdsWildcard(sink.copy->hl) && std::strcmp(hl, sink.copy->hl) != 0) return 0;
  return dtInsFile(tree, hl, localName(sink.copy, ll, converted), attrib) == DT_FAILED ? -1 : 0;
}

// Reads the answers of the query under way into the tree: 0 at the end or
// when nothing was found, 102 when the tree ran out of memory, a callback
// answer other than 140, or the reader's error.
int readAnswers(const AnswerSink &sink) {
  Sess_o *sess = sink.object->session;
  char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE];
  // The reader clears both records before each answer.
  Attrib attrib{};
  ServerAttrib server{};
  for (;;) {
    uint32_t fsID = 0;
    int rc = cuGetBackQryResp(sess, &fsID, hl, ll, &attrib, &server);
    if (rc == RC_END_OF_LIST || rc == RC_NOTHING_FOUND) return 0;
    if (rc != 0) return hlEndAnswersOnError(sess, rc);
    if (insertAnswer(sink, hl, ll, &attrib) != 0) {
      cuFlushServerStream(sess);
      return RC_NO_MEMORY;
    }
    if (sink.lastQuery) SwitchProcess();
    if (++*sink.answers % INV_PROGRESS_INTERVAL == 0) {
      int answer = reportProgress(sink.object);
      if (answer != RC_CALLBACK_CONTINUE) {
        // The stop leaves the session in step for what follows.
        cuFlushServerStream(sess);
        return answer;
      }
    }
  }
}

// Steps 4 to 7 on the prepared copy of the specification.
int queryInventory(BackupObj *object, int kind, BackupSpec *spec, fileSpec_t *copy, const char *owner) {
  Sess_o *sess = object->session;
  uint32_t answers = 0;
  AnswerSink sink{object, kind, copy, false, true, &answers};
  // 4.
  bool modeAllows = spec->inventoryMode == 1 || (kind == INV_DIRECTORIES && spec->inventoryMode == 2);
  if (sessionOwnerEmpty(sess) && spec->wholeFs == 1 && modeAllows) {
    int rc = startQuery(sess, copy, kind, owner, true);
    return rc != 0 ? rc : readAnswers(sink);
  }
  // 5.
  spec->inventoryMode = 2;
  sink.perDirectory = true;
  if (spec->hasWildcards && fmSetFileName(copy, copy->dirDelimiterText) != 0) return RC_NO_MEMORY;
  if (spec->hasWildcards && fmConCat(copy, "*", FM_PART_LL) != 0) return RC_NO_MEMORY;
  if (kind == INV_DIRECTORIES && spec->subdirs) {
    sink.lastQuery = false;
    int rc = startQuery(sess, copy, kind, owner, false);
    if (rc == 0) rc = readAnswers(sink);
    if (rc != 0) return rc;
    if (fmConCat(copy, copy->dirDelimiterText, FM_PART_HL) != 0 || fmConCat(copy, "*", FM_PART_HL) != 0 ||
        fmSetFileName(copy, "*") != 0)
      return RC_NO_MEMORY;
    sink.lastQuery = true;
  }
  int rc = startQuery(sess, copy, kind, owner, false);
  // 6. and 7.
  return rc != 0 ? rc : readAnswers(sink);
}

}  // namespace

int FillDirTree2(BackupObj *object, int kind, BackupSpec *spec) {
  Sess_o *sess = object->session;
  // 1.
  const char *owner = sessionOwnerPattern(sess);
  if (kind == INV_DIRECTORIES && sess->sessTestFuncMap(sess, ownerWideDirectoriesFunction)) owner = "*";
  // 2. The transaction is begun with each query (startQuery).
  // 3.
  fileSpec_t *copy = fmFileSpecDup(spec->fileSpec);
  if (copy == nullptr) return RC_NO_MEMORY;
  int rc = 0;
  if (copy->hl != nullptr && std::strcmp(copy->hl, copy->dirDelimiterText) == 0) rc = fmSetPathName(copy, "");
  if (rc == 0) rc = queryInventory(object, kind, spec, copy, owner);
  else rc = RC_NO_MEMORY;
  fmDeleteFileSpec(copy);
  return rc;
}

int FillDirTree(BackupObj *object, int kind, BackupSpec *spec) {
  int first = FillDirTree2(object, kind, spec);
  int rc = first;
  while (rc < 0) {
    int reopened = ReopenSess(object->session, tlHandleReopenCallBack, object->txnList);
    if (reopened == RC_RECONNECT_FAILED) return first;
    if (reopened != 0) return reopened;
    rc = FillDirTree2(object, kind, spec);
  }
  return rc;
}

int GetServerDirList(BackupObj *object, int pool, BackupSpec *spec, ServerDirEntry **list) {
  Sess_o *sess = object->session;
  *list = nullptr;
  fileSpec_t *copy = fmFileSpecDup(spec->fileSpec);
  if (copy == nullptr) return RC_NO_MEMORY;
  int rc = fmSetFileName(copy, "*") != 0 ? RC_NO_MEMORY : startQuery(sess, copy, INV_FILES, sessionOwnerPattern(sess), false);
  fmDeleteFileSpec(copy);
  if (rc != 0) return rc;
  ServerDirEntry **tail = list;
  char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE];
  for (uint32_t answers = 0;; ++answers) {
    uint32_t fsID = 0;
    Attrib attrib{};
    ServerAttrib server{};
    rc = cuGetBackQryResp(sess, &fsID, hl, ll, &attrib, &server);
    if (rc == RC_END_OF_LIST || rc == RC_NOTHING_FOUND) return 0;
    if (rc != 0) return hlEndAnswersOnError(sess, rc);
    if (answers % INV_PROGRESS_INTERVAL == 0) {
      int answer = reportProgress(object);
      if (answer != RC_CALLBACK_CONTINUE) {
        cuFlushServerStream(sess);
        return answer;
      }
    }
    size_t length = std::strlen(ll);
    auto *entry = static_cast<ServerDirEntry *>(
        mpAlloc(pool, static_cast<int32_t>(offsetof(ServerDirEntry, name) + length + 1)));
    if (entry == nullptr) {
      cuFlushServerStream(sess);
      return RC_NO_MEMORY;
    }
    entry->next = nullptr;
    entry->attrib = attrib;
    std::memcpy(entry->name, ll, length + 1);
    *tail = entry;
    tail = &entry->next;
  }
}
