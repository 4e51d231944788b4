// Correlation tables: the client table over a mounts file of our own, and
// the server table filled from the stand-in's file-space answers.
#include "corrtable.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fileio.h"
#include "fsverbs.h"
#include "kvtypes.h"
#include "mem.h"
#include "mounttab.h"
#include "options.h"
#include "session_support.h"

namespace {

// Lets unique_ptr release the table with delete_CorrCTable, the counterpart of new_CorrCTable. A
// failed ASSERT returns from the test at once, and the table is still freed on that way out.
struct ClientTableDeleter {
  void operator()(corrCTable *table) const { delete_CorrCTable(table); }
};
using ClientTablePtr = std::unique_ptr<corrCTable, ClientTableDeleter>;

// The tests declare the PeerSession before the table made from it. Locals are destroyed in reverse
// order, so the table goes first and its session is still there. Keep that order in new tests.
struct ServerTableDeleter {
  void operator()(corrSTable_t *table) const { delete_CorrSTable(table); }
};
using ServerTablePtr = std::unique_ptr<corrSTable_t, ServerTableDeleter>;

// A specification can hold a pointer to a table's entry in corrEntry. Where a test keeps both as
// locals, the specification is declared after the table and so is destroyed before it.
struct SpecDeleter {
  void operator()(fileSpec_t *spec) const { fmDeleteFileSpec(spec); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

// A temporary directory with three mount points and a mounts file that lists
// them, the reader pointed at the file and an option object installed.
class ClientTableTest : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kvo_corr_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // These are plain directories with nothing mounted on them. Tests that need a remote or
    // removable file space therefore set those fields in the information by hand.
    for (const char *name : {"a", "b", "c"}) ASSERT_EQ(mkdir((dir_ + "/" + name).c_str(), 0700), 0);
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
    obj_->options->NFStimeout = 0;
    // The option object is a global. The previous one is kept so that TearDown can put it back,
    // and tests change options through obj_ while it is installed.
    savedObject_ = optionObjectP;
    optionObjectP = obj_;
    // Four lines, of which the walk is expected to keep three: a, b and c have real directories,
    // while the swap line has no mount point.
    writeMounts("/dev/sdb1 " + dir_ + "/a ext4 rw 0 0\n" + "server:/export " + dir_ + "/b nfs rw 0 0\n" +
                "/dev/sr0 " + dir_ + "/c iso9660 ro 0 0\n" + "/dev/sdb2 none swap sw 0 0\n");
  }
  void TearDown() override {
    fsSetMountTablePath(nullptr);
    // The global goes back to its old value before obj_ is deleted; the other way round it would
    // for a moment point at freed memory.
    optionObjectP = savedObject_;
    delete_optionObject(obj_);
    std::filesystem::remove_all(dir_);
    SessionTestBase::TearDown();
  }

  // Replaces the whole list, since opening the ofstream truncates the file. The stream is a
  // temporary that closes at the end of its statement, so the text is on disk before the reader
  // gets the path.
  void writeMounts(const std::string &text) {
    std::string path = dir_ + "/mounts";
    std::ofstream(path) << text;
    fsSetMountTablePath(path.c_str());
  }

  std::string mountPoint(const char *name) const { return dir_ + "/" + name; }

  // Collects the entries that the flags select, in table order. The pointers refer to the table's
  // own entries and must not be used once the table is cleared or deleted.
  static std::vector<_CorrCInfo *> entries(corrCTable *table, uint16_t flags = CT_MATCH_ALL) {
    std::vector<_CorrCInfo *> found;
    // The entry found last is the cursor: null starts the walk, each result is handed back to get
    // the next one, and null ends it.
    for (_CorrCInfo *entry = table->ctGetNextItem(table, nullptr, flags); entry != nullptr;
         entry = table->ctGetNextItem(table, entry, flags))
      found.push_back(entry);
    return found;
  }

  // The information GetFSInfo gives for the mount point, as the walk reads it.
  FileSystemInfo informationOf(const std::string &path) const {
    // Zeroed first, so that a failed read returns an empty structure instead of stray bytes.
    // EXPECT is used because ASSERT does not compile in a function that returns a value.
    FileSystemInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(GetFSInfo(path.c_str(), &info), 0);
    return info;
  }

