// Verb framing for the storage server stand-in.
//
// A verb starts with one of two headers:
//   short form, 4 bytes:     16-bit big-endian total length, code, mark 0xA5
//   extended form, 12 bytes: 0, 0, code 8, mark 0xA5, 32-bit big-endian code,
//                            32-bit big-endian total length
// The total length always counts the header. The reader below takes bytes as
// they arrive from the socket, in bursts split anywhere or several verbs
// joined, and yields whole verbs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peer {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char verbMark = 0xA5;
constexpr unsigned char extendedFormCode = 8;
constexpr size_t shortHeaderSize = 4;
constexpr size_t extendedHeaderSize = 12;
constexpr size_t shortVerbMaximum = 0xFFFF;

// Verb codes the stand-in handles so far.
constexpr uint32_t verbConfirm = 9;
constexpr uint32_t verbConfirmResp = 10;
constexpr uint32_t verbAuthResult = 17;
constexpr uint32_t verbBeginTxn = 18;
constexpr uint32_t verbEndTxn = 19;
constexpr uint32_t verbSignOff = 20;
constexpr uint32_t verbSignOnAuth = 22;
constexpr uint32_t verbPing = 24;
constexpr uint32_t verbSignOn = 26;
constexpr uint32_t verbSignOnEnhanced = 27;
constexpr uint32_t verbSignOnResp = 28;
constexpr uint32_t verbIdentify = 29;
constexpr uint32_t verbIdentifyResp = 30;
constexpr uint32_t verbSignOnEResp = 31;
constexpr uint32_t verbObjRtrv = 72;
constexpr uint32_t verbEndTxnResp = 84;
constexpr uint32_t verbConfirmRespNum = 86;
constexpr uint32_t verbMediaMountResp = 88;
constexpr uint32_t verbBeginTxnEnhanced = 196;
constexpr uint32_t verbVerUpd = 218;
constexpr uint32_t verbOpenReg = 221;
constexpr uint32_t verbExtendedData = 256;

// The largest verb a reader accepts unless told otherwise.
constexpr size_t defaultMaximumVerbLength = 1 << 20;

// One whole verb: its code (from the extended header when byte 2 is 8) and
// all its bytes, header included.
struct Verb {
  uint32_t code = 0;
  Bytes bytes;
};

// A short verb of the given code with body behind the header. Throws
// std::invalid_argument for code 8 (it would announce the extended form) and
// std::length_error when the verb would not fit its 16-bit length.
Bytes buildShortVerb(unsigned char code, const Bytes &body = {});
// The same header written over the first four bytes of verb (the body
// behind them), with the same checks.
void putShortHeader(unsigned char code, Bytes &verb);

// An extended verb of the given code with body behind the 12-byte header.
// Throws std::length_error when the verb would not fit its 32-bit length.
Bytes buildExtendedVerb(uint32_t code, const Bytes &body = {});

// The code a verb's header announces, as far as the bytes present show it:
// the 32-bit code of an extended header, else byte 2 (0 for fewer bytes).
uint32_t headerCode(const Bytes &bytes);

enum class FrameStatus {
  incomplete,  // more bytes are needed
  verb,        // a whole verb was taken out
  error,       // the stream is not a verb stream; nothing more is yielded
};

class VerbReader {
 public:
  explicit VerbReader(size_t maximumVerbLength = defaultMaximumVerbLength);

  // Appends bytes received from the peer.
  void feed(const unsigned char *data, size_t length);
  void feed(const Bytes &bytes) { feed(bytes.data(), bytes.size()); }
  // Room for a receive straight into the reader: at least wanted bytes
  // behind those buffered, valid until the next call on the reader.
  // received() then takes the count the receive put there.
  unsigned char *space(size_t wanted);
  void received(size_t count);

  // Takes the next whole verb out when one is buffered. After an error the
  // reader keeps answering error; error() says what was wrong.
  FrameStatus next(Verb &verb);

  const std::string &error() const { return error_; }
  // Bytes received but not yet part of a yielded verb.
  size_t buffered() const { return end_ - start_; }
  // Bytes still to come before next() can yield the verb being received
  // (at least 1: with no header yet, or after an error, any byte counts).
  size_t missing() const;

 private:
  FrameStatus fail(const std::string &reason);

  size_t maximumVerbLength_;
  // Storage for received bytes; [start_, end_) are not yet yielded.
  Bytes pending_;
  size_t start_ = 0;
  size_t end_ = 0;
  std::string error_;
};

}  // namespace peer
