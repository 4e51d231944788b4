// The LZW compressor and expander as first written (tests only): the same
// objects, operations and results as lzw.h, one byte and one code at a time.
#pragma once

#include <cstdint>

#include "lzw.h"

namespace lzwreference {

struct cmCompressState_t;
struct cmExpandState_t;

struct cmCompressObj_t {
  int (*cmInitCompress)(cmCompressObj_t *object, int maximumBits);
  int (*cmCompressData)(cmCompressObj_t *object, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                        uint32_t outputLength, uint32_t *bytesProduced, int *status);
  void (*cmEndCompress)(cmCompressObj_t *object);
  cmCompressState_t *state;
};

struct cmExpandObj_t {
  int (*cmInitExpand)(cmExpandObj_t *object, int maximumBits);
  int (*cmExpandData)(cmExpandObj_t *object, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                      uint32_t outputLength, uint32_t *bytesProduced, int *status);
  void (*cmEndExpand)(cmExpandObj_t *object);
  cmExpandState_t *state;
};

cmCompressObj_t *cmNewCompression(void);
cmExpandObj_t *cmNewExpansion(void);
void cmDeleteCompression(cmCompressObj_t *object);
void cmDeleteExpansion(cmExpandObj_t *object);

}  // namespace lzwreference
