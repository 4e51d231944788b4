// The locale object: reading the environment, choosing the string-function
// table, the conversion context, the UCS-2 tables and conversions, and the
// single-byte members.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <iconv.h>
#include <string>

#include "dates.h"
#include "mem.h"
#include "nls.h"
#include "nls_codepages.h"
#include "nls_support.h"

namespace {

// ---- Names: language, class, code page ---------------------------------

struct LanguageCase {
  const char *localeName;
  const char *language;
  // The table of string functions follows from this number: class 3 takes the multibyte functions,
  // classes 1 and 4 the single-byte ones, with class 4 searching through the C library (see
  // expectedTable).
  uint32_t charClass;
};

// The code set after the dot is dropped before the class is found, so ja_JP.UTF-8 is class 3 like
// plain ja_JP. Case matters: zh_CN is class 3, but Zh_CN is class 4.
TEST(NlsNames, LanguageAndClassFollowTheLocaleName) {
  const LanguageCase cases[] = {
      {"ja", "ja_JP", 3},
      {"ja_JP.eucJP", "ja_JP", 3},
      {"ja.eucJP", "ja_JP", 3},
      {"zh", "zh_CN", 3},
      {"zh_CN", "zh_CN", 3},
      {"zh_TW.big5", "zh_TW", 3},
      {"ko_KR.euckr", "ko_KR", 3},
      {"Ja_JP", "Ja_JP", 3},
      {"Zh_TW", "Zh_TW", 3},
      {"Zh_CN", "Zh_CN", 4},
      {"Zh_CN.GB2312", "Zh_CN", 4},
      {"de_DE", "de_DE", 1},
      {"en_US.UTF-8", "en_US", 1},
      {"ja_JP.UTF-8", "ja_JP", 3},
      {"C", "C", 1},
      {"jap", "jap", 1},        // only the exact names count
      {"ja_JPX", "ja_JPX", 1},
      {"", "", 1},
      // A name longer than its field is cut to 19 characters.
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrs", 1},
  };
  for (const LanguageCase &c : cases) {
    SCOPED_TRACE(c.localeName);
    char language[NLS_NAME_SIZE];
    // With no NUL in the buffer beforehand, the comparison below passes only if nlsLanguageOf
    // terminates the name itself, also when it cuts a long one.
    std::memset(language, 'x', sizeof language);
    nlsLanguageOf(c.localeName, language);
    EXPECT_STREQ(language, c.language);
    // The class is taken from the language just produced, not from the locale name: "ja" first
    // becomes "ja_JP", and that gives 3.
    EXPECT_EQ(nlsCharClassOf(language), c.charClass);
  }
}

// 819 and 850 come from their exact names; the other names here, the empty one included, fall back
// to 367. ISO-8859-15 shows that a name merely beginning with ISO-8859-1 does not count as 819.
TEST(NlsNames, CodePageFollowsTheCodeSetName) {
  const std::pair<const char *, uint32_t> cases[] = {
      {"ISO-8859-1", 819}, {"ISO8859-1", 819},      {"IBM850", 850},      {"UTF-8", 367},
      {"ANSI_X3.4-1968", 367}, {"EUC-JP", 367},     {"ISO-8859-15", 367}, {"IBM437", 367},
      {"", 367},
  };
  for (const auto &[name, codePage] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nlsCodePageOf(name), codePage);
  }
}

// ---- Reading the environment ---------------------------------------------

struct EnvironmentCase {
  const char *lang;           // LANG, the only locale variable set
  const char *localeName;
  const char *language;
  uint32_t charClass;
  const char *codeSetName;
  char thousandsSep;
  char decimalSep;
  // Known only after psNlsInit; the fields before it are already filled by psEnvInit.
  uint32_t codePage;
};

using NlsEnvironment = LocaleTest;

