// Replacing a file through a temporary file beside it.
//
// A writer creates a fresh temporary in the file's directory, named after
// the file with "." and eight random letters or digits and the writer's
// ending (which keeps its names apart from files a user keeps beside a
// file in his own directory, such as "name.original"), holds an exclusive
// lock on it for as long as it is open, and renames it over the file once
// it is complete, so that a crash or a full disk never loses the old
// content. A temporary whose lock can be taken was left by a writer killed
// mid-way; the next writer removes it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>

// Characters of the random part of a temporary name.
constexpr int KV_TEMPORARY_SUFFIX_LENGTH = 8;
// kvRemoveStaleTemporaries without a second owner.
constexpr uid_t KV_NO_OTHER_OWNER = static_cast<uid_t>(-1);

// The ending of the temporaries of files in a directory of the system's
// own, where no user keeps files of his own.
constexpr const char *KV_TEMPORARY_NO_ENDING = "";

// Bytes a temporary name of path with ending takes, terminator included.
inline size_t kvTemporaryNameSize(const char *path, const char *ending) {
  return strlen(path) + 1 + KV_TEMPORARY_SUFFIX_LENGTH + strlen(ending) + 1;
}

// The directory part of path (up to and without its last "/") in a tracked
// copy; "/" for a file in the root directory, "." for a bare name; NULL
// without memory.
char *kvDirectoryOf(const char *path);
// The file name behind the path's last "/".
const char *kvFileNameOf(const char *path);

// Removes what writers of path killed mid-way left behind: the temporaries
// with ending beside it that are regular files of the effective user (or
// of otherOwner, unless KV_NO_OTHER_OWNER) and whose lock can be taken. A
// temporary of a live writer stays.
void kvRemoveStaleTemporaries(const char *path, const char *ending, uid_t otherOwner);
// Creates a fresh temporary with ending beside path, mode 0600, never
// through a link, locked for as long as it is open; its descriptor, or -1.
// The name goes to name (kvTemporaryNameSize(path, ending) bytes).
int kvCreateTemporary(const char *path, const char *ending, char *name);
