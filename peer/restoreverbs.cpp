// The stand-in's side of the classic restore: ObjRtrv streams the stored
// bytes of each object it names.
#include <algorithm>
#include <map>

#include "bigendian.h"
#include "layouts.h"
#include "peersession.h"
#include "verbs.h"
#include "workverbs.h"

namespace peer {

namespace {

// Takes the size of the whole verb, header included, which must leave room for the eight id bytes.
// The id fills bytes 4 to 11 and the rest is zero, so byte 12 of an EndObjData is free for the
// reason the caller sets.
Bytes idVerb(uint32_t code, ObjectId id, size_t size) {
  Bytes body(size - shortHeaderSize, 0);
  SetFour(body.data(), static_cast<uint32_t>(id >> 32));
  SetFour(body.data() + 4, static_cast<uint32_t>(id));
  return buildShortVerb(static_cast<unsigned char>(code), body);
}

// The ids the verb names, or false when its list does not lie inside it.
bool decodeIds(const Verb &verb, std::vector<ObjectId> &ids, std::string &error) {
  const Bytes &bytes = verb.bytes;
  if (bytes.size() < layouts::objRtrvFixedSize || bytes[2] != verbObjRtrv) {
    error = "ObjRtrv shorter than its fixed part";
    return false;
  }
  size_t offset = GetTwo(bytes.data() + 6);
  size_t length = GetTwo(bytes.data() + 8);
  // The offset counts from the end of the fixed part, and each id takes eight bytes, so a length
  // of 24 gives three ids and 20 is refused. The sum is done in size_t, where two 16-bit values
  // cannot overflow. An empty list passes.
  if (length % 8 != 0 || layouts::objRtrvFixedSize + offset + length > bytes.size()) {
    error = "ObjRtrv id list outside the verb";
    return false;
  }
  const unsigned char *at = bytes.data() + layouts::objRtrvFixedSize + offset;
  for (size_t i = 0; i < length; i += 8)
    ids.push_back((static_cast<ObjectId>(GetFour(at + i)) << 32) | GetFour(at + i + 4));
  return true;
}

}  // namespace

// False means the verb belongs to another handler, and the reply is then left untouched.
bool Session::restoreVerb(const Verb &verb, const VerbEffects &effects, Reply &reply) {
  if (verb.code != verbObjRtrv) return false;
  reply = objectRetrieve(verb, effects);
  return true;
}

Reply Session::objectRetrieve(const Verb &verb, const VerbEffects &effects) {
  std::vector<ObjectId> ids;
  std::string error;
  if (!decodeIds(verb, ids, error)) return violation(error);
  if (state_ != State::signedOn) return violation("ObjRtrv before the sign-on completed");
  if (!transaction_) return violation("ObjRtrv outside a transaction");
  uint8_t repository = verb.bytes[4];
  // Each side is excluded only by the other's value, so any third value searches both backups and
  // archives.
  bool backups = repository != layouts::repositoryArchive;
  bool archives = repository != layouts::repositoryBackup;
  std::map<ObjectId, DataExtent> stored = store_.extents(node_, ids, backups, archives);
  // ExtendedData only to a client that asked for large buffers at sign-on:
  // without a sign-on nothing says its buffer holds one.
  bool extended = hasFunction(options_.identity.functionMap, layouts::functionLargeBuffers) &&
                  hasFunction(clientMap_, layouts::clientFunctionLargeBuffers) && effects.dataSplit == 0;
  // A split size set by the effects comes first and also forces plain Data verbs, because extended
  // is false whenever it is nonzero.
  size_t chunk = effects.dataSplit != 0 ? effects.dataSplit
                 : extended             ? layouts::extendedDataMaximum
                                        : layouts::dataVerbMaximum;
  bool mayWait = verb.bytes[5] == layouts::mountWaitServerWaits;
  Reply reply;
  bool first = true;
  for (ObjectId id : ids) {
    auto found = stored.find(id);
    // An id the node does not have is skipped without a Begin or End and does not use up the first
    // flag.
    if (found == stored.end()) continue;
    // Tested before BeginObjData, so the abort never falls inside an open object. Objects already
    // streamed stay in the reply ahead of it.
    if (uint8_t reason = store_.retrievalAbort(id); reason != 0) {
      reply.verbs.push_back(encodeEndTxn(layouts::voteAbort, reason));
      discardTransaction();
      return reply;
    }
    reply.verbs.push_back(idVerb(layouts::verbBeginObjData, id, layouts::beginObjDataSize));
    // A failure of one object does not stop the others: it gets its Begin and an End carrying the
    // reason, with no data between.
    if (uint8_t reason = store_.restoreFailure(node_, id); reason != 0) {
      Bytes end = idVerb(layouts::verbEndObjData, id, layouts::endObjDataSize);
      end[12] = reason;
      reply.verbs.push_back(end);
      first = false;
      continue;
    }
    if (!mayWait && store_.offline(id)) {
      Bytes end = idVerb(layouts::verbEndObjData, id, layouts::endObjDataSize);
      end[12] = layouts::objDataMediaWait;
      reply.verbs.push_back(end);
      first = false;
      continue;
    }
    Bytes data = store_.data(found->second);
    // With a chunk of 100, 250 bytes go out as 100, 100 and 50. Empty data sends no Data verb at
    // all, and the End then says so with objDataNone.
    for (size_t at = 0; at < data.size(); at += chunk) {
      Bytes piece(data.begin() + static_cast<long>(at),
                  data.begin() + static_cast<long>(std::min(data.size(), at + chunk)));
      reply.verbs.push_back(extended ? buildExtendedVerb(verbExtendedData, piece)
                                     : buildShortVerb(static_cast<unsigned char>(verbData), piece));
    }
    Bytes end = idVerb(layouts::verbEndObjData, id, layouts::endObjDataSize);
    end[12] = data.empty() ? layouts::objDataNone : layouts::objDataComplete;
    // Overrides the reason only for the first object found, and only if that one got as far as
    // sending its data; the earlier exits clear the flag too.
    if (first && effects.answer) end[12] = *effects.answer;
    first = false;
    reply.verbs.push_back(end);
  }
  // Commits even when no id was found or single objects failed, as the failures were reported in
  // their End verbs.
  reply.verbs.push_back(encodeEndTxn(layouts::voteCommit, 0));
  discardTransaction();
  return reply;
}

}  // namespace peer
