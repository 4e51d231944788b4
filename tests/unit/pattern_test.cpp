/*
 * Checks the compiler, display and matcher for file name patterns made of "*", "?", bracket
 * classes and "..." directory sequences. A pattern text is compiled into a byte program, which is
 * then matched against a name or turned back into text, and the small helpers report a failed
 * compilation as a test failure of its own. Fixed tables cover result codes, the program header,
 * buffer limits and matches. A recursive matcher that works on the pattern text itself is then
 * compared with the compiled form on random input. The wire match at the end needs no compilation
 * and takes texts with explicit lengths.
 */
#include "pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "double_byte_locale.h"
#include "kvtypes.h"

namespace {

mxSpecialChars unixChars() {
  mxSpecialChars chars;
  EXPECT_EQ(mxSetSpecialChars(MX_STYLE_UNIX, &chars), 0);
  return chars;
}

struct Compiled {
  int rc;
  std::vector<unsigned char> program;
};

// On success the program is trimmed to the bytes used, so its size is the exact length that the
// buffer tests count up to. On failure it keeps the full size and its content means nothing.
Compiled compile(const std::string &pattern, size_t size = 2048, uint8_t mode = 0) {
  Compiled c{0, std::vector<unsigned char>(size)};
  size_t used = 0;
  c.rc = mxCompile(pattern.c_str(), c.program.data(), size, &used, unixChars(), mode);
  if (c.rc == 0) c.program.resize(used);
  return c;
}

bool matches(const std::string &pattern, const std::string &name) {
  Compiled c = compile(pattern);
  EXPECT_EQ(c.rc, 0) << pattern;
  // A pattern that does not compile also yields false, but the EXPECT above has then failed the
  // test already, so an expected mismatch cannot pass by accident.
  return c.rc == 0 && mxMatch(c.program.data(), name.c_str(), unixChars()) == 1;
}

std::string display(const std::string &pattern) {
  Compiled c = compile(pattern);
  EXPECT_EQ(c.rc, 0) << pattern;
  char out[256];
  EXPECT_EQ(mxDisplayPattern(c.program.data(), out, sizeof out), 0);
  return out;
}

}  // namespace

TEST(PatternSpecialChars, StylesOfTheTable) {
  mxSpecialChars chars;
  ASSERT_EQ(mxSetSpecialChars(12, &chars), 0);
  EXPECT_EQ(chars.oneCharacter, '?');
  EXPECT_EQ(chars.anyCharacters, '*');
  EXPECT_EQ(chars.directorySeparator, '/');
  EXPECT_EQ(chars.driveSeparator, 0);
  EXPECT_EQ(chars.sequenceDot, '.');
  EXPECT_EQ(chars.escape, '\\');
  EXPECT_EQ(chars.shareLead[0], '\\');
  EXPECT_EQ(chars.anyDirectory, 1);
  ASSERT_EQ(mxSetSpecialChars(21, &chars), 0);
  EXPECT_EQ(chars.oneCharacter, '%');
  EXPECT_EQ(chars.sequenceDot, 0);
  ASSERT_EQ(mxSetSpecialChars(14, &chars), 0);
  EXPECT_EQ(chars.directorySeparator, '\\');
  EXPECT_EQ(chars.driveSeparator, ':');
  ASSERT_EQ(mxSetSpecialChars(23, &chars), 0);
  EXPECT_EQ(chars.anyDirectory, 0);
  // 15 and 24 follow directly on the accepted styles 14 and 23.
  for (int code : {0, 10, 15, 19, 24}) EXPECT_EQ(mxSetSpecialChars(code, &chars), RC_BAD_PARAMETER) << code;
}

