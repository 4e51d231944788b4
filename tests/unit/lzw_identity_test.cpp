// The fast compressor and expander against the plain code-at-a-time model
// (lzw_reference.cpp): on every input, in pieces of every kind and with
// output buffers at and around every edge, each call must answer the same
// result, status and byte count with the same bytes, and damaged streams
// must fail, log and clamp exactly as the model does.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "errorlog.h"
#include "kvtypes.h"
#include "lzw.h"
#include "lzw_reference.h"
#include "lzw_support.h"
#include "support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PieceSize = std::function<uint32_t()>;
// Makes a fresh piece-size sequence, so that both sides see the same one.
using Pieces = std::function<PieceSize()>;

Pieces fixedPieces(uint32_t size) {
  return [size] { return PieceSize([size] { return size; }); };
}
Pieces randomPieces(uint32_t seed, uint32_t low, uint32_t high) {
  return [=] {
    auto random = std::make_shared<std::mt19937>(seed);
    return PieceSize([random, low, high] { return std::uniform_int_distribution<uint32_t>(low, high)(*random); });
  };
}

// One call as the caller sees it.
struct Call {
  int rc;
  int status;
  uint32_t produced;
  Bytes bytes;
  bool operator==(const Call &) const = default;
};

using Step = std::function<int(const uint8_t *, uint32_t, uint8_t *, uint32_t, uint32_t *, int *)>;

// Drives a data operation through the step protocol and records every call:
// after status 2 the next input piece (NULL and 0 at the end) with the same
// output buffer, after status 3 a fresh output buffer with the same input.
// Stops at status 4 or at the first failure.
// With scribble set, the caller overwrites what the buffer holds after each
// status 2 (it may use those bytes before the buffer is full).
std::vector<Call> transcript(const Bytes &in, const PieceSize &inputPiece, const PieceSize &outputPiece,
                             const Step &step, bool scribble = false) {
  std::vector<Call> calls;
  size_t at = 0;
  const uint8_t *input = nullptr;
  uint32_t inputLength = 0;
  auto nextPiece = [&] {
    uint32_t size = static_cast<uint32_t>(std::min<size_t>(inputPiece(), in.size() - at));
    input = at < in.size() ? in.data() + at : nullptr;
    inputLength = at < in.size() ? size : 0;
    at += size;
  };
  nextPiece();
  Bytes buffer(outputPiece());
  for (int count = 0; count < 50000000; ++count) {
    Call call{0, 0, 0, {}};
    call.rc = step(input, inputLength, buffer.data(), static_cast<uint32_t>(buffer.size()), &call.produced,
                   &call.status);
    // The buffer keeps filling until status 3; its bytes are compared then.
    if (call.status == CM_STATUS_OUTPUT_FULL)
      call.bytes.assign(buffer.begin(), buffer.begin() + std::min<size_t>(call.produced, buffer.size()));
    calls.push_back(call);
    if ((call.rc != RC_OK && call.rc != RC_END_OF_LIST) || call.status == CM_STATUS_FINISHED) return calls;
    if (call.status == CM_STATUS_OUTPUT_FULL) {
      buffer.assign(outputPiece(), 0xEE);
    } else if (call.status == CM_STATUS_INPUT_USED) {
      if (scribble) std::fill(buffer.begin(), buffer.begin() + std::min<size_t>(call.produced, buffer.size()), 0xAA);
      nextPiece();
    } else {
      ADD_FAILURE() << "status " << call.status;
      return calls;
    }
  }
  ADD_FAILURE() << "no end";
  return calls;
}

std::vector<Call> fastCompress(const Bytes &in, int bits, const PieceSize &input, const PieceSize &output) {
  cmCompressObj_t *object = cmNewCompression();
  EXPECT_EQ(object->cmInitCompress(object, bits), RC_OK);
  auto calls = transcript(in, input, output, [object](auto... args) { return object->cmCompressData(object, args...); });
  cmDeleteCompression(object);
  return calls;
}

std::vector<Call> modelCompress(const Bytes &in, int bits, const PieceSize &input, const PieceSize &output) {
  lzwreference::cmCompressObj_t *object = lzwreference::cmNewCompression();
  EXPECT_EQ(object->cmInitCompress(object, bits), RC_OK);
  auto calls = transcript(in, input, output, [object](auto... args) { return object->cmCompressData(object, args...); });
  lzwreference::cmDeleteCompression(object);
  return calls;
}

