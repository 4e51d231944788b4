// Option rules, transforms and defaults: the general handler that checks a
// value by its row's rule and stores it through the row's transform, the
// handlers of single-valued options with rules of their own, the
// communication method table, and optSetOptionDefaults.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "options.h"
#include "strutil.h"
#include "trace.h"

// {index, environment, keyword, minimum abbreviation, method code, display
// name}; the row with index 9 ends the table.
const optCommMethodEntry optCommMethodTable[OPT_COMM_METHOD_ENTRIES] = {
    {0, ENV_ANY, "TCPIP", 3, OPT_COMM_TCPIP, "TCP/IP"},
    {1, ENV_DOS | ENV_WIN | ENV_WINNT | ENV_NETWARE, "SNALU6.2", 3, 6, "SNA LU6.2"},
    {2, ENV_DOS | ENV_WIN | ENV_NETWARE, "IPXSPX", 3, 7, "IPX/SPX"},
    {3, ENV_DOS | ENV_WIN | ENV_WINNT, "NETBIOS", 4, 8, "NETBIOS"},
    {4, ENV_WINNT, "NAMEDPIPES", 4, 9, "Named Pipe"},
    {5, ENV_WIN | ENV_WINNT, "SHAREDMEM", 5, 11, "Shared Memory"},
    {6, ENV_DOS, "SERIALLINE", 3, 2, "Serial Line"},
    {7, ENV_SINIX, "LOCALQUEUE", 3, 4, "Local Queue"},
    {8, ENV_RBS, "DIRECTLINK", 3, 5, "Direct Link"},
    {OPT_COMM_METHOD_END_INDEX, 0, "", 0, 0, ""},
};

namespace {

// TCPBUFFSIZE 512 (KB) is stored one byte short of 512 KB.
constexpr int64_t tcpBufferLimit = 524287;
// TCPWINDOWSIZE 2048 counts as 2047 on the SINIX platform.
constexpr int64_t sinixWindowLimit = 2047;

bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr;
}

bool hasField(const optionTableEntry *row) { return row->field != OPT_NO_FIELD; }

char *fieldOf(optionObject *obj, const optionTableEntry *row) {
  return reinterpret_cast<char *>(obj->options) + row->field;
}

bool isTextField(const optionTableEntry *row) { return row->type == charType && row->arraySize > 0; }

bool isOwnedText(const optionTableEntry *row) { return row->type == charPtrType && row->arraySize == 0; }

// Copies at most size - 1 bytes of text and terminates.
// ---- Numbers ------------------------------------------------------------------------

// Stores value in a field of the given type; 400 when it does not fit.
int storeNumber(void *field, int32_t type, int64_t value) {
  switch (type) {
    case kvInt8Type:
      if (value < INT8_MIN || value > INT8_MAX) return RC_OPTION_INVALID;
      *static_cast<int8_t *>(field) = static_cast<int8_t>(value);
      return RC_OK;
    case kvUint8Type:
      if (value < 0 || value > UINT8_MAX) return RC_OPTION_INVALID;
      *static_cast<uint8_t *>(field) = static_cast<uint8_t>(value);
      return RC_OK;
    case kvInt16Type:
      if (value < INT16_MIN || value > INT16_MAX) return RC_OPTION_INVALID;
      *static_cast<int16_t *>(field) = static_cast<int16_t>(value);
      return RC_OK;
    case kvUint16Type:
      if (value < 0 || value > UINT16_MAX) return RC_OPTION_INVALID;
      *static_cast<uint16_t *>(field) = static_cast<uint16_t>(value);
      return RC_OK;
    case kvInt32Type:
      if (value < INT32_MIN || value > INT32_MAX) return RC_OPTION_INVALID;
      *static_cast<int32_t *>(field) = static_cast<int32_t>(value);
      return RC_OK;
    case kvUint32Type:
      if (value < 0 || value > UINT32_MAX) return RC_OPTION_INVALID;
      *static_cast<uint32_t *>(field) = static_cast<uint32_t>(value);
      return RC_OK;
    case kvBoolType:
      if (value != 0 && value != 1) return RC_OPTION_INVALID;
      *static_cast<kvBool_t *>(field) = static_cast<kvBool_t>(value);
      return RC_OK;
    default:
      return RC_OPTION_INVALID;
  }
}

int storeInField(optionObject *obj, const optionTableEntry *row, int64_t value) {
  return storeNumber(fieldOf(obj, row), row->type, value);
}

// A token of decimal digits only, at least one: its number, saturated at
// INT64_MAX so that an over-long number still counts as too large.
bool readDigits(const char *token, int64_t *number) {
  if (token[0] == '\0') return false;
  int64_t value = 0;
  for (const char *p = token; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    int digit = *p - '0';
    value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
  }
  *number = value;
  return true;
}

// A token read as the C library's atoi reads it (leading blanks, a sign,
// the digits up to the first other character, 0 without digits), but
// saturated instead of overflowing.
int64_t readNumber(const char *token) { return std::strtoll(token, nullptr, 10); }

// ---- Tokens -------------------------------------------------------------------------

// A value token taken from the rest of the line. It is read into the token
// buffer; when the rest is too long for that buffer to be sure to hold the
// token, it is read into a scratch copy instead, and the token buffer gets
// as much of it as fits.
struct optValue {
  char *text;
  char *scratch;
};

