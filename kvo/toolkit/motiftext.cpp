// One-line, integer, password and multi-line text fields, and the integer
// field with arrows.
#include "motiftext.h"

#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "motifbuttons.h"
#include "motifmemory.h"
#include "nls.h"

namespace {

// In this class the char pointers of the public methods really point to wchar_t text, and the
// lengths given with them count wide characters.
constexpr uint32_t CLASS_WIDE = 2;
// A multibyte copy of a wide text gets this many bytes per wide character.
constexpr int BYTES_PER_WIDE = 5;
// The working buffers of adjustNumber.
constexpr int ADJUST_BYTES = 40;
constexpr int ADJUST_MULTIBYTE = 300;
// Room for 27 wide characters and the terminator.
constexpr int ADJUST_WIDE = 28;
// The password buffers start with room for this many characters.
constexpr int PASSWORD_START_CAPACITY = 20;

// True for the classes whose text goes to and from the widget through Motif's wide character
// calls. They differ towards the caller: with NLS_CLASS_MBCS the caller's text is multibyte and
// gets converted, with CLASS_WIDE it is wide already.
bool wideClass(uint32_t charClass) { return charClass == CLASS_WIDE || charClass == NLS_CLASS_MBCS; }

// The byte length of the character at p, of which at most left bytes are
// the text's; 1 for a byte that starts no valid character.
int characterLength(const char *p, size_t left) {
  if (MB_CUR_MAX == 1) return 1;
  // A fresh state for each call makes the result depend on these bytes alone and not on a sequence
  // cut off earlier.
  std::mbstate_t state{};
  size_t n = std::mbrlen(p, left, &state);
  // Counting a NUL, an invalid or an incomplete sequence as one byte makes sure that the loops
  // over a text always move forward.
  if (n == 0 || n == size_t(-1) || n == size_t(-2)) return 1;
  return int(n);
}

// The byte offset of character position characters in the first length
// bytes of s (Motif counts positions in characters); length when the text
// is shorter.
int byteOffset(const char *s, int length, int characters) {
  // In a single-byte locale positions are byte offsets and only need limiting to 0 through length.
  if (MB_CUR_MAX == 1) return characters < 0 ? 0 : (characters < length ? characters : length);
  int offset = 0;
  // For a two-byte character followed by "5", length 3, position 1 gives offset 2 and position 2
  // gives offset 3. A negative position gives 0, as the loop does not run.
  for (int k = 0; k < characters && offset < length; k++) offset += characterLength(s + offset, size_t(length - offset));
  return offset < length ? offset : length;
}

// Characters in the first length bytes of s.
int characterCount(const char *s, int length) {
  if (MB_CUR_MAX == 1) return length;
  int count = 0;
  for (int offset = 0; offset < length; count++) offset += characterLength(s + offset, size_t(length - offset));
  return count;
}

// The first integer of text as "%d" would find it, but read with strtol and
// saturated to the int range; false when text holds none.
bool readNumber(const char *text, int *value) {
  if (text == nullptr) return false;
  char *end = nullptr;
  errno = 0;
  long number = std::strtol(text, &end, 10);
  // No digits were found. The caller's value stays as it was, so callers preset it with their
  // default.
  if (end == text) return false;
  // A long can be wider than an int, so "99999999999" is brought down to 2147483647 rather than
  // losing its high bits in the cast.
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  *value = int(number);
  return true;
}

// The same of a wide text (only its ASCII digits and sign count).
bool readWideNumber(const wchar_t *text, int *value) {
  if (text == nullptr) return false;
  // Leading blanks are skipped before copying so that they take none of the 31 usable places.
  char digits[32];
  size_t n = 0;
  const wchar_t *p = text;
  while (*p == L' ' || *p == L'\t') p++;
  for (; *p != 0 && n + 1 < sizeof digits; p++) {
    // A character outside ASCII ends the number, so "12" followed by one still reads as 12.
    // Casting it to char instead could turn it into a false digit.
    if (*p < 0 || *p > 0x7F) break;
    digits[n++] = char(*p);
  }
  digits[n] = '\0';
  return readNumber(digits, value);
}

// Copies at most size - 1 wide characters of text into out, terminated.
void copyWide(wchar_t *out, int size, const wchar_t *text) {
  // The size counts wide characters and not bytes. A NULL text gives an empty result.
  if (out == nullptr || size < 1) return;
  int n = 0;
  if (text != nullptr)
    while (n < size - 1 && text[n] != 0) {
      out[n] = text[n];
      n++;
    }
  out[n] = 0;
}

// The wide form of a character of the portable set ('-', '0', '*', ...).
wchar_t wideOf(char c) {
  wchar_t wide = 0;
  // If the locale cannot convert the byte, its plain code is used.
  if (std::mbtowc(&wide, &c, 1) != 1) wide = wchar_t(static_cast<unsigned char>(c));
  return wide;
}

// A multibyte copy of a wide text (BYTES_PER_WIDE bytes per character); NULL
// without memory. Freed with MemFree.
char *multibyteCopy(const wchar_t *text, const char *comment) {
  size_t characters = text != nullptr ? std::wcslen(text) : 0;
  // Three characters get 16 bytes: five for each and one for the terminator, which is needed even
  // for an empty or NULL text.
  unsigned size = unsigned(characters * BYTES_PER_WIDE + 1);
  char *copy = static_cast<char *>(MemAlloc(size, 1, "char", "multibyteCopy", comment));
  if (copy == nullptr) return nullptr;
  size_t n = characters > 0 ? std::wcstombs(copy, text, size - 1) : 0;
  // A character that cannot be converted gives an empty copy. The terminator is written here
  // because wcstombs adds none when it fills the space.
  copy[n == size_t(-1) ? 0 : n] = '\0';
  return copy;
}

// A wide copy of a multibyte text; NULL without memory. Freed with MemFree.
wchar_t *wideCopy(const char *text, const char *comment) {
  // A multibyte text has at most as many characters as bytes, so its byte length is always enough
  // room for the wide copy.
  size_t bytes = std::strlen(text);
  wchar_t *copy = static_cast<wchar_t *>(MemAlloc(unsigned(sizeof(wchar_t)), int(bytes + 1), "wchar_t",
                                                  "wideCopy", comment));
  if (copy == nullptr) return nullptr;
  size_t n = std::mbstowcs(copy, text, bytes);
  copy[n == size_t(-1) ? 0 : n] = 0;
  return copy;
}

// The text after a change: old up to start, the inserted characters, then
// old from end to its length; terminated. out holds the whole result.
template <class C>
int spliceText(C *out, const C *old, int length, int start, int end, const C *inserted, int insertedLength) {
  // Expects 0 <= start <= end <= length, and an out that does not overlap old. With old "1234",
  // start 1, end 3 and "9" inserted, the result is "194" and the total 1 + 1 + 4 - 3 = 3.
  std::copy(old, old + start, out);
  if (insertedLength > 0) std::copy(inserted, inserted + insertedLength, out + start);
  std::copy(old + end, old + length, out + start + insertedLength);
  int total = start + insertedLength + length - end;
  out[total] = 0;
  return total;
}

// An empty text and a lone "-" pass as well: both occur while a number is being typed or deleted,
// and refusing them would block the user. Reading such a text as a number later gives 0.
bool onlyDigits(const char *text) {
  const char *p = text;
  if (*p == '-') p++;
  for (; *p != '\0'; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

bool onlyWideDigits(const wchar_t *text) {
  // Whole 32-bit characters are compared: one whose low bits match a digit
  // is no digit.
  const wchar_t minus = wideOf('-'), zero = wideOf('0'), nine = wideOf('9');
  const wchar_t *p = text;
  if (*p == minus && *p != 0) p++;
  for (; *p != 0; p++)
    if (*p < zero || *p > nine) return false;
  return true;
}

}  // namespace

// Copies at most len - 1 bytes and always terminates; in a multibyte locale it stops before a
// character that does not fit as a whole. A NULL text gives an empty string.
void MotifCopyText(char *buf, int len, const char *text) {
  if (buf == nullptr || len < 1) return;
  size_t limit = size_t(len - 1);
  size_t n = 0;
  if (text != nullptr) {
    if (MB_CUR_MAX == 1) {
      n = strnlen(text, limit);
    } else {
      while (n < limit && text[n] != '\0') {
        // The look-ahead is limited to the longest possible character and to the text's end, so
        // nothing behind the terminator is read.
        size_t k = size_t(characterLength(text + n, strnlen(text + n, MB_CUR_MAX)));
        // With len 3 and an "a" followed by a two-byte character only "a" is copied, as half a
        // character would make the result invalid.
        if (n + k > limit) break;
        n += k;
      }
    }
    // memmove allows text to lie in the same memory as buf.
    std::memmove(buf, text, n);
  }
  buf[n] = '\0';
}

// ---- MotifTextLine ---------------------------------------------------------------

MotifTextLine::MotifTextLine(MotifComponent *parent, const char *name, XtCallbackProc fn, void *data)
    : MotifComponent(name) {
  create(parent, name, fn, data, nullptr);
}

MotifTextLine::MotifTextLine(MotifComponent *parent, const char *name, XtCallbackProc fn, void *data, int value)
    : MotifComponent(name) {
  create(parent, name, fn, data, &value);
}

MotifTextLine::~MotifTextLine() {}

// The common part of both constructors; a NULL value leaves the field empty.
void MotifTextLine::create(MotifComponent *parent, const char *fieldName, XtCallbackProc fn, void *data,
                           const int *value) {
  changeCallback = fn;
  changeData = data;
  enterCallback = nullptr;
  enterData = nullptr;
  setWidget(XmCreateTextField(parent->getWidget(), const_cast<char *>(MotifWidgetName(fieldName)), nullptr, 0));
  // The start value is shown before the callbacks are added, so it does not reach the user's
  // function as a change.
  if (value != nullptr) showNumber(*value);
  XtAddCallback(widget, XmNvalueChangedCallback, textchangedCB, this);
  XtAddCallback(widget, XmNactivateCallback, textenterkeyCB, this);
  XtAddCallback(widget, XmNfocusCallback, textfocusinCB, this);
  manage();
}

void MotifTextLine::setCallback(XtCallbackProc fn, void *data) {
  changeCallback = fn;
  changeData = data;
}

void MotifTextLine::setEnterKeyCallback(XtCallbackProc fn, void *data) {
  enterCallback = fn;
  enterData = data;
}

void MotifTextLine::setText(const char *text) {
  if (text != nullptr) setWidgetText(text);
}

// Hands a text to the widget in the form that the character class asks for. In the wide class the
// pointer is passed on as it is, so it must already point to wchar_t text.
void MotifTextLine::setWidgetText(const char *text) {
  uint32_t charClass = nls.charClass;
  if (charClass == NLS_CLASS_SBCS) {
    XtVaSetValues(widget, XmNvalue, text, nullptr);
  } else if (charClass == NLS_CLASS_MBCS) {
    wchar_t *wide = wideCopy(text, "wide text");
    if (wide == nullptr) return;
    XtVaSetValues(widget, XmNvalueWcs, wide, nullptr);
    // The widget keeps its own copy of the value, so the converted text can be freed at once.
    MemFree(wide, "wide text");
  } else if (charClass == CLASS_WIDE) {
    XtVaSetValues(widget, XmNvalueWcs, text, nullptr);
  }
}

void MotifTextLine::showNumber(int v) {
  // The longest int, "-2147483648", needs 12 bytes with its terminator.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", v);
  // The digits are plain chars, which setWidgetText would take for wchar_t text in this class, so
  // they are converted here first.
  if (nls.charClass == CLASS_WIDE) {
    wchar_t wide[16];
    size_t n = std::mbstowcs(wide, digits, 15);
    wide[n == size_t(-1) ? 0 : n] = 0;
    XtVaSetValues(widget, XmNvalueWcs, wide, nullptr);
  } else {
    setWidgetText(digits);
  }
}

// Copies the field's text into buf, cut to len and terminated. With CLASS_WIDE buf must hold len
// wchar_t, otherwise len bytes.
void MotifTextLine::getText(char *buf, int len) {
  if (buf == nullptr || len < 1) return;
  uint32_t charClass = nls.charClass;
  if (charClass == NLS_CLASS_SBCS) {
    char *text = XmTextFieldGetString(widget);
    MotifCopyText(buf, len, text);
    // Strings that Motif hands out belong to the caller and go back with XtFree, while the copies
    // made in this module go back with MemFree; the two must not be mixed.
    XtFree(text);
  } else if (charClass == NLS_CLASS_MBCS) {
    wchar_t *wide = XmTextFieldGetStringWcs(widget);
    char *text = multibyteCopy(wide, "getText");
    // If there was no memory for the conversion, buf becomes an empty string.
    MotifCopyText(buf, len, text != nullptr ? text : "");
    MemFree(text, "getText");
    XtFree(reinterpret_cast<char *>(wide));
  } else if (charClass == CLASS_WIDE) {
    wchar_t *wide = XmTextFieldGetStringWcs(widget);
    copyWide(reinterpret_cast<wchar_t *>(buf), len, wide);
    XtFree(reinterpret_cast<char *>(wide));
  }
}

void MotifTextLine::TextChanged(Widget w, XtPointer callData) {
  if (changeCallback != nullptr) changeCallback(w, changeData, callData);
}

void MotifTextLine::EnterKey(Widget w, XtPointer callData) {
  if (enterCallback != nullptr) enterCallback(w, enterData, callData);
}

// Selects the whole text with the cursor at its start, so that typing
// replaces the old content.
void MotifTextLine::TextFocusIn(Widget w, XtPointer) {
  XmTextFieldSetSelection(w, 0, XmTextFieldGetMaxLength(w), 0);
  // Setting the selection moves the cursor to the selection's end, so the cursor is placed after
  // it.
  XmTextFieldSetInsertionPosition(w, 0);
}

void MotifTextLine::textchangedCB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifTextLine *>(clientData)->TextChanged(w, callData);
}

void MotifTextLine::textenterkeyCB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifTextLine *>(clientData)->EnterKey(w, callData);
}

