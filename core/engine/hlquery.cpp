// High-level queries (see hlquery.h).
#include "hlquery.h"

#include <cstring>

#include "backverbs.h"
#include "dirlist.h"
#include "dirtree.h"
#include "kvtypes.h"
#include "linkedlist.h"
#include "mempool.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "restverbs.h"
#include "session.h"
#include "trace.h"
#include "txnverbs.h"
#include "verbcheck.h"

namespace {

// The process-wide to-date; NULL when none is set.
const nfDate *toDateptr = nullptr;

// The tree of the browse under way; NULL when none is.
DirTree *theTree = nullptr;

// The comparison runs over raw bytes, so it gives date order only while the bytes of nfDate run
// from the most to the least significant part. The to-date limit and the choice of the newest
// version both rest on that layout.
bool laterThan(const nfDate &a, const nfDate &b) {
  return std::memcmp(&a, &b, sizeof(nfDate)) > 0;
}

}  // namespace

void hlSettoDate(const nfDate *date) { toDateptr = date; }

void hlResettoDate(void) { toDateptr = nullptr; }

// Both output records are cleared before the read, so a failed read leaves no values of the answer
// before. The file-space ID in the answer is read and dropped.
int hlNextAnswer(Sess_o *sess, bool archive, char *hl, char *ll, Attrib *attrib, ServerAttrib *server) {
  uint32_t fsID = 0;
  *attrib = Attrib{};
  *server = ServerAttrib{};
  return archive ? cuGetArchQryResp(sess, &fsID, hl, ll, attrib, server, nullptr)
                 : cuGetBackQryResp(sess, &fsID, hl, ll, attrib, server);
}

// The decision rests on the verb still in the session's receive buffer, so call this right after
// the failed read, before anything else is received. rc comes back unchanged in each case, and the
// outcome of the flush is not reported.
int hlEndAnswersOnError(Sess_o *sess, int rc) {
  if (rc != RC_PROTOCOL_ERROR || verbReceivedCode(sess->sessGetBufferP(sess)) == VERB_END_TXN) return rc;
  cuFlushServerStream(sess);
  return rc;
}

bool hlIsHeld(const ServerAttrib *server) {
  // The whole record is compared, padding included. That is why hlQryOneObj clears its server
  // record with memset and does not only reset fields.
  static const ServerAttrib none{};
  return std::memcmp(server, &none, sizeof none) != 0;
}

// Reads the complete list and keeps the newest answer not after the to-date. With insert dates 3,
// 7, 5 and a to-date of 6, the 3 is kept first, the 7 is skipped and the 5 replaces the 3. When
// nothing is kept, attrib is left as the caller passed it, so test the server record with hlIsHeld
// before using it.
int hlQryOneObj(Sess_o *sess, int kind, fileSpec_t *spec, uint8_t objectState, const char *node, const char *owner,
                uint8_t flag, Attrib *attrib, ServerAttrib *server, const char *description) {
  // 1.
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  // 2.
  if (kind == HL_BACKUP) {
    rc = cuBackQry(sess, node, spec, OBJ_TYPE_DIRECTORY, 0, 0, owner, objectState, flag, nullptr);
  } else {
    // The archive query goes out with plus-infinite dates, so the to-date takes effect only
    // through the check on each answer below.
    nfDate plus;
    dateSetPlusInfinite(&plus);
    rc = cuArchQry(sess, node, spec, OBJ_TYPE_DIRECTORY, 0, 0, owner, 2, nullptr, &plus, nullptr, &plus,
                   description);
  }
  if (rc != 0) return rc;
  // 3.
  std::memset(server, 0, sizeof *server);
  char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE];
  bool any = false;
  for (;;) {
    Attrib answerAttrib;
    ServerAttrib answer;
    rc = hlNextAnswer(sess, kind != HL_BACKUP, hl, ll, &answerAttrib, &answer);
    if (rc != 0) break;
    // Set before the to-date check: a list whose answers are all too new still ends with 0 and a
    // zeroed server record, while 2 is left for a list without answers.
    any = true;
    if (toDateptr != nullptr && laterThan(answer.insertDate, *toDateptr)) continue;
    // The first answer that passes the to-date is taken whatever its date, because the record is
    // still all zero. After that only a strictly later date replaces it, so of two equal dates the
    // earlier answer stays.
    if (!hlIsHeld(server) || laterThan(answer.insertDate, server->insertDate)) {
      *server = answer;
      *attrib = answerAttrib;
    }
    if (fmSetPathName(spec, hl) != 0 || fmSetFileName(spec, ll) != 0) rc = RC_NO_MEMORY;
    if (rc != 0) break;
  }
  // 4.
  if (rc == RC_END_OF_LIST) return any ? 0 : RC_NOTHING_FOUND;
  return hlEndAnswersOnError(sess, rc);
}

