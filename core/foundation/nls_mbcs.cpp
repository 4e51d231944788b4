// The multibyte members of the string-function table, for the Japanese,
// Chinese and Korean locales.
//
// Every member that works on characters converts its texts to wide
// characters (at most NLS_WIDE_CHARS each, into buffers on the stack), works
// on those and maps a wide position back to a byte position in the caller's
// text by the byte lengths of the wide characters in front of it. So a
// search never stops inside a double-byte character and a second byte that
// equals an ASCII character is never taken for it. Characters after the
// first NLS_WIDE_CHARS of a text are outside the members' view; no member
// writes beyond the bytes of the characters it sees.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "mem.h"
#include "nls.h"

namespace {

typedef wchar_t wideText_t[NLS_WIDE_CHARS + 1];

// Converts the first characters of a text; returns their count. A text that
// does not convert counts as empty.
size_t toWide(const char *text, wideText_t wide) {
  size_t count = std::mbstowcs(wide, text, NLS_WIDE_CHARS);
  if (count == static_cast<size_t>(-1)) count = 0;
  wide[count] = L'\0';
  return count;
}

// The byte length of one wide character in the locale's encoding.
size_t wideCharBytes(wchar_t wide) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  size_t size = std::wcrtomb(bytes, wide, &state);
  return size == static_cast<size_t>(-1) ? 1 : size;
}

// The byte length of the first count wide characters.
size_t wideBytes(const wchar_t *wide, size_t count) {
  size_t bytes = 0;
  for (size_t index = 0; index < count; ++index) bytes += wideCharBytes(wide[index]);
  return bytes;
}

// The byte position in text of a position in its wide form, or NULL.
char *bytePosition(const char *text, const wchar_t *wide, const wchar_t *hit) {
  if (hit == nullptr) return nullptr;
  return const_cast<char *>(text + wideBytes(wide, static_cast<size_t>(hit - wide)));
}

// The byte length of the character at p: 0 for the terminator, -1 when the
// bytes do not form a character.
int characterBytes(const char *p, wchar_t *wide) {
  std::mbstate_t state{};
  size_t size = std::mbrtowc(wide, p, MB_CUR_MAX, &state);
  if (size == static_cast<size_t>(-1) || size == static_cast<size_t>(-2)) return -1;
  return static_cast<int>(size);
}

// The NULL rules of the comparisons: a NULL first text comes after any
// other text; a NULL second text before it.
bool nullComparison(const char *a, const char *b, int *result) {
  if (a == nullptr) {
    *result = b != nullptr ? 1 : 0;
    return true;
  }
  if (b == nullptr) {
    *result = -1;
    return true;
  }
  return false;
}

wint_t lowerCharacter(wint_t wide) {
  return wide > 255 ? std::towlower(wide) : static_cast<wint_t>(std::tolower(static_cast<int>(wide)));
}

wint_t upperCharacter(wint_t wide) {
  return wide > 255 ? std::towupper(wide) : static_cast<wint_t>(std::toupper(static_cast<int>(wide)));
}

// Maps every character of the text in place. A character whose mapped form
// has another byte length keeps its form, so the text never changes length.
char *mapCharacters(char *text, wint_t (*map)(wint_t)) {
  if (psMBCSStrIsEmpty(text)) return text;
  wideText_t wide;
  size_t count = toWide(text, wide);
  char *p = text;
  for (size_t index = 0; index < count; ++index) {
    size_t size = wideCharBytes(wide[index]);
    char mapped[MB_LEN_MAX];
    std::mbstate_t state{};
    size_t mappedSize = std::wcrtomb(mapped, static_cast<wchar_t>(map(static_cast<wint_t>(wide[index]))), &state);
    if (mappedSize == size) std::memcpy(p, mapped, size);
    p += size;
  }
  return text;
}

// The state of the tokeniser: the remembered text, its wide form and where
// the next scan starts (in characters and in bytes).
struct tokenState_t {
  char *text;
  size_t count;
  size_t nextChar;
  size_t nextByte;
  wideText_t wide;
};
tokenState_t tokenState;

bool isDelimiter(const wchar_t *delims, wchar_t wide) { return std::wcschr(delims, wide) != nullptr; }

void tokenAdvance(void) {
  tokenState.nextByte += wideCharBytes(tokenState.wide[tokenState.nextChar]);
  ++tokenState.nextChar;
}

}  // namespace

size_t psMBCSStrLen(const char *s) { return s == nullptr ? 0 : std::strlen(s); }

size_t psMBCSStrLenInByte(const char *s) { return psMBCSStrLen(s); }

