// Helpers of the file-layer tests: specifications that free their own pool,
// and a fixture with a temporary directory and the process option object
// the file layer reads its options from.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "filespec.h"
#include "options.h"

struct SpecDeleter {
  void operator()(fileSpec_t *spec) const { fmDeleteFileSpec(spec); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

// dir_ is a fresh directory; obj_ the option object: no NFS time-out, no
// sparse writing, no device descriptor.
class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvo_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
    obj_->options->NFStimeout = 0;
    obj_->options->doSparseFile = bFalse;
    obj_->options->mfsDevFd = -1;
    optionObjectP = obj_;
  }
  void TearDown() override {
    optionObjectP = nullptr;
    delete_optionObject(obj_);
    std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // A specification of dir_/name: file space dir_, empty hl, ll "/name".
  SpecPtr spec(const std::string &name) const {
    return SpecPtr(fmNewFileSpec(dir_.c_str(), "", ("/" + name).c_str()));
  }

  void writeFile(const std::string &name, const std::string &content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }

  std::string readFile(const std::string &name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  optionObject *obj_ = nullptr;
};
