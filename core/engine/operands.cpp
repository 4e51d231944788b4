// Operand and path parsing.
#include "operands.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "kvtypes.h"
#include "mem.h"
#include "mounttab.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "optclient.h"
#include "options.h"
#include "strutil.h"
#include "trace.h"

namespace {

constexpr uint16_t LOCAL_FS_MASK = FS_MNT_LOCAL | FS_MNT_NFS | FS_MNT_CDROM;
constexpr int MAX_LEADING_DELIMITERS = 3;
// A path of 1023 characters holds at most 512 components, each one character with a delimiter
// between them, so an operand that fits PS_PATH_SIZE stays below this limit.
constexpr uint32_t CANON_STACK_SIZE = 1024;

bool hasWildcard(const char *text) { return text != nullptr && std::strpbrk(text, "*?") != nullptr; }

// base + "/" + operand into out (PS_PATH_SIZE bytes); false when the result
// would pass 1023 characters.
bool joinPath(char *out, const char *base, char delimiter, const char *operand) {
  size_t baseLength = std::strlen(base);
  size_t operandLength = std::strlen(operand);
  // The sum leaves out the terminator, so a total equal to PS_PATH_SIZE is already one byte too
  // long. The second memcpy brings the terminator along with the operand.
  if (baseLength + 1 + operandLength >= PS_PATH_SIZE) return false;
  std::memcpy(out, base, baseLength);
  out[baseLength] = delimiter;
  std::memcpy(out + baseLength + 1, operand, operandLength + 1);
  return true;
}

// The operand as a full path in out: put behind the working directory
// unless it begins with one of the characters of absolute (NULL: taken as
// it stands).
bool absolutePath(char *out, const char *operand, char delimiter, const char *absolute) {
  // The test for an empty operand must come first, because strchr also finds the terminator of
  // absolute and would take "" for an absolute path. With "/" as delimiter and "/home/ann" as
  // working directory, "" becomes "/home/ann/".
  if (absolute == nullptr || (operand[0] != '\0' && std::strchr(absolute, operand[0]) != nullptr)) {
    if (std::strlen(operand) >= PS_PATH_SIZE) return false;
    std::strcpy(out, operand);
    return true;
  }
  char cwd[PS_CWD_SIZE];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  return joinPath(out, cwd, delimiter, operand);
}

// The values of the volume that every parser copies into its specification.
int copyVolume(fileSpec_t *spec, const volSpec *volume) {
  // These setters report failure, so they run first and stop at the first error. The specification
  // is then only partly filled, and endOperand deletes it.
  int rc = fmSetNTWServer(spec, volume->serverName);
  if (rc == 0) rc = fmSetNTWAgent(spec, volume->targetService);
  if (rc == 0) rc = fmSetVolume(spec, volume->volume);
  if (rc != 0) return rc;
  fmSetTsaType(spec, volume->tsaType);
  fmSetNameSpace(spec, volume->nameSpace);
  fmSetDirDelimiter(spec, volume->dirDelimiter);
  fmSetVolDelimiter(spec, volume->volDelimiter);
  fmSetConnection(spec, volume->connection);
  return 0;
}

int finishSpec(fileSpec_t *spec, const volSpec *volume, const char *fs, const char *hl, const char *ll) {
  int rc = fmSetFileSpace(spec, fs);
  if (rc == 0) rc = fmSetPathName(spec, hl);
  if (rc == 0) rc = fmSetFileName(spec, ll);
  if (rc != 0) return rc;
  fmSetDriveLetter(spec, volume->driveLetter);
  fmSetFsIsUncName(spec, volume->fsIsUncName);
  fmSetFsIsLocal(spec, volume->fsIsLocal);
  return 0;
}

// Gives hl a leading delimiter and takes a trailing one away, in place (hl
// has room for one more character).
void fixPathName(char *hl, char delimiter) {
  // With "/" as delimiter, "docs/old/" becomes "/docs/old", while "" first becomes "/" and then ""
  // again. An empty high-level name therefore stays empty.
  size_t length = std::strlen(hl);
  // The move takes length + 1 bytes so that the terminator shifts too. This is the step that needs
  // the spare byte in the buffer.
  if (hl[0] != delimiter) {
    std::memmove(hl + 1, hl, length + 1);
    hl[0] = delimiter;
    ++length;
  }
  if (length > 0 && hl[length - 1] == delimiter) hl[length - 1] = '\0';
}

// Splits rest at its last delimiter: ll from there on (a delimiter put in
// front when rest has none), hl before it. false when ll passes 256
// characters. hl and ll hold PS_PATH_SIZE + 1 bytes.
bool splitAtLastDelimiter(const char *rest, char delimiter, char *hl, char *ll) {
  // "/docs/a.txt" gives hl "/docs" and ll "/a.txt"; "/a.txt" gives an empty hl. The delimiter
  // always goes with ll, so hl followed by ll is the original text again.
  const char *last = std::strrchr(rest, delimiter);
  if (last == nullptr) {
    // The added delimiter counts towards the limit, just as it does below where last already
    // begins with it.
    if (std::strlen(rest) + 1 > PS_NAME_MAX) return false;
    ll[0] = delimiter;
    std::strcpy(ll + 1, rest);
    hl[0] = '\0';
    return true;
  }
  if (std::strlen(last) > PS_NAME_MAX) return false;
  std::strcpy(ll, last);
  size_t hlLength = static_cast<size_t>(last - rest);
  std::memcpy(hl, rest, hlLength);
  hl[hlLength] = '\0';
  return true;
}

// A low-level name that is only the delimiter means the directory's contents.
void contentsOfDirectory(char *ll, char delimiter) {
  if (ll[0] == delimiter && ll[1] == '\0') {
    ll[1] = '*';
    ll[2] = '\0';
  }
}

fileSpec_t *traced(const char *label, fileSpec_t *spec) {
  if (Trace[TR_GENERAL]) {
    trPrintf(TRACE_SRC, "%s", label);
    if (spec != nullptr) fmPrintFileSpec(spec);
    else trPrintf(TRACE_SRC, "fileSpec == NULL\n");
  }
  return spec;
}

// The working buffers of one operand parse.
struct OperandBuffers {
  // Holds the canonical operand. parseDestOperand overwrites it later, once the operand has been
  // split into hl and ll.
  char path[PS_PATH_SIZE];
  char fs[PS_PATH_SIZE];
  // One byte longer than a path, as is hl, because fixPathName may shift the text right by one to
  // put a delimiter in front.
  char rest[PS_PATH_SIZE + 1];
  char hl[PS_PATH_SIZE + 1];
  char ll[PS_PATH_SIZE + 2];
};

// The start every operand parser shares: its buffers, a volume, and the
// operand as a full, canonical path in buffers->path (put behind the working
// directory unless it begins with one of the characters of absolute).
bool startOperand(OperandBuffers **buffers, volSpec **volume, const char *operand, const char *absolute) {
  *buffers = static_cast<OperandBuffers *>(KVO_MALLOC(sizeof(OperandBuffers)));
  *volume = *buffers != nullptr ? fmNewVolSpec("") : nullptr;
  // A failed buffer allocation leaves *volume NULL, so this one test covers both allocations.
  // After false the caller must still go through endOperand, which releases whatever was made.
  if (*volume == nullptr || !absolutePath((*buffers)->path, operand, (*volume)->dirDelimiter, absolute)) return false;
  DoCanon((*buffers)->path, (*volume)->dirDelimiter);
  return true;
}

// The end every operand parser shares: the specification when all went
// well (else NULL, with what was built freed), traced under label.
fileSpec_t *endOperand(const char *label, bool ok, OperandBuffers *buffers, fileSpec_t *spec, volSpec *volume) {
  // Any of the three pointers may still be NULL here: startOperand can fail before it has made the
  // buffers or the volume, and a parser can fail before it has made the specification.
  if (buffers != nullptr) KVO_FREE(buffers);
  if (!ok && spec != nullptr) fmDeleteFileSpec(spec);
  if (volume != nullptr) fmDeleteVolSpec(volume);
  return traced(label, ok ? spec : nullptr);
}

// The list ends with a NULL entry, and each name is a block of its own beside the array.
void freeList(char **list) {
  if (list == nullptr) return;
  for (char **name = list; *name != nullptr; ++name) KVO_FREE(*name);
  KVO_FREE(list);
}

// Reports the token as typed (the line from where it begins, up to the next
// blank; the line is a scratch copy) and gives the pre-scan's quote error.
// The value of a PASSWORD option is shown as "********".
int quoteError(char *tokenStart) {
  char *end = std::strpbrk(tokenStart, " \t");
  if (end != nullptr) *end = '\0';
  // A leading quote is stepped over for the lookup only, so that "-name=value typed inside quotes
  // is recognised too. The message still prints from tokenStart and shows the quote.
  const char *keyword = tokenStart[0] == '"' || tokenStart[0] == '\'' ? tokenStart + 1 : tokenStart;
  const char *equals = keyword[0] == '-' ? std::strchr(keyword, '=') : nullptr;
  char shown[OPT_TOKEN_SIZE + 16];
  // The length counts the dash: "-abc=x" gives 4, and the three letters after the dash are copied.
  // A value of 1 would mean no name at all, and 0 stands for no dash or no equals sign.
  size_t keywordLength = equals != nullptr ? static_cast<size_t>(equals - keyword) : 0;
  if (keywordLength > 1 && keywordLength < OPT_TOKEN_SIZE) {
    char upper[OPT_TOKEN_SIZE];
    std::memcpy(upper, keyword + 1, keywordLength - 1);
    upper[keywordLength - 1] = '\0';
    nls.str.strUpper(upper);
    if (optGetOptionId(upper) == OPT_PASSWORD) {
      std::snprintf(shown, sizeof shown, "%.*s=********", static_cast<int>(equals - tokenStart), tokenStart);
      nlfprintf(stderr, NL_CHECKED(1125, static_cast<const char *>(shown)));
      return 1;
    }
  }
  nlfprintf(stderr, NL_CHECKED(1125, static_cast<const char *>(tokenStart)));
  return 1;
}

}  // namespace

