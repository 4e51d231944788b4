// The sign-on sequence against the storage server stand-in over 127.0.0.1,
// with the login callback scripted by each test: sign-on with and without
// authentication, wrong and expired passwords, open registration, the
// result-19 answer, the session check, the connection information and the
// reconnection of a lost session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "logincb.h"
#include "login_support.h"
#include "options.h"
#include "peer_dialogue_support.h"
#include "pswdfile.h"
#include "session.h"
#include "session_support.h"
#include "signon.h"
#include "signonverbs.h"
#include "sysinfo.h"
#include "trace.h"

namespace {

using dialogue::Bytes;

// What the scripted login callback answers. Passwords for event 3 are
// taken in order; the last one is repeated.
struct LoginScript {
  // Must hold at least one entry, because the index is limited to size() - 1.
  std::vector<std::string> passwords = {"secret"};
  std::string newPassword = "newpass";
  std::string contact = "ops desk";
  // Returned as it stands for the login event: 0 goes on, LOGIN_ANSWER_CANCEL ends the sign-on.
  int loginAnswer = 0;
  int registrationAnswer = 0;
  // Counts the password questions over the whole test, so a second sign-on in the same test goes
  // on in the list where the first one stopped.
  size_t asked = 0;
  std::vector<std::string> signedOnServers;
  std::vector<std::string> connectionTexts;
};

// The text and its terminating zero must fit the record's field; the capacity in the record is not
// consulted here.
void putText(char *buffer, const std::string &text) { std::strcpy(buffer, text.c_str()); }

int scriptedLogin(LoginScript &script, uint16_t event, void *record) {
  switch (event) {
    case LOGIN_EVENT_LOGIN: return script.loginAnswer;
    case LOGIN_EVENT_PASSWORD: {
      auto *password = static_cast<passwordRecord_t *>(record);
      // With {"wrong", "secret"} the first question takes index 0, the second index 1, and a third
      // min(2, 1) = 1, so "secret" is given again.
      size_t index = std::min(script.asked++, script.passwords.size() - 1);
      putText(password->password, script.passwords[index]);
      return 0;
    }
    case LOGIN_EVENT_PASSWORD_EXPIRED:
      putText(static_cast<passwordExpiredRecord_t *>(record)->newPassword, script.newPassword);
      return 0;
    case LOGIN_EVENT_OPEN_REGISTRATION: {
      auto *registration = static_cast<openRegistrationRecord_t *>(record);
      putText(registration->password, script.newPassword);
      // An administrative session passes no contact field when it asks for another node name, so
      // the pointer is tested first.
      if (registration->contact != nullptr) putText(registration->contact, script.contact);
      return script.registrationAnswer;
    }
    case LOGIN_EVENT_SIGNED_ON:
      script.signedOnServers.push_back(static_cast<signedOnRecord_t *>(record)->serverName);
      return 0;
    case LOGIN_EVENT_CONNECTION_INFO: {
      auto *info = static_cast<loginStruct_t *>(record);
      // The order of this list fixes the indexes the connection information tests use: 0 is the
      // server name, 6 the node name, 9 the access owner. A null pointer is recorded as "(null)"
      // because a std::string cannot be built from null.
      for (const char *text : {info->serverName, info->serverPlatform, info->serverLevel, info->lastAuthentication,
                               info->backupDelete, info->archiveDelete, info->nodeName, info->ownerName,
                               info->accessNode, info->accessOwner})
        script.connectionTexts.push_back(text != nullptr ? text : "(null)");
      return 0;
    }
    // Status events need no answer; tests look them up in loginCalls() instead.
    default: return 0;
  }
}

class SignOn : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    extP_ = kvGetSystemInfo()->extP;
    ASSERT_NE(extP_, nullptr);
    savedExtP_ = *extP_;
    // Password changes and registration are off by default; a test that needs them sets this to 1
    // before it signs on.
    extP_->pswdAuthorized = 0;
    savedOptionObject_ = optionObjectP;
    optionObjectP = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(optionObjectP, nullptr);
    // Calls recorded by an earlier test would otherwise show up in the exact comparisons of
    // loginCalls().
    clearLoginCalls();
  }
  void TearDown() override {
    // The session goes first, while the server it may be connected to and the options it was made
    // from still exist.
    if (sess_ != nullptr) delete_SessionObject(sess_);
    server_.reset();
    delete_optionObject(optionObjectP);
    optionObjectP = savedOptionObject_;
    *extP_ = savedExtP_;
    SessionTestBase::TearDown();
  }

  // The stand-in with the standard nodes (ALPHA/SECRET, BRAVO/OLDPASS
  // expired) and a session for node with prompted passwords.
  Sess_o *start(std::initializer_list<const char *> rules = {}, const char *node = "ALPHA") {
    return startWith(dialogue::standardOptions(), rules, node);
  }
  Sess_o *startWith(peer::ServerOptions serverOptions, std::initializer_list<const char *> rules = {},
                    const char *node = "ALPHA") {
    // The server must be running before the options are made, since they carry the port it listens
    // on.
    server_ = dialogue::startServer(serverOptions, rules);
    options_ = sessionOptions(server_->port());
    std::strcpy(options_->machineName, node);
    // Filled only by the password file fixture. These options must be set before the session
    // object is made from them, and "SRV" must agree with the file name in filePath().
    if (!passwordDirectory_.empty()) {
      options_->passwordAccess = OPT_PASSWORD_GENERATE;
      std::strcpy(options_->kv_pw, passwordDirectory_.c_str());
      std::strcpy(options_->serverName, "SRV");
    }
    sess_ = new_SessionObject(options_.get());
    EXPECT_NE(sess_, nullptr);
    return sess_;
  }

  // The scripted handler is installed only for the length of this call. Tests that go on to call
  // NewPassword, CheckSession, ConnectionInfo or ReopenSess with the script install a handler of
  // their own.
  int logon() {
    ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
    return Logon(sess_);
  }

  // The verbs the stand-in received with this code.
  std::vector<Bytes> receivedVerbs(uint32_t code) const { return receivedVerbsOf(*server_, code); }

  // The codes of the verbs the stand-in received, in order.
  std::vector<uint32_t> receivedCodes() const { return receivedCodesOf(*server_); }

  // Keeps the order of the calls, so the result can be compared as a sequence.
  std::vector<LoginCall> callsOf(uint16_t event) const {
    std::vector<LoginCall> selected;
    for (const LoginCall &call : loginCalls())
      if (call.event == event) selected.push_back(call);
    return selected;
  }

  // Points into the process-wide system information, so a write through it is seen by the client
  // code at once.
  psExtP *extP_ = nullptr;
  psExtP savedExtP_{};
  std::string passwordDirectory_;  // set: passwords are generated and kept in a file there
  optionObject *savedOptionObject_ = nullptr;
  std::unique_ptr<peer::Server> server_;
  // The reopen tests change these options after the session was made, so the object has to stay
  // alive as long as sess_.
  std::unique_ptr<clientOptions> options_;
  // Owned by the fixture and deleted in TearDown; null until start() or startWith() has run.
  Sess_o *sess_ = nullptr;
  LoginScript script_;
};

