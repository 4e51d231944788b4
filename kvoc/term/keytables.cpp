// The seven built-in key tables, chosen by TERM. Rows are searched in
// order, so where two rows hold the same bytes the first one wins.

#include "keytables.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns the bytes a terminal sends for a key into editor key codes. SetupTerm looks up TERM
// through psFindTermType and keeps the table found, with its row count, in termDesc and
// termDescSize, so it has to run before those two are read. psMatchSequence does not depend on
// that choice: it searches the rows it is given and reports a whole sequence, the start of a
// longer one, or neither.
constexpr unsigned char ESC = 0x1B;

// The eleven single-byte rows every table holds, in this order.
#define COMMON_HEAD                                                                           \
  {KEY_CTRL_C, {0x03}, 1, "Ctrl-C"}, {KEY_CTRL_D, {0x04}, 1, "Ctrl-D"}, {KEY_BEEP, {0x07}, 1, "Beep"}, \
      {KEY_BACKSPACE, {0x08}, 1, "BackSpace"}, {KEY_TAB_RIGHT, {0x09}, 1, "Tab right"}
#define COMMON_TAIL                                                                                    \
  {KEY_ENTER, {0x0A}, 1, "Enter key"}, {KEY_CTRL_L, {0x0C}, 1, "Ctrl-L"}, {KEY_ENTER2, {0x0D}, 1, "Enter key 2"}, \
      {KEY_CTRL_R, {0x12}, 1, "Ctrl-R"}, {KEY_CTRL_Z, {0x1A}, 1, "Ctrl-Z"}, {KEY_ESC, {ESC}, 1, "Esc"}
#define COMMON_ROWS COMMON_HEAD, COMMON_TAIL

// Home and End rows of terminals that send nothing for them.
#define NO_HOME_END {KEY_HOME, {0}, 0, "Home"}, {KEY_END, {0}, 0, "End"}

// The length in these macros counts ESC and the '[' or 'O' as well as the arguments, so CSI5 makes
// 6 bytes and still fits PS_KEY_SEQUENCE_SIZE. A count that is too high would make the match wait
// for padding zeros.
#define CSI2(a, code, name) {code, {ESC, '[', a}, 3, name}
#define CSI3(a, b, code, name) {code, {ESC, '[', a, b}, 4, name}
#define CSI4(a, b, c, code, name) {code, {ESC, '[', a, b, c}, 5, name}
#define CSI5(a, b, c, d, code, name) {code, {ESC, '[', a, b, c, d}, 6, name}
#define SS3(a, code, name) {code, {ESC, 'O', a}, 3, name}

}  // namespace

// The common rows come in two halves here so that Tab left can stand between them. It shares byte
// 0x09 with the earlier Tab right, so that byte gives KEY_TAB_RIGHT. A new row needs the array
// size raised here and in the header.
const psKeyRow xtermDesc[25] = {
    COMMON_HEAD,
    {KEY_TAB_LEFT, {0x09}, 1, "Tab left"},
    COMMON_TAIL,
    CSI2(0x00, KEY_HOME, "Home"),
    CSI2(0x00, KEY_END, "End"),
    CSI4('1', '1', '~', KEY_F1, "F1"),
    CSI4('1', '3', '~', KEY_F3, "F3"),
    CSI3('2', '~', KEY_INSERT, "Insert"),
    CSI2('A', KEY_UP, "Up arrow"),
    CSI2('B', KEY_DOWN, "Down arrow"),
    CSI2('C', KEY_RIGHT, "Right arrow"),
    CSI2('C', KEY_CTRL_RIGHT, "Ctrl right"),
    CSI2('D', KEY_LEFT, "Left arrow"),
    CSI2('D', KEY_CTRL_LEFT, "Ctrl left"),
    {KEY_DELETE, {0x7F}, 1, "Delete"},
    {KEY_CTRL_DELETE, {0x7F}, 1, "Ctrl delete"},
};

