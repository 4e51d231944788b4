// File specifications, volume specifications, the file subsystem record and
// the case maps.
#include "filespec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "mempool.h"
#include "mounttab.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "operands.h"
#include "trace.h"

// Process-wide record shared by the cluster queries near the end. FileSubsystemInit zeroes it and
// must run before them, or they answer from whatever SetClusterEnabledFlag or nothing has stored.
fileSubsystem_t fileSubsystem;

namespace {

// Which cached names a setter makes stale.
enum {
  // The values are bits, so one setter can drop several names at once. The full path is built
  // without ll, which is why a change of ll alone needs FM_STALE_NAMES and not FM_STALE_ALL.
  FM_STALE_NONE = 0,
  FM_STALE_FULL_NAME = 1,
  FM_STALE_FULL_PATH = 2,
  FM_STALE_NTW_NAME = 4,
  FM_STALE_NAMES = FM_STALE_FULL_NAME | FM_STALE_NTW_NAME,
  FM_STALE_ALL = FM_STALE_FULL_NAME | FM_STALE_FULL_PATH | FM_STALE_NTW_NAME,
};

// Only the flags are cleared. The old text stays in the pool, so a pointer obtained earlier
// remains readable until the pool is destroyed, but it shows the old name. The matching getter
// builds a new string on its next call.
void fmInvalidate(fileSpec_t *spec, int which) {
  if (which & FM_STALE_FULL_NAME) spec->fullNameValid = 0;
  if (which & FM_STALE_FULL_PATH) spec->fullPathValid = 0;
  if (which & FM_STALE_NTW_NAME) spec->ntwFullNameValid = 0;
}

// A copy of text (NULL: the empty string) in the pool; NULL without memory.
char *fmPoolString(int pool, const char *text) { return mpStrDup(pool, text != nullptr ? text : ""); }

// Replaces *field by a pool copy of text: 0, or 102 without memory.
int fmStoreString(int pool, char **field, const char *text) {
  char *copy = fmPoolString(pool, text);
  if (copy == nullptr) return RC_NO_MEMORY;
  *field = copy;
  return RC_OK;
}

// The specification is tested first because callers pass a NULL field along with a NULL spec. The
// cached names are dropped only after the new text is stored, so a failed allocation leaves both
// the part and the names built from it as they were. The pool need not be the specification's own,
// but then it has to live as long as the field is used.
int fmSetStringPart(int pool, fileSpec_t *spec, char **field, const char *text, int stale) {
  if (spec == nullptr) return RC_BAD_PARAMETER;
  int rc = fmStoreString(pool, field, text);
  if (rc == RC_OK) fmInvalidate(spec, stale);
  return rc;
}

// A pool copy of the first length bytes of text (NULL: the empty string).
int fmStoreCounted(int pool, char **field, const char *text, int length) {
  // A zero or negative length also gives the empty string, so the copy below works with a positive
  // length.
  if (text == nullptr || length <= 0) return fmStoreString(pool, field, "");
  char *copy = static_cast<char *>(mpAlloc(pool, length + 1));
  if (copy == nullptr) return RC_NO_MEMORY;
  // Exactly length bytes are read, so text needs no terminator, but it must really hold that many
  // bytes.
  std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  *field = copy;
  return RC_OK;
}

void fmSetDelimiterText(char *text, char delimiter) {
  text[0] = delimiter;
  text[1] = '\0';
}

// The field has three bytes: at most two characters of text and the terminator left by the memset.
// "::" is kept whole, "/" leaves two zero bytes, and NULL gives an empty delimiter.
void fmCopyVolDelimiter(char *field, const char *text) {
  std::memset(field, 0, 3);
  for (int i = 0; text != nullptr && i < 2 && text[i] != '\0'; ++i) field[i] = text[i];
}

// Ends the process when a specification's pool cannot be made.
int fmCreatePoolOrExit(int chunkKB) {
  int pool = mpCreate(chunkKB);
  if (pool == MEMPOOL_INVALID) {
    nlfprintf(stderr, NL_CHECKED(FM_MSG_NO_POOL));
    std::exit(-1);
  }
  return pool;
}

// The cast to unsigned char keeps bytes above 127 from reaching the conversion as negative
// numbers.
char fmUpperLetter(char letter) { return static_cast<char>(nls.str.toUpper(static_cast<unsigned char>(letter))); }

// ---- Name joining ------------------------------------------------------------

// The file-space part of a name: the file space, or the drive letter and ':'
// for a local file space with a drive letter.
void fmFileSpacePart(const fileSpec_t *spec, const char **text, size_t *length, char driveText[3]) {
  // For drive letter C the part is "C:" with length 2, written into the caller's driveText. The
  // returned pointer then refers to that buffer, so the caller must keep it alive while it uses
  // the part.
  if (spec->fsIsLocal && spec->driveLetter != '\0') {
    driveText[0] = spec->driveLetter;
    driveText[1] = ':';
    driveText[2] = '\0';
    *text = driveText;
    *length = 2;
  } else {
    *text = spec->fs;
    *length = std::strlen(spec->fs);
  }
}

// An empty prefix counts as no match. Comparing zero characters would otherwise succeed for every
// text.
bool fmBeginsWith(const char *text, const char *prefix) {
  return prefix[0] != '\0' && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the file space takes part in the full name (step 2).
bool fmFileSpaceInName(const fileSpec_t *spec) {
  // With file space "/" and hl "/usr" the answer is no, as hl already brings the delimiter and
  // joining both would give "//usr". With file space "/home" the answer is yes whatever hl holds.
  const char *delimiter = spec->dirDelimiterText;
  if (std::strcmp(spec->fs, delimiter) != 0) return true;
  if (!fmBeginsWith(spec->hl, delimiter)) return true;
  return spec->hl[0] == '\0' && spec->ll[0] == '\0';
}

// Whether the file space takes part in the full path: decided on hl alone.
bool fmFileSpaceInPath(const fileSpec_t *spec) {
  // Differs from fmFileSpaceInName in never looking at ll, since the full path ends with hl.
  const char *delimiter = spec->dirDelimiterText;
  return std::strcmp(spec->fs, delimiter) != 0 || !fmBeginsWith(spec->hl, delimiter);
}

// Steps 4 and 5 with the lengths known: the file-space part (prefix), then
// hl and ll behind it; a prefix that is the delimiter alone gives way to
// hl, or to ll when hl is empty, and stays only when both are.
void fmJoinNames(const fileSpec_t *spec, char *result, const char *prefix, size_t prefixLength, size_t hlLength,
                 size_t llLength) {
  // The caller provides room for all three parts and the terminator, and passes lengths that match
  // the strings. A file space left out arrives as an empty prefix, which differs in length from a
  // one-character delimiter and so takes the first branch, giving hl and ll alone. "/home",
  // "/user" and "/a" become "/home/user/a".
  const char *delimiter = spec->dirDelimiterText;
  size_t delimiterLength = std::strlen(delimiter);
  char *end = result;
  if (prefixLength != delimiterLength || std::memcmp(prefix, delimiter, prefixLength) != 0) {
    std::memcpy(end, prefix, prefixLength);
    end += prefixLength;
    std::memcpy(end, spec->hl, hlLength);
    end += hlLength;
    std::memcpy(end, spec->ll, llLength);
    end += llLength;
  } else if (hlLength == 0 && llLength != 0) {
    // File space "/" with an empty hl and ll "/etc" gives "/etc" and not "//etc".
    std::memcpy(end, spec->ll, llLength);
    end += llLength;
  } else if (hlLength != 0) {
    std::memcpy(end, spec->hl, hlLength);
    end += hlLength;
    std::memcpy(end, spec->ll, llLength);
    end += llLength;
  } else {
    // Nothing but the root is named, so the delimiter itself is the result. Without this branch
    // the name would be empty.
    std::memcpy(end, prefix, prefixLength);
    end += prefixLength;
  }
  *end = '\0';
}

// ---- Copies -----------------------------------------------------------------

// Every cached name of spec, valid or not, with its flag (a duplicate keeps
// them all; fmMPCopyFileSpec takes the valid ones itself).
int fmCopyCachedNames(int pool, fileSpec_t *copy, const fileSpec_t *spec) {
  // Each row pairs a string with its valid flag so that the two are copied together. A stale text
  // copied with a cleared flag is harmless, as the getters test the flag before they use the text.
  struct {
    char **to;
    uint32_t *toValid;
    const char *from;
    uint32_t fromValid;
  } names[] = {
      {&copy->fullName, &copy->fullNameValid, spec->fullName, spec->fullNameValid},
      {&copy->fullPath, &copy->fullPathValid, spec->fullPath, spec->fullPathValid},
      {&copy->ntwFullName, &copy->ntwFullNameValid, spec->ntwFullName, spec->ntwFullNameValid},
  };
  for (auto &entry : names) {
    // A failure leaves the copy half done. The caller has to discard it, as fmFileSpecDup does by
    // destroying the pool.
    if (fmStoreString(pool, entry.to, entry.from) != RC_OK) return RC_NO_MEMORY;
    *entry.toValid = entry.fromValid;
  }
  return RC_OK;
}

// The correlation entry, mount entries and remote server are copied as pointers, so both
// specifications refer to the same objects. The strings and their valid flags are handled by the
// callers, and the dotted-name flag and recorded size are added by fmFileSpecDup alone.
void fmCopyScalars(fileSpec_t *copy, const fileSpec_t *spec) {
  copy->fsID = spec->fsID;
  std::memcpy(copy->volDelimiter, spec->volDelimiter, sizeof copy->volDelimiter);
  copy->connection = spec->connection;
  copy->tsaType = spec->tsaType;
  copy->nameSpace = spec->nameSpace;
  copy->dirDelimiter = spec->dirDelimiter;
  std::memcpy(copy->dirDelimiterText, spec->dirDelimiterText, sizeof copy->dirDelimiterText);
  copy->srvDelimiter = spec->srvDelimiter;
  std::memcpy(copy->srvDelimiterText, spec->srvDelimiterText, sizeof copy->srvDelimiterText);
  copy->corrEntry = spec->corrEntry;
  copy->mountEntries = spec->mountEntries;
  copy->callerWord = spec->callerWord;
  copy->callerWord1 = spec->callerWord1;
  copy->callerWord2 = spec->callerWord2;
  copy->remoteServer = spec->remoteServer;
  copy->driveLetter = spec->driveLetter;
  copy->fsIsUncName = spec->fsIsUncName;
  copy->fsIsLocal = spec->fsIsLocal;
  copy->fnIsRoot = spec->fnIsRoot;
  copy->longNameInfo = spec->longNameInfo;
  copy->serverNameSpace = spec->serverNameSpace;
  copy->useAltName = spec->useAltName;
  copy->doRename = spec->doRename;
  copy->renameToNameSpace = spec->renameToNameSpace;
}

// ---- Case maps ------------------------------------------------------------

// The next letter position of a case map: byte and bit.
struct fmCaseCursor {
  // Position of the next letter's bit, bit running from 0 to 7. UpperCase and MixCase both start
  // at byte 0, bit 2 and must step alike, or the bits would be applied to the wrong letters.
  int byte;
  int bit;
};

// The next byte is cleared as soon as the current one is full, even if no letter follows. A map
// being written therefore needs 1 + (letters + 2) / 8 bytes: five letters fit in one byte, while
// six fill it and touch a second. The reader passes NULL so that its map is left unchanged.
void fmCaseAdvance(fmCaseCursor *cursor, unsigned char *map) {
  if (++cursor->bit == 8) {
    cursor->bit = 0;
    ++cursor->byte;
    if (map != nullptr) map[cursor->byte] = 0;
  }
}

}  // namespace

// ---- Creation, copy and release ---------------------------------------------

fileSpec_t *fmMPNewFileSpec(int pool, const char *aggregateName, const char *fs, const char *hl,
                            const char *ll) {
  // The record and its strings all come from the given pool and are not freed one by one. When an
  // allocation fails, the pieces already taken stay in the pool until its owner destroys it.
  if (pool == MEMPOOL_INVALID) return nullptr;
  auto *spec = static_cast<fileSpec_t *>(mpAlloc(pool, sizeof(fileSpec_t)));
  if (spec == nullptr) return nullptr;
  // Zeroing also clears the three valid flags, so the first call of each name getter builds its
  // name instead of returning the empty placeholder.
  std::memset(spec, 0, sizeof *spec);
  spec->pool = pool;
  spec->dirDelimiter = '/';
  fmSetDelimiterText(spec->dirDelimiterText, '/');
  fmCopyVolDelimiter(spec->volDelimiter, "/");
  spec->srvDelimiter = '\\';
  fmSetDelimiterText(spec->srvDelimiterText, '\\');
  spec->tsaType = FM_TSA_NONE;
  spec->nameSpace = FM_NAMESPACE_NONE;
  // These fields get an empty string instead of NULL because the name builders call strlen and
  // strcat on the parts without testing the pointers.
  char **empties[] = {&spec->volume,      &spec->serverName,  &spec->targetService,
                      &spec->fullName,    &spec->ntwFullName, &spec->fullPath,
                      &spec->altPathName, &spec->altFileName, &spec->newPathName,
                      &spec->newFileName};
  for (char **field : empties)
    if (fmStoreString(pool, field, "") != RC_OK) return nullptr;
  if (fmStoreString(pool, &spec->aggregateName, aggregateName) != RC_OK ||
      fmStoreString(pool, &spec->fs, fs) != RC_OK || fmStoreString(pool, &spec->hl, hl) != RC_OK ||
      fmStoreString(pool, &spec->ll, ll) != RC_OK)
    return nullptr;
  return spec;
}

// The specification lives in a pool of its own, which also holds the record itself. Destroying
// that pool is therefore the whole release, both here on failure and in fmDeleteFileSpec.
fileSpec_t *fmNewFileSpec(const char *fs, const char *hl, const char *ll) {
  int pool = fmCreatePoolOrExit(FM_POOL_CHUNK_KB);
  fileSpec_t *spec = fmMPNewFileSpec(pool, nullptr, fs, hl, ll);
  if (spec == nullptr) mpDestroy(pool);
  return spec;
}

// The entire pool goes, not just this record. For a specification made in a shared pool by
// fmMPNewFileSpec, or one that has copies from fmCopyFileSpec, everything else in that pool
// becomes invalid too.
void fmDeleteFileSpec(fileSpec_t *spec) {
  if (spec != nullptr) mpDestroy(spec->pool);
}

// The copy is made in one pool piece: the record, then every string that is
// not empty (the cached names only while they are valid), each with its
// terminator. Empty and missing strings, and the cached names that are not
// valid, are the pool's empty string, as a pool copy of "" always is.
fileSpec_t *fmMPCopyFileSpec(int pool, const fileSpec_t *spec) {
  if (spec == nullptr || pool == MEMPOOL_INVALID) return nullptr;
  // Each row names a target field through a pointer to member, so one pass can measure the strings
  // and a second can place them. A stale cached name is entered as NULL and ends up as the empty
  // string.
  struct {
    char *fileSpec_t::*field;
    const char *from;
    size_t length;
  } strings[] = {
      {&fileSpec_t::aggregateName, spec->aggregateName, 0},
      {&fileSpec_t::fs, spec->fs, 0},
      {&fileSpec_t::hl, spec->hl, 0},
      {&fileSpec_t::ll, spec->ll, 0},
      {&fileSpec_t::volume, spec->volume, 0},
      {&fileSpec_t::serverName, spec->serverName, 0},
      {&fileSpec_t::targetService, spec->targetService, 0},
      {&fileSpec_t::altPathName, spec->altPathName, 0},
      {&fileSpec_t::altFileName, spec->altFileName, 0},
      {&fileSpec_t::newPathName, spec->newPathName, 0},
      {&fileSpec_t::newFileName, spec->newFileName, 0},
      {&fileSpec_t::fullName, spec->fullNameValid ? spec->fullName : nullptr, 0},
      {&fileSpec_t::fullPath, spec->fullPathValid ? spec->fullPath : nullptr, 0},
      {&fileSpec_t::ntwFullName, spec->ntwFullNameValid ? spec->ntwFullName : nullptr, 0},
  };
  // Each non-empty string adds its length and a terminator: "/home" and "/a" add 6 and 3 bytes, an
  // empty hl adds nothing. The second pass has to place exactly the strings counted here, or it
  // would run past the piece.
  size_t total = sizeof(fileSpec_t);
  for (auto &entry : strings) {
    entry.length = entry.from != nullptr ? std::strlen(entry.from) : 0;
    if (entry.length != 0) total += entry.length + 1;
  }
  // The pool takes a 32-bit size, so a larger sum is refused before the cast could cut it short.
  if (total > INT32_MAX) return nullptr;
  // All fields without text share this one string. Code that gives such a field a value must
  // replace the pointer and not write through it.
  char *empty = mpStrDup(pool, "");
  auto *piece = static_cast<char *>(mpAlloc(pool, static_cast<int32_t>(total)));
  if (piece == nullptr) return nullptr;
  auto *copy = reinterpret_cast<fileSpec_t *>(piece);
  std::memset(copy, 0, sizeof *copy);
  copy->pool = pool;
  // The strings follow the record directly, which is possible because characters need no
  // alignment.
  char *next = piece + sizeof(fileSpec_t);
  for (const auto &entry : strings) {
    char *text = empty;
    if (entry.length != 0) {
      text = next;
      std::memcpy(text, entry.from, entry.length + 1);
      next += entry.length + 1;
    }
    copy->*entry.field = text;
  }
  // The flags can be taken over unchanged: where one is set, the cached text was copied above, and
  // where it is clear, the empty string is not used.
  copy->fullNameValid = spec->fullNameValid;
  copy->fullPathValid = spec->fullPathValid;
  copy->ntwFullNameValid = spec->ntwFullNameValid;
  fmCopyScalars(copy, spec);
  return copy;
}

// The copy shares the source's pool and therefore its lifetime. Passing either one to
// fmDeleteFileSpec ends both; fmFileSpecDup gives a copy that can be released separately.
fileSpec_t *fmCopyFileSpec(const fileSpec_t *spec) {
  if (spec == nullptr) return nullptr;
  return fmMPCopyFileSpec(spec->pool, spec);
}

// The duplicate has its own pool and is released with fmDeleteFileSpec, independently of the
// source. It also carries the stale cached names and the recorded size, which the plain copy
// leaves out.
fileSpec_t *fmFileSpecDup(const fileSpec_t *spec) {
  if (spec == nullptr) return nullptr;
  int pool = fmCreatePoolOrExit(FM_POOL_CHUNK_KB);
  fileSpec_t *copy = fmMPCopyFileSpec(pool, spec);
  if (copy == nullptr || fmCopyCachedNames(pool, copy, spec) != RC_OK) {
    mpDestroy(pool);
    return nullptr;
  }
  copy->dottedName = spec->dottedName;
  copy->sizeRecorded = spec->sizeRecorded;
  copy->recordedSize = spec->recordedSize;
  return copy;
}

// ---- Name building ------------------------------------------------------------

char *fmGetFullName(fileSpec_t *spec) {
  // The result belongs to the specification's pool and must not be freed by the caller. Every
  // rebuild takes new pool memory, so alternating setters and this call makes the pool grow until
  // it is destroyed.
  if (spec == nullptr) return nullptr;
  // 1. The cached name while it is current.
  if (spec->fullNameValid) return spec->fullName;
  // 2. Whether the file space takes part.
  bool withFileSpace = fmFileSpaceInName(spec);
  // 3. Room for the file-space part, hl, ll and the terminator.
  char driveText[3];
  // fsPart may point into driveText, so both have to stay in scope until the names are joined.
  const char *fsPart;
  size_t fsLength;
  fmFileSpacePart(spec, &fsPart, &fsLength, driveText);
  // Every length is taken once: the name is built for each entry a
  // listing reads.
  size_t hlLength = std::strlen(spec->hl);
  size_t llLength = std::strlen(spec->ll);
  // This is an upper bound, since the file space is counted even when it is left out. "/home",
  // "/user" and "/a" need 5 + 5 + 2 + 1 = 13 bytes; the colon name space reserves one more.
  size_t length = fsLength + (spec->nameSpace == FM_NAMESPACE_COLON ? 1 : 0) + hlLength + llLength + 1;
  auto *result = static_cast<char *>(mpAlloc(spec->pool, static_cast<int32_t>(length)));
  if (result == nullptr) return nullptr;
  // 4. and 5. The file-space part, then hl and ll.
  fmJoinNames(spec, result, withFileSpace ? fsPart : "", withFileSpace ? fsLength : 0, hlLength, llLength);
  // 6. Dotted names are written from the last component to the first.
  if (spec->nameSpace == FM_NAMESPACE_DOTTED && fmNDSReverse(result) != RC_OK) return nullptr;
  // 7. Cache it and note whether it names the file-space root.
  spec->fullName = result;
  spec->fullNameValid = 1;
  // Parts of at most one character count as the root: hl "/" with an empty ll does, ll "/a" does
  // not. The flag is set only when a name is built, so a call answered from the cache leaves it as
  // the last build or fmSetFnIsRoot stored it.
  spec->fnIsRoot = (hlLength < 2 && llLength < 2) ? 1 : 0;
  return result;
}

// Builds the name of the containing directory, without ll. For the server and directory types the
// server name and its delimiter come first. The string is cached and owned by the pool in the same
// way as the full name.
char *fmGetFullPath(fileSpec_t *spec) {
  if (spec == nullptr) return nullptr;
  if (spec->fullPathValid) return spec->fullPath;
  bool withFileSpace = fmFileSpaceInPath(spec);
  char driveText[3];
  const char *fsPart;
  size_t fsLength;
  fmFileSpacePart(spec, &fsPart, &fsLength, driveText);
  static const char directoryPrefix[] = "DIRECTORY:";
  // Both the file space and the directory prefix are counted although at most one of them is
  // written. The sizeof already includes a terminator, so the sum is somewhat larger than the
  // text.
  size_t length = std::strlen(spec->serverName) + 1 + fsLength + sizeof directoryPrefix + std::strlen(spec->hl) + 1;
  auto *result = static_cast<char *>(mpAlloc(spec->pool, static_cast<int32_t>(length)));
  if (result == nullptr) return nullptr;
  // strcat needs a terminated string to append to, and when no branch below writes anything, hl is
  // appended to this empty text.
  result[0] = '\0';
  // Server "SRV" with delimiter '\' gives "SRV\" followed by the file space for the server type,
  // or "SRV\DIRECTORY:" for the directory type, where the prefix stands in place of the file
  // space.
  if (spec->tsaType == FM_TSA_SERVER || spec->tsaType == FM_TSA_DIRECTORY) {
    std::strcat(result, spec->serverName);
    std::strcat(result, spec->srvDelimiterText);
    if (spec->tsaType == FM_TSA_DIRECTORY)
      std::strcat(result, directoryPrefix);
    else if (withFileSpace)
      std::strcat(result, fsPart);
  } else if (withFileSpace) {
    std::strcpy(result, fsPart);
  }
  // File space "/" with an empty hl stays "/". A non-empty hl replaces the lone delimiter instead
  // of being appended to it.
  if (std::strcmp(result, spec->dirDelimiterText) == 0) {
    if (spec->hl[0] != '\0') std::strcpy(result, spec->hl);
  } else {
    std::strcat(result, spec->hl);
  }
  spec->fullPath = result;
  spec->fullPathValid = 1;
  // Judged on hl alone, whereas fmGetFullName also looks at ll. The flag therefore reflects
  // whichever of the two names was built last.
  spec->fnIsRoot = std::strlen(spec->hl) <= 1 ? 1 : 0;
  return result;
}

// Joins the server name, a backslash, the file space, hl and ll. The backslash and the "/" tested
// below are fixed here and do not follow the specification's delimiters.
char *fmGetNTWFullName(fileSpec_t *spec) {
  if (spec == nullptr) return nullptr;
  if (spec->ntwFullNameValid) return spec->ntwFullName;
  bool withFileSpace = std::strcmp(spec->fs, "/") != 0 || (spec->hl[0] == '\0' && spec->ll[0] == '\0');
  // Includes the backslash, so result + serverLength is where the object's part of the name
  // begins.
  size_t serverLength = std::strlen(spec->serverName) + 1;
  size_t length = serverLength + std::strlen(spec->fs) + std::strlen(spec->hl) + std::strlen(spec->ll) + 1;
  auto *result = static_cast<char *>(mpAlloc(spec->pool, static_cast<int32_t>(length)));
  if (result == nullptr) return nullptr;
  std::strcpy(result, spec->serverName);
  std::strcat(result, "\\");
  if (withFileSpace) std::strcat(result, spec->fs);
  std::strcat(result, spec->hl);
  std::strcat(result, spec->ll);
  // Only the part behind the server name is reversed, so dots within the server name keep their
  // places.
  if (spec->nameSpace == FM_NAMESPACE_DOTTED && fmNDSReverse(result + serverLength) != RC_OK) return nullptr;
  spec->ntwFullName = result;
  spec->ntwFullNameValid = 1;
  return result;
}

// Reverses the order of dotted components in place: ".x.y.z" becomes ".z.y.x", and a second call
// restores it. The result is never longer than the input, so the caller's buffer is large enough.
// NULL or a name without a dot is left as it is.
int fmNDSReverse(char *name) {
  if (name == nullptr) return RC_OK;
  char *first = std::strchr(name, '.');
  if (first == nullptr) return RC_OK;
  size_t length = std::strlen(first);
  auto *reversed = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(length + 1)));
  if (reversed == nullptr) return RC_NO_MEMORY;
  reversed[0] = '\0';
  // Components from the last to the first, each with its leading '.'.
  char *end = first + length;
  // end marks the part not yet copied, and start walks back from it to the nearest dot. For
  // ".cn.org" the first round appends ".org" and the second ".cn". The loop ends because first
  // itself points at a dot.
  while (end > first) {
    char *start = end - 1;
    while (start > first && *start != '.') --start;
    std::strncat(reversed, start, static_cast<size_t>(end - start));
    end = start;
  }
  std::strcpy(name, reversed);
  KVO_FREE(reversed);
  return RC_OK;
}

