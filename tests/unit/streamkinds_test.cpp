// The stream kinds that no row of the block table uses yet: gathered blocks
// in both directions, the access-control-list handlers, and restores into a
// device descriptor that skip the bytes already in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datastream.h"
#include "filelayer_support.h"
#include "mem.h"
#include "options.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The file layer's data handlers under the row signatures.
int fileOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, kvUint64_t *length, void **handle,
             fioHlHandle *hl) {
  fioDataHandle *data = nullptr;
  int rc = FileOpen(spec, attrib, mode, length, &data, hl);
  *handle = data;
  return rc;
}
int fileClose(void *handle) { return FileClose(static_cast<fioDataHandle *>(handle)); }
int fileRead(void *handle, void *buffer, uint32_t length, uint32_t *count) {
  return FileRead(static_cast<fioDataHandle *>(handle), buffer, length, count);
}
int fileWrite(void *handle, const void *buffer, uint32_t length, uint32_t *count) {
  return FileWrite(static_cast<fioDataHandle *>(handle), buffer, length, count);
}
// A write handler that takes one byte less than it is given.
int shortWrite(void *handle, const void *buffer, uint32_t length, uint32_t *count) {
  int rc = fileWrite(handle, buffer, length, count);
  if (*count > 0) --*count;
  return rc;
}

const sdbRow gatheredTable[] = {
    {SDB_TYPE_DATA, SDB_SELECT_FILES, SDB_READ_GATHERED, SDB_WRITE_GATHERED, fileOpen, fileClose, fileRead, fileWrite},
    {SDB_TYPE_EOF, SDB_SELECT_ALL, SDB_READ_END, SDB_WRITE_NOTHING, nullptr, nullptr, nullptr, nullptr},
    {SDB_TYPE_DISCARD, SDB_SELECT_ALL, SDB_READ_SKIP, SDB_WRITE_DISCARD, nullptr, nullptr, nullptr, nullptr},
};
const sdbRow shortWriteTable[] = {
    {SDB_TYPE_DATA, SDB_SELECT_FILES, SDB_READ_GATHERED, SDB_WRITE_GATHERED, fileOpen, fileClose, fileRead, shortWrite},
    gatheredTable[1],
    gatheredTable[2],
};

Bytes header(unsigned char type, uint32_t length) {
  Bytes out = {type, 0, 0, 0, 0};
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
  return out;
}

std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 300) % 26);
  return data;
}

Attrib fileRecord(uint32_t size) {
  Attrib attrib{};
  attrib.type = 0x0249;
  attrib.size = pkMake64(size);
  attrib.mode = S_IFREG | 0640;
  attrib.owner = geteuid();
  attrib.group = getegid();
  attrib.modificationTime = 1000000000;
  attrib.accessTime = 1000000100;
  return attrib;
}

class StreamKinds : public FileLayerTest {
 protected:
  void TearDown() override {
    fioSetBlockTableForTest(nullptr, 0);
    FileLayerTest::TearDown();
  }

  int readAll(const std::string &name, uint32_t bufferSize, Bytes *out) {
    SpecPtr s = spec(name);
    fioStreamHandle *handle = nullptr;
    int rc = fioOpen(s.get(), nullptr, FIO_MODE_READ, nullptr, &handle);
    if (rc != 0) return rc;
    Bytes buffer(bufferSize);
    for (int calls = 0; calls < 100000; ++calls) {
      uint32_t count = 0;
      rc = fioRead(handle, buffer.data(), bufferSize, &count);
      if (rc != 0) break;
      out->insert(out->end(), buffer.begin(), buffer.begin() + count);
    }
    EXPECT_EQ(fioClose(handle), 0);
    return rc;
  }

  int writeAll(const std::string &name, const Attrib &record, uint16_t mode, const Bytes &stream, size_t piece) {
    SpecPtr s = spec(name);
    fioStreamHandle *handle = nullptr;
    int rc = fioOpen(s.get(), &record, mode, nullptr, &handle);
    if (rc != 0) return rc;
    for (size_t at = 0; rc == 0 && at < stream.size(); at += piece) {
      uint32_t count = 0;
      rc = fioWrite(handle, stream.data() + at, static_cast<uint32_t>(std::min(piece, stream.size() - at)), &count);
    }
    int closed = fioClose(handle);
    return rc != 0 ? rc : closed;
  }
};

// ---- Gathered blocks ---------------------------------------------------------------

