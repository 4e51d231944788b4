// Session states and verb transport: every cell of the transition table
// against a scripted communication object, then the transport over a real
// loopback connection to the storage server stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bigendian.h"
#include "commobj.h"
#include "session.h"
#include "session_support.h"
#include "support.h"

namespace {

// ---- Transition table -------------------------------------------------------------------

constexpr int32_t R = sTRANSERR;

// Pins sessTransition for all pairs of event and state, so a changed cell fails with its event and
// state named. sessTransition only computes the next state; the tests further down check what the
// operations do with it.
TEST(SessionTransition, EveryCellOfTheTable) {
  // Rows are events and columns the current state: sUninit, sInit, sOpened, sSignedOn, sTRANSERR.
  // A cell is the next state, with R for a refusal. Close in sSignedOn, for example, is row 4,
  // column 3 and gives 1 (sInit). The last column shows that init alone leads out of sTRANSERR.
  const int32_t expected[sessEventCount][5] = {
      {1, R, R, R, 1},  // init
      {R, 2, R, R, R},  // open
      {R, R, 3, R, R},  // sign-on
      {R, 1, 2, 3, R},  // verb I/O
      {0, 1, 1, 1, R},  // close
      {0, 0, R, R, R},  // terminate
  };
  for (int event = 0; event < sessEventCount; ++event)
    for (int32_t state = 0; state <= 4; ++state)
      EXPECT_EQ(sessTransition(event, state), expected[event][state]) << "event " << event << " state " << state;
}

TEST(SessionTransition, StateAndVerbNames) {
  const char *names[] = {"sUninit", "sInit", "sOpened", "sSignedOn", "sTRANSERR"};
  for (int32_t state = 0; state <= 4; ++state) EXPECT_STREQ(sessStateName(state), names[state]);
  // Besides named codes the list probes gaps (8, 38, 69) and both ends (0 and 257, one above
  // ExtendedData), which have to read "(Unknown)". Codes above 255 occur because the extended
  // header carries a four-byte code.
  const std::pair<uint32_t, const char *> verbs[] = {
      {3, "AuthDel"},       {9, "Confirm"},          {10, "ConfirmResp"}, {18, "BeginTxn"},
      {19, "EndTxn"},       {20, "SignOff"},         {24, "Ping"},        {86, "ConfirmRespNum"},
      {98, "VB_RestoreQry"}, {196, "BeginTxnEnhanced"}, {241, "AdmCmdResp"}, {256, "ExtendedData"},
      {8, "(Unknown)"},     {38, "(Unknown)"},       {69, "(Unknown)"},   {0, "(Unknown)"},
      {257, "(Unknown)"}};
  for (const auto &[code, name] : verbs) EXPECT_STREQ(SessVerbType(code), name) << code;
}

// ---- Each operation in each state, over a scripted communication object --------------

struct ScriptedComm {
  // Counts of the calls that reached the communication object. The tests use them to tell an
  // orderly close from an abort.
  int loads = 0, opens = 0, flushes = 0, closes = 0, aborts = 0;
  // The bytes of successive writes joined together, so the content and its order can be checked
  // but not where one write ended.
  std::vector<unsigned char> written;
};
// The scripted functions are plain function pointers and share this one record. It has to be reset
// before each scenario, or counts of the previous one add up.
ScriptedComm scripted;

// The comma expression counts the call and then gives 0, the success code.
int scriptedLoad(CommObj *, uint16_t) { return ++scripted.loads, 0; }
int scriptedOpen(CommObj *) { return ++scripted.opens, 0; }
// Hands out a Ping from its first byte on each call and ignores how much was read before. That is
// enough for a receive, as the Ping's length of 4 is its bare header and no data read follows.
int scriptedRead(CommObj *, unsigned char *buffer, uint32_t length) {
  const unsigned char ping[4] = {0x00, 0x04, 24, 0xA5};
  std::memcpy(buffer, ping, std::min<uint32_t>(length, 4));
  return 0;
}
int scriptedWrite(CommObj *, const unsigned char *data, uint32_t length) {
  scripted.written.insert(scripted.written.end(), data, data + length);
  return 0;
}
int scriptedFlush(CommObj *) { return ++scripted.flushes, 0; }
int scriptedClose(CommObj *) { return ++scripted.closes, 0; }
void scriptedAbort(CommObj *) { ++scripted.aborts; }

// One session operation with its outcome in the five states. A refused call is recognised by
// refusalMessage, which differs from operation to operation.
struct Operation {
  const char *name;
  unsigned refusalMessage;
  std::function<int(Sess_o *)> run;
  int32_t newState[5];  // R: refused
};

// Runs the real session code over a communication object whose seven operations are replaced, so
// tests can put the session into any state without a socket.
class SessionStates : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    options_ = sessionOptions();
    sess_ = new_SessionObject(options_.get());
    ASSERT_NE(sess_, nullptr);
    // There is no start-up fill in this fixture, so the communication method is set by hand.
    sess_->sessSetUint16(sess_, SESS_KEY_COMM_METHOD, COMM_METHOD_TCPIP);
    CommObj *comm = sess_->sessGetCommt(sess_);
    // The replacement waits until the session exists, because the session makes its own
    // communication object.
    comm->commLoad = scriptedLoad;
    comm->commOpen = scriptedOpen;
    comm->commRead = scriptedRead;
    comm->commWrite = scriptedWrite;
    comm->commFlush = scriptedFlush;
    comm->commClose = scriptedClose;
    comm->commAbort = scriptedAbort;
    scripted = ScriptedComm{};
  }
  void TearDown() override {
    delete_SessionObject(sess_);
    SessionTestBase::TearDown();
  }

  std::unique_ptr<clientOptions> options_;
  Sess_o *sess_ = nullptr;
};