// Splits the last component off hl and makes it the new ll; the previous ll is replaced, not
// joined. "/home/user" becomes hl "/home" and ll "/user", and "/usr" leaves hl empty. The work is
// done on a pool copy, so running out of memory leaves the specification unchanged.
int fmMoveHLtoLL(fileSpec_t *spec) {
  if (spec == nullptr) return RC_BAD_PARAMETER;
  bool dotted = spec->nameSpace == FM_NAMESPACE_DOTTED;
  char *path = fmPoolString(spec->pool, spec->hl);
  if (path == nullptr) return RC_NO_MEMORY;
  // Dotted names keep their last component first, so they are turned round to make it the end of
  // the string, then turned back once it is cut off. With '.' as the delimiter, ".c.b.a" becomes
  // ".a.b.c" and is split into hl ".b.a" and ll ".c".
  if (dotted && fmNDSReverse(path) != RC_OK) return RC_NO_MEMORY;
  char *last = std::strrchr(path, spec->dirDelimiter);
  // An hl without a delimiter has nothing to split off. This counts as success, with hl, ll and
  // the cached names kept.
  if (last == nullptr) return RC_OK;
  // The component has to be copied before the cut below, because last points into path and the cut
  // overwrites its first character.
  char *component = fmPoolString(spec->pool, last);
  if (component == nullptr) return RC_NO_MEMORY;
  *last = '\0';
  if (dotted && fmNDSReverse(path) != RC_OK) return RC_NO_MEMORY;
  spec->hl = path;
  spec->ll = component;
  fmInvalidate(spec, FM_STALE_ALL);
  return RC_OK;
}

