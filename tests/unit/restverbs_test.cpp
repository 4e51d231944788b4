// Restore verbs and stream drains: the bytes of ObjRtrv, NoQueryRestore,
// RestoreQry and CancelRestore, the parse of a restartable restore's answer
// with its length checks, and how the drains answer what the server still
// sends. The session's transport is replaced by a script: the verbs the
// server would send, and a record of what the client sends.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backverbs.h"
#include "bigendian.h"
#include "codeset.h"
#include "filespec.h"
#include "restverbs.h"
#include "session.h"
#include "scripted_session.h"
#include "session_support.h"
#include "txnverbs.h"

namespace {

using Bytes = std::vector<unsigned char>;

using scripted::endTxn;
using scripted::shortVerb;
using RestoreVerbs = scripted::SessionTest;

// Numbers in a verb stand high byte first: 0x01 0x02 reads as 258. The checked at() turns a verb
// that is too short into an exception, and so into a failed test, instead of a read past its end.
unsigned two(const Bytes &verb, size_t at) { return (verb.at(at) << 8) | verb.at(at + 1); }

// A variable field is described by a pair in the fixed part: two bytes of offset, counted from
// area, then two bytes of length. With the pair 0, 3 and area 58 the text is bytes 58 to 60. A
// pair that reaches past the verb gives a marker text that no expected value equals, so the
// comparison fails readably.
std::string textAt(const Bytes &verb, size_t pairOffset, size_t area) {
  size_t offset = two(verb, pairOffset), length = two(verb, pairOffset + 2);
  if (area + offset + length > verb.size()) return "<outside>";
  return std::string(verb.begin() + static_cast<long>(area + offset),
                     verb.begin() + static_cast<long>(area + offset + length));
}

TEST_F(RestoreVerbs, ObjRtrvCarriesTheIdList) {
  // An object id is 64 bits, passed as its high and low halves. The two ids take 16 bytes after a
  // ten-byte head, which explains the 0x1A (26) at the front of the expected bytes and the 0x10
  // just before the list.
  const uint32_t ids[2][2] = {{1, 0x01020304}, {0, 7}};
  ASSERT_EQ(cuObjRtrv(sess_, ids, 2, REPOSITORY_BACKUP, MOUNT_WAIT_NO), 0);
  ASSERT_EQ(script_.fromClient.size(), 1u);
  Bytes expected = {0x00, 0x1A, 0x48, 0xA5, 0x0B, 0x01, 0x00, 0x00, 0x00, 0x10,
                    0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 7};
  EXPECT_EQ(script_.fromClient[0], expected);
}

TEST_F(RestoreVerbs, ObjRtrvSendFailureIsLogged) {
  // The script counts sends from 1, so the very first one fails here. The caller gets the
  // communication error, and the log has to name the verb that was lost.
  script_.failSendAt = 1;
  const uint32_t ids[1][2] = {{0, 1}};
  EXPECT_EQ(cuObjRtrv(sess_, ids, 1, REPOSITORY_ARCHIVE, MOUNT_WAIT_YES), RC_COMM_FAILURE);
  EXPECT_NE(log_.text().find("ObjRtrv"), std::string::npos) << log_.text();
}

// The name entry of NoQueryRestore by high- and low-level name.
TEST_F(RestoreVerbs, NoQueryRestoreNameEntry) {
  // An entry is two strings, each led by a two-byte length. The wildcards * and ? travel as 0x18
  // and 0x19. The high-level name gets a closing slash unless it ends in a wildcard: "/home"
  // becomes the six bytes "/home/", "/ho*" stays at four, and an empty name becomes "/". The
  // low-level name loses its leading slash if it has one.
  struct Case {
    const char *hl;
    const char *ll;
    Bytes entry;
  } cases[] = {
      {"/home", "/*", {0x00, 0x06, '/', 'h', 'o', 'm', 'e', '/', 0x00, 0x01, 0x18}},
      {"/ho*", "/x", {0x00, 0x04, '/', 'h', 'o', 0x18, 0x00, 0x01, 'x'}},
      {"", "/a?", {0x00, 0x01, '/', 0x00, 0x02, 'a', 0x19}},
      {"/u", "b", {0x00, 0x03, '/', 'u', '/', 0x00, 0x01, 'b'}},
  };
  unsigned char options[RESTORE_OPTIONS_SIZE] = {};
  for (const Case &c : cases) {
    script_.fromClient.clear();
    fileSpec_t *spec = fmNewFileSpec("/home", c.hl, c.ll);
    ASSERT_NE(spec, nullptr);
    spec->fsID = 4;
    ASSERT_EQ(cuNoQryRestore(sess_, spec, "node", nullptr, options, 0, nullptr, 0, nullptr), 0);
    fmDeleteFileSpec(spec);
    ASSERT_EQ(script_.fromClient.size(), 1u);
    const Bytes &verb = script_.fromClient[0];
    EXPECT_EQ(two(verb, 28), 1u) << "one name entry";
    // Bytes 30 and 31 give the entry's offset from the end of the fixed part. The entry is
    // compared there rather than at a fixed place, because the node and owner texts share the same
    // area.
    size_t at = NO_QUERY_RESTORE_FIXED_SIZE + two(verb, 30);
    ASSERT_LE(at + c.entry.size(), verb.size()) << c.hl;
    EXPECT_EQ(Bytes(verb.begin() + static_cast<long>(at), verb.begin() + static_cast<long>(at + c.entry.size())),
              c.entry)
        << c.hl << " " << c.ll;
    EXPECT_EQ(at + c.entry.size(), verb.size()) << "the entry ends the verb when there is no options block";
  }
}

TEST_F(RestoreVerbs, NoQueryRestoreFixedPart) {
  // The options record and the verb have different layouts. The fields set here have values that
  // can be followed to their places in the verb, such as object types to byte 12 and the
  // transaction limit to bytes 34 to 37.
  unsigned char options[RESTORE_OPTIONS_SIZE] = {};
  options[RESTORE_OPT_OBJECT_TYPES] = 5;
  options[RESTORE_OPT_PROMPT_MODE] = 2;
  options[RESTORE_OPT_CONSTANT] = 2;
  options[RESTORE_OPT_IF_NEWER] = 1;
  SetFour(options + RESTORE_OPT_TXN_BYTE_LIMIT, 25600);
  SetFour(options + RESTORE_OPT_CONFIRM_SIZE, 77);
  // The block holds a zero byte and 0xFF on purpose: it must be copied by its length, unchanged,
  // and not handled as text that ends at the first zero.
  const unsigned char block[] = {4, 0, 9, 0xFF};
  nfDate pit{};
  pit.year[1] = 0x07;
  pit.day = 3;
  fileSpec_t *spec = fmNewFileSpec("/home", "/u", "/*");
  ASSERT_NE(spec, nullptr);
  spec->fsID = 0x0A0B;
  // Tracing is a global switch, turned on just around the call so that trace_ receives the
  // readable form of this one verb. The last two checks look for words from it.
  Trace[TR_VERBINFO] = 1;
  ASSERT_EQ(cuNoQryRestore(sess_, spec, "ann", "", options, 1, block, sizeof block, &pit), 0);
  Trace[TR_VERBINFO] = 0;
  fmDeleteFileSpec(spec);
  const Bytes &verb = script_.fromClient.at(0);
  EXPECT_EQ(verb[2], VERB_NO_QUERY_RESTORE);
  EXPECT_EQ(textAt(verb, 4, 58), "ANN") << "node upper-cased";
  EXPECT_EQ(GetFour(verb.data() + 8), 0x0A0Bu);
  EXPECT_EQ(verb[12], 5);
  EXPECT_EQ(textAt(verb, 13, 58), "\x18") << "an empty owner is the match-all pattern";
  EXPECT_EQ(0, std::memcmp(verb.data() + 17, &pit, sizeof pit));
  EXPECT_EQ(verb[25], 1);
  EXPECT_EQ(verb[27], 2);
  EXPECT_EQ(verb[32], 2);
  EXPECT_EQ(verb[33], 1) << "restart";
  EXPECT_EQ(GetFour(verb.data() + 34), 25600u);
  EXPECT_EQ(GetFour(verb.data() + 38), 77u);
  EXPECT_EQ(textAt(verb, 42, 58), std::string(reinterpret_cast<const char *>(block), sizeof block));
  // The options block's pair ends at byte 45 and the variable area starts at 58. The bytes between
  // must be sent as zeros, not as whatever the buffer held before.
  for (size_t i = 46; i < 58; ++i) EXPECT_EQ(verb[i], 0) << i;
  EXPECT_NE(trace_.text().find("BACKUP"), std::string::npos);
  EXPECT_NE(trace_.text().find("true"), std::string::npos);
}

TEST_F(RestoreVerbs, NoQueryRestoreWithoutDateSendsMinusInfinity) {
  unsigned char options[RESTORE_OPTIONS_SIZE] = {};
  fileSpec_t *spec = fmNewFileSpec("/", "", "/*");
  ASSERT_NE(spec, nullptr);
  spec->fsID = 1;
  // The null date at the end is the point of this call: the verb must then carry the
  // minus-infinite date in the place of a point in time. The restart argument of 2 checks that the
  // flag is compared with 1 and not merely tested for non-zero.
  ASSERT_EQ(cuNoQryRestore(sess_, spec, "n", "bob", options, 2, nullptr, 0, nullptr), 0);
  fmDeleteFileSpec(spec);
  const Bytes &verb = script_.fromClient.at(0);
  nfDate minus;
  dateSetMinusInfinite(&minus);
  EXPECT_EQ(0, std::memcmp(verb.data() + 17, &minus, sizeof minus));
  EXPECT_EQ(verb[33], 0) << "only a restart flag of 1 is a restart";
  EXPECT_EQ(textAt(verb, 13, 58), "bob");
}

TEST_F(RestoreVerbs, RestoreQryAndCancel) {
  ASSERT_EQ(cuRestQry(sess_, "node", nullptr), 0);
  const Bytes &query = script_.fromClient.at(0);
  // The variable area is five bytes: four for "NODE" and one for the owner. A null owner is sent
  // as the single match-all byte 0x18, just as an empty one is in NoQueryRestore.
  EXPECT_EQ(query.size(), RESTORE_QRY_FIXED_SIZE + 5u);
  EXPECT_EQ(textAt(query, 4, RESTORE_QRY_FIXED_SIZE), "NODE");
  EXPECT_EQ(textAt(query, 8, RESTORE_QRY_FIXED_SIZE), "\x18");

  script_.fromClient.clear();
  // The server's vote has to be queued before the call, because cuCancelRestore sends its two
  // verbs and then reads the EndTxn itself.
  script_.toClient.push_back(endTxn(TXN_VOTE_COMMIT, 0));
  nfDate began{};
  began.hour = 9;
  EXPECT_EQ(cuCancelRestore(sess_, 0x11223344, &began), 0);
  ASSERT_EQ(script_.fromClient.size(), 2u) << "BeginTxn and CancelRestore, no EndTxn of its own";
  EXPECT_EQ(script_.fromClient[0], shortVerb(VERB_BEGIN_TXN));
  const Bytes &cancel = script_.fromClient[1];
  ASSERT_EQ(cancel.size(), static_cast<size_t>(CANCEL_RESTORE_SIZE));
  EXPECT_EQ(cancel[2], VERB_CANCEL_RESTORE);
  EXPECT_EQ(GetFour(cancel.data() + 4), 0x11223344u);
  EXPECT_EQ(0, std::memcmp(cancel.data() + 8, &began, sizeof began));

  // The reason of an abort comes back unchanged as the return code, here 41. A verb other than
  // EndTxn in its place is a protocol error, and the log says which verb was being waited for.
  script_.toClient.push_back(endTxn(TXN_VOTE_ABORT, 41));
  EXPECT_EQ(cuCancelRestore(sess_, 1, &began), 41);
  script_.toClient.push_back(shortVerb(24));
  EXPECT_EQ(cuCancelRestore(sess_, 1, &began), RC_PROTOCOL_ERROR);
  EXPECT_NE(log_.text().find("trying to read a EndTxn verb"), std::string::npos);
}

// A VB_RestoreQryResp with node, owner and options block in its area and
// a different value in every byte the client reads.
Bytes restoreAnswer(const std::string &node, const std::string &owner, const Bytes &block) {
  // The record is built in the client's own layout: start date in bytes 0 to 6, point in time in 7
  // to 13, the rest at its named offset. restoreQryAnswer carries it over into the verb, so a test
  // can compare the parsed record with the same offsets.
  Bytes record(RESTORE_OPTIONS_ANSWER_SIZE, 0);
  for (size_t i = 0; i < 7; ++i) record[RESTORE_OPT_STARTED + i] = static_cast<unsigned char>(0x10 + i);
  for (size_t i = 0; i < 7; ++i) record[RESTORE_OPT_POINT_IN_TIME + i] = static_cast<unsigned char>(0x20 + i);
  record[RESTORE_OPT_OBJECT_TYPES] = 2;
  record[RESTORE_OPT_PROMPT_MODE] = 0x34;
  record[RESTORE_OPT_CONSTANT] = 2;
  record[RESTORE_OPT_IF_NEWER] = 0x32;
  record[RESTORE_OPT_BYTE_18] = 0x31;
  record[RESTORE_OPT_BYTE_19] = 0x33;
  SetFour(record.data() + RESTORE_OPT_TXN_BYTE_LIMIT, 4096);
  SetFour(record.data() + RESTORE_OPT_CONFIRM_SIZE, 8192);
  SetFour(record.data() + RESTORE_OPT_RESTORE_ID, 0xCAFE);
  return scripted::restoreQryAnswer(node, owner, record, block);
}

TEST_F(RestoreVerbs, RestoreQryRespFillsTheRecord) {
  script_.toClient.push_back(restoreAnswer("NODE", "ann", {1, 2, 3}));
  char node[RESTORE_QRY_NAME_SIZE], owner[RESTORE_QRY_NAME_SIZE];
  unsigned char options[RESTORE_OPTIONS_ANSWER_SIZE] = {};
  const unsigned char *block = nullptr;
  uint16_t blockLength = 0;
  ASSERT_EQ(cuGetRestQryResp(sess_, node, owner, options, &block, &blockLength), 0);
  EXPECT_STREQ(node, "NODE");
  EXPECT_STREQ(owner, "ann");
  EXPECT_EQ(options[0], 0x10);
  EXPECT_EQ(options[6], 0x16);
  EXPECT_EQ(options[7], 0x20);
  EXPECT_EQ(options[13], 0x26);
  EXPECT_EQ(options[RESTORE_OPT_OBJECT_TYPES], 2);
  EXPECT_EQ(options[RESTORE_OPT_PROMPT_MODE], 0x34);
  EXPECT_EQ(options[RESTORE_OPT_CONSTANT], 2);
  EXPECT_EQ(options[RESTORE_OPT_IF_NEWER], 0x32);
  EXPECT_EQ(options[RESTORE_OPT_BYTE_18], 0x31);
  EXPECT_EQ(options[RESTORE_OPT_BYTE_19], 0x33);
  EXPECT_EQ(GetFour(options + RESTORE_OPT_TXN_BYTE_LIMIT), 4096u);
  EXPECT_EQ(GetFour(options + RESTORE_OPT_CONFIRM_SIZE), 8192u);
  EXPECT_EQ(GetFour(options + RESTORE_OPT_RESTORE_ID), 0xCAFEu);
  // The block is not copied out, only pointed to, so its bytes last until the next verb is read
  // into the buffer. They are therefore checked before the second answer below is received.
  ASSERT_EQ(blockLength, 3);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[2], 3);
  EXPECT_GE(block, sess_->sessGetBufferP(sess_)) << "the block points into the verb buffer";

