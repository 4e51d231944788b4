// Formatting and delivering messages.
#include <cctype>
#include <cstring>

#include "nlmsg.h"
#include "optclient.h"
#include "trace.h"

namespace {

// Turns a stored message and the caller's arguments into finished text and sends it where the
// called function promises: an output hook, a stream, a caller's buffer, or an event-log record
// with typed insert items. The usual path is GetMsg, then nlFormatMessage, which picks printf or
// ordered-insert formatting by the kind byte, then the logs, then delivery. Many of these
// functions share one message buffer, and ordered inserts also share a scratch area, so a text
// must be used before the next message is formatted. Argument lists are walked strictly in the
// caller's order, and a wrongly typed or skipped argument would spoil all that follow.
const char notAvailableText[] = "?????";
// Stands in for an insert once the scratch area is full. It is not const because the insert table
// holds plain char pointers.
char emptyInsert[] = "";

// The parts of an ordered-insert text (checked when it was read).
struct nlOrderedText {
  // The pointers lead into the cached message's own text, so a parsed text must not outlive that
  // cache entry.
  uint32_t count;
  const unsigned char *order;
  uint8_t extraCount[NL_MAX_INSERTS];
  uint8_t type[NL_MAX_INSERTS];
  const char *format[NL_MAX_INSERTS];
  const char *segment[NL_MAX_INSERTS + 1];
};

// Does no bounds checking and depends on nlValidateText having accepted the text when it was read.
// With two inserts the order bytes are at 2 and 3, and the first descriptor starts at 4.
void parseOrderedText(const char *text, nlOrderedText *parsed) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  parsed->count = bytes[1];
  parsed->order = bytes + 2;
  const char *p = text + 2 + parsed->count;
  for (uint32_t i = 0; i < parsed->count; ++i) {
    parsed->extraCount[i] = static_cast<uint8_t>(p[0]);
    parsed->type[i] = static_cast<uint8_t>(p[1]);
    parsed->format[i] = p + 2;
    p = parsed->format[i] + std::strlen(parsed->format[i]) + 1;
  }
  for (uint32_t i = 0; i <= parsed->count; ++i) {
    parsed->segment[i] = p;
    p += std::strlen(p) + 1;
  }
}

// snprintf returns the length it would have needed, not what it stored. With a capacity of 10, a
// result of 25 becomes 9, the characters really present before the NUL; an error (-1) becomes 0.
uint32_t clampLength(int written, uint32_t capacity) {
  if (written < 0 || capacity == 0) return 0;
  return static_cast<uint32_t>(written) < capacity ? static_cast<uint32_t>(written) : capacity - 1;
}

template <typename T>
int formatInsert(char *out, size_t size, const char *format, uint8_t extraCount, const int *extras, T value) {
  // Each '*' in the format takes an int in front of the value. Validation allows at most two, so
  // the default case stands for exactly two.
  switch (extraCount) {
    case 0: return std::snprintf(out, size, format, value);
    case 1: return std::snprintf(out, size, format, extras[0], value);
    default: return std::snprintf(out, size, format, extras[0], extras[1], value);
  }
}

// Takes one argument group (extra ints, then the value) and formats it.
int takeInsert(char *out, size_t size, const nlOrderedText *parsed, uint32_t index, va_list *args) {
  int extras[NL_MAX_EXTRA_ARGUMENTS] = {0, 0};
  // The width and precision ints precede the value in the argument list, so they have to be
  // fetched first.
  for (uint8_t e = 0; e < parsed->extraCount[index]; ++e) extras[e] = va_arg(*args, int);
  const char *format = parsed->format[index];
  uint8_t extraCount = parsed->extraCount[index];
  // The type passed to va_arg must be the one the caller passed. Validation admits four types,
  // which leaves double for the default case.
  switch (parsed->type[index]) {
    case NL_INSERT_STRING: return formatInsert(out, size, format, extraCount, extras, va_arg(*args, const char *));
    case NL_INSERT_INT: return formatInsert(out, size, format, extraCount, extras, va_arg(*args, int));
    case NL_INSERT_LONG: return formatInsert(out, size, format, extraCount, extras, va_arg(*args, long));
    default: return formatInsert(out, size, format, extraCount, extras, va_arg(*args, double));
  }
}

