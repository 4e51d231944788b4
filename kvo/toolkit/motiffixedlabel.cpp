// Fixed-field labels, the time display and the fixed-width integer display.
#include "motiffixedlabel.h"

#include <Xm/Xm.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "motiflabel.h"
#include "motifmemory.h"
#include "nls.h"

namespace {

// The string kind of the locale's character class: bytes, wide characters,
// or none (no fields are built).
enum class TextKind { NoFields, Bytes, Wide };

// Character class 2: wide-character strings, handled as the multibyte class.
constexpr uint32_t CLASS_WIDE = 2;

TextKind textKind() {
  switch (nls.charClass) {
    case NLS_CLASS_SBCS:
    case NLS_CLASS_SBCS_LIBCHR:
      return TextKind::Bytes;
    case NLS_CLASS_MBCS:
    case CLASS_WIDE:
      return TextKind::Wide;
    default:
      return TextKind::NoFields;
  }
}

// A field's label text holds one character converted back: at most this
// many bytes.
constexpr int FIELD_TEXT_BYTES = 9;

size_t lengthOf(const char *s) { return strlen(s); }
size_t lengthOf(const wchar_t *s) { return wcslen(s); }

// The character code of a unit: bytes above 127 are characters of the font
// too, not negative numbers.
unsigned long codeOf(char c) { return static_cast<unsigned char>(c); }
unsigned long codeOf(wchar_t c) { return static_cast<unsigned long>(c); }

// The wide form of a multibyte text in a block of MemAlloc, or NULL when the
// text is no valid multibyte string or memory runs out.
wchar_t *widen(const char *text, const char *comment) {
  size_t length = mbstowcs(nullptr, text, 0);
  if (length == size_t(-1) || length >= size_t(INT_MAX)) return nullptr;
  auto *wide = static_cast<wchar_t *>(
      MemAlloc(unsigned(sizeof(wchar_t)), int(length + 1), "wchar_t", "MotifFixedLabel", comment));
  if (wide == nullptr) return nullptr;
  mbstowcs(wide, text, length + 1);
  return wide;
}

// The format of the time display: two digits, a colon, two digits, a colon,
// two digits.
const char TIME_FORMAT[] = "^0^0:^0^0:^0^0";

}  // namespace

// ---- MotifFixedLabel ---------------------------------------------------------------

MotifFixedLabel::MotifFixedLabel(MotifComponent *parent, const char *name, const char *formatText, const char *text,
                                 char align)
    : MotifFixedLabel(parent, name, align) {
  buildFields(formatText, text);
}

MotifFixedLabel::MotifFixedLabel(MotifComponent *parent, const char *name, char align)
    : MotifLineForm(parent, name, 0),
      font(nullptr),
      firstFiller(nullptr),
      lastFiller(nullptr),
      fields(nullptr),
      format(nullptr),
      shown(nullptr),
      wideFormat(nullptr),
      wideShown(nullptr),
      alignment(align),
      fieldCount(0),
      fieldWidths(nullptr),
      widestLower(0),
      widestUpper(0),
      widestDigit(0),
      widestLetter(0),
      widestCharacter(0) {}

MotifFixedLabel::~MotifFixedLabel() {
  // The labels themselves are children of the form.
  MemFree(fields, "fields");
  MemFree(fieldWidths, "field widths");
  MemFree(format, "format");
  MemFree(shown, "shown text");
  MemFree(wideFormat, "wide format");
  MemFree(wideShown, "wide shown text");
  fields = nullptr;
  fieldWidths = nullptr;
  format = shown = nullptr;
  wideFormat = wideShown = nullptr;
  fieldCount = 0;
}

void MotifFixedLabel::setFormat(const char *formatText, const char *text) { buildFields(formatText, text); }

void MotifFixedLabel::measureFont() {
  // 1. The font of a label under the form.
  measureCharacters();
  font = defaultFont;
  if (font == nullptr) return;
  // 4. The widest letters and digits, and the widest character.
  widestCharacter = font->max_bounds.width;
  for (unsigned long c = 'a'; c <= 'z'; c++)
    if (charWidthOf(c) > widestLower) widestLower = charWidthOf(c);
  for (unsigned long c = 'A'; c <= 'Z'; c++)
    if (charWidthOf(c) > widestUpper) widestUpper = charWidthOf(c);
  for (unsigned long c = '0'; c <= '9'; c++)
    if (charWidthOf(c) > widestDigit) widestDigit = charWidthOf(c);
  widestLetter = widestLower > widestUpper ? widestLower : widestUpper;
}

int MotifFixedLabel::charWidthOf(unsigned long c) const {
  if (font == nullptr) return 0;
  if (font->per_char == nullptr) return widestCharacter;
  unsigned long row = c >> 8, column = c & 0xff;
  if (c > 0xffff || row < font->min_byte1 || row > font->max_byte1 || column < font->min_char_or_byte2 ||
      column > font->max_char_or_byte2)
    return widestCharacter;
  unsigned long columns = font->max_char_or_byte2 - font->min_char_or_byte2 + 1;
  const XCharStruct &metrics = font->per_char[(row - font->min_byte1) * columns + (column - font->min_char_or_byte2)];
  // A glyph the font lacks has all-zero metrics.
  if (metrics.width == 0 && metrics.lbearing == 0 && metrics.rbearing == 0 && metrics.ascent == 0 &&
      metrics.descent == 0)
    return widestCharacter;
  return metrics.width;
}

