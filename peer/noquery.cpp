// The stand-in's side of the no-query restore: NoQueryRestore streams every
// matching object in groups, pausing where the client must answer (a
// volume to mount, a Confirm, the EndTxn of a group), and an interrupted
// stream leaves a record from which a later request restarts it.
#include <algorithm>

#include "bigendian.h"
#include "layouts.h"
#include "peersession.h"
#include "queries.h"
#include "verbs.h"
#include "workverbs.h"

namespace peer {

namespace {

constexpr uint8_t objectTypeFile = 1;
constexpr uint8_t objectTypeDirectory = 2;
constexpr uint8_t objectTypesBoth = 5;

// What a NoQueryRestore asks for.
struct NoQueryRequest {
  std::string node, owner;
  uint32_t fileSpace = 0;
  uint8_t types = objectTypesBoth;
  WireDate pointInTime{};
  uint8_t promptMode = 0;
  std::string highPattern, lowPattern;
  bool restart = false;
  uint32_t txnByteLimit = 0;
  uint32_t confirmSize = 0;
  Bytes block;
};

// One length-prefixed pattern of the name entry at *at; false when it
// reaches past the verb.
bool readPattern(const Bytes &bytes, size_t &at, std::string &pattern) {
  if (at + 2 > bytes.size()) return false;
  size_t length = GetTwo(bytes.data() + at);
  at += 2;
  if (at + length > bytes.size()) return false;
  pattern.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
  at += length;
  return true;
}

bool decodeNoQueryRestore(const Verb &verb, uint8_t codeSet, NoQueryRequest &request, std::string &error) {
  const Bytes &bytes = verb.bytes;
  constexpr size_t area = layouts::noQueryRestoreArea;
  if (!fixedPartPresent(bytes, area, "NoQueryRestore", error)) return false;
  Bytes node, owner;
  if (!readText(bytes, 4, area, node) || !readText(bytes, 13, area, owner) ||
      !readText(bytes, 42, area, request.block))
    return failWith(error, "a NoQueryRestore text outside the verb");
  request.node = upperCased(fromServerCodeSet(codeSet, node));
  request.owner = fromServerCodeSet(codeSet, owner);
  request.fileSpace = GetFour(bytes.data() + 8);
  request.types = bytes[12];
  std::copy(bytes.begin() + 17, bytes.begin() + 24, request.pointInTime.begin());
  request.promptMode = bytes[27];
  if (GetTwo(bytes.data() + 28) != 1) return failWith(error, "NoQueryRestore without exactly one name entry");
  size_t at = area + GetTwo(bytes.data() + 30);
  if (!readPattern(bytes, at, request.highPattern) || !readPattern(bytes, at, request.lowPattern))
    return failWith(error, "the NoQueryRestore name entry outside the verb");
  request.restart = bytes[33] == 1;
  request.txnByteLimit = GetFour(bytes.data() + 34);
  request.confirmSize = GetFour(bytes.data() + 38);
  return true;
}

// What an interrupted stream of this request leaves, in the layout the
// restartable-restore listing answers with.
RestartableRestore newRecord(const Verb &verb, const NoQueryRequest &request, const WireDate &started) {
  RestartableRestore record;
  record.started = started;
  record.node = request.node;
  record.owner = request.owner;
  record.fileSpace = request.fileSpace;
  record.pointInTime = request.pointInTime;
  const Bytes &bytes = verb.bytes;
  std::copy(started.begin(), started.end(), record.options.begin());
  std::copy(request.pointInTime.begin(), request.pointInTime.end(), record.options.begin() + 7);
  record.options[14] = request.types;
  record.options[15] = request.promptMode;
  record.options[16] = bytes[32];
  record.options[17] = bytes[25];
  record.options[18] = bytes[24];
  record.options[19] = bytes[26];
  std::copy(bytes.begin() + 34, bytes.begin() + 42, record.options.begin() + 20);
  record.block = request.block;
  record.request = bytes;
  return record;
}

bool sameSource(const NoQueryRequest &a, const NoQueryRequest &b) {
  return a.node == b.node && a.fileSpace == b.fileSpace && a.highPattern == b.highPattern &&
         a.lowPattern == b.lowPattern;
}

bool typeWanted(uint8_t types, uint8_t type) {
  if (types == objectTypeFile) return type == objectTypeFile;
  if (types == objectTypeDirectory) return type == objectTypeDirectory;
  return true;
}

bool unbounded(const WireDate &date) { return date == WireDate{}; }

// Names are stored as the wire carries them (the path with the delimiter
// at its end, the name without one at its start), as are the patterns of
// the name entry.
bool versionWanted(const NoQueryRequest &request, const BackupVersion &version) {
  if (version.name.fileSpace != request.fileSpace || !typeWanted(request.types, version.name.type)) return false;
  if (!wildMatch(request.highPattern, version.name.high) || !wildMatch(request.lowPattern, version.name.low) ||
      !wildMatch(request.owner, version.owner))
    return false;
  if (unbounded(request.pointInTime)) return version.active;
  if (version.inserted > request.pointInTime) return false;
  return version.active || version.deactivated > request.pointInTime;
}

std::string fullName(const ObjectName &name) { return name.high + name.low; }

// Objects go in the order of their full names, so that a directory comes
// before what it holds.
bool streamOrder(const BackupVersion &a, const BackupVersion &b) { return fullName(a.name) < fullName(b.name); }

Bytes idVerb(uint32_t code, ObjectId id, size_t size) {
  Bytes body(size - shortHeaderSize, 0);
  SetFour(body.data(), static_cast<uint32_t>(id >> 32));
  SetFour(body.data() + 4, static_cast<uint32_t>(id));
  return buildShortVerb(static_cast<unsigned char>(code), body);
}

// The object's path (its delimiter at the end) and name, the name right
// behind the path in the area.
void addPathAndName(VerbBuilder &verb, size_t pathPair, size_t namePair, const ObjectName &name) {
  verb.addText(pathPair, name.high);
  verb.addText(namePair, name.low);
}

Bytes encodeBackInsNorm(uint8_t codeSet, const BackupVersion &version) {
  VerbBuilder verb(static_cast<unsigned char>(layouts::verbBackInsNorm), layouts::backInsNormArea);
  SetFour(verb.at(4), version.name.fileSpace);
  *verb.at(8) = version.name.type;
  SetFour(verb.at(9), version.managementClass);
  SetFour(verb.at(13), version.copyGroup);
  addPathAndName(verb, layouts::backInsNormPathPair, layouts::backInsNormNamePair, version.name);
  verb.addText(layouts::backInsNormOwnerPair, toServerCodeSet(codeSet, version.owner));
  verb.addText(layouts::backInsNormAttributePair, version.attributes);
  std::copy(version.inserted.begin(), version.inserted.end(), verb.at(layouts::backInsNormInserted));
  SetFour(verb.at(layouts::backInsNormObjectId), static_cast<uint32_t>(version.id >> 32));
  SetFour(verb.at(layouts::backInsNormObjectId + 4), static_cast<uint32_t>(version.id));
  return verb.finish();
}

Bytes encodeMediaMount(const BackupVersion &version) {
  VerbBuilder verb(static_cast<unsigned char>(layouts::verbMediaMount), layouts::mediaMountArea);
  verb.addText(4, "VOL" + std::to_string(static_cast<uint32_t>(version.id)));
  verb.addText(8, std::string("TAPE01"));
  addPathAndName(verb, 12, 16, version.name);
  SetFour(verb.at(20), layouts::mediaMountSeconds);
  return verb.finish();
}

Bytes encodeEndNoQueryRestore(uint8_t result) {
  Bytes body(layouts::endNoQueryRestoreSize - shortHeaderSize, 0);
  body[0] = result;
  return buildShortVerb(static_cast<unsigned char>(layouts::verbEndNoQueryRestore), body);
}

}  // namespace

// One stream under way on this connection.
struct Session::NoQueryStream {
  enum class Wait { none, mount, confirm, endTxn };
  NoQueryRequest request;
  RestartableRestore record;
  std::vector<BackupVersion> objects;
  size_t next = 0;                 // the object to send next
  std::optional<size_t> underWay;  // the last object whose BackInsNorm went out
  bool groupOpen = false;
  uint64_t groupBytes = 0;
  bool mountAnswered = false;  // the next object's volume question is answered
  bool waitForAll = false;     // the client answered 4: no more questions
  bool inObject = false;
  Bytes data;
  size_t dataAt = 0;
  uint64_t sinceConfirm = 0;
  Wait wait = Wait::none;
  // The last reply: where each object header went in it, the object under
  // way before it, and where EndNoQueryRestore went (the stream is kept
  // until that verb has gone out).
  std::vector<std::pair<size_t, size_t>> headers;
  std::optional<size_t> underWayBefore;
  bool finished = false;
  size_t endAt = 0;
  bool extended = false;
  size_t chunk = layouts::dataVerbMaximum;
  std::optional<uint8_t> endReason;  // a test's reason for the first object with data
};

void Session::NoQueryStreamDelete::operator()(NoQueryStream *stream) const { delete stream; }

Session::~Session() {
  // A stream cut before its end can be restarted.
  if (noQuery_) endNoQueryStream();
  discardTransaction();
  rollBackHeldCommands();
}

bool Session::noQueryVerb(const Verb &verb, const VerbEffects &effects, Reply &reply) {
  if (verb.code == layouts::verbNoQueryRestore) {
    reply = noQueryRestore(verb, effects);
    return true;
  }
  if (noQuery_ && noQuery_->finished) endNoQueryStream();
  if (!noQuery_) return false;
  using Wait = NoQueryStream::Wait;
  Wait wait = noQuery_->wait;
  bool answer = (wait == Wait::mount && verb.code == verbMediaMountResp) ||
                (wait == Wait::confirm && verb.code == verbConfirmRespNum) ||
                (wait == Wait::endTxn && verb.code == verbEndTxnResp);
  if (!answer) return false;
  reply = noQueryAnswer(verb);
  return true;
}

Reply Session::noQueryRestore(const Verb &verb, const VerbEffects &effects) {
  NoQueryRequest request;
  std::string error;
  if (!decodeNoQueryRestore(verb, codeSet(), request, error)) return violation(error);
  if (state_ != State::signedOn) return violation("NoQueryRestore before the sign-on completed");
  if (transaction_) return violation("NoQueryRestore inside a transaction");
  if (noQuery_ && !noQuery_->finished) return violation("NoQueryRestore while a no-query restore streams");
  if (request.node.empty()) request.node = node_;
  std::unique_ptr<NoQueryStream, NoQueryStreamDelete> stream(new NoQueryStream);
  std::optional<ObjectName> resume;
  if (request.restart) {
    // The latest record of the same source; the restart carries it on.
    std::optional<RestartableRestore> earlier;
    for (const RestartableRestore &record : store_.restartables(request.node)) {
      // A record set up by the configuration carries no request of its
      // own: it stands for every restore of its file space.
      if (record.request.empty()) {
        if (record.fileSpace == request.fileSpace) earlier = record;
        continue;
      }
      NoQueryRequest kept;
      std::string ignored;
      if (decodeNoQueryRestore(Verb{layouts::verbNoQueryRestore, record.request}, codeSet(), kept, ignored) &&
          sameSource(kept, request))
        earlier = record;
    }
    if (!earlier) return Reply{{encodeEndNoQueryRestore(layouts::noQueryCannotRestart)}};
    stream->record = *earlier;
    resume = earlier->underWay;
  } else {
    stream->record = newRecord(verb, request, now());
  }
  Store::VersionFilter filter;
  filter.fileSpace = request.fileSpace;
  filter.keep = [&request](const BackupVersion &version) { return versionWanted(request, version); };
  stream->objects = store_.versions(request.node, filter);
  std::sort(stream->objects.begin(), stream->objects.end(), streamOrder);
  if (resume) {
    std::string from = fullName(*resume);
    while (stream->next < stream->objects.size() && fullName(stream->objects[stream->next].name) < from)
      ++stream->next;
  }
  stream->extended = largeBuffersAgreed();
  stream->chunk = stream->extended ? layouts::extendedDataMaximum : layouts::dataVerbMaximum;
  stream->request = std::move(request);
  stream->endReason = effects.answer;
  noQuery_ = std::move(stream);
  return noQueryPump();
}

// Sends on until the client must answer or the stream ends.
Reply Session::noQueryPump() {
  NoQueryStream &s = *noQuery_;
  using Wait = NoQueryStream::Wait;
  Reply reply;
  s.wait = Wait::none;
  s.headers.clear();
  s.underWayBefore = s.underWay;
  auto header = [&s, &reply] {
    s.underWay = s.next;
    s.headers.emplace_back(reply.verbs.size() - 1, s.next);
  };
  for (;;) {
    if (s.inObject) {
      while (s.dataAt < s.data.size()) {
        size_t count = std::min(s.chunk, s.data.size() - s.dataAt);
        Bytes piece(s.data.begin() + static_cast<long>(s.dataAt),
                    s.data.begin() + static_cast<long>(s.dataAt + count));
        reply.verbs.push_back(s.extended ? buildExtendedVerb(verbExtendedData, piece)
                                         : buildShortVerb(static_cast<unsigned char>(verbData), piece));
        s.dataAt += count;
        s.groupBytes += count;
        s.sinceConfirm += count;
        if (s.request.confirmSize != 0 && s.sinceConfirm >= s.request.confirmSize && s.dataAt < s.data.size()) {
          s.sinceConfirm = 0;
          reply.verbs.push_back(buildShortVerb(static_cast<unsigned char>(verbConfirm)));
          s.wait = Wait::confirm;
          return reply;
        }
      }
      Bytes end = idVerb(layouts::verbEndObjData, s.objects[s.next].id, layouts::endObjDataSize);
      end[12] = s.data.empty() ? layouts::objDataNone : layouts::objDataComplete;
      if (!s.data.empty() && s.endReason) {
        end[12] = *s.endReason;
        s.endReason.reset();
      }
      reply.verbs.push_back(end);
      s.inObject = false;
      s.data.clear();
      ++s.next;
      continue;
    }
    bool last = s.next == s.objects.size();
    if (s.groupOpen && (last || (s.request.txnByteLimit != 0 && s.groupBytes >= s.request.txnByteLimit))) {
      reply.verbs.push_back(encodeEndTxn(layouts::voteCommit, 0));
      s.groupOpen = false;
      s.wait = Wait::endTxn;
      return reply;
    }
    if (last) {
      reply.verbs.push_back(encodeEndNoQueryRestore(layouts::noQueryComplete));
      s.finished = true;
      s.endAt = reply.verbs.size() - 1;
      return reply;
    }
    if (!s.groupOpen) {
      reply.verbs.push_back(buildShortVerb(static_cast<unsigned char>(verbBeginTxn)));
      s.groupOpen = true;
      s.groupBytes = 0;
    }
    const BackupVersion &object = s.objects[s.next];
    if (store_.offline(object.id) && !s.mountAnswered) {
      reply.verbs.push_back(encodeMediaMount(object));
      if (s.request.promptMode == layouts::promptModeAsks && !s.waitForAll) {
        header();
        s.wait = Wait::mount;
        return reply;
      }
    }
    s.mountAnswered = false;
    reply.verbs.push_back(encodeBackInsNorm(codeSet(), object));
    header();
    s.data = store_.data(object.data);
    if (uint8_t reason = store_.restoreFailure(object.name); reason != 0) {
      // The object fails at once: its header, no data, the reason.
      Bytes end = idVerb(layouts::verbEndObjData, object.id, layouts::endObjDataSize);
      end[12] = reason;
      reply.verbs.push_back(end);
      s.data.clear();
      ++s.next;
      continue;
    }
    s.dataAt = 0;
    s.sinceConfirm = 0;
    s.inObject = true;
  }
}

Reply Session::noQueryAnswer(const Verb &verb) {
  NoQueryStream &s = *noQuery_;
  using Wait = NoQueryStream::Wait;
  size_t length = s.wait == Wait::mount ? 5 : s.wait == Wait::confirm ? 7 : 6;
  if (verb.bytes.size() != length) return violation("a client answer of the wrong length");
  uint8_t answer = verb.bytes[4];
  switch (s.wait) {
    case Wait::mount:
      if (answer == layouts::mountSkip) {
        ++s.next;
        return noQueryPump();
      }
      if (answer == layouts::mountWaitAll) s.waitForAll = true;
      if (answer == layouts::mountDone || answer == layouts::mountWaitAll) {
        s.mountAnswered = true;
        return noQueryPump();
      }
      break;
    case Wait::confirm:
      if (answer == layouts::confirmYes) return noQueryPump();
      if (answer == layouts::confirmSkipObject) {
        s.dataAt = s.data.size();
        return noQueryPump();
      }
      break;
    case Wait::endTxn:
      if (answer == layouts::voteCommit) return noQueryPump();
      break;
    case Wait::none: break;
  }
  // Interrupted: the group ends unanswered and the stream with it.
  Reply reply;
  if (s.groupOpen) reply.verbs.push_back(encodeEndTxn(layouts::voteCommit, 0));
  reply.verbs.push_back(encodeEndNoQueryRestore(layouts::noQueryComplete));
  keepInterrupted();
  return reply;
}

// The record of the stream under way, for a later restart (a restart that
// stopped again moves its object under way); the stream ends.
void Session::keepInterrupted() {
  NoQueryStream &s = *noQuery_;
  if (s.underWay) s.record.underWay = s.objects[*s.underWay].name;
  if (s.record.id == 0 || !store_.updateRestartable(s.record)) store_.addRestartable(s.record);
  noQuery_.reset();
}

// The stream is over: a complete one takes its record with it (a restart's
// record), an interrupted one leaves it.
void Session::endNoQueryStream() {
  if (!noQuery_->finished) {
    keepInterrupted();
    return;
  }
  if (noQuery_->record.id != 0)
    store_.removeRestartable(noQuery_->record.node, noQuery_->record.id, noQuery_->record.started);
  noQuery_.reset();
}

bool Session::inNoQueryStream() const { return noQuery_ != nullptr && !noQuery_->finished; }

void Session::noQueryCut(size_t sentVerbs) {
  if (!noQuery_) return;
  NoQueryStream &s = *noQuery_;
  s.underWay = s.underWayBefore;
  for (const auto &[at, index] : s.headers)
    if (at < sentVerbs) s.underWay = index;
  if (s.finished && s.endAt >= sentVerbs) s.finished = false;
}

}  // namespace peer
