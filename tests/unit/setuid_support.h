// Where the set-uid tests can install a program that carries the
// set-user-id bit: a directory every user may reach, on a file system that
// honours the bit.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

// Whether the set-uid tests must run here (CI runs as root on a file system
// that honours the bit and sets KVO_REQUIRE_AGENT_TESTS=1): a test that
// cannot install its programs then fails instead of being skipped.
inline bool agentTestsRequired() {
  const char *value = std::getenv("KVO_REQUIRE_AGENT_TESTS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

#define SKIP_OR_FAIL(reason)                       \
  do {                                             \
    if (agentTestsRequired()) FAIL() << (reason);  \
    GTEST_SKIP() << (reason);                      \
  } while (0)

// True when every directory from / to path may be searched by any user.
inline bool searchableByAll(std::filesystem::path path) {
  for (; !path.empty(); path = path.parent_path()) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    if (path == path.root_path()) break;
  }
  return true;
}

// A directory where a set-uid program takes effect for any user, or "".
inline std::string setUidCapableParent() {
  for (const char *candidate : {KVO_BUILD_DIR, "/tmp", "/var/tmp"}) {
    struct statvfs fileSystem;
    if (statvfs(candidate, &fileSystem) == 0 && (fileSystem.f_flag & ST_NOSUID) == 0 && searchableByAll(candidate))
      return candidate;
  }
  return "";
}
