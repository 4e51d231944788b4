// The stand-in's record of every verb in both directions.
//
// Each entry keeps the time, the direction, the header's code and the raw
// bytes as they crossed the socket (faulty ones included). As text, one line
// per entry:
//   2026-12-21T19:53:17.123456Z in 24 000418a5
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framing.h"

namespace peer {

enum class Direction { received, sent };

struct TranscriptEntry {
  std::chrono::system_clock::time_point time;
  Direction direction = Direction::received;
  uint32_t code = 0;
  Bytes bytes;
};

class Transcript {
 public:
  void record(Direction direction, uint32_t code, const Bytes &bytes);
  std::vector<TranscriptEntry> entries() const;
  void clear();

  static std::string line(const TranscriptEntry &entry);
  std::string text() const;
  // Replaces path with the text through a new file beside it, so a reader
  // never sees half a transcript. Returns 0 or the errno of the failure.
  int writeTo(const std::string &path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<TranscriptEntry> entries_;
};

std::string hexText(const Bytes &bytes);

}  // namespace peer