int readValue(char **rest, char *token, bool quoted, optValue *value) {
  value->text = token;
  value->scratch = nullptr;
  size_t restLength = std::strlen(*rest);
  char *target = token;
  if (restLength >= OPT_TOKEN_SIZE) {
    if (restLength >= INT32_MAX) return RC_OPTION_INVALID;
    value->scratch = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(restLength + 1)));
    if (value->scratch == nullptr) return RC_NO_MEMORY;
    target = value->scratch;
  }
  int rc = RC_OK;
  if (quoted) rc = GetQuotedToken(rest, target);
  else GetToken(rest, target);
  if (value->scratch != nullptr) {
    strCopyBounded(token, OPT_TOKEN_SIZE, value->scratch);
    value->text = value->scratch;
  }
  return rc == RC_QUOTE_ERROR ? RC_OPTION_QUOTE_ERROR : RC_OK;
}

void releaseValue(optValue *value) {
  if (value->scratch != nullptr) KVO_FREE(value->scratch);
  value->scratch = nullptr;
  value->text = nullptr;
}

// A token that has to fit the token buffer: a longer one is refused.
int readToken(char **rest, char *token, bool quoted) {
  optValue value;
  int rc = readValue(rest, token, quoted, &value);
  bool tooLong = value.scratch != nullptr && std::strlen(value.scratch) >= OPT_TOKEN_SIZE;
  releaseValue(&value);
  if (rc != RC_OK) return rc;
  return tooLong ? RC_OPTION_INVALID : RC_OK;
}

char *skipBlanks(char *text) {
  while (*text != '\0' && nls.str.isSpace(text)) text = nls.str.charAdv(text);
  return text;
}

// Turns commas into blanks, all of them or only the first; a double-byte
// character is stepped over whole.
void commasToBlanks(char *text, bool firstOnly) {
  for (char *p = text; *p != '\0'; p = nls.str.charAdv(p)) {
    if (*p == ',' && nls.str.charSize(p) == 1) {
      *p = ' ';
      if (firstOnly) return;
    }
  }
}

// A copy of text in a new owned block; NULL without memory.
char *copyText(const char *text) {
  size_t length = std::strlen(text);
  char *copy = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(length + 1)));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Replaces an owned text field by a copy of text.
int storeOwnedText(optionObject *obj, const optionTableEntry *row, const char *text) {
  char *copy = copyText(text);
  if (copy == nullptr) return RC_NO_MEMORY;
  char **field = reinterpret_cast<char **>(fieldOf(obj, row));
  if (*field != nullptr) KVO_FREE(*field);
  *field = copy;
  return RC_OK;
}

// Copies at most maximum characters of text into a text field.
void storeFieldText(optionObject *obj, const optionTableEntry *row, const char *text, int32_t maximum) {
  size_t size = static_cast<size_t>(row->arraySize);
  if (maximum >= 0 && static_cast<size_t>(maximum) + 1 < size) size = static_cast<size_t>(maximum) + 1;
  strCopyBounded(fieldOf(obj, row), size, text);
}

// ---- The rules ------------------------------------------------------------------------
// Each takes the handler's arguments; the general handler has checked the
// object and the row.

typedef int (*optRuleFunction)(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                               const optionTableEntry *row, int set, uint8_t source);

// Rule 0: the whole rest of the line as an owned text.
int applyNoneRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                  int set, uint8_t) {
  if (!isOwnedText(row)) return RC_OPTION_INVALID;
  rest = skipBlanks(rest);
  if (*rest == '\0') return RC_OK;
  char *value = copyText(rest);
  if (value == nullptr) return RC_NO_MEMORY;
  strStripTrailingSpaces(value);
  strCopyBounded(token, OPT_TOKEN_SIZE, value);
  int rc = set == 1 ? storeOwnedText(obj, row, value) : RC_OK;
  KVO_FREE(value);
  return rc;
}

// Rule 1: a yes or no word.
int applyToggleRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                    int set, uint8_t) {
  if (row->type != kvInt32Type && row->type != kvBoolType) return RC_OPTION_INVALID;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  int answer = utilParseToggle(token, row->parm1, row->parm2);
  int64_t value;
  if (row->type == kvInt32Type) {
    if (answer == UT_TOGGLE_NEITHER) {
      if (row->transform != transformReplace) return RC_OPTION_INVALID;
      if (token[0] == 'P') answer = OPT_REPLACE_PROMPT;
      else if (token[0] == 'A') answer = OPT_REPLACE_ALL;
      else return RC_OPTION_INVALID;
    }
    value = answer;
  } else {
    if (answer == UT_TOGGLE_NEITHER) return RC_OPTION_INVALID;
    value = answer == row->parm1 ? 1 : 0;
  }
  return set == 1 ? storeInField(obj, row, value) : RC_OK;
}

// Rule 2 with transforms 17 and 18: one of two keywords.
int readKeywordChoice(char *token, const char *first, int firstMinimum, const char *second,
                      int secondMinimum, int64_t *answer) {
  nls.str.strUpper(token);
  if (Abbrev(token, first, firstMinimum)) *answer = 1;
  else if (Abbrev(token, second, secondMinimum)) *answer = 2;
  else return RC_OPTION_INVALID;
  return RC_OK;
}

