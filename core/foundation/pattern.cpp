// Pattern compiler and matcher for include/exclude statements.
#include "pattern.h"

#include <cstring>

#include "kvtypes.h"
#include "mem.h"
#include "nls.h"
#include "trace.h"

namespace {

// ---- Special characters ------------------------------------------------------------

struct styleRow {
  // Up to three style codes share a row. The row with three has no closing 0, which works because
  // findStyle walks the array by its size.
  int codes[3];  // 0 ends the list
  uint8_t oneCharacter, anyCharacters, directorySeparator, driveSeparator, sequenceDot;
  int32_t anyDirectory;
};

// The columns follow the members of styleRow: code 12 (MX_STYLE_UNIX) gives "?", "*", "/", no
// drive separator, "." as sequence dot and anyDirectory 1. Codes 11 and 21 have sequenceDot 0, so
// their patterns have no directory-sequence operator.
const styleRow styleRows[] = {
    {{11, 21, 0}, '%', '*', 0, 0, 0, 0},         {{12, 0, 0}, '?', '*', '/', 0, '.', 1},
    {{13, 14, 22}, '?', '*', '\\', ':', '.', 1}, {{18, 0, 0}, '?', '*', ':', 0, '.', 0},
    {{20, 0, 0}, '?', '*', '/', ':', '.', 1},    {{23, 0, 0}, '?', '*', '/', 0, '.', 0},
};

// The result points into the static table and is null for an unknown code. Zero entries are
// skipped, so style 0 does not match a row's padding.
const styleRow *findStyle(int style) {
  for (const styleRow &row : styleRows)
    for (int code : row.codes)
      if (code != 0 && code == style) return &row;
  return nullptr;
}

// ---- Compiling ---------------------------------------------------------------------------

enum compileState { stateNormal, stateLiteral, stateClassFirst, stateClass, stateAfterSequence };

// Progress of one mxCompile call. Bytes are appended at used, while literalLengthAt and classAt
// are offsets back to bytes already written that are still being updated; they are meaningful
// while a literal run or a class is open.
struct compiler {
  unsigned char *program;
  size_t size;
  size_t used;
  size_t literalLengthAt;  // where the current literal run keeps its length
  size_t classAt;          // where the open class keeps its bitmap
  int previousMember;      // last member of the open class
  // Grows by one for a literal byte, a class and a "?"; a sequence with a separator in front takes
  // one off again. mxMatch rejects shorter names without running the program.
  int16_t minimumLength;   // header word 0
  // Counts the "*" and directory-sequence opcodes; mxMatch sizes its backtracking stack by it.
  int16_t variableCount;   // header word 1
  compileState state;
  const mxSpecialChars *chars;
};

int emitByte(compiler *c, unsigned char byte) {
  if (c->used + 1 > c->size) return RC_PATTERN_BUFFER_TOO_SMALL;
  c->program[c->used++] = byte;
  return RC_OK;
}

int emitOpcode(compiler *c, unsigned char opcode) {
  // Leaving stateLiteral closes the open run: the next literal byte starts a new run behind this
  // opcode instead of raising the length of the run before it.
  c->state = stateNormal;
  return emitByte(c, opcode);
}

// Appends one byte to the current literal run, starting a run when needed.
int emitLiteralByte(compiler *c, unsigned char byte) {
  if (c->state != stateLiteral) {
    // Room for the head of the run, an opcode and a 16-bit length; emitByte checks the room for
    // the byte itself.
    if (c->used + 3 > c->size) return RC_PATTERN_BUFFER_TOO_SMALL;
    c->program[c->used] = MX_OP_LITERAL;
    c->literalLengthAt = c->used + 1;
    uint16_t zero = 0;
    std::memcpy(c->program + c->literalLengthAt, &zero, sizeof zero);
    c->used += 3;
    c->state = stateLiteral;
  }
  int rc = emitByte(c, byte);
  if (rc != RC_OK) return rc;
  uint16_t length;
  // The length may lie at an odd address in the program, so it is copied with memcpy, in the
  // machine's byte order. literalLength reads it the same way.
  std::memcpy(&length, c->program + c->literalLengthAt, sizeof length);
  ++length;
  std::memcpy(c->program + c->literalLengthAt, &length, sizeof length);
  ++c->minimumLength;
  return RC_OK;
}

int emitClassOpen(compiler *c) {
  if (c->used + 1 + MX_CLASS_BITMAP_SIZE > c->size) return RC_PATTERN_BUFFER_TOO_SMALL;
  c->program[c->used] = MX_OP_CLASS;
  c->classAt = c->used + 1;
  std::memset(c->program + c->classAt, 0, MX_CLASS_BITMAP_SIZE);
  c->used += 1 + MX_CLASS_BITMAP_SIZE;
  ++c->minimumLength;
  // The first member is taken literally even when it is the range or closing character, so "[]a]"
  // holds "]" and "a".
  c->state = stateClassFirst;
  return RC_OK;
}

void setClassBit(compiler *c, unsigned char byte, bool on) {
  // One bit per byte value: "a" is 97 and sits in bitmap byte 12, bit 1. inClass reads the same
  // layout.
  unsigned char *bitmap = c->program + c->classAt;
  if (on)
    bitmap[byte / 8] |= static_cast<unsigned char>(1u << (byte % 8));
  else
    bitmap[byte / 8] &= static_cast<unsigned char>(~(1u << (byte % 8)));
}

// The directory-sequence operator at p: its length in characters, 0 when
// p does not start one.
size_t sequenceOperatorAt(const char *p, const mxSpecialChars *chars, uint8_t nameSpaceMode) {
  unsigned char dot = chars->sequenceDot;
  if (dot == 0) return 0;
  size_t wanted = nameSpaceMode == MX_NAME_SPACE_FOUR_DOTS ? 4 : 3;
  // The comparison ends at the first byte that differs, so a terminator stops it and nothing
  // behind the pattern is read. With three dots wanted, "...." is an operator followed by a stray
  // ".", which compileCharacter rejects.
  for (size_t i = 0; i < wanted; ++i)
    if (static_cast<unsigned char>(p[i]) != dot) return 0;
  return wanted;
}

// A directory sequence: the delimiter in front, opcode 0x04.
int compileSequence(compiler *c, bool atStart) {
  // Where anyDirectory is 0, a sequence may open the pattern without a separator. Otherwise the
  // byte written last must be a separator in an open literal run. In an anyDirectory style a
  // pattern starting with ".../" passes because the prefix has already written "/".
  if (c->chars->anyDirectory || !atStart) {
    if (c->used <= MX_HEADER_SIZE || c->state != stateLiteral ||
        c->program[c->used - 1] != c->chars->directorySeparator)
      return RC_PATTERN_NO_SEPARATOR_BEFORE;
    // The separators on both sides of the sequence may be the same byte of the name, because
    // pushElement steps back onto the front one. For "/a/.../b" the minimum is 3 - 1 + 2 = 4, the
    // length of "/a/b".
    --c->minimumLength;
  }
  int rc = emitOpcode(c, MX_OP_SEQUENCE);
  if (rc != RC_OK) return rc;
  ++c->variableCount;
  // Has to follow emitOpcode, which resets the state to stateNormal.
  c->state = stateAfterSequence;
  return RC_OK;
}

// One class character at *p (advanced past what it uses).
int compileClassCharacter(compiler *c, const char **p) {
  const mxSpecialChars *chars = c->chars;
  // The bitmap is indexed by single byte values, so a multi-byte character has no place in it.
  if (nls.str.charSize(*p) > 1) return RC_PATTERN_DOUBLE_BYTE_CLASS;
  unsigned char byte = static_cast<unsigned char>(**p);
  bool first = c->state == stateClassFirst;
  c->state = stateClass;
  // Tested ahead of the range and closing characters, and on the first member too. The escaped
  // byte loses its special meaning but can still begin a range.
  if (byte == chars->escape) {
    if ((*p)[1] == '\0') return RC_PATTERN_INCOMPLETE;
    if (nls.str.charSize(*p + 1) > 1) return RC_PATTERN_DOUBLE_BYTE_CLASS;
    c->previousMember = static_cast<unsigned char>((*p)[1]);
    setClassBit(c, static_cast<unsigned char>(c->previousMember), true);
    *p += 2;
    return RC_OK;
  }
  // previousMember is set by now, since the first character cannot get here. The end of a range
  // becomes the new previous member, so "a-f-k" covers "a" to "k"; an end below the start adds
  // nothing. A closing bracket right behind the range character counts as the range's end, so a
  // plain "-" member has to come first or be escaped.
  if (!first && byte == chars->range) {
    const char *next = *p + 1;
    if (*next == '\0') return RC_PATTERN_INCOMPLETE;
    if (static_cast<unsigned char>(*next) == chars->escape) {
      ++next;
      if (*next == '\0') return RC_PATTERN_INCOMPLETE;
    }
    if (nls.str.charSize(next) > 1) return RC_PATTERN_DOUBLE_BYTE_CLASS;
    int last = static_cast<unsigned char>(*next);
    // member is an int, so a range that ends at byte 255 still terminates.
    for (int member = c->previousMember; member <= last; ++member)
      setClassBit(c, static_cast<unsigned char>(member), true);
    c->previousMember = last;
    *p = next + 1;
    return RC_OK;
  }
  if (!first && byte == chars->closeClass) {
    // Separators are removed when the class closes, whatever put them in: "[+-9]" spans 43 to 57
    // and would otherwise accept "/" (47). singleLevelStretch counts on this and accepts a class
    // without looking at its bitmap.
    setClassBit(c, chars->directorySeparator, false);
    if (chars->driveSeparator != 0) setClassBit(c, chars->driveSeparator, false);
    c->state = stateNormal;
    *p += 1;
    return RC_OK;
  }
  c->previousMember = byte;
  setClassBit(c, byte, true);
  *p += 1;
  return RC_OK;
}

// One character at *p outside a class (advanced past what it uses).
int compileCharacter(compiler *c, const char *pattern, const char **p, uint8_t nameSpaceMode) {
  const mxSpecialChars *chars = c->chars;
  unsigned char byte = static_cast<unsigned char>(**p);
  if (c->state == stateAfterSequence) {
    if (byte != chars->directorySeparator) return RC_PATTERN_NO_SEPARATOR_AFTER;
    c->state = stateNormal;
    *p += 1;
    return emitLiteralByte(c, byte);
  }
  // Tested before the literal case, which would copy the dots as plain text. A sequence inside a
  // name part, as in "a...", then fails in compileSequence.
  size_t operatorLength = sequenceOperatorAt(*p, chars, nameSpaceMode);
  if (operatorLength != 0) {
    int rc = compileSequence(c, *p == pattern);
    *p += operatorLength;
    return rc;
  }
  if (byte == chars->anyCharacters) {
    *p += 1;
    ++c->variableCount;
    return emitOpcode(c, MX_OP_ANY);
  }
  if (byte == chars->oneCharacter) {
    *p += 1;
    ++c->minimumLength;
    return emitOpcode(c, MX_OP_ONE);
  }
  if (byte == chars->openClass) {
    *p += 1;
    return emitClassOpen(c);
  }
  // A multi-byte character is copied as a unit, so a trailing byte that equals a special character
  // is not read as an operator. The loop also stops at the terminator in case the last character
  // is cut short.
  int size = nls.str.charSize(*p);
  if (size < 1) size = 1;
  for (int i = 0; i < size && (*p)[0] != '\0'; ++i) {
    int rc = emitLiteralByte(c, static_cast<unsigned char>(**p));
    if (rc != RC_OK) return rc;
    *p += 1;
  }
  return RC_OK;
}

// Step 2: a relative pattern gets the prefix /.../.
int compileAnyDirectoryPrefix(compiler *c, const char *pattern) {
  const mxSpecialChars *chars = c->chars;
  if (!chars->anyDirectory || static_cast<unsigned char>(pattern[0]) == chars->directorySeparator)
    return RC_OK;
  int rc = emitLiteralByte(c, chars->directorySeparator);
  if (rc == RC_OK) rc = compileSequence(c, false);
  if (rc != RC_OK) return rc;
  c->state = stateNormal;
  return emitLiteralByte(c, chars->directorySeparator);
}

// ---- Matching ------------------------------------------------------------------------------

struct matchEntry {
  int32_t length;    // bytes the element covers
  int32_t start;     // where the element starts in the name
  int32_t programAt; // the element's opcode
  int32_t opcode;
};

// State of one match. Positions are byte offsets into the name. The stack holds the variable
// elements passed so far in program order, so the top entry is the latest choice that can still be
// changed.
struct matcher {
  const unsigned char *program;
  const unsigned char *name;
  int32_t nameLength;
  mxSpecialChars chars;
  matchEntry *stack;
  // An element is on the stack at most once, because backtrack drops the entries above the one it
  // resumes; the count from the program header is therefore enough.
  int32_t capacity;
  int32_t depth;
};

uint16_t literalLength(const unsigned char *at) {
  uint16_t length;
  std::memcpy(&length, at + 1, sizeof length);
  return length;
}

bool inClass(const unsigned char *bitmap, unsigned char byte) {
  return (bitmap[byte / 8] >> (byte % 8)) & 1u;
}

// The program position behind the opcode at position.
int32_t nextOpcode(const unsigned char *program, int32_t position) {
  // The step is the opcode plus its data: 33 bytes for a class, 5 for the literal ".o", 1 for an
  // opcode without data.
  switch (program[position]) {
    case MX_OP_CLASS: return position + 1 + MX_CLASS_BITMAP_SIZE;
    case MX_OP_LITERAL: return position + 3 + literalLength(program + position);
    default: return position + 1;
  }
}

bool isSeparator(const matcher *m, int32_t position) {
  return m->name[position] == m->chars.directorySeparator;
}

// The shortest length of at least fromLength that can lead to a match
// for "*" (which stays within one directory level); -1 when none.
int32_t anyLength(const matcher *m, const matchEntry *entry, int32_t fromLength) {
  const unsigned char *following = m->program + nextOpcode(m->program, entry->programAt);
  int32_t end = m->nameLength;
  // The walk starts at 0 even when fromLength is larger, so that a separator inside the covered
  // part is noticed. The element behind narrows the candidates: with "*.o" on "a.b.o" the first
  // length is 1, where ".o" fails against ".b"; the next request, from 2, gives 3, where it fits.
  for (int32_t length = 0; entry->start + length <= end; ++length) {
    int32_t position = entry->start + length;
    if (length >= fromLength) {
      switch (following[0]) {
        case MX_OP_END:
          if (position == end) return length;
          break;
        case MX_OP_LITERAL:
          if (position < end && m->name[position] == following[3]) return length;
          break;
        case MX_OP_CLASS:
          if (position < end && inClass(following + 1, m->name[position])) return length;
          break;
        // Behind a "?" or another variable element there is no fixed byte to look for, so that
        // element decides.
        default: return length;
      }
    }
    // Tested after the candidate check, so a "*" may end right in front of a separator but not
    // cover it.
    if (position == end || isSeparator(m, position)) break;
  }
  return -1;
}

// The same for a directory sequence, which crosses directories.
int32_t sequenceLength(const matcher *m, const matchEntry *entry, int32_t fromLength) {
  const unsigned char *following = m->program + nextOpcode(m->program, entry->programAt);
  int32_t rest = m->nameLength - entry->start;
  // A sequence at the end of the program takes the whole rest of the name; mxCompile permits this
  // in the four-dot mode.
  if (following[0] == MX_OP_END) return fromLength <= rest ? rest : -1;
  for (int32_t length = fromLength; length <= rest; ++length) {
    if (following[0] != MX_OP_LITERAL) return length;
    // The literal behind a sequence begins with the separator, so the search moves from separator
    // to separator: for "/a/.../b" on "/a/x/b" the lengths tried are 0 and 2, counted from the "/"
    // at offset 2.
    if (length < rest && m->name[entry->start + length] == following[3]) return length;
  }
  return -1;
}

// The same for a volume prefix: a share prefix or a drive.
int32_t volumeLength(const matcher *m, const matchEntry *entry, int32_t fromLength) {
  const unsigned char *name = m->name + entry->start;
  int32_t rest = m->nameLength - entry->start;
  int32_t length = -1;
  if (rest >= 2 && name[0] == m->chars.shareLead[0] && name[1] == m->chars.shareLead[1]) {
    int separators = 0;
    for (int32_t i = 2; i < rest && length < 0; ++i)
      if (name[i] == m->chars.directorySeparator && ++separators == 2) length = i;
  } else if (rest >= 2 && m->chars.driveSeparator != 0 && name[1] == m->chars.driveSeparator) {
    length = 2;
  }
  // A volume has one possible length, so a request from backtrack for a longer one fails.
  return length >= fromLength ? length : -1;
}

int32_t elementLength(const matcher *m, const matchEntry *entry, int32_t fromLength) {
  switch (entry->opcode) {
    case MX_OP_ANY: return anyLength(m, entry, fromLength);
    case MX_OP_SEQUENCE: return sequenceLength(m, entry, fromLength);
    default: return volumeLength(m, entry, fromLength);
  }
}

// True when the program from position `from` up to `to` holds only
// elements that match within one level and no separator: a "*" entry
// behind such a stretch makes growing the earlier "*" pointless, since
// the later one can take over whatever the earlier one would cover.
bool singleLevelStretch(const matcher *m, int32_t from, int32_t to) {
  // An empty stretch, as in "**", counts as single-level.
  for (int32_t at = from; at < to; at = nextOpcode(m->program, at)) {
    unsigned char opcode = m->program[at];
    if (opcode == MX_OP_LITERAL) {
      uint16_t length = literalLength(m->program + at);
      if (std::memchr(m->program + at + 3, m->chars.directorySeparator, length) != nullptr) return false;
    } else if (opcode != MX_OP_ONE && opcode != MX_OP_CLASS) {
      return false;
    }
  }
  return true;
}

// Pushes a variable element at the name position; -1 when it cannot match.
int32_t pushElement(matcher *m, int32_t programAt, int32_t position) {
  unsigned char opcode = m->program[programAt];
  if (m->depth >= m->capacity) return -1;
  // The literal in front has already consumed the separator. Starting on it again lets "/a/.../b"
  // match "/a/b": the sequence has length 0 at offset 2, and the literal "/b" uses the same "/".
  if (opcode == MX_OP_SEQUENCE && position > 0) --position;
  if (opcode == MX_OP_ANY && m->depth > 0) {
    const matchEntry *top = &m->stack[m->depth - 1];
    // The new entry takes the slot of the earlier "*", so a later failure grows just the last one.
    // Otherwise patterns with many "*" would retry combinations of lengths that cannot add a
    // match.
    if (top->opcode == MX_OP_ANY && singleLevelStretch(m, nextOpcode(m->program, top->programAt), programAt))
      --m->depth;
  }
  matchEntry *entry = &m->stack[m->depth];
  *entry = matchEntry{0, position, programAt, opcode};
  int32_t length = elementLength(m, entry, 0);
  // The depth has not been raised yet, so a failed element leaves no entry and backtrack goes on
  // with the one below.
  if (length < 0) return -1;
  entry->length = length;
  ++m->depth;
  return position + length;
}

// Grows the top entries until one can resume; false when none can.
bool backtrack(matcher *m, int32_t *programAt, int32_t *position) {
  while (m->depth > 0) {
    matchEntry *entry = &m->stack[m->depth - 1];
    int32_t next = entry->start + entry->length;
    // A "*" may not take in a separator, while a sequence may. Asking for a strictly greater
    // length each time makes an entry run out of choices, so the search ends.
    bool canGrow = next < m->nameLength && !(entry->opcode == MX_OP_ANY && isSeparator(m, next));
    int32_t length = canGrow ? elementLength(m, entry, entry->length + 1) : -1;
    if (length >= 0) {
      entry->length = length;
      *programAt = nextOpcode(m->program, entry->programAt);
      *position = entry->start + length;
      return true;
    }
    // No greater length fits, so the choice before this one is reconsidered. Elements behind it
    // are pushed afresh when the program runs over them again.
    --m->depth;
  }
  return false;
}

// Runs the fixed element at programAt; false when it fails.
bool matchFixed(const matcher *m, int32_t programAt, int32_t *position) {
  const unsigned char *at = m->program + programAt;
  int32_t rest = m->nameLength - *position;
  switch (at[0]) {
    case MX_OP_LITERAL: {
      uint16_t length = literalLength(at);
      if (rest < length || std::memcmp(m->name + *position, at + 3, length) != 0) return false;
      *position += length;
      return true;
    }
    case MX_OP_CLASS:
      if (rest < 1 || !inClass(at + 1, m->name[*position])) return false;
      *position += 1;
      return true;
    default: {  // MX_OP_ONE
      // "?" stands for one character, possibly of several bytes, but not for a separator. A
      // character cut off by the end of the name does not match.
      if (rest < 1 || isSeparator(m, *position)) return false;
      int size = nls.str.charSize(reinterpret_cast<const char *>(m->name + *position));
      if (size < 1) size = 1;
      if (size > rest) return false;
      *position += size;
      return true;
    }
  }
}

int runProgram(matcher *m) {
  int32_t programAt = MX_HEADER_SIZE;
  int32_t position = 0;
  // Either an element moves both positions forward, or backtrack sets them behind the last choice
  // that can still be lengthened. Reaching MX_OP_END with part of the name left is handled like a
  // failed element, since a longer "*" or sequence may cover the rest.
  for (;;) {
    unsigned char opcode = m->program[programAt];
    bool advanced = true;
    switch (opcode) {
      case MX_OP_END:
        if (position == m->nameLength) return 1;
        advanced = false;
        break;
      case MX_OP_SEQUENCE:
      case MX_OP_ANY:
      case MX_OP_VOLUME: {
        int32_t after = pushElement(m, programAt, position);
        if (after < 0) {
          advanced = false;
        } else {
          position = after;
          programAt = nextOpcode(m->program, programAt);
        }
        break;
      }
      case MX_OP_LITERAL:
      case MX_OP_CLASS:
      case MX_OP_ONE:
        advanced = matchFixed(m, programAt, &position);
        if (advanced) programAt = nextOpcode(m->program, programAt);
        break;
      default:
        if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "mxCompile: We cannot be here -- flagbyte = %.2X\n", opcode);
        return 0;
    }
    if (!advanced && !backtrack(m, &programAt, &position)) return 0;
  }
}

}  // namespace

