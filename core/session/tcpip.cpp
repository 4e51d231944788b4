#include "tcpip.h"

#include "nlmsgcheck.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostlookup.h"
#include "mem.h"
#include "nlmsg.h"
#include "optclient.h"
#include "psutil.h"
#include "timers.h"
#include "trace.h"

tcpGlobal tcpGlobalData;
static tcpGlobalPrivate tcpGlobalPrivateData;

namespace {

const TcpSocketRoutines platformRoutines = {
    ::accept, ::bind,       ::close,      ::connect,       pshtons,         ::inet_addr,
    ::inet_ntoa, ::listen,  ::recv,       ::send,          ::setsockopt,    ::getsockopt,
    ::socket,    psTcpGethostbyname, ::getpeername, ::getsockname, ::ioctl, ::poll,
};

// The routines psLoadSocketFunctions installs; tests may replace them.
const TcpSocketRoutines *installedRoutines = &platformRoutines;

// Outcome of one connect attempt that did not end the open by itself.
constexpr int ATTEMPT_FAILED = 1;

// Peer address and port of an IPv4 socket address.
socklen_t addressLength() { return static_cast<socklen_t>(sizeof(sockaddr_in)); }

bool testFlagOn(int code) { return trTestVec[code].on != 0; }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

void dumpBlock(const unsigned char *data, uint32_t length) {
  if (Trace[TR_COMMFULL]) {
    KvoBlockDump(data, static_cast<int32_t>(length));
    return;
  }
  if (!Trace[TR_COMMDETAIL]) return;
  if (length <= 192) {
    KvoBlockDump(data, static_cast<int32_t>(length));
    return;
  }
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20298));
  KvoBlockDump(data, 96);
  trNlsPrintf(TRACE_SRC, NL_CHECKED(20299));
  KvoBlockDump(data + length - 96, 96);
}

// An object that was never opened has no routines yet.
TcpCommData *loadedData(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  if (!tcp->routinesLoaded) psLoadSocketFunctions(obj);
  return tcp;
}

// A zero-filled method area names descriptor 0; only an opened socket is used.
bool socketUsable(TcpCommData *tcp) {
  if (tcp->socketOpen && tcp->socket >= 0) return true;
  errno = ENOTCONN;
  return false;
}

ssize_t tcpSend(CommObj *obj, const unsigned char *data, size_t length) {
  TcpCommData *tcp = loadedData(obj);
  if (!socketUsable(tcp)) return -1;
  // MSG_NOSIGNAL: a peer that went away gives EPIPE rather than killing the process.
  return psTcpSend(obj, data, length, MSG_NOSIGNAL);
}

ssize_t tcpRecv(CommObj *obj, unsigned char *buffer, size_t length) {
  TcpCommData *tcp = loadedData(obj);
  if (!socketUsable(tcp)) return -1;
  return psTcpRecv(obj, buffer, length, 0);
}

void clearFlags(TcpCommData *tcp) {
  tcp->socketOpen = 0;
  tcp->closed = 0;
  tcp->aborting = 0;
  tcp->connected = 0;
}

void setPollDelay(TcpCommData *tcp) {
  tcp->pollSeconds = 0;
  tcp->pollMicroseconds = TCP_DEFAULT_POLL_MICROSECONDS;
  if (!testFlagOn(TT_POLLDELAYTIME)) return;
  uint32_t value = trTestVec[TT_POLLDELAYTIME].value;
  if (value < 1000) {
    tcp->pollMicroseconds = static_cast<int32_t>(value);
  } else {
    tcp->pollSeconds = static_cast<int32_t>(value / 1000);
    tcp->pollMicroseconds = static_cast<int32_t>(value % 1000);
  }
}

uint32_t receiveChunk() {
  if (testFlagOn(TT_MAXTCPRECVSIZE) && trTestVec[TT_MAXTCPRECVSIZE].value > 0)
    return trTestVec[TT_MAXTCPRECVSIZE].value;
  return TCP_RECEIVE_CHUNK;
}

// A send buffer of TCPBUFFSIZE bytes (at least one) and the read-ahead; 102
// without memory.
int allocateBuffers(TcpCommData *tcp, uint32_t size) {
  if (size == 0) size = 1;
  tcp->sendBuffer = static_cast<unsigned char *>(KVO_MALLOC(static_cast<int32_t>(size)));
  tcp->receiveBuffer = static_cast<unsigned char *>(KVO_MALLOC(TCP_READ_AHEAD_SIZE));
  tcp->receiveStart = 0;
  tcp->receiveEnd = 0;
  if (tcp->sendBuffer == nullptr || tcp->receiveBuffer == nullptr) {
    if (tcp->sendBuffer != nullptr) KVO_FREE(tcp->sendBuffer);
    if (tcp->receiveBuffer != nullptr) KVO_FREE(tcp->receiveBuffer);
    tcp->sendBuffer = nullptr;
    tcp->receiveBuffer = nullptr;
    trNlsLogPrintf(TRACE_SRC, TR_COMM, NL_CHECKED(20583));
    return RC_NO_MEMORY;
  }
  tcp->sendBufferSize = size;
  tcp->fillPosition = 0;
  tcp->receiveBufferSize = TCP_READ_AHEAD_SIZE;
  return 0;
}

// Frees both buffers; unsent and unread bytes are dropped with them.
void releaseBuffers(TcpCommData *tcp) {
  KVO_FREE(tcp->sendBuffer);
  tcp->sendBuffer = nullptr;
  tcp->fillPosition = 0;
  tcp->sendBufferSize = 0;
  if (tcp->receiveBuffer != nullptr) KVO_FREE(tcp->receiveBuffer);
  tcp->receiveBuffer = nullptr;
  tcp->receiveStart = 0;
  tcp->receiveEnd = 0;
  tcp->receiveBufferSize = 0;
}

