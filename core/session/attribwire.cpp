// Attribute blocks: writing the current format from a record, reading every
// accepted format back, and the bounds check that every answer parser uses
// before a received block is looked at.
#include "attribwire.h"

#include <cstddef>
#include <cstring>

#include "bigendian.h"
#include "optclient.h"
#include "options.h"

namespace {

constexpr uint8_t NET_SECOND_BYTE = 6;
constexpr uint8_t LEVEL_DEPENDENT_LAYOUT = 1;  // 77-byte dependent layout
constexpr uint8_t LEVEL_WORD_LAYOUT = 2;       // seven-word dependent layout
// Length up to and including the checksum word at offset 65. The two device words behind it make
// up the full 77 bytes.
constexpr uint32_t DEPENDENT_WITHOUT_DEVICES = 69;

// Bits of byte 18 of the fixed part.
enum : uint8_t {
  NET_FLAG_SERVER_1 = 0x01,  // Attrib flags bit 5, received only
  NET_FLAG_SERVER_2 = 0x02,  // Attrib flags bit 6
  NET_FLAG_SPARSE = 0x04,    // Attrib flags bit 7
  // A shift count, not a mask like its neighbours: wire flags 3 become 0x18 in byte 18.
  NET_WIRE_FLAGS_LOW_SHIFT = 3,  // wire flags bits 0-1 in bits 3-4
  NET_WIRE_FLAG_2 = 0x20,    // wire flags bit 2
};
constexpr uint8_t WIRE_FLAGS_LOW = 0x03;
constexpr uint8_t WIRE_FLAG_2 = 0x04;
// The record bits that byte 18 carries. takeNetFlags replaces exactly these and keeps the others,
// so a flag newly carried in the byte must be added here as well.
constexpr uint8_t ATTRIB_NET_FLAG_BITS = ATTRIB_FLAG_SERVER_1 | ATTRIB_FLAG_SERVER_2 | ATTRIB_FLAG_SPARSE;
constexpr uint8_t WIRE_FLAG_BITS = WIRE_FLAGS_LOW | WIRE_FLAG_2;

bool currentVersion(uint8_t version) { return version == 5 || version == 6; }
bool oldVersion(uint8_t version) { return version == 1 || version == 2; }

// Server flag 1 is left out because it is only ever received. A sparse file with wire flags 5
// gives 0x04 + 0x08 + 0x20 = 0x2C.
uint8_t netFlags(const Attrib *attrib) {
  uint8_t flags = 0;
  if (attrib->flags & ATTRIB_FLAG_SERVER_2) flags |= NET_FLAG_SERVER_2;
  if (attrib->flags & ATTRIB_FLAG_SPARSE) flags |= NET_FLAG_SPARSE;
  flags = static_cast<uint8_t>(flags | ((attrib->wireFlags & WIRE_FLAGS_LOW) << NET_WIRE_FLAGS_LOW_SHIFT));
  if (attrib->wireFlags & WIRE_FLAG_2) flags |= NET_WIRE_FLAG_2;
  return flags;
}

// Replaces the record's flag bits that byte 18 carries.
void takeNetFlags(Attrib *attrib, uint8_t net) {
  uint8_t flags = static_cast<uint8_t>(attrib->flags & ~ATTRIB_NET_FLAG_BITS);
  if (net & NET_FLAG_SERVER_1) flags |= ATTRIB_FLAG_SERVER_1;
  if (net & NET_FLAG_SERVER_2) flags |= ATTRIB_FLAG_SERVER_2;
  if (net & NET_FLAG_SPARSE) flags |= ATTRIB_FLAG_SPARSE;
  attrib->flags = flags;
  uint8_t wire = static_cast<uint8_t>(attrib->wireFlags & ~WIRE_FLAG_BITS);
  // The mask is needed after the shift: 0x2C >> 3 is 5, whose upper bit is really NET_WIRE_FLAG_2.
  // The mask leaves 1, and the next test adds the 4 back.
  wire = static_cast<uint8_t>(wire | ((net >> NET_WIRE_FLAGS_LOW_SHIFT) & WIRE_FLAGS_LOW));
  if (net & NET_WIRE_FLAG_2) wire |= WIRE_FLAG_2;
  attrib->wireFlags = wire;
}

// Clears from dependentLevel to the end of the record, so the order of the fields in Attrib
// matters: whatever stands behind dependentLevel is wiped, and what must survive has to stand
// before it.
void clearDependentArea(Attrib *attrib) {
  unsigned char *start = &attrib->dependentLevel;
  std::memset(start, 0, sizeof *attrib - offsetof(Attrib, dependentLevel));
}

// The seven words that every dependent layout begins with.
void takeWords(Attrib *attrib, const unsigned char *words) {
  attrib->inode = GetFour(words);
  attrib->mode = GetFour(words + 4);
  attrib->owner = GetFour(words + 8);
  attrib->group = GetFour(words + 12);
  attrib->modificationTime = GetFour(words + 16);
  attrib->changeTime = GetFour(words + 20);
  attrib->aclSize = GetFour(words + 24);
}

// Whole kilobytes that hold size bytes, rounded up.
kvUint64_t kilobytesFor(kvUint64_t size) {
  uint64_t bytes = (static_cast<uint64_t>(size.hi) << 32) | size.lo;
  uint64_t kilobytes = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  return pkSet64(static_cast<uint32_t>(kilobytes >> 32), static_cast<uint32_t>(kilobytes));
}

// The version must be tested too: in the old format byte 7 belongs to the file size, so it can be
// 1 by chance.
bool dependentLayout(const unsigned char *block) {
  return currentVersion(block[0]) && block[7] == LEVEL_DEPENDENT_LAYOUT;
}

}  // namespace