void appendBounded(char *destination, uint32_t capacity, uint32_t *used, const char *text) {
  size_t length = std::strlen(text);
  // Requires used to be at most capacity - 1; one byte is always held back for the NUL, which the
  // caller writes. With capacity 10, 7 used and 5 to add, only 2 characters are copied.
  size_t room = capacity - 1 - *used;
  if (length > room) length = room;
  std::memcpy(destination + *used, text, length);
  *used += static_cast<uint32_t>(length);
}

// Formatting and assembling are separate passes because a translation may show the inserts in
// another order than the caller passes them. With order bytes 1 0 and arguments A, B, A becomes
// insert 1 and B insert 0, so the text reads segment 0, B, segment 1, A, segment 2.
int orderedInsert(char *destination, uint32_t capacity, const char *text, va_list *args) {
  NlsInstanceData *instance = getNlsGlobalObjectHandle()->instance;
  nlOrderedText parsed;
  parseOrderedText(text, &parsed);
  // Step 2: format each argument group into the scratch area, in the
  // caller's order, and remember it as the insert the order list names.
  uint32_t scratchUsed = 0;
  for (uint32_t i = 0; i < parsed.count; ++i) {
    uint32_t index = parsed.order[i];
    // Cannot wrap around: a clamped length plus its NUL never exceeds the room left, so
    // scratchUsed stops at the size of the area.
    uint32_t room = NL_INSERT_SCRATCH_SIZE - scratchUsed;
    char *slot = instance->insertScratch + scratchUsed;
    // takeInsert runs even when no room is left, with a null buffer of size 0, so that the
    // arguments are still consumed.
    uint32_t length = clampLength(takeInsert(room ? slot : nullptr, room, &parsed, index, args), room);
    instance->insertTable[index] = room ? slot : emptyInsert;
    scratchUsed += room ? length + 1 : 0;
  }
  // Step 3: segment 0, then insert i and segment i+1.
  uint32_t used = 0;
  appendBounded(destination, capacity, &used, parsed.segment[0]);
  for (uint32_t i = 0; i < parsed.count; ++i) {
    appendBounded(destination, capacity, &used, instance->insertTable[i]);
    appendBounded(destination, capacity, &used, parsed.segment[i + 1]);
  }
  // appendBounded never fills the last byte, so this index stays inside the destination even when
  // the text was cut.
  destination[used] = '\0';
  return static_cast<int>(used);
}

NlsGlobalObject *object() { return getNlsGlobalObjectHandle(); }

// Under the scheduler every formatted message goes to the schedule log;
// severities W and above go to the error log.
void copyToLogs(const NlsGlobalObject *g, unsigned severity, const char *text, bool needErrorLogName) {
  if (g->schedulerFlag == 1) LogSchedMsg(text);
  // The printing functions pass true and so reach the error log only when a log name is set. The
  // functions that fill a buffer pass false and call LogMsg regardless.
  if (severity >= NL_SEV_W && (!needErrorLogName || g->instance->errorLogName != nullptr)) LogMsg(text);
}

// Fetches msgNum and formats it into the message buffer. Returns the
// message, or NULL when it cannot be had.
const NlsMsg *formatIntoMessageBuffer(unsigned msgNum, va_list args, int *length) {
  if (object()->instance == nullptr) return nullptr;
  const NlsMsg *msg = GetMsg(msgNum);
  if (msg == nullptr) return nullptr;
  va_list copy;
  // The copy leaves the caller's list unread. It is also a real va_list object whose address can
  // be taken, which a va_list parameter is not on platforms where the type is an array.
  va_copy(copy, args);
  *length = nlFormatMessage(object()->instance->msgBuffer, msg, &copy);
  va_end(copy);
  return msg;
}

// nlfprintf and nlprintf up to the logs; the message buffer holds the text.
const NlsMsg *formatAndLog(unsigned msgNum, va_list args, int *length) {
  const NlsMsg *msg = formatIntoMessageBuffer(msgNum, args, length);
  // Logging comes before the caller delivers the text, so a message is logged even when the client
  // kind keeps it from being shown.
  if (msg != nullptr) copyToLogs(object(), msg->severity, object()->instance->msgBuffer, true);
  return msg;
}

}  // namespace

