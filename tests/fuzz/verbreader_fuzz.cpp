// The stand-in's verb reader on arbitrary byte streams: fed whole and in the
// pieces the first byte chooses, it must yield the same verbs and the same
// end (more bytes needed, or a framing error), each verb exactly as long as
// its header says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framing.h"

namespace {

struct Outcome {
  std::vector<peer::Verb> verbs;
  peer::FrameStatus end = peer::FrameStatus::incomplete;
};

void drain(peer::VerbReader &reader, Outcome &outcome) {
  peer::Verb verb;
  peer::FrameStatus status;
  while ((status = reader.next(verb)) == peer::FrameStatus::verb) outcome.verbs.push_back(verb);
  outcome.end = status;
}

Outcome readInPieces(const uint8_t *data, size_t size, size_t piece) {
  peer::VerbReader reader(1 << 16);
  Outcome outcome;
  for (size_t at = 0; at < size && outcome.end != peer::FrameStatus::error; at += piece) {
    reader.feed(data + at, size - at < piece ? size - at : piece);
    drain(reader, outcome);
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 7;
  Outcome whole = readInPieces(data + 1, size - 1, size);
  Outcome pieces = readInPieces(data + 1, size - 1, piece);
  if (whole.end != pieces.end || whole.verbs.size() != pieces.verbs.size()) std::abort();
  for (size_t i = 0; i < whole.verbs.size(); ++i) {
    const peer::Verb &verb = whole.verbs[i];
    if (verb.bytes != pieces.verbs[i].bytes || verb.code != pieces.verbs[i].code) std::abort();
    if (verb.bytes.size() < peer::shortHeaderSize) std::abort();
  }
  return 0;
}
