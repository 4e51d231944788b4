// The sign-on verbs against the storage server stand-in: the bytes each
// builder sends (read from the stand-in's transcript and held against bytes
// written out by hand from the verb layouts) and what each parser makes of
// answers the stand-in sends as raw bytes.
#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bigendian.h"
#include "codeset.h"
#include "peer_dialogue_support.h"
#include "session.h"
#include "session_support.h"
#include "signonverbs.h"
#include "sysinfo.h"
#include "trace.h"

namespace {

using dialogue::Bytes;
using dialogue::text;

// Joins byte runs in the order given, so an expected verb can be written as its fixed head
// followed by its texts.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A session already signed on at the stand-in (the stand-in skips the
// sign-on dialogue), with the set-uid record put back afterwards.
class SignOnVerbs : public SessionTestBase {
 protected:
  // The set-uid record belongs to the process and not to the fixture, so a test that changes it
  // would affect later ones. The copy is taken before pswdAuthorized is cleared; with the flag at
  // 0 cuSignOn sends an owner name, and the one test without an owner sets it to 1 itself.
  void SetUp() override {
    SessionTestBase::SetUp();
    extP_ = kvGetSystemInfo()->extP;
    ASSERT_NE(extP_, nullptr);
    savedExtP_ = *extP_;
    extP_->pswdAuthorized = 0;
  }
  void TearDown() override {
    // The session goes first, while the record it ran with and the base fixture are still in
    // place.
    peer_.reset();
    *extP_ = savedExtP_;
    SessionTestBase::TearDown();
  }

  // A connected session; rules are fault rules of the stand-in.
  Sess_o *connect(const std::vector<std::string> &rules = {}) {
    peer_ = std::make_unique<PeerSession>(rules);
    EXPECT_EQ(peer_->open(), 0);
    return peer_->sess();
  }

  // The stand-in answers the next Ping with these bytes.
  static std::string answerPingWith(const Bytes &bytes) { return "1:24:send=" + peer::hexText(bytes); }

  // Sends a Ping, so that the answer a rule put in its place arrives next.
  void sendPing() {
    unsigned char ping[4] = {0x00, 0x04, 24, 0xA5};
    ASSERT_EQ(peer_->sess()->sessSendVerb(peer_->sess(), ping), 0);
  }

  // The verbs the stand-in received, waiting a bounded time for count;
  // what the session holds back is flushed first.
  std::vector<Bytes> received(size_t count) {
    if (peer_->sess()->sessIsSignedOn(peer_->sess())) peer_->sess()->sessFlushVerb(peer_->sess());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<Bytes> verbs = peer_->received();
    while (verbs.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      verbs = peer_->received();
    }
    return verbs;
  }

  psExtP *extP_ = nullptr;
  // Full copy of the record as SetUp found it; TearDown writes it back whole.
  psExtP savedExtP_{};
  std::unique_ptr<PeerSession> peer_;
};

// ---- Builders -----------------------------------------------------------------------

TEST_F(SignOnVerbs, IdentifyIsTheHeaderOnly) {
  // The rule answers verb 29 (0x1D) with a bare Ping header. The test does not read that answer,
  // as only the bytes sent matter; the other builder tests use the same filler.
  Sess_o *sess = connect({"1:29:send=000418a5"});
  ASSERT_EQ(cuIdentify(sess), 0);
  std::vector<Bytes> verbs = received(1);
  ASSERT_EQ(verbs.size(), 1u);
  EXPECT_EQ(verbs[0], (Bytes{0x00, 0x04, 0x1D, 0xA5}));
}

// The node is set in lower case to show that the builder folds it. Each text is described by a
// two-byte offset and a two-byte length, with offsets counted from the start of the text area at
// byte 42.
TEST_F(SignOnVerbs, SignOnCarriesTheUpperCasedNodeAndTheFixedFields) {
  Sess_o *sess = connect({"1:26:send=000418a5"});
  sess->sessSetString(sess, SESS_KEY_NODE, "alpha");
  ASSERT_EQ(cuSignOn(sess), 0);
  std::vector<Bytes> verbs = received(1);
  ASSERT_EQ(verbs.size(), 1u);
  // Length 0x37 is 55: 42 bytes before the texts plus 4 for DGUX, 5 for ALPHA and 4 for root. The
  // offsets follow from the same lengths: platform at 0, node at 4, owner at 9, and the empty
  // language at 13.
  Bytes fixed = {0x00, 0x37, 0x1A, 0xA5, 'f',
                 0x00, 0x00, 0x00, 0x04,  // platform
                 0x04, 0x02,              // session kind, node sign-on
                 0x00, 0x04, 0x00, 0x05,  // node
                 0x00, 0x09, 0x00, 0x04,  // owner
                 0x00,                    // administrator byte
                 0x00, 0x0D, 0x00, 0x00,  // language
                 0x00, 0x00,              // wildcards
                 0xDC, 0xD0};             // client map, large buffers (bit 7) off
  // The 28 bytes above and these 14 zeros make up the 42 bytes that precede the texts.
  Bytes expected = concat({fixed, Bytes(14, 0), text("DGUX"), text("ALPHA"), text("root")});
  EXPECT_EQ(verbs[0], expected);
  // The owner is stored for the session and as the access owner.
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_OWNER), "root");
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_ACCESS_OWNER), "root");
}

