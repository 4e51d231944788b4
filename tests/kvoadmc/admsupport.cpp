/*
 * Gives the administrative client's tests an installation whose message repository mixes real and
 * numbered texts, and a port that takes connections but never answers. AdminInstallation lets its
 * base class set up the directory, then writes there the repository built from keywordSource().
 * SilentListener binds a loopback port in its constructor, and waitForConnection() reports when a
 * client has reached it.
 */
#include "admsupport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>

namespace admtest {

namespace {

// The client's own keywords, the yes and no words, and the commit and
// rollback commands.
const std::set<unsigned> keywordMessages = {11088, 11089, 18001, 18002, 18003, 18004, 18006, 18007, 18008,
                                            18009, 18010, 18011, 18012, 18013, 18014, 18015, 18016, 18018,
                                            18019, 18050, 18051, 18052};

}  // namespace

std::string keywordSource() {
  std::string real = kvoctest::readFile(KVO_SOURCE_DIR "/data/messages/kvcameng.msg");
  std::string keywords;
  std::istringstream lines(real);
  std::string line;
  // Takes only one-line entries whose text is a single upper-case word, such as 18001 Z "WORD".
  static const std::regex entry("^([0-9]+) Z \"[A-Z]+\"$");
  std::smatch match;
  while (std::getline(lines, line))
    if (std::regex_match(line, match, entry) && keywordMessages.count(std::stoul(match[1].str())) != 0)
      keywords += line + "\n";
  std::string numbered = kvoctest::numberedSource();
  std::string result;
  std::istringstream numberedLines(numbered);
  static const std::regex numberedEntry("^([0-9]+) .*");
  while (std::getline(numberedLines, line)) {
    // Leaves out the numbered version of each keyword, so that it does not clash with the real one
    // appended at the end. Lines that do not begin with a number and a blank are copied unchanged.
    if (std::regex_match(line, match, numberedEntry) && keywordMessages.count(std::stoul(match[1].str())) != 0)
      continue;
    result += line + "\n";
  }
  return result + keywords;
}

AdminInstallation::AdminInstallation(uint16_t port, const std::string &userOptions)
    : kvoctest::Installation(port, userOptions) {
  // Built once per process and kept as text, because the directory object it is written through is
  // local to the lambda.
  static const std::string repository = [] {
    kvoctest::TempDir shared;
    std::string path = shared.file("kvcameng.txt");
    kvoctest::writeRepository(path, keywordSource());
    return kvoctest::readFile(path);
  }();
  kvoctest::writeFile(dir().file("kvcameng.txt"), repository);
}

SilentListener::SilentListener() {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  // TCPPORT takes 1000 to 32767: a free port is looked for in that range.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Process 1000 starts at port 31000 (7,907,000 modulo 12,000 is 11,000) and tries 31137 next.
    // Results stay within 20000 to 31999, and unsigned wrap-around does no harm.
    unsigned spread = static_cast<unsigned>(getpid()) * 7907u + static_cast<unsigned>(attempt) * 137u;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(20000 + spread % 12000));
    if (bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(socket_, 4) == 0) {
      port_ = ntohs(address.sin_port);
      return;
    }
  }
}

SilentListener::~SilentListener() {
  if (socket_ >= 0) close(socket_);
}

bool SilentListener::waitForConnection(int timeoutMilliseconds) const {
  // A listening socket becomes readable once a connection is pending. It is not accepted here, so
  // the client stays connected without an answer; a timeout or a poll error gives false.
  pollfd descriptor{socket_, POLLIN, 0};
  return poll(&descriptor, 1, timeoutMilliseconds) == 1;
}

}  // namespace admtest