int nlOrderInsert(char *destination, uint32_t capacity, const char *text, va_list *args) {
  // The kind byte itself is not part of the format. Either way the result is the number of
  // characters stored, without the NUL.
  if (text[0] != NL_TEXT_KIND_ORDERED)
    return static_cast<int>(clampLength(std::vsnprintf(destination, capacity, text + 1, *args), capacity));
  return orderedInsert(destination, capacity, text, args);
}

// The prefix (copied with the locale's bounded copy), then the formatted text.
int nlFormatMessage(char *destination, const NlsMsg *msg, va_list *args) {
  // Without a prefix the kind byte is the first byte of the stored text.
  if (!nlHasPrefix(msg->severity)) return nlOrderInsert(destination, NL_MSG_BUFFER_SIZE, msg->text, args);
  nls.str.strnCpy(destination, msg->text, NL_PREFIX_LENGTH);
  // The prefix is copied and never interpreted; formatting starts at the kind byte behind it, with
  // 3584 - 9 = 3575 bytes left. The returned length does not count the nine prefix characters, so
  // a caller that needs the full length has to measure the text.
  return nlOrderInsert(destination + NL_PREFIX_LENGTH, NL_MSG_BUFFER_SIZE - NL_PREFIX_LENGTH,
                       msg->text + NL_PREFIX_LENGTH, args);
}

// The stream is ignored: the text goes to the hook of the message's severity. An API client gets
// no output here, only the log entries and the returned length.
int nlvfprintf(FILE *, unsigned msgNum, va_list args) {
  int length = 0;
  const NlsMsg *msg = formatAndLog(msgNum, args, &length);
  if (msg == nullptr) return 0;
  if (optCurrentClientKind() != ctCLAPI) nlDeliver(msg->severity, object()->instance->msgBuffer);
  return length;
}

int nlprintf(unsigned msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int length = nlvfprintf(stdout, msgNum, args);
  va_end(args);
  return length;
}

int nlfprintf(FILE *stream, unsigned msgNum, ...) {
  // Unlike nlprintf, this function obeys suppressFlag, and then it writes to neither the stream
  // nor the logs.
  if (object()->suppressFlag) return 0;
  va_list args;
  va_start(args, msgNum);
  int length = 0;
  const NlsMsg *msg = formatAndLog(msgNum, args, &length);
  va_end(args);
  if (msg == nullptr) return 0;
  bool terminal = stream == stdout || stream == stderr;
  // An API client is kept off the terminal, but a file it passes as the stream is still written.
  if (!(optCurrentClientKind() == ctCLAPI && terminal)) std::fputs(object()->instance->msgBuffer, stream);
  return length;
}

int nlcprintf(unsigned msgNum, ...) {
  if (object()->suppressFlag) return 0;
  va_list args;
  va_start(args, msgNum);
  int length = 0;
  // Bypasses formatAndLog on purpose of the result: the text reaches standard error for every
  // client kind and goes to no log.
  const NlsMsg *msg = formatIntoMessageBuffer(msgNum, args, &length);
  va_end(args);
  if (msg == nullptr) return 0;
  std::fputs(object()->instance->msgBuffer, stderr);
  return length;
}

int nlvsformat(char *buffer, unsigned msgNum, va_list args, const NlsMsg **fetched) {
  // When 0 is returned, neither buffer nor *fetched has been touched.
  if (object()->suppressFlag || object()->instance == nullptr) return 0;
  const NlsMsg *msg = GetMsg(msgNum);
  if (msg == nullptr) return 0;
  va_list copy;
  va_copy(copy, args);
  int length = nlFormatMessage(buffer, msg, &copy);
  va_end(copy);
  if (fetched != nullptr) *fetched = msg;
  return length;
}

int nlvsprintf(char *buffer, unsigned msgNum, va_list args) {
  // Has to start as NULL, because nlvsformat sets it only on success and the logs are written only
  // when it was set.
  const NlsMsg *msg = nullptr;
  int length = nlvsformat(buffer, msgNum, args, &msg);
  if (msg != nullptr) copyToLogs(object(), msg->severity, buffer, false);
  return length;
}

int nlsprintf(char *buffer, unsigned msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int length = nlvsprintf(buffer, msgNum, args);
  va_end(args);
  return length;
}

