// A restartable restore's entry made from arbitrary answer bytes: the
// options record, node and owner names and the stored options block. The
// input is the 32-byte record, a length byte and the node name, a length
// byte and the owner name, then the block. Whatever the block's lengths
// say, nothing outside it is read, and an entry that is made holds
// terminated names inside its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mempool.h"
#include "restartlist.h"
#include "restverbs.h"

namespace {

// The next length-prefixed text of the input; false when the input ends
// first.
bool takeText(const uint8_t *&data, size_t &size, std::string &text) {
  if (size < 1 || size - 1 < data[0]) return false;
  text.assign(reinterpret_cast<const char *>(data + 1), data[0]);
  size -= 1 + data[0];
  data += 1 + data[0];
  return true;
}

bool terminated(const char *field, size_t size) { return strnlen(field, size) < size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static RestartList_t *list = [] {
    mpPoolInit();
    return new_RestartList();
  }();
  if (list == nullptr || size < RESTORE_OPTIONS_ANSWER_SIZE) return 0;
  unsigned char item[RESTORE_OPTIONS_ANSWER_SIZE];
  std::memcpy(item, data, sizeof item);
  data += sizeof item;
  size -= sizeof item;
  std::string node, owner;
  if (!takeText(data, size, node) || !takeText(data, size, owner)) return 0;
  if (size > UINT16_MAX) return 0;
  // The block on its own, so a read past it is seen.
  std::vector<unsigned char> block(data, data + size);
  RestartEntry_t *entry = list->AddRestartItem(list, item, block.data(), static_cast<uint16_t>(block.size()),
                                               node.c_str(), owner.c_str());
  if (entry != nullptr) {
    bool sound = block.size() >= RL_BLOCK_FIXED_SIZE && terminated(entry->nodeName, sizeof entry->nodeName) &&
                 terminated(entry->ownerName, sizeof entry->ownerName) &&
                 terminated(entry->sourceName, sizeof entry->sourceName) &&
                 terminated(entry->destinationName, sizeof entry->destinationName);
    if (!sound) std::abort();
  }
  // A fresh pool now and then, so that the list's pool never grows without
  // bound.
  if (list->GetNumEntries(list) >= 64) RemTable(list);
  return 0;
}
