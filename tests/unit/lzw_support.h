// Sample inputs of the LZW tests: words from a small vocabulary (compress
// well) and noise (fills the table quickly and grows the stream).
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace lzwsample {

inline std::vector<uint8_t> words(size_t size, uint32_t seed) {
  static const char *vocabulary[] = {"backup ", "archive ", "restore ", "file ", "space ", "node ", "the ",
                                     "server\n", "policy ", "version ", "object ", "incremental "};
  std::mt19937 random(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const char *word = vocabulary[random() % 12];
    out.insert(out.end(), word, word + std::strlen(word));
  }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t &byte : out) byte = static_cast<uint8_t>(random());
  return out;
}

}  // namespace lzwsample
