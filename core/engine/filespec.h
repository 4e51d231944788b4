// File specifications: the names of the objects the engine handles.
//
// A file specification names one object by its file space (the mounted file
// system as the server knows it), its high-level name (the directory path
// below the file space, beginning with the delimiter) and its low-level name
// (the last component with its leading delimiter), together with the server's
// file-space id and the rules for joining the parts. Each specification owns a
// memory pool: every string lives in it, a setter allocates a new copy there
// (the old one stays until the pool goes), and deleting the specification
// destroys the pool and every copy made in it with fmCopyFileSpec.
//
// Beside it: the volume specification filled by the operand parser, the file
// subsystem's process-wide cluster record and the case maps that let names
// from a case-insensitive server regain their case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvtypes.h"
#include "kvuint64.h"

struct _CorrCInfo;  // a client correlation entry
struct fioDirectoryCache;  // a restore's open directory (safepath.h)
struct MountEntry;  // a mount point of the mount list

// Name spaces and target-service types that change how names are joined.
enum {
  FM_NAMESPACE_NONE = 0,
  FM_NAMESPACE_COLON = 1,     // ':' and "::" delimiters
  FM_NAMESPACE_LOCAL = 2,     // this platform's local objects
  FM_NAMESPACE_DOTTED = 8,    // '.'-separated, written from the last component to the first
  FM_TSA_SERVER = 0,          // the full path begins with the server name
  FM_TSA_DIRECTORY = 6,       // the full path begins with the server name and "DIRECTORY:"
  FM_TSA_NONE = 9,            // no target service: fmSetDelimiters does nothing
  FM_POOL_CHUNK_KB = 4,
  FM_VOLSPEC_POOL_CHUNK_KB = 1,
  FM_MSG_NO_POOL = 1075,
};

// Parts of fmConCat.
enum {
  FM_PART_FS = 0,
  FM_PART_HL = 1,
  FM_PART_LL = 2,
  FM_PART_ALT_PATH = 5,
  FM_PART_ALT_FILE = 6,
};

struct fileSpec_t {
  int pool;
  uint32_t fsID;
  char *aggregateName;
  char *fs;
  char *hl;
  char *ll;
  char dirDelimiter;
  char volDelimiter[3];      // up to 2 characters
  char dirDelimiterText[2];
  char srvDelimiter;
  char srvDelimiterText[2];
  char *volume;
  char *serverName;
  char *targetService;
  uint32_t connection;
  uint16_t tsaType;
  uint32_t nameSpace;
  char *fullName;
  char *ntwFullName;
  char *fullPath;
  uint32_t fullNameValid;
  uint32_t fullPathValid;
  uint32_t ntwFullNameValid;
  uintptr_t callerWord;
  uint32_t dottedName;
  uint32_t callerWord1;
  uint32_t callerWord2;
  void *remoteServer;
  _CorrCInfo *corrEntry;
  MountEntry *mountEntries;
  char driveLetter;
  uint32_t fsIsUncName;
  uint32_t fsIsLocal;
  uint32_t fnIsRoot;
  uint32_t sizeRecorded;
  kvUint64_t recordedSize;
  uint32_t longNameInfo;
  uint32_t serverNameSpace;
  char *altPathName;
  char *altFileName;
  uint32_t useAltName;
  uint32_t doRename;
  char *newPathName;
  char *newFileName;
  uint32_t renameToNameSpace;
  // Where the object's directory is reached from: a restore's descriptor
  // of the directory it writes into, kept open across its objects. NULL
  // (the directory walked for each call) for every other specification;
  // copies never carry it.
  fioDirectoryCache *directoryCache;
};

struct volSpec {
  int pool;
  uint32_t reserved;
  char *fs;
  char dirDelimiter;
  char volDelimiter[3];
  char dirDelimiterText[2];
  char *volume;
  char *serverName;
  char *targetService;
  uint32_t connection;
  uint16_t tsaType;
  uint32_t nameSpace;
  uint32_t dottedName;
  uint32_t fsIsUncName;
  uint32_t fsIsLocal;
  char driveLetter;
};