// Counts every character of the text, without a buffer.
size_t psMBCSStrLenInChar(const char *s) {
  if (s == nullptr) return 0;
  size_t count = std::mbstowcs(nullptr, s, 0);
  return count == static_cast<size_t>(-1) ? 0 : count;
}

int psMBCSStrIsEmpty(const char *s) { return s == nullptr || *s == '\0'; }

char *psMBCSStrCat(char *dst, const char *src) {
  if (dst == nullptr || src == nullptr) return dst;
  return std::strcat(dst, src);
}

char *psMBCSStrnCat(char *dst, const char *src, size_t n) {
  if (dst == nullptr || src == nullptr) return dst;
  wideText_t wide;
  size_t count = toWide(src, wide);
  size_t bytes = wideBytes(wide, n < count ? n : count);
  char *end = dst + std::strlen(dst);
  std::memmove(end, src, bytes);
  end[bytes] = '\0';
  return dst;
}

char *psMBCSStrCpy(char *dst, const char *src) {
  if (dst == nullptr || src == nullptr) return dst;
  return std::strcpy(dst, src);
}

// Like strncpy over characters: the terminator is copied only when the
// source ends within the n characters.
char *psMBCSStrnCpy(char *dst, const char *src, size_t n) {
  if (dst == nullptr || src == nullptr) return dst;
  wideText_t wide;
  size_t count = toWide(src, wide);
  size_t copied = n < count ? n : count;
  size_t bytes = wideBytes(wide, copied);
  std::memmove(dst, src, bytes);
  if (copied < n) dst[bytes] = '\0';
  return dst;
}

int psMBCSStrCmp(const char *a, const char *b) {
  int result;
  if (nullComparison(a, b, &result)) return result;
  return std::strcmp(a, b);
}

int psMBCSStrnCmp(const char *a, const char *b, size_t n) {
  int result;
  if (nullComparison(a, b, &result)) return result;
  wideText_t wideA, wideB;
  toWide(a, wideA);
  toWide(b, wideB);
  return std::wcsncmp(wideA, wideB, n);
}

char *psMBCSStrChr(const char *s, int c) {
  if (psMBCSStrIsEmpty(s)) return nullptr;
  wint_t character = std::btowc(static_cast<unsigned char>(c));
  if (character == WEOF) return nullptr;
  wideText_t wide;
  toWide(s, wide);
  return bytePosition(s, wide, std::wcschr(wide, static_cast<wchar_t>(character)));
}

char *psMBCSStrrChr(const char *s, int c) {
  if (psMBCSStrIsEmpty(s)) return nullptr;
  wint_t character = std::btowc(static_cast<unsigned char>(c));
  if (character == WEOF) return nullptr;
  wideText_t wide;
  toWide(s, wide);
  return bytePosition(s, wide, std::wcsrchr(wide, static_cast<wchar_t>(character)));
}

size_t psMBCSStrSpn(const char *s, const char *accept) {
  if (s == nullptr || accept == nullptr) return 0;
  wideText_t wide, wideAccept;
  toWide(s, wide);
  toWide(accept, wideAccept);
  return std::wcsspn(wide, wideAccept);
}

size_t psMBCSStrcSpn(const char *s, const char *reject) {
  if (s == nullptr || reject == nullptr) return 0;
  wideText_t wide, wideReject;
  toWide(s, wide);
  toWide(reject, wideReject);
  return std::wcscspn(wide, wideReject);
}

char *psMBCSStrpBrk(const char *s, const char *accept) {
  if (s == nullptr || accept == nullptr) return nullptr;
  wideText_t wide, wideAccept;
  toWide(s, wide);
  toWide(accept, wideAccept);
  return bytePosition(s, wide, std::wcspbrk(wide, wideAccept));
}

char *psMBCSStrStr(const char *s, const char *needle) {
  if (s == nullptr || needle == nullptr) return nullptr;
  wideText_t wide, wideNeedle;
  toWide(s, wide);
  toWide(needle, wideNeedle);
  return bytePosition(s, wide, std::wcsstr(wide, wideNeedle));
}

// A token that reaches the end of the characters in view is ended there,
// even when the text goes on behind them.
char *psMBCSStrTok(char *s, const char *delims) {
  if (s != nullptr) {
    tokenState.text = s;
    tokenState.count = toWide(s, tokenState.wide);
    tokenState.nextChar = 0;
    tokenState.nextByte = 0;
  }
  if (tokenState.text == nullptr || psMBCSStrIsEmpty(delims)) return nullptr;
  wideText_t wideDelims;
  if (toWide(delims, wideDelims) == 0) return nullptr;

  while (tokenState.nextChar < tokenState.count && isDelimiter(wideDelims, tokenState.wide[tokenState.nextChar])) {
    tokenAdvance();
  }
  if (tokenState.nextChar >= tokenState.count) {
    tokenState.text = nullptr;
    return nullptr;
  }
  char *token = tokenState.text + tokenState.nextByte;
  while (tokenState.nextChar < tokenState.count && !isDelimiter(wideDelims, tokenState.wide[tokenState.nextChar])) {
    tokenAdvance();
  }
  char *end = tokenState.text + tokenState.nextByte;
  if (tokenState.nextChar < tokenState.count) tokenAdvance();
  *end = '\0';
  return token;
}