TEST_F(SignOnVerbs, SignOnTextsAreSentInTheServersCodeSet) {
  Sess_o *sess = connect({"1:26:send=000418a5"});
  sess->sessSetString(sess, SESS_KEY_NODE, "alpha");
  // The code set decides how the texts are translated, so it has to be stored before cuSignOn
  // builds the verb.
  sess->sessSetUint8(sess, SESS_KEY_SERVER_CODE_SET, CODESET_EBCDIC);
  extP_->pswdAuthorized = 1;  // no owner name is sent
  ASSERT_EQ(cuSignOn(sess), 0);
  std::vector<Bytes> verbs = received(1);
  ASSERT_EQ(verbs.size(), 1u);
  const Bytes &verb = verbs[0];
  // With no owner, only the platform (4) and the node (5) follow the 42 fixed bytes. The expected
  // bytes are DGUX and ALPHA in EBCDIC.
  ASSERT_EQ(verb.size(), 42u + 4 + 5);
  EXPECT_EQ(Bytes(verb.begin() + 42, verb.end()), (Bytes{0xC4, 0xC7, 0xE4, 0xE7, 0xC1, 0xD3, 0xD7, 0xC8, 0xC1}));
  // The owner's pair starts at byte 15, so its length is at byte 17.
  EXPECT_EQ(dialogue::two(verb, 17), 0u);  // empty owner
}

TEST_F(SignOnVerbs, SignOnEnhancedNamesThisClient) {
  Sess_o *sess = connect({"1:27:send=000418a5"});
  ASSERT_EQ(cuSignOnEnhanced(sess), 0);
  std::vector<Bytes> verbs = received(1);
  ASSERT_EQ(verbs.size(), 1u);
  // The name comes from the machine running the test, so the expected lengths are computed from
  // it. Only the "DG " prefix is fixed, and it is checked first.
  std::string systemName = kvGetSystemInfo()->systemName;
  ASSERT_EQ(systemName.compare(0, 3, "DG "), 0);
  // The 33 is the 17 bytes listed here plus the 16 zeros added below. Both lengths are written
  // with a zero high byte, so the expectation holds only while the whole verb stays under 256
  // bytes.
  Bytes fixed = {0x00, static_cast<unsigned char>(33 + systemName.size()), 0x1B, 0xA5,
                 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08,
                 0x00, 0x00, 0x00, static_cast<unsigned char>(systemName.size()), 0x01};
  EXPECT_EQ(verbs[0], concat({fixed, Bytes(16, 0), text(systemName)}));
}

TEST_F(SignOnVerbs, SignOnAuthCarriesItsDataBehindAnEightByteHead) {
  // Two sends of verb 22 (0x16) need two rules, one for each occurrence.
  Sess_o *sess = connect({"1:22:send=000418a5", "2:22:send=000418a5"});
  Bytes sixteen(16), eight(8);
  for (size_t i = 0; i < sixteen.size(); ++i) sixteen[i] = static_cast<unsigned char>(0xA0 + i);
  for (size_t i = 0; i < eight.size(); ++i) eight[i] = static_cast<unsigned char>(i + 1);
  ASSERT_EQ(cuSignOnAuth(sess, sixteen.data(), 16), 0);
  ASSERT_EQ(cuSignOnAuth(sess, eight.data(), 8), 0);
  // The buffer holds only 16 bytes while the length claims more, so the bound has to be checked
  // before any data is read.
  EXPECT_EQ(cuSignOnAuth(sess, sixteen.data(), SIGN_ON_AUTH_MAX_DATA + 1), RC_BAD_PARAMETER);
  std::vector<Bytes> verbs = received(2);
  ASSERT_EQ(verbs.size(), 2u);
  // The verb length counts the head: 8 + 16 is 0x18 here, and 8 + 8 is 0x10 for the second verb.
  // The last two bytes of the head hold the data length alone.
  EXPECT_EQ(verbs[0], concat({{0x00, 0x18, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x10}, sixteen}));
  EXPECT_EQ(verbs[1], concat({{0x00, 0x10, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x08}, eight}));
}

TEST_F(SignOnVerbs, PingExpectsPingBack) {
  Sess_o *sess = connect();
  EXPECT_EQ(cuPing(sess), 0);
  EXPECT_EQ(received(1)[0], (Bytes{0x00, 0x04, 0x18, 0xA5}));
}

TEST_F(SignOnVerbs, PingAnsweredWithAnotherVerbIsAProtocolError) {
  // The answer is a well-formed verb 17, so it is the code that makes cuPing refuse it.
  Sess_o *sess = connect({answerPingWith(peer::buildShortVerb(17, Bytes(8, 0)))});
  EXPECT_EQ(cuPing(sess), RC_PROTOCOL_ERROR);
}

