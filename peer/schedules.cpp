/*
 * Answers a client scheduler's questions about what a node is to run, turns its verbs into structs
 * and back, and opens connections to the client's own listener. The decode functions check a
 * verb's length and texts before filling a struct, and the encode functions build replies from a
 * schedule, where one is found. ScheduleBook holds the schedules, reports and query counts behind
 * one mutex and hands out copies, so results stay valid after the lock is gone. ContactMaker runs
 * a thread for each contact, which connects, sends one verb, reads until the client closes or the
 * wait ends, and then stores the outcome.
 */
#include "schedules.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "bigendian.h"
#include "layouts.h"
#include "nodes.h"
#include "verbs.h"

namespace peer {

namespace {

// Each size runs to the end of the last fixed field, so it must change along with the offsets used
// below. In the pending response the mode sits at 45 and takes 4 bytes, giving 49; in the listing
// response the date sits at 54 and takes 7, giving 61.
constexpr size_t pendingQueryFixed = 20;
constexpr size_t pendResponseFixed = 49;
constexpr size_t startOpFixed = 19;
constexpr size_t resultsFixed = 25;
constexpr size_t querySchedulesFixed = 8;
constexpr size_t schedResponseFixed = 61;
constexpr size_t contactFixed = 8;
// How long a contact waits for the client to end the inbound connection.
constexpr int contactWaitMilliseconds = 5000;

// The wire form of when at offset of a verb under construction.
void putDate(VerbBuilder &verb, size_t offset, int64_t when) {
  WireDate wire = wireDate(when);
  std::copy(wire.begin(), wire.end(), verb.at(offset));
}

// Rounds up, so a window that is still ahead never reads as 0: 1 second gives 1 minute and 61
// seconds give 2. A start that has been reached gives 0, which also keeps the difference from
// going negative before the unsigned cast.
uint32_t minutesUntil(int64_t start, int64_t now) {
  return start <= now ? 0 : static_cast<uint32_t>((start - now + 59) / 60);
}

// Shared by the start and result verbs, whose first 19 bytes have the same layout. The fields go
// into a local first, so a failure leaves notice as it was, and success resets its success and
// result members to their defaults.
bool decodeNotice(const Bytes &verb, size_t fixedSize, const char *name, ScheduleNotice &notice,
                  std::string &error) {
  if (!fixedPartPresent(verb, fixedSize, name, error)) return false;
  ScheduleNotice decoded;
  if (!readText(verb, 4, fixedSize, decoded.node) || !readText(verb, 8, fixedSize, decoded.name))
    return failWith(error, std::string(name) + " text outside the verb");
  // The date is kept as the 7 raw bytes 12 to 18, so fixedSize must be at least 19.
  decoded.date.assign(verb.begin() + 12, verb.begin() + 19);
  notice = decoded;
  return true;
}

// A connection to address:port from fromAddress (any when empty); -1 when it
// cannot be made.
int connectTo(const std::string &address, const std::string &port, const std::string &fromAddress) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  char *end = nullptr;
  unsigned long number = std::strtoul(port.c_str(), &end, 10);
  // Text that is not a number stops strtoul early or yields 0, and a number too big for it comes
  // back as its maximum, so these tests catch them all before the cast to 16 bits.
  if (port.empty() || *end != '\0' || number == 0 || number > 65535) return -1;
  target.sin_port = htons(static_cast<uint16_t>(number));
  // inet_pton takes dotted IPv4 text only; a host name is not looked up and ends in -1.
  if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return -1;
  int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -1;
  if (!fromAddress.empty()) {
    // The local port stays 0, which lets the system pick a free one.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr) != 1 ||
        ::bind(descriptor, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
      ::close(descriptor);
      return -1;
    }
  }
  if (::connect(descriptor, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

bool sendAll(int descriptor, const Bytes &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the process. A send may take only part of the bytes, hence the loop.
    ssize_t sent = ::send(descriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Reads what the client sends until it ends the connection or the wait runs
// out; true when it ended the connection.
bool readUntilClosed(int descriptor, Bytes &received) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(contactWaitMilliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wait = {descriptor, POLLIN, 0};
    // Short waits of 50 ms bring the loop back to the deadline check even when the client sends
    // nothing.
    if (::poll(&wait, 1, 50) <= 0) continue;
    unsigned char buffer[512];
    ssize_t count = ::recv(descriptor, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    // A receive error, such as a reset, counts as the client's ending just as an orderly close
    // does.
    if (count <= 0) return true;
    received.insert(received.end(), buffer, buffer + count);
  }
  return false;
}

}  // namespace

// ---- ScheduleBook ------------------------------------------------------------------

ScheduleBook::ScheduleBook(std::vector<Schedule> schedules) : schedules_(std::move(schedules)) {
  // The lookups compare names exactly, so callers must pass node and schedule names in upper case
  // too.
  for (Schedule &schedule : schedules_) {
    schedule.node = upperCased(schedule.node);
    schedule.name = upperCased(schedule.name);
  }
}

// The end is exclusive: a 60-minute window starting at 1000 is still open at 4599 and passed at
// 4600. The cast makes the multiplication 64-bit, so long windows do not wrap.
bool windowPassed(const Schedule &schedule, int64_t now) {
  return now >= schedule.windowStart + static_cast<int64_t>(schedule.windowMinutes) * 60;
}

// A window that is already open still counts as pending. When two start at the same time, the one
// given first wins, because only an earlier start replaces it.
std::optional<Schedule> ScheduleBook::pending(const std::string &node, int64_t now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Schedule> first;
  for (const Schedule &schedule : schedules_)
    if (schedule.node == node && !windowPassed(schedule, now) && (!first || schedule.windowStart < first->windowStart))
      first = schedule;
  return first;
}

// With a list of 10 and 5, successive calls return 10, 5, 5. Only schedules with a list are
// counted.
uint32_t ScheduleBook::minutesAtQuery(const Schedule &schedule, int64_t now) {
  if (schedule.minutesAtQueries.empty()) return minutesUntil(schedule.windowStart, now);
  std::lock_guard<std::mutex> lock(mutex_);
  // The line break keeps pairs apart that would otherwise join to the same key, such as A with BC
  // and AB with C.
  size_t &queries = queriesOf_[schedule.node + "\n" + schedule.name];
  size_t index = std::min(queries, schedule.minutesAtQueries.size() - 1);
  ++queries;
  return schedule.minutesAtQueries[index];
}

std::optional<Schedule> ScheduleBook::find(const std::string &node, const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Schedule &schedule : schedules_)
    if (schedule.node == node && schedule.name == name) return schedule;
  return std::nullopt;
}

std::vector<Schedule> ScheduleBook::forNode(const std::string &node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Schedule> found;
  for (const Schedule &schedule : schedules_)
    if (schedule.node == node) found.push_back(schedule);
  return found;
}

void ScheduleBook::report(const ScheduleReport &entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back(entry);
}

std::vector<ScheduleReport> ScheduleBook::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

// ---- the verbs -----------------------------------------------------------------------

bool decodeQryPending(const Bytes &verb, PendingQuery &query, std::string &error) {
  if (!fixedPartPresent(verb, pendingQueryFixed, "CSQryPending", error)) return false;
  PendingQuery decoded;
  decoded.prompted = GetFour(verb.data() + 8) == layouts::promptedMode;
  if (!readText(verb, 4, pendingQueryFixed, decoded.node) || !readText(verb, 12, pendingQueryFixed, decoded.address) ||
      !readText(verb, 16, pendingQueryFixed, decoded.port))
    return failWith(error, "CSQryPending text outside the verb");
  query = decoded;
  return true;
}

bool decodeStartOp(const Bytes &verb, ScheduleNotice &notice, std::string &error) {
  return decodeNotice(verb, startOpFixed, "CSStartOp", notice, error);
}

bool decodeResults(const Bytes &verb, ScheduleNotice &notice, std::string &error) {
  if (!decodeNotice(verb, resultsFixed, "CSResults", notice, error)) return false;
  notice.success = GetTwo(verb.data() + 19) == 1;
  // The four bytes are read as signed, so 0xFFFFFFFF becomes -1.
  notice.result = static_cast<int32_t>(GetFour(verb.data() + 21));
  return true;
}

bool decodeQrySchedules(const Bytes &verb, std::string &node, std::string &error) {
  if (!fixedPartPresent(verb, querySchedulesFixed, "CSQrySchedules", error)) return false;
  if (!readText(verb, 4, querySchedulesFixed, node)) return failWith(error, "CSQrySchedules text outside the verb");
  return true;
}

// Without a schedule only the reserved field, the defaults and the mode are set, and minutes is
// ignored.
Bytes encodeQryPendResp(const std::optional<Schedule> &schedule, const SchedulingDefaults &defaults, int64_t now,
                        std::optional<uint32_t> minutes) {
  VerbBuilder verb(verbCSQryPendResp, pendResponseFixed);
  SetFour(verb.at(4), layouts::pendingReserved);
  int16_t overrides[3] = {defaults.maxCmdRetries, defaults.retryPeriod, defaults.querySchedPeriod};
  uint32_t mode = defaults.mode;
  if (schedule) {
    verb.addText(8, schedule->name);
    putDate(verb, 12, schedule->windowStart);
    SetFour(verb.at(19), minutes.value_or(minutesUntil(schedule->windowStart, now)));
    SetFour(verb.at(23), schedule->windowMinutes);
    SetFour(verb.at(27), schedule->action);
    verb.addText(31, schedule->options);
    verb.addText(35, schedule->objects);
    overrides[0] = schedule->maxCmdRetries;
    overrides[1] = schedule->retryPeriod;
    overrides[2] = schedule->querySchedPeriod;
    mode = schedule->mode;
  }
  // The three values land at 39, 41 and 43; an unset -1 goes out as 0xFFFF.
  for (int i = 0; i < 3; ++i) SetTwo(verb.at(39 + 2 * i), static_cast<uint16_t>(overrides[i]));
  SetFour(verb.at(45), mode);
  return verb.finish();
}

Bytes encodeQrySchedResp(const Schedule &schedule) {
  VerbBuilder verb(verbCSQrySchedResp, schedResponseFixed);
  verb.addText(8, schedule.name);
  verb.addText(12, schedule.description);
  SetFour(verb.at(16), schedule.windowMinutes);
  SetFour(verb.at(20), schedule.action);
  verb.addText(24, schedule.options);
  verb.addText(28, schedule.objects);
  SetTwo(verb.at(32), schedule.priority);
  SetFour(verb.at(34), schedule.durationCount);
  SetFour(verb.at(38), schedule.durationUnit);
  SetFour(verb.at(42), schedule.periodCount);
  SetFour(verb.at(46), schedule.periodUnit);
  SetFour(verb.at(50), schedule.dayOfWeek);
  putDate(verb, 54, schedule.windowStart);
  return verb.finish();
}

Bytes encodePromptContact(const std::string &node) {
  VerbBuilder verb(verbCSPromptContact, contactFixed);
  verb.addText(4, node);
  return verb.finish();
}

// ---- ContactMaker ----------------------------------------------------------------------

ContactMaker::~ContactMaker() {
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The threads are joined outside the lock, since run() needs the same mutex to store its
    // outcome and would otherwise wait for ever.
    running.swap(threads_);
  }
  for (std::thread &thread : running) thread.join();
}

void ContactMaker::contact(const ContactRequest &request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The request is captured by value because the thread can outlive the caller's object.
  threads_.emplace_back([this, request] { run(request); });
}

std::vector<ContactOutcome> ContactMaker::outcomes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outcomes_;
}

// A failed connection is recorded too, with every flag false. Outcomes appear in the order
// contacts finish, not the order they were asked for.
void ContactMaker::run(ContactRequest request) {
  ContactOutcome outcome;
  int descriptor = connectTo(request.address, request.port, request.fromAddress);
  if (descriptor >= 0) {
    outcome.connected = true;
    Bytes verb = request.verb ? *request.verb : encodePromptContact(request.node);
    outcome.sent = sendAll(descriptor, verb);
    if (outcome.sent) transcript_.record(Direction::sent, headerCode(verb), verb);
    outcome.endedByClient = readUntilClosed(descriptor, outcome.received);
    ::close(descriptor);
  }
  // Locked only now, so slow network work never holds up contact() or outcomes().
  std::lock_guard<std::mutex> lock(mutex_);
  outcomes_.push_back(outcome);
}

}  // namespace peer
