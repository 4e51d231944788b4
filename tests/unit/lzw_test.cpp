// The LZW compressor and expander: the step protocol, the format against
// the standard compress format (ncompress and gzip as outside readers and
// writers), damaged and hostile streams, and the legacy code layout.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "errorlog.h"
#include "kvtypes.h"
#include "lzw.h"
#include "lzw_support.h"
#include "mem.h"
#include "support.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Chooses the size of the next input piece or output buffer.
using PieceSize = std::function<uint32_t()>;

PieceSize fixedSize(uint32_t size) {
  return [size] { return size; };
}
PieceSize randomSize(uint32_t seed, uint32_t low, uint32_t high) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [random, low, high] { return std::uniform_int_distribution<uint32_t>(low, high)(*random); };
}

struct Outcome {
  int rc = RC_OK;  // the first result other than 0 and 121
  Bytes out;
};

// Drives one data operation through the step protocol: after status 2 the
// next input piece (NULL and 0 at the end) with the same output buffer;
// after status 3 a fresh output buffer with the same input arguments.
template <typename Step>
Outcome drive(const Bytes &in, const PieceSize &inputPiece, const PieceSize &outputPiece, Step step) {
  Outcome run;
  size_t at = 0;
  auto nextPiece = [&](const uint8_t **input, uint32_t *length) {
    uint32_t size = static_cast<uint32_t>(std::min<size_t>(inputPiece(), in.size() - at));
    *input = at < in.size() ? in.data() + at : nullptr;
    *length = at < in.size() ? size : 0;
    at += size;
  };
  const uint8_t *input;
  uint32_t inputLength;
  nextPiece(&input, &inputLength);
  Bytes buffer(outputPiece());
  for (int calls = 0; calls < 100000000; ++calls) {
    uint32_t produced = 0xDEAD;
    int status = 0;
    int rc = step(input, inputLength, buffer.data(), static_cast<uint32_t>(buffer.size()), &produced, &status);
    if (rc != RC_OK && rc != RC_END_OF_LIST) {
      run.rc = rc;
      return run;
    }
    EXPECT_LE(produced, buffer.size());
    if (status == CM_STATUS_FINISHED) {
      EXPECT_EQ(rc, RC_END_OF_LIST);
      EXPECT_EQ(produced, 0u);
      return run;
    }
    EXPECT_EQ(rc, RC_OK);
    if (status == CM_STATUS_OUTPUT_FULL) {
      run.out.insert(run.out.end(), buffer.begin(), buffer.begin() + produced);
      buffer.assign(outputPiece(), 0);
    } else if (status == CM_STATUS_INPUT_USED) {
      nextPiece(&input, &inputLength);
    } else {
      ADD_FAILURE() << "status " << status;
      return run;
    }
  }
  ADD_FAILURE() << "no end";
  return run;
}

Outcome compressWith(const Bytes &in, int bits, const PieceSize &inputPiece, const PieceSize &outputPiece) {
  cmCompressObj_t *object = cmNewCompression();
  EXPECT_EQ(object->cmInitCompress(object, bits), RC_OK);
  Outcome run = drive(in, inputPiece, outputPiece, [object](auto... args) { return object->cmCompressData(object, args...); });
  cmDeleteCompression(object);
  return run;
}

Bytes compress(const Bytes &in, int bits = 12) { return compressWith(in, bits, fixedSize(1 << 20), fixedSize(1 << 20)).out; }

Outcome expandWith(const Bytes &in, const PieceSize &inputPiece, const PieceSize &outputPiece, int bits = 16) {
  cmExpandObj_t *object = cmNewExpansion();
  EXPECT_EQ(object->cmInitExpand(object, bits), RC_OK);
  Outcome run = drive(in, inputPiece, outputPiece, [object](auto... args) { return object->cmExpandData(object, args...); });
  cmDeleteExpansion(object);
  return run;
}

Outcome expand(const Bytes &in, int bits = 16) { return expandWith(in, fixedSize(1 << 24), fixedSize(1 << 24), bits); }

