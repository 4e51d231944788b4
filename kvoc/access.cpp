// Access rules: QUERY ACCESS lists the rules with which this node lets other
// nodes and users restore or retrieve its files, DELETE ACCESS numbers the
// same listing and deletes the rules the user names, and SET ACCESS
// defines a rule after checking that its file specification names
// something at the server.

#include <cstdio>
#include <cstring>

#include "authverbs.h"
#include "backobj.h"
#include "corrtable.h"
#include "filespec.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "prompts.h"
#include "restverbs.h"
#include "session.h"
#include "signon.h"
#include "strutil.h"
#include "trace.h"

namespace {

enum {
  RULE_IDS_STEP = 100,     // the rule-id list grows by this many ids
  DELETE_ANSWER_KEPT = 127,  // characters of the DELETE ACCESS answer that count
  NAME_COLUMN = 10,        // node and user are padded to this width
};

// The type text, node, user, file space, path and name of one line.
constexpr int LISTING_LINE_SIZE = static_cast<int>(NL_MSG_BUFFER_SIZE) + static_cast<int>(CT_SERVER_NAME_STORED) +
                                  2 * static_cast<int>(AUTH_PATH_SIZE) + 2 * static_cast<int>(AUTH_NAME_SIZE) + 64;

const char *text(const char *value) { return value != nullptr ? value : ""; }

// The ids of the listed rules in listing order (DELETE ACCESS).
struct RuleIdList {
  uint32_t *ids = nullptr;
  int count = 0;
  int capacity = 0;
};

int newRuleIdList(RuleIdList *list) {
  list->ids = static_cast<uint32_t *>(KVO_MALLOC(RULE_IDS_STEP * sizeof(uint32_t)));
  if (list->ids == nullptr) return RC_NO_MEMORY;
  list->capacity = RULE_IDS_STEP;
  return 0;
}

// Stores the id; the list grows by RULE_IDS_STEP ids each time it is full.
int addRuleId(RuleIdList *list, uint32_t id) {
  list->ids[list->count++] = id;
  if (list->count < list->capacity) return 0;
  int grown = list->capacity + RULE_IDS_STEP;
  auto *ids = static_cast<uint32_t *>(KVO_REALLOC(list->ids, static_cast<size_t>(grown) * sizeof(uint32_t)));
  if (ids == nullptr) return RC_NO_MEMORY;
  trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(21551, grown));
  list->ids = ids;
  list->capacity = grown;
  return 0;
}

// The name a rule shows: "*" for the rule over every file space; else the
// file space's name (none for file-space id 0), the path unless it is "*"
// or the bare delimiter, and the name. NULL without memory.
char *shownName(const authRule_t *rule, corrSTable_t *table, fileSpec_t **spec) {
  const char *fs = "";
  const char *hl = rule->hl;
  if (rule->fsID == 0) {
    if (std::strcmp(rule->hl, "*") == 0 && std::strcmp(rule->ll, "/*") == 0) {
      *spec = fmNewFileSpec("", "", "*");
      return *spec != nullptr ? fmGetFullName(*spec) : nullptr;
    }
    hl = "";
  } else {
    _CorrSInfo *entry = table->ctFindItem(table, rule->fsID, nullptr);
    if (entry != nullptr) fs = text(table->ctGetFilespaceName(table, entry));
  }
  *spec = fmNewFileSpec(fs, hl, rule->ll);
  if (*spec == nullptr) return nullptr;
  if (std::strcmp((*spec)->hl, "*") == 0 || std::strcmp((*spec)->hl, (*spec)->dirDelimiterText) == 0) {
    if (fmSetPathName(*spec, "") != 0) return nullptr;
  }
  return fmGetFullName(*spec);
}

// One listing line; mode ACCESS_DELETE puts the rule's number in front.
bool formatRule(const authRule_t *rule, corrSTable_t *table, int mode, int number, char *line) {
  fileSpec_t *spec = nullptr;
  const char *name = shownName(rule, table, &spec);
  if (name == nullptr) {
    fmDeleteFileSpec(spec);
    return false;
  }
  char kind[NL_MSG_BUFFER_SIZE];
  if (rule->repositoryType == AUTH_REPOSITORY_BACKUP)
    nlsprintf(kind, NL_CHECKED(11013));
  else
    nlsprintf(kind, NL_CHECKED(11014));
  const char *user = rule->user[0] != '\0' ? rule->user : "root";
  int at = 0;
  if (mode == ACCESS_DELETE) at = std::snprintf(line, LISTING_LINE_SIZE, "%3d   ", number);
  std::snprintf(line + at, static_cast<size_t>(LISTING_LINE_SIZE - at), "%-8s %-*s  %-*s  %s", kind, NAME_COLUMN,
                rule->node, NAME_COLUMN, user, name);
  fmDeleteFileSpec(spec);
  return true;
}