TEST_F(NlsEnvironment, LangDecidesNamesClassSeparatorsAndCodePage) {
  const EnvironmentCase cases[] = {
      {"ja", "ja", "ja_JP", 3, "EUC-JP", ',', '.', 367},
      {"ja_JP.eucJP", "ja_JP.eucJP", "ja_JP", 3, "EUC-JP", ',', '.', 367},
      {"Zh_CN", "Zh_CN", "Zh_CN", 4, "GB2312", ',', '.', 367},
      {"de_DE", "de_DE", "de_DE", 1, "ISO-8859-1", '.', ',', 819},
      {"zh_TW", "zh_TW", "zh_TW", 3, "BIG5", ',', '.', 367},
      {"zh_CN", "zh_CN", "zh_CN", 3, "GB2312", ',', '.', 367},
      {"ko_KR.EUC-KR", "ko_KR.EUC-KR", "ko_KR", 3, "EUC-KR", ',', '.', 367},
      {"en_US.UTF-8", "en_US.UTF-8", "en_US", 1, "UTF-8", ',', '.', 367},
      {"en_US.ISO-8859-1", "en_US.ISO-8859-1", "en_US", 1, "ISO-8859-1", ',', '.', 819},
      {"de_DE.IBM850", "de_DE.IBM850", "de_DE", 1, "IBM850", '.', ',', 850},
      // The C locale has no thousands separator: "," stands in.
      {"C", "C", "C", 1, "ANSI_X3.4-1968", ',', '.', 367},
  };
  // Locales that are not installed are gathered here instead of skipping at once, so that one
  // missing locale does not keep the later rows from being checked.
  std::string missing;
  for (const EnvironmentCase &c : cases) {
    SCOPED_TRACE(c.lang);
    if (!localeAvailable(c.lang)) {
      missing += std::string(" ") + c.lang;
      continue;
    }
    setenv("LANG", c.lang, 1);
    // Every byte before convContext gets a value that is neither zero nor left from the previous
    // row, so a field that psEnvInit forgets to set cannot pass by chance. The fill stops at
    // convContext, which is handled separately below.
    std::memset(&nls, 0x7f, offsetof(NlsInfoObject, convContext));
    // The return value is the character class, not a status: 1, 3 or 4 for these rows.
    EXPECT_EQ(psEnvInit(), static_cast<int>(c.charClass));
    EXPECT_STREQ(nls.localeName, c.localeName);
    EXPECT_STREQ(nls.language, c.language);
    EXPECT_STREQ(nls.codeSetName, c.codeSetName);
    EXPECT_EQ(nls.thousandsSep, c.thousandsSep);
    EXPECT_EQ(nls.decimalSep, c.decimalSep);
    EXPECT_EQ(nls.decimalSep2, c.decimalSep);
    // psNlsInit keeps a context that is already there, so the pointer must be null for it to make
    // one for this row's code set.
    nls.convContext = nullptr;
    ASSERT_EQ(psNlsInit(), 0);
    EXPECT_EQ(nls.codePage, c.codePage);
    // The context has to be freed before the next row sets the pointer to null, or it would leak.
    psNlsTerm();
    // The next row then starts from the C locale, whatever locale this one left in force.
    std::setlocale(LC_ALL, "C");
  }
  if (!missing.empty()) GTEST_SKIP() << "locales not installed (scripts/locales generates them):" << missing;
}

TEST_F(NlsEnvironment, UnknownLocaleReadsAsC) {
  setenv("LANG", "xx_YY.nowhere", 1);
  // The fallback is exercised only while the C library really lacks this locale, so the test stops
  // here if that does not hold.
  ASSERT_FALSE(localeAvailable("xx_YY.nowhere"));
  EXPECT_EQ(psEnvInit(), 1);
  EXPECT_STREQ(nls.localeName, "C");
  EXPECT_STREQ(nls.language, "C");
  EXPECT_STREQ(nls.codeSetName, "ANSI_X3.4-1968");
  EXPECT_EQ(nls.thousandsSep, ',');
}

// ---- The object and its table ---------------------------------------------

nlsStrFuncs_t expectedTable(uint32_t charClass) {
  // A copy is taken, so the replacements below do not touch the shared tables.
  nlsStrFuncs_t table = charClass == 3 ? nlsMbcsFuncs : nlsSbcsFuncs;
  // Class 4 is the single-byte table with its two searches exchanged; the other members stay those
  // of class 1.
  if (charClass == 4) {
    table.strChr = nlsLibraryStrChr;
    table.strrChr = nlsLibraryStrrChr;
  }
  // The date and time formatters are set for each class, because the initialised object is
  // expected to hold them whatever table it started from.
  table.setDateFmt = setDateFmt;
  table.setTimeFmt = setTimeFmt;
  return table;
}