template <class Ch>
int MotifFixedLabel::unitWidth(const Ch *unit) const {
  if (unit[0] != Ch('^')) return charWidthOf(codeOf(unit[0]));
  switch (unit[1]) {
    case Ch('A'):
      return widestUpper;
    case Ch('a'):
      return widestLower;
    case Ch('0'):
      return widestDigit;
    case Ch('Z'):
      return widestLetter;
    default:
      return widestCharacter;
  }
}

template <class Ch>
int MotifFixedLabel::prepare(const Ch *formatText, const Ch *text, Ch **formatCopy, Ch **shownCopy) {
  // 2. The format and the shown text, as long as the format.
  size_t length = lengthOf(formatText);
  size_t given = lengthOf(text);
  if (length >= size_t(INT_MAX)) return 0;
  *formatCopy = static_cast<Ch *>(MemAlloc(unsigned(sizeof(Ch)), int(length + 1), "char", "MotifFixedLabel", "format"));
  *shownCopy = static_cast<Ch *>(MemAlloc(unsigned(sizeof(Ch)), int(length + 1), "char", "MotifFixedLabel", "shown"));
  if (*formatCopy == nullptr || *shownCopy == nullptr) return 0;
  for (size_t i = 0; i < length; i++) {
    (*formatCopy)[i] = formatText[i];
    (*shownCopy)[i] = i < given ? text[i] : Ch(' ');
  }
  // 3. The fields: a "^" takes the character after it into its field.
  int count = 0;
  for (size_t i = 0; i < length; i++, count++)
    if (formatText[i] == Ch('^') && i + 1 < length) i++;
  if (count == 0) return 0;
  fieldWidths = static_cast<int *>(MemAlloc(unsigned(sizeof(int)), count, "int", "MotifFixedLabel", "widths"));
  fields = static_cast<MotifLabel **>(
      MemAlloc(unsigned(sizeof(MotifLabel *)), count, "MotifLabel *", "MotifFixedLabel", "fields"));
  if (fieldWidths == nullptr || fields == nullptr) return 0;
  // 5. Each field's width.
  measureFont();
  int field = 0;
  for (size_t i = 0; i < length; i++, field++) {
    fieldWidths[field] = unitWidth(formatText + i);
    if (formatText[i] == Ch('^') && i + 1 < length) i++;
  }
  return count;
}

void MotifFixedLabel::buildFields(const char *formatText, const char *text) {
  if (format != nullptr || wideFormat != nullptr) return;
  if (formatText == nullptr) formatText = "";
  if (text == nullptr) text = "";
  TextKind kind = textKind();
  int count = 0;
  if (kind == TextKind::Bytes) {
    count = prepare(formatText, text, &format, &shown);
  } else if (kind == TextKind::Wide) {
    wchar_t *wideFormatText = widen(formatText, "wide format text");
    wchar_t *wideText = widen(text, "wide text");
    if (wideFormatText != nullptr && wideText != nullptr)
      count = prepare(wideFormatText, wideText, &wideFormat, &wideShown);
    MemFree(wideFormatText, "wide format text");
    MemFree(wideText, "wide text");
  }
  if (count < 1 || fields == nullptr || fieldWidths == nullptr) return;
  if (font == nullptr) measureFont();

  // 6. The fillers and one right-aligned label per field.
  const char *formName = name != nullptr ? name : "";
  size_t nameSize = strlen(formName) + 16;
  auto *labelName = static_cast<char *>(MemAlloc(unsigned(nameSize), 1, "char", "MotifFixedLabel", "label name"));
  if (labelName == nullptr) return;
  snprintf(labelName, nameSize, "%s:first", formName);
  firstFiller = makeLabel(labelName, "", 0, 0);
  int x = 0;
  char text1[FIELD_TEXT_BYTES + 1];
  for (int i = 0; i < count; i++) {
    snprintf(labelName, nameSize, "%s:%d", formName, i);
    fieldText(i, text1, sizeof text1);
    fields[i] = makeLabel(labelName, text1, x, fieldWidths[i]);
    x += fieldWidths[i];
  }
  fieldCount = count;
  snprintf(labelName, nameSize, "%s:last", formName);
  lastFiller = makeLabel(labelName, "", x, 0);
  MemFree(labelName, "label name");

  // 7. The form as wide as the fields and as high as the font.
  if (x > 0 && charHeight > 0) XtVaSetValues(widget, XmNwidth, Dimension(x), XmNheight, Dimension(charHeight), nullptr);
  // 8. The filler on the far side of the alignment takes the spare room.
  Arrange('R', alignment == 'R' ? 0 : -2);
}

