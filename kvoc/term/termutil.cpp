// Terminal services of the command-line clients.

#include "termutil.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "options.h"
#include "psutil.h"
#include "sysinfo.h"

// Terminal, signal and text-output helpers that share two pieces of file state: a cached answer to
// what standard output is, and a pointer to the program's interrupt test. Screen-size requests go
// through the cache, which is emptied in a forked child and whenever the caller reports that
// descriptor 1 was replaced. The input wait sees a signal as an interrupt only through the test,
// so that must be set beforehand. Reading a line is a separate step from waiting for one and does
// not consult the test.
void SwitchProcess(void);

namespace {

enum { FILE_ROWS = 23, FILE_COLUMNS = 1024, TERMINAL_ROWS = 23, TERMINAL_COLUMNS = 79 };

// Pipes count as FIFOs here, but character devices do not: with output on /dev/null the answer is
// 0.
int isRedirected(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return 0;
  return S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) ? 1 : 0;
}

bool isConsole(int descriptor) {
  struct stat own, console;
  if (fstat(descriptor, &own) != 0 || stat("/dev/console", &console) != 0) return false;
  // An inode number is unique only within one file system, so the device number must match too.
  return own.st_ino == console.st_ino && own.st_dev == console.st_dev;
}

// What standard output is, for the screen size, found out by the first
// request and kept: listings ask once per line, and only the process itself
// can put another file on the descriptor (whoever does so calls
// clUtStandardOutputMoved). A terminal's window is still asked every time.
enum OutputKind { OUTPUT_UNKNOWN, OUTPUT_FILE, OUTPUT_TERMINAL };
OutputKind outputKind = OUTPUT_UNKNOWN;

// A forked child may be given other standard streams before it runs on:
// it finds out again.
void forgetOutputKind() { outputKind = OUTPUT_UNKNOWN; }

OutputKind standardOutputKind() {
  if (outputKind == OUTPUT_UNKNOWN) {
    // The static initializer registers the fork handler once per process, however often the cache
    // is emptied.
    static const bool forgottenInChildren = pthread_atfork(nullptr, nullptr, forgetOutputKind) == 0;
    bool file = isRedirected(STDOUT_FILENO) || isConsole(STDOUT_FILENO);
    // Without the fork handler a child could inherit a stale answer, so nothing is cached and each
    // call examines the descriptor again.
    if (!forgottenInChildren) return file ? OUTPUT_FILE : OUTPUT_TERMINAL;
    outputKind = file ? OUTPUT_FILE : OUTPUT_TERMINAL;
  }
  return outputKind;
}

int (*interruptCheck)(void) = nullptr;

bool interruptNoted() { return interruptCheck != nullptr && interruptCheck() != 0; }

// Whether the stream's buffer still holds characters (the C library's own
// buffer pointers, glibc).
bool hasBufferedInput(FILE *stream) { return stream->_IO_read_ptr < stream->_IO_read_end; }

}  // namespace

void clUtSetInterruptCheck(int (*interrupted)(void)) { interruptCheck = interrupted; }

int clUtInterruptNoted(void) { return interruptNoted() ? 1 : 0; }

