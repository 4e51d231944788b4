// Tables of the administrative client's response stream.
//
// Each output line is built in one buffer that BeginTabularOutput sizes for
// the table (TableLineSize), so no value, heading or gap can run past it.
// Cells are read whole into the table's scratch buffer; only a value that
// continues on the next lines gets a copy of its own.
#include "admtable.h"

#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "dates.h"
#include "kvoadmc.h"
#include "mem.h"
#include "nls.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "strutil.h"

namespace {

// Turns a table of the server's response into lines of text. BeginTabularOutput reads the title
// and the column heads, picks the layout and sizes the line; title, headings and rows follow in
// that order, one output line per call, until a call returns 1 or ADM_TABLE_END; EndTabularOutput
// frees everything. formatCell turns a cell into text, and what does not fit stays with its column
// for the next lines. The table, the columns and the pending flag in the state carry progress from
// call to call, so the order matters; PrintTableRecord keeps it.
enum {
  TABLE_HEAD = 4,        // column count, title length
  COLUMN_HEAD = 5,       // width, alignment, heading length
  SCRATCH_START = 512,
  NUMBER_TEXT_SIZE = 48,   // a grouped 64-bit number, a sign and decimals of a short scale
  DECIMAL_SCALE_MAX = 255,
  DATE_TIME_SIZE = 2 * DATE_TEXT_SIZE,
  NUMBER_ROOM_SIZE = NUMBER_TEXT_SIZE + DECIMAL_SCALE_MAX,
};

admTable *tableOf(const admFormatState *state) { return static_cast<admTable *>(state->table); }
admColumn *columnsOf(const admFormatState *state) { return static_cast<admColumn *>(state->columns); }

// Keeps a piece at least ADM_MIN_WIDTH wide, so that a continuing value moves on, and no wider
// than the widest line. A room that has fallen to zero or below is lifted to the minimum.
int clampRoom(int room) {
  if (room > ADM_REDIRECTED_WIDTH) return ADM_REDIRECTED_WIDTH;
  return room < ADM_MIN_WIDTH ? ADM_MIN_WIDTH : room;
}

// The output line being built.
struct Line {
  char *text;
  size_t length;
};

void putBlanks(Line *line, int count) {
  if (count <= 0) return;
  std::memset(line->text + line->length, ' ', static_cast<size_t>(count));
  line->length += static_cast<size_t>(count);
}

void putBytes(Line *line, const char *bytes, size_t count) {
  std::memcpy(line->text + line->length, bytes, count);
  line->length += count;
}

// putBlanks and putBytes add no terminating zero, so the line is a complete string only after this
// call. It needs two bytes beyond the content, which lineSize includes.
void endLine(Line *line) {
  line->text[line->length++] = '\n';
  line->text[line->length] = '\0';
}

// count bytes of the stream into a new buffer with a terminating zero,
// converted into the client's code set.
int readText(admFormatState *state, uint32_t count, uint8_t codeSet, char **text, Sess_o *sess) {
  *text = static_cast<char *>(KVO_MALLOC(count + 1));
  if (*text == nullptr) return ADM_TABLE_NO_MEMORY;
  int rc = GetResponseBytes(state, reinterpret_cast<unsigned char *>(*text), count, sess);
  if (rc != 0) {
    // On success the buffer passes to the caller. After a failed read it is freed and the pointer
    // set to null, so that EndTabularOutput does not free it a second time.
    KVO_FREE(*text);
    *text = nullptr;
    return rc;
  }
  (*text)[count] = '\0';
  Cvt2ClientCS(codeSet, *text, static_cast<int>(count));
  return 0;
}

// The cell's data into the table's scratch buffer, grown as needed.
int readCellData(admFormatState *state, uint32_t count, Sess_o *sess) {
  admTable *table = tableOf(state);
  // Grows to exactly count + 1 bytes: with 512 at hand, 511 data bytes still fit, while 600 lead
  // to a buffer of 601. The old contents are not copied, as a cell is read from its start, and the
  // old buffer is freed only once the new one exists.
  if (count + 1 > table->scratchSize) {
    auto *grown = static_cast<char *>(KVO_MALLOC(count + 1));
    if (grown == nullptr) return ADM_TABLE_NO_MEMORY;
    KVO_FREE(table->scratch);
    table->scratch = grown;
    table->scratchSize = count + 1;
  }
  int rc = GetResponseBytes(state, reinterpret_cast<unsigned char *>(table->scratch), count, sess);
  if (rc != 0) return rc;
  table->scratch[count] = '\0';
  return 0;
}

void releaseValue(admColumn *column) {
  if (column->valueBuffer != nullptr) KVO_FREE(column->valueBuffer);
  column->valueBuffer = nullptr;
  column->position = nullptr;
  column->left = 0;
}

// The rest of a value, from text, becomes the column's continuing value.
int keepRest(admColumn *column, const char *text, uint32_t count, int wrapWords) {
  // Drops the value kept before, so text must not point into the column's own valueBuffer. The
  // rest is copied because callers pass scratch or local buffers, which the next cell or their
  // return would invalidate. The copy has no terminating zero; left gives its length.
  releaseValue(column);
  if (count == 0) return 0;
  column->valueBuffer = static_cast<char *>(KVO_MALLOC(count));
  if (column->valueBuffer == nullptr) return ADM_TABLE_NO_MEMORY;
  std::memcpy(column->valueBuffer, text, count);
  column->position = column->valueBuffer;
  column->left = count;
  column->wrapWords = wrapWords;
  return 0;
}

// A value cut without regard to words: as much as the room holds, the
// rest continues.
int placeCut(char *place, int room, const char *text, size_t length, admColumn *column) {
  // place needs room + 1 bytes. With room 5 and the text 1,234,567, the piece is 1,234 and the
  // remaining four characters, ,567, become the column's continuing value.
  size_t taken = length <= static_cast<size_t>(room) ? length : static_cast<size_t>(room);
  std::memcpy(place, text, taken);
  place[taken] = '\0';
  return keepRest(column, text + taken, static_cast<uint32_t>(length - taken), 0);
}

// A value wrapped at blanks, as a text of the response.
int placeWrapped(admFormatState *state, char *place, int room, const char *text, uint32_t length,
                 admColumn *column) {
  place[0] = '\0';
  // A room too narrow for any piece holds nothing: the value is all rest.
  if (room < ADM_MIN_WIDTH) return keepRest(column, text, length, 1);
  char *position = const_cast<char *>(text);
  uint32_t remaining = length;
  if (remaining > 0) {
    int rc = FormatText(state, place, room, &position, &remaining, 0, nullptr);
    if (rc != 0) return rc;
  }
  return keepRest(column, position, remaining, 1);
}

// The next piece of a continuing value.
int nextPiece(admFormatState *state, admColumn *column, char *place, int room) {
  room = clampRoom(room);
  // wrapWords was fixed when the rest was kept: texts go on breaking at blanks, while numbers are
  // cut at any character. The buffer is freed as soon as nothing is left, and a left of 0 tells
  // the layouts that the value is finished.
  if (column->wrapWords) {
    int rc = FormatText(state, place, room, &column->position, &column->left, 0, nullptr);
    if (rc != 0) return rc;
  } else {
    uint32_t taken = column->left < static_cast<uint32_t>(room) ? column->left : static_cast<uint32_t>(room);
    std::memcpy(place, column->position, taken);
    place[taken] = '\0';
    column->position += taken;
    column->left -= taken;
  }
  if (column->left == 0) releaseValue(column);
  return 0;
}

uint32_t dataLength(const unsigned char *header) { return GetTwo(header + 4); }

int formatCell(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
               Sess_o *sess, int depth);

int FormatString(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
                 Sess_o *sess) {
  uint32_t length = dataLength(header);
  int rc = readCellData(state, length, sess);
  if (rc != 0) return rc;
  admTable *table = tableOf(state);
  Cvt2ClientCS(table->codeSet, table->scratch, static_cast<int>(length));
  return placeWrapped(state, place, room, table->scratch, length, column);
}

// A 32-bit value of a type-2 or type-3 cell.
int readFourBytes(admFormatState *state, const unsigned char *header, uint32_t *value, Sess_o *sess) {
  // Checked before anything is read: another length would leave the stream in the middle of a
  // cell.
  if (dataLength(header) != 4) return ADM_TABLE_MALFORMED;
  unsigned char data[4];
  int rc = GetResponseBytes(state, data, sizeof data, sess);
  if (rc != 0) return rc;
  *value = GetFour(data);
  return 0;
}

// The grouped text of a magnitude with decimals, after an optional '-'.
const char *numberText(char *buffer, int size, kvUint64_t magnitude, int decimals, bool negative) {
  // Passing buffer + 1 holds back one byte in front of the digits, so a '-' can be put before a
  // text that fills the rest of the buffer.
  char *text = i64toca(magnitude, buffer + 1, size - 1, decimals);
  if (text == nullptr) return nullptr;
  if (negative) *--text = '-';
  return text;
}

int FormatUnsigned(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
                   Sess_o *sess) {
  uint32_t value = 0;
  int rc = readFourBytes(state, header, &value, sess);
  if (rc != 0) return rc;
  char buffer[NUMBER_TEXT_SIZE];
  const char *text = itoca(value, buffer, sizeof buffer, 0);
  return placeCut(place, room, text, std::strlen(text), column);
}

int FormatInteger(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
                  Sess_o *sess) {
  uint32_t value = 0;
  int rc = readFourBytes(state, header, &value, sess);
  if (rc != 0) return rc;
  bool negative = (value & 0x80000000u) != 0;
  // Unsigned subtraction gives the magnitude without signed overflow, also for the lowest value:
  // 0x80000000 gives 2147483648, and 0xFFFFFFFB gives 5, shown as -5.
  uint32_t magnitude = negative ? 0u - value : value;
  char buffer[NUMBER_TEXT_SIZE];
  const char *text = numberText(buffer, sizeof buffer, kvUint64_t{0, magnitude}, 0, negative);
  return placeCut(place, room, text, std::strlen(text), column);
}

// A decimal text read as a number, scaled by 10^places and rounded half
// away from zero, exactly: the digits are shifted, never multiplied in
// binary floating point. The text is read as far as it is a number (sign,
// digits, one decimal point, an exponent); either '.' or the locale's
// decimal separator serves as the point. false when the result lies beyond
// the 64-bit range.
bool scaleDecimal(const char *text, int places, uint64_t *magnitude, bool *negative) {
  // For 12.345 with places 2 the digits are 12345 and pointAt is 2, so the first 2 + 0 + 2 = 4
  // digits make 1234 and the next digit, 5, rounds that up to 1235. For 1.5e2 with places 1,
  // wholeDigits is 1 + 2 + 1 = 4 and the missing digits count as zeros: 1500.
  const char *c = text;
  while (*c == ' ' || *c == '\t') ++c;
  *negative = false;
  if (*c == '+' || *c == '-') *negative = *c++ == '-';
  char digits[ADM_DECIMAL_TEXT_MAX + 1];
  int count = 0;
  int pointAt = -1;
  for (;; ++c) {
    if (*c >= '0' && *c <= '9') {
      digits[count++] = *c;
    } else if (pointAt < 0 && (*c == '.' || *c == nls.decimalSep)) {
      pointAt = count;
    } else {
      break;
    }
  }
  if (pointAt < 0) pointAt = count;
  long exponent = 0;
  if (count > 0 && (*c == 'e' || *c == 'E')) {
    const char *e = c + 1;
    bool exponentNegative = false;
    if (*e == '+' || *e == '-') exponentNegative = *e++ == '-';
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') {
        // An exponent that has reached 10000 is not extended, so it stays at 99999 or less however
        // many digits follow; those are still skipped.
        if (exponent < 10000) exponent = exponent * 10 + (*e - '0');
        ++e;
      }
      if (exponentNegative) exponent = -exponent;
    }
  }
  // The whole part ends after wholeDigits of the digits.
  long wholeDigits = pointAt + exponent + places;
  uint64_t value = 0;
  for (long i = 0; i < wholeDigits; ++i) {
    int digit = i < count ? digits[i] - '0' : 0;
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(digit);
  }
  // With wholeDigits below zero the value is less than half a unit of the last place, so the
  // result is 0 without rounding. Rounding works on the magnitude, which makes it go away from
  // zero for both signs.
  if (wholeDigits >= 0 && wholeDigits < count && digits[wholeDigits] >= '5') {
    if (value == UINT64_MAX) return false;
    ++value;
  }
  *magnitude = value;
  // A small negative value that rounds to nothing loses its sign: -0.001 with 2 places is shown as
  // zero without a minus.
  if (value == 0) *negative = false;
  return true;
}