// Moves up to length unread bytes of the read-ahead into buffer; the count moved.
uint32_t takeReadAhead(TcpCommData *tcp, unsigned char *buffer, uint32_t length) {
  uint32_t held = tcp->receiveEnd - tcp->receiveStart;
  uint32_t part = length < held ? length : held;
  if (part == 0) return 0;
  std::memcpy(buffer, tcp->receiveBuffer + tcp->receiveStart, part);
  tcp->receiveStart += part;
  if (tcp->receiveStart == tcp->receiveEnd) {
    tcp->receiveStart = 0;
    tcp->receiveEnd = 0;
  }
  return part;
}

// ---- Opening ---------------------------------------------------------------------------

// Steps 1 to 3 of an attempt.
int prepareAttempt(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  clearFlags(tcp);
  tcp->receiveChunk = receiveChunk();
  psLoadSocketFunctions(obj);
  int rc = allocateBuffers(tcp, commGetCommInfo(obj)->tcp.bufferSize);
  if (rc != 0) return rc;
  setPollDelay(tcp);
  return 0;
}

// Step 4.
int createSocket(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  tcp->socket = psTcpSocket(obj, AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (tcp->socket == -1) {
    trLogPrintf(TRACE_SRC, TR_COMM, "TcpOpen(): socket(): errno = %d\n", psGetTcpErrno(obj));
    trNlsLogPrintf(TRACE_SRC, TR_COMM, NL_CHECKED(20584));
    releaseBuffers(tcp);
    return RC_COMM_FAILURE;
  }
  tcp->socketOpen = 1;
  if (Trace[TR_COMM]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20585));
  return 0;
}

void setBufferSizes(CommObj *obj, uint32_t size, uint32_t *sendSize, uint32_t *receiveSize) {
  int value = static_cast<int>(size);
  socklen_t length = sizeof(int);
  int readBack = 0;
  psTcpSetsockopt(obj, SOL_SOCKET, SO_SNDBUF, &value, sizeof value);
  psTcpGetsockopt(obj, SOL_SOCKET, SO_SNDBUF, &readBack, &length);
  *sendSize = static_cast<uint32_t>(readBack);
  length = sizeof(int);
  readBack = 0;
  psTcpSetsockopt(obj, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
  psTcpGetsockopt(obj, SOL_SOCKET, SO_RCVBUF, &readBack, &length);
  *receiveSize = static_cast<uint32_t>(readBack);
}

// The per-send limit from the send buffer the socket has: the kernel reports
// twice the size asked (its own overhead included), and a send of more than
// it can queue at once leaves too little in flight for the receiver to
// acknowledge at once, so each such send waits for a delayed ACK.
void setSendLimit(CommObj *obj) {
  int size = 0;
  socklen_t length = sizeof size;
  uint32_t limit = 0;
  if (psTcpGetsockopt(obj, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 && size > 1)
    limit = static_cast<uint32_t>(size) / 2;
  tcpData(obj)->sendLimit = limit;
}

// The method gathers every verb into its send buffer and sends only whole
// buffers or before a read, so Nagle's algorithm can only hold back the last
// segment of a flush until the receiver's delayed ACK. Off, on every socket.
void sendSegmentsAtOnce(CommObj *obj) {
  int on = 1;
  psTcpSetsockopt(obj, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Steps 5 and 6.
void setSocketOptions(CommObj *obj) {
  TcpCommInfo &info = commGetCommInfo(obj)->tcp;
  bool debugFailed = false;
  if (info.debug) {
    int on = 1;
    if (psTcpSetsockopt(obj, SOL_SOCKET, SO_DEBUG, &on, sizeof on) == -1) {
      trLogPrintf(TRACE_SRC, TR_COMM, "TcpOpen(): setsockopt(SO_DEBUG): errno = %d \n", psGetTcpErrno(obj));
      debugFailed = true;
    }
  }
  uint32_t sendSize = 0;
  uint32_t receiveSize = 0;
  setBufferSizes(obj, info.windowSize, &sendSize, &receiveSize);
  if (sendSize < info.windowSize || receiveSize < info.windowSize) {
    info.windowSize = TCP_FALLBACK_WINDOW;
    setBufferSizes(obj, TCP_FALLBACK_WINDOW, &sendSize, &receiveSize);
    trLogPrintf(TRACE_SRC, TR_COMM,
                "TcpOpen(): Warning. The TCP window size defined to ZEMO is not supported by your system.\n"
                " It will be to set default size - %d \n",
                static_cast<int>(TCP_FALLBACK_WINDOW));
  }
  setSendLimit(obj);
  sendSegmentsAtOnce(obj);
  if (debugFailed) trLogPrintf(TRACE_SRC, TR_COMM, "TcpOpen(): setsockopt failed on one or more options\n");
  if (Trace[TR_COMM]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20586, static_cast<int>(info.windowSize)));
}

// Steps 7 and 8.
int buildServerAddress(CommObj *obj, sockaddr_in *server) {
  TcpCommData *tcp = tcpData(obj);
  TcpCommInfo &info = commGetCommInfo(obj)->tcp;
  std::memset(server, 0, sizeof *server);
  if (GetHostnameOrNumber(obj, info.serverAddress, &server->sin_addr) != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_COMM, NL_CHECKED(20587));
    TcpAbort(obj);
    return RC_COMM_HOST_UNKNOWN;
  }
  server->sin_family = AF_INET;
  server->sin_port = tcp->routines.pshtons(static_cast<uint16_t>(info.port));
  if (Trace[TR_COMM]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20588));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20589, info.serverAddress));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20590, static_cast<int>(info.port)));
  }
  return 0;
}

// Step 9.
int switchToNonBlocking(CommObj *obj) {
  if (psUseNonBlockingSockets(0) != 1 || testFlagOn(TT_DISABLENONBLOCKING)) return 0;
  int rc = psTcpSetNonBlocking(obj);
  if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_COMM, "Error setting socket to be nonblocking: rc %ld\n", static_cast<long>(rc));
    TcpAbort(obj);
  }
  return rc;
}

