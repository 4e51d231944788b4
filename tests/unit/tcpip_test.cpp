#include <fcntl.h>
// The TCP/IP method against loopback peers made by each test (127.0.0.1 only).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commobj.h"
#include "mempool.h"
#include "support.h"
#include "tcpip.h"
#include "trace.h"

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

uint16_t boundPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length);
  return ntohs(address.sin_port);
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
class LoopbackListener {
 public:
  LoopbackListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket_, 4), 0);
  }
  ~LoopbackListener() { ::close(socket_); }
  LoopbackListener(const LoopbackListener &) = delete;
  LoopbackListener &operator=(const LoopbackListener &) = delete;

  uint16_t port() const { return boundPort(socket_); }

  // The next connection, or -1 after five seconds.
  int accept() const {
    pollfd descriptor = {socket_, POLLIN, 0};
    if (::poll(&descriptor, 1, 5000) != 1) return -1;
    return ::accept(socket_, nullptr, nullptr);
  }

 private:
  int socket_;
};

// Reads up to length bytes within five seconds.
size_t receiveAll(int socket, unsigned char *buffer, size_t length) {
  size_t done = 0;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (done < length && Clock::now() < deadline) {
    pollfd descriptor = {socket, POLLIN, 0};
    if (::poll(&descriptor, 1, 100) != 1) continue;
    ssize_t count = ::recv(socket, buffer + done, length - done, 0);
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  return done;
}

// A port on 127.0.0.1 that nobody listens on.
uint16_t refusingPort() {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
  uint16_t port = boundPort(socket);
  ::close(socket);
  return port;
}

int connectCalls;
int refusalsLeft;
int countingConnect(int socket, const sockaddr *address, socklen_t length) {
  ++connectCalls;
  if (refusalsLeft > 0) {
    --refusalsLeft;
    errno = ECONNREFUSED;
    return -1;
  }
  return ::connect(socket, address, length);
}

int hostLookups;
std::string lastLookup;
int failingLookup(void *, const char *name, void *) {
  ++hostLookups;
  lastLookup = name;
  return -1;
}

class TcpMethod : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    pool_ = mpCreate(16);
    ASSERT_GT(pool_, 0);
    connectCalls = 0;
    refusalsLeft = 0;
    hostLookups = 0;
  }
  void TearDown() override {
    tcpSetSocketRoutinesForTest(nullptr);
    mpDestroyAll();
  }

  CommObj *make(uint16_t port, uint32_t bufferSize = 31744) {
    CommObj *obj = commNewCommMethod(pool_, nullptr);
    EXPECT_NE(obj, nullptr);
    EXPECT_EQ(commLoad(obj, 1), 0);
    TcpCommInfo &info = commGetCommInfo(obj)->tcp;
    info.port = port;
    std::strcpy(info.serverAddress, "127.0.0.1");
    info.windowSize = 32768;
    info.bufferSize = bufferSize;
    return obj;
  }

  // Installs the platform routines with some replaced.
  void replaceRoutines(void (*change)(TcpSocketRoutines *)) {
    CommObj *scratch = commNewCommMethod(pool_, nullptr);
    psLoadSocketFunctions(scratch);
    routines_ = tcpData(scratch)->routines;
    change(&routines_);
    tcpSetSocketRoutinesForTest(&routines_);
  }

  int pool_ = 0;
  TcpSocketRoutines routines_{};
};

void countConnects(TcpSocketRoutines *routines) { routines->connect = countingConnect; }

TEST_F(TcpMethod, FiveRefusalsFailAfterExactlyFiveConnects) {
  replaceRoutines(countConnects);
  CommObj *obj = make(refusingPort());
  auto start = Clock::now();
  EXPECT_EQ(obj->commOpen(obj), RC_COMM_FAILURE);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "no pause between attempts";
  EXPECT_EQ(connectCalls, 5);
  EXPECT_EQ(TcpGetLastError(obj), ECONNREFUSED);
  EXPECT_EQ(tcpData(obj)->socket, -1);
  EXPECT_EQ(tcpData(obj)->sendBuffer, nullptr);
}

TEST_F(TcpMethod, RefusalsThenAcceptanceConnect) {
  LoopbackListener listener;
  replaceRoutines(countConnects);
  refusalsLeft = 3;
  CommObj *obj = make(listener.port());
  EXPECT_EQ(obj->commOpen(obj), 0);
  EXPECT_EQ(connectCalls, 4);
  EXPECT_EQ(tcpData(obj)->connected, 1u);
  int peer = listener.accept();
  EXPECT_GE(peer, 0);
  ::close(peer);
  EXPECT_EQ(obj->commClose(obj), 0);
}