// The password change in an unencrypted session: both passwords upper-cased
// and sent as they are, inside BeginTxn and EndTxn. The stand-in's session
// has no node, so it refuses the change with its reason 2, which is the result.
TEST_F(SignOnVerbs, VerUpdIsSentInsideATransaction) {
  Sess_o *sess = connect();
  sess->sessSetPassword(sess, "oldpw");
  // A writable array is needed, because cuUpdVerifier upper-cases the new password in the caller's
  // own buffer.
  char newPassword[] = "newpw";
  EXPECT_EQ(cuUpdVerifier(sess, newPassword), 2);
  EXPECT_STREQ(newPassword, "NEWPW");
  std::vector<Bytes> verbs = received(3);
  ASSERT_EQ(verbs.size(), 3u);
  EXPECT_EQ(verbs[0], (Bytes{0x00, 0x04, 0x12, 0xA5}));
  // Length 0x16 is 22: a 12-byte head and two texts of 5. The pairs are offset 0, length 5 for the
  // old password and offset 5, length 5 for the new one.
  EXPECT_EQ(verbs[1], concat({{0x00, 0x16, 0xDA, 0xA5, 0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x05},
                              text("OLDPW"),
                              text("NEWPW")}));
  EXPECT_EQ(verbs[2], (Bytes{0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
}

// In an encrypted session each password is enciphered on its own under the
// session key from the sign-on chaining value, keeping its length.
TEST_F(SignOnVerbs, VerUpdInAnEncryptedSessionSendsCiphertextOfThePasswordsLength) {
  Sess_o *sess = connect();
  dialogue::Block key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  sess->sessSetSessKey(sess, key.data());
  // Setting the key alone is not what this test relies on; the encryption setting goes with it,
  // and both must be stored before the verb is built.
  sess->sessSetUint8(sess, SESS_KEY_ENCRYPTION, 1);
  sess->sessSetPassword(sess, "hello");
  char newPassword[] = "ninechars";
  // The result is left unchecked, as the test is about the bytes sent.
  cuUpdVerifier(sess, newPassword);
  std::vector<Bytes> verbs = received(2);
  // Index 1 is the update itself, behind BeginTxn. At least two verbs are asked for, since the
  // closing EndTxn may or may not have been recorded by now.
  ASSERT_GE(verbs.size(), 2u);
  const Bytes &verb = verbs[1];
  ASSERT_EQ(verb.size(), 12u + 5 + 9);
  // Lengths of 5 and 9 are unlike each other and no multiple of a cipher block, so padding or
  // swapped pairs would show. The new password starts at offset 5, right behind the old one.
  EXPECT_EQ(dialogue::two(verb, 6), 5u);
  EXPECT_EQ(dialogue::two(verb, 8), 5u);
  EXPECT_EQ(dialogue::two(verb, 10), 9u);
  Bytes oldSent(verb.begin() + 12, verb.begin() + 17);
  Bytes newSent(verb.begin() + 17, verb.end());
  // Both expectations start from the same chaining value. Had the two texts been enciphered as one
  // run, the second would come out differently.
  EXPECT_EQ(oldSent, dialogue::cbc(true, key, dialogue::signOnIv(), text("HELLO")));
  EXPECT_EQ(newSent, dialogue::cbc(true, key, dialogue::signOnIv(), text("NINECHARS")));
}

TEST_F(SignOnVerbs, VerUpdRefusesPasswordsOutOfBoundsBeforeSendingAnything) {
  Sess_o *sess = connect();
  // Three cases break one bound each: a new password of 65, an empty new one and an empty old one.
  // The last case puts both at 64, the longest still accepted.
  struct Case {
    std::string oldPassword;
    std::string newPassword;
  } cases[] = {{"old", std::string(65, 'n')}, {"old", ""}, {"", "new"}, {std::string(64, 'o'), std::string(64, 'n')}};
  for (const Case &c : cases) {
    // The session is shared by all cases, so the password of the previous case is cleared before
    // the next is set.
    sess->sessClearPassword(sess);
    sess->sessSetPassword(sess, c.oldPassword.c_str());
    // A copy is passed because the call writes to its argument, while the case itself is const and
    // is still needed for the check below.
    std::string newPassword = c.newPassword;
    int rc = cuUpdVerifier(sess, newPassword.data());
    bool inBounds = !c.oldPassword.empty() && !c.newPassword.empty() && c.newPassword.size() <= 64;
    if (inBounds)
      EXPECT_NE(rc, RC_PASSWORD_OUT_OF_BOUNDS) << c.newPassword.size();
    else
      EXPECT_EQ(rc, RC_PASSWORD_OUT_OF_BOUNDS) << c.oldPassword << "/" << c.newPassword.size();
  }
  // Only the one change in bounds reached the stand-in.
  std::vector<Bytes> verbs = received(3);
  // One change makes three verbs: BeginTxn, the update and EndTxn. The update carries its 12-byte
  // head and two texts of 64, 140 bytes in all.
  ASSERT_EQ(verbs.size(), 3u);
  EXPECT_EQ(verbs[1].size(), 12u + 64 + 64);
}

TEST_F(SignOnVerbs, VerUpdTraceMasksBothPasswords) {
  MessageRepository repository;
  Sess_o *sess = connect();
  // Tracing is switched on only after the session is open, so the text holds little besides the
  // change. The flag is global and is cleared again before the checks.
  Trace[TR_VERBINFO] = 1;
  sess->sessSetPassword(sess, "oldsecret");
  char newPassword[] = "newsecret";
  cuUpdVerifier(sess, newPassword);
  Trace[TR_VERBINFO] = 0;
  std::string traced = trace_.text();
  EXPECT_NE(traced.find("****"), std::string::npos) << traced;
  // Both passwords end in "secret", so one search covers the two. The upper-cased form is searched
  // for as well, since that is what goes into the verb.
  EXPECT_EQ(traced.find("SECRET"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("secret"), std::string::npos) << traced;
}

TEST_F(SignOnVerbs, OpenRegIsSentInsideATransaction) {
  Sess_o *sess = connect();
  char password[] = "secret";
  // Only the password is folded to upper case; the contact text must arrive exactly as given.
  cuOpenReg(sess, password, "me@here");
  EXPECT_STREQ(password, "SECRET");
  std::vector<Bytes> verbs = received(3);
  ASSERT_EQ(verbs.size(), 3u);
  EXPECT_EQ(verbs[0], (Bytes{0x00, 0x04, 0x12, 0xA5}));
  // Length 0x19 is 25: a 12-byte head, 6 bytes of password and 7 of contact. The contact's offset
  // is 6, directly behind the password.
  EXPECT_EQ(verbs[1], concat({{0x00, 0x19, 0xDD, 0xA5, 0x00, 0x00, 0x00, 0x06, 0x00, 0x06, 0x00, 0x07},
                              text("SECRET"),
                              text("me@here")}));
  EXPECT_EQ(verbs[2], (Bytes{0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
}

TEST_F(SignOnVerbs, OpenRegRefusesOutOfBoundsTextsWithoutSending) {
  Sess_o *sess = connect();
  std::string tooLong(65, 'p');
  char empty[] = "";
  char fine[] = "pw";
  std::string longContact(256, 'c');
  EXPECT_EQ(cuOpenReg(sess, tooLong.data(), ""), RC_PASSWORD_OUT_OF_BOUNDS);
  EXPECT_EQ(cuOpenReg(sess, empty, ""), RC_PASSWORD_OUT_OF_BOUNDS);
  // The password is within bounds here, so the contact of 256 characters alone causes the refusal,
  // which uses the same return code.
  EXPECT_EQ(cuOpenReg(sess, fine, longContact.c_str()), RC_PASSWORD_OUT_OF_BOUNDS);
  // The Ping marks the end of the transcript: if one of the refused calls had sent something, it
  // would stand before the Ping and the count would be above 1.
  EXPECT_EQ(cuPing(sess), 0);
  EXPECT_EQ(received(1).size(), 1u);  // only the Ping
}

// ---- Parsers --------------------------------------------------------------------------

Bytes identifyResp(unsigned char codeSet, const Bytes &name, const Bytes &platform) {
  Bytes fixed(41, 0);
  fixed[0] = 7;  // server byte
  fixed[1] = codeSet;
  // The year takes two bytes, high byte first: 0x07EA is 2026. The rest is 4 March, 05:06:07.
  Bytes date = {0x07, 0xEA, 3, 4, 5, 6, 7};
  std::copy(date.begin(), date.end(), fixed.begin() + 2);
  Bytes level = {0, 3, 0, 1, 0, 2, 0, 4};
  std::copy(level.begin(), level.end(), fixed.begin() + 17);
  // Bits are counted from the high end of each byte, so 0x04 is bit 5 and 0x02 is bit 6. Byte 40
  // is the sixteenth of the map, which starts at 25; its 0x81 therefore sets bits 120 and 127.
  fixed[25] = 0x06;  // function bits 5 and 6
  fixed[40] = 0x81;
  return dialogue::verbWithTexts(30, 45, {{13, name}, {17, platform}}, fixed);
}

TEST_F(SignOnVerbs, IdentifyRespStoresTheServersIdentity) {
  Sess_o *sess = connect({answerPingWith(identifyResp(CODESET_ASCII, text("KVOPEER"), text("Linux")))});
  sendPing();
  ASSERT_EQ(cuIdentifyResp(sess), 0);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_IDENTIFY_BYTE), 7);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET), CODESET_ASCII);
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_SERVER_NAME), "KVOPEER");
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_SERVER_PLATFORM), "Linux");
  nfDate date = sess->sessGetDate(sess, SESS_KEY_SERVER_DATE);
  // The date is compared as its seven raw bytes, which also shows that the year is stored in the
  // byte order of the wire.
  EXPECT_EQ(Bytes(reinterpret_cast<unsigned char *>(&date), reinterpret_cast<unsigned char *>(&date) + 7),
            (Bytes{0x07, 0xEA, 3, 4, 5, 6, 7}));
  uint16_t version, release, level, sublevel;
  sess->sessGetServerLevel(sess, &version, &release, &level, &sublevel);
  EXPECT_EQ((std::vector<int>{version, release, level, sublevel}), (std::vector<int>{3, 1, 2, 4}));
  EXPECT_TRUE(sess->sessTestFuncMap(sess, 5));
  EXPECT_TRUE(sess->sessTestFuncMap(sess, 6));
  // An unset bit right beside two set ones catches a map read with the wrong bit order or shifted
  // by one.
  EXPECT_FALSE(sess->sessTestFuncMap(sess, 7));
  EXPECT_TRUE(sess->sessTestFuncMap(sess, 120));
  EXPECT_TRUE(sess->sessTestFuncMap(sess, 127));
}

