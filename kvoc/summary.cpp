// The statistics summary printed after a backup, archive, restore or
// retrieve. Each line goes through the event logger: to standard output, to
// the schedule log while the scheduler runs, and to the server's event log
// while the session is connected.

#include <sys/time.h>

#include <cstdio>

#include "eventlog.h"
#include "kvoc.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "numformat.h"
#include "session.h"
#include "signon.h"
#include "timers.h"
#include "trace.h"

namespace {

// The width handed to the byte formatters; the buffers that receive their text are declared 8
// bytes larger.
constexpr uint8_t byteTotalWidth = 8;
constexpr uint8_t counterWidth = 16;
// Times are held in microseconds: a transfer time of 12340000 divided by this gives 1234
// hundredths, formatted with 2 decimals as 12.34 seconds.
constexpr double microsecondsPerHundredth = 10000.0;
constexpr double microsecondsPerSecond = 1000000.0;

struct SummaryTexts {
  char byteTotal[byteTotalWidth + 8];
  char transferTime[counterWidth];
  char networkRate[NUM_RATE_TEXT_SIZE];
  char aggregateRate[NUM_RATE_TEXT_SIZE];
  char elapsed[40];
};

constexpr int showOnly = NL_LOG_STDOUT;
constexpr int showAndSend = showOnly | static_cast<int>(EVENT_SEND);

// Decided once per summary, so all its lines and the closing flush use the same destinations. The
// null test must come first, because a summary may have no session.
int eventFlags(Sess_o *sess) { return sess != nullptr && IsConnected(sess) ? showAndSend : showOnly; }

// One line: logged, and traced under STATS.
void line(int flags, Sess_o *sess, unsigned msgNum, const char *value) {
  cuLogEvent(flags, sess, msgNum, value);
  if (Trace[TR_STATS]) trNlsPrintf(TRACE_SRC, msgNum, value);
}

// Callers must use the returned pointer rather than field, since a failed conversion yields an
// empty text. The callers reuse one field for successive lines, so a text lasts only until the
// next call.
const char *counter(uint32_t value, char *field) {
  const char *text = numFormatUint32ToString(value, field, counterWidth, 0);
  return text != nullptr ? text : "";
}

// The elapsed time of the copy and the texts every summary shows.
void commonTexts(kvocStatistics &stats, SummaryTexts &texts) {
  GetTod(&stats.end);
  // Must precede the aggregate rate and the elapsed text below, which both read elapsedTime.
  stats.elapsedTime = SubTod(&stats.end, &stats.start);
  const char *total = numFormatUint64ToMegKB(stats.bytesTransferred, texts.byteTotal, byteTotalWidth);
  // The formatter may return a text outside the buffer, which is then copied in because callers
  // read only texts. The pointer test keeps snprintf from copying a buffer onto itself, which is
  // undefined.
  if (total != texts.byteTotal) std::snprintf(texts.byteTotal, sizeof texts.byteTotal, "%s", total);
  auto hundredths = static_cast<uint32_t>(stats.transferTime / microsecondsPerHundredth);
  const char *transfer = numFormatUint32ToString(hundredths, texts.transferTime, counterWidth, 2);
  if (transfer == nullptr) transfer = "";
  if (transfer != texts.transferTime) std::snprintf(texts.transferTime, sizeof texts.transferTime, "%s", transfer);
  numCalcXferRate(stats.bytesTransferred, stats.transferTime, texts.networkRate);
  numCalcXferRate(stats.bytesTransferred, stats.elapsedTime, texts.aggregateRate);
  // Whole seconds only, the fraction is dropped: 3725900000 microseconds become 3725 seconds,
  // shown as 01, 02 and 05. Hours are not wrapped at 24, so long runs widen the first number.
  auto seconds = static_cast<unsigned long>(stats.elapsedTime / microsecondsPerSecond);
  std::snprintf(texts.elapsed, sizeof texts.elapsed, "%02lu%c%02lu%c%02lu", seconds / 3600, nls.timeSep,
                seconds / 60 % 60, nls.timeSep, seconds % 60);
}

// 100 - after * 100 / before, a ratio of 0 counted as 1; 0 without data.
int compressionPercent(const kvocStatistics &stats) {
  // Keeps a zero divisor away from Percent64.
  if (stats.bytesBeforeCompression.hi == 0 && stats.bytesBeforeCompression.lo == 0) return 0;
  uint32_t ratio = Percent64(stats.bytesAfterCompression, stats.bytesBeforeCompression);
  if (ratio == 0) ratio = 1;
  // 250 bytes left of 1000 give 75. Data that grew gives a negative result: 1200 from 1000 is -20.
  // The minimum ratio of 1 caps the result at 99.
  return 100 - static_cast<int>(ratio);
}

void flushIfConnected(Sess_o *sess, int flags) {
  if ((flags & EVENT_SEND) != 0) sessFlushVerb(sess);
}

}  // namespace

