// The torture tree and its comparer (see torturetree.h).
#include "torturetree.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace torture {

namespace {

// ---- Building ---------------------------------------------------------------------

[[noreturn]] void fail(const std::string &what) {
  // errno must still be that of the failed call when this runs.
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Makes the tree one group at a time and notes each object in report_.made in the order of
// creation, parents before children; times() depends on that order. The first hard error throws
// and leaves what was made so far on disk. The report is moved out at the end, so a Builder runs
// once.
class Builder {
 public:
  Builder(const std::string &root, const BuildOptions &options) : root_(root), options_(options) {}

  BuildReport run() {
    sizes();
    sparse();
    links();
    specials();
    modes();
    names();
    longPath();
    deepChain();
    times();
    return std::move(report_);
  }

 private:
  std::string at(const std::string &relative) const { return root_ + "/" + relative; }

  void directory(const std::string &relative, mode_t mode = 0755) {
    if (mkdir(at(relative).c_str(), mode) != 0) fail("mkdir " + relative);
    // mkdir takes the umask off the mode; chmod then sets exactly the bits asked for, sticky and
    // set-group-id included.
    if (chmod(at(relative).c_str(), mode) != 0) fail("chmod " + relative);
    report_.made.push_back(relative);
  }

  // Deterministic bytes for a file: a xorshift stream seeded from the
  // tree's seed and the file's name, so no two files share content.
  std::string content(const std::string &relative, uint64_t size) const {
    // Adding one gives seed 0 a nonzero start: from a zero state the shifts below would yield
    // zeros for ever.
    uint64_t state = options_.seed * 0x9E3779B97F4A7C15ull + 1;
    for (unsigned char c : relative) state = (state ^ c) * 0x100000001B3ull;
    std::string bytes(size, '\0');
    for (uint64_t i = 0; i < size; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // The last round copies only what is left: for size 32763 it starts at 32760 and takes 3
      // bytes.
      std::memcpy(bytes.data() + i, &state, std::min<uint64_t>(8, size - i));
    }
    return bytes;
  }

  // Writes pieces at offsets into a new file of the given size: the gaps
  // stay holes.
  void file(const std::string &relative, uint64_t size, const std::vector<std::pair<uint64_t, uint64_t>> &pieces,
            mode_t mode = 0644) {
    // O_EXCL makes a name that already exists an error, so the tree needs a root without earlier
    // remains. The file starts as 0600 and gets its real mode after the writes, since writing can
    // clear set-id bits.
    int fd = open(at(relative).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) fail("create " + relative);
    std::string bytes = content(relative, size);
    for (auto [offset, length] : pieces) {
      // Each piece must lie within size, because bytes holds just that many. A short write counts
      // as a failure.
      if (pwrite(fd, bytes.data() + offset, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
        fail("write " + relative);
    }
    // Nothing was written after the last piece, so this call makes the trailing hole:
    // sparse/trailing_hole grows from 65536 to 1114112 bytes. With no pieces the whole file is a
    // hole.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fchmod(fd, mode) != 0) fail("size " + relative);
    close(fd);
    report_.made.push_back(relative);
  }

  void whole(const std::string &relative, uint64_t size, mode_t mode = 0644) {
    file(relative, size, {{0, size}}, mode);
  }

  void sizes() {
    directory("sizes");
    std::vector<uint64_t> all = {0, 1, 32763, 32764, 32765, 65535, 65536, 65537, 1048563, 1048564, 1048565};
    // Zero means no limit to test. Otherwise the sizes just below and just above it are added, and
    // neither may be in the list already: 65536 would give 65535 and 65537 again, and file()
    // refuses to create a name twice.
    if (options_.txnByteLimit > 0) {
      all.push_back(options_.txnByteLimit - 1);
      all.push_back(options_.txnByteLimit + 1);
    }
    for (uint64_t size : all) whole("sizes/size_" + std::to_string(size), size);
  }

  void sparse() {
    constexpr uint64_t hole = 1 << 20, data = 65536;
    directory("sparse");
    // The hole comes first, so the data starts at offset 1048576 and the size is 1114112.
    file("sparse/leading_hole", hole + data, {{hole, data}});
    file("sparse/inner_hole", data + hole + data, {{0, data}, {data + hole, data}});
    file("sparse/trailing_hole", data + hole, {{0, data}});
    file("sparse/all_hole", hole, {});
  }

  void link(const std::string &target, const std::string &relative) {
    // The leading colons reach the system call, which this method's own name hides.
    if (::link(at(target).c_str(), at(relative).c_str()) != 0) fail("link " + relative);
    report_.made.push_back(relative);
  }

  void symbolic(const std::string &text, const std::string &relative) {
    // The text is stored as it stands and is not checked, so a link may point nowhere. A relative
    // text counts from the link's directory, not from the root.
    if (symlink(text.c_str(), at(relative).c_str()) != 0) fail("symlink " + relative);
    report_.made.push_back(relative);
  }

  void links() {
    directory("hardlinks");
    directory("hardlinks/other");
    whole("hardlinks/first", 1000);
    // Three names in two directories now share one inode with link count 3. The pair below makes a
    // second group with count 2, so that a mix-up between groups can show.
    link("hardlinks/first", "hardlinks/second");
    link("hardlinks/first", "hardlinks/other/third");
    whole("hardlinks/other/pair_a", 10);
    link("hardlinks/other/pair_a", "hardlinks/pair_b");
    directory("symlinks");
    // The text contains this tree's root, and a copy elsewhere must still carry it unchanged.
    symbolic(at("sizes/size_1"), "symlinks/absolute");
    symbolic("../sizes/size_1", "symlinks/relative");
    symbolic("../no/such/object", "symlinks/dangling");
    symbolic("../sizes", "symlinks/to_directory");
  }

  void specials() {
    directory("special");
    if (mkfifo(at(kFifoPath).c_str(), 0640) != 0) fail("mkfifo");
    report_.made.push_back(kFifoPath);
    socketFile();
    bool root = geteuid() == 0;
    // Making device nodes and giving files away need root. Other users get the rest of the tree,
    // with the two omissions noted in the report.
    if (!root) {
      report_.skipped.push_back("device nodes: not running as root");
      report_.skipped.push_back("several owners: not running as root");
      return;
    }
    struct {
      const char *name;
      mode_t type;
      dev_t device;
    } devices[] = {{"special/char_device", S_IFCHR, makedev(1, 3)},
                   {"special/block_device", S_IFBLK, makedev(7, 200)},
                   {"special/char_wide", S_IFCHR, makedev(300, 70000)}};
    for (const auto &d : devices) {
      if (mknod(at(d.name).c_str(), d.type | 0600, d.device) != 0) {
        // Even root may be denied mknod, for instance in a container, so a failure here is noted
        // and the other nodes are still tried.
        report_.skipped.push_back(std::string(d.name) + ": mknod: " + std::strerror(errno));
        continue;
      }
      report_.made.push_back(d.name);
    }
    directory("owners");
    struct {
      const char *name;
      uid_t uid;
      gid_t gid;
    } owned[] = {{"owners/daemon_file", 1, 1}, {"owners/nobody_file", 65534, 65534}, {"owners/mixed", 1001, 65534}};
    for (const auto &o : owned) {
      whole(o.name, 100);
      if (lchown(at(o.name).c_str(), o.uid, o.gid) != 0) fail(std::string("chown ") + o.name);
    }
    symbolic("daemon_file", "owners/link_of_nobody");
    // The link gets an owner other than its target's: lchown changes the link itself, where chown
    // would follow it and turn daemon_file from uid 1 to 65534.
    if (lchown(at("owners/link_of_nobody").c_str(), 65534, 65534) != 0) fail("lchown link");
    directory("owners/nobody_directory");
    if (chown(at("owners/nobody_directory").c_str(), 65534, 65534) != 0) fail("chown directory");
  }

  // A socket bound under its name; the directory descriptor's /proc name
  // keeps the address short however long the root path is.
  void socketFile() {
    int directoryFd = open(at("special").c_str(), O_RDONLY | O_DIRECTORY);
    if (directoryFd < 0) fail("open special");
    std::string address = "/proc/self/fd/" + std::to_string(directoryFd) + "/socket";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::strncpy(name.sun_path, address.c_str(), sizeof name.sun_path - 1);
    int rc = fd < 0 ? -1 : bind(fd, reinterpret_cast<sockaddr *>(&name), sizeof name);
    // The closes below may change errno, so the value from socket or bind is kept and put back for
    // fail(). Closing the socket does not remove the name that bind made.
    int saved = errno;
    if (fd >= 0) close(fd);
    close(directoryFd);
    errno = saved;
    if (rc != 0) fail("bind socket");
    report_.made.push_back(kSocketPath);
  }

  void modes() {
    directory("modes");
    whole("modes/setuid", 100, 04755);
    whole("modes/setgid", 100, 02755);
    whole("modes/all_bits", 100, 07777);
    whole("modes/read_only", 100, 0444);
    directory("modes/sticky_directory", 01777);
    directory("modes/setgid_directory", 02775);
    // A file made in a set-group-id directory takes the directory's group.
    whole("modes/setgid_directory/inside", 5);
    directory("modes/closed_directory", 0700);
  }

  void names() {
    directory("names");
    // 255 bytes is the longest name Linux file systems commonly accept.
    whole("names/" + std::string(255, 'n'), 255);
    whole("names/line\nbreak", 3);
    whole("names/\nleading_newline", 3);
    whole("names/latin1_\xe9\xe8\xff", 4);
    // Byte c3 opens a two-byte UTF-8 sequence but 28 cannot continue it, and 80 is a continuation
    // byte with no start.
    whole("names/broken_utf8_\xc3\x28_\x80", 4);
    whole("names/blank name ", 2);
    whole("names/-dash", 2);
    whole("names/star*question?", 2);
    whole("names/back\\slash", 2);
  }

  // Nested directories whose deepest file has an absolute path of exactly
  // 1023 characters.
  void longPath() {
    directory(kLongPathDirectory);
    std::string relative = kLongPathDirectory;
    constexpr size_t target = 1023;
    size_t prefix = root_.size() + 1;
    // At least a slash and one character must still fit. If not, the directory made above stays
    // empty and the report says why.
    if (prefix + relative.size() + 2 > target) {
      report_.skipped.push_back("1023-character path: the root path is too long");
      return;
    }
    // Components of up to 200 characters until a last name of 1 to 255
    // characters fills the path.
    while (prefix + relative.size() + 1 + 255 < target) {
      size_t room = target - (prefix + relative.size() + 1) - 2;  // leave a short file name
      // The loop runs only while more than 255 characters are left for the name, so room is at
      // least 254 and each component comes out at 200. If root and directory take 40 characters,
      // four components bring the path to 844, and the last name gets 1023 - 845 = 178.
      std::string component(std::min<size_t>(200, room - 1), 'p');
      relative += "/" + component;
      directory(relative);
    }
    size_t nameLength = target - (prefix + relative.size() + 1);
    whole(relative + "/" + std::string(nameLength, 'f'), 7);
  }

  void deepChain() {
    std::string relative = kDeepChain;
    directory(relative);
    // The directory above is the first level: a deepChain of 3 adds two more, and 1 or less adds
    // none. Each level lengthens the path by two characters, and the whole path goes to mkdir, so
    // the chain must stay below the system's path limit.
    for (int level = 1; level < options_.deepChain; ++level) {
      relative += "/d";
      directory(relative);
    }
    whole(relative + "/bottom", 11);
  }

  // Times last, deepest first, so that making a child does not move a
  // directory's time again.
  void times() {
    struct Stamp {
      const char *name;
      int64_t mtime, atime;
    } stamps[] = {
        {"sizes/size_0", kTime1970, kTime1970},      {"sizes/size_1", kTime1999, kTime2039},
        {"sizes/size_32764", kTime2039, kTime1999},  {"sizes/size_65536", kTime2105, kTime2105},
        {"sparse/inner_hole", kTime2105, kTime1970}, {"hardlinks/first", kTime1999, kTime1999},
        {"symlinks/relative", kTime1999, kTime1999}, {kFifoPath, kTime2039, kTime2039},
        {"modes/setuid", kTime1970, kTime2105},      {"names/line\nbreak", kTime2039, kTime1970},
        {"modes/sticky_directory", kTime1970, kTime1970}, {"symlinks", kTime2105, kTime2105},
        {"names", kTime1999, kTime1999},
    };
    // Reverse order also settles hard links, whose names share one set of times: hardlinks/first
    // was made before its other names, so it is stamped after them and its listed time is the one
    // that stays.
    std::vector<std::string> order(report_.made.rbegin(), report_.made.rend());
    for (const std::string &relative : order) {
      // Objects without a stamp get a time from the length of their path: "modes", with 5
      // characters, is set to 18000 seconds after kTime1999, and its access time is 60 seconds
      // later.
      int64_t mtime = kTime1999 + static_cast<int64_t>(relative.size()) * 3600, atime = mtime + 60;
      for (const Stamp &s : stamps)
        if (relative == s.name) mtime = s.mtime, atime = s.atime;
      // utimensat expects the access time first.
      timespec both[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
      // Without the flag the call would follow links: symlinks/relative would restamp
      // sizes/size_1, and symlinks/dangling would fail.
      if (utimensat(AT_FDCWD, at(relative).c_str(), both, AT_SYMLINK_NOFOLLOW) != 0) fail("times " + relative);
    }
    // The root is not in report_.made, so the loop did not reach it.
    timespec rootTimes[2] = {{kTime1999, 0}, {kTime1999, 0}};
    if (utimensat(AT_FDCWD, root_.c_str(), rootTimes, 0) != 0) fail("times of the root");
  }

  std::string root_;
  BuildOptions options_;
  BuildReport report_;
};

// ---- Comparing --------------------------------------------------------------------

using Entry = SnapshotEntry;
using Listing = std::map<std::string, Entry>;

// Every object below root by relative path, its status read before any
// file is opened.
void list(const std::string &root, const std::string &relative, Listing &out, std::vector<Difference> &problems) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  DIR *directory = opendir(path.c_str());
  if (directory == nullptr) {
    problems.push_back({relative, "unreadable", std::strerror(errno)});
    return;
  }
  // Names are collected and the directory is closed before going deeper, so the recursion holds no
  // descriptors open, however long the chain.
  std::vector<std::string> children;
  while (dirent *entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    children.emplace_back(entry->d_name);
  }
  closedir(directory);
  for (const std::string &name : children) {
    std::string child = relative.empty() ? name : relative + "/" + name;
    Entry entry{};
    if (lstat((root + "/" + child).c_str(), &entry.status) != 0) {
      // An object whose status cannot be read gets no entry, only a problem; the walk goes on with
      // its siblings.
      problems.push_back({child, "unreadable", std::strerror(errno)});
      continue;
    }
    if (S_ISLNK(entry.status.st_mode)) {
      char text[4096];
      ssize_t length = readlink((root + "/" + child).c_str(), text, sizeof text);
      // readlink adds no terminating zero, so the length it returns has to bound the text. If it
      // fails, the target stays empty.
      if (length >= 0) entry.target.assign(text, static_cast<size_t>(length));
    }
    out[child] = entry;
    if (S_ISDIR(entry.status.st_mode)) list(root, child, out, problems);
  }
}

std::string digest(const std::string &path, std::string &error) {
  // O_NOFOLLOW refuses a symbolic link at the end of the path, and O_NONBLOCK keeps the open from
  // waiting for a writer should the path be a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return {};
  }
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 20);
  ssize_t got;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) EVP_DigestUpdate(context, buffer.data(), got);
  // After a read error the digest covers only the bytes before it, so callers must look at error
  // before using the result.
  if (got < 0) error = std::strerror(errno);
  close(fd);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, value, &length);
  EVP_MD_CTX_free(context);
  return std::string(reinterpret_cast<char *>(value), length);
}

