/*
 * Wraps the toolkit's process-wide start and its per-connection handles in two owned objects.
 * new_SslGlobalObj builds a start record with the keyring path, password and timeouts, starts the
 * toolkit on the object's context, and gives way to delete_SslGlobalObj for the end.
 * new_SslSocketObj opens a toolkit handle over a socket the caller already has; reads and writes
 * then go through that handle, which is given two callbacks for moving bytes on the socket itself.
 * Both constructors undo what they built when a step fails, so the caller gets a usable object or
 * null.
 */
#include "tcpsecure.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kvtypes.h"
#include "mem.h"
#include "options.h"
#include "trace.h"

#ifndef KVO_KEYRING_PASSWORD
// A build that defines the macro beforehand keeps its own value; sslKeyringPassword is the one
// reader here.
#define KVO_KEYRING_PASSWORD ""
#endif

namespace {

const char keyringFileName[SSL_FIELD_SIZE] = "certkey.kyr";
const char defaultSecurityTypes[SSL_FIELD_SIZE] = "ALL";

// The installation directory with a "/" at its end, and the keyring file.
char *buildKeyringPath() {
  const clientOptions *options = optGetThreadOptionP();
  const char *directory = options != nullptr ? options->kv_dir : "";
  size_t length = std::strlen(directory);
  // The length test must come first, since an empty directory has no last character to look at.
  // Both "/opt/kv" and "/opt/kv/" lead to "/opt/kv/certkey.kyr".
  bool needsDelimiter = length == 0 || directory[length - 1] != '/';
  // sizeof counts the whole SSL_FIELD_SIZE array, not just the 11 characters of the name, so the
  // terminator is already covered.
  int32_t size = static_cast<int32_t>(length + (needsDelimiter ? 1 : 0) + sizeof keyringFileName);
  auto *path = static_cast<char *>(KVO_MALLOC(size));
  if (path == nullptr) {
    trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Unable to allocate %d bytes of memory.\n", size);
    return nullptr;
  }
  std::snprintf(path, static_cast<size_t>(size), "%s%s%s", directory, needsDelimiter ? "/" : "", keyringFileName);
  return path;
}

// The caller owns the record and gives it back through freeStartRecord; null means an allocation
// failed and nothing is left to release.
SslStartRecord *buildStartRecord() {
  int32_t size = static_cast<int32_t>(sizeof(SslStartRecord));
  auto *record = static_cast<SslStartRecord *>(KVO_CALLOC(1, size));
  if (record == nullptr) {
    trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Unable to allocate %d bytes of memory.\n", size);
    return nullptr;
  }
  std::snprintf(record->securityTypes, sizeof record->securityTypes, "%s", defaultSecurityTypes);
  std::snprintf(record->keyringPassword, sizeof record->keyringPassword, "%s", sslKeyringPassword());
  record->v2Timeout = SSL_DEFAULT_TIMEOUT;
  record->v3Timeout = SSL_DEFAULT_TIMEOUT;
  record->keyringPath = buildKeyringPath();
  if (record->keyringPath == nullptr) {
    // The password is already in the record here, so it is wiped before the free. explicit_bzero
    // is used because a plain memset just before a free may be optimised away.
    explicit_bzero(record, sizeof *record);
    KVO_FREE(record);
    return nullptr;
  }
  return record;
}

void freeStartRecord(SslStartRecord *record) {
  if (record == nullptr) return;
  // The path has to go before the wipe, which also clears the pointer to it.
  KVO_FREE(record->keyringPath);
  // The password never stays behind in freed memory.
  explicit_bzero(record, sizeof *record);
  KVO_FREE(record);
}

// The toolkit's answer to its start, logged.
void logStartResult(int result, const char *path) {
  // Only the wording depends on the code: the caller gives up on every nonzero result. A code
  // without its own text, such as 7, is logged with its number.
  switch (result) {
    case 1:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): An I/O error occurred whilereading keyring file '%s'.\n", path);
      break;
    case 2:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Error opening keyring file '%s'.\n", path);
      break;
    case 3:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): The format for keyring file '%s' is invalid.\n", path);
      break;
    case 4:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): The password for keyring file '%s' is in invalid.\n", path);
      break;
    case 5:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Malloc was not nvalidfor murvInitData.\n");
      break;
    case 9:
      trLogPrintf(TRACE_SRC, TR_COMM,
                  "new_SslGlobalObj(): The certificate contained in keyring file '%s' has an invalid distinguished name.\n",
                  path);
      break;
    case 100:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Error initializing cipher specs.\n");
      break;
    case 101:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Keyring file %s not found.\n", path);
      break;
    case 102:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Invalid handshake type.\n");
      break;
    case 103:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Invalid V2 timeout value.\n");
      break;
    case 104:
      trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Invalid V3 timeout value.\n");
      break;
    case 105:
      trLogPrintf(TRACE_SRC, TR_COMM,
                  "new_SslGlobalObj(): The certificate contained in keyring file '%s' has expired.\n", path);
      break;
    default:
      trLogPrintf(TRACE_SRC, TR_COMM, "An error occurred while processing keyring file '%s'. RC = %d\n", path, result);
      break;
  }
}

}  // namespace