int FormatFloat(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
                Sess_o *sess) {
  uint32_t length = dataLength(header);
  if (length > ADM_DECIMAL_TEXT_MAX) return ADM_TABLE_MALFORMED;
  char text[ADM_DECIMAL_TEXT_MAX + 1];
  int rc = GetResponseBytes(state, reinterpret_cast<unsigned char *>(text), length, sess);
  if (rc != 0) return rc;
  text[length] = '\0';
  Cvt2ClientCS(tableOf(state)->codeSet, text, static_cast<int>(length));
  int places = header[3];
  uint64_t magnitude = 0;
  bool negative = false;
  if (!scaleDecimal(text, places, &magnitude, &negative)) return ADM_TABLE_MALFORMED;
  // places is one byte of the header, 255 at most, and the buffer has that many characters beyond
  // the longest plain number. kvUint64_t takes the high half first.
  char buffer[NUMBER_ROOM_SIZE];
  kvUint64_t wide = {static_cast<uint32_t>(magnitude >> 32), static_cast<uint32_t>(magnitude)};
  const char *shown = numberText(buffer, sizeof buffer, wide, places, negative);
  if (shown == nullptr) return ADM_TABLE_MALFORMED;
  return placeCut(place, room, shown, std::strlen(shown), column);
}

int readDate(admFormatState *state, const unsigned char *header, nfDate *date, Sess_o *sess) {
  if (dataLength(header) != sizeof(nfDate)) return ADM_TABLE_MALFORMED;
  return GetResponseBytes(state, reinterpret_cast<unsigned char *>(date), sizeof(nfDate), sess);
}

