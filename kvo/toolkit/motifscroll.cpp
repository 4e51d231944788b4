// Scrolled window, notebook, scroll bar and scale.
#include "motifscroll.h"

#include <Xm/Scale.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>

#include <cstdio>

#include "motifbuttons.h"
#include "motifmemory.h"

namespace {

// The thickness taken for a scroll bar the scrolled window does not have.
constexpr int MISSING_BAR_THICKNESS = 20;
// Names of the notebook's inner widgets are the notebook's name and a suffix.
constexpr int NAME_BUFFER = 300;

// Turns the constructors' orientation letter into the Motif value. On any other letter it returns
// false and leaves value untouched, so the caller must then leave the orientation resource out of
// its argument list.
bool orientationOf(char orientation, unsigned char *value) {
  if (orientation == 'R') *value = XmHORIZONTAL;
  else if (orientation == 'C') *value = XmVERTICAL;
  else return false;
  return true;
}

}  // namespace

// ---- MotifScrolledWindow -----------------------------------------------------------

MotifScrolledWindow::MotifScrolledWindow(MotifComponent *parent, const char *name) : MotifComponent(name) {
  Arg args[3];
  XtSetArg(args[0], XmNwidth, 300);
  XtSetArg(args[1], XmNheight, 300);
  // With the automatic policy the scrolled window makes its own scroll bars and moves its child by
  // itself. Motif accepts this resource only at creation, so it has to be in this argument list
  // and cannot be set later.
  XtSetArg(args[2], XmNscrollingPolicy, XmAUTOMATIC);
  setWidget(XmCreateScrolledWindow(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, 3));
  manage();
}

// ---- MotifNoteBook ---------------------------------------------------------------

MotifNoteBook::MotifNoteBook(MotifComponent *parent, const char *name, int count)
    : MotifLineForm(parent, name, 'C', 5),
      scrolledWindow(nullptr),
      pages(nullptr),
      topButtons(nullptr),
      lowButtons(nullptr),
      buttonColumn(nullptr),
      pageContainer(nullptr),
      sizing(0),
      pageCount(0),
      activePage(-1),
      topShadow(0),
      bottomShadow(0) {
  // A missing name counts as empty, since the names of the inner widgets are printed from it with
  // "%s".
  const char *base = name != nullptr ? name : "";
  char inner[NAME_BUFFER];
  if (count < 0) count = 0;
  // At least one entry is asked for, so a notebook without pages still has an array and NULL can
  // only mean missing memory.
  pages = static_cast<Page *>(MemAlloc(unsigned(sizeof(Page)), count > 0 ? count : 1, "MotifNoteBookEntry",
                                       "MotifNoteBook", "pageP-array"));
  // This and the later early returns leave pageCount at 0 and sizing at 0. The page methods test
  // the index against pageCount, so they then do nothing or return NULL.
  if (pages == nullptr) return;
  addColumnForm(&buttonColumn, base);
  if (buttonColumn == nullptr) return;
  std::snprintf(inner, sizeof inner, "%s:topbuttons", base);
  topButtons = new MotifLineForm(buttonColumn, inner, 'R', 0);
  *buttonColumn += topButtons;
  std::snprintf(inner, sizeof inner, "%s:lowbuttons", base);
  lowButtons = new MotifLineForm(buttonColumn, inner, 'R', 0);
  *buttonColumn += lowButtons;
  addSpace(2);
  addSeparator('S');
  addSpace(2);
  scrolledWindow = new MotifScrolledWindow(this, "Scrollwindow");
  *this += scrolledWindow;
  if (topButtons == nullptr || lowButtons == nullptr || scrolledWindow == nullptr) return;
  std::snprintf(inner, sizeof inner, "%s:pageform", base);
  // The container is the child that the scrolled window scrolls, and all page forms lie in it one
  // over the other. It is added to no line form, which is why the destructor deletes it itself.
  pageContainer = new MotifLineForm(scrolledWindow, inner, 'C', 0);
  if (pageContainer == nullptr) return;
  for (int i = 0; i < count; i++) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", i);
    std::snprintf(inner, sizeof inner, "%s:button:%d", base, i);
    // With five pages the top row gets the buttons 0, 2 and 4 and the lower row 1 and 3.
    MotifLineForm *row = i % 2 == 0 ? topButtons : lowButtons;
    // The client data is the notebook and not the page index; PageButtonCB finds the index again
    // from the widget.
    auto *button = new MotifPushButton(row, inner, text, page_button_cb, this);
    std::snprintf(inner, sizeof inner, "%s:page:%d", base, i);
    auto *form = new MotifLineForm(pageContainer, inner, 'C', 0);
    if (button == nullptr || form == nullptr) {
      delete button;
      delete form;
      break;
    }
    *row += button;
    XtVaSetValues(button->getWidget(), XmNshadowThickness, 2, XmNmarginWidth, 2, XmNmarginHeight, 2, nullptr);
    *pageContainer += form;
    // A new page stays hidden until setActivePage manages it; otherwise all pages would show on
    // top of each other.
    form->unmanage();
    pages[i] = {button, form};
    // The count grows only once both widgets of a page are stored, so each index below pageCount
    // has a button and a form, even when the loop ends early.
    pageCount = i + 1;
  }
  // The shadow colors of the first button serve as the released look of all buttons. They are read
  // here, before setActivePage has swapped the colors on any button.
  if (pageCount > 0)
    XtVaGetValues(pages[0].button->getWidget(), XmNtopShadowColor, &topShadow, XmNbottomShadowColor, &bottomShadow,
                  nullptr);
  topButtons->Arrange(-1);
  lowButtons->Arrange(-1);
  buttonColumn->Arrange(-1);
  // The class name is needed because the notebook's own Arrange without parameters hides the one
  // of the base class.
  MotifLineForm::Arrange(scrolledWindow);
  manage();
  // Sizing is armed only when all widgets exist; the next structure event then leads through
  // map_cb to sizePages.
  sizing = 1;
  XtAddEventHandler(widget, StructureNotifyMask | SubstructureNotifyMask, False, map_cb, this);
}

