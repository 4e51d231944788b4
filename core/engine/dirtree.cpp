// The directory tree: nodes per directory, sorted children with shortcut
// fields for names that arrive in order, sorted file lists, the lookup cache
// and the walks over the tree.
#include "dirtree.h"

#include <cstddef>
#include <cstring>

#include "mem.h"
#include "mempool.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "trace.h"

namespace {

enum { FIND_MODE = 1, CREATE_MODE = 2 };
enum { LOOKUP_NOT_FOUND = 1 };
enum { WALK_TOP = DT_WALK_STACK_SIZE - 1, WALK_DEPTH_BASE = DT_WALK_STACK_SIZE - 2 };

// The process-wide comparison mode of names (dtSetCompare).
int dtCompareMode = DT_COMPARE_EXACT;

// The state of the one dtGetSubDir walk of the process.
struct SubDirWalk {
  const DirTree *tree;  // the tree walked, NULL when no walk is under way
  DirNode **stack;      // DT_WALK_STACK_SIZE entries from the tree's file pool
  char *path;           // DT_WALK_PATH_SIZE bytes from the tree's file pool
  int index;            // the current level; the root sits at the top
  size_t pathLength;
};
SubDirWalk subDirWalk = {nullptr, nullptr, nullptr, 0, 0};

int CompareNames(const char *a, const char *b) {
  return dtCompareMode == DT_COMPARE_IGNORE_CASE ? nls.str.striCmp(a, b) : nls.str.strCmp(a, b);
}

// A zeroed piece of the pool; NULL when the size does not fit the pool's
// size type or memory ran out.
void *PoolAllocate(int pool, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
  void *piece = mpAlloc(pool, static_cast<int32_t>(size));
  if (piece != nullptr) memset(piece, 0, size);
  return piece;
}

// A working copy of a text from the tracked allocator, NULL without memory.
char *CopyText(const char *text, size_t length) {
  if (length >= static_cast<size_t>(INT32_MAX)) return nullptr;
  char *copy = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(length + 1)));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

// Where the component starting at position ends: at the next occurrence of
// the path's delimiter (its first character) or at the end of the path.
size_t ComponentEnd(const char *path, size_t length, size_t position) {
  size_t end = position + 1;
  while (end < length && path[end] != path[0]) ++end;
  return end;
}

// The length of the path's directory part: up to its last delimiter.
size_t DirectoryPartLength(const char *path) {
  const char *last = strrchr(path, path[0]);
  return last == nullptr ? 0 : static_cast<size_t>(last - path);
}

// ---- The lookup cache ---------------------------------------------------------

void ClearCache(DirTree *tree) {
  tree->cachedPath = nullptr;
  tree->cachedParent = nullptr;
  tree->currentDirectory = nullptr;
}

// Keeps a copy of the path in the tree pool (the buffer is reused while it
// is large enough), the parent of the directory found and the directory.
// Without memory the cache stays empty.
void StoreCache(DirTree *tree, const char *path, size_t length, DirNode *parent, DirNode *node) {
  if (tree->cachedPathBuffer == nullptr || static_cast<size_t>(tree->cachedPathSize) <= length) {
    char *buffer = static_cast<char *>(PoolAllocate(tree->treePool, length + 1));
    if (buffer == nullptr) {
      ClearCache(tree);
      return;
    }
    tree->cachedPathBuffer = buffer;
    tree->cachedPathSize = static_cast<int32_t>(length + 1);
  }
  memcpy(tree->cachedPathBuffer, path, length + 1);
  tree->cachedPath = tree->cachedPathBuffer;
  tree->cachedParent = parent;
  tree->currentDirectory = node;
}

// ---- Children of a directory ----------------------------------------------------

DirNode *NewNode(DirTree *tree, const char *name) {
  size_t length = strlen(name);
  DirNode *node = static_cast<DirNode *>(PoolAllocate(tree->treePool, offsetof(DirNode, name) + length + 1));
  if (node != nullptr) memcpy(node->name, name, length + 1);
  return node;
}

// Scans the children from "from" (whose predecessor is "before") up to
// "stop" (not included): the child of that name, or the child after which
// the name belongs.
void ScanChildren(DirNode *from, DirNode *before, const DirNode *stop, const char *component, DirNode **match,
                  DirNode **previous) {
  for (DirNode *node = from; node != nullptr && node != stop; node = node->nextSibling) {
    int order = CompareNames(component, node->name);
    if (order == 0) {
      *match = node;
      *previous = before;
      return;
    }
    if (order < 0) break;
    before = node;
  }
  *previous = before;
}

