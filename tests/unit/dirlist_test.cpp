// Directory listings and restore paths on a temporary tree.
#include "dirlist.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "filelayer_support.h"
#include "mempool.h"
#include "mounttab.h"
#include "options.h"
#include "policy.h"
#include "statlink.h"
#include "support.h"
#include "trace.h"

namespace {

// Every mkdir of the process while recording is on, in call order.
bool recordMkdir = false;
std::vector<std::pair<std::string, mode_t>> madeDirectories;

}  // namespace

extern "C" int mkdir(const char *path, mode_t mode) noexcept {
  using MkdirFunction = int (*)(const char *, mode_t);
  static MkdirFunction real = reinterpret_cast<MkdirFunction>(dlsym(RTLD_NEXT, "mkdir"));
  if (recordMkdir) madeDirectories.emplace_back(path, mode);
  return real(path, mode);
}

// The same for a directory made relative to a directory descriptor, recorded
// with the descriptor's own path in front.
extern "C" int mkdirat(int directory, const char *path, mode_t mode) noexcept {
  using MkdiratFunction = int (*)(int, const char *, mode_t);
  static MkdiratFunction real = reinterpret_cast<MkdiratFunction>(dlsym(RTLD_NEXT, "mkdirat"));
  if (recordMkdir) {
    std::error_code ignored;
    std::string base = directory == AT_FDCWD ? std::filesystem::current_path(ignored).string()
                                             : std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(directory),
                                                                             ignored).string();
    madeDirectories.emplace_back(path[0] == '/' ? std::string(path) : base + "/" + path, mode);
  }
  return real(directory, path, mode);
}

namespace {

// A directory put in the place of the one being read, once its first entry
// has been read: the name of the directory read and the directory put there.
std::string swapListed;
std::string swapWith;

// When not negative: the number of names (other than "." and "..") read
// before the next read fails with EIO, once.
int readdirFailAfter = -1;

}  // namespace

// Replaces the directory being listed by a symbolic link to another one
// while the listing is under way (once, when a swap is asked for).
extern "C" struct dirent *readdir(DIR *stream) noexcept {
  using ReaddirFunction = struct dirent *(*)(DIR *);
  static ReaddirFunction real = reinterpret_cast<ReaddirFunction>(dlsym(RTLD_NEXT, "readdir"));
  struct dirent *found = real(stream);
  if (readdirFailAfter == 0) {
    readdirFailAfter = -1;
    errno = EIO;
    return nullptr;
  }
  if (readdirFailAfter > 0 && found != nullptr && std::strcmp(found->d_name, ".") != 0 &&
      std::strcmp(found->d_name, "..") != 0)
    --readdirFailAfter;
  if (!swapListed.empty()) {
    std::string listed = swapListed;
    swapListed.clear();
    if (std::rename(listed.c_str(), (listed + ".read").c_str()) != 0 || symlink(swapWith.c_str(), listed.c_str()) != 0)
      std::abort();
  }
  return found;
}

namespace {

struct Listing {
  int rc = 0;
  std::vector<std::string> directories;
  std::vector<std::string> objects;
  dirEntry *dirHead = nullptr;
  dirEntry *objHead = nullptr;
};

std::vector<std::string> namesOf(const dirEntry *head) {
  std::vector<std::string> names;
  for (const dirEntry *entry = head; entry != nullptr; entry = entry->next) names.emplace_back(entry->name + 1);
  return names;
}

const dirEntry *entryNamed(const dirEntry *head, const std::string &name) {
  for (const dirEntry *entry = head; entry != nullptr; entry = entry->next)
    if (name == entry->name + 1) return entry;
  return nullptr;
}

class DirListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    char pattern[] = "/tmp/kvo_dirlist_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    options_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(options_, nullptr);
    options_->options->NFStimeout = 0;
    options_->options->mfsDevFd = -1;
    optionObjectP = options_;
    policy_ = new_PolicyObject(options_->options);
    ASSERT_NE(policy_, nullptr);
    installPolicySet();
    poolDir_ = mpCreate(4);
    poolObj_ = mpCreate(4);
    madeDirectories.clear();
  }
  void TearDown() override {
    recordMkdir = false;
    SetCaseSensitiveState(FIO_CASE_EXACT);
    delete_PolicyObject(policy_);
    optionObjectP = nullptr;
    delete_optionObject(options_);
    mpDestroyAll();
    std::filesystem::permissions(root_, std::filesystem::perms::all, std::filesystem::perm_options::add);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root_))
      if (entry.is_directory() && !entry.is_symlink())
        std::filesystem::permissions(entry.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    std::filesystem::remove_all(root_);
  }

  // One class with a backup and an archive copy group; it is the default
  // and, as the only class with a backup copy group, the directory class.
  void installPolicySet() {
    pmPolicySetHeader *set = nullptr;
    ASSERT_EQ(psqNewPolicySet(&set), 0);
    ASSERT_EQ(CpyStrItem(set, &set->defaultClassName, "STANDARD", 8, 0), 0);
    set->defaultClassId = 1;
    pmMgmtClass *mc = psqAddMC(set);
    ASSERT_NE(mc, nullptr);
    ASSERT_EQ(psqSetMCName(set, mc, "STANDARD", 8, 0), 0);
    mc->id = 1;
    pmBackupCopyGroup *backup = nullptr;
    pmArchiveCopyGroup *archive = nullptr;
    ASSERT_EQ(psqAddBCG(set, mc, &backup), 0);
    backup->id = 11;
    ASSERT_EQ(psqAddACG(set, mc, &archive), 0);
    archive->id = 21;
    ASSERT_EQ(psqStorePolicySet(policy_, nullptr, nullptr, set, psqFinishPolicySet(set)), 0);
  }

  std::string path(const std::string &name) const { return root_ + "/" + name; }
  void makeDirectory(const std::string &name) const { ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0) << name; }
  void writeFile(const std::string &name) const { std::ofstream(path(name)) << name; }

  // The specification of a directory below the root: file space root_, hl "/name".
  SpecPtr spec(const std::string &hl, const std::string &ll = "") const {
    return SpecPtr(fmNewFileSpec(root_.c_str(), hl.c_str(), ll.c_str()));
  }

  Listing list(fileSpec_t *s, int operation, bool oneChain = false, int directoryMode = 1) {
    Listing out;
    dirEntry **dirs = oneChain ? &out.objHead : &out.dirHead;
    out.rc = fioGetDirEntries2(policy_, poolDir_, poolObj_, s, dirs, &out.objHead, operation, directoryMode, 1, 1, 0);
    out.directories = namesOf(out.dirHead);
    out.objects = namesOf(out.objHead);
    return out;
  }
  Listing list(const std::string &hl, int operation, bool oneChain = false) {
    SpecPtr s = spec(hl);
    return list(s.get(), operation, oneChain);
  }

  std::string root_;
  optionObject *options_ = nullptr;
  PolicyObject *policy_ = nullptr;
  int poolDir_ = MEMPOOL_INVALID;
  int poolObj_ = MEMPOOL_INVALID;
};

}  // namespace

