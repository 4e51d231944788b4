// The layout class of every window: a form that holds an ordered list of
// child components and attaches them as one row or one column, with the
// separator that draws lines, makes spacers and can be dragged, and the
// paned, bordered and label forms built from them.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "motifcomponent.h"

// The widget name for a name that may be missing: inner widgets of the
// composite components have empty names.
const char *MotifWidgetName(const char *name);

// Called while a movable separator is dragged: code 1 press, 2 motion,
// 3 release; x and y the pointer position on the root window.
typedef void (*MotifSeparatorMotionFunction)(void *data, int code, int x, int y);

class MotifSeparator;
class MotifLabel;

class MotifLineForm : public MotifComponent {
 public:
  // An XmForm under the parent's widget; a margin above 0 sets both form
  // margins. Orientation 'R' row, 'C' column, ' ' not set.
  MotifLineForm(MotifComponent *parent, const char *name, char orientation, int margin);
  MotifLineForm(MotifComponent *parent, const char *name, int margin);
  MotifLineForm(Widget parent, const char *name);
  // Deletes every child component.
  ~MotifLineForm() override;

  // Appends a child created with this form as parent; a missing child is
  // not appended.
  MotifLineForm &operator+=(MotifComponent *child);

  // Attaches the children as a row ('C' gives a column, any other character
  // a row): k is the index of the child that takes the remaining space, -1
  // gives every child an equal share, -2 stands for the last child.
  void Arrange(char orientation, int k);
  // The form's own orientation; a form of neither 'R' nor 'C' as a row.
  void Arrange(int k);
  // The given child stretches; a component that is not a child gives 0.
  void Arrange(MotifComponent *child);

  // A line of style 'S' single, 'D' double or 'N' none across the form.
  MotifSeparator *addSeparator(char style);
  // Invisible spacers: a width in a row, a height in a column or a form of
  // orientation ' '.
  void addSpace(int pixels);
  // In character widths or heights of the form's default font.
  void addCharSpace(int n);
  void addCharSpace(float f);

  // Both margins; 0 changes nothing.
  void setMargin(int m);
  // Shadow and both margins; 0 changes nothing.
  void setBorder(int b);
  // Shadow b and margins b + m, zeros included.
  void setBorderAndMargin(int b, int m);
  // A nested row or column form without margin, appended; *out receives it.
  void addRowForm(MotifLineForm **out, const char *name);
  void addColumnForm(MotifLineForm **out, const char *name);
  // Unmanages the child widgets in one call and deletes the children.
  void clear();
  // 0 lets the form shrink and grow, anything else only grow.
  void setResizePolicy(int p);

  char getOrientation() const { return orientation; }

 protected:
  void createForm(Widget parent, const char *name, int margin);
  // Measures the form's default font (a label probe made under the form)
  // once: defaultFont, charWidth and charHeight.
  void measureCharacters();

  MotifComponent **children;
  int childCount;
  int childCapacity;
  char orientation;
  XFontStruct *defaultFont;
  int charWidth;
  int charHeight;

 private:
  // Room for one more child: 1, or 0 when the array cannot grow (then the
  // message goes to standard error).
  int makeRoom();
  // The spacer's length along the form's axis.
  void appendSpacer(int length);
  void addNestedForm(MotifLineForm **out, const char *name, char formOrientation, const char *procedure);
};

class MotifSeparator : public MotifComponent {
 public:
  // Orientation 'R': a vertical line (between the children of a row); any
  // other character a horizontal one. Style 'S', 'D' or 'N'; any other
  // keeps the Motif default.
  MotifSeparator(MotifComponent *parent, const char *name, char orientation, char style, int margin);
  ~MotifSeparator() override;

  // Non-zero makes the separator draggable, with a double-arrow cursor.
  void setMovingType(char on);
  void setMotionFunction(MotifSeparatorMotionFunction fn, void *data);

 private:
  static void eventHandler(Widget w, XtPointer clientData, XEvent *event, Boolean *continueDispatch);
  void handleEvent(XEvent *event);
  void stopMoving();

  char moving;
  Cursor cursor;
  char orientation;
  MotifSeparatorMotionFunction motionFunction;
  void *motionData;
};

// Two panes with a draggable separator between them: side by side for
// orientation 'R', one above the other otherwise. The split lies in 25..75
// per cent and starts at 50.
class MotifPanedForm : public MotifLineForm {
 public:
  MotifPanedForm(MotifComponent *parent, const char *name, char orientation);

  // Pane 0 or 1; NULL for any other index.
  MotifLineForm *getForm(int i);
  int getScaleValue();
  void setScaleValue(int v);

 private:
  static void separatorMotion(void *data, int code, int x, int y);
  void dragTo(int x, int y);
  void attachPanes();
  void attachAtSplit(Widget pane, const char *formEdge, const char *splitEdge, const char *splitPosition);
  int clampSplit(int v) const;

  MotifSeparator *separator;
  MotifLineForm *outerForm;
  MotifLineForm *pane0;
  MotifLineForm *pane1;
  MotifLineForm *secondOuterForm;
  char panedOrientation;
  int split;
  int minimum;
  int maximum;
};

// A column form with a shadow frame: a title label over an inner form that
// holds the content. The layout operations work on the inner form.
class MotifBorderLineForm : public MotifLineForm {
 public:
  MotifBorderLineForm(MotifComponent *parent, const char *name, char innerOrientation, const char *title,
                      MotifLineForm **inner);
  MotifBorderLineForm(MotifComponent *parent, const char *name, char innerOrientation, int title,
                      MotifLineForm **inner);

  void Arrange(int k);
  void Arrange(MotifComponent *child);
  MotifBorderLineForm &operator+=(MotifComponent *child);
  MotifSeparator *addSeparator(char style);
  void addSpace(int pixels);
  void addCharSpace(int n);
  void addRowForm(MotifLineForm **out, const char *name);
  void addColumnForm(MotifLineForm **out, const char *name);
  void setMargin(int m);
  void clear();
  void setTitel(const char *text);

 private:
  void build(char innerOrientation, const char *title, MotifLineForm **inner);

  MotifLineForm *innerForm;
  MotifLabel *titleLabel;
};

// One label in a thin shadow frame with margins of seven pixels.
class MotifLabelForm : public MotifLineForm {
 public:
  MotifLabelForm(MotifComponent *parent, const char *name, const char *text, char align);
  MotifLabelForm(MotifComponent *parent, const char *name, int msgno, char align);

  void setLabel(const char *text);
  void setLabel(int msgno);

 private:
  void build(const char *text, char align);

  MotifLabel *label;
};
