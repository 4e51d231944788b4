// Option files and the environment: locating the installation, the options
// files and the logs, reading the user options file, the system options
// file (global part and server stanzas) and the include/exclude file.
//
// Files are only read here. Each line is read bounded: at most
// OPT_LINE_SIZE characters and the newline; a longer line is read as
// several lines.
#include "optfiles.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "entryrights.h"
#include "mem.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "strutil.h"
#include "trace.h"

namespace {

const char defaultInstallDirectory[] = "/usr/zemo";
const char defaultUserFile[] = "/usr/lpp/zemo/bin/kvo.opt";
const char defaultApiUserFile[] = "/usr/lpp/zemo/api/bin/kvo.opt";
const char systemFileName[] = "kvo.sys";
const char repositoryFileName[] = "kvcameng.txt";
const char errorLogFileName[] = "kvoerror.log";
const char apiErrorLogFileName[] = "kvierror.log";
const char schedLogFileName[] = "kvosched.log";
const char delimiter[] = "/";

// The program kinds that read the include/exclude file when INCLEXCL is met.
constexpr uint16_t inclExclKinds = CLIENT_BACKUP | CLIENT_GUIBACKUP | CLIENT_SPACEMGT | CLIENT_API | CLIENT_DIAGENT;
// The program kinds whose domain list takes the local file systems.
constexpr uint16_t localDomainKinds = CLIENT_BACKUP | CLIENT_GUIBACKUP | CLIENT_SPACEMGT | CLIENT_DIAGENT;

// The options allowed before the first stanza of the system options file.
const uint16_t globalOptionIds[] = {
    OPT_DEFAULTSERVER,    OPT_MIGRATESERVER,    OPT_BACKUPSERVER,     OPT_ARCHIVESERVER,  OPT_CHECKTHRESHOLDS,
    OPT_RECONCILEINTERVAL, OPT_MAXTHRESHOLDPROC, OPT_MAXRECONCILEPROC, OPT_MINRECALLDAEMONS, OPT_MAXRECALLDAEMONS,
    OPT_MIGFILEEXPIRATION, OPT_MINMIGFILESIZE,   OPT_OVERLAPRECALL,    OPT_KERNELMESSAGES,
};

bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr;
}

bool isApiKind(const optionObject *obj) { return obj->privateData->clientType == CLIENT_API; }

// Copies at most size - 1 bytes of text and terminates.
// ---- Environment --------------------------------------------------------------------

// The value of an environment variable that locates a file, or NULL when it
// is unset or must not be trusted: a program started with other rights than
// its user's takes no file location from the environment, even after it
// has dropped to the real user.
const char *locatingVariable(const char *name) {
  if (kvRunsWithOtherRights()) return nullptr;
  return std::getenv(name);
}

