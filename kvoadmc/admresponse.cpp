// The response stream of an administrative command and its records.
#include "admresponse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admtable.h"
#include "admverbs.h"
#include "bigendian.h"
#include "codeset.h"
#include "kvoadmc.h"
#include "kvtypes.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "session.h"
#include "termutil.h"
#include "trace.h"

namespace {

// The stream reader: where the current verb's unread data begin and how
// many bytes are left of them. Program-wide, as the response stream is.
unsigned char *readerData = nullptr;
uint16_t readerLeft = 0;

enum : uint8_t {
  RECORD_TEXT = 1,
  RECORD_TABLE = 2,
  RECORD_HEADED_TEXT = 3,
  RECORD_TERMINAL_TEXT = 4,
  RECORD_MESSAGE = 5,
  RECORD_END = 255,
};

enum {
  HEADED_TEXT_HEAD = 12,     // after the type: 10 bytes not read, the 16-bit length
  MESSAGE_HEAD = 51,         // after the type: up to the data area
  MESSAGE_REFERENCES = 9,
  MESSAGE_PROCESS_REFERENCE = 2,
  MESSAGE_TEXT_REFERENCE = 9,
  END_RECORD_BODY = 6,
  RC_OUT_OF_MEMORY = 5,
  DRAIN_CHUNK = 512,
};

constexpr char serverMessagePrefix[] = "ERW";
constexpr size_t identifierLength = 8;

int magnitude(int value) { return value < 0 ? -value : value; }

// A repository message formatted and handed to OutText.
void showText(const char *text, int redirect) { OutText(text, redirect); }

void showNewLine(int redirect) {
  char text[NL_MSG_BUFFER_SIZE];
  nlsprintf(text, NL_CHECKED(11281));
  showText(text, redirect);
}

// A receive failure inside a response (step 2 of the stream reader).
int streamFailed(Sess_o *sess, int rc) {
  ResetResponseReader();
  if (magnitude(rc) > magnitude(maxrc)) maxrc = rc;
  DisplayErrorMessage(rc);
  char text[NL_MSG_BUFFER_SIZE];
  nlsprintf(text, NL_CHECKED(8001, rc));
  showText(text, 0);
  nlsprintf(text, NL_CHECKED(8064));
  showText(text, 0);
  CloseServerSession(sess);
  if (mode != ADM_MODE_LOOP) ExitClient(sess, maxrc);
  return EstablishServerSession(sess) != 0 ? -1 : rc;
}

// Reads and drops count bytes of the stream.
int dropBytes(admFormatState *state, uint32_t count, Sess_o *sess) {
  unsigned char scratch[DRAIN_CHUNK];
  while (count > 0) {
    uint32_t piece = count < sizeof scratch ? count : static_cast<uint32_t>(sizeof scratch);
    int rc = GetResponseBytes(state, scratch, piece, sess);
    if (rc != 0) return rc;
    count -= piece;
  }
  return 0;
}

bool printable(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != 0x7F;
}

int clampWidth(int width) {
  if (width > ADM_REDIRECTED_WIDTH) return ADM_REDIRECTED_WIDTH;
  return width < ADM_MIN_WIDTH ? ADM_MIN_WIDTH : width;
}

// The values of one response.
struct Response {
  admFormatState state;
  Sess_o *sess;
  uint8_t codeSet;
  int fullWidth;
  int width;
  int pageRows;
  int lineCounter;
  int cancel;
  int carry;
  bool outOfMemory;  // a text could not be held: the rest is read, not shown
};

void pageScroll(Response *response) { CheckPageScroll(&response->lineCounter, response->pageRows, &response->cancel); }

bool quiet(const Response *response) { return response->cancel != 0 || response->outOfMemory; }

// A text whose memory could not be had: the response is read to its end
// but shows nothing more, and ends with 5.
int textFailed(Response *response, int rc) {
  if (rc != RC_OUT_OF_MEMORY) return rc;
  response->outOfMemory = true;
  return 0;
}

// Type 1 (redirect 1, the width) or 4 (redirect 0, the full width).
int textRecord(Response *response, uint8_t type) {
  unsigned char head[2];
  int rc = GetResponseBytes(&response->state, head, sizeof head, response->sess);
  if (rc != 0) return rc;
  uint32_t remaining = GetTwo(head);
  char *position = nullptr;
  int redirect = type == RECORD_TEXT ? 1 : 0;
  char line[ADM_LINE_SIZE];
  while (remaining > 0) {
    // 1.
    int pieceWidth = type == RECORD_TEXT ? response->width : response->fullWidth;
    if (response->carry > 0) {
      pieceWidth = response->carry;
      response->carry = 0;
    }
    // 2.
    rc = FormatText(&response->state, line, pieceWidth, &position, &remaining, response->codeSet, response->sess);
    if (rc != 0) return textFailed(response, rc);
    // 3.
    if (quiet(response)) continue;
    OutText(line, redirect);
    int pieceLength = static_cast<int>(std::strlen(line));
    bool endsPrintable = pieceLength > 0 && printable(line[pieceLength - 1]);
    if (remaining > 0) {
      if (endsPrintable) showNewLine(redirect);
      response->carry = 0;
      pageScroll(response);
    } else if (endsPrintable) {
      response->carry = pieceWidth - pieceLength;
      if (response->carry <= 0) {
        response->carry = 0;
        showNewLine(redirect);
        pageScroll(response);
      }
    } else {
      response->carry = 0;
      pageScroll(response);
    }
  }
  return 0;
}

// Pieces of the width with redirect flag 1, line breaks only between them.
int printPieces(Response *response, char **position, uint32_t *remaining) {
  char line[ADM_LINE_SIZE];
  while (*remaining > 0) {
    int rc = FormatText(&response->state, line, response->width, position, remaining, response->codeSet,
                        response->sess);
    if (rc != 0) return textFailed(response, rc);
    if (quiet(response)) continue;
    OutText(line, 1);
    size_t pieceLength = std::strlen(line);
    if (*remaining > 0 && pieceLength > 0 && printable(line[pieceLength - 1])) showNewLine(1);
    pageScroll(response);
  }
  return 0;
}

int headedTextRecord(Response *response) {
  unsigned char head[HEADED_TEXT_HEAD];
  int rc = GetResponseBytes(&response->state, head, sizeof head, response->sess);
  if (rc != 0) return rc;
  uint32_t remaining = GetTwo(head + 10);
  char *position = nullptr;
  return printPieces(response, &position, &remaining);
}

// The string of a message reference: false when it does not lie inside the
// data area as sent; cut to what the client kept of the area and to
// capacity - 1 characters.
bool referenceText(const unsigned char *head, unsigned reference, const unsigned char *area, uint32_t areaLength,
                   uint32_t keptLength, char *text, size_t capacity, size_t *length) {
  const unsigned char *pair = head + 15 + 4 * (reference - 1);
  uint32_t offset = GetTwo(pair);
  uint32_t size = GetTwo(pair + 2);
  if (offset + size > areaLength) return false;
  uint32_t available = offset >= keptLength ? 0 : keptLength - offset;
  size_t copied = size < available ? size : available;
  if (copied > capacity - 1) copied = capacity - 1;
  std::memcpy(text, area + offset, copied);
  text[copied] = '\0';
  *length = copied;
  return true;
}

// A label into its 80-byte buffer, cut to fit.
void copyLabel(char (&label)[ADM_LABEL_SIZE], const char *text) {
  size_t length = strnlen(text, sizeof label - 1);
  std::memcpy(label, text, length);
  label[length] = '\0';
}

int messageRecord(Response *response) {
  // The head as read after the type byte: offsets below count from the
  // record's start less one.
  unsigned char head[MESSAGE_HEAD];
  int rc = GetResponseBytes(&response->state, head, sizeof head, response->sess);
  if (rc != 0) return rc;
  uint32_t areaLength = 0;
  for (unsigned reference = 1; reference <= MESSAGE_REFERENCES; ++reference)
    areaLength += GetTwo(head + 15 + 4 * (reference - 1) + 2);
  // The area is read to its end whatever its size, so the stream stays in
  // step; the client keeps the first 3,204 bytes.
  unsigned char area[ADM_MESSAGE_AREA_SIZE];
  uint32_t kept = areaLength < sizeof area ? areaLength : static_cast<uint32_t>(sizeof area);
  rc = GetResponseBytes(&response->state, area, kept, response->sess);
  if (rc == 0) rc = dropBytes(&response->state, areaLength - kept, response->sess);
  if (rc != 0) return rc;

  char message[ADM_MESSAGE_TEXT_SIZE];
  char process[ADM_PROCESS_TEXT_SIZE];
  size_t messageLength = 0, processLength = 0;
  if (!referenceText(head, MESSAGE_TEXT_REFERENCE, area, areaLength, kept, message, sizeof message, &messageLength) ||
      !referenceText(head, MESSAGE_PROCESS_REFERENCE, area, areaLength, kept, process, sizeof process,
                     &processLength)) {
    // A reference outside the data area: the record is damaged and shown
    // not at all.
    if (Trace[TR_VERBADMIN]) trPrintf(TRACE_SRC, "ProcessCommandResponse: message record with a reference outside its data area.\n");
    return 0;
  }
  char identifier[identifierLength + 1];
  const char *textProper = message;
  if (std::strncmp(message, serverMessagePrefix, sizeof serverMessagePrefix - 1) == 0) {
    size_t taken = messageLength < identifierLength ? messageLength : identifierLength;
    std::memcpy(identifier, message, taken);
    identifier[taken] = '\0';
    textProper = message + taken;
  } else {
    std::memset(identifier, ' ', identifierLength);
    identifier[identifierLength] = '\0';
  }
  char labels[2][ADM_LABEL_SIZE] = {};
  char label[NL_MSG_BUFFER_SIZE];
  nlsprintf(label, NL_CHECKED(14985));
  copyLabel(labels[0], label);
  nlsprintf(label, NL_CHECKED(14986));
  copyLabel(labels[1], label);
  char built[ADM_MESSAGE_LINE_SIZE];
  int number = static_cast<int>(GetFour(head + 4));
  int builtLength = std::snprintf(built, sizeof built, "%.8s (%s: %d, %s: %s) %.*s", identifier, labels[0], number,
                                  labels[1], process, static_cast<int>(std::strlen(textProper)), textProper);
  if (builtLength < 0) return 0;
  uint32_t remaining = static_cast<uint32_t>(std::strlen(built));
  char *position = built;
  return printPieces(response, &position, &remaining);
}

int endRecord(Response *response, int *result) {
  unsigned char body[END_RECORD_BODY];
  int rc = GetResponseBytes(&response->state, body, sizeof body, response->sess);
  if (rc != 0) return rc;
  int code = GetTwo(body);
  auto count = static_cast<int32_t>(GetFour(body + 2));
  if (code == 0 && count > 0 && !quiet(response)) {
    char text[NL_MSG_BUFFER_SIZE];
    nlsprintf(text, NL_CHECKED(8003, static_cast<int>(count)));
    showText(text, 1);
  }
  *result = code;
  return 0;
}

}  // namespace