// Lists the rules; in mode ACCESS_DELETE their ids go into ids. 0 at the
// end of the answer, 101 when the user ended the listing (the rest of the
// answer drained), or the failure's code.
int listRules(Sess_o *sess, corrSTable_t *table, int mode, RuleIdList *ids) {
  int lineCounter = 0;
  char line[LISTING_LINE_SIZE];
  for (;;) {
    authRule_t rule;
    int rc = cuGetAuthQryResp(sess, &rule);
    if (rc == RC_END_OF_LIST) return 0;
    if (rc != 0) return rc;
    if (mode == ACCESS_DELETE) {
      rc = addRuleId(ids, rule.ruleId);
      if (rc != 0) {
        cuFlushServerStream(sess);
        return rc;
      }
    }
    if (!formatRule(&rule, table, mode, ids->count, line)) {
      cuFlushServerStream(sess);
      return RC_NO_MEMORY;
    }
    if (KvcDisplayResp(line, mode, &lineCounter) != 0) {
      nlprintf(NL_CHECKED(11323));
      cuFlushServerStream(sess);
      nlprintf(NL_CHECKED(11324));
      return RC_ABORT_BY_USER;
    }
  }
}

constexpr const char *DELETE_SEPARATORS = " ,\t\n";

bool isDeleteSeparator(int c) { return c == EOF || std::strchr(DELETE_SEPARATORS, c) != nullptr; }

// Reads the answer to 11319: at most DELETE_ANSWER_KEPT characters of one
// line count; the rest of a longer line is read and dropped, so that it
// can never run as the next command. A number that runs on past the limit
// would be read as another rule's number: *cut then gets its kept part,
// which is taken out of the answer. false at the end of the input.
bool readDeleteAnswer(char *answer, size_t size, char *cut, size_t cutSize) {
  cut[0] = '\0';
  if (std::fgets(answer, static_cast<int>(size), stdin) == nullptr) return false;
  size_t length = std::strlen(answer);
  if (length > 0 && answer[length - 1] == '\n') return true;
  int next = std::getc(stdin);
  if (length > 0 && !isDeleteSeparator(static_cast<unsigned char>(answer[length - 1])) && !isDeleteSeparator(next)) {
    size_t start = length;
    while (start > 0 && !isDeleteSeparator(static_cast<unsigned char>(answer[start - 1]))) --start;
    std::snprintf(cut, cutSize, "%s", answer + start);
    answer[start] = '\0';
  }
  for (int c = next; c != EOF && c != '\n'; c = std::getc(stdin)) {
  }
  return true;
}

// Deletes the rules whose numbers the user gives: 0 when the last
// deletion attempted succeeded, 121 when none was attempted, or the code of
// the deletion that failed (the ones before it stay done).
int deleteChosen(Sess_o *sess, const RuleIdList *ids) {
  nlprintf(NL_CHECKED(11319));
  std::fflush(stdout);
  char answer[DELETE_ANSWER_KEPT + 1];
  char cut[DELETE_ANSWER_KEPT + 1];
  if (!readDeleteAnswer(answer, sizeof answer, cut, sizeof cut)) {
    nlprintf(NL_CHECKED(1116));
    return RC_END_OF_LIST;
  }
  int rc = RC_END_OF_LIST;
  char *save = nullptr;
  for (char *token = strtok_r(answer, DELETE_SEPARATORS, &save); token != nullptr;
       token = strtok_r(nullptr, DELETE_SEPARATORS, &save)) {
    if (token[0] == 'Q' || token[0] == 'q') {
      nlfprintf(stderr, NL_CHECKED(1074, "", "", ""));
      return rc;
    }
    int number = 0;
    if (Num2Int(token, &number) != 0 || number < 1 || number > ids->count) {
      nlfprintf(stderr, NL_CHECKED(1137, static_cast<const char *>(token)));
      continue;
    }
    rc = cuAuthDel(sess, ids->ids[number - 1]);
    if (rc != 0) return rc;
  }
  if (cut[0] != '\0') nlfprintf(stderr, NL_CHECKED(1137, static_cast<const char *>(cut)));
  return rc;
}

// The end of QUERY ACCESS and DELETE ACCESS: 1148 for success and for a
// listing the user ended, ProcessError2 for the rest (121 shows nothing).
int PrintAccessExit(int rc, uint16_t line, int mode, RuleIdList *ids, fileSpec_t *spec) {
  if (rc == 0 || rc == RC_ABORT_BY_USER)
    nlprintf(NL_CHECKED(1148, mode == ACCESS_DELETE ? "Delete Access" : "Query Access"));
  else
    ProcessError2(rc, kvocCB.sess, "", nullptr, nullptr, 0, __FILE_NAME__, line);
  if (ids->ids != nullptr) KVO_FREE(ids->ids);
  ids->ids = nullptr;
  fmDeleteFileSpec(spec);
  return rc;
}

}  // namespace