// ---- Interfaces ----------------------------------------------------------------------------

int mxSetSpecialChars(int style, mxSpecialChars *chars) {
  const styleRow *row = findStyle(style);
  if (row == nullptr || chars == nullptr) return RC_BAD_PARAMETER;
  std::memset(chars, 0, sizeof *chars);
  chars->oneCharacter = row->oneCharacter;
  chars->anyCharacters = row->anyCharacters;
  chars->directorySeparator = row->directorySeparator;
  chars->driveSeparator = row->driveSeparator;
  chars->openClass = '[';
  chars->range = '-';
  chars->closeClass = ']';
  // Compared only inside a class; elsewhere a backslash is an ordinary character or, in styles
  // such as 13, the directory separator.
  chars->escape = '\\';
  chars->sequenceDot = row->sequenceDot;
  chars->shareLead[0] = '\\';
  chars->shareLead[1] = '\\';
  chars->anyDirectory = row->anyDirectory;
  return RC_OK;
}

int mxCompile(const char *pattern, unsigned char *program, size_t bufferSize, size_t *usedSize,
              mxSpecialChars chars, uint8_t nameSpaceMode) {
  if (pattern == nullptr || program == nullptr) return RC_BAD_PARAMETER;
  if (bufferSize < MX_HEADER_SIZE) return RC_PATTERN_BUFFER_TOO_SMALL;
  compiler c{program, bufferSize, MX_HEADER_SIZE, 0, 0, 0, 0, 0, stateNormal, &chars};
  int rc = compileAnyDirectoryPrefix(&c, pattern);
  const char *p = pattern;
  while (rc == RC_OK && *p != '\0') {
    if (c.state == stateClassFirst || c.state == stateClass)
      rc = compileClassCharacter(&c, &p);
    else
      rc = compileCharacter(&c, pattern, &p, nameSpaceMode);
  }
  // On failure the header has not been written and usedSize is untouched, so the buffer must not
  // be passed to mxMatch.
  if (rc != RC_OK) return rc;
  bool sequenceMayEnd = nameSpaceMode == MX_NAME_SPACE_FOUR_DOTS;
  if (c.state == stateClassFirst || c.state == stateClass || (c.state == stateAfterSequence && !sequenceMayEnd))
    return RC_PATTERN_INCOMPLETE;
  rc = emitOpcode(&c, MX_OP_END);
  if (rc != RC_OK) return rc;
  std::memcpy(program, &c.minimumLength, sizeof c.minimumLength);
  std::memcpy(program + 2, &c.variableCount, sizeof c.variableCount);
  if (usedSize != nullptr) *usedSize = c.used;
  return RC_OK;
}