// ---- Browsing the stored directories ------------------------------------------

namespace {

enum {
  HL_SWITCH_INTERVAL = 50,        // answers between two SwitchProcess calls
  HL_ROOT_NAME_SPACE = 7,         // the name space of a file space's root object
  HL_DESCRIPTION_POOL_KB = 4,
  // Counts the file-space name and the relative path together, without the terminating zero.
  HL_LOCAL_PATH_MAX = 1023,
};

// A version stored exactly at the to-date is kept, and without a to-date nothing is filtered.
bool afterToDate(const ServerAttrib &server) {
  return toDateptr != nullptr && laterThan(server.insertDate, *toDateptr);
}

// One directory query of the browse; *found is set when it matched anything.
struct BrowseQuery {
  Sess_o *sess;
  DirTree *tree;
  int kind;
  uint32_t fsID;
  const char *node;
  const char *owner;
  // Only backup queries pass on objectState and pointInTime; sendBrowseQuery leaves both out for
  // archive copies.
  uint8_t objectState;
  const nfDate *pointInTime;
};

// Sends one query under hl with low-level name "*": backup directories
// (object type 2, flag 1) when withAttributes, else the objects whose paths
// show the directories (backup files, flag 2, or archive directories).
int sendBrowseQuery(const BrowseQuery &query, fileSpec_t *spec, const char *hl, bool withAttributes) {
  // Overwrites both names in spec, so the specification must belong to the browse. hlGetServSubDir
  // makes one for this and uses it for each query in turn.
  if (fmSetPathName(spec, hl) != 0 || fmSetFileName(spec, "*") != 0) return RC_NO_MEMORY;
  int rc = cuBeginTxn(query.sess);
  if (rc != 0) return rc;
  if (query.kind == HL_BACKUP) {
    uint8_t type = withAttributes ? OBJ_TYPE_DIRECTORY : OBJ_TYPE_FILE;
    uint8_t flag = withAttributes ? 1 : 2;
    return cuBackQry(query.sess, query.node, spec, type, 0, 0, query.owner, query.objectState, flag,
                     query.pointInTime);
  }
  nfDate plus;
  dateSetPlusInfinite(&plus);
  return cuArchQry(query.sess, query.node, spec, OBJ_TYPE_DIRECTORY, 0, 0, query.owner, 2, nullptr, &plus, nullptr,
                   &plus, "*");
}

// The answers of the query under way into the tree: with attributes each
// answer's directory (path and name) and its server record; without, only
// each answer's path. 0 at the end, 2 when nothing matched, 102, or the
// reader's error.
int readBrowseAnswers(const BrowseQuery &query, bool withAttributes) {
  char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE];
  // Twice the name size, so that a full-length hl and ll fit together with one terminating zero.
  char path[2 * QRY_NAME_BUFFER_SIZE];
  for (uint32_t answers = 1;; ++answers) {
    Attrib attrib;
    ServerAttrib server;
    int rc = hlNextAnswer(query.sess, query.kind != HL_BACKUP, hl, ll, &attrib, &server);
    if (rc == RC_END_OF_LIST) return 0;
    if (rc != 0) return hlEndAnswersOnError(query.sess, rc);
    // Counting starts at 1, so the first call comes at answer 50. Answers dropped by the to-date
    // count too, which keeps the switching regular through a long run of skipped versions.
    if (answers % HL_SWITCH_INTERVAL == 0) SwitchProcess();
    if (afterToDate(server)) continue;
    int inserted;
    if (withAttributes) {
      // The two names are joined without a separator, so ll has to bring its own delimiter:
      // "/home" and "/ann" give "/home/ann".
      size_t hlLength = std::strlen(hl);
      std::memcpy(path, hl, hlLength);
      std::memcpy(path + hlLength, ll, std::strlen(ll) + 1);
      inserted = dtInsDir(query.tree, path, &attrib, &server);
    } else {
      // Here the answer is an object inside the wanted directory, so only hl is entered, with no
      // attributes or server record: an object "/x" under "/home/ann" shows that "/home/ann"
      // exists.
      inserted = dtInsDir(query.tree, hl, nullptr, nullptr);
    }
    if (inserted == DT_FAILED) {
      // The rest of the answers is still on its way and would be taken for the next query's.
      // hlEndAnswersOnError drains only after a protocol error, so the flush is made here.
      cuFlushServerStream(query.sess);
      return RC_NO_MEMORY;
    }
  }
}