// Rule 2: a value that may not be empty, or none at all (QUIET, VERBOSE).
int applyNotNullRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                     int set, uint8_t) {
  if (row->transform == transformQuietVerbose) {
    if (row->type != kvInt32Type) return RC_OPTION_INVALID;
    return set == 1 ? storeInField(obj, row, row->parm1) : RC_OK;
  }
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  if (token[0] == '\0') return RC_OPTION_INVALID;
  int64_t answer = 0;
  switch (row->transform) {
    case transformSchedCompleteAction:
      if (row->type != kvUint8Type) return RC_OPTION_INVALID;
      rc = readKeywordChoice(token, "QUIT", 1, "SHUTDOWN", 4, &answer);
      break;
    case transformSchedMode:
      if (row->type != kvInt32Type) return RC_OPTION_INVALID;
      rc = readKeywordChoice(token, "POLLING", 2, "PROMPTED", 2, &answer);
      break;
    default:
      if (!isTextField(row)) return RC_OPTION_INVALID;
      if (set == 1) storeFieldText(obj, row, token, row->parm2);
      return RC_OK;
  }
  if (rc != RC_OK) return rc;
  return set == 1 ? storeInField(obj, row, answer) : RC_OK;
}

// Rule 3 with transforms 6 and 23: the token padded with blanks.
void storePadded(optionObject *obj, const optionTableEntry *row, const char *text, int32_t width,
                 bool terminated) {
  char *field = fieldOf(obj, row);
  size_t length = std::strlen(text);
  std::memcpy(field, text, length);
  std::memset(field + length, ' ', static_cast<size_t>(width) - length);
  if (terminated) field[width] = '\0';
}

// Rule 3: one token of parm1 to parm2 characters.
int applyStringLengthRule(optionObject *obj, char *rest, char *token, int32_t,
                          const optionTableEntry *row, int set, uint8_t) {
  if (!isTextField(row) && !isOwnedText(row)) return RC_OPTION_INVALID;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  size_t length = nls.str.strLen(token);
  if (length < static_cast<size_t>(row->parm1) || length > static_cast<size_t>(row->parm2))
    return RC_OPTION_INVALID;
  size_t bytes = std::strlen(token);
  if (isTextField(row) && bytes >= static_cast<size_t>(row->arraySize)) return RC_OPTION_INVALID;
  if (row->transform == transformNone || row->transform == transformModeName ||
      row->transform == transformPaddedName)
    nls.str.strUpper(token);
  switch (row->transform) {
    case transformNone:
    case transformModeName:
    case transformNoUpper:
      break;
    case transformFullSpace:
      if (!isTextField(row) || row->parm2 >= row->arraySize) return RC_OPTION_INVALID;
      if (set == 1) storePadded(obj, row, token, row->parm2, true);
      return RC_OK;
    case transformPaddedName:
      if (!isTextField(row) || row->arraySize < 8 || bytes > 8) return RC_OPTION_INVALID;
      if (set == 1) storePadded(obj, row, token, 8, false);
      return RC_OK;
    default:
      return RC_OPTION_INVALID;
  }
  if (set != 1) return RC_OK;
  if (isOwnedText(row)) return storeOwnedText(obj, row, token);
  storeFieldText(obj, row, token, -1);
  return RC_OK;
}

// Rule 4: one token of digits.
int applyIsDigitRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                     int set, uint8_t) {
  if (row->type != kvUint16Type && row->type != kvInt32Type) return RC_OPTION_INVALID;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  int64_t number;
  if (!readDigits(token, &number)) return RC_OPTION_INVALID;
  if (row->type == kvInt32Type && row->transform == transformFileSize) {
    if (number > INT32_MAX) return RC_OPTION_INVALID;
    number = (number + 1) * 1024;
  } else if (row->transform != transformNone) {
    return RC_OPTION_INVALID;
  }
  // A number too large for the field is refused by the store, also when
  // the value is only checked.
  int64_t scratch = 0;
  if (storeNumber(&scratch, row->type, number) != RC_OK) return RC_OPTION_INVALID;
  return set == 1 ? storeInField(obj, row, number) : RC_OK;
}

// Rule 5: one token of digits, not below parm1.
int applyDigitsAtLeastRule(optionObject *obj, char *rest, char *token, int32_t,
                           const optionTableEntry *row, int set, uint8_t) {
  if (row->type != kvInt32Type) return RC_OPTION_INVALID;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  int64_t number;
  if (!readDigits(token, &number) || number < row->parm1 || number > INT32_MAX) return RC_OPTION_INVALID;
  return set == 1 ? storeInField(obj, row, number) : RC_OK;
}

// The bounds of a rule, read as the row's type reads them: unsigned for a
// 32-bit unsigned field, signed otherwise.
void boundsOf(const optionTableEntry *row, int64_t *low, int64_t *high) {
  if (row->type == kvUint32Type) {
    *low = static_cast<uint32_t>(row->parm1);
    *high = static_cast<uint32_t>(row->parm2);
  } else {
    *low = row->parm1;
    *high = row->parm2;
  }
}

int64_t roundBaudRate(int64_t number) {
  if (number < 19200) return 9600;
  if (number < 38400) return 19200;
  return 38400;
}

// Rule 6: the stored value of a number in range.
int minMaxValue(optionObject *obj, const optionTableEntry *row, int64_t number, int64_t *value) {
  *value = number;
  switch (row->type) {
    case kvUint16Type:
      if (row->transform == transformBaudRate) *value = roundBaudRate(number);
      return RC_OK;
    case kvInt16Type:
      return RC_OK;
    case kvInt32Type:
      if (row->transform == transformKilobyteToByte) {
        // Kilobytes beyond the field's reach are held at its largest value.
        *value = number * 1024 > INT32_MAX ? INT32_MAX : number * 1024;
      } else if (row->transform == transformTcpWindowSize) {
        if ((obj->privateData->environment & ENV_SINIX) != 0 && number == 2048) number = sinixWindowLimit;
        *value = number * 1024;
      }
      return RC_OK;
    case kvUint32Type:
      if (row->transform == transformKilobyteToByte) *value = number * 1024;
      return RC_OK;
    default:
      return RC_OPTION_INVALID;
  }
}