  std::string dir_;
  optionObject *obj_ = nullptr;
  optionObject *savedObject_ = nullptr;
};

TEST_F(ClientTableTest, HoldsOneEntryPerMountOfTheMaskAndFindsEachWay) {
  ClientTablePtr table(new_CorrCTable());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->ctGetTable(table.get(), FS_MNT_ALL_KNOWN), 0);
  std::vector<_CorrCInfo *> all = entries(table.get());
  ASSERT_EQ(all.size(), 3u);  // swap is listed but is no file space of the mask
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 3);
  std::vector<uint32_t> ids;
  // Entries come in the order of the mounts file, so index 0 must be a, 1 must be b and 2 must be
  // c.
  for (size_t index = 0; index < all.size(); ++index) {
    _CorrCInfo *entry = all[index];
    std::string expected = mountPoint(std::string(1, static_cast<char>('a' + index)).c_str());
    EXPECT_EQ(table->ctGetFilespaceName(table.get(), entry), expected);
    EXPECT_EQ(table->ctGetFilespaceAccess(table.get(), entry), expected);
    // The expected type is what GetFSInfo reports for the directory, not the word ext4, nfs or
    // iso9660 written in the mounts file.
    EXPECT_EQ(table->ctGetFilespaceType(table.get(), entry), std::string(informationOf(expected).typeName));
    EXPECT_EQ(entry->delimiter, '/');
    EXPECT_EQ(entry->named, 1u);
    EXPECT_EQ(entry->duplicateName, 0u);
    EXPECT_EQ(table->ctGetAssociatedFsID(table.get(), entry), 0u);
    EXPECT_EQ(table->ctIsClusterDisk(table.get(), entry), 0u);
    uint32_t id = table->ctGetcorrCID(table.get(), entry);
    // ctFindItem takes 0 to mean that no id is given, so an entry with id 0 could not be found by
    // its id. The loop below also checks that no two entries share one.
    EXPECT_NE(id, 0u);
    for (uint32_t other : ids) EXPECT_NE(other, id);
    ids.push_back(id);
  }
  // One search for each key: the id, then the name, then the access name. The keys not used are
  // passed as 0 or null.
  EXPECT_EQ(table->ctFindItem(table.get(), ids[1], nullptr, nullptr), all[1]);
  EXPECT_EQ(table->ctFindItem(table.get(), 0, mountPoint("c").c_str(), nullptr), all[2]);
  EXPECT_EQ(table->ctFindItem(table.get(), 0, nullptr, mountPoint("a").c_str()), all[0]);
  EXPECT_EQ(table->ctFindItem(table.get(), 0, (dir_ + "/nowhere").c_str(), nullptr), nullptr);
  EXPECT_EQ(table->ctFindItem(table.get(), 9999, nullptr, nullptr), nullptr);
  table->ctSetAssociatedFsID(table.get(), all[2], 42);
  EXPECT_EQ(table->ctGetAssociatedFsID(table.get(), all[2]), 42u);
  // The drive letter of this platform is 0, followed by the colon.
  char letter[3] = {'x', 'x', 'x'};
  // The buffer needs room for three characters: letter, colon and ending null. It is prefilled
  // with x, so a byte that the call left alone would fail one of these checks.
  EXPECT_EQ(table->ctGetDriveLetter(table.get(), all[0], letter), '\0');
  EXPECT_EQ(letter[1], ':');
  EXPECT_EQ(letter[2], '\0');
  // A second walk appends; equal names with equal access names are no
  // duplicates.
  ASSERT_EQ(table->ctGetTable(table.get(), FS_MNT_ALL_KNOWN), 0);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 6);
  for (_CorrCInfo *entry : entries(table.get())) EXPECT_EQ(entry->duplicateName, 0u);
}

TEST_F(ClientTableTest, FindingWithoutIdOrNameLogsAndGivesNull) {
  MessageRepository repository(numberedMessages({{20617, 20630}}));
  ClientTablePtr table(new_CorrCTable());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->ctGetTable(table.get(), FS_MNT_ALL_KNOWN), 0);
  EXPECT_EQ(table->ctFindItem(table.get(), 0, nullptr, nullptr), nullptr);
  // The comparison is with the whole list, so the walk before the search must not have logged a
  // numbered message either.
  EXPECT_EQ(messageNumbersIn(log_), std::vector<unsigned>{20630});
}

