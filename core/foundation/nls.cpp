// The locale object: reading the environment's locale, choosing the
// string-function table, the conversion context and the UCS-2 conversions.
#include <clocale>
#include <cstring>

#include <iconv.h>
#include <langinfo.h>

#include "dates.h"
#include "mem.h"
#include "nls.h"
#include "nls_codepages.h"

namespace {

// The conversion context: handles of the platform's converter. None is ever
// opened here, so conversions always use the built-in tables.
enum { NLS_CONVERTER_COUNT = 4 };
struct nlsConvContext_t {
  iconv_t converters[NLS_CONVERTER_COUNT];
};

const iconv_t noConverter = reinterpret_cast<iconv_t>(-1);

// Copies a name into a field of the locale object, cut to the field and
// always terminated.
void copyName(char field[NLS_NAME_SIZE], const char *name) {
  size_t length = std::strlen(name);
  if (length > NLS_NAME_SIZE - 1) length = NLS_NAME_SIZE - 1;
  std::memcpy(field, name, length);
  field[length] = '\0';
}

// The first character of a locale item, or the fallback when it is empty.
char firstCharacterOr(const char *item, char fallback) {
  return (item == nullptr || item[0] == '\0') ? fallback : item[0];
}

// Fills the class, the date and time setters and the string-function table.
void fillStringFunctions(NlsInfoObject *nlsObj, uint32_t charClass) {
  nlsObj->charClass = charClass;
  if (charClass == 2 || charClass == NLS_CLASS_MBCS) {
    nlsObj->str = nlsMbcsFuncs;
  } else {
    nlsObj->str = nlsSbcsFuncs;
    if (charClass != NLS_CLASS_SBCS) {
      nlsObj->str.strChr = nlsLibraryStrChr;
      nlsObj->str.strrChr = nlsLibraryStrrChr;
    }
  }
  nlsObj->str.setDateFmt = setDateFmt;
  nlsObj->str.setTimeFmt = setTimeFmt;
}

// Whether a UCS-2 value is refused for a code page before any look-up: no
// mapping, the control characters, and what lies outside a code page that
// maps values onto themselves.
bool refusedForCodePage(uint32_t codePage, uint16_t value) {
  if (value == NLS_NO_MAPPING || value < 32 || value == 127) return true;
  if (codePage == NLS_CP_US_ASCII) return value > 127;
  if (codePage == NLS_CP_ISO8859_1) return (value >= 128 && value <= 159) || value > 255;
  return false;
}

// The byte of one UCS-2 value in a code page, or -2 when it has none.
int byteForValue(uint32_t codePage, uint16_t value) {
  if (refusedForCodePage(codePage, value)) return -2;
  if (codePage == NLS_CP_US_ASCII || codePage == NLS_CP_ISO8859_1 || value <= 126) return value;
  const uint16_t *table = nlsGetUCSTable(codePage);
  for (int index = 128; index < 256; ++index) {
    if (table[index] == value) return index;
  }
  return -2;
}

}  // namespace

NlsInfoObject *newNlsInfoObject(void) {
  std::memset(&nls, 0, sizeof nls);
  return &nls;
}

int initNlsInfoObject(NlsInfoObject *nlsObj) {
  fillStringFunctions(nlsObj, static_cast<uint32_t>(psEnvInit()));
  psNlsInit();
  return 0;
}

int nlsInit(void) {
  fillStringFunctions(&nls, static_cast<uint32_t>(psEnvInit()));
  return 0;
}

int destroyNlsInfoObject(NlsInfoObject *nlsObj) {
  if (nlsObj->convContext != nullptr) psNlsTerm();
  return 0;
}

int nlsTerm(void) { return 0; }

void nlsLanguageOf(const char *localeName, char language[NLS_NAME_SIZE]) {
  copyName(language, localeName);
  char *dot = std::strchr(language, '.');
  if (dot != nullptr) *dot = '\0';
  if (std::strcmp(language, "ja") == 0) copyName(language, "ja_JP");
  if (std::strcmp(language, "zh") == 0) copyName(language, "zh_CN");
}

uint32_t nlsCharClassOf(const char *language) {
  static const char *const multibyteLanguages[] = {"ja_JP", "zh_CN", "zh_TW", "ko_KR", "Ja_JP", "Zh_TW"};
  for (const char *name : multibyteLanguages) {
    if (std::strcmp(language, name) == 0) return NLS_CLASS_MBCS;
  }
  if (std::strcmp(language, "Zh_CN") == 0) return NLS_CLASS_SBCS_LIBCHR;
  return NLS_CLASS_SBCS;
}

