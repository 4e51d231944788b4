// The owner-drawn list: a run of cells of equal height under a header
// strip, with a vertical and a horizontal scroll bar. The list keeps one
// user data pointer and a highlight flag per cell; user functions draw the
// cells and the header and hear of clicks, drags and popup-menu choices.
// The list scrolls, hit-tests, tracks a press through drags with automatic
// scrolling, and owns the popup menu.
//
// Click codes: 1 the button went down on the cell (or a drag that began
// outside every cell reached it); 2 a drag passed over the cell; 3 the
// button went up on the cell and it differs from the tracked cell.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/DrawingA.h>

#include "motifapplication.h"
#include "motifdrawingarea.h"
#include "motiflineform.h"
#include "motifutil.h"

class MotifPopupMenu;
class MotifScrollbar;

typedef void (*MotifCellDrawFunction)(void *userData, void *cellData, Range *r, int index);
typedef void (*MotifCellClickFunction)(void *userData, void *cellData, int index, int code);
typedef int (*MotifCellWidthFunction)(void *userData, void *cellData);
typedef int (*MotifCellPopupFunction)(void *userData, void *cellData, int index, int item);

// One cell: its data, a draw function kept with it (cells are drawn with the
// list's draw function), its highlight flag and its width (-1 until the
// width function reports one).
struct MotifCellListEntry {
  void *data;
  MotifCellDrawFunction drawFunction;
  char highlight;
  int width;
};

class MotifCellList : public MotifLineForm {
 public:
  // A width or height of 0 or less gives a cell area of 300 x 260 pixels.
  MotifCellList(MotifComponent *parent, const char *name, MotifApplication *app, int width, int height);
  // Cancels a pending auto-scroll, deletes the drawing context and every
  // cell, then the form with its children.
  ~MotifCellList() override;

  // Inserts before position (the count appends); a position outside
  // 0..count is ignored. Owners call Refresh to show the change.
  void addCellEntry(void *data, MotifCellDrawFunction drawFunction, int position);
  void removeCellEntry(int i);
  void removeAllCellEntries();
  // Replaces the data without redrawing.
  void changeData(int i, void *data);
  int getNumberOfCells() const { return cellCount; }
  // A batch of additions and removals leaves the scroll bars alone until
  // endAdding settles them and the widths.
  void startAdding();
  void endAdding();

  // Each function is kept with its user data; NULL removes it.
  void setDrawFunction(MotifCellDrawFunction fn, void *data);
  void setColumnDrawFunction(MotifCellDrawFunction fn, void *data);
  void setClickFunction(MotifCellClickFunction fn, void *data);
  void setColumnClickFunction(MotifCellClickFunction fn, void *data);
  void setGetCellWidthFunction(MotifCellWidthFunction fn, void *data);
  // button (an X button number) is taken when above 0; function and data
  // only when enable is 1 and function is given.
  void enablePopupMenu(char enable, int button, MotifCellPopupFunction fn, void *data);
  // Non-zero: holding button 1 above or below the cells scrolls them.
  void setDoMotionScroll(int on);

  void Refresh();
  void RefreshColumn();
  // Redraws cell i when it is shown.
  void refreshCell(int i);
  // The default cell width; rescans the cells' widths.
  void setCellWidth(int width);
  // The rectangle of a shown cell in the cell area; empty otherwise.
  void getRangeForCellIndex(int i, Range *r);
  int getColumnHeight();
  MotifPopupMenu *getPopupMenu() { return popupMenu; }

  void setHighlight(int i, char on);
  char getHighlight(int i);
  // 1 when any flag was set.
  int clearAllHighlight();
  // The index of the first (next after `after`) flagged cell and its data;
  // -1 and NULL when none or `after` is outside the cells.
  int getFirstHighlight(void **data);
  int getNextHighlight(int after, void **data);

  // The event being handled by the list's own callbacks; each answers 0
  // outside them.
  int getClickedPosition(int *x, int *y);
  int getColumnClickedPosition(int *x, int *y);
  int getClickedMouseButton(int *button);
  int getShiftIsPressed();
  int getClickedEvent(XEvent **event);

  // The index of the shown cell at (x, y) of the cell area, or -1.
  int getCellforCoordinates(int x, int y);