TEST(PatternCompile, ResultCodes) {
  // 147 marks a pattern that ends too early, inside a class or right after "...". 149 is given for
  // dots without a "/" in front, as in "/a...b", and 148 for dots not followed by one, as in
  // "/a/...b" and "/a/..../b". A "]" or "-" in first place is an ordinary member, so "/[]]" is
  // complete.
  struct Case {
    const char *pattern;
    int rc;
  } cases[] = {
      {"*.o", 0},          {"/a/.../b", 0},       {"/a/...", 147},      {"/a...b", 149},
      {"/a/...b", 148},    {"[", 147},            {"/[a-", 147},        {"/[a\\", 147},
      {"/[ab", 147},       {"/[]]", 0},           {"/[-a]", 0},         {".../x", 0},
      {"/.../.../x", 0},   {"/a/..../b", 148},
  };
  for (const Case &c : cases) EXPECT_EQ(compile(c.pattern).rc, c.rc) << c.pattern;
}

TEST(PatternCompile, HeaderCountsNameBytesAndVariableElements) {
  Compiled c = compile("/a/.../b?[xy]*");
  ASSERT_EQ(c.rc, 0);
  int16_t words[2];
  // The program starts with two 16-bit counts, and memcpy reads them without relying on the
  // alignment of the byte buffer.
  std::memcpy(words, c.program.data(), sizeof words);
  EXPECT_EQ(words[0], 6);  // "/a" "/b" "?" "[xy]"
  EXPECT_EQ(words[1], 2);
  c = compile("*.o");
  std::memcpy(words, c.program.data(), sizeof words);
  // The pattern gets the prefix "/.../", so the three name bytes are "/", "." and "o", and the two
  // variable elements are "..." and "*".
  EXPECT_EQ(words[0], 3);
  EXPECT_EQ(words[1], 2);
}

TEST(PatternCompile, SmallBuffersGive146) {
  // Four bytes hold just the two header counts and leave no room for an element.
  for (const char *pattern : {"a", "/a", "*", "[a]"}) EXPECT_EQ(compile(pattern, 4).rc, 146) << pattern;
  Compiled whole = compile("/home/.../[a-z]*.c");
  ASSERT_EQ(whole.rc, 0);
  for (size_t size = 1; size < whole.program.size(); ++size)
    EXPECT_EQ(compile("/home/.../[a-z]*.c", size).rc, 146) << size;
}

class PatternDoubleByte : public DoubleByteLocale {};

TEST_F(PatternDoubleByte, ClassRefusesAndQuestionTakesOneCharacter) {
  EXPECT_EQ(compile("/[a\x81\x41]").rc, 176);
  EXPECT_TRUE(matches("/x?y", "/x\x81/y"));  // the second byte is no separator
  EXPECT_FALSE(matches("/x??y", "/x\x81/y"));
  EXPECT_TRUE(matches("/\x81/", "/\x81/"));
}

TEST(PatternDisplay, ShowsTheImplicitPrefixAndClassMembers) {
  EXPECT_EQ(display("*.o"), "/.../*.o");
  EXPECT_EQ(display("/home/.../x?"), "/home/.../x?");
  // The backward range c-a adds nothing to its first member c, the slash is dropped, and b is
  // added, which leaves b and c. Members are shown in ascending order, not as written.
  EXPECT_EQ(display("/[c-a/b]"), "/[bc]");
  EXPECT_EQ(display("/[ca-c]"), "/[abc]");
  Compiled c = compile("*.o");
  char small[8];
  EXPECT_EQ(mxDisplayPattern(c.program.data(), small, sizeof small), 146);
  char exact[9];
  EXPECT_EQ(mxDisplayPattern(c.program.data(), exact, sizeof exact), 0);
  // Four bytes of header are followed by an element code that the display refuses.
  unsigned char bad[] = {0, 0, 0, 0, 0x03, 0};
  char out[16];
  EXPECT_EQ(mxDisplayPattern(bad, out, sizeof out), RC_BAD_PARAMETER);
}