MotifNoteBook::~MotifNoteBook() {
  // The handler carries a pointer to this object, so it must be gone before the object is, or a
  // late event would reach freed memory.
  if (widget != nullptr) XtRemoveEventHandler(widget, StructureNotifyMask | SubstructureNotifyMask, False, map_cb, this);
  // The page container hangs in the scrolled window, outside the line forms.
  delete pageContainer;
  pageContainer = nullptr;
  MemFree(pages, "pageP-array");
  pages = nullptr;
}

MotifLineForm *MotifNoteBook::getPageForm(int i) { return i >= 0 && i < pageCount ? pages[i].form : nullptr; }

MotifPushButton *MotifNoteBook::getPageButton(int i) { return i >= 0 && i < pageCount ? pages[i].button : nullptr; }

void MotifNoteBook::setPageButton(int i, const char *text) {
  if (i >= 0 && i < pageCount) pages[i].button->setText(text);
}

void MotifNoteBook::setPageButton(int i, int msgno) {
  if (i >= 0 && i < pageCount) pages[i].button->setText(msgno);
}

// Hides the page shown so far, shows page i and moves the keyboard focus into it. Choosing the
// active page again leaves forms and focus alone and just sets the button's shadow colors once
// more.
void MotifNoteBook::setActivePage(int i) {
  if (i < 0 || i >= pageCount) return;
  if (activePage != i) {
    if (activePage >= 0) {
      // The button of the page being left gets its normal colors back before its form is hidden.
      XtVaSetValues(pages[activePage].button->getWidget(), XmNtopShadowColor, topShadow, XmNbottomShadowColor,
                    bottomShadow, nullptr);
      pages[activePage].form->unmanage();
    }
    Widget form = pages[i].form->getWidget();
    // All pages share the container's upper left corner; the position is set before managing so
    // that the form appears there at once.
    XtVaSetValues(form, XmNx, 0, XmNy, 0, nullptr);
    pages[i].form->manage();
    // With no page active before, the focus goes to the first field of the form; on a later change
    // it goes to the form itself, and Motif picks the field in it.
    XmProcessTraversal(form, activePage < 0 ? XmTRAVERSE_HOME : XmTRAVERSE_CURRENT);
  }
  activePage = i;
  // Exchanging the light and the dark shadow color makes the button look pressed in.
  XtVaSetValues(pages[i].button->getWidget(), XmNtopShadowColor, bottomShadow, XmNbottomShadowColor, topShadow,
                nullptr);
}

