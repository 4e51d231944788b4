// The stand-in's restartable restores: kept in memory in the order added,
// named by node, id and start date.
#include <algorithm>

#include "store.h"

namespace peer {

uint32_t Store::addRestartable(RestartableRestore record) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto taken = [&](uint32_t id) {
    return std::any_of(restartables_.begin(), restartables_.end(),
                       [&](const RestartableRestore &kept) { return kept.id == id; });
  };
  if (record.id == 0 || taken(record.id)) {
    do {
      ++lastRestartableId_;
    } while (lastRestartableId_ == 0 || taken(lastRestartableId_));
    record.id = lastRestartableId_;
  }
  restartables_.push_back(std::move(record));
  return restartables_.back().id;
}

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

bool Store::updateRestartable(const RestartableRestore &record) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (RestartableRestore &kept : restartables_) {
    if (kept.node != record.node || kept.id != record.id) continue;
    kept = record;
    return true;
  }
  return false;
}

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