// The sorted search through the parent's shortcuts: the last child found or
// inserted first, then the last child, scanning only the stretch between.
void LocateChild(DirNode *parent, const char *component, DirNode **match, DirNode **previous) {
  DirNode *last = parent->lastFound;
  if (last == nullptr) {
    ScanChildren(parent->firstChild, nullptr, nullptr, component, match, previous);
    return;
  }
  int order = CompareNames(component, parent->lastFoundName);
  if (order == 0) {
    *match = last;
    *previous = parent->beforeLastFound;
  } else if (order < 0) {
    ScanChildren(parent->firstChild, nullptr, last, component, match, previous);
  } else if (last == parent->lastChild) {
    *previous = last;
  } else if ((order = CompareNames(component, parent->lastChildName)) == 0) {
    *match = parent->lastChild;
    *previous = parent->childBeforeLast;
  } else if (order > 0) {
    *previous = parent->lastChild;
  } else {
    ScanChildren(last->nextSibling, last, parent->lastChild, component, match, previous);
  }
}

// The alternate name a child is known by. This platform keeps none, so a
// child is known by its own name.
const char *AlternateNameOf(const DirNode *node) {
  const char *alternate = fioGetAltName();
  return alternate != nullptr && alternate[0] != '\0' ? alternate : node->name;
}

// Adds the real name of a child matched by its alternate name to the
// alternate path; 128 when the buffer cannot hold it.
int AppendAltPath(DirTree *tree, const char *name) {
  size_t used = strlen(tree->altPath);
  size_t length = strlen(name);
  if (used + length >= sizeof tree->altPath) return RC_PATH_TOO_LONG;
  memcpy(tree->altPath + used, name, length + 1);
  return RC_OK;
}

// The unordered search of the alternate-name mode: every child is compared.
int LocateByAlternateName(DirTree *tree, DirNode *parent, const char *component, DirNode **match,
                          DirNode **previous) {
  DirNode *before = nullptr;
  for (DirNode *node = parent->firstChild; node != nullptr; node = node->nextSibling) {
    if (CompareNames(component, AlternateNameOf(node)) == 0) {
      *match = node;
      *previous = before;
      return AppendAltPath(tree, node->name);
    }
    before = node;
  }
  return RC_OK;
}

// Links the new child behind "previous" (NULL: at the front) and keeps the
// parent's last-child fields right.
void LinkChild(DirNode *parent, DirNode *node, DirNode *previous) {
  if (previous == nullptr) {
    node->nextSibling = parent->firstChild;
    parent->firstChild = node;
  } else {
    node->nextSibling = previous->nextSibling;
    previous->nextSibling = node;
  }
  if (node->nextSibling == nullptr) {
    parent->childBeforeLast = previous;
    parent->lastChild = node;
    parent->lastChildName = node->name;
  } else if (node->nextSibling == parent->lastChild) {
    parent->childBeforeLast = node;
  }
}

void RememberChild(DirNode *parent, DirNode *node, DirNode *previous) {
  parent->lastFound = node;
  parent->beforeLastFound = previous;
  parent->lastFoundName = node->name;
}

// One component among the children of parent: 0 with the child (found, or
// made in create mode), 1 when absent in find mode, 102 without memory, 128
// when the alternate path overflows.
int FindChild(DirTree *tree, DirNode *parent, const char *component, int mode, DirNode **child) {
  DirNode *match = nullptr;
  DirNode *previous = nullptr;
  if (tree->useAltName) {
    int rc = LocateByAlternateName(tree, parent, component, &match, &previous);
    if (rc != RC_OK) return rc;
  } else {
    LocateChild(parent, component, &match, &previous);
  }
  if (match == nullptr) {
    if (mode == FIND_MODE) return LOOKUP_NOT_FOUND;
    match = NewNode(tree, component);
    if (match == nullptr) {
      trNlsLogPrintf(TRACE_SRC, TR_DIROPS, NL_CHECKED(20480));
      return RC_NO_MEMORY;
    }
    if (tree->useAltName) {
      DirNode *sameName = nullptr;
      ScanChildren(parent->firstChild, nullptr, nullptr, component, &sameName, &previous);
    }
    LinkChild(parent, match, previous);
  }
  RememberChild(parent, match, previous);
  *child = match;
  return RC_OK;
}

