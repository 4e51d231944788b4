// 64-bit and 160-bit numbers from 32-bit words.
#include "kvuint64.h"

#include <cstring>

// Computes on unsigned numbers held as separate 32-bit words, carrying and borrowing between the
// words by hand. Multiplication, division, percentages and text conversion are built on the
// addition, subtraction, comparison and one-bit shifts here. Values pass by copy and no state is
// kept between calls, so the functions can be called in any order.
const kvUint64_t zero64Const = {0, 0};

namespace {

constexpr uint32_t TOP_BIT = 0x80000000u;

bool isZero(kvUint64_t value) { return value.hi == 0 && value.lo == 0; }

// a < b as unsigned 64-bit values.
bool isBelow(kvUint64_t a, kvUint64_t b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }

// The top bit of lo moves into hi, and the top bit of hi is dropped; Mul64 and Div64 test that bit
// before they shift.
kvUint64_t shiftLeftOne(kvUint64_t value) {
  return {(value.hi << 1) | (value.lo >> 31), value.lo << 1};
}

// Shifts right by 1 to 31 bits.
kvUint64_t shiftRight(kvUint64_t value, unsigned bits) {
  // With bits 0 the inner shift would be by 32, which is undefined for a 32-bit word.
  return {value.hi >> bits, (value.lo >> bits) | (value.hi << (32 - bits))};
}

}  // namespace

kvUint64_t Incr64(kvUint64_t value, uint32_t n) { return Add64(value, pkMake64(n)); }

kvUint64_t Decr64(kvUint64_t value, uint32_t n) { return Sub64(value, pkMake64(n)); }

kvUint64_t Add64(kvUint64_t a, kvUint64_t b) {
  uint32_t lo = a.lo + b.lo;
  // An unsigned sum that wrapped is smaller than either operand: 0xFFFFFFFF + 2 gives lo 1, so 1
  // is carried into hi.
  uint32_t carry = lo < a.lo ? 1 : 0;
  return {a.hi + b.hi + carry, lo};
}

int Cmp64(kvUint64_t a, kvUint64_t b) {
  if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
  return a.lo == b.lo ? 0 : a.lo < b.lo ? -1 : 1;
}

kvUint64_t Sub64(kvUint64_t a, kvUint64_t b) {
  // {1, 0} - {0, 1} borrows 1 from hi and gives {0, 0xFFFFFFFF}.
  uint32_t borrow = a.lo < b.lo ? 1 : 0;
  return {a.hi - b.hi - borrow, a.lo - b.lo};
}

kvUint64_t Mul64(kvUint64_t a, kvUint64_t b, uint16_t *overflow) {
  kvUint64_t product = zero64Const;
  bool lostTopBit = false;
  if (overflow != nullptr) *overflow = 0;
  while (!isZero(b)) {
    if ((b.lo & 1) != 0) {
      if (lostTopBit && overflow != nullptr) *overflow = 1;
      product = Add64(product, a);
    }
    // Recorded before the shift but reported only when a later bit of b uses a: 2^63 x 1 leaves
    // the flag 0, 2^63 x 2 sets it.
    if ((a.hi & TOP_BIT) != 0) lostTopBit = true;
    a = shiftLeftOne(a);
    b = shiftRight(b, 1);
  }
  return product;
}

kvUint64_t Div64(kvUint64_t a, kvUint64_t b, kvUint64_t *remainder) {
  kvUint64_t quotient = zero64Const;
  if (isZero(a) || isZero(b)) {
    *remainder = zero64Const;
    return quotient;
  }
  // Each pass removes the largest fitting multiple: 100 / 7 takes 56, 28 and 14, adding 8 + 4 + 2
  // = 14 and leaving 2.
  while (!isBelow(a, b)) {
    // The largest b x 2^k that still fits below 2^64 and does not exceed a.
    kvUint64_t multiple = b;
    kvUint64_t bit = pkMake64(1);
    // The top bit is tested first because shifting it out would make the doubled multiple look
    // small enough to fit.
    while ((multiple.hi & TOP_BIT) == 0 && !isBelow(a, shiftLeftOne(multiple))) {
      multiple = shiftLeftOne(multiple);
      bit = shiftLeftOne(bit);
    }
    quotient = Add64(quotient, bit);
    a = Sub64(a, multiple);
  }
  *remainder = a;
  return quotient;
}

double Div64byU32(kvUint64_t value, uint32_t divisor) {
  if (isZero(value) || divisor == 0) return 0.0;
  kvUint64_t remainder;
  kvUint64_t quotient = Div64(value, pkMake64(divisor), &remainder);
  double whole = static_cast<double>(quotient.hi) * 4294967296.0 + static_cast<double>(quotient.lo);
  // The remainder is below a 32-bit divisor, so its low word holds all of it.
  return whole + static_cast<double>(remainder.lo) / static_cast<double>(divisor);
}

uint32_t Percent64(kvUint64_t part, kvUint64_t whole) {
  // 1. An empty whole counts as complete; nothing of it as none.
  if (isZero(whole)) return 100;
  if (isZero(part)) return 0;
  // 2. Large values lose their low 10 bits so that part x 100 stays in range.
  const kvUint64_t limit = pkMake64(0x100000);
  // Both must exceed the limit, so the shifted whole is at least 1024 and cannot become a zero
  // divisor.
  if (isBelow(limit, part) && isBelow(limit, whole)) {
    part = shiftRight(part, 10);
    whole = shiftRight(whole, 10);
  }
  // 3. Truncating division.
  kvUint64_t remainder;
  return Div64(Mul64(part, pkMake64(100), nullptr), whole, &remainder).lo;
}

char *I64toCh(kvUint64_t value, char *buffer, uint16_t base) {
  if (base != 10) return nullptr;
  // 2^64 - 1 has 20 decimal digits, so the digits fill the array from its end without running out.
  enum { DIGITS_MAX = 20 };
  char digits[DIGITS_MAX + 1];
  int position = DIGITS_MAX;
  digits[position] = '\0';
  const kvUint64_t ten = pkMake64(10);
  // The body runs once even for 0, which therefore gives "0".
  do {
    kvUint64_t remainder;
    value = Div64(value, ten, &remainder);
    digits[--position] = static_cast<char>('0' + remainder.lo);
  } while (!isZero(value));
  std::memcpy(buffer, digits + position, static_cast<size_t>(DIGITS_MAX + 1 - position));
  return buffer;
}

kvUint64_t ChtoI64(const char *text, uint16_t base) {
  kvUint64_t result = zero64Const;
  kvUint64_t place = pkMake64(1);
  const kvUint64_t baseValue = pkMake64(base);
  for (size_t position = std::strlen(text); position-- > 0;) {
    // The signed cast makes bytes above 127 negative, so they are rejected like other non-digits.
    int digit = static_cast<signed char>(text[position]) - '0';
    if (digit < 0 || digit >= base) return zero64Const;
    // Digits are added from the right: "123" in base 10 sums 3, 2 x 10 and 1 x 100.
    result = Add64(result, Mul64(pkMake64(static_cast<uint32_t>(digit)), place, nullptr));
    place = Mul64(place, baseValue, nullptr);
  }
  return result;
}

kvUint160_t Make160(uint32_t value) { return Set160(0, 0, 0, 0, value); }
