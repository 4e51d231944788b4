// A small loopback client for the tests of the storage server stand-in.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A connection to 127.0.0.1:port; every wait is bounded.
class PeerClient {
 public:
  explicit PeerClient(uint16_t port) {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~PeerClient() { close(); }
  PeerClient(const PeerClient &) = delete;
  PeerClient &operator=(const PeerClient &) = delete;

  bool connected() const { return connected_; }

  bool send(const std::vector<unsigned char> &bytes) {
    return ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Reads until count bytes have arrived, the peer ends the connection or
  // timeoutMilliseconds pass without input. lastError holds the errno of a
  // failed read (ECONNRESET for a reset), 0 for an orderly end or a time-out;
  // ended tells whether the connection ended.
  std::vector<unsigned char> receive(size_t count, int timeoutMilliseconds = 5000) {
    std::vector<unsigned char> bytes;
    ended = false;
    lastError = 0;
    while (bytes.size() < count) {
      pollfd wait = {descriptor_, POLLIN, 0};
      if (::poll(&wait, 1, timeoutMilliseconds) <= 0) break;
      unsigned char buffer[4096];
      size_t wanted = count - bytes.size() < sizeof buffer ? count - bytes.size() : sizeof buffer;
      ssize_t received = ::recv(descriptor_, buffer, wanted, 0);
      if (received <= 0) {
        ended = true;
        lastError = received < 0 ? errno : 0;
        break;
      }
      bytes.insert(bytes.end(), buffer, buffer + received);
    }
    return bytes;
  }

  // True when the peer ends the connection (orderly or by reset) in time.
  bool endsConnection(int timeoutMilliseconds = 5000) {
    receive(1, timeoutMilliseconds);
    return ended;
  }

  void close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

  bool ended = false;
  int lastError = 0;

 private:
  int descriptor_ = -1;
  bool connected_ = false;
};

#ifdef KVO_PEER_PROGRAM
// Starts the kvopeer program with the arguments; returns its pid and the
// port it printed (0 when it printed none).
inline pid_t startProgram(std::vector<std::string> arguments, unsigned &port) {
  int output[2];
  if (pipe(output) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(output[1], 1);
    std::vector<char *> argv{const_cast<char *>("kvopeer")};
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(KVO_PEER_PROGRAM, argv.data());
    _exit(127);
  }
  close(output[1]);
  FILE *lines = fdopen(output[0], "r");
  if (fscanf(lines, "%u", &port) != 1) port = 0;
  fclose(lines);
  return child;
}
#endif
