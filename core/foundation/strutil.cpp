// Case conversion, comparisons, hexadecimal and counted strings, buffer
// dumps, the seed generator, path shortening and byte-pair conversions.
#include "strutil.h"

#include <cctype>
#include <cstring>

#include "codeset_tables.h"
#include "mem.h"
#include "nls.h"

namespace {

// Byte length of the character at p as the locale sees it; never below 1, so
// that every scan moves on.
int characterSize(const char *p) {
  int size = nls.str.charSize(p);
  return size > 1 ? size : 1;
}

// Converts the single-byte characters of the text in place and steps over
// the others whole.
void convertText(char *text, int (*convert)(int)) {
  if (text == nullptr) return;
  char *p = text;
  while (*p != '\0') {
    int size = characterSize(p);
    if (size == 1) {
      *p = static_cast<char>(convert(static_cast<unsigned char>(*p)));
      ++p;
      continue;
    }
    for (int i = 0; i < size && *p != '\0'; ++i) ++p;
  }
}

// The same over length bytes instead of up to a terminator.
void convertBuffer(char *buffer, int length, int (*convert)(int)) {
  if (buffer == nullptr) return;
  for (int offset = 0; offset < length;) {
    char *p = buffer + offset;
    int size = characterSize(p);
    if (size == 1) *p = static_cast<char>(convert(static_cast<unsigned char>(*p)));
    offset += size;
  }
}

// Compares the first prefixLength bytes of a, as a text of their own, with b,
// byte by byte as the comparison of every locale family does.
int comparePrefixDirectly(const char *a, size_t prefixLength, const char *b) {
  for (size_t i = 0; i < prefixLength; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
  }
  return -static_cast<unsigned char>(b[prefixLength]);
}

// Length of a up to its terminator, at most limit bytes.
size_t boundedLength(const char *a, int limit) {
  size_t length = 0;
  while (static_cast<long>(length) < limit && a[length] != '\0') ++length;
  return length;
}

// Value of one hexadecimal digit of either letter case; 255 for any other
// character.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 255;
}

bool isPrintable(unsigned char c) { return std::isprint(c) != 0; }

// Printable bytes as they are, others as "."; with a table each byte is first
// mapped through it.
void printAsText(FILE *stream, const unsigned char *data, int length, const unsigned char *table) {
  for (int i = 0; i < length; ++i) {
    unsigned char c = table != nullptr ? table[data[i]] : data[i];
    std::fputc(isPrintable(c) ? c : '.', stream);
  }
}

// Two hexadecimal digits per byte; grouped: a blank before every fourth byte
// and a newline behind every eighth such blank.
void printAsHex(FILE *stream, const unsigned char *data, int length, bool grouped) {
  for (int i = 0; i < length; ++i) {
    if (grouped && i > 0 && i % 4 == 0) {
      std::fputc(' ', stream);
      if (i % 32 == 0) std::fputc('\n', stream);
    }
    std::fprintf(stream, "%.2X", data[i]);
  }
}

// Whether the data holds only single-byte characters of the locale. The
// locale's test reads a terminated text, so it is given a terminated copy;
// without memory the data counts as not single-byte and is dumped in hex.
bool isSingleByteText(const unsigned char *data, int length) {
  char *copy = static_cast<char *>(KVO_MALLOC(length + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, data, static_cast<size_t>(length));
  copy[length] = '\0';
  bool singleByte = nls.str.isSBCSStr(copy) != 0;
  KVO_FREE(copy);
  return singleByte;
}

// The nearest "/" before position in path, or NULL. Stepping back whole
// characters never lands inside a double-byte character.
char *previousSlash(char *path, char *position) {
  char *p = position;
  while (p > path) {
    p = nls.str.charBack(path, p);
    if (*p == '/') return p;
  }
  return nullptr;
}

// Starting from the last "/", moves the tail's start to earlier "/" as long as
// head + "..." + tail stays within maximumLength.
char *findShortenedTail(char *path, char *headSlash, size_t headLength, int maximumLength) {
  char *tail = nls.str.strrChr(path, '/');
  for (;;) {
    char *earlier = previousSlash(path, tail);
    if (earlier == nullptr || earlier < headSlash) return tail;
    size_t joinedLength = headLength + 3 + nls.str.strLen(earlier);
    if (static_cast<long>(joinedLength) > maximumLength) return tail;
    tail = earlier;
  }
}

}  // namespace

void StrUpper(char *text) { convertText(text, nls.str.toUpper); }
void StrLower(char *text) { convertText(text, nls.str.toLower); }
void MemUpper(char *buffer, int length) { convertBuffer(buffer, length, nls.str.toUpper); }
void MemLower(char *buffer, int length) { convertBuffer(buffer, length, nls.str.toLower); }

int stricmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int upperA = nls.str.toUpper(static_cast<unsigned char>(*a));
    int upperB = nls.str.toUpper(static_cast<unsigned char>(*b));
    if (upperA != upperB || *a == '\0') return upperA - upperB;
  }
}

int clmMemCmpN(const void *a, int lengthA, const void *b, int lengthB) {
  if (lengthA != lengthB) return 1;
  if (lengthA < 1) return 0;
  return std::memcmp(a, b, static_cast<size_t>(lengthA)) != 0 ? 1 : 0;
}

