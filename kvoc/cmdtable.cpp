// The command table, the sub-command tables and the allowed-option lists.

#include "cmdtable.h"

#include "kvoc.h"
#include "options.h"

// Constant tables give the command and sub-command words, the code of each and the options it
// takes. A command code leads through kvcSubTableOf to that command's sub-command rows, and a
// row's option list can be searched with kvcListHolds. Option lists end with 0, while row tables
// have no end mark, so their length is kept beside them. Codes tie the tables together, and
// several words may share one.
const uint16_t commonOpts[] = {
    OPT_ACTIVATEKEY, OPT_BACKUPEVENTLOG, OPT_BACKUPREGISTRY, OPT_CLUSTERNODE, OPT_COMMMETHOD, OPT_COMPORT,
    OPT_COMPRESSION, OPT_COMPRESSALWAYS, OPT_CPICBUFFERSIZE, OPT_CPICMODENAME, OPT_DATEFORMAT, OPT_DOMAIN,
    OPT_ERRORLOGNAME, OPT_EDITOR, OPT_ERRORLOGRETENTION, OPT_EVENTLOGGING, OPT_FILESPACE, OPT_FOLLOWSYMBOLIC,
    OPT_ARCHSYMLINKASFILE, OPT_IPXBUFFERSIZE, OPT_IPXSERVERADDRESS, OPT_IPXSOCKET, OPT_LANADAPTER, OPT_LANGUAGE,
    OPT_LARGECOMMBUFFERS, OPT_MACHINENAME, OPT_MAXCMDRETRIES, OPT_NAMEDPIPENAME, OPT_NETBIOSBUFFERSIZE,
    OPT_NETBIOSNAME, OPT_NETBIOSSERVERNAME, OPT_NETBIOSTIMEOUT, OPT_NFSTIMEOUT, OPT_NODENAME, OPT_NOTRACE,
    OPT_NUMBERFORMAT, OPT_NWPWFILE, OPT_NWUSER, OPT_OPTFILE, OPT_PARTNERLUNAME, OPT_PASSWORD, OPT_PASSWORDACCESS,
    OPT_POSTNSCHEDULECMD, OPT_POSTSCHEDULECMD, OPT_PRENSCHEDULECMD, OPT_PRESCHEDULECMD, OPT_QUERYSCHEDPERIOD,
    OPT_QUIET, OPT_RETRYPERIOD, OPT_RUNASSERVICE, OPT_SCHEDCOMPLETEACTION, OPT_SCHEDLOGNAME, OPT_SCHEDLOGRETENTION,
    OPT_SCHEDMODE, OPT_SCHEDRUNS, OPT_SCROLLLINES, OPT_SCROLLPROMPT, OPT_SERVERNAME, OPT_SKIPNTPERMISSIONS,
    OPT_SKIPNTSECURITYCRC, OPT_SYMBOLICDESTINATION, OPT_TAPEPROMPT, OPT_TCPBUFFSIZE, OPT_TCPCLIENTADDRESS,
    OPT_TCPCLIENTPORT, OPT_TCPPORT, OPT_TCPSERVERADDRESS, OPT_TCPWINDOWSIZE, OPT_TESTFLAGS, OPT_TIMEFORMAT,
    OPT_TFLAGS, OPT_TPNAME, OPT_TRACEFILE, OPT_TRACEFLAGS, OPT_TRACEMAX, OPT_TXNBYTELIMIT, OPT_USELARGEBUFFERS,
    OPT_USEUNCNAMES, OPT_VERBOSE, OPT_VIRTUALMOUNTPOINT, OPT_VIRTUALNODENAME, OPT_VIRTUALROOTUSER,
    OPT_USEUNICODEFILENAMES, 0};
// The extra 1 is the closing 0, so adding or dropping an option without changing 83 stops the
// build. Only the number of entries is checked; the 0 must still come last, because kvcListHolds
// stops at nothing else.
static_assert(sizeof commonOpts / sizeof commonOpts[0] == 83 + 1, "83 common options");

