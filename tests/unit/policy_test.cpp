// The policy object: policy sets built in memory, their getters, the
// resolution of the option classes and the binding of files and directories.
#include "policy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fileio.h"
#include "mem.h"
#include "mempool.h"
#include "options.h"
#include "session.h"
#include "support.h"
#include "trace.h"

namespace {

// One value field serves both kinds of copy group: addGroups stores it in value4070 for a backup
// group and in value4080 for an archive group. With the mode defaulted, most tables need to state
// just an id and a value.
struct GroupSpec {
  uint32_t id;
  uint16_t value;  // item 4070 of a backup group, 4080 of an archive group
  uint8_t mode = PS_MODE_MODIFIED;
};

// An empty optional means the class gets no copy group of that kind, a case the binding and
// directory class tests depend on.
struct ClassSpec {
  const char *name;
  uint32_t id;
  std::optional<GroupSpec> backup;
  std::optional<GroupSpec> archive;
};

// Received in this order, so the class list holds them the other way round:
// NOBACKUP, ARCH, C1, STANDARD.
const std::vector<ClassSpec> standardClasses = {
    {"STANDARD", 1, GroupSpec{11, 30}, GroupSpec{21, 365}},
    {"C1", 2, GroupSpec{12, 30}, std::nullopt},
    {"ARCH", 3, std::nullopt, GroupSpec{23, 700}},
    {"NOBACKUP", 4, std::nullopt, std::nullopt},
};

// Each test gets a fresh option object and a policy object made from that object's client options,
// so include and exclude statements read through statement() are visible to the policy code. Class
// names in options and statements are resolved when a set is installed, so tests set their options
// first and call install() or installStandard() afterwards.
class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    // Trace is global to the process. It is saved and cleared here so that the messages a test
    // collects depend on just the classes messagesOf turns on, and TearDown puts the old switches
    // back.
    std::memcpy(savedTrace_, Trace, sizeof Trace);
    std::memset(Trace, 0, sizeof Trace);
    options_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(options_, nullptr);
    ASSERT_EQ(optSetValidMode(options_, VALID_INCLEXCL), 0);
    // This is the own node's name. OtherNodesSet relies on it: a set stored for "MYNODE" counts as
    // the own set, one stored for "OTHER" does not.
    std::strcpy(options_->options->machineName, "MYNODE");
    policy_ = new_PolicyObject(options_->options);
    ASSERT_NE(policy_, nullptr);
  }
  // Runs in the reverse order of SetUp: the policy object goes before the options it was made
  // from, and the memory pools go last, after both objects have been deleted.
  void TearDown() override {
    delete_PolicyObject(policy_);
    delete_optionObject(options_);
    std::memcpy(Trace, savedTrace_, sizeof Trace);
    mpDestroyAll();
  }

  // Returns void because the ASSERT macros need that. A failed assertion leaves just this helper,
  // and buildSet carries on with the next class.
  static void addGroups(pmPolicySetHeader *set, pmMgmtClass *mc, const ClassSpec &spec) {
    if (spec.backup) {
      pmBackupCopyGroup *group = nullptr;
      ASSERT_EQ(psqAddBCG(set, mc, &group), 0);
      group->id = spec.backup->id;
      group->value4070 = spec.backup->value;
      group->mode = spec.backup->mode;
    }
    if (spec.archive) {
      pmArchiveCopyGroup *group = nullptr;
      ASSERT_EQ(psqAddACG(set, mc, &group), 0);
      group->id = spec.archive->id;
      group->value4080 = spec.archive->value;
      group->mode = spec.archive->mode;
    }
  }

  // A set with the classes in received order.
  static pmPolicySetHeader *buildSet(const std::vector<ClassSpec> &classes, const char *defaultName,
                                     uint32_t defaultId = 1, uint32_t graceId = 9) {
    // The checks in this function are EXPECTs, since a function that returns a value cannot use
    // ASSERT. The caller owns the returned set until it hands it to install() or
    // psqStorePolicySet.
    pmPolicySetHeader *set = nullptr;
    EXPECT_EQ(psqNewPolicySet(&set), 0);
    // The default class name is stored without looking for it among the classes. That lets a test
    // ask for "MISSING" and see the mismatch come back from install().
    EXPECT_EQ(CpyStrItem(set, &set->defaultClassName, defaultName, static_cast<int>(std::strlen(defaultName)), 0), 0);
    // With the default arguments the id 1 is that of STANDARD, while 9 belongs to none of the
    // standard classes, so a lookup of 9 can be answered by the grace period record alone.
    set->defaultClassId = defaultId;
    set->graceClassId = graceId;
    for (const ClassSpec &spec : classes) {
      // New classes go to the head of the list. Later choices among equal candidates depend on
      // this, because the class received last is met first.
      pmMgmtClass *mc = psqAddMC(set);
      EXPECT_NE(mc, nullptr);
      EXPECT_EQ(psqSetMCName(set, mc, spec.name, static_cast<int>(std::strlen(spec.name)), 0), 0);
      mc->id = spec.id;
      addGroups(set, mc, spec);
    }
    return set;
  }

  // The result of psqFinishPolicySet is passed on as the last argument of the store. A code other
  // than 0 there makes the store return that code and keep no set, as SecondCopyGroupOfAClass
  // shows. After this call the set is no longer the test's to destroy, whether the install worked
  // or not.
  int install(pmPolicySetHeader *set, const char *node = nullptr, Sess_o *sess = nullptr) {
    return psqStorePolicySet(policy_, sess, node, set, psqFinishPolicySet(set));
  }
  int installStandard(Sess_o *sess = nullptr) { return install(buildSet(standardClasses, "STANDARD"), nullptr, sess); }

  int statement(const char *keyword, const std::string &value) {
    char token[64];
    std::strcpy(token, keyword);
    std::string rest = value;
    return optValidateOption(options_, rest.data(), token, 1, 1, OPT_SOURCE_FILE);
  }

  clientOptions *options() const { return options_->options; }

  // The repository messages traced under POLICY and CONFIG while run runs.
  template <typename Run>
  static std::vector<unsigned> messagesOf(Run run) {
    // The repository has to exist before run starts, so that the numbers 20301 to 20313 can be
    // found when they are traced. The result lists them in the order they were written, duplicates
    // included.
    MessageRepository messages{numberedMessages({{20301, 20313}})};
    CapturedStream trace;
    traceTo(trace.stream());
    Trace[TR_POLICY] = 1;
    Trace[TR_CONFIG] = 1;
    // A failed ASSERT inside run returns from the lambda alone, so the trace stream and both
    // switches are still reset below.
    run();
    traceTo(nullptr);
    Trace[TR_POLICY] = 0;
    Trace[TR_CONFIG] = 0;
    return messageNumbersIn(trace);
  }

  // A session whose options name the node MYNODE.
  struct Session {
    // The options are value-initialized, so apart from the node name the session starts from empty
    // settings.
    Session() : options(std::make_unique<clientOptions>()) {
      std::strcpy(options->machineName, "MYNODE");
      sess = new_SessionObject(options.get());
    }
    ~Session() {
      if (sess != nullptr) delete_SessionObject(sess);
    }
    // The session is built on the raw pointer to these options. The destructor body deletes the
    // session first, and the options are released after it as a member.
    std::unique_ptr<clientOptions> options;
    Sess_o *sess = nullptr;
  };
  // Takes an untyped pointer so that class references declared in different ways can all be
  // passed. The cast is unchecked: the argument must be null or point to a pmMgmtClass. "(none)"
  // lets the case tables write a missing class as text.
  static std::string nameOf(const void *mc) {
    return mc != nullptr ? static_cast<const pmMgmtClass *>(mc)->name : "(none)";
  }

  PolicyObject *policy_ = nullptr;
  optionObject *options_ = nullptr;

 private:
  // SetUp copies sizeof Trace bytes into this array, so its size has to keep step with that of
  // Trace.
  uint8_t savedTrace_[TRACE_CLASS_COUNT];
};

}  // namespace

