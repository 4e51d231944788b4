// The engine's data path end to end: a local file is read as the backup
// side reads it (attributes, then the object data stream in the sender's
// buffer sizes, optionally through the LZW compressor), the bytes travel as
// data verbs, and the restore side writes them back (optionally through the
// expander) into a destination directory made for it. The restored file must
// match the original in content, length, holes, mode and modification time.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filelayer_support.h"
#include "datastream.h"
#include "dirlist.h"
#include "fileio.h"
#include "filespec.h"
#include "kvtypes.h"
#include "lzw.h"
#include "options.h"
#include "support.h"

namespace {

using Bytes = std::vector<uint8_t>;


// Sizes the data path works with.
constexpr uint32_t kStreamOverhead = 1 + FIO_STREAM_HEADER;  // version byte and one block header
constexpr uint32_t kVerbData = 32764;                        // data bytes of a Data verb
constexpr uint32_t kLargeVerbData = 65536;                   // data bytes of an ExtendedData verb
constexpr uint32_t kLargeReadBuffer = 1048564;               // the compressing sender's read buffer with large buffers
constexpr uint32_t kFileSystemBlock = 4096;
constexpr int kSenderWidth = 12;
constexpr int kRestoreWidth = 16;

// ---- Source files ----------------------------------------------------------------

// A byte range of a file.
struct Extent {
  off_t offset;
  off_t length;
};

Bytes textBytes(size_t size, uint32_t seed) {
  static const char *vocabulary[] = {"backup ", "restore ", "archive ", "file ", "space ", "node ",
                                     "policy\n", "version ", "object ", "server ", "the ", "data "};
  std::mt19937 random(seed);
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const char *word = vocabulary[random() % 12];
    out.insert(out.end(), word, word + std::strlen(word));
  }
  out.resize(size);
  return out;
}

Bytes randomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t &byte : out) byte = static_cast<uint8_t>(random());
  return out;
}

void writeWhole(const std::string &path, const Bytes &content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << path;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  ASSERT_EQ(close(fd), 0);
}

// A file of the given length whose only data are the extents (random bytes);
// everything else is a hole. The holes are appended to holes.
void writeSparse(const std::string &path, off_t size, const std::vector<Extent> &data, std::vector<Extent> *holes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0);
  off_t at = 0;
  uint32_t seed = 7;
  for (const Extent &extent : data) {
    if (extent.offset > at) holes->push_back({at, extent.offset - at});
    Bytes bytes = randomBytes(static_cast<size_t>(extent.length), seed++);
    for (uint8_t &byte : bytes) byte |= 1;  // no zero byte inside the data
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), extent.offset), extent.length);
    at = extent.offset + extent.length;
  }
  if (size > at) holes->push_back({at, size - at});
  ASSERT_EQ(close(fd), 0);
}

