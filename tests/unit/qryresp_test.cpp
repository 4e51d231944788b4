// The query-answer parsers against scripted answers from the stand-in:
// names, the ServerAttrib and Attrib they fill, the layouts they read, the
// end of a list, answers passed over and answers refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attribwire.h"
#include "codeset.h"
#include "kvtypes.h"
#include "options.h"
#include "peer_dialogue_support.h"
#include "qryresp.h"
#include "session_support.h"
#include "trace.h"
#include "txnverbs.h"

namespace {

using peer::Bytes;

void putFour(Bytes &bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

Bytes attributeBlock(uint8_t version = ATTRIB_NET_VERSION) {
  Attrib attrib{};
  attrib.platformCode = ATTRIB_PLATFORM_CODE;
  attrib.attribLevel = ATTRIB_LEVEL;
  attrib.dependentLevel = ATTRIB_DEPENDENT_LEVEL;
  attrib.size = pkSet64(0, 100);
  attrib.type = FIO_KIND_FILE;
  Bytes block(ATTRIB_NET_SIZE);
  AttribToNet(block.data(), &attrib);
  AttribDepToNetDep(block.data() + ATTRIB_NET_FIXED_SIZE, &attrib);
  block[0] = version;
  return block;
}

const Bytes inserted = {0x07, 0xE9, 6, 15, 10, 20, 30};
const Bytes expires = {0xFF, 0xFF, 0, 0, 0, 0, 0};

// A backup or archive answer over the names /home/ann/ and notes, owner ann.
struct AnswerBytes {
  unsigned char code = 14;
  std::string high = "/home/ann/";
  std::string low = "notes";
  std::string description = "monthly";
  std::string owner = "ann";
  uint8_t version = ATTRIB_NET_VERSION;
  size_t lastPair = 0;  // the pair whose text ends the verb; 0: the attribute block's
};

Bytes answerOf(const AnswerBytes &a) {
  bool enhanced = a.code == 89 || a.code == 195;
  bool archive = a.code == 13 || a.code == 195;
  bool active = a.code == 97;
  size_t shift = enhanced ? 12 : 0;
  size_t area = active ? 36 : archive ? (enhanced ? 97 : 69) : (enhanced ? 94 : 66);
  Bytes fixed(area - 4, 0);
  std::vector<std::pair<size_t, Bytes>> texts;
  Bytes names = dialogue::text(a.high + a.low);
  if (active) {
    putFour(fixed, 12 - 4, 7);   // copy group
    putFour(fixed, 16 - 4, 9);   // class
    std::copy(inserted.begin(), inserted.end(), fixed.begin() + 24 - 4);
    Bytes verb = dialogue::verbWithTexts(a.code, area,
                                         {{4, dialogue::text(a.high)}, {8, dialogue::text(a.low)},
                                          {20, dialogue::text("ann")}, {32, attributeBlock(a.version)}},
                                         fixed);
    return verb;
  }
  putFour(fixed, 4 - 4, 5);                // file space
  fixed[8 - 4] = 1;                        // a file
  putFour(fixed, 17 - 4, 7);
  putFour(fixed, 21 - 4, 9);
  putFour(fixed, 29 - 4, 0x11);            // object id
  putFour(fixed, 33 - 4, 0x22);
  for (uint32_t word = 0; word < (enhanced ? 5u : 2u); ++word) putFour(fixed, 37 - 4 + 4 * word, 0xA0 + word);
  fixed[45 + shift - 4] = 32;              // media class "library"
  size_t dates = archive ? 46 : 47;
  if (!archive) fixed[46 + shift - 4] = 2;  // inactive
  std::copy(inserted.begin(), inserted.end(), fixed.begin() + dates + shift - 4);
  std::copy(expires.begin(), expires.end(), fixed.begin() + dates + 7 + shift - 4);
  texts = {{9, dialogue::text(a.high)}, {13, dialogue::text(a.low)}, {25, dialogue::text(a.owner)}};
  if (archive) texts.push_back({60 + shift, dialogue::text(a.description)});
  texts.push_back({(archive ? 65 : 62) + shift, attributeBlock(a.version)});
  // The low-level name's text comes right behind the high-level name's,
  // whose last byte (the delimiter) the client takes in: both go last
  // together.
  size_t lastPair = a.lastPair == 13 ? 9 : a.lastPair;
  auto last = std::find_if(texts.begin(), texts.end(), [&](const auto &t) { return t.first == lastPair; });
  if (last != texts.end()) std::rotate(last, last + (lastPair == 9 ? 2 : 1), texts.end());
  return dialogue::verbWithTexts(a.code, area, texts, fixed);
}

class QueryAnswers : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    options_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(options_, nullptr);
    optionObjectP = options_;
  }
  void TearDown() override {
    optionObjectP = nullptr;
    delete_optionObject(options_);
    SessionTestBase::TearDown();
  }

