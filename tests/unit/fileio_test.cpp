// The file layer: attribute records from local objects, their comparison,
// access checks, and the handles that read and restore objects.
#include "fileio.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dirlist.h"
#include "mounttab.h"
#include "filelayer_support.h"
#include "options.h"
#include "support.h"

namespace {


// A temporary directory and an option object for the file layer's options.
class FileIoTest : public FileLayerTest {
 protected:
  // Reads the attributes of a name in the test directory; follow 0 examines a symbolic link
  // itself, follow 1 its target. A failure is recorded but does not stop the test, so the record
  // returned then is not meaningful.
  Attrib attribOf(const std::string &name, int follow = 1) const {
    Attrib attrib;
    SpecPtr s = spec(name);
    EXPECT_EQ(fioGetAttrib(s.get(), &attrib, follow), 0) << name;
    return attrib;
  }

  // A record of a regular file to be restored.
  static Attrib fileRecord(uint32_t size, uint32_t mode = 0640) {
    Attrib attrib{};
    // The type word that TypeWordsOfLocalObjects expects for a plain file with one link.
    attrib.type = 0x0249;
    attrib.size = pkMake64(size);
    attrib.mode = S_IFREG | mode;
    // Owner and group are the process's own, so giving the file its owner at close works without
    // special rights.
    attrib.owner = geteuid();
    attrib.group = getegid();
    attrib.modificationTime = 1000000000;
    attrib.accessTime = 1000000100;
    return attrib;
  }

  // A FIFO's record with the mode bits, owned by this process's user.
  static Attrib fifoRecord(uint32_t mode) {
    Attrib attrib{};
    attrib.type = 0x024C;
    attrib.mode = S_IFIFO | mode;
    attrib.owner = geteuid();
    attrib.group = getegid();
    attrib.modificationTime = 1000000000;
    return attrib;
  }

  // Writes the pieces through a replace (mode 2) or create (mode 4) of name.
  int restore(const std::string &name, const Attrib &record, uint16_t mode, const std::vector<std::string> &pieces,
              bool checkAccess = false) {
    SpecPtr s = spec(name);
    // The write check stores the present size in the specification. HlOpen later uses it to decide
    // whether the file can be opened without truncation, so leaving the check out is a case of its
    // own.
    if (checkAccess) {
      EXPECT_EQ(fioCheckFileAccess(s.get(), 2), 0);
    }
    fioHlHandle *hl = nullptr;
    int rc = HlOpen(s.get(), &record, mode, nullptr, nullptr, &hl);
    // A refused open ends here with its code, so callers can compare the result with the expected
    // refusal. Later failures up to FileClose are reported as test failures instead.
    if (rc != 0) return rc;
    // Kept because the handle is gone after HlClose; the replace tests look for O_TRUNC in it.
    openFlags_ = hl->openFlags;
    fioDataHandle *data = nullptr;
    kvUint64_t size{};
    EXPECT_EQ(FileOpen(s.get(), &record, mode, &size, &data, hl), 0);
    for (const std::string &piece : pieces) {
      uint32_t count = 0;
      EXPECT_EQ(FileWrite(data, piece.data(), static_cast<uint32_t>(piece.size()), &count), 0);
      EXPECT_EQ(count, piece.size());
    }
    EXPECT_EQ(FileClose(data), 0);
    // The data handle is closed first and the outer handle last. The final owner, mode and times
    // are in place after this, so its result is the result of the restore.
    return HlClose(hl);
  }

