// The restore object and the restore list against the stand-in: how the
// specification is completed, how much of a destination exists, the
// listing's reports and where each stored object lands, the versions a
// latest or point-in-time restore keeps, hard links, existing local files,
// the parent directories asked for, and names from the server refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

#include "restore_support.h"

namespace {

using namespace restoretest;

// Decodes one variable-length field of a recorded verb. The four bytes at pairOffset are a
// big-endian offset and length, and the offset counts from area, not from the start of the verb:
// 00 05 00 03 with area 67 yields bytes 72 to 74.
std::string textAt(const Bytes &verb, size_t pairOffset, size_t area) {
  size_t offset = (verb.at(pairOffset) << 8) | verb.at(pairOffset + 1);
  size_t length = (verb.at(pairOffset + 2) << 8) | verb.at(pairOffset + 3);
  // A pair that points past the end gives a marker instead of an out-of-range read, so the
  // comparison fails with readable text. The pair itself is read with at(), which throws when the
  // verb is too short to hold it.
  if (area + offset + length > verb.size()) return "<outside>";
  return std::string(verb.begin() + static_cast<long>(area + offset),
                     verb.begin() + static_cast<long>(area + offset + length));
}


// Joins the two halves into one number so that it compares directly with the peer::ObjectId that
// put() returns. The cast must come before the shift, because a 32-bit value cannot be shifted by
// 32.
uint64_t idOf(const RestEntry *entry) { return (static_cast<uint64_t>(entry->objId.hi) << 32) | entry->objId.lo; }

// Fixture for tests that need a finished list. A test stores objects, sets the hooks, calls
// list(), then inspects obj_. Tests that list several times destroy spec_ and delete obj_ after
// each round, because list() begins with a new start().
class RestoreList : public RestoreTest {
 protected:
  // Every entry of the list, chained links included: destination path
  // and name.
  std::vector<std::string> destinations() const {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < obj_->entries; ++i)
      for (const RestEntry *entry = obj_->list[i]; entry != nullptr; entry = entry->nextLink)
        names.push_back(std::string(entry->destPath) + entry->destName);
    // Sorted so that a test states which names are listed without depending on the order the
    // answers came in; the expected vectors must therefore be in sorted order too.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The array entries not marked done. MakeUnique leaves superseded entries in the array and only
  // marks them, so obj_->entries alone does not show what a restore would keep. Names chained
  // behind an entry through nextLink are not visited.
  std::vector<const RestEntry *> kept() const {
    std::vector<const RestEntry *> entries;
    for (uint32_t i = 0; i < obj_->entries; ++i)
      if (!obj_->list[i]->done) entries.push_back(obj_->list[i]);
    return entries;
  }

  // Runs one whole listing for the pattern hl + ll and checks its return code against expected.
  // The ASSERT leaves only this helper when completing the specification fails; the calling test
  // carries on.
  void list(uint32_t operation, const std::string &hl, const std::string &ll, fileSpec_t *destination = nullptr,
            int expected = 0) {
    Spec source = name(hl, ll);
    start(operation, source.get(), destination);
    spec_.wildcards = ll.find('*') != std::string::npos ? 1 : 0;
    // The hook must run after start(), which sets up the specification it edits, and before
    // rmInitFinalSpec, which derives the filters from those fields. A field set later would leave
    // stateFilter and typeFilter as they were.
    configure();
    ASSERT_EQ(rmInitFinalSpec(obj_, &spec_), 0);
    // The place for changes that completion would otherwise overwrite, such as narrowing the state
    // filter with rmSetactiveState.
    afterFinal();
    EXPECT_EQ(rpBuildRestList(obj_, &spec_), expected);
  }