void MotifNoteBook::Arrange() {
  for (int i = 0; i < pageCount; i++) {
    // Page forms are normally unmanaged, so each one is managed just while its children are laid
    // out and is hidden again afterwards.
    pages[i].form->manage();
    pages[i].form->Arrange(0);
    pages[i].form->unmanage();
  }
  activePage = -1;
}

void MotifNoteBook::PageButtonCB(Widget w) {
  for (int i = 0; i < pageCount; i++)
    if (pages[i].button->getWidget() == w) {
      setActivePage(i);
      return;
    }
}

void MotifNoteBook::page_button_cb(Widget w, XtPointer clientData, XtPointer) {
  static_cast<MotifNoteBook *>(clientData)->PageButtonCB(w);
}

// The event's type is not looked at: the first structure event after construction starts the
// sizing, and sizePages clears the flag so that later events pass without effect.
void MotifNoteBook::map_cb(Widget, XtPointer clientData, XEvent *, Boolean *) {
  auto *notebook = static_cast<MotifNoteBook *>(clientData);
  if (notebook->sizing != 0) notebook->sizePages();
}

void MotifNoteBook::sizePages() {
  // The flag is cleared first because the size changes below cause structure events themselves,
  // which would otherwise start the sizing again.
  sizing = 0;
  if (pageContainer == nullptr) return;
  // Starting from the container's own size means the common size is never smaller than the
  // container already is.
  Dimension width = 0, height = 0;
  XtVaGetValues(pageContainer->getWidget(), XmNwidth, &width, XmNheight, &height, nullptr);
  for (int i = 0; i < pageCount; i++) {
    Dimension w = 0, h = 0;
    XtVaGetValues(pages[i].form->getWidget(), XmNwidth, &w, XmNheight, &h, nullptr);
    if (w > width) width = w;
    if (h > height) height = h;
  }
  // Gives a form the common size and fixes it. Without the resize policy a form would adapt to its
  // children again, and the page area would change with each page shown.
  auto fix = [&](Widget w) {
    XtVaSetValues(w, XmNwidth, width, XmNheight, height, XmNnoResize, True, XmNresizePolicy, XmRESIZE_NONE, nullptr);
  };
  fix(pageContainer->getWidget());
  for (int i = 0; i < pageCount; i++) fix(pages[i].form->getWidget());

  Widget window = scrolledWindow->getWidget();
  Widget vertical = nullptr, horizontal = nullptr;
  XtVaGetValues(window, XmNverticalScrollBar, &vertical, XmNhorizontalScrollBar, &horizontal, nullptr);
  // The bar's thickness is added to the window so that a visible bar does not cover part of the
  // page.
  int barWidth = MISSING_BAR_THICKNESS, barHeight = MISSING_BAR_THICKNESS;
  if (vertical != nullptr) {
    Dimension w = 0;
    XtVaGetValues(vertical, XmNwidth, &w, nullptr);
    barWidth = w;
  }
  if (horizontal != nullptr) {
    Dimension h = 0;
    XtVaGetValues(horizontal, XmNheight, &h, nullptr);
    barHeight = h;
  }
  Screen *screen = XtScreen(window);
  // On a screen of 1280 x 1024 the limits are 1024 and 614, the fraction being cut off by the
  // integer division.
  int widthLimit = WidthOfScreen(screen) * 80 / 100;
  int heightLimit = HeightOfScreen(screen) * 60 / 100;
  // A page 600 wide with a bar of 20 gives a window 620 wide under a limit of 1024; a page 1100
  // wide gives 1024, and the rest is reached by scrolling.
  int windowWidth = width < widthLimit ? width + barWidth : widthLimit;
  int windowHeight = height < heightLimit ? height + barHeight : heightLimit;
  XtVaSetValues(window, XmNwidth, Dimension(windowWidth), XmNheight, Dimension(windowHeight), nullptr);
}

// ---- MotifScrollbar --------------------------------------------------------------