// The size test comes first because std::equal reads prefix.size() bytes from the longer range
// without checking its end.
bool startsWith(const Bytes &bytes, const Bytes &prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// ---- Signing on -----------------------------------------------------------------------

TEST_F(SignOn, SignsOnWithAuthentication) {
  start();
  ASSERT_EQ(logon(), 0);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
  EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_ENCRYPTION), 1);
  // The whole call list is compared, so an additional question or status message fails the test as
  // well as a missing one.
  EXPECT_EQ(loginCalls(), (std::vector<LoginCall>{{LOGIN_EVENT_LOGIN, 0},
                                                  {LOGIN_EVENT_STATUS, LOGIN_STATUS_SIGNON_STARTS},
                                                  {LOGIN_EVENT_PASSWORD, 0},
                                                  {LOGIN_EVENT_SIGNED_ON, 0}}));
  EXPECT_EQ(script_.signedOnServers, (std::vector<std::string>{"KVOPEER"}));
  // Identify, SignOn, SignOnEnhanced, the two SignOnAuth verbs.
  EXPECT_EQ(receivedCodes(), (std::vector<uint32_t>{29, 26, 27, 22, 22}));
  std::vector<Bytes> auth = receivedVerbs(VERB_SIGN_ON_AUTH);
  ASSERT_EQ(auth.size(), 2u);
  EXPECT_EQ(auth[0].size(), 24u);
  // The first two bytes, 0x0018, are the verb's length of 24 and 0x16 is its code 22. The prefix
  // ends in 0x0010, the 16 data bytes that follow the 8 bytes compared here: 8 + 16 = 24.
  EXPECT_TRUE(startsWith(auth[0], {0x00, 0x18, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x10}));
  EXPECT_EQ(auth[1].size(), 16u);
  // The client's closing answer carries 8 data bytes, so the length is 8 + 8 = 16, or 0x0010.
  EXPECT_TRUE(startsWith(auth[1], {0x00, 0x10, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x08}));
  // The date is copied to a local variable because the comparison needs the address of its 7
  // bytes.
  nfDate authDate = sess_->sessGetDate(sess_, SESS_KEY_AUTH_RESULT_DATE);
  EXPECT_EQ(Bytes(reinterpret_cast<unsigned char *>(&authDate), reinterpret_cast<unsigned char *>(&authDate) + 7),
            dialogue::fixedDate);
  // The owner of the sign-on is also the access owner.
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_ACCESS_OWNER), sess_->sessGetString(sess_, SESS_KEY_OWNER));
}

// A server that wants no authentication must leave the user undisturbed: no password question, no
// SignOnAuth verb, and the encryption value stays 0.
TEST_F(SignOn, SignsOnWithoutAuthentication) {
  peer::ServerOptions options = dialogue::standardOptions();
  options.authentication = false;
  startWith(options);
  ASSERT_EQ(logon(), 0);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
  EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_ENCRYPTION), 0);
  EXPECT_TRUE(receivedVerbs(VERB_SIGN_ON_AUTH).empty());
  EXPECT_TRUE(callsOf(LOGIN_EVENT_PASSWORD).empty());
}