  // A stand-in that answers a Ping with these bytes; the Ping is sent.
  std::unique_ptr<PeerSession> scripted(const Bytes &answers) {
    auto peer = std::make_unique<PeerSession>(std::vector<std::string>{"1:24:send=" + hexText(answers)});
    EXPECT_EQ(peer->open(), 0);
    unsigned char ping[4] = {0x00, 0x04, 24, 0xA5};
    EXPECT_EQ(peer->sess()->sessSendVerb(peer->sess(), ping), 0);
    return peer;
  }

  struct Backup {
    int rc;
    uint32_t fsID;
    char hl[QRY_NAME_BUFFER_SIZE];
    char ll[QRY_NAME_BUFFER_SIZE];
    Attrib attrib;
    ServerAttrib server;
  };

  // The names start as "kept": a refused answer must leave them so.
  static Backup nextBackup(PeerSession &peer, uint32_t fsID = 77) {
    Backup b{};
    b.fsID = fsID;
    std::strcpy(b.hl, "kept");
    std::strcpy(b.ll, "kept");
    b.rc = cuGetBackQryResp(peer.sess(), &b.fsID, b.hl, b.ll, &b.attrib, &b.server);
    return b;
  }

  optionObject *options_ = nullptr;
};

bool allZero(const ServerAttrib &server) {
  ServerAttrib zero{};
  return std::memcmp(&server, &zero, sizeof zero) == 0;
}

TEST_F(QueryAnswers, BackupAnswerGivesTheClientsNamesAndTheServersRecord) {
  auto peer = scripted(answerOf({}));
  Backup b = nextBackup(*peer);
  ASSERT_EQ(b.rc, 0);
  EXPECT_STREQ(b.hl, "/home/ann");
  EXPECT_STREQ(b.ll, "/notes");
  EXPECT_EQ(b.fsID, 5u);
  EXPECT_EQ(b.server.objId.hi, 0x11u);
  EXPECT_EQ(b.server.objId.lo, 0x22u);
  EXPECT_EQ(b.server.versionState, SRV_STATE_INACTIVE);
  EXPECT_EQ(b.server.objType, 1);
  EXPECT_EQ(Bytes(b.server.insertDate.year, b.server.insertDate.year + 7), inserted);
  EXPECT_EQ(Bytes(b.server.secondDate.year, b.server.secondDate.year + 7), expires);
  // The old layout carries only the key's two low words.
  EXPECT_EQ(std::vector<uint32_t>(b.server.restoreOrder.words, b.server.restoreOrder.words + 5),
            (std::vector<uint32_t>{0, 0, 0, 0xA0, 0xA1}));
  // The attribute record: ids, the insertion date in the binding fields,
  // bound by the server, then the block.
  EXPECT_EQ(b.attrib.classId, 9u);
  EXPECT_EQ(b.attrib.copyGroupId, 7u);
  EXPECT_EQ(b.attrib.bindingWord, 0x07E9060Fu);
  EXPECT_EQ(b.attrib.bindingHalfWord, 0x0A14u);
  EXPECT_EQ(b.attrib.bindingByte, 30);
  EXPECT_EQ(b.attrib.flags & ATTRIB_FLAG_BINDING_MASK, 3);
  EXPECT_EQ(b.attrib.flags & ATTRIB_FLAG_OLDER_FORMAT, 0);
  EXPECT_EQ(b.attrib.size.lo, 100u);
}

