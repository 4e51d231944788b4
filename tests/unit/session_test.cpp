// The session object: creation, the keyed accessors of the control block,
// function maps, event vector, password field and event cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commobj.h"
#include "session.h"
#include "session_support.h"
#include "sysinfo.h"

namespace {

// Drives one session object through its own function pointers, with no server behind it. The
// fixture makes fresh pools and then a session from prompted-password options, and tears down in
// the reverse order because the session's objects live in those pools. The tests write a value
// through one of the keyed setters, or through a fill call that sets several keys at once, and
// read it back by key, by pool offset or straight from the control block that these accessors
// share. The event tests replace the session's send function with a recorder, so flushing the
// cache needs no connection.
class SessionObject : public SessionTestBase {
 protected:
  // The base part has to run first: it initialises the pools, and new_SessionObject takes the
  // control block and buffers from them.
  void SetUp() override {
    SessionTestBase::SetUp();
    options_ = sessionOptions();
    sess_ = new_SessionObject(options_.get());
    ASSERT_NE(sess_, nullptr);
  }
  // The session goes before the base part runs mpDestroyAll; the other way round, the delete would
  // work on a control block whose pool is already gone.
  void TearDown() override {
    delete_SessionObject(sess_);
    SessionTestBase::TearDown();
  }

  // The session hands back this very pointer from sessGetOptions, so the options belong to the
  // fixture and are freed only after TearDown has deleted the session.
  std::unique_ptr<clientOptions> options_;
  Sess_o *sess_ = nullptr;
};

// True when an address survives the trip to a pool offset and back. Offset 0 is refused because it
// stands for "nothing stored", which is also how an empty pool text is kept.
bool inPool(Sess_o *sess, const void *address, size_t size) {
  uint64_t offset = sessPoolOffset(sess, address);
  return offset != 0 && sessPoolAddress(sess, offset) == address && size > 0;
}

TEST_F(SessionObject, StartsUninitialisedWithItsDefaults) {
  EXPECT_TRUE(sess_->sessIsUninit(sess_));
  EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_SESSION_KIND), SESS_KIND_BACKUP_CLIENT);
  EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_SIGNON_KIND), 2);
  EXPECT_FALSE(sess_->sessGetBool(sess_, SESS_KEY_RESULT_19));
  EXPECT_FALSE(sess_->sessGetBool(sess_, SESS_KEY_NO_REPROMPT));
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_CLIENT_PLATFORM), "DGUX");
  EXPECT_EQ(sess_->sessGetOptions(sess_), options_.get());
  EXPECT_EQ(sess_->sessVerbType, SessVerbType);
  EXPECT_EQ(sess_->sessReopenHook, nullptr);
  EXPECT_EQ(sess_->sessNewTcaObj, nullptr);
}

// The control block, the verb buffer and the communication object are found
// through offsets from the pool base.
TEST_F(SessionObject, PoolObjectsAreReachedByOffsets) {
  EXPECT_TRUE(inPool(sess_, sess_->scb, sizeof(SCB)));
  unsigned char *buffer = sess_->sessGetBufferP(sess_);
  ASSERT_NE(buffer, nullptr);
  // The control block holds offsets instead of pointers, so they keep their meaning wherever the
  // pool is mapped. That matters once the pool is placed in shared memory.
  EXPECT_EQ(buffer, sess_->poolBase + sess_->scb->verbBuffer);
  CommObj *comm = sess_->sessGetCommt(sess_);
  ASSERT_NE(comm, nullptr);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(comm), sess_->poolBase + sess_->scb->commObject);
  EXPECT_EQ(comm->session, sess_);
  // The comm-info record is resolved through this session's pool base.
  auto *info = reinterpret_cast<unsigned char *>(commGetCommInfo(comm));
  EXPECT_EQ(info, sess_->poolBase + comm->commInfoRef);
  std::memset(buffer, 0x11, sessGetBufferSize(sess_));  // the whole buffer is the session's
}

