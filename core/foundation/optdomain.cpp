// The list-valued options: the backup domain (DOMAIN and the local file
// systems added to it), the file spaces and automounted directories
// (FILESPACE, VIRTUALMOUNTPOINT, AUTOMOUNT), the file-system types (FSTYPES)
// and the users and groups who may run the client (USERS, GROUPS).
//
// Values read from the client's own files may refer to environment
// variables as "${NAME}". Values that come from the server are taken
// literally: the server must not be able to pull the client's environment
// into file-space names or messages.
#include "optdomain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "mounttab.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "strutil.h"
#include "trace.h"

namespace {

bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr;
}

bool handlerCanRun(const optionObject *obj, const optionTableEntry *row, const char *rest) {
  return isComplete(obj) && row != nullptr && rest != nullptr;
}

bool fromServer(uint8_t source) { return (source & (OPT_SOURCE_SERVER | OPT_SOURCE_SERVER_FORCED)) != 0; }

char *skipBlanks(char *text) {
  while (*text != '\0' && nls.str.isSpace(text)) text = nls.str.charAdv(text);
  return text;
}

// Every single-byte "," becomes a blank; a double-byte character is
// stepped over whole, so its second byte is never taken for a comma.
void commasToBlanks(char *text) {
  for (char *p = text; *p != '\0'; p = nls.str.charAdv(p))
    if (*p == ',' && nls.str.charSize(p) == 1) *p = ' ';
}

// ---- Environment references --------------------------------------------------------

// Appends length bytes of text to the output; false when they do not fit
// beside the terminator.
struct envOutput {
  char *text;
  size_t size;
  size_t used;
};

bool appendBytes(envOutput *out, const char *bytes, size_t length) {
  if (length >= out->size - out->used) return false;
  std::memcpy(out->text + out->used, bytes, length);
  out->used += length;
  out->text[out->used] = '\0';
  return true;
}

// The reference that starts at in ("${"): its name into name. 0 with *end
// behind the "}", 400 for a name that is too long, -1 for a reference the
// input ends inside.
int readReference(const char *in, const char **end, char *name) {
  const char *start = in + 2;
  const char *close = start;
  while (*close != '\0' && *close != '}') close = nls.str.charAdv(close);
  if (*close == '\0') return -1;
  size_t length = static_cast<size_t>(close - start);
  if (length > OPT_ENV_NAME_MAX) return RC_OPTION_INVALID;
  std::memcpy(name, start, length);
  name[length] = '\0';
  *end = close + 1;
  return RC_OK;
}

// The value of one reference into the output. *cut is set when the value
// was longer than the maximum and the output ends with its first part.
int expandReference(const char *name, envOutput *out, bool *cut) {
  const char *value = std::getenv(name);
  if (value == nullptr) {
    nlprintf(NL_CHECKED(1044, name));
    return RC_ENV_VARIABLE_NOT_SET;
  }
  size_t length = std::strlen(value);
  *cut = length > OPT_ENV_VALUE_MAX;
  if (*cut) {
    nlprintf(NL_CHECKED(1046, name, static_cast<int>(OPT_ENV_VALUE_MAX)));
    length = OPT_ENV_VALUE_MAX;
  }
  return appendBytes(out, value, length) ? RC_OK : RC_OPTION_INVALID;
}

// The expansion of a handler's value: literal for a value from the server.
// 144 (a variable is not set) leaves the value empty, so that the statement
// adds nothing; any other failure gives 400.
int expandValue(optionObject *obj, const char *rest, uint8_t source, char *out) {
  if (fromServer(source)) {
    size_t length = std::strlen(rest);
    if (length >= OPT_EXPANDED_SIZE) return RC_OPTION_INVALID;
    std::memcpy(out, rest, length + 1);
    return RC_OK;
  }
  int rc = optGetEnvString(obj, rest, out, OPT_EXPANDED_SIZE);
  if (rc == RC_ENV_VARIABLE_NOT_SET) {
    out[0] = '\0';
    return RC_OK;
  }
  return rc == RC_OK ? RC_OK : RC_OPTION_INVALID;
}

