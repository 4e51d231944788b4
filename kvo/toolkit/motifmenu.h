// The menu forms: the menu bar MotifMenu with its pulldowns and entries
// (MotifMenuEntry, identified by integer ids), the option menu
// MotifOptionMenu with its options (MotifOptionMenuEntry), and the popup
// menu MotifPopupMenu whose buttons report their index.
//
// A label text marks its mnemonic with '&' before the character; only the
// first '&' is taken out.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "motifcomponent.h"

class MotifPushButton;
class MotifToggleButton;

// One menu-bar entry: a toggle button without indicator, so that every
// activation flips its state and the state shows only with the indicator on.
class MotifMenuEntry {
 public:
  MotifMenuEntry(MotifToggleButton *component, Widget w, int id, XtCallbackProc fn, void *data, char indicator);
  ~MotifMenuEntry();
  MotifMenuEntry(const MotifMenuEntry &) = delete;
  MotifMenuEntry &operator=(const MotifMenuEntry &) = delete;

  void EnableIndicator(char on);
  void EnableIndicator(char on, char state);
  int getIndicatorState();
  void setIndicatorState(char state);
  void EnableItem();
  void DisableItem();

  Widget getWidget() const { return widget; }
  int getId() const { return id; }
  XtCallbackProc getCallback() const { return callback; }
  void *getData() const { return userData; }

 private:
  XtCallbackProc callback;
  MotifToggleButton *component;
  void *userData;
  char indicator;
  Widget widget;
  int id;
};

class MotifMenu : public MotifComponent {
 public:
  MotifMenu(MotifComponent *parent, const char *name);
  ~MotifMenu() override;

  // The menu callback; its call data points to the activated entry's id.
  void setCallback(XtCallbackProc fn, void *data);
  // The cascade button; later entries go into its pulldown.
  Widget AddMenuPulldown(const char *text, const char *name);
  Widget AddMenuPulldown(int msgno, const char *name);
  // The same, placed at the right end of the bar.
  Widget AddHelpMenuPulldown(const char *text, const char *name);
  Widget AddHelpMenuPulldown(int msgno, const char *name);
  // NULL, and nothing added, before the first pulldown or without memory.
  MotifMenuEntry *AddMenuEntry(const char *text, int id, XtCallbackProc fn, void *data, const char *name);
  MotifMenuEntry *AddMenuEntry(int msgno, int id, XtCallbackProc fn, void *data, const char *name);
  // Nothing before the first pulldown.
  void AddSeparator();

  using MotifBasic::getWidget;
  // -1 the menu bar; otherwise the first entry with that id, NULL for none.
  Widget getWidget(int id);
  // The id of the entry activated last, -1 when that widget was no entry.
  int getLastId() const { return lastId; }

  void MenuActivate(Widget w, XtPointer callData);
  static void menuactivateCB(Widget w, XtPointer clientData, XtPointer callData);

 private:
  Widget addPulldown(const char *text, const char *name);

  MotifComponent *pulldownHolder;
  MotifMenuEntry **entries;
  XtCallbackProc callback;
  void *userData;
  Widget menuBar;
  int entryCapacity;
  int entryCount;
  int lastId;
};

struct MotifOptionMenuEntry {
  MotifPushButton *component;
  char *text;
  int id;
};

class MotifOptionMenu : public MotifComponent {
 public:
  MotifOptionMenu(MotifComponent *parent, const char *name, const char *label);
  MotifOptionMenu(MotifComponent *parent, const char *name, int msgno);
  ~MotifOptionMenu() override;

  // Called on every activation of an option with the push-button structure.
  void setCallback(XtCallbackProc fn, void *data);
  // The first option added becomes current.
  void addOption(const char *text, int id);
  void addOption(int msgno, int id);
  // 'S' single, 'D' double, 'N' no line; any other the Motif default.
  void addSeparator(char style, int margin);
  // An id no option has leaves the option on show.
  void setActualOption(int id);
  // The current option's text (into text of textSize bytes, at most
  // textSize - 1 and terminated, when text is given) and id (when given);
  // "" and -1 without one.
  void getActualOption(char *text, int *id, int textSize);

  Widget getPulldown() const { return pulldown; }

  void ButtonChange(Widget w, XtPointer callData);
  static void pushbuttonchangeCB(Widget w, XtPointer clientData, XtPointer callData);

 private:
  void create(MotifComponent *parent, const char *name, const char *label);

  Widget pulldown;
  MotifOptionMenuEntry *current;
  MotifOptionMenuEntry **entries;
  int entryCount;
  int entryCapacity;
  XtCallbackProc callback;
  void *userData;
};

class MotifPopupMenu : public MotifComponent {
 public:
  MotifPopupMenu(MotifComponent *parent, const char *name, XtCallbackProc fn, void *data);
  ~MotifPopupMenu() override;

  // The button's position counted from 1; 0 when it cannot be made or kept.
  int addButton(const char *text);
  // Positions the menu at the event when one is given, then pops it up.
  void showMenu(XEvent *event);
  int getButtonCapacity() const { return buttonCapacity; }
  MotifPushButton *getButton(int i) const { return i >= 0 && i < buttonCount ? buttons[i] : nullptr; }

  // The callback gets a pointer to the 0-based index of the pressed button.
  void PopupPressed(Widget w);
  static void popupPressedCB(Widget w, XtPointer clientData, XtPointer callData);

 private:
  MotifPushButton **buttons;
  int buttonCapacity;
  int buttonCount;
  XtCallbackProc callback;
  void *userData;
};
