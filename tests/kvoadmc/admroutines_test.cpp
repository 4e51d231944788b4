// The administrative client's routines in the test process: keyword
// matching, quotes and comments, words, upper-casing, and the messages of
// the session's return codes.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kvoadmc.h"
#include "msgc.h"

namespace {

// Sets the global macrolevel for one scope and puts the old value back in the destructor, even
// when a failed assertion leaves the scope early. ParseString behaves differently at level 0 and
// above, so a level left behind would change later tests.
class MacroLevel {
 public:
  explicit MacroLevel(int level) : saved_(macrolevel) { macrolevel = level; }
  ~MacroLevel() { macrolevel = saved_; }

 private:
  int saved_;
};

struct ParamCase {
  const char *text;
  const char *keyword;
  int minimum;
  int takesValue;
  int maximum;
  int expected;
};

// The arguments are the text, the keyword, the least number of letters, whether a value is taken
// and its greatest length. "pa" meets the minimum of 2 for PASSWORD and "p" does not; "quip" is
// short enough for QUIET but departs from it at the last letter.
TEST(AdmValidateParam, MatchesAbbreviationsValuesAndQuotes) {
  const std::string longValue(33, 'a');
  const std::string longText(1000, 'i');
  const ParamCase cases[] = {
      {"id=admin", "ID", 2, 1, 32, 1},
      {"i=admin", "ID", 2, 1, 32, 0},            // one letter is too short
      {"ID=x", "ID", 2, 1, 32, 1},
      {"pa=secret", "PASSWORD", 2, 1, 64, 1},
      {"p=secret", "PASSWORD", 2, 1, 64, 0},
      {"passwordx=a", "PASSWORD", 2, 1, 64, 0},  // longer than the keyword
      {"id", "ID", 2, 1, 32, 0},                 // the value is missing
      {"id=", "ID", 2, 1, 32, 0},                // nothing after '='
      {"quiet=yes", "QUIET", 1, 0, 0, 0},        // a value where none is taken
      {"q", "QUIET", 1, 0, 0, 1},
      {"Qui", "QUIET", 1, 0, 0, 1},
      {"quip", "QUIET", 1, 0, 0, 0},
      {"out='a b'", "OUTFILE", 3, 1, 100, 1},
      {"out='a b", "OUTFILE", 3, 1, 100, 0},     // unbalanced quote
      {">", ">", 1, 0, 0, 1},
      {">>", ">", 1, 0, 0, 0},
      {">>", ">>", 2, 0, 0, 1},
      {">", ">>", 2, 0, 0, 0},
      {"y", "YES", 1, 0, 0, 1},
      {"maybe", "YES", 1, 0, 0, 0},
  };
  for (const ParamCase &c : cases)
    EXPECT_EQ(ValidateParam(c.text, c.keyword, c.minimum, c.takesValue, c.maximum), c.expected)
        << c.text << " against " << c.keyword;
  // The limit counts the value without "id=": 33 characters are refused, and the 32 left by
  // substr(1) still pass.
  EXPECT_EQ(ValidateParam(("id=" + longValue).c_str(), "ID", 2, 1, 32), 0);
  EXPECT_EQ(ValidateParam(("id=" + longValue.substr(1)).c_str(), "ID", 2, 1, 32), 1);
  // Text and keyword are identical here, so the refusal comes from the length of 1,000 and not
  // from a mismatch.
  EXPECT_EQ(ValidateParam(longText.c_str(), longText.c_str(), 1, 0, 0), 0);
}

// The quote that opens a stretch is the one that closes it: in a"b'c"d the single quote is plain
// text and the final d is raised again. A quote left open protects everything behind it.
TEST(AdmUpperCase, LeavesQuotedStretchesAlone) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"admin", "ADMIN"},
      {"pass'word'x", "PASS'word'X"},
      {"a\"b'c\"d", "A\"b'c\"D"},
      {"'open", "'open"},
      {"", ""},
  };
  for (const auto &c : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.in);
    // Works in place, hence the copy into a writable array.
    UpperCase(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

// A result of zero or more is the length of the text left in the buffer; -1 stands for an
// unbalanced quote and -2 for a comment left open.
struct ParseCase {
  int level;
  const char *in;
  const char *out;
  int result;
};

TEST(AdmParseString, RemovesCommentsOnlyInMacrosAndChecksQuotes) {
  const ParseCase cases[] = {
      {0, "q x /* note */", "q x /* note */", 14},
      {1, "q x /* note */", "q x ", 4},
      {1, "q /*a*/x/*b*/ y", "q x y", 5},
      {1, "q '/* kept */' x", "q '/* kept */' x", 16},
      {1, "q /* 'quote' */ x", "q  x", 4},
      {1, "q /* open", "q ", -2},
      {0, "q 'open", "q 'open", -1},
      {1, "q \"a'b\" c", "q \"a'b\" c", 9},
  };
  for (const ParseCase &c : cases) {
    MacroLevel level(c.level);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.in);
    // Source and target are the same buffer, so the routine must cope with overwriting its own
    // input.
    EXPECT_EQ(ParseString(buffer, buffer), c.result) << c.in;
    // After a negative result the buffer is not compared, so the out column of those rows is not
    // checked.
    if (c.result >= 0) {
      EXPECT_STREQ(buffer, c.out) << c.in;
    }
  }
}

