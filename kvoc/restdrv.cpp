// The restore and retrieve command drivers. Each turns the command's
// operands and options into a restore specification, signs on, chooses
// between the server-driven no-query restore and the classic restore (list,
// optional pick, restore), makes the destination directory when the engine
// will not, and reports failures. Progress and questions come back through
// RestNotifyFunc (restprog.h). RESTART RESTORE runs the restore driver with
// the restartable-restore flag: the server's interrupted restores are
// listed, one is chosen and resumed.
//
// The filling of a restore specification from the command line (the options
// of kvocCB and the option values) is shared with DELETE ARCHIVE.

#include <cstdio>
#include <cstring>

#include "dirlist.h"
#include "filespec.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "mounttab.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "operands.h"
#include "options.h"
#include "prompts.h"
#include "restartlist.h"
#include "restore.h"
#include "restprog.h"
#include "session.h"
#include "signon.h"
#include "strutil.h"
#include "trace.h"

namespace {

enum {
  FUNCTION_NO_QUERY_RESTORE = 6,
  NO_QUERY_NOT_AT_DIRECTORY = 126,  // engine results the no-query restore counts as done
  NO_QUERY_PARTLY_DONE = 264,
  RC_SESSION_LOST_AFTER_PICK = 500,
};

bool empty(const char *value) { return value == nullptr || value[0] == '\0'; }
const char *text(const char *value) { return value != nullptr ? value : ""; }

uint8_t replaceMode(int32_t replace) {
  switch (replace) {
    case OPT_REPLACE_YES: return RM_REPLACE_YES;
    case OPT_REPLACE_NO: return RM_REPLACE_NO;
    case OPT_REPLACE_ALL: return RM_REPLACE_ALL;
    default: return RM_REPLACE_PROMPT;
  }
}

// What happens to an existing object without a question.
uint8_t decisionOf(int32_t replace) {
  if (replace == OPT_REPLACE_YES) return RM_DECIDE_REPLACE;
  if (replace == OPT_REPLACE_ALL) return RM_DECIDE_FORCE;
  return RM_DECIDE_ASK;
}

}  // namespace

void InitRestSpec(RestoreSpec *spec, const char *) {
  const kvocControlBlock *cb = &kvocCB;
  const clientOptions *values = sessGetOptions(cb->sess);
  // 1. The command-line options. The file space is the source's own: the
  // specification records it there, with its id.
  spec->subdirectories = values != nullptr && values->subdir == 1 ? 1 : 0;
  spec->volumeInformation = cb->volInformation ? 1 : 0;
  spec->picked = cb->pick ? 1 : 0;
  spec->latest = cb->latest ? 1 : 0;
  spec->inactive = cb->inactive ? 1 : 0;
  spec->detail = cb->detail ? 1 : 0;
  spec->filesOnly = cb->filesOnly ? 1 : 0;
  spec->directoriesOnly = cb->dirsOnly ? 1 : 0;
  spec->ifNewer = cb->ifNewer ? 1 : 0;
  spec->restart = cb->restartableRestore ? 1 : 0;
  spec->pointInTimeGiven = cb->pitDateGiven ? 1 : 0;
  spec->pointInTime = cb->pitDate;
  spec->fromDateGiven = cb->fromDateGiven ? 1 : 0;
  spec->fromDate = cb->fromDate;
  spec->toDateGiven = cb->toDateGiven ? 1 : 0;
  spec->toDate = cb->toDate;
  spec->preservePath = cb->preservePath;
  static_assert(RM_DESCRIPTION_SIZE >= KVOC_DESCRIPTION_MAX + 1, "a description fits the specification");
  if (cb->description[0] != '\0') strCopyBounded(spec->description, KVOC_DESCRIPTION_MAX + 1, cb->description);
  // 2. A whole file space. Its flag for the directories is the record's
  // reserved flag, which only this front end sets and the engine does not
  // read.
  const fileSpec_t *source = spec->source;
  if (empty(source->hl) && empty(source->ll)) {
    spec->reservedFlag = 1;
    spec->wholeDirectory = 1;
    spec->wildcards = 1;
  }
  // 3. and 4.
  const char *full = fmGetFullName(spec->source);
  spec->wildcards = full != nullptr && clmAnyWildCards(full, static_cast<int>(std::strlen(full))) != 0 ? 1 : 0;
  char allFiles[3] = {source->dirDelimiter, '*', '\0'};
  if (spec->wildcards && !empty(source->ll) && std::strcmp(source->ll, allFiles) == 0) spec->wholeDirectory = 1;
  // 5.
  int32_t replace = values != nullptr ? values->replace : OPT_REPLACE_PROMPT;
  spec->replaceMode = replaceMode(replace);
  spec->objectDecision = decisionOf(replace);
  spec->promptMode = values != nullptr && values->msgMode == OPT_MSG_QUIET ? RM_PROMPT_QUIET : RM_PROMPT_VERBOSE;
}