// No password, key or random value reaches the trace.
TEST_F(SignOn, TraceHoldsNoPassword) {
  MessageRepository repository;
  start();
  for (int traceClass : {TR_VERBINFO, TR_SESSION, TR_SESSVERB, TR_TRUSTED}) Trace[traceClass] = 1;
  int rc = logon();
  // Tracing is switched off before the first assertion, so neither a failed check nor the clean-up
  // of the session writes to the trace.
  std::memset(Trace, 0, sizeof Trace);
  ASSERT_EQ(rc, 0);
  std::string traced = trace_.text();
  // Shows that the authentication really was traced; without this the two checks below would also
  // pass on an empty trace. They look for both spellings because the script answers "secret" while
  // the server's node holds "SECRET".
  EXPECT_NE(traced.find("Authenticate"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("SECRET"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("secret"), std::string::npos) << traced;
}

// Every 65-byte password buffer goes to the callback with capacity 64: a
// capacity counts characters, its terminating zero not counted.
TEST_F(SignOn, PasswordBuffersAreOfferedWithRoomForSixtyFourCharacters) {
  start();
  std::vector<uint16_t> capacities;
  ScopedLoginHandler handler([&](uint16_t event, void *record) {
    // The login event also offers a password field, so one sign-on yields two capacities, first
    // from the login record and then from the password record.
    if (event == LOGIN_EVENT_LOGIN) capacities.push_back(static_cast<loginDialogRecord_t *>(record)->passwordCapacity);
    if (event == LOGIN_EVENT_PASSWORD) capacities.push_back(static_cast<passwordRecord_t *>(record)->capacity);
    return scriptedLogin(script_, event, record);
  });
  ASSERT_EQ(Logon(sess_), 0);
  EXPECT_EQ(capacities, (std::vector<uint16_t>{64, 64}));
}

// A callback that fills the password field to the capacity it is given
// (as the console's reader does) stays inside the field: the control
// block's bytes behind it, the client function map, are left alone.
TEST_F(SignOn, PasswordFilledToItsCapacityStaysInsideTheField) {
  start();
  Bytes mapBefore(SESS_FUNC_MAP_SIZE);
  // The map is compared as raw bytes of fixed size, since a string comparison would stop at the
  // first zero byte.
  std::memcpy(mapBefore.data(), sess_->sessGetString(sess_, SESS_KEY_CLIENT_FUNC_MAP), SESS_FUNC_MAP_SIZE);
  ScopedLoginHandler handler([](uint16_t event, void *record) {
    if (event != LOGIN_EVENT_PASSWORD) return 0;
    auto *password = static_cast<passwordRecord_t *>(record);
    std::memset(password->password, 'Q', password->capacity);
    // With a capacity of 64 the zero lands at index 64, the last byte of the 65-byte field. A
    // capacity of 65 would put it one byte further, into the map.
    password->password[password->capacity] = '\0';
    return 0;
  });
  // GetPassword is called directly, so the test needs no server dialogue and the filled password
  // is still in the control block afterwards.
  ASSERT_EQ(GetPassword(sess_), 0);
  EXPECT_EQ(std::string(sess_->sessGetPasswordAddr(sess_)), std::string(SESS_PASSWORD_CHARS, 'Q'));
  Bytes mapAfter(SESS_FUNC_MAP_SIZE);
  std::memcpy(mapAfter.data(), sess_->sessGetString(sess_, SESS_KEY_CLIENT_FUNC_MAP), SESS_FUNC_MAP_SIZE);
  EXPECT_EQ(mapAfter, mapBefore);
}

// A set-uid client does not hold its owner's rights while it talks to the
// user or the server; without a password file it never raises them.
TEST_F(SignOn, OwnersRightsAreNotHeldAcrossTheDialogue) {
  if (getuid() != 0 || geteuid() != 0) GTEST_SKIP() << "switching to another uid needs root";
  start();
  *extP_ = {};
  // An owner id other than 0 makes a switch visible: a callback that ran with the owner's rights
  // would record 4321.
  extP_->savedFileuid = 4321;
  extP_->needSwitchUID = 1;
  std::vector<uid_t> seen;
  ScopedLoginHandler handler([&](uint16_t event, void *record) {
    seen.push_back(geteuid());
    return scriptedLogin(script_, event, record);
  });
  ASSERT_EQ(Logon(sess_), 0);
  // Without a recorded call the count below would compare 0 with 0 and prove nothing.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0u), static_cast<long>(seen.size()));
  EXPECT_EQ(geteuid(), 0u);
}

// The login event comes before the connection is made, so a cancel there must leave the server
// with no connection served.
TEST_F(SignOn, CancelAtLoginEndsWith101AndLeavesTheSessionUninitialised) {
  start();
  script_.loginAnswer = LOGIN_ANSWER_CANCEL;
  EXPECT_EQ(logon(), RC_ABORT_BY_USER);
  EXPECT_TRUE(sess_->sessIsUninit(sess_));
  EXPECT_EQ(server_->connectionsServed(), 0u);
}

// A session left refused (state 4) is initialised again rather than failing
// for good.
TEST_F(SignOn, RefusedSessionIsInitialisedAgain) {
  start();
  sess_->sessSetUint8(sess_, SESS_KEY_STATE, sTRANSERR);
  EXPECT_EQ(logon(), 0);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
}

TEST_F(SignOn, ResultNineteenSetsItsFlag) {
  // Verb 26 is SignOn. The answer 19 does not fail the sign-on; it is only remembered in the
  // session's flag.
  start({"1:26:answer=19"});
  ASSERT_EQ(logon(), 0);
  EXPECT_TRUE(sess_->sessGetBool(sess_, SESS_KEY_RESULT_19));
}

// ---- Wrong passwords ------------------------------------------------------------------

TEST_F(SignOn, WrongPasswordIsAskedThreeTimes) {
  start();
  script_.passwords = {"wrong"};
  EXPECT_EQ(logon(), RC_AUTH_FAILURE);
  std::vector<LoginCall> dialogue;
  // Drops the login event and the "signing on starts" status, leaving just the alternation of
  // question and rejection.
  for (const LoginCall &call : loginCalls())
    if (call.event == LOGIN_EVENT_PASSWORD || call.status == LOGIN_STATUS_WRONG_PASSWORD) dialogue.push_back(call);
  LoginCall asked{LOGIN_EVENT_PASSWORD, 0}, wrong{LOGIN_EVENT_STATUS, LOGIN_STATUS_WRONG_PASSWORD};
  EXPECT_EQ(dialogue, (std::vector<LoginCall>{asked, wrong, asked, wrong, asked, wrong}));
  EXPECT_TRUE(dialogue::served(*server_, 3));
  // Each try uses a connection of its own, so three rejected passwords make three connections.
  EXPECT_EQ(server_->connectionsServed(), 3u);
  EXPECT_FALSE(sess_->sessIsSignedOn(sess_));
  // A rejected password must not stay in the control block, where a later sign-on could pick it
  // up.
  EXPECT_STREQ(sess_->sessGetPasswordAddr(sess_), "");
}

TEST_F(SignOn, WrongPasswordWithNoRePromptIsTriedOnce) {
  start();
  script_.passwords = {"wrong"};
  sess_->sessSetBool(sess_, SESS_KEY_NO_REPROMPT, bTrue);
  EXPECT_EQ(logon(), RC_AUTH_FAILURE);
  EXPECT_EQ(callsOf(LOGIN_EVENT_PASSWORD).size(), 1u);
  EXPECT_TRUE(dialogue::served(*server_, 1));
  // A further attempt that should not happen cannot be waited for, so the server gets a short time
  // in which one would show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server_->connectionsServed(), 1u);
}

TEST_F(SignOn, SecondTryWithTheRightPasswordSignsOn) {
  start();
  script_.passwords = {"wrong", "secret"};
  EXPECT_EQ(logon(), 0);
  EXPECT_EQ(callsOf(LOGIN_EVENT_PASSWORD).size(), 2u);
}

// A server whose proof does not return the client's value: the client
// still answers with its 8 bytes, reads the verdict and fails.
TEST_F(SignOn, ServerThatCannotProveThePasswordFails) {
  start({"1:22:bad-proof"});
  // Limits the sign-on to one try; further tries would add SignOnAuth verbs to the two counted
  // below.
  sess_->sessSetBool(sess_, SESS_KEY_NO_REPROMPT, bTrue);
  EXPECT_EQ(logon(), RC_AUTH_FAILURE);
  std::vector<Bytes> auth = receivedVerbs(VERB_SIGN_ON_AUTH);
  ASSERT_EQ(auth.size(), 2u);
  EXPECT_EQ(auth[1].size(), 16u);
}

// A server answer whose SignOnAuth data are not 16 bytes is refused.
TEST_F(SignOn, ServerProofOfTheWrongLengthIsAProtocolError) {
  // The scripted answer is a well-formed verb of 16 bytes, 8 of header and 8 of data, where the
  // client expects 16 bytes of data.
  start({"1:22:send=001016a5000000080102030405060708"});
  EXPECT_EQ(logon(), RC_PROTOCOL_ERROR);
  // The client stops after its opening SignOnAuth verb: it sends no closing answer and, unlike
  // after a wrong password, makes no new try.
  EXPECT_EQ(receivedVerbs(VERB_SIGN_ON_AUTH).size(), 1u);
}

// ---- Expired passwords and registration -------------------------------------------------

TEST_F(SignOn, ExpiredPasswordIsChangedInsideATransaction) {
  start({}, "BRAVO");
  // Without this permission the expired password could not be changed and the sign-on would fail.
  extP_->pswdAuthorized = 1;
  script_.passwords = {"oldpass"};
  script_.newPassword = "newpass";
  ASSERT_EQ(logon(), 0);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
  // After the change and the renewed sign-on the session must read as an ordinary backup client
  // session.
  EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_SESSION_KIND), SESS_KIND_BACKUP_CLIENT);
  EXPECT_EQ(callsOf(LOGIN_EVENT_PASSWORD_EXPIRED).size(), 1u);
  std::vector<LoginCall> statuses = callsOf(LOGIN_EVENT_STATUS);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), LoginCall{LOGIN_EVENT_STATUS, LOGIN_STATUS_PASSWORD_CHANGED}),
            statuses.end());
  // BeginTxn, VerUpd, EndTxn in this order, the change encrypted.
  std::vector<uint32_t> codes = receivedCodes();
  auto verUpd = std::find(codes.begin(), codes.end(), static_cast<uint32_t>(VERB_VER_UPD));
  ASSERT_NE(verUpd, codes.end());
  // Both neighbours must exist before the iterator is moved one step either way.
  ASSERT_TRUE(verUpd != codes.begin() && verUpd + 1 != codes.end());
  EXPECT_EQ(*(verUpd - 1), 18u);
  EXPECT_EQ(*(verUpd + 1), 19u);
  std::vector<Bytes> changes = receivedVerbs(VERB_VER_UPD);
  ASSERT_EQ(changes.size(), 1u);
  // 12 bytes precede the two passwords, and "oldpass" and "newpass" have 7 characters each, so the
  // verb is 12 + 7 + 7 = 26 bytes long. The encryption therefore keeps the length.
  EXPECT_EQ(changes[0].size(), 12u + 7 + 7);
  std::string sent(changes[0].begin() + 12, changes[0].end());
  // Searched in upper case, the form in which the server ends up storing the password.
  EXPECT_EQ(sent.find("NEWPASS"), std::string::npos);
  std::optional<peer::Node> node = server_->nodes().find("BRAVO");
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->password, "NEWPASS");
  EXPECT_FALSE(node->expired);
}

