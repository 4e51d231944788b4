// The writer of restored objects, fed by the stand-in's ObjRtrv stream:
// plain and compressed data in verbs of any size, the data reports, the
// questions when a file exists, cannot be written or the disk fills, and
// how an existing object is replaced: never through a link planted there,
// and never losing the old file when the replace fails part-way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <numeric>

#include "lzw.h"
#include "lzw_support.h"
#include "restore_support.h"
#include "timers.h"

namespace {

using namespace restoretest;

// The LZW form of the bytes, as the backup side compresses a stream.
Bytes compressed(const Bytes &in) {
  // The same input is offered again after a full output buffer, because the compressor keeps its
  // own place in it. Once a call returns without a full buffer the input is used up, and null with
  // length 0 asks for the remaining codes until the status says finished.
  cmCompressObj_t *object = cmNewCompression();
  EXPECT_EQ(object->cmInitCompress(object, CM_LZW_MAX_CMP_BITS), RC_OK);
  Bytes out;
  Bytes buffer(8192);
  const uint8_t *input = in.data();
  uint32_t length = static_cast<uint32_t>(in.size());
  // The bound ends the loop even if the compressor never reports that it is finished.
  for (int calls = 0; calls < 1000000; ++calls) {
    uint32_t produced = 0;
    int status = 0;
    int rc = object->cmCompressData(object, input, length, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                    &produced, &status);
    if (status == CM_STATUS_FINISHED || (rc != RC_OK && rc != RC_END_OF_LIST)) break;
    if (status == CM_STATUS_OUTPUT_FULL) {
      out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
    } else {
      input = nullptr;
      length = 0;
    }
  }
  cmDeleteCompression(object);
  return out;
}

// Object data with the compression byte set: the stream of the contents,
// compressed.
Bytes compressedObjectData(const Bytes &contents) {
  Bytes stream = plainObjectData(contents);
  // The compression byte itself is never compressed. It is taken off the plain form, the rest is
  // packed, and a 1 is put in front to tell the writer to expand what follows.
  stream.erase(stream.begin());
  Bytes out = {1};
  Bytes packed = compressed(stream);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

std::string text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

class RestoreWriter : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    Spec source = name("/w", "/*");
    start(RM_OP_RESTORE, source.get());
    // The object decision is derived from the replace mode, so this has to follow start() and must
    // be repeated by a test that changes spec_.replaceMode.
    rcSetOverWrite(&spec_);
  }

  Spec local(const std::string &hl, const std::string &ll) const { return name(hl, ll); }
  std::string path(const std::string &tail) const { return fs_ + tail; }