TEST_F(SignOnVerbs, IdentifyRespTextsComeFromEbcdic) {
  // These are the EBCDIC bytes for SRV and PL. The code set arrives in the same verb, so the
  // parser has to apply it to the texts of that very answer.
  Sess_o *sess = connect({answerPingWith(identifyResp(CODESET_EBCDIC, {0xE2, 0xD9, 0xE5}, {0xD7, 0xD3}))});
  sendPing();
  ASSERT_EQ(cuIdentifyResp(sess), 0);
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_SERVER_NAME), "SRV");
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_SERVER_PLATFORM), "PL");
}

TEST_F(SignOnVerbs, IdentifyRespDateIsAdvancedUnderBumpDays) {
  Sess_o *sess = connect({answerPingWith(identifyResp(CODESET_ASCII, text("S"), text("P")))});
  // The test flags are global, so the old value is put back before the first ASSERT, which would
  // leave the test on failure.
  trTestFlag saved = trTestVec[TT_BUMPDAYS];
  trTestVec[TT_BUMPDAYS] = {1, 30};
  sendPing();
  int rc = cuIdentifyResp(sess);
  trTestVec[TT_BUMPDAYS] = saved;
  ASSERT_EQ(rc, 0);
  // 30 days after 4 March: day 34 less the 31 days of March is 3 April. The time of day stays as
  // sent.
  nfDate date = sess->sessGetDate(sess, SESS_KEY_SERVER_DATE);
  EXPECT_EQ(date.month, 4);
  EXPECT_EQ(date.day, 3);
  EXPECT_EQ(date.hour, 5);
}