// Ctrl with an arrow has its own sequence here: ESC [ 1 5 9 q is KEY_CTRL_LEFT, while ESC [ D is
// KEY_LEFT. ESC [ 1 4 could still become Ctrl delete (142) or End (146).
const psKeyRow ulktermDesc[25] = {
    COMMON_ROWS,
    CSI5('0', '0', '1', 'q', KEY_F1, "F1"),
    CSI5('0', '0', '3', 'q', KEY_F3, "F3"),
    CSI5('1', '3', '9', 'q', KEY_INSERT, "Insert"),
    CSI5('1', '4', '2', 'q', KEY_CTRL_DELETE, "Ctrl delete"),
    CSI5('1', '4', '6', 'q', KEY_END, "End"),
    CSI5('1', '5', '9', 'q', KEY_CTRL_LEFT, "Ctrl left"),
    CSI5('1', '6', '8', 'q', KEY_CTRL_RIGHT, "Ctrl right"),
    CSI2('A', KEY_UP, "Up arrow"),
    CSI2('B', KEY_DOWN, "Down arrow"),
    CSI2('C', KEY_RIGHT, "Right arrow"),
    CSI2('D', KEY_LEFT, "Left arrow"),
    CSI2('H', KEY_HOME, "Home"),
    CSI2('P', KEY_DELETE, "Delete"),
    CSI2('Z', KEY_TAB_LEFT, "Tab left"),
};

const psKeyRow dttermDesc[25] = {
    NO_HOME_END,
    COMMON_ROWS,
    CSI4('1', '1', '~', KEY_F1, "F1"),
    CSI4('1', '3', '~', KEY_F3, "F3"),
    CSI3('2', '~', KEY_INSERT, "Insert"),
    CSI3('3', '~', KEY_DELETE, "Delete"),
    CSI3('3', '~', KEY_CTRL_DELETE, "Ctrl delete"),
    CSI2('A', KEY_UP, "Up arrow"),
    CSI2('B', KEY_DOWN, "Down arrow"),
    CSI2('C', KEY_RIGHT, "Right arrow"),
    CSI2('C', KEY_CTRL_RIGHT, "Ctrl right"),
    CSI2('D', KEY_LEFT, "Left arrow"),
    CSI2('D', KEY_CTRL_LEFT, "Ctrl left"),
    CSI2('Z', KEY_TAB_LEFT, "Tab left"),
};

const psKeyRow irisAnsiDesc[25] = {
    NO_HOME_END,
    COMMON_ROWS,
    CSI5('0', '0', '1', 'q', KEY_F1, "F1"),
    CSI5('0', '0', '3', 'q', KEY_F3, "F3"),
    CSI5('1', '3', '9', 'q', KEY_INSERT, "Insert"),
    CSI5('1', '4', '2', 'q', KEY_CTRL_DELETE, "Ctrl delete"),
    CSI5('1', '5', '9', 'q', KEY_CTRL_LEFT, "Ctrl left"),
    CSI5('1', '6', '8', 'q', KEY_CTRL_RIGHT, "Ctrl right"),
    CSI2('A', KEY_UP, "Up arrow"),
    CSI2('B', KEY_DOWN, "Down arrow"),
    CSI2('C', KEY_RIGHT, "Right arrow"),
    CSI2('D', KEY_LEFT, "Left arrow"),
    CSI2('Z', KEY_TAB_LEFT, "Tab left"),
    {KEY_DELETE, {0x7F}, 1, "Delete"},
};

const psKeyRow ansiTermDesc[23] = {
    COMMON_ROWS,
    CSI2('L', KEY_INSERT, "Insert"),
    CSI2('M', KEY_F1, "F1"),
    CSI2('O', KEY_F3, "F3"),
    CSI2('A', KEY_UP, "Up arrow"),
    CSI2('B', KEY_DOWN, "Down arrow"),
    CSI2('C', KEY_RIGHT, "Right arrow"),
    CSI2('C', KEY_CTRL_RIGHT, "Ctrl right"),
    CSI2('D', KEY_LEFT, "Left arrow"),
    CSI2('D', KEY_CTRL_LEFT, "Ctrl left"),
    CSI2('F', KEY_END, "End"),
    CSI2('H', KEY_HOME, "Home"),
    CSI2('Z', KEY_TAB_LEFT, "Tab left"),
};

