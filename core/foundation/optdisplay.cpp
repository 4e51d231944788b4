// The grouped option display (the options query of the command-line
// client, and option tracing under CONFIG) and the display of the
// include/exclude list.
//
// Everything goes through the trace facility, which the displays switch on
// while they write. When tracing was on already, each line carries who
// may override the option and where its value came from (the long
// format); otherwise lines hold keyword and value only. The password is
// never shown.
#include <cstring>

#include "inclexcl.h"
#include "nls.h"
#include "numformat.h"
#include "optdisplay.h"
#include "pattern.h"
#include "trace.h"

namespace {

// The public displays test this once on entry; the helpers below follow options and privateData
// without testing them again.
bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr;
}

bool isSpaceManagement(const optionObject *obj) { return obj->privateData->clientType == CLIENT_SPACEMGT; }

// The display names of the sources, by the source byte.
const char *sourceName(uint8_t source) {
  // The byte is compared whole, so a combination of source bits that matches no case shows as
  // "Multi". Each name is padded to seven characters, which keeps the columns of the long format
  // aligned.
  switch (source) {
    case OPT_SOURCE_DEFAULT: return "Default";
    case OPT_SOURCE_FILE: return "File   ";
    case OPT_SOURCE_SERVER: return "Server ";
    case OPT_SOURCE_SERVER_FORCED: return "SrvFrce";
    case OPT_SOURCE_APPLICATION: return "Appl   ";
    case OPT_SOURCE_EDITOR: return "Editor ";
    case OPT_SOURCE_USER_FILE_REWRITTEN: return "Upd Usr";
    case OPT_SOURCE_SYSTEM_FILE_REWRITTEN: return "Upd Sys";
    case 255: return "Any    ";
    default: return "Multi  ";
  }
}

// The first entry of the keyword table with the id, or NULL.
const optSharedEntry *firstKeywordOf(uint16_t id) {
  // Where several keywords share an id, the one that stands first in the table is shown. The id is
  // compared before the end test, so the OPT_LAST_ENTRY row itself can still be found, but nothing
  // behind it.
  for (const optSharedEntry &entry : optSharedOptionTable) {
    if (entry.id == id) return &entry;
    if (entry.id == OPT_LAST_ENTRY) break;
  }
  return nullptr;
}

// ---- Value renderings ---------------------------------------------------------------

enum { VALUE_TEXT_SIZE = 64 };

// The text of one option's value; texts are returned from the values
// record itself, rendered numbers and words from buffer.
struct valueText {
  // The rendered text may point into this buffer, so the record has to live until the line has
  // been printed.
  char buffer[VALUE_TEXT_SIZE];
};

const char *yesNo(long long value) { return value ? "Yes" : "No"; }

const char *ownedOrNone(const char *text) { return text != nullptr && text[0] != '\0' ? text : "None"; }

// The value arrives widened to long long and is narrowed to 32 bits again here. The flag matters
// for large values: 4294967295 prints as such when unsigned, but would become -1 through the
// signed branch.
const char *formatNumber(long long value, bool isUnsigned, valueText *out) {
  char *text = isUnsigned ? numFormatUint32ToString(static_cast<uint32_t>(value), out->buffer, VALUE_TEXT_SIZE, 0)
                          : numFormatInt32ToString(static_cast<int32_t>(value), out->buffer, VALUE_TEXT_SIZE, 0);
  return text != nullptr ? text : "";
}

// The row's field is a byte offset into the clientOptions record. Rows with OPT_NO_FIELD have no
// such offset and must be sorted out first, as renderByType does.
const char *fieldOf(const optionObject *obj, const optionTableEntry *row) {
  return reinterpret_cast<const char *>(obj->options) + row->field;
}

