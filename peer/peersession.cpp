#include "peersession.h"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "workverbs.h"

namespace peer {

namespace {

bool acceptedResult(uint8_t result) {
  return result == layouts::signOnAccepted || result == layouts::signOnAcceptedAfterLoss;
}

bool passwordChangeKind(uint8_t kind) {
  return kind == layouts::sessionKindNodeUpdateVerifier || kind == layouts::sessionKindAdminUpdateVerifier;
}

bool passwordInBounds(const std::string &password) {
  return !password.empty() && password.size() <= layouts::passwordMaximum;
}

DesBlock blockAt(const Bytes &bytes, size_t offset) {
  DesBlock block;
  std::copy(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + 8),
            block.begin());
  return block;
}

}  // namespace

Reply Session::handle(const Verb &verb, const VerbEffects &effects) {
  if (describing_ && verb.code == verbConfirmResp) return descriptionAnswer(verb);
  if (Reply reply; noQueryVerb(verb, effects, reply)) return reply;
  switch (verb.code) {
    case verbPing: return Reply{{buildShortVerb(verbPing)}};
    case verbSignOff:
      discardTransaction();
      return Reply{{}, true};
    case verbIdentify: return identify(verb);
    case verbSignOn: return signOn(verb, effects);
    case verbSignOnEnhanced: return signOnEnhanced(verb, effects);
    case verbSignOnAuth: return signOnAuth(verb, effects);
    case verbBeginTxn:
    case verbBeginTxnEnhanced: return beginTransaction(verb);
    case verbEndTxn: return endTransaction(verb, effects);
    case verbVerUpd: return passwordChange(verb);
    case verbOpenReg: return registration(verb);
    case verbConfirm: return confirm(verb, effects);
    case verbConfirmResp:
    case verbMediaMountResp: return acceptClientAnswer(verb, 5);
    case verbEndTxnResp: return acceptClientAnswer(verb, 6);
    case verbConfirmRespNum: return acceptClientAnswer(verb, 7);
    case verbCSQryPending: return queryPending(verb, effects);
    case verbCSStartOp: return startOperation(verb, effects);
    case verbCSResults: return operationResults(verb, effects);
    case verbCSQrySchedules: return querySchedules(verb);
    case verbOptQry: return optionQuery(verb);
    case verbPSQry: return policyQuery(verb);
    case verbEventLog: return eventLog(verb);
    case verbAuthDef: return defineRule(verb);
    case verbAuthDel: return deleteRule(verb);
    case verbAuthQry: return ruleQuery(verb);
    case verbData:
    case verbExtendedData: return dataVerb(verb);
    case layouts::verbAdmCmd: return adminCommand(verb);
    case layouts::verbSignOnAsAdmin: return signOnAsAdmin(verb);
    default: break;
  }
  if (Reply reply; restoreVerb(verb, effects, reply)) return reply;
  if (Reply reply; restartVerb(verb, reply)) return reply;
  if (isWorkVerb(verb.code)) return workVerb(verb);
  if (isQueryVerb(verb.code)) return objectQuery(verb, effects);
  if (isFileSpaceVerb(verb.code)) return fileSpaceVerb(verb, effects);
  // A verb the stand-in does not serve ends the connection, so a client
  // waiting for its answer sees the end instead of waiting for good.
  return violation("verb " + std::to_string(verb.code) + " is not served");
}

Reply Session::violation(const std::string &what) const {
  Reply reply;
  reply.end = true;
  reply.violation = what;
  return reply;
}

int64_t Session::clock() const {
  // The server may set its clock while the session runs.
  int64_t fixed = std::atomic_ref<int64_t>(const_cast<int64_t &>(options_.fixedTime)).load();
  return fixed != 0 ? fixed : static_cast<int64_t>(std::time(nullptr));
}

WireDate Session::now() const { return wireDate(clock()); }

