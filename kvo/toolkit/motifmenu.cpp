// Menu bar, option menu and popup menu.
#include "motifmenu.h"

#include <Xm/CascadeB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "motifbuttons.h"
#include "motiflineform.h"
#include "motifmemory.h"
#include "motiftext.h"
#include "motifutil.h"

namespace {

// Entry and option lists grow by this many places.
constexpr int LIST_STEP = 10;
// A popup menu starts with this many button places and doubles.
constexpr int POPUP_START_CAPACITY = 10;
// The working buffer of a label with its mnemonic marker.
constexpr int MNEMONIC_BUFFER = 300;

// A label prepared for a menu: the text without its first '&' (cut to fit
// the working buffer) and the key symbol of the character after it.
struct MenuLabel {
  char text[MNEMONIC_BUFFER];
  KeySym mnemonic;
  bool hasMnemonic;
};

// Turns "Save &As" into the text "Save As" with the key symbol of 'A', 0x41. A missing text is
// handled as an empty one. A label without a marker, or with nothing after it, keeps hasMnemonic
// false and NoSymbol, and callers then leave the mnemonic resource alone.
void prepareLabel(const char *text, MenuLabel *label) {
  char source[MNEMONIC_BUFFER];
  MotifCopyText(source, sizeof source, text != nullptr ? text : "");
  char *after = nullptr;
  label->hasMnemonic = MotUtilPrepareMnemonic(source, '&', label->text, &after) != 0 && *after != '\0';
  label->mnemonic = NoSymbol;
  if (!label->hasMnemonic) return;
  // The character after the marker may take several bytes, so it is decoded by the current locale;
  // bytes that do not decode fall back to the first byte alone. Where wchar_t holds Unicode,
  // U+00E9 gives key symbol 0xE9 and U+03A9 gives 0x010003A9.
  wchar_t wide = 0;
  if (std::mbtowc(&wide, after, std::strlen(after)) < 1) wide = wchar_t(static_cast<unsigned char>(*after));
  // Latin-1 characters are their own key symbols; the others take the
  // Unicode key symbol range.
  label->mnemonic = wide < 0x100 ? KeySym(wide) : KeySym(0x01000000 | unsigned(wide));
}

// The caller owns the returned string and must release it with XmStringFree once the widget has
// been created.
XmString labelString(const char *text) { return XmStringCreateLocalized(const_cast<char *>(text != nullptr ? text : "")); }

}  // namespace

// ---- MotifMenuEntry ----------------------------------------------------------------

MotifMenuEntry::MotifMenuEntry(MotifToggleButton *component, Widget w, int id, XtCallbackProc fn, void *data,
                               char indicator)
    : callback(fn), component(component), userData(data), indicator(indicator), widget(w), id(id) {}

// The entry owns its toggle button. The memory of the entry itself comes from MemAlloc and is
// freed by the menu, not here.
MotifMenuEntry::~MotifMenuEntry() {
  MemCheckForDelete(component, "menu-point");
  delete component;
}

void MotifMenuEntry::EnableIndicator(char on) {
  // The field mirrors the widget's resource, so an unchanged value saves the call to the toolkit.
  // The characters are compared as they are: going from 1 to 2 still sets the resource again.
  if (on == indicator) return;
  indicator = on;
  XtVaSetValues(widget, XmNindicatorOn, on != 0 ? True : False, nullptr);
}

void MotifMenuEntry::EnableIndicator(char on, char state) {
  // The field has to be set before setIndicatorState, which ignores the state while the indicator
  // is off. With on equal to 0 the given state is therefore dropped.
  indicator = on;
  XtVaSetValues(widget, XmNindicatorOn, on != 0 ? True : False, nullptr);
  setIndicatorState(state);
}

int MotifMenuEntry::getIndicatorState() {
  if (indicator == 0) return 0;
  // The resource is one byte wide and the toolkit writes just that much through the pointer, so
  // the variable must keep this type. Anything but XmSET, the indeterminate value included, counts
  // as 0.
  unsigned char set = 0;
  XtVaGetValues(widget, XmNset, &set, nullptr);
  return set == XmSET ? 1 : 0;
}

void MotifMenuEntry::setIndicatorState(char state) {
  if (indicator != 0) XtVaSetValues(widget, XmNset, state != 0 ? XmSET : XmUNSET, nullptr);
}