// Each piece of the handler's data goes out as a block of its own, at most
// one gathering buffer long, whatever room each call offers.
TEST_F(StreamKinds, GatheredReadSendsEachPieceAsABlock) {
  fioSetBlockTableForTest(gatheredTable, 3);
  const std::string data = pattern(2 * FIO_STREAM_GATHER_SIZE + 20976);
  writeFile("big", data);
  Bytes expected = {FIO_STREAM_VERSION};
  for (size_t at = 0; at < data.size(); at += FIO_STREAM_GATHER_SIZE) {
    size_t piece = std::min<size_t>(FIO_STREAM_GATHER_SIZE, data.size() - at);
    Bytes h = header(SDB_TYPE_DATA, static_cast<uint32_t>(piece));
    expected.insert(expected.end(), h.begin(), h.end());
    expected.insert(expected.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + piece));
  }
  for (uint32_t bufferSize : {9u, 100u, 65536u, 1u << 20}) {
    SCOPED_TRACE(bufferSize);
    Bytes stream;
    EXPECT_EQ(readAll("big", bufferSize, &stream), RC_END_OF_LIST);
    EXPECT_TRUE(stream == expected);
  }
  // An empty file has an empty stream: no version byte in front of nothing.
  writeFile("empty", "");
  Bytes stream;
  EXPECT_EQ(readAll("empty", 100, &stream), RC_END_OF_LIST);
  EXPECT_TRUE(stream.empty());
}

TEST_F(StreamKinds, GatheredWriteWritesEachBlockWhole) {
  fioSetBlockTableForTest(gatheredTable, 3);
  const std::string data = pattern(FIO_STREAM_GATHER_SIZE + 1000);
  Bytes stream = {FIO_STREAM_VERSION};
  for (size_t at = 0; at < data.size(); at += FIO_STREAM_GATHER_SIZE) {
    size_t piece = std::min<size_t>(FIO_STREAM_GATHER_SIZE, data.size() - at);
    Bytes h = header(SDB_TYPE_DATA, static_cast<uint32_t>(piece));
    stream.insert(stream.end(), h.begin(), h.end());
    stream.insert(stream.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + piece));
  }
  Bytes empty = header(SDB_TYPE_DATA, 0);
  stream.insert(stream.end(), empty.begin(), empty.end());
  Bytes end = header(SDB_TYPE_EOF, 0);
  stream.insert(stream.end(), end.begin(), end.end());
  Attrib record = fileRecord(static_cast<uint32_t>(data.size()));
  for (size_t piece : {size_t{1000}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(piece);
    std::string name = "restored" + std::to_string(piece);
    ASSERT_EQ(writeAll(name, record, FIO_MODE_CREATE, stream, piece), 0);
    EXPECT_EQ(readFile(name), data);
  }
}

TEST_F(StreamKinds, GatheredWriteRefusals) {
  Attrib record = fileRecord(10);
  // A block larger than the gathering buffer cannot be written whole.
  fioSetBlockTableForTest(gatheredTable, 3);
  Bytes tooLong = {FIO_STREAM_VERSION};
  Bytes h = header(SDB_TYPE_DATA, FIO_STREAM_GATHER_SIZE + 1);
  tooLong.insert(tooLong.end(), h.begin(), h.end());
  tooLong.resize(tooLong.size() + 100, 'x');
  EXPECT_EQ(writeAll("long", record, FIO_MODE_CREATE, tooLong, tooLong.size()), RC_UNEXPECTED_ERROR);
  // A handler that writes less than the block is a full disk.
  fioSetBlockTableForTest(shortWriteTable, 3);
  Bytes stream = {FIO_STREAM_VERSION};
  h = header(SDB_TYPE_DATA, 10);
  stream.insert(stream.end(), h.begin(), h.end());
  stream.resize(stream.size() + 10, 'y');
  EXPECT_EQ(writeAll("short", record, FIO_MODE_CREATE, stream, 3), RC_DISK_FULL);
}

// ---- Access-control-list handlers --------------------------------------------------

