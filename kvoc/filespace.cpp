// File spaces: QUERY FILESPACE lists the node's file spaces at the server
// with the completion date of their last incremental backup, and DELETE
// FILESPACE shows the same table, asks for one entry and, after an
// explicit yes, has the server delete all of its data.

#include <cstdio>
#include <cstring>

#include "corrtable.h"
#include "dates.h"
#include "fsverbs.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "prompts.h"
#include "session.h"
#include "signon.h"
#include "sysinfo.h"
#include "termutil.h"
#include "trace.h"

namespace {

enum {
  TABLE_LINE_SIZE = CT_SERVER_NAME_STORED + 96,
  SCREEN_ROWS_KEPT = 4,  // rows of a page that the table never fills
  FSDEL_ALL = 1,         // FSDel repository selector: all data of the file space
  FSDEL_NOT_ALLOWED = 27,
  FSDEL_REFUSED = 20,
};

const char *text(const char *value) { return value != nullptr ? value : ""; }

void printHeaders() {
  nlprintf(NL_CHECKED(11002));
  nlprintf(NL_CHECKED(11003));
}

// The paging of the table: whether the next line starts a new page, and
// what the user answers there.
struct TablePager {
  int rows = 0;
  int columns = 0;
  int promptLength = 0;
  int pageLines = 0;
};

bool pageIsFull(const TablePager &pager) {
  const clientOptions *values = optionObjectP != nullptr ? optionObjectP->options : nullptr;
  if (values == nullptr || !values->PromptOnScroll || kvocCB.continuousOutput) return false;
  int limit = pager.rows - SCREEN_ROWS_KEPT - (pager.columns > 0 ? pager.promptLength / pager.columns : 0);
  return pager.pageLines >= values->ScrollLines || pager.pageLines >= limit;
}

// The scroll prompt: false when the user ends the listing (or the input
// ends); otherwise paging goes on (or is turned off) and true.
bool turnPage(TablePager &pager) {
  nlprintf(NL_CHECKED(11320));
  int ended = 0;
  int answer = CheckRespOrEnd(11320, &ended);
  if (ended || answer == 1) return false;
  if (answer == 2) {
    nlprintf(NL_CHECKED(11322));
    kvocCB.continuousOutput = 1;
    return true;
  }
  pager.pageLines = 0;
  ClearScrn();
  printHeaders();
  return true;
}

// The table line of one entry (its number from 1).
void formatEntry(corrSTable_t *table, _CorrSInfo *entry, int number, char *line) {
  nfDate completed = table->ctGetBackCompleteDate(table, entry);
  char dateText[DATE_TEXT_SIZE] = "";
  char timeText[DATE_TEXT_SIZE] = "";
  dateFmt(&completed, dateText, timeText);
  int length = std::snprintf(line, TABLE_LINE_SIZE, "%3d   %s %s  %-6s   %-12s", number, dateText, timeText,
                             text(table->ctGetFilespaceType(table, entry)),
                             text(table->ctGetFilespaceName(table, entry)));
  if (length < 0 || length >= TABLE_LINE_SIZE) return;
  if (Trace[TR_GENERAL] || Trace[TR_ENTER])
    std::snprintf(line + length, static_cast<size_t>(TABLE_LINE_SIZE - length), " fsID: %d",
                  static_cast<int>(table->ctGetfsID(table, entry)));
}

// Loads the server table of the from node (session key 38): 0, or -1.
int loadServerTable(Sess_o *sess, corrSTable_t *table) {
  if (ctTempSetFromNode(table, sess, sessGetString(sess, SESS_KEY_ACCESS_NODE)) != 0) return -1;
  return table->ctGetTable(table) == 0 ? 0 : -1;
}

// What QUERY and DELETE FILESPACE do first: the sign-on (a failure is
// reported), the from node's table and its index sorted by name. true with
// *index (the caller frees it); false with the command's result in
// *result: the sign-on's code, -1, or 0 after 11318 when the node has no
// file space.
bool openSortedTable(Sess_o *sess, corrSTable_t *table, _CorrSInfo ***index, int *result) {
  int rc = CheckSession(sess, bFalse);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    *result = rc;
    return false;
  }
  *result = -1;
  if (loadServerTable(sess, table) != 0) return false;
  if (table->ctGetNumEntries(table) == 0) {
    nlprintf(NL_CHECKED(11318, text(sessGetString(sess, SESS_KEY_ACCESS_NODE))));
    *result = 0;
    return false;
  }
  *index = table->ctMakeIndexArray(table);
  return *index != nullptr;
}

