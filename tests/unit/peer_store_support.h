// Tests of the stand-in's store: a directory of the test's own for the
// store's files, made before each test and removed after it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

template <typename Case>
class StoreDirectoryTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvo-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string directory_;
};

// A case's test name: the letters and digits of its own name.
template <typename Case>
std::string caseTestName(const ::testing::TestParamInfo<Case> &info) {
  std::string name;
  for (const char *at = info.param.name; *at; ++at)
    if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
  return name;
}