TEST_F(SignOn, ExpiredPasswordWithoutPasswordAccessCannotBeChanged) {
  start({}, "BRAVO");
  // The password is the right one for BRAVO, so the failure comes from the refused change and not
  // from authentication.
  script_.passwords = {"oldpass"};
  EXPECT_EQ(logon(), RC_AUTH_FAILURE);
  EXPECT_TRUE(callsOf(LOGIN_EVENT_PASSWORD_EXPIRED).empty());
  std::vector<LoginCall> statuses = callsOf(LOGIN_EVENT_STATUS);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      LoginCall{LOGIN_EVENT_STATUS, LOGIN_STATUS_PASSWORD_CHANGE_FAILED}),
            statuses.end());
  // The refusal happens on the client, before anything at the server is altered.
  EXPECT_EQ(server_->nodes().find("BRAVO")->password, "OLDPASS");
}

TEST_F(SignOn, OpenRegistrationRegistersTheNode) {
  peer::ServerOptions options = dialogue::standardOptions();
  options.openRegistration = true;
  // CHARLIE is not among the standard nodes, so the server has to report an unknown node first.
  startWith(options, {}, "CHARLIE");
  extP_->pswdAuthorized = 1;
  script_.newPassword = "firstpw";
  ASSERT_EQ(logon(), 0);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
  EXPECT_EQ(callsOf(LOGIN_EVENT_OPEN_REGISTRATION).size(), 1u);
  EXPECT_TRUE(callsOf(LOGIN_EVENT_PASSWORD).empty());  // the new password is used as it stands
  EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_SESSION_KIND), SESS_KIND_BACKUP_CLIENT);
  std::optional<peer::Node> node = server_->nodes().find("CHARLIE");
  ASSERT_TRUE(node.has_value());
  // The script gives "firstpw"; the server's entry is in upper case, while the contact text keeps
  // its case.
  EXPECT_EQ(node->password, "FIRSTPW");
  EXPECT_EQ(node->contact, "ops desk");
}

