/*
 * Starts and stops the peer process the benchmarks send to, makes their data files and turns run
 * times into rates. benchStartPeer builds the configuration, startOn launches the program through
 * benchSpawn, reads the port number it prints and waits until that port accepts; benchStopPeer
 * ends it and returns its processor time. Peers share one store and one configuration path in the
 * work directory, and each start deletes the store, so stop one peer before starting the next.
 */
#include "benchpeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "logincb.h"

namespace {

// Tries up to 500 times, 10 ms apart, so about five seconds of waiting. Each try takes a new
// socket, since one whose connect failed cannot portably be used again.
bool acceptsConnections(uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    if (ok) return true;
    usleep(10000);
  }
  return false;
}

bool writeFile(const std::string &path, const std::string &text) {
  // Mode 0600 because the configuration holds the password; O_NOFOLLOW refuses a symbolic link at
  // the path.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the condition so that the descriptor is released even after a short
  // write.
  return close(fd) == 0 && ok;
}

// One stand-in on the port (0: a free one) with a fresh store.
BenchPeer startOn(const std::string &configuration, uint16_t port) {
  std::string directory = benchWorkDirectory();
  std::string store = directory + "/store";
  std::string command = "rm -rf '" + store + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::string config = directory + "/kvopeer.conf";
  if (!writeFile(config, configuration + "store " + store + "\nport " + std::to_string(port) + "\n")) return {};
  int output = -1;
  BenchPeer peer;
  peer.pid = benchSpawn({KVO_PEER_PROGRAM, "--config", config}, nullptr, nullptr, &output);
  // The stream takes over the descriptor, and fclose releases both. The read blocks until the peer
  // prints its number or exits; end of file leaves 0, which counts as a failed start.
  FILE *lines = output >= 0 ? fdopen(output, "r") : nullptr;
  unsigned printed = 0;
  if (lines == nullptr || std::fscanf(lines, "%u", &printed) != 1) printed = 0;
  if (lines != nullptr) std::fclose(lines);
  peer.port = static_cast<uint16_t>(printed);
  if (peer.port == 0 || !acceptsConnections(peer.port)) {
    benchStopPeer(peer);
    peer.port = 0;
  }
  return peer;
}

}  // namespace

namespace {

// mkdtemp of the pattern, its directory and everything in it removed when
// the benchmark program ends. The pattern is kept in a plain array: the
// clean-up at exit runs after the destructors of objects made later than
// its registration.
bool makeTemporary(char *pattern, void (*removeAtExit)()) {
  // mkdtemp fills in the X's in place, so the array afterwards holds the real path that the exit
  // handler removes. Nothing is registered when it fails.
  if (mkdtemp(pattern) == nullptr) return false;
  std::atexit(removeAtExit);
  return true;
}

void removeNow(const char *path) {
  std::string command = std::string("rm -rf '") + path + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench: %s failed\n", command.c_str());
}

char workPattern[] = "/dev/shm/kvo_bench_XXXXXX";
char diskPattern[] = KVO_BUILD_DIR "/kvo_bench_XXXXXX";

}  // namespace

std::string benchWorkDirectory() {
  static const bool made = makeTemporary(workPattern, [] { removeNow(workPattern); });
  return made ? workPattern : "";
}

std::string benchDiskDirectory() {
  static const bool made = makeTemporary(diskPattern, [] { removeNow(diskPattern); });
  return made ? diskPattern : "";
}

bool benchDataFile(const std::string &path, uint64_t size) {
  struct stat status {};
  // Only the size is compared, not the content. The fixed seed below gives the same bytes whenever
  // a file is rebuilt.
  if (stat(path.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_size) == size) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(7);
  std::vector<uint64_t> block(1 << 16);
  // A block is 65536 words, 524288 bytes, and the last write is cut to fit: a size of 1000000
  // takes one full block and then 475712 bytes.
  for (uint64_t written = 0; written < size; written += block.size() * 8) {
    for (uint64_t &word : block) word = random();
    out.write(reinterpret_cast<const char *>(block.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, size - written)));
  }
  // Closing before the check lets an error in the final flush count as failure.
  out.close();
  return out.good();
}