Bytes textOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Sample inputs: words, noise, runs, and a mix of all three.
using lzwsample::noise;
using lzwsample::words;
Bytes mixed(uint32_t seed) {
  Bytes out = words(40000, seed);
  Bytes more = noise(30000, seed + 1);
  out.insert(out.end(), more.begin(), more.end());
  out.insert(out.end(), 50000, 'x');
  more = words(60000, seed + 2);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// ------------------------------------------------------------ the outside tools

struct ToolResult {
  int exitStatus = -1;
  Bytes out;
};

std::string temporaryFile(const Bytes &content) {
  char name[] = "/tmp/lzw_test_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  for (size_t at = 0; at < content.size();) {
    ssize_t n = write(fd, content.data() + at, content.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(fd);
  return name;
}

Bytes fileContent(const std::string &path) {
  Bytes out;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(file);
  return out;
}

// Runs a program with the input on standard input and collects its standard
// output, through temporary files.
ToolResult runTool(const std::vector<std::string> &argv, const Bytes &input) {
  ToolResult result;
  std::string inPath = temporaryFile(input), outPath = temporaryFile({});
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY), out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(null, 2);
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  result.out = fileContent(outPath);
  unlink(inPath.c_str());
  unlink(outPath.c_str());
  return result;
}

bool haveTool(const char *path) { return access(path, X_OK) == 0; }
constexpr const char *COMPRESS_TOOL = "/usr/bin/compress";
constexpr const char *GZIP_TOOL = "/usr/bin/gzip";

// Our header as the standard format writes it, and back.
Bytes asStandardHeader(Bytes stream) {
  stream[0] = 0x1F;
  stream[1] = 0x9D;
  stream[2] = static_cast<uint8_t>(stream[2] & ~CM_LZW_CURRENT_LAYOUT);
  return stream;
}
Bytes asOurHeader(Bytes stream) {
  stream[0] = CM_LZW_MAGIC_1;
  stream[1] = CM_LZW_MAGIC_2;
  stream[2] = static_cast<uint8_t>(stream[2] | CM_LZW_CURRENT_LAYOUT);
  return stream;
}

// Where the table of a stream of this maximum fills: every width w from 9
// to the maximum carries 2^(w-1) codes, 2^(w-4) whole groups of w bytes.
size_t tableFullOffset(int bits) {
  size_t offset = 3;
  for (int width = 9; width <= bits; ++width) offset += (size_t(1) << (width - 4)) * width;
  return offset;
}

// Packs codes of one width into one group, least significant bits first,
// `width` bytes when whole (8 codes) or padded to whole bytes.
Bytes packGroup(const std::vector<int> &codes, int width, bool whole) {
  Bytes group(static_cast<size_t>(width), 0);
  int offset = 0;
  for (int code : codes) {
    for (int bit = 0; bit < width; ++bit, ++offset)
      if (code >> bit & 1) group[offset / 8] |= static_cast<uint8_t>(1 << (offset % 8));
  }
  if (!whole) group.resize(static_cast<size_t>(offset + 7) / 8);
  return group;
}

Bytes streamOf(uint8_t flag, std::initializer_list<Bytes> groups) {
  Bytes out = {CM_LZW_MAGIC_1, CM_LZW_MAGIC_2, flag};
  for (const Bytes &group : groups) out.insert(out.end(), group.begin(), group.end());
  return out;
}

// ------------------------------------------------------------------ the steps

TEST(LzwCompress, OneByteStepByStep) {
  cmCompressObj_t *object = cmNewCompression();
  ASSERT_EQ(object->cmInitCompress(object, 12), RC_OK);
  uint8_t input = 'a';
  uint8_t buffer[32] = {};
  uint32_t produced = 0;
  int status = 0;
  EXPECT_EQ(object->cmCompressData(object, &input, 1, buffer, sizeof buffer, &produced, &status), RC_OK);
  EXPECT_EQ(status, CM_STATUS_INPUT_USED);
  EXPECT_EQ(produced, 3u);
  EXPECT_EQ(object->cmCompressData(object, nullptr, 0, nullptr, 0, &produced, &status), RC_OK);
  EXPECT_EQ(status, CM_STATUS_OUTPUT_FULL);
  ASSERT_EQ(produced, 5u);
  EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{0xF1, 0xD9, 0xCC, 0x61, 0x00}));
  EXPECT_EQ(object->cmCompressData(object, nullptr, 0, buffer, sizeof buffer, &produced, &status), RC_END_OF_LIST);
  EXPECT_EQ(status, CM_STATUS_FINISHED);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(object->cmCompressData(object, nullptr, 0, buffer, sizeof buffer, &produced, &status), RC_END_OF_LIST);
  EXPECT_EQ(status, CM_STATUS_FINISHED);
  cmDeleteCompression(object);
}

