// Dates and times: calendar arithmetic on nfDate, parsing of dates and times
// typed by the user, and formatting in the locale's date and time formats.
#include "dates.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bigendian.h"
#include "kvtypes.h"
#include "linkedlist.h"
#include "mem.h"
#include "timers.h"
#include "optformats.h"

namespace {

// The result of a text that holds no valid date or time.
constexpr int DATE_INVALID = RC_NOTHING_FOUND;

// Days before each month, and the year's length at index 12; normal year
// first, leap year second.
constexpr uint16_t daysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

int isLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t yearLength(uint32_t year) { return daysBeforeMonth[isLeapYear(year)][12]; }

uint32_t monthLength(uint32_t year, uint32_t month) {
  const uint16_t *before = daysBeforeMonth[isLeapYear(year)];
  return static_cast<uint32_t>(before[month] - before[month - 1]);
}

int hasCalendarMonth(const nfDate *date) { return date->month >= 1 && date->month <= 12; }

// Day number: year * 65536 + day of the year (1 to 366); 0 for a month
// outside 1 to 12.
uint32_t makeday(const nfDate *date) {
  if (!hasCalendarMonth(date)) return 0;
  uint32_t year = GetTwo(date->year);
  return year * 65536 + daysBeforeMonth[isLeapYear(year)][date->month - 1] + date->day;
}

// Stores year, month and day of the given day of the year, which may run
// past the end of the year into the following years. A year that reaches
// the year of plus infinity makes the date plus infinity.
void makedate(uint32_t year, uint32_t dayOfYear, nfDate *date) {
  while (dayOfYear > yearLength(year)) {
    dayOfYear -= yearLength(year);
    ++year;
    if (year >= DATE_PLUS_INFINITE_YEAR) {
      dateSetPlusInfinite(date);
      return;
    }
  }
  const uint16_t *before = daysBeforeMonth[isLeapYear(year)];
  unsigned month = 1;
  while (month < 12 && before[month] < dayOfYear) ++month;
  SetTwo(date->year, static_cast<uint16_t>(year));
  date->month = static_cast<unsigned char>(month);
  date->day = static_cast<unsigned char>(dayOfYear - before[month - 1]);
}

// The day count of a "+" date text, read as atoi reads it but limited to
// the int32 range, where atoi's result would be undefined.
int32_t daysFromText(const char *text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// --- Scanning, as sscanf scans "%d<sep>%d<sep>%d" and "%5s" ---------------

// One "%d" conversion: blanks skipped, an optional sign, at least one digit.
// A value beyond the int32 range saturates (sscanf leaves it undefined), so
// that the range checks refuse it. Returns the position behind the number,
// or NULL when there is none.
const char *scanNumber(const char *text, int32_t *value) {
  const char *p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  int negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
  int64_t magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (*p - '0');
  }
  if (negative) magnitude = -magnitude;
  if (magnitude > INT32_MAX) magnitude = INT32_MAX;
  if (magnitude < INT32_MIN) magnitude = INT32_MIN;
  *value = static_cast<int32_t>(magnitude);
  return p;
}

// The separator as a literal of a scan format: a blank matches any run of
// blanks, any other character itself; NUL ends the format, so nothing more
// is scanned. Returns the position behind it, or NULL when it does not match.
const char *scanSeparator(const char *text, char separator) {
  if (separator == '\0') return nullptr;
  if (std::isspace(static_cast<unsigned char>(separator))) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
  }
  return *text == separator ? text + 1 : nullptr;
}

// Scans up to three numbers joined by the separator; returns how many were
// read and, in *rest, where the scan stopped.
int scanFields(const char *text, char separator, int32_t values[3], const char **rest) {
  int count = 0;
  const char *p = text;
  while (count < 3) {
    const char *next = p;
    if (count > 0) next = scanSeparator(next, separator);
    if (next != nullptr) next = scanNumber(next, &values[count]);
    if (next == nullptr) break;
    p = next;
    ++count;
  }
  *rest = p;
  return count;
}

// One "%5s" conversion into word (6 bytes): blanks skipped, then up to 5
// characters up to the next blank. 0 when nothing is left to read.
int scanWord(const char *text, char word[6]) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  int length = 0;
  while (length < 5 && text[length] != '\0' && !std::isspace(static_cast<unsigned char>(text[length]))) {
    word[length] = text[length];
    ++length;
  }
  word[length] = '\0';
  return length > 0;
}