int strStrCmpFS(const char *a, const char *b) { return nls.str.strCmp(a, b); }

int strStrnCmpFS(const char *a, const char *b, int n) {
  size_t prefixLength = boundedLength(a, n);
  char local[1024];
  char *prefix = local;
  if (prefixLength >= sizeof local) {
    prefix = static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(prefixLength + 1)));
    if (prefix == nullptr) return comparePrefixDirectly(a, prefixLength, b);
  }
  std::memcpy(prefix, a, prefixLength);
  prefix[prefixLength] = '\0';
  int result = nls.str.strCmp(prefix, b);
  if (prefix != local) KVO_FREE(prefix);
  return result;
}

const char *strCheckRoot(const char *fileSpaceName, const char *path) {
  bool pathIsEmptyOrRooted = utIsEmptyString(path) || path[0] == '/';
  if (nls.str.strCmp(fileSpaceName, "/") == 0 && pathIsEmptyOrRooted) return "";
  return fileSpaceName;
}

void strStripTrailingSpaces(char *text) {
  if (utIsEmptyString(text)) return;
  char *cut = nls.str.charAdv(text);
  for (char *p = text; *p != '\0'; p = nls.str.charAdv(p)) {
    if (!nls.str.isSpace(p)) cut = nls.str.charAdv(p);
  }
  *cut = '\0';
}

int HexCmp(const char *a, const char *b, int n) {
  for (int i = 0; i < n; ++i) {
    int valueA = hexDigitValue(a[i]);
    int valueB = hexDigitValue(b[i]);
    if (valueA != valueB) return valueA < valueB ? -1 : 1;
  }
  return 0;
}

int Hex2Int(const char *text) {
  if (text[0] == '\0') return -1;
  uint32_t value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    int digit = hexDigitValue(*p);
    if (digit == 255) return -1;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return static_cast<int>(value);
}

const char *utCopyCtoPstr(unsigned char *counted, const char *text) {
  size_t length = nls.str.strLen(text);
  if (length > 255) length = 255;
  counted[0] = static_cast<unsigned char>(length);
  std::memcpy(counted + 1, text, length);
  return text;
}

int utCopyPtoCstr(char *out, const unsigned char *counted) {
  int count = counted[0];
  std::memcpy(out, counted + 1, static_cast<size_t>(count));
  out[count] = '\0';
  return count;
}

int PrintStrMode(const unsigned char *data, int length, int mode) {
  if (mode != PRINT_TEXT_OR_HEX) return mode;
  return isSingleByteText(data, length) ? PRINT_TEXT : PRINT_HEX;
}

void PrintStr(FILE *stream, const unsigned char *data, int length, int mode) {
  if (length < 1) return;
  switch (PrintStrMode(data, length, mode)) {
    case PRINT_EBCDIC: printAsText(stream, data, length, ebcdictoascii); break;
    case PRINT_TEXT:
    case PRINT_TEXT_OR_HEX: printAsText(stream, data, length, nullptr); break;
    case PRINT_HEX: printAsHex(stream, data, length, false); break;
    case PRINT_HEX_GROUPED: printAsHex(stream, data, length, true); break;
    default: break;
  }
}

int32_t RandInt(int32_t *seed) {
  uint32_t product = static_cast<uint32_t>(*seed) * 16807u;
  int32_t next = static_cast<int32_t>(product) % 2147483647;
  *seed = next;
  return next;
}

// 1. A path of length n <= maximumLength is left alone.
// 2. The head ends at the first "/" after the first character; without one the
//    path is left alone.
// 3. The tail starts at the last "/" and is extended to earlier "/" while
//    head + "..." + tail stays within maximumLength.
// 4. When the tail's "/" is the head's own the path is left alone; otherwise it
//    becomes head + "..." + tail. The result can be longer than maximumLength
//    when the part from the last "/" alone does not fit; it is never made
//    longer than the path itself, which could not be written in place.
void strCompressPathName(char *path, int maximumLength) {
  size_t length = nls.str.strLen(path);
  if (static_cast<long>(length) <= maximumLength) return;

  char *headSlash = nls.str.strChr(nls.str.charAdv(path), '/');
  if (headSlash == nullptr) return;
  size_t headLength = static_cast<size_t>(headSlash - path) + 1;

  char *tail = findShortenedTail(path, headSlash, headLength, maximumLength);

  if (tail == headSlash) return;
  size_t tailLength = nls.str.strLen(tail);
  if (headLength + 3 + tailLength > length) return;
  std::memmove(path + headLength + 3, tail, tailLength + 1);
  std::memcpy(path + headLength, "...", 3);
}

int strLocalToUcs(const char *text, unsigned char *out, int maximumBytes) {
  int written = 0;
  for (const char *p = text; *p != '\0' && written + 2 <= maximumBytes; ++p) {
    out[written++] = 0;
    out[written++] = static_cast<unsigned char>(*p);
  }
  return written;
}

int strUcsToLocal(const unsigned char *input, int length, char *out) {
  int count = length > 0 ? length / 2 : 0;
  for (int i = 0; i < count; ++i) out[i] = static_cast<char>(input[2 * i + 1]);
  out[count] = '\0';
  return count;
}

void strCopyBounded(char *out, size_t size, const char *text) {
  if (size == 0) return;
  size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
  if (length > 0) std::memmove(out, text, length);
  out[length] = '\0';
}