// Prompting leaves the session without a password-file object, with GetPassword as its password
// source and with no need of the agent.
TEST_F(SessionObject, PromptedPasswordsNeedNoPasswordFile) {
  EXPECT_EQ(sess_->sessGetpswdFIp(sess_), nullptr);
  EXPECT_EQ(sess_->sessGetPswd, GetPassword);
  EXPECT_FALSE(sess_->sessGetBool(sess_, SESS_KEY_AGENT_NEEDED));
}

// With generated passwords and no password-file access of its own, the
// process puts the session pool into shared memory for the agent; the
// password-file placeholder decides that no agent is needed.
TEST_F(SessionObject, GeneratedPasswordsWithoutFileAccessShareThePool) {
  auto generated = sessionOptions();
  generated->passwordAccess = OPT_PASSWORD_GENERATE;
  Sess_o *sess = new_SessionObject(generated.get());
  ASSERT_NE(sess, nullptr);
  const mpPoolEntry *pool = mpPoolEntryOf(sess->scb->poolHandle);
  ASSERT_NE(pool, nullptr);
  // The expected value comes from the rights of the running process, so the test holds for both:
  // psGetpswdA() of 0 asks for a shared pool (1), any other answer for a private one (0).
  EXPECT_EQ(pool->shared, psGetpswdA() == 0 ? 1 : 0);
  EXPECT_EQ(sess->scb->shmId, mpGetShmPoolID(sess->scb->poolHandle));
  EXPECT_EQ(sess->poolBase, mpGetShmPoolAddr(sess->scb->poolHandle));
  EXPECT_FALSE(sess->sessGetBool(sess, SESS_KEY_AGENT_NEEDED));
  EXPECT_EQ(sess->sessGetpswdFIp(sess), nullptr);
  EXPECT_STREQ(sess->sessGetString(sess, SESS_KEY_CLIENT_PLATFORM), "DGUX");
  delete_SessionObject(sess);
  // The pool's table entry can still be read after the delete; an incSize of 0 is what shows that
  // the pool itself has been given up.
  EXPECT_EQ(mpPoolEntryOf(pool->handle)->incSize, 0) << "the pool is gone with the session";
}

TEST_F(SessionObject, BufferSizeFollowsLargeCommBuffers) {
  // 32776 is 32768 + 8 and the large size 1048584 is 1048576 + 8. The two sessions differ only in
  // useExtendedDataVerb, so that option alone picks the size here; tcpBuffSize is 31744 for both.
  EXPECT_EQ(sessGetBufferSize(sess_), 32776u);
  EXPECT_FALSE(sess_->sessGetBool(sess_, SESS_KEY_LARGE_BUFFERS));
  auto largeOptions = sessionOptions(0, true);
  Sess_o *large = new_SessionObject(largeOptions.get());
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(sessGetBufferSize(large), 1048584u);
  EXPECT_TRUE(large->sessGetBool(large, SESS_KEY_LARGE_BUFFERS));
  // Writes as many bytes as sessGetBufferSize reports, so an allocation smaller than the reported
  // size is overrun here and not first during a long receive.
  std::memset(large->sessGetBufferP(large), 0x22, sessGetBufferSize(large));
  delete_SessionObject(large);
}

TEST_F(SessionObject, ClientFunctionMapHoldsTheClientBits) {
  // The map is binary although it comes from the string getter. The pointer leads to the live map,
  // which is why the resets below show through it without a second call.
  auto *map = reinterpret_cast<unsigned char *>(sess_->sessGetString(sess_, SESS_KEY_CLIENT_FUNC_MAP));
  // Bits 0, 1, 3, 4, 5, 7 in byte 0; 8, 9, 11 in byte 1.
  EXPECT_EQ(map[0], 0xDD);
  EXPECT_EQ(map[1], 0xD0);
  for (int i = 2; i < SESS_FUNC_MAP_SIZE; ++i) EXPECT_EQ(map[i], 0) << i;
  // Bits count from the high end of a byte, so bit 7 is 0x01 of byte 0 and 0xDD becomes 0xDC.
  sess_->sessResetClientFuncMap(sess_, 7);
  EXPECT_EQ(map[0], 0xDC);
  sess_->sessResetClientFuncMap(sess_, 200);  // outside the map: nothing
  EXPECT_EQ(map[1], 0xD0);
}