// The position behind a run of digits at text, or NULL when none is there.
const char *skipDigits(const char *text) {
  const char *p = text;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  return p == text ? nullptr : p;
}

int endsField(const char *p) { return *p == '\0' || *p == ' '; }

// The letters of the first maxItems "%" items of a format; returns how many.
int formatItems(const char *format, char *letters, int maxItems) {
  int count = 0;
  for (const char *p = format; *p != '\0' && count < maxItems; ++p) {
    if (*p == '%' && p[1] != '\0') {
      letters[count++] = p[1];
      ++p;
    }
  }
  return count;
}

// --- Dates ------------------------------------------------------------------

// Which of the three scanned numbers is year, month and day.
struct dateFieldOrder {
  int year;
  int month;
  int day;
};

// The order from the format's first three items; 0 when the format lacks
// one of the fields.
int dateFieldPositions(const char *format, dateFieldOrder *order) {
  char letters[3];
  int count = formatItems(format, letters, 3);
  *order = {-1, -1, -1};
  for (int i = 0; i < count; ++i) {
    if (letters[i] == 'Y' || letters[i] == 'y') order->year = i;
    if (letters[i] == 'm') order->month = i;
    if (letters[i] == 'd') order->day = i;
  }
  return order->year >= 0 && order->month >= 0 && order->day >= 0;
}

// Two-digit years: 0 to 89 are 2000 to 2089, 90 to 99 are 1990 to 1999.
// Years from 100 to 1989, negative years and years beyond 16 bits are
// refused.
int expandYear(int32_t year, uint32_t *fullYear) {
  if (year < 0 || (year >= 100 && year < 1990) || year > 65535) return 0;
  if (year < 90) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  *fullYear = static_cast<uint32_t>(year);
  return 1;
}

// A date in the locale's date format; the time bytes are left as they were.
int strpDate(const char *text, nfDate *date) {
  // 1. The order of the fields from the format.
  dateFieldOrder order;
  if (!dateFieldPositions(nls.dateFormat, &order)) return DATE_INVALID;
  // 2. Three numbers joined by the date separator.
  int32_t values[3];
  const char *rest;
  if (scanFields(text, nls.dateSep, values, &rest) < 3) return DATE_INVALID;
  // 3. The year, two-digit years expanded.
  uint32_t year;
  if (!expandYear(values[order.year], &year)) return DATE_INVALID;
  // 4. Month and day within the calendar.
  int32_t month = values[order.month];
  int32_t day = values[order.day];
  if (month < 1 || month > 12) return DATE_INVALID;
  if (day < 1 || static_cast<uint32_t>(day) > monthLength(year, static_cast<uint32_t>(month))) return DATE_INVALID;
  // 5. Store.
  SetTwo(date->year, static_cast<uint16_t>(year));
  date->month = static_cast<unsigned char>(month);
  date->day = static_cast<unsigned char>(day);
  return RC_OK;
}

// --- Times ------------------------------------------------------------------

// Which of the three scanned numbers is hour, minute and second, and
// whether the hour is on a 12-hour clock.
struct timeFieldOrder {
  int hour;
  int minute;
  int second;
  int twelveHour;
};

// The order from the format's first four items (a p item holds no number);
// 0 when the format lacks one of the fields.
int timeFieldPositions(const char *format, timeFieldOrder *order) {
  char letters[4];
  int count = formatItems(format, letters, 4);
  *order = {-1, -1, -1, 0};
  int position = 0;
  for (int i = 0; i < count; ++i) {
    switch (letters[i]) {
      case 'H': order->hour = position++; break;
      case 'I': order->hour = position++; order->twelveHour = 1; break;
      case 'M': order->minute = position++; break;
      case 'S': order->second = position++; break;
      default: break;
    }
  }
  auto scanned = [](int at) { return at >= 0 && at < 3; };
  return scanned(order->hour) && scanned(order->minute) && scanned(order->second);
}

// A text of only an hour, or of hour and minute: completes the missing
// fields with 0 and scans the AM/PM text behind them. Returns the new
// count of items read, or the count given when the text has neither form.
int completeShortTime(const char *text, const timeFieldOrder *order, int count, int32_t values[3], char ampm[6]) {
  const char *end = skipDigits(text);
  if (end == nullptr) return count;
  if (count == 1) {
    if (!endsField(end)) return count;
    int32_t hour = values[0];
    values[0] = values[1] = values[2] = 0;
    values[order->hour] = hour;
  } else {
    if (*end != nls.timeSep) return count;
    end = skipDigits(end + 1);
    if (end == nullptr || !endsField(end) || order->hour != 0 || order->minute != 1) return count;
    values[2] = 0;
  }
  count = 3;
  if (order->twelveHour && *end != '\0' && scanWord(end, ampm)) ++count;
  return count;
}

