// The stand-in's transactions: answers, the client's stream answers, and the
// password change and open registration committed atomically or rolled back
// on abort and disconnect.
#include <gtest/gtest.h>

#include "cipher.h"
#include "peer_dialogue_support.h"

using dialogue::Bytes;
using dialogue::Client;
using dialogue::text;
using dialogue::verb;

namespace {

// A verb opens with a two-byte length that counts the whole verb, then the verb code and 0xA5.
// This one is code 18 without data.
const Bytes beginTxn = verb(18);
// Vote 1 with reason 0, the bytes 00 06 13 A5 01 00. A successful commit is answered with the same
// six bytes, so the tests use this constant both as request and as expected answer.
const Bytes commitVote = dialogue::endTxn(1, 0);

// Every test runs on a fresh fixture object with a server of its own, so a password committed in
// one test does not reach the next.
class PeerTransactions : public ::testing::Test {
 protected:
  // The assignment destroys an earlier server only once the new one has been started. Tests that
  // need other options or rules therefore reset the server from SetUp first, so that two never run
  // side by side.
  void begin(peer::ServerOptions options, std::initializer_list<const char *> rules = {}) {
    server = dialogue::startServer(options, rules);
  }
  void SetUp() override { begin(dialogue::standardOptions()); }

  std::string password(const std::string &node) {
    // Looks into the server's node table directly, without a sign-on. A missing node gives a
    // placeholder text, so a comparison fails readably instead of reading an empty optional.
    std::optional<peer::Node> found = server->nodes().find(node);
    return found ? found->password : "<none>";
  }

  // Signed on as ALPHA with authentication.
  std::unique_ptr<Client> signedOn(const std::string &node = "ALPHA", const std::string &secret = "SECRET",
                                   unsigned char kind = 4) {
    auto client = std::make_unique<Client>(server->port());
    // An ASSERT macro returns without a value and would not compile in a function that returns a
    // client. A failed sign-on is recorded and the client is handed back all the same.
    EXPECT_TRUE(client->signOnAs(node, secret, kind));
    return client;
  }

  // VerUpd with both passwords encrypted under the session key.
  Bytes encryptedVerUpd(const Client &client, const std::string &oldPassword, const std::string &newPassword) {
    // Each password is encrypted on its own, from the same initial vector. The key belongs to one
    // client's session, so the verb must be built after that client's sign-on and sent on its
    // connection.
    return dialogue::verUpd(dialogue::cbc(true, client.sessionKey, dialogue::signOnIv(), text(oldPassword)),
                            dialogue::cbc(true, client.sessionKey, dialogue::signOnIv(), text(newPassword)));
  }

  std::unique_ptr<peer::Server> server;
};

}  // namespace

TEST_F(PeerTransactions, EndTxnAnswers) {
  struct Case {
    const char *what;
    Bytes begin;
    Bytes vote;
    Bytes expected;
  } cases[] = {
      {"commit", beginTxn, commitVote, {0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}},
      {"client abort", beginTxn, dialogue::endTxn(2, 3), {0x00, 0x06, 0x13, 0xA5, 0x02, 0x03}},
      {"enhanced begin",
       {0x00, 0x14, 0xC4, 0xA5, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       commitVote,
       {0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}},
  };
  // All cases share one session, so each also shows that the EndTxn before it closed its
  // transaction: a second BeginTxn inside an open one ends the connection.
  auto client = signedOn();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // BeginTxn is not answered: the next answer is the EndTxn's.
    ASSERT_TRUE(client->send(c.begin));
    EXPECT_EQ(client->exchange(c.vote), c.expected);
  }
  EXPECT_TRUE(server->violations().empty());
}

