/*
 * Builds the sign-on and transaction verbs to be sent and takes received ones apart. Encoders with
 * texts fill a VerbBuilder, whose fixed part is written by offset while texts collect behind it;
 * those with only a few fixed bytes go through buildShortVerb. Decoders check the length first,
 * then read single bytes and numbers by offset and texts through readText, which holds the bounds
 * check for each pair. Offsets count from the start of the verb, header included.
 */
#include "verbs.h"

#include <ctime>

#include "bigendian.h"
#include "layouts.h"

namespace peer {

// Reads the pair at pairOffset of a verb whose variable area starts at
// areaStart; false when the text does not lie inside the verb.
bool readText(const Bytes &verb, size_t pairOffset, size_t areaStart, Bytes &text) {
  // Refuses a pair that would reach into the variable area before any of its bytes is read. The
  // size check also keeps the subtraction below from wrapping around.
  if (verb.size() < areaStart || pairOffset + 4 > areaStart) return false;
  size_t offset = GetTwo(verb.data() + pairOffset);
  size_t length = GetTwo(verb.data() + pairOffset + 2);
  // Both values come from 16 bits, so the sum cannot overflow. With areaStart 12 and a verb of 20
  // bytes the area holds 8: offset 3 with length 5 fits, length 6 does not. The pair 0, 0 passes
  // and gives an empty text.
  if (offset + length > verb.size() - areaStart) return false;
  text.assign(verb.begin() + static_cast<long>(areaStart + offset),
              verb.begin() + static_cast<long>(areaStart + offset + length));
  return true;
}

bool readText(const Bytes &verb, size_t pairOffset, size_t areaStart, std::string &text) {
  Bytes bytes;
  if (!readText(verb, pairOffset, areaStart, bytes)) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// The constant false lets a decoder set the reason and leave in one return statement.
bool failWith(std::string &error, const std::string &reason) {
  error = reason;
  return false;
}

bool fixedPartPresent(const Bytes &verb, size_t size, const char *name, std::string &error) {
  // The length comes first because the next check reads byte 2; callers may index up to size - 1
  // once this returns true.
  if (verb.size() < size) return failWith(error, std::string(name) + " shorter than its fixed part");
  if (verb[2] == extendedFormCode) return failWith(error, std::string(name) + " in the extended form");
  return true;
}

void setFunction(FunctionMap &map, unsigned bit) {
  map[(bit / 8) % map.size()] |= static_cast<unsigned char>(0x80u >> (bit % 8));
}

bool hasFunction(const FunctionMap &map, unsigned bit) {
  // Bits from 128 on lie outside the 16 bytes and are answered with false before the map is read.
  return bit / 8 < map.size() && (map[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

FunctionMap defaultFunctionMap() {
  FunctionMap map{};
  // Bits 5 and 6 make byte 0 0x06 (0x04 | 0x02); bits 9 and 12 make byte 1 0x48 (0x40 | 0x08).
  for (unsigned bit : {5u, 6u, 9u, 12u}) setFunction(map, bit);
  return map;
}

WireDate wireDate(int64_t when) {
  time_t seconds = static_cast<time_t>(when);
  struct tm local {};
  localtime_r(&seconds, &local);
  WireDate date{};
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The year goes high byte
  // first: 2026 is 07 EA.
  SetTwo(date.data(), static_cast<uint16_t>(local.tm_year + 1900));
  date[2] = static_cast<unsigned char>(local.tm_mon + 1);
  date[3] = static_cast<unsigned char>(local.tm_mday);
  date[4] = static_cast<unsigned char>(local.tm_hour);
  date[5] = static_cast<unsigned char>(local.tm_min);
  date[6] = static_cast<unsigned char>(local.tm_sec);
  return date;
}

Bytes encodeIdentifyResp(const ServerIdentity &identity, const WireDate &date) {
  // 45 is where the 16-byte function map at 29 ends. Adding a text can move the builder's buffer,
  // so at() is called anew for each field instead of keeping a pointer.
  VerbBuilder verb(verbIdentifyResp, 45);
  *verb.at(4) = identity.serverByte;
  *verb.at(5) = identity.codeSet;
  std::copy(date.begin(), date.end(), verb.at(6));
  // The order of the addText calls sets the order in the area. With the default identity the name
  // gets the pair 0, 7 and the platform the pair 7, 5.
  verb.addText(13, identity.name);
  verb.addText(17, identity.platform);
  SetTwo(verb.at(21), identity.version);
  SetTwo(verb.at(23), identity.release);
  SetTwo(verb.at(25), identity.level);
  SetTwo(verb.at(27), identity.sublevel);
  std::copy(identity.functionMap.begin(), identity.functionMap.end(), verb.at(29));
  return verb.finish();
}

Bytes encodeSignOnResp(const SignOnSettings &settings, uint8_t result, bool registrationOpen,
                       bool authentication) {
  VerbBuilder verb(verbSignOnResp, 18);
  // Cuts a longer text to its first 16 characters; a shorter one goes out unpadded with its own
  // length.
  verb.addText(4, settings.text.substr(0, 16));
  *verb.at(8) = result;
  *verb.at(9) = registrationOpen ? layouts::registrationOpen : layouts::registrationClosed;
  *verb.at(10) = settings.compression;
  *verb.at(11) = settings.setting11;
  *verb.at(12) = settings.archiveDelete;
  *verb.at(13) = settings.backupDelete;
  *verb.at(14) = settings.setting15;
  *verb.at(15) = authentication ? 1 : 0;
  SetTwo(verb.at(16), settings.maximumTransactionObjects);
  return verb.finish();
}

Bytes encodeSignOnEResp(uint8_t result, const Bytes &eventVector, uint32_t timeoutSeconds) {
  // The builder starts zero-filled, so bytes 13 to 28, which nothing here sets, are sent as zeros.
  VerbBuilder verb(verbSignOnEResp, 29);
  *verb.at(4) = result;
  verb.addText(5, eventVector);
  SetFour(verb.at(9), timeoutSeconds);
  return verb.finish();
}

Bytes encodeSignOnAuth(const Bytes &data) {
  VerbBuilder verb(verbSignOnAuth, 8);
  verb.addText(4, data);
  return verb.finish();
}

Bytes encodeAuthResult(const WireDate &date, uint8_t result) {
  // The body is 8 bytes: the 7 of the date, then the result.
  Bytes body(date.begin(), date.end());
  body.push_back(result);
  return buildShortVerb(verbAuthResult, body);
}

Bytes encodeEndTxn(uint8_t vote, uint8_t reason) { return buildShortVerb(verbEndTxn, {vote, reason}); }

Bytes encodeConfirmResp(uint8_t answer) { return buildShortVerb(verbConfirmResp, {answer}); }

bool decodeSignOn(const Bytes &verb, SignOnRequest &request, std::string &error) {
  // The client map fills bytes 26 to 41, so the variable area starts at 42.
  constexpr size_t area = 42;
  if (!fixedPartPresent(verb, area, "SignOn", error)) return false;
  // Decoded into a local first, so request stays as it was when one of the texts is refused.
  SignOnRequest decoded;
  decoded.letter = static_cast<char>(verb[4]);
  decoded.sessionKind = verb[9];
  decoded.signOnKind = verb[10];
  decoded.adminByte = verb[19];
  std::copy(verb.begin() + 26, verb.begin() + 42, decoded.clientMap.begin());
  if (!readText(verb, 5, area, decoded.platform) || !readText(verb, 11, area, decoded.node) ||
      !readText(verb, 15, area, decoded.owner) || !readText(verb, 20, area, decoded.language))
    return failWith(error, "SignOn text outside the verb");
  request = decoded;
  return true;
}

bool decodeSignOnAuth(const Bytes &verb, Bytes &data, std::string &error) {
  if (!fixedPartPresent(verb, 8, "SignOnAuth", error)) return false;
  // The single pair fills bytes 4 to 7, right up to the area at 8. data is written only when the
  // pair is accepted.
  if (!readText(verb, 4, 8, data)) return failWith(error, "SignOnAuth data outside the verb");
  return true;
}

bool decodeVerUpd(const Bytes &verb, PasswordChangeRequest &request, std::string &error) {
  if (!fixedPartPresent(verb, 12, "VerUpd", error)) return false;
  // The texts go straight into request, so the old password may already be replaced when the new
  // one is refused; the caller may use request only after true.
  if (!readText(verb, 4, 12, request.oldPassword) || !readText(verb, 8, 12, request.newPassword))
    return failWith(error, "VerUpd password outside the verb");
  return true;
}

bool decodeOpenReg(const Bytes &verb, RegistrationRequest &request, std::string &error) {
  if (!fixedPartPresent(verb, 12, "OpenReg", error)) return false;
  if (!readText(verb, 4, 12, request.password) || !readText(verb, 8, 12, request.contact))
    return failWith(error, "OpenReg text outside the verb");
  return true;
}

bool decodeBeginTxnEnhanced(const Bytes &verb, uint32_t &first, uint32_t &second, std::string &error) {
  // The length must match exactly, which also covers the reads up to byte 11 below.
  if (verb.size() != 20) return failWith(error, "BeginTxnEnhanced is not 20 bytes long");
  first = GetFour(verb.data() + 4);
  second = GetFour(verb.data() + 8);
  return true;
}

bool decodeVote(const Bytes &verb, uint8_t &vote, uint8_t &reason, std::string &error) {
  // Six bytes are the short header and the two single-byte fields at 4 and 5, as encodeEndTxn lays
  // them out.
  if (verb.size() != 6) return failWith(error, "a vote verb is not 6 bytes long");
  vote = verb[4];
  reason = verb[5];
  return true;
}

bool decodeHeaderOnly(const Bytes &verb, std::string &error) {
  if (verb.size() != shortHeaderSize) return failWith(error, "a header-only verb carries a body");
  return true;
}

}  // namespace peer

namespace peer {


}  // namespace peer
