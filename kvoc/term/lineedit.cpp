// The line editor: keys in, the line drawn on the terminal with
// backspaces and re-printed characters, finished lines kept in a history.

#include "lineedit.h"

#include <cctype>
#include <cstring>

#include "keytables.h"
#include "kvtypes.h"
#include "mem.h"
#include "terminal.h"
#include "termutil.h"
#include "trace.h"

namespace {

// Reads one line from the terminal with editing and history, or as a plain line when input is a
// file. Edit is the main loop: it takes a byte, lets the terminal layer turn it into a key and
// flags, and passes it to runKey or typeCharacter. Both change the edLine, whose buffer, cursor,
// row and column must stay in step with the screen, so drawing goes through MoveFwd and MoveBack.
// A finished line goes through remember into the editor's history list, which lives from
// StartEditor to EndEditor.
constexpr int RC_STDIN_IS_FILE = 921;
constexpr char ESC = 0x1B;
constexpr int TAB_STEP = 5;

// Gives null when memory runs out. A node without text is the empty slot at the end of the
// history, which remember fills later.
edHistoryNode *newHistoryNode() {
  edHistoryNode *node = static_cast<edHistoryNode *>(KVO_MALLOC(sizeof(edHistoryNode)));
  if (node != nullptr) *node = edHistoryNode{nullptr, nullptr, nullptr};
  return node;
}

edHistoryNode *lastNode(edEditor *editor) {
  edHistoryNode *node = editor->head;
  while (node != nullptr && node->next != nullptr) node = node->next;
  return node;
}

// Characters per screen row: the columns after the prompt's indent.
int perRow(const edLine *line) {
  // A screen narrower than the prompt, or a width of 0, counts as one character per row, so that
  // the divisions by this value are defined.
  int characters = line->columns - line->promptLength;
  return characters > 0 ? characters : 1;
}

void beep(edLine *line) { std::fputc('\a', line->out); }

// Whether a line of newLength characters fits the buffer and the screen.
bool fits(const edLine *line, int newLength) {
  // With 80 columns, a prompt of 10 and 24 rows, a row takes 70 characters: 1679 fit the screen
  // and 1680 do not. In a buffer of 256 the limit is 254, which leaves room for the terminator.
  return newLength < line->capacity - 1 && newLength / perRow(line) < line->rows;
}

// The index of the cursor after the word-left and word-right moves.
int wordLeft(const edLine *line) {
  // In "foo bar baz" the cursor at 9, inside "baz", goes to 4, the start of "bar"; from the end of
  // the line, 11, it goes to 8. The last loop stops on the blank before the word, hence the + 1.
  const char *text = line->buffer;
  int at = line->cursor;
  if (at < line->length && text[at] != ' ')
    while (at > 0 && text[at] != ' ') --at;
  while (at > 0 && text[at] == ' ') --at;
  while (at > 0 && text[at] != ' ') --at;
  return at > 0 ? at + 1 : 0;
}

int wordRight(const edLine *line) {
  // In "foo bar baz" index 1 leads to 4. From the blank at 3 the move passes the blank and the
  // whole of "bar" and ends at 8. It stops at the line's length.
  const char *text = line->buffer;
  int at = line->cursor;
  if (at < line->length && text[at] == ' ')
    while (at < line->length && text[at] == ' ') ++at;
  while (at < line->length && text[at] != ' ') ++at;
  while (at < line->length && text[at] == ' ') ++at;
  return at;
}

void moveTo(edLine *line, int index) {
  if (index < line->cursor) MoveBackToCurrPos(line, line->cursor, index);
  while (line->cursor < index) MoveFwd(line);
}

// Re-prints the line from the cursor up to index end (blanks beyond the
// line's length) and puts the cursor back.
void reprintThrough(edLine *line, int end) {
  // Moving forward prints the buffer's cells, so walking to the end and back is the redraw.
  int cursor = line->cursor;
  while (line->cursor < end) MoveFwd(line);
  MoveBackToCurrPos(line, line->cursor, cursor);
}

// Removes the character at index at; the screen is redrawn from the
// cursor on.
void removeAt(edLine *line, int at) {
  // The index must be below the length and equal to the cursor, as the redraw starts there.
  // Removing index 1 of "abcd" prints "cd" and a blank; the blank wipes the old last character,
  // which is why the redraw goes one past the new length.
  std::memmove(line->buffer + at, line->buffer + at + 1, static_cast<size_t>(line->length - at - 1));
  line->length--;
  line->buffer[line->length] = ' ';
  reprintThrough(line, line->length + 1);
}

// Replaces the line with text: drawn from the start, the cursor at its
// end, the rest of a longer old line blanked.
void replaceLine(edLine *line, const char *text) {
  // The old length is kept because it says how far the screen must be blanked. The text is copied
  // into the buffer, so editing a recalled line leaves the history node unchanged.
  int oldLength = line->length;
  GoHome(line);
  std::memset(line->buffer, ' ', static_cast<size_t>(line->capacity));
  int length = static_cast<int>(std::strlen(text));
  while (length > 0 && !fits(line, length)) --length;
  std::memcpy(line->buffer, text, static_cast<size_t>(length));
  line->length = length;
  GoToEnd(line);
  if (length < oldLength) ClearTheRest(line, length, oldLength);
}

// Up (toward older lines) or Down: the neighbouring node's text replaces
// the line; without such a node the terminal beeps. The empty last node
// gives an empty line.
void historyMove(edEditor *editor, edLine *line, bool older) {
  edHistoryNode *to = editor->current == nullptr ? nullptr : older ? editor->current->prev : editor->current->next;
  if (to == nullptr) {
    beep(line);
    return;
  }
  editor->current = to;
  replaceLine(line, to->text != nullptr ? to->text : "");
}

// Starts the history again with one empty node.
void restartHistory(edEditor *editor) {
  DeleteLinesInMemory(editor);
  editor->head = newHistoryNode();
  editor->current = editor->head;
}

// The last node is kept empty and the nodes before it have text, so the line goes into the last
// node and a fresh one is appended. Only the previous line counts as a duplicate: "a", "b", "a"
// gives three entries. Empty lines, lines starting with ESC and lines that edHoldsPassword reports
// are left out.
void remember(edEditor *editor, const char *text) {
  edHistoryNode *last = lastNode(editor);
  if (last == nullptr) {
    restartHistory(editor);
    last = editor->head;
  }
  bool keep = text[0] != '\0' && text[0] != ESC && !edHoldsPassword(text) && last != nullptr &&
              (last->prev == nullptr || std::strcmp(last->prev->text, text) != 0);
  if (keep) {
    char *copy = KVO_STRDUP(text);
    edHistoryNode *fresh = newHistoryNode();
    // Both allocations are tested before the list is touched, so no half-linked node can remain.
    // On failure the whole history is given up and started again.
    if (copy == nullptr || fresh == nullptr) {
      if (copy != nullptr) KVO_FREE(copy);
      if (fresh != nullptr) KVO_FREE(fresh);
      restartHistory(editor);
      return;
    }
    last->text = copy;
    last->next = fresh;
    fresh->prev = last;
    last = fresh;
    editor->historyCount++;
    if (editor->historyCount > editor->historyLimit) DeleteFirst(editor);
  }
  // The next line starts at the empty node, so the first Up reaches the newest entry.
  editor->current = last;
}

// The line is finished: terminated, remembered, the terminal restored.
char *finishLine(edEditor *editor, edLine *line) {
  // The cursor goes past the typed text first, so that the line break does not land in the middle
  // of a line that spans several rows.
  GoToEnd(line);
  line->buffer[line->length] = '\0';
  remember(editor, line->buffer);
  psCleanUp(editor);
  std::fputs("\n\r", line->out);
  std::fflush(line->out);
  return line->buffer;
}

// The line ends with the given text in place of what was typed.
char *finishWith(edEditor *editor, edLine *line, const char *text) {
  GoToEnd(line);
  size_t size = std::strlen(text);
  // The text is cut to leave room for the terminator: with a capacity of 4, "QUIT" becomes "QUI".
  if (size + 1 > static_cast<size_t>(line->capacity)) size = static_cast<size_t>(line->capacity) - 1;
  std::memcpy(line->buffer, text, size);
  line->length = static_cast<int>(size);
  return finishLine(editor, line);
}

// Nothing is remembered and the buffer is left without a terminator, so the caller must not use it
// as a string after a null result.
char *abandonLine(edEditor *editor, edLine *line) {
  psCleanUp(editor);
  std::fflush(line->out);
  return nullptr;
}

// A plain line read; the rest of an overlong line is dropped, so that it
// is not read as the next line. None at the end of input.
char *plainRead(char *buffer, int capacity) {
  int result = clUtReadLine(stdin, buffer, capacity);
  // Clears the end-of-file and error marks of stdin, so that a later call can try to read again.
  std::clearerr(stdin);
  return result == 0 ? buffer : nullptr;
}

void typeCharacter(edLine *line, int key) {
  // Overwriting inside the line keeps its length; typing at the end or in insert mode adds one.
  // With "abc" and the cursor at 1, X gives "aXbc" in insert mode and "aXc" otherwise.
  bool extends = line->insert || line->cursor == line->length;
  int newLength = extends ? line->length + 1 : line->length;
  if (!fits(line, newLength)) {
    beep(line);
    return;
  }
  if (line->insert)
    std::memmove(line->buffer + line->cursor + 1, line->buffer + line->cursor,
                 static_cast<size_t>(line->length - line->cursor));
  line->buffer[line->cursor] = static_cast<char>(key);
  line->length = newLength;
  MoveFwd(line);
  if (line->insert) PutTheRest(line, line->cursor);
}

enum KeyOutcome { KEY_NOT_ACTED, KEY_ACTED, KEY_ENDS_LINE, KEY_QUITS, KEY_LEAVES };

// Runs the action of a key; control-only actions need the control flag.
KeyOutcome runKey(edEditor *editor, edLine *line, int key, const psKeyFlags *flags) {
  switch (key) {
    case KEY_CTRL_C: return KEY_QUITS;
    case KEY_BACKSPACE:
      if (line->cursor > 0) {
        MoveBack(line);
        removeAt(line, line->cursor);
      }
      return KEY_ACTED;
    case KEY_TAB_RIGHT:
      for (int step = 0; step < TAB_STEP && line->cursor < line->length; ++step) MoveFwd(line);
      return KEY_ACTED;
    case KEY_ENTER: return KEY_ENDS_LINE;
    default: break;
  }
  // The codes below overlap with printable characters: KEY_UP is 65, which is also the letter A.
  // Without the control flag such a key is reported as not acted on, and Edit can type it.
  if (!flags->control) return KEY_NOT_ACTED;
  switch (key) {
    case KEY_CTRL_D:
    case KEY_CTRL_DELETE: {
      psScarf(editor->terminal);
      // The old length has to be saved before the line is cut at the cursor, since ClearTheRest
      // needs it to blank the old tail on the screen.
      int oldLength = line->length;
      std::memset(line->buffer + line->cursor, ' ', static_cast<size_t>(oldLength - line->cursor));
      line->length = line->cursor;
      ClearTheRest(line, line->cursor, oldLength);
      return KEY_ACTED;
    }
    case KEY_CTRL_L:
    case KEY_CTRL_LEFT: psScarf(editor->terminal); moveTo(line, wordLeft(line)); return KEY_ACTED;
    case KEY_CTRL_R:
    case KEY_CTRL_RIGHT: psScarf(editor->terminal); moveTo(line, wordRight(line)); return KEY_ACTED;
    case KEY_INSERT: psScarf(editor->terminal); line->insert = !line->insert; return KEY_ACTED;
    case KEY_END: psScarf(editor->terminal); GoToEnd(line); return KEY_ACTED;
    case KEY_F3: return KEY_LEAVES;
    case KEY_UP: historyMove(editor, line, true); return KEY_ACTED;
    case KEY_DOWN: historyMove(editor, line, false); return KEY_ACTED;
    case KEY_RIGHT:
      if (line->cursor < line->length) MoveFwd(line);
      return KEY_ACTED;
    case KEY_LEFT:
      if (line->cursor > 0) MoveBack(line);
      return KEY_ACTED;
    case KEY_HOME: psScarf(editor->terminal); GoHome(line); return KEY_ACTED;
    case KEY_DELETE:
      psScarf(editor->terminal);
      if (line->cursor < line->length) removeAt(line, line->cursor);
      return KEY_ACTED;
    case KEY_TAB_LEFT:
      for (int step = 0; step < TAB_STEP && line->cursor > 0; ++step) MoveBack(line);
      return KEY_ACTED;
    default: return KEY_NOT_ACTED;
  }
}

// The word is given by its length, not by a terminator, and the keyword must be in capitals.
// "pass" abbreviates PASSWORD with a minimum of 1; "se" fails for SET with a minimum of 3.
bool abbreviates(const char *word, size_t length, const char *keyword, size_t minimum) {
  if (length < minimum || length > std::strlen(keyword)) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  return true;
}

}  // namespace