// A copy of text owned by the caller (KVO_FREE), or NULL for NULL.
char *copyValue(const char *text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  char *copy = static_cast<char *>(KVO_MALLOC(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Removes one trailing directory delimiter, stepping by characters so that
// the second byte of a double-byte character is never taken for one.
void removeTrailingDelimiter(char *directory) {
  char *last = nullptr;
  for (char *p = directory; *p != '\0'; p = nls.str.charAdv(p)) last = p;
  if (last != nullptr && last[0] == delimiter[0] && last[1] == '\0') *last = '\0';
}

// The three located values; each is NULL when not given.
struct optLocations {
  char *directory;
  char *config;
  char *log;
};

void freeLocations(optLocations *locations) {
  if (locations->directory != nullptr) KVO_FREE(locations->directory);
  if (locations->config != nullptr) KVO_FREE(locations->config);
  if (locations->log != nullptr) KVO_FREE(locations->log);
}

// A field the programming-interface caller filled, else the variable.
const char *apiValue(const char *field, const char *variable) {
  return field[0] != '\0' ? field : locatingVariable(variable);
}

// Step 1: private copies of the located values.
int readLocations(optionObject *obj, optLocations *locations) {
  clientOptions *options = obj->options;
  const char *directory;
  const char *config;
  const char *log;
  if (isApiKind(obj)) {
    directory = apiValue(options->kv_dir, "KVOI_DIR");
    config = apiValue(options->kv_config, "KVOI_CONFIG");
    log = apiValue(options->kv_log, "KVOI_LOG");
  } else {
    directory = locatingVariable("KVO_DIR");
    config = locatingVariable("KVO_CONFIG");
    log = locatingVariable("KVO_LOG");
  }
  locations->directory = copyValue(directory);
  locations->config = copyValue(config);
  locations->log = copyValue(log);
  bool copied = (directory == nullptr || locations->directory != nullptr) &&
                (config == nullptr || locations->config != nullptr) && (log == nullptr || locations->log != nullptr);
  if (!copied) return RC_NO_MEMORY;
  if (Trace[TR_CONFIG]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(21312));
    if (directory != nullptr) trNlsPrintf(TRACE_SRC, NL_CHECKED(21313, directory));
    if (config != nullptr) trNlsPrintf(TRACE_SRC, NL_CHECKED(21314, config));
    if (log != nullptr) trNlsPrintf(TRACE_SRC, NL_CHECKED(21315, log));
  }
  return RC_OK;
}

// Step 2: the installation directory.
void setInstallDirectory(clientOptions *options, const char *directory) {
  if (directory != nullptr && directory[0] != '\0') {
    strCopyBounded(options->kv_dir, sizeof options->kv_dir, directory);
    removeTrailingDelimiter(options->kv_dir);
  } else {
    strCopyBounded(options->kv_dir, sizeof options->kv_dir, defaultInstallDirectory);
  }
}

// directory + "/" + fileName into out (size characters), the part after the
// directory lower-cased.
void buildLowerName(char *out, size_t size, const char *directory, const char *fileName) {
  char name[OPT_LONG_PATH_SIZE];
  optBuildFullName(nullptr, directory, "", delimiter, name);
  size_t directoryLength = std::strlen(name);
  strCopyBounded(name + directoryLength, sizeof name - directoryLength, fileName);
  nls.str.strLower(name + directoryLength);
  strCopyBounded(out, size, name);
}

// Step 4: the log directory.
void setLogDirectory(clientOptions *options, const optLocations *locations) {
  const char *log = locations->log != nullptr ? locations->log : locations->directory;
  strCopyBounded(options->kv_log, sizeof options->kv_log, log);
  removeTrailingDelimiter(options->kv_log);
}

int optEnvVarInitialize(optionObject *obj) {
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  clientOptions *options = obj->options;
  optLocations locations = {nullptr, nullptr, nullptr};
  int rc = readLocations(obj, &locations);
  if (rc == RC_OK) {
    setInstallDirectory(options, locations.directory);
    buildLowerName(options->language, sizeof options->language, options->kv_dir, repositoryFileName);
    setLogDirectory(options, &locations);
    buildLowerName(options->error_log, sizeof options->error_log, options->kv_log,
                   isApiKind(obj) ? apiErrorLogFileName : errorLogFileName);
  }
  freeLocations(&locations);
  return rc;
}

// The user options file named through the environment, or NULL.
const char *namedUserFile(optionObject *obj) {
  const char *name;
  if (isApiKind(obj))
    name = obj->options->kv_config[0] != '\0' ? obj->options->kv_config : locatingVariable("KVOI_CONFIG");
  else
    name = locatingVariable("KVO_CONFIG");
  return name != nullptr && name[0] != '\0' ? name : nullptr;
}

// ---- Lines ----------------------------------------------------------------------------

// One line of an options file, split into keyword and value text.
struct optLine {
  char text[OPT_LINE_SIZE + 1];
  char keyword[OPT_TOKEN_SIZE];
  char *rest;  // the value text, inside text
  int32_t number;
  uint16_t id;  // the keyword's option id, OPT_LAST_ENTRY when unknown
};

// Reads at most OPT_LINE_SIZE characters and the newline that ends them.
// 0 at the end of the file.
int readBoundedLine(FILE *file, char *text) {
  size_t length = 0;
  int c = std::getc(file);
  if (c == EOF) return 0;
  while (c != EOF && c != '\n') {
    text[length++] = static_cast<char>(c);
    if (length == OPT_LINE_SIZE) {
      c = std::getc(file);
      if (c != '\n' && c != EOF) std::ungetc(c, file);
      break;
    }
    c = std::getc(file);
  }
  text[length] = '\0';
  return 1;
}

// The first blank-separated word, upper-cased, into keyword; rest points
// behind it.
void splitKeyword(optLine *line) {
  char *start = line->text;
  while (*start != '\0' && nls.str.isSpace(start)) start = nls.str.charAdv(start);
  char *end = start;
  while (*end != '\0' && !nls.str.isSpace(end)) end = nls.str.charAdv(end);
  size_t length = static_cast<size_t>(end - start);
  std::memcpy(line->keyword, start, length);
  line->keyword[length] = '\0';
  nls.str.strUpper(line->keyword);
  line->rest = end;
  line->id = line->keyword[0] != '\0' ? optGetOptionId(line->keyword) : static_cast<uint16_t>(OPT_LAST_ENTRY);
}

bool isComment(const optLine *line) { return line->keyword[0] == '\0' || line->keyword[0] == '*'; }

// Reads, counts, splits and records the next line. 0 at the end of the file.
int nextLine(FILE *file, optLine *line, optError *err) {
  if (!readBoundedLine(file, line->text)) return 0;
  ++line->number;
  splitKeyword(line);
  optErrorSetLine(err, line->number, line->text, line->keyword);
  return 1;
}

// Hands one line to the option object. After a failure the error record
// holds the last token the handler read (masked for a password).
int validateLine(optionObject *obj, optLine *line, uint8_t source, optError *err) {
  int rc = obj->optValidateOption(obj, line->rest, line->keyword, line->number, 1, source);
  if (rc != RC_OK) strCopyBounded(err->token, sizeof err->token, line->keyword);
  return rc;
}

void traceDisplay(optionObject *obj, unsigned messageNumber) {
  if (!Trace[TR_CONFIG]) return;
  if (messageNumber == 21303) trNlsPrintf(TRACE_SRC, NL_CHECKED(21303));
  if (messageNumber == 21304) trNlsPrintf(TRACE_SRC, NL_CHECKED(21304));
  if (messageNumber == 21306) trNlsPrintf(TRACE_SRC, NL_CHECKED(21306));
  obj->optDisplay(obj);
}

// ---- The include/exclude file ------------------------------------------------------------

bool readsInclExcl(const optionObject *obj) { return (obj->privateData->clientType & inclExclKinds) != 0; }

bool inclExclNamed(const optionObject *obj) {
  return obj->options->inclExcl != nullptr && obj->options->inclExcl[0] != '\0';
}

int readInclExclLines(optionObject *obj, FILE *file, const char *name, optError *err) {
  optLine line;
  line.number = 0;
  while (nextLine(file, &line, err)) {
    if (isComment(&line)) continue;
    int rc = validateLine(obj, &line, obj->privateData->currentSource, err);
    SwitchProcess();
    if (rc != RC_OK) {
      strCopyBounded(err->fileName, sizeof err->fileName, name);
      return rc;
    }
  }
  return RC_OK;
}

int optProcIEFile(optionObject *obj, optError *err) {
  char name[OPT_PATH_SIZE];
  strCopyBounded(name, sizeof name, obj->options->inclExcl);
  size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '\n') name[length - 1] = '\0';
  optPrivate *privateData = obj->privateData;
  uint8_t savedMode = privateData->validMode;
  privateData->validMode = VALID_INCLEXCL;
  int rc = RC_OK;
  FILE *file = std::fopen(name, "r");
  if (file == nullptr) {
    if (Trace[TR_CONFIG]) trNlsPrintf(TRACE_SRC, NL_CHECKED(21302, name));
    strCopyBounded(err->fileName, sizeof err->fileName, name);
    rc = RC_INCLEXCL_FILE_NOT_FOUND;
  } else {
    rc = readInclExclLines(obj, file, name, err);
    std::fclose(file);
  }
  privateData->validMode = savedMode;
  return rc;
}

// Reads the include/exclude file after an INCLEXCL line that named one.
int followInclExcl(optionObject *obj, const optLine *line, optError *err) {
  if (line->id != OPT_INCLEXCL || !readsInclExcl(obj) || !inclExclNamed(obj)) return RC_OK;
  return optProcIEFile(obj, err);
}

// ---- User options file ---------------------------------------------------------------------

// Whether the command line already gave the node name, so the host name
// must not replace it.
bool nodeNameGiven(const optionObject *obj) {
  const optPrivate *privateData = obj->privateData;
  return privateData->preparsedNodename != 0 || (privateData->sources[OPT_NODENAME] & ~OPT_SOURCE_FILE) != 0;
}

void fillHostName(optionObject *obj) {
  char host[OPT_NAME_SIZE];
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
  nls.str.strUpper(host);
  strCopyBounded(obj->options->machineName, sizeof obj->options->machineName, host);
}

// Step 1 of the reader: the defaults that every reading starts from.
int resetForReading(optionObject *obj) {
  int rc = obj->optSetOptionDefaults(obj, 0);
  if (rc != RC_OK) return rc;
  clientOptions *options = obj->options;
  strCopyBounded(options->schedLogName, sizeof options->schedLogName, schedLogFileName);
  options->MatchAllChar = '*';
  options->MatchOneChar = '?';
  strCopyBounded(options->netbiosName, sizeof options->netbiosName, "ZEMO");
  if (obj->privateData->clitype != ctCLAdmin && !nodeNameGiven(obj)) fillHostName(obj);
  return RC_OK;
}

// Steps 3 and 4 of the reader: every line of the open file.
int readOptionLines(optionObject *obj, FILE *file, bool followsInclExcl, optError *err) {
  optLine line;
  line.number = 0;
  uint8_t source = obj->privateData->currentSource;
  while (nextLine(file, &line, err)) {
    if (isComment(&line)) continue;
    int rc = validateLine(obj, &line, source, err);
    if (rc == RC_OK && followsInclExcl) rc = followInclExcl(obj, &line, err);
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

// Steps 2 to 5 of the reader: open, read, close.
int readUserFile(optionObject *obj, const char *fileName, bool followsInclExcl, optError *err) {
  char name[OPT_PATH_SIZE];
  strCopyBounded(name, sizeof name, fileName);
  FILE *file = obj->optOpenUserOptionFile(obj, name, "r");
  strCopyBounded(err->fileName, sizeof err->fileName, name);
  if (file == nullptr) return RC_OPTFILE_NOT_FOUND;
  int rc = readOptionLines(obj, file, followsInclExcl, err);
  std::fclose(file);
  if (rc == RC_OK) traceDisplay(obj, 21306);
  return rc;
}

int optProcOptions(optionObject *obj, const char *fileName, optError *err) {
  int rc = resetForReading(obj);
  if (rc != RC_OK) return rc;
  traceDisplay(obj, 21304);
  bool combined = obj->privateData->validMode == VALID_COMBINED;
  return readUserFile(obj, fileName, combined && readsInclExcl(obj), err);
}

// A missing user options file is no error unless the environment named it.
// A name the caller gave (OPTFILE) that does not exist stays an error too,
// so that the caller can fall back to the normal resolution.
int optProcUserOptions(optionObject *obj, const char *fileName, optError *err) {
  obj->privateData->validMode = VALID_USER;
  int rc = optProcOptions(obj, fileName, err);
  bool callerNamed = fileName != nullptr && fileName[0] != '\0';
  if (rc == RC_OPTFILE_NOT_FOUND && !callerNamed && namedUserFile(obj) == nullptr) rc = RC_OK;
  return rc;
}

int optProcUpdateOptions(optionObject *obj, const char *fileName, optError *err) {
  obj->privateData->validMode = VALID_USER;
  traceDisplay(obj, 21304);
  return readUserFile(obj, fileName, false, err);
}

// ---- System options file -------------------------------------------------------------------

bool isGlobalOption(uint16_t id) {
  for (uint16_t globalId : globalOptionIds)
    if (globalId == id) return true;
  return false;
}

// The stanza name of a SERVERNAME line, upper-cased: its first token,
// quoted or plain. 400 when it is empty or longer than 64 characters.
int readStanzaName(const char *rest, char *name) {
  while (*rest != '\0' && nls.str.isSpace(rest)) rest = nls.str.charAdv(rest);
  const char *start = rest;
  const char *end;
  if (*rest == '"' || *rest == '\'') {
    start = rest + 1;
    end = std::strchr(start, *rest);
    if (end == nullptr) return RC_OPTION_INVALID;
  } else {
    end = start;
    while (*end != '\0' && !nls.str.isSpace(end)) end = nls.str.charAdv(end);
  }
  size_t length = static_cast<size_t>(end - start);
  if (length < 1 || length >= OPT_NAME_SIZE) return RC_OPTION_INVALID;
  std::memcpy(name, start, length);
  name[length] = '\0';
  nls.str.strUpper(name);
  return RC_OK;
}

// Step 2: the global part. On success firstStanza holds the name of the
// first stanza, or is empty when the file ended in the global part.
int readGlobalPart(optionObject *obj, FILE *file, optLine *line, char *firstStanza, optError *err) {
  firstStanza[0] = '\0';
  uint8_t source = obj->privateData->currentSource;
  while (nextLine(file, line, err)) {
    if (isComment(line)) continue;
    if (!isGlobalOption(line->id)) {
      if (line->id != OPT_SERVERNAME) return RC_OPTION_BEFORE_STANZA;
      return readStanzaName(line->rest, firstStanza);
    }
    obj->privateData->validMode = VALID_SYSTEM;
    if (validateLine(obj, line, source, err) != RC_OK) return RC_OPTION_INVALID;
  }
  return RC_OK;
}

// Step 3: the server names the stanza choice and migration use.
void chooseServerNames(clientOptions *options, const char *firstStanza) {
  if (options->serverName[0] == '\0' && options->defaultServerName[0] != '\0')
    strCopyBounded(options->serverName, sizeof options->serverName, options->defaultServerName);
  if (options->migrateServerName[0] == '\0' && options->defaultServerName[0] != '\0')
    strCopyBounded(options->migrateServerName, sizeof options->migrateServerName, options->defaultServerName);
  if (options->migrateServerName[0] == '\0')
    strCopyBounded(options->migrateServerName, sizeof options->migrateServerName, firstStanza);
}

// Step 5: reads up to the SERVERNAME line of the chosen stanza: the first
// one when no server name is set, else the first with that name.
int findStanza(optionObject *obj, FILE *file, optLine *line, optError *err) {
  clientOptions *options = obj->options;
  char wanted[OPT_NAME_SIZE];
  strCopyBounded(wanted, sizeof wanted, options->serverName);
  nls.str.strUpper(wanted);
  while (nextLine(file, line, err)) {
    if (isComment(line) || line->id != OPT_SERVERNAME) continue;
    char name[OPT_NAME_SIZE];
    if (readStanzaName(line->rest, name) != RC_OK) return RC_OPTION_INVALID;
    if (wanted[0] != '\0' && nls.str.strCmp(wanted, name) != 0) continue;
    if (options->serverName[0] == '\0') strCopyBounded(options->serverName, sizeof options->serverName, name);
    return RC_OK;
  }
  strCopyBounded(err->token, sizeof err->token, options->serverName);
  return RC_STANZA_NOT_FOUND;
}

// Step 6: the lines of the chosen stanza.
int readStanzaLines(optionObject *obj, FILE *file, optLine *line, optError *err) {
  uint8_t source = obj->privateData->currentSource;
  while (nextLine(file, line, err)) {
    if (isComment(line)) continue;
    if (line->id == OPT_SERVERNAME) break;
    obj->privateData->validMode = VALID_SYSTEM;
    int rc = validateLine(obj, line, source, err);
    if (rc == RC_OK) rc = followInclExcl(obj, line, err);
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

// Steps 2 to 6 on the open file.
int readSystemFile(optionObject *obj, FILE *file, optError *err) {
  optLine line;
  line.number = 0;
  char firstStanza[OPT_NAME_SIZE];
  int rc = readGlobalPart(obj, file, &line, firstStanza, err);
  if (rc != RC_OK) return rc;
  if (firstStanza[0] != '\0') {
    chooseServerNames(obj->options, firstStanza);
    std::rewind(file);
    line.number = 0;
  }
  rc = findStanza(obj, file, &line, err);
  if (rc != RC_OK) return rc;
  return readStanzaLines(obj, file, &line, err);
}

// The last entry of the domain list, or NULL for an empty list.
DomainEntry *lastDomainEntry(DomainEntry *list) {
  DomainEntry *last = list;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

// Step 8: an empty domain list, or ALL-LOCAL, takes the local file systems,
// behind a marker on the last entry named explicitly.
int expandLocalDomain(optionObject *obj) {
  optPrivate *privateData = obj->privateData;
  if ((privateData->clientType & localDomainKinds) == 0) return RC_OK;
  if (obj->options->domainList != nullptr && !privateData->gotAllLocal) return RC_OK;
  privateData->LastNotAllLocal = lastDomainEntry(obj->options->domainList);
  int rc = obj->optGetLocalFS(obj);
  if (rc != RC_OK) return rc;
  privateData->localExpanded = 1;
  return RC_OK;
}

int optProcSysOptions(optionObject *obj, const char *fileName, optError *err) {
  char path[OPT_PATH_SIZE];
  strCopyBounded(path, sizeof path, fileName);
  FILE *file = obj->optOpenSystemOptionFile(obj, path, "r");
  strCopyBounded(err->fileName, sizeof err->fileName, path);
  if (file == nullptr) return RC_OPTFILE_NOT_FOUND;
  int rc = readSystemFile(obj, file, err);
  std::fclose(file);
  if (rc != RC_OK) return rc;
  if (obj->options->tcpServerAddr[0] == '\0') {
    strCopyBounded(err->fileName, sizeof err->fileName, path);
    return RC_NO_TCPSERVERADDRESS;
  }
  rc = expandLocalDomain(obj);
  if (rc != RC_OK) return rc;
  traceDisplay(obj, 21303);
  obj->privateData->validMode = VALID_USER;
  return RC_OK;
}

int dispatchKind(optionObject *obj, int kind, const char *fileName, optError *err) {
  switch (kind) {
    case OPT_FILE_COMBINED:
      obj->privateData->validMode = VALID_COMBINED;
      return optProcOptions(obj, fileName, err);
    case OPT_FILE_USER:
      return optProcUserOptions(obj, fileName, err);
    case OPT_FILE_SYSTEM:
      return optProcSysOptions(obj, fileName, err);
    case OPT_FILE_UPDATE:
      return optProcUpdateOptions(obj, fileName, err);
    default:
      return RC_BAD_PARAMETER;
  }
}

// The value text of a LANGUAGE line: its first token.
void readLanguageValue(const char *rest, char *value) {
  while (*rest != '\0' && nls.str.isSpace(rest)) rest = nls.str.charAdv(rest);
  const char *end = rest;
  while (*end != '\0' && !nls.str.isSpace(end)) end = nls.str.charAdv(end);
  size_t length = static_cast<size_t>(end - rest);
  std::memcpy(value, rest, length);
  value[length] = '\0';
}

// Translates every LANGUAGE line of the open file; 1 when the last was known.
int scanLanguages(FILE *file, char *abbreviation) {
  optError err;
  std::memset(&err, 0, sizeof err);
  optLine line;
  line.number = 0;
  int known = 1;
  while (nextLine(file, &line, &err)) {
    if (isComment(&line) || line.id != OPT_LANGUAGE) continue;
    char value[OPT_LINE_SIZE + 1];
    readLanguageValue(line.rest, value);
    known = optLangToken2Abbrev(value, abbreviation, 0) == RC_OK ? 1 : 0;
  }
  return known;
}

}  // namespace

// ---- Operations -----------------------------------------------------------------------------

int optEnvVarInit(optionObject *obj) { return optEnvVarInitialize(obj); }

// The directory serves another platform only.
int optNwEnvVarInit(optionObject *obj, const char *) { return optEnvVarInitialize(obj); }

FILE *optOpenUserOptionFile(optionObject *obj, char *nameBuffer, const char *fopenMode) {
  if (!isComplete(obj) || nameBuffer == nullptr || fopenMode == nullptr) return nullptr;
  if (nameBuffer[0] == '\0') {
    const char *name = namedUserFile(obj);
    if (name == nullptr) name = isApiKind(obj) ? defaultApiUserFile : defaultUserFile;
    strCopyBounded(nameBuffer, OPT_PATH_SIZE, name);
  }
  if (Trace[TR_CONFIG])
    trPrintf(TRACE_SRC, "optOpenUserOptionFile(): Opening user options file '%s' .\n", nameBuffer);
  return std::fopen(nameBuffer, fopenMode);
}

FILE *optOpenSystemOptionFile(optionObject *obj, char *path, const char *fopenMode) {
  if (!isComplete(obj) || path == nullptr || fopenMode == nullptr) return nullptr;
  if (path[0] == '\0') optBuildFullName(obj, obj->options->kv_dir, systemFileName, delimiter, path);
  FILE *file = std::fopen(path, fopenMode);
  if (file == nullptr && Trace[TR_CONFIG]) trNlsPrintf(TRACE_SRC, NL_CHECKED(21301, path));
  return file;
}

int optProcessOptions(optionObject *obj, int kind, const char *fileName, uint8_t sourceByte, optError *errorRecord) {
  if (!isComplete(obj) || errorRecord == nullptr) return RC_BAD_PARAMETER;
  bool named = fileName != nullptr && fileName[0] != '\0';
  if (named) strCopyBounded(errorRecord->fileName, sizeof errorRecord->fileName, fileName);
  optPrivate *privateData = obj->privateData;
  uint8_t savedSource = privateData->currentSource;
  privateData->currentSource = sourceByte == OPT_SOURCE_NONE ? static_cast<uint8_t>(OPT_SOURCE_FILE) : sourceByte;
  int rc = dispatchKind(obj, kind, named ? fileName : "", errorRecord);
  privateData->currentSource = savedSource;
  if (named && errorRecord->fileName[0] == '\0')
    strCopyBounded(errorRecord->fileName, sizeof errorRecord->fileName, fileName);
  errorRecord->rc = rc;
  return rc;
}

int optBuildFullName(optionObject *, const char *directory, const char *fileName, const char *delimiter,
                     char *out) {
  if (directory == nullptr || fileName == nullptr || delimiter == nullptr || out == nullptr) return RC_BAD_PARAMETER;
  char name[OPT_LONG_PATH_SIZE * 2];
  strCopyBounded(name, sizeof name, directory);
  if (name[0] != '\0' && delimiter[0] != '\0') std::strncat(name, delimiter, sizeof name - std::strlen(name) - 1);
  std::strncat(name, fileName, sizeof name - std::strlen(name) - 1);
  strCopyBounded(out, OPT_PATH_SIZE, name);
  return RC_OK;
}

int optGetLanguage(char *abbreviation) {
  if (abbreviation == nullptr) return 0;
  strCopyBounded(abbreviation, OPT_LANG_ABBREV_SIZE, "ameng");
  optionObject *obj = new_optionObject(ctCLBackup, nullptr);
  if (obj == nullptr) return 0;
  int found = 0;
  char name[OPT_PATH_SIZE] = "";
  if (obj->optEnvVarInit(obj) == RC_OK) {
    FILE *file = obj->optOpenUserOptionFile(obj, name, "r");
    if (file != nullptr) {
      found = scanLanguages(file, abbreviation);
      std::fclose(file);
    }
  }
  delete_optionObject(obj);
  return found;
}
