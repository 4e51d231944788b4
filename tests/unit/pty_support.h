// A child process on a pseudo-terminal of its own, for testing what a
// program does at a terminal: the test reads what the child shows, watches
// the terminal's modes and types as a user would. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class TerminalChild {
 public:
  // Forks body onto a new pseudo-terminal: the child leads the terminal's
  // foreground process group and has it as standard input, output and
  // error. body gets a descriptor for reports to the test (report()); its
  // result is the child's exit status. A child still running after 20
  // seconds ends by SIGALRM.
  explicit TerminalChild(std::function<int(int reportDescriptor)> body);
  ~TerminalChild();
  TerminalChild(const TerminalChild &) = delete;
  TerminalChild &operator=(const TerminalChild &) = delete;

  bool started() const { return child_ > 0; }
  pid_t pid() const { return child_; }

  // Reads the terminal until text (without carriage returns) has appeared
  // in the output not yet consumed by an earlier wait; that output is
  // consumed up to its end.
  bool waitFor(const std::string &text, int timeoutMilliseconds = 5000);
  // Waits until the terminal's echo is switched off (a password reader is
  // ready) or on again.
  bool waitForEcho(bool on, int timeoutMilliseconds = 5000);
  // A prompt, then the reader's echo off, then the keys.
  bool answerPassword(const std::string &prompt, const std::string &keys);
  void type(const std::string &keys);
  // Types keys, then waits until the child has read every byte and a
  // further quiet time has passed, so that what the last key does (which
  // may drop input still waiting) is done before the next keys come.
  bool typeAndSettle(const std::string &keys, int quietMilliseconds = 100);
  // Closes the terminal's controlling side, as when its window is closed.
  void hangUp();

  // Reads the terminal until the child ends and gives its raw wait status
  // (-1 when it had to be killed after the time-out).
  int finish(int timeoutMilliseconds = 10000);

  // Everything the terminal showed so far, without carriage returns.
  const std::string &output() const { return raw_; }
  // The reports the child wrote, once it has finished.
  const std::string &reports() const { return reports_; }
  // The numbers of the lines "message N" in the output, in order.
  std::vector<unsigned> messageNumbers() const;

  bool echoIsOn() const;

 private:
  // One poll and read of the terminal; false once it is closed or the
  // time is up.
  bool readSome(int timeoutMilliseconds);
  void readReports();

  pid_t child_ = -1;
  int master_ = -1;
  int slave_ = -1;  // the child's side, opened to see how much input waits
  int reportRead_ = -1;
  bool closed_ = false;
  bool finished_ = false;
  std::string raw_;
  size_t consumed_ = 0;
  std::string reports_;
};

// The numbers of the lines "message N" in text, in order.
std::vector<unsigned> numbersOfMessages(const std::string &text);

// Writes text to the report descriptor (in the child).
void report(int reportDescriptor, const std::string &text);

// Runs body in a process group of its own, so in the terminal's
// background, and gives its result (a child of the calling process;
// -1 when it could not be run, stopped or did not exit).
int inBackground(const std::function<int()> &body);
