// The data stream's writer on arbitrary bytes: a stream fed whole and in the
// pieces its first byte chooses must give the same result and the same file,
// the file never longer than the stream's data, and no byte read outside
// what was given.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "datastream.h"
#include "options.h"
#include "trace.h"

namespace {

struct Outcome {
  int rc = 0;
  std::string content;
};

char scratch[] = "/tmp/kvo_stream_fuzz_XXXXXX";

void removeScratchDirectory() { rmdir(scratch); }

// The directory the restored files go to, made once per process and
// removed at its exit.
const std::string &scratchDirectory() {
  static const std::string directory = [] {
    if (mkdtemp(scratch) == nullptr) std::abort();
    std::atexit(removeScratchDirectory);
    return std::string(scratch);
  }();
  return directory;
}

Attrib fileRecord(bool sparse) {
  Attrib attrib{};
  attrib.type = 0x0249;
  attrib.mode = S_IFREG | 0600;
  attrib.owner = geteuid();
  attrib.group = getegid();
  attrib.modificationTime = 1000000000;
  attrib.accessTime = 1000000000;
  if (sparse) attrib.flags |= ATTRIB_FLAG_SPARSE;
  return attrib;
}

// Restores the stream into a new file, piece bytes per call; the first
// failure ends the writing, as a restore ends.
Outcome restore(const char *name, const uint8_t *data, size_t size, size_t piece, bool sparse) {
  const std::string &directory = scratchDirectory();
  std::string path = directory + "/" + name;
  unlink(path.c_str());
  Outcome outcome;
  fileSpec_t *spec = fmNewFileSpec(directory.c_str(), "", (std::string("/") + name).c_str());
  if (spec == nullptr) std::abort();
  Attrib record = fileRecord(sparse);
  fioStreamHandle *handle = nullptr;
  outcome.rc = fioOpen(spec, &record, FIO_MODE_CREATE, nullptr, &handle);
  if (outcome.rc != 0) std::abort();
  for (size_t at = 0; outcome.rc == 0 && at < size; at += piece) {
    uint32_t length = static_cast<uint32_t>(size - at < piece ? size - at : piece);
    uint32_t count = 0;
    outcome.rc = fioWrite(handle, data + at, length, &count);
    if (outcome.rc == 0 && count != length) std::abort();
    if (count > length) std::abort();
  }
  int closeRc = fioClose(handle);
  if (outcome.rc == 0) outcome.rc = closeRc;
  fmDeleteFileSpec(spec);
  std::ifstream in(path, std::ios::binary);
  outcome.content.assign(std::istreambuf_iterator<char>(in), {});
  unlink(path.c_str());
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static optionObject *obj = [] {
    optionObject *made = new_optionObject(ctCLBackup, nullptr);
    if (made == nullptr) std::abort();
    made->options->NFStimeout = 0;
    made->options->mfsDevFd = -1;
    optionObjectP = made;
    return made;
  }();
  std::memset(Trace, 0, sizeof Trace);
  std::memset(trTestVec, 0, sizeof trTestVec);
  // The first byte: the piece size, and whether all-zero blocks become holes.
  bool sparse = (data[0] & 0x80) != 0;
  obj->options->doSparseFile = sparse ? bTrue : bFalse;
  size_t piece = 1 + data[0] % 13;
  Outcome whole = restore("whole", data + 1, size - 1, size, sparse);
  Outcome pieces = restore("pieces", data + 1, size - 1, piece, sparse);
  if (whole.rc != pieces.rc || whole.content != pieces.content) std::abort();
  if (whole.content.size() > size) std::abort();
  return 0;
}
