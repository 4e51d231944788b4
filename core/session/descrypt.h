// The traditional DES-based password hash of crypt(3), on our own DES core.
//
// The system's crypt refuses salts outside "./0-9A-Za-z", but the password
// file's key derivation hands it any two printable characters (the first two
// of a number printed with "%8d", so spaces and digits among them). This one
// takes every salt character and maps it to its 6-bit value with the
// historic rule:
//   c > 'Z': c -= 6;  then  c > '9': c -= 7;  then  value = (c - '.') mod 64
// with c the character as an unsigned byte. For the alphabet this gives the
// usual values ('.' 0, '/' 1, '0'-'9' 2-11, 'A'-'Z' 12-37, 'a'-'z' 38-63);
// for other characters the same arithmetic taken modulo 64, so ' ' counts
// as 'm' (50), '%' as 'r' (55), '-' as 'z' (63), ':' as '3' (5) and '@' as
// '9' (11). The result for a salt outside the alphabet is therefore the hash
// under the mapped salt, with the salt's own two characters in front.
#pragma once

enum { DES_CRYPT_SIZE = 14 };  // 2 salt characters, 11 hash characters, NUL

// Hashes the first 8 characters of key (7 bits each) under the first two
// characters of salt into out: the two salt characters followed by 11
// characters of "./0-9A-Za-z" and a NUL. Returns 0, or 109 when the salt has
// fewer than two characters (out is then an empty text).
int desTraditionalCrypt(const char *key, const char *salt, char out[DES_CRYPT_SIZE]);