TEST_F(DirListTest, WorkBufferHoldsTheLongestName) {
  EXPECT_GE(FIO_DIR_ENTRY_BUFFER_SIZE, offsetof(dirEntry, name) + 1 + NAME_MAX + 1);
  makeDirectory("d");
  std::string longName(NAME_MAX, 'n');
  writeFile("d/" + longName);
  Listing listing = list("/d", FIO_LIST_INCREMENTAL);
  ASSERT_EQ(listing.rc, 0);
  EXPECT_EQ(listing.objects, std::vector<std::string>{longName});
  EXPECT_EQ(std::strlen(listing.objHead->name), 1u + NAME_MAX);
}

TEST_F(DirListTest, SortedChainsWithoutTheMountPoint) {
  makeDirectory("d");
  for (const char *name : {"b", "a", "C"}) writeFile(std::string("d/") + name);
  for (const char *name : {"sub2", "sub1", "mnt"}) makeDirectory(std::string("d/") + name);
  // The mount list of the fixture: the tree's file system, mounted at d/mnt.
  struct stat status;
  ASSERT_EQ(stat(path("d/mnt").c_str(), &status), 0);
  MountEntry mount{};
  mount.device = make64(status.st_dev);
  mount.inode = make64(status.st_ino);
  SpecPtr s = spec("/d");
  fmSetMountEntry(s.get(), &mount);
  int callsBefore = switchProcessCalls;
  Listing listing = list(s.get(), FIO_LIST_INCREMENTAL);
  ASSERT_EQ(listing.rc, 0);
  EXPECT_EQ(listing.objects, (std::vector<std::string>{"C", "a", "b"}));  // exact byte order
  EXPECT_EQ(listing.directories, (std::vector<std::string>{"sub1", "sub2"}));
  EXPECT_GE(switchProcessCalls - callsBefore, 6);  // once per entry read
  // Files are bound by the include/exclude list, directories to the directory class.
  const dirEntry *file = entryNamed(listing.objHead, "a");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->flags, 0);
  EXPECT_EQ(file->attrib.flags & ATTRIB_FLAG_BINDING_MASK, PB_DEFAULT);
  EXPECT_STREQ(static_cast<const pmMgmtClass *>(file->attrib.managementClass)->name, "DEFAULT");
  EXPECT_EQ(file->attrib.copyGroupId, 11u);
  const dirEntry *directory = entryNamed(listing.dirHead, "sub1");
  ASSERT_NE(directory, nullptr);
  EXPECT_STREQ(static_cast<const pmMgmtClass *>(directory->attrib.managementClass)->name, "STANDARD");
  EXPECT_EQ(directory->attrib.flags & ATTRIB_FLAG_BINDING_MASK, PB_DEFAULT);
  // Without case the order changes.
  EXPECT_EQ(fioSetCompare(FIO_COMPARE_WITHOUT_CASE), FIO_COMPARE_EXACT);
  EXPECT_EQ(GetCaseSensitiveState(), FIO_CASE_IGNORED);
  EXPECT_EQ(list(s.get(), FIO_LIST_INCREMENTAL).objects, (std::vector<std::string>{"a", "b", "C"}));
  EXPECT_EQ(fioSetCompare(7), FIO_COMPARE_WITHOUT_CASE);  // unchanged
  EXPECT_EQ(fioSetCompare(FIO_COMPARE_EXACT), FIO_COMPARE_WITHOUT_CASE);
  // One chain for everything, from the object pool.
  Listing one = list(s.get(), FIO_LIST_INCREMENTAL, true);
  ASSERT_EQ(one.rc, 0);
  EXPECT_EQ(one.objects, (std::vector<std::string>{"C", "a", "b", "sub1", "sub2"}));
}