TEST_F(QueryAnswers, EnhancedLayoutCarriesTheWholeKey) {
  AnswerBytes enhanced;
  enhanced.code = 89;
  auto peer = scripted(answerOf(enhanced));
  Backup b = nextBackup(*peer);
  ASSERT_EQ(b.rc, 0);
  EXPECT_STREQ(b.ll, "/notes");
  EXPECT_EQ(std::vector<uint32_t>(b.server.restoreOrder.words, b.server.restoreOrder.words + 5),
            (std::vector<uint32_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(b.server.versionState, SRV_STATE_INACTIVE);
  EXPECT_EQ(Bytes(b.server.secondDate.year, b.server.secondDate.year + 7), expires);
}

TEST_F(QueryAnswers, ActiveVersionAnswerLeavesFileSpaceAndServerRecordAlone) {
  AnswerBytes active;
  active.code = 97;
  auto peer = scripted(answerOf(active));
  Backup b = nextBackup(*peer, 77);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.fsID, 77u);
  EXPECT_TRUE(allZero(b.server));
  EXPECT_STREQ(b.hl, "/home/ann");
  EXPECT_STREQ(b.ll, "/notes");
  EXPECT_EQ(b.attrib.bindingWord, 0x07E9060Fu);  // the date still reaches the attributes
}

TEST_F(QueryAnswers, UnknownAttributeFormatIsPassedOverAndLogged) {
  MessageRepository repository(numberedMessages({{20721, 20734}}));
  AnswerBytes old, next;
  old.version = 3;
  next.low = "later";
  auto peer = scripted(joinedVerbs({answerOf(old), answerOf(next)}));
  Backup b = nextBackup(*peer);
  ASSERT_EQ(b.rc, 0);
  EXPECT_STREQ(b.ll, "/later");
  EXPECT_EQ(messageNumbersIn(log_), std::vector<unsigned>{20729});
}

// An attribute block of the current format in the word layout: the
// command-line client takes it, the graphical backup client passes the
// answer over as one of a format it does not read.
TEST_F(QueryAnswers, WordLayoutBlocksByClientKind) {
  MessageRepository repository(numberedMessages({{20721, 20734}}));
  Bytes words = answerOf({});
  size_t block = 66 + (static_cast<size_t>(words[62]) << 8 | words[63]);  // the block's pair
  words[block + 7] = 2;
  words[block + 3] = 0;
  words[block + 4] = 28;  // the dependent part's length in that layout
  AnswerBytes next;
  next.low = "later";
  for (cliType_t kind : {ctCLBackup, ctGUIBackup}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ASSERT_EQ(optSetClientType(options_, kind), 0);
    size_t before = messageNumbersIn(log_).size();
    auto peer = scripted(joinedVerbs({words, answerOf(next)}));
    Backup b = nextBackup(*peer);
    ASSERT_EQ(b.rc, 0);
    if (kind == ctCLBackup) {
      EXPECT_STREQ(b.ll, "/notes");
      EXPECT_EQ(b.attrib.attribLevel, 2);
      EXPECT_EQ(messageNumbersIn(log_).size(), before);
    } else {
      EXPECT_STREQ(b.ll, "/later");
      EXPECT_EQ(b.attrib.attribLevel, ATTRIB_LEVEL);
      std::vector<unsigned> numbers = messageNumbersIn(log_);
      ASSERT_EQ(numbers.size(), before + 1);
      EXPECT_EQ(numbers.back(), 20729u);
    }
  }
}

// The EndTxn that ends a list of backup answers or of archive
// descriptions; each list logs an abort under its own message.
TEST_F(QueryAnswers, EndOfTheList) {
  MessageRepository repository(numberedMessages({{20721, 20734}}));
  const struct {
    Bytes endTxn;
    int rc;
    bool logged;
  } cases[] = {
      {dialogue::endTxn(1, 0), RC_END_OF_LIST, false},
      {dialogue::endTxn(2, 2), RC_NOTHING_FOUND, false},
      {dialogue::endTxn(2, 5), 5, true},
      {dialogue::endTxn(2, 0), RC_PROTOCOL_ERROR, true},  // 0 would read as an answer delivered
  };
  const struct {
    const char *list;
    int (*next)(PeerSession &peer);
    unsigned message;
  } lists[] = {
      {"backup answers", [](PeerSession &peer) { return nextBackup(peer).rc; }, 20731},
      {"descriptions",
       [](PeerSession &peer) {
         nfDate date{};
         uint8_t byte = 0;
         return cuGetArchDescQryResp(peer.sess(), nullptr, nullptr, nullptr, nullptr, &date, &byte, 1);
       },
       20725},
  };
  for (const auto &list : lists) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(list.list) + " " + std::to_string(c.rc));
      size_t before = messageNumbersIn(log_).size();
      auto peer = scripted(c.endTxn);
      EXPECT_EQ(list.next(*peer), c.rc);
      std::vector<unsigned> numbers = messageNumbersIn(log_);
      EXPECT_EQ(std::vector<unsigned>(numbers.begin() + static_cast<long>(before), numbers.end()),
                c.logged ? std::vector<unsigned>{list.message} : std::vector<unsigned>{});
    }
  }
}

