// The stand-in's object store: per node its file spaces, backup versions
// and archive copies.
//
// Versions are kept per object, an object being (file space, high-level
// name, low-level name, type) as the names came on the wire; of an
// object's versions at most one is active. Every version and archive copy
// has a 64-bit id unique in the store; from the second one on the high word
// is not zero, so clients see both words in use. Attribute blocks and data
// bytes are kept exactly as sent.
//
// Data go into an append-only data file as they arrive; the index lives in
// memory. With a directory, the index's changes are appended to a journal
// there, one record per committed transaction, and both files are read
// back at the next start. A transaction's data appended before an abort
// are cut off again (the stand-in serves one connection at a time), and a
// journal record cut short by a crash is ignored on reading.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framing.h"
#include "verbs.h"

namespace peer {

using ObjectId = uint64_t;
using RestoreOrder = std::array<uint32_t, 5>;  // most significant word first

struct ObjectName {
  uint32_t fileSpace = 0;
  std::string high;
  std::string low;
  uint8_t type = 0;

  auto operator<=>(const ObjectName &) const = default;
};

struct DataExtent {
  uint64_t offset = 0;
  uint64_t length = 0;

  bool operator==(const DataExtent &) const = default;
};

// Versions by id with where their data lies, in ascending order of id.
using VersionIndex = std::vector<std::pair<ObjectId, DataExtent>>;

// What a backup version and an archive copy both keep.
struct StoredObject {
  ObjectId id = 0;
  ObjectName name;
  WireDate inserted{};
  std::string owner;
  uint32_t managementClass = 0;
  uint32_t copyGroup = 0;
  Bytes attributes;
  DataExtent data;
  RestoreOrder restoreOrder{};
};

struct BackupVersion : StoredObject {
  bool active = false;
  WireDate deactivated{};  // zero while active
  uint32_t retention = 0;  // versions its copy group keeps; 0: no limit set
};

struct ArchiveCopy : StoredObject {
  std::string description;
};

struct FileSpace {
  uint32_t id = 0;
  std::string name;
  std::string type;        // as the client names its file system
  Bytes information;       // kept exactly as sent
  uint8_t delimiter = '/';
  uint16_t status = 0;
  uint64_t occupancy = 0;
  uint64_t capacity = 0;
  WireDate backupStart{};     // zero until the client asks for the dates
  WireDate backupComplete{};
};

// What an FSUpd asks of a file space: the mask says which fields count.
struct FileSpaceUpdate {
  uint16_t mask = 0;
  std::string name;
  std::string type;
  Bytes information;
  uint8_t delimiter = 0;
  uint64_t occupancy = 0;
  uint64_t capacity = 0;
};

// FSUpd mask bits and FSDel selectors the stand-in serves.
constexpr uint16_t fileSpaceUpdateName = 0x01;
constexpr uint16_t fileSpaceUpdateType = 0x02;
constexpr uint16_t fileSpaceUpdateInformation = 0x04;
constexpr uint16_t fileSpaceUpdateStart = 0x08;
constexpr uint16_t fileSpaceUpdateComplete = 0x10;
constexpr uint16_t fileSpaceUpdateOccupancy = 0x20;
constexpr uint16_t fileSpaceUpdateCapacity = 0x40;
constexpr uint16_t fileSpaceUpdateDelimiter = 0x80;
constexpr uint8_t fileSpaceDeleteAll = 1;
constexpr uint8_t fileSpaceDeleteArchive = 10;
constexpr uint8_t fileSpaceDeleteBackup = 11;

// The class and copy-group ids a node's inserts may name; an empty set
// accepts any id.
struct KnownPolicyIds {
  std::set<uint32_t> managementClasses;
  std::set<uint32_t> copyGroups;
};

// One work verb of an open transaction.
struct StagedWork {
  enum class Kind { backupInsert, archiveInsert, backupUpdate, backupDelete, backupRebind, backupRename,
                    archiveDelete };
  Kind kind = Kind::backupInsert;
  ObjectName name;
  ObjectName newName;        // rename
  std::string owner;
  bool ownerGiven = false;   // update
  Bytes attributes;
  bool attributesGiven = false;  // update
  std::string description;   // archive insert
  uint32_t managementClass = 0;  // inserts, rebind (the new class)
  uint32_t copyGroup = 0;
  uint16_t selector = 0;     // update
  ObjectId archiveId = 0;    // archive delete
  DataExtent data;           // inserts: the bytes of the Data verbs that followed
  uint8_t mountWait = 0;     // inserts: 2 lets the server wait for a volume
};

// The journal entries of a transaction's work items, built in memory as each
// item is complete (while the next ones still come in), so that the commit
// only builds the rest. Store::prepare adds every item that is not in yet and
// writes the whole record.
class WorkJournal {
 public:
  // Builds the entry of the next item in the transaction's order.
  void add(const StagedWork &work);
  size_t count() const { return count_; }
  const Bytes &bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t count_ = 0;
};

// A no-query restore that ended early (the connection cut, a Confirm or an
// EndTxn answered no), kept so that the client can list it (VB_RestoreQry),
// restart it (NoQueryRestore with the restart flag) or cancel it
// (CancelRestore). The id and the start date together name it.
struct RestartableRestore {
  uint32_t id = 0;             // not 0; given by addRestartable when 0
  WireDate started{};          // when the interrupted restore began
  std::string node;            // the node whose objects are restored
  std::string owner;           // the owner pattern of the request as decoded
  uint32_t fileSpace = 0;      // the request's file-space id
  WireDate pointInTime{};      // the request's date (minus infinity when none)
  // The request's options record in the client's 28-byte layout: bytes 0-6
  // the start date, 7-13 the point-in-time date, 14 the object-type filter,
  // 15 the prompt mode, 16 the constant, 17-19 as sent, 20-23 TXNBYTELIMIT,
  // 24-27 CONFIRMFILESIZE.
  std::array<unsigned char, 28> options{};
  Bytes block;                 // the no-query options block, as sent
  Bytes request;               // the whole NoQueryRestore verb, as received
  // The object under way when the restore stopped: a restart resumes with
  // it. None: the restore stopped between objects or before the first.
  std::optional<ObjectName> underWay;
};

// A restartable restore that no stream left: set up by the configuration
// or a test for node's file space, with the source (and destination, empty
// for none) as the client names them and the start date. It has no
// request of its own: any restart of a restore of that file space takes it
// (and streams what the restart asks for, from its start). Modes as a
// plain restore sends them: both object types, no mount questions,
// subdirectories, the path below the source's last component kept,
// replace by prompting.
RestartableRestore configuredRestartable(const std::string &node, uint32_t fileSpace, const std::string &source,
                                         const std::string &destination, const WireDate &started);

class Store {
 public:
  // An empty directory keeps everything in memory.
  explicit Store(std::string directory = {});
  ~Store();
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;