// The first steps of DOMAIN, FILESPACE, VIRTUALMOUNTPOINT and AUTOMOUNT:
// commas become blanks, an empty value is refused (109), and the value is
// expanded into value (OPT_EXPANDED_SIZE bytes); 400 when that fails.
int prepareNames(optionObject *obj, const optionTableEntry *row, char *rest, uint8_t source, char *value) {
  if (!handlerCanRun(obj, row, rest)) return RC_BAD_PARAMETER;
  commasToBlanks(rest);
  if (*skipBlanks(rest) == '\0') return RC_BAD_PARAMETER;
  return expandValue(obj, rest, source, value) == RC_OK ? RC_OK : RC_OPTION_INVALID;
}

// ---- Name lists ----------------------------------------------------------------------

void traceListOutOfMemory(const char *name) {
  if (Trace[TR_CONFIG]) trNlsPrintf(TRACE_SRC, NL_CHECKED(21317, name));
}

// Both name lists are nodes {next, name}; the name lives in the node's own
// block, behind the node, so that freeing the node frees the name.
template <typename Node>
int addName(optionObject *obj, const char *name, Node **list) {
  if (!isComplete(obj) || name == nullptr || list == nullptr) return 0;
  Node **tail = list;
  for (; *tail != nullptr; tail = &(*tail)->next)
    if (std::strcmp((*tail)->name, name) == 0) return 1;
  size_t length = std::strlen(name);
  Node *node = static_cast<Node *>(KVO_MALLOC(sizeof(Node) + length + 1));
  if (node == nullptr) {
    traceListOutOfMemory(name);
    return 0;
  }
  node->next = nullptr;
  node->name = reinterpret_cast<char *>(node + 1);
  std::memcpy(node->name, name, length + 1);
  *tail = node;
  return 1;
}

// Frees the nodes behind after (the whole list when after is NULL).
void freeDomainBehind(DomainEntry **list, DomainEntry *after) {
  DomainEntry **link = after != nullptr ? &after->next : list;
  for (DomainEntry *node = *link; node != nullptr;) {
    DomainEntry *next = node->next;
    KVO_FREE(node);
    node = next;
  }
  *link = nullptr;
}

void freeFSList(char **list) {
  for (char **entry = list; *entry != nullptr; ++entry) KVO_FREE(*entry);
  KVO_FREE(list);
}

// Reads the next quoted token of text into token (OPT_EXPANDED_SIZE
// bytes); 402 on a quoting error.
int nextToken(char **text, char *token) {
  return GetQuotedToken(text, token) == RC_OK ? RC_OK : RC_OPTION_QUOTE_ERROR;
}

// ---- DOMAIN ----------------------------------------------------------------------------

// Steps 3.2 and 3.3: the "ALL" words; true when token is one of them.
bool isAllWord(optionObject *obj, const char *token) {
  char upper[OPT_LIST_NAME_MAX + 1];
  std::memcpy(upper, token, std::strlen(token) + 1);
  nls.str.strUpper(upper);
  if (Abbrev(upper, "ALL-LOFS", 8)) {
    obj->options->allLofs = 1;
    return true;
  }
  if (Abbrev(upper, "ALL-LOCAL", 9)) {
    obj->privateData->gotAllLocal = 1;
    return true;
  }
  return false;
}

// ---- FILESPACE, VIRTUALMOUNTPOINT, AUTOMOUNT ----------------------------------------------

// What a name of these options turns out to be.
enum class mountKind {
  missing,        // not found or not accessible: reported
  failed,         // any other failure to read it: skipped silently
  directory,      // a directory that is not a mount point
  localMount,     // a mount point of a file system that is not remote
  remoteMount,    // a mount point of a remote (automounted) file system
  other,          // a file, a symbolic link or a special file: reported
};

bool listHolds(char **list, const char *name) {
  if (list == nullptr) return false;
  for (char **entry = list; *entry != nullptr; ++entry)
    if (std::strcmp(*entry, name) == 0) return true;
  return false;
}

