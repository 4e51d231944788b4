// The unit tests' login callback: gsLoginCallback forwards every event to a
// handler that a test may replace (the console callback by default) and
// records each call.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

using LoginHandler = std::function<int(uint16_t event, void *record)>;

// One call of gsLoginCallback; status is the event-6 status code, else 0.
struct LoginCall {
  uint16_t event;
  uint16_t status;
  bool operator==(const LoginCall &other) const = default;
};

// Every call since the last clearLoginCalls.
const std::vector<LoginCall> &loginCalls();
void clearLoginCalls();

// Makes handler the one gsLoginCallback forwards to while alive; the
// previous handler is restored afterwards.
class ScopedLoginHandler {
 public:
  explicit ScopedLoginHandler(LoginHandler handler);
  ~ScopedLoginHandler();
  ScopedLoginHandler(const ScopedLoginHandler &) = delete;
  ScopedLoginHandler &operator=(const ScopedLoginHandler &) = delete;

 private:
  LoginHandler previous_;
};