// Works in place, which is possible because the result is never longer than the input. With "/" as
// delimiter, "/a/./b/../c/" becomes "/a/c/", and "/../x" becomes "/x" since there is nothing above
// the start to go back to.
char *DoCanon(char *path, char delimiter) {
  size_t length = std::strlen(path);
  if (length == 0) return path;
  // Noted before the loop, which drops delimiters at the end. The parsers need it kept, since a
  // trailing delimiter makes parseBackOperand select the contents of a directory.
  bool endsWithDelimiter = path[length - 1] == delimiter;
  size_t lead = 0;
  while (lead < MAX_LEADING_DELIMITERS && path[lead] == delimiter) ++lead;
  uint32_t starts[CANON_STACK_SIZE];  // where each kept component begins
  uint32_t kept = 0;
  size_t write = lead;
  size_t read = lead;
  while (read < length) {
    // The scan advances by whole characters, so a later byte of a multibyte character that equals
    // the delimiter does not end the component.
    size_t start = read;
    while (read < length && path[read] != delimiter) read += static_cast<size_t>(nls.str.charSize(path + read));
    if (read > length) read = length;  // a character cut by the terminator
    size_t size = read - start;
    if (read < length) ++read;  // the delimiter
    // An empty component comes from doubled delimiters, so "a//b" and "a/./b" both become "a/b".
    if (size == 0 || (size == 1 && path[start] == '.')) continue;
    if (size == 2 && path[start] == '.' && path[start + 1] == '.') {
      if (kept > 0) {
        --kept;
        // Goes back to where the dropped component began, and one further to remove the delimiter
        // written before it. The first component has no such delimiter, only the leading ones,
        // which stay.
        write = starts[kept] > lead ? starts[kept] - 1 : lead;
      }
      continue;
    }
    if (kept == CANON_STACK_SIZE) return path;  // more components than any path we handle: left alone
    if (kept > 0) path[write++] = delimiter;
    starts[kept++] = static_cast<uint32_t>(write);
    // Source and target may overlap once something has been dropped, hence memmove.
    std::memmove(path + write, path + start, size);
    write += size;
  }
  // In "/a/../" everything but the leading delimiter is gone, and the check on the last character
  // keeps that from becoming "//".
  if (endsWithDelimiter && (write == 0 || path[write - 1] != delimiter)) path[write++] = delimiter;
  path[write] = '\0';
  return path;
}

