// File helpers of the application tests: a fresh directory per test and
// whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace apptest {

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The names in a directory, "." and ".." left out.
inline std::vector<std::string> directoryNames(const std::string &directory) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

// A fresh directory, removed with everything in it at the end.
struct ScratchDirectory {
  ScratchDirectory() {
    char pattern[] = "/tmp/kvo-app-test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir = pattern;
    EXPECT_FALSE(dir.empty()) << "no scratch directory";
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::string path(const char *name) const { return dir + "/" + name; }

  std::string dir;
};

class TempDirectory : public testing::Test {
 protected:
  std::string path(const char *name) const { return scratch.path(name); }

  ScratchDirectory scratch;
  const std::string &dir = scratch.dir;
};

}  // namespace apptest