// The date text or the time text of a date value.
int formatDatePart(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
                   Sess_o *sess, bool dateText) {
  nfDate date;
  int rc = readDate(state, header, &date, sess);
  if (rc != 0) return rc;
  char text[DATE_TEXT_SIZE] = "";
  dateFmt(&date, dateText ? text : nullptr, dateText ? nullptr : text);
  return placeCut(place, room, text, std::strlen(text), column);
}

int FormatDate(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
               Sess_o *sess) {
  return formatDatePart(state, header, place, room, column, sess, true);
}

int FormatTime(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
               Sess_o *sess) {
  return formatDatePart(state, header, place, room, column, sess, false);
}

int FormatDateTime(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
                   Sess_o *sess) {
  nfDate date;
  int rc = readDate(state, header, &date, sess);
  if (rc != 0) return rc;
  char dateText[DATE_TEXT_SIZE] = "";
  char timeText[DATE_TEXT_SIZE] = "";
  dateFmt(&date, dateText, timeText);
  char both[DATE_TIME_SIZE + 1];
  size_t dateLength = std::strlen(dateText);
  size_t timeLength = std::strlen(timeText);
  std::memcpy(both, dateText, dateLength);
  both[dateLength] = ' ';
  std::memcpy(both + dateLength + 1, timeText, timeLength);
  auto length = static_cast<uint32_t>(dateLength + 1 + timeLength);
  both[length] = '\0';
  // Placed whole if it fits. Otherwise it is wrapped at blanks and not cut, so the line can break
  // between the date and the time.
  if (length <= static_cast<uint32_t>(room)) return placeCut(place, room, both, length, column);
  return placeWrapped(state, place, room, both, length, column);
}