// Picks the longest file space that is a whole-component prefix of path. With "/", "/home" and
// "/home/ann" mounted, "/home/anna/x" gives fs "/home" and rest "/anna/x": "/home/ann" matches as
// text, but the next character is "a" and not a delimiter.
int psParseLocalFS(const char *path, char *fs, char *rest, volSpec *volume) {
  char delimiter = volume->dirDelimiter;
  size_t pathLength = std::strlen(path);
  char **candidates = GetFSList(LOCAL_FS_MASK);
  const char *best = nullptr;
  size_t bestLength = 0;
  for (char **candidate = candidates; candidate != nullptr && *candidate != nullptr; ++candidate) {
    size_t length = std::strlen(*candidate);
    if (length == 0 || length > pathLength || length <= bestLength) continue;
    if (std::strncmp(*candidate, path, length) != 0) continue;
    // A one-character name such as "/" is its own delimiter, so what follows it does not matter. A
    // path equal to the file space name leaves rest empty.
    if (length == 1 || length == pathLength || path[length] == delimiter) {
      best = *candidate;
      bestLength = length;
    }
  }
  if (best == nullptr) {
    // No match is not an error here: fs is left empty and rest holds the whole path.
    // parseDestOperand tests for the empty fs.
    fs[0] = '\0';
    std::strcpy(rest, path);
  } else {
    std::strcpy(fs, best);
    // For the root file space the delimiter belongs to rest as well, so "/etc/x" gives "/" and
    // "/etc/x", not "etc/x".
    std::strcpy(rest, bestLength == 1 && best[0] == delimiter ? path : path + bestLength);
  }
  // best points into this list, so the list may be freed only after the name has been copied to
  // fs.
  freeList(candidates);
  return fmSetVolFileSpace(volume, fs);
}