Reply Session::identify(const Verb &verb) {
  std::string error;
  if (!decodeHeaderOnly(verb.bytes, error)) return violation("Identify: " + error);
  if (state_ != State::connected) return violation("Identify after the session was identified");
  state_ = State::identified;
  ServerIdentity identity = options_.identity;
  Bytes name = toServerCodeSet(codeSet(), identity.name), platform = toServerCodeSet(codeSet(), identity.platform);
  identity.name.assign(name.begin(), name.end());
  identity.platform.assign(platform.begin(), platform.end());
  return Reply{{encodeIdentifyResp(identity, now())}};
}

// The SignOnResp result: a forced answer, else what the node table says of
// this node in this kind of session.
uint8_t Session::signOnResult(uint8_t sessionKind, const VerbEffects &effects) {
  registrationOpenSent_ = effects.registrationOpen.value_or(nodes_.registrationOpen());
  if (effects.answer) return *effects.answer;
  std::optional<Node> node = effects.unknownNode ? std::nullopt : accounts().find(node_);
  if (!node) {
    bool registering = sessionKind == layouts::sessionKindOpenRegistration && registrationOpenSent_;
    return registering ? layouts::signOnAccepted : layouts::signOnNodeUnknown;
  }
  if ((node->expired || effects.expired) && !passwordChangeKind(sessionKind))
    return layouts::signOnPasswordExpired;
  return layouts::signOnAccepted;
}

Reply Session::signOn(const Verb &verb, const VerbEffects &effects) {
  if (state_ != State::identified) return violation("SignOn before Identify or twice");
  SignOnRequest request;
  std::string error;
  if (!decodeSignOn(verb.bytes, request, error)) return violation(error);
  node_ = upperCased(fromServerCodeSet(codeSet(), Bytes(request.node.begin(), request.node.end())));
  sessionKind_ = request.sessionKind;
  administrator_ = request.signOnKind == layouts::signOnKindAdministrator;
  clientMap_ = request.clientMap;
  result_ = signOnResult(request.sessionKind, effects);
  Reply reply;
  // A node sign-on to a server of the later level goes on with SignOnEnhanced
  // before the client reads any answer.
  if (request.signOnKind == layouts::signOnKindNode &&
      hasFunction(options_.identity.functionMap, layouts::functionLaterLevel)) {
    state_ = State::awaitingEnhanced;
    return reply;
  }
  finishSignOn(reply);
  return reply;
}

Reply Session::signOnEnhanced(const Verb &verb, const VerbEffects &effects) {
  if (state_ != State::awaitingEnhanced) return violation("SignOnEnhanced out of sequence");
  if (verb.bytes.size() < 33 || verb.bytes[2] == extendedFormCode)
    return violation("SignOnEnhanced shorter than its fixed part");
  uint8_t result = effects.answer.value_or(layouts::enhancedAccepted);
  Reply reply{{encodeSignOnEResp(result, options_.eventVector, options_.serverTimeoutSeconds)}};
  // A refused enhanced sign-on ends the client's sign-on before SignOnResp.
  if (result != layouts::enhancedAccepted) {
    state_ = State::refused;
    return reply;
  }
  finishSignOn(reply);
  return reply;
}

// Sends SignOnResp and moves on: to the challenge when the server
// authenticates, else straight to signed on (with AuthResult, except in an
// open-registration session, which reads none).
void Session::finishSignOn(Reply &reply) {
  SignOnSettings settings = options_.signOn;
  Bytes text = toServerCodeSet(codeSet(), settings.text);
  settings.text.assign(text.begin(), text.end());
  reply.verbs.push_back(encodeSignOnResp(settings, result_, registrationOpenSent_, options_.authentication));
  if (!acceptedResult(result_)) {
    state_ = State::refused;
    return;
  }
  if (sessionKind_ == layouts::sessionKindOpenRegistration) {
    state_ = State::signedOn;
  } else if (options_.authentication) {
    state_ = State::awaitingChallenge;
  } else {
    reply.verbs.push_back(encodeAuthResult(now(), layouts::authenticationAccepted));
    state_ = State::signedOn;
    appendAdminStream(reply);
  }
}