// Step 11: the socket's writability ends a connection in progress; its
// pending error says whether the connection was made.
int waitForConnection(CommObj *obj, TimerObj *timer) {
  TcpCommData *tcp = tcpData(obj);
  for (;;) {
    if (psIsSocketReady(obj, TCP_WAIT_WRITABLE, tcp->pollSeconds, tcp->pollMicroseconds) == 1) {
      int pending = 0;
      socklen_t length = sizeof pending;
      if (psTcpGetsockopt(obj, SOL_SOCKET, SO_ERROR, &pending, &length) == -1)
        pending = errno;
      if (pending == 0) return 0;
      errno = pending;
      psGetTcpErrno(obj);
      return ATTEMPT_FAILED;
    }
    SwitchProcess();
    if (kvHasTimerPopped(timer)) {
      errno = ETIMEDOUT;
      psGetTcpErrno(obj);
      return ATTEMPT_FAILED;
    }
  }
}

// Step 10 with the wait of step 11: 0 connected, else ATTEMPT_FAILED with
// the errno saved in the object.
int connectWithTimer(CommObj *obj, const sockaddr_in *server, TimerObj *timer) {
  const sockaddr *address = reinterpret_cast<const sockaddr *>(server);
  kvStartTimer(timer, TCP_CONNECT_SECONDS);
  int rc = psTcpConnect(obj, address, addressLength());
  while (rc == -1) {
    SwitchProcess();
    int error = psGetTcpErrno(obj);
    // A connect repeated after EINTR finds the first one in progress or done.
    if (wouldBlock(error) || error == EALREADY) return waitForConnection(obj, timer);
    if (error == EISCONN) return 0;
    if ((error != EINTR && error != ETIMEDOUT) || kvHasTimerPopped(timer)) return ATTEMPT_FAILED;
    rc = psTcpConnect(obj, address, addressLength());
  }
  return 0;
}

// Steps 1 to 11 of one attempt: 0 connected, ATTEMPT_FAILED, or the code
// that ends the open.
int openAttempt(CommObj *obj, TimerObj *timer) {
  int rc = prepareAttempt(obj);
  if (rc == 0) rc = createSocket(obj);
  if (rc != 0) return rc;
  setSocketOptions(obj);
  sockaddr_in server;
  rc = buildServerAddress(obj, &server);
  if (rc == 0) rc = switchToNonBlocking(obj);
  if (rc != 0) return rc;
  return connectWithTimer(obj, &server, timer);
}

// Step 13 after the last attempt or another error.
int failOpen(CommObj *obj) {
  int error = obj->lastSocketError;
  if (Trace[TR_COMM]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20613, error));
  trNlsLogPrintf(TRACE_SRC, TR_COMM, NL_CHECKED(20591));
  if (Trace[TR_COMM]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20592, std::strerror(error)));
  TcpAbort(obj);
  return RC_COMM_FAILURE;
}

// ---- Reading ---------------------------------------------------------------------------

// Step 3 of one receive: waits up to 10 seconds for data after a zero-byte read.
ssize_t recoverFromZeroRead(CommObj *obj, unsigned char *buffer, size_t length) {
  TcpCommData *tcp = tcpData(obj);
  TimerObj *timer = kvCreateTimer();
  if (timer == nullptr) return 0;
  if (Trace[TR_COMM]) trPrintf(TRACE_SRC, "Attempting to recover from 0 byte read...\n");
  kvStartTimer(timer, TCP_RECOVERY_SECONDS);
  ssize_t count = 0;
  int waited = 0;
  while (count == 0 && !kvHasTimerPopped(timer)) {
    timerSleep(1);
    ++waited;
    if (psIsSocketReady(obj, TCP_WAIT_READABLE, tcp->pollSeconds, tcp->pollMicroseconds) == 1)
      count = tcpRecv(obj, buffer, length);
  }
  kvDestroyTimer(timer);
  if (count < 0) return count;  // an error while waiting: the caller logs it
  if (count > 0) {
    if (Trace[TR_COMM])
      trPrintf(TRACE_SRC, "Successfully recovered from 0 byte read; Waited %d seconds for data.\n", waited);
    return count;
  }
  if (Trace[TR_COMM]) trPrintf(TRACE_SRC, "Unable to recover from 0 byte read; Waited %d seconds for data.\n", waited);
  trNlsLogPrintf(TRACE_SRC, TR_COMM, NL_CHECKED(20596));
  return 0;
}

// Step 4 of one receive: waits without limit while the socket would block.
ssize_t receiveWhenReadable(CommObj *obj, unsigned char *buffer, size_t length) {
  TcpCommData *tcp = tcpData(obj);
  ssize_t count = -1;
  do {
    if (psIsSocketReady(obj, TCP_WAIT_READABLE, tcp->pollSeconds, tcp->pollMicroseconds) == 1) {
      count = tcpRecv(obj, buffer, length);
      if (count < 1 && !wouldBlock(psGetTcpErrno(obj))) break;
    }
    SwitchProcess();
  } while (count == -1);
  return count;
}

// ---- Flushing --------------------------------------------------------------------------

// Step 2 of the flush: waits without limit while the socket would block.
ssize_t sendWhenWritable(CommObj *obj, const unsigned char *data, size_t length) {
  TcpCommData *tcp = tcpData(obj);
  ssize_t count = -1;
  do {
    if (psIsSocketReady(obj, TCP_WAIT_WRITABLE, tcp->pollSeconds, tcp->pollMicroseconds) == 1)
      count = tcpSend(obj, data, length);
    SwitchProcess();
  } while (count == -1 && wouldBlock(psGetTcpErrno(obj)));
  return count;
}

// How a run of sends ended.
enum SendOutcome { SEND_DONE, SEND_FAILED, SEND_CLOSED };