namespace {

const uint16_t incrementalOpts[] = {OPT_CHANGINGRETRIES, OPT_DOMAIN, OPT_DIRSONLY, OPT_FILESONLY, OPT_INCRBYDATE,
                                    OPT_MEMORYEFFICIENTBACKUP, OPT_SKIPNTPERMISSIONS, OPT_SKIPNTSECURITYCRC,
                                    OPT_SLOWINCREMENTAL, OPT_SUBDIR, OPT_TAPEPROMPT, OPT_VOLINFORMATION, 0};
// The incremental list without OPT_DOMAIN, OPT_INCRBYDATE, OPT_MEMORYEFFICIENTBACKUP and
// OPT_SLOWINCREMENTAL.
const uint16_t selectiveOpts[] = {OPT_CHANGINGRETRIES, OPT_DIRSONLY, OPT_FILESONLY, OPT_SKIPNTPERMISSIONS,
                                  OPT_SKIPNTSECURITYCRC, OPT_SUBDIR, OPT_TAPEPROMPT, OPT_VOLINFORMATION, 0};
const uint16_t archiveOpts[] = {OPT_ARCHMC, OPT_CHANGINGRETRIES, OPT_DELETEFILES, OPT_DESCRIPTION, OPT_DIRSONLY,
                                OPT_FILESONLY, OPT_SKIPNTPERMISSIONS, OPT_SKIPNTSECURITYCRC, OPT_SUBDIR,
                                OPT_TAPEPROMPT, OPT_VOLINFORMATION, 0};
const uint16_t restoreOpts[] = {OPT_DIRSONLY, OPT_FILESONLY, OPT_FROMDATE, OPT_FROMNODE, OPT_FROMOWNER,
                                OPT_FROMTIME, OPT_IFNEWER, OPT_INACTIVE, OPT_LATEST, OPT_PICK, OPT_PITDATE,
                                OPT_PITTIME, OPT_PRESERVEPATH, OPT_REPLACE, OPT_RESTOREMIGSTATE,
                                OPT_SKIPNTPERMISSIONS, OPT_SKIPNTSECURITYCRC, OPT_SUBDIR, OPT_TAPEPROMPT,
                                OPT_TODATE, OPT_TOTIME, OPT_VOLINFORMATION, 0};
// Differs from restoreOpts by adding OPT_DESCRIPTION and leaving out OPT_INACTIVE, OPT_LATEST,
// OPT_PITDATE and OPT_PITTIME.
const uint16_t retrieveOpts[] = {OPT_DESCRIPTION, OPT_DIRSONLY, OPT_FILESONLY, OPT_FROMNODE, OPT_FROMOWNER,
                                 OPT_FROMDATE, OPT_FROMTIME, OPT_IFNEWER, OPT_PICK, OPT_PRESERVEPATH, OPT_REPLACE,
                                 OPT_RESTOREMIGSTATE, OPT_SKIPNTPERMISSIONS, OPT_SKIPNTSECURITYCRC, OPT_SUBDIR,
                                 OPT_TAPEPROMPT, OPT_TODATE, OPT_TOTIME, OPT_VOLINFORMATION, 0};
const uint16_t deleteArchiveOpts[] = {OPT_DESCRIPTION, OPT_PICK, OPT_SUBDIR, OPT_NOPROMPT, 0};
const uint16_t queryArchiveOpts[] = {OPT_DESCRIPTION, OPT_DIRSONLY, OPT_FILESONLY, OPT_FROMDATE, OPT_FROMNODE,
                                     OPT_FROMOWNER, OPT_FROMTIME, OPT_SUBDIR, OPT_TODATE, OPT_TOTIME, 0};
const uint16_t queryBackupOpts[] = {OPT_DIRSONLY, OPT_FILESONLY, OPT_FROMDATE, OPT_FROMNODE, OPT_FROMOWNER,
                                    OPT_FROMTIME, OPT_PITDATE, OPT_PITTIME, OPT_SUBDIR, OPT_TODATE, OPT_TOTIME,
                                    OPT_INACTIVE, 0};
const uint16_t queryFilespaceOpts[] = {OPT_FROMNODE, 0};
const uint16_t queryMgmtclassOpts[] = {OPT_FROMNODE, OPT_DETAIL, 0};
const uint16_t queryTracestatusOpts[] = {OPT_ALL, OPT_OFF, OPT_ON, 0};

// FILESPACE, FILESYSTEM, DRIVE and VOLUME share one code, so KvcDeleteTop needs a single case for
// all four. ACCESS and ARCHIVE begin with the same letter and carry minimum 2, the length at which
// they part.
const kvocCommandRow delsubcmdtab[] = {
    {"ACCESS", 2, SUB_ACCESS, nullptr},       {"ARCHIVE", 2, SUB_ARCHIVE, deleteArchiveOpts},
    {"FILESPACE", 1, SUB_FILESPACE, nullptr}, {"FILESYSTEM", 1, SUB_FILESPACE, nullptr},
    {"DRIVE", 1, SUB_FILESPACE, nullptr},     {"VOLUME", 1, SUB_FILESPACE, nullptr},
};
const kvocCommandRow setsubcmdtab[] = {
    {"ACCESS", 1, SUB_ACCESS, nullptr},
    {"PASSWORD", 1, SUB_PASSWORD, nullptr},
};
// SUB_ codes recur in the other sub-command tables, so a code has to be read together with its
// command: SUB_ARCHIVE goes with queryArchiveOpts here, but with deleteArchiveOpts under DELETE.
const kvocCommandRow qrysubcmdtab[] = {
    {"ACCESS", 2, SUB_ACCESS, nullptr},
    {"ARCHIVE", 2, SUB_ARCHIVE, queryArchiveOpts},
    {"BACKUP", 1, SUB_BACKUP, queryBackupOpts},
    {"DEVELOPERS", 10, SUB_DEVELOPERS, nullptr},
    {"FILESPACE", 1, SUB_FILESPACE, queryFilespaceOpts},
    {"FILESYSTEM", 1, SUB_FILESPACE, queryFilespaceOpts},
    {"INCLEXCL", 8, SUB_INCLEXCL, nullptr},
    {"DRIVE", 1, SUB_FILESPACE, queryFilespaceOpts},
    {"VOLUME", 1, SUB_FILESPACE, queryFilespaceOpts},
    {"MGMTCLASS", 1, SUB_MGMTCLASS, queryMgmtclassOpts},
    {"OPTIONS", 1, SUB_OPTIONS, nullptr},
    {"RESTORE", 1, SUB_RESTORE, nullptr},
    {"SCHEDULE", 2, SUB_SCHEDULE, nullptr},
    {"SESSION", 2, SUB_SESSION, nullptr},
    {"TSA", 3, SUB_TSA, nullptr},
    {"TRACESTATUS", 1, SUB_TRACESTATUS, queryTracestatusOpts},
};
const kvocCommandRow cancelsubcmdtab[] = {{"RESTORE", 1, SUB_RESTORE, nullptr}};
const kvocCommandRow restartsubcmdtab[] = {{"RESTORE", 1, SUB_RESTORE, nullptr}};

// N is deduced from the array itself, so a row added to a table raises its count at compile time;
// a plain pointer would not compile here.
template <int N>
constexpr int rowsOf(const kvocCommandRow (&)[N]) {
  return N;
}

const kvocSubTable subTables[] = {
    {CMD_QUERY, qrysubcmdtab, rowsOf(qrysubcmdtab)},
    {CMD_DELETE, delsubcmdtab, rowsOf(delsubcmdtab)},
    {CMD_SET, setsubcmdtab, rowsOf(setsubcmdtab)},
    {CMD_CANCEL, cancelsubcmdtab, rowsOf(cancelsubcmdtab)},
    {CMD_RESTART, restartsubcmdtab, rowsOf(restartsubcmdtab)},
};

}  // namespace