TEST_F(SignOnVerbs, IdentifyRespTextsAreCutToTheirFields) {
  // Texts longer than their fields are shortened and not refused: 100 characters become 64 for the
  // name, and 40 become 32 for the platform.
  Sess_o *sess = connect({answerPingWith(identifyResp(CODESET_ASCII, Bytes(100, 'N'), Bytes(40, 'P')))});
  sendPing();
  ASSERT_EQ(cuIdentifyResp(sess), 0);
  EXPECT_EQ(std::string(sess->sessGetString(sess, SESS_KEY_SERVER_NAME)), std::string(64, 'N'));
  EXPECT_EQ(std::string(sess->sessGetString(sess, SESS_KEY_SERVER_PLATFORM)), std::string(32, 'P'));
}

// A pair that reaches beyond the verb is refused, and nothing is stored.
TEST_F(SignOnVerbs, IdentifyRespWithATextBeyondTheVerbIsRefused) {
  Bytes answer = identifyResp(CODESET_ASCII, text("KVOPEER"), text("Linux"));
  // The platform's pair starts at byte 17, so its length is at byte 19. Linux has 5 characters and
  // is the last text, so a length of 6 reaches one byte too far.
  dialogue::putTwo(answer, 19, 6);  // platform length one beyond the end
  Sess_o *sess = connect({answerPingWith(answer)});
  sendPing();
  EXPECT_EQ(cuIdentifyResp(sess), RC_PROTOCOL_ERROR);
  // The name's own pair is valid, yet it must not be stored: both pairs have to be checked before
  // the first value is kept.
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_SERVER_NAME), "");
}

// Builds verb 28. The first four bytes are room for the text's pair at verb byte 4, and the result
// follows at byte 8. The final 0x01, 0x00 is the two-byte object limit, 256.
Bytes signOnResp(unsigned char result, const std::string &signOnText = "STANDARD") {
  Bytes fixed = {0, 0, 0, 0, result, 1, 2, 3, 1, 0, 1, 1, 0x01, 0x00};
  return dialogue::verbWithTexts(28, 18, {{4, text(signOnText)}}, fixed);
}

// One result byte, the return code it must lead to, and whether SESS_KEY_RESULT_19 is set
// afterwards.
struct SignOnRespCase {
  unsigned char result;
  int expected;
  bool result19;
};

class SignOnRespResults : public SignOnVerbs, public ::testing::WithParamInterface<SignOnRespCase> {};

