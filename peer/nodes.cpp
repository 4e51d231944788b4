/*
 * Holds the node accounts in a map keyed by upper-cased name; lookups return copies taken under
 * the mutex, and a commit runs each change through apply before swapping the result in.
 */
#include "nodes.h"

#include <cctype>

#include "layouts.h"

namespace peer {

std::string upperCased(std::string text) {
  // toupper is undefined for negative values, which a plain char above 127 may be.
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

NodeTable::NodeTable(const std::vector<Node> &nodes, bool registrationOpen)
    : registrationOpen_(registrationOpen) {
  for (Node node : nodes) {
    node.name = upperCased(node.name);
    node.password = upperCased(node.password);
    // Of two nodes whose names differ only in case, the later replaces the earlier.
    nodes_[node.name] = node;
  }
}

std::optional<Node> NodeTable::find(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = nodes_.find(upperCased(name));
  if (found == nodes_.end()) return std::nullopt;
  return found->second;
}

bool NodeTable::registrationOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrationOpen_;
}

// Takes no lock itself: commit already holds the non-recursive mutex. The name is looked up as
// given, so it must arrive upper-cased.
uint8_t NodeTable::apply(Table &table, const PendingChange &change) const {
  auto found = table.find(change.node);
  if (change.kind == PendingChange::Kind::registration) {
    if (!registrationOpen_) return layouts::reasonRegistrationClosed;
    if (found != table.end()) return layouts::reasonNodeExists;
    table[change.node] = Node{change.node, change.newPassword, false, change.contact};
    return 0;
  }
  if (found == table.end()) return layouts::reasonNoNode;
  if (found->second.password != change.oldPassword) return layouts::reasonWrongPassword;
  found->second.password = change.newPassword;
  found->second.expired = false;
  return 0;
}

uint8_t NodeTable::commit(const std::vector<PendingChange> &changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The changes go into a copy, which replaces the table only when all fit.
  Table changed = nodes_;
  // Later changes see earlier ones: A to B, then B to C, passes in one commit.
  for (const PendingChange &change : changes)
    if (uint8_t reason = apply(changed, change); reason != 0) return reason;
  nodes_.swap(changed);
  return 0;
}

}  // namespace peer