  int openFlags_ = 0;
};

// ---- Type words -----------------------------------------------------------------

TEST_F(FileIoTest, TypeWordsOfLocalObjects) {
  writeFile("plain", "ab");
  writeFile("linked", "x");
  // A second name raises the link count to 2, which is what gives "linked" a type word different
  // from that of "plain".
  ASSERT_EQ(link(path("linked").c_str(), path("second").c_str()), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("plain", path("link").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the structure was zeroed above, so the path
  // is always terminated.
  std::strncpy(address.sun_path, path("sock").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  // Closing the descriptor leaves the socket's name in the file system, and that name is what is
  // examined.
  close(sock);

  struct {
    const char *name;
    int follow;
    uint16_t type;
  } cases[] = {
      {"plain", 1, 0x0249}, {"linked", 1, 0x0349}, {"dir", 1, 0x024A},  {"fifo", 1, 0x024C},
      {"link", 0, 0x0251},  {"link", 1, 0x0249},   {"sock", 1, 0x008E},
  };
  for (const auto &c : cases) {
    Attrib attrib = attribOf(c.name, c.follow);
    EXPECT_EQ(attrib.type, c.type) << c.name << " follow " << c.follow;
    EXPECT_EQ(attrib.platformCode, 12);
    EXPECT_EQ(attrib.attribLevel, 1);
    EXPECT_EQ(attrib.dependentLevel, 2);
    EXPECT_EQ(attrib.aclSize, 0u);
  }
  // The size of a link is the length of its target's name: "plain" has 5 characters.
  EXPECT_EQ(pkGet64Lo(attribOf("link", 0).size), 5u) << "a link read without following has its own size";
  EXPECT_EQ(pkGet64Lo(attribOf("fifo").size), 0u);
}

TEST_F(FileIoTest, FailedStatLeavesOnlyTheTypeAndLevel) {
  Attrib attrib;
  // Filled with ones so that a field which reads 0 afterwards was cleared by the call and not
  // merely left alone.
  std::memset(&attrib, 0xFF, sizeof attrib);
  SpecPtr s = spec("missing");
  EXPECT_EQ(fioGetAttrib(s.get(), &attrib, 1), RC_NOT_FOUND);
  EXPECT_EQ(attrib.type, 0x0086);
  EXPECT_EQ(attrib.attribLevel, 1);
  EXPECT_EQ(attrib.mode, 0u);
  EXPECT_EQ(attrib.platformCode, 0);
}

TEST_F(FileIoTest, MountPointsByDeviceAndInode) {
  ASSERT_EQ(mkdir(path("mnt").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("plain").c_str(), 0755), 0);
  struct stat status;
  ASSERT_EQ(stat(path("mnt").c_str(), &status), 0);
  // Splits a 64-bit number into the high and low words that pkSet64 takes, in that order.
  auto make64 = [](unsigned long long v) { return pkSet64(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)); };
  MountEntry remote{};
  remote.device = make64(status.st_dev);
  remote.inode = make64(status.st_ino);
  remote.isRemote = 1;
  MountEntry local = remote;
  local.isRemote = 0;
  MountEntry otherDevice{};
  // Its device differs from that of the directory by one, so the entry does not describe the
  // object being looked at, yet the type expected is the same as for a remote mount.
  otherDevice.device = make64(status.st_dev + 1);
  MountEntry byName{};
  // This entry carries no device or inode and is matched by its path instead.
  byName.byName = 1;
  std::strcpy(byName.name, path("plain").c_str());

  struct {
    MountEntry *list;
    const char *name;
    uint16_t type;
  } cases[] = {
      {&local, "mnt", 0x025A},       {&remote, "mnt", 0x0262},      {&local, "plain", 0x024A},
      {&otherDevice, "mnt", 0x0262}, {&byName, "plain", 0x025A},    {nullptr, "mnt", 0x024A},
  };
  for (const auto &c : cases) {
    SpecPtr s = spec(c.name);
    // The mount entry is attached to the specification before the attributes are read, since the
    // type depends on it. Without an entry, or with one for another directory, the result is an
    // ordinary directory.
    fmSetMountEntry(s.get(), c.list);
    Attrib attrib;
    ASSERT_EQ(fioGetAttrib(s.get(), &attrib, 1), 0);
    EXPECT_EQ(attrib.type, c.type) << c.name;
  }
}

TEST_F(FileIoTest, SparseFlagOnlyForFilesWithHoles) {
  writeFile("dense", std::string(8192, 'd'));
  writeFile("tiny", "a");
  int fd = open(path("holey").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extends the empty file to 4 MB without writing data, which leaves a hole on file systems that
  // support them.
  ASSERT_EQ(ftruncate(fd, 4 << 20), 0);
  close(fd);
  EXPECT_EQ(attribOf("dense").flags & ATTRIB_FLAG_SPARSE, 0);
  EXPECT_EQ(attribOf("tiny").flags & ATTRIB_FLAG_SPARSE, 0);
  EXPECT_EQ(attribOf("holey").flags & ATTRIB_FLAG_SPARSE, ATTRIB_FLAG_SPARSE);
}

TEST(FileTypes, KindOfMode) {
  EXPECT_EQ(GetFileType(S_IFREG), 1);
  EXPECT_EQ(GetFileType(S_IFDIR), 2);
  EXPECT_EQ(GetFileType(S_IFLNK), 16);
  EXPECT_EQ(GetFileType(S_IFIFO), 4);
  EXPECT_EQ(GetFileType(S_IFCHR), 4);
  EXPECT_EQ(GetFileType(S_IFBLK), 4);
  EXPECT_EQ(GetFileType(S_IFSOCK), 6);
}

TEST(FileTypes, DeviceNumbersTravelAsMajorAndMinor) {
  struct stat status{};
  status.st_mode = S_IFCHR | 0600;
  // Both numbers are larger than 255, so a conversion that keeps one byte for each would lose part
  // of them.
  status.st_rdev = makedev(259, 70000);
  status.st_size = 123;
  Attrib attrib{};
  CopyStatToAttrib(&attrib, &status, 0x024C);
  EXPECT_EQ(attrib.deviceMajor, 259u);
  EXPECT_EQ(attrib.deviceMinor, 70000u);
  EXPECT_EQ(pkGet64Lo(attrib.size), 0u) << "special files have no size";
}

// The sparse flag from the size and the allocated 512-byte blocks, at the
// edges: the allocation equal to the size, one byte short of it, bytes that
// carry into the high word, and an allocation too large to count in bytes.
TEST(FileTypes, SparseFlagFromSizeAndBlocks) {
  struct Case {
    long long size;
    long long blocks;
    bool sparse;
  } cases[] = {
      {1, 0, false},                                  // under two bytes
      {2, 0, true},
      {1024, 2, false},                               // exactly the allocation
      {1025, 2, true},
      {4096, 8, false},
      {4096, 7, false},                               // seven blocks round up to 4 KB
      {4097, 7, true},
      {0x100000000LL, 0x800000LL, false},             // 4 GB allocated, bytes in the high word
      {0x100000001LL, 0x800000LL, true},
      {0x140000000LL, 0x9FFFFELL, true},              // one kilobyte short, across both words
      {0x7FFFFFFFFFFFFFFFLL, 0x3FFFFFFFFFFFFELL, true},  // 2^53 - 1 KB: bytes still fit
      {0x7FFFFFFFFFFFFFFFLL, 0x80000000000000LL, false},  // 2^54 KB: bytes overflow
      {0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFELL, false},
  };
  // Blocks are counted as kilobytes, rounded up, before the comparison with the size. 1025 bytes
  // in 2 blocks exceed 1024 and are sparse; 4096 bytes in 7 blocks are not, as 7 blocks count as 4
  // KB.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.blocks) + " blocks");
    struct stat status{};
    status.st_mode = S_IFREG | 0644;
    status.st_size = c.size;
    status.st_blocks = c.blocks;
    Attrib attrib{};
    // Starts with the older-format flag set, to check that a fresh copy from the local object
    // clears it whatever the sparse result is.
    attrib.flags = ATTRIB_FLAG_OLDER_FORMAT;
    CopyStatToAttrib(&attrib, &status, 0x0249);
    EXPECT_EQ((attrib.flags & ATTRIB_FLAG_SPARSE) != 0, c.sparse);
    EXPECT_EQ(attrib.flags & ATTRIB_FLAG_OLDER_FORMAT, 0);
    // A record that was sparse before loses the flag when it no longer is.
    attrib.flags = ATTRIB_FLAG_SPARSE;
    CopyStatToAttrib(&attrib, &status, 0x0249);
    EXPECT_EQ((attrib.flags & ATTRIB_FLAG_SPARSE) != 0, c.sparse);
  }
}

// Times outside the record's unsigned 32-bit seconds keep the nearest
// second it can hold; a wrap would turn 1969 into 2106.
TEST(FileTypes, TimesOutsideTheRecordsRangeAreClamped) {
  struct Case {
    time_t seconds;
    uint32_t kept;
  } cases[] = {
      {-1, 0},
      {-86400L * 365, 0},
      {0, 0},
      {1700000000, 1700000000u},
      {static_cast<time_t>(UINT32_MAX), UINT32_MAX},
      {static_cast<time_t>(UINT32_MAX) + 1, UINT32_MAX},
      {static_cast<time_t>(UINT32_MAX) * 4, UINT32_MAX},
  };
  // One second past the largest value must stay at UINT32_MAX; a plain cast to 32 bits would make
  // it 0. The three times are checked alike, since each goes into a field of its own.
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<long long>(c.seconds));
    struct stat status{};
    status.st_mode = S_IFREG | 0644;
    status.st_mtime = c.seconds;
    status.st_ctime = c.seconds;
    status.st_atime = c.seconds;
    Attrib attrib{};
    CopyStatToAttrib(&attrib, &status, 0x0249);
    EXPECT_EQ(attrib.modificationTime, c.kept);
    EXPECT_EQ(attrib.changeTime, c.kept);
    EXPECT_EQ(attrib.accessTime, c.kept);
  }
}

// ---- Comparison ---------------------------------------------------------------------

Attrib baseRecord(uint16_t type, uint32_t mode) {
  Attrib attrib{};
  attrib.type = type;
  attrib.mode = mode;
  attrib.size = pkMake64(100);
  attrib.modificationTime = 5000;
  attrib.changeTime = 5000;
  attrib.accessTime = 5000;
  attrib.owner = 10;
  attrib.group = 20;
  attrib.inode = 30;
  return attrib;
}

TEST(FileCompare, Rules) {
  struct Case {
    const char *what;
    uint16_t type;
    uint32_t mode;
    // Alters one or both of two identical records, so the answer depends on this change and the
    // type alone.
    void (*change)(Attrib *old, Attrib *now);
    int answer;
  } cases[] = {
      {"equal", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *) {}, ATTRIBS_EQUAL},
      {"access time", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->accessTime++; }, ATTRIBS_EQUAL},
      {"size", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->size = pkMake64(101); }, ATTRIBS_BACKUP},
      {"size high word", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->size.hi = 1; }, ATTRIBS_BACKUP},
      {"mtime", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->modificationTime++; }, ATTRIBS_BACKUP},
      {"mtime of a link", 0x0251, S_IFLNK | 0777, [](Attrib *, Attrib *n) { n->modificationTime++; }, ATTRIBS_EQUAL},
      {"acl", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->aclChecksum = 1; }, ATTRIBS_BACKUP},
      {"owner", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->owner++; }, ATTRIBS_UPDATE},
      {"group", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->group++; }, ATTRIBS_UPDATE},
      {"mode", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->mode = S_IFREG | 0600; }, ATTRIBS_UPDATE},
      {"type change", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->mode = S_IFIFO | 0644; }, ATTRIBS_UPDATE},
      {"inode", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->inode++; }, ATTRIBS_UPDATE},
      {"ctime only", 0x0249, S_IFREG | 0644, [](Attrib *, Attrib *n) { n->changeTime++; }, ATTRIBS_EQUAL},
      {"older format", 0x0249, S_IFREG | 0644, [](Attrib *o, Attrib *) { o->flags |= 0x08; }, ATTRIBS_UPDATE},
      {"size before owner", 0x0249, S_IFREG | 0644,
       [](Attrib *, Attrib *n) { n->owner++; n->size = pkMake64(1); }, ATTRIBS_BACKUP},
      {"acl before owner", 0x0249, S_IFREG | 0644,
       [](Attrib *, Attrib *n) { n->group++; n->aclSize = 4; }, ATTRIBS_BACKUP},
      {"mtime before inode", 0x0249, S_IFREG | 0644,
       [](Attrib *, Attrib *n) { n->inode++; n->modificationTime--; }, ATTRIBS_BACKUP},
      {"link mtime leaves the inode rule", 0x0251, S_IFLNK | 0777,
       [](Attrib *, Attrib *n) { n->inode++; n->modificationTime--; }, ATTRIBS_UPDATE},
      {"directory equal", 0x024A, S_IFDIR | 0755, [](Attrib *, Attrib *n) { n->size = pkMake64(4096); n->modificationTime++; },
       ATTRIBS_EQUAL},
      {"directory mode", 0x024A, S_IFDIR | 0755, [](Attrib *, Attrib *n) { n->mode = S_IFDIR | 0700; }, ATTRIBS_BACKUP},
      {"directory owner", 0x024A, S_IFDIR | 0755, [](Attrib *, Attrib *n) { n->owner++; }, ATTRIBS_BACKUP},
      {"directory older format", 0x024A, S_IFDIR | 0755, [](Attrib *o, Attrib *) { o->flags |= 0x08; },
       ATTRIBS_UPDATE},
      {"mount point compares sizes", 0x025A, S_IFDIR | 0755, [](Attrib *, Attrib *n) { n->size = pkMake64(1); },
       ATTRIBS_BACKUP},
  };
  // Two levels of difference exist, and the stronger one wins when both occur: a changed size
  // together with a changed owner gives ATTRIBS_BACKUP, not ATTRIBS_UPDATE. For a link the
  // modification time does not count, so a changed inode there still gives ATTRIBS_UPDATE.
  for (const Case &c : cases) {
    Attrib oldRecord = baseRecord(c.type, c.mode);
    Attrib newRecord = oldRecord;
    c.change(&oldRecord, &newRecord);
    EXPECT_EQ(fioCmpAttribs(&oldRecord, &newRecord), c.answer) << c.what;
    // Without a date, fioCmpRoot reduces the same comparison to yes or no, so ATTRIBS_UPDATE and
    // ATTRIBS_BACKUP both become 1.
    EXPECT_EQ(fioCmpRoot(&oldRecord, &newRecord, nullptr), c.answer != ATTRIBS_EQUAL ? 1 : 0) << c.what;
  }
}

