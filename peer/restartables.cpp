// The stand-in's restartable restores: kept in memory in the order added,
// named by node, id and start date.
#include <algorithm>

#include "bigendian.h"
#include "store.h"

namespace peer {

namespace {

constexpr uint8_t objectTypesBoth = 5;
constexpr uint8_t promptModeSilent = 2;
constexpr uint8_t optionsConstant = 2;
constexpr uint8_t replacePrompt = 1;
constexpr uint8_t preserveSubtree = 1;
constexpr uint32_t configuredTxnByteLimit = 25600 * 1024;

// Writes a two-byte length, high byte first, then the name and a zero byte that the length
// includes. The name /home has 5 characters and becomes 0, 6, the characters and 0, eight bytes in
// all. An empty name is just the two zero length bytes, with no terminator. The field limits a
// name to 65534 characters.
void appendName(Bytes &block, const std::string &name) {
  if (name.empty()) {
    block.insert(block.end(), {0, 0});
    return;
  }
  size_t length = name.size() + 1;
  block.push_back(static_cast<unsigned char>(length >> 8));
  block.push_back(static_cast<unsigned char>(length));
  block.insert(block.end(), name.begin(), name.end());
  block.push_back(0);
}

}  // namespace

// Builds a record without storing it; addRestartable does that and settles its id. The start date
// is written twice, as a field that removal compares and at the head of the options bytes.
RestartableRestore configuredRestartable(const std::string &node, uint32_t fileSpace, const std::string &source,
                                         const std::string &destination, const WireDate &started) {
  RestartableRestore record;
  record.started = started;
  record.node = node;
  record.fileSpace = fileSpace;
  std::copy(started.begin(), started.end(), record.options.begin());
  // The positions in this array are not those on the wire: the query answer picks bytes 14 to 19
  // one by one and puts them at other offsets.
  record.options[14] = objectTypesBoth;
  record.options[15] = promptModeSilent;
  record.options[16] = optionsConstant;
  // 25600 * 1024 is 26214400. It fills the first four of the eight bytes that the query answer
  // copies from position 20 as one piece.
  SetFour(record.options.data() + 20, configuredTxnByteLimit);
  // The options block: preserve path, replace mode, subdirectories, the
  // source and the destination each with its length, the if-newer flag.
  record.block = {preserveSubtree, replacePrompt, 1};
  appendName(record.block, source);
  appendName(record.block, destination);
  record.block.push_back(0);
  return record;
}

// Keeps the caller's id when it is nonzero and free, otherwise assigns the next one, so the
// returned id can differ from the one passed in. Ids are unique across all nodes, which the lookup
// by id alone depends on.
uint32_t Store::addRestartable(RestartableRestore record) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto taken = [&](uint32_t id) {
    return std::any_of(restartables_.begin(), restartables_.end(),
                       [&](const RestartableRestore &kept) { return kept.id == id; });
  };
  if (record.id == 0 || taken(record.id)) {
    // Passes over 0, which means no id, when the counter wraps, and over ids that callers chose
    // themselves. With the counter at 4 and a record already holding 5, the next one gets 6.
    do {
      ++lastRestartableId_;
    } while (lastRestartableId_ == 0 || taken(lastRestartableId_));
    record.id = lastRestartableId_;
  }
  restartables_.push_back(std::move(record));
  // The record has been moved from, so the id is read from the stored one; the lock is still held.
  return restartables_.back().id;
}

// Returns copies, so the caller can use them after the lock is released while other threads change
// the list.
std::vector<RestartableRestore> Store::restartables(const std::string &node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RestartableRestore> found;
  for (const RestartableRestore &record : restartables_)
    if (record.node == node) found.push_back(record);
  return found;
}

std::optional<RestartableRestore> Store::findRestartable(const std::string &node, uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const RestartableRestore &record : restartables_)
    if (record.node == node && record.id == id) return record;
  return std::nullopt;
}

std::optional<RestartableRestore> Store::findRestartable(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const RestartableRestore &record : restartables_)
    if (record.id == id) return record;
  return std::nullopt;
}

// Replaces the whole record in place, so its position in the list stays. Node and id are the key
// and cannot be changed this way; an unknown pair adds nothing and gives false.
bool Store::updateRestartable(const RestartableRestore &record) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (RestartableRestore &kept : restartables_) {
    if (kept.node != record.node || kept.id != record.id) continue;
    kept = record;
    return true;
  }
  return false;
}

// All three values must agree: the right id with another start date removes nothing. Erasing keeps
// the order of the remaining records.
bool Store::removeRestartable(const std::string &node, uint32_t id, const WireDate &started) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(restartables_.begin(), restartables_.end(), [&](const RestartableRestore &kept) {
    return kept.node == node && kept.id == id && kept.started == started;
  });
  if (found == restartables_.end()) return false;
  restartables_.erase(found);
  return true;
}

}  // namespace peer
