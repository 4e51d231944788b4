// The password-file object of a session and the operations that reach it
// through the session: its path and mail command in the session's pool, the
// server name, the session's password and its fallback. The file itself is
// read, written and mailed by the password file (pswdfile.h), which is given
// these values.
#include "pswdsession.h"

#include <unistd.h>

#include <cstring>

#include "checksum.h"
#include "kvtypes.h"
#include "mempool.h"
#include "session.h"
#include "sysinfo.h"
#include "trace.h"

namespace {

// The session's object, or NULL.
pswdFI *objectOf(Sess_o *session) {
  return session != nullptr ? static_cast<pswdFI *>(session->sessGetpswdFIp(session)) : nullptr;
}

// The object's path, or NULL.
char *pathOf(Sess_o *session, const pswdFI *object) {
  return object != nullptr ? static_cast<char *>(sessPoolAddress(session, object->path)) : nullptr;
}

// The object's mail command, or NULL.
const char *mailCommandOf(Sess_o *session, const pswdFI *object) {
  return object != nullptr ? static_cast<const char *>(sessPoolAddress(session, object->mailCommand)) : nullptr;
}

}  // namespace

pswdFI *pswdFIconstructor(Sess_o *session, int poolHandle, const char *path, const char *mailCommand,
                          const uint8_t key[PSWD_KEY_SIZE], int needsAgent, int changeOwner,
                          uint32_t ownerUid, uint32_t ownerGid) {
  if (session == nullptr || path == nullptr || key == nullptr) return nullptr;
  pswdFI *object = static_cast<pswdFI *>(mpAlloc(poolHandle, sizeof(pswdFI)));
  size_t pathLength = strlen(path);
  char *pathCopy = static_cast<char *>(mpAlloc(poolHandle, static_cast<int32_t>(pathLength + PSWD_NAME_ROOM + 1)));
  if (object == nullptr || pathCopy == nullptr) return nullptr;
  memset(object, 0, sizeof *object);
  memcpy(pathCopy, path, pathLength + 1);
  object->path = sessPoolOffset(session, pathCopy);
  if (mailCommand != nullptr && mailCommand[0] != '\0') {
    char *mailCopy = mpStrDup(poolHandle, mailCommand);
    if (mailCopy == nullptr) return nullptr;
    object->mailCommand = sessPoolOffset(session, mailCopy);
  }
  memcpy(object->key, key, PSWD_KEY_SIZE);
  object->ownerUid = ownerUid;
  object->ownerGid = ownerGid;
  object->changeOwner = changeOwner;
  object->needsAgent = needsAgent;
  return object;
}

// ---- Session operations ---------------------------------------------------------

int pswdFGetPswdFileName(Sess_o *session, char **path) {
  if (path == nullptr) return RC_BAD_PARAMETER;
  *path = pathOf(session, objectOf(session));
  return RC_OK;
}

int pswdFAddserverName(Sess_o *session) {
  char *path = pathOf(session, objectOf(session));
  if (path == nullptr) return RC_OK;
  size_t length = strlen(path);
  if (length == 0 || path[length - 1] != '/') return RC_OK;
  const char *serverName = session->sessGetString(session, SESS_KEY_SERVER_NAME);
  if (serverName == nullptr) serverName = "";
  if (Trace[TR_TRUSTED]) trPrintf(TRACE_SRC, "Hashing %s to a long.\n", serverName);
  // The path was allocated with PSWD_NAME_ROOM bytes to spare for this.
  utGenerateHashedName(serverName, path + length);
  memcpy(path + length + UT_HASHED_NAME_SIZE - 1, PSWD_FILE_SUFFIX, sizeof PSWD_FILE_SUFFIX);
  return RC_OK;
}

int pswdFGetPassword(Sess_o *session) {
  // Step 1.
  if (Trace[TR_TRUSTED]) trPrintf(TRACE_SRC, "Entry\n");
  // Step 2.
  const char *password = session->sessGetPasswordAddr(session);
  if (password != nullptr && password[0] != '\0') return RC_OK;
  // Step 3.
  int rc = psReadPswdFile(session);
  if (rc == RC_OK) {
    session->sessSetBool(session, SESS_KEY_PASSWORD_KNOWN, bTrue);
    return RC_OK;
  }
  // Step 4. The object lies in the session pool, which another process may
  // write (with the agent, the user's client): the address stored there is
  // called only when it is this session's own slot 10, the one fallback the
  // session installs.
  pswdFI *object = objectOf(session);
  if (psGetpswdA() && object != nullptr && object->fallback != nullptr &&
      object->fallback == session->sessGetPswdVer) {
    rc = object->fallback(session);
    if (rc == RC_OK) pswdFIsetWritePswd(object);
  }
  return rc;
}

int pswdFCleanUp(Sess_o *session) {
  pswdFI *object = objectOf(session);
  int rc = RC_OK;
  if (object != nullptr && object->writeFlag) {
    rc = psWritePswdFile(session);
    object->writeFlag = 0;
  }
  if (object != nullptr && object->mailFlag) {
    if (mailCommandOf(session, object) != nullptr) (void)psMailPswd(session);
    object->mailFlag = 0;
  }
  if (session->sessGetBool(session, SESS_KEY_PASSWORD_KNOWN)) session->sessClearPassword(session);
  return rc;
}

int psReadPswdFile(Sess_o *session) {
  pswdFI *object = objectOf(session);
  char *path = pathOf(session, object);
  if (path == nullptr) return RC_PASSWORD_FILE_MISSING;
  return pswdFReadFile(path, object->key, session->sessGetPasswordAddr(session));
}

int psWritePswdFile(Sess_o *session) {
  pswdFI *object = objectOf(session);
  char *path = pathOf(session, object);
  if (path == nullptr) return -1;
  pswdFileOwner owner = {object->changeOwner, object->ownerUid, object->ownerGid};
  return pswdFWriteFile(path, session->sessGetPasswordAddr(session), object->key, &owner);
}

int psDeletePasswordFile(Sess_o *session) {
  char *path = pathOf(session, objectOf(session));
  if (path == nullptr) return -1;
  (void)psExtPEnable();
  int rc = unlink(path);
  (void)psExtPDisable();
  return rc;
}

pid_t psMailPswd(Sess_o *session) {
  pswdFI *object = objectOf(session);
  return pswdFMailText(mailCommandOf(session, object), pathOf(session, object), session->sessGetPasswordAddr(session));
}
