/*
 * Gives each trace test a zeroed class table, a new trace object and its own temporary directory,
 * and undoes this afterwards. SetUp saves the process-wide flag arrays before it changes anything,
 * and TearDown puts them back last, so one test's flags do not reach the next. The other functions
 * mostly read back what a test produced, such as files, hook calls and header fields.
 */
#include "trace_support.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

void TraceFixture::SetUp() {
  std::memcpy(savedTrace_, Trace, sizeof Trace);
  std::memcpy(savedTestFlags_, trTestVec, sizeof trTestVec);
  std::memset(Trace, 0, sizeof Trace);
  // An existing object would make new_TraceObject return 0 and keep it with its old settings, so
  // it is deleted first.
  delete_TraceObject();
  ASSERT_EQ(new_TraceObject(), 0);
  char pattern[] = "/tmp/kvo-trace-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  hookCalls().clear();
  messages_ = std::make_unique<MessageRepository>(recordingHooks);
  hookCalls().clear();
  switchProcessCalls = 0;
}

void TraceFixture::TearDown() {
  // Taken away before trClose, because this stream belongs to capture_.
  if (trGet() == capture_.stream()) trSet(nullptr);
  trRouteErrToFile(nullptr);
  trInstallConsoleCallback(nullptr, nullptr);
  trClose();
  delete_TraceObject();
  logSetStream(nullptr);
  messages_.reset();
  // Restored only now, since delete_TraceObject clears the class flags.
  std::memcpy(Trace, savedTrace_, sizeof Trace);
  std::memcpy(trTestVec, savedTestFlags_, sizeof trTestVec);
  std::filesystem::remove_all(dir_);
}

std::string TraceFixture::readFile(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void TraceFixture::writeFile(const std::string &name, const std::string &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> TraceFixture::shownErrors() {
  std::vector<std::string> texts;
  for (const auto &call : hookCalls())
    if (call.first == NL_SEV_E) texts.push_back(call.second);
  return texts;
}

void TraceFixture::messagesToStandardOutput() {
  // Without this reset the new repository would be built while the old one still exists.
  messages_.reset();
  messages_ = std::make_unique<MessageRepository>();
}

std::set<int> TraceFixture::flagsOn() {
  std::set<int> on;
  for (int code = 0; code < TRACE_CLASS_COUNT; ++code)
    if (Trace[code]) on.insert(code);
  return on;
}

std::set<int> TraceFixture::codes(int first, int last) {
  std::set<int> all;
  for (int code = first; code <= last; ++code) all.insert(code);
  return all;
}

void TraceFixture::traceIntoCapture() {
  trSet(capture_.stream());
  trStartTracing();
}

int recordConsole(trConsoleMsg_t code, const char *text, void *argument) {
  auto *record = static_cast<ConsoleRecord *>(argument);
  record->calls.emplace_back(code, text != nullptr ? text : "(null)");
  return code == TR_CONSOLE_START ? record->answerStart : record->answerText;
}

unsigned long nextRecordOffset(const std::string &content) {
  // The offset is decimal text in bytes 12 to 23, so content under 24 bytes gives 0.
  return content.size() < 24 ? 0 : std::strtoul(content.substr(12, 12).c_str(), nullptr, 10);
}

unsigned long storedMaximum(const std::string &content) {
  return content.size() < 34 ? 0 : std::strtoul(content.substr(24, 10).c_str(), nullptr, 10);
}