void fmUpperCaseFullName(fileSpec_t *spec) {
  if (spec == nullptr) return;
  nls.str.strUpper(spec->fs);
  nls.str.strUpper(spec->hl);
  nls.str.strUpper(spec->ll);
}

// Traces the stored parts and not the joined names, because the getters would allocate and cache a
// string, which a const specification does not allow.
void fmPrintFileSpec(const fileSpec_t *spec) {
  if (spec == nullptr) return;
  trPrintf(TRACE_SRC, "FileSpec\n");
  trPrintf(TRACE_SRC, "fsID          %d\n", static_cast<int>(spec->fsID));
  trPrintf(TRACE_SRC, "fs            %s\n", spec->fs);
  trPrintf(TRACE_SRC, "hl            %s\n", spec->hl);
  trPrintf(TRACE_SRC, "ll            %s\n", spec->ll);
  trPrintf(TRACE_SRC, "volume        %s\n", spec->volume);
  trPrintf(TRACE_SRC, "serverName    %s\n", spec->serverName);
  trPrintf(TRACE_SRC, "targetService %s\n", spec->targetService);
  trPrintf(TRACE_SRC, "connection    %d\n", static_cast<int>(spec->connection));
  trPrintf(TRACE_SRC, "tsaType       %d\n", static_cast<int>(spec->tsaType));
}