TEST(FileCompare, NewerAndDates) {
  Attrib a = baseRecord(0x0249, S_IFREG | 0644);
  Attrib b = a;
  EXPECT_EQ(fioCmpforNewer(&a, &b), 0);
  // The first record now has the later change time and counts as newer. Further down the second
  // record has the later modification time, and the answer is 0.
  b.changeTime = a.changeTime - 1;
  EXPECT_EQ(fioCmpforNewer(&a, &b), 1);
  b = a;
  b.modificationTime = a.modificationTime + 1;
  EXPECT_EQ(fioCmpforNewer(&a, &b), 0);

  // The modification time as a local date against a date.
  Attrib r = baseRecord(0x0249, S_IFREG | 0644);
  r.modificationTime = 1700000000;
  nfDate modified;
  ASSERT_EQ(fioAttrToNfdate(&r, &modified, 1), 0);
  time_t seconds = 1700000000;
  struct tm local;
  localtime_r(&seconds, &local);
  EXPECT_EQ(modified.year[0] * 256 + modified.year[1], local.tm_year + 1900);
  EXPECT_EQ(modified.minute, local.tm_min);
  // One second before the modification time, or one minute before when the seconds are 0. In a
  // time zone offset by whole minutes, 1700000000 falls on second 20, so the earlier date has
  // second 19.
  nfDate earlier = modified;
  earlier.second = static_cast<unsigned char>(modified.second > 0 ? modified.second - 1 : 0);
  earlier.minute = static_cast<unsigned char>(modified.second > 0 ? modified.minute : modified.minute - 1);
  // The records are identical, so the answer comes from the date alone: 1 when the modification is
  // later than the date, 0 when the two are the same.
  EXPECT_EQ(fioCmpRoot(&r, &r, &earlier), 1);
  EXPECT_EQ(fioCmpRoot(&r, &r, &modified), 0);
}

TEST(FileSizes, ApproxAndSupported) {
  Attrib r = baseRecord(0x0249, S_IFREG | 0644);
  kvUint64_t size;
  fioApproxSize(&size, &r);
  // The estimate adds a margin of a tenth: 100 becomes 110. An empty file and a directory give 0,
  // the latter although its record says 100.
  EXPECT_EQ(pkGet64Lo(size), 110u);
  r.size = zero64Const;
  fioApproxSize(&size, &r);
  EXPECT_EQ(pkGet64Lo(size), 0u);
  Attrib d = baseRecord(0x024A, S_IFDIR | 0755);
  fioApproxSize(&size, &d);
  EXPECT_EQ(pkGet64Lo(size), 0u);
  // Files beyond 2 GB are supported.
  r.size = pkSet64(2, 0);
  EXPECT_EQ(fioIsFilesizeSupported(&r), 1);
  r.size = pkSet64(0x80000000u, 0);
  EXPECT_EQ(fioIsFilesizeSupported(&r), 0);
  r.mode = S_IFSOCK | 0755;
  EXPECT_EQ(IsSocketFile(&r), 1);
}

// ---- Access checks ------------------------------------------------------------

TEST_F(FileIoTest, CheckFileAccessRecordsTheSize) {
  writeFile("w", std::string(500, 'w'));
  SpecPtr s = spec("w");
  // Mode 2 is W_OK. Besides checking access, the call notes the file's size in the specification,
  // where a later replace finds it.
  EXPECT_EQ(fioCheckFileAccess(s.get(), 2), 0);
  EXPECT_EQ(s->sizeRecorded, 1u);
  EXPECT_EQ(pkGet64Lo(s->recordedSize), 500u);
  EXPECT_EQ(fioCheckFileAccess(s.get(), R_OK), 0);
  SpecPtr missing = spec("missing");
  EXPECT_EQ(fioCheckFileAccess(missing.get(), 2), RC_NOT_FOUND);
  EXPECT_EQ(fioCheckFileAccess(missing.get(), R_OK), RC_NOT_FOUND);
}

TEST_F(FileIoTest, CheckFileAccessOfAReadOnlyFile) {
  writeFile("ro", "r");
  ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
  SpecPtr s = spec("ro");
  // The super-user is not stopped by the permission bits, so the read-only mode is reported with a
  // code of its own; another user is simply denied.
  int expectedForCaller = geteuid() == 0 ? RC_READ_ONLY_FILE : RC_ACCESS_DENIED;
  EXPECT_EQ(fioCheckFileAccess(s.get(), 2), expectedForCaller);
  if (geteuid() != 0) return;
  // An ordinary user is refused with 106.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after setuid the process may no longer change it. Status
    // 200 marks a failure of this step and cannot be mistaken for the expected 106.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
    // _exit ends the child without running the test program's exit handlers. The return code fits
    // into the 8 bits of an exit status.
    _exit(fioCheckFileAccess(s.get(), 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), RC_ACCESS_DENIED);
}

