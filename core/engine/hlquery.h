// High-level queries for the backup engine and the front ends: the newest
// stored version of one directory object, a browse of the stored (or local)
// directories below a path, and the archive descriptions of a node, all
// limited by the process-wide to-date.
//
// A browse keeps one directory tree for the process (one browse at a time)
// from its first call to the next-call that returns 121 or an error; a new
// first call ends a browse left unfinished.
#pragma once

#include <cstdint>

#include "dates.h"
#include "fileio.h"
#include "filespec.h"
#include "qryresp.h"

struct Sess_o;
struct DirTree;
struct LinkedList_t;

enum { HL_BACKUP = 11, HL_ARCHIVE = 10 };

// The to-date: queries take only versions stored up to it. The date is not
// copied; the caller keeps it alive while it is set.
void hlSettoDate(const nfDate *date);
void hlResettoDate(void);

// The newest version of the directory named by spec (kind 11 backup
// versions, 10 archive copies). 0 with its attributes and server record;
// 0 with a zeroed server record when every answer lay after the to-date;
// 2 when the server matched nothing; or a query error. spec takes the
// names of the answers that were kept.
int hlQryOneObj(Sess_o *sess, int kind, fileSpec_t *spec, uint8_t objectState, const char *node, const char *owner,
                uint8_t flag, Attrib *attrib, ServerAttrib *server, const char *description);

// The next answer of a backup query (archive false) or an archive query:
// its names (QRY_NAME_BUFFER_SIZE bytes each), attributes and server
// record; the answer reader's result (0, 121 at the end, 2 nothing found).
int hlNextAnswer(Sess_o *sess, bool archive, char *hl, char *ll, Attrib *attrib, ServerAttrib *server);

// A reader's failure rc, returned after the rest of the answers was read
// when an answer could not be taken (136 on a verb that was not the list's
// end): the session's next query then gets its own answers, not the rest
// of this list. At the end of a list and on a closed connection there is
// nothing left to read.
int hlEndAnswersOnError(Sess_o *sess, int rc);

// Whether a server record from hlQryOneObj names a version (all zero: none).
bool hlIsHeld(const ServerAttrib *server);

// ---- Browsing the stored directories ------------------------------------------

// Fills tree with the stored directories below path (kind 11 backup
// versions in the given state and at the point in time, 10 archive copies),
// each with its attributes and server record; for a different owner or
// node, and for archive copies, also the directories known only through the
// objects below them. 0; 2 when backup versions taken that way found
// nothing at all; or a query error.
int hlGetServSubDir(DirTree *tree, Sess_o *sess, int kind, uint32_t fsID, const char *path, uint8_t objectState,
                    const char *node, const char *owner, const nfDate *pointInTime);

// Starts a browse: makes the process's tree for the file space, fills it,
// adds the file space's root object (backup versions at "/" or ""), and
// hands out the first directory as dtGetSubDir does (dirPath and name hold
// DT_WALK_PATH_SIZE bytes) with the number of entries. 121 when the tree is
// empty, 102 when memory runs out, or a query error; on every error the tree
// is gone.
int hlGetFirstServSubDir(Sess_o *sess, int kind, uint32_t fsID, uint8_t objectState, const char *path, char *dirPath,
                         char *name, const Attrib **attrib, const ServerAttrib **server, int *depth,
                         int *lastSibling, int *count, const char *node, const char *owner,
                         const nfDate *pointInTime);
// The next directory of the browse; 121 at the end, when the tree is
// destroyed (also on an error, and when no browse is under way).
int hlGetNextServSubDir(char *dirPath, char *name, const Attrib **attrib, const ServerAttrib **server, int *depth,
                        int *lastSibling);

// ---- Archive descriptions ----------------------------------------------------------

// One archive description of the node, in the caller's pool.
struct hlDescriptionRecord {
  char *description;
  char *owner;
  uint32_t value;
  char *secondText;
  nfDate date;
  uint8_t byte;
};

// Adds one record per matching description at the bottom of list. 0 (also
// when none matched); 906 when the server lacks the function; 907 when the
// server asked to go on and confirmMode was not 1; 102 when memory runs
// out; or a query error.
int hlQryUniqueArchDescr(Sess_o *sess, LinkedList_t *list, int pool, const char *pattern, const char *node,
                         const char *owner, int confirmMode);
// *unique becomes 1 when no archive of the node carries a matching
// description, else it stays 0; results as hlQryUniqueArchDescr.
int hlIsDescriptionUnique(Sess_o *sess, const char *pattern, const char *node, const char *owner, int confirmMode,
                          uint32_t *unique);

// ---- Browsing the local directories -----------------------------------------------

// Fills tree with every directory below the specification's directory
// (fs + hl; the low-level name is not used), each with its local attributes,
// under paths relative to the file space. 0; 128 when a path would pass
// 1023 bytes; 102 when memory runs out; a sub-directory that cannot be read
// (105, 106) is passed over, any other error is logged and ends the walk.
int hlGetClntSubDir(DirTree *tree, fileSpec_t *spec);
// Starts a local browse as hlGetFirstServSubDir does, the specification's
// directory itself added with its local attributes.
int hlGetFirstClntSubDir(fileSpec_t *spec, char *dirPath, char *name, const Attrib **attrib, int *depth,
                         int *lastSibling, int *count);
int hlGetNextClntSubDir(char *dirPath, char *name, const Attrib **attrib, int *depth, int *lastSibling);