  // Both hooks do nothing until a test replaces them. Several tests capture the loop's case by
  // reference, so such a hook is valid only during that pass and has to be assigned again in the
  // next one.
  std::function<void()> configure = [] {};
  std::function<void()> afterFinal = [] {};
};

// ---- The specification --------------------------------------------------------------

TEST_F(RestoreList, FinalSpecification) {
  // Inputs first, then what completion must make of them. In the state filter 1 selects active
  // versions only and 255 any state; in the type filter 1 is files, 2 directories and 255 any
  // type. Archive deletion falls back to files only when just one of whole and subdirs is set;
  // with both set, directories are included again.
  struct Case {
    uint32_t operation, inactive, latest, pointInTime, whole, subdirs, dirsOnly;
    const char *description;
    uint32_t wantLatest, wantFilter, wantFilesOnly, wantTypes;
    const char *wantDescription;
  } cases[] = {
      {RM_OP_RESTORE, 0, 0, 0, 0, 0, 0, "", 0, 1, 0, 255, "*"},
      {RM_OP_RESTORE, 1, 0, 0, 0, 0, 0, "", 1, 255, 0, 255, "*"},
      {RM_OP_RESTORE, 0, 1, 0, 0, 0, 0, "", 1, 255, 0, 255, "*"},
      // A point in time asks for inactive versions too.
      {RM_OP_RESTORE, 0, 0, 1, 0, 0, 0, "", 0, 255, 0, 255, "*"},
      {RM_OP_RESTORE, 0, 0, 0, 0, 0, 1, "", 0, 1, 0, 2, "*"},
      {RM_OP_RETRIEVE, 0, 0, 0, 0, 1, 0, "monthly", 0, 1, 0, 255, "monthly"},
      {RM_OP_ARCHIVE_DELETE, 0, 0, 0, 1, 0, 0, "", 0, 1, 1, 1, "*"},
      {RM_OP_ARCHIVE_DELETE, 0, 0, 0, 0, 1, 0, "", 0, 1, 1, 1, "*"},
      {RM_OP_ARCHIVE_DELETE, 0, 0, 0, 1, 1, 0, "", 0, 1, 0, 255, "*"},
  };
  for (const Case &c : cases) {
    Spec source = name("/a", "/*");
    RestoreObj *obj = new_RestoreObj(sess(), RM_TYPE_RESTORE, recordCall, &recorder_);
    ASSERT_NE(obj, nullptr);
    RestoreSpec spec;
    ASSERT_EQ(rmInitDefaultSpec(obj, &spec, source.get(), nullptr, c.operation), 0);
    // The request fields are written between the defaults and the completion: rmInitDefaultSpec
    // fills the structure first, and rmInitFinalSpec reads what the caller changed. Asking for
    // inactive versions, for example, also turns latest on, unless a point in time is given.
    spec.inactive = c.inactive;
    spec.latest = c.latest;
    spec.pointInTimeGiven = c.pointInTime;
    spec.wholeDirectory = c.whole;
    spec.subdirectories = c.subdirs;
    spec.directoriesOnly = c.dirsOnly;
    std::strcpy(spec.description, c.description);
    ASSERT_EQ(rmInitFinalSpec(obj, &spec), 0);
    SCOPED_TRACE(testing::Message() << "operation " << c.operation << " inactive " << c.inactive << " latest "
                                    << c.latest << " point " << c.pointInTime << " whole " << c.whole);
    EXPECT_EQ(spec.latest, c.wantLatest);
    EXPECT_EQ(obj->stateFilter, c.wantFilter);
    EXPECT_EQ(spec.filesOnly, c.wantFilesOnly);
    EXPECT_EQ(obj->typeFilter, c.wantTypes);
    EXPECT_STREQ(spec.description, c.wantDescription);
    EXPECT_EQ(spec.reservedFlag, 1u);
    EXPECT_NE(obj->tree, nullptr);
    // A caller may still narrow the state filter afterwards.
    rmSetactiveState(obj, RM_STATE_ACTIVE);
    EXPECT_EQ(obj->stateFilter, 1u);
    rmDestroyRestSpec(&spec);
    // Destroying the specification also clears its source pointer, so the structure holds no
    // dangling reference afterwards.
    EXPECT_EQ(spec.source, nullptr);
    delete_RestoreObj(obj);
  }
}

TEST_F(RestoreList, MediaWaitModeAtStart) {
  // Waiting for a single mount needs both the tape prompt switched on and messages that are not
  // quiet. If either is missing there is nobody to ask, and the mode becomes RA_MOUNT_WAIT_ALL.
  struct Case {
    kvBool_t tapePrompt;
    int32_t messages;
    int mode;
  } cases[] = {
      {bTrue, OPT_MSG_VERBOSE, RA_MOUNT_WAIT},
      {bTrue, OPT_MSG_QUIET, RA_MOUNT_WAIT_ALL},
      {bFalse, OPT_MSG_VERBOSE, RA_MOUNT_WAIT_ALL},
  };
  for (const Case &c : cases) {
    // The options have to be set before new_RestoreObj, because the mode is fixed while the object
    // is constructed.
    options_->options->tapePrompt = c.tapePrompt;
    options_->options->msgMode = c.messages;
    RestoreObj *obj = new_RestoreObj(sess(), RM_TYPE_RESTORE, recordCall, &recorder_);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->mediaWaitMode, c.mode) << c.tapePrompt << " " << c.messages;
    EXPECT_EQ(obj->dataBufferSize, static_cast<uint32_t>(RM_BUFFER_SIZE));
    EXPECT_STREQ(obj->callbackData->volumeText, "N/A");
    delete_RestoreObj(obj);
  }
}

TEST_F(RestoreList, ExistingPartOfTheDestination) {
  std::filesystem::create_directories(base_ + "/x");
  // The length is that of the leading part of the directory that exists, without the file space
  // name. With only /x present, /x/y/z gives 2, the length of "/x"; /q/r shares nothing and gives
  // 0.
  struct Case {
    const char *hl;
    int exists;
    uint32_t length;
  } cases[] = {
      {"/x/y/z", 0, 2},
      {"/x", 1, 2},
      {"/q/r", 0, 0},
  };
  for (const Case &c : cases) {
    Spec destination(fmNewFileSpec(base_.c_str(), c.hl, ""));
    Spec source = name("/a", "/b");
    // Starts at a value no case expects, so a call that leaves the length unwritten is noticed,
    // above all in the case that wants 0.
    uint32_t length = 99;
    EXPECT_EQ(DoesTargetPathExist(source.get(), destination.get(), &length), c.exists) << c.hl;
    EXPECT_EQ(length, c.length) << c.hl;
  }
  // Without a destination the source's directory is measured.
  std::filesystem::create_directories(fs_ + "/a");
  // Only /a exists in the source's own file space, so /a/b is reported as missing with the two
  // characters of "/a" found.
  Spec source = name("/a/b", "/c");
  uint32_t length = 99;
  EXPECT_EQ(DoesTargetPathExist(source.get(), nullptr, &length), 0);
  EXPECT_EQ(length, 2u);
}

