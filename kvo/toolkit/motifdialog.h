// Dialog shells, their button rows and the simple message dialog.
//
// Every window is a MotifDialogShell: a Motif form dialog divided into a
// control form that the window fills, a separator line and a button row.
// The shell adds window-manager decorations and functions, the close
// protocol, placement that makes up for the window manager's frame (the
// frame offsets are measured once per kind of window and kept in the
// settings store), the shell icon, the clipboard operations and the list of
// tooltips.
#pragma once

#include <X11/Intrinsic.h>

#include "motifapplication.h"
#include "motifcomponent.h"

class MotifBubbleElement;
class MotifDialogBoxActionArea;
class MotifIcon;
class MotifLineForm;
class MotifPushButton;
class MotifRowColumn;
class MotifSeparator;

// The callbacks of dialogs and buttons: the widget, the user data and the
// call data.
typedef void (*MotifDialogFunction)(Widget w, XtPointer data, XtPointer callData);

// The button row's display policy; stored, read by no layout.
typedef int MotifDialogBoxDisplayPolicy;

// The settings keys of the measured frame offsets: resizable windows
// ("shell" kind) and fixed-size dialogs ("dialog" kind).
constexpr const char *MOTIF_SHELL_OFFSET_X = "MotifShell.OffsetX";
constexpr const char *MOTIF_SHELL_OFFSET_Y = "MotifShell.OffsetY";
constexpr const char *MOTIF_DIALOG_OFFSET_X = "MotifDialog.OffsetX";
constexpr const char *MOTIF_DIALOG_OFFSET_Y = "MotifDialog.OffsetY";
// Offsets at or above this are not taken as a frame.
constexpr int MOTIF_OFFSET_LIMIT = 60;

class MotifDialogShell : public MotifComponent {
 public:
  // name names the form widget (default "DialogShell") and, when given, is
  // the window title; orientation is that of the control form.
  MotifDialogShell(MotifComponent *parent, const char *name, MotifApplication *app, char orientation);
  // Under a plain widget (default name "Dialog Shell", orientation ' ').
  MotifDialogShell(Widget parent, const char *name, MotifApplication *app);
  ~MotifDialogShell() override;

  // Slots after those of MotifComponent: DoCut, DoCopy, DoPaste.
  void manage() override;
  void unmanage() override;
  void map() override;
  void unmap() override;
  // Cut or copy the selection of this client's text widget that owns
  // PRIMARY to the clipboard; paste into the current destination widget.
  virtual void DoCut();
  virtual void DoCopy();
  virtual void DoPaste();

  MotifLineForm *getForm() { return controlForm; }
  MotifDialogBoxActionArea *getActionArea() { return actionArea; }
  MotifApplication *getApplication() { return application; }
  // The Motif dialog shell widget (the form's parent).
  Widget getShell() const;

  void setTitel(const char *text);
  void setTitel(int msgno);
  void setApplicationModal();
  // For each argument 1 sets and 0 clears the decoration; any other value
  // leaves it. resize 0 makes the dialog fixed-size.
  void setWMStyle(int resize, int menu, int maximize, int minimize);
  // The same for the window-manager functions.
  void setWMFunctions(int close, int resize, int minimize, int maximize);
  // The window manager's close calls fn (the shell widget, data, the
  // protocol's call data); with a function the close function is on.
  void setShellDeleteFunction(MotifDialogFunction fn, XtPointer data);
  void setMinimalSize(int w, int h);
  void getPosition(int *x, int *y, int *w, int *h);
  using MotifComponent::setPosition;
  void setPosition(int x, int y, int w, int h);
  // Shows the dialog at (x, y) (raised to at least 1, 1) with the window
  // manager's frame offsets made up for.
  void manageAt(int x, int y, int w, int h);
  // Managed, not mapped.
  void manageHidden();
  void setShellIcon(const char *iconName);

  MotifBubbleElement *addToBubble(MotifComponent *c, const char *text);
  void removeFromBubble(MotifComponent *c);
  void enableBubbleHelp();
  void disableBubbleHelp();
  bool isBubbleHelpEnabled() const { return bubbleHelp != 0; }
  MotifBubbleElement *getActiveTooltip() const { return activeTooltip; }
  void setActiveTooltip(MotifBubbleElement *element) { activeTooltip = element; }