// The user's choice of an entry (1 to count): 0 with *number, or 1 after
// message 1074 when the user quits (the end of the input quits too: asking
// again could never end).
int chooseEntry(corrSTable_t *table, _CorrSInfo **index, int count, int *number) {
  for (;;) {
    if (PrintFilespaceTable(table, index) != 0) return -1;
    nlprintf(NL_CHECKED(11004, count));
    std::fflush(stdout);
    int ended = 0;
    int answer = CheckRespOrEnd(11004, &ended);
    if (ended || answer == 1) {
      nlfprintf(stderr, NL_CHECKED(1074, "", "", ""));
      return 1;
    }
    if (answer <= 0 && -answer >= 1 && -answer <= count) {
      *number = -answer;
      return 0;
    }
    nlfprintf(stderr, NL_CHECKED(1118));
  }
}

// Steps 6 to 8: confirmation and the deletion itself.
int deleteEntry(Sess_o *sess, corrSTable_t *table, _CorrSInfo *entry) {
  const char *name = text(table->ctGetFilespaceName(table, entry));
  nlprintf(NL_CHECKED(11317, name));
  if (!PromptYN()) {
    nlfprintf(stderr, NL_CHECKED(1074, "", "", ""));
    return 0;
  }
  nlprintf(NL_CHECKED(1119, name));
  int rc = cuFSDel(sess, table->ctGetfsID(table, entry), FSDEL_ALL);
  if (rc == 0) {
    nlprintf(NL_CHECKED(1121, name));
    return 0;
  }
  nlfprintf(stderr, NL_CHECKED(1120, name));
  if (rc == FSDEL_NOT_ALLOWED)
    nlfprintf(stderr, NL_CHECKED(1126));
  else if (rc == FSDEL_REFUSED)
    nlfprintf(stderr, NL_CHECKED(1122, name));
  else
    ProcessError2(rc, sess, name, nullptr, nullptr, 0, TRACE_SRC);
  return rc;
}

}  // namespace

int PrintFilespaceTable(corrSTable_t *table, _CorrSInfo **index) {
  if (table == nullptr) return RC_NAME_PROBLEM;
  // 1.
  printHeaders();
  char prompt[NL_MSG_BUFFER_SIZE] = "";
  TablePager pager;
  pager.promptLength = nlsprintf(prompt, NL_CHECKED(11320));
  if (pager.promptLength < 0) pager.promptLength = 0;
  clcGetScreenSize(&pager.rows, &pager.columns);
  size_t width = pager.columns > 0 ? static_cast<size_t>(pager.columns) : 80;
  // 2. and 3.
  int count = table->ctGetNumEntries(table);
  char line[TABLE_LINE_SIZE];
  for (int i = 0; i < count; ++i) {
    formatEntry(table, index[i], i + 1, line);
    size_t length = std::strlen(line);
    size_t at = 0;
    do {
      if (pageIsFull(pager) && !turnPage(pager)) return 0;
      size_t piece = length - at < width ? length - at : width;
      std::printf("%.*s\n", static_cast<int>(piece), line + at);
      ++pager.pageLines;
      at += piece;
    } while (at < length);
  }
  // 4.
  return 0;
}

int QueryFilespace(void) {
  kvocControlBlock *cb = &kvocCB;
  _CorrSInfo **index = nullptr;
  int result = 0;
  if (!openSortedTable(cb->sess, cb->serverTable, &index, &result)) return result;
  PrintFilespaceTable(cb->serverTable, index);
  KVO_FREE(index);
  return 0;
}

int DeleteFilespace(void) {
  kvocControlBlock *cb = &kvocCB;
  Sess_o *sess = cb->sess;
  // 1. An ordinary user may delete only the file spaces of a node whose
  // password the user gave (NODENAME in the user's own options).
  const clientOptions *values = sessGetOptions(sess);
  if (!psGetpswdA() && (values == nullptr || values->virtualMachine == 0)) {
    nlfprintf(stderr, NL_CHECKED(1507));
    return 1;
  }
  // 2. to 4.
  corrSTable_t *table = cb->serverTable;
  _CorrSInfo **index = nullptr;
  int result = 0;
  if (!openSortedTable(sess, table, &index, &result)) return result;
  // 5. to 8.
  int number = 0;
  int rc = chooseEntry(table, index, table->ctGetNumEntries(table), &number);
  if (rc == 0) rc = deleteEntry(sess, table, index[number - 1]);
  KVO_FREE(index);
  return rc;
}