std::vector<Call> fastExpand(const Bytes &in, int bits, const PieceSize &input, const PieceSize &output,
                             bool scribble = false) {
  cmExpandObj_t *object = cmNewExpansion();
  EXPECT_EQ(object->cmInitExpand(object, bits), RC_OK);
  auto calls = transcript(in, input, output, [object](auto... args) { return object->cmExpandData(object, args...); },
                          scribble);
  cmDeleteExpansion(object);
  return calls;
}

std::vector<Call> modelExpand(const Bytes &in, int bits, const PieceSize &input, const PieceSize &output,
                              bool scribble = false) {
  lzwreference::cmExpandObj_t *object = lzwreference::cmNewExpansion();
  EXPECT_EQ(object->cmInitExpand(object, bits), RC_OK);
  auto calls = transcript(in, input, output, [object](auto... args) { return object->cmExpandData(object, args...); },
                          scribble);
  lzwreference::cmDeleteExpansion(object);
  return calls;
}

Bytes joined(const std::vector<Call> &calls) {
  Bytes out;
  for (const Call &call : calls)
    if (call.status == CM_STATUS_OUTPUT_FULL) out.insert(out.end(), call.bytes.begin(), call.bytes.end());
  return out;
}

// The first call where two transcripts part, for a readable failure.
std::string firstDifference(const std::vector<Call> &fast, const std::vector<Call> &model) {
  size_t n = std::min(fast.size(), model.size());
  for (size_t i = 0; i < n; ++i) {
    if (fast[i] == model[i]) continue;
    return "call " + std::to_string(i) + ": rc " + std::to_string(fast[i].rc) + "/" + std::to_string(model[i].rc) +
           " status " + std::to_string(fast[i].status) + "/" + std::to_string(model[i].status) + " produced " +
           std::to_string(fast[i].produced) + "/" + std::to_string(model[i].produced);
  }
  if (fast.size() != model.size())
    return "calls " + std::to_string(fast.size()) + "/" + std::to_string(model.size());
  return "";
}

// ------------------------------------------------------------------ corpus

using lzwsample::noise;
using lzwsample::words;

Bytes fileStart(const char *path, size_t size) {
  Bytes out(size);
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr) return {};
  out.resize(std::fread(out.data(), 1, size, file));
  std::fclose(file);
  return out;
}

// Real prose when the system has its licence texts, else the word sample.
Bytes text(size_t size) {
  Bytes out = fileStart("/usr/share/common-licenses/GPL-3", size);
  return out.size() >= size / 2 ? out : words(size, 7);
}

// Runs of one byte of every length from 1 up, with a few bytes between.
Bytes runs() {
  Bytes out;
  std::mt19937 random(3);
  for (size_t length = 1; out.size() < 250000; length += 1 + length / 8) {
    out.insert(out.end(), length, static_cast<uint8_t>('a' + random() % 3));
    out.push_back(static_cast<uint8_t>(random()));
  }
  return out;
}

struct Sample {
  const char *name;
  Bytes data;
};

const std::vector<Sample> &corpus() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> all = {
        {"one byte", {'a'}},
        {"two bytes", {'a', 'b'}},
        {"noise", noise(150000, 1)},
        {"text", text(150000)},
        {"words", words(150000, 2)},
        // The test program itself stands for machine code.
        {"binary", fileStart("/proc/self/exe", 200000)},
        {"one long run", Bytes(300000, 0x41)},
        {"runs", runs()},
    };
    Bytes mixed = words(30000, 4);
    Bytes more = noise(20000, 5);
    mixed.insert(mixed.end(), more.begin(), more.end());
    mixed.insert(mixed.end(), 40000, 0);
    more = text(30000);
    mixed.insert(mixed.end(), more.begin(), more.end());
    all.push_back({"mixed", mixed});
    return all;
  }();
  return samples;
}

struct PieceKind {
  const char *name;
  Pieces input, output;
};

// ------------------------------------------------------------- compressor

TEST(LzwFastCompress, EveryCallMatchesTheModel) {
  const PieceKind kinds[] = {
      {"whole", fixedPieces(1 << 24), fixedPieces(1 << 22)},
      {"32 KB buffers", fixedPieces(1 << 24), fixedPieces(32768)},
      {"12-byte buffers", fixedPieces(1 << 24), fixedPieces(12)},
      {"one input byte", fixedPieces(1), fixedPieces(4096)},
      {"random", randomPieces(11, 1, 3000), randomPieces(12, 12, 300)},
      {"random large", randomPieces(13, 1, 70000), randomPieces(14, 12, 9000)},
  };
  for (const Sample &sample : corpus()) {
    for (int bits = 9; bits <= 16; ++bits) {
      for (const PieceKind &kind : kinds) {
        SCOPED_TRACE(std::string(sample.name) + " at " + std::to_string(bits) + ", " + kind.name);
        auto fast = fastCompress(sample.data, bits, kind.input(), kind.output());
        auto model = modelCompress(sample.data, bits, kind.input(), kind.output());
        ASSERT_TRUE(fast == model) << firstDifference(fast, model);
      }
    }
  }
}

