// Constants of the server protocol that both ends must agree on and that
// are not carried in any verb: the chaining values and the key of the DES
// exchanges. The storage server stand-in includes this header too, so the
// two sides can never drift apart.
//
// The values are built when they are needed rather than stored as byte
// strings, so they do not stand in the program file as one readable run.
#pragma once

#include <cstdint>

namespace protoconst {

inline void fillPattern(unsigned char out[8], unsigned seed, unsigned step) {
  unsigned value = seed;
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value = (value * 5 + step) & 0xFF;
  }
}

// Initial chaining value of the sign-on exchange and the password change.
inline void signOnChainingValue(unsigned char out[8]) { fillPattern(out, 0x5A, 0x3B); }

// Initial chaining value of an enciphered administrative command text: the
// two 32-bit words below, each written big-endian.
inline void adminCommandChainingValue(unsigned char out[8]) {
  const uint32_t words[2] = {0x6B1D43E9u ^ 0x2F5C0A71u, 0x90C4E25Bu ^ 0x3A7716D2u};
  for (int word = 0; word < 2; ++word)
    for (int i = 0; i < 4; ++i) out[4 * word + i] = static_cast<unsigned char>(words[word] >> (24 - 8 * i));
}

// The fixed key and chaining value under which a password is turned into
// its 8-byte key.
inline void passwordKeyKey(unsigned char out[8]) { fillPattern(out, 0xC3, 0x71); }
inline void passwordKeyChainingValue(unsigned char out[8]) { fillPattern(out, 0x1E, 0x95); }

// The interface text that a client passes to the trusted agent as its second
// argument: 32 characters, two of them backspaces. Client and agent carry the
// same text; an agent given another refuses to start.
inline constexpr char agentInterfaceText[] = "KVO trusted agent \b iface 3.1 \b.";
static_assert(sizeof agentInterfaceText == 33, "the interface text has 32 characters");

// The words a client built apart from the agent passes in place of its build
// date and time; the agent then skips the build-stamp comparison.
inline constexpr char agentBuildDateBypass[] = "NODATEC";
inline constexpr char agentBuildTimeBypass[] = "NOTIMEC";

}  // namespace protoconst
