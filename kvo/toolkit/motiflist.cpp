// The scrolled list and the row-column.
#include "motiflist.h"

#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

#include "motiflineform.h"

// ---- MotifList -----------------------------------------------------------------------

MotifList::MotifList(MotifComponent *parent, const char *name)
    : MotifComponent(name), list(nullptr), callback(nullptr), userData(nullptr) {
  // XmCreateScrolledList makes the scrolled window and the list together, so everything that
  // shapes either is set up front; n counts the filled places and may not pass the five of args.
  Arg args[5];
  Cardinal n = 0;
  XtSetArg(args[n], XmNvisibleItemCount, 5);
  n++;
  XtSetArg(args[n], XmNscrollBarDisplayPolicy, XmSTATIC);
  n++;
  XtSetArg(args[n], XmNlistSizePolicy, XmRESIZE_IF_POSSIBLE);
  n++;
  XtSetArg(args[n], XmNautomaticSelection, True);
  n++;
  XtSetArg(args[n], XmNselectionPolicy, XmSINGLE_SELECT);
  n++;
  list = XmCreateScrolledList(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n);
  XtManageChild(list);
  // The create call returns the inner list, whose parent is the scrolled window. That window
  // becomes the component's widget, so a layout moves the list and its scroll bar as one; the list
  // itself stays reachable through the list field.
  setWidget(XtParent(list));
  manage();
  XtAddCallback(list, XmNsingleSelectionCallback, selectionCB, this);
}

void MotifList::setCallback(XtCallbackProc fn, void *data) {
  callback = fn;
  userData = data;
}

void MotifList::selectionCB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifList *>(clientData)->Selection(w, callData);
}

void MotifList::Selection(Widget w, XtPointer callData) {
  if (callback == nullptr || callData == nullptr) return;
  // Motif reports the third item as 3, and the callback receives 2. It gets the address of a local
  // variable, so it must copy the number if it needs it after returning.
  int position = static_cast<XmListCallbackStruct *>(callData)->item_position - 1;
  callback(w, userData, &position);
}

// Asks the widget for its count at each call, so there is no second counter to keep in step. With
// five items, 0 to 4 pass while -1 and 5 do not.
bool MotifList::holdsPosition(int i) {
  int count = 0;
  XtVaGetValues(list, XmNitemCount, &count, nullptr);
  return i >= 0 && i < count;
}

void MotifList::addItem(const char *text) { addItem(-1, text); }

void MotifList::addItem(int i, const char *text) {
  if (text == nullptr) return;
  // The list takes its own copy of the compound string, which is why it is freed right after the
  // insertion. Index 0 becomes position 1, the top of the list.
  XmString item = XmStringCreateLocalized(const_cast<char *>(text));
  // Motif counts from 1 and takes 0 for the end.
  XmListAddItem(list, item, i < 0 ? 0 : i + 1);
  XmStringFree(item);
}

void MotifList::changeItem(int i, const char *text) {
  if (text == nullptr || !holdsPosition(i)) return;
  XmString item = XmStringCreateLocalized(const_cast<char *>(text));
  XmListReplaceItemsPos(list, &item, 1, i + 1);
  XmStringFree(item);
}

void MotifList::deleteItem(int i) {
  // Motif would take position 0 for the last item.
  if (holdsPosition(i)) XmListDeletePos(list, i + 1);
}

void MotifList::deleteAll() { XmListDeleteAllItems(list); }

int MotifList::getSelected() {
  int *positions = nullptr;
  int count = 0;
  // A False answer comes without an array, so the early return has nothing to free; otherwise the
  // array belongs to the caller and goes back through XtFree.
  if (!XmListGetSelectedPos(list, &positions, &count)) return -1;
  int selected = count > 0 ? positions[0] - 1 : -1;
  XtFree(reinterpret_cast<char *>(positions));
  return selected;
}

void MotifList::setVisibleLines(int n) { XtVaSetValues(list, XmNvisibleItemCount, n, nullptr); }

// ---- MotifRowColumn ----------------------------------------------------------------------

MotifRowColumn::MotifRowColumn(MotifComponent *parent, const char *name)
    : MotifComponent(name), a(0), columns(0) {
  Arg args[2];
  Cardinal n = 0;
  XtSetArg(args[n], XmNpacking, XmPACK_COLUMN);
  n++;
  XtSetArg(args[n], XmNorientation, XmHORIZONTAL);
  n++;
  setWidget(XmCreateRowColumn(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n));
  manage();
}

MotifRowColumn::MotifRowColumn(MotifComponent *parent, const char *name, int first, int columnCount)
    : MotifComponent(name), a(first), columns(columnCount) {
  Arg args[3];
  Cardinal n = 0;
  XtSetArg(args[n], XmNpacking, XmPACK_COLUMN);
  n++;
  // In vertical orientation this counts columns, filled from top to bottom: six children with a
  // columnCount of 2 stand as two columns of three.
  XtSetArg(args[n], XmNnumColumns, columnCount);
  n++;
  XtSetArg(args[n], XmNorientation, XmVERTICAL);
  n++;
  setWidget(XmCreateRowColumn(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n));
  manage();
}