// Directories of many entries, made in rising, falling and scattered
// order (file systems list them in creation order, its reverse or by
// hash): the chain is in the C library's byte order whatever the order
// read, with names that begin others and bytes above 0x7F among them.
TEST_F(DirListTest, LargeDirectoriesAreInByteOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("f" + std::to_string(i));
  names.insert(names.end(), {"f", "f1a", "F", "\xe9t\xe9", "\x7f", "a b", "f-"});
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end(),
            [](const std::string &a, const std::string &b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
  const struct {
    const char *order;
    std::vector<std::string> made;
  } cases[] = {
      {"rising", expected},
      {"falling", std::vector<std::string>(expected.rbegin(), expected.rend())},
      {"scattered", [&] {
         std::vector<std::string> made = names;
         std::shuffle(made.begin(), made.end(), std::mt19937(5));
         return made;
       }()},
  };
  for (const auto &c : cases) {
    makeDirectory(c.order);
    for (const std::string &name : c.made) writeFile(std::string(c.order) + "/" + name);
    Listing listing = list(std::string("/") + c.order, FIO_LIST_INCREMENTAL);
    ASSERT_EQ(listing.rc, 0) << c.order;
    EXPECT_EQ(listing.objects, expected) << c.order;
  }
}

// On a memory file system, which lists a directory in the reverse of the
// order its names were made, directories made in rising and falling order
// are read already in order or in its reverse, and those with one pair out
// of place at either end are read nearly so: every one comes out in byte
// order.
TEST_F(DirListTest, DirectoriesReadInOrderOrNearlySoAreInByteOrder) {
  char pattern[] = "/dev/shm/kvo_dirlist_XXXXXX";
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no memory file system";
  std::string diskRoot = root_;
  root_ = pattern;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) expected.push_back("g" + std::to_string(1000 + i));
  std::vector<std::string> falling(expected.rbegin(), expected.rend());
  auto swapped = [](std::vector<std::string> names, size_t at) {
    std::swap(names[at], names[at + 1]);
    return names;
  };
  const struct {
    const char *order;
    std::vector<std::string> made;
  } cases[] = {
      {"rising", expected},
      {"falling", falling},
      {"rising-first-pair-swapped", swapped(expected, 0)},
      {"rising-last-pair-swapped", swapped(expected, expected.size() - 2)},
      {"falling-first-pair-swapped", swapped(falling, 0)},
      {"falling-last-pair-swapped", swapped(falling, falling.size() - 2)},
      {"two", {"g2", "g1"}},
  };
  for (const auto &c : cases) {
    makeDirectory(c.order);
    for (const std::string &name : c.made) writeFile(std::string(c.order) + "/" + name);
    Listing listing = list(std::string("/") + c.order, FIO_LIST_INCREMENTAL);
    EXPECT_EQ(listing.rc, 0) << c.order;
    std::vector<std::string> sorted = c.made;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listing.objects, sorted) << c.order;
  }
  std::filesystem::remove_all(root_);
  root_ = diskRoot;
}

TEST_F(DirListTest, ChainsNotAskedForStayOut) {
  makeDirectory("d");
  makeDirectory("d/sub");
  writeFile("d/file");
  SpecPtr s = spec("/d");
  dirEntry *objects = nullptr;
  ASSERT_EQ(fioGetDirEntries2(policy_, MEMPOOL_INVALID, poolObj_, s.get(), nullptr, &objects, 1, 1, 1, 1, 0), 0);
  EXPECT_EQ(namesOf(objects), std::vector<std::string>{"file"});
  dirEntry *directories = nullptr;
  ASSERT_EQ(fioGetDirEntries2(policy_, poolDir_, MEMPOOL_INVALID, s.get(), &directories, nullptr, 1, 1, 1, 1, 0), 0);
  EXPECT_EQ(namesOf(directories), std::vector<std::string>{"sub"});
}

TEST_F(DirListTest, ExcludeDirHoldsForBackupsOnly) {
  makeDirectory("d");
  makeDirectory("d/keep");
  makeDirectory("d/skip");
  ASSERT_EQ(optAddDirExcludeEntry(options_, path("d/skip").c_str()), 0);
  EXPECT_EQ(fioCheckDirExclude(policy_, path("d/skip").c_str(), 0), 0);
  EXPECT_EQ(fioCheckDirExclude(policy_, path("d/keep").c_str(), 0), FIO_DIR_NOT_EXCLUDED);
  struct {
    int operation;
    std::vector<std::string> directories;
  } cases[] = {
      {FIO_LIST_INCREMENTAL, {"keep"}},
      {FIO_LIST_SELECTIVE, {"keep"}},
      {FIO_LIST_ARCHIVE, {"keep", "skip"}},
  };
  for (const auto &c : cases) EXPECT_EQ(list("/d", c.operation).directories, c.directories) << c.operation;
}

TEST_F(DirListTest, UnreadableEntriesAreListedWithTheirFlag) {
  // Entries of a directory that may be read but not searched cannot be
  // examined; the listing runs as an unprivileged user in a child process.
  makeDirectory("locked");
  writeFile("locked/file");
  makeDirectory("locked/sub");
  ASSERT_EQ(chmod(path("locked").c_str(), 0744), 0);
  auto listUnprivileged = [this] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
    Listing listing = list("/locked", FIO_LIST_INCREMENTAL);
    std::vector<std::string> both{"file", "sub"};
    bool right = listing.rc == 0 && listing.objects == both && listing.directories == both;
    for (const dirEntry *head : {listing.objHead, listing.dirHead})
      for (const dirEntry *entry = head; entry != nullptr; entry = entry->next)
        right = right && entry->flags == FIO_ENTRY_UNREADABLE && entry->attrib.managementClass == nullptr;
    // An archive lists them only in the directory chain.
    Listing archive = list("/locked", FIO_LIST_ARCHIVE);
    right = right && archive.rc == 0 && archive.objects.empty() && archive.directories == both;
    if (!right) std::fprintf(stderr, "rc %d, %zu objects, %zu directories\n", listing.rc, listing.objects.size(),
                             listing.directories.size());
    std::_Exit(right ? 0 : 1);
  };
  EXPECT_EXIT(listUnprivileged(), ::testing::ExitedWithCode(0), "");
}

