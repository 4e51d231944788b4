// Attribute blocks on the wire: the bytes written for a record, what each
// accepted format reads back, and the bounds check that answer parsers share.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "attribwire.h"
#include "bigendian.h"
#include "optclient.h"
#include "options.h"

namespace {

using Bytes = std::vector<unsigned char>;

// NetToAttrib looks at the global optionObjectP to learn the client kind, so each test starts with
// a new option object installed there.
class AttribWire : public ::testing::Test {
 protected:
  void SetUp() override {
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
    optionObjectP = obj_;
  }
  void TearDown() override { delete_optionObject(obj_); }

  // Changes the object optionObjectP already points to, so the next NetToAttrib call sees the new
  // kind without further setup.
  void setKind(cliType_t kind) { ASSERT_EQ(optSetClientType(obj_, kind), 0); }

  optionObject *obj_ = nullptr;
};

// A sparse file of 5 000 000 000 bytes as this client reads it.
Attrib sparseFile() {
  // Value initialisation zeroes whatever is not assigned below, such as wireFlags and
  // reservedArea; the block test counts on those zeros.
  Attrib attrib{};
  attrib.platformCode = ATTRIB_PLATFORM_CODE;
  attrib.fileSystemKind = 3;
  attrib.attribLevel = ATTRIB_LEVEL;
  // High word 1 is 4 294 967 296 and 0x2A05F200 is 705 032 704, together 5 000 000 000. A size
  // above 32 bits shows a lost high word.
  attrib.size = pkSet64(1, 0x2A05F200);
  attrib.type = 0x0249;
  attrib.flags = ATTRIB_FLAG_SPARSE;
  attrib.dependentLevel = ATTRIB_DEPENDENT_LEVEL;
  attrib.inode = 0x01020304;
  attrib.mode = 0100640;
  attrib.owner = 1001;
  attrib.group = 100;
  attrib.modificationTime = 1700000000;
  attrib.changeTime = 1700000100;
  attrib.aclSize = 12;
  attrib.accessTime = 1700000200;
  attrib.allocatedSize = pkSet64(0, 4096);
  attrib.aclChecksum = 0xCAFEF00D;
  attrib.deviceMajor = 259;
  // 70000 does not fit in 16 bits, so a device number cut to two bytes would be noticed.
  attrib.deviceMinor = 70000;
  return attrib;
}

// Builds a whole block from its two separately written halves, the 20-byte fixed part and the
// 77-byte dependent part behind it. The 0xEE fill makes a byte that neither writer sets stand out
// where zero is expected.
Bytes blockOf(const Attrib &attrib) {
  Bytes block(ATTRIB_NET_SIZE, 0xEE);
  AttribToNet(block.data(), &attrib);
  EXPECT_EQ(AttribDepToNetDep(block.data() + ATTRIB_NET_FIXED_SIZE, &attrib), ATTRIB_NET_DEPENDENT_SIZE);
  return block;
}

// A received record starts as garbage, so every field read is seen to be set.
Attrib garbage() {
  Attrib attrib;
  std::memset(&attrib, 0x5A, sizeof attrib);
  return attrib;
}

TEST_F(AttribWire, SparseFileBlock) {
  Bytes block = blockOf(sparseFile());
  ASSERT_EQ(block.size(), 97u);
  // Byte 0 is the format version 6. Byte 2 gives the start of the dependent part, 0x14 = 20, and
  // bytes 3 and 4 its length, 0x004D = 77. Platform 12, file system kind 3 and attribute level 1
  // follow.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 8), (Bytes{0x06, 0x06, 0x14, 0x00, 0x4D, 0x0C, 0x03, 0x01}));
  EXPECT_EQ(Bytes(block.begin() + 8, block.begin() + 16), (Bytes{0x00, 0x00, 0x00, 0x01, 0x2A, 0x05, 0xF2, 0x00}));
  EXPECT_EQ(GetTwo(block.data() + 16), 0x0249);
  EXPECT_EQ(block[18], 0x04);
  EXPECT_EQ(block[19], 0x00);
  // Offsets from here on count from the dependent part. It opens with its one-byte level, so the
  // four-byte words behind it start at 1, 5, 9 and so on.
  const unsigned char *dependent = block.data() + 20;
  EXPECT_EQ(dependent[0], 2);
  EXPECT_EQ(GetFour(dependent + 1), 0x01020304u);
  EXPECT_EQ(GetFour(dependent + 17), 1700000000u);
  // The allocated size has one 32-bit word on the wire, which is why its high word is lost in a
  // round trip.
  EXPECT_EQ(GetFour(dependent + 33), 4096u);
  EXPECT_EQ(Bytes(dependent + 37, dependent + 65), Bytes(28, 0));
  EXPECT_EQ(GetFour(dependent + 65), 0xCAFEF00Du);
  EXPECT_EQ(GetFour(dependent + 69), 259u);
  EXPECT_EQ(GetFour(dependent + 73), 70000u);
}

// Sending and receiving keeps every field the block carries; flags bit 5 is
// not sent, and the allocated size's high word comes back 0.
TEST_F(AttribWire, RoundTripKeepsAllButFlagsBit5) {
  Attrib sent = sparseFile();
  sent.flags = ATTRIB_FLAG_SPARSE | ATTRIB_FLAG_SERVER_1 | ATTRIB_FLAG_SERVER_2;
  sent.wireFlags = 0x07;
  sent.allocatedSize = pkSet64(7, 4096);
  // Different values starting at 1 reveal a shifted or partly copied area, which a constant fill
  // would hide.
  for (int i = 0; i < ATTRIB_RESERVED_AREA_SIZE; ++i) sent.reservedArea[i] = static_cast<uint8_t>(i + 1);
  Bytes block = blockOf(sent);
  // The record's flags and wire flags share this byte: 0x02 for SERVER_2, 0x04 for SPARSE and 0x07
  // shifted left by three, 0x38, make 0x3E. SERVER_1 would have added 0x01.
  EXPECT_EQ(block[18], 0x3E);
  Attrib received = garbage();
  // Both flag fields are cleared by hand because NetToAttrib merges its bits into them; leftovers
  // of the 0x5A fill would otherwise upset the exact comparisons below.
  received.flags = 0;
  received.wireFlags = 0;
  ASSERT_EQ(NetToAttrib(&received, block.data()), 0);
  EXPECT_EQ(received.platformCode, 12);
  EXPECT_EQ(received.fileSystemKind, 3);
  EXPECT_EQ(received.attribLevel, 1);
  EXPECT_EQ(received.size.hi, 1u);
  EXPECT_EQ(received.size.lo, 0x2A05F200u);
  EXPECT_EQ(received.type, 0x0249);
  EXPECT_EQ(received.flags, ATTRIB_FLAG_SPARSE | ATTRIB_FLAG_SERVER_2);
  EXPECT_EQ(received.wireFlags, 0x07);
  EXPECT_EQ(received.dependentLevel, 2);
  EXPECT_EQ(received.inode, sent.inode);
  EXPECT_EQ(received.mode, sent.mode);
  EXPECT_EQ(received.owner, sent.owner);
  EXPECT_EQ(received.group, sent.group);
  EXPECT_EQ(received.modificationTime, sent.modificationTime);
  EXPECT_EQ(received.changeTime, sent.changeTime);
  EXPECT_EQ(received.accessTime, sent.accessTime);
  EXPECT_EQ(received.aclSize, sent.aclSize);
  EXPECT_EQ(received.aclChecksum, sent.aclChecksum);
  EXPECT_EQ(received.deviceMajor, sent.deviceMajor);
  EXPECT_EQ(received.deviceMinor, sent.deviceMinor);
  EXPECT_EQ(received.allocatedSize.hi, 0u);
  EXPECT_EQ(received.allocatedSize.lo, 4096u);
  EXPECT_EQ(std::memcmp(received.reservedArea, sent.reservedArea, ATTRIB_RESERVED_AREA_SIZE), 0);
}

// Byte 18 carries flags bits 5-7 and wire-flags bits 0-2; receiving replaces
// exactly those bits of the record.
TEST_F(AttribWire, FlagBitsOfByte18) {
  struct Case {
    uint8_t net;
    uint8_t flags;
    uint8_t wireFlags;
  } cases[] = {
      {0x01, ATTRIB_FLAG_SERVER_1, 0}, {0x02, ATTRIB_FLAG_SERVER_2, 0}, {0x04, ATTRIB_FLAG_SPARSE, 0},
      {0x08, 0, 0x01},                 {0x10, 0, 0x02},                 {0x20, 0, 0x04},
      {0x00, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.net));
    Bytes block = blockOf(sparseFile());
    block[18] = c.net;
    Attrib received = garbage();
    // All three received flag bits start set, so a clear bit in the block must clear them. For net
    // 0x08 the wire flags go from 0xFF to 0xF9: bits 0-2 become 001 and the upper five stay.
    received.flags = 0xE0 | ATTRIB_FLAG_OLDER_FORMAT | 0x01;
    received.wireFlags = 0xFF;
    ASSERT_EQ(NetToAttrib(&received, block.data()), 0);
    EXPECT_EQ(received.flags, c.flags | ATTRIB_FLAG_OLDER_FORMAT | 0x01) << "other bits stay";
    EXPECT_EQ(received.wireFlags, c.wireFlags | 0xF8);
  }
}

