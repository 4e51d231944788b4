// The stand-in's schedules: what each node is scheduled to run, the verbs
// of the client's scheduler (pending query, start, result, listing) and the
// contact the server makes on the client's listener in prompted mode.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framing.h"
#include "transcript.h"

namespace peer {

constexpr uint32_t verbCSQryPending = 32;
constexpr uint32_t verbCSQryPendResp = 33;
constexpr uint32_t verbCSStartOp = 34;
constexpr uint32_t verbCSResults = 35;
constexpr uint32_t verbCSQrySchedules = 36;
constexpr uint32_t verbCSQrySchedResp = 37;
constexpr uint32_t verbCSPromptContact = 38;

// One schedule of one node. Names are kept upper-cased, as the client sends
// them.
struct Schedule {
  std::string node;
  std::string name;
  int64_t windowStart = 0;      // seconds since the epoch
  uint32_t windowMinutes = 60;  // the window's length
  uint32_t action = 0;          // 0 to 6; any other value is sent as it is
  std::string options;          // command text 1; listing text 3
  std::string objects;          // command text 2; listing text 4
  std::string description;      // listing text 2
  int16_t maxCmdRetries = -1;   // the server's overrides, negative: not set
  int16_t retryPeriod = -1;
  int16_t querySchedPeriod = -1;
  uint32_t mode = 0;            // the server's scheduling-mode value
  // Listing values: priority, two intervals (count, unit 0 to 8), weekday.
  uint16_t priority = 5;
  uint32_t durationCount = 1;
  uint32_t durationUnit = 1;
  uint32_t periodCount = 1;
  uint32_t periodUnit = 2;
  uint32_t dayOfWeek = 0;
  // The minutes to the window that the successive pending queries of the
  // node find, the last one again once the list is used up; empty: the
  // minutes from the stand-in's clock to the window start.
  std::vector<uint32_t> minutesAtQueries;
};

// What CSQryPendResp carries when no schedule is pending.
struct SchedulingDefaults {
  int16_t maxCmdRetries = -1;
  int16_t retryPeriod = -1;
  int16_t querySchedPeriod = -1;
  uint32_t mode = 0;
};

// A start or a result the client reported and the server confirmed.
struct ScheduleReport {
  enum class Kind { started, result };
  Kind kind = Kind::started;
  std::string node;
  std::string name;
  bool success = false;  // CSResults bytes 19-20
  int32_t result = 0;    // CSResults bytes 21-24
};

// The schedules of every node and what was reported of them; shared by
// every connection.
class ScheduleBook {
 public:
  explicit ScheduleBook(std::vector<Schedule> schedules);

  // The node's schedule whose window has not yet closed at now, the one
  // that opens first; none when nothing is pending.
  std::optional<Schedule> pending(const std::string &node, int64_t now) const;
  std::optional<Schedule> find(const std::string &node, const std::string &name) const;
  std::vector<Schedule> forNode(const std::string &node) const;
  void report(const ScheduleReport &entry);
  std::vector<ScheduleReport> reports() const;
  // The minutes to the window that this query of the schedule finds; each
  // call is one more query of it.
  uint32_t minutesAtQuery(const Schedule &schedule, int64_t now);

 private:
  mutable std::mutex mutex_;
  std::vector<Schedule> schedules_;
  std::vector<ScheduleReport> reports_;
  std::map<std::string, size_t> queriesOf_;  // node and name: the queries so far
};

bool windowPassed(const Schedule &schedule, int64_t now);

// ---- the verbs -----------------------------------------------------------

struct PendingQuery {
  std::string node;
  bool prompted = false;
  std::string address;  // the client's listening address text; empty: none given
  std::string port;     // the client's listening port text
};

struct ScheduleNotice {  // CSStartOp and CSResults
  std::string node;
  std::string name;
  Bytes date;
  bool success = false;
  int32_t result = 0;
};

bool decodeQryPending(const Bytes &verb, PendingQuery &query, std::string &error);
bool decodeStartOp(const Bytes &verb, ScheduleNotice &notice, std::string &error);
bool decodeResults(const Bytes &verb, ScheduleNotice &notice, std::string &error);
bool decodeQrySchedules(const Bytes &verb, std::string &node, std::string &error);

// minutes: value A, the minutes to the window; none: from now.
Bytes encodeQryPendResp(const std::optional<Schedule> &schedule, const SchedulingDefaults &defaults, int64_t now,
                        std::optional<uint32_t> minutes = std::nullopt);
Bytes encodeQrySchedResp(const Schedule &schedule);
Bytes encodePromptContact(const std::string &node);

// ---- the contact ---------------------------------------------------------

// A contact the server makes after answering a prompted CSQryPending.
struct ContactRequest {
  std::string address;      // empty: the peer address of the querying connection
  std::string port;
  std::string node;         // the node the contact names
  std::string fromAddress;  // empty: any local address
  std::optional<Bytes> verb;  // sent in place of the contact verb
};

// What became of one contact.
struct ContactOutcome {
  bool connected = false;
  bool sent = false;
  bool endedByClient = false;  // the client closed the connection in time
  Bytes received;              // whatever the client sent back
};

// Makes contacts on threads of their own and records them; the destructor
// waits for every contact to end.
class ContactMaker {
 public:
  explicit ContactMaker(Transcript &transcript) : transcript_(transcript) {}
  ~ContactMaker();
  ContactMaker(const ContactMaker &) = delete;
  ContactMaker &operator=(const ContactMaker &) = delete;

  void contact(const ContactRequest &request);
  std::vector<ContactOutcome> outcomes() const;

 private:
  void run(ContactRequest request);

  Transcript &transcript_;
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<ContactOutcome> outcomes_;
};

}  // namespace peer