  // Creates or reads back the directory's files. 0 or an errno; error says
  // what failed.
  int open(std::string &error);

  uint32_t addFileSpace(const std::string &node, const std::string &name);
  // FSAdd: a new non-zero id into space.id and 0, or 19 when the node has
  // a file space of that name.
  uint8_t registerFileSpace(const std::string &node, FileSpace &space);
  // FSUpd: 0, or 133 for a file space the node lacks. now stamps the
  // backup dates the mask asks for.
  uint8_t updateFileSpace(const std::string &node, uint32_t id, const FileSpaceUpdate &update, const WireDate &now);
  // FSDel: drops the backup versions (11), the archive copies (10) or both
  // and the file space itself (1); 0, or 133 for an unknown file space.
  uint8_t deleteFileSpace(const std::string &node, uint32_t id, uint8_t selector);
  std::optional<FileSpace> findFileSpace(const std::string &node, uint32_t id) const;
  // The ids the node's inserts may name; node "*" sets them for every node
  // not given its own (given empty sets: any id is accepted).
  void setKnownPolicyIds(const std::string &node, const KnownPolicyIds &ids);

  // The abort reason a work verb earns as it arrives (unknown file space,
  // unknown class or copy group), else 0.
  uint8_t check(const std::string &node, const StagedWork &work) const;

  // Data of the object being staged: appended now, kept only if the
  // transaction commits.
  // extent grows by the bytes; false when they could not be written.
  bool appendData(const unsigned char *bytes, size_t length, DataExtent &extent);
  // Forgets the data appended since mark (the data size before the
  // transaction's first append).
  void discardDataAfter(uint64_t mark);
  uint64_t dataSize() const;

