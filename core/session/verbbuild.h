// Building a verb in the session's verb buffer: the fixed part cleared, the
// texts appended to the variable area behind it with their offset/length
// pairs written as each is finished, in the wire form each asks for. A text
// that would not fit marks the verb too long, and sendBuilt then sends
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dates.h"

struct Sess_o;

namespace verbbuild {

// How a text goes on the wire.
enum TextForm : uint8_t {
  TEXT_AS_IS = 0,
  TEXT_CONVERTED = 1,      // into the server's code set
  TEXT_PATTERN = 2,        // wildcards encoded
  TEXT_UPPER_CASED = 4,    // upper-cased first (node names of queries)
};

// A verb being built in the session's buffer: the fixed part is cleared,
// texts are appended to the variable area and their pairs written as each
// text is finished. A text that would not fit marks the verb too long.
struct VerbBuild {
  unsigned char *verb;
  uint32_t fixedSize;
  uint32_t areaLength;
  uint32_t capacity;
  uint32_t textStart;  // area offset of the text being appended
  uint8_t codeSet;
  bool tooLong;
};

void startVerb(VerbBuild *build, Sess_o *sess, uint8_t code, uint32_t fixedSize);
// The byte at offset of the variable area.
unsigned char *areaAt(VerbBuild *build, uint32_t offset);
void beginText(VerbBuild *build);
void appendBytes(VerbBuild *build, const void *bytes, size_t length);
void appendText(VerbBuild *build, const char *text);
// Writes the pair of the text appended since beginText and gives it its
// wire form.
void endText(VerbBuild *build, uint32_t pairOffset, uint8_t form);
void addText(VerbBuild *build, uint32_t pairOffset, const char *text, uint8_t form);
void addBytes(VerbBuild *build, uint32_t pairOffset, const unsigned char *bytes, uint32_t length);
// An owner pattern: NULL or empty gives the match-all character.
void addOwnerPattern(VerbBuild *build, uint32_t pairOffset, Sess_o *sess, const char *owner);
// A NULL date is written as minus infinity.
void putDate(VerbBuild *build, uint32_t offset, const nfDate *date);
// Sends the finished verb; a text that did not fit sends nothing (109).
int sendBuilt(Sess_o *sess, VerbBuild *build);

}  // namespace verbbuild