// ---- Finding a directory --------------------------------------------------------

// Step 4: where the walk of the path may start. A path equal to the cached
// path's directory part is the cached parent itself (answered = true); a
// path in that same directory (a sibling of the cached one) needs only its
// last component looked up below the cached parent.
DirNode *CachedStart(DirTree *tree, const char *path, size_t length, size_t *start, bool *answered) {
  *start = 0;
  *answered = false;
  size_t cachedDirectory = DirectoryPartLength(tree->cachedPath);
  if (length == cachedDirectory && memcmp(path, tree->cachedPath, length) == 0) {
    *answered = true;
    return tree->cachedParent;
  }
  size_t pathDirectory = DirectoryPartLength(path);
  if (pathDirectory == cachedDirectory && memcmp(path, tree->cachedPath, pathDirectory) == 0) {
    *start = pathDirectory;
    return tree->cachedParent;
  }
  return tree->root;
}

// Step 5: each component of the working copy from start on, below node.
int WalkComponents(DirTree *tree, char *work, size_t length, size_t start, int mode, DirNode **node,
                   DirNode **parent) {
  for (size_t position = start; position < length;) {
    size_t end = ComponentEnd(work, length, position);
    char saved = work[end];
    work[end] = '\0';
    DirNode *child = nullptr;
    int rc = FindChild(tree, *node, work + position, mode, &child);
    work[end] = saved;
    if (rc != RC_OK) return rc;
    *parent = *node;
    *node = child;
    position = end;
  }
  return RC_OK;
}

// 0 with the directory of the path, 1 when absent in find mode, 102 without
// memory, 128 when the alternate path overflows.
int PrivFindDir(DirTree *tree, const char *path, DirNode **found, int mode, bool useCache) {
  // 1. The root.
  if (path == nullptr || path[0] == '\0' || path[1] == '\0') {
    ClearCache(tree);
    *found = tree->root;
    return RC_OK;
  }
  // 2. The path's first character is its delimiter; components keep it.
  size_t length = strlen(path);
  // 3. The alternate-name mode works without the cache.
  if (tree->useAltName) {
    useCache = false;
    tree->altPath[0] = '\0';
  }
  // 4. The cached parent.
  DirNode *node = tree->root;
  DirNode *parent = nullptr;
  size_t start = 0;
  if (useCache && tree->cachedPath != nullptr) {
    bool answered;
    node = CachedStart(tree, path, length, &start, &answered);
    if (answered) {
      *found = node;
      return RC_OK;
    }
  }
  // 5. The components.
  char *work = CopyText(path, length);
  if (work == nullptr) return RC_NO_MEMORY;
  int rc = WalkComponents(tree, work, length, start, mode, &node, &parent);
  KVO_FREE(work);
  if (rc != RC_OK) return rc;
  // 6. The cache follows the directory found.
  if (useCache && (tree->cachedPath == nullptr || strcmp(path, tree->cachedPath) != 0))
    StoreCache(tree, path, length, parent, node);
  // 7.
  *found = node;
  return RC_OK;
}

// ---- File lists -------------------------------------------------------------------

// The attribute record with the fields an entry keeps itself cleared.
void SplitAttrib(const Attrib &attrib, Attrib *shared, FileOwnAttrib *own) {
  *own = FileOwnAttrib{attrib.size,        attrib.allocatedSize,    attrib.inode,      attrib.mode,
                       attrib.owner,       attrib.group,            attrib.modificationTime,
                       attrib.changeTime,  attrib.accessTime,       attrib.bindingWord,
                       attrib.bindingHalfWord, attrib.bindingByte};
  *shared = attrib;
  shared->size = shared->allocatedSize = zero64Const;
  shared->inode = shared->mode = shared->owner = shared->group = 0;
  shared->modificationTime = shared->changeTime = shared->accessTime = shared->bindingWord = 0;
  shared->bindingHalfWord = 0;
  shared->bindingByte = 0;
}

