// The directory tree: an in-memory copy of the directories of one file space
// (as the server stores them, or as the engine has made sure they exist),
// each with its attribute record, and per directory a list of files.
//
// Children of a directory and the entries of a file list are kept in
// ascending order of name, so that a sorted local listing can be merged with
// one tree level in a single pass. Names arriving in ascending order (as the
// server answers a query) are appended in constant time through each
// directory's shortcut fields; a file list is appended at its tail.
//
// A node's name is its path component with the leading delimiter ("/usr"),
// so that joining the names from the root gives the path; the root's name is
// empty. The tree holds names exactly as they were given: it is an index of
// names and never touches the local file system. Code that turns these names
// into local paths checks them where it builds the path.
//
// Everything lives in memory pools: the tree, its nodes and cached strings in
// the tree's own pool; file entries, extra records and the walk buffers in
// the file pool, which is the tree pool unless dtChgMemPool swaps another in.
// Nothing is freed piece by piece.
#pragma once

#include <cstdint>

#include "fileio.h"
#include "filespec.h"
#include "kvtypes.h"
#include "qryresp.h"

enum {
  DT_POOL_CHUNK_KB = 32,
  DT_ALT_PATH_SIZE = 1024,       // the alternate path buffer, NUL included
  DT_EXTRA_RECORD_SIZE = sizeof(ServerAttrib),  // the server's record of a stored directory
  DT_EXTRA_DATE_OFFSET = offsetof(ServerAttrib, insertDate),  // its insertion date, compared byte by byte
  DT_EXTRA_DATE_SIZE = sizeof(nfDate),
  DT_WALK_STACK_SIZE = 512,      // node pointers of the dtGetSubDir walk
  DT_WALK_PATH_SIZE = 1280,      // the walk's path buffer, NUL included
  DT_NODE_PRESENT = 0x01,        // flag bit: attributes present, the directory exists
};

// Comparison modes of dtSetCompare.
enum { DT_COMPARE_EXACT = 1, DT_COMPARE_IGNORE_CASE = 2 };

// Selectors of dtGetNext.
enum { DT_NEXT_DIRECTORY = 1, DT_NEXT_FILE = 2 };

// Results of dtInsDir and of the lookups.
enum {
  DT_FAILED = -1,        // memory ran out
  DT_ALREADY_PRESENT = 1, // dtInsDir: the node was present and kept its attributes
};

// A file's attributes are kept in two parts: the fields that tell one
// object from another, in the entry itself, and the rest (class and copy
// group, kinds, levels, flags, access-control and device words), which most
// files of a tree share, interned once per tree in the tree pool. Reading an
// entry joins the two into the very record that was stored, so every
// comparison sees what it would see in a full copy, at about half the
// memory per file.
struct FileOwnAttrib {
  kvUint64_t size;
  kvUint64_t allocatedSize;
  uint32_t inode;
  uint32_t mode;
  uint32_t owner;
  uint32_t group;
  uint32_t modificationTime;
  uint32_t changeTime;
  uint32_t accessTime;
  uint32_t bindingWord;
  uint16_t bindingHalfWord;
  uint8_t bindingByte;
};

struct FileEntry {
  FileEntry *next;
  const Attrib *shared;  // the shared part (own fields cleared); NULL: all zero
  FileOwnAttrib own;
  char name[1];  // NUL-terminated; the entry is allocated with room for the name
};

struct DirNode {
  DirNode *nextSibling;
  DirNode *firstChild;
  DirNode *lastChild;
  DirNode *childBeforeLast;
  DirNode *lastFound;          // last child found or inserted
  DirNode *beforeLastFound;    // the child before it
  const char *lastFoundName;
  const char *lastChildName;
  FileEntry *fileHead;
  FileEntry *fileTail;
  Attrib attrib;
  ServerAttrib *extra;         // in the file pool, or NULL
  uint8_t flags;               // DT_NODE_PRESENT
  char name[1];                // NUL-terminated; allocated with room for the name
};

struct DirTree {
  DirNode *root;
  int filePool;
  int treePool;
  DirNode *currentDirectory;
  FileEntry *currentFile;
  char *cachedPath;            // NULL when the cache is empty
  DirNode *cachedParent;
  uint32_t fsID;
  char *fsName;
  uint32_t useAltName;
  char altPath[DT_ALT_PATH_SIZE];
  char *cachedPathBuffer;      // the cached path's storage, reused while large enough
  int32_t cachedPathSize;      // its size in bytes
  DirNode *currentFileDirectory;  // the directory whose list holds currentFile
  const Attrib **sharedTable;  // the interned shared parts, open addressing; in the tree pool
  uint32_t sharedSize;         // slots, a power of two (0 before the first file)
  uint32_t sharedCount;
  const Attrib *lastShared;    // the part the last file took
};

// Called by dtWalk for every file and directory below the walked directory:
// the specification names the object (path = its directory, name = its
// name); a non-zero result stops the walk and is returned.
typedef int (*dtWalkFunction_t)(void *context, fileSpec_t *spec, Attrib *attrib);

DirTree *dtCreate(uint32_t fsID, const char *fsName);
void dtDestroy(DirTree *tree);

// 0; 1 when the node was present already and no extra record is given;
// -1 when memory runs out (or, in alternate-name mode, the alternate path
// would pass its buffer).
int dtInsDir(DirTree *tree, const char *path, const Attrib *attrib, const ServerAttrib *extra);
// 0, or -1 as for dtInsDir.
int dtInsFile(DirTree *tree, const char *dirPath, const char *name, const Attrib *attrib);

// 1 when the level is ready to be handed out, 0 when the path is not in the tree.
int dtStrtExam(DirTree *tree, const char *dirPath);
// The name of the current entry (its attributes copied out), NULL at the end.
const char *dtGetNext(DirTree *tree, int which, Attrib *attrib);

// 1 with the attributes when the directory holds the file, else 0.
int dtFindFile(DirTree *tree, const char *dirPath, const char *name, Attrib *attrib, kvBool_t useCache);
// Clears the tree's two cursor words (current directory and current file).
void dtInitFindFile(DirTree *tree);

int dtWalk(DirTree *tree, const fileSpec_t *spec, dtWalkFunction_t function, void *context);

// Pre-order walk over all directories: a tree starts a walk, NULL continues
// it. path and name receive copies and must hold DT_WALK_PATH_SIZE bytes;
// attrib and extra (each may be NULL) receive pointers into the tree, NULL
// for a directory not marked present. 0 per directory, 121 at the end, 102
// when the walk buffers cannot be allocated, 128 when the next directory is
// nested deeper than the walk's stack or its path would not fit the walk's
// buffer (the walk then ends).
int dtGetSubDir(DirTree *tree, char *path, char *name, const Attrib **attrib, const ServerAttrib **extra, int *depth,
                int *lastSibling);

int dtCountSubDirs(const DirTree *tree);
// 105 with the prefix up to and including the first directory of the path
// that is missing or not present; 0 with an empty prefix when all are
// present. prefix must hold strlen(path) + 1 bytes.
int dtFindMissingDir(DirTree *tree, const char *path, char *prefix);

int dtChgMemPool(DirTree *tree, int pool);
int dtSetCompare(int mode);
void dtSetUseAltName(DirTree *tree, uint32_t flag);
// The alternate path in alternate-name mode, else the cached path ("" when
// none); 0.
int dtDirPath(DirTree *tree, const char **path);
void dtPrintDirTree(const DirTree *tree);