int fmCountDelimiters(const char *text, char character) {
  int count = 0;
  if (text == nullptr) return 0;
  for (; *text != '\0'; ++text)
    if (*text == character) ++count;
  return count;
}

// n counts from zero: in "/a/b/c", 0 gives the whole text and 1 gives "/b/c". The result points
// into text and is valid only as long as text is. With too few delimiters, or NULL, it is an empty
// string and not NULL.
const char *fmDirectoryAtCount(const char *text, int n, char character) {
  if (text == nullptr) return "";
  int seen = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p != character) continue;
    if (seen == n) return p;
    ++seen;
  }
  return "";
}

// Runs over length bytes and does not stop at a terminator, so length must not exceed the buffer.
int fmConvertCharacter(char *text, int length, char from, char to) {
  for (int i = 0; text != nullptr && i < length; ++i)
    if (text[i] == from) text[i] = to;
  return RC_OK;
}

// ---- Setters ----------------------------------------------------------------------

int fmMPSetAggrName(int pool, fileSpec_t *spec, const char *name) {
  // The conditional avoids forming a field address from a NULL specification; fmSetStringPart then
  // reports the bad parameter. The aggregate name is part of no cached name, so nothing becomes
  // stale.
  return fmSetStringPart(pool, spec, spec ? &spec->aggregateName : nullptr, name, FM_STALE_NONE);
}
int fmMPSetFileSpace(int pool, fileSpec_t *spec, const char *fs) {
  return fmSetStringPart(pool, spec, spec ? &spec->fs : nullptr, fs, FM_STALE_ALL);
}
int fmMPSetPathName(int pool, fileSpec_t *spec, const char *hl) {
  return fmSetStringPart(pool, spec, spec ? &spec->hl : nullptr, hl, FM_STALE_ALL);
}
// ll appears in the full name and the server-qualified name but not in the full path, which stays
// valid. Going through many entries of one directory therefore does not rebuild the path.
int fmMPSetFileName(int pool, fileSpec_t *spec, const char *ll) {
  return fmSetStringPart(pool, spec, spec ? &spec->ll : nullptr, ll, FM_STALE_NAMES);
}
int fmMPSetVolume(int pool, fileSpec_t *spec, const char *volume) {
  return fmSetStringPart(pool, spec, spec ? &spec->volume : nullptr, volume, FM_STALE_NTW_NAME);
}
int fmMPSetNTWServer(int pool, fileSpec_t *spec, const char *server) {
  return fmSetStringPart(pool, spec, spec ? &spec->serverName : nullptr, server, FM_STALE_NTW_NAME);
}
int fmMPSetNTWAgent(int pool, fileSpec_t *spec, const char *agent) {
  return fmSetStringPart(pool, spec, spec ? &spec->targetService : nullptr, agent, FM_STALE_NTW_NAME);
}

