// The scrolled window, the page notebook built on it, and thin wrappers of
// the Motif scroll bar and scale.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "motifcomponent.h"
#include "motiflineform.h"

class MotifPushButton;

// A scrolled window of 300 x 300 pixels that scrolls its child itself.
class MotifScrolledWindow : public MotifComponent {
 public:
  MotifScrolledWindow(MotifComponent *parent, const char *name);
};

// Pages with two rows of buttons over one scrolled page area: the buttons
// of the even pages in the top row, the odd ones below. Exactly one page
// form is managed once a page is chosen; the chosen page's button looks
// pressed in. At the first structure event every page takes the size of
// the largest, and the page area as much of the screen as it needs (at
// most 80 % of its width and 60 % of its height).
class MotifNoteBook : public MotifLineForm {
 public:
  MotifNoteBook(MotifComponent *parent, const char *name, int pages);
  ~MotifNoteBook() override;

  // NULL outside the pages.
  MotifLineForm *getPageForm(int i);
  MotifPushButton *getPageButton(int i);
  // An index outside the pages changes nothing.
  void setPageButton(int i, const char *text);
  void setPageButton(int i, int msgno);
  void setActivePage(int i);
  int getActivePage() const { return activePage; }
  MotifScrolledWindow *getScrolledWindow() { return scrolledWindow; }
  // Arranges each page form (its first child stretches); no page is
  // active afterwards.
  void Arrange();

  void PageButtonCB(Widget w);
  static void page_button_cb(Widget w, XtPointer clientData, XtPointer callData);

 private:
  struct Page {
    MotifPushButton *button;
    MotifLineForm *form;
  };
  static void map_cb(Widget w, XtPointer clientData, XEvent *event, Boolean *continueDispatch);
  void sizePages();

  MotifScrolledWindow *scrolledWindow;
  Page *pages;
  MotifLineForm *topButtons;
  MotifLineForm *lowButtons;
  MotifLineForm *buttonColumn;
  MotifLineForm *pageContainer;
  char sizing;
  int pageCount;
  int activePage;
  Pixel topShadow;
  Pixel bottomShadow;
};

class MotifScrollbar : public MotifComponent {
 public:
  // 'R' horizontal, 'C' vertical, any other the Motif default.
  MotifScrollbar(MotifComponent *parent, const char *name, char orientation);

  // Called on every value change and drag with the Motif structure.
  void setChangeCallback(XtCallbackProc fn, void *data);
  void setTotalSize(int n);
  void setBarSize(int n);
  void setBarPosition(int n);
  int getBarPosition();
  void setArrowIncrement(int n);
  void setPageIncrement(int n);
  // Total and bar below 1 count as 1; the bar is also the page increment.
  void setScrollbar(int total, int bar, int position);

  void ValueChangeCB(Widget w, XtPointer callData);
  static void value_change_cb(Widget w, XtPointer clientData, XtPointer callData);

 private:
  XtCallbackProc callback;
  void *userData;
};

class MotifScale : public MotifComponent {
 public:
  MotifScale(MotifComponent *parent, const char *name, char orientation, char showValue, char readOnly);

  void setChangeCallback(XtCallbackProc fn, void *data);
  int getPosition();
  // Clamped to the scale's minimum and maximum.
  void setPosition(int v);

  void ValueChangeCB(Widget w, XtPointer callData);
  static void value_change_cb(Widget w, XtPointer clientData, XtPointer callData);

 private:
  XtCallbackProc callback;
  void *userData;
};