// A complete verb: length 4 in the first two bytes, code 24, then the mark 0xA5. It is not const
// because sessSendVerb takes a pointer to changeable bytes.
unsigned char pingVerb[4] = {0x00, 0x04, 24, 0xA5};

// The columns follow the transition table with one difference: sessOpen leads from sInit to
// sSignedOn (3), because it takes the open and the sign-on step in one call.
const Operation operations[] = {
    {"sessInit", 20052, [](Sess_o *s) { return s->sessInit(s); }, {1, R, R, R, 1}},
    {"sessOpen", 20007, [](Sess_o *s) { return s->sessOpen(s); }, {R, 3, R, R, R}},
    {"sessSendVerb", 20027, [](Sess_o *s) { return s->sessSendVerb(s, pingVerb); }, {R, 1, 2, 3, R}},
    {"sessRecvVerb", 20023,
     [](Sess_o *s) { return s->sessRecvVerb(s, s->sessGetBufferP(s), sessGetBufferSize(s)); },
     {R, 1, 2, 3, R}},
    {"sessFlushVerb", 20030, [](Sess_o *s) { return s->sessFlushVerb(s); }, {R, 1, 2, 3, R}},
    {"sessClose", 20033, [](Sess_o *s) { return s->sessClose(s); }, {0, 1, 1, 1, R}},
    {"sessTerminate", 20037, [](Sess_o *s) { return s->sessTerminate(s); }, {0, 0, R, R, R}},
};