TEST_F(StreamKinds, AclHandlersOverThePlatformsHooks) {
  writeFile("f", "data");
  SpecPtr s = spec("f");
  Attrib record = fileRecord(4);
  // Reading: the record's ACL size is the block length; none, no handle.
  kvUint64_t length = pkMake64(99);
  void *handle = reinterpret_cast<void *>(1);
  EXPECT_EQ(ACLOpen(s.get(), &record, FIO_MODE_READ, &length, &handle, nullptr), 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(length.lo, 0u);
  record.aclSize = 40;
  ASSERT_EQ(ACLOpen(s.get(), &record, FIO_MODE_READ, &length, &handle, nullptr), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(length.lo, 40u);
  EXPECT_EQ(static_cast<fioAclHandle *>(handle)->magic, FIO_ACL_MAGIC);
  unsigned char buffer[64];
  uint32_t count = 0;
  EXPECT_EQ(ACLRead(handle, buffer, 40, &count), 0);
  EXPECT_EQ(count, 40u);
  EXPECT_EQ(ACLRead(handle, buffer, 40, &count), 0);
  EXPECT_EQ(count, 0u) << "the list is handed out once";
  EXPECT_EQ(ACLClose(handle), 0);
  EXPECT_EQ(ACLRead(nullptr, buffer, 40, &count), RC_WRONG_HANDLE);
  EXPECT_EQ(ACLClose(nullptr), RC_WRONG_HANDLE);
  int attributes = 0;
  EXPECT_EQ(fioGetACL_Attrib(s.get(), &attributes), 0);

  // Writing: modes 2 and 4 write the list, mode 32 skips it, others refuse.
  struct Case {
    uint16_t mode;
    int rc;
  } cases[] = {{FIO_MODE_REPLACE, 0}, {FIO_MODE_WRITE_DEVICE, 0}, {FIO_MODE_READ, RC_ACCESS_DENIED}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    fioHlHandle hl{};
    hl.magic = FIO_HL_MAGIC;
    hl.mode = c.mode;
    hl.fd = -1;
    hl.flags = FIO_HL_NO_ATTRIB;
    ASSERT_EQ(ACLOpen(s.get(), &record, FIO_MODE_REPLACE, nullptr, &handle, &hl), 0);
    ASSERT_NE(handle, nullptr);
    count = 0;
    EXPECT_EQ(ACLWrite(handle, buffer, 40, &count), c.rc);
    EXPECT_EQ(count, c.rc == 0 ? 40u : 0u);
    EXPECT_EQ(ACLClose(handle), 0);
  }
  EXPECT_EQ(kvoCheckMemory(), 0);
}

// Before the list, a write sets the record's owner and group as the close
// of the file would (root only may give a file away).
TEST_F(StreamKinds, AclWriteSetsOwnerAndGroupFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another owner";
  writeFile("owned", "data");
  SpecPtr s = spec("owned");
  int fd = open(path("owned").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  fioHlHandle hl{};
  hl.magic = FIO_HL_MAGIC;
  hl.mode = FIO_MODE_REPLACE;
  hl.fd = fd;
  hl.attrib = fileRecord(4);
  hl.attrib.owner = 65534;
  hl.attrib.group = 65534;
  void *handle = nullptr;
  ASSERT_EQ(ACLOpen(s.get(), &hl.attrib, FIO_MODE_REPLACE, nullptr, &handle, &hl), 0);
  unsigned char list[8] = {};
  uint32_t count = 0;
  EXPECT_EQ(ACLWrite(handle, list, sizeof list, &count), 0);
  EXPECT_EQ(ACLClose(handle), 0);
  struct stat status;
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  close(fd);
}

// ---- Restores into a device descriptor -------------------------------------------

// The bytes within the data size are in place already: they are passed
// over, and only what lies beyond is written.
TEST_F(StreamKinds, DeviceRestoreSkipsTheBytesAlreadyInPlace) {
  const std::string old(3000, 'A');
  writeFile("device", old);
  int fd = open(path("device").c_str(), O_WRONLY);
  ASSERT_GT(fd, 0);
  obj_->options->mfsDevFd = fd;
  const std::string data(3000, 'B');
  Bytes stream = {FIO_STREAM_VERSION};
  Bytes h = header(SDB_TYPE_DATA, static_cast<uint32_t>(data.size()));
  stream.insert(stream.end(), h.begin(), h.end());
  stream.insert(stream.end(), data.begin(), data.end());
  Attrib record = fileRecord(static_cast<uint32_t>(data.size()));

  // Without a data size the mode cannot write.
  EXPECT_EQ(obj_->options->mfsDataSize, -1);
  EXPECT_EQ(writeAll("device", record, FIO_MODE_WRITE_DEVICE, stream, 512), RC_BAD_PARAMETER);

  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  obj_->options->mfsDataSize = 1024;
  // Pieces of 512: the first two lie within the data size.
  ASSERT_EQ(writeAll("device", record, FIO_MODE_WRITE_DEVICE, stream, 512 + 1 + 9), 0);
  std::string restored = readFile("device");
  ASSERT_EQ(restored.size(), 3000u);
  EXPECT_EQ(restored.find_first_not_of('A'), restored.find('B'));
  size_t firstWritten = restored.find('B');
  EXPECT_GE(firstWritten, 512u);
  EXPECT_LE(firstWritten, 1024u);
  EXPECT_EQ(restored.substr(1024), std::string(3000 - 1024, 'B'));
  close(fd);
}

}  // namespace
