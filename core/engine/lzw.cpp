// Adaptive LZW compression with variable code width: the compressor, the
// expander and the legacy code reader.
//
// Both directions keep their hot state in locals while the data flows and
// fall back to a code-at-a-time path only at the edges of the caller's
// buffers, so that every output byte and every call's result stay those of
// the plain algorithm.
#include "lzw.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "kvtypes.h"
#include "mem.h"
#include "trace.h"

namespace {

constexpr int32_t CLEAR_CODE = 256;
constexpr int32_t FIRST_CODE = 257;
constexpr int32_t INIT_MAX_CODE = (1 << CM_LZW_INIT_BITS) - 1;
constexpr int GROUP_CODES = 8;  // a group of `width` bytes holds 8 codes

// The compressor's string table is its own: the stream depends only on
// which strings the table holds, not on where it keeps them. The usual table
// has a prime number of slots (5003 at width 12) of a key and a separate
// code, starts at (byte << (maximum - 8)) xor prefix and probes backwards by
// a second hash. This one keeps two arrays:
// - slots: 2^(maximum + 3) 16-bit codes (32768, 64 KB at width 12), 0 when
//   empty (no string has code 0), so it is at most an eighth full before it
//   is reset and a search rarely goes past its first slot. A search starts
//   at the byte's spread bits xor the prefix and probes forwards one slot at
//   a time;
// - keyOf: per code its string's key (4096 of 4 bytes, 16 KB): byte << 12 |
//   prefix code with the CLEAR code's bit flipped, so that no key equals the
//   mark ~0 kept at code 0.
// Why split them: a run of found strings is a chain of loads in which each
// lookup's slot waits for the code the one before found. Here that chain
// runs through the 16-bit slots alone, which mostly stay in the first-level
// cache; the key check loads keyOf beside it, and the branch on it is
// predicted, so the check does not lengthen the chain. With key and code in
// one 32-bit slot the table was twice the size and each step waited on the
// second-level cache. Smaller tables of 8192 or 16384 slots measured slower:
// at their higher load the extra probes cost more than the shorter loads gain.
// A reset fills only the slots with zeros; keyOf is written before a code is
// placed in a slot.
constexpr int32_t HASH_EXTRA_BITS = 3;
constexpr int KEY_SHIFT = 12;
constexpr uint32_t NO_KEY = ~uint32_t{0};  // keyOf at code 0, which no slot holds
constexpr uint32_t PREFIX_MASK = (uint32_t{1} << KEY_SHIFT) - 1;
// A new stream clears the slots of the last one's codes one by one while
// they are at most this part of the table, else the whole table.
constexpr uint32_t SPARSE_CLEAR_PART = 64;
static_assert(CM_LZW_MAX_CMP_BITS <= KEY_SHIFT, "a code must fit below the byte in a key");
static_assert(CM_LZW_MAX_CMP_BITS <= 16, "a code must fit its 16-bit slot");

// Room the compressor's fast path keeps behind the start of the current
// group: the most that one width change can add (a code, the group padded
// whole, CLEAR, its group padded whole) and the 16 bytes its stores touch.
constexpr uint32_t FAST_COMPRESS_ROOM = 48;
// Input the expander's fast path needs behind the start of a group: the
// widest group and the 8 bytes of a load at its last code.
constexpr uint32_t FAST_EXPAND_INPUT = CM_LZW_MAX_EXP_BITS + 8;

enum compressState : int32_t {
  COMPRESS_START = 1,
  COMPRESS_OUTPUT_FULL = 2,
  COMPRESS_CLEAR_WAITING = 3,
  COMPRESS_FINISH_OUTPUT_FULL = 4,
  COMPRESS_INPUT_USED = 5,
  COMPRESS_FINISHED = 6,
};

enum expandState : int32_t {
  EXPAND_START = 1,
  EXPAND_FIRST_CODE = 2,
  EXPAND_INPUT_USED = 3,
  EXPAND_OUTPUT_FULL = 4,
  EXPAND_FINISHED = 5,
};

// What OutputCode and FlushGroup answer.
enum { EMIT_DONE = 1, EMIT_WAITING = 3 };

// What the code readers answer instead of a code.
enum { CODE_END = -1, CODE_INCOMPLETE = -2 };

// Eight bytes, least significant first, at any alignment.
inline void storeLittle64(uint8_t *to, uint64_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  std::memcpy(to, &value, sizeof value);
}
inline uint64_t loadLittle64(const uint8_t *from) {
  uint64_t value;
  std::memcpy(&value, from, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

}  // namespace

struct cmCompressState_t {
  int32_t hashBits;  // the string table has 2^hashBits slots
  int32_t width;
  int32_t maximumBits;
  int32_t maxCode;     // largest code of the current width
  int32_t maxMaxCode;  // 2^maximum
  int32_t freeEntry;   // next free code
  uint8_t *output;
  uint32_t inputPosition;
  uint32_t outputPosition;  // end of the last group written
  uint32_t outputLength;
  uint8_t bitOffset;  // bits used in the group
  uint16_t *hashTable;  // the slots: a code per slot, 0 when empty
  uint32_t *keyOf;      // the key of each code's string
  // Bytes of the group that wait for room in the next output buffer, 0 when
  // none: a group sealed at a width change keeps the byte count of its own
  // width.
  uint8_t groupWaiting;
  int32_t compressState;
  uint32_t byteSpread[256];  // each byte's part of its strings' first slot
  int32_t prefix;     // code of the string matched so far
  uint8_t group[CM_LZW_MAX_CMP_BITS];
  int32_t tableBits;  // the maximum the tables were allocated for, 0 before
};

struct cmExpandState_t {
  int32_t width;
  int32_t maximumBits;  // configured, lowered to the stream's
  int32_t streamBits;   // from the stream header
  uint8_t clearFlag;
  uint16_t *prefixTable;
  uint8_t *suffixTable;
  uint8_t *stack;
  uint16_t *lengthTable;  // length of each entry's string
  // Where each entry's string was last written whole, counted over all the
  // output of the object's life (so that a place from an older buffer, call
  // or stream is always below the current one), for copying it again.
  uint64_t *placeTable;
  uint64_t outputBase;  // the place of output[0]
  int32_t maxCode;     // largest code of the current width
  int32_t maxMaxCode;  // 2^maximum
  int32_t freeEntry;
  int32_t expandState;
  const uint8_t *input;  // NULL once the data has ended
  uint32_t inputPosition;
  uint32_t inputLength;
  int32_t groupMissing;  // bytes still missing from the current group
  int32_t groupBits;     // usable bits of the current group
  int32_t bitOffset;
  // The group, and 8 zero bytes behind the widest one for the 64-bit reads.
  uint8_t group[CM_LZW_MAX_EXP_BITS + 8];
  int32_t stackPointer;  // bytes on the decode stack
  int32_t lastCharacter;
  int32_t previousCode;
  uint8_t *output;
  uint32_t outputCount;
  uint32_t outputLength;
  uint8_t legacy;
  long codeCount;
  int32_t legacyGroupCount;
  uint8_t savedGroup[CM_LZW_MAX_EXP_BITS];
  int32_t replayCount;     // bytes of savedGroup still to be read before new input
  int32_t replayPosition;
  uint8_t header[3];
  int32_t headerCount;
  int32_t tableBits;   // the maximum the tables were allocated for, 0 before
  int32_t failedCode;  // 129 or 130 once the stream was refused, else 0
  // Set by an out-of-sequence code: a damaged stream may lead the strings
  // into entries of an older table, whose lengths no longer hold, so the
  // rest of the stream is decoded one entry at a time.
  uint8_t chainsUnsure;
};

namespace {

int32_t clampBits(int32_t bits, int32_t highest) {
  if (bits < CM_LZW_INIT_BITS) return CM_LZW_INIT_BITS;
  return bits > highest ? highest : bits;
}

// The largest code of a width that has just grown (the limit rule shared by
// the compressor and both code readers).
int32_t limitOfWidth(int32_t width, int32_t maximumBits, int32_t maxMaxCode) {
  return width == maximumBits ? maxMaxCode : (1 << width) - 1;
}

// ---------------------------------------------------------------- compressor

// The key of the string (prefix, c), as keyOf holds it.
inline uint32_t stringKey(int32_t c, int32_t prefix) {
  return (static_cast<uint32_t>(c) << KEY_SHIFT ^ static_cast<uint32_t>(CLEAR_CODE)) ^ static_cast<uint32_t>(prefix);
}
// Where the search for (prefix, c) starts: the prefix code xor the byte's
// bits spread over the table (multiplicative hashing). Only the xor waits
// for the prefix, which the previous byte's lookup gives; the byte's part
// does not wait for anything.
inline uint32_t firstSlot(const uint32_t *byteSpread, int32_t c, int32_t prefix) {
  return byteSpread[c] ^ static_cast<uint32_t>(prefix);
}

// Empties the string table.
void ClearStrTable(cmCompressState_t *state) {
  std::memset(state->hashTable, 0, sizeof(uint16_t) << state->hashBits);
}

// Empties the string table at the start of a stream. After a stream that
// gave only a few codes (a small file) their slots are cleared one by one,
// found again from their keys, so that such a start costs no more than the
// codes it undoes instead of the whole table; otherwise the whole table is
// filled with zeros. A freshly allocated table is already empty.
void forgetStrings(cmCompressState_t *state) {
  const int32_t used = state->freeEntry - FIRST_CODE;
  if (used <= 0) return;
  const uint32_t slots = uint32_t{1} << state->hashBits;
  if (static_cast<uint32_t>(used) > slots / SPARSE_CLEAR_PART) {
    ClearStrTable(state);
    return;
  }
  uint16_t *const table = state->hashTable;
  for (int32_t code = FIRST_CODE; code < state->freeEntry; ++code) {
    const uint32_t key = state->keyOf[code];
    const int32_t c = static_cast<int32_t>(key >> KEY_SHIFT);
    const int32_t prefix = static_cast<int32_t>((key ^ static_cast<uint32_t>(CLEAR_CODE)) & PREFIX_MASK);
    uint32_t slot = firstSlot(state->byteSpread, c, prefix);
    // Slots cleared before may lie on this code's probe path, so the walk
    // looks for the code itself rather than stopping at an empty slot.
    uint32_t steps = 0;
    while (table[slot] != code && ++steps < slots) slot = (slot + 1) & (slots - 1);
    if (table[slot] != code) {
      ClearStrTable(state);
      return;
    }
    table[slot] = 0;
  }
}

void freeCompressTables(cmCompressState_t *state) {
  if (state->hashTable != nullptr) KVO_FREE(state->hashTable);
  if (state->keyOf != nullptr) KVO_FREE(state->keyOf);
  state->hashTable = nullptr;
  state->keyOf = nullptr;
  state->tableBits = 0;
}

int allocateCompressTables(cmCompressState_t *state, int32_t maximumBits) {
  int32_t hashBits = maximumBits + HASH_EXTRA_BITS;
  state->hashTable = static_cast<uint16_t *>(KVO_CALLOC(int32_t{1} << hashBits, static_cast<int32_t>(sizeof(uint16_t))));
  state->keyOf = static_cast<uint32_t *>(KVO_CALLOC(int32_t{1} << maximumBits, static_cast<int32_t>(sizeof(uint32_t))));
  if (state->hashTable == nullptr || state->keyOf == nullptr) {
    freeCompressTables(state);
    return RC_NO_MEMORY;
  }
  state->keyOf[0] = NO_KEY;
  state->hashBits = hashBits;
  for (uint32_t c = 0; c < 256; ++c) state->byteSpread[c] = (c * 0x9E3779B1u) >> (32 - hashBits);
  state->tableBits = maximumBits;
  return RC_OK;
}

int cmInitCompress(cmCompressObj_t *object, int maximumBits) {
  cmCompressState_t *state = object->state;
  int32_t bits = clampBits(maximumBits, CM_LZW_MAX_CMP_BITS);
  if (state->hashTable == nullptr) {
    int rc = allocateCompressTables(state, bits);
    if (rc != RC_OK) return rc;
  } else {
    forgetStrings(state);
  }
  // The tables keep their first size, so a later stream is never wider.
  if (bits > state->tableBits) bits = state->tableBits;
  state->maximumBits = bits;
  state->maxMaxCode = 1 << bits;
  state->width = CM_LZW_INIT_BITS;
  state->maxCode = INIT_MAX_CODE;
  state->freeEntry = FIRST_CODE;
  state->compressState = COMPRESS_START;
  state->output = nullptr;
  state->inputPosition = 0;
  state->outputPosition = 0;
  state->outputLength = 0;
  state->bitOffset = 0;
  state->groupWaiting = 0;
  state->prefix = 0;
  std::memset(state->group, 0, sizeof state->group);
  return RC_OK;
}

void cmEndCompress(cmCompressObj_t *object) {
  if (object->state == nullptr) return;
  if (Trace[TR_COMPRESS] && object->state->hashTable != nullptr)
    trPrintf(TRACE_SRC, "cmEndCompress: freeing the string table.\n");
  freeCompressTables(object->state);
}

uint32_t outputRoom(const cmCompressState_t *state) { return state->outputLength - state->outputPosition; }

// Copies the first `bytes` bytes of the group to the output and starts an
// empty group.
void emitGroupBytes(cmCompressState_t *state, uint32_t bytes) {
  std::memcpy(state->output + state->outputPosition, state->group, bytes);
  state->outputPosition += bytes;
  std::memset(state->group, 0, sizeof state->group);
  state->bitOffset = 0;
  state->groupWaiting = 0;
}

// Writes `bytes` of the group when more than that many bytes of room remain,
// else leaves them waiting for the next output buffer.
int emitOrWait(cmCompressState_t *state, uint32_t bytes) {
  if (outputRoom(state) > bytes) {
    emitGroupBytes(state, bytes);
    return EMIT_DONE;
  }
  state->groupWaiting = static_cast<uint8_t>(bytes);
  return EMIT_WAITING;
}

// Ors the code into the group at the bit offset, least significant bits first.
void packCode(uint8_t *group, int32_t bitOffset, int32_t width, int32_t code) {
  int32_t index = bitOffset >> 3;
  int32_t shift = bitOffset & 7;
  uint32_t bits = static_cast<uint32_t>(code) << shift;
  for (int32_t remaining = width + shift; remaining > 0; remaining -= 8, bits >>= 8)
    group[index++] |= static_cast<uint8_t>(bits & 0xFF);
}

// Changes the width after a code: back to 9 after CLEAR, else one wider.
void changeWidth(cmCompressState_t *state, int32_t code) {
  if (code == CLEAR_CODE) {
    state->width = CM_LZW_INIT_BITS;
    state->maxCode = INIT_MAX_CODE;
    return;
  }
  state->width++;
  state->maxCode = limitOfWidth(state->width, state->maximumBits, state->maxMaxCode);
}

int OutputCode(cmCompressState_t *state, int32_t code) {
  int result = EMIT_DONE;
  // A group left waiting is copied out first; the caller gives a fresh
  // buffer of at least CM_LZW_MAX_CMP_BITS bytes before it emits again.
  if (state->groupWaiting > 0) emitGroupBytes(state, state->groupWaiting);
  packCode(state->group, state->bitOffset, state->width, code);
  state->bitOffset = static_cast<uint8_t>(state->bitOffset + state->width);
  uint32_t groupBytes = static_cast<uint32_t>(state->width);
  if (state->bitOffset == GROUP_CODES * state->width) result = emitOrWait(state, groupBytes);
  if (state->freeEntry > state->maxCode || code == CLEAR_CODE) {
    // The expander starts a fresh group at every width change, so the
    // current one goes out whole; an empty group is not written again.
    if (state->bitOffset > 0 && state->groupWaiting == 0) result = emitOrWait(state, groupBytes);
    changeWidth(state, code);
  }
  return result;
}

int FlushGroup(cmCompressState_t *state) {
  if (state->groupWaiting > 0) return EMIT_WAITING;
  if (state->bitOffset == 0) return EMIT_DONE;
  return emitOrWait(state, (state->bitOffset + 7u) / 8u);
}

void takeOutputBuffer(cmCompressState_t *state, uint8_t *output, uint32_t outputLength) {
  // A smaller buffer cannot take a whole group: a caller's fault that
  // would overrun it, so the program stops even in builds without assert.
  if (output == nullptr || outputLength < static_cast<uint32_t>(CM_LZW_MAX_CMP_BITS)) {
    trLogPrintf(TRACE_SRC, TR_COMPRESS, "cmCompressData: output buffer of %u bytes is too small.\n", outputLength);
    std::abort();
  }
  state->output = output;
  state->outputLength = outputLength;
  state->outputPosition = 0;
}

// Finds the slot of (prefix, c) by linear probing: the slot holding it, or
// the first empty one.
inline uint32_t probe(const uint16_t *table, const uint32_t *keyOf, uint32_t mask, uint32_t key, uint32_t slot) {
  uint32_t code = table[slot];
  while (code != 0 && keyOf[code] != key) {
    slot = (slot + 1) & mask;
    code = table[slot];
  }
  return slot;
}

// Finds (prefix, c): 1 with the prefix advanced to the stored code, 0 with
// *slot at the empty slot where the string belongs.
int findString(cmCompressState_t *state, int32_t c, uint32_t *slot) {
  uint32_t key = stringKey(c, state->prefix);
  uint32_t mask = (uint32_t{1} << state->hashBits) - 1;
  uint32_t i = probe(state->hashTable, state->keyOf, mask, key, firstSlot(state->byteSpread, c, state->prefix));
  *slot = i;
  if (state->hashTable[i] == 0) return 0;
  state->prefix = state->hashTable[i];
  return 1;
}

// Emits the prefix of a string that is not in the table, makes c the new
// prefix and adds the string at the slot, or resets the table when it is
// full. Sets *clearWaiting when the CLEAR has to wait for the next output
// buffer; answers EMIT_WAITING when a group waits for room.
int addString(cmCompressState_t *state, int32_t c, uint32_t slot, int *clearWaiting) {
  uint32_t key = stringKey(c, state->prefix);
  int result = OutputCode(state, state->prefix);
  state->prefix = c;
  if (state->freeEntry < state->maxMaxCode) {
    state->keyOf[state->freeEntry] = key;
    state->hashTable[slot] = static_cast<uint16_t>(state->freeEntry++);
    return result;
  }
  // The table is full: it starts again at once, without a ratio test.
  ClearStrTable(state);
  state->freeEntry = FIRST_CODE;
  if (result == EMIT_WAITING) {
    *clearWaiting = 1;
    return result;
  }
  return OutputCode(state, CLEAR_CODE);
}

// The compressor's hot state while the output buffer has room for all it
// may emit. The current group starts at groupStart; its whole bytes are
// written up to at, the rest of its bits wait in bits (bitCount of them);
// it holds groupCodes codes. Every store writes 8 bytes at `at`, which the
// room kept behind the group allows.
struct FastCompressor {
  uint8_t *groupStart, *at;
  uint64_t bits;
  uint32_t bitCount;
  int32_t groupCodes;
  int32_t width;

  // Appends a code without minding the group: the caller counts the codes.
  inline void put(int32_t code) {
    bits |= static_cast<uint64_t>(code) << bitCount;
    bitCount += static_cast<uint32_t>(width);
    storeLittle64(at, bits);
    at += bitCount >> 3;
    bits >>= bitCount & ~7u;
    bitCount &= 7;
  }
  // Takes `codes` codes appended by put into the group count.
  inline void countCodes(int32_t codes) {
    int32_t total = groupCodes + codes;
    groupStart += (total / GROUP_CODES) * width;
    groupCodes = total % GROUP_CODES;
  }
  // At a width change the group goes out whole, zero bits to its end; an
  // empty group is not written again.
  inline void sealGroup() {
    if (groupCodes == 0) return;
    storeLittle64(at, bits);
    storeLittle64(at + 8, 0);
    groupStart += width;
    at = groupStart;
    bits = 0;
    bitCount = 0;
    groupCodes = 0;
  }
};

// Runs the main loop with the hot state in locals while the output buffer
// keeps FAST_COMPRESS_ROOM bytes behind the current group, so that no group
// ever has to wait: each run is bounded by the least of the input left, the
// codes until the next width change or full table and the codes the room
// takes, so the loop over the bytes tests one bound. Returns when the input
// is used up or the room runs short, with the state written back.
void compressFast(cmCompressState_t *state, const uint8_t *input, uint32_t inputLength) {
  const uint8_t *in = input + state->inputPosition;
  const uint8_t *const end = input + inputLength;
  uint16_t *const table = state->hashTable;
  uint32_t *const keyOf = state->keyOf;
  const uint32_t mask = (uint32_t{1} << state->hashBits) - 1;
  const uint32_t *const byteSpread = state->byteSpread;
  const int32_t maximumBits = state->maximumBits;
  const int32_t maxMaxCode = state->maxMaxCode;
  int32_t prefix = state->prefix;
  int32_t freeEntry = state->freeEntry;
  int32_t maxCode = state->maxCode;
  uint8_t *const outputEnd = state->output + state->outputLength;

  FastCompressor out;
  out.width = state->width;
  out.groupStart = state->output + state->outputPosition;
  out.groupCodes = state->bitOffset / state->width;
  std::memcpy(out.groupStart, state->group, state->bitOffset >> 3);
  out.at = out.groupStart + (state->bitOffset >> 3);
  out.bits = state->group[state->bitOffset >> 3];
  out.bitCount = state->bitOffset & 7u;

  while (in < end && outputEnd - out.groupStart >= static_cast<ptrdiff_t>(FAST_COMPRESS_ROOM)) {
    int32_t plain = (maxCode < maxMaxCode ? maxCode + 1 : maxMaxCode) - freeEntry;
    if (plain > 0) {
      // New strings that change neither the width nor the table's state.
      // Codes of at most 16 bits take at most two bytes each of the room
      // less the 8 bytes of the last store: no more than fit, no division.
      ptrdiff_t byRoom = (outputEnd - out.groupStart - 8) / 2 - out.groupCodes;
      ptrdiff_t run = end - in;
      if (run > plain) run = plain;
      if (run > byRoom) run = byRoom;
      const uint8_t *const runEnd = in + run;
      const int32_t firstNew = freeEntry;
      while (in < runEnd) {
        int32_t c = *in++;
        uint32_t key = stringKey(c, prefix);
        uint32_t slot = firstSlot(byteSpread, c, prefix);
        uint32_t code = table[slot];
        if (code != 0 && keyOf[code] == key) {
          prefix = static_cast<int32_t>(code);
          continue;
        }
        while (code != 0) {
          slot = (slot + 1) & mask;
          code = table[slot];
          if (keyOf[code] == key) break;
        }
        if (code != 0) {
          prefix = static_cast<int32_t>(code);
          continue;
        }
        out.put(prefix);
        keyOf[freeEntry] = key;
        table[slot] = static_cast<uint16_t>(freeEntry++);
        prefix = c;
      }
      out.countCodes(freeEntry - firstNew);
      continue;
    }
    // The next new string changes the width or finds the table full.
    bool found = true;
    int32_t c = 0;
    uint32_t slot = 0;
    uint32_t key = 0;
    while (found && in < end) {
      c = *in++;
      key = stringKey(c, prefix);
      slot = probe(table, keyOf, mask, key, firstSlot(byteSpread, c, prefix));
      found = table[slot] != 0;
      if (found) prefix = table[slot];
    }
    if (found) break;  // the input ran out first
    out.put(prefix);
    out.countCodes(1);
    if (freeEntry > maxCode) {
      out.sealGroup();
      out.width++;
      maxCode = limitOfWidth(out.width, maximumBits, maxMaxCode);
    }
    prefix = c;
    if (freeEntry < maxMaxCode) {
      keyOf[freeEntry] = key;
      table[slot] = static_cast<uint16_t>(freeEntry++);
      continue;
    }
    // The table is full: it starts again at once, without a ratio test.
    ClearStrTable(state);
    freeEntry = FIRST_CODE;
    out.put(CLEAR_CODE);
    out.countCodes(1);
    out.sealGroup();
    out.width = CM_LZW_INIT_BITS;
    maxCode = INIT_MAX_CODE;
  }

  state->inputPosition = static_cast<uint32_t>(in - input);
  state->prefix = prefix;
  state->freeEntry = freeEntry;
  state->maxCode = maxCode;
  state->width = out.width;
  state->outputPosition = static_cast<uint32_t>(out.groupStart - state->output);
  uint32_t wholeBytes = static_cast<uint32_t>(out.at - out.groupStart);
  std::memset(state->group, 0, sizeof state->group);
  std::memcpy(state->group, out.groupStart, wholeBytes);
  if (out.bitCount > 0) state->group[wholeBytes] = static_cast<uint8_t>(out.bits);
  state->bitOffset = static_cast<uint8_t>(wholeBytes * 8 + out.bitCount);
}

// The main loop over the input from the kept position: the fast path while
// the room allows, one byte at a time at the edge of the output buffer.
int compressLoop(cmCompressState_t *state, const uint8_t *input, uint32_t inputLength, uint32_t *bytesProduced,
                 int *status) {
  while (input != nullptr && state->inputPosition < inputLength) {
    if (state->groupWaiting == 0 && outputRoom(state) >= FAST_COMPRESS_ROOM) {
      compressFast(state, input, inputLength);
      continue;
    }
    int32_t c = input[state->inputPosition++];
    uint32_t slot;
    if (findString(state, c, &slot)) continue;
    int clearWaiting = 0;
    if (addString(state, c, slot, &clearWaiting) == EMIT_WAITING) {
      state->compressState = clearWaiting ? COMPRESS_CLEAR_WAITING : COMPRESS_OUTPUT_FULL;
      *status = CM_STATUS_OUTPUT_FULL;
      *bytesProduced = state->outputPosition;
      return RC_OK;
    }
  }
  state->compressState = COMPRESS_INPUT_USED;
  *status = CM_STATUS_INPUT_USED;
  *bytesProduced = state->outputPosition;
  return RC_OK;
}

// State 1: the header and the first byte as the prefix, then the main loop.
int compressStart(cmCompressState_t *state, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                  uint32_t outputLength, uint32_t *bytesProduced, int *status) {
  if (input == nullptr || inputLength == 0) {
    state->compressState = COMPRESS_FINISHED;
    *status = CM_STATUS_FINISHED;
    *bytesProduced = 0;
    return RC_END_OF_LIST;
  }
  takeOutputBuffer(state, output, outputLength);
  state->output[0] = CM_LZW_MAGIC_1;
  state->output[1] = CM_LZW_MAGIC_2;
  state->output[2] = static_cast<uint8_t>(CM_LZW_FLAG_SET | CM_LZW_CURRENT_LAYOUT | state->maximumBits);
  state->outputPosition = 3;
  state->prefix = input[0];
  state->inputPosition = 1;
  return compressLoop(state, input, inputLength, bytesProduced, status);
}

// Status 3 while finishing: state 4 when something still waits, else 6.
int finishStep(cmCompressState_t *state, int emitResult, uint32_t *bytesProduced, int *status) {
  if (emitResult != EMIT_WAITING) emitResult = FlushGroup(state);
  state->compressState = emitResult == EMIT_WAITING ? COMPRESS_FINISH_OUTPUT_FULL : COMPRESS_FINISHED;
  *status = CM_STATUS_OUTPUT_FULL;
  *bytesProduced = state->outputPosition;
  return RC_OK;
}

// State 4: a fresh output buffer takes what waits and the last group.
int compressFinishOutputFull(cmCompressState_t *state, uint8_t *output, uint32_t outputLength,
                             uint32_t *bytesProduced, int *status) {
  takeOutputBuffer(state, output, outputLength);
  if (state->groupWaiting > 0) emitGroupBytes(state, state->groupWaiting);
  return finishStep(state, EMIT_DONE, bytesProduced, status);
}

// State 3: a fresh output buffer takes the CLEAR that waited, then the main
// loop goes on.
int compressClearWaiting(cmCompressState_t *state, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                         uint32_t outputLength, uint32_t *bytesProduced, int *status) {
  takeOutputBuffer(state, output, outputLength);
  if (OutputCode(state, CLEAR_CODE) == EMIT_WAITING) {
    state->compressState = COMPRESS_OUTPUT_FULL;
    *status = CM_STATUS_OUTPUT_FULL;
    *bytesProduced = state->outputPosition;
    return RC_OK;
  }
  return compressLoop(state, input, inputLength, bytesProduced, status);
}

// State 5: new input goes on in the same output buffer; no input is the
// end, which emits the prefix and the partly filled group.
int compressInputUsed(cmCompressState_t *state, const uint8_t *input, uint32_t inputLength,
                      uint32_t *bytesProduced, int *status) {
  if (input != nullptr && inputLength != 0) {
    state->inputPosition = 0;
    return compressLoop(state, input, inputLength, bytesProduced, status);
  }
  return finishStep(state, OutputCode(state, state->prefix), bytesProduced, status);
}

int cmCompressData(cmCompressObj_t *object, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                   uint32_t outputLength, uint32_t *bytesProduced, int *status) {
  cmCompressState_t *state = object->state;
  switch (state->compressState) {
    case COMPRESS_START:
      return compressStart(state, input, inputLength, output, outputLength, bytesProduced, status);
    case COMPRESS_OUTPUT_FULL:
      takeOutputBuffer(state, output, outputLength);
      return compressLoop(state, input, inputLength, bytesProduced, status);
    case COMPRESS_CLEAR_WAITING:
      return compressClearWaiting(state, input, inputLength, output, outputLength, bytesProduced, status);
    case COMPRESS_FINISH_OUTPUT_FULL:
      return compressFinishOutputFull(state, output, outputLength, bytesProduced, status);
    case COMPRESS_INPUT_USED:
      return compressInputUsed(state, input, inputLength, bytesProduced, status);
    case COMPRESS_FINISHED:
      *status = CM_STATUS_FINISHED;
      *bytesProduced = 0;
      return RC_END_OF_LIST;
    default:
      trLogPrintf(TRACE_SRC, TR_COMPRESS, "cmCompressData: Invalid compress state: compressState = %d\n",
                  state->compressState);
      return RC_COMPRESS_STATE_INVALID;
  }
}

// ------------------------------------------------------------------ expander

void freeExpandTables(cmExpandState_t *state) {
  if (state->prefixTable != nullptr) KVO_FREE(state->prefixTable);
  if (state->suffixTable != nullptr) KVO_FREE(state->suffixTable);
  if (state->stack != nullptr) KVO_FREE(state->stack);
  if (state->lengthTable != nullptr) KVO_FREE(state->lengthTable);
  if (state->placeTable != nullptr) KVO_FREE(state->placeTable);
  state->placeTable = nullptr;
  state->prefixTable = nullptr;
  state->suffixTable = nullptr;
  state->stack = nullptr;
  state->lengthTable = nullptr;
  state->tableBits = 0;
}

int allocateExpandTables(cmExpandState_t *state, int32_t maximumBits) {
  // Zero-filled once, so that a damaged stream that reaches entries never
  // written reads defined values.
  int32_t entries = 1 << maximumBits;
  state->prefixTable = static_cast<uint16_t *>(KVO_CALLOC(entries, static_cast<int32_t>(sizeof(uint16_t))));
  state->suffixTable = static_cast<uint8_t *>(KVO_CALLOC(entries, 1));
  state->stack = static_cast<uint8_t *>(KVO_MALLOC(entries));
  state->lengthTable = static_cast<uint16_t *>(KVO_CALLOC(entries, static_cast<int32_t>(sizeof(uint16_t))));
  state->placeTable = static_cast<uint64_t *>(KVO_CALLOC(entries, static_cast<int32_t>(sizeof(uint64_t))));
  if (state->prefixTable == nullptr || state->suffixTable == nullptr || state->stack == nullptr ||
      state->lengthTable == nullptr || state->placeTable == nullptr) {
    freeExpandTables(state);
    return RC_NO_MEMORY;
  }
  state->tableBits = maximumBits;
  return RC_OK;
}

int cmInitExpand(cmExpandObj_t *object, int maximumBits) {
  cmExpandState_t *state = object->state;
  int32_t bits = clampBits(maximumBits, CM_LZW_MAX_EXP_BITS);
  if (state->prefixTable == nullptr) {
    int rc = allocateExpandTables(state, bits);
    if (rc != RC_OK) return rc;
  }
  // The tables keep their first size, so a later stream is never wider.
  if (bits > state->tableBits) bits = state->tableBits;
  state->maximumBits = bits;
  state->maxMaxCode = 1 << bits;
  state->streamBits = 0;
  state->width = CM_LZW_INIT_BITS;
  state->maxCode = INIT_MAX_CODE;
  state->freeEntry = FIRST_CODE;
  state->expandState = EXPAND_START;
  state->clearFlag = 0;
  state->input = nullptr;
  state->inputPosition = 0;
  state->inputLength = 0;
  state->groupMissing = 0;
  state->groupBits = 0;
  state->bitOffset = 0;
  std::memset(state->group, 0, sizeof state->group);
  state->stackPointer = 0;
  state->lastCharacter = 0;
  state->previousCode = 0;
  // Places only grow, so none recorded for an earlier stream is taken for
  // one of this stream.
  state->outputBase += state->outputCount + 1;
  state->output = nullptr;
  state->outputCount = 0;
  state->outputLength = 0;
  state->legacy = 0;
  state->codeCount = 0;
  state->legacyGroupCount = 0;
  std::memset(state->savedGroup, 0, sizeof state->savedGroup);
  state->replayCount = 0;
  state->replayPosition = 0;
  state->headerCount = 0;
  state->failedCode = 0;
  state->chainsUnsure = 0;
  return RC_OK;
}

void cmEndExpand(cmExpandObj_t *object) {
  if (object->state == nullptr) return;
  if (Trace[TR_COMPRESS] && object->state->prefixTable != nullptr)
    trPrintf(TRACE_SRC, "cmEndExpand: freeing the string tables and the decode stack.\n");
  freeExpandTables(object->state);
}

// Takes the caller's next input; NULL or length 0 means the data has ended.
void takeInput(cmExpandState_t *state, const uint8_t *input, uint32_t inputLength) {
  state->input = inputLength == 0 ? nullptr : input;
  state->inputLength = state->input == nullptr ? 0 : inputLength;
  state->inputPosition = 0;
}

void takeExpandOutput(cmExpandState_t *state, uint8_t *output, uint32_t outputLength) {
  state->outputBase += state->outputCount;
  state->output = output;
  state->outputLength = output == nullptr ? 0 : outputLength;
  state->outputCount = 0;
}

// Starts the next group: the width grows first when the limit was passed,
// and CLEAR starts again at width 9. Each width change restarts the legacy
// reader's group count.
void startGroup(cmExpandState_t *state) {
  if (state->freeEntry > state->maxCode) {
    state->width++;
    state->maxCode = limitOfWidth(state->width, state->maximumBits, state->maxMaxCode);
    state->legacyGroupCount = 0;
  }
  if (state->clearFlag) {
    state->width = CM_LZW_INIT_BITS;
    state->maxCode = INIT_MAX_CODE;
    state->clearFlag = 0;
    state->legacyGroupCount = 0;
  }
  std::memset(state->group, 0, sizeof state->group);
  state->groupMissing = state->width;
  state->groupBits = 0;
  state->bitOffset = 0;
}

// Copies group bytes, bytes to replay first, then the input.
void fillGroup(cmExpandState_t *state) {
  while (state->groupMissing > 0) {
    uint8_t byte;
    if (state->replayCount > 0) {
      byte = state->savedGroup[state->replayPosition++];
      state->replayCount--;
    } else if (state->input != nullptr && state->inputPosition < state->inputLength) {
      byte = state->input[state->inputPosition++];
    } else {
      return;
    }
    state->group[state->width - state->groupMissing] = byte;
    state->groupMissing--;
  }
}

// The legacy reader saves the last group of a full table: the stream's
// old writer may leave its bytes behind a CLEAR.
void countLegacyGroup(cmExpandState_t *state) {
  if (++state->legacyGroupCount == 1 << (state->maximumBits - 4))
    std::memcpy(state->savedGroup, state->group, static_cast<size_t>(state->maximumBits));
}

// Completes the current group: CODE_INCOMPLETE while bytes are missing
// and more input may come; a short group is used when the data has ended.
int completeGroup(cmExpandState_t *state) {
  fillGroup(state);
  int32_t bytes = state->width - state->groupMissing;
  if (state->groupMissing > 0) {
    if (state->input != nullptr) return CODE_INCOMPLETE;
    state->groupMissing = 0;
  } else if (state->legacy) {
    countLegacyGroup(state);
  }
  state->groupBits = 8 * bytes - (state->width - 1);
  return 0;
}

// Takes `width` bits at the offset, least significant first.
int32_t extractCode(cmExpandState_t *state) {
  int32_t index = state->bitOffset >> 3;
  int32_t shift = state->bitOffset & 7;
  uint32_t bits = 0;
  for (int32_t have = 0; have < state->width + shift; have += 8, ++index)
    bits |= static_cast<uint32_t>(state->group[index]) << have;
  state->bitOffset += state->width;
  return static_cast<int32_t>((bits >> shift) & ((1u << state->width) - 1));
}

// The code reader of the current layout: a code, CODE_INCOMPLETE or CODE_END.
int32_t GetCodeV2(cmExpandState_t *state) {
  if (state->groupMissing == 0 &&
      (state->clearFlag || state->bitOffset >= state->groupBits || state->freeEntry > state->maxCode))
    startGroup(state);
  if (state->groupMissing > 0 && completeGroup(state) == CODE_INCOMPLETE) return CODE_INCOMPLETE;
  if (state->bitOffset >= state->groupBits) return CODE_END;
  return extractCode(state);
}

// The legacy code reader: on CLEAR the bytes of the current group from its
// third byte on are compared with the saved group; when they differ they
// are data of the next group and are read again before any new input.
int32_t GetCodeV1(cmExpandState_t *state) {
  int32_t code = GetCodeV2(state);
  if (code != CLEAR_CODE) return code;
  size_t kept = static_cast<size_t>(state->maximumBits - 2);
  if (std::memcmp(state->group + 2, state->savedGroup + 2, kept) != 0) {
    std::memmove(state->savedGroup, state->group + 2, kept);
    state->replayCount = static_cast<int32_t>(kept);
    state->replayPosition = 0;
  }
  state->legacyGroupCount = 0;
  return code;
}

int32_t readCode(cmExpandState_t *state) {
  int32_t code = state->legacy ? GetCodeV1(state) : GetCodeV2(state);
  if (code >= 0) state->codeCount++;
  return code;
}

// Refuses the stream: this and every later call answer rc.
int failExpand(cmExpandState_t *state, int rc, uint32_t *bytesProduced) {
  state->failedCode = rc;
  *bytesProduced = state->outputCount;
  return rc;
}

int expandStatus(cmExpandState_t *state, int32_t nextState, int status, uint32_t *bytesProduced, int *statusOut) {
  state->expandState = nextState;
  *statusOut = status;
  *bytesProduced = state->outputCount;
  return RC_OK;
}

// Pours the decode stack into the output: 1 when the output is full.
int pourStack(cmExpandState_t *state) {
  while (state->stackPointer > 0 && state->outputCount < state->outputLength)
    state->output[state->outputCount++] = state->stack[--state->stackPointer];
  return state->outputCount >= state->outputLength;
}

// Pushes a byte, refusing a string longer than the stack: only a damaged
// stream can chain its codes that far.
int pushByte(cmExpandState_t *state, int32_t byte) {
  if (state->stackPointer >= (1 << state->tableBits)) return 0;
  state->stack[state->stackPointer++] = static_cast<uint8_t>(byte);
  return 1;
}

void resetLiterals(cmExpandState_t *state) {
  for (int32_t code = 0; code < CLEAR_CODE; ++code) state->prefixTable[code] = 0;
}

// Pushes the string of a code onto the decode stack and adds the string
// the previous code began: 0, or 129 for a code at or beyond the end of
// the table or a string longer than the stack.
int decodeCode(cmExpandState_t *state, int32_t code) {
  if (code > state->freeEntry) {
    trLogPrintf(TRACE_SRC, TR_COMPRESS,
                "The %ldth code was found to be out of sequence.\nThe code (%d) was greater than (%d), the next "
                "available slot in the string table.\n",
                state->codeCount, code, state->freeEntry);
    code = state->freeEntry;
    state->chainsUnsure = 1;
  }
  // With the table full no string can follow at the next free code.
  if (code >= state->maxMaxCode) return RC_COMPRESSED_DATA_INVALID;
  int32_t readCodeValue = code;
  if (code == state->freeEntry) {
    if (!pushByte(state, state->lastCharacter)) return RC_COMPRESSED_DATA_INVALID;
    code = state->previousCode;
  }
  while (code >= CLEAR_CODE) {
    if (!pushByte(state, state->suffixTable[code])) return RC_COMPRESSED_DATA_INVALID;
    code = state->prefixTable[code];
  }
  state->lastCharacter = state->suffixTable[code];
  if (!pushByte(state, state->lastCharacter)) return RC_COMPRESSED_DATA_INVALID;
  if (state->freeEntry < state->maxMaxCode) {
    state->prefixTable[state->freeEntry] = static_cast<uint16_t>(state->previousCode);
    state->suffixTable[state->freeEntry] = static_cast<uint8_t>(state->lastCharacter);
    state->lengthTable[state->freeEntry] = static_cast<uint16_t>(state->lengthTable[state->previousCode] + 1);
    state->freeEntry++;
  }
  state->previousCode = readCodeValue;
  return RC_OK;
}

// Decodes with the hot state in locals while the codes of the current
// layout lie in whole groups in the input and each string fits in the
// output with room to spare: codes come from 64-bit reads straight from the
// input (one bound check per group), and each string goes straight into the
// output (one bound check per code), its length known from its entry:
// copied from where this run wrote it before, or else walked back to front. Every other code (the end of the input or the
// output, an out-of-sequence code, a code beyond a full table, the legacy
// layout) is left unread for the code-at-a-time path. Returns 0, or 129
// for a string that does not end on a single byte.
int expandFast(cmExpandState_t *state) {
  if (state->legacy || state->chainsUnsure || state->input == nullptr || state->groupMissing > 0) return RC_OK;
  const uint8_t *const input = state->input;
  const uint32_t inputLength = state->inputLength;
  uint32_t inputPosition = state->inputPosition;
  uint8_t *const output = state->output;
  const uint32_t outputLength = state->outputLength;
  uint32_t outputCount = state->outputCount;
  uint16_t *const prefixTable = state->prefixTable;
  uint8_t *const suffixTable = state->suffixTable;
  uint16_t *const lengthTable = state->lengthTable;
  const int32_t maximumBits = state->maximumBits;
  const int32_t maxMaxCode = state->maxMaxCode;
  int32_t width = state->width;
  int32_t maxCode = state->maxCode;
  int32_t freeEntry = state->freeEntry;
  int32_t previousCode = state->previousCode;
  int32_t lastCharacter = state->lastCharacter;
  uint8_t clearFlag = state->clearFlag;
  int32_t bitOffset = state->bitOffset;
  int32_t groupBits = state->groupBits;
  long codeCount = state->codeCount;
  // The current group: still the one kept in the state, or one in the input.
  const uint8_t *group = state->group;
  int rc = RC_OK;
  // Strings written from here on, in this run, may be copied again: a
  // string's place below this may lie in an older buffer, or in bytes the
  // caller has used since.
  uint64_t *const placeTable = state->placeTable;
  const uint64_t outputBase = state->outputBase;
  const uint64_t firstPlace = outputBase + outputCount;
  uint64_t previousPlace = 0;  // where the previous code's string went, 0: not in this run

  for (;;) {
    if (clearFlag || bitOffset >= groupBits || freeEntry > maxCode) {
      if (inputLength - inputPosition < FAST_EXPAND_INPUT) break;
      if (freeEntry > maxCode) {
        width++;
        maxCode = limitOfWidth(width, maximumBits, maxMaxCode);
      }
      if (clearFlag) {
        width = CM_LZW_INIT_BITS;
        maxCode = INIT_MAX_CODE;
        clearFlag = 0;
      }
      group = input + inputPosition;
      inputPosition += static_cast<uint32_t>(width);
      bitOffset = 0;
      groupBits = GROUP_CODES * width - (width - 1);
    }
    int32_t code = static_cast<int32_t>((loadLittle64(group + (bitOffset >> 3)) >> (bitOffset & 7)) &
                                        ((uint64_t{1} << width) - 1));
    if (code == CLEAR_CODE) {
      bitOffset += width;
      codeCount++;
      resetLiterals(state);
      clearFlag = 1;
      freeEntry = CLEAR_CODE;
      continue;
    }
    uint32_t length;
    if (code < freeEntry) {
      length = lengthTable[code];
    } else {
      if (code > freeEntry || code >= maxMaxCode) break;
      length = lengthTable[previousCode] + 1u;
    }
    if (length == 0 || length >= outputLength - outputCount) break;
    bitOffset += width;
    codeCount++;
    uint8_t *const first = output + outputCount;
    const uint64_t place = outputBase + outputCount;
    // A string of this run is copied from where it was written, 16 bytes at
    // a time while the room allows; else it is walked back to front.
    const uint64_t from = code == freeEntry ? previousPlace : code > CLEAR_CODE ? placeTable[code] : 0;
    if (from >= firstPlace && length + 16 <= outputLength - outputCount) {
      const uint8_t *source = output + (from - outputBase);
      uint32_t copied = code == freeEntry ? length - 1 : length;
      for (uint32_t done = 0; done < copied; done += 16) {
        uint8_t chunk[16];
        std::memcpy(chunk, source + done, sizeof chunk);
        std::memcpy(first + done, chunk, sizeof chunk);
      }
      if (code == freeEntry) first[length - 1] = source[0];
      lastCharacter = source[0];
    } else {
      uint8_t *at = first + length - 1;
      int32_t walk = code;
      if (code == freeEntry) {
        *at-- = static_cast<uint8_t>(lastCharacter);
        walk = previousCode;
      }
      while (at > first) {
        *at-- = suffixTable[walk];
        walk = prefixTable[walk];
      }
      if (walk >= CLEAR_CODE) {
        rc = RC_COMPRESSED_DATA_INVALID;
        break;
      }
      *first = static_cast<uint8_t>(walk);
      lastCharacter = walk;
    }
    outputCount += length;
    if (freeEntry < maxMaxCode) {
      prefixTable[freeEntry] = static_cast<uint16_t>(previousCode);
      suffixTable[freeEntry] = static_cast<uint8_t>(lastCharacter);
      lengthTable[freeEntry] = static_cast<uint16_t>(lengthTable[previousCode] + 1);
      // The new string is the previous one and this one's first byte,
      // which follow each other in the output.
      placeTable[freeEntry] = previousPlace;
      freeEntry++;
    }
    previousPlace = place;
    previousCode = code;
  }

  // A group taken from the input that is not used up goes into the state,
  // where the code-at-a-time reader continues in it.
  if (group != state->group) {
    std::memset(state->group, 0, sizeof state->group);
    std::memcpy(state->group, group, static_cast<size_t>(width));
  }
  state->inputPosition = inputPosition;
  state->outputCount = outputCount;
  state->width = width;
  state->maxCode = maxCode;
  state->freeEntry = freeEntry;
  state->previousCode = previousCode;
  state->lastCharacter = lastCharacter;
  state->clearFlag = clearFlag;
  state->bitOffset = bitOffset;
  state->groupBits = groupBits;
  state->codeCount = codeCount;
  return rc;
}

// The main loop: pour the stack, then decode code by code until the input
// or the output runs out or the data ends.
int expandLoop(cmExpandState_t *state, uint32_t *bytesProduced, int *status) {
  if (pourStack(state)) return expandStatus(state, EXPAND_OUTPUT_FULL, CM_STATUS_OUTPUT_FULL, bytesProduced, status);
  for (;;) {
    int rc = expandFast(state);
    if (rc != RC_OK) return failExpand(state, rc, bytesProduced);
    int32_t code = readCode(state);
    if (code == CODE_INCOMPLETE)
      return expandStatus(state, EXPAND_INPUT_USED, CM_STATUS_INPUT_USED, bytesProduced, status);
    if (code == CODE_END) return expandStatus(state, EXPAND_FINISHED, CM_STATUS_OUTPUT_FULL, bytesProduced, status);
    if (code == CLEAR_CODE) {
      resetLiterals(state);
      state->clearFlag = 1;
      state->freeEntry = CLEAR_CODE;
      continue;
    }
    rc = decodeCode(state, code);
    if (rc != RC_OK) return failExpand(state, rc, bytesProduced);
    if (pourStack(state))
      return expandStatus(state, EXPAND_OUTPUT_FULL, CM_STATUS_OUTPUT_FULL, bytesProduced, status);
  }
}

// The first code must be a single byte; it starts the stack.
int expandFirstCode(cmExpandState_t *state, uint32_t *bytesProduced, int *status) {
  int32_t code = readCode(state);
  if (code == CODE_INCOMPLETE)
    return expandStatus(state, EXPAND_FIRST_CODE, CM_STATUS_INPUT_USED, bytesProduced, status);
  if (code == CODE_END) return expandStatus(state, EXPAND_FINISHED, CM_STATUS_OUTPUT_FULL, bytesProduced, status);
  if (code >= CLEAR_CODE) return failExpand(state, RC_COMPRESSED_DATA_INVALID, bytesProduced);
  state->previousCode = code;
  state->lastCharacter = code;
  state->stack[state->stackPointer++] = static_cast<uint8_t>(code);
  return expandLoop(state, bytesProduced, status);
}

// Checks the collected header and prepares the tables for the stream.
int acceptHeader(cmExpandState_t *state) {
  if (state->header[0] != CM_LZW_MAGIC_1 || state->header[1] != CM_LZW_MAGIC_2) return RC_COMPRESSED_DATA_INVALID;
  state->legacy = (state->header[2] & CM_LZW_CURRENT_LAYOUT) == 0;
  state->streamBits = state->header[2] & CM_LZW_WIDTH_MASK;
  // Below 9 the width rules and the legacy reader's group sizes break down.
  if (state->streamBits > state->maximumBits || state->streamBits < CM_LZW_INIT_BITS) {
    if (Trace[TR_COMPRESS])
      trPrintf(TRACE_SRC, "cmExpandData: the stream's code width %d is outside %d to %d.\n", state->streamBits,
               CM_LZW_INIT_BITS, state->maximumBits);
    return RC_COMPRESSED_TOO_WIDE;
  }
  state->maximumBits = state->streamBits;
  state->maxMaxCode = 1 << state->maximumBits;
  for (int32_t code = 0; code < CLEAR_CODE; ++code) {
    state->prefixTable[code] = 0;
    state->suffixTable[code] = static_cast<uint8_t>(code);
    state->lengthTable[code] = 1;
  }
  state->freeEntry = FIRST_CODE;
  return RC_OK;
}

// State 1: collects the header across calls, then reads the first code.
int expandStart(cmExpandState_t *state, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                uint32_t outputLength, uint32_t *bytesProduced, int *status) {
  takeInput(state, input, inputLength);
  takeExpandOutput(state, output, outputLength);
  if (state->input == nullptr) {
    // No compressed data at all is an object without data; a header cut
    // short is damage.
    if (state->headerCount > 0) return failExpand(state, RC_COMPRESSED_DATA_INVALID, bytesProduced);
    expandStatus(state, EXPAND_FINISHED, CM_STATUS_FINISHED, bytesProduced, status);
    return RC_END_OF_LIST;
  }
  while (state->headerCount < 3 && state->inputPosition < state->inputLength)
    state->header[state->headerCount++] = state->input[state->inputPosition++];
  if (state->headerCount < 3) return expandStatus(state, EXPAND_START, CM_STATUS_INPUT_USED, bytesProduced, status);
  int rc = acceptHeader(state);
  if (rc != RC_OK) return failExpand(state, rc, bytesProduced);
  return expandFirstCode(state, bytesProduced, status);
}

int cmExpandData(cmExpandObj_t *object, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                 uint32_t outputLength, uint32_t *bytesProduced, int *status) {
  cmExpandState_t *state = object->state;
  if (state->failedCode != 0) {
    *bytesProduced = 0;
    return state->failedCode;
  }
  switch (state->expandState) {
    case EXPAND_START:
      return expandStart(state, input, inputLength, output, outputLength, bytesProduced, status);
    case EXPAND_FIRST_CODE:
      takeInput(state, input, inputLength);
      return expandFirstCode(state, bytesProduced, status);
    case EXPAND_INPUT_USED:
      takeInput(state, input, inputLength);
      return expandLoop(state, bytesProduced, status);
    case EXPAND_OUTPUT_FULL:
      takeExpandOutput(state, output, outputLength);
      return expandLoop(state, bytesProduced, status);
    case EXPAND_FINISHED:
      *status = CM_STATUS_FINISHED;
      *bytesProduced = 0;
      return RC_END_OF_LIST;
    default:
      return RC_COMPRESS_STATE_INVALID;
  }
}

}  // namespace

// ------------------------------------------------------------------- objects

cmCompressObj_t *cmNewCompression(void) {
  auto *object = static_cast<cmCompressObj_t *>(KVO_MALLOC(static_cast<int32_t>(sizeof(cmCompressObj_t))));
  if (object == nullptr) return nullptr;
  object->state = static_cast<cmCompressState_t *>(KVO_CALLOC(1, static_cast<int32_t>(sizeof(cmCompressState_t))));
  if (object->state == nullptr) {
    KVO_FREE(object);
    return nullptr;
  }
  object->cmInitCompress = cmInitCompress;
  object->cmCompressData = cmCompressData;
  object->cmEndCompress = cmEndCompress;
  return object;
}

void cmDeleteCompression(cmCompressObj_t *object) {
  if (object == nullptr) return;
  object->cmEndCompress(object);
  KVO_FREE(object->state);
  KVO_FREE(object);
}

cmExpandObj_t *cmNewExpansion(void) {
  auto *object = static_cast<cmExpandObj_t *>(KVO_MALLOC(static_cast<int32_t>(sizeof(cmExpandObj_t))));
  if (object == nullptr) return nullptr;
  object->state = static_cast<cmExpandState_t *>(KVO_CALLOC(1, static_cast<int32_t>(sizeof(cmExpandState_t))));
  if (object->state == nullptr) {
    KVO_FREE(object);
    return nullptr;
  }
  object->cmInitExpand = cmInitExpand;
  object->cmExpandData = cmExpandData;
  object->cmEndExpand = cmEndExpand;
  return object;
}

void cmDeleteExpansion(cmExpandObj_t *object) {
  if (object == nullptr) return;
  object->cmEndExpand(object);
  KVO_FREE(object->state);
  KVO_FREE(object);
}