TEST_F(RestoreList, EmptyDescriptionIsSentAsAnyMatch) {
  put("/a", "/f", fileRecord(3), plainObjectData(textBytes("abc")), T0, peer::StagedWork::Kind::archiveInsert,
      "monthly");
  list(RM_OP_RETRIEVE, "/a", "/*");
  std::vector<Bytes> queries = receivedOf(70);
  ASSERT_FALSE(queries.empty());
  // The offset and length of the description stand at byte 62 of the query, and its text lies in
  // the area from byte 67. The specification's empty description travels as exactly one byte,
  // 0x18, and the copy stored under "monthly" is still found.
  EXPECT_EQ(textAt(queries[0], 62, 67), "\x18");
  EXPECT_EQ(destinations(), std::vector<std::string>{"/a/f"});
}

// ---- Listing ---------------------------------------------------------------------

TEST_F(RestoreList, CountReportedEveryThousandObjects) {
  std::vector<peer::StagedWork> works;
  // With 2500 objects the reports come at 1000 and 2000. The remaining 500 bring no closing
  // report, so the callback's last number is not the final count.
  for (int i = 0; i < 2500; ++i)
    works.push_back(work(peer::StagedWork::Kind::backupInsert, fsID_, "/m", "/f" + std::to_string(i), fileRecord(1)));
  ASSERT_EQ(server().store().commit("", works, peer::wireDate(T0)), 0);
  configure = [this] { spec_.filesOnly = 1; };
  list(RM_OP_RESTORE, "/m", "/*");
  std::vector<Call> counts = recorder_.of(RCB_LISTED);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].number, 1000u);
  EXPECT_EQ(counts[1].number, 2000u);
  EXPECT_EQ(obj_->entries, 2500u);
}

TEST_F(RestoreList, StopAtTheCountDrainsTheAnswers) {
  std::vector<peer::StagedWork> works;
  // Enough objects to leave some 500 answers outstanding when the first report is answered with a
  // stop. They must still be read, or the next request on the session would take them for its own
  // reply.
  for (int i = 0; i < 1500; ++i)
    works.push_back(work(peer::StagedWork::Kind::backupInsert, fsID_, "/m", "/f" + std::to_string(i), fileRecord(1)));
  ASSERT_EQ(server().store().commit("", works, peer::wireDate(T0)), 0);
  recorder_.answers[RCB_LISTED] = RA_STOP;
  configure = [this] { spec_.filesOnly = 1; };
  list(RM_OP_RESTORE, "/m", "/*", nullptr, RA_STOP);
  EXPECT_EQ(recorder_.of(RCB_LISTED).size(), 1u);
  // The report for the thousandth object is made before that object is added, so a stop there
  // leaves 999 entries.
  EXPECT_EQ(obj_->entries, 999u);
  EXPECT_TRUE(sessionInStep()) << "the rest of the answers was read";
}

// The source /a/b/* with subdirectories restored into the directory /x/.
TEST_F(RestoreList, PreservePathModes) {
  put("/a/b/d", "/e", fileRecord(1));
  put("/a/b", "/c", fileRecord(1));
  // Taking /a/b/d/e with source directory /a/b: subtree keeps the source's last component and what
  // lies below it, complete keeps the whole path, no base keeps only what lies below the source,
  // and none drops every directory.
  struct Case {
    uint32_t mode;
    std::vector<std::string> want;
  } cases[] = {
      {RM_PRESERVE_SUBTREE, {"/x/b/c", "/x/b/d/e"}},
      {RM_PRESERVE_COMPLETE, {"/x/a/b/c", "/x/a/b/d/e"}},
      {RM_PRESERVE_NO_BASE, {"/x/c", "/x/d/e"}},
      {RM_PRESERVE_NONE, {"/x/c", "/x/e"}},
  };
  for (const Case &c : cases) {
    Spec destination(fmNewFileSpec(base_.c_str(), "/x", ""));
    configure = [this, &c] {
      spec_.subdirectories = 1;
      spec_.preservePath = c.mode;
    };
    list(RM_OP_RESTORE, "/a/b", "/*", destination.get());
    EXPECT_EQ(destinations(), c.want) << "mode " << c.mode;
    // The entries must carry the destination's file space, base_, and not fs_, where the objects
    // were stored.
    for (uint32_t i = 0; i < obj_->entries; ++i) EXPECT_STREQ(obj_->list[i]->fsName, base_.c_str());
    rmDestroyRestSpec(&spec_);
    delete_RestoreObj(obj_);
    // The pointer is cleared together with the delete so that no later code can reach the freed
    // object before the next start() sets it again.
    obj_ = nullptr;
  }
}

TEST_F(RestoreList, LatestKeepsTheNewestVersion) {
  Attrib file = fileRecord(1);
  put("/v", "/f", file, {}, T0);
  put("/v", "/f", file, {}, T0 + DAY);
  // The identifier of the third version is remembered because the three share one name, and only
  // the identifier tells which of them survived.
  peer::ObjectId newest = put("/v", "/f", file, {}, T0 + 2 * DAY);
  configure = [this] {
    spec_.latest = 1;
    spec_.filesOnly = 1;
  };
  list(RM_OP_RESTORE, "/v", "/*");
  ASSERT_EQ(obj_->entries, 3u) << "inactive versions are listed";
  // Order matters: sorting brings the versions of one name next to each other, and MakeUnique then
  // marks the surplus ones done. Until then the list holds all three versions, even though latest
  // was asked for.
  rpSortUnique(obj_);
  MakeUnique(obj_, 0);
  std::vector<const RestEntry *> left = kept();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(idOf(left[0]), newest);
}