// This setter and the similar ones below use the specification's own pool, so the text lives
// exactly as long as the record. The NULL test comes first because the pool number is read from
// the record.
int fmSetAggrName(fileSpec_t *spec, const char *name) {
  return spec ? fmMPSetAggrName(spec->pool, spec, name) : RC_BAD_PARAMETER;
}
int fmSetFileSpace(fileSpec_t *spec, const char *fs) {
  return spec ? fmMPSetFileSpace(spec->pool, spec, fs) : RC_BAD_PARAMETER;
}
int fmSetPathName(fileSpec_t *spec, const char *hl) {
  return spec ? fmMPSetPathName(spec->pool, spec, hl) : RC_BAD_PARAMETER;
}
int fmSetFileName(fileSpec_t *spec, const char *ll) {
  return spec ? fmMPSetFileName(spec->pool, spec, ll) : RC_BAD_PARAMETER;
}
// Lets a caller set many file names in turn without taking pool memory each time, since the pool
// gives nothing back until it is destroyed. ll then points into the caller's buffer, which must
// outlive its use and must not be overwritten while the name is needed. The source text must not
// overlap kept.
int fmSetFileNameKept(fileSpec_t *spec, char *kept, size_t size, const char *ll) {
  if (spec == nullptr) return RC_BAD_PARAMETER;
  size_t length = ll != nullptr ? std::strlen(ll) : 0;
  // The terminator needs a byte too: a buffer of 8 takes names of up to 7 characters, and longer
  // ones go to the pool. A NULL name or buffer also takes the pool way.
  if (kept == nullptr || ll == nullptr || length >= size) return fmSetFileName(spec, ll);
  std::memcpy(kept, ll, length + 1);
  spec->ll = kept;
  fmInvalidate(spec, FM_STALE_NAMES);
  return RC_OK;
}
int fmSetVolume(fileSpec_t *spec, const char *volume) {
  return spec ? fmMPSetVolume(spec->pool, spec, volume) : RC_BAD_PARAMETER;
}
int fmSetNTWServer(fileSpec_t *spec, const char *server) {
  return spec ? fmMPSetNTWServer(spec->pool, spec, server) : RC_BAD_PARAMETER;
}
int fmSetNTWAgent(fileSpec_t *spec, const char *agent) {
  return spec ? fmMPSetNTWAgent(spec->pool, spec, agent) : RC_BAD_PARAMETER;
}

// For text that is not terminated at the wanted place: "/home/user" with length 5 stores "/home".
int fmzSetPathName(fileSpec_t *spec, const char *text, int length) {
  if (spec == nullptr) return RC_BAD_PARAMETER;
  int rc = fmStoreCounted(spec->pool, &spec->hl, text, length);
  if (rc == RC_OK) fmInvalidate(spec, FM_STALE_ALL);
  return rc;
}