MotifScrollbar::MotifScrollbar(MotifComponent *parent, const char *name, char orientation)
    : MotifComponent(name), callback(nullptr), userData(nullptr) {
  Arg args[1];
  Cardinal n = 0;
  unsigned char value = 0;
  if (orientationOf(orientation, &value)) {
    XtSetArg(args[n], XmNorientation, value);
    n++;
  }
  setWidget(XmCreateScrollBar(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n));
  manage();
  // Both callbacks end in ValueChangeCB, so the user's function hears of the movement while the
  // slider is dragged and again when it is released.
  XtAddCallback(widget, XmNvalueChangedCallback, value_change_cb, this);
  XtAddCallback(widget, XmNdragCallback, value_change_cb, this);
}

// There is one callback at a time: a new one replaces the old, and NULL turns the reports off.
void MotifScrollbar::setChangeCallback(XtCallbackProc fn, void *data) {
  callback = fn;
  userData = data;
}

void MotifScrollbar::setTotalSize(int n) { XtVaSetValues(widget, XmNmaximum, n, nullptr); }

void MotifScrollbar::setBarSize(int n) { XtVaSetValues(widget, XmNsliderSize, n, nullptr); }

void MotifScrollbar::setBarPosition(int n) { XtVaSetValues(widget, XmNvalue, n, nullptr); }

int MotifScrollbar::getBarPosition() {
  int value = 0;
  XtVaGetValues(widget, XmNvalue, &value, nullptr);
  return value;
}

void MotifScrollbar::setArrowIncrement(int n) { XtVaSetValues(widget, XmNincrement, n, nullptr); }

void MotifScrollbar::setPageIncrement(int n) { XtVaSetValues(widget, XmNpageIncrement, n, nullptr); }

void MotifScrollbar::setScrollbar(int total, int bar, int position) {
  if (total < 1) total = 1;
  if (bar < 1) bar = 1;
  // All values go in one call because Motif checks slider size and value against the maximum; set
  // one after the other, a valid new combination could clash with the old values in between. A
  // call with 0, 0, 0 sets maximum 1, slider size 1 and value 0.
  XtVaSetValues(widget, XmNmaximum, total, XmNsliderSize, bar, XmNpageIncrement, bar, XmNvalue, position, nullptr);
}

void MotifScrollbar::ValueChangeCB(Widget w, XtPointer callData) {
  if (callback != nullptr) callback(w, userData, callData);
}

void MotifScrollbar::value_change_cb(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifScrollbar *>(clientData)->ValueChangeCB(w, callData);
}

// ---- MotifScale ------------------------------------------------------------------

MotifScale::MotifScale(MotifComponent *parent, const char *name, char orientation, char showValue, char readOnly)
    : MotifComponent(name), callback(nullptr), userData(nullptr) {
  Arg args[3];
  Cardinal n = 0;
  unsigned char value = 0;
  if (orientationOf(orientation, &value)) {
    XtSetArg(args[n], XmNorientation, value);
    n++;
  }
  XtSetArg(args[n], XmNshowValue, showValue != 0 ? True : False);
  n++;
  // A read-only scale is insensitive, so the user cannot move it, while setPosition still can.
  XtSetArg(args[n], XmNsensitive, readOnly != 0 ? False : True);
  n++;
  setWidget(XmCreateScale(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n));
  manage();
  XtAddCallback(widget, XmNvalueChangedCallback, value_change_cb, this);
  XtAddCallback(widget, XmNdragCallback, value_change_cb, this);
}

void MotifScale::setChangeCallback(XtCallbackProc fn, void *data) {
  callback = fn;
  userData = data;
}

int MotifScale::getPosition() {
  int value = 0;
  XmScaleGetValue(widget, &value);
  return value;
}

// The limits are read from the widget on each call, so they hold even if they were changed after
// creation. With limits 0 and 100, 130 becomes 100 and -5 becomes 0.
void MotifScale::setPosition(int v) {
  int minimum = 0, maximum = 0;
  XtVaGetValues(widget, XmNminimum, &minimum, XmNmaximum, &maximum, nullptr);
  if (v > maximum) v = maximum;
  if (v < minimum) v = minimum;
  XmScaleSetValue(widget, v);
}

void MotifScale::ValueChangeCB(Widget w, XtPointer callData) {
  if (callback != nullptr) callback(w, userData, callData);
}

void MotifScale::value_change_cb(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifScale *>(clientData)->ValueChangeCB(w, callData);
}