TEST(LzwCompress, EmptyInputProducesNothing) {
  cmCompressObj_t *object = cmNewCompression();
  ASSERT_EQ(object->cmInitCompress(object, 12), RC_OK);
  uint8_t buffer[16];
  std::memset(buffer, 0x5A, sizeof buffer);
  uint32_t produced = 99;
  int status = 0;
  EXPECT_EQ(object->cmCompressData(object, buffer, 0, buffer, sizeof buffer, &produced, &status), RC_END_OF_LIST);
  EXPECT_EQ(status, CM_STATUS_FINISHED);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(buffer[0], 0x5A);
  cmDeleteCompression(object);

  Outcome run = expand({});
  EXPECT_EQ(run.rc, RC_OK);
  EXPECT_TRUE(run.out.empty());
}

TEST(LzwCompress, WidthIsClampedAndWrittenInTheFlagByte) {
  struct Case {
    int asked;
    uint8_t flag;
  } cases[] = {{0, 0xC9}, {9, 0xC9}, {10, 0xCA}, {12, 0xCC}, {13, 0xCC}, {16, 0xCC}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    Bytes out = compress(textOf("abc"), c.asked);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[2], c.flag);
  }
}

void compressIntoElevenBytes() {
  cmCompressObj_t *object = cmNewCompression();
  object->cmInitCompress(object, 12);
  uint8_t input = 'a';
  uint8_t buffer[11];
  uint32_t produced;
  int status;
  object->cmCompressData(object, &input, 1, buffer, sizeof buffer, &produced, &status);
}

TEST(LzwCompress, OutputBufferBelowOneGroupStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(compressIntoElevenBytes(), "");
}

TEST(LzwCompress, LaterInitStartsAFreshStreamWithTheSameTables) {
  cmCompressObj_t *object = cmNewCompression();
  Bytes first = words(20000, 3), second = noise(9000, 4);
  auto once = [&](const Bytes &in) {
    object->cmInitCompress(object, 12);
    return drive(in, fixedSize(777), fixedSize(4096),
                 [object](auto... args) { return object->cmCompressData(object, args...); })
        .out;
  };
  EXPECT_EQ(once(first), compress(first));
  EXPECT_EQ(once(second), compress(second));
  cmDeleteCompression(object);
}

// ------------------------------------------------------------- round trips

struct Sample {
  const char *name;
  Bytes data;
};

std::vector<Sample> samples() {
  return {
      {"one byte", textOf("a")},
      {"two bytes", textOf("ab")},
      {"repeat pattern", textOf("abababababababababababababababab")},
      {"words", words(30000, 1)},
      {"noise", noise(20000, 2)},
      // CLEAR after code 4095 many times over.
      {"long run", Bytes(300000, 0x41)},
      {"mixed", mixed(5)},
  };
}

