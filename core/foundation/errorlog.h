// The error log and the schedule log.
#pragma once

#include <cstdio>

// Hands one finished line to the error log; 0 on success.
int LogMsg(const char *line);

// Hands a text to the schedule log; 0 on success.
int LogSchedMsg(const char *text);

// Where logged lines go until the error log exists: nothing (NULL, the
// start) or the given stream.
void logSetStream(FILE *stream);
void logSetSchedStream(FILE *stream);
