// File specifications: name joining, caches, copies, delimiters and case maps.
#include "filespec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "filelayer_support.h"
#include "mempool.h"
#include "support.h"
#include "trace.h"

namespace {


// Checks the file specification functions through gtest: how file space, hl and ll are joined into
// full names, when the cached joins stay valid, and who owns a copy's memory. Most tests build a
// specification from three parts, change it through a setter and compare both the strings and the
// validity flags. The specification comes back in a SpecPtr that frees it, so tests which delete
// by hand keep raw pointers instead. Later tests cover volume specifications, the process-wide
// cluster record, letter-case maps, failing allocations and the trace print. Those that touch
// process-wide state, such as the allocation hook or the trace target, put it back before they
// end.
SpecPtr makeSpec(const char *fs, const char *hl, const char *ll) { return SpecPtr(fmNewFileSpec(fs, hl, ll)); }

// Null names are stored as empty strings, not as null members, so callers can read fs, hl and ll
// without a null check.
TEST(FileSpecCreate, DefaultsAndNullNames) {
  SpecPtr spec = makeSpec(nullptr, nullptr, nullptr);
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->fs, "");
  EXPECT_STREQ(spec->hl, "");
  EXPECT_STREQ(spec->ll, "");
  EXPECT_STREQ(spec->aggregateName, "");
  EXPECT_STREQ(spec->volume, "");
  EXPECT_EQ(spec->dirDelimiter, '/');
  EXPECT_STREQ(spec->dirDelimiterText, "/");
  EXPECT_STREQ(spec->volDelimiter, "/");
  EXPECT_EQ(spec->srvDelimiter, '\\');
  // This starting value is what keeps fmSetDelimiters from changing anything until fmSetTsaType
  // stores another one; the ByNameSpace test below relies on it.
  EXPECT_EQ(spec->tsaType, 9);
  EXPECT_EQ(spec->nameSpace, 0u);
  EXPECT_EQ(spec->fsID, 0u);
}

// One row holds the three parts and the joins expected from them: fullName uses all three,
// fullPath leaves ll out, and nameIsRoot is the expected fnIsRoot.
struct NameCase {
  const char *fs, *hl, *ll, *fullName, *fullPath;
  uint32_t nameIsRoot;
};

class FullNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FullNames, JoinsTheParts) {
  const NameCase &c = GetParam();
  SpecPtr spec = makeSpec(c.fs, c.hl, c.ll);
  EXPECT_STREQ(fmGetFullName(spec.get()), c.fullName);
  // The flag is read after fmGetFullName, so the expected value describes the name just joined.
  EXPECT_EQ(spec->fnIsRoot, c.nameIsRoot);
  EXPECT_STREQ(fmGetFullPath(spec.get()), c.fullPath);
}

// With "/" as file space, "/etc" and "/passwd" give "/etc/passwd" and not "//etc/passwd". When hl
// and ll are both empty the file space itself is the name, and the root flag is 1.
INSTANTIATE_TEST_SUITE_P(
    Examples, FullNames,
    ::testing::Values(NameCase{"/home", "/user", "/a.txt", "/home/user/a.txt", "/home/user", 0},
                      NameCase{"/", "/etc", "/passwd", "/etc/passwd", "/etc", 0},
                      NameCase{"/", "", "/vmunix", "/vmunix", "/", 0},
                      NameCase{"/", "", "", "/", "/", 1},
                      NameCase{"/home", "", "/a", "/home/a", "/home", 0},
                      NameCase{"/home", "", "", "/home", "/home", 1}));

