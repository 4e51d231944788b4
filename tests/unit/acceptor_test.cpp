// The inbound acceptor on 127.0.0.1, and server-prompted scheduling end to
// end: the listener, the prompted CSQryPending with its texts, the
// stand-in's contact and the inbound session that reads it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acceptor.h"
#include "bigendian.h"
#include "commobj.h"
#include "mem.h"
#include "mempool.h"
#include "schedverbs.h"
#include "session.h"
#include "session_support.h"
#include "tcpip.h"

namespace {

// Client options whose listener binds to 127.0.0.1 only.
std::unique_ptr<clientOptions> listenerOptions(uint16_t serverPort = 0, int32_t clientPort = 0) {
  std::unique_ptr<clientOptions> options = sessionOptions(serverPort);
  std::strcpy(options->tcpClientAddr, "127.0.0.1");
  options->tcpClientPortNum = clientPort;
  std::strcpy(options->machineName, "NODE");
  return options;
}

// The address a listening object is bound to.
std::string boundAddress(AcceptorObj *acceptorObj) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(tcpData(acceptorObj->privateData->listening)->socket, reinterpret_cast<sockaddr *>(&address), &length);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

int connectTo(const std::string &port) {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  EXPECT_EQ(::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  return socket;
}

class Acceptor : public SessionTestBase {
 protected:
  void TearDown() override {
    delete_AcceptorObj(acceptor_);
    SessionTestBase::TearDown();
  }

  AcceptorObj *listening(clientOptions *options) {
    acceptor_ = new_AcceptorObj(nullptr, nullptr, COMM_METHOD_TCPIP, 0, options);
    EXPECT_NE(acceptor_, nullptr);
    EXPECT_EQ(acceptor_->acceptorInit(acceptor_, nullptr), 0);
    return acceptor_;
  }

  std::string port() {
    char text[TCP_VALUE_TEXT_SIZE] = "";
    acceptor_->acceptorGetValue(acceptor_, ACCEPTOR_VALUE_PORT, text);
    return text;
  }

  AcceptorObj *acceptor_ = nullptr;
};

TEST_F(Acceptor, BusyDefaultPortGivesTheSystemsPort) {
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(TCP_DEFAULT_CLIENT_PORT);
  // When the bind fails, something else holds the port: it is busy either way.
  if (::bind(busy, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) ::listen(busy, 1);
  std::unique_ptr<clientOptions> options = listenerOptions(0, TCP_DEFAULT_CLIENT_PORT);
  AcceptorObj *obj = listening(options.get());

  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(tcpData(obj->privateData->listening)->socket, reinterpret_cast<sockaddr *>(&bound), &length);
  ASSERT_NE(ntohs(bound.sin_port), TCP_DEFAULT_CLIENT_PORT);
  EXPECT_EQ(port(), std::to_string(ntohs(bound.sin_port)));
  char text[OPT_NAME_SIZE] = "";
  EXPECT_EQ(obj->acceptorGetValue(obj, ACCEPTOR_VALUE_ADDRESS, text), 1);
  EXPECT_STREQ(text, "127.0.0.1");

  char unchanged[TCP_VALUE_TEXT_SIZE];
  std::memset(unchanged, 'u', sizeof unchanged);
  EXPECT_EQ(obj->acceptorGetValue(obj, 3, unchanged), 0);
  EXPECT_EQ(std::string(unchanged, sizeof unchanged), std::string(sizeof unchanged, 'u'));
  ::close(busy);
}

TEST_F(Acceptor, ListensOnlyOnTheClientAddress) {
  std::unique_ptr<clientOptions> options = listenerOptions();
  AcceptorObj *obj = listening(options.get());
  EXPECT_EQ(boundAddress(obj), "127.0.0.1");
  EXPECT_EQ(obj->acceptorTerm(obj), 0);
  EXPECT_EQ(tcpData(obj->privateData->listening)->socket, -1);
}

TEST_F(Acceptor, UnresolvableClientAddressIsNotListenedOn) {
  std::unique_ptr<clientOptions> options = listenerOptions();
  std::strcpy(options->tcpClientAddr, "no-such-host.invalid");
  acceptor_ = new_AcceptorObj(nullptr, nullptr, COMM_METHOD_TCPIP, 0, options.get());
  ASSERT_NE(acceptor_, nullptr);
  EXPECT_EQ(acceptor_->acceptorInit(acceptor_, nullptr), RC_COMM_HOST_UNKNOWN);
  EXPECT_EQ(tcpData(acceptor_->privateData->listening)->socketOpen, 0u);
}

TEST_F(Acceptor, ExplicitInformationOfAnotherMethodIsRefused) {
  std::unique_ptr<clientOptions> options = listenerOptions();
  acceptor_ = new_AcceptorObj(nullptr, nullptr, COMM_METHOD_CPIC, 0, options.get());
  ASSERT_NE(acceptor_, nullptr);
  CommInfo info{};
  EXPECT_EQ(acceptor_->acceptorInit(acceptor_, &info), RC_COMM_METHOD_UNSUPPORTED);
  EXPECT_EQ(tcpData(acceptor_->privateData->listening)->socketOpen, 0u);
}

TEST_F(Acceptor, ExplicitTcpInformationIsListenedOn) {
  acceptor_ = new_AcceptorObj(nullptr, nullptr, COMM_METHOD_TCPIP, 0, nullptr);
  ASSERT_NE(acceptor_, nullptr);
  CommInfo info{};
  std::strcpy(info.tcp.clientAddress, "127.0.0.1");
  info.tcp.bufferSize = 4096;
  ASSERT_EQ(acceptor_->acceptorInit(acceptor_, &info), 0);
  EXPECT_EQ(boundAddress(acceptor_), "127.0.0.1");
}

TEST_F(Acceptor, DeletingNothingDoesNothing) { delete_AcceptorObj(nullptr); }

TEST_F(Acceptor, AcceptOneTakesAConnectionIntoTheTarget) {
  std::unique_ptr<clientOptions> options = listenerOptions();
  AcceptorObj *obj = listening(options.get());
  int server = connectTo(port());
  int pool = mpCreate(4);
  CommObj *target = commNewCommMethod(pool, nullptr);
  ASSERT_EQ(commLoad(target, COMM_METHOD_TCPIP), 0);
  ASSERT_EQ(obj->acceptOne(obj, target), 0);
  ASSERT_EQ(::send(server, "\x00\x04\x18\xa5", 4, 0), 4);
  unsigned char header[4] = {};
  ASSERT_EQ(target->commRead(target, header, sizeof header), 0);
  EXPECT_EQ(header[2], 0x18);
  target->commClose(target);
  ::close(server);
}

// A listener that fails (-50) is ended and listened on again, as the
// scheduler does after its wait.
TEST_F(Acceptor, FailedListenerIsListenedOnAgain) {
  std::unique_ptr<clientOptions> options = listenerOptions();
  AcceptorObj *obj = listening(options.get());
  ::shutdown(tcpData(obj->privateData->listening)->socket, SHUT_RDWR);  // accept now fails with EINVAL
  int pool = mpCreate(4);
  CommObj *target = commNewCommMethod(pool, nullptr);
  ASSERT_EQ(commLoad(target, COMM_METHOD_TCPIP), 0);
  EXPECT_EQ(obj->acceptOne(obj, target), RC_COMM_FAILURE);
  EXPECT_EQ(obj->acceptorTerm(obj), 0);
  ASSERT_EQ(obj->acceptorInit(obj, nullptr), 0);
  int server = connectTo(port());
  EXPECT_EQ(obj->acceptOne(obj, target), 0);
  target->commClose(target);
  ::close(server);
}

// A listener that is gone gives -50 on every later accept, with or without
// non-blocking sockets, so that the scheduler rebuilds it and the accept
// loop ends, instead of either waiting on it again and again.
TEST_F(Acceptor, EndedListenerGivesCommunicationFailure) {
  for (int32_t nonBlocking : {0, 1}) {
    SCOPED_TRACE(nonBlocking);
    std::unique_ptr<clientOptions> options = listenerOptions();
    acceptor_ = new_AcceptorObj(nullptr, nullptr, COMM_METHOD_TCPIP, nonBlocking, options.get());
    ASSERT_NE(acceptor_, nullptr);
    ASSERT_EQ(acceptor_->acceptorInit(acceptor_, nullptr), 0);
    ASSERT_EQ(acceptor_->acceptorTerm(acceptor_), 0);
    int pool = mpCreate(4);
    CommObj *target = commNewCommMethod(pool, nullptr);
    ASSERT_EQ(commLoad(target, COMM_METHOD_TCPIP), 0);
    EXPECT_EQ(acceptor_->acceptOne(acceptor_, target), RC_COMM_FAILURE);
    EXPECT_EQ(acceptor_->acceptOne(acceptor_, target), RC_COMM_FAILURE);
    mpDestroy(pool);
    delete_AcceptorObj(acceptor_);
    acceptor_ = nullptr;
  }
}

// Deleting the acceptor closes a listener that is still open.
TEST_F(Acceptor, DeletingEndsListening) {
  std::unique_ptr<clientOptions> options = listenerOptions();
  AcceptorObj *obj = listening(options.get());
  std::string listeningPort = port();
  delete_AcceptorObj(obj);
  acceptor_ = nullptr;
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(listeningPort)));
  EXPECT_NE(::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(socket);
}

// ---- The accept loop --------------------------------------------------------------------

int startAtOnce(acceptorStarter_t *starter, acceptorSessionFunction_t function, void *record, int flags,
                const char *name);

// A starter that runs the session function at once; it refuses the start
// it is told to refuse.
struct TestStarter {
  acceptorStarter_t base = {startAtOnce};
  int refuseAt = 0;  // the start that is refused; 0: none
  int starts = 0;
  std::vector<std::string> names;
};

int startAtOnce(acceptorStarter_t *starter, acceptorSessionFunction_t function, void *record, int flags,
                const char *name) {
  auto *test = reinterpret_cast<TestStarter *>(starter);
  EXPECT_EQ(flags, 0);
  test->names.push_back(name);
  if (++test->starts == test->refuseAt) return 77;
  return function(record);
}

// The test's session function: checks its record, answers on the
// connection, gives the connection up and ends the loop after two.
struct LoopState {
  AcceptorObj *acceptor = nullptr;
  std::vector<int> pools;
  int sessions = 0;
};

int answerAndClose(void *argument) {
  auto *record = static_cast<acceptorSessionRecord_t *>(argument);
  auto *state = static_cast<LoopState *>(record->argument);
  state->pools.push_back(record->pool);
  ++state->sessions;
  unsigned char ping[4] = {0x00, 0x04, 0x18, 0xA5};
  record->comm->commWrite(record->comm, ping, sizeof ping);
  record->comm->commFlush(record->comm);
  record->comm->commClose(record->comm);
  mpDestroy(record->pool);
  KVO_FREE(record);
  // Two connections served: the listener goes, so the next accept fails.
  if (state->sessions == 2) state->acceptor->acceptorTerm(state->acceptor);
  return 0;
}

// An acceptor listening for the loop, with answerAndClose as its session
// function; NULL when it cannot listen.
AcceptorObj *loopListener(LoopState *state, clientOptions *options, int32_t nonBlocking) {
  AcceptorObj *obj = new_AcceptorObj(answerAndClose, state, COMM_METHOD_TCPIP, nonBlocking, options);
  if (obj != nullptr && obj->acceptorInit(obj, nullptr) != 0) {
    delete_AcceptorObj(obj);
    obj = nullptr;
  }
  state->acceptor = obj;
  return obj;
}

TEST_F(Acceptor, AcceptLoopHandsEachConnectionToTheSessionFunction) {
  std::unique_ptr<clientOptions> options = listenerOptions();
  LoopState state;
  acceptor_ = loopListener(&state, options.get(), 0);
  ASSERT_NE(acceptor_, nullptr);
  // Three clients wait in the backlog; the second start is refused, which
  // gives its connection up without ending the loop.
  std::string listeningPort = port();
  int clients[3] = {connectTo(listeningPort), connectTo(listeningPort), connectTo(listeningPort)};
  TestStarter starter;
  starter.refuseAt = 2;
  // The loop ends with the listener gone, instead of waiting on it forever.
  EXPECT_EQ(acceptor_->acceptor(acceptor_, &starter.base, nullptr), RC_COMM_FAILURE);
  EXPECT_EQ(starter.names, (std::vector<std::string>{"Session Function", "Session Function", "Session Function"}));
  EXPECT_EQ(state.sessions, 2);
  ASSERT_EQ(state.pools.size(), 2u);
  EXPECT_NE(state.pools[0], acceptor_->privateData->pool);
  EXPECT_NE(state.pools[1], acceptor_->privateData->pool);
  // Clients 1 and 3 got their answer; client 2's connection was closed.
  for (int i : {0, 2}) {
    unsigned char answer[4] = {};
    EXPECT_EQ(::recv(clients[i], answer, sizeof answer, MSG_WAITALL), 4) << i;
  }
  unsigned char nothing[4];
  EXPECT_EQ(::recv(clients[1], nothing, sizeof nothing, 0), 0);
  for (int client : clients) ::close(client);
}

// With non-blocking sockets too, the loop ends once a session function has
// ended the listener.
TEST_F(Acceptor, NonBlockingAcceptLoopEndsWithTheListener) {
  std::unique_ptr<clientOptions> options = listenerOptions();
  LoopState state;
  acceptor_ = loopListener(&state, options.get(), 1);
  ASSERT_NE(acceptor_, nullptr);
  std::string listeningPort = port();
  int clients[2] = {connectTo(listeningPort), connectTo(listeningPort)};
  TestStarter starter;
  EXPECT_EQ(acceptor_->acceptor(acceptor_, &starter.base, nullptr), RC_COMM_FAILURE);
  EXPECT_EQ(state.sessions, 2);
  for (int client : clients) ::close(client);
}

TEST_F(Acceptor, AcceptLoopSetUpFailureEndsIt) {
  std::unique_ptr<clientOptions> options = listenerOptions();
  LoopState state;
  acceptor_ = new_AcceptorObj(answerAndClose, &state, COMM_METHOD_TCPIP, 0, options.get());
  ASSERT_NE(acceptor_, nullptr);
  CommInfo info{};
  acceptor_->privateData->method = COMM_METHOD_CPIC;
  TestStarter starter;
  EXPECT_EQ(acceptor_->acceptor(acceptor_, &starter.base, &info), RC_COMM_METHOD_UNSUPPORTED);
  EXPECT_EQ(starter.starts, 0);
}

// ---- Server-prompted scheduling end to end ----------------------------------------------

peer::Schedule nightly() {
  peer::Schedule schedule;
  schedule.node = "NODE";
  schedule.name = "NIGHTLY";
  schedule.windowStart = std::time(nullptr) - 60;
  schedule.mode = 2;
  return schedule;
}

class PromptedScheduling : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    peer::ServerOptions serverOptions;
    serverOptions.schedules = {nightly()};
    outbound_ = std::make_unique<PeerSession>(serverOptions, rules_);
    ASSERT_EQ(outbound_->open(), 0);
    options_ = listenerOptions(outbound_->server().port());
    acceptor_ = new_AcceptorObj(nullptr, nullptr, COMM_METHOD_TCPIP, 1, options_.get());
    ASSERT_NE(acceptor_, nullptr);
    ASSERT_EQ(acceptor_->acceptorInit(acceptor_, nullptr), 0);
    inbound_ = new_SessionObject(options_.get());
    ASSERT_NE(inbound_, nullptr);
  }
  void TearDown() override {
    if (inbound_ != nullptr) delete_SessionObject(inbound_);
    delete_AcceptorObj(acceptor_);
    outbound_.reset();
    SessionTestBase::TearDown();
  }

