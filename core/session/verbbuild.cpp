// Building a verb in the session's verb buffer.
#include "verbbuild.h"

#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "kvtypes.h"
#include "nls.h"
#include "options.h"
#include "session.h"
#include "verbheader.h"

namespace verbbuild {

namespace {

// A verb grows in place in the session's buffer: startVerb clears the fixed part, the add
// functions append to the area behind it and fill in pairs, and sendBuilt writes the total length
// and sends. The buffer belongs to the session, so one verb must be finished before another use of
// it begins. Errors are not returned on the way; tooLong stays set until sendBuilt reports it.
constexpr uint32_t SHORT_VERB_MAXIMUM = 0xFFFF;

}  // namespace

void startVerb(VerbBuild *build, Sess_o *sess, uint8_t code, uint32_t fixedSize) {
  build->verb = sess->sessGetBufferP(sess);
  build->fixedSize = fixedSize;
  build->areaLength = 0;
  uint32_t bufferSize = sessGetBufferSize(sess);
  // The length field has 16 bits, so a larger buffer is used only up to 65535 bytes. fixedSize
  // must be at least 4 and within this capacity, because the room left is computed by unsigned
  // subtraction.
  build->capacity = bufferSize < SHORT_VERB_MAXIMUM ? bufferSize : SHORT_VERB_MAXIMUM;
  build->textStart = 0;
  build->codeSet = sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET);
  build->tooLong = false;
  std::memset(build->verb, 0, fixedSize);
  build->verb[2] = code;
  build->verb[3] = verbheader::VERB_MARK;
}

unsigned char *areaAt(VerbBuild *build, uint32_t offset) { return build->verb + build->fixedSize + offset; }

void beginText(VerbBuild *build) { build->textStart = build->areaLength; }

void appendBytes(VerbBuild *build, const void *bytes, size_t length) {
  // Comparing with the room left avoids a sum that could overflow. With capacity 100, fixed part
  // 20 and area 50, 30 bytes fit and 31 do not. After one refusal even a short piece is dropped,
  // so no text goes out with a gap.
  if (build->tooLong || length > build->capacity - build->fixedSize - build->areaLength) {
    build->tooLong = true;
    return;
  }
  if (length > 0) std::memcpy(areaAt(build, build->areaLength), bytes, length);
  build->areaLength += static_cast<uint32_t>(length);
}

void appendText(VerbBuild *build, const char *text) {
  if (text != nullptr) appendBytes(build, text, std::strlen(text));
}

// Upper-cases the text just appended, in place.
static void upperCaseText(VerbBuild *build, char *text, uint32_t length) {
  // strUpper needs a terminated string, so the byte behind the text is borrowed and put back; a
  // text that exactly fills the buffer is therefore refused.
  if (build->fixedSize + build->areaLength >= build->capacity) {  // no room for the terminator
    build->tooLong = true;
    return;
  }
  char saved = text[length];
  text[length] = '\0';
  nls.str.strUpper(text);
  text[length] = saved;
}

// Writes the pair of the text appended since beginText and gives it its
// wire form.
void endText(VerbBuild *build, uint32_t pairOffset, uint8_t form) {
  if (build->tooLong) return;
  // The length is taken before the conversions and written after them, so each must keep it.
  // Offsets count from the start of the area: text from 12 to an area length of 20 gives the pair
  // 12, 8.
  uint32_t length = build->areaLength - build->textStart;
  char *text = reinterpret_cast<char *>(areaAt(build, build->textStart));
  if (form & TEXT_UPPER_CASED) upperCaseText(build, text, length);
  if (form & TEXT_PATTERN) EncodePattern(text, static_cast<int>(length));
  if (form & TEXT_CONVERTED) Cvt2ServerCS(build->codeSet, text, static_cast<int>(length));
  SetTwo(build->verb + pairOffset, static_cast<uint16_t>(build->textStart));
  SetTwo(build->verb + pairOffset + 2, static_cast<uint16_t>(length));
}

void addText(VerbBuild *build, uint32_t pairOffset, const char *text, uint8_t form) {
  beginText(build);
  appendText(build, text);
  endText(build, pairOffset, form);
}

void addBytes(VerbBuild *build, uint32_t pairOffset, const unsigned char *bytes, uint32_t length) {
  beginText(build);
  appendBytes(build, bytes, length);
  endText(build, pairOffset, TEXT_AS_IS);
}

// A pattern as sent: NULL or empty gives the match-all character.
void addOwnerPattern(VerbBuild *build, uint32_t pairOffset, Sess_o *sess, const char *owner) {
  char matchAll[2] = {'*', '\0'};
  clientOptions *options = sess->sessGetOptions(sess);
  if (options != nullptr && options->MatchAllChar != '\0') matchAll[0] = options->MatchAllChar;
  addText(build, pairOffset, owner != nullptr && owner[0] != '\0' ? owner : matchAll,
          TEXT_PATTERN | TEXT_CONVERTED);
}

void putDate(VerbBuild *build, uint32_t offset, const nfDate *date) {
  nfDate value;
  if (date != nullptr) value = *date;
  else dateSetMinusInfinite(&value);
  std::memcpy(build->verb + offset, &value, sizeof value);
}

// Sends the finished verb; a text that did not fit sends nothing.
int sendBuilt(Sess_o *sess, VerbBuild *build) {
  if (build->tooLong) return RC_BAD_PARAMETER;
  // The capacity limit keeps this sum within 16 bits, so the cast loses nothing.
  SetTwo(build->verb, static_cast<uint16_t>(build->fixedSize + build->areaLength));
  return sess->sessSendVerb(sess, build->verb);
}

}  // namespace verbbuild
