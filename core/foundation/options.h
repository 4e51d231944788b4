// The option object: the process-wide configuration of every client program.
//
// The object holds the values record clientOptions (one fixed field per
// option), the keyword table that maps option keywords to 16-bit option ids,
// the option table that says how each option is checked and stored, and a
// private block with the object's own state (program kind, current file
// mode, the source of every value). Option files, the command line and the
// server all feed options through optValidateOption, which looks the keyword
// up, filters the option by environment, file mode and program kind, and
// hands the rest of the line to the option's handler. Everything else reads
// option values directly from the values record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kvtypes.h"
#include "optclient.h"

// ---- Option ids ---------------------------------------------------------------
// Ids 101 to 440 name options, 401 to 427 only the command-line client's own
// parser accepts; 999 ends the tables and answers an unknown keyword.
enum optId : uint16_t {
  OPT_ADMINPROMPTNL = 121,
  OPT_ACTIVATEKEY = 122,
  OPT_ARCHIVESERVER = 123,
  OPT_AUTOMOUNT = 124,
  OPT_AFSBACKUPMNTPNT = 125,
  OPT_AFSACLBACKUP = 126,
  OPT_BACKUPEVENTLOG = 130,
  OPT_BACKUPREGISTRY = 131,
  OPT_BACKUPSERVER = 132,
  OPT_BOOKS = 133,
  OPT_CHANGINGRETRIES = 141,
  OPT_CHECKTHRESHOLDS = 142,
  OPT_CLIENTUSE = 143,
  OPT_COMMMETHOD = 144,
  OPT_COMMRESTARTDURATION = 145,
  OPT_COMMRESTARTINTERVAL = 146,
  OPT_COMPORT = 147,
  OPT_COMPRESSALWAYS = 148,
  OPT_COMPRESSION = 149,
  OPT_CONFIRMBTWDATAVERB = 150,
  OPT_CONFIRMFILESIZE = 151,
  OPT_CPICBUFFERSIZE = 152,
  OPT_CPICMODENAME = 153,
  OPT_DFSACLBACKUP = 160,
  OPT_DATEFORMAT = 161,
  OPT_DEFAULTSERVER = 162,
  OPT_DFSBACKUPMNTPNT = 163,
  OPT_DFSINCLEXCL = 164,
  OPT_DIALMODE = 165,
  OPT_DIRMC = 166,
  OPT_DOMAIN = 167,
  OPT_DOTDIRCHECK = 168,
  OPT_KVOCDEFAULTCOMMAND = 169,
  OPT_DTESPEED = 170,
  OPT_DFSCELLNAME = 171,
  OPT_DRIVELETTERS = 172,
  OPT_EDITOR = 181,
  OPT_ENDTXNWAIT = 182,
  OPT_ERRORLOGNAME = 183,
  OPT_ERRORLOGRETENTION = 184,
  OPT_ERRORPROG = 185,
  OPT_EVENTLOGGING = 186,
  OPT_EXCLUDE = 187,
  OPT_EXCLUDE_BACKUP = 188,
  OPT_EXCLUDE_DIR = 189,
  OPT_EXCLUDE_FILE = 190,
  OPT_EXCLUDE_FILE_BACKUP = 191,
  OPT_EXCLUDE_FILE_SPACEMGMT = 192,
  OPT_EXCLUDE_FS = 193,
  OPT_EXCLUDE_SPACEMGMT = 194,
  OPT_EVENTBACKUPDIR = 195,
  OPT_EVENTRESTOREDIR = 196,
  OPT_FILESPACE = 201,
  OPT_FILTERFS = 202,
  OPT_FOLLOWSYMBOLIC = 203,
  OPT_FSTYPES = 204,
  OPT_ARCHSYMLINKASFILE = 205,
  OPT_FINDERINFO = 206,
  OPT_GROUPS = 211,
  OPT_GUIFILESYSINFO = 212,
  OPT_GUITREEVIEWAFTERBACKUP = 213,
  OPT_INCLEXCL = 222,
  OPT_INCLUDE = 223,
  OPT_INCLUDE_FILE = 224,
  OPT_IPXBUFFERSIZE = 225,
  OPT_IPXSERVERADDRESS = 226,
  OPT_IPXSOCKET = 227,
  OPT_KERNELMESSAGES = 231,
  OPT_LANADAPTER = 241,
  OPT_LANGUAGE = 242,
  OPT_LOGO = 243,
  OPT_LARGECOMMBUFFERS = 244,
  OPT_LONGFILENAMES = 245,
  OPT_MACHINENAME = 251,
  OPT_MAILPROG = 252,
  OPT_MAKESPARSEFILE = 253,
  OPT_MATCHALLCHAR = 254,
  OPT_MATCHONECHAR = 255,
  OPT_MAXCMDRETRIES = 256,
  OPT_MAXRECALLDAEMONS = 257,
  OPT_MAXRECONCILEPROC = 258,
  OPT_MAXTHRESHOLDPROC = 259,
  OPT_MIGFILEEXPIRATION = 260,
  OPT_MIGRATESERVER = 261,
  OPT_MINRECALLDAEMONS = 262,
  OPT_MODEMTYPE = 263,
  OPT_MEMORYEFFICIENTBACKUP = 264,
  OPT_MACVOLUMES = 265,
  OPT_MBCSCODEPAGE = 266,
  OPT_NAMEDPIPENAME = 271,
  OPT_NETBIOSBUFFERSIZE = 272,
  OPT_NETBIOSNAME = 273,
  OPT_NETBIOSSERVERNAME = 274,
  OPT_NETBIOSTIMEOUT = 275,
  OPT_NODENAME = 276,
  OPT_NUMBERFORMAT = 277,
  OPT_NWIGNORECOMPRESSBIT = 278,
  OPT_NWUSER = 279,
  OPT_NWPWFILE = 280,
  OPT_NWWAITONERROR = 281,
  OPT_NFSTIMEOUT = 282,
  OPT_NWBINDERY = 283,
  OPT_NWTREENAME = 284,
  OPT_NWVOLUMES = 285,
  OPT_OPTIONFORMAT = 291,
  OPT_OPTFILE = 292,
  OPT_PARTNERLUNAME = 301,
  OPT_PASSWORD = 302,
  OPT_PASSWORDACCESS = 303,
  OPT_PASSWORDDIR = 304,
  OPT_PHONENUMBER = 305,
  OPT_POSTNSCHEDULECMD = 306,
  OPT_POSTSCHEDULECMD = 307,
  OPT_PRENSCHEDULECMD = 308,
  OPT_PRESCHEDULECMD = 309,
  OPT_PROCESSORUTILIZATION = 310,
  OPT_QUERYSCHEDPERIOD = 321,
  OPT_QUIET = 322,
  OPT_RECONCILEINTERVAL = 331,
  OPT_REGBACKUPDIR = 332,
  OPT_REGSAVEDIR = 333,
  OPT_REPLACE = 334,
  OPT_RESTOREMIGSTATE = 335,
  OPT_RETRYPERIOD = 336,
  OPT_RUNASSERVICE = 337,
  OPT_RBSFONTSIZE = 338,
  OPT_RBSIMAGEDIR = 339,
  OPT_SCHEDCOMPLETEACTION = 341,
  OPT_SCHEDLOGNAME = 342,
  OPT_SCHEDLOGRETENTION = 343,
  OPT_SCHEDMODE = 344,
  OPT_SCHEDRUNS = 345,
  OPT_SCROLLLINES = 346,
  OPT_SCROLLPROMPT = 347,
  OPT_SERVERNAME = 348,
  OPT_SHMPORT = 349,
  OPT_SHMQUEUENAME = 350,
  OPT_SKIPNTPERMISSIONS = 351,
  OPT_SKIPNTSECURITYCRC = 352,
  OPT_SLIPDESTADDRESS = 353,
  OPT_SLIPHOSTADDRESS = 354,
  OPT_SLOWINCREMENTAL = 355,
  OPT_SUBDIR = 356,
  OPT_SYMBOLICDESTINATION = 357,
  OPT_SLIPINTERFACE = 358,
  OPT_SCREENCOLORS = 359,
  OPT_SHAREDDRIVES = 360,
  OPT_TAPEPROMPT = 361,
  OPT_TCPBUFFSIZE = 362,
  OPT_TCPCLIENTADDRESS = 363,
  OPT_TCPCLIENTPORT = 364,
  OPT_TCPDEBUG = 365,
  OPT_TCPNODELAY = 366,
  OPT_TCPPORT = 367,
  OPT_TCPSERVERADDRESS = 368,
  OPT_TCPWINDOWSIZE = 369,
  OPT_TESTFLAGS = 370,
  OPT_TFLAGS = 371,
  OPT_TIMEFORMAT = 372,
  OPT_TPNAME = 373,
  OPT_TRACEFILE = 374,
  OPT_TRACEFLAGS = 375,
  OPT_TRACEMAX = 376,
  OPT_TXNBYTELIMIT = 377,
  OPT_SPOOLDIRECTORY = 378,
  OPT_STARTMINIMIZED = 379,
  OPT_SYSTEMOBJECTS = 380,
  OPT_USELARGEBUFFERS = 381,
  OPT_USERS = 382,
  OPT_USEUNCNAMES = 383,
  OPT_VERBOSE = 391,
  OPT_VIEWERBUFFSIZE = 392,
  OPT_VIRTUALMOUNTPOINT = 393,
  OPT_VIRTUALROOTUSER = 394,
  OPT_VIRTUALNODENAME = 395,
  // Parsed by the command-line client itself.
  OPT_ALL = 401,
  OPT_ARCHMC = 402,
  OPT_DELETEFILES = 403,
  OPT_DESCRIPTION = 404,
  OPT_DETAIL = 405,
  OPT_DIRSONLY = 406,
  OPT_FILESONLY = 407,
  OPT_FROMDATE = 408,
  OPT_FROMNODE = 409,
  OPT_FROMOWNER = 410,
  OPT_FROMTIME = 411,
  OPT_IFNEWER = 412,
  OPT_INACTIVE = 413,
  OPT_INCRBYDATE = 414,
  OPT_LATEST = 415,
  OPT_NOPROMPT = 416,
  OPT_NOTRACE = 417,
  OPT_OFF = 418,
  OPT_ON = 419,
  OPT_PICK = 420,
  OPT_PRESERVEPATH = 421,  // also the keyword PP
  OPT_ROW_WITHOUT_KEYWORD = 422,
  OPT_TODATE = 423,
  OPT_TOTIME = 424,
  OPT_VOLINFORMATION = 425,
  OPT_PITDATE = 426,
  OPT_PITTIME = 427,
  OPT_MINMIGFILESIZE = 431,
  OPT_OVERLAPRECALL = 432,
  OPT_HTTPPORT = 433,
  OPT_HTTPSPORT = 434,
  OPT_REVOKEREMOTEACCESS = 435,
  OPT_FASTQUERYBACKUP = 436,
  OPT_ALLOWWILDCARDCH = 437,
  OPT_USEUNICODEFILENAMES = 438,
  OPT_E2AOBJNAME = 439,
  OPT_CLUSTERNODE = 440,
  OPT_LAST_ENTRY = 999,  // keyword "ZZZLASTENTRY"
};