void MotifMenuEntry::EnableItem() { component->sensitive(); }

void MotifMenuEntry::DisableItem() { component->insensitive(); }

// ---- MotifMenu ---------------------------------------------------------------------

MotifMenu::MotifMenu(MotifComponent *parent, const char *name)
    : MotifComponent(name != nullptr ? name : "MotifMenu"),
      pulldownHolder(nullptr),
      entries(nullptr),
      callback(nullptr),
      userData(nullptr),
      menuBar(nullptr),
      entryCapacity(0),
      entryCount(0),
      lastId(-1) {
  // The holder is a component without a widget of its own. addPulldown points it at the newest
  // pulldown, so that the toggle buttons, whose constructor takes a component as parent, can be
  // created inside that pulldown.
  pulldownHolder = new ("MotifMenu", "MotifComponent", "fill in componentP") MotifComponent();
  menuBar = XmCreateMenuBar(parent->getWidget(), const_cast<char *>(name != nullptr ? name : "MotifMenu"), nullptr, 0);
  setWidget(menuBar);
  manage();
}

MotifMenu::~MotifMenu() {
  for (int i = 0; i < entryCount; i++) {
    // Entries were built by placement new in blocks from MemAlloc, so the destructor is called by
    // hand and the block goes back through MemFree; a plain delete would not match the allocation.
    entries[i]->~MotifMenuEntry();
    MemFree(entries[i], "menu entry");
  }
  MemFree(entries, "larger array");
  entries = nullptr;
  entryCount = 0;
  // The holder only refers to the last pulldown, so the reference is cleared first and its
  // destructor finds no widget.
  if (pulldownHolder != nullptr) pulldownHolder->setWidget(nullptr);
  delete pulldownHolder;
  pulldownHolder = nullptr;
}

void MotifMenu::setCallback(XtCallbackProc fn, void *data) {
  callback = fn;
  userData = data;
}

// Builds the pulldown first, because the cascade button needs it as its submenu, and makes it the
// target of later AddMenuEntry and AddSeparator calls. Entries must therefore be added before the
// next pulldown is opened: File, its entries, then Edit, its entries.
Widget MotifMenu::addPulldown(const char *text, const char *name) {
  MenuLabel label;
  prepareLabel(text, &label);
  Widget pulldown = XmCreatePulldownMenu(menuBar, const_cast<char *>("pulldown-menu"), nullptr, 0);
  if (pulldownHolder != nullptr) pulldownHolder->setWidget(pulldown);
  XmString string = labelString(label.text);
  Arg args[3];
  Cardinal n = 0;
  XtSetArg(args[n], XmNsubMenuId, pulldown);
  n++;
  XtSetArg(args[n], XmNlabelString, string);
  n++;
  if (label.hasMnemonic) {
    XtSetArg(args[n], XmNmnemonic, label.mnemonic);
    n++;
  }
  Widget cascade = XmCreateCascadeButton(menuBar, const_cast<char *>(MotifWidgetName(name)), args, n);
  // The cascade button has its own copy of the label by now.
  XmStringFree(string);
  XtManageChild(cascade);
  return cascade;
}

Widget MotifMenu::AddMenuPulldown(const char *text, const char *name) { return addPulldown(text, name); }

Widget MotifMenu::AddMenuPulldown(int msgno, const char *name) { return addPulldown(MotifMessage(msgno), name); }

Widget MotifMenu::AddHelpMenuPulldown(const char *text, const char *name) {
  Widget cascade = addPulldown(text, name);
  // Motif sets the cascade button named by this resource apart from the others, at the end of the
  // menu bar.
  XtVaSetValues(menuBar, XmNmenuHelpWidget, cascade, nullptr);
  return cascade;
}

Widget MotifMenu::AddHelpMenuPulldown(int msgno, const char *name) {
  return AddHelpMenuPulldown(MotifMessage(msgno), name);
}