  // Applies every change or none; 0 or the abort reason of the first change
  // that cannot be made. inserted stamps the new versions and copies and
  // the deactivations.
  uint8_t commit(const std::string &node, const std::vector<StagedWork> &work, const WireDate &inserted);
  // commit in two steps: prepare applies the changes (0 or the reason of
  // the first that cannot be made, with nothing applied); settle keeps them
  // (and writes the journal) or takes them back.
  uint8_t prepare(const std::string &node, const std::vector<StagedWork> &work, const WireDate &inserted);
  // The same with the journal entries of work's first items built
  // already (journal.count() of them, in order); the rest are added.
  uint8_t prepare(const std::string &node, const std::vector<StagedWork> &work, const WireDate &inserted,
                  WorkJournal &journal);
  // The same for work the store may keep: a transaction of inserts alone
  // (which no store refuses) is answered once its data and journal record
  // are written, and its changes are made when it is settled, or as soon as
  // anything else reads or changes the store, whichever comes first. So the
  // commit answer does not wait for them, and nobody sees the store
  // without them.
  uint8_t prepare(const std::string &node, std::vector<StagedWork> &&work, const WireDate &inserted,
                  WorkJournal &journal);
  void settle(bool keep);

  std::vector<FileSpace> fileSpaces(const std::string &node) const;
  std::vector<BackupVersion> versions(const std::string &node) const;
  // The versions that keep accepts, in name order. With a file space and
  // a high-level name, only that directory's objects are looked at (the
  // index is ordered by file space and names), so a query for one
  // directory costs no walk of the whole store.
  struct VersionFilter {
    uint32_t fileSpace = 0;
    std::optional<std::string> high;
    std::function<bool(const BackupVersion &)> keep;
  };
  std::vector<BackupVersion> versions(const std::string &node, const VersionFilter &filter) const;
  // The same versions handed to visit one by one, in the index's order
  // (file space, names, type), without copies; the store stays locked
  // meanwhile, so visit must not call the store.
  void visitVersions(const std::string &node, const VersionFilter &filter,
                     const std::function<void(const BackupVersion &)> &visit) const;
  // Every version of each of the node's objects, active and inactive, in
  // the order stored, with its state and attribute block: for tests.
  std::map<ObjectName, std::vector<BackupVersion>> versionsByName(const std::string &node) const;
  std::vector<ArchiveCopy> archives(const std::string &node) const;
  // Where the data of the chosen ids lies, among the node's backup versions
  // and (or) archive copies: one look-up per id, so that a restore of many
  // small batches costs no walk of the whole store per batch. An archive
  // copy wins over a version of the same id.
  std::map<ObjectId, DataExtent> extents(const std::string &node, const std::vector<ObjectId> &ids, bool backups,
                                         bool archives) const;
  Bytes data(const DataExtent &extent) const;

  // Retrieval of chosen objects: an object on a volume that is not mounted
  // ends with EndObjData reason 9 unless the request lets the server wait
  // for the mount; an object the server cannot deliver ends the request
  // with EndTxn vote abort and the reason (0 clears it).
  void setOffline(ObjectId id, bool offline);
  bool offline(ObjectId id) const;
  void setRetrievalAbort(ObjectId id, uint8_t reason);
  uint8_t retrievalAbort(ObjectId id) const;
  // Objects whose restore fails: an object whose full name (path and name
  // as stored) matches the pattern ('*' any run of characters, '?' any one)
  // ends with EndObjData of that reason and
  // none of its data, in ObjRtrv and in the no-query stream. Reason 0
  // drops the pattern.
  void setRestoreFailure(const std::string &pattern, uint8_t reason);
  // The reason for the object of that name, else 0.
  uint8_t restoreFailure(const ObjectName &name) const;
  // The same for the node's object of that id (its name looked up only
  // while some failure is set).
  uint8_t restoreFailure(const std::string &node, ObjectId id) const;

  // Restartable restores. addRestartable keeps the record and returns its
  // id (the record's own when not 0 and free, else a new one, never 0).
  uint32_t addRestartable(RestartableRestore record);
  // The node's records in the order added.
  std::vector<RestartableRestore> restartables(const std::string &node) const;
  std::optional<RestartableRestore> findRestartable(const std::string &node, uint32_t id) const;
  // By id alone: ids are unique in the store, across nodes.
  std::optional<RestartableRestore> findRestartable(uint32_t id) const;
  // Replaces the record of the same node and id (a restart that stopped
  // again moves its object under way); false when there is none.
  bool updateRestartable(const RestartableRestore &record);
  // CancelRestore, and a restart that completed: drops the node's record of
  // that id and start date; false when there is none.
  bool removeRestartable(const std::string &node, uint32_t id, const WireDate &started);