TEST_F(SessionObject, ServerFunctionMapBitsCountFromTheHighBit) {
  unsigned char map[SESS_FUNC_MAP_SIZE] = {};
  map[0] = 0x02;  // bit 6
  map[1] = 0x40;  // bit 9
  map[15] = 0x01;  // bit 127
  sess_->sessCopyFuncMap(sess_, map);
  for (int bit = 0; bit < 128; ++bit)
    EXPECT_EQ(sess_->sessTestFuncMap(sess_, static_cast<uint8_t>(bit)), bit == 6 || bit == 9 || bit == 127) << bit;
  // 128 is the first number past the 16 map bytes and is answered with false instead of reading
  // the byte behind them.
  EXPECT_FALSE(sess_->sessTestFuncMap(sess_, 128));
  // Compared as memory because the map has zero bytes from index 2 on, where a string comparison
  // would stop before reaching bit 127.
  EXPECT_EQ(std::memcmp(sess_->sessGetString(sess_, SESS_KEY_SERVER_FUNC_MAP), map, sizeof map), 0);
}

// ---- Texts ------------------------------------------------------------------------------

TEST_F(SessionObject, NodeNameAlsoSetsAccessNode) {
  sess_->sessSetString(sess_, SESS_KEY_NODE, "ALPHA");
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_NODE), "ALPHA");
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_ACCESS_NODE), "ALPHA");
  // The link runs one way: setting the access node leaves the node alone. A caller that wants two
  // different names therefore sets the node first and the access node after it.
  sess_->sessSetString(sess_, SESS_KEY_ACCESS_NODE, "BETA");
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_NODE), "ALPHA");
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_ACCESS_NODE), "BETA");
}

// Owner and access owner are paired the same way as node and access node: the first setter fills
// both, the second changes just its own field.
TEST_F(SessionObject, OwnerAlsoSetsAccessOwner) {
  sess_->sessSetString(sess_, SESS_KEY_OWNER, "root");
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_ACCESS_OWNER), "root");
  sess_->sessSetString(sess_, SESS_KEY_ACCESS_OWNER, "other");
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_OWNER), "root");
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_ACCESS_OWNER), "other");
}

TEST_F(SessionObject, NullTextLeavesThePreviousValue) {
  // One key of each storage kind: the node is a pool text reached by offset, the server name an
  // inline array. Null has to be ignored by both.
  for (uint8_t key : {SESS_KEY_NODE, SESS_KEY_SERVER_NAME}) {
    sess_->sessSetString(sess_, key, "KEPT");
    sess_->sessSetString(sess_, key, nullptr);
    EXPECT_STREQ(sess_->sessGetString(sess_, key), "KEPT") << int(key);
  }
}

// The empty text is stored as "no text", so the getter never answers an
// address outside the pool.
TEST_F(SessionObject, EmptyPoolTextReadsAsNoText) {
  for (uint8_t key : {SESS_KEY_NODE, SESS_KEY_LANGUAGE, SESS_KEY_CLIENT_PLATFORM, SESS_KEY_SERVER_ADDRESS}) {
    // A real text goes in first, so the null answer below proves that the empty text cleared it
    // and not that the key was unset from the start. Null and "" thus differ: null keeps the old
    // pool text, "" removes it.
    sess_->sessSetString(sess_, key, "TEXT");
    sess_->sessSetString(sess_, key, "");
    EXPECT_EQ(sess_->sessGetString(sess_, key), nullptr) << int(key);
  }
  EXPECT_EQ(sess_->scb->nodeName, 0u);
}

// A key whose text is stored inside the control block, with the size of its array including the
// terminating zero.
struct InlineText {
  uint8_t key;
  size_t capacity;
};

TEST_F(SessionObject, InlineTextsKeepCapacityMinusOne) {
  const InlineText texts[] = {{SESS_KEY_OWNER, 67},       {SESS_KEY_SERVER_PLATFORM, 33},
                              {SESS_KEY_SERVER_NAME, 65}, {SESS_KEY_SIGNON_TEXT, 17},
                              {SESS_KEY_ACCESS_NODE, 65}, {SESS_KEY_ACCESS_OWNER, 65}};
  // 200 characters exceed the widest array, so each key in the table has to cut. The owner with
  // capacity 67 keeps 66 characters and the sign-on text with 17 keeps 16.
  std::string longText(200, 'x');
  for (const InlineText &text : texts) {
    sess_->sessSetString(sess_, text.key, longText.c_str());
    EXPECT_EQ(std::string(sess_->sessGetString(sess_, text.key)), std::string(text.capacity - 1, 'x'))
        << int(text.key);
  }
}

