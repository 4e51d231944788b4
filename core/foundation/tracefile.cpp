// The trace destination: opening it (trBegin), the wrap-around file and its
// header, the maximum size and closing.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "coreinit.h"
#include "dates.h"
#include "errorlog.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "regularfile.h"
#include "strutil.h"
#include "trace.h"
#include "traceinternal.h"

namespace {

const char traceFileKind[] = "trace file";
const char headerMagic[] = "ZEMO trace";
constexpr size_t HEADER_MAGIC_LENGTH = sizeof headerMagic - 1;
const char closeMarker[] = "end of data - close\n\n";

// The release that the first line of every trace names.
constexpr int RELEASE_VERSION = 3, RELEASE_RELEASE = 1, RELEASE_LEVEL = 0, RELEASE_SUBLEVEL = 8;
const char releaseSuffix[] = " ";

void copyFileName(char *destination, const char *name) {
  size_t length = std::strlen(name);
  if (length >= TRACE_FILE_NAME_SIZE) length = TRACE_FILE_NAME_SIZE - 1;
  std::memcpy(destination, name, length);
  destination[length] = '\0';
}

// --- A symbolic link in place of the trace file ends the program. ---

[[noreturn]] void stopCore() {
  kvCoreCleanUp();
  std::exit(1);
}

[[noreturn]] void endForSymbolicLink(const char *name) {
  char text[TRACE_BUFFER_SIZE + PATH_MAX];
  char target[PATH_MAX + 1];
  ssize_t targetLength = readlink(name, target, sizeof target - 1);
  if (targetLength < 0) {
    std::snprintf(text, sizeof text, "Error reading symbolic link to %s '%s'\n", traceFileKind, name);
    nlDeliver(NL_SEV_E, text);
    stopCore();
  }
  target[targetLength] = '\0';
  std::snprintf(text, sizeof text, "Error writing to %s '%s' - file is a symbolic link to '%s'\n",
                traceFileKind, name, target);
  nlDeliver(NL_SEV_E, text);
  char note[TRACE_BUFFER_SIZE];
  if (unlink(name) != 0) {
    std::snprintf(note, sizeof note, "Error deleting symbolic link '%s'\n", name);
    nlDeliver(NL_SEV_E, note);
    stopCore();
  }
  LogMsg(text);
  std::snprintf(note, sizeof note, "Deleting symlink %s\n", name);
  LogMsg(note);
  stopCore();
}

// Step 5: a symbolic link or a failing lstat (other than a missing file)
// ends the program.
void checkNotSymbolicLink(const char *name) {
  struct stat status;
  if (lstat(name, &status) == 0) {
    if (S_ISLNK(status.st_mode)) endForSymbolicLink(name);
    return;
  }
  if (errno == ENOENT) return;
  char text[TRACE_BUFFER_SIZE];
  std::snprintf(text, sizeof text, "Error doing lstat on %s", name);
  std::perror(text);
  stopCore();
}

// --- Opening. ---

// The fopen modes the trace file is opened with, on open(2) so that a
// symbolic link put in its place meanwhile is never followed, and only as
// a regular file. The
// descriptor stays open across exec: the trusted agent writes to it too.
FILE *openTraceStream(const char *name, const char *mode) {
  int flags;
  if (std::strcmp(mode, "a") == 0)
    flags = O_WRONLY | O_APPEND | O_CREAT;
  else if (std::strcmp(mode, "r+") == 0)
    flags = O_RDWR;
  else  // "w" and "w+"
    flags = O_RDWR | O_CREAT | O_TRUNC;
  // Only a regular file, opened without waiting: a FIFO or a device in the
  // trace file's place would hold the program for good.
  int descriptor = kvOpenRegularFile(AT_FDCWD, name, flags, 0666);
  if (descriptor < 0) return nullptr;
  FILE *stream = fdopen(descriptor, mode);
  if (stream == nullptr) close(descriptor);
  return stream;
}

void writeHeader(FILE *stream, unsigned long maximum) {
  std::fseek(stream, 0, SEEK_SET);
  std::fprintf(stream, "ZEMO trace  35          %-10lu\n", maximum);
  std::fflush(stream);
}

// A decimal header field of length bytes at offset; 0 when unreadable.
unsigned long readHeaderField(const char *header, long offset, size_t length) {
  char field[TRACE_OFFSET_FIELD_LENGTH + 1];
  std::memcpy(field, header + offset, length);
  field[length] = '\0';
  return std::strtoul(field, nullptr, 10);
}

unsigned long fileSize(FILE *stream) {
  struct stat status;
  if (fstat(fileno(stream), &status) != 0 || status.st_size < 0) return 0;
  return static_cast<unsigned long>(status.st_size);
}

// Truncates the file, writes the header and opens it again for records
// from 35. NULL when it cannot be opened.
FILE *startAgain(FILE *stream, const char *name, unsigned long maximum) {
  std::fclose(stream);
  FILE *fresh = openTraceStream(name, "w");
  if (fresh == nullptr) return nullptr;
  writeHeader(fresh, maximum);
  std::fclose(fresh);
  FILE *reopened = openTraceStream(name, "r+");
  if (reopened != nullptr) std::fseek(reopened, TRACE_HEADER_SIZE, SEEK_SET);
  return reopened;
}

// No file yet: create it, then open it for update with a new header.
FILE *createWrapFile(const char *name, unsigned long maximum) {
  FILE *created = openTraceStream(name, "w+");
  if (created == nullptr) return nullptr;
  std::fclose(created);
  FILE *stream = openTraceStream(name, "r+");
  if (stream == nullptr) return nullptr;
  writeHeader(stream, maximum);
  return stream;
}

// Step 7: the wrap-around file, positioned where the next record goes.
FILE *openWrapFile(const char *name, unsigned long maximum) {
  FILE *stream = openTraceStream(name, "r+");
  if (stream == nullptr) return createWrapFile(name, maximum);

  char header[TRACE_HEADER_SIZE] = {};
  size_t got = std::fread(header, 1, sizeof header, stream);
  unsigned long size = fileSize(stream);
  if (got < HEADER_MAGIC_LENGTH || std::memcmp(header, headerMagic, HEADER_MAGIC_LENGTH) != 0) {
    // Another file: its content is written over when it fits the maximum.
    if (maximum < size) return startAgain(stream, name, maximum);
    writeHeader(stream, maximum);
    return stream;
  }
  unsigned long stored = readHeaderField(header, TRACE_MAXIMUM_FIELD, TRACE_MAXIMUM_FIELD_LENGTH);
  if (maximum < stored || stored < TRACE_MINIMUM_KEPT_SIZE || maximum < size)
    return startAgain(stream, name, maximum);
  // The same trace file goes on where its last record ended.
  std::fseek(stream, TRACE_MAXIMUM_FIELD, SEEK_SET);
  std::fprintf(stream, "%-10lu\n", maximum);
  std::fflush(stream);
  unsigned long next = readHeaderField(header, TRACE_OFFSET_FIELD, TRACE_OFFSET_FIELD_LENGTH);
  if (next < TRACE_HEADER_SIZE) next = TRACE_HEADER_SIZE;
  std::fseek(stream, static_cast<long>(next), SEEK_SET);
  return stream;
}

// The close marker at the next-record offset. The end marker of a record
// always fits in front of the maximum but the longer close marker may not:
// then it starts the file again like a record that does not fit, so that
// the file never grows past its maximum (a larger file would be started
// again, not continued, by the next trace with the same maximum).
void writeCloseMarker(FILE *stream, unsigned long maximum) {
  long position = std::ftell(stream);
  if (position >= 0 && static_cast<unsigned long>(position) + std::strlen(closeMarker) > maximum) {
    trFillToMaximum(stream, static_cast<unsigned long>(position), maximum);
    trRecordNextOffset(stream, TRACE_WRAP_START);
    std::fseek(stream, TRACE_WRAP_START, SEEK_SET);
  }
  std::fputs(closeMarker, stream);
}

// Step 8: the lines that name the file.
void traceFileOpened(const char *name) {
  TraceObject *trace = traceObj;
  if (trace->maximumSet) {
    trace->active = 1;
    Trace[TR_TIMESTAMP] = 1;
    Trace[TR_PREFIX] = 1;
  }
  trNlsPrintf(TRACE_SRC, NL_CHECKED(11288, name));
  if (trace->wrapping) trNlsPrintf(TRACE_SRC, NL_CHECKED(11339, trace->maximumSize / 1024));
  nfDate now;
  dateLocal(&now);
  char dateText[DATE_TEXT_SIZE];
  char timeText[DATE_TEXT_SIZE];
  dateFmt(&now, dateText, timeText);
  trNlsPrintf(TRACE_SRC, NL_CHECKED(11289, static_cast<const char *>(dateText),
                                    static_cast<const char *>(timeText)));
}

// Steps 5 to 8: a file. 0, or -1 when it could not be opened (tracing is
// then reset).
int openTraceFile(const char *name) {
  TraceObject *trace = traceObj;
  FILE *previous = trace->outputStream;
  if (previous != nullptr && !trIsTerminalStream(previous)) std::fclose(previous);
  trace->outputStream = nullptr;
  checkNotSymbolicLink(name);

  FILE *stream = trace->wrapping ? openWrapFile(name, trace->maximumSize) : openTraceStream(name, "a");
  if (stream == nullptr) {
    nlprintf(NL_CHECKED(1826, name));
    trReset();
    return -1;
  }
  trace->outputStream = stream;
  copyFileName(trace->fileName, name);
  fchmod(fileno(stream), 0666);
  traceFileOpened(name);
  return 0;
}

}  // namespace

