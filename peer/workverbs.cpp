/*
 * Turns backup and archive verbs into StagedWork values, finds the payload of data verbs, and
 * converts text between the server's code set and ASCII. decodeWorkVerb picks a decoder by the
 * verb's code and hands it a fresh StagedWork. That decoder checks the fixed part, then reads the
 * texts through their pairs and the numbers by offset. The caller's work is replaced only when the
 * whole verb was accepted; otherwise error says why.
 */
#include "workverbs.h"

#include "bigendian.h"
#include "codeset_tables.h"
#include "layouts.h"

namespace peer {

namespace {

// The verbs here use the short header and hold at least their fixed part.
bool fixedPart(const Verb &verb, size_t size, const char *name, std::string &error) {
  return fixedPartPresent(verb.bytes, size, name, error);
}

// Does no bounds check of its own: fixedPart must have accepted a size that covers at + 4.
uint32_t four(const Verb &verb, size_t at) { return GetFour(verb.bytes.data() + at); }

// Where a pair stands in the verb and where its text goes. bytes is not owned and must outlive the
// readTexts call.
struct TextField {
  size_t pair;
  Bytes *bytes;
};

bool readTexts(const Verb &verb, size_t area, std::initializer_list<TextField> fields, const char *name,
               std::string &error) {
  // Fields are read in the order given, and the first bad pair ends the loop; targets before it
  // have already been written.
  for (const TextField &field : fields)
    if (!readText(verb.bytes, field.pair, area, *field.bytes))
      return failWith(error, std::string(name) + " text outside the verb");
  return true;
}

std::string asText(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// File space, type and the two names at 4, 8, 9 and 13, as most work verbs
// carry them.
bool readObjectName(const Verb &verb, size_t area, ObjectName &name, const char *verbName, std::string &error) {
  // Read into locals so that name changes only when both texts lie inside the verb. The fields run
  // to byte 16, so the fixed part must be at least 17 bytes long.
  Bytes high, low;
  if (!readTexts(verb, area, {{9, &high}, {13, &low}}, verbName, error)) return false;
  name.fileSpace = four(verb, 4);
  name.type = verb.bytes[8];
  name.high = asText(high);
  name.low = asText(low);
  return true;
}

bool decodeBackIns(const Verb &verb, uint8_t codeSet, StagedWork &work, std::string &error) {
  constexpr size_t area = 43;
  // The order matters: readObjectName indexes the verb unchecked and may run only after fixedPart
  // has accepted it.
  if (!fixedPart(verb, area, "BackIns", error) || !readObjectName(verb, area, work.name, "BackIns", error))
    return false;
  Bytes owner;
  // The attributes go straight into work, which is harmless on failure because decodeWorkVerb then
  // drops the whole value.
  if (!readTexts(verb, area, {{25, &owner}, {29, &work.attributes}}, "BackIns", error)) return false;
  work.kind = StagedWork::Kind::backupInsert;
  work.copyGroup = four(verb, 17);
  work.managementClass = four(verb, 21);
  // The last byte of the fixed part, just before the area at 43.
  work.mountWait = verb.bytes[42];
  work.owner = fromServerCodeSet(codeSet, owner);
  return true;
}

bool decodeArchIns(const Verb &verb, uint8_t codeSet, StagedWork &work, std::string &error) {
  constexpr size_t area = 47;
  if (!fixedPart(verb, area, "ArchIns", error) || !readObjectName(verb, area, work.name, "ArchIns", error))
    return false;
  Bytes owner, description;
  // The description's pair takes 29, so the attributes move to 33 and the area starts 4 bytes
  // later than in BackIns.
  if (!readTexts(verb, area, {{25, &owner}, {29, &description}, {33, &work.attributes}}, "ArchIns", error))
    return false;
  work.kind = StagedWork::Kind::archiveInsert;
  work.copyGroup = four(verb, 17);
  work.managementClass = four(verb, 21);
  work.mountWait = verb.bytes[46];
  work.owner = fromServerCodeSet(codeSet, owner);
  // Only the owner is converted; the description keeps its bytes as sent.
  work.description = asText(description);
  return true;
}

bool decodeBackUpd(const Verb &verb, uint8_t codeSet, StagedWork &work, std::string &error) {
  // The two-byte selector at 21 puts the owner's pair at 23 and the attributes' at 27, which ends
  // at 31.
  constexpr size_t area = 31;
  if (!fixedPart(verb, area, "BackUpd", error) || !readObjectName(verb, area, work.name, "BackUpd", error))
    return false;
  Bytes owner;
  if (!readTexts(verb, area, {{23, &owner}, {27, &work.attributes}}, "BackUpd", error)) return false;
  work.kind = StagedWork::Kind::backupUpdate;
  work.copyGroup = four(verb, 17);
  work.selector = GetTwo(verb.bytes.data() + 21);
  // An optional part the client leaves out is sent as the pair 0, 0.
  work.ownerGiven = GetFour(verb.bytes.data() + 23) != 0;
  // The pair is tested as one number, so an empty text still counts as given when its offset is
  // not zero: 5, 0 reads as 0x00050000. Only 0, 0 means left out.
  work.attributesGiven = GetFour(verb.bytes.data() + 27) != 0;
  work.owner = fromServerCodeSet(codeSet, owner);
  return true;
}

bool decodeBackDel(const Verb &verb, StagedWork &work, std::string &error) {
  // The copy group at 17 ends the fixed part; there are no texts beyond the two names, and no
  // owner to convert.
  constexpr size_t area = 21;
  if (!fixedPart(verb, area, "BackDel", error) || !readObjectName(verb, area, work.name, "BackDel", error))
    return false;
  work.kind = StagedWork::Kind::backupDelete;
  work.copyGroup = four(verb, 17);
  return true;
}

bool decodeBackRebind(const Verb &verb, StagedWork &work, std::string &error) {
  constexpr size_t area = 25;
  if (!fixedPart(verb, area, "BackRebind", error) ||
      !readObjectName(verb, area, work.name, "BackRebind", error))
    return false;
  work.kind = StagedWork::Kind::backupRebind;
  work.copyGroup = four(verb, 17);
  // The managementClass adds 4 bytes to the BackDel layout, hence the area at 25.
  work.managementClass = four(verb, 21);
  return true;
}

bool decodeBackRename(const Verb &verb, StagedWork &work, std::string &error) {
  constexpr size_t area = 25;
  if (!fixedPart(verb, area, "BackRename", error) ||
      !readObjectName(verb, area, work.name, "BackRename", error))
    return false;
  Bytes high, low;
  if (!readTexts(verb, area, {{17, &high}, {21, &low}}, "BackRename", error)) return false;
  work.kind = StagedWork::Kind::backupRename;
  // Copies the whole name first, so that file space and type carry over; the verb brings only a
  // new high and low part.
  work.newName = work.name;
  work.newName.high = asText(high);
  work.newName.low = asText(low);
  return true;
}

bool decodeArchDel(const Verb &verb, StagedWork &work, std::string &error) {
  // No pairs here: the two halves of the id fill bytes 4 to 11.
  if (!fixedPart(verb, 12, "ArchDel", error)) return false;
  work.kind = StagedWork::Kind::archiveDelete;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // Halves 1 and 2 give 0x100000002.
  work.archiveId = (static_cast<uint64_t>(four(verb, 4)) << 32) | four(verb, 8);
  return true;
}

constexpr uint32_t queryVerbs[] = {verbBackQry, verbArchQry, verbArchDescQry, verbBackActiveQry};

}  // namespace

// These cases must match those of decodeWorkVerb: a code added only here would be announced as a
// work verb and then refused there.
bool isWorkVerb(uint32_t code) {
  switch (code) {
    case verbBackIns:
    case verbArchIns:
    case verbBackUpd:
    case verbBackDel:
    case verbBackRebind:
    case verbBackRename:
    case verbArchDel: return true;
    default: return false;
  }
}

bool isQueryVerb(uint32_t code) {
  for (uint32_t query : queryVerbs)
    if (query == code) return true;
  return false;
}

bool decodeWorkVerb(const Verb &verb, uint8_t codeSet, StagedWork &work, std::string &error) {
  // Each decoder starts from default values, so fields its verb does not carry never keep
  // something from an earlier verb.
  StagedWork decoded;
  bool ok = false;
  switch (verb.code) {
    case verbBackIns: ok = decodeBackIns(verb, codeSet, decoded, error); break;
    case verbArchIns: ok = decodeArchIns(verb, codeSet, decoded, error); break;
    case verbBackUpd: ok = decodeBackUpd(verb, codeSet, decoded, error); break;
    case verbBackDel: ok = decodeBackDel(verb, decoded, error); break;
    case verbBackRebind: ok = decodeBackRebind(verb, decoded, error); break;
    case verbBackRename: ok = decodeBackRename(verb, decoded, error); break;
    case verbArchDel: ok = decodeArchDel(verb, decoded, error); break;
    default: return failWith(error, "not a work verb");
  }
  if (ok) work = std::move(decoded);
  return ok;
}

bool decodeDataVerb(const Verb &verb, const unsigned char *&data, size_t &length, std::string &error) {
  // Byte 2 tells the header form, and with it where the data begins. The verb must hold at least
  // that whole header, or the length below would wrap around.
  size_t header = verb.bytes[2] == extendedFormCode ? extendedHeaderSize : shortHeaderSize;
  if (verb.code == verbData && header != shortHeaderSize) return failWith(error, "Data in the extended form");
  if (verb.code == verbExtendedData && header != extendedHeaderSize)
    return failWith(error, "ExtendedData in the short form");
  // data points into verb.bytes and nothing is copied, so it is valid only while the verb lives
  // unchanged. A verb with only a header gives length 0.
  data = verb.bytes.data() + header;
  length = verb.bytes.size() - header;
  return true;
}

std::string fromServerCodeSet(uint8_t codeSet, const Bytes &text) {
  std::string converted(text.begin(), text.end());
  // With any other code set the bytes pass through unchanged.
  if (codeSet != layouts::codeSetEbcdic) return converted;
  for (char &c : converted) {
    unsigned char byte = static_cast<unsigned char>(c);
    // The table is indexed through unsigned char, since a plain char from 0x80 up may be negative.
    // Bytes 0x18 and 0x19 stay as they are.
    if (byte != 0x18 && byte != 0x19) c = static_cast<char>(ebcdictoascii[byte]);
  }
  return converted;
}

// The counterpart of fromServerCodeSet. It leaves out the same two bytes, so 0x18 and 0x19 come
// through unchanged in both directions.
Bytes toServerCodeSet(uint8_t codeSet, const std::string &text) {
  Bytes converted(text.begin(), text.end());
  if (codeSet != layouts::codeSetEbcdic) return converted;
  for (unsigned char &byte : converted)
    if (byte != 0x18 && byte != 0x19) byte = asciitoebcdic[byte];
  return converted;
}

}  // namespace peer
