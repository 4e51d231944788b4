// The storage server stand-in: listens on 127.0.0.1, serves one client at a
// time, answers the sign-on and transaction verbs over its node table, ends
// the connection on SignOff, records a transcript and applies the fault
// rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "framing.h"
#include "nodepolicy.h"
#include "nodes.h"
#include "schedules.h"
#include "serveroptions.h"
#include "store.h"
#include "transcript.h"

namespace peer {

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Binds and listens. Returns 0 or the errno of the failure.
  int start();
  uint16_t port() const { return port_; }

  // Serves connections one after another until stop().
  void run();
  // run() on a thread of its own; the destructor stops and joins it.
  void runInBackground();
  // Ends run() at its next wait. Safe from a signal handler.
  void stop();

  Transcript &transcript() { return transcript_; }
  NodeTable &nodes() { return nodes_; }
  NodeTable &administrators() { return administrators_; }
  // Every administrative command received, deciphered, with its outcome.
  std::vector<AdminCommand> adminCommands() const { return adminLog_.commands(); }
  ScheduleBook &schedules() { return schedules_; }
  // The contacts made on clients' listeners so far.
  std::vector<ContactOutcome> contacts() const { return contacts_.outcomes(); }
  // Policy sets, option sets, access rules and the captured event records.
  NodePolicies &policies() { return policies_; }
  Store &store() { return store_; }
  // A restartable restore for the node (serveroptions.h), also while
  // clients are connected; its id.
  uint32_t addRestartable(const RestartableSetting &setting);
  // What clients did against the protocol, one line per connection it ended.
  std::vector<std::string> violations() const;
  // Sets the clock every date sent and stored is taken from (seconds since
  // the epoch; 0: the current time), also while a client is connected, so
  // that a test can store versions at moments of its choosing.
  void setClock(int64_t seconds);
  // Connections that have ended so far.
  unsigned connectionsServed() const { return connectionsServed_; }
  // Waits a bounded time until count connections have ended (a client that
  // has gone may still be in the stand-in's hands); false if they have not.
  bool awaitConnectionsServed(unsigned count, int timeoutMilliseconds = 5000) const;

 private:
  class Connection;

  // timeoutMilliseconds -1 waits without end; false also when it passes.
  bool waitReadable(int descriptor, int timeoutMilliseconds = -1);
  void serve(int descriptor);
  void noteViolation(const std::string &what);
  int applyStoreSettings();
  // 0 or the store's reason.
  uint8_t addStoredObject(const StoredObjectSetting &setting);

  ServerOptions options_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  Transcript transcript_;
  NodeTable nodes_;
  NodeTable administrators_;
  AdminLog adminLog_;
  ScheduleBook schedules_;
  ContactMaker contacts_{transcript_};  // after the transcript: its threads end first
  NodePolicies policies_;
  Store store_;
  mutable std::mutex violationsMutex_;
  std::vector<std::string> violations_;
  std::thread thread_;
  std::atomic<unsigned> connectionsServed_{0};
  // Verbs matching each rule over every connection (connections are served
  // one after the other, on the server's thread).
  std::vector<unsigned> sharedCounts_;
};

}  // namespace peer