void MotifTextLine::textfocusinCB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifTextLine *>(clientData)->TextFocusIn(w, callData);
}

// ---- MotifIntField ---------------------------------------------------------------

MotifIntField::MotifIntField(MotifComponent *parent, const char *name, int columns, int value, XtCallbackProc fn,
                             void *data)
    : MotifTextLine(parent, name, fn, data, value),
      adjustCallback(nullptr),
      adjustData(nullptr),
      rangeCheck(0),
      maximum(INT_MAX),
      minimum(-INT_MAX) {
  // The base class has already shown the start value by now. The digit check is added only below,
  // and clamp lets all values through until rangeCheck is set, so the start value appears as
  // given.
  XtVaSetValues(widget, XmNcolumns, short(columns), nullptr);
  uint32_t charClass = nls.charClass;
  // Just one of the two check callbacks is added, the one whose structure matches the text form
  // used for this character class.
  if (charClass == NLS_CLASS_SBCS) XtAddCallback(widget, XmNmodifyVerifyCallback, modifyVerifyCB, this);
  if (wideClass(charClass)) XtAddCallback(widget, XmNmodifyVerifyCallbackWcs, modifyVerifyWcsCB, this);
  // What the digit check lets through may still be incomplete or out of range, so it is put right
  // when the focus leaves the field.
  XtAddCallback(widget, XmNlosingFocusCallback, losingFocusCB, this);
}