TEST_F(PeerTransactions, ConfirmAndTheClientsStreamAnswers) {
  auto client = signedOn();
  ASSERT_TRUE(client->send(beginTxn));
  EXPECT_EQ(client->exchange(verb(9)), (Bytes{0x00, 0x05, 0x0A, 0xA5, 0x01}));
  // ConfirmResp, ConfirmRespNum, MediaMountResp and EndTxnResp get no answer;
  // the Ping behind them is the next verb answered.
  const Bytes answers[] = {verb(10, {1}), verb(86, {1, 0x01, 0x2C}), verb(88, {2}), verb(84, {2, 0})};
  for (const Bytes &answer : answers) ASSERT_TRUE(client->send(answer));
  EXPECT_EQ(client->exchange(verb(24)), verb(24));
  // Still answered as a commit, so none of the four stream answers closed or spoiled the
  // transaction begun above.
  EXPECT_EQ(client->exchange(commitVote), commitVote);
  // The transcript keeps each of them as received.
  auto entries = server->transcript().entries();
  for (const Bytes &answer : answers) {
    bool found = false;
    for (const auto &entry : entries) found = found || (entry.direction == peer::Direction::received && entry.bytes == answer);
    // The third byte is the verb code; the cast prints it as a number rather than as a character.
    EXPECT_TRUE(found) << int(answer[2]);
  }
}

TEST_F(PeerTransactions, RuleAnswersConfirmWithNoAndAbortsEndTxn) {
  server.reset();
  // The middle number of a rule is the verb it acts on: Confirm (9) is answered with 2 instead of
  // 1, and EndTxn (19) is aborted with reason 5.
  begin(dialogue::standardOptions(), {"1:9:answer=2", "1:19:abort=5"});
  auto client = signedOn();
  ASSERT_TRUE(client->send(beginTxn));
  EXPECT_EQ(client->exchange(verb(9)), (Bytes{0x00, 0x05, 0x0A, 0xA5, 0x02}));
  ASSERT_TRUE(client->send(encryptedVerUpd(*client, "SECRET", "NEWONE")));
  // The client votes to commit and its password change is valid, yet the rule turns the answer
  // into vote 2, and the change is dropped with the transaction.
  EXPECT_EQ(client->exchange(commitVote), dialogue::endTxn(2, 5));
  EXPECT_EQ(password("ALPHA"), "SECRET");
}

TEST_F(PeerTransactions, PasswordChangeCommits) {
  {
    auto client = signedOn();
    ASSERT_TRUE(client->send(beginTxn));
    // A 5-character password travels as 5 bytes of ciphertext.
    Bytes change = encryptedVerUpd(*client, "SECRET", "NEWPW");
    // 12 bytes stand ahead of the texts, then come 6 for SECRET and 5 for NEWPW, 23 in all. The
    // ciphertext is as long as the plain text, with no padding to a full block.
    ASSERT_EQ(change.size(), 12u + 6 + 5);
    ASSERT_TRUE(client->send(change));
    EXPECT_EQ(client->exchange(commitVote), commitVote);
  }
  EXPECT_EQ(password("ALPHA"), "NEWPW");
  {
    // New connections are needed here, because only a sign-on shows which password the server now
    // accepts.
    Client old(server->port());
    EXPECT_FALSE(old.signOnAs("ALPHA", "SECRET"));
  }
  Client renewed(server->port());
  EXPECT_TRUE(renewed.signOnAs("ALPHA", "NEWPW"));
}

TEST_F(PeerTransactions, PasswordChangeOfAnExpiredNode) {
  {
    auto client = signedOn("BRAVO", "OLDPASS", 3);
    ASSERT_TRUE(client->send(beginTxn));
    ASSERT_TRUE(client->send(encryptedVerUpd(*client, "OLDPASS", "FRESHPASSWORD")));
    EXPECT_EQ(client->exchange(commitVote), commitVote);
  }
  // The commit clears the expired mark along with replacing the password.
  EXPECT_FALSE(server->nodes().find("BRAVO")->expired);
  Client client(server->port());
  EXPECT_TRUE(client.signOnAs("BRAVO", "FRESHPASSWORD"));
}

TEST_F(PeerTransactions, PasswordChangeInPlainTextWithoutAuthentication) {
  server.reset();
  peer::ServerOptions options = dialogue::standardOptions();
  options.authentication = false;
  begin(options);
  Client client(server->port());
  ASSERT_EQ(client.signOnUpTo({"ALPHA", 4, 2})[8], 0);
  // Without authentication the server sends verb 17 right after its sign-on answer. It has to be
  // read here, or the exchange below would take it for the answer to EndTxn.
  ASSERT_EQ(client.receiveVerb()[2], 17);
  ASSERT_TRUE(client.send(beginTxn));
  ASSERT_TRUE(client.send(dialogue::verUpd(text("SECRET"), text("PLAIN"))));
  EXPECT_EQ(client.exchange(commitVote), commitVote);
  EXPECT_EQ(password("ALPHA"), "PLAIN");
}

