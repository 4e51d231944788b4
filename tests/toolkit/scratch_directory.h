// A fixture that runs each test in its own empty directory, removed
// afterwards: the icon library lives in the current directory.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class ScratchDirectory : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/icontest.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(home), 0);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string dir;
  char home[4096];
};