// chars has to be the set used for compiling, since separators are compared again here. The result
// is also 0 when the stack cannot be allocated.
int mxMatch(const unsigned char *program, const char *name, mxSpecialChars chars) {
  if (program == nullptr || name == nullptr) return 0;
  int16_t minimumLength;
  int16_t variableCount;
  std::memcpy(&minimumLength, program, sizeof minimumLength);
  std::memcpy(&variableCount, program + 2, sizeof variableCount);
  if (nls.str.strLen(name) < static_cast<size_t>(minimumLength < 0 ? 0 : minimumLength)) return 0;
  matcher m{program, reinterpret_cast<const unsigned char *>(name), static_cast<int32_t>(std::strlen(name)),
            chars, nullptr, variableCount < 0 ? 0 : variableCount, 0};
  // A program without "*" or a sequence needs no stack, and its first mismatch is final.
  if (m.capacity > 0) {
    m.stack = static_cast<matchEntry *>(KVO_CALLOC(m.capacity, static_cast<int32_t>(sizeof(matchEntry))));
    if (m.stack == nullptr) return 0;
  }
  int matched = runProgram(&m);
  if (m.stack != nullptr) KVO_FREE(m.stack);
  return matched;
}

namespace {

int appendText(char *output, size_t outputSize, size_t *used, const char *text, size_t length) {
  // One byte is kept back for the terminator. Text that does not fit is left out as a whole.
  if (*used + length + 1 > outputSize) return RC_PATTERN_BUFFER_TOO_SMALL;
  std::memcpy(output + *used, text, length);
  *used += length;
  return RC_OK;
}

int appendClass(char *output, size_t outputSize, size_t *used, const unsigned char *bitmap) {
  int rc = appendText(output, outputSize, used, "[", 1);
  // Members come out one by one in byte order: "[a-c]" is shown as "[abc]".
  for (int byte = 0; byte < 256 && rc == RC_OK; ++byte) {
    if (!inClass(bitmap, static_cast<unsigned char>(byte))) continue;
    char member = static_cast<char>(byte);
    rc = appendText(output, outputSize, used, &member, 1);
  }
  return rc == RC_OK ? appendText(output, outputSize, used, "]", 1) : rc;
}

}  // namespace