// Comparing the bytes covers the whole table at once, so a wrong member is noticed even if no test
// calls it.
bool sameTable(const nlsStrFuncs_t &a, const nlsStrFuncs_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(NlsEnvironment, InitChoosesTheTableByClass) {
  const std::pair<const char *, uint32_t> cases[] = {{"C", 1}, {"de_DE", 1}, {"ja_JP.eucJP", 3}, {"Zh_CN", 4}};
  std::string missing;
  for (const auto &[lang, charClass] : cases) {
    SCOPED_TRACE(lang);
    if (!localeAvailable(lang)) {
      missing += std::string(" ") + lang;
      continue;
    }
    setenv("LANG", lang, 1);
    NlsInfoObject *object = newNlsInfoObject();
    // The new object is the global nls itself and not an allocation, which is why the checks below
    // read nls directly.
    ASSERT_EQ(object, &nls);
    EXPECT_EQ(initNlsInfoObject(object), 0);
    EXPECT_EQ(nls.charClass, charClass);
    EXPECT_TRUE(sameTable(nls.str, expectedTable(charClass)));
    EXPECT_NE(nls.convContext, nullptr);
    // Destroying the object also frees its context and sets the pointer to null, so the next round
    // starts without one.
    EXPECT_EQ(destroyNlsInfoObject(object), 0);
    EXPECT_EQ(nls.convContext, nullptr);
  }
  if (!missing.empty()) GTEST_SKIP() << "locales not installed (scripts/locales generates them):" << missing;
}

// nlsInit does less than initNlsInfoObject: it fills the function table but makes no context and
// leaves the code page at the 0 of a cleared object. Destroying such an object must still succeed.
TEST_F(NlsEnvironment, NlsInitFillsTheTableWithoutAContext) {
  setenv("LANG", "C", 1);
  newNlsInfoObject();
  EXPECT_EQ(nlsInit(), 0);
  EXPECT_TRUE(sameTable(nls.str, expectedTable(1)));
  EXPECT_EQ(nls.convContext, nullptr);
  EXPECT_EQ(nls.codePage, 0u);
  EXPECT_EQ(destroyNlsInfoObject(&nls), 0);
  EXPECT_EQ(nlsTerm(), 0);
}

// Class 4 searches with the C library, which differs from class 1 only for
// an empty text: strchr finds its terminator.
TEST_F(NlsEnvironment, ClassFourSearchesEmptyTextsLikeTheLibrary) {
  SKIP_WITHOUT_LOCALE("Zh_CN");
  // A named array gives the terminator a known address, so the class 4 checks can require a
  // pointer to exactly this byte.
  const char empty[] = "";
  setenv("LANG", "C", 1);
  initNlsInfoObject(newNlsInfoObject());
  EXPECT_EQ(nls.str.strChr(empty, '\0'), nullptr);
  EXPECT_EQ(nls.str.strrChr(empty, '\0'), nullptr);
  // newNlsInfoObject clears the same shared object, so the context must be freed first or its
  // pointer would be lost.
  destroyNlsInfoObject(&nls);

  setenv("LANG", "Zh_CN", 1);
  initNlsInfoObject(newNlsInfoObject());
  EXPECT_EQ(nls.str.strChr(empty, '\0'), empty);
  EXPECT_EQ(nls.str.strrChr(empty, '\0'), empty);
  destroyNlsInfoObject(&nls);
}

TEST_F(NlsEnvironment, NewObjectIsCleared) {
  NlsInfoObject *object = newNlsInfoObject();
  const NlsInfoObject zero{};
  // Since the object is shared, a byte comparison shows that nothing of an earlier use survives,
  // including the context pointer.
  EXPECT_EQ(std::memcmp(object, &zero, sizeof zero), 0);
}

TEST_F(NlsEnvironment, ContextIsMadeOnceAndFreedByTerm) {
  // The code set name is written directly, without psEnvInit, so this test depends on no installed
  // locale. psNlsInit derives code page 819 from it.
  std::strcpy(nls.codeSetName, "ISO-8859-1");
  nls.convContext = nullptr;
  ASSERT_EQ(psNlsInit(), 0);
  void *context = nls.convContext;
  ASSERT_NE(context, nullptr);
  // A second call succeeds and keeps the first context, so repeated initialisation neither leaks
  // nor replaces it.
  ASSERT_EQ(psNlsInit(), 0);
  EXPECT_EQ(nls.convContext, context);
  EXPECT_EQ(nls.codePage, 819u);

  uint16_t ucs[2];
  int32_t count = -1;
  EXPECT_EQ(psLocalToUcs("\xE9", 1, ucs, sizeof ucs, &count), 0);
  EXPECT_EQ(ucs[0], 0x00E9);
  char local[4];
  // Lengths on the UCS-2 side are in bytes: 2 stands for the one character 0x00E9.
  EXPECT_EQ(psUcsToLocal(ucs, 2, local, sizeof local, &count), 0);
  EXPECT_STREQ(local, "\xE9");

  EXPECT_EQ(psNlsTerm(), 0);
  EXPECT_EQ(nls.convContext, nullptr);
  // Ending twice is allowed, and the fixture relies on it: TearDown calls psNlsTerm again after
  // this test.
  EXPECT_EQ(psNlsTerm(), 0);
  // Without a context the conversions refuse.
  EXPECT_EQ(psLocalToUcs("A", 1, ucs, sizeof ucs, &count), -1);
  // A refused conversion still sets the count, so a caller does not read an old value.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(psUcsToLocal(ucs, 2, local, sizeof local, &count), -1);
}

// ---- UCS-2 tables against the C library's converters ---------------------

// The published mapping of one byte by iconv, or 0xFFFF when it has none.
uint16_t iconvMapping(const char *codeSet, unsigned char byte) {
  // Naming the byte order keeps iconv from writing a byte order mark and makes the result
  // independent of the machine.
  iconv_t converter = iconv_open("UTF-16LE", codeSet);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv lacks " << codeSet;
    return 0;
  }
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[4] = {};
  char *inPointer = in;
  char *outPointer = reinterpret_cast<char *>(out);
  size_t inLeft = 1, outLeft = sizeof out;
  size_t rc = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  iconv_close(converter);
  // Exactly one 16-bit unit must have been written, which leaves 2 of the 4 bytes free. A rejected
  // byte, or a result of any other length, counts as having no mapping.
  if (rc == static_cast<size_t>(-1) || outLeft != 2) return NLS_NO_MAPPING;
  // The low byte comes first: byte 0x80 of CP850 arrives as C7 00 and becomes 0x00C7.
  return static_cast<uint16_t>(out[0] | (out[1] << 8));
}

