// QUERY DEVELOPERS: the thanks of the people who made the client, run
// through a window of 41 columns in the title line.
//
// The marquee ends only by a key. Without a terminal whose keys this
// process reads (input from a pipe or a file, or the process in the
// background) no key can ever come, so the texts are listed once instead.

#include "developers.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kvoc.h"
#include "psutil.h"
#include "termutil.h"

namespace {

enum {
  WINDOW_WIDTH = 41,   // columns 35 to 75 of the title line
  TITLE_WIDTH = 77,
};

// The window is the blank stretch between the brackets; the cursor is
// moved back into it before the first character.
const char title[] = "  Made by many hands, with thanks [                                         ]";
static_assert(sizeof title - 1 == TITLE_WIDTH, "the title is 77 columns");
const size_t headingLength = 33;  // the title's words without the bracket

// Shown one after the other; the empty text starts the table again.
const char *const texts[] = {
    "to those who drew the first design on a whiteboard",
    "to the authors of the session and sign-on code",
    "to the keepers of the message repository",
    "to the writers of the include and exclude rules",
    "to the builders of the backup engine",
    "to the builders of the restore engine",
    "to the compression crew",
    "to the makers of the pick list",
    "to the scheduler's night shift",
    "to the tinkerers of the line editor",
    "to the guardians of the trusted agent",
    "to the testers who broke everything twice",
    "to the writers of the help texts",
    "to the translators of every message",
    "to the hunters of lost milliseconds",
    "to the reviewers who read every line",
    "to the people who kept the build machines running",
    "to the support desk, who heard it first",
    "to the administrators who tried it on real disks",
    "to the users who sent the fault reports",
    "to the documentation team",
    "to the release engineers",
    "to the painters of the graphical client",
    "to the keepers of the administrative client",
    "to the ones who mended the date code",
    "to everyone who restored a file at three in the morning",
    "to everyone who waited for a backup to finish",
    "to the families who waited at home",
    "and to you, for watching this far",
    "",
};
static_assert(sizeof texts / sizeof texts[0] == 30, "29 texts and the empty one");

// Between two texts in the window.
const char separator[] = "   *   ";

const char closing[] = "Thank you all.\n";

// The delay of the marquee, kept from one QUERY DEVELOPERS to the next.
uint32_t marqueeDelay = MARQUEE_START_DELAY;

struct Window {
  char text[WINDOW_WIDTH];
  unsigned shown = 0;
};

// One character into the window: appended while there is room, else the
// window moves one column to the left and is drawn again, then the wait.
void enter(Window &window, char character, const MarqueeHooks *hooks, uint32_t delay) {
  if (window.shown < WINDOW_WIDTH) {
    window.text[window.shown++] = character;
    std::fputc(character, stdout);
    return;
  }
  std::memmove(window.text, window.text + 1, WINDOW_WIDTH - 1);
  window.text[WINDOW_WIDTH - 1] = character;
  doBackSpace(WINDOW_WIDTH, 1);
  std::fwrite(window.text, 1, WINDOW_WIDTH, stdout);
  std::fflush(stdout);
  hooks->delay(delay);
}

// The key typed since the last character: false when it ends the marquee.
bool keepRunning(const MarqueeHooks *hooks, uint32_t *delay) {
  char key = 0;
  if (hooks->keyhit(&key) != 1) return true;
  if (key == '+') {
    *delay = *delay > MARQUEE_DELAY_STEP ? *delay - MARQUEE_DELAY_STEP : 0;
    return true;
  }
  if (key == '-') {
    *delay += MARQUEE_DELAY_STEP;
    return true;
  }
  return false;
}

// One text or the separator, character by character: false once a key
// ended the marquee.
bool show(Window &window, const char *text, const MarqueeHooks *hooks, uint32_t *delay) {
  for (const char *at = text; *at != '\0'; ++at) {
    enter(window, *at, hooks, *delay);
    if (!keepRunning(hooks, delay) || hooks->stopRequested() != 0) return false;
  }
  return true;
}

// Whether a key typed at the terminal reaches this process (the rule of
// psKeyhit).
bool keysCanCome(void) { return tcgetpgrp(STDIN_FILENO) == getpid(); }

void listOnce(void) {
  std::fputs("\n\n", stdout);
  std::fwrite(title, 1, headingLength, stdout);
  std::fputc('\n', stdout);
  for (const char *const *text = texts; (*text)[0] != '\0'; ++text) std::printf("    %s\n", *text);
  std::fputs(closing, stdout);
  std::fflush(stdout);
}

}  // namespace

void RunMarquee(const MarqueeHooks *hooks, uint32_t *delay) {
  // 1. The cursor goes back over the closing bracket without wiping it,
  // then wipes the window.
  std::fputs("\n\n", stdout);
  std::fputs(title, stdout);
  doBackSpace(1, 0);
  doBackSpace(WINDOW_WIDTH, 1);
  // 2. and 3.
  Window window;
  for (size_t index = 0;; ++index) {
    const char *text = texts[index];
    if (text[0] == '\0') {
      index = 0;
      text = texts[0];
    }
    if (!show(window, text, hooks, delay) || !show(window, separator, hooks, delay)) break;
  }
  // 4.
  doBackSpace(static_cast<uint8_t>(window.shown), 1);
  std::fputc('\n', stdout);
  std::fputs(closing, stdout);
  std::fflush(stdout);
}

void QueryDevelopers(void) {
  if (!keysCanCome()) {
    listOnce();
    return;
  }
  // The keys that steer the marquee are not echoed: an echo would move the
  // cursor out of the window. An interrupt ends the marquee first, so the
  // terminal has its echo back before the clean-up ends the program.
  struct termios saved;
  bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    struct termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &silent);
  }
  static const MarqueeHooks terminal = {psKeyhit, psDelay, kvcInterruptPending};
  RunMarquee(&terminal, &marqueeDelay);
  if (quiet) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  kvcSafePoint();
}