// Takes no bytes from the stream and leaves an empty text. The value kept by the column is
// released, so left is 0 and no continuation line follows from this cell.
int FormatSkip(admFormatState *, const unsigned char *, char *place, int, admColumn *column, Sess_o *) {
  place[0] = '\0';
  releaseValue(column);
  return 0;
}

// The inner cells, each formatted into what is left of a buffer that grows
// by 500 bytes whenever the next one's data and two more would not fit,
// joined by blanks. An inner value that does not fit there: 4.
int FormatAggregate(admFormatState *state, const unsigned char *, char *place, int room, admColumn *column,
                    Sess_o *sess, int depth) {
  // The nesting is set by the response, and each level adds a call and a buffer; the limit bounds
  // both. A table cell enters formatCell with depth 0, an inner cell with depth + 1.
  if (depth >= ADM_AGGREGATE_DEPTH) return ADM_TABLE_MALFORMED;
  uint32_t capacity = ADM_AGGREGATE_STEP;
  auto *buffer = static_cast<char *>(KVO_MALLOC(capacity));
  if (buffer == nullptr) return ADM_TABLE_NO_MEMORY;
  uint32_t used = 0;
  int rc = 0;
  for (bool first = true;; first = false) {
    unsigned char inner[ADM_CELL_HEADER_SIZE];
    rc = GetResponseBytes(state, inner, sizeof inner, sess);
    if (rc != 0 || inner[0] == CELL_AGGREGATE_END) break;
    // The two extra bytes are the joining blank and the terminating zero. With a step of 500, used
    // 400 and 300 data bytes, needed is 702, which is 202 above the capacity of 500; that rounds
    // up to one step, so the buffer grows to 1000.
    uint32_t needed = used + dataLength(inner) + 2;
    if (needed > capacity) {
      uint32_t grown = capacity + ADM_AGGREGATE_STEP * ((needed - capacity + ADM_AGGREGATE_STEP - 1) / ADM_AGGREGATE_STEP);
      auto *larger = static_cast<char *>(KVO_MALLOC(grown));
      if (larger == nullptr) {
        rc = ADM_TABLE_NO_MEMORY;
        break;
      }
      std::memcpy(larger, buffer, used);
      KVO_FREE(buffer);
      buffer = larger;
      capacity = grown;
    }
    if (!first) buffer[used++] = ' ';
    // An inner cell gets a column of its own, so it cannot disturb the real one. It has no later
    // line to continue on, so a rest counts as malformed; releaseValue runs before the error is
    // tested, so the rest is freed in that case too.
    admColumn innerRest = {};
    int innerRoom = static_cast<int>(capacity - used - 1);
    rc = formatCell(state, inner, buffer + used, innerRoom, &innerRest, sess, depth + 1);
    if (rc == 0 && innerRest.left > 0) rc = ADM_TABLE_MALFORMED;
    releaseValue(&innerRest);
    if (rc != 0) break;
    used += static_cast<uint32_t>(std::strlen(buffer + used));
  }
  if (rc == 0) {
    if (used <= static_cast<uint32_t>(room)) {
      rc = placeCut(place, room, buffer, used, column);
    } else {
      rc = placeWrapped(state, place, room, buffer, used, column);
    }
  }
  KVO_FREE(buffer);
  return rc;
}

