// Small platform services: signal installation, the keyboard poll and
// short sleeps.
#include "psutil.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>

#include "timers.h"

namespace {

int installHandler(int signal, psSignalHandler_t handler, int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  return sigaction(signal, &action, nullptr);
}

}  // namespace

int pkInstallSignalHandler(int signal, psSignalHandler_t handler) { return installHandler(signal, handler, 0); }

int install_sig_handler(int signal, psSignalHandler_t handler) {
  return installHandler(signal, handler, SA_NOCLDSTOP);
}

int psKeyhit(char *key) {
  // 1. Only the leader of the terminal's foreground process group polls, and
  //    only a terminal whose settings can be read.
  struct termios saved;
  if (tcgetpgrp(STDIN_FILENO) != getpid() || tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
  // 2. One byte at a time, without waiting and without echo.
  struct termios polling = saved;
  polling.c_lflag &= ~(ICANON | ECHO);
  polling.c_cc[VMIN] = 0;
  polling.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &polling);
  // 3. The byte, if one is waiting; then the settings as they were.
  ssize_t count = read(STDIN_FILENO, key, 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return count == 1 ? 1 : 0;
}

int psGetkey(void) {
  char key;
  while (!psKeyhit(&key)) psSuspendCPU(1);
  return static_cast<unsigned char>(key);
}

void psSuspendCPU(uint32_t seconds) { timerPause(seconds); }

void psDelay(uint32_t milliseconds) {
  // Whole seconds apart, so that long delays do not overflow the microsecond
  // count that usleep takes.
  struct timespec delay;
  delay.tv_sec = static_cast<time_t>(milliseconds / 1000);
  delay.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  nanosleep(&delay, nullptr);
}
