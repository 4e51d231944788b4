// The mount table reader, its classification of Linux file-system types,
// virtual mount points, the file-space enumerator and the mount entries of
// the attribute reader.
#include "mounttab.h"
#include "filespec.h"

#include <fcntl.h>
#include <mntent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "errno_trans.h"
#include "inclexcl.h"
#include "mem.h"
#include "mempool.h"
#include "options.h"
#include "support.h"
#include "trace.h"

namespace {

// Takes over a null-terminated array of names: copies each into a std::string, then frees the name
// and finally the array itself. A null list also gives an empty vector, so a test that cares about
// null has to look at the raw pointer, as WithoutATableTheListIsEmpty does.
std::vector<std::string> takeList(char **list) {
  std::vector<std::string> names;
  if (list == nullptr) return names;
  for (char **name = list; *name != nullptr; ++name) {
    names.emplace_back(*name);
    KVO_FREE(*name);
  }
  KVO_FREE(list);
  return names;
}

// A temporary directory with a mount table file of our own, an option
// object installed as the process-wide one, and the reader pointed at the
// file.
class MountTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mounttab.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    tablePath_ = directory_ + "/mounts";
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
    savedObject_ = optionObjectP;
    optionObjectP = obj_;
    // The table file does not exist yet at this point; a test has to call writeTable, or set
    // another path, before it calls the reader.
    fsSetMountTablePath(tablePath_.c_str());
  }

  // The order matters: the name nodes are reached through obj_, so they go first, and the
  // process-wide pointer is put back before obj_ is deleted, so that it never points to a deleted
  // object.
  void TearDown() override {
    fsSetMountTablePath(nullptr);
    freeVirtualMountPoints();
    optionObjectP = savedObject_;
    delete_optionObject(obj_);
    std::string command = "rm -rf '" + directory_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  void writeTable(const std::string &text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the reader opens it. A second call replaces the table and does not append to it.
    std::ofstream(tablePath_) << text;
  }

  // Appends a VIRTUALMOUNTPOINT name, in the option layer's node form.
  void addVirtualMountPoint(const char *name) {
    size_t length = std::strlen(name);
    // Node and name share one block: the name starts right behind the node, so a single KVO_FREE
    // releases both. "/data" needs sizeof(FSnameEntry) + 5 + 1 bytes, the last one for the
    // terminator.
    auto *node = static_cast<FSnameEntry *>(KVO_MALLOC(static_cast<int32_t>(sizeof(FSnameEntry) + length + 1)));
    ASSERT_NE(node, nullptr);
    node->next = nullptr;
    node->name = reinterpret_cast<char *>(node + 1);
    std::memcpy(node->name, name, length + 1);
    // Walking the address of each link lets an empty list and a filled one be handled alike.
    // Appending at the tail keeps the order of the calls, which the tests expect to find again in
    // the mount list.
    FSnameEntry **tail = &obj_->options->fileSpaceList;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
  }

  void freeVirtualMountPoints() {
    for (FSnameEntry *node = obj_->options->fileSpaceList; node != nullptr;) {
      // The link is read before the node is freed, since it lies in the freed block.
      FSnameEntry *next = node->next;
      KVO_FREE(node);
      node = next;
    }
    // The list head is cleared so that deleting the option object afterwards does not meet the
    // freed nodes.
    obj_->options->fileSpaceList = nullptr;
  }

  std::string makeDirectory(const std::string &name) {
    std::string path = directory_ + "/" + name;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns a string.
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    return path;
  }

  std::string directory_;
  std::string tablePath_;
  optionObject *obj_ = nullptr;
  optionObject *savedObject_ = nullptr;
};

// The mount list of the current table, as (directory, type, virtual, excluded).
struct ListedEntry {
  // The strings are copies of their own, so a ListedEntry stays usable after readMountList has
  // destroyed the pool.
  std::string directory;
  std::string device;
  std::string type;
  int mountType;
  int isVirtual;
  int excluded;
};

