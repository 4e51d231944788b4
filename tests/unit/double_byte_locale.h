// A double-byte locale for tests: every byte from 0x81 up starts a character
// of two bytes, whose second byte may be any byte (also "/", "*", a quote or
// a letter), as in the East Asian code sets. The fixture installs its
// character functions in the locale's string-function table and restores the
// table afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cctype>

#include "nls.h"

namespace double_byte_locale {

inline int charSize(const char *p) {
  if (p == nullptr || *p == '\0') return 0;
  return static_cast<unsigned char>(*p) >= 0x81 && p[1] != '\0' ? 2 : 1;
}

inline char *charAdv(const char *p) {
  if (p == nullptr || *p == '\0') return const_cast<char *>(p);
  return const_cast<char *>(p + charSize(p));
}

inline char *charBack(const char *start, const char *p) {
  if (start == nullptr || p == nullptr) return const_cast<char *>(p);
  const char *last = start;
  for (const char *q = start; q < p; q = charAdv(q)) last = q;
  return const_cast<char *>(last);
}

inline int isSpace(const char *p) {
  return p != nullptr && charSize(p) == 1 && std::isspace(static_cast<unsigned char>(*p));
}

// Finds c only where it stands as a character of its own.
inline char *strChr(const char *s, int c) {
  for (; s != nullptr && *s != '\0'; s = charAdv(s))
    if (charSize(s) == 1 && *s == static_cast<char>(c)) return const_cast<char *>(s);
  return nullptr;
}

inline char *strrChr(const char *s, int c) {
  char *found = nullptr;
  for (; s != nullptr && *s != '\0'; s = charAdv(s))
    if (charSize(s) == 1 && *s == static_cast<char>(c)) found = const_cast<char *>(s);
  return found;
}

inline int isSBCSStr(const char *s) {
  for (; s != nullptr && *s != '\0'; s = charAdv(s))
    if (charSize(s) != 1) return 0;
  return s != nullptr;
}

}  // namespace double_byte_locale

class DoubleByteLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = nls.str;
    nls.str.charSize = double_byte_locale::charSize;
    nls.str.charAdv = double_byte_locale::charAdv;
    nls.str.charBack = double_byte_locale::charBack;
    nls.str.isSpace = double_byte_locale::isSpace;
    nls.str.strChr = double_byte_locale::strChr;
    nls.str.strrChr = double_byte_locale::strrChr;
    nls.str.isSBCSStr = double_byte_locale::isSBCSStr;
  }
  void TearDown() override { nls.str = saved_; }

 private:
  nlsStrFuncs_t saved_{};
};
