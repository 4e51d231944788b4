#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "bigendian.h"
#include <thread>

#include "layouts.h"
#include "peersession.h"

namespace peer {

// One client connection: reads verbs, counts them for the fault rules,
// lets the session answer and records both directions.
class Server::Connection {
 public:
  Connection(Server &server, int descriptor)
      : server_(server), descriptor_(descriptor), reader_(server.options_.maximumVerbLength),
        counts_(server.options_.faults.size(), 0),
        session_(server.options_, server.nodes_, server.store_, &server.schedules_, &server.policies_) {
    session_.setAdministration(&server.administrators_, &server.adminLog_);
  }

  void run();

 private:
  enum class Outcome { goOn, end, reset };

  Outcome handle(const Verb &verb);
  std::vector<const FaultRule *> firedRules(uint32_t code);
  static std::vector<Bytes> shaped(const std::vector<const FaultRule *> &fired, std::vector<Bytes> answers);
  bool sendBytes(const Bytes &bytes);
  bool sendAnswers(const std::vector<Bytes> &answers);
  bool sendRaw(const Bytes &bytes);
  void awaitSendQueueEmpty();
  void finish(Outcome outcome);
  void makeContact(ContactRequest request);

  Server &server_;
  int descriptor_;
  VerbReader reader_;
  std::vector<unsigned> counts_;  // received verbs matching each rule
  Session session_;
  std::optional<unsigned> cutCountdown_;  // stream verbs still sent before a cut
  uint32_t cutStream_ = 0;                 // the request whose stream is counted
  int lowWater_ = 1;                       // the socket's SO_RCVLOWAT
  int queuedBelowMark_ = 0;                // bytes seen waiting under the mark
  void awaitWholeVerb();
  bool stillArriving();
};

// Bytes the socket gathers before it wakes the connection: what the verb
// being received still lacks, up to a bound the default receive buffer
// holds twice over (a larger mark would make the kernel clamp the window).
// A large Data verb then wakes the stand-in once, not at every segment,
// and the client's sends wake nobody in between. The end of the stream
// wakes it whatever the mark.
constexpr size_t LOW_WATER_BOUND = 64 * 1024;

void Server::Connection::awaitWholeVerb() {
  size_t missing = reader_.missing();
  int wanted = static_cast<int>(missing < LOW_WATER_BOUND ? missing : LOW_WATER_BOUND);
  if (wanted == lowWater_) return;
  if (::setsockopt(descriptor_, SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted) == 0) lowWater_ = wanted;
}

// Whether bytes arrived under the low-water mark since the last look: a
// client on a slow line that is still sending its verb is not idle.
bool Server::Connection::stillArriving() {
  int queued = 0;
  if (lowWater_ <= 1 || ::ioctl(descriptor_, SIOCINQ, &queued) != 0 || queued <= queuedBelowMark_) return false;
  queuedBelowMark_ = queued;
  return true;
}

void Server::Connection::run() {
  // Large reads: the stand-in must never be the slow side of a transfer.
  // They land in the reader itself, and one verb, its buffer kept from
  // verb to verb, takes each verb out.
  constexpr size_t receiveSize = 256 * 1024;
  Verb verb;
  Outcome outcome = Outcome::goOn;
  // A session silent for longer than the server's communication time-out
  // is dropped, as a real server drops it.
  uint32_t idle = server_.options_.serverTimeoutSeconds;
  int timeout = idle == 0 || idle > 86400 ? -1 : static_cast<int>(idle * 1000);
  while (outcome == Outcome::goOn) {
    if (!server_.waitReadable(descriptor_, timeout)) {
      pollfd stop = {server_.stopPipe_[0], POLLIN, 0};
      bool timedOut = timeout >= 0 && ::poll(&stop, 1, 0) == 0;
      if (timedOut && stillArriving()) continue;
      if (timedOut) server_.transcript_.note("session idle past the time-out; dropped");
      break;
    }
    ssize_t received = ::recv(descriptor_, reader_.space(receiveSize), receiveSize, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    queuedBelowMark_ = 0;
    reader_.received(static_cast<size_t>(received));
    FrameStatus status = FrameStatus::incomplete;
    while (outcome == Outcome::goOn && (status = reader_.next(verb)) == FrameStatus::verb)
      outcome = handle(verb);
    // A stream that is not made of verbs cannot be followed any further.
    if (outcome == Outcome::goOn && status == FrameStatus::error) outcome = Outcome::end;
    if (outcome == Outcome::goOn) awaitWholeVerb();
  }
  finish(outcome);
}

// The rules that fire at this verb, in the order they were given.
std::vector<const FaultRule *> Server::Connection::firedRules(uint32_t code) {
  std::vector<const FaultRule *> fired;
  const std::vector<FaultRule> &faults = server_.options_.faults;
  if (server_.sharedCounts_.size() != faults.size()) server_.sharedCounts_.assign(faults.size(), 0);
  for (size_t i = 0; i < faults.size(); ++i) {
    if (!faults[i].matches(code)) continue;
    unsigned &count = faults[i].acrossConnections ? server_.sharedCounts_[i] : counts_[i];
    if (++count == faults[i].ordinal) fired.push_back(&faults[i]);
  }
  return fired;
}

// The answers as the rules that change bytes on the wire make them.
std::vector<Bytes> Server::Connection::shaped(const std::vector<const FaultRule *> &fired,
                                              std::vector<Bytes> answers) {
  for (const FaultRule *rule : fired) {
    Bytes first = answers.empty() ? Bytes() : answers.front();
    switch (rule->action) {
      case FaultAction::badMark:
        if (answers.empty()) answers.emplace_back();
        answers.front() = withBadMark(first);
        break;
      case FaultAction::tooLong: answers = {withLengthTooLong(first, rule->announcedLength)}; break;
      case FaultAction::sendVerb: answers = {rule->rawVerb}; break;
      default: break;
    }
  }
  return answers;
}

Server::Connection::Outcome Server::Connection::handle(const Verb &verb) {
  server_.transcript_.record(Direction::received, verb.code, verb.bytes);
  std::vector<const FaultRule *> fired = firedRules(verb.code);
  VerbEffects effects;
  for (const FaultRule *rule : fired) {
    switch (rule->action) {
      case FaultAction::close: return Outcome::end;
      case FaultAction::reset: return Outcome::reset;
      case FaultAction::delay:
        std::this_thread::sleep_for(std::chrono::milliseconds(rule->delayMilliseconds));
        break;
      case FaultAction::answer: effects.answer = rule->value; break;
      case FaultAction::abort: effects.abortReason = rule->value; break;
      case FaultAction::expired: effects.expired = true; break;
      case FaultAction::unknownNode:
        effects.unknownNode = true;
        if (rule->registrationOpen) effects.registrationOpen = rule->registrationOpen;
        break;
      case FaultAction::wrongPassword: effects.wrongPassword = true; break;
      case FaultAction::badProof: effects.badProof = true; break;
      case FaultAction::contactNode: effects.contactNode = rule->text; break;
      case FaultAction::contactFrom: effects.contactFrom = rule->text; break;
      case FaultAction::contactSend: effects.contactVerb = rule->rawVerb; break;
      case FaultAction::oldAttributes: effects.oldAttributes = true; break;
      case FaultAction::pairPastVerb: effects.pairPastVerb = true; break;
      case FaultAction::doubleAnswer: effects.doubleAnswer = true; break;
      case FaultAction::splitData: effects.dataSplit = rule->splitSize; break;
      case FaultAction::cutData:
        cutCountdown_ = rule->cutAfter;
        cutStream_ = verb.code;
        break;
      default: break;
    }
  }
  // A rule that sends chosen bytes answers the verb on its own: the session
  // never sees it, so a test can script any reply in any state.
  for (const FaultRule *rule : fired)
    if (rule->action == FaultAction::sendVerb)
      return sendBytes(rule->rawVerb) ? Outcome::goOn : Outcome::end;
  Reply reply = session_.handle(verb, effects);
  if (!reply.violation.empty()) {
    server_.noteViolation(reply.violation);
    return Outcome::end;
  }
  bool sent = true;
  // A no-query stream goes on in the answers to the client's answers.
  bool streamed = verb.code == cutStream_ || (cutStream_ == layouts::verbNoQueryRestore &&
                                              (session_.inNoQueryStream() || verb.code == verbEndTxnResp ||
                                               verb.code == verbConfirmRespNum || verb.code == verbMediaMountResp));
  std::vector<Bytes> answers = shaped(fired, std::move(reply.verbs));
  if (cutCountdown_ && streamed) {
    // The connection is cut after a chosen answer: each goes on its own.
    size_t sentVerbs = 0;
    for (const Bytes &answer : answers) {
      if (*cutCountdown_ == 0) {
        awaitSendQueueEmpty();
        session_.noQueryCut(sentVerbs);
        // The reply did not all go out: what waits on its sending (a
        // commit) is taken back, as after a send that fails.
        if (reply.afterSend) reply.afterSend(false);
        return Outcome::reset;
      }
      --*cutCountdown_;
      if (!answer.empty() && !(sent = sendBytes(answer))) break;
      ++sentVerbs;
    }
  } else {
    sent = sendAnswers(answers);
  }
  if (reply.afterSend) reply.afterSend(sent);
  if (!sent) return Outcome::end;
  if (reply.contact) makeContact(*reply.contact);
  // SignOff ends the session whatever a rule sent in answer.
  return reply.end ? Outcome::end : Outcome::goOn;
}

// Waits (a second at most) until the client has every byte sent so far, so
// that a reset discards nothing already sent.
void Server::Connection::awaitSendQueueEmpty() {
  for (int wait = 0; wait < 1000; ++wait) {
    int queued = 0;
    if (::ioctl(descriptor_, SIOCOUTQ, &queued) != 0 || queued == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Each answer is in the transcript before it is sent: a client that has
// read it never finds the transcript without it.
bool Server::Connection::sendBytes(const Bytes &bytes) {
  server_.transcript_.record(Direction::sent, headerCode(bytes), bytes);
  return sendRaw(bytes);
}

// The answers to one verb in as few writes as their size allows: a list of
// many small answers (a query's inventory) would otherwise cost a write and
// a segment each. The bytes on the wire are the same.
bool Server::Connection::sendAnswers(const std::vector<Bytes> &answers) {
  constexpr size_t gatherLimit = 64 * 1024;
  Bytes gathered;
  size_t first = 0;  // the first answer gathered and not yet sent
  auto flush = [&](size_t end) {
    for (size_t j = first; j < end; ++j)
      if (!answers[j].empty()) server_.transcript_.record(Direction::sent, headerCode(answers[j]), answers[j]);
    if (!gathered.empty() && !sendRaw(gathered)) return false;
    gathered.clear();
    first = end;
    return true;
  };
  for (size_t i = 0; i < answers.size(); ++i) {
    if (!gathered.empty() && gathered.size() + answers[i].size() > gatherLimit && !flush(i)) return false;
    gathered.insert(gathered.end(), answers[i].begin(), answers[i].end());
  }
  return flush(answers.size());
}

bool Server::Connection::sendRaw(const Bytes &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = ::send(descriptor_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(sent);
  }
  return true;
}

// A contact without an address goes to where this connection comes from.
void Server::Connection::makeContact(ContactRequest request) {
  if (request.address.empty()) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char text[INET_ADDRSTRLEN] = "";
    if (::getpeername(descriptor_, reinterpret_cast<sockaddr *>(&peer), &length) == 0)
      ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    request.address = text;
  }
  server_.contacts_.contact(request);
}

void Server::Connection::finish(Outcome outcome) {
  if (outcome == Outcome::reset) {
    // Linger zero: close discards what is unsent and answers with a reset.
    struct linger immediate = {1, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
  }
  ::close(descriptor_);
}

Server::Server(ServerOptions options)
    : options_(std::move(options)), nodes_(options_.nodes, options_.openRegistration),
      administrators_(options_.administrators, false),
      schedules_(options_.schedules),
      policies_(options_.nodePolicies),
      store_(options_.storeDirectory) {
  transcript_.setEnabled(options_.transcriptEnabled);
}

void Server::noteViolation(const std::string &what) {
  std::fprintf(stderr, "kvopeer: protocol violation: %s\n", what.c_str());
  transcript_.note("connection ended: " + what);
  std::lock_guard<std::mutex> lock(violationsMutex_);
  violations_.push_back(what);
}

std::vector<std::string> Server::violations() const {
  std::lock_guard<std::mutex> lock(violationsMutex_);
  return violations_;
}

Server::~Server() {
  stop();
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  for (int descriptor : stopPipe_)
    if (descriptor >= 0) ::close(descriptor);
}

int Server::start() {
  std::string error;
  if (int rc = store_.open(error); rc != 0) {
    std::fprintf(stderr, "kvopeer: %s\n", error.c_str());
    return rc;
  }
  if (int rc = applyStoreSettings(); rc != 0) return rc;
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return errno;
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(options_.port);
  if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return errno;
  if (::listen(listener_, 8) != 0) return errno;
  socklen_t length = sizeof address;
  if (::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) return errno;
  port_ = ntohs(address.sin_port);
  return 0;
}

void Server::stop() {
  if (stopPipe_[1] >= 0) {
    char byte = 0;
    ssize_t ignored = ::write(stopPipe_[1], &byte, 1);
    (void)ignored;
  }
}

// Waits until descriptor has input; false once stop() was called.
bool Server::waitReadable(int descriptor, int timeoutMilliseconds) {
  pollfd waits[2] = {{descriptor, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  for (;;) {
    int ready = ::poll(waits, 2, timeoutMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0 || waits[1].revents != 0) return false;
    if (waits[0].revents != 0) return true;
  }
}

bool Server::awaitConnectionsServed(unsigned count, int timeoutMilliseconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (connectionsServed_ < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Server::serve(int descriptor) {
  Connection(*this, descriptor).run();
  // The count goes up only once the transcript file holds the connection.
  if (!options_.transcriptPath.empty()) {
    if (int rc = transcript_.writeTo(options_.transcriptPath); rc != 0)
      std::fprintf(stderr, "kvopeer: cannot write the transcript %s: %s\n",
                   options_.transcriptPath.c_str(), std::strerror(rc));
  }
  ++connectionsServed_;
}

void Server::run() {
  while (waitReadable(listener_)) {
    int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor < 0) continue;
    // Replies go out verb by verb: with Nagle's algorithm on, a reply's
    // last verb waits for the client's delayed ACK on every round trip.
    int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    serve(descriptor);
  }
}

// File spaces and known policy ids given before the start. A node's policy
// set gives the ids its inserts may name; ids given on their own override
// them.
int Server::applyStoreSettings() {
  for (const FileSpaceSetting &space : options_.fileSpaces) {
    std::string node = upperCased(space.node);
    uint32_t id = store_.addFileSpace(node, space.name);
    FileSpaceUpdate update;
    if (!space.type.empty()) {
      update.mask |= fileSpaceUpdateType;
      update.type = space.type;
    }
    if (space.lastBackup) update.mask |= fileSpaceUpdateStart | fileSpaceUpdateComplete;
    if (update.mask != 0) store_.updateFileSpace(node, id, update, space.lastBackup.value_or(WireDate{}));
  }
  for (const auto &[node, policy] : options_.nodePolicies) {
    KnownPolicyIds known;
    for (const ClassIds &ids : policies_.classIds(node)) {
      known.managementClasses.insert(ids.classId);
      for (uint32_t group : {ids.backupGroupId, ids.archiveGroupId})
        if (group != 0) known.copyGroups.insert(group);
    }
    store_.setKnownPolicyIds(upperCased(node), known);
  }
  for (const auto &[node, ids] : options_.knownPolicyIds) store_.setKnownPolicyIds(upperCased(node), ids);
  for (const RestartableSetting &setting : options_.restartables) addRestartable(setting);
  for (const RestoreFailureSetting &failure : options_.restoreFailures)
    store_.setRestoreFailure(failure.pattern, failure.reason);
  for (const StoredObjectSetting &object : options_.storedObjects)
    if (addStoredObject(object) != 0) return EINVAL;
  return 0;
}

Bytes storedObjectAttributes(uint8_t platform, uint64_t size) {
  constexpr size_t fixedPart = 20, dependentPart = 77;
  Bytes block(fixedPart + dependentPart, 0);
  block[0] = 6;
  block[1] = 6;
  block[2] = fixedPart;
  block[4] = dependentPart;
  block[5] = platform;
  block[7] = 1;  // the 77-byte dependent layout
  SetFour(block.data() + 8, static_cast<uint32_t>(size >> 32));
  SetFour(block.data() + 12, static_cast<uint32_t>(size));
  block[17] = 1;  // a file
  block[fixedPart] = 2;  // the dependent part's level
  return block;
}

uint8_t Server::addStoredObject(const StoredObjectSetting &setting) {
  std::string node = upperCased(setting.node);
  StagedWork work;
  work.kind = setting.archive ? StagedWork::Kind::archiveInsert : StagedWork::Kind::backupInsert;
  work.name.fileSpace = store_.addFileSpace(node, setting.fileSpace);
  work.name.high = setting.high;
  work.name.low = setting.low;
  work.name.type = 1;
  work.attributes = storedObjectAttributes(setting.platform, setting.size);
  work.managementClass = setting.managementClass;
  work.description = setting.description;
  if (setting.count == 0) return store_.commit(node, {work}, setting.inserted);
  std::vector<StagedWork> works(setting.count, work);
  char number[16];
  for (uint32_t i = 0; i < setting.count; ++i) {
    std::snprintf(number, sizeof number, "%07u", static_cast<unsigned>(i + 1));
    works[i].name.low = setting.low + number;
  }
  return store_.commit(node, works, setting.inserted);
}

uint32_t Server::addRestartable(const RestartableSetting &setting) {
  std::string node = upperCased(setting.node);
  uint32_t fileSpace = store_.addFileSpace(node, setting.fileSpace);
  int64_t when = std::atomic_ref<int64_t>(options_.fixedTime).load();
  WireDate started = wireDate(when != 0 ? when : static_cast<int64_t>(::time(nullptr)));
  return store_.addRestartable(configuredRestartable(node, fileSpace, setting.source, setting.destination, started));
}

// Returns once the thread runs its own code: a test process that forks
// right after the start must not fork while the new thread is still being
// set up (inside the allocator or the sanitizer's thread registry), or the
// child would find their locks taken for ever.
void Server::runInBackground() {
  std::atomic<bool> started{false};
  thread_ = std::thread([this, &started] {
    // The last touch of the caller's flag.
    started.store(true);
    run();
  });
  while (!started.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void Server::setClock(int64_t seconds) { std::atomic_ref<int64_t>(options_.fixedTime).store(seconds); }

}  // namespace peer
