// The single-byte members of the string-function table.
#include <cctype>
#include <cstring>

#include "mem.h"
#include "nls.h"

namespace {

// These wrappers give the library calls one plain address each with the exact signature of a table
// slot. They add no NULL check, so both texts must be valid, unlike the psSBCS members below,
// which handle NULL themselves.
size_t libStrLen(const char *s) { return std::strlen(s); }
char *libStrCat(char *dst, const char *src) { return std::strcat(dst, src); }
char *libStrnCat(char *dst, const char *src, size_t n) { return std::strncat(dst, src, n); }
char *libStrCpy(char *dst, const char *src) { return std::strcpy(dst, src); }
char *libStrnCpy(char *dst, const char *src, size_t n) { return std::strncpy(dst, src, n); }
int libStrCmp(const char *a, const char *b) { return std::strcmp(a, b); }
int libStrnCmp(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }
size_t libStrSpn(const char *s, const char *accept) { return std::strspn(s, accept); }
size_t libStrcSpn(const char *s, const char *reject) { return std::strcspn(s, reject); }
char *libStrpBrk(const char *s, const char *accept) { return const_cast<char *>(std::strpbrk(s, accept)); }
char *libStrStr(const char *s, const char *needle) { return const_cast<char *>(std::strstr(s, needle)); }
// The scan position lives inside the C library: a NULL s continues the text of the last call, so
// two interleaved scans disturb each other.
char *libStrTok(char *s, const char *delims) { return std::strtok(s, delims); }

}  // namespace

// Unlike psSBCSStrChr, this finds the terminator of an empty text: for "" and c = 0 it returns s,
// where psSBCSStrChr returns NULL.
char *nlsLibraryStrChr(const char *s, int c) { return const_cast<char *>(std::strchr(s, c)); }
char *nlsLibraryStrrChr(const char *s, int c) { return const_cast<char *>(std::strrchr(s, c)); }

int psSBCSStrIsEmpty(const char *s) { return s == nullptr || *s == '\0'; }

char *psSBCSStrChr(const char *s, int c) {
  if (psSBCSStrIsEmpty(s)) return nullptr;
  return const_cast<char *>(std::strchr(s, c));
}

char *psSBCSStrrChr(const char *s, int c) {
  if (psSBCSStrIsEmpty(s)) return nullptr;
  return const_cast<char *>(std::strrchr(s, c));
}

char *psSBCSStrDup(const char *s) {
  if (s == nullptr) return nullptr;
  return KVO_STRDUP(s);
}

// A NULL text sorts before any other text and equals another NULL; psMBCSStriCmp puts a NULL first
// text last.
int psSBCSStriCmp(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) {
    if (a == b) return 0;
    return a == nullptr ? -1 : 1;
  }
  for (;; ++a, ++b) {
    // The cast keeps bytes above 127 from reaching toupper as negative values, for which it is
    // undefined.
    int ua = std::toupper(static_cast<unsigned char>(*a));
    int ub = std::toupper(static_cast<unsigned char>(*b));
    // Equal bytes with *a at its terminator mean both texts have ended. For "ab" and "ABC" the
    // third step gives 0 - 67, so the shorter text comes first.
    if (ua != ub || *a == '\0') return ua - ub;
  }
}

char *psSBCSStrUpper(char *s) {
  if (s == nullptr) return s;
  for (char *p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // One byte replaces one byte, so the length never changes; s must be writable.
    if (std::islower(c)) *p = static_cast<char>(std::toupper(c));
  }
  return s;
}

char *psSBCSStrLower(char *s) {
  if (s == nullptr) return s;
  for (char *p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (std::isupper(c)) *p = static_cast<char>(std::tolower(c));
  }
  return s;
}

char *psSBCSCharAdv(const char *p) {
  // Staying on the terminator keeps a walk from leaving the text, so loops must test for the end
  // themselves.
  if (p == nullptr || *p == '\0') return const_cast<char *>(p);
  return const_cast<char *>(p + 1);
}

char *psSBCSCharBack(const char *start, const char *p) {
  if (start == nullptr || p == nullptr) return nullptr;
  // At the start there is nothing to step back to, so p stays; a p in front of start is not
  // detected.
  if (p == start) return const_cast<char *>(p);
  return const_cast<char *>(p - 1);
}

int psSBCSCharSize(const char *) { return 1; }

int psSBCSIsSpace(const char *p) {
  if (p == nullptr) return 0;
  // The terminator is not a space, so a loop that skips blanks ends there.
  return std::isspace(static_cast<unsigned char>(*p)) != 0;
}

int psSBCSIsSBCSStr(const char *) { return 1; }
int psSBCSInitCS(void) { return 0; }
int psSBCSCSSpace(void) { return -1; }
int psSBCSGetcType(const char *) { return 0; }
// A letter is a character of the upper-case or the lower-case class.
int psSBCSIsAlpha(int c) { return psSBCSIsUpper(c) || psSBCSIsLower(c); }
// The cast reduces c to its low byte, so a negative char is accepted: -28 is tested as 228.
int psSBCSIsLower(int c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
int psSBCSIsUpper(int c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
int psSBCSToLower(int c) { return std::tolower(static_cast<unsigned char>(c)); }
int psSBCSToUpper(int c) { return std::toupper(static_cast<unsigned char>(c)); }

// The entries are positional and must keep the order of nlsStrFuncs_t, as in nlsMbcsFuncs.
// libStrLen fills all three length slots because a character is one byte here. The two nullptr
// slots must not be called through this table.
const nlsStrFuncs_t nlsSbcsFuncs = {
    libStrLen,       libStrLen,      libStrLen,      psSBCSStrIsEmpty, libStrCat,
    libStrnCat,      libStrCpy,      libStrnCpy,     libStrCmp,        libStrnCmp,
    psSBCSStrChr,    psSBCSStrrChr,  libStrSpn,      libStrcSpn,       libStrpBrk,
    libStrStr,       libStrTok,      psSBCSStrDup,   psSBCSStriCmp,    psSBCSStrUpper,
    psSBCSStrLower,  psSBCSCharAdv,  psSBCSCharBack, psSBCSCharSize,   psSBCSIsSpace,
    psSBCSIsSBCSStr, psSBCSInitCS,   psSBCSCSSpace,  psSBCSGetcType,   nullptr,
    nullptr,         psSBCSIsAlpha,  psSBCSIsLower,  psSBCSIsUpper,    psSBCSToLower,
    psSBCSToUpper,
};

// Until the locale is read at start-up the process works single-byte, with
// the separators of the C locale.
NlsInfoObject nls = {
    NLS_CLASS_SBCS, "C", "ANSI_X3.4-1968", 367, "C", '/', ':', ',', '.', '.',
    "", "", "", "", nullptr, nlsSbcsFuncs,
};