enum {
  OPT_ID_TABLE_SIZE = 1000,      // tables indexed by id: ids 0 to 999
  OPT_SHARED_TABLE_ENTRIES = 213,
  OPT_TABLE_ENTRIES = 213,
  OPT_TOKEN_SIZE = 1024,         // the keyword buffer, reused for the value tokens
  OPT_NO_FIELD = -1,             // a row without a value field
};

// ---- Environments, client kinds, file modes, sources -----------------------------

enum optEnvironment : uint32_t {
  ENV_DOS = 0x2,
  ENV_NETWARE = 0x4,
  ENV_ULK = 0x8,
  ENV_DGUX = 0x10,
  ENV_WIN = 0x20,
  ENV_WINNT = 0x40,
  ENV_MACOS = 0x200,
  ENV_RBS = 0x10000,
  ENV_RBSGUI = 0x20000,
  ENV_MBCS = 0x40000,
  ENV_SPACEMGT = 0x80000,
  ENV_ULK_MBCS = 0x100000,
  ENV_VYR_32BIT = 0x200000,
  ENV_SINIX = 0x400000,
  ENV_SLOW_GETCWD = 0x1000000,
  ENV_LARGEBUFFERS = 0x4000000,
  ENV_AFSACL = 0x10000000,
  ENV_DFS = 0x20000000,
  ENV_ANY = 0xFFFFFFFF,
  // This build: the platform bit and large communication buffers.
  ENV_THIS_BUILD = ENV_DGUX | ENV_LARGEBUFFERS,
};