TEST_F(RestoreList, RetrieveKeepsEveryCopyOfAFileAndOneOfADirectory) {
  // Three copies each of a file and a directory under identical names give six entries. Archive
  // copies of a file are separate objects worth retrieving, while a directory needs to be made
  // only once, so four entries remain.
  for (int i = 0; i < 3; ++i) {
    put("/r", "/f", fileRecord(1), {}, T0 + i * DAY, peer::StagedWork::Kind::archiveInsert, "copy");
    put("/r", "/d", directoryRecord(), {}, T0 + i * DAY, peer::StagedWork::Kind::archiveInsert, "copy");
  }
  list(RM_OP_RETRIEVE, "/r", "/*");
  ASSERT_EQ(obj_->entries, 6u);
  rpSortUnique(obj_);
  MakeUnique(obj_, 1);
  // A multiset is needed because the number of copies is the point; a plain set would fold the
  // three /r/f entries into one.
  std::multiset<std::string> left;
  for (const RestEntry *entry : kept()) left.insert(std::string(entry->path) + entry->name);
  EXPECT_EQ(left, (std::multiset<std::string>{"/r/d", "/r/f", "/r/f", "/r/f"}));
}

TEST_F(RestoreList, HardLinksShareOneArrayEntry) {
  // /one and /two share inode 77 and so form one group, while /three with inode 78 stands alone.
  // That gives two array entries, and linkEntries counts the one name chained behind a group's
  // first.
  Attrib linked = fileRecord(5);
  linked.type |= FIO_TYPE_HARD_LINKED;
  linked.inode = 77;
  put("/h", "/one", linked);
  put("/h", "/two", linked);
  Attrib other = linked;
  other.inode = 78;
  put("/h", "/three", other);
  configure = [this] { spec_.filesOnly = 1; };
  list(RM_OP_RESTORE, "/h", "/*");
  EXPECT_EQ(obj_->entries, 2u);
  EXPECT_EQ(obj_->linkEntries, 1u);
  // The position in the array is not assumed. Whichever slot holds the group, /one must be its
  // head and /two the chained name, since the first name added becomes the head.
  const RestEntry *group = std::string(obj_->list[0]->name) == "/one" ? obj_->list[0] : obj_->list[1];
  ASSERT_NE(group->nextLink, nullptr);
  EXPECT_STREQ(group->nextLink->name, "/two");
  EXPECT_EQ(destinations(), (std::vector<std::string>{"/h/one", "/h/three", "/h/two"}));
}

TEST_F(RestoreList, ExistingLocalFilesKeptOut) {
  std::filesystem::create_directories(fs_ + "/n");
  const uint32_t localTime = static_cast<uint32_t>(T0);
  // ifNewer leaves out a stored object older than the local file, even in replace mode yes.
  // Replace mode no leaves out whatever exists locally but has no effect where the local file is
  // absent.
  struct Case {
    uint32_t ifNewer;
    uint8_t replaceMode;
    bool localPresent;
    uint32_t storedTime;
    bool listed;
  } cases[] = {
      {1, RM_REPLACE_YES, true, localTime - DAY, false},
      {1, RM_REPLACE_YES, true, static_cast<uint32_t>(time(nullptr) + DAY), true},
      {0, RM_REPLACE_NO, true, localTime - DAY, false},
      {0, RM_REPLACE_NO, false, localTime - DAY, true},
      {0, RM_REPLACE_YES, true, localTime - DAY, true},
  };
  int item = 0;
  for (const Case &c : cases) {
    std::string leaf = "/f" + std::to_string(item++);
    Attrib stored = fileRecord(1, 0640, c.storedTime);
    put("/n", leaf, stored);
    std::string local = fs_ + "/n" + leaf;
    if (c.localPresent) {
      std::ofstream(local) << "local";
      struct timespec times[2] = {{localTime, 0}, {localTime, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, local.c_str(), times, 0), 0);
    }
    // Calls from the previous case would otherwise be counted again in the check of RCB_EXISTS
    // below.
    recorder_.calls.clear();
    configure = [this, &c] {
      spec_.ifNewer = c.ifNewer;
      spec_.replaceMode = c.replaceMode;
      spec_.filesOnly = 1;
    };
    list(RM_OP_RESTORE, "/n", leaf);
    SCOPED_TRACE(leaf);
    EXPECT_EQ(obj_->entries, c.listed ? 1u : 0u);
    std::vector<Call> exists = recorder_.of(RCB_EXISTS);
    ASSERT_EQ(exists.size(), c.listed ? 0u : 1u);
    // A file kept out is reported exactly once through the callback, with return code 0 and the
    // full local name. It is a notice and not a failure, so the listing itself still ends with 0.
    if (!c.listed) {
      EXPECT_EQ(exists[0].rc, 0);
      EXPECT_EQ(exists[0].destination, local);
      EXPECT_EQ(obj_->callbackData->replaceMode, RM_REPLACE_NO) << "shown as never replace";
    }
    // Listing only decides; it must neither alter an existing local file nor create a missing one.
    EXPECT_EQ(readLocal(local), c.localPresent ? "local" : "");
    rmDestroyRestSpec(&spec_);
    delete_RestoreObj(obj_);
    obj_ = nullptr;
  }
}