// Takes the file space either from braces, as in "{/home}/ann/x", or by looking up ever shorter
// prefixes of name in table. Both forms write into name while they work, so it must be a
// modifiable buffer.
int psParseServerFS(volSpec *volume, Sess_o *sess, corrSTable_t *table, const char *nodeName, char *name,
                    char *fsName, char *fsForPath, char *rest) {
  fsName[0] = fsForPath[0] = rest[0] = '\0';
  char delimiter = volume->dirDelimiter;
  if (name[0] == '{') {
    char *close = std::strchr(name, '}');
    if (close == nullptr) return -1;
    *close = '\0';
    std::strcpy(fsName, name + 1);
    const char *behind = close + 1;
    // A colon behind the brace is optional, so "{vol}:/x" and "{vol}/x" both leave "/x".
    if (*behind == ':') ++behind;
    std::strcpy(rest, behind);
    std::strcpy(fsForPath, std::strcmp(fsName, "/") == 0 ? "" : fsName);
    return 0;
  }
  // The brace form has returned by now, so only a name without braces needs a table and a session.
  assert(table != nullptr);
  ctTempSetFromNode(table, sess, nodeName);
  table->ctGetTable(table);
  size_t length = std::strlen(name);
  // Going from long to short finds the most specific file space. For "/home/ann/x" the prefixes
  // tried are the whole name, "/home/ann", "/home" and "/"; if "/home" is the first one known,
  // rest is "/ann/x". An empty name skips the loop.
  for (size_t prefix = length; prefix >= 1; --prefix) {
    char next = name[prefix];
    // A "*" may also end a file space name, so "/home*" can be split into "/home" and "*".
    if (!(prefix == 1 || prefix == length || next == delimiter || next == '*')) continue;
    // The terminator is put in only for the lookup. The character must be back before name is
    // copied below or a shorter prefix is tried.
    name[prefix] = '\0';
    bool known = table->ctFindItem(table, 0, name) != nullptr;
    name[prefix] = next;
    if (!known) continue;
    std::memcpy(fsName, name, prefix);
    fsName[prefix] = '\0';
    // rest keeps the root's delimiter, so fsForPath stays empty; with "/" in it, the two put
    // together would begin with a doubled delimiter.
    if (std::strcmp(fsName, "/") == 0) {
      std::strcpy(rest, name);
    } else {
      std::strcpy(fsForPath, fsName);
      std::strcpy(rest, name + prefix);
    }
    return 0;
  }
  // Returning 0 does not mean that a file space was found: here fsName and fsForPath are still
  // empty and rest is the whole name.
  std::strcpy(rest, name);
  return 0;
}

fileSpec_t *parseBackOperand(const char *operand) {
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "Enter ParseBackOperand with %s\n", operand);
  OperandBuffers *buffers = nullptr;
  volSpec *volume = nullptr;
  fileSpec_t *spec = nullptr;
  bool ok = startOperand(&buffers, &volume, operand, "/{");
  if (ok) {
    char delimiter = volume->dirDelimiter;
    ok = psParseLocalFS(buffers->path, buffers->fs, buffers->rest, volume) == 0 &&
         splitAtLastDelimiter(buffers->rest, delimiter, buffers->hl, buffers->ll) &&
         !hasWildcard(buffers->fs) && !hasWildcard(buffers->hl);
    if (ok) {
      fixPathName(buffers->hl, delimiter);
      contentsOfDirectory(buffers->ll, delimiter);
      spec = fmNewFileSpec("", "", "");
      ok = spec != nullptr && copyVolume(spec, volume) == 0 &&
           finishSpec(spec, volume, volume->fs, buffers->hl, buffers->ll) == 0;
    }
  }
  return endOperand("ParseBackOperand fileSpec:\n", ok, buffers, spec, volume);
}