int formatCell(admFormatState *state, const unsigned char *header, char *place, int room, admColumn *column,
               Sess_o *sess, int depth) {
  switch (header[0]) {
    case CELL_AGGREGATE: return FormatAggregate(state, header, place, room, column, sess, depth);
    case CELL_STRING: return FormatString(state, header, place, room, column, sess);
    case CELL_UNSIGNED: return FormatUnsigned(state, header, place, room, column, sess);
    case CELL_INTEGER: return FormatInteger(state, header, place, room, column, sess);
    case CELL_DECIMAL: return FormatFloat(state, header, place, room, column, sess);
    case CELL_DATE: return FormatDate(state, header, place, room, column, sess);
    case CELL_TIME: return FormatTime(state, header, place, room, column, sess);
    case CELL_DATE_TIME: return FormatDateTime(state, header, place, room, column, sess);
    case CELL_SKIP: return FormatSkip(state, header, place, room, column, sess);
    // Any other type, also an end cell past the first column or outside an
    // aggregate: its data cannot be found, and the rest of the table with it.
    default: return ADM_TABLE_MALFORMED;
  }
}

// The length of the longest blank-separated word.
uint32_t longestWord(const char *text, uint32_t length) {
  uint32_t longest = 0, current = 0;
  for (uint32_t i = 0; i < length; ++i) {
    current = text[i] == ' ' ? 0 : current + 1;
    if (current > longest) longest = current;
  }
  return longest;
}

int readColumns(admFormatState *state, Sess_o *sess) {
  admTable *table = tableOf(state);
  admColumn *columns = columnsOf(state);
  for (int i = 0; i < table->columnCount; ++i) {
    unsigned char head[COLUMN_HEAD];
    int rc = GetResponseBytes(state, head, sizeof head, sess);
    if (rc != 0) return rc;
    admColumn *column = &columns[i];
    column->width = GetTwo(head);
    column->alignment = head[2];
    column->headingLength = GetTwo(head + 3);
    rc = readText(state, column->headingLength, table->codeSet, &column->heading, sess);
    if (rc != 0) return rc;
    auto word = static_cast<int>(longestWord(column->heading, column->headingLength));
    // A column is widened to the longest word of its heading: width 4 with the heading Volume Name
    // becomes 6.
    if (word > column->width) column->width = word;
    // A column narrower than three could never move a continuing value on;
    // one wider than the widest line could never be filled by a piece.
    if (column->width < ADM_MIN_COLUMN_WIDTH) column->width = ADM_MIN_COLUMN_WIDTH;
    if (column->width > ADM_REDIRECTED_WIDTH) column->width = ADM_REDIRECTED_WIDTH;
    column->left = column->headingLength;
    // position and left serve the heading first, until FormatTableHeadings has used it up; later
    // the same fields carry continuing values. Side-by-side rows therefore rely on the headings
    // having been worked through.
    column->position = column->heading;
    if (static_cast<int>(column->headingLength) > table->longestHeading)
      table->longestHeading = static_cast<int>(column->headingLength);
  }
  return 0;
}

// Steps 3 and 4: the gap and the layout.
void chooseLayout(admTable *table, const admColumn *columns, int displayMode) {
  long long total = 0;
  for (int i = 0; i < table->columnCount; ++i) total += columns[i].width;
  long long separators = table->columnCount > 0 ? table->columnCount - 1 : 0;
  table->gap = 0;
  // The widest gap that fits wins. Three columns with 75 characters in all need 81 at gap 3 and 79
  // at gap 2, so a width of 80 gives 2 if ADM_MAX_GAP allows it. At width 76 even gap 1 needs 77,
  // and the gap stays 0.
  for (int gap = ADM_MAX_GAP; gap >= 1; --gap) {
    if (separators * gap + total <= table->tableWidth) {
      table->gap = gap;
      break;
    }
  }
  // A gap of 0 means that the columns do not fit with blanks between them, and each value then
  // starts a line of its own. Mode 1 keeps the columns even so, with nothing between them. The
  // list puts the headings before the values, so pending, which stands for heading lines here, is
  // cleared.
  if (displayMode == 2 || (table->gap == 0 && displayMode != 1)) {
    table->listLayout = 1;
    table->pending = 0;
    table->gap = 0;
  }
  // The widest line: the columns side by side with their gaps, the quotes
  // and delimiters of a delimited row, or a list line.
  size_t columnsLine = static_cast<size_t>(total) + static_cast<size_t>(separators) * ADM_MAX_GAP +
                       3 * static_cast<size_t>(table->columnCount);
  size_t listLine = static_cast<size_t>(table->longestHeading) + 3 + ADM_REDIRECTED_WIDTH;
  table->lineSize = (columnsLine > listLine ? columnsLine : listLine) + ADM_LINE_SIZE + 2;
}

void freeColumns(admFormatState *state) {
  admTable *table = tableOf(state);
  admColumn *columns = columnsOf(state);
  if (columns == nullptr) return;
  // Needs columnCount, so it must run before the table is freed. position is not freed by itself,
  // because it only points into heading or valueBuffer.
  for (int i = 0; i < table->columnCount; ++i) {
    if (columns[i].heading != nullptr) KVO_FREE(columns[i].heading);
    if (columns[i].valueBuffer != nullptr) KVO_FREE(columns[i].valueBuffer);
  }
  KVO_FREE(columns);
  state->columns = nullptr;
}

