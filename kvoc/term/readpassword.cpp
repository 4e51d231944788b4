// Reading a password from the terminal without echo.
//
// The interrupt signals are blocked while the line is read except inside
// the wait for input (ppoll), so a signal can only arrive there and is
// never lost between a check and a blocking read. The handler of SIGINT
// only notes the signal; the modes are put back and the signal passed on
// after the wait returns. A terminate, quit or hang-up signal that the
// program noted ends the read the same way (the program's own handling
// then runs at its next safe point).

#include "readpassword.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "nls.h"
#include "termutil.h"

namespace {

// Set by the interrupt handler while a password is read.
volatile sig_atomic_t interruptSeen = 0;

void noteInterrupt(int) { interruptSeen = 1; }

// How the terminal and the interrupt signal were before the read.
struct SavedState {
  int terminal;
  struct termios modes;
  struct sigaction interruptAction;
  sigset_t signalMask;
};

enum LineResult { LINE_READ, LINE_INTERRUPTED, LINE_ENDED_BY_PROGRAM, LINE_FAILED };

// Echo off, interrupt caught and blocked outside the wait. -1 when the
// modes cannot be set (nothing is changed then).
int enterSilentMode(SavedState *saved) {
  struct termios silent = saved->modes;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signalNumber);
  sigprocmask(SIG_BLOCK, &interrupts, &saved->signalMask);
  struct sigaction catcher;
  std::memset(&catcher, 0, sizeof catcher);
  catcher.sa_handler = noteInterrupt;
  sigemptyset(&catcher.sa_mask);
  sigaction(SIGINT, &catcher, &saved->interruptAction);
  interruptSeen = 0;
  // Characters typed before the prompt were echoed: they are discarded.
  if (tcsetattr(saved->terminal, TCSAFLUSH, &silent) != 0) {
    sigaction(SIGINT, &saved->interruptAction, nullptr);
    sigprocmask(SIG_SETMASK, &saved->signalMask, nullptr);
    return -1;
  }
  return 0;
}

void leaveSilentMode(const SavedState *saved) {
  tcsetattr(saved->terminal, TCSANOW, &saved->modes);
  sigaction(SIGINT, &saved->interruptAction, nullptr);
  sigprocmask(SIG_SETMASK, &saved->signalMask, nullptr);
}

// Waits until the terminal has input or the interrupt arrives.
LineResult waitForInput(const SavedState *saved) {
  struct pollfd input = {saved->terminal, POLLIN, 0};
  for (;;) {
    if (interruptSeen) return LINE_INTERRUPTED;
    if (clUtInterruptNoted()) return LINE_ENDED_BY_PROGRAM;
    int ready = ppoll(&input, 1, nullptr, &saved->signalMask);
    if (interruptSeen) return LINE_INTERRUPTED;
    if (clUtInterruptNoted()) return LINE_ENDED_BY_PROGRAM;
    if (ready > 0) return LINE_READ;
    if (ready < 0 && errno != EINTR) return LINE_FAILED;
  }
}

// Reads up to the end of the line (or of the input), keeping at most
// capacity - 1 characters.
// *endOfInput tells an input that ended before any character and before a
// line feed.
LineResult readLine(const SavedState *saved, char *buffer, uint16_t capacity, bool *endOfInput) {
  uint16_t kept = 0;
  bool anyRead = false;
  char character = 0;
  LineResult result = LINE_READ;
  *endOfInput = false;
  for (;;) {
    result = waitForInput(saved);
    if (result != LINE_READ) break;
    ssize_t got = read(saved->terminal, &character, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = LINE_FAILED;
      break;
    }
    if (got == 0) {
      *endOfInput = !anyRead;
      break;
    }
    if (character == '\n') break;
    anyRead = true;
    if (kept + 1 < capacity) buffer[kept++] = character;
  }
  buffer[kept] = '\0';
  character = 0;
  return result;
}

}  // namespace

int clUtReadPassword(char *buffer, uint16_t capacity) { return clUtReadPasswordLine(buffer, capacity, nullptr); }

int clUtReadPasswordLine(char *buffer, uint16_t capacity, int *endOfInput) {
  if (endOfInput != nullptr) *endOfInput = 0;
  if (buffer == nullptr || capacity == 0) return -1;
  buffer[0] = '\0';
  SavedState saved;
  saved.terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (saved.terminal < 0) return -1;
  if (tcgetattr(saved.terminal, &saved.modes) != 0 || enterSilentMode(&saved) != 0) {
    close(saved.terminal);
    return -1;
  }
  bool ended = false;
  LineResult result = readLine(&saved, buffer, capacity, &ended);
  if (endOfInput != nullptr) *endOfInput = ended ? 1 : 0;
  leaveSilentMode(&saved);
  close(saved.terminal);
  if (result != LINE_READ) {
    std::memset(buffer, 0, capacity);
    if (result == LINE_INTERRUPTED) raise(SIGINT);
    return -1;
  }
  nls.str.strUpper(buffer);
  return 0;
}
