// Shared helpers of the unit tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bigendian.h"
#include "dates.h"
#include "kvtypes.h"
#include "kvuint64.h"
#include "nlmsg.h"
#include "nls.h"
#include "optformats.h"

// How often the core has called SwitchProcess.
extern int switchProcessCalls;

// Collects what is written to a stream, for checking trace and log lines.
class CapturedStream {
 public:
  CapturedStream() : stream_(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(stream_); }
  CapturedStream(const CapturedStream &) = delete;
  CapturedStream &operator=(const CapturedStream &) = delete;

  FILE *stream() const { return stream_; }

  std::string text() const {
    std::fflush(stream_);
    std::string out;
    std::rewind(stream_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream_)) > 0) out.append(buffer, n);
    std::fseek(stream_, 0, SEEK_END);
    return out;
  }

 private:
  FILE *stream_;
};

// Sends trace output to stream through the trace facility's own interface:
// makes the trace object when there is none, replaces its output stream and
// starts tracing. NULL stops tracing and forgets the stream.
void traceTo(FILE *stream);

// Standard input reads text from a temporary file while alive; each feed
// replaces what is left. The real standard input comes back afterwards.
class StandardInputFromText {
 public:
  StandardInputFromText() = default;
  ~StandardInputFromText();
  StandardInputFromText(const StandardInputFromText &) = delete;
  StandardInputFromText &operator=(const StandardInputFromText &) = delete;
  void feed(const std::string &text);

 private:
  int saved_ = -1;
};

// A whole file's bytes ("" when it cannot be read), and a file written
// whole (its directories made first).
std::string readWholeFile(const std::string &path);
void writeWholeFile(const std::string &path, const std::string &bytes);

// The bytes of a repository file compiled from a message source.
std::string compiledRepository(const std::string &source);

// The tracked allocator's heap check with its detailed dump, as text.
std::string heapDump();

// Loads a message repository into a message object of its own while alive
// and unloads it afterwards: the staged repository (build/stage/kvcameng.txt)
// or one compiled from a small source. The locale and the format options
// are restored afterwards.
class MessageRepository {
 public:
  explicit MessageRepository(const nlOutputHook_t *hooks = nullptr);
  explicit MessageRepository(const std::string &source, const nlOutputHook_t *hooks = nullptr);
  ~MessageRepository();
  MessageRepository(const MessageRepository &) = delete;
  MessageRepository &operator=(const MessageRepository &) = delete;

 private:
  void load(const nlOutputHook_t *hooks);

  std::string path_;
  bool compiled_;
  NlsInfoObject savedNls_;
  optFormatValues savedFormats_;
};

// A message source in which message N of each range reads "message N\n"
// (severity Z, so without a number prefix and without copies to the error
// log), whatever arguments a caller passes.
std::string numberedMessages(std::initializer_list<std::pair<unsigned, unsigned>> ranges);

// The numbers of the repository messages in a captured trace or log, in
// order: the lines "message N" of a repository made by numberedMessages.
inline std::vector<unsigned> messageNumbersIn(const CapturedStream &stream) {
  std::vector<unsigned> numbers;
  std::istringstream lines(stream.text());
  std::string line;
  unsigned number;
  while (std::getline(lines, line))
    if (std::sscanf(line.c_str(), "message %u", &number) == 1) numbers.push_back(number);
  return numbers;
}

// A buffer of the given size (up to 300 bytes) with guard bytes on both sides,
// for checking that nothing is written outside it.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(int size) : size_(size) { std::memset(storage_, guard, sizeof storage_); }
  char *data() { return storage_ + margin; }
  int size() const { return size_; }
  bool guardsIntact() const {
    for (int i = 0; i < margin; ++i)
      if (storage_[i] != guard) return false;
    for (int i = margin + size_; i < static_cast<int>(sizeof storage_); ++i)
      if (storage_[i] != guard) return false;
    return true;
  }
  // True when no byte of the buffer itself changed either.
  bool untouched() const {
    for (char c : storage_)
      if (c != guard) return false;
    return true;
  }

 private:
  static constexpr int margin = 16;
  static constexpr char guard = '\x5A';
  char storage_[margin + 300 + margin];
  int size_;
};

// Ends the test process (SIGALRM) when the code under test hangs for the
// given seconds, so that a blocking open fails the test instead of stalling
// the suite.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds) { alarm(seconds); }
  ~HangGuard() { alarm(0); }
  HangGuard(const HangGuard &) = delete;
  HangGuard &operator=(const HangGuard &) = delete;
};

// A date from its fields (tests only).
inline nfDate makeDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  nfDate date{};
  SetTwo(date.year, static_cast<uint16_t>(year));
  date.month = static_cast<unsigned char>(month);
  date.day = static_cast<unsigned char>(day);
  date.hour = static_cast<unsigned char>(hour);
  date.minute = static_cast<unsigned char>(minute);
  date.second = static_cast<unsigned char>(second);
  return date;
}

// A kvUint64_t from a native value (tests only).
inline kvUint64_t make64(unsigned long long value) {
  return {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value & 0xFFFFFFFFu)};
}

// An independent grouping of a digit text: the decimal separator in front
// of the last decimals digits (zeros put in front of a shorter number), a
// thousands separator between groups of three integer digits.
inline std::string grouped(const std::string &digitText, int decimals, char thousands, char decimal) {
  std::string sign = !digitText.empty() && digitText[0] == '-' ? "-" : "";
  std::string digits = digitText.substr(sign.size());
  if (decimals > 0 && static_cast<int>(digits.size()) <= decimals)
    digits.insert(0, static_cast<size_t>(decimals + 1) - digits.size(), '0');
  std::string integer = decimals > 0 ? digits.substr(0, digits.size() - decimals) : digits;
  std::string out;
  for (size_t i = 0; i < integer.size(); ++i) {
    if (i > 0 && (integer.size() - i) % 3 == 0) out += thousands;
    out += integer[i];
  }
  if (decimals > 0) out += decimal + digits.substr(digits.size() - decimals);
  return sign + out;
}
