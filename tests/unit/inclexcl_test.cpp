/*
 * Feeds include and exclude statements to the option validator and checks the linked lists they
 * leave behind, the return codes and the compiled patterns. The fixture first switches the options
 * object to the mode that accepts these statements. After that, statement() pushes one value in
 * and list() renders the file list from its head as text. New entries go to the head, so expected
 * lists read newest first.
 */
#include "inclexcl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvtypes.h"
#include "options_support.h"
#include "pattern.h"

namespace {

class InclExclTest : public OptionTest {
 protected:
  void SetUp() override {
    OptionTest::SetUp();
    ASSERT_EQ(optSetValidMode(obj_, VALID_INCLEXCL), 0);
  }
  // With set 0 the value is only checked and no entry is stored. The source is kept in the entry
  // and later decides which entries a free by type removes.
  int statement(const char *keyword, const std::string &value, uint8_t source = OPT_SOURCE_FILE, int set = 1) {
    return validate(keyword, value, set, source);
  }
  // The list from the head: "mode function pattern class source" per entry.
  std::vector<std::string> list() const {
    std::vector<std::string> out;
    for (const OptInclExcl *e = options()->fileInExList; e != nullptr; e = e->next) {
      std::string line = std::to_string(e->mode);
      line.append(" ").append(std::to_string(e->function)).append(" ").append(e->pattern).append(" ");
      // A null class prints as - and an empty one as '', which keeps two cases apart: excludes
      // have no class, while an include that names none has an empty one.
      if (e->mcName == nullptr)
        line.append("-");
      else
        line.append("'").append(e->mcName).append("'");
      out.push_back(line.append(" ").append(std::to_string(e->source)));
    }
    return out;
  }
  static int length(const OptDirExcl *e) {
    int n = 0;
    for (; e != nullptr; e = e->next) ++n;
    return n;
  }
  static bool matches(const OptInclExcl *e, const char *name) {
    mxSpecialChars chars;
    mxSetSpecialChars(MX_STYLE_UNIX, &chars);
    // Only 1 is a match; any other result counts as no match.
    return mxMatch(e->program, name, chars) == 1;
  }
};

}  // namespace

TEST_F(InclExclTest, NewestStatementComesFirst) {
  ASSERT_EQ(statement("EXCLUDE", "/a/*"), 0);
  ASSERT_EQ(statement("INCLUDE", "/a/b mgmt"), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"1 1 /a/b 'MGMT' 1", "2 1 /a/* - 1"}));
  EXPECT_EQ(obj_->privateData->hitInclExcl, 1);
  EXPECT_EQ(options()->fileInExList->lineNumber, 7);
  EXPECT_EQ(options()->fileInExList->next->lineNumber, 0);
}

TEST_F(InclExclTest, KeywordsGiveModeAndFunction) {
  struct Case {
    const char *keyword;
    int mode, function;
  } cases[] = {
      {"INCLUDE", 1, 1},          {"INCLUDE.FILE", 1, 1},          {"EXCLUDE", 2, 1},
      {"EXCLUDE.FILE", 2, 1},     {"EXCLUDE.BACKUP", 2, 3},        {"EXCLUDE.FILE.BACKUP", 2, 3},
      {"EXCLUDE.SPACEMGMT", 2, 4}, {"EXCLUDE.FILE.SPACEMGMT", 2, 4},
  };
  for (const Case &c : cases) {
    // The keyword is made part of the pattern because INCLUDE and INCLUDE.FILE both give mode 1,
    // function 1. With a shared pattern the second would be dropped as a duplicate and the head
    // would still be the earlier entry.
    ASSERT_EQ(statement(c.keyword, std::string("/p/") + c.keyword), 0) << c.keyword;
    EXPECT_EQ(options()->fileInExList->mode, c.mode) << c.keyword;
    EXPECT_EQ(options()->fileInExList->function, c.function) << c.keyword;
  }
}

TEST_F(InclExclTest, StoredProgramMatches) {
  ASSERT_EQ(statement("EXCLUDE", "*.o"), 0);
  const OptInclExcl *e = options()->fileInExList;
  EXPECT_TRUE(matches(e, "/a/b/c.o"));
  EXPECT_FALSE(matches(e, "/a/b/c.obj"));
  char shown[64];
  ASSERT_EQ(mxDisplayPattern(e->program, shown, sizeof shown), 0);
  // A pattern without a leading slash is compiled to match at any depth, while the entry keeps the
  // text as it was written.
  EXPECT_STREQ(shown, "/.../*.o");
  EXPECT_STREQ(e->pattern, "*.o");
}

