// The restore pick list. Each screen shows a page of rows, one per entry
// of the restore list (its insertion date and time, its size, for a
// restore whether the version is active, and its name), under a title, a
// column header and a separator, with a ruler of text positions and three
// lines of help below, and asks for one answer: numbers and ranges mark
// and unmark rows, letters move the page or scroll the texts sideways, O
// accepts the marks and C or Q cancels.

#include "picklist.h"

#include <cstdio>
#include <cstring>

#include "bigendian.h"
#include "dates.h"
#include "kvoc.h"
#include "kvuint64.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "prompts.h"
#include "restore.h"
#include "strutil.h"
#include "termutil.h"

namespace {

enum {
  // The platform code with which objects stored through the programming
  // interface come back from the server.
  ORIGIN_PROGRAMMING_INTERFACE = 2,
  // The lines of a screen besides the rows of entries: title, empty line,
  // header, separator, ruler, three lines of help and the prompt's line.
  FIXED_LINES = 9,
  MIN_COLUMNS = 20,
  MIN_ROWS = 10,
  ROW_PREFIX = 10,    // "x%5d. | " before an entry's text
  RULER_PREFIX = 8,   // the blanks before the separator and the ruler
  ROW_MARGIN = 12,    // the columns an entry's text leaves free
  SCROLL_STEP = 20,   // L and R without a number
  ANSWER_SIZE = 79,   // what one answer line keeps
  TOKEN_SIZE = 16,
  GO_ON = -1,         // the dialogue goes on
};

// The insertion date that the query answer left in the attribute record
// (year, month and day in the binding word, hour and minute in the
// half-word, the second in the byte).
nfDate insertionDate(const Attrib &attrib) {
  unsigned char bytes[sizeof(nfDate)];
  SetFour(bytes, attrib.bindingWord);
  SetTwo(bytes + 4, attrib.bindingHalfWord);
  bytes[6] = attrib.bindingByte;
  nfDate date;
  std::memcpy(&date, bytes, sizeof date);
  return date;
}

// A message's text without its trailing newlines.
void messageText(char text[NL_MSG_BUFFER_SIZE], unsigned number) {
  text[0] = '\0';
  switch (number) {
    case 11295: nlsprintf(text, NL_CHECKED(11295)); break;
    case 11296: nlsprintf(text, NL_CHECKED(11296)); break;
    case 11297: nlsprintf(text, NL_CHECKED(11297)); break;
    case 11298: nlsprintf(text, NL_CHECKED(11298)); break;
    case 11299: nlsprintf(text, NL_CHECKED(11299)); break;
    case 11300: nlsprintf(text, NL_CHECKED(11300)); break;
    case 11301: nlsprintf(text, NL_CHECKED(11301)); break;
    case 11302: nlsprintf(text, NL_CHECKED(11302)); break;
    default: break;
  }
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
}

// A message's text from the offset on, cut to width, on a line of its own
// behind prefix.
void printMessageLine(unsigned number, const char *prefix, int offset, int width) {
  char text[NL_MSG_BUFFER_SIZE];
  char cut[PICK_MAX_COLUMNS + 1];
  messageText(text, number);
  FitStringToScreenSize(cut, text, offset, width);
  std::printf("%s%s\n", prefix, cut);
}

// width characters of the ruler from text position offset on: a position
// that is a multiple of 10 shows its number, every other one '-'.
void buildRuler(char *ruler, int offset, int width) {
  int at = 0;
  int position = offset;
  while (at < width) {
    if (position % 10 != 0) {
      ruler[at++] = '-';
      ++position;
      continue;
    }
    char digits[TOKEN_SIZE];
    int length = std::snprintf(digits, sizeof digits, "%d", position);
    for (int index = 0; index < length && at < width; ++index) ruler[at++] = digits[index];
    position += length;
  }
  ruler[at] = '\0';
}

void printDashes(int count) {
  char dashes[PICK_MAX_COLUMNS + 1];
  if (count < 0) count = 0;
  if (count > PICK_MAX_COLUMNS) count = PICK_MAX_COLUMNS;
  std::memset(dashes, '-', static_cast<size_t>(count));
  dashes[count] = '\0';
  std::printf("%*s%s\n", RULER_PREFIX, "", dashes);
}

void markRange(pkPickList *pick, int from, int to, int mode) {
  if (from > to) return;
  // Numbers outside the list mark nothing: the loop keeps to the list.
  if (from < 1) from = 1;
  if (to > static_cast<int>(pick->pickCount)) to = static_cast<int>(pick->pickCount);
  for (int number = from; number <= to; ++number) pkHighlightEntry(pick, number, mode);
}

void markAll(pkPickList *pick, int mode) { markRange(pick, 1, static_cast<int>(pick->pickCount), mode); }

bool splitsMarks(char c) { return c == ' ' || c == '+' || c == '-' || c == ':' || c == ',' || c == '\t' || c == '\n'; }

bool splitsNumber(char c) { return c == ' ' || c == ':' || c == ',' || c == '\t' || c == '\n'; }

// The token from at up to the first character that split says ends it:
// true with its value when it is a whole number; *end is the character
// behind it.
bool numberToken(const char *at, bool (*split)(char), int *value, const char **end) {
  const char *stop = at;
  while (*stop != '\0' && !split(*stop)) ++stop;
  *end = stop;
  size_t length = static_cast<size_t>(stop - at);
  if (length == 0 || length >= TOKEN_SIZE) return false;
  char token[TOKEN_SIZE];
  std::memcpy(token, at, length);
  token[length] = '\0';
  return Num2Int(token, value) == 0;
}

// The number behind the letter of G, L and R: the first token after it.
bool numberBehindLetter(const char *answer, int *value) {
  const char *at = answer + 1;
  while (*at != '\0' && splitsNumber(*at)) ++at;
  const char *end = nullptr;
  return numberToken(at, splitsNumber, value, &end);
}

// Where the dialogue stands.
struct PickView {
  int first;   // the number of the entry in the first row
  int offset;  // how far the texts are scrolled to the right
  int page;    // the rows of the last screen
};

// Acts on one answer: 1 accept, 0 cancel, GO_ON to draw again.
int actOn(pkPickList *pick, const char *answer, PickView *view) {
  char letter[2] = {answer[0], '\0'};
  nls.str.strUpper(letter);
  int count = static_cast<int>(pick->pickCount);
  bool lastShown = view->first + view->page - 1 >= count;
  int number = 0;
  switch (letter[0]) {
    case '+': markAll(pick, PICK_MARK); break;
    case '-': markAll(pick, PICK_UNMARK); break;
    case 'T': view->first = 1; break;
    case 'B':
      if (!lastShown) view->first = count - view->page + 1;
      break;
    case 'D':
      if (!lastShown) view->first += view->page;
      break;
    case 'U':
      view->first = view->first - view->page < 1 ? 1 : view->first - view->page;
      break;
    case 'G':
      if (numberBehindLetter(answer, &number) && number >= 1 && number <= count) view->first = number;
      break;
    case 'L':
      if (!numberBehindLetter(answer, &number)) number = SCROLL_STEP;
      view->offset = number >= view->offset ? 0 : view->offset - number;
      break;
    case 'R':
      if (!numberBehindLetter(answer, &number)) number = SCROLL_STEP;
      view->offset = number >= PICK_MAX_OFFSET - view->offset ? PICK_MAX_OFFSET : view->offset + number;
      break;
    case 'O': return 1;
    case 'C':
    case 'Q': return 0;
    default: ProcessAnswer(pick, answer); break;
  }
  return GO_ON;
}

// An accepted pick: the engine processes the entries whose done flag is 0
// and skips those whose flag is 1. A hard link chained behind an entry
// shares its mark, for a link cannot be made without its target.
void applyMarks(pkPickList *pick) {
  for (uint32_t index = 0; index < pick->pickCount; ++index) {
    uint32_t done = pick->pick[index].pick == PICK_MARKED ? 0 : 1;
    for (RestEntry *entry = pick->pick[index].entry; entry != nullptr; entry = entry->nextLink) entry->done = done;
  }
}

}  // namespace

