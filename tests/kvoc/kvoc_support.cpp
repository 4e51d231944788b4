/*
 * Runs a client program as a child process against an in-process peer server and collects what it
 * printed. An Installation writes the message repository and options files into a temporary
 * directory. execProgram turns that directory into the child's environment and replaces the forked
 * child with the program, whether on a pipe, a pseudo-terminal or with input closed. Because
 * numberedSource reduces each text to its number and inserts, the helpers that search output
 * compare numbers instead of wording. A Peer has to be running first, since its port goes into the
 * Installation's options.
 */
#include "kvoc_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "config.h"
#include "conlogin.h"
#include "msgc.h"
#include "termutil.h"

namespace kvoctest {

namespace {

// The letters are the repository's own insert types, not printf's: 'd' gives "%f" while 'i' gives
// "%d". A letter not listed is treated as a string.
std::string conversionOf(char letter) {
  switch (letter) {
    case 'i': return "%d";
    case 'l': return "%ld";
    case 'd': return "%f";
    case 'p': return "%p";
    default: return "%s";
  }
}

// Indexed by a message's numeric severity, so the order matters: 0 gives Z, 4 gives I, 7 gives S.
const char severityLetters[] = "ZTRKIWES";

}  // namespace

std::string valueOf(const std::string &text, unsigned number) {
  // The closing bar keeps a number from matching a longer one: looking for 110 does not stop at
  // "message 11001|".
  std::string head = "message " + std::to_string(number) + "|";
  size_t at = text.find(head);
  if (at == std::string::npos) return "(none)";
  at += head.size();
  // Without a newline the length is cut to what is left, so the value runs to the end of text.
  // With several inserts the later ones stay in it, bars included: "message 5|a|b" gives "a|b".
  return text.substr(at, text.find('\n', at) - at);
}

std::string percentageFault(const std::string &text, size_t *pictures) {
  // A picture is 11 characters wide: "<42%> [" is 7, then 3 inside the brackets and the closing
  // one. As many backspaces bring the cursor back to its start.
  const std::string back(11, '\b');
  *pictures = 0;
  if (text.find("<100%>") != std::string::npos) return "100% shown";
  // at stands on the percent sign. Two digits put '<' at at - 3, and the closing bracket is at at
  // + 7, so the backspaces begin at at + 8.
  for (size_t at = text.find("%> ["); at != std::string::npos; at = text.find("%> [", at + 1)) {
    ++*pictures;
    std::string around = text.substr(at < 10 ? 0 : at - 10, 40);
    if (at < 3 || text[at - 3] != '<') return "no picture start: " + around;
    if (text.compare(at + 8, back.size(), back) != 0) return "no backspaces after: " + around;
  }
  return "";
}

Redirected::Redirected(const std::string &input) {
  // Flushed before the descriptors move, or text the test had already buffered would end up in the
  // capture.
  std::fflush(stdout);
  std::fflush(stderr);
  savedIn_ = dup(0);
  savedOut_ = dup(1);
  savedErr_ = dup(2);
  FILE *in = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::fflush(in);
  std::rewind(in);
  // Whatever stdin still buffers belongs to the old file: it is dropped.
  std::fflush(stdin);
  dup2(fileno(in), 0);
  // Descriptor 0 is a duplicate by now, so closing the stream leaves the temporary file open for
  // reading.
  std::fclose(in);
  // An end of file met earlier would otherwise stick to stdin and hide the new input.
  std::clearerr(stdin);
  dup2(fileno(out_.stream()), 1);
  dup2(fileno(err_.stream()), 2);
  clUtStandardOutputMoved();
}

Redirected::~Redirected() { restore(); }

void Redirected::restore() {
  // savedIn_ doubles as the mark that the streams are still redirected, so the destructor may
  // follow an explicit call.
  if (savedIn_ < 0) return;
  // The flushes come before dup2 so that pending output still reaches the captures, which out()
  // and err() can read after the restore.
  std::fflush(stdout);
  std::fflush(stderr);
  std::fflush(stdin);
  dup2(savedIn_, 0);
  dup2(savedOut_, 1);
  dup2(savedErr_, 2);
  clUtStandardOutputMoved();
  close(savedIn_);
  close(savedOut_);
  close(savedErr_);
  savedIn_ = -1;
  std::clearerr(stdin);
}

std::string Redirected::out() {
  std::fflush(stdout);
  std::fflush(stderr);
  return out_.text();
}

std::string Redirected::err() {
  std::fflush(stdout);
  std::fflush(stderr);
  return err_.text();
}

std::string numberedSource(const std::string &extra) {
  std::string source = readFile(KVO_SOURCE_DIR "/data/messages/kvcameng.msg");
  msgc::Repository repository;
  std::vector<std::string> errors;
  msgc::parseSource(source, "kvcameng.msg", &repository, &errors);
  std::string numbered = "dateformat 1\ntimeformat 1\nnumberformat 1\n";
  for (const msgc::Message &message : repository.messages) {
    std::string text = "message " + std::to_string(message.number);
    for (char letter : message.signature) text += "|" + conversionOf(letter);
    // A message 11001 of severity 4 with signature "si" and no response becomes: 11001 I "message
    // 11001|%s|%d\n". The newline is written as backslash and n, for the message compiler to
    // translate.
    numbered += std::to_string(message.number) + " " + severityLetters[message.severity] + " ";
    if (!message.response.empty()) numbered += message.response + " ";
    numbered += "\"" + text + "\\n\"\n";
  }
  return numbered + extra;
}

std::string writeRepository(const std::string &path, const std::string &source) {
  msgc::Repository repository;
  std::vector<std::string> errors;
  // Only the first parse error is reported, and the file is written only once both parsing and
  // building have succeeded.
  if (!msgc::parseSource(source, "test.msg", &repository, &errors)) return errors.empty() ? "parse" : errors[0];
  std::string file, error;
  if (!msgc::buildRepositoryFile(repository, &file, &error)) return error;
  writeFile(path, file);
  return "";
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<unsigned> messagesIn(const std::string &text) {
  std::vector<unsigned> numbers;
  // Static, so the pattern is compiled once for the many calls made while polling output.
  static const std::regex pattern("message ([0-9]+)");
  for (std::sregex_iterator at(text.begin(), text.end(), pattern), end; at != end; ++at)
    numbers.push_back(static_cast<unsigned>(std::stoul((*at)[1].str())));
  return numbers;
}

bool holds(const std::vector<unsigned> &numbers, unsigned number) {
  for (unsigned each : numbers)
    if (each == number) return true;
  return false;
}

// Matches greedily in one pass. Wanted {1, 3} is found in {1, 2, 1, 3} but not in {3, 1}; a number
// wanted twice must occur twice, and an empty wanted is always found.
bool inOrder(const Numbers &numbers, const Numbers &wanted) {
  size_t at = 0;
  for (unsigned number : numbers)
    if (at < wanted.size() && number == wanted[at]) ++at;
  return at == wanted.size();
}

size_t count(const Numbers &numbers, unsigned number) {
  size_t found = 0;
  for (unsigned each : numbers) found += each == number;
  return found;
}

std::vector<std::string> configuration(const std::string &extra, bool backupGroup) {
  // The order counts: Peer applies the lines one by one and carries the policy node along, so
  // "node ALPHA" comes before the policy lines.
  std::vector<std::string> lines = {"node ALPHA SECRET1", "authentication on", "node ALPHA",
                                    "policy-set STANDARD 1 2", "class STANDARD 1"};
  if (backupGroup) lines.push_back("backup-group STANDARD 11 0 2 1 30 60 2 1 BACKUPPOOL");
  lines.push_back("archive-group STANDARD 12 0 365 2 2 ARCHIVEPOOL");
  if (!extra.empty()) lines.push_back(extra);
  return lines;
}

LocalDir::LocalDir(const std::string &prefix) {
  std::string pattern = (std::filesystem::current_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the X's in place, which is why it gets the writable buffer of a local
  // string.
  path_ = mkdtemp(pattern.data());
}

LocalDir::~LocalDir() {
  std::error_code ignored;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the test process.
  std::filesystem::remove_all(path_, ignored);
}

SampleTree::SampleTree() {
  const std::string &root = path();
  std::filesystem::create_directories(root + "/docs/notes");
  writeFile(root + "/README.txt", "A sample.\n");
  writeFile(root + "/docs/notes/first.txt", "First.\n");
  writeFile(root + "/docs/empty", "");
  // The target is relative, so it is resolved from the directory of the link and not from the
  // working directory.
  std::filesystem::create_symlink("docs/notes/first.txt", root + "/first-note");
  writeFile(root + "/large.bin", std::string(256 * 1024, 'x'));
}

std::vector<uint32_t> receivedCodes(peer::Server &server) {
  std::vector<uint32_t> codes;
  for (const peer::TranscriptEntry &entry : server.transcript().entries())
    if (entry.direction == peer::Direction::received) codes.push_back(entry.code);
  return codes;
}

// Like inOrder, but each step accepts any code of its set: wanted {{1, 2}, {3}} is met by 2, 5, 3.
// An empty set can never be met.
bool codesInOrder(const std::vector<uint32_t> &codes, const std::vector<std::vector<uint32_t>> &wanted) {
  size_t at = 0;
  for (uint32_t code : codes)
    if (at < wanted.size())
      for (uint32_t choice : wanted[at])
        if (code == choice) {
          ++at;
          // One received code satisfies one step only, even if its set lists the code twice.
          break;
        }
  return at == wanted.size();
}

TempDir::TempDir() {
  char pattern[] = "/tmp/kvoc-test-XXXXXX";
  path_ = mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Peer::Peer(const std::vector<std::string> &lines) {
  peer::ServerOptions options;
  std::string error;
  // The node that policy rows are about carries from one line to the next.
  std::string policyNode;
  for (const std::string &line : lines) peer::applyConfigurationLine(line, options, policyNode, error);
  // TCPPORT takes 1000 to 32767: a free port is looked for in that range.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The process id keeps test programs running side by side apart, and the attempt number moves
    // on after a port that is taken.
    unsigned spread = static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(attempt) * 131u + static_cast<unsigned>(std::rand());
    // The remainder is 0 to 11999, so ports run from 20000 to 31999. A spread of 25000 gives
    // 21000.
    options.port = static_cast<uint16_t>(20000 + spread % 12000);
    server_ = std::make_unique<peer::Server>(options);
    if (server_->start() == 0) break;
  }
  server_->runInBackground();
}

Peer::~Peer() { server_->stop(); }

Installation::Installation(uint16_t port, const std::string &userOptions, const std::string &systemExtra) {
  // Compiled once per test process; later installations just write the saved bytes to their own
  // directory.
  static const std::string repository = [] {
    static TempDir shared;
    std::string path = shared.file("kvcameng.txt");
    writeRepository(path, numberedSource());
    return readFile(path);
  }();
  writeFile(dir_.file("kvcameng.txt"), repository);
  // NODENAME matches the node that configuration() defines. systemExtra is appended as it stands,
  // so it brings its own newlines.
  writeFile(dir_.file("kvo.sys"), "SERVERNAME main\n   COMMMETHOD TCPIP\n   TCPSERVERADDRESS 127.0.0.1\n   TCPPORT " +
                                      std::to_string(port) + "\n   NODENAME ALPHA\n   PASSWORDACCESS PROMPT\n" +
                                      systemExtra);
  writeFile(dir_.file("kvo.opt"), userOptions);
}

std::map<std::string, std::string> Installation::environment() const {
  return {{"KVO_DIR", dir_.path()}, {"KVO_CONFIG", dir_.file("kvo.opt")}, {"KVO_LOG", dir_.path()},
          {"HOME", dir_.path()}};
}

void execProgram(const std::map<std::string, std::string> &environment, const std::vector<std::string> &arguments,
                 const char *program) {
  if (program == nullptr) program = KVO_KVOC_PROGRAM;
  for (const auto &[name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  // The _exit calls leave without running the exit handlers or flushing the stdio buffers copied
  // from the test process. 126 means the directory could not be entered, 127 that the program
  // could not be started.
  if (environment.count("KVO_DIR") != 0 && chdir(environment.at("KVO_DIR").c_str()) != 0) _exit(126);
  std::vector<char *> argv{const_cast<char *>(program)};
  // argv needs writable strings. Pointers are taken only after the copy is complete, so none is
  // invalidated by the vector growing.
  std::vector<std::string> copies = arguments;
  for (std::string &argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A pending alarm survives exec, so a program that hangs is ended by SIGALRM after 60 seconds
  // unless it handles or resets it.
  alarm(60);
  execv(program, argv.data());
  _exit(127);
}

std::unique_ptr<TerminalChild> onTerminal(const Installation &installation, const std::vector<std::string> &arguments,
                                          unsigned short rows, unsigned short columns) {
  auto environment = installation.environment();
  return std::make_unique<TerminalChild>([environment, arguments, rows, columns](int) -> int {
    struct winsize window = {rows, columns, 0, 0};
    // Set before exec so that the program finds the requested size from its start.
    ioctl(0, TIOCSWINSZ, &window);
    execProgram(environment, arguments);
  });
}

int Installation::runWithInputClosed(const std::vector<std::string> &arguments, std::string *out) const {
  std::string output = dir_.file("closed-input-output");
  pid_t pid = fork();
  if (pid == 0) {
    int descriptor = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(descriptor, 1);
    // Both outputs share one open file and its offset, so they follow each other instead of
    // overwriting.
    dup2(descriptor, 2);
    close(descriptor);
    // Closed last: with 0 free earlier, open would have taken it for the output file.
    close(0);
    execProgram(environment(), arguments);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) status = -1;
  *out = readFile(output);
  // This is the raw wait status, to be read with WIFEXITED and its kin, or -1 when fork or waitpid
  // failed.
  return status;
}

Outcome Installation::run(const std::vector<std::string> &arguments, const std::string &input,
                          const char *programPath) const {
  RunningProgram program(*this, arguments, programPath);
  program.type(input);
  program.closeInput();
  return program.finish();
}

RunningProgram::RunningProgram(const Installation &installation, const std::vector<std::string> &arguments,
                               const char *program) {
  static int serial = 0;
  // The serial number gives each run its own pair of files, so several programs can share an
  // installation.
  outPath_ = installation.dir().file("stdout." + std::to_string(++serial));
  errPath_ = installation.dir().file("stderr." + std::to_string(serial));
  int pipeEnds[2];
  // pid_ and input_ stay -1 here, which turns the other methods into no-ops on the process and
  // makes finish() report status -1.
  if (pipe(pipeEnds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipeEnds[0], 0);
    close(pipeEnds[0]);
    // If the child kept its copy of the write end, its standard input would never reach end of
    // file.
    close(pipeEnds[1]);
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    execProgram(installation.environment(), arguments, program);
  }
  close(pipeEnds[0]);
  input_ = pipeEnds[1];
}

RunningProgram::~RunningProgram() {
  closeInput();
  // Still positive only if finish() has not reaped the child; the wait after the kill avoids
  // leaving a zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void RunningProgram::type(const std::string &text) {
  if (input_ >= 0 && !text.empty()) {
    // The program may have exited already. Ignoring the signal, which holds for the whole test
    // process from then on, makes the write fail instead of ending the tests.
    signal(SIGPIPE, SIG_IGN);
    ssize_t written = write(input_, text.data(), text.size());
    (void)written;
  }
}

void RunningProgram::closeInput() {
  if (input_ >= 0) close(input_);
  // Marks the pipe as closed, so a second call cannot close a descriptor that has since been
  // reused.
  input_ = -1;
}

bool RunningProgram::waitForOutput(unsigned number, bool standardError, int timeoutMilliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read again on each round, and numbers are compared whole. An exit of the
    // program is not noticed here, so without the message the full timeout passes.
    if (holds(messagesIn(readFile(standardError ? errPath_ : outPath_)), number)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Outcome RunningProgram::finish(int timeoutMilliseconds) {
  Outcome outcome;
  // End of input comes first, since a program reading commands may wait for it before it exits.
  closeInput();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  int status = 0;
  while (pid_ > 0) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once reaped, the id may be given to another process; -1 keeps the destructor from killing
      // that one.
      pid_ = -1;
      if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // On a timeout outcome keeps status -1 and signal 0, which tells it apart from a program
      // that died of a signal by itself.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  outcome.out = readFile(outPath_);
  outcome.err = readFile(errPath_);
  return outcome;
}

}  // namespace kvoctest

// The core's hooks in the test process.
void SwitchProcess(void) {}
int gsLoginCallback(uint16_t event, void *record) { return consoleLoginCallback(event, record); }