enum { FM_CLUSTER_NAME_SIZE = 16 };

// The file subsystem's process-wide record.
struct fileSubsystem_t {
  uint32_t clusterEnabled;
  uint32_t reserved1;
  char clusterName[FM_CLUSTER_NAME_SIZE];
  uint32_t clusterServerRunning;
  uint32_t reserved2;
};
extern fileSubsystem_t fileSubsystem;

// ---- Creation, copy and release ---------------------------------------------

fileSpec_t *fmNewFileSpec(const char *fs, const char *hl, const char *ll);
void fmDeleteFileSpec(fileSpec_t *spec);
fileSpec_t *fmCopyFileSpec(const fileSpec_t *spec);
fileSpec_t *fmMPNewFileSpec(int pool, const char *aggregateName, const char *fs, const char *hl,
                            const char *ll);
fileSpec_t *fmMPCopyFileSpec(int pool, const fileSpec_t *spec);
fileSpec_t *fmFileSpecDup(const fileSpec_t *spec);

// ---- Name building ------------------------------------------------------------

char *fmGetFullName(fileSpec_t *spec);
char *fmGetFullPath(fileSpec_t *spec);
char *fmGetNTWFullName(fileSpec_t *spec);
int fmNDSReverse(char *name);
int fmMoveHLtoLL(fileSpec_t *spec);
void fmUpperCaseFullName(fileSpec_t *spec);
void fmPrintFileSpec(const fileSpec_t *spec);
int fmCountDelimiters(const char *text, char character);
const char *fmDirectoryAtCount(const char *text, int n, char character);
int fmConvertCharacter(char *text, int length, char from, char to);

// ---- Setters: 0, or 102 when a string cannot be allocated ---------------------

int fmSetAggrName(fileSpec_t *spec, const char *name);
int fmSetFileSpace(fileSpec_t *spec, const char *fs);
int fmSetPathName(fileSpec_t *spec, const char *hl);
int fmSetFileName(fileSpec_t *spec, const char *ll);
int fmzSetPathName(fileSpec_t *spec, const char *text, int length);
int fmzSetFileName(fileSpec_t *spec, const char *text, int length);
// fmSetFileName into kept, a piece of size bytes of the specification's
// pool that the caller keeps for its names: the name is written over it,
// so a walk that names the specification after each object it examines
// takes no piece an object. A name kept cannot hold (or no kept) is
// copied into a piece of its own.
int fmSetFileNameKept(fileSpec_t *spec, char *kept, size_t size, const char *ll);
int fmConCat(fileSpec_t *spec, const char *text, int part);
int fmMPConCat(int pool, fileSpec_t *spec, const char *text, int part);
int fmSetVolume(fileSpec_t *spec, const char *volume);
int fmSetNTWServer(fileSpec_t *spec, const char *server);
int fmSetNTWAgent(fileSpec_t *spec, const char *agent);
int fmMPSetAggrName(int pool, fileSpec_t *spec, const char *name);
int fmMPSetFileSpace(int pool, fileSpec_t *spec, const char *fs);
int fmMPSetPathName(int pool, fileSpec_t *spec, const char *hl);
int fmMPSetFileName(int pool, fileSpec_t *spec, const char *ll);
int fmMPSetVolume(int pool, fileSpec_t *spec, const char *volume);
int fmMPSetNTWServer(int pool, fileSpec_t *spec, const char *server);
int fmMPSetNTWAgent(int pool, fileSpec_t *spec, const char *agent);
int fmSetDirDelimiter(fileSpec_t *spec, char delimiter);
int fmSetSrvDelimiter(fileSpec_t *spec, char delimiter);
int fmSetVolDelimiter(fileSpec_t *spec, const char *delimiter);
int fmSetDelimiters(fileSpec_t *spec, uint32_t nameSpace);
int fmSetfsID(fileSpec_t *spec, uint32_t fsID);
int fmSetCorrEntry(fileSpec_t *spec, _CorrCInfo *entry);
int fmSetMountEntry(fileSpec_t *spec, MountEntry *entries);
int fmSetConnection(fileSpec_t *spec, uint32_t connection);
int fmSetTsaType(fileSpec_t *spec, uint16_t tsaType);
int fmSetnwremoteSrv(fileSpec_t *spec, void *remoteServer);
int fmSetNameSpace(fileSpec_t *spec, uint32_t nameSpace);
int fmSetLocalNameSpace(fileSpec_t *spec, uint32_t nameSpace);
int fmSetDriveLetter(fileSpec_t *spec, char letter);
int fmSetFsIsUncName(fileSpec_t *spec, uint32_t flag);
int fmSetFsIsLocal(fileSpec_t *spec, uint32_t flag);
int fmSetFnIsRoot(fileSpec_t *spec, uint32_t flag);
int fmSetLongNameInfo(fileSpec_t *spec, uint32_t code);
int fmSetServerNameSpace(fileSpec_t *spec, uint32_t nameSpace);
int fmSetUseAltName(fileSpec_t *spec, uint32_t flag);
int fmSetDoRename(fileSpec_t *spec, uint32_t flag);
int fmSetRenameToNameSpace(fileSpec_t *spec, uint32_t nameSpace);
int fmSetAltPathName(fileSpec_t *spec, const char *name);
int fmSetAltFileName(fileSpec_t *spec, const char *name);
int fmSetNewPathName(fileSpec_t *spec, const char *name);
int fmSetNewFileName(fileSpec_t *spec, const char *name);
int fmSwapAltName(fileSpec_t *spec);
// When the specification names no volume: splits its file space at the
// longest local mount and takes file space, server name, volume, drive
// letter and the UNC and local flags from that split.
int fmParseUncName(fileSpec_t *spec);