TEST_F(QueryAnswers, FieldsOutsideTheVerbOrTheBuffersAreRefused) {
  MessageRepository repository(numberedMessages({{20721, 20734}}));
  Bytes pastTheEnd = answerOf({});
  pastTheEnd[12] = 200;  // the high-level name's length
  Bytes blockPastTheEnd = answerOf({});
  blockPastTheEnd[65] = 98;  // the attribute block's length
  AnswerBytes emptyHigh;
  emptyHigh.high = "";
  emptyHigh.low = "/notes";
  AnswerBytes longLow;
  longLow.low = std::string(QRY_NAME_BUFFER_SIZE - 1, 'x');  // with its delimiter one byte too many
  AnswerBytes longHigh;
  longHigh.high = std::string(QRY_NAME_BUFFER_SIZE + 1, 'h');  // without its last byte one too many
  Bytes shortFixed = answerOf({});
  shortFixed.resize(65);
  shortFixed[1] = 65;
  AnswerBytes archive;
  archive.code = 13;
  const std::vector<std::pair<const char *, Bytes>> cases = {
      {"name pair past the verb", pastTheEnd},
      {"attribute block past the verb", blockPastTheEnd},
      {"empty high-level name", answerOf(emptyHigh)},
      {"low-level name too long", answerOf(longLow)},
      {"high-level name too long", answerOf(longHigh)},
      {"fixed part cut short", shortFixed},
      {"an archive answer", answerOf(archive)},
  };
  for (const auto &[name, answer] : cases) {
    SCOPED_TRACE(name);
    size_t before = messageNumbersIn(log_).size();
    auto peer = scripted(answer);
    Backup b = nextBackup(*peer);
    EXPECT_EQ(b.rc, RC_PROTOCOL_ERROR);
    EXPECT_STREQ(b.hl, "kept");
    EXPECT_STREQ(b.ll, "kept");
    std::vector<unsigned> numbers = messageNumbersIn(log_);
    ASSERT_EQ(numbers.size(), before + 1);
    EXPECT_EQ(numbers.back(), 20732u);
  }
  // A low-level name whose text starts the variable area has no byte
  // before it.
  Bytes noByteBefore = dialogue::verbWithTexts(14, 66, {{13, dialogue::text("/notes")}, {9, dialogue::text("/x/")},
                                                        {62, attributeBlock()}});
  auto peer = scripted(noByteBefore);
  EXPECT_EQ(nextBackup(*peer).rc, RC_PROTOCOL_ERROR);
}