// Writes the fixed part only. Readers look for the dependent part at the offset in byte 2, so the
// caller must put the output of transCliAttribDep directly behind these ATTRIB_NET_FIXED_SIZE
// bytes. The clearing makes bytes without a field go out as 0.
void AttribToNet(unsigned char *block, const Attrib *attrib) {
  std::memset(block, 0, ATTRIB_NET_FIXED_SIZE);
  block[0] = ATTRIB_NET_VERSION;
  block[1] = NET_SECOND_BYTE;
  block[2] = ATTRIB_NET_FIXED_SIZE;
  SetTwo(block + 3, ATTRIB_NET_DEPENDENT_SIZE);
  block[5] = attrib->platformCode;
  block[6] = attrib->fileSystemKind;
  block[7] = attrib->attribLevel;
  SetFour(block + 8, attrib->size.hi);
  SetFour(block + 12, attrib->size.lo);
  SetTwo(block + 16, attrib->type);
  block[18] = netFlags(attrib);
}

int AttribDepToNetDep(unsigned char *out, const Attrib *attrib) { return transCliAttribDep(out, attrib); }

// The level takes one byte, so all words behind it lie at odd offsets and are stored bytewise. The
// offsets must match those in transSrvAttribDep.
int transCliAttribDep(unsigned char *out, const Attrib *attrib) {
  out[0] = attrib->dependentLevel;
  SetFour(out + 1, attrib->inode);
  SetFour(out + 5, attrib->mode);
  SetFour(out + 9, attrib->owner);
  SetFour(out + 13, attrib->group);
  SetFour(out + 17, attrib->modificationTime);
  SetFour(out + 21, attrib->changeTime);
  SetFour(out + 25, attrib->aclSize);
  SetFour(out + 29, attrib->accessTime);
  // Only the low word travels; the reader sets the high word to 0.
  SetFour(out + 33, attrib->allocatedSize.lo);
  std::memcpy(out + 37, attrib->reservedArea, ATTRIB_RESERVED_AREA_SIZE);
  SetFour(out + 65, attrib->aclChecksum);
  SetFour(out + 69, attrib->deviceMajor);
  SetFour(out + 73, attrib->deviceMinor);
  return ATTRIB_NET_DEPENDENT_SIZE;
}