struct TableCase {
  uint32_t codePage;
  const char *codeSet;
  int noMappingFrom, noMappingTo;  // a range without mapping beyond the controls
};

TEST(NlsUcsTables, MatchThePublishedMappingsWithTheirExceptions) {
  const TableCase cases[] = {
      {850, "CP850", 0, -1},
      {437, "CP437", 0, -1},
      {819, "ISO-8859-1", 128, 159},
      {367, "ASCII", 128, 255},
  };
  for (const TableCase &c : cases) {
    const uint16_t *table = nlsGetUCSTable(c.codePage);
    ASSERT_NE(table, nullptr) << c.codePage;
    for (int byte = 0; byte < 256; ++byte) {
      SCOPED_TRACE(testing::Message() << c.codeSet << " byte " << byte);
      uint16_t expected = iconvMapping(c.codeSet, static_cast<unsigned char>(byte));
      // iconv maps the control characters, but the tables deliberately hold no mapping for them,
      // so the expectation is overridden. The range 0 to -1 of pages 850 and 437 is empty and
      // matches no byte.
      if (byte < 32 || byte == 127 || (byte >= c.noMappingFrom && byte <= c.noMappingTo)) expected = NLS_NO_MAPPING;
      // Byte 0xE6 of page 437 is the one entry that departs from iconv: the table gives the Greek
      // letter mu, 0x03BC. The published value is checked first, so the exception is known to be
      // still needed.
      if (c.codePage == 437 && byte == 230) {
        EXPECT_EQ(expected, 0x00B5);  // the published MICRO SIGN
        expected = 0x03BC;
      }
      EXPECT_EQ(table[byte], expected);
    }
  }
}

