// The security-layer variant of the TCP/IP socket layer (method 13): the
// process-wide toolkit object with its start record, and the per-connection
// socket object whose read and write routines go through the toolkit. The
// toolkit is a platform service; where the platform has none, the global
// object cannot be made and the method cannot start.
#pragma once

#include <cstdint>

#include "mounttab.h"

enum {
  SSL_FIELD_SIZE = 20,            // the security types, keyring file name and password fields
  SSL_DEFAULT_TIMEOUT = 100,      // both handshake time-outs
};

// The start record handed to the toolkit.
struct SslStartRecord {
  char securityTypes[SSL_FIELD_SIZE];    // "ALL"
  char *keyringPath;                     // the installation directory and the keyring file
  char keyringPassword[SSL_FIELD_SIZE];  // up to 19 characters, from the build setting
  uint32_t v2Timeout;
  uint32_t v3Timeout;
};

struct SslGlobalObj {
  unsigned char context[PS_MURV_CONTEXT_SIZE];  // the toolkit's own
  SslStartRecord *startRecord;
};

struct SslSocketObj;
typedef int (*sslSocketIo_t)(SslSocketObj *obj, void *buffer, int length);

// One connection through the toolkit.
struct SslSocketObj {
  sslSocketIo_t read;   // sslSocketRecv
  sslSocketIo_t write;  // sslSocketSend
  struct {
    int socket;
    psMurvIoCallback receiveCallback;
    psMurvIoCallback sendCallback;
    void *handle;  // the toolkit's handle of the connection
  } data;
};

// NULL when the toolkit cannot start or memory runs out; every failure is
// logged.
SslGlobalObj *new_SslGlobalObj(void);
void delete_SslGlobalObj(SslGlobalObj *obj);

// NULL when memory runs out or the toolkit refuses the connection.
SslSocketObj *new_SslSocketObj(int socket, psMurvIoCallback receiveCallback, psMurvIoCallback sendCallback);
void delete_SslSocketObj(SslSocketObj *obj);

// The byte count, or -50 with errno EIO when the toolkit fails (logged).
int sslSocketRecv(SslSocketObj *obj, void *buffer, int length);
int sslSocketSend(SslSocketObj *obj, void *data, int length);

// The toolkit's own access to the socket.
int SslRecvCallback(int socket, void *buffer, int length);
int SslSendCallback(int socket, void *data, int length);

// The keyring password is not built into the code: it comes from the build
// setting KVO_KEYRING_PASSWORD.
const char *sslKeyringPassword(void);