// Reads the field at exactly its declared width; a wider read of a one-byte field would take in
// the bytes of its neighbours. Types without a case of their own are read as a signed 32-bit
// number.
long long numberIn(const optionObject *obj, const optionTableEntry *row) {
  const char *field = fieldOf(obj, row);
  switch (row->type) {
    case kvInt8Type: return *reinterpret_cast<const int8_t *>(field);
    case kvUint8Type: return *reinterpret_cast<const uint8_t *>(field);
    case kvInt16Type: return *reinterpret_cast<const int16_t *>(field);
    case kvUint16Type: return *reinterpret_cast<const uint16_t *>(field);
    case kvUint32Type: return *reinterpret_cast<const uint32_t *>(field);
    case kvBoolType: return *reinterpret_cast<const kvBool_t *>(field);
    default: return *reinterpret_cast<const int32_t *>(field);
  }
}

// The rendering that the row's value type gives.
const char *renderByType(const optionObject *obj, const optionTableEntry *row, valueText *out) {
  // An option without a table row, or whose row has no field, still gets its line, with an empty
  // value behind the keyword.
  if (row == nullptr || row->field == OPT_NO_FIELD) return "";
  const char *field = fieldOf(obj, row);
  switch (row->type) {
    case kvBoolType: return yesNo(numberIn(obj, row));
    case charType:
      // With an array size the characters lie in the options record and are returned in place.
      // Without one the field is a single character with no terminator, so it is made into a
      // one-character string in the buffer.
      if (row->arraySize > 0) return field;
      out->buffer[0] = *field;
      out->buffer[1] = '\0';
      return out->buffer;
    // Here the field holds a pointer to the text, not the text itself, hence the extra
    // dereference; NULL shows as an empty value.
    case charPtrType: {
      const char *text = *reinterpret_cast<const char *const *>(field);
      return text != nullptr ? text : "";
    }
    case kvUint8Type:
    case kvUint16Type:
    case kvUint32Type: return formatNumber(numberIn(obj, row), true, out);
    default: return formatNumber(numberIn(obj, row), false, out);
  }
}

// The row with OPT_COMM_METHOD_END_INDEX closes the table and is never matched itself. A code the
// table does not hold gives an empty text.
const char *commMethodName(int32_t code) {
  for (const optCommMethodEntry &method : optCommMethodTable) {
    if (method.index == OPT_COMM_METHOD_END_INDEX) break;
    if (method.methodCode == code) return method.displayName;
  }
  return "";
}

// The rendering of one option of the display.
const char *renderValue(const optionObject *obj, uint16_t id, valueText *out) {
  const clientOptions *options = obj->options;
  // Options whose numbers stand for words, or whose missing value has a text of its own, are
  // handled here; the others go by the type of their table row. The id indexes rowIndex before
  // optPrintToScreen gets to check its range, so callers must pass valid ids only.
  switch (id) {
    case OPT_COMMMETHOD: return commMethodName(options->commMethod);
    case OPT_GROUPS: return ownedOrNone(options->groups);
    case OPT_USERS: return ownedOrNone(options->users);
    case OPT_INCLEXCL: return ownedOrNone(options->inclExcl);
    case OPT_MAILPROG: return ownedOrNone(options->mailprog);
    case OPT_ERRORPROG: return ownedOrNone(options->errorprog);
    // A missing directory class shows as "DEFAULT", while a missing archive class below shows as
    // empty.
    case OPT_DIRMC: return options->dirMC.name != nullptr ? options->dirMC.name : "DEFAULT";
    case OPT_ARCHMC: return options->archMC.name != nullptr ? options->archMC.name : "";
    case OPT_PASSWORDACCESS:
      switch (options->passwordAccess) {
        case 0: return "Prompt";
        case 1: return "Generate";
        case 2: return "Store";
        default: return "Unknown";
      }
    case OPT_REPLACE:
      switch (options->replace) {
        case OPT_REPLACE_PROMPT: return "Prompt";
        case OPT_REPLACE_YES: return "Yes";
        case OPT_REPLACE_NO: return "No";
        case OPT_REPLACE_ALL: return "All";
        default: return "Unknown";
      }
    case OPT_OPTIONFORMAT:
      switch (options->ShortOptForm) {
        case 0: return "Standard";
        case 1: return "Short";
        default: return "Unknown";
      }
    case OPT_SCHEDMODE:
      switch (options->schedMode) {
        case OPT_SCHED_POLLING: return "Polling";
        case OPT_SCHED_PROMPTED: return "Prompted";
        default: return "???";
      }
    case OPT_VERBOSE: return options->msgMode == OPT_MSG_VERBOSE ? "Verbose" : "Quiet";
    case OPT_NWWAITONERROR: return options->nwWaitOnError ? "YES" : "NO";
    // Only the value 1 counts as yes here and for SUBDIR, unlike yesNo, which takes any nonzero
    // value: a 2 shows as "No".
    case OPT_FOLLOWSYMBOLIC: return options->followsym == 1 ? "Yes" : "No";
    case OPT_SUBDIR: return options->subdir == 1 ? "Yes" : "No";
    default: return renderByType(obj, obj->privateData->rowIndex[id], out);
  }
}

