// Shared helpers of the unit tests.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kvtypes.h"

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