TEST_F(InclExclTest, DuplicatesAreDropped) {
  ASSERT_EQ(statement("EXCLUDE", "/x"), 0);
  ASSERT_EQ(statement("EXCLUDE", "/x"), 0);
  // The function is part of an entry's identity, so the same pattern with function 3 instead of 1
  // is a new entry.
  ASSERT_EQ(statement("EXCLUDE.BACKUP", "/x"), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"2 3 /x - 1", "2 1 /x - 1"}));
}

TEST_F(InclExclTest, DuplicateIncludeKeepsTheFirstClass) {
  ASSERT_EQ(statement("INCLUDE", "/y first"), 0);
  ASSERT_EQ(statement("INCLUDE", "/z between"), 0);
  // The repeat succeeds but changes nothing: /y keeps its class FIRST, its source 1 and its place
  // behind /z.
  ASSERT_EQ(statement("INCLUDE", "/y second", OPT_SOURCE_SERVER), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"1 1 /z 'BETWEEN' 1", "1 1 /y 'FIRST' 1"}));
}

TEST_F(InclExclTest, ClassNamesAndQuotes) {
  ASSERT_EQ(statement("INCLUDE", "/Home/X"), 0);
  // Either kind of quote may enclose blanks. The class is folded to upper case, the pattern keeps
  // its case, and words after the class are ignored.
  ASSERT_EQ(statement("INCLUDE", "\"/with space/*\" 'lower class' trailing words"), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"1 1 /with space/* 'LOWER CLASS' 1", "1 1 /Home/X '' 1"}));
  EXPECT_EQ(statement("EXCLUDE", "\"/open"), RC_OPTION_QUOTE_ERROR);
  EXPECT_EQ(statement("INCLUDE", "/q \"open"), RC_OPTION_QUOTE_ERROR);
  // The two failed statements left no partial entry.
  EXPECT_EQ(list().size(), 2u);
}

TEST_F(InclExclTest, PatternErrors) {
  struct Case {
    std::string pattern;
    int rc;
  } cases[] = {
      {"/a/...", RC_OPTION_PATTERN_INCOMPLETE}, {"[", RC_OPTION_PATTERN_INCOMPLETE},
      {"/a/...b", 148},                         {"/a...b", 149},
      {std::string(1023, 'a'), 0},              {std::string(1024, 'a'), RC_OPTION_INVALID},
      {"/" + std::string(2040, 'a'), RC_OPTION_INVALID},
  };
  std::string manyClasses;
  // This makes 300 characters, well within the accepted text length of 1023, so the error comes
  // from the size of the compiled form.
  for (int i = 0; i < 100; ++i) manyClasses += "[a]";
  EXPECT_EQ(statement("EXCLUDE", manyClasses), RC_OPTION_PATTERN_TOO_LARGE);
  for (const Case &c : cases) EXPECT_EQ(statement("EXCLUDE", c.pattern), c.rc) << c.pattern.size();
  // Of all the patterns above only the one of 1023 characters was stored.
  EXPECT_EQ(list().size(), 1u);
  // A direct call does not pass the statement's length check, so an overlong pattern gives the
  // compile error here and not RC_OPTION_INVALID.
  EXPECT_EQ(optAddIncludeExcludeEntry(obj_, 1, ("/" + std::string(2100, 'a')).c_str(), 2, 1),
            RC_OPTION_PATTERN_TOO_LARGE);
  EXPECT_EQ(optAddDirExcludeEntry(obj_, "/a/..."), RC_OPTION_PATTERN_INCOMPLETE);
}

TEST_F(InclExclTest, CheckOnlyStoresNothing) {
  EXPECT_EQ(statement("EXCLUDE", "/a/...", OPT_SOURCE_FILE, 0), 0);  // not compiled
  EXPECT_EQ(statement("EXCLUDE", "/a", OPT_SOURCE_FILE, 0), 0);
  // Called directly with 0, the function still reports a bad pattern, unlike the statement above,
  // and stores nothing either way.
  EXPECT_EQ(optAddIncludeExcludeEntry(obj_, 0, "/a/...", 2, 1), RC_OPTION_PATTERN_INCOMPLETE);
  EXPECT_EQ(optAddIncludeExcludeEntry(obj_, 0, "/a", 2, 1), 0);
  EXPECT_TRUE(list().empty());
}