// ---- The grouped display --------------------------------------------------------------

const uint16_t tcpipOptions[] = {
    OPT_TCPSERVERADDRESS, OPT_TCPPORT,      OPT_TCPBUFFSIZE, OPT_TCPWINDOWSIZE,
    OPT_TCPCLIENTADDRESS, OPT_TCPCLIENTPORT, OPT_TCPDEBUG,   OPT_TCPNODELAY,
};

// The order of the ids in these arrays is the order of the lines on the display.
const uint16_t scheduleOptions[] = {
    OPT_POSTNSCHEDULECMD, OPT_POSTSCHEDULECMD, OPT_PRENSCHEDULECMD, OPT_PRESCHEDULECMD, OPT_QUERYSCHEDPERIOD,
    OPT_RETRYPERIOD,      OPT_SCHEDMODE,       OPT_SCHEDLOGNAME,    OPT_SCHEDLOGRETENTION, OPT_SCHEDRUNS,
};

// optionLines prints whatever an array names, without a filter. The password stays hidden only
// because its id is in none of them, so it must not be added; OPT_PASSWORDACCESS reveals just the
// access mode.
const uint16_t generalOptions[] = {
    OPT_ACTIVATEKEY,       OPT_ADMINPROMPTNL,     OPT_AFSBACKUPMNTPNT,     OPT_ARCHIVESERVER,
    OPT_ARCHMC,            OPT_BACKUPEVENTLOG,    OPT_BACKUPREGISTRY,      OPT_BACKUPSERVER,
    OPT_BOOKS,             OPT_CHANGINGRETRIES,   OPT_CLIENTUSE,           OPT_CLUSTERNODE,
    OPT_COMPRESSALWAYS,    OPT_COMPRESSION,       OPT_CONFIRMBTWDATAVERB,  OPT_CONFIRMFILESIZE,
    OPT_COMMRESTARTDURATION, OPT_COMMRESTARTINTERVAL, OPT_DATEFORMAT,      OPT_DFSBACKUPMNTPNT,
    OPT_DIRMC,             OPT_DOTDIRCHECK,       OPT_KVOCDEFAULTCOMMAND,  OPT_EDITOR,
    OPT_ENDTXNWAIT,        OPT_ERRORLOGNAME,      OPT_ERRORLOGRETENTION,   OPT_EVENTLOGGING,
    OPT_FILTERFS,          OPT_FOLLOWSYMBOLIC,    OPT_GROUPS,              OPT_INCLEXCL,
    OPT_LANGUAGE,          OPT_MACHINENAME,       OPT_MATCHALLCHAR,        OPT_MATCHONECHAR,
    OPT_NUMBERFORMAT,      OPT_NWIGNORECOMPRESSBIT, OPT_NWWAITONERROR,     OPT_OPTIONFORMAT,
    OPT_PASSWORDACCESS,    OPT_REPLACE,           OPT_SCROLLLINES,         OPT_SCROLLPROMPT,
    OPT_SERVERNAME,        OPT_SLOWINCREMENTAL,   OPT_SUBDIR,              OPT_TIMEFORMAT,
    OPT_TAPEPROMPT,        OPT_TRACEMAX,          OPT_TXNBYTELIMIT,        OPT_USERS,
    OPT_VERBOSE,           OPT_VIRTUALROOTUSER,
};