// The function rewrites the text in place and is told no size. It gets a buffer of ADJUST_BYTES
// bytes in the single-byte class, of ADJUST_MULTIBYTE bytes in the multibyte class, and of
// ADJUST_WIDE wchar_t in the wide class, and must stay within it.
void MotifIntField::setAdjustCB(MotifAdjustFunction fn, void *data) {
  adjustCallback = fn;
  adjustData = data;
}

// The minimum is applied last, so it wins if the limits cross: with minimum 5 and maximum 3, a 4
// becomes first 3 and then 5.
int MotifIntField::clamp(int v) const {
  if (rangeCheck == 0) return v;
  if (v > maximum) v = maximum;
  if (v < minimum) v = minimum;
  return v;
}

// Shows the text's leading number and not the text itself: "12abc" gives 12, and a text without a
// number gives 0 before clamping. Unlike setInt it does not run the adjust function.
void MotifIntField::setText(const char *text) {
  if (text == nullptr) return;
  int number = 0;
  readNumber(text, &number);
  showNumber(clamp(number));
}

void MotifIntField::setInt(int v) {
  showNumber(clamp(v));
  // The adjust function works on the text in the widget, so the number has to be shown first.
  if (adjustCallback != nullptr) adjustNumber();
}

// This is more than a read: it may rewrite the field's text, so that the number returned and the
// text on show agree.
int MotifIntField::getInt() { return adjustNumber(); }