uint32_t pkInitEntries(pkPickList *pick) {
  pick->pick = nullptr;
  pick->pickCount = 0;
  RestoreObj *list = pick->list;
  if (list == nullptr || list->list == nullptr || list->entries == 0) return 0;
  rpSortUnique(list);
  uint64_t bytes = static_cast<uint64_t>(list->entries) * sizeof(pkPickEntry);
  if (bytes <= INT32_MAX) pick->pick = static_cast<pkPickEntry *>(KVO_MALLOC(static_cast<int32_t>(bytes)));
  if (pick->pick == nullptr) {
    rmDestroyMemPool(list);
    std::fputs("\nOut of memory PickList can't be allocated\n", stdout);
    return 0;
  }
  for (uint32_t index = 0; index < list->entries; ++index) pick->pick[index] = {list->list[index], PICK_NOT_MARKED};
  pick->pickCount = list->entries;
  return pick->pickCount;
}

void pkFreeEntries(pkPickList *pick) {
  if (pick->pick != nullptr) KVO_FREE(pick->pick);
  pick->pick = nullptr;
  pick->pickCount = 0;
}

void pkHighlightEntry(pkPickList *pick, int number, int mode) {
  if (number < 1 || static_cast<uint32_t>(number) > pick->pickCount) return;
  uint8_t &flag = pick->pick[number - 1].pick;
  switch (mode) {
    case PICK_MARK: flag = PICK_MARKED; break;
    case PICK_UNMARK: flag = PICK_NOT_MARKED; break;
    case PICK_TOGGLE: flag = flag == PICK_MARKED ? PICK_NOT_MARKED : PICK_MARKED; break;
    default: break;
  }
}