// The settings are stored whatever the result says.
TEST_P(SignOnRespResults, SettingsAreStoredBeforeTheResultCounts) {
  const SignOnRespCase &c = GetParam();
  Sess_o *sess = connect({answerPingWith(signOnResp(c.result))});
  // Non-zero values are put in first, so that the zero sum checked at the end shows they were
  // cleared and had not simply been zero all along.
  sess->sessFillSCBlastCall(sess, 1, 2, 3);
  sendPing();
  EXPECT_EQ(cuSignOnResp(sess), c.expected);
  EXPECT_EQ(sess->sessGetBool(sess, SESS_KEY_RESULT_19), c.result19 ? bTrue : bFalse);
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_SIGNON_TEXT), "STANDARD");
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_OPEN_REGISTRATION), 1);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_COMPRESSION), 2);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_SETTING_11), 3);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_ARCHIVE_DELETE), 1);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_BACKUP_DELETE), 0);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_SETTING_15), 1);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_AUTHENTICATION), 1);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_KEY_MAX_TXN_OBJECTS), 256);
  EXPECT_EQ(sess->scb->lastCall[0] + sess->scb->lastCall[1] + sess->scb->lastCall[2], 0);
}

// Results 0 and 19 both count as success, and only 19 sets the flag. The others are refusals,
// returned as the result plus fifty: 7 becomes 57.
INSTANTIATE_TEST_SUITE_P(Results, SignOnRespResults,
                         ::testing::Values(SignOnRespCase{0, 0, false}, SignOnRespCase{19, 0, true},
                                           SignOnRespCase{2, RC_PASSWORD_EXPIRED, false},
                                           SignOnRespCase{3, RC_NODE_NOT_REGISTERED, false},
                                           SignOnRespCase{7, 57, false}));

TEST_F(SignOnVerbs, SignOnRespTextIsCutToSixteen) {
  // 22 letters are sent, A to V; the 16 that are kept end at P.
  Sess_o *sess = connect({answerPingWith(signOnResp(0, "ABCDEFGHIJKLMNOPQRSTUV"))});
  sendPing();
  ASSERT_EQ(cuSignOnResp(sess), 0);
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_SIGNON_TEXT), "ABCDEFGHIJKLMNOP");
}

TEST_F(SignOnVerbs, SignOnERespSetsTheEventVectorAndTimeOut) {
  // 125 bytes give 1000 bits, one for each message from 14000 on. The highest bit of the first
  // byte is the first message, so 14001 must still read as off.
  Bytes vector(125, 0);
  vector[0] = 0x80;  // message 14000
  // The last four bytes are the time-out, high byte first: 0x0E10 is 3600.
  Bytes fixed = {0, 0, 0, 0, 0, 0x00, 0x00, 0x0E, 0x10};
  Bytes answer = dialogue::verbWithTexts(31, 29, {{5, vector}}, fixed);
  Sess_o *sess = connect({answerPingWith(answer)});
  sendPing();
  ASSERT_EQ(cuSignOnEResp(sess), 0);
  EXPECT_TRUE(sess->sessTestEventVector(sess, 14000));
  EXPECT_FALSE(sess->sessTestEventVector(sess, 14001));
  EXPECT_EQ(sess->sessGetUint32(sess, SESS_KEY_SERVER_TIMEOUT), 3600u);
}

TEST_F(SignOnVerbs, SignOnERespRefusalIsTheResultPlusFifty) {
  Bytes answer = dialogue::verbWithTexts(31, 29, {{5, Bytes(125, 0)}}, {4});
  Sess_o *sess = connect({answerPingWith(answer)});
  sendPing();
  EXPECT_EQ(cuSignOnEResp(sess), 54);
}

TEST_F(SignOnVerbs, AuthResultStoresItsDateOnlyWhenAccepted) {
  Bytes accepted = peer::buildShortVerb(17, {0x07, 0xEA, 3, 4, 5, 6, 7, 1});
  // The last byte is the verdict, 1 for accepted and 0 for rejected. The rejected answer carries
  // 2027, so a date stored by mistake would differ from the 2026 of the first answer.
  Bytes rejected = peer::buildShortVerb(17, {0x07, 0xEB, 1, 1, 0, 0, 0, 0});
  Sess_o *sess = connect({answerPingWith(accepted), "2:24:send=" + peer::hexText(rejected)});
  sendPing();
  ASSERT_EQ(cuGetAuthResult(sess), 0);
  sendPing();
  EXPECT_EQ(cuGetAuthResult(sess), RC_AUTH_FAILURE);
  nfDate date = sess->sessGetDate(sess, SESS_KEY_AUTH_RESULT_DATE);
  EXPECT_EQ(GetTwo(date.year), 2026);
  EXPECT_EQ(date.second, 7);
}

