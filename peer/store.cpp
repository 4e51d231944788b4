/*
 * Keeps file spaces, backup versions and archive copies per node in memory, backed by a data file
 * and a journal when a directory is given. Object bytes come in first through appendData; prepare
 * then writes out what is still gathered, appends one journal record and leaves the change pending
 * until settle keeps or undoes it. A transaction of inserts handed over by move is journaled at
 * once but reaches the maps later, in settle or in the next method that locks through lockApplied.
 * One mutex guards this state, and open has to run before other use, because it sets the data
 * sizes and rebuilds the maps by replaying the journal.
 */
#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "layouts.h"
#include "queries.h"

namespace peer {

namespace {

// These letters are the first byte of each record on disk, so changing or reusing one would make
// existing journals read wrongly. This kind is still read by replay but no longer written.
constexpr uint8_t recordFileSpace = 'F';  // id and name, as older journals hold them
constexpr uint8_t recordTransaction = 'T';
constexpr uint8_t recordFileSpaceState = 'G';    // every field of a file space
constexpr uint8_t recordFileSpaceDeleted = 'X';  // FSDel: file-space id and selector

// ---- journal records: big-endian numbers, texts with a 32-bit length ----

void putNumber(Bytes &out, uint64_t value, int size) {
  // Eight bytes bound size. The highest byte goes first: value 0x0102 with size 4 becomes 00 00 01
  // 02.
  unsigned char bytes[8];
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * (size - 1 - i)));
  out.insert(out.end(), bytes, bytes + size);
}

// The length takes 32 bits, so the data has to be shorter than 4 GiB for the reader to find its
// end.
void putBytes(Bytes &out, const void *data, size_t length) {
  putNumber(out, length, 4);
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  out.insert(out.end(), bytes, bytes + length);
}

// "abc" becomes 00 00 00 03 followed by the three letters; an empty text is just four zero bytes.
void putText(Bytes &out, const std::string &text) { putBytes(out, text.data(), text.size()); }

// RecordReader::name reads these four fields back in this order, so the two must change together.
void putName(Bytes &out, const ObjectName &name) {
  putNumber(out, name.fileSpace, 4);
  putText(out, name.high);
  putText(out, name.low);
  putNumber(out, name.type, 1);
}

// Reads what the put functions wrote; any read past the end marks the
// reader failed and yields zeros.
class RecordReader {
 public:
  // Only the pointer is kept, so the buffer has to outlive the reader.
  RecordReader(const unsigned char *data, size_t length) : data_(data), length_(length) {}

  // After a failure this returns 0 without moving, so a caller can read a whole group of fields
  // and check failed() once at the end.
  uint64_t number(int size) {
    if (!room(static_cast<size_t>(size))) return 0;
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | data_[at_++];
    return value;
  }
  Bytes bytes() {
    // The length is checked against what is left before anything is allocated, so a damaged length
    // costs no memory. If reading the length itself failed, the reader is already marked and the
    // result is empty.
    size_t length = static_cast<size_t>(number(4));
    if (!room(length)) return {};
    Bytes out(data_ + at_, data_ + at_ + length);
    at_ += length;
    return out;
  }
  std::string text() {
    Bytes raw = bytes();
    return std::string(raw.begin(), raw.end());
  }
  ObjectName name() {
    ObjectName name;
    name.fileSpace = static_cast<uint32_t>(number(4));
    name.high = text();
    name.low = text();
    name.type = static_cast<uint8_t>(number(1));
    return name;
  }
  bool failed() const { return failed_; }
  bool atEnd() const { return at_ == length_; }

 private:
  // Failure is sticky: once one read was too long, later ones fail too, even if they would fit.
  // at_ never passes length_, so the subtraction cannot wrap, whereas at_ + length could.
  bool room(size_t length) {
    if (failed_ || length > length_ - at_) failed_ = true;
    return !failed_;
  }
  const unsigned char *data_;
  size_t length_;
  size_t at_ = 0;
  bool failed_ = false;
};

// Writes every field whatever the kind of work, so a record needs no layout per kind. The order
// and widths are the format on disk and have to match readWork exactly; a field added here would
// shift all that follows it in journals already written.
void putWork(Bytes &out, const StagedWork &work) {
  putNumber(out, static_cast<uint8_t>(work.kind), 1);
  putName(out, work.name);
  putName(out, work.newName);
  putText(out, work.owner);
  putNumber(out, work.ownerGiven, 1);
  putBytes(out, work.attributes.data(), work.attributes.size());
  putNumber(out, work.attributesGiven, 1);
  putText(out, work.description);
  putNumber(out, work.managementClass, 4);
  putNumber(out, work.copyGroup, 4);
  putNumber(out, work.selector, 2);
  putNumber(out, work.archiveId, 8);
  putNumber(out, work.data.offset, 8);
  putNumber(out, work.data.length, 8);
}

// The caller has to check the reader's failed() before using the result, since missing fields come
// back as zeros. The kind is taken over unchecked; apply answers a value outside the enumeration
// with a refusal.
StagedWork readWork(RecordReader &reader) {
  StagedWork work;
  work.kind = static_cast<StagedWork::Kind>(reader.number(1));
  work.name = reader.name();
  work.newName = reader.name();
  work.owner = reader.text();
  work.ownerGiven = reader.number(1) != 0;
  work.attributes = reader.bytes();
  work.attributesGiven = reader.number(1) != 0;
  work.description = reader.text();
  work.managementClass = static_cast<uint32_t>(reader.number(4));
  work.copyGroup = static_cast<uint32_t>(reader.number(4));
  work.selector = static_cast<uint16_t>(reader.number(2));
  work.archiveId = reader.number(8);
  work.data.offset = reader.number(8);
  work.data.length = reader.number(8);
  return work;
}

// The values of a map in key order.
template <typename Map>
std::vector<typename Map::mapped_type> valuesOf(const Map &map) {
  std::vector<typename Map::mapped_type> values;
  for (const auto &entry : map) values.push_back(entry.second);
  return values;
}

// The first entry whose id is not below id.
template <typename Index>
auto indexPlace(Index &index, ObjectId id) {
  // The binary search needs the index sorted by id, which addVersion and dropVersion preserve.
  return std::lower_bound(index.begin(), index.end(), id,
                          [](const VersionIndex::value_type &entry, ObjectId wanted) { return entry.first < wanted; });
}