TEST_F(AttribWire, AnotherPlatformsDependentPartIsZeroed) {
  Bytes block = blockOf(sparseFile());
  // Byte 5 is the platform code. With 7 in place of this client's 12 the fixed part is still
  // decoded, but the dependent part is not interpreted.
  block[5] = 7;
  Attrib received = garbage();
  received.flags = 0;
  ASSERT_EQ(NetToAttrib(&received, block.data()), 0);
  EXPECT_EQ(received.platformCode, 7);
  EXPECT_EQ(received.size.hi, 1u);
  EXPECT_EQ(received.size.lo, 0x2A05F200u);
  EXPECT_EQ(received.type, 0x0249);
  EXPECT_EQ(received.flags, ATTRIB_FLAG_SPARSE);
  EXPECT_EQ(received.dependentLevel, 0);
  EXPECT_EQ(received.inode, 0u);
  EXPECT_EQ(received.modificationTime, 0u);
  EXPECT_EQ(received.deviceMinor, 0u);
  EXPECT_EQ(received.allocatedSize.lo, 0u);
}

// An old block: version, dependent length, platform, kind, 32-bit size,
// type bits, then the seven words.
Bytes oldBlock(uint8_t version, uint32_t size, uint8_t dependentLength = 28) {
  // The old fixed part is 10 bytes long, and its dependent length fits in the single byte 1.
  Bytes block(10 + dependentLength, 0);
  block[0] = version;
  block[1] = dependentLength;
  block[2] = 12;
  block[3] = 4;
  SetFour(block.data() + 4, size);
  SetTwo(block.data() + 8, 0x0249);
  // Words that would not fit whole are left out, so a short block can be built without writing
  // past its end. A length of 27 gives 37 bytes and six words, since the seventh would end at 38.
  for (uint32_t word = 0; word < 7 && 10 + 4 * word + 4 <= block.size(); ++word)
    SetFour(block.data() + 10 + 4 * word, 100 + word);
  return block;
}