// The joins of the full name alone: a file-space part that is the
// delimiter by itself gives way to the names, other parts stay in front.
TEST(FullNameJoins, EveryBranchOfTheJoin) {
  // No delimiter is put in: "/" with "etc" and "/x" gives "etc/x". A name part that is just "/"
  // still counts as root, whether it is hl under "/" or ll under "/home", where the result keeps
  // its trailing delimiter, "/home/".
  const struct {
    const char *fs, *hl, *ll, *fullName;
    uint32_t nameIsRoot;
  } cases[] = {
      {"/", "/etc", "", "/etc", 0},       {"/", "/", "", "/", 1},         {"/", "etc", "/x", "etc/x", 0},
      {"", "/a", "/b", "/a/b", 0},        {"/home", "/u", "", "/home/u", 0}, {"/home", "", "/", "/home/", 1},
      {"/srv/data", "/d/e", "/f", "/srv/data/d/e/f", 0},
  };
  for (const auto &c : cases) {
    SpecPtr spec = makeSpec(c.fs, c.hl, c.ll);
    SCOPED_TRACE(std::string(c.fs) + "|" + c.hl + "|" + c.ll);
    EXPECT_STREQ(fmGetFullName(spec.get()), c.fullName);
    EXPECT_EQ(spec->fnIsRoot, c.nameIsRoot);
  }
}

// The full path does not contain ll, so a new file name leaves the cached path valid, while a new
// path name makes both joins change.
TEST(FileSpecCache, FileNameChangeKeepsThePath) {
  SpecPtr spec = makeSpec("/home", "/user", "/a.txt");
  char *path = fmGetFullPath(spec.get());
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/user/a.txt");
  ASSERT_EQ(fmSetFileName(spec.get(), "/b.txt"), 0);
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/user/b.txt");
  EXPECT_EQ(spec->fullPathValid, 1u);
  // Comparing the pointers, not the text, shows that the path buffer from before the change is
  // still the one in use.
  EXPECT_EQ(fmGetFullPath(spec.get()), path);
  ASSERT_EQ(fmSetPathName(spec.get(), "/other"), 0);
  EXPECT_STREQ(fmGetFullPath(spec.get()), "/home/other");
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/other/b.txt");
}