// Adds to the pulldown opened last and returns NULL if there is none yet or memory runs out. The
// list place is secured first, so once toggle and entry exist, nothing can fail any more and
// storing the entry is a plain assignment.
MotifMenuEntry *MotifMenu::AddMenuEntry(const char *text, int id, XtCallbackProc fn, void *data, const char *name) {
  if (pulldownHolder == nullptr || pulldownHolder->getWidget() == nullptr) return nullptr;
  if (entryCount == entryCapacity &&
      !MemGrowList(&entries, entryCount, &entryCapacity, LIST_STEP, "MotifMenuEntry *", "MotifMenu::AddMenuEntry",
                   "larger array"))
    return nullptr;
  MenuLabel label;
  prepareLabel(text, &label);
  // The label shows with one trailing blank.
  size_t length = std::strlen(label.text);
  // Two bytes beyond the text hold the blank and the terminator: "Open" has length 4 and takes 6
  // bytes, with the blank at index 4 and the terminator at 5.
  char *spaced = static_cast<char *>(MemAlloc(unsigned(length + 2), 1, "char", "MotifMenu::AddMenuEntry", "label"));
  if (spaced == nullptr) return nullptr;
  std::memcpy(spaced, label.text, length);
  spaced[length] = ' ';
  spaced[length + 1] = '\0';
  // The toggle reports to the menu, not to fn directly. MenuActivate then finds the entry by its
  // widget and calls fn with the entry's data.
  auto *toggle = new ("MotifMenu::AddMenuEntry", "MotifPushButton", "menu-point")
      MotifToggleButton(pulldownHolder, name, spaced, 1, menuactivateCB, this, 'L');
  MemFree(spaced, "label");
  if (toggle == nullptr) return nullptr;
  // The toggle looks like a plain menu item until EnableIndicator is called. The entry below is
  // created with indicator 0, and the two must agree, since EnableIndicator compares against that
  // field.
  XtVaSetValues(toggle->getWidget(), XmNindicatorOn, False, XmNfillOnSelect, False, nullptr);
  if (label.hasMnemonic) XtVaSetValues(toggle->getWidget(), XmNmnemonic, label.mnemonic, nullptr);
  void *place = MemAlloc(unsigned(sizeof(MotifMenuEntry)), 1, "MotifMenuEntry", "MotifMenu::AddMenuEntry", "entry");
  if (place == nullptr) {
    // The toggle has no entry to own it yet, so it is deleted here.
    delete toggle;
    return nullptr;
  }
  auto *entry = new (place) MotifMenuEntry(toggle, toggle->getWidget(), id, fn, data, 0);
  entries[entryCount++] = entry;
  return entry;
}

MotifMenuEntry *MotifMenu::AddMenuEntry(int msgno, int id, XtCallbackProc fn, void *data, const char *name) {
  return AddMenuEntry(MotifMessage(msgno), id, fn, data, name);
}

void MotifMenu::AddSeparator() {
  // A separator also goes into the pulldown opened last; before the first one the call does
  // nothing.
  if (pulldownHolder == nullptr || pulldownHolder->getWidget() == nullptr) return;
  Arg args[1];
  XtSetArg(args[0], XmNmargin, 1);
  Widget separator = XmCreateSeparator(pulldownHolder->getWidget(), const_cast<char *>("Separator"), args, 1);
  XtManageChild(separator);
}

Widget MotifMenu::getWidget(int id) {
  // The id -1 stands for the menu bar, so an entry with that id cannot be found here. With
  // duplicate ids the entry added first answers; an unknown id gives NULL.
  if (id == -1) return menuBar;
  for (int i = 0; i < entryCount; i++)
    if (entries[i]->getId() == id) return entries[i]->getWidget();
  return nullptr;
}

// Reports one activation twice: first to the entry's own callback, then to the callback of the
// whole menu, both with the address of lastId. A widget that belongs to no entry reaches only the
// second, with -1. The menu must outlive the entry's callback, because callback, userData and
// lastId are read after it returns.
void MotifMenu::MenuActivate(Widget w, XtPointer) {
  lastId = -1;
  for (int i = 0; i < entryCount; i++) {
    MotifMenuEntry *entry = entries[i];
    if (entry->getWidget() != w) continue;
    lastId = entry->getId();
    if (entry->getCallback() != nullptr) entry->getCallback()(w, entry->getData(), &lastId);
    break;
  }
  if (callback != nullptr) callback(w, userData, &lastId);
}

void MotifMenu::menuactivateCB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifMenu *>(clientData)->MenuActivate(w, callData);
}

// ---- MotifOptionMenu -------------------------------------------------------------------

MotifOptionMenu::MotifOptionMenu(MotifComponent *parent, const char *name, const char *label) : MotifComponent(name) {
  create(parent, name, label);
}