// A failed non-blocking connect also makes the socket writable; its pending
// error decides, so refusals still take the retry rule.
TEST_F(TcpMethod, NonBlockingRefusalsAreRetried) {
  replaceRoutines(countConnects);
  cliType_t saved = optClientKind;
  optClientKind = ctGUIBackup;
  CommObj *obj = make(refusingPort());
  int rc = obj->commOpen(obj);
  optClientKind = saved;
  EXPECT_EQ(rc, RC_COMM_FAILURE);
  EXPECT_EQ(connectCalls, 5);
  EXPECT_EQ(TcpGetLastError(obj), ECONNREFUSED);
}

void failLookups(TcpSocketRoutines *routines) { routines->gethostbyname = failingLookup; }

TEST_F(TcpMethod, AllOnesAddressGoesToNameResolution) {
  replaceRoutines(failLookups);
  CommObj *obj = make(refusingPort());
  std::strcpy(commGetCommInfo(obj)->tcp.serverAddress, "255.255.255.255");
  EXPECT_EQ(obj->commOpen(obj), RC_COMM_HOST_UNKNOWN);
  EXPECT_EQ(hostLookups, 1);
  EXPECT_EQ(lastLookup, "255.255.255.255");
  EXPECT_EQ(tcpData(obj)->sendBuffer, nullptr);
}

