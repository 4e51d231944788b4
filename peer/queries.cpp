/*
 * Answers backup, archive and archive-description queries: a request verb is decoded into a
 * filter, the filter runs over the node's stored objects, and the matches are encoded as answer
 * verbs closed by an EndTxn. The object request layouts are reduced to one ObjectQuery, so the
 * matching code knows nothing of wire offsets. An object query finishes in a single reply. A
 * description query encodes its whole list first and keeps it in the session, in
 * pendingDescriptions_ with nextDescription_ as the cursor, so that the stream can pause at a
 * Confirm and resume when the client answers.
 */
#include "queries.h"

#include <algorithm>
#include <map>

#include "bigendian.h"
#include "layouts.h"
#include "peersession.h"
#include "workverbs.h"

namespace peer {

// Scans from left to right and remembers only the latest any-run byte. On a mismatch that run
// takes one more character and matching restarts behind it; earlier runs need no retry, since
// everything before the latest one has already matched. With the pattern a, 0x18, c and the text
// abcc, the first c is taken too early, so the scan falls back and lets the run cover bc. An empty
// pattern matches only an empty text.
bool wildMatch(const std::string &pattern, const std::string &text) {
  constexpr char anyRun = 0x18, anyOne = 0x19;
  size_t p = 0, t = 0;
  size_t starAt = std::string::npos, resumeAt = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == anyOne || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == anyRun) {
      starAt = p++;
      resumeAt = t;
    } else if (starAt != std::string::npos) {
      p = starAt + 1;
      // resumeAt grows by one at each fallback, so the loop ends even when the pattern cannot
      // match.
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == anyRun) ++p;
  // The text is used up here. Trailing runs may stand for nothing, but any other pattern byte left
  // over still needs a character.
  return p == pattern.size();
}

void stretchPairPastVerb(Bytes &verb, size_t pairOffset) {
  // The pair takes four bytes, two of offset and two of length; a verb too short to hold them
  // stays as it is.
  if (verb.size() < pairOffset + 4) return;
  // The pair's text starts behind the fixed part, so a length equal to the whole verb must end
  // beyond it: in a 120-byte verb whose texts begin at byte 66, it reaches at least to 186. The
  // cap keeps the value inside the two-byte field.
  SetTwo(verb.data() + pairOffset + 2, static_cast<uint16_t>(std::min<size_t>(verb.size(), 0xFFFF)));
}