std::string typeName(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "symbolic link";
    case S_IFIFO: return "FIFO";
    case S_IFCHR: return "character device";
    case S_IFBLK: return "block device";
    case S_IFSOCK: return "socket";
  }
  return "unknown";
}

std::string octal(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", value);
  return text;
}

bool hasHoles(const struct stat &status) {
  // st_blocks counts units of 512 bytes whatever the file system's block size. A file of 1048576
  // bytes with no blocks allocated has holes; a 1-byte file that occupies 8 units does not.
  return S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_blocks) * 512 < static_cast<uint64_t>(status.st_size);
}

// Compares a snapshot with a copy on disk and gathers all differences instead of stopping at the
// first. Problems met while taking the snapshot are carried over as differences, so an unreadable
// source cannot pass as equal. Running moves the result out, so each object serves once.
class Comparer {
 public:
  Comparer(const Snapshot &source, const std::string &copy, const CompareOptions &options)
      : source_(source.root), copy_(copy), options_(options), sourceEntries_(source.entries),
        differences_(source.problems) {}

  std::vector<Difference> run() {
    // The listing holds what is below the root but not the root itself, so the root's own mode,
    // owner and times are not compared.
    list(copy_, "", copyEntries_, differences_);
    for (const auto &[path, entry] : sourceEntries_) {
      auto found = copyEntries_.find(path);
      if (found == copyEntries_.end()) {
        add(path, "missing", typeName(entry.status.st_mode));
        continue;
      }
      object(path, entry, found->second);
    }
    // An extra directory is reported together with everything below it, one difference for each
    // object.
    for (const auto &[path, entry] : copyEntries_)
      if (sourceEntries_.count(path) == 0) add(path, "extra", typeName(entry.status.st_mode));
    hardLinks();
    return std::move(differences_);
  }