const uint16_t hsmOptions[] = {
    OPT_CHECKTHRESHOLDS,   OPT_DEFAULTSERVER,   OPT_ERRORPROG,      OPT_KERNELMESSAGES,  OPT_MAILPROG,
    OPT_MAXRECALLDAEMONS,  OPT_MAXRECONCILEPROC, OPT_MAXTHRESHOLDPROC, OPT_MINRECALLDAEMONS, OPT_MIGFILEEXPIRATION,
    OPT_MIGRATESERVER,     OPT_MINMIGFILESIZE,  OPT_OVERLAPRECALL,  OPT_RECONCILEINTERVAL, OPT_RESTOREMIGSTATE,
};

const uint16_t agentOptions[] = {OPT_HTTPPORT, OPT_HTTPSPORT};

// One record is handed through all groups of a display: the format stays fixed from start to end,
// while firstHeading changes with the first heading printed.
struct displayState {
  optionObject *obj;
  int longFormat;
  bool firstHeading;
};

// In the short format a blank line separates a group from the one before it, so the first heading
// goes without. The long format has no blank lines before headings.
void heading(displayState *state, const char *text) {
  if (!state->longFormat && !state->firstHeading) trPrint("\n");
  state->firstHeading = false;
  trPrint("%s", text);
}

// The array's length is deduced from the argument, so an id can be added to a list without
// adjusting a count. Each id gets a fresh valueText, whose text is printed before the record goes
// out of scope.
template <size_t N>
void optionLines(displayState *state, const uint16_t (&ids)[N]) {
  for (uint16_t id : ids) {
    valueText text;
    optPrintToScreen(state->obj, id, renderValue(state->obj, id, &text), state->longFormat);
  }
}

void communications(displayState *state) {
  heading(state, "##### COMMUNICATIONS OPTIONS #####\n");
  valueText text;
  optPrintToScreen(state->obj, OPT_COMMMETHOD, renderValue(state->obj, OPT_COMMMETHOD, &text), state->longFormat);
  // Only TCP/IP can be selected in this build; another method shows nothing more.
  if (state->obj->options->commMethod == OPT_COMM_TCPIP) optionLines(state, tcpipOptions);
}

// kv_dir is printed directly and not through optPrintToScreen, so even the long format shows it
// without override and source columns. The width of 20 lines it up with the keywords of the short
// format.
void general(displayState *state) {
  heading(state, "##### GENERAL OPTIONS #####\n");
  optionLines(state, generalOptions);
  if (!state->longFormat) trPrint("\n");
  trPrint("%20s %s\n", "kv_dir", state->obj->options->kv_dir);
}

// Without file spaces the whole group is left out, heading included. The domain group differs: its
// heading and the allLocal line appear even when the list is empty.
void fileSpaces(displayState *state) {
  const FSnameEntry *entry = state->obj->options->fileSpaceList;
  if (entry == nullptr) return;
  heading(state, "##### FILE SPACE OPTIONS #####\n");
  trPrint("%20s\n", "FileSpaceList");
  for (; entry != nullptr; entry = entry->next) trPrint("          %s \n", entry->name);
}

void domain(displayState *state) {
  heading(state, "##### DOMAIN OPTIONS #####\n");
  trPrint("%20s %s\n", "allLocal", yesNo(state->obj->options->allLocal));
  const DomainEntry *entry = state->obj->options->domainList;
  if (entry == nullptr) return;
  trPrint("%20s\n", "DomainList");
  for (; entry != nullptr; entry = entry->next) trPrint("             %s \n", entry->name);
}

