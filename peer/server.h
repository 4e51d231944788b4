// The storage server stand-in: listens on 127.0.0.1, serves one client at a
// time, answers Ping with a Ping, ends the connection on SignOff, records a
// transcript and applies the fault rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "framing.h"
#include "transcript.h"

namespace peer {

struct ServerOptions {
  uint16_t port = 0;  // 0: the system picks a free port
  size_t maximumVerbLength = defaultMaximumVerbLength;
  std::vector<FaultRule> faults;
  std::string transcriptPath;  // empty: the transcript stays in memory
};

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
  // Connections that have ended so far.
  unsigned connectionsServed() const { return connectionsServed_; }

 private:
  class Connection;

  bool waitReadable(int descriptor);
  void serve(int descriptor);

  ServerOptions options_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  Transcript transcript_;
  std::thread thread_;
  std::atomic<unsigned> connectionsServed_{0};
};

}  // namespace peer
