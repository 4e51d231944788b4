/*
 * Records what the code under test asks for and feeds it prepared input. Calls are appended to or
 * counted in one log, and canned sessions take their verbs from one queue. Both are function-local
 * statics shared by the whole program, so they keep their contents until a caller resets them.
 */
#include "admroutines.h"

#include <cstring>

#include "kvoadmc.h"
#include "session.h"

AdmRoutineLog &admRoutines() {
  static AdmRoutineLog log;
  return log;
}

std::string admOutput(int redirect) {
  std::string text;
  for (const auto &[flag, piece] : admRoutines().output)
    if (redirect < 0 || flag == redirect) text += piece;
  return text;
}

void OutText(const char *text, int redirect) {
  admRoutines().output.emplace_back(redirect, text);
  if (admRoutines().echo != nullptr) {
    std::fputs(text, admRoutines().echo);
    std::fflush(admRoutines().echo);
  }
}
void DisplayErrorMessage(int rc) { admRoutines().errors.push_back(rc); }
void CloseServerSession(Sess_o *) { ++admRoutines().closes; }
int EstablishServerSession(Sess_o *) {
  ++admRoutines().establishes;
  return admRoutines().establishResult;
}
void ExitClient(Sess_o *, int code) { throw AdmExit{code}; }
void admcSafePoint(void) {}

CannedVerbs &cannedVerbs() {
  static CannedVerbs canned;
  return canned;
}

std::vector<unsigned char> admResponseVerb(const std::vector<unsigned char> &data) {
  std::vector<unsigned char> verb(data.size() + 4);
  // The first two bytes hold the whole length, header included, high byte first: 300 bytes of data
  // give 304, stored as 1 and 48. The field limits data to 65531 bytes.
  verb[0] = static_cast<unsigned char>(verb.size() >> 8);
  verb[1] = static_cast<unsigned char>(verb.size());
  verb[2] = 241;
  verb[3] = 0xA5;
  if (!data.empty()) std::memcpy(verb.data() + 4, data.data(), data.size());
  return verb;
}

namespace {

int cannedReceive(Sess_o *, unsigned char *buffer, uint32_t bufferSize) {
  CannedVerbs &canned = cannedVerbs();
  if (canned.verbs.empty()) return canned.failure;
  std::vector<unsigned char> verb = std::move(canned.verbs.front());
  canned.verbs.pop_front();
  // The verb has already left the queue, so one that does not fit fails once and the next call
  // gets its successor.
  if (verb.size() > bufferSize || verb.size() < 4) return canned.failure;
  std::memcpy(buffer, verb.data(), verb.size());
  return 0;
}

}  // namespace

Sess_o *newCannedSession(clientOptions *options) {
  Sess_o *sess = new_SessionObject(options);
  if (sess != nullptr) sess->sessRecvVerb = cannedReceive;
  return sess;
}