// A name written over a kept piece: it goes into the piece while it fits
// with its terminator, into a piece of its own when not (or without a
// piece), and the full name follows it either way.
TEST(FileSpecCache, FileNameKeptInTheCallersPiece) {
  // The piece's size counts the terminator, so the longest name that fits has 7 bytes.
  constexpr size_t SIZE = 8;
  struct Case {
    const char *name;
    const char *ll;  // nullptr: the name itself
    bool withPiece;
    bool inPiece;
  } cases[] = {
      {"/b", nullptr, true, true},
      {"/abcdef", nullptr, true, true},     // SIZE - 1 bytes and the terminator
      {"/abcdefg", nullptr, true, false},   // SIZE bytes
      {"/abcdefgh", nullptr, true, false},
      {"/c", nullptr, false, false},
      {nullptr, "", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(none)");
    SpecPtr spec = makeSpec("/home", "/user", "/a.txt");
    EXPECT_STREQ(fmGetFullName(spec.get()), "/home/user/a.txt");
    // Sixteen '#' bytes: the first 8 are the piece offered to the setter, the last 8 a guard that
    // shows any write past the stated size.
    std::string fence(SIZE + 8, '#');
    // The piece is taken from the specification's own pool, so it lives as long as the
    // specification that may point ll at it, and needs no release of its own.
    char *piece = static_cast<char *>(mpAlloc(spec->pool, static_cast<int32_t>(fence.size())));
    ASSERT_NE(piece, nullptr);
    std::memcpy(piece, fence.data(), fence.size());
    // A null name gives an empty ll that does not use the piece, even though one was offered.
    ASSERT_EQ(fmSetFileNameKept(spec.get(), c.withPiece ? piece : nullptr, SIZE, c.name), 0);
    const char *ll = c.ll != nullptr ? c.ll : c.name;
    EXPECT_STREQ(spec->ll, ll);
    EXPECT_EQ(spec->ll == piece, c.inPiece);
    EXPECT_EQ(std::string(fmGetFullName(spec.get())), std::string("/home/user") + ll);
    // Nothing is written past the piece's size; a name that does not fit
    // leaves the piece as it was.
    EXPECT_EQ(std::string(piece + SIZE, fence.size() - SIZE), fence.substr(SIZE));
    if (!c.inPiece) {
      EXPECT_EQ(std::string(piece, SIZE), fence.substr(0, SIZE));
    }
  }
  // Written over again: the piece holds the last name.
  SpecPtr spec = makeSpec("/home", "/user", "/a.txt");
  // The second name is shorter than the first, so its terminator has to cut off what "/first" left
  // behind; otherwise the full name would end in "/sirst".
  char *piece = static_cast<char *>(mpAlloc(spec->pool, SIZE));
  ASSERT_EQ(fmSetFileNameKept(spec.get(), piece, SIZE, "/first"), 0);
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/user/first");
  ASSERT_EQ(fmSetFileNameKept(spec.get(), piece, SIZE, "/s"), 0);
  EXPECT_EQ(spec->ll, piece);
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/user/s");
}

TEST(FileSpecCache, ConCatAppendsToThePart) {
  SpecPtr spec = makeSpec("/home", "/user", "/a");
  // Both caches are filled first, so that a join left stale by fmConCat would show up in the
  // comparisons below.
  fmGetFullName(spec.get());
  fmGetFullPath(spec.get());
  ASSERT_EQ(fmConCat(spec.get(), "/x", FM_PART_LL), 0);
  EXPECT_STREQ(spec->ll, "/a/x");
  EXPECT_EQ(spec->fullPathValid, 1u);
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/user/a/x");
  // Appending to hl affects both joins, unlike the append to ll above, which left the path valid.
  ASSERT_EQ(fmConCat(spec.get(), "/y", FM_PART_HL), 0);
  EXPECT_STREQ(fmGetFullPath(spec.get()), "/home/user/y");
  // Part 3 is accepted with 0 but appends nothing: the full name that follows holds no "/z".
  EXPECT_EQ(fmConCat(spec.get(), "/z", 3), 0);
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/user/y/a/x");
}

// The count cuts the text: 4 bytes of "/dir/rest" store "/dir". A null name gives the empty string
// whatever the count says.
TEST(FileSpecCache, CountedSettersTakeTheirLength) {
  SpecPtr spec = makeSpec("/home", "", "");
  ASSERT_EQ(fmzSetPathName(spec.get(), "/dir/rest", 4), 0);
  ASSERT_EQ(fmzSetFileName(spec.get(), nullptr, 5), 0);
  EXPECT_STREQ(spec->hl, "/dir");
  EXPECT_STREQ(spec->ll, "");
}

// The drive letter is stored in upper case at once but does not enter the name until the file
// space is marked local; then "D:" stands in place of "/data".
TEST(FileSpecDrive, LetterUpperCasedAndUsedWhenLocal) {
  SpecPtr spec = makeSpec("/data", "/x", "/y");
  fmSetDriveLetter(spec.get(), 'd');
  EXPECT_EQ(spec->driveLetter, 'D');
  EXPECT_STREQ(fmGetFullName(spec.get()), "/data/x/y");
  fmSetFsIsLocal(spec.get(), 1);
  // The call above cached the name without the drive, so the flag is cleared by hand to force a
  // new join.
  spec->fullNameValid = 0;
  EXPECT_STREQ(fmGetFullName(spec.get()), "D:/x/y");
}

// With the server type the path is server, '\', file space and hl. With the directory type the
// text "DIRECTORY:" takes the place of the file space, yet fmGetNTWFullName still puts "/vol" in.
TEST(FileSpecPath, TargetServiceTypesPrefixTheServer) {
  SpecPtr spec = makeSpec("/vol", "/dir", "/f");
  ASSERT_EQ(fmSetNTWServer(spec.get(), "SRV"), 0);
  fmSetTsaType(spec.get(), FM_TSA_SERVER);
  EXPECT_STREQ(fmGetFullPath(spec.get()), "SRV\\/vol/dir");
  fmSetTsaType(spec.get(), FM_TSA_DIRECTORY);
  // The type was changed after the path had been cached; clearing the flag makes the next call
  // join it again.
  spec->fullPathValid = 0;
  EXPECT_STREQ(fmGetFullPath(spec.get()), "SRV\\DIRECTORY:/dir");
  EXPECT_STREQ(fmGetNTWFullName(spec.get()), "SRV\\/vol/dir/f");
}

TEST(FileSpecCopy, CopyDiesWithItsSourceDuplicateDoesNot) {
  fileSpec_t *source = fmNewFileSpec("/home", "/user", "/a.txt");
  ASSERT_NE(source, nullptr);
  fmSetfsID(source, 7);
  fmGetFullName(source);
  // The size record tells the two kinds of copy apart: fmCopyFileSpec drops it, fmFileSpecDup
  // keeps it.
  source->sizeRecorded = 1;
  source->recordedSize = pkSet64(1, 2);
  // The copy lives in the source's pool, so it is not deleted separately and must not be used once
  // the source is gone. The duplicate has a pool of its own and needs its own fmDeleteFileSpec.
  fileSpec_t *copy = fmCopyFileSpec(source);
  fileSpec_t *dup = fmFileSpecDup(source);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(copy->pool, source->pool);
  EXPECT_NE(dup->pool, source->pool);
  EXPECT_EQ(copy->fsID, 7u);
  EXPECT_EQ(copy->fullNameValid, 1u);
  EXPECT_STREQ(copy->fullName, "/home/user/a.txt");
  EXPECT_EQ(copy->sizeRecorded, 0u);
  EXPECT_EQ(dup->sizeRecorded, 1u);
  EXPECT_EQ(dup->recordedSize.lo, 2u);
  // Copies own their strings: changing the copy leaves the source alone.
  ASSERT_EQ(fmSetFileName(copy, "/b"), 0);
  EXPECT_STREQ(source->ll, "/a.txt");
  // The pool number is saved now because the source cannot be read after it has been deleted.
  int sharedPool = source->pool;
  fmDeleteFileSpec(source);
  EXPECT_EQ(mpPoolEntryOf(sharedPool)->incSize, 0) << "the copy's pool went with its source";
  EXPECT_STREQ(fmGetFullName(dup), "/home/user/a.txt");
  EXPECT_EQ(dup->fsID, 7u);
  fmDeleteFileSpec(dup);
  EXPECT_EQ(fmCopyFileSpec(nullptr), nullptr);
  EXPECT_EQ(fmMPCopyFileSpec(MEMPOOL_INVALID, dup), nullptr);
}

// Every string of the source reaches the copy whole, each its own bytes:
// set, empty or missing (the empty string); a cached name only while it is
// valid. The scalars are taken over, the size record is not.
TEST(FileSpecCopy, CopiesEachStringAndOnlyValidCachedNames) {
  // Member pointers let one loop set and check every string in the table; a non-null valid marks
  // the three cached joins, whose text counts only while their flag is set.
  struct Field {
    char *fileSpec_t::*member;
    uint32_t fileSpec_t::*valid;  // a cached name's flag, else null
  };
  const Field fields[] = {
      {&fileSpec_t::aggregateName, nullptr}, {&fileSpec_t::fs, nullptr},
      {&fileSpec_t::hl, nullptr},            {&fileSpec_t::ll, nullptr},
      {&fileSpec_t::volume, nullptr},        {&fileSpec_t::serverName, nullptr},
      {&fileSpec_t::targetService, nullptr}, {&fileSpec_t::altPathName, nullptr},
      {&fileSpec_t::altFileName, nullptr},   {&fileSpec_t::newPathName, nullptr},
      {&fileSpec_t::newFileName, nullptr},   {&fileSpec_t::fullName, &fileSpec_t::fullNameValid},
      {&fileSpec_t::fullPath, &fileSpec_t::fullPathValid},
      {&fileSpec_t::ntwFullName, &fileSpec_t::ntwFullNameValid},
  };
  // Per field: its text in the source (null: missing) and, for a cached
  // name, whether it is valid.
  struct Case {
    const char *name;
    bool set;       // every field its own text
    bool missing;   // every field null instead
    // The value stored in the flags of the cached names; the other fields have no flag and ignore
    // it.
    bool valid;
  } cases[] = {
      {"every field set, cached names valid", true, false, true},
      {"every field set, cached names stale", true, false, false},
      {"every field empty", false, false, true},
      {"every field missing", false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SpecPtr source = makeSpec("/fs", "/dir", "/file");
    ASSERT_NE(source, nullptr);
    std::string texts[sizeof fields / sizeof fields[0]];
    for (size_t i = 0; i < std::size(fields); ++i) {
      // Each field gets its own letter and length, "/text-a" for the first and "/text-bb" for the
      // second, so a swapped or cut string cannot pass for the right one.
      texts[i] = c.set ? "/text-" + std::string(i + 1, static_cast<char>('a' + i)) : "";
      source.get()->*fields[i].member = c.missing ? nullptr : mpStrDup(source->pool, texts[i].c_str());
      if (fields[i].valid != nullptr) source.get()->*fields[i].valid = c.valid ? 1 : 0;
    }
    source->fsID = 9;
    source->tsaType = FM_TSA_DIRECTORY;
    source->longNameInfo = 4;
    source->sizeRecorded = 1;
    source->dottedName = 1;
    // A pool apart from the source's, so that the copy's strings have to be duplicated into it and
    // the whole copy can be dropped with one mpDestroy.
    int pool = mpCreate(1);
    ASSERT_NE(pool, MEMPOOL_INVALID);
    fileSpec_t *copy = fmMPCopyFileSpec(pool, source.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->pool, pool);
    for (size_t i = 0; i < std::size(fields); ++i) {
      // A stale join is expected as an empty string with its flag at 0, so the copy has to build
      // it anew when asked.
      bool cachedStale = fields[i].valid != nullptr && !c.valid;
      const char *copied = copy->*fields[i].member;
      ASSERT_NE(copied, nullptr) << "field " << i;
      EXPECT_STREQ(copied, cachedStale ? "" : texts[i].c_str()) << "field " << i;
      if (fields[i].valid != nullptr) {
        EXPECT_EQ(copy->*fields[i].valid, c.valid ? 1u : 0u) << "field " << i;
      }
      // Empty strings are left out of the sharing check; their storage is not pinned here.
      if (*copied != '\0') {
        EXPECT_NE(copied, source.get()->*fields[i].member) << "field " << i << " is shared";
      }
    }
    // Each string its own bytes: overwriting one leaves the others whole.
    if (c.set) {
      // All strings are overwritten before any is compared. The terminators are spared, so each
      // must still read as exactly its own length in 'z'; two overlapping strings would lose a
      // terminator or change length.
      for (size_t i = 0; i < std::size(fields); ++i)
        if (*(copy->*fields[i].member) != '\0') std::memset(copy->*fields[i].member, 'z', texts[i].size());
      for (size_t i = 0; i < std::size(fields); ++i) {
        bool cachedStale = fields[i].valid != nullptr && !c.valid;
        EXPECT_EQ(std::string(copy->*fields[i].member), cachedStale ? "" : std::string(texts[i].size(), 'z'))
            << "field " << i;
        EXPECT_STREQ(source.get()->*fields[i].member, texts[i].c_str()) << "source field " << i;
      }
    }
    EXPECT_EQ(copy->fsID, 9u);
    EXPECT_EQ(copy->tsaType, FM_TSA_DIRECTORY);
    EXPECT_EQ(copy->longNameInfo, 4u);
    EXPECT_EQ(copy->dirDelimiter, '/');
    EXPECT_STREQ(copy->dirDelimiterText, "/");
    EXPECT_EQ(copy->sizeRecorded, 0u);
    // Unlike the other scalars set above, dottedName is not taken over: it is 1 in the source and
    // 0 in the copy.
    EXPECT_EQ(copy->dottedName, 0u);
    EXPECT_EQ(copy->directoryCache, nullptr);
    mpDestroy(pool);
  }
}

// Whatever stands before the first dot is dropped and the parts after it are reversed, each
// keeping its leading dot: "x.a.b.c" becomes ".c.b.a". Text without a dot stays as it is, and null
// is accepted with 0. The work is done in the caller's buffer.
TEST(FileSpecNames, NDSReverse) {
  struct {
    const char *in, *out;
  } cases[] = {{"x.a.b.c", ".c.b.a"}, {".a", ".a"}, {"plain", "plain"}, {"", ""}, {"lead.only", ".only"}};
  for (auto &c : cases) {
    char buffer[32];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(fmNDSReverse(buffer), 0);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  EXPECT_EQ(fmNDSReverse(nullptr), 0);
}

// The last component of hl replaces ll, so the old "/old" is lost, and the full name cached
// beforehand must follow the change.
TEST(FileSpecNames, MoveHLtoLL) {
  SpecPtr spec = makeSpec("/home", "/user/docs", "/old");
  fmGetFullName(spec.get());
  ASSERT_EQ(fmMoveHLtoLL(spec.get()), 0);
  EXPECT_STREQ(spec->hl, "/user");
  EXPECT_STREQ(spec->ll, "/docs");
  EXPECT_STREQ(fmGetFullName(spec.get()), "/home/user/docs");
  // Without a delimiter in hl there is nothing to split off; the call still returns 0 and leaves
  // both parts alone.
  SpecPtr flat = makeSpec("/home", "nodelimiter", "/x");
  ASSERT_EQ(fmMoveHLtoLL(flat.get()), 0);
  EXPECT_STREQ(flat->hl, "nodelimiter");
  EXPECT_STREQ(flat->ll, "/x");
}

TEST(FileSpecNames, CountsAndPositions) {
  EXPECT_EQ(fmCountDelimiters("/a/b/c", '/'), 3);
  // The count is that of the delimiters to pass over: 1 skips the first and returns the text from
  // the second on. A count beyond the delimiters present gives an empty string, not null.
  EXPECT_STREQ(fmDirectoryAtCount("/a/b/c", 1, '/'), "/b/c");
  EXPECT_STREQ(fmDirectoryAtCount("/a/b/c", 0, '/'), "/a/b/c");
  EXPECT_STREQ(fmDirectoryAtCount("/a/b/c", 5, '/'), "");
  char text[] = "a:b:c";
  // The length limits the conversion to "a:b", so the colon at index 3 stays.
  EXPECT_EQ(fmConvertCharacter(text, 3, ':', '/'), 0);
  EXPECT_STREQ(text, "a/b:c");
}

TEST(FileSpecDelimiters, ByNameSpace) {
  SpecPtr spec = makeSpec("/vol", "\\dir:sub", ":\\file");
  fmSetDelimiters(spec.get(), FM_NAMESPACE_COLON);
  EXPECT_EQ(spec->dirDelimiter, '/') << "nothing changes without a target service";
  // Any change of delimiters needs this step first; the same call above had no effect while the
  // type held its default.
  fmSetTsaType(spec.get(), 0);
  fmSetDelimiters(spec.get(), FM_NAMESPACE_COLON);
  EXPECT_EQ(spec->dirDelimiter, ':');
  EXPECT_STREQ(spec->volDelimiter, "::");
  fmSetDelimiters(spec.get(), FM_NAMESPACE_DOTTED);
  EXPECT_EQ(spec->dirDelimiter, '.');
  EXPECT_EQ(spec->dottedName, 1u);
  fmSetNameSpace(spec.get(), FM_NAMESPACE_COLON);
  // After the change to the local name space hl and ll themselves read with '/': "\dir:sub" has
  // become "/dir/sub", and the pair ":\" in front of "file" a single '/'. The dotted mark is taken
  // back as well.
  fmSetDelimiters(spec.get(), FM_NAMESPACE_LOCAL);
  EXPECT_EQ(spec->dirDelimiter, '/');
  EXPECT_STREQ(spec->volDelimiter, ":");
  EXPECT_EQ(spec->dottedName, 0u);
  EXPECT_STREQ(spec->hl, "/dir/sub");
  EXPECT_STREQ(spec->ll, "/file");
}

// Each name changes places with its alternative. The null alternative file name was stored as an
// empty string, so that is what ll holds after the swap.
TEST(FileSpecAltName, SwapExchangesTheNames) {
  SpecPtr spec = makeSpec("/fs", "/hl", "/ll");
  ASSERT_EQ(fmSetAltPathName(spec.get(), "/althl"), 0);
  ASSERT_EQ(fmSetAltFileName(spec.get(), nullptr), 0);
  ASSERT_EQ(fmSwapAltName(spec.get()), 0);
  EXPECT_STREQ(spec->hl, "/althl");
  EXPECT_STREQ(spec->ll, "");
  EXPECT_STREQ(spec->altPathName, "/hl");
  EXPECT_STREQ(spec->altFileName, "/ll");
}

// The volume specification follows the same rule as the file one: the delimiters do not move until
// a type other than the default is set. It is held by a raw pointer here, hence the explicit
// delete at the end.
TEST(VolSpec, DefaultsAndSetters) {
  volSpec *spec = fmNewVolSpec("/home");
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->fs, "/home");
  EXPECT_STREQ(spec->volDelimiter, "/");
  EXPECT_EQ(spec->tsaType, 9);
  fmSetVolDriveLetter(spec, 'c');
  EXPECT_EQ(spec->driveLetter, 'C');
  fmSetVolDelimiters(spec, FM_NAMESPACE_COLON);
  EXPECT_EQ(spec->dirDelimiter, '/');
  fmSetVolTsaType(spec, 0);
  fmSetVolDelimiters(spec, FM_NAMESPACE_COLON);
  EXPECT_EQ(spec->dirDelimiter, ':');
  EXPECT_EQ(fmSetVolFileSpace(spec, "/other"), 0);
  EXPECT_STREQ(spec->fs, "/other");
  fmDeleteVolSpec(spec);
}

TEST(FileSubsystem, InitClearsTheRecord) {
  SetClusterEnabledFlag(1);
  // The name is written straight into the global record in upper case; GetClusterName hands it out
  // in lower case through the caller's buffer.
  std::strcpy(fileSubsystem.clusterName, "NODE");
  char name[FM_CLUSTER_NAME_SIZE];
  GetClusterName(name);
  EXPECT_STREQ(name, "node");
  EXPECT_EQ(IsClusterEnabled(), 1u);
  EXPECT_EQ(FileSubsystemInit(), 0);
  EXPECT_EQ(IsClusterEnabled(), 0u);
  EXPECT_EQ(IsClusterServerRunning(), 0u);
  EXPECT_EQ(FileSubsystemTerm(), 0);
}

// In these cases result is -1 for all lower case, 1 for all upper case and 0 for mixed case or no
// letters at all. The length is the number of map bytes used and firstByte the expected map[0].
struct CaseMapCase {
  const char *name;
  int result;
  int length;
  unsigned char firstByte;
};

class CaseMaps : public ::testing::TestWithParam<CaseMapCase> {};

// UpperCase changes the name in place and notes the old case in the map; MixCase must restore the
// exact text from those two alone. Characters that are not letters take no map bit, so "/1-2.3"
// leaves just the kind in the first byte.
TEST_P(CaseMaps, RoundTrip) {
  const CaseMapCase &c = GetParam();
  char name[64];
  std::strcpy(name, c.name);
  unsigned char map[16];
  // Starts at a value no case expects, so a length that was not written is noticed.
  int length = -1;
  EXPECT_EQ(UpperCase(name, map, &length), c.result);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(map[0], c.firstByte);
  std::string upper(c.name);
  for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(std::string(name), upper);
  MixCase(name, map);
  EXPECT_STREQ(name, c.name);
}

// ReadMe: kind 1 and letter bits 0,1,1,1,0,1 from bit 2 on: 1 | 0x08 | 0x10 | 0x20 | 0x80.
INSTANTIATE_TEST_SUITE_P(Names, CaseMaps,
                         ::testing::Values(CaseMapCase{"ReadMe", 0, 1, 0xB9}, CaseMapCase{"readme", -1, 1, 2},
                                           CaseMapCase{"README", 1, 1, 0}, CaseMapCase{"/1-2.3", 0, 1, 1},
                                           CaseMapCase{"aBcDeFgHiJ", 0, 2, 0x55},
                                           CaseMapCase{"x.Tar.gz", 0, 1, 0x01 | 0x04 | 0x10 | 0x20 | 0x40 | 0x80}));

// The kind takes the two low bits of byte 0, which leaves room for six letters there; ten letters
// therefore need a second byte.
TEST(CaseMapsMore, SecondByteHoldsLaterLetters) {
  char name[] = "aBcDeFgHiJ";
  unsigned char map[4];
  int length = 0;
  UpperCase(name, map, &length);
  // Letters 7 to 10 (g H i J) continue in byte 1 from bit 0: g and i are lower case.
  EXPECT_EQ(map[1], 0x05);
}

TEST(FileSpecMemory, SettersReport102WhenThePoolIsFull) {
  SpecPtr spec = makeSpec("/fs", "/hl", "/ll");
  std::string longName(8000, 'n');
  // The hook is not bound to one pool, so it has to be removed again before anything else
  // allocates.
  mpSetAllocFailHook([]() -> kvBool_t { return bTrue; });
  EXPECT_EQ(fmSetFileName(spec.get(), longName.c_str()), RC_NO_MEMORY);
  EXPECT_EQ(fmzSetPathName(spec.get(), longName.c_str(), 7000), RC_NO_MEMORY);
  EXPECT_EQ(fmSetAltFileName(spec.get(), longName.c_str()), RC_NO_MEMORY);
  EXPECT_EQ(fmConCat(spec.get(), longName.c_str(), FM_PART_HL), RC_NO_MEMORY);
  mpSetAllocFailHook(nullptr);
  // A setter that fails must leave the old name in place, so the specification stays usable after
  // the error.
  EXPECT_STREQ(spec->ll, "/ll");
  EXPECT_STREQ(spec->hl, "/hl");
}

// fmNewFileSpec does not return null when no pool is left; it ends the process with code 255. The
// loop that uses up the pools runs in the death test's child process, so the other tests keep
// theirs.
TEST(FileSpecDeathTest, NoPoolEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        while (mpCreate(FM_POOL_CHUNK_KB) != MEMPOOL_INVALID) {
        }
        fmNewFileSpec("/fs", "/hl", "/ll");
      },
      ::testing::ExitedWithCode(255), "");
}

TEST(FileSpecTrace, PrintsTheFields) {
  SpecPtr spec = makeSpec("/home", "/user", "/a.txt");
  fmSetfsID(spec.get(), 42);
  CapturedStream capture;
  traceTo(capture.stream());
  fmPrintFileSpec(spec.get());
  // The trace is detached from the captured stream before the text is read and the stream goes out
  // of scope.
  traceTo(nullptr);
  std::string text = capture.text();
  // Each line is searched for on its own, so neither the order of the fields nor further output is
  // fixed. An empty field such as volume still prints its label and padding.
  for (const char *line : {"FileSpec\n", "fsID          42\n", "fs            /home\n", "hl            /user\n",
                           "ll            /a.txt\n", "volume        \n", "tsaType       9\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

}  // namespace
