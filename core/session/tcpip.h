// The TCP/IP communication method: one TCP connection to the storage server
// with bounded open retries, a send buffer that leaves on flush, exact reads,
// and the inbound listener for server-prompted scheduling. Every socket call
// goes through the routine table kept in the object's method area.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "commobj.h"
#include "tcpsecure.h"

// The platform's socket routines, as the method calls them.
struct TcpSocketRoutines {
  int (*accept)(int socket, sockaddr *address, socklen_t *length);
  int (*bind)(int socket, const sockaddr *address, socklen_t length);
  int (*close)(int socket);
  int (*connect)(int socket, const sockaddr *address, socklen_t length);
  uint16_t (*pshtons)(uint16_t value);
  in_addr_t (*inetAddr)(const char *text);
  char *(*inetNtoa)(in_addr address);
  int (*listen)(int socket, int backlog);
  ssize_t (*recv)(int socket, void *buffer, size_t length, int flags);
  ssize_t (*send)(int socket, const void *data, size_t length, int flags);
  int (*setsockopt)(int socket, int level, int name, const void *value, socklen_t length);
  int (*getsockopt)(int socket, int level, int name, void *value, socklen_t *length);
  int (*socket)(int domain, int type, int protocol);
  int (*gethostbyname)(void *context, const char *hostName, void *address);
  int (*getpeername)(int socket, sockaddr *address, socklen_t *length);
  int (*getsockname)(int socket, sockaddr *address, socklen_t *length);
  int (*ioctl)(int socket, unsigned long request, ...);
  int (*poll)(pollfd *descriptors, nfds_t count, int milliseconds);
};

// The connection state, kept in the communication object's method area.
struct TcpCommData {
  int socket;                 // -1 when no socket is open
  unsigned char *sendBuffer;  // NULL when closed
  uint32_t fillPosition;      // unsent bytes are sendBuffer[0, fillPosition)
  uint32_t sendBufferSize;    // bytes allocated for sendBuffer
  // Cleared together at every open attempt.
  uint32_t socketOpen;
  uint32_t closed;    // set by an abort or a shutdown: no further transfer
  uint32_t aborting;  // close quietly
  uint32_t connected;
  int32_t pollSeconds;
  int32_t pollMicroseconds;
  uint32_t receiveChunk;  // most bytes asked of one recv
  uint16_t port;          // bound port of a listener, peer port of an accepted connection
  SslSocketObj *securitySocket;  // the security layer's connection (method 13 only)
  uint32_t routinesLoaded;
  TcpSocketRoutines routines;
  // Most bytes handed to one send: half the socket's send buffer as read
  // back, 0 for no limit. A send larger than the kernel can queue stalls
  // with less than a segment in flight, waiting on the peer's delayed ACK.
  uint32_t sendLimit;
  // The read-ahead: what one receive brought beyond the bytes asked, handed
  // out by the reads that follow. Unread bytes are
  // receiveBuffer[receiveStart, receiveEnd); NULL when closed.
  unsigned char *receiveBuffer;
  uint32_t receiveStart;
  uint32_t receiveEnd;
  uint32_t receiveBufferSize;
};
static_assert(sizeof(TcpCommData) <= COMM_METHOD_AREA_SIZE, "the state must fit the method area");

enum {
  TCP_OPEN_ATTEMPTS = 5,
  TCP_CONNECT_SECONDS = 30,
  TCP_RECOVERY_SECONDS = 10,
  TCP_RECEIVE_CHUNK = 1049600,
  TCP_READ_AHEAD_SIZE = 65536,
  TCP_DEFAULT_POLL_MICROSECONDS = 500,
  TCP_FALLBACK_WINDOW = 32768,
  TCP_DEFAULT_CLIENT_PORT = 1501,
  TCP_LISTEN_BACKLOG = 16,
  TCP_VALUE_TEXT_SIZE = 32,
};