namespace {

// Everything one command makes, freed on every way out.
struct RestoreRun {
  RestoreStatus status{};
  RestoreObj *object = nullptr;
  fileSpec_t *source = nullptr;
  fileSpec_t *destination = nullptr;
  RestoreSpec spec{};
  bool specMade = false;
  RestartList_t *restarts = nullptr;
  char fsName[PS_PATH_SIZE] = "";
};

int endRun(RestoreRun &run, int rc) {
  // The timers of an operation that ended without its end event.
  cgCleanupRestoreStatus(&run.status);
  delete_RestartList(run.restarts);
  run.restarts = nullptr;
  if (run.specMade) rmDestroyRestSpec(&run.spec);
  run.specMade = false;
  fmDeleteFileSpec(run.destination);
  run.destination = nullptr;
  fmDeleteFileSpec(run.source);
  run.source = nullptr;
  delete_RestoreObj(run.object);
  run.object = nullptr;
  return rc;
}

// The same, after the cached event records went to the server.
int endRunFlushed(Sess_o *sess, RestoreRun &run, int rc) {
  endRun(run, rc);
  sessFlushEvent(sess);
  return rc;
}

// An engine failure: reported unless an interrupt ended the operation (the
// command loop's clean-up then reports it).
void reportFailure(int rc, Sess_o *sess, const char *fsName) {
  if (!kvcInterruptPending()) ProcessError2(rc, sess, text(fsName), nullptr, nullptr, 0, TRACE_SRC);
}

bool anyWildcards(const char *name) {
  return name != nullptr && clmAnyWildCards(name, static_cast<int>(std::strlen(name))) != 0;
}

// Which of the two drivers runs, with the points where they differ.
struct DriverKind {
  bool retrieve;
  uint32_t objectType;
  uint32_t operation;
};

const DriverKind restoreKind = {false, RM_TYPE_RESTORE, RM_OP_RESTORE};
const DriverKind retrieveKind = {true, RM_TYPE_RETRIEVE, RM_OP_RETRIEVE};

// Common start, steps 1 to 7: 0 with the restore object made and the
// session signed on for the from node, or the command's result.
int startCommand(Sess_o *sess, const DriverKind &kind, RestoreRun &run, bool *done) {
  kvocControlBlock *cb = &kvocCB;
  const clientOptions *values = sessGetOptions(sess);
  *done = true;
  // 1.
  if (values == nullptr || values->msgMode != OPT_MSG_QUIET) {
    if (kind.retrieve)
      nlprintf(NL_CHECKED(11152));
    else
      nlprintf(NL_CHECKED(11151));
  }
  // 2.
  if (cb->operandCount < 1 || cb->operands == nullptr || cb->operands[0] == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1079));
    return -1;
  }
  // 3.
  std::memset(&run.status, 0, sizeof run.status);
  run.object = new_RestoreObj(sess, kind.objectType, RestNotifyFunc, &run.status);
  if (run.object == nullptr) {
    ProcessError2(RC_NO_MEMORY, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return -1;
  }
  // 4.
  int rc = CheckSession(sess, bFalse);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return endRun(run, 1);
  }
  // 5. Retrieve always names the owner, empty for every owner.
  sessSetString(sess, SESS_KEY_ACCESS_NODE, cb->fromNode);
  if (kind.retrieve || cb->fromOwner[0] != '\0') sessSetString(sess, SESS_KEY_ACCESS_OWNER, cb->fromOwner);
  // 6.
  rc = CheckSession(sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return endRun(run, 1);
  }
  // 7.
  cgInitRestoreStatus(&run.status);
  *done = false;
  return 0;
}