int mxDisplayPattern(const unsigned char *program, char *output, size_t outputSize) {
  if (program == nullptr || output == nullptr || outputSize == 0) return RC_BAD_PARAMETER;
  size_t used = 0;
  int rc = RC_OK;
  for (int32_t at = MX_HEADER_SIZE; rc == RC_OK && program[at] != MX_OP_END; at = nextOpcode(program, at)) {
    switch (program[at]) {
      case MX_OP_SEQUENCE: rc = appendText(output, outputSize, &used, "...", 3); break;
      case MX_OP_ANY: rc = appendText(output, outputSize, &used, "*", 1); break;
      case MX_OP_VOLUME: rc = appendText(output, outputSize, &used, "#", 1); break;
      case MX_OP_ONE: rc = appendText(output, outputSize, &used, "?", 1); break;
      case MX_OP_CLASS: rc = appendClass(output, outputSize, &used, program + at + 1); break;
      case MX_OP_LITERAL:
        rc = appendText(output, outputSize, &used, reinterpret_cast<const char *>(program + at + 3),
                        literalLength(program + at));
        break;
      default: rc = RC_BAD_PARAMETER; break;
    }
  }
  // Terminated on failure too, so the part that fitted can be read.
  output[used < outputSize ? used : outputSize - 1] = '\0';
  return rc;
}