TEST_F(ClientTableTest, ClearedTableTakesNoNewEntries) {
  ClientTablePtr table(new_CorrCTable());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->ctGetTable(table.get(), FS_MNT_ALL_KNOWN), 0);
  EXPECT_EQ(table->ctRemTable(table.get()), 0);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 0);
  EXPECT_EQ(table->ctGetNextItem(table.get(), nullptr, CT_MATCH_ALL), nullptr);
  // The mounts file still lists its three mounts, so the refusal comes from the cleared table. An
  // empty mount list gives the same code, which is why the setup matters here.
  EXPECT_EQ(table->ctGetTable(table.get(), FS_MNT_ALL_KNOWN), RC_NO_MEMORY);
  SpecPtr spec(fmNewFileSpec(mountPoint("a").c_str(), "", ""));
  uint32_t corrCID = 0;
  // The single add is refused like the walk, so clearing is final for a client table: a caller who
  // wants entries again has to make a new one.
  EXPECT_EQ(table->ctCheckAddFileSpace(table.get(), spec.get(), &corrCID), RC_NO_MEMORY);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 0);
}

TEST_F(ClientTableTest, MountListWithoutEntriesGives102AndAnEmptyTable) {
  writeMounts("");
  ClientTablePtr table(new_CorrCTable());
  ASSERT_NE(table, nullptr);
  // The result is the same as for a cleared table, so a caller cannot tell the two cases apart by
  // the code alone.
  EXPECT_EQ(table->ctGetTable(table.get(), FS_MNT_ALL_KNOWN), RC_NO_MEMORY);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 0);
}

TEST_F(ClientTableTest, CheckAddFindsOrAddsTheSpecificationsFileSpace) {
  ClientTablePtr table(new_CorrCTable());
  ASSERT_NE(table, nullptr);
  // Nothing named /x or /y exists under b. Only the file-space part of the specification counts
  // for the table, as the access name checked below shows.
  SpecPtr spec(fmNewFileSpec(mountPoint("b").c_str(), "/x", "/y"));
  uint32_t added = 0;
  // No walk came before, so the table is empty and this call has to add the entry. The same call
  // further down finds it, returns the same id and leaves the count at 1.
  ASSERT_EQ(table->ctCheckAddFileSpace(table.get(), spec.get(), &added), 0);
  _CorrCInfo *entry = table->ctFindItem(table.get(), added, nullptr, nullptr);
  ASSERT_NE(entry, nullptr);
  // The specification is linked to the table's own entry, not to a copy, so corrEntry is good only
  // as long as that entry exists.
  EXPECT_EQ(spec->corrEntry, entry);
  EXPECT_EQ(std::string(entry->accessName), mountPoint("b"));
  uint32_t again = 0;
  ASSERT_EQ(table->ctCheckAddFileSpace(table.get(), spec.get(), &again), 0);
  EXPECT_EQ(again, added);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 1);
  // A file space whose information cannot be read.
  SpecPtr missing(fmNewFileSpec((dir_ + "/missing").c_str(), "", ""));
  // The directory was not created, so its information cannot be read. The call must fail before it
  // adds anything, and the count stays at 1.
  EXPECT_EQ(table->ctCheckAddFileSpace(table.get(), missing.get(), &again), RC_NAME_PROBLEM);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 1);
}