TEST_F(SessionObject, PoolTextsAreCopies) {
  char text[] = "SERVER.EXAMPLE";
  sess_->sessSetString(sess_, SESS_KEY_SERVER_ADDRESS, text);
  // Changing the caller's array after the call tells a copy from a kept pointer: a kept pointer
  // would now read "XERVER.EXAMPLE".
  text[0] = 'X';
  char *stored = sess_->sessGetString(sess_, SESS_KEY_SERVER_ADDRESS);
  EXPECT_STREQ(stored, "SERVER.EXAMPLE");
  EXPECT_TRUE(inPool(sess_, stored, 1));
}

// ---- Numbers, flags, dates ------------------------------------------------------------------

TEST_F(SessionObject, ByteKeysRoundTrip) {
  // These keys can be both written and read as bytes. Others, such as 11, are readable here but
  // are filled by sessFillSCBsignon and refused by sessSetUint8.
  for (uint8_t key : {10, 16, 18, 19, 22, 23, 31, 51}) {
    sess_->sessSetUint8(sess_, key, 77);
    EXPECT_EQ(sess_->sessGetUint8(sess_, key), 77) << int(key);
  }
  // The byte setter writes the state directly and checks no transition: a new session goes from
  // uninitialised to signed on in one step, with no connection behind it.
  sess_->sessSetUint8(sess_, SESS_KEY_STATE, sSignedOn);
  EXPECT_EQ(sess_->scb->state, sSignedOn);
  EXPECT_TRUE(sess_->sessIsSignedOn(sess_));
}

TEST_F(SessionObject, SignOnSettingsGoToTheirKeysInOrder) {
  sess_->sessFillSCBsignon(sess_, 1, 2, 3, 4, 5, 6, 7, 300);
  // The position in this array is the argument position of the fill call and the numbers do not
  // ascend: the first argument lands under key 21, the third under key 11. Passing 1 to 7 makes
  // two swapped arguments visible.
  const uint8_t keys[] = {21, 20, 11, 13, 14, 15, 16};
  for (size_t i = 0; i < sizeof keys; ++i) EXPECT_EQ(sess_->sessGetUint8(sess_, keys[i]), i + 1) << int(keys[i]);
  EXPECT_EQ(sess_->sessGetUint16(sess_, SESS_KEY_MAX_TXN_OBJECTS), 300);
}

TEST_F(SessionObject, WiderKeysRoundTrip) {
  // Values with the top bit set would come back changed if a getter narrowed them or extended
  // their sign.
  sess_->sessSetUint16(sess_, SESS_KEY_COMM_METHOD, 0xBEEF);
  sess_->sessSetUint16(sess_, SESS_KEY_ADMIN_SIGNON_VALUE, 0x1234);
  sess_->sessSetUint32(sess_, SESS_KEY_REOPEN_COUNT, 0xCAFEF00D);
  sess_->sessFillSCBsignonE(sess_, 900);
  EXPECT_EQ(sess_->sessGetUint16(sess_, SESS_KEY_COMM_METHOD), 0xBEEF);
  EXPECT_EQ(sess_->sessGetUint16(sess_, SESS_KEY_ADMIN_SIGNON_VALUE), 0x1234);
  EXPECT_EQ(sess_->sessGetUint32(sess_, SESS_KEY_REOPEN_COUNT), 0xCAFEF00Du);
  EXPECT_EQ(sess_->sessGetUint32(sess_, SESS_KEY_SERVER_TIMEOUT), 900u);
  for (uint8_t key : {17, 36, 37, 40, 43, 45, 50, 52}) {
    sess_->sessSetBool(sess_, key, bTrue);
    EXPECT_TRUE(sess_->sessGetBool(sess_, key)) << int(key);
    sess_->sessSetBool(sess_, key, bFalse);
    EXPECT_FALSE(sess_->sessGetBool(sess_, key)) << int(key);
  }
}

