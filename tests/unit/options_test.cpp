/*
 * Checks the option tables, the option object that validates option lines, the error record and
 * the language table. The table tests walk the static arrays and prove the rules that lookup
 * relies on, such as unambiguous abbreviations and one row per id. The OptionTest cases get a new
 * object from SetUp and send it lines through validate(); a line passes keyword lookup, the
 * environment, file mode and kind filters and then its handler, and the test reads back the record
 * field, the source byte or the keyword buffer. Tests that need another kind, a caller's record or
 * failing allocations make their own objects. Process-wide pointers are set just for the calls
 * that need them and then cleared, because the fixture deletes its object afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mem.h"
#include "options.h"
#include "options_support.h"
#include "support.h"
#include "trace.h"

namespace {

// Testing for the end of a is enough: if b ends first, its terminating zero differs from a[n] and
// stops the loop. INCLEXCL and INCLUDE give 4. The comparison is case-sensitive.
size_t commonPrefix(const char *a, const char *b) {
  size_t n = 0;
  while (a[n] != '\0' && a[n] == b[n]) ++n;
  return n;
}

// The pointers lead into the static table, so they stay valid after the vector is returned. The
// end entry is included and takes part in the ambiguity check.
std::vector<const optSharedEntry *> keywordEntries() {
  std::vector<const optSharedEntry *> entries;
  for (const optSharedEntry &entry : optSharedOptionTable) entries.push_back(&entry);
  return entries;
}

// ---- The keyword table ----------------------------------------------------------

TEST(OptionKeywordTable, HoldsItsEntriesAndEndsWithTheEndEntry) {
  // OPT_SHARED_TABLE_ENTRIES counts the end entry too, so the last index is one less.
  const optSharedEntry &last = optSharedOptionTable[OPT_SHARED_TABLE_ENTRIES - 1];
  EXPECT_STREQ(last.keyword, "ZZZLASTENTRY");
  EXPECT_EQ(last.id, OPT_LAST_ENTRY);
  std::set<uint16_t> ids;
  for (const optSharedEntry &entry : optSharedOptionTable) {
    SCOPED_TRACE(entry.keyword);
    // A token matches when it is a prefix of the keyword with at least minLength letters. A
    // minimum of 0 would let an empty token match, and one above the keyword's length would make
    // the keyword unreachable.
    EXPECT_GE(entry.minLength, 1);
    EXPECT_LE(entry.minLength, std::strlen(entry.keyword));
    if (entry.id != OPT_LAST_ENTRY) {
      // Ids index per-object arrays such as sources and rowIndex, so a new keyword's id has to
      // stay in this range or the bounds here must move with it.
      EXPECT_GE(entry.id, 101);
      EXPECT_LE(entry.id, 440);
    }
    ids.insert(entry.id);
  }
  // PP and PRESERVEPATH share an id; the end entry has its own.
  EXPECT_EQ(ids.size(), OPT_SHARED_TABLE_ENTRIES - 1u);
}

TEST(OptionKeywordTable, NoTokenCanMatchTwoKeywords) {
  std::vector<const optSharedEntry *> entries = keywordEntries();
  for (size_t i = 0; i < entries.size(); ++i) {
    for (size_t j = i + 1; j < entries.size(); ++j) {
      size_t larger = std::max(entries[i]->minLength, entries[j]->minLength);
      EXPECT_LT(commonPrefix(entries[i]->keyword, entries[j]->keyword), larger)
          << entries[i]->keyword << " and " << entries[j]->keyword;
    }
  }
}

// The four exceptions are pinned to their exact places, and what remains must be sorted. A keyword
// added out of order therefore fails here.
TEST(OptionKeywordTable, IsAlphabeticalButForFourKeywords) {
  std::vector<std::string> keywords;
  for (const optSharedEntry &entry : optSharedOptionTable) keywords.push_back(entry.keyword);
  // A keyword that is missing gives the table's size as its position, which makes the place checks
  // below fail.
  auto at = [&](const char *keyword) {
    return std::find(keywords.begin(), keywords.end(), keyword) - keywords.begin();
  };
  EXPECT_EQ(at("ARCHSYMLINKASFILE"), at("FOLLOWSYMBOLIC") + 1);
  EXPECT_EQ(at("LARGECOMMBUFFERS"), at("LOGO") + 1);
  EXPECT_EQ(at("OPTFILE"), at("OPTIONFORMAT") + 1);
  // This is the place just before the end entry, after keywords such as VERBOSE that sort behind
  // it.
  EXPECT_EQ(at("USEUNICODEFILENAMES"), OPT_SHARED_TABLE_ENTRIES - 2);
  std::vector<std::string> rest;
  for (const std::string &keyword : keywords)
    if (keyword != "ARCHSYMLINKASFILE" && keyword != "LARGECOMMBUFFERS" && keyword != "OPTFILE" &&
        keyword != "USEUNICODEFILENAMES")
      rest.push_back(keyword);
  // The strict comparison also refuses a keyword that occurs twice. ZZZLASTENTRY needs no
  // exception because it sorts last anyway.
  for (size_t i = 1; i < rest.size(); ++i) EXPECT_LT(rest[i - 1], rest[i]);
}

// Comparing whole sets catches both directions: an option that lost its mark and one that gained
// it.
TEST(OptionKeywordTable, TheServerAdministersExactlyTheListedOptions) {
  const std::set<std::string> administered = {
      "BOOKS", "CHANGINGRETRIES", "COMPRESSALWAYS", "COMPRESSION", "DIRMC", "DOMAIN", "DOTDIRCHECK",
      "ARCHSYMLINKASFILE", "INCLEXCL", "KVOCDEFAULTCOMMAND", "MAXCMDRETRIES", "MEMORYEFFICIENTBACKUP",
      "NFSTIMEOUT", "POSTNSCHEDULECMD", "POSTSCHEDULECMD", "PRENSCHEDULECMD", "PRESCHEDULECMD",
      "QUERYSCHEDPERIOD", "QUIET", "RETRYPERIOD", "SCHEDMODE", "SCROLLLINES", "SCROLLPROMPT",
      "SLOWINCREMENTAL", "SUBDIR", "TAPEPROMPT", "TRACEFLAGS", "TRACEMAX", "TXNBYTELIMIT", "VERBOSE",
  };
  std::set<std::string> found;
  for (const optSharedEntry &entry : optSharedOptionTable) {
    // The next line takes a nonzero mark as set, so a stray value such as 2 would pass unnoticed
    // without this check.
    EXPECT_LE(entry.administered, 1u) << entry.keyword;
    if (entry.administered) found.insert(entry.keyword);
  }
  EXPECT_EQ(found, administered);
}

// An id of OPT_LAST_ENTRY in a case means that the token matches no keyword.
struct LookupCase {
  const char *token;
  uint16_t id;
};

// The cases sit on both sides of the minimum lengths. PASSWORDD has nine letters: it is no prefix
// of PASSWORDACCESS and is too short for PASSWORDDIR, so it matches nothing, although the shorter
// PASSWORDA is accepted. The end entry's own keyword gives the same answer as an unknown one, so
// callers need just one test for failure.
TEST(OptionKeywordLookup, MatchesByAbbreviation) {
  const LookupCase cases[] = {
      {"INCL", OPT_LAST_ENTRY},         // shorter than both INCLEXCL (5) and INCLUDE (7)
      {"INCLE", OPT_INCLEXCL},          // exactly the minimum
      {"INCLEXCL", OPT_INCLEXCL},
      {"INCLU", OPT_LAST_ENTRY},        // INCLUDE needs 7
      {"INCLUDE", OPT_INCLUDE},
      {"INCLUDE.F", OPT_INCLUDE_FILE},  // exactly INCLUDE.FILE's minimum, longer than INCLUDE
      {"INCLUDE.FI", OPT_INCLUDE_FILE},
      {"INCLUDE.FILES", OPT_LAST_ENTRY},  // longer than the keyword
      {"TCPP", OPT_TCPPORT},
      {"TCP", OPT_LAST_ENTRY},          // one letter short of every TCP keyword
      {"TCPPORT", OPT_TCPPORT},
      {"PASS", OPT_PASSWORD},
      {"PASSWORDA", OPT_PASSWORDACCESS},
      {"PASSWORDACCES", OPT_PASSWORDACCESS},
      {"PASSWORDD", OPT_LAST_ENTRY},    // PASSWORDDIR needs 11
      {"PASSWORDDI", OPT_LAST_ENTRY},
      {"PASSWORDDIR", OPT_PASSWORDDIR},
      {"POST", OPT_LAST_ENTRY},         // ambiguous between the two POST keywords
      {"POSTN", OPT_POSTNSCHEDULECMD},
      {"POSTS", OPT_POSTSCHEDULECMD},
      {"PP", OPT_PRESERVEPATH},
      {"PRESERVEPATH", OPT_PRESERVEPATH},
      {"PRESE", OPT_LAST_ENTRY},
      {"EXCLUDE.F", OPT_EXCLUDE_FILE},  // EXCLUDE.FS needs 10
      {"EXCLUDE.FI", OPT_EXCLUDE_FILE},
      {"EXCLUDE.FS", OPT_EXCLUDE_FS},
      {"EXCLUDE.FILE.B", OPT_EXCLUDE_FILE_BACKUP},
      {"EXCLUDE.FILE.", OPT_LAST_ENTRY},
      {"E2AOBJNAME", OPT_E2AOBJNAME},
      {"ALLOWWILDCARDC", OPT_LAST_ENTRY},
      {"ALLOWWILDCARDCH", OPT_ALLOWWILDCARDCH},
      {"tcpport", OPT_LAST_ENTRY},      // callers upper-case
      {"", OPT_LAST_ENTRY},
      {"NOSUCHOPTION", OPT_LAST_ENTRY},
      {"ZZZLASTENTRY", OPT_LAST_ENTRY},
  };
  // Each token is looked up through the free function and through the table object, which must
  // agree.
  optSharedTable *tab = new_optSharedTable();
  ASSERT_NE(tab, nullptr);
  for (const LookupCase &c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(optGetOptionId(c.token), c.id);
    EXPECT_EQ(tab->optSTStringToId(tab, c.token), c.id);
  }
  EXPECT_EQ(optGetOptionId(nullptr), OPT_LAST_ENTRY);
  delete_optSharedTable(tab);
}

// Covers the way back from an id to its keyword entry, including ids that have no keyword.
TEST(OptionKeywordLookup, EntriesById) {
  optSharedTable *tab = new_optSharedTable();
  ASSERT_NE(tab, nullptr);
  // PP has the same id, but a lookup by id yields the PRESERVEPATH entry with its minimum of 6.
  // That is why PP is no abbreviation for the id further down, although it is a valid token.
  EXPECT_STREQ(optSTGetKeyWord(tab, OPT_PRESERVEPATH), "PRESERVEPATH");
  EXPECT_EQ(optSTGetMinLen(tab, OPT_PRESERVEPATH), 6);
  // This id has a row in the option table but no keyword, so callers must be ready for a null
  // keyword and a length of 0.
  EXPECT_EQ(optSTGetKeyWord(tab, OPT_ROW_WITHOUT_KEYWORD), nullptr);
  EXPECT_EQ(optSTGetMinLen(tab, OPT_ROW_WITHOUT_KEYWORD), 0);
  // The end entry is treated as absent, like an id that no keyword uses.
  EXPECT_EQ(optSTGetEntry(tab, OPT_LAST_ENTRY), nullptr);
  EXPECT_EQ(optSTGetEntry(tab, 1200), nullptr);
  EXPECT_STREQ(optSTGetKeyWord(tab, OPT_TCPPORT), "TCPPORT");
  EXPECT_EQ(optSTGetAdministered(tab, OPT_TXNBYTELIMIT), 1u);
  EXPECT_EQ(optSTGetAdministered(tab, OPT_TCPPORT), 0u);
  EXPECT_EQ(optSTAbbrev(tab, "PRESERVE", OPT_PRESERVEPATH), 1);
  EXPECT_EQ(optSTAbbrev(tab, "PP", OPT_PRESERVEPATH), 0);  // the id's keyword is PRESERVEPATH
  EXPECT_EQ(optSTAbbrev(tab, "TCPS", OPT_TCPSERVERADDRESS), 1);
  EXPECT_EQ(optSTAbbrev(tab, "TCP", OPT_TCPSERVERADDRESS), 0);
  EXPECT_EQ(optSTAbbrev(tab, "ZZZLASTENTRY", OPT_LAST_ENTRY), 0);
  EXPECT_EQ(optSTAbbrev(tab, "X", OPT_ROW_WITHOUT_KEYWORD), 0);
  // The slot holds the free function itself, so both ways of calling it behave alike.
  EXPECT_EQ(tab->optSTGetKeyWord, optSTGetKeyWord);
  delete_optSharedTable(tab);
}

// ---- The option table ----------------------------------------------------------------

TEST(OptionTable, HasOneRowPerIdEndingWithTheEndRow) {
  EXPECT_EQ(optOptTableEntries, OPT_TABLE_ENTRIES);
  EXPECT_EQ(optionTable[OPT_TABLE_ENTRIES - 1].id, OPT_LAST_ENTRY);
  EXPECT_EQ(optionTable[OPT_TABLE_ENTRIES - 1].rule, ruleLast);
  std::set<uint16_t> rowIds;
  // insert() reports false in second when the id is already there, so a duplicate row is named by
  // its id.
  for (const optionTableEntry &row : optionTable) EXPECT_TRUE(rowIds.insert(row.id).second) << row.id;
  std::set<uint16_t> keywordIds;
  for (const optSharedEntry &entry : optSharedOptionTable) keywordIds.insert(entry.id);
  // The one row without a keyword has to be added by hand before the comparison. After that, equal
  // sets mean that no keyword lacks a row and no other row lacks a keyword.
  keywordIds.insert(OPT_ROW_WITHOUT_KEYWORD);
  EXPECT_EQ(rowIds, keywordIds);
}

TEST(OptionTable, EveryFieldLiesInsideTheRecordAndHoldsItsLongestValue) {
  for (const optionTableEntry &row : optionTable) {
    SCOPED_TRACE(row.id);
    EXPECT_NE(row.callback, nullptr);
    if (row.field == OPT_NO_FIELD) continue;
    // The check must come before the cast below: a small negative offset turned into size_t could
    // wrap back into range when the size is added. ASSERT ends the test at that point.
    ASSERT_GE(row.field, 0);
    // A row may give 0 as its array size, so at least one byte is counted for its field.
    EXPECT_LE(static_cast<size_t>(row.field) + std::max<int32_t>(row.arraySize, 1), sizeof(clientOptions));
    if (row.type != charType || row.arraySize == 0) continue;
    switch (row.rule) {
      case ruleNotNull: case ruleStringLength: case ruleQuotedStringLength:
      case ruleAbsolutePath: case ruleErrorLogName: case ruleOptionFile:
        // For these rules parm2 is the longest text accepted. It must be strictly smaller than the
        // array to leave room for the terminating zero: a limit of 64 needs at least 65 bytes.
        EXPECT_LT(row.parm2, row.arraySize);
        break;
      default:
        break;
    }
  }
}

// Ties table rows to record members by name, so a row that points at the wrong member is found
// even when its offset lies inside the record.
TEST(OptionTable, FieldsOfNamedOptionsAreTheirRecordFields) {
  struct FieldCase {
    uint16_t id;
    size_t offset;
    size_t size;
  } cases[] = {
      {OPT_PASSWORD, offsetof(clientOptions, curVerifier), sizeof(clientOptions::curVerifier)},
      {OPT_NODENAME, offsetof(clientOptions, machineName), sizeof(clientOptions::machineName)},
      {OPT_ERRORLOGNAME, offsetof(clientOptions, error_log), sizeof(clientOptions::error_log)},
      {OPT_SCHEDLOGNAME, offsetof(clientOptions, schedLogName), sizeof(clientOptions::schedLogName)},
      {OPT_OPTFILE, offsetof(clientOptions, optFileName), sizeof(clientOptions::optFileName)},
      {OPT_LANGUAGE, offsetof(clientOptions, language), sizeof(clientOptions::language)},
      {OPT_PASSWORDDIR, offsetof(clientOptions, kv_pw), sizeof(clientOptions::kv_pw)},
      {OPT_IPXSERVERADDRESS, offsetof(clientOptions, ipxServerAddress), sizeof(clientOptions::ipxServerAddress)},
      {OPT_TXNBYTELIMIT, offsetof(clientOptions, maxTxnByteLimit), sizeof(int32_t)},
      {OPT_TCPBUFFSIZE, offsetof(clientOptions, tcpBuffSize), sizeof(uint32_t)},
      {OPT_SCHEDRUNS, offsetof(clientOptions, scheduledRuns), sizeof(uint16_t)},
      {OPT_DIRMC, offsetof(clientOptions, dirMC.name), 0},
  };
  for (const FieldCase &c : cases) {
    SCOPED_TRACE(c.id);
    const optionTableEntry *row = nullptr;
    // There is no option object here and so no rowIndex; the table is searched directly. Ids are
    // unique, so going on after a match does no harm.
    for (const optionTableEntry &candidate : optionTable)
      if (candidate.id == c.id) row = &candidate;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(static_cast<size_t>(row->field), c.offset);
    // Only for charType rows does arraySize have to equal the size of the member, so the sizes
    // listed for numbers are not compared.
    if (row->type == charType) {
      EXPECT_EQ(static_cast<size_t>(row->arraySize), c.size);
    }
  }
}

// ---- The object ------------------------------------------------------------------------

TEST_F(OptionTest, StartsWithItsPrivateBlockAndOperations) {
  optPrivate *privateData = obj_->privateData;
  EXPECT_EQ(privateData->clitype, ctCLBackup);
  EXPECT_EQ(privateData->clientType, CLIENT_BACKUP);
  EXPECT_EQ(privateData->validMode, VALID_COMBINED);
  EXPECT_EQ(privateData->currentSource, OPT_SOURCE_NONE);
  // Two bits are set, the same pair that FileModesAcceptAnyFileBitOrAll checks by name as ENV_DGUX
  // and ENV_LARGEBUFFERS.
  EXPECT_EQ(privateData->environment, 0x4000010u);
  EXPECT_EQ(privateData->rowCount, 213);
  // The fixture passes no record, so the object made one itself and must free it on deletion. With
  // a caller's record this flag is 0.
  EXPECT_EQ(privateData->optionsAllocated, 1);
  EXPECT_EQ(options()->optionObject, obj_);
  EXPECT_EQ(row(OPT_LAST_ENTRY)->id, OPT_LAST_ENTRY);
  EXPECT_EQ(row(OPT_ROW_WITHOUT_KEYWORD)->id, OPT_ROW_WITHOUT_KEYWORD);
  // An id without a row has a null pointer in the index, so a row must be tested before it is
  // used.
  EXPECT_EQ(row(120), nullptr);
  // 42 slots between the table pointers and the private block; every one
  // but the empty slot holds its operation.
  const char *begin = reinterpret_cast<const char *>(&obj_->new_optionObject);
  const char *end = reinterpret_cast<const char *>(&obj_->privateData);
  // Anyone who adds or removes an operation slot has to change this count. The walk below also
  // relies on this stretch of the object holding nothing but pointers.
  EXPECT_EQ((end - begin) / static_cast<long>(sizeof(void *)), 42);
  for (const char *p = begin; p < end; p += sizeof(void *)) {
    void *slot;
    // Copying the bytes reads the slot without treating a function pointer as a void pointer
    // object.
    std::memcpy(&slot, p, sizeof slot);
    if (p != reinterpret_cast<const char *>(&obj_->unusedSlot)) {
      EXPECT_NE(slot, nullptr);
    } else {
      EXPECT_EQ(slot, nullptr);
    }
  }
  EXPECT_EQ(obj_->optValidateOption, optValidateOption);
  EXPECT_EQ(obj_->optSetOptionDefaults, optSetOptionDefaults);
  // Operations take the object as an explicit argument, even when they are called through the
  // object's own slot.
  EXPECT_EQ(obj_->optGetOptionP(obj_), options());
  EXPECT_EQ(obj_->optGetShTabP(obj_), obj_->sharedTable);
}

TEST(OptionObject, UsesTheCallersRecordAndLeavesItToTheCaller) {
  // The record starts zeroed, so the port 1500 seen below must have been put there by
  // new_optionObject, which fills in defaults for a caller's record too.
  clientOptions *record = static_cast<clientOptions *>(KVO_CALLOC(1, sizeof(clientOptions)));
  optionObject *obj = new_optionObject(ctGUIBackup, record);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->options, record);
  EXPECT_EQ(obj->privateData->optionsAllocated, 0);
  EXPECT_EQ(record->tcpPortNum, 1500);
  delete_optionObject(obj);
  EXPECT_EQ(record->tcpPortNum, 1500);  // still the caller's
  // The caller releases the record, with the counterpart of the call that made it, and only after
  // the object that points to it is gone.
  KVO_FREE(record);
}

// Kinds run from 0 to 8. Both neighbours of that range give a null object, and 8 itself still
// works.
TEST(OptionObject, RefusesAKindBeyondEight) {
  EXPECT_EQ(new_optionObject(static_cast<cliType_t>(9), nullptr), nullptr);
  EXPECT_EQ(new_optionObject(static_cast<cliType_t>(-1), nullptr), nullptr);
  optionObject *obj = new_optionObject(static_cast<cliType_t>(8), nullptr);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->privateData->clientType, CLIENT_DIAGENT);
  delete_optionObject(obj);
}

// The busy blocks of the tracked heap, counted from the heap check's dump.
long busyBlocks() {
  // A block may be listed under either of two markers, so both are counted. The search resumes one
  // character after each hit, which counts each occurrence once.
  std::string text = heapDump();
  long count = 0;
  for (const char *marker : {"Busy block at ", "Direct block at "})
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++count;
  return count;
}

// Number of allocations that may still succeed; the test sets it before each attempt.
int allocationsLeft;
// The old value is compared and then lowered. Starting from 2, the calls see 2, 1 and 0, so the
// third fails, and so do those after it because the count goes on below zero.
bool failAfterCount(size_t) { return allocationsLeft-- <= 0; }

// The k-th system allocation fails (with pass-through allocations each
// tracked block is one): whatever was made before is freed again.
TEST(OptionObject, NoMemoryLeavesNothingAllocated) {
  long before = busyBlocks();
  bool made = false;
  // Each round lets one more allocation succeed, so each point of failure is reached in turn until
  // an object is made. The limit of 10 keeps the loop finite, and has to grow if construction ever
  // needs that many allocations.
  for (int k = 0; k < 10 && !made; ++k) {
    SCOPED_TRACE(k);
    allocationsLeft = k;
    kvoSystemAllocFails = failAfterCount;
    optionObject *obj = new_optionObject(ctCLBackup, nullptr);
    // The hook comes off directly after the call, so the heap dump and the checks are not affected
    // by it.
    kvoSystemAllocFails = nullptr;
    made = obj != nullptr;
    if (!made) {
      EXPECT_EQ(busyBlocks(), before);
    }
    // In the failed rounds obj is null, so the delete function must accept null. In the last round
    // this frees the finished object, and the count must again be back where it began.
    delete_optionObject(obj);
    EXPECT_EQ(busyBlocks(), before);
  }
  // Without this, ten failed rounds would pass as success although no complete construction was
  // ever tested.
  EXPECT_TRUE(made);
}

TEST_F(OptionTest, ClientKindsSelectTheirBits) {
  // Indexed by kind. The bit is not simply 1 shifted by the kind: kinds 5 and 6 have 0x40 and
  // 0x20, the reverse of that order.
  const uint16_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x40, 0x20, 0x80, 0x100};
  for (int kind = 0; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(optSetClientType(obj_, static_cast<cliType_t>(kind)), 0);
    cliType_t back;
    ASSERT_EQ(optGetClientType(obj_, &back), 0);
    EXPECT_EQ(back, kind);
    EXPECT_EQ(obj_->privateData->clientType, bits[kind]);
  }
  EXPECT_EQ(optSetClientType(obj_, static_cast<cliType_t>(9)), RC_BAD_PARAMETER);
  // The refused kind 9 leaves the last accepted one, 8, in place.
  EXPECT_EQ(obj_->privateData->clitype, 8);
  EXPECT_EQ(optSetClientTypeAny(obj_), 0);
  EXPECT_EQ(obj_->privateData->clientType, CLIENT_ANY);
  EXPECT_EQ(optSetClientType(nullptr, ctCLBackup), RC_BAD_PARAMETER);
}

TEST_F(OptionTest, FileModesAcceptAnyFileBitOrAll) {
  struct ModeCase {
    uint8_t mode;
    int rc;
  } cases[] = {{VALID_USER, 0}, {VALID_SYSTEM | VALID_USER, 0}, {VALID_DFSINCLEXCL, 0}, {VALID_ANY, 0},
               {0, RC_BAD_PARAMETER}, {32, RC_BAD_PARAMETER}, {VALID_NO_FILE, RC_BAD_PARAMETER}};
  for (const ModeCase &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Starting each case from the same mode shows that a refused mode leaves the old one
    // untouched.
    ASSERT_EQ(optSetValidMode(obj_, VALID_COMBINED), 0);
    EXPECT_EQ(optSetValidMode(obj_, c.mode), c.rc);
    uint8_t mode;
    ASSERT_EQ(optGetValidMode(obj_, &mode), 0);
    EXPECT_EQ(mode, c.rc == 0 ? c.mode : static_cast<uint8_t>(VALID_COMBINED));
  }
  uint32_t environment;
  EXPECT_EQ(optGetEnvironmentType(obj_, &environment), 0);
  EXPECT_EQ(environment, static_cast<uint32_t>(ENV_DGUX | ENV_LARGEBUFFERS));
  EXPECT_EQ(optGetEnvironmentType(obj_, nullptr), RC_BAD_PARAMETER);
}

TEST_F(OptionTest, TheProcessWideObjectIsReachedThroughItsPointer) {
  // The fixture deletes obj_ in TearDown, so the pointer must be cleared before the test ends.
  // With no object set, the record lookup has to answer null.
  optionObjectP = obj_;
  EXPECT_EQ(optGetThreadOptionObjectP(), obj_);
  EXPECT_EQ(optGetThreadOptionP(), options());
  optionObjectP = nullptr;
  EXPECT_EQ(optGetThreadOptionP(), nullptr);
}

struct AddedEntry {
  int set;
  std::string pattern;
  int32_t mode, function;
};
// The recorder is a plain function called through a slot and cannot capture a local variable, so
// its results are kept here. Clear it before use.
std::vector<AddedEntry> addedEntries;

// Matches the signature of the slot it replaces. The pattern is copied into a string, so it can be
// checked after the call.
int recordAddedEntry(optionObject *, int set, const char *pattern, int32_t mode, int32_t function) {
  addedEntries.push_back({set, pattern, mode, function});
  return 0;
}

TEST_F(OptionTest, AddingAnIncludeExcludeEntryGoesToTheProcessWideObject) {
  // No process-wide object is set yet, so there is nothing to add the entry to.
  EXPECT_EQ(AddIncludeExcludeEntry("/tmp/*", INCL_EXCL_EXCLUDE, INCL_EXCL_ARCHIVE), RC_BAD_PARAMETER);
  optionObjectP = obj_;
  // Replacing the slot of this one object shows that the call goes through the object's operation
  // and not directly to a function.
  obj_->optAddIncludeExcludeEntry = recordAddedEntry;
  addedEntries.clear();
  EXPECT_EQ(AddIncludeExcludeEntry("/tmp/*", INCL_EXCL_EXCLUDE, INCL_EXCL_ARCHIVE), 0);
  // Cleared before the ASSERT below, which could leave the test early with the pointer still set.
  optionObjectP = nullptr;
  ASSERT_EQ(addedEntries.size(), 1u);
  EXPECT_EQ(addedEntries[0].set, 1);
  EXPECT_EQ(addedEntries[0].pattern, "/tmp/*");
  EXPECT_EQ(addedEntries[0].mode, INCL_EXCL_EXCLUDE);
  EXPECT_EQ(addedEntries[0].function, INCL_EXCL_ARCHIVE);
}

TEST_F(OptionTest, TableEntriesAreFoundByKeyword) {
  const optionTableEntry *entry = optGetOptionTableEntryP(obj_, "TCPP");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->id, OPT_TCPPORT);
  EXPECT_EQ(optGetOptionTableEntryP(obj_, "NOSUCH"), nullptr);
  EXPECT_EQ(optGetOptionTableEntryP(nullptr, "TCPP"), nullptr);
}

// ---- optValidateOption: filters, results and sources ----------------------------------

struct FilterCase {
  const char *what;
  cliType_t kind;
  uint8_t mode;
  const char *keyword;
  const char *value;
  // A result of 0 together with stored being false means that the option was ignored without an
  // error.
  int rc;
  bool stored;  // a source byte was recorded
};

// The filters differ in their answer and run in a fixed order. An option for another environment
// is ignored with 0, even in the wrong file; then a file mode that does not fit gives
// RC_OPTION_INVALID; last, another client kind is ignored with 0. CHANGINGRETRIES for ctCLAdmin in
// the user file fails both mode and kind, and the error shows that mode is tested first.
TEST_F(OptionTest, OptionsAreFilteredByEnvironmentFileModeAndKind) {
  const FilterCase cases[] = {
      {"unknown keyword", ctCLBackup, VALID_COMBINED, "NOSUCHOPTION", "1", RC_OPTION_INVALID, false},
      {"option of another platform", ctCLBackup, VALID_COMBINED, "TCPNODELAY", "yes", 0, false},
      {"option of another build", ctCLBackup, VALID_SYSTEM, "NWBINDERY", "yes", 0, false},
      {"another platform in the include file", ctCLBackup, VALID_INCLEXCL, "SKIPNTPERMISSIONS", "yes", 0,
       false},
      {"system file only, in the user file", ctCLBackup, VALID_USER, "TCPSERVERADDRESS", "host", RC_OPTION_INVALID,
       false},
      {"system file only, in the system file", ctCLBackup, VALID_SYSTEM, "TCPSERVERADDRESS", "host", 0, true},
      {"include in the user file", ctCLBackup, VALID_USER, "INCLUDE", "/a", RC_OPTION_INVALID, false},
      {"compression in the include file", ctCLBackup, VALID_INCLEXCL, "COMPRESSION", "yes", RC_OPTION_INVALID,
       false},
      {"any file", ctCLBackup, VALID_INCLEXCL, "PASSWORD", "secret", 0, true},
      {"command line only", ctCLBackup, VALID_COMBINED, "PICK", "", RC_OPTION_INVALID, false},
      {"command line only, every mode", ctCLBackup, VALID_ANY, "FROMNODE", "other", RC_OPTION_INVALID, false},
      {"programming interface only", ctCLAPI, VALID_COMBINED, "E2AOBJNAME", "yes", RC_OPTION_INVALID, false},
      {"another kind", ctCLAdmin, VALID_COMBINED, "SCROLLLINES", "30", 0, false},
      {"another kind: space management", ctCLBackup, VALID_USER, "OPTIONFORMAT", "short", 0, false},
      {"the right kind", ctCLSpaceMGT, VALID_USER, "OPTIONFORMAT", "short", 0, true},
      {"mode filter before the kind filter", ctCLAdmin, VALID_USER, "CHANGINGRETRIES", "1", RC_OPTION_INVALID,
       false},
  };
  for (const FilterCase &c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case starts with source bytes of 0, so no case sees what an earlier
    // one stored.
    optionObject *obj = new_optionObject(c.kind, nullptr);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(optSetValidMode(obj, c.mode), 0);
    // Validation writes value tokens into the keyword buffer, so it gets a writable buffer of full
    // token size and not the literal.
    char keyword[OPT_TOKEN_SIZE] = {};
    std::strcpy(keyword, c.keyword);
    std::string rest = c.value;
    EXPECT_EQ(optValidateOption(obj, rest.data(), keyword, 1, 1, OPT_SOURCE_FILE), c.rc);
    uint16_t id = optGetOptionId(c.keyword);
    // An unknown keyword has no id of its own and therefore no source byte to check.
    if (id != OPT_LAST_ENTRY) {
      EXPECT_EQ(obj->privateData->sources[id], c.stored ? OPT_SOURCE_FILE : 0);
    }
    delete_optionObject(obj);
  }
}

TEST_F(OptionTest, IgnoredOptionsStoreNothing) {
  EXPECT_EQ(validate("TCPNODELAY", "yes"), 0);
  EXPECT_EQ(options()->tcpDelay, 0);
  EXPECT_EQ(sourceOf(OPT_TCPNODELAY), 0);
  setKind(ctCLAdmin);
  EXPECT_EQ(validate("SCROLLLINES", "30"), 0);
  // 20 is the default, still there because the option does not apply to ctCLAdmin.
  EXPECT_EQ(options()->ScrollLines, 20);
}

// The byte is a set of bits to which each successful store adds its source, so it tells which
// sources took part but not which came last. A refused value and a mere check with set 0 add
// nothing, and the number stays at 1700.
TEST_F(OptionTest, SourceBytesCollectWhereAValueCameFrom) {
  EXPECT_EQ(validate("TCPPORT", "1600", 1, OPT_SOURCE_FILE), 0);
  EXPECT_EQ(sourceOf(OPT_TCPPORT), OPT_SOURCE_FILE);
  EXPECT_EQ(validate("TCPPORT", "1700", 1, OPT_SOURCE_APPLICATION), 0);
  EXPECT_EQ(sourceOf(OPT_TCPPORT), OPT_SOURCE_FILE | OPT_SOURCE_APPLICATION);
  EXPECT_EQ(validate("TCPPORT", "1", 1, OPT_SOURCE_SERVER), RC_OPTION_INVALID);  // refused: not recorded
  EXPECT_EQ(validate("TCPPORT", "1800", 0, OPT_SOURCE_SERVER), 0);               // checked only
  EXPECT_EQ(sourceOf(OPT_TCPPORT), OPT_SOURCE_FILE | OPT_SOURCE_APPLICATION);
  EXPECT_EQ(options()->tcpPortNum, 1700);
  EXPECT_EQ(sourceOf(OPT_TCPSERVERADDRESS), 0);
  // Two keywords of one id share its byte.
  EXPECT_EQ(validate("PP", "", 1, OPT_SOURCE_EDITOR), RC_OPTION_INVALID);
  EXPECT_EQ(validate("SLOWINCREMENTAL", "yes", 1, OPT_SOURCE_SERVER_FORCED), 0);
  EXPECT_EQ(sourceOf(OPT_SLOWINCREMENTAL), OPT_SOURCE_SERVER_FORCED);
  EXPECT_EQ(sourceOf(OPT_MEMORYEFFICIENTBACKUP), 0);
}

// The handler reads the value into the buffer that held the keyword, without the surrounding
// blanks, and leaves it there also when it refuses the value. A caller that still needs the
// keyword must keep its own copy.
TEST_F(OptionTest, TheKeywordBufferEndsWithTheLastValueToken) {
  EXPECT_EQ(validate("TCPPORT", "  1600  "), 0);
  EXPECT_STREQ(lastToken(), "1600");
  EXPECT_EQ(validate("TCPPORT", "99"), RC_OPTION_INVALID);
  EXPECT_STREQ(lastToken(), "99");
}

TEST_F(OptionTest, APasswordNeverStaysInTheKeywordBuffer) {
  EXPECT_EQ(validate("PASSWORD", "secret"), 0);
  EXPECT_STREQ(options()->curVerifier, "SECRET");
  EXPECT_STREQ(lastToken(), "********");
  // One character over the limit of 64. The text is masked on this failing path as well, so a
  // caller that reports the buffer does not show the password.
  EXPECT_EQ(validate("PASSWORD", std::string(65, 'x')), RC_OPTION_INVALID);
  EXPECT_STREQ(lastToken(), "********");
}

TEST_F(OptionTest, SpecialEntries) {
  // An option file cannot name another one from within a file. This has a result code of its own,
  // and the file name field stays empty.
  EXPECT_EQ(validate("OPTFILE", "/tmp/x.opt"), RC_OPTFILE_IN_FILE);
  EXPECT_EQ(validateIn(VALID_SYSTEM, "OPTFILE", "/tmp/x.opt"), RC_OPTFILE_IN_FILE);
  EXPECT_STREQ(options()->optFileName, "");
  EXPECT_EQ(validate("", "x"), RC_OPTION_INVALID);
  EXPECT_EQ(optValidateOption(nullptr, nullptr, nullptr, 0, 1, 1), RC_BAD_PARAMETER);
  char keyword[OPT_TOKEN_SIZE] = "TCPPORT";
  EXPECT_EQ(optValidateOption2(obj_, nullptr, keyword, 0, 1, 1, OPT_LAST_ENTRY), RC_BAD_PARAMETER);
  // An id outside the index, the end entry and an id without a row are refused alike as bad
  // parameters, before any handler runs.
  EXPECT_EQ(optValidateOption2(obj_, nullptr, keyword, 0, 1, 1, 1000), RC_BAD_PARAMETER);
  EXPECT_EQ(optValidateOption2(obj_, nullptr, keyword, 0, 1, 1, 120), RC_BAD_PARAMETER);  // no row
  EXPECT_EQ(optValidateOption(obj_, nullptr, keyword, 0, 1, 1), RC_OPTION_INVALID);       // no value
}

TEST_F(OptionTest, PreparsedNodeNamesAreNeverOverwritten) {
  EXPECT_EQ(validate("NODENAME", "first"), 0);
  // From here on NODENAME lines return 0 without being checked or stored, so even an invalid name
  // passes. Resetting the defaults spares the field too.
  ASSERT_EQ(optSetPreparsedNodename(obj_), 0);
  EXPECT_EQ(validate("NODENAME", "second"), 0);
  EXPECT_EQ(validate("NODENAME", "bad*name"), 0);  // not even looked at
  EXPECT_STREQ(options()->machineName, "FIRST");
  ASSERT_EQ(optSetOptionDefaults(obj_, 0), 0);
  EXPECT_STREQ(options()->machineName, "FIRST");
  // Another keyword of the same field is not covered.
  EXPECT_EQ(validate("MACHINENAME", "third"), 0);
  // The guard belongs to the keyword and not to the field: MACHINENAME writes the same machineName
  // and still replaces it.
  EXPECT_STREQ(options()->machineName, "THIRD");
  ASSERT_EQ(optSetPreparsedClusterNode(obj_), 0);
  EXPECT_EQ(validate("CLUSTERNODE", "yes"), 0);
  EXPECT_EQ(sourceOf(OPT_CLUSTERNODE), 0);
}

TEST_F(OptionTest, OptionLinesSplitTheirKeyword) {
  std::string line = "  TCPPORT   1666 ";
  EXPECT_EQ(optValidateOptionStr(obj_, line.data(), 1, OPT_SOURCE_APPLICATION), 0);
  EXPECT_EQ(options()->tcpPortNum, 1666);
  EXPECT_EQ(sourceOf(OPT_TCPPORT), OPT_SOURCE_APPLICATION);
  // Ten characters more than the token buffer holds; such a word must be refused and not cut to
  // something that might match.
  std::string longWord(OPT_TOKEN_SIZE + 10, 'T');
  EXPECT_EQ(optValidateOptionStr(obj_, longWord.data(), 1, 1), RC_OPTION_INVALID);
  // A line of blanks contains no keyword, which is an invalid option, whereas a null line is a bad
  // parameter.
  std::string empty = "   ";
  EXPECT_EQ(optValidateOptionStr(obj_, empty.data(), 1, 1), RC_OPTION_INVALID);
  EXPECT_EQ(optValidateOptionStr(obj_, nullptr, 1, 1), RC_BAD_PARAMETER);
}

// The any-option call takes lines whatever file mode or client kind they belong to, but the
// environment filter, value checks and the ban on command-line options still hold.
TEST_F(OptionTest, AnyOptionLinesLiftModeAndKindForTheCallOnly) {
  struct AnyCase {
    const char *line;
    int rc;
  } cases[] = {
      {"E2AOBJNAME yes", 0},          // no file mode, programming-interface kind
      {"TCPSERVERADDRESS host", 0},   // system file only
      {"TCPPORT 5", RC_OPTION_INVALID},
      {"PICK", RC_OPTION_INVALID},    // command line only: no mode at all
      {"TCPNODELAY yes", 0},          // the environment still filters
  };
  // In this mode TCPSERVERADDRESS is normally refused, so its success below shows that the mode
  // was really lifted.
  ASSERT_EQ(optSetValidMode(obj_, VALID_USER), 0);
  for (const AnyCase &c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    EXPECT_EQ(optValidateAnyOptionStr(obj_, line.data(), 1, OPT_SOURCE_SERVER), c.rc);
    // Mode and kind must be back after refused lines as well; otherwise one bad line would leave
    // the object open to options of other files and kinds.
    EXPECT_EQ(obj_->privateData->validMode, VALID_USER);
    EXPECT_EQ(obj_->privateData->clientType, CLIENT_BACKUP);
  }
  EXPECT_EQ(options()->e2aObjName, 1);
  EXPECT_EQ(sourceOf(OPT_E2AOBJNAME), OPT_SOURCE_SERVER);
  EXPECT_STREQ(options()->tcpServerAddr, "HOST");
  EXPECT_EQ(options()->tcpDelay, 0);
}

TEST_F(OptionTest, TheVerifierIsUpperCasedAndCut) {
  // The text is upper-cased in the caller's own buffer, so it has to be a writable array.
  char password[] = "mySecret";
  EXPECT_EQ(optSetVerifier(obj_, password), 0);
  EXPECT_STREQ(password, "MYSECRET");
  EXPECT_STREQ(options()->curVerifier, "MYSECRET");
  std::string longPassword(100, 'a');
  EXPECT_EQ(optSetVerifier(obj_, longPassword.data()), 0);
  // Of the 100 characters 64 are kept. A PASSWORD line that is too long is refused instead of cut,
  // so the two ways in differ.
  EXPECT_EQ(std::string(options()->curVerifier), std::string(64, 'A'));
  EXPECT_EQ(optSetVerifier(obj_, nullptr), RC_BAD_PARAMETER);
}

// ---- The error record ---------------------------------------------------------------

TEST(OptionErrorRecord, IsMadeClearAndResetKeepsItsOperations) {
  optError *err = new_optError();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->lineNumber, 0);
  EXPECT_STREQ(err->token, "");
  EXPECT_EQ(err->optErrorReset, optErrorReset);
  err->rc = 400;
  std::strcpy(err->fileName, "kvo.opt");
  err->optErrorReset(err);
  EXPECT_EQ(err->rc, 0);
  EXPECT_STREQ(err->fileName, "");
  // Reset clears the data but must leave the function pointers, or the calls through err that
  // follow would have nothing to call.
  EXPECT_EQ(err->delete_optError, delete_optError);
  // Has no result to check; it shows that a cleared record can be logged.
  err->optErrorLog(err);
  err->delete_optError(err);
}

// Masking depends on the keyword matching PASSWORD, abbreviations included, so PASSWORDACCESS
// keeps its value. All that follows the keyword is replaced by one blank and the asterisks, while
// leading blanks and letter case remain. A line without a value gets no asterisks.
TEST(OptionErrorRecord, APasswordLineIsRecordedWithoutItsValue) {
  struct LineCase {
    const char *line;
    const char *keyword;
    const char *recorded;
  } cases[] = {
      {"PASSWORD secret", "PASSWORD", "PASSWORD ********"},
      {"  passw   'my secret'  ", "PASSW", "  passw ********"},
      {"PASSWORD", "PASSWORD", "PASSWORD"},
      {"PASSWORDACCESS generate", "PASSWORDACCESS", "PASSWORDACCESS generate"},
      {"TCPPORT 1500", "TCPPORT", "TCPPORT 1500"},
  };
  optError *err = new_optError();
  ASSERT_NE(err, nullptr);
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.line);
    optErrorSetLine(err, 12, c.line, c.keyword);
    EXPECT_EQ(err->lineNumber, 12);
    EXPECT_STREQ(err->token, c.keyword);
    EXPECT_STREQ(err->lineText, c.recorded);
  }
  std::string longLine(3000, 'x');
  optErrorSetLine(err, 1, longLine.c_str(), longLine.c_str());
  // Both texts are cut to one less than their buffers, which leaves room for the terminating zero.
  EXPECT_EQ(std::strlen(err->lineText), sizeof err->lineText - 1);
  EXPECT_EQ(std::strlen(err->token), sizeof err->token - 1);
  delete_optError(err);
}

// ---- The language table ----------------------------------------------------------------

TEST(OptionLanguageTable, NamesGiveAbbreviations) {
  struct NameCase {
    const char *name;
    // When nonzero, an unknown or empty name yields ameng with a result of 0 instead of an error.
    int useDefault;
    int rc;
    const char *abbreviation;
  } cases[] = {
      {"german", 0, 0, "deu"},          {"GERMAN", 0, 0, "deu"},        {"bportuguese", 0, 0, "ptb"},
      {"ameng", 0, 0, "ameng"},         {"klingon", 0, RC_OPTION_INVALID, ""}, {"klingon", 1, 0, "ameng"},
      {"germa", 0, RC_OPTION_INVALID, ""}, {"", 1, 0, "ameng"},
  };
  // Names match in either case but must be complete: germa is refused. An abbreviation such as
  // ameng is accepted as a name too.
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    char abbreviation[OPT_LANG_ABBREV_SIZE];
    // Filling the buffer without a terminating zero shows that the function writes a proper string
    // itself, an empty one when it refuses the name.
    std::memset(abbreviation, 'x', sizeof abbreviation);
    EXPECT_EQ(optLangToken2Abbrev(name.data(), abbreviation, c.useDefault), c.rc);
    EXPECT_STREQ(abbreviation, c.abbreviation);
  }
  char abbreviation[OPT_LANG_ABBREV_SIZE];
  EXPECT_EQ(optLangToken2Abbrev(nullptr, abbreviation, 1), RC_BAD_PARAMETER);
}

TEST(OptionLanguageTable, AbbreviationsGiveTheChoiceIndex) {
  struct AbbreviationCase {
    const char *abbreviation;
    int useDefault;
    int rc;
    int32_t index;
  } cases[] = {
      {"deu", 0, 0, 1}, {"PTB", 0, 0, 10}, {"ameng", 0, 0, 0}, {"kor", 1, 0, 9},
      {"xx", 0, RC_OPTION_INVALID, 0}, {"xx", 1, 0, 0},
  };
  for (const AbbreviationCase &c : cases) {
    SCOPED_TRACE(c.abbreviation);
    std::string abbreviation = c.abbreviation;
    // -1 is no valid choice, so an expected 0 proves that the index was written, even on refusal.
    int32_t index = -1;
    // The default is used just when the abbreviation is unknown: kor gives 9 although useDefault
    // is 1, while xx gives 0.
    EXPECT_EQ(optLangAbbrev2Radio(abbreviation.data(), &index, c.useDefault), c.rc);
    EXPECT_EQ(index, c.index);
  }
  EXPECT_EQ(optLangAbbrev2Radio(nullptr, nullptr, 1), RC_BAD_PARAMETER);
}

}  // namespace
