// One client's protocol state on one connection: identification, sign-on,
// the DES challenge exchange and the transactions with their pending
// changes. Changes reach the node table only when a transaction commits;
// whatever is pending when the session ends (abort, disconnect) is dropped.
#pragma once

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin.h"
#include "cipher.h"
#include "schedules.h"
#include "nodepolicy.h"
#include "serveroptions.h"
#include "fsverbs.h"
#include "store.h"

namespace peer {

// What the fault rules that fired on a verb ask of its handling.
struct VerbEffects {
  std::optional<uint8_t> answer;         // result or answer byte of the reply
  std::optional<uint8_t> abortReason;    // EndTxn: vote abort with this reason
  bool expired = false;                  // SignOn: the password counts as expired
  bool unknownNode = false;              // SignOn: the node counts as unregistered
  std::optional<bool> registrationOpen;  // SignOn: registration state sent
  bool wrongPassword = false;            // SignOnAuth: proof from another password
  bool badProof = false;                 // SignOnAuth: proof that misses the client's value
  std::optional<std::string> contactNode;  // CSQryPending: the node the contact names
  std::optional<std::string> contactFrom;  // CSQryPending: the contact's local address
  std::optional<Bytes> contactVerb;        // CSQryPending: bytes sent in place of the contact
  bool oldAttributes = false;  // a query: the first answer's attribute block claims version 3
  bool pairPastVerb = false;   // a query: the first answer's name pair reaches past its end
  bool doubleAnswer = false;   // FSQry: the first FSQryResp goes out twice
  unsigned dataSplit = 0;                  // ObjRtrv: the most data bytes in one verb (0: as usual)
};

struct Reply {
  Reply() = default;
  explicit Reply(std::vector<Bytes> sent, bool ends = false) : verbs(std::move(sent)), end(ends) {}

  std::vector<Bytes> verbs;  // sent in this order
  bool end = false;          // the connection ends after the answers
  std::string violation;     // the client broke the protocol; the connection ends unanswered
  std::optional<ContactRequest> contact;  // made once the answers are sent
  // Called once the answers went out (true) or could not be sent (false).
  std::function<void(bool sent)> afterSend;
};

class Session {
 public:
  // Without policies the session keeps its own, made from the options.
  Session(const ServerOptions &options, NodeTable &nodes, Store &store, ScheduleBook *schedules = nullptr,
          NodePolicies *policies = nullptr)
      : options_(options), nodes_(nodes), store_(store), schedules_(schedules),
        ownPolicies_(policies == nullptr ? std::make_unique<NodePolicies>(options.nodePolicies) : nullptr),
        policies_(policies != nullptr ? *policies : *ownPolicies_),
        state_(options.signOnRequired ? State::connected : State::signedOn) {}
  // A transaction still open when the session ends (SignOff, a cut
  // connection) is discarded.
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  Reply handle(const Verb &verb, const VerbEffects &effects);

  // The table administrators sign on against and the log of their commands;
  // without them the node table and a log of the session's own.
  void setAdministration(NodeTable *administrators, AdminLog *log) {
    administrators_ = administrators;
    adminLog_ = log != nullptr ? log : &ownAdminLog_;
  }
  const AdminLog &adminLog() const { return *adminLog_; }

  bool signedOn() const { return state_ == State::signedOn; }
  bool encrypted() const { return encrypted_; }
  bool inTransaction() const { return transaction_.has_value(); }
  // A no-query restore stream is under way on this connection.
  bool inNoQueryStream() const;
  // The connection was cut after the first sentVerbs verbs of the last
  // reply: what the stream counts as sent is put right.
  void noQueryCut(size_t sentVerbs);

 private:
  enum class State {
    connected,          // nothing yet
    identified,         // IdentifyResp sent
    awaitingEnhanced,   // SignOn taken, SignOnEnhanced expected
    awaitingChallenge,  // SignOnResp sent, the client's 16-byte SignOnAuth expected
    awaitingAnswer,     // server proof sent, the client's 8-byte SignOnAuth expected
    signedOn,
    refused,            // sign-on refused; only SignOff and Ping are served
  };

  struct Transaction {
    std::vector<PendingChange> changes;
    uint8_t failure = 0;  // abort reason found while the work verbs came in
    uint64_t expectedBytes = 0;
    std::vector<RuleChange> ruleChanges;
    std::vector<StagedWork> work;  // the store's changes, applied at commit
    WorkJournal journal;           // the journal entries of the complete ones
    bool takesData = false;        // the last work verb was an insert
    uint64_t dataMark = 0;         // the store's data size when the transaction began
    std::vector<FileSpaceWork> fileSpaceWork;  // applied at commit
  };

