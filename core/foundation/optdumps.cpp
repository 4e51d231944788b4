// The three dumps of the option object for diagnosis: the values record,
// the private block and one option table row. Nothing in the system calls
// them; they are for a developer's debugger or test.
//
// Addresses are printed in their full 64-bit width. The password is never
// written: its line shows eight "*" when one is set.
#include <cinttypes>
#include <cstddef>
#include <cstring>

#include "optdisplay.h"

namespace {

// Guards the two dumps that follow the options and privateData pointers. Both must be set even
// where a dump reads just one of them, so a half-built object is refused before a line is written.
bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr;
}

// PRIxPTR is the printf format for uintptr_t, hence the conversion of the pointer. Zero padding to
// 16 digits keeps addresses aligned, and a null pointer comes out as 0x0000000000000000.
void printAddress(FILE *stream, const void *address) {
  std::fprintf(stream, "0x%016" PRIxPTR, reinterpret_cast<uintptr_t>(address));
}

void printRule(FILE *stream) {
  for (int count = 0; count < 50; ++count) std::fputc('-', stream);
  std::fputc('\n', stream);
}

// ---- The values record ----------------------------------------------------------------

enum fieldKind {
  // Each kind tells printField how to interpret the bytes of a member. It has to agree with the
  // member's declared type, since no check compares the two.
  I32, U32, I16, U16, U8, BOOL, CHAR, TEXT, BYTES, PTR, CLASS, FSTYPES, PASSWORD,
};

// One row of the field table: a label, a kind, and where the member lies in clientOptions. The
// size matters for TEXT and BYTES; the numeric, pointer and CLASS kinds take their width from the
// type given to valueAt.
struct fieldEntry {
  const char *name;
  int kind;
  size_t offset;
  size_t size;
};

