// Shared helpers of the unit tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kvtypes.h"
#include "kvuint64.h"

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

// The numbers of the repository messages in a captured trace or log, in
// order (the lines "message N" of the stand-in sink).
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

// A kvUint64_t from a native value (tests only).
inline kvUint64_t make64(unsigned long long value) {
  return {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value & 0xFFFFFFFFu)};
}