TEST_F(RestoreList, ParentDirectoriesAskedForOnlyWhenMissing) {
  put("/a/b", "/f", fileRecord(1));
  put("/a", "/b", directoryRecord());
  put("", "/a", directoryRecord());
  // One query of type 71 goes out for the file itself and one more for each missing directory
  // above it. With /a present only /a/b is asked for, which makes 2; with an empty file space both
  // are, which makes 3.
  struct Case {
    const char *present;
    size_t queries;
    std::vector<std::string> listed;
  } cases[] = {
      {"/a/b", 1, {"/a/b/f"}},
      {"/a", 2, {"/a/b", "/a/b/f"}},
      {"", 3, {"/a", "/a/b", "/a/b/f"}},
  };
  for (const Case &c : cases) {
    // The local tree is rebuilt for each case, since the number of queries depends on which
    // directories are on disk.
    std::filesystem::remove_all(fs_);
    std::filesystem::create_directories(fs_ + c.present);
    size_t before = receivedOf(71).size();
    list(RM_OP_RESTORE, "/a/b", "/f");
    EXPECT_EQ(receivedOf(71).size() - before, c.queries) << c.present;
    EXPECT_EQ(destinations(), c.listed) << c.present;
    rmDestroyRestSpec(&spec_);
    delete_RestoreObj(obj_);
    obj_ = nullptr;
  }
}

// Versions backed up through the client at three moments; a point between
// the second and the third restores the second, also where it has gone
// inactive since.
TEST_F(RestoreList, PointInTimeListsTheVersionsActiveThen) {
  Attrib file = fileRecord(2);
  for (int day = 1; day <= 3; ++day) backUp("/p", "/x", file, plainObjectData(textBytes("v" + std::to_string(day))), T0 + day * DAY);
  backUp("/p", "/y", file, plainObjectData(textBytes("y2")), T0 + 2 * DAY);
  // Maps a name to its version from day two, read from the store before any listing. The keys have
  // no leading slash, which is why the loop below skips the first character of each entry's name.
  std::map<std::string, peer::ObjectId> atSecond;
  for (const peer::BackupVersion &version : server().store().versions(""))
    if (version.inserted == peer::wireDate(T0 + 2 * DAY)) atSecond[version.name.low] = version.id;
  ASSERT_EQ(atSecond.size(), 2u);
  struct Case {
    // The point lies at day 2.5. The second version of /x was active then but was replaced on day
    // three, so an active-only filter drops it, and the third version is too late to stand in. /y
    // has not changed since day two and passes both ways.
    bool activeOnly;  // the caller narrows the filter after the specification is complete
    std::vector<std::string> listed;
  } cases[] = {
      {false, {"/p/x", "/p/y"}},
      {true, {"/p/y"}},
  };
  for (const Case &c : cases) {
    configure = [this] {
      spec_.pointInTimeGiven = 1;
      // The flag and the date belong together: pointInTimeGiven also widens the state filter to
      // 255 during completion, without which /x could not be found.
      spec_.pointInTime = dateOf(T0 + 2 * DAY + DAY / 2);
      spec_.filesOnly = 1;
    };
    afterFinal = [this, &c] {
      if (c.activeOnly) rmSetactiveState(obj_, RM_STATE_ACTIVE);
    };
    list(RM_OP_RESTORE, "/p", "/*");
    EXPECT_EQ(destinations(), c.listed);
    for (uint32_t i = 0; i < obj_->entries; ++i)
      EXPECT_EQ(idOf(obj_->list[i]), atSecond[std::string(obj_->list[i]->name + 1)]);
    rmDestroyRestSpec(&spec_);
    delete_RestoreObj(obj_);
    obj_ = nullptr;
  }
}

TEST_F(RestoreList, ArchiveDeletionListsCopiesUnderTheirOwnNames) {
  using Kind = peer::StagedWork::Kind;
  put("/d", "/f", fileRecord(1), {}, T0, Kind::archiveInsert, "x");
  put("/d", "/sub", directoryRecord(), {}, T0, Kind::archiveInsert, "x");
  put("/d/sub", "/g", fileRecord(1), {}, T0, Kind::archiveInsert, "x");
  put("", "/d", directoryRecord(), {}, T0, Kind::archiveInsert, "x");
  // Both whole directory and subdirectories are set, so completion admits directories as well as
  // files. Setting picked then removes the directory entries from the list and leaves the two
  // files.
  struct Case {
    uint32_t picked;
    std::vector<std::string> listed;
  } cases[] = {
      {0, {"/d", "/d/f", "/d/sub", "/d/sub/g"}},
      {1, {"/d/f", "/d/sub/g"}},
  };
  for (const Case &c : cases) {
    configure = [this, &c] {
      spec_.wholeDirectory = 1;
      spec_.subdirectories = 1;
      spec_.picked = c.picked;
    };
    list(RM_OP_ARCHIVE_DELETE, "/d", "/*");
    EXPECT_EQ(destinations(), c.listed) << "picked " << c.picked;
    // This compares addresses, not text: with nothing to restore to, an entry's destination path
    // is its stored path itself. Code that releases or rewrites one of them has to allow for that.
    for (uint32_t i = 0; i < obj_->entries; ++i) EXPECT_EQ(obj_->list[i]->destPath, obj_->list[i]->path);
    rmDestroyRestSpec(&spec_);
    delete_RestoreObj(obj_);
    obj_ = nullptr;
  }
  EXPECT_EQ(receivedOf(70).back()[33], 1) << "the directory itself is asked for with flag 1";
}

