// CRC-32 step, hashed names and buffer checksums.
#include "checksum.h"

#include "kvtypes.h"

namespace {

// The two nibble tables of the CRC step: lowNibble[i] is i times the
// polynomial, reduced, and highNibble[i] the same for i times 16.
struct NibbleTables {
  uint32_t lowNibble[16];
  uint32_t highNibble[16];
};

constexpr NibbleTables nibbleTables = {
    {0x00000000, 0x04C11DB7, 0x09823B6E, 0x0D4326D9, 0x130476DC, 0x17C56B6B, 0x1A864DB2, 0x1E475005,
     0x2608EDB8, 0x22C9F00F, 0x2F8AD6D6, 0x2B4BCB61, 0x350C9B64, 0x31CD86D3, 0x3C8EA00A, 0x384FBDBD},
    {0x00000000, 0x4C11DB70, 0x9823B6E0, 0xD4326D90, 0x34867077, 0x7897AB07, 0xACA5C697, 0xE0B41DE7,
     0x690CE0EE, 0x251D3B9E, 0xF12F560E, 0xBD3E8D7E, 0x5D8A9099, 0x119B4BE9, 0xC5A92679, 0x89B8FD09},
};

// The high-nibble term of the step: the high nibble is taken as a signed
// value, so for t of 0x80 and above it indexes 16 entries back from the high
// table, which is the low table's entry for the same nibble.
uint32_t highTerm(uint32_t t) {
  uint32_t nibble = t >> 4;
  return t < 0x80 ? nibbleTables.highNibble[nibble] : nibbleTables.lowNibble[nibble];
}

struct ByteTable {
  uint32_t entry[256];
};

// The byte table of the reflected polynomial 0xEDB88320.
constexpr ByteTable makeReflectedTable() {
  ByteTable table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table.entry[i] = crc;
  }
  return table;
}

constexpr ByteTable reflectedTable = makeReflectedTable();

enum { HASHED_NAME_BLOCK = 64, HASHED_NAME_DIGITS = 8 };

}  // namespace

// 1. t = (crc >> 24) XOR byte, 8 bits.
// 2. crc = (crc << 8) XOR low[t AND 15] XOR the high-nibble term.
void utGenerateCRC(uint32_t *crc, unsigned char byte) {
  uint32_t t = ((*crc >> 24) ^ byte) & 0xFF;
  *crc = (*crc << 8) ^ nibbleTables.lowNibble[t & 15] ^ highTerm(t);
}

// 1. The name's first 64 bytes go into a 64-byte block, zero-filled behind it.
// 2. crc = 0xFFFFFFFF; every byte of the block is fed through the CRC step.
// 3. v = crc XOR 0xFFFFFFFF.
// 4. Eight digits, the least significant first, then a terminator.
void utGenerateHashedName(const char *name, char *out) {
  unsigned char block[HASHED_NAME_BLOCK] = {};
  for (int i = 0; i < HASHED_NAME_BLOCK && name[i] != '\0'; ++i) block[i] = static_cast<unsigned char>(name[i]);

  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : block) utGenerateCRC(&crc, byte);

  uint32_t value = crc ^ 0xFFFFFFFFu;

  for (int k = 0; k < HASHED_NAME_DIGITS; ++k) {
    out[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out[HASHED_NAME_DIGITS] = '\0';
}

int CheckSumBuff(const void *data, uint32_t length, uint32_t *result) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  uint32_t crc = 0;
  for (uint32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ reflectedTable.entry[(crc ^ bytes[i]) & 0xFF];
  *result = crc;
  return RC_OK;
}