// Each text of an answer ending exactly at the verb's end, and its length
// one byte past it; names that just fit the caller's buffers; an answer in
// the extended header.
TEST_F(QueryAnswers, TextsAtTheVerbsEndAndAtTheBuffersEdge) {
  MessageRepository repository(numberedMessages({{20721, 20734}}));
  struct Case {
    std::string name;
    Bytes answer;
    int rc;
    std::string hl = "/home/ann";
    std::string ll = "/notes";
  };
  std::vector<Case> cases;
  // The pair offset of each text in BackQryResp and in BackQryRespEnhanced2.
  const struct {
    const char *text;
    size_t plain;
    size_t enhanced;
  } pairs[] = {{"low-level name", 13, 13}, {"owner", 25, 25}, {"attribute block", 62, 74}};
  for (unsigned char code : {14, 89}) {
    for (const auto &pair : pairs) {
      AnswerBytes last;
      last.code = code;
      last.lastPair = code == 89 ? pair.enhanced : pair.plain;
      Bytes atEnd = answerOf(last);
      Bytes onePast = atEnd;
      ++onePast[last.lastPair + 3];  // the low byte of the text's length
      std::string name = std::string(pair.text) + (code == 89 ? " (enhanced)" : "");
      cases.push_back({name + " at the verb's end", atEnd, 0});
      cases.push_back({name + " one past the verb's end", onePast, RC_PROTOCOL_ERROR});
    }
  }
  // Without its delimiter the high-level name and its terminator fill the
  // buffer; the low-level name with the byte before it likewise.
  AnswerBytes longestHigh;
  longestHigh.high = std::string(QRY_NAME_BUFFER_SIZE - 1, 'h') + "/";
  AnswerBytes longestLow;
  longestLow.low = std::string(QRY_NAME_BUFFER_SIZE - 2, 'l');
  cases.push_back({"high-level name that just fits", answerOf(longestHigh), 0, std::string(QRY_NAME_BUFFER_SIZE - 1, 'h')});
  cases.push_back({"low-level name that just fits", answerOf(longestLow), 0, "/home/ann",
                   "/" + std::string(QRY_NAME_BUFFER_SIZE - 2, 'l')});
  // The same answer in the extended header: not one this list takes.
  Bytes plain = answerOf({});
  Bytes extended = {0, 0, 8, 0xA5, 0, 0, 0, 14, 0, 0, 0, 0};
  extended.insert(extended.end(), plain.begin() + 4, plain.end());
  putFour(extended, 8, static_cast<uint32_t>(extended.size()));
  cases.push_back({"an answer in the extended header", extended, RC_PROTOCOL_ERROR});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = scripted(c.answer);
    Backup b = nextBackup(*peer);
    ASSERT_EQ(b.rc, c.rc);
    if (c.rc != 0) {
      EXPECT_STREQ(b.hl, "kept");
      EXPECT_STREQ(b.ll, "kept");
      continue;
    }
    EXPECT_EQ(b.hl, c.hl);
    EXPECT_EQ(b.ll, c.ll);
    EXPECT_EQ(b.fsID, 5u);
    EXPECT_EQ(b.server.objId.lo, 0x22u);
    EXPECT_EQ(Bytes(b.server.insertDate.year, b.server.insertDate.year + 7), inserted);
    EXPECT_EQ(Bytes(b.server.secondDate.year, b.server.secondDate.year + 7), expires);
    EXPECT_EQ(b.attrib.classId, 9u);
    EXPECT_EQ(b.attrib.size.lo, 100u);
  }
}

