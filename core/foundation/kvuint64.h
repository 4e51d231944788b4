// Unsigned 64-bit and 160-bit numbers built from 32-bit words.
//
// Sizes, byte counts and server object identifiers are kvUint64_t values,
// computed only with the operations below, never with a native 64-bit
// integer. The server's restore-order key is a kvUint160_t. Every value is
// passed and returned by value.
#pragma once

#include <cstdint>
#include <type_traits>

// hi x 2^32 + lo; the high word first, in memory and on the wire.
struct kvUint64_t {
  uint32_t hi;
  uint32_t lo;
};
static_assert(sizeof(kvUint64_t) == 8 && std::is_standard_layout_v<kvUint64_t> &&
                  std::is_trivially_copyable_v<kvUint64_t>,
              "kvUint64_t is two 32-bit words");

// Five 32-bit words, the most significant first.
struct kvUint160_t {
  uint32_t words[5];
};
static_assert(sizeof(kvUint160_t) == 20 && std::is_standard_layout_v<kvUint160_t> &&
                  std::is_trivially_copyable_v<kvUint160_t>,
              "kvUint160_t is five 32-bit words");

// The value 0.
extern const kvUint64_t zero64Const;

// Defined here, so that the words are placed without a call.
inline kvUint64_t pkMake64(uint32_t value) { return {0, value}; }
inline kvUint64_t pkSet64(uint32_t hi, uint32_t lo) { return {hi, lo}; }
inline uint32_t pkGet64Hi(kvUint64_t value) { return value.hi; }
inline uint32_t pkGet64Lo(kvUint64_t value) { return value.lo; }

// value + n and value - n, wrapping past 2^64 and below 0.
kvUint64_t Incr64(kvUint64_t value, uint32_t n);
kvUint64_t Decr64(kvUint64_t value, uint32_t n);

// Negative, 0 or positive as a is below, equal to or above b.
int Cmp64(kvUint64_t a, kvUint64_t b);
// a + b and a - b, wrapping past 2^64 and below 0.
kvUint64_t Add64(kvUint64_t a, kvUint64_t b);
kvUint64_t Sub64(kvUint64_t a, kvUint64_t b);

// a x b modulo 2^64 by shift and add. When overflow is not NULL it is set
// to 0, and to 1 when a set bit of b meets an a that has already shifted a
// set bit out of its top. A carry out of the running sum is not flagged.
kvUint64_t Mul64(kvUint64_t a, kvUint64_t b, uint16_t *overflow);

// a / b by shift and subtract, the remainder stored through remainder
// (which must be valid); a or b zero gives quotient 0 and remainder 0.
kvUint64_t Div64(kvUint64_t a, kvUint64_t b, kvUint64_t *remainder);

// value / divisor as a double: q + r / divisor, with q and r the 64-bit
// quotient and remainder; 0.0 when the value or the divisor is 0.
double Div64byU32(kvUint64_t value, uint32_t divisor);

// part x 100 / whole, truncated: 100 when whole is 0, 0 when part is 0;
// when both exceed 0x100000 both lose their low 10 bits first.
uint32_t Percent64(kvUint64_t part, kvUint64_t whole);

// Writes the value as decimal text into buffer (at least 21 bytes) and
// returns buffer; any base other than 10 gives NULL and writes nothing.
char *I64toCh(kvUint64_t value, char *buffer, uint16_t base);

// The value of a digit text in the given base. A digit's value is its code
// distance from '0' whatever the base (so ':' is 10); a character whose
// value is negative or not below the base makes the result 0; an empty text
// gives 0; overflow wraps.
kvUint64_t ChtoI64(const char *text, uint16_t base);

// The 160-bit value of five words, the most significant first.
inline kvUint160_t Set160(uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4) {
  return {{word0, word1, word2, word3, word4}};
}
// {0, 0, 0, 0, value}.
kvUint160_t Make160(uint32_t value);