void setTimes(const std::string &path, time_t accessTime, time_t modificationTime) {
  struct timeval times[2] = {{accessTime, 0}, {modificationTime, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

struct SourceFile {
  const char *name;
  size_t size;
  // Makes the file at path; a sparse file lists its holes.
  std::function<void(const std::string &path, std::vector<Extent> *holes)> make;
};

SourceFile textFile(const char *name, size_t size) {
  return {name, size, [size](const std::string &path, std::vector<Extent> *) {
            writeWhole(path, textBytes(size, static_cast<uint32_t>(size)));
          }};
}

// The sparse file: a leading hole, data, a hole inside, data that ends in the
// middle of a hole block, and a hole at the end.
constexpr size_t kSparseSize = (1 << 20) + 300;
void makeSparseFile(const std::string &path, std::vector<Extent> *holes) {
  writeSparse(path, kSparseSize, {{256 * 1024, 5000}, {700 * 1024 + 123, 777}}, holes);
}

const std::vector<SourceFile> &sourceFiles() {
  static const std::vector<SourceFile> files = {
      {"Empty", 0, [](const std::string &path, std::vector<Extent> *) { writeWhole(path, {}); }},
      {"OneByte", 1, [](const std::string &path, std::vector<Extent> *) { writeWhole(path, {'x'}); }},
      textFile("HoleBlockLess1", FIO_HOLE_BLOCK_SIZE - 1),
      textFile("HoleBlock", FIO_HOLE_BLOCK_SIZE),
      textFile("HoleBlockPlus1", FIO_HOLE_BLOCK_SIZE + 1),
      textFile("FileSystemBlock", kFileSystemBlock),
      // The stream of the first verb holds one byte less than the others
      // (the marker byte comes first).
      textFile("StreamFillsFirstVerb", kVerbData - 1 - kStreamOverhead),
      textFile("StreamFillsFirstVerbPlus1", kVerbData - kStreamOverhead),
      textFile("VerbLess1", kVerbData - 1),
      textFile("Verb", kVerbData),
      textFile("VerbPlus1", kVerbData + 1),
      textFile("StreamFillsLargeVerb", kLargeVerbData - kStreamOverhead),
      textFile("LargeVerbLess1", kLargeVerbData - 1),
      textFile("LargeVerb", kLargeVerbData),
      textFile("LargeVerbPlus1", kLargeVerbData + 1),
      textFile("StreamFillsLargeReadBuffer", kLargeReadBuffer - kStreamOverhead),
      textFile("StreamFillsLargeReadBufferPlus1", kLargeReadBuffer - kStreamOverhead + 1),
      {"RandomThreeMegabytes", 3 << 20,
       [](const std::string &path, std::vector<Extent> *) { writeWhole(path, randomBytes(3 << 20, 3)); }},
      {"Sparse", kSparseSize, makeSparseFile},
      // Holes and data off every block boundary, shorter than a file-system
      // block at the start.
      {"SparseUnaligned", 20000,
       [](const std::string &path, std::vector<Extent> *holes) {
         writeSparse(path, 20000, {{1500, 10}, {9000, 3000}}, holes);
       }},
      {"AllZeros", 300000, [](const std::string &path, std::vector<Extent> *) { writeWhole(path, Bytes(300000, 0)); }},
      // The set-id bits are held back while the file is written and set at
      // its close.
      {"Mode6750", 3000,
       [](const std::string &path, std::vector<Extent> *) {
         writeWhole(path, textBytes(3000, 6));
         ASSERT_EQ(chmod(path.c_str(), 06750), 0);
       }},
      {"Mode0640OldTimes", 2000,
       [](const std::string &path, std::vector<Extent> *) {
         writeWhole(path, textBytes(2000, 5));
         ASSERT_EQ(chmod(path.c_str(), 0640), 0);
         setTimes(path, 315532900, 315532800);  // early 1980
       }},
  };
  return files;
}

const SourceFile &sourceNamed(const std::string &name) {
  for (const SourceFile &file : sourceFiles())
    if (name == file.name) return file;
  ADD_FAILURE() << "no source file " << name;
  return sourceFiles().front();
}

// ---- Buffer sizes ------------------------------------------------------------------

// The sizes of successive buffers: the listed sizes, the last one repeated,
// or random sizes between low and high.
struct Sizes {
  std::vector<uint32_t> listed;
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t seed = 0;
};

Sizes listed(std::vector<uint32_t> sizes) { return {std::move(sizes), 0, 0, 0}; }
Sizes randomBetween(uint32_t low, uint32_t high, uint32_t seed) { return {{}, low, high, seed}; }

class SizeStream {
 public:
  explicit SizeStream(const Sizes &sizes) : sizes_(sizes), random_(sizes.seed) {}
  uint32_t next() {
    if (sizes_.listed.empty()) return std::uniform_int_distribution<uint32_t>(sizes_.low, sizes_.high)(random_);
    uint32_t size = sizes_.listed[std::min(at_, sizes_.listed.size() - 1)];
    ++at_;
    return size;
  }

 private:
  Sizes sizes_;
  std::mt19937 random_;
  size_t at_ = 0;
};

// How the bytes are cut on their way.
struct Pipeline {
  const char *name;
  Sizes readSizes;     // the compressing sender's read buffer
  Sizes verbSizes;     // the data of each verb: the plain sender's read buffer, the compressor's output buffer
  Sizes restoreSizes;  // the pieces the restore side receives; none listed: the verbs as sent
  Sizes expandSizes;   // the expander's output buffer
  size_t largestFile;  // larger source files are left out (one system call per byte is slow)
};

// The sender with Data verbs; the restore side gets the verbs as sent.
const Pipeline kSender = {"Sender", listed({kVerbData}), listed({kVerbData - 1, kVerbData}), {}, listed({kVerbData}),
                          SIZE_MAX};

const Pipeline kRandomPieces = {"RandomPieces", randomBetween(9, 70000, 1), randomBetween(9, 40000, 2),
                                randomBetween(1, 50000, 3), randomBetween(1, 30000, 4), SIZE_MAX};

const std::vector<Pipeline> &pipelines() {
  static const std::vector<Pipeline> all = {
      kSender,
      {"LargeBuffers", listed({kLargeReadBuffer}), listed({kLargeVerbData - 1, kLargeVerbData}), {},
       listed({kLargeVerbData}), SIZE_MAX},
      // Sent in small verbs, restored from large ones.
      {"SentSmallRestoredLarge", listed({kVerbData}), listed({kVerbData - 1, kVerbData}), listed({kLargeVerbData}),
       listed({4096}), SIZE_MAX},
      // The smallest buffers: reads that just hold a block header (the
      // compressor gets its smallest output buffer), one byte at a time on
      // restore.
      {"Smallest", listed({FIO_STREAM_HEADER}), listed({FIO_STREAM_HEADER}), listed({1}), listed({1}), 70000},
      {"Primes", listed({4093}), listed({1021}), listed({8191}), listed({509}), SIZE_MAX},
      kRandomPieces,
      {"SmallRandomPieces", randomBetween(9, 300, 5), randomBetween(9, 200, 6), randomBetween(1, 100, 7),
       randomBetween(1, 100, 8), 1100000},
  };
  return all;
}

// ---- The backup side -----------------------------------------------------------------

struct Backup {
  Attrib record{};
  std::vector<Bytes> verbs;  // the data of the verbs, in order
  uint64_t streamBytes = 0;  // stream bytes read from the object
};

// One fioRead into a buffer of the next size: the bytes, none at the end.
Bytes readStream(fioStreamHandle *handle, SizeStream *sizes) {
  Bytes buffer(sizes->next());
  uint32_t count = 0;
  int rc = fioRead(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &count);
  EXPECT_TRUE(rc == RC_OK || rc == RC_END_OF_LIST) << "fioRead: " << rc;
  buffer.resize(rc == RC_OK ? count : 0);
  return buffer;
}

void sendPlain(fioStreamHandle *handle, const Pipeline &pipeline, Backup *backup) {
  SizeStream sizes(pipeline.verbSizes);
  for (;;) {
    Bytes verb = readStream(handle, &sizes);
    if (verb.empty()) return;
    backup->streamBytes += verb.size();
    backup->verbs.push_back(std::move(verb));
  }
}

// The compressor's protocol: after status 2 the next input (an empty one
// when the stream has ended) with the same output buffer; after status 3 a
// fresh output buffer with the same input.
void sendCompressed(fioStreamHandle *handle, const Pipeline &pipeline, Backup *backup) {
  cmCompressObj_t *compressor = cmNewCompression();
  ASSERT_NE(compressor, nullptr);
  ASSERT_EQ(compressor->cmInitCompress(compressor, kSenderWidth), RC_OK);
  SizeStream readSizes(pipeline.readSizes);
  SizeStream verbSizes(pipeline.verbSizes);
  auto freshVerb = [&verbSizes] { return Bytes(std::max<uint32_t>(verbSizes.next(), CM_LZW_MAX_CMP_BITS)); };
  Bytes input = readStream(handle, &readSizes);
  backup->streamBytes += input.size();
  Bytes verb = freshVerb();
  for (long calls = 0; calls < 100000000; ++calls) {
    uint32_t produced = 0;
    int status = 0;
    int rc = compressor->cmCompressData(compressor, input.empty() ? nullptr : input.data(),
                                        static_cast<uint32_t>(input.size()), verb.data(),
                                        static_cast<uint32_t>(verb.size()), &produced, &status);
    if (status == CM_STATUS_FINISHED) {
      EXPECT_EQ(rc, RC_END_OF_LIST);
      break;
    }
    ASSERT_EQ(rc, RC_OK) << "status " << status;
    ASSERT_LE(produced, verb.size());
    if (status == CM_STATUS_OUTPUT_FULL) {
      if (produced > 0) backup->verbs.emplace_back(verb.begin(), verb.begin() + produced);
      verb = freshVerb();
    } else {
      ASSERT_EQ(status, CM_STATUS_INPUT_USED);
      if (input.empty()) {
        ADD_FAILURE() << "the compressor asks for input after the end";
        break;
      }
      input = readStream(handle, &readSizes);
      backup->streamBytes += input.size();
    }
  }
  cmDeleteCompression(compressor);
}

// Reads the attributes and the data stream of the file as the sender does,
// and reads the attributes again afterwards: the send must not look like a
// change of the file. With dropped reads, that many reads of the stream are
// thrown away and the stream rewound first, as when a compressed send is
// abandoned for a plain one.
void backUp(fileSpec_t *spec, const Pipeline &pipeline, bool compressed, int droppedReads, Backup *backup) {
  ASSERT_EQ(fioGetAttrib(spec, &backup->record, 1), RC_OK);
  fioStreamHandle *handle = nullptr;
  ASSERT_EQ(fioOpen(spec, &backup->record, FIO_MODE_READ, nullptr, &handle), RC_OK);
  if (droppedReads > 0) {
    SizeStream sizes(pipeline.readSizes);
    for (int i = 0; i < droppedReads; ++i) (void)readStream(handle, &sizes);
    ASSERT_EQ(fioGotoStart(handle), RC_OK);
  }
  if (compressed)
    sendCompressed(handle, pipeline, backup);
  else
    sendPlain(handle, pipeline, backup);
  EXPECT_EQ(fioClose(handle), RC_OK);
  Attrib after{};
  ASSERT_EQ(fioGetAttrib(spec, &after, 1), RC_OK);
  EXPECT_EQ(fioCmpAttribs(&backup->record, &after), ATTRIBS_EQUAL) << "the send changed the file";
}

// ---- The restore side ----------------------------------------------------------------

// The verbs as the restore side receives them.
std::vector<Bytes> received(const std::vector<Bytes> &verbs, const Sizes &sizes) {
  if (sizes.listed.empty() && sizes.high == 0) return verbs;
  Bytes all;
  for (const Bytes &verb : verbs) all.insert(all.end(), verb.begin(), verb.end());
  SizeStream stream(sizes);
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < all.size();) {
    size_t size = std::min<size_t>(stream.next(), all.size() - at);
    pieces.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + size));
    at += size;
  }
  return pieces;
}