fileSpec_t *parseRestOperand(const char *operand, const char *nodeName, char *fsName, corrSTable_t *table,
                             Sess_o *sess) {
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "parseRestOperand: enter with '%s'\n", operand);
  // The caller reads the file space name from this buffer, which needs room for PS_PATH_SIZE
  // bytes. It is emptied first so that it is defined even when startOperand fails.
  fsName[0] = '\0';
  OperandBuffers *buffers = nullptr;
  volSpec *volume = nullptr;
  fileSpec_t *spec = nullptr;
  bool ok = startOperand(&buffers, &volume, operand, "/{");
  if (ok) {
    char delimiter = volume->dirDelimiter;
    // Only the file space name must be free of wildcards; unlike parseBackOperand, this parser
    // lets them stand in the high-level name.
    ok = psParseServerFS(volume, sess, table, nodeName, buffers->path, fsName, buffers->fs, buffers->rest) == 0 &&
         fmSetVolFileSpace(volume, buffers->fs) == 0 && !hasWildcard(fsName);
    if (ok) {
      fixPathName(buffers->rest, delimiter);
      ok = splitAtLastDelimiter(buffers->rest, delimiter, buffers->hl, buffers->ll);
    }
    if (ok) {
      contentsOfDirectory(buffers->ll, delimiter);
      spec = fmNewFileSpec("", "", "");
      ok = spec != nullptr && copyVolume(spec, volume) == 0 &&
           finishSpec(spec, volume, fsName, buffers->hl, buffers->ll) == 0;
    }
    if (ok) {
      // The ID is 0 when there is no table or the table does not know the name, which may happen
      // with a name given in braces.
      _CorrSInfo *entry = table != nullptr ? table->ctFindItem(table, 0, fsName) : nullptr;
      fmSetfsID(spec, entry != nullptr ? table->ctGetfsID(table, entry) : 0);
    }
  }
  return endOperand("parseRestOperand fileSpec:\n", ok, buffers, spec, volume);
}

// Whether hl's components (walked with parsePath) are no longer than a
// name may be, each with its delimiter.
static bool componentsFit(const char *hl) {
  auto *walk = static_cast<psPathIterator *>(KVO_MALLOC(sizeof(psPathIterator)));
  if (walk == nullptr) return false;
  bool fit = true;
  // The first call only loads the path and returns NULL, so its result must not be taken for the
  // end. An empty hl then has no components and fits.
  parsePath(walk, hl);
  for (const char *component = parsePath(walk, nullptr); fit && component != nullptr;
       component = parsePath(walk, nullptr))
    fit = std::strlen(component) <= PS_NAME_MAX;
  KVO_FREE(walk);
  return fit;
}