TEST_F(PeerTransactions, RefusedPasswordChanges) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> changes;  // old, new
    unsigned char reason;
  } cases[] = {
      {"wrong old password", {{"WRONG", "NEWONE"}}, 137},
      {"new password too long", {{"SECRET", std::string(65, 'P')}}, 113},
      // All or nothing: the first change would fit, the second does not.
      {"second change refused", {{"SECRET", "FIRST"}, {"SECRET", "SECOND"}}, 137},
  };
  // A refusal shows only in the answer to EndTxn, as vote 2 with the reason. The password stays
  // SECRET each time, which lets the next case sign on to the same server. In the last case the
  // first change makes FIRST the pending password, so SECRET is wrong for the second and both are
  // dropped.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto client = signedOn();
    ASSERT_TRUE(client->send(beginTxn));
    for (const auto &[oldPassword, newPassword] : c.changes)
      ASSERT_TRUE(client->send(encryptedVerUpd(*client, oldPassword, newPassword)));
    EXPECT_EQ(client->exchange(commitVote), dialogue::endTxn(2, c.reason));
    EXPECT_EQ(password("ALPHA"), "SECRET");
  }
}

TEST_F(PeerTransactions, ChangesInAChainApplyInOrder) {
  auto client = signedOn();
  ASSERT_TRUE(client->send(beginTxn));
  ASSERT_TRUE(client->send(encryptedVerUpd(*client, "SECRET", "FIRST")));
  // The old password is checked against the change before it in the transaction, not against the
  // stored one: SECRET becomes FIRST, then FIRST becomes SECOND. The session key stays the same
  // throughout.
  ASSERT_TRUE(client->send(encryptedVerUpd(*client, "FIRST", "SECOND")));
  EXPECT_EQ(client->exchange(commitVote), commitVote);
  EXPECT_EQ(password("ALPHA"), "SECOND");
}

TEST_F(PeerTransactions, RollbackOnAbortAndDisconnect) {
  {
    auto client = signedOn();
    ASSERT_TRUE(client->send(beginTxn));
    ASSERT_TRUE(client->send(encryptedVerUpd(*client, "SECRET", "ABORTED")));
    EXPECT_EQ(client->exchange(dialogue::endTxn(2, 3)), dialogue::endTxn(2, 3));
    // The next transaction on the same session starts empty.
    ASSERT_TRUE(client->send(beginTxn));
    // Had the aborted change stayed pending, this commit would store ABORTED.
    EXPECT_EQ(client->exchange(commitVote), commitVote);
    EXPECT_EQ(password("ALPHA"), "SECRET");
    ASSERT_TRUE(client->send(beginTxn));
    ASSERT_TRUE(client->send(encryptedVerUpd(*client, "SECRET", "LOST")));
    EXPECT_EQ(client->exchange(verb(24)), verb(24));  // the change has been taken in
  }
  // The server notices the disconnect in its own time, so the password is looked up only once the
  // connection counts as served.
  ASSERT_TRUE(dialogue::served(*server, 1));
  EXPECT_EQ(password("ALPHA"), "SECRET");
}

TEST_F(PeerTransactions, ConnectionClosedAtEndTxnRollsBack) {
  server.reset();
  begin(dialogue::standardOptions(), {"1:19:close"});
  {
    auto client = signedOn();
    ASSERT_TRUE(client->send(beginTxn));
    ASSERT_TRUE(client->send(encryptedVerUpd(*client, "SECRET", "NEVER")));
    // Sent without waiting for an answer, since the rule closes the connection at this verb.
    ASSERT_TRUE(client->send(commitVote));
    EXPECT_TRUE(client->ends());
  }
  ASSERT_TRUE(dialogue::served(*server, 1));
  EXPECT_EQ(password("ALPHA"), "SECRET");
}

