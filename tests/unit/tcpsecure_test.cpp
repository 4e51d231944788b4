// The socket wrappers of the TCP/IP method and its security-layer variant,
// whose toolkit this platform does not have.
#include "tcpsecure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "commobj.h"
#include "mem.h"
#include "mempool.h"
#include "options.h"
#include "support.h"
#include "tcpip.h"
#include "trace.h"

namespace {

class SecurityLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    pool_ = mpCreate(16);
    ASSERT_GT(pool_, 0);
    std::memcpy(savedTrace_, Trace, sizeof Trace);
  }
  void TearDown() override {
    traceTo(nullptr);
    std::memcpy(Trace, savedTrace_, sizeof Trace);
    mpDestroyAll();
  }

  // A loaded TCP/IP object whose socket is the given descriptor.
  CommObj *objectOn(int socket, int method) {
    CommObj *obj = commNewCommMethod(pool_, nullptr);
    EXPECT_NE(obj, nullptr);
    EXPECT_EQ(commLoad(obj, COMM_METHOD_TCPIP), 0);
    psLoadSocketFunctions(obj);
    tcpData(obj)->socket = socket;
    tcpData(obj)->socketOpen = 1;
    obj->method = method;  // the loader refuses method 13: set as the object would carry it
    return obj;
  }

  // A listening socket on the loopback address; address receives its port.
  static int loopbackListener(sockaddr_in *address) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof *address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(address), length) != 0 || ::listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(address), &length) != 0)
      ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
    return listener;
  }

  // The object as connected, with a send buffer holding the bytes "verb".
  static void connectedWithVerbBuffered(CommObj *obj) {
    TcpCommData *tcp = tcpData(obj);
    tcp->connected = 1;
    tcp->sendBuffer = static_cast<unsigned char *>(KVO_MALLOC(64));
    ASSERT_NE(tcp->sendBuffer, nullptr);
    tcp->sendBufferSize = 64;
    ASSERT_EQ(TcpWrite(obj, reinterpret_cast<const unsigned char *>("verb"), 4), 0);
  }

  int pool_ = 0;
  unsigned char savedTrace_[sizeof Trace];
};

TEST_F(SecurityLayer, GlobalObjectCannotStartAndSaysWhichKeyringItWanted) {
  CapturedStream capture;
  traceTo(capture.stream());
  Trace[TR_COMM] = 1;
  optionObject *options = new_optionObject(ctCLBackup, nullptr);
  ASSERT_NE(options, nullptr);
  optionObject *savedOptions = optionObjectP;
  optionObjectP = options;
  for (const char *directory : {"/opt/zemo", "/opt/zemo/"}) {
    SCOPED_TRACE(directory);
    std::strcpy(options->options->kv_dir, directory);
    EXPECT_EQ(new_SslGlobalObj(), nullptr);
  }
  optionObjectP = savedOptions;
  delete_optionObject(options);
  std::string text = capture.text();
  EXPECT_NE(text.find("new_SslGlobalObj(): Using keyring file '/opt/zemo/certkey.kyr'.\n"), std::string::npos);
  EXPECT_NE(text.find("An error occurred while processing keyring file '/opt/zemo/certkey.kyr'. RC = -1\n"),
            std::string::npos);
  EXPECT_EQ(text.find("/opt/zemo//"), std::string::npos);
  EXPECT_EQ(kvoCheckMemory(), 0);
  delete_SslGlobalObj(nullptr);
}

TEST_F(SecurityLayer, MethodCannotStartWithoutTheToolkit) {
  EXPECT_EQ(TcpInit(COMM_METHOD_SECURE_TCPIP), RC_COMM_FAILURE);
  EXPECT_EQ(TcpEnd(COMM_METHOD_SECURE_TCPIP), 0);
  EXPECT_EQ(TcpInit(COMM_METHOD_TCPIP), 0);
}

TEST_F(SecurityLayer, ToolkitConnectionsAreRefusedAndFailedTransfersLogged) {
  EXPECT_EQ(new_SslSocketObj(5, SslRecvCallback, SslSendCallback), nullptr);

  // A connection object made by hand: its routines reach the toolkit, which fails.
  CapturedStream capture;
  traceTo(capture.stream());
  Trace[TR_COMM] = 1;
  SslSocketObj connection{};
  connection.read = sslSocketRecv;
  connection.write = sslSocketSend;
  char buffer[8] = "abc";
  EXPECT_EQ(connection.read(&connection, buffer, 8), RC_COMM_FAILURE);
  EXPECT_EQ(connection.write(&connection, buffer, 3), RC_COMM_FAILURE);
  std::string text = capture.text();
  EXPECT_NE(text.find("sslSocketRead(): Error -1 reading data.\n"), std::string::npos);
  EXPECT_NE(text.find("sslSocketWrite(): Error -1 writing data.\n"), std::string::npos);
}