// Runs GetMountList with a fresh record and pool and copies what the tests compare. The mount type
// is not read from a field but worked out by DetermineMntType for each entry while the pool still
// exists.
std::vector<ListedEntry> readMountList() {
  fsListPrivate record = {};
  record.poolHandle = mpCreate(FS_LIST_POOL_CHUNK_KB);
  EXPECT_GE(record.poolHandle, 0);
  int count = GetMountList(&record);
  EXPECT_EQ(count, record.entryCount);
  std::vector<ListedEntry> entries;
  for (int index = 0; index < count; ++index) {
    const fsMountListEntry *entry = record.entries[index];
    entries.push_back({entry->mountDirectory, entry->specialDevice, entry->fileSystemType, DetermineMntType(entry),
                       entry->isVirtual, entry->excluded});
  }
  // The array has to end with a null pointer behind the last entry. This reads entries[count] even
  // when the count is 0, so the helper is for tables that give an array, and it has to run before
  // the pool is destroyed.
  EXPECT_EQ(record.entries[count], nullptr);
  mpDestroy(record.poolHandle);
  return entries;
}

// Sixteen lines, of which six (proc, sysfs, devtmpfs, tmpfs, cgroup2, autofs) are left out of the
// mount list, so ten entries remain. The doubled backslash puts the four characters \040 into the
// file, the mount table's octal escape for a space.
const char fixtureTable[] =
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw,nosuid 0 0\n"
    "sysfs /sys sysfs rw 0 0\n"
    "devtmpfs /dev devtmpfs rw 0 0\n"
    "/dev/sdb1 /home xfs rw 0 0\n"
    "tmpfs /run tmpfs rw,mode=755 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
    "server:/export /mnt/nfs nfs4 rw,vers=4.2 0 0\n"
    "//server/share /mnt/smb cifs rw 0 0\n"
    "/dev/sr0 /media/cd iso9660 ro 0 0\n"
    "/dev/sr1 /media/dvd udf ro 0 0\n"
    "systemd-1 /net autofs rw 0 0\n"
    "/dev/sda2 none swap sw 0 0\n"
    "overlay /var/lib/overlay overlay rw 0 0\n"
    "sshfs#host: /mnt/ssh fuse.sshfs rw 0 0\n"
    "/dev/sdc1 /mnt/with\\040space ext4 rw 0 0\n";

TEST_F(MountTableTest, FixtureTableGivesFileSpacesByKind) {
  writeTable(fixtureTable);
  // The count covers every line of the table, before any type is filtered out: 16 here against 10
  // entries in the list.
  EXPECT_EQ(GetMountNumber(), 16);

  struct Expected {
    const char *directory;
    const char *type;
    int mountType;
    int excluded;
  };
  // Pseudo and memory file systems are not in the list at all; swap is, as
  // an excluded entry.
  const Expected expected[] = {
      {"/", "ext4", FS_MNT_LOCAL, 0},          {"/home", "xfs", FS_MNT_LOCAL, 0},
      {"/mnt/nfs", "nfs4", FS_MNT_NFS, 0},      {"/mnt/smb", "cifs", FS_MNT_NFS, 0},
      {"/media/cd", "iso9660", FS_MNT_CDROM, 0}, {"/media/dvd", "udf", FS_MNT_CDROM, 0},
      {"none", "swap", FS_MNT_OTHER, 1},        {"/var/lib/overlay", "overlay", FS_MNT_LOCAL, 0},
      {"/mnt/ssh", "fuse.sshfs", FS_MNT_OTHER, 0}, {"/mnt/with space", "ext4", FS_MNT_LOCAL, 0},
  };
  std::vector<ListedEntry> entries = readMountList();
  // An ASSERT, because the loop below indexes expected by the position in entries and would run
  // past its end if the list were longer.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t index = 0; index < entries.size(); ++index) {
    SCOPED_TRACE(expected[index].directory);
    EXPECT_EQ(entries[index].directory, expected[index].directory);
    EXPECT_EQ(entries[index].type, expected[index].type);
    EXPECT_EQ(entries[index].mountType, expected[index].mountType);
    EXPECT_EQ(entries[index].excluded, expected[index].excluded);
    EXPECT_EQ(entries[index].isVirtual, 0);
  }

  // Eight of the ten entries: "none" and "/mnt/ssh" are of kind FS_MNT_OTHER, which
  // FS_MNT_ALL_KNOWN does not take in.
  EXPECT_EQ(takeList(GetFSList(FS_MNT_ALL_KNOWN)),
            (std::vector<std::string>{"/", "/home", "/mnt/nfs", "/mnt/smb", "/media/cd", "/media/dvd",
                                      "/var/lib/overlay", "/mnt/with space"}));
  EXPECT_EQ(takeList(GetFSList(FS_MNT_NFS)), (std::vector<std::string>{"/mnt/nfs", "/mnt/smb"}));
  // The names come in table order, whatever the order of the bits in the mask: the NFS entries
  // stand before the CD-ROM ones because their lines do.
  EXPECT_EQ(takeList(GetFSList(FS_MNT_CDROM | FS_MNT_NFS)),
            (std::vector<std::string>{"/mnt/nfs", "/mnt/smb", "/media/cd", "/media/dvd"}));
  EXPECT_EQ(takeList(GetFSList(FS_MNT_OTHER)), (std::vector<std::string>{"none", "/mnt/ssh"}));
}

