#include <fcntl.h>
// The TCP/IP method against loopback peers made by each test (127.0.0.1 only).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bigendian.h"
#include "commobj.h"
#include "mempool.h"
#include "session.h"
#include "session_support.h"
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

  // Opens obj to the listener, whose end then sends text: that end's
  // socket, or -1.
  static int openWithPeerSending(CommObj *obj, const LoopbackListener &listener, const std::string &text) {
    if (obj->commOpen(obj) != 0) return -1;
    int peer = listener.accept();
    if (peer >= 0 && ::send(peer, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      ::close(peer);
      return -1;
    }
    return peer;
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

// A send routine that takes at most `most` bytes a call, interrupts or
// would block now and then, and fails with EPIPE once `failAfter` bytes are
// on the wire: what it took is kept as the wire.
struct ScriptedSends {
  size_t most = 0;
  size_t failAfter = SIZE_MAX;
  int interruptEvery = 0;  // every n-th call gives EINTR
  int blockEvery = 0;      // every n-th call gives EAGAIN
  int calls = 0;
  std::vector<unsigned char> wire;
};
ScriptedSends script;
ssize_t scriptedSend(int, const void *data, size_t length, int) {
  ++script.calls;
  if (script.interruptEvery != 0 && script.calls % script.interruptEvery == 0) {
    errno = EINTR;
    return -1;
  }
  if (script.blockEvery != 0 && script.calls % script.blockEvery == 0) {
    errno = EAGAIN;
    return -1;
  }
  if (script.wire.size() >= script.failAfter) {
    errno = EPIPE;
    return -1;
  }
  size_t take = std::min({length, script.most, script.failAfter - script.wire.size()});
  const auto *bytes = static_cast<const unsigned char *>(data);
  script.wire.insert(script.wire.end(), bytes, bytes + take);
  return static_cast<ssize_t>(take);
}
void scriptSends(TcpSocketRoutines *routines) { routines->send = scriptedSend; }

// Writes of several buffers' worth, after a buffered head or none, through
// short, interrupted and blocked sends and a send that fails midway: the
// wire holds the bytes in order, and after a failure the send buffer holds
// exactly the rest of the buffer's worth being sent, what the peer lacks
// of it; the bytes behind it were never taken. A later flush sends what
// the buffer holds.
TEST_F(TcpMethod, WritesLargerThanTheBufferSurviveShortAndFailedSends) {
  struct Case {
    const char *name;
    size_t head;  // bytes written first, left in the buffer
    size_t written;
    size_t most;
    size_t failAfter;
    int interruptEvery;
    int blockEvery;
  };
  const size_t B = 31744;
  const Case cases[] = {
      {"whole sends", 0, 100000, SIZE_MAX, SIZE_MAX, 0, 0},
      {"short sends", 0, 100000, 1000, SIZE_MAX, 0, 0},
      {"interrupted and blocked", 0, 3 * B + 1, 7000, SIZE_MAX, 3, 5},
      {"exactly three buffers", 0, 3 * B, 4096, SIZE_MAX, 0, 0},
      {"head then buffers", 100, 100000, 5000, SIZE_MAX, 0, 0},
      {"fails in the second buffer", 0, 100000, 5000, 40000, 0, 0},
      {"fails at the second buffer's first byte", 0, 100000, 5000, B, 0, 0},
      {"fails at once", 0, 100000, 5000, 0, 0, 0},
      {"head, fails in the second buffer", 100, 100000, 3000, B + 10, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script = ScriptedSends{};
    script.most = c.most;
    script.failAfter = c.failAfter;
    script.interruptEvery = c.interruptEvery;
    script.blockEvery = c.blockEvery;
    replaceRoutines(scriptSends);
    LoopbackListener listener;
    CommObj *obj = make(listener.port());
    ASSERT_EQ(obj->commOpen(obj), 0);
    int peer = listener.accept();
    ASSERT_GE(peer, 0);
    std::vector<unsigned char> data(c.head + c.written);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + i / 509);
    ASSERT_EQ(obj->commWrite(obj, data.data(), static_cast<uint32_t>(c.head)), 0);
    int rc = obj->commWrite(obj, data.data() + c.head, static_cast<uint32_t>(c.written));
    TcpCommData *tcp = tcpData(obj);
    size_t total = data.size();
    // The buffer's worth a send was working on when it stopped.
    size_t end = c.failAfter < total ? (c.failAfter / B + 1) * B : (total - 1) / B * B;
    if (c.failAfter < total) {
      EXPECT_EQ(rc, RC_COMM_FAILURE);
      ASSERT_EQ(script.wire.size(), c.failAfter);
    } else {
      EXPECT_EQ(rc, 0);
      ASSERT_EQ(script.wire.size(), end) << "a buffer's worth leaves once bytes follow it";
    }
    EXPECT_TRUE(std::equal(script.wire.begin(), script.wire.end(), data.begin()));
    ASSERT_EQ(script.wire.size() + tcp->fillPosition, std::min(end + (c.failAfter < total ? 0 : B), total));
    EXPECT_EQ(std::memcmp(tcp->sendBuffer, data.data() + script.wire.size(), tcp->fillPosition), 0);
    script.failAfter = SIZE_MAX;
    EXPECT_EQ(obj->commFlush(obj), 0);
    EXPECT_EQ(tcp->fillPosition, 0u);
    EXPECT_TRUE(std::equal(script.wire.begin(), script.wire.end(), data.begin()));
    ::close(peer);
    obj->commClose(obj);
  }
}

// A peer that goes away while large writes are under way: the write fails
// with the send failure, neither killing the process nor waiting on.
TEST_F(TcpMethod, WritesToAPeerThatClosedFail) {
  LoopbackListener listener;
  CommObj *obj = make(listener.port());
  ASSERT_EQ(obj->commOpen(obj), 0);
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  std::vector<unsigned char> data(1 << 20, 0x5A);
  ::close(peer);
  int rc = 0;
  auto started = Clock::now();
  for (int i = 0; i < 64 && rc == 0; ++i) rc = obj->commWrite(obj, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(rc, RC_COMM_FAILURE);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_LE(tcpData(obj)->fillPosition, 31744u);
  obj->commClose(obj);
}

TEST_F(TcpMethod, ReadDeliversExactlyTheLengthAskedInChunks) {
  LoopbackListener listener;
  CommObj *obj = make(listener.port());
  int peer = openWithPeerSending(obj, listener, "abcdefghij");
  ASSERT_GE(peer, 0);
  tcpData(obj)->receiveChunk = 3;
  char first[8] = {};
  EXPECT_EQ(TcpRead(obj, reinterpret_cast<unsigned char *>(first), 7), 0);
  EXPECT_STREQ(first, "abcdefg");
  char rest[4] = {};
  EXPECT_EQ(TcpRead(obj, reinterpret_cast<unsigned char *>(rest), 3), 0);
  EXPECT_STREQ(rest, "hij");
  ::close(peer);
  obj->commClose(obj);
}

// A read the read-ahead can answer whole still sends the bytes waiting to
// be sent before it returns, gives 104 once the connection is shut down,
// and is traced when communication tracing is on.
TEST_F(TcpMethod, AReadFromHeldBytesKeepsFlushClosedAndTrace) {
  const struct {
    const char *name;
    const char *pending;  // written before the read, or nullptr
    bool shutDown;
    bool traced;
    int rc;
  } cases[] = {
      {"held bytes alone", nullptr, false, false, 0},
      {"a request waits to be sent", "req", false, false, 0},
      {"the connection was shut down", nullptr, true, false, RC_COMM_CLOSED},
      {"a request waits on a shut connection", "req", true, false, RC_COMM_CLOSED},
      {"communication is traced", nullptr, false, true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackListener listener;
    CommObj *obj = make(listener.port());
    int peer = openWithPeerSending(obj, listener, "abcdefghij");
    ASSERT_GE(peer, 0);
    char first[4] = {};
    ASSERT_EQ(TcpRead(obj, reinterpret_cast<unsigned char *>(first), 3), 0);
    ASSERT_EQ(tcpData(obj)->receiveEnd - tcpData(obj)->receiveStart, 7u) << "the rest is held";
    if (c.pending != nullptr) {
      auto length = static_cast<uint32_t>(std::strlen(c.pending));
      ASSERT_EQ(obj->commWrite(obj, reinterpret_cast<const unsigned char *>(c.pending), length), 0);
    }
    if (c.shutDown) psTcpShutDown(obj);
    CapturedStream capture;
    MessageRepository messages;  // the texts of the traced messages
    if (c.traced) {
      traceTo(capture.stream());
      Trace[TR_COMM] = 1;
    }
    char next[4] = {};
    int rc = TcpRead(obj, reinterpret_cast<unsigned char *>(next), 3);
    Trace[TR_COMM] = 0;
    traceTo(nullptr);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_STREQ(next, "def");
    }
    if (c.pending != nullptr && !c.shutDown) {
      char seen[8] = {};
      pollfd ready = {peer, POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 2000), 1) << "the request was not sent";
      EXPECT_EQ(::recv(peer, seen, sizeof seen - 1, 0), 3);
      EXPECT_STREQ(seen, c.pending);
      EXPECT_EQ(tcpData(obj)->fillPosition, 0u);
    }
    if (c.traced) {
      EXPECT_NE(capture.text().find("TcpRead: reading 3 bytes."), std::string::npos);
    }
    ::close(peer);
    obj->commClose(obj);
  }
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
  // The recovery's timer counts whole seconds of the clock: its ten seconds
  // end anywhere after nine.
  EXPECT_GE(waited, std::chrono::seconds(9));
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


// ---- Verbs through the read-ahead ------------------------------------------------------

using Bytes = std::vector<unsigned char>;

// A verb of the given total length: the short form up to 0xffff bytes, else
// the extended one; its data count up from the header.
Bytes verbOfLength(uint32_t length, uint8_t code) {
  bool extended = length > 0xffff;
  Bytes verb(length);
  if (extended) {
    verb[2] = 8;
    SetFour(verb.data() + 4, code);
    SetFour(verb.data() + 8, length);
  } else {
    SetTwo(verb.data(), static_cast<uint16_t>(length));
    verb[2] = code;
  }
  verb[3] = 0xA5;
  uint32_t header = extended ? 12 : 4;
  for (uint32_t i = header; i < length; ++i) verb[i] = static_cast<unsigned char>(i * 7 + code);
  return verb;
}

Bytes extendedVerb(uint32_t length, uint8_t code) {
  Bytes verb = verbOfLength(length < 12 ? 12 : length, code);
  if (verb[2] == 8) return verb;
  verb[0] = 0;
  verb[1] = 0;
  verb[2] = 8;
  SetFour(verb.data() + 4, code);
  SetFour(verb.data() + 8, static_cast<uint32_t>(verb.size()));
  return verb;
}

int countedReceives;
ssize_t countingRecv(int socket, void *buffer, size_t length, int flags) {
  ++countedReceives;
  return ::recv(socket, buffer, length, flags);
}

// A signed-on session whose connection ends at a socket of the test's own,
// so that the test decides how the bytes of each verb arrive.
class SessionReadAhead : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    countedReceives = 0;
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
    if (sess_ != nullptr) delete_SessionObject(sess_);
    tcpSetSocketRoutinesForTest(nullptr);
    SessionTestBase::TearDown();
  }

  void connect(bool largeBuffers = false) {
    options_ = sessionOptions(listener_.port(), largeBuffers);
    sess_ = new_SessionObject(options_.get());
    ASSERT_NE(sess_, nullptr);
    sess_->sessFillSCBstartUp(sess_, "127.0.0.1", listener_.port(), "NODE", COMM_METHOD_TCPIP,
                              largeBuffers ? bTrue : bFalse, "");
    ASSERT_EQ(sess_->sessInit(sess_), 0);
    CommObj *comm = sess_->sessGetCommt(sess_);
    ASSERT_EQ(comm->commOpen(comm), 0);
    sess_->scb->state = sSignedOn;
    peer_ = listener_.accept();
    ASSERT_GE(peer_, 0);
    int on = 1;
    setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  void countReceives() { tcpData(sess_->sessGetCommt(sess_))->routines.recv = countingRecv; }

  void send(const unsigned char *data, size_t length) {
    size_t done = 0;
    while (done < length) {
      ssize_t count = ::send(peer_, data + done, length - done, MSG_NOSIGNAL);
      ASSERT_GT(count, 0);
      done += static_cast<size_t>(count);
    }
  }

  // The next verb as the session received it, or its failure's code.
  int receive(Bytes *verb) {
    unsigned char *buffer = sess_->sessGetBufferP(sess_);
    int rc = sess_->sessRecvVerb(sess_, buffer, sessGetBufferSize(sess_));
    if (rc == 0) {
      uint32_t length = buffer[2] == 8 ? GetFour(buffer + 8) : GetTwo(buffer);
      verb->assign(buffer, buffer + length);
    }
    return rc;
  }

  // Sends the stream in the pieces its cut points give, each a moment after
  // the one before, while the session receives the expected verbs.
  void expectVerbsThroughPieces(const std::vector<Bytes> &verbs, const std::vector<size_t> &cuts) {
    Bytes stream;
    for (const Bytes &verb : verbs) stream.insert(stream.end(), verb.begin(), verb.end());
    std::vector<Bytes> received(verbs.size());
    std::vector<int> codes(verbs.size(), -1);
    std::thread client([&] {
      for (size_t i = 0; i < verbs.size(); ++i) {
        codes[i] = receive(&received[i]);
        if (codes[i] != 0) break;
      }
    });
    size_t start = 0;
    for (size_t cut : cuts) {
      send(stream.data() + start, cut - start);
      start = cut;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    send(stream.data() + start, stream.size() - start);
    client.join();
    for (size_t i = 0; i < verbs.size(); ++i) {
      EXPECT_EQ(codes[i], 0) << "verb " << i;
      EXPECT_TRUE(received[i] == verbs[i]) << "verb " << i;
    }
  }

  // Closes the peer's end at once with a reset.
  void resetPeer() {
    linger abortive = {1, 0};
    setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(peer_);
    peer_ = -1;
  }

  LoopbackListener listener_;
  std::unique_ptr<clientOptions> options_;
  Sess_o *sess_ = nullptr;
  int peer_ = -1;
};

// A short verb, an extended one with data and a bare short header, cut in
// two at every byte of the stream, then sent one byte at a time.
TEST_F(SessionReadAhead, VerbsCutAtEveryByteArriveWhole) {
  connect();
  const std::vector<Bytes> verbs = {verbOfLength(9, 0x51), extendedVerb(23, 0x07), verbOfLength(4, 24)};
  size_t total = 0;
  for (const Bytes &verb : verbs) total += verb.size();
  for (size_t cut = 1; cut < total; ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    expectVerbsThroughPieces(verbs, {cut});
  }
  std::vector<size_t> everyByte;
  for (size_t cut = 1; cut < total; ++cut) everyByte.push_back(cut);
  SCOPED_TRACE("one byte at a time");
  expectVerbsThroughPieces(verbs, everyByte);
}

// Verbs that one send delivers together take far fewer receives than verbs.
TEST_F(SessionReadAhead, ManyVerbsInOneSendComeFromFewReceives) {
  connect();
  countReceives();
  std::vector<Bytes> verbs;
  Bytes stream;
  for (int i = 0; i < 200; ++i) {
    verbs.push_back(i % 3 == 0 ? extendedVerb(12 + i, 0x07) : verbOfLength(4 + i, 0x0d));
    stream.insert(stream.end(), verbs.back().begin(), verbs.back().end());
  }
  send(stream.data(), stream.size());
  for (size_t i = 0; i < verbs.size(); ++i) {
    Bytes verb;
    ASSERT_EQ(receive(&verb), 0) << "verb " << i;
    ASSERT_TRUE(verb == verbs[i]) << "verb " << i;
  }
  EXPECT_LE(countedReceives, 10) << stream.size() << " bytes in " << verbs.size() << " verbs";
}

// Verbs about the size of the read-ahead: one byte short of it, exactly it
// and one beyond, each followed by a small verb; and a stream that fills the
// read-ahead exactly before the next verb begins.
TEST_F(SessionReadAhead, VerbsOfTheReadAheadsSizeArriveWhole) {
  connect(true);
  const uint32_t size = TCP_READ_AHEAD_SIZE;
  for (uint32_t length : {size - 1, size, size + 1, size + 12, 3 * size + 5}) {
    SCOPED_TRACE("verb of " + std::to_string(length) + " bytes");
    expectVerbsThroughPieces({extendedVerb(length, 0x07), verbOfLength(6, 0x0d)}, {});
    expectVerbsThroughPieces({verbOfLength(5, 0x0d), extendedVerb(length, 0x07), verbOfLength(6, 0x0d)}, {7});
  }
  SCOPED_TRACE("a stream that fills the read-ahead exactly");
  Bytes first = extendedVerb(size - 100, 0x07);
  expectVerbsThroughPieces({first, verbOfLength(100, 0x0d), extendedVerb(40, 0x07)}, {});
}

// A connection lost part-way through a verb fails the receive and closes
// the session, whether the bytes missing are of the header or of the body;
// the verbs before it are delivered.
TEST_F(SessionReadAhead, ConnectionLostMidVerbFailsTheReceive) {
  struct Case {
    const char *where;
    size_t sent;  // bytes of the cut verb that arrive
    bool extended;
  } cases[] = {
      {"in the short header", 2, false}, {"after four bytes of an extended header", 4, true},
      {"in the extended header", 9, true}, {"in the body", 20, false},
      {"in the extended body", 30, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    connect();
    Bytes before = verbOfLength(10, 0x51);
    Bytes cut = c.extended ? extendedVerb(60, 0x07) : verbOfLength(60, 0x0d);
    Bytes stream = before;
    stream.insert(stream.end(), cut.begin(), cut.begin() + static_cast<long>(c.sent));
    send(stream.data(), stream.size());
    Bytes verb;
    ASSERT_EQ(receive(&verb), 0);
    EXPECT_TRUE(verb == before);
    resetPeer();
    EXPECT_EQ(receive(&verb), RC_COMM_FAILURE);
    EXPECT_TRUE(sess_->sessIsInit(sess_));
    EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_CONNECTION_ERROR), 1);
    delete_SessionObject(sess_);
    sess_ = nullptr;
  }
}

// The read-ahead holds bytes a read did not ask for; a read of what is
// available hands them out before the socket is asked again.
TEST_F(TcpMethod, ReadAvailableHandsOutHeldBytesFirst) {
  LoopbackListener listener;
  CommObj *obj = make(listener.port());
  int peer = openWithPeerSending(obj, listener, "abcdefghij");
  ASSERT_GE(peer, 0);
  char first[4] = {};
  ASSERT_EQ(TcpRead(obj, reinterpret_cast<unsigned char *>(first), 3), 0);
  EXPECT_STREQ(first, "abc");
  char rest[16] = {};
  int error = -1;
  int count = obj->commReadAvailable(obj, reinterpret_cast<unsigned char *>(rest), sizeof rest - 1, &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(count, 7);
  EXPECT_STREQ(rest, "defghij");
  ::close(peer);
  obj->commClose(obj);
  EXPECT_EQ(tcpData(obj)->receiveBuffer, nullptr);
}

}  // namespace