void ScaleFileSizeForPick(const pkPickList *pick, uint32_t index, char *target) {
  target[0] = '\0';
  if (index >= pick->pickCount) return;
  char number[SCALED_SIZE_TEXT];
  char unit = ' ';
  ScaleFileSize(pick->pick[index].entry->attrib.size, number, &unit);
  // The listings' thousands separators do not go into this narrow column.
  if (number[0] >= '0' && number[0] <= '9') {
    char *kept = number;
    for (const char *at = number; *at != '\0'; ++at)
      if (*at >= '0' && *at <= '9') *kept++ = *at;
    *kept = '\0';
  }
  std::snprintf(target, PICK_SIZE_TEXT_SIZE, "API %8s%c", number, unit);
}

int pkFormatEntry(const pkPickList *pick, const RestoreSpec *, int mode, char *target, const char *fsName,
                  int number) {
  target[0] = '\0';
  if (number < 1 || static_cast<uint32_t>(number) > pick->pickCount) return 0;
  uint32_t index = static_cast<uint32_t>(number - 1);
  const RestEntry *entry = pick->pick[index].entry;
  nfDate inserted = insertionDate(entry->attrib);
  char dateText[DATE_TEXT_SIZE] = "";
  char timeText[DATE_TEXT_SIZE] = "";
  dateFmt(&inserted, dateText, timeText);
  char size[PICK_SIZE_TEXT_SIZE] = "";
  if (entry->attrib.platformCode == ORIGIN_PROGRAMMING_INTERFACE)
    ScaleFileSizeForPick(pick, index, size);
  else
    I64toCh(entry->attrib.size, size, 10);
  const char *path = entry->path != nullptr ? entry->path : "";
  // A root file space adds no delimiter of its own before the path.
  const char *space = strCheckRoot(fsName != nullptr ? fsName : "", path);
  const char *name = entry->name != nullptr ? entry->name : "";
  if (mode == PICK_RESTORE)
    std::snprintf(target, PICK_ENTRY_TEXT_SIZE, "%s %s %13s  %c   %s%s%s", dateText, timeText, size,
                  entry->active ? 'A' : 'I', space, path, name);
  else
    std::snprintf(target, PICK_ENTRY_TEXT_SIZE, "%s %s %13s   %s%s%s", dateText, timeText, size, space, path, name);
  return pick->pick[index].pick == PICK_MARKED ? 1 : 0;
}

void FitStringToScreenSize(char *target, const char *source, int start, int width) {
  target[0] = '\0';
  if (source == nullptr || width <= 0) return;
  size_t length = std::strlen(source);
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) > length) {
    std::strcpy(target, " ");
    return;
  }
  size_t kept = length - static_cast<size_t>(start);
  if (kept > static_cast<size_t>(width)) kept = static_cast<size_t>(width);
  std::memcpy(target, source + start, kept);
  target[kept] = '\0';
}

