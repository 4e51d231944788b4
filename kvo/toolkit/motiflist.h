// Two small wrappers that line forms lay out: a scrolled single-selection
// list and a row-column of packed columns.
#pragma once

#include <X11/Intrinsic.h>

#include "motifcomponent.h"

class MotifList : public MotifComponent {
 public:
  // A scrolled list of five visible lines; the component's widget is the
  // scrolled window around the list.
  MotifList(MotifComponent *parent, const char *name);

  // Called on a selection with the list widget, data and a pointer to the
  // selected position counted from 0; a deselection calls nothing.
  void setCallback(XtCallbackProc fn, void *data);
  Widget getListWidget() { return list; }

  // Positions count from 0. A position outside the items changes nothing
  // for changeItem and deleteItem.
  void addItem(const char *text);
  void addItem(int i, const char *text);
  void changeItem(int i, const char *text);
  void deleteItem(int i);
  void deleteAll();
  // The first selected position, -1 when nothing is selected.
  int getSelected();
  void setVisibleLines(int n);

 private:
  static void selectionCB(Widget w, XtPointer clientData, XtPointer callData);
  void Selection(Widget w, XtPointer callData);
  bool holdsPosition(int i);

  Widget list;
  XtCallbackProc callback;
  void *userData;
};

class MotifRowColumn : public MotifComponent {
 public:
  // Packed columns in a horizontal row.
  MotifRowColumn(MotifComponent *parent, const char *name);
  // columns packed columns laid out vertically; a and columns are kept.
  MotifRowColumn(MotifComponent *parent, const char *name, int a, int columns);

 private:
  [[maybe_unused]] int a;
  [[maybe_unused]] int columns;
};