enum optClientKindBit : uint16_t {
  CLIENT_BACKUP = 0x1,
  CLIENT_ADMIN = 0x2,
  CLIENT_GUIBACKUP = 0x4,
  CLIENT_GUIADMIN = 0x8,
  CLIENT_GUISCHED = 0x10,
  CLIENT_SPACEMGT = 0x20,
  CLIENT_API = 0x40,
  CLIENT_DICAD = 0x80,
  CLIENT_DIAGENT = 0x100,
  CLIENT_ANY = 0xFFFF,
};

// The highest client kind: kinds 7 and 8 have no cliType_t name.
enum { OPT_HIGHEST_CLIENT_KIND = 8 };

enum optValidMode : uint8_t {
  VALID_COMBINED = 1,
  VALID_SYSTEM = 2,
  VALID_USER = 4,
  VALID_INCLEXCL = 8,
  VALID_DFSINCLEXCL = 16,
  // A row mask of options that stand in no file: the bit shares nothing
  // with the file modes, only with VALID_ANY, so such an option is set only
  // while optValidateAnyOptionStr lifts the file mode.
  VALID_NO_FILE = 128,
  VALID_ANY = 255,
};

enum optSource : uint8_t {
  OPT_SOURCE_DEFAULT = 0,
  OPT_SOURCE_FILE = 1,
  OPT_SOURCE_SERVER = 2,
  OPT_SOURCE_SERVER_FORCED = 4,
  OPT_SOURCE_APPLICATION = 8,
  OPT_SOURCE_EDITOR = 16,
  OPT_SOURCE_USER_FILE_REWRITTEN = 32,
  OPT_SOURCE_SYSTEM_FILE_REWRITTEN = 64,
  OPT_SOURCE_NONE = 0x80,  // currentSource when no particular source was given
};

// ---- Value types, rules and transforms -----------------------------------------

enum optValueType : int32_t {
  kvInt8Type = 0,
  kvUint8Type,
  kvInt16Type,
  kvUint16Type,
  kvInt32Type,
  kvUint32Type,
  kvBoolType,
  charType,
  uCharType,
  charPtrType,  // a text allocated with kvoMalloc and owned by the record
  OptInclExclPtrType,
  FSnameEntryPtrType,
  DomainEntryPtrType,
  OptDirExclPtrType,
  enumType,
  OptionErrorNodePtrType,
  pmMgmtClassPtrType,
  nwPasswordEntryPtrType,
};

enum optRule : int32_t {
  ruleNone = 0,
  ruleToggle = 1,
  ruleNotNull = 2,
  ruleStringLength = 3,
  ruleIsDigit = 4,
  ruleDigitsAtLeast = 5,
  ruleMinMax = 6,
  ruleDefMinMax = 7,
  ruleQuotedStringLength = 8,
  ruleAlphaNumeric = 9,
  ruleAbsolutePath = 10,
  ruleFunction = 11,
  ruleDialMode = 12,
  ruleCommMethod = 13,
  ruleFormat = 14,  // DATEFORMAT, TIMEFORMAT, NUMBERFORMAT
  ruleIpxAddress = 15,
  ruleIpxSocket = 16,
  ruleHostCommand = 17,
  ruleTcpBufferSize = 18,
  rulePasswordAccess = 19,
  ruleIncludeExclude = 20,
  ruleShortOptForm = 21,
  ruleUnused22 = 22,
  ruleFileSystemInfo = 23,  // GUIFILESYSINFO
  ruleErrorLogName = 24,
  ruleOptionFile = 25,      // OPTFILE
  ruleLast = 26,
};