// Returns 0, or RC_NO_MEMORY with the pointer set to null. The history starts with one empty node,
// which remember relies on. The caller releases the editor with EndEditor.
int StartEditor(edEditor **editor, int plainLine) {
  *editor = static_cast<edEditor *>(KVO_MALLOC(sizeof(edEditor)));
  if (*editor == nullptr) return RC_NO_MEMORY;
  std::memset(*editor, 0, sizeof(edEditor));
  (*editor)->historyLimit = ED_HISTORY_LIMIT;
  (*editor)->plainLine = plainLine;
  (*editor)->head = newHistoryNode();
  if ((*editor)->head == nullptr) {
    KVO_FREE(*editor);
    *editor = nullptr;
    return RC_NO_MEMORY;
  }
  (*editor)->current = (*editor)->head;
  return 0;
}

void EndEditor(edEditor *editor) {
  if (editor == nullptr) return;
  DeleteLinesInMemory(editor);
  KVO_FREE(editor);
}

// Leaves the editor without a node; the next remember sees that and starts the list again.
void DeleteLinesInMemory(edEditor *editor) {
  edHistoryNode *node = editor->head;
  while (node != nullptr) {
    edHistoryNode *next = node->next;
    if (node->text != nullptr) KVO_FREE(node->text);
    KVO_FREE(node);
    node = next;
  }
  editor->head = nullptr;
  editor->current = nullptr;
  editor->historyCount = 0;
}