TEST(LzwRoundTrip, EveryWidthAndSampleExpandsBack) {
  for (int bits = 9; bits <= 12; ++bits) {
    for (const Sample &sample : samples()) {
      SCOPED_TRACE(std::string(sample.name) + " at " + std::to_string(bits));
      Bytes packed = compress(sample.data, bits);
      Outcome run = expand(packed);
      EXPECT_EQ(run.rc, RC_OK);
      EXPECT_TRUE(run.out == sample.data);
      // The expander configured for exactly the stream's width takes it too.
      run = expand(packed, bits);
      EXPECT_EQ(run.rc, RC_OK);
      EXPECT_TRUE(run.out == sample.data);
    }
  }
}

// Pieces of every kind give the same bytes as one piece, both directions.
TEST(LzwRoundTrip, PiecesGiveTheSameOutputAsOnePiece) {
  struct Pieces {
    const char *name;
    std::function<PieceSize()> input, output;
  };
  std::vector<Pieces> compressorPieces = {
      {"one input byte, big buffer", [] { return fixedSize(1); }, [] { return fixedSize(65536); }},
      {"one input byte, 12-byte buffers", [] { return fixedSize(1); }, [] { return fixedSize(12); }},
      {"whole input, 12-byte buffers", [] { return fixedSize(1 << 24); }, [] { return fixedSize(12); }},
      {"13-byte buffers", [] { return fixedSize(1 << 24); }, [] { return fixedSize(13); }},
      {"random", [] { return randomSize(11, 1, 700); }, [] { return randomSize(12, 12, 40); }},
      {"random large", [] { return randomSize(13, 1, 70000); }, [] { return randomSize(14, 12, 9000); }},
  };
  std::vector<Pieces> expanderPieces = {
      {"one input byte, big buffer", [] { return fixedSize(1); }, [] { return fixedSize(1 << 20); }},
      {"one output byte", [] { return fixedSize(1 << 24); }, [] { return fixedSize(1); }},
      {"one byte each", [] { return fixedSize(1); }, [] { return fixedSize(1); }},
      {"random", [] { return randomSize(21, 1, 40); }, [] { return randomSize(22, 1, 300); }},
      {"random large", [] { return randomSize(23, 1, 30000); }, [] { return randomSize(24, 1, 70000); }},
  };
  for (const Sample &sample : samples()) {
    for (int bits : {9, 12}) {
      SCOPED_TRACE(std::string(sample.name) + " at " + std::to_string(bits));
      Bytes whole = compress(sample.data, bits);
      for (const Pieces &pieces : compressorPieces) {
        SCOPED_TRACE(pieces.name);
        EXPECT_TRUE(compressWith(sample.data, bits, pieces.input(), pieces.output()).out == whole);
      }
      for (const Pieces &pieces : expanderPieces) {
        SCOPED_TRACE(pieces.name);
        Outcome run = expandWith(whole, pieces.input(), pieces.output());
        EXPECT_EQ(run.rc, RC_OK);
        EXPECT_TRUE(run.out == sample.data);
      }
    }
  }
}

// -------------------------------------------------- against the standard format

TEST(LzwStandardFormat, OurStreamsDecodeWithCompressAndGzip) {
  for (const char *tool : {COMPRESS_TOOL, GZIP_TOOL}) {
    if (!haveTool(tool)) {
      ADD_FAILURE() << tool << " is missing";
      continue;
    }
    for (int bits : {9, 10, 12}) {
      for (const Sample &sample : samples()) {
        SCOPED_TRACE(std::string(tool) + " " + sample.name + " at " + std::to_string(bits));
        ToolResult result = runTool({tool, "-dc"}, asStandardHeader(compress(sample.data, bits)));
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_TRUE(result.out == sample.data);
      }
    }
  }
}