// Rule 6: one token of digits whose number lies in parm1..parm2.
int applyMinMaxRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                    int set, uint8_t) {
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  int64_t number;
  if (!readDigits(token, &number)) return RC_OPTION_INVALID;
  int64_t low, high;
  boundsOf(row, &low, &high);
  if (number < low || number > high) return RC_OPTION_INVALID;
  int64_t value;
  rc = minMaxValue(obj, row, number, &value);
  if (rc != RC_OK) return rc;
  int64_t scratch = 0;
  if (storeNumber(&scratch, row->type, value) != RC_OK) return RC_OPTION_INVALID;
  return set == 1 ? storeInField(obj, row, value) : RC_OK;
}

// Rule 7: one token of digits, 0 or in parm1..parm2.
int applyDefMinMaxRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                       int set, uint8_t) {
  if (row->type != kvUint16Type && row->type != kvInt32Type) return RC_OPTION_INVALID;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  int64_t number;
  if (!readDigits(token, &number)) return RC_OPTION_INVALID;
  if (number != 0 && (number < row->parm1 || number > row->parm2)) return RC_OPTION_INVALID;
  bool traceLength = row->type == kvInt32Type && row->transform == transformTraceFileLength;
  int64_t value = traceLength ? number * 1024 : number;
  int64_t scratch = 0;
  if (storeNumber(&scratch, row->type, value) != RC_OK) return RC_OPTION_INVALID;
  if (set != 1) return RC_OK;
  rc = storeInField(obj, row, value);
  if (rc == RC_OK && traceLength && value > 0) trMaxLen(static_cast<long>(value));
  return rc;
}

// Rule 8 with transform 9: which wait flag a schedule command sets.
void setScheduleWaitFlag(clientOptions *options, uint16_t id) {
  switch (id) {
    case OPT_POSTNSCHEDULECMD: options->waitforPostCmd = 0; break;
    case OPT_POSTSCHEDULECMD: options->waitforPostCmd = 1; break;
    case OPT_PRENSCHEDULECMD: options->waitforPreCmd = 0; break;
    case OPT_PRESCHEDULECMD: options->waitforPreCmd = 1; break;
    default: break;
  }
}

int storeQuotedString(optionObject *obj, const optionTableEntry *row, const char *text) {
  if (row->transform == transformScheduleCmd && text[0] == '\0') {
    obj->options->blockCmd = 1;
    return RC_OK;
  }
  if (isOwnedText(row)) return storeOwnedText(obj, row, text);
  // The phone number form of another platform is stored as given.
  storeFieldText(obj, row, text, row->parm2);
  return RC_OK;
}

// Rule 8: one quoted token of parm1 to parm2 characters.
int applyQuotedStringLengthRule(optionObject *obj, char *rest, char *token, int32_t,
                                const optionTableEntry *row, int set, uint8_t) {
  if (!isTextField(row) && !isOwnedText(row)) return RC_OPTION_INVALID;
  if (row->transform == transformScheduleCmd && set == 1) setScheduleWaitFlag(obj->options, row->id);
  optValue value;
  int rc = readValue(&rest, token, true, &value);
  if (rc == RC_OK) {
    size_t length = nls.str.strLen(value.text);
    if (length < static_cast<size_t>(row->parm1) || length > static_cast<size_t>(row->parm2) ||
        (isTextField(row) && std::strlen(value.text) >= static_cast<size_t>(row->arraySize)))
      rc = RC_OPTION_INVALID;
  }
  if (rc == RC_OK && set == 1) rc = storeQuotedString(obj, row, value.text);
  releaseValue(&value);
  return rc;
}

// Rule 10: the whole rest of the line, which must begin with "/".
int applyAbsolutePathRule(optionObject *obj, char *rest, char *token, int32_t,
                          const optionTableEntry *row, int set, uint8_t) {
  if (!isTextField(row)) return RC_OPTION_INVALID;
  rest = skipBlanks(rest);
  if (*rest == '\0') return RC_OK;
  strCopyBounded(token, OPT_TOKEN_SIZE, rest);
  if (*rest != '/') return RC_OPTION_INVALID;
  if (set == 1) storeFieldText(obj, row, rest, row->parm2);
  return RC_OK;
}

// Rules that this build refuses: rows with handlers of their own (11), the
// rules of other platforms' options (9, 17), rule 22, and the end row (26).
int refuseRule(optionObject *, char *, char *, int32_t, const optionTableEntry *, int, uint8_t) {
  return RC_OPTION_INVALID;
}

// Rule 12 (DIALMODE, an option of other platforms): tone or pulse.
int applyDialModeRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                      int set, uint8_t) {
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  nls.str.strUpper(token);
  if (row->transform != transformDialMode || (token[0] != 'T' && token[0] != 'P')) return RC_OPTION_INVALID;
  return set == 1 ? storeInField(obj, row, token[0] == 'T' ? 0 : 1) : RC_OK;
}

