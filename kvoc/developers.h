// QUERY DEVELOPERS: a line of thanks that runs through a window of the
// screen until a key ends it. '+' makes it run faster, '-' slower; the
// speed holds for the rest of the process.
#pragma once

#include <cstdint>

enum {
  MARQUEE_START_DELAY = 300,  // milliseconds between two steps at first
  MARQUEE_DELAY_STEP = 20,    // what '+' takes off and '-' adds
};

// Where the marquee reads its keys and how it waits: psKeyhit and psDelay
// for the terminal.
struct MarqueeHooks {
  int (*keyhit)(char *key);  // 1 and the key when one waits, else 0
  void (*delay)(uint32_t milliseconds);
  int (*stopRequested)(void);  // non-zero ends the marquee as a key does
};

// Runs the marquee on standard output until a key other than '+' and '-'
// comes or a stop is requested; *delay is the wait after each step,
// changed by those two keys.
void RunMarquee(const MarqueeHooks *hooks, uint32_t *delay);