int DisplayList(pkPickList *pick, const RestoreSpec *spec, int mode, const char *fsName, int first, int rows,
                int columns, int offset) {
  if (columns > PICK_MAX_COLUMNS) columns = PICK_MAX_COLUMNS;
  // 1. What was written before must not land on the new screen.
  std::fflush(stdout);
  ClearScrn();
  // 2.
  unsigned title = mode == PICK_RESTORE ? 11295 : mode == PICK_RETRIEVE ? 11296 : 11297;
  printMessageLine(title, "", 0, columns);
  std::fputs("\n", stdout);
  // 3. and 4.
  printMessageLine(mode == PICK_RESTORE ? 11299 : 11298, "     #    ", offset, columns - ROW_PREFIX);
  printDashes(columns - RULER_PREFIX);
  // 5.
  int page = rows - FIXED_LINES;
  char text[PICK_ENTRY_TEXT_SIZE];
  char cut[PICK_MAX_COLUMNS + 1];
  for (int row = 0; row < page; ++row) {
    int number = first + row;
    if (number < 1 || number > static_cast<int>(pick->pickCount)) {
      std::printf("%*s| \n", RULER_PREFIX, "");
      continue;
    }
    int marked = pkFormatEntry(pick, spec, mode, text, fsName, number);
    FitStringToScreenSize(cut, text, offset, columns - ROW_MARGIN);
    std::printf("%c%5d. | %s\n", marked ? 'x' : ' ', number, cut);
  }
  // 6.
  char ruler[PICK_MAX_COLUMNS + 1];
  buildRuler(ruler, offset, columns - RULER_PREFIX);
  std::printf("%*s%s\n", RULER_PREFIX, "", ruler);
  // 7.
  for (unsigned help = 11300; help <= 11302; ++help) printMessageLine(help, "", 0, columns);
  nlprintf(NL_CHECKED(11303));
  std::fflush(stdout);
  return page;
}

void ProcessAnswer(pkPickList *pick, const char *answer) {
  int pending = 0;
  bool started = false;
  const char *at = answer;
  while (*at != '\0') {
    if (splitsMarks(*at)) {
      ++at;
      continue;
    }
    int number = 0;
    const char *end = nullptr;
    bool isNumber = numberToken(at, splitsMarks, &number, &end);
    at = end;
    if (!isNumber) continue;
    // The character right behind the number says what it does.
    switch (*end) {
      case ':':
        pending = number;
        started = true;
        break;
      case '+':
      case '-':
        markRange(pick, started ? pending : number, number, *end == '+' ? PICK_MARK : PICK_UNMARK);
        started = false;
        break;
      default: pkHighlightEntry(pick, number, PICK_TOGGLE); break;
    }
  }
}

int pkPickHandler(RestoreObj *list, RestoreSpec *spec, const char *fsName, int mode) {
  pkPickList pick = {list, nullptr, 0};
  // 1.
  if (pkInitEntries(&pick) == 0) return 0;
  PickView view = {1, 0, 0};
  int result = GO_ON;
  // 2.
  while (result == GO_ON) {
    int rows = 0;
    int columns = 0;
    clcGetScreenSize(&rows, &columns);
    // A screen must hold the fixed lines and at least one row of entries.
    if (columns < MIN_COLUMNS || rows < MIN_ROWS || rows - 1 - FIXED_LINES < 1) {
      nlfprintf(stderr, NL_CHECKED(1828));
      result = 0;
      break;
    }
    view.page = DisplayList(&pick, spec, mode, fsName, view.first, rows - 1, columns, view.offset);
    char answer[ANSWER_SIZE + 1];
    // The end of the input (or an interrupt) cancels: the screen would
    // otherwise be drawn again without end.
    int whole = 1;
    if (ReadWholeAnswer(answer, ANSWER_SIZE, &whole) != 0) {
      result = 0;
      break;
    }
    // An answer cut short could end in part of a number, which would mark
    // another row: it changes nothing, as an answer not understood.
    result = whole ? actOn(&pick, answer, &view) : GO_ON;
  }
  if (result == 1) applyMarks(&pick);
  pkFreeEntries(&pick);
  return result;
}