// On Linux a walked entry's name and access name are both the mount point,
// so two entries share a name only when the file-system information names a
// file system otherwise than its mount point does: here the information read
// for mount point a is given for a specification of mount point b.
TEST_F(ClientTableTest, SameNameAtDifferentMountPointsFlagsBoth) {
  ClientTablePtr table(new_CorrCTable());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->ctGetTable(table.get(), FS_MNT_ALL_KNOWN), 0);
  _CorrCInfo *a = table->ctFindItem(table.get(), 0, nullptr, mountPoint("a").c_str());
  ASSERT_NE(a, nullptr);
  FileSystemInfo info = informationOf(mountPoint("a"));
  SpecPtr spec(fmNewFileSpec(mountPoint("b").c_str(), "", ""));
  uint32_t corrCID = 0;
  // The new entry takes its name from the information and its access name from the specification,
  // which gives name a with access name b. The table now holds four entries.
  ASSERT_EQ(AddCorrItem(table.get(), &info, spec.get(), &corrCID), 0);
  _CorrCInfo *second = table->ctFindItem(table.get(), corrCID, nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second->name), mountPoint("a"));
  EXPECT_EQ(std::string(second->accessName), mountPoint("b"));
  // The walk left this entry unflagged. Adding the second one has to go back and flag the entry
  // already there as well as the new one.
  EXPECT_EQ(a->duplicateName, 1u);
  EXPECT_EQ(second->duplicateName, 1u);
  // The entry walked for b keeps its own name and stays unflagged.
  _CorrCInfo *b = table->ctFindItem(table.get(), 0, mountPoint("b").c_str(), nullptr);
  // The search above goes by name because two entries now have the access name of b. Sharing only
  // an access name does not make a duplicate.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->duplicateName, 0u);
  // The search passes over the entry it is asked about, and the third argument says where to go
  // on. From null it finds the second entry; from there nothing is left, since b and c have other
  // names.
  EXPECT_EQ(CheckDupFSNameEntryInCorrT(table.get(), a, nullptr, CT_MATCH_ALL), second);
  EXPECT_EQ(CheckDupFSNameEntryInCorrT(table.get(), a, second, CT_MATCH_ALL), nullptr);
}

TEST_F(ClientTableTest, NextItemSelectsByKind) {
  ClientTablePtr table(new_CorrCTable());
  ASSERT_NE(table, nullptr);
  // One file space to add: the letter of its directory and the two information fields that decide
  // its kind. With both fields 0 it counts as local.
  struct Kind {
    const char *mount;
    uint8_t remote;
    uint8_t removable;
  };
  const Kind kinds[] = {{"a", 0, 0}, {"b", 1, 0}, {"c", 0, 1}};
  // The entries are added one at a time instead of by a walk, so that the kind fields can be
  // changed before AddCorrItem reads them. Each specification is gone after its pass, yet the
  // entries are still used below.
  for (const Kind &kind : kinds) {
    FileSystemInfo info = informationOf(mountPoint(kind.mount));
    info.isRemote = kind.remote;
    info.isRemovable = kind.removable;
    SpecPtr spec(fmNewFileSpec(mountPoint(kind.mount).c_str(), "", ""));
    uint32_t corrCID = 0;
    ASSERT_EQ(AddCorrItem(table.get(), &info, spec.get(), &corrCID), 0);
  }
  // Gives the selected entries as one string of directory letters. If dir_ has 20 characters,
  // index 20 of the access name is the slash and index 21 the letter, so local and removable
  // together read "ac".
  auto names = [&](uint16_t flags) {
    std::string text;
    for (_CorrCInfo *entry : entries(table.get(), flags)) text += entry->accessName[dir_.size() + 1];
    return text;
  };
  const std::pair<uint16_t, const char *> cases[] = {
      {CT_KIND_LOCAL, "a"}, {CT_KIND_REMOTE, "b"}, {CT_KIND_REMOVABLE, "c"},
      {CT_KIND_LOCAL | CT_KIND_REMOVABLE, "ac"}, {CT_MATCH_ALL, "abc"}, {0, ""}};
  // The flags are a set of kinds and an entry is returned when its kind is among them, so 0
  // selects nothing. The number is printed to tell which case failed.
  for (const auto &[flags, expected] : cases) EXPECT_EQ(names(flags), expected) << "flags " << flags;
  // With CLUSTERNODE only local cluster disks count, and there are none.
  _CorrCInfo *first = entries(table.get())[0];
  obj_->options->bClusterNode = bTrue;
  EXPECT_EQ(names(CT_MATCH_ALL), "");
  first->clusterDisk = 1;
  // With the flag set, a is the one local cluster disk. Asking for remote file spaces still gives
  // nothing, as b is not let through.
  EXPECT_EQ(names(CT_KIND_LOCAL), "a");
  EXPECT_EQ(names(CT_KIND_REMOTE), "");
  obj_->options->bClusterNode = bFalse;
  // With the option off the rule turns round: a is still marked as a cluster disk and is now left
  // out even of a walk for all kinds, while b and c return.
  EXPECT_EQ(names(CT_MATCH_ALL), "bc");
}