// RESTORE and RESTART agree in four letters, so RESTART carries minimum 5, while RESTORE has 3,
// where it parts from RETRIEVE. Commands with a sub-command table have no list here; theirs hang
// on the sub-command rows. One row more than KVOC_COMMAND_ROWS fails to compile, but one row fewer
// leaves a zeroed row with a null name.
const kvocCommandRow cmdTable[KVOC_COMMAND_ROWS] = {
    {"INCREMENTAL", 1, CMD_INCREMENTAL, incrementalOpts},
    {"SELECTIVE", 1, CMD_SELECTIVE, selectiveOpts},
    {"RESTORE", 3, CMD_RESTORE, restoreOpts},
    {"RESTART", 5, CMD_RESTART, nullptr},
    {"ARCHIVE", 1, CMD_ARCHIVE, archiveOpts},
    {"RETRIEVE", 3, CMD_RETRIEVE, retrieveOpts},
    {"HELP", 1, CMD_HELP, nullptr},
    {"QUERY", 1, CMD_QUERY, nullptr},
    {"MACRO", 2, CMD_MACRO, nullptr},
    {"?", 1, CMD_HELP, nullptr},
    {"QUIT", 3, CMD_QUIT, nullptr},
    {"LOOP", 4, CMD_LOOP, nullptr},
    {"DELETE", 1, CMD_DELETE, nullptr},
    {"SET", 3, CMD_SET, nullptr},
    {"SCHEDULE", 3, CMD_SCHEDULE, nullptr},
    {"CANCEL", 3, CMD_CANCEL, nullptr},
};

// Searches by code: CMD_DELETE passes the QUERY entry and returns the second one, while CMD_HELP
// matches none and gives null. The result points into static storage, so the caller must not free
// it.
const kvocSubTable *kvcSubTableOf(int command) {
  for (const kvocSubTable &table : subTables)
    if (table.command == command) return &table;
  return nullptr;
}

// A null list holds nothing, so a row without a list answers false even for common options; those
// have to be looked up in commonOpts. An id of 0 is never found, because the loop ends at the
// closing 0 before comparing.
bool kvcListHolds(const uint16_t *list, uint16_t id) {
  if (list == nullptr) return false;
  for (; *list != 0; ++list)
    if (*list == id) return true;
  return false;
}