int timeInRange(int32_t hour, int32_t minute, int32_t second, int twelveHour) {
  int32_t firstHour = twelveHour ? 1 : 0;
  int32_t lastHour = twelveHour ? 12 : 23;
  return hour >= firstHour && hour <= lastHour && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// The AM/PM text, compared without regard to case with the locale's texts:
// PM moves hours 1 to 11 to 13 to 23, AM keeps the hour (12 AM stays 12).
// 0 when the text is neither.
int applyAmPm(const char *ampm, int32_t *hour) {
  if (nls.str.striCmp(ampm, nls.amText) == 0) return 1;
  if (nls.str.striCmp(ampm, nls.pmText) != 0) return 0;
  if (*hour < 12) *hour += 12;
  return 1;
}

// A time of day in the locale's time format; the date bytes are untouched.
int strpTime(const char *text, nfDate *date) {
  // 1. The order of the fields from the format.
  timeFieldOrder order;
  if (!timeFieldPositions(nls.timeFormat, &order)) return DATE_INVALID;
  // 2. Three numbers joined by the time separator, then the AM/PM text.
  int32_t values[3] = {0, 0, 0};
  char ampm[6] = "";
  const char *rest;
  int count = scanFields(text, nls.timeSep, values, &rest);
  if (count == 3 && order.twelveHour && scanWord(rest, ampm)) ++count;
  // 3. Only the hour, or hour and minute.
  if (count == 1 || count == 2) count = completeShortTime(text, &order, count, values, ampm);
  // 4. Every item read.
  if (count != (order.twelveHour ? 4 : 3)) return DATE_INVALID;
  // 5. The ranges.
  int32_t hour = values[order.hour];
  int32_t minute = values[order.minute];
  int32_t second = values[order.second];
  if (!timeInRange(hour, minute, second, order.twelveHour)) return DATE_INVALID;
  // 6. AM or PM.
  if (order.twelveHour && !applyAmPm(ampm, &hour)) return DATE_INVALID;
  // 7. Store.
  date->hour = static_cast<unsigned char>(hour);
  date->minute = static_cast<unsigned char>(minute);
  date->second = static_cast<unsigned char>(second);
  return RC_OK;
}

// --- Formatting ---------------------------------------------------------------

// strftime into a DATE_TEXT_SIZE field; a result that does not fit leaves
// the field empty (strftime leaves its contents undefined then).
size_t formatField(const struct tm *tmValue, const char *format, char *text) {
  size_t length = std::strftime(text, DATE_TEXT_SIZE, format, tmValue);
  if (length == 0) text[0] = '\0';
  return length;
}

// The date text, padded by two blanks when 8 characters or fewer, so that
// columns of dates line up.
void formatDateText(const struct tm *tmValue, char *text) {
  size_t length = formatField(tmValue, nls.dateFormat, text);
  if (length <= 8) std::memcpy(text + length, "  ", 3);
}

// --- Locale formats ---------------------------------------------------------

constexpr const char *dateFormats[] = {"%m/%d/%Y", "%m/%d/%Y", "%d-%m-%Y", "%Y-%m-%d", "%d.%m.%Y", "%Y.%m.%d"};
constexpr int32_t dateFormatCount = sizeof dateFormats / sizeof dateFormats[0];

struct timeFormatEntry {
  const char *format;
  const char *amText;
  const char *pmText;
};
constexpr timeFormatEntry timeFormats[] = {
    {"%H:%M:%S", "", ""}, {"%H:%M:%S", "", ""}, {"%H,%M,%S", "", ""},
    {"%H.%M.%S", "", ""}, {"%I:%M:%S%p", "AM", "PM"},
};
constexpr int32_t timeFormatCount = sizeof timeFormats / sizeof timeFormats[0];

// Copies a text into a fixed field of the locale object, always ending it.
void copyField(char *field, size_t size, const char *text) {
  std::strncpy(field, text, size - 1);
  field[size - 1] = '\0';
}

// --- Format validation --------------------------------------------------------

// Reads the "%" items of a format, each followed by one separator character
// (the last may end the text); a p item may follow the item before it
// directly, since the AM/PM text needs no separator. Returns the count of
// items, or -1 when the text has another form or more than maxItems items.
int readFormatItems(const char *format, char *letters, int maxItems) {
  int count = 0;
  const char *p = format;
  while (*p != '\0') {
    if (*p != '%' || p[1] == '\0' || count == maxItems) return -1;
    letters[count++] = p[1];
    p += 2;
    if (*p == '\0') break;
    if (p[0] == '%' && p[1] == 'p') continue;
    ++p;
  }
  return count;
}

int countLetter(const char *letters, int count, char letter) {
  int found = 0;
  for (int i = 0; i < count; ++i) found += letters[i] == letter;
  return found;
}

}  // namespace