int nlMessage(unsigned msgNum, char *buffer, ...) {
  // A suppressed call returns -1 and leaves the buffer as it was, whereas a missing message also
  // returns -1 but puts the question marks into it.
  if (object()->suppressFlag || object()->instance == nullptr) return -1;
  const NlsMsg *msg = GetMsg(msgNum);
  if (msg == nullptr) {
    nls.str.strCpy(buffer, notAvailableText);
    return -1;
  }
  va_list args;
  va_start(args, buffer);
  nlFormatMessage(buffer, msg, &args);
  va_end(args);
  // Logs from the caller's buffer, since the text was never placed in the shared one.
  copyToLogs(object(), msg->severity, buffer, false);
  return 0;
}

char *nlmessage(unsigned msgNum, ...) {
  NlsInstanceData *instance = object()->instance;
  // NULL means suppressed or not set up. A message that cannot be had yields the question marks
  // instead, so the two cases can be told apart.
  if (object()->suppressFlag || instance == nullptr) return nullptr;
  const NlsMsg *msg = GetMsg(msgNum);
  if (msg == nullptr) {
    nls.str.strCpy(instance->msgBuffer, notAvailableText);
    return instance->msgBuffer;
  }
  va_list args;
  va_start(args, msgNum);
  nlFormatMessage(instance->msgBuffer, msg, &args);
  va_end(args);
  copyToLogs(object(), msg->severity, instance->msgBuffer, false);
  // This is the shared buffer: the caller must not free it and has to copy the text if it is to
  // survive the next message.
  return instance->msgBuffer;
}

// --- Insert items for the event log. ---

namespace {

// Only the low 16 bits are stored, which lets storeBigEndian32 pass its whole value for the second
// half. 0x01020304 comes out as 01 02 03 04.
void storeBigEndian16(unsigned char *out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 8);
  out[1] = static_cast<unsigned char>(value);
}

void storeBigEndian32(unsigned char *out, uint32_t value) {
  storeBigEndian16(out, value >> 16);
  storeBigEndian16(out + 2, value);
}

}  // namespace

uint32_t nlInsertItemLength(uint16_t type, const char *string) {
  // The string is looked at only for NL_ITEM_STRING, so the numeric types may pass a null pointer.
  // An unknown type counts as a bare head.
  switch (type) {
    case NL_ITEM_CHAR: return NL_ITEM_HEAD_LENGTH + 1;
    case NL_ITEM_SHORT: return NL_ITEM_HEAD_LENGTH + 2;
    case NL_ITEM_LONG: return NL_ITEM_HEAD_LENGTH + 4;
    case NL_ITEM_STRING: return NL_ITEM_HEAD_LENGTH + static_cast<uint32_t>(nls.str.strLen(string));
    default: return NL_ITEM_HEAD_LENGTH;
  }
}

// Writes one item {u16 length, u16 type, data}, big-endian; returns its length.
int nlInsertItem(unsigned char *item, uint16_t type, const char *string, uint32_t number) {
  // Does not check for space; writeItem does that first. The string "abc" becomes 00 07 00 05 61
  // 62 63: length 7 including the head, type 5, and no NUL.
  uint32_t length = nlInsertItemLength(type, string);
  storeBigEndian16(item, length);
  storeBigEndian16(item + 2, type);
  unsigned char *data = item + NL_ITEM_HEAD_LENGTH;
  switch (type) {
    case NL_ITEM_CHAR: data[0] = static_cast<unsigned char>(number); break;
    case NL_ITEM_SHORT: storeBigEndian16(data, number); break;
    case NL_ITEM_LONG: storeBigEndian32(data, number); break;
    case NL_ITEM_STRING: std::memcpy(data, string, length - NL_ITEM_HEAD_LENGTH); break;
    default:
      if (Trace[TR_EVENT]) trPrintf(TRACE_SRC, "nlInsertItem: unsupported type %d\n", type);
      break;
  }
  return static_cast<int>(length);
}

