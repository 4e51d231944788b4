// The terminal layer of the line editor: raw mode on /dev/tty, one byte
// at a time, waiting input, cursor up, and the key tables that turn the
// bytes of a key into one key code.
#pragma once

#include <csignal>
#include <cstdio>

#include "editstate.h"
#include "keytables.h"

// Raw mode on: 0; 921 when standard input is a regular file; 102 when
// /dev/tty cannot be opened or memory runs out; -1 when the terminal's
// modes cannot be read or set.
int psInitialize(edEditor *editor);

// Restores the modes and the SIGINT action saved by psInitialize, closes
// the terminal stream and frees the save block.
void psCleanUp(edEditor *editor);

// The next byte from the terminal, or -1. A read that a signal interrupted
// gives -1 and leaves inputEnded clear; the end of input or a read error
// gives -1 and sets it.
int psGetch(edEditor *editor);

// Waits until a byte can be read from the terminal (or the terminal has
// gone). With a stopRequested slot the slot is asked before the wait and
// again at least every PS_STOP_POLL_MILLISECONDS, so that a signal noted
// just before the wait began is not missed; false when it asks the line to
// end (inputEnded is then 2).
bool psWaitForKey(edEditor *editor);

// Bytes already waiting on the stream's descriptor.
int psRemainingBytes(FILE *stream);

// Reads and drops the bytes waiting on the stream.
void psScarf(FILE *stream);

// Moves the cursor to the last column of the row above, when the line has
// one: cursor up, the row re-printed from its start column, the column set
// to the screen width.
void psLineUp(edLine *line);

// Stops the process (SIGTSTP) with the terminal's own modes restored for
// the time of the stop; raw mode is on again once it continues.
void psSuspend(edEditor *editor);

// Ctrl-Z stops the process (psSuspend); the bytes 4, 12, 18 and 147 set the
// control flag.
void psPreDetermineControl(edEditor *editor, int byte, psKeyFlags *flags);

// The key code of the byte just read: the byte itself for a character, or
// the code of the table row its sequence matches (reading the rest of an
// escape sequence from the terminal). A sequence no row knows rings the
// bell and gives 7.
int psRemapControlChar(edEditor *editor, int byte, int previousKey, psKeyFlags *flags);

void psPostDetermineControl(edEditor *editor, int key, psKeyFlags *flags);

// The cursor-shape services have nothing to do on this platform.
void psDisplayInputCursor(void);
void psHideInputCursor(void);
int psGetCursorSize(void);
int psGetCursorShape(void);
void psSetCursorShape(int shape);

// The SIGINT catcher while a line is edited: it only notes the interrupt,
// so that the interrupt character does not end the process meanwhile.
extern volatile sig_atomic_t clUtInterrupted;
void Catch(int signal);

// The wait after a lone ESC for the rest of a key's sequence.
constexpr int PS_ESCAPE_WAIT_MILLISECONDS = 800;
constexpr int PS_STOP_POLL_MILLISECONDS = 200;