TEST_F(PeerTransactions, OpenRegistration) {
  struct Case {
    const char *what;
    bool registrationOpen;
    const char *rule;
    const char *node;
    Bytes expected;
  } cases[] = {
      {"new node", true, "", "ZULU", commitVote},
      {"registration closed after the sign-on", false, "1:26:unknown-node=open", "YANKEE",
       dialogue::endTxn(2, 53)},
      {"node already registered", true, "", "ALPHA", dialogue::endTxn(2, 19)},
  };
  // YANKEE passes the sign-on only through the rule; the option is still closed, so the commit is
  // refused with reason 53. ALPHA may sign on but is already in the table, which gives reason 19.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    server.reset();
    peer::ServerOptions options = dialogue::standardOptions();
    options.openRegistration = c.registrationOpen;
    if (*c.rule)
      begin(options, {c.rule});
    else
      begin(options);
    {
      Client client(server->port());
      ASSERT_EQ(client.signOnUpTo({c.node, 2, 2})[8], 0);
      ASSERT_TRUE(client.send(beginTxn));
      ASSERT_TRUE(client.send(dialogue::openReg(text("NEWNODEPW"), "room 12")));
      EXPECT_EQ(client.exchange(commitVote), c.expected);
    }
    if (c.expected == commitVote) {
      EXPECT_EQ(server->nodes().find(c.node)->contact, "room 12");
      Client client(server->port());
      EXPECT_TRUE(client.signOnAs(c.node, "NEWNODEPW"));
    } else if (std::string(c.node) != "ALPHA") {
      // ALPHA is left out of this check because it is registered from the start.
      EXPECT_FALSE(server->nodes().find(c.node));
    }
  }
}

TEST_F(PeerTransactions, RegistrationRolledBackOnDisconnect) {
  server.reset();
  peer::ServerOptions options = dialogue::standardOptions();
  options.openRegistration = true;
  begin(options);
  {
    Client client(server->port());
    ASSERT_EQ(client.signOnUpTo({"ZULU", 2, 2})[8], 0);
    ASSERT_TRUE(client.send(beginTxn));
    ASSERT_TRUE(client.send(dialogue::openReg(text("NEWNODEPW"), "")));
    // OpenReg gets no answer of its own. The Ping's answer proves it was processed, so the
    // disconnect really has a pending registration to roll back.
    EXPECT_EQ(client.exchange(verb(24)), verb(24));
  }
  ASSERT_TRUE(dialogue::served(*server, 1));
  EXPECT_FALSE(server->nodes().find("ZULU"));
}

TEST_F(PeerTransactions, VerbsOutOfSequenceEndTheConnection) {
  Bytes badPair = dialogue::verUpd(text("SECRET"), text("NEW"));
  // The verb is 12 + 6 + 3 = 21 bytes long, so 0x20 (32) in the last byte ahead of the texts
  // reaches past its end.
  badPair[11] = 0x20;  // new password beyond the verb
  struct Case {
    const char *what;
    std::vector<Bytes> verbs;  // sent after the sign-on; the last one breaks the protocol
  } cases[] = {
      {"EndTxn outside a transaction", {commitVote}},
      {"BeginTxn twice", {beginTxn, beginTxn}},
      {"VerUpd outside a transaction", {dialogue::verUpd(text("A"), text("B"))}},
      {"OpenReg outside a transaction", {dialogue::openReg(text("A"), "")}},
      {"VerUpd text outside the verb", {beginTxn, badPair}},
      {"EndTxn of the wrong length", {beginTxn, verb(19, {1})}},
      {"ConfirmResp of the wrong length", {verb(10)}},
  };
  unsigned connections = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto client = signedOn();
    for (const Bytes &sent : c.verbs) ASSERT_TRUE(client->send(sent));
    EXPECT_TRUE(client->ends());
    // Each case uses up one connection and adds exactly one violation, so a single counter serves
    // for both checks: after the third case both stand at 3.
    ASSERT_TRUE(dialogue::served(*server, ++connections));
    EXPECT_EQ(server->violations().size(), connections);
  }
  EXPECT_EQ(password("ALPHA"), "SECRET");
}
