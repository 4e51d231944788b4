/*
 * Gives the message tests a fresh process-wide message object and puts global state back
 * afterwards. SetUp creates a temporary directory and an object whose hooks append each text they
 * receive to one shared list. load compiles a source into that directory, opens it and empties the
 * list, so a test starts with just its own output to check. Output that bypasses the hooks is
 * caught by swapping the file descriptor itself.
 */
#include "nlmsg_support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "msgc.h"
#include "optclient.h"
#include "termutil.h"
#include "trace.h"

std::vector<std::pair<int, std::string>> &hookCalls() {
  static std::vector<std::pair<int, std::string>> calls;
  return calls;
}

namespace {

// A hook is given only the text, so each table slot needs its own instantiation to record which
// index was called.
template <int Severity>
int recordHook(const char *text) {
  hookCalls().emplace_back(Severity, text);
  return 0;
}

}  // namespace

const nlOutputHook_t recordingHooks[NL_HOOK_COUNT] = {
    recordHook<0>, recordHook<1>, recordHook<2>, recordHook<3>, recordHook<4>,
    recordHook<5>, recordHook<6>, recordHook<7>, recordHook<8>,
};

CapturedDescriptor::CapturedDescriptor(int fd) : fd_(fd), saved_(dup(fd)) {
  // Text still buffered by stdio belongs to the old target; without this flush it would end up in
  // the capture.
  std::fflush(nullptr);
  dup2(fileno(capture_.stream()), fd_);
  if (fd_ == STDOUT_FILENO) clUtStandardOutputMoved();
}

CapturedDescriptor::~CapturedDescriptor() {
  std::fflush(nullptr);
  dup2(saved_, fd_);
  if (fd_ == STDOUT_FILENO) clUtStandardOutputMoved();
  close(saved_);
}

std::string CapturedDescriptor::text() {
  std::fflush(nullptr);
  return capture_.text();
}

void MessageFixture::SetUp() {
  char pattern[] = "/tmp/kvo-messages-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  savedNls_ = nls;
  savedFormats_ = optFormats;
  hookCalls().clear();
  ASSERT_NE(newNlsGlobalObject(recordingHooks), nullptr);
}

void MessageFixture::TearDown() {
  nlterm();
  destroyNlsGlobalObject();
  // Tests set fields such as suppressFlag directly; zeroing the object keeps those settings out of
  // the next test.
  std::memset(getNlsGlobalObjectHandle(), 0, sizeof(NlsGlobalObject));
  nls = savedNls_;
  optFormats = savedFormats_;
  optClientKind = ctCLBackup;
  std::memset(Trace, 0, sizeof Trace);
  std::memset(trTestVec, 0, sizeof trTestVec);
  traceTo(nullptr);
  logSetStream(nullptr);
  logSetSchedStream(nullptr);
  std::filesystem::remove_all(dir_);
}

std::string MessageFixture::writeFile(const std::string &name, const std::string &bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path(name);
}

std::string MessageFixture::compile(const std::string &source, const std::string &name) const {
  return writeFile(name, compiledRepository(source));
}

void MessageFixture::load(const std::string &source, uint32_t cacheSize) {
  ASSERT_EQ(nlinit(keep(compile(source)), cacheSize, nullptr), 0);
  hookCalls().clear();
}

const char *MessageFixture::keep(const std::string &text) {
  // A deque does not move its elements on push_back, so pointers handed out earlier stay valid.
  kept_.push_back(text);
  return kept_.back().c_str();
}

std::string MessageFixture::lastFailure() {
  for (auto it = hookCalls().rbegin(); it != hookCalls().rend(); ++it)
    if (it->first == NL_SEV_E) return it->second;
  return "";
}
