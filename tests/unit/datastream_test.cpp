// The object data stream: streams read from local objects, streams written
// back into files in pieces of every size, the block types that are read
// past, the end block, and the results that a restore relies on.
#include "datastream.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errorlog.h"
#include "filelayer_support.h"
#include "options.h"
#include "safepath.h"
#include "support.h"
#include "trace.h"

namespace {

using Bytes = std::vector<unsigned char>;


// The stream of an object with the given data, as this client writes it.
Bytes streamOf(const std::string &data) {
  Bytes out = {4, 2, 0, 0, 0, 0};
  uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A 9-byte block header.
Bytes blockHeader(unsigned char type, uint32_t length) {
  Bytes out = {type, 0, 0, 0, 0};
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
  return out;
}

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

class DataStreamTest : public FileLayerTest {
 protected:
  // A record of a regular file to be restored.
  static Attrib fileRecord(uint32_t size, uint32_t mode = 0640) {
    Attrib attrib{};
    attrib.type = 0x0249;
    attrib.size = pkMake64(size);
    attrib.mode = S_IFREG | mode;
    attrib.owner = geteuid();
    attrib.group = getegid();
    attrib.modificationTime = 1000000000;
    attrib.accessTime = 1000000100;
    return attrib;
  }

  // The whole stream of an object read with buffers of the given size; each
  // call's count is appended to counts.
  int readAll(fileSpec_t *s, const Attrib *record, uint32_t bufferSize, Bytes *out,
              std::vector<uint32_t> *counts = nullptr) {
    fioStreamHandle *handle = nullptr;
    int rc = fioOpen(s, record, FIO_MODE_READ, nullptr, &handle);
    if (rc != 0) return rc;
    std::vector<unsigned char> buffer(bufferSize);
    for (int calls = 0; calls < 1000; ++calls) {
      uint32_t count = 12345;
      rc = fioRead(handle, buffer.data(), bufferSize, &count);
      if (rc != 0) break;
      if (counts != nullptr) counts->push_back(count);
      out->insert(out->end(), buffer.begin(), buffer.begin() + count);
      if (count == 0) break;
    }
    EXPECT_EQ(fioClose(handle), 0);
    return rc;
  }

  // Writes a stream into name in pieces of the given size (0: at once).
  int writeStream(const std::string &name, const Attrib *record, uint16_t mode, const Bytes &stream,
                  size_t pieceSize = 0) {
    SpecPtr s = spec(name);
    fioStreamHandle *handle = nullptr;
    int rc = fioOpen(s.get(), record, mode, nullptr, &handle);
    if (rc != 0) return rc;
    if (pieceSize == 0) pieceSize = stream.size() > 0 ? stream.size() : 1;
    for (size_t at = 0; rc == 0 && at < stream.size(); at += pieceSize) {
      uint32_t piece = static_cast<uint32_t>(std::min(pieceSize, stream.size() - at));
      uint32_t count = 0;
      rc = fioWrite(handle, stream.data() + at, piece, &count);
      if (rc == 0) {
        EXPECT_EQ(count, piece);
      }
    }
    int closeRc = fioClose(handle);
    return rc != 0 ? rc : closeRc;
  }

};

// ---- The block table ----------------------------------------------------------------

TEST(SearchVectorTest, RowsByType) {
  EXPECT_EQ(SearchVector(SDB_TYPE_DATA), 0u);
  EXPECT_EQ(SearchVector(SDB_TYPE_EOF), 1u);
  EXPECT_EQ(SearchVector(SDB_TYPE_DISCARD), 2u);
  for (unsigned type : {3u, 7u, 255u}) EXPECT_EQ(SearchVector(static_cast<uint8_t>(type)), 2u) << type;
}

// ---- Reading --------------------------------------------------------------------------

TEST_F(DataStreamTest, FiveByteFileGivesFifteenBytesThenEnd) {
  writeFile("f", "hello");
  SpecPtr s = spec("f");
  fioStreamHandle *handle = nullptr;
  ASSERT_EQ(fioOpen(s.get(), nullptr, FIO_MODE_READ, nullptr, &handle), 0);
  unsigned char buffer[100];
  uint32_t count = 0;
  ASSERT_EQ(fioRead(handle, buffer, sizeof buffer, &count), 0);
  const Bytes expected = {0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x68, 0x65, 0x6C, 0x6C, 0x6F};
  EXPECT_EQ(Bytes(buffer, buffer + count), expected);
  EXPECT_EQ(fioRead(handle, buffer, sizeof buffer, &count), RC_END_OF_LIST);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fioClose(handle), 0);
}

// Every buffer size gives the same stream; a buffer that cannot hold a
// header produces nothing.
TEST_F(DataStreamTest, EveryBufferSizeGivesTheSameStream) {
  std::string data(40, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  writeFile("f", data);
  for (uint32_t size = 1; size <= 60; ++size) {
    SpecPtr s = spec("f");
    Bytes out;
    std::vector<uint32_t> counts;
    int rc = readAll(s.get(), nullptr, size, &out, &counts);
    if (size <= 8) {
      EXPECT_EQ(rc, 0) << size;
      EXPECT_EQ(counts, std::vector<uint32_t>{0}) << size;
    } else {
      EXPECT_EQ(rc, RC_END_OF_LIST) << size;
      EXPECT_EQ(out, streamOf(data)) << size;
    }
  }
}

TEST_F(DataStreamTest, NineByteBufferGivesVersionHeaderThenData) {
  writeFile("f", "0123456789ab");
  SpecPtr s = spec("f");
  Bytes out;
  std::vector<uint32_t> counts;
  EXPECT_EQ(readAll(s.get(), nullptr, 9, &out, &counts), RC_END_OF_LIST);
  EXPECT_EQ(counts, (std::vector<uint32_t>{1, 9, 9, 3}));
  EXPECT_EQ(out, streamOf("0123456789ab"));
}

TEST_F(DataStreamTest, ObjectsWithoutDataGiveAnEmptyStream) {
  writeFile("empty", "");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  for (const char *name : {"empty", "dir"}) {
    SpecPtr s = spec(name);
    Bytes out;
    std::vector<uint32_t> counts;
    EXPECT_EQ(readAll(s.get(), nullptr, 100, &out, &counts), RC_END_OF_LIST) << name;
    EXPECT_TRUE(counts.empty()) << name;
  }
}

// A file that shrank after its record was taken: the block ends early and
// the stream with it.
TEST_F(DataStreamTest, ShrunkFileEndsTheBlockEarly) {
  writeFile("f", "hello");
  SpecPtr s = spec("f");
  Attrib record;
  ASSERT_EQ(fioGetAttrib(s.get(), &record, 1), 0);
  record.size = pkMake64(10);
  CapturedStream trace;
  traceTo(trace.stream());
  Trace[TR_FILEOPS] = 1;
  Bytes out;
  EXPECT_EQ(readAll(s.get(), &record, 100, &out), RC_END_OF_LIST);
  Trace[TR_FILEOPS] = 0;
  traceTo(nullptr);
  Bytes expected = Bytes{4} + blockHeader(2, 10) + bytesOf("hello");
  EXPECT_EQ(out, expected);
  EXPECT_NE(trace.text().find("fioRead(): closed mechanism (2) with 0.5 bytes remaining."), std::string::npos)
      << trace.text();
}

TEST_F(DataStreamTest, GotoStartReadsTheStreamAgain) {
  writeFile("f", "hello world");
  SpecPtr s = spec("f");
  fioStreamHandle *handle = nullptr;
  ASSERT_EQ(fioOpen(s.get(), nullptr, FIO_MODE_READ, nullptr, &handle), 0);
  unsigned char buffer[14];
  uint32_t count = 0;
  ASSERT_EQ(fioRead(handle, buffer, sizeof buffer, &count), 0);
  ASSERT_EQ(count, 14u);
  ASSERT_EQ(fioGotoStart(handle), 0);
  Bytes out;
  unsigned char big[100];
  ASSERT_EQ(fioRead(handle, big, sizeof big, &count), 0);
  out.assign(big, big + count);
  EXPECT_EQ(out, streamOf("hello world"));
  EXPECT_EQ(fioRead(handle, big, sizeof big, &count), RC_END_OF_LIST);
  EXPECT_EQ(fioClose(handle), 0);
}

// A rewind that cannot open the object again leaves nothing to read: no
// stream byte comes out, no block handler is made for the missing object,
// and the close has nothing left to fail on.
TEST_F(DataStreamTest, FailedRewindLeavesNothingToRead) {
  writeFile("f", "hello");
  SpecPtr s = spec("f");
  fioStreamHandle *handle = nullptr;
  ASSERT_EQ(fioOpen(s.get(), nullptr, FIO_MODE_READ, nullptr, &handle), 0);
  ASSERT_EQ(unlink(path("f").c_str()), 0);
  EXPECT_EQ(fioGotoStart(handle), RC_NOT_FOUND);
  unsigned char buffer[100];
  std::memset(buffer, 0xEE, sizeof buffer);
  uint32_t count = 7;
  EXPECT_EQ(fioRead(handle, buffer, sizeof buffer, &count), RC_WRONG_HANDLE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(fioClose(handle), 0);
}

TEST_F(DataStreamTest, OpenForReadingRefusals) {
  SpecPtr missing = spec("missing");
  fioStreamHandle *handle = reinterpret_cast<fioStreamHandle *>(1);
  EXPECT_EQ(fioOpen(missing.get(), nullptr, FIO_MODE_READ, nullptr, &handle), RC_NOT_FOUND);
  EXPECT_EQ(handle, nullptr);

  // An object above 2147483647 bytes cannot be sent.
  writeFile("f", "x");
  SpecPtr s = spec("f");
  Attrib record;
  ASSERT_EQ(fioGetAttrib(s.get(), &record, 1), 0);
  record.size = pkSet64(0, 0x80000000u);
  CapturedStream log;
  logSetStream(log.stream());
  EXPECT_EQ(fioOpen(s.get(), &record, FIO_MODE_READ, nullptr, &handle), RC_OBJECT_TOO_LARGE);
  logSetStream(nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(log.text().find("fioOpen(): File '" + path("f") + "' is too large to be backed up"), std::string::npos)
      << log.text();

  // The device modes need a descriptor.
  EXPECT_EQ(fioOpen(s.get(), &record, FIO_MODE_READ_DEVICE, nullptr, &handle), RC_BAD_PARAMETER);
}

// The read permission of a backup's read: the same result with or without
// the backup's reading cache (which leaves the check to the open when the
// rights allow), for the super-user, an ordinary user, and a process whose
// real user is ordinary and whose effective user is the super-user (as a
// set-uid program before it drops its rights): access() judges by the real
// user, so a file only the super-user may read is refused to it.
TEST_F(DataStreamTest, ReadPermissionWithAndWithoutTheReadingCache) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the super-user to change ids";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  writeFile("open", "readable");
  writeFile("closed", "secret");
  ASSERT_EQ(chmod(path("open").c_str(), 0644), 0);
  ASSERT_EQ(chmod(path("closed").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("locked").c_str(), 0700), 0);
  writeFile("locked/inside", "hidden");
  ASSERT_EQ(chmod(path("locked/inside").c_str(), 0644), 0);
  enum class Who { superUser, ordinary, realOrdinary };
  struct Case {
    Who who;
    const char *name;
    int expected;
  } cases[] = {
      {Who::superUser, "open", 0},          {Who::superUser, "closed", 0},
      {Who::superUser, "missing", RC_NOT_FOUND},
      {Who::ordinary, "open", 0},           {Who::ordinary, "closed", RC_ACCESS_DENIED},
      {Who::ordinary, "locked/inside", RC_ACCESS_DENIED}, {Who::ordinary, "missing", RC_NOT_FOUND},
      {Who::realOrdinary, "open", 0},       {Who::realOrdinary, "closed", RC_ACCESS_DENIED},
      {Who::realOrdinary, "locked/inside", RC_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    for (bool cached : {false, true}) {
      // The record is taken as root, before the ids change, as a backup
      // takes it while it walks.
      SpecPtr s = spec(c.name);
      Attrib record = fileRecord(8, 0644);
      fioGetAttrib(s.get(), &record, 1);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (c.who == Who::ordinary && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(250);
        if (c.who == Who::realOrdinary && (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0)) _exit(250);
        fioDirectoryCache reading;
        fioInitReadingCache(&reading);
        if (cached) s->directoryCache = &reading;
        fioStreamHandle *handle = nullptr;
        int rc = fioOpen(s.get(), &record, FIO_MODE_READ, nullptr, &handle);
        if (rc == 0 && fioClose(handle) != 0) rc = 251;
        s->directoryCache = nullptr;
        fioReleaseDirectoryCache(&reading);
        _exit(rc);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.expected)
          << c.name << " as " << static_cast<int>(c.who) << (cached ? " through the cache" : "");
    }
  }
}

// ---- Writing --------------------------------------------------------------------------

TEST_F(DataStreamTest, StreamWrittenInPiecesOfEverySizeGivesTheSameFile) {
  const std::string data = "The quick brown fox jumps over the lazy dog";
  const Bytes stream = streamOf(data) + blockHeader(0, 0);
  Attrib record = fileRecord(static_cast<uint32_t>(data.size()));
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    std::string name = std::to_string(piece).insert(0, 1, 'f');
    ASSERT_EQ(writeStream(name, &record, FIO_MODE_CREATE, stream, piece), 0) << piece;
    EXPECT_EQ(readFile(name), data) << piece;
  }
}

TEST_F(DataStreamTest, RestoredFileGetsTheRecordsAttributes) {
  Attrib record = fileRecord(5, 0604);
  ASSERT_EQ(writeStream("f", &record, FIO_MODE_CREATE, streamOf("hello")), 0);
  struct stat status;
  ASSERT_EQ(stat(path("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(status.st_mtime, 1000000000);
}

TEST_F(DataStreamTest, VersionOneHasFiveByteHeaders) {
  Attrib record = fileRecord(5);
  ASSERT_EQ(writeStream("f", &record, FIO_MODE_CREATE, Bytes{1, 2, 0, 0, 0, 5} + bytesOf("hello")), 0);
  EXPECT_EQ(readFile("f"), "hello");
}

TEST_F(DataStreamTest, UnknownBlockTypeIsReadPast) {
  Attrib record = fileRecord(5);
  const Bytes stream = Bytes{4} + blockHeader(7, 6) + bytesOf("ignore") + blockHeader(2, 5) + bytesOf("hello") +
                       blockHeader(1, 3) + bytesOf("abc") + blockHeader(0, 0);
  for (size_t piece : {size_t{0}, size_t{1}, size_t{4}}) {
    std::string name = std::to_string(piece).insert(0, 1, 'f');
    ASSERT_EQ(writeStream(name, &record, FIO_MODE_CREATE, stream, piece), 0) << piece;
    EXPECT_EQ(readFile(name), "hello") << piece;
  }
}

TEST_F(DataStreamTest, UnsupportedVersionIsRefused) {
  MessageRepository messages;
  Attrib record = fileRecord(5);
  for (unsigned char version : {0, 5, 255}) {
    SpecPtr s = spec("v");
    fioStreamHandle *handle = nullptr;
    ASSERT_EQ(fioOpen(s.get(), &record, FIO_MODE_REPLACE, nullptr, &handle), 0);
    CapturedStream log;
    logSetStream(log.stream());
    const Bytes stream = Bytes{version} + blockHeader(2, 5) + bytesOf("hello");
    uint32_t count = 0;
    EXPECT_EQ(fioWrite(handle, stream.data(), static_cast<uint32_t>(stream.size()), &count),
              RC_STREAM_VERSION_UNSUPPORTED)
        << int(version);
    logSetStream(nullptr);
    EXPECT_NE(log.text().find(path("v")), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("version " + std::to_string(version)), std::string::npos) << log.text();
    EXPECT_EQ(fioClose(handle), 0);
  }
}

// A lone end block, or no stream at all, leaves an empty file with the
// record's attributes.
TEST_F(DataStreamTest, StreamWithoutDataMakesAnEmptyFile) {
  const Bytes streams[] = {Bytes{4} + blockHeader(0, 0), Bytes{1, 0, 0, 0, 0, 0}, Bytes{}};
  int n = 0;
  for (const Bytes &stream : streams) {
    std::string name = "e" + std::to_string(n++);
    Attrib record = fileRecord(0, 0602);
    ASSERT_EQ(writeStream(name, &record, FIO_MODE_CREATE, stream, 1), 0) << name;
    struct stat status;
    ASSERT_EQ(stat(path(name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_size, 0) << name;
    EXPECT_EQ(status.st_mode & 07777, 0602u) << name;
    EXPECT_EQ(status.st_mtime, 1000000000) << name;
  }
}

TEST_F(DataStreamTest, BytesAfterTheEndBlockAreAnError) {
  Attrib record = fileRecord(5);
  SpecPtr s = spec("f");
  fioStreamHandle *handle = nullptr;
  // In the same call.
  ASSERT_EQ(fioOpen(s.get(), &record, FIO_MODE_CREATE, nullptr, &handle), 0);
  CapturedStream log;
  logSetStream(log.stream());
  Bytes stream = streamOf("hello") + blockHeader(0, 0) + bytesOf("xyz");
  uint32_t count = 0;
  EXPECT_EQ(fioWrite(handle, stream.data(), static_cast<uint32_t>(stream.size()), &count), RC_UNEXPECTED_ERROR);
  EXPECT_EQ(count, stream.size() - 3);
  // And in a later one.
  EXPECT_EQ(fioWrite(handle, stream.data(), 1, &count), RC_UNEXPECTED_ERROR);
  logSetStream(nullptr);
  EXPECT_EQ(fioClose(handle), 0);
  std::string text = log.text();
  EXPECT_NE(text.find("fioWrite(): Unrecoverable error: 3 Bytes left in receive buffer with a BLOCK_EOF sdb type."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Unrecoverable error: 1 Bytes left"), std::string::npos) << text;
  EXPECT_EQ(readFile("f"), "hello");
}

// A restore into a directory that does not exist yet makes it first.
TEST_F(DataStreamTest, MissingParentDirectoriesAreMade) {
  Attrib record = fileRecord(5);
  for (uint16_t mode : {FIO_MODE_CREATE, FIO_MODE_REPLACE}) {
    std::string top = "m" + std::to_string(mode);
    SpecPtr s(fmNewFileSpec(dir_.c_str(), ("/" + top + "/b").c_str(), "/f"));
    fioStreamHandle *handle = nullptr;
    ASSERT_EQ(fioOpen(s.get(), &record, mode, nullptr, &handle), 0) << mode;
    Bytes stream = streamOf("hello");
    uint32_t count = 0;
    EXPECT_EQ(fioWrite(handle, stream.data(), static_cast<uint32_t>(stream.size()), &count), 0);
    EXPECT_EQ(fioClose(handle), 0);
    EXPECT_EQ(readFile(top + "/b/f"), "hello") << mode;
  }
  // The directory maker's refusal is the open's result: a path it will not
  // make (longer than 1023 characters) is not made at all.
  std::string longPath;
  for (char letter : std::string("abcde")) longPath += "/" + std::string(250, letter);
  SpecPtr tooLong(fmNewFileSpec(dir_.c_str(), longPath.c_str(), "/f"));
  fioStreamHandle *handle = reinterpret_cast<fioStreamHandle *>(1);
  EXPECT_EQ(fioOpen(tooLong.get(), &record, FIO_MODE_CREATE, nullptr, &handle), RC_PATH_TOO_LONG);
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path(std::string(250, 'a'))));
}

// A file to be created is refused by its open wherever anything stands at
// its name: what stands there is neither followed nor changed.
TEST_F(DataStreamTest, CreateRefusesWhateverStandsAtTheName) {
  writeFile("target", "kept");
  Attrib record = fileRecord(5);
  struct Case {
    const char *what;
    std::function<int(const std::string &)> make;
  } cases[] = {
      {"a file", [this](const std::string &at) { writeFile(at, "old"); return 0; }},
      {"a link to a file", [this](const std::string &at) { return symlink(path("target").c_str(), path(at).c_str()); }},
      {"a link to nothing", [this](const std::string &at) { return symlink(path("none").c_str(), path(at).c_str()); }},
      {"a FIFO", [this](const std::string &at) { return mkfifo(path(at).c_str(), 0600); }},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string at = "taken" + std::to_string(++index);
    ASSERT_EQ(c.make(at), 0);
    struct stat before;
    ASSERT_EQ(lstat(path(at).c_str(), &before), 0);
    SpecPtr s = spec(at);
    fioStreamHandle *handle = reinterpret_cast<fioStreamHandle *>(1);
    EXPECT_EQ(fioOpen(s.get(), &record, FIO_MODE_CREATE, nullptr, &handle), RC_ALREADY_EXISTS);
    EXPECT_EQ(handle, nullptr);
    struct stat after;
    ASSERT_EQ(lstat(path(at).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
  }
  EXPECT_EQ(readFile("target"), "kept");
  EXPECT_FALSE(std::filesystem::exists(path("none")));
}

TEST_F(DataStreamTest, OpenForWritingRefusals) {
  writeFile("exists", "old");
  Attrib record = fileRecord(5);
  SpecPtr s = spec("exists");
  fioStreamHandle *handle = reinterpret_cast<fioStreamHandle *>(1);
  EXPECT_EQ(fioOpen(s.get(), &record, FIO_MODE_CREATE, nullptr, &handle), RC_ALREADY_EXISTS);
  EXPECT_EQ(handle, nullptr);
  // A read-only file is not replaced in mode 2 ...
  ASSERT_EQ(chmod(path("exists").c_str(), 0444), 0);
  EXPECT_EQ(fioOpen(s.get(), &record, FIO_MODE_REPLACE, nullptr, &handle), RC_ACCESS_DENIED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(fioOpen(s.get(), &record, FIO_MODE_WRITE_DEVICE, nullptr, &handle), RC_BAD_PARAMETER);
  EXPECT_EQ(readFile("exists"), "old");
  // ... but in mode 64.
  ASSERT_EQ(writeStream("exists", &record, FIO_MODE_REPLACE_READONLY, streamOf("hello")), 0);
  EXPECT_EQ(readFile("exists"), "hello");
  struct stat status;
  ASSERT_EQ(stat(path("exists").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// The result of body run as an ordinary user: in a child with the ids of
// nobody when the tests run as the super-user (for whom a read-only file is
// writable anyway). body's result must fit an exit status.
template <typename Body>
int asOrdinaryUser(Body body) {
  if (geteuid() != 0) return body();
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(250);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Mode 64 makes a read-only file writable to replace it, and puts the
// attributes back when the open fails after all.
TEST_F(DataStreamTest, ReplacingAReadOnlyObject) {
  writeFile("ro", "old");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  if (geteuid() == 0) {
    for (const char *name : {"", "/ro", "/dir"})
      ASSERT_EQ(chown((dir_ + name).c_str(), 65534, 65534), 0) << name;
  }
  ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
  ASSERT_EQ(chmod(path("dir").c_str(), 0555), 0);
  int rc = asOrdinaryUser([this] {
    Attrib record = fileRecord(5, 0640);
    record.owner = geteuid();
    record.group = getegid();
    int replaced = writeStream("ro", &record, FIO_MODE_REPLACE_READONLY, streamOf("hello"));
    if (replaced != 0) return 1;
    // A directory in the way: made writable, the open fails, the mode returns.
    SpecPtr s = spec("dir");
    fioStreamHandle *handle = nullptr;
    if (fioOpen(s.get(), &record, FIO_MODE_REPLACE_READONLY, nullptr, &handle) == 0) return 2;
    return handle == nullptr ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readFile("ro"), "hello");
  struct stat status;
  ASSERT_EQ(stat(path("ro").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(path("dir").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0555u);
}

// ---- Handles and directions -----------------------------------------------------------

TEST_F(DataStreamTest, WrongHandleAndWrongDirection) {
  MessageRepository messages{numberedMessages({{20524, 20532}})};
  CapturedStream trace;
  traceTo(trace.stream());
  Trace[TR_FILEOPS] = 1;
  fioStreamHandle bogus{};
  unsigned char buffer[32];
  uint32_t count = 7;
  EXPECT_EQ(fioRead(&bogus, buffer, sizeof buffer, &count), RC_WRONG_HANDLE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fioWrite(&bogus, buffer, sizeof buffer, &count), RC_WRONG_HANDLE);
  EXPECT_EQ(fioGotoStart(&bogus), RC_WRONG_HANDLE);
  EXPECT_EQ(fioClose(&bogus), RC_WRONG_HANDLE);
  EXPECT_EQ(fioClose(nullptr), RC_WRONG_HANDLE);
  Trace[TR_FILEOPS] = 0;
  traceTo(nullptr);
  EXPECT_EQ(messageNumbersIn(trace), (std::vector<unsigned>{20524, 20526, 20530, 20532, 20532}));

  writeFile("f", "hello");
  SpecPtr s = spec("f");
  fioStreamHandle *reader = nullptr;
  ASSERT_EQ(fioOpen(s.get(), nullptr, FIO_MODE_READ, nullptr, &reader), 0);
  EXPECT_EQ(fioWrite(reader, buffer, 1, &count), RC_ACCESS_DENIED);
  EXPECT_EQ(fioClose(reader), 0);
  Attrib record = fileRecord(5);
  SpecPtr t = spec("g");
  fioStreamHandle *writer = nullptr;
  ASSERT_EQ(fioOpen(t.get(), &record, FIO_MODE_CREATE, nullptr, &writer), 0);
  EXPECT_EQ(fioRead(writer, buffer, sizeof buffer, &count), RC_ACCESS_DENIED);
  EXPECT_EQ(fioClose(writer), 0);
}

// ---- A restore whose last write fails ---------------------------------------------------

// A file-size limit below the end of the restored file: the data fits, but
// the one byte that closes the trailing hole does not. The limit and the
// signal disposition are put back afterwards.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  struct rlimit saved_;
  void (*previous_)(int);
};

TEST_F(DataStreamTest, FailedLastWriteFailsTheRestore) {
  obj_->options->doSparseFile = bTrue;
  std::string data(1024, 'x');
  data.append(8192, '\0');
  Attrib record = fileRecord(static_cast<uint32_t>(data.size()));
  record.flags |= ATTRIB_FLAG_SPARSE;
  // Without an end block the close finishes the file; with one, the write
  // that brings it.
  const struct {
    const char *name;
    Bytes stream;
  } cases[] = {{"closed", streamOf(data)}, {"ended", streamOf(data) + blockHeader(0, 0)}};
  for (const auto &c : cases) {
    SpecPtr s = spec(c.name);
    fioStreamHandle *handle = nullptr;
    ASSERT_EQ(fioOpen(s.get(), &record, FIO_MODE_CREATE, nullptr, &handle), 0);
    int writeRc, closeRc;
    {
      FileSizeLimit limit(8192);
      uint32_t count = 0;
      writeRc = fioWrite(handle, c.stream.data(), static_cast<uint32_t>(c.stream.size()), &count);
      closeRc = fioClose(handle);
    }
    if (std::strcmp(c.name, "closed") == 0) {
      EXPECT_EQ(writeRc, 0);
      EXPECT_EQ(closeRc, RC_OBJECT_TOO_LARGE);
    } else {
      EXPECT_EQ(writeRc, RC_OBJECT_TOO_LARGE);
      EXPECT_EQ(closeRc, 0);
    }
  }
  // Without the limit the same stream restores the whole file.
  ASSERT_EQ(writeStream("whole", &record, FIO_MODE_CREATE, streamOf(data)), 0);
  EXPECT_EQ(readFile("whole"), data);
}

}  // namespace