  // The window manager's close request.
  void shellDeleted(XtPointer callData);

 private:
  void build(Widget parent, const char *name, const char *defaultName, char orientation);
  void hideEmptyActionArea();
  // Reads the shell's hint resource, applies each how (1 sets, 0 clears
  // the bit, any other value leaves it), clears the "all" bit, writes it.
  void updateHints(const char *resource, const int bits[4], const int how[4], int allBit);
  void measureOffsets();
  void removePlacementHandler();
  static void deleteWindowCB(Widget w, XtPointer clientData, XtPointer callData);
  static void placementTimeOutCB(XtPointer clientData, XtIntervalId *id);

  MotifApplication *application;
  MotifBubbleElement *activeTooltip;
  char bubbleHelp;
  MotifDialogBoxActionArea *actionArea;
  MotifSeparator *separator;
  MotifLineForm *controlForm;
  MotifDialogFunction closeFunction;
  XtPointer closeData;
  Pixmap iconPixmap;
  char mapHandlerPending;
  XtIntervalId placementTimeOut;
  int placementChecks;
  // Where the last check saw the window (-1 while it did not show).
  int seenX;
  int seenY;
  char fixedSize;
  int requestedX;
  int requestedY;
  MotifBubbleElement **tooltips;
  int tooltipCapacity;
};

class MotifDialogBoxActionArea : public MotifComponent {
 public:
  // An XmForm with a row-column of buttons at its right end.
  MotifDialogBoxActionArea(MotifComponent *parent, const char *name);
  ~MotifDialogBoxActionArea() override;

  // A push button with that name, label and activate callback. isClose
  // non-zero makes fn and data the close-button function too.
  MotifPushButton *AddButton(const char *name, const char *text, MotifDialogFunction fn, XtPointer data,
                             char isClose);
  MotifPushButton *AddButton(const char *name, int msgno, MotifDialogFunction fn, XtPointer data, char isClose);
  // Before Arrange only remembered; afterwards a valid index other than the
  // current default moves the default there.
  void setDefaultButton(int i);
  void Arrange();
  int getButtonCount() const { return buttonCount; }
  MotifPushButton *getButton(int i) const { return i >= 0 && i < buttonCount ? buttons[i] : nullptr; }
  int getDefaultButton() const { return defaultButton; }
  void setMode(MotifDialogBoxDisplayPolicy policy) { displayPolicy = policy; }
  // Calls the close-button function with the row's widget and no call data.
  void callCloseButton();
  bool hasCloseButton() const { return closeFunction != nullptr; }

 private:
  MotifPushButton *appendButton(MotifPushButton *button, MotifDialogFunction fn, XtPointer data, char isClose);
  void showAsDefault(int i, bool on);

  MotifDialogBoxDisplayPolicy displayPolicy;
  MotifPushButton **buttons;
  int buttonCount;
  int buttonCapacity;
  MotifDialogFunction closeFunction;
  XtPointer closeData;
  char arranged;
  MotifRowColumn *rowColumn;
  int defaultButton;
};

// A modal message box: a symbol of the type (1 warning, 2 error,
// 3 information, 4 question, other: none), a text broken into lines and up
// to three buttons; the result is the number of the button pressed.
class MotifSimpleDialog : public MotifDialogShell {
 public:
  MotifSimpleDialog(MotifApplication *app, const char *name, int type, const char *title, const char *text,
                    const char *button1, const char *button2, const char *button3);
  ~MotifSimpleDialog() override;

  // Dispatches events until a button was pressed; its number.
  int WaitForButton();
  int getResult() const { return result; }

 private:
  static void button1CB(Widget w, XtPointer clientData, XtPointer callData);
  static void button2CB(Widget w, XtPointer clientData, XtPointer callData);
  static void button3CB(Widget w, XtPointer clientData, XtPointer callData);

  MotifApplication *application;
  MotifIcon *iconLabel;
  int result;
};

// Shows a simple dialog, waits for a button and returns its number (1, 2
// or 3); 0 when the dialog cannot be made.
int MotifDoSimpleDialog(MotifApplication *app, const char *name, int type, const char *title, const char *text,
                        const char *button1, const char *button2, const char *button3);
