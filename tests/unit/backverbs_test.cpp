// Backup and archive verb builders: the bytes each one sends to the
// stand-in, the name split, the wire form of patterns and which texts are
// converted for an EBCDIC server.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attribwire.h"
#include "backverbs.h"
#include "codeset.h"
#include "filespec.h"
#include "session.h"
#include "session_support.h"

namespace {

using peer::Bytes;

struct SpecDeleter {
  void operator()(fileSpec_t *spec) const { fmDeleteFileSpec(spec); }
};
using SpecPointer = std::unique_ptr<fileSpec_t, SpecDeleter>;

// fmNewFileSpec takes names but no file space number, so fsID is filled in afterwards. The check
// is EXPECT because ASSERT cannot be used in a function that returns a value.
SpecPointer specOf(const char *hl, const char *ll, uint32_t fsID = 5) {
  SpecPointer spec(fmNewFileSpec("/home", hl, ll));
  EXPECT_NE(spec, nullptr);
  spec->fsID = fsID;
  return spec;
}

class BackupVerbs : public SessionTestBase {
 protected:
  // Runs send against a stand-in that answers the verb of this code with a
  // Ping, and gives back the bytes the stand-in received.
  Bytes sentBy(uint32_t code, const std::function<int(Sess_o *)> &send, uint8_t codeSet = CODESET_ASCII,
               int expected = 0) {
    // The script entry names the first verb with this code and the reply to it, a four-byte verb
    // whose leading 0004 is its own length.
    PeerSession peer({std::to_string(1) + ":" + std::to_string(code) + ":send=000418a5"});
    EXPECT_EQ(peer.open(), 0);
    peer.sess()->sessSetUint8(peer.sess(), SESS_KEY_SERVER_CODE_SET, codeSet);
    Trace[TR_VERBINFO] = 1;  // the trace lines must not disturb the verb
    EXPECT_EQ(send(peer.sess()), expected);
    Trace[TR_VERBINFO] = 0;
    if (expected != 0) return {};
    EXPECT_EQ(peer.sess()->sessRecvVerb(peer.sess(), peer.sess()->sessGetBufferP(peer.sess()),
                                        sessGetBufferSize(peer.sess())),
              0);
    std::vector<Bytes> received = peer.received();
    EXPECT_EQ(received.size(), 1u);
    // The size check above does not stop the function, so an empty record must be caught here
    // before front() is called.
    return received.empty() ? Bytes() : received.front();
  }
};

// Reads big-endian numbers. at() throws on a verb that is too short, which fails the test and
// keeps it from reading beyond the bytes.
unsigned two(const Bytes &verb, size_t at) { return (verb.at(at) << 8) | verb.at(at + 1); }
unsigned four(const Bytes &verb, size_t at) { return (two(verb, at) << 16) | two(verb, at + 2); }

// The text of the pair at pairOffset of a verb whose area starts at area.
std::string textAt(const Bytes &verb, size_t pairOffset, size_t area) {
  // A pair holds an offset and a length of two bytes each, and the offset counts from the start of
  // the variable area, not of the verb. A pair reaching past the end yields a text no test
  // expects.
  size_t offset = two(verb, pairOffset), length = two(verb, pairOffset + 2);
  if (area + offset + length > verb.size()) return "<outside>";
  return std::string(verb.begin() + static_cast<long>(area + offset),
                     verb.begin() + static_cast<long>(area + offset + length));
}

std::pair<unsigned, unsigned> pairAt(const Bytes &verb, size_t at) { return {two(verb, at), two(verb, at + 2)}; }

Bytes attributeBlock() {
  Attrib attrib{};
  attrib.platformCode = ATTRIB_PLATFORM_CODE;
  attrib.attribLevel = ATTRIB_LEVEL;
  attrib.dependentLevel = ATTRIB_DEPENDENT_LEVEL;
  attrib.size = pkSet64(0, 100);
  Bytes block(ATTRIB_NET_SIZE);
  AttribToNet(block.data(), &attrib);
  AttribDepToNetDep(block.data() + ATTRIB_NET_FIXED_SIZE, &attrib);
  return block;
}

TEST_F(BackupVerbs, BackInsOfAFile) {
  SpecPointer spec = specOf("/home/ann", "/notes");
  Bytes block = attributeBlock();
  Bytes verb = sentBy(VERB_BACK_INS, [&](Sess_o *s) {
    // The management class 9 is passed before the copy group 7, but on the wire the copy group
    // comes first, at 17, and the management class follows at 21.
    return cuBackIns(s, spec.get(), 1, 9, 7, "ann", block.data(), ATTRIB_NET_SIZE, 0, 100, MOUNT_WAIT_YES);
  });
  // 43 fixed bytes, 15 of name, 3 of owner and 97 of attributes make 158, which is the 0x009E at
  // the start of the verb.
  ASSERT_EQ(verb.size(), 158u);
  EXPECT_EQ(Bytes(verb.begin(), verb.begin() + 4), (Bytes{0x00, 0x9E, 0x8D, 0xA5}));
  EXPECT_EQ(four(verb, 4), 5u);
  EXPECT_EQ(verb[8], 1);
  // The name bytes stay "/home/ann/notes" and the two pairs split them: ten bytes for "/home/ann/"
  // and five for "notes".
  EXPECT_EQ(pairAt(verb, 9), std::make_pair(0u, 10u));
  EXPECT_EQ(pairAt(verb, 13), std::make_pair(10u, 5u));
  EXPECT_EQ(four(verb, 17), 7u) << "copy group";
  EXPECT_EQ(four(verb, 21), 9u) << "management class";
  EXPECT_EQ(pairAt(verb, 25), std::make_pair(15u, 3u));
  EXPECT_EQ(pairAt(verb, 29), std::make_pair(18u, 97u));
  EXPECT_EQ(four(verb, 33), 0u);
  EXPECT_EQ(four(verb, 37), 100u);
  EXPECT_EQ(verb[41], 0);
  EXPECT_EQ(verb[42], MOUNT_WAIT_YES);
  EXPECT_EQ(textAt(verb, 9, 43) + textAt(verb, 13, 43), "/home/ann/notes");
  EXPECT_EQ(textAt(verb, 25, 43), "ann");
  EXPECT_EQ(Bytes(verb.begin() + 43 + 18, verb.end()), block);
}

// The name split by object type: files, directories and type 255 count the
// low-level name's delimiter into the high-level name.
TEST_F(BackupVerbs, NameSplitByObjectType) {
  // Types 3 and 4 leave the delimiter with the low-level name, 9 + 6 in place of 10 + 5. The 15
  // bytes sent are the same, so the pairs alone tell the forms apart.
  struct Case {
    uint8_t type;
    std::pair<unsigned, unsigned> high, low;
  } cases[] = {
      {1, {0, 10}, {10, 5}},
      {2, {0, 10}, {10, 5}},
      {255, {0, 10}, {10, 5}},
      {3, {0, 9}, {9, 6}},
      {4, {0, 9}, {9, 6}},
  };
  SpecPointer spec = specOf("/home/ann", "/notes");
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Bytes verb = sentBy(VERB_BACK_DEL, [&](Sess_o *s) { return cuBackDel(s, spec.get(), c.type, 7); });
    ASSERT_EQ(verb.size(), 21u + 15u);
    EXPECT_EQ(pairAt(verb, 9), c.high);
    EXPECT_EQ(pairAt(verb, 13), c.low);
    EXPECT_EQ(four(verb, 17), 7u);
  }
}