TEST_F(ClientTableTest, AttributeRecordsCarryTheEntrysFileSystemKind) {
  std::ofstream(mountPoint("b") + "/file") << "text";
  ClientTablePtr table(new_CorrCTable());
  ASSERT_NE(table, nullptr);
  FileSystemInfo info = informationOf(mountPoint("b"));
  // The information is changed by hand to that of an NFS file space. The attribute record can then
  // show kind FS_KIND_NFS only if it comes from the entry and not from the directory's real file
  // system.
  std::strcpy(info.typeName, "NFS");
  info.isRemote = 1;
  info.fileSystemKind = FS_KIND_NFS;
  SpecPtr spec(fmNewFileSpec(mountPoint("b").c_str(), "", "/file"));
  uint32_t corrCID = 0;
  ASSERT_EQ(AddCorrItem(table.get(), &info, spec.get(), &corrCID), 0);
  Attrib attrib;
  ASSERT_EQ(fioGetAttrib(spec.get(), &attrib, 1), 0);
  EXPECT_EQ(attrib.fileSystemKind, FS_KIND_NFS);
  // A specification without a correlation entry gives kind 0.
  SpecPtr plain(fmNewFileSpec(mountPoint("b").c_str(), "", "/file"));
  // Both specifications name the same file. They differ in that this one did not go through
  // AddCorrItem, so it has no entry to take a kind from.
  ASSERT_EQ(fioGetAttrib(plain.get(), &attrib, 1), 0);
  EXPECT_EQ(attrib.fileSystemKind, 0);
}

// ---- Server table ----------------------------------------------------------------

class ServerTableTest : public SessionTestBase {
 protected:
  // The stand-in's connections that skip the sign-on belong to the node with
  // the empty name; the session names that node too.
  static int open(PeerSession &peer) {
    int rc = peer.open();
    peer.sess()->sessSetString(peer.sess(), SESS_KEY_NODE, "");
    return rc;
  }

  static int add(PeerSession &peer, const char *name, const char *type = "DG/UX", uint8_t drive = 0,
                 char delimiter = '/') {
    // Eight information bytes, all 0 but the last, which carries the drive number: 0 for no drive,
    // 3 for C.
    unsigned char info[8] = {0, 0, 0, 0, 0, 0, 0, drive};
    return cuFSAdd(peer.sess(), name, type, info, sizeof info, delimiter, 0, 0, 1000, 0, 200);
  }

  // The names are copied into strings, so a result stays usable after the table is read again and
  // its entries are replaced.
  static std::vector<std::string> names(corrSTable_t *table) {
    std::vector<std::string> found;
    for (_CorrSInfo *entry = table->ctGetNextItem(table, nullptr); entry != nullptr;
         entry = table->ctGetNextItem(table, entry))
      found.emplace_back(table->ctGetFilespaceName(table, entry));
    return found;
  }
};

TEST_F(ServerTableTest, ReadingTwiceHoldsOnlyTheSecondAnswer) {
  PeerSession peer;
  ASSERT_EQ(open(peer), 0);
  ServerTablePtr table(new_CorrSTable(peer.sess(), nullptr));
  ASSERT_NE(table, nullptr);
  // No file spaces: an empty table and 0.
  EXPECT_EQ(table->ctGetTable(table.get()), 0);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 0);
  ASSERT_EQ(add(peer, "/home"), 0);
  ASSERT_EQ(table->ctGetTable(table.get()), 0);
  EXPECT_EQ(names(table.get()), std::vector<std::string>{"/home"});
  ASSERT_EQ(add(peer, "/data"), 0);
  ASSERT_EQ(table->ctGetTable(table.get()), 0);
  // A read that appended to the first answer would show /home twice. The order is that of the
  // answer: /data comes first although it was added later.
  EXPECT_EQ(names(table.get()), (std::vector<std::string>{"/data", "/home"}));
  // Looked up after the last read, because a read replaces the table's contents and an earlier
  // pointer would not be reliable.
  _CorrSInfo *home = table->ctFindItem(table.get(), 0, "/home");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(std::string(table->ctGetFsAccess(table.get(), home)), "/home");
  EXPECT_EQ(std::string(table->ctGetFilespaceType(table.get(), home)), "DG/UX");
  uint32_t id = table->ctGetfsID(table.get(), home);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(table->ctFindItem(table.get(), id, nullptr), home);
  EXPECT_EQ(table->ctFindItem(table.get(), 0, "/nowhere"), nullptr);
  // The getters accept a null entry and answer 0 or null, so the result of a search that found
  // nothing can be passed to them directly.
  EXPECT_EQ(table->ctGetfsID(table.get(), nullptr), 0u);
  EXPECT_EQ(table->ctGetFilespaceName(table.get(), nullptr), nullptr);
}