void addVersion(VersionIndex &index, ObjectId id, const DataExtent &data) {
  // New ids normally rise, so the usual insert is a plain append; the search below serves an id
  // that belongs further in or is already there, whose extent is then replaced.
  if (index.empty() || index.back().first < id) {
    index.emplace_back(id, data);
    return;
  }
  auto place = indexPlace(index, id);
  if (place != index.end() && place->first == id) place->second = data;
  else index.emplace(place, id, data);
}

void dropVersion(VersionIndex &index, ObjectId id) {
  // Undo removes the newest versions first, so the last entry is usually the one wanted. An id
  // that is not in the index is ignored.
  if (!index.empty() && index.back().first == id) {
    index.pop_back();
    return;
  }
  auto place = indexPlace(index, id);
  if (place != index.end() && place->first == id) index.erase(place);
}

// The pointer leads into the index and is good only until the next insertion or removal, so
// callers copy the extent while they hold the lock.
const DataExtent *findVersion(const VersionIndex &index, ObjectId id) {
  auto place = indexPlace(index, id);
  return place != index.end() && place->first == id ? &place->second : nullptr;
}

// The gathered data appends are written once they would pass this size.
constexpr size_t gatheredDataLimit = 128 * 1024;
// A piece this long is written straight away, after what is gathered:
// gathering saves system calls on small objects only, and copying a large
// file's pieces once more would cost more than it saves.
constexpr size_t straightDataLength = 16 * 1024;

// Returns 0 or the errno. On failure part of the data may already be in the file, and the caller
// has to cut it off.
int writeAll(int descriptor, const unsigned char *data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t written = ::write(descriptor, data + done, length - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(written);
  }
  return 0;
}

int openAppending(const std::string &path, std::string &error) {
  // With O_APPEND each write goes to the current end of the file, so after a truncation the next
  // write lands right at the cut without a seek. O_NOFOLLOW refuses a path whose last part is a
  // symbolic link.
  int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat status {};
  // A device or pipe would open but could not be truncated or read by offset, both of which the
  // store depends on.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = path + " is not a regular file";
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

}  // namespace

