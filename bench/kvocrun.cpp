/*
 * Sets up a directory as a client installation and times one child process run inside it.
 * writeInstallation has to succeed on a directory first, because kvocSeconds points the child's
 * environment at that directory and at its kvo.opt. The two functions share only that path, and
 * both report failure through their return value.
 */
#include "kvocrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

bool writeInstallation(const std::string &directory, uint16_t port) {
  // An existing directory is accepted, so an installation can be rewritten in place; the parent
  // must already exist, since mkdir makes one level.
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  std::string copy = std::string("cp '") + KVO_STAGE_DIR + "/kvcameng.txt' '" + directory + "/'";
  if (std::system(copy.c_str()) != 0) return false;
  std::string system = "SERVERNAME main\n   COMMMETHOD TCPIP\n   TCPSERVERADDRESS 127.0.0.1\n   TCPPORT " +
                       std::to_string(port) +
                       "\n   NODENAME ALPHA\n   PASSWORDACCESS PROMPT\n   LARGECOMMBUFFERS YES\n"
                       "   TXNBYTELIMIT 25600\n   COMPRESSION NO\n";
  FILE *file = std::fopen((directory + "/kvo.sys").c_str(), "w");
  if (file == nullptr) return false;
  bool ok = std::fputs(system.c_str(), file) >= 0;
  // fclose comes first in the expression so that the file is closed even after a failed write; it
  // also reports errors from flushing the buffer.
  ok = std::fclose(file) == 0 && ok;
  file = std::fopen((directory + "/kvo.opt").c_str(), "w");
  return ok && file != nullptr && std::fclose(file) == 0;
}

double kvocSeconds(const std::string &installation, const std::vector<std::string> &arguments) {
  std::string out = installation + "/stdout", err = installation + "/stderr";
  // Starts before the fork, so the time includes creating the process and loading the program.
  auto begin = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setenv("KVO_DIR", installation.c_str(), 1);
    setenv("KVO_CONFIG", (installation + "/kvo.opt").c_str(), 1);
    setenv("KVO_LOG", installation.c_str(), 1);
    setenv("HOME", installation.c_str(), 1);
    int in = open("/dev/null", O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves the stdio buffers copied from the parent unflushed, which would otherwise be
    // written twice.
    if (in < 0 || outFd < 0 || errFd < 0 || chdir(installation.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char *> argv{const_cast<char *>(KVO_KVOC_PROGRAM)};
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execv(KVO_KVOC_PROGRAM, argv.data());
    _exit(127);
  }
  int status = 0;
  // The child's own 126 and 127 end up here too, so a failed setup or exec gives -1 and not a
  // short time.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}
