// The communication object: the one transport handle of a session. A fixed
// table of generic operations forwards to the method table that commLoad
// fills for one communication method; the object also carries the method's
// settings (the comm-info record) copied out of the client options.
//
// The object and its comm-info record live in a memory pool. When the object
// belongs to a session, the record is reached through its offset from the
// session pool base, so that another process mapping the pool at another
// address finds it once commSetSessPtr has been given that mapping's session.
#pragma once

#include <cstdint>

#include "kvtypes.h"
#include "options.h"

struct Sess_o;
struct CommObj;

// Method numbers of the COMMMETHOD option that this layer knows.
enum {
  COMM_METHOD_TCPIP = 1,
  COMM_METHOD_CPIC = 6,
  COMM_METHOD_IPXSPX = 7,
  COMM_METHOD_NETBIOS = 8,
  COMM_METHOD_NAMEDPIPES = 9,
  COMM_METHOD_SHAREDMEM = 11,
  COMM_METHOD_TCPIP_OTHER = 12,  // another platform's transport, filled as TCP/IP
  COMM_METHOD_SECURE_TCPIP = 13,
  COMM_METHOD_HIGHEST = 13,
};

enum { COMM_METHOD_AREA_SIZE = 1024 };

// Kinds of the global function table.
enum { COMM_GLOBAL_INIT = 0, COMM_GLOBAL_TERMINATE = 1, COMM_GLOBAL_KINDS = 2 };

// ---- The comm-info layouts ---------------------------------------------------------

struct TcpCommInfo {
  uint32_t port;                      // TCPPORT
  uint32_t clientPort;                // TCPCLIENTPORT
  char clientAddress[OPT_NAME_SIZE];  // TCPCLIENTADDRESS
  char reservedName[8];               // carried, not used
  char serverAddress[OPT_NAME_SIZE];  // TCPSERVERADDRESS
  uint32_t windowSize;                // TCPWINDOWSIZE, bytes
  uint32_t bufferSize;                // TCPBUFFSIZE, bytes
  uint32_t debug;                     // TCPDEBUG
  uint32_t noDelay;                   // TCPNODELAY
};

struct CpicCommInfo {
  char symbolicDestination[9];  // SYMBOLICDESTINATION
  char partnerLuName[18];       // PARTNERLUNAME
  char tpName[OPT_NAME_SIZE];   // TPNAME
  char modeName[9];             // CPICMODENAME
  uint32_t bufferSize;          // CPICBUFFERSIZE
};

struct IpxCommInfo {
  char socket[4];          // IPXSOCKET
  char serverAddress[20];  // IPXSERVERADDRESS
  // The twelve bytes that the option layer keeps after the server address.
  uint32_t firstWord;
  uint32_t secondWord;
  uint16_t value;
  uint8_t firstByte;
  uint8_t secondByte;
  uint32_t bufferSize;  // IPXBUFFERSIZE
};

struct NbCommInfo {
  char name[17];        // NETBIOSNAME
  char serverName[17];  // NETBIOSSERVERNAME
  uint32_t bufferSize;  // NETBIOSBUFFERSIZE
  uint32_t timeOut;     // NETBIOSTIMEOUT
  uint32_t adapter;     // LANADAPTER
};

struct NpCommInfo {
  char pipeName[64];  // NAMEDPIPENAME
};

struct ShmCommInfo {
  char queueName[32];  // SHMQUEUENAME
  uint32_t port;       // SHMPORT
};

// One record per object; as large as the largest layout.
union CommInfo {
  TcpCommInfo tcp;
  CpicCommInfo cpic;
  IpxCommInfo ipx;
  NbCommInfo nb;
  NpCommInfo np;
  ShmCommInfo shm;
};

// ---- The object ------------------------------------------------------------------------

typedef int (*commGlobalRoutine_t)(int method);

// The routines of one method, in slot order.
struct CommMethodTable {
  commGlobalRoutine_t init;
  int (*open)(CommObj *obj);
  int (*read)(CommObj *obj, unsigned char *buffer, uint32_t length);
  int (*readAvailable)(CommObj *obj, unsigned char *buffer, uint32_t length, int *error);
  int (*write)(CommObj *obj, const unsigned char *data, uint32_t length);
  int (*flush)(CommObj *obj);
  int (*close)(CommObj *obj);
  int (*abort)(CommObj *obj);
  commGlobalRoutine_t end;
  int (*initInbound)(CommObj *obj);
  int (*acceptInbound)(CommObj *obj, CommObj *newObj, int nonBlocking);
  int (*terminateInbound)(CommObj *obj);
  int (*getValue)(CommObj *obj, uint8_t code, char *text);
  void (*loadOptions)(CommObj *obj, CommInfo *record);
  int (*setOption)(CommObj *obj, uint8_t index, const void *value);
  int (*getOption)(CommObj *obj, uint8_t index, void *value);
  int (*getLastError)(CommObj *obj);
};

struct CommObj {
  alignas(8) unsigned char methodArea[COMM_METHOD_AREA_SIZE];  // the loaded method's state
  Sess_o *session;  // NULL for objects made without a session

