// The console login callback of the command-line clients.
#pragma once

#include <cstdint>
#include <cstdio>

// Serves the login callback's events on the terminal: prompts and status
// messages on standard error, sign-on results and connection information
// on standard output, names and contact text from standard input, passwords
// from the terminal without echo. The handler's answer for events 1 to 5
// and 7; 0 for events 6, 8 and any other code.
int consoleLoginCallback(uint16_t event, void *record);

// A new password typed twice without echo (prompt message, then 11346),
// asked again after 11311 when the two differ and after 1051 when both are
// empty. 0; 173 when the terminal cannot be read or its input has ended,
// which would otherwise ask again for ever.
int consoleGetNewPassword(char *password, uint16_t capacity, unsigned promptMessage);

// The two halves of a console password question, around the prompt the
// caller prints to stderr. consoleBeginPassword flushes both streams and
// clears password (capacity characters and the zero): 137 when this process
// may not prompt, so no prompt is shown then. consoleReadPassword reads the
// password without echo: 0; 137 when nothing was typed; 173 when the
// terminal cannot be read (message 1839 to failureStream) or an interrupt was
// noted.
int consoleBeginPassword(char *password, uint16_t capacity);
int consoleReadPassword(char *password, uint16_t capacity, FILE *failureStream);

// One line of standard input into buffer (size bytes, size >= 1) without its
// newline; the rest of a longer line is read and dropped. An input at its end
// gives an empty text.
void consoleReadInputLine(char *buffer, int size);