 private:
  void add(const std::string &path, const char *field, const std::string &detail) {
    differences_.push_back({path, field, detail});
  }

  // Callers name T as a 64-bit type, which brings both values to one type before they are compared
  // and printed.
  template <typename T>
  void same(const std::string &path, const char *field, T expected, T found) {
    if (expected != found) add(path, field, std::to_string(expected) + " != " + std::to_string(found));
  }

  void object(const std::string &path, const Entry &a, const Entry &b) {
    const struct stat &s = a.status, &c = b.status;
    // With different types the remaining fields have no common meaning, so this is the one
    // difference reported for the pair.
    if ((s.st_mode & S_IFMT) != (c.st_mode & S_IFMT)) {
      add(path, "type", typeName(s.st_mode) + " != " + typeName(c.st_mode));
      return;
    }
    bool link = S_ISLNK(s.st_mode);
    // A symbolic link's own mode bits carry no meaning on Linux and are left out.
    if (!link && (s.st_mode & 07777) != (c.st_mode & 07777))
      add(path, "mode", octal(s.st_mode & 07777) + " != " + octal(c.st_mode & 07777));
    owners(path, s, c);
    // Only whole seconds are compared; fractions are ignored.
    if (!link || options_.linkTimes) same<int64_t>(path, "mtime", s.st_mtim.tv_sec, c.st_mtim.tv_sec);
    // Listing directories can move their access times, so only regular files are checked. Their
    // times come from the listings, made before digest() reads any content.
    if (S_ISREG(s.st_mode) && options_.accessTimes) same<int64_t>(path, "atime", s.st_atim.tv_sec, c.st_atim.tv_sec);
    if (link && a.target != b.target) add(path, "link", a.target + " != " + b.target);
    if (S_ISCHR(s.st_mode) || S_ISBLK(s.st_mode)) {
      if (s.st_rdev != c.st_rdev)
        add(path, "device",
            std::to_string(major(s.st_rdev)) + "," + std::to_string(minor(s.st_rdev)) + " != " +
                std::to_string(major(c.st_rdev)) + "," + std::to_string(minor(c.st_rdev)));
    }
    if (S_ISREG(s.st_mode)) regular(path, s, c);
  }