int NetToAttrib(Attrib *attrib, const unsigned char *block) {
  // 1. The program kind decides whether the word layout of the current
  //    format is read.
  cliType_t kind = ctCLBackup;
  int rc = optGetClientType(optGetThreadOptionObjectP(), &kind);
  // The record is still untouched when the program kind cannot be found.
  if (rc != 0) return rc;
  return NetToAttribOfKind(attrib, block, kind);
}

// Trusts the offsets and lengths inside the block, as it is not told how many bytes were received.
// cuCheckNetAttrib must have accepted the block first.
int NetToAttribOfKind(Attrib *attrib, const unsigned char *block, cliType_t kind) {
  const unsigned char *dependent = nullptr;
  uint32_t length = 0;
  uint8_t version = block[0];
  // Only the version byte is known to be there before the format is known.
  bool current = currentVersion(version) && (block[7] == LEVEL_DEPENDENT_LAYOUT ||
                                             (block[7] == LEVEL_WORD_LAYOUT && kind != ctGUIBackup));
  // A version 5 or 6 block that fails the layout test is not an old one either, so it falls
  // through to step 4. This happens to the word layout under ctGUIBackup and to any level other
  // than 1 and 2.
  if (current) {
    // 2. Current format.
    attrib->platformCode = block[5];
    attrib->fileSystemKind = block[6];
    attrib->attribLevel = block[7];
    attrib->size = pkSet64(GetFour(block + 8), GetFour(block + 12));
    attrib->type = GetTwo(block + 16);
    takeNetFlags(attrib, block[18]);
    // Located through the block's own length byte, so a fixed part longer than the one written
    // here is skipped correctly.
    dependent = block + block[2];
    length = GetTwo(block + 3);
  } else if (oldVersion(version)) {
    // 3. Old format.
    attrib->flags = static_cast<uint8_t>(attrib->flags | ATTRIB_FLAG_OLDER_FORMAT);
    attrib->platformCode = block[2];
    attrib->fileSystemKind = block[3];
    // Set in the record only. transSrvAttribDep looks at the block instead, and so still reads an
    // old block as plain words.
    attrib->attribLevel = LEVEL_DEPENDENT_LAYOUT;
    attrib->size = pkSet64(0, GetFour(block + 4));
    attrib->type = GetTwo(block + 8);
    // The old format has no flag byte; the 0 removes server, sparse and wire flags left in the
    // record from earlier use.
    takeNetFlags(attrib, 0);
    dependent = block + ATTRIB_NET_OLD_FIXED_SIZE;
    length = block[1];
  } else {
    // 4. A format this client does not read.
    return RC_ATTRIB_UNKNOWN_VERSION;
  }
  // 5. Only a client of the writer's platform reads the dependent part.
  if (attrib->platformCode == ATTRIB_PLATFORM_CODE) return transSrvAttribDep(block, attrib, dependent, length);
  // The code this call returns is not passed on: a block from another platform succeeds with its
  // common fields filled and its dependent fields 0.
  psCrossClientCnvtAttribs(attrib);
  return RC_OK;
}

int NetDepToAttribDep(const unsigned char *block, Attrib *attrib, const unsigned char *dependent,
                      uint32_t length) {
  return transSrvAttribDep(block, attrib, dependent, length);
}