void JoinAttrib(const FileEntry *entry, Attrib *attrib) {
  if (entry->shared != nullptr) *attrib = *entry->shared;
  else memset(attrib, 0, sizeof *attrib);
  const FileOwnAttrib &own = entry->own;
  attrib->size = own.size;
  attrib->allocatedSize = own.allocatedSize;
  attrib->inode = own.inode;
  attrib->mode = own.mode;
  attrib->owner = own.owner;
  attrib->group = own.group;
  attrib->modificationTime = own.modificationTime;
  attrib->changeTime = own.changeTime;
  attrib->accessTime = own.accessTime;
  attrib->bindingWord = own.bindingWord;
  attrib->bindingHalfWord = own.bindingHalfWord;
  attrib->bindingByte = own.bindingByte;
}

uint32_t HashShared(const Attrib &shared) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&shared);
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < sizeof shared; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

// The slot of the part in the table: the one holding it, or the empty slot
// where it belongs.
const Attrib **SharedSlot(const Attrib **table, uint32_t size, const Attrib &shared) {
  uint32_t mask = size - 1;
  for (uint32_t index = HashShared(shared) & mask;; index = (index + 1) & mask)
    if (table[index] == nullptr || memcmp(table[index], &shared, sizeof shared) == 0) return &table[index];
}

// Doubles the table (kept at most half full); false without memory.
bool GrowSharedTable(DirTree *tree) {
  uint32_t size = tree->sharedSize == 0 ? 64 : 2 * tree->sharedSize;
  auto **table = static_cast<const Attrib **>(PoolAllocate(tree->treePool, size * sizeof(const Attrib *)));
  if (table == nullptr) return false;
  for (uint32_t i = 0; i < tree->sharedSize; ++i)
    if (tree->sharedTable[i] != nullptr) *SharedSlot(table, size, *tree->sharedTable[i]) = tree->sharedTable[i];
  tree->sharedTable = table;
  tree->sharedSize = size;
  return true;
}

// The tree's one copy of the shared part; NULL without memory. The parts
// live in the tree pool, so entries in a swapped-in file pool may refer to
// them after that pool is gone and back.
const Attrib *InternShared(DirTree *tree, const Attrib &shared) {
  if (tree->lastShared != nullptr && memcmp(tree->lastShared, &shared, sizeof shared) == 0) return tree->lastShared;
  if (2 * (tree->sharedCount + 1) > tree->sharedSize && !GrowSharedTable(tree)) return nullptr;
  const Attrib **slot = SharedSlot(tree->sharedTable, tree->sharedSize, shared);
  if (*slot == nullptr) {
    auto *copy = static_cast<Attrib *>(PoolAllocate(tree->treePool, sizeof(Attrib)));
    if (copy == nullptr) return nullptr;
    *copy = shared;
    *slot = copy;
    ++tree->sharedCount;
  }
  tree->lastShared = *slot;
  return *slot;
}

// The entry's attributes; NULL clears them. 0, or 102 without memory.
int SetFileAttrib(DirTree *tree, FileEntry *entry, const Attrib *attrib) {
  if (attrib == nullptr) {
    entry->shared = nullptr;
    entry->own = FileOwnAttrib{};
    return RC_OK;
  }
  Attrib shared;
  FileOwnAttrib own;
  SplitAttrib(*attrib, &shared, &own);
  const Attrib *interned = InternShared(tree, shared);
  if (interned == nullptr) return RC_NO_MEMORY;
  entry->shared = interned;
  entry->own = own;
  return RC_OK;
}

// A new entry; its next field is the caller's to set. Every field is
// written, so the piece is not cleared first (each answer of an inventory
// makes one).
FileEntry *NewFileEntry(DirTree *tree, int pool, const char *name, const Attrib *attrib) {
  size_t length = strlen(name);
  size_t size = offsetof(FileEntry, name) + length + 1;
  if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
  FileEntry *entry = static_cast<FileEntry *>(mpAlloc(pool, static_cast<int32_t>(size)));
  if (entry == nullptr || SetFileAttrib(tree, entry, attrib) != RC_OK) return nullptr;
  memcpy(entry->name, name, length + 1);
  return entry;
}