void ResetResponseReader(void) {
  readerData = nullptr;
  readerLeft = 0;
}

int GetResponseBytes(admFormatState *, unsigned char *destination, uint32_t count, Sess_o *sess) {
  // 1. Whole runs of the current verb at a time.
  while (count > 0) {
    if (readerLeft == 0) {
      int rc = cuGetAdmCmdResp(sess, &readerData, &readerLeft);
      // 2.
      if (rc != 0) return streamFailed(sess, rc);
      continue;
    }
    uint32_t piece = count < readerLeft ? count : readerLeft;
    std::memcpy(destination, readerData, piece);
    destination += piece;
    readerData += piece;
    readerLeft = static_cast<uint16_t>(readerLeft - piece);
    count -= piece;
  }
  // 3.
  return 0;
}

int FormatText(admFormatState *state, char *line, int width, char **position, uint32_t *remaining,
               uint8_t codeSet, Sess_o *sess) {
  // 1.
  if (*position == nullptr) {
    auto *buffer = static_cast<char *>(KVO_MALLOC(*remaining + 1));
    if (buffer == nullptr) {
      // The text is read and dropped, so the response goes on in step.
      int rc = dropBytes(state, *remaining, sess);
      *remaining = 0;
      return rc != 0 ? rc : RC_OUT_OF_MEMORY;
    }
    int rc = GetResponseBytes(state, reinterpret_cast<unsigned char *>(buffer), *remaining, sess);
    if (rc != 0) {
      KVO_FREE(buffer);
      *remaining = 0;
      return rc;
    }
    Cvt2ClientCS(codeSet, buffer, static_cast<int>(*remaining));
    state->textBuffer = buffer;
    *position = buffer;
  }
  width = clampWidth(width);
  // 2. Where each placed character came from, so that characters can be
  // given back to the text exactly (an escaped '~' is two bytes).
  uint32_t source[ADM_LINE_SIZE];
  const char *text = *position;
  uint32_t left = *remaining;
  uint32_t used = 0;
  int placed = 0;
  bool breakConsumedLast = false;
  while (placed < width && used < left) {
    char c = text[used];
    source[placed] = used;
    breakConsumedLast = false;
    if (c == '\\' && left - used > 2 && text[used + 1] == '~') {
      line[placed++] = '~';
      used += 2;
    } else if (c == '~' || static_cast<unsigned char>(c) == 0xB4) {
      line[placed++] = '\n';
      ++used;
      breakConsumedLast = true;
      break;
    } else {
      line[placed++] = c;
      ++used;
    }
  }
  // 3.
  if (placed == width && used < left && !breakConsumedLast) {
    if (text[used] == ' ') {
      ++used;
    } else {
      int blank = placed - 1;
      while (blank >= 0 && line[blank] != ' ') --blank;
      if (blank >= 0) {
        used = blank + 1 < placed ? source[blank + 1] : used;
        placed = blank;
      } else {
        used = source[placed - 1];
        line[placed - 1] = state->breakMark;
      }
    }
  }
  line[placed] = '\0';
  *position += used;
  *remaining = left - used;
  // 4.
  if (*remaining == 0 && state->textBuffer != nullptr) {
    KVO_FREE(state->textBuffer);
    state->textBuffer = nullptr;
    *position = nullptr;
  }
  return 0;
}

