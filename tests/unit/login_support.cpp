/*
 * Logs each login event and then passes it to the current handler, which a scoped object swaps and
 * later puts back; handler and log are function-local statics, set up on first use.
 */
#include "login_support.h"

#include <utility>

#include "conlogin.h"
#include "logincb.h"

namespace {

LoginHandler &currentHandler() {
  static LoginHandler handler = consoleLoginCallback;
  return handler;
}

std::vector<LoginCall> &calls() {
  static std::vector<LoginCall> recorded;
  return recorded;
}

}  // namespace

const std::vector<LoginCall> &loginCalls() { return calls(); }

void clearLoginCalls() { calls().clear(); }

ScopedLoginHandler::ScopedLoginHandler(LoginHandler handler)
    : previous_(std::exchange(currentHandler(), std::move(handler))) {}

// Nested scopes must end in reverse order, or an outdated handler is put back.
ScopedLoginHandler::~ScopedLoginHandler() { currentHandler() = std::move(previous_); }

int gsLoginCallback(uint16_t event, void *record) {
  uint16_t status = 0;
  if (event == LOGIN_EVENT_STATUS && record != nullptr)
    status = static_cast<const loginStatusRecord_t *>(record)->status;
  calls().push_back({event, status});
  return currentHandler()(event, record);
}
