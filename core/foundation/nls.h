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

// The character class of the locale. Class 2 is never produced here but,
// like class 3, takes the multibyte family.
enum nlsCharClass : uint32_t {
  NLS_CLASS_SBCS = 1,
  NLS_CLASS_MBCS = 3,
  NLS_CLASS_SBCS_LIBCHR = 4,
};

// The code pages that have a built-in UCS-2 table.
enum nlsCodePage : uint32_t {
  NLS_CP_437 = 437,
  NLS_CP_850 = 850,
  NLS_CP_ISO8859_1 = 819,
  NLS_CP_US_ASCII = 367,
};

// Size of the name fields of the locale object, terminator included.
enum { NLS_NAME_SIZE = 20 };

struct NlsInfoObject {
  uint32_t charClass;
  char localeName[NLS_NAME_SIZE];
  char codeSetName[NLS_NAME_SIZE];
  uint32_t codePage;
  char language[NLS_NAME_SIZE];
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

// Life cycle of the locale object.
NlsInfoObject *newNlsInfoObject(void);
int initNlsInfoObject(NlsInfoObject *nlsObj);
int nlsInit(void);
int destroyNlsInfoObject(NlsInfoObject *nlsObj);
int nlsTerm(void);

// Reads the environment's locale into nls; returns the character class.
int psEnvInit(void);
// Makes the conversion context and sets the code page: 0, or -1 without memory.
int psNlsInit(void);
int psNlsTerm(void);
void psOEMToAnsi(char *text);

// The steps of psEnvInit and psNlsInit that depend only on names.
void nlsLanguageOf(const char *localeName, char language[NLS_NAME_SIZE]);
uint32_t nlsCharClassOf(const char *language);
uint32_t nlsCodePageOf(const char *codeSetName);


// Single-byte text to and from UCS-2 through the built-in tables.
// Results: 0; -1 for a code page without a table (or, for the ps forms, when
// the conversion context is missing); -2 at the first character that has no
// mapping; -3 when the output cannot hold the result.
const uint16_t *nlsGetUCSTable(uint32_t codePage);
int nlsLocalToUcs(uint32_t codePage, const char *text, int32_t length, uint16_t *output,
                  int32_t outputSize, int32_t *bytesWritten);
int nlsUcsToLocal(uint32_t codePage, const uint16_t *text, int32_t length, char *output,
                  int32_t outputSize, int32_t *charsWritten);
int psLocalToUcs(const char *text, int32_t length, uint16_t *output, int32_t outputSize,
                 int32_t *bytesWritten);
int psUcsToLocal(const uint16_t *text, int32_t length, char *output, int32_t outputSize,
                 int32_t *charsWritten);

// The single-byte family; the class-4 form searches characters with the
// C library's strchr/strrchr.
extern const nlsStrFuncs_t nlsSbcsFuncs;
char *nlsLibraryStrChr(const char *s, int c);
char *nlsLibraryStrrChr(const char *s, int c);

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

// The multibyte family: works on wide characters, so that no operation cuts
// a double-byte character. Texts count as their first NLS_WIDE_CHARS
// characters; a text that does not convert counts as empty.
enum { NLS_WIDE_CHARS = 2048 };
extern const nlsStrFuncs_t nlsMbcsFuncs;

size_t psMBCSStrLen(const char *s);
size_t psMBCSStrLenInByte(const char *s);
size_t psMBCSStrLenInChar(const char *s);
int psMBCSStrIsEmpty(const char *s);
char *psMBCSStrCat(char *dst, const char *src);
char *psMBCSStrnCat(char *dst, const char *src, size_t n);
char *psMBCSStrCpy(char *dst, const char *src);
char *psMBCSStrnCpy(char *dst, const char *src, size_t n);
int psMBCSStrCmp(const char *a, const char *b);
int psMBCSStrnCmp(const char *a, const char *b, size_t n);
char *psMBCSStrChr(const char *s, int c);
char *psMBCSStrrChr(const char *s, int c);
size_t psMBCSStrSpn(const char *s, const char *accept);
size_t psMBCSStrcSpn(const char *s, const char *reject);
char *psMBCSStrpBrk(const char *s, const char *accept);
char *psMBCSStrStr(const char *s, const char *needle);
char *psMBCSStrTok(char *s, const char *delims);
char *psMBCSStrDup(const char *s);
int psMBCSStriCmp(const char *a, const char *b);
char *psMBCSStrUpper(char *s);
char *psMBCSStrLower(char *s);
char *psMBCSCharAdv(const char *p);
char *psMBCSCharBack(const char *start, const char *p);
int psMBCSCharSize(const char *p);
int psMBCSIsSpace(const char *p);
int psMBCSIsSBCSStr(const char *s);
int psMBCSInitCS(void);
int psMBCSCSSpace(void);
int psMBCSGetcType(const char *p);
int psMBCSIsAlpha(int c);
int psMBCSIsLower(int c);
int psMBCSIsUpper(int c);
int psMBCSToLower(int c);
int psMBCSToUpper(int c);