// The C library reports ISO 8859-1 as "ISO-8859-1" and code page 850 as
// "IBM850"; "ISO8859-1" is the name other platforms use.
uint32_t nlsCodePageOf(const char *codeSetName) {
  if (std::strcmp(codeSetName, "ISO-8859-1") == 0 || std::strcmp(codeSetName, "ISO8859-1") == 0) {
    return NLS_CP_ISO8859_1;
  }
  if (std::strcmp(codeSetName, "IBM850") == 0) return NLS_CP_850;
  return NLS_CP_US_ASCII;
}

int psEnvInit(void) {
  // 1. The environment's locale.
  std::setlocale(LC_ALL, "");
  // 2. The number separators.
  nls.thousandsSep = firstCharacterOr(nl_langinfo(THOUSEP), ',');
  nls.decimalSep = firstCharacterOr(nl_langinfo(RADIXCHAR), '.');
  nls.decimalSep2 = nls.decimalSep;
  // 3. The names.
  copyName(nls.codeSetName, nl_langinfo(CODESET));
  const char *localeName = std::setlocale(LC_MESSAGES, "");
  copyName(nls.localeName, localeName != nullptr ? localeName : "C");
  nlsLanguageOf(nls.localeName, nls.language);
  // 4. The character class.
  return static_cast<int>(nlsCharClassOf(nls.language));
}

int psNlsInit(void) {
  if (nls.convContext == nullptr) {
    auto *context = static_cast<nlsConvContext_t *>(KVO_MALLOC(sizeof(nlsConvContext_t)));
    if (context == nullptr) return -1;
    for (iconv_t &converter : context->converters) converter = noConverter;
    nls.convContext = context;
  }
  nls.codePage = nlsCodePageOf(nls.codeSetName);
  return 0;
}

int psNlsTerm(void) {
  auto *context = static_cast<nlsConvContext_t *>(nls.convContext);
  if (context == nullptr) return 0;
  for (iconv_t converter : context->converters) {
    if (converter != noConverter) iconv_close(converter);
  }
  KVO_FREE(context);
  nls.convContext = nullptr;
  return 0;
}

// Messages are stored in the code page they are shown in on this platform.
void psOEMToAnsi(char *) {}

const uint16_t *nlsGetUCSTable(uint32_t codePage) {
  switch (codePage) {
    case NLS_CP_850: return nlsUcsTable850;
    case NLS_CP_437: return nlsUcsTable437;
    case NLS_CP_ISO8859_1: return nlsUcsTable819;
    case NLS_CP_US_ASCII: return nlsUcsTable367;
    default: return nullptr;
  }
}

int nlsLocalToUcs(uint32_t codePage, const char *text, int32_t length, uint16_t *output,
                  int32_t outputSize, int32_t *bytesWritten) {
  *bytesWritten = 0;
  const uint16_t *table = nlsGetUCSTable(codePage);
  if (table == nullptr) return -1;
  for (int32_t index = 0; index < length; ++index) {
    uint16_t value = table[static_cast<unsigned char>(text[index])];
    if (value == NLS_NO_MAPPING) return -2;
    if (*bytesWritten + 2 > outputSize) return -3;
    output[index] = value;
    *bytesWritten += 2;
  }
  return 0;
}

int nlsUcsToLocal(uint32_t codePage, const uint16_t *text, int32_t length, char *output,
                  int32_t outputSize, int32_t *charsWritten) {
  *charsWritten = 0;
  if (nlsGetUCSTable(codePage) == nullptr) return -1;
  if (outputSize < 1) return -3;
  int rc = 0;
  for (int32_t index = 0; index < length / 2; ++index) {
    int byte = byteForValue(codePage, text[index]);
    if (byte < 0) {
      rc = byte;
      break;
    }
    // Room is kept for the terminating NUL.
    if (*charsWritten + 1 >= outputSize) {
      rc = -3;
      break;
    }
    output[(*charsWritten)++] = static_cast<char>(byte);
  }
  output[*charsWritten] = '\0';
  return rc;
}

int psLocalToUcs(const char *text, int32_t length, uint16_t *output, int32_t outputSize,
                 int32_t *bytesWritten) {
  if (nls.convContext == nullptr) {
    *bytesWritten = 0;
    return -1;
  }
  return nlsLocalToUcs(nls.codePage, text, length, output, outputSize, bytesWritten);
}

int psUcsToLocal(const uint16_t *text, int32_t length, char *output, int32_t outputSize,
                 int32_t *charsWritten) {
  if (nls.convContext == nullptr) {
    *charsWritten = 0;
    return -1;
  }
  return nlsUcsToLocal(nls.codePage, text, length, output, outputSize, charsWritten);
}