TEST_F(AttribWire, OldFormatBlock) {
  Bytes block = oldBlock(2, 2049);
  Attrib received = garbage();
  // The old format has no flag byte, so these stale bits must be cleared and not kept; the result
  // is exactly the older-format flag.
  received.flags = 0xE0;
  ASSERT_EQ(NetToAttrib(&received, block.data()), 0);
  EXPECT_EQ(received.flags, ATTRIB_FLAG_OLDER_FORMAT);
  EXPECT_EQ(received.platformCode, 12);
  EXPECT_EQ(received.fileSystemKind, 4);
  EXPECT_EQ(received.attribLevel, 1);
  EXPECT_EQ(received.size.hi, 0u);
  EXPECT_EQ(received.size.lo, 2049u);
  EXPECT_EQ(received.allocatedSize.hi, 0u);
  // Old blocks carry no allocated size, so it is worked out from the file size in units of 1024
  // bytes, rounded up: 2049 gives 3.
  EXPECT_EQ(received.allocatedSize.lo, 3u);
  EXPECT_EQ(received.dependentLevel, 2);
  // The words were numbered from 100 in wire order, so 100 is the first and 106 the seventh.
  EXPECT_EQ(received.inode, 100u);
  EXPECT_EQ(received.aclSize, 106u);
  // Fields the old layout lacks must come back as zero, not as the garbage the record held before.
  EXPECT_EQ(received.accessTime, 0u);
  EXPECT_EQ(received.deviceMajor, 0u);
}

