// File-space registration against the stand-in: the verbs each path sends,
// what the record receives, the backup dates the server records, and the
// single-field updates.
#include "fsregister.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fsverbs.h"
#include "kvtypes.h"
#include "mounttab.h"
#include "session_support.h"
#include "verbs.h"

namespace {

using peer::Bytes;

constexpr int64_t fixedClock = 1767225600;  // 2026-01-01 00:00:00 UTC

struct SpecDeleter {
  void operator()(fileSpec_t *spec) const { fmDeleteFileSpec(spec); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

// A record with buffers of its own.
struct Record {
  char name[FS_NAME_BUFFER_SIZE];
  char type[FS_TYPE_BUFFER_SIZE];
  unsigned char information[CT_INFORMATION_SIZE];
  fsRecord record;

  Record(const std::string &fileSpace, uint8_t kind) {
    std::memset(this, 0, sizeof *this);
    std::snprintf(name, sizeof name, "%s", fileSpace.c_str());
    record.name = name;
    record.kind = kind;
    record.type = type;
    record.information = information;
    record.delimiter = '/';
  }
};

bool zeroDate(const nfDate &date) {
  static const nfDate zero{};
  return std::memcmp(&date, &zero, sizeof date) == 0;
}

bool sameDate(const nfDate &date, const peer::WireDate &wire) {
  return std::memcmp(&date, wire.data(), wire.size()) == 0;
}

class RegistrationTest : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("kvo_fsreg_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    spec_.reset(fmNewFileSpec(dir_.c_str(), "/sub", "/file"));
  }
  void TearDown() override {
    spec_.reset();
    std::filesystem::remove_all(dir_);
    SessionTestBase::TearDown();
  }

  static peer::ServerOptions clockOptions() {
    peer::ServerOptions options;
    options.fixedTime = fixedClock;
    return options;
  }

  // The stand-in's connections that skip the sign-on belong to the node with
  // the empty name; the session names that node too.
  static int open(PeerSession &peer) {
    int rc = peer.open();
    peer.sess()->sessSetString(peer.sess(), SESS_KEY_NODE, "");
    return rc;
  }

  // The codes of the verbs the stand-in received from the given one on.
  static std::vector<unsigned> codesFrom(const PeerSession &peer, size_t first) {
    std::vector<unsigned> codes;
    std::vector<Bytes> received = peer.received();
    for (size_t index = first; index < received.size(); ++index) codes.push_back(received[index][2]);
    return codes;
  }

  static Bytes lastReceived(const PeerSession &peer, unsigned char code) {
    Bytes found;
    for (const Bytes &verb : peer.received())
      if (verb.size() >= 4 && verb[2] == code) found = verb;
    return found;
  }

  // The bytes a text pair of a verb addresses (offsets from the area start).
  static Bytes pairText(const Bytes &verb, size_t pair, size_t area) {
    size_t offset = (verb[pair] << 8) | verb[pair + 1];
    size_t length = (verb[pair + 2] << 8) | verb[pair + 3];
    return Bytes(verb.begin() + static_cast<long>(area + offset), verb.begin() + static_cast<long>(area + offset + length));
  }

  std::filesystem::path dir_;
  SpecPtr spec_;
};

TEST_F(RegistrationTest, NewFileSpaceIsAddedAndReadBack) {
  PeerSession peer(clockOptions(), {});
  ASSERT_EQ(open(peer), 0);
  size_t before = peer.received().size();
  Record record(dir_.string(), 4);
  ASSERT_EQ(fsCheckAdd(peer.sess(), &record.record, spec_.get()), 0);
  // FSQry, FSAdd in its transaction, FSQry again; no FSUpd.
  EXPECT_EQ(codesFrom(peer, before), (std::vector<unsigned>{18, 179, 18, 176, 19, 18, 179}));
  Bytes add = lastReceived(peer, 176);
  EXPECT_EQ(pairText(add, 12, 35), Bytes({0, 0, 0, 0, 0, 0, 0, 4}));
  EXPECT_NE(record.record.fsID, 0u);
  EXPECT_EQ(spec_->fsID, record.record.fsID);
  EXPECT_EQ(record.record.newlyAdded, 1u);
  EXPECT_TRUE(zeroDate(record.record.backStartDate));
  EXPECT_TRUE(zeroDate(record.record.backCompleteDate));
  EXPECT_EQ(record.record.delimiter, '/');
  EXPECT_EQ(Bytes(record.information, record.information + 8), Bytes({0, 0, 0, 0, 0, 0, 0, 4}));
  EXPECT_NE(record.type[0], '\0');
  // The stand-in holds it under that id.
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, dir_.c_str()), 0);
  uint32_t id = 0;
  ASSERT_EQ(cuGetFSQryResp(peer.sess(), nullptr, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(id, record.record.fsID);
}

TEST_F(RegistrationTest, KnownFileSpaceGetsItsSizesRefreshed) {
  PeerSession peer(clockOptions(), {});
  ASSERT_EQ(open(peer), 0);
  Record first(dir_.string(), 0);
  ASSERT_EQ(fsCheckAdd(peer.sess(), &first.record, spec_.get()), 0);
  ASSERT_EQ(fsIncrDateUpdate(peer.sess(), first.record.fsID, dir_.c_str(), FS_DATE_BACKUP_START, nullptr), 0);
  size_t before = peer.received().size();
  Record record(dir_.string(), 0);
  ASSERT_EQ(fsCheckAdd(peer.sess(), &record.record, spec_.get()), 0);
  EXPECT_EQ(codesFrom(peer, before), (std::vector<unsigned>{18, 179, 18, 177, 19}));
  Bytes update = lastReceived(peer, 177);
  ASSERT_EQ(update.size(), 39u);
  EXPECT_EQ(update[8], 0x00);
  EXPECT_EQ(update[9], 0xE0);
  EXPECT_EQ(update[22], '/');
  EXPECT_EQ(record.record.fsID, first.record.fsID);
  EXPECT_EQ(record.record.newlyAdded, 0u);
  EXPECT_TRUE(sameDate(record.record.backStartDate, peer::wireDate(fixedClock)));
  EXPECT_TRUE(zeroDate(record.record.backCompleteDate));
}

// A mount point's name is asked for as it stands: a "*" or "?" in it
// matches only itself, so the file space of another mount point is never
// taken for it.
TEST_F(RegistrationTest, WildcardsInTheNameFindNoOtherFileSpace) {
  PeerSession peer;
  ASSERT_EQ(open(peer), 0);
  std::string other = (dir_ / "abc").string();
  ASSERT_EQ(cuFSAdd(peer.sess(), other.c_str(), "DG/UX", nullptr, 0, '/', 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(cuFSQry(peer.sess(), nullptr, other.c_str()), 0);
  uint32_t otherID = 0;
  ASSERT_EQ(cuGetFSQryResp(peer.sess(), nullptr, &otherID, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            0);
  ASSERT_EQ(cuGetFSQryResp(peer.sess(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            RC_END_OF_LIST);
  for (const char *leaf : {"a*", "a?c", "*"}) {
    SCOPED_TRACE(leaf);
    std::string name = (dir_ / leaf).string();
    std::filesystem::create_directories(name);
    SpecPtr spec(fmNewFileSpec(name.c_str(), "/sub", "/file"));
    Record record(name, 0);
    ASSERT_EQ(fsCheckAdd(peer.sess(), &record.record, spec.get()), 0);
    EXPECT_EQ(record.record.newlyAdded, 1u);
    EXPECT_NE(record.record.fsID, otherID);
    // The query carried the name's own bytes.
    Bytes query = lastReceived(peer, 179);
    EXPECT_EQ(pairText(query, 8, 12), Bytes(name.begin(), name.end()));
    // Asked again, the same file space and no other.
    Record again(name, 0);
    ASSERT_EQ(fsCheckAdd(peer.sess(), &again.record, spec.get()), 0);
    EXPECT_EQ(again.record.fsID, record.record.fsID);
    EXPECT_EQ(again.record.newlyAdded, 0u);
  }
}

TEST_F(RegistrationTest, TwoAnswersForOneNameGive136AndTheSessionGoesOn) {
  MessageRepository repository(numberedMessages({{20105, 20147}, {21600, 21626}}));
  PeerSession peer({"1:179:double-answer"});
  ASSERT_EQ(open(peer), 0);
  ASSERT_EQ(cuFSAdd(peer.sess(), dir_.c_str(), "DG/UX", nullptr, 0, '/', 0, 0, 0, 0, 0), 0);
  Record record(dir_.string(), 0);
  EXPECT_EQ(fsCheckAdd(peer.sess(), &record.record, spec_.get()), RC_PROTOCOL_ERROR);
  EXPECT_EQ(messageNumbersIn(log_), std::vector<unsigned>{21609});
  EXPECT_EQ(spec_->fsID, 0u);
  // The rest of the answers was read: the next exchange is in step.
  EXPECT_TRUE(peer.inStep());
}

// An answer that cannot be taken (its name reaches past the verb) fails
// the step that read it; what the server sent behind it is read up to the
// end of the answers, so that the session stays usable.
TEST_F(RegistrationTest, RefusedAnswerLeavesTheSessionInStep) {
  MessageRepository repository(numberedMessages({{20105, 20147}, {21600, 21626}}));
  struct Case {
    const char *name;
    int (*step)(Sess_o *sess, fsRecord *record, fileSpec_t *spec);
    unsigned logged;
  };
  const Case cases[] = {
      {"registering", [](Sess_o *sess, fsRecord *record, fileSpec_t *spec) { return fsCheckAdd(sess, record, spec); },
       21608},
      {"reading a backup date",
       [](Sess_o *sess, fsRecord *record, fileSpec_t *) {
         nfDate date{};
         return fsIncrDateUpdate(sess, 1, record->name, FS_DATE_BACKUP_START, &date);
       },
       21613},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PeerSession peer({"1:179:pair-past-verb"});
    ASSERT_EQ(open(peer), 0);
    ASSERT_EQ(cuFSAdd(peer.sess(), dir_.c_str(), "DG/UX", nullptr, 0, '/', 0, 0, 0, 0, 0), 0);
    Record record(dir_.string(), 0);
    EXPECT_EQ(c.step(peer.sess(), &record.record, spec_.get()), RC_PROTOCOL_ERROR);
    EXPECT_EQ(messageNumbersIn(log_).back(), c.logged);
    EXPECT_TRUE(peer.inStep());
  }
}

TEST_F(RegistrationTest, BackupDatesAreTheServersAndOtherKindsGive113) {
  PeerSession peer(clockOptions(), {});
  ASSERT_EQ(open(peer), 0);
  Record record(dir_.string(), 0);
  ASSERT_EQ(fsCheckAdd(peer.sess(), &record.record, spec_.get()), 0);
  uint32_t id = record.record.fsID;
  // Without a date out: the FSUpd alone.
  size_t before = peer.received().size();
  ASSERT_EQ(fsIncrDateUpdate(peer.sess(), id, dir_.c_str(), FS_DATE_BACKUP_START, nullptr), 0);
  EXPECT_EQ(codesFrom(peer, before), (std::vector<unsigned>{18, 177, 19}));
  EXPECT_EQ(lastReceived(peer, 177)[9], FS_DATE_BACKUP_START);
  // With a date out: the date the stand-in now holds.
  nfDate date;
  std::memset(&date, 0xFF, sizeof date);
  ASSERT_EQ(fsIncrDateUpdate(peer.sess(), id, dir_.c_str(), FS_DATE_BACKUP_COMPLETE, &date), 0);
  EXPECT_EQ(lastReceived(peer, 177)[9], FS_DATE_BACKUP_COMPLETE);
  EXPECT_TRUE(sameDate(date, peer::wireDate(fixedClock)));
  // Another kind is sent as its mask, then refused.
  before = peer.received().size();
  EXPECT_EQ(fsIncrDateUpdate(peer.sess(), id, dir_.c_str(), 4, &date), RC_BUSY_OBJECT);
  EXPECT_EQ(codesFrom(peer, before), (std::vector<unsigned>{18, 177, 19, 18, 179}));
  EXPECT_EQ(lastReceived(peer, 177)[9], 4);
  // A name the server does not have reads no date: zeros.
  std::memset(&date, 0xFF, sizeof date);
  EXPECT_EQ(fsIncrDateUpdate(peer.sess(), id, "/elsewhere", FS_DATE_BACKUP_COMPLETE, &date), 0);
  EXPECT_TRUE(zeroDate(date));
  EXPECT_EQ(peer.ping(), 0);
}

TEST_F(RegistrationTest, SingleFieldUpdates) {
  MessageRepository repository(numberedMessages({{20105, 20147}, {21600, 21626}}));
  PeerSession peer;
  ASSERT_EQ(open(peer), 0);
  Record record(dir_.string(), 0);
  ASSERT_EQ(fsCheckAdd(peer.sess(), &record.record, spec_.get()), 0);
  uint32_t id = record.record.fsID;
  size_t logged = messageNumbersIn(log_).size();

  EXPECT_EQ(fsTypeUpdate(peer.sess(), "/elsewhere", "NFS"), RC_FILESPACE_UNKNOWN);
  EXPECT_EQ(fsDirDelimiterUpdate(peer.sess(), "/elsewhere", '/'), RC_FILESPACE_UNKNOWN);
  ASSERT_EQ(fsTypeUpdate(peer.sess(), dir_.c_str(), "NFS"), 0);
  Bytes update = lastReceived(peer, 177);
  EXPECT_EQ(update[9], FS_UPD_TYPE);
  EXPECT_EQ(pairText(update, 14, 39), Bytes({'N', 'F', 'S'}));
  ASSERT_EQ(fsDirDelimiterUpdate(peer.sess(), dir_.c_str(), '/'), 0);
  EXPECT_EQ(lastReceived(peer, 177)[9], FS_UPD_DELIMITER);
  EXPECT_EQ(lastReceived(peer, 177)[22], '/');
  ASSERT_EQ(fsNameUpdate(peer.sess(), id, dir_.c_str()), 0);
  EXPECT_EQ(lastReceived(peer, 177)[9], FS_UPD_NAME);
  EXPECT_EQ(messageNumbersIn(log_).size(), logged);

  EXPECT_EQ(fsNameUpdate(peer.sess(), id + 1, dir_.c_str()), RC_NAME_PROBLEM);
  EXPECT_EQ(messageNumbersIn(log_).back(), 21619u);
  EXPECT_EQ(fsDriveUpdate(), RC_UNEXPECTED_ERROR);
  EXPECT_EQ(messageNumbersIn(log_).back(), 21626u);
  for (int (*noLabel)(void) : {fsGetLabel, fsCheckLabel, fsCheckDupLabel, fsUpdFSnameEntry, fsDelFSnameEntry})
    EXPECT_EQ(noLabel(), 0);
}

// Two answers for one name: 136, logged except by the delimiter update.
TEST_F(RegistrationTest, UpdatesGive136ForTwoAnswers) {
  MessageRepository repository(numberedMessages({{20105, 20147}, {21600, 21626}}));
  struct Case {
    const char *name;
    int (*update)(Sess_o *sess);
    std::vector<unsigned> logged;
  };
  const Case cases[] = {
      {"delimiter", [](Sess_o *sess) { return fsDirDelimiterUpdate(sess, "/home", '/'); }, {}},
      {"type", [](Sess_o *sess) { return fsTypeUpdate(sess, "/home", "NFS"); }, {21616}},
      {"name", [](Sess_o *sess) { return fsNameUpdate(sess, 1, "/home"); }, {21616}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PeerSession peer({"1:179:double-answer"});
    ASSERT_EQ(open(peer), 0);
    ASSERT_EQ(cuFSAdd(peer.sess(), "/home", "DG/UX", nullptr, 0, '/', 0, 0, 0, 0, 0), 0);
    size_t logged = messageNumbersIn(log_).size();
    EXPECT_EQ(c.update(peer.sess()), RC_PROTOCOL_ERROR);
    std::vector<unsigned> numbers = messageNumbersIn(log_);
    EXPECT_EQ(std::vector<unsigned>(numbers.begin() + static_cast<long>(logged), numbers.end()), c.logged);
    EXPECT_TRUE(peer.inStep());
  }
}

// A file space registered under the file system's second name moves to its
// path name when the drive it was registered for is the local one.
TEST_F(RegistrationTest, NameMigrationMovesTheFileSpaceOfTheSameDrive) {
  MessageRepository repository;  // the messages below 10000 reach the log by their severity
  PeerSession peer;
  ASSERT_EQ(open(peer), 0);
  unsigned char driveC[8] = {0, 0, 0, 0, 0, 0, 0, 3};
  ASSERT_EQ(cuFSAdd(peer.sess(), "/old", "DG/UX", driveC, sizeof driveC, '/', 0, 0, 0, 0, 0), 0);
  FileSystemInfo info;
  std::memset(&info, 0, sizeof info);
  info.flag1 = 1;
  info.flag2 = 1;
  std::strcpy(info.secondName, "/old");
  std::strcpy(info.path, "/new");
  struct Case {
    const char *name;
    uint8_t driveLetter;
    uint8_t remote;
    const char *logged;  // NULL: nothing logged
    bool moved;
  };
  const Case cases[] = {
      {"a remote file system is left alone", 'C', 1, nullptr, false},
      {"another drive", 'D', 0, "ERQ1055W", false},
      {"the same drive", 'C', 0, "ERQ1053W", true},
      {"moved already", 'C', 0, nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    info.driveLetter = c.driveLetter;
    info.isRemote = c.remote;
    size_t logged = log_.text().size();
    EXPECT_EQ(fsNameMigrate(peer.sess(), nullptr, &info), 0);
    std::string added = log_.text().substr(logged);
    if (c.logged == nullptr)
      EXPECT_EQ(added, "");
    else
      EXPECT_NE(added.find(c.logged), std::string::npos) << added;
    ASSERT_EQ(cuFSQry(peer.sess(), nullptr, "/new"), 0);
    int rc = cuGetFSQryResp(peer.sess(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc == 0)
      rc = cuGetFSQryResp(peer.sess(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, c.moved ? RC_END_OF_LIST : RC_NOTHING_FOUND);
  }
  // Both names registered: the old one stays and 1057 says why.
  ASSERT_EQ(cuFSAdd(peer.sess(), "/old", "DG/UX", driveC, sizeof driveC, '/', 0, 0, 0, 0, 0), 0);
  size_t logged = log_.text().size();
  EXPECT_EQ(fsNameMigrate(peer.sess(), nullptr, &info), 0);
  EXPECT_NE(log_.text().substr(logged).find("ERQ1057W"), std::string::npos);
  EXPECT_EQ(peer.ping(), 0);
}

}  // namespace