// One query and its answers: 0, 2 when it found nothing, or an error.
int browseStep(const BrowseQuery &query, fileSpec_t *spec, const char *hl, bool withAttributes) {
  int rc = sendBrowseQuery(query, spec, hl, withAttributes);
  return rc != 0 ? rc : readBrowseAnswers(query, withAttributes);
}

// The path with the delimiter and "*" added ("*" alone for an empty path).
int belowPath(const char *path, char *out, size_t size) {
  int written = path[0] == '\0' ? std::snprintf(out, size, "*") : std::snprintf(out, size, "%s/*", path);
  return written < 0 || static_cast<size_t>(written) >= size ? RC_PATH_TOO_LONG : 0;
}

// True only for backup versions of the configured node, on a session without an owner name.
// fillServerTree then leaves out the query for directories known only through their objects. A
// null node is never fast.
bool fastWay(Sess_o *sess, int kind, const char *node) {
  if (kind != HL_BACKUP) return false;
  const char *owner = sess->sessGetString(sess, SESS_KEY_OWNER);
  if (owner != nullptr && owner[0] != '\0') return false;
  const char *nodeName = optionObjectP != nullptr ? optionObjectP->options->machineName : "";
  return node != nullptr && std::strcmp(node, nodeName) == 0;
}

int fillServerTree(DirTree *tree, Sess_o *sess, int kind, fileSpec_t *spec, const char *path, uint8_t objectState,
                   const char *node, const char *owner, const nfDate *pointInTime) {
  BrowseQuery query{sess, tree, kind, spec->fsID, node, owner, objectState, pointInTime};
  char below[2 * QRY_NAME_BUFFER_SIZE];
  int rc = belowPath(path, below, sizeof below);
  if (rc != 0) return rc;
  // Stays true only if no query matched anything. Answers that the to-date drops still count as
  // found, because their query ends with 0. The flag matters only for backup versions that are not
  // taken the fast way; otherwise an empty result returns 0.
  bool foundNothing = true;
  // Turns "nothing found" into success so that the remaining queries are still sent; any other
  // error ends the fill.
  auto step = [&](const char *hl, bool withAttributes) {
    int stepRc = browseStep(query, spec, hl, withAttributes);
    if (stepRc == 0) foundNothing = false;
    return stepRc == RC_NOTHING_FOUND ? 0 : stepRc;
  };
  // 1.
  bool fast = fastWay(sess, kind, node);
  // 2.
  if (kind == HL_BACKUP) {
    // The first query asks for the directories directly at path, the second for those below it.
    // For an empty path both texts would be "*", so the second is left out.
    rc = step(path[0] == '\0' ? "*" : path, true);
    if (rc == 0 && path[0] != '\0') rc = step(below, true);
    if (rc != 0) return rc;
  }
  // 3.
  if (!fast) {
    rc = step(below, false);
    if (rc != 0) return rc;
  }
  // 4.
  return kind == HL_BACKUP && !fast && foundNothing ? RC_NOTHING_FOUND : 0;
}

// Clearing the pointer makes a repeated call harmless and lets nextOfBrowse see that no browse is
// under way.
void destroyBrowse(void) {
  if (theTree != nullptr) dtDestroy(theTree);
  theTree = nullptr;
}

// A tree holding no directory at all: a childless root without attributes.
bool treeIsEmpty(DirTree *tree) {
  return tree->root->firstChild == nullptr && (tree->root->flags & DT_NODE_PRESENT) == 0;
}

// Step 4 of both first-calls: the first directory and the count, or 121
// for an empty tree; the tree is destroyed on every error.
int firstOfBrowse(char *dirPath, char *name, const Attrib **attrib, const ServerAttrib **server, int *depth,
                  int *lastSibling, int *count) {
  if (treeIsEmpty(theTree)) {
    destroyBrowse();
    return RC_END_OF_LIST;
  }
  // Passing the tree starts the walk at its first directory; nextOfBrowse passes null to go on
  // from there.
  int rc = dtGetSubDir(theTree, dirPath, name, attrib, server, depth, lastSibling);
  if (rc != 0) {
    destroyBrowse();
    return rc;
  }
  *count = dtCountSubDirs(theTree);
  return 0;
}