// A stat program hung on its file system: each status call gives up after
// NFSTIMEOUT seconds. The entries are still listed, each marked as one
// whose attributes could not be read (never as a readable entry with an
// empty record), and the listing itself succeeds.
TEST_F(DirListTest, AStatTimeOutListsTheEntryAsUnreadable) {
  makeDirectory("slow");
  writeFile("slow/file");
  makeDirectory("slow/sub");
  std::string installed = root_ + "-stat";
  ASSERT_EQ(::mkdir(installed.c_str(), 0755), 0);
  ASSERT_EQ(symlink(KVO_SILENT_STAT_PROGRAM, (installed + "/kvostat").c_str()), 0);
  std::snprintf(options_->options->kv_dir, sizeof options_->options->kv_dir, "%s", installed.c_str());
  options_->options->NFStimeout = 1;
  Listing listing = list("/slow", FIO_LIST_INCREMENTAL);
  options_->options->NFStimeout = 0;
  kvocleanUpShared();
  std::filesystem::remove_all(installed);
  ASSERT_EQ(listing.rc, 0);
  std::vector<std::string> both{"file", "sub"};
  EXPECT_EQ(listing.objects, both);
  EXPECT_EQ(listing.directories, both);
  for (const dirEntry *head : {listing.objHead, listing.dirHead})
    for (const dirEntry *entry = head; entry != nullptr; entry = entry->next) {
      EXPECT_EQ(entry->flags, FIO_ENTRY_UNREADABLE) << entry->name + 1;
      EXPECT_EQ(entry->attrib.managementClass, nullptr) << entry->name + 1;
    }
}

// Each entry's status is asked for by its whole name, through the stat
// program when NFSTIMEOUT is set and directly otherwise: every entry of
// directories at several depths gets its own file's size, and the
// specification ends named after the entry read last, whose whole name it
// then gives.
TEST_F(DirListTest, EveryEntryIsReadByItsOwnWholeName) {
  makeDirectory("d");
  makeDirectory("d/sub");
  makeDirectory("d/sub/deeper");
  const char *directories[] = {"/d", "/d/sub", "/d/sub/deeper"};
  for (const char *hl : directories)
    for (int i = 0; i < 12; ++i) {
      std::string name = std::string(hl + 1) + "/n" + std::to_string(i);
      std::ofstream(path(name)) << std::string(static_cast<size_t>(i) * 7 + 1, 'x');
    }
  for (int timeout : {0, 5}) {
    std::snprintf(options_->options->kv_dir, sizeof options_->options->kv_dir, "%s", KVO_STAGE_DIR);
    options_->options->NFStimeout = timeout;
    for (const char *hl : directories) {
      SCOPED_TRACE(std::string(hl) + " NFSTIMEOUT " + std::to_string(timeout));
      std::string last;
      DIR *stream = opendir(path(hl + 1).c_str());
      ASSERT_NE(stream, nullptr);
      while (const dirent *found = readdir(stream))
        if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) last = found->d_name;
      closedir(stream);
      SpecPtr s = spec(hl);
      Listing listing = list(s.get(), FIO_LIST_INCREMENTAL);
      ASSERT_EQ(listing.rc, 0);
      ASSERT_EQ(listing.objects.size(), 12u);
      for (const dirEntry *entry = listing.objHead; entry != nullptr; entry = entry->next) {
        EXPECT_EQ(entry->flags, 0) << entry->name + 1;
        int i = std::atoi(entry->name + 2);
        EXPECT_EQ(entry->attrib.size.lo, static_cast<uint32_t>(i * 7 + 1)) << entry->name + 1;
      }
      EXPECT_STREQ(s->ll, ("/" + last).c_str());
      EXPECT_EQ(std::string(fmGetFullName(s.get())), root_ + hl + "/" + last);
    }
  }
  options_->options->NFStimeout = 0;
  kvocleanUpShared();
}

// The names a directory hands out, in its own order ("." and ".." left out).
std::vector<std::string> namesInReadOrder(const std::string &directory) {
  std::vector<std::string> names;
  DIR *stream = opendir(directory.c_str());
  if (stream == nullptr) return names;
  while (const dirent *found = readdir(stream))
    if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) names.emplace_back(found->d_name);
  closedir(stream);
  return names;
}