namespace {

// Each of these codes must fit one byte: the encoders cast them to unsigned char, and the helpers
// that alter finished answers read them back from byte 2.
constexpr uint32_t verbArchQryResp = 13;
constexpr uint32_t verbBackQryResp = 14;
constexpr uint32_t verbArchDescQryResp = 15;
constexpr uint32_t verbBackQryRespEnhanced2 = 89;
constexpr uint32_t verbBackActiveQryResp = 97;
constexpr uint32_t verbArchQryRespEnhanced2 = 195;
constexpr uint32_t verbConfirmCode = 9;

// Used in both directions: compared with the state a query asks for and written into the backup
// answers.
constexpr uint8_t stateActive = 1, stateInactive = 2;

using Date = WireDate;

// Does no bounds check, so the caller must first have made sure that the fixed part covers the
// date. In a BackQry the date at 36 takes seven bytes and ends exactly at the area, 43.
Date dateAt(const Verb &verb, size_t at) {
  Date date{};
  std::copy(verb.bytes.begin() + static_cast<long>(at), verb.bytes.begin() + static_cast<long>(at + date.size()),
            date.begin());
  return date;
}

bool unbounded(const Date &date) { return date == Date{}; }

// Dates compare from their first byte on, so the two leading 0xFF bytes sort this value after
// ordinary dates. Answers carry it where an object has no such date.
Date plusInfinity() {
  Date date{};
  date[0] = date[1] = 0xFF;
  return date;
}

// What an object query asks for.
struct ObjectQuery {
  std::string node;
  uint32_t fileSpace = 0;
  uint8_t type = 0;
  std::string high, low, owner;
  // Neither active (1) nor inactive (2), so versionMatches lets both kinds through until a decoder
  // sets something else.
  uint8_t state = 3;
  Date pointInTime{};
  // All zeros means no bound, so a request layout that lacks these dates restricts nothing by
  // them.
  Date insertedAfter{}, insertedBefore{}, secondAfter{}, secondBefore{};
  std::string description;
  bool hasDescription = false;
};

// Reads the part that BackQry and ArchQry have at the same offsets; only the start of the text
// area differs. Node and owner are converted from the client's code set, while the object names
// stay raw bytes and are compared as such. The file space and type are read directly, so the fixed
// part must have been checked before.
bool readPatterns(const Verb &verb, size_t area, uint8_t codeSet, ObjectQuery &query, std::string &error) {
  Bytes node, high, low, owner;
  if (!readText(verb.bytes, 4, area, node) || !readText(verb.bytes, 13, area, high) ||
      !readText(verb.bytes, 17, area, low) || !readText(verb.bytes, 29, area, owner))
    return failWith(error, "a query text outside the verb");
  query.node = upperCased(fromServerCodeSet(codeSet, node));
  query.fileSpace = GetFour(verb.bytes.data() + 8);
  query.type = verb.bytes[12];
  query.high.assign(high.begin(), high.end());
  query.low.assign(low.begin(), low.end());
  query.owner = fromServerCodeSet(codeSet, owner);
  return true;
}

// Handles two codes by name and takes whatever is left as an ArchQry, so the caller must keep
// other verbs away, as objectQuery does with the description query.
bool decodeObjectQuery(const Verb &verb, uint8_t codeSet, ObjectQuery &query, std::string &error) {
  if (verb.code == verbBackActiveQry) {
    if (!fixedPartPresent(verb.bytes, 9, "BackActiveQry", error)) return false;
    query.fileSpace = GetFour(verb.bytes.data() + 4);
    query.type = verb.bytes[8];
    // This request carries no patterns. An empty one would match only empty names, so each is set
    // to the any-run byte. The node stays empty, which later selects the session's own.
    query.high = query.low = query.owner = std::string(1, 0x18);
    query.state = stateActive;
    return true;
  }
  if (verb.code == verbBackQry) {
    constexpr size_t area = 43;
    if (!fixedPartPresent(verb.bytes, area, "BackQry", error) || !readPatterns(verb, area, codeSet, query, error))
      return false;
    query.state = verb.bytes[33];
    query.pointInTime = dateAt(verb, 36);
    return true;
  }
  constexpr size_t area = 67;
  Bytes description;
  if (!fixedPartPresent(verb.bytes, area, "ArchQry", error) || !readPatterns(verb, area, codeSet, query, error))
    return false;
  if (!readText(verb.bytes, 62, area, description)) return failWith(error, "ArchQry text outside the verb");
  query.insertedAfter = dateAt(verb, 34);
  query.insertedBefore = dateAt(verb, 41);
  query.secondAfter = dateAt(verb, 48);
  query.secondBefore = dateAt(verb, 55);
  query.description.assign(description.begin(), description.end());
  query.hasDescription = true;
  return true;
}

// Tells whether wildMatch could accept more than the one literal text, which decides if the name
// can serve as an exact key.
bool hasWildcard(const std::string &pattern) {
  return pattern.find_first_of(std::string{0x18, 0x19}) != std::string::npos;
}

// Both ends are inclusive, and an all-zero bound leaves its side open.
bool inRange(const Date &date, const Date &after, const Date &before) {
  return (unbounded(after) || date >= after) && (unbounded(before) || date <= before);
}

// Object type 0 or 255 asks for objects of every type.
bool typeMatches(uint8_t asked, uint8_t type) { return asked == 0 || asked == 255 || asked == type; }

bool namesMatch(const ObjectQuery &query, const StoredObject &object) {
  return (query.fileSpace == 0 || query.fileSpace == object.name.fileSpace) && typeMatches(query.type, object.name.type) && wildMatch(query.high, object.name.high) &&
         wildMatch(query.low, object.name.low) && wildMatch(query.owner, object.owner);
}

// A version was the active one at time T when it was stored no later
// than T and deactivated (if at all) after T.
bool versionMatches(const ObjectQuery &query, const BackupVersion &version) {
  if (!namesMatch(query, version)) return false;
  if (!unbounded(query.pointInTime)) {
    // Insertion at the asked time still counts, deactivation at that time no longer does. A
    // version stored at 10:00 and deactivated at 12:00 matches 10:00 and 11:59, but not 12:00.
    if (version.inserted > query.pointInTime) return false;
    if (!version.active && version.deactivated <= query.pointInTime) return false;
  }
  if (query.state == stateActive) return version.active;
  if (query.state == stateInactive) return !version.active;
  return true;
}

// The second-date range is tested against plus infinity, the same value encodeArchiveAnswer sends
// as every copy's second date. An ordinary lower bound therefore passes, while an ordinary upper
// bound excludes all copies.
bool copyMatches(const ObjectQuery &query, const ArchiveCopy &copy) {
  return namesMatch(query, copy) && inRange(copy.inserted, query.insertedAfter, query.insertedBefore) &&
         inRange(plusInfinity(), query.secondAfter, query.secondBefore) &&
         wildMatch(query.description, copy.description);
}

// Type, owner and file space are left out, so objects of equal names compare as equal; the callers
// use a stable sort to keep those in the order the store gave.
bool byName(const StoredObject &a, const StoredObject &b) {
  return std::tie(a.name.high, a.name.low) < std::tie(b.name.high, b.name.low);
}

// The fields every object answer carries at the same offsets: file space,
// type, names, copy group, class, owner, id and key.
void putHead(VerbBuilder &verb, uint8_t codeSet, const StoredObject &object, bool enhanced) {
  SetFour(verb.at(4), object.name.fileSpace);
  *verb.at(8) = object.name.type;
  verb.addText(9, object.name.high);
  verb.addText(13, object.name.low);
  SetFour(verb.at(17), object.copyGroup);
  SetFour(verb.at(21), object.managementClass);
  verb.addText(25, toServerCodeSet(codeSet, object.owner));
  // The 64-bit id goes out as two four-byte words, the upper half first.
  SetFour(verb.at(29), static_cast<uint32_t>(object.id >> 32));
  SetFour(verb.at(33), static_cast<uint32_t>(object.id));
  // The enhanced layout carries all five restore-order words, at 37 to 56; the old one only the
  // last two, at 37 to 44. The three extra words are the 12 bytes by which the encoders shift
  // every later field.
  size_t firstWord = enhanced ? 0 : 3;
  for (size_t word = firstWord; word < 5; ++word) SetFour(verb.at(37 + 4 * (word - firstWord)), object.restoreOrder[word]);
}

void putDate(VerbBuilder &verb, size_t at, const Date &date) { std::copy(date.begin(), date.end(), verb.at(at)); }

Bytes encodeBackupAnswer(uint8_t codeSet, const BackupVersion &version, bool enhanced) {
  size_t shift = enhanced ? 12 : 0;
  VerbBuilder verb(static_cast<unsigned char>(enhanced ? verbBackQryRespEnhanced2 : verbBackQryResp),
                   enhanced ? 94 : 66);
  putHead(verb, codeSet, version, enhanced);
  *verb.at(45 + shift) = layouts::mediaClassFixed;
  *verb.at(46 + shift) = version.active ? stateActive : stateInactive;
  putDate(verb, 47 + shift, version.inserted);
  // An active version has no deactivation date yet, so plus infinity takes its place.
  putDate(verb, 54 + shift, version.active ? plusInfinity() : version.deactivated);
  *verb.at(61 + shift) = layouts::answerFlag;
  verb.addText(62 + shift, version.attributes);
  return verb.finish();
}

// This layout has no room for file space, type, state or id, and its names start at 4 instead of
// 9, so putHead cannot fill it.
Bytes encodeActiveAnswer(uint8_t codeSet, const BackupVersion &version) {
  VerbBuilder verb(static_cast<unsigned char>(verbBackActiveQryResp), 36);
  verb.addText(4, version.name.high);
  verb.addText(8, version.name.low);
  SetFour(verb.at(12), version.copyGroup);
  SetFour(verb.at(16), version.managementClass);
  verb.addText(20, toServerCodeSet(codeSet, version.owner));
  putDate(verb, 24, version.inserted);
  *verb.at(31) = layouts::answerFlag;
  verb.addText(32, version.attributes);
  return verb.finish();
}

Bytes encodeArchiveAnswer(uint8_t codeSet, const ArchiveCopy &copy, bool enhanced) {
  size_t shift = enhanced ? 12 : 0;
  VerbBuilder verb(static_cast<unsigned char>(enhanced ? verbArchQryRespEnhanced2 : verbArchQryResp),
                   enhanced ? 97 : 69);
  putHead(verb, codeSet, copy, enhanced);
  *verb.at(45 + shift) = layouts::mediaClassFixed;
  putDate(verb, 46 + shift, copy.inserted);
  putDate(verb, 53 + shift, plusInfinity());
  verb.addText(60 + shift, copy.description);
  *verb.at(64 + shift) = layouts::answerFlag;
  verb.addText(65 + shift, copy.attributes);
  return verb.finish();
}

// The offsets of the high-level name pair and of the attribute pair.
size_t highPairOf(const Bytes &answer) { return answer[2] == verbBackActiveQryResp ? 4 : 9; }

// These must follow the addText offsets in the encoders: 62 and 65 in the old layouts, 74 and 77
// after the shift of 12. The default stands for the enhanced archive answer.
size_t attributePairOf(const Bytes &answer) {
  switch (answer[2]) {
    case verbBackQryResp: return 62;
    case verbBackQryRespEnhanced2: return 74;
    case verbBackActiveQryResp: return 32;
    case verbArchQryResp: return 65;
    default: return 77;
  }
}

// The sizes the encoders hand to VerbBuilder. Text offsets count from here, so a changed layout
// has to be changed in both places.
size_t areaOf(const Bytes &answer) {
  switch (answer[2]) {
    case verbBackQryResp: return 66;
    case verbBackQryRespEnhanced2: return 94;
    case verbBackActiveQryResp: return 36;
    case verbArchQryResp: return 69;
    default: return 97;
  }
}

// The attribute block of an answer claims version 3, a format no client
// of this kind reads.
void makeBlockUnknown(Bytes &answer) {
  size_t pair = attributePairOf(answer);
  size_t offset = GetTwo(answer.data() + pair), length = GetTwo(answer.data() + pair + 2);
  // The stored offset is relative to the text area: in an old backup answer, offset 20 means byte
  // 66 + 20 = 86. With an empty block there is no version byte to overwrite, and the write could
  // hit another text or the end.
  if (length > 0) answer[areaOf(answer) + offset] = 3;
}

// An archive-description query: the unique descriptions of the node's
// copies that match.
struct DescriptionQuery {
  std::string node, description, owner;
  Date insertedAfter{}, insertedBefore{};
};

bool decodeDescriptionQuery(const Verb &verb, uint8_t codeSet, DescriptionQuery &query, std::string &error) {
  constexpr size_t area = 46;
  Bytes node, description, owner;
  if (!fixedPartPresent(verb.bytes, area, "archive-description query", error)) return false;
  if (!readText(verb.bytes, 4, area, node) || !readText(verb.bytes, 8, area, description) ||
      !readText(verb.bytes, 12, area, owner))
    return failWith(error, "archive-description query text outside the verb");
  query.node = upperCased(fromServerCodeSet(codeSet, node));
  query.description.assign(description.begin(), description.end());
  query.owner = fromServerCodeSet(codeSet, owner);
  query.insertedAfter = dateAt(verb, 16);
  query.insertedBefore = dateAt(verb, 23);
  return true;
}

// The description goes back byte for byte as stored, just as it was matched and grouped; only
// owner and node are converted to the client's code set.
Bytes encodeDescriptionAnswer(uint8_t codeSet, const std::string &description, const std::string &owner,
                              const std::string &node, uint32_t count, const Date &newest) {
  VerbBuilder verb(static_cast<unsigned char>(verbArchDescQryResp), layouts::archDescQryRespArea);
  verb.addText(4, description);
  verb.addText(8, toServerCodeSet(codeSet, owner));
  SetFour(verb.at(12), count);
  verb.addText(16, toServerCodeSet(codeSet, node));
  putDate(verb, 20, newest);
  return verb.finish();
}

}  // namespace