// Steps 1 and 3 of the flush: sends bytes[0, length) in pieces of at most
// the send limit, waiting while the socket would block and sending again
// after an interruption. *sent counts the bytes the socket took; it falls
// short of length only on a failure (traced) or a closed connection.
SendOutcome sendPieces(CommObj *obj, const unsigned char *bytes, uint32_t length, uint32_t *sent) {
  TcpCommData *tcp = tcpData(obj);
  *sent = 0;
  while (*sent < length) {
    uint32_t remaining = length - *sent;
    uint32_t piece = tcp->sendLimit != 0 && remaining > tcp->sendLimit ? tcp->sendLimit : remaining;
    ssize_t count = tcpSend(obj, bytes + *sent, piece);
    if (count == -1 && wouldBlock(psGetTcpErrno(obj))) count = sendWhenWritable(obj, bytes + *sent, piece);
    if (tcp->closed) return SEND_CLOSED;
    if (count > 0) {
      if (static_cast<uint32_t>(count) < piece && Trace[TR_COMM])
        trNlsPrintf(TRACE_SRC, NL_CHECKED(20602, static_cast<long>(count), static_cast<long>(remaining)));
      *sent += static_cast<uint32_t>(count);
      continue;
    }
    int error = psGetTcpErrno(obj);
    if (error == EINTR) continue;
    trNlsLogPrintf(TRACE_SRC, TR_COMM, NL_CHECKED(20601, error, tcp->socket));
    return SEND_FAILED;
  }
  return SEND_DONE;
}

// Sends the send buffer's size of the caller's bytes as if they had been
// gathered into the empty buffer and flushed: the same dumps, traces and
// sends. What the peer did not get is left in the buffer, as a failed
// flush leaves it. 0 or RC_COMM_FAILURE.
int sendWholeBuffer(CommObj *obj, const unsigned char *bytes) {
  TcpCommData *tcp = tcpData(obj);
  uint32_t size = tcp->sendBufferSize;
  dumpBlock(bytes, size);
  uint32_t sent = 0;
  SendOutcome outcome = sendPieces(obj, bytes, size, &sent);
  if (outcome != SEND_DONE) {
    uint32_t kept = outcome == SEND_CLOSED ? size : size - sent;
    std::memcpy(tcp->sendBuffer, bytes + (size - kept), kept);
    tcp->fillPosition = kept;
    return RC_COMM_FAILURE;
  }
  if (Trace[TR_COMM]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20603, static_cast<long>(size)));
  dumpBlock(bytes, size);
  return 0;
}

// ---- Accepting -------------------------------------------------------------------------

// Errors after which the listening socket can no longer accept.
bool listenerUnusable(int error) { return error == EBADF || error == EINVAL || error == ENETDOWN; }

// The address the listener binds to: TCPCLIENTADDRESS when it is set, so
// that only that interface takes the server's contact; else every address.
// 0, or -53 when the client address cannot be resolved.
int listenAddress(CommObj *obj, in_addr *address) {
  TcpCommData *tcp = tcpData(obj);
  const char *name = commGetCommInfo(obj)->tcp.clientAddress;
  address->s_addr = htonl(INADDR_ANY);
  if (name[0] == '\0') return 0;
  in_addr_t number = tcp->routines.inetAddr(name);
  if (number != INADDR_NONE) {
    address->s_addr = number;
    return 0;
  }
  if (tcp->routines.gethostbyname(nullptr, name, &address->s_addr) == 0) return 0;
  trLogPrintf(TRACE_SRC, TR_COMM, "TcpInitInbound(): the client address %s cannot be resolved.\n", name);
  return RC_COMM_HOST_UNKNOWN;
}

int acceptOnce(CommObj *obj, sockaddr_in *peer, SslSocketObj **wrapped) {
  socklen_t length = addressLength();
  int accepted = psTcpAccept(obj, reinterpret_cast<sockaddr *>(peer), &length, wrapped);
  // Connections never pass into the programs this process starts (the mail
  // command, scheduled commands).
  if (accepted >= 0) fcntl(accepted, F_SETFD, FD_CLOEXEC);
  return accepted;
}

// The key check of the inbound wait: 101 when the user asked twice to stop.
int checkStopKeys(CommObj *obj) {
  char key = 0;
  if (psKeyhit(&key) != 1 || (key != 'q' && key != 'Q')) return 0;
  nlprintf(11350);
  std::fflush(stdout);
  int second = psGetkey();
  if (second == 'q' || second == 'Q') {
    TcpClose(obj);
    return RC_ABORT_BY_USER;
  }
  nlprintf(11338);
  return 0;
}

// The wait of a non-blocking listener: 0 with *accepted set, 0 with
// *accepted -1 after an accept error other than would-block (saved in the
// object), or 101.
int waitForInbound(CommObj *obj, sockaddr_in *peer, int *accepted, SslSocketObj **wrapped) {
  TcpCommData *tcp = tcpData(obj);
  TimerObj *timer = kvCreateTimer();
  if (timer == nullptr) return RC_NO_MEMORY;
  kvStartTimer(timer, 1);
  int rc = 0;
  *accepted = -1;
  for (;;) {
    if (psIsSocketReady(obj, TCP_WAIT_READABLE, tcp->pollSeconds, tcp->pollMicroseconds) == 1) {
      *accepted = acceptOnce(obj, peer, wrapped);
      if (*accepted >= 0 || !wouldBlock(psGetTcpErrno(obj))) break;
    }
    SwitchProcess();
    timerSleep(1);
    if (kvHasTimerPopped(timer)) {
      rc = checkStopKeys(obj);
      if (rc != 0) break;
    }
  }
  kvDestroyTimer(timer);
  return rc;
}