TEST_F(SessionStates, EachOperationInEachState) {
  // Supplies texts for 20001 to 20052 that come out as "message <number>", the form the parsing
  // below relies on.
  MessageRepository repository(numberedMessages({{20001, 20052}}));
  for (const Operation &operation : operations) {
    for (int32_t state = 0; state <= 4; ++state) {
      SCOPED_TRACE(std::string(operation.name) + " in state " + std::to_string(state));
      // The state is written directly, so each combination starts in the wanted state whatever the
      // previous operation left behind.
      sess_->scb->state = state;
      // A flag left from an earlier round would change the outcome: sessClose, for one, leaves out
      // its SignOff when it is set.
      sess_->scb->connectionError = 0;
      scripted = ScriptedComm{};
      // The captured log grows over all rounds. Remembering its text lets the parsing skip what
      // earlier operations wrote.
      std::string logBefore = log_.text();
      int rc = operation.run(sess_);
      std::vector<unsigned> logged;
      {
        std::istringstream lines(log_.text().substr(logBefore.size()));
        std::string line;
        unsigned number;
        while (std::getline(lines, line))
          if (std::sscanf(line.c_str(), "message %u", &number) == 1) logged.push_back(number);
      }
      long refusals = std::count(logged.begin(), logged.end(), operation.refusalMessage);
      int32_t expected = operation.newState[state];
      // sessOpen in sSignedOn, for example, is refused: RC_PROTOCOL_ERROR, state sTRANSERR,
      // message 20007 once and one abort, since a connection stands.
      if (expected == R) {
        EXPECT_EQ(rc, RC_PROTOCOL_ERROR);
        EXPECT_EQ(sess_->scb->state, sTRANSERR);
        // Logged once on the way into sTRANSERR, not again once there.
        EXPECT_EQ(refusals, state == sTRANSERR ? 0 : 1);
        // A refused session with a standing connection loses it.
        EXPECT_EQ(scripted.aborts, state == sOpened || state == sSignedOn ? 1 : 0);
        // Holds for sessClose too: a refused close does not send its SignOff.
        EXPECT_TRUE(scripted.written.empty());
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(sess_->scb->state, expected);
        EXPECT_EQ(refusals, 0);
        EXPECT_EQ(scripted.aborts, 0);
      }
    }
  }
}

TEST_F(SessionStates, CloseOfAConnectedSessionSignsOffThenFlushesAndCloses) {
  sess_->scb->state = sSignedOn;
  EXPECT_EQ(sess_->sessClose(sess_), 0);
  // 0x14 is 20, the SignOff code, in a four-byte verb without data.
  EXPECT_EQ(scripted.written, (std::vector<unsigned char>{0x00, 0x04, 0x14, 0xA5}));
  EXPECT_EQ(scripted.flushes, 1);
  EXPECT_EQ(scripted.closes, 1);
  // Close ends in sInit, not sUninit. From there the session can be opened again or terminated,
  // while another init would be refused.
  EXPECT_EQ(sess_->scb->state, sInit);
}

TEST_F(SessionStates, CloseWithConnectionErrorSendsNoSignOff) {
  sess_->scb->state = sOpened;
  sess_->scb->connectionError = 1;
  EXPECT_EQ(sess_->sessClose(sess_), 0);
  EXPECT_TRUE(scripted.written.empty());
  EXPECT_EQ(scripted.closes, 1);
  // The session passes its error flag on to the communication object, so the close below it knows
  // that the connection is broken.
  EXPECT_EQ(sess_->sessGetCommt(sess_)->connectionError, 1);
}

int failingWrite(CommObj *, const unsigned char *, uint32_t) { return RC_COMM_FAILURE; }

// A failed SignOff has closed the session already; close does not close the
// connection a second time.
TEST_F(SessionStates, FailedSignOffClosesTheConnectionOnce) {
  sess_->sessGetCommt(sess_)->commWrite = failingWrite;
  sess_->scb->state = sSignedOn;
  // The failed SignOff does not become the result of the close: the session ends up closed as
  // asked, and the failure remains visible in the connection-error flag.
  EXPECT_EQ(sess_->sessClose(sess_), 0);
  EXPECT_EQ(scripted.closes, 1);
  EXPECT_EQ(scripted.flushes, 0);
  EXPECT_EQ(sess_->scb->state, sInit);
  EXPECT_EQ(sess_->scb->connectionError, 1);
}

int failingOpen(CommObj *) { return RC_COMM_FAILURE; }
// Returns a different code from the other failing functions, so a session that replaced the
// transport's code with a fixed one would be noticed.
int failingFlush(CommObj *) { return RC_COMM_CLOSED; }
int failingClose(CommObj *) { return RC_COMM_FAILURE; }
int failingRead(CommObj *, unsigned char *, uint32_t) { return RC_COMM_FAILURE; }