TEST(LzwStandardFormat, SameBytesAsCompressUntilTheTableFills) {
  if (!haveTool(COMPRESS_TOOL)) GTEST_SKIP() << COMPRESS_TOOL << " is missing";
  Bytes in = mixed(9);
  for (int bits = 9; bits <= 12; ++bits) {
    SCOPED_TRACE(bits);
    ToolResult theirs = runTool({COMPRESS_TOOL, "-c", "-f", "-b" + std::to_string(bits)}, in);
    Bytes ours = asStandardHeader(compress(in, bits));
    size_t full = tableFullOffset(bits);
    ASSERT_GT(theirs.out.size(), full);
    ASSERT_GT(ours.size(), full);
    EXPECT_TRUE(Bytes(ours.begin(), ours.begin() + full) == Bytes(theirs.out.begin(), theirs.out.begin() + full));
    // From here on compress keeps the full table while it pays; ours starts
    // again at once.
    EXPECT_FALSE(Bytes(ours.begin(), ours.begin() + full + 2) ==
                 Bytes(theirs.out.begin(), theirs.out.begin() + full + 2));
  }
  // A stream whose table never fills is the same to the last byte.
  Bytes small = textOf("a short text, a short text, a short text.");
  EXPECT_TRUE(asStandardHeader(compress(small)) == runTool({COMPRESS_TOOL, "-c", "-f", "-b12"}, small).out);
}

TEST(LzwStandardFormat, CompressStreamsExpand) {
  if (!haveTool(COMPRESS_TOOL)) GTEST_SKIP() << COMPRESS_TOOL << " is missing";
  // Words, then noise that makes compress clear its table, then words again.
  Bytes in = mixed(17);
  Bytes more = noise(200000, 18);
  in.insert(in.end(), more.begin(), more.end());
  more = words(300000, 19);
  in.insert(in.end(), more.begin(), more.end());
  // Not -b9: past a full table ncompress writes 9-bit codes there that its
  // own reader (and ours, which follows the same width rule) takes as 10-bit.
  for (int bits : {10, 12, 14, 16}) {
    SCOPED_TRACE(bits);
    Bytes theirs = runTool({COMPRESS_TOOL, "-c", "-f", "-b" + std::to_string(bits)}, in).out;
    ASSERT_GT(theirs.size(), 3u);
    Outcome run = expandWith(asOurHeader(theirs), randomSize(bits, 1, 5000), randomSize(bits + 1, 1, 5000));
    EXPECT_EQ(run.rc, RC_OK);
    EXPECT_TRUE(run.out == in);
  }
}

// ------------------------------------------------------- refused and damaged

TEST(LzwExpand, RefusedHeaders) {
  struct Case {
    const char *name;
    Bytes stream;
    int configured;
    int rc;
  } cases[] = {
      {"width 17", {0xF1, 0xD9, 0xD1, 0x61, 0x00}, 16, RC_COMPRESSED_TOO_WIDE},
      {"width 31", {0xF1, 0xD9, 0xDF, 0x61, 0x00}, 16, RC_COMPRESSED_TOO_WIDE},
      {"width 13 for 12", {0xF1, 0xD9, 0xCD, 0x61, 0x00}, 12, RC_COMPRESSED_TOO_WIDE},
      {"width 8", {0xF1, 0xD9, 0xC8, 0x61, 0x00}, 16, RC_COMPRESSED_TOO_WIDE},
      {"width 0", {0xF1, 0xD9, 0xC0, 0x61, 0x00}, 16, RC_COMPRESSED_TOO_WIDE},
      {"standard magic", {0x1F, 0x9D, 0x8C, 0x61, 0x00}, 16, RC_COMPRESSED_DATA_INVALID},
      {"second magic byte", {0xF1, 0xD8, 0xCC, 0x61, 0x00}, 16, RC_COMPRESSED_DATA_INVALID},
      {"header cut short", {0xF1, 0xD9}, 16, RC_COMPRESSED_DATA_INVALID},
      {"first code not a byte", {0xF1, 0xD9, 0xCC, 0x01, 0x01}, 16, RC_COMPRESSED_DATA_INVALID},
  };
  for (const Case &c : cases) {
    for (uint32_t piece : {1u, 1000u}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      cmExpandObj_t *object = cmNewExpansion();
      ASSERT_EQ(object->cmInitExpand(object, c.configured), RC_OK);
      auto step = [object](auto... args) { return object->cmExpandData(object, args...); };
      Outcome run = drive(c.stream, fixedSize(piece), fixedSize(64), step);
      EXPECT_EQ(run.rc, c.rc);
      // The refusal stands until the next init.
      uint8_t buffer[8];
      uint32_t produced = 9;
      int status = 0;
      EXPECT_EQ(step(nullptr, 0u, buffer, 8u, &produced, &status), c.rc);
      EXPECT_EQ(produced, 0u);
      ASSERT_EQ(object->cmInitExpand(object, c.configured), RC_OK);
      run = drive(streamOf(0xCC, {Bytes{0x61, 0x00}}), fixedSize(piece), fixedSize(64), step);
      EXPECT_EQ(run.rc, RC_OK);
      EXPECT_EQ(run.out, textOf("a"));
      cmDeleteExpansion(object);
    }
  }
}

