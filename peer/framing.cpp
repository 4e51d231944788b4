#include "framing.h"

#include <stdexcept>

#include "bigendian.h"

namespace peer {

Bytes buildShortVerb(unsigned char code, const Bytes &body) {
  Bytes verb(shortHeaderSize + body.size());
  std::copy(body.begin(), body.end(), verb.begin() + shortHeaderSize);
  putShortHeader(code, verb);
  return verb;
}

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

uint32_t headerCode(const Bytes &bytes) {
  if (bytes.size() < 3) return 0;
  if (bytes[2] == extendedFormCode && bytes.size() >= 8) return GetFour(bytes.data() + 4);
  return bytes[2];
}

VerbReader::VerbReader(size_t maximumVerbLength) : maximumVerbLength_(maximumVerbLength) {}

void VerbReader::feed(const unsigned char *data, size_t length) {
  if (!error_.empty()) return;
  pending_.insert(pending_.end(), data, data + length);
}

FrameStatus VerbReader::fail(const std::string &reason) {
  error_ = reason;
  pending_.clear();
  start_ = 0;
  return FrameStatus::error;
}

void VerbReader::discardConsumed() {
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
  start_ = 0;
}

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
  if (length < headerSize) return fail("verb length below its header size");
  if (length > maximumVerbLength_) return fail("verb length above the maximum");
  if (available < length) return FrameStatus::incomplete;

  verb.code = code;
  verb.bytes.assign(header, header + length);
  start_ += length;
  // Keep the buffer from growing with every verb of a long session.
  if (start_ == pending_.size() || start_ > 65536) discardConsumed();
  return FrameStatus::verb;
}

}  // namespace peer