// Step 3 of accepting: 0 with the accepted socket, 101 when the user
// stopped the wait, -50 when the listener can no longer accept.
int acceptConnection(CommObj *obj, sockaddr_in *peer, int *accepted, SslSocketObj **wrapped) {
  for (;;) {
    *accepted = acceptOnce(obj, peer, wrapped);
    if (*accepted >= 0) return 0;
    int error = psGetTcpErrno(obj);
    if (wouldBlock(error)) {
      int rc = waitForInbound(obj, peer, accepted, wrapped);
      if (rc != 0 || *accepted >= 0) return rc;
      error = obj->lastSocketError;
    }
    if (error == 0 || error == EINTR || wouldBlock(error)) continue;
    trLogPrintf(TRACE_SRC, TR_COMM, "TCP/IP received rc %d trying to accept connection from server.\n", error);
    if (listenerUnusable(error)) return RC_COMM_FAILURE;
  }
}

}  // namespace

TcpCommData *tcpData(CommObj *obj) { return reinterpret_cast<TcpCommData *>(obj->methodArea); }

// ---- Socket layer ----------------------------------------------------------------------

void tcpSetSocketRoutinesForTest(const TcpSocketRoutines *routines) {
  installedRoutines = routines != nullptr ? routines : &platformRoutines;
}

int psLoadSocketFunctions(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  tcp->routinesLoaded = 1;
  tcp->routines = *installedRoutines;
  return 0;
}

int psGetTcpErrno(CommObj *obj) {
  obj->lastSocketError = errno;
  return obj->lastSocketError;
}

int psTcpGetLastError(CommObj *obj) { return obj->lastSocketError; }

int psTcpSetNonBlocking(CommObj *obj) {
  int on = 1;
  int rc = psTcpIoctl(obj, FIONBIO, &on);
  if (rc == 0 && Trace[TR_COMM]) trPrintf(TRACE_SRC, "psTcpSetNonBlocking: successfully set socket to be non-blocking.\n");
  return rc;
}

int psUseNonBlockingSockets(int force) {
  if (force != 0) return 1;
  cliType_t kind = optCurrentClientKind();
  return kind == ctGUIBackup || kind == ctGUIAdmin || kind == ctGUISched ? 1 : 0;
}

int psIsSocketReady(CommObj *obj, int mode, int32_t seconds, int32_t microseconds) {
  short events = static_cast<short>(mode == TCP_WAIT_READABLE ? POLLIN : POLLOUT);
  int milliseconds = seconds * 1000 + (microseconds + 999) / 1000;
  int rc;
  do {
    rc = psTcpSelect(obj, events, milliseconds);
  } while (rc == -1 && errno == EINTR);
  return rc > 0 ? 1 : 0;
}

int psTcpShutDown(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  int rc = socketUsable(tcp) ? ::shutdown(tcp->socket, SHUT_RDWR) : -1;
  tcp->closed = 1;
  return rc;
}

uint16_t pshtons(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

int GetHostnameOrNumber(CommObj *obj, const char *name, in_addr *address) {
  TcpCommData *tcp = tcpData(obj);
  in_addr_t number = tcp->routines.inetAddr(name);
  if (number != INADDR_NONE) {
    address->s_addr = number;
    return 0;
  }
  // The lookup repeats temporary resolver failures itself, a second apart.
  if (tcp->routines.gethostbyname(nullptr, name, &address->s_addr) == 0) return 0;
  trLogPrintf(TRACE_SRC, TR_COMM, "GetHostnameOrNumber(): gethostbyname(): errno = %d.\n", errno);
  return -1;
}

// ---- Socket wrappers -------------------------------------------------------------------

namespace {

bool secured(const CommObj *obj) { return obj->method == COMM_METHOD_SECURE_TCPIP; }

// Under the security layer the bytes go only through the toolkit's
// connection; without one there is no protected connection to use, and the
// plain socket is never used in its place.
bool securedConnection(const TcpCommData *tcp) {
  if (tcp->securitySocket != nullptr) return true;
  errno = ENOTCONN;
  return false;
}

}  // namespace

int psTcpAccept(CommObj *obj, sockaddr *address, socklen_t *length, SslSocketObj **wrapped) {
  TcpCommData *tcp = tcpData(obj);
  *wrapped = nullptr;
  int accepted = tcp->routines.accept(tcp->socket, address, length);
  if (accepted < 0 || !secured(obj)) return accepted;
  *wrapped = new_SslSocketObj(accepted, SslRecvCallback, SslSendCallback);
  if (*wrapped == nullptr) {
    tcp->routines.close(accepted);
    // The connection is dropped, the listener is fine: the wait goes on.
    errno = ECONNABORTED;
    return -1;
  }
  return accepted;
}

int psTcpBind(CommObj *obj, const sockaddr *address, socklen_t length) {
  TcpCommData *tcp = tcpData(obj);
  return tcp->routines.bind(tcp->socket, address, length);
}

int psTcpClosesocket(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  int rc = tcp->routines.close(tcp->socket);
  if (tcp->securitySocket != nullptr) {
    delete_SslSocketObj(tcp->securitySocket);
    tcp->securitySocket = nullptr;
  }
  return rc;
}

int psTcpConnect(CommObj *obj, const sockaddr *address, socklen_t length) {
  TcpCommData *tcp = tcpData(obj);
  return tcp->routines.connect(tcp->socket, address, length);
}

int psTcpGetpeername(CommObj *obj, sockaddr *address, socklen_t *length) {
  TcpCommData *tcp = tcpData(obj);
  return tcp->routines.getpeername(tcp->socket, address, length);
}

int psTcpGetsockname(CommObj *obj, sockaddr *address, socklen_t *length) {
  TcpCommData *tcp = tcpData(obj);
  return tcp->routines.getsockname(tcp->socket, address, length);
}

int psTcpIoctl(CommObj *obj, unsigned long request, void *argument) {
  TcpCommData *tcp = tcpData(obj);
  return tcp->routines.ioctl(tcp->socket, request, argument);
}

int psTcpListen(CommObj *obj, int backlog) {
  TcpCommData *tcp = tcpData(obj);
  return tcp->routines.listen(tcp->socket, backlog);
}

ssize_t psTcpRecv(CommObj *obj, void *buffer, size_t length, int flags) {
  TcpCommData *tcp = tcpData(obj);
  if (secured(obj)) {
    if (!securedConnection(tcp)) return -1;
    int asked = length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
    return tcp->securitySocket->read(tcp->securitySocket, buffer, asked);
  }
  return tcp->routines.recv(tcp->socket, buffer, length, flags);
}

int psTcpSelect(CommObj *obj, short events, int milliseconds) {
  TcpCommData *tcp = tcpData(obj);
  pollfd descriptor = {tcp->socket, events, 0};
  int rc = tcp->routines.poll(&descriptor, 1, milliseconds);
  // A socket counts as ready only when poll reported an event on it.
  return rc > 0 && descriptor.revents == 0 ? 0 : rc;
}

ssize_t psTcpSend(CommObj *obj, const void *data, size_t length, int flags) {
  TcpCommData *tcp = tcpData(obj);
  if (secured(obj)) {
    if (!securedConnection(tcp)) return -1;
    int asked = length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
    return tcp->securitySocket->write(tcp->securitySocket, const_cast<void *>(data), asked);
  }
  return tcp->routines.send(tcp->socket, data, length, flags);
}

int psTcpSetsockopt(CommObj *obj, int level, int name, const void *value, socklen_t length) {
  TcpCommData *tcp = tcpData(obj);
  return tcp->routines.setsockopt(tcp->socket, level, name, value, length);
}

int psTcpGetsockopt(CommObj *obj, int level, int name, void *value, socklen_t *length) {
  TcpCommData *tcp = tcpData(obj);
  return tcp->routines.getsockopt(tcp->socket, level, name, value, length);
}

int psTcpSocket(CommObj *obj, int domain, int type, int protocol) {
  return tcpData(obj)->routines.socket(domain, type, protocol);
}

// ---- Global start and end --------------------------------------------------------------

int psTcpInit(tcpGlobal *global, int method) {
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "enter fucntion: psTcpInit: commMethod = %d\n", method);
  if (global->privateData == nullptr) {
    global->privateData = &tcpGlobalPrivateData;
    *global->privateData = tcpGlobalPrivate{};
  }
  if (Trace[TR_COMM]) trPrintf(TRACE_SRC, "psTcpInit: function pointers loaded!\n");
  if (method == COMM_METHOD_SECURE_TCPIP) {
    global->privateData->securityGlobal = new_SslGlobalObj();
    if (global->privateData->securityGlobal == nullptr) return RC_COMM_FAILURE;
  }
  global->privateData->initialised = 1;
  return 0;
}