TEST_F(MountTableTest, FileSystemExcludesOfTheOptionsMarkEntriesExcluded) {
  writeTable(fixtureTable);
  // The exclude is added before the list is built, as GetFSList takes the excludes into account
  // when it is called.
  ASSERT_EQ(optAddExcludeEntry(obj_, "/mnt/smb", 0), 0);
  std::vector<std::string> listed = takeList(GetFSList(FS_MNT_ALL_KNOWN));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "/mnt/smb"), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "/mnt/nfs"), 1);
  // An excluded entry is not lost but changes its kind: "/mnt/smb" leaves the known kinds and is
  // found under FS_MNT_OTHER.
  std::vector<std::string> other = takeList(GetFSList(FS_MNT_OTHER));
  EXPECT_EQ(std::count(other.begin(), other.end(), "/mnt/smb"), 1);
}

TEST_F(MountTableTest, VirtualMountPointsTakeTheirParentsTypeAndAreNeverExcluded) {
  writeTable(fixtureTable);
  // Excluding the parent "/home" shows that the exclude does not pass to the virtual mount point
  // "/home/proj" below it.
  ASSERT_EQ(optAddExcludeEntry(obj_, "/home", 0), 0);
  addVirtualMountPoint("/home/proj");
  // Lies below both "/" and "/mnt/nfs"; the longer match has to win, so the expected device is
  // server:/export and not /dev/sda1.
  addVirtualMountPoint("/mnt/nfs/team");
  addVirtualMountPoint("/srv/data");  // below "/" only
  addVirtualMountPoint("relative");   // below nothing: the first entry's

  std::vector<ListedEntry> entries = readMountList();
  // Ten entries from the table and four virtual mount points.
  ASSERT_EQ(entries.size(), 14u);
  struct Expected {
    const char *directory;
    const char *device;
    const char *type;
    int mountType;
  };
  const Expected expected[] = {
      {"/home/proj", "/dev/sdb1", "xfs", FS_MNT_LOCAL},
      {"/mnt/nfs/team", "server:/export", "nfs4", FS_MNT_NFS},
      {"/srv/data", "/dev/sda1", "ext4", FS_MNT_LOCAL},
      {"relative", "/dev/sda1", "ext4", FS_MNT_LOCAL},
  };
  for (size_t index = 0; index < std::size(expected); ++index) {
    // The virtual mount points follow the table's entries in the order they were added, so they
    // take positions 10 to 13.
    const ListedEntry &entry = entries[10 + index];
    SCOPED_TRACE(expected[index].directory);
    EXPECT_EQ(entry.directory, expected[index].directory);
    EXPECT_EQ(entry.device, expected[index].device);
    EXPECT_EQ(entry.type, expected[index].type);
    EXPECT_EQ(entry.mountType, expected[index].mountType);
    EXPECT_EQ(entry.isVirtual, 1);
    EXPECT_EQ(entry.excluded, 0);
  }
  EXPECT_EQ(entries[1].directory, "/home");
  EXPECT_EQ(entries[1].excluded, 1);

  std::vector<std::string> listed = takeList(GetFSList(FS_MNT_LOCAL));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "/home"), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "/home/proj"), 1);
}