fileSpec_t *parseDestOperand(const fileSpec_t *source, const char *destination) {
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "parseDestOperand: enter with '%s'\n", destination);
  // Nothing has been allocated yet, so this exit needs no endOperand.
  if (hasWildcard(destination)) return traced("ParseDestOperand fileSpec:\n", nullptr);
  // Only the agent kind of client takes a destination as it stands.
  cliType_t kind = ctCLBackup;
  // If the client type cannot be read, the client counts as another kind and a relative
  // destination goes behind the working directory.
  bool agentKind = optGetClientType(optGetThreadOptionObjectP(), &kind) == 0 &&
                   static_cast<int>(kind) == OPT_HIGHEST_CLIENT_KIND;
  OperandBuffers *buffers = nullptr;
  volSpec *volume = nullptr;
  fileSpec_t *spec = nullptr;
  // Only "/" marks an absolute path here, so a destination that begins with "{" is an ordinary
  // relative name.
  bool ok = startOperand(&buffers, &volume, destination, agentKind ? nullptr : "/");
  if (ok) {
    char delimiter = volume->dirDelimiter;
    ok = fmSetVolNameSpace(volume, source->nameSpace) == 0 &&
         psParseLocalFS(buffers->path, buffers->fs, buffers->rest, volume) == 0 &&
         splitAtLastDelimiter(buffers->rest, delimiter, buffers->hl, buffers->ll);
    if (ok && buffers->fs[0] == '\0') {  // the working directory's file space
      char cwd[PS_CWD_SIZE];
      // The remainder of the working directory is not wanted, so it goes to path, whose content
      // has already been split into hl and ll.
      ok = getcwd(cwd, sizeof cwd) != nullptr && psParseLocalFS(cwd, buffers->fs, buffers->path, volume) == 0;
    }
    if (ok) {
      fixPathName(buffers->hl, delimiter);
      // The added delimiter can bring hl to PS_PATH_SIZE characters, which its buffer holds but a
      // path may not have.
      ok = std::strlen(buffers->hl) < PS_PATH_SIZE && componentsFit(buffers->hl);
    }
    if (ok) {
      spec = fmNewFileSpec("", "", "");
      ok = spec != nullptr && copyVolume(spec, volume) == 0 &&
           finishSpec(spec, volume, buffers->fs, buffers->hl, buffers->ll) == 0;
    }
    if (ok) {
      fmSetNameSpace(spec, source->nameSpace);
      fmSetServerNameSpace(spec, source->serverNameSpace);
      spec->callerWord = 1;
    }
  }
  return endOperand("ParseDestOperand fileSpec:\n", ok, buffers, spec, volume);
}

// Call once with a path to load it, then with NULL for each component until NULL comes back.
// "/a/bc" yields "/a", then "/bc". The result lies in state and is overwritten by the next call.
const char *parsePath(psPathIterator *state, const char *path) {
  if (Trace[TR_DIRDETAIL]) trPrintf(TRACE_SRC, "parsePath: path: '%s'\n", path != nullptr ? path : "Null");
  if (path != nullptr) {
    size_t length = std::strlen(path);
    if (length >= sizeof state->path) length = 0;  // does not fit: nothing to walk
    std::memcpy(state->path, path, length);
    state->path[length] = '\0';
    // The first character serves as the delimiter, whatever it is, so the path must begin with
    // one.
    state->delimiter = path[0];
    state->cursor = length > 0 ? 1 : 0;  // past the delimiter that begins the path
    return nullptr;
  }
  const char *at = state->path + state->cursor;
  // The cursor does not move at the end, so further calls keep returning NULL.
  if (*at == '\0') return nullptr;
  size_t out = 0;
  state->component[out++] = state->delimiter;
  while (*at != '\0' && *at != state->delimiter) {
    int size = nls.str.charSize(at);
    // A two-byte character cut off by the end of the string counts as one byte; otherwise at would
    // step over the terminator.
    if (size == 2 && at[1] == '\0') size = 1;
    std::memcpy(state->component + out, at, static_cast<size_t>(size));
    out += static_cast<size_t>(size);
    at += size;
  }
  state->component[out] = '\0';
  if (*at == state->delimiter) ++at;
  state->cursor = static_cast<uint32_t>(at - state->path);
  if (Trace[TR_DIRDETAIL]) trPrintf(TRACE_SRC, "parsePath: Returning '%s'\n", state->component);
  return state->component;
}

// Makes sure that slot *count exists before the caller fills it; the caller raises *count itself.
// Start with *array NULL and *count 0, since a successful first allocation leaves *count as it
// was.
int getParsingSpace(char ***array, int *count, int *capacity) {
  if (*array == nullptr) {
    *array = static_cast<char **>(KVO_CALLOC(PS_PARSING_SPACE_STEP, sizeof(char *)));
    if (*array == nullptr) {
      *count = 0;
      return RC_NO_MEMORY;
    }
    *capacity = PS_PARSING_SPACE_STEP;
    return 0;
  }
  if (*count < *capacity) return 0;
  int grown = *capacity + PS_PARSING_SPACE_STEP;
  auto *bigger = static_cast<char **>(KVO_REALLOC(*array, sizeof(char *) * static_cast<size_t>(grown)));
  if (bigger == nullptr) {
    // A failed realloc leaves the old block allocated, so it is released here and the caller is
    // left with no array and a count of 0.
    KVO_FREE(*array);
    *array = nullptr;
    *count = 0;
    return RC_NO_MEMORY;
  }
  // realloc does not clear the added part. Zeroing it keeps unused slots NULL, as after the first
  // calloc.
  std::memset(bigger + *capacity, 0, sizeof(char *) * PS_PARSING_SPACE_STEP);
  *array = bigger;
  *capacity = grown;
  return 0;
}

