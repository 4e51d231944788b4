// The administrative command verb and its answer, between the client's
// session and the storage server stand-in over 127.0.0.1: the AdmCmd bytes
// with their flags, the command text in the server's code set and
// enciphered under the session key (the stand-in deciphers it with
// OpenSSL), the commands held until the commit or rollback text, and the
// AdmCmdResp data handed back as they arrive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admverbs.h"
#include "cipher.h"
#include "codeset_tables.h"
#include "login_support.h"
#include "logincb.h"
#include "options.h"
#include "peer_dialogue_support.h"
#include "session.h"
#include "session_support.h"
#include "signon.h"
#include "sysinfo.h"
#include "trace.h"

namespace {

using dialogue::Bytes;
using Outcome = peer::AdminCommand::Outcome;

class AdminVerbs : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    savedOptionObject_ = optionObjectP;
    optionObjectP = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(optionObjectP, nullptr);
  }
  void TearDown() override {
    if (sess_ != nullptr) {
      sess_->sessClose(sess_);
      delete_SessionObject(sess_);
    }
    server_.reset();
    delete_optionObject(optionObjectP);
    optionObjectP = savedOptionObject_;
    SessionTestBase::TearDown();
  }

  // The stand-in with the administrator ADMIN/SECRET (and no node of that
  // name), and a general administrative session signed on to it.
  static peer::ServerOptions adminOptions() {
    peer::ServerOptions options = dialogue::standardOptions();
    options.administrators = {{"admin", "secret", false, ""}};
    return options;
  }

  int signOn(peer::ServerOptions options, std::initializer_list<const char *> rules = {},
             uint8_t kind = SESS_KIND_ADMIN_GENERAL) {
    server_ = dialogue::startServer(options, rules);
    options_ = sessionOptions(server_->port());
    std::strcpy(options_->machineName, "admin");
    sess_ = new_SessionObject(options_.get());
    EXPECT_NE(sess_, nullptr);
    if (sess_ == nullptr) return -1;
    sess_->sessSetUint8(sess_, SESS_KEY_SIGNON_KIND, 1);
    sess_->sessSetUint8(sess_, SESS_KEY_SESSION_KIND, kind);
    ScopedLoginHandler handler([](uint16_t event, void *record) {
      if (event == LOGIN_EVENT_PASSWORD) std::strcpy(static_cast<passwordRecord_t *>(record)->password, "secret");
      return 0;
    });
    return Logon(sess_);
  }

  std::vector<Bytes> sentCommands() const { return receivedVerbsOf(*server_, VERB_ADM_CMD); }

  // Sends the command and reads AdmCmdResp verbs until the stream holds an
  // end record at its end; the stream's bytes.
  Bytes exchange(const char *text, uint8_t commit = 1, uint8_t confirm = 0) {
    EXPECT_EQ(cuAdmCmd(sess_, text, commit, confirm), 0);
    Bytes stream;
    for (int verbs = 0; verbs < 50; ++verbs) {
      unsigned char *data = nullptr;
      uint16_t length = 0;
      if (cuGetAdmCmdResp(sess_, &data, &length) != 0) break;
      stream.insert(stream.end(), data, data + length);
      if (stream.size() >= 7 && stream[stream.size() - 7] == 255) break;
    }
    return stream;
  }

  optionObject *savedOptionObject_ = nullptr;
  std::unique_ptr<peer::Server> server_;
  std::unique_ptr<clientOptions> options_;
  Sess_o *sess_ = nullptr;
};

Bytes prefixOf(const Bytes &bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(count, bytes.size()))); }