int MotifIntField::adjustNumber() {
  uint32_t charClass = nls.charClass;
  if (charClass == NLS_CLASS_SBCS) return adjustBytes();
  if (wideClass(charClass)) return adjustWide();
  return 0;
}

// Without an adjust function the field's number is clamped and printed anew, so "007" becomes "7"
// and an empty field or "-" becomes "0". With one, the function decides on the text and the number
// is read from its result.
int MotifIntField::adjustBytes() {
  char *text = XmTextFieldGetString(widget);
  if (text == nullptr) return 0;
  char buffer[ADJUST_BYTES];
  int number = 0;
  if (adjustCallback != nullptr) {
    MotifCopyText(buffer, sizeof buffer, text);
    int first = 0;
    // The number is taken before the call as a fallback for the case that the function leaves a
    // text without one. It comes from the full text, as buffer may hold only the first 39 bytes.
    bool hasFirst = readNumber(text, &first);
    adjustCallback(buffer, adjustData);
    // Ends the text within the buffer if the function filled it up to its last byte.
    buffer[sizeof buffer - 1] = '\0';
    // The rewritten text counts as it stands; no clamping on this path.
    if (!readNumber(buffer, &number)) number = hasFirst ? first : 0;
  } else {
    readNumber(text, &number);
    number = clamp(number);
    std::snprintf(buffer, sizeof buffer, "%d", number);
  }
  // The widget is written only when the text differs, which spares the change callbacks a run that
  // changes nothing.
  if (std::strcmp(buffer, text) != 0) XtVaSetValues(widget, XmNvalue, buffer, nullptr);
  XtFree(text);
  return number;
}

// The wide counterpart of adjustBytes. The adjust function sees multibyte text in the multibyte
// class and wchar_t text behind a char pointer in the wide class; both ways end in wide, from
// which the number is read.
int MotifIntField::adjustWide() {
  wchar_t *text = XmTextFieldGetStringWcs(widget);
  if (text == nullptr) return 0;
  wchar_t wide[ADJUST_WIDE];
  int number = 0;
  if (adjustCallback != nullptr) {
    if (nls.charClass == NLS_CLASS_MBCS) {
      char work[ADJUST_MULTIBYTE];
      size_t n = std::wcstombs(work, text, sizeof work - 1);
      work[n == size_t(-1) ? 0 : n] = '\0';
      adjustCallback(work, adjustData);
      work[sizeof work - 1] = '\0';
      size_t m = std::mbstowcs(wide, work, ADJUST_WIDE - 1);
      // mbstowcs stops after 27 characters without a terminator, so it is set here; a failed
      // conversion leaves an empty text.
      wide[m == size_t(-1) ? 0 : m] = 0;
    } else {
      copyWide(wide, ADJUST_WIDE, text);
      adjustCallback(reinterpret_cast<char *>(wide), adjustData);
      wide[ADJUST_WIDE - 1] = 0;
    }
  } else {
    readWideNumber(text, &number);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", clamp(number));
    size_t n = std::mbstowcs(wide, digits, ADJUST_WIDE - 1);
    wide[n == size_t(-1) ? 0 : n] = 0;
  }
  number = 0;
  // The number comes from the text that will be on show, so the result and the field match
  // whichever branch was taken.
  readWideNumber(wide, &number);
  if (std::wcscmp(wide, text) != 0) XtVaSetValues(widget, XmNvalueWcs, wide, nullptr);
  XtFree(reinterpret_cast<char *>(text));
  return number;
}

