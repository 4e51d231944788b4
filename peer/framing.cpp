/*
 * Builds verbs with a short or extended header and cuts a received byte stream back into whole
 * verbs. VerbReader keeps unread bytes in one buffer between start_ and end_. Bytes enter through
 * feed, or through space, a receive into that room, and then received. Each call of next takes out
 * at most one verb, so a caller repeats it until the status is no longer verb. The first framing
 * error is final for the reader.
 */
#include "framing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bigendian.h"

namespace peer {

Bytes buildShortVerb(unsigned char code, const Bytes &body) {
  Bytes verb(shortHeaderSize + body.size());
  std::copy(body.begin(), body.end(), verb.begin() + shortHeaderSize);
  putShortHeader(code, verb);
  return verb;
}

// Both checks come before the first write, so verb is unchanged when one throws. The caller must
// have left four bytes free in front of the body, since they are overwritten; a shorter verb is
// grown to four.
void putShortHeader(unsigned char code, Bytes &verb) {
  if (code == extendedFormCode)
    throw std::invalid_argument("code 8 announces the extended header");
  if (verb.size() > shortVerbMaximum)
    throw std::length_error("verb too long for the short header");
  if (verb.size() < shortHeaderSize) verb.resize(shortHeaderSize);
  SetTwo(verb.data(), static_cast<uint16_t>(verb.size()));
  verb[2] = code;
  verb[3] = verbMark;
}

Bytes buildExtendedVerb(uint32_t code, const Bytes &body) {
  // The limit is lowered by the header size instead of adding the header to the body size, so the
  // sum cannot wrap where size_t has 32 bits.
  if (body.size() > UINT32_MAX - extendedHeaderSize)
    throw std::length_error("verb too long for the extended header");
  Bytes verb(extendedHeaderSize + body.size());
  SetTwo(verb.data(), 0);
  verb[2] = extendedFormCode;
  verb[3] = verbMark;
  SetFour(verb.data() + 4, code);
  SetFour(verb.data() + 8, static_cast<uint32_t>(verb.size()));
  std::copy(body.begin(), body.end(), verb.begin() + extendedHeaderSize);
  return verb;
}

// The mark is not checked. An extended header cut off before its byte 8 yields 8, the form code,
// and not the real code.
uint32_t headerCode(const Bytes &bytes) {
  if (bytes.size() < 3) return 0;
  if (bytes[2] == extendedFormCode && bytes.size() >= 8) return GetFour(bytes.data() + 4);
  return bytes[2];
}

VerbReader::VerbReader(size_t maximumVerbLength) : maximumVerbLength_(maximumVerbLength) {}

void VerbReader::feed(const unsigned char *data, size_t length) {
  if (!error_.empty() || length == 0) return;
  std::memcpy(space(length), data, length);
  received(length);
}

// Received bytes stay where they landed until their verb is yielded; only
// an unfinished verb is moved to the front, and only when the room behind
// it runs short, so each byte moves at most once.
unsigned char *VerbReader::space(size_t wanted) {
  // With nothing unread the buffer restarts at the front, which wins back the room without moving
  // a byte.
  if (start_ == end_) start_ = end_ = 0;
  if (pending_.size() - end_ < wanted && start_ > 0) {
    std::memmove(pending_.data(), pending_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // Growing at least to double keeps repeated small receives from resizing each time. With 100
  // bytes of storage, end_ at 90 and 20 wanted, the new size is 200, not 110.
  if (pending_.size() - end_ < wanted) pending_.resize(std::max(end_ + wanted, 2 * pending_.size()));
  return pending_.data() + end_;
}

void VerbReader::received(size_t count) {
  if (!error_.empty()) return;
  // count must be what the receive really wrote. The limit only keeps end_ inside the storage.
  end_ += std::min(count, pending_.size() - end_);
}

// reason must not be empty, because a non-empty error_ is what marks the reader as failed.
FrameStatus VerbReader::fail(const std::string &reason) {
  error_ = reason;
  start_ = end_ = 0;
  return FrameStatus::error;
}

// Reads the announced length without checking the mark or the maximum, so call next first and use
// this after it returned incomplete. A header announcing 100 bytes with 40 buffered gives 60.
size_t VerbReader::missing() const {
  if (!error_.empty()) return 1;
  const unsigned char *header = pending_.data() + start_;
  size_t available = buffered();
  if (available < shortHeaderSize) return 1;
  size_t length = GetTwo(header);
  if (header[2] == extendedFormCode) {
    if (available < extendedHeaderSize) return extendedHeaderSize - available;
    length = GetFour(header + 8);
  }
  return length > available ? length - available : 1;
}

FrameStatus VerbReader::next(Verb &verb) {
  if (!error_.empty()) return FrameStatus::error;
  const unsigned char *header = pending_.data() + start_;
  size_t available = buffered();
  if (available < shortHeaderSize) return FrameStatus::incomplete;
  if (header[3] != verbMark) return fail("bad verb mark");

  uint32_t code = header[2];
  size_t headerSize = shortHeaderSize;
  size_t length = GetTwo(header);
  if (code == extendedFormCode) {
    if (available < extendedHeaderSize) return FrameStatus::incomplete;
    headerSize = extendedHeaderSize;
    code = GetFour(header + 4);
    length = GetFour(header + 8);
  }
  // A length of 0 would leave start_ in place, and next would yield the same empty verb forever.
  if (length < headerSize) return fail("verb length below its header size");
  // Tested before waiting for the body, so an excessive length fails at the header instead of
  // making the buffer grow towards it.
  if (length > maximumVerbLength_) return fail("verb length above the maximum");
  if (available < length) return FrameStatus::incomplete;

  verb.code = code;
  // The bytes are copied out, so the verb stays valid when space later moves or resizes the
  // buffer.
  verb.bytes.assign(header, header + length);
  start_ += length;
  return FrameStatus::verb;
}

}  // namespace peer
