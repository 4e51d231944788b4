// Tables of the administrative client's response stream: the table record
// read from the stream and laid out as columns under their headings, as a
// block of "heading: value" lines per row when the columns do not fit, or as
// values separated by commas or tabs; each cell formatted by its type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "admresponse.h"

struct Sess_o;

enum {
  ADM_TABLE_END = -1,         // FormatTableLine: the end cell was read
  ADM_TABLE_MALFORMED = 4,    // a cell the client cannot format: the stream is out of step
  ADM_TABLE_NO_MEMORY = 5,
  ADM_MAX_GAP = 5,
  // Every continuation line of a column moves its value on by at least
  // ADM_MIN_WIDTH characters (the column less its leading blank).
  ADM_MIN_COLUMN_WIDTH = ADM_MIN_WIDTH + 1,
  ADM_CELL_HEADER_SIZE = 6,
  ADM_DECIMAL_TEXT_MAX = 31,
  ADM_AGGREGATE_STEP = 500,   // an aggregate's buffer grows by this much
  ADM_AGGREGATE_DEPTH = 8,    // aggregates inside aggregates, at most
};

enum : uint8_t {
  CELL_AGGREGATE = 0,
  CELL_STRING = 1,
  CELL_UNSIGNED = 2,
  CELL_INTEGER = 3,
  CELL_DECIMAL = 4,
  CELL_DATE = 10,
  CELL_TIME = 11,
  CELL_DATE_TIME = 12,
  CELL_SKIP = 253,
  CELL_AGGREGATE_END = 254,
  CELL_TABLE_END = 255,
};

enum : uint8_t {
  ALIGN_LEFT = 1,
  ALIGN_RIGHT = 2,  // any other value centres
};

// One column. Its heading, and later a value longer than its room, are
// given out piece by piece from position; left counts what remains.
struct admColumn {
  int width;               // after widening to the heading's longest word
  uint32_t headingLength;
  uint32_t left;           // characters left of the heading, later of a value
  int alignment;
  char *heading;           // none for an empty heading
  char *position;
  char *valueBuffer;       // the continuing value's own copy
  int wrapWords;           // 1: the continuing value wraps at blanks; 0: it is cut
};

// The table of one type-2 record.
struct admTable {
  int columnCount;
  int tableWidth;
  int gap;                 // 0 to 5 blanks between columns
  int listLayout;
  int pending;             // header lines to print, later a row that continues
  int currentColumn;       // list layout; -1: the empty line closing a row is due
  int longestHeading;      // list layout
  uint8_t codeSet;
  uint32_t titleLength;
  uint32_t titleLeft;
  char *titleText;
  char *titlePosition;
  size_t lineSize;         // what an output line of this table may need
  char *scratch;           // the data of the cell being read
  uint32_t scratchSize;
};

// Reads the table's title and column descriptions and chooses its layout
// (state->displayMode: 0 automatic, 1 table, 2 list) for the table width.
// 0; 5 without memory; a stream failure code. A failure leaves no table.
int BeginTabularOutput(admFormatState *state, int width, uint8_t codeSet, Sess_o *sess);
// Bytes an output line of the current table may need: the size of the
// line buffers handed to the three calls below.
size_t TableLineSize(const admFormatState *state);
// 0 with the next title line; 1 once the title is used up.
int FormatTableTitle(admFormatState *state, char *line, Sess_o *sess);
// 0 with the next heading line, or the line of dashes under the headings;
// 1 when no heading line is left (always in list layout).
int FormatTableHeadings(admFormatState *state, char *line, Sess_o *sess);
// 0 with one output line (it may hold inner line breaks); -1 at the end of
// the table; 4 a malformed cell; 5 without memory; a stream failure code.
// The delimiter is a blank, ',' or a tab.
int FormatTableLine(admFormatState *state, char *line, Sess_o *sess, char delimiter);
// Releases the table; the state then holds none.
void EndTabularOutput(admFormatState *state);
// Formats one cell whose header has been read into place (at most room
// characters); what does not fit becomes the column's continuing value.
int FormatColumn(admFormatState *state, const unsigned char *header, char *place, int room, int column,
                 Sess_o *sess);
// Extends text (which has room for width characters and its zero) with
// blanks to width characters and moves it right for alignment 2, or by half
// for centring.
void AlignText(char *text, int width, int alignment);

// What printing a table needs of the response being printed.
struct admTablePrinting {
  Sess_o *sess;
  uint8_t codeSet;
  int *width;        // becomes 1545 for the rest of the response once a table is delimited
  int pageRows;
  int *lineCounter;
  int *cancel;
  bool silent;       // nothing more of this response is shown
};

// A type-2 record after its type byte: read, formatted and printed. 0 when
// the table ended with its end cell; else the code that ends the response.
int PrintTableRecord(admFormatState *state, admTablePrinting *printing);