enum optTransform : int32_t {
  transformNone = 0,
  transformBaudRate = 1,
  transformDialMode = 2,
  transformFileSize = 3,
  transformKilobyteToByte = 4,
  transformModeName = 5,
  transformFullSpace = 6,
  transformTcpWindowSize = 7,
  transformReplace = 8,
  transformScheduleCmd = 9,
  transformNoUpper = 10,
  transformTraceFileLength = 11,
  transformDateFormat = 12,
  transformNumberFormat = 13,
  transformTimeFormat = 14,
  transformPhoneNumber = 15,
  transformQuietVerbose = 16,
  transformSchedCompleteAction = 17,
  transformSchedMode = 18,
  transformTestFlag = 19,
  transformTraceFlag = 20,
  transformTraceFile = 21,
  transformErrorLog = 22,
  transformPaddedName = 23,  // upper-cased, blank-padded to 8, not terminated
  transformNwIgnoreCompressBit = 24,
  transformLast = 25,
};

// Include/exclude statements: mode (parm1) and function (parm2).
enum optInclExclMode : int32_t { INCL_EXCL_INCLUDE = 1, INCL_EXCL_EXCLUDE = 2 };
enum optInclExclFunction : int32_t {
  INCL_EXCL_NO_FUNCTION = 0,  // directory and file-system excludes
  INCL_EXCL_ALL = 1,
  INCL_EXCL_ARCHIVE = 2,
  INCL_EXCL_BACKUP = 3,
  INCL_EXCL_SPACEMGMT = 4,
  INCL_EXCL_SPACEMGMT_IMPLICIT = 5,
};

// REVOKEREMOTEACCESS: the privilege classes that keep remote access.
enum : uint16_t {
  OPT_PRIVILEGE_ACCESS = 0x1,
  OPT_PRIVILEGE_OWNER = 0x2,
  OPT_PRIVILEGE_POLICY = 0x4,
  OPT_PRIVILEGE_SYSTEM = 0x8,
  OPT_PRIVILEGE_ALL = 0xFFFF,
};

// Values that other parts of the system read from the record.
enum : int32_t {
  OPT_REPLACE_PROMPT = 1,
  OPT_REPLACE_YES = 2,
  OPT_REPLACE_NO = 3,
  OPT_REPLACE_ALL = 4,
  OPT_PASSWORD_PROMPT = 0,
  OPT_PASSWORD_GENERATE = 1,
  OPT_MSG_QUIET = 0,
  OPT_MSG_VERBOSE = 4,
  OPT_SCHED_POLLING = 1,
  OPT_SCHED_PROMPTED = 2,
  OPT_SCHED_QUIT = 1,
  OPT_SCHED_SHUTDOWN = 2,
  OPT_NEVER_PRUNE = 10000,  // log retention days that never prune; SCHEDRUNS without limit
  OPT_DISPOSITION_SAVE = 'S',
  OPT_DISPOSITION_DISCARD = 'D',
};

// ---- Lists of the values record -----------------------------------------------

enum { OPT_PATTERN_PROGRAM_SIZE = 2048 };  // a compiled pattern program

struct pmMgmtClass;

// A management-class override: the class name and the bound class.
struct optMgmtClassRef {
  char *name;  // owned text, or NULL
  pmMgmtClass *classP;
};

// An include/exclude statement of fileInExList (newest first).
struct OptInclExcl {
  OptInclExcl *next;
  char *mcName;  // owned, upper-cased; "" for an include without class; NULL for an exclude
  pmMgmtClass *mcP;
  int32_t lineNumber;
  int32_t mode;      // optInclExclMode
  int32_t function;  // optInclExclFunction
  uint8_t source;
  char *pattern;  // owned, as written
  unsigned char program[OPT_PATTERN_PROGRAM_SIZE];
};

// A directory or file-system exclude of dirExList and fsExList.
struct OptDirExcl {
  OptDirExcl *next;
  int32_t lineNumber;
  uint8_t source;
  char *pattern;  // owned; kept only on platforms that show it, NULL here
  unsigned char program[OPT_PATTERN_PROGRAM_SIZE];
};

// A name of domainList; the name lives in the node's own block, behind it.
struct DomainEntry {
  DomainEntry *next;
  char *name;
};

// A name of fileSpaceList and automountList, in the same form.
struct FSnameEntry {
  FSnameEntry *next;
  char *name;
};

// An option line that failed, on platforms that collect errors.
struct OptionErrorNode {
  OptionErrorNode *next;
  int32_t lineNumber;
  int32_t rc;
  char *lineText;  // owned
};

struct nwPasswordEntry;

// ---- The values record --------------------------------------------------------

enum {
  OPT_NAME_SIZE = 65,         // node, server and address names
  OPT_PATH_SIZE = 1024,       // directories and file names
  OPT_LONG_PATH_SIZE = 1280,  // log names, OPTFILE, commands
  OPT_PROGRAM_SIZE = 128,     // MAILPROG, ERRORPROG
  OPT_LANG_ABBREV_SIZE = 26,  // a language abbreviation, terminator included
  OPT_FSTYPES_COUNT = 3,
};

struct optionObject;