// Lets a change through only when the text it leaves holds an optional
// leading minus sign and digits.
void MotifIntField::modifyVerifyCB(Widget w, XtPointer, XtPointer callData) {
  auto *change = static_cast<XmTextVerifyCallbackStruct *>(callData);
  // If doit is already False, another check has refused the change and there is nothing left to
  // decide.
  if (change == nullptr || change->doit == False) return;
  char *current = XmTextFieldGetString(w);
  int currentLength = current != nullptr ? int(std::strlen(current)) : 0;
  const char *inserted = change->text != nullptr ? change->text->ptr : nullptr;
  // A deletion comes with no inserted text; it is checked in the same way with an insertion of
  // length 0.
  int insertedLength = inserted != nullptr ? change->text->length : 0;
  int start = byteOffset(current, currentLength, int(change->startPos));
  int end = byteOffset(current, currentLength, int(change->endPos));
  // Together with the limits of byteOffset this ensures 0 <= start <= end <= currentLength, which
  // spliceText relies on.
  if (end < start) end = start;
  char *after = static_cast<char *>(MemAlloc(unsigned(currentLength + insertedLength + 2), 1, "char",
                                             "MotifIntField::ModifyVerifyCB", "new input char"));
  if (after == nullptr) {
    // A change that cannot be checked is refused, so no unchecked text gets into the field.
    change->doit = False;
  } else {
    spliceText(after, current, currentLength, start, end, inserted, insertedLength);
    // The whole resulting text is tested, not just the new characters: in "12" a "-" is accepted
    // at position 0, giving "-12", and refused at position 1, giving "1-2".
    if (!onlyDigits(after)) change->doit = False;
    MemFree(after, "new input char");
  }
  XtFree(current);
}

// The same check on wide text. Motif's positions count characters and so index the wide array
// directly, with no conversion to byte offsets.
void MotifIntField::modifyVerifyWcsCB(Widget w, XtPointer, XtPointer callData) {
  auto *change = static_cast<XmTextVerifyCallbackStructWcs *>(callData);
  if (change == nullptr || change->doit == False) return;
  wchar_t *current = XmTextFieldGetStringWcs(w);
  int currentLength = current != nullptr ? int(std::wcslen(current)) : 0;
  const wchar_t *inserted = change->text != nullptr ? change->text->wcsptr : nullptr;
  int insertedLength = inserted != nullptr ? change->text->length : 0;
  int start = int(change->startPos), end = int(change->endPos);
  // The order of these limits matters: start is brought into the text first, so that raising end
  // to start and then cutting it to the length cannot put end before start.
  if (start < 0) start = 0;
  if (start > currentLength) start = currentLength;
  if (end < start) end = start;
  if (end > currentLength) end = currentLength;
  wchar_t *after = static_cast<wchar_t *>(MemAlloc(unsigned(sizeof(wchar_t)), currentLength + insertedLength + 2,
                                                   "wchar_t", "MotifIntField::ModifyVerifyCB", "new input char"));
  if (after == nullptr) {
    change->doit = False;
  } else {
    spliceText(after, current, currentLength, start, end, inserted, insertedLength);
    if (!onlyWideDigits(after)) change->doit = False;
    MemFree(after, "new input char");
  }
  XtFree(reinterpret_cast<char *>(current));
}

void MotifIntField::losingFocusCB(Widget, XtPointer clientData, XtPointer) {
  static_cast<MotifIntField *>(clientData)->adjustNumber();
}

// ---- MotifTextPassword -----------------------------------------------------------

MotifTextPassword::MotifTextPassword(MotifComponent *parent, const char *name, int, XtCallbackProc fn, void *data)
    : MotifTextLine(parent, name, fn, data),
      conversionCopy(nullptr),
      widePassword(nullptr),
      bytePassword(nullptr),
      length(0),
      capacity(PASSWORD_START_CAPACITY) {
  // The check callback does the masking and is the only way typed text gets into the password. The
  // single-byte class fills bytePassword through maskBytes, the two wide classes fill widePassword
  // through maskWide; length counts the units of the buffer in use.
  uint32_t charClass = nls.charClass;
  if (charClass == NLS_CLASS_SBCS) XtAddCallback(widget, XmNmodifyVerifyCallback, modifyVerifyCB, this);
  if (wideClass(charClass)) XtAddCallback(widget, XmNmodifyVerifyCallbackWcs, modifyVerifyWcsCB, this);
  bytePassword = static_cast<char *>(MemAlloc(1, capacity, "char", "MotifTextPassword", "password buffer"));
  widePassword = static_cast<wchar_t *>(
      MemAlloc(unsigned(sizeof(wchar_t)), capacity, "char", "MotifTextPassword", "password buffer"));
}