// An interrupt takes precedence over input that is already there. A wait that fails for a reason
// other than a signal also gives 0, leaving the following read to meet the error.
int clUtWaitForInput(FILE *stream) {
  sigset_t held, previous;
  sigemptyset(&held);
  for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&held, signalNumber);
  sigprocmask(SIG_BLOCK, &held, &previous);
  int result = 0;
  struct pollfd input = {fileno(stream), POLLIN, 0};
  for (;;) {
    if (interruptNoted()) {
      result = -1;
      break;
    }
    // Characters the stream has already buffered are invisible to the poll of the descriptor,
    // which could then block although a read would succeed.
    if (hasBufferedInput(stream)) break;
    // ppoll puts the caller's mask back and sleeps in one atomic step, so a signal held since the
    // test above is delivered here and ends the wait with EINTR; the loop then tests again.
    int ready = ppoll(&input, 1, nullptr, &previous);
    if (ready > 0 && !interruptNoted()) break;
    if (ready < 0 && errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

int clUtReadLine(FILE *stream, char *buffer, int size) {
  std::memset(buffer, 0, static_cast<size_t>(size));
  if (std::fgets(buffer, size, stream) == nullptr) {
    buffer[0] = '\0';
    return -1;
  }
  // fgets leaves the zeros behind what it stored: a newline among the bytes
  // is the end of the line, also behind a NUL byte of the line itself.
  if (std::memchr(buffer, '\n', static_cast<size_t>(size) - 1) == nullptr) {
    int character;
    do character = std::getc(stream);
    while (character != '\n' && character != EOF);
  }
  return 0;
}

int clUtIsStdoutRedirected(void) { return isRedirected(STDOUT_FILENO); }

int clUtIsStdinRedirected(void) { return isRedirected(STDIN_FILENO); }

int clUtUseFget(void) {
  const clientOptions *values = optionObjectP != nullptr ? optionObjectP->options : nullptr;
  // With no option object yet, only the redirection test decides.
  if (values != nullptr && !values->editor) return 1;
  return clUtIsStdinRedirected();
}

void clUtStandardOutputMoved(void) { forgetOutputKind(); }

void clUtOpenClosedStandardStreams(void) {
  // Ascending order matters: open returns the lowest free number, so it normally lands on the
  // closed descriptor itself, and dup2 is needed only when a lower one is still closed.
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
  clUtStandardOutputMoved();
}

void clUtGetScreenSize(int *rows, int *columns) {
  if (rows == nullptr || columns == nullptr) return;
  if (standardOutputKind() == OUTPUT_FILE) {
    *rows = FILE_ROWS;
    *columns = FILE_COLUMNS;
    return;
  }
  *rows = TERMINAL_ROWS;
  *columns = TERMINAL_COLUMNS;
  struct winsize window;
  // A 24 by 80 window gives 23 and 79; a failed call or a zero size keeps the defaults set above.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_row != 0 && window.ws_col != 0) {
    *rows = window.ws_row - 1;
    *columns = window.ws_col - 1;
  }
}

int clUtPreInitialize(int, char **argv, clUtSignalHandler_t handler) {
  psInitialization(argv);
  pkInstallSignalHandler(SIGINT, handler);
  pkInstallSignalHandler(SIGQUIT, handler);
  pkInstallSignalHandler(SIGTERM, handler);
  // With these ignored, writing to a closed pipe or past the file-size limit fails with an error
  // code instead of ending the process.
  pkInstallSignalHandler(SIGPIPE, SIG_IGN);
  pkInstallSignalHandler(SIGUSR1, SIG_IGN);
  pkInstallSignalHandler(SIGXFSZ, SIG_IGN);
  return 0;
}

int clUtPostInitialize(void) { return 0; }

int clUtExitingNotification(void) { return 0; }

void clUtCleanUp(void) {
  pkInstallSignalHandler(SIGINT, SIG_IGN);
  pkInstallSignalHandler(SIGQUIT, SIG_IGN);
  pkInstallSignalHandler(SIGTERM, SIG_IGN);
}

void clUtExit(int status) { std::exit(status); }

int clUtCanPrintInCleanUp(void) { return 1; }

int ClearScrn(void) { return std::system("tput clear"); }

uint8_t putString(const char *text) {
  size_t length = std::strlen(text);
  std::fwrite(text, 1, length, stdout);
  // The whole text is written, but the count wraps at 256: 300 characters return 44.
  return static_cast<uint8_t>(length);
}

void doBackSpace(uint8_t count, int erase) {
  static const char wipe[] = "\b \b";
  for (unsigned index = 0; index < count; ++index) {
    if (erase)
      std::fwrite(wipe, 1, sizeof wipe - 1, stdout);
    else
      std::fputc('\b', stdout);
  }
}

int pkCopyFile(const char *source, const char *target) {
  // The source is opened first, so a missing source leaves an existing target untouched.
  FILE *input = std::fopen(source, "re");
  if (input == nullptr) return 0;
  FILE *output = std::fopen(target, "we");
  if (output == nullptr) {
    std::fclose(input);
    return 0;
  }
  char piece[512];
  // A line longer than 511 characters passes through in several pieces, with SwitchProcess called
  // after each.
  while (std::fgets(piece, sizeof piece, input) != nullptr) {
    std::fputs(piece, output);
    SwitchProcess();
  }
  std::fflush(output);
  std::fclose(output);
  std::fclose(input);
  return 1;
}