Reply Session::signOnAuth(const Verb &verb, const VerbEffects &effects) {
  Bytes data;
  std::string error;
  if (!decodeSignOnAuth(verb.bytes, data, error)) return violation(error);
  if (state_ == State::awaitingChallenge) {
    if (data.size() != 16) return violation("the client's first SignOnAuth does not carry 16 bytes");
    return challenge(data, effects);
  }
  if (state_ == State::awaitingAnswer) {
    if (data.size() != 8) return violation("the client's second SignOnAuth does not carry 8 bytes");
    return clientAnswer(data, effects);
  }
  return violation("SignOnAuth out of sequence");
}

// The client sent E_K(R1 R2) under its password's key K. The server decrypts
// with its own K, keeps R1 as the session key and proves its knowledge of
// the password by returning R2, followed by a value of its own, under R1.
Reply Session::challenge(const Bytes &data, const VerbEffects &effects) {
  std::optional<Node> node = accounts().find(node_);
  DesBlock key = randomBlock();  // an unknown node has no password to match
  if (node && !node->password.empty()) {
    std::string password = effects.wrongPassword ? node->password + "X" : node->password;
    // The client takes the key of the password in the server's code set.
    key = passwordKey(toServerCodeSet(codeSet(), password));
  }
  Bytes plain = desCipher(CipherMode::decrypt, key, signOnChainingValue(), data);
  sessionKey_ = blockAt(plain, 0);
  serverValue_ = randomBlock();
  Bytes proof(plain.begin() + 8, plain.end());
  if (effects.badProof) proof[7] ^= 0x01;
  proof.insert(proof.end(), serverValue_.begin(), serverValue_.end());
  Bytes sent = desCipher(CipherMode::encrypt, sessionKey_, signOnChainingValue(), proof);
  OPENSSL_cleanse(plain.data(), plain.size());
  OPENSSL_cleanse(proof.data(), proof.size());
  OPENSSL_cleanse(key.data(), key.size());
  state_ = State::awaitingAnswer;
  return Reply{{encodeSignOnAuth(sent)}};
}

// The client answers with the server's value encrypted under R1: only a
// client that could decrypt R1, and so knows the password, gets it right.
Reply Session::clientAnswer(const Bytes &data, const VerbEffects &effects) {
  Bytes value = desCipher(CipherMode::decrypt, sessionKey_, signOnChainingValue(), data);
  bool proven = std::equal(value.begin(), value.end(), serverValue_.begin());
  uint8_t result = proven ? layouts::authenticationAccepted : layouts::authenticationRejected;
  if (effects.answer) result = *effects.answer;
  Reply reply{{encodeAuthResult(now(), result)}};
  if (result == layouts::authenticationAccepted) {
    state_ = State::signedOn;
    encrypted_ = true;
    appendAdminStream(reply);
  } else {
    state_ = State::refused;
  }
  return reply;
}

Reply Session::beginTransaction(const Verb &verb) {
  std::string error;
  uint32_t high = 0, low = 0;
  bool decoded = verb.code == verbBeginTxn ? decodeHeaderOnly(verb.bytes, error)
                                           : decodeBeginTxnEnhanced(verb.bytes, high, low, error);
  if (!decoded) return violation(error);
  if (state_ != State::signedOn) return violation("BeginTxn before the sign-on completed");
  if (transaction_) return violation("BeginTxn inside an open transaction");
  transaction_ = Transaction();
  transaction_->expectedBytes = (static_cast<uint64_t>(high) << 32) | low;
  transaction_->dataMark = store_.dataSize();
  return {};
}