struct clientOptions {
  int32_t commMethod;
  kvBool_t compression;
  kvBool_t compressal;
  int32_t lanAdapter;
  char languageAbbrev[OPT_LANG_ABBREV_SIZE];
  char language[OPT_PATH_SIZE];
  char error_log[OPT_LONG_PATH_SIZE];
  char kv_dir[OPT_PATH_SIZE];
  char kv_log[OPT_PATH_SIZE];
  char kv_pw[1023];
  char machineName[OPT_NAME_SIZE];
  int32_t msgMode;
  char pipeName[64];
  char netbiosName[17];
  char serverbiosName[17];
  int32_t netbiosBufSize;
  int32_t netbiosTimeout;
  int32_t passwordAccess;
  char servqueueName[32];
  int32_t replace;
  char serverName[OPT_NAME_SIZE];
  char defaultServerName[OPT_NAME_SIZE];
  char backupServerName[OPT_NAME_SIZE];
  char archiveServerName[OPT_NAME_SIZE];
  char migrateServerName[OPT_NAME_SIZE];
  int32_t followsym;
  int32_t archSymLinkAsFile;
  int32_t subdir;
  int32_t tcpPortNum;
  int32_t shmPortNum;
  char tcpServerAddr[OPT_NAME_SIZE];
  int32_t tcpWindowSize;
  uint32_t tcpBuffSize;
  kvBool_t tcpDebug;
  kvBool_t tcpDelay;
  char ipxSocket[4];
  char ipxServerAddress[20];
  uint8_t ipxServerNet[4];
  uint8_t ipxServerNode[6];
  uint8_t ipxServerSock0[2];
  uint32_t ipxBuffSize;
  OptInclExcl *fileInExList;
  DomainEntry *domainList;
  char client_use[OPT_PATH_SIZE];
  int32_t endTxnWait;
  int32_t maxTxnByteLimit;
  int32_t comfirmFileSize;
  uint16_t confirmBtwDataVerb;
  int32_t maxRetries;
  char traceFileName[OPT_PATH_SIZE];
  int32_t maxTraceLength;
  kvBool_t slowIncr;
  kvBool_t doSparseFile;
  kvBool_t displayLogo;
  kvBool_t guiStatistics;
  kvBool_t guiTreeViewAfterBackup;
  OptDirExcl *dirExList;
  OptDirExcl *fsExList;
  OptInclExcl *dfsFileInExList;
  OptDirExcl *dfsDirExList;
  kvBool_t afsBackUpMntPnt;
  kvBool_t dfsBackUpMntPnt;
  char *dfsInclExcl;
  char kvocDefaultCommand[21];
  FSnameEntry *fileSpaceList;
  FSnameEntry *automountList;
  char *groups;
  char *users;
  char mailprog[OPT_PROGRAM_SIZE];
  char errorprog[OPT_PROGRAM_SIZE];
  char *inclExcl;
  int32_t virtualMachine;
  kvBool_t virutalRootUser;
  kvBool_t dotDirCheck;
  char MatchAllChar;
  char MatchOneChar;
  kvBool_t tapePrompt;
  uint8_t schedCompleteAction;
  char curVerifier[OPT_NAME_SIZE];
  char sym_dest_name[9];
  char partner_LU_name[18];
  char TP_name[OPT_NAME_SIZE];
  char modeName[9];
  int32_t dCPICBufSize;
  int32_t tcpOverSLIP;
  int32_t comPort;
  int32_t dialMode;
  uint16_t dteSpeed;
  char modemType[33];
  char phoneNumber[33];
  char slipDestAddress[OPT_NAME_SIZE];
  char slipHostAddress[OPT_NAME_SIZE];
  char slipInterface[17];
  uint16_t scheduledRuns;
  uint16_t schedLogRetDays;
  int32_t schedLogDisposition;
  uint16_t errorLogRetDays;
  int32_t errorLogDisposition;
  char kv_config[OPT_PATH_SIZE];
  char optFileName[OPT_LONG_PATH_SIZE];
  OptionErrorNode *errorList;
  int32_t ViewerBufferSize;
  int32_t allLocal;
  int32_t allLofs;
  int32_t date_format;
  int32_t time_format;
  int32_t number_format;
  kvBool_t editor;
  int16_t maxCmdRetries;
  int16_t retryPeriod;
  int16_t querySchedPeriod;
  char schedLogName[OPT_LONG_PATH_SIZE];
  int32_t schedMode;
  int32_t tcpClientPortNum;
  char tcpClientAddr[OPT_NAME_SIZE];
  char preScheduleCmd[OPT_LONG_PATH_SIZE];
  char preNScheduleCmd[OPT_LONG_PATH_SIZE];
  char postScheduleCmd[OPT_LONG_PATH_SIZE];
  char postNScheduleCmd[OPT_LONG_PATH_SIZE];
  int32_t waitforPreCmd;
  int32_t waitforPostCmd;
  int32_t blockCmd;
  char *S_preScheduleCmd;
  char *S_postScheduleCmd;
  int32_t S_waitforPreCmd;
  int32_t S_waitforPostCmd;
  int32_t S_PreCmd;
  int32_t S_PostCmd;
  char booksCmd[OPT_LONG_PATH_SIZE];
  optMgmtClassRef archMC;
  optMgmtClassRef dirMC;
  optMgmtClassRef dirArchMC;
  kvBool_t nwWaitOnError;
  nwPasswordEntry *nwPasswords;
  char nwpwfile[OPT_PATH_SIZE];
  kvBool_t nwIgnoreCompress;
  kvBool_t PromptOnScroll;
  int32_t ScrollLines;
  kvBool_t filterFS;
  char *FSTypes[OPT_FSTYPES_COUNT];
  int32_t ShortOptForm;
  int32_t checkThresholds;
  int32_t reconcileInterval;
  int32_t maxThresholdProc;
  int32_t maxReconcileProce;
  int32_t minRecallDaemons;
  int32_t maxRecallDaemons;
  int32_t migFileExpiration;
  int32_t mfsDevFd;
  int32_t migfsck;
  // Bytes at the start of a device-descriptor restore that are already
  // in place and are skipped rather than written; -1 when not set.
  int64_t mfsDataSize;
  kvBool_t kernelMessages;
  kvBool_t restoreMigState;
  kvBool_t overlapRecall;
  uint32_t minMigFileSize;
  int32_t maxTimeSlice;
  kvBool_t bBackupReg;
  char *regBackupRootDir;
  char *regSaveRootDir;
  kvBool_t bRunAsService;
  kvBool_t bEventLogging;
  kvBool_t bUseUNCNames;
  kvBool_t skipNTPermissions;
  kvBool_t skipNTSecurityCRC;
  kvBool_t bActivateKey;
  kvBool_t bClusterNode;
  kvBool_t bBackupEventLog;
  char *eventBackupRootDir;
  char *eventRestoreRootDir;
  uint16_t commRestartDuration;
  uint16_t commRestartInterval;
  int32_t NFStimeout;
  kvBool_t useExtendedDataVerb;
  int32_t adminPromptNl;
  char fromNode[OPT_NAME_SIZE];
  char fromOwner[OPT_NAME_SIZE];
  int32_t fastQueryBackup;
  int32_t allowWildcardCh;
  int32_t e2aObjName;
  kvBool_t useUnicodeFileNames;
  struct optionObject *optionObject;
  int32_t httpPort;
  int32_t httpsPort;
  uint16_t revokeRemoteAccess;  // OPT_PRIVILEGE_* bits
};

