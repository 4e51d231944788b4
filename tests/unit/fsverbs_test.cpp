// File-space verbs against the stand-in: the bytes each one sends, the
// transaction around it, and what cuGetFSQryResp makes of the answers,
// including answers whose fields do not fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codeset.h"
#include "fsverbs.h"
#include "kvtypes.h"
#include "peer_dialogue_support.h"
#include "session_support.h"

namespace {

using peer::Bytes;

// An FSQryResp of the given name, id, type and information.
Bytes fsQryResp(const std::string &name, uint32_t id, const std::string &type, const Bytes &info) {
  // The vector holds what follows the four-byte verb header, so index n here is byte n + 4 of the
  // verb: the id lands in bytes 8-11, most significant byte first, and the slash in byte 20. 49
  // plus the header gives the 53 passed below, where the texts begin.
  Bytes fixed(49, 0);
  fixed[4] = static_cast<unsigned char>(id >> 24);
  fixed[5] = static_cast<unsigned char>(id >> 16);
  fixed[6] = static_cast<unsigned char>(id >> 8);
  fixed[7] = static_cast<unsigned char>(id);
  fixed[16] = '/';
  return dialogue::verbWithTexts(180, 53, {{4, dialogue::text(name)}, {12, dialogue::text(type)}, {16, info}}, fixed);
}

class FileSpaceVerbs : public SessionTestBase {
 protected:
  // The last verb of the code that the stand-in received.
  static Bytes lastReceived(const PeerSession &peer, unsigned char code) {
    // A later match overwrites an earlier one, and without a match the result stays empty. Callers
    // that index into it therefore assert its size first.
    Bytes found;
    for (const Bytes &verb : peer.received())
      if (verb.size() >= 4 && verb[2] == code) found = verb;
    return found;
  }

  static int add(PeerSession &peer, const char *name, const Bytes &info = Bytes(8, 0)) {
    return cuFSAdd(peer.sess(), name, "EXT4", info.data(), static_cast<uint16_t>(info.size()), '/', 0, 0, 1000, 0,
                   200);
  }

  // The information buffer is four bytes longer than what may be copied into it, so that a copy
  // running too far shows up in the test instead of damaging the next member.
  struct Answer {
    int rc;
    char name[FS_NAME_BUFFER_SIZE];
    uint32_t id;
    char type[FS_TYPE_BUFFER_SIZE];
    unsigned char info[FS_INFO_COPIED + 4];
    uint16_t infoLength;
  };

  static Answer next(PeerSession &peer) {
    Answer answer{};
    // The fill must come before the call and after the zeroing, because untouched bytes are
    // recognised by still reading 0xEE.
    std::memset(answer.info, 0xEE, sizeof answer.info);
    answer.rc = cuGetFSQryResp(peer.sess(), answer.name, &answer.id, answer.type, answer.info, &answer.infoLength,
                               nullptr, nullptr, nullptr, nullptr);
    return answer;
  }
};

TEST_F(FileSpaceVerbs, UpdateWithMaskEightAndNoFieldsSendsZeros) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(add(peer, "/home"), 0);
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "/home"), 0);
  Answer answer = next(peer);
  ASSERT_EQ(answer.rc, 0);
  EXPECT_NE(answer.id, 0u);
  ASSERT_EQ(next(peer).rc, RC_END_OF_LIST);
  EXPECT_EQ(cuFSUpd(peer.sess(), answer.id, FS_UPD_BACKUP_START, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                    nullptr),
            0);
  // 0x0027 is the length, 39, and 0xB1 is verb code 177. The id and the two-byte mask 8 follow,
  // and the resize pads with zeros up to the stated length, which covers the fields passed as
  // null.
  Bytes expected = {0x00, 0x27, 0xB1, 0xA5, static_cast<unsigned char>(answer.id >> 24),
                    static_cast<unsigned char>(answer.id >> 16), static_cast<unsigned char>(answer.id >> 8),
                    static_cast<unsigned char>(answer.id), 0x00, 0x08};
  expected.resize(39, 0);
  EXPECT_EQ(lastReceived(peer, 177), expected);
  // Its own transaction: BeginTxn before, EndTxn commit after.
  std::vector<Bytes> received = peer.received();
  // Guards the index below: size minus three would wrap around on a shorter list.
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received[received.size() - 3], dialogue::verb(18));
  EXPECT_EQ(received.back(), dialogue::endTxn(1, 0));
}

