// The agent decision and the password-file object of a session.
#include "pswdsetup.h"

#include <cstdlib>
#include <cstring>

#include "entryrights.h"
#include "kvtypes.h"
#include "options.h"
#include "pswdsession.h"
#include "session.h"
#include "trace.h"

namespace {

// Room for the directory, a "/" and the server name.
constexpr size_t PSWD_PATH_SIZE = OPT_PATH_SIZE + 1 + OPT_NAME_SIZE;

const char *yesNo(int flag) { return flag ? "true" : "false"; }

// The directory of the password file, by precedence: PASSWORDDIR; the
// system directory for root (unless it runs a set-user-id program of
// another user), for a process that needs the agent and for a set-user-id
// program owned by root; else KVO_DIR or the program's own directory. A
// process that runs with another user's rights takes nothing from its
// environment to choose the file.
const char *passwordDirectory(const clientOptions *options, const psExtP *extP, const char *programDirectory) {
  if (options != nullptr && options->kv_pw[0] != '\0') return options->kv_pw;
  bool setUidOfAnother = extP->setFileUID != 0 && extP->savedFileuid != 0;
  bool rootUser = extP->savedruid == 0 && !setUidOfAnother;
  bool setUidOfRoot = extP->setFileUID != 0 && extP->savedFileuid == 0;
  if (rootUser || psNeedsAgent(extP) || setUidOfRoot) return PSWD_SYSTEM_DIRECTORY;
  bool otherRights = extP->needSwitchUID != 0 || kvRunsWithOtherRights();
  const char *installation = !otherRights ? getenv("KVO_DIR") : nullptr;
  if (installation != nullptr && installation[0] != '\0') return installation;
  return programDirectory != nullptr ? programDirectory : "";
}

void traceDecision(const char *path, const psExtP *extP, int needsAgent) {
  trPrintf(TRACE_SRC, "Using password file: %s, useTrustedAgent = %s.\n", path, yesNo(needsAgent));
  trPrintf(TRACE_SRC, "savedruid = %d, savedFileuid = %d, savedFilegid = %d\n", static_cast<int>(extP->savedruid),
           static_cast<int>(extP->savedFileuid), static_cast<int>(extP->savedFilegid));
  trPrintf(TRACE_SRC, "setFileUID = %s, pswdAuthorized = %s needSwitchUID = %s\n", yesNo(extP->setFileUID),
           yesNo(extP->pswdAuthorized), yesNo(extP->needSwitchUID));
}

}  // namespace

int psNeedsAgent(const psExtP *extP) { return extP != nullptr && extP->savedruid != 0 && extP->setFileUID == 0; }

int psPasswordFilePath(const clientOptions *options, const psExtP *extP, const char *programDirectory,
                       char *path, size_t size) {
  static const psExtP noRights = {};
  // Step 1: the directory.
  const char *directory = passwordDirectory(options, extP != nullptr ? extP : &noRights, programDirectory);
  size_t directoryLength = strlen(directory);
  // Step 2: a "/" behind a directory that lacks one; an empty directory
  // leaves a name relative to the working directory.
  bool addSlash = directoryLength > 0 && directory[directoryLength - 1] != '/';
  // Step 3: the server name.
  const char *serverName = options != nullptr ? options->serverName : "";
  size_t nameLength = strlen(serverName);
  if (directoryLength + (addSlash ? 1 : 0) + nameLength + 1 > size) return RC_NAME_TOO_LONG;
  memcpy(path, directory, directoryLength);
  size_t used = directoryLength;
  if (addSlash) path[used++] = '/';
  memcpy(path + used, serverName, nameLength + 1);
  return RC_OK;
}

pswdFI *psSetUpPswdFI(Sess_o *session, int poolHandle) {
  SystemInfo *system = kvGetSystemInfo();
  const psExtP *extP = system != nullptr ? system->extP : nullptr;
  static const psExtP noRights = {};
  if (extP == nullptr) extP = &noRights;
  clientOptions *options = session->sessGetOptions(session);
  // Step 1: the path and the agent decision.
  char path[PSWD_PATH_SIZE];
  if (psPasswordFilePath(options, extP, system != nullptr ? system->programDirectory : nullptr, path,
                         sizeof path) != RC_OK)
    return nullptr;
  int needsAgent = psNeedsAgent(extP);
  // Step 2: the key and the object.
  uint8_t key[PSWD_KEY_SIZE];
  if (psSetUpDesKey(key) != 0) return nullptr;
  pswdFI *object = pswdFIconstructor(session, poolHandle, path, options != nullptr ? options->mailprog : nullptr, key,
                                     needsAgent, extP->setFileUID, extP->savedFileuid, extP->savedFilegid);
  explicit_bzero(key, sizeof key);
  // Step 3.
  if (object != nullptr && Trace[TR_TRUSTED]) traceDecision(path, extP, needsAgent);
  return object;
}