// ---- Orders -------------------------------------------------------------------------------

class RestoreOrders : public RestoreList {
 protected:
  // Adds one entry directly, without a server query, and with a chosen order key. The key fills
  // two words so that sorting must look past the first: 0x12 and 0x11 both put 1 in words[0] and
  // differ only in words[4].
  void add(const char *path, const char *name, bool directory, uint32_t key, uint8_t tsaType = 0) {
    Attrib attrib = directory ? directoryRecord() : fileRecord(1);
    ServerAttrib server{};
    server.restoreOrder.words[0] = key >> 4;
    server.restoreOrder.words[4] = key;
    ASSERT_EQ(rpAdd(obj_, &spec_, fsID_, path, name, 0, tsaType, 0, fs_.c_str(), nullptr, nullptr, &attrib, &server),
              0);
  }
  // Array order as it stands, unlike destinations(), which sorts and would hide the very thing
  // these tests check.
  std::vector<std::string> order() const {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < obj_->entries; ++i) names.push_back(std::string(obj_->list[i]->path) + obj_->list[i]->name);
    return names;
  }
};

TEST_F(RestoreOrders, ServerOrderByKey) {
  Spec source = name("/o", "/*");
  start(RM_OP_RESTORE, source.get());
  // Added out of order on purpose. /d (0x11) and /a (0x12) tie on the first word, so their order
  // depends on the last one; /b and /c are already separated by 2 and 3 in the first.
  add("/o", "/c", false, 0x31);
  add("/o", "/a", false, 0x12);
  add("/o", "/b", false, 0x21);
  add("/o", "/d", false, 0x11);
  SortRestList(obj_);
  EXPECT_EQ(order(), (std::vector<std::string>{"/o/d", "/o/a", "/o/b", "/o/c"}));
  // While the object is busy its list may be neither dropped nor extended, and each call has its
  // own return code. Once it is free, rpAbort empties the list and resets the pool to -1.
  obj_->busy = 1;
  EXPECT_EQ(rpAbort(obj_), RC_RESTORE_BUSY);
  EXPECT_EQ(rpAdd(obj_, &spec_, fsID_, "/o", "/e", 0, 0, 0, fs_.c_str(), nullptr, nullptr, &obj_->list[0]->attrib,
                  nullptr),
            RC_RESTORE_LIST_BUSY);
  obj_->busy = 0;
  EXPECT_EQ(rpAbort(obj_), 0);
  EXPECT_EQ(obj_->entries, 0u);
  EXPECT_EQ(obj_->pool, -1);
}

// A large restore of hard-linked files (a tree of snapshots shares nearly
// every file): each name finds its group at once, and a second name added
// after the list was sorted still joins the group of its file.
TEST_F(RestoreOrders, ManyHardLinkedFilesFindTheirGroups) {
  Spec source = name("/l", "/*");
  start(RM_OP_RESTORE, source.get());
  constexpr uint32_t files = 100000;
  // The inode is what makes two records one file. Sizes repeat every 977 inodes, so many different
  // files have the same size and must still end up in separate groups.
  auto record = [](uint32_t inode) {
    Attrib attrib = fileRecord(inode % 977);
    attrib.type |= FIO_TYPE_HARD_LINKED;
    attrib.inode = inode;
    return attrib;
  };
  Attrib plain = fileRecord(1);
  // One unlinked file takes index 0, so the array index of a group is not simply its count, and
  // the check further down starts at 1.
  ASSERT_EQ(rpAdd(obj_, &spec_, fsID_, "/l", "/z", 0, 0, 0, fs_.c_str(), nullptr, nullptr, &plain, nullptr), 0);
  auto began = std::chrono::steady_clock::now();
  // The first round creates 100000 groups and the second adds one name to each. Walking the groups
  // for every name would cost about 5 billion steps per round, which is what the time limit below
  // catches.
  for (const char *prefix : {"/a", "/b"})
    for (uint32_t inode = 1; inode <= files; ++inode) {
      Attrib attrib = record(inode);
      std::string leaf = prefix + std::to_string(inode);
      ASSERT_EQ(rpAdd(obj_, &spec_, fsID_, "/l", leaf.c_str(), 0, 0, 0, fs_.c_str(), nullptr, nullptr, &attrib,
                      nullptr),
                0);
    }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_LT(seconds, 10.0) << "finding a link's group must not walk every group";
  ASSERT_EQ(obj_->entries, files + 1);
  EXPECT_EQ(obj_->linkEntries, files);
  // Samples about a hundred groups. Skipping two characters of the head's name leaves the number,
  // so "/a998" must be followed by "/b998".
  for (uint32_t i = 1; i < obj_->entries; i += 997) {
    const RestEntry *first = obj_->list[i];
    ASSERT_NE(first->nextLink, nullptr);
    EXPECT_EQ(std::string(first->nextLink->name), "/b" + std::string(first->name + 2));
  }
  // The array in another order: a third name of the first file.
  rpSortUnique(obj_);
  // Sorting moves entries to other indexes, so whatever finds a group by inode must not rely on
  // the index it had when it was added.
  Attrib attrib = record(1);
  ASSERT_EQ(rpAdd(obj_, &spec_, fsID_, "/l", "/c1", 0, 0, 0, fs_.c_str(), nullptr, nullptr, &attrib, nullptr), 0);
  EXPECT_EQ(obj_->entries, files + 1);
  EXPECT_EQ(obj_->linkEntries, files + 1);
  for (uint32_t i = 0; i < obj_->entries; ++i)
    if (std::string(obj_->list[i]->name) == "/a1") {
      ASSERT_NE(obj_->list[i]->nextLink, nullptr);
      // A new name is linked directly behind the head, ahead of the earlier /b1. The head stays
      // the same, and only linkEntries grows.
      EXPECT_STREQ(obj_->list[i]->nextLink->name, "/c1");
    }
}