TEST_F(TcpMethod, UngrantableWindowFallsBackAndNextOpenTriesAgain) {
  LoopbackListener listener;
  CommObj *obj = make(listener.port());
  CapturedStream capture;
  traceTo(capture.stream());
  Trace[TR_COMM] = 1;
  commGetCommInfo(obj)->tcp.windowSize = 0x7fffffff;
  int rc = obj->commOpen(obj);
  Trace[TR_COMM] = 0;
  traceTo(nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(commGetCommInfo(obj)->tcp.windowSize, 32768u);
  int size = 0;
  socklen_t length = sizeof size;
  getsockopt(tcpData(obj)->socket, SOL_SOCKET, SO_RCVBUF, &size, &length);
  EXPECT_GE(size, 32768);
  EXPECT_LT(size, 0x7fffffff);
  EXPECT_NE(fcntl(tcpData(obj)->socket, F_GETFD) & FD_CLOEXEC, 0) << "the session socket is not inherited";
  EXPECT_NE(capture.text().find("The TCP window size defined to ZEMO is not supported"), std::string::npos);
  obj->commClose(obj);
}

TEST_F(TcpMethod, WritesFillTheBufferAndAReadFlushesItFirst) {
  LoopbackListener listener;
  CommObj *obj = make(listener.port(), 16);
  ASSERT_EQ(obj->commOpen(obj), 0);
  int peer = listener.accept();
  ASSERT_GE(peer, 0);

  unsigned char request[40];
  for (int i = 0; i < 40; ++i) request[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(obj->commWrite(obj, request, sizeof request), 0);
  EXPECT_EQ(tcpData(obj)->fillPosition, 8u) << "two full buffers left, the rest stays";

  size_t received = 0;
  unsigned char seen[40] = {};
  std::thread server([&] {
    received = receiveAll(peer, seen, sizeof seen);
    ::send(peer, "ok", 2, 0);
  });
  unsigned char reply[2] = {};
  EXPECT_EQ(obj->commRead(obj, reply, 2), 0);
  server.join();
  EXPECT_EQ(received, sizeof request);
  EXPECT_EQ(std::memcmp(seen, request, sizeof request), 0);
  EXPECT_EQ(std::memcmp(reply, "ok", 2), 0);
  EXPECT_EQ(tcpData(obj)->fillPosition, 0u);
  ::close(peer);
  obj->commClose(obj);
}

bool noDelay(int socket) {
  int on = 0;
  socklen_t length = sizeof on;
  return getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

std::vector<size_t> sendLengths;
ssize_t recordingSend(int socket, const void *data, size_t length, int flags) {
  sendLengths.push_back(length);
  return ::send(socket, data, length, flags);
}
void recordSends(TcpSocketRoutines *routines) { routines->send = recordingSend; }

// No single send is larger than half the socket's send buffer (what the
// kernel can queue at once), whatever TCPBUFFSIZE is, and Nagle's algorithm
// is off: either would stall a flush on the receiver's delayed ACK. The bytes
// arrive whole and in order.
TEST_F(TcpMethod, FlushSplitsSendsToWhatTheSocketCanQueue) {
  struct Case {
    uint32_t bufferSize;
    size_t written;
  };
  const Case cases[] = {{31744, 65548}, {65536, 65548}, {262144, 300000}, {16, 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bufferSize);
    sendLengths.clear();
    replaceRoutines(recordSends);
    LoopbackListener listener;
    CommObj *obj = make(listener.port(), c.bufferSize);
    ASSERT_EQ(obj->commOpen(obj), 0);
    int peer = listener.accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(noDelay(tcpData(obj)->socket)) << "the last segment of a flush waits for no ACK";
    int queued = 0;
    socklen_t length = sizeof queued;
    getsockopt(tcpData(obj)->socket, SOL_SOCKET, SO_SNDBUF, &queued, &length);
    std::vector<unsigned char> data(c.written);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    std::vector<unsigned char> seen(c.written);
    size_t received = 0;
    std::thread server([&] { received = receiveAll(peer, seen.data(), seen.size()); });
    EXPECT_EQ(obj->commWrite(obj, data.data(), static_cast<uint32_t>(data.size())), 0);
    EXPECT_EQ(obj->commFlush(obj), 0);
    server.join();
    EXPECT_EQ(received, data.size());
    EXPECT_TRUE(seen == data);
    ASSERT_FALSE(sendLengths.empty());
    for (size_t sent : sendLengths) {
      EXPECT_LE(sent, static_cast<size_t>(queued) / 2);
      EXPECT_LE(sent, c.bufferSize);
    }
    // The default buffer fits the limit: one send per full buffer, as before.
    if (c.bufferSize == 31744) {
      EXPECT_EQ(sendLengths.front(), 31744u);
    }
    ::close(peer);
    obj->commClose(obj);
  }
}

TEST_F(TcpMethod, ReadDeliversExactlyTheLengthAskedInChunks) {
  LoopbackListener listener;
  CommObj *obj = make(listener.port());
  ASSERT_EQ(obj->commOpen(obj), 0);
  tcpData(obj)->receiveChunk = 3;
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::send(peer, "abcdefghij", 10, 0), 10);
  char first[8] = {};
  EXPECT_EQ(TcpRead(obj, reinterpret_cast<unsigned char *>(first), 7), 0);
  EXPECT_STREQ(first, "abcdefg");
  char rest[4] = {};
  EXPECT_EQ(TcpRead(obj, reinterpret_cast<unsigned char *>(rest), 3), 0);
  EXPECT_STREQ(rest, "hij");
  ::close(peer);
  obj->commClose(obj);
}

TEST_F(TcpMethod, PeerFinFailsTheReadAfterTheRecoveryWait) {
  LoopbackListener listener;
  CommObj *obj = make(listener.port());
  ASSERT_EQ(obj->commOpen(obj), 0);
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  ::close(peer);
  unsigned char buffer[4];
  auto start = Clock::now();
  EXPECT_EQ(obj->commRead(obj, buffer, sizeof buffer), RC_COMM_FAILURE);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::seconds(15));
  obj->commClose(obj);
}

TEST_F(TcpMethod, PeerResetFailsTheReadAtOnce) {
  LoopbackListener listener;
  CommObj *obj = make(listener.port());
  ASSERT_EQ(obj->commOpen(obj), 0);
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  linger abortive = {1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(peer);
  unsigned char buffer[4];
  auto start = Clock::now();
  EXPECT_EQ(obj->commRead(obj, buffer, sizeof buffer), RC_COMM_FAILURE);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(TcpGetLastError(obj), ECONNRESET);
  obj->commClose(obj);
}

TEST_F(TcpMethod, TransfersAfterAShutdownGiveClosed) {
  LoopbackListener listener;
  CommObj *obj = make(listener.port());
  ASSERT_EQ(obj->commOpen(obj), 0);
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(obj->commWrite(obj, reinterpret_cast<const unsigned char *>("x"), 1), 0);
  psTcpShutDown(obj);
  EXPECT_EQ(obj->commFlush(obj), RC_COMM_CLOSED);
  ::close(peer);
  obj->commClose(obj);
}

// A loaded object that was never opened has a zero-filled state; transfers
// fail instead of touching descriptor 0 or looping on an empty buffer.
TEST_F(TcpMethod, TransfersOnAnUnopenedObjectFail) {
  CommObj *obj = make(0);
  unsigned char buffer[4] = {};
  EXPECT_EQ(obj->commWrite(obj, buffer, sizeof buffer), RC_COMM_FAILURE);
  EXPECT_EQ(obj->commRead(obj, buffer, sizeof buffer), RC_COMM_FAILURE);
  EXPECT_EQ(TcpGetLastError(obj), ENOTCONN);
  EXPECT_EQ(obj->commFlush(obj), 0);
  EXPECT_EQ(obj->commClose(obj), 0);
}

TEST_F(TcpMethod, InboundFallsBackToASystemPortWhenTheDefaultIsBusy) {
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(TCP_DEFAULT_CLIENT_PORT);
  // When the bind fails, something else holds the port: it is busy either way.
  if (::bind(busy, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) ::listen(busy, 1);

  CommObj *listenerObj = make(0);
  commGetCommInfo(listenerObj)->tcp.clientPort = TCP_DEFAULT_CLIENT_PORT;
  ASSERT_EQ(listenerObj->commInitInbound(listenerObj), 0);
  char text[TCP_VALUE_TEXT_SIZE];
  ASSERT_EQ(listenerObj->commGetValue(listenerObj, TCP_VALUE_PORT, text), 1);
  uint16_t port = boundPort(tcpData(listenerObj)->socket);
  EXPECT_NE(port, TCP_DEFAULT_CLIENT_PORT);
  EXPECT_EQ(std::string(text), std::to_string(port));

  // The server's connection is accepted into a second object.
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target = loopback(port);
  ASSERT_EQ(::connect(server, reinterpret_cast<sockaddr *>(&target), sizeof target), 0);
  CommObj *inbound = commNewCommMethod(pool_, nullptr);
  ASSERT_EQ(commLoad(inbound, 1), 0);
  ASSERT_EQ(listenerObj->commAcceptInbound(listenerObj, inbound, 0), 0);
  EXPECT_EQ(tcpData(inbound)->connected, 1u);
  EXPECT_EQ(tcpData(inbound)->port, boundPort(server));
  // Neither socket passes into the programs the client starts.
  EXPECT_NE(fcntl(tcpData(inbound)->socket, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(tcpData(listenerObj)->socket, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(noDelay(tcpData(inbound)->socket)) << "an accepted connection sends its flushes at once too";
  ASSERT_EQ(inbound->commGetValue(inbound, TCP_VALUE_PEER_ADDRESS, text), 1);
  EXPECT_STREQ(text, "127.0.0.1");
  ASSERT_EQ(inbound->commWrite(inbound, reinterpret_cast<const unsigned char *>("hi"), 2), 0);
  ASSERT_EQ(inbound->commFlush(inbound), 0);
  unsigned char seen[2] = {};
  EXPECT_EQ(receiveAll(server, seen, 2), 2u);

  inbound->commClose(inbound);
  EXPECT_EQ(listenerObj->commTerminateInbound(listenerObj), 0);
  EXPECT_EQ(tcpData(listenerObj)->socket, -1);
  ::close(server);
  ::close(busy);
}

TEST_F(TcpMethod, AcceptOnAnUnusableListenerEndsTheWait) {
  CommObj *listenerObj = make(0);
  psLoadSocketFunctions(listenerObj);
  tcpData(listenerObj)->socket = ::socket(AF_INET, SOCK_STREAM, 0);  // never listening: EINVAL
  tcpData(listenerObj)->socketOpen = 1;
  CommObj *inbound = commNewCommMethod(pool_, nullptr);
  EXPECT_EQ(TcpAcceptInbound(listenerObj, inbound, 0), RC_COMM_FAILURE);
  EXPECT_EQ(TcpGetLastError(listenerObj), EINVAL);
  TcpClose(listenerObj);
}

TEST_F(TcpMethod, GetValueGivesClientAddressText) {
  CommObj *obj = make(0);
  struct Case {
    const char *configured;
    const char *expected;
  } cases[] = {{"", ""}, {"10.1.2.3", "10.1.2.3"}, {"localhost", "127.0.0.1"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.configured);
    std::strcpy(commGetCommInfo(obj)->tcp.clientAddress, c.configured);
    char text[OPT_NAME_SIZE] = "junk";
    EXPECT_EQ(TcpGetValue(obj, TCP_VALUE_CLIENT_ADDRESS, text), 1);
    EXPECT_STREQ(text, c.expected);
  }
  char text[TCP_VALUE_TEXT_SIZE];
  EXPECT_EQ(TcpGetValue(obj, 4, text), 0);
}

TEST(TcpSocketLayer, SwapsPortBytesAndChoosesNonBlockingByProgramKind) {
  EXPECT_EQ(pshtons(0x1234), 0x3412);
  EXPECT_EQ(psUseNonBlockingSockets(1), 1);
  cliType_t saved = optClientKind;
  for (cliType_t kind : {ctCLBackup, ctGUIBackup, ctGUIAdmin, ctGUISched, ctCLAPI}) {
    optClientKind = kind;
    EXPECT_EQ(psUseNonBlockingSockets(0), kind >= ctGUIBackup && kind <= ctGUISched ? 1 : 0) << kind;
  }
  optClientKind = saved;
}

}  // namespace
