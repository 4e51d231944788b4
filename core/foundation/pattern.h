// Pattern compiler and matcher for include/exclude statements.
//
// mxCompile turns a pattern such as "/home/.../*.o" into a small byte
// program once; mxMatch runs the program against full path names.
// mxDisplayPattern turns a program back into text. Match handles the
// server's wire form, where 0x18 stands for any characters and 0x19 for
// one character.
#pragma once

#include <cstddef>
#include <cstdint>

// The special characters of one pattern style (four words).
struct mxSpecialChars {
  uint8_t oneCharacter;        // "?"
  uint8_t anyCharacters;       // "*"
  uint8_t directorySeparator;  // "/"
  uint8_t driveSeparator;      // 0: none
  uint8_t openClass;           // "["
  uint8_t range;               // "-"
  uint8_t closeClass;          // "]"
  uint8_t escape;              // backslash, inside a class
  uint8_t sequenceDot;         // "." of the directory-sequence operator
  uint8_t shareLead[2];        // lead characters of a network-share prefix
  uint8_t unused;
  int32_t anyDirectory;  // a pattern not beginning with the separator matches in any directory
};
static_assert(sizeof(mxSpecialChars) == 16, "the special characters are four words");

// The style of this platform.
enum { MX_STYLE_UNIX = 12 };

// Opcodes of a compiled program.
enum : uint8_t {
  MX_OP_END = 0x00,
  MX_OP_SEQUENCE = 0x04,
  MX_OP_ANY = 0x08,
  MX_OP_VOLUME = 0x10,
  MX_OP_ONE = 0x20,
  MX_OP_CLASS = 0x40,
  MX_OP_LITERAL = 0x80,
};

enum {
  MX_HEADER_SIZE = 4,        // two signed 16-bit words
  MX_CLASS_BITMAP_SIZE = 32, // one bit per byte value
  MX_NAME_SPACE_FOUR_DOTS = 7,  // the name-space mode whose sequence operator is "...."
};

// Fills chars for a style code; 109 for a code outside the table.
int mxSetSpecialChars(int style, mxSpecialChars *chars);

// Compiles pattern into program (bufferSize bytes); *usedSize gets the
// bytes used. 0, or 146 (buffer too small), 147 (pattern incomplete),
// 148 (sequence not followed by the separator), 149 (sequence not preceded
// by the separator), 176 (double-byte character inside a class).
int mxCompile(const char *pattern, unsigned char *program, size_t bufferSize, size_t *usedSize,
              mxSpecialChars chars, uint8_t nameSpaceMode);

// 1 when the whole name matches the program, else 0.
int mxMatch(const unsigned char *program, const char *name, mxSpecialChars chars);

// The program as text: 0; 146 when output is too small; 109 for an unknown opcode.
int mxDisplayPattern(const unsigned char *program, char *output, size_t outputSize);

// Wire-form match: 1 when the name matches the pattern, else 0.
int Match(const char *name, int nameLength, const char *pattern, int patternLength);
