// The text-entry widgets: the one-line field MotifTextLine, the integer
// field MotifIntField (an optional minus sign and digits, clamped to a range
// on request), the password field MotifTextPassword (asterisks on show, the
// typed text kept apart), the scrolled multi-line text MotifText and
// MotifArrowedInt, an integer field with up and down arrows.
//
// Every operation reads the locale's character class first: 1 addresses the
// Motif text in bytes (XmNvalue), 3 converts multibyte texts to and from
// wide characters (XmNvalueWcs), 2 takes wide-character texts as they are;
// any other class sets and reads no text.
#pragma once

#include <X11/Intrinsic.h>

#include "motifcomponent.h"
#include "motiflineform.h"

class MotifArrowButton;

// Copies text into buf, at most len - 1 bytes and always terminated, cut
// before a character that does not fit whole (by the C library's locale).
// Nothing for a NULL buf or len below 1; NULL text gives "".
void MotifCopyText(char *buf, int len, const char *text);

// The adjust callback of an integer field: may rewrite text in place,
// within the working buffer it is given.
typedef void (*MotifAdjustFunction)(char *text, void *data);

class MotifTextLine : public MotifComponent {
 public:
  MotifTextLine(MotifComponent *parent, const char *name, XtCallbackProc fn, void *data);
  // The field starts with value in decimal.
  MotifTextLine(MotifComponent *parent, const char *name, XtCallbackProc fn, void *data, int value);
  ~MotifTextLine() override;

  // NULL changes nothing.
  virtual void setText(const char *text);

  void setCallback(XtCallbackProc fn, void *data);
  void setEnterKeyCallback(XtCallbackProc fn, void *data);
  // At most len - 1 bytes, always terminated, never half a character
  // (class 2: len wide characters). This also serves for the whole text:
  // callers pass the size of their buffer.
  void getText(char *buf, int len);

  void TextChanged(Widget w, XtPointer callData);
  void EnterKey(Widget w, XtPointer callData);
  void TextFocusIn(Widget w, XtPointer callData);
  static void textchangedCB(Widget w, XtPointer clientData, XtPointer callData);
  static void textenterkeyCB(Widget w, XtPointer clientData, XtPointer callData);
  static void textfocusinCB(Widget w, XtPointer clientData, XtPointer callData);

 protected:
  // Sets the widget's text from a text at the interface's form.
  void setWidgetText(const char *text);
  // Shows v in decimal.
  void showNumber(int v);

  XtCallbackProc changeCallback;
  void *changeData;
  XtCallbackProc enterCallback;
  void *enterData;

 private:
  void create(MotifComponent *parent, const char *name, XtCallbackProc fn, void *data, const int *value);
};

class MotifIntField : public MotifTextLine {
 public:
  MotifIntField(MotifComponent *parent, const char *name, int columns, int value, XtCallbackProc fn, void *data);

  // Shows the number read from text, clamped when the range check is on.
  void setText(const char *text) override;

  void setMaximum(int v) { maximum = v; }
  void setMinimum(int v) { minimum = v; }
  void setRangeCheck(char on) { rangeCheck = on; }
  void setAdjustCB(MotifAdjustFunction fn, void *data);
  void setInt(int v);
  int getInt();

  // Brings the field's text to the number it stands for and returns it.
  int adjustNumber();

  static void modifyVerifyCB(Widget w, XtPointer clientData, XtPointer callData);
  static void modifyVerifyWcsCB(Widget w, XtPointer clientData, XtPointer callData);
  static void losingFocusCB(Widget w, XtPointer clientData, XtPointer callData);

 private:
  int clamp(int v) const;
  int adjustBytes();
  int adjustWide();

  MotifAdjustFunction adjustCallback;
  void *adjustData;
  char rangeCheck;
  int maximum;
  int minimum;
};

class MotifTextPassword : public MotifTextLine {
 public:
  // length does not limit the field.
  MotifTextPassword(MotifComponent *parent, const char *name, int length, XtCallbackProc fn, void *data);
  ~MotifTextPassword() override;

  // Replaces the whole password; the widget shows only its asterisks.
  void setText(const char *text) override;
  // Owned by the field; NULL in other classes or without memory.
  const char *getPassword();
  // At most len - 1 bytes (class 2: wide characters), always terminated.
  void getPassword(char *buf, int len);
  void clearLine();

  static void modifyVerifyCB(Widget w, XtPointer clientData, XtPointer callData);
  static void modifyVerifyWcsCB(Widget w, XtPointer clientData, XtPointer callData);

 private:
  void maskBytes(XtPointer callData);
  void maskWide(XtPointer callData);
  // Makes both buffers hold at least needed + 2 characters.
  bool reserve(int needed);

  char *conversionCopy;
  wchar_t *widePassword;
  char *bytePassword;
  // Class 1: bytes of the byte password; classes 2 and 3: wide characters.
  int length;
  int capacity;
};

class MotifText : public MotifComponent {
 public:
  MotifText(MotifComponent *parent, const char *name, char editable);

  Widget getTextWidget() { return textWidget; }
  // Inserts at the insertion position (position -1 stands for it; the text
  // always goes there) and returns the new insertion position.
  int appendText(const char *text, int position);
  // Line 1 is the first line.
  void scrollToLine(int line);

 private:
  Widget textWidget;
  int insertPosition;
};

class MotifArrowedInt : public MotifLineForm {
 public:
  MotifArrowedInt(MotifComponent *parent, const char *name, int columns, int value, XtCallbackProc fn, void *data);

  void setInt(int v) { field->setInt(v); }
  void setMaximum(int v) { field->setMaximum(v); }
  void setMinimum(int v) { field->setMinimum(v); }
  void setRangeCheck(char on) { field->setRangeCheck(on); }
  void setAdjustCB(MotifAdjustFunction fn, void *data) { field->setAdjustCB(fn, data); }
  int getInt() { return field->getInt(); }
  MotifIntField *getField() { return field; }
  MotifArrowButton *getUpArrow() { return upArrow; }
  MotifArrowButton *getDownArrow() { return downArrow; }

  // One step up or down; a step that would leave the int range does nothing.
  void step(int direction);

 private:
  static void upCB(Widget w, XtPointer clientData, XtPointer callData);
  static void downCB(Widget w, XtPointer clientData, XtPointer callData);

  MotifIntField *field;
  MotifLineForm *arrowColumn;
  MotifArrowButton *upArrow;
  MotifArrowButton *downArrow;
};