int fmzSetFileName(fileSpec_t *spec, const char *text, int length) {
  if (spec == nullptr) return RC_BAD_PARAMETER;
  int rc = fmStoreCounted(spec->pool, &spec->ll, text, length);
  if (rc == RC_OK) fmInvalidate(spec, FM_STALE_ALL);
  return rc;
}

// Appends text to one part in newly allocated memory, because the old string has no spare room
// behind it: hl "/a" and text "/b" give "/a/b". The old string is left untouched until the new one
// is complete, so text may even be the part itself.
int fmMPConCat(int pool, fileSpec_t *spec, const char *text, int part) {
  if (spec == nullptr) return RC_BAD_PARAMETER;
  char **field = nullptr;
  switch (part) {
    case FM_PART_FS: field = &spec->fs; break;
    case FM_PART_HL: field = &spec->hl; break;
    case FM_PART_LL: field = &spec->ll; break;
    case FM_PART_ALT_PATH: field = &spec->altPathName; break;
    case FM_PART_ALT_FILE: field = &spec->altFileName; break;
    default: break;
  }
  // Done before the allocation and for unknown parts as well. If nothing is joined after all, the
  // only cost is that the names are built again.
  fmInvalidate(spec, FM_STALE_NAMES);
  if (part == FM_PART_FS || part == FM_PART_HL || part == FM_PART_ALT_PATH) fmInvalidate(spec, FM_STALE_FULL_PATH);
  // A part code outside the list is accepted and changes no text.
  if (field == nullptr) return RC_OK;
  const char *tail = text != nullptr ? text : "";
  size_t oldLength = std::strlen(*field);
  auto *joined = static_cast<char *>(mpAlloc(pool, static_cast<int32_t>(oldLength + std::strlen(tail) + 1)));
  if (joined == nullptr) return RC_NO_MEMORY;
  std::memcpy(joined, *field, oldLength);
  std::strcpy(joined + oldLength, tail);
  *field = joined;
  return RC_OK;
}

int fmConCat(fileSpec_t *spec, const char *text, int part) {
  return spec ? fmMPConCat(spec->pool, spec, text, part) : RC_BAD_PARAMETER;
}

// The delimiter is held as a character for searches and as a string for comparing and appending,
// and the two must agree. Set it through this function and not by field. The specification must
// not be NULL.
int fmSetDirDelimiter(fileSpec_t *spec, char delimiter) {
  spec->dirDelimiter = delimiter;
  fmSetDelimiterText(spec->dirDelimiterText, delimiter);
  fmInvalidate(spec, FM_STALE_ALL);
  return RC_OK;
}

int fmSetSrvDelimiter(fileSpec_t *spec, char delimiter) {
  spec->srvDelimiter = delimiter;
  fmSetDelimiterText(spec->srvDelimiterText, delimiter);
  fmInvalidate(spec, FM_STALE_ALL);
  return RC_OK;
}

int fmSetVolDelimiter(fileSpec_t *spec, const char *delimiter) {
  fmCopyVolDelimiter(spec->volDelimiter, delimiter);
  fmInvalidate(spec, FM_STALE_ALL);
  return RC_OK;
}

namespace {

// The delimiters of a name space: directory delimiter, volume delimiter and
// the dotted-name flag.
void fmDelimitersOf(uint32_t nameSpace, char *directory, const char **volume, uint32_t *dotted) {
  // The volume delimiter is returned as a pointer to a constant string, which the callers copy
  // into their own three-byte field. Every name space other than the colon and dotted ones gets
  // the '/' conventions.
  if (nameSpace == FM_NAMESPACE_COLON) {
    *directory = ':';
    *volume = "::";
    *dotted = 0;
  } else if (nameSpace == FM_NAMESPACE_DOTTED) {
    *directory = '.';
    *volume = ".";
    *dotted = 1;
  } else {
    *directory = '/';
    *volume = ":";
    *dotted = 0;
  }
}

// Names written with the colon conventions turned into '/'-separated ones.
void fmConvertColonNames(fileSpec_t *spec) {
  // The leading ':' is skipped before the conversion, which would otherwise turn ":/x" into "//x";
  // this way it becomes "/x". Moving the pointer is allowed because pool strings are not freed
  // individually.
  if (spec->ll[0] == ':' && (spec->ll[1] == '\\' || spec->ll[1] == '/')) ++spec->ll;
  // hl and ll are rewritten in place. The length does not change, as one character replaces
  // another: "dir:sub" becomes "dir/sub".
  for (char *name : {spec->hl, spec->ll}) {
    int length = static_cast<int>(std::strlen(name));
    fmConvertCharacter(name, length, '\\', '/');
    fmConvertCharacter(name, length, ':', '/');
  }
}

}  // namespace

int fmSetDelimiters(fileSpec_t *spec, uint32_t nameSpace) {
  // Without a TSA type the call does nothing and still succeeds, so fmSetTsaType has to come
  // first. A new specification starts without a type and keeps its '/' delimiters until then.
  if (spec->tsaType == FM_TSA_NONE) return RC_OK;
  char directory;
  const char *volume;
  fmDelimitersOf(nameSpace, &directory, &volume, &spec->dottedName);
  spec->dirDelimiter = directory;
  fmSetDelimiterText(spec->dirDelimiterText, directory);
  fmCopyVolDelimiter(spec->volDelimiter, volume);
  // The specification still holds its former name space here, and that is what shows the names use
  // colon conventions. fmSetNameSpace must therefore be called after this function, or the
  // conversion would be missed.
  if (nameSpace != FM_NAMESPACE_COLON && nameSpace != FM_NAMESPACE_DOTTED &&
      spec->nameSpace == FM_NAMESPACE_COLON)
    fmConvertColonNames(spec);
  fmInvalidate(spec, FM_STALE_ALL);
  return RC_OK;
}

