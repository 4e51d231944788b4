// The terminal layer of the line editor.
//
// Raw mode keeps the signal characters: the interrupt character raises
// SIGINT, which Catch only notes while a line is edited, and the suspend
// character stops the process as usual.

#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "kvtypes.h"
#include "mem.h"
#include "psutil.h"
#include "trace.h"

namespace {

constexpr int RC_STDIN_IS_FILE = 921;

bool standardInputIsFile() {
  struct stat input;
  return fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode);
}

// Opens /dev/tty unbuffered; none when it cannot be opened.
FILE *openTerminal() {
  int descriptor = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  FILE *stream = fdopen(descriptor, "r");
  if (stream == nullptr) {
    close(descriptor);
    return nullptr;
  }
  setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// Set by the SIGTSTP catcher while a line is edited; the stop itself
// happens at the next wait for a key, once the terminal's own modes are back.
volatile sig_atomic_t suspendPending = 0;

void noteSuspend(int) { suspendPending = 1; }

void releaseTerminal(edEditor *editor) {
  sigaction(SIGINT, &editor->saved->interruptAction, nullptr);
  sigaction(SIGTSTP, &editor->saved->suspendAction, nullptr);
  // A stop noted where no key was awaited (the wait after a lone ESC) is
  // taken now, with the terminal's own modes back.
  if (suspendPending) {
    suspendPending = 0;
    kill(getpid(), SIGTSTP);
  }
  std::fclose(editor->terminal);
  editor->terminal = nullptr;
  KVO_FREE(editor->saved);
  editor->saved = nullptr;
}

// Waits up to the given time for input on the stream; true when some came.
bool inputArrives(FILE *stream, int milliseconds) {
  struct pollfd terminal = {fileno(stream), POLLIN, 0};
  int ready = poll(&terminal, 1, milliseconds);
  if (ready < 0 && errno == EINTR) ready = poll(&terminal, 1, milliseconds);
  return ready > 0 || psRemainingBytes(stream) > 0;
}

}  // namespace

volatile sig_atomic_t clUtInterrupted = 0;

void Catch(int) { clUtInterrupted = 1; }

int psInitialize(edEditor *editor) {
  if (standardInputIsFile()) return RC_STDIN_IS_FILE;
  editor->inputEnded = 0;
  editor->terminal = openTerminal();
  if (editor->terminal == nullptr) return RC_NO_MEMORY;
  editor->saved = static_cast<psSaveBlock *>(KVO_MALLOC(sizeof(psSaveBlock)));
  if (editor->saved == nullptr) {
    std::fclose(editor->terminal);
    editor->terminal = nullptr;
    return RC_NO_MEMORY;
  }
  std::memset(editor->saved, 0, sizeof(psSaveBlock));
  psSaveBlock *saved = editor->saved;
  sigaction(SIGINT, nullptr, &saved->interruptAction);
  install_sig_handler(SIGINT, Catch);
  // A stop while the terminal is raw would leave it raw for the shell and
  // give a cooked terminal to the line after a continue: the stop is taken
  // at a safe point with the modes restored (an ignored SIGTSTP stays so).
  sigaction(SIGTSTP, nullptr, &saved->suspendAction);
  suspendPending = 0;
  if (saved->suspendAction.sa_handler != SIG_IGN) install_sig_handler(SIGTSTP, noteSuspend);

  int terminal = fileno(editor->terminal);
  if (tcgetattr(terminal, &saved->terminalModes) != 0) {
    releaseTerminal(editor);
    return -1;
  }
  saved->outputModesSaved = tcgetattr(STDOUT_FILENO, &saved->outputModes) == 0;
  saved->rawModes = saved->terminalModes;
  saved->rawModes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  saved->rawModes.c_cc[VMIN] = 1;
  saved->rawModes.c_cc[VTIME] = 0;
  if (tcsetattr(terminal, TCSANOW, &saved->rawModes) != 0) {
    releaseTerminal(editor);
    return -1;
  }
  SetupTerm();
  return 0;
}

void psCleanUp(edEditor *editor) {
  if (editor->saved == nullptr) return;
  if (editor->saved->outputModesSaved) tcsetattr(STDOUT_FILENO, TCSANOW, &editor->saved->outputModes);
  tcsetattr(fileno(editor->terminal), TCSANOW, &editor->saved->terminalModes);
  releaseTerminal(editor);
}

int psGetch(edEditor *editor) {
  unsigned char byte = 0;
  ssize_t got = read(fileno(editor->terminal), &byte, 1);
  if (got == 1) return byte;
  if (got < 0 && errno == EINTR) return -1;
  // End of input, or EIO once the terminal's other side has gone.
  editor->inputEnded = 1;
  return -1;
}