// Each entry's status is read by the name the specification gives for it
// (traced), with the file space as the specification's own, given with a
// trailing delimiter, or the delimiter alone with the whole path in hl,
// for names of one byte up to the longest, first or later in the
// directory; the specification ends named after the last entry.
TEST_F(DirListTest, EachEntryIsNamedAsTheSpecificationNamesIt) {
  std::string directory = "d/" + std::string(200, 'p') + "/" + std::string(NAME_MAX, 'q');
  makeDirectory("d");
  makeDirectory("d/" + std::string(200, 'p'));
  makeDirectory(directory);
  const std::string names[] = {"a", std::string(NAME_MAX - 1, 'b'), std::string(NAME_MAX, 'c'),
                               std::string(NAME_MAX, 'd'), "e.f", std::string(NAME_MAX, 'g')};
  for (const std::string &name : names) writeFile(directory + "/" + name);
  const struct {
    const char *form;
    std::string fs;
    std::string hl;
  } cases[] = {
      {"own file space", root_, "/" + directory},
      {"file space with a trailing delimiter", root_ + "/", "/" + directory},
      {"delimiter file space", "/", root_ + "/" + directory},
  };
  std::vector<std::string> order = namesInReadOrder(path(directory));
  ASSERT_EQ(order.size(), std::size(names));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.form);
    SpecPtr s(fmNewFileSpec(c.fs.c_str(), c.hl.c_str(), ""));
    CapturedStream capture;
    traceTo(capture.stream());
    Trace[TR_FILEOPS] = 1;
    Listing listing = list(s.get(), FIO_LIST_INCREMENTAL);
    Trace[TR_FILEOPS] = 0;
    traceTo(nullptr);
    ASSERT_EQ(listing.rc, 0);
    EXPECT_EQ(listing.objects.size(), std::size(names));
    for (const dirEntry *entry = listing.objHead; entry != nullptr; entry = entry->next)
      EXPECT_EQ(entry->flags, 0) << entry->name + 1;
    // The name each status was read by, from the trace of the status.
    std::vector<std::string> traced;
    std::istringstream lines(capture.text());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("fioGetAttrib: ", 0) == 0) traced.push_back(line.substr(line.find(" for ") + 5));
    std::vector<std::string> expected;
    for (const std::string &name : order) {
      SpecPtr one(fmNewFileSpec(c.fs.c_str(), c.hl.c_str(), ("/" + name).c_str()));
      expected.emplace_back(fmGetFullName(one.get()));
    }
    EXPECT_EQ(traced, expected);
    SpecPtr last(fmNewFileSpec(c.fs.c_str(), c.hl.c_str(), ("/" + order.back()).c_str()));
    EXPECT_STREQ(s->ll, last->ll);
    EXPECT_STREQ(fmGetFullName(s.get()), fmGetFullName(last.get()));
  }
}

// A directory whose reading fails part-way ends the listing with the error,
// the specification named after the last entry read (as it is before any).
TEST_F(DirListTest, AListingThatFailsPartWayIsNamedAfterTheLastEntryRead) {
  makeDirectory("d");
  for (int i = 0; i < 8; ++i) writeFile("d/n" + std::to_string(i));
  std::vector<std::string> order = namesInReadOrder(path("d"));
  ASSERT_EQ(order.size(), 8u);
  for (int readBefore : {0, 1, 2, 5}) {
    SCOPED_TRACE(std::to_string(readBefore) + " names read before the failure");
    SpecPtr s = spec("/d");
    readdirFailAfter = readBefore;
    Listing listing = list(s.get(), FIO_LIST_INCREMENTAL);
    readdirFailAfter = -1;
    EXPECT_NE(listing.rc, 0);
    std::string ll = readBefore == 0 ? "" : "/" + order[static_cast<size_t>(readBefore) - 1];
    EXPECT_STREQ(s->ll, ll.c_str());
    SpecPtr named = spec("/d", ll);
    EXPECT_STREQ(fmGetFullName(s.get()), fmGetFullName(named.get()));
  }
}

TEST_F(DirListTest, SymbolicLinksAreNotFollowedUnlessArchivedAsFiles) {
  makeDirectory("d");
  makeDirectory("target");
  ASSERT_EQ(symlink(path("target").c_str(), path("d/link").c_str()), 0);
  Listing backup = list("/d", FIO_LIST_INCREMENTAL);
  EXPECT_EQ(backup.objects, std::vector<std::string>{"link"});
  EXPECT_EQ(backup.directories, std::vector<std::string>{});
  EXPECT_EQ(backup.objHead->attrib.type & 0x3F, FIO_TYPE_SYMLINK);
  options_->options->archSymLinkAsFile = 1;
  EXPECT_EQ(list("/d", FIO_LIST_INCREMENTAL).objects, std::vector<std::string>{"link"});
  Listing archive = list("/d", FIO_LIST_ARCHIVE);
  EXPECT_EQ(archive.directories, std::vector<std::string>{"link"});
  EXPECT_EQ(archive.objects, std::vector<std::string>{});
}