int psTcpEnd(tcpGlobal *global) {
  if (global->privateData == nullptr) return 0;
  global->privateData->initialised = 0;
  if (global->privateData->securityGlobal != nullptr) {
    delete_SslGlobalObj(global->privateData->securityGlobal);
    global->privateData->securityGlobal = nullptr;
  }
  return 0;
}

int TcpInit(int method) { return psTcpInit(&tcpGlobalData, method); }
int TcpEnd(int) { return psTcpEnd(&tcpGlobalData); }

// ---- Method table entries --------------------------------------------------------------

int TcpOpen(CommObj *obj) {
  TimerObj *timer = kvCreateTimer();
  if (timer == nullptr) return RC_NO_MEMORY;
  int rc = ATTEMPT_FAILED;
  for (int attempt = 1; rc == ATTEMPT_FAILED; ++attempt) {
    rc = openAttempt(obj, timer);
    if (rc != ATTEMPT_FAILED) break;
    bool refused = obj->lastSocketError == ECONNREFUSED;
    if (refused && attempt < TCP_OPEN_ATTEMPTS) {
      TcpAbort(obj);
      if (trIsCommTracingEnabled())
        trLogPrintf(TRACE_SRC, TR_COMM, "TcpOpen(): connect(): errno = ECONNREFUSED. Re-trying connect %d\n", attempt);
      continue;
    }
    if (refused && trIsCommTracingEnabled())
      trLogPrintf(TRACE_SRC, TR_COMM, "TcpOpen(): connect(): errno = ECONNREFUSED after %d attempts\n", attempt);
    rc = failOpen(obj);
  }
  kvDestroyTimer(timer);
  if (rc == 0) {
    tcpData(obj)->connected = 1;
    if (Trace[TR_COMM]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20593));
  }
  return rc;
}

// Reads pass through the read-ahead: a receive for a remainder the read-ahead
// can hold asks the socket for as much as the read-ahead takes, so the header
// and body of a verb, and the verbs after it, usually come from one receive.
// A larger remainder is received straight into the caller's buffer.
int TcpRead(CommObj *obj, unsigned char *buffer, uint32_t length) {
  TcpCommData *tcp = tcpData(obj);
  // The read-ahead already holds every byte asked for, nothing waits to be
  // sent and nothing is traced: the loop below would take them from it in
  // one step, so they are taken straight away (every verb of a long answer
  // list is read this way).
  if (!Trace[TR_COMM] && tcp->fillPosition == 0 && !tcp->closed && length <= tcp->receiveChunk &&
      tcp->receiveEnd - tcp->receiveStart >= length && length > 0) {
    (void)takeReadAhead(tcp, buffer, length);
    dumpBlock(buffer, length);
    return 0;
  }
  uint32_t done = 0;
  while (done < length) {
    uint32_t wanted = length - done;
    bool intoReadAhead =
        tcp->receiveBuffer != nullptr && tcp->receiveStart == tcp->receiveEnd && wanted < tcp->receiveBufferSize;
    unsigned char *target = intoReadAhead ? tcp->receiveBuffer : buffer + done;
    uint32_t room = intoReadAhead ? tcp->receiveBufferSize : wanted;
    uint32_t ask = room < tcp->receiveChunk ? room : tcp->receiveChunk;
    int error = 0;
    int count = TcpReadAvailable(obj, target, ask, &error);
    if (error != 0) return error;
    if (tcp->closed) return RC_COMM_CLOSED;
    if (count == 0) return RC_COMM_FAILURE;
    if (count == -1 && obj->lastSocketError == EINTR) continue;
    // A count beyond what was asked cannot be trusted with the buffer.
    if (count < 0 || static_cast<uint32_t>(count) > ask) return RC_COMM_FAILURE;
    if (intoReadAhead) {
      tcp->receiveEnd = static_cast<uint32_t>(count);
      done += takeReadAhead(tcp, buffer + done, wanted);
    } else {
      done += static_cast<uint32_t>(count);
    }
  }
  dumpBlock(buffer, length);
  return 0;
}

