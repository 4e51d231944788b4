// What the stand-in keeps per node beside its node table: the policy set it
// answers to PSQry, the server option set (with force flags) it answers to
// OptQry, the access rules (with ids) of AuthDef, AuthDel and AuthQry, and
// every EventLog record a client sent.
//
// Policy sets and option sets are settings: given before the server starts,
// through ServerOptions or the configuration file (parseNodePolicyLine).
// Node names are upper-cased; the entry named "*" serves every node without
// its own. Access rules and captured events change while the server runs and
// are guarded by a mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framing.h"
#include "verbs.h"

namespace peer {

constexpr uint32_t verbAuthDel = 3;
constexpr uint32_t verbAuthQry = 4;
constexpr uint32_t verbPSQry = 160;
constexpr uint32_t verbPSQryResp = 161;
constexpr uint32_t verbOptQry = 162;
constexpr uint32_t verbOptQryResp = 163;
constexpr uint32_t verbAuthDef = 193;
constexpr uint32_t verbAuthQryResp = 194;
constexpr uint32_t verbEventLog = 224;

// ---- Policy set ---------------------------------------------------------------

struct CopyGroup {
  std::string name;
  uint32_t id = 0;
  uint16_t frequency = 0;  // backup: days between backups; archive: item 4030
  uint16_t value4040 = 0, value4050 = 0, value4060 = 0, value4070 = 0;  // backup only
  uint16_t value4080 = 0;                                               // archive only
  uint8_t serialization = 0;
  uint8_t mode = 0;
  std::string destination;
};

struct ManagementClass {
  std::string name;
  uint32_t id = 0;
  std::string description;
  uint8_t technique = 0;
  uint16_t value3050 = 0;
  uint8_t flag3060 = 0;
  std::string text3070;
  // At most one of each is valid; more are sent as they stand, so the
  // client's refusal of a second copy group can be shown.
  std::vector<CopyGroup> backupGroups;
  std::vector<CopyGroup> archiveGroups;
};

struct PolicySet {
  std::string name2010 = "STANDARD";
  std::string name2020 = "STANDARD";
  std::string defaultClassName;
  uint32_t defaultClassId = 0;
  uint32_t graceClassId = 0;
  uint16_t value2070 = 0;
  uint16_t value2080 = 0;
  WireDate date{};
  std::vector<ManagementClass> classes;  // sent in this order
};

// A class with one backup and one archive copy group under the same name.
PolicySet standardPolicySet();

// The ids a stored object of the node may carry: per class its id and the
// ids of its copy groups (0 where it has none).
struct ClassIds {
  uint32_t classId = 0;
  uint32_t backupGroupId = 0;
  uint32_t archiveGroupId = 0;
};

// ---- Server option set ------------------------------------------------------------

struct ServerOptionItem {
  uint16_t id = 0;
  bool force = false;
  std::string text;
  // The length written into the item's head instead of the true one, to
  // send a damaged item.
  std::optional<uint16_t> declaredLength;
};

// One OptQryResp: its items follow each other.
using OptionRecord = std::vector<ServerOptionItem>;

// ---- Access rules and events -------------------------------------------------------

struct AccessRule {
  uint32_t id = 0;
  uint8_t repositoryType = 0;  // 10 archive, 11 backup
  std::string node;            // patterns as sent: wildcards as 0x18 and 0x19
  std::string user;
  uint32_t fsID = 0;
  std::string hl;  // ends with the delimiter that begins the low-level name
  std::string ll;
};

struct EventRecord {
  std::string node;  // the signed-on node that sent it
  uint16_t msgNum = 0;
  uint8_t severity = 0;
  uint16_t insertCount = 0;
  uint8_t codeSet = 0;
  Bytes items;       // the insert items
  std::string text;  // the message text, prefix included
};

// The settings of one node.
struct NodePolicy {
  std::optional<PolicySet> policySet;                  // none: PSQry ends with EndTxn (2, 2)
  std::optional<std::vector<OptionRecord>> optionSet;  // none: OptQry ends with EndTxn (2, 2)
  std::vector<AccessRule> accessRules;                 // present at start (ids kept); not for "*"
};

using NodePolicySettings = std::map<std::string, NodePolicy>;

// A rule change waiting in an open transaction.
struct RuleChange {
  bool remove = false;
  AccessRule rule;  // remove: only the id counts
};

class NodePolicies {
 public:
  explicit NodePolicies(const NodePolicySettings &settings);

  std::optional<PolicySet> policySet(const std::string &node) const;
  std::optional<std::vector<OptionRecord>> optionSet(const std::string &node) const;
  // The class and copy-group ids of the node's policy set (empty without one).
  std::vector<ClassIds> classIds(const std::string &node) const;

  std::vector<AccessRule> accessRules(const std::string &node) const;
  // 0 when every change can be made, else the abort reason of the first
  // that cannot (a removal of an unknown id).
  uint8_t checkRuleChanges(const std::string &node, const std::vector<RuleChange> &changes) const;
  // Applies the changes (checked before); new rules get the next ids.
  void applyRuleChanges(const std::string &node, const std::vector<RuleChange> &changes);

  void recordEvent(const EventRecord &event);
  std::vector<EventRecord> events() const;

 private:
  const NodePolicy *settingsOf(const std::string &node) const;

  NodePolicySettings settings_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<AccessRule>> rules_;
  uint32_t nextRuleId_ = 1;
  std::vector<EventRecord> events_;
};

// ---- Verbs ---------------------------------------------------------------------------

Bytes encodePSQryResp(const PolicySet &set);
Bytes encodeOptQryResp(const OptionRecord &record);
Bytes encodeAuthQryResp(const AccessRule &rule);

// Each decoder checks the verb's length and that every pair lies inside the
// verb; on failure it returns false and says why in error.
bool decodePSQry(const Bytes &verb, std::string &node, std::string &error);
bool decodeOptQry(const Bytes &verb, std::string &error);
bool decodeEventLog(const Bytes &verb, EventRecord &event, std::string &error);
bool decodeAuthDef(const Bytes &verb, AccessRule &rule, std::string &error);
bool decodeAuthDel(const Bytes &verb, uint32_t &id, std::string &error);

// ---- Configuration ------------------------------------------------------------------

// One line of the configuration file about node policies. The lines:
//   node NAME                 the node the lines below set ("*": every node without its own)
//   policy-set DEFAULTCLASS DEFAULTID GRACEID
//   class NAME ID
//   backup-group NAME ID FREQUENCY V4040 V4050 V4060 V4070 SERIALIZATION MODE DESTINATION
//   archive-group NAME ID V4030 V4080 SERIALIZATION MODE DESTINATION
//                             (copy groups belong to the class above them)
//   server-option ID force|free TEXT...   (one record; "server-record" starts another)
//   server-record
//   no-server-options         OptQry finds no option set
//   access-rule archive|backup NODE USER FSID HL LL   (only below a line naming one node;
//                             a USER of "" is the empty user, which stands for root)
// Returns false with error set for a line it does not know or cannot read;
// the node named by the last "node" line is kept in current.
bool parseNodePolicyLine(const std::string &line, NodePolicySettings &settings, std::string &current,
                         std::string &error);

}  // namespace peer
