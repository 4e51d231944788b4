// Operand and path parsing: backup, restore and destination operands become
// file specifications (file space, high-level and low-level name), split at
// the longest file space the local mount table or the server's table knows.
// With them: the path canonicalisation, a path-component iterator, the
// growth of an operand array and the pre-scan of a command line for the
// options that are needed before the options files are read.
#pragma once

#include <cstdint>

#include "corrtable.h"
#include "filespec.h"

struct Sess_o;

enum {
  PS_PATH_SIZE = 1024,          // a path of 1023 characters and its terminator
  PS_CWD_SIZE = 1025,           // the working directory buffer
  PS_NAME_MAX = 256,            // the longest low-level name or path component
  PS_PARSING_SPACE_STEP = 20,   // operand array growth
};

// New file specifications, or NULL for any failure (no memory, the working
// directory unreadable, a path longer than 1023 characters, a name too
// long, wildcards where they are not allowed, "{" without "}").
fileSpec_t *parseBackOperand(const char *operand);
// fsName (PS_PATH_SIZE bytes) receives the server file space's name; the
// specification gets its file-space id from the table.
fileSpec_t *parseRestOperand(const char *operand, const char *nodeName, char *fsName, corrSTable_t *table,
                             Sess_o *sess);
fileSpec_t *parseDestOperand(const fileSpec_t *source, const char *destination);

// Splits path at the longest local file space (mount directories of the
// local, remote and optical kinds) and sets the volume's file space. fs and
// rest hold at least strlen(path) + 1 bytes.
int psParseLocalFS(const char *path, char *fs, char *rest, volSpec *volume);
// Splits name, edited in place, at a braced or known server file space.
// fsName, fsForPath and rest hold at least strlen(name) + 1 bytes. 0, or
// -1 for "{" without "}".
int psParseServerFS(volSpec *volume, Sess_o *sess, corrSTable_t *table, const char *nodeName, char *name,
                    char *fsName, char *fsForPath, char *rest);

// Makes path canonical in place: empty and "." components dropped, ".."
// removing the component before it, up to three leading delimiters and a
// trailing one kept. Returns path.
char *DoCanon(char *path, char delimiter);

// The state of parsePath.
struct psPathIterator {
  char path[PS_PATH_SIZE];
  char component[PS_PATH_SIZE];
  uint32_t cursor;
  char delimiter;
};
// With a path: starts the iteration (its first character is the
// delimiter) and returns NULL. With NULL: the next component with its
// leading delimiter, or NULL at the end. A path that does not fit the
// state ends at once.
const char *parsePath(psPathIterator *state, const char *path);

// Grows an operand array by PS_PARSING_SPACE_STEP entries when the count
// has reached the capacity. 0, or 102 (the array freed, the count 0).
int getParsingSpace(char ***array, int *count, int *capacity);

// A row of a pre-scan table; the table ends with a row without keyword.
// The values are copies the caller frees with KVO_FREE.
struct clPreScanRow {
  const char *keyword;
  char *value;
  uint16_t minimum;
};
// Stores the value of every "-keyword=value" of the command line whose
// keyword abbreviates a row. 0; 1 for a quote error (message 1125); 102.
int clPreScan(clPreScanRow *table, const char *commandLine);

// Splits "server<d>share<d>rest" at the delimiter d ('/'), lower-casing
// server and share. server and share hold at least strlen(name) + 1 bytes.
// 0, or -1 when the name has no share.
int parseUncName(const char *name, char *server, char *share, char *rest);

// 0: names on this platform are case-sensitive.
int psIsFSCaseInsensitive(const char *fs);
