// The expander on arbitrary compressed streams. The first byte chooses the
// configured width and the sizes of the input pieces and output buffers;
// the rest is the stream. Fed whole and in pieces it must end with the same
// result and the same bytes as the plain code-at-a-time model of the tests,
// never touching memory outside its tables and the caller's buffers. The
// same bytes, compressed, must give the model's stream, and expanded again
// must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kvtypes.h"
#include "lzw.h"
#include "lzw_reference.h"

namespace {

struct Outcome {
  int rc = RC_OK;
  std::vector<uint8_t> out;
};

// Exactly sized heap buffers, so that the sanitizer sees every byte past
// their ends.
template <typename Object, typename New, typename Delete>
Outcome expandInPiecesWith(New make, Delete destroy, const uint8_t *data, size_t size, int bits, size_t inputPiece,
                           size_t outputPiece) {
  Outcome outcome;
  Object *object = make();
  if (object == nullptr || object->cmInitExpand(object, bits) != RC_OK) std::abort();
  size_t at = 0;
  auto next = [&](std::vector<uint8_t> &piece) {
    size_t length = size - at < inputPiece ? size - at : inputPiece;
    piece.assign(data + at, data + at + length);
    at += length;
  };
  std::vector<uint8_t> piece;
  next(piece);
  std::vector<uint8_t> *output = new std::vector<uint8_t>(outputPiece);
  for (long calls = 0;; ++calls) {
    if (calls > 100000000) std::abort();
    uint32_t produced = 0;
    int status = 0;
    outcome.rc = object->cmExpandData(object, piece.empty() ? nullptr : piece.data(),
                                      static_cast<uint32_t>(piece.size()), output->data(),
                                      static_cast<uint32_t>(output->size()), &produced, &status);
    if (produced > output->size()) std::abort();
    if (outcome.rc != RC_OK) break;
    if (status == CM_STATUS_OUTPUT_FULL) {
      outcome.out.insert(outcome.out.end(), output->begin(), output->begin() + produced);
      delete output;
      output = new std::vector<uint8_t>(outputPiece);
    } else if (status == CM_STATUS_INPUT_USED) {
      // The expander continues in the input it has until it is used up,
      // so the old piece goes only after status 2.
      next(piece);
    } else {
      std::abort();
    }
  }
  delete output;
  destroy(object);
  if (outcome.rc == RC_END_OF_LIST) outcome.rc = RC_OK;
  return outcome;
}

Outcome expandInPieces(const uint8_t *data, size_t size, int bits, size_t inputPiece, size_t outputPiece) {
  return expandInPiecesWith<cmExpandObj_t>(cmNewExpansion, cmDeleteExpansion, data, size, bits, inputPiece,
                                           outputPiece);
}

Outcome modelExpandInPieces(const uint8_t *data, size_t size, int bits, size_t inputPiece, size_t outputPiece) {
  return expandInPiecesWith<lzwreference::cmExpandObj_t>(lzwreference::cmNewExpansion,
                                                         lzwreference::cmDeleteExpansion, data, size, bits,
                                                         inputPiece, outputPiece);
}

template <typename Object, typename New, typename Delete>
std::vector<uint8_t> compressWholeWith(New make, Delete destroy, const uint8_t *data, size_t size) {
  std::vector<uint8_t> out;
  Object *object = make();
  if (object == nullptr || object->cmInitCompress(object, CM_LZW_MAX_CMP_BITS) != RC_OK) std::abort();
  std::vector<uint8_t> buffer(64);
  const uint8_t *input = size > 0 ? data : nullptr;
  uint32_t length = static_cast<uint32_t>(size);
  for (;;) {
    uint32_t produced = 0;
    int status = 0;
    int rc = object->cmCompressData(object, input, length, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                    &produced, &status);
    if (status == CM_STATUS_FINISHED) break;
    if (rc != RC_OK) std::abort();
    if (status == CM_STATUS_OUTPUT_FULL) {
      out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
    } else {
      input = nullptr;
      length = 0;
    }
  }
  destroy(object);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t choice = data[0];
  int bits = choice & 0x80 ? CM_LZW_MAX_CMP_BITS : CM_LZW_MAX_EXP_BITS;
  size_t inputPiece = 1 + (choice & 0x07);
  size_t outputPiece = 1 + ((choice >> 3) & 0x0F) * 5;
  const uint8_t *stream = data + 1;
  size_t length = size - 1;

  Outcome whole = expandInPieces(stream, length, bits, length + 1, 1 << 20);
  Outcome pieces = expandInPieces(stream, length, bits, inputPiece, outputPiece);
  if (whole.rc != pieces.rc) std::abort();
  if (whole.rc == RC_OK && whole.out != pieces.out) std::abort();
  Outcome model = modelExpandInPieces(stream, length, bits, inputPiece, outputPiece);
  if (model.rc != pieces.rc || model.out != pieces.out) std::abort();
  if (whole.rc != RC_OK && whole.rc != RC_COMPRESSED_DATA_INVALID && whole.rc != RC_COMPRESSED_TOO_WIDE) std::abort();

  std::vector<uint8_t> packed = compressWholeWith<cmCompressObj_t>(cmNewCompression, cmDeleteCompression, stream, length);
  if (packed != compressWholeWith<lzwreference::cmCompressObj_t>(lzwreference::cmNewCompression,
                                                                 lzwreference::cmDeleteCompression, stream, length))
    std::abort();
  Outcome back = expandInPieces(packed.data(), packed.size(), CM_LZW_MAX_EXP_BITS, inputPiece, outputPiece);
  if (back.rc != RC_OK || back.out != std::vector<uint8_t>(stream, stream + length)) std::abort();
  return 0;
}