// Pairs a hostile server might send: sums that wrap in 16 bits, texts
// at the end of the verb and one past it, descriptions at the buffer's
// size, in the backup and in both archive layouts.
TEST_F(QueryAnswers, HostilePairsInEveryLayout) {
  MessageRepository repository(numberedMessages({{20721, 20734}}));
  struct Case {
    std::string name;
    Bytes answer;
    int rc;
    std::string description = "monthly";
  };
  std::vector<Case> cases;
  auto setPair = [](Bytes &verb, size_t pair, uint16_t offset, uint16_t length) {
    verb[pair] = static_cast<unsigned char>(offset >> 8);
    verb[pair + 1] = static_cast<unsigned char>(offset);
    verb[pair + 2] = static_cast<unsigned char>(length >> 8);
    verb[pair + 3] = static_cast<unsigned char>(length);
  };
  for (unsigned char code : {14, 89, 97, 13, 195}) {
    bool archive = code == 13 || code == 195;
    size_t shift = code == 89 || code == 195 ? 12 : 0;
    std::vector<std::pair<const char *, size_t>> pairs = {{"high", 9}, {"low", 13}, {"owner", 25}};
    if (code == 97) pairs = {{"high", 4}, {"low", 8}, {"owner", 20}};
    if (archive) pairs.push_back({"description", 60 + shift});
    AnswerBytes base;
    base.code = code;
    std::string layout = " in " + std::to_string(code);
    for (const auto &[text, pair] : pairs) {
      // 0xFFFF + 1 and 1 + 0xFFFF are 0 in 16 bits.
      for (auto [offset, length] : {std::pair<uint16_t, uint16_t>{0xFFFF, 1}, {1, 0xFFFF}, {0xFFFF, 0xFFFF}}) {
        Bytes wrapped = answerOf(base);
        setPair(wrapped, pair, offset, length);
        cases.push_back({std::string(text) + " " + std::to_string(offset) + "+" + std::to_string(length) + layout,
                         wrapped, RC_PROTOCOL_ERROR});
      }
      if (code == 97 || std::string(text) == "high") continue;
      AnswerBytes last = base;
      last.lastPair = pair;
      Bytes atEnd = answerOf(last);
      Bytes onePast = atEnd;
      ++onePast[pair + 3];
      cases.push_back({std::string(text) + " at the verb's end" + layout, atEnd, 0});
      cases.push_back({std::string(text) + " one past the verb's end" + layout, onePast, RC_PROTOCOL_ERROR});
    }
    if (!archive) continue;
    AnswerBytes fits = base;
    fits.description = std::string(QRY_DESCRIPTION_BUFFER_SIZE - 1, 'd');
    AnswerBytes tooLong = base;
    tooLong.description = std::string(QRY_DESCRIPTION_BUFFER_SIZE, 'd');
    AnswerBytes empty = base;
    empty.description = "";
    cases.push_back({"description that just fits" + layout, answerOf(fits), 0, fits.description});
    cases.push_back({"description one too long" + layout, answerOf(tooLong), RC_PROTOCOL_ERROR});
    cases.push_back({"empty description" + layout, answerOf(empty), 0, ""});
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = scripted(c.answer);
    uint32_t fsID = 0;
    char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE], description[QRY_DESCRIPTION_BUFFER_SIZE];
    std::memset(description, '#', sizeof description);
    std::strcpy(hl, "kept");
    std::strcpy(ll, "kept");
    Attrib attrib;
    ServerAttrib server;
    int rc = c.answer[2] == 13 || c.answer[2] == 195
                 ? cuGetArchQryResp(peer->sess(), &fsID, hl, ll, &attrib, &server, description)
                 : cuGetBackQryResp(peer->sess(), &fsID, hl, ll, &attrib, &server);
    ASSERT_EQ(rc, c.rc);
    if (rc != 0) {
      // A refused answer hands out none of its texts.
      EXPECT_STREQ(hl, "kept");
      EXPECT_STREQ(ll, "kept");
      EXPECT_EQ(description[0], '#');
      continue;
    }
    EXPECT_STREQ(hl, "/home/ann");
    EXPECT_STREQ(ll, "/notes");
    EXPECT_EQ(attrib.size.lo, 100u);
    if (c.answer[2] == 13 || c.answer[2] == 195) {
      EXPECT_EQ(std::string(description), c.description);
    }
  }
}

