// The two code-set tables of the session: client bytes to the server's
// EBCDIC and back. Each is a permutation of 0 to 255 and the exact inverse of
// the other. Bytes 0x00 to 0x7F follow EBCDIC code page 1047 except
// 0x1C -> 0x22 and 0x1E -> 0x35; bytes 0x80 to 0xFF follow this system's own
// mapping, which the server shares.
#pragma once

extern const unsigned char asciitoebcdic[256];
extern const unsigned char ebcdictoascii[256];
