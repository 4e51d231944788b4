// The locale object and its string-function table.
//
// The core handles text only through this table, chosen by the locale at
// start-up: the standard single-byte functions, or a multibyte family that
// never cuts a double-byte character. Until the locale is read the table
// holds the single-byte members.
#pragma once

#include <cstddef>
#include <cstdint>

struct NlsInfoObject;

// The 36 slots, in their fixed order.
struct nlsStrFuncs_t {
  size_t (*strLen)(const char *s);
  size_t (*strLenInByte)(const char *s);
  size_t (*strLenInChar)(const char *s);
  int (*strIsEmpty)(const char *s);
  char *(*strCat)(char *dst, const char *src);
  char *(*strnCat)(char *dst, const char *src, size_t n);
  char *(*strCpy)(char *dst, const char *src);
  char *(*strnCpy)(char *dst, const char *src, size_t n);
  int (*strCmp)(const char *a, const char *b);
  int (*strnCmp)(const char *a, const char *b, size_t n);
  char *(*strChr)(const char *s, int c);
  char *(*strrChr)(const char *s, int c);
  size_t (*strSpn)(const char *s, const char *accept);
  size_t (*strcSpn)(const char *s, const char *reject);
  char *(*strpBrk)(const char *s, const char *accept);
  char *(*strStr)(const char *s, const char *needle);
  char *(*strTok)(char *s, const char *delims);
  char *(*strDup)(const char *s);
  int (*striCmp)(const char *a, const char *b);
  char *(*strUpper)(char *s);
  char *(*strLower)(char *s);
  char *(*charAdv)(const char *p);
  char *(*charBack)(const char *start, const char *p);
  int (*charSize)(const char *p);
  int (*isSpace)(const char *p);
  int (*isSBCSStr)(const char *s);
  int (*initCS)(void);
  int (*csSpace)(void);
  int (*getcType)(const char *p);
  void (*setDateFmt)(NlsInfoObject *nlsObj);
  void (*setTimeFmt)(NlsInfoObject *nlsObj);
  int (*isAlpha)(int c);
  int (*isLower)(int c);
  int (*isUpper)(int c);
  int (*toLower)(int c);
  int (*toUpper)(int c);
};

enum nlsCharClass : uint32_t {
  NLS_CLASS_SBCS = 1,
  NLS_CLASS_MBCS = 3,
  NLS_CLASS_SBCS_LIBCHR = 4,
};

struct NlsInfoObject {
  uint32_t charClass;
  char localeName[20];
  char codeSetName[20];
  uint32_t codePage;
  char language[20];
  char dateSep;
  char timeSep;
  char thousandsSep;
  char decimalSep;
  char decimalSep2;
  char dateFormat[12];
  char timeFormat[12];
  char amText[6];
  char pmText[6];
  void *convContext;
  nlsStrFuncs_t str;
};

// The one locale object of the process.
extern NlsInfoObject nls;

// The single-byte family.
extern const nlsStrFuncs_t nlsSbcsFuncs;

// Making, setting up and destroying the locale object (the message object
// does it at start-up), and the code-page conversion of repository texts.
NlsInfoObject *newNlsInfoObject(void);
int initNlsInfoObject(NlsInfoObject *nlsObj);
int destroyNlsInfoObject(NlsInfoObject *nlsObj);
void psOEMToAnsi(char *text);

int psSBCSStrIsEmpty(const char *s);
char *psSBCSStrChr(const char *s, int c);
char *psSBCSStrrChr(const char *s, int c);
char *psSBCSStrDup(const char *s);
int psSBCSStriCmp(const char *a, const char *b);
char *psSBCSStrUpper(char *s);
char *psSBCSStrLower(char *s);
char *psSBCSCharAdv(const char *p);
char *psSBCSCharBack(const char *start, const char *p);
int psSBCSCharSize(const char *p);
int psSBCSIsSpace(const char *p);
int psSBCSIsSBCSStr(const char *s);
int psSBCSInitCS(void);
int psSBCSCSSpace(void);
int psSBCSGetcType(const char *p);
int psSBCSIsAlpha(int c);
int psSBCSIsLower(int c);
int psSBCSIsUpper(int c);
int psSBCSToLower(int c);
int psSBCSToUpper(int c);