void psSuspend(edEditor *editor) {
  psSaveBlock *saved = editor->saved;
  int terminal = fileno(editor->terminal);
  suspendPending = 0;
  if (saved->outputModesSaved) tcsetattr(STDOUT_FILENO, TCSANOW, &saved->outputModes);
  tcsetattr(terminal, TCSANOW, &saved->terminalModes);
  std::fflush(stdout);
  // The stop itself: the action found at the start (the default one, or
  // the program's own), then the catcher again once the process continues.
  sigaction(SIGTSTP, &saved->suspendAction, nullptr);
  sigset_t suspend, previous;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &suspend, &previous);
  kill(getpid(), SIGTSTP);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (saved->suspendAction.sa_handler != SIG_IGN) install_sig_handler(SIGTSTP, noteSuspend);
  tcsetattr(terminal, TCSANOW, &saved->rawModes);
}

bool psWaitForKey(edEditor *editor) {
  struct pollfd terminal = {fileno(editor->terminal), POLLIN, 0};
  int timeout = editor->stopRequested != nullptr ? PS_STOP_POLL_MILLISECONDS : -1;
  for (;;) {
    if (suspendPending) psSuspend(editor);
    if (editor->stopRequested != nullptr && editor->stopRequested()) {
      editor->inputEnded = 2;
      return false;
    }
    int ready = poll(&terminal, 1, timeout);
    // Input, a hang-up or an error: the read that follows tells which.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

int psRemainingBytes(FILE *stream) {
  int waiting = 0;
  if (ioctl(fileno(stream), FIONREAD, &waiting) != 0) return 0;
  return waiting;
}

void psScarf(FILE *stream) {
  char dropped[256];
  int waiting;
  while ((waiting = psRemainingBytes(stream)) > 0) {
    size_t size = waiting < static_cast<int>(sizeof dropped) ? static_cast<size_t>(waiting) : sizeof dropped;
    if (read(fileno(stream), dropped, size) <= 0) break;
  }
}

void psLineUp(edLine *line) {
  if (line->row == 0) return;
  std::fputs("\x1b[A", line->out);
  line->row--;
  int perRow = line->columns - line->promptLength;
  if (perRow < 1) perRow = 1;
  int start = line->row * perRow;
  int end = start + perRow;
  if (end > line->capacity) end = line->capacity;
  if (start < end) std::fwrite(line->buffer + start, 1, static_cast<size_t>(end - start), line->out);
  line->column = line->columns;
}

void psPreDetermineControl(edEditor *editor, int byte, psKeyFlags *flags) {
  if (byte == KEY_CTRL_Z) psSuspend(editor);
  if (byte == KEY_CTRL_D || byte == KEY_CTRL_L || byte == KEY_CTRL_R || byte == KEY_CTRL_DELETE) flags->control = 1;
}

namespace {

// The next byte of a key's sequence; a read that a signal interrupted is
// repeated unless the program asks the line to end. -1 at the end of input
// or when the line is to end.
int nextSequenceByte(edEditor *editor) {
  for (;;) {
    if (!psWaitForKey(editor)) return -1;
    int byte = psGetch(editor);
    if (byte >= 0) return byte;
    if (editor->inputEnded) return -1;
    if (editor->stopRequested != nullptr && editor->stopRequested()) {
      editor->inputEnded = 2;
      return -1;
    }
  }
}

int unknownSequence(edEditor *editor) {
  psScarf(editor->terminal);
  std::fputc('\a', stdout);
  return KEY_BEEP;
}

int readEscapeSequence(edEditor *editor) {
  unsigned char sequence[PS_KEY_SEQUENCE_SIZE] = {0x1B};
  int length = 1;
  for (;;) {
    int byte = nextSequenceByte(editor);
    if (byte < 0 || length == PS_KEY_SEQUENCE_SIZE) return unknownSequence(editor);
    sequence[length++] = static_cast<unsigned char>(byte);
    int32_t code = 0;
    switch (psMatchSequence(termDesc, termDescSize, sequence, length, &code)) {
      case SEQUENCE_EQUAL: return code;
      case SEQUENCE_PREFIX: break;
      case SEQUENCE_NONE: return unknownSequence(editor);
    }
  }
}

}  // namespace

int psRemapControlChar(edEditor *editor, int byte, int, psKeyFlags *flags) {
  SetupTerm();
  int key = byte;
  if (byte != KEY_ESC) {
    unsigned char single = static_cast<unsigned char>(byte);
    int32_t code = 0;
    if (psMatchSequence(termDesc, termDescSize, &single, 1, &code) != SEQUENCE_EQUAL) return byte;
    key = code;
  } else {
    if (psRemainingBytes(editor->terminal) == 0 && !inputArrives(editor->terminal, PS_ESCAPE_WAIT_MILLISECONDS))
      return KEY_ESC;
    key = readEscapeSequence(editor);
  }
  flags->mapped = 1;
  flags->control = 1;
  return key == KEY_ENTER2 ? KEY_ENTER : key;
}

void psPostDetermineControl(edEditor *, int, psKeyFlags *flags) {
  flags->mapped = 0;
  flags->control = 0;
}

void psDisplayInputCursor(void) {}
void psHideInputCursor(void) {}
int psGetCursorSize(void) { return 0; }
int psGetCursorShape(void) { return 0; }
void psSetCursorShape(int) {}
