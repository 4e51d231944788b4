/*
 * Runs a function in a forked child on its own pseudo-terminal while the calling process plays the
 * user. Keys go in through the master side, and readSome alone takes output back, appending it to
 * raw_, which the waits search and pump while they poll. Reports travel over a separate pipe that
 * is read only when finish has reaped the child, so they are empty before that. The destructor
 * kills and reaps a child that was never finished.
 */
#include "pty_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever". Fractions are cut off, so
// 0.9 ms left counts as expired.
int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TerminalChild::TerminalChild(std::function<int(int reportDescriptor)> body) {
  int reportPipe[2];
  if (pipe(reportPipe) != 0) return;
  // Empties the stdio buffers before the fork; otherwise text still pending would be copied into
  // the child and written twice.
  std::fflush(nullptr);
  child_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (child_ == 0) {
    close(reportPipe[0]);
    alarm(20);
    int status = body(reportPipe[1]);
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors inherited from the parent, hence the
    // explicit flush before it.
    _exit(status);
  }
  // The parent must drop its write end, or readReports would never see end of file.
  close(reportPipe[1]);
  reportRead_ = reportPipe[0];
}

TerminalChild::~TerminalChild() {
  if (child_ > 0 && !finished_) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (reportRead_ >= 0) close(reportRead_);
}

bool TerminalChild::typeAndSettle(const std::string &keys, int quietMilliseconds) {
  if (slave_ < 0) {
    const char *name = ptsname(master_);
    // O_NOCTTY keeps the terminal from becoming the calling process's own controlling terminal.
    if (name != nullptr) slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return false;
  }
  type(keys);
  auto deadline = Clock::now() + std::chrono::milliseconds(5000);
  int waiting = 1;
  while (ioctl(slave_, FIONREAD, &waiting) == 0 && waiting > 0) {
    if (millisecondsLeft(deadline) == 0) return false;
    // Draining the output here keeps a child that is blocked on a full terminal from never getting
    // to its input.
    readSome(5);
  }
  auto quiet = Clock::now() + std::chrono::milliseconds(quietMilliseconds);
  while (millisecondsLeft(quiet) > 0) readSome(millisecondsLeft(quiet));
  return true;
}

void TerminalChild::hangUp() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
  slave_ = -1;
  master_ = -1;
  closed_ = true;
}

bool TerminalChild::readSome(int timeoutMilliseconds) {
  if (closed_) return false;
  struct pollfd terminal = {master_, POLLIN, 0};
  int ready = poll(&terminal, 1, timeoutMilliseconds);
  // An interrupted poll counts as progress, so callers try again instead of taking it for a
  // time-out.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[512];
  ssize_t got = read(master_, buffer, sizeof buffer);
  if (got <= 0) {
    // EIO: every process of the terminal has closed it.
    closed_ = true;
    return false;
  }
  // The carriage returns the terminal puts before each newline are left out.
  for (ssize_t i = 0; i < got; ++i)
    if (buffer[i] != '\r') raw_ += buffer[i];
  return true;
}

bool TerminalChild::waitFor(const std::string &text, int timeoutMilliseconds) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  for (;;) {
    // Matches may span several reads, since raw_ keeps everything. With "Name: Name: " in raw_, a
    // first wait for "Name: " sets consumed_ to 6 and a second one to 12.
    size_t found = raw_.find(text, consumed_);
    if (found != std::string::npos) {
      consumed_ = found + text.size();
      return true;
    }
    // A false readSome may only mean that time ran out, so closed_ is what ends the wait early.
    if (millisecondsLeft(deadline) == 0 || (!readSome(millisecondsLeft(deadline)) && closed_)) return false;
  }
}

bool TerminalChild::echoIsOn() const {
  struct termios modes;
  return tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

bool TerminalChild::waitForEcho(bool on, int timeoutMilliseconds) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (echoIsOn() != on) {
    if (millisecondsLeft(deadline) == 0) return false;
    // Keeps the terminal's output flowing meanwhile.
    readSome(5);
  }
  return true;
}

bool TerminalChild::answerPassword(const std::string &prompt, const std::string &keys) {
  if (!waitFor(prompt) || !waitForEcho(false)) return false;
  type(keys);
  return true;
}

void TerminalChild::type(const std::string &keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t wrote = write(master_, keys.data() + done, keys.size() - done);
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

int TerminalChild::finish(int timeoutMilliseconds) {
  if (child_ <= 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  int status = 0;
  for (;;) {
    // Reading comes before the check because a child blocked on writing output could not exit.
    readSome(10);
    pid_t done = waitpid(child_, &status, WNOHANG);
    if (done == child_) break;
    if (millisecondsLeft(deadline) == 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      finished_ = true;
      return -1;
    }
  }
  // The pid is reaped and may be reused, so the destructor must not signal it.
  finished_ = true;
  // Collects output left behind at exit, until the terminal closes or stays silent for 50 ms.
  while (readSome(50)) {
  }
  readReports();
  return status;
}

void TerminalChild::readReports() {
  char buffer[512];
  ssize_t got;
  while ((got = read(reportRead_, buffer, sizeof buffer)) > 0) reports_.append(buffer, static_cast<size_t>(got));
}

std::vector<unsigned> TerminalChild::messageNumbers() const { return numbersOfMessages(output()); }

std::vector<unsigned> numbersOfMessages(const std::string &text) {
  std::vector<unsigned> numbers;
  std::istringstream lines(text);
  std::string line;
  unsigned number;
  // The match starts at the line's first character: "message 7 ok" gives 7, "a message 7" gives
  // nothing.
  while (std::getline(lines, line))
    if (std::sscanf(line.c_str(), "message %u", &number) == 1) numbers.push_back(number);
  return numbers;
}

void report(int reportDescriptor, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(reportDescriptor, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

int inBackground(const std::function<int()> &body) {
  std::fflush(nullptr);
  pid_t member = fork();
  if (member < 0) return -1;
  if (member == 0) {
    setpgid(0, 0);
    int result = body();
    std::fflush(nullptr);
    _exit(result);
  }
  int status = 0;
  // WUNTRACED also returns for a stopped child, as when a background read of the terminal raises
  // SIGTTIN; a plain wait would hang there.
  if (waitpid(member, &status, WUNTRACED) != member) return -1;
  if (WIFSTOPPED(status)) {
    kill(member, SIGKILL);
    waitpid(member, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