TEST(NlsUcsTables, OtherCodePagesHaveNone) {
  // 0 is also what an object holds before its code page has been determined, so it must not find a
  // table.
  for (uint32_t codePage : {0u, 1252u, 932u, 1208u}) EXPECT_EQ(nlsGetUCSTable(codePage), nullptr) << codePage;
}

// ---- Conversions -----------------------------------------------------------

struct ToUcsCase {
  uint32_t codePage;
  std::string text;
  // 0 is success, -1 a code page without a table and -2 a character without a mapping; -3, an
  // output that is full, has its own test below.
  int rc;
  std::vector<uint16_t> ucs;  // what was converted, also on failure
};

// Conversion stops at the first byte without a mapping and keeps what came before. For "AB", 0x7F,
// "C" the result is -2 with 0x0041 and 0x0042 stored; the C is not reached. An embedded NUL is
// such a byte too, as the length and not a terminator bounds the text.
TEST(NlsConversions, LocalToUcs) {
  const ToUcsCase cases[] = {
      {850, "\x80", 0, {0x00C7}},
      {850, "\x7F", -2, {}},
      {850, "AB\x7F" "C", -2, {0x0041, 0x0042}},
      {850, "", 0, {}},
      {437, "\xE6\x9C", 0, {0x03BC, 0x00A3}},
      {819, "caf\xE9", 0, {0x0063, 0x0061, 0x0066, 0x00E9}},
      {819, "\x85", -2, {}},
      {819, std::string("a\0b", 3), -2, {0x0061}},
      {367, "A~", 0, {0x0041, 0x007E}},
      {367, "\xA0", -2, {}},
      {1252, "A", -1, {}},
  };
  for (const ToUcsCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.codePage << " \"" << c.text << "\"");
    uint16_t output[8] = {};
    int32_t written = -1;
    EXPECT_EQ(nlsLocalToUcs(c.codePage, c.text.data(), static_cast<int32_t>(c.text.size()), output, sizeof output, &written),
              c.rc);
    // The count is in bytes, two for each character: the four characters of the 819 row ending in
    // 0xE9 give 8.
    EXPECT_EQ(written, static_cast<int32_t>(2 * c.ucs.size()));
    EXPECT_EQ(std::vector<uint16_t>(output, output + c.ucs.size()), c.ucs);
  }
}

TEST(NlsConversions, LocalToUcsNeverWritesPastTheOutput) {
  uint16_t output[3] = {0, 0, 0xAAAA};
  int32_t written = -1;
  // The capacity is in bytes as well: 4 holds a and b, so c gives -3 with 4 bytes written, and the
  // marker in the third element must survive.
  EXPECT_EQ(nlsLocalToUcs(819, "abc", 3, output, 4, &written), -3);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(output[1], 0x0062);
  EXPECT_EQ(output[2], 0xAAAA);
}

struct ToLocalCase {
  uint32_t codePage;
  std::vector<uint16_t> ucs;
  int rc;
  std::string local;  // what was converted, also on failure
};

// The reverse direction searches the same tables, so it refuses whatever they leave out, such as
// 0x0085 in page 819. The value 0xFFFF must be refused although it stands in the tables, because
// there it marks a byte without a mapping.
TEST(NlsConversions, UcsToLocal) {
  const ToLocalCase cases[] = {
      {819, {0x00E9}, 0, "\xE9"},
      {819, {0x0100}, -2, ""},
      {819, {0x0041, 0x0085}, -2, "A"},
      {819, {0x00A0, 0x00FF}, 0, "\xA0\xFF"},
      {850, {0x00C7}, 0, "\x80"},
      {850, {0x0041, 0x2591, 0x00A0}, 0, "A\xB0\xFF"},
      {850, {0x03BC}, -2, ""},
      {437, {0x03BC}, 0, "\xE6"},
      {437, {0x00B5}, -2, ""},
      {367, {0x007E}, 0, "~"},
      {367, {0x0080}, -2, ""},
      {850, {0x007F}, -2, ""},
      {850, {0x000A}, -2, ""},
      {850, {0x0000}, -2, ""},
      {850, {0xFFFF}, -2, ""},
      {1252, {0x0041}, -1, ""},
      {850, {}, 0, ""},
  };
  for (const ToLocalCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.codePage << " first " << (c.ucs.empty() ? 0 : c.ucs[0]));
    char output[8];
    // Without a NUL of its own, the buffer shows whether the conversion terminates its output,
    // which it must also do when it stops early with -2.
    std::memset(output, 'x', sizeof output);
    int32_t written = -1;
    EXPECT_EQ(nlsUcsToLocal(c.codePage, c.ucs.data(), static_cast<int32_t>(2 * c.ucs.size()), output, sizeof output, &written),
              c.rc);
    EXPECT_EQ(written, static_cast<int32_t>(c.local.size()));
    // For an unknown code page the content of the output is not specified here. It may still be
    // eight x without a NUL, and making a string of it would read past the array.
    if (c.rc != -1) {
      EXPECT_EQ(std::string(output), c.local);
    }
  }
}