// With the verb trace on, an answer shows its owner in the client's code
// set, cut to the owner buffer; the names and records are the same with
// the trace off.
TEST_F(QueryAnswers, TracedAnswerShowsItsOwner) {
  MessageRepository repository;
  const struct {
    const char *name;
    std::string owner;  // on the wire
    uint8_t codeSet;
    std::string shown;
  } cases[] = {
      {"plain owner", "ann", 21, "ann"},
      {"owner that fills the buffer", std::string(QRY_OWNER_BUFFER_SIZE - 1, 'o'), 21,
       std::string(QRY_OWNER_BUFFER_SIZE - 1, 'o')},
      {"owner longer than the buffer", std::string(QRY_OWNER_BUFFER_SIZE + 20, 'p'), 21,
       std::string(QRY_OWNER_BUFFER_SIZE - 1, 'p')},
      {"owner in EBCDIC", "\x81\x95\x95", CODESET_EBCDIC, "ann"},
      {"empty owner", "", 21, ""},
  };
  for (const auto &c : cases) {
    for (bool traced : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (traced ? " traced" : ""));
      AnswerBytes a;
      a.owner = c.owner;
      a.lastPair = 25;
      size_t before = trace_.text().size();
      auto peer = scripted(answerOf(a));
      peer->sess()->sessSetUint8(peer->sess(), SESS_KEY_SERVER_CODE_SET, c.codeSet);
      Trace[TR_VERBINFO] = traced ? 1 : 0;
      Backup b = nextBackup(*peer);
      Trace[TR_VERBINFO] = 0;
      ASSERT_EQ(b.rc, 0);
      EXPECT_STREQ(b.hl, "/home/ann");
      EXPECT_STREQ(b.ll, "/notes");
      EXPECT_EQ(b.server.objId.lo, 0x22u);
      std::string text = trace_.text().substr(before);
      if (traced) {
        EXPECT_NE(text.find("owner: '" + c.shown + "', inserted:"), std::string::npos) << text;
      } else {
        EXPECT_EQ(text.find("owner:"), std::string::npos) << text;
      }
    }
  }
}

TEST_F(QueryAnswers, ArchiveAnswersCarryTheDescriptionAndAreActive) {
  for (unsigned char code : {13, 195}) {
    SCOPED_TRACE(static_cast<int>(code));
    AnswerBytes archive;
    archive.code = code;
    auto peer = scripted(joinedVerbs({answerOf(archive), dialogue::endTxn(1, 0)}));
    uint32_t fsID = 0;
    char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE], description[QRY_DESCRIPTION_BUFFER_SIZE];
    Attrib attrib;
    ServerAttrib server;
    ASSERT_EQ(cuGetArchQryResp(peer->sess(), &fsID, hl, ll, &attrib, &server, description), 0);
    EXPECT_STREQ(hl, "/home/ann");
    EXPECT_STREQ(ll, "/notes");
    EXPECT_STREQ(description, "monthly");
    EXPECT_EQ(fsID, 5u);
    EXPECT_EQ(server.versionState, SRV_STATE_ACTIVE);
    EXPECT_EQ(Bytes(server.insertDate.year, server.insertDate.year + 7), inserted);
    EXPECT_EQ(cuGetArchQryResp(peer->sess(), &fsID, hl, ll, &attrib, &server, nullptr), RC_END_OF_LIST);
  }
}