int TcpReadAvailable(CommObj *obj, unsigned char *buffer, uint32_t length, int *error) {
  TcpCommData *tcp = tcpData(obj);
  *error = 0;
  if (Trace[TR_COMM]) {
    if (!tcp->socketOpen || !tcp->connected) trNlsPrintf(TRACE_SRC, NL_CHECKED(20614));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20594, static_cast<long>(length)));
  }
  if (tcp->fillPosition > 0) {
    int rc = TcpFlush(obj);
    if (rc != 0) {
      *error = rc;
      return -1;
    }
  }
  // Bytes received earlier come first; the socket is asked only once they are gone.
  if (tcp->receiveStart != tcp->receiveEnd) return static_cast<int>(takeReadAhead(tcp, buffer, length));
  ssize_t count = tcpRecv(obj, buffer, length);
  if (count == 0) {
    count = recoverFromZeroRead(obj, buffer, length);
  } else if (count == -1 && wouldBlock(psGetTcpErrno(obj))) {
    count = receiveWhenReadable(obj, buffer, length);
  }
  if (count < 0) {
    trNlsLogPrintf(TRACE_SRC, TR_COMM, NL_CHECKED(22001, psGetTcpErrno(obj)));
  } else if (count > 0 && Trace[TR_COMM]) {
    trPrintf(TRACE_SRC, "TcpRead: %ld bytes read.\n", static_cast<long>(count));
  }
  return static_cast<int>(count);
}

int TcpWrite(CommObj *obj, const unsigned char *data, uint32_t length) {
  TcpCommData *tcp = tcpData(obj);
  if (tcp->sendBuffer == nullptr) return RC_COMM_FAILURE;  // not open: nowhere to gather the bytes
  uint32_t done = 0;
  while (done < length) {
    if (tcp->fillPosition >= tcp->sendBufferSize && TcpFlush(obj) != 0) return RC_COMM_FAILURE;
    // A whole buffer's worth with more bytes behind it would be gathered
    // only to be flushed before this write ends: it leaves from the
    // caller's bytes instead, in the sends the flush would make.
    if (tcp->fillPosition == 0 && length - done > tcp->sendBufferSize) {
      if (sendWholeBuffer(obj, data + done) != 0) return RC_COMM_FAILURE;
      done += tcp->sendBufferSize;
      continue;
    }
    uint32_t room = tcp->sendBufferSize - tcp->fillPosition;
    uint32_t part = length - done < room ? length - done : room;
    std::memcpy(tcp->sendBuffer + tcp->fillPosition, data + done, part);
    dumpBlock(data + done, part);
    tcp->fillPosition += part;
    done += part;
  }
  return 0;
}

int TcpFlush(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  uint32_t sent = 0;
  SendOutcome outcome = sendPieces(obj, tcp->sendBuffer, tcp->fillPosition, &sent);
  if (outcome == SEND_CLOSED) return RC_COMM_CLOSED;
  if (outcome == SEND_FAILED) {
    // Keep only what is still unsent, so that the buffer holds the bytes the peer did not get.
    uint32_t remaining = tcp->fillPosition - sent;
    std::memmove(tcp->sendBuffer, tcp->sendBuffer + sent, remaining);
    tcp->fillPosition = remaining;
    return RC_COMM_FAILURE;
  }
  if (tcp->fillPosition > 0) {
    if (Trace[TR_COMM]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20603, static_cast<long>(tcp->fillPosition)));
    dumpBlock(tcp->sendBuffer, tcp->fillPosition);
  }
  tcp->fillPosition = 0;
  return 0;
}

int TcpClose(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  if (!tcp->closed && tcp->connected && tcp->fillPosition > 0) TcpFlush(obj);
  if (tcp->socketOpen && tcp->socket != -1) psTcpClosesocket(obj);
  tcp->socket = -1;
  tcp->socketOpen = 0;
  tcp->connected = 0;
  releaseBuffers(tcp);
  return 0;
}

int TcpAbort(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  tcp->closed = 1;
  tcp->aborting = 1;
  return TcpClose(obj);
}

