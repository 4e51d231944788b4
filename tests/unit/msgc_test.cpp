// The repository compiler: the exact bytes it writes, the signatures it
// derives and everything it refuses. The golden file is read back by the
// message layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgc.h"
#include "nlmsg_support.h"

namespace {

// Taking ints lets a list name bytes above 127, such as 0xFF, without a narrowing error; each is
// cut to one char. Zero bytes are kept, as the string is filled by push_back and never read as a C
// string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// 529 letters a..z repeated: message 40's text, long enough for two records.
std::string longText() {
  // With the leading form byte and the closing NUL the 529 letters become 531 stored bytes, 20
  // more than the 511 that the first record takes.
  std::string text;
  for (int i = 0; i < 529; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// Message 40 is given as indented continuation lines of 100 letters, five full ones and one of 29.
// The record border, after letter 510, falls inside the last piece, so source lines and records do
// not coincide.
std::string goldenSource() {
  std::string text = longText();
  std::string source =
      "# golden\n"
      "dateformat 3\n"
      "timeformat 2\n"
      "numberformat 5\n"
      "1 R yn \"Replace '%s'? (y/n) \"\n"
      "3 E \"File %2$s is not in %1$s.\\n\"\n"
      "40 I\n";
  for (size_t at = 0; at < text.size(); at += 100) source += "    \"" + text.substr(at, 100) + "\"\n";
  return source;
}

// The repository file of goldenSource, written out from the format.
std::string goldenBytes() {
  // Units are numbered from 1, so unit n starts at (n - 1) * 64. The size is one header unit, 2048
  // index units, one unit each for messages 1 and 3, and nine for message 40, whose 531 text bytes
  // and two 2-byte record headers make 535 bytes. Bytes that no put call sets stay zero.
  std::string file(2060 * 64, '\0');
  // The replaced range is as long as the data, so the file keeps its size and later offsets stay
  // valid.
  auto put = [&file](size_t at, const std::string &data) { file.replace(at, data.size(), data); };
  // Unit 1: control word and default formats.
  put(0, "1R3V");
  put(20, bytes({3, 2, 5}));
  // Units 2 to 2049: the index, one entry for each number 1 to 65535;
  // units 2050 = 0x802, 2051 and 2052 hold messages 1, 3 and 40.
  put(64 + 2 * 0, bytes({0x02, 0x08}));
  // The entry of number n lies at 64 + 2 * (n - 1), low byte first: 0x03, 0x08 is unit 0x803 =
  // 2051. The entry of message 2 between these stays zero, which the loader test uses as a number
  // without a message.
  put(64 + 2 * 2, bytes({0x03, 0x08}));
  put(64 + 2 * 39, bytes({0x04, 0x08}));
  // Unit 2050: message 1, severity R (2), response "yn", 22 text bytes.
  put(2049 * 64, bytes({0x16, 0x24}) + "yn" + bytes({1}) + "Replace '%s'? (y/n) " + bytes({0}));
  // Unit 2051: message 3, severity E (6), 35 text bytes of ordered inserts:
  // two inserts, order list (1, 0), two string descriptors, three segments.
  put(2050 * 64, bytes({0x23, 0x60, 0, 2, 1, 0, 0, 0}) + "%s" + bytes({0, 0, 0}) + "%s" + bytes({0}) + "File " +
                     bytes({0}) + " is not in " + bytes({0}) + ".\n" + bytes({0}));
  // Units 2052 to 2060: message 40, severity I (4), 531 text bytes in two
  // records: 511 bytes with the continuation bit, then 20.
  std::string stored = bytes({1}) + longText() + bytes({0});
  // The two header bytes hold the text length in the low nine bits, then three bits of response
  // length, three of severity and the continuation bit on top. 0xFF, 0xC1 is thus length 0x1FF =
  // 511, no response, severity 4, more to come; 0x14, 0x40 is length 20, severity 4, last record.
  put(2051 * 64, bytes({0xFF, 0xC1}) + stored.substr(0, 511) + bytes({0x14, 0x40}) + stored.substr(511));
  return file;
}

TEST(MessageCompiler, WritesTheGoldenFileByteForByte) {
  msgc::Repository repository;
  std::vector<std::string> errors;
  ASSERT_TRUE(msgc::parseSource(goldenSource(), "golden.msg", &repository, &errors))
      << ::testing::PrintToString(errors);
  std::string file;
  std::string error;
  ASSERT_TRUE(msgc::buildRepositoryFile(repository, &file, &error)) << error;
  std::string expected = goldenBytes();
  // The sizes are compared first, and fatally, so the loop cannot index past the end of the
  // expected bytes.
  ASSERT_EQ(file.size(), expected.size());
  // Comparing byte by byte makes a failure name one offset instead of printing two strings of
  // 131840 bytes.
  for (size_t i = 0; i < file.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(file[i]), static_cast<unsigned char>(expected[i])) << "offset " << i;
}

class GoldenFile : public MessageFixture {};

// The loader gets the bytes built by hand, not the compiler's output, so a fault in the compiler
// cannot hide a matching one in the loader.
TEST_F(GoldenFile, LoaderReadsEveryFieldBack) {
  ASSERT_EQ(nlinit(keep(writeFile("golden.txt", goldenBytes())), 10, nullptr), 0);
  EXPECT_EQ(optFormats.dateFormat, 3);
  EXPECT_EQ(optFormats.timeFormat, 2);
  EXPECT_EQ(optFormats.numberFormat, 5);
  // The separators are not stored in the file; they follow from number format 5.
  EXPECT_EQ(nls.thousandsSep, '.');
  EXPECT_EQ(nls.decimalSep, ',');

  char response[NL_RESPONSE_SIZE] = "";
  EXPECT_EQ(nlresponse(1, response), 0);
  EXPECT_STREQ(response, "yn");
  const NlsMsg *prompt = GetMsg(1);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->severity, NL_SEV_R);
  // Severity R takes no prefix, so the result starts with the text itself, unlike messages 3 and
  // 40 below.
  EXPECT_STREQ(nlmessage(1, "a.txt"), "Replace 'a.txt'? (y/n) ");

  const NlsMsg *ordered = GetMsg(3);
  ASSERT_NE(ordered, nullptr);
  EXPECT_EQ(ordered->severity, NL_SEV_E);
  EXPECT_STREQ(ordered->response, "");
  // Arguments are passed in the order of their numbers: "/data" is insert 1 and "f.txt" insert 2,
  // although the text shows insert 2 first.
  EXPECT_STREQ(nlmessage(3, "/data", "f.txt"), "ERQ0003E File f.txt is not in /data.\n");

  const NlsMsg *twoRecords = GetMsg(40);
  ASSERT_NE(twoRecords, nullptr);
  EXPECT_EQ(twoRecords->severity, NL_SEV_I);
  // The count is the 9 prefix characters plus all 531 stored bytes, so the form byte and the NUL
  // are included although neither is shown.
  EXPECT_EQ(twoRecords->textLength, 9u + 531u);
  EXPECT_EQ(std::string(nlmessage(40)), "ERQ0040I " + longText());

  EXPECT_STREQ(nlmessage(2), "?????");
  EXPECT_EQ(lastFailure(), "ERQ0106E ReadIndex: Message index not found for message 2.\n");
}

TEST(MessageCompiler, StoresOrderedInsertsWithTheirExtraArguments) {
  std::string stored;
  std::string signature;
  // compileText returns the reason for a refusal, so an empty string means success. The
  // descriptors follow the order of the text, each with its count of star arguments and its value
  // type (1 and string 0, then 1 and double 3). The signature follows argument order instead:
  // insert 1 gives "id", its precision and value, and insert 2 gives "is".
  ASSERT_EQ(msgc::compileText("%2$-*s and %1$.*f", NL_SEV_Z, &stored, &signature), "");
  EXPECT_EQ(stored, bytes({0, 2, 1, 0, 1, 0}) + "%-*s" + bytes({0, 1, 3}) + "%.*f" + bytes({0, 0}) + " and " +
                        bytes({0, 0}));
  EXPECT_EQ(signature, "idis");
}

TEST(MessageCompiler, OrderedSegmentsKeepOnePercentOfEachPair) {
  std::string stored;
  std::string signature;
  // The pair shrinks to one percent because ordered segments are kept as literal text. A plain
  // message keeps its whole text as one printf format and still needs both.
  ASSERT_EQ(msgc::compileText("100%% of %1$d", NL_SEV_Z, &stored, &signature), "");
  EXPECT_EQ(stored, bytes({0, 1, 0, 0, 1}) + "%d" + bytes({0}) + "100% of " + bytes({0, 0}));
}

struct SignatureCase {
  const char *text;
  const char *signature;
};

TEST(MessageCompiler, DerivesTheArgumentSignature) {
  // Each letter stands for the argument as a variadic call passes it: char and the h and hh
  // lengths arrive as int, and %lf is the same double as %f. A star adds an 'i' ahead of its
  // value, so "%1$*.*d" alone gives "iii".
  const SignatureCase cases[] = {
      {"plain text\n", ""},
      {"%d %i %u %x %X %o %c", "iiiiiii"},
      {"%hd %hhu", "ii"},
      {"%ld %lu %zu %lld %jd %td %lx", "lllllll"},
      {"%f %e %E %g %G %lf", "dddddd"},
      {"%s %p 100%%", "sp"},
      {"%-10.3s|%+05d|%#x|% d|%'d", "siiii"},
      {"%2$s %1$*.*d", "iiis"},
      {"%1$s %2$d %3$f %4$ld", "sidl"},
  };
  for (const SignatureCase &c : cases) {
    std::string stored;
    std::string signature;
    EXPECT_EQ(msgc::compileText(c.text, NL_SEV_I, &stored, &signature), "") << c.text;
    EXPECT_EQ(signature, c.signature) << c.text;
  }
}

TEST(MessageCompiler, RefusesWhatTheMessageLayerCannotType) {
  // Some entries are valid in another setting: %p is accepted in plain text but not as an ordered
  // insert, and a star is accepted in an ordered insert but not in plain text. The numbered cases
  // show that inserts must start at 1, leave no gap, not repeat and not mix with unnumbered ones.
  const char *refused[] = {
      "%n",          "count %d%n",   "%Lf",        "%ls",         "%lc",     "%a",
      "%A",          "%C",           "%S",         "%m",          "%qd",     "%hf",
      "%llf",        "%zs",          "%hp",        "%5",          "100%",    "%*d",
      "%.*s",        "%1$p",         "%1$s %s",    "%1$s %3$s",   "%1$s %1$s", "%0$s",
      "%1$*2$d",     "%1234567890d", "%2$s",       "%1$n",
  };
  for (const char *text : refused) {
    std::string stored;
    std::string signature;
    EXPECT_NE(msgc::compileText(text, NL_SEV_I, &stored, &signature), "") << text;
  }
}

TEST(MessageCompiler, LimitsInsertsAndTextLength) {
  std::string stored;
  std::string signature;
  std::string fifteen;
  // Builds "%1$d %2$d " and so on up to 15, the highest count accepted; the next check adds only a
  // sixteenth.
  for (int i = 1; i <= 15; ++i) fifteen.append(1, '%').append(std::to_string(i)).append("$d ");
  EXPECT_EQ(msgc::compileText(fifteen, NL_SEV_Z, &stored, &signature), "");
  EXPECT_NE(msgc::compileText(fifteen + "%16$d", NL_SEV_Z, &stored, &signature), "");

  // With a prefix the stored text may take 3574 bytes: 3584 less the
  // prefix, the loader's NUL; without one 3583.
  EXPECT_EQ(msgc::compileText(std::string(3572, 'x'), NL_SEV_I, &stored, &signature), "");
  // The form byte and the NUL add two bytes: 3572 letters store as 3574, which just fits, and 3573
  // as 3575, one too many.
  EXPECT_NE(msgc::compileText(std::string(3573, 'x'), NL_SEV_I, &stored, &signature), "");
  // Severity Z has no prefix, so the nine bytes are free for text: 3581 letters store as 3583.
  EXPECT_EQ(msgc::compileText(std::string(3581, 'x'), NL_SEV_Z, &stored, &signature), "");
  EXPECT_NE(msgc::compileText(std::string(3582, 'x'), NL_SEV_Z, &stored, &signature), "");
}

struct SourceErrorCase {
  const char *source;
  const char *reason;  // part of the error text
};

TEST(MessageCompiler, ReportsSourceErrorsWithTheirLine) {
  // The eight-letter response is one too long for the three length bits of a record header, which
  // count to 7. Number 0 is refused as well as 65536, since the index starts at message 1.
  const SourceErrorCase cases[] = {
      {"1 L \"hook only\"\n", "severity 'L'"},
      {"1 X \"text\"\n", "severity 'X'"},
      {"1 R abcdefgh \"text\"\n", "response 'abcdefgh'"},
      {"0 I \"text\"\n", "'0' is not 1 to 65535"},
      {"65536 I \"text\"\n", "'65536' is not 1 to 65535"},
      {"12x I \"text\"\n", "'12x' is not 1 to 65535"},
      {"5 I \"a\"\n5 I \"b\"\n", "message 5 is defined twice"},
      {"5 I\n", "message 5 has no text"},
      {"5 I \"open\n", "not ended"},
      {"5 I \"\\q\"\n", "unknown escape '\\q'"},
      {"5 I \"\\x00\"\n", "unknown escape '\\x'"},
      {"5 I \"a\" b\n", "text expected"},
      {"\"orphan\"\n", "must be indented"},
      {"dateformat 6\n", "dateformat must be 1 to 5"},
      {"timeformat 0\n", "timeformat must be 1 to 4"},
      {"numberformat 7\n", "numberformat must be 1 to 6"},
      {"language eng\n", "unknown directive 'language'"},
      {"5 I \"%n\"\n", "message 5: conversion '%n'"},
  };
  for (const SourceErrorCase &c : cases) {
    msgc::Repository repository;
    std::vector<std::string> errors;
    EXPECT_FALSE(msgc::parseSource(c.source, "bad.msg", &repository, &errors)) << c.source;
    ASSERT_FALSE(errors.empty()) << c.source;
    // Only the first error is compared, so a case may report more after it. The rfind call from
    // position 0 then checks that the text begins with the file name.
    EXPECT_NE(errors.front().find(c.reason), std::string::npos) << c.source << " gave " << errors.front();
    EXPECT_EQ(errors.front().rfind("bad.msg:", 0), 0u) << errors.front();
  }
}

TEST(MessageCompiler, ARefusedEntryDoesNotSwallowTheNextOne) {
  msgc::Repository repository;
  std::vector<std::string> errors;
  // The indented line belongs to the refused message 1. It must be skipped with it, neither
  // reported as a second error nor joined to message 2.
  EXPECT_FALSE(msgc::parseSource("1 X \"bad\"\n    \"more\"\n2 I \"good\"\n", "two.msg", &repository, &errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("two.msg:1:", 0), 0u);
  ASSERT_EQ(repository.messages.size(), 1u);
  EXPECT_EQ(repository.messages[0].number, 2u);
}

TEST(MessageCompiler, WritesTheSignatureHeader) {
  msgc::Repository repository;
  std::vector<std::string> errors;
  // Message 7 stands before message 2 in the source, so the position check at the end shows that
  // the header is sorted by number.
  ASSERT_TRUE(msgc::parseSource("7 W \"%s: %ld\"\n2 Z \"none\"\n", "small.msg", &repository, &errors));
  std::string header = msgc::buildSignatureHeader(repository, "small.msg");
  EXPECT_NE(header.find("Generated by msgc from small.msg"), std::string::npos);
  size_t two = header.find("    {2, 'Z', \"\"},\n");
  size_t seven = header.find("    {7, 'W', \"sl\"},\n");
  ASSERT_NE(two, std::string::npos) << header;
  ASSERT_NE(seven, std::string::npos) << header;
  EXPECT_LT(two, seven);
}

TEST(MessageCompiler, AnEmptySourceGivesTheHeaderAndAnEmptyIndex) {
  msgc::Repository repository;
  std::vector<std::string> errors;
  ASSERT_TRUE(msgc::parseSource("# nothing\n", "empty.msg", &repository, &errors));
  std::string file;
  std::string error;
  ASSERT_TRUE(msgc::buildRepositoryFile(repository, &file, &error));
  // The control word and 16 zeros reach offset 20, where the three formats default to 1; 41 more
  // zeros fill the unit to 64. The index is written in full even when it names no message.
  EXPECT_EQ(file, "1R3V" + std::string(16, '\0') + bytes({1, 1, 1}) + std::string(41, '\0') +
                      std::string(2048 * 64, '\0'));
}

TEST(MessageCompiler, RefusesAFileBeyondSixteenBitUnitNumbers) {
  msgc::Repository repository;
  // Each message of 3000 bytes (six records) takes 48 units; 1400 of them pass 65535.
  for (unsigned number = 1; number <= 1400; ++number) {
    msgc::Message message;
    message.number = number;
    // The stored text is set directly, bypassing the parser. Six record headers make it 3012
    // bytes, just over 47 units, so each message is rounded up to 48 and the 1400 messages need
    // 67200.
    message.stored = std::string(3000, 'x');
    repository.messages.push_back(message);
  }
  std::string file;
  std::string error;
  EXPECT_FALSE(msgc::buildRepositoryFile(repository, &file, &error));
  EXPECT_NE(error.find("65535 units"), std::string::npos);
}

}  // namespace
