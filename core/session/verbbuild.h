// Building a verb with texts in the session's verb buffer: the fixed part
// is cleared, texts are appended to the variable area behind it and each
// text's (offset, length) pair is written as the text is finished. A text
// that would not fit marks the verb too long, and nothing is sent.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sess_o;

namespace verbbuild {

// How a text goes on the wire.
enum TextForm : uint8_t {
  TEXT_AS_IS = 0,
  TEXT_CONVERTED = 1,      // into the server's code set
  TEXT_PATTERN = 2,        // wildcards encoded
  TEXT_UPPER_CASED = 4,    // upper-cased first (node names of queries)
};

struct VerbBuild {
  unsigned char *verb;
  uint32_t fixedSize;
  uint32_t areaLength;
  uint32_t capacity;
  uint32_t textStart;  // area offset of the text being appended
  uint8_t codeSet;
  bool tooLong;
};

// Clears the fixed part and writes the code and the mark.
void startVerb(VerbBuild *build, Sess_o *sess, uint8_t code, uint32_t fixedSize);
void beginText(VerbBuild *build);
void appendBytes(VerbBuild *build, const void *bytes, size_t length);
void appendText(VerbBuild *build, const char *text);
// Writes the pair of the text appended since beginText and gives the text
// its wire form.
void endText(VerbBuild *build, uint32_t pairOffset, uint8_t form);
// A whole text (NULL: empty) or byte field and its pair.
void addText(VerbBuild *build, uint32_t pairOffset, const char *text, uint8_t form);
void addBytes(VerbBuild *build, uint32_t pairOffset, const unsigned char *bytes, uint32_t length);
// Writes the length and sends the verb: the send's result, or 109 without
// sending when a text did not fit.
int sendBuilt(Sess_o *sess, VerbBuild *build);

}  // namespace verbbuild