// Version 6 with the word layout (attribute level 2): the command-line
// client reads it, the graphical backup client does not.
TEST_F(AttribWire, WordLayoutOfTheCurrentFormatByClientKind) {
  Bytes block = blockOf(sparseFile());
  block[7] = 2;
  // The declared length shrinks to seven words of four bytes, as in an old block, although the
  // version byte still says 6.
  SetTwo(block.data() + 3, 28);
  Attrib received = garbage();
  received.flags = 0;
  ASSERT_EQ(NetToAttrib(&received, block.data()), 0);
  EXPECT_EQ(received.attribLevel, 2);
  EXPECT_EQ(received.flags & ATTRIB_FLAG_OLDER_FORMAT, ATTRIB_FLAG_OLDER_FORMAT);
  EXPECT_EQ(received.dependentLevel, 2);
  EXPECT_EQ(received.allocatedSize.hi, 0u);
  EXPECT_EQ(received.allocatedSize.lo, 4882813u);  // 5 000 000 000 / 1024, rounded up
  // The block is unchanged, so the different result comes from the client kind alone.
  setKind(ctGUIBackup);
  EXPECT_EQ(NetToAttrib(&received, block.data()), RC_ATTRIB_UNKNOWN_VERSION);
}

TEST_F(AttribWire, UnknownFormatsGive122) {
  for (uint8_t version : {0, 3, 4, 7, 255}) {
    SCOPED_TRACE(static_cast<int>(version));
    Bytes block = blockOf(sparseFile());
    block[0] = version;
    Attrib received = garbage();
    EXPECT_EQ(NetToAttrib(&received, block.data()), RC_ATTRIB_UNKNOWN_VERSION);
  }
  Bytes block = blockOf(sparseFile());
  // A known version is not enough: byte 7, the attribute level, must be known as well, and 3 is
  // refused with the same code.
  block[7] = 3;
  Attrib received = garbage();
  EXPECT_EQ(NetToAttrib(&received, block.data()), RC_ATTRIB_UNKNOWN_VERSION);
  // The bounds check passes a field of one byte of an unknown version;
  // nothing past that byte is read.
  Bytes versionOnly{7};
  EXPECT_EQ(cuCheckNetAttrib(versionOnly.data(), 1), 0);
  EXPECT_EQ(NetToAttrib(&received, versionOnly.data()), RC_ATTRIB_UNKNOWN_VERSION);
}

