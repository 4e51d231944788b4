// Host-name lookup for the TCP/IP method.
#include "hostlookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "psutil.h"

namespace {

// Attempts while the resolver reports a temporary failure.
constexpr int LOOKUP_ATTEMPTS = 3;

// The SOCK_STREAM hint keeps getaddrinfo from listing an address once per socket type. After a 0
// result the caller owns *result and must release it with freeaddrinfo.
int lookUpIPv4(const char *hostName, struct addrinfo **result) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  int status = getaddrinfo(hostName, nullptr, &hints, result);
  // With LOOKUP_ATTEMPTS at 3 there are at most three calls and two pauses; any status other than
  // EAI_AGAIN ends the loop at once.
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
    // sin_addr is already in network order, and a byte copy puts no alignment demand on the
    // caller's buffer.
    std::memcpy(address, &first->sin_addr, sizeof first->sin_addr);
    rc = 0;
  }
  freeaddrinfo(found);
  return rc;
}

int psTcpHostHasAddress(const char *hostName, const char *addressText) {
  struct in_addr wanted;
  if (hostName == nullptr || hostName[0] == '\0' || addressText == nullptr ||
      inet_pton(AF_INET, addressText, &wanted) != 1)
    return 0;
  struct addrinfo *found = nullptr;
  if (lookUpIPv4(hostName, &found) != 0) return 0;
  int matches = 0;
  // Both sides are compared as binary addresses in network order, so the spelling of the host name
  // plays no part. The walk stops at the first match.
  for (const struct addrinfo *entry = found; entry != nullptr && !matches; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    const struct sockaddr_in *address = reinterpret_cast<const struct sockaddr_in *>(entry->ai_addr);
    matches = address->sin_addr.s_addr == wanted.s_addr;
  }
  freeaddrinfo(found);
  return matches;
}