// Each length test comes before the first store, so a refused dependent part changes nothing in
// the record here, though NetToAttribOfKind has already filled the common fields.
int transSrvAttribDep(const unsigned char *block, Attrib *attrib, const unsigned char *dependent,
                      uint32_t length) {
  if (dependentLayout(block)) {
    if (length < 1) return RC_ATTRIB_UNKNOWN_VERSION;
    bool devices = dependent[0] > 1;
    // Level 1 is content with 69 bytes, while level 2 needs all 77, so 70 bytes at level 2 are
    // refused. Bytes beyond the needed length are ignored.
    if (length < (devices ? uint32_t{ATTRIB_NET_DEPENDENT_SIZE} : DEPENDENT_WITHOUT_DEVICES))
      return RC_ATTRIB_UNKNOWN_VERSION;
    if (devices) {
      attrib->deviceMajor = GetFour(dependent + 69);
      attrib->deviceMinor = GetFour(dependent + 73);
    }
    attrib->dependentLevel = dependent[0];
    takeWords(attrib, dependent + 1);
    attrib->accessTime = GetFour(dependent + 29);
    attrib->allocatedSize = pkSet64(0, GetFour(dependent + 33));
    std::memcpy(attrib->reservedArea, dependent + 37, ATTRIB_RESERVED_AREA_SIZE);
    attrib->aclChecksum = GetFour(dependent + 65);
    return RC_OK;
  }
  // Here come the old versions and the word layout of the current one. There is no level byte, so
  // the words start at offset 0.
  if (length < ATTRIB_NET_WORDS_SIZE) return RC_ATTRIB_UNKNOWN_VERSION;
  attrib->flags = static_cast<uint8_t>(attrib->flags | ATTRIB_FLAG_OLDER_FORMAT);
  // The word layout has no access time, checksum or device numbers; clearing keeps older values
  // from passing as received ones. It must come before the stores below.
  clearDependentArea(attrib);
  attrib->dependentLevel = ATTRIB_DEPENDENT_LEVEL;
  takeWords(attrib, dependent);
  // This layout does not send the allocated size, so it is derived from the file size, which must
  // already be in the record: 5000 bytes give 5.
  attrib->allocatedSize = kilobytesFor(attrib->size);
  return RC_OK;
}

int psCrossClientCnvtAttribs(Attrib *attrib) {
  clearDependentArea(attrib);
  return RC_OTHER_CLIENT_PLATFORM;
}

// Reads in steps, each covered by the test before it: the version byte, then the fixed part, then
// the place of the dependent part. A dependent length of 0 passes here and is left to
// transSrvAttribDep.
int cuCheckNetAttrib(const unsigned char *block, uint32_t blockLength) {
  if (blockLength < 1) return RC_PROTOCOL_ERROR;
  uint32_t fixedSize = 0;
  uint32_t dependentStart = 0;
  uint32_t dependentLength = 0;
  if (currentVersion(block[0])) {
    fixedSize = ATTRIB_NET_FIXED_SIZE;
    if (blockLength < fixedSize) return RC_PROTOCOL_ERROR;
    dependentStart = block[2];
    dependentLength = GetTwo(block + 3);
  } else if (oldVersion(block[0])) {
    fixedSize = ATTRIB_NET_OLD_FIXED_SIZE;
    if (blockLength < fixedSize) return RC_PROTOCOL_ERROR;
    dependentStart = ATTRIB_NET_OLD_FIXED_SIZE;
    dependentLength = block[1];
  } else {
    // Nothing beyond the version byte is read of an unknown format;
    // NetToAttrib refuses it with 122.
    return RC_OK;
  }
  // The first test keeps the unsigned subtraction in the second from wrapping. In a block of 100
  // bytes with the start at 40, a length of 60 passes and 61 fails.
  if (dependentStart > blockLength || dependentLength > blockLength - dependentStart) return RC_PROTOCOL_ERROR;
  return RC_OK;
}

int cuLocateNetAttrib(const unsigned char *verb, uint32_t verbLength, uint32_t areaStart, uint32_t pairOffset,
                      const unsigned char **block, uint32_t *blockLength) {
  // Ensures that the pair lies in the fixed part and that verbLength - areaStart below cannot
  // wrap.
  if (verbLength < areaStart || pairOffset + 4 > areaStart) return RC_PROTOCOL_ERROR;
  uint32_t offset = GetTwo(verb + pairOffset);
  uint32_t length = GetTwo(verb + pairOffset + 2);
  // Offsets count from areaStart: with the area at 20, offset 10 and length 30 need a verb of at
  // least 60 bytes. Both values have 16 bits, so their sum cannot overflow.
  if (offset + length > verbLength - areaStart) return RC_PROTOCOL_ERROR;
  const unsigned char *field = verb + areaStart + offset;
  // An empty pair passes the bounds test but is refused here, since a block needs at least its
  // version byte. The outputs are set only after this check.
  int rc = cuCheckNetAttrib(field, length);
  if (rc != RC_OK) return rc;
  *block = field;
  *blockLength = length;
  return RC_OK;
}
