// The administrative client's reader of the server's response stream and
// its printer of the response records: texts wrapped to the screen width,
// server messages with their identifiers, the end record with the command's
// return code, and a pause after every screenful on the terminal.
#pragma once

#include <cstdint>

struct Sess_o;

enum {
  ADM_REDIRECTED_WIDTH = 1545,   // the width while the output is redirected
  ADM_LINE_SIZE = ADM_REDIRECTED_WIDTH + 1,
  ADM_MIN_WIDTH = 2,             // a narrower piece could never move on past a long word
  ADM_LABEL_SIZE = 80,
  ADM_MESSAGE_AREA_SIZE = 3204,  // a server message's data area
  ADM_MESSAGE_TEXT_SIZE = 1603,  // its message text, terminating zero included
  ADM_PROCESS_TEXT_SIZE = 67,    // the string of its reference 2, the same
  ADM_MESSAGE_LINE_SIZE = 1867,  // the line built from it, the same
  ADM_PAGE_ANSWER_SIZE = 20,     // the answer to the pause: 19 characters
};

// The formatting state of one response.
struct admFormatState {
  void *table;       // the table descriptor; none outside a table
  void *columns;     // the column descriptors; none outside a table
  char *textBuffer;  // the text being wrapped, when read from the stream
  char breakMark;    // ends a piece that breaks a word
  int displayMode;   // a copy of displayMode
};

// Copies the next count bytes of the response stream to destination,
// receiving AdmCmdResp verbs as needed. 0 once they are copied; after a
// receive failure the failure is shown, the session closed and (in the
// command loop) established again: the failure code, or -1 when the session
// cannot be had again. In the other modes a failure ends the program.
int GetResponseBytes(admFormatState *state, unsigned char *destination, uint32_t count, Sess_o *sess);

// Forgets what the current verb still holds: the next read receives a new
// verb. Also the state at start.
void ResetResponseReader(void);

// Reads and prints one response to its end record: the end record's return
// code, a stream failure code, 5 when memory runs out, 4 for a response
// that holds a table.
int ProcessCommandResponse(Sess_o *sess);

// The next piece of a text, at most width characters, into line (ADM_LINE_SIZE
// bytes). *position none: the *remaining bytes are read from the stream
// first and converted from codeSet. 0; 5 out of memory (the text is then
// read and dropped); a stream failure code.
int FormatText(admFormatState *state, char *line, int width, char **position, uint32_t *remaining,
               uint8_t codeSet, Sess_o *sess);

// Counts one printed line and pauses once rows - 1 lines have been printed
// on a terminal; an answer beginning with 'c' sets *cancel.
void CheckPageScroll(int *counter, int rows, int *cancel);
