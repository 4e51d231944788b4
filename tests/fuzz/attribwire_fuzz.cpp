// A received attribute block on arbitrary bytes: the bytes are the variable
// area of an answer whose one pair names the block. Whatever the pair, the
// offsets and the lengths say, the bounds check and NetToAttrib may read
// nothing outside the verb, and a block they accept must decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "attribwire.h"
#include "optclient.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static optionObject *options = [] {
    optionObject *made = new_optionObject(ctCLBackup, nullptr);
    optionObjectP = made;
    return made;
  }();
  if (options == nullptr || size < 4) return 0;
  // A verb of exactly the input's size: header, the pair from the input's
  // first four bytes, then the rest as the variable area.
  std::vector<unsigned char> verb(8 + size - 4);
  std::memcpy(verb.data() + 4, data, 4);
  std::memcpy(verb.data() + 8, data + 4, size - 4);
  const unsigned char *block = nullptr;
  uint32_t length = 0;
  if (cuLocateNetAttrib(verb.data(), static_cast<uint32_t>(verb.size()), 8, 4, &block, &length) != 0) return 0;
  if (block < verb.data() + 8 || block + length > verb.data() + verb.size()) std::abort();
  // The block on its own, so a read past it is seen.
  std::vector<unsigned char> alone(block, block + length);
  if (alone.empty()) return 0;
  Attrib attrib{};
  (void)NetToAttrib(&attrib, alone.data());
  return 0;
}