MotifOptionMenu::MotifOptionMenu(MotifComponent *parent, const char *name, int msgno) : MotifComponent(name) {
  create(parent, name, MotifMessage(msgno));
}

// Shared by both constructors, which leave the fields unset, so each one gets its start value
// here. The pulldown is made before the option menu, which needs it as its submenu, and both are
// children of the parent's widget.
void MotifOptionMenu::create(MotifComponent *parent, const char *menuName, const char *label) {
  pulldown = nullptr;
  current = nullptr;
  entries = nullptr;
  entryCount = 0;
  entryCapacity = 0;
  callback = nullptr;
  userData = nullptr;
  char *widgetName = const_cast<char *>(MotifWidgetName(menuName));
  pulldown = XmCreatePulldownMenu(parent->getWidget(), widgetName, nullptr, 0);
  XmString string = labelString(label);
  Arg args[2];
  XtSetArg(args[0], XmNsubMenuId, pulldown);
  XtSetArg(args[1], XmNlabelString, string);
  setWidget(XmCreateOptionMenu(parent->getWidget(), widgetName, args, 2));
  XmStringFree(string);
  manage();
}

MotifOptionMenu::~MotifOptionMenu() {
  for (int i = 0; i < entryCount; i++) {
    // The entry block is freed last because it holds the pointers to the other two. It is plain
    // zero-filled memory without a constructor, so MemFree alone ends it.
    MemFree(entries[i]->text, "option text");
    delete entries[i]->component;
    MemFree(entries[i], "menuentry");
  }
  MemFree(entries, "larger list");
}

void MotifOptionMenu::setCallback(XtCallbackProc fn, void *data) {
  callback = fn;
  userData = data;
}

void MotifOptionMenu::addOption(const char *text, int id) {
  if (text == nullptr) text = "";
  if (entryCount == entryCapacity &&
      !MemGrowList(&entries, entryCount, &entryCapacity, LIST_STEP, "MotifOptionMenuEntry *",
                   "MotifOptionMenu::addOption", "larger list"))
    return;
  auto *entry = static_cast<MotifOptionMenuEntry *>(MemAlloc(unsigned(sizeof(MotifOptionMenuEntry)), 1,
                                                             "MotifOptionMenuEntry", "MotifOptionMenu::addOption",
                                                             "menuentry"));
  if (entry == nullptr) return;
  size_t length = std::strlen(text);
  // Text and button are both attempted before a single check. If either is missing, the other is
  // released with the entry and the list stays as it was; delete and MemFree both accept the null
  // one.
  entry->text = static_cast<char *>(MemAlloc(unsigned(length + 2), 1, "char", "MotifOptionMenu::addOption", "text"));
  entry->component = new ("MotifOptionMenu::addOption", "MotifPushButton", "menubutton")
      MotifPushButton(pulldown, "", text, pushbuttonchangeCB, this);
  if (entry->text == nullptr || entry->component == nullptr) {
    delete entry->component;
    MemFree(entry->text, "text");
    MemFree(entry, "menuentry");
    return;
  }
  std::memcpy(entry->text, text, length + 1);
  entry->id = id;
  // The first option counts as chosen from the start, so getActualOption has an answer before the
  // user picks anything.
  if (entryCount == 0) current = entry;
  entries[entryCount++] = entry;
}

// The message text may lie in MotifMessage's static buffer, which the next unknown number
// overwrites; addOption copies it into the entry within this call.
void MotifOptionMenu::addOption(int msgno, int id) { addOption(MotifMessage(msgno), id); }

void MotifOptionMenu::addSeparator(char style, int margin) {
  // n counts only the arguments really set: for a style other than 'S', 'D' or 'N' the margin
  // lands in args[0] and Motif keeps its default line.
  Arg args[2];
  Cardinal n = 0;
  if (style == 'S' || style == 'D' || style == 'N') {
    unsigned char type = style == 'S' ? XmSINGLE_LINE : (style == 'D' ? XmDOUBLE_LINE : XmNO_LINE);
    XtSetArg(args[n], XmNseparatorType, type);
    n++;
  }
  XtSetArg(args[n], XmNmargin, Dimension(margin));
  n++;
  XtManageChild(XmCreateSeparator(pulldown, const_cast<char *>(""), args, n));
}

