// The line editor of the terminal clients: one line at a time with cursor
// keys, insert and overwrite, a history of the last 20 lines, and a plain
// line read when standard input is not a terminal.
#pragma once

#include "editstate.h"

// Makes the editor with its first, empty history node; 0, or 102 when
// memory runs out.
int StartEditor(edEditor **editor, int plainLine);

// Frees the history and the editor; no editor: nothing.
void EndEditor(edEditor *editor);

// Reads one line into buffer (capacity bytes) as a terminated text without
// its newline, the first row starting at column promptLength. None when
// the terminal cannot be opened, when it reports the end of input, or when
// the editor's stopRequested slot asks the line to end. In plain-line mode:
// a plain read of at most capacity - 1 characters from standard input (the
// newline stays in the line, the rest of a longer line is dropped); none
// at the end of input.
char *Edit(edEditor *editor, char *buffer, int capacity, int promptLength);

// Frees every history node; the history becomes empty.
void DeleteLinesInMemory(edEditor *editor);

// Drops the oldest history node.
void DeleteFirst(edEditor *editor);

// Whether a line must stay out of the history because it may hold a
// password: SET PASSWORD, or an option "-KEY=value" whose keyword
// abbreviates PASSWORD.
int edHoldsPassword(const char *line);

// The display operations on the line being edited. The cursor moves left
// only with backspaces, up only with psLineUp, and right by printing the
// line's own characters.
void MoveFwd(edLine *line);
void MoveBack(edLine *line);
void MoveBackToCurrPos(edLine *line, int from, int to);
void GoHome(edLine *line);
void GoToEnd(edLine *line);
int PutTheRest(edLine *line, int from);
void ClearTheRest(edLine *line, int from, int to);