// Adds the name to the sorted list: at the tail when it sorts after it, else
// at its place; an entry of the same name takes the new attributes. 0, or
// 102 without memory.
int AddFN(DirTree *tree, int pool, FileEntry **head, FileEntry **tail, const char *name, const Attrib *attrib) {
  FileEntry *before = nullptr;
  FileEntry *at = *head;
  if (*tail != nullptr && CompareNames(name, (*tail)->name) > 0) {
    before = *tail;
    at = nullptr;
  } else {
    for (; at != nullptr; before = at, at = at->next) {
      int order = CompareNames(name, at->name);
      if (order == 0) return SetFileAttrib(tree, at, attrib);
      if (order < 0) break;
    }
  }
  FileEntry *entry = NewFileEntry(tree, pool, name, attrib);
  if (entry == nullptr) return RC_NO_MEMORY;
  entry->next = at;
  if (before == nullptr) *head = entry;
  else before->next = entry;
  if (at == nullptr) *tail = entry;
  return RC_OK;
}

// ---- Walking a subtree ----------------------------------------------------------

// The path of the node being walked, grown as needed.
struct WalkPath {
  char *text;
  size_t length;
  size_t size;
};

int AppendWalkPath(WalkPath *path, const char *name) {
  size_t length = strlen(name);
  if (path->length + length + 1 > path->size) {
    size_t size = 2 * (path->length + length + 1);
    if (size > static_cast<size_t>(INT32_MAX)) return RC_NO_MEMORY;
    char *text = static_cast<char *>(KVO_REALLOC(path->text, static_cast<int32_t>(size)));
    if (text == nullptr) return RC_NO_MEMORY;
    path->text = text;
    path->size = size;
  }
  memcpy(path->text + path->length, name, length + 1);
  path->length += length;
  return RC_OK;
}

void CutWalkPath(WalkPath *path, size_t length) {
  path->length = length;
  path->text[length] = '\0';
}

// Calls the function for one object: path and name into the specification.
int WalkCall(fileSpec_t *spec, const char *path, const char *name, Attrib *attrib, dtWalkFunction_t function,
             void *context) {
  if (fmSetPathName(spec, path) != RC_OK || fmSetFileName(spec, name) != RC_OK) return RC_NO_MEMORY;
  return function(context, spec, attrib);
}