  // The match-all byte is turned back into a readable "*" on the way in, the reverse of what
  // sending a query does to a missing owner.
  script_.toClient.push_back(restoreAnswer("NODE", "\x18", {}));
  ASSERT_EQ(cuGetRestQryResp(sess_, node, owner, options, &block, &blockLength), 0);
  EXPECT_STREQ(owner, "*");
}

TEST_F(RestoreVerbs, RestoreQryRespEndsAndRefusals) {
  char node[RESTORE_QRY_NAME_SIZE], owner[RESTORE_QRY_NAME_SIZE];
  unsigned char options[RESTORE_OPTIONS_ANSWER_SIZE] = {};
  const unsigned char *block = nullptr;
  uint16_t blockLength = 0;
  // Three damaged answers, each meant for another length check. The owner's length of 40 runs past
  // the seven bytes of names, the block claims two bytes where one was sent, and the last verb is
  // cut to 40 bytes with its own length field corrected, so that its header agrees with its size
  // and the missing fixed part is what gets it refused.
  Bytes pairPastVerb = restoreAnswer("NODE", "ann", {});
  SetTwo(pairPastVerb.data() + 13 + 2, 40);
  Bytes blockPastVerb = restoreAnswer("NODE", "ann", {9});
  SetTwo(blockPastVerb.data() + 49 + 2, 2);
  Bytes truncated = restoreAnswer("NODE", "ann", {});
  truncated.resize(40);
  SetTwo(truncated.data(), 40);
  // An abort with reason 0 becomes a protocol error, since returning 0 would tell the caller that
  // a record was filled. Reason 2 is passed on without a log entry, unlike 7. The two long names
  // bracket the buffer: a node as long as the buffer leaves no room for the closing zero, while 64
  // characters still fit.
  struct Case {
    const char *what;
    Bytes verb;
    int rc;
    bool logged;
  } cases[] = {
      {"end of the answers", endTxn(TXN_VOTE_COMMIT, 0), RC_END_OF_LIST, false},
      {"abort reason", endTxn(TXN_VOTE_ABORT, 7), 7, true},
      {"abort reason 2", endTxn(TXN_VOTE_ABORT, 2), 2, false},
      {"abort without a reason", endTxn(TXN_VOTE_ABORT, 0), RC_PROTOCOL_ERROR, true},
      {"another verb", shortVerb(24), RC_PROTOCOL_ERROR, true},
      {"owner pair past the verb", pairPastVerb, RC_PROTOCOL_ERROR, true},
      {"options block past the verb", blockPastVerb, RC_PROTOCOL_ERROR, true},
      {"shorter than its fixed part", truncated, RC_PROTOCOL_ERROR, true},
      {"node longer than the buffer", restoreAnswer(std::string(RESTORE_QRY_NAME_SIZE, 'N'), "a", {}),
       RC_PROTOCOL_ERROR, true},
      {"owner of 64 characters fits", restoreAnswer("N", std::string(64, 'o'), {}), 0, false},
  };
  for (const Case &c : cases) {
    // The log keeps growing over the cases, so its size before the call tells whether this case
    // added anything.
    size_t logged = log_.text().size();
    script_.toClient.push_back(c.verb);
    EXPECT_EQ(cuGetRestQryResp(sess_, node, owner, options, &block, &blockLength), c.rc) << c.what;
    EXPECT_EQ(log_.text().size() > logged, c.logged) << c.what << ": " << log_.text().substr(logged);
  }
}

