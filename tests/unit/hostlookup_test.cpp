/*
 * Checks two uses of name lookup: fetching a host's IPv4 bytes, and asking whether a given address
 * belongs to a host. A failed lookup gives -1 in the first and 0 in the second.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "hostlookup.h"

namespace {

TEST(HostLookup, GivesTheFirstIPv4AddressInNetworkOrder) {
  for (const char *name : {"localhost", "127.0.0.1", "10.1.2.3"}) {
    SCOPED_TRACE(name);
    struct in_addr expected;
    ASSERT_EQ(inet_pton(AF_INET, std::strcmp(name, "localhost") == 0 ? "127.0.0.1" : name, &expected), 1);
    // The filler 0xEE occurs in none of the expected addresses, so a call that returns 0 without
    // writing still fails the comparison.
    unsigned char address[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(psTcpGethostbyname(nullptr, name, address), 0);
    EXPECT_EQ(std::memcmp(address, &expected, sizeof address), 0);
  }
}

TEST(HostLookup, UnknownNameGivesMinusOneAndLeavesTheOutput) {
  // "::1" is a valid IPv6 literal, but with no IPv4 form it counts as unknown here.
  for (const char *name : {"no-such-host.invalid", "", "::1"}) {
    SCOPED_TRACE(name);
    unsigned char address[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(psTcpGethostbyname(nullptr, name, address), -1);
    const unsigned char untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(address, untouched, sizeof address), 0);
  }
}

TEST(HostLookup, TellsWhetherAnAddressIsOneOfTheHosts) {
  struct Case {
    const char *host;
    const char *address;
    int expected;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", 1}, {"localhost", "127.0.0.1", 1},          {"127.0.0.1", "127.0.0.2", 0},
      {"", "127.0.0.1", 0},          {"127.0.0.1", "", 0},                   {"127.0.0.1", "not an address", 0},
      {"127.0.0.1", nullptr, 0},     {"no-such-host.invalid", "127.0.0.1", 0},
  };
  for (const Case &c : cases) {
    // A std::string cannot be built from a null pointer, so the null address is spelled out.
    SCOPED_TRACE(std::string(c.host) + " / " + (c.address != nullptr ? c.address : "NULL"));
    EXPECT_EQ(psTcpHostHasAddress(c.host, c.address), c.expected);
  }
}

}  // namespace