// The fast path hands over to the byte-at-a-time path where the room
// behind the current group runs short: every buffer size around that edge,
// every code width, and growth, CLEAR and the last group falling on it.
TEST(LzwFastCompress, OutputBuffersAroundEveryEdgeMatchTheModel) {
  Bytes in = words(20000, 8);
  Bytes more = noise(12000, 9);
  in.insert(in.end(), more.begin(), more.end());
  for (int bits : {9, 10, 12}) {
    for (uint32_t size = 12; size <= 80; ++size) {
      SCOPED_TRACE(std::to_string(bits) + " bits, buffers of " + std::to_string(size));
      auto fast = fastCompress(in, bits, fixedPieces(1 << 24)(), fixedPieces(size)());
      auto model = modelCompress(in, bits, fixedPieces(1 << 24)(), fixedPieces(size)());
      ASSERT_TRUE(fast == model) << firstDifference(fast, model);
    }
  }
}

TEST(LzwFastCompress, ReusedObjectMatchesTheModel) {
  cmCompressObj_t *object = cmNewCompression();
  for (const Sample &sample : corpus()) {
    SCOPED_TRACE(sample.name);
    ASSERT_EQ(object->cmInitCompress(object, 12), RC_OK);
    auto fast = transcript(sample.data, randomPieces(5, 1, 5000)(), randomPieces(6, 12, 5000)(),
                           [object](auto... args) { return object->cmCompressData(object, args...); });
    auto model = modelCompress(sample.data, 12, randomPieces(5, 1, 5000)(), randomPieces(6, 12, 5000)());
    ASSERT_TRUE(fast == model) << firstDifference(fast, model);
  }
  cmDeleteCompression(object);
}

// A new stream undoes the strings of the last one: after a short stream
// slot by slot, after a longer one all at once. Each stream here is followed
// by one that meets the same strings again (a string left behind would be
// found and shorten the output), at the first width of the tables and at a
// narrower one, with stream sizes on both sides of where the two ways part,
// and with a stream left unfinished in the middle of its input.
TEST(LzwFastCompress, NewStreamFindsNoStringOfTheLastOne) {
  struct Case {
    const char *name;
    Bytes data;
    bool finished;
  };
  std::vector<Case> cases;
  for (size_t size : {3, 40, 60, 70, 90, 400, 480, 500, 520, 540, 560, 600, 1200, 5000})
    cases.push_back({"noise", noise(size, static_cast<uint32_t>(size)), true});
  for (size_t size : {100, 1500, 3000}) cases.push_back({"words", words(size, static_cast<uint32_t>(size)), true});
  cases.push_back({"words left unfinished", words(40000, 3), false});
  cases.push_back({"noise left unfinished", noise(3000, 4), false});
  const std::pair<int, int> widths[] = {{12, 12}, {12, 9}, {9, 9}};  // the tables' first width, the streams'
  for (auto [firstBits, bits] : widths) {
    cmCompressObj_t *object = cmNewCompression();
    ASSERT_EQ(object->cmInitCompress(object, firstBits), RC_OK);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.data.size()) + ", tables for " +
                   std::to_string(firstBits) + ", streams of " + std::to_string(bits));
      ASSERT_EQ(object->cmInitCompress(object, bits), RC_OK);
      auto step = [object](auto... args) { return object->cmCompressData(object, args...); };
      if (c.finished) {
        auto fast = transcript(c.data, fixedPieces(1 << 24)(), fixedPieces(1 << 20)(), step);
        auto model = modelCompress(c.data, bits, fixedPieces(1 << 24)(), fixedPieces(1 << 20)());
        ASSERT_TRUE(fast == model) << firstDifference(fast, model);
      } else {
        // Half the input and no end: the object is started again as it is.
        Bytes buffer(1 << 20);
        uint32_t produced = 0;
        int status = 0;
        ASSERT_EQ(object->cmCompressData(object, c.data.data(), static_cast<uint32_t>(c.data.size() / 2),
                                         buffer.data(), static_cast<uint32_t>(buffer.size()), &produced, &status),
                  RC_OK);
        ASSERT_EQ(status, CM_STATUS_INPUT_USED);
      }
      Bytes again = c.data;
      again.insert(again.end(), c.data.begin(), c.data.end());
      ASSERT_EQ(object->cmInitCompress(object, bits), RC_OK);
      auto fast = transcript(again, fixedPieces(1 << 24)(), fixedPieces(1 << 20)(), step);
      auto model = modelCompress(again, bits, fixedPieces(1 << 24)(), fixedPieces(1 << 20)());
      ASSERT_TRUE(fast == model) << firstDifference(fast, model);
    }
    cmDeleteCompression(object);
  }
}