  void owners(const std::string &path, const struct stat &s, const struct stat &c) {
    // An ordinary user cannot give files to others, so with this option the expected owner is the
    // process's own ids instead of the source's.
    uid_t uid = options_.ownerIsCaller ? getuid() : s.st_uid;
    gid_t gid = options_.ownerIsCaller ? getgid() : s.st_gid;
    same<uint64_t>(path, "owner", uid, c.st_uid);
    same<uint64_t>(path, "group", gid, c.st_gid);
  }

  void regular(const std::string &path, const struct stat &s, const struct stat &c) {
    // Different sizes already mean different content, so neither file is read.
    if (s.st_size != c.st_size) {
      same<int64_t>(path, "size", s.st_size, c.st_size);
      return;
    }
    // Only the loss of all holes counts: their number and place are not compared, and a copy with
    // holes where the source has none passes.
    if (hasHoles(s) && !hasHoles(c)) add(path, "holes", "the copy has no holes");
    std::string sourceError, copyError;
    std::string expected = digest(source_ + "/" + path, sourceError);
    std::string found = digest(copy_ + "/" + path, copyError);
    if (!sourceError.empty() || !copyError.empty())
      add(path, "unreadable", sourceError.empty() ? copyError : sourceError);
    else if (expected != found)
      add(path, "content", "SHA-256 differs");
  }