// Modes of psIsSocketReady.
enum { TCP_WAIT_WRITABLE = 1, TCP_WAIT_READABLE = 2 };

// Values of TcpGetValue.
enum { TCP_VALUE_CLIENT_ADDRESS = 1, TCP_VALUE_PORT = 2, TCP_VALUE_PEER_ADDRESS = 3 };

TcpCommData *tcpData(CommObj *obj);

// Method table entries.
int TcpInit(int method);
int TcpOpen(CommObj *obj);
int TcpRead(CommObj *obj, unsigned char *buffer, uint32_t length);
int TcpReadAvailable(CommObj *obj, unsigned char *buffer, uint32_t length, int *error);
int TcpWrite(CommObj *obj, const unsigned char *data, uint32_t length);
int TcpFlush(CommObj *obj);
int TcpClose(CommObj *obj);
int TcpAbort(CommObj *obj);
int TcpEnd(int method);
int TcpInitInbound(CommObj *obj);
int TcpAcceptInbound(CommObj *obj, CommObj *newObj, int nonBlocking);
int TcpTerminateInbound(CommObj *obj);
int TcpGetValue(CommObj *obj, uint8_t code, char *text);
int TcpGetLastError(CommObj *obj);

// Socket layer.
int psLoadSocketFunctions(CommObj *obj);
int psGetTcpErrno(CommObj *obj);
int psTcpGetLastError(CommObj *obj);
int psTcpSetNonBlocking(CommObj *obj);
int psUseNonBlockingSockets(int force);
int psIsSocketReady(CommObj *obj, int mode, int32_t seconds, int32_t microseconds);
int psTcpShutDown(CommObj *obj);
uint16_t pshtons(uint16_t value);
int GetHostnameOrNumber(CommObj *obj, const char *name, in_addr *address);

// The wrappers the method calls for every socket call: each applies the
// table's routine to the object's socket. Under the security layer the
// accepted socket is wrapped in a toolkit connection (handed back through
// *wrapped), a close also ends that connection, and receives and sends go
// through it; without one they fail with ENOTCONN, never falling back to
// the plain socket.
int psTcpAccept(CommObj *obj, sockaddr *address, socklen_t *length, SslSocketObj **wrapped);
int psTcpBind(CommObj *obj, const sockaddr *address, socklen_t length);
int psTcpClosesocket(CommObj *obj);
int psTcpConnect(CommObj *obj, const sockaddr *address, socklen_t length);
int psTcpGetpeername(CommObj *obj, sockaddr *address, socklen_t *length);
int psTcpGetsockname(CommObj *obj, sockaddr *address, socklen_t *length);
int psTcpIoctl(CommObj *obj, unsigned long request, void *argument);
int psTcpListen(CommObj *obj, int backlog);
ssize_t psTcpRecv(CommObj *obj, void *buffer, size_t length, int flags);
// One wait on the object's socket for the poll events; poll's result.
int psTcpSelect(CommObj *obj, short events, int milliseconds);
ssize_t psTcpSend(CommObj *obj, const void *data, size_t length, int flags);
int psTcpSetsockopt(CommObj *obj, int level, int name, const void *value, socklen_t length);
int psTcpGetsockopt(CommObj *obj, int level, int name, void *value, socklen_t *length);
// A new socket (not yet the object's); the routine's result.
int psTcpSocket(CommObj *obj, int domain, int type, int protocol);

// The process-wide record of the method: the security layer's global object.
struct tcpGlobalPrivate {
  uint32_t initialised;
  SslGlobalObj *securityGlobal;
};
struct tcpGlobal {
  tcpGlobalPrivate *privateData;
};
extern tcpGlobal tcpGlobalData;

int psTcpInit(tcpGlobal *global, int method);
int psTcpEnd(tcpGlobal *global);

// Test seams. The routines that psLoadSocketFunctions installs; NULL restores
// the platform's own.
void tcpSetSocketRoutinesForTest(const TcpSocketRoutines *routines);
