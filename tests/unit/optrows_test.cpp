// Every option of this build's keyword list, row by row: the keyword entry
// (minimum abbreviation, id, administered flag) and the option table row
// (field, type, array size, environment, file modes, client kinds, rule,
// parameters, transform, handler). The options of other platforms and the
// command-line-only options are checked for what sets them apart.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "options.h"

namespace {

// One-letter names keep each expected row on one line; they are bits and are combined with |. They
// have to stay constexpr: OR on these small unsigned types yields int, and brace initialization
// takes that int back into a uint8_t or uint16_t member only when it is a constant that fits.
constexpr uint16_t B = CLIENT_BACKUP;
constexpr uint16_t G = CLIENT_GUIBACKUP;
constexpr uint16_t GA = CLIENT_GUIADMIN;
constexpr uint16_t GS = CLIENT_GUISCHED;
constexpr uint16_t H = CLIENT_SPACEMGT;
constexpr uint16_t P = CLIENT_API;
constexpr uint16_t W = CLIENT_DICAD;
constexpr uint16_t R = CLIENT_DIAGENT;
constexpr uint8_t M1 = VALID_COMBINED;
constexpr uint8_t M2 = VALID_SYSTEM;
constexpr uint8_t M4 = VALID_USER;
constexpr uint8_t M8 = VALID_INCLEXCL;
constexpr uint8_t M16 = VALID_DFSINCLEXCL;
// Rows whose parameters or type the option list leaves open.
constexpr int32_t ANY_PARM = INT32_MIN;
// Marks a row whose type is not compared. The four rows using it, TESTFLAGS, TFLAGS, TRACEFILE and
// TRACEFLAGS, have no option field and so no stored type to agree on. ANY_PARM needs a different
// marker, INT32_MIN, since -1 occurs as a real parameter in the MINMIGFILESIZE row.
constexpr int32_t ANY_TYPE = -1;

// Finds a table row by scanning for its id instead of using the id as an index, so the tests do
// not depend on the order of optionTable. The first match wins, and the result points into the
// table itself, which leaves nothing to free. An id without a row gives null, so callers assert
// before they dereference.
const optionTableEntry *rowOf(uint16_t id) {
  for (const optionTableEntry &row : optionTable)
    if (row.id == id) return &row;
  return nullptr;
}

// Matches the complete keyword, case included, so an abbreviation or a lower-case word finds
// nothing. The search goes by keyword and not by id because two keywords may share an id, as PP
// and PRESERVEPATH do with 421; only the word tells their entries and minimum lengths apart.
const optSharedEntry *entryOf(const char *keyword) {
  for (const optSharedEntry &entry : optSharedOptionTable)
    if (std::strcmp(entry.keyword, keyword) == 0) return &entry;
  return nullptr;
}

// One expected option. The keyword selects the shared entry, which is compared with minLength, id
// and administered; the id then selects the table row for the remaining members. Rows are filled
// by position, so a new member has to go in at the same place in every initializer, and neighbours
// of the same type, such as parm1 and parm2, can be swapped without a compile error.
struct KeywordRow {
  const char *keyword;
  // Shortest accepted abbreviation, in characters. It has to reach the letter that separates
  // similar keywords: MAXRECALLDAEMONS and MAXRECONCILEPROC both need 7, since MAXRECA and MAXRECO
  // first differ there, and PRENSCHEDULECMD and PRESCHEDULECMD need 4 for PREN against PRES.
  // HTTPPORT gets by with 4 while HTTPSPORT needs its fifth letter.
  uint16_t minLength;
  uint16_t id;
  uint32_t administered;
  // False where the row holds OPT_NO_FIELD. Those options go through optFlagCallBack, and their
  // rows give no offset into the option record.
  bool hasField;
  int32_t type;
  // For a charType field with a string length rule this is the buffer size including the
  // terminating zero, so the rule allows one character less: 65 goes with a limit of 64, 1280 with
  // 1279. IPXSERVERADDRESS and IPXSOCKET differ, since their 20 and 4 equal the number of
  // hexadecimal digits their rules take. FSTYPES counts 3 pointers, and scalar fields have 0.
  int32_t arraySize;
  uint8_t validMode;
  uint16_t clientType;
  // Selects the check, and with it the meaning of parm1 and parm2, so the three only make sense
  // together. ruleMinMax reads them as limits, ruleStringLength as shortest and longest length,
  // ruleToggle as the values stored for yes and no, and ruleIncludeExclude as direction and scope.
  int32_t rule;
  // Limits apply to the number as typed, before the transform. TXNBYTELIMIT allows 300 to 2097152,
  // and since transformKilobyteToByte follows, a typed 300 ends up as 307200 in the field.
  int32_t parm1;
  // Signed even where the limit is not. MINMIGFILESIZE has UINT32_MAX cast to int32_t, which is
  // -1, and the table row must hold that same -1. For ruleToggle the value for no may be 0 or 2:
  // COMPRESSION stores 0, FOLLOWSYMBOLIC stores 2.
  int32_t parm2;
  // Conversion applied to an accepted value before it is stored. It can be all that separates two
  // options: SYMBOLICDESTINATION and CPICMODENAME agree in type, size, rule and limits, and
  // transformFullSpace sets the first apart.
  int32_t transform;
  // Handler expected in the row, compared by address. In this list ruleFunction comes with a
  // special handler each time, and the other rules come with optGeneralCallBack; a new row should
  // keep that pairing.
  optCallBack_t callback;
};

// Walks from keyword to entry to row for each expected option, so one pass covers both tables and
// the id that links them. It proves the listed options only, so an option added to the tables
// needs its own line here to be covered.
TEST(OptionRows, EveryOptionOfThisBuildHasItsEntryAndRow) {
  // The order of the lines carries no meaning, since each is looked up by keyword. The include and
  // exclude options differ mainly in their two parameters: EXCLUDE.BACKUP carries
  // INCL_EXCL_EXCLUDE with INCL_EXCL_BACKUP, while EXCLUDE.DIR and EXCLUDE.FS carry
  // INCL_EXCL_NO_FUNCTION and have the type OptDirExclPtrType instead of OptInclExclPtrType.
  const KeywordRow rows[] = {
      {"ADMINPROMPTNL", 6, 121, 0, true, kvInt32Type, 0, VALID_ANY, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"ALLOWWILDCARDCH", 15, 437, 0, true, kvInt32Type, 0, VALID_NO_FILE, P, ruleToggle, 1, 2, transformNone, optGeneralCallBack},
      {"ARCHIVESERVER", 8, 123, 0, true, charType, 65, VALID_ANY, CLIENT_ANY, ruleStringLength, 1, 64, transformNone, optGeneralCallBack},
      {"AUTOMOUNT", 5, 124, 0, true, FSnameEntryPtrType, 0, M1 | M2, B | G | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optMountPointCallBack},
      {"BACKUPSERVER", 7, 132, 0, true, charType, 65, VALID_ANY, CLIENT_ANY, ruleStringLength, 1, 64, transformNone, optGeneralCallBack},
      {"BOOKS", 5, 133, 1, true, charType, 1280, M1 | M2 | M4, G | GA | GS | H, ruleQuotedStringLength, 0, 1279, transformNone, optGeneralCallBack},
      {"CHANGINGRETRIES", 3, 141, 1, true, kvInt32Type, 0, M1 | M2, B | G | GS | R, ruleMinMax, 0, 4, transformNone, optGeneralCallBack},
      {"CHECKTHRESHOLDS", 3, 142, 0, true, kvInt32Type, 0, VALID_ANY, CLIENT_ANY, ruleMinMax, 1, 9999, transformNone, optGeneralCallBack},
      {"CLIENTUSE", 6, 143, 0, true, charType, 1024, VALID_ANY, CLIENT_ANY, ruleStringLength, 1, 1023, transformNone, optGeneralCallBack},
      {"COMMMETHOD", 5, 144, 0, true, kvInt32Type, 0, M1 | M2, CLIENT_ANY, ruleCommMethod, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"COMMRESTARTDURATION", 12, 145, 0, true, kvUint16Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 0, 9999, transformNone, optGeneralCallBack},
      {"COMMRESTARTINTERVAL", 12, 146, 0, true, kvUint16Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 0, 65535, transformNone, optGeneralCallBack},
      {"COMPRESSALWAYS", 9, 148, 1, true, kvBoolType, 0, M1 | M4, B | G | GS | P | R, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"COMPRESSION", 9, 149, 1, true, kvBoolType, 0, M1 | M2, B | G | GS | H | P | R, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"CONFIRMBTWDATAVERB", 8, 150, 0, true, kvUint16Type, 0, M1 | M2, B | G | GS | H | R, ruleIsDigit, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"CONFIRMFILESIZE", 8, 151, 0, true, kvInt32Type, 0, M1 | M2, B | G | GS | H | R, ruleIsDigit, ANY_PARM, ANY_PARM, transformFileSize, optGeneralCallBack},
      {"CPICBUFFERSIZE", 5, 152, 0, true, kvInt32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 1, 31, transformKilobyteToByte, optGeneralCallBack},
      {"CPICMODENAME", 5, 153, 0, true, charType, 9, M1 | M2, CLIENT_ANY, ruleStringLength, 1, 8, transformNone, optGeneralCallBack},
      {"DATEFORMAT", 4, 161, 0, true, kvInt32Type, 0, M1 | M4, CLIENT_ANY, ruleFormat, 0, 5, transformDateFormat, optGeneralCallBack},
      {"DEFAULTSERVER", 8, 162, 0, true, charType, 65, VALID_ANY, CLIENT_ANY, ruleStringLength, 1, 64, transformNone, optGeneralCallBack},
      {"DIRMC", 4, 166, 1, true, charPtrType, 0, M1 | M2, B | G | GS | P | R, ruleNone, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"DOMAIN", 3, 167, 1, true, DomainEntryPtrType, 0, M1 | M2 | M4, B | G | GS | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optDomainCallBack},
      {"DOTDIRCHECK", 6, 168, 1, true, kvBoolType, 0, VALID_ANY, B | G | R, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"E2AOBJNAME", 10, 439, 0, true, kvInt32Type, 0, VALID_NO_FILE, P, ruleToggle, 1, 2, transformNone, optGeneralCallBack},  // the whole word: 11 would exceed its 10 characters
      {"EDITOR", 2, 181, 0, true, kvBoolType, 0, VALID_ANY, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"ENDTXNWAIT", 7, 182, 0, true, kvInt32Type, 0, M1 | M4, B | G | GS | R, ruleIsDigit, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"ERRORLOGNAME", 9, 183, 0, true, charType, 1280, M1 | M2, CLIENT_ANY, ruleErrorLogName, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"ERRORLOGRETENTION", 9, 184, 0, true, kvUint16Type, 0, M1 | M2, CLIENT_ANY, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optLogRetentionCallBack},
      {"ERRORPROG", 6, 185, 0, true, charType, 128, VALID_ANY, H, ruleAbsolutePath, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"EVENTLOGGING", 6, 186, 0, true, kvBoolType, 0, M1 | M4, B | R, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"EXCLUDE", 7, 187, 0, true, OptInclExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | P | R, ruleIncludeExclude, INCL_EXCL_EXCLUDE, INCL_EXCL_ALL, transformNone, optGeneralCallBack},
      {"EXCLUDE.BACKUP", 9, 188, 0, true, OptInclExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | P | R, ruleIncludeExclude, INCL_EXCL_EXCLUDE, INCL_EXCL_BACKUP, transformNone, optGeneralCallBack},
      {"EXCLUDE.DIR", 9, 189, 0, true, OptDirExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | R, ruleIncludeExclude, INCL_EXCL_EXCLUDE, INCL_EXCL_NO_FUNCTION, transformNone, optGeneralCallBack},
      {"EXCLUDE.FILE", 9, 190, 0, true, OptInclExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | P | R, ruleIncludeExclude, INCL_EXCL_EXCLUDE, INCL_EXCL_ALL, transformNone, optGeneralCallBack},
      {"EXCLUDE.FILE.BACKUP", 14, 191, 0, true, OptInclExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | P | R, ruleIncludeExclude, INCL_EXCL_EXCLUDE, INCL_EXCL_BACKUP, transformNone, optGeneralCallBack},
      {"EXCLUDE.FILE.SPACEMGMT", 14, 192, 0, true, OptInclExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | R, ruleIncludeExclude, INCL_EXCL_EXCLUDE, INCL_EXCL_SPACEMGMT, transformNone, optGeneralCallBack},
      {"EXCLUDE.FS", 10, 193, 0, true, OptDirExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | R, ruleIncludeExclude, INCL_EXCL_EXCLUDE, INCL_EXCL_NO_FUNCTION, transformNone, optGeneralCallBack},
      {"EXCLUDE.SPACEMGMT", 9, 194, 0, true, OptInclExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | R, ruleIncludeExclude, INCL_EXCL_EXCLUDE, INCL_EXCL_SPACEMGMT, transformNone, optGeneralCallBack},
      {"FASTQUERYBACKUP", 5, 436, 0, true, kvInt32Type, 0, VALID_NO_FILE, P, ruleToggle, 1, 2, transformNone, optGeneralCallBack},
      {"FILESPACE", 6, 201, 0, true, FSnameEntryPtrType, 0, M1 | M2, B | G | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optMountPointCallBack},
      {"FOLLOWSYMBOLIC", 3, 203, 0, true, kvInt32Type, 0, M1 | M4, CLIENT_ANY, ruleToggle, 1, 2, transformNone, optGeneralCallBack},
      {"ARCHSYMLINKASFILE", 8, 205, 1, true, kvInt32Type, 0, M1 | M4, CLIENT_ANY, ruleToggle, 1, 2, transformNone, optGeneralCallBack},
      {"FSTYPES", 6, 204, 0, true, charPtrType, 3, M1 | M4, B | G | GS | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optFsTypeCallBack},
      {"GROUPS", 2, 211, 0, true, charPtrType, 0, M1 | M2, B | G | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optUserGroupCallBack},
      {"GUIFILESYSINFO", 4, 212, 0, true, kvBoolType, 0, VALID_ANY, CLIENT_ANY, ruleFileSystemInfo, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"GUITREEVIEWAFTERBACKUP", 8, 213, 0, true, kvBoolType, 0, VALID_ANY, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"HTTPPORT", 4, 433, 0, true, kvInt32Type, 0, M1 | M2, W, ruleMinMax, 1000, 32767, transformNone, optGeneralCallBack},
      {"HTTPSPORT", 5, 434, 0, true, kvInt32Type, 0, M1 | M2, W, ruleMinMax, 1000, 32767, transformNone, optGeneralCallBack},
      {"INCLEXCL", 5, 222, 1, true, charPtrType, 0, M1 | M2, B | G | H | P | R, ruleNone, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"INCLUDE", 7, 223, 0, true, OptInclExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | P | R, ruleIncludeExclude, INCL_EXCL_INCLUDE, INCL_EXCL_ALL, transformNone, optGeneralCallBack},
      {"INCLUDE.FILE", 9, 224, 0, true, OptInclExclPtrType, 0, M1 | M2 | M8 | M16, B | G | GS | H | P | R, ruleIncludeExclude, INCL_EXCL_INCLUDE, INCL_EXCL_ALL, transformNone, optGeneralCallBack},
      {"IPXBUFFERSIZE", 4, 225, 0, true, kvUint32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 1, 16, transformKilobyteToByte, optGeneralCallBack},
      {"IPXSERVERADDRESS", 5, 226, 0, true, charType, 20, M1 | M2, CLIENT_ANY, ruleIpxAddress, ANY_PARM, 20, transformNone, optGeneralCallBack},
      {"IPXSOCKET", 5, 227, 0, true, charType, 4, M1 | M2, CLIENT_ANY, ruleIpxSocket, ANY_PARM, 4, transformNone, optGeneralCallBack},
      {"KERNELMESSAGES", 4, 231, 0, true, kvBoolType, 0, VALID_ANY, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"KVOCDEFAULTCOMMAND", 7, 169, 1, true, charType, 21, VALID_ANY, B, ruleStringLength, 1, 20, transformNone, optGeneralCallBack},
      {"LANADAPTER", 4, 241, 0, true, kvInt32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 0, 1, transformNone, optGeneralCallBack},
      {"LANGUAGE", 4, 242, 0, true, charType, 1024, M1 | M4, CLIENT_ANY, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optLanguageCallBack},
      {"LOGO", 4, 243, 0, true, kvBoolType, 0, VALID_ANY, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"LARGECOMMBUFFERS", 8, 244, 0, true, kvBoolType, 0, M1 | M2, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"MACHINENAME", 4, 251, 0, true, charType, 65, M1 | M2 | M4, B | G | GA | GS | H | P | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optMachineNameCallBack},
      {"MAILPROG", 4, 252, 0, true, charType, 128, M1 | M2, B | G | P | R, ruleAbsolutePath, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"MAKESPARSEFILE", 6, 253, 0, true, kvBoolType, 0, VALID_ANY, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"MAXCMDRETRIES", 7, 256, 1, true, kvInt16Type, 0, M1 | M2, B | G | GS | R, ruleMinMax, 0, 9999, transformNone, optGeneralCallBack},
      {"MAXRECALLDAEMONS", 7, 257, 0, true, kvInt32Type, 0, VALID_ANY, CLIENT_ANY, ruleMinMax, 2, 99, transformNone, optGeneralCallBack},
      {"MAXRECONCILEPROC", 7, 258, 0, true, kvInt32Type, 0, VALID_ANY, CLIENT_ANY, ruleMinMax, 1, 99, transformNone, optGeneralCallBack},
      {"MAXTHRESHOLDPROC", 4, 259, 0, true, kvInt32Type, 0, VALID_ANY, CLIENT_ANY, ruleMinMax, 1, 99, transformNone, optGeneralCallBack},
      {"MEMORYEFFICIENTBACKUP", 8, 264, 1, true, kvBoolType, 0, VALID_ANY, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"MIGFILEEXPIRATION", 4, 260, 0, true, kvInt32Type, 0, VALID_ANY, CLIENT_ANY, ruleMinMax, 0, 9999, transformNone, optGeneralCallBack},
      {"MIGRATESERVER", 4, 261, 0, true, charType, 65, VALID_ANY, CLIENT_ANY, ruleStringLength, 1, 64, transformNone, optGeneralCallBack},
      {"MINMIGFILESIZE", 4, 431, 0, true, kvUint32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 0, static_cast<int32_t>(UINT32_MAX), transformKilobyteToByte, optGeneralCallBack},
      {"MINRECALLDAEMONS", 4, 262, 0, true, kvInt32Type, 0, VALID_ANY, CLIENT_ANY, ruleMinMax, 1, 99, transformNone, optGeneralCallBack},
      {"NAMEDPIPENAME", 3, 271, 0, true, charType, 64, M1 | M2, CLIENT_ANY, ruleStringLength, 1, 63, transformNone, optGeneralCallBack},
      {"NETBIOSBUFFERSIZE", 8, 272, 0, true, kvInt32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 1, 31, transformKilobyteToByte, optGeneralCallBack},
      {"NETBIOSNAME", 8, 273, 0, true, charType, 17, M1 | M2, CLIENT_ANY, ruleStringLength, 1, 16, transformNone, optGeneralCallBack},
      {"NETBIOSSERVERNAME", 8, 274, 0, true, charType, 17, M1 | M2, CLIENT_ANY, ruleStringLength, 1, 16, transformNone, optGeneralCallBack},
      {"NETBIOSTIMEOUT", 8, 275, 0, true, kvInt32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 0, 120, transformNone, optGeneralCallBack},
      {"NFSTIMEOUT", 7, 282, 1, true, kvInt32Type, 0, VALID_ANY, CLIENT_ANY, ruleMinMax, 0, 120, transformNone, optGeneralCallBack},
      {"NODENAME", 3, 276, 0, true, charType, 65, M1 | M2, B | G | GS | H | P | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optMachineNameCallBack},
      {"NUMBERFORMAT", 3, 277, 0, true, kvInt32Type, 0, M1 | M4, CLIENT_ANY, ruleFormat, 1, 6, transformNumberFormat, optGeneralCallBack},
      {"NWUSER", 4, 279, 0, true, nwPasswordEntryPtrType, 0, VALID_ANY, CLIENT_ANY, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optNWUserCallBack},
      {"OPTIONFORMAT", 7, 291, 0, true, kvInt32Type, 0, M1 | M4, H, ruleShortOptForm, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"OPTFILE", 7, 292, 0, true, charType, 1280, M1 | M2, CLIENT_ANY, ruleOptionFile, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"OVERLAPRECALL", 2, 432, 0, true, kvBoolType, 0, M1 | M2, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"PARTNERLUNAME", 3, 301, 0, true, charType, 18, M1 | M2, CLIENT_ANY, ruleQuotedStringLength, 1, 17, transformNoUpper, optGeneralCallBack},
      {"PASSWORD", 3, 302, 0, true, charType, 65, VALID_ANY, CLIENT_ANY, ruleStringLength, 0, 64, transformNone, optGeneralCallBack},
      {"PASSWORDACCESS", 9, 303, 0, true, kvInt32Type, 0, VALID_ANY, B | G | GS | P | R, rulePasswordAccess, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"PASSWORDDIR", 11, 304, 0, true, charType, 1023, M1 | M2, CLIENT_ANY, ruleQuotedStringLength, 0, 1022, transformNoUpper, optGeneralCallBack},
      {"POSTNSCHEDULECMD", 5, 306, 1, true, charType, 1280, M1 | M2, B | G | GS | R, ruleQuotedStringLength, 0, 1279, transformScheduleCmd, optGeneralCallBack},
      {"POSTSCHEDULECMD", 5, 307, 1, true, charType, 1280, M1 | M2, B | G | GS | R, ruleQuotedStringLength, 0, 1279, transformScheduleCmd, optGeneralCallBack},
      {"PRENSCHEDULECMD", 4, 308, 1, true, charType, 1280, M1 | M2, B | G | GS | R, ruleQuotedStringLength, 0, 1279, transformScheduleCmd, optGeneralCallBack},
      {"PRESCHEDULECMD", 4, 309, 1, true, charType, 1280, M1 | M2, B | G | GS | R, ruleQuotedStringLength, 0, 1279, transformScheduleCmd, optGeneralCallBack},
      {"PROCESSORUTILIZATION", 9, 310, 0, true, kvInt32Type, 0, M1 | M2, B | G | GS | R, ruleIsDigit, ANY_PARM, ANY_PARM, transformNone, optGeneralCallBack},
      {"QUERYSCHEDPERIOD", 8, 321, 1, true, kvInt16Type, 0, M1 | M2, B | G | GS | R, ruleMinMax, 1, 9999, transformNone, optGeneralCallBack},
      {"QUIET", 5, 322, 1, true, kvInt32Type, 0, M1 | M4, B | G | H | R, ruleNotNull, 0, ANY_PARM, transformQuietVerbose, optGeneralCallBack},
      {"RECONCILEINTERVAL", 4, 331, 0, true, kvInt32Type, 0, VALID_ANY, CLIENT_ANY, ruleMinMax, 0, 9999, transformNone, optGeneralCallBack},
      {"REPLACE", 3, 334, 0, true, kvInt32Type, 0, M1 | M4, B | G | R, ruleToggle, 2, 3, transformReplace, optGeneralCallBack},
      {"RETRYPERIOD", 6, 336, 1, true, kvInt16Type, 0, M1 | M2, B | G | GS | R, ruleMinMax, 1, 9999, transformNone, optGeneralCallBack},
      {"REVOKEREMOTEACCESS", 6, 435, 0, true, kvUint16Type, 0, M1 | M2 | M4, R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optRevokeAccessCallBack},
      {"SCHEDCOMPLETEACTION", 8, 341, 0, true, kvUint8Type, 0, VALID_ANY, CLIENT_ANY, ruleNotNull, ANY_PARM, ANY_PARM, transformSchedCompleteAction, optGeneralCallBack},
      {"SCHEDLOGNAME", 9, 342, 0, true, charType, 1280, M1 | M2, B | G | GS | R, ruleQuotedStringLength, 1, 1279, transformNone, optGeneralCallBack},
      {"SCHEDLOGRETENTION", 9, 343, 0, true, kvUint16Type, 0, M1 | M2, CLIENT_ANY, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optLogRetentionCallBack},
      {"SCHEDMODE", 8, 344, 1, true, kvInt32Type, 0, M1 | M2, B | G | GS | P | R, ruleNotNull, ANY_PARM, ANY_PARM, transformSchedMode, optGeneralCallBack},
      {"SCHEDRUNS", 8, 345, 0, true, kvUint16Type, 0, M1 | M2, CLIENT_ANY, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optSchedRunsCallBack},
      {"SCROLLLINES", 7, 346, 1, true, kvInt32Type, 0, VALID_ANY, B, ruleMinMax, 1, 80, transformNone, optGeneralCallBack},
      {"SCROLLPROMPT", 7, 347, 1, true, kvBoolType, 0, VALID_ANY, B, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"SERVERNAME", 2, 348, 0, true, charType, 65, M1 | M4, CLIENT_ANY, ruleStringLength, 1, 64, transformNone, optGeneralCallBack},
      {"SHMPORT", 4, 349, 0, true, kvInt32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 1000, 32767, transformNone, optGeneralCallBack},
      {"SHMQUEUENAME", 4, 350, 0, true, charType, 32, M1 | M2, CLIENT_ANY, ruleStringLength, 1, 31, transformNone, optGeneralCallBack},
      {"SLOWINCREMENTAL", 4, 355, 1, true, kvBoolType, 0, VALID_ANY, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"SUBDIR", 2, 356, 1, true, kvInt32Type, 0, M1 | M4, B | GS | H | R, ruleToggle, 1, 2, transformNone, optGeneralCallBack},
      {"SYMBOLICDESTINATION", 3, 357, 0, true, charType, 9, M1 | M2, CLIENT_ANY, ruleStringLength, 1, 8, transformFullSpace, optGeneralCallBack},
      {"TAPEPROMPT", 5, 361, 1, true, kvBoolType, 0, M1 | M4, B | G | GS | H | P | R, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"TCPBUFFSIZE", 4, 362, 0, true, kvUint32Type, 0, M1 | M2, CLIENT_ANY, ruleTcpBufferSize, 1, 512, transformNone, optGeneralCallBack},
      {"TCPCLIENTADDRESS", 10, 363, 0, true, charType, 65, M1 | M2, B | G | GS | R, ruleStringLength, 1, 64, transformNone, optGeneralCallBack},
      {"TCPCLIENTPORT", 10, 364, 0, true, kvInt32Type, 0, M1 | M2, B | G | GS | R, ruleMinMax, 1000, 32767, transformNone, optGeneralCallBack},
      {"TCPDEBUG", 4, 365, 0, true, kvBoolType, 0, VALID_ANY, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"TCPPORT", 4, 367, 0, true, kvInt32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 1000, 32767, transformNone, optGeneralCallBack},
      {"TCPSERVERADDRESS", 4, 368, 0, true, charType, 65, M1 | M2, CLIENT_ANY, ruleStringLength, 1, 64, transformNone, optGeneralCallBack},
      {"TCPWINDOWSIZE", 4, 369, 0, true, kvInt32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 1, 2048, transformTcpWindowSize, optGeneralCallBack},
      {"TESTFLAGS", 2, 370, 0, false, ANY_TYPE, 0, VALID_ANY, CLIENT_ANY, ruleFunction, ANY_PARM, ANY_PARM, transformTestFlag, optFlagCallBack},
      {"TFLAGS", 2, 371, 0, false, ANY_TYPE, 0, VALID_ANY, CLIENT_ANY, ruleFunction, ANY_PARM, ANY_PARM, transformTraceFlag, optFlagCallBack},
      {"TIMEFORMAT", 4, 372, 0, true, kvInt32Type, 0, M1 | M4, CLIENT_ANY, ruleFormat, 0, 4, transformTimeFormat, optGeneralCallBack},
      {"TPNAME", 2, 373, 0, true, charType, 65, M1 | M2, CLIENT_ANY, ruleStringLength, 0, 64, transformNoUpper, optGeneralCallBack},
      {"TRACEFILE", 7, 374, 0, false, ANY_TYPE, 0, M1 | M4, CLIENT_ANY, ruleFunction, ANY_PARM, ANY_PARM, transformTraceFile, optFlagCallBack},
      {"TRACEFLAGS", 7, 375, 1, false, ANY_TYPE, 0, VALID_ANY, CLIENT_ANY, ruleFunction, ANY_PARM, ANY_PARM, transformTraceFlag, optFlagCallBack},
      {"TRACEMAX", 6, 376, 1, true, kvInt32Type, 0, M1 | M4, CLIENT_ANY, ruleDefMinMax, 10, 10000, transformTraceFileLength, optGeneralCallBack},
      {"TXNBYTELIMIT", 4, 377, 1, true, kvInt32Type, 0, M1 | M2, CLIENT_ANY, ruleMinMax, 300, 2097152, transformKilobyteToByte, optGeneralCallBack},
      {"USELARGEBUFFERS", 6, 381, 0, true, kvBoolType, 0, M1 | M2, CLIENT_ANY, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"USERS", 4, 382, 0, true, charPtrType, 0, M1 | M2, B | G | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optUserGroupCallBack},
      {"USEUNCNAMES", 6, 383, 0, true, kvBoolType, 0, M1 | M4, B | G | GS | R, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
      {"VERBOSE", 2, 391, 1, true, kvInt32Type, 0, M1 | M4, B | G | H | R, ruleNotNull, 4, ANY_PARM, transformQuietVerbose, optGeneralCallBack},
      {"VIRTUALMOUNTPOINT", 8, 393, 0, true, FSnameEntryPtrType, 0, VALID_ANY, B | G | H | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optMountPointCallBack},
      {"VIRTUALNODENAME", 8, 395, 0, true, charType, 65, M1 | M4, B | G | GS | H | P | R, ruleFunction, ANY_PARM, ANY_PARM, transformNone, optMachineNameCallBack},
      {"VIRTUALROOTUSER", 8, 394, 0, true, kvBoolType, 0, VALID_ANY, B | G | P | R, ruleToggle, 1, 0, transformNone, optGeneralCallBack},
  };
  for (const KeywordRow &c : rows) {
    SCOPED_TRACE(c.keyword);
    const optSharedEntry *entry = entryOf(c.keyword);
    // A missing entry ends the whole test, not just this keyword, because the next lines read
    // through the pointer. The comparisons after it use EXPECT so that one run reports each wrong
    // column.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->minLength, c.minLength);
    EXPECT_EQ(entry->id, c.id);
    EXPECT_EQ(entry->administered, c.administered);
    // Runs the real keyword lookup on the full word. Unlike the plain scan in entryOf, it would
    // expose a shorter keyword claiming the word first, for instance EXCLUDE taking EXCLUDE.DIR.
    EXPECT_EQ(optGetOptionId(c.keyword), c.id);
    // Uses the expected id and not entry->id, so a wrong id in the entry does not also lead to
    // comparing the wrong row.
    const optionTableEntry *row = rowOf(c.id);
    ASSERT_NE(row, nullptr);
    // Compares presence only. The offset itself depends on the layout of the option record, so the
    // row is not held to a number.
    EXPECT_EQ(row->field != OPT_NO_FIELD, c.hasField);
    if (c.type != ANY_TYPE) {
      EXPECT_EQ(row->type, c.type);
    }
    EXPECT_EQ(row->arraySize, c.arraySize);
    // In force in this build: any environment, or one sharing a bit with it.
    EXPECT_TRUE(row->environment == ENV_ANY || (row->environment & ENV_THIS_BUILD) != 0);
    // Masks are compared for equality, so both a missing and a surplus bit fail. A surplus bit
    // would open the option to a kind of file or client that is not meant to have it.
    EXPECT_EQ(row->validMode, c.validMode);
    EXPECT_EQ(row->clientType, c.clientType);
    EXPECT_EQ(row->rule, c.rule);
    // Skips the parameter where the row carries ANY_PARM. The two are tested separately because a
    // row can fix one and leave the other open: IPXSOCKET fixes only parm2, as 4, and QUIET only
    // parm1, as 0.
    if (c.parm1 != ANY_PARM) {
      EXPECT_EQ(row->parm1, c.parm1);
    }
    if (c.parm2 != ANY_PARM) {
      EXPECT_EQ(row->parm2, c.parm2);
    }
    EXPECT_EQ(row->transform, c.transform);
    EXPECT_EQ(row->callback, c.callback);
  }
}

// Options of other platforms stay in both tables, so a scan by keyword still finds them; what puts
// them out of force is an environment mask with no bit in common with ENV_THIS_BUILD. Deleting
// such an entry would fail here on the null check, not on the mask.
TEST(OptionRows, OptionsOfOtherPlatformsAreOutOfForceHere) {
  const char *const ignored[] = {
      "ACTIVATEKEY", "AFSBACKUPMNTPNT", "BACKUPEVENTLOG", "BACKUPREGISTRY", "CLUSTERNODE",
      "COMPORT", "DFSBACKUPMNTPNT", "DFSINCLEXCL", "DIALMODE", "DTESPEED", "EVENTBACKUPDIR",
      "EVENTRESTOREDIR", "FILTERFS", "MATCHALLCHAR", "MATCHONECHAR", "MODEMTYPE",
      "NWIGNORECOMPRESSBIT", "NWPWFILE", "NWWAITONERROR", "PHONENUMBER", "REGBACKUPDIR",
      "REGSAVEDIR", "RESTOREMIGSTATE", "RUNASSERVICE", "SKIPNTPERMISSIONS", "SKIPNTSECURITYCRC",
      "SLIPDESTADDRESS", "SLIPHOSTADDRESS", "SLIPINTERFACE", "TCPNODELAY", "VIEWERBUFFSIZE",
      "USEUNICODEFILENAMES",
  };
  for (const char *keyword : ignored) {
    SCOPED_TRACE(keyword);
    const optSharedEntry *entry = entryOf(keyword);
    ASSERT_NE(entry, nullptr);
    const optionTableEntry *row = rowOf(entry->id);
    ASSERT_NE(row, nullptr);
    // Tested apart from the mask below: ENV_ANY counts as in force by equality, so finding no
    // common bits would not rule it out by itself.
    EXPECT_NE(row->environment, ENV_ANY);
    EXPECT_EQ(row->environment & ENV_THIS_BUILD, 0u);
  }
  // NWUSER is not in the list above because its environment is in force here. It is accepted and
  // then ignored by a handler of its own, so only that handler is checked.
  const optionTableEntry *nwUser = rowOf(OPT_NWUSER);
  ASSERT_NE(nwUser, nullptr);
  EXPECT_EQ(nwUser->callback, optNWUserCallBack);
}

// Expectation for an option without a place in a file. The id stands before minLength here, the
// reverse of KeywordRow, and both are uint16_t, so a line copied from the other list compiles with
// the two numbers exchanged.
struct CommandLineCase {
  const char *keyword;
  uint16_t id;
  // FROMDATE, FROMNODE, FROMOWNER and FROMTIME need 5 characters because they share FROM and part
  // at the fifth letter; PITDATE and PITTIME part at the fourth and need 4. ON and PP have a
  // minimum equal to their length, so they cannot be shortened.
  uint16_t minLength;
};

// A validMode of 0 has no file bit, so no option file can set these. Apart from FROMNODE and
// FROMOWNER they have no field either, so the row gives no place in the option record for a value.
TEST(OptionRows, CommandLineOnlyOptionsAreAllowedInNoFile) {
  // PP and PRESERVEPATH carry the same id, 421, and so lead to one row; the loop checks that row
  // twice, once for each spelling.
  const CommandLineCase cases[] = {
      {"ALL", 401, 2},      {"ARCHMC", 402, 5},    {"DELETEFILES", 403, 3}, {"DESCRIPTION", 404, 3},
      {"DETAIL", 405, 3},   {"DIRSONLY", 406, 2},  {"FILESONLY", 407, 6},   {"FROMDATE", 408, 5},
      {"FROMNODE", 409, 5}, {"FROMOWNER", 410, 5}, {"FROMTIME", 411, 5},    {"IFNEWER", 412, 3},
      {"INACTIVE", 413, 3}, {"INCRBYDATE", 414, 4}, {"LATEST", 415, 3},     {"NOPROMPT", 416, 3},
      {"NOTRACE", 417, 3},  {"OFF", 418, 2},       {"ON", 419, 2},          {"PICK", 420, 2},
      {"PP", 421, 2},       {"PRESERVEPATH", 421, 6}, {"TODATE", 423, 3},   {"TOTIME", 424, 3},
      {"VOLINFORMATION", 425, 3}, {"PITDATE", 426, 4}, {"PITTIME", 427, 4},
  };
  for (const CommandLineCase &c : cases) {
    SCOPED_TRACE(c.keyword);
    const optSharedEntry *entry = entryOf(c.keyword);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, c.id);
    EXPECT_EQ(entry->minLength, c.minLength);
    const optionTableEntry *row = rowOf(c.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->validMode, 0);
    bool named = c.id == OPT_FROMNODE || c.id == OPT_FROMOWNER;
    EXPECT_EQ(row->field != OPT_NO_FIELD, named);
    if (!named) continue;
    EXPECT_EQ(row->type, charType);
    // Room for 64 characters and the terminating zero, matching the length limits 1 and 64 below;
    // a larger limit without a larger array would overrun the field.
    EXPECT_EQ(row->arraySize, 65);
    EXPECT_EQ(row->rule, ruleStringLength);
    EXPECT_EQ(row->parm1, 1);
    EXPECT_EQ(row->parm2, 64);
    // Equality with exactly these two bits: the backup client and the API may use the two options,
    // the other kinds may not.
    EXPECT_EQ(row->clientType, B | P);
  }
  // This row has no keyword, so it is reached by id and is missing from the cases above. Its
  // validMode must be 0 as well, so that no file can set it.
  const optionTableEntry *noKeyword = rowOf(OPT_ROW_WITHOUT_KEYWORD);
  ASSERT_NE(noKeyword, nullptr);
  EXPECT_EQ(noKeyword->validMode, 0);
}

}  // namespace