int nextOfBrowse(char *dirPath, char *name, const Attrib **attrib, const ServerAttrib **server, int *depth,
                 int *lastSibling) {
  if (theTree == nullptr) return RC_END_OF_LIST;
  int rc = dtGetSubDir(nullptr, dirPath, name, attrib, server, depth, lastSibling);
  // The end of the list is a nonzero result too, so the tree goes with the last call. Further
  // calls find no tree and return 121 again.
  if (rc != 0) destroyBrowse();
  return rc;
}

}  // namespace

int hlGetServSubDir(DirTree *tree, Sess_o *sess, int kind, uint32_t fsID, const char *path, uint8_t objectState,
                    const char *node, const char *owner, const nfDate *pointInTime) {
  if (path == nullptr) path = "";
  fileSpec_t *spec = fmNewFileSpec("", "", "");
  if (spec == nullptr) return RC_NO_MEMORY;
  spec->fsID = fsID;
  int rc = fillServerTree(tree, sess, kind, spec, path, objectState, node, owner, pointInTime);
  fmDeleteFileSpec(spec);
  return rc;
}

int hlGetFirstServSubDir(Sess_o *sess, int kind, uint32_t fsID, uint8_t objectState, const char *path, char *dirPath,
                         char *name, const Attrib **attrib, const ServerAttrib **server, int *depth,
                         int *lastSibling, int *count, const char *node, const char *owner,
                         const nfDate *pointInTime) {
  if (path == nullptr) path = "";
  *count = 0;
  // 1.
  destroyBrowse();
  theTree = dtCreate(fsID, "");
  if (theTree == nullptr) return RC_NO_MEMORY;
  // 2.
  int rc = hlGetServSubDir(theTree, sess, kind, fsID, path, objectState, node, owner, pointInTime);
  // Finding nothing is not final here, because the root object queried next may still fill the
  // tree. If it does not, firstOfBrowse turns the empty tree into 121.
  if (rc != 0 && rc != RC_NOTHING_FOUND) {
    destroyBrowse();
    return rc;
  }
  // 3. The root object, when the server holds one.
  if (kind == HL_BACKUP && (path[0] == '\0' || std::strcmp(path, "/") == 0)) {
    fileSpec_t *root = fmNewFileSpec("", "", "");
    if (root == nullptr) {
      destroyBrowse();
      return RC_NO_MEMORY;
    }
    root->fsID = fsID;
    root->nameSpace = HL_ROOT_NAME_SPACE;
    Attrib rootAttrib{};
    ServerAttrib rootServer{};
    rc = hlQryOneObj(sess, HL_BACKUP, root, objectState, node, owner, 1, &rootAttrib, &rootServer, nullptr);
    fmDeleteFileSpec(root);
    // The empty path stands for the tree's root, so this gives the root node its attributes and
    // server record instead of adding a child.
    if (rc == 0 && dtInsDir(theTree, "", &rootAttrib, &rootServer) == DT_FAILED) {
      destroyBrowse();
      return RC_NO_MEMORY;
    }
  }
  // 4.
  return firstOfBrowse(dirPath, name, attrib, server, depth, lastSibling, count);
}

int hlGetNextServSubDir(char *dirPath, char *name, const Attrib **attrib, const ServerAttrib **server, int *depth,
                        int *lastSibling) {
  return nextOfBrowse(dirPath, name, attrib, server, depth, lastSibling);
}

// ---- Archive descriptions ----------------------------------------------------------

namespace {

// A record of the answer's fields with its texts copied into the pool.
hlDescriptionRecord *newDescriptionRecord(int pool, const char *description, const char *owner, uint32_t value,
                                          const char *secondText, const nfDate &date, uint8_t byte) {
  auto *record = static_cast<hlDescriptionRecord *>(mpAlloc(pool, sizeof(hlDescriptionRecord)));
  if (record == nullptr) return nullptr;
  record->description = mpStrDup(pool, description);
  record->owner = mpStrDup(pool, owner);
  record->secondText = mpStrDup(pool, secondText);
  // Nothing is released when one copy fails. The parts already made stay in the pool until its
  // owner destroys it.
  if (record->description == nullptr || record->owner == nullptr || record->secondText == nullptr) return nullptr;
  record->value = value;
  record->date = date;
  record->byte = byte;
  return record;
}

}  // namespace