// A directory is a mount point when the mount table lists it, or when it
// lies on another device than its parent directory (the root always does).
// The mount table tells a remote file system from a local one.
mountKind mountPointKind(const char *name, const struct stat *status) {
  char **remote = GetFSList(FS_MNT_NFS);
  bool isRemote = listHolds(remote, name);
  if (remote != nullptr) freeFSList(remote);
  if (isRemote) return mountKind::remoteMount;
  char **all = GetFSList(FS_MNT_ANY);
  bool listed = listHolds(all, name);
  if (all != nullptr) freeFSList(all);
  if (listed) return mountKind::localMount;
  char parent[PATH_MAX + 4];
  int length = std::snprintf(parent, sizeof parent, "%s/..", name);
  struct stat parentStatus;
  if (length < 0 || static_cast<size_t>(length) >= sizeof parent || stat(parent, &parentStatus) != 0)
    return mountKind::directory;
  bool root = parentStatus.st_dev == status->st_dev && parentStatus.st_ino == status->st_ino;
  return root || parentStatus.st_dev != status->st_dev ? mountKind::localMount : mountKind::directory;
}

// Step 3.2: the object's status, following a symbolic link only when
// FOLLOWSYMBOLIC is 1.
mountKind kindOf(optionObject *obj, const char *name) {
  struct stat status;
  bool follow = obj->options->followsym == 1;
  if ((follow ? stat(name, &status) : lstat(name, &status)) != 0) {
    bool reported = errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EPERM;
    return reported ? mountKind::missing : mountKind::failed;
  }
  if (!S_ISDIR(status.st_mode)) return mountKind::other;
  return mountPointKind(name, &status);
}

// Step 3.5: a directory serves as a file space when the process may enter
// it and the name is its own absolute name: no symbolic link, no "." or
// ".." part, no trailing "/". With FOLLOWSYMBOLIC 1 any directory that can
// be entered serves. The name is resolved rather than changed into, so the
// process keeps its working directory.
bool servesAsFileSpace(optionObject *obj, const char *name) {
  if (faccessat(AT_FDCWD, name, X_OK, AT_EACCESS) != 0) return false;
  if (obj->options->followsym == 1) return true;
  char resolved[PATH_MAX];
  if (realpath(name, resolved) == nullptr) return false;
  return std::strcmp(resolved, name) == 0;
}

// Steps 3.2 to 3.6 for one name; 0 or 102.
int checkMountName(optionObject *obj, const optionTableEntry *row, const char *name) {
  clientOptions *options = obj->options;
  mountKind kind = kindOf(obj, name);
  bool accepted = false;
  switch (kind) {
    case mountKind::failed: return RC_OK;
    case mountKind::missing:
    case mountKind::other: break;
    case mountKind::localMount:
      return RC_OK;
    case mountKind::remoteMount:
      if (row->id != OPT_AUTOMOUNT) return RC_OK;
      accepted = true;
      break;
    case mountKind::directory:
      accepted = row->id != OPT_AUTOMOUNT && servesAsFileSpace(obj, name);
      break;
  }
  if (!accepted) {
    nlprintf(NL_CHECKED(1837, name));
    return RC_OK;
  }
  FSnameEntry **list = row->id == OPT_AUTOMOUNT ? &options->automountList : &options->fileSpaceList;
  return optAddDomainEntry(obj, name, list) ? RC_OK : RC_NO_MEMORY;
}

// ---- USERS and GROUPS --------------------------------------------------------------

void traceNamesOutOfMemory(const char *names, const char *kept) {
  if (!Trace[TR_CONFIG]) return;
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21308, names));
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21309, kept != nullptr ? kept : ""));
}

// Appends " text " to the owned text of field.
int appendFramed(char **field, const char *text) {
  size_t oldLength = *field != nullptr ? std::strlen(*field) : 0;
  size_t textLength = std::strlen(text);
  char *grown = static_cast<char *>(KVO_REALLOC(*field, oldLength + textLength + 3));
  if (grown == nullptr) {
    traceNamesOutOfMemory(text, *field);
    return RC_NO_MEMORY;
  }
  grown[oldLength] = ' ';
  std::memcpy(grown + oldLength + 1, text, textLength);
  grown[oldLength + 1 + textLength] = ' ';
  grown[oldLength + 2 + textLength] = '\0';
  *field = grown;
  return RC_OK;
}

}  // namespace