TEST_F(FileSpaceVerbs, AddSendsItsFixedPartAndTexts) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  Bytes info = {0, 0, 0, 0, 0, 0, 0, 2};
  ASSERT_EQ(add(peer, "/data", info), 0);
  Bytes sent = lastReceived(peer, 176);
  // 35 bytes of fixed part, then "/data", "EXT4" and the eight information bytes, 52 in all.
  ASSERT_EQ(sent.size(), 35u + 5 + 4 + 8);
  // Three pairs of offset and length, with offsets counted from the start of the texts: name 0/5,
  // type 5/4, information 9/8. Each offset is the sum of the lengths before it.
  EXPECT_EQ(Bytes(sent.begin() + 4, sent.begin() + 16), Bytes({0, 0, 0, 5, 0, 5, 0, 4, 0, 9, 0, 8}));
  EXPECT_EQ(sent[16], '/');
  // Occupancy (19-26) before capacity (27-34), high word first.
  EXPECT_EQ(Bytes(sent.begin() + 19, sent.begin() + 35),
            Bytes({0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0x03, 0xE8}));
  EXPECT_EQ(std::string(sent.begin() + 35, sent.begin() + 44), "/dataEXT4");
  // The name taken: the server's reason 19.
  EXPECT_EQ(add(peer, "/data", info), 19);
}

TEST_F(FileSpaceVerbs, DeleteReturnsTheServersAbortReason) {
  // A script entry gives the occurrence, the verb code and the action. The abort is tied to code
  // 19, not to the delete verb 178, so cuFSDel has to carry back a reason that answers a different
  // verb from the one that names the file space.
  PeerSession peer({"1:19:abort=9"});
  ASSERT_EQ(peer.open(), 0);
  EXPECT_EQ(cuFSDel(peer.sess(), 4, FS_DEL_BACKUP), 9);
  // Length 9 is the header, the four-byte id and one byte for the kind of deletion, which is 11
  // for FS_DEL_BACKUP.
  EXPECT_EQ(lastReceived(peer, 178), Bytes({0x00, 0x09, 0xB2, 0xA5, 0, 0, 0, 4, 11}));
}

TEST_F(FileSpaceVerbs, EndOfTheAnswersTellsNoMatchFromNoMore) {
  {
    // A commit with no answer before it is a successful but empty query, which is reported
    // differently from the same commit after a delivered file space.
    PeerSession peer({"1:179:send=" + hexText(dialogue::endTxn(1, 0))});
    ASSERT_EQ(peer.open(), 0);
    ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "*"), 0);
    EXPECT_EQ(next(peer).rc, RC_NOTHING_FOUND);
  }
  {
    PeerSession peer({"1:179:send=" + hexText(joinedVerbs({fsQryResp("/home", 3, "EXT4", Bytes(8, 0)),
                                                     dialogue::endTxn(1, 0)}))});
    ASSERT_EQ(peer.open(), 0);
    ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "*"), 0);
    Answer answer = next(peer);
    EXPECT_EQ(answer.rc, 0);
    EXPECT_STREQ(answer.name, "/home");
    EXPECT_EQ(answer.id, 3u);
    EXPECT_STREQ(answer.type, "EXT4");
    EXPECT_EQ(next(peer).rc, RC_END_OF_LIST);
  }
  // A new query forgets the answers of the one before.
  PeerSession peer({"2:179:send=" + hexText(dialogue::endTxn(1, 0))});
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(add(peer, "/home"), 0);
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "*"), 0);
  EXPECT_EQ(next(peer).rc, 0);
  EXPECT_EQ(next(peer).rc, RC_END_OF_LIST);
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "*"), 0);
  // The first query delivered one file space. If that were still remembered, this commit would
  // read as RC_END_OF_LIST.
  EXPECT_EQ(next(peer).rc, RC_NOTHING_FOUND);
}

TEST_F(FileSpaceVerbs, AbortReasonsReachTheCallerAndOnlyOthersThanTwoAreLogged) {
  MessageRepository repository(numberedMessages({{20105, 20147}}));
  PeerSession peer({"2:179:send=" + hexText(dialogue::endTxn(2, 5))});
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "*"), 0);
  EXPECT_EQ(next(peer).rc, 2);  // the stand-in has no file space
  EXPECT_EQ(messageNumbersIn(log_), std::vector<unsigned>{});
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "*"), 0);
  EXPECT_EQ(next(peer).rc, 5);
  EXPECT_EQ(messageNumbersIn(log_), std::vector<unsigned>{20120});
}

// An abort without a reason ends the answers like any other, but its 0
// would read as one more file space delivered.
TEST_F(FileSpaceVerbs, AbortWithoutAReasonIsNoAnswer) {
  MessageRepository repository(numberedMessages({{20105, 20147}}));
  PeerSession peer({"1:179:send=" + hexText(dialogue::endTxn(2, 0))});
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "*"), 0);
  // The reason 0 is replaced by an error code, while the log line stays 20120, the one for an
  // abort, and not the 20121 of a malformed answer.
  EXPECT_EQ(next(peer).rc, RC_PROTOCOL_ERROR);
  EXPECT_EQ(messageNumbersIn(log_), std::vector<unsigned>{20120});
}