void writeStream(fioStreamHandle *handle, const uint8_t *data, uint32_t length) {
  uint32_t count = 0;
  ASSERT_EQ(fioWrite(handle, data, length, &count), RC_OK);
  EXPECT_EQ(count, length);
}

// The expander's protocol: after status 2 the next input (NULL and 0 at the
// end) with the same output buffer; after status 3 a fresh output buffer,
// the input staying where the expander is in it.
void restoreCompressed(fioStreamHandle *handle, const std::vector<Bytes> &pieces, const Pipeline &pipeline) {
  if (pieces.empty()) return;  // no data verb: nothing to expand
  cmExpandObj_t *expander = cmNewExpansion();
  ASSERT_NE(expander, nullptr);
  ASSERT_EQ(expander->cmInitExpand(expander, kRestoreWidth), RC_OK);
  SizeStream outputSizes(pipeline.expandSizes);
  size_t next = 0;
  const uint8_t *input = pieces[next].data();
  uint32_t inputLength = static_cast<uint32_t>(pieces[next].size());
  ++next;
  Bytes output(outputSizes.next());
  for (long calls = 0; calls < 100000000; ++calls) {
    uint32_t produced = 0;
    int status = 0;
    int rc = expander->cmExpandData(expander, input, inputLength, output.data(), static_cast<uint32_t>(output.size()),
                                    &produced, &status);
    if (status == CM_STATUS_FINISHED) {
      EXPECT_EQ(rc, RC_END_OF_LIST);
      break;
    }
    ASSERT_EQ(rc, RC_OK) << "status " << status;
    ASSERT_LE(produced, output.size());
    if (status == CM_STATUS_OUTPUT_FULL) {
      if (produced > 0) writeStream(handle, output.data(), produced);
      if (testing::Test::HasFatalFailure()) break;
      output.assign(outputSizes.next(), 0);
    } else {
      ASSERT_EQ(status, CM_STATUS_INPUT_USED);
      if (input == nullptr) {
        ADD_FAILURE() << "the expander asks for input after the end";
        break;
      }
      input = next < pieces.size() ? pieces[next].data() : nullptr;
      inputLength = next < pieces.size() ? static_cast<uint32_t>(pieces[next].size()) : 0;
      ++next;
    }
  }
  cmDeleteExpansion(expander);
}