// --------------------------------------------------------------- expander

// The streams of our compressor at each width, and of compress (ncompress)
// at every width from 9 to 16, under our header.
std::vector<Sample> streams() {
  std::vector<Sample> out;
  for (const Sample &sample : corpus()) {
    for (int bits : {9, 12}) {
      Bytes stream = joined(modelCompress(sample.data, bits, fixedPieces(1 << 24)(), fixedPieces(1 << 22)()));
      out.push_back({sample.name, stream});
    }
  }
  return out;
}

TEST(LzwFastExpand, EveryCallMatchesTheModel) {
  const PieceKind kinds[] = {
      {"whole", fixedPieces(1 << 24), fixedPieces(1 << 24)},
      {"32 KB buffers", fixedPieces(1 << 24), fixedPieces(32768)},
      {"one input byte", fixedPieces(1), fixedPieces(1 << 20)},
      {"one output byte", fixedPieces(1 << 24), fixedPieces(1)},
      {"random", randomPieces(21, 1, 3000), randomPieces(22, 1, 3000)},
      {"random small", randomPieces(23, 1, 40), randomPieces(24, 1, 300)},
  };
  for (const Sample &stream : streams()) {
    for (const PieceKind &kind : kinds) {
      SCOPED_TRACE(std::string(stream.name) + ", " + kind.name);
      auto fast = fastExpand(stream.data, 16, kind.input(), kind.output());
      auto model = modelExpand(stream.data, 16, kind.input(), kind.output());
      ASSERT_TRUE(fast == model) << firstDifference(fast, model);
    }
  }
}

// Output buffers of every small size, so that strings of every length
// meet the buffer's end at every position.
TEST(LzwFastExpand, OutputBuffersAroundEveryEdgeMatchTheModel) {
  Bytes in = text(30000);
  Bytes stream = joined(modelCompress(in, 12, fixedPieces(1 << 24)(), fixedPieces(1 << 22)()));
  for (uint32_t size = 1; size <= 70; ++size) {
    SCOPED_TRACE(size);
    auto fast = fastExpand(stream, 16, fixedPieces(1 << 24)(), fixedPieces(size)());
    auto model = modelExpand(stream, 16, fixedPieces(1 << 24)(), fixedPieces(size)());
    ASSERT_TRUE(fast == model) << firstDifference(fast, model);
  }
  // And input pieces of every small size, the group's end at every place.
  for (uint32_t size = 1; size <= 40; ++size) {
    SCOPED_TRACE(size);
    auto fast = fastExpand(stream, 16, fixedPieces(size)(), fixedPieces(4096)());
    auto model = modelExpand(stream, 16, fixedPieces(size)(), fixedPieces(4096)());
    ASSERT_TRUE(fast == model) << firstDifference(fast, model);
  }
}

// The expander copies repeated strings from where it wrote them, but only
// from bytes of the same call: what an earlier call left in the buffer may
// have been changed by the caller since.
TEST(LzwFastExpand, BytesOfEarlierCallsAreNeverCopied) {
  Bytes in = text(60000);
  Bytes more(20000, 'z');
  in.insert(in.end(), more.begin(), more.end());
  Bytes stream = joined(modelCompress(in, 12, fixedPieces(1 << 24)(), fixedPieces(1 << 22)()));
  for (uint32_t piece : {7u, 300u, 5000u}) {
    SCOPED_TRACE(piece);
    auto fast = fastExpand(stream, 16, fixedPieces(piece)(), fixedPieces(40000)(), true);
    auto model = modelExpand(stream, 16, fixedPieces(piece)(), fixedPieces(40000)(), true);
    ASSERT_TRUE(fast == model) << firstDifference(fast, model);
  }
}

// A reused object copies nothing from the strings of its earlier streams.
TEST(LzwFastExpand, ReusedObjectMatchesTheModel) {
  cmExpandObj_t *object = cmNewExpansion();
  for (const Sample &stream : streams()) {
    SCOPED_TRACE(stream.name);
    ASSERT_EQ(object->cmInitExpand(object, 16), RC_OK);
    auto fast = transcript(stream.data, randomPieces(5, 1, 5000)(), randomPieces(6, 1, 5000)(),
                           [object](auto... args) { return object->cmExpandData(object, args...); });
    auto model = modelExpand(stream.data, 16, randomPieces(5, 1, 5000)(), randomPieces(6, 1, 5000)());
    ASSERT_TRUE(fast == model) << firstDifference(fast, model);
  }
  cmDeleteExpansion(object);
}

