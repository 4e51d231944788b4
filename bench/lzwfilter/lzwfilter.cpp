// A filter over the LZW compressor and expander, for timing whole processes
// beside compress: standard input to standard output, compressed with
// maximum width 12 as the object sender does, or expanded (-d) with 16 as the
// restore side does. Exit status 0, or 1 for a read, write or stream error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kvtypes.h"
#include "lzw.h"

namespace {

constexpr size_t INPUT_BUFFER = 65536;
constexpr uint32_t OUTPUT_BUFFER = 32768;

uint8_t inputBuffer[INPUT_BUFFER];
uint8_t outputBuffer[OUTPUT_BUFFER];

// Fills the buffer from standard input as far as it goes: the bytes read,
// 0 at the end, -1 on an error.
ssize_t readInput() {
  size_t have = 0;
  while (have < sizeof inputBuffer) {
    ssize_t n = read(0, inputBuffer + have, sizeof inputBuffer - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(have);
}

bool writeOutput(uint32_t length) {
  for (uint32_t at = 0; at < length;) {
    ssize_t n = write(1, outputBuffer + at, length - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<uint32_t>(n);
  }
  return true;
}

// Drives one direction through the step protocol: after status 2 the next
// input (NULL and 0 at the end), after status 3 the buffer is written and
// used again.
template <typename Step>
int run(Step step) {
  ssize_t length = readInput();
  if (length < 0) return 1;
  const uint8_t *input = length > 0 ? inputBuffer : nullptr;
  for (;;) {
    uint32_t produced = 0;
    int status = 0;
    int rc = step(input, static_cast<uint32_t>(length), outputBuffer, OUTPUT_BUFFER, &produced, &status);
    if (rc != RC_OK && rc != RC_END_OF_LIST) {
      std::fprintf(stderr, "lzwfilter: stream error %d\n", rc);
      return 1;
    }
    if (status == CM_STATUS_FINISHED) return 0;
    if (status == CM_STATUS_OUTPUT_FULL) {
      if (!writeOutput(produced)) return 1;
    } else if (input != nullptr) {
      length = readInput();
      if (length < 0) return 1;
      input = length > 0 ? inputBuffer : nullptr;
    }
  }
}

}  // namespace

// The core's user-interface hook: a filter serves none.
void SwitchProcess(void) {}

int main(int argc, char **argv) {
  bool expand = argc > 1 && std::strcmp(argv[1], "-d") == 0;
  if (argc > 2 || (argc == 2 && !expand)) {
    std::fprintf(stderr, "usage: lzwfilter [-d] < input > output\n");
    return 2;
  }
  if (expand) {
    cmExpandObj_t *object = cmNewExpansion();
    if (object == nullptr || object->cmInitExpand(object, CM_LZW_MAX_EXP_BITS) != RC_OK) return 1;
    int result = run([object](auto... args) { return object->cmExpandData(object, args...); });
    cmDeleteExpansion(object);
    return result;
  }
  cmCompressObj_t *object = cmNewCompression();
  if (object == nullptr || object->cmInitCompress(object, CM_LZW_MAX_CMP_BITS) != RC_OK) return 1;
  int result = run([object](auto... args) { return object->cmCompressData(object, args...); });
  cmDeleteCompression(object);
  return result;
}
