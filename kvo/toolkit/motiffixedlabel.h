// Labels whose characters stand in fields of fixed width, so that a changing
// value does not make the text jump: the fixed label with its format
// language, the time display (hours, minutes, seconds) and the fixed-width
// integer display.
//
// Format language, one field per unit: "^A" the widest of "A".."Z", "^a"
// the widest of "a".."z", "^0" the widest digit, "^Z" the wider of the
// first two, "^" followed by any other character (or ending the format) the
// font's widest character; any other character its own width.
#pragma once

#include <X11/Xlib.h>

#include <cwchar>

#include "motiflineform.h"

class MotifLabel;

class MotifFixedLabel : public MotifLineForm {
 public:
  // alignment 'R' keeps the fields at the right edge, any other character
  // at the left.
  MotifFixedLabel(MotifComponent *parent, const char *name, const char *format, const char *text, char alignment);
  // Only the form; setFormat adds the fields.
  MotifFixedLabel(MotifComponent *parent, const char *name, char alignment);
  ~MotifFixedLabel() override;

  // Builds the fields once; a label that has them ignores it.
  void setFormat(const char *format, const char *text);
  // Shows text, replacing only the fields whose character changed.
  void setLabel(const char *text);
  void setForegroundColor(unsigned long pixel);

  int getFieldCount() const { return fieldCount; }
  // NULL outside the fields.
  MotifLabel *getField(int i) const { return i >= 0 && i < fieldCount ? fields[i] : nullptr; }
  // The width of field i in pixels, 0 outside the fields.
  int getFieldWidth(int i) const { return i >= 0 && i < fieldCount ? fieldWidths[i] : 0; }

 private:
  void buildFields(const char *format, const char *text);
  // Steps 2 to 5 by the string kind: the copies, the field count, the widths.
  template <class Ch>
  int prepare(const Ch *format, const Ch *text, Ch **formatCopy, Ch **shownCopy);
  void measureFont();
  int charWidthOf(unsigned long c) const;
  template <class Ch>
  int unitWidth(const Ch *unit) const;
  MotifLabel *makeLabel(const char *labelName, const char *text, int x, int width);
  // The text of field i: its shown character, as a multibyte string in the
  // wide form.
  void fieldText(int i, char *out, int size) const;

  XFontStruct *font;
  MotifLabel *firstFiller;
  MotifLabel *lastFiller;
  MotifLabel **fields;
  char *format;
  char *shown;
  wchar_t *wideFormat;
  wchar_t *wideShown;
  char alignment;
  int fieldCount;
  int *fieldWidths;
  int widestLower;
  int widestUpper;
  int widestDigit;
  int widestLetter;
  int widestCharacter;
};

// Hours, minutes and seconds as " h:mm:ss" in eight fields, up to 99:59:59.
class MotifTimeDisplay : public MotifFixedLabel {
 public:
  // Negative seconds show and store 0.
  MotifTimeDisplay(MotifComponent *parent, const char *name, int seconds, char alignment);

  // Negative seconds and the value stored change nothing.
  void setTime(int seconds);
  // Ignored unless hours >= 0 and minutes and seconds lie in 0..59, and the
  // total differs from the value stored.
  void setTime(int hours, int minutes, int seconds);
  int getTime() const { return secondsShown; }

  // The largest value shown: 99:59:59.
  static constexpr int MAXIMUM = 359999;

 private:
  void show(long long seconds);

  int secondsShown;
};

// An integer in a fixed number of digit fields (at most 20), blank- or
// zero-filled on the left.
class MotifFixedIntDisplay : public MotifFixedLabel {
 public:
  MotifFixedIntDisplay(MotifComponent *parent, const char *name, int value, int digits, char zeroFill,
                       char alignment);

  void setInt(int value);
  int getInt() const { return valueShown; }

  static constexpr int MAXIMUM_DIGITS = 20;

 private:
  void formatValue(int value, char *out, int size) const;

  char zeroFill;
  int valueShown;
  int digitCount;
};