// Backup and archive queries: every answer at once, then EndTxn commit,
// or abort with reason 2 when nothing matched.
Reply Session::objectQuery(const Verb &verb, const VerbEffects &effects) {
  if (verb.code == verbArchDescQry) return descriptionQuery(verb);
  ObjectQuery query;
  std::string error;
  if (!decodeObjectQuery(verb, codeSet(), query, error)) return violation(error);
  if (state_ != State::signedOn) return violation("a query before the sign-on completed");
  // Reached only after the verb has been decoded and the session state checked.
  discardTransaction();
  std::string node = query.node.empty() ? node_ : query.node;
  bool enhanced = options_.enhancedQueryAnswers;
  Reply reply;
  if (verb.code == verbArchQry) {
    std::vector<ArchiveCopy> copies = store_.archives(node);
    std::erase_if(copies, [&query](const ArchiveCopy &copy) { return !copyMatches(query, copy); });
    std::stable_sort(copies.begin(), copies.end(), byName);
    for (const ArchiveCopy &copy : copies) reply.verbs.push_back(encodeArchiveAnswer(codeSet(), copy, enhanced));
  } else {
    Store::VersionFilter filter;
    // The filter and the encoder below hold references to locals, so they must not be kept beyond
    // this call.
    filter.keep = [&query](const BackupVersion &version) { return versionMatches(query, version); };
    // Without wildcards the high-level pattern equals exactly one name, so it can narrow the
    // search as a key. With a wildcard it must not be set here; the keep test alone then decides.
    if (query.fileSpace != 0 && !hasWildcard(query.high)) {
      filter.fileSpace = query.fileSpace;
      filter.high = query.high;
    }
    auto encode = [&](const BackupVersion &version) {
      reply.verbs.push_back(verb.code == verbBackActiveQry ? encodeActiveAnswer(codeSet(), version)
                                                           : encodeBackupAnswer(codeSet(), version, enhanced));
    };
    if (query.fileSpace != 0) {
      // Within one file space the index's order is the answers' order
      // (by names, the versions of one object as stored): encoded as found.
      store_.visitVersions(node, filter, encode);
    } else {
      // File space 0 spans several file spaces, whose versions have to be merged into one order by
      // name before encoding.
      std::vector<BackupVersion> versions = store_.versions(node, filter);
      std::stable_sort(versions.begin(), versions.end(), byName);
      for (const BackupVersion &version : versions) encode(version);
    }
  }
  // Runs before the EndTxn is appended, so the front verb is certain to be an object answer with
  // the pairs that these helpers expect.
  if (!reply.verbs.empty()) {
    if (effects.oldAttributes) makeBlockUnknown(reply.verbs.front());
    if (effects.pairPastVerb) stretchPairPastVerb(reply.verbs.front(), highPairOf(reply.verbs.front()));
  }
  // The emptiness test is evaluated before the push, so it sees the object answers alone.
  reply.verbs.push_back(reply.verbs.empty() ? encodeEndTxn(layouts::voteAbort, layouts::reasonNoMatch)
                                            : encodeEndTxn(layouts::voteCommit, 0));
  return reply;
}