// Makes the destination's directories, then writes the received verbs
// through a create handle.
void restore(fileSpec_t *destination, const Backup &backup, const Pipeline &pipeline, bool compressed) {
  char errorPath[FIO_ERROR_PATH_SIZE] = "";
  ASSERT_EQ(fioMkDirPath(destination, errorPath), RC_OK) << errorPath;
  ASSERT_TRUE(std::filesystem::is_directory(fmGetFullPath(destination)));
  fioStreamHandle *handle = nullptr;
  ASSERT_EQ(fioOpen(destination, &backup.record, FIO_MODE_CREATE, nullptr, &handle), RC_OK);
  std::vector<Bytes> pieces = received(backup.verbs, pipeline.restoreSizes);
  if (compressed) {
    restoreCompressed(handle, pieces, pipeline);
  } else {
    for (const Bytes &piece : pieces) {
      writeStream(handle, piece.data(), static_cast<uint32_t>(piece.size()));
      if (testing::Test::HasFatalFailure()) break;
    }
  }
  EXPECT_EQ(fioClose(handle), RC_OK);
}

// ---- Comparing -------------------------------------------------------------------------

Bytes contentOf(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The index of the first differing byte, or -1.
long firstDifference(const Bytes &a, const Bytes &b) {
  size_t common = std::min(a.size(), b.size());
  auto at = std::mismatch(a.begin(), a.begin() + static_cast<long>(common), b.begin());
  if (at.first != a.begin() + static_cast<long>(common)) return at.first - a.begin();
  return a.size() == b.size() ? -1 : static_cast<long>(common);
}

off_t roundUp(off_t value, off_t unit) { return (value + unit - 1) / unit * unit; }
off_t roundDown(off_t value, off_t unit) { return value / unit * unit; }

// Every whole file-system block inside a hole of the original is a hole of
// the copy. The copy's last byte is written (so that it has its length),
// which may fill the last block.
void expectHolesKept(const std::string &path, const std::vector<Extent> &holes, off_t size) {
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (const Extent &hole : holes) {
    off_t end = hole.offset + hole.length;
    off_t from = roundUp(hole.offset, kFileSystemBlock);
    off_t to = roundDown(end == size ? size - 1 : end, kFileSystemBlock);
    if (from >= to) continue;
    off_t data = lseek(fd, from, SEEK_DATA);
    EXPECT_TRUE(data == -1 || data >= to) << "the hole " << hole.offset << "+" << hole.length
                                          << " holds data at " << data;
  }
  close(fd);
}

// ---- The fixture ---------------------------------------------------------------------------

class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvo_roundtrip_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(mkdir((root_ + "/source").c_str(), 0755), 0);
    options_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(options_, nullptr);
    options_->options->NFStimeout = 0;
    options_->options->doSparseFile = bTrue;
    options_->options->mfsDevFd = -1;
    optionObjectP = options_;
  }
  void TearDown() override {
    optionObjectP = nullptr;
    delete_optionObject(options_);
    std::filesystem::remove_all(root_);
  }

  void makeSparseFiles(bool on) { options_->options->doSparseFile = on ? bTrue : bFalse; }

  // Makes the source file, backs it up, restores it into a fresh directory
  // two levels below a new one and compares the two.
  void roundTrip(const SourceFile &file, const Pipeline &pipeline, bool compressed, int droppedReads = 0) {
    SCOPED_TRACE(std::string(file.name) + ", " + pipeline.name + (compressed ? ", compressed" : ", plain") +
                 ", rewound after " + std::to_string(droppedReads) + " reads");
    std::string name = std::string("/") + file.name;
    std::string sourcePath = root_ + "/source" + name;
    if (holes_.count(file.name) == 0) {
      file.make(sourcePath, &holes_[file.name]);
      if (HasFatalFailure()) return;
    }
    const std::vector<Extent> &holes = holes_[file.name];
    struct stat source;
    ASSERT_EQ(stat(sourcePath.c_str(), &source), 0);

    Backup backup;
    SpecPtr sourceObject(fmNewFileSpec(root_.c_str(), "/source", name.c_str()));
    backUp(sourceObject.get(), pipeline, compressed, droppedReads, &backup);
    if (HasFatalFailure()) return;
    uint64_t size = static_cast<uint64_t>(source.st_size);
    EXPECT_EQ(backup.streamBytes, size == 0 ? 0 : size + kStreamOverhead);

    std::string hl = "/restore" + std::to_string(++restores_) + "/a/b";
    SpecPtr destinationObject(fmNewFileSpec(root_.c_str(), hl.c_str(), name.c_str()));
    restore(destinationObject.get(), backup, pipeline, compressed);
    if (HasFatalFailure()) return;

    std::string restoredPath = root_ + hl + name;
    struct stat restored;
    ASSERT_EQ(stat(restoredPath.c_str(), &restored), 0);
    EXPECT_EQ(restored.st_size, source.st_size);
    Bytes original = contentOf(sourcePath);
    Bytes copy = contentOf(restoredPath);
    EXPECT_EQ(firstDifference(original, copy), -1) << "the copy differs from the original";
    EXPECT_EQ(restored.st_mode, backup.record.mode);
    EXPECT_EQ(static_cast<uint32_t>(restored.st_mtime), backup.record.modificationTime);
    EXPECT_EQ(backup.record.mode, source.st_mode);
    EXPECT_EQ(backup.record.modificationTime, static_cast<uint32_t>(source.st_mtime));
    bool sparse = (backup.record.flags & ATTRIB_FLAG_SPARSE) != 0;
    EXPECT_EQ(sparse, !holes.empty()) << "the record says whether the file has holes";
    if (sparse && options_->options->doSparseFile) {
      EXPECT_LE(restored.st_blocks, source.st_blocks + kFileSystemBlock / 512) << "the holes were filled";
      expectHolesKept(restoredPath, holes, source.st_size);
    } else if (sparse) {
      EXPECT_GE(restored.st_blocks * 512, roundDown(source.st_size, kFileSystemBlock)) << "the zeros were written";
    }
  }

  std::string root_;
  optionObject *options_ = nullptr;
  int restores_ = 0;
  std::map<std::string, std::vector<Extent>> holes_;  // the source files made so far, with their holes
};