  // Each group of source names sharing an inode must share one inode in the
  // copy, with the same link count, and no other name.
  void hardLinks() {
    // The device belongs in the key because inode numbers repeat between file systems. Directories
    // are left out, since their link count can exceed one without any hard link.
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> groups;
    for (const auto &[path, entry] : sourceEntries_)
      if (!S_ISDIR(entry.status.st_mode) && entry.status.st_nlink > 1)
        groups[{entry.status.st_dev, entry.status.st_ino}].push_back(path);
    std::map<std::pair<dev_t, ino_t>, std::string> copyGroupOwner;
    for (const auto &[key, names] : groups) {
      std::set<std::pair<dev_t, ino_t>> inodes;
      for (const std::string &name : names) {
        auto found = copyEntries_.find(name);
        if (found != copyEntries_.end()) inodes.insert({found->second.status.st_dev, found->second.status.st_ino});
      }
      // If the three names of hardlinks/first came back as separate files, this adds one
      // difference for the group, and the count check below adds 3 != 1 for each name.
      if (inodes.size() > 1) add(names.front(), "hardlinks", "the group's names are " + std::to_string(inodes.size()) + " inodes");
      for (const std::string &name : names) {
        auto found = copyEntries_.find(name);
        if (found == copyEntries_.end()) continue;
        // The count comes from the source's status, not from the group's size, so a further link
        // to the copy's inode is noticed even when its name lies outside the tree.
        nlink_t expected = sourceEntries_.at(name).status.st_nlink;
        if (found->second.status.st_nlink != expected)
          add(name, "hardlinks",
              "link count " + std::to_string(expected) + " != " + std::to_string(found->second.status.st_nlink));
        copyGroupOwner[{found->second.status.st_dev, found->second.status.st_ino}] = names.front();
      }
    }
    // Names linked together in the copy that were apart in the source.
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> copyGroups;
    // The groups above hold only files linked in the source. This second pass finds single files
    // that the copy joined, such as sizes/size_1 and names/-dash on one inode. Names missing from
    // the source add nothing here, as they are reported as extra.
    for (const auto &[path, entry] : copyEntries_)
      if (!S_ISDIR(entry.status.st_mode) && entry.status.st_nlink > 1)
        copyGroups[{entry.status.st_dev, entry.status.st_ino}].push_back(path);
    for (const auto &[key, names] : copyGroups) {
      std::set<std::pair<dev_t, ino_t>> sources;
      for (const std::string &name : names) {
        auto found = sourceEntries_.find(name);
        if (found != sourceEntries_.end()) sources.insert({found->second.status.st_dev, found->second.status.st_ino});
      }
      if (sources.size() > 1) add(names.front(), "hardlinks", "names apart in the source share an inode");
    }
  }