TEST_F(SessionObject, DatesOfKeys27And30AndZeroForOthers) {
  nfDate server = {{0x07, 0xE6}, 12, 21, 20, 30, 15};
  nfDate auth = {{0x07, 0xE5}, 1, 2, 3, 4, 5};
  // Both dates are stored before either is read, so two keys sharing one field would show up as
  // the second date under the first key.
  sess_->sessSetDate(sess_, SESS_KEY_SERVER_DATE, server);
  sess_->sessSetDate(sess_, SESS_KEY_AUTH_RESULT_DATE, auth);
  nfDate got = sess_->sessGetDate(sess_, SESS_KEY_SERVER_DATE);
  EXPECT_EQ(std::memcmp(&got, &server, sizeof got), 0);
  got = sess_->sessGetDate(sess_, SESS_KEY_AUTH_RESULT_DATE);
  EXPECT_EQ(std::memcmp(&got, &auth, sizeof got), 0);
  const nfDate zero{};
  // This read of a key without a date runs in builds with and without assertions, so the getter
  // has to answer the zero date in both.
  got = sess_->sessGetDate(sess_, 28);
  EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
}

TEST_F(SessionObject, PointerKeysAndStartUpFill) {
  int scheduler = 0;
  int clientData = 0;
  sess_->sessSetVoid(sess_, SESS_KEY_SCHEDULER, &scheduler);
  sess_->sessSetClientUseP(sess_, &clientData);
  EXPECT_EQ(sess_->sessGetVoid(sess_, SESS_KEY_SCHEDULER), &scheduler);
  // Another key the pointer getter does not know; null is its answer in both kinds of build.
  EXPECT_EQ(sess_->sessGetVoid(sess_, 46), nullptr);
  EXPECT_EQ(sess_->sessGetClientUseP(sess_), &clientData);

  // One call fills address, port, node, method, buffer flag and language. The node passes through
  // the same pairing as the keyed setter, so the access node changes too.
  sess_->sessFillSCBstartUp(sess_, "10.0.0.1", 1500, "NODEA", 1, bTrue, "AMENG");
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_SERVER_ADDRESS), "10.0.0.1");
  EXPECT_EQ(sess_->sessGetServerPort(sess_), 1500u);
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_NODE), "NODEA");
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_ACCESS_NODE), "NODEA");
  EXPECT_EQ(sess_->sessGetUint16(sess_, SESS_KEY_COMM_METHOD), 1);
  EXPECT_TRUE(sess_->sessGetBool(sess_, SESS_KEY_LARGE_BUFFERS));
  EXPECT_STREQ(sess_->sessGetString(sess_, SESS_KEY_LANGUAGE), "AMENG");

  sess_->sessFillSCBadmin(sess_, '*', '?', 1);
  EXPECT_EQ(sess_->sessGetChar(sess_, SESS_KEY_FIRST_WILDCARD), '*');
  EXPECT_EQ(sess_->sessGetChar(sess_, SESS_KEY_SECOND_WILDCARD), '?');
  EXPECT_EQ(sess_->sessGetUint8(sess_, SESS_KEY_ADMINISTRATOR), 1);
  // The getter gives the address of the area inside the control block, not a copy, so writing
  // through it changes the session.
  EXPECT_EQ(sess_->sessGetCharP(sess_, SESS_KEY_TEXT_AREA), sess_->scb->textArea);
}