TEST_F(SignOn, ClosedRegistrationGives53WithoutAsking) {
  startWith(dialogue::standardOptions(), {}, "CHARLIE");
  // Permission is given on purpose, so that the closed registration at the server is the only
  // reason left for the failure.
  extP_->pswdAuthorized = 1;
  EXPECT_EQ(logon(), RC_NODE_NOT_REGISTERED);
  EXPECT_TRUE(callsOf(LOGIN_EVENT_OPEN_REGISTRATION).empty());
  EXPECT_FALSE(server_->nodes().find("CHARLIE").has_value());
}

// An administrative session asks for another node name on answer 53, up to
// three tries.
TEST_F(SignOn, AdministrativeSessionAsksForAnotherNode) {
  struct Case {
    // ALPHA is known to the server, so one question is enough. X1, X2 and X3 are all unknown, so
    // the third answer uses up the tries and 53 is returned.
    std::vector<std::string> names;  // answers to event 5; an empty name answers 0
    int expected;
    size_t asked;
  } cases[] = {{{"ALPHA"}, 0, 1}, {{""}, RC_NODE_NOT_REGISTERED, 1}, {{"X1", "X2", "X3"}, RC_NODE_NOT_REGISTERED, 3}};
  for (const Case &c : cases) {
    clearLoginCalls();
    // The old session has to go before start() replaces the server and the options it was made
    // with.
    if (sess_ != nullptr) delete_SessionObject(sess_);
    start({}, "NOBODY");
    // The kind decides how answer 53 is handled, so it is set after the session is made and before
    // Logon.
    sess_->sessSetUint8(sess_, SESS_KEY_SESSION_KIND, SESS_KIND_ADMIN_GENERAL);
    size_t asked = 0;
    ScopedLoginHandler handler([&](uint16_t event, void *record) {
      if (event != LOGIN_EVENT_OPEN_REGISTRATION) return scriptedLogin(script_, event, record);
      auto *registration = static_cast<openRegistrationRecord_t *>(record);
      // A null contact tells the callback that a node name is wanted here, not a registration.
      EXPECT_EQ(registration->contact, nullptr);
      const std::string &name = c.names[std::min(asked++, c.names.size() - 1)];
      putText(registration->nodeName, name);
      // 1 means that a name was entered and should be tried; 0 gives up and lets the original
      // answer 53 stand.
      return name.empty() ? 0 : 1;
    });
    EXPECT_EQ(Logon(sess_), c.expected) << c.names.front();
    EXPECT_EQ(asked, c.asked) << c.names.front();
  }
}

// The server would accept the registration, but pswdAuthorized is still 0. The client must then
// say so with a status message and not ask for a password it may not set.
TEST_F(SignOn, OpenRegistrationNeedsPasswordAccess) {
  peer::ServerOptions options = dialogue::standardOptions();
  options.openRegistration = true;
  startWith(options, {}, "CHARLIE");
  EXPECT_EQ(logon(), RC_NODE_NOT_REGISTERED);
  EXPECT_TRUE(callsOf(LOGIN_EVENT_OPEN_REGISTRATION).empty());
  std::vector<LoginCall> statuses = callsOf(LOGIN_EVENT_STATUS);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      LoginCall{LOGIN_EVENT_STATUS, LOGIN_STATUS_NO_PASSWORD_ACCESS}),
            statuses.end());
}

TEST_F(SignOn, OpenRegistrationCancelledEndsWith101) {
  peer::ServerOptions options = dialogue::standardOptions();
  options.openRegistration = true;
  startWith(options, {}, "CHARLIE");
  extP_->pswdAuthorized = 1;
  // Cancelling this question has the same outcome as cancelling at login: 101, an uninitialised
  // session and no new node at the server.
  script_.registrationAnswer = LOGIN_ANSWER_CANCEL;
  EXPECT_EQ(logon(), RC_ABORT_BY_USER);
  EXPECT_TRUE(sess_->sessIsUninit(sess_));
  EXPECT_FALSE(server_->nodes().find("CHARLIE").has_value());
}