MotifTextPassword::~MotifTextPassword() {
  // The typed text is wiped before its memory goes back.
  if (bytePassword != nullptr) std::memset(bytePassword, 0, size_t(capacity));
  if (widePassword != nullptr) std::wmemset(widePassword, 0, size_t(capacity));
  if (conversionCopy != nullptr) std::memset(conversionCopy, 0, std::strlen(conversionCopy));
  MemFree(conversionCopy, "conversion copy");
  MemFree(widePassword, "password buffer");
  MemFree(bytePassword, "password buffer");
}

// Makes sure that both buffers can take needed units and a terminator. When it replaces them the
// old content is wiped and not carried over, so the caller must hold the complete new text
// elsewhere and write it afterwards. On failure the old buffers stay as they are.
bool MotifTextPassword::reserve(int needed) {
  // With the starting capacity of 20, 17 characters still fit, since 19 < 20; the 18th leads to
  // new buffers of 28.
  if (needed + 2 < capacity && bytePassword != nullptr && widePassword != nullptr) return true;
  int larger = needed + 10;
  char *bytes = static_cast<char *>(MemAlloc(1, larger, "char", "MotifTextPassword", "passwordLine"));
  wchar_t *wide =
      static_cast<wchar_t *>(MemAlloc(unsigned(sizeof(wchar_t)), larger, "char", "MotifTextPassword", "passwordLine"));
  if (bytes == nullptr || wide == nullptr) {
    MemFree(bytes, "passwordLine");
    MemFree(wide, "passwordLine");
    return false;
  }
  // Wiping needs the old capacity, so that is replaced only after both old buffers are gone.
  if (bytePassword != nullptr) std::memset(bytePassword, 0, size_t(capacity));
  if (widePassword != nullptr) std::wmemset(widePassword, 0, size_t(capacity));
  MemFree(bytePassword, "passwordLine");
  MemFree(widePassword, "passwordLine");
  bytePassword = bytes;
  widePassword = wide;
  capacity = larger;
  return true;
}

// Keeps the typed text in the byte password and lets only asterisks reach
// the widget, one per character typed. Motif gives the positions in
// characters; they are turned into byte offsets of the password here.
void MotifTextPassword::maskBytes(XtPointer callData) {
  auto *change = static_cast<XmTextVerifyCallbackStruct *>(callData);
  if (change == nullptr || change->doit == False) return;
  const char *old = bytePassword != nullptr ? bytePassword : "";
  char *inserted = change->text != nullptr ? change->text->ptr : nullptr;
  int insertedLength = inserted != nullptr ? change->text->length : 0;
  int start = byteOffset(old, length, int(change->startPos));
  int end = byteOffset(old, length, int(change->endPos));
  if (end < start) end = start;
  // With password "abc", typing "xy" over position 1 to 2 gives 1 + 2 + 3 - 2 = 4 bytes, "axyc".
  // The widget replaces the same position by two asterisks and so shows four.
  int newLength = start + insertedLength + length - end;
  // The new text is built in separate memory because old points into bytePassword, which reserve
  // may free.
  char *typed = static_cast<char *>(
      MemAlloc(unsigned(length + insertedLength + 2), 1, "char", "MotifTextPassword::ModifyVerifyCB", "new string"));
  if (typed == nullptr) {
    // Without memory the widget and the password must not drift apart.
    change->doit = False;
    return;
  }
  spliceText<char>(typed, old, length, start, end, inserted, insertedLength);
  if (!reserve(newLength)) {
    change->doit = False;
  } else {
    // The extra byte is the terminator that spliceText has set.
    std::memcpy(bytePassword, typed, size_t(newLength) + 1);
    length = newLength;
    // The characters must be counted before the asterisks overwrite them. There are never more
    // characters than bytes, so the asterisks fit in Motif's own buffer.
    int characters = characterCount(inserted, insertedLength);
    for (int k = 0; k < characters; k++) inserted[k] = '*';
    // A character of several bytes shrinks to one asterisk, and Motif must insert no more than
    // that. This keeps one asterisk for each password character, on which the conversion of later
    // positions rests.
    if (insertedLength > 0) change->text->length = characters;
  }
  // typed held the plain password, so it is wiped before it is freed, whether or not the change
  // was accepted.
  std::memset(typed, 0, size_t(newLength));
  MemFree(typed, "new string");
}