namespace {

// Writes items one behind the other while they fit; counts every byte the
// items need, so that a record that does not fit is never overrun.
struct itemWriter {
  // needed is both the offset of the next item and the total size, so it keeps growing after
  // available has been passed.
  unsigned char *output;
  uint64_t available;
  uint64_t needed;
};

void writeItem(itemWriter *writer, uint16_t type, const char *string, uint32_t number) {
  uint64_t length = nlInsertItemLength(type, string);
  // An item longer than its 16-bit length field can never fit.
  if (length > UINT16_MAX) length = UINT32_MAX + uint64_t{1};
  uint64_t start = writer->needed;
  writer->needed = start + length;
  // Since needed never shrinks, nothing is written after the first item that does not fit. With 20
  // bytes available and 15 needed, an item of 8 raises needed to 23 and is left out, and so is a
  // later one of 5.
  if (writer->needed > writer->available) return;
  nlInsertItem(writer->output + start, type, string, number);
}

// Looks at everything between '%' and the conversion letter, so "%5ld" and "%zu" count as long.
// These modifiers mark arguments of eight bytes on x86-64.
bool hasLongModifier(const char *from, const char *letter) {
  for (const char *p = from; p < letter; ++p)
    if (*p == 'l' || *p == 'j' || *p == 'z' || *p == 't') return true;
  return false;
}

uint32_t takeInteger(va_list *args, bool isLong) {
  // The argument has to be fetched in the width it was passed in; only then is it cut to its low
  // 32 bits, so 0x100000002 becomes 2.
  return isLong ? static_cast<uint32_t>(va_arg(*args, long)) : static_cast<uint32_t>(va_arg(*args, int));
}

// One conversion of a printf-form text: consume its argument and write its item.
void takePrintfInsert(char letter, bool isLong, va_list *args, itemWriter *writer) {
  switch (letter) {
    case 'c': {
      // A char passed through a variable argument list arrives as an int.
      int value = va_arg(*args, int);
      if (Trace[TR_EVENT]) trPrintf(TRACE_SRC, "   found char '%c'\n", value);
      writeItem(writer, NL_ITEM_CHAR, nullptr, static_cast<uint32_t>(value));
      break;
    }
    case 's': {
      const char *value = va_arg(*args, const char *);
      if (Trace[TR_EVENT]) trPrintf(TRACE_SRC, "   found string '%s'\n", value);
      writeItem(writer, NL_ITEM_STRING, value, 0);
      break;
    }
    case 'p': {
      // The pointer itself is the insert: its low 32 bits as a number.
      uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(*args, void *)));
      if (Trace[TR_EVENT]) trPrintf(TRACE_SRC, "   found int '%d'\n", static_cast<int>(value));
      writeItem(writer, NL_ITEM_LONG, nullptr, value);
      break;
    }
    case 'u': {
      uint32_t value = takeInteger(args, isLong);
      if (Trace[TR_EVENT]) trPrintf(TRACE_SRC, "   found short '%u'\n", value & 0xFFFF);
      // Unsigned values are stored as 16-bit items, so only the low half is kept: 70000 becomes
      // 4464.
      writeItem(writer, NL_ITEM_SHORT, nullptr, value & 0xFFFF);
      break;
    }
    case 'e': case 'E': case 'f': case 'g': case 'G':
      // Counted, but no item; the double is consumed so that the following
      // arguments stay in step.
      va_arg(*args, double);
      break;
    // Takes the remaining integer letters d, i, o, x and X, whose items carry a full 32-bit
    // number.
    default: {
      uint32_t value = takeInteger(args, isLong);
      if (Trace[TR_EVENT]) trPrintf(TRACE_SRC, "   found int '%d'\n", static_cast<int>(value));
      writeItem(writer, NL_ITEM_LONG, nullptr, value);
      break;
    }
  }
}

uint8_t scanPrintfInserts(const char *format, va_list *args, itemWriter *writer) {
  uint8_t count = 0;
  const char *p = nls.str.strChr(format, '%');
  while (p != nullptr) {
    // "%%" takes no argument. Both characters are skipped so that the second is not mistaken for
    // the start of a conversion.
    if (p[1] == '%') {
      p = nls.str.strChr(p + 2, '%');
      continue;
    }
    // The first conversion letter found ends the conversion, with flags, width and modifiers in
    // between. A '*' need not be handled, as validPrintfText refuses such texts when they are
    // read.
    const char *letter = nls.str.strpBrk(p + 1, "cdeEfgGiopsuxX");
    if (letter == nullptr) break;
    ++count;
    if (Trace[TR_EVENT]) trPrintf(TRACE_SRC, "parsing out inserts:\n");
    takePrintfInsert(*letter, hasLongModifier(p + 1, letter), args, writer);
    p = nls.str.strChr(letter + 1, '%');
  }
  // The count is of conversions and can exceed the number of items: "%s took %.1f" gives 2 but
  // writes only the string.
  return count;
}