void DeleteFirst(edEditor *editor) {
  edHistoryNode *first = editor->head;
  if (first == nullptr) return;
  editor->head = first->next;
  // The new first node must lose its back link, because Up follows prev and would otherwise reach
  // freed memory.
  if (editor->head != nullptr) editor->head->prev = nullptr;
  if (editor->current == first) editor->current = editor->head;
  if (first->text != nullptr) KVO_FREE(first->text);
  KVO_FREE(first);
  editor->historyCount--;
}

// Returns 1 for "set pass x", where the second word abbreviates PASSWORD, and for a word such as
// "-p=x" anywhere in the line. "-port=1" does not count, as its second letter differs.
int edHoldsPassword(const char *line) {
  const char *at = line;
  int wordNumber = 0;
  bool setCommand = false;
  while (*at != '\0') {
    while (*at == ' ' || *at == '\t') ++at;
    const char *word = at;
    while (*at != '\0' && *at != ' ' && *at != '\t') ++at;
    size_t length = static_cast<size_t>(at - word);
    if (length == 0) break;
    if (wordNumber == 0) setCommand = abbreviates(word, length, "SET", 3);
    if (wordNumber == 1 && setCommand && abbreviates(word, length, "PASSWORD", 1)) return 1;
    const char *equal = static_cast<const char *>(std::memchr(word, '=', length));
    if (word[0] == '-' && equal != nullptr && abbreviates(word + 1, static_cast<size_t>(equal - word - 1), "PASSWORD", 1))
      return 1;
    ++wordNumber;
  }
  return 0;
}