void CheckPageScroll(int *counter, int rows, int *cancel) {
  // 1.
  if (rows == 0 || redirectlevel >= 0 || quietmode || (mode == ADM_MODE_ONESHOT && fileout)) return;
  // 2.
  if (++*counter < rows - 1) return;
  // 3.
  *cancel = 0;
  if (!clUtIsStdinRedirected() && !clUtIsStdoutRedirected()) {
    char text[NL_MSG_BUFFER_SIZE];
    nlsprintf(text, NL_CHECKED(18025));
    OutText(text, 0);
    char answer[ADM_PAGE_ANSWER_SIZE] = "";
    // An interrupt that came just before the read would leave it waiting
    // for a key: the wait sees it, however early it came.
    if (clUtWaitForInput(stdin) != 0) admcSafePoint();
    int read = clUtReadLine(stdin, answer, sizeof answer);
    admcSafePoint();
    if (read == 0 && (answer[0] == 'c' || answer[0] == 'C')) {
      *cancel = 1;
      showNewLine(0);
      nlsprintf(text, NL_CHECKED(18027));
      OutText(text, 0);
    }
  }
  // 4.
  showNewLine(0);
  *counter = 0;
}

int ProcessCommandResponse(Sess_o *sess) {
  // 1.
  Response response = {};
  response.state = {nullptr, nullptr, nullptr, '-', displayMode};
  response.sess = sess;
  response.codeSet = sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET);
  // 2.
  int rows = 0, columns = 0;
  clUtGetScreenSize(&rows, &columns);
  response.fullWidth = clampWidth(columns);
  response.width = redirectlevel >= 0 ? ADM_REDIRECTED_WIDTH : response.fullWidth;
  response.pageRows = mode == ADM_MODE_CONSOLE || mode == ADM_MODE_MOUNT ? 0 : rows;
  // 3.
  int result = 0;
  for (;;) {
    // An interrupt noted while the answer came ends the program here,
    // between two records.
    admcSafePoint();
    unsigned char type = 0;
    int rc = GetResponseBytes(&response.state, &type, 1, sess);
    if (rc == 0) {
      switch (type) {
        case RECORD_TEXT:
        case RECORD_TERMINAL_TEXT: rc = textRecord(&response, type); break;
        case RECORD_HEADED_TEXT: rc = headedTextRecord(&response); break;
        case RECORD_MESSAGE: rc = messageRecord(&response); break;
        case RECORD_TABLE: {
          admTablePrinting printing = {sess,           response.codeSet,     &response.width, response.pageRows,
                                       &response.lineCounter, &response.cancel, quiet(&response)};
          rc = PrintTableRecord(&response.state, &printing);
          // A table that could not be read to its end leaves the stream
          // in the middle of its cells: the session is closed and had
          // again, as after a stream failure, so that the next answer is
          // never read from there. Stream failures carry the session's
          // own codes and were handled where they came.
          if (rc == ADM_TABLE_MALFORMED || rc == ADM_TABLE_NO_MEMORY) rc = streamFailed(sess, rc);
          break;
        }
        case RECORD_END:
          rc = endRecord(&response, &result);
          if (rc == 0) rc = response.outOfMemory ? RC_OUT_OF_MEMORY : result;
          break;
        default: continue;  // an unknown type byte is skipped
      }
      if (rc == 0 && type != RECORD_END) continue;
    }
    result = rc;
    break;
  }
  if (response.state.textBuffer != nullptr) KVO_FREE(response.state.textBuffer);
  // What the current verb still holds after the end record cannot stand
  // for the next response: the next command is built in the same buffer.
  ResetResponseReader();
  return result;
}