int TcpInitInbound(CommObj *obj) {
  TcpCommData *tcp = tcpData(obj);
  const TcpCommInfo &info = commGetCommInfo(obj)->tcp;
  psLoadSocketFunctions(obj);
  // Step 1.
  tcp->socket = psTcpSocket(obj, AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (tcp->socket == -1) {
    trLogPrintf(TRACE_SRC, TR_COMM, "Error creating TCP/IP acceptor socket, errno = %d\n", psGetTcpErrno(obj));
    std::printf("Error creating TCP/IP acceptor socket\n");
    return RC_COMM_FAILURE;
  }
  // Step 2.
  tcp->socketOpen = 1;
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = tcp->routines.pshtons(static_cast<uint16_t>(info.clientPort));
  int rc = listenAddress(obj, &local.sin_addr);
  if (rc != 0) {
    TcpClose(obj);
    return rc;
  }
  // Step 3.
  if (psTcpBind(obj, reinterpret_cast<sockaddr *>(&local), addressLength()) == -1) {
    int error = psGetTcpErrno(obj);
    if (info.clientPort == TCP_DEFAULT_CLIENT_PORT || error == EADDRINUSE) {
      trLogPrintf(TRACE_SRC, TR_COMM, "Re-trying bind with any port after finding default port number in-use.\n");
      local.sin_port = 0;
      if (psTcpBind(obj, reinterpret_cast<sockaddr *>(&local), addressLength()) == -1) {
        std::fprintf(stderr, "TCP/IP Acceptor was unable to obtain a port \n");
        trLogPrintf(TRACE_SRC, TR_COMM, "TcpInitInbound(): bind(): errno = %d\n", psGetTcpErrno(obj));
        TcpClose(obj);
        return RC_COMM_FAILURE;
      }
      trLogPrintf(TRACE_SRC, TR_COMM, "Obtained new port number on which to listen.\n");
    } else {
      std::fprintf(stderr, "TCP/IP Acceptor was unable to bind port %hd ", static_cast<short>(info.clientPort));
      std::fprintf(stderr, "to the master socket.\n");
      trLogPrintf(TRACE_SRC, TR_COMM, "TcpInitInbound(): bind(): errno = %d\n", error);
      TcpClose(obj);
      return RC_COMM_FAILURE;
    }
  }
  // Step 4.
  if (psTcpListen(obj, TCP_LISTEN_BACKLOG) == -1) {
    std::printf("Error establishing queue length for TCP/IP acceptor socket.\n");
    trLogPrintf(TRACE_SRC, TR_COMM, "TcpInitInbound(): listen(): errno = %d\n", psGetTcpErrno(obj));
    TcpClose(obj);
    return RC_COMM_FAILURE;
  }
  // Step 5.
  socklen_t length = addressLength();
  if (psTcpGetsockname(obj, reinterpret_cast<sockaddr *>(&local), &length) == -1) {
    trLogPrintf(TRACE_SRC, TR_COMM, "TcpInitInbound(): getsockname(): errno=%d", psGetTcpErrno(obj));
    return 0;
  }
  tcp->port = tcp->routines.pshtons(local.sin_port);
  if (Trace[TR_COMM]) trPrintf(TRACE_SRC, "TCP Driver Ready for connections on Port %hd \n", static_cast<short>(tcp->port));
  return 0;
}

int TcpAcceptInbound(CommObj *obj, CommObj *newObj, int nonBlocking) {
  TcpCommData *listener = tcpData(obj);
  TcpCommData *accepted = tcpData(newObj);
  // Step 1.
  clearFlags(accepted);
  accepted->socket = -1;
  accepted->receiveChunk = receiveChunk();
  setPollDelay(accepted);
  psLoadSocketFunctions(newObj);
  // Step 2.
  bool listenerNonBlocking = nonBlocking == 1 && !testFlagOn(TT_DISABLENONBLOCKING);
  if (listenerNonBlocking) {
    int rc = psTcpSetNonBlocking(obj);
    if (rc != 0) {
      int error = psGetTcpErrno(obj);
      trLogPrintf(TRACE_SRC, TR_COMM, "Error setting socket to be nonblocking: rc %ld\n", static_cast<long>(rc));
      TcpAbort(obj);
      // A listener that is gone gives -50, as its accept would, so that the
      // caller rebuilds it instead of waiting on it again.
      return listenerUnusable(error) ? RC_COMM_FAILURE : rc;
    }
  }
  // Step 3.
  sockaddr_in peer;
  std::memset(&peer, 0, sizeof peer);
  int acceptedSocket = -1;
  SslSocketObj *wrapped = nullptr;
  int rc = acceptConnection(obj, &peer, &acceptedSocket, &wrapped);
  if (rc != 0) return rc;
  // An accepted socket does not take the listener's non-blocking mode on Linux.
  if (listenerNonBlocking) ::fcntl(acceptedSocket, F_SETFL, ::fcntl(acceptedSocket, F_GETFL) | O_NONBLOCK);
  // Step 4.
  accepted->socket = acceptedSocket;
  accepted->securitySocket = wrapped;
  accepted->socketOpen = 1;
  accepted->connected = 1;
  setSendLimit(newObj);
  sendSegmentsAtOnce(newObj);
  rc = allocateBuffers(accepted, commGetCommInfo(obj)->tcp.bufferSize);
  if (rc != 0) {
    TcpClose(newObj);
    return rc;
  }
  accepted->port = listener->routines.pshtons(peer.sin_port);
  return 0;
}

int TcpTerminateInbound(CommObj *obj) { return TcpClose(obj); }

int TcpGetValue(CommObj *obj, uint8_t code, char *text) {
  TcpCommData *tcp = loadedData(obj);
  const TcpCommInfo &info = commGetCommInfo(obj)->tcp;
  switch (code) {
    case TCP_VALUE_CLIENT_ADDRESS: {
      text[0] = '\0';
      if (info.clientAddress[0] == '\0') return 1;
      if (tcp->routines.inetAddr(info.clientAddress) != INADDR_NONE) {
        std::memcpy(text, info.clientAddress, sizeof info.clientAddress);
        return 1;
      }
      in_addr address;
      if (tcp->routines.gethostbyname(nullptr, info.clientAddress, &address.s_addr) != 0) {
        trLogPrintf(TRACE_SRC, TR_COMM, "TcpCSPmtGetClientAddress: Unable to resolve client address.\n");
        return 1;
      }
      std::strcpy(text, tcp->routines.inetNtoa(address));
      return 1;
    }
    case TCP_VALUE_PORT:
      std::memset(text, 0, TCP_VALUE_TEXT_SIZE);
      std::snprintf(text, TCP_VALUE_TEXT_SIZE, "%u", static_cast<unsigned>(tcp->port));
      return 1;
    case TCP_VALUE_PEER_ADDRESS: {
      sockaddr_in peer;
      std::memset(&peer, 0, sizeof peer);
      socklen_t length = addressLength();
      text[0] = '\0';
      if (socketUsable(tcp) && psTcpGetpeername(obj, reinterpret_cast<sockaddr *>(&peer), &length) == 0)
        std::strcpy(text, tcp->routines.inetNtoa(peer.sin_addr));
      return 1;
    }
    default:
      return 0;
  }
}

int TcpGetLastError(CommObj *obj) { return psTcpGetLastError(obj); }