TEST_F(SecurityLayer, ToolkitCallbacksArePlainTransfersThatNeverRaiseSigpipe) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  char data[] = "verb";
  EXPECT_EQ(SslSendCallback(pair[0], data, 4), 4);
  char seen[8] = {};
  EXPECT_EQ(SslRecvCallback(pair[1], seen, sizeof seen), 4);
  EXPECT_STREQ(seen, "verb");
  close(pair[1]);
  // The peer is gone: the process must survive and see EPIPE.
  EXPECT_EQ(SslSendCallback(pair[0], data, 4), -1);
  EXPECT_EQ(errno, EPIPE);
  close(pair[0]);
}

// The socket of an accepted connection under the security layer goes into
// a toolkit connection; when the toolkit refuses it, the connection is
// closed and the accept fails, so no unprotected connection is served.
TEST_F(SecurityLayer, AcceptedConnectionTheToolkitRefusesIsClosed) {
  sockaddr_in address;
  int listener = loopbackListener(&address);

  for (int method : {COMM_METHOD_TCPIP, COMM_METHOD_SECURE_TCPIP}) {
    SCOPED_TRACE(method);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    CommObj *obj = objectOn(listener, method);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    SslSocketObj *wrapped = reinterpret_cast<SslSocketObj *>(1);
    int accepted = psTcpAccept(obj, reinterpret_cast<sockaddr *>(&peer), &peerLength, &wrapped);
    EXPECT_EQ(wrapped, nullptr);
    if (method == COMM_METHOD_TCPIP) {
      EXPECT_GE(accepted, 0);
      close(accepted);
    } else {
      EXPECT_EQ(accepted, -1);
    }
    // Either way the client's side sees the connection closed.
    pollfd descriptor = {client, POLLIN, 0};
    ASSERT_EQ(poll(&descriptor, 1, 5000), 1);
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    close(client);
  }
  close(listener);
}

int fakeReads;
int fakeWrites;
int fakeRead(SslSocketObj *, void *buffer, int length) {
  ++fakeReads;
  std::memset(buffer, 'x', static_cast<size_t>(length));
  return length;
}
int fakeWrite(SslSocketObj *, void *, int length) {
  ++fakeWrites;
  return length;
}