  // Retrieves one stored object and writes it to the destination the way
  // the restore processing drives the writer: BeginObjData starts the
  // object, each data verb goes to rcWriteFile, EndObjData drains the
  // expander and closes the file (or makes an object without data). A
  // failed object is discarded and reported with code 4, as the
  // processing classifies 144 and 159. The first failure, else 0.
  int restore(peer::ObjectId id, fileSpec_t *destination, const Attrib &attrib) {
    Sess_o *s = sess();
    rcRestState state;
    rcSetupRestData(obj_, &spec_, &state);
    // The state just points at the destination. The caller keeps the spec and must keep it alive
    // until the restore has returned.
    state.destination = destination;
    state.attrib = attrib;
    const uint32_t ids[1][2] = {{static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id)}};
    EXPECT_EQ(cuBeginTxn(s), 0);
    EXPECT_EQ(cuObjRtrv(s, ids, 1, REPOSITORY_BACKUP, MOUNT_WAIT_NO), 0);
    int result = RC_OK;
    // Every verb is received into this one buffer, and state.verb points straight into it. The
    // writer therefore has to be done with a verb before the next receive.
    unsigned char *buffer = s->sessGetBufferP(s);
    for (int verbs = 0; verbs < 1000000; ++verbs) {
      GetTod(&state.receiveStart);
      int rc = s->sessRecvVerb(s, buffer, sessGetBufferSize(s));
      GetTod(&state.receiveEnd);
      if (rc != RC_OK) return rc;
      // Byte 2 equal to 8 marks the long header: code and length are then four-byte numbers at 4
      // and 8, and the data starts at 12. In the short header the code is byte 2 itself, the
      // length the first two bytes, and the data starts at 4.
      bool extended = buffer[2] == 8;
      uint32_t code = extended ? GetFour(buffer + 4) : buffer[2];
      uint32_t length = extended ? GetFour(buffer + 8) : GetTwo(buffer);
      // EndTxn is the regular way out of the loop. Even after a failed object the stream is read
      // this far, so the session is ready for the next transaction.
      if (code == VERB_END_TXN) break;
      if (code == 80) {
        EXPECT_EQ(rcSetupParentFileSpec(&state), 0);
        // The file is not opened yet. The writer does that with the object's data, and an object
        // without data never gets that far and is made at its EndObjData.
        state.openPending = 1;
        state.acceptData = 1;
      } else if (code == 7 || code == 256) {
        // After a failure, or once an answer has cleared acceptData, the object's remaining data
        // is still received but dropped.
        if (!state.acceptData || result != RC_OK) continue;
        state.verb = buffer;
        state.verbLength = length;
        state.extended = extended ? 1 : 0;
        state.headerLength = extended ? 12 : 4;
        result = rcWriteFile(obj_, &spec_, &state);
      } else if (code == 81 && result == RC_OK) {
        // The expander can still hold bytes when the last data verb has been handled. One more
        // call with drain set writes them out, and it must come before the close. It is left out
        // when nothing was opened or the data is being refused.
        if (state.compressed && !state.openPending && state.acceptData) {
          state.drain = 1;
          result = rcWriteFile(obj_, &spec_, &state);
          state.drain = 0;
        }
        // In byte 12 of EndObjData a 5 stands for an object that has no data: an empty file, a
        // directory or a special file is made now. RA_CONTINUE from that call counts as success.
        if (result == RC_OK && buffer[12] == 5) {
          rc = rcCreateZeroLengthFile(obj_, &spec_, &state);
          result = rc == RA_CONTINUE ? static_cast<int>(RC_OK) : rc;
        } else if (result == RC_OK) {
          // Another non-zero value in byte 12 becomes the object's result, and the file is then
          // not closed as a good one. With 0 the close decides, and the object is reported as
          // restored only if that succeeds too.
          result = buffer[12] != 0 ? buffer[12] : rcCloseFileHandle(&state);
          if (result == RC_OK) rmCallback(obj_, RCB_RESTORED, 0, pkSet64(0, 0), 0.0, 0);
        }
      }
    }
    if (result != RC_OK) {
      // The partial file is discarded before the failure is reported. Only the two skip results
      // are reported here; for other failures no call is added.
      rcDiscardFile(&state);
      if (result == RA_SKIP_OBJECT || result == RA_SKIPPED) rmCallback(obj_, RCB_FAILED, result, pkSet64(0, 0), 0.0, 0);
    }
    // Making, renaming or deleting an entry changes the directory's own times, so they are put
    // back last, after a failure as well as after a success.
    rcRestoreParentTimes(&state);
    return result;
  }

  // Stores the object under /w and restores it to destination.
  int storeAndRestore(const Bytes &data, const Attrib &attrib, fileSpec_t *destination) {
    peer::ObjectId id = put("/w", "/object", attrib, data);
    return restore(id, destination, attrib);
  }

  std::vector<std::string> entriesOf(const std::string &directory) const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    // A directory iterator returns names in no fixed order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// ---- Data ---------------------------------------------------------------------------

