// DES for the stand-in's side of the sign-on exchange and the password
// change, on OpenSSL's implementation so that the client's own DES is
// checked against an independent one.
//
// Chaining is cipher-block chaining from a given initial value over the
// whole 8-byte blocks; a tail of r < 8 bytes is combined (xor) with the
// first r bytes of the encryption of the last ciphertext block (of the
// initial value when there is no whole block). The length never changes.
#pragma once

#include <array>
#include <cstddef>

#include "framing.h"

namespace peer {

using DesBlock = std::array<unsigned char, 8>;

enum class CipherMode { decrypt, encrypt };

void desCipher(CipherMode mode, const DesBlock &key, const DesBlock &initialValue, unsigned char *data,
               size_t length);
Bytes desCipher(CipherMode mode, const DesBlock &key, const DesBlock &initialValue, Bytes data);

// A password's key: the password zero-padded to whole blocks, encrypted under
// the fixed password-key key and chaining value; the last ciphertext block.
// The password must not be empty.
DesBlock passwordKey(const Bytes &password);

DesBlock signOnChainingValue();
// The chaining value of an enciphered administrative command text.
DesBlock adminCommandChainingValue();

// Eight bytes from OpenSSL's random source.
DesBlock randomBlock();

}  // namespace peer
