// Reading a password from the terminal without echo.
#pragma once

#include <cstdint>

// Reads one line from /dev/tty with echo switched off and keeps at most
// capacity - 1 characters and a terminating zero in buffer; the rest of a
// longer line is read and dropped. The text is upper-cased with the
// locale's upper-case function. 0, or -1 when /dev/tty cannot be opened,
// its modes cannot be read or set, or it cannot be read.
//
// The interrupt key ends the input: the terminal's modes and the previous
// interrupt handling are restored, the interrupt signal is raised in this
// process and, should that return, the result is -1 with an empty buffer.
// A signal that the program noted (clUtInterruptNoted) ends it likewise,
// without a signal raised.
int clUtReadPassword(char *buffer, uint16_t capacity);

// The same; *endOfInput (when not NULL) becomes 1 when the input ended
// (an empty read) before any character and before a line feed, else 0.
int clUtReadPasswordLine(char *buffer, uint16_t capacity, int *endOfInput);