uint8_t scanOrderedInserts(const char *text, va_list *args, itemWriter *writer) {
  nlOrderedText parsed;
  parseOrderedText(text, &parsed);
  for (uint32_t i = 0; i < parsed.count; ++i) {
    // Items are written in the order of the caller's arguments, not in the order in which the
    // translated text shows them.
    uint32_t index = parsed.order[i];
    // Width and precision are consumed to keep the list in step, but they become no items.
    for (uint8_t e = 0; e < parsed.extraCount[index]; ++e) va_arg(*args, int);
    switch (parsed.type[index]) {
      case NL_INSERT_STRING: {
        const char *value = va_arg(*args, const char *);
        if (Trace[TR_TEST]) trPrintf(TRACE_SRC, "found string '%s'\n", value);
        writeItem(writer, NL_ITEM_STRING, value, 0);
        break;
      }
      case NL_INSERT_INT:
      case NL_INSERT_LONG: {
        uint32_t value = takeInteger(args, parsed.type[index] == NL_INSERT_LONG);
        if (Trace[TR_TEST]) trPrintf(TRACE_SRC, "found int '%d'\n", static_cast<int>(value));
        writeItem(writer, NL_ITEM_LONG, nullptr, value & 0xFFFF);
        break;
      }
      default:
        va_arg(*args, double);
        if (Trace[TR_TEST]) trPrintf(TRACE_SRC, "found fdouble\n");
        break;
    }
  }
  return static_cast<uint8_t>(parsed.count);
}

uint8_t severityCode(unsigned severity) {
  switch (severity) {
    case NL_SEV_T: return 7;
    case NL_SEV_I: return 2;
    case NL_SEV_W: return 3;
    case NL_SEV_E: return 4;
    case NL_SEV_S: return 5;
    default: return 0;
  }
}

// Step 3 of nlLogPrintf: severity code, insert count and items.
void buildInsertItems(NlsLogRecord *record, const NlsMsg *msg, va_list *args, itemWriter *writer) {
  record->severityCode = severityCode(msg->severity);
  // The kind byte decides how the arguments are scanned, and for these severities it lies behind
  // the prefix.
  const char *text = msg->text + (nlHasPrefix(msg->severity) ? NL_PREFIX_LENGTH : 0);
  if (text[0] != NL_TEXT_KIND_ORDERED) {
    if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "fastpath\n");
    record->insertCount = scanPrintfInserts(text + 1, args, writer);
  } else {
    if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "non-fastpath\n");
    record->insertCount = scanOrderedInserts(text, args, writer);
  }
}

// Step 6 of nlLogPrintf: where else the text goes.
void deliverLogText(const NlsLogRecord *record, unsigned severity, char *buffer) {
  const NlsGlobalObject *g = getNlsGlobalObjectHandle();
  // The newline is added to the message buffer only now, after text and length have gone into the
  // event-log record, so the record does not contain it while every destination below does.
  if (record->flags & NL_LOG_NEWLINE) {
    size_t length = std::strlen(buffer);
    // Copies the newline with its NUL, so two bytes must be free: a text of 3582 characters still
    // gets its newline, one of 3583 stays as it is.
    if (length + 1 < NL_MSG_BUFFER_SIZE) std::memcpy(buffer + length, "\n", 2);
  }
  if (record->flags & NL_LOG_STDOUT) std::fputs(buffer, stdout);
  if (record->flags & NL_LOG_ERRORLOG) LogMsg(buffer);
  if (g->schedulerFlag == 1) LogSchedMsg(buffer);
  if (record->flags & NL_LOG_HOOK) nlDeliver(severity, buffer);
}

}  // namespace