int fmSetfsID(fileSpec_t *spec, uint32_t fsID) { spec->fsID = fsID; return RC_OK; }
// The pointer is stored as given and the object behind it is not copied or released with the
// specification. The caller keeps it alive; the same holds for the mount entries and the remote
// server.
int fmSetCorrEntry(fileSpec_t *spec, _CorrCInfo *entry) { spec->corrEntry = entry; return RC_OK; }
int fmSetMountEntry(fileSpec_t *spec, MountEntry *entries) { spec->mountEntries = entries; return RC_OK; }
int fmSetConnection(fileSpec_t *spec, uint32_t connection) { spec->connection = connection; return RC_OK; }
int fmSetTsaType(fileSpec_t *spec, uint16_t tsaType) { spec->tsaType = tsaType; return RC_OK; }
int fmSetnwremoteSrv(fileSpec_t *spec, void *remoteServer) { spec->remoteServer = remoteServer; return RC_OK; }
int fmSetNameSpace(fileSpec_t *spec, uint32_t nameSpace) { spec->nameSpace = nameSpace; return RC_OK; }
// Stores into the same field as fmSetNameSpace, so the later of the two calls decides.
int fmSetLocalNameSpace(fileSpec_t *spec, uint32_t nameSpace) { spec->nameSpace = nameSpace; return RC_OK; }
// Kept in upper case, so 'c' and 'C' lead to the same "C:" in the built names.
int fmSetDriveLetter(fileSpec_t *spec, char letter) { spec->driveLetter = fmUpperLetter(letter); return RC_OK; }
int fmSetFsIsUncName(fileSpec_t *spec, uint32_t flag) { spec->fsIsUncName = flag; return RC_OK; }
int fmSetFsIsLocal(fileSpec_t *spec, uint32_t flag) { spec->fsIsLocal = flag; return RC_OK; }
int fmSetFnIsRoot(fileSpec_t *spec, uint32_t flag) { spec->fnIsRoot = flag; return RC_OK; }
int fmSetLongNameInfo(fileSpec_t *spec, uint32_t code) { spec->longNameInfo = code; return RC_OK; }
int fmSetServerNameSpace(fileSpec_t *spec, uint32_t nameSpace) { spec->serverNameSpace = nameSpace; return RC_OK; }
int fmSetUseAltName(fileSpec_t *spec, uint32_t flag) { spec->useAltName = flag; return RC_OK; }
int fmSetDoRename(fileSpec_t *spec, uint32_t flag) { spec->doRename = flag; return RC_OK; }
int fmSetRenameToNameSpace(fileSpec_t *spec, uint32_t nameSpace) { spec->renameToNameSpace = nameSpace; return RC_OK; }

// The alternative names take no part in the cached names until fmSwapAltName puts them into hl and
// ll, so nothing becomes stale here. Unlike fmSetPathName, this needs a specification that is not
// NULL.
int fmSetAltPathName(fileSpec_t *spec, const char *name) {
  return fmSetStringPart(spec->pool, spec, &spec->altPathName, name, FM_STALE_NONE);
}
int fmSetAltFileName(fileSpec_t *spec, const char *name) {
  return fmSetStringPart(spec->pool, spec, &spec->altFileName, name, FM_STALE_NONE);
}
int fmSetNewPathName(fileSpec_t *spec, const char *name) {
  return fmSetStringPart(spec->pool, spec, &spec->newPathName, name, FM_STALE_NONE);
}
int fmSetNewFileName(fileSpec_t *spec, const char *name) {
  return fmSetStringPart(spec->pool, spec, &spec->newFileName, name, FM_STALE_NONE);
}

// Exchanges hl and ll with the alternative names; a second call exchanges them back. All four
// copies are made before any field is changed, so a failed allocation leaves the specification
// intact. An ll held in a caller's buffer by fmSetFileNameKept becomes a pool string this way.
int fmSwapAltName(fileSpec_t *spec) {
  char *path = fmPoolString(spec->pool, spec->altPathName);
  char *file = fmPoolString(spec->pool, spec->altFileName);
  char *oldPath = fmPoolString(spec->pool, spec->hl);
  char *oldFile = fmPoolString(spec->pool, spec->ll);
  if (path == nullptr || file == nullptr || oldPath == nullptr || oldFile == nullptr) return RC_NO_MEMORY;
  spec->hl = path;
  spec->ll = file;
  spec->altPathName = oldPath;
  spec->altFileName = oldFile;
  fmInvalidate(spec, FM_STALE_ALL);
  return RC_OK;
}

int fmParseUncName(fileSpec_t *spec) {
  // A volume name already present means the file space has been taken apart before, and it is not
  // parsed again.
  if (spec->volume != nullptr && spec->volume[0] != '\0') return RC_OK;
  const char *fs = spec->fs != nullptr ? spec->fs : "";
  size_t length = std::strlen(fs);
  volSpec *volume = fmNewVolSpec("");
  // One block serves as two work buffers of length + 1 bytes each. For "/home" that is 12 bytes,
  // with the second buffer starting at offset 6.
  char *parts = static_cast<char *>(KVO_MALLOC(2 * (length + 1)));
  int rc = volume != nullptr && parts != nullptr ? psParseLocalFS(fs, parts, parts + length + 1, volume) : RC_NO_MEMORY;
  // Each setter copies its text into the specification's pool, which is necessary because the
  // temporary volume specification is deleted below. A failure stops the chain, but the parts
  // already set remain changed.
  if (rc == RC_OK) rc = fmSetFileSpace(spec, volume->fs);
  if (rc == RC_OK) rc = fmSetNTWServer(spec, volume->serverName);
  if (rc == RC_OK) rc = fmSetVolume(spec, volume->volume);
  if (rc == RC_OK) {
    fmSetDriveLetter(spec, volume->driveLetter);
    fmSetFsIsUncName(spec, volume->fsIsUncName);
    fmSetFsIsLocal(spec, volume->fsIsLocal);
  }
  // Success and failure both pass through here, so either object may be missing when its
  // allocation failed.
  if (parts != nullptr) KVO_FREE(parts);
  if (volume != nullptr) fmDeleteVolSpec(volume);
  return rc;
}

// ---- Volume specification -----------------------------------------------------

volSpec *fmNewVolSpec(const char *fs) {
  // Failing to make the pool ends the process, while any later failure destroys the pool and
  // returns NULL. Callers therefore still have to test the result.
  int pool = fmCreatePoolOrExit(FM_VOLSPEC_POOL_CHUNK_KB);
  auto *spec = static_cast<volSpec *>(mpAlloc(pool, sizeof(volSpec)));
  if (spec == nullptr) {
    mpDestroy(pool);
    return nullptr;
  }
  std::memset(spec, 0, sizeof *spec);
  spec->pool = pool;
  spec->dirDelimiter = '/';
  fmSetDelimiterText(spec->dirDelimiterText, '/');
  fmCopyVolDelimiter(spec->volDelimiter, "/");
  spec->tsaType = FM_TSA_NONE;
  if (fmStoreString(pool, &spec->fs, fs) != RC_OK || fmStoreString(pool, &spec->volume, "") != RC_OK ||
      fmStoreString(pool, &spec->serverName, "") != RC_OK ||
      fmStoreString(pool, &spec->targetService, "") != RC_OK) {
    mpDestroy(pool);
    return nullptr;
  }
  return spec;
}

void fmDeleteVolSpec(volSpec *spec) {
  if (spec != nullptr) mpDestroy(spec->pool);
}

