// Shared fixture of the message tests: a temporary directory, repositories
// compiled from small message sources, output hooks that record what they
// are given, and captures of the standard streams.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "nlmsg.h"
#include "nls.h"
#include "optformats.h"
#include "support.h"

// What the recording hooks received: (hook index, text).
std::vector<std::pair<int, std::string>> &hookCalls();
extern const nlOutputHook_t recordingHooks[NL_HOOK_COUNT];

// Redirects a file descriptor (1 or 2) into a temporary file while alive.
class CapturedDescriptor {
 public:
  explicit CapturedDescriptor(int fd);
  ~CapturedDescriptor();
  CapturedDescriptor(const CapturedDescriptor &) = delete;
  CapturedDescriptor &operator=(const CapturedDescriptor &) = delete;
  std::string text();

 private:
  int fd_;
  int saved_;
  CapturedStream capture_;
};

class MessageFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  std::string writeFile(const std::string &name, const std::string &bytes) const;
  // Compiles a message source into a repository file; returns its path.
  std::string compile(const std::string &source, const std::string &name = "test.txt") const;
  // Compiles and opens a repository (without an error-log name).
  void load(const std::string &source, uint32_t cacheSize = 10);
  // A path that lives as long as the test (nlinit keeps the pointer).
  const char *keep(const std::string &text);
  // The text of the last call of hook 6 (the layer's own failures), or "".
  static std::string lastFailure();

  NlsInstanceData *instance() const { return getNlsGlobalObjectHandle()->instance; }

 private:
  std::string dir_;
  std::deque<std::string> kept_;
  NlsInfoObject savedNls_;
  optFormatValues savedFormats_;
};
