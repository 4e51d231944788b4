// The session's side of the option-set, policy-set, event-log and
// access-rule verbs. A query comes inside the transaction the client opened
// with BeginTxn; the stand-in answers and closes it with its own EndTxn.
// Rule definitions and deletions wait in the transaction until the client's
// commit.
#include "layouts.h"
#include "peersession.h"

namespace peer {

// Checks sign-on before the transaction, so a client that has done neither hears about the
// sign-on. On failure error is filled and the transaction stays as it was. On success it is closed
// here, so the caller must send the EndTxn itself and the next query needs a new BeginTxn.
bool Session::takeQueryTransaction(const char *name, std::string &error) {
  if (state_ != State::signedOn) {
    error = std::string(name) + " before the sign-on completed";
    return false;
  }
  if (!transaction_) {
    error = std::string(name) + " outside a transaction";
    return false;
  }
  transaction_.reset();
  return true;
}

Reply Session::optionQuery(const Verb &verb) {
  std::string error;
  // Decoding comes first: the || stops at a malformed verb before the transaction is taken. Both
  // steps report through the same error string.
  if (!decodeOptQry(verb.bytes, error) || !takeQueryTransaction("OptQry", error)) return violation(error);
  std::optional<std::vector<OptionRecord>> records = policies_.optionSet(node_);
  // No set at all is answered by an abort vote alone; a set with zero records still gets the
  // commit vote.
  if (!records) return Reply{{encodeEndTxn(layouts::voteAbort, layouts::reasonNothingFound)}};
  Reply reply;
  for (const OptionRecord &record : *records) reply.verbs.push_back(encodeOptQryResp(record));
  reply.verbs.push_back(encodeEndTxn(layouts::voteCommit, 0));
  return reply;
}

Reply Session::policyQuery(const Verb &verb) {
  std::string error;
  std::string node;
  if (!decodePSQry(verb.bytes, node, error) || !takeQueryTransaction("PSQry", error)) return violation(error);
  // An empty name in the query means the node that signed on.
  std::optional<PolicySet> set = policies_.policySet(node.empty() ? node_ : node);
  if (!set) return Reply{{encodeEndTxn(layouts::voteAbort, layouts::reasonNothingFound)}};
  return Reply{{encodePSQryResp(*set), encodeEndTxn(layouts::voteCommit, 0)}};
}

Reply Session::eventLog(const Verb &verb) {
  EventRecord event;
  std::string error;
  if (!decodeEventLog(verb.bytes, event, error)) return violation(error);
  if (state_ != State::signedOn) return violation("EventLog before the sign-on completed");
  // Overwrites any node the decoder filled in, so an event is logged under the signed-on node. No
  // transaction is needed, and the client gets no answer verb.
  event.node = node_;
  policies_.recordEvent(event);
  return {};
}

Reply Session::defineRule(const Verb &verb) {
  RuleChange change;
  std::string error;
  if (!decodeAuthDef(verb.bytes, change.rule, error)) return violation(error);
  if (!transaction_) return violation("AuthDef outside a transaction");
  transaction_->ruleChanges.push_back(change);
  return {};
}

Reply Session::deleteRule(const Verb &verb) {
  RuleChange change;
  // A removal carries only the rule's id; the other rule fields keep their defaults.
  change.remove = true;
  std::string error;
  if (!decodeAuthDel(verb.bytes, change.rule.id, error)) return violation(error);
  if (!transaction_) return violation("AuthDel outside a transaction");
  transaction_->ruleChanges.push_back(change);
  return {};
}

Reply Session::ruleQuery(const Verb &verb) {
  std::string error;
  if (!decodeHeaderOnly(verb.bytes, error)) return violation("AuthQry: " + error);
  if (!takeQueryTransaction("AuthQry", error)) return violation(error);
  Reply reply;
  // Having no rules is not an abort here: two rules give three verbs, none gives just the commit
  // vote.
  for (const AccessRule &rule : policies_.accessRules(node_)) reply.verbs.push_back(encodeAuthQryResp(rule));
  reply.verbs.push_back(encodeEndTxn(layouts::voteCommit, 0));
  return reply;
}

}  // namespace peer