void privilegeClasses(displayState *state) {
  heading(state, "##### PRIVILEGE CLASSES ALLOWED REMOTE CLIENT ACCESS #####\n");
  // The field is a set of bits, so several lines can follow each other: with the ACCESS and POLICY
  // bits set, both are printed, in the order of the tests. "NONE" appears only when no bit at all
  // is set.
  uint16_t classes = state->obj->options->revokeRemoteAccess;
  if (classes == 0) trPrint("   NONE\n");
  if (classes & OPT_PRIVILEGE_ACCESS) trPrint("   ACCESS\n");
  if (classes & OPT_PRIVILEGE_OWNER) trPrint("   OWNER\n");
  if (classes & OPT_PRIVILEGE_POLICY) trPrint("   POLICY\n");
  if (classes & OPT_PRIVILEGE_SYSTEM) trPrint("   SYSTEM\n");
  trPrint("\n");
}

// ---- The include/exclude display -------------------------------------------------------

enum { SHOWN_PATTERN_SIZE = 2 * OPT_PATTERN_PROGRAM_SIZE, DISPLAY_PROGRAM_SIZE = 1023 };

// Four characters in each case, to fit the "Mode" column of listStatements.
const char *inclExclMode(int32_t mode) {
  switch (mode) {
    case INCL_EXCL_INCLUDE: return "Incl";
    case INCL_EXCL_EXCLUDE: return "Excl";
    default: return "????";
  }
}

// Padded to nine characters, the width of the "Function" column and of the word "Directory" that
// the directory statements print there.
const char *inclExclFunction(int32_t function) {
  switch (function) {
    case INCL_EXCL_ALL: return "All      ";
    case INCL_EXCL_ARCHIVE: return "Archive  ";
    case INCL_EXCL_BACKUP: return "Backup   ";
    case INCL_EXCL_SPACEMGMT: return "HSM      ";
    case INCL_EXCL_SPACEMGMT_IMPLICIT: return "HSM Impl ";
    default: return "unknown  ";
  }
}

// The compiled program as text into shown, or failure when it cannot be shown.
const char *showProgram(const unsigned char *program, char *shown, const char *failure) {
  // Either result can go straight into a print call. A successful one is the caller's own buffer,
  // which the next call overwrites.
  return mxDisplayPattern(program, shown, SHOWN_PATTERN_SIZE) == 0 ? shown : failure;
}

// Directory statements come first, then the include/exclude entries in list order, each part with
// its own message when it is empty. One buffer serves all lines, since each is printed before the
// next program is rendered.
void listStatements(const optionObject *obj) {
  trPrint("Mode Function  Pattern (match from top down)\n");
  trPrint("---- --------- -----------------------------\n");
  char shown[SHOWN_PATTERN_SIZE];
  const OptDirExcl *directory = obj->options->dirExList;
  if (directory == nullptr) trPrint("No exclude directory statements defined.\n");
  for (; directory != nullptr; directory = directory->next)
    trPrint("%s %s %s\n", "Excl", "Directory",
            showProgram(directory->program, shown, "error processing directory exclude statement"));
  const OptInclExcl *entry = obj->options->fileInExList;
  if (entry == nullptr) trPrint("No include/exclude statements defined.\n");
  for (; entry != nullptr; entry = entry->next)
    trPrint("%s %s %s\n", inclExclMode(entry->mode), inclExclFunction(entry->function),
            showProgram(entry->program, shown, "error processing include/exclude statement"));
}

// Shows what a pattern looks like after compilation, without adding it to any list. A pattern that
// is too long, does not compile or cannot be rendered gives the same failure text.
void showCompiled(optionObject *obj, const char *pattern) {
  static const char failure[] = "error processing include/exclude statement";
  size_t length = std::strlen(pattern);
  // The limit counts the terminator: the longest pattern accepted has SHOWN_PATTERN_SIZE - 1
  // bytes, which lets the copy below take length + 1 bytes.
  if (length >= SHOWN_PATTERN_SIZE) {
    trPrint("compiled pattern: %s\n", failure);
    return;
  }
  // strUpper works in place, so it gets a copy and the caller's pattern stays unchanged.
  char upper[SHOWN_PATTERN_SIZE];
  std::memcpy(upper, pattern, length + 1);
  nls.str.strUpper(upper);
  unsigned char program[DISPLAY_PROGRAM_SIZE];
  size_t used = 0;
  char shown[SHOWN_PATTERN_SIZE];
  bool compiled = mxCompile(upper, program, sizeof program, &used, optSpecialChars(obj), 0) == 0;
  trPrint("compiled pattern: %s\n", compiled ? showProgram(program, shown, failure) : failure);
}

