// The stand-in's file spaces and queries over its store: the pattern
// match, the filters of each query, the order and layout of the answers,
// the Confirm of long description lists and the fault rules on answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bigendian.h"
#include "fsverbs.h"
#include "nodes.h"
#include "peer_dialogue_support.h"
#include "peersession.h"
#include "queries.h"
#include "serveroptions.h"
#include "store.h"

namespace {

using peer::Bytes;
using peer::WireDate;

// Big-endian, the high byte first: 500 becomes 00 00 01 F4.
Bytes four(uint32_t value) {
  return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

// Every verb starts with a two-byte length that counts itself, then the verb type at byte 2 and
// 0xA5. The commit adds its vote, 1, and a reason of 0.
const Bytes beginTxn = {0x00, 0x04, 18, 0xA5};
const Bytes commit = {0x00, 0x06, 19, 0xA5, 1, 0};
// Answer 1 lets a description list go on, 2 ends it.
Bytes confirmResp(uint8_t answer) { return {0x00, 0x05, 10, 0xA5, answer}; }

// Noon on a day of January 2026, as year in two bytes (0x07EA), month, day, hour, minute, second.
// Tests differ only in the day, at index 3.
WireDate day(uint8_t dayOfMonth) { return {0x07, 0xEA, 1, dayOfMonth, 12, 0, 0}; }

TEST(PeerWildMatch, WildcardsAndPlainBytes) {
  // Byte 0x18 stands for any run of bytes, also an empty one, and 0x19 for exactly one byte.
  // Literals are split where a hex digit follows: in one piece, "\x19bc" would be read as a single
  // long escape. The last case needs the first run to stop early enough to leave a "b" for the
  // second half.
  const struct {
    const char *pattern;
    const char *text;
    bool matches;
  } cases[] = {
      {"\x18", "/home/ann/", true},        {"/home/\x18", "/home/ann/sub/", true},  // across the delimiter
      {"\x19" "bc", "abc", true},          {"\x19" "bc", "bc", false},
      {"a\x18z", "az", true},              {"a\x18z", "a/b/z/", false},
      {"abc", "abd", false},               {"", "", true},
      {"", "a", false},                    {"\x18" "b\x18" "b", "abab", true},
  };
  for (const auto &c : cases) EXPECT_EQ(peer::wildMatch(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

class PeerQueries : public ::testing::Test {
 protected:
  // Without sign-on the session serves verbs at once, and its node name is empty. That is why the
  // store is filled and read under "" throughout these tests.
  PeerQueries() { options_.signOnRequired = false; }

  peer::Session &session() {
    // Built at the first verb, so a test can set options_ before the session exists. Some tests
    // also change options_ later and expect the same session to follow.
    if (!session_) session_ = std::make_unique<peer::Session>(options_, nodes_, store_);
    return *session_;
  }

  peer::Reply send(const Bytes &bytes, const peer::VerbEffects &effects = {}) {
    // The verb type is taken from byte 2, so the bytes must hold at least the header.
    return session().handle(peer::Verb{bytes[2], bytes}, effects);
  }

  // A backup version of high + low in the file space, stored on the day.
  void backUp(uint32_t fs, const std::string &high, const std::string &low, uint8_t dayOfMonth,
              const std::string &owner = "ann", uint8_t type = 1) {
    peer::StagedWork work;
    work.kind = peer::StagedWork::Kind::backupInsert;
    work.name = {fs, high, low, type};
    work.owner = owner;
    // Every attribute byte is 0x61, which lets a test see whether an answer carries the stored
    // block or another one.
    work.attributes = Bytes(97, 0x61);
    ASSERT_EQ(store_.commit("", {work}, day(dayOfMonth)), 0);
  }

  void archive(uint32_t fs, const std::string &low, const std::string &description, uint8_t dayOfMonth) {
    peer::StagedWork work;
    work.kind = peer::StagedWork::Kind::archiveInsert;
    work.name = {fs, "/home/ann/", low, 1};
    work.owner = "ann";
    work.description = description;
    work.attributes = Bytes(97, 0x61);
    ASSERT_EQ(store_.commit("", {work}, day(dayOfMonth)), 0);
  }

  // The defaults select everything in the file space: wildcards for path, name and owner, state 3
  // for active and inactive versions alike, and an all-zero date for no point in time.
  struct BackQry {
    uint32_t fs;
    std::string high = "\x18";
    std::string low = "\x18";
    uint8_t state = 3;
    WireDate pointInTime{};
    std::string owner = "\x18";
  };

  static Bytes backQry(const BackQry &q) {
    // The fixed part starts after the four header bytes, so index n here is byte n + 4 of the
    // verb: the file space lands at 8, the state at 33 and the point in time at 36 to 42. The pair
    // positions below count from the start of the verb instead.
    Bytes fixed(39, 0);
    Bytes fs = four(q.fs);
    std::copy(fs.begin(), fs.end(), fixed.begin() + 4);
    fixed[29] = q.state;
    std::copy(q.pointInTime.begin(), q.pointInTime.end(), fixed.begin() + 32);
    return dialogue::verbWithTexts(71, 43, {{13, dialogue::text(q.high)}, {17, dialogue::text(q.low)},
                                            {29, dialogue::text(q.owner)}},
                                   fixed);
  }

  static Bytes archQry(const std::string &description, const WireDate &after, const WireDate &before) {
    Bytes fixed(63, 0);
    // The two dates lie side by side, seven bytes each, at bytes 34 and 41 of the verb. A zero
    // date leaves its side of the range open.
    std::copy(after.begin(), after.end(), fixed.begin() + 30);
    std::copy(before.begin(), before.end(), fixed.begin() + 37);
    return dialogue::verbWithTexts(70, 67, {{13, dialogue::text("\x18")}, {17, dialogue::text("\x18")},
                                            {29, dialogue::text("\x18")}, {62, dialogue::text(description)}},
                                   fixed);
  }

  static std::string textAt(const Bytes &verb, size_t pair, size_t area) {
    // A pair is a two-byte offset and a two-byte length, the offset counted from the start of the
    // text area. The range is not checked, so the pair must lie inside the verb.
    size_t offset = GetTwo(verb.data() + pair), length = GetTwo(verb.data() + pair + 2);
    return std::string(verb.begin() + static_cast<long>(area + offset),
                       verb.begin() + static_cast<long>(area + offset + length));
  }

  // "high|low" of each object answer, then "end v r" for the EndTxn.
  static std::vector<std::string> listed(const peer::Reply &reply) {
    std::vector<std::string> lines;
    for (const Bytes &verb : reply.verbs) {
      // The text area begins where the fixed part of the answer ends, so each verb type needs its
      // own start: 66 for 14, 94 for 89, 69 for 13, 97 for 195.
      switch (verb[2]) {
        case 14: lines.push_back(textAt(verb, 9, 66) + "|" + textAt(verb, 13, 66)); break;
        case 89: lines.push_back(textAt(verb, 9, 94) + "|" + textAt(verb, 13, 94)); break;
        case 13: lines.push_back(textAt(verb, 9, 69) + "|" + textAt(verb, 13, 69)); break;
        case 195: lines.push_back(textAt(verb, 9, 97) + "|" + textAt(verb, 13, 97)); break;
        case 15: lines.push_back("desc " + textAt(verb, 4, 44)); break;
        case 9: lines.push_back("confirm"); break;
        case 19: lines.push_back("end " + std::to_string(verb[4]) + " " + std::to_string(verb[5])); break;
        // A verb that no case expects still gives a line, so a comparison fails on it instead of
        // passing it over.
        default: lines.push_back("verb " + std::to_string(verb[2]));
      }
    }
    return lines;
  }

  peer::ServerOptions options_;
  peer::NodeTable nodes_{{}, false};
  peer::Store store_;
  // Declared last and therefore destroyed first, while the options, nodes and store it was given
  // are still alive.
  std::unique_ptr<peer::Session> session_;
};

TEST_F(PeerQueries, BackupAnswersComeSortedBytewiseByPathThenName) {
  uint32_t fs = store_.addFileSpace("", "/home");
  backUp(fs, "/home/bob/", "a", 1);
  backUp(fs, "/home/ann/", "notes", 1);
  backUp(fs, "/home/ann/sub/", "x", 1);
  backUp(fs, "/home/ann/", "Notes2", 1);
  // The same path in another file space; it must stay out of every answer below.
  backUp(store_.addFileSpace("", "/data"), "/home/ann/", "other", 1);
  // Bytewise order puts "Notes2" before "notes", since N is 0x4E and n is 0x6E. The path is
  // compared first, so "/home/ann/sub/" comes after everything in "/home/ann/".
  EXPECT_EQ(listed(send(backQry({fs}))), (std::vector<std::string>{"/home/ann/|Notes2", "/home/ann/|notes",
                                                                  "/home/ann/sub/|x", "/home/bob/|a", "end 1 0"}));
  BackQry oneLevel{fs};
  // Three single-byte wildcards fit "ann" and "bob" but not "ann/sub". The name pattern then needs
  // exactly five bytes, which leaves out "a" and "Notes2".
  oneLevel.high = "/home/\x19\x19\x19/";
  oneLevel.low = "\x19" "otes";
  EXPECT_EQ(listed(send(backQry(oneLevel))), (std::vector<std::string>{"/home/ann/|notes", "end 1 0"}));
  BackQry owner{fs};
  owner.owner = "bob";
  // An empty result is an EndTxn with vote 2 and reason 2, not a commit without objects.
  EXPECT_EQ(listed(send(backQry(owner))), (std::vector<std::string>{"end 2 2"}));
}

TEST_F(PeerQueries, StateFilterAndPointInTime) {
  uint32_t fs = store_.addFileSpace("", "/home");
  backUp(fs, "/home/ann/", "notes", 10);  // inactive from day 20 on
  backUp(fs, "/home/ann/", "notes", 20);
  // The two versions tell apart by their insertion date (bytes 59-65).
  auto insertedDays = [](const peer::Reply &reply) {
    std::vector<int> days;
    for (const Bytes &verb : reply.verbs)
      if (verb[2] == 89) days.push_back(verb[62]);
    return days;
  };
  // At day 25 the first version is out because it was deactivated on day 20, and the second is in
  // because nothing followed it. At day 5 neither was inserted yet. State 2 with day 25 finds
  // nothing: the one version of that date is the active one.
  const struct {
    uint8_t state;
    WireDate pointInTime;
    std::vector<int> days;
  } cases[] = {
      {1, {}, {20}},     {2, {}, {10}},     {3, {}, {10, 20}},
      {3, day(15), {10}},  // inserted <= PIT < deactivated
      {3, day(20), {20}},  // deactivated at the PIT: no longer active then
      {3, day(25), {20}},  {3, day(5), {}},
      {2, day(25), {}},
  };
  for (const auto &c : cases) {
    BackQry query{fs};
    query.state = c.state;
    query.pointInTime = c.pointInTime;
    peer::Reply reply = send(backQry(query));
    EXPECT_EQ(insertedDays(reply), c.days) << int(c.state) << " " << int(c.pointInTime[3]);
    // The last verb must agree with the list: reason 2 exactly when no version was found.
    EXPECT_EQ(listed(reply).back(), c.days.empty() ? "end 2 2" : "end 1 0");
  }
}

TEST_F(PeerQueries, ArchiveQueryByDescriptionAndDatesInEitherLayout) {
  uint32_t fs = store_.addFileSpace("", "/home");
  archive(fs, "a", "monthly", 5);
  archive(fs, "b", "weekly", 10);
  archive(fs, "c", "monthly", 15);
  EXPECT_EQ(listed(send(archQry("month\x18", {}, {}))),
            (std::vector<std::string>{"/home/ann/|a", "/home/ann/|c", "end 1 0"}));
  // Of the days 5, 10 and 15 only 10 lies between 6 and 14.
  EXPECT_EQ(listed(send(archQry("\x18", day(6), day(14)))), (std::vector<std::string>{"/home/ann/|b", "end 1 0"}));
  // The session has already answered two queries by now, so it must look at this option for each
  // query and not just when it is built.
  options_.enhancedQueryAnswers = false;
  peer::Reply old = send(archQry("\x18", day(11), {}));
  // Only "c", from day 15, is later than day 11: one object answer and the EndTxn.
  ASSERT_EQ(old.verbs.size(), 2u);
  EXPECT_EQ(old.verbs[0][2], 13);
  EXPECT_EQ(textAt(old.verbs[0], 60, 69), "monthly");
}

TEST_F(PeerQueries, DescriptionListStopsForAConfirmEveryNAnswers) {
  uint32_t fs = store_.addFileSpace("", "/home");
  // Four archives of one name with "a" given twice. The list must hold each description once and
  // in order, whatever the order of storing.
  for (const char *description : {"c", "a", "b", "a"}) archive(fs, "x", description, 1);
  options_.descriptionConfirmEvery = 2;
  Bytes query = dialogue::verbWithTexts(69, 46, {{8, dialogue::text("\x18")}, {12, dialogue::text("\x18")}});
  // After two answers the list stops at the Confirm, without an EndTxn. The session has to keep
  // the rest until the client replies.
  EXPECT_EQ(listed(send(query)), (std::vector<std::string>{"desc a", "desc b", "confirm"}));
  EXPECT_EQ(listed(send(confirmResp(1))), (std::vector<std::string>{"desc c", "end 1 0"}));
  // No ends the list at once.
  send(query);
  // "desc c" was still to come, yet the transaction ends with a commit: stopping the list is not
  // an error.
  EXPECT_EQ(listed(send(confirmResp(2))), (std::vector<std::string>{"end 1 0"}));
  // Outside a description list a ConfirmResp is only recorded.
  EXPECT_TRUE(send(confirmResp(1)).verbs.empty());
}

TEST_F(PeerQueries, FaultRulesOnTheFirstAnswer) {
  uint32_t fs = store_.addFileSpace("", "/home");
  backUp(fs, "/home/ann/", "notes", 1);
  backUp(fs, "/home/ann/", "other", 1);
  peer::VerbEffects oldBlock;
  oldBlock.oldAttributes = true;
  peer::Reply reply = send(backQry({fs}), oldBlock);
  ASSERT_EQ(reply.verbs.size(), 3u);
  // The pair at byte 74 locates the attribute block, counted from the text area at 94. The first
  // answer must carry a block starting with 3, while the second keeps the stored 0x61: the fault
  // touches one answer only.
  size_t blockAt = 94 + GetTwo(reply.verbs[0].data() + 74);
  EXPECT_EQ(reply.verbs[0][blockAt], 3);
  EXPECT_EQ(reply.verbs[1][94 + GetTwo(reply.verbs[1].data() + 74)], 0x61);
  peer::VerbEffects pastTheEnd;
  pastTheEnd.pairPastVerb = true;
  reply = send(backQry({fs}), pastTheEnd);
  // The sum is made by hand because the text would end beyond the verb, where textAt must not
  // read.
  EXPECT_GT(94u + GetTwo(reply.verbs[0].data() + 9) + GetTwo(reply.verbs[0].data() + 11), reply.verbs[0].size());
  for (const char *text : {"1:71:old-attributes", "1:179:pair-past-verb", "1:179:double-answer"}) {
    peer::FaultRule rule;
    std::string error;
    EXPECT_TRUE(peer::parseFaultRule(text, rule, error)) << text;
  }
  peer::FaultRule rule;
  std::string error;
  // The same fault is accepted for verb 179 above, so the parser checks the fault against the verb
  // type and not only its spelling.
  EXPECT_FALSE(peer::parseFaultRule("1:71:double-answer", rule, error));
}

// ---- file spaces ----

Bytes fsAdd(const std::string &name, const Bytes &info = Bytes(8, 0)) {
  Bytes fixed(31, 0);
  // Byte 16 of the verb, directly after the three pairs at 4, 8 and 12.
  fixed[12] = '/';
  return dialogue::verbWithTexts(176, 35, {{4, dialogue::text(name)}, {8, dialogue::text("EXT4")}, {12, info}},
                                 fixed);
}

// The new name is sent with every update, whatever the mask says, so a test can show that the mask
// alone decides. No type text is ever sent, so naming the type in the mask sets it to empty.
Bytes fsUpd(uint32_t id, uint16_t mask, uint8_t delimiter = 0, uint32_t occupancy = 0, uint32_t capacity = 0) {
  Bytes fixed(35, 0);
  Bytes idBytes = four(id), occupancyBytes = four(occupancy), capacityBytes = four(capacity);
  std::copy(idBytes.begin(), idBytes.end(), fixed.begin());
  fixed[4] = static_cast<unsigned char>(mask >> 8);
  fixed[5] = static_cast<unsigned char>(mask);
  fixed[18] = delimiter;
  std::copy(occupancyBytes.begin(), occupancyBytes.end(), fixed.begin() + 23);
  std::copy(capacityBytes.begin(), capacityBytes.end(), fixed.begin() + 31);
  return dialogue::verbWithTexts(177, 39, {{10, dialogue::text("/renamed")}}, fixed);
}

// Selector 11 drops the backup versions, 10 the archives, and 1 the file space with what it holds.
Bytes fsDel(uint32_t id, uint8_t selector) {
  Bytes verb = {0x00, 0x09, 178, 0xA5, 0, 0, 0, 0, selector};
  SetFour(verb.data() + 4, id);
  return verb;
}

class PeerFileSpaces : public PeerQueries {
 protected:
  // One file-space verb in its own transaction; the EndTxn answer.
  std::string inTransaction(const Bytes &verb) {
    send(beginTxn);
    peer::Reply reply = send(verb);
    // Returned as text, so a failed comparison shows the violation instead of a missing EndTxn.
    if (!reply.violation.empty()) return "violation: " + reply.violation;
    std::vector<std::string> lines = listed(send(commit));
    return lines.empty() ? "" : lines.back();
  }
  uint32_t idOf(const std::string &name) {
    for (const peer::FileSpace &space : store_.fileSpaces(""))
      if (space.name == name) return space.id;
    // 0 means not found, which is why the tests check a new id against 0.
    return 0;
  }
};

TEST_F(PeerFileSpaces, AddGivesANewIdOnceAName) {
  EXPECT_EQ(inTransaction(fsAdd("/home")), "end 1 0");
  EXPECT_EQ(inTransaction(fsAdd("/data")), "end 1 0");
  EXPECT_NE(idOf("/home"), 0u);
  EXPECT_NE(idOf("/data"), idOf("/home"));
  // The second add is refused with reason 19, and the count below shows that it left no further
  // entry.
  EXPECT_EQ(inTransaction(fsAdd("/home")), "end 2 19");
  EXPECT_EQ(store_.fileSpaces("").size(), 2u);
}

TEST_F(PeerFileSpaces, UpdateTakesTheFieldsTheMaskNamesAndDatesFromTheClock) {
  // A fixed clock makes the dates predictable. It is moved on by an hour between the two updates,
  // so a start date copied into the completion date would be noticed.
  options_.fixedTime = 1767225600;
  ASSERT_EQ(inTransaction(fsAdd("/home")), "end 1 0");
  uint32_t id = idOf("/home");
  EXPECT_EQ(inTransaction(fsUpd(id, 8)), "end 1 0");
  std::optional<peer::FileSpace> space = store_.findFileSpace("", id);
  ASSERT_TRUE(space);
  EXPECT_EQ(space->backupStart, peer::wireDate(options_.fixedTime));
  EXPECT_EQ(space->backupComplete, WireDate{});
  options_.fixedTime += 3600;
  EXPECT_EQ(inTransaction(fsUpd(id, 16)), "end 1 0");
  space = store_.findFileSpace("", id);
  EXPECT_EQ(space->backupComplete, peer::wireDate(options_.fixedTime));
  // 224 is 32 + 64 + 128: the delimiter, the occupancy and the capacity in one update.
  EXPECT_EQ(inTransaction(fsUpd(id, 224, '\\', 500, 9000)), "end 1 0");
  space = store_.findFileSpace("", id);
  EXPECT_EQ(space->delimiter, '\\');
  EXPECT_EQ(space->occupancy, 500u);
  EXPECT_EQ(space->capacity, 9000u);
  EXPECT_EQ(space->name, "/home");  // mask bit 1 not set
  EXPECT_EQ(inTransaction(fsUpd(id, 1 | 2)), "end 1 0");
  space = store_.findFileSpace("", id);
  EXPECT_EQ(space->name, "/renamed");
  EXPECT_EQ(space->type, "");
  // No file space has this id, so the update aborts with reason 133.
  EXPECT_EQ(inTransaction(fsUpd(id + 7, 8)), "end 2 133");
}

TEST_F(PeerFileSpaces, DeleteDropsTheRepositoryItNames) {
  ASSERT_EQ(inTransaction(fsAdd("/home")), "end 1 0");
  uint32_t id = idOf("/home");
  backUp(id, "/home/ann/", "notes", 1);
  archive(id, "a", "monthly", 1);
  EXPECT_EQ(inTransaction(fsDel(id, 11)), "end 1 0");
  EXPECT_TRUE(store_.versions("").empty());
  EXPECT_EQ(store_.archives("").size(), 1u);
  // A version is stored again so that the next delete, of archives, has a backup it must leave
  // alone.
  backUp(id, "/home/ann/", "notes", 2);
  EXPECT_EQ(inTransaction(fsDel(id, 10)), "end 1 0");
  EXPECT_TRUE(store_.archives("").empty());
  EXPECT_EQ(store_.versions("").size(), 1u);
  EXPECT_EQ(inTransaction(fsDel(id, 1)), "end 1 0");
  EXPECT_TRUE(store_.versions("").empty());
  EXPECT_TRUE(store_.fileSpaces("").empty());
  // The space is gone with the first delete, so its id is now as unknown as one never given.
  EXPECT_EQ(inTransaction(fsDel(id, 1)), "end 2 133");
}

TEST_F(PeerFileSpaces, DeleteIsRefusedWithoutTheDeleteRight) {
  // Set before the first verb, with 2 as the value that denies the right. Selector 1 is refused as
  // well, since it would drop backups too.
  options_.signOn.backupDelete = 2;
  ASSERT_EQ(inTransaction(fsAdd("/home")), "end 1 0");
  uint32_t id = idOf("/home");
  EXPECT_EQ(inTransaction(fsDel(id, 11)), "end 2 37");
  EXPECT_EQ(inTransaction(fsDel(id, 1)), "end 2 37");
  EXPECT_EQ(inTransaction(fsDel(id, 10)), "end 1 0");  // the archive right is there
  EXPECT_EQ(store_.fileSpaces("").size(), 1u);
}

TEST_F(PeerFileSpaces, QueryMatchesNamesInOrderAndEndsTheTransaction) {
  for (const char *name : {"/usr", "/home", "/home2"}) ASSERT_EQ(inTransaction(fsAdd(name)), "end 1 0");
  auto names = [this](const std::string &pattern, const peer::VerbEffects &effects = {}) {
    send(beginTxn);
    std::vector<std::string> seen;
    // The loop names a member of the returned reply directly, which keeps the whole reply alive
    // while the loop runs.
    for (const Bytes &verb : send(dialogue::verbWithTexts(179, 12, {{8, dialogue::text(pattern)}}), effects).verbs)
      seen.push_back(verb[2] == 180 ? textAt(verb, 4, 53) : "end " + std::to_string(verb[4]) + " " +
                                                                std::to_string(verb[5]));
    return seen;
  };
  // The spaces were added with "/usr" first, so the order here comes from the query and not from
  // the store's filling.
  EXPECT_EQ(names("/home\x18"), (std::vector<std::string>{"/home", "/home2", "end 1 0"}));
  // Three single bytes after the slash fit "usr" only; "home" has four.
  EXPECT_EQ(names("/\x19\x19\x19"), (std::vector<std::string>{"/usr", "end 1 0"}));
  EXPECT_EQ(names("/tmp"), (std::vector<std::string>{"end 2 2"}));
  // The query's own EndTxn closes the transaction, which is why names begins a new one each time
  // and never commits.
  EXPECT_FALSE(session().inTransaction());
  peer::VerbEffects twice;
  twice.doubleAnswer = true;
  // The fault repeats the object answer but not the EndTxn.
  EXPECT_EQ(names("/home", twice), (std::vector<std::string>{"/home", "/home", "end 1 0"}));
}

}  // namespace
