// The listings' one output routine and the listing of the server's
// restartable restores. KvcDisplayResp wraps a response line at the screen
// width, pages through the scroll prompt and prints the command's column
// headers at the top of every page.

#include <cstdio>
#include <cstring>

#include "dates.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "restartlist.h"
#include "session.h"
#include "termutil.h"

namespace {

enum {
  RESPONSE_KEPT = 2046,
  EMPTY_RESPONSE = 999,
  DEFAULT_COLUMNS = 80,
};

// The column headers of the command's listing: the restartable restores
// of QUERY RESTORE, RESTORE, RESTART RESTORE and CANCEL RESTORE, the
// versions, copies and access rules of QUERY, and the numbered access
// rules of DELETE ACCESS.
void printHeaders(const kvocControlBlock *cb) {
  switch (cb->command) {
    case CMD_RESTORE:
    case CMD_RESTART: nlprintf(NL_CHECKED(11560)); return;
    case CMD_CANCEL:
      if (cb->subCommand == SUB_RESTORE) nlprintf(NL_CHECKED(11560));
      return;
    case CMD_DELETE:
      if (cb->subCommand == SUB_ACCESS) {
        nlprintf(NL_CHECKED(11011));
        nlprintf(NL_CHECKED(11012));
      }
      return;
    case CMD_QUERY: break;
    default: return;
  }
  switch (cb->subCommand) {
    case SUB_BACKUP:
      nlprintf(NL_CHECKED(11017));
      nlprintf(NL_CHECKED(11018));
      return;
    case SUB_ARCHIVE:
      nlprintf(NL_CHECKED(11015));
      nlprintf(NL_CHECKED(11016));
      return;
    case SUB_ACCESS:
      nlprintf(NL_CHECKED(11009));
      nlprintf(NL_CHECKED(11010));
      return;
    case SUB_RESTORE: nlprintf(NL_CHECKED(11560)); return;
    default: return;
  }
}

// The length of the text's first RESPONSE_KEPT characters without their
// trailing newlines and blanks; one that held nothing else is one empty
// line.
size_t keptLength(const char *text) {
  size_t length = strnlen(text, RESPONSE_KEPT);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
  return length;
}

}  // namespace

int KvcDisplayResp(const char *text, int, int *lineCounter) {
  kvocControlBlock *cb = &kvocCB;
  // 1.
  if (text == nullptr || text[0] == '\0') return EMPTY_RESPONSE;
  // 2.
  int rows = 0;
  int columns = 0;
  clcGetScreenSize(&rows, &columns);
  size_t width = columns > 0 ? static_cast<size_t>(columns) : static_cast<size_t>(DEFAULT_COLUMNS);
  // 3.
  size_t length = keptLength(text);
  // 4. and 5. An empty line is one piece.
  int firstPage = 1;
  size_t at = 0;
  do {
    size_t piece = length - at < width ? length - at : width;
    int before = *lineCounter;
    int continuous = cb->continuousOutput;
    int rc = CheckPrompt(lineCounter, &firstPage, &continuous);
    if (rc == RC_ABORT_BY_USER) return rc;
    if (*lineCounter == 0 && !cb->continuousOutput) {
      // The scroll prompt has just turned the page: a new screen.
      if (before > 0) ClearScrn();
      printHeaders(cb);
    }
    std::fwrite(text + at, 1, piece, stdout);
    std::fputc('\n', stdout);
    ++*lineCounter;
    at += piece;
  } while (at < length);
  return 0;
}

int KvcPrintRestQryResp(RestartList_t *list) {
  int lineCounter = 0;
  uint16_t count = list->GetNumEntries(list);
  char line[NL_MSG_BUFFER_SIZE];
  for (uint16_t index = 0; index < count; ++index) {
    const RestartEntry_t *entry = list->GetItemAt(list, index);
    if (entry == nullptr) break;
    char dateText[DATE_TEXT_SIZE] = "";
    char timeText[DATE_TEXT_SIZE] = "";
    dateFmt(&entry->started, dateText, timeText);
    int rc = 0;
    auto show = [&](const char *text) {
      if (rc == 0) rc = KvcDisplayResp(text, CMD_RESTORE, &lineCounter);
    };
    nlsprintf(line, NL_CHECKED(11561, static_cast<int>(index) + 1));
    show(line);
    nlsprintf(line, NL_CHECKED(11562, static_cast<const char *>(dateText), static_cast<const char *>(timeText)));
    show(line);
    nlsprintf(line, NL_CHECKED(11563, static_cast<const char *>(entry->ownerName)));
    show(line);
    nlsprintf(line, NL_CHECKED(11564, static_cast<const char *>(entry->sourceName)));
    show(line);
    if (entry->destinationName[0] != '\0')
      nlsprintf(line, NL_CHECKED(11565, static_cast<const char *>(entry->destinationName)));
    else
      nlsprintf(line, NL_CHECKED(11566));
    show(line);
    show("\n");
    if (rc != 0) return rc;
  }
  return 0;
}

int KvcGetRestartList(Sess_o *sess, RestartList_t *list) {
  int rc = rmGetRestartList(sess, sessGetString(sess, SESS_KEY_ACCESS_NODE), sessGetString(sess, SESS_KEY_ACCESS_OWNER),
                            list);
  if (rc != RC_NOTHING_FOUND) return rc;
  nlprintf(NL_CHECKED(11046));
  return RC_END_OF_LIST;
}