  std::string source_, copy_;
  CompareOptions options_;
  // A reference into the caller's snapshot, which must outlive the Comparer.
  const Listing &sourceEntries_;
  Listing copyEntries_;
  std::vector<Difference> differences_;
};

}  // namespace

// The root directory must exist already, since only objects below it are made. Failures arrive as
// std::runtime_error.
BuildReport buildTortureTree(const std::string &root, const BuildOptions &options) {
  return Builder(root, options).run();
}

// Holds statuses and link texts but no file content: compareTrees reads the source's files again
// from the recorded root, so they must stay in place until then.
Snapshot takeSnapshot(const std::string &root) {
  Snapshot snapshot;
  snapshot.root = root;
  list(root, "", snapshot.entries, snapshot.problems);
  return snapshot;
}

std::vector<Difference> compareTrees(const Snapshot &source, const std::string &copy, const CompareOptions &options) {
  return Comparer(source, copy, options).run();
}

std::vector<Difference> compareTrees(const std::string &source, const std::string &copy,
                                     const CompareOptions &options) {
  // The temporary snapshot lives until the inner call has returned, long enough for the reference
  // the Comparer keeps.
  return compareTrees(takeSnapshot(source), copy, options);
}

// Equal trees give an empty text. Paths are written unescaped, so a name with a newline spreads
// its entry over two lines.
std::string describe(const std::vector<Difference> &differences) {
  std::string text;
  for (const Difference &d : differences) text += d.path + ": " + d.field + " (" + d.detail + ")\n";
  return text;
}

}  // namespace torture