// --- The current date, conversions ------------------------------------------

void dateLocal(nfDate *date) {
  time_t now = timerTime();
  struct tm local = {};
  localtime_r(&now, &local);
  dateConvert(&local, date);
}

void dateConvert(const struct tm *tmValue, nfDate *date) {
  SetTwo(date->year, static_cast<uint16_t>(tmValue->tm_year + 1900));
  date->month = static_cast<unsigned char>(tmValue->tm_mon + 1);
  date->day = static_cast<unsigned char>(tmValue->tm_mday);
  date->hour = static_cast<unsigned char>(tmValue->tm_hour);
  date->minute = static_cast<unsigned char>(tmValue->tm_min);
  date->second = static_cast<unsigned char>(tmValue->tm_sec);
}

void dateNFDate2Tm(struct tm *tmValue, const nfDate *date) {
  std::memset(tmValue, 0, sizeof *tmValue);
  tmValue->tm_year = GetTwo(date->year) - 1900;
  tmValue->tm_mon = date->month - 1;
  tmValue->tm_mday = date->day;
  tmValue->tm_hour = date->hour;
  tmValue->tm_min = date->minute;
  tmValue->tm_sec = date->second;
  tmValue->tm_wday = 0;
  tmValue->tm_yday = 0;
  tmValue->tm_isdst = 1;
}

void dateNfdateToKvdate(const nfDate *from, kvDate_t *to) {
  to->year = GetTwo(from->year);
  to->month = from->month;
  to->day = from->day;
  to->hour = from->hour;
  to->minute = from->minute;
  to->second = from->second;
  to->pad = 0;
}

void dateKvdateToNfdate(const kvDate_t *from, nfDate *to) {
  SetTwo(to->year, from->year);
  to->month = from->month;
  to->day = from->day;
  to->hour = from->hour;
  to->minute = from->minute;
  to->second = from->second;
}

void dateSetMinusInfinite(nfDate *date) { std::memset(date, 0, sizeof *date); }

void dateSetPlusInfinite(nfDate *date) {
  std::memset(date, 0, sizeof *date);
  SetTwo(date->year, DATE_PLUS_INFINITE_YEAR);
}

// --- Arithmetic -----------------------------------------------------------------

int dateCmp(const nfDate *a, const nfDate *b) {
  int yearA = GetTwo(a->year);
  int yearB = GetTwo(b->year);
  if (yearA != yearB) return yearA - yearB;
  const unsigned char fieldsA[] = {a->month, a->day, a->hour, a->minute, a->second};
  const unsigned char fieldsB[] = {b->month, b->day, b->hour, b->minute, b->second};
  for (size_t i = 0; i < sizeof fieldsA; ++i) {
    if (fieldsA[i] != fieldsB[i]) return fieldsA[i] - fieldsB[i];
  }
  return 0;
}

void dateIncr(const nfDate *date, int32_t days, nfDate *result) {
  nfDate sum = *date;
  if (days > 0 && hasCalendarMonth(date)) {
    // Year and day of the year apart, so that a large count cannot carry
    // into the year half of the day number.
    uint32_t dayNumber = makeday(date);
    makedate(dayNumber >> 16, (dayNumber & 0xFFFF) + static_cast<uint32_t>(days), &sum);
  }
  *result = sum;
}

uint16_t dateSub(const nfDate *later, const nfDate *earlier) {
  uint32_t a = makeday(later);
  uint32_t b = makeday(earlier);
  if (b > a) return 0;
  uint32_t laterYear = a >> 16;
  uint32_t earlierYear = b >> 16;
  if (laterYear == earlierYear) return static_cast<uint16_t>(a - b);
  uint16_t days = static_cast<uint16_t>(a & 0xFFFF);
  for (uint32_t year = earlierYear; year < laterYear; ++year) days = static_cast<uint16_t>(days + yearLength(year));
  return static_cast<uint16_t>(days - (b & 0xFFFF));
}

