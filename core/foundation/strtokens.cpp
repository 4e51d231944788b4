// Token scanning, keyword abbreviations, yes/no words and wildcard tests.
#include "kvtypes.h"
#include "nls.h"
#include "strutil.h"

namespace {

// Byte length of the character at p as the locale sees it; never below 1, so
// that every scan moves on.
int characterSize(const char *p) {
  int size = nls.str.charSize(p);
  return size > 1 ? size : 1;
}

bool isWhiteSpace(const char *p) { return *p != '\0' && nls.str.isSpace(p); }

const char *skipWhiteSpace(const char *p) {
  while (isWhiteSpace(p)) p = nls.str.charAdv(p);
  return p;
}

// A double quote or apostrophe that stands as a character of its own.
bool isQuoteCharacter(const char *p) {
  return (*p == '"' || *p == '\'') && nls.str.charSize(p) == 1;
}

// Copies the whole character at *from to *to and moves both behind it; a
// terminator inside a broken character ends the copy.
void copyCharacter(const char **from, char **to) {
  int size = characterSize(*from);
  for (int i = 0; i < size && **from != '\0'; ++i) *(*to)++ = *(*from)++;
}

// Copies up to the closing quote, which is consumed; the end of the text
// before it is a quote error.
int copyQuotedToken(const char **from, char **to, char quote) {
  while (**from != '\0') {
    if (**from == quote && nls.str.charSize(*from) == 1) {
      ++*from;
      return RC_OK;
    }
    copyCharacter(from, to);
  }
  return RC_QUOTE_ERROR;
}

// Copies up to white space or the end; a quote inside the token is consumed,
// ends it and is a quote error.
int copyUnquotedToken(const char **from, char **to) {
  while (**from != '\0' && !isWhiteSpace(*from)) {
    if (isQuoteCharacter(*from)) {
      ++*from;
      return RC_QUOTE_ERROR;
    }
    copyCharacter(from, to);
  }
  return RC_OK;
}

const char *const yesWords[] = {
    "YES", "YE", "Y", "YUP", "TRUE", "T", "ON", "YOUBETCHA", "OUI", "SI",
    "JA", "1", "COOL", "AFFIRMATIVE", "10-4", "WAY", "EXCELLENT", "BODACIOUS", "SURE",
};

const char *const noWords[] = {
    "NO", "N", "NOPE", "FALSE", "F", "OFF", "OF",
    "NOWAYMAN", "NON", "NEIN", "0", "UNCOOL", "NEGATIVE", "BOGUS",
};

template <size_t count>
bool isInList(const char *word, const char *const (&list)[count]) {
  for (const char *entry : list)
    if (nls.str.strCmp(word, entry) == 0) return true;
  return false;
}

}  // namespace

void GetToken(char **text, char *out) {
  const char *p = skipWhiteSpace(*text);
  while (*p != '\0' && !isWhiteSpace(p)) *out++ = *p++;
  *out = '\0';
  *text = const_cast<char *>(p);
}

int GetQuotedToken(char **text, char *out) {
  const char *p = skipWhiteSpace(*text);
  int rc;
  if (isQuoteCharacter(p)) {
    char quote = *p++;
    rc = copyQuotedToken(&p, &out, quote);
  } else {
    rc = copyUnquotedToken(&p, &out);
  }
  *out = '\0';
  *text = const_cast<char *>(p);
  return rc;
}

int Abbrev(const char *word, const char *keyword, int minimumLength) {
  size_t wordLength = nls.str.strLen(word);
  if (wordLength == 0 || wordLength > nls.str.strLen(keyword)) return 0;
  size_t compared = wordLength;
  if (minimumLength > 0 && static_cast<size_t>(minimumLength) > compared)
    compared = static_cast<size_t>(minimumLength);
  return nls.str.strnCmp(word, keyword, compared) == 0 ? 1 : 0;
}

int utilParseToggle(char *word, int yesValue, int noValue) {
  nls.str.strUpper(word);
  if (isInList(word, yesWords)) return yesValue;
  if (isInList(word, noWords)) return noValue;
  return UT_TOGGLE_NEITHER;
}

int utIsEmptyString(const char *text) { return text == nullptr || *text == '\0' ? 1 : 0; }

const char *const gStrOSAnyMatch = "*";

int clmAnyWildCards(const char *name, int length) {
  if (name == nullptr || length < 1) return 0;
  for (int offset = 0; offset < length; offset += characterSize(name + offset)) {
    const char *p = name + offset;
    if ((*p == '*' || *p == '?') && nls.str.charSize(p) == 1) return 1;
  }
  return 0;
}