TEST_F(RestoreOrders, NetWareOrderPutsDirectoriesAndTheSchemaFirst) {
  Spec source = name("/o", "/*");
  start(RM_OP_RESTORE, source.get());
  // By key alone /y (0x10) would come first. Directories go ahead of files, and /.SCHEMA goes
  // ahead of /b although its key 0x80 is above 0x70.
  add("/o", "/z", false, 0x20, FM_TSA_DIRECTORY);
  add("/o", "/m", true, 0x90, FM_TSA_DIRECTORY);
  add("/o", "/y", false, 0x10, FM_TSA_DIRECTORY);
  add("/o", "/.SCHEMA", true, 0x80, FM_TSA_DIRECTORY);
  add("/o", "/b", true, 0x70, FM_TSA_DIRECTORY);
  nwSortRestList(obj_);
  EXPECT_EQ(order(), (std::vector<std::string>{"/o/.SCHEMA", "/o/b", "/o/m", "/o/y", "/o/z"}));
}

TEST_F(RestoreList, OneFileAddedWithItsMissingParents) {
  put("/g/h", "/i", directoryRecord());
  put("/g", "/h", directoryRecord());
  // Only /g exists locally, so /g/h and /g/h/i have to be fetched. The file is described by the
  // caller's attributes and costs no query of its own.
  std::filesystem::create_directories(fs_ + "/g");
  Spec source = name("/g/h/i", "/file");
  start(RM_OP_RESTORE, source.get());
  ASSERT_EQ(rmInitFinalSpec(obj_, &spec_), 0);
  Attrib attrib = fileRecord(4);
  ServerAttrib server{};
  server.objId = pkSet64(3, 4);
  ASSERT_EQ(rpBuildOneFile(obj_, &spec_, &attrib, &server, 0), 0);
  EXPECT_EQ(destinations(), (std::vector<std::string>{"/g/h", "/g/h/i", "/g/h/i/file"}));
  EXPECT_EQ(receivedOf(71).size(), 2u) << "only the two missing directories are asked for";
  spec_.directoriesOnly = 1;
  // The call still succeeds but adds nothing, so the count stays at the three entries of the first
  // call.
  ASSERT_EQ(rpBuildOneFile(obj_, &spec_, &attrib, &server, 0), 0);
  EXPECT_EQ(obj_->entries, 3u) << "nothing with directories only";
}

TEST_F(RestoreList, FileSpaceRootInformation) {
  // The root is stored as an object with an empty path and the name "/". Asking for volume
  // information brings it into the list although the pattern names only /v/f.
  put("", "/", directoryRecord(0755));
  put("/v", "/f", fileRecord(1));
  configure = [this] { spec_.volumeInformation = 1; };
  list(RM_OP_RESTORE, "/v", "/f");
  EXPECT_EQ(destinations(), (std::vector<std::string>{"/", "/v/f"}));
}

// ---- Names from the server --------------------------------------------------------

TEST_F(RestoreList, RefusedServerNames) {
  std::string longPath = "/s";
  // A name the answer carries whole, whose destination passes 1023 characters.
  while (longPath.size() < 1000) longPath += "/" + std::string(200, 'l');
  struct Case {
    std::string hl, ll;
    int reason;
  } cases[] = {
      {"/s/../../..", "/escaped", RC_NAME_PROBLEM},
      {"/s", "/..", RC_NAME_PROBLEM},
      {"/s/./q", "/f", RC_NAME_PROBLEM},
      {"/s//q", "/f", RC_NAME_PROBLEM},
      {"/s/q", std::string("/x\0/../../y", 11), RC_NAME_PROBLEM},
      {longPath, "/f", RC_PATH_TOO_LONG},
  };
  for (const Case &c : cases) put(c.hl, c.ll, fileRecord(1));
  put("/s", "/ok", fileRecord(1));
  Spec destination(fmNewFileSpec(base_.c_str(), "/dst", ""));
  configure = [this] {
    spec_.subdirectories = 1;
    spec_.preservePath = RM_PRESERVE_COMPLETE;
    spec_.filesOnly = 1;
  };
  // Refused names do not fail the listing: it returns 0, reports each one through RCB_FAILED and
  // goes on to the valid /s/ok.
  list(RM_OP_RESTORE, "/s", "/*", destination.get());
  EXPECT_EQ(destinations(), std::vector<std::string>{"/dst/s/ok"});
  std::vector<Call> failed = recorder_.of(RCB_FAILED);
  ASSERT_EQ(failed.size(), std::size(cases));
  // Compared as multisets because the order of the reports is not part of the contract, while the
  // number for each reason is: five name problems and one path that is too long.
  std::multiset<int> reasons, wanted;
  for (const Call &call : failed) reasons.insert(call.rc);
  for (const Case &c : cases) wanted.insert(c.reason);
  EXPECT_EQ(reasons, wanted);
  // Nothing was made for any of them.
  std::vector<std::string> made;
  // base_ holds only the empty fs_ at this point, so any directory or file made during the
  // listing, /dst included, would show up here.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(base_)) made.push_back(entry.path());
  EXPECT_EQ(made, std::vector<std::string>{fs_});
  EXPECT_TRUE(sessionInStep());
}