std::string compressionName(bool compressed) { return compressed ? "Compressed" : "Plain"; }

// ---- Every kind of source file, as the sender cuts it -------------------------------------

class SourceFileRoundTrip : public RoundTripTest, public ::testing::WithParamInterface<std::tuple<size_t, bool>> {};

TEST_P(SourceFileRoundTrip, RestoresTheOriginal) {
  const SourceFile &file = sourceFiles()[std::get<0>(GetParam())];
  roundTrip(file, kSender, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Files, SourceFileRoundTrip,
                         ::testing::Combine(::testing::Range<size_t>(0, sourceFiles().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>> &info) {
                           return std::string(sourceFiles()[std::get<0>(info.param)].name) +
                                  compressionName(std::get<1>(info.param));
                         });

// ---- Every way of cutting the bytes, over files that cross the boundaries ----------------

class PipelineRoundTrip : public RoundTripTest, public ::testing::WithParamInterface<std::tuple<size_t, bool>> {};

TEST_P(PipelineRoundTrip, RestoresTheOriginal) {
  const Pipeline &pipeline = pipelines()[std::get<0>(GetParam())];
  for (const char *name : {"Empty", "OneByte", "HoleBlockPlus1", "VerbPlus1", "LargeVerbPlus1", "Sparse",
                           "SparseUnaligned", "RandomThreeMegabytes"}) {
    if (HasFatalFailure()) return;
    const SourceFile &file = sourceNamed(name);
    if (file.size > pipeline.largestFile) continue;
    roundTrip(file, pipeline, std::get<1>(GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, PipelineRoundTrip,
                         ::testing::Combine(::testing::Range<size_t>(0, pipelines().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>> &info) {
                           return std::string(pipelines()[std::get<0>(info.param)].name) +
                                  compressionName(std::get<1>(info.param));
                         });

// ---- MAKESPARSEFILE on and off --------------------------------------------------------------

class MakeSparseFileRoundTrip : public RoundTripTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(MakeSparseFileRoundTrip, HolesFollowTheOption) {
  makeSparseFiles(std::get<0>(GetParam()));
  for (const char *name : {"Sparse", "SparseUnaligned", "AllZeros", "HoleBlockPlus1"}) {
    if (HasFatalFailure()) return;
    roundTrip(sourceNamed(name), kSender, std::get<1>(GetParam()));
    roundTrip(sourceNamed(name), kRandomPieces, std::get<1>(GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(Option, MakeSparseFileRoundTrip, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &info) {
                           return std::string(std::get<0>(info.param) ? "On" : "Off") +
                                  compressionName(std::get<1>(info.param));
                         });

// ---- A stream rewound after part of it was read --------------------------------------------

class RewoundStreamRoundTrip : public RoundTripTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(RewoundStreamRoundTrip, SendsTheWholeObjectAgain) {
  for (const char *name : {"Empty", "OneByte", "VerbPlus1", "LargeVerbPlus1", "Sparse", "RandomThreeMegabytes"}) {
    if (HasFatalFailure()) return;
    roundTrip(sourceNamed(name), kSender, std::get<1>(GetParam()), std::get<0>(GetParam()));
  }
}

// Rewound after the first read (the version byte and block header are out),
// inside the data, and after the stream was read to its end.
INSTANTIATE_TEST_SUITE_P(Reads, RewoundStreamRoundTrip,
                         ::testing::Combine(::testing::Values(1, 2, 200), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>> &info) {
                           return "After" + std::to_string(std::get<0>(info.param)) +
                                  compressionName(std::get<1>(info.param));
                         });

}  // namespace