// ---- Reading --------------------------------------------------------------------

TEST_F(FileIoTest, ReadingAFile) {
  writeFile("data", "hello world");
  writeFile("empty", "");
  Attrib attrib = attribOf("data");
  SpecPtr s = spec("data");
  fioHlHandle *hl = nullptr;
  kvUint64_t size{};
  ASSERT_EQ(HlOpen(s.get(), &attrib, FIO_MODE_READ_LOCKED, nullptr, &size, &hl), 0);
  // Opening reports the size through the size parameter, here the 11 characters of "hello world".
  EXPECT_EQ(pkGet64Lo(size), 11u);
  fioDataHandle *data = nullptr;
  ASSERT_EQ(FileOpen(s.get(), &attrib, FIO_MODE_READ_LOCKED, &size, &data, hl), 0);
  ASSERT_NE(data, nullptr);
  char buffer[32];
  uint32_t count = 0;
  ASSERT_EQ(FileRead(data, buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "hello world");
  // A data handle opened for reading refuses to write, and the file stays as it was.
  EXPECT_EQ(FileWrite(data, buffer, 1, &count), RC_ACCESS_DENIED);
  EXPECT_EQ(FileClose(data), 0);
  EXPECT_EQ(HlClose(hl), 0);

  Attrib emptyAttrib = attribOf("empty");
  SpecPtr e = spec("empty");
  ASSERT_EQ(HlOpen(e.get(), &emptyAttrib, FIO_MODE_READ, nullptr, &size, &hl), 0);
  // A value that is not null, so that the check below proves FileOpen set the pointer to null for
  // the empty file. With no data handle there is nothing to read or close but hl.
  data = reinterpret_cast<fioDataHandle *>(1);
  EXPECT_EQ(FileOpen(e.get(), &emptyAttrib, FIO_MODE_READ, &size, &data, hl), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(pkGet64Lo(size), 0u);
  EXPECT_EQ(HlClose(hl), 0);
}

TEST_F(FileIoTest, OpenErrors) {
  SpecPtr s = spec("x");
  fioHlHandle *hl = nullptr;
  kvUint64_t size{};
  Attrib attrib = fileRecord(1);
  // Mode 3 is not one of the accepted modes and is refused as a bad parameter, as is a missing
  // record. A file that does not exist gives RC_NOT_FOUND instead.
  EXPECT_EQ(HlOpen(s.get(), &attrib, 3, nullptr, &size, &hl), RC_BAD_PARAMETER);
  EXPECT_EQ(HlOpen(s.get(), nullptr, FIO_MODE_READ, nullptr, &size, &hl), RC_BAD_PARAMETER);
  EXPECT_EQ(HlOpen(s.get(), &attrib, FIO_MODE_READ, nullptr, &size, &hl), RC_NOT_FOUND);
  EXPECT_EQ(HlOpen(s.get(), &attrib, FIO_MODE_READ_DEVICE, nullptr, &size, &hl), RC_BAD_PARAMETER)
      << "no device descriptor is set";
  EXPECT_EQ(HlClose(nullptr), RC_WRONG_HANDLE);
  // Handles filled with zeros are not null but were never opened. They must be recognised by their
  // content and refused, not used.
  fioHlHandle fake{};
  EXPECT_EQ(HlClose(&fake), RC_WRONG_HANDLE);
  fioDataHandle fakeData{};
  uint32_t count = 0;
  char byte = 0;
  EXPECT_EQ(FileRead(&fakeData, &byte, 1, &count), RC_WRONG_HANDLE);
  EXPECT_EQ(FileWrite(&fakeData, &byte, 1, &count), RC_WRONG_HANDLE);
  EXPECT_EQ(FileClose(&fakeData), RC_WRONG_HANDLE);
}

// ---- Writing -------------------------------------------------------------------

TEST_F(FileIoTest, CreateSetsTimesAndModeAtClose) {
  // Mode 0604 and the record's own times differ from what a newly created file would get, so the
  // checks show that they were applied after the data was written.
  Attrib record = fileRecord(5, 0604);
  ASSERT_EQ(restore("new", record, FIO_MODE_CREATE, {"abcde"}), 0);
  struct stat status;
  ASSERT_EQ(stat(path("new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(status.st_mtime, 1000000000);
  EXPECT_EQ(status.st_atime, 1000000100);
  EXPECT_EQ(readFile("new"), "abcde");
  // Creating over an existing file is refused.
  EXPECT_EQ(restore("new", record, FIO_MODE_CREATE, {"x"}), RC_ALREADY_EXISTS);
}

TEST_F(FileIoTest, HolesAreWrittenAsHoles) {
  // Holes need both this option and a record flagged as having them;
  // WithoutMakeSparseFileZerosAreWritten shows the result with the flag alone.
  obj_->options->doSparseFile = bTrue;
  Attrib record = fileRecord(0);
  record.flags = ATTRIB_FLAG_SPARSE;
  std::string zeros(1 << 20, '\0');
  std::string tail(1000, 't');
  record.size = pkMake64(static_cast<uint32_t>(zeros.size() * 2 + tail.size()));
  ASSERT_EQ(restore("sparse", record, FIO_MODE_CREATE, {zeros, tail, zeros}), 0);
  struct stat status;
  ASSERT_EQ(stat(path("sparse").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, static_cast<off_t>(zeros.size() * 2 + tail.size()));
  // Two of the pieces are a megabyte of zeros and just 1000 bytes are data, so the allocation must
  // stay far below the 2 MB a full write would take.
  EXPECT_LT(status.st_blocks * 512, 64 * 1024) << "the zero megabytes take no space";
  EXPECT_EQ(readFile("sparse"), zeros + tail + zeros);
}

TEST_F(FileIoTest, HoleWritingKeepsEveryByteAcrossOddPieces) {
  obj_->options->doSparseFile = bTrue;
  Attrib record = fileRecord(0);
  record.flags = ATTRIB_FLAG_SPARSE;
  // The zero runs begin and end at uneven offsets, for instance from 700 to 3700 and from 3701 to
  // 5748. They have to be cut correctly wherever hole detection works in blocks, and the last
  // piece leaves a run at the end.
  std::vector<std::string> pieces = {std::string(700, 'a'), std::string(3000, '\0'), std::string(1, 'b'),
                                     std::string(2047, '\0'), std::string(1500, 'c'), std::string(3072, '\0')};
  std::string expected;
  for (const auto &piece : pieces) expected += piece;
  ASSERT_EQ(restore("odd", record, FIO_MODE_CREATE, pieces), 0);
  EXPECT_EQ(readFile("odd"), expected);
}

TEST_F(FileIoTest, ZerosToTheEndReachTheFullLength) {
  obj_->options->doSparseFile = bTrue;
  // The file consists of nothing but a hole, so skipping the zeros alone would leave it empty. Its
  // length has to be established at the end.
  Attrib record = fileRecord(3072);
  record.flags = ATTRIB_FLAG_SPARSE;
  ASSERT_EQ(restore("zeros", record, FIO_MODE_CREATE, {std::string(3072, '\0')}), 0);
  EXPECT_EQ(readFile("zeros"), std::string(3072, '\0'));
}

// An empty piece changes nothing: a file that ends in a hole still gets its
// last byte and its full length.
TEST_F(FileIoTest, EmptyPiecesLeaveTheHoleAtTheEnd) {
  obj_->options->doSparseFile = bTrue;
  const std::string zeros(2048, '\0');
  const std::string data(100, 'd');
  std::vector<std::vector<std::string>> cases = {
      {zeros, ""},
      {zeros, "", std::string(1024, '\0'), ""},
      {data, zeros, ""},
      {"", zeros, "", ""},
  };
  for (const auto &pieces : cases) {
    std::string expected;
    for (const auto &piece : pieces) expected += piece;
    Attrib record = fileRecord(static_cast<uint32_t>(expected.size()));
    record.flags = ATTRIB_FLAG_SPARSE;
    // The cases share a name, and create mode refuses an existing file.
    std::filesystem::remove(path("holes"));
    ASSERT_EQ(restore("holes", record, FIO_MODE_CREATE, pieces), 0);
    std::string restored = readFile("holes");
    EXPECT_EQ(restored.size(), expected.size()) << pieces.size() << " pieces";
    // Compares with EXPECT_TRUE so that a failure does not print kilobytes of zeros; the size
    // check above already tells how far apart they are.
    EXPECT_TRUE(restored == expected);
  }
}

TEST_F(FileIoTest, WithoutMakeSparseFileZerosAreWritten) {
  Attrib record = fileRecord(0);
  record.flags = ATTRIB_FLAG_SPARSE;
  std::string zeros(256 * 1024, '\0');
  ASSERT_EQ(restore("full", record, FIO_MODE_CREATE, {zeros}), 0);
  struct stat status;
  ASSERT_EQ(stat(path("full").c_str(), &status), 0);
  // The option is not set here, so the zeros must occupy real blocks even though the record is
  // flagged sparse.
  EXPECT_GE(status.st_blocks * 512, static_cast<blkcnt_t>(zeros.size()));
}

TEST_F(FileIoTest, ReplaceTruncatesByTheRecordedSize) {
  struct {
    size_t existing;
    uint32_t object;
    size_t written;
    // Whether O_TRUNC is expected among the open flags. It is left out when the recorded size does
    // not exceed the object's size, as for 500 against 600.
    bool truncatedAtOpen;
  } cases[] = {
      {500, 600, 600, false},   // writable, shorter: kept open without truncation
      {500, 600, 300, false},   // the leftover is cut at close
      {2000000, 600, 600, true},
      {700, 600, 600, true},    // longer than the object
  };
  for (const auto &c : cases) {
    writeFile("target", std::string(c.existing, 'o'));
    Attrib record = fileRecord(c.object);
    std::string content(c.written, 'n');
    ASSERT_EQ(restore("target", record, FIO_MODE_REPLACE, {content}, true), 0);
    EXPECT_EQ((openFlags_ & O_TRUNC) != 0, c.truncatedAtOpen) << c.existing;
    // In the second case 300 new bytes go over 500 old ones, so bytes 300 to 499 must be cut off
    // when the file is closed.
    EXPECT_EQ(readFile("target"), content) << c.existing << " " << c.written;
  }
}

TEST_F(FileIoTest, ReplaceWithHolesTruncatesAtOpen) {
  obj_->options->doSparseFile = bTrue;
  writeFile("target", std::string(500, 'o'));
  Attrib record = fileRecord(600);
  // The older-format flag leads to truncation here too, although the sparse flag is not set. By
  // size alone, 500 against 600, the file would have been kept open untruncated.
  record.flags = ATTRIB_FLAG_OLDER_FORMAT;
  // The first 1024 bytes become a hole, which is skipped and not written. Over an untruncated file
  // the 500 old bytes would show through it.
  std::string content = std::string(1024, '\0') + "end";
  ASSERT_EQ(restore("target", record, FIO_MODE_REPLACE, {content}, true), 0);
  EXPECT_NE(openFlags_ & O_TRUNC, 0);
  EXPECT_EQ(readFile("target"), content) << "no old byte survives under a hole";
}

// The size recorded by the write check may be out of date by the time the
// file is written: the file grew in between, or the specification still
// carries the size of an object it named before. No old byte may survive
// behind the restored data.
TEST_F(FileIoTest, ReplaceCutsWhatTheFileHoldsNowBeyondTheData) {
  struct {
    const char *what;
    size_t checked;   // the file's length at the write check
    size_t atOpen;    // its length when it is opened
    uint32_t object;
    size_t written;
  } cases[] = {
      {"grew after the check", 500, 5000, 600, 600},
      {"grew, and fewer bytes came", 500, 5000, 600, 300},
      {"unchanged", 500, 500, 600, 600},
  };
  for (const auto &c : cases) {
    writeFile("target", std::string(c.checked, 'o'));
    SpecPtr s = spec("target");
    ASSERT_EQ(fioCheckFileAccess(s.get(), 2), 0);
    // The file is rewritten between the check and the open, so the size held in the specification
    // no longer matches the file.
    writeFile("target", std::string(c.atOpen, 'o'));
    Attrib record = fileRecord(c.object);
    fioHlHandle *hl = nullptr;
    ASSERT_EQ(HlOpen(s.get(), &record, FIO_MODE_REPLACE, nullptr, nullptr, &hl), 0) << c.what;
    fioDataHandle *data = nullptr;
    kvUint64_t size{};
    ASSERT_EQ(FileOpen(s.get(), &record, FIO_MODE_REPLACE, &size, &data, hl), 0);
    std::string content(c.written, 'n');
    uint32_t count = 0;
    EXPECT_EQ(FileWrite(data, content.data(), static_cast<uint32_t>(content.size()), &count), 0);
    EXPECT_EQ(FileClose(data), 0);
    EXPECT_EQ(HlClose(hl), 0);
    std::string restored = readFile("target");
    // With 5000 bytes at the open and 600 written, 4400 old bytes lie behind the data and must be
    // gone after the close.
    EXPECT_EQ(restored.size(), content.size()) << c.what;
    EXPECT_TRUE(restored == content) << c.what;
  }
}

TEST_F(FileIoTest, ReplaceWithASizeRecordedForAnotherName) {
  writeFile("small", std::string(100, 's'));
  writeFile("large", std::string(5000, 'l'));
  SpecPtr s = spec("small");
  // Records 100 bytes for "small". The name is then changed to "large" with the recorded size left
  // in place, so 100 against the object's 200 suggests a short file while 5000 bytes are really
  // there.
  ASSERT_EQ(fioCheckFileAccess(s.get(), 2), 0);
  ASSERT_EQ(fmSetFileName(s.get(), "/large"), 0);
  Attrib record = fileRecord(200);
  std::string content(200, 'n');
  fioHlHandle *hl = nullptr;
  ASSERT_EQ(HlOpen(s.get(), &record, FIO_MODE_REPLACE, nullptr, nullptr, &hl), 0);
  fioDataHandle *data = nullptr;
  kvUint64_t size{};
  ASSERT_EQ(FileOpen(s.get(), &record, FIO_MODE_REPLACE, &size, &data, hl), 0);
  uint32_t count = 0;
  EXPECT_EQ(FileWrite(data, content.data(), static_cast<uint32_t>(content.size()), &count), 0);
  EXPECT_EQ(FileClose(data), 0);
  EXPECT_EQ(HlClose(hl), 0);
  std::string restored = readFile("large");
  EXPECT_EQ(restored.size(), content.size());
  EXPECT_TRUE(restored == content);
}

// While its data is still being written, a restored file belongs to the
// restoring user: it must not carry set-user-id or set-group-id bits until
// its own owner is in place at close.
TEST_F(FileIoTest, SetIdBitsWaitForTheOwnerAtClose) {
  struct {
    uint16_t mode;
    uint32_t permission;
  } cases[] = {
      {FIO_MODE_CREATE, 04755}, {FIO_MODE_CREATE, 02755}, {FIO_MODE_CREATE, 06711},
      {FIO_MODE_REPLACE, 04755}, {FIO_MODE_REPLACE, 02750},
  };
  for (const auto &c : cases) {
    // Each round starts without the file, so the replace cases also create it and no set-id bits
    // are left over from the round before.
    std::filesystem::remove(path("setid"));
    Attrib record = fileRecord(4, c.permission);
    SpecPtr s = spec("setid");
    fioHlHandle *hl = nullptr;
    ASSERT_EQ(HlOpen(s.get(), &record, c.mode, nullptr, nullptr, &hl), 0);
    fioDataHandle *data = nullptr;
    kvUint64_t size{};
    ASSERT_EQ(FileOpen(s.get(), &record, c.mode, &size, &data, hl), 0);
    uint32_t count = 0;
    // The literal is split because a hexadecimal escape takes in every hex digit that follows:
    // written as one, the E would become part of the number.
    EXPECT_EQ(FileWrite(data, "\x7f" "ELF", 4, &count), 0);
    struct stat status;
    ASSERT_EQ(stat(path("setid").c_str(), &status), 0);
    // Examined by name while both handles are still open, which is the moment at which the bits
    // must be absent.
    EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID), 0u) << std::oct << c.permission << " mode " << c.mode;
    EXPECT_EQ(FileClose(data), 0);
    EXPECT_EQ(HlClose(hl), 0);
    ASSERT_EQ(stat(path("setid").c_str(), &status), 0);
    // After the close the full mode is there. The order matters because a change of owner can
    // clear the set-id bits, so they are given after it.
    EXPECT_EQ(status.st_mode & 07777, c.permission) << std::oct << c.permission;
  }
}

// A name at the destination that is a second hard link to another file
// (planted beside a file of someone else) is replaced by a file of its
// own: the other file keeps its bytes, its owner and its mode, on the path
// that truncates at open as on the one that keeps the file open untruncated.
TEST_F(FileIoTest, ReplaceNeverWritesThroughAHardLinkAtTheDestination) {
  struct {
    size_t existing;
    bool checkAccess;
  } cases[] = {
      {500, true},    // writable and shorter: opened without truncation
      {700, true},    // longer than the object: truncated at open
      {500, false},   // no size recorded: truncated at open
  };
  for (const auto &c : cases) {
    // Removes the previous round's destination, so that the link below can be made again.
    std::filesystem::remove(path("shared"));
    std::string original(c.existing, 'v');
    writeFile("victim", original);
    ASSERT_EQ(chmod(path("victim").c_str(), 0644), 0);
    ASSERT_EQ(link(path("victim").c_str(), path("shared").c_str()), 0);
    Attrib record = fileRecord(600, 04777);
    std::string content(600, 'n');
    ASSERT_EQ(restore("shared", record, FIO_MODE_REPLACE, {content}, c.checkAccess), 0) << c.existing;
    EXPECT_EQ(readFile("victim"), original) << c.existing;
    EXPECT_EQ(readFile("shared"), content) << c.existing;
    struct stat victim, restored;
    ASSERT_EQ(stat(path("victim").c_str(), &victim), 0);
    ASSERT_EQ(stat(path("shared").c_str(), &restored), 0);
    EXPECT_EQ(victim.st_mode & 07777, 0644u) << c.existing;
    // A link count of 1 shows that the destination name was detached from the victim, and the
    // different inode below shows that a new file took its place.
    EXPECT_EQ(victim.st_nlink, 1u) << c.existing;
    EXPECT_NE(victim.st_ino, restored.st_ino) << c.existing;
    EXPECT_EQ(restored.st_mode & 07777, 04777u) << c.existing;
  }
}

// A file restored where a FIFO now stands never writes into the FIFO: with
// a reader the data would go to that process, without one the open would
// wait for ever. The FIFO is left as it is and the restore is refused.
TEST_F(FileIoTest, FileIsNeverWrittenIntoAFifoAtTheDestination) {
  Attrib record = fileRecord(5);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0666), 0);
  // A reader is waiting.
  int reader = open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  // A non-blocking open for reading succeeds without a writer, so the FIFO has a reader and an
  // open for writing would not fail for want of one.
  ASSERT_GE(reader, 0);
  EXPECT_EQ(restore("pipe", record, FIO_MODE_REPLACE, {"stolen"}), RC_ACCESS_DENIED);
  char buffer[16];
  // Either end of file or an error is acceptable, as both mean that no byte arrived.
  EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "nothing reaches the reader";
  close(reader);
  // No reader: the restore ends rather than waits.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the open blocks, the alarm's default action kills the child. The parent then sees a
    // signal instead of an exit and reports that the open waited.
    alarm(5);
    SpecPtr s = spec("pipe");
    fioHlHandle *hl = nullptr;
    _exit(HlOpen(s.get(), &record, FIO_MODE_REPLACE, nullptr, nullptr, &hl) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the open waited for a reader";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  struct stat info;
  ASSERT_EQ(lstat(path("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A file another process holds a lease on is still replaced: the open waits
// for the lease to be given back, as it always did, instead of failing.
TEST_F(FileIoTest, ReplaceWaitsForALeaseToBeGivenBack) {
  writeFile("leased", "old");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Static, so that the signal handler below, a lambda without captures, can reach the
    // descriptor.
    static int leased = -1;
    leased = open(path("leased").c_str(), O_RDONLY);
    struct sigaction action {};
    // The kernel sends SIGIO to the lease holder when another process opens the file in a
    // conflicting way. Giving the lease back here lets that open proceed.
    action.sa_handler = [](int) { (void)fcntl(leased, F_SETLEASE, F_UNLCK); };
    sigaction(SIGIO, &action, nullptr);
    char answer = (leased >= 0 && fcntl(leased, F_SETLEASE, F_RDLCK) == 0) ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    // Ends the child on its own should the parent stop at a failed assertion before killing it.
    alarm(10);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0
  // instead of blocking.
  close(ready[1]);
  char answer = 0;
  // Waits until the lease is in place, since otherwise the restore could run before there is
  // anything to wait for.
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  int rc = -1;
  if (answer == 'y') rc = restore("leased", fileRecord(3), FIO_MODE_REPLACE, {"new"});
  // The child is ended and collected before the results are judged, so a failed check or a skip
  // leaves no process behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (answer != 'y') GTEST_SKIP() << "no leases here";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readFile("leased"), "new");
}

TEST_F(FileIoTest, FifoAndDeviceNodesAreMade) {
  Attrib fifo{};
  fifo.type = 0x024C;
  fifo.mode = S_IFIFO | 0620;
  fifo.owner = geteuid();
  fifo.group = getegid();
  fifo.modificationTime = 1234567890;
  fifo.accessTime = 1234567890;
  // No pieces are given because a special file has no data; opening and closing the handles is
  // enough to make the node and set its attributes.
  ASSERT_EQ(restore("fifo", fifo, FIO_MODE_CREATE, {}), 0);
  struct stat status;
  ASSERT_EQ(lstat(path("fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0620u);
  EXPECT_EQ(status.st_mtime, 1234567890);
  // Replacing an existing special file unlinks it first.
  ASSERT_EQ(restore("fifo", fifo, FIO_MODE_REPLACE, {}), 0);
  ASSERT_EQ(lstat(path("fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));

  // What follows needs the right to create device nodes. The FIFO part above has already been
  // checked by then.
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs the super-user";
  Attrib device = fifo;
  device.mode = S_IFCHR | 0600;
  device.deviceMajor = 1;
  device.deviceMinor = 3;
  int rc = restore("null", device, FIO_MODE_CREATE, {});
  if (rc == RC_ACCESS_DENIED) GTEST_SKIP() << "this container may not make device nodes";
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(lstat(path("null").c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(major(status.st_rdev), 1u);
  EXPECT_EQ(minor(status.st_rdev), 3u);
}

// A node made from a special record carries no set-user-id or set-group-id
// bit before the close has given it its owner, as a restored file does not.
TEST_F(FileIoTest, SpecialNodesGetSetIdBitsOnlyAfterTheOwner) {
  // The second type pairs the special type word of fifoRecord with a regular file's mode, so the
  // node is an ordinary file made on the special path. Both kinds must get their set-id bits late.
  for (uint32_t type : {static_cast<uint32_t>(S_IFIFO), static_cast<uint32_t>(S_IFREG)}) {
    std::filesystem::remove(path("node"));
    Attrib record = fifoRecord(06750);
    record.mode = type | 06750;
    SpecPtr s = spec("node");
    fioHlHandle *hl = nullptr;
    ASSERT_EQ(HlOpen(s.get(), &record, FIO_MODE_CREATE, nullptr, nullptr, &hl), 0);
    fioDataHandle *data = nullptr;
    kvUint64_t size{};
    ASSERT_EQ(FileOpen(s.get(), &record, FIO_MODE_CREATE, &size, &data, hl), 0);
    struct stat status;
    ASSERT_EQ(lstat(path("node").c_str(), &status), 0);
    // The node exists after the open, and until the close it must not carry the set-id bits.
    EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID), 0u) << std::oct << type;
    EXPECT_EQ(FileClose(data), 0);
    EXPECT_EQ(HlClose(hl), 0);
    ASSERT_EQ(lstat(path("node").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 06750u) << std::oct << type;
  }
}

TEST_F(FileIoTest, SocketRecordIsRefused) {
  Attrib sock{};
  sock.type = 0x024C;
  sock.mode = S_IFSOCK | 0600;
  EXPECT_EQ(restore("sock", sock, FIO_MODE_CREATE, {}), RC_SOCKET_RECORD);
  // The refusal comes before anything is created, so the name must not exist afterwards.
  EXPECT_NE(access(path("sock").c_str(), F_OK), 0);
}

TEST_F(FileIoTest, SymbolicLinkAtTheDestinationIsNeverFollowed) {
  writeFile("victim", "keep");
  ASSERT_EQ(chmod(path("victim").c_str(), 0600), 0);
  ASSERT_EQ(symlink(path("victim").c_str(), path("planted").c_str()), 0);
  Attrib record = fileRecord(5, 0666);
  // Replace and create must both fail on a link. The exact code is left open, as the unchanged
  // victim is what counts.
  EXPECT_NE(restore("planted", record, FIO_MODE_REPLACE, {"owned"}), 0);
  EXPECT_NE(restore("planted", record, FIO_MODE_CREATE, {"owned"}), 0);
  // Attributes given back by name change the link, not its target.
  SpecPtr s = spec("planted");
  // These calls succeed, since they act on the link itself; the victim's mode and time checked at
  // the end show that the target was not reached. Resetting the attributes through a link fails
  // instead.
  EXPECT_EQ(FIOChgAttrib(s.get(), &record), 0);
  EXPECT_EQ(FIOChgUtime(s.get(), &record), 0);
  EXPECT_NE(fioResetAttrib(s.get()), 0);
  // A special file restored over the link replaces the link itself.
  Attrib fifo{};
  fifo.type = 0x024C;
  fifo.mode = S_IFIFO | 0666;
  fifo.owner = geteuid();
  fifo.group = getegid();
  // Replacing with a special file removes the existing name first, which takes away the link and
  // not what it points to.
  EXPECT_EQ(restore("planted", fifo, FIO_MODE_REPLACE, {}), 0);
  struct stat status;
  ASSERT_EQ(stat(path("victim").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_NE(status.st_mtime, 1000000000);
  EXPECT_EQ(readFile("victim"), "keep");
}

// A restore below a file space whose tree holds a planted link: dst/a ->
// victim, where victim/b exists. Names from the server that lead through
// the link or climb out with ".." are refused before anything is made,
// opened or given attributes, whichever entry point the restore takes.
class RestorePathTest : public FileIoTest {
 protected:
  void SetUp() override {
    FileIoTest::SetUp();
    ASSERT_EQ(mkdir(path("dst").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("victim").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("victim/b").c_str(), 0700), 0);
    // An existing object behind the link, so that tests can tell a refused replace from one that
    // merely found nothing to overwrite.
    writeFile("victim/b/existing", "keep");
    ASSERT_EQ(chmod(path("victim/b/existing").c_str(), 0600), 0);
    ASSERT_EQ(symlink(path("victim").c_str(), path("dst/a").c_str()), 0);
  }

  // Builds a specification from its three parts, with the file space below the test directory. The
  // parts are passed on unchanged, so names such as "/.." reach the code under test as they are.
  SpecPtr specIn(const std::string &fileSpace, const std::string &hl, const std::string &ll) const {
    return SpecPtr(fmNewFileSpec(path(fileSpace).c_str(), hl.c_str(), ll.c_str()));
  }

  // The restore driver's steps: the path, then the object written and closed.
  int restoreInto(fileSpec_t *s, const Attrib &record, const std::string &content) {
    int rc = fioMkRestorePath(s, &record);
    if (rc != 0) return rc;
    fioHlHandle *hl = nullptr;
    rc = HlOpen(s, &record, FIO_MODE_REPLACE, nullptr, nullptr, &hl);
    if (rc != 0) return rc;
    fioDataHandle *data = nullptr;
    kvUint64_t size{};
    EXPECT_EQ(FileOpen(s, &record, FIO_MODE_REPLACE, &size, &data, hl), 0);
    uint32_t count = 0;
    if (!content.empty()) {
      EXPECT_EQ(FileWrite(data, content.data(), static_cast<uint32_t>(content.size()), &count), 0);
    }
    EXPECT_EQ(FileClose(data), 0);
    return HlClose(hl);
  }

  // The victim's tree, each entry with its mode.
  std::vector<std::string> victimTree() const {
    std::vector<std::string> entries;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(path("victim"))) {
      struct stat status;
      // lstat describes the entry itself, so a link planted inside the tree would be listed with
      // its own mode.
      lstat(entry.path().c_str(), &status);
      entries.push_back(entry.path().string().substr(dir_.size()) + " " + std::to_string(status.st_mode & 07777));
    }
    // The iteration order of a directory is not specified, so the list is sorted to make two
    // snapshots comparable.
    std::sort(entries.begin(), entries.end());
    return entries;
  }
};

TEST_F(RestorePathTest, NamesThroughALinkOrOutOfTheFileSpaceAreRefused) {
  HangGuard guard(20);  // a FIFO made through the link would hold a later open
  // Taken before any attempt. New entries, removed ones and changed modes would all show up as a
  // difference from this list.
  const std::vector<std::string> untouched = victimTree();
  struct {
    const char *what;
    const char *hl;
    const char *ll;
    int rc;
  } const cases[] = {
      {"a link in the middle", "/a/b", "/file", RC_NOT_A_DIRECTORY},
      {"a link as the directory of the object", "/a", "/file", RC_NOT_A_DIRECTORY},
      {"a link in the middle, to an existing object", "/a/b", "/existing", RC_NOT_A_DIRECTORY},
      {"\"..\" climbing out", "/../victim/b", "/file", RC_NAME_PROBLEM},
      {"\"..\" deeper down", "/c/../../victim/b", "/file", RC_NAME_PROBLEM},
      {"\"..\" as the object", "/c", "/..", RC_NAME_PROBLEM},
      {"\".\"", "/./c", "/file", RC_NAME_PROBLEM},
      {"an empty component", "/c//d", "/file", RC_NAME_PROBLEM},
  };
  Attrib file = fileRecord(4, 0777);
  Attrib fifo = fifoRecord(0666);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SpecPtr s = specIn("dst", c.hl, c.ll);
    // Two codes separate the reasons: RC_NOT_A_DIRECTORY when a link stands where a directory is
    // needed, RC_NAME_PROBLEM when a component of the name itself is not allowed.
    EXPECT_EQ(restoreInto(s.get(), file, "evil"), c.rc);
    fioHlHandle *hl = nullptr;
    EXPECT_EQ(HlOpen(s.get(), &file, FIO_MODE_REPLACE, nullptr, nullptr, &hl), c.rc) << "opened without the path step";
    EXPECT_EQ(HlOpen(s.get(), &file, FIO_MODE_CREATE, nullptr, nullptr, &hl), c.rc);
    EXPECT_EQ(HlOpen(s.get(), &fifo, FIO_MODE_REPLACE, nullptr, nullptr, &hl), c.rc) << "a special file";
    // This call deals with the directories above the object and does not look at the object's own
    // name. With "/c" and "/.." the directory part is in order, so 0 is expected there.
    EXPECT_EQ(fioMkDirPath(s.get(), nullptr), c.rc == RC_NAME_PROBLEM && std::strcmp(c.ll, "/..") == 0 ? 0 : c.rc);
    // The attribute calls report 0 even for these names, so the comparison of the tree below is
    // what shows that nothing behind the link was changed.
    EXPECT_EQ(FIOChgAttrib(s.get(), &file), 0);
    EXPECT_EQ(FIOChgUtime(s.get(), &file), 0);
    EXPECT_NE(fioResetAttrib(s.get()), 0);
    EXPECT_EQ(victimTree(), untouched);
  }
  EXPECT_EQ(readFile("victim/b/existing"), "keep");
  EXPECT_FALSE(std::filesystem::exists(path("victim/file")));
  EXPECT_FALSE(std::filesystem::exists(path("c")));
}

TEST_F(RestorePathTest, ADirectoryRecordOnALinkIsRefused) {
  Attrib directory = fileRecord(0, 0777);
  directory.type = FIO_KIND_DIRECTORY | FIO_POSITION_ORDINARY;
  directory.mode = S_IFDIR | 0777;
  const std::vector<std::string> untouched = victimTree();
  for (const char *ll : {"/a", "/b"}) {
    SCOPED_TRACE(ll);
    // In the first round the link itself stands where the directory should be. In the second the
    // object is "/b" below the link, where a real directory exists in the victim's tree.
    SpecPtr s = specIn("dst", std::strcmp(ll, "/a") == 0 ? "" : "/a", ll);
    EXPECT_EQ(fioMkRestorePath(s.get(), &directory), RC_NOT_A_DIRECTORY);
    EXPECT_EQ(FIOChgAttrib(s.get(), &directory), 0);
  }
  EXPECT_EQ(victimTree(), untouched);
}

// The file space's own path may be a system link (as /home often is): it is
// followed, and the restore below it works as anywhere else.
TEST_F(RestorePathTest, TheFileSpaceItselfMayBeALink) {
  // The link is the file space's own path here, not a component below it. The names beneath it are
  // still checked.
  ASSERT_EQ(symlink(path("dst").c_str(), path("space").c_str()), 0);
  SpecPtr s = specIn("space", "/c/d", "/file");
  Attrib file = fileRecord(7, 0640);
  // The directories c and c/d do not exist yet, so this also covers making the path before the
  // object is written.
  EXPECT_EQ(restoreInto(s.get(), file, "content"), 0);
  EXPECT_EQ(readFile("dst/c/d/file"), "content");
  struct stat status;
  ASSERT_EQ(lstat(path("dst/c/d/file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_mtime, 1000000000);
  // A special file and the attributes of an existing object, the same way.
  Attrib fifo = fifoRecord(0640);
  SpecPtr special = specIn("space", "/c/d", "/fifo");
  EXPECT_EQ(restoreInto(special.get(), fifo, ""), 0);
  ASSERT_EQ(lstat(path("dst/c/d/fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_mtime, 1000000000);
  file.mode = S_IFREG | 0600;
  // Checked through the mode of the real file in dst, because the return value is 0 for refused
  // names too.
  EXPECT_EQ(FIOChgAttrib(s.get(), &file), 0);
  ASSERT_EQ(lstat(path("dst/c/d/file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(FileIoTest, AttributesOfAnExistingObject) {
  writeFile("f", "x");
  Attrib record = fileRecord(1, 0751);
  SpecPtr s = spec("f");
  EXPECT_EQ(FIOChgAttrib(s.get(), &record), 0);
  struct stat status;
  ASSERT_EQ(stat(path("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0751u);
  EXPECT_EQ(status.st_mtime, 1000000000);
  // A modification time of 0 means that the record has no times to give. The access time alone
  // does not cause a change.
  record.modificationTime = 0;
  record.accessTime = 5;
  EXPECT_EQ(FIOChgUtime(s.get(), &record), 0);
  ASSERT_EQ(stat(path("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1000000000) << "a record without modification time changes nothing";
  // Resetting leaves the mode at 0600, so the 0751 set above is gone.
  EXPECT_EQ(fioResetAttrib(s.get()), 0);
  ASSERT_EQ(stat(path("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(FileIoTest, DeleteAndDanglingLinks) {
  writeFile("gone", "g");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  SpecPtr file = spec("gone");
  EXPECT_EQ(fioDelete(file.get()), 0);
  EXPECT_NE(access(path("gone").c_str(), F_OK), 0);
  SpecPtr dir = spec("dir");
  // Deleting a directory reports success but leaves it in place, as the next check shows; the call
  // removes files.
  EXPECT_EQ(fioDelete(dir.get()), 0);
  EXPECT_EQ(access(path("dir").c_str(), F_OK), 0);
  SpecPtr dangling = spec("dangling");
  EXPECT_EQ(fioIsSymlinkToNowhere(dangling.get()), 1);
  EXPECT_EQ(fioUnxIsSymlinkToNowhere(path("dir").c_str()), 0);
  EXPECT_EQ(fioMakeDirectory(path("made").c_str()), 0);
  // A directory that exists already is reported with its own code, so a caller can tell it from a
  // real failure.
  EXPECT_EQ(fioMakeDirectory(path("made").c_str()), RC_ALREADY_EXISTS);
}

TEST(FileNames, CompareAndSmallQueries) {
  // The last argument decides whether case matters: with 0 the two spellings are equal, with 1
  // they differ.
  EXPECT_EQ(fioCmpObjectName(nullptr, "abc", "ABC", 0, 0, 0, 0), 0);
  EXPECT_NE(fioCmpObjectName(nullptr, "abc", "ABC", 0, 0, 0, 1), 0);
  // A missing name sorts before any other, so the answer is 1 or -1 depending on which side lacks
  // it.
  EXPECT_EQ(fioCmpObjectName(nullptr, "abc", nullptr, 0, 0, 0, 1), 1);
  EXPECT_EQ(fioCmpObjectName(nullptr, nullptr, "abc", 0, 0, 0, 1), -1);
  EXPECT_EQ(fioGetNameSpace(), 2);
  EXPECT_STREQ(fioGetAltName(), "");
  // Filled beforehand, because the expansion returns 0 and must leave the output buffer alone for
  // this name.
  char out[64] = "untouched";
  EXPECT_EQ(fioFileSpaceExpand("/home/x", out), 0);
  EXPECT_STREQ(out, "untouched");
}

}  // namespace