// Transfers of a connection wrapped by the toolkit go through its routines,
// never straight to the socket; the close ends the toolkit connection.
TEST_F(SecurityLayer, WrappedConnectionTransfersThroughItsRoutines) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  CommObj *obj = objectOn(pair[0], COMM_METHOD_SECURE_TCPIP);
  auto *connection = static_cast<SslSocketObj *>(KVO_CALLOC(1, sizeof(SslSocketObj)));
  ASSERT_NE(connection, nullptr);
  connection->read = fakeRead;
  connection->write = fakeWrite;
  tcpData(obj)->securitySocket = connection;
  fakeReads = fakeWrites = 0;

  char buffer[4] = {};
  EXPECT_EQ(psTcpSend(obj, "abcd", 4, 0), 4);
  EXPECT_EQ(psTcpRecv(obj, buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  EXPECT_EQ(fakeReads, 1);
  EXPECT_EQ(fakeWrites, 1);
  // Nothing reached the plain socket.
  pollfd descriptor = {pair[1], POLLIN, 0};
  EXPECT_EQ(poll(&descriptor, 1, 0), 0);

  EXPECT_EQ(psTcpClosesocket(obj), 0);
  EXPECT_EQ(tcpData(obj)->securitySocket, nullptr);
  EXPECT_EQ(kvoCheckMemory(), 0);
  close(pair[1]);
}

// The refused connection's failure names itself: an errno left from an
// earlier call (EBADF, say) would make the inbound wait judge the listener
// unusable and give up, where it should log the failure and accept again.
TEST_F(SecurityLayer, RefusedAcceptSaysTheConnectionWasAborted) {
  sockaddr_in address;
  int listener = loopbackListener(&address);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  CommObj *obj = objectOn(listener, COMM_METHOD_SECURE_TCPIP);
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  SslSocketObj *wrapped = nullptr;
  errno = EBADF;
  EXPECT_EQ(psTcpAccept(obj, reinterpret_cast<sockaddr *>(&peer), &peerLength, &wrapped), -1);
  EXPECT_EQ(errno, ECONNABORTED);
  close(client);
  close(listener);
}

// Under the security layer a connection that has no toolkit connection (an
// outbound one, or one whose wrapping was lost) transfers nothing: its
// bytes must never go over the plain socket in the clear.
TEST_F(SecurityLayer, SecuredConnectionWithoutAToolkitConnectionTransfersNothing) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  CommObj *obj = objectOn(pair[0], COMM_METHOD_SECURE_TCPIP);
  ASSERT_EQ(tcpData(obj)->securitySocket, nullptr);
  EXPECT_EQ(psTcpSend(obj, "secret", 6, MSG_NOSIGNAL), -1);
  pollfd descriptor = {pair[1], POLLIN, 0};
  EXPECT_EQ(poll(&descriptor, 1, 0), 0) << "bytes reached the plain socket";
  // Nor is anything the peer sends in the clear taken as the server's.
  ASSERT_EQ(send(pair[1], "fake", 4, 0), 4);
  char buffer[4] = {};
  EXPECT_EQ(psTcpRecv(obj, buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, ENOTCONN);
  // The method's own flush fails rather than wait or succeed.
  connectedWithVerbBuffered(obj);
  EXPECT_EQ(TcpFlush(obj), RC_COMM_FAILURE);
  EXPECT_EQ(poll(&descriptor, 1, 0), 0) << "the flush sent the verb in the clear";
  tcpData(obj)->fillPosition = 0;
  EXPECT_EQ(TcpClose(obj), 0);
  close(pair[1]);
}

// A toolkit failure is a communication failure whatever errno held before:
// an EINTR left behind by an interrupted wait must not make the flush try
// the failing toolkit again without end, nor a read take it as "try again".
TEST_F(SecurityLayer, ToolkitFailuresEndTheTransferWhateverErrnoHeld) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  CommObj *obj = objectOn(pair[0], COMM_METHOD_SECURE_TCPIP);
  TcpCommData *tcp = tcpData(obj);
  auto *connection = static_cast<SslSocketObj *>(KVO_CALLOC(1, sizeof(SslSocketObj)));
  ASSERT_NE(connection, nullptr);
  connection->read = sslSocketRecv;  // the toolkit's own routines, which fail here
  connection->write = sslSocketSend;
  tcp->securitySocket = connection;
  connectedWithVerbBuffered(obj);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(5);
    errno = EINTR;
    int flushed = TcpFlush(obj);
    errno = EINTR;
    unsigned char buffer[4];
    int read = TcpRead(obj, buffer, sizeof buffer);
    _exit(flushed == RC_COMM_FAILURE && read == RC_COMM_FAILURE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the transfer did not end (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  tcp->fillPosition = 0;
  EXPECT_EQ(TcpClose(obj), 0);
  close(pair[1]);
}

// Without the security layer every call applies the table's routine to
// the object's own socket.
TEST_F(SecurityLayer, PlainWrappersUseTheObjectsSocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  CommObj *obj = objectOn(pair[0], COMM_METHOD_TCPIP);
  EXPECT_EQ(psTcpSend(obj, "hi", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(psTcpSelect(obj, POLLOUT, 0), 1);
  char seen[2];
  EXPECT_EQ(recv(pair[1], seen, 2, 0), 2);
  EXPECT_EQ(psTcpSelect(obj, POLLIN, 0), 0);
  EXPECT_EQ(send(pair[1], "ok", 2, 0), 2);
  EXPECT_EQ(psTcpSelect(obj, POLLIN, 1000), 1);
  char buffer[2];
  EXPECT_EQ(psTcpRecv(obj, buffer, 2, 0), 2);
  int size = 65536;
  EXPECT_EQ(psTcpSetsockopt(obj, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
  int readBack = 0;
  socklen_t length = sizeof readBack;
  EXPECT_EQ(psTcpGetsockopt(obj, SOL_SOCKET, SO_SNDBUF, &readBack, &length), 0);
  EXPECT_GE(readBack, size);
  EXPECT_EQ(psTcpSetNonBlocking(obj), 0);
  EXPECT_EQ(psTcpRecv(obj, buffer, 2, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(psTcpClosesocket(obj), 0);
  EXPECT_EQ(fcntl(pair[0], F_GETFD), -1);  // the object's socket is the one closed
  close(pair[1]);
}

}  // namespace