Reply Session::endTransaction(const Verb &verb, const VerbEffects &effects) {
  uint8_t vote = 0, reason = 0;
  std::string error;
  if (!decodeVote(verb.bytes, vote, reason, error)) return violation("EndTxn: " + error);
  if (!transaction_) return violation("EndTxn outside a transaction");
  // The server's own abort comes first; then the client's vote; then
  // whatever the work verbs or the commit itself refuse. Nothing is applied
  // before the commit EndTxn is on its way: a connection cut before then
  // leaves the store as it was.
  std::optional<uint8_t> abort;
  if (effects.abortReason) abort = *effects.abortReason;
  else if (vote != layouts::voteCommit) abort = reason;  // the client's own reason, 0 included
  else if (transaction_->failure != 0) abort = transaction_->failure;
  if (!abort) {
    if (uint8_t failure = policies_.checkRuleChanges(node_, transaction_->ruleChanges); failure != 0) abort = failure;
  }
  if (!abort) {
    uint8_t failure = store_.prepare(node_, std::move(transaction_->work), now(), transaction_->journal);
    if (failure != 0) abort = failure;
  }
  if (!abort) {
    if (uint8_t failure = applyFileSpaceWork(); failure != 0) abort = failure;
  }
  if (!abort) {
    if (uint8_t failure = accounts().commit(transaction_->changes); failure != 0) abort = failure;
  }
  if (abort) {
    store_.settle(false);
    discardTransaction();
    return Reply{{encodeEndTxn(layouts::voteAbort, *abort)}};
  }
  policies_.applyRuleChanges(node_, transaction_->ruleChanges);
  // The store keeps the changes once the commit answer is sent; a send that
  // fails takes them back with the transaction's data.
  uint64_t dataMark = transaction_->dataMark;
  transaction_.reset();
  Reply reply{{encodeEndTxn(layouts::voteCommit, 0)}};
  reply.afterSend = [this, dataMark](bool sent) {
    store_.settle(sent);
    if (!sent) store_.discardDataAfter(dataMark);
  };
  return reply;
}

// A password as sent: in an encrypted session DES-CBC under the session key
// from the sign-on chaining value, each field on its own.
std::string Session::passwordText(const Bytes &sent) const {
  Bytes plain = encrypted_ ? desCipher(CipherMode::decrypt, sessionKey_, signOnChainingValue(), sent) : sent;
  return std::string(plain.begin(), plain.end());
}

Reply Session::passwordChange(const Verb &verb) {
  PasswordChangeRequest request;
  std::string error;
  if (!decodeVerUpd(verb.bytes, request, error)) return violation(error);
  if (!transaction_) return violation("VerUpd outside a transaction");
  PendingChange change;
  change.kind = PendingChange::Kind::password;
  change.node = node_;
  change.oldPassword = passwordText(request.oldPassword);
  change.newPassword = passwordText(request.newPassword);
  if (!passwordInBounds(change.oldPassword) || !passwordInBounds(change.newPassword)) {
    if (transaction_->failure == 0) transaction_->failure = layouts::reasonPasswordOutOfBounds;
  } else {
    transaction_->changes.push_back(change);
  }
  return {};
}

Reply Session::registration(const Verb &verb) {
  RegistrationRequest request;
  std::string error;
  if (!decodeOpenReg(verb.bytes, request, error)) return violation(error);
  if (!transaction_) return violation("OpenReg outside a transaction");
  PendingChange change;
  change.kind = PendingChange::Kind::registration;
  change.node = node_;
  change.newPassword = fromServerCodeSet(codeSet(), request.password);
  change.contact = fromServerCodeSet(codeSet(), Bytes(request.contact.begin(), request.contact.end()));
  if (!passwordInBounds(change.newPassword) || change.contact.size() > layouts::contactMaximum) {
    if (transaction_->failure == 0) transaction_->failure = layouts::reasonPasswordOutOfBounds;
  } else {
    transaction_->changes.push_back(change);
  }
  return {};
}

Reply Session::confirm(const Verb &verb, const VerbEffects &effects) {
  std::string error;
  if (!decodeHeaderOnly(verb.bytes, error)) return violation("Confirm: " + error);
  return Reply{{encodeConfirmResp(effects.answer.value_or(layouts::confirmYes))}};
}

