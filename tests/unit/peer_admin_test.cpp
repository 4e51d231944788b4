// The stand-in's administrative side on its own: the response records in
// its encoding, the stream cut into AdmCmdResp verbs, the scripts found for
// a command, AdmCmd decoded, and the configuration rows that set it all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin.h"
#include "config.h"
#include "framing.h"

namespace {

using peer::AdminRecord;
using peer::AdminScript;
using peer::Bytes;

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Number, process, code and count keep their defaults, and callers set them afterwards where the
// kind needs them.
AdminRecord record(AdminRecord::Kind kind, const std::string &text = "") {
  AdminRecord made;
  made.kind = kind;
  made.text = text;
  return made;
}

TEST(PeerAdminRecords, Layouts) {
  AdminRecord message = record(AdminRecord::Kind::message, "ERW1234I done");
  message.number = 7;
  message.process = "BACKUP";
  AdminRecord end = record(AdminRecord::Kind::end);
  end.code = 1;
  end.count = -2;
  // A text record is its kind, a two-byte length and the text, and code set 22 turns "A" into
  // 0xC1. The end record carries the code in two bytes and the count in four, high byte first, so
  // -2 becomes FF FF FF FE.
  struct Case {
    const char *what;
    AdminRecord record;
    uint8_t codeSet;
    Bytes expected;
  } cases[] = {
      {"text", record(AdminRecord::Kind::text, "ab"), 21, {1, 0, 2, 'a', 'b'}},
      {"text for the terminal", record(AdminRecord::Kind::terminalText, "ab"), 21, {4, 0, 2, 'a', 'b'}},
      {"text in EBCDIC", record(AdminRecord::Kind::text, "A"), 22, {1, 0, 1, 0xC1}},
      {"headed text", record(AdminRecord::Kind::headedText, "x"), 21, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'x'}},
      {"end", end, 21, {255, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const Case &c : cases) EXPECT_EQ(peer::encodeAdminRecords({c.record}, c.codeSet), c.expected) << c.what;

  // A message: the number at 5, reference 2 (the process) at 20, reference
  // 9 (the text) at 48, both strings unconverted behind byte 52.
  Bytes encoded = peer::encodeAdminRecords({message}, 22);
  // 52 fixed bytes, 6 for "BACKUP" and 13 for "ERW1234I done".
  ASSERT_EQ(encoded.size(), 52u + 6 + 13);
  EXPECT_EQ(encoded[0], 5);
  EXPECT_EQ(Bytes(encoded.begin() + 5, encoded.begin() + 9), (Bytes{0, 0, 0, 7}));
  EXPECT_EQ(Bytes(encoded.begin() + 20, encoded.begin() + 24), (Bytes{0, 0, 0, 6}));
  // Each reference is an offset and a length of two bytes each, with offsets counted from byte 52.
  // The text therefore starts at 6, right behind the process name.
  EXPECT_EQ(Bytes(encoded.begin() + 48, encoded.begin() + 52), (Bytes{0, 6, 0, 13}));
  EXPECT_EQ(Bytes(encoded.begin() + 52, encoded.end()), bytesOf("BACKUPERW1234I done"));
}

// Checks the header of each verb while measuring it. The length in the first two bytes includes
// the four header bytes, so an empty verb has size 4 and counts as 0 here.
std::vector<size_t> dataLengths(const std::vector<Bytes> &verbs) {
  std::vector<size_t> lengths;
  for (const Bytes &verb : verbs) {
    EXPECT_EQ(verb[2], 241);
    EXPECT_EQ(size_t(verb[0] << 8 | verb[1]), verb.size());
    lengths.push_back(verb.size() - 4);
  }
  return lengths;
}

TEST(PeerAdminRecords, StreamCutIntoVerbs) {
  AdminScript script;
  script.records = {record(AdminRecord::Kind::text, "abcdefg"), record(AdminRecord::Kind::end)};  // 10 + 7 bytes
  // The splits are positions in the stream, not piece sizes, and are put in order first: {12, 0}
  // cuts 17 bytes at 0 and 12 into 0, 12 and 5. A repeated position gives an empty verb, and one
  // at or past the end adds none. A cut after 8 drops the rest, so a split at 5 leaves 5 and 3.
  struct Case {
    const char *what;
    std::vector<size_t> splits;
    bool cut;
    size_t cutAfter;
    std::vector<size_t> lengths;
  } cases[] = {
      {"one verb", {}, false, 0, {17}},
      {"split inside the text", {5}, false, 0, {5, 12}},
      {"an empty verb between", {5, 5}, false, 0, {5, 0, 12}},
      {"an empty verb first, unsorted splits", {12, 0}, false, 0, {0, 12, 5}},
      {"split at the end", {17}, false, 0, {17}},
      {"split past the end", {40}, false, 0, {17}},
      {"cut inside", {5}, true, 8, {5, 3}},
  };
  for (const Case &c : cases) {
    // One script serves all cases, so each of them sets all three fields and inherits nothing from
    // the one before.
    script.splits = c.splits;
    script.cut = c.cut;
    script.cutAfter = c.cutAfter;
    EXPECT_EQ(dataLengths(peer::adminResponseVerbs(script, 21)), c.lengths) << c.what;
  }
  // A stream longer than one short verb goes on in the next.
  script.splits = {};
  script.cut = false;
  script.records = {record(AdminRecord::Kind::text, std::string(65535, 'x')), record(AdminRecord::Kind::end)};
  // The text record takes 3 + 65535 bytes and the end record 7, together 65545. A verb of at most
  // 65535 bytes holds 65531 of them behind its header, which leaves 14.
  EXPECT_EQ(dataLengths(peer::adminResponseVerbs(script, 21)), (std::vector<size_t>{65531, 14}));
}

TEST(PeerAdminRecords, ScriptsForACommand) {
  std::vector<AdminScript> scripts(3);
  scripts[0].command = "QUERY PROCESS";
  scripts[1].command = "QUERY *";
  scripts[2].command = "*";
  // This command fits all three entries and gets the first. Blanks around it and its case do not
  // count, while the scripts keep their commands in upper case. The addresses are compared to show
  // which entry was chosen.
  EXPECT_EQ(peer::findAdminScript(scripts, "  query process  "), &scripts[0]);
  EXPECT_EQ(peer::findAdminScript(scripts, "query session"), &scripts[1]);
  EXPECT_EQ(peer::findAdminScript(scripts, "halt"), &scripts[2]);
  scripts.pop_back();
  // Without the "*" entry nothing fits "halt", which is the situation unknownCommandAnswer is for:
  // a text naming the command and an end record with code 3.
  EXPECT_EQ(peer::findAdminScript(scripts, "halt"), nullptr);
  AdminScript unknown = peer::unknownCommandAnswer("halt now");
  ASSERT_EQ(unknown.records.size(), 2u);
  EXPECT_NE(unknown.records[0].text.find("HALT"), std::string::npos);
  EXPECT_EQ(unknown.records[1].code, 3);
}

TEST(PeerAdminRecords, AdmCmdDecoded) {
  // Behind the four header bytes come the offset and length of the text, two bytes each, then the
  // commit and confirm flags, and the text area starts at byte 10. In the third row offset 2 and
  // length 1 reach to 3, although the area has only two bytes.
  struct Case {
    const char *what;
    Bytes verb;
    bool decoded;
  } cases[] = {
      {"plain", {0, 12, 240, 0xA5, 0, 0, 0, 2, 1, 0, 'q', 'x'}, true},
      {"text past the verb", {0, 12, 240, 0xA5, 0, 0, 0, 3, 1, 0, 'q', 'x'}, false},
      {"offset past the verb", {0, 12, 240, 0xA5, 0, 2, 0, 1, 1, 0, 'q', 'x'}, false},
      {"shorter than its fixed part", {0, 9, 240, 0xA5, 0, 0, 0, 0, 1}, false},
      {"flag other than 0 or 1", {0, 10, 240, 0xA5, 0, 0, 0, 0, 2, 0}, false},
  };
  for (const Case &c : cases) {
    peer::AdminCommandVerb command;
    std::string error;
    EXPECT_EQ(peer::decodeAdmCmd(c.verb, command, error), c.decoded) << c.what;
    if (c.decoded) {
      EXPECT_EQ(command.text, bytesOf("qx"));
      EXPECT_EQ(command.commit, 1);
      EXPECT_EQ(command.confirm, 0);
    }
  }
}

TEST(PeerAdminRecords, ConfigurationRows) {
  peer::ServerOptions options;
  std::string policyNode, error;
  // The order of the rows matters. Records, splits, cuts and the confirmation go to whatever was
  // begun last: the first answer, then "halt*", then the console stream, then the mount stream.
  for (const char *line : {"administrator ops secret", "admin-answer query  process", "admin-text  two  blanks~",
                           "admin-message 12 BACKUP ERW1234I text with  blanks", "admin-split 3 3", "admin-end 0 5",
                           "admin-answer halt*", "admin-confirm", "admin-raw 07ff", "admin-cut 4", "console-stream",
                           "admin-terminal-text watch", "mount-stream", "admin-headed-text mount it",
                           "admin-commit-text save", "node ALPHA pw"})
    ASSERT_TRUE(peer::applyConfigurationLine(line, options, policyNode, error)) << line << ": " << error;
  ASSERT_EQ(options.administrators.size(), 1u);
  EXPECT_EQ(options.administrators[0].name, "ops");
  ASSERT_EQ(options.admin.scripts.size(), 2u);
  const AdminScript &query = options.admin.scripts[0];
  EXPECT_EQ(query.command, "QUERY  PROCESS");
  ASSERT_EQ(query.records.size(), 3u);
  // Just one blank separates the keyword from the text, so the second one belongs to the text and
  // is kept.
  EXPECT_EQ(query.records[0].text, " two  blanks~");
  EXPECT_EQ(query.records[1].number, 12u);
  EXPECT_EQ(query.records[1].process, "BACKUP");
  EXPECT_EQ(query.records[1].text, "ERW1234I text with  blanks");
  EXPECT_EQ(query.records[2].count, 5);
  EXPECT_EQ(query.splits, (std::vector<size_t>{3, 3}));
  const AdminScript &halt = options.admin.scripts[1];
  EXPECT_TRUE(halt.asksConfirmation);
  EXPECT_EQ(halt.records[0].bytes, (Bytes{0x07, 0xFF}));
  EXPECT_TRUE(halt.cut);
  EXPECT_EQ(halt.cutAfter, 4u);
  EXPECT_EQ(options.admin.consoleStream.records[0].kind, AdminRecord::Kind::terminalText);
  EXPECT_EQ(options.admin.mountStream.records[0].text, "mount it");
  EXPECT_EQ(options.admin.commitText, "SAVE");
  EXPECT_EQ(options.nodes.size(), 1u);

  for (const char *line : {"admin-end 0", "admin-end x 1", "admin-message 1 P", "admin-raw 0", "admin-split",
                           "admin-cut 1 2", "administrator ops", "admin-answer"}) {
    // An answer is already begun in these options, so each row has to fail for its own missing,
    // extra or malformed argument and not for want of a script. The last check below covers that
    // other failure, on options where nothing was begun.
    peer::ServerOptions fresh;
    fresh.admin.scripts.emplace_back();
    fresh.admin.lastBegun = peer::AdminSettings::Target::command;
    EXPECT_FALSE(peer::applyConfigurationLine(line, fresh, policyNode, error)) << line;
  }
  peer::ServerOptions none;
  EXPECT_FALSE(peer::applyConfigurationLine("admin-text before any answer", none, policyNode, error));
}

}  // namespace