Bytes endRecord(uint16_t code, int32_t count) {
  auto value = static_cast<uint32_t>(count);
  return {255, static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code),
          static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

peer::AdminScript script(const std::string &command, std::vector<peer::AdminRecord> records) {
  peer::AdminScript answer;
  answer.command = command;
  answer.records = std::move(records);
  return answer;
}

peer::AdminRecord textRecord(const std::string &text) {
  peer::AdminRecord record;
  record.text = text;
  return record;
}

peer::AdminRecord endOf(uint16_t code, int32_t count = 0) {
  peer::AdminRecord record;
  record.kind = peer::AdminRecord::Kind::end;
  record.code = code;
  record.count = count;
  return record;
}

// ---- The verb as sent -----------------------------------------------------------------

TEST_F(AdminVerbs, PlainCommandBytesAndFlags) {
  peer::ServerOptions options = adminOptions();
  options.authentication = false;  // no session key: the text travels as it is
  ASSERT_EQ(signOn(options), 0);
  ASSERT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_ENCRYPTION), 0);
  struct Case {
    uint8_t commit, confirm;
  } cases[] = {{1, 1}, {0, 0}, {1, 0}, {0, 1}};
  for (const Case &c : cases) {
    exchange("query process", c.commit, c.confirm);
    Bytes sent = sentCommands().back();
    Bytes expected = {0x00, 0x17, 0xF0, 0xA5, 0x00, 0x00, 0x00, 0x0D, c.commit, c.confirm};
    Bytes text = dialogue::text("query process");
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(sent, expected) << int(c.commit) << int(c.confirm);
  }
  std::vector<peer::AdminCommand> commands = server_->adminCommands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].text, "query process");
  EXPECT_EQ(commands[0].administrator, "ADMIN");
}

TEST_F(AdminVerbs, LongestCommandFillsItsLengthFields) {
  peer::ServerOptions options = adminOptions();
  options.authentication = false;
  ASSERT_EQ(signOn(options), 0);
  std::string text(1499, 'q');
  exchange(text.c_str());
  Bytes sent = sentCommands().back();
  ASSERT_EQ(sent.size(), 1509u);
  EXPECT_EQ(prefixOf(sent, 8), (Bytes{0x05, 0xE5, 0xF0, 0xA5, 0x00, 0x00, 0x05, 0xDB}));
  EXPECT_EQ(server_->adminCommands().back().text, text);
}

// With the session key agreed, bytes 0 to 9 stay readable and only the text
// is enciphered, with its length unchanged; the stand-in's OpenSSL DES
// gives the text back. An EBCDIC server gets the text converted first.
TEST_F(AdminVerbs, EncipheredCommandText) {
  for (uint8_t codeSet : {21, 22}) {
    SCOPED_TRACE(int(codeSet));
    peer::ServerOptions options = adminOptions();
    options.identity.codeSet = codeSet;
    ASSERT_EQ(signOn(options), 0);
    ASSERT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_ENCRYPTION), 1);
    exchange("query process");
    Bytes sent = sentCommands().back();
    ASSERT_EQ(sent.size(), 23u);
    EXPECT_EQ(prefixOf(sent, 10), (Bytes{0x00, 0x17, 0xF0, 0xA5, 0x00, 0x00, 0x00, 0x0D, 0x01, 0x00}));
    Bytes cipherText(sent.begin() + 10, sent.end());
    Bytes plain = dialogue::text("query process");
    EXPECT_NE(cipherText, plain);
    // Deciphered apart from the stand-in: the server's code set shows.
    peer::DesBlock key{};
    std::memcpy(key.data(), sess_->sessGetSessKey(sess_), 8);
    Bytes deciphered = peer::desCipher(peer::CipherMode::decrypt, key, peer::adminCommandChainingValue(), cipherText);
    if (codeSet == 22) {
      EXPECT_EQ(deciphered[0], asciitoebcdic[static_cast<unsigned char>('q')]);
    } else {
      EXPECT_EQ(deciphered, plain);
    }
    EXPECT_EQ(server_->adminCommands().back().text, "query process");
    sess_->sessClose(sess_);
    delete_SessionObject(sess_);
    sess_ = nullptr;
  }
}