TEST(PatternMatch, Table) {
  // "*" may match nothing but stops at "/", whereas "..." covers any number of directories
  // including none: "/home/.../y" matches both "/home/y" and "/home/a/b/y". A class never matches
  // a separator, even when it lists one, so "/[/a]" refuses "//".
  struct Case {
    const char *pattern;
    const char *name;
    bool match;
  } cases[] = {
      {"*.o", "/a/b/c.o", true},          {"*.o", "/c.o", true},
      {"*.o", "/a/b/c.obj", false},       {"*.o", "/a/b.o/c", false},
      {"core", "/x/core", true},          {"core", "/x/core2", false},
      {"/home/*", "/home/x", true},       {"/home/*", "/home/x/y", false},
      {"/home/*", "/home/", true},        {"/home/.../y", "/home/y", true},
      {"/home/.../y", "/home/a/b/y", true}, {"/home/.../y", "/homey", false},
      {"/home/.../y", "/home/a/yy", false}, {"/[a-c]x", "/bx", true},
      {"/[a-c]x", "/dx", false},          {"/[/a]", "/a", true},
      {"/[/a]", "//", false},             {"/a?c", "/abc", true},
      {"/a?c", "/a/c", false},            {"/a?c", "/ac", false},
      {"/a*[b]", "/ax/b", false},         {"/a*[b]", "/axb", true},
      {"/a*?", "/a/", false},             {"/a*?", "/ab", true},
      {"/a**b", "/aab", true},            {"/a*/*", "/ab/c", true},
      {"/[\\]]", "/]", true},             {"/[a\\-z]", "/-", true},
      {"/[a\\-z]", "/b", false},          {"/[]a]", "/]", true},
      {"/.../.../x", "/x", true},          {"/.../.../x", "/a/b/x", true},
  };
  for (const Case &c : cases) EXPECT_EQ(matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(PatternMatch, FourDotSequenceMayEndInItsNameSpace) {
  Compiled c = compile("/a/....", 2048, MX_NAME_SPACE_FOUR_DOTS);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(mxMatch(c.program.data(), "/a/b/c", unixChars()), 1);
  EXPECT_EQ(mxMatch(c.program.data(), "/b/c", unixChars()), 0);
  // In this mode dots without a "/" in front are plain characters, while the default mode refuses
  // the same pattern with 149.
  Compiled literal = compile("/a...b", 2048, MX_NAME_SPACE_FOUR_DOTS);
  ASSERT_EQ(literal.rc, 0);
  EXPECT_EQ(mxMatch(literal.program.data(), "/a...b", unixChars()), 1);
}

// ---- An independent model: a recursive matcher on the pattern text ----------------------

namespace {

// Works only on patterns that mxCompile has accepted: readClass has no check for the end of the
// text, and the "..." step counts on a "/" before it.
struct Model {
  std::string p, n;
  // The class at p[i] ("[" already passed); returns the index behind "]".
  size_t readClass(size_t i, std::set<unsigned char> *members) const {
    bool first = true;
    int previous = -1;
    while (true) {
      unsigned char ch = static_cast<unsigned char>(p[i]);
      if (ch == '\\') {
        previous = static_cast<unsigned char>(p[i + 1]);
        members->insert(static_cast<unsigned char>(previous));
        i += 2;
      } else if (!first && ch == '-') {
        // The end of a range may be escaped, and then the character behind the backslash counts.
        // In "[b-c]" the b is already a member when the range adds b to c. A backward range runs
        // the loop zero times.
        size_t at = i + 1;
        if (p[at] == '\\') ++at;
        int last = static_cast<unsigned char>(p[at]);
        for (int m = previous; m <= last; ++m) members->insert(static_cast<unsigned char>(m));
        previous = last;
        i = at + 1;
      } else if (!first && ch == ']') {
        members->erase('/');
        return i + 1;
      } else {
        previous = ch;
        members->insert(ch);
        ++i;
      }
      first = false;
    }
  }
  bool match(size_t i, size_t k) const {
    if (i == p.size()) return k == n.size();
    // This must come before the switch, which would take the first dot as a literal. For "/.../x"
    // on "/x" the sequence is reached with k = 1 and tries at = 0 first, where the "/" behind the
    // dots meets the name's only slash, so no directory at all is a match.
    if (p.compare(i, 3, "...") == 0) {
      // The "/" in front was matched already; the sequence starts on it.
      for (size_t at = k - 1; at <= n.size(); ++at)
        if (match(i + 3, at)) return true;
      return false;
    }
    switch (p[i]) {
      case '*':
        // The rest of the pattern is tried before the stop test, so "*" can match nothing and what
        // follows it may begin on the "/" itself.
        for (size_t at = k;; ++at) {
          if (match(i + 1, at)) return true;
          if (at == n.size() || n[at] == '/') return false;
        }
      case '?': return k < n.size() && n[k] != '/' && match(i + 1, k + 1);
      case '[': {
        std::set<unsigned char> members;
        size_t after = readClass(i + 1, &members);
        return k < n.size() && members.count(static_cast<unsigned char>(n[k])) && match(after, k + 1);
      }
      default: return k < n.size() && n[k] == p[i] && match(i + 1, k + 1);
    }
  }
  static bool run(const std::string &pattern, const std::string &name) {
    Model m{pattern[0] == '/' ? pattern : "/.../" + pattern, name};
    return m.match(0, 0);
  }
};

}  // namespace

TEST(PatternMatch, AgreesWithARecursiveModel) {
  // The fixed seed and plain remainders, instead of library distributions, give the same patterns
  // and names with every standard library.
  std::mt19937 random(20261221);
  const char *pieces[] = {"a", "b", "/", "*", "?", "[ab]", "[b-c]", "[\\/a]", "...", ".", "/.../", "**"};
  const char nameChars[] = "ab/.c";
  int compiled = 0, matched = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    int count = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) pattern += pieces[random() % (sizeof pieces / sizeof *pieces)];
    Compiled c = compile(pattern);
    if (c.rc != 0) continue;
    ++compiled;
    for (int j = 0; j < 8; ++j) {
      std::string name = "/";
      int length = static_cast<int>(random() % 10);
      // The remainder by 5 leaves out the terminating zero of nameChars.
      for (int i = 0; i < length; ++i) name += nameChars[random() % 5];
      bool expected = Model::run(pattern, name);
      matched += expected;
      ASSERT_EQ(mxMatch(c.program.data(), name.c_str(), unixChars()) == 1, expected)
          << "pattern " << pattern << " name " << name;
    }
  }
  // These lower bounds keep the test from passing when nearly every pattern is refused or hardly a
  // name matches.
  EXPECT_GT(compiled, 5000);
  EXPECT_GT(matched, 1000);
}

