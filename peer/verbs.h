// The stand-in's own encoders of the verbs it sends and decoders of the verbs
// it receives for sign-on and transactions, written from the verb layouts.
//
// Texts travel in a variable area behind each verb's fixed part, addressed
// by 16-bit big-endian (offset, length) pairs whose offset counts from the
// start of that area. The stand-in's code set is ASCII, so texts pass as
// they are.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bigendian.h"
#include "framing.h"

namespace peer {

using FunctionMap = std::array<unsigned char, 16>;
using WireDate = std::array<unsigned char, 7>;  // 16-bit year, month, day, hour, minute, second

// Bit n of a function map lies in byte n/8 under the mask 0x80 >> (n % 8).
void setFunction(FunctionMap &map, unsigned bit);
bool hasFunction(const FunctionMap &map, unsigned bit);

// Large buffers (5), the later protocol level (6), policy queries (9) and
// file-space handling (12): the functions of the server the client expects.
FunctionMap defaultFunctionMap();

// The local date and time of when (seconds since the epoch) in wire form.
WireDate wireDate(int64_t when);

// ---- building and reading verbs ---------------------------------------

// A fixed part of the given size (header included) behind which texts are
// appended to the variable area; pairs are written as texts are added.
class VerbBuilder {
 public:
  VerbBuilder(unsigned char code, size_t fixedSize) : code_(code), bytes_(fixedSize, 0) {}

  unsigned char *at(size_t offset) { return bytes_.data() + offset; }

  void addText(size_t pairOffset, const Bytes &text) {
    SetTwo(at(pairOffset), static_cast<uint16_t>(bytes_.size() - fixedSize()));
    SetTwo(at(pairOffset + 2), static_cast<uint16_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    area_ += text.size();
  }
  void addText(size_t pairOffset, const std::string &text) {
    SetTwo(at(pairOffset), static_cast<uint16_t>(bytes_.size() - fixedSize()));
    SetTwo(at(pairOffset + 2), static_cast<uint16_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    area_ += text.size();
  }

  // The verb with its short header (as buildShortVerb makes it).
  Bytes finish() const {
    Bytes verb = bytes_;
    putShortHeader(code_, verb);
    return verb;
  }

 private:
  size_t fixedSize() const { return bytes_.size() - area_; }

  unsigned char code_;
  Bytes bytes_;
  size_t area_ = 0;
};

// Reads the pair at pairOffset of a verb whose variable area starts at
// areaStart; false when the text does not lie inside the verb.
bool readText(const Bytes &verb, size_t pairOffset, size_t areaStart, Bytes &text);
bool readText(const Bytes &verb, size_t pairOffset, size_t areaStart, std::string &text);
bool failWith(std::string &error, const std::string &reason);
// The fixed part is present, in the short header form (the verbs read here
// all use it).
bool fixedPartPresent(const Bytes &verb, size_t size, const char *name, std::string &error);

// ---- what the stand-in sends ------------------------------------------

struct ServerIdentity {
  uint8_t serverByte = 0;
  std::string name = "KVOPEER";
  std::string platform = "Linux";
  uint16_t version = 3;
  uint16_t release = 1;
  uint16_t level = 0;
  uint16_t sublevel = 0;
  FunctionMap functionMap = defaultFunctionMap();
  uint8_t codeSet = 21;  // sent in IdentifyResp; 22 makes the stand-in speak EBCDIC
};

struct SignOnSettings {
  std::string text = "STANDARD";  // up to 16 characters
  uint8_t compression = 3;         // 1 on, 2 off, 3 client decides
  uint8_t setting11 = 3;
  uint8_t archiveDelete = 1;
  uint8_t backupDelete = 1;
  uint8_t setting15 = 2;
  uint16_t maximumTransactionObjects = 256;
};

Bytes encodeIdentifyResp(const ServerIdentity &identity, const WireDate &date);
Bytes encodeSignOnResp(const SignOnSettings &settings, uint8_t result, bool registrationOpen,
                       bool authentication);
Bytes encodeSignOnEResp(uint8_t result, const Bytes &eventVector, uint32_t timeoutSeconds);
Bytes encodeSignOnAuth(const Bytes &data);
Bytes encodeAuthResult(const WireDate &date, uint8_t result);
Bytes encodeEndTxn(uint8_t vote, uint8_t reason);
Bytes encodeConfirmResp(uint8_t answer);

// ---- what the stand-in receives ---------------------------------------
// Each decoder checks the verb's length and that every pair lies inside the
// verb; on failure it returns false and says why in error.

struct SignOnRequest {
  char letter = 0;  // 'g' administrator, 'f' node
  std::string platform;
  uint8_t sessionKind = 0;
  uint8_t signOnKind = 0;
  std::string node;
  std::string owner;
  uint8_t adminByte = 0;
  std::string language;
  FunctionMap clientMap{};
};

struct PasswordChangeRequest {
  Bytes oldPassword;  // as sent: ciphertext in an encrypted session
  Bytes newPassword;
};

struct RegistrationRequest {
  Bytes password;
  std::string contact;
};

bool decodeSignOn(const Bytes &verb, SignOnRequest &request, std::string &error);
bool decodeSignOnAuth(const Bytes &verb, Bytes &data, std::string &error);
bool decodeVerUpd(const Bytes &verb, PasswordChangeRequest &request, std::string &error);
bool decodeOpenReg(const Bytes &verb, RegistrationRequest &request, std::string &error);
bool decodeBeginTxnEnhanced(const Bytes &verb, uint32_t &first, uint32_t &second, std::string &error);
// EndTxn and EndTxnResp share their layout.
bool decodeVote(const Bytes &verb, uint8_t &vote, uint8_t &reason, std::string &error);
// A verb that is the header only (Identify, BeginTxn, Confirm, ...).
bool decodeHeaderOnly(const Bytes &verb, std::string &error);

// Pieces of the decoders. readText reads the pair at pairOffset of a verb
// whose variable area starts at areaStart: false when the text does not lie
// inside the verb. fixedPartPresent: false (with the reason in error) for a
// verb shorter than size or in the extended form. failWith sets error and
// returns false.
bool readText(const Bytes &verb, size_t pairOffset, size_t areaStart, Bytes &text);
bool readText(const Bytes &verb, size_t pairOffset, size_t areaStart, std::string &text);
bool fixedPartPresent(const Bytes &verb, size_t size, const char *name, std::string &error);
bool failWith(std::string &error, const std::string &reason);

}  // namespace peer