TEST_F(ServerTableTest, UnsupportedTypesAndDelimitersAreSkipped) {
  PeerSession peer;
  ASSERT_EQ(open(peer), 0);
  ASSERT_EQ(add(peer, "/kept"), 0);
  // Each of these two differs from /kept in one respect, this one in its type and the next in its
  // delimiter, so either is enough to be skipped. Both adds succeed: the choice is made when the
  // table is read.
  ASSERT_EQ(add(peer, "/directory", "NDS"), 0);
  ASSERT_EQ(add(peer, "VOL:", "DG/UX", 0, ':'), 0);
  ServerTablePtr table(new_CorrSTable(peer.sess(), ""));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->ctGetTable(table.get()), 0);
  EXPECT_EQ(names(table.get()), std::vector<std::string>{"/kept"});
}

TEST_F(ServerTableTest, DriveLetterComesFromTheLastInformationByte) {
  PeerSession peer;
  ASSERT_EQ(open(peer), 0);
  ASSERT_EQ(add(peer, "/c", "DG/UX", 3), 0);
  ASSERT_EQ(add(peer, "/none"), 0);
  ServerTablePtr table(new_CorrSTable(peer.sess(), nullptr));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->ctGetTable(table.get()), 0);
  char text[3] = {'x', 'x', 'x'};
  // The letter is the character that many places after '@': 64 + 3 = 67 is 'C', and 64 + 0 gives
  // '@' itself for a file space without a drive.
  EXPECT_EQ(table->ctGetDriveLetter(table.get(), table->ctFindItem(table.get(), 0, "/c"), text), 'C');
  // The length is given as 3 so that the ending null is compared too; without it the string would
  // stop after the colon.
  EXPECT_EQ(std::string(text, 3), std::string("C:\0", 3));
  EXPECT_EQ(table->ctGetDriveLetter(table.get(), table->ctFindItem(table.get(), 0, "/none"), text), '@');
  EXPECT_EQ(std::string(text, 3), std::string("@:\0", 3));
}

// An answer refused with 136 (a name past the verb; an abort without a
// reason, which is no file space) empties the table; nothing waits for a
// verb that never comes, and what followed the refused answer is read.
TEST_F(ServerTableTest, AnswerErrorEmptiesTheTableAndIsLogged) {
  MessageRepository repository(numberedMessages({{20105, 20147}, {20617, 20630}}));
  for (const char *fault : {"2:179:pair-past-verb", "2:179:send=000613a50200"}) {
    SCOPED_TRACE(fault);
    // A new session for each fault, so that the first read succeeds and the second meets the fault
    // in both passes.
    PeerSession peer({fault});
    ASSERT_EQ(open(peer), 0);
    ASSERT_EQ(add(peer, "/home"), 0);
    ServerTablePtr table(new_CorrSTable(peer.sess(), nullptr));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->ctGetTable(table.get()), 0);
    ASSERT_EQ(table->ctGetNumEntries(table.get()), 1);
    EXPECT_EQ(table->ctGetTable(table.get()), RC_PROTOCOL_ERROR);
    // The first read left one entry. It must be gone now, so a caller who overlooks the error does
    // not work with an old list.
    EXPECT_EQ(table->ctGetNumEntries(table.get()), 0);
    EXPECT_TRUE(peer.inStep());
    std::vector<unsigned> numbers = messageNumbersIn(log_);
    ASSERT_FALSE(numbers.empty());
    // Only the last number is compared, so messages logged earlier do not matter. 20623 stands for
    // an answer that failed; a query that could not be sent ends with 20617 instead.
    EXPECT_EQ(numbers.back(), 20623u);
    EXPECT_EQ(table->ctFindItem(table.get(), 0, nullptr), nullptr);
    EXPECT_EQ(messageNumbersIn(log_).back(), 20630u);
  }
}