// Answers of the client in a server-driven stream need no reply; the
// transcript keeps them.
Reply Session::acceptClientAnswer(const Verb &verb, size_t length) {
  if (verb.bytes.size() != length) return violation("a client answer of the wrong length");
  return {};
}

// ---- Scheduling ------------------------------------------------------------------

// The node a scheduling verb names, upper-cased; empty when it is not the
// node signed on.
std::string Session::schedulingNode(const std::string &sent) const {
  std::string node = upperCased(sent);
  return node_.empty() || node == node_ ? node : std::string();
}

Reply Session::queryPending(const Verb &verb, const VerbEffects &effects) {
  PendingQuery query;
  std::string error;
  if (!decodeQryPending(verb.bytes, query, error)) return violation(error);
  if (state_ != State::signedOn || schedules_ == nullptr) return violation("CSQryPending before the sign-on");
  std::string node = schedulingNode(query.node);
  if (node.empty()) return violation("CSQryPending for another node than the one signed on");
  int64_t when = clock();
  std::optional<Schedule> schedule = schedules_->pending(node, when);
  std::optional<uint32_t> minutes;
  if (schedule) minutes = schedules_->minutesAtQuery(*schedule, when);
  Reply reply{{encodeQryPendResp(schedule, options_.schedulingDefaults, when, minutes)}};
  if (query.prompted)
    reply.contact = ContactRequest{query.address, query.port, effects.contactNode.value_or(node),
                                   effects.contactFrom.value_or(""), effects.contactVerb};
  return reply;
}

// ConfirmResp yes while the schedule's window is open (or yet to open),
// no once it has passed or for a schedule the node does not have; a
// confirmed start or result is recorded.
Reply Session::confirmSchedule(const ScheduleNotice &notice, ScheduleReport::Kind kind, const VerbEffects &effects) {
  std::string node = schedulingNode(notice.node);
  if (node.empty()) return violation("a schedule report for another node than the one signed on");
  std::string name = upperCased(notice.name);
  std::optional<Schedule> schedule = schedules_->find(node, name);
  bool open = schedule && !windowPassed(*schedule, clock());
  uint8_t answer = effects.answer.value_or(open ? layouts::confirmYes : layouts::confirmNo);
  if (answer == layouts::confirmYes) schedules_->report({kind, node, name, notice.success, notice.result});
  return Reply{{encodeConfirmResp(answer)}};
}

Reply Session::startOperation(const Verb &verb, const VerbEffects &effects) {
  ScheduleNotice notice;
  std::string error;
  if (!decodeStartOp(verb.bytes, notice, error)) return violation(error);
  if (state_ != State::signedOn || schedules_ == nullptr) return violation("CSStartOp before the sign-on");
  return confirmSchedule(notice, ScheduleReport::Kind::started, effects);
}

Reply Session::operationResults(const Verb &verb, const VerbEffects &effects) {
  ScheduleNotice notice;
  std::string error;
  if (!decodeResults(verb.bytes, notice, error)) return violation(error);
  if (state_ != State::signedOn || schedules_ == nullptr) return violation("CSResults before the sign-on");
  return confirmSchedule(notice, ScheduleReport::Kind::result, effects);
}

// Every schedule of the node, then EndTxn, which also ends the transaction
// the client opened for the listing.
Reply Session::querySchedules(const Verb &verb) {
  std::string sent;
  std::string error;
  if (!decodeQrySchedules(verb.bytes, sent, error)) return violation(error);
  if (state_ != State::signedOn || schedules_ == nullptr) return violation("CSQrySchedules before the sign-on");
  if (!transaction_) return violation("CSQrySchedules outside a transaction");
  std::string node = schedulingNode(sent);
  if (node.empty()) return violation("CSQrySchedules for another node than the one signed on");
  transaction_.reset();
  Reply reply;
  for (const Schedule &schedule : schedules_->forNode(node)) reply.verbs.push_back(encodeQrySchedResp(schedule));
  reply.verbs.push_back(encodeEndTxn(layouts::voteAbort, layouts::reasonListComplete));
  return reply;
}

}  // namespace peer