MotifLabel *MotifFixedLabel::makeLabel(const char *labelName, const char *text, int x, int width) {
  auto *label = new MotifLabel(this, labelName, text, 'R');
  if (label == nullptr) return nullptr;
  Widget w = label->getWidget();
  if (w != nullptr) {
    XtVaSetValues(w, XmNmarginWidth, Dimension(0), XmNmarginHeight, Dimension(0), XmNrecomputeSize, False, XmNx,
                  Position(x), nullptr);
    if (width > 0) XtVaSetValues(w, XmNwidth, Dimension(width), nullptr);
  }
  *this += label;
  return label;
}

void MotifFixedLabel::fieldText(int i, char *out, int size) const {
  out[0] = '\0';
  if (shown != nullptr) {
    out[0] = shown[i];
    out[1] = '\0';
  } else if (wideShown != nullptr) {
    wchar_t one[2] = {wideShown[i], L'\0'};
    size_t made = wcstombs(out, one, size_t(size - 1 < FIELD_TEXT_BYTES ? size - 1 : FIELD_TEXT_BYTES));
    out[made == size_t(-1) ? 0 : made] = '\0';
  }
}

void MotifFixedLabel::setLabel(const char *text) {
  if (text == nullptr) text = "";
  char one[FIELD_TEXT_BYTES + 1];
  if (shown != nullptr) {
    size_t given = strlen(text);
    for (int i = 0; i < fieldCount; i++) {
      char c = size_t(i) < given ? text[i] : ' ';
      if (c == shown[i]) continue;
      shown[i] = c;
      fieldText(i, one, sizeof one);
      if (fields[i] != nullptr) fields[i]->setLabel(one);
    }
  } else if (wideShown != nullptr) {
    wchar_t *wide = widen(text, "wide label text");
    if (wide == nullptr) return;
    size_t given = wcslen(wide);
    for (int i = 0; i < fieldCount; i++) {
      wchar_t c = size_t(i) < given ? wide[i] : L' ';
      if (c == wideShown[i]) continue;
      wideShown[i] = c;
      fieldText(i, one, sizeof one);
      if (fields[i] != nullptr) fields[i]->setLabel(one);
    }
    MemFree(wide, "wide label text");
  }
}

void MotifFixedLabel::setForegroundColor(unsigned long pixel) {
  for (int i = 0; i < fieldCount; i++)
    if (fields[i] != nullptr) fields[i]->setForegroundColor(pixel);
}

// ---- MotifTimeDisplay --------------------------------------------------------------

MotifTimeDisplay::MotifTimeDisplay(MotifComponent *parent, const char *name, int seconds, char align)
    : MotifFixedLabel(parent, name, TIME_FORMAT, "00:00:00", align), secondsShown(0) {
  show(seconds > 0 ? seconds : 0);
}

void MotifTimeDisplay::show(long long seconds) {
  int hours = MAXIMUM / 3600, minutes = 59, rest = 59;
  if (seconds / 3600 < 100) {
    hours = int(seconds / 3600);
    minutes = int(seconds % 3600 / 60);
    rest = int(seconds % 60);
    secondsShown = int(seconds);
  } else {
    secondsShown = MAXIMUM;
  }
  char text[32];
  snprintf(text, sizeof text, "%2d:%02d:%02d", hours, minutes, rest);
  setLabel(text);
}

void MotifTimeDisplay::setTime(int seconds) {
  if (seconds < 0 || seconds == secondsShown) return;
  show(seconds);
}

void MotifTimeDisplay::setTime(int hours, int minutes, int seconds) {
  if (hours < 0 || minutes < 0 || minutes >= 60 || seconds < 0 || seconds >= 60) return;
  long long total = hours * 3600LL + minutes * 60 + seconds;
  if (total == secondsShown) return;
  show(total);
}

// ---- MotifFixedIntDisplay ----------------------------------------------------------

MotifFixedIntDisplay::MotifFixedIntDisplay(MotifComponent *parent, const char *name, int value, int digits,
                                           char fill, char align)
    : MotifFixedLabel(parent, name, align),
      zeroFill(fill),
      valueShown(value),
      digitCount(digits < 0 ? 0 : digits > MAXIMUM_DIGITS ? MAXIMUM_DIGITS : digits) {
  char formatText[2 * MAXIMUM_DIGITS + 1];
  for (int i = 0; i < digitCount; i++) memcpy(formatText + 2 * i, "^0", 2);
  formatText[2 * digitCount] = '\0';
  char text[32];
  formatValue(value, text, sizeof text);
  setFormat(formatText, text);
}

void MotifFixedIntDisplay::formatValue(int value, char *out, int size) const {
  snprintf(out, size_t(size), zeroFill ? "%0*d" : "%*d", digitCount, value);
}

void MotifFixedIntDisplay::setInt(int value) {
  if (value == valueShown) return;
  valueShown = value;
  char text[32];
  formatValue(value, text, sizeof text);
  setLabel(text);
}