TEST_F(ServerTableTest, QueryThatCannotBeSentIsLoggedAndReturned) {
  MessageRepository repository(numberedMessages({{20028, 20028}, {20105, 20147}, {20617, 20630}}));
  // The session is closed before the query.
  PeerSession peer;
  ASSERT_EQ(open(peer), 0);
  peer.sess()->sessClose(peer.sess());
  ServerTablePtr table(new_CorrSTable(peer.sess(), nullptr));
  ASSERT_NE(table, nullptr);
  int rc = table->ctGetTable(table.get());
  // The exact code is left open, as it comes from the session. It must only be an error, and not
  // the one for lack of memory.
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, RC_NO_MEMORY);
  std::vector<unsigned> numbers = messageNumbersIn(log_);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 20617u);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 0);
}

TEST_F(ServerTableTest, CheckAddRegistersOnceAndIndexIsSortedByName) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kvo_corr_s_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  PeerSession peer;
  ASSERT_EQ(open(peer), 0);
  ASSERT_EQ(add(peer, "/zeta"), 0);
  ServerTablePtr table(new_CorrSTable(peer.sess(), nullptr));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->ctGetTable(table.get()), 0);
  SpecPtr spec(fmNewFileSpec(dir.c_str(), "", ""));
  uint32_t fsID = 0;
  // The server does not know this directory yet, so the call registers it and then asks again for
  // the id it was given. The id goes both to fsID and into the specification.
  int rc = table->ctCheckAddFileSpace(table.get(), dir.c_str(), 0, &fsID, spec.get());
  ASSERT_EQ(rc, 0);
  EXPECT_NE(fsID, 0u);
  EXPECT_EQ(spec->fsID, fsID);
  // The new file space is appended after /zeta; the table itself is not sorted.
  EXPECT_EQ(names(table.get()), (std::vector<std::string>{"/zeta", dir.string()}));
  // Known now: found at the server, and the table keeps one entry for it.
  uint32_t again = 0;
  ASSERT_EQ(table->ctCheckAddFileSpace(table.get(), dir.c_str(), 0, &again, spec.get()), 0);
  EXPECT_EQ(again, fsID);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 2);
  // Gives an array of pointers to the table's entries, sorted by name. With a directory under
  // /tmp, 't' comes before 'z', so the order is the reverse of the table's.
  _CorrSInfo **index = table->ctMakeIndexArray(table.get());
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(std::string(index[0]->name), dir.string());
  EXPECT_EQ(std::string(index[1]->name), "/zeta");
  // The array belongs to the caller and is released here. The entries it points to stay with the
  // table, which frees them itself.
  KVO_FREE(index);
  std::filesystem::remove_all(dir);
}

TEST_F(ServerTableTest, FileSpaceTheServerWouldNotRegisterGives162) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kvo_corr_r_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The FSAdd transaction ends with reason 19, which counts as added, yet
  // the stand-in keeps nothing: the second query finds no file space.
  PeerSession peer({"1:19:abort=19"});
  ASSERT_EQ(open(peer), 0);
  ServerTablePtr table(new_CorrSTable(peer.sess(), nullptr));
  ASSERT_NE(table, nullptr);
  SpecPtr spec(fmNewFileSpec(dir.c_str(), "", ""));
  // A value other than 0 to start with, so that the check below proves that the failing call
  // resets the id.
  uint32_t fsID = 77;
  EXPECT_EQ(table->ctCheckAddFileSpace(table.get(), dir.c_str(), 0, &fsID, spec.get()), RC_FILESPACE_NOT_REGISTERED);
  EXPECT_EQ(fsID, 0u);
  EXPECT_EQ(table->ctGetNumEntries(table.get()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