// RESTART RESTORE: one of the server's interrupted restores, chosen by the
// user, resumed.
int restartBranch(Sess_o *sess, RestoreRun &run) {
  kvocControlBlock *cb = &kvocCB;
  // 1.
  run.restarts = new_RestartList();
  if (run.restarts == nullptr) return endRun(run, RC_NO_MEMORY);
  // 2. Without a source the engine makes no copies (and says so with 102),
  // but the node and owner names are recorded; the chosen entry supplies
  // the names below.
  rmInitDefaultSpec(run.object, &run.spec, nullptr, nullptr, RM_OP_RESTORE);
  run.specMade = true;
  // 3.
  int rc = KvcGetRestartList(sess, run.restarts);
  if (rc != 0) return endRun(run, rc);
  // 4.
  RestartEntry_t *entry = nullptr;
  rc = ChooseRestartSession(run.restarts, &entry, RESTART_CHOOSE);
  if (rc != 0) return endRun(run, rc);
  // 5.
  rc = rmInitRestartObjs(run.object, &run.spec, entry, cb->serverTable);
  if (rc != 0) {
    ProcessError2(rc, sess, run.spec.source != nullptr ? text(run.spec.source->fs) : "", nullptr, nullptr, 0,
                  TRACE_SRC);
    return endRun(run, rc);
  }
  // 6.
  rc = nqrNoQryRestore(run.object, &run.spec);
  if (rc != 0) reportFailure(rc, sess, run.spec.source != nullptr ? run.spec.source->fs : "");
  return endRunFlushed(sess, run, rc);
}

// Classic step 1: the source operand, 0 or -1 after message 1081.
int parseSource(Sess_o *sess, RestoreRun &run, const char *operand) {
  kvocControlBlock *cb = &kvocCB;
  run.source = parseRestOperand(operand, sessGetString(sess, SESS_KEY_ACCESS_NODE), run.fsName, cb->serverTable, sess);
  if (run.source == nullptr || (empty(run.source->hl) && empty(run.source->ll)) || anyWildcards(run.source->hl)) {
    nlfprintf(stderr, NL_CHECKED(1081, operand));
    return -1;
  }
  return 0;
}

// Classic step 3: the destination operand, 0 or -1 after its message.
int parseDestination(RestoreRun &run, const DriverKind &kind, const char *operand) {
  run.destination = parseDestOperand(run.source, operand);
  fileSpec_t *destination = run.destination;
  if (destination == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1082, operand));
    return -1;
  }
  // Only the root file system, or a UNC name, may stand without a path.
  if (empty(destination->hl) && empty(destination->ll) && !destination->fsIsUncName &&
      std::strcmp(text(destination->fs), destination->dirDelimiterText) != 0) {
    nlfprintf(stderr, NL_CHECKED(1082, operand));
    return -1;
  }
  // An operand that ends with the delimiter names a directory.
  if (!empty(destination->ll) && std::strcmp(destination->ll, destination->dirDelimiterText) == 0 &&
      fmSetFileName(destination, "") != 0) {
    nlfprintf(stderr, NL_CHECKED(1082, operand));
    return -1;
  }
  if (!kind.retrieve) {
    FileSystemInfo info;
    int rc = fioStatFS(destination, &info);
    if (rc == RC_FILESPACE_UNKNOWN) {
      nlfprintf(stderr, NL_CHECKED(1071, text(destination->fs)));
      return -1;
    }
    if (rc == RC_FILESPACE_NOT_REGISTERED) {
      nlfprintf(stderr, NL_CHECKED(1251));
      return -1;
    }
    if (rc != 0) {
      nlfprintf(stderr, NL_CHECKED(1082, operand));
      return -1;
    }
  }
  // Many objects cannot all become one file.
  if (!empty(destination->ll) && anyWildcards(fmGetFullName(run.source))) {
    nlfprintf(stderr, NL_CHECKED(1082, operand));
    return -1;
  }
  return 0;
}

void traceOperand(const char *format, const char *operand, const fileSpec_t *spec) {
  if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, format, operand, text(spec->fs), text(spec->hl), text(spec->ll));
}

// Classic step 8: the server restores without a query when nothing asks
// the client to choose versions or objects itself.
bool noQueryWanted(Sess_o *sess, const RestoreSpec &spec) {
  const kvocControlBlock *cb = &kvocCB;
  return sessTestFuncMap(sess, FUNCTION_NO_QUERY_RESTORE) && !cb->inactive && !cb->latest && !cb->pick &&
         !cb->fromDateGiven && !cb->toDateGiven && spec.wholeDirectory == 1 && spec.source->tsaType != FM_TSA_DIRECTORY &&
         !trTestVec[TT_DISABLENQR].on && !cb->volInformation;
}