TEST(NlsConversions, UcsToLocalUsesWholeCharactersAndKeepsRoomForTheNul) {
  const uint16_t ucs[] = {0x0041, 0x0042, 0x0043};
  char output[4] = {'x', 'x', 'x', 'x'};
  int32_t written = -1;
  // An odd byte length leaves the half character out.
  EXPECT_EQ(nlsUcsToLocal(819, ucs, 5, output, sizeof output, &written), 0);
  EXPECT_STREQ(output, "AB");
  EXPECT_EQ(written, 2);
  // Two characters and the NUL fill an output of 3.
  std::memset(output, 'x', sizeof output);
  EXPECT_EQ(nlsUcsToLocal(819, ucs, 6, output, 3, &written), -3);
  EXPECT_EQ(std::string(output, 4), std::string("AB\0x", 4));
  // With no capacity there is no room even for the NUL, so the call fails before any character
  // counts.
  EXPECT_EQ(nlsUcsToLocal(819, ucs, 6, output, 0, &written), -3);
}

// Every mapped byte converts back to itself.
TEST(NlsConversions, EveryTableEntryConvertsBack) {
  for (uint32_t codePage : {850u, 437u, 819u, 367u}) {
    const uint16_t *table = nlsGetUCSTable(codePage);
    for (int byte = 0; byte < 256; ++byte) {
      // An unmapped entry holds the marker value, which nlsUcsToLocal refuses.
      if (table[byte] == NLS_NO_MAPPING) continue;
      char output[2];
      int32_t written = 0;
      ASSERT_EQ(nlsUcsToLocal(codePage, &table[byte], 2, output, sizeof output, &written), 0) << codePage << " " << byte;
      // This also shows that no two bytes of a page share a character: the reverse search could
      // return only one of them, and the other would fail here.
      EXPECT_EQ(static_cast<unsigned char>(output[0]), byte) << codePage;
      EXPECT_EQ(written, 1);
    }
  }
}

// ---- The single-byte members -----------------------------------------------

struct CompareCase {
  const char *a;
  const char *b;
  // The exact difference of the first unequal bytes after upper-casing, not just its sign.
  int expected;
};

// The direction of the case folding shows in "a_" against "aB": '_' (95) minus 'B' (66) is 29,
// while lower-casing would compare with 'b' (98) and turn the sign. A shorter text ends in 0, so
// "abc" against "ab" gives 'C'. NULL sorts before any text and equals NULL.
TEST(NlsSingleByte, StriCmpComparesUpperCasedBytes) {
  const CompareCase cases[] = {
      {"abc", "ABD", 'C' - 'D'}, {"ABC", "abc", 0},   {"abc", "ab", 'C'},      {"", "", 0},
      {"a_", "aB", '_' - 'B'},   {nullptr, nullptr, 0}, {nullptr, "a", -1},    {"a", nullptr, 1},
      {"", "a", -'A'},
  };
  for (const CompareCase &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL"));
    EXPECT_EQ(psSBCSStriCmp(c.a, c.b), c.expected);
  }
}

using NlsSingleByteLocale = LocaleTest;