// Tracing on for a display; whether it was on before.
bool startDisplay(void) {
  // The state has to be read before tracing is switched on; afterwards the caller could no longer
  // tell whether it should switch it off again.
  bool wasOn = trGetTraceState() != 0;
  trStartTracing();
  return wasOn;
}

}  // namespace

// Prints a single option line and leaves the trace state alone, so a caller that wants the line to
// appear has to have tracing on. The value comes ready rendered; only the keyword, source and
// override flag are looked up here.
int optPrintToScreen(optionObject *obj, uint16_t id, const char *valueText, int longFormat) {
  if (!isComplete(obj) || id >= OPT_ID_TABLE_SIZE) return RC_BAD_PARAMETER;
  const optSharedEntry *entry = firstKeywordOf(id);
  char keyword[OPT_TOKEN_SIZE];
  // The keyword is copied because strLower changes its argument and the shared table must keep its
  // spelling. strncpy sets no terminator on a keyword that fills the buffer, so the last byte is
  // set by hand. An id without a keyword shows as "bogus".
  std::strncpy(keyword, entry != nullptr ? entry->keyword : "BOGUS", sizeof keyword - 1);
  keyword[sizeof keyword - 1] = '\0';
  nls.str.strLower(keyword);
  const char *value = valueText != nullptr ? valueText : "";
  if (!longFormat) {
    trPrint("%20s %s\n", keyword, value);
    return RC_OK;
  }
  uint8_t source = obj->privateData->sources[id];
  char sourceText[16];
  // Two hex digits and a seven-character name make 12 characters, for example "0xff=Any    " for
  // 255, so the text fits the 16 bytes with its terminator.
  std::snprintf(sourceText, sizeof sourceText, "0x%.2x=%s", source, sourceName(source));
  bool administered = entry != nullptr && entry->administered != 0;
  trPrint("SrvCanOvrRde(%s) Src(%s) %20s %s\n", administered ? "Y" : "N", sourceText, keyword, value);
  return RC_OK;
}

// Tracing is switched on first, since every group writes through it, and is put back last. With
// tracing off before, the display is short and tracing ends with it; with tracing on before, it is
// long and tracing goes on. A space management client gets the short format in both cases and
// keeps tracing on.
int optDisplay(optionObject *obj) {
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  // 1.
  bool wasOn = startDisplay();
  bool spaceManagement = isSpaceManagement(obj);
  displayState state = {obj, wasOn && !spaceManagement ? 1 : 0, true};
  // 3 to 10. The password is never shown.
  communications(&state);
  heading(&state, "##### SCHEDULE OPTIONS #####\n");
  optionLines(&state, scheduleOptions);
  general(&state);
  fileSpaces(&state);
  domain(&state);
  // This group and the next are printed for every client type, not just for space management.
  heading(&state, "##### HSM OPTIONS #####\n");
  optionLines(&state, hsmOptions);
  heading(&state, "##### CAD/DIAGENT OPTIONS #####\n");
  optionLines(&state, agentOptions);
  privilegeClasses(&state);
  // 11.
  if (wasOn || spaceManagement) trQuery();
  if (!wasOn && !spaceManagement) trStopTracing();
  return RC_OK;
}

// Without a pattern the object's statements are listed; with one, only that pattern is compiled
// and shown, and the lists are not consulted.
int optDispInclExclList(optionObject *obj, const char *pattern) {
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  bool wasOn = startDisplay();
  if (pattern == nullptr || pattern[0] == '\0')
    listStatements(obj);
  else
    showCompiled(obj, pattern);
  // The same rule as in optDisplay: tracing stops only if this call started it and the client is
  // not space management.
  if (!wasOn && !isSpaceManagement(obj)) trStopTracing();
  return RC_OK;
}
