// The stand-in's identification and sign-on answers, byte for byte, and the
// sign-on decisions over its node table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "peer_dialogue_support.h"

using dialogue::Bytes;
using dialogue::Client;
using dialogue::SignOnFields;

namespace {

// A fresh stand-in per test over the standard nodes and clock.
class PeerSignOn : public ::testing::Test {
 protected:
  // The server that was running is replaced. Tests that need other options or rules call reset
  // first, so that the one from SetUp is gone before the new one starts.
  void begin(peer::ServerOptions options, std::initializer_list<const char *> rules = {}) {
    server = dialogue::startServer(options, rules);
  }
  void SetUp() override { begin(dialogue::standardOptions()); }
  std::unique_ptr<peer::Server> server;
};

Bytes concatenated(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The fixed part is 18 bytes and STANDARD adds eight, which makes the length 0x1A, or 26. The
// tests below index into this layout: the result is at 8, the registration byte at 9 and the
// authentication byte at 15.
const Bytes acceptedSignOnResp = concatenated({
    {0x00, 0x1A, 0x1C, 0xA5},
    {0x00, 0x00, 0x00, 0x08},  // text pair
    {0x00},                    // result
    {0x02},                    // registration closed
    {0x03, 0x03, 0x01, 0x01, 0x02},
    {0x01},                    // authentication on
    {0x01, 0x00},              // 256 objects per transaction
    dialogue::text("STANDARD"),
});

}  // namespace

TEST_F(PeerSignOn, IdentifyRespBytes) {
  Client client(server->port());
  // The length 0x39 is 57: 45 fixed bytes and 12 of text. The name takes 7 letters from offset 0
  // of the text and the platform 5 from offset 7. The function map counts bits from the high end
  // starting at 0, so 0x06 sets 5 and 6, and 0x48 in the second byte sets 9 and 12.
  Bytes expected = concatenated({
      {0x00, 0x39, 0x1E, 0xA5},
      {0x00},  // server byte
      {21},    // ASCII
      dialogue::fixedDate,
      {0x00, 0x00, 0x00, 0x07},  // name
      {0x00, 0x07, 0x00, 0x05},  // platform
      {0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
      {0x06, 0x48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // functions 5, 6, 9, 12
      dialogue::text("KVOPEERLinux"),
  });
  EXPECT_EQ(client.exchange(dialogue::verb(29)), expected);
}

TEST_F(PeerSignOn, NodeSignOnAnswersBytes) {
  Client client(server->port());
  Bytes answer = client.signOnUpTo({"ALPHA", 4, 2});
  // The length 0x9A is 154, made of 29 fixed bytes and the vector of 125. The hour is in seconds:
  // 0x0E10 is 3600.
  Bytes enhanced = concatenated({{0x00, 0x9A, 0x1F, 0xA5},
                                 {0x00},                    // accepted
                                 {0x00, 0x00, 0x00, 125},   // event vector pair
                                 {0x00, 0x00, 0x0E, 0x10},  // one hour
                                 Bytes(16, 0),
                                 Bytes(125, 0)});
  EXPECT_EQ(client.enhancedAnswer, enhanced);
  EXPECT_EQ(answer, acceptedSignOnResp);
}

TEST_F(PeerSignOn, SignOnDecisions) {
  // The fields are the node, the session kind and the sign-on kind. Result 0 accepts, 2 means an
  // expired password and 3 an unknown node; the registration byte is 1 for open and 2 for closed.
  // Open registration alone does not let an unknown node in: ZULU is accepted only with session
  // kind 2.
  struct Case {
    const char *what;
    bool registrationOpen;
    SignOnFields fields;
    unsigned char result;
    unsigned char registrationByte;
  } cases[] = {
      {"known node", false, {"ALPHA", 4, 2}, 0, 2},
      {"name in lower case", false, {"alpha", 4, 2}, 0, 2},
      {"unknown node, registration closed", false, {"ZULU", 4, 2}, 3, 2},
      {"unknown node, registration open", true, {"ZULU", 4, 2}, 3, 1},
      {"registration session, open", true, {"ZULU", 2, 2}, 0, 1},
      {"registration session, closed", false, {"ZULU", 2, 2}, 3, 2},
      {"expired password", false, {"BRAVO", 4, 2}, 2, 2},
      {"expired password, scheduled session", false, {"BRAVO", 5, 2}, 2, 2},
      {"expired password, node update verifier", false, {"BRAVO", 3, 2}, 0, 2},
      {"expired password, administrator update verifier", false, {"BRAVO", 8, 1}, 0, 2},
      {"administrator", false, {"ALPHA", 7, 1}, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Open registration is an option given at the start, so each case needs a server of its own.
    server.reset();
    peer::ServerOptions options = dialogue::standardOptions();
    options.openRegistration = c.registrationOpen;
    begin(options);
    Client client(server->port());
    Bytes answer = client.signOnUpTo(c.fields);
    // Keeps the indexes below within the answer, and shows that a refusal has the same length as
    // an acceptance.
    ASSERT_EQ(answer.size(), 26u);
    EXPECT_EQ(answer[2], 28);
    EXPECT_EQ(answer[8], c.result);
    EXPECT_EQ(answer[9], c.registrationByte);
    // An administrator sign-on is answered without the enhanced exchange.
    EXPECT_EQ(client.enhancedAnswer.empty(), c.fields.signOnKind == 1);
    // A registration session reads no AuthResult and is not challenged: the
    // next verb it sends is served at once.
    if (c.fields.sessionKind == 2 && c.result == 0) {
      // BeginTxn has no answer of its own, so it is only sent. The EndTxn that comes back proves
      // that the transaction was open.
      EXPECT_TRUE(client.send(dialogue::verb(18)));
      EXPECT_EQ(client.exchange(dialogue::endTxn(1, 0)), dialogue::endTxn(1, 0));
    }
    EXPECT_TRUE(server->violations().empty());
  }
}

TEST_F(PeerSignOn, WithoutAuthenticationAuthResultFollowsAtOnce) {
  server.reset();
  peer::ServerOptions options = dialogue::standardOptions();
  options.authentication = false;
  begin(options);
  Client client(server->port());
  Bytes answer = client.signOnUpTo({"ALPHA", 4, 2});
  ASSERT_EQ(answer.size(), 26u);
  EXPECT_EQ(answer[15], 0);
  Bytes authResult = concatenated({{0x00, 0x0C, 0x11, 0xA5}, dialogue::fixedDate, {0x01}});
  // Nothing is sent before this read: AuthResult follows SignOnResp unasked, with the date and
  // then 1 for success.
  EXPECT_EQ(client.receiveVerb(), authResult);
  // Signed on: a transaction is served.
  EXPECT_TRUE(client.send(dialogue::verb(18)));
  EXPECT_EQ(client.exchange(dialogue::endTxn(1, 0)), dialogue::endTxn(1, 0));
}

TEST_F(PeerSignOn, ServerOfTheEarlierLevelAnswersSignOnAlone) {
  server.reset();
  peer::ServerOptions options = dialogue::standardOptions();
  // The map is emptied and only function 5 put back. Without function 6 the server answers SignOn
  // directly, so the client is told not to send SignOnEnhanced.
  options.identity.functionMap = {};
  peer::setFunction(options.identity.functionMap, 5);
  begin(options);
  Client client(server->port());
  EXPECT_EQ(client.signOnUpTo({"ALPHA", 4, 2}, false), acceptedSignOnResp);
}

TEST_F(PeerSignOn, RefusedEnhancedSignOnSendsNoSignOnResp) {
  server.reset();
  begin(dialogue::standardOptions(), {"1:27:answer=7"});
  Client client(server->port());
  client.exchange(dialogue::verb(29));
  // Only sent, because the server holds its answer until SignOnEnhanced arrives. The next exchange
  // therefore reads the enhanced answer, verb 31, with the result 7 from the rule at byte 4.
  ASSERT_TRUE(client.send(dialogue::signOn({"ALPHA", 4, 2})));
  Bytes enhanced = client.exchange(dialogue::signOnEnhanced());
  ASSERT_GE(enhanced.size(), 5u);
  EXPECT_EQ(enhanced[2], 31);
  EXPECT_EQ(enhanced[4], 7);
  // A short wait of 200 ms is enough to show that no SignOnResp follows the refusal.
  EXPECT_TRUE(client.receiveVerb(200).empty());
}

TEST_F(PeerSignOn, RulesThatChangeTheSignOnResult) {
  // A bare unknown-node leaves the registration byte as the server is set up, while =open and
  // =closed override it in either direction.
  struct Case {
    const char *rule;
    bool registrationOpen;
    const char *node;
    unsigned char result;
    unsigned char registrationByte;
  } cases[] = {
      {"1:26:answer=19", false, "ALPHA", 19, 2},
      {"1:26:expired", false, "ALPHA", 2, 2},
      {"1:26:unknown-node", false, "ALPHA", 3, 2},
      {"1:26:unknown-node", true, "ALPHA", 3, 1},
      {"1:26:unknown-node=open", false, "ALPHA", 3, 1},
      {"1:26:unknown-node=closed", true, "ALPHA", 3, 2},
      // The rule counts SignOn verbs: the first sign-on is left alone.
      {"2:26:expired", false, "ALPHA", 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    server.reset();
    peer::ServerOptions options = dialogue::standardOptions();
    options.openRegistration = c.registrationOpen;
    begin(options, {c.rule});
    Client client(server->port());
    Bytes answer = client.signOnUpTo({c.node, 4, 2});
    ASSERT_EQ(answer.size(), 26u);
    EXPECT_EQ(answer[8], c.result);
    EXPECT_EQ(answer[9], c.registrationByte);
  }
}

TEST_F(PeerSignOn, ResultNineteenStillAuthenticates) {
  server.reset();
  begin(dialogue::standardOptions(), {"1:26:answer=19"});
  Client client(server->port());
  ASSERT_EQ(client.signOnUpTo({"ALPHA", 4, 2})[8], 19);
  // Unlike 2 and 3, result 19 does not end the sign-on. The password exchange still runs to
  // AuthResult, whose byte 11 is 1 for success, and the server proves itself to the client as
  // well.
  Bytes result = client.authenticate("SECRET");
  ASSERT_EQ(result.size(), 12u);
  EXPECT_EQ(result[11], 1);
  EXPECT_TRUE(client.serverProved);
}

TEST_F(PeerSignOn, RefusedSignOnServesOnlySignOffAndPing) {
  Client client(server->port());
  ASSERT_EQ(client.signOnUpTo({"BRAVO", 4, 2})[8], 2);
  // Ping is still answered after the refusal, so it is the BeginTxn below that ends the connection
  // and leaves the one violation.
  EXPECT_EQ(client.exchange(dialogue::verb(24)), dialogue::verb(24));
  EXPECT_TRUE(client.send(dialogue::verb(18)));
  EXPECT_TRUE(client.ends());
  // Waits until the server has finished the connection, so that its violation is recorded before
  // the count is read.
  ASSERT_TRUE(dialogue::served(*server, 1));
  EXPECT_EQ(server->violations().size(), 1u);
}

TEST_F(PeerSignOn, VerbsOutOfSequenceEndTheConnection) {
  Bytes badPair = dialogue::signOn({"ALPHA", 4, 2});
  badPair[14] = 0x40;  // node length beyond the verb
  struct Case {
    const char *what;
    std::vector<Bytes> verbs;  // all but the last are answered as usual
  } cases[] = {
      {"SignOn before Identify", {dialogue::signOn({"ALPHA", 4, 2})}},
      {"Identify twice", {dialogue::verb(29), dialogue::verb(29)}},
      {"SignOnAuth before SignOn", {dialogue::verb(29), dialogue::signOnAuth(Bytes(16, 0))}},
      {"text outside the verb", {dialogue::verb(29), badPair}},
      {"BeginTxn before the sign-on", {dialogue::verb(29), dialogue::verb(18)}},
      {"first SignOnAuth of 8 bytes",
       {dialogue::verb(29), dialogue::signOn({"ALPHA", 7, 1}), dialogue::signOnAuth(Bytes(8, 0))}},
      {"SignOnEnhanced to an administrator sign-on",
       {dialogue::verb(29), dialogue::signOn({"ALPHA", 7, 1}), dialogue::signOnEnhanced()}},
      {"Identify with a body", {dialogue::verb(29, {1})}},
  };
  // One server takes all the cases, so connections served and violations grow together, by one for
  // each case.
  unsigned connections = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Client client(server->port());
    // Every verb but the last must get an answer, which shows that the sequence was in order up to
    // there. A case with a single verb skips the loop.
    for (size_t i = 0; i + 1 < c.verbs.size(); ++i) EXPECT_FALSE(client.exchange(c.verbs[i]).empty());
    EXPECT_TRUE(client.send(c.verbs.back()));
    EXPECT_TRUE(client.ends());
    ASSERT_TRUE(dialogue::served(*server, ++connections));
    EXPECT_EQ(server->violations().size(), connections);
  }
}

namespace {

// Returns -1 when the wait fails or the child was ended by a signal. No exit status can be
// negative, so this cannot be mistaken for one.
int exitStatus(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Linux keeps the arguments in this file with a zero byte after each. The string holds those bytes
// too, so find searches across all the arguments.
std::string commandLine(pid_t child) {
  std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PeerProgramSettings, NodesAndSignOnSettingsFromTheCommandLine) {
  unsigned port = 0;
  // The map's first byte, 04, sets function 5 and nothing else. BRAVO is marked expired by the
  // third part of its setting.
  pid_t child = startProgram({"--node", "alpha:secret", "--node", "BRAVO:OLDPASS:expired", "--authentication",
                              "off", "--function-map", "04000000000000000000000000000000", "--open-registration"},
                             port);
  ASSERT_GT(child, 0);
  ASSERT_NE(port, 0u);
  // The passwords no longer show in the process's arguments.
  std::string arguments = commandLine(child);
  // Finding the node name proves that the arguments could be read at all; without it the two
  // checks below would also pass on an empty string.
  EXPECT_NE(arguments.find("alpha:"), std::string::npos);
  EXPECT_EQ(arguments.find("secret"), std::string::npos);
  EXPECT_EQ(arguments.find("OLDPASS"), std::string::npos);
  {
    Client client(static_cast<uint16_t>(port));
    // Function 6 is off: the node sign-on is answered without SignOnEnhanced.
    Bytes answer = client.signOnUpTo({"ALPHA", 4, 2}, false);
    ASSERT_EQ(answer.size(), 26u);
    EXPECT_EQ(answer[8], 0);
    EXPECT_EQ(answer[9], 1);   // registration open
    EXPECT_EQ(answer[15], 0);  // no authentication
    // Verb 17 is AuthResult, which comes without a password exchange because authentication is
    // off.
    EXPECT_EQ(client.receiveVerb()[2], 17);
  }
  {
    Client client(static_cast<uint16_t>(port));
    // Turning authentication off does not lift the expiry: BRAVO still gets result 2.
    EXPECT_EQ(client.signOnUpTo({"BRAVO", 4, 2}, false)[8], 2);
  }
  kill(child, SIGTERM);
  EXPECT_EQ(exitStatus(child), 0);
}

TEST(PeerProgramSettings, RefusesBadSettings) {
  // A node needs a name, a password and, if there is a third part, a known word; a password of 65
  // characters is too long. The function map must be 32 hexadecimal digits, so both the short
  // value and the 32 letters g are refused.
  const std::vector<std::vector<std::string>> cases = {
      {"--node", "alpha"},          {"--node", ":pw"},          {"--node", "a:"},
      {"--node", "a:b:soon"},       {"--node", "a:" + std::string(65, 'p')},
      {"--authentication", "maybe"}, {"--function-map", "12"},   {"--function-map", std::string(32, 'g')},
  };
  for (const auto &arguments : cases) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      // The program's complaint goes to /dev/null, so that expected refusals do not clutter the
      // test output.
      dup2(null, 2);
      execl(KVO_PEER_PROGRAM, "kvopeer", arguments[0].c_str(), arguments[1].c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // Only the program's own refusal gives 2; a failed execl gives 127 and a crash gives -1.
    EXPECT_EQ(exitStatus(child), 2);
  }
}