// Rule 13: the communication method, by the table's abbreviations.
int applyCommMethodRule(optionObject *obj, char *rest, char *token, int32_t,
                        const optionTableEntry *row, int set, uint8_t) {
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  nls.str.strUpper(token);
  bool slip = Abbrev(token, "SLIP", 4) == 1;
  if (slip) strCopyBounded(token, OPT_TOKEN_SIZE, "TCPIP");
  const optCommMethodEntry *method = optCommMethodTable;
  for (; method->index != OPT_COMM_METHOD_END_INDEX; ++method)
    if (Abbrev(token, method->keyword, method->minLength)) break;
  if (method->index == OPT_COMM_METHOD_END_INDEX ||
      (method->environment & obj->privateData->environment) == 0)
    return RC_OPTION_INVALID;
  if (set != 1) return RC_OK;
  rc = storeInField(obj, row, method->methodCode);
  if (rc == RC_OK && slip) obj->options->tcpOverSLIP = 1;
  return rc;
}

// Rule 14 after the store: the locale takes the new format at once (once
// the locale object has its format setters), and the message layer learns
// that the user chose it.
void applyFormat(int32_t transform, int32_t value) {
  NlsGlobalObject *messages = getNlsGlobalObjectHandle();
  switch (transform) {
    case transformDateFormat:
      if (nls.str.setDateFmt != nullptr) nls.str.setDateFmt(&nls);
      messages->dateFormatFlag = 1;
      break;
    case transformTimeFormat:
      if (nls.str.setTimeFmt != nullptr) nls.str.setTimeFmt(&nls);
      messages->timeFormatFlag = 1;
      break;
    default:
      nlSetNumberSeparators(&nls, value);
      messages->numberFormatFlag = 1;
      break;
  }
}