// ---- The tables -------------------------------------------------------------------

// One keyword of the keyword table.
struct optSharedEntry {
  const char *keyword;
  uint16_t minLength;
  uint16_t id;
  uint32_t administered;  // 1 when the server may set the option
};

struct optionTableEntry;

// A handler of one option row: (object, rest of the line, token buffer, line
// number, row, set flag, source byte) -> 0 or a return code.
typedef int (*optCallBack_t)(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                             const optionTableEntry *row, int set, uint8_t source);

// One row of the option table.
struct optionTableEntry {
  uint16_t id;
  int32_t field;      // offset of the value field in clientOptions, or OPT_NO_FIELD
  int32_t type;       // optValueType
  int32_t arraySize;  // characters of a text field (terminator included), entries of an array
  uint32_t environment;
  uint16_t clientType;
  uint8_t validMode;
  int32_t rule;       // optRule
  int32_t parm1;
  int32_t parm2;
  int32_t transform;  // optTransform
  optCallBack_t callback;
};

// The default of one option field, applied by optSetOptionDefaults.
enum optDefaultWhen : int32_t {
  OPT_DEFAULT_ALWAYS = 0,       // on every reset
  OPT_DEFAULT_AT_CREATION = 1,  // only when the object is made; a reread keeps the value
};
struct optDefaultEntry {
  uint16_t id;
  int32_t when;   // optDefaultWhen
  int64_t number;
  const char *text;  // for text fields; NULL for numbers
};

extern const optSharedEntry optSharedOptionTable[OPT_SHARED_TABLE_ENTRIES];
extern const optionTableEntry optionTable[OPT_TABLE_ENTRIES];
extern const int32_t optOptTableEntries;
extern const optDefaultEntry optDefaultTable[];
extern const int32_t optDefaultTableEntries;

// The language table: index, abbreviation, name; the row with index 11 ends
// it and names the default.
struct optLangEntry {
  int32_t index;
  char abbreviation[27];
  char name[81];
};
enum { OPT_LANG_TABLE_ENTRIES = 12, OPT_LANG_END_INDEX = 11 };
extern const optLangEntry optLangTable[OPT_LANG_TABLE_ENTRIES];

// The communication method table; the row with index 9 ends it.
struct optCommMethodEntry {
  int32_t index;
  uint32_t environment;
  char keyword[84];
  int32_t minLength;
  int32_t methodCode;
  char displayName[84];
};
enum { OPT_COMM_METHOD_ENTRIES = 10, OPT_COMM_METHOD_END_INDEX = 9 };
enum { OPT_COMM_TCPIP = 1 };
extern const optCommMethodEntry optCommMethodTable[OPT_COMM_METHOD_ENTRIES];

// ---- The keyword table object ------------------------------------------------------

struct optSharedTable {
  const optSharedEntry *entries[OPT_ID_TABLE_SIZE];  // by id; 421 holds "PRESERVEPATH"
  optSharedTable *(*new_optSharedTable)(void);
  void (*delete_optSharedTable)(optSharedTable *tab);
  uint16_t (*optSTStringToId)(optSharedTable *tab, const char *token);
  const optSharedEntry *(*optSTGetEntry)(optSharedTable *tab, uint16_t id);
  const char *(*optSTGetKeyWord)(optSharedTable *tab, uint16_t id);
  uint16_t (*optSTGetMinLen)(optSharedTable *tab, uint16_t id);
  uint32_t (*optSTGetAdministered)(optSharedTable *tab, uint16_t id);
  int (*optSTAbbrev)(optSharedTable *tab, const char *token, uint16_t id);
};

optSharedTable *new_optSharedTable(void);
void delete_optSharedTable(optSharedTable *tab);
uint16_t optSTStringToId(optSharedTable *tab, const char *token);
const optSharedEntry *optSTGetEntry(optSharedTable *tab, uint16_t id);
const char *optSTGetKeyWord(optSharedTable *tab, uint16_t id);
uint16_t optSTGetMinLen(optSharedTable *tab, uint16_t id);
uint32_t optSTGetAdministered(optSharedTable *tab, uint16_t id);
int optSTAbbrev(optSharedTable *tab, const char *token, uint16_t id);

// ---- The error record ------------------------------------------------------------------