// ---- Operations and helpers ------------------------------------------------------------

int optGetEnvString(optionObject *, const char *in, char *out, size_t outSize) {
  if (in == nullptr || out == nullptr || outSize == 0) return RC_BAD_PARAMETER;
  envOutput output = {out, outSize, 0};
  out[0] = '\0';
  const char *p = in;
  while (*p != '\0') {
    if (*p != '$') {
      const char *next = nls.str.charAdv(p);
      if (!appendBytes(&output, p, static_cast<size_t>(next - p))) return RC_OPTION_INVALID;
      p = next;
      continue;
    }
    if (p[1] == '$') {
      if (!appendBytes(&output, "$", 1)) return RC_OPTION_INVALID;
      p += 2;
      continue;
    }
    if (p[1] != '{') {
      ++p;  // a lone "$" is dropped
      continue;
    }
    char name[OPT_ENV_NAME_MAX + 1];
    const char *end = nullptr;
    int rc = readReference(p, &end, name);
    if (rc < 0) {
      nlprintf(NL_CHECKED(1045, in));
      return RC_OPTION_INVALID;
    }
    if (rc != RC_OK) return rc;
    bool cut = false;
    rc = expandReference(name, &output, &cut);
    if (rc != RC_OK || cut) return rc;
    p = end;
  }
  return RC_OK;
}

int optAddDomainEntry(optionObject *obj, const char *name, DomainEntry **list) { return addName(obj, name, list); }

int optAddDomainEntry(optionObject *obj, const char *name, FSnameEntry **list) { return addName(obj, name, list); }

int optDomainCallBack(optionObject *obj, char *rest, char *, int32_t, const optionTableEntry *row, int set,
                      uint8_t source) {
  // 1 and 2. The value with its environment references expanded.
  char value[OPT_EXPANDED_SIZE];
  int rc = prepareNames(obj, row, rest, source, value);
  if (rc != RC_OK) return rc;
  // 3. Each name; names after an "ALL" word of the same statement are not added.
  char token[OPT_EXPANDED_SIZE];
  char *cursor = value;
  bool namedAll = false;
  for (;;) {
    if (nextToken(&cursor, token) != RC_OK) return RC_OPTION_QUOTE_ERROR;
    if (token[0] == '\0') break;
    if (std::strlen(token) > OPT_LIST_NAME_MAX) return RC_OPTION_INVALID;
    if (isAllWord(obj, token)) {
      namedAll = true;
      continue;
    }
    if (set && !namedAll && !optAddDomainEntry(obj, token, &obj->options->domainList)) return RC_NO_MEMORY;
  }
  return RC_OK;
}

int optMountPointCallBack(optionObject *obj, char *rest, char *, int32_t, const optionTableEntry *row, int set,
                          uint8_t source) {
  // 1. The value with its environment references expanded.
  char value[OPT_EXPANDED_SIZE];
  int rc = prepareNames(obj, row, rest, source, value);
  if (rc != RC_OK) return rc;
  // 2. The first name; without set the names are not checked.
  char token[OPT_EXPANDED_SIZE];
  char *cursor = value;
  if (nextToken(&cursor, token) != RC_OK) return RC_OPTION_QUOTE_ERROR;
  if (!set) return RC_OK;
  // 3. Each name.
  while (token[0] != '\0') {
    if (std::strlen(token) > OPT_LIST_NAME_MAX) return RC_OPTION_INVALID;
    rc = checkMountName(obj, row, token);
    if (rc != RC_OK) return rc;
    if (nextToken(&cursor, token) != RC_OK) return RC_OPTION_QUOTE_ERROR;
  }
  return RC_OK;
}

