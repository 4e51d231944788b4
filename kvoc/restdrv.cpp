// The restore drivers' filling of a restore specification from the command
// line: the options of kvocCB and the option values. RESTORE, RETRIEVE and
// DELETE ARCHIVE share it.

#include <cstring>

#include "kvoc.h"
#include "options.h"
#include "restore.h"
#include "session.h"
#include "strutil.h"

namespace {

bool empty(const char *value) { return value == nullptr || value[0] == '\0'; }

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