  int getCellHeight() const { return cellHeight; }
  int getTopIndex() const { return topIndex; }
  int getWholeRows() const { return wholeRows; }
  int getPartRow() const { return partRow; }
  int getCapacity() const { return cellCapacity; }
  int getScrollWidth() const { return scrollWidth; }
  int getHorizontalOffset() const { return horizontalOffset; }
  MotifDrawingArea *getCellArea() { return cellArea; }
  MotifDrawingArea *getHeaderArea() { return headerArea; }
  MotifScrollbar *getVerticalScrollbar() { return verticalScrollbar; }
  MotifScrollbar *getHorizontalScrollbar() { return horizontalScrollbar; }

  // The auto-scroll period in milliseconds.
  static constexpr unsigned long AUTO_SCROLL_MILLISECONDS = 100;

 private:
  void measureCellHeight();
  void computeRows();
  void fillContext(MotifDrawingArea *area);
  void fillRectangle(MotifDrawingArea *area, int colour, int x, int y, int w, int h);
  void drawCells(const Range &exposed);
  void drawRow(int row, const Range &exposed);
  void drawHeader();
  void refreshCellsAndHeader();
  void adjustVerticalScrollbar();
  void adjustHorizontalScrollbar();
  // Reports the cells from the tracked one toward c (code 1 when nothing is
  // tracked, else code 2 for each) and tracks c; 0 when a click function
  // deleted the list.
  int reportDrag(int c);
  // Calls the click function for cell i; 0 when the call deleted the list.
  int reportCell(int i, int code);
  // A dispatch of the list's own events that calls user functions: enter
  // hands the destructor a flag in the caller's frame and returns the one
  // of an enclosing dispatch; leave returns 0 when the list is gone (it is
  // static: no member may be called on a deleted list).
  char *enterDispatch(char *deleted);
  static int leaveDispatch(MotifCellList *list, char deleted, char *outer);
  void startTimer();
  void cancelTimer();
  // One row up (the new top) or down (the newly shown bottom cell): the
  // cell reached, or -1 when the list cannot scroll that way.
  int scrollUp();
  int scrollDown();

  void cellExpose(XmDrawingAreaCallbackStruct *callData);
  void cellResize();
  void cellInput(XmDrawingAreaCallbackStruct *callData);
  void buttonPress(XEvent *event);
  void buttonRelease(XEvent *event);
  void motion(XEvent *event);
  void timerTick();
  // One auto-scroll step: 1 when the timer is to run again.
  int tick();
  void headerInput(XmDrawingAreaCallbackStruct *callData);
  void popupChosen(int item);

  static void cellExpose_CB(Widget w, void *data, void *callData);
  static void cellResize_CB(Widget w, void *data, void *callData);
  static void cellInput_CB(Widget w, void *data, void *callData);
  static void headerExpose_CB(Widget w, void *data, void *callData);
  static void headerResize_CB(Widget w, void *data, void *callData);
  static void headerInput_CB(Widget w, void *data, void *callData);
  static void vertical_CB(Widget w, XtPointer clientData, XtPointer callData);
  static void horizontal_CB(Widget w, XtPointer clientData, XtPointer callData);
  static void popup_CB(Widget w, XtPointer clientData, XtPointer callData);
  static void timer_CB(XtPointer clientData, XtIntervalId *id);

  int cellCount;
  int topIndex;
  int wholeRows;
  int partRow;
  int cellHeight;
  MotifDrawingContext *context;
  MotifDrawingArea *cellArea;
  MotifDrawingArea *headerArea;
  MotifScrollbar *verticalScrollbar;
  MotifScrollbar *horizontalScrollbar;
  MotifLineForm *innerForm;
  MotifPopupMenu *popupMenu;
  MotifApplication *application;
  XtIntervalId timerId;
  XFontStruct *font;
  XFontSet fontSet;
  char adding;
  char widthsKnown;
  XEvent *currentEvent;
  int scrollWidth;
  int horizontalOffset;
  int trackedCell;
  int autoScrollWanted;
  int timerPending;
  int autoScrollEnabled;
  int defaultCellWidth;
  char popupEnabled;
  int popupButton;
  MotifCellListEntry **cells;
  int cellCapacity;
  MotifCellDrawFunction cellDraw;
  void *cellDrawData;
  MotifCellDrawFunction headerDraw;
  void *headerDrawData;
  MotifCellClickFunction cellClick;
  void *cellClickData;
  MotifCellClickFunction headerClick;
  void *headerClickData;
  MotifCellWidthFunction cellWidth;
  void *cellWidthData;
  MotifCellPopupFunction popupFunction;
  void *popupData;
  // Set while events are dispatched: the destructor sets the flag it
  // points to.
  char *deletedFlag;
};