int optFsTypeCallBack(optionObject *obj, char *rest, char *, int32_t, const optionTableEntry *row, int set,
                      uint8_t) {
  if (!handlerCanRun(obj, row, rest)) return RC_BAD_PARAMETER;
  commasToBlanks(rest);
  char token[OPT_EXPANDED_SIZE];
  if (std::strlen(rest) >= sizeof token) return RC_OPTION_INVALID;
  char *cursor = rest;
  if (nextToken(&cursor, token) != RC_OK) return RC_OPTION_QUOTE_ERROR;
  if (!set) return RC_OK;
  clientOptions *options = obj->options;
  // Up to three types, stored from the first entry on; further ones are ignored.
  int stored = 0;
  for (int taken = 0; taken < OPT_FSTYPES_COUNT && token[0] != '\0'; ++taken) {
    if (std::strlen(token) > OPT_FSTYPE_NAME_MAX) return RC_OPTION_INVALID;
    nls.str.strUpper(token);
    if (std::strcmp(token, "*") == 0) {
      options->filterFS = bFalse;
    } else {
      char *copy = KVO_STRDUP(token);
      if (copy == nullptr) return RC_NO_MEMORY;
      if (options->FSTypes[stored] != nullptr) KVO_FREE(options->FSTypes[stored]);
      options->FSTypes[stored++] = copy;
    }
    if (taken + 1 < OPT_FSTYPES_COUNT && nextToken(&cursor, token) != RC_OK) return RC_OPTION_QUOTE_ERROR;
  }
  return RC_OK;
}

int optUserGroupCallBack(optionObject *obj, char *rest, char *, int32_t, const optionTableEntry *row, int set,
                         uint8_t) {
  if (!handlerCanRun(obj, row, rest)) return RC_BAD_PARAMETER;
  if (!set) return RC_OK;
  char *text = skipBlanks(rest);
  if (*text == '\0') return RC_OK;
  for (char *p = text; *p != '\0'; p = nls.str.charAdv(p))
    if (*p == '\t') *p = ' ';
  char **field = row->id == OPT_GROUPS ? &obj->options->groups : &obj->options->users;
  return appendFramed(field, text);
}

int optGetLocalFS(optionObject *obj) {
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  clientOptions *options = obj->options;
  optPrivate *privateData = obj->privateData;
  // 1. A refresh drops what the previous expansion added: the entries
  // behind the marker, or the whole list without one.
  if (privateData->localExpanded) freeDomainBehind(&options->domainList, privateData->LastNotAllLocal);
  // 2. The local file systems.
  char **list = GetFSList(FS_MNT_LOCAL);
  if (list == nullptr) {
    privateData->GetAllLocal = 0;
    return RC_OK;
  }
  // 3. Each mount point but /tmp and /vrm.
  int rc = RC_OK;
  for (char **entry = list; *entry != nullptr && rc == RC_OK; ++entry) {
    if (std::strcmp(*entry, "/tmp") == 0 || std::strcmp(*entry, "/vrm") == 0) continue;
    if (!optAddDomainEntry(obj, *entry, &options->domainList)) rc = RC_NO_MEMORY;
  }
  // 4.
  freeFSList(list);
  privateData->GetAllLocal = 0;
  return rc;
}

int optRefreshLocal(optionObject *obj) { return isComplete(obj) ? obj->privateData->localExpanded : 0; }

// 1 for an entry named explicitly: every entry when the local file systems
// were never added, else those up to and including the marker. Entries the
// expansion added answer 0, and so does a name the list does not hold.
int optFSNotAllLocal(optionObject *obj, const char *name) {
  if (!isComplete(obj) || name == nullptr) return 0;
  const optPrivate *privateData = obj->privateData;
  if (privateData->localExpanded && privateData->LastNotAllLocal == nullptr) return 0;
  for (const DomainEntry *entry = obj->options->domainList; entry != nullptr; entry = entry->next) {
    if (std::strcmp(entry->name, name) == 0) return 1;
    if (privateData->localExpanded && entry == privateData->LastNotAllLocal) return 0;
  }
  return 0;
}