TEST_F(SignOn, NewPasswordChangesItAndSignsOnAgain) {
  start();
  extP_->pswdAuthorized = 1;
  ASSERT_EQ(logon(), 0);
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  // Forgets the first sign-on, whose password question would otherwise spoil the check at the end
  // that none was asked.
  clearLoginCalls();
  EXPECT_EQ(NewPassword(sess_, "secret", "fresh"), 0);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
  EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_SESSION_KIND), SESS_KIND_BACKUP_CLIENT);
  EXPECT_EQ(server_->nodes().find("ALPHA")->password, "FRESH");
  std::vector<LoginCall> statuses = callsOf(LOGIN_EVENT_STATUS);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), LoginCall{LOGIN_EVENT_STATUS, LOGIN_STATUS_PASSWORD_CHANGED}),
            statuses.end());
  EXPECT_TRUE(callsOf(LOGIN_EVENT_PASSWORD).empty());  // the new password signs on again
}

// A change the server refuses is reported even though signing on again works.
TEST_F(SignOn, NewPasswordRefusedByTheServerIsReported) {
  // Verb 19 is EndTxn, so the change itself is sent and only the end of its transaction is
  // refused. The server then keeps the old password, and signing on again has to use that one.
  start({"1:19:abort=137"});
  extP_->pswdAuthorized = 1;
  ASSERT_EQ(logon(), 0);
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  clearLoginCalls();
  EXPECT_EQ(NewPassword(sess_, "secret", "fresh"), RC_AUTH_FAILURE);
  EXPECT_EQ(server_->nodes().find("ALPHA")->password, "SECRET");
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
}

TEST_F(SignOn, NewPasswordNeedsPasswordAccess) {
  start();
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  EXPECT_EQ(NewPassword(sess_, "secret", "fresh"), RC_AUTH_FAILURE);
  // The status message is the only call: without permission NewPassword returns before it tries to
  // sign on.
  EXPECT_EQ(loginCalls(), (std::vector<LoginCall>{{LOGIN_EVENT_STATUS, LOGIN_STATUS_MAY_NOT_CHANGE_PASSWORD}}));
}

// ---- The session check and the connection information ------------------------------------

TEST_F(SignOn, CheckSessionSignsOnOnlyWhenNotConnected) {
  start();
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  // A session that was never opened answers false without sending a Ping, which is why the count
  // at the end is 2 and not 3.
  EXPECT_FALSE(IsConnected(sess_));
  ASSERT_EQ(CheckSession(sess_, bFalse), 0);
  EXPECT_TRUE(IsConnected(sess_));
  ASSERT_EQ(CheckSession(sess_, bFalse), 0);
  // The second check finds the connection alive, so the user is not asked to log in again.
  EXPECT_EQ(callsOf(LOGIN_EVENT_LOGIN).size(), 1u);
  std::vector<uint32_t> codes = receivedCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 29u), 1);   // one Identify
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 24u), 2);   // a Ping for each later check
}

TEST_F(SignOn, CheckSessionReturnsTheSignOnFailure) {
  start();
  script_.passwords = {"wrong"};
  // One rejected try is enough here, as the test is only about the return code being passed on.
  sess_->sessSetBool(sess_, SESS_KEY_NO_REPROMPT, bTrue);
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  EXPECT_EQ(CheckSession(sess_, bFalse), RC_AUTH_FAILURE);
}

TEST_F(SignOn, ConnectionInfoOfAClosedSession) {
  start();
  // No sign-on has filled in node and owner, so they are set by hand. With no server to name an
  // access node or owner, the session's own node and owner appear in both places.
  sess_->sessSetString(sess_, SESS_KEY_NODE, "ALPHA");
  sess_->sessSetString(sess_, SESS_KEY_OWNER, "someone");
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  ConnectionInfo(sess_);
  EXPECT_EQ(script_.connectionTexts,
            (std::vector<std::string>{"NOT CONNECTED", "", "", "", "", "", "ALPHA", "someone", "ALPHA", "someone"}));
}

TEST_F(SignOn, ConnectionInfoOfASignedOnSession) {
  MessageRepository repository;
  start();
  ASSERT_EQ(logon(), 0);
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  ConnectionInfo(sess_);
  // The number of texts is asserted first because the lines below index into the list.
  ASSERT_EQ(script_.connectionTexts.size(), 10u);
  EXPECT_EQ(script_.connectionTexts[0], "KVOPEER");
  EXPECT_EQ(script_.connectionTexts[1], "Linux");
  EXPECT_EQ(script_.connectionTexts[2], "3.1.0.0");
  // The last authentication is only checked for being present, which leaves the format of the date
  // open.
  EXPECT_FALSE(script_.connectionTexts[3].empty());
  EXPECT_EQ(script_.connectionTexts[4], "Yes");
  EXPECT_EQ(script_.connectionTexts[5], "Yes");
  EXPECT_EQ(script_.connectionTexts[6], "ALPHA");
}

// ---- Reconnection ---------------------------------------------------------------------

struct ReopenLog {
  std::vector<int> codes;
  std::vector<std::string> texts;
  // Lets a test stop the reconnection at its first wait; the other codes are answered with
  // continue in any case.
  int answerAtWait = RC_CALLBACK_CONTINUE;
};

// Handed to ReopenSess as a plain function, so the log comes in through the untyped argument,
// which must point to a ReopenLog.
int reopenCallback(Sess_o *, int code, void *argument, const char *text) {
  auto *log = static_cast<ReopenLog *>(argument);
  log->codes.push_back(code);
  log->texts.push_back(text);
  return code == REOPEN_WAITING ? log->answerAtWait : RC_CALLBACK_CONTINUE;
}