TEST_F(PolicyTest, SlotsAndQuerySwitch) {
  // Pins the object to sixteen pointer-sized slots. Adding a field or a method slot changes this
  // number.
  EXPECT_EQ(sizeof(PolicyObject), 16 * sizeof(void *));
  EXPECT_EQ(policy_->psqGetMC, psqGetMC);
  EXPECT_EQ(policy_->psqPolicyObjectUpdate, psqPolicyObjectUpdate);
  ASSERT_EQ(installStandard(), 0);
  // Disabled, the query does nothing and keeps the set.
  policy_->psqDisableQuery(policy_);
  EXPECT_EQ(policy_->psqSendQuery(policy_, nullptr, nullptr), 0);
  EXPECT_NE(policy_->psqGetPolHdr(policy_, 0), nullptr);
  // Enabled, the query cannot fetch a set yet: it fails and the old set is gone.
  policy_->psqEnableQuery(policy_);
  EXPECT_EQ(policy_->psqSendQuery(policy_, nullptr, nullptr), RC_UNEXPECTED_ERROR);
  EXPECT_EQ(policy_->psqGetPolHdr(policy_, 0), nullptr);
}

// Without a set the single lookups give null, but the name list is still an allocated array. It
// holds just the terminating null pointer, and the caller has to free it as usual.
TEST_F(PolicyTest, GettersWithoutASet) {
  EXPECT_EQ(psqGetMC(policy_, nullptr, 0), nullptr);
  EXPECT_EQ(psqGetMC_N(policy_, 1, 0), nullptr);
  EXPECT_EQ(psqGetMCName(policy_, 1, 0), nullptr);
  char **names = psqGetMCList(policy_, 0);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names[0], nullptr);
  KVO_FREE(names);
}

TEST_F(PolicyTest, ClassesByName) {
  ASSERT_EQ(installStandard(), 0);
  pmPolicySetHeader *set = psqGetPolHdr(policy_, 0);
  ASSERT_NE(set, nullptr);
  // Four classes were received. The DEFAULT record checked below is extra and is not counted.
  EXPECT_EQ(set->classCount, 4);
  EXPECT_EQ(set->longestNameLength, 8);
  // Two classes carry a backup copy group and two an archive copy group, yet both fields are 1:
  // they are flags, not counts.
  EXPECT_EQ(set->backupGroupReceived, 1);
  EXPECT_EQ(set->archiveGroupReceived, 1);
  // DEFAULT is a record of its own, made from the class the set names as its default. It has the
  // id and the copy groups of STANDARD, but its next pointer is null because it is not linked into
  // the class list.
  pmMgmtClass *defaultMC = psqGetMC(policy_, "DEFAULT", 0);
  ASSERT_NE(defaultMC, nullptr);
  EXPECT_STREQ(defaultMC->name, "DEFAULT");
  EXPECT_EQ(defaultMC->id, 1u);
  EXPECT_EQ(defaultMC->next, nullptr);
  ASSERT_NE(defaultMC->backupGroup, nullptr);
  EXPECT_EQ(defaultMC->backupGroup->id, 11u);
  // An empty name and a null name both lead to the same DEFAULT record, not to a copy of it.
  EXPECT_EQ(psqGetMC(policy_, "", 0), defaultMC);
  EXPECT_EQ(psqGetMC(policy_, nullptr, 0), defaultMC);
  EXPECT_STREQ(psqGetMC(policy_, "C1", 0)->name, "C1");
  EXPECT_EQ(psqGetMC(policy_, "c1", 0), nullptr);  // names compare exactly
  EXPECT_EQ(psqGetMC(policy_, "NONE", 0), nullptr);
}