// The statistics arrive by value, so the end and elapsed times set here do not reach the caller's
// copy. With nothing inspected, no line is written and no flush happens.
void DispInsertStats(kvocStatistics stats, Sess_o *sess, uint8_t command) {
  // 1.
  if (stats.inspected == 0) return;
  // 2.
  int flags = eventFlags(sess);
  SummaryTexts texts;
  commonTexts(stats, texts);
  // The blank line goes straight to standard output and bypasses the logger.
  std::fputs("\n", stdout);
  // 3.
  char field[counterWidth];
  line(flags, sess, NL_CHECKED(14952, counter(stats.inspected, field)));
  line(flags, sess, command == CMD_ARCHIVE ? 14953 : 14954, counter(stats.backedUp, field));
  line(flags, sess, NL_CHECKED(14958, counter(stats.updated, field)));
  line(flags, sess, NL_CHECKED(14960, counter(stats.rebound, field)));
  line(flags, sess, NL_CHECKED(14957, counter(stats.expired, field)));
  line(flags, sess, NL_CHECKED(14959, counter(stats.failed, field)));
  line(flags, sess, NL_CHECKED(14961, static_cast<const char *>(texts.byteTotal)));
  line(flags, sess, NL_CHECKED(14963, static_cast<const char *>(texts.transferTime)));
  line(flags, sess, NL_CHECKED(14966, static_cast<const char *>(texts.networkRate)));
  line(flags, sess, NL_CHECKED(14967, static_cast<const char *>(texts.aggregateRate)));
  char compression[counterWidth];
  // Formatted as signed, because the percentage can be negative.
  std::snprintf(compression, sizeof compression, "%d", compressionPercent(stats));
  line(flags, sess, NL_CHECKED(14968, static_cast<const char *>(compression)));
  line(flags, sess, NL_CHECKED(14964, static_cast<const char *>(texts.elapsed)));
  // 4.
  if (Trace[TR_STATS]) {
    char before[byteTotalWidth + 8], after[byteTotalWidth + 8];
    trPrintf(TRACE_SRC, "Total number of bytes pre-compress:  %8s\n",
             numFormatUint64ToMegKB(stats.bytesBeforeCompression, before, byteTotalWidth));
    trPrintf(TRACE_SRC, "Total number of bytes post-compress: %8s\n",
             numFormatUint64ToMegKB(stats.bytesAfterCompression, after, byteTotalWidth));
    // Guards the division: the average is the uncompressed bytes per object backed up, its
    // remainder discarded, so 3000 bytes over 4 objects give 750.
    if (stats.backedUp != 0) {
      kvUint64_t remainder;
      kvUint64_t average = Div64(stats.bytesBeforeCompression, pkMake64(stats.backedUp), &remainder);
      char averageText[byteTotalWidth + 8];
      trNlsPrintf(TRACE_SRC, NL_CHECKED(14962, static_cast<const char *>(
                                                   numFormatUint64ToMegKB(average, averageText, byteTotalWidth))));
    }
  }
  if (Trace[TR_TEST]) trPrintf(TRACE_SRC, "the time_sep is '%c'\n", nls.timeSep);
  // 5.
  flushIfConnected(sess, flags);
}

// A run with failures alone still gets its summary; only one with neither restored nor failed
// objects stays silent.
void DispRestoreStats(kvocStatistics stats, Sess_o *sess, uint8_t command) {
  // 1.
  if (stats.restored == 0 && stats.failed == 0) return;
  // 2.
  int flags = eventFlags(sess);
  // Runs before commonTexts takes the end time, so the time this flush needs counts in the elapsed
  // time and the aggregate rate.
  if ((flags & EVENT_SEND) != 0) sessFlushEvent(sess);
  SummaryTexts texts;
  commonTexts(stats, texts);
  std::fputs("\n", stdout);
  // 3.
  char field[counterWidth];
  line(flags, sess, command == CMD_RESTORE ? 14955 : 14956, counter(stats.restored, field));
  line(flags, sess, NL_CHECKED(14959, counter(stats.failed, field)));
  line(flags, sess, NL_CHECKED(14961, static_cast<const char *>(texts.byteTotal)));
  line(flags, sess, NL_CHECKED(14963, static_cast<const char *>(texts.transferTime)));
  line(flags, sess, NL_CHECKED(14966, static_cast<const char *>(texts.networkRate)));
  line(flags, sess, NL_CHECKED(14967, static_cast<const char *>(texts.aggregateRate)));
  line(flags, sess, NL_CHECKED(14964, static_cast<const char *>(texts.elapsed)));
  // 5.
  flushIfConnected(sess, flags);
}