char *psMBCSStrDup(const char *s) {
  if (s == nullptr) return nullptr;
  return KVO_STRDUP(s);
}

// The result is the difference of the lowered characters at the first
// difference, so that its sign does not depend on the case of the texts.
int psMBCSStriCmp(const char *a, const char *b) {
  int result;
  if (nullComparison(a, b, &result)) return result;
  wideText_t wideA, wideB;
  toWide(a, wideA);
  toWide(b, wideB);
  for (size_t index = 0;; ++index) {
    wint_t lowerA = lowerCharacter(static_cast<wint_t>(wideA[index]));
    wint_t lowerB = lowerCharacter(static_cast<wint_t>(wideB[index]));
    if (lowerA != lowerB || wideA[index] == L'\0') {
      return static_cast<int>(lowerA) - static_cast<int>(lowerB);
    }
  }
}

char *psMBCSStrUpper(char *s) { return mapCharacters(s, upperCharacter); }

char *psMBCSStrLower(char *s) { return mapCharacters(s, lowerCharacter); }

char *psMBCSCharAdv(const char *p) {
  if (p == nullptr || *p == '\0') return const_cast<char *>(p);
  wchar_t wide;
  int size = characterBytes(p, &wide);
  return const_cast<char *>(p + (size > 0 ? size : 1));
}

char *psMBCSCharBack(const char *start, const char *p) {
  if (start == nullptr || p == nullptr) return const_cast<char *>(p);
  const char *character = start;
  if (character >= p) return const_cast<char *>(start);
  for (;;) {
    const char *next = psMBCSCharAdv(character);
    if (next >= p || next == character) return const_cast<char *>(character);
    character = next;
  }
}

// At least 1, so that a walk over a buffer always moves on, also over a
// terminator or a byte that is not a character.
int psMBCSCharSize(const char *p) {
  if (p == nullptr) return 1;
  wchar_t wide;
  int size = characterBytes(p, &wide);
  return size > 0 ? size : 1;
}

int psMBCSIsSpace(const char *p) {
  if (p == nullptr) return 0;
  wchar_t wide;
  if (characterBytes(p, &wide) < 0) return 0;
  if (wide > 255) return std::iswspace(static_cast<wint_t>(wide)) != 0;
  return std::isspace(static_cast<int>(wide)) != 0;
}

int psMBCSIsSBCSStr(const char *s) {
  if (s == nullptr) return 0;
  wideText_t wide;
  size_t count = toWide(s, wide);
  return wideBytes(wide, count) == count;
}

int psMBCSInitCS(void) { return 0; }
int psMBCSCSSpace(void) { return -1; }
int psMBCSGetcType(const char *) { return 0; }
int psMBCSIsAlpha(int c) { return psSBCSIsAlpha(c); }
int psMBCSIsLower(int c) { return psSBCSIsLower(c); }
int psMBCSIsUpper(int c) { return psSBCSIsUpper(c); }
int psMBCSToLower(int c) { return psSBCSToLower(c); }
int psMBCSToUpper(int c) { return psSBCSToUpper(c); }

const nlsStrFuncs_t nlsMbcsFuncs = {
    psMBCSStrLen,    psMBCSStrLenInByte, psMBCSStrLenInChar, psMBCSStrIsEmpty, psMBCSStrCat,
    psMBCSStrnCat,   psMBCSStrCpy,       psMBCSStrnCpy,      psMBCSStrCmp,     psMBCSStrnCmp,
    psMBCSStrChr,    psMBCSStrrChr,      psMBCSStrSpn,       psMBCSStrcSpn,    psMBCSStrpBrk,
    psMBCSStrStr,    psMBCSStrTok,       psMBCSStrDup,       psMBCSStriCmp,    psMBCSStrUpper,
    psMBCSStrLower,  psMBCSCharAdv,      psMBCSCharBack,     psMBCSCharSize,   psMBCSIsSpace,
    psMBCSIsSBCSStr, psMBCSInitCS,       psMBCSCSSpace,      psMBCSGetcType,   nullptr,
    nullptr,         psMBCSIsAlpha,      psMBCSIsLower,      psMBCSIsUpper,    psMBCSToLower,
    psMBCSToUpper,
};