// One way for the transport to fail: install swaps a single function of the communication object,
// run makes the call that meets it, and the rest says where the session starts and what it must
// return and log.
struct TransportFailure {
  const char *name;
  void (*install)(CommObj *comm);
  std::function<int(Sess_o *)> run;
  int32_t startState;
  int expected;
  unsigned loggedMessage;
};

// Every transport failure is logged, returned unchanged and leaves the
// session closed (sInit) with the connection-error flag set.
TEST_F(SessionStates, TransportFailuresCloseTheSession) {
  MessageRepository repository(numberedMessages({{20001, 20052}}));
  const TransportFailure failures[] = {
      {"write", [](CommObj *c) { c->commWrite = failingWrite; }, [](Sess_o *s) { return s->sessSendVerb(s, pingVerb); },
       sSignedOn, RC_COMM_FAILURE, 20028},
      {"header read", [](CommObj *c) { c->commRead = failingRead; },
       [](Sess_o *s) { return s->sessRecvVerb(s, s->sessGetBufferP(s), sessGetBufferSize(s)); }, sSignedOn,
       RC_COMM_FAILURE, 20024},
      {"flush", [](CommObj *c) { c->commFlush = failingFlush; }, [](Sess_o *s) { return s->sessFlushVerb(s); },
       sOpened, RC_COMM_CLOSED, 20031},
  };
  for (const TransportFailure &failure : failures) {
    SCOPED_TRACE(failure.name);
    CommObj *comm = sess_->sessGetCommt(sess_);
    failure.install(comm);
    sess_->scb->state = failure.startState;
    // The case before has set this flag, so without the reset the check below would pass on a
    // stale value.
    sess_->scb->connectionError = 0;
    scripted = ScriptedComm{};
    size_t logBefore = messageNumbersIn(log_).size();
    EXPECT_EQ(failure.run(sess_), failure.expected);
    EXPECT_EQ(sess_->scb->state, sInit);
    EXPECT_EQ(sess_->scb->connectionError, 1);
    // The test does not call sessClose; the failing operation closes the connection itself.
    EXPECT_EQ(scripted.closes, 1);
    EXPECT_TRUE(scripted.written.empty()) << "no SignOff on a broken connection";
    std::vector<unsigned> logged = messageNumbersIn(log_);
    // Drops the numbers logged by earlier cases, so an old message cannot satisfy the search.
    logged.erase(logged.begin(), logged.begin() + static_cast<long>(logBefore));
    EXPECT_NE(std::find(logged.begin(), logged.end(), failure.loggedMessage), logged.end());
    // All three functions are put back whichever was replaced; otherwise the next case would meet
    // two failures at once.
    comm->commWrite = scriptedWrite;
    comm->commRead = scriptedRead;
    comm->commFlush = scriptedFlush;
  }
}

TEST_F(SessionStates, FailedOpenIsLoggedAndLeavesTheSessionInitialised) {
  MessageRepository repository(numberedMessages({{20001, 20052}}));
  sess_->sessGetCommt(sess_)->commOpen = failingOpen;
  sess_->scb->state = sInit;
  EXPECT_EQ(sess_->sessOpen(sess_), RC_COMM_FAILURE);
  // The failed open keeps sInit, a state from which the table allows another sessOpen without a
  // new init.
  EXPECT_TRUE(sess_->sessIsInit(sess_));
  EXPECT_EQ(messageNumbersIn(log_), (std::vector<unsigned>{20010}));
}