// Post order: the node's files, then per child its subtree and, when the
// child is marked present, the child itself.
int PrivWalk(DirNode *node, WalkPath *path, fileSpec_t *spec, dtWalkFunction_t function, void *context) {
  for (FileEntry *file = node->fileHead; file != nullptr; file = file->next) {
    Attrib attrib;
    JoinAttrib(file, &attrib);
    int rc = WalkCall(spec, path->text, file->name, &attrib, function, context);
    if (rc != 0) return rc;
  }
  for (DirNode *child = node->firstChild; child != nullptr; child = child->nextSibling) {
    size_t length = path->length;
    int rc = AppendWalkPath(path, child->name);
    if (rc == RC_OK) rc = PrivWalk(child, path, spec, function, context);
    CutWalkPath(path, length);
    if (rc != 0) return rc;
    if (child->flags & DT_NODE_PRESENT) {
      rc = WalkCall(spec, path->text, child->name, &child->attrib, function, context);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// ---- The pre-order walk of all directories ------------------------------------

void EndSubDirWalk(void) { subDirWalk = {nullptr, nullptr, nullptr, 0, 0}; }

int StartSubDirWalk(const DirTree *tree) {
  EndSubDirWalk();
  DirNode **stack = static_cast<DirNode **>(PoolAllocate(tree->filePool, DT_WALK_STACK_SIZE * sizeof(DirNode *)));
  char *path = stack == nullptr ? nullptr : static_cast<char *>(PoolAllocate(tree->filePool, DT_WALK_PATH_SIZE));
  if (path == nullptr) {
    trNlsLogPrintf(TRACE_SRC, TR_DIROPS, NL_CHECKED(20475));
    return RC_NO_MEMORY;
  }
  subDirWalk.tree = tree;
  subDirWalk.stack = stack;
  subDirWalk.path = path;
  subDirWalk.index = WALK_TOP;
  subDirWalk.stack[WALK_TOP] = tree->root;
  subDirWalk.pathLength = 0;
  return RC_OK;
}

void CutSubDirPath(const DirNode *node) {
  size_t length = strlen(node->name);
  subDirWalk.pathLength = length <= subDirWalk.pathLength ? subDirWalk.pathLength - length : 0;
  subDirWalk.path[subDirWalk.pathLength] = '\0';
}

// Step 1: the current level is used up. Each popped level takes its node's
// name off the path; the first popped node with a next sibling hands that
// sibling out next. NULL when the root is reached.
DirNode *PopToNextSibling(void) {
  while (subDirWalk.index < WALK_TOP) {
    ++subDirWalk.index;
    DirNode *node = subDirWalk.stack[subDirWalk.index];
    CutSubDirPath(node);
    if (node->nextSibling != nullptr) {
      subDirWalk.stack[subDirWalk.index] = node->nextSibling;
      return node->nextSibling;
    }
  }
  return nullptr;
}

}  // namespace

// ---- Creation and release -----------------------------------------------------------

DirTree *dtCreate(uint32_t fsID, const char *fsName) {
  int pool = mpCreate(DT_POOL_CHUNK_KB);
  if (pool == MEMPOOL_INVALID) {
    trNlsLogPrintf(TRACE_SRC, TR_DIROPS, NL_CHECKED(20465));
    return nullptr;
  }
  DirTree *tree = static_cast<DirTree *>(PoolAllocate(pool, sizeof(DirTree)));
  if (tree == nullptr) {
    trNlsLogPrintf(TRACE_SRC, TR_DIROPS, NL_CHECKED(20466));
    mpDestroy(pool);
    return nullptr;
  }
  tree->treePool = pool;
  tree->filePool = pool;
  tree->root = NewNode(tree, "");
  if (tree->root == nullptr) {
    trNlsLogPrintf(TRACE_SRC, TR_DIROPS, NL_CHECKED(20467));
    mpDestroy(pool);
    return nullptr;
  }
  tree->fsID = fsID;
  if (fsName != nullptr) {
    tree->fsName = mpStrDup(pool, fsName);
    if (tree->fsName == nullptr) trNlsLogPrintf(TRACE_SRC, TR_DIROPS, NL_CHECKED(20468));
  }
  return tree;
}

// The tree pool holds the tree; a pool a caller swapped in stays its own.
void dtDestroy(DirTree *tree) {
  if (tree == nullptr) return;
  if (subDirWalk.tree == tree) EndSubDirWalk();
  mpDestroy(tree->treePool);
}

// ---- Insertion -------------------------------------------------------------------------

int dtInsDir(DirTree *tree, const char *path, const Attrib *attrib, const ServerAttrib *extra) {
  DirNode *node = nullptr;
  if (PrivFindDir(tree, path, &node, CREATE_MODE, true) != RC_OK) return DT_FAILED;
  if (node->flags & DT_NODE_PRESENT) {
    if (extra == nullptr) return DT_ALREADY_PRESENT;
    if (node->extra == nullptr) {
      node->extra = static_cast<ServerAttrib *>(PoolAllocate(tree->filePool, DT_EXTRA_RECORD_SIZE));
      if (node->extra == nullptr) return DT_FAILED;
      *node->extra = *extra;
    } else if (memcmp(&extra->insertDate, &node->extra->insertDate, DT_EXTRA_DATE_SIZE) > 0) {
      *node->extra = *extra;
    }
    return RC_OK;
  }
  if (extra != nullptr) {
    ServerAttrib *copy = static_cast<ServerAttrib *>(PoolAllocate(tree->filePool, DT_EXTRA_RECORD_SIZE));
    if (copy == nullptr) return DT_FAILED;
    *copy = *extra;
    node->extra = copy;
  }
  if (attrib != nullptr) {
    node->attrib = *attrib;
    node->flags |= DT_NODE_PRESENT;
  } else {
    node->flags &= static_cast<uint8_t>(~DT_NODE_PRESENT);
  }
  return RC_OK;
}

int dtInsFile(DirTree *tree, const char *dirPath, const char *name, const Attrib *attrib) {
  if (dirPath == nullptr) dirPath = "";
  DirNode *node = tree->currentDirectory;
  if (tree->cachedPath == nullptr || node == nullptr || strcmp(tree->cachedPath, dirPath) != 0) {
    ClearCache(tree);
    if (PrivFindDir(tree, dirPath, &node, CREATE_MODE, true) != RC_OK) return DT_FAILED;
  }
  if (AddFN(tree, tree->filePool, &node->fileHead, &node->fileTail, name, attrib) != RC_OK) return DT_FAILED;
  return RC_OK;
}

// ---- Examining one level ---------------------------------------------------------------

// The walk takes over the current-directory field, so the lookup cache,
// which relies on it, is emptied first.
int dtStrtExam(DirTree *tree, const char *dirPath) {
  ClearCache(tree);
  tree->currentFile = nullptr;
  tree->currentFileDirectory = nullptr;
  if (dirPath == nullptr) {
    tree->currentDirectory = tree->root;
    return 1;
  }
  DirNode *node = nullptr;
  if (PrivFindDir(tree, dirPath, &node, FIND_MODE, false) != RC_OK) return 0;
  tree->currentDirectory = node->firstChild;
  tree->currentFile = node->fileHead;
  tree->currentFileDirectory = node;
  return 1;
}

const char *dtGetNext(DirTree *tree, int which, Attrib *attrib) {
  if (which == DT_NEXT_DIRECTORY) {
    DirNode *node = tree->currentDirectory;
    if (node == nullptr) return nullptr;
    if (attrib != nullptr) *attrib = node->attrib;
    tree->currentDirectory = node->nextSibling;
    return node->name;
  }
  if (which == DT_NEXT_FILE) {
    FileEntry *entry = tree->currentFile;
    if (entry == nullptr) return nullptr;
    if (attrib != nullptr) JoinAttrib(entry, attrib);
    tree->currentFile = entry->next;
    return entry->name;
  }
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20472));
  return nullptr;
}