// The command's first word and its length reach the VERBADMIN trace; the
// rest of it (a password, say) never does.
TEST_F(AdminVerbs, TraceHoldsOnlyTheFirstWord) {
  MessageRepository repository;
  peer::ServerOptions options = adminOptions();
  options.authentication = false;
  ASSERT_EQ(signOn(options), 0);
  Trace[TR_VERBADMIN] = 1;
  Trace[TR_VERBINFO] = 1;
  exchange("update admin bob TopSecret42", 1, 1);
  std::memset(Trace, 0, sizeof Trace);
  std::string traced = trace_.text();
  EXPECT_NE(traced.find("update"), std::string::npos) << traced;
  EXPECT_NE(traced.find("28"), std::string::npos) << traced;
  EXPECT_NE(traced.find("TRUE"), std::string::npos) << traced;
  EXPECT_NE(traced.find("REQUESTED"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("TopSecret42"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("bob"), std::string::npos) << traced;
}

// ---- The stand-in's answers -------------------------------------------------------------

TEST_F(AdminVerbs, ScriptedAnswersConfirmationAndUnknownCommands) {
  peer::ServerOptions options = adminOptions();
  options.authentication = false;
  options.admin.scripts = {script("QUERY PROCESS", {textRecord("No processes."), endOf(0, 5)})};
  peer::AdminScript confirmed = script("DELETE VOLUME*", {textRecord("deleted"), endOf(0)});
  confirmed.asksConfirmation = true;
  options.admin.scripts.push_back(confirmed);
  ASSERT_EQ(signOn(options), 0);

  Bytes answer = exchange("query process   ");
  Bytes expected = {1, 0, 13};
  Bytes text = dialogue::text("No processes.");
  expected.insert(expected.end(), text.begin(), text.end());
  Bytes end = endRecord(0, 5);
  expected.insert(expected.end(), end.begin(), end.end());
  EXPECT_EQ(answer, expected);

  // With the confirm flag the server only asks; without it the command runs.
  EXPECT_EQ(exchange("delete volume v1", 1, 1), endRecord(1, 0));
  EXPECT_EQ(exchange("delete volume v1", 1, 0).back(), 0);
  EXPECT_EQ(exchange("delete volume v1", 1, 0).size(), 3u + 7u + 7u);
  // An unknown command: a message record, then end code 3.
  Bytes unknown = exchange("frobnicate");
  ASSERT_FALSE(unknown.empty());
  EXPECT_EQ(unknown[0], 5);
  EXPECT_EQ(Bytes(unknown.end() - 7, unknown.end()), endRecord(3, 0));
  std::vector<peer::AdminCommand> commands = server_->adminCommands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[1].outcome, Outcome::confirmationAsked);
  EXPECT_EQ(commands[2].outcome, Outcome::committed);
}

TEST_F(AdminVerbs, UncommittedCommandsWaitForCommitOrRollback) {
  peer::ServerOptions options = adminOptions();
  options.authentication = false;
  ASSERT_EQ(signOn(options), 0);
  exchange("define a", 0);
  exchange("define b", 0);
  EXPECT_EQ(server_->adminCommands()[0].outcome, Outcome::pending);
  exchange("rollback", 0);
  exchange("define c", 0);
  exchange("COMMIT", 0);
  exchange("define d", 0);
  exchange("define e", 1);  // the commit flag commits what waits with it
  exchange("define f", 0);
  sess_->sessClose(sess_);
  delete_SessionObject(sess_);
  sess_ = nullptr;
  ASSERT_TRUE(server_ != nullptr);
  server_->awaitConnectionsServed(1);
  std::vector<std::pair<std::string, Outcome>> seen;
  for (const peer::AdminCommand &command : server_->adminCommands()) seen.emplace_back(command.text, command.outcome);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, Outcome>>{{"define a", Outcome::rolledBack},
                                                                 {"define b", Outcome::rolledBack},
                                                                 {"rollback", Outcome::rolledBack},
                                                                 {"define c", Outcome::committed},
                                                                 {"COMMIT", Outcome::committed},
                                                                 {"define d", Outcome::committed},
                                                                 {"define e", Outcome::committed},
                                                                 {"define f", Outcome::rolledBack}}));
}

