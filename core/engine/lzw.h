// Adaptive LZW compression with variable code width.
//
// The object sender compresses each object's data stream before it goes
// into Data verbs and the restore side expands it again. Both directions
// are resumable state machines over the caller's buffers: every call
// consumes input and produces output until one of them runs out, and
// reports a status beside its return code.
//
// Compressed format: 0xF1 0xD9 and a flag byte (bits 0-4 the maximum code
// width, 9 to 16; bit 6 set for the current code layout, clear for the
// legacy one; bit 7 set), then the codes. Codes 0-255 are single bytes, 256
// is CLEAR, 257 the first string code. The width starts at 9 and grows by
// one whenever the next free code passes the largest code of the width; at
// the maximum the limit becomes 2^maximum. Codes are packed least
// significant bit first into groups of `width` bytes (8 codes); at every
// width change the current group, when it holds any bits, is written whole.
// At the end the partly filled group is written as (bits + 7) / 8 bytes.
//
// Compressor calls: after status 2 give the next input, or NULL and 0 for
// the end (the output buffer keeps filling); after status 3 give a fresh
// output buffer and the same input again. Repeat until status 4.
// Expander calls: after status 2 give the next input (NULL and 0 at the
// end) and the same output buffer; after status 3 give a fresh output
// buffer, the input given before must stay valid until it is used up.
#pragma once

#include <cstdint>

// The compressor's largest code width, and the smallest output buffer it
// accepts (one whole group of that width).
constexpr int CM_LZW_MAX_CMP_BITS = 12;
// The expander's largest code width.
constexpr int CM_LZW_MAX_EXP_BITS = 16;
// Every stream starts at this width.
constexpr int CM_LZW_INIT_BITS = 9;

constexpr uint8_t CM_LZW_MAGIC_1 = 0xF1;
constexpr uint8_t CM_LZW_MAGIC_2 = 0xD9;
constexpr uint8_t CM_LZW_WIDTH_MASK = 0x1F;
constexpr uint8_t CM_LZW_CURRENT_LAYOUT = 0x40;
constexpr uint8_t CM_LZW_FLAG_SET = 0x80;

// The status beside the return code of the data operations.
enum cmStatus_t : int {
  CM_STATUS_INPUT_USED = 2,   // the input is used up
  CM_STATUS_OUTPUT_FULL = 3,  // the current output buffer is complete
  CM_STATUS_FINISHED = 4,     // nothing more to come (result 121)
};

struct cmCompressState_t;
struct cmExpandState_t;

// A compressor: three operations and its private state, in this order.
struct cmCompressObj_t {
  // Clamps the maximum width to 9..12, allocates the tables on first use
  // and starts a new stream: 0, or 102 without memory.
  int (*cmInitCompress)(cmCompressObj_t *object, int maximumBits);
  // One step: 0, 121 when finished, 114 for a state out of range.
  // *bytesProduced is how far the current output buffer is filled.
  int (*cmCompressData)(cmCompressObj_t *object, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                        uint32_t outputLength, uint32_t *bytesProduced, int *status);
  // Frees the tables.
  void (*cmEndCompress)(cmCompressObj_t *object);
  cmCompressState_t *state;
};

// An expander: three operations and its private state, in this order.
struct cmExpandObj_t {
  // Clamps the maximum width to 9..16, allocates the tables on first use
  // and starts a new stream: 0, or 102 without memory.
  int (*cmInitExpand)(cmExpandObj_t *object, int maximumBits);
  // One step: 0, 121 when finished, 129 for a bad header or damaged codes,
  // 130 for a stream width outside 9 and the configured maximum, 114 for a
  // state out of range. After 129 or 130 every call answers the same until
  // the next init. *bytesProduced is how far the current output buffer is
  // filled.
  int (*cmExpandData)(cmExpandObj_t *object, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                      uint32_t outputLength, uint32_t *bytesProduced, int *status);
  // Frees the tables.
  void (*cmEndExpand)(cmExpandObj_t *object);
  cmExpandState_t *state;
};

// A compressor or expander with a zero-filled state; NULL without memory.
cmCompressObj_t *cmNewCompression(void);
cmExpandObj_t *cmNewExpansion(void);

// Call the object's end operation and free its state and the object; NULL
// is ignored.
void cmDeleteCompression(cmCompressObj_t *object);
void cmDeleteExpansion(cmExpandObj_t *object);
