// The stand-in's record of every verb in both directions.
//
// Each entry keeps the time, the direction, the header's code and the raw
// bytes as they crossed the socket (faulty ones included). As text, one line
// per entry:
//   2026-12-21T19:53:17.123456Z in 24 000418a5
//   2026-12-21T19:53:17.124000Z note connection ended: verb 3 is not served
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framing.h"

namespace peer {

enum class Direction { received, sent, note };

struct TranscriptEntry {
  std::chrono::system_clock::time_point time;
  Direction direction = Direction::received;
  uint32_t code = 0;
  Bytes bytes;
};

class Transcript {
 public:
  void record(Direction direction, uint32_t code, const Bytes &bytes);
  // A line of the stand-in's own (why a connection ended); kept even when
  // verbs are not recorded.
  void note(const std::string &text);
  // Off: verbs are no longer recorded, so long runs keep no copy of the
  // data they send.
  void setEnabled(bool enabled);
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
  bool enabled_ = true;
};

std::string hexText(const Bytes &bytes);

}  // namespace peer