int PrintAccess(int mode) {
  kvocControlBlock *cb = &kvocCB;
  Sess_o *sess = cb->sess;
  RuleIdList ids;
  // 1.
  int rc = CheckSession(sess, bFalse);
  if (rc != 0) return PrintAccessExit(rc, __LINE__, mode, &ids, nullptr);
  corrSTable_t *table = cb->serverTable;
  rc = ctTempSetFromNode(table, sess, sessGetString(sess, SESS_KEY_ACCESS_NODE));
  if (rc == 0) rc = table->ctGetTable(table);
  if (rc != 0) return PrintAccessExit(rc, __LINE__, mode, &ids, nullptr);
  if (mode == ACCESS_DELETE && (rc = newRuleIdList(&ids)) != 0) return PrintAccessExit(rc, __LINE__, mode, &ids, nullptr);
  rc = cuAuthQry(sess);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(21550, rc));
    return PrintAccessExit(rc, __LINE__, mode, &ids, nullptr);
  }
  // 2. and 3.
  rc = listRules(sess, table, mode, &ids);
  if (rc == 0) {
    std::fputc('\n', stdout);
    if (mode == ACCESS_DELETE) rc = deleteChosen(sess, &ids);
  }
  // 4.
  return PrintAccessExit(rc, __LINE__, mode, &ids, nullptr);
}

int isADirectory(const char *operand, const fileSpec_t *spec) {
  if (operand == nullptr || operand[0] == '\0') return 0;
  const char *last = operand;
  for (const char *at = operand; *at != '\0'; at = nls.str.charAdv(at)) last = at;
  return *last == spec->dirDelimiter ? 1 : 0;
}

int SetAccess(void) {
  kvocControlBlock *cb = &kvocCB;
  Sess_o *sess = cb->sess;
  // 1.
  int rc = CheckSession(sess, bTrue);
  if (rc != 0) return rc;
  // 2.
  if (cb->operandCount < 4) {
    nlfprintf(stderr, NL_CHECKED(1140));
    return 1;
  }
  // 3.
  char *typeWord = cb->operands[1];
  nls.str.strUpper(typeWord);
  int kind;
  if (Abbrev(typeWord, "BACKUP", 1))
    kind = AUTH_REPOSITORY_BACKUP;
  else if (Abbrev(typeWord, "ARCHIVE", 1))
    kind = AUTH_REPOSITORY_ARCHIVE;
  else {
    nlfprintf(stderr, NL_CHECKED(1140));
    return 1;
  }
  bool archive = kind == AUTH_REPOSITORY_ARCHIVE;
  // 4.
  const char *user = cb->operandCount > 4 ? cb->operands[4] : "*";
  if (std::strcmp(user, "root") == 0) user = "";
  // 5.
  const char *operand = cb->operands[2];
  fileSpec_t *spec = nullptr;
  rc = buValidateAccess(sess, kind, &spec, cb->serverTable, operand);
  switch (rc) {
    case 0: break;
    case 1:
      if (archive)
        nlfprintf(stderr, NL_CHECKED(1083, operand));
      else
        nlfprintf(stderr, NL_CHECKED(1084, operand));
      break;
    case 2: {
      const char *joined = text(fmGetFullName(spec));
      bool directory = isADirectory(operand, spec) != 0;
      if (directory && archive)
        nlfprintf(stderr, NL_CHECKED(1083, joined));
      else if (directory)
        nlfprintf(stderr, NL_CHECKED(1084, joined));
      else if (archive)
        nlfprintf(stderr, NL_CHECKED(1099, joined));
      else
        nlfprintf(stderr, NL_CHECKED(1100, joined));
      break;
    }
    case 3: nlfprintf(stderr, NL_CHECKED(1091)); break;
    default: nlfprintf(stderr, NL_CHECKED(1140)); break;
  }
  if (rc != 0) {
    fmDeleteFileSpec(spec);
    return 1;
  }
  // 6.
  const char *node = cb->operands[3];
  rc = cuAuthDef(sess, static_cast<uint8_t>(kind), node, user, spec);
  if (rc == 28) {
    nlfprintf(stderr, NL_CHECKED(1132, archive ? "Archive" : "Backup", node));
    rc = 1;
  } else if (rc == 0) {
    nlprintf(NL_CHECKED(1148, "Set Access"));
  }
  // 7.
  fmDeleteFileSpec(spec);
  return rc;
}