int trBeginToken(const char *name) {
  TraceObject *trace = traceObj;
  char token[TRACE_FILE_NAME_SIZE];
  copyFileName(token, name);
  // 2. The console, when the front end accepts it.
  if (nls.str.striCmp(token, "CONSOLE") == 0) {
    token[0] = '\0';
    if (trace->consoleCallback != nullptr)
      trace->console = trace->consoleCallback(TR_CONSOLE_START, nullptr, trace->consoleArgument) == 0 ? 1 : 0;
  }
  // The token becomes the file name as soon as the destination is set, so
  // that a write failing among the lines below names the file it failed on
  // and leaves no name behind.
  if (std::strcmp(token, "STDOUT") == 0) {
    // 3.
    trace->wrapping = 0;
    trace->outputStream = stdout;
    copyFileName(trace->fileName, token);
    trNlsPrintf(TRACE_SRC, NL_CHECKED(11287));
  } else if (token[0] == '\0') {
    // 4.
    trace->outputStream = stderr;
    copyFileName(trace->fileName, token);
    trNlsPrintf(TRACE_SRC, NL_CHECKED(11286));
  } else if (openTraceFile(token) != 0) {
    // 5 to 8; a file that cannot be opened has reset tracing.
    return 0;
  }
  // 9.
  trace->active = 1;
  trNlsPrintf(TRACE_SRC, NL_CHECKED(21335, RELEASE_VERSION, RELEASE_RELEASE, RELEASE_LEVEL,
                                    RELEASE_SUBLEVEL, releaseSuffix));
  return 0;
}

