// A tree of every kind of object a backup and restore must carry exactly,
// and a comparer of two trees.
//
// buildTortureTree makes, under a given directory, files of every boundary
// size, sparse files, hard links, symbolic links, special files, set-id and
// sticky modes, times far apart, the longest names and paths and awkward
// bytes in names. Contents are deterministic for a seed. Objects that only
// the super-user can make (device nodes, other owners) are made only as
// root; the report says what was skipped.
//
// compareTrees walks two trees and lists every difference that a faithful
// copy would not show: content (SHA-256), size, holes, type, mode with the
// set-id bits, owner and group, modification and access times (read before
// anything opens a file), link targets, hard-link groups, device numbers and
// directory modification times. Change times are never compared.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace torture {

struct BuildOptions {
  uint64_t txnByteLimit = 0;  // files of limit - 1 and limit + 1 bytes; 0 none
  uint32_t seed = 1;          // contents
  int deepChain = 64;         // directories in the deep chain
};

struct BuildReport {
  std::vector<std::string> made;     // relative paths, in the order made
  std::vector<std::string> skipped;  // what could not be made here, and why
};

// Names the builder uses that tests look for.
inline constexpr const char *kSocketPath = "special/socket";
inline constexpr const char *kFifoPath = "special/fifo";
inline constexpr const char *kLongPathDirectory = "longpath";  // holds the 1023-character path
inline constexpr const char *kDeepChain = "deep";

// Makes the tree under root (which must exist and be empty). The 1023-
// character path needs root to be shorter than about 800 characters.
BuildReport buildTortureTree(const std::string &root, const BuildOptions &options = {});

// Absolute times the builder gives its objects (seconds since the epoch).
inline constexpr int64_t kTime1970 = 864000;       // 1970-01-11
inline constexpr int64_t kTime1999 = 930000000;    // 1999-06-21
inline constexpr int64_t kTime2039 = 2200000000;   // past 2038
inline constexpr int64_t kTime2105 = 4265000000;   // 2105-02-25

struct CompareOptions {
  bool ownerIsCaller = false;  // expect the copy owned by the caller's user and group
  bool accessTimes = true;     // compare files' access times
  bool linkTimes = true;       // compare symbolic links' modification times
};

struct Difference {
  std::string path;   // relative to the roots
  std::string field;  // missing, extra, type, size, content, holes, mode, owner, group, mtime, atime,
                      // link, hardlinks, device, unreadable
  std::string detail;
};

// The status of every object of a tree, read without opening any file:
// taken before a backup reads the source, it keeps the times a faithful
// restore must bring back.
struct SnapshotEntry {
  struct stat status;
  std::string target;  // symbolic links
};
struct Snapshot {
  std::string root;
  std::map<std::string, SnapshotEntry> entries;  // by relative path
  std::vector<Difference> problems;              // what could not be read
};
Snapshot takeSnapshot(const std::string &root);

// Every difference of copy from source (statuses from the snapshot, content
// read from its root now); empty when they are equal.
std::vector<Difference> compareTrees(const Snapshot &source, const std::string &copy,
                                     const CompareOptions &options = {});
// The same with a snapshot of source taken first.
std::vector<Difference> compareTrees(const std::string &source, const std::string &copy,
                                     const CompareOptions &options = {});

// One line per difference, for test messages.
std::string describe(const std::vector<Difference> &differences);

}  // namespace torture
