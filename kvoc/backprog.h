// The backup progress display of the command-line client: the callback that
// the backup, archive and archive-delete drivers hand to the engine, its
// status block, and the media-mount prompt that the restore display shares.
#pragma once

#include <cstdint>

#include "kvuint64.h"

struct Sess_o;
struct TimerObj;
struct kvocStatistics;

enum {
  BP_TIMER_SECONDS = 3,       // the percentage and the stop key are looked at this often
  BP_SPINNER_PICTURES = 4,
  BP_EXAMINED_NOTICE_EVERY = 500,
  BP_PICTURE_WIDTH = 11,  // characters of one picture as written ("<NN%> [-  ]")
};

// One per command, on the driver's stack: the callback data of the engine.
struct BackupStatus {
  kvocStatistics *statistics;
  kvUint64_t objectSize;
  kvUint64_t bytesSent;
  uint8_t verbose;
  int outputRedirected;
  // Standard output is a regular file: the object lines are not flushed one
  // by one (nobody watches a file grow line by line, while a pipe may lead
  // to a pager or to tee).
  uint8_t outputToFile;
  int lastAnswer;
  int failedObjects;
  TimerObj *progressTimer;
  uint16_t spinnerIndex;
  int screenRows;
  int screenColumns;
  TimerObj *keyTimer;
  int *noFailure;
  Sess_o *session;
};

extern const char *const progressStyles[BP_SPINNER_PICTURES];

// Fills the block from kvocCB and kvocStatVar and makes its timers: 0, or
// 102 when a timer cannot be made (nothing is then kept).
int cgInitBackupStatus(BackupStatus *status);
void cgCleanupBackupStatus(BackupStatus *status);

// The backup callback: 140 go on, 101 stop, a media-mount answer, the
// session's error after a mount wait, 131 for a code it does not know.
int BackNotifyFunc(int code, void *record, void *callbackData);

// The media-mount prompt: 908, 909, 910, 911, 912, or 101 (also at the end
// of the input). Choices 3 and 4 are offered only when allowed.
int ciDoMountPrompt(const char *name, const char *volume, const char *device, int allowThree, int allowFour);

// The stop key, once its timer has run out: a Q (or q) waiting at the
// terminal asks with message 11350 and waits for the next key. 1 when that
// is Q or q again, or when an interrupt is noted meanwhile; else 0 (also
// when no key, or another key, was waiting).
int bpStopKeyTyped(void);

// Writes the percentage done of whole (at most 99) in place with the
// picture at index, moves the cursor back over it and flushes; the index
// of the next picture.
int bpShowPercentage(kvUint64_t done, kvUint64_t whole, int index);

// The full name of a specification for the object lines: file space (empty
// when it is the root and a path follows), path and name.
void bpObjectName(const char *fs, const char *hl, const char *ll, char *out, unsigned size);