// ---- Receiving AdmCmdResp -----------------------------------------------------------

// The data parts come back as the verbs carry them: split where the script
// says, a 4-byte verb with no data at all.
TEST_F(AdminVerbs, ResponseDataAsEachVerbCarriesIt) {
  peer::ServerOptions options = adminOptions();
  options.authentication = false;
  peer::AdminScript split = script("Q", {textRecord("abcdef"), endOf(0)});
  split.splits = {0, 4, 4};
  options.admin.scripts = {split};
  ASSERT_EQ(signOn(options), 0);
  ASSERT_EQ(cuAdmCmd(sess_, "q", 1, 0), 0);
  std::vector<uint16_t> lengths;
  for (int i = 0; i < 4; ++i) {
    unsigned char *data = nullptr;
    uint16_t length = 99;
    ASSERT_EQ(cuGetAdmCmdResp(sess_, &data, &length), 0);
    EXPECT_EQ(data, sess_->sessGetBufferP(sess_) + 4);
    lengths.push_back(length);
  }
  EXPECT_EQ(lengths, (std::vector<uint16_t>{0, 4, 0, 12}));
}

TEST_F(AdminVerbs, AnotherVerbOrALostConnection) {
  MessageRepository repository;
  peer::ServerOptions options = adminOptions();
  options.authentication = false;
  // The first command is answered with a Ping, the second not at all.
  ASSERT_EQ(signOn(options, {"1:240:send=000418a5", "2:240:close"}), 0);
  ASSERT_EQ(cuAdmCmd(sess_, "q", 1, 0), 0);
  unsigned char *data = sess_->sessGetBufferP(sess_);
  uint16_t length = 7;
  EXPECT_EQ(cuGetAdmCmdResp(sess_, &data, &length), RC_PROTOCOL_ERROR);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_NE(log_.text().find("out of sequence verb 24"), std::string::npos) << log_.text();
  ASSERT_EQ(cuAdmCmd(sess_, "q", 1, 0), 0);
  data = sess_->sessGetBufferP(sess_);
  int rc = cuGetAdmCmdResp(sess_, &data, &length);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, RC_PROTOCOL_ERROR);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
}

// Console and mount sessions send no command: the stand-in streams its
// records once the sign-on is complete.
TEST_F(AdminVerbs, ConsoleAndMountStreamsFollowTheSignOn) {
  for (uint8_t kind : {SESS_KIND_ADMIN_CONSOLE, SESS_KIND_ADMIN_MOUNT}) {
    SCOPED_TRACE(int(kind));
    peer::ServerOptions options = adminOptions();
    options.admin.consoleStream = script("", {textRecord("console line"), endOf(0)});
    options.admin.mountStream = script("", {textRecord("mount request"), endOf(0)});
    ASSERT_EQ(signOn(options, {}, kind), 0);
    unsigned char *data = nullptr;
    uint16_t length = 0;
    ASSERT_EQ(cuGetAdmCmdResp(sess_, &data, &length), 0);
    std::string expected = kind == SESS_KIND_ADMIN_CONSOLE ? "console line" : "mount request";
    ASSERT_EQ(length, 3 + expected.size() + 7);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data) + 3, expected.size()), expected);
    EXPECT_TRUE(sentCommands().empty());
    sess_->sessClose(sess_);
    delete_SessionObject(sess_);
    sess_ = nullptr;
  }
  // A stream never set is a lone end record.
  ASSERT_EQ(signOn(adminOptions(), {}, SESS_KIND_ADMIN_CONSOLE), 0);
  unsigned char *data = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(cuGetAdmCmdResp(sess_, &data, &length), 0);
  EXPECT_EQ(Bytes(data, data + length), endRecord(0, 0));
}

}  // namespace