TEST_F(InclExclTest, NotAllowedInTheUserOptionsFile) {
  ASSERT_EQ(optSetValidMode(obj_, VALID_USER), 0);
  EXPECT_EQ(statement("INCLUDE", "/a"), RC_OPTION_INVALID);
  EXPECT_TRUE(list().empty());
}

TEST_F(InclExclTest, DirectoryAndFileSystemExcludes) {
  ASSERT_EQ(statement("EXCLUDE.DIR", "/tmp"), 0);
  // Directory excludes have a list of their own, which keeps a repeated pattern where the file
  // list would drop it.
  ASSERT_EQ(statement("EXCLUDE.DIR", "/tmp", OPT_SOURCE_SERVER), 0);
  EXPECT_EQ(length(options()->dirExList), 2);
  EXPECT_EQ(options()->dirExList->source, OPT_SOURCE_SERVER);
  EXPECT_EQ(options()->dirExList->pattern, nullptr);
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(optCheckFsExclude(obj_, "/home"), OPT_FS_NOT_EXCLUDED);
  ASSERT_EQ(statement("EXCLUDE.FS", "/mnt/*"), 0);
  EXPECT_EQ(optCheckFsExclude(obj_, "/mnt/cd"), 0);
  EXPECT_EQ(optCheckFsExclude(obj_, "/home"), OPT_FS_NOT_EXCLUDED);
  EXPECT_EQ(optCheckFsExclude(nullptr, "/home"), 0);
  EXPECT_EQ(obj_->optCheckFsExclude, &optCheckFsExclude);
}

TEST_F(InclExclTest, TypeFreeRemovesExactlyTheServerEntries) {
  ASSERT_EQ(statement("EXCLUDE", "/f1"), 0);
  ASSERT_EQ(statement("INCLUDE", "/f2 c"), 0);
  ASSERT_EQ(statement("EXCLUDE.DIR", "/d1"), 0);
  ASSERT_EQ(statement("EXCLUDE", "/s1", OPT_SOURCE_SERVER), 0);
  ASSERT_EQ(statement("EXCLUDE", "/s2", OPT_SOURCE_SERVER_FORCED), 0);
  ASSERT_EQ(statement("EXCLUDE.DIR", "/d2", OPT_SOURCE_SERVER), 0);
  ASSERT_EQ(statement("EXCLUDE.FS", "/fs", OPT_SOURCE_SERVER_FORCED), 0);
  // This file entry comes after the server's, so the free has to unlink entries from the middle of
  // the list and not just from its head.
  ASSERT_EQ(statement("EXCLUDE", "/f3"), 0);
  EXPECT_EQ(list().front(), "2 1 /f3 - 1");
  // The sources combine as a mask, so one call clears both server kinds from all three lists. The
  // survivors keep their order: /f3, /f2, /f1.
  EXPECT_EQ(obj_->optTypeFreeOptions(obj_, OPT_SOURCE_SERVER | OPT_SOURCE_SERVER_FORCED), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"2 1 /f3 - 1", "1 1 /f2 'C' 1", "2 1 /f1 - 1"}));
  EXPECT_EQ(length(options()->dirExList), 1);
  EXPECT_EQ(length(options()->fsExList), 0);
  EXPECT_EQ(optTypeFreeOptions(nullptr, 6), RC_BAD_PARAMETER);
}

TEST_F(InclExclTest, ServerStatementsAfterSignOnComeFirst) {
  ASSERT_EQ(statement("EXCLUDE", "/file"), 0);
  ASSERT_EQ(statement("INCLUDE", "/server", OPT_SOURCE_SERVER), 0);
  // The source has no say in the placing; the later statement is at the head.
  EXPECT_EQ(list().front(), "1 1 /server '' 2");
}

TEST_F(InclExclTest, EntriesAddedByOtherCode) {
  // AddIncludeExcludeEntry takes no options object, so the global must point to one during the
  // call. EXPECT, unlike ASSERT, lets the reset below run even after a failure.
  optionObjectP = obj_;
  EXPECT_EQ(AddIncludeExcludeEntry("/arch/*", INCL_EXCL_INCLUDE, INCL_EXCL_ARCHIVE), 0);
  optionObjectP = nullptr;
  EXPECT_EQ(optAddIncludeExcludeEntry(obj_, 1, "/hsm", INCL_EXCL_EXCLUDE, INCL_EXCL_SPACEMGMT_IMPLICIT), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"2 5 /hsm - 0", "1 2 /arch/* '' 0"}));
  // Entries added directly carry source 0 and leave this flag alone, whereas a statement sets it
  // to 1.
  EXPECT_EQ(obj_->privateData->hitInclExcl, 0);
}