// --- Parsing ----------------------------------------------------------------------

int dateParse(const char *text, nfDate *date) {
  if (text[0] == '+') {
    nfDate today;
    dateLocal(&today);
    dateIncr(&today, daysFromText(text + 1), date);
    return RC_OK;
  }
  return strpDate(text, date);
}

int timeParse(const char *text, nfDate *date) { return strpTime(text, date); }

// --- Formatting -------------------------------------------------------------------

void dateFmt(const nfDate *date, char *dateText, char *timeText) { psDateFormat(date, dateText, timeText); }

void psDateFormat(const nfDate *date, char *dateText, char *timeText) {
  struct tm tmValue;
  dateNFDate2Tm(&tmValue, date);
  if (dateText != nullptr) formatDateText(&tmValue, dateText);
  if (timeText != nullptr) formatField(&tmValue, nls.timeFormat, timeText);
}

char *dateNfDateToString(const nfDate *date, char *text) {
  char dateText[DATE_TEXT_SIZE];
  char timeText[DATE_TEXT_SIZE];
  dateFmt(date, dateText, timeText);
  std::snprintf(text, DATE_TIME_TEXT_SIZE, "%s %s", dateText, timeText);
  return text;
}

char *dateTimeToString(const time_t *seconds, char *text) {
  struct tm local = {};
  localtime_r(seconds, &local);
  nfDate date;
  dateConvert(&local, &date);
  return dateNfDateToString(&date, text);
}

// --- Locale formats ---------------------------------------------------------------

void setDateFmt(NlsInfoObject *nlsObj) {
  int32_t value = *optDateFormatP();
  if (value >= 0 && value < dateFormatCount) {
    copyField(nlsObj->dateFormat, sizeof nlsObj->dateFormat, dateFormats[value]);
  }
  nlsObj->dateSep = nlsObj->dateFormat[2];
}

void setTimeFmt(NlsInfoObject *nlsObj) {
  int32_t value = *optTimeFormatP();
  if (value >= 0 && value < timeFormatCount) {
    const timeFormatEntry *entry = &timeFormats[value];
    copyField(nlsObj->timeFormat, sizeof nlsObj->timeFormat, entry->format);
    copyField(nlsObj->amText, sizeof nlsObj->amText, entry->amText);
    copyField(nlsObj->pmText, sizeof nlsObj->pmText, entry->pmText);
  }
  nlsObj->timeSep = nlsObj->timeFormat[2];
}

// --- Format validation ------------------------------------------------------------

int validateDateFmtStr(const char *format) {
  if (std::strlen(format) > 11) return 0;
  char letters[3];
  if (readFormatItems(format, letters, 3) != 3) return 0;
  int years = countLetter(letters, 3, 'Y') + countLetter(letters, 3, 'y');
  return countLetter(letters, 3, 'd') == 1 && countLetter(letters, 3, 'm') == 1 && years == 1;
}

int validateTimeFmtStr(const char *format) {
  if (std::strlen(format) > 11) return 0;
  char letters[4];
  int count = readFormatItems(format, letters, 4);
  if (count != 3 && count != 4) return 0;
  int hours24 = countLetter(letters, count, 'H');
  int hours12 = countLetter(letters, count, 'I');
  int ampm = countLetter(letters, count, 'p');
  if (hours24 + hours12 != 1 || countLetter(letters, count, 'M') != 1 || countLetter(letters, count, 'S') != 1) return 0;
  // Three items without p, or four whose fourth is p with a 12-hour hour.
  if (count == 3) return ampm == 0;
  return ampm == 1 && letters[3] == 'p' && hours12 == 1;
}

LinkedList_t *dateNlsMonthLL(void) {
  static LinkedList_t *months;
  if (months != nullptr) return months;

  LinkedList_t *list = new_LinkedList(StandardFreeDestructor);
  if (list == nullptr) return nullptr;
  for (int month = 0; month < 12; ++month) {
    char *name = static_cast<char *>(KVO_MALLOC(DATE_MONTH_NAME_SIZE));
    if (name == nullptr || list->llInsertAtBottom(list, name) == nullptr) {
      KVO_FREE(name);
      delete_LinkedList(list);
      return nullptr;
    }
    struct tm moment = {};
    moment.tm_mon = month;
    moment.tm_mday = 1;
    moment.tm_year = 100;
    if (std::strftime(name, DATE_MONTH_NAME_SIZE, "%B", &moment) == 0) name[0] = '\0';
  }
  months = list;
  return months;
}