TEST_F(RestoreVerbs, FlushServerStreamRefusesConfirmsUpToEndTxn) {
  // The Confirm is answered with a refusal, verb 23 is skipped without an answer, and EndTxn ends
  // the drain. The verb behind it must stay queued, since it belongs to whoever reads next.
  script_.toClient = {shortVerb(VERB_CONFIRM), shortVerb(23, {1, 2, 3}), endTxn(1, 0), shortVerb(24)};
  EXPECT_EQ(cuFlushServerStream(sess_), 0);
  ASSERT_EQ(script_.fromClient.size(), 1u);
  EXPECT_EQ(script_.fromClient[0], shortVerb(VERB_CONFIRM_RESP, {CONFIRM_NO}));
  EXPECT_EQ(script_.toClient.size(), 1u) << "reading stops at EndTxn";

  script_.toClient = {shortVerb(23)};
  EXPECT_EQ(cuFlushServerStream(sess_), RC_COMM_FAILURE) << "a stream that breaks off";
  script_.toClient = {shortVerb(VERB_CONFIRM)};
  // One verb has gone out so far, so this makes the second send fail, which is the refusal of the
  // new Confirm.
  script_.failSendAt = static_cast<int>(script_.fromClient.size()) + 1;
  EXPECT_EQ(cuFlushServerStream(sess_), RC_COMM_FAILURE) << "the refusal cannot be sent";
}