namespace peer {

void Session::discardTransaction() {
  if (!transaction_) return;
  store_.discardDataAfter(transaction_->dataMark);
  transaction_.reset();
}

void Session::failTransaction(uint8_t reason) {
  if (transaction_->failure == 0) transaction_->failure = reason;
  transaction_->takesData = false;
}

// Large buffers hold when the server offers them and the client asked for
// them at sign-on; without a sign-on dialogue the server's offer decides.
bool Session::largeBuffersAgreed() const {
  if (!hasFunction(options_.identity.functionMap, layouts::functionLargeBuffers)) return false;
  return !options_.signOnRequired || hasFunction(clientMap_, layouts::clientFunctionLargeBuffers);
}

// Whether the insert's copy group (in the node's policy set) stores to a
// destination that is offline.
bool Session::destinationOffline(const StagedWork &work) const {
  if (options_.offlineDestinations.empty()) return false;
  std::optional<PolicySet> set = policies_.policySet(node_);
  if (!set) return false;
  bool archive = work.kind == StagedWork::Kind::archiveInsert;
  for (const ManagementClass &mc : set->classes)
    for (const CopyGroup &group : archive ? mc.archiveGroups : mc.backupGroups)
      if (group.id == work.copyGroup) return options_.offlineDestinations.count(group.destination) != 0;
  return false;
}

Reply Session::workVerb(const Verb &verb) {
  StagedWork work;
  std::string error;
  if (!decodeWorkVerb(verb, codeSet(), work, error)) return violation(error);
  if (state_ != State::signedOn) return violation("a work verb before the sign-on completed");
  if (!transaction_) return violation("a work verb outside a transaction");
  if (transaction_->failure != 0) return {};
  if (transaction_->work.size() >= options_.signOn.maximumTransactionObjects) {
    failTransaction(layouts::reasonTooManyObjects);
    return {};
  }
  // Deleting archive copies needs the archive-delete right SignOnResp gave.
  if (work.kind == StagedWork::Kind::archiveDelete && options_.signOn.archiveDelete != 1) {
    failTransaction(layouts::reasonDeleteNotAllowed);
    return {};
  }
  if (uint8_t reason = store_.check(node_, work); reason != 0) {
    failTransaction(reason);
    return {};
  }
  bool insert = work.kind == StagedWork::Kind::backupInsert || work.kind == StagedWork::Kind::archiveInsert;
  if (insert && destinationOffline(work)) {
    if (work.mountWait != layouts::mountWaitServerWaits) {
      failTransaction(layouts::reasonMountNeeded);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.mountDelayMilliseconds));
  }
  // The item before is complete now (its data came before this verb): its
  // journal entry is built while the client still sends.
  if (!transaction_->work.empty()) transaction_->journal.add(transaction_->work.back());
  transaction_->work.push_back(std::move(work));
  transaction_->takesData = insert;
  return {};
}

Reply Session::dataVerb(const Verb &verb) {
  const unsigned char *data = nullptr;
  size_t length = 0;
  std::string error;
  if (!decodeDataVerb(verb, data, length, error)) return violation(error);
  if (!transaction_) return violation("a data verb outside a transaction");
  if (transaction_->failure != 0) return {};
  if (!transaction_->takesData) {
    failTransaction(layouts::reasonDataWithoutObject);
    return {};
  }
  bool extended = verb.code == verbExtendedData;
  size_t maximum = extended ? layouts::extendedDataMaximum : layouts::dataVerbMaximum;
  if ((extended && !largeBuffersAgreed()) || length > maximum) {
    failTransaction(layouts::reasonDataNotAgreed);
    return {};
  }
  StagedWork &object = transaction_->work.back();
  if (!store_.appendData(data, length, object.data)) failTransaction(layouts::reasonStoreWriteFailed);
  return {};
}

}  // namespace peer