void MoveFwd(edLine *line) {
  std::fputc(line->buffer[line->cursor], line->out);
  line->cursor++;
  line->column++;
  // With 80 columns and a prompt of 10, the 70th character brings the column to 80, and the cursor
  // moves at once to column 10 of the next row, behind an indent of blanks.
  if (line->column >= line->columns) {
    std::fputs("\r\n", line->out);
    for (int i = 0; i < line->promptLength; ++i) std::fputc(' ', line->out);
    line->column = line->promptLength;
    line->row++;
  }
}

void MoveBack(edLine *line) {
  if (line->cursor == 0) return;
  // At the first text column of a lower row a backspace alone would run into the indent, so the
  // cursor goes up a row first.
  if (line->column <= line->promptLength && line->row > 0) psLineUp(line);
  std::fputc('\b', line->out);
  line->column--;
  line->cursor--;
}

void MoveBackToCurrPos(edLine *line, int from, int to) {
  for (int at = from; at > to && line->cursor > 0; --at) MoveBack(line);
}

void GoHome(edLine *line) { MoveBackToCurrPos(line, line->cursor, 0); }

void GoToEnd(edLine *line) {
  while (line->cursor < line->length) MoveFwd(line);
}

int PutTheRest(edLine *line, int from) {
  // The line must fit by the same limits as in fits; otherwise nothing is drawn and the result is
  // 1.
  if (line->length >= line->capacity - 1 || line->length / perRow(line) >= line->rows) {
    beep(line);
    return 1;
  }
  moveTo(line, from);
  reprintThrough(line, line->length);
  return 0;
}