// The counterpart of maskBytes for wide text: one array element is one character, so positions and
// lengths are used as they come and the inserted length does not change.
void MotifTextPassword::maskWide(XtPointer callData) {
  auto *change = static_cast<XmTextVerifyCallbackStructWcs *>(callData);
  if (change == nullptr || change->doit == False) return;
  static const wchar_t empty[1] = {0};
  const wchar_t *old = widePassword != nullptr ? widePassword : empty;
  wchar_t *inserted = change->text != nullptr ? change->text->wcsptr : nullptr;
  int insertedLength = inserted != nullptr ? change->text->length : 0;
  int start = int(change->startPos), end = int(change->endPos);
  if (start < 0) start = 0;
  if (start > length) start = length;
  if (end < start) end = start;
  if (end > length) end = length;
  int newLength = start + insertedLength + length - end;
  wchar_t *typed = static_cast<wchar_t *>(MemAlloc(unsigned(sizeof(wchar_t)), length + insertedLength + 2, "wchar_t",
                                                   "MotifTextPassword::ModifyVerifyCB", "new string"));
  // Refusing the change keeps the asterisks on show in step with the stored password.
  if (typed == nullptr) {
    change->doit = False;
    return;
  }
  spliceText<wchar_t>(typed, old, length, start, end, inserted, insertedLength);
  if (!reserve(newLength)) {
    change->doit = False;
  } else {
    std::wmemcpy(widePassword, typed, size_t(newLength) + 1);
    length = newLength;
    wchar_t asterisk = wideOf('*');
    for (int k = 0; k < insertedLength; k++) inserted[k] = asterisk;
  }
  std::wmemset(typed, 0, size_t(newLength));
  MemFree(typed, "new string");
}

// Goes through the widget's replace operation, whose change check masks
// the text: setting the value resource would run the check too but then
// show the text as given.
void MotifTextPassword::setText(const char *text) {
  if (text == nullptr) return;
  // The widget holds one asterisk for each password character, so replacing from 0 to its last
  // position replaces the whole password.
  XmTextPosition last = XmTextFieldGetLastPosition(widget);
  uint32_t charClass = nls.charClass;
  if (charClass == NLS_CLASS_SBCS) {
    XmTextFieldReplace(widget, 0, last, const_cast<char *>(text));
  } else if (charClass == NLS_CLASS_MBCS) {
    wchar_t *wide = wideCopy(text, "password text");
    if (wide == nullptr) return;
    XmTextFieldReplaceWcs(widget, 0, last, wide);
    // The converted copy holds the plain password and is wiped before its memory goes back.
    std::wmemset(wide, 0, std::wcslen(wide));
    MemFree(wide, "password text");
  } else if (charClass == CLASS_WIDE) {
    XmTextFieldReplaceWcs(widget, 0, last, reinterpret_cast<wchar_t *>(const_cast<char *>(text)));
  }
}

void MotifTextPassword::modifyVerifyCB(Widget, XtPointer clientData, XtPointer callData) {
  static_cast<MotifTextPassword *>(clientData)->maskBytes(callData);
}

void MotifTextPassword::modifyVerifyWcsCB(Widget, XtPointer clientData, XtPointer callData) {
  static_cast<MotifTextPassword *>(clientData)->maskWide(callData);
}

// The pointer leads into memory that this object owns: the caller must not free it, and a later
// change of the text, another call or the destructor can make it invalid. With CLASS_WIDE it
// really points to wchar_t text.
const char *MotifTextPassword::getPassword() {
  uint32_t charClass = nls.charClass;
  if (charClass == NLS_CLASS_SBCS) return bytePassword;
  if (charClass == CLASS_WIDE) return reinterpret_cast<const char *>(widePassword);
  if (charClass != NLS_CLASS_MBCS || widePassword == nullptr) return nullptr;
  // The copy of the last call is wiped before it is freed; then pointer and memory are renewed
  // together, so the destructor never meets a freed copy.
  if (conversionCopy != nullptr) std::memset(conversionCopy, 0, std::strlen(conversionCopy));
  MemFree(conversionCopy, "conversion copy");
  // A password of eight characters gets (8 + 2) * 5 = 50 bytes, which leaves room for the
  // terminator even if it is empty.
  unsigned size = unsigned((length + 2) * BYTES_PER_WIDE);
  conversionCopy = static_cast<char *>(MemAlloc(size, 1, "char", "MotifTextPassword::getPassword", "conversion copy"));
  if (conversionCopy == nullptr) return nullptr;
  size_t n = std::wcstombs(conversionCopy, widePassword, size - 1);
  conversionCopy[n == size_t(-1) ? 0 : n] = '\0';
  return conversionCopy;
}

// Leaves the caller with a copy of its own, cut to len and terminated. As in getText, len counts
// wide characters with CLASS_WIDE and bytes otherwise.
void MotifTextPassword::getPassword(char *buf, int len) {
  if (buf == nullptr || len < 1) return;
  if (nls.charClass == CLASS_WIDE) {
    copyWide(reinterpret_cast<wchar_t *>(buf), len, widePassword);
    return;
  }
  // When getPassword returns NULL, MotifCopyText leaves an empty string in buf.
  MotifCopyText(buf, len, getPassword());
}

void MotifTextPassword::clearLine() {
  if (length < 1) return;
  // Emptying the widget runs the masking callback, which empties the password too but only writes
  // a terminator at its start.
  setText("");
  length = 0;
  // The characters behind that terminator are still in memory, so the whole capacity is
  // overwritten.
  if (bytePassword != nullptr) std::memset(bytePassword, 0, size_t(capacity));
  if (widePassword != nullptr) std::wmemset(widePassword, 0, size_t(capacity));
}

// ---- MotifText -------------------------------------------------------------------