// A dependent part shorter than the layout it is read with is not read
// past its end: 122, the dependent area untouched.
TEST_F(AttribWire, DependentPartShorterThanItsLayoutGives122) {
  // The dependent level selects the layout and with it the least length. Level 2 needs 77 bytes,
  // level 1 needs 69; the eight bytes between are the two device numbers at offsets 69 and 73.
  struct Case {
    const char *what;
    uint16_t length;
    uint8_t level;
    int expected;
  } cases[] = {
      {"devices, one byte short", 76, 2, RC_ATTRIB_UNKNOWN_VERSION},
      {"devices, whole", 77, 2, 0},
      {"no devices, 69 bytes", 69, 1, 0},
      {"no devices, one byte short", 68, 1, RC_ATTRIB_UNKNOWN_VERSION},
      {"empty", 0, 2, RC_ATTRIB_UNKNOWN_VERSION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes block = blockOf(sparseFile());
    SetTwo(block.data() + 3, c.length);
    // The level goes in before the block is cut, because with length 0 the block ends at byte 20
    // and this byte no longer exists.
    block[20] = c.level;
    block.resize(20 + c.length);
    Attrib received = garbage();
    EXPECT_EQ(NetToAttrib(&received, block.data()), c.expected);
    if (c.expected != 0) {
      // This is the 0x5A fill of garbage() read as a word, showing that the length is checked
      // before the dependent area is written.
      EXPECT_EQ(received.inode, 0x5A5A5A5Au);
    }
  }
  // 27 bytes are one short of the seven words of the old layout, so the rule holds for old blocks
  // too.
  Bytes old = oldBlock(1, 10, 27);
  Attrib received = garbage();
  EXPECT_EQ(NetToAttrib(&received, old.data()), RC_ATTRIB_UNKNOWN_VERSION);
}

TEST_F(AttribWire, WithoutAnOptionObjectItsErrorIsReturned) {
  Bytes block = blockOf(sparseFile());
  // The fixture keeps its own pointer in obj_, so TearDown still frees the object after the global
  // is cleared.
  optionObjectP = nullptr;
  Attrib received = garbage();
  EXPECT_EQ(NetToAttrib(&received, block.data()), RC_BAD_PARAMETER);
}

TEST_F(AttribWire, CrossClientConversionZeroesTheDependentArea) {
  Attrib attrib = sparseFile();
  // The return code reports the foreign platform although the conversion has been done, so callers
  // must not take a nonzero result to mean an untouched record.
  EXPECT_EQ(psCrossClientCnvtAttribs(&attrib), RC_OTHER_CLIENT_PLATFORM);
  EXPECT_EQ(attrib.dependentLevel, 0);
  EXPECT_EQ(attrib.deviceMinor, 0u);
  EXPECT_EQ(attrib.size.lo, 0x2A05F200u) << "the fixed fields stay";
  EXPECT_EQ(attrib.flags, ATTRIB_FLAG_SPARSE);
}

// A received verb: 4-byte header, a pair at 4, variable area from 8.
Bytes verbCarrying(const Bytes &field, uint16_t offset, uint16_t length) {
  // The header's length is the verb's true size, but offset and length of the pair are taken as
  // given, so a test can make them lie about the field.
  Bytes verb(8, 0);
  verb.insert(verb.end(), field.begin(), field.end());
  SetTwo(verb.data(), static_cast<uint16_t>(verb.size()));
  verb[2] = 14;
  verb[3] = 0xA5;
  SetTwo(verb.data() + 4, offset);
  SetTwo(verb.data() + 6, length);
  return verb;
}

TEST_F(AttribWire, BoundsCheckOfAReceivedBlock) {
  Bytes current = blockOf(sparseFile());
  Bytes old = oldBlock(2, 10);
  Bytes farDependent = current;
  farDependent[2] = 21;  // 21 + 77 > 97
  Bytes longDependent = current;
  // 20 + 78 = 98, one byte past the 97 of the field.
  SetTwo(longDependent.data() + 3, 78);
  Bytes oldLong = old;
  // 10 + 29 = 39 in a block of 38 bytes.
  oldLong[1] = 29;
  Bytes unknown = current;
  unknown[0] = 9;
  // Three nested bounds are tested: the pair within the verb, the fixed part within the field, and
  // the dependent part within the field. A pair of offset 1 and length 97 fails the first, since
  // 98 exceeds the 97-byte area.
  struct Case {
    const char *what;
    Bytes field;
    uint16_t offset;
    uint16_t length;
    int expected;
  } cases[] = {
      {"current block", current, 0, 97, 0},
      {"old block", old, 0, 38, 0},
      {"pair beyond the verb", current, 1, 97, RC_PROTOCOL_ERROR},
      {"pair longer than the verb", current, 0, 98, RC_PROTOCOL_ERROR},
      {"field shorter than the fixed part", current, 0, 19, RC_PROTOCOL_ERROR},
      {"old field shorter than its fixed part", old, 0, 9, RC_PROTOCOL_ERROR},
      {"dependent part placed past the field", farDependent, 0, 97, RC_PROTOCOL_ERROR},
      {"dependent part longer than the field", longDependent, 0, 97, RC_PROTOCOL_ERROR},
      {"field cut inside the dependent part", current, 0, 96, RC_PROTOCOL_ERROR},
      {"old dependent part past the field", oldLong, 0, 38, RC_PROTOCOL_ERROR},
      {"empty field", current, 0, 0, RC_PROTOCOL_ERROR},
      {"unknown format: left to NetToAttrib", unknown, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes verb = verbCarrying(c.field, c.offset, c.length);
    const unsigned char *block = nullptr;
    uint32_t blockLength = 0;
    // The 8 is where the variable area starts and the 4 is where the pair lies in the verb.
    EXPECT_EQ(cuLocateNetAttrib(verb.data(), static_cast<uint32_t>(verb.size()), 8, 4, &block, &blockLength),
              c.expected);
    if (c.expected == 0) {
      // The result points into the verb itself, not to a copy, so it is usable just as long as the
      // receive buffer is.
      EXPECT_EQ(block, verb.data() + 8 + c.offset);
      EXPECT_EQ(blockLength, c.length);
    }
  }
}

}  // namespace