// List layout: "heading: " right-aligned before the value, continuation
// lines indented past the colons.
int listLine(admFormatState *state, const unsigned char *header, Line *line, Sess_o *sess) {
  admTable *table = tableOf(state);
  admColumn *column = &columnsOf(state)[table->currentColumn];
  // A heading longer than the line leaves room for the narrowest value: it
  // is cut there.
  int label = table->longestHeading + 2;
  if (label > table->tableWidth - ADM_MIN_WIDTH - 1) label = table->tableWidth - ADM_MIN_WIDTH - 1;
  if (label < 2) label = 2;
  int rc = 0;
  if (table->pending) {
    putBlanks(line, label + 1);
    rc = nextPiece(state, column, line->text + line->length, table->tableWidth - label - 1);
  } else {
    int shown = static_cast<int>(column->headingLength) < label - 2 ? static_cast<int>(column->headingLength) : label - 2;
    // With a longest heading of 10, label is 12: a heading of 4 gets 6 blanks, then its text, the
    // colon and a blank, so the values start in the same place on each line. Continuation lines
    // are indented by 13.
    putBlanks(line, label - shown - 2);
    putBytes(line, column->heading, static_cast<size_t>(shown));
    putBytes(line, ": ", 2);
    rc = FormatColumn(state, header, line->text + line->length, clampRoom(table->tableWidth - label),
                      table->currentColumn, sess);
  }
  if (rc != 0) return rc;
  line->length += std::strlen(line->text + line->length);
  if (column->left > 0) {
    table->pending = 1;
  } else {
    table->pending = 0;
    // After the last column currentColumn becomes -1; on that sign the next FormatTableLine call
    // returns an empty line and starts again at column 0.
    table->currentColumn = table->currentColumn + 1 < table->columnCount ? table->currentColumn + 1 : -1;
  }
  return 0;
}

// Step 4: the next pieces of the values that continue.
int continuationLine(admFormatState *state, Line *line) {
  admTable *table = tableOf(state);
  admColumn *columns = columnsOf(state);
  table->pending = 0;
  for (int i = 0; i < table->columnCount; ++i) {
    admColumn *column = &columns[i];
    // Pieces after the first stand one blank further in, so width - 1 characters are left for
    // them. Columns with nothing left are filled with blanks over their full width, which keeps
    // the columns to their right in place.
    if (column->left > 0) {
      putBlanks(line, 1);
      char *place = line->text + line->length;
      int rc = nextPiece(state, column, place, column->width - 1);
      if (rc != 0) return rc;
      AlignText(place, column->width - 1, column->alignment);
      line->length += std::strlen(place);
      if (column->left > 0) table->pending = 1;
    } else {
      putBlanks(line, column->width);
    }
    if (i + 1 < table->columnCount) putBlanks(line, table->gap);
  }
  return 0;
}

// Step 5: a new row, its first cell's header read already.
int rowLine(admFormatState *state, const unsigned char *firstHeader, Line *line, Sess_o *sess, char delimiter) {
  admTable *table = tableOf(state);
  admColumn *columns = columnsOf(state);
  if (table->columnCount == 0) return ADM_TABLE_MALFORMED;
  unsigned char header[ADM_CELL_HEADER_SIZE];
  // FormatTableLine had to read the first header to recognise the end of the table. The stream is
  // already past it, so only the columns after the first read one here.
  std::memcpy(header, firstHeader, sizeof header);
  for (int i = 0; i < table->columnCount; ++i) {
    if (i > 0) {
      int rc = GetResponseBytes(state, header, sizeof header, sess);
      if (rc != 0) return rc;
    }
    admColumn *column = &columns[i];
    if (delimiter == ' ') {
      char *place = line->text + line->length;
      int rc = FormatColumn(state, header, place, column->width, i, sess);
      if (rc != 0) return rc;
      AlignText(place, column->width, column->alignment);
      line->length += std::strlen(place);
      if (i + 1 < table->columnCount) putBlanks(line, table->gap);
    } else {
      // One place kept in front for the opening quote.
      char *place = line->text + line->length + 1;
      int room = clampRoom(table->tableWidth - static_cast<int>(line->length));
      int rc = FormatColumn(state, header, place, room, i, sess);
      if (rc != 0) return rc;
      size_t length = std::strlen(place);
      // The value was built one byte to the right, so a quote can go in front without moving it. A
      // value that holds no delimiter is moved back over that byte instead; memmove is needed
      // because the two places overlap.
      if (std::memchr(place, delimiter, length) != nullptr) {
        place[-1] = '"';
        place[length] = '"';
        line->length += length + 2;
      } else {
        std::memmove(place - 1, place, length);
        line->length += length;
      }
      if (i + 1 < table->columnCount) putBytes(line, &delimiter, 1);
    }
    if (column->left > 0) table->pending = 1;
  }
  return 0;
}

}  // namespace

