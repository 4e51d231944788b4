// The stand-in's side of restartable restores: VB_RestoreQry lists the
// node's records, one VB_RestoreQryResp each; CancelRestore drops the
// record it names by id and start date.
#include <algorithm>

#include "bigendian.h"
#include "layouts.h"
#include "peersession.h"
#include "queries.h"
#include "verbs.h"
#include "workverbs.h"

namespace peer {

namespace {

constexpr uint32_t verbRestoreQry = 98;
constexpr uint32_t verbRestoreQryResp = 99;
constexpr uint32_t verbCancelRestore = 100;
constexpr size_t restoreQryFixedSize = 20;
constexpr size_t restoreQryRespFixedSize = 65;
constexpr size_t cancelRestoreSize = 26;

struct RestartQuery {
  std::string node;   // empty: the session's node
  std::string owner;  // pattern; empty: any owner
};

bool decodeRestoreQry(const Verb &verb, uint8_t codeSet, RestartQuery &query, std::string &error) {
  Bytes node, owner;
  if (!fixedPartPresent(verb.bytes, restoreQryFixedSize, "VB_RestoreQry", error)) return false;
  if (!readText(verb.bytes, 4, restoreQryFixedSize, node) || !readText(verb.bytes, 8, restoreQryFixedSize, owner))
    return failWith(error, "VB_RestoreQry text outside the verb");
  query.node = fromServerCodeSet(codeSet, node);
  query.owner = fromServerCodeSet(codeSet, owner);
  return true;
}

WireDate dateAt(const Bytes &bytes, size_t offset) {
  WireDate date{};
  std::copy_n(bytes.begin() + static_cast<long>(offset), date.size(), date.begin());
  return date;
}

Bytes encodeRestoreQryResp(uint8_t codeSet, const RestartableRestore &record) {
  const auto &options = record.options;
  VerbBuilder verb(static_cast<unsigned char>(verbRestoreQryResp), restoreQryRespFixedSize);
  verb.addText(4, toServerCodeSet(codeSet, record.node));
  *verb.at(12) = options[14];
  verb.addText(13, toServerCodeSet(codeSet, record.owner));
  std::copy(record.started.begin(), record.started.end(), verb.at(17));
  std::copy(record.pointInTime.begin(), record.pointInTime.end(), verb.at(24));
  *verb.at(31) = options[18];
  *verb.at(32) = options[17];
  *verb.at(33) = options[19];
  *verb.at(34) = options[15];
  *verb.at(39) = options[16];
  std::copy_n(options.begin() + 20, 8, verb.at(41));
  verb.addText(49, record.block);
  SetFour(verb.at(53), record.id);
  return verb.finish();
}

}  // namespace

bool Session::restartVerb(const Verb &verb, Reply &reply) {
  if (verb.code == verbRestoreQry)
    reply = restartQuery(verb);
  else if (verb.code == verbCancelRestore)
    reply = cancelRestart(verb);
  else
    return false;
  return true;
}

// A signed-on node lists only its own records: another node's name finds
// nothing. Without a sign-on (the stand-in told not to ask for one) the
// node named is listed.
Reply Session::restartQuery(const Verb &verb) {
  RestartQuery query;
  std::string error;
  if (!decodeRestoreQry(verb, codeSet(), query, error) || !takeQueryTransaction("VB_RestoreQry", error))
    return violation(error);
  std::string node = query.node.empty() ? node_ : query.node;
  Reply reply;
  if (node_.empty() || node == node_) {
    std::string owner = query.owner.empty() ? std::string(1, 0x18) : query.owner;
    for (const RestartableRestore &record : store_.restartables(node))
      if (wildMatch(owner, record.owner)) reply.verbs.push_back(encodeRestoreQryResp(codeSet(), record));
  }
  reply.verbs.push_back(reply.verbs.empty() ? encodeEndTxn(layouts::voteAbort, layouts::reasonNoMatch)
                                            : encodeEndTxn(layouts::voteCommit, 0));
  return reply;
}

// The transaction's EndTxn answers: commit once the record is gone, abort
// with the no-match reason when the node has no record of that id and
// start date. Without a sign-on the record of that id is taken, whatever
// its node.
Reply Session::cancelRestart(const Verb &verb) {
  std::string error;
  if (!fixedPartPresent(verb.bytes, cancelRestoreSize, "CancelRestore", error) ||
      !takeQueryTransaction("CancelRestore", error))
    return violation(error);
  uint32_t id = GetFour(verb.bytes.data() + 4);
  std::string node = node_;
  if (node.empty()) {
    std::optional<RestartableRestore> found = store_.findRestartable(id);
    if (found) node = found->node;
  }
  bool removed = store_.removeRestartable(node, id, dateAt(verb.bytes, 8));
  return Reply{{removed ? encodeEndTxn(layouts::voteCommit, 0)
                        : encodeEndTxn(layouts::voteAbort, layouts::reasonNoMatch)}};
}

}  // namespace peer
