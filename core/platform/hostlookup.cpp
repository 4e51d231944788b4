// Host-name lookup for the TCP/IP method.
#include "hostlookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "psutil.h"

namespace {

// Attempts while the resolver reports a temporary failure.
constexpr int LOOKUP_ATTEMPTS = 3;

int lookUpIPv4(const char *hostName, struct addrinfo **result) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  int status = getaddrinfo(hostName, nullptr, &hints, result);
  for (int attempt = 1; status == EAI_AGAIN && attempt < LOOKUP_ATTEMPTS; attempt++) {
    psSuspendCPU(1);
    status = getaddrinfo(hostName, nullptr, &hints, result);
  }
  return status;
}

}  // namespace

int psTcpGethostbyname(void *context, const char *hostName, void *address) {
  (void)context;
  struct addrinfo *found = nullptr;
  if (lookUpIPv4(hostName, &found) != 0) return -1;
  if (found == nullptr) return -1;
  int rc = -1;
  if (found->ai_family == AF_INET) {
    const struct sockaddr_in *first = reinterpret_cast<const struct sockaddr_in *>(found->ai_addr);
    std::memcpy(address, &first->sin_addr, sizeof first->sin_addr);
    rc = 0;
  }
  freeaddrinfo(found);
  return rc;
}