  // True once the stand-in has sent count contacts.
  bool contactsSent(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      size_t sent = 0;
      for (const peer::TranscriptEntry &entry : outbound_->server().transcript().entries())
        if (entry.direction == peer::Direction::sent && entry.code != 33) ++sent;
      if (sent >= count) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<peer::ContactOutcome> endedContacts(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (outbound_->server().contacts().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return outbound_->server().contacts();
  }

  // One wait for the server: the prompted query with the listener's texts,
  // then the contact read on the inbound session, which is closed
  // afterwards without SignOff. Gives cuRecvSchedPing's result.
  int promptedCycle(size_t cycle) {
    char address[OPT_NAME_SIZE] = "";
    char port[TCP_VALUE_TEXT_SIZE] = "";
    acceptor_->acceptorGetValue(acceptor_, ACCEPTOR_VALUE_ADDRESS, address);
    acceptor_->acceptorGetValue(acceptor_, ACCEPTOR_VALUE_PORT, port);
    schedPending_t pending;
    EXPECT_EQ(cuGetSchedCmd(outbound_->sess(), &pending, SCHED_MODE_PROMPTED, port, address), 0);
    EXPECT_STREQ(pending.name, "NIGHTLY");
    if (!contactsSent(cycle)) return -1000;  // accepting now would wait for ever
    EXPECT_EQ(cuInboundInit(inbound_), 0);
    EXPECT_EQ(acceptor_->acceptOne(acceptor_, inbound_->sessGetCommt(inbound_)), 0);
    inbound_->sessSetOpenState(inbound_);
    int rc = cuRecvSchedPing(inbound_);
    inbound_->sessSetUint8(inbound_, SESS_KEY_CONNECTION_ERROR, 1);
    inbound_->sessClose(inbound_);
    return rc;
  }

  std::vector<std::string> rules_;
  std::unique_ptr<PeerSession> outbound_;
  std::unique_ptr<clientOptions> options_;
  AcceptorObj *acceptor_ = nullptr;
  Sess_o *inbound_ = nullptr;
};

TEST_F(PromptedScheduling, OneCycleEndToEnd) {
  EXPECT_EQ(promptedCycle(1), 0);
  std::vector<peer::Bytes> received = outbound_->received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(GetFour(received[0].data() + 8), 1u);
  std::string area(received[0].begin() + 20, received[0].end());
  char port[TCP_VALUE_TEXT_SIZE] = "";
  acceptor_->acceptorGetValue(acceptor_, ACCEPTOR_VALUE_PORT, port);
  EXPECT_EQ(area, std::string("NODE127.0.0.1") + port);
  std::vector<peer::ContactOutcome> contacts = endedContacts(1);
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_TRUE(contacts[0].sent);
  EXPECT_TRUE(contacts[0].endedByClient);
  EXPECT_TRUE(contacts[0].received.empty());  // no SignOff on the inbound connection
  EXPECT_EQ(inbound_->sessGetUint8(inbound_, SESS_KEY_STATE), sInit);
}

class PromptedContactRules : public PromptedScheduling {
 protected:
  void SetUp() override {
    rules_ = {"1:32:contact-node=OTHER", "2:32:contact-send=000418a5", "3:32:contact-from=127.0.0.2"};
    PromptedScheduling::SetUp();
  }
};

// Every contact that is not accepted leaves the scheduler waiting for the
// next; the session is prepared again each time.
TEST_F(PromptedContactRules, ContactsThatAreNotAcceptedAndTheNextOne) {
  EXPECT_EQ(promptedCycle(1), RC_CONTACT_OTHER_NODE);
  EXPECT_EQ(promptedCycle(2), RC_PROTOCOL_ERROR);
  EXPECT_EQ(promptedCycle(3), RC_ACCESS_DENIED);
  EXPECT_NE(log_.text().find("a contact from 127.0.0.2 is refused"), std::string::npos);
  EXPECT_EQ(promptedCycle(4), 0);
  std::vector<peer::ContactOutcome> contacts = endedContacts(4);
  ASSERT_EQ(contacts.size(), 4u);
  for (const peer::ContactOutcome &contact : contacts) {
    EXPECT_TRUE(contact.endedByClient);
    EXPECT_TRUE(contact.received.empty());
  }
  // Initialising the closed session again was never refused.
  EXPECT_EQ(log_.text().find("refused in state"), std::string::npos);
}

TEST_F(PromptedScheduling, InboundInitFailureIsReturned) {
  MessageRepository repository(numberedMessages({{20408, 20409}}));
  Trace[TR_SESSION] = 1;
  options_->commMethod = COMM_METHOD_CPIC;
  EXPECT_EQ(cuInboundInit(inbound_), RC_COMM_METHOD_UNSUPPORTED);
  options_->commMethod = COMM_METHOD_TCPIP;
  EXPECT_EQ(cuInboundInit(inbound_), 0);
  Trace[TR_SESSION] = 0;
  std::vector<unsigned> traced = messageNumbersIn(trace_);
  EXPECT_NE(std::find(traced.begin(), traced.end(), 20408u), traced.end());
  EXPECT_NE(std::find(traced.begin(), traced.end(), 20409u), traced.end());
}

}  // namespace