TEST_F(SessionStates, FailedCloseIsLoggedAndReturned) {
  MessageRepository repository(numberedMessages({{20001, 20052}}));
  sess_->sessGetCommt(sess_)->commClose = failingClose;
  // SignOff and flush succeed here, so the failure comes from the close alone. Its code is
  // returned, unlike that of a failed SignOff, and the session still ends in sInit.
  sess_->scb->state = sSignedOn;
  EXPECT_EQ(sess_->sessClose(sess_), RC_COMM_FAILURE);
  EXPECT_TRUE(sess_->sessIsInit(sess_));
  EXPECT_EQ(sess_->scb->connectionError, 1);
  EXPECT_EQ(messageNumbersIn(log_), (std::vector<unsigned>{20035}));
}

// Allowed transitions are traced under SESSION; init traces its start and end.
TEST_F(SessionStates, InitTracesItsStepsAndTheTransition) {
  MessageRepository repository(numberedMessages({{20001, 20052}}));
  Trace[TR_SESSION] = 1;
  EXPECT_EQ(sess_->sessInit(sess_), 0);
  // The exact list fixes the order as well: the start of init, the allowed transition, then the
  // end.
  EXPECT_EQ(messageNumbersIn(trace_), (std::vector<unsigned>{20001, 20051, 20006}));
  EXPECT_EQ(scripted.loads, 1);
  EXPECT_TRUE(messageNumbersIn(log_).empty());
}

TEST_F(SessionStates, WaitStartIsRecordedUnlessKept) {
  sess_->scb->state = sSignedOn;
  uint32_t before = static_cast<uint32_t>(time(nullptr));
  EXPECT_EQ(sess_->sessSendVerb(sess_, pingVerb), 0);
  // One key is read in two ways: as a number it gives the second in which the wait began, as a
  // flag whether a wait is going on. The clock counts whole seconds, so the value may equal the
  // one taken before the send.
  EXPECT_GE(sess_->sessGetUint32(sess_, SESS_KEY_WAITING), before);
  EXPECT_FALSE(sess_->sessGetBool(sess_, SESS_KEY_WAITING));
  // 7 cannot be the present time, so any overwriting by the receive or the flush below would show.
  sess_->scb->waitStartSeconds = 7;
  sess_->sessSetBool(sess_, SESS_KEY_KEEP_WAIT_START, bTrue);
  EXPECT_EQ(sess_->sessRecvVerb(sess_, sess_->sessGetBufferP(sess_), sessGetBufferSize(sess_)), 0);
  EXPECT_EQ(sess_->sessFlushVerb(sess_), 0);
  EXPECT_EQ(sess_->sessGetUint32(sess_, SESS_KEY_WAITING), 7u);
}

int unsupportedLoad(CommObj *, uint16_t) { return RC_COMM_METHOD_UNSUPPORTED; }

TEST_F(SessionStates, InitWithAMethodThatCannotLoadKeepsTheState) {
  sess_->sessGetCommt(sess_)->commLoad = unsupportedLoad;
  EXPECT_EQ(sess_->sessInit(sess_), RC_COMM_METHOD_UNSUPPORTED);
  // With no transition made, the session is still uninitialised and sessInit may be called again.
  EXPECT_EQ(sess_->scb->state, sUninit);
  EXPECT_EQ(sess_->scb->connectionError, 1);
  EXPECT_NE(log_.text().find("sessInit(): commLoad returned 156."), std::string::npos);
}

TEST_F(SessionStates, TerminateClearsTheReopenCount) {
  // Terminate is allowed from sInit and sUninit. Starting in sInit makes the final sUninit a real
  // change.
  sess_->scb->state = sInit;
  sess_->sessSetUint32(sess_, SESS_KEY_REOPEN_COUNT, 3);
  EXPECT_EQ(sess_->sessTerminate(sess_), 0);
  EXPECT_EQ(sess_->sessGetUint32(sess_, SESS_KEY_REOPEN_COUNT), 0u);
  EXPECT_TRUE(sess_->sessIsUninit(sess_));
}