TEST(LzwExpand, WiderStreamThanTheFirstTablesIsRefused) {
  cmExpandObj_t *object = cmNewExpansion();
  ASSERT_EQ(object->cmInitExpand(object, 12), RC_OK);
  // A later init asking for more keeps the first tables and their width.
  ASSERT_EQ(object->cmInitExpand(object, 16), RC_OK);
  auto step = [object](auto... args) { return object->cmExpandData(object, args...); };
  Bytes in = words(200000, 30);
  Bytes stream = compress(in, 12);
  stream[2] = 0xCD;
  EXPECT_EQ(drive(stream, fixedSize(1000), fixedSize(1000), step).rc, RC_COMPRESSED_TOO_WIDE);
  cmDeleteExpansion(object);
}

TEST(LzwExpand, OutOfSequenceCodeIsLoggedAndTakenAsTheNextFreeCode) {
  CapturedStream log;
  logSetStream(log.stream());
  // 'a', then 300 where 257 ("aa") is the next free code.
  Outcome run = expand(streamOf(0xCC, {packGroup({'a', 300}, 9, false)}));
  logSetStream(nullptr);
  EXPECT_EQ(run.rc, RC_OK);
  EXPECT_EQ(run.out, textOf("aaa"));
  EXPECT_NE(log.text().find("The 2th code was found to be out of sequence.\nThe code (300) was greater than (257), "
                            "the next available slot in the string table.\n"),
            std::string::npos)
      << log.text();
}

// After a CLEAR, stale entries of the old table and the entry the code
// after the CLEAR leaves at 256 can be chained into a loop: the string
// would never end. The expander refuses it instead of running past its
// decode stack.
TEST(LzwExpand, StringLongerThanTheStackIsRefused) {
  Bytes stream = streamOf(0xC9, {packGroup({'a', 'a', 257, 258, 259, 256}, 9, true),
                                 packGroup({300, 257, 258}, 9, false)});
  for (int configured : {9, 12, 16}) {
    SCOPED_TRACE(configured);
    Outcome run = expandWith(stream, fixedSize(3), fixedSize(100), configured);
    EXPECT_EQ(run.rc, RC_COMPRESSED_DATA_INVALID);
  }
}

// With the table of a 9-bit stream full (257 to 511 taken), no string can
// stand at 512: a code there, or one clamped to it, is damage.
TEST(LzwExpand, CodeBeyondAFullTableIsRefused) {
  Bytes codes9 = {CM_LZW_MAGIC_1, CM_LZW_MAGIC_2, 0xC9};
  for (int group = 0; group < 32; ++group) {
    Bytes bytes = packGroup(std::vector<int>(8, 'a'), 9, true);
    codes9.insert(codes9.end(), bytes.begin(), bytes.end());
  }
  struct Case {
    int code;
    int rc;
  } cases[] = {{511, RC_OK}, {512, RC_COMPRESSED_DATA_INVALID}, {600, RC_COMPRESSED_DATA_INVALID}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    Bytes stream = codes9;
    Bytes last = packGroup({c.code}, 10, false);  // the width grew past 511
    stream.insert(stream.end(), last.begin(), last.end());
    Outcome run = expandWith(stream, fixedSize(7), fixedSize(100));
    EXPECT_EQ(run.rc, c.rc);
    if (c.rc == RC_OK) {
      EXPECT_EQ(run.out, Bytes(258, 'a'));  // 256 single "a", then 511, which is "aa"
    }
  }
}

