// The classic restore as a front end runs it, for the round-trip tests: a
// restore object with a recording callback, the specification filled from
// a request, rpBuildRestList and rpDoIt. The callback notes every object's
// outcome, every failure, every question and the reopen events, and answers
// the questions from the request.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filespec.h"
#include "logincb.h"
#include "server.h"
#include "restore.h"
#include "session.h"

namespace roundtrip {

// What one restore run saw.
struct Outcome {
  std::map<std::string, std::vector<int>> outcomes;  // codes 3 and 4 by object
  std::vector<std::string> failures;                 // codes 4, 6 and 19: object, code and rc
  std::vector<std::string> asked;                    // code 5: the objects asked about
  std::vector<int> reopens;                          // codes 20 to 24
  std::vector<std::string> reopenNames;              // the object each of them names
};

// What to restore and how.
struct Request {
  std::string fileSpace;  // the source: file space, high-level and low-level name
  uint32_t fsID = 0;
  std::string hl, ll = "/*";
  // The destination: a file space name and a high-level name; an empty
  // destinationSpace restores the objects where they came from.
  std::string destinationSpace, destinationHl;
  uint8_t replaceMode = RM_REPLACE_YES;
  uint32_t preservePath = RM_PRESERVE_NO_BASE;
  // The answers to code 5 (the object exists) and code 7 (a file that
  // cannot be written, a read-only one say); 140 when unset.
  int existsAnswer = 0;
  int cannotWriteAnswer = 0;
  // Further settings of the specification, before rmInitFinalSpec.
  std::function<void(RestoreSpec &)> configure;
};

namespace detail {

struct SpecDelete {
  void operator()(fileSpec_t *spec) const { fmDeleteFileSpec(spec); }
};

struct Context {
  Outcome *outcome;
  const Request *request;
};

inline int record(int code, rCallBackData *data, void *userData, int rc, kvUint64_t, double, int) {
  auto *context = static_cast<Context *>(userData);
  Outcome &outcome = *context->outcome;
  std::string object = data->path != nullptr && data->name != nullptr ? std::string(data->path) + data->name : "";
  if (code == RCB_RESTORED || code == RCB_FAILED) outcome.outcomes[object].push_back(code);
  if (code >= RCB_REOPEN_FIRST && code <= RCB_REOPEN_FIRST + 4) {
    outcome.reopens.push_back(code);
    outcome.reopenNames.push_back(object);
  }
  if (code == RCB_FAILED || code == RCB_DISK_FULL || code == RCB_NO_LINK_TARGET)
    outcome.failures.push_back(object + " code " + std::to_string(code) + " rc " + std::to_string(rc));
  if (code == RCB_EXISTS) {
    outcome.asked.push_back(object);
    if (context->request->existsAnswer != 0) return context->request->existsAnswer;
  }
  if (code == RCB_CANNOT_WRITE && context->request->cannotWriteAnswer != 0) return context->request->cannotWriteAnswer;
  return RA_CONTINUE;
}

}  // namespace detail

// The verbs the stand-in sent from the first ObjRtrv on: the data phase.
inline size_t dataPhaseAnswers(peer::Server &server) {
  size_t answers = 0;
  bool dataPhase = false;
  for (const peer::TranscriptEntry &entry : server.transcript().entries()) {
    if (entry.direction == peer::Direction::received && entry.code == 72) dataPhase = true;
    if (dataPhase && entry.direction == peer::Direction::sent) ++answers;
  }
  return answers;
}

// The login handler of a reopened session: the node's password.
inline int givePassword(uint16_t event, void *record) {
  if (event == LOGIN_EVENT_PASSWORD) std::strcpy(static_cast<passwordRecord_t *>(record)->password, "secret");
  return 0;
}

// Runs body in a child process as the ordinary user and group (the
// caller is root and has made the directories body needs theirs); true
// when body passed there. The child's failures are printed by the child.
inline bool passesAsUser(uid_t user, gid_t group, const std::function<void()> &body) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(2);
    body();
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Restores as the request says: rpBuildRestList's result when it fails,
// else rpDoIt's. The super-user restores every owner's objects.
inline int restore(Sess_o *sess, const Request &request, Outcome &outcome) {
  using Spec = std::unique_ptr<fileSpec_t, detail::SpecDelete>;
  Spec source(fmNewFileSpec(request.fileSpace.c_str(), request.hl.c_str(), request.ll.c_str()));
  Spec destination;
  if (!request.destinationSpace.empty())
    destination.reset(fmNewFileSpec(request.destinationSpace.c_str(), request.destinationHl.c_str(), ""));
  if (source == nullptr || (!request.destinationSpace.empty() && destination == nullptr)) return -1;
  source->fsID = request.fsID;
  if (destination != nullptr) destination->fsID = request.fsID;
  detail::Context context{&outcome, &request};
  RestoreObj *obj = new_RestoreObj(sess, RM_TYPE_RESTORE, &detail::record, &context);
  if (obj == nullptr) return -1;
  RestoreSpec spec;
  int rc = rmInitDefaultSpec(obj, &spec, source.get(), destination.get(), RM_OP_RESTORE);
  if (rc == 0) {
    spec.subdirectories = 1;
    spec.preservePath = request.preservePath;
    spec.replaceMode = request.replaceMode;
    if (geteuid() == 0) spec.ownerName[0] = '\0';
    if (request.configure) request.configure(spec);
    rc = rmInitFinalSpec(obj, &spec);
  }
  if (rc == 0) rc = rpBuildRestList(obj, &spec);
  if (rc == 0) rc = rpDoIt(obj, &spec);
  rmDestroyRestSpec(&spec);
  delete_RestoreObj(obj);
  return rc;
}

}  // namespace roundtrip