// The send takes code and length from either header form.
TEST_F(SessionStates, SendWritesTheLengthItsHeaderGives) {
  sess_->scb->state = sSignedOn;
  // The extended form: code 8 in byte 2 marks it, bytes 4 to 7 hold the real code 256 and bytes 8
  // to 11 the total length 14, which is 12 header bytes plus 0xAB 0xCD. The two 0xEE bytes lie
  // beyond that length and must not be sent.
  unsigned char extended[16] = {0, 0, 8, 0xA5, 0, 0, 1, 0, 0, 0, 0, 14, 0xAB, 0xCD, 0xEE, 0xEE};
  EXPECT_EQ(sess_->sessSendVerb(sess_, extended), 0);
  EXPECT_EQ(scripted.written, std::vector<unsigned char>(extended, extended + 14));
  scripted.written.clear();
  // In the short form the first two bytes give the total length: 6 bytes are sent and the 0xEE
  // pair stays behind.
  unsigned char shortVerb[8] = {0, 6, 19, 0xA5, 1, 0, 0xEE, 0xEE};
  EXPECT_EQ(sess_->sessSendVerb(sess_, shortVerb), 0);
  EXPECT_EQ(scripted.written, std::vector<unsigned char>(shortVerb, shortVerb + 6));
}

// ---- Over a loopback connection to the stand-in ----------------------------------------

class SessionTransport : public SessionTestBase {};

std::vector<int> feedbackCalls;
// Also checks that the pointer given at registration comes back unchanged with each call.
int recordFeedback(sessFeedbackState_t state, void *argument) {
  EXPECT_EQ(argument, &feedbackCalls);
  feedbackCalls.push_back(state);
  return 0;
}

TEST_F(SessionTransport, OpenSignsOnAndPingExchangesFeedBack) {
  // Being local to the test body, the peer is destroyed before TearDown runs, so its session is
  // deleted while the pools still exist.
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  EXPECT_TRUE(peer.sess()->sessIsSignedOn(peer.sess()));
  feedbackCalls.clear();
  // Registered after the open, so the list holds the calls of the Ping exchange alone.
  peer.sess()->sessSetFeedBackRtn(peer.sess(), recordFeedback, &feedbackCalls);
  ASSERT_EQ(peer.ping(), 0);
  // ping() is one send followed by one receive: state 1 and back to 0, then state 2 and back to 0.
  EXPECT_EQ(feedbackCalls, (std::vector<int>{1, 0, 2, 0}));
  const unsigned char ping[4] = {0x00, 0x04, 24, 0xA5};
  EXPECT_EQ(std::memcmp(peer.sess()->sessGetBufferP(peer.sess()), ping, 4), 0);
  EXPECT_FALSE(peer.sess()->sessGetBool(peer.sess(), SESS_KEY_WAITING));
}

TEST_F(SessionTransport, AddressStringIsTheConnectionsPeer) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  // The starting text would survive a call that reported success without writing an address.
  char text[64] = "unset";
  EXPECT_EQ(peer.sess()->sessGetCommAddrString(peer.sess(), text), 1);
  EXPECT_STREQ(text, "127.0.0.1");
}

TEST_F(SessionTransport, CloseSendsSignOffAndFlushes) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(peer.ping(), 0);
  EXPECT_EQ(peer.sess()->sessClose(peer.sess()), 0);
  EXPECT_TRUE(peer.sess()->sessIsInit(peer.sess()));
  // The server records verbs on its own thread. Without this wait the transcript could be read
  // before the SignOff had arrived.
  ASSERT_TRUE(peer.connectionsEnded(1));
  std::vector<peer::Bytes> received = peer.received();
  // The Ping and the SignOff: opening sent no verb of its own, because PeerSession turns the
  // sign-on requirement off.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received.back(), hexBytes("000414a5"));
  EXPECT_EQ(peer.sess()->sessTerminate(peer.sess()), 0);
  EXPECT_TRUE(peer.sess()->sessIsUninit(peer.sess()));
}

