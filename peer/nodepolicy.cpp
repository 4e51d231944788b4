/*
 * Reads node policies from configuration lines, keeps them per node, and encodes and decodes the
 * verbs that carry policy sets, options, access rules and event records. parseNodePolicyLine
 * builds a NodePolicySettings map line by line, where order matters because a line extends the
 * node, set, class or record opened above it. The NodePolicies constructor copies that map and
 * gives the access rules their own table. Policy and option sets are then looked up and encoded as
 * answers. Decoded rule changes are meant to pass checkRuleChanges before applyRuleChanges, and a
 * mutex guards the rules, their id counter and the events.
 */
#include "nodepolicy.h"

#include <algorithm>
#include <sstream>

#include "bigendian.h"
#include "layouts.h"
#include "nodes.h"

namespace peer {

namespace {

// ---- Items of the policy data: {u16 length with the 4-byte head, u16 code, data} ----

class ItemWriter {
 public:
  // The characters go in without a terminator; the item's length alone tells where the text ends,
  // so an empty text is a bare 4-byte head.
  void text(uint16_t code, const std::string &value) { raw(code, Bytes(value.begin(), value.end())); }
  void u8(uint16_t code, uint8_t value) { raw(code, {value}); }
  void u16(uint16_t code, uint16_t value) {
    Bytes data(2);
    SetTwo(data.data(), value);
    raw(code, data);
  }
  void u32(uint16_t code, uint32_t value) {
    Bytes data(4);
    SetFour(data.data(), value);
    raw(code, data);
  }
  // The length written counts the head itself: u8(4090, 2) gives length 5, code 4090 and one data
  // byte. It is a 16-bit field, so data may hold at most 65531 bytes.
  void raw(uint16_t code, const Bytes &data) {
    // The start is kept as an offset, not a pointer, because the resize may move the buffer.
    size_t at = bytes_.size();
    bytes_.resize(at + 4);
    SetTwo(bytes_.data() + at, static_cast<uint16_t>(data.size() + 4));
    SetTwo(bytes_.data() + at + 2, code);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  const Bytes &bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A copy group's items; the archive group has item 4080 where the backup
// group has 4040 to 4070.
Bytes groupItems(const CopyGroup &group, bool backup) {
  // These items carry no outer head; classItems wraps them as item 4000 or 4001. The backup group
  // of standardPolicySet comes to 12 + 8 + 6 + 24 + 5 + 5 + 14 = 74 bytes, so its wrapped item has
  // length 78.
  ItemWriter items;
  items.text(4010, group.name);
  items.u32(4020, group.id);
  items.u16(4030, group.frequency);
  if (backup) {
    items.u16(4040, group.value4040);
    items.u16(4050, group.value4050);
    items.u16(4060, group.value4060);
    items.u16(4070, group.value4070);
  } else {
    items.u16(4080, group.value4080);
  }
  items.u8(4090, group.serialization);
  items.u8(4100, group.mode);
  items.text(4110, group.destination);
  return items.bytes();
}

// Nesting works from the inside out: a group's items are complete before raw writes their head,
// since the head needs their total length. policyItems does the same with each class as item 3000.
Bytes classItems(const ManagementClass &mc) {
  ItemWriter items;
  items.text(3010, mc.name);
  items.u32(3020, mc.id);
  items.text(3030, mc.description);
  items.u8(3040, mc.technique);
  items.u16(3050, mc.value3050);
  items.u8(3060, mc.flag3060);
  items.text(3070, mc.text3070);
  for (const CopyGroup &group : mc.backupGroups) items.raw(4000, groupItems(group, true));
  for (const CopyGroup &group : mc.archiveGroups) items.raw(4001, groupItems(group, false));
  return items.bytes();
}

// The default and grace class ids are written as the set holds them, without a lookup among its
// classes.
Bytes policyItems(const PolicySet &set) {
  ItemWriter items;
  items.text(2010, set.name2010);
  items.text(2020, set.name2020);
  // The date is copied byte for byte, with no conversion.
  items.raw(2030, Bytes(set.date.begin(), set.date.end()));
  items.text(2040, set.defaultClassName);
  items.u32(2050, set.defaultClassId);
  items.u32(2060, set.graceClassId);
  items.u16(2070, set.value2070);
  items.u16(2080, set.value2080);
  for (const ManagementClass &mc : set.classes) items.raw(3000, classItems(mc));
  return items.bytes();
}

// A short verb: fixed part of fixedSize bytes (header included) with one
// pair at pairOffset addressing data at offset 0 of the variable area.
Bytes verbWithData(unsigned char code, size_t fixedSize, size_t pairOffset, const Bytes &data) {
  // Offsets are given from the start of the whole verb, but body starts behind the header that
  // buildShortVerb deals with, hence the subtraction. The pair must lie between the header and
  // fixedSize, or these writes leave the body. Bytes of the fixed part outside the pair stay zero.
  Bytes body(fixedSize - shortHeaderSize, 0);
  SetTwo(body.data() + pairOffset - shortHeaderSize, 0);
  SetTwo(body.data() + pairOffset + 2 - shortHeaderSize, static_cast<uint16_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  return buildShortVerb(code, body);
}

// ---- Configuration lines --------------------------------------------------------------

std::vector<std::string> words(const std::string &line) {
  std::istringstream stream(line);
  std::vector<std::string> result;
  std::string word;
  while (stream >> word) result.push_back(word);
  return result;
}

// The digit check refuses signs, blanks and hexadecimal. Ten digits suffice for 4294967295 and
// keep stoull far from overflow, so it cannot throw here; an eleven-digit text is refused even if
// it is only leading zeros.
bool number(const std::string &text, uint64_t maximum, uint64_t &value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return false;
  value = std::stoull(text);
  return value <= maximum;
}

// Reads words[first..] as the numbers of the given maxima into values.
bool numbers(const std::vector<std::string> &parts, size_t first, const std::vector<uint64_t> &maxima,
             std::vector<uint64_t> &values) {
  values.clear();
  for (size_t i = 0; i < maxima.size(); ++i) {
    uint64_t value = 0;
    // Too few words fail here, but surplus words go unnoticed, so callers compare parts.size()
    // themselves. After a failure values may be partly filled.
    if (first + i >= parts.size() || !number(parts[first + i], maxima[i], value)) return false;
    values.push_back(value);
  }
  return true;
}

// The text after the first count words of line.
std::string restAfter(const std::string &line, size_t count) {
  // Works on the raw line because words() loses the spacing: for "server-option 7 force a  b" and
  // count 3 the result is "a  b" with both blanks. If the line ends within or right after the
  // counted words, the result is empty.
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string::npos ? "" : line.substr(at);
}

bool parseCopyGroup(const std::vector<std::string> &parts, bool backup, CopyGroup &group) {
  // backup-group NAME ID FREQ V4040 V4050 V4060 V4070 SER MODE DEST
  // archive-group NAME ID V4030 V4080 SER MODE DEST
  std::vector<uint64_t> maxima = backup ? std::vector<uint64_t>{UINT32_MAX, 65535, 65535, 65535, 65535, 65535, 255, 255}
                                        : std::vector<uint64_t>{UINT32_MAX, 65535, 65535, 255, 255};
  std::vector<uint64_t> values;
  if (parts.size() != maxima.size() + 3 || !numbers(parts, 2, maxima, values)) return false;
  group.name = parts[1];
  group.id = static_cast<uint32_t>(values[0]);
  group.frequency = static_cast<uint16_t>(values[1]);
  // Index of the serialization value, which follows six numbers in a backup line and three in an
  // archive line; the mode comes right behind it.
  size_t next = 2;
  if (backup) {
    group.value4040 = static_cast<uint16_t>(values[2]);
    group.value4050 = static_cast<uint16_t>(values[3]);
    group.value4060 = static_cast<uint16_t>(values[4]);
    group.value4070 = static_cast<uint16_t>(values[5]);
    next = 6;
  } else {
    group.value4080 = static_cast<uint16_t>(values[2]);
    next = 3;
  }
  group.serialization = static_cast<uint8_t>(values[next]);
  group.mode = static_cast<uint8_t>(values[next + 1]);
  group.destination = parts.back();
  return true;
}

// Expects exactly seven words, so no field can contain a blank. The rule's id is not set here; the
// NodePolicies constructor numbers rules whose id is 0.
bool parseAccessRule(const std::vector<std::string> &parts, AccessRule &rule) {
  uint64_t fsID = 0;
  if (parts.size() != 7 || (parts[1] != "archive" && parts[1] != "backup") || !number(parts[4], UINT32_MAX, fsID))
    return false;
  rule.repositoryType = parts[1] == "archive" ? layouts::repositoryArchive : layouts::repositoryBackup;
  rule.node = upperCased(parts[2]);
  // Splitting on blanks can never yield an empty word, so an empty user needs this written form.
  rule.user = parts[3] == "\"\"" ? std::string() : parts[3];  // "" stands for the empty user (root)
  rule.fsID = static_cast<uint32_t>(fsID);
  rule.hl = parts[5];
  rule.ll = parts[6];
  return true;
}

}  // namespace

// Builds one class with one backup and one archive group; fields not assigned here keep their
// defaults. For this set classIds reports class 1 with group ids 11 and 12.
PolicySet standardPolicySet() {
  PolicySet set;
  set.defaultClassName = "STANDARD";
  set.defaultClassId = 1;
  set.graceClassId = 2;
  ManagementClass mc;
  mc.name = "STANDARD";
  mc.id = 1;
  mc.description = "standard management class";
  mc.technique = 3;
  CopyGroup backup;
  backup.name = "STANDARD";
  backup.id = 11;
  backup.value4040 = 2;
  backup.value4050 = 1;
  backup.value4060 = 30;
  backup.value4070 = 60;
  backup.serialization = 2;
  backup.mode = 1;
  backup.destination = "BACKUPPOOL";
  mc.backupGroups.push_back(backup);
  CopyGroup archive;
  archive.name = "STANDARD";
  archive.id = 12;
  archive.value4080 = 365;
  archive.serialization = 2;
  archive.mode = 2;
  archive.destination = "ARCHIVEPOOL";
  mc.archiveGroups.push_back(archive);
  set.classes.push_back(mc);
  return set;
}

// ---- NodePolicies ------------------------------------------------------------------------

NodePolicies::NodePolicies(const NodePolicySettings &settings) {
  for (const auto &[name, policy] : settings) {
    std::string node = name == "*" ? name : upperCased(name);
    settings_[node] = policy;
    if (node == "*") continue;  // rules belong to one node each
    // Works on a copy, so the id assigned below reaches rules_ but not the rule list inside
    // settings_. Current rules must therefore be read from rules_.
    for (AccessRule rule : policy.accessRules) {
      // A rule with id 0 takes the counter's value, and an explicit id pushes the counter past
      // itself. With the counter at 5, a rule without id gets 5, a following rule with id 9 keeps
      // 9, and the next free id is 10.
      if (rule.id == 0) rule.id = nextRuleId_;
      nextRuleId_ = std::max(nextRuleId_, rule.id + 1);
      rules_[node].push_back(rule);
    }
  }
}

// An entry of the node's own hides the "*" entry entirely; single fields are not merged from it.
// settings_ is filled in the constructor and read here without the mutex. The pointer leads into
// settings_, so it is null only if neither entry exists.
const NodePolicy *NodePolicies::settingsOf(const std::string &node) const {
  auto found = settings_.find(upperCased(node));
  if (found == settings_.end()) found = settings_.find("*");
  return found == settings_.end() ? nullptr : &found->second;
}

// An empty result can mean that no entry applies or that the entry has no policy set; callers
// cannot tell the two apart.
std::optional<PolicySet> NodePolicies::policySet(const std::string &node) const {
  const NodePolicy *policy = settingsOf(node);
  return policy != nullptr ? policy->policySet : std::nullopt;
}

std::optional<std::vector<OptionRecord>> NodePolicies::optionSet(const std::string &node) const {
  const NodePolicy *policy = settingsOf(node);
  return policy != nullptr ? policy->optionSet : std::nullopt;
}

// Only the first group of each kind counts, even if a class has several. A class without a group
// of some kind leaves that id at the ClassIds default, and a node without a policy set gives an
// empty list.
std::vector<ClassIds> NodePolicies::classIds(const std::string &node) const {
  std::vector<ClassIds> ids;
  std::optional<PolicySet> set = policySet(node);
  if (!set) return ids;
  for (const ManagementClass &mc : set->classes) {
    ClassIds entry;
    entry.classId = mc.id;
    if (!mc.backupGroups.empty()) entry.backupGroupId = mc.backupGroups.front().id;
    if (!mc.archiveGroups.empty()) entry.archiveGroupId = mc.archiveGroups.front().id;
    ids.push_back(entry);
  }
  return ids;
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// rules.
std::vector<AccessRule> NodePolicies::accessRules(const std::string &node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = rules_.find(upperCased(node));
  return found == rules_.end() ? std::vector<AccessRule>{} : found->second;
}

// Tests a whole batch without changing anything and returns 0 or the abort reason. The answer
// holds only as long as no other change to the node's rules comes before applyRuleChanges, since
// each method takes the lock separately.
uint8_t NodePolicies::checkRuleChanges(const std::string &node, const std::vector<RuleChange> &changes) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = rules_.find(upperCased(node));
  std::vector<uint32_t> ids;
  if (found != rules_.end())
    for (const AccessRule &rule : found->second) ids.push_back(rule.id);
  for (const RuleChange &change : changes) {
    // Additions need no check. Their ids are assigned only on applying, so a batch cannot remove a
    // rule it adds itself.
    if (!change.remove) continue;
    auto at = std::find(ids.begin(), ids.end(), change.rule.id);
    if (at == ids.end()) return layouts::reasonNoAccessRule;
    // Each removal uses up its id: with rules 4 and 5, removing 4 twice fails at the second change
    // because only 5 is left.
    ids.erase(at);
  }
  return 0;
}

// Changes take effect in list order. A removal whose id is not found does nothing here, so
// refusing it is left to checkRuleChanges.
void NodePolicies::applyRuleChanges(const std::string &node, const std::vector<RuleChange> &changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AccessRule> &rules = rules_[upperCased(node)];
  for (const RuleChange &change : changes) {
    if (change.remove) {
      std::erase_if(rules, [&](const AccessRule &rule) { return rule.id == change.rule.id; });
      continue;
    }
    AccessRule rule = change.rule;
    // Any id in the incoming rule is replaced. The counter is shared by all nodes and not wound
    // back by removals.
    rule.id = nextRuleId_++;
    rules.push_back(rule);
  }
}

void NodePolicies::recordEvent(const EventRecord &event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

std::vector<EventRecord> NodePolicies::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// ---- Verbs ---------------------------------------------------------------------------------

Bytes encodePSQryResp(const PolicySet &set) {
  return verbWithData(static_cast<unsigned char>(verbPSQryResp), layouts::psQryRespArea, 4, policyItems(set));
}

Bytes encodeOptQryResp(const OptionRecord &record) {
  Bytes data;
  for (const ServerOptionItem &item : record) {
    size_t at = data.size();
    data.resize(at + 5);
    // The length includes the 5-byte head, so the text "YES" gives 8. A declaredLength replaces
    // the computed value as it stands, while the text is still sent in full, so the two may
    // differ.
    SetTwo(data.data() + at, item.declaredLength.value_or(static_cast<uint16_t>(item.text.size() + 5)));
    SetTwo(data.data() + at + 2, item.id);
    data[at + 4] = item.force ? 1 : 0;
    data.insert(data.end(), item.text.begin(), item.text.end());
  }
  return verbWithData(static_cast<unsigned char>(verbOptQryResp), layouts::optQryRespArea, 4, data);
}

// Fills a buffer laid out from byte 0 of the verb, so offsets can be used unshifted, and drops the
// header bytes at the end because buildShortVerb takes only the body.
Bytes encodeAuthQryResp(const AccessRule &rule) {
  constexpr size_t area = 29;
  Bytes verb(area, 0);
  SetFour(verb.data() + 4, rule.id);
  verb[8] = rule.repositoryType;
  SetFour(verb.data() + 17, rule.fsID);
  verb.reserve(area + rule.node.size() + rule.user.size() + rule.hl.size() + rule.ll.size());
  // Each pair holds the text's start relative to the variable area, so it must be set before the
  // text is appended. Node "ALPHA" and user "bob" give (0, 5) and (5, 3), and the next text starts
  // at 8; an empty text gets length 0.
  auto add = [&](size_t pairOffset, const std::string &text) {
    SetTwo(verb.data() + pairOffset, static_cast<uint16_t>(verb.size() - area));
    SetTwo(verb.data() + pairOffset + 2, static_cast<uint16_t>(text.size()));
    for (char c : text) verb.push_back(static_cast<unsigned char>(c));
  };
  add(9, rule.node);
  add(13, rule.user);
  add(21, rule.hl);
  add(25, rule.ll);
  return buildShortVerb(static_cast<unsigned char>(verbAuthQryResp), Bytes(verb.begin() + shortHeaderSize, verb.end()));
}

bool decodePSQry(const Bytes &verb, std::string &node, std::string &error) {
  if (!fixedPartPresent(verb, 8, "PSQry", error)) return false;
  if (!readText(verb, 4, 8, node)) return failWith(error, "PSQry node name outside the verb");
  return true;
}

bool decodeOptQry(const Bytes &verb, std::string &error) {
  if (!fixedPartPresent(verb, 16, "OptQry", error)) return false;
  if (verb.size() != 16) return failWith(error, "OptQry is not 16 bytes long");
  return true;
}

bool decodeEventLog(const Bytes &verb, EventRecord &event, std::string &error) {
  constexpr size_t area = 30;
  // Must come before the reads at fixed offsets below, which do no size check of their own.
  if (!fixedPartPresent(verb, area, "EventLog", error)) return false;
  // Decoding goes into a local record, so a verb that fails halfway leaves the caller's event
  // unchanged. Bytes 18 to 29 are not read.
  EventRecord decoded;
  decoded.msgNum = GetTwo(verb.data() + 4);
  decoded.severity = verb[6];
  decoded.insertCount = GetTwo(verb.data() + 7);
  decoded.codeSet = verb[9];
  if (!readText(verb, 10, area, decoded.items) || !readText(verb, 14, area, decoded.text))
    return failWith(error, "EventLog record outside the verb");
  event = decoded;
  return true;
}

// The rule's id is not part of the verb and stays at its default until applyRuleChanges assigns
// one. As in decodeEventLog, the caller's rule changes only on success.
bool decodeAuthDef(const Bytes &verb, AccessRule &rule, std::string &error) {
  constexpr size_t area = 25;
  if (!fixedPartPresent(verb, area, "AuthDef", error)) return false;
  AccessRule decoded;
  decoded.repositoryType = verb[4];
  decoded.fsID = GetFour(verb.data() + 13);
  if (!readText(verb, 5, area, decoded.node) || !readText(verb, 9, area, decoded.user) ||
      !readText(verb, 17, area, decoded.hl) || !readText(verb, 21, area, decoded.ll))
    return failWith(error, "AuthDef text outside the verb");
  rule = decoded;
  return true;
}

bool decodeAuthDel(const Bytes &verb, uint32_t &id, std::string &error) {
  if (!fixedPartPresent(verb, 8, "AuthDel", error)) return false;
  // The verb has no variable area, so trailing bytes are refused. Whether the id belongs to a rule
  // of the node is for checkRuleChanges to find out.
  if (verb.size() != 8) return failWith(error, "AuthDel is not 8 bytes long");
  id = GetFour(verb.data() + 4);
  return true;
}

// ---- Configuration -----------------------------------------------------------------------

bool parseNodePolicyLine(const std::string &line, NodePolicySettings &settings, std::string &current,
                         std::string &error) {
  std::vector<std::string> parts = words(line);
  // A blank line is accepted and leaves the current node in force.
  if (parts.empty()) return true;
  const std::string &key = parts[0];
  auto bad = [&](const std::string &what) { return failWith(error, key + ": " + what); };
  if (key == "node") {
    if (parts.size() != 2) return bad("one node name, or * for every node");
    current = parts[1] == "*" ? parts[1] : upperCased(parts[1]);
    // Creates the entry even if no further line follows, which is enough to hide the "*" entry for
    // this node. Naming a node again continues its existing entry.
    settings[current];
    return true;
  }
  // Lines above the first node line apply to "*".
  NodePolicy &policy = settings[current.empty() ? std::string("*") : current];
  std::vector<uint64_t> values;
  if (key == "policy-set") {
    if (parts.size() != 4 || !numbers(parts, 2, {UINT32_MAX, UINT32_MAX}, values))
      return bad("DEFAULTCLASS DEFAULTID GRACEID");
    PolicySet set;
    set.defaultClassName = parts[1];
    set.defaultClassId = static_cast<uint32_t>(values[0]);
    set.graceClassId = static_cast<uint32_t>(values[1]);
    // Replaces the whole set, so classes given before a second policy-set line for the same node
    // are dropped.
    policy.policySet = set;
    return true;
  }
  if (key == "class") {
    if (!policy.policySet) return bad("a class needs a policy-set line above it");
    if (parts.size() != 3 || !numbers(parts, 2, {UINT32_MAX}, values)) return bad("NAME ID");
    ManagementClass mc;
    mc.name = parts[1];
    mc.id = static_cast<uint32_t>(values[0]);
    policy.policySet->classes.push_back(mc);
    return true;
  }
  if (key == "backup-group" || key == "archive-group") {
    if (!policy.policySet || policy.policySet->classes.empty()) return bad("a copy group needs a class above it");
    bool backup = key == "backup-group";
    CopyGroup group;
    if (!parseCopyGroup(parts, backup, group))
      return bad(backup ? "NAME ID FREQUENCY V4040 V4050 V4060 V4070 SERIALIZATION MODE DESTINATION"
                        : "NAME ID V4030 V4080 SERIALIZATION MODE DESTINATION");
    // The group joins the class named last, so its line must stand below that class and above the
    // next one.
    ManagementClass &mc = policy.policySet->classes.back();
    (backup ? mc.backupGroups : mc.archiveGroups).push_back(group);
    return true;
  }
  if (key == "server-option") {
    if (parts.size() < 3 || !numbers(parts, 1, {65535}, values) || (parts[2] != "force" && parts[2] != "free"))
      return bad("ID force|free TEXT");
    // Options collect in the last record; the first one is made here if a server-record line has
    // not done so.
    if (!policy.optionSet || policy.optionSet->empty()) policy.optionSet = std::vector<OptionRecord>(1);
    ServerOptionItem item;
    item.id = static_cast<uint16_t>(values[0]);
    item.force = parts[2] == "force";
    item.text = restAfter(line, 3);
    policy.optionSet->back().push_back(item);
    return true;
  }
  if (key == "server-record") {
    if (!policy.optionSet) policy.optionSet = std::vector<OptionRecord>();
    policy.optionSet->emplace_back();
    return true;
  }
  if (key == "no-server-options") {
    // Leaves no option set at all, which optionSet reports differently from a set with an empty
    // record. A later server-option or server-record line starts a new one.
    policy.optionSet.reset();
    return true;
  }
  if (key == "access-rule") {
    // The constructor skips rules under "*", so they are refused here with a message instead of
    // vanishing silently.
    if (current.empty() || current == "*") return bad("an access rule belongs to the node of a node line above it");
    AccessRule rule;
    if (!parseAccessRule(parts, rule)) return bad("archive|backup NODE USER FSID HL LL");
    policy.accessRules.push_back(rule);
    return true;
  }
  return failWith(error, "unknown line: " + key);
}

}  // namespace peer