 private:
  struct NodeContents {
    std::map<uint32_t, FileSpace> fileSpaces;
    std::map<ObjectName, std::vector<BackupVersion>> objects;
    std::map<ObjectId, ArchiveCopy> archives;
    // Every version in objects by its id, with where its data lies, in
    // ascending order of id; a version's id and data never change once
    // stored, so only adding and dropping versions touch it. Ids are handed
    // out in ascending order and an undo takes back the latest first, so
    // the usual addition goes at the end and the usual removal comes from it.
    VersionIndex versionData;
    std::optional<KnownPolicyIds> known;  // none: those of "*"
  };
  class Change;

  const NodeContents &contentsOf(const std::string &node) const;
  ObjectId nextId();
  // The fields an insert gives every stored object, with a new id.
  void fillStored(StoredObject &object, const StagedWork &work, const WireDate &when, Change &change);
  uint8_t apply(NodeContents &contents, const StagedWork &work, const WireDate &when, Change &change);
  // Takes back what an earlier prepare left unsettled, with its journal
  // record while it is the journal's last.
  void dropPending();
  // Writes the transaction's data and journal record behind the changes
  // prepared; 0, or the reason with the prepared changes taken back.
  uint8_t recordPrepared(const std::string &node, const std::vector<StagedWork> &work, const WireDate &inserted,
                         WorkJournal &journal);
  // Makes the changes of the deferred transaction, as prepared ones (under
  // the lock).
  void applyDeferred();
  // The lock, taken with the deferred changes made: every member that reads
  // or changes the stored objects, file spaces or journal locks through it,
  // but prepare and settle (the restartable restores' members, which touch
  // only their own list, take the plain lock).
  std::unique_lock<std::mutex> lockApplied() const;
  void replay(const Bytes &journal);
  // Append one framed record (made of head and then tail, without joining
  // them first); on failure the file is cut back to where it began.
  int appendJournal(const Bytes &record);
  int appendJournal(const Bytes &head, const Bytes &tail);
  // Writes bytes behind those already written; on failure the file is
  // cut back to what was written before.
  int writeBehindWritten(const unsigned char *bytes, size_t length);
  // Writes the gathered appends; on failure they stay gathered.
  int writeUnwritten();
  void journalFileSpace(const std::string &node, const FileSpace &space);
  void dropFileSpaceContents(NodeContents &contents, uint32_t id, uint8_t selector);

  std::optional<KnownPolicyIds> everyNodeKnown_;  // "*"
  std::string directory_;
  int dataDescriptor_ = -1;
  int journalDescriptor_ = -1;
  Bytes memoryData_;      // the data file without a directory
  uint64_t dataSize_ = 0;
  // The data file's appends not yet written: the bytes at [dataWritten_,
  // dataSize_). Small objects' data is gathered here and written in large
  // pieces; a commit writes what is left before its journal record.
  Bytes unwritten_;
  uint64_t dataWritten_ = 0;
  uint64_t lastSequence_ = 0;  // ids are made from a sequence number
  uint32_t lastFileSpace_ = 0;
  std::map<std::string, NodeContents> nodes_;
  std::set<ObjectId> offline_;
  std::map<ObjectId, uint8_t> retrievalAborts_;
  std::vector<std::pair<std::string, uint8_t>> restoreFailures_;  // pattern, reason
  std::vector<RestartableRestore> restartables_;  // in the order added
  uint32_t lastRestartableId_ = 0;
  std::unique_ptr<Change> pending_;  // prepared, not yet settled
  // A prepared transaction of inserts whose changes are not made yet.
  struct DeferredWork {
    std::string node;
    std::vector<StagedWork> work;
    WireDate inserted{};
  };
  std::optional<DeferredWork> deferred_;
  uint64_t journalMark_ = 0;         // the journal's size before the prepared record
  uint64_t journalEnd_ = 0;          // and after it
  bool journalWritten_ = false;
  mutable std::mutex mutex_;
};

}  // namespace peer