TEST_F(SignOnVerbs, GetSignOnAuthCopiesTheDataOutWhenItFits) {
  Bytes data(16);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  std::string answer = peer::hexText(dialogue::signOnAuth(data));
  Sess_o *sess = connect({"1:24:send=" + answer, "2:24:send=" + answer});
  unsigned char buffer[16] = {};
  // The length works both ways: it goes in as the size of the buffer and comes back as the size of
  // the data. It has to be set again before the second call.
  uint16_t length = sizeof buffer;
  sendPing();
  ASSERT_EQ(cuGetSignOnAuth(sess, buffer, &length), 0);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(Bytes(buffer, buffer + 16), data);
  unsigned char small[8] = {};
  length = sizeof small;
  sendPing();
  // The 16 bytes do not fit into 8, and the call reports this as a protocol error instead of
  // delivering a part.
  EXPECT_EQ(cuGetSignOnAuth(sess, small, &length), RC_PROTOCOL_ERROR);
}

// Every parser refuses a verb of another code.
TEST_F(SignOnVerbs, ParsersRefuseOtherVerbs) {
  Bytes other = peer::buildShortVerb(19, {1, 0});
  struct Parser {
    const char *name;
    int (*parse)(Sess_o *);
  } parsers[] = {{"IdentifyResp", cuIdentifyResp},
                 {"SignOnEResp", cuSignOnEResp},
                 {"SignOnResp", cuSignOnResp},
                 {"AuthResult", cuGetAuthResult}};
  std::vector<std::string> rules;
  // One rule for each parser, numbered from 1 so that parser i reads the answer to Ping i + 1.
  for (size_t i = 0; i < std::size(parsers); ++i)
    rules.push_back(std::to_string(i + 1) + ":24:send=" + peer::hexText(other));
  Sess_o *sess = connect(rules);
  for (const Parser &parser : parsers) {
    sendPing();
    EXPECT_EQ(parser.parse(sess), RC_PROTOCOL_ERROR) << parser.name;
  }
}

// Every parser refuses its own verb under the 12-byte header, which only
// ExtendedData uses: the fixed fields would be read from the header's own
// bytes.
TEST_F(SignOnVerbs, ParsersRefuseTheExtendedHeader) {
  // A verb under the 12-byte header: 0, 8, 0xA5, the code, the total length,
  // then a body of ones long enough for any fixed part.
  auto extended = [](uint32_t code) {
    // Byte 2 holds 8 where a short header has its code. The code is at bytes 4 to 7 and the length
    // at bytes 8 to 11; 64 fits into the last of these. The code is the parser's own, so only the
    // header can be the reason for a refusal.
    Bytes verb = {0x00, 0x00, 0x08, 0xA5, 0, 0, 0, static_cast<uint8_t>(code), 0, 0, 0, 0};
    verb.resize(64, 1);
    verb[11] = static_cast<uint8_t>(verb.size());
    return verb;
  };
  struct Parser {
    const char *name;
    uint32_t code;
    std::function<int(Sess_o *)> parse;
  } const parsers[] = {
      {"IdentifyResp", 30, cuIdentifyResp},
      {"SignOnEResp", 31, cuSignOnEResp},
      {"SignOnResp", 28, cuSignOnResp},
      {"AuthResult", 17, cuGetAuthResult},
      {"SignOnAuth", 22,
       [](Sess_o *s) {
         unsigned char data[64];
         uint16_t length = sizeof data;
         return cuGetSignOnAuth(s, data, &length);
       }},
  };
  std::vector<std::string> rules;
  for (size_t i = 0; i < std::size(parsers); ++i)
    rules.push_back(std::to_string(i + 1) + ":24:send=" + peer::hexText(extended(parsers[i].code)));
  // One more rule for the cuPing at the end, which sends its own Ping after those of the loop. The
  // answer has the right code, 24, under the wrong header.
  rules.push_back(std::to_string(std::size(parsers) + 1) + ":24:send=" + peer::hexText(extended(24)));
  Sess_o *sess = connect(rules);
  for (const Parser &parser : parsers) {
    sendPing();
    EXPECT_EQ(parser.parse(sess), RC_PROTOCOL_ERROR) << parser.name;
  }
  EXPECT_EQ(cuPing(sess), RC_PROTOCOL_ERROR) << "a Ping answered under the 12-byte header";
}

// Answers shorter than their fixed part are refused as well.
TEST_F(SignOnVerbs, ParsersRefuseShortAnswers) {
  // Verb 28 has 18 bytes before its text and gets 4 + 10 here; verb 17 needs a body of 8 and gets
  // 5.
  Sess_o *sess = connect({answerPingWith(peer::buildShortVerb(28, Bytes(10, 0))),
                          "2:24:send=" + peer::hexText(peer::buildShortVerb(17, Bytes(5, 1)))});
  sendPing();
  EXPECT_EQ(cuSignOnResp(sess), RC_PROTOCOL_ERROR);
  sendPing();
  EXPECT_EQ(cuGetAuthResult(sess), RC_PROTOCOL_ERROR);
}

// ---- SignOnAsAdmin --------------------------------------------------------------------