TEST_F(RestoreVerbs, FlushServerAnswersUpToEndNoQueryRestore) {
  // A verb with the extended header: byte 2 is 8, the code 256 stands in bytes 4 to 7 and the
  // length 14 in bytes 8 to 11, which is twelve bytes of header and two of data. The drain must
  // skip it by that long length, as its two-byte length is zero.
  Bytes extendedData = {0, 0, 8, 0xA5, 0, 0, 1, 0, 0, 0, 0, 14, 'x', 'y'};
  // The mount request is answered only when the session has mount prompting switched on; otherwise
  // it is passed over in silence. EndTxn does not end this drain, unlike cuFlushServerStream:
  // reading goes on to EndNoQueryRestore.
  for (bool prompting : {false, true}) {
    script_.fromClient.clear();
    sess_->sessSetBool(sess_, SESS_KEY_MOUNT_PROMPTING, prompting ? bTrue : bFalse);
    script_.toClient = {shortVerb(VERB_CONFIRM),    shortVerb(VERB_MEDIA_MOUNT, {0, 0, 0, 0}),
                        endTxn(TXN_VOTE_COMMIT, 0), extendedData,
                        shortVerb(VERB_END_NO_QUERY_RESTORE), shortVerb(24)};
    EXPECT_EQ(cuFlushServer(sess_), 0);
    // The Confirm gets the ConfirmResp form with a number here, two zero bytes behind the refusal,
    // and not the one-byte form the other drain sends.
    std::vector<Bytes> expected = {shortVerb(VERB_CONFIRM_RESP_NUM, {CONFIRM_NO, 0, 0})};
    if (prompting) expected.push_back(shortVerb(VERB_MEDIA_MOUNT_RESP, {CONFIRM_NO}));
    expected.push_back({0x00, 0x06, 0x54, 0xA5, 0x02, 0x00});
    EXPECT_EQ(script_.fromClient, expected) << "mount prompting " << prompting;
    EXPECT_EQ(script_.toClient.size(), 1u) << "reading stops at EndNoQueryRestore";
  }
  script_.toClient = {endTxn(1, 0)};
  script_.failSendAt = static_cast<int>(script_.fromClient.size()) + 1;
  EXPECT_EQ(cuFlushServer(sess_), RC_COMM_FAILURE);
}

}  // namespace