// Runs compress with the input on standard input: its standard output.
Bytes runCompress(const std::vector<std::string> &arguments, const Bytes &input) {
  char inName[] = "/tmp/lzw_identity_XXXXXX";
  int fd = mkstemp(inName);
  if (fd < 0) return {};
  for (size_t at = 0; at < input.size();) {
    ssize_t n = write(fd, input.data() + at, input.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(fd);
  std::string command = "/usr/bin/compress";
  for (const std::string &argument : arguments) command += " " + argument;
  command += std::string(" < ") + inName;
  Bytes out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
  }
  unlink(inName);
  return out;
}

TEST(LzwFastExpand, CompressStreamsOfEveryWidthMatchTheModel) {
  if (access("/usr/bin/compress", X_OK) != 0) GTEST_SKIP() << "/usr/bin/compress is missing";
  Bytes in = text(100000);
  Bytes more = noise(150000, 31);
  in.insert(in.end(), more.begin(), more.end());
  more = words(200000, 32);
  in.insert(in.end(), more.begin(), more.end());
  for (int bits = 9; bits <= 16; ++bits) {
    SCOPED_TRACE(bits);
    Bytes stream = runCompress({"-c", "-f", "-b" + std::to_string(bits)}, in);
    ASSERT_GT(stream.size(), 3u);
    stream[0] = CM_LZW_MAGIC_1;
    stream[1] = CM_LZW_MAGIC_2;
    stream[2] = static_cast<uint8_t>(stream[2] | CM_LZW_CURRENT_LAYOUT);
    for (const PieceKind &kind : {PieceKind{"whole", fixedPieces(1 << 24), fixedPieces(1 << 24)},
                                  PieceKind{"random", randomPieces(bits, 1, 5000), randomPieces(bits, 1, 5000)}}) {
      SCOPED_TRACE(kind.name);
      auto fast = fastExpand(stream, 16, kind.input(), kind.output());
      auto model = modelExpand(stream, 16, kind.input(), kind.output());
      ASSERT_TRUE(fast == model) << firstDifference(fast, model);
    }
  }
}

// Damaged streams: valid ones with bytes changed, and noise behind a header,
// in both layouts. Results, bytes and the log of out-of-sequence codes
// (with their code counts) are the model's.
TEST(LzwFastExpand, DamagedStreamsFailAndLogAsTheModel) {
  std::mt19937 random(99);
  std::vector<Bytes> damaged;
  for (const Sample &stream : streams()) {
    if (stream.data.size() < 40) continue;
    for (int round = 0; round < 6; ++round) {
      Bytes changed = stream.data;
      for (int k = 0; k < 1 + round; ++k) changed[3 + random() % (changed.size() - 3)] = static_cast<uint8_t>(random());
      if (round % 2 == 1) changed[2] = static_cast<uint8_t>(changed[2] & ~CM_LZW_CURRENT_LAYOUT);
      damaged.push_back(changed);
    }
  }
  for (int round = 0; round < 200; ++round) {
    Bytes stream = noise(1 + random() % 20000, static_cast<uint32_t>(round));
    stream.insert(stream.begin(), {CM_LZW_MAGIC_1, CM_LZW_MAGIC_2,
                                   static_cast<uint8_t>(0x80 | (round % 4 ? 0x40 : 0) | (9 + random() % 8))});
    stream[3] &= 0x7F;
    damaged.push_back(stream);
  }
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    for (const PieceKind &kind : {PieceKind{"whole", fixedPieces(1 << 24), fixedPieces(1 << 24)},
                                  PieceKind{"random", randomPieces(uint32_t(i), 1, 700), randomPieces(uint32_t(i), 1, 900)}}) {
      SCOPED_TRACE(kind.name);
      CapturedStream fastLog;
      logSetStream(fastLog.stream());
      auto fast = fastExpand(damaged[i], 16, kind.input(), kind.output());
      CapturedStream modelLog;
      logSetStream(modelLog.stream());
      auto model = modelExpand(damaged[i], 16, kind.input(), kind.output());
      logSetStream(nullptr);
      ASSERT_TRUE(fast == model) << firstDifference(fast, model);
      ASSERT_EQ(fastLog.text(), modelLog.text());
    }
  }
}

}  // namespace
