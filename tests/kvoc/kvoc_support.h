// Support of the command-line client's tests: a repository in which every
// message reads "message N" with its inserts, a temporary installation and
// options files around the stand-in, and a runner of the program.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pty_support.h"
#include "server.h"
#include "support.h"

namespace kvoctest {

// The message source of the client with every text replaced by
// "message N" and its inserts ("|%s", "|%d", ...) and a newline; the
// severities and response strings stay. extra is appended as it stands.
std::string numberedSource(const std::string &extra = "");
// Compiles source into the repository file at path; "" or the reason.
std::string writeRepository(const std::string &path, const std::string &source);

using Numbers = std::vector<unsigned>;

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);
// The numbers N of every "message N" in text, in order.
std::vector<unsigned> messagesIn(const std::string &text);
bool holds(const std::vector<unsigned> &numbers, unsigned number);
// Whether wanted stands in numbers in order (others may come between).
bool inOrder(const Numbers &numbers, const Numbers &wanted);
size_t count(const Numbers &numbers, unsigned number);

// The stand-in's lines for node ALPHA (password SECRET1) with a policy set
// whose class has a backup copy group (unless told otherwise) and an
// archive copy group, and extra as one more line.
std::vector<std::string> configuration(const std::string &extra = "", bool backupGroup = true);

// A temporary directory in the working directory of the test, removed
// with its contents: /tmp may be a tmpfs, which the mount list leaves out.
class LocalDir {
 public:
  explicit LocalDir(const std::string &prefix);
  ~LocalDir();
  LocalDir(const LocalDir &) = delete;
  LocalDir &operator=(const LocalDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A small tree in a LocalDir: files, an empty file, a directory two levels
// down, a symbolic link and a file of 256 KB.
class SampleTree {
 public:
  SampleTree();
  const std::string &path() const { return dir_.path(); }

 private:
  LocalDir dir_{"kvoc-tree"};
};

// The codes of the verbs the stand-in received, in order.
std::vector<uint32_t> receivedCodes(peer::Server &server);
// Whether the codes hold, in order, one of each set of wanted codes.
bool codesInOrder(const std::vector<uint32_t> &codes, const std::vector<std::vector<uint32_t>> &wanted);

// The value of the line "message N|value" in text, or "(none)".
std::string valueOf(const std::string &text, unsigned number);

// Checks every percentage picture ("<NN%> [...]") in the terminal output
// text: each is followed by as many backspaces, and none shows 100. "" or
// the first fault with the text around it; *pictures counts them.
std::string percentageFault(const std::string &text, size_t *pictures);

// Standard input from a file holding text, and standard output (and error)
// captured, while the object lives.
class Redirected {
 public:
  explicit Redirected(const std::string &input);
  ~Redirected();
  Redirected(const Redirected &) = delete;
  Redirected &operator=(const Redirected &) = delete;
  // Puts the real streams back (once).
  void restore();
  std::string out();
  std::string err();

 private:
  int savedIn_ = -1, savedOut_ = -1, savedErr_ = -1;
  CapturedStream out_;
  CapturedStream err_;
};

// A temporary directory removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The stand-in in this process on a free port of 127.0.0.1, configured by
// lines of its configuration file.
class Peer {
 public:
  explicit Peer(const std::vector<std::string> &lines);
  ~Peer();
  uint16_t port() const { return server_->port(); }
  peer::Server &server() { return *server_; }

 private:
  std::unique_ptr<peer::Server> server_;
};

struct Outcome {
  int status = -1;  // the exit status, -1 when it did not exit
  int signal = 0;
  std::string out;
  std::string err;
};

// An installation (repository, kvo.sys for the port) and a user options
// file in a temporary directory, and the program run in it.
class Installation {
 public:
  explicit Installation(uint16_t port, const std::string &userOptions = "", const std::string &systemExtra = "");
  const TempDir &dir() const { return dir_; }
  std::map<std::string, std::string> environment() const;
  // Runs kvoc (or the program given) with the arguments and standard
  // input from a pipe fed with input and then closed.
  Outcome run(const std::vector<std::string> &arguments, const std::string &input = "",
              const char *program = nullptr) const;
  // Runs the program with standard input closed, standard output and error
  // into one file: its wait status and what it wrote in out.
  int runWithInputClosed(const std::vector<std::string> &arguments, std::string *out) const;

 private:
  TempDir dir_;
};

// A kvoc started with standard input on a pipe that stays open.
class RunningProgram {
 public:
  RunningProgram(const Installation &installation, const std::vector<std::string> &arguments,
                 const char *program = nullptr);
  ~RunningProgram();
  pid_t pid() const { return pid_; }
  void type(const std::string &text);
  void closeInput();
  // Waits until standard output (or error) holds "message N".
  bool waitForOutput(unsigned number, bool standardError = false, int timeoutMilliseconds = 10000);
  Outcome finish(int timeoutMilliseconds = 20000);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string outPath_, errPath_;
};

// Exec of the program (kvoc when none is given) in a child that has the
// installation's environment.
[[noreturn]] void execProgram(const std::map<std::string, std::string> &environment,
                              const std::vector<std::string> &arguments, const char *program = nullptr);

// kvoc of the installation with the arguments on a pseudo-terminal of its
// own, of rows by columns.
std::unique_ptr<TerminalChild> onTerminal(const Installation &installation, const std::vector<std::string> &arguments,
                                          unsigned short rows = 24, unsigned short columns = 80);

}  // namespace kvoctest