int dtFindFile(DirTree *tree, const char *dirPath, const char *name, Attrib *attrib, kvBool_t useCache) {
  DirNode *node = nullptr;
  if (PrivFindDir(tree, dirPath, &node, FIND_MODE, useCache != bFalse) != RC_OK) return 0;
  FileEntry *entry = node->fileHead;
  if (node == tree->currentFileDirectory && tree->currentFile != nullptr &&
      CompareNames(name, tree->currentFile->name) > 0)
    entry = tree->currentFile->next;
  for (; entry != nullptr; entry = entry->next) {
    int order = CompareNames(name, entry->name);
    if (order < 0) break;
    if (order == 0) {
      tree->currentFile = entry;
      tree->currentFileDirectory = node;
      if (attrib != nullptr) JoinAttrib(entry, attrib);
      return 1;
    }
  }
  return 0;
}

void dtInitFindFile(DirTree *tree) {
  tree->currentDirectory = nullptr;
  tree->currentFile = nullptr;
  tree->currentFileDirectory = nullptr;
}

// ---- Walks ------------------------------------------------------------------------------

int dtWalk(DirTree *tree, const fileSpec_t *spec, dtWalkFunction_t function, void *context) {
  WalkPath path = {nullptr, 0, 0};
  int rc = AppendWalkPath(&path, spec->hl != nullptr ? spec->hl : "");
  if (rc == RC_OK) rc = AppendWalkPath(&path, spec->ll != nullptr ? spec->ll : "");
  DirNode *node = nullptr;
  if (rc == RC_OK) {
    rc = PrivFindDir(tree, path.text, &node, FIND_MODE, false);
    if (rc == LOOKUP_NOT_FOUND) {
      rc = RC_OK;
      node = nullptr;
    }
  }
  if (rc == RC_OK && node != nullptr) {
    fileSpec_t *copy = fmFileSpecDup(spec);
    if (copy == nullptr) {
      rc = RC_NO_MEMORY;
    } else {
      rc = PrivWalk(node, &path, copy, function, context);
      fmDeleteFileSpec(copy);
    }
  }
  KVO_FREE(path.text);
  return rc;
}

int dtGetSubDir(DirTree *tree, char *path, char *name, const Attrib **attrib, const ServerAttrib **extra, int *depth,
                int *lastSibling) {
  if (tree != nullptr) {
    int rc = StartSubDirWalk(tree);
    if (rc != RC_OK) return rc;
  }
  if (subDirWalk.tree == nullptr) return RC_END_OF_LIST;
  // 1. A used-up level moves on to the next sibling of a level above.
  DirNode *node = subDirWalk.stack[subDirWalk.index];
  if (node == nullptr && (node = PopToNextSibling()) == nullptr) {
    EndSubDirWalk();
    return RC_END_OF_LIST;
  }
  // The node's children need a stack entry below it and its name room in
  // the path buffer; a tree beyond either is refused.
  size_t nameLength = strlen(node->name);
  if (subDirWalk.index == 0 || subDirWalk.pathLength + nameLength >= DT_WALK_PATH_SIZE) {
    if (Trace[TR_DIROPS])
      trPrintf(TRACE_SRC, "dtGetSubDir: the directory '%s' below '%s' is too deep or its path too long\n",
               node->name, subDirWalk.path);
    EndSubDirWalk();
    return RC_PATH_TOO_LONG;
  }
  // 2. The node as seen from its parent.
  bool present = (node->flags & DT_NODE_PRESENT) != 0;
  if (path != nullptr) memcpy(path, subDirWalk.path, subDirWalk.pathLength + 1);
  if (name != nullptr) memcpy(name, node->name, nameLength + 1);
  if (attrib != nullptr) *attrib = present ? &node->attrib : nullptr;
  if (extra != nullptr) *extra = present ? node->extra : nullptr;
  // 3. Down to its children.
  memcpy(subDirWalk.path + subDirWalk.pathLength, node->name, nameLength + 1);
  subDirWalk.pathLength += nameLength;
  --subDirWalk.index;
  subDirWalk.stack[subDirWalk.index] = node->firstChild;
  if (depth != nullptr) *depth = WALK_DEPTH_BASE - subDirWalk.index;
  if (lastSibling != nullptr) *lastSibling = node->nextSibling == nullptr ? 1 : 0;
  return RC_OK;
}

