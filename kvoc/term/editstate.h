// The records of the line editor and its terminal layer: the editor with
// its history, the terminal save block, the state of the line being edited
// and the flags of the key just read.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdio>

// One history line: a heap copy of its text (none in the last node, which
// stands for the new line being typed).
struct edHistoryNode {
  char *text;
  edHistoryNode *next;
  edHistoryNode *prev;
};

// The terminal's modes and the SIGINT and SIGTSTP actions as found when a
// line's editing began, and the raw working copy.
struct psSaveBlock {
  struct termios terminalModes;
  struct termios outputModes;
  int outputModesSaved;  // 0 when standard output is no terminal
  struct termios rawModes;
  struct sigaction interruptAction;
  struct sigaction suspendAction;
};

constexpr int ED_HISTORY_LIMIT = 20;

struct edEditor {
  edHistoryNode *head;     // the oldest line
  edHistoryNode *current;  // where Up and Down stand
  int historyLimit;
  int historyCount;
  int plainLine;           // 1: lines are read with a plain line read
  FILE *terminal;          // /dev/tty while a line is edited
  psSaveBlock *saved;
  // Asked after a key read that a signal interrupted: nonzero ends the
  // line with none (the terminal is restored first), so that the program
  // can act on the signal it has noted. None: the read is simply repeated.
  int (*stopRequested)(void);
  int inputEnded;          // the terminal reported the end of input or an error
};

// The line being edited and the cursor's place on the screen. The first
// row starts at the prompt's column; every further row starts with that
// many blanks.
struct edLine {
  char *buffer;
  int capacity;
  int cursor;    // index of the cursor in the line
  int length;
  int insert;    // 0 overwrite, 1 insert
  int column;    // screen column of the cursor
  int row;       // screen row of the cursor, 0 the prompt's row
  int promptLength;
  int columns;   // screen size, read again after every key
  int rows;
  FILE *out;
};

// What the key just read turned out to be.
struct psKeyFlags {
  int mapped;   // found in the key table, or it began an escape sequence
  int control;  // the key may run a control action
};
