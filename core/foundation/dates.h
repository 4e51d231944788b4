// Dates and times: the calendar value nfDate and its operations.
//
// nfDate is the date of the verbs, of file-space backup dates and of every
// date filter: 7 bytes, the year big-endian as on the wire. Dates are parsed
// and formatted in the order and with the separators that DATEFORMAT and
// TIMEFORMAT choose; the locale object keeps the chosen formats.
#pragma once

#include <cstdint>
#include <ctime>
#include <type_traits>

#include "nls.h"

struct nfDate {
  unsigned char year[2];  // big-endian (SetTwo/GetTwo)
  unsigned char month;    // 1 to 12
  unsigned char day;      // 1 to 31
  unsigned char hour;     // 0 to 23
  unsigned char minute;
  unsigned char second;
};
static_assert(sizeof(nfDate) == 7, "nfDate is a 7-byte format");
static_assert(std::is_standard_layout_v<nfDate> && std::is_trivially_copyable_v<nfDate>);

// The graphical client's form of the same value: the year in host order.
struct kvDate_t {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t pad;
};
static_assert(sizeof(kvDate_t) == 8, "kvDate_t is an 8-byte record");

// The year of plus infinity; every other byte of it is 0.
enum { DATE_PLUS_INFINITE_YEAR = 65535 };

// Room for one date text or one time text of psDateFormat, its NUL included.
enum { DATE_TEXT_SIZE = 12 };
// Room for the text of dateNfDateToString and dateTimeToString: a date text,
// a blank and a time text.
enum { DATE_TIME_TEXT_SIZE = 2 * DATE_TEXT_SIZE };

void dateLocal(nfDate *date);
void dateConvert(const struct tm *tmValue, nfDate *date);
void dateNFDate2Tm(struct tm *tmValue, const nfDate *date);

// Negative, 0 or positive as a is before, equal to or after b.
int dateCmp(const nfDate *a, const nfDate *b);

// result := date plus days (time of day kept). A negative count adds
// nothing; a date without a calendar month (the infinities) is copied
// unchanged; a result beyond the last storable year is plus infinity.
void dateIncr(const nfDate *date, int32_t days, nfDate *result);

// Whole days from earlier to later, times of day ignored; 0 when "earlier"
// is the later date. The count is kept in 16 bits.
uint16_t dateSub(const nfDate *later, const nfDate *earlier);

// 0 when the text is a date in the locale's date format, or "+" and a
// number of days from today; else 2 and the date is not touched.
int dateParse(const char *text, nfDate *date);
// 0 when the text is a time of day in the locale's time format; else 2
// and the date is not touched. The date bytes are never touched.
int timeParse(const char *text, nfDate *date);

// Date text and time text (each DATE_TEXT_SIZE bytes, or NULL for none) in
// the locale's formats; a date text of 8 characters or fewer gets two
// blanks appended.
void dateFmt(const nfDate *date, char *dateText, char *timeText);
void psDateFormat(const nfDate *date, char *dateText, char *timeText);

// "date time" into text (DATE_TIME_TEXT_SIZE bytes); returns text.
char *dateNfDateToString(const nfDate *date, char *text);
char *dateTimeToString(const time_t *seconds, char *text);

void dateSetMinusInfinite(nfDate *date);
void dateSetPlusInfinite(nfDate *date);

void dateNfdateToKvdate(const nfDate *from, kvDate_t *to);
void dateKvdateToNfdate(const kvDate_t *from, nfDate *to);

// The twelve month names of the locale ("%B", DATE_MONTH_NAME_SIZE bytes
// each), built on the first call and the same list on every later call;
// NULL without memory. The list lives as long as the process.
enum { DATE_MONTH_NAME_SIZE = 48 };
struct LinkedList_t;
LinkedList_t *dateNlsMonthLL(void);

// Copy the formats chosen by DATEFORMAT and TIMEFORMAT into the locale
// object; a value out of range keeps the previous format.
void setDateFmt(NlsInfoObject *);
void setTimeFmt(NlsInfoObject *);

// 1 when the text is an acceptable date or time format, else 0.
int validateDateFmtStr(const char *format);
int validateTimeFmtStr(const char *format);