// ---- Volume specification -----------------------------------------------------

volSpec *fmNewVolSpec(const char *fs);
void fmDeleteVolSpec(volSpec *spec);
int fmSetVolFileSpace(volSpec *spec, const char *fs);
int fmSetVolumeName(volSpec *spec, const char *volume);
int fmSetVolNTWServer(volSpec *spec, const char *server);
int fmSetVolNTWAgent(volSpec *spec, const char *agent);
int fmSetVolConnection(volSpec *spec, uint32_t connection);
int fmSetVolTsaType(volSpec *spec, uint16_t tsaType);
int fmSetVolNameSpace(volSpec *spec, uint32_t nameSpace);
int fmSetVolDriveLetter(volSpec *spec, char letter);
int fmSetVolFsIsUncName(volSpec *spec, uint32_t flag);
int fmSetVolFsIsLocal(volSpec *spec, uint32_t flag);
int fmSetVolDirDelimiter(volSpec *spec, char delimiter);
int fmSetVolVolDelimiter(volSpec *spec, const char *delimiter);
int fmSetVolDelimiters(volSpec *spec, uint32_t nameSpace);

// ---- File subsystem -------------------------------------------------------------

int FileSubsystemInit(void);
int FileSubsystemTerm(void);
uint32_t IsClusterEnabled(void);
void SetClusterEnabledFlag(uint32_t flag);
uint32_t IsClusterServerRunning(void);
void GetClusterName(char *buffer);
int IsClusterDisk(const char *driveLetter);

// ---- Case maps -------------------------------------------------------------------

// Kinds in bits 0-1 of the first map byte.
enum { FM_CASE_UPPER = 0, FM_CASE_MIXED = 1, FM_CASE_LOWER = 2, FM_CASE_KIND_MASK = 3 };

// Upper-cases name in place and writes its case map (at most
// (letters + 2) / 8 + 1 bytes) and the map's length: 0 mixed or no letters,
// 1 all upper case, -1 all lower case.
int UpperCase(char *name, unsigned char *caseMap, int *mapLength);
// Gives the name back the case its map recorded.
void MixCase(char *name, const unsigned char *caseMap);