// Keys a family does not know: an assertion where assertions are on, the
// neutral answers where they are off.
TEST_F(SessionObject, UnknownKeysGiveTheNeutralAnswers) {
#ifdef NDEBUG
  EXPECT_EQ(sess_->sessGetString(sess_, 99), nullptr);
  EXPECT_EQ(sess_->sessGetCharP(sess_, 4), nullptr);
  EXPECT_EQ(sess_->sessGetChar(sess_, 3), 0);
  EXPECT_EQ(sess_->sessGetBool(sess_, 24 + 1), bFalse);
  // The unsigned getters answer with all bits set in their width (255, 65535, 0xFFFFFFFF), while
  // flags and characters answer 0 and texts null. A caller cannot tell such an answer from a
  // stored value of the same size.
  EXPECT_EQ(sess_->sessGetUint8(sess_, 17), 255);
  EXPECT_EQ(sess_->sessGetUint16(sess_, 19), 65535);
  EXPECT_EQ(sess_->sessGetUint32(sess_, 32), 0xFFFFFFFFu);
  // The whole control block is saved and compared after the setter calls, so a stray write to any
  // field is noticed, not just one to the field that was named.
  SCB before = *sess_->scb;
  sess_->sessSetUint8(sess_, 11, 9);  // written only by the sign-on fill
  sess_->sessSetUint16(sess_, 25, 9);
  sess_->sessSetUint32(sess_, 42, 9);
  // The agent flag can be read by key, but this setter does not accept it; the session works it
  // out when it is created.
  sess_->sessSetBool(sess_, SESS_KEY_AGENT_NEEDED, bTrue);
  sess_->sessSetString(sess_, 41, "map");
  sess_->sessSetDate(sess_, 28, nfDate{{1, 1}, 1, 1, 1, 1, 1});
  sess_->sessSetVoid(sess_, 46, sess_);
  EXPECT_EQ(std::memcmp(&before, sess_->scb, sizeof before), 0);
#else
  // A death test runs its statement in a child process, so the failing assertion leaves this
  // test's own session usable for the checks that follow.
  EXPECT_DEATH(sess_->sessGetUint8(sess_, 17), "");
  EXPECT_DEATH(sess_->sessSetBool(sess_, SESS_KEY_AGENT_NEEDED, bTrue), "");
  EXPECT_DEATH(sess_->sessGetString(sess_, 99), "");
#endif
}

// ---- Event vector ------------------------------------------------------------------------

TEST_F(SessionObject, EventVectorCoversMessages14000To14999) {
  std::vector<unsigned char> vector(SESS_EVENT_VECTOR_SIZE, 0xFF);
  sess_->sessSetEventVector(sess_, vector.data(), SESS_EVENT_VECTOR_SIZE);
  // All 1000 bits are set at this point, so false for 13999 and 15000 comes from the range check
  // and not from an empty bit.
  EXPECT_FALSE(sess_->sessTestEventVector(sess_, 13999));
  EXPECT_FALSE(sess_->sessTestEventVector(sess_, 15000));
  EXPECT_TRUE(sess_->sessTestEventVector(sess_, 14000));
  EXPECT_TRUE(sess_->sessTestEventVector(sess_, 14999));

  std::fill(vector.begin(), vector.end(), 0);
  vector[1] = 0x20;  // bit 10: message 14010
  sess_->sessSetEventVector(sess_, vector.data(), SESS_EVENT_VECTOR_SIZE);
  // Goes through the full range to show that the second vector replaced the first one, with none
  // of its set bits left over.
  for (unsigned number = 14000; number < 15000; ++number)
    EXPECT_EQ(sess_->sessTestEventVector(sess_, static_cast<uint16_t>(number)), number == 14010) << number;
}

TEST_F(SessionObject, EventVectorOfAnotherSizeIsCleared) {
  std::vector<unsigned char> vector(SESS_EVENT_VECTOR_SIZE, 0xFF);
  sess_->sessSetEventVector(sess_, vector.data(), SESS_EVENT_VECTOR_SIZE);
  // The complaint is written under this trace class, and SetUp has switched the classes off.
  // TearDown restores the saved array.
  Trace[TR_SESSION] = 1;
  // Only the size passed is wrong; the data still holds 125 bytes with all bits set. The stored
  // vector is cleared, neither kept from the previous call nor filled in part.
  sess_->sessSetEventVector(sess_, vector.data(), 124);
  for (unsigned number = 14000; number < 15000; ++number)
    EXPECT_FALSE(sess_->sessTestEventVector(sess_, static_cast<uint16_t>(number))) << number;
  EXPECT_NE(trace_.text().find("Unable to set event vector, vector size 125 does not agree with passed size 124"),
            std::string::npos);
}

// ---- Password ---------------------------------------------------------------------------------