namespace {

int PrivCountSubDirs(const DirNode *node) {
  int count = 1;
  for (const DirNode *child = node->firstChild; child != nullptr; child = child->nextSibling)
    count += PrivCountSubDirs(child);
  return count;
}

// One line per directory of the level and, after each, its sub-directories
// one level deeper.
void PrintThisAndSubDirs(const DirNode *first, int level) {
  for (const DirNode *node = first; node != nullptr; node = node->nextSibling) {
    size_t indent = 3 * static_cast<size_t>(level);
    size_t length = indent + strlen(node->name);
    if (length >= static_cast<size_t>(INT32_MAX)) return;
    char *line = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(length + 1)));
    if (line == nullptr) return;
    memset(line, ' ', indent);
    memcpy(line + indent, node->name, length - indent + 1);
    trPrintf(TRACE_SRC, "%s\n", line);
    KVO_FREE(line);
    PrintThisAndSubDirs(node->firstChild, level + 1);
  }
}

}  // namespace

int dtCountSubDirs(const DirTree *tree) { return PrivCountSubDirs(tree->root); }

int dtFindMissingDir(DirTree *tree, const char *path, char *prefix) {
  prefix[0] = '\0';
  if (path == nullptr || path[0] == '\0' || path[1] == '\0') return RC_OK;
  size_t length = strlen(path);
  char *work = CopyText(path, length);
  if (work == nullptr) return RC_NO_MEMORY;
  if (tree->useAltName) tree->altPath[0] = '\0';
  DirNode *node = tree->root;
  int rc = RC_OK;
  for (size_t position = 0; position < length && rc == RC_OK;) {
    size_t end = ComponentEnd(work, length, position);
    work[end] = '\0';
    DirNode *child = nullptr;
    int found = FindChild(tree, node, work + position, FIND_MODE, &child);
    if (found == RC_OK && (child->flags & DT_NODE_PRESENT)) {
      node = child;
      position = end;
      work[end] = path[end];
    } else if (found == RC_OK || found == LOOKUP_NOT_FOUND) {
      memcpy(prefix, path, end);
      prefix[end] = '\0';
      rc = RC_DIRECTORY_MISSING;
    } else {
      rc = found;
    }
  }
  KVO_FREE(work);
  return rc;
}

// ---- Settings --------------------------------------------------------------------------

int dtChgMemPool(DirTree *tree, int pool) {
  int previous = tree->filePool;
  tree->filePool = pool;
  return previous;
}

int dtSetCompare(int mode) {
  int previous = dtCompareMode;
  if (mode != DT_COMPARE_EXACT && mode != DT_COMPARE_IGNORE_CASE) {
    trNlsLogPrintf(TRACE_SRC, TR_DIROPS, NL_CHECKED(20478));
    return previous;
  }
  dtCompareMode = mode;
  return previous;
}

void dtSetUseAltName(DirTree *tree, uint32_t flag) { tree->useAltName = flag; }

int dtDirPath(DirTree *tree, const char **path) {
  if (tree->useAltName) *path = tree->altPath;
  else *path = tree->cachedPath != nullptr ? tree->cachedPath : "";
  return RC_OK;
}

void dtPrintDirTree(const DirTree *tree) { PrintThisAndSubDirs(tree->root, 0); }
