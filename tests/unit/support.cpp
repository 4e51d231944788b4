// What the front ends supply to the core, in the form the tests need, and
// the helpers of support.h.
#include "support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "mem.h"
#include "msgc.h"
#include "trace.h"

// Counts the calls of SwitchProcess below, so that a test can compare it before and after.
int switchProcessCalls;

StandardInputFromText::~StandardInputFromText() {
  // A negative descriptor means that feed() never replaced standard input, so there is nothing to
  // restore.
  if (saved_ < 0) return;
  std::fflush(stdin);
  dup2(saved_, STDIN_FILENO);
  close(saved_);
  std::clearerr(stdin);
}

void StandardInputFromText::feed(const std::string &text) {
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fflush(file);
  std::rewind(file);
  // Saved on the first call only; a second feed() would otherwise keep the earlier temporary file
  // as the original input.
  if (saved_ < 0) saved_ = dup(STDIN_FILENO);
  std::fflush(stdin);
  dup2(fileno(file), STDIN_FILENO);
  // Descriptor 0 still refers to the temporary file after dup2, so closing this stream does not
  // lose the text.
  std::fclose(file);
  // An end of file reached on the previous input would otherwise stick to stdin.
  std::clearerr(stdin);
  std::rewind(stdin);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readWholeFile(const std::string &path) {
  std::ifstream input(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << input.rdbuf();
  return bytes.str();
}

void writeWholeFile(const std::string &path, const std::string &bytes) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent directory to create.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  output << bytes;
}

void SwitchProcess(void) { ++switchProcessCalls; }

void traceTo(FILE *stream) {
  new_TraceObject();
  trSet(stream);
  if (stream != nullptr)
    trStartTracing();
  else
    trStopTracing();
}

std::string compiledRepository(const std::string &source) {
  msgc::Repository repository;
  std::vector<std::string> errors;
  // The function returns a value, so it can only use EXPECT; after a failure it goes on and
  // returns what it has.
  EXPECT_TRUE(msgc::parseSource(source, "test.msg", &repository, &errors)) << ::testing::PrintToString(errors);
  std::string file;
  std::string error;
  EXPECT_TRUE(msgc::buildRepositoryFile(repository, &file, &error)) << error;
  return file;
}

std::string heapDump() {
  CapturedStream capture;
  FILE *saved = trGet();
  uint8_t savedDetail = Trace[TR_MEMDETAIL];
  traceTo(capture.stream());
  Trace[TR_MEMDETAIL] = 1;
  kvoCheckMemory();
  // The detail level and the stream are put back before capture, which owns the temporary stream,
  // goes out of scope.
  Trace[TR_MEMDETAIL] = savedDetail;
  traceTo(saved);
  return capture.text();
}

MessageRepository::MessageRepository(const nlOutputHook_t *hooks)
    : path_(KVO_STAGE_DIR "/kvcameng.txt"), compiled_(false) {
  load(hooks);
}

MessageRepository::MessageRepository(const std::string &source, const nlOutputHook_t *hooks)
    : compiled_(true) {
  std::string file = compiledRepository(source);
  char pattern[] = "/tmp/kvo-repository-XXXXXX";
  int descriptor = mkstemp(pattern);
  EXPECT_GE(descriptor, 0);
  EXPECT_EQ(write(descriptor, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(descriptor);
  // mkstemp has replaced the X characters in pattern with the real name, so the path can only be
  // taken after that call.
  path_ = pattern;
  load(hooks);
}

void MessageRepository::load(const nlOutputHook_t *hooks) {
  // Both globals are saved before the new object is created, and the destructor puts them back.
  savedNls_ = nls;
  savedFormats_ = optFormats;
  EXPECT_NE(newNlsGlobalObject(hooks), nullptr);
  EXPECT_EQ(nlinit(path_.c_str(), 10, nullptr), 0) << path_;
}

MessageRepository::~MessageRepository() {
  nlterm();
  destroyNlsGlobalObject();
  // Clears the object after it is destroyed, so that no stale pointers remain in it.
  std::memset(getNlsGlobalObjectHandle(), 0, sizeof(NlsGlobalObject));
  nls = savedNls_;
  optFormats = savedFormats_;
  // Only the temporary file is deleted; the staged repository stays.
  if (compiled_) unlink(path_.c_str());
}

std::string numberedMessages(std::initializer_list<std::pair<unsigned, unsigned>> ranges) {
  std::string source;
  // Both ends are included: {5, 6} gives messages 5 and 6.
  for (const auto &range : ranges)
    for (unsigned number = range.first; number <= range.second; ++number)
      source += std::to_string(number) + " Z \"message " + std::to_string(number) + "\\n\"\n";
  return source;
}
