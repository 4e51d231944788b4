// The key tables of the terminal layer: for each terminal type the byte
// sequences its keys send and the editor key code of each.
#pragma once

#include <cstdint>

// Editor key codes.
enum psKeyCode : int32_t {
  KEY_CTRL_C = 3,
  KEY_CTRL_D = 4,
  KEY_BEEP = 7,
  KEY_BACKSPACE = 8,
  KEY_TAB_RIGHT = 9,
  KEY_ENTER = 10,
  KEY_CTRL_L = 12,
  KEY_ENTER2 = 13,
  KEY_CTRL_R = 18,
  KEY_CTRL_Z = 26,
  KEY_ESC = 27,
  KEY_INSERT = 51,
  KEY_END = 52,
  KEY_CTRL_LEFT = 53,
  KEY_CTRL_RIGHT = 54,
  KEY_F1 = 59,
  KEY_F3 = 61,
  KEY_UP = 65,
  KEY_DOWN = 66,
  KEY_RIGHT = 67,
  KEY_LEFT = 68,
  KEY_HOME = 72,
  KEY_DELETE = 80,
  KEY_TAB_LEFT = 90,
  KEY_CTRL_DELETE = 147,
};

constexpr int PS_KEY_SEQUENCE_SIZE = 7;

// One row: the key code, the bytes the terminal sends for the key and
// their count (0: the terminal has no sequence for the key, so the row
// matches nothing), and the key's name.
struct psKeyRow {
  int32_t code;
  unsigned char sequence[PS_KEY_SEQUENCE_SIZE];
  uint8_t length;
  const char *name;
};

// A terminal type and its table.
struct psTermType {
  const char *term;
  const psKeyRow *rows;
  int rowCount;
};

extern const psKeyRow xtermDesc[25];
extern const psKeyRow ulktermDesc[25];
extern const psKeyRow dttermDesc[25];
extern const psKeyRow irisAnsiDesc[25];
extern const psKeyRow ansiTermDesc[23];
extern const psKeyRow vt100Desc[18];
extern const psKeyRow link220Desc[24];

// The seven built-in terminal types, in the order TERM is compared.
extern const psTermType psTermTypes[7];

// The table of a TERM value: the row of the type it names exactly, else
// (no such type, or no value) the xterm table.
const psTermType *psFindTermType(const char *term);

// The table chosen for this process: set by SetupTerm on its first call.
extern const psKeyRow *termDesc;
extern int termDescSize;

// Chooses the key table from TERM once per process; later calls keep the
// first choice.
void SetupTerm(void);

// How a byte sequence read so far compares with a table: the code of the
// first row whose whole sequence equals it, else whether some row's
// sequence begins with it.
enum psSequenceMatch { SEQUENCE_EQUAL, SEQUENCE_PREFIX, SEQUENCE_NONE };
psSequenceMatch psMatchSequence(const psKeyRow *rows, int rowCount, const unsigned char *bytes, int length,
                                int32_t *code);