TEST_F(SessionTransport, BadMarkClosesWithoutSignOff) {
  // The rule applies to the first verb with code 24, the Ping: occurrence, code and action are
  // separated by colons.
  PeerSession peer({"1:24:bad-mark"});
  ASSERT_EQ(peer.open(), 0);
  Sess_o *sess = peer.sess();
  EXPECT_EQ(peer.ping(), RC_PROTOCOL_ERROR);
  EXPECT_TRUE(sess->sessIsInit(sess));
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_CONNECTION_ERROR), 1);
  EXPECT_NE(log_.text().find("sessRecvVerb(): Invalid verb received."), std::string::npos);
  // The failed receive has already put the session into sInit, where a close is allowed and
  // changes nothing. The loop below confirms that it sends no SignOff either.
  EXPECT_EQ(sess->sessClose(sess), 0);
  ASSERT_TRUE(peer.connectionsEnded(1));
  for (const peer::Bytes &verb : peer.received()) EXPECT_NE(verb[2], 20) << "no SignOff after a bad verb";
}

struct LengthCase {
  const char *fault;
  bool largeBuffers;
  int expected;
};

// Lengths beyond the session's verb buffer are refused before any data is
// read; a verb that fits is received whole.
TEST_F(SessionTransport, TotalLengthIsCheckedAgainstTheBuffer) {
  // An extended verb of 40000 bytes: header, then 0xAA bytes.
  std::string fits40000 = "000008a50000010000009c40" + std::string((40000 - 12) * 2, 'a');
  // 32777 and 1048585 are one more than the normal and the large buffer (32776 and 1048584). 3 is
  // less than the four-byte header itself, so the lower bound is checked too.
  const LengthCase cases[] = {
      {"1:24:too-long=32777", false, RC_PROTOCOL_ERROR},
      {"1:24:too-long=1048585", true, RC_PROTOCOL_ERROR},
      {"1:24:too-long=3", false, RC_PROTOCOL_ERROR},
  };
  for (const LengthCase &c : cases) {
    SCOPED_TRACE(c.fault);
    // A new peer for each case, because the refusal closes the connection and the fault rule
    // counts verbs from the start.
    PeerSession peer({c.fault}, c.largeBuffers);
    ASSERT_EQ(peer.open(), 0);
    EXPECT_EQ(peer.ping(), c.expected);
    EXPECT_EQ(peer.sess()->sessGetUint8(peer.sess(), SESS_KEY_CONNECTION_ERROR), 1);
    EXPECT_TRUE(peer.sess()->sessIsInit(peer.sess()));
  }
  {
    PeerSession large({"1:24:send=" + fits40000}, true);
    ASSERT_EQ(large.open(), 0);
    EXPECT_EQ(large.ping(), 0);
    // The last byte of the verb: it shows that the data was read to its full length of 40000 and
    // not just up to a first part.
    EXPECT_EQ(large.sess()->sessGetBufferP(large.sess())[40000 - 1], 0xAA);
    EXPECT_EQ(large.ping(), 0);  // the stream is still in step
  }
  {
    // The same 40000 bytes exceed the normal buffer of 32776, so the outcome depends on the
    // session's buffer and not on the verb.
    PeerSession normal({"1:24:send=" + fits40000});
    ASSERT_EQ(normal.open(), 0);
    EXPECT_EQ(normal.ping(), RC_PROTOCOL_ERROR);
  }
}

// A caller's own buffer is checked against the size it passes.
TEST_F(SessionTransport, OwnBufferSizeBoundsTheVerb) {
  PeerSession peer({"1:24:send=0008ffa501020304", "2:24:send=0009ffa50102030405"});
  ASSERT_EQ(peer.open(), 0);
  Sess_o *sess = peer.sess();
  unsigned char ping[4] = {0x00, 0x04, 24, 0xA5};
  unsigned char own[8] = {};
  // Sent by hand because ping() would receive into the session's own buffer, whose size is not
  // under test here.
  ASSERT_EQ(sess->sessSendVerb(sess, ping), 0);
  // The 8-byte verb fills the buffer exactly, so a length equal to the size is accepted. The
  // second answer is one byte longer and is refused.
  EXPECT_EQ(sess->sessRecvVerb(sess, own, sizeof own), 0);
  EXPECT_EQ(peer::Bytes(own, own + 8), hexBytes("0008ffa501020304"));
  ASSERT_EQ(sess->sessSendVerb(sess, ping), 0);
  // Clears the first answer; otherwise its bytes would hide whether the refused receive had
  // written the start of the second verb, header included.
  std::memset(own, 0, sizeof own);
  EXPECT_EQ(sess->sessRecvVerb(sess, own, sizeof own), RC_PROTOCOL_ERROR);
  EXPECT_EQ(peer::Bytes(own, own + 8), peer::Bytes(8, 0)) << "nothing lands in a buffer too small";
}