// Random bytes behind a valid header: every result is a regular one and
// nothing runs outside the tables (the sanitizer build watches).
TEST(LzwExpand, RandomStreamsEndRegularly) {
  std::mt19937 random(77);
  for (int round = 0; round < 300; ++round) {
    Bytes stream = noise(1 + random() % 3000, static_cast<uint32_t>(round));
    stream.insert(stream.begin(), {CM_LZW_MAGIC_1, CM_LZW_MAGIC_2,
                                   static_cast<uint8_t>(0x80 | (random() % 2 ? 0x40 : 0) | (9 + random() % 8))});
    stream[3] &= 0x7F;  // a first code below 256 more often than not
    Outcome run = expandWith(stream, randomSize(round, 1, 50), randomSize(round + 1, 1, 600));
    EXPECT_TRUE(run.rc == RC_OK || run.rc == RC_COMPRESSED_DATA_INVALID) << run.rc;
  }
}

bool refuseLargeBlocks(size_t bytes) { return bytes >= 100000; }

TEST(LzwExpand, NoMemoryForTheTables) {
  cmExpandObj_t *object = cmNewExpansion();
  ASSERT_NE(object, nullptr);
  kvoSystemAllocFails = refuseLargeBlocks;
  EXPECT_EQ(object->cmInitExpand(object, 16), RC_NO_MEMORY);
  kvoSystemAllocFails = nullptr;
  EXPECT_EQ(object->cmInitExpand(object, 16), RC_OK);
  cmDeleteExpansion(object);
  cmDeleteExpansion(nullptr);
  cmDeleteCompression(nullptr);
}

// ------------------------------------------------------------ legacy layout

// In the legacy layout the old writer left the group holding a CLEAR either
// whole with the bytes of the group before it behind the CLEAR, or cut to
// the two bytes of the CLEAR so that the next group's bytes follow at once.
TEST(LzwLegacy, BothFormsOfTheClearGroupExpand) {
  for (int bits : {10, 11, 12}) {
    SCOPED_TRACE(bits);
    // Enough noise to fill the table once, not twice.
    Bytes in = noise(size_t(3) << (bits - 1), 40);
    Bytes current = compress(in, bits);
    size_t clearGroup = tableFullOffset(bits);
    size_t clearWidth = static_cast<size_t>(bits);
    Bytes stale = current;
    stale[2] = static_cast<uint8_t>(stale[2] & ~CM_LZW_CURRENT_LAYOUT);
    Bytes cut = stale;
    size_t lastFull = clearGroup - static_cast<size_t>(bits);
    for (size_t i = 2; i < static_cast<size_t>(bits); ++i) stale[clearGroup + i] = stale[lastFull + i];
    cut.erase(cut.begin() + static_cast<long>(clearGroup + 2), cut.begin() + static_cast<long>(clearGroup + clearWidth));
    for (const Bytes *stream : {&stale, &cut}) {
      SCOPED_TRACE(stream == &stale ? "stale bytes" : "cut group");
      Outcome run = expandWith(*stream, randomSize(bits, 1, 30), randomSize(bits, 1, 3000));
      EXPECT_EQ(run.rc, RC_OK);
      EXPECT_TRUE(run.out == in);
    }
  }
}

TEST(LzwLegacy, WithoutClearItReadsAsTheCurrentLayout) {
  Bytes in = words(5000, 41);
  Bytes stream = compress(in);
  stream[2] = static_cast<uint8_t>(stream[2] & ~CM_LZW_CURRENT_LAYOUT);
  Outcome run = expand(stream);
  EXPECT_EQ(run.rc, RC_OK);
  EXPECT_TRUE(run.out == in);
}

}  // namespace
