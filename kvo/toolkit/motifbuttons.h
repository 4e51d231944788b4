// The pressable controls: push, toggle and arrow buttons, push buttons that
// show an icon or an icon followed by a text, the radio box, and the large
// button of three text lines. Each hands a press to one user callback of the
// common form (the widget, the user data and the call data).
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "motifapplication.h"
#include "motifcomponent.h"
#include "motiflineform.h"

class MotifLabel;

class MotifButton : public MotifComponent {
 public:
  explicit MotifButton(const char *name);
  ~MotifButton() override;

  void setCallback(XtCallbackProc fn, void *data);
  // NULL changes nothing.
  void setText(const char *text);
  void setText(int msgno);

  // Calls the user callback, when one is set, with the user data.
  void ButtonActivate(Widget w, XtPointer callData);
  static void buttonactivateCB(Widget w, XtPointer clientData, XtPointer callData);

 protected:
  XtCallbackProc callback;
  void *userData;
};

class MotifPushButton : public MotifButton {
 public:
  MotifPushButton(Widget parent, const char *name, const char *text, XtCallbackProc fn, void *data);
  MotifPushButton(MotifComponent *parent, const char *name, const char *text, XtCallbackProc fn, void *data);
  // A message number not above 0 shows one blank.
  MotifPushButton(MotifComponent *parent, const char *name, int msgno, XtCallbackProc fn, void *data);

 private:
  void create(Widget parent, const char *name, const char *text, XtCallbackProc fn, void *data);
};

class MotifToggleButton : public MotifButton {
 public:
  // align 'L', 'C' or 'R' sets the alignment; any other keeps the default.
  MotifToggleButton(MotifComponent *parent, const char *name, const char *text, char state, XtCallbackProc fn,
                    void *data, char align);
  MotifToggleButton(MotifComponent *parent, const char *name, int msgno, char state, XtCallbackProc fn, void *data,
                    char align);

  // 1 on, 0 off.
  int getState();
  // Calls no callback.
  void setState(char state);

 private:
  void create(MotifComponent *parent, const char *name, const char *text, char state, XtCallbackProc fn, void *data,
              char align);
};

class MotifArrowButton : public MotifButton {
 public:
  // 'U', 'D', 'L'; any other direction points right.
  MotifArrowButton(MotifComponent *parent, const char *name, char direction, XtCallbackProc fn, void *data);
};

class MotifIconButton : public MotifPushButton {
 public:
  MotifIconButton(MotifComponent *parent, const char *name, const char *icon, MotifApplication *app,
                  XtCallbackProc fn, void *data);
  // Without margins; a pressed icon shows while the button is armed, an
  // insensitive one while it cannot be pressed. A NULL name leaves that look
  // to the normal icon.
  MotifIconButton(MotifComponent *parent, const char *name, const char *icon, const char *pressedIcon,
                  const char *insensitiveIcon, MotifApplication *app, XtCallbackProc fn, void *data);
  ~MotifIconButton() override;

  // The new icon, also as the insensitive look.
  void setNormalIcon(const char *icon);

 private:
  Pixmap loadIcon(const char *icon);
  void showNormalPixmap();

  MotifApplication *application;
  Pixmap normalPixmap;
  Pixmap pressedPixmap;
  Pixmap insensitivePixmap;
};

// A push button whose face is drawn: half a character of space, the icon,
// half a character, the text (NULL counts as one blank), half a character.
class MotifIconTextButton : public MotifPushButton {
 public:
  MotifIconTextButton(MotifComponent *parent, const char *name, const char *icon, const char *text,
                      MotifApplication *app, XtCallbackProc fn, void *data);
  ~MotifIconTextButton() override;

 private:
  void drawFace();
  void drawInsensitiveFace(GC gc);

  MotifApplication *application;
  Pixmap facePixmap;
  Pixmap insensitiveFacePixmap;
  Pixmap iconPixmap;
  char *text;
  int iconWidth;
  int iconHeight;
  int textWidth;
  int fontHeight;
  int maxCharWidth;
  int maxAscent;
  int faceWidth;
  int faceHeight;
};

class MotifRadioBox : public MotifComponent {
 public:
  // Orientation 'R' lays the buttons out in a row, any other in a column.
  MotifRadioBox(MotifComponent *parent, const char *name, XtCallbackProc fn, void *data, char orientation);
  ~MotifRadioBox() override;

  // NULL when the button cannot be created or kept.
  MotifToggleButton *addRadioButton(const char *name, const char *text);
  MotifToggleButton *addRadioButton(const char *name, int msgno);

  // Button i on and every other off, no callbacks; an index outside the
  // buttons switches all off and keeps the active index.
  void setActiveButton(int i);
  // The button last switched on, -1 when none.
  int getActiveButton();
  void Arrange();

  void RadioChange(Widget w, XtPointer callData);
  static void radiochangeCB(Widget w, XtPointer clientData, XtPointer callData);

 private:
  int activeIndex;
  MotifToggleButton **buttons;
  int buttonCount;
  int buttonCapacity;
  XtCallbackProc callback;
  void *userData;
};

// The large button of the main window: a push button or an icon button at
// the left and three left-aligned text lines in equal rows beside it.
class Motif3LinePushButton : public MotifLineForm {
 public:
  Motif3LinePushButton(MotifComponent *parent, const char *name, const char *text1, const char *text2,
                       const char *text3, XtCallbackProc fn, void *data);
  Motif3LinePushButton(MotifComponent *parent, const char *name, MotifApplication *app, const char *icon,
                       const char *text1, const char *text2, const char *text3, XtCallbackProc fn, void *data);
  Motif3LinePushButton(MotifComponent *parent, const char *name, MotifApplication *app, const char *icon,
                       int msgno1, int msgno2, int msgno3, XtCallbackProc fn, void *data);
  Motif3LinePushButton(MotifComponent *parent, const char *name, MotifApplication *app, const char *icon,
                       const char *pressedIcon, const char *insensitiveIcon, int msgno1, int msgno2, int msgno3,
                       XtCallbackProc fn, void *data);

  // Line i + 1 for i from 0 to 2; any other i changes nothing.
  void setText(int i, const char *text);
  void setCallback(XtCallbackProc fn, void *data);

 private:
  void addLabelColumn(const char *const texts[3], const int *msgnos);
  void buildIconForm(MotifApplication *app, const char *icon, const char *pressedIcon, const char *insensitiveIcon,
                     bool eightArguments, const char *const texts[3], const int *msgnos);

  MotifPushButton *button = nullptr;
  MotifLineForm *labelColumn = nullptr;
  MotifLabel *labels[3] = {};
  XtCallbackProc callback;
  void *userData;
};