// The text is copied into the volume specification's pool and replaced text stays there until the
// pool is destroyed. Unlike the file specification's setters, these mark no cached name stale and
// do not test for NULL.
int fmSetVolFileSpace(volSpec *spec, const char *fs) { return fmStoreString(spec->pool, &spec->fs, fs); }
int fmSetVolumeName(volSpec *spec, const char *volume) { return fmStoreString(spec->pool, &spec->volume, volume); }
int fmSetVolNTWServer(volSpec *spec, const char *server) {
  return fmStoreString(spec->pool, &spec->serverName, server);
}
int fmSetVolNTWAgent(volSpec *spec, const char *agent) {
  return fmStoreString(spec->pool, &spec->targetService, agent);
}
int fmSetVolConnection(volSpec *spec, uint32_t connection) { spec->connection = connection; return RC_OK; }
int fmSetVolTsaType(volSpec *spec, uint16_t tsaType) { spec->tsaType = tsaType; return RC_OK; }
int fmSetVolNameSpace(volSpec *spec, uint32_t nameSpace) { spec->nameSpace = nameSpace; return RC_OK; }
int fmSetVolDriveLetter(volSpec *spec, char letter) { spec->driveLetter = fmUpperLetter(letter); return RC_OK; }
int fmSetVolFsIsUncName(volSpec *spec, uint32_t flag) { spec->fsIsUncName = flag; return RC_OK; }
int fmSetVolFsIsLocal(volSpec *spec, uint32_t flag) { spec->fsIsLocal = flag; return RC_OK; }

int fmSetVolDirDelimiter(volSpec *spec, char delimiter) {
  spec->dirDelimiter = delimiter;
  fmSetDelimiterText(spec->dirDelimiterText, delimiter);
  return RC_OK;
}

int fmSetVolVolDelimiter(volSpec *spec, const char *delimiter) {
  fmCopyVolDelimiter(spec->volDelimiter, delimiter);
  return RC_OK;
}

int fmSetVolDelimiters(volSpec *spec, uint32_t nameSpace) {
  // As with fmSetDelimiters, the TSA type has to be set beforehand, or the '/' defaults remain.
  // Here no names are converted.
  if (spec->tsaType == FM_TSA_NONE) return RC_OK;
  char directory;
  const char *volume;
  fmDelimitersOf(nameSpace, &directory, &volume, &spec->dottedName);
  spec->dirDelimiter = directory;
  fmSetDelimiterText(spec->dirDelimiterText, directory);
  fmCopyVolDelimiter(spec->volDelimiter, volume);
  return RC_OK;
}

// ---- File subsystem -------------------------------------------------------------

int FileSubsystemInit(void) {
  // The record is cleared before the platform part runs, so that whatever that part stores in it
  // is kept.
  std::memset(&fileSubsystem, 0, sizeof fileSubsystem);
  return psFileSubsystemInit();
}

int FileSubsystemTerm(void) {
  psFileSubsystemTerm();
  return RC_OK;
}

uint32_t IsClusterEnabled(void) { return fileSubsystem.clusterEnabled; }
void SetClusterEnabledFlag(uint32_t flag) { fileSubsystem.clusterEnabled = flag; }
uint32_t IsClusterServerRunning(void) { return fileSubsystem.clusterServerRunning; }

void GetClusterName(char *buffer) {
  // The buffer must hold FM_CLUSTER_NAME_SIZE bytes, as that many are copied however short the
  // name is. The last byte is then forced to zero in case the stored name fills its field. Only
  // the caller's copy is turned to lower case.
  std::memcpy(buffer, fileSubsystem.clusterName, FM_CLUSTER_NAME_SIZE);
  buffer[FM_CLUSTER_NAME_SIZE - 1] = '\0';
  nls.str.strLower(buffer);
}

int IsClusterDisk(const char *driveLetter) { return psIsClusterDisk(driveLetter); }

// ---- Case maps -------------------------------------------------------------------

int UpperCase(char *name, unsigned char *caseMap, int *mapLength) {
  // 1. The first byte cleared; letter bits begin at its bit 2.
  caseMap[0] = 0;
  // The two lowest bits of the first byte are left for the kind, so that byte describes six
  // letters and each further byte eight. Six letters give a map length of 1, seven a length of 2.
  fmCaseCursor cursor = {0, 2};
  int lowerCount = 0;
  int upperCount = 0;
  // 2. One bit per letter, 1 for a lower-case one.
  for (char *p = name; *p != '\0';) {
    // Both bytes of a double-byte character are skipped, so the second is not mistaken for a
    // letter. The test of p[1] keeps a character cut off at the end of the name from carrying p
    // past the terminator.
    if (nls.str.charSize(p) == 2 && p[1] != '\0') {
      p += 2;
      continue;
    }
    int c = static_cast<unsigned char>(*p);
    if (nls.str.isLower(c)) {
      *p = static_cast<char>(nls.str.toUpper(c));
      // Only lower-case letters set a bit. An upper-case one just advances, leaving the zero from
      // when the byte was cleared, and digits and signs use no bit at all.
      caseMap[cursor.byte] = static_cast<unsigned char>(caseMap[cursor.byte] | (1u << cursor.bit));
      ++lowerCount;
      fmCaseAdvance(&cursor, caseMap);
    } else if (nls.str.isUpper(c)) {
      ++upperCount;
      fmCaseAdvance(&cursor, caseMap);
    }
    ++p;
  }
  // 3. Bytes used, a partly used one included.
  *mapLength = cursor.byte + (cursor.bit > 0 ? 1 : 0);
  // 4. The kind.
  if (upperCount > 0 && lowerCount == 0) {
    // When all letters share one case the kind says everything, so it overwrites the letter bits
    // and the map shrinks to one byte. The return value is 1 for upper, -1 for lower and 0 for
    // mixed.
    caseMap[0] = FM_CASE_UPPER;
    *mapLength = 1;
    return 1;
  }
  if (lowerCount > 0 && upperCount == 0) {
    caseMap[0] = FM_CASE_LOWER;
    *mapLength = 1;
    return -1;
  }
  // The kind is added to the letter bits and does not replace them. "aBc" becomes "ABC" with bits
  // 2 and 4 set for the two lower-case letters. A name without letters also ends here, with a map
  // of one byte.
  caseMap[0] = static_cast<unsigned char>(caseMap[0] | FM_CASE_MIXED);
  return 0;
}

// Undoes UpperCase in place. The name must have the same letters in the same order as the one
// UpperCase left, and characters must be classified the same way, because the bits are matched by
// counting letters.
void MixCase(char *name, const unsigned char *caseMap) {
  int kind = caseMap[0] & FM_CASE_KIND_MASK;
  if (kind == FM_CASE_LOWER) {
    nls.str.strLower(name);
    return;
  }
  // An all-upper name is already right as stored, and a map of unknown kind leaves the name
  // unchanged.
  if (kind != FM_CASE_MIXED) return;
  fmCaseCursor cursor = {0, 2};
  for (char *p = name; *p != '\0';) {
    if (nls.str.charSize(p) == 2 && p[1] != '\0') {
      p += 2;
      continue;
    }
    int c = static_cast<unsigned char>(*p);
    // After UpperCase every mapped letter is an upper-case one, so each of these uses up one bit,
    // whether or not it is changed. With bits 2 and 4 set, "ABC" turns back into "aBc".
    if (nls.str.isUpper(c)) {
      if (caseMap[cursor.byte] & (1u << cursor.bit)) *p = static_cast<char>(nls.str.toLower(c));
      fmCaseAdvance(&cursor, nullptr);
    }
    ++p;
  }
}