TEST_F(SignOn, DroppedConnectionIsReopened) {
  // Verb 24 is Ping, so the sign-on completes normally and the connection breaks at the first
  // cuPing.
  start({"1:24:reset"});
  ASSERT_EQ(logon(), 0);
  EXPECT_NE(cuPing(sess_), 0);  // the stand-in drops the connection
  EXPECT_FALSE(sess_->sessIsSignedOn(sess_));
  // A duration of 0 would make ReopenSess give up before its first report, so it is set before the
  // call.
  options_->commRestartDuration = 1;
  options_->commRestartInterval = 1;
  ReopenLog log;
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  EXPECT_EQ(ReopenSess(sess_, reopenCallback, &log), 0);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
  EXPECT_EQ(sess_->sessGetUint32(sess_, SESS_KEY_REOPEN_COUNT), 1u);
  // Waiting may be reported more than once, so only a minimum is required and the last code is
  // taken with back(). The check also guards the access to codes[1].
  ASSERT_GE(log.codes.size(), 3u);
  EXPECT_EQ(log.codes.front(), REOPEN_STARTING);
  EXPECT_EQ(log.codes[1], REOPEN_WAITING);
  EXPECT_EQ(log.codes.back(), REOPEN_SUCCEEDED);
  EXPECT_TRUE(callsOf(LOGIN_EVENT_PASSWORD).size() == 1u);  // the password was kept
}

// The result-19 flag of an earlier sign-on says nothing about the reopened
// one: a server that answers 0 now reopens the session.
TEST_F(SignOn, ReopenIsJudgedByItsOwnSignOnAnswer) {
  start({"1:24:reset"});
  ASSERT_EQ(logon(), 0);
  // The server answered 0 to this sign-on, so the flag is planted by hand to stand for an old
  // result.
  sess_->sessSetBool(sess_, SESS_KEY_RESULT_19, bTrue);  // left by an earlier sign-on
  EXPECT_NE(cuPing(sess_), 0);
  options_->commRestartDuration = 1;
  options_->commRestartInterval = 1;
  ReopenLog log;
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  EXPECT_EQ(ReopenSess(sess_, reopenCallback, &log), 0);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
  EXPECT_EQ(std::count(log.codes.begin(), log.codes.end(), REOPEN_RESULT_19), 0);
  EXPECT_EQ(log.codes.back(), REOPEN_SUCCEEDED);
}

TEST_F(SignOn, ReopenAnsweredWithResultNineteenGives69) {
  // The first sign-on succeeds despite answer 19, but a reopening that gets the same answer must
  // end with 69 and an unsigned session.
  start({"1:24:reset", "1:26:answer=19"});
  ASSERT_EQ(logon(), 0);
  EXPECT_NE(cuPing(sess_), 0);
  options_->commRestartDuration = 1;
  options_->commRestartInterval = 1;
  ReopenLog log;
  ScopedLoginHandler handler([this](uint16_t event, void *record) { return scriptedLogin(script_, event, record); });
  EXPECT_EQ(ReopenSess(sess_, reopenCallback, &log), RC_REOPENED_AFTER_RESULT_19);
  EXPECT_FALSE(sess_->sessIsSignedOn(sess_));
  // The first sign-on set the flag, so finding it false shows that the reopening cleared it.
  EXPECT_FALSE(sess_->sessGetBool(sess_, SESS_KEY_RESULT_19));
  EXPECT_EQ(std::count(log.codes.begin(), log.codes.end(), REOPEN_RESULT_19), 1);
}

TEST_F(SignOn, ReopenWithoutRestartDurationGives500) {
  start();
  options_->commRestartDuration = 0;
  ReopenLog log;
  EXPECT_EQ(ReopenSess(sess_, reopenCallback, &log), RC_RECONNECT_FAILED);
  // The callback hears nothing, not even that a reopening starts.
  EXPECT_TRUE(log.codes.empty());
}

TEST_F(SignOn, ReopenStoppedByTheCallbackReturnsItsAnswer) {
  start();
  options_->commRestartDuration = 1;
  options_->commRestartInterval = 5;
  ReopenLog log;
  log.answerAtWait = RC_ABORT_BY_USER;
  EXPECT_EQ(ReopenSess(sess_, reopenCallback, &log), RC_ABORT_BY_USER);
  // Even a reconnection stopped by the user ends with a failure report, so a display opened at the
  // start can be closed.
  EXPECT_EQ(log.codes, (std::vector<int>{REOPEN_STARTING, REOPEN_WAITING, REOPEN_FAILED}));
  // Eight characters hold three two-digit fields with a separator between them, and with so short
  // a duration the hours are "00".
  ASSERT_EQ(log.texts[1].size(), 8u);  // hours, minutes and seconds left
  EXPECT_EQ(log.texts[1].substr(0, 2), "00");
  EXPECT_EQ(server_->connectionsServed(), 0u);
}

// A server that refuses the connection: each communication failure starts
// another attempt until the callback stops the reconnection.
TEST_F(SignOn, ReopenKeepsTryingAfterCommunicationFailures) {
  start();
  // The port is read before the server is destroyed, so the session is aimed at an address where
  // connections are refused.
  uint16_t port = server_->port();
  server_.reset();  // nothing listens any more
  options_->tcpPortNum = port;
  // No sign-on has run yet, so the control block is given its address and node here before
  // sessInit.
  sess_->sessFillSCBstartUp(sess_, "127.0.0.1", port, "ALPHA", COMM_METHOD_TCPIP, bFalse, "");
  ASSERT_EQ(sess_->sessInit(sess_), 0);
  options_->commRestartDuration = 1;
  options_->commRestartInterval = 1;
  ReopenLog log;
  // Stops waiting after the third attempt, as a user would.
  int waits = 0;
  struct Limit {
    ReopenLog *log;
    int *waits;
  } limit{&log, &waits};
  // The lambda captures nothing and, like reopenCallback, gets its state through the argument;
  // Limit bundles the log with the counter for that purpose.
  auto callback = [](Sess_o *, int code, void *argument, const char *) {
    auto *l = static_cast<Limit *>(argument);
    l->log->codes.push_back(code);
    // The counter only moves on a wait, because the code is tested first. Waits 1 to 3 let an
    // attempt follow and the fourth makes 4 > 3 true, so four waits are logged for three attempts.
    if (code == REOPEN_WAITING && ++*l->waits > 3) return static_cast<int>(RC_ABORT_BY_USER);
    return static_cast<int>(RC_CALLBACK_CONTINUE);
  };
  EXPECT_EQ(ReopenSess(sess_, callback, &limit), RC_ABORT_BY_USER);
  EXPECT_EQ(log.codes.back(), REOPEN_FAILED);
  EXPECT_EQ(std::count(log.codes.begin(), log.codes.end(), REOPEN_WAITING), 4);
}

