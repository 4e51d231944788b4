// The error log and the schedule log: two append-only text files.
//
// The error log receives every message of severity W and above and every
// line of the trace's logged calls, each behind the date and time; the first
// line a process writes prunes it to the ERRORLOGRETENTION days. The schedule
// log receives what the message layer formats while the scheduler runs, with
// the date and time at the start of each line. Both files are opened,
// written and closed for every text; a symbolic link found in place of
// either ends the program with exit status 1.
#pragma once

#include <cstdint>
#include <cstdio>

struct nfDate;

// Appends one line to the error log: the number of characters written; 0
// when logging is off or there is no message or option object; 620 when the
// log cannot be opened or pruning failed, 621 when the write failed, 622
// when no error-log name is set.
int LogMsg(const char *line);

// Appends a text to the schedule log: 0, or 1 when it cannot be opened.
int LogSchedMsg(const char *text);

// Prunes the error log to the retention days (LogMsg calls it once per
// process): 0, or -1 when the log cannot be opened for reading. Every later
// failure leaves the log as it was and is only traced.
int ErrorLogPrune(void);

// The pruner both logs share. Lines that carry a date fewer than
// retentionDays days before today stay, and so do the undated lines after
// a line that stayed; the others are dropped or, with a save file name,
// appended to that file in the log's directory (removed again when it
// holds fewer than 8 bytes). The kept lines go to a new file in the log's
// directory, are flushed to the disk and renamed over the log, so any
// failure leaves the log as it was and no temporary file behind.
struct logPruneCounts {
  unsigned long processed;
  unsigned long pruned;
};
// The log for reading: a regular file only, never through a link. NULL
// when it cannot be opened.
FILE *logOpenForPruning(const char *logName);
// Prunes the log open for reading under logName (closed here): 0, or -1.
// savePath (PATH_MAX bytes, when given) receives the save file's path.
int logPruneOpened(FILE *log, const char *logName, const char *saveFileName, uint16_t retentionDays,
                   logPruneCounts *counts, char *savePath);

// The day number year * 65536 + day of the year (1 to 366) of a date; 0 for
// a month outside 1 to 12.
uint32_t NumberOfDays(const nfDate *date);

// Test taps: when a stream is set, every text given to LogMsg or LogSchedMsg
// is also written to it exactly as given, before anything else is decided.
// NULL (the start) sets no tap.
void logSetStream(FILE *stream);
void logSetSchedStream(FILE *stream);