int BeginTabularOutput(admFormatState *state, int width, uint8_t codeSet, Sess_o *sess) {
  // 1.
  unsigned char head[TABLE_HEAD];
  int rc = GetResponseBytes(state, head, sizeof head, sess);
  if (rc != 0) return rc;
  auto *table = static_cast<admTable *>(KVO_MALLOC(sizeof(admTable)));
  if (table == nullptr) return ADM_TABLE_NO_MEMORY;
  // Zeroed and linked to the state at once, so that EndTabularOutput can clean up after a failure
  // at any later step: pointers not yet filled are null and skipped.
  std::memset(table, 0, sizeof *table);
  state->table = table;
  table->columnCount = GetTwo(head);
  table->tableWidth = width;
  table->codeSet = codeSet;
  table->titleLength = GetTwo(head + 2);
  rc = readText(state, table->titleLength, codeSet, &table->titleText, sess);
  if (rc == 0) {
    table->titleLeft = table->titleLength;
    table->titlePosition = table->titleText;
    table->pending = 1;
    table->currentColumn = 0;
    // 2.
    size_t columnsSize = sizeof(admColumn) * static_cast<size_t>(table->columnCount > 0 ? table->columnCount : 1);
    state->columns = KVO_MALLOC(columnsSize);
    rc = state->columns == nullptr ? ADM_TABLE_NO_MEMORY : 0;
  }
  if (rc == 0) {
    std::memset(state->columns, 0, sizeof(admColumn) * static_cast<size_t>(table->columnCount > 0 ? table->columnCount : 1));
    rc = readColumns(state, sess);
  }
  if (rc == 0) {
    // 3. and 4.
    chooseLayout(table, columnsOf(state), state->displayMode);
    if (table->listLayout) {
      admColumn *columns = columnsOf(state);
      for (int i = 0; i < table->columnCount; ++i) columns[i].left = 0;
    }
    table->scratch = static_cast<char *>(KVO_MALLOC(SCRATCH_START));
    table->scratchSize = SCRATCH_START;
    if (table->scratch == nullptr) rc = ADM_TABLE_NO_MEMORY;
  }
  // 5.
  if (rc != 0) EndTabularOutput(state);
  return rc;
}

size_t TableLineSize(const admFormatState *state) {
  const admTable *table = tableOf(state);
  return table != nullptr ? table->lineSize : static_cast<size_t>(ADM_LINE_SIZE);
}

int FormatTableTitle(admFormatState *state, char *line, Sess_o *sess) {
  admTable *table = tableOf(state);
  if (table->titleLeft == 0) return 1;
  int rc = FormatText(state, line, table->tableWidth, &table->titlePosition, &table->titleLeft, table->codeSet, sess);
  if (rc != 0) return rc;
  // A piece that ended at a line-break mark has its line break already.
  size_t length = std::strlen(line);
  if (length == 0 || line[length - 1] != '\n') {
    line[length] = '\n';
    line[length + 1] = '\0';
  }
  return 0;
}

int FormatTableHeadings(admFormatState *state, char *line, Sess_o *sess) {
  admTable *table = tableOf(state);
  if (table->listLayout || !table->pending) return 1;
  admColumn *columns = columnsOf(state);
  bool anyLeft = false;
  // As long as one column has heading text left, a call builds a heading line, with blanks under
  // the finished headings. The next call builds the line of dashes and clears pending, which makes
  // the call after it return 1.
  for (int i = 0; i < table->columnCount; ++i) anyLeft = anyLeft || columns[i].left > 0;
  Line out = {line, 0};
  for (int i = 0; i < table->columnCount; ++i) {
    admColumn *column = &columns[i];
    if (anyLeft) {
      // 1.
      char *place = out.text + out.length;
      place[0] = '\0';
      if (column->left > 0) {
        int rc = FormatText(state, place, column->width, &column->position, &column->left, table->codeSet, sess);
        if (rc != 0) return rc;
      }
      AlignText(place, column->width, column->alignment);
      out.length += std::strlen(place);
    } else {
      // 2.
      std::memset(out.text + out.length, '-', static_cast<size_t>(column->width));
      out.length += static_cast<size_t>(column->width);
    }
    if (i + 1 < table->columnCount) putBlanks(&out, table->gap);
  }
  if (!anyLeft) table->pending = 0;
  // 3.
  endLine(&out);
  return 0;
}

int FormatTableLine(admFormatState *state, char *line, Sess_o *sess, char delimiter) {
  admTable *table = tableOf(state);
  bool list = table->listLayout && delimiter == ' ';
  if (delimiter != ' ' && delimiter != ',' && delimiter != '\t') return ADM_TABLE_MALFORMED;
  Line out = {line, 0};
  // 1.
  if (list && table->currentColumn == -1) {
    table->currentColumn = 0;
    endLine(&out);
    return 0;
  }
  // 2.
  unsigned char header[ADM_CELL_HEADER_SIZE] = {};
  if (!table->pending) {
    int rc = GetResponseBytes(state, header, sizeof header, sess);
    if (rc != 0) return rc;
    // An end cell ends the table only where a row could begin. Within a list row it goes on to
    // formatCell, which refuses it as malformed. While a value is pending no header is read,
    // because the line comes from kept text.
    if (header[0] == CELL_TABLE_END && (!list || table->currentColumn == 0)) return ADM_TABLE_END;
  }
  int rc = 0;
  if (list) {
    // 3.
    rc = listLine(state, header, &out, sess);
  } else if (table->pending) {
    // 4.
    rc = continuationLine(state, &out);
  } else {
    // 5.
    rc = rowLine(state, header, &out, sess, delimiter);
  }
  if (rc != 0) return rc;
  // 6.
  endLine(&out);
  return 0;
}