void ClearTheRest(edLine *line, int from, int to) {
  // Printing starts at the cursor, not at from; the callers here have both at the same place.
  int cursor = line->cursor;
  for (int at = from; at < to && at < line->capacity; ++at) line->buffer[at] = ' ';
  while (line->cursor < to && line->cursor < line->capacity) MoveFwd(line);
  MoveBackToCurrPos(line, line->cursor, cursor);
}

// Returns the caller's buffer, or null for unusable arguments, a failed start, the end of input or
// a requested stop.
char *Edit(edEditor *editor, char *buffer, int capacity, int promptLength) {
  if (editor == nullptr || buffer == nullptr || capacity < 2) return nullptr;
  std::fflush(stdout);
  if (editor->plainLine) return plainRead(buffer, capacity);
  std::memset(buffer, ' ', static_cast<size_t>(capacity));
  // The line starts empty and in overwrite mode, with the column just after the prompt; the screen
  // size stays 0 until it is read below.
  edLine line{buffer, capacity, 0, 0, 0, promptLength, 0, promptLength, 0, 0, stdout};
  int started = psInitialize(editor);
  if (started == RC_STDIN_IS_FILE) {
    // Later calls then go straight to plainRead without trying the terminal again.
    editor->plainLine = 1;
    return plainRead(buffer, capacity);
  }
  if (started != 0) return nullptr;
  clUtGetScreenSize(&line.rows, &line.columns);
  psKeyFlags flags{0, 0};
  int previousKey = 0;
  for (;;) {
    // Esc alone ends the line with the text "\x1b". When bytes remain, the loop reads on, since
    // Esc may have begun a longer sequence.
    if (previousKey == KEY_ESC && psRemainingBytes(editor->terminal) == 0) return finishWith(editor, &line, "\x1b");
    if (!psWaitForKey(editor)) return abandonLine(editor, &line);
    int byte = psGetch(editor);
    if (byte < 0) {
      if (editor->inputEnded) return abandonLine(editor, &line);
      if (editor->stopRequested != nullptr && editor->stopRequested()) return abandonLine(editor, &line);
      continue;
    }
    // The flags outlive one pass of the loop, so the order matters: they are prepared before the
    // key is remapped and run, and updated from the final key afterwards.
    psPreDetermineControl(editor, byte, &flags);
    int key = psRemapControlChar(editor, byte, previousKey, &flags);
    if (editor->inputEnded) return abandonLine(editor, &line);
    switch (runKey(editor, &line, key, &flags)) {
      case KEY_ENDS_LINE: return finishLine(editor, &line);
      case KEY_QUITS: return finishWith(editor, &line, "QUIT");
      case KEY_LEAVES: return finishWith(editor, &line, "\x1b");
      case KEY_NOT_ACTED:
        // A mapped key without an action here is ignored, so that its code does not appear as a
        // letter.
        if (!flags.mapped && key >= 0x20 && key <= 0xA8) typeCharacter(&line, key);
        break;
      case KEY_ACTED: break;
    }
    std::fflush(line.out);
    psPostDetermineControl(editor, key, &flags);
    clUtGetScreenSize(&line.rows, &line.columns);
    previousKey = key;
  }
}