TEST_F(SessionTransport, ExtendedHeaderOfTwelveCarriesNoData) {
  PeerSession peer({"1:24:send=000008a5000001000000000c"});
  ASSERT_EQ(peer.open(), 0);
  EXPECT_EQ(peer.ping(), 0);
  // The code of an extended verb is the four-byte number at offset 4, here 0x00000100.
  EXPECT_EQ(GetFour(peer.sess()->sessGetBufferP(peer.sess()) + 4), 256u);
  EXPECT_EQ(peer.ping(), 0);  // nothing more was read from the stream
  const unsigned char ping[4] = {0x00, 0x04, 24, 0xA5};
  EXPECT_EQ(std::memcmp(peer.sess()->sessGetBufferP(peer.sess()), ping, 4), 0);
}

TEST_F(SessionTransport, PeerResettingTheConnectionFailsTheReceive) {
  PeerSession peer({"1:24:reset"});
  ASSERT_EQ(peer.open(), 0);
  int rc = peer.ping();
  // Asks for a negative transport code without naming one, in contrast to the positive check
  // against RC_PROTOCOL_ERROR used for malformed verbs.
  EXPECT_LT(rc, 0);
  EXPECT_TRUE(peer.sess()->sessIsInit(peer.sess()));
  EXPECT_EQ(peer.sess()->sessGetUint8(peer.sess(), SESS_KEY_CONNECTION_ERROR), 1);
}

// A refused open of a signed-on session drops the connection; init then
// starts again from sInit.
TEST_F(SessionTransport, OpenOnASignedOnSessionIsRefusedAndDropsTheConnection) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  Sess_o *sess = peer.sess();
  EXPECT_EQ(sess->sessOpen(sess), RC_PROTOCOL_ERROR);
  EXPECT_TRUE(sess->sessIsTransErr(sess));
  EXPECT_TRUE(peer.connectionsEnded(1)) << "the refused session's socket is closed";
  // In sTRANSERR a close is refused as well, so it cannot be used to recover; the init that
  // follows is the one step the table allows.
  EXPECT_EQ(sess->sessClose(sess), RC_PROTOCOL_ERROR);
  EXPECT_EQ(sess->sessInit(sess), 0);
  EXPECT_TRUE(sess->sessIsInit(sess));
  // Makes a second connection to the same server, and the Ping shows that nothing of the refused
  // state clings to the session.
  ASSERT_EQ(sess->sessOpen(sess), 0);
  EXPECT_EQ(peer.ping(), 0);
}

TEST_F(SessionTransport, TerminateNeedsAClosedSession) {
  {
    // The inner scope ends this session and its server before the second pair is made; the session
    // is deleted while still in sTRANSERR.
    PeerSession peer;
    ASSERT_EQ(peer.open(), 0);
    EXPECT_EQ(peer.sess()->sessTerminate(peer.sess()), RC_PROTOCOL_ERROR);
    EXPECT_TRUE(peer.sess()->sessIsTransErr(peer.sess()));
  }
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  // Close brings the session from sSignedOn to sInit, the state terminate needs. Calling the two
  // in this order is what separates this half from the refused one.
  EXPECT_EQ(peer.sess()->sessClose(peer.sess()), 0);
  EXPECT_EQ(peer.sess()->sessTerminate(peer.sess()), 0);
}

}  // namespace