Bytes descriptionAnswer(const std::string &description) {
  Bytes fixed(40, 0);
  putFour(fixed, 12 - 4, 3);
  std::copy(inserted.begin(), inserted.end(), fixed.begin() + 20 - 4);
  fixed[27 - 4] = 4;
  return dialogue::verbWithTexts(15, 44, {{4, dialogue::text(description)}, {8, dialogue::text("ann")},
                                          {16, dialogue::text("NODE")}},
                                 fixed);
}

TEST_F(QueryAnswers, DescriptionListAnswersConfirmAndEndsCutShort) {
  // The stand-in asks after the first description; the client's answer no
  // is itself answered by the list's EndTxn.
  PeerSession peer({"1:24:send=" + hexText(joinedVerbs({descriptionAnswer("first"), dialogue::verb(9)})),
                    "1:10:send=" + hexText(dialogue::endTxn(1, 0))});
  ASSERT_EQ(peer.open(), 0);
  unsigned char ping[4] = {0x00, 0x04, 24, 0xA5};
  ASSERT_EQ(peer.sess()->sessSendVerb(peer.sess(), ping), 0);
  char description[QRY_DESCRIPTION_BUFFER_SIZE], owner[QRY_OWNER_BUFFER_SIZE], second[QRY_DESCRIPTION_BUFFER_SIZE];
  uint32_t value = 0;
  nfDate date{};
  uint8_t byte = 0;
  ASSERT_EQ(cuGetArchDescQryResp(peer.sess(), description, owner, &value, second, &date, &byte, 2), 0);
  EXPECT_STREQ(description, "first");
  EXPECT_STREQ(owner, "ann");
  EXPECT_STREQ(second, "NODE");
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(byte, 4);
  EXPECT_EQ(cuGetArchDescQryResp(peer.sess(), description, owner, &value, second, &date, &byte, 2),
            RC_DESCRIPTION_LIST_CUT);
  std::vector<Bytes> received = peer.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), dialogue::verb(10, {2}));
}

// A list cut short by the client that then breaks off (another verb where
// its EndTxn belongs) ends with 136, and the next list knows nothing of it.
TEST_F(QueryAnswers, ListCutShortThatBreaksOffLeavesNoTraceForTheNext) {
  MessageRepository repository(numberedMessages({{20721, 20734}}));
  PeerSession peer({"1:24:send=" + hexText(joinedVerbs({descriptionAnswer("first"), dialogue::verb(9)})),
                    "1:10:send=" + hexText(dialogue::verb(24)), "2:24:send=" + hexText(dialogue::endTxn(1, 0))});
  ASSERT_EQ(peer.open(), 0);
  unsigned char ping[4] = {0x00, 0x04, 24, 0xA5};
  nfDate date{};
  uint8_t byte = 0;
  ASSERT_EQ(peer.sess()->sessSendVerb(peer.sess(), ping), 0);
  ASSERT_EQ(cuGetArchDescQryResp(peer.sess(), nullptr, nullptr, nullptr, nullptr, &date, &byte, 2), 0);
  EXPECT_EQ(cuGetArchDescQryResp(peer.sess(), nullptr, nullptr, nullptr, nullptr, &date, &byte, 2),
            RC_PROTOCOL_ERROR);
  ASSERT_EQ(peer.sess()->sessSendVerb(peer.sess(), ping), 0);
  EXPECT_EQ(cuGetArchDescQryResp(peer.sess(), nullptr, nullptr, nullptr, nullptr, &date, &byte, 1), RC_END_OF_LIST);
}

TEST_F(QueryAnswers, MediaClassNames) {
  const std::pair<int, const char *> cases[] = {{16, "fixed"},    {32, "library"},     {48, "network"},
                                                {64, "shelf"},    {80, "offsite"},     {240, "unavailable"},
                                                {81, "UNKNOWN"},  {0, "UNKNOWN"}};
  for (const auto &[code, name] : cases) EXPECT_STREQ(GetMediaClassName(static_cast<uint8_t>(code)), name) << code;
}

}  // namespace