TEST_F(FileSpaceVerbs, InformationLengthIsAsSentWhileEightBytesAreCopied) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  Bytes info = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(add(peer, "/big", info), 0);
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "/big"), 0);
  Answer answer = next(peer);
  ASSERT_EQ(answer.rc, 0);
  // The length can exceed the bytes delivered: 12 is reported although the buffer received 8. A
  // caller must not take it as the number of valid bytes in its buffer.
  EXPECT_EQ(answer.infoLength, 12u);
  EXPECT_EQ(Bytes(answer.info, answer.info + sizeof answer.info), Bytes({1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(FileSpaceVerbs, QueryWithoutNodeAndPatternInTheServersCodeSet) {
  peer::ServerOptions options;
  options.identity.codeSet = CODESET_EBCDIC;
  PeerSession peer(options, {});
  ASSERT_EQ(peer.open(), 0);
  peer.sess()->sessSetUint8(peer.sess(), SESS_KEY_SERVER_CODE_SET, CODESET_EBCDIC);
  ASSERT_EQ(add(peer, "Abcd"), 0);
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "Abc*"), 0);
  // The answer comes back in the client's code set.
  Answer answer = next(peer);
  EXPECT_EQ(answer.rc, 0);
  EXPECT_STREQ(answer.name, "Abcd");
  EXPECT_STREQ(answer.type, "EXT4");
  EXPECT_EQ(next(peer).rc, RC_END_OF_LIST);
  Bytes sent = lastReceived(peer, 179);
  // A 12-byte fixed part and the four bytes of the pattern. The missing node appears below as
  // offset 0 and length 0, which leaves the pattern at offset 0 too.
  ASSERT_EQ(sent.size(), 16u);
  EXPECT_EQ(Bytes(sent.begin() + 4, sent.begin() + 12), Bytes({0, 0, 0, 0, 0, 0, 0, 4}));
  // The letters travel as EBCDIC, while the trailing asterisk goes out as the single byte 0x18.
  EXPECT_EQ(Bytes(sent.begin() + 12, sent.end()), Bytes({0xC1, 0x82, 0x83, 0x18}));
  // The node name is given in lower case and must arrive in upper case. The earlier verb had to be
  // examined before this query, since lastReceived returns the latest one.
  ASSERT_EQ(cuFSQry(peer.sess(), "ann", "*"), 0);
  EXPECT_EQ(next(peer).rc, RC_NOTHING_FOUND);  // node ANN has no file spaces
  sent = lastReceived(peer, 179);
  EXPECT_EQ(Bytes(sent.begin() + 12, sent.begin() + 15), Bytes({0xC1, 0xD5, 0xD5}));  // "ANN"
}

// Answers the parser refuses with 136 and a log line instead of copying.
TEST_F(FileSpaceVerbs, AnswersWhoseFieldsDoNotFitAreRefused) {
  Bytes pastTheEnd = fsQryResp("/home", 3, "EXT4", Bytes(8, 0));
  pastTheEnd[7] = 18;  // the name reaches one byte past the 17 bytes of texts
  Bytes tooShort = fsQryResp("/home", 3, "EXT4", Bytes(8, 0));
  // One byte less than the 53 of the fixed part. The length in the header is lowered to match, so
  // the verb is consistent in itself and is refused for being too short.
  tooShort.resize(52);
  tooShort[1] = 52;
  // The two oversized texts have exactly as many characters as their buffers, which leaves no room
  // for the terminating null. That is the smallest size that has to be refused.
  const std::vector<std::pair<const char *, Bytes>> cases = {
      {"pair past the verb", pastTheEnd},
      {"name longer than the buffer", fsQryResp(std::string(FS_NAME_BUFFER_SIZE, 'n'), 3, "EXT4", Bytes(8, 0))},
      {"type longer than the buffer", fsQryResp("/home", 3, std::string(FS_TYPE_BUFFER_SIZE, 't'), Bytes(8, 0))},
      {"fixed part cut short", tooShort},
      {"another verb", dialogue::verb(24)},
  };
  MessageRepository repository(numberedMessages({{20105, 20147}}));
  for (const auto &[name, answer] : cases) {
    SCOPED_TRACE(name);
    PeerSession peer({"1:179:send=" + hexText(answer)});
    ASSERT_EQ(peer.open(), 0);
    ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "*"), 0);
    // The log keeps growing over the cases, so the test compares with the count before the call
    // and expects one more line.
    size_t logged = messageNumbersIn(log_).size();
    EXPECT_EQ(next(peer).rc, RC_PROTOCOL_ERROR);
    std::vector<unsigned> numbers = messageNumbersIn(log_);
    ASSERT_EQ(numbers.size(), logged + 1);
    EXPECT_EQ(numbers.back(), 20121u);
  }
  // The longest name that fits is taken.
  PeerSession peer({"1:179:send=" + hexText(fsQryResp(std::string(FS_NAME_BUFFER_SIZE - 1, 'n'), 3, "EXT4",
                                                     Bytes(8, 0)))});
  ASSERT_EQ(peer.open(), 0);
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "*"), 0);
  // One character less than the buffer leaves room for the terminator, which pins the limit from
  // the accepted side.
  EXPECT_EQ(next(peer).rc, 0);
}

}  // namespace