// Rule 14: DATEFORMAT, TIMEFORMAT and NUMBERFORMAT, read as atoi reads.
int applyFormatRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                    int set, uint8_t) {
  if (row->type != kvInt32Type) return RC_OPTION_INVALID;
  if (row->transform != transformDateFormat && row->transform != transformTimeFormat &&
      row->transform != transformNumberFormat)
    return RC_OPTION_INVALID;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  int64_t number = readNumber(token);
  if (number < row->parm1 || number > row->parm2) return RC_OPTION_INVALID;
  if (set != 1) return RC_OK;
  rc = storeInField(obj, row, number);
  if (rc == RC_OK) applyFormat(row->transform, static_cast<int32_t>(number));
  return rc;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rules 15 and 16: parm2 hexadecimal digits, read as pairs into bytes.
int readHexBytes(char *token, const optionTableEntry *row, uint8_t *bytes) {
  nls.str.strUpper(token);
  if (std::strlen(token) != static_cast<size_t>(row->parm2)) return RC_OPTION_INVALID;
  for (int32_t i = 0; i < row->parm2; i += 2) {
    int high = hexValue(token[i]), low = hexValue(token[i + 1]);
    if (high < 0 || low < 0) return RC_OPTION_INVALID;
    bytes[i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  return RC_OK;
}

// Rules 15 (IPX address: network and node) and 16 (IPX socket).
int applyIpxRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                 int set, uint8_t) {
  clientOptions *options = obj->options;
  size_t wanted = row->rule == ruleIpxAddress
                      ? sizeof options->ipxServerNet + sizeof options->ipxServerNode
                      : sizeof options->ipxServerSock0;
  if (!isTextField(row) || row->parm2 != row->arraySize || static_cast<size_t>(row->parm2) != 2 * wanted)
    return RC_OPTION_INVALID;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  uint8_t bytes[sizeof options->ipxServerNet + sizeof options->ipxServerNode];
  rc = readHexBytes(token, row, bytes);
  if (rc != RC_OK || set != 1) return rc;
  if (row->rule == ruleIpxAddress) {
    std::memcpy(options->ipxServerNet, bytes, sizeof options->ipxServerNet);
    std::memcpy(options->ipxServerNode, bytes + sizeof options->ipxServerNet, sizeof options->ipxServerNode);
  } else {
    std::memcpy(options->ipxServerSock0, bytes, sizeof options->ipxServerSock0);
  }
  return RC_OK;
}

// Rule 18: TCPBUFFSIZE in kilobytes, stored in bytes.
int applyTcpBufferSizeRule(optionObject *obj, char *rest, char *token, int32_t,
                           const optionTableEntry *row, int set, uint8_t) {
  if (row->type != kvUint32Type) return RC_OPTION_INVALID;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  int64_t number = readNumber(token);
  if (number < row->parm1 || number > row->parm2) return RC_OPTION_INVALID;
  int64_t bytes = number * 1024 > tcpBufferLimit ? tcpBufferLimit : number * 1024;
  return set == 1 ? storeInField(obj, row, bytes) : RC_OK;
}

// Rule 19: PASSWORDACCESS; GENERATE counts as PROMPT once the user options
// file named a node.
int applyPasswordAccessRule(optionObject *obj, char *rest, char *token, int32_t,
                            const optionTableEntry *row, int set, uint8_t) {
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  nls.str.strUpper(token);
  int64_t answer;
  if (Abbrev(token, "PROMPT", 1)) answer = OPT_PASSWORD_PROMPT;
  else if (Abbrev(token, "GENERATE", 1))
    answer = obj->options->virtualMachine == 1 ? OPT_PASSWORD_PROMPT : OPT_PASSWORD_GENERATE;
  else return RC_OPTION_INVALID;
  return set == 1 ? storeInField(obj, row, answer) : RC_OK;
}

// Rules 21 (OPTIONFORMAT) and 23 (GUIFILESYSINFO): one of two words.
int applyWordPairRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                      int set, uint8_t) {
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  int64_t answer;
  if (row->rule == ruleShortOptForm) {
    rc = readKeywordChoice(token, "SHORT", 2, "STANDARD", 2, &answer);
    answer = answer == 1 ? 1 : 0;
  } else {
    rc = readKeywordChoice(token, "ALL", 1, "LOCAL", 1, &answer);
    answer = answer == 1 ? 0 : 1;
  }
  if (rc != RC_OK) return rc;
  return set == 1 ? storeInField(obj, row, answer) : RC_OK;
}

// Rule 24: ERRORLOGNAME. A name that is empty or does not fit is never an
// error: the old name stays and the user is told.
int applyErrorLogNameRule(optionObject *obj, char *rest, char *token, int32_t,
                          const optionTableEntry *row, int set, uint8_t) {
  if (!isTextField(row)) return RC_OPTION_INVALID;
  optValue value;
  int rc = readValue(&rest, token, true, &value);
  if (rc != RC_OK) {
    releaseValue(&value);
    return rc;
  }
  size_t length = std::strlen(value.text);
  if (length == 0 || length >= static_cast<size_t>(row->arraySize)) {
    nlprintf(NL_CHECKED(11340));
    nlprintf(NL_CHECKED(11341, static_cast<const char *>(obj->options->error_log)));
  } else if (set == 1) {
    storeFieldText(obj, row, value.text, -1);
    nlResetErrorLogName(obj->options->error_log);
  }
  releaseValue(&value);
  return RC_OK;
}

// Rule 25: OPTFILE, stored also when the value is only checked.
int applyOptionFileRule(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                        int, uint8_t) {
  if (!isTextField(row)) return RC_OPTION_INVALID;
  optValue value;
  int rc = readValue(&rest, token, true, &value);
  if (rc == RC_OK) {
    size_t length = std::strlen(value.text);
    if (length < static_cast<size_t>(row->parm1) || length > static_cast<size_t>(row->parm2) ||
        length >= static_cast<size_t>(row->arraySize))
      rc = RC_OPTION_INVALID;
    else
      storeFieldText(obj, row, value.text, -1);
  }
  releaseValue(&value);
  return rc;
}

// The rule functions by rule number.
const optRuleFunction ruleFunctions[ruleLast + 1] = {
    applyNoneRule,               // 0 ruleNone
    applyToggleRule,             // 1 ruleToggle
    applyNotNullRule,            // 2 ruleNotNull
    applyStringLengthRule,       // 3 ruleStringLength
    applyIsDigitRule,            // 4 ruleIsDigit
    applyDigitsAtLeastRule,      // 5
    applyMinMaxRule,             // 6 ruleMinMax
    applyDefMinMaxRule,          // 7 ruleDefMinMax
    applyQuotedStringLengthRule, // 8 ruleQuotedStringLength
    refuseRule,                  // 9 ruleAlphaNumeric
    applyAbsolutePathRule,       // 10 ruleAbsolutePath
    refuseRule,                  // 11 ruleFunction
    applyDialModeRule,           // 12 ruleDialMode
    applyCommMethodRule,         // 13 ruleCommMethod
    applyFormatRule,             // 14
    applyIpxRule,                // 15 ruleIpxAddress
    applyIpxRule,                // 16 ruleIpxSocket
    refuseRule,                  // 17 ruleHostCommand
    applyTcpBufferSizeRule,      // 18 ruleTcpBufferSize
    applyPasswordAccessRule,     // 19 rulePasswordAccess
    optInclExclStatement,        // 20 ruleIncludeExclude
    applyWordPairRule,           // 21 ruleShortOptForm
    refuseRule,                  // 22
    applyWordPairRule,           // 23
    applyErrorLogNameRule,       // 24 ruleErrorLogName
    applyOptionFileRule,         // 25
    refuseRule,                  // 26 ruleLast
};

// The common checks of every handler.
bool handlerCanRun(const optionObject *obj, const optionTableEntry *row, const char *rest,
                   const char *token) {
  return isComplete(obj) && row != nullptr && rest != nullptr && token != nullptr;
}

}  // namespace

// ---- The general handler ------------------------------------------------------------

int optGeneralCallBack(optionObject *obj, char *rest, char *token, int32_t lineNumber,
                       const optionTableEntry *row, int set, uint8_t source) {
  if (!handlerCanRun(obj, row, rest, token)) return RC_BAD_PARAMETER;
  if (row->rule < ruleNone || row->rule > ruleLast) return RC_OPTION_INVALID;
  // Rows without a field in this build's record have nothing to store into.
  if (!hasField(row) && row->rule != ruleIncludeExclude) return RC_OPTION_INVALID;
  return ruleFunctions[row->rule](obj, rest, token, lineNumber, row, set, source);
}

// ---- Handlers of single-valued options --------------------------------------------------

int optLanguageCallBack(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                        int set, uint8_t) {
  if (!handlerCanRun(obj, row, rest, token)) return RC_BAD_PARAMETER;
  int rc = readToken(&rest, token, true);
  if (rc != RC_OK) return rc;
  nls.str.strLower(token);
  char abbreviation[OPT_LANG_ABBREV_SIZE];
  if (optLangToken2Abbrev(token, abbreviation, 0) != RC_OK) return RC_OPTION_INVALID;
  if (set != 1) return RC_OK;
  clientOptions *options = obj->options;
  char language[sizeof options->language];
  int length = std::snprintf(language, sizeof language, "%s/kvc%s.txt", options->kv_dir, abbreviation);
  if (length < 0 || static_cast<size_t>(length) >= sizeof language) return RC_OPTION_INVALID;
  nls.str.strLower(abbreviation);
  strCopyBounded(options->languageAbbrev, sizeof options->languageAbbrev, abbreviation);
  std::memcpy(options->language, language, static_cast<size_t>(length) + 1);
  return RC_OK;
}

