// Shared fixture of the trace facility's tests: a fresh trace object per
// test, a temporary directory, the staged message repository with
// recording output hooks, and the class and test flags restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nlmsg_support.h"
#include "support.h"
#include "trace.h"

class TraceFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  static std::string readFile(const std::string &name);
  static void writeFile(const std::string &name, const std::string &bytes);

  // The texts shown through the hook of severity E so far.
  static std::vector<std::string> shownErrors();
  // From now on messages have no hooks: they go to standard output.
  void messagesToStandardOutput();

  // The class codes whose flag is on.
  static std::set<int> flagsOn();
  // Every class code from first to last.
  static std::set<int> codes(int first, int last);

  // Tracing active into capture_, without line prefixes.
  void traceIntoCapture();

  CapturedStream capture_;

 private:
  std::string dir_;
  std::unique_ptr<MessageRepository> messages_;
  uint8_t savedTrace_[TRACE_CLASS_COUNT];
  trTestFlag savedTestFlags_[TRACE_TEST_COUNT];
};

// What a console callback was given: (code, text or "(null)"); what it
// answers to code 0 and to code 1.
struct ConsoleRecord {
  std::vector<std::pair<int, std::string>> calls;
  int answerStart = 0;
  int answerText = 0;
};
int recordConsole(trConsoleMsg_t code, const char *text, void *argument);

// The header fields of a wrap-around file.
unsigned long nextRecordOffset(const std::string &content);
unsigned long storedMaximum(const std::string &content);