TEST_F(RestoreList, StopAtARefusedNameEndsTheListing) {
  // The refused name arrives before /z. The stop given to its report therefore ends the listing
  // with no entries, although /z is valid, and the remaining answers are still read.
  put("/s", "/..", fileRecord(1));
  put("/s", "/z", fileRecord(1));
  recorder_.answers[RCB_FAILED] = RA_STOP;
  configure = [this] { spec_.filesOnly = 1; };
  list(RM_OP_RESTORE, "/s", "/*", nullptr, RA_STOP);
  EXPECT_EQ(obj_->entries, 0u);
  EXPECT_TRUE(sessionInStep());
}

// Where a stored object lands is built from the server's path; a path or
// name that does not start at a component of its own (a relative one, or
// one that only shares the source's leading characters) would be glued to the
// destination's last component and put the object beside it, or above it.
TEST(PreservePath, ServerPathsThatWouldLeaveTheDestinationAreRefused) {
  // Cutting the source /s from "/s.." leaves "..", which glued to /dst would give /dst../escaped,
  // beside the destination. With the destination "/dst/" a bare ".." would lead above it. The
  // accepted rows show the same modes with paths that break at a component.
  struct Case {
    const char *sourceHl;
    const char *destinationHl;  // nullptr: the object's own name
    uint32_t mode;
    const char *path, *name;
    int rc;
    const char *want;  // the destination's full name when made
  } cases[] = {
      {"", "/dst", RM_PRESERVE_COMPLETE, "..", "/escaped", RC_NAME_PROBLEM, nullptr},
      {"", "/dst/", RM_PRESERVE_COMPLETE, "..", "/escaped", RC_NAME_PROBLEM, nullptr},
      {"", "/dst", RM_PRESERVE_COMPLETE, "x", "/f", RC_NAME_PROBLEM, nullptr},
      {"", "/dst/", RM_PRESERVE_COMPLETE, "", "..", RC_NAME_PROBLEM, nullptr},
      {"", "/dst", RM_PRESERVE_COMPLETE, "", "escaped", RC_NAME_PROBLEM, nullptr},
      {"", nullptr, RM_PRESERVE_COMPLETE, "..", "/escaped", RC_NAME_PROBLEM, nullptr},
      {"/s", "/dst", RM_PRESERVE_NO_BASE, "/s..", "/escaped", RC_NAME_PROBLEM, nullptr},
      {"/a/s", "/dst", RM_PRESERVE_SUBTREE, "/a..", "/escaped", RC_NAME_PROBLEM, nullptr},
      {"/s", "/dst", RM_PRESERVE_NO_BASE, "/s/q", "/f", RC_OK, "/fs/dst/q/f"},
      {"/a/s", "/dst", RM_PRESERVE_SUBTREE, "/a/s/q", "/f", RC_OK, "/fs/dst/s/q/f"},
      {"", "/dst", RM_PRESERVE_COMPLETE, "/q", "/f", RC_OK, "/fs/dst/q/f"},
      {"", "/dst", RM_PRESERVE_COMPLETE, "", "/f", RC_OK, "/fs/dst/f"},
      {"", nullptr, RM_PRESERVE_COMPLETE, "/q", "/f", RC_OK, "/fs/q/f"},
  };
  for (const Case &c : cases) {
    RestoreSpec spec;
    // MakePreservePath is called without a restore object or a session, so the fields not set
    // below must be zero rather than indeterminate.
    std::memset(&spec, 0, sizeof spec);
    spec.subdirectories = 1;
    spec.preservePath = c.mode;
    spec.source = fmNewFileSpec("/fs", c.sourceHl, "/*");
    spec.destination = c.destinationHl != nullptr ? fmNewFileSpec("/fs", c.destinationHl, "") : nullptr;
    fileSpec_t *local = nullptr;
    EXPECT_EQ(MakePreservePath(&spec, c.path, c.name, spec.source, spec.destination, &local), c.rc)
        << c.path << c.name << " into " << (c.destinationHl != nullptr ? c.destinationHl : "(own name)");
    if (c.want != nullptr && local != nullptr) {
      EXPECT_STREQ(fmGetFullName(local), c.want);
    }
    // A refusal must leave the output pointer untouched at null, so a caller cannot go on with a
    // half-built name.
    if (c.rc != RC_OK) {
      EXPECT_EQ(local, nullptr);
    }
    fmDeleteFileSpec(local);
    fmDeleteFileSpec(spec.source);
    fmDeleteFileSpec(spec.destination);
  }
}

}  // namespace