// Fills table with the values of the options it lists and ignores the rest of the line. A value
// still NULL means the option was not given; the others are copies that the caller owns, including
// those found before an error.
int clPreScan(clPreScanRow *table, const char *commandLine) {
  for (clPreScanRow *row = table; row->keyword != nullptr; ++row) row->value = nullptr;
  size_t length = std::strlen(commandLine);
  // One buffer for the line and one for each token: a token never outgrows the line.
  char *line = static_cast<char *>(KVO_MALLOC(2 * (length + 1)));
  if (line == nullptr) return RC_NO_MEMORY;
  std::memcpy(line, commandLine, length + 1);
  // The second half of the block begins behind the line's terminator: for a line of 10 characters,
  // at offset 11 of 22.
  char *token = line + length + 1;
  char *cursor = line;
  int rc = 0;
  for (;;) {
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    if (*cursor == '\0') break;
    char *tokenStart = cursor;
    if (*cursor == '"') {
      if (GetQuotedToken(&cursor, token) != 0) {
        rc = quoteError(tokenStart);
        break;
      }
    } else {
      GetToken(&cursor, token);
    }
    if (token[0] != '-') continue;
    char *equals = std::strchr(token, '=');
    // An option without "=" gets an empty string, which tells it apart from one that was not
    // given.
    const char *value = "";
    if (equals != nullptr) {
      *equals = '\0';
      if (tokenStart[0] != '"') {
        // The value is read again from the line, so that it may stand in quotes.
        char *valueStart = tokenStart + (equals - token) + 1;
        char *valueText = equals + 1;
        // Scanning goes on from the value, not from where GetToken stopped. In -opt="a b" c the
        // first token ends at the blank inside the quotes, and without this step b" would be read
        // as a token of its own.
        cursor = valueStart;
        // In "-opt= x" the value is empty and x remains a separate token.
        if (*valueStart == ' ' || *valueStart == '\t' || *valueStart == '\0') {
          valueText[0] = '\0';
        } else if (GetQuotedToken(&cursor, valueText) != 0) {
          rc = quoteError(tokenStart);
          break;
        }
      }
      value = equals + 1;
    }
    // The "=" is a terminator by now, so only the keyword changes to upper case and the value
    // keeps its case.
    nls.str.strUpper(token + 1);
    for (clPreScanRow *row = table; row->keyword != nullptr; ++row) {
      // The first row that accepts the abbreviation wins, so the order of rows decides when one
      // would fit several.
      if (!Abbrev(token + 1, row->keyword, row->minimum)) continue;
      char *copy = KVO_STRDUP(value);
      if (copy == nullptr) {
        rc = RC_NO_MEMORY;
        break;
      }
      // A repeated option replaces the earlier value. The copy is made first, so running out of
      // memory leaves the earlier one in place.
      if (row->value != nullptr) KVO_FREE(row->value);
      row->value = copy;
      break;
    }
    // The break on a failed copy leaves only the row loop; this one ends the scan.
    if (rc != 0) break;
  }
  KVO_FREE(line);
  return rc;
}

// "Srv/Docs/A/b" gives server "srv", share "docs" and rest "/A/b", whose case is kept. Without a
// "/" the result is -1 and the output buffers are untouched. name should not begin with "/", which
// would make server empty.
int parseUncName(const char *name, char *server, char *share, char *rest) {
  const char delimiter = '/';
  const char *first = std::strchr(name, delimiter);
  if (first == nullptr) return -1;
  const char *second = std::strchr(first + 1, delimiter);
  size_t serverLength = static_cast<size_t>(first - name);
  std::memcpy(server, name, serverLength);
  server[serverLength] = '\0';
  size_t shareLength = second != nullptr ? static_cast<size_t>(second - first - 1) : std::strlen(first + 1);
  std::memcpy(share, first + 1, shareLength);
  share[shareLength] = '\0';
  nls.str.strLower(server);
  nls.str.strLower(share);
  // rest may be NULL when the caller does not want it, and is empty when nothing follows the
  // share.
  if (rest != nullptr) std::strcpy(rest, second != nullptr ? second : "");
  return 0;
}

// Answers no for every name without looking at it.
int psIsFSCaseInsensitive(const char *) { return 0; }