MotifText::MotifText(MotifComponent *parent, const char *name, char editable)
    : MotifComponent(name), textWidget(nullptr), insertPosition(0) {
  Arg args[6];
  Cardinal n = 0;
  XtSetArg(args[n], XmNrows, 20);
  n++;
  XtSetArg(args[n], XmNcolumns, 80);
  n++;
  XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT);
  n++;
  XtSetArg(args[n], XmNautoShowCursorPosition, True);
  n++;
  // A read-only text still has a cursor, as appendText moves it; a blink rate of 0 keeps it from
  // blinking.
  if (editable == 0) {
    XtSetArg(args[n], XmNeditable, False);
    n++;
    XtSetArg(args[n], XmNblinkRate, 0);
    n++;
  }
  textWidget = XmCreateScrolledText(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n);
  XtManageChild(textWidget);
  // XmCreateScrolledText returns the text widget, but its parent, the scrolled window, is what
  // takes part in the layout. So the component's widget is the parent, while the text calls go to
  // textWidget.
  setWidget(XtParent(textWidget));
  manage();
}

// Inserts at a position the object keeps for itself, so a click of the user elsewhere in the text
// does not redirect the output. Returns that position, which is moved behind the new text; NULL or
// an unknown character class changes nothing.
int MotifText::appendText(const char *text, int) {
  if (text == nullptr) return insertPosition;
  uint32_t charClass = nls.charClass;
  int characters = 0;
  if (charClass == NLS_CLASS_SBCS) {
    XmTextInsert(textWidget, insertPosition, const_cast<char *>(text));
    // Motif positions count characters, so the position must advance by characters and not by
    // bytes.
    characters = characterCount(text, int(std::strlen(text)));
  } else if (charClass == NLS_CLASS_MBCS) {
    // Without a destination mbstowcs only counts the characters.
    size_t count = std::mbstowcs(nullptr, text, 0);
    characters = count == size_t(-1) ? 0 : int(count);
    wchar_t *wide = wideCopy(text, "appendText");
    if (wide != nullptr) XmTextInsertWcs(textWidget, insertPosition, wide);
    MemFree(wide, "appendText");
  } else if (charClass == CLASS_WIDE) {
    const auto *wide = reinterpret_cast<const wchar_t *>(text);
    XmTextInsertWcs(textWidget, insertPosition, const_cast<wchar_t *>(wide));
    characters = int(std::wcslen(wide));
  } else {
    return insertPosition;
  }
  insertPosition += characters;
  // Moving the cursor along and showing its position scrolls the newest text into view.
  XtVaSetValues(textWidget, XmNcursorPosition, XmTextPosition(insertPosition), nullptr);
  XmTextShowPosition(textWidget, insertPosition);
  return insertPosition;
}

void MotifText::scrollToLine(int line) {
  XmTextShowPosition(textWidget, 0);
  XmTextScroll(textWidget, line - 1);
  // The cursor follows to the first visible character; left outside the view, it could make the
  // text scroll back, since the widget keeps the cursor in sight.
  XmTextSetInsertionPosition(textWidget, XmTextGetTopCharacter(textWidget));
}

// ---- MotifArrowedInt -------------------------------------------------------------

MotifArrowedInt::MotifArrowedInt(MotifComponent *parent, const char *name, int columns, int value,
                                 XtCallbackProc fn, void *data)
    : MotifLineForm(parent, name, 'R', 0), field(nullptr), arrowColumn(nullptr), upArrow(nullptr), downArrow(nullptr) {
  field = new MotifIntField(this, name, columns, value, fn, data);
  *this += field;
  // The two arrows stand one above the other in a column of their own, to the right of the field
  // in the row.
  arrowColumn = new MotifLineForm(this, name, 'C', 0);
  *this += arrowColumn;
  if (arrowColumn != nullptr) {
    upArrow = new MotifArrowButton(arrowColumn, nullptr, 'U', upCB, this);
    *arrowColumn += upArrow;
    downArrow = new MotifArrowButton(arrowColumn, nullptr, 'D', downCB, this);
    *arrowColumn += downArrow;
    arrowColumn->Arrange(-1);
  }
  Arrange(0);
  manage();
}

// Both arrows end here with 1 or -1. The field does the rest, so clamping and the adjust function
// apply to the arrows as they do to typed numbers.
void MotifArrowedInt::step(int direction) {
  if (field == nullptr) return;
  // getInt also tidies a half-typed text, so a step from an empty field starts at 0 if no range or
  // adjust function says otherwise.
  int v = field->getInt();
  // At the ends of the int range the step is dropped, as adding to INT_MAX or subtracting from
  // INT_MIN would overflow.
  if (direction > 0 && v == INT_MAX) return;
  if (direction < 0 && v == INT_MIN) return;
  // With range checking on and a maximum of 10, a step up from 10 asks for 11, which setInt clamps
  // back to 10.
  field->setInt(v + (direction > 0 ? 1 : -1));
}

void MotifArrowedInt::upCB(Widget, XtPointer clientData, XtPointer) { static_cast<MotifArrowedInt *>(clientData)->step(1); }

void MotifArrowedInt::downCB(Widget, XtPointer clientData, XtPointer) {
  static_cast<MotifArrowedInt *>(clientData)->step(-1);
}