const psKeyRow vt100Desc[18] = {
    COMMON_ROWS,
    SS3('P', KEY_F1, "F1"),
    SS3('R', KEY_F3, "F3"),
    CSI2('A', KEY_UP, "Up arrow"),
    CSI2('B', KEY_DOWN, "Down arrow"),
    CSI2('C', KEY_RIGHT, "Right arrow"),
    CSI2('D', KEY_LEFT, "Left arrow"),
    CSI2('H', KEY_HOME, "Home"),
};

// The same bytes can mean another key than in other tables: ESC [ 2 ~ is Home here but Insert for
// xterm and dtterm.
const psKeyRow link220Desc[24] = {
    COMMON_ROWS,
    SS3('P', KEY_F1, "F1"),
    SS3('R', KEY_F3, "F3"),
    CSI3('1', '~', KEY_INSERT, "Insert"),
    CSI3('2', '~', KEY_HOME, "Home"),
    CSI3('4', '~', KEY_DELETE, "Delete"),
    CSI3('4', '~', KEY_CTRL_DELETE, "Ctrl delete"),
    CSI3('5', '~', KEY_END, "End"),
    CSI2('A', KEY_UP, "Up arrow"),
    CSI2('B', KEY_DOWN, "Down arrow"),
    CSI2('C', KEY_RIGHT, "Right arrow"),
    CSI2('C', KEY_CTRL_RIGHT, "Ctrl right"),
    CSI2('D', KEY_LEFT, "Left arrow"),
    CSI2('D', KEY_CTRL_LEFT, "Ctrl left"),
};

// The row count comes from sizeof, so the argument must be the array itself; a pointer would give
// a wrong count.
#define TERM_TYPE(name, table) {name, table, static_cast<int>(sizeof table / sizeof table[0])}

// The xterm entry has to stay first, because psFindTermType falls back to element 0.
const psTermType psTermTypes[7] = {
    TERM_TYPE("xterm", xtermDesc),         TERM_TYPE("ulkterm", ulktermDesc),   TERM_TYPE("dtterm", dttermDesc),
    TERM_TYPE("iris-ansi", irisAnsiDesc), TERM_TYPE("ansi-term", ansiTermDesc), TERM_TYPE("vt100", vt100Desc),
    TERM_TYPE("link220", link220Desc),
};

// Null means that no table has been chosen yet; SetupTerm tests this.
const psKeyRow *termDesc = nullptr;
int termDescSize = 0;

// The comparison is exact and case-sensitive, so "vt100-am" does not find vt100 and gets the xterm
// table.
const psTermType *psFindTermType(const char *term) {
  if (term != nullptr)
    for (const psTermType &type : psTermTypes)
      if (std::strcmp(term, type.term) == 0) return &type;
  return &psTermTypes[0];
}

void SetupTerm(void) {
  if (termDesc != nullptr) return;
  const psTermType *type = psFindTermType(std::getenv("TERM"));
  termDescSize = type->rowCount;
  termDesc = type->rows;
}

// With the xterm table, ESC [ 1 begins both F1 and F3 and gives SEQUENCE_PREFIX; ESC [ 1 3 ~ gives
// SEQUENCE_EQUAL and KEY_F3. A lone ESC equals the Esc row, so it is reported as KEY_ESC although
// longer sequences start with it. The code is written only on SEQUENCE_EQUAL.
psSequenceMatch psMatchSequence(const psKeyRow *rows, int rowCount, const unsigned char *bytes, int length,
                                int32_t *code) {
  bool prefix = false;
  for (int i = 0; i < rowCount; ++i) {
    const psKeyRow &row = rows[i];
    // Testing the row's length first keeps memcmp within the bytes the row really holds.
    if (row.length == 0 || row.length < length || std::memcmp(row.sequence, bytes, length) != 0) continue;
    if (row.length == length) {
      *code = row.code;
      return SEQUENCE_EQUAL;
    }
    // The search goes on after a prefix, since a later row may equal the bytes exactly.
    prefix = true;
  }
  return prefix ? SEQUENCE_PREFIX : SEQUENCE_NONE;
}
