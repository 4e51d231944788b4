// The stand-in's DES and its side of the challenge exchange, checked against
// a computation of the test's own on OpenSSL's single-block DES.
#include <gtest/gtest.h>

#include "cipher.h"
#include "peer_dialogue_support.h"

using dialogue::Block;
using dialogue::Bytes;
using dialogue::Client;

namespace {

Bytes randomBytes(size_t length) {
  Bytes bytes(length);
  // data() of an empty vector may be null, so RAND_bytes is not called for length 0.
  if (length) RAND_bytes(bytes.data(), static_cast<int>(length));
  return bytes;
}

Bytes hexBytes(const char *hex) {
  Bytes bytes;
  // Each pair of digits is copied into a string of its own, as stoul would otherwise read on
  // through the digits that follow. An odd digit at the end is ignored.
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes.push_back(static_cast<unsigned char>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
  return bytes;
}

peer::DesBlock asBlock(const Bytes &bytes) {
  peer::DesBlock block;
  // Reads exactly eight bytes, so the caller must supply at least that many.
  std::copy(bytes.begin(), bytes.begin() + 8, block.begin());
  return block;
}

}  // namespace

TEST(PeerCipher, PublishedCbcVector) {
  peer::DesBlock key = asBlock(hexBytes("0123456789abcdef"));
  peer::DesBlock iv = asBlock(hexBytes("1234567890abcdef"));
  // These 24 bytes fill three whole blocks, so this vector says nothing about how a shorter tail
  // is treated. The next two tests cover that.
  Bytes plain = dialogue::text("Now is the time for all ");
  Bytes cipher = hexBytes("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  EXPECT_EQ(peer::desCipher(peer::CipherMode::encrypt, key, iv, plain), cipher);
  EXPECT_EQ(peer::desCipher(peer::CipherMode::decrypt, key, iv, cipher), plain);
}

TEST(PeerCipher, MatchesTheReferenceForEveryTailLength) {
  // The lengths cover no data, a tail alone (1, 5, 7), whole blocks (8, 16, 64) and blocks with a
  // tail (13 and 21, both leaving 5 bytes).
  for (size_t length : {0u, 1u, 5u, 7u, 8u, 13u, 16u, 21u, 64u}) {
    SCOPED_TRACE(length);
    Block key = dialogue::randomBlock(), iv = dialogue::randomBlock();
    Bytes plain = randomBytes(length);
    Bytes cipher = peer::desCipher(peer::CipherMode::encrypt, key, iv, plain);
    EXPECT_EQ(cipher, dialogue::cbc(true, key, iv, plain));
    EXPECT_EQ(peer::desCipher(peer::CipherMode::decrypt, key, iv, cipher), plain);
    EXPECT_EQ(dialogue::cbc(false, key, iv, cipher), plain);
  }
}

TEST(PeerCipher, TailAloneIsCombinedWithTheEncryptedChainingValue) {
  Block key = dialogue::randomBlock(), iv = dialogue::randomBlock();
  Bytes plain = dialogue::text("ABCDE");
  Block mask = dialogue::encryptBlock(key, iv);
  Bytes expected = plain;
  // A tail is not padded: the chaining value, here the IV, is encrypted and as many of its bytes
  // as needed are combined with the tail by XOR. Five bytes stay five, and since XOR undoes
  // itself, decryption encrypts the IV as well.
  for (size_t i = 0; i < expected.size(); ++i) expected[i] ^= mask[i];
  EXPECT_EQ(peer::desCipher(peer::CipherMode::encrypt, key, iv, plain), expected);
  EXPECT_EQ(peer::desCipher(peer::CipherMode::decrypt, key, iv, expected), plain);
}

TEST(PeerCipher, PasswordKey) {
  // The lengths 1, 6, 8, 9 and 32 lie below, at and above one eight-byte block, so both a single
  // block and the chaining over several are compared.
  for (const char *password : {"A", "SECRET", "EIGHTCHR", "NINECHARS", "A_LONGER_PASSWORD_OF_SOME_LENGTH"}) {
    SCOPED_TRACE(password);
    Bytes text = dialogue::text(password);
    EXPECT_EQ(peer::passwordKey(text), dialogue::keyOf(password));
  }
  // Zero padding to the block: trailing zero bytes within the last block give
  // the same key; a zero byte that starts another block does not.
  Bytes five = dialogue::text("FIVEC"), padded = five;
  padded.resize(8, 0);
  EXPECT_EQ(peer::passwordKey(five), peer::passwordKey(padded));
  padded.resize(9, 0);
  EXPECT_NE(peer::passwordKey(five), peer::passwordKey(padded));
  EXPECT_THROW(peer::passwordKey({}), std::invalid_argument);
}

namespace {

class PeerAuthentication : public ::testing::Test {
 protected:
  void begin(std::initializer_list<const char *> rules) {
    server = dialogue::startServer(dialogue::standardOptions(), rules);
  }
  // Each test starts with a server without rules, and those that need rules replace it through
  // begin().
  void SetUp() override { begin({}); }
  std::unique_ptr<peer::Server> server;
};

}  // namespace

TEST_F(PeerAuthentication, RightPasswordIsProvenBothWays) {
  Client client(server->port());
  ASSERT_EQ(client.signOnUpTo({"ALPHA", 4, 2})[8], 0);
  Bytes result = client.authenticate("SECRET");
  // A length of 12 including the header, the type and 0xA5, then seven bytes of date and the
  // result, 1 for accepted.
  Bytes expected = {0x00, 0x0C, 0x11, 0xA5};
  expected.insert(expected.end(), dialogue::fixedDate.begin(), dialogue::fixedDate.end());
  expected.push_back(1);
  EXPECT_EQ(result, expected);
  EXPECT_TRUE(client.serverProved);
  // Signed on: a transaction is served.
  EXPECT_TRUE(client.send(dialogue::verb(18)));
  EXPECT_EQ(client.exchange(dialogue::endTxn(1, 0)), dialogue::endTxn(1, 0));
}

TEST_F(PeerAuthentication, Outcomes) {
  // The server's proof and the result byte are expected separately because a rule can change one
  // without the other: "bad-proof" spoils the proof but still accepts, and "answer=0" refuses
  // although the proof holds.
  struct Case {
    const char *rule;  // empty: none
    const char *node;
    const char *password;
    bool serverProves;
    unsigned char result;
  } cases[] = {
      {"", "ALPHA", "SECRET", true, 1},
      {"", "ALPHA", "WRONG", false, 0},
      {"", "BRAVO", "OLDPASS", true, 1},  // expired, in its password-change session
      {"1:22:wrong-password", "ALPHA", "SECRET", false, 0},
      {"1:22:bad-proof", "ALPHA", "SECRET", false, 1},
      {"2:22:answer=0", "ALPHA", "SECRET", true, 0},
      {"2:22:answer=1", "ALPHA", "WRONG", false, 1},
      // An unregistered node let through: no password can match.
      {"1:26:answer=0", "ZULU", "ANYTHING", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.password);
    // begin() starts the new server before the assignment would destroy the old one, so the old
    // one is ended here first.
    server.reset();
    if (*c.rule)
      begin({c.rule});
    else
      begin({});
    Client client(server->port());
    // BRAVO's password has expired, and it signs on with kind 3 where the other nodes use 4.
    unsigned char kind = std::string(c.node) == "BRAVO" ? 3 : 4;
    ASSERT_EQ(client.signOnUpTo({c.node, kind, 2})[8], 0);
    Bytes result = client.authenticate(c.password);
    ASSERT_EQ(result.size(), 12u);
    EXPECT_EQ(result[11], c.result);
    EXPECT_EQ(client.serverProved, c.serverProves);
    // A rejected sign-on serves no transaction.
    EXPECT_TRUE(client.send(dialogue::verb(18)));
    // The result sent decides what follows, even when a rule forced it: after "answer=1" the wrong
    // password is served like the right one. After a 0 the connection ends.
    if (c.result == 1) {
      EXPECT_EQ(client.exchange(dialogue::endTxn(1, 0)), dialogue::endTxn(1, 0));
    } else {
      EXPECT_TRUE(client.ends());
    }
  }
}

TEST_F(PeerAuthentication, SecondSignOnAuthMustCarryEightBytes) {
  Client client(server->port());
  ASSERT_EQ(client.signOnUpTo({"ALPHA", 4, 2})[8], 0);
  Bytes answer = client.exchange(dialogue::signOnAuth(randomBytes(16)));
  ASSERT_EQ(answer.size(), 24u);
  // Sixteen bytes are right for the first message, which gets a 24-byte answer, but not for the
  // second. The server hangs up and records one violation.
  EXPECT_TRUE(client.send(dialogue::signOnAuth(randomBytes(16))));
  EXPECT_TRUE(client.ends());
  ASSERT_TRUE(dialogue::served(*server, 1));
  EXPECT_EQ(server->violations().size(), 1u);
}