// Each entry's attributes, read in the directory its name came from, are
// the ones a status call by its whole path gives, byte for byte, for every
// kind of entry; links are followed only for an archive of links as files,
// and a link whose target is missing is then read as the link itself.
TEST_F(DirListTest, EntriesReadInTheirDirectoryMatchTheirStatusByPath) {
  makeDirectory("d");
  makeDirectory("d/sub");
  writeFile("d/file");
  std::ofstream(path("d/empty"));
  ASSERT_EQ(link(path("d/file").c_str(), path("d/second").c_str()), 0);
  ASSERT_EQ(mkfifo(path("d/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("file", path("d/link").c_str()), 0);
  ASSERT_EQ(symlink("missing", path("d/dangling").c_str()), 0);
  ASSERT_EQ(symlink("sub", path("d/dirlink").c_str()), 0);
  struct Case {
    const char *name;
    bool archiveAsFiles;
    int followed;  // the status call by path that must give the same record
  };
  const Case cases[] = {
      {"sub", false, 0},      {"file", false, 0},     {"empty", false, 0},  {"second", false, 0},
      {"fifo", false, 0},     {"link", false, 0},     {"dangling", false, 0}, {"dirlink", false, 0},
      {"link", true, 1},      {"dangling", true, 0},  {"dirlink", true, 1}, {"file", true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.archiveAsFiles ? " archived as files" : ""));
    options_->options->archSymLinkAsFile = c.archiveAsFiles ? 1 : 0;
    SpecPtr directory = spec("/d");
    dirEntry *head = nullptr;
    int operation = c.archiveAsFiles ? FIO_LIST_ARCHIVE : FIO_LIST_NO_BINDING;
    ASSERT_EQ(fioGetDirEntries2(nullptr, poolDir_, poolObj_, directory.get(), &head, &head, operation, 1, 1, 1, 0), 0);
    const dirEntry *entry = entryNamed(head, c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->flags, 0);
    SpecPtr byPath = spec("/d", std::string("/") + c.name);
    Attrib expected;
    ASSERT_EQ(fioGetAttrib(byPath.get(), &expected, c.followed), 0);
    EXPECT_EQ(std::memcmp(&entry->attrib, &expected, sizeof expected), 0);
  }
}

// The directory is replaced by a link to another one while it is read:
// the entries are examined in the directory their names came from, never
// through the link, and keep the attributes they have there.
TEST_F(DirListTest, ADirectoryReplacedByALinkWhileReadKeepsItsOwnEntries) {
  makeDirectory("d");
  makeDirectory("other");
  for (const char *name : {"a", "b", "c"}) {
    std::ofstream(path(std::string("d/") + name)) << "x";
    std::ofstream(path(std::string("other/") + name)) << "longer contents";
  }
  swapListed = path("d");
  swapWith = path("other");
  Listing listing = list("/d", FIO_LIST_INCREMENTAL);
  swapListed.clear();
  ASSERT_EQ(listing.rc, 0);
  EXPECT_EQ(listing.objects, (std::vector<std::string>{"a", "b", "c"}));
  for (const dirEntry *entry = listing.objHead; entry != nullptr; entry = entry->next) {
    EXPECT_EQ(entry->flags, 0) << entry->name + 1;
    EXPECT_EQ(entry->attrib.size.lo, 1u) << entry->name + 1;
  }
}

// A directory named through a link inside the file space (a path the user
// gives, such as /fs/link/sub or /fs/link itself) is listed, as opening the
// whole path does: taking it as gone would expire the server's versions
// below it.
TEST_F(DirListTest, ADirectoryNamedThroughALinkIsListed) {
  makeDirectory("real");
  makeDirectory("real/sub");
  writeFile("real/sub/one");
  writeFile("real/top");
  std::filesystem::create_directory_symlink(path("real"), path("lnk"));
  Listing listing = list("/lnk/sub", FIO_LIST_INCREMENTAL);
  ASSERT_EQ(listing.rc, 0);
  EXPECT_EQ(listing.objects, std::vector<std::string>{"one"});
  Listing named = list("/lnk", FIO_LIST_INCREMENTAL);
  ASSERT_EQ(named.rc, 0);
  EXPECT_EQ(std::count(named.objects.begin(), named.objects.end(), "top"), 1);
}

// Directories whose names or paths are at the edges of what a file system
// holds are listed, never taken as gone: a name of 255 bytes, a path of
// 1023 characters, newlines and bytes that are no UTF-8, the path named
// with trailing delimiters, and a search-only directory on the way.
TEST_F(DirListTest, EveryRealDirectoryIsListed) {
  const std::string longName(NAME_MAX, 'n');
  makeDirectory(longName);
  writeFile(longName + "/inside");
  makeDirectory("line\nbreak");
  writeFile("line\nbreak/inside");
  makeDirectory("\nleading");
  writeFile("\nleading/inside");
  makeDirectory("latin1_\xe9\xff");
  writeFile("latin1_\xe9\xff/inside");
  makeDirectory("search");
  makeDirectory("search/open");
  writeFile("search/open/inside");
  ASSERT_EQ(chmod(path("search").c_str(), 0111), 0);
  // Components of 200 characters down to a directory whose path has 1023.
  std::string deep;
  while (root_.size() + deep.size() + 1 + 201 < 1023) {
    deep += "/" + std::string(200, 'p');
    makeDirectory(deep.substr(1));
  }
  deep += "/" + std::string(1023 - root_.size() - deep.size() - 1, 'q');
  makeDirectory(deep.substr(1));
  ASSERT_EQ((root_ + deep).size(), 1023u);
  writeFile(deep.substr(1) + "/inside");
  const std::string named[] = {"/" + longName,      "/line\nbreak",         "/\nleading",
                               "/latin1_\xe9\xff",  "/" + longName + "/",   "/" + longName + "//",
                               "/search/open",      "/search/open/",        deep,
                               deep + "/"};
  // Listed as an ordinary user, for whom the search-only directory grants
  // nothing but the way through.
  bool asUser = geteuid() == 0;
  if (asUser) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  for (const std::string &hl : named) {
    SCOPED_TRACE(hl);
    Listing listing = list(hl, FIO_LIST_INCREMENTAL);
    EXPECT_EQ(listing.rc, 0);
    EXPECT_EQ(listing.objects, std::vector<std::string>{"inside"});
  }
  EXPECT_NE(list("/search", FIO_LIST_INCREMENTAL).rc, 0) << "the search-only directory itself is unreadable";
  if (asUser) {
    ASSERT_EQ(seteuid(0), 0);
  }
}

// A file space that is itself a symbolic link (such as /home) is listed
// through the link, and so is every directory below it.
TEST_F(DirListTest, AFileSpaceThatIsALinkIsListed) {
  makeDirectory("real");
  makeDirectory("real/sub");
  writeFile("real/top");
  writeFile("real/sub/inside");
  const std::string link = root_ + "/space";
  ASSERT_EQ(symlink("real", link.c_str()), 0);
  struct Case {
    const char *hl;
    const char *object;
  };
  for (const Case &c : {Case{"/", "top"}, Case{"/sub", "inside"}, Case{"/sub/", "inside"}}) {
    SCOPED_TRACE(c.hl);
    SpecPtr s(fmNewFileSpec(link.c_str(), c.hl, ""));
    Listing listing = list(s.get(), FIO_LIST_INCREMENTAL);
    EXPECT_EQ(listing.rc, 0);
    EXPECT_EQ(listing.objects, std::vector<std::string>{c.object});
  }
}

// Each directory of a deep chain is listed under a descriptor limit far
// below the depth: no listing leaves a descriptor open behind it.
TEST_F(DirListTest, ADeepChainLeavesNoDescriptorOpen) {
  std::string hl;
  for (int level = 0; level < 100; ++level) {
    hl += "/d";
    makeDirectory(hl.substr(1));
    writeFile(hl.substr(1) + "/f");
  }
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(highest, 0);
  close(highest);
  struct rlimit low = {static_cast<rlim_t>(highest) + 8, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string at;
  int failures = 0;
  for (int level = 0; level < 100 && failures == 0; ++level) {
    at += "/d";
    Listing listing = list(at, FIO_LIST_INCREMENTAL);
    if (listing.rc != 0 || listing.objects != std::vector<std::string>{"f"}) ++failures;
  }
  int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(after);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(failures, 0) << "at " << at;
  EXPECT_EQ(after, highest);
}

TEST_F(DirListTest, SingleObjectAndMissingPaths) {
  makeDirectory("d");
  writeFile("d/one");
  SpecPtr single = spec("/d", "/one");
  Listing listing = list(single.get(), FIO_LIST_SELECTIVE, false, 0);
  ASSERT_EQ(listing.rc, 0);
  EXPECT_EQ(listing.objects, std::vector<std::string>{"one"});
  SpecPtr missing = spec("/d", "/none");
  EXPECT_EQ(list(missing.get(), FIO_LIST_SELECTIVE, false, 0).rc, RC_NOT_FOUND);
  Listing gone = list("/nodir", FIO_LIST_INCREMENTAL);
  EXPECT_EQ(gone.rc, RC_PATH_NOT_FOUND);
  EXPECT_EQ(gone.objHead, nullptr);
}

// A single object's name is the caller's and may be longer than any name
// a directory holds: it never passes the entry's work buffer, the spare
// byte behind the terminator included.
TEST_F(DirListTest, SingleObjectNameStaysInsideTheWorkBuffer) {
  makeDirectory("d");
  for (size_t nameLength : {size_t{NAME_MAX}, size_t{NAME_MAX} + 1, size_t{NAME_MAX} + 2}) {
    SCOPED_TRACE(nameLength);
    std::string name(nameLength + 1, 'n');
    name[0] = '/';
    SpecPtr single = spec("/d", name);
    std::vector<char> path(4096, '\0');
    std::strcpy(path.data(), fmGetFullPath(single.get()));
    fioScanState *state = nullptr;
    ASSERT_EQ(fioScanBegin(single.get(), 0, path.data(), static_cast<uint32_t>(path.size()), FIO_SCAN_OBJECTS, 0,
                           &state),
              0);
    const unsigned char guard = 0xA5;
    std::vector<unsigned char> buffer(FIO_DIR_ENTRY_BUFFER_SIZE + 16, guard);
    auto *entry = reinterpret_cast<dirEntry *>(buffer.data());
    uint32_t length = 0;
    EXPECT_NE(fioScanDirEntry(single.get(), entry, &length, state), 0);  // no such object
    fioScanEnd(state);
    for (size_t at = FIO_DIR_ENTRY_BUFFER_SIZE; at < buffer.size(); ++at) EXPECT_EQ(buffer[at], guard) << at;
  }
}

TEST_F(DirListTest, SubdirectoriesExist) {
  makeDirectory("empty");
  makeDirectory("onefile");
  writeFile("onefile/f");
  makeDirectory("onedir");
  makeDirectory("onedir/s");
  struct {
    const char *hl;
    int kind;
    int exists;
  } cases[] = {
      {"/empty", 0, 0},   {"/empty", 1, 0},   {"/onefile", 0, 0}, {"/onefile", 2, 0},
      {"/onefile", 1, 1}, {"/onedir", 0, 1},  {"/onedir", 1, 1},  {"/missing", 1, 0},
  };
  for (const auto &c : cases) {
    SpecPtr s = spec(c.hl);
    EXPECT_EQ(fioDoSubdirsExist(s.get(), c.kind), c.exists) << c.hl << " " << c.kind;
  }
}

TEST_F(DirListTest, InsertingWithoutAPoolStopsTheProgram) {
  dirEntry entry{};
  std::strcpy(entry.name, "/x");
  dirEntry *head = nullptr;
  dirEntry *tail = nullptr;
  EXPECT_DEATH(InsertNodeInList(MEMPOOL_INVALID, &head, &tail, &entry, FIO_DIR_ENTRY_BUFFER_SIZE), "");
  ASSERT_EQ(InsertNodeInList(poolObj_, &head, &tail, &entry, offsetof(dirEntry, name) + 4), 0);
  EXPECT_STREQ(head->name, "/x");
  EXPECT_EQ(head, tail);
}

// ---- Destination paths ---------------------------------------------------------

TEST_F(DirListTest, MkDirPathCreatesParentsFirst) {
  makeDirectory("home");
  SpecPtr s = spec("/home/a/b/c", "/file");
  char errorPath[FIO_ERROR_PATH_SIZE] = "untouched";
  recordMkdir = true;
  EXPECT_EQ(fioMkDirPath(s.get(), errorPath), 0);
  recordMkdir = false;
  std::vector<std::pair<std::string, mode_t>> expected = {
      {path("home/a"), 0777}, {path("home/a/b"), 0777}, {path("home/a/b/c"), 0777}};
  EXPECT_EQ(madeDirectories, expected);
  EXPECT_TRUE(std::filesystem::is_directory(path("home/a/b/c")));
  EXPECT_STREQ(errorPath, "untouched");
  // Everything exists now: nothing more is made.
  madeDirectories.clear();
  recordMkdir = true;
  EXPECT_EQ(fioMkDirPath(s.get(), nullptr), 0);
  recordMkdir = false;
  EXPECT_TRUE(madeDirectories.empty());
}

TEST_F(DirListTest, MkDirPathFromTheRootFileSpace) {
  // File space "/": the whole path below it is created.
  std::string hl = root_ + "/x/y";
  SpecPtr s(fmNewFileSpec("/", hl.c_str(), ""));
  recordMkdir = true;
  EXPECT_EQ(fioMkDirPath(s.get(), nullptr), 0);
  recordMkdir = false;
  ASSERT_EQ(madeDirectories.size(), 2u);
  EXPECT_EQ(madeDirectories[0].first, path("x"));
  EXPECT_EQ(madeDirectories[1].first, path("x/y"));
  // The file space itself needs nothing.
  SpecPtr rootSpec(fmNewFileSpec(root_.c_str(), "", ""));
  EXPECT_EQ(fioMkDirPath(rootSpec.get(), nullptr), 0);
}

TEST_F(DirListTest, MkDirPathRefusesComponentsThatAreNoDirectories) {
  makeDirectory("home");
  writeFile("home/a");
  makeDirectory("real");
  ASSERT_EQ(symlink(path("real").c_str(), path("home/link").c_str()), 0);
  makeDirectory("real/existing");
  struct {
    const char *hl;
    const char *reported;
  } cases[] = {
      {"/home/a/b/c", "home/a"},       // a regular file on the way
      {"/home/a", "home/a"},           // the whole path is a file
      {"/home/link/x", "home/link"},   // a symbolic link is never gone through
      {"/home/link/existing", "home/link"},
      {"/home/link", "home/link"},
  };
  for (const auto &c : cases) {
    SpecPtr s = spec(c.hl);
    char errorPath[FIO_ERROR_PATH_SIZE] = "";
    recordMkdir = true;
    EXPECT_EQ(fioMkDirPath(s.get(), errorPath), RC_NOT_A_DIRECTORY) << c.hl;
    recordMkdir = false;
    EXPECT_EQ(std::string(errorPath), path(c.reported)) << c.hl;
    EXPECT_TRUE(madeDirectories.empty()) << c.hl;
    madeDirectories.clear();
  }
  EXPECT_FALSE(std::filesystem::exists(path("real/x")));
}

TEST_F(DirListTest, RefusedDirectoryCreation) {
  // mkdir refused for lack of rights gives 167 and the path; run as an
  // unprivileged user in a child process.
  makeDirectory("ro");
  ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
  auto makeUnprivileged = [this] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
    SpecPtr s = spec("/ro/x/y");
    char errorPath[FIO_ERROR_PATH_SIZE] = "";
    int rc = fioMkDirPath(s.get(), errorPath);
    bool right = rc == RC_DIRECTORY_REFUSED && path("ro/x") == errorPath;
    if (!right) std::fprintf(stderr, "rc %d, path %s\n", rc, errorPath);
    std::_Exit(right ? 0 : 1);
  };
  EXPECT_EXIT(makeUnprivileged(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DirListTest, MkDirPathTooLong) {
  std::string hl = "/" + std::string(1100, 'p');
  SpecPtr s = spec(hl);
  char errorPath[FIO_ERROR_PATH_SIZE];
  EXPECT_EQ(fioMkDirPath(s.get(), errorPath), RC_PATH_TOO_LONG);
  EXPECT_EQ(std::strlen(errorPath), FIO_ERROR_PATH_SIZE - 1u);
}

TEST_F(DirListTest, MkRestorePathAndBuildPath) {
  Attrib fileRecord{};
  fileRecord.type = FIO_KIND_FILE | FIO_POSITION_ORDINARY;
  Attrib directoryRecord{};
  directoryRecord.type = FIO_KIND_DIRECTORY | FIO_POSITION_ORDINARY;
  SpecPtr file = spec("/r/s", "/file");
  EXPECT_EQ(fioMkRestorePath(file.get(), &fileRecord), 0);
  EXPECT_TRUE(std::filesystem::is_directory(path("r/s")));
  EXPECT_FALSE(std::filesystem::exists(path("r/s/file")));
  SpecPtr directory = spec("/r2", "/d");
  EXPECT_EQ(fioMkRestorePath(directory.get(), &directoryRecord), 0);
  EXPECT_TRUE(std::filesystem::is_directory(path("r2/d")));
  EXPECT_EQ(fioMkRestorePath(directory.get(), &directoryRecord), 0);  // exists: the access check's answer
  // fioBuildPath: nested creation; an existing directory or an empty path give -1.
  EXPECT_EQ(fioBuildPath(path("b1/b2/b3").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(path("b1/b2/b3")));
  EXPECT_EQ(fioBuildPath(path("b1").c_str()), -1);
  EXPECT_EQ(fioBuildPath(""), -1);
}