TEST_F(SessionObject, PasswordIsUpperCasedAndCutAt64) {
  sess_->sessSetPassword(sess_, "secret");
  EXPECT_STREQ(sess_->sessGetPasswordAddr(sess_), "SECRET");
  // 80 characters against a limit of 64 checks the cut and the upper-casing in one go; the field
  // has one more byte for the terminating zero.
  std::string longPassword(80, 'a');
  sess_->sessSetPassword(sess_, longPassword.c_str());
  EXPECT_EQ(std::string(sess_->sessGetPasswordAddr(sess_)), std::string(64, 'A'));
}

TEST_F(SessionObject, ClearPasswordErasesTheFieldAndKey17) {
  sess_->sessSetPassword(sess_, "secret");
  sess_->sessSetBool(sess_, SESS_KEY_PASSWORD_KNOWN, bTrue);
  sess_->sessClearPassword(sess_);
  const char zeros[SESS_PASSWORD_CHARS + 1] = {};
  // Compares the full 65 bytes. Zeroing just the first byte would read as an empty string but
  // leave "ECRET" in memory.
  EXPECT_EQ(std::memcmp(sess_->sessGetPasswordAddr(sess_), zeros, sizeof zeros), 0);
  EXPECT_FALSE(sess_->sessGetBool(sess_, SESS_KEY_PASSWORD_KNOWN));
}

// ---- Event cache ---------------------------------------------------------------------------

std::vector<unsigned char *> sentVerbs;
// Takes the place of the session's send function and keeps the verb's address, not its bytes, so
// the test can tell two equal verbs apart.
int recordSend(Sess_o *, unsigned char *verb) {
  sentVerbs.push_back(verb);
  return RC_COMM_FAILURE;  // results of cached sends are ignored
}

TEST_F(SessionObject, CachedEventsAreSentInOrderAndForgotten) {
  // The list is shared by the whole process, so entries of an earlier run of this test have to go
  // first.
  sentVerbs.clear();
  sess_->sessSendVerb = recordSend;
  EXPECT_EQ(sess_->sessFlushEvent(sess_), 0);
  EXPECT_TRUE(sentVerbs.empty());

  // The two verbs have equal bytes and differ only in address. Finding these addresses in the list
  // proves the order, and also that the cache holds pointers: a caller must keep a cached verb
  // alive until the flush.
  unsigned char first[4] = {0, 4, 224, 0xA5};
  unsigned char second[4] = {0, 4, 224, 0xA5};
  Trace[TR_ENTER] = 1;
  EXPECT_EQ(sess_->sessCacheEvent(sess_, first), 0);
  EXPECT_EQ(sess_->sessCacheEvent(sess_, second), 0);
  EXPECT_EQ(sess_->sessFlushEvent(sess_), 0);
  EXPECT_EQ(sentVerbs, (std::vector<unsigned char *>{first, second}));
  // Both sends reported a failure, yet nothing is sent again: a flush empties the cache whatever
  // the sends return.
  EXPECT_EQ(sess_->sessFlushEvent(sess_), 0);
  EXPECT_EQ(sentVerbs.size(), 2u);
  std::string trace = trace_.text();
  EXPECT_NE(trace.find("Entering function: sessCacheEvent()"), std::string::npos);
  EXPECT_NE(trace.find("Entering function: sessFlushEvent()"), std::string::npos);
}

// ---- Names ---------------------------------------------------------------------------------

TEST(SessionKindNames, KnownKindsAndUnknown) {
  // 1 lies below the named kinds and 9 in the gap between 8 and 10, so both must fall through to
  // "Unknown" instead of taking a neighbour's name.
  const std::pair<uint8_t, const char *> kinds[] = {
      {2, "ZEMO Open Registration"}, {3, "ZEMO Node Update Verifier"}, {4, "ZEMO Backup Client General"},
      {5, "ZEMO Scheduled General"}, {6, "ZEMO Admin Console"},        {7, "ZEMO Admin General"},
      {8, "ZEMO Admin Update Verifier"}, {10, "ZEMO Admin Mount"},     {9, "Unknown"},
      {1, "Unknown"}};
  for (const auto &[kind, name] : kinds) EXPECT_STREQ(sessKindName(kind), name) << int(kind);
}

}  // namespace