// The label is the member's own spelling, so it follows a rename. The null pointer inside sizeof
// is not dereferenced, because sizeof does not evaluate its operand; for an array member the
// result is the size of the whole array.
#define FIELD(kind, member) \
  { #member, kind, offsetof(clientOptions, member), sizeof(static_cast<clientOptions *>(nullptr)->member) }

// The order of the rows is the order of the printed lines, and a member without a row is left out
// of the dump. A new row needs a kind as wide as its member: I32 on a two-byte member would read
// the bytes behind it as well.
const fieldEntry optionFields[] = {
    FIELD(I32, commMethod),
    FIELD(BOOL, compression),
    FIELD(BOOL, compressal),
    FIELD(I32, lanAdapter),
    FIELD(TEXT, languageAbbrev),
    FIELD(TEXT, language),
    FIELD(TEXT, error_log),
    FIELD(TEXT, kv_dir),
    FIELD(TEXT, kv_log),
    FIELD(TEXT, kv_pw),
    FIELD(TEXT, machineName),
    FIELD(I32, msgMode),
    FIELD(TEXT, pipeName),
    FIELD(TEXT, netbiosName),
    FIELD(TEXT, serverbiosName),
    FIELD(I32, netbiosBufSize),
    FIELD(I32, netbiosTimeout),
    FIELD(I32, passwordAccess),
    FIELD(TEXT, servqueueName),
    FIELD(I32, replace),
    FIELD(TEXT, serverName),
    FIELD(TEXT, defaultServerName),
    FIELD(TEXT, backupServerName),
    FIELD(TEXT, archiveServerName),
    FIELD(TEXT, migrateServerName),
    FIELD(I32, followsym),
    FIELD(I32, archSymLinkAsFile),
    FIELD(I32, subdir),
    FIELD(I32, tcpPortNum),
    FIELD(I32, shmPortNum),
    FIELD(TEXT, tcpServerAddr),
    FIELD(I32, tcpWindowSize),
    FIELD(U32, tcpBuffSize),
    FIELD(BOOL, tcpDebug),
    FIELD(BOOL, tcpDelay),
    FIELD(TEXT, ipxSocket),
    FIELD(TEXT, ipxServerAddress),
    FIELD(BYTES, ipxServerNet),
    FIELD(BYTES, ipxServerNode),
    FIELD(BYTES, ipxServerSock0),
    FIELD(U32, ipxBuffSize),
    FIELD(PTR, fileInExList),
    FIELD(PTR, domainList),
    FIELD(TEXT, client_use),
    FIELD(I32, endTxnWait),
    FIELD(I32, maxTxnByteLimit),
    FIELD(I32, comfirmFileSize),
    FIELD(U16, confirmBtwDataVerb),
    FIELD(I32, maxRetries),
    FIELD(TEXT, traceFileName),
    FIELD(I32, maxTraceLength),
    FIELD(BOOL, slowIncr),
    FIELD(BOOL, doSparseFile),
    FIELD(BOOL, displayLogo),
    FIELD(BOOL, guiStatistics),
    FIELD(BOOL, guiTreeViewAfterBackup),
    FIELD(PTR, dirExList),
    FIELD(PTR, fsExList),
    FIELD(PTR, dfsFileInExList),
    FIELD(PTR, dfsDirExList),
    FIELD(BOOL, afsBackUpMntPnt),
    FIELD(BOOL, dfsBackUpMntPnt),
    FIELD(PTR, dfsInclExcl),
    FIELD(TEXT, kvocDefaultCommand),
    FIELD(PTR, fileSpaceList),
    FIELD(PTR, automountList),
    FIELD(PTR, groups),
    FIELD(PTR, users),
    FIELD(TEXT, mailprog),
    FIELD(TEXT, errorprog),
    FIELD(PTR, inclExcl),
    FIELD(I32, virtualMachine),
    FIELD(BOOL, virutalRootUser),
    FIELD(BOOL, dotDirCheck),
    FIELD(CHAR, MatchAllChar),
    FIELD(CHAR, MatchOneChar),
    FIELD(BOOL, tapePrompt),
    FIELD(U8, schedCompleteAction),
    FIELD(PASSWORD, curVerifier),
    FIELD(TEXT, sym_dest_name),
    FIELD(TEXT, partner_LU_name),
    FIELD(TEXT, TP_name),
    FIELD(TEXT, modeName),
    FIELD(I32, dCPICBufSize),
    FIELD(I32, tcpOverSLIP),
    FIELD(I32, comPort),
    FIELD(I32, dialMode),
    FIELD(U16, dteSpeed),
    FIELD(TEXT, modemType),
    FIELD(TEXT, phoneNumber),
    FIELD(TEXT, slipDestAddress),
    FIELD(TEXT, slipHostAddress),
    FIELD(TEXT, slipInterface),
    FIELD(U16, scheduledRuns),
    FIELD(U16, schedLogRetDays),
    FIELD(I32, schedLogDisposition),
    FIELD(U16, errorLogRetDays),
    FIELD(I32, errorLogDisposition),
    FIELD(TEXT, kv_config),
    FIELD(TEXT, optFileName),
    FIELD(PTR, errorList),
    FIELD(I32, ViewerBufferSize),
    FIELD(I32, allLocal),
    FIELD(I32, allLofs),
    FIELD(I32, date_format),
    FIELD(I32, time_format),
    FIELD(I32, number_format),
    FIELD(BOOL, editor),
    FIELD(I16, maxCmdRetries),
    FIELD(I16, retryPeriod),
    FIELD(I16, querySchedPeriod),
    FIELD(TEXT, schedLogName),
    FIELD(I32, schedMode),
    FIELD(I32, tcpClientPortNum),
    FIELD(TEXT, tcpClientAddr),
    FIELD(TEXT, preScheduleCmd),
    FIELD(TEXT, preNScheduleCmd),
    FIELD(TEXT, postScheduleCmd),
    FIELD(TEXT, postNScheduleCmd),
    FIELD(I32, waitforPreCmd),
    FIELD(I32, waitforPostCmd),
    FIELD(I32, blockCmd),
    FIELD(PTR, S_preScheduleCmd),
    FIELD(PTR, S_postScheduleCmd),
    FIELD(I32, S_waitforPreCmd),
    FIELD(I32, S_waitforPostCmd),
    FIELD(I32, S_PreCmd),
    FIELD(I32, S_PostCmd),
    FIELD(TEXT, booksCmd),
    FIELD(CLASS, archMC),
    FIELD(CLASS, dirMC),
    FIELD(CLASS, dirArchMC),
    FIELD(BOOL, nwWaitOnError),
    FIELD(PTR, nwPasswords),
    FIELD(TEXT, nwpwfile),
    FIELD(BOOL, nwIgnoreCompress),
    FIELD(BOOL, PromptOnScroll),
    FIELD(I32, ScrollLines),
    FIELD(BOOL, filterFS),
    FIELD(FSTYPES, FSTypes),
    FIELD(I32, ShortOptForm),
    FIELD(I32, checkThresholds),
    FIELD(I32, reconcileInterval),
    FIELD(I32, maxThresholdProc),
    FIELD(I32, maxReconcileProce),
    FIELD(I32, minRecallDaemons),
    FIELD(I32, maxRecallDaemons),
    FIELD(I32, migFileExpiration),
    FIELD(I32, mfsDevFd),
    FIELD(I32, migfsck),
    FIELD(BOOL, kernelMessages),
    FIELD(BOOL, restoreMigState),
    FIELD(BOOL, overlapRecall),
    FIELD(U32, minMigFileSize),
    FIELD(I32, maxTimeSlice),
    FIELD(BOOL, bBackupReg),
    FIELD(PTR, regBackupRootDir),
    FIELD(PTR, regSaveRootDir),
    FIELD(BOOL, bRunAsService),
    FIELD(BOOL, bEventLogging),
    FIELD(BOOL, bUseUNCNames),
    FIELD(BOOL, skipNTPermissions),
    FIELD(BOOL, skipNTSecurityCRC),
    FIELD(BOOL, bActivateKey),
    FIELD(BOOL, bClusterNode),
    FIELD(BOOL, bBackupEventLog),
    FIELD(PTR, eventBackupRootDir),
    FIELD(PTR, eventRestoreRootDir),
    FIELD(U16, commRestartDuration),
    FIELD(U16, commRestartInterval),
    FIELD(I32, NFStimeout),
    FIELD(BOOL, useExtendedDataVerb),
    FIELD(I32, adminPromptNl),
    FIELD(TEXT, fromNode),
    FIELD(TEXT, fromOwner),
    FIELD(I32, fastQueryBackup),
    FIELD(I32, allowWildcardCh),
    FIELD(I32, e2aObjName),
    FIELD(BOOL, useUnicodeFileNames),
    FIELD(PTR, optionObject),
    FIELD(I32, httpPort),
    FIELD(I32, httpsPort),
    FIELD(U16, revokeRemoteAccess),
};

#undef FIELD

// Copies the member's bytes out by offset, which avoids reading through a cast pointer with wrong
// alignment or type. It copies sizeof(T) bytes and ignores field.size, so T must have the member's
// width and be trivially copyable.
template <typename T>
T valueAt(const clientOptions *options, const fieldEntry &field) {
  T value;
  std::memcpy(&value, reinterpret_cast<const char *>(options) + field.offset, sizeof value);
  return value;
}

// Prints one line: the label, then the value in the form its kind asks for. The label is padded to
// 18 columns but not cut, so the 22 characters of guiTreeViewAfterBackup push their value to the
// right.
void printField(FILE *stream, const clientOptions *options, const fieldEntry &field) {
  const char *place = reinterpret_cast<const char *>(options) + field.offset;
  std::fprintf(stream, "%-18s ", field.name);
  switch (field.kind) {
    case I32: std::fprintf(stream, "%d", valueAt<int32_t>(options, field)); break;
    case U32: std::fprintf(stream, "%u", valueAt<uint32_t>(options, field)); break;
    case I16: std::fprintf(stream, "%d", valueAt<int16_t>(options, field)); break;
    case U16: std::fprintf(stream, "%u", valueAt<uint16_t>(options, field)); break;
    case U8: std::fprintf(stream, "%u", valueAt<uint8_t>(options, field)); break;
    // Any nonzero value counts as yes, so an odd value such as 2 cannot be told from 1 here.
    case BOOL: std::fputs(valueAt<kvBool_t>(options, field) ? "yes" : "no", stream); break;
    // An unset character is shown as a blank, which keeps a zero byte out of the text output.
    case CHAR: std::fprintf(stream, "%c", *place != '\0' ? *place : ' '); break;
    // strnlen stops at the member's size, so an array filled to its last byte without a terminator
    // is not read beyond its end. The angle brackets make leading and trailing blanks visible; an
    // empty text prints as ><.
    case TEXT: std::fprintf(stream, ">%.*s<", static_cast<int>(strnlen(place, field.size)), place); break;
    case BYTES:
      // Every byte gives two hex digits with no separator, zeros included. Without the cast, a
      // byte such as 0xab would be sign-extended where char is signed and print as ffffffab.
      for (size_t index = 0; index < field.size; ++index)
        std::fprintf(stream, "%02x", static_cast<unsigned char>(place[index]));
      break;
    // Shows the pointer itself and does not follow it, so a list or string behind it is not
    // printed on this line.
    case PTR: printAddress(stream, valueAt<const void *>(options, field)); break;
    case CLASS: {
      // The reference is copied whole, then its name and its class pointer are printed. The name
      // may be NULL, and passing NULL to %s is undefined, so the word NULL takes its place.
      optMgmtClassRef ref = valueAt<optMgmtClassRef>(options, field);
      std::fprintf(stream, ">%s< ", ref.name != nullptr ? ref.name : "NULL");
      printAddress(stream, ref.classP);
      break;
    }
    case FSTYPES:
      // Walks the member directly instead of using the row's offset, because the number of
      // elements comes from its declared type. The output is the address of each type name, not
      // its text; unused slots that hold NULL show as zeros.
      for (const char *type : options->FSTypes) {
        printAddress(stream, type);
        std::fputc(' ', stream);
      }
      break;
    case PASSWORD:
      // Looks at the first byte only. The number of stars is fixed, so this line does not give
      // away the length of the value; an empty one leaves just the label.
      if (*place != '\0') std::fputs("********", stream);
      break;
  }
  // Ends the line for every kind, including a password field that printed no value.
  std::fputc('\n', stream);
}

// The caller prints the number beside this word, so a mode outside the switch can still be
// identified although it reads "unknown".
const char *modeName(int32_t mode) {
  switch (mode) {
    case INCL_EXCL_INCLUDE: return "include";
    case INCL_EXCL_EXCLUDE: return "exclude";
    default: return "unknown";
  }
}

// Compares the whole code and does not test bits, so a value that matches no case reads "unknown";
// the number is printed next to it here too.
const char *functionName(int32_t function) {
  switch (function) {
    case INCL_EXCL_ALL: return "all";
    case INCL_EXCL_ARCHIVE: return "archive";
    case INCL_EXCL_BACKUP: return "backup";
    case INCL_EXCL_SPACEMGMT: return "spaceman";
    case INCL_EXCL_SPACEMGMT_IMPLICIT: return "spaceman implicit";
    default: return "unknown";
  }
}

// Prints one node of the include/exclude list on three lines. The entry must not be null; the loop
// in optPrintOptions ensures that. The class name is shown as an address, not as text.
void printInclExclEntry(FILE *stream, const OptInclExcl *entry) {
  std::fputs("  nextP ", stream);
  printAddress(stream, entry->next);
  std::fputs(" mcInfo mcName ", stream);
  printAddress(stream, entry->mcName);
  std::fputs(" mcP ", stream);
  printAddress(stream, entry->mcP);
  std::fputc('\n', stream);
  std::fprintf(stream, "    lineNumber %d mode %d %s func %d %s\n", entry->lineNumber, entry->mode,
               modeName(entry->mode), entry->function, functionName(entry->function));
  std::fputs("    rawForm ", stream);
  printAddress(stream, entry->pattern);
  // The text between the angle brackets is entry->pattern, but the number after the label
  // pattern[0] is the first element of entry->program, in decimal. Keep the two apart when reading
  // a dump.
  std::fprintf(stream, " >%s< pattern[0] %d\n", entry->pattern != nullptr ? entry->pattern : "NULL",
               entry->program[0]);
}

// ---- Names of codes and bits --------------------------------------------------------------

struct bitName {
  // Wide enough for the environment masks; the narrower client kinds and valid modes are widened
  // to it, so one pair of lookup helpers serves all three tables.
  uint32_t bit;
  const char *name;
};

// The environment bits; ENV_DGUX (0x10) has no printed name.
const bitName environmentNames[] = {
    {ENV_DOS, "ENV_DOS"},           {ENV_NETWARE, "ENV_NETWARE"},
    {ENV_ULK, "ENV_ULK"},           {ENV_WIN, "ENV_WIN"},
    {ENV_WINNT, "ENV_WINNT"},       {ENV_MACOS, "ENV_MACOS"},
    {ENV_RBS, "ENV_RBS"},           {ENV_RBSGUI, "ENV_RBSGUI"},
    {ENV_MBCS, "ENV_MBCS"},         {ENV_SPACEMGT, "ENV_SPACEMGT"},
    {ENV_ULK_MBCS, "ENV_ULK_MBCS"}, {ENV_VYR_32BIT, "ENV_VYR_32BIT"},
    {ENV_SINIX, "ENV_SINIX"},       {ENV_SLOW_GETCWD, "ENV_SLOW_GETCWD"},
    {ENV_LARGEBUFFERS, "ENV_LARGEBUFFERS"}, {ENV_AFSACL, "ENV_AFSACL"},
    {ENV_DFS, "ENV_DFS"},
};

// Used in two ways: nameOfBit looks up the single kind of an option object, and printBitNames
// lists the kinds in a table row's mask.
const bitName clientKindNames[] = {
    {CLIENT_BACKUP, "CLIENT_BACKUP"},     {CLIENT_ADMIN, "CLIENT_ADMIN"},
    {CLIENT_GUIBACKUP, "CLIENT_GUIBACKUP"}, {CLIENT_GUIADMIN, "CLIENT_GUIADMIN"},
    {CLIENT_GUISCHED, "CLIENT_GUISCHED"}, {CLIENT_SPACEMGT, "CLIENT_SPACEMGT"},
    {CLIENT_API, "CLIENT_API"},           {CLIENT_DICAD, "CLIENT_DICAD"},
    {CLIENT_DIAGENT, "CLIENT_DIAGENT"},
};

// VALID_ANY has no row here, so both users of the table test for it before they search.
const bitName validModeNames[] = {
    {VALID_COMBINED, "VALID_COMBINED"}, {VALID_SYSTEM, "VALID_SYSTEM"},
    {VALID_USER, "VALID_USER"},         {VALID_INCLEXCL, "VALID_INCLEXCL"},
    {VALID_DFSINCLEXCL, "VALID_DFSINCLEXCL"}, {VALID_NO_FILE, "VALID_NO_FILE"},
};

// For a value that should hold exactly one listed bit. It compares for equality, so CLIENT_BACKUP
// and CLIENT_API set together give "unknown"; a mask belongs in printBitNames. N is deduced from
// the array, so a longer table needs no change here.
template <size_t N>
const char *nameOfBit(const bitName (&names)[N], uint32_t value) {
  for (const bitName &entry : names)
    if (entry.bit == value) return entry.name;
  return "unknown";
}

// The names of the set bits, "all" for a mask with every bit set.
template <size_t N>
void printBitNames(FILE *stream, const bitName (&names)[N], uint32_t mask, uint32_t all, const char *allName) {
  // Tested first, and for equality: a mask that lacks a single bit of all goes on to the list of
  // separate names.
  if (mask == all) {
    std::fprintf(stream, "%s ", allName);
    return;
  }
  // Names come out in table order, each followed by a blank, so that the caller can close the
  // brace directly. A bit without a row is passed over silently: a mask of just ENV_DGUX prints "{
  // }", the same as an empty mask.
  for (const bitName &entry : names)
    if (mask & entry.bit) std::fprintf(stream, "%s ", entry.name);
}

// clitype is a code to be compared whole, unlike clientType, which is looked up as a bit; the
// private data dump prints both side by side.
const char *cliTypeName(cliType_t kind) {
  switch (kind) {
    case ctCLBackup: return "ctCLBackup";
    case ctCLAdmin: return "ctCLAdmin";
    case ctGUIBackup: return "ctGUIBackup";
    case ctGUIAdmin: return "ctGUIAdmin";
    case ctGUISched: return "ctGUISched";
    case ctCLAPI: return "ctCLAPI";
    case ctCLSpaceMGT: return "ctCLSpaceMGT";
    default: return "unknown";
  }
}

// The test for VALID_ANY has to come first, because the table search would answer "unknown" for
// it.
const char *validModeName(uint8_t mode) {
  return mode == VALID_ANY ? "VALID_ANY" : nameOfBit(validModeNames, mode);
}

// The position in the array is the type code: 0 is kvInt8Type, 6 is kvBoolType and 17, the last,
// is nwPasswordEntryPtrType. An entry inserted or removed in the middle would give every later
// code the wrong name.
const char *const typeNames[] = {
    "kvInt8Type",    "kvUint8Type",        "kvInt16Type",        "kvUint16Type",       "kvInt32Type",
    "kvUint32Type",  "kvBoolType",         "charType",           "uCharType",          "charPtrType",
    "OptInclExclPtrType", "FSnameEntryPtrType", "DomainEntryPtrType", "OptDirExclPtrType", "enumType",
    "OptionErrorNodePtrType", "pmMgmtClassPtrType", "nwPasswordEntryPtrType",
};

// Rules 5, 14, 22, 23 and 25 have no name.
const char *const ruleNames[] = {
    "ruleNone",        "ruleToggle",        "ruleNotNull",     "ruleStringLength",  "ruleIsDigit",
    nullptr,           "ruleMinMax",        "ruleDefMinMax",   "ruleQuotedStringLength", "ruleAlphaNumeric",
    "ruleAbsolutePath", "ruleFunction",     "ruleDialMode",    "ruleCommMethod",    nullptr,
    "ruleIpxAddress",  "ruleIpxSocket",     "ruleHostCommand", "ruleTcpBufferSize", "rulePasswordAccess",
    "ruleIncludeExclude", "ruleShortOptForm", nullptr,         nullptr,             "ruleErrorLogName",
    nullptr,           "ruleLast",
};

// Transform 23 has no name.
const char *const transformNames[] = {
    "transformNone",         "transformBaudRate",       "transformDialMode",       "transformFileSize",
    "transformKilobyteToByte", "transformModeName",     "transformFullSpace",      "transformTcpWindowSize",
    "transformReplace",      "transformScheduleCmd",    "transformNoUpper",        "transformTraceFileLength",
    "transformDateFormat",   "transformNumberFormat",   "transformTimeFormat",     "transformPhoneNumber",
    "transformQuietVerbose", "transformSchedCompleteAction", "transformSchedMode", "transformTestFlag",
    "transformTraceFlag",    "transformTraceFile",      "transformErrorLog",       nullptr,
    "transformNwIgnoreCompressBit", "transformLast",
};

// Looks up a code by its position in one of the three name arrays and gives "unknown" where there
// is no name. Callers print just this text, so two unnamed codes look the same in the dump.
template <size_t N>
const char *nameOfCode(const char *const (&names)[N], int32_t code) {
  // The range tests must stand before names[code], since || stops at the first true one. With the
  // 27 rule names, -1 and 27 are rejected by range, while 5 is in range but holds a null pointer,
  // which must not reach %s.
  if (code < 0 || static_cast<size_t>(code) >= N || names[code] == nullptr) return "unknown";
  return names[code];
}

// Written in hex because the value may be zero or unprintable. The leading blank separates it from
// the item before, as all of these go on one line.
void printSpecialChar(FILE *stream, const char *label, uint8_t character) {
  std::fprintf(stream, " %s = 0x%02x", label, character);
}

}  // namespace