TEST_F(NlsSingleByteLocale, CaseConversionFollowsTheLocaleClasses) {
  char plain[] = "Abc-1z";
  EXPECT_STREQ(psSBCSStrUpper(plain), "ABC-1Z");
  EXPECT_STREQ(psSBCSStrLower(plain), "abc-1z");
  char empty[] = "";
  EXPECT_STREQ(psSBCSStrUpper(empty), "");
  EXPECT_EQ(psSBCSStrUpper(nullptr), nullptr);
  EXPECT_EQ(psSBCSStrLower(nullptr), nullptr);

  char accented[] = "caf\xE9";
  EXPECT_STREQ(psSBCSStrUpper(accented), "CAF\xE9");  // no letter in the C locale
  // The checks above need no installed locale, so they have run before a missing de_DE skips the
  // rest. Here 0xE9 is a letter whose upper case is 0xC9.
  USE_LOCALE("de_DE");
  EXPECT_STREQ(psSBCSStrUpper(accented), "CAF\xC9");
  EXPECT_STREQ(psSBCSStrLower(accented), "caf\xE9");
}

TEST_F(NlsSingleByteLocale, CharacterClassesMatchTheCLibrary) {
  USE_LOCALE("de_DE");
  // The whole unsigned byte range is covered; the upper half is where de_DE differs from the C
  // locale.
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // The C library may return any nonzero value for true, so it is reduced to 1 first; the
    // members themselves must return exactly 0 or 1.
    EXPECT_EQ(psSBCSIsAlpha(c), std::isalpha(c) != 0);
    EXPECT_EQ(psSBCSIsLower(c), std::islower(c) != 0);
    EXPECT_EQ(psSBCSIsUpper(c), std::isupper(c) != 0);
    EXPECT_EQ(psSBCSToLower(c), std::tolower(c));
    EXPECT_EQ(psSBCSToUpper(c), std::toupper(c));
    // psSBCSIsSpace takes a pointer to text rather than a character code. For c = 0 the text is
    // empty and is not a space.
    char text[2] = {static_cast<char>(c), '\0'};
    EXPECT_EQ(psSBCSIsSpace(text), std::isspace(c) != 0);
  }
  EXPECT_EQ(psSBCSIsSpace(nullptr), 0);
}

TEST(NlsSingleByte, SearchesAndSteps) {
  const char text[] = "a/b/";
  EXPECT_EQ(psSBCSStrChr(text, '/'), text + 1);
  EXPECT_EQ(psSBCSStrrChr(text, '/'), text + 3);
  EXPECT_EQ(psSBCSStrChr(text, 'z'), nullptr);
  // Looking for the NUL in an empty text finds nothing, unlike strchr; class 4 exchanges the
  // searches for this case.
  EXPECT_EQ(psSBCSStrChr("", '\0'), nullptr);
  EXPECT_EQ(psSBCSStrChr(nullptr, 'a'), nullptr);
  EXPECT_EQ(psSBCSStrrChr(nullptr, 'a'), nullptr);

  EXPECT_EQ(psSBCSCharAdv(text), text + 1);
  // text + 4 is the terminator, and stepping forward from it stays there, so a loop cannot run
  // past the end.
  EXPECT_EQ(psSBCSCharAdv(text + 4), text + 4);
  EXPECT_EQ(psSBCSCharAdv(nullptr), nullptr);
  EXPECT_EQ(psSBCSCharBack(text, text + 2), text + 1);
  // Stepping back from the start stays at the start in the same way.
  EXPECT_EQ(psSBCSCharBack(text, text), text);
  EXPECT_EQ(psSBCSCharBack(nullptr, text), nullptr);
  EXPECT_EQ(psSBCSCharBack(text, nullptr), nullptr);

  EXPECT_EQ(psSBCSStrIsEmpty(nullptr), 1);
  EXPECT_EQ(psSBCSStrIsEmpty(""), 1);
  EXPECT_EQ(psSBCSStrIsEmpty(" "), 0);
}

TEST(NlsSingleByte, DupCopiesThroughTheAllocator) {
  EXPECT_EQ(psSBCSStrDup(nullptr), nullptr);
  char *copy = psSBCSStrDup("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  // The copy belongs to the caller and must be returned through KVO_FREE, which matches the
  // allocator behind psSBCSStrDup.
  KVO_FREE(copy);
}

}  // namespace