int optCheckNodeName(optionObject *obj, const char *name) {
  if (obj == nullptr || name == nullptr) return RC_BAD_PARAMETER;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; ++p) {
    bool allowed = std::isalnum(*p) || (std::ispunct(*p) && *p != '*' && *p != '#');
    if (!allowed) return RC_NODENAME_CHARACTER;
  }
  return RC_OK;
}

int optMachineNameCallBack(optionObject *obj, char *rest, char *token, int32_t,
                           const optionTableEntry *row, int set, uint8_t) {
  if (!handlerCanRun(obj, row, rest, token)) return RC_BAD_PARAMETER;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  nls.str.strUpper(token);
  size_t length = std::strlen(token);
  if (length < 1 || length >= OPT_NAME_SIZE) return RC_OPTION_INVALID;
  rc = optCheckNodeName(obj, token);
  if (rc != RC_OK || set != 1) return rc;
  clientOptions *options = obj->options;
  optPrivate *privateData = obj->privateData;
  if (privateData->validMode == VALID_USER) {
    options->virtualMachine = 1;
    if (nls.str.strCmp(token, options->machineName) == 0) return RC_NODENAME_IS_HOSTNAME;
  }
  // A node name of the user options file wins over the system options file.
  if (privateData->validMode == VALID_SYSTEM && options->virtualMachine == 1) return RC_OK;
  strCopyBounded(options->machineName, sizeof options->machineName, token);
  privateData->nodeNameSet = 1;
  return RC_OK;
}

int optLogRetentionCallBack(optionObject *obj, char *rest, char *token, int32_t,
                            const optionTableEntry *row, int set, uint8_t) {
  if (!handlerCanRun(obj, row, rest, token)) return RC_BAD_PARAMETER;
  commasToBlanks(rest, true);
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  clientOptions *options = obj->options;
  bool errorLog = row->id == OPT_ERRORLOGRETENTION;
  int32_t disposition = errorLog ? options->errorLogDisposition : options->schedLogDisposition;
  int64_t days;
  if (nls.str.isAlpha(static_cast<unsigned char>(token[0]))) {
    nls.str.strUpper(token);
    if (token[0] != 'N') return RC_OPTION_INVALID;
    days = OPT_NEVER_PRUNE;
  } else if (token[0] >= '0' && token[0] <= '9') {
    days = readNumber(token);
    if (days >= OPT_NEVER_PRUNE) return RC_OPTION_INVALID;
    rc = readToken(&rest, token, false);
    if (rc != RC_OK) return rc;
    if (token[0] == 'S' || token[0] == 's') disposition = OPT_DISPOSITION_SAVE;
  } else {
    return RC_OPTION_INVALID;
  }
  if (set != 1) return RC_OK;
  if (errorLog) {
    options->errorLogRetDays = static_cast<uint16_t>(days);
    options->errorLogDisposition = disposition;
  } else {
    options->schedLogRetDays = static_cast<uint16_t>(days);
    options->schedLogDisposition = disposition;
  }
  return RC_OK;
}

int optSchedRunsCallBack(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                         int set, uint8_t) {
  if (!handlerCanRun(obj, row, rest, token)) return RC_BAD_PARAMETER;
  int rc = readToken(&rest, token, false);
  if (rc != RC_OK) return rc;
  int64_t runs;
  if (nls.str.isAlpha(static_cast<unsigned char>(token[0]))) {
    nls.str.strUpper(token);
    if (token[0] != 'N') return RC_OPTION_INVALID;
    runs = OPT_NEVER_PRUNE;
  } else {
    runs = readNumber(token);
    // A negative count has no meaning and would wrap in the 16-bit field.
    if (runs < 0 || runs >= OPT_NEVER_PRUNE) return RC_OPTION_INVALID;
  }
  if (set == 1) obj->options->scheduledRuns = static_cast<uint16_t>(runs);
  return RC_OK;
}

int optFlagCallBack(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                    int set, uint8_t) {
  if (!handlerCanRun(obj, row, rest, token)) return RC_BAD_PARAMETER;
  commasToBlanks(rest, false);
  if (set != 1) return RC_OK;
  int answer;
  switch (row->transform) {
    case transformTraceFlag:
      answer = trEnable(rest);
      break;
    case transformTestFlag:
      answer = trProcTestFlags(rest);
      break;
    case transformTraceFile:
      // A trace file that is already open stays: the later line is ignored.
      if (obj->options->traceFileName[0] != '\0') return RC_OK;
      answer = trBegin(rest);
      break;
    default:
      return RC_OPTION_INVALID;
  }
  return answer == 0 ? RC_OK : RC_OPTION_INVALID;
}

