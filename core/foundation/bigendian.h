// Big-endian 16-bit and 32-bit numbers at any byte address.
//
// Verbs, dates and other stored records keep their numbers most significant
// byte first, whatever the host's byte order and alignment.
#pragma once

#include <cstdint>

inline void SetTwo(unsigned char *address, uint16_t value) {
  address[0] = static_cast<unsigned char>(value >> 8);
  address[1] = static_cast<unsigned char>(value);
}

inline uint16_t GetTwo(const unsigned char *address) {
  return static_cast<uint16_t>((address[0] << 8) | address[1]);
}

inline void SetFour(unsigned char *address, uint32_t value) {
  address[0] = static_cast<unsigned char>(value >> 24);
  address[1] = static_cast<unsigned char>(value >> 16);
  address[2] = static_cast<unsigned char>(value >> 8);
  address[3] = static_cast<unsigned char>(value);
}

inline uint32_t GetFour(const unsigned char *address) {
  return (static_cast<uint32_t>(address[0]) << 24) | (static_cast<uint32_t>(address[1]) << 16) |
         (static_cast<uint32_t>(address[2]) << 8) | static_cast<uint32_t>(address[3]);
}