struct TokenCase {
  const char *text;
  int n;
  int size;
  const char *word;
};

// Words count from 1, and one that does not exist comes back empty. The size includes the closing
// zero: 5 leaves "file" of "file.mac". A quote starts a new word even without a blank, so abc'def'
// is two, and an unclosed quote leaves that word and the next empty.
TEST(AdmGetAToken, SplitsAtBlanksAndKeepsQuotedWords) {
  const TokenCase cases[] = {
      {"query process", 1, 30, "query"},
      {"query process", 2, 30, "process"},
      {"query process", 3, 30, ""},
      {"  q   'a b'  c", 2, 30, "'a b'"},
      {"q 'a b'  c", 3, 30, "c"},
      {"q abc'def'", 2, 30, "abc"},
      {"q abc'def'", 3, 30, "'def'"},
      {"q 'open x", 2, 30, ""},
      {"q 'open x", 3, 30, ""},
      {"q\tx\ny", 3, 30, "y"},
      {"macro file.mac", 2, 5, "file"},
      {"macro longword next", 3, 30, "next"},
      {"", 1, 30, ""},
  };
  for (const TokenCase &c : cases) {
    char word[64];
    GetAToken(word, c.text, c.n, c.size);
    EXPECT_STREQ(word, c.word) << c.text << " word " << c.n;
  }
}

// Some ranges are computed: -201, -207 and -213 give 1641 plus the number, 1842, 1848 and 1854.
// Others share one message, as 51 and 132 do. Codes outside them, such as 1 and 501, fall back to
// 1235, and 137 gives 0, which means no message.
TEST(AdmErrorMessages, CodesAndRangesGiveTheirMessages) {
  const struct {
    int code;
    unsigned message;
  } cases[] = {
      {-452, 1475}, {-418, 8063}, {-405, 1295}, {-350, 1290}, {-304, 1404}, {-302, 1402}, {-300, 1400},
      {-226, 8062}, {-220, 1270}, {-213, 1854}, {-207, 1848}, {-201, 1842}, {-150, 1009}, {-57, 1275},
      {-51, 8049},  {-50, 1017},  {16, 1316},   {65, 1316},   {51, 8055},   {132, 8055},  {53, 8034},
      {54, 1354},   {57, 1357},   {59, 1359},   {60, 8057},   {70, 8061},   {102, 8054},  {113, 1026},
      {136, 1026},  {115, 1236},  {131, 8046},  {500, 8045},  {137, 0},     {-200, 1235}, {-305, 1048},
      {1, 1235},    {-1, 1235},   {501, 1235},
  };
  for (const auto &c : cases) EXPECT_EQ(admcMessageOfCode(c.code), c.message) << c.code;
}

// DisplayErrorMessage passes three empty strings: every message it can
// show must exist and take no more than three string inserts.
TEST(AdmErrorMessages, EveryMessageExistsAndTakesAtMostThreeStrings) {
  std::ifstream file(KVO_SOURCE_DIR "/data/messages/kvcameng.msg");
  std::stringstream source;
  source << file.rdbuf();
  msgc::Repository repository;
  std::vector<std::string> errors;
  ASSERT_TRUE(msgc::parseSource(source.str(), "kvcameng.msg", &repository, &errors));
  // The range reaches past the lowest and highest codes tested above, -452 and 501, so the
  // fallback is covered on both sides.
  for (int code = -460; code <= 520; ++code) {
    unsigned message = admcMessageOfCode(code);
    if (message == 0) continue;
    const msgc::Message *found = nullptr;
    for (const msgc::Message &candidate : repository.messages)
      if (candidate.number == message) found = &candidate;
    // Must stop the test, because the checks below go through the pointer.
    ASSERT_NE(found, nullptr) << "code " << code << " message " << message;
    // The signature holds one letter for each insert; a message without inserts has an empty one
    // and passes too.
    EXPECT_EQ(found->signature.find_first_not_of('s'), std::string::npos) << message;
    EXPECT_LE(found->signature.size(), 3u) << message;
  }
}

}  // namespace