TEST(PatternMatch, ManyStarsOnALongNameFinishQuickly) {
  std::string name = "/" + std::string(2000, 'a');
  // With seven stars and no "b" in the name, plain backtracking would try a huge number of ways to
  // split the 2000 letters. Both calls together have to stay below 500 ms.
  Compiled c = compile("*a*a*a*a*a*a*b");
  ASSERT_EQ(c.rc, 0);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(mxMatch(c.program.data(), name.c_str(), unixChars()), 0);
  EXPECT_EQ(mxMatch(c.program.data(), (name + "b").c_str(), unixChars()), 1);
  auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 500);
}

TEST(PatternWireMatch, AnyAndOneCharacter) {
  const std::string pattern = "\x18x\x19";
  // Unlike in the compiled patterns, both wildcards also take "/": 0x18 stands for any number of
  // characters and 0x19 for exactly one. The literal "\x18" "c" is split because "\x18c" would be
  // read as a single hex escape.
  struct Case {
    std::string pattern, name;
    bool match;
  } cases[] = {
      {pattern, "axb", true},   {pattern, "xxy", true},     {pattern, "ax", false},
      {"", "", true},           {"", "a", false},           {"\x18", "", true},
      {"\x18\x18", "abc", true}, {"a\x19", "a/", true},     {"a\x19", "a", false},
      {"abc", "abc", true},     {"abc", "abcd", false},     {"\x18" "c", "", false},
      {"a\x18\x18z", "a/b/z", true}, {"a\x18z", "a/b/y", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Match(c.name.data(), static_cast<int>(c.name.size()), c.pattern.data(),
                    static_cast<int>(c.pattern.size())) == 1,
              c.match)
        << c.name;
}