  bool destinationOffline(const StagedWork &work) const;
  Reply identify(const Verb &verb);
  Reply signOn(const Verb &verb, const VerbEffects &effects);
  Reply signOnEnhanced(const Verb &verb, const VerbEffects &effects);
  Reply signOnAuth(const Verb &verb, const VerbEffects &effects);
  Reply challenge(const Bytes &data, const VerbEffects &effects);
  Reply clientAnswer(const Bytes &data, const VerbEffects &effects);
  Reply beginTransaction(const Verb &verb);
  Reply endTransaction(const Verb &verb, const VerbEffects &effects);
  Reply passwordChange(const Verb &verb);
  Reply registration(const Verb &verb);
  Reply confirm(const Verb &verb, const VerbEffects &effects);
  Reply acceptClientAnswer(const Verb &verb, size_t length);
  Reply queryPending(const Verb &verb, const VerbEffects &effects);
  Reply startOperation(const Verb &verb, const VerbEffects &effects);
  Reply operationResults(const Verb &verb, const VerbEffects &effects);
  Reply querySchedules(const Verb &verb);
  Reply confirmSchedule(const ScheduleNotice &notice, ScheduleReport::Kind kind, const VerbEffects &effects);
  std::string schedulingNode(const std::string &sent) const;

  // Option set, policy set, event log and access rules (policyverbs.cpp).
  Reply optionQuery(const Verb &verb);
  Reply policyQuery(const Verb &verb);
  Reply eventLog(const Verb &verb);
  Reply defineRule(const Verb &verb);
  Reply deleteRule(const Verb &verb);
  Reply ruleQuery(const Verb &verb);
  bool takeQueryTransaction(const char *name, std::string &error);
  // Backup and archive verbs: staged work, its data, and the queries.
  Reply workVerb(const Verb &verb);
  Reply dataVerb(const Verb &verb);
  // File-space verbs (fsverbs.cpp) and the queries over the store
  // (queries.cpp).
  Reply fileSpaceVerb(const Verb &verb, const VerbEffects &effects);
  Reply fileSpaceQuery(const Verb &verb, const VerbEffects &effects);
  bool deleteAllowed(uint8_t selector) const;
  uint8_t applyFileSpaceWork();
  Reply objectQuery(const Verb &verb, const VerbEffects &effects);
  Reply descriptionQuery(const Verb &verb);
  Reply moreDescriptions();
  Reply descriptionAnswer(const Verb &verb);
  // Restores (restoreverbs.cpp): true with the reply for a verb of theirs.
  bool restoreVerb(const Verb &verb, const VerbEffects &effects, Reply &reply);
  Reply objectRetrieve(const Verb &verb, const VerbEffects &effects);
  // Restartable restores (restartverbs.cpp): true with the reply for a
  // verb of theirs.
  bool restartVerb(const Verb &verb, Reply &reply);
  Reply restartQuery(const Verb &verb);
  Reply cancelRestart(const Verb &verb);
  // The no-query restore (noquery.cpp): true with the reply for its
  // request and for the client's answers inside its stream.
  struct NoQueryStream;
  struct NoQueryStreamDelete {
    void operator()(NoQueryStream *stream) const;
  };
  bool noQueryVerb(const Verb &verb, const VerbEffects &effects, Reply &reply);
  Reply noQueryRestore(const Verb &verb, const VerbEffects &effects);
  Reply noQueryPump();
  Reply noQueryAnswer(const Verb &verb);
  void keepInterrupted();
  void endNoQueryStream();
  void failTransaction(uint8_t reason);
  bool largeBuffersAgreed() const;
  void discardTransaction();
  uint8_t codeSet() const { return options_.identity.codeSet; }
  // Administrative commands (adminverbs.cpp).
  NodeTable &accounts();
  Reply adminCommand(const Verb &verb);
  Reply signOnAsAdmin(const Verb &verb);
  void appendAdminStream(Reply &reply);
  void rollBackHeldCommands();

  uint8_t signOnResult(uint8_t sessionKind, const VerbEffects &effects);
  void finishSignOn(Reply &reply);
  std::string passwordText(const Bytes &sent) const;
  WireDate now() const;
  int64_t clock() const;
  Reply violation(const std::string &what) const;

  const ServerOptions &options_;
  NodeTable &nodes_;
  Store &store_;
  ScheduleBook *schedules_;  // none: the scheduling verbs are not served
  std::unique_ptr<NodePolicies> ownPolicies_;
  NodePolicies &policies_;
  State state_;
  std::string node_;  // upper-cased node name of the sign-on
  uint8_t sessionKind_ = 0;
  uint8_t result_ = 0;  // SignOnResp result decided at SignOn
  bool registrationOpenSent_ = false;
  DesBlock sessionKey_{};
  DesBlock serverValue_{};
  bool encrypted_ = false;
  FunctionMap clientMap_{};  // from SignOn
  std::optional<Transaction> transaction_;
  // An archive-description stream waiting for the client's ConfirmResp.
  std::vector<Bytes> pendingDescriptions_;
  size_t nextDescription_ = 0;
  bool describing_ = false;
  bool administrator_ = false;  // signed on with the administrator's sign-on kind
  NodeTable *administrators_ = nullptr;
  AdminLog ownAdminLog_;
  AdminLog *adminLog_ = &ownAdminLog_;
  std::vector<size_t> heldCommands_;  // log indexes of commands awaiting commit or rollback
  std::unique_ptr<NoQueryStream, NoQueryStreamDelete> noQuery_;
};

}  // namespace peer