int hlQryUniqueArchDescr(Sess_o *sess, LinkedList_t *list, int pool, const char *pattern, const char *node,
                         const char *owner, int confirmMode) {
  // 1.
  if (!sess->sessTestFuncMap(sess, 6)) return RC_FUNCTION_NOT_SUPPORTED;
  // 2.
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  nfDate plus;
  dateSetPlusInfinite(&plus);
  rc = cuArchDescQry(sess, node, owner, nullptr, &plus, pattern);
  if (rc != 0) return rc;
  // 3.
  char description[QRY_DESCRIPTION_BUFFER_SIZE], secondText[QRY_DESCRIPTION_BUFFER_SIZE];
  char answerOwner[QRY_OWNER_BUFFER_SIZE];
  for (uint32_t answers = 0;; ++answers) {
    // Counting starts at 0, so the first switch comes before the first answer is read and the next
    // before the 51st.
    if (answers % HL_SWITCH_INTERVAL == 0) SwitchProcess();
    uint32_t value = 0;
    nfDate date{};
    uint8_t byte = 0;
    rc = cuGetArchDescQryResp(sess, description, answerOwner, &value, secondText, &date, &byte, confirmMode == 1);
    // 4.
    if (rc == RC_END_OF_LIST || rc == RC_NOTHING_FOUND) return 0;
    if (rc != 0) return rc;
    hlDescriptionRecord *record = newDescriptionRecord(pool, description, answerOwner, value, secondText, date, byte);
    // On failure the records already added stay in the list, and the unread answers are drained
    // before returning. The records live in the caller's pool, so the list must not be used after
    // that pool is destroyed.
    if (record == nullptr || list->llInsertAtBottom(list, record) == nullptr) {
      cuFlushServerStream(sess);
      return RC_NO_MEMORY;
    }
  }
}

// Runs the full description query into a list and pool of its own and looks only at whether the
// list stayed empty. After an error *unique is 0 as well, so check the result before reading it as
// "already in use".
int hlIsDescriptionUnique(Sess_o *sess, const char *pattern, const char *node, const char *owner, int confirmMode,
                          uint32_t *unique) {
  *unique = 0;
  if (!sess->sessTestFuncMap(sess, 6)) return RC_FUNCTION_NOT_SUPPORTED;
  LinkedList_t *list = new_LinkedList(nullptr);
  int pool = mpCreate(HL_DESCRIPTION_POOL_KB);
  int rc = list != nullptr && pool != MEMPOOL_INVALID
               ? hlQryUniqueArchDescr(sess, list, pool, pattern, node, owner, confirmMode)
               : RC_NO_MEMORY;
  // A zero rc implies that the list was created, so the order of the two tests keeps a null list
  // from being used.
  if (rc == 0 && list->llIsEmpty(list)) *unique = 1;
  delete_LinkedList(list);
  if (pool != MEMPOOL_INVALID) mpDestroy(pool);
  return rc;
}

// ---- Browsing the local directories -----------------------------------------------

