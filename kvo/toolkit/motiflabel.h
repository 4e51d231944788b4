// The static texts and images of the windows: a one-line text label, a
// label that shows an icon of the icon library, and a column of labels that
// breaks a long text at a share of the screen width.
#pragma once

#include <X11/Intrinsic.h>

#include "motifapplication.h"
#include "motifcomponent.h"
#include "motiflineform.h"

// Size of a label's text buffer, terminator included.
constexpr int MOTIF_LABEL_TEXT_SIZE = 1024;

// An XmLabel. The text given to a constructor is shown but not kept;
// setLabel keeps its text (cut to 1023 bytes, never inside a character) and
// shows the text's first line only.
class MotifLabel : public MotifComponent {
 public:
  MotifLabel(Widget parent, const char *name, const char *text);
  MotifLabel(MotifComponent *parent, const char *name, const char *text);
  // align: 'L' beginning, 'C' centre, 'R' end; any other character leaves
  // the Motif default.
  MotifLabel(MotifComponent *parent, const char *name, const char *text, char align);
  MotifLabel(MotifComponent *parent, const char *name, int msgno, char align);

  void setLabel(const char *text);
  void setLabel(int msgno);
  // The text of the last setLabel, "" before the first.
  const char *getLabel() const { return text; }
  void setForegroundColor(unsigned long pixel);
  // 0 keeps the label's size when its text changes.
  void allowRecomputeSize(char flag);

 private:
  void create(Widget parent, const char *name, const char *labelText, int alignment);

  char text[MOTIF_LABEL_TEXT_SIZE];
};

// A label showing a named icon of the application's icon library, at the
// application's screen depth.
class MotifIcon : public MotifLabel {
 public:
  MotifIcon(MotifComponent *parent, const char *name, const char *iconName, MotifApplication *app);
  // Frees the icon's pixmap.
  ~MotifIcon() override;

  // Shows the named icon; when it cannot be made, the previous image stays.
  void setIcon(const char *iconName);

 private:
  // Makes the pixmap of iconName and shows it; false when none results.
  bool showIcon(const char *iconName);

  MotifApplication *application;
  Pixmap pixmap;
};

// A column of one-line labels (a line form of orientation 'C', margin 0)
// holding a text broken into lines: a line ends at a newline, or at the
// first blank at or after its limit, the character count that fills percent
// of the screen width at the application's average character width.
class MotifMultiLineLabel : public MotifLineForm {
 public:
  MotifMultiLineLabel(MotifComponent *parent, const char *name, const char *text, MotifApplication *app,
                      int percent);

 private:
  // Appends a left-aligned label of the given name and text.
  void addLine(const char *labelName, const char *lineText);
  void breakIntoLines(const char *text, int characters, int limit);
};