int noQueryRestore(Sess_o *sess, RestoreRun &run) {
  run.spec.noQuery = 1;
  int rc = nqrNoQryRestore(run.object, &run.spec);
  if (rc == RC_NOTHING_FOUND) {
    nlfprintf(stderr, NL_CHECKED(1092, "", "", ""));
  } else if (rc != 0 && rc != NO_QUERY_NOT_AT_DIRECTORY && rc != NO_QUERY_PARTLY_DONE) {
    reportFailure(rc, sess, run.fsName);
    return endRunFlushed(sess, run, rc);
  }
  return endRun(run, 0);
}

// Classic step 13: without SUBDIR the engine makes no directories, so the
// destination's (or, restoring in place, the source's) directory is made
// first. Never through a symbolic link: a link on the way gives 1090.
int makeDestinationDirectory(Sess_o *sess, RestoreRun &run) {
  fileSpec_t *target = nullptr;
  if (run.spec.destination != nullptr && !empty(run.spec.destination->hl))
    target = run.spec.destination;
  else if (!empty(run.spec.source->hl))
    target = run.spec.source;
  if (target == nullptr) return 0;
  char errorPath[FIO_ERROR_PATH_SIZE] = "";
  int rc = fioMkDirPath(target, errorPath);
  if (rc == 0) return 0;
  rpAbort(run.object);
  if (rc == RC_NOT_A_DIRECTORY)
    nlfprintf(stderr, NL_CHECKED(1090, static_cast<const char *>(errorPath)));
  else
    ProcessError2(rc, sess, text(target->fs), nullptr, nullptr, 0, TRACE_SRC);
  return -1;
}