TEST_F(BackupVerbs, BackQryPatterns) {
  // On the wire * becomes 0x18 and ? becomes 0x19, and a missing or empty owner turns into a
  // single 0x18. For a bare star the delimiter does not come from the low-level name, so it is
  // added to the high-level one.
  struct Case {
    const char *what;
    const char *ll;
    const char *owner;
    std::string high, low, owned;
  } cases[] = {
      {"bare star: delimiter appended", "*", "ann", "/home/ann/", "\x18", "ann"},
      {"leading delimiter: split", "/n?tes", "ann", "/home/ann/", "n\x19tes", "ann"},
      {"empty owner: match-all", "/notes", "", "/home/ann/", "notes", "\x18"},
      {"no owner: match-all", "/notes", nullptr, "/home/ann/", "notes", "\x18"},
      {"owner pattern encoded", "/notes", "a*", "/home/ann/", "notes", "a\x18"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SpecPointer spec = specOf("/home/ann", c.ll);
    Bytes verb = sentBy(VERB_BACK_QRY, [&](Sess_o *s) {
      return cuBackQry(s, "mynode", spec.get(), 1, 0, 0, c.owner, QRY_STATE_ACTIVE, 1, nullptr);
    });
    ASSERT_GE(verb.size(), 43u);
    EXPECT_EQ(verb[2], VERB_BACK_QRY);
    // The node name is passed in lower case and sent in upper case.
    EXPECT_EQ(textAt(verb, 4, 43), "MYNODE");
    EXPECT_EQ(four(verb, 8), 5u);
    EXPECT_EQ(textAt(verb, 13, 43), c.high);
    EXPECT_EQ(textAt(verb, 17, 43), c.low);
    EXPECT_EQ(textAt(verb, 29, 43), c.owned);
    EXPECT_EQ(verb[33], QRY_STATE_ACTIVE);
    EXPECT_EQ(verb[34], 0);
    EXPECT_EQ(verb[35], 1);
    EXPECT_EQ(Bytes(verb.begin() + 36, verb.begin() + 43), Bytes(7, 0)) << "minus infinity";
  }
}

// An EBCDIC server: owner and node names are converted, object names and
// descriptions are not.
TEST_F(BackupVerbs, ConvertedFieldsForAnEbcdicServer) {
  SpecPointer spec = specOf("/home/ann", "/notes");
  Bytes query = sentBy(
      VERB_BACK_QRY,
      [&](Sess_o *s) { return cuBackQry(s, "mynode", spec.get(), 1, 0, 0, "ann", 3, 2, nullptr); },
      CODESET_EBCDIC);
  // These are the EBCDIC codes of MYNODE in capitals, so upper-casing still takes effect when the
  // name is converted.
  EXPECT_EQ(textAt(query, 4, 43), "\xD4\xE8\xD5\xD6\xC4\xC5");
  EXPECT_EQ(textAt(query, 13, 43) + textAt(query, 17, 43), "/home/ann/notes");
  EXPECT_EQ(textAt(query, 29, 43), "\x81\x95\x95");

  Bytes block = attributeBlock();
  Bytes insert = sentBy(
      VERB_ARCH_INS,
      [&](Sess_o *s) {
        return cuArchIns(s, spec.get(), 1, 9, 7, "ann", "Year end 26", block.data(), ATTRIB_NET_SIZE, 0, 100,
                         MOUNT_WAIT_NO);
      },
      CODESET_EBCDIC);
  // 47 fixed bytes, then 15 of name, 3 of owner, 11 of description and 97 of attributes.
  ASSERT_EQ(insert.size(), 47u + 15u + 3u + 11u + 97u);
  EXPECT_EQ(insert[2], VERB_ARCH_INS);
  EXPECT_EQ(textAt(insert, 9, 47) + textAt(insert, 13, 47), "/home/ann/notes");
  EXPECT_EQ(textAt(insert, 25, 47), "\x81\x95\x95");
  EXPECT_EQ(textAt(insert, 29, 47), "Year end 26");
  // The block is found through its pair at 33, whose offset is 15 + 3 + 11 = 29. It is binary, so
  // it must arrive unconverted from any client to any code set.
  EXPECT_EQ(Bytes(insert.begin() + 47 + two(insert, 33), insert.begin() + 47 + two(insert, 33) + 97), block);
  EXPECT_EQ(four(insert, 41), 100u);
  EXPECT_EQ(insert[46], MOUNT_WAIT_NO);
}

TEST_F(BackupVerbs, ArchInsWithoutOwnerOrDescription) {
  SpecPointer spec = specOf("/a", "/b");
  Bytes block = attributeBlock();
  Bytes verb = sentBy(VERB_ARCH_INS, [&](Sess_o *s) {
    return cuArchIns(s, spec.get(), 1, 9, 7, nullptr, nullptr, block.data(), ATTRIB_NET_SIZE, 0, 1, 1);
  });
  // An absent text still gets the running offset: "/a/b" takes four bytes, so owner and
  // description are (4, 0) and the attributes start at 4 as well.
  EXPECT_EQ(pairAt(verb, 25), std::make_pair(4u, 0u));
  EXPECT_EQ(pairAt(verb, 29), std::make_pair(4u, 0u));
  EXPECT_EQ(pairAt(verb, 33), std::make_pair(4u, 97u));
}

TEST_F(BackupVerbs, BackUpdOptionalParts) {
  SpecPointer spec = specOf("/a", "/b");
  Bytes block = attributeBlock();
  Bytes withoutOwner = sentBy(VERB_BACK_UPD, [&](Sess_o *s) {
    return cuBackUpd(s, spec.get(), 1, 7, nullptr, block.data(), ATTRIB_NET_SIZE, 2);
  });
  ASSERT_EQ(withoutOwner.size(), 31u + 4u + 97u);
  EXPECT_EQ(two(withoutOwner, 21), 2u);
  // Unlike in the archive insert, a part left out of this verb is written as (0, 0) and not with
  // the running offset.
  EXPECT_EQ(pairAt(withoutOwner, 23), std::make_pair(0u, 0u));
  EXPECT_EQ(pairAt(withoutOwner, 27), std::make_pair(4u, 97u));
  Bytes ownerOnly =
      sentBy(VERB_BACK_UPD, [&](Sess_o *s) { return cuBackUpd(s, spec.get(), 1, 7, "bob", nullptr, 0, 1); });
  EXPECT_EQ(pairAt(ownerOnly, 23), std::make_pair(4u, 3u));
  EXPECT_EQ(pairAt(ownerOnly, 27), std::make_pair(0u, 0u));
}

TEST_F(BackupVerbs, FixedLayouts) {
  SpecPointer spec = specOf("/a", "/b");
  struct Case {
    const char *what;
    uint32_t code;
    std::function<int(Sess_o *)> send;
    // The expected bytes of the whole verb, its two-byte length included. For BackRebind 0x1d = 29
    // is 25 fixed bytes and the four of "/a/b", split into pairs (0, 3) and (3, 1).
    std::string hex;
  } cases[] = {
      {"ArchDel", VERB_ARCH_DEL, [](Sess_o *s) { return cuArchDel(s, 0x80000001, 0x00000002); },
       "000c88a58000000100000002"},
      {"BackActiveQry", VERB_BACK_ACTIVE_QRY, [](Sess_o *s) { return cuBackActiveQry(s, 0x01020304, 2); },
       "000960a50102030402"},
      {"BackRebind", VERB_BACK_REBIND, [&](Sess_o *s) { return cuBackRebind(s, spec.get(), 1, 7, 11); },
       "001d90a5" "00000005" "01" "00000003" "00030001" "00000007" "0000000b" "2f612f62"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(peer::hexText(sentBy(c.code, c.send)), c.hex);
  }
}

TEST_F(BackupVerbs, BackRename) {
  Bytes verb = sentBy(VERB_BACK_RENAME,
                      [](Sess_o *s) { return cuBackRename(s, 5, 1, "/old", "/f", "/new", "/g"); });
  // All four names lie in one run with the old pair first. The delimiter of each low-level name
  // counts into the high-level one: 5 + 1 for "/old/f" and 5 + 1 for "/new/g".
  EXPECT_EQ(pairAt(verb, 9), std::make_pair(0u, 5u));
  EXPECT_EQ(pairAt(verb, 13), std::make_pair(5u, 1u));
  EXPECT_EQ(pairAt(verb, 17), std::make_pair(6u, 5u));
  EXPECT_EQ(pairAt(verb, 21), std::make_pair(11u, 1u));
  EXPECT_EQ(std::string(verb.begin() + 25, verb.end()), "/old/f/new/g");

  // The same names: nothing is sent.
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  EXPECT_EQ(cuBackRename(peer.sess(), 5, 1, "/old", "/f", "/old", "/f"), 0);
  EXPECT_EQ(peer.ping(), 0);
  EXPECT_EQ(peer.received().size(), 1u) << "only the Ping";
}

TEST_F(BackupVerbs, ArchQryAndArchiveDescriptionQuery) {
  SpecPointer spec = specOf("/a", "*");
  // The first member holds the year as two big-endian bytes, 0x07EA = 2026; month, day, hour,
  // minute and second take one byte each.
  nfDate after{{0x07, 0xEA}, 1, 2, 3, 4, 5};
  nfDate before{{0x07, 0xEA}, 12, 31, 23, 59, 59};
  Bytes query = sentBy(VERB_ARCH_QRY, [&](Sess_o *s) {
    return cuArchQry(s, "n1", spec.get(), 1, 0, 0, "", 1, &after, &before, nullptr, nullptr, "tax*");
  });
  ASSERT_GE(query.size(), 67u);
  EXPECT_EQ(textAt(query, 4, 67), "N1");
  EXPECT_EQ(textAt(query, 13, 67), "/a/");
  EXPECT_EQ(textAt(query, 17, 67), "\x18");
  EXPECT_EQ(textAt(query, 29, 67), "\x18");
  EXPECT_EQ(query[33], 1);
  EXPECT_EQ(Bytes(query.begin() + 34, query.begin() + 41), (Bytes{0x07, 0xEA, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Bytes(query.begin() + 41, query.begin() + 48), (Bytes{0x07, 0xEA, 12, 31, 23, 59, 59}));
  // Two dates passed as null take seven zero bytes each.
  EXPECT_EQ(Bytes(query.begin() + 48, query.begin() + 62), Bytes(14, 0));
  // The description is treated as a pattern too, so its star is sent as 0x18.
  EXPECT_EQ(textAt(query, 62, 67), "tax\x18");
  EXPECT_EQ(query[66], 0);

  Bytes descriptions = sentBy(VERB_ARCH_DESC_QRY, [&](Sess_o *s) {
    return cuArchDescQry(s, "n1", nullptr, &after, &before, nullptr);
  });
  // 46 fixed bytes, two for "N1" and one for the match-all character. The pair at 8 is empty yet
  // keeps the running offset 2.
  ASSERT_EQ(descriptions.size(), 46u + 2u + 1u);
  EXPECT_EQ(textAt(descriptions, 4, 46), "N1");
  EXPECT_EQ(pairAt(descriptions, 8), std::make_pair(2u, 0u));
  EXPECT_EQ(textAt(descriptions, 12, 46), "\x18");
  EXPECT_EQ(Bytes(descriptions.begin() + 16, descriptions.begin() + 23), (Bytes{0x07, 0xEA, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Bytes(descriptions.begin() + 30, descriptions.begin() + 46), Bytes(16, 0));
}

TEST_F(BackupVerbs, ArchUpdNeedsServerLevel3121) {
  struct Case {
    uint16_t version, release, level, sublevel;
    int expected;
  } cases[] = {
      {3, 1, 0, 0, RC_SERVER_LEVEL_TOO_LOW},
      {3, 1, 2, 0, RC_SERVER_LEVEL_TOO_LOW},
      {3, 1, 2, 1, 0},
      {4, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version * 1000 + c.release * 100 + c.level * 10 + c.sublevel);
    // 138 is 0x8a, the verb code seen in the expected bytes below.
    PeerSession peer({"1:138:send=000418a5"});
    ASSERT_EQ(peer.open(), 0);
    peer.sess()->sessSetServerLevel(peer.sess(), c.version, c.release, c.level, c.sublevel);
    EXPECT_EQ(cuArchUpd(peer.sess(), 1, 2, 99, "ann", nullptr, 0, "d*", 4), c.expected);
    if (c.expected != 0) {
      // The refusal comes before anything is sent, so the session stays usable and the Ping is the
      // first verb to arrive.
      EXPECT_EQ(peer.ping(), 0);
      EXPECT_EQ(peer.received().size(), 1u) << "only the Ping";
      continue;
    }
    ASSERT_EQ(peer.sess()->sessRecvVerb(peer.sess(), peer.sess()->sessGetBufferP(peer.sess()),
                                        sessGetBufferSize(peer.sess())),
              0);
    Bytes verb = peer.received().at(0);
    // 0x1f = 31 is 26 fixed bytes and five of text. The two id words are followed by the last
    // argument, 4, then the pairs (0, 3) for "ann", (0, 0) for the absent attributes and (3, 2)
    // for "d" with 0x18. The 99 passed in does not appear in the verb.
    EXPECT_EQ(peer::hexText(verb), "001f8aa5" "00000001" "00000002" "0004" "00000003" "00000000" "00030002" "616e6e" "6418");
  }
}

}  // namespace