const char *sslKeyringPassword(void) { return KVO_KEYRING_PASSWORD; }

SslGlobalObj *new_SslGlobalObj(void) {
  int32_t size = static_cast<int32_t>(sizeof(SslGlobalObj));
  auto *global = static_cast<SslGlobalObj *>(KVO_CALLOC(1, size));
  if (global == nullptr) {
    trLogPrintf(TRACE_SRC, TR_COMM, "new_SslGlobalObj(): Unable to allocate %d bytes of memory.\n", size);
    return nullptr;
  }
  global->startRecord = buildStartRecord();
  if (global->startRecord == nullptr) {
    KVO_FREE(global);
    return nullptr;
  }
  if (Trace[TR_COMM])
    trPrintf(TRACE_SRC, "new_SslGlobalObj(): Using keyring file '%s'.\n", global->startRecord->keyringPath);
  int result = psMurvInit(global->context);
  if (result != 0) {
    // Logging comes before the release because the message prints the path held in the start
    // record.
    logStartResult(result, global->startRecord->keyringPath);
    freeStartRecord(global->startRecord);
    KVO_FREE(global);
    return nullptr;
  }
  return global;
}

void delete_SslGlobalObj(SslGlobalObj *obj) {
  if (obj == nullptr) return;
  // The context is reached through the object, so the toolkit must end before the object is freed.
  psMurvTerm(obj->context);
  freeStartRecord(obj->startRecord);
  KVO_FREE(obj);
}

// The descriptor stays the caller's concern: neither this function nor delete_SslSocketObj calls
// close on it.
SslSocketObj *new_SslSocketObj(int socket, psMurvIoCallback receiveCallback, psMurvIoCallback sendCallback) {
  int32_t size = static_cast<int32_t>(sizeof(SslSocketObj));
  auto *obj = static_cast<SslSocketObj *>(KVO_CALLOC(1, size));
  if (obj == nullptr) {
    trLogPrintf(TRACE_SRC, TR_COMM, "new_SslSocketObj(): Unable to allocate %d bytes of memory.\n", size);
    return nullptr;
  }
  // Callers can transfer through these two pointers without naming the functions behind them.
  obj->read = sslSocketRecv;
  obj->write = sslSocketSend;
  obj->data.socket = socket;
  obj->data.receiveCallback = receiveCallback;
  obj->data.sendCallback = sendCallback;
  if (psMurvOpenHandle(nullptr, socket, receiveCallback, sendCallback, &obj->data.handle) != 0) {
    KVO_FREE(obj);
    return nullptr;
  }
  return obj;
}

void delete_SslSocketObj(SslSocketObj *obj) {
  if (obj == nullptr) return;
  if (obj->data.handle != nullptr) psMurvCloseHandle(obj->data.handle);
  KVO_FREE(obj);
}

// Zero and short counts are handed on unchanged, so a caller wanting an exact length must loop. A
// negative toolkit code, say -7, appears only in the log; the caller sees RC_COMM_FAILURE.
int sslSocketRecv(SslSocketObj *obj, void *buffer, int length) {
  int count = psMurvRead(obj->data.handle, buffer, length);
  if (count < 0) {
    trLogPrintf(TRACE_SRC, TR_COMM, "sslSocketRead(): Error %d reading data.\n", count);
    errno = EIO;  // the failure is the toolkit's: no errno of an earlier call may be read into it
    return RC_COMM_FAILURE;
  }
  return count;
}

int sslSocketSend(SslSocketObj *obj, void *data, int length) {
  int count = psMurvWrite(obj->data.handle, data, length);
  if (count < 0) {
    trLogPrintf(TRACE_SRC, TR_COMM, "sslSocketWrite(): Error %d writing data.\n", count);
    // Set after the logging, which could itself change errno.
    errno = EIO;
    return RC_COMM_FAILURE;
  }
  return count;
}

// A failed recv stays -1 through the cast, with errno as recv left it. length must not be
// negative, because the conversion to size_t would make it huge.
int SslRecvCallback(int socket, void *buffer, int length) {
  return static_cast<int>(recv(socket, buffer, static_cast<size_t>(length), 0));
}

// MSG_NOSIGNAL: a peer that went away gives EPIPE rather than killing the process.
int SslSendCallback(int socket, void *data, int length) {
  // The count sent cannot exceed length, itself an int, so narrowing the result loses nothing.
  return static_cast<int>(send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}
