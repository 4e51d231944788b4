// The stand-in's node table and the changes a transaction asks of it.
//
// Names and passwords are kept upper-cased, as the client sends them. The
// table is shared by every connection and guarded by a mutex; a transaction's
// changes are applied all together or not at all.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace peer {

struct Node {
  std::string name;
  std::string password;
  bool expired = false;
  std::string contact;
};

// One change waiting in an open transaction.
struct PendingChange {
  enum class Kind { password, registration };
  Kind kind = Kind::password;
  std::string node;
  std::string oldPassword;  // password: must match the stored one
  std::string newPassword;  // password: the replacement; registration: the first password
  std::string contact;      // registration
};

class NodeTable {
 public:
  NodeTable(const std::vector<Node> &nodes, bool registrationOpen);

  std::optional<Node> find(const std::string &name) const;
  bool registrationOpen() const;

  // Applies every change or none. Returns 0 or the abort reason of the first
  // change that cannot be made.
  uint8_t commit(const std::vector<PendingChange> &changes);

 private:
  using Table = std::map<std::string, Node>;
  uint8_t apply(Table &table, const PendingChange &change) const;

  mutable std::mutex mutex_;
  Table nodes_;
  bool registrationOpen_;
};

std::string upperCased(std::string text);

}  // namespace peer