// ---- Wire form ---------------------------------------------------------------------------

namespace {

constexpr char wireAny = 0x18;
constexpr char wireOne = 0x19;

int wireCharSize(const char *p, int left) {
  int size = nls.str.charSize(p);
  // The result is at least 1 and at most left (callers pass left > 0), so the loops in Match
  // advance and their counts do not fall below 0.
  if (size < 1) size = 1;
  return size > left ? left : size;
}

bool sameCharacter(const char *a, int aSize, const char *b, int bSize) {
  return aSize == bSize && std::memcmp(a, b, static_cast<size_t>(aSize)) == 0;
}

}  // namespace

// Both texts are bounded by their lengths and need no terminator. Unlike "*" and "?" in mxMatch,
// the wire codes also cover directory separators, as there is no separator check here. A call
// recurses once the pattern is past a group of 0x18, so the depth is limited by the number of such
// groups.
int Match(const char *name, int nameLength, const char *pattern, int patternLength) {
  if (name == nullptr || pattern == nullptr || nameLength < 0 || patternLength < 0) return 0;
  if (patternLength == 0) return nameLength == 0;
  // Step 2: up to the first "any characters".
  while (patternLength > 0 && *pattern != wireAny) {
    int patternSize = wireCharSize(pattern, patternLength);
    if (nameLength == 0) return 0;
    int nameSize = wireCharSize(name, nameLength);
    if (*pattern != wireOne && !sameCharacter(pattern, patternSize, name, nameSize)) return 0;
    pattern += patternSize;
    patternLength -= patternSize;
    name += nameSize;
    nameLength -= nameSize;
  }
  if (patternLength == 0) return nameLength == 0;
  // Step 3: one or more "any characters".
  while (patternLength > 0 && *pattern == wireAny) {
    ++pattern;
    --patternLength;
  }
  if (patternLength == 0) return 1;
  // The pattern goes on with a character or 0x19, which needs at least one character of the name.
  if (nameLength == 0) return 0;
  // Step 4: try the rest at every position whose character can start it.
  int patternSize = wireCharSize(pattern, patternLength);
  while (nameLength > 0) {
    int nameSize = wireCharSize(name, nameLength);
    bool candidate = *pattern == wireOne || sameCharacter(pattern, patternSize, name, nameSize);
    // The rest must match through to the end of the name. With 0x18 and "b" on "abb", the "b" at
    // offset 1 fails because one byte is left over, and the one at offset 2 succeeds.
    if (candidate && Match(name, nameLength, pattern, patternLength)) return 1;
    name += nameSize;
    nameLength -= nameSize;
  }
  return 0;
}