// The classic branch of RESTORE, and RETRIEVE.
int classicBranch(Sess_o *sess, const DriverKind &kind, RestoreRun &run) {
  kvocControlBlock *cb = &kvocCB;
  const clientOptions *values = sessGetOptions(sess);
  const char *operand = cb->operands[0];
  // 1.
  if (parseSource(sess, run, operand) != 0) return endRun(run, -1);
  // 2. Another node's files need somewhere to go.
  const char *ownNode = values != nullptr ? values->machineName : "";
  if (stricmp(cb->fromNode, ownNode) != 0 && cb->operandCount < 2) {
    nlfprintf(stderr, NL_CHECKED(1906));
    return endRun(run, -1);
  }
  // 3.
  if (cb->operandCount >= 2 && parseDestination(run, kind, cb->operands[1]) != 0) return endRun(run, -1);
  // 4.
  traceOperand("Input operand (%s) breaks down to '%s' '%s' '%s'\n", operand, run.source);
  if (run.destination != nullptr)
    traceOperand("Output operand (%s) breaks down to '%s' '%s' '%s'\n", cb->operands[1], run.destination);
  // 5.
  if (run.source->fsID == 0) {
    if (kind.retrieve)
      nlfprintf(stderr, NL_CHECKED(1083, static_cast<const char *>(run.fsName)));
    else
      nlfprintf(stderr, NL_CHECKED(1084, operand));
    return endRun(run, -1);
  }
  // 6.
  if (!kind.retrieve && cb->pitDateGiven && !sessTestFuncMap(sess, FUNCTION_NO_QUERY_RESTORE)) {
    nlfprintf(stderr, NL_CHECKED(1093));
    return endRun(run, -1);
  }
  // 7. Retrieve without a description retrieves every description.
  if (kind.retrieve && cb->description[0] == '\0') strCopyBounded(cb->description, sizeof cb->description, "*");
  int rc = rmInitDefaultSpec(run.object, &run.spec, run.source, run.destination, kind.operation);
  run.specMade = true;
  if (rc == 0) {
    run.spec.operandText = operand;
    InitRestSpec(&run.spec, run.fsName);
    rc = rmInitFinalSpec(run.object, &run.spec);
  }
  if (rc != 0) {
    ProcessError2(rc, sess, run.fsName, nullptr, nullptr, 0, TRACE_SRC);
    return endRun(run, -1);
  }
  // 8.
  if (!kind.retrieve && noQueryWanted(sess, run.spec)) return noQueryRestore(sess, run);
  // 9.
  const fileSpec_t *source = run.spec.source;
  if (Trace[TR_GENERAL]) {
    const char *node = text(sessGetString(sess, SESS_KEY_ACCESS_NODE));
    const char *owner = text(sessGetString(sess, SESS_KEY_ACCESS_OWNER));
    if (kind.retrieve) {
      trPrintf(TRACE_SRC, "Issuing Archive query for node:'%s' owner:'%s'\n\t", node, owner);
      trPrintf(TRACE_SRC, "fsID: %lu fs:'%s' hl:'%s' ll:'%s' ", static_cast<unsigned long>(source->fsID),
               text(source->fs), text(source->hl), text(source->ll));
      trPrintf(TRACE_SRC, "descr:'%s'\n", cb->description);
    } else {
      trPrintf(TRACE_SRC, "Issuing query for node:'%s' owner:'%s'\n\t", node, owner);
      trPrintf(TRACE_SRC, "fsID: %lu\n\tfs:'%s' hl:'%s' ll:'%s'\n", static_cast<unsigned long>(source->fsID),
               text(source->fs), text(source->hl), text(source->ll));
    }
  }
  if (!kind.retrieve && cb->pitDateGiven) rmSetactiveState(run.object, RM_STATE_ALL);
  // 10.
  rc = rpBuildRestList(run.object, &run.spec);
  if (rc != 0 && rc != RC_NOTHING_FOUND) {
    reportFailure(rc, sess, run.fsName);
    return endRun(run, -1);
  }
  // 11.
  if (rc == RC_NOTHING_FOUND || run.spec.objectsAdded != 1) {
    rpAbort(run.object);
    nlfprintf(stderr, NL_CHECKED(1092, "", "", ""));
    return endRunFlushed(sess, run, 0);
  }
  // 12.
  if (cb->pick) {
    if (pkPickHandler(run.object, &run.spec, run.fsName, kind.retrieve ? 1 : 0) == 0) {
      rpAbort(run.object);
      return endRun(run, 0);
    }
    if (!kind.retrieve && CheckSession(sess, bFalse) != 0) {
      rpAbort(run.object);
      return endRun(run, RC_SESSION_LOST_AFTER_PICK);
    }
  }
  // 13.
  if (!run.spec.subdirectories && makeDestinationDirectory(sess, run) != 0) return endRun(run, -1);
  // 14.
  rc = rpDoIt(run.object, &run.spec);
  if (rc != 0) {
    reportFailure(rc, sess, run.fsName);
    return endRun(run, rc);
  }
  // 15.
  return endRunFlushed(sess, run, 0);
}

int runDriver(Sess_o *sess, const DriverKind &kind) {
  RestoreRun run;
  bool done = false;
  int rc = startCommand(sess, kind, run, &done);
  if (done) return rc;
  // 8.
  if (!kind.retrieve && kvocCB.restartableRestore) return restartBranch(sess, run);
  return classicBranch(sess, kind, run);
}

}  // namespace

int KvcRestore(Sess_o *sess) { return runDriver(sess, restoreKind); }

int KvcRetrieve(Sess_o *sess) { return runDriver(sess, retrieveKind); }

int ChooseRestartSession(RestartList_t *list, RestartEntry_t **entry, int mode) {
  // 1.
  int count = list->GetNumEntries(list);
  KvcPrintRestQryResp(list);
  unsigned question = mode == RESTART_CANCEL ? 11328 : 11327;
  // 2. The end of the input quits too: asking again could never end.
  for (;;) {
    if (mode == RESTART_CANCEL)
      nlprintf(NL_CHECKED(11328, count));
    else
      nlprintf(NL_CHECKED(11327, count));
    std::fflush(stdout);
    int ended = 0;
    int answer = CheckRespOrEnd(question, &ended);
    if (ended || answer == 1) {
      nlfprintf(stderr, NL_CHECKED(1074, "", "", ""));
      return RC_ABORT_BY_USER;
    }
    int number = -answer;
    if (answer <= 0 && number >= 1 && number <= count) {
      *entry = list->GetItemAt(list, static_cast<uint32_t>(number - 1));
      return *entry != nullptr ? 0 : -1;
    }
    nlfprintf(stderr, NL_CHECKED(1511));
  }
}