void EndTabularOutput(admFormatState *state) {
  admTable *table = tableOf(state);
  if (table == nullptr) return;
  freeColumns(state);
  if (table->titleText != nullptr) KVO_FREE(table->titleText);
  if (table->scratch != nullptr) KVO_FREE(table->scratch);
  KVO_FREE(table);
  state->table = nullptr;
}

int FormatColumn(admFormatState *state, const unsigned char *header, char *place, int room, int column,
                 Sess_o *sess) {
  return formatCell(state, header, place, room, &columnsOf(state)[column], sess, 0);
}

// text needs width + 1 bytes, and a text of width characters or more is left alone. For length 5
// and width 10, right alignment shifts by 5 and centring by 5 / 2 = 2, which leaves 3 blanks
// behind. An alignment other than left and right is centred.
void AlignText(char *text, int width, int alignment) {
  auto length = static_cast<int>(std::strlen(text));
  if (length >= width) return;
  int added = width - length;
  std::memset(text + length, ' ', static_cast<size_t>(added));
  text[width] = '\0';
  if (alignment == ALIGN_LEFT || length == 0) return;
  int shift = alignment == ALIGN_RIGHT ? added : added / 2;
  std::memmove(text + shift, text, static_cast<size_t>(length));
  std::memset(text, ' ', static_cast<size_t>(shift));
}

namespace {

bool shows(const admTablePrinting *printing, bool delimited) {
  return !delimited && *printing->cancel == 0 && !printing->silent;
}

void printLine(admTablePrinting *printing, const char *line) {
  OutText(line, 1);
  CheckPageScroll(printing->lineCounter, printing->pageRows, printing->cancel);
}

// A row's line goes out in parts, each ending after a line break.
void printRow(admTablePrinting *printing, char *line) {
  char *part = line;
  while (*part != '\0') {
    if (*printing->cancel != 0 || printing->silent) return;
    char *lineBreak = std::strchr(part, '\n');
    char *next = lineBreak != nullptr ? lineBreak + 1 : part + std::strlen(part);
    // The byte after the line break is replaced by a zero for a moment, so that printLine sees
    // just this part, and is then put back. A part without a line break runs to the end of the
    // text.
    char kept = *next;
    *next = '\0';
    printLine(printing, part);
    *next = kept;
    part = next;
  }
}

}  // namespace

int PrintTableRecord(admFormatState *state, admTablePrinting *printing) {
  char delimiter = ' ';
  bool delimited = commadelim || tabdelim;
  if (delimited) {
    // When both switches are given, the comma wins. The table is then laid out for the widest
    // line, and the caller's own width changes with it.
    delimiter = commadelim ? ',' : '\t';
    *printing->width = ADM_REDIRECTED_WIDTH;
  }
  int rc = BeginTabularOutput(state, *printing->width, printing->codeSet, printing->sess);
  if (rc != 0) return rc;
  char *line = static_cast<char *>(KVO_MALLOC(TableLineSize(state)));
  if (line == nullptr) {
    EndTabularOutput(state);
    return ADM_TABLE_NO_MEMORY;
  }
  // 1.
  while ((rc = FormatTableTitle(state, line, printing->sess)) == 0) {
    if (shows(printing, delimited)) printLine(printing, line);
  }
  if (rc == 1 && shows(printing, delimited)) {
    char empty[NL_MSG_BUFFER_SIZE];
    nlsprintf(empty, NL_CHECKED(11281));
    printLine(printing, empty);
  }
  // 2.
  if (rc == 1) {
    // Runs even when nothing is shown, because only working through the headings clears pending
    // and the left of the columns; a side-by-side row cannot begin before that.
    while ((rc = FormatTableHeadings(state, line, printing->sess)) == 0) {
      if (shows(printing, delimited)) printLine(printing, line);
    }
  }
  // 3.
  if (rc == 1) {
    while ((rc = FormatTableLine(state, line, printing->sess, delimiter)) == 0) printRow(printing, line);
  }
  // 4.
  KVO_FREE(line);
  EndTabularOutput(state);
  // ADM_TABLE_END is the normal end and becomes 0; another code means that the table was left in
  // the middle. A cancel stops only the printing, not the reading, so the stream is still read up
  // to the end of the table.
  return rc == ADM_TABLE_END ? 0 : rc;
}