namespace {

// The walk below one directory; path is the directory's path relative to
// the file space, in a buffer of HL_LOCAL_PATH_MAX + 1 bytes.
struct LocalWalk {
  DirTree *tree;
  fileSpec_t *spec;  // fs fixed; hl follows the walk
  int pool;
  char path[HL_LOCAL_PATH_MAX + 1];
};

// Lists one directory, enters each sub-directory into the tree and then calls itself for it, with
// walk.path growing and shrinking on the way. An error in listing the directory itself goes
// straight back; the caller's loop decides whether to pass over it, so 105 or 106 on the starting
// directory ends the whole walk.
int walkLocal(LocalWalk &walk) {
  size_t fsLength = std::strlen(walk.spec->fs), length = std::strlen(walk.path);
  // Set on entry at each level, since a deeper call leaves its own path in the shared
  // specification. The level above needs no reset, as its listing is already complete.
  if (fmSetPathName(walk.spec, walk.path) != 0 || fmSetFileName(walk.spec, "") != 0) return RC_NO_MEMORY;
  dirEntry *directories = nullptr;
  int rc = fioGetDirEntries2(nullptr, walk.pool, MEMPOOL_INVALID, walk.spec, &directories, nullptr, FIO_LIST_NO_BINDING,
                             1, 0, 1, 0);
  if (rc != 0) return rc;
  for (dirEntry *entry = directories; entry != nullptr; entry = entry->next) {
    if (entry->flags & FIO_ENTRY_UNREADABLE) continue;
    size_t nameLength = std::strlen(entry->name);
    // Must come before the copy, because it also keeps the write inside walk.path. With fs of 3
    // and a path of 1000 bytes, a name of 20 gives 1023 and passes; one of 21 is refused.
    if (fsLength + length + nameLength > HL_LOCAL_PATH_MAX) return RC_PATH_TOO_LONG;
    std::memcpy(walk.path + length, entry->name, nameLength + 1);
    // Entered before the descent, so a directory whose contents cannot be read still appears in
    // the tree.
    if (dtInsDir(walk.tree, walk.path, &entry->attrib, nullptr) == DT_FAILED) return RC_NO_MEMORY;
    rc = walkLocal(walk);
    // Cut back before the result is looked at, so the next sibling is appended to the parent's
    // path and the message below shows the parent and the entry separately.
    walk.path[length] = '\0';
    if (rc == RC_DIRECTORY_MISSING || rc == RC_ACCESS_DENIED) continue;
    if (rc != 0) {
      // The error is passed up through the recursion, so each level above logs a line with its own
      // path and entry.
      trNlsLogPrintf(TRACE_SRC, TR_DIROPS, NL_CHECKED(21805, walk.path, entry->name, rc));
      return rc;
    }
  }
  return 0;
}

}  // namespace

int hlGetClntSubDir(DirTree *tree, fileSpec_t *spec) {
  const char *start = spec->hl != nullptr ? spec->hl : "";
  // Guards the strcpy into walk->path further down, which has no length check of its own.
  if (std::strlen(spec->fs) + std::strlen(start) > HL_LOCAL_PATH_MAX) return RC_PATH_TOO_LONG;
  // walkLocal rewrites the high-level name as it descends, so it works on a copy and the caller's
  // specification stays as it was.
  fileSpec_t *copy = fmFileSpecDup(spec);
  int pool = mpCreate(DT_POOL_CHUNK_KB);
  int rc = RC_NO_MEMORY;
  if (copy != nullptr && pool != MEMPOOL_INVALID) {
    auto *walk = static_cast<LocalWalk *>(mpAlloc(pool, sizeof(LocalWalk)));
    if (walk != nullptr) {
      walk->tree = tree;
      walk->spec = copy;
      walk->pool = pool;
      std::strcpy(walk->path, start);
      rc = walkLocal(*walk);
    }
  }
  // The pool holds the walk record as well as serving the listings of all levels, so it may go
  // only after the recursion has returned.
  if (pool != MEMPOOL_INVALID) mpDestroy(pool);
  fmDeleteFileSpec(copy);
  return rc;
}

int hlGetFirstClntSubDir(fileSpec_t *spec, char *dirPath, char *name, const Attrib **attrib, int *depth,
                         int *lastSibling, int *count) {
  *count = 0;
  // Local and stored browses share the one tree, so starting either kind ends an unfinished browse
  // of the other.
  destroyBrowse();
  theTree = dtCreate(spec->fsID, spec->fs);
  if (theTree == nullptr) return RC_NO_MEMORY;
  int rc = hlGetClntSubDir(theTree, spec);
  if (rc != 0) {
    destroyBrowse();
    return rc;
  }
  // The file space's own directory, with its local attributes.
  fileSpec_t *root = fmNewFileSpec(spec->fs, "", "");
  Attrib rootAttrib{};
  // Failing to read the attributes of the file space's own directory ends the browse, even though
  // the directories below it are already in the tree.
  rc = root == nullptr ? RC_NO_MEMORY : fioGetAttrib(root, &rootAttrib, 0);
  fmDeleteFileSpec(root);
  if (rc == 0 && dtInsDir(theTree, "", &rootAttrib, nullptr) == DT_FAILED) rc = RC_NO_MEMORY;
  if (rc != 0) {
    destroyBrowse();
    return rc;
  }
  return firstOfBrowse(dirPath, name, attrib, nullptr, depth, lastSibling, count);
}

// Continues whichever browse is under way, since nextOfBrowse does not check its kind. Call it
// only after hlGetFirstClntSubDir has returned 0.
int hlGetNextClntSubDir(char *dirPath, char *name, const Attrib **attrib, int *depth, int *lastSibling) {
  return nextOfBrowse(dirPath, name, attrib, nullptr, depth, lastSibling);
}