class SignOnAsAdminVerbs : public SignOnVerbs {
 protected:
  // A connected session at a stand-in that knows the administrator ADMIN.
  Sess_o *connectWithAdministrator(const std::vector<std::string> &rules = {}) {
    peer::ServerOptions options;
    options.administrators = {{"ADMIN", "SECRET", false, ""}};
    peer_ = std::make_unique<PeerSession>(options, rules);
    EXPECT_EQ(peer_->open(), 0);
    Sess_o *sess = peer_->sess();
    dialogue::Block key = {};  // the stand-in that skips the sign-on holds a zero session key
    sess->sessSetSessKey(sess, key.data());
    return sess;
  }
};

TEST_F(SignOnAsAdminVerbs, CarriesTheUpperCasedNameAndTheEncipheredPassword) {
  // The rule answers verb 39 with a verb 40; this test does not parse it and looks only at what
  // was sent.
  Sess_o *sess = connectWithAdministrator({"1:39:send=" + peer::hexText(peer::buildShortVerb(40, {0, 1, 0, 0}))});
  ASSERT_EQ(cuSignOnAsAdmin(sess, "admin", "SECRET", 6), 0);
  std::vector<Bytes> verbs = received(1);
  ASSERT_EQ(verbs.size(), 1u);
  const Bytes &verb = verbs[0];
  // Head of 20 bytes, then the name (5) and the password (6). The pairs at bytes 4 and 8 give name
  // 0, 5 and password 5, 6.
  ASSERT_EQ(verb.size(), 20u + 5 + 6);
  EXPECT_EQ(verb[2], 39);
  EXPECT_EQ(dialogue::two(verb, 4), 0u);
  EXPECT_EQ(dialogue::two(verb, 6), 5u);
  EXPECT_EQ(dialogue::two(verb, 8), 5u);
  EXPECT_EQ(dialogue::two(verb, 10), 6u);
  EXPECT_EQ(Bytes(verb.begin() + 12, verb.begin() + 20), Bytes(8, 0));
  EXPECT_EQ(Bytes(verb.begin() + 20, verb.begin() + 25), text("ADMIN"));
  Bytes sealed(verb.begin() + 25, verb.end());
  EXPECT_NE(sealed, text("SECRET"));
  // Deciphering with the sign-on chaining value has to give back the password, and the ciphertext
  // is as long as the plain text.
  EXPECT_EQ(dialogue::cbc(false, {}, dialogue::signOnIv(), sealed), text("SECRET"));
}

TEST_F(SignOnAsAdminVerbs, StandInAcceptsTheAdministratorAndTheKeysAreStored) {
  struct Case {
    const char *what;
    const char *name;
    const char *password;
    int result;
  } cases[] = {
      {"known, matching", "admin", "SECRET", 0},
      {"unknown administrator", "nobody", "SECRET", RC_NODE_NOT_REGISTERED},
      {"wrong password", "admin", "WRONG", RC_NODE_NOT_REGISTERED},
  };
  for (const Case &c : cases) {
    Sess_o *sess = connectWithAdministrator();
    // scSignOnAsAdmin covers the whole exchange, request and answer. An unknown name and a wrong
    // password lead to the same result.
    EXPECT_EQ(scSignOnAsAdmin(sess, c.name, c.password, static_cast<uint16_t>(std::strlen(c.password))), c.result)
        << c.what;
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_KEY_ADMIN_SIGNON_VALUE), 1u) << c.what;
  }
}

TEST_F(SignOnAsAdminVerbs, AnswerStoresItsValuesAndRefusesWithTheResultPlusFifty) {
  // The body is a two-byte value, the authentication setting and the result. Result 3 is a
  // refusal, yet the two values before it are stored.
  Sess_o *sess = connect({answerPingWith(peer::buildShortVerb(40, {0x12, 0x34, 1, 3}))});
  sendPing();
  EXPECT_EQ(cuSignOnAsAdminResp(sess), RC_NODE_NOT_REGISTERED);
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_KEY_ADMIN_SIGNON_VALUE), 0x1234u);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_KEY_AUTHENTICATION), 1u);
}

TEST_F(SignOnAsAdminVerbs, RefusesNamesAndPasswordsOutOfBoundsWithoutSending) {
  Sess_o *sess = connect();
  std::string longName(65, 'a');
  EXPECT_EQ(cuSignOnAsAdmin(sess, "", "SECRET", 6), RC_PASSWORD_OUT_OF_BOUNDS);
  EXPECT_EQ(cuSignOnAsAdmin(sess, longName.c_str(), "SECRET", 6), RC_PASSWORD_OUT_OF_BOUNDS);
  EXPECT_EQ(cuSignOnAsAdmin(sess, "admin", "", 0), RC_PASSWORD_OUT_OF_BOUNDS);
  EXPECT_EQ(cuSignOnAsAdmin(sess, "admin", std::string(65, 'p').c_str(), 65), RC_PASSWORD_OUT_OF_BOUNDS);
  // All four calls must fail before anything is sent. A count of 0 flushes the session and reads
  // the transcript once.
  EXPECT_TRUE(received(0).empty());
}

}  // namespace