pid_t benchSpawn(const std::vector<std::string> &arguments, const char *input, const char *output, int *outPipe) {
  int pipeEnds[2] = {-1, -1};
  if (outPipe != nullptr && pipe(pipeEnds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    if (input != nullptr) dup2(open(input, O_RDONLY), 0);
    if (output != nullptr) dup2(open(output, O_WRONLY), 1);
    if (outPipe != nullptr) dup2(pipeEnds[1], 1);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers copied from the parent, which would otherwise delete its
    // temporary directories when the program cannot be executed.
    _exit(127);
  }
  if (outPipe != nullptr) {
    // With the parent's writing end left open, a reader would never see end of file after the
    // child exits.
    close(pipeEnds[1]);
    *outPipe = pipeEnds[0];
  }
  return child;
}

const std::string &benchPassword() {
  static const std::string password = [] {
    std::random_device device;
    char text[32];
    std::snprintf(text, sizeof text, "b%u%u", device(), device());
    return std::string(text);
  }();
  return password;
}

// The benchmark signs on to its own stand-in with the run's password.
int gsLoginCallback(uint16_t event, void *record) {
  if (event == LOGIN_EVENT_PASSWORD && record != nullptr) {
    auto *password = static_cast<passwordRecord_t *>(record);
    // Writes at most capacity characters and a terminating zero, so the field needs capacity + 1
    // bytes.
    std::snprintf(password->password, password->capacity + 1u, "%s", benchPassword().c_str());
  }
  return 0;
}

BenchPeer benchStartPeer(const std::string &password, const std::string &fileSpace, uint16_t port, bool policySet,
                         const std::string &extra) {
  std::string configuration = "node ALPHA " + password + "\ntranscript off\nfile-space ALPHA " + fileSpace + "\n";
  if (policySet)
    configuration += "node ALPHA\npolicy-set STANDARD 1 2\nclass STANDARD 1\n"
                     "backup-group STANDARD 11 0 2 1 30 60 2 1 BACKUPPOOL\n";
  // The store and port lines are appended directly after this text, so extra must end with a
  // newline.
  configuration += extra;
  if (port == 0) return startOn(configuration, 0);
  for (unsigned candidate = port; candidate < 32768; candidate += 7) {
    BenchPeer peer = startOn(configuration, static_cast<uint16_t>(candidate));
    if (peer.port != 0) return peer;
  }
  return {};
}

double benchStopPeer(BenchPeer &peer) {
  // kill with pid -1 or 0 would signal many processes rather than one. Setting pid to -1 below
  // also makes a second stop harmless.
  if (peer.pid <= 0) return 0;
  kill(peer.pid, SIGTERM);
  struct rusage usage {};
  int status = 0;
  wait4(peer.pid, &status, 0, &usage);
  peer.pid = -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

BenchRates benchRates(std::vector<double> seconds, uint64_t size) {
  std::vector<double> mbps;
  for (double s : seconds)
    if (s > 0) mbps.push_back(static_cast<double>(size) / 1e6 / s);
  if (mbps.empty()) return {};
  std::sort(mbps.begin(), mbps.end());
  // With 100000000 bytes and seconds 2, -1, 1, 4 the sorted rates are 25, 50, 100: best 100,
  // median 50. An even count takes the upper of the two middle rates.
  return {mbps.back(), mbps[mbps.size() / 2]};
}

pid_t benchStartDiscardingListener(uint16_t *port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the kernel picks a free one; getsockname reads it back, and the
  // socket is closed so that nc can bind it.
  bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  *port = ntohs(address.sin_port);
  close(fd);
  pid_t listener = benchSpawn({"nc", "-l", "127.0.0.1", std::to_string(*port)}, nullptr, "/dev/null", nullptr);
  // A probe connection would be taken as the transfer: wait for the socket.
  char hex[8];
  // The kernel's table shows ports as four uppercase hex digits after a colon: 40000 is looked up
  // as :9C40.
  std::snprintf(hex, sizeof hex, ":%04X", *port);
  for (int i = 0; i < 200; ++i) {
    std::ifstream tcp("/proc/net/tcp");
    std::string text((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
    if (text.find(hex) != std::string::npos) break;
    usleep(10000);
  }
  return listener;
}