// The undo steps of the changes applied so far, run backwards when a later
// change of the same transaction fails.
class Store::Change {
 public:
  void onUndo(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void reserve(size_t steps) { steps_.reserve(steps); }
  void undo() {
    // Later steps may rest on the state earlier ones left, so the newest is undone first. Clearing
    // the list makes a second undo() do nothing.
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
    steps_.clear();
  }

 private:
  std::vector<std::function<void()>> steps_;
};

Store::Store(std::string directory) : directory_(std::move(directory)) {}

Store::~Store() {
  if (dataDescriptor_ >= 0) {
    // Gathered bytes exist only in memory until now. A failure cannot be reported from here, so
    // the result is dropped.
    int ignored = writeUnwritten();
    (void)ignored;
    ::close(dataDescriptor_);
  }
  if (journalDescriptor_ >= 0) ::close(journalDescriptor_);
}

int Store::open(std::string &error) {
  auto lock = lockApplied();
  // Without a directory both descriptors stay negative, and that is how the other methods
  // recognize a store that lives in memory only.
  if (directory_.empty()) return 0;
  if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + directory_ + ": " + std::strerror(errno);
    return errno;
  }
  dataDescriptor_ = openAppending(directory_ + "/data", error);
  if (dataDescriptor_ < 0) return EINVAL;
  journalDescriptor_ = openAppending(directory_ + "/journal", error);
  if (journalDescriptor_ < 0) return EINVAL;
  struct stat status {};
  if (::fstat(dataDescriptor_, &status) != 0) return errno;
  dataSize_ = static_cast<uint64_t>(status.st_size);
  // Nothing is gathered yet, so both sizes start equal. From here on dataSize_ is dataWritten_
  // plus the length of unwritten_ whenever there is a data file.
  dataWritten_ = dataSize_;
  if (::fstat(journalDescriptor_, &status) != 0) return errno;
  Bytes journal(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < journal.size()) {
    ssize_t got = ::pread(journalDescriptor_, journal.data() + done, journal.size() - done,
                          static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  journal.resize(done);
  replay(journal);
  return 0;
}

// Applies the journal's whole records; a record cut short by a crash and
// everything after it is cut from the file, so later records follow the
// last whole one.
void Store::replay(const Bytes &journal) {
  size_t at = 0;
  // Fewer than four bytes cannot hold a length, so such a rest counts as a record cut short.
  while (journal.size() - at >= 4) {
    size_t length = (static_cast<size_t>(journal[at]) << 24) | (journal[at + 1] << 16) | (journal[at + 2] << 8) |
                    journal[at + 3];
    if (length > journal.size() - at - 4) break;
    // The reader sees this one record only, so a damaged field inside it cannot run on into the
    // next.
    RecordReader reader(journal.data() + at + 4, length);
    // A record of length 0 makes this read fail and give kind 0, which ends the replay in the last
    // branch.
    uint8_t kind = static_cast<uint8_t>(reader.number(1));
    std::string node = reader.text();
    if (kind == recordFileSpace) {
      FileSpace space;
      space.id = static_cast<uint32_t>(reader.number(4));
      space.name = reader.text();
      if (reader.failed()) break;
      nodes_[node].fileSpaces[space.id] = space;
      // Raised to the highest id seen, so that file spaces made later do not get an id already
      // used in the journal, even one whose file space a later record deletes.
      if (space.id > lastFileSpace_) lastFileSpace_ = space.id;
    } else if (kind == recordFileSpaceState) {
      FileSpace space;
      space.id = static_cast<uint32_t>(reader.number(4));
      space.name = reader.text();
      space.type = reader.text();
      space.information = reader.bytes();
      space.delimiter = static_cast<uint8_t>(reader.number(1));
      space.status = static_cast<uint16_t>(reader.number(2));
      space.occupancy = reader.number(8);
      space.capacity = reader.number(8);
      for (unsigned char &byte : space.backupStart) byte = static_cast<unsigned char>(reader.number(1));
      for (unsigned char &byte : space.backupComplete) byte = static_cast<unsigned char>(reader.number(1));
      if (reader.failed()) break;
      // Each such record holds the complete state, so the last one for an id wins and updates need
      // no merging.
      nodes_[node].fileSpaces[space.id] = space;
      if (space.id > lastFileSpace_) lastFileSpace_ = space.id;
    } else if (kind == recordFileSpaceDeleted) {
      uint32_t id = static_cast<uint32_t>(reader.number(4));
      uint8_t selector = static_cast<uint8_t>(reader.number(1));
      if (reader.failed()) break;
      dropFileSpaceContents(nodes_[node], id, selector);
    } else if (kind == recordTransaction) {
      WireDate when{};
      for (unsigned char &byte : when) byte = static_cast<unsigned char>(reader.number(1));
      // The count is only a bound: the items are read until the record
      // runs out, so a damaged count costs no more than the record holds.
      uint64_t count = reader.number(4);
      // Collected in full before anything is applied, so a transaction with a damaged item leaves
      // no trace in the maps.
      std::vector<StagedWork> work;
      for (uint64_t i = 0; i < count && !reader.failed(); ++i) work.push_back(readWork(reader));
      if (reader.failed()) break;
      Change change;
      NodeContents &contents = nodes_[node];
      // Object ids are not in the record: nextId hands them out again in the same order. Archive
      // deletes name their copy by such an id, so replay has to run the same items in the same
      // sequence as the original commits did. The undo steps are never run here.
      for (const StagedWork &item : work) apply(contents, item, when, change);
    } else {
      // A kind this code does not know ends the replay, and the cut below removes that record and
      // everything after it from the file. A new kind therefore needs its branch here before
      // anything writes it.
      break;
    }
    // The prefix does not count itself: a record of length 60 at position 100 puts the next one at
    // 164.
    at += 4 + length;
  }
  if (at < journal.size() && journalDescriptor_ >= 0) {
    int ignored = ::ftruncate(journalDescriptor_, static_cast<off_t>(at));
    (void)ignored;
  }
}

int Store::appendJournal(const Bytes &record) { return appendJournal(record, Bytes()); }

// A journal record: its 32-bit length, then the record.
int Store::appendJournal(const Bytes &head, const Bytes &tail) {
  // A store in memory only reports success, so callers need no case of their own for it.
  if (journalDescriptor_ < 0) return 0;
  // The end of the file is where this record will begin, and the cut after a failed write goes
  // back to it.
  off_t start = ::lseek(journalDescriptor_, 0, SEEK_END);
  if (start < 0) return errno;
  Bytes length;
  putNumber(length, head.size() + tail.size(), 4);
  // Three pieces in one call save copying the already encoded items into a single buffer. The
  // length covers head and tail together, which is all the reader knows of the split.
  const Bytes *pieces[] = {&length, &head, &tail};
  iovec parts[3];
  for (size_t i = 0; i < 3; ++i) parts[i] = {const_cast<unsigned char *>(pieces[i]->data()), pieces[i]->size()};
  // What a short write left is written on. A write that fails cuts the
  // file back to where the record began, so that the next record follows
  // the last whole one (the journal's reader cuts off only what a crash
  // left unfinished at the end).
  size_t first = 0;
  while (first < 3) {
    ssize_t written = ::writev(journalDescriptor_, parts + first, static_cast<int>(3 - first));
    if (written < 0) {
      if (errno == EINTR) continue;
      int failure = errno;
      int ignored = ::ftruncate(journalDescriptor_, start);
      (void)ignored;
      return failure;
    }
    size_t done = static_cast<size_t>(written);
    while (first < 3 && done >= parts[first].iov_len) done -= parts[first++].iov_len;
    // The loop above has passed over the pieces written in full; an empty tail is passed as well,
    // since 0 >= 0. With pieces of 4, 30 and 100 bytes and 40 written, 34 cover the first two and
    // the tail moves on by 6, leaving 94.
    if (first < 3) {
      parts[first].iov_base = static_cast<unsigned char *>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return 0;
}

// Lets a caller encode items as they arrive instead of all at commit. The count tells
// recordPrepared how many items it need not encode again.
void WorkJournal::add(const StagedWork &work) {
  putWork(bytes_, work);
  ++count_;
}

// Asking again for a name the node already has returns the existing id and writes nothing, so
// repeated setup over a replayed store adds no duplicates.
uint32_t Store::addFileSpace(const std::string &node, const std::string &name) {
  auto lock = lockApplied();
  NodeContents &contents = nodes_[node];
  for (const auto &[id, space] : contents.fileSpaces)
    if (space.name == name) return id;
  FileSpace space;
  space.id = ++lastFileSpace_;
  space.name = name;
  contents.fileSpaces[space.id] = space;
  journalFileSpace(node, space);
  return space.id;
}

// Writes the whole state after each change, in the field order replay reads. The two dates go in
// without a length because their size is fixed.
void Store::journalFileSpace(const std::string &node, const FileSpace &space) {
  Bytes record;
  putNumber(record, recordFileSpaceState, 1);
  putText(record, node);
  putNumber(record, space.id, 4);
  putText(record, space.name);
  putText(record, space.type);
  putBytes(record, space.information.data(), space.information.size());
  putNumber(record, space.delimiter, 1);
  putNumber(record, space.status, 2);
  putNumber(record, space.occupancy, 8);
  putNumber(record, space.capacity, 8);
  record.insert(record.end(), space.backupStart.begin(), space.backupStart.end());
  record.insert(record.end(), space.backupComplete.begin(), space.backupComplete.end());
  appendJournal(record);
}

// Unlike addFileSpace, a name already present is refused. The new id is returned through space,
// and its backup dates are reset to zeros whatever the caller had put there.
uint8_t Store::registerFileSpace(const std::string &node, FileSpace &space) {
  auto lock = lockApplied();
  NodeContents &contents = nodes_[node];
  for (const auto &[id, known] : contents.fileSpaces)
    if (known.name == space.name) return layouts::reasonFileSpaceExists;
  space.id = ++lastFileSpace_;
  space.backupStart = WireDate{};
  space.backupComplete = WireDate{};
  contents.fileSpaces[space.id] = space;
  journalFileSpace(node, space);
  return 0;
}

// Only fields whose mask bit is set change. The start and completion dates are not taken from the
// update but from now, so the client only says that the moment has come.
uint8_t Store::updateFileSpace(const std::string &node, uint32_t id, const FileSpaceUpdate &update,
                               const WireDate &now) {
  auto lock = lockApplied();
  auto found = nodes_[node].fileSpaces.find(id);
  if (found == nodes_[node].fileSpaces.end()) return layouts::reasonFileSpaceUnknown;
  FileSpace &space = found->second;
  if (update.mask & fileSpaceUpdateName) space.name = update.name;
  if (update.mask & fileSpaceUpdateType) space.type = update.type;
  if (update.mask & fileSpaceUpdateInformation) space.information = update.information;
  if (update.mask & fileSpaceUpdateStart) space.backupStart = now;
  if (update.mask & fileSpaceUpdateComplete) space.backupComplete = now;
  if (update.mask & fileSpaceUpdateOccupancy) space.occupancy = update.occupancy;
  if (update.mask & fileSpaceUpdateCapacity) space.capacity = update.capacity;
  if (update.mask & fileSpaceUpdateDelimiter) space.delimiter = update.delimiter;
  journalFileSpace(node, space);
  return 0;
}

// Shared by deleteFileSpace and replay, so both leave the same contents. Objects can go while the
// file space stays; only the selector for all removes its entry too, and a selector of no known
// value removes nothing.
void Store::dropFileSpaceContents(NodeContents &contents, uint32_t id, uint8_t selector) {
  bool backups = selector == fileSpaceDeleteAll || selector == fileSpaceDeleteBackup;
  bool archives = selector == fileSpaceDeleteAll || selector == fileSpaceDeleteArchive;
  if (backups) {
    // The versions' ids are collected while their names are erased, because versionData is keyed
    // by id alone and would otherwise keep entries for versions that are gone.
    std::vector<ObjectId> dropped;
    std::erase_if(contents.objects, [&dropped, id](const auto &entry) {
      if (entry.first.fileSpace != id) return false;
      for (const BackupVersion &version : entry.second) dropped.push_back(version.id);
      return true;
    });
    // The binary search below needs sorted ids; names are visited in name order, which need not be
    // id order. One pass over the index then replaces a separate erase for each version.
    std::sort(dropped.begin(), dropped.end());
    std::erase_if(contents.versionData, [&dropped](const VersionIndex::value_type &entry) {
      return std::binary_search(dropped.begin(), dropped.end(), entry.first);
    });
  }
  if (archives)
    std::erase_if(contents.archives, [id](const auto &entry) { return entry.second.name.fileSpace == id; });
  if (selector == fileSpaceDeleteAll) contents.fileSpaces.erase(id);
}

uint8_t Store::deleteFileSpace(const std::string &node, uint32_t id, uint8_t selector) {
  auto lock = lockApplied();
  NodeContents &contents = nodes_[node];
  if (contents.fileSpaces.count(id) == 0) return layouts::reasonFileSpaceUnknown;
  dropFileSpaceContents(contents, id, selector);
  Bytes record;
  putNumber(record, recordFileSpaceDeleted, 1);
  putText(record, node);
  putNumber(record, id, 4);
  putNumber(record, selector, 1);
  appendJournal(record);
  return 0;
}

// Returns a copy, because a reference would be used after the lock is released.
std::optional<FileSpace> Store::findFileSpace(const std::string &node, uint32_t id) const {
  auto lock = lockApplied();
  const NodeContents &contents = contentsOf(node);
  auto found = contents.fileSpaces.find(id);
  if (found == contents.fileSpaces.end()) return std::nullopt;
  return found->second;
}

void Store::setKnownPolicyIds(const std::string &node, const KnownPolicyIds &ids) {
  auto lock = lockApplied();
  if (node == "*") everyNodeKnown_ = ids;
  else nodes_[node].known = ids;
}

// Tests one item without changing anything: first its file space, then its policy ids. An archive
// delete skips the file-space test because apply finds the copy by archiveId alone.
uint8_t Store::check(const std::string &node, const StagedWork &work) const {
  auto lock = lockApplied();
  const NodeContents &contents = contentsOf(node);
  bool archive = work.kind == StagedWork::Kind::archiveInsert;
  if (work.kind != StagedWork::Kind::archiveDelete && contents.fileSpaces.count(work.name.fileSpace) == 0)
    return layouts::reasonFileSpaceUnknown;
  if (work.kind == StagedWork::Kind::backupRename) return 0;
  uint8_t unknownPolicy = archive ? layouts::reasonNoArchiveCopyGroup : layouts::reasonNoBackupCopyGroup;
  static const KnownPolicyIds anyId;
  // The node's own entry replaces the one for "*" completely; the two are not merged. With
  // neither, the empty sets accept any id.
  const KnownPolicyIds &known = contents.known ? *contents.known : everyNodeKnown_ ? *everyNodeKnown_ : anyId;
  bool namesClass = work.kind == StagedWork::Kind::backupInsert || archive ||
                    work.kind == StagedWork::Kind::backupRebind;
  // An empty set means no restriction. With classes {1, 2} known, an insert naming class 3 is
  // refused, with the archive reason for an archive insert and the backup reason otherwise.
  if (namesClass && !known.managementClasses.empty() && known.managementClasses.count(work.managementClass) == 0)
    return unknownPolicy;
  if (work.kind != StagedWork::Kind::archiveDelete && !known.copyGroups.empty() &&
      known.copyGroups.count(work.copyGroup) == 0)
    return unknownPolicy;
  return 0;
}

// Appends to the data file and advances dataWritten_ only on full success; a partial write is cut
// back to it, so offsets handed out later still match the file. The caller holds the lock.
int Store::writeBehindWritten(const unsigned char *bytes, size_t length) {
  if (int failure = writeAll(dataDescriptor_, bytes, length); failure != 0) {
    int ignored = ::ftruncate(dataDescriptor_, static_cast<off_t>(dataWritten_));
    (void)ignored;
    return failure;
  }
  dataWritten_ += length;
  return 0;
}

int Store::writeUnwritten() {
  if (unwritten_.empty()) return 0;
  if (int failure = writeBehindWritten(unwritten_.data(), unwritten_.size()); failure != 0) return failure;
  // Reached only after a successful write, so bytes that could not be written stay gathered and
  // can be tried again.
  unwritten_.clear();
  return 0;
}

bool Store::appendData(const unsigned char *bytes, size_t length, DataExtent &extent) {
  auto lock = lockApplied();
  // A zero length marks the first piece of an object. With dataSize_ at 1000, pieces of 300 and
  // 200 bytes give offset 1000 and length 500. The extent is one continuous range, so the pieces
  // of an object must follow each other with no other object's data between them.
  if (extent.length == 0) extent.offset = dataSize_;
  if (dataDescriptor_ >= 0) {
    bool straight = length >= straightDataLength;
    // Gathered bytes have to reach the file before a straight piece, or their order would differ
    // from the offsets given out. With 130000 bytes gathered, a piece of 2000 would pass 131072,
    // so the old bytes are written first and the piece starts a new gathering.
    if ((straight || unwritten_.size() + length > gatheredDataLimit) && writeUnwritten() != 0) return false;
    if (straight) {
      if (writeBehindWritten(bytes, length) != 0) return false;
    } else {
      unwritten_.insert(unwritten_.end(), bytes, bytes + length);
    }
  } else {
    memoryData_.insert(memoryData_.end(), bytes, bytes + length);
  }
  // Both lengths grow only after the bytes are stored, so a failed append leaves the extent's
  // length and the store's size as they were.
  dataSize_ += length;
  extent.length += length;
  return true;
}

// Takes back data appended since the mark, which the caller must have chosen so that no object
// still in use lies beyond it. A mark at or past the end changes nothing.
void Store::discardDataAfter(uint64_t mark) {
  auto lock = lockApplied();
  if (mark >= dataSize_) return;
  if (dataDescriptor_ >= 0) {
    if (mark >= dataWritten_) {
      // The cut falls within the gathered bytes, so the file is untouched: with 1000 written, 500
      // gathered and mark 1200, the first 200 gathered bytes stay.
      unwritten_.resize(static_cast<size_t>(mark - dataWritten_));
    } else {
      // If the file cannot be cut, nothing in memory changes either, and the sizes still describe
      // what is there.
      if (::ftruncate(dataDescriptor_, static_cast<off_t>(mark)) != 0) return;
      unwritten_.clear();
      dataWritten_ = mark;
    }
  } else {
    memoryData_.resize(static_cast<size_t>(mark));
  }
  dataSize_ = mark;
}

// Counts gathered bytes as well as written ones, so the value can serve as a mark for
// discardDataAfter.
uint64_t Store::dataSize() const {
  auto lock = lockApplied();
  return dataSize_;
}

// Ids from a sequence number n: low word n, high word n / 2.
ObjectId Store::nextId() {
  // Sequence number 7 gives high word 3 and low word 7. Both words grow with the number as long as
  // it fits in 32 bits, so newer objects have larger ids, which makes addVersion's append the
  // usual case.
  ++lastSequence_;
  return (static_cast<uint64_t>(lastSequence_ / 2) << 32) | static_cast<uint32_t>(lastSequence_);
}

// Fills the fields backup versions and archive copies have in common, from the work item and the
// transaction's date.
void Store::fillStored(StoredObject &object, const StagedWork &work, const WireDate &when, Change &change) {
  object.id = nextId();
  // The number is given back on undo, so that the ids match those a replay would give: a
  // transaction that did not stay is not in the journal either.
  change.onUndo([this] { --lastSequence_; });
  object.name = work.name;
  object.inserted = when;
  object.owner = work.owner;
  object.managementClass = work.managementClass;
  object.copyGroup = work.copyGroup;
  object.attributes = work.attributes;
  object.data = work.data;
  // Built from the object's place in the data, so it follows the order in which data was stored.
  // The offset is split into two words: 0x100000200 gives 1 and 0x200. The low word of the id
  // comes last.
  object.restoreOrder = {layouts::restoreOrderVolume, 0, static_cast<uint32_t>(work.data.offset >> 32),
                         static_cast<uint32_t>(work.data.offset), static_cast<uint32_t>(object.id)};
}

// Undo steps find versions by name and position, never by address: a later
// insert of the same object may move its versions.
uint8_t Store::apply(NodeContents &contents, const StagedWork &work, const WireDate &when, Change &change) {
  using Kind = StagedWork::Kind;
  // An insert finds the name's versions, or makes room for its first, in
  // one look-up; the other kinds only look.
  auto object = work.kind == Kind::backupInsert ? contents.objects.try_emplace(work.name).first
                                                : contents.objects.find(work.name);
  // -1 means the name has no active version. At most one can be active, since an insert
  // deactivates the previous one and a rename cannot join two names.
  long activeIndex = -1;
  if (object != contents.objects.end())
    for (size_t i = 0; i < object->second.size(); ++i)
      if (object->second[i].active) activeIndex = static_cast<long>(i);
  // Looks the version up anew on each call. The steps that use it keep a reference to contents, so
  // the node's contents must stay in place until the transaction is settled.
  auto versionAt = [&contents](const ObjectName &name, long index) -> BackupVersion & {
    return contents.objects[name][static_cast<size_t>(index)];
  };
  // Needs activeIndex to be 0 or more. The name is copied into the undo step because the work item
  // may be gone by the time settle runs it.
  auto deactivateActive = [&] {
    BackupVersion &active = object->second[static_cast<size_t>(activeIndex)];
    active.active = false;
    active.deactivated = when;
    change.onUndo([versionAt, name = work.name, activeIndex] {
      BackupVersion &restored = versionAt(name, activeIndex);
      restored.active = true;
      restored.deactivated = WireDate{};
    });
  };

  switch (work.kind) {
    case Kind::backupInsert: {
      // The earlier version stays in the list as inactive. With A active, inserting B leaves A
      // inactive with this transaction's date and B active; undo removes B first and then makes A
      // active again.
      if (activeIndex >= 0) deactivateActive();
      BackupVersion version;
      fillStored(version, work, when, change);
      version.active = true;
      // versionData repeats the extent under the id, so that extents() can find it without
      // searching all names. Whatever adds or removes a version has to keep the two in step.
      addVersion(contents.versionData, version.id, version.data);
      object->second.push_back(std::move(version));
      change.onUndo([&contents, name = work.name] {
        std::vector<BackupVersion> &list = contents.objects[name];
        dropVersion(contents.versionData, list.back().id);
        list.pop_back();
        // An empty list must not stay behind: its name would count as taken for a rename and as
        // present for a rebind.
        if (list.empty()) contents.objects.erase(name);
      });
      return 0;
    }
    // Copies are keyed by id, not by name, so several of one name exist side by side and none
    // replaces another.
    case Kind::archiveInsert: {
      ArchiveCopy copy;
      fillStored(copy, work, when, change);
      copy.description = work.description;
      contents.archives[copy.id] = copy;
      change.onUndo([&contents, id = copy.id] { contents.archives.erase(id); });
      return 0;
    }
    case Kind::backupUpdate: {
      if (activeIndex < 0) return layouts::reasonNoActiveVersion;
      BackupVersion &active = versionAt(work.name, activeIndex);
      // A copy of the whole version, so that undo need not know which of the two fields were
      // given.
      BackupVersion saved = active;
      if (work.ownerGiven) active.owner = work.owner;
      if (work.attributesGiven) active.attributes = work.attributes;
      change.onUndo([versionAt, name = work.name, activeIndex, saved] { versionAt(name, activeIndex) = saved; });
      return 0;
    }
    // Deletion only makes the active version inactive; the version and its data remain and can
    // still be listed and read.
    case Kind::backupDelete: {
      if (activeIndex < 0) return layouts::reasonNoActiveVersion;
      deactivateActive();
      return 0;
    }
    // Applies to all versions of the name, inactive ones included, so undo puts the whole list
    // back.
    case Kind::backupRebind: {
      if (object == contents.objects.end()) return layouts::reasonNoActiveVersion;
      std::vector<BackupVersion> saved = object->second;
      for (BackupVersion &version : object->second) version.managementClass = work.managementClass;
      change.onUndo([&contents, name = work.name, saved] { contents.objects[name] = saved; });
      return 0;
    }
    case Kind::backupRename: {
      if (object == contents.objects.end()) return layouts::reasonNoActiveVersion;
      // Both refusals come before the first change. Renaming an object to its own name is refused
      // here too, because the name exists.
      if (contents.objects.count(work.newName) != 0) return layouts::reasonNameTaken;
      std::vector<BackupVersion> versions = std::move(object->second);
      contents.objects.erase(object);
      // Each version carries its own copy of the name, which has to follow the key. The ids stay
      // the same, so versionData needs no change.
      for (BackupVersion &version : versions) version.name = work.newName;
      contents.objects[work.newName] = std::move(versions);
      change.onUndo([&contents, from = work.name, to = work.newName] {
        std::vector<BackupVersion> moved = std::move(contents.objects[to]);
        contents.objects.erase(to);
        for (BackupVersion &version : moved) version.name = from;
        contents.objects[from] = std::move(moved);
      });
      return 0;
    }
    case Kind::archiveDelete: {
      // Only the id counts here; the item's name plays no part in finding the copy.
      auto copy = contents.archives.find(work.archiveId);
      if (copy == contents.archives.end()) return layouts::reasonArchiveUnknown;
      ArchiveCopy saved = copy->second;
      contents.archives.erase(copy);
      change.onUndo([&contents, saved] { contents.archives[saved.id] = saved; });
      return 0;
    }
  }
  // Reached only for a kind outside the enumeration, as a damaged journal item could give.
  return layouts::reasonNoActiveVersion;
}

uint8_t Store::commit(const std::string &node, const std::vector<StagedWork> &work, const WireDate &inserted) {
  uint8_t reason = prepare(node, work, inserted);
  // When prepare refused, it has already undone its changes and nothing is pending, so
  // settle(false) returns at once.
  settle(reason == 0);
  return reason;
}

// The journal record is written here, before the commit answer goes out;
// settle(false) cuts it off again.
uint8_t Store::prepare(const std::string &node, const std::vector<StagedWork> &work, const WireDate &inserted) {
  // Starts empty, so recordPrepared encodes all the items itself.
  WorkJournal journal;
  return prepare(node, work, inserted, journal);
}

uint8_t Store::prepare(const std::string &node, const std::vector<StagedWork> &work, const WireDate &inserted,
                       WorkJournal &journal) {
  // The lock is taken plainly: lockApplied would first apply deferred inserts that dropPending is
  // about to discard. Starting a new transaction thus abandons one that was never settled.
  std::lock_guard<std::mutex> lock(mutex_);
  dropPending();
  pending_ = std::make_unique<Change>();
  // Room for the two undo steps of the usual insert.
  pending_->reserve(work.size() * 2);
  NodeContents &contents = nodes_[node];
  for (const StagedWork &item : work) {
    // All or nothing: if the third item is refused, the first two are undone, and no record has
    // been written yet. Items see the effect of those before them, so one can rename an object
    // that an earlier one inserted.
    if (uint8_t reason = apply(contents, item, inserted, *pending_); reason != 0) {
      pending_->undo();
      pending_.reset();
      return reason;
    }
  }
  return recordPrepared(node, work, inserted, journal);
}

uint8_t Store::prepare(const std::string &node, std::vector<StagedWork> &&work, const WireDate &inserted,
                       WorkJournal &journal) {
  // apply never refuses an insert, so such a transaction can be journaled and answered before the
  // maps change. Any other kind may be refused and has to be applied first to learn the reason.
  bool insertsOnly = std::all_of(work.begin(), work.end(), [](const StagedWork &item) {
    return item.kind == StagedWork::Kind::backupInsert || item.kind == StagedWork::Kind::archiveInsert;
  });
  if (!insertsOnly) return prepare(node, static_cast<const std::vector<StagedWork> &>(work), inserted, journal);
  std::lock_guard<std::mutex> lock(mutex_);
  dropPending();
  pending_ = std::make_unique<Change>();
  if (uint8_t reason = recordPrepared(node, work, inserted, journal); reason != 0) return reason;
  // The items are moved only after recordPrepared has read them for the journal.
  deferred_ = DeferredWork{node, std::move(work), inserted};
  return 0;
}

void Store::dropPending() {
  // Deferred items were not applied yet, so dropping them is enough; undo below covers changes
  // already in the maps.
  deferred_.reset();
  if (!pending_) return;
  pending_->undo();
  // Its journal record goes with it, so that a store read back from the
  // journal holds what this one holds; unless a record was written behind
  // it since, which the cut would lose.
  struct stat status {};
  // The size shows whether the record is still the last one. With mark 1000 and end 1300, a size
  // of 1300 is cut to 1000, while 1380 means that something like a file-space record follows, and
  // the file is left alone.
  if (journalWritten_ && ::fstat(journalDescriptor_, &status) == 0 &&
      static_cast<uint64_t>(status.st_size) == journalEnd_) {
    int ignored = ::ftruncate(journalDescriptor_, static_cast<off_t>(journalMark_));
    (void)ignored;
  }
  pending_.reset();
  journalWritten_ = false;
}

// Expects the lock held and pending_ set. On failure it undoes the pending changes itself, so
// callers only pass the reason on.
uint8_t Store::recordPrepared(const std::string &node, const std::vector<StagedWork> &work, const WireDate &inserted,
                              WorkJournal &journal) {
  // Every object's data is in the data file before the record that names it.
  if (dataDescriptor_ >= 0 && writeUnwritten() != 0) {
    pending_->undo();
    pending_.reset();
    return layouts::reasonStoreWriteFailed;
  }
  // Without items or without a journal there is nothing to record, and journalWritten_ stays
  // false, so no later step tries to cut a record.
  if (work.empty() || journalDescriptor_ < 0) return 0;
  Bytes head;
  putNumber(head, recordTransaction, 1);
  putText(head, node);
  head.insert(head.end(), inserted.begin(), inserted.end());
  putNumber(head, work.size(), 4);
  // Items already encoded are skipped: with 10 items and a count of 8, only the last two are
  // added. The journal therefore has to hold the same items as work, in the same order.
  for (size_t i = journal.count(); i < work.size(); ++i) journal.add(work[i]);
  struct stat status {};
  if (::fstat(journalDescriptor_, &status) != 0 || appendJournal(head, journal.bytes()) != 0) {
    pending_->undo();
    pending_.reset();
    return layouts::reasonStoreWriteFailed;
  }
  // The size was taken before the append, so this is where the record begins.
  journalMark_ = static_cast<uint64_t>(status.st_size);
  // The 4 is the record's length prefix: mark 1000, a head of 40 and items of 260 bytes end at
  // 1304.
  journalEnd_ = journalMark_ + 4 + head.size() + journal.bytes().size();
  journalWritten_ = true;
  return 0;
}

// Runs with the lock held. The undo steps go into pending_, so settle(false) can still take the
// inserts back after a read has forced them into the maps.
void Store::applyDeferred() {
  if (!deferred_) return;
  DeferredWork deferred = std::move(*deferred_);
  // Cleared before the items are applied, so that they cannot be applied a second time.
  deferred_.reset();
  if (!pending_) pending_ = std::make_unique<Change>();
  pending_->reserve(deferred.work.size() * 2);
  NodeContents &contents = nodes_[deferred.node];
  // Inserts are never refused.
  for (const StagedWork &item : deferred.work) (void)apply(contents, item, deferred.inserted, *pending_);
}

// Methods that read or change the contents lock through here, so they never miss inserts that are
// journaled but not yet in the maps. The mutex is not recursive: a method holding the returned
// lock must not call another that locks.
std::unique_lock<std::mutex> Store::lockApplied() const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only a store that is not const itself defers changes.
  if (deferred_) const_cast<Store *>(this)->applyDeferred();
  return lock;
}

// Ends the pending transaction; without one it does nothing. Keeping applies what is still
// deferred and forgets the undo steps, otherwise they are run. The object data stays stored either
// way; discardDataAfter is what takes it back.
void Store::settle(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_) return;
  if (keep) {
    applyDeferred();
  } else {
    deferred_.reset();
    pending_->undo();
    if (journalWritten_) {
      int ignored = ::ftruncate(journalDescriptor_, static_cast<off_t>(journalMark_));
      (void)ignored;
    }
  }
  pending_.reset();
  journalWritten_ = false;
}

// An unknown node gives a shared empty entry, so that reading does not create nodes. The caller
// holds the lock for as long as it uses the reference.
const Store::NodeContents &Store::contentsOf(const std::string &node) const {
  static const NodeContents none;
  auto found = nodes_.find(node);
  return found != nodes_.end() ? found->second : none;
}

std::vector<FileSpace> Store::fileSpaces(const std::string &node) const {
  auto lock = lockApplied();
  return valuesOf(contentsOf(node).fileSpaces);
}

std::vector<BackupVersion> Store::versions(const std::string &node) const {
  auto lock = lockApplied();
  std::vector<BackupVersion> all;
  // The result is in name order, and within a name from the oldest version to the newest, as
  // inserts append.
  for (const auto &[name, versions] : contentsOf(node).objects) all.insert(all.end(), versions.begin(), versions.end());
  return all;
}

std::vector<BackupVersion> Store::versions(const std::string &node, const VersionFilter &filter) const {
  std::vector<BackupVersion> kept;
  visitVersions(node, filter, [&kept](const BackupVersion &version) { kept.push_back(version); });
  return kept;
}

// Calls visit with the lock held, so the callback must not call a locking method of the store, and
// the reference it gets is good only during the call.
void Store::visitVersions(const std::string &node, const VersionFilter &filter,
                          const std::function<void(const BackupVersion &)> &visit) const {
  auto lock = lockApplied();
  const auto &objects = contentsOf(node).objects;
  auto begin = objects.begin();
  auto inRange = [&](const ObjectName &name) {
    // Without a high part the whole node is visited and the filter's file space is not looked at;
    // only keep can then narrow the result.
    return !filter.high || (name.fileSpace == filter.fileSpace && name.high == *filter.high);
  };
  // An empty low part and type 0 make the smallest key of the wanted range. This relies on names
  // being ordered by file space and then by high part, so that the matches lie together and the
  // loop can stop at the first one outside.
  if (filter.high) begin = objects.lower_bound(ObjectName{filter.fileSpace, *filter.high, {}, 0});
  for (auto at = begin; at != objects.end() && inRange(at->first); ++at)
    for (const BackupVersion &version : at->second)
      if (!filter.keep || filter.keep(version)) visit(version);
}

std::map<ObjectName, std::vector<BackupVersion>> Store::versionsByName(const std::string &node) const {
  auto lock = lockApplied();
  return contentsOf(node).objects;
}

std::vector<ArchiveCopy> Store::archives(const std::string &node) const {
  auto lock = lockApplied();
  return valuesOf(contentsOf(node).archives);
}

// Ids that are not found are left out of the result rather than given an empty extent, so the map
// may be smaller than the list.
std::map<ObjectId, DataExtent> Store::extents(const std::string &node, const std::vector<ObjectId> &ids, bool backups,
                                              bool archives) const {
  auto lock = lockApplied();
  const NodeContents &contents = contentsOf(node);
  std::map<ObjectId, DataExtent> found;
  for (ObjectId id : ids) {
    if (archives)
      if (auto copy = contents.archives.find(id); copy != contents.archives.end()) {
        // When both kinds are asked for, an archive copy settles the id and the versions are not
        // searched.
        found[id] = copy->second.data;
        continue;
      }
    if (backups)
      if (const DataExtent *data = findVersion(contents.versionData, id)) found[id] = *data;
  }
  return found;
}

Bytes Store::data(const DataExtent &extent) const {
  auto lock = lockApplied();
  // Written as a subtraction because offset + length could overflow and pass a plain comparison. A
  // range beyond the stored data gives an empty result.
  if (extent.offset > dataSize_ || extent.length > dataSize_ - extent.offset) return {};
  if (dataDescriptor_ < 0)
    return Bytes(memoryData_.begin() + static_cast<long>(extent.offset),
                 memoryData_.begin() + static_cast<long>(extent.offset + extent.length));
  Bytes out(static_cast<size_t>(extent.length));
  // The part already in the file, then the part still gathered.
  uint64_t end = extent.offset + extent.length;
  // An extent can lie in the file, in the gathered bytes or across both. With 1000 bytes written,
  // offset 900 and length 300, the first 100 come from the file and 200 from memory.
  size_t inFile = end <= dataWritten_ ? out.size()
                  : extent.offset >= dataWritten_ ? 0
                                                  : static_cast<size_t>(dataWritten_ - extent.offset);
  size_t done = 0;
  while (done < inFile) {
    ssize_t got = ::pread(dataDescriptor_, out.data() + done, inFile - done,
                          static_cast<off_t>(extent.offset + done));
    if (got < 0 && errno == EINTR) continue;
    // An error or an early end of the file gives no data at all instead of a part that would look
    // complete.
    if (got <= 0) return {};
    done += static_cast<size_t>(got);
  }
  if (inFile < out.size()) {
    // The position within unwritten_, which begins at file offset dataWritten_. In the case above
    // it is 900 + 100 - 1000 = 0; an extent starting at 1100 has nothing in the file and starts at
    // 100.
    size_t from = static_cast<size_t>(extent.offset + inFile - dataWritten_);
    std::memcpy(out.data() + inFile, unwritten_.data() + from, out.size() - inFile);
  }
  return out;
}

// The mark is kept by id alone, without a check that the object exists, and is not journaled, so
// it does not survive a restart.
void Store::setOffline(ObjectId id, bool offline) {
  auto lock = lockApplied();
  if (offline)
    offline_.insert(id);
  else
    offline_.erase(id);
}

bool Store::offline(ObjectId id) const {
  auto lock = lockApplied();
  return offline_.count(id) != 0;
}

// Reason 0 stands for no abort, which is why setting it removes the entry and retrievalAbort
// returns it for ids without one.
void Store::setRetrievalAbort(ObjectId id, uint8_t reason) {
  auto lock = lockApplied();
  if (reason == 0)
    retrievalAborts_.erase(id);
  else
    retrievalAborts_[id] = reason;
}

uint8_t Store::retrievalAbort(ObjectId id) const {
  auto lock = lockApplied();
  auto found = retrievalAborts_.find(id);
  return found != retrievalAborts_.end() ? found->second : 0;
}

void Store::setRestoreFailure(const std::string &pattern, uint8_t reason) {
  auto lock = lockApplied();
  // Kept in the wire's wildcard characters, as query patterns are.
  std::string wire = pattern;
  for (char &letter : wire) {
    if (letter == '*') letter = 0x18;
    if (letter == '?') letter = 0x19;
  }
  // Setting a pattern again replaces its reason and moves it to the end of the list; with reason 0
  // it is only removed.
  std::erase_if(restoreFailures_, [&](const auto &failure) { return failure.first == wire; });
  if (reason != 0) restoreFailures_.emplace_back(wire, reason);
}

uint8_t Store::restoreFailure(const ObjectName &name) const {
  auto lock = lockApplied();
  // The first matching pattern in the list decides, so a broad pattern set early hides a narrower
  // one set later. The match is against high and low part joined, without the file space.
  for (const auto &[pattern, reason] : restoreFailures_)
    if (wildMatch(pattern, name.high + name.low)) return reason;
  return 0;
}

// Finds the object's name by its id and lets the other overload match it; an id the node does not
// hold gives 0.
uint8_t Store::restoreFailure(const std::string &node, ObjectId id) const {
  std::optional<ObjectName> name;
  {
    // The inner block releases the lock before the call at the end, which locks again and would
    // otherwise block on the same mutex.
    auto lock = lockApplied();
    // Spares the search through all versions and copies in the usual case; that search is needed
    // because versionData gives an id's extent but not its name.
    if (restoreFailures_.empty()) return 0;
    const NodeContents &contents = contentsOf(node);
    for (const auto &[objectName, versions] : contents.objects)
      for (const BackupVersion &version : versions)
        if (version.id == id) name = objectName;
    for (const auto &[copyId, copy] : contents.archives)
      if (copyId == id) name = copy.name;
  }
  return name ? restoreFailure(*name) : 0;
}

}  // namespace peer