int optRevokeAccessCallBack(optionObject *obj, char *rest, char *token, int32_t,
                            const optionTableEntry *row, int set, uint8_t) {
  if (!handlerCanRun(obj, row, rest, token)) return RC_BAD_PARAMETER;
  commasToBlanks(rest, false);
  int rc = readToken(&rest, token, true);
  if (rc != RC_OK || set != 1) return rc;
  if (token[0] == '\0') return RC_OPTION_INVALID;
  nls.str.strUpper(token);
  clientOptions *options = obj->options;
  if (nls.str.strCmp(token, "NONE") == 0) {
    options->revokeRemoteAccess = OPT_PRIVILEGE_ALL;
  } else if (nls.str.strCmp(token, "ACCESS") == 0) {
    options->revokeRemoteAccess = static_cast<uint16_t>(options->revokeRemoteAccess & ~OPT_PRIVILEGE_ACCESS);
  } else {
    return RC_OPTION_INVALID;
  }
  return RC_OK;
}

int optMatchCharCallBack(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                         int, uint8_t) {
  if (!handlerCanRun(obj, row, rest, token)) return RC_BAD_PARAMETER;
  return RC_OK;
}

int optNWUserCallBack(optionObject *obj, char *rest, char *token, int32_t, const optionTableEntry *row,
                      int, uint8_t) {
  if (!handlerCanRun(obj, row, rest, token)) return RC_BAD_PARAMETER;
  return RC_OK;
}

// ---- Defaults ---------------------------------------------------------------------------

namespace {

bool isListOrOwned(int32_t type) {
  return type == charPtrType || type == OptInclExclPtrType || type == FSnameEntryPtrType ||
         type == DomainEntryPtrType || type == OptDirExclPtrType || type == OptionErrorNodePtrType ||
         type == pmMgmtClassPtrType || type == nwPasswordEntryPtrType;
}

const optDefaultEntry *defaultOf(uint16_t id) {
  for (int32_t i = 0; i < optDefaultTableEntries; ++i)
    if (optDefaultTable[i].id == id) return &optDefaultTable[i];
  return nullptr;
}

// Whether this reset sets the row's field: a reread keeps the fields that
// only the object's creation sets.
bool resetTouches(const optionTableEntry *row, int reset) {
  if (!hasField(row) || isListOrOwned(row->type)) return false;
  const optDefaultEntry *entry = defaultOf(row->id);
  return reset == 1 || entry == nullptr || entry->when != OPT_DEFAULT_AT_CREATION;
}

size_t fieldSize(const optionTableEntry *row) {
  switch (row->type) {
    case kvInt8Type: case kvUint8Type: case uCharType: return 1;
    case kvInt16Type: case kvUint16Type: return 2;
    case kvInt32Type: case kvUint32Type: case kvBoolType: case enumType: return 4;
    case charType: return row->arraySize > 0 ? static_cast<size_t>(row->arraySize) : 1;
    default: return 0;
  }
}

// Step 1, first half: every field that the reset touches becomes zero or empty.
void clearRowFields(optionObject *obj, int reset) {
  for (const optionTableEntry *row = optionTable; row->id != OPT_LAST_ENTRY; ++row)
    if (resetTouches(row, reset)) std::memset(fieldOf(obj, row), 0, fieldSize(row));
}

// Step 1, second half: the defaults of the table.
void applyDefaultTable(optionObject *obj, int reset) {
  for (int32_t i = 0; i < optDefaultTableEntries; ++i) {
    const optDefaultEntry *entry = &optDefaultTable[i];
    const optionTableEntry *row = obj->privateData->rowIndex[entry->id];
    if (row == nullptr || !resetTouches(row, reset)) continue;
    if (isTextField(row)) {
      if (entry->text != nullptr) storeFieldText(obj, row, entry->text, -1);
    } else if (row->type == charType) {
      if (entry->text != nullptr) *fieldOf(obj, row) = entry->text[0];
    } else {
      storeInField(obj, row, entry->number);
    }
  }
}

// Step 4: the fields that belong to no single option row.
void resetDerivedFields(clientOptions *options) {
  options->msgMode = OPT_MSG_VERBOSE;
  options->errorLogDisposition = OPT_DISPOSITION_DISCARD;
  options->schedLogDisposition = OPT_DISPOSITION_DISCARD;
  options->waitforPreCmd = 0;
  options->waitforPostCmd = 0;
  options->blockCmd = 0;
  options->allLocal = 0;
  options->allLofs = 0;
  options->tcpOverSLIP = 0;
  options->virtualMachine = 0;
  std::memset(options->ipxServerNet, 0, sizeof options->ipxServerNet);
  std::memset(options->ipxServerNode, 0, sizeof options->ipxServerNode);
  options->ipxServerSock0[0] = 0x85;
  options->ipxServerSock0[1] = 0x22;
  options->optFileName[0] = '\0';
}

}  // namespace

int optSetOptionDefaults(optionObject *obj, int reset) {
  if (!isComplete(obj) || obj->privateData->rowIndex == nullptr) return RC_BAD_PARAMETER;
  clientOptions *options = obj->options;
  optPrivate *privateData = obj->privateData;
  if (reset == 1) {
    std::memset(options, 0, sizeof *options);
    options->mfsDevFd = -1;
    options->migfsck = -1;
    options->mfsDataSize = -1;
  }
  options->optionObject = obj;
  clearRowFields(obj, reset);
  applyDefaultTable(obj, reset);
  if (!privateData->preparsedNodename) options->machineName[0] = '\0';
  if (!privateData->preparsedClusterNode) options->bClusterNode = 0;
  options->passwordAccess = privateData->clitype == ctCLSpaceMGT ? OPT_PASSWORD_GENERATE : OPT_PASSWORD_PROMPT;
  resetDerivedFields(options);
  return optEmptyListsAndTexts(obj);
}