// Prints the fields in table order, then the include/exclude entries, between ruled lines. With an
// incomplete object or a null stream it returns RC_BAD_PARAMETER and writes nothing. The stream
// stays open and belongs to the caller; RC_OK says that the arguments were accepted and does not
// report on the writes.
int optPrintOptions(optionObject *obj, FILE *stream) {
  if (!isComplete(obj) || stream == nullptr) return RC_BAD_PARAMETER;
  const clientOptions *options = obj->options;
  printRule(stream);
  std::fputs("Client Options: \n", stream);
  printRule(stream);
  for (const fieldEntry &field : optionFields) printField(stream, options, field);
  std::fputs("file include exclude list\n", stream);
  // The field table showed just the address of the list head; here the list is followed through
  // next until NULL. An empty list leaves the heading with nothing under it.
  for (const OptInclExcl *entry = options->fileInExList; entry != nullptr; entry = entry->next)
    printInclExclEntry(stream, entry);
  printRule(stream);
  return RC_OK;
}

// Prints the state that the option code keeps beside the values. It changes nothing in the object,
// so it can be called between two steps of the processing to compare them.
int optPrintPrivateData(optionObject *obj, FILE *stream) {
  if (!isComplete(obj) || stream == nullptr) return RC_BAD_PARAMETER;
  const optPrivate *privateData = obj->privateData;
  std::fputs("optionObject Private Data: \n", stream);
  // Three lookups of different sorts: clitype is an enumeration code, clientType is expected to be
  // one bit, and validMode is one bit or VALID_ANY.
  std::fprintf(stream, "clitype = %s clientType = %s validMode = %s\n", cliTypeName(privateData->clitype),
               nameOfBit(clientKindNames, privateData->clientType), validModeName(privateData->validMode));
  std::fputs("environment = { ", stream);
  // A mask equal to ENV_ANY is shortened to that one name; otherwise each named bit is listed.
  printBitNames(stream, environmentNames, privateData->environment, ENV_ANY, "ENV_ANY");
  std::fputs("}\n", stream);
  // The flags are printed as numbers, not as yes or no, so an unexpected value remains visible.
  std::fprintf(stream,
               "currentSource = 0x%02x optionsAllocated = %d GetAllLocal = %d gotSpecChars = %d "
               "hitInclExcl = %d gotAllLocal = %d\n",
               privateData->currentSource, privateData->optionsAllocated, privateData->GetAllLocal,
               privateData->gotSpecChars, privateData->hitInclExcl, privateData->gotAllLocal);
  // A reference to the characters inside the private block, not a copy. The calls below share one
  // output line, which the leading_dirsep item ends.
  const optSpecialChars &chars = privateData->specialChars;
  std::fputs("specialChars:", stream);
  printSpecialChar(stream, "oneCharacter", chars.oneCharacter);
  printSpecialChar(stream, "anyCharacters", chars.anyCharacters);
  printSpecialChar(stream, "directorySeparator", chars.directorySeparator);
  printSpecialChar(stream, "driveSeparator", chars.driveSeparator);
  printSpecialChar(stream, "openClass", chars.openClass);
  printSpecialChar(stream, "range", chars.range);
  printSpecialChar(stream, "closeClass", chars.closeClass);
  printSpecialChar(stream, "literal", chars.literal);
  printSpecialChar(stream, "mayBeDirectory", chars.mayBeDirectory);
  std::fprintf(stream, " leading_dirsep = %d\n", chars.leading_dirsep);
  std::fputs("LastNotAllLocal = ", stream);
  // expandLocalDomain points this at the last domain entry present before the local file systems
  // are added, so it is NULL when the list was empty then. It sets localExpanded to 1 after
  // optGetLocalFS succeeds, which is why the two are best read together.
  printAddress(stream, privateData->LastNotAllLocal);
  std::fprintf(stream, " localExpanded = %d rowCount = %d\n", privateData->localExpanded, privateData->rowCount);
  std::fprintf(stream, "nodeNameSet = %d preparsedNodename = %d preparsedClusterNode = %d\n",
               privateData->nodeNameSet, privateData->preparsedNodename, privateData->preparsedClusterNode);
  return RC_OK;
}