  // Generic operations; callers always go through these slots.
  int (*commLoad)(CommObj *obj, uint16_t method);
  int (*commInit)(int method);
  int (*commOpen)(CommObj *obj);
  int (*commRead)(CommObj *obj, unsigned char *buffer, uint32_t length);
  int (*commReadAvailable)(CommObj *obj, unsigned char *buffer, uint32_t length, int *error);
  int (*commWrite)(CommObj *obj, const unsigned char *data, uint32_t length);
  int (*commFlush)(CommObj *obj);
  int (*commClose)(CommObj *obj);
  void (*commAbort)(CommObj *obj);
  int (*commTerminate)(int method);
  int (*commInitInbound)(CommObj *obj);
  int (*commAcceptInbound)(CommObj *obj, CommObj *newObj, int nonBlocking);
  int (*commTerminateInbound)(CommObj *obj);
  int (*commGetValue)(CommObj *obj, uint8_t code, char *text);
  void (*commLoadCommOptions)(CommObj *obj, CommInfo *record);
  int (*commSetCommOption)(CommObj *obj, uint8_t index, const void *value);
  int (*commGetCommOption)(CommObj *obj, uint8_t index, void *value);
  int (*commGetLastError)(CommObj *obj);

  uintptr_t reserved;  // cleared with the method table
  CommMethodTable methods;

  uintptr_t commInfoRef;  // offset from the session pool base, or the address
  int32_t method;         // 0 until commLoad succeeds
  int32_t largeBuffers;   // copied in by the session; no method reads it
  uint8_t connectionError;  // copied in by the session; no method reads it
  int poolHandle;           // pool of the object and its comm-info record
  int32_t lastSocketError;  // errno saved last by the method
};

// ---- Construction and housekeeping -------------------------------------------------

CommObj *commNewCommMethod(int pool, Sess_o *session);
void commNewCommLoad(CommObj *obj);
int commDestroyCommMethod(CommObj *obj);
CommInfo *commGetCommInfo(CommObj *obj);
int sizeofCommInfo(void);
void commSetSessPtr(CommObj *obj, Sess_o *session);
void commCopyComm(CommObj *source, CommObj *target);
void commInitGlobalFuncTable(void);
int commGlobalTerminate(void);
void commMutexInit(void);
void commMutexDestroy(void);

// ---- Method selection and settings -----------------------------------------------------

int setCommInfo(CommObj *obj, clientOptions *optionValues, uint16_t method);
int commLoad(CommObj *obj, uint16_t method);
int commInstallGlobalFunc(int method, int kind, commGlobalRoutine_t routine);
int commCallGlobalFunc(int method, int kind);
int commInit(int method);
int commTerminate(int method);

// ---- Forwarding operations ---------------------------------------------------------------

int commOpen(CommObj *obj);
int commRead(CommObj *obj, unsigned char *buffer, uint32_t length);
int commReadAvailable(CommObj *obj, unsigned char *buffer, uint32_t length, int *error);
int commWrite(CommObj *obj, const unsigned char *data, uint32_t length);
int commFlush(CommObj *obj);
int commClose(CommObj *obj);
void commAbort(CommObj *obj);
int commInitInbound(CommObj *obj);
int commAcceptInbound(CommObj *obj, CommObj *newObj, int nonBlocking);
int commTerminateInbound(CommObj *obj);
int commGetValue(CommObj *obj, uint8_t code, char *text);
void commLoadCommOptions(CommObj *obj, CommInfo *record);
int commSetCommOption(CommObj *obj, uint8_t index, const void *value);
int commGetCommOption(CommObj *obj, uint8_t index, void *value);
int commGetLastError(CommObj *obj);

// ---- Option loaders, record copiers and accessors of each method --------------------------

void TcpLoadOptions(CommInfo *record, const clientOptions *values);
void CpicLoadOptions(CommInfo *record, const clientOptions *values);
void IpxLoadOptions(CommInfo *record, const clientOptions *values);
void NbLoadOptions(CommInfo *record, const clientOptions *values);
void NpLoadOptions(CommInfo *record, const clientOptions *values);
void ShmLoadOptions(CommInfo *record, const clientOptions *values);

void TcpLoadCommObjOptions(CommObj *obj, CommInfo *record);
void CpicLoadCommObjOptions(CommObj *obj, CommInfo *record);
void IpxLoadCommObjOptions(CommObj *obj, CommInfo *record);
void NbLoadCommObjOptions(CommObj *obj, CommInfo *record);
void NpLoadCommObjOptions(CommObj *obj, CommInfo *record);
void ShmLoadCommObjOptions(CommObj *obj, CommInfo *record);

int TcpSetCommObjOption(CommObj *obj, uint8_t index, const void *value);
int CpicSetCommObjOption(CommObj *obj, uint8_t index, const void *value);
int IpxSetCommObjOption(CommObj *obj, uint8_t index, const void *value);
int NbSetCommObjOption(CommObj *obj, uint8_t index, const void *value);
int NpSetCommObjOption(CommObj *obj, uint8_t index, const void *value);
int ShmSetCommObjOption(CommObj *obj, uint8_t index, const void *value);

int TcpGetCommObjOption(CommObj *obj, uint8_t index, void *value);
int CpicGetCommObjOption(CommObj *obj, uint8_t index, void *value);
int IpxGetCommObjOption(CommObj *obj, uint8_t index, void *value);
int NbGetCommObjOption(CommObj *obj, uint8_t index, void *value);
int NpGetCommObjOption(CommObj *obj, uint8_t index, void *value);
int ShmGetCommObjOption(CommObj *obj, uint8_t index, void *value);