int nlLogPrintf(NlsLogRecord *record, unsigned char *output, uint32_t available, va_list args) {
  NlsInstanceData *instance = getNlsGlobalObjectHandle()->instance;
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "Enter: nlLogPrintf\n");
  if (Trace[TR_EVENT]) trPrintf(TRACE_SRC, "nlLogPrintf: msg number = %d\n", record->msgNum);
  if (instance == nullptr) return 0;
  // 1. The message.
  const NlsMsg *msg = GetMsg(record->msgNum);
  if (msg == nullptr) {
    // The record's output fields are not touched in this case; only the shared buffer gets the
    // question marks.
    nls.str.strCpy(instance->msgBuffer, notAvailableText);
    return 0;
  }
  // 2. The text, prefix included, into the message buffer.
  va_list formatArgs;
  // The arguments are needed twice, for the text and for the items, and each pass uses up its
  // list, so each works on its own copy.
  va_copy(formatArgs, args);
  nlFormatMessage(instance->msgBuffer, msg, &formatArgs);
  va_end(formatArgs);
  // Measured anew because the length from nlFormatMessage leaves out the prefix.
  uint32_t textLength = static_cast<uint32_t>(std::strlen(instance->msgBuffer));
  record->textLength = static_cast<uint16_t>(textLength);
  // 3. The insert items, each written only when it fits.
  itemWriter writer = {output, available, 0};
  // Without this flag severityCode and insertCount keep the caller's values, and the text starts
  // at the very beginning of output.
  if (record->flags & NL_LOG_ITEMS) {
    va_list scanArgs;
    va_copy(scanArgs, args);
    buildInsertItems(record, msg, &scanArgs, &writer);
    va_end(scanArgs);
  }
  // 4. Items and text must fit together.
  uint64_t total = writer.needed + textLength;
  if (total > available) {
    if (Trace[TR_ERROR])
      trPrintf(TRACE_SRC, "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n",
               static_cast<int>(total > INT32_MAX ? INT32_MAX : total), static_cast<int>(available));
    // Returning here skips the other destinations as well, so a record that is too large is
    // neither shown nor logged. Items that did fit may already stand in output, and a result of 0
    // means they are not to be used.
    return 0;
  }
  // 5. The text behind the items, without its NUL.
  std::memcpy(output + writer.needed, instance->msgBuffer, textLength);
  // 6. The other destinations.
  deliverLogText(record, msg->severity, instance->msgBuffer);
  // 7. Bytes written.
  return static_cast<int>(total & 0xFFFF);
}

// --- The plain form of the programming interface. ---

namespace {

// How many characters of the stored text at p the plain form leaves out.
size_t plainSkip(const char *p) {
  // The conversion to unsigned char is required, since iscntrl is undefined for negative values
  // other than EOF.
  unsigned char c = static_cast<unsigned char>(*p);
  if (std::iscntrl(c)) return 1;
  if (c == '@') return 4;
  if (c == '%') return 2;
  if (c == '\'' && p[1] == '@') return 6;
  if (c == '\'' && p[1] == '%') return 4;
  if (c == '\'' && p[1] == '\'') return 2;
  // Drops a blank that stands before a full stop or another blank, so a run of blanks shrinks to
  // its last one. Only the stored text is looked at: "Error %d ." loses the insert and the blank
  // behind it and becomes "Error .".
  if (c == ' ' && (p[1] == '.' || p[1] == ' ')) return 1;
  return 0;
}

bool startsWithId(const char *text) {
  size_t length = std::strlen(text);
  // Tries offsets 0 to 2, so an identifier is also found when a kind byte stands in front of it.
  // The length test keeps each comparison within the text.
  for (size_t i = 0; i < 3 && i + 3 <= length; ++i)
    if (std::strncmp(text + i, "ERQ", 3) == 0) return true;
  return false;
}

}  // namespace

void nlapimsg(unsigned msgNum, char *buffer) {
  // Works on the stored text and takes no arguments: inserts are cut out rather than filled in,
  // and nothing is logged. A missing message leaves buffer unchanged.
  const NlsMsg *msg = GetMsg(msgNum);
  if (msg == nullptr) return;
  char plain[NL_MSG_BUFFER_SIZE];
  uint32_t used = 0;
  const char *p = msg->text;
  if (!startsWithId(p)) appendBounded(plain, sizeof plain, &used, "ERQ0000X");
  while (*p != '\0') {
    size_t skip = plainSkip(p);
    if (skip == 0) {
      // Characters beyond the buffer are dropped while the walk goes on; the test keeps one byte
      // free for the NUL.
      if (used + 1 < sizeof plain) plain[used++] = *p;
      ++p;
      continue;
    }
    // A skip can be longer than the rest of the text. If it ends in "@a", plainSkip asks for 4 but
    // only 2 characters are left, and stepping further would pass the NUL.
    size_t left = std::strlen(p);
    p += skip < left ? skip : left;
  }
  plain[used] = '\0';
  nls.str.strCpy(buffer, plain);
}