// One answer per description in bytewise order; with a Confirm interval
// N the stream stops after every N answers that have more behind them,
// sends Confirm and goes on when the client answers yes.
Reply Session::descriptionQuery(const Verb &verb) {
  DescriptionQuery query;
  std::string error;
  if (!decodeDescriptionQuery(verb, codeSet(), query, error)) return violation(error);
  if (state_ != State::signedOn) return violation("a query before the sign-on completed");
  discardTransaction();
  std::string node = query.node.empty() ? node_ : query.node;
  struct Summary {
    std::string owner;
    uint32_t count = 0;
    Date newest{};
  };
  // The map both groups copies by description and yields the bytewise order in which they are
  // sent.
  std::map<std::string, Summary> found;
  for (const ArchiveCopy &copy : store_.archives(node)) {
    if (!wildMatch(query.description, copy.description) || !wildMatch(query.owner, copy.owner) ||
        !inRange(copy.inserted, query.insertedAfter, query.insertedBefore))
      continue;
    Summary &summary = found[copy.description];
    // The first copy always fills the summary, whatever its date. Later ones replace owner and
    // date only when strictly newer, so on equal dates the owner met first stays. Every matching
    // copy is counted.
    if (summary.count++ == 0 || copy.inserted > summary.newest) {
      summary.newest = copy.inserted;
      summary.owner = copy.owner;
    }
  }
  // Drops what an earlier stream may have left unsent.
  pendingDescriptions_.clear();
  for (const auto &[description, summary] : found)
    pendingDescriptions_.push_back(
        encodeDescriptionAnswer(codeSet(), description, summary.owner, node, summary.count, summary.newest));
  if (pendingDescriptions_.empty()) return Reply{{encodeEndTxn(layouts::voteAbort, layouts::reasonNoMatch)}};
  nextDescription_ = 0;
  return moreDescriptions();
}