TEST_F(RestoreWriter, PlainAndCompressedData) {
  struct Case {
    const char *what;
    Bytes contents;
    bool compress;
  } cases[] = {
      {"compression byte 0: plain", textBytes("hello, world"), false},
      {"plain over several verbs", lzwsample::noise(100000, 3), false},
      {"compressed", lzwsample::words(200000, 5), true},
      {"compressed noise", lzwsample::noise(70000, 9), true},
      {"empty stream", {}, false},
  };
  int item = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.calls.clear();
    // The mode 0604 is an unlikely outcome of a umask, so finding it on the file shows that the
    // stored attributes were applied. The time three days back does the same for the modification
    // time.
    Attrib attrib = fileRecord(static_cast<uint32_t>(c.contents.size()), 0604, T0 - 3 * DAY);
    Bytes data = c.compress ? compressedObjectData(c.contents) : plainObjectData(c.contents);
    std::string leaf = "/f" + std::to_string(item++);
    Spec destination = local("/out", leaf);
    ASSERT_EQ(storeAndRestore(data, attrib, destination.get()), 0);
    EXPECT_EQ(readLocal(path("/out" + leaf)), text(c.contents));
    struct stat status;
    ASSERT_EQ(stat(path("/out" + leaf).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(status.st_mtime, T0 - 3 * DAY);
    // The reports: the object's start, every verb by its whole length, and
    // for compressed data every expanded piece.
    std::vector<Call> data10 = recorder_.of(RCB_DATA);
    ASSERT_FALSE(data10.empty());
    EXPECT_EQ(data10[0].kind, RCB_DATA_BEGIN);
    uint64_t verbBytes = 0, expanded = 0;
    size_t verbs = 0;
    for (const Call &call : data10) {
      if (call.kind == RCB_DATA_PLAIN || call.kind == RCB_DATA_COMPRESSED) {
        EXPECT_EQ(call.kind, c.compress ? RCB_DATA_COMPRESSED : RCB_DATA_PLAIN);
        verbBytes += call.number;
        ++verbs;
      }
      if (call.kind == RCB_DATA_EXPANDED) expanded += call.number;
    }
    // The data reports count whole verbs, header included. An object that arrives in three verbs
    // must therefore report its data size plus 12.
    EXPECT_EQ(verbBytes, data.size() + 4 * verbs) << "each verb's length with its header";
    // The compression byte does not pass through the expander, hence the 1 taken off. Plain data
    // must produce no expanded reports at all.
    EXPECT_EQ(expanded, c.compress ? plainObjectData(c.contents).size() - 1 : 0u);
    EXPECT_EQ(recorder_.of(RCB_WRITING).size(), 1u);
    EXPECT_EQ(recorder_.of(RCB_RESTORED).size(), 1u);
  }
}

// The stand-in sends the same objects again in Data verbs of 16 bytes.
class RestoreWriterSmallVerbs : public RestoreWriter {
 protected:
  std::vector<std::string> faults() const override { return {"1:72:split=16"}; }
};

TEST_F(RestoreWriterSmallVerbs, DataResplitIntoSmallVerbs) {
  Bytes contents = lzwsample::words(5000, 11);
  Spec plain = local("/out", "/plain");
  ASSERT_EQ(storeAndRestore(plainObjectData(contents), fileRecord(5000), plain.get()), 0);
  EXPECT_EQ(readLocal(path("/out/plain")), text(contents));
  // 5000 bytes in pieces of at most 16 need at least 313 verbs. The count proves that the data
  // really arrived in small pieces and that each one was reported.
  EXPECT_GT(recorder_.of(RCB_DATA).size(), 300u);
}

TEST_F(RestoreWriterSmallVerbs, CompressedDataResplitIntoSmallVerbs) {
  // LZW codes do not end where verbs end, so with pieces this small the expander has to carry
  // unfinished codes over from one call to the next.
  Bytes contents = lzwsample::words(50000, 13);
  Spec packed = local("/out", "/packed");
  ASSERT_EQ(storeAndRestore(compressedObjectData(contents), fileRecord(50000), packed.get()), 0);
  EXPECT_EQ(readLocal(path("/out/packed")), text(contents));
}

// A new file is deleted; an old file that was to be replaced stays as it
// was, with no temporary left beside it.
TEST_F(RestoreWriter, DamagedCompressedDataFailsTheObject) {
  Bytes data = compressedObjectData(lzwsample::words(3000, 2));
  data[1] = 0x00;  // the expander's header
  std::filesystem::create_directories(path("/out"));
  std::ofstream(path("/out/old")) << "old contents";
  // The first name does not exist yet, the second is the file made above. Both restores fail in
  // the same way, but they must leave different things behind.
  for (const char *leaf : {"/bad", "/old"}) {
    SCOPED_TRACE(leaf);
    recorder_.calls.clear();
    Spec destination = local("/out", leaf);
    EXPECT_EQ(storeAndRestore(data, fileRecord(3000), destination.get()), RC_COMPRESSED_DATA_INVALID);
    // The helper does not report this result itself, so the single failure call recorded here
    // comes from the writer.
    std::vector<Call> failed = recorder_.of(RCB_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rc, RC_COMPRESSED_DATA_INVALID);
  }
  EXPECT_EQ(readLocal(path("/out/old")), "old contents");
  EXPECT_EQ(entriesOf(path("/out")), std::vector<std::string>{"old"}) << "the partial file is deleted";
}

// A first data verb without a byte: the compression byte is the first byte
// of the object's data, in whichever verb it arrives.
TEST_F(RestoreWriter, CompressionByteAfterAnEmptyVerb) {
  Bytes contents = lzwsample::words(3000, 4);
  struct Case {
    const char *leaf;
    Bytes data;
  } cases[] = {
      {"/plain", plainObjectData(contents)},
      {"/packed", compressedObjectData(contents)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.leaf);
    Spec destination = local("/empty-first", c.leaf);
    // The writer is called directly here, without a session, because the test needs a data verb
    // with no bytes in it. The state is prepared the way restore() prepares it when an object
    // begins.
    rcRestState state;
    rcSetupRestData(obj_, &spec_, &state);
    state.destination = destination.get();
    state.attrib = fileRecord(static_cast<uint32_t>(contents.size()));
    state.openPending = 1;
    state.acceptData = 1;
    ASSERT_EQ(rcSetupParentFileSpec(&state), 0);
    // Wraps the bytes in a short header: total length in the first two bytes, code 7 in the third.
    // An empty body gives a verb of just four bytes. The verb lives for this one call, so the
    // writer may not keep a pointer into it.
    auto send = [&](const Bytes &body) {
      Bytes verb = {0, 0, 7, 0};
      verb.insert(verb.end(), body.begin(), body.end());
      verb[0] = static_cast<unsigned char>(verb.size() >> 8);
      verb[1] = static_cast<unsigned char>(verb.size());
      state.verb = verb.data();
      state.verbLength = static_cast<uint32_t>(verb.size());
      state.headerLength = 4;
      return rcWriteFile(obj_, &spec_, &state);
    };
    ASSERT_EQ(send({}), 0);
    // The object data follows in pieces of 1000 bytes, so the compression byte comes first in the
    // second verb. Were the empty verb taken as the object's start, that byte would be missed or
    // written to the file as contents.
    for (size_t at = 0; at < c.data.size(); at += 1000)
      ASSERT_EQ(send(Bytes(c.data.begin() + static_cast<long>(at),
                           c.data.begin() + static_cast<long>(std::min(c.data.size(), at + 1000)))),
                0);
    // The test never sets this flag; the writer does, from the compression byte. It shows here
    // that the byte was found in the later verb.
    if (state.compressed) {
      state.drain = 1;
      ASSERT_EQ(rcWriteFile(obj_, &spec_, &state), 0);
      state.drain = 0;
    }
    ASSERT_EQ(rcCloseFileHandle(&state), 0);
    rcRestoreParentTimes(&state);
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of bytes of contents.
    EXPECT_TRUE(readLocal(path(std::string("/empty-first") + c.leaf)) == text(contents));
  }
}

// ---- Objects without data ---------------------------------------------------------------

TEST_F(RestoreWriter, DirectoryMadeWithItsParentsAndAttributes) {
  Attrib directory = directoryRecord(0751, T0 - 40 * DAY);
  // Neither /new nor /new/deeper exists, so the parents have to be made on the way. The
  // directory's old modification time must still be there when everything is done.
  Spec destination = local("/new/deeper", "/dir");
  peer::ObjectId id = put("/w", "/dir", directory);
  ASSERT_EQ(restore(id, destination.get(), directory), 0);
  struct stat status;
  ASSERT_EQ(stat(path("/new/deeper/dir").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0751u);
  EXPECT_EQ(status.st_mtime, T0 - 40 * DAY);
}

TEST_F(RestoreWriter, EmptyFileMade) {
  std::filesystem::create_directories(path("/out"));
  std::ofstream(path("/out/old")) << "old contents";
  ASSERT_EQ(chmod(path("/out/old").c_str(), 0644), 0);
  // Three ways to an object of length 0: a new file, one that replaces a longer file with another
  // mode, and a special file. All three take the path for objects without data.
  for (const char *leaf : {"/empty", "/old", "/fifo"}) {
    SCOPED_TRACE(leaf);
    Spec destination = local("/out", leaf);
    bool fifo = std::string(leaf) == "/fifo";
    Attrib attrib = fileRecord(0, 0600, T0 - 7 * DAY);
    if (fifo) {
      // The kind bits of the stored type say "special", and the file type bits of the mode say
      // which kind of special file to make. Both must be set for a FIFO to come out.
      attrib.type = static_cast<uint16_t>((attrib.type & ~FIO_KIND_MASK) | FIO_KIND_SPECIAL);
      attrib.mode = S_IFIFO | 0600;
    }
    peer::ObjectId id = put("/w", leaf, attrib);
    ASSERT_EQ(restore(id, destination.get(), attrib), 0);
    struct stat status;
    ASSERT_EQ(lstat(path(std::string("/out") + leaf).c_str(), &status), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(status.st_mode) : S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_mtime, T0 - 7 * DAY);
  }
  EXPECT_EQ(entriesOf(path("/out")), (std::vector<std::string>{"empty", "fifo", "old"}));
}

// An existing directory gets the stored attributes too; a link standing at
// its name is refused, and what it leads to keeps its own.
TEST_F(RestoreWriter, DirectoryAttributesOnTheDirectoryItself) {
  std::filesystem::create_directories(path("/d/there"));
  ASSERT_EQ(chmod(path("/d/there").c_str(), 0700), 0);
  // The link's target lies under base_, outside the restored file system, and has a mode of its
  // own, so a change made through the link would show.
  std::filesystem::create_directories(base_ + "/elsewhere");
  ASSERT_EQ(chmod((base_ + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base_ + "/elsewhere").c_str(), path("/d/link").c_str()), 0);
  Attrib directory = directoryRecord(0751, T0 - 40 * DAY);
  Spec there = local("/d", "/there");
  ASSERT_EQ(restore(put("/w", "/there", directory), there.get(), directory), 0);
  struct stat status;
  ASSERT_EQ(stat(path("/d/there").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0751u);
  EXPECT_EQ(status.st_mtime, T0 - 40 * DAY);
  Spec link = local("/d", "/link");
  // For a link the restore must fail, not follow it. The two checks after it read the target
  // itself: mode still 0700, and not the time from the stored record.
  EXPECT_NE(restore(put("/w", "/link", directory), link.get(), directory), 0);
  ASSERT_EQ(stat((base_ + "/elsewhere").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_NE(status.st_mtime, T0 - 40 * DAY);
}

TEST_F(RestoreWriter, ParentDirectoryKeepsItsTimes) {
  std::filesystem::create_directories(path("/keep"));
  const time_t old = static_cast<time_t>(T0 - 100 * DAY);
  // Access and modification time are both set 100 days back. Creating a file in the directory
  // moves its modification time to now, so the old value can only be found again if the restore
  // puts it back.
  struct timespec times[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("/keep").c_str(), times, 0), 0);
  Spec destination = local("/keep", "/f");
  ASSERT_EQ(storeAndRestore(plainObjectData(textBytes("kept")), fileRecord(4), destination.get()), 0);
  struct stat status;
  ASSERT_EQ(stat(path("/keep").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, old);
  EXPECT_EQ(readLocal(path("/keep/f")), "kept");
}

// ---- Existing objects ------------------------------------------------------------------------

TEST_F(RestoreWriter, WriteProtectedFile) {
  // With RM_REPLACE_ALL the write-protected file is replaced without a question. With
  // RM_REPLACE_YES the user is asked once: to continue means leaving this object alone, while
  // retry and replace-all both go ahead.
  struct Case {
    uint8_t replaceMode;
    int answer;
    size_t asked;
    int result;
    const char *left;
  } cases[] = {
      {RM_REPLACE_ALL, RA_CONTINUE, 0, 0, "new"},
      {RM_REPLACE_YES, RA_CONTINUE, 1, RA_SKIPPED, "old"},
      {RM_REPLACE_YES, RA_RETRY, 1, 0, "new"},
      {RM_REPLACE_YES, RA_REPLACE_ALL, 1, 0, "new"},
  };
  std::filesystem::create_directories(path("/ro"));
  int item = 0;
  for (const Case &c : cases) {
    std::string leaf = "/p" + std::to_string(item++);
    std::ofstream(path("/ro" + leaf)) << "old";
    ASSERT_EQ(chmod(path("/ro" + leaf).c_str(), 0444), 0);
    recorder_.calls.clear();
    recorder_.answers[RCB_CANNOT_WRITE] = c.answer;
    spec_.replaceMode = c.replaceMode;
    // Mode and decision are set afresh in each round, because an answer such as RA_REPLACE_ALL
    // changes them in spec_ for the objects that follow.
    rcSetOverWrite(&spec_);
    Spec destination = local("/ro", leaf);
    EXPECT_EQ(storeAndRestore(plainObjectData(textBytes("new")), fileRecord(3, 0444), destination.get()), c.result)
        << leaf;
    EXPECT_EQ(recorder_.of(RCB_CANNOT_WRITE).size(), c.asked) << leaf;
    EXPECT_EQ(readLocal(path("/ro" + leaf)), c.left) << leaf;
    // Each round leaves exactly one file, whether old or new, so the number of entries equals the
    // number of rounds so far.
    EXPECT_EQ(entriesOf(path("/ro")).size(), static_cast<size_t>(item)) << "no temporary is left";
  }
}

TEST_F(RestoreWriter, PlantedObjectsAtTheDestinationAreReplaced) {
  std::filesystem::create_directories(path("/t"));
  std::ofstream(base_ + "/victim") << "victim";
  ASSERT_EQ(chmod((base_ + "/victim").c_str(), 0600), 0);
  // Each object would lead a plain open for writing astray: the first link to the victim's
  // contents, the dangling one to a new file outside the tree, and the FIFO to a wait for a
  // reader. The writer has to put a regular file in the place of the name itself.
  struct Case {
    const char *leaf;
    std::function<void(const std::string &)> plant;
  } cases[] = {
      {"/link", [this](const std::string &at) { ASSERT_EQ(symlink((base_ + "/victim").c_str(), at.c_str()), 0); }},
      {"/dangling", [this](const std::string &at) { ASSERT_EQ(symlink((base_ + "/made").c_str(), at.c_str()), 0); }},
      {"/fifo", [](const std::string &at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const Case &c : cases) {
    c.plant(path(std::string("/t") + c.leaf));
    Spec destination = local("/t", c.leaf);
    ASSERT_EQ(storeAndRestore(plainObjectData(textBytes("restored")), fileRecord(8, 0644), destination.get()), 0)
        << c.leaf;
    struct stat status;
    // lstat looks at the name itself; stat would follow a link that was left standing and report a
    // regular file.
    ASSERT_EQ(lstat(path(std::string("/t") + c.leaf).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << c.leaf;
    EXPECT_EQ(readLocal(path(std::string("/t") + c.leaf)), "restored") << c.leaf;
  }
  EXPECT_EQ(readLocal(base_ + "/victim"), "victim");
  struct stat victim;
  ASSERT_EQ(stat((base_ + "/victim").c_str(), &victim), 0);
  EXPECT_EQ(victim.st_mode & 07777, 0600u) << "the link's target keeps its mode";
  EXPECT_FALSE(std::filesystem::exists(base_ + "/made"));
  EXPECT_EQ(entriesOf(path("/t")), (std::vector<std::string>{"dangling", "fifo", "link"}));
}

TEST_F(RestoreWriter, OtherNamesOfTheOldFileKeepItsContents) {
  std::filesystem::create_directories(path("/h"));
  std::ofstream(path("/h/f")) << "old";
  // Two names for one file. Writing into the old file would change both, so the new contents must
  // go to a new file that takes over the name /h/f while the other name keeps the old one.
  ASSERT_EQ(link(path("/h/f").c_str(), path("/h/other").c_str()), 0);
  Spec destination = local("/h", "/f");
  ASSERT_EQ(storeAndRestore(plainObjectData(textBytes("new")), fileRecord(3), destination.get()), 0);
  EXPECT_EQ(readLocal(path("/h/f")), "new");
  EXPECT_EQ(readLocal(path("/h/other")), "old");
}

TEST_F(RestoreWriter, ReplacedInPlaceWhereNoTemporaryFits) {
  std::filesystem::create_directories(path("/long"));
  // The temporary's name is the leaf with a dot in front and ".kvo-restore" behind, 13 characters
  // more. With 250 characters that makes 263, over the usual limit of 255 for a name, so the old
  // file has to be overwritten where it stands.
  std::string leaf = "/" + std::string(250, 'n');
  std::ofstream(path("/long" + leaf)) << "old contents";
  Spec destination = local("/long", leaf);
  ASSERT_EQ(storeAndRestore(plainObjectData(textBytes("new")), fileRecord(3), destination.get()), 0);
  EXPECT_EQ(readLocal(path("/long" + leaf)), "new");
}

TEST_F(RestoreWriter, TemporaryLeftByAnInterruptedRestoreIsRemoved) {
  std::filesystem::create_directories(path("/s"));
  std::ofstream(path("/s/f")) << "old";
  // This is the very name the writer uses for its temporary beside /s/f. A leftover there must
  // neither stop the new restore nor get mixed into its contents.
  std::ofstream(path("/s/.f.kvo-restore")) << "half of an earlier restore";
  Spec destination = local("/s", "/f");
  ASSERT_EQ(storeAndRestore(plainObjectData(textBytes("new")), fileRecord(3), destination.get()), 0);
  EXPECT_EQ(readLocal(path("/s/f")), "new");
  EXPECT_EQ(entriesOf(path("/s")), std::vector<std::string>{"f"});
}

// A replace that finds the disk full, part-way through the data or already
// when its temporary file is made (no inode left): the answer 144 skips the
// object, and the old file stays as it was.
TEST_F(RestoreWriter, DiskFullDuringAReplaceKeepsTheOldFile) {
  // Both file systems hold the old 20000 bytes but not the new 200000. In the second, the root
  // directory and the file f use up the two inodes, so even creating the temporary file fails.
  const char *mountOptions[] = {"size=64k", "size=64k,nr_inodes=2"};
  int item = 0;
  for (const char *options : mountOptions) {
    SCOPED_TRACE(options);
    std::string small = base_ + "/small" + std::to_string(item++);
    std::filesystem::create_directories(small);
    // Mounting needs privileges the test may not have; it is then skipped, not failed.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, options) != 0) GTEST_SKIP() << "no tmpfs: " << strerror(errno);
    // The unmount happens in a destructor so that it also runs when an assertion leaves the loop
    // early. It is declared after the mount has succeeded, and the detach works even if a file
    // there is still open.
    struct Unmount {
      std::string at;
      ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    Bytes old = lzwsample::noise(20000, 1);
    {
      std::ofstream out(small + "/f", std::ios::binary);
      out.write(reinterpret_cast<const char *>(old.data()), static_cast<std::streamsize>(old.size()));
    }
    recorder_.calls.clear();
    // The disk-full handler turns this answer into RA_SKIPPED, which is the result expected below
    // and the code the failure is reported with.
    recorder_.answers[RCB_DISK_FULL] = RA_SKIP_OBJECT;
    Spec destination(fmNewFileSpec(small.c_str(), "", "/f"));
    Bytes contents = lzwsample::noise(200000, 2);
    EXPECT_EQ(storeAndRestore(plainObjectData(contents), fileRecord(200000), destination.get()), RA_SKIPPED);
    std::vector<Call> full = recorder_.of(RCB_DISK_FULL);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].rc, RC_DISK_FULL);
    std::vector<Call> failed = recorder_.of(RCB_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rc, RA_SKIPPED);
    EXPECT_TRUE(readLocal(small + "/f") == text(old)) << "the old file byte for byte";
    EXPECT_EQ(entriesOf(small), std::vector<std::string>{"f"}) << "no partial or temporary file";
    // Most of the object's data was still to come when the disk was full. It must have been read
    // and dropped, or the next request would find it in its way.
    EXPECT_TRUE(sessionInStep());
  }
}

// ---- The questions ---------------------------------------------------------------------------

// The three questions' answers, each handler as it is specified: what it
// returns, and what it leaves in the object decision, the replace mode,
// the callback block's replace mode and skip flag, and the data flag.
TEST_F(RestoreWriter, AnswerTables) {
  using Handler = int (*)(RestoreObj *, RestoreSpec *, rcRestState *);
  // After the result come the values left in the state, which starts each round as 9, 1, 1, 0, 1;
  // a column with its starting value was not touched. RA_SKIP_ALL shows the difference between two
  // questions: for an existing file it changes the replace mode to 3, for one that cannot be
  // written it sets the skip flag. The unknown answer 777 skips the object in two handlers, but
  // the access handler returns it as it is and goes on accepting data.
  struct Case {
    const char *handler;
    Handler call;
    int code;
    int answer;
    int result;
    uint8_t decision, replaceMode, blockMode;
    uint32_t skipFlag, accept;
  } cases[] = {
      {"exists", rcHandleFileExistsCallBack, RCB_EXISTS, RA_REPLACE, 0, 1, 1, 1, 0, 1},
      {"exists", rcHandleFileExistsCallBack, RCB_EXISTS, RA_REPLACE_ALL, 0, 1, 2, 2, 0, 1},
      {"exists", rcHandleFileExistsCallBack, RCB_EXISTS, RA_SKIP, RA_SKIPPED, 9, 1, 1, 0, 0},
      {"exists", rcHandleFileExistsCallBack, RCB_EXISTS, RA_SKIP_ALL, RA_SKIPPED, 0, 3, 0, 0, 0},
      {"exists", rcHandleFileExistsCallBack, RCB_EXISTS, RA_STOP, RA_STOP, 9, 1, 1, 0, 0},
      {"exists", rcHandleFileExistsCallBack, RCB_EXISTS, 777, RA_SKIPPED, 9, 1, 1, 0, 0},
      {"access", rcHandleAccessCallBack, RCB_CANNOT_WRITE, RA_RETRY, RA_RETRY, 2, 1, 1, 0, 1},
      {"access", rcHandleAccessCallBack, RCB_CANNOT_WRITE, RA_REPLACE_ALL, RA_RETRY, 2, 4, 1, 0, 1},
      {"access", rcHandleAccessCallBack, RCB_CANNOT_WRITE, RA_CONTINUE, RA_SKIPPED, 9, 1, 1, 0, 0},
      {"access", rcHandleAccessCallBack, RCB_CANNOT_WRITE, RA_SKIP_OBJECT, RA_SKIPPED, 9, 1, 1, 0, 0},
      {"access", rcHandleAccessCallBack, RCB_CANNOT_WRITE, RA_SKIP_ALL, RA_SKIPPED, 0, 1, 1, 1, 0},
      {"access", rcHandleAccessCallBack, RCB_CANNOT_WRITE, RA_STOP, RA_STOP, 9, 1, 1, 0, 0},
      {"access", rcHandleAccessCallBack, RCB_CANNOT_WRITE, 777, 777, 9, 1, 1, 0, 1},
      {"disk full", rcHandleDiskFullCallBack, RCB_DISK_FULL, RA_GIVE_UP, RC_DISK_FULL, 9, 1, 1, 0, 1},
      {"disk full", rcHandleDiskFullCallBack, RCB_DISK_FULL, RA_STOP, RA_STOP, 9, 1, 1, 0, 0},
      {"disk full", rcHandleDiskFullCallBack, RCB_DISK_FULL, RA_RETRY, RA_RETRY, 9, 1, 1, 0, 1},
      {"disk full", rcHandleDiskFullCallBack, RCB_DISK_FULL, RA_SKIP_OBJECT, RA_SKIPPED, 9, 1, 1, 0, 0},
      {"disk full", rcHandleDiskFullCallBack, RCB_DISK_FULL, 777, RA_SKIP_OBJECT, 9, 1, 1, 0, 0},
  };
  Spec destination = local("/q", "/f");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.handler << " answer " << c.answer);
    rcRestState state;
    rcSetupRestData(obj_, &spec_, &state);
    state.destination = destination.get();
    state.acceptData = 1;
    spec_.replaceMode = RM_REPLACE_PROMPT;
    // 9 is a value that rcSetOverWrite does not produce, so a handler that leaves the decision
    // alone can be told from one that sets it to 0, 1 or 2.
    spec_.objectDecision = 9;
    obj_->callbackData->replaceMode = RM_REPLACE_PROMPT;
    obj_->callbackData->skipInaccessible = 0;
    recorder_.calls.clear();
    recorder_.answers[c.code] = c.answer;
    EXPECT_EQ(c.call(obj_, &spec_, &state), c.result);
    // Each handler asks exactly one question, under its own code and with the full local path of
    // the destination.
    ASSERT_EQ(recorder_.calls.size(), 1u);
    EXPECT_EQ(recorder_.calls[0].code, c.code);
    EXPECT_EQ(recorder_.calls[0].destination, path("/q/f"));
    EXPECT_EQ(spec_.objectDecision, c.decision);
    EXPECT_EQ(spec_.replaceMode, c.replaceMode);
    EXPECT_EQ(obj_->callbackData->replaceMode, c.blockMode);
    EXPECT_EQ(obj_->callbackData->skipInaccessible, c.skipFlag);
    EXPECT_EQ(state.acceptData, c.accept);
  }
}

TEST_F(RestoreWriter, ObjectDecisionFollowsTheReplaceMode) {
  // Pairs of replace mode and resulting decision. Modes 1 and 3 both give 0, so the decision alone
  // does not tell prompting from skipping. Setting it to 9 first shows that every mode writes it.
  const std::pair<uint8_t, uint8_t> cases[] = {{1, 0}, {2, 1}, {3, 0}, {4, 2}};
  for (auto [mode, decision] : cases) {
    spec_.replaceMode = mode;
    spec_.objectDecision = 9;
    rcSetOverWrite(&spec_);
    EXPECT_EQ(spec_.objectDecision, decision) << static_cast<int>(mode);
  }
}

TEST_F(RestoreWriter, ReopenEventsBecomeCodes20To24) {
  for (int event = 1; event <= 5; ++event) {
    recorder_.calls.clear();
    // Events count from 1 while their codes start at 20, so event 1 is reported as 20 and event 5
    // as 24. A different answer for each, 101 to 105, shows that the right one is passed back
    // unchanged.
    recorder_.answers[RCB_REOPEN_FIRST - 1 + event] = 100 + event;
    EXPECT_EQ(rcHandleReopenCallBack(sess(), event, obj_, "12"), 100 + event);
    ASSERT_EQ(recorder_.calls.size(), 1u);
    EXPECT_EQ(recorder_.calls[0].code, 19 + event);
    EXPECT_STREQ(obj_->callbackData->reopenText, "12");
  }
}

TEST_F(RestoreWriter, ExistingFileWithoutReplacingIsNotTouched) {
  std::filesystem::create_directories(path("/e"));
  std::ofstream(path("/e/f")) << "mine";
  spec_.replaceMode = RM_REPLACE_PROMPT;
  // In the prompt mode this leaves the decision at 0, no replacing. The writer then refuses an
  // existing file with RC_ALREADY_EXISTS and does not open it; the question to the user belongs to
  // rcHandleFileExistsCallBack, which can change the decision.
  rcSetOverWrite(&spec_);
  Spec destination = local("/e", "/f");
  EXPECT_EQ(storeAndRestore(plainObjectData(textBytes("theirs")), fileRecord(6), destination.get()), RC_ALREADY_EXISTS);
  EXPECT_EQ(readLocal(path("/e/f")), "mine");
}

}  // namespace