struct optError {
  char token[OPT_TOKEN_SIZE];
  char lineText[OPT_TOKEN_SIZE];
  char fileName[OPT_PATH_SIZE];
  int32_t lineNumber;
  int32_t rc;
  optError *(*new_optError)(void);
  void (*delete_optError)(optError *err);
  void (*optErrorReset)(optError *err);
  void (*optErrorLog)(optError *err);
};

optError *new_optError(void);
void delete_optError(optError *err);
void optErrorReset(optError *err);
void optErrorLog(optError *err);
// Records one option line: its number, its text and its first word. The
// value of a PASSWORD line is replaced by asterisks, so the password never
// reaches an error report. Texts longer than the fields are cut.
void optErrorSetLine(optError *err, int32_t lineNumber, const char *lineText, const char *keyword);

// ---- The private block --------------------------------------------------------------------

// The pattern characters handed to the pattern compiler: four words.
struct optSpecialChars {
  uint8_t oneCharacter;
  uint8_t anyCharacters;
  uint8_t directorySeparator;
  uint8_t driveSeparator;  // 0: none
  uint8_t openClass;
  uint8_t range;
  uint8_t closeClass;
  uint8_t literal;
  uint8_t mayBeDirectory;
  uint8_t shareLead[2];  // lead characters of a network-share prefix
  uint8_t unused;
  int32_t leading_dirsep;  // a pattern not beginning with the separator matches in any directory
};
static_assert(sizeof(optSpecialChars) == 16, "the pattern characters are four words");

struct optPrivate {
  cliType_t clitype;
  uint16_t clientType;  // the kind's CLIENT_* bit
  uint8_t validMode;    // current file mode
  uint32_t environment;
  uint8_t currentSource;
  int32_t optionsAllocated;
  int32_t GetAllLocal;
  int32_t gotSpecChars;
  int32_t hitInclExcl;
  int32_t gotAllLocal;
  optSpecialChars specialChars;
  DomainEntry *LastNotAllLocal;
  int32_t localExpanded;
  int32_t rowCount;
  uint8_t *sources;                   // OPT_ID_TABLE_SIZE source bytes by id
  const optionTableEntry **rowIndex;  // OPT_ID_TABLE_SIZE rows by id
  int32_t nodeNameSet;
  int32_t preparsedNodename;
  int32_t preparsedClusterNode;
};

// ---- The option object --------------------------------------------------------------------

struct optionObject {
  clientOptions *options;
  optSharedTable *sharedTable;
  optionObject *(*new_optionObject)(cliType_t kind, clientOptions *values);
  void (*delete_optionObject)(optionObject *obj);
  int (*optGetClientType)(optionObject *obj, cliType_t *kind);
  int (*optSetClientType)(optionObject *obj, cliType_t kind);
  int (*optSetClientTypeAny)(optionObject *obj);
  int (*optGetEnvironmentType)(optionObject *obj, uint32_t *mask);
  int (*optGetValidMode)(optionObject *obj, uint8_t *mode);
  int (*optSetValidMode)(optionObject *obj, uint8_t mode);
  clientOptions *(*optGetOptionP)(optionObject *obj);
  optSharedTable *(*optGetShTabP)(optionObject *obj);
  void *unusedSlot;
  int (*optEnvVarInit)(optionObject *obj);
  int (*optNwEnvVarInit)(optionObject *obj, const char *directory);
  int (*optDisplay)(optionObject *obj);
  int (*optDispInclExclList)(optionObject *obj, const char *pattern);
  int (*optPrintToScreen)(optionObject *obj, uint16_t id, const char *valueText, int longFormat);
  int (*optValidateOptionStr)(optionObject *obj, char *line, int set, uint8_t source);
  int (*optValidateAnyOptionStr)(optionObject *obj, char *line, int set, uint8_t source);
  int (*optValidateOption)(optionObject *obj, char *rest, char *keyword, int32_t lineNumber, int set,
                           uint8_t source);
  int (*optSetVerifier)(optionObject *obj, char *password);
  int (*optSetOptionDefaults)(optionObject *obj, int reset);
  FILE *(*optOpenUserOptionFile)(optionObject *obj, char *nameBuffer, const char *fopenMode);
  FILE *(*optOpenSystemOptionFile)(optionObject *obj, char *path, const char *fopenMode);
  int (*optProcessOptions)(optionObject *obj, int kind, const char *fileName, uint8_t sourceByte,
                           optError *errorRecord);
  int (*optAddIncludeExcludeEntry)(optionObject *obj, int set, const char *pattern, int32_t mode,
                                   int32_t function);
  int (*optGetLocalFS)(optionObject *obj);
  int (*optPrintPrivateData)(optionObject *obj, FILE *stream);
  int (*optPrintOptions)(optionObject *obj, FILE *stream);
  int (*optIsOptServerForced)(optionObject *obj, uint16_t id, int *forced);
  int (*optApplyServerOption)(optionObject *obj, uint16_t id, const char *value, int force);
  int (*optResetMethods)(optionObject *obj);
  int (*optGetSourceEntry)(optionObject *obj, uint16_t id, uint8_t *sourceByte);
  int (*optAddDirExcludeEntry)(optionObject *obj, const char *pattern);
  int (*optAddFsExcludeEntry)(optionObject *obj, const char *pattern);
  int (*optCheckFsExclude)(optionObject *obj, const char *fileSystemName);
  int (*optCheckNodeName)(optionObject *obj, const char *name);
  int (*optCheckUser)(optionObject *obj);
  int (*optFSNotAllLocal)(optionObject *obj, const char *name);
  int (*optRefreshLocal)(optionObject *obj);
  int (*optTypeFreeOptions)(optionObject *obj, uint8_t sourceMask);
  int (*optSetPreparsedClusterNode)(optionObject *obj);
  int (*optSetPreparsedNodename)(optionObject *obj);
  optPrivate *privateData;
};