// Sends from the cursor up to the next pause or the end, and serves both the first reply and each
// continuation. With an interval of 2 and five descriptions the replies hold 2 and a Confirm, 2
// and a Confirm, then 1 and the EndTxn.
Reply Session::moreDescriptions() {
  Reply reply;
  unsigned every = options_.descriptionConfirmEvery;
  while (nextDescription_ < pendingDescriptions_.size()) {
    reply.verbs.push_back(pendingDescriptions_[nextDescription_++]);
    // Testing for zero first also keeps the remainder from dividing by zero. The last condition
    // avoids a Confirm with nothing behind it: four descriptions at interval 2 pause once, not
    // twice.
    if (every != 0 && nextDescription_ % every == 0 && nextDescription_ < pendingDescriptions_.size()) {
      reply.verbs.push_back(buildShortVerb(static_cast<unsigned char>(verbConfirmCode)));
      // Marks the stream as waiting for the client; the cursor and the list must stay untouched
      // until the answer arrives.
      describing_ = true;
      return reply;
    }
  }
  describing_ = false;
  pendingDescriptions_.clear();
  reply.verbs.push_back(encodeEndTxn(layouts::voteCommit, 0));
  return reply;
}

// The client's answer to a Confirm in the description stream: yes goes
// on, no ends the list.
Reply Session::descriptionAnswer(const Verb &verb) {
  // Four header bytes and the one answer byte read below.
  if (verb.bytes.size() != 5) return violation("a ConfirmResp of the wrong length");
  if (verb.bytes[4] == layouts::confirmYes) return moreDescriptions();
  // Any value other than yes ends the stream. The remaining answers are dropped, yet the
  // transaction closes with a commit, since stopping early is not an error.
  describing_ = false;
  pendingDescriptions_.clear();
  return Reply{{encodeEndTxn(layouts::voteCommit, 0)}};
}

}  // namespace peer
