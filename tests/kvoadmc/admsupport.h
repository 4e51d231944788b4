// Support of the administrative client's tests: an installation whose
// repository numbers every message ("message N" with its inserts) except
// the keywords of the client, which keep their own texts, since the client
// matches switches, commands and answers against them.
#pragma once

#include <cstdint>
#include <string>

#include "kvoc_support.h"

namespace admtest {

// The message source described above.
std::string keywordSource();

// An installation for the stand-in's port with that repository; the
// administrator is given by the switches, not by the options files.
class AdminInstallation : public kvoctest::Installation {
 public:
  explicit AdminInstallation(uint16_t port, const std::string &userOptions = "");
};

// A TCP listener on 127.0.0.1 that accepts nothing: a client that connects
// waits for an answer that never comes.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  uint16_t port() const { return port_; }
  // Waits until a connection is pending; false after the time-out.
  bool waitForConnection(int timeoutMilliseconds = 10000) const;

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

}  // namespace admtest