// ---- The password file ----------------------------------------------------------------

// Passwords generated and kept in a password file of a temporary directory,
// read by this root process itself.
class SignOnWithPasswordFile : public SignOn {
 protected:
  // The base SetUp runs before the skip, since TearDown runs for a skipped test too and restores
  // what the base saved.
  void SetUp() override {
    SignOn::SetUp();
    if (getuid() != 0 || geteuid() != 0) GTEST_SKIP() << "the password file of these tests is read as root";
    *extP_ = {};
    extP_->pswdAuthorized = 1;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/signon-XXXXXX";
    // mkdtemp replaces the X characters in the string itself. The member is set only on success,
    // so the assertion below catches a failure, and start() later reads it to choose generated
    // passwords.
    if (mkdtemp(pattern.data()) != nullptr) passwordDirectory_ = pattern;
    ASSERT_FALSE(passwordDirectory_.empty());
  }
  void TearDown() override {
    // The base closes the session before the directory with its password file is removed. Errors
    // of the removal are ignored so that clean-up cannot fail a test.
    SignOn::TearDown();
    std::error_code ignored;
    if (!passwordDirectory_.empty()) std::filesystem::remove_all(passwordDirectory_, ignored);
  }

  // The file is named after the serverName that startWith() puts into the options.
  std::string filePath() const { return passwordDirectory_ + "/SRV"; }

  // Writes the file with the client's own key and file routines, so that Logon can read it back.
  // It has to be called before logon().
  void storePassword(const char *password) {
    uint8_t key[PSWD_KEY_SIZE];
    ASSERT_EQ(psSetUpDesKey(key), 0);
    pswdFileOwner owner = {0, 0, 0};
    ASSERT_EQ(pswdFWriteFile(filePath().c_str(), password, key, &owner), 0);
  }

  std::string storedPassword() const {
    uint8_t key[PSWD_KEY_SIZE];
    char password[PSWD_BUFFER_SIZE] = {};
    // A file that is absent or cannot be read gives "(none)", which matches none of the passwords
    // the tests expect.
    if (psSetUpDesKey(key) != 0 || pswdFReadFile(filePath().c_str(), key, password) != 0) return "(none)";
    return password;
  }
};

// A wrong stored password: the file is deleted, one more attempt asks for
// the password, and the password that works is written to the file.
TEST_F(SignOnWithPasswordFile, WrongStoredPasswordIsAskedForOnceAndStored) {
  start();
  // Generated passwords give the session its password file information; without it the stored
  // password would not be used.
  ASSERT_NE(sess_->sessGetpswdFIp(sess_), nullptr);
  storePassword("WRONG");
  script_.passwords = {"SECRET"};  // upper-cased, as the console reader gives it
  ASSERT_EQ(logon(), 0);
  // The stored password is tried without a question, so the single question belongs to the second
  // attempt.
  EXPECT_EQ(callsOf(LOGIN_EVENT_PASSWORD).size(), 1u);
  EXPECT_TRUE(dialogue::served(*server_, 1));
  EXPECT_EQ(storedPassword(), "SECRET");
  EXPECT_TRUE(callsOf(LOGIN_EVENT_STATUS).size() == 1u);  // only "signing on starts"
}

// The one more attempt fails as well: the rejected password is not kept for
// the next sign-on.
TEST_F(SignOnWithPasswordFile, PasswordRejectedOnTheLastAttemptIsErased) {
  start();
  storePassword("WRONG");
  // "WRONG" from the file fails first and this answer fails second, which uses up the one
  // additional attempt.
  script_.passwords = {"ALSOWRONG"};
  EXPECT_EQ(logon(), RC_AUTH_FAILURE);
  EXPECT_EQ(callsOf(LOGIN_EVENT_PASSWORD).size(), 1u);
  EXPECT_STREQ(sess_->sessGetPasswordAddr(sess_), "");
}

// An expired password is replaced by a generated one, at the server and in
// the file, without asking the user.
TEST_F(SignOnWithPasswordFile, ExpiredPasswordIsReplacedByAGeneratedOne) {
  start({}, "BRAVO");
  storePassword("OLDPASS");
  ASSERT_EQ(logon(), 0);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
  EXPECT_TRUE(callsOf(LOGIN_EVENT_PASSWORD).empty());
  EXPECT_TRUE(callsOf(LOGIN_EVENT_PASSWORD_EXPIRED).empty());
  std::string generated = server_->nodes().find("BRAVO")->password;
  // The new password is random, so its length and its difference from the old one are checked in
  // place of its text.
  EXPECT_EQ(generated.size(), static_cast<size_t>(PSWD_GENERATED_LENGTH));
  EXPECT_NE(generated, "OLDPASS");
  // Server and file must agree, or the next sign-on would present a password the server does not
  // know.
  EXPECT_EQ(storedPassword(), generated);
  EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_SESSION_KIND), SESS_KIND_BACKUP_CLIENT);
}

}  // namespace