// The process-wide option object; the front end stores it here.
extern optionObject *optionObjectP;

// ---- Operations of the object -------------------------------------------------------------

optionObject *new_optionObject(cliType_t kind, clientOptions *values);
void delete_optionObject(optionObject *obj);
int optGetClientType(optionObject *obj, cliType_t *kind);
int optSetClientType(optionObject *obj, cliType_t kind);
int optSetClientTypeAny(optionObject *obj);
int optGetEnvironmentType(optionObject *obj, uint32_t *mask);
int optGetValidMode(optionObject *obj, uint8_t *mode);
int optSetValidMode(optionObject *obj, uint8_t mode);
clientOptions *optGetOptionP(optionObject *obj);
optSharedTable *optGetShTabP(optionObject *obj);
clientOptions *optGetThreadOptionP(void);
optionObject *optGetThreadOptionObjectP(void);
const optionTableEntry *optGetOptionTableEntryP(optionObject *obj, const char *keyword);
uint16_t optGetOptionId(const char *keyword);

int optValidateOption(optionObject *obj, char *rest, char *keyword, int32_t lineNumber, int set,
                      uint8_t source);
int optValidateOption2(optionObject *obj, char *rest, char *keyword, int32_t lineNumber, int set,
                       uint8_t source, uint16_t id);
int optValidateOptionStr(optionObject *obj, char *line, int set, uint8_t source);
int optValidateAnyOptionStr(optionObject *obj, char *line, int set, uint8_t source);
int optSetVerifier(optionObject *obj, char *password);
int optResetMethods(optionObject *obj);
int optFreeOptions(optionObject *obj);
// Frees and empties every list and owned option text of the values record
// (not the scheduler's copies of the schedule commands).
int optEmptyListsAndTexts(optionObject *obj);
int optSetPreparsedClusterNode(optionObject *obj);
int optSetPreparsedNodename(optionObject *obj);
int optSetOptionDefaults(optionObject *obj, int reset);
int optCheckNodeName(optionObject *obj, const char *name);

// optAddIncludeExcludeEntry of the process-wide object, storing the entry.
int AddIncludeExcludeEntry(const char *pattern, int32_t mode, int32_t function);

// The language table.
int optLangToken2Abbrev(char *name, char *abbrev, int useDefault);
int optLangAbbrev2Radio(char *abbrev, int32_t *index, int useDefault);

// ---- Handlers of the option rows --------------------------------------------------------------

int optGeneralCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                       const optionTableEntry *row, int set, uint8_t source);
int optLanguageCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                        const optionTableEntry *row, int set, uint8_t source);
int optMachineNameCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                           const optionTableEntry *row, int set, uint8_t source);
int optLogRetentionCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                            const optionTableEntry *row, int set, uint8_t source);
int optSchedRunsCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                         const optionTableEntry *row, int set, uint8_t source);
int optFlagCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                    const optionTableEntry *row, int set, uint8_t source);
int optRevokeAccessCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                            const optionTableEntry *row, int set, uint8_t source);
int optMatchCharCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                         const optionTableEntry *row, int set, uint8_t source);
int optNWUserCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                      const optionTableEntry *row, int set, uint8_t source);

// Rule 20 of the general handler: one include/exclude statement.
int optInclExclStatement(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                         const optionTableEntry *row, int set, uint8_t source);
// The list-valued options.
int optDomainCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                      const optionTableEntry *row, int set, uint8_t source);
int optMountPointCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                          const optionTableEntry *row, int set, uint8_t source);
int optFsTypeCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                      const optionTableEntry *row, int set, uint8_t source);
int optUserGroupCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                         const optionTableEntry *row, int set, uint8_t source);

// ---- Operations built with the option files, the command line, the
// include/exclude list, the display and the name lists -------------------------------------------

int optEnvVarInit(optionObject *obj);
int optNwEnvVarInit(optionObject *obj, const char *directory);
int optDisplay(optionObject *obj);
int optDispInclExclList(optionObject *obj, const char *pattern);
int optPrintToScreen(optionObject *obj, uint16_t id, const char *valueText, int longFormat);
FILE *optOpenUserOptionFile(optionObject *obj, char *nameBuffer, const char *fopenMode);
FILE *optOpenSystemOptionFile(optionObject *obj, char *path, const char *fopenMode);
int optProcessOptions(optionObject *obj, int kind, const char *fileName, uint8_t sourceByte,
                      optError *errorRecord);
int optAddIncludeExcludeEntry(optionObject *obj, int set, const char *pattern, int32_t mode,
                              int32_t function);
int optGetLocalFS(optionObject *obj);
int optPrintPrivateData(optionObject *obj, FILE *stream);
int optPrintOptions(optionObject *obj, FILE *stream);
int optIsOptServerForced(optionObject *obj, uint16_t id, int *forced);
int optApplyServerOption(optionObject *obj, uint16_t id, const char *value, int force);
int optGetSourceEntry(optionObject *obj, uint16_t id, uint8_t *sourceByte);
int optAddDirExcludeEntry(optionObject *obj, const char *pattern);
int optAddFsExcludeEntry(optionObject *obj, const char *pattern);
int optCheckFsExclude(optionObject *obj, const char *fileSystemName);
int optCheckUser(optionObject *obj);
int optFSNotAllLocal(optionObject *obj, const char *name);
int optRefreshLocal(optionObject *obj);
int optTypeFreeOptions(optionObject *obj, uint8_t sourceMask);