// Id 1 gives the record named DEFAULT although the class STANDARD has that id too. Id 9 matches
// the set's grace class id, and an id the set does not have gives a placeholder record instead of
// null.
TEST_F(PolicyTest, ClassesById) {
  ASSERT_EQ(installStandard(), 0);
  struct {
    uint32_t id;
    const char *record;
    const char *name;
  } cases[] = {
      {1, "DEFAULT", "DEFAULT"}, {9, "<Grace Period>", "<Grace Period>"},
      {2, "C1", "C1"},           {3, "ARCH", "ARCH"},
      {77, "<Unknown>", "<Unknown>"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(nameOf(psqGetMC_N(policy_, c.id, 0)), c.record) << c.id;
    EXPECT_STREQ(psqGetMCName(policy_, c.id, 0), c.name) << c.id;
  }
  // The placeholder has id 0 and does not take over the id that was asked for, while the grace
  // period record carries the id from the set.
  EXPECT_EQ(psqGetMC_N(policy_, 77, 0)->id, 0u);
  EXPECT_EQ(psqGetMC_N(policy_, 9, 0)->id, 9u);
}

TEST_F(PolicyTest, ClassListIsSorted) {
  ASSERT_EQ(installStandard(), 0);
  char **names = policy_->psqGetMCList(policy_, 0);
  ASSERT_NE(names, nullptr);
  std::vector<std::string> list;
  // The array ends with a null pointer. The names are copied into strings here because the array
  // is freed before they are compared.
  for (char **name = names; *name != nullptr; ++name) list.emplace_back(*name);
  KVO_FREE(names);
  // Neither the received order nor the list order shows up here. The default class is listed under
  // its real name, and there is no DEFAULT entry.
  EXPECT_EQ(list, (std::vector<std::string>{"ARCH", "C1", "NOBACKUP", "STANDARD"}));
}

// A class whose answer carried no name is left out of the name list.
TEST_F(PolicyTest, ClassListLeavesOutANamelessClass) {
  pmPolicySetHeader *set = buildSet(standardClasses, "STANDARD");
  // psqSetMCName is not called for this class, so its record has an id but no name. The install
  // below must still succeed.
  pmMgmtClass *nameless = psqAddMC(set);
  ASSERT_NE(nameless, nullptr);
  nameless->id = 42;
  ASSERT_EQ(install(set), 0);
  char **names = policy_->psqGetMCList(policy_, 0);
  ASSERT_NE(names, nullptr);
  std::vector<std::string> list;
  for (char **name = names; *name != nullptr; ++name) list.emplace_back(*name);
  KVO_FREE(names);
  EXPECT_EQ(list, (std::vector<std::string>{"ARCH", "C1", "NOBACKUP", "STANDARD"}));
}

TEST_F(PolicyTest, SetWithoutItsDefaultClassIsDropped) {
  // The default name matches none of the four classes, so no DEFAULT record can be made and the
  // whole set is refused.
  EXPECT_EQ(install(buildSet(standardClasses, "MISSING")), RC_POLICY_NO_DEFAULT_CLASS);
  EXPECT_EQ(psqGetPolHdr(policy_, 0), nullptr);
  EXPECT_EQ(psqGetMC(policy_, nullptr, 0), nullptr);
}

TEST_F(PolicyTest, SecondCopyGroupOfAClass) {
  // With a single class, set->classList is that class and it already has one group of each kind.
  pmPolicySetHeader *set = buildSet({{"STANDARD", 1, GroupSpec{11, 30}, GroupSpec{21, 365}}}, "STANDARD");
  pmBackupCopyGroup *backup = nullptr;
  pmArchiveCopyGroup *archive = nullptr;
  EXPECT_EQ(messagesOf([&] {
              EXPECT_EQ(psqAddBCG(set, set->classList, &backup), RC_POLICY_SECOND_BACKUP_GROUP);
              EXPECT_EQ(psqAddACG(set, set->classList, &archive), RC_POLICY_SECOND_ARCHIVE_GROUP);
            }),
            (std::vector<unsigned>{20308, 20309}));
  // A refused call leaves the caller's pointer as it was, and the group received first stays
  // attached.
  EXPECT_EQ(backup, nullptr);
  EXPECT_EQ(archive, nullptr);
  EXPECT_EQ(set->classList->backupGroup->id, 11u);
  // Storing with a code other than 0 hands the same code back and keeps nothing. The set is given
  // up by this call, so the test does not destroy it.
  EXPECT_EQ(psqStorePolicySet(policy_, nullptr, nullptr, set, RC_POLICY_SECOND_BACKUP_GROUP),
            RC_POLICY_SECOND_BACKUP_GROUP);
  EXPECT_EQ(psqGetPolHdr(policy_, 0), nullptr);
}

TEST_F(PolicyTest, TextsAreCopiedAndConvertedFromTheServersCodeSet) {
  pmPolicySetHeader *set = nullptr;
  ASSERT_EQ(psqNewPolicySet(&set), 0);
  const char ebcdic[] = {'\xC1', '\xC2', '\xF1', 'x'};  // "AB1" and a byte beyond the length
  char *text = nullptr;
  // Code set 22 selects the conversion from EBCDIC: C1 C2 F1 become A, B and 1. The source has no
  // terminator, so the length of 3 is what keeps the x out, and the copy gets its own terminator.
  ASSERT_EQ(CpyStrItem(set, &text, ebcdic, 3, 22), 0);
  EXPECT_STREQ(text, "AB1");
  // Code set 21 leaves the bytes as they are. The test frees neither text itself; it destroys the
  // set they were copied for.
  ASSERT_EQ(CpyStrItem(set, &text, "PLAIN", 5, 21), 0);
  EXPECT_STREQ(text, "PLAIN");
  psqDestroyPolicySet(set);
}

TEST_F(PolicyTest, OtherNodesSet) {
  Session session;
  ASSERT_EQ(installStandard(), 0);
  ASSERT_EQ(install(buildSet({{"OTHERCLASS", 5, GroupSpec{15, 1}, std::nullopt}}, "OTHERCLASS", 5), "OTHER",
                    session.sess),
            0);
  // The last argument of the getters chooses the set: 1 the other node's, 0 the own one. Both are
  // held side by side, so each class is found in its own set alone.
  EXPECT_EQ(nameOf(psqGetMC(policy_, "OTHERCLASS", 1)), "OTHERCLASS");
  EXPECT_EQ(psqGetMC(policy_, "OTHERCLASS", 0), nullptr);
  EXPECT_EQ(nameOf(psqGetMC(policy_, "C1", 0)), "C1");
  EXPECT_EQ(psqGetPolHdr(policy_, 1)->classCount, 1);
  // Another node's set leaves the option classes alone.
  EXPECT_EQ(nameOf(options()->dirMC.classP), "C1");
  // A set for the own node, named as NODENAME, drops the other node's set.
  ASSERT_EQ(install(buildSet(standardClasses, "STANDARD"), "MYNODE", session.sess), 0);
  // With the other node's set gone, asking for it falls back to the own set, hence the identical
  // pointer and the failed lookup of OTHERCLASS.
  EXPECT_EQ(psqGetPolHdr(policy_, 1), psqGetPolHdr(policy_, 0));
  EXPECT_EQ(psqGetMC(policy_, "OTHERCLASS", 1), nullptr);
}

TEST_F(PolicyTest, ReferencesByKind) {
  optMgmtClassRef ref{};
  // Kinds 6, 7 and 8 have a slot for an override reference. The kinds around them must be refused
  // by the setter and read as null by the getter. The object keeps the address of ref and does not
  // copy it.
  for (int kind = 0; kind <= 9; ++kind) {
    bool overrideKind = kind >= 6 && kind <= 8;
    EXPECT_EQ(psqSetOverRideMC(policy_, kind, &ref), overrideKind ? &ref : nullptr) << kind;
    EXPECT_EQ(psqGetOverRideMC(policy_, kind), overrideKind ? &ref : nullptr) << kind;
  }
  ASSERT_EQ(statement("INCLUDE", "/x/*"), 0);
  ASSERT_EQ(statement("EXCLUDE.DIR", "/y"), 0);
  // Each getter answers for a single kind: 1 for the include-exclude list, 2 for the excluded
  // directories. The other kind gives null even though both lists have entries.
  EXPECT_EQ(psqGetOptInclExcl(policy_, 1), options()->fileInExList);
  EXPECT_EQ(psqGetOptInclExcl(policy_, 2), nullptr);
  EXPECT_EQ(psqGetOptDirExcl(policy_, 2), options()->dirExList);
  EXPECT_EQ(psqGetOptDirExcl(policy_, 1), nullptr);
  // References, not copies: a statement added later is seen.
  ASSERT_EQ(statement("EXCLUDE.DIR", "/z"), 0);
  EXPECT_EQ(psqGetOptDirExcl(policy_, 2), options()->dirExList);
  // Updating with null options drops the list references and the override references alike.
  psqPolicyObjectUpdate(policy_, nullptr);
  EXPECT_EQ(psqGetOptDirExcl(policy_, 2), nullptr);
  EXPECT_EQ(psqGetOverRideMC(policy_, 7), nullptr);
}

TEST_F(PolicyTest, IncludeExcludeDecision) {
  // The class is written in lower case, yet it resolves to C1. psqGetMC itself compares exactly,
  // so the name must be upper-cased on the way.
  ASSERT_EQ(statement("INCLUDE", "/a/* c1"), 0);
  ASSERT_EQ(statement("EXCLUDE", "/a/*"), 0);
  ASSERT_EQ(statement("INCLUDE", "/b/* arch"), 0);
  ASSERT_EQ(statement("EXCLUDE.BACKUP", "/c/*"), 0);
  ASSERT_EQ(statement("EXCLUDE.SPACEMGMT", "/d/*"), 0);
  ASSERT_EQ(statement("EXCLUDE", "/e/*"), 0);
  options()->fileInExList->function = INCL_EXCL_SPACEMGMT_IMPLICIT;
  ASSERT_EQ(installStandard(), 0);
  struct {
    const char *name;
    int operation;
    int result;
    const char *mc;
  } cases[] = {
      {"/a/x", 0, PB_EXCLUDED, "(none)"},  // the exclude was read last
      {"/a/x", 3, PB_INCLUDED, "C1"},      // archives pass excludes over
      {"/a/x", 4, PB_EXCLUDED, "(none)"},
      {"/b/x", 0, PB_INCLUDED, "ARCH"},
      {"/c/x", 0, PB_EXCLUDED, "(none)"},  {"/c/x", 1, PB_EXCLUDED, "(none)"},
      {"/c/x", 2, PB_DEFAULT, "DEFAULT"},  {"/c/x", 7, PB_DEFAULT, "DEFAULT"},
      {"/d/x", 7, PB_EXCLUDED, "(none)"},  {"/d/x", 0, PB_DEFAULT, "DEFAULT"},
      {"/e/x", 7, PB_EXCLUDED_SPACE_MGMT, "(none)"}, {"/e/x", 1, PB_DEFAULT, "DEFAULT"},
      {"/f/x", 0, PB_DEFAULT, "DEFAULT"},
  };
  for (const auto &c : cases) {
    // A pointer that is neither null nor a real class shows that IncludeObj writes the result
    // itself, including the null for an excluded object.
    pmMgmtClass *mc = reinterpret_cast<pmMgmtClass *>(1);
    EXPECT_EQ(IncludeObj(policy_, c.name, &mc, c.operation, 0), c.result) << c.name << " " << c.operation;
    EXPECT_EQ(nameOf(mc), c.mc) << c.name << " " << c.operation;
  }
  // Objects of file-system kind 7 use their own list, empty here.
  pmMgmtClass *mc = nullptr;
  // The same name and operation were excluded through the ordinary list above, so PB_DEFAULT
  // proves that list was not consulted.
  EXPECT_EQ(IncludeObj(policy_, "/a/x", &mc, 0, PB_FS_KIND_DFS), PB_DEFAULT);
}

TEST_F(PolicyTest, StatementWithAnUnknownClassGetsTheDefault) {
  ASSERT_EQ(statement("INCLUDE", "/a/* nosuchclass"), 0);
  // An unknown class in a statement does not fail the install. It is traced as 20306 and the
  // statement gets DEFAULT, unlike an unknown ARCHMC or DIRMC name, which gives an error code.
  std::vector<unsigned> traced = messagesOf([&] { ASSERT_EQ(installStandard(), 0); });
  EXPECT_EQ(traced.back(), 20306u);
  EXPECT_EQ(nameOf(options()->fileInExList->mcP), "DEFAULT");
}

TEST_F(PolicyTest, FileBinding) {
  ASSERT_EQ(statement("INCLUDE", "/inc/* c1"), 0);
  ASSERT_EQ(statement("INCLUDE", "/arch/* arch"), 0);
  ASSERT_EQ(statement("EXCLUDE", "/exc/*"), 0);
  ASSERT_EQ(installStandard(), 0);
  // The bits tell how the class was found: 1 by an include statement, 2 by default, 0 when the
  // object is excluded. An excluded object still gets the DEFAULT record. Its ids stay untouched
  // for operations 0 and 7 but are filled in for operation 4. A class without the copy group
  // needed gives group id 0, not the old 88.
  struct {
    const char *name;
    int operation;
    int bits;
    const char *mc;
    uint32_t classId, groupId;
  } cases[] = {
      {"/inc/x", 0, 1, "C1", 2, 12},
      {"/other", 1, 2, "DEFAULT", 1, 11},
      {"/exc/x", 0, 0, "DEFAULT", 77, 88},  // ids left as they were
      {"/exc/x", 7, 0, "DEFAULT", 77, 88},
      {"/inc/x", 3, 1, "C1", 2, 0},         // C1 has no archive copy group
      {"/other", 4, 2, "DEFAULT", 1, 21},
      {"/exc/x", 4, 0, "DEFAULT", 1, 21},
      {"/arch/x", 0, 1, "ARCH", 3, 0},      // no backup copy group
      {"/arch/x", 3, 1, "ARCH", 3, 23},
      {"/inc/x", 7, 1, "C1", 2, 88},        // space management keeps the copy group id
  };
  for (const auto &c : cases) {
    Attrib attrib{};
    // The odd start values make an untouched field visible: 77 or 88 in the result means the
    // binding did not write it.
    attrib.classId = 77;
    attrib.copyGroupId = 88;
    // Old binding bits are set beforehand so that the excluded cases prove they are cleared. The
    // sparse flag shares the byte and must survive.
    attrib.flags = ATTRIB_FLAG_SPARSE | 0x07;
    pbFileBind(policy_, c.name, &attrib, c.operation);
    EXPECT_EQ(attrib.flags & ATTRIB_FLAG_BINDING_MASK, c.bits) << c.name << " " << c.operation;
    EXPECT_EQ(attrib.flags & ATTRIB_FLAG_SPARSE, ATTRIB_FLAG_SPARSE);
    EXPECT_EQ(nameOf(attrib.managementClass), c.mc) << c.name << " " << c.operation;
    EXPECT_EQ(attrib.classId, c.classId) << c.name << " " << c.operation;
    EXPECT_EQ(attrib.copyGroupId, c.groupId) << c.name << " " << c.operation;
  }
}

TEST_F(PolicyTest, ArchMCReplacesTheClassOfArchives) {
  ASSERT_EQ(statement("INCLUDE", "/inc/* c1"), 0);
  // The name has to be an allocated, writable string because installing the set upper-cases it in
  // place.
  options()->archMC.name = KVO_STRDUP("arch");
  ASSERT_EQ(installStandard(), 0);
  EXPECT_STREQ(options()->archMC.name, "ARCH");  // upper-cased in place
  Attrib attrib{};
  // The include statement names C1, but for an archive ARCHMC wins and the archive copy group 23
  // of ARCH is used. The backup binding below reuses the same Attrib and gets C1 again.
  pbFileBind(policy_, "/inc/x", &attrib, 3);
  EXPECT_EQ(nameOf(attrib.managementClass), "ARCH");
  EXPECT_EQ(attrib.copyGroupId, 23u);
  pbFileBind(policy_, "/inc/x", &attrib, 0);
  EXPECT_EQ(nameOf(attrib.managementClass), "C1");
  // The archive directory class follows ARCHMC.
  EXPECT_EQ(nameOf(options()->dirArchMC.classP), "ARCH");
  // The test releases the name it allocated and clears the pointer, so that deleting the options
  // in TearDown does not meet freed memory.
  KVO_FREE(options()->archMC.name);
  options()->archMC.name = nullptr;
}

TEST_F(PolicyTest, UnknownArchMCIsReportedAndTheRestResolved) {
  ASSERT_EQ(statement("INCLUDE", "/inc/* c1"), 0);
  options()->archMC.name = KVO_STRDUP("nosuch");
  // The error code is returned after the remaining names have been handled: the directory class
  // and the statement's class below are both set. An unknown DIRMC behaves differently and stops
  // at once.
  EXPECT_EQ(installStandard(), RC_POLICY_ARCHMC_UNKNOWN);
  EXPECT_EQ(options()->archMC.classP, nullptr);
  EXPECT_EQ(options()->dirArchMC.classP, nullptr);  // ARCHMC named no class
  EXPECT_EQ(nameOf(options()->dirMC.classP), "C1");
  EXPECT_EQ(nameOf(options()->fileInExList->mcP), "C1");
  KVO_FREE(options()->archMC.name);
  options()->archMC.name = nullptr;
}

TEST_F(PolicyTest, DirMCByName) {
  // The class is checked for a backup copy group after it is found. For "arch" the reference is
  // therefore already set to ARCH when the error is returned, while "nosuch" leaves it empty.
  struct {
    const char *name;
    int rc;
    const char *mc;
  } cases[] = {
      {"c1", 0, "C1"},
      {"default", 0, "DEFAULT"},
      {"nosuch", RC_POLICY_DIRMC_UNKNOWN, "(none)"},
      {"arch", RC_POLICY_DIRMC_NO_BACKUP_GROUP, "ARCH"},
  };
  for (const auto &c : cases) {
    // Each round adds a new statement at the head of the list. As it was never resolved before,
    // its class pointer tells whether this install got as far as the statements.
    ASSERT_EQ(statement("INCLUDE", std::string("/") + c.name + "/* c1"), 0);
    options()->dirMC.name = KVO_STRDUP(c.name);
    std::vector<unsigned> traced = messagesOf([&] { EXPECT_EQ(installStandard(), c.rc) << c.name; });
    EXPECT_EQ(traced.back(), c.rc != 0 ? 20305u : 20303u) << c.name;
    EXPECT_EQ(nameOf(options()->dirMC.classP), c.mc) << c.name;
    // Ending at once leaves the newest statement without its class.
    EXPECT_EQ(options()->fileInExList->mcP == nullptr, c.rc != 0) << c.name;
    KVO_FREE(options()->dirMC.name);
    options()->dirMC.name = nullptr;
  }
}

TEST_F(PolicyTest, DirectoryClassChosenWithoutDirMC) {
  // The list is walked from the class received last, and a later candidate must have a strictly
  // larger value4070 to win. In the first case C1 with 30 is met before STANDARD with 30 and
  // stays. In the second, 60 beats 30. A group with mode PS_MODE_ABSOLUTE loses even with 90
  // against 30 and is used when there is no other.
  struct {
    const char *what;
    std::vector<ClassSpec> classes;
    const char *mc;
  } cases[] = {
      {"equal values: the class received later stays", standardClasses, "C1"},
      {"the largest value",
       {{"STANDARD", 1, GroupSpec{11, 60}, std::nullopt}, {"C1", 2, GroupSpec{12, 30}, std::nullopt}},
       "STANDARD"},
      {"mode 2 is only the fallback",
       {{"STANDARD", 1, GroupSpec{11, 30}, std::nullopt}, {"ABS", 2, GroupSpec{12, 90, PS_MODE_ABSOLUTE}, std::nullopt}},
       "STANDARD"},
      {"the fallback without a choice",
       {{"STANDARD", 1, std::nullopt, std::nullopt}, {"ABS", 2, GroupSpec{12, 90, PS_MODE_ABSOLUTE}, std::nullopt}},
       "ABS"},
      {"no backup copy group at all", {{"STANDARD", 1, std::nullopt, GroupSpec{21, 1}}}, "(none)"},
  };
  for (const auto &c : cases) {
    // Each install chooses the directory class anew. The last case leaves none, and the binding
    // after the loop needs exactly that state, so it must remain last.
    ASSERT_EQ(install(buildSet(c.classes, "STANDARD")), 0) << c.what;
    EXPECT_EQ(nameOf(options()->dirMC.classP), c.mc) << c.what;
  }
  // Without a class a directory is bound to nothing and counts as excluded.
  Attrib attrib{};
  // Leftovers from an earlier binding: unlike the excluded file above, a directory without a class
  // has its ids set to 0.
  attrib.classId = 5;
  attrib.copyGroupId = 6;
  attrib.flags = 1;
  pbDirBind(policy_, &attrib, 1);
  EXPECT_EQ(attrib.flags & ATTRIB_FLAG_BINDING_MASK, 0);
  EXPECT_EQ(attrib.managementClass, nullptr);
  EXPECT_EQ(attrib.classId, 0u);
  EXPECT_EQ(attrib.copyGroupId, 0u);
  EXPECT_EQ(pbIsConsideredExcluded(&attrib, 1), 1);
}

TEST_F(PolicyTest, ArchiveDirectoryClassByTheServersFunctionMap) {
  Session session;
  Sess_o *sess = session.sess;
  ASSERT_NE(sess, nullptr);
  // The session's own policy object is not the one under test. The sets are stored in policy_, and
  // the session supplies the server's function map.
  EXPECT_NE(sess->sessGetPolicy(sess), nullptr);  // the session makes its own object
  unsigned char map[SESS_FUNC_MAP_SIZE] = {};
  // The list order is LONG2, SHORT2, SHORT, LONG, STANDARD. Taking the largest value starts with
  // LONG2 at 700, and LONG with 700 is not larger, so LONG2 stays. Taking the smallest finds
  // SHORT2 at 10, and SHORT with 10 does not replace it. STANDARD has no archive copy group, so
  // DEFAULT cannot be used.
  std::vector<ClassSpec> noDefaultArchive = {
      {"STANDARD", 1, GroupSpec{11, 30}, std::nullopt},
      {"LONG", 2, std::nullopt, GroupSpec{22, 700}},
      {"SHORT", 3, std::nullopt, GroupSpec{23, 10}},
      {"SHORT2", 4, std::nullopt, GroupSpec{24, 10}},
      {"LONG2", 5, std::nullopt, GroupSpec{25, 700}},
  };
  struct {
    bool bit9;
    const std::vector<ClassSpec> *classes;
    const char *mc;
  } cases[] = {
      {false, &standardClasses, "ARCH"},     // largest value
      {true, &standardClasses, "DEFAULT"},   // DEFAULT has an archive copy group
      {false, &noDefaultArchive, "LONG2"},   // the first class with one, then strictly larger
      {true, &noDefaultArchive, "SHORT2"},   // smallest; first of equals in the list
  };
  for (const auto &c : cases) {
    std::memset(map, 0, sizeof map);
    // Bit 9 lies in byte 9 / 8 = 1 at position 9 % 8 = 1, and 0x80 >> 1 is 0x40.
    if (c.bit9) map[1] = 0x40;  // bit 9, counted from the most significant bit
    // The map must be in the session before the install, because the archive directory class is
    // chosen while the set is stored.
    sess->sessCopyFuncMap(sess, map);
    ASSERT_EQ(install(buildSet(*c.classes, "STANDARD"), nullptr, sess), 0);
    EXPECT_EQ(nameOf(options()->dirArchMC.classP), c.mc) << c.bit9;
    Attrib attrib{};
    pbDirBind(policy_, &attrib, 3);
    EXPECT_EQ(nameOf(attrib.managementClass), c.mc);
    EXPECT_EQ(attrib.flags & ATTRIB_FLAG_BINDING_MASK, 2);
  }
}

TEST_F(PolicyTest, DirectoryBinding) {
  ASSERT_EQ(installStandard(), 0);
  // Operations 0, 2 and 7 use the directory class with its backup copy group, operations 3 and 4
  // the archive directory class with its archive copy group. The bits are 2 in all five cases, as
  // no include statement takes part.
  struct {
    int operation;
    const char *mc;
    uint32_t classId, groupId;
  } cases[] = {
      {0, "C1", 2, 12}, {2, "C1", 2, 12}, {7, "C1", 2, 12}, {3, "ARCH", 3, 23}, {4, "ARCH", 3, 23},
  };
  for (const auto &c : cases) {
    Attrib attrib{};
    pbDirBindWithName(policy_, "ignored", &attrib, c.operation);
    EXPECT_EQ(attrib.flags & ATTRIB_FLAG_BINDING_MASK, 2) << c.operation;
    EXPECT_EQ(nameOf(attrib.managementClass), c.mc) << c.operation;
    EXPECT_EQ(attrib.classId, c.classId) << c.operation;
    EXPECT_EQ(attrib.copyGroupId, c.groupId) << c.operation;
  }
}

TEST_F(PolicyTest, ConsideredExcluded) {
  ASSERT_EQ(installStandard(), 0);
  pmMgmtClass *withBoth = psqGetMC(policy_, "STANDARD", 0);
  pmMgmtClass *backupOnly = psqGetMC(policy_, "C1", 0);
  pmMgmtClass *archiveOnly = psqGetMC(policy_, "ARCH", 0);
  // For the backup operations 0 to 2, an object counts as excluded when its bits are 0 or 4, or
  // when its class has no backup copy group. With bits 1 or 2 a missing class does not exclude it.
  // Operation 3 ignores the bits and asks for an archive copy group, while operation 4 accepts a
  // class without one.
  struct {
    int bits;
    const pmMgmtClass *mc;
    int operation;
    int excluded;
  } cases[] = {
      {0, withBoth, 0, 1},      {4, withBoth, 2, 1},       {1, withBoth, 1, 0},
      {2, archiveOnly, 0, 1},   {2, nullptr, 0, 0},        {1, nullptr, 2, 0},
      {1, backupOnly, 3, 1},    {1, archiveOnly, 3, 0},    {0, withBoth, 3, 0},
      {1, backupOnly, 4, 0},    {0, nullptr, 7, 0},
  };
  for (const auto &c : cases) {
    Attrib attrib{};
    attrib.flags = static_cast<uint8_t>(c.bits);
    attrib.managementClass = c.mc;
    EXPECT_EQ(pbIsConsideredExcluded(&attrib, c.operation), c.excluded)
        << c.bits << " " << nameOf(c.mc) << " " << c.operation;
  }
}

TEST_F(PolicyTest, TraceOfTheSet) {
  // The classes are traced in list order: 20311 for each class, then 20312 if it has a backup copy
  // group and 20313 if it has an archive copy group. NOBACKUP gives 20311 alone, ARCH 20311 and
  // 20313, C1 20311 and 20312, and STANDARD all three.
  EXPECT_EQ(messagesOf([&] { ASSERT_EQ(installStandard(), 0); }),
            (std::vector<unsigned>{20301, 20310, 20311, 20311, 20313, 20311, 20312, 20311, 20312, 20313, 20303,
                                   20303}));
}

// ---- The answer's item area ------------------------------------------------------

namespace {

// Writes the most significant byte first: 2010 is 0x07DA, so two bytes give 07 DA. Higher bits
// that do not fit are dropped, and bytes must lie between 1 and 4 to keep the shift within 32
// bits.
std::string bigEndian(uint32_t value, int bytes) {
  std::string out;
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// One item: its 16-bit length (head included), its code and the data.
std::string item(uint16_t code, const std::string &data) {
  // For item(2010, "PSET") the length is 4 + 4 = 8, which gives 00 08 07 DA and the text. The data
  // may have at most 65531 bytes before the 16-bit length wraps. Items nest, since the result of
  // one call can be the data of another.
  return bigEndian(static_cast<uint32_t>(data.size() + 4), 2) + bigEndian(code, 2) + data;
}

int parse(pmPolicySetHeader *set, const std::string &area, uint8_t codeSet = 21) {
  return psqParsePolicyItems(set, reinterpret_cast<const unsigned char *>(area.data()),
                             static_cast<uint32_t>(area.size()), codeSet);
}

// The 16-bit values 1, 2, 3, 4 and 30 all differ, so a parser that stored one of them in a
// neighbouring field would be noticed.
const std::string backupGroupItem =
    item(4000, item(4010, "STANDARD") + item(4020, bigEndian(11, 4)) + item(4030, bigEndian(1, 2)) +
                   item(4040, bigEndian(2, 2)) + item(4050, bigEndian(3, 2)) + item(4060, bigEndian(4, 2)) +
                   item(4070, bigEndian(30, 2)) + item(4090, "\x02") + item(4100, "\x02") + item(4110, "DISKPOOL"));
const std::string archiveGroupItem =
    item(4001, item(4010, "STANDARD") + item(4020, bigEndian(21, 4)) + item(4030, bigEndian(5, 2)) +
                   item(4080, bigEndian(365, 2)) + item(4090, "\x01") + item(4100, "\x01") + item(4110, "ARCHPOOL"));

std::string answer() {
  // The year takes two bytes, 0x07E6 = 2022, followed by one byte each for the rest. The array
  // contains a zero byte, so the string below is made with an explicit length of 7.
  const char date[7] = {0x07, static_cast<char>(0xE6), 12, 21, 20, 15, 0};
  // The codes 2999 and 3999 are unknown to the parser. They stand between known items to show that
  // an unknown item is skipped by its length and that parsing goes on behind it.
  return item(2010, "PSET") + item(2020, "DOMAIN") + item(2030, std::string(date, 7)) + item(2040, "STANDARD") +
         item(2050, bigEndian(1, 4)) + item(2060, bigEndian(9, 4)) + item(2070, bigEndian(7, 2)) +
         item(2080, bigEndian(8, 2)) + item(2999, "ignored") +
         item(3000, item(3010, "STANDARD") + item(3020, bigEndian(1, 4)) + item(3030, "the default") +
                        item(3040, "\x03") + item(3050, bigEndian(50, 2)) + item(3060, "\x01") +
                        item(3070, "text") + item(3999, "ignored") + backupGroupItem + archiveGroupItem) +
         item(3000, item(3010, "LONGERNAME") + item(3020, bigEndian(2, 4)));
}

}  // namespace

TEST_F(PolicyTest, AnswerItemsBuildTheSet) {
  pmPolicySetHeader *set = nullptr;
  ASSERT_EQ(psqNewPolicySet(&set), 0);
  ASSERT_EQ(parse(set, answer()), 0);
  EXPECT_STREQ(set->name2010, "PSET");
  EXPECT_STREQ(set->name2020, "DOMAIN");
  EXPECT_EQ(set->date.month, 12);
  EXPECT_EQ(set->defaultClassId, 1u);
  EXPECT_EQ(set->graceClassId, 9u);
  EXPECT_EQ(set->value2070, 7);
  EXPECT_EQ(set->value2080, 8);
  EXPECT_EQ(set->classCount, 2);
  // The longest name is LONGERNAME with 10 characters, from the second class, so the maximum is
  // kept across all classes.
  EXPECT_EQ(set->longestNameLength, 10);
  ASSERT_EQ(install(set), 0);
  pmMgmtClass *mc = psqGetMC(policy_, "STANDARD", 0);
  ASSERT_NE(mc, nullptr);
  EXPECT_STREQ(mc->description, "the default");
  EXPECT_EQ(mc->technique, 3);
  EXPECT_EQ(mc->value3050, 50);
  EXPECT_EQ(mc->flag3060, 1);
  ASSERT_NE(mc->backupGroup, nullptr);
  const pmBackupCopyGroup &backup = *mc->backupGroup;
  EXPECT_EQ(std::vector<unsigned>({backup.id, backup.frequency, backup.value4040, backup.value4050, backup.value4060,
                                   backup.value4070, backup.serialization, backup.mode}),
            (std::vector<unsigned>{11, 1, 2, 3, 4, 30, 2, 2}));
  EXPECT_STREQ(backup.destination, "DISKPOOL");
  ASSERT_NE(mc->archiveGroup, nullptr);
  EXPECT_EQ(mc->archiveGroup->value4030, 5);
  EXPECT_EQ(mc->archiveGroup->value4080, 365);
  EXPECT_STREQ(mc->archiveGroup->destination, "ARCHPOOL");
  EXPECT_EQ(psqGetMC(policy_, "LONGERNAME", 0)->backupGroup, nullptr);
  // The DEFAULT record points to the same copy group as STANDARD and has no copy of its own, so
  // code that frees the set must release such a group once.
  EXPECT_EQ(psqGetMC(policy_, nullptr, 0)->archiveGroup, mc->archiveGroup);
}

TEST_F(PolicyTest, MalformedAnswers) {
  // Item 2050 is a four-byte number in a proper answer. Here it has two bytes, with a length field
  // that is correct for them.
  std::string shortU32 = item(2050, bigEndian(1, 2));
  std::string wholeItem = item(2010, "PSET");
  // Broken framing and short values share one return code, while a repeated copy group has its
  // own. The sub-item case cuts an 8-byte item to 5 bytes inside a class whose own length is
  // right, so the check must use the end of the class and not just the end of the area. An empty
  // area is accepted, because the parser does not look for the default class.
  struct {
    const char *what;
    std::string area;
    int rc;
  } cases[] = {
      {"an item running past the area", wholeItem.substr(0, wholeItem.size() - 1), RC_POLICY_NO_DEFAULT_CLASS},
      {"a head cut short", std::string("\x00\x08\x07", 3), RC_POLICY_NO_DEFAULT_CLASS},
      {"a length below the head", bigEndian(3, 2) + bigEndian(2010, 2), RC_POLICY_NO_DEFAULT_CLASS},
      {"a number too short", shortU32, RC_POLICY_NO_DEFAULT_CLASS},
      {"a date too short", item(2030, "\x07\xE6"), RC_POLICY_NO_DEFAULT_CLASS},
      {"a sub-item running past its class", item(3000, wholeItem.substr(0, 5)), RC_POLICY_NO_DEFAULT_CLASS},
      {"two backup copy groups", item(3000, item(3010, "X") + backupGroupItem + backupGroupItem),
       RC_POLICY_SECOND_BACKUP_GROUP},
      {"two archive copy groups", item(3000, item(3010, "X") + archiveGroupItem + archiveGroupItem),
       RC_POLICY_SECOND_ARCHIVE_GROUP},
      {"an empty area", "", 0},
  };
  for (const auto &c : cases) {
    pmPolicySetHeader *set = nullptr;
    ASSERT_EQ(psqNewPolicySet(&set), 0);
    EXPECT_EQ(parse(set, c.area), c.rc) << c.what;
    // The parser does not take the set over when it fails, so the test destroys it in the failing
    // cases as well as in the good one.
    psqDestroyPolicySet(set);
  }
  // Texts of an EBCDIC server are converted.
  pmPolicySetHeader *set = nullptr;
  ASSERT_EQ(psqNewPolicySet(&set), 0);
  // E2 E3 C4 are the EBCDIC letters S, T and D. Code set 22 turns the conversion on.
  ASSERT_EQ(parse(set, item(2040, "\xE2\xE3\xC4"), 22), 0);
  EXPECT_STREQ(set->defaultClassName, "STD");
  psqDestroyPolicySet(set);
}

namespace {

// A chain held as an option value: every record, copy group and text is a
// tracked allocation of its own. The sanitizer build's leak check sees any
// that the free leaves behind; the heap check sees a block freed twice.
TEST(OptionClassChain, EveryRecordGroupAndTextIsFreed) {
  auto text = [](const char *value) { return KVO_STRDUP(value); };
  pmMgmtClass *chain = nullptr;
  // The three records differ on purpose: record i has i backup copy groups, record 1 has no
  // description, record 0 alone has text3070, and record 2 alone has an archive copy group. The
  // free thus meets null texts, empty group lists and a list of two groups.
  for (int i = 0; i < 3; ++i) {
    // The zeroed allocation matters: fields not set below are null pointers, which the free can
    // tell from texts and groups.
    auto *mc = static_cast<pmMgmtClass *>(KVO_CALLOC(1, sizeof(pmMgmtClass)));
    ASSERT_NE(mc, nullptr);
    mc->name = text("CLASS");
    if (i != 1) mc->description = text("a class");
    if (i == 0) mc->text3070 = text("extra");
    for (int g = 0; g < i; ++g) {
      auto *backup = static_cast<pmBackupCopyGroup *>(KVO_CALLOC(1, sizeof(pmBackupCopyGroup)));
      ASSERT_NE(backup, nullptr);
      backup->name = text("STANDARD");
      backup->destination = text("BACKUPPOOL");
      // Groups are linked in at the head, so record 2 ends up with a chain of two that has to be
      // followed through next.
      backup->next = mc->backupGroup;
      mc->backupGroup = backup;
    }
    if (i == 2) {
      auto *archive = static_cast<pmArchiveCopyGroup *>(KVO_CALLOC(1, sizeof(pmArchiveCopyGroup)));
      ASSERT_NE(archive, nullptr);
      archive->name = text("STANDARD");
      mc->archiveGroup = archive;
    }
    mc->next = chain;
    chain = mc;
  }
  optFreePMMgmtClass(chain);
  // A result of 0 means the heap check found no damage after the whole chain was released. Freeing
  // a null chain afterwards must do nothing.
  EXPECT_EQ(kvoCheckMemory(), 0);
  optFreePMMgmtClass(nullptr);
}

}  // namespace