int trBegin(const char *fileName) {
  trErrnoKeeper keep;
  if (traceObj == nullptr) return -1;
  // 1. The name field holds 83 characters: a longer name is refused rather
  // than cut, which would trace into another file than the one named.
  if (std::strlen(fileName) >= TRACE_NAME_LIMIT) {
    nlprintf(NL_CHECKED(1824));
    return -1;
  }
  char token[TRACE_NAME_LIMIT];
  char *cursor = const_cast<char *>(fileName);
  GetQuotedToken(&cursor, token);
  if (std::strlen(token) >= TRACE_FILE_NAME_SIZE) {
    nlprintf(NL_CHECKED(1824));
    return -1;
  }
  return trBeginToken(token);
}

void trMaxLen(long maximumBytes) {
  trErrnoKeeper keep;
  TraceObject *trace = traceObj;
  if (trace == nullptr || trace->maximumSet || maximumBytes <= 0) return;
  trace->maximumSize = static_cast<unsigned long>(maximumBytes);
  trace->wrapping = 1;
  trace->maximumSet = 1;
  FILE *stream = trace->outputStream;
  if (stream == nullptr || trIsTerminalStream(stream)) return;
  // The recorded name is opened as it stands, not split into tokens again,
  // so that a name with blanks names the same file.
  char name[TRACE_FILE_NAME_SIZE];
  copyFileName(name, trace->fileName);
  trBeginToken(name);
}

void trClose(void) {
  trErrnoKeeper keep;
  TraceObject *trace = traceObj;
  if (trace == nullptr) return;
  FILE *stream = trace->outputStream;
  char name[TRACE_FILE_NAME_SIZE];
  copyFileName(name, trace->fileName);
  bool wasWrapping = trace->wrapping != 0;
  unsigned long maximum = trace->maximumSize;
  trReset();
  if (trace->consoleCallback != nullptr) {
    trace->consoleCallback(TR_CONSOLE_END, nullptr, trace->consoleArgument);
    trace->console = 0;
  }
  if (stream == nullptr || trIsTerminalStream(stream)) return;
  if (wasWrapping) writeCloseMarker(stream, maximum);
  std::fflush(stream);
  if (std::fclose(stream) != 0) nlprintf(NL_CHECKED(1825, static_cast<const char *>(name)));
}
