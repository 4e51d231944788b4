// Terminal services of the command-line clients: redirection tests, the
// screen size, the start and end hooks of the process with its signal
// set-up, and writing in place.
#pragma once

#include <cstdint>
#include <cstdio>

typedef void (*clUtSignalHandler_t)(int signal);

// 1 when standard output (input) is a regular file or a FIFO, else 0 (also
// when it cannot be examined).
int clUtIsStdoutRedirected(void);
int clUtIsStdinRedirected(void);
// 1 when lines are read plainly: the EDITOR option is off or standard input
// is redirected.
int clUtUseFget(void);
// The usable rows and columns: 23 by 1024 when standard output is a file, a
// FIFO or the system console; else the terminal's window size less one in
// each direction, 23 by 79 when the window size is unknown or zero. Nothing
// happens when either pointer is null.
void clUtGetScreenSize(int *rows, int *columns);
// To be called after another file was put on standard output (dup2,
// freopen): the screen size keeps what kind of file it writes to until
// then. A forked child finds out anew by itself.
void clUtStandardOutputMoved(void);
// A standard stream that the caller left closed is opened on /dev/null, so
// that no file or connection the program opens later takes its place
// (commands would be read from it, or output written into it). The first
// thing a command-line program does.
void clUtOpenClosedStandardStreams(void);
// Platform start-up with the argument vector; handler for SIGINT, SIGQUIT
// and SIGTERM (no restart of interrupted calls); SIGPIPE, SIGUSR1 and
// SIGXFSZ ignored. 0.
int clUtPreInitialize(int argc, char **argv, clUtSignalHandler_t handler);
int clUtPostInitialize(void);
int clUtExitingNotification(void);
// SIGINT, SIGQUIT and SIGTERM are ignored from now on: the process ends.
void clUtCleanUp(void);
[[noreturn]] void clUtExit(int status);
int clUtCanPrintInCleanUp(void);

// The program's test of a noted interrupt signal (non-zero: one came),
// asked by the reads of the terminal services before and while they wait.
void clUtSetInterruptCheck(int (*interrupted)(void));
// 1 when the program's check reports a noted interrupt, else 0.
int clUtInterruptNoted(void);
// Waits until stream (standard input) has input or its end, or until an
// interrupt is noted. Between the test and the wait the interrupt signals
// are held back, so a signal can only end the wait, never slip in before
// it. 0 when a read will not block, -1 when an interrupt was noted.
int clUtWaitForInput(FILE *stream);

// Reads one line of stream into buffer (size bytes, size >= 1) as fgets
// does, newline kept when it fits; the rest of a longer line is read and
// dropped, so it never stands as the next line. A NUL byte ends the text
// but not the line. 0, or -1 at the end of the input (buffer empty).
int clUtReadLine(FILE *stream, char *buffer, int size);

// The status of the shell command "tput clear".
int ClearScrn(void);
// Writes text to standard output without newline or flush; its length as
// an 8-bit count.
uint8_t putString(const char *text);
// count backspaces; with erase each is followed by a blank and another
// backspace, so the characters are wiped.
void doBackSpace(uint8_t count, int erase);
// Copies a text file line by line; 1 when copied, 0 when either file
// cannot be opened (nothing is written then).
int pkCopyFile(const char *source, const char *target);