// Needs no option object, so a row can be examined on its own. It reports a null stream or row
// with RC_BAD_PARAMETER before printing.
int optPrintTableEntry(FILE *stream, const optionTableEntry *row) {
  if (stream == nullptr || row == nullptr) return RC_BAD_PARAMETER;
  // The %x format takes an unsigned int, hence the cast of the offset. A type code outside
  // typeNames is printed as "unknown".
  std::fprintf(stream, "Option Entry id = %d offset = 0x%x  type = %s\n", row->id,
               static_cast<unsigned>(row->field), nameOfCode(typeNames, row->type));
  std::fprintf(stream, "arraySize %d environment { ", row->arraySize);
  printBitNames(stream, environmentNames, row->environment, ENV_ANY, "ENV_ANY");
  std::fputs("}\n", stream);
  std::fputs("client type = { ", stream);
  // Here clientType is a mask of the kinds a row applies to, so the bits are listed one by one
  // instead of being looked up as one value.
  printBitNames(stream, clientKindNames, row->clientType, CLIENT_ANY, "CLIENT_ANY");
  std::fputs("}\n", stream);
  std::fputs(" valid mode = { ", stream);
  printBitNames(stream, validModeNames, row->validMode, VALID_ANY, "VALID_ANY");
  std::fputs("} \n", stream);
  // A rule without a name, such as 5 or 14, appears as "unknown", and so does a code beyond the
  // end of the array.
  std::fprintf(stream, "rule = %s\n", nameOfCode(ruleNames, row->rule));
  std::fprintf(stream, "parm 1 = %d parm 2 = %d\n", row->parm1, row->parm2);
  std::fprintf(stream, "transform = %s\n", nameOfCode(transformNames, row->transform));
  std::fputs("callback ", stream);
  // printAddress takes an object pointer, so the function pointer is converted first; C++ leaves
  // this conversion to the platform, and POSIX systems support it. A row without a callback shows
  // an address of zeros.
  printAddress(stream, reinterpret_cast<const void *>(row->callback));
  std::fputc('\n', stream);
  return RC_OK;
}