TEST_F(MountTableTest, BuildingTheListTracesVirtualMountPointsAndExcludes) {
  writeTable("/dev/sda1 / ext4 rw 0 0\n/dev/sda2 none swap sw 0 0\n");
  addVirtualMountPoint("/data");
  CapturedStream trace;
  // The trace has to be directed to the captured stream and its flag set before the list is built,
  // since the lines are written during the build. Both are put back before the checks so that
  // later tests do not trace.
  traceTo(trace.stream());
  Trace[TR_FSPS] = 1;
  std::vector<ListedEntry> entries = readMountList();
  Trace[TR_FSPS] = 0;
  traceTo(nullptr);
  // "/", the swap entry "none", which stays in the list as excluded, and the virtual "/data".
  EXPECT_EQ(entries.size(), 3u);
  std::string text = trace.text();
  // Each line is searched for on its own, so the test fixes the wording of the trace but not the
  // order of the lines.
  for (const char *line : {"VMP entry:    \"/data\".\n", "Adding VMP FS: \"/\".\n", "Excluding FS : \"none\".\n",
                           "Adding VMP:   \"/data\".\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

TEST_F(MountTableTest, WithoutATableTheListIsEmpty) {
  fsSetMountTablePath((directory_ + "/missing").c_str());
  EXPECT_EQ(GetMountNumber(), 0);
  EXPECT_EQ(GetFSList(FS_MNT_ANY), nullptr);
  EXPECT_EQ(new_FileSpaceList(FS_MNT_ANY), nullptr);
  // A pointer that is not null and is never followed: only if fsGetMountEntries itself clears it
  // can the check for nullptr below hold.
  MountEntry *first = reinterpret_cast<MountEntry *>(1);
  int pool = mpCreate(4);
  // A table that cannot be opened is reported with the same code as a lack of memory.
  EXPECT_EQ(fsGetMountEntries(&first, pool), RC_NO_MEMORY);
  EXPECT_EQ(first, nullptr);
  mpDestroy(pool);
  // Deleting a null list has to be allowed, because new_FileSpaceList returns null when there is
  // nothing to list.
  delete_FileSpaceList(nullptr);
}

// A table that grows between the count and the read: the reader is given a
// FIFO that a writer fills with 2 lines on the first open and 60 on the
// second, waiting for the first reader to close before it opens again. The
// array holds 2 + 5 entries and a terminator; nothing beyond it is written
// (the sanitizer build sees any overrun) and the list holds 7.
void writeLines(const std::string &fifo, int lines) {
  std::string text;
  for (int line = 0; line < lines; ++line)
    text += "/dev/sd" + std::to_string(line) + " /mnt/" + std::to_string(line) + " ext4 rw 0 0\n";
  // Opening a FIFO for writing blocks until a reader opens it. This ties the first call to the
  // reader's counting pass and the second to its reading pass.
  int descriptor = open(fifo.c_str(), O_WRONLY);
  if (descriptor < 0) return;
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. Sixty lines
  // come to 1780 bytes, which an empty pipe takes at once, so the writer need not wait for the
  // reader to consume them.
  while (written < text.size()) {
    ssize_t done = write(descriptor, text.data() + written, text.size() - written);
    if (done <= 0) break;
    written += static_cast<size_t>(done);
  }
  // Closing the only writing end gives the reader its end of file; without it the reader would
  // wait for more lines.
  close(descriptor);
}

// Blocks until the reader has closed the FIFO. Without this wait the second open could succeed
// against the reader of the first pass, and the sixty lines would be counted instead of coming as
// a surprise.
void waitForReaderClose(int notify) {
  // The buffer is aligned because inotify_event structures are read from it directly.
  alignas(inotify_event) char events[4096];
  for (;;) {
    ssize_t length = read(notify, events, sizeof events);
    if (length <= 0) return;
    for (ssize_t offset = 0; offset < length;) {
      const auto *event = reinterpret_cast<const inotify_event *>(events + offset);
      // This event is for descriptors that were not open for writing, so the writer's own close in
      // writeLines does not end the wait.
      if (event->mask & IN_CLOSE_NOWRITE) return;
      // Events differ in size: a name of event->len bytes can follow the fixed part, and one read
      // can return several events.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST_F(MountTableTest, ATableThatGrowsIsReadOnlyUpToTheArraysRoom) {
  std::string fifo = directory_ + "/growing";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int notify = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(notify, 0);
  // The watch is set before the writer thread starts. The kernel queues events from then on, so a
  // close that happens before the thread gets to its read is not missed.
  ASSERT_GE(inotify_add_watch(notify, fifo.c_str(), IN_CLOSE_NOWRITE), 0);
  fsSetMountTablePath(fifo.c_str());
  std::thread writer([&fifo, notify] {
    writeLines(fifo, 2);
    waitForReaderClose(notify);
    writeLines(fifo, 60);
  });
  std::vector<ListedEntry> entries = readMountList();
  // The thread ends only after the FIFO has been opened for reading a second time, so the test
  // relies on the reader opening its table once to count and once to read.
  writer.join();
  close(notify);
  ASSERT_EQ(entries.size(), 2u + FS_LIST_SPARE_ENTRIES);
  // The entries kept are the first ones of the table, "/mnt/0" to "/mnt/6"; the rest of the sixty
  // lines is dropped.
  for (size_t index = 0; index < entries.size(); ++index)
    EXPECT_EQ(entries[index].directory, "/mnt/" + std::to_string(index));
}

// ---- The machine's own table ----------------------------------------------

TEST(MountTableOfThisMachine, ListsItsDiskFileSystemsAndNoPseudoOnes) {
  const std::set<std::string> diskTypes = {"ext2", "ext3", "ext4", "xfs", "btrfs", "overlay", "vfat", "f2fs"};
  const std::set<std::string> pseudoTypes = {"proc",    "sysfs",  "devpts",     "devtmpfs", "tmpfs",
                                             "cgroup",  "cgroup2", "mqueue",    "securityfs", "debugfs",
                                             "tracefs", "autofs", "hugetlbfs", "pstore",   "bpf"};
  // One directory can appear on several lines when file systems are mounted over each other, so
  // directories are sorted by every type found on them, not by the last one.
  std::set<std::string> diskDirectories, pseudoOnlyDirectories, otherDirectories;
  FILE *table = setmntent("/proc/self/mounts", "r");
  ASSERT_NE(table, nullptr);
  while (const struct mntent *line = getmntent(table)) {
    if (diskTypes.count(line->mnt_type)) diskDirectories.insert(line->mnt_dir);
    else if (pseudoTypes.count(line->mnt_type)) pseudoOnlyDirectories.insert(line->mnt_dir);
    else otherDirectories.insert(line->mnt_dir);
  }
  endmntent(table);
  // A directory that also carries a disk or other type may rightly be listed. With autofs and nfs4
  // both on "/net/x", for example, the autofs line must not make the test demand its absence.
  for (const std::string &directory : diskDirectories) pseudoOnlyDirectories.erase(directory);
  for (const std::string &directory : otherDirectories) pseudoOnlyDirectories.erase(directory);
  ASSERT_FALSE(diskDirectories.empty()) << "the test machine has no disk file system mounted";

  optionObject *saved = optionObjectP;
  optionObjectP = nullptr;  // no option object: no excludes
  // A null path sends the reader back to its default table, in case another path was set before.
  fsSetMountTablePath(nullptr);
  std::vector<std::string> listed = takeList(GetFSList(FS_MNT_ANY));
  optionObjectP = saved;
  std::set<std::string> listedSet(listed.begin(), listed.end());
  // The set merges repeated names, so these checks are about presence only, not about how often a
  // directory is listed.
  for (const std::string &directory : diskDirectories) EXPECT_EQ(listedSet.count(directory), 1u) << directory;
  for (const std::string &directory : pseudoOnlyDirectories) EXPECT_EQ(listedSet.count(directory), 0u) << directory;
}

// ---- File-system information ------------------------------------------------

TEST(FileSystemInfo, EmptyPathExaminesTheRoot) {
  FileSystemInfo info = {};
  // These two fields are filled beforehand to show that GetFSInfo leaves them alone; the end of
  // the test looks for the same values.
  info.driveLetter = 'Q';
  std::strcpy(info.secondName, "kept");
  ASSERT_EQ(GetFSInfo("", &info), 0);
  struct stat root;
  ASSERT_EQ(stat("/", &root), 0);
  struct statvfs sizes;
  ASSERT_EQ(statvfs("/", &sizes), 0);
  EXPECT_STREQ(info.path, "/");
  EXPECT_EQ(info.directoryDelimiter, '/');
  // The 64-bit numbers are stored as two 32-bit halves, the upper one in hi and the lower one in
  // lo.
  EXPECT_EQ(info.inode.hi, static_cast<uint32_t>(root.st_ino >> 32));
  EXPECT_EQ(info.inode.lo, static_cast<uint32_t>(root.st_ino));
  EXPECT_EQ(info.device.hi, static_cast<uint32_t>(static_cast<uint64_t>(root.st_dev) >> 32));
  EXPECT_EQ(info.device.lo, static_cast<uint32_t>(root.st_dev));
  // statvfs counts f_blocks in units of f_frsize, not of f_bsize, and the widening comes before
  // the product so that large disks do not overflow.
  uint64_t capacity = static_cast<uint64_t>(sizes.f_blocks) * sizes.f_frsize;
  EXPECT_EQ((static_cast<uint64_t>(info.capacity.hi) << 32) | info.capacity.lo, capacity);
  // Half a kilobyte is added and the fraction kept: 1048576 bytes give 1024.5.
  EXPECT_DOUBLE_EQ(info.capacityKB, static_cast<double>(capacity) / 1024 + 0.5);
  EXPECT_EQ(info.blockSize, sizes.f_frsize);
  // Only the upper bound is checked, because the use of the root can change between the two calls.
  EXPECT_LE(info.percentUsed, 100u);
  EXPECT_EQ(info.flag1, 1);
  EXPECT_EQ(info.flag2, 1);
  EXPECT_EQ(info.driveLetter, 'Q');
  EXPECT_STREQ(info.secondName, "kept");
}

TEST(FileSystemInfo, TypeFollowsTheFileSystemOfThePath) {
  // /proc is a file system of no kind this client knows.
  FileSystemInfo info = {};
  ASSERT_EQ(GetFSInfo("/proc", &info), 0);
  EXPECT_STREQ(info.typeName, "Unknown");
  // The fields are set independently: an unknown type counts as remote here while its kind is
  // still FS_KIND_LOCAL.
  EXPECT_EQ(info.isRemote, 1);
  EXPECT_EQ(info.isRemovable, 0);
  EXPECT_EQ(info.fileSystemKind, FS_KIND_LOCAL);
}

TEST(FileSystemInfo, AMissingPathGivesTheTranslatedError) {
  FileSystemInfo info = {};
  // The expected code is made by the same translation from ENOENT, so the test does not depend on
  // the number it yields.
  EXPECT_EQ(GetFSInfo("/no/such/directory/here", &info), TransErrno(ENOENT, "statvfs"));
}

// ---- Enumerator and mount entries ------------------------------------------------

TEST_F(MountTableTest, EnumeratorSkipsUnreadableFileSpacesAndClearsTheByNameFlag) {
  std::string first = makeDirectory("first");
  std::string second = makeDirectory("second");
  // Four lines for four cases: a readable directory, a missing one that has to be skipped, a
  // readable one on nfs, and a swap entry whose directory exists but which the mask leaves out.
  writeTable("/dev/a " + first + " ext4 rw 0 0\n" + "/dev/b " + directory_ +
             "/gone ext4 rw 0 0\n" + "server:/x " + second + " nfs rw 0 0\n" + "/dev/c " + directory_ +
             " swap sw 0 0\n");
  FileSpaceList *list = new_FileSpaceList(FS_MNT_ALL_KNOWN);
  ASSERT_NE(list, nullptr);
  FileSystemInfo info = {};
  std::vector<std::string> names;
  for (;;) {
    // The flag is set again on every turn, so the 0 found after the call must come from that call
    // and not from an earlier one.
    info.byName = 1;
    int rc = list->fsGetNextFileSpace(list, &info, nullptr);
    if (rc != 0) {
      EXPECT_EQ(rc, RC_END_OF_LIST);
      break;
    }
    EXPECT_EQ(info.byName, 0);
    names.emplace_back(info.path);
  }
  EXPECT_EQ(names, (std::vector<std::string>{first, second}));
  // The end is lasting: another call after the last file space reports it again and does not start
  // over.
  EXPECT_EQ(list->fsGetNextFileSpace(list, &info, nullptr), RC_END_OF_LIST);
  delete_FileSpaceList(list);
}

// The enumerator names each file space in the caller's specification, and
// fioStatFS reads a specification's file space back.
TEST_F(MountTableTest, EnumeratorNamesTheFileSpaceInTheSpecification) {
  std::string first = makeDirectory("first");
  writeTable("/dev/a " + first + " ext4 rw 0 0\n");
  FileSpaceList *list = new_FileSpaceList(FS_MNT_ALL_KNOWN);
  ASSERT_NE(list, nullptr);
  // The specification starts without a file space, so the name checked below can only have come
  // from the enumerator.
  fileSpec_t *spec = fmNewFileSpec(nullptr, "/hl", "/ll");
  ASSERT_NE(spec, nullptr);
  FileSystemInfo info = {};
  ASSERT_EQ(list->fsGetNextFileSpace(list, &info, spec), RC_OK);
  EXPECT_STREQ(spec->fs, first.c_str());
  FileSystemInfo again = {};
  EXPECT_EQ(fioStatFS(spec, &again), RC_OK);
  EXPECT_STREQ(again.path, first.c_str());
  EXPECT_EQ(again.capacity.hi, info.capacity.hi);
  EXPECT_EQ(again.capacity.lo, info.capacity.lo);
  EXPECT_EQ(fmSetFileSpace(spec, "/no/such/file/space"), RC_OK);
  EXPECT_EQ(fioStatFS(spec, &again), TransErrno(ENOENT, "statvfs"));
  // The path is filled in even when the call fails, and the name of the earlier file space is
  // replaced.
  EXPECT_STREQ(again.path, "/no/such/file/space");
  fmDeleteFileSpec(spec);
  delete_FileSpaceList(list);
}

TEST_F(MountTableTest, MountEntriesCoverEveryReadableEntryInOrder) {
  std::string first = makeDirectory("first");
  std::string second = makeDirectory("second");
  addVirtualMountPoint(second.c_str());
  writeTable("/dev/a " + first + " ext4 rw 0 0\n" + "/dev/b " + directory_ + "/gone ext4 rw 0 0\n" +
             "/dev/c " + directory_ + " swap sw 0 0\n");
  int pool = mpCreate(4);
  ASSERT_GE(pool, 0);
  MountEntry *chain = nullptr;
  ASSERT_EQ(fsGetMountEntries(&chain, pool), 0);
  // The missing directory is dropped, but the swap entry stays: unlike the enumerator, the chain
  // is not limited to the known kinds. The virtual mount point comes last although it was added
  // before the table was written.
  std::vector<std::string> expected = {first, directory_, second};
  std::vector<int> expectedVirtual = {0, 0, 1};
  size_t index = 0;
  for (const MountEntry *entry = chain; entry != nullptr; entry = entry->next, ++index) {
    // Stops at a chain that is too long before expected is indexed past its end; the check after
    // the loop catches one that is too short.
    ASSERT_LT(index, expected.size());
    SCOPED_TRACE(expected[index]);
    EXPECT_EQ(entry->name, expected[index]);
    EXPECT_EQ(entry->isVirtual, expectedVirtual[index]);
    EXPECT_EQ(entry->byName, 0);
    struct stat status;
    ASSERT_EQ(stat(expected[index].c_str(), &status), 0);
    EXPECT_EQ((static_cast<uint64_t>(entry->inode.hi) << 32) | entry->inode.lo, status.st_ino);
    EXPECT_EQ((static_cast<uint64_t>(entry->device.hi) << 32) | entry->device.lo, status.st_dev);
  }
  EXPECT_EQ(index, expected.size());
  // The pool handed to fsGetMountEntries goes last, after the whole chain has been walked.
  mpDestroy(pool);
}

// ---- Type names and hooks ------------------------------------------------------

TEST(FileSpaceTypes, SupportedTypesByDelimiterAndName) {
  struct Case {
    uint8_t delimiter;
    const char *type;
    int supported;
  };
  // Only '/' and 0 pass as delimiters, whatever the type. The refused names are matched exactly
  // and with regard to case: "NDS" is refused, while "NDSX" and "novellsms" are supported.
  const Case cases[] = {
      {'/', "NFS", 1},      {0, "DG/UX", 1},      {':', "DG/UX", 0},    {'\\', "NFS", 0},
      {'/', "NDS", 0},      {'/', "NTWFS", 0},    {'/', "NTW:LONG", 0}, {'/', "NovellSMS", 0},
      {'/', "NWVYRTSA", 0}, {'/', "novellsms", 1}, {'/', "NDSX", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(fsIsFSTypeSupported(c.delimiter, c.type), c.supported) << c.type;
}

TEST(PlatformHooks, DoNothingAndReportTransfersDone) {
  EXPECT_EQ(psPrepareSystemDriveForBackup(), 0);
  EXPECT_EQ(psIsSpecialFile("/dev/null", nullptr), 0);
  EXPECT_EQ(psGetFileAccess("/", nullptr), 0);
  void *handler = psSpecialOpen("/x", 1);
  ASSERT_NE(handler, nullptr);
  // Starts at 0 so that the 8 and the 5 below show that the hooks report the full length asked for
  // as transferred.
  uint32_t done = 0;
  char buffer[8] = {};
  EXPECT_EQ(psSpecialRead(handler, buffer, 8, &done), 0);
  EXPECT_EQ(done, 8u);
  EXPECT_EQ(psSpecialWrite(handler, buffer, 5, &done), 0);
  EXPECT_EQ(done, 5u);
  psSpecialClose(&handler);
  EXPECT_EQ(handler, nullptr);
  // The first close has set the handler to null, and closing it once more has to be harmless.
  psSpecialClose(&handler);

  // One byte more than the context needs, as a guard. With everything set to 0xAB, the zeros show
  // that psMurvInit clears the whole context although it returns -1, and the last byte shows that
  // it stops there.
  unsigned char context[PS_MURV_CONTEXT_SIZE + 1];
  std::memset(context, 0xAB, sizeof context);
  EXPECT_EQ(psMurvInit(context), -1);
  for (int index = 0; index < PS_MURV_CONTEXT_SIZE; ++index) EXPECT_EQ(context[index], 0) << index;
  EXPECT_EQ(context[PS_MURV_CONTEXT_SIZE], 0xAB);
}

}  // namespace