// Changes the displayed option and current together, without calling the callback. An unknown id
// changes neither, and among equal ids the option added first wins.
void MotifOptionMenu::setActualOption(int id) {
  for (int i = 0; i < entryCount; i++) {
    if (entries[i]->id != id) continue;
    XtVaSetValues(widget, XmNmenuHistory, entries[i]->component->getWidget(), nullptr);
    current = entries[i];
    return;
  }
}

// Either output may be NULL and is then skipped. Without a current option the text is empty and
// the id is -1.
void MotifOptionMenu::getActualOption(char *text, int *id, int textSize) {
  if (text != nullptr) MotifCopyText(text, textSize, current != nullptr ? current->text : "");
  if (id != nullptr) *id = current != nullptr ? current->id : -1;
}

// current is updated before the callback runs, so the callback can ask getActualOption for the new
// choice. It receives the callData that came in, not a pointer to an id as in MotifMenu.
void MotifOptionMenu::ButtonChange(Widget w, XtPointer callData) {
  current = nullptr;
  for (int i = 0; i < entryCount; i++)
    if (entries[i]->component->getWidget() == w) {
      current = entries[i];
      break;
    }
  if (callback != nullptr) callback(w, userData, callData);
}

void MotifOptionMenu::pushbuttonchangeCB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifOptionMenu *>(clientData)->ButtonChange(w, callData);
}

// ---- MotifPopupMenu ---------------------------------------------------------------------

MotifPopupMenu::MotifPopupMenu(MotifComponent *parent, const char *name, XtCallbackProc fn, void *data)
    : MotifComponent(name), buttons(nullptr), buttonCapacity(0), buttonCount(0), callback(fn), userData(data) {
  // Unlike the other menus this one is not managed on creation; it stays hidden until showMenu.
  setWidget(XmCreateSimplePopupMenu(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), nullptr, 0));
  buttons = static_cast<MotifPushButton **>(MemAlloc(unsigned(sizeof(MotifPushButton *)), POPUP_START_CAPACITY,
                                                     "MotifPushButton *", "MotifPopupMenu", "button array"));
  // If the array could not be had, the capacity stays 0 and addButton tries again with a first
  // block of ten places.
  if (buttons != nullptr) buttonCapacity = POPUP_START_CAPACITY;
}

MotifPopupMenu::~MotifPopupMenu() {
  for (int i = 0; i < buttonCount; i++) delete buttons[i];
  MemFree(buttons, "button array");
}

// Returns the number of buttons after the addition, or 0 on failure. The callback counts from 0,
// so the button that returned 3 is reported as index 2.
int MotifPopupMenu::addButton(const char *text) {
  auto *button = new MotifPushButton(this, "", text, popupPressedCB, this);
  if (button == nullptr) return 0;
  // Grows one place early: with ten places the tenth button, at a count of 9, already doubles the
  // array to 20, so one place stays spare.
  if (buttonCount + 1 >= buttonCapacity) {
    int step = buttonCapacity > 0 ? buttonCapacity : POPUP_START_CAPACITY;
    if (!MemGrowList(&buttons, buttonCount, &buttonCapacity, step, "MotifPushButton *", "MotifPopupMenu::addButton",
                     "button array")) {
      // A button that cannot be recorded is not left in the menu.
      XtDestroyWidget(button->getWidget());
      delete button;
      return 0;
    }
  }
  buttons[buttonCount++] = button;
  return buttonCount;
}

// The position has to be set before manage, which makes the popup appear. The event is read as a
// button event, whose root coordinates place the menu; with NULL the menu appears without being
// positioned.
void MotifPopupMenu::showMenu(XEvent *event) {
  if (event != nullptr) XmMenuPosition(widget, &event->xbutton);
  manage();
}

// The position in the array is the button's number, so buttons must stay in the order they were
// added. The index is a local variable, valid only during the callback, and an unknown widget
// calls nothing.
void MotifPopupMenu::PopupPressed(Widget w) {
  int index = -1;
  for (int i = 0; i < buttonCount; i++)
    if (buttons[i]->getWidget() == w) index = i;
  if (index >= 0 && callback != nullptr) callback(w, userData, &index);
}

void MotifPopupMenu::popupPressedCB(Widget w, XtPointer clientData, XtPointer) {
  static_cast<MotifPopupMenu *>(clientData)->PopupPressed(w);
}
