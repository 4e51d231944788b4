// The cell list.
#include "motifcelllist.h"

#include <Xm/Label.h>
#include <Xm/ScrollBar.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "motifmemory.h"
#include "motifmenu.h"
#include "motifscroll.h"

namespace {

// The cell area's size when the constructor is given none.
constexpr int DEFAULT_AREA_WIDTH = 300;
// The area is built innerForm-wide with this height only when the constructor's height is 0 or
// below; width and height fall back separately, so a caller can give just one of them.
constexpr int DEFAULT_AREA_HEIGHT = 260;
// The header's width.
constexpr int HEADER_WIDTH = 200;
// The cell height in per cent of the font height.
constexpr int CELL_HEIGHT_PERCENT = 130;
// The default cell width before setCellWidth.
constexpr int START_CELL_WIDTH = 50;
// Application colours: the background and the white of empty cells.
constexpr int COLOUR_BACKGROUND = 0;
// The resting foreground of an area's GC: fillRectangle sets it again after every fill, so later
// drawing with the same GC does not inherit the fill colour.
constexpr int COLOUR_FOREGROUND = 1;
constexpr int COLOUR_WHITE = 3;
// The lowest pixel lines of a cell that an undrawn cell leaves alone.
constexpr int CELL_GAP_LINES = 2;
// The horizontal bar's page step, in average character widths.
constexpr int PAGE_CHARACTERS = 10;

// A widget name: the list's name and a suffix, in a block of MemAlloc (NULL
// when memory runs out).
char *suffixedName(const char *name, const char *suffix) {
  const char *base = MotifWidgetName(name);
  // The extra byte is for the terminating zero; snprintf gets the same size, so the joined name
  // fits exactly.
  size_t size = strlen(base) + strlen(suffix) + 1;
  auto *out = static_cast<char *>(MemAlloc(unsigned(size), 1, "char", "MotifCellList", "widget name"));
  if (out != nullptr) snprintf(out, size, "%s%s", base, suffix);
  return out;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------

MotifCellList::MotifCellList(MotifComponent *parent, const char *name, MotifApplication *app, int width, int height)
    : MotifLineForm(parent, name, 'C', 0),
      cellCount(0),
      topIndex(0),
      wholeRows(0),
      partRow(0),
      cellHeight(1),
      context(nullptr),
      cellArea(nullptr),
      headerArea(nullptr),
      verticalScrollbar(nullptr),
      horizontalScrollbar(nullptr),
      innerForm(nullptr),
      popupMenu(nullptr),
      application(app),
      timerId(0),
      font(nullptr),
      fontSet(nullptr),
      adding(0),
      // An empty list knows the width of every cell it has.
      widthsKnown(1),
      currentEvent(nullptr),
      scrollWidth(0),
      horizontalOffset(0),
      trackedCell(-1),
      autoScrollWanted(0),
      timerPending(0),
      autoScrollEnabled(0),
      defaultCellWidth(START_CELL_WIDTH),
      popupEnabled(0),
      popupButton(-1),
      cells(nullptr),
      cellCapacity(0),
      cellDraw(nullptr),
      cellDrawData(nullptr),
      headerDraw(nullptr),
      headerDrawData(nullptr),
      cellClick(nullptr),
      cellClickData(nullptr),
      headerClick(nullptr),
      headerClickData(nullptr),
      cellWidth(nullptr),
      cellWidthData(nullptr),
      popupFunction(nullptr),
      popupData(nullptr),
      deletedFlag(nullptr) {
  // The context lives in a MemAlloc block and is constructed in place, so the destructor has to
  // run its destructor by hand and then MemFree it; a plain delete would not match. When memory
  // runs out it stays NULL and fillContext does nothing.
  void *block = MemAlloc(unsigned(sizeof(MotifDrawingContext)), 1, "MotifDrawingContext", "MotifCellList", "context");
  if (block != nullptr) context = new (block) MotifDrawingContext(app);
  // This must come before the areas are made: the header is one cell high, the cell area's minimum
  // is two cells, and computeRows divides by this height.
  measureCellHeight();
  app->printInfoNumber("Cell Height", cellHeight);

  char *headerName = suffixedName(name, ".LabelDA");
  char *innerName = suffixedName(name, ".InternalForm");
  char *areaName = suffixedName(name, ".GraphicDA");
  char *verticalName = suffixedName(name, ".VerticalScrollbar");
  char *bottomName = suffixedName(name, ".BottomScrollbar");

  // The layout is two nested forms: this form stacks the header, the inner form and the horizontal
  // bar in a column, and the inner form puts the cell area and the vertical bar side by side in a
  // row.
  headerArea = new MotifDrawingArea(this, headerName, app, HEADER_WIDTH, cellHeight);
  *this += headerArea;
  innerForm = new MotifLineForm(this, innerName, 'R', 0);
  *this += innerForm;
  if (innerForm != nullptr) {
    cellArea = new MotifDrawingArea(innerForm, areaName, app, width > 0 ? width : DEFAULT_AREA_WIDTH,
                                    height > 0 ? height : DEFAULT_AREA_HEIGHT);
    *innerForm += cellArea;
    verticalScrollbar = new MotifScrollbar(innerForm, verticalName, 'C');
    *innerForm += verticalScrollbar;
    innerForm->Arrange('R', 0);
  }
  horizontalScrollbar = new MotifScrollbar(this, bottomName, 'R');
  *this += horizontalScrollbar;
  Arrange('C', 1);

  MemFree(headerName, "widget name");
  MemFree(innerName, "widget name");
  MemFree(areaName, "widget name");
  MemFree(verticalName, "widget name");
  MemFree(bottomName, "widget name");

  if (headerArea != nullptr) {
    headerArea->setExposeCallback(headerExpose_CB, this);
    headerArea->setResizeCallback(headerResize_CB, this);
    headerArea->setInputCallback(headerInput_CB, this);
  }
  if (cellArea != nullptr) {
    // Room for at least two cells is kept, so that a small window does not shrink the list to
    // nothing.
    cellArea->setMinimumHeight(2 * cellHeight);
    cellArea->setExposeCallback(cellExpose_CB, this);
    cellArea->setResizeCallback(cellResize_CB, this);
    cellArea->setInputCallback(cellInput_CB, this);
    // The area deletes the menu with itself.
    popupMenu = new MotifPopupMenu(cellArea, "popupmenu", popup_CB, this);
    *cellArea += popupMenu;
  }
  if (verticalScrollbar != nullptr) verticalScrollbar->setChangeCallback(vertical_CB, this);
  if (horizontalScrollbar != nullptr) {
    horizontalScrollbar->setChangeCallback(horizontal_CB, this);
    // Horizontal scrolling counts in pixels, while the vertical bar counts in cells. Hence only
    // this bar gets steps derived from the font: one average character for an arrow, ten for a
    // page.
    horizontalScrollbar->setArrowIncrement(app->getAverageCharWidth());
    horizontalScrollbar->setPageIncrement(PAGE_CHARACTERS * app->getAverageCharWidth());
  }
  // The row counts come first, because the vertical bar takes its slider size from wholeRows.
  computeRows();
  adjustVerticalScrollbar();
  adjustHorizontalScrollbar();
  manage();
}

// Frees what the list allocated itself: the context, the entries and their array. The user data
// that the entries point to belongs to the caller and is left alone.
MotifCellList::~MotifCellList() {
  // A pending tick would run on this object after it is gone; a dispatch
  // under way (a user function deleting the list) must stop touching it.
  cancelTimer();
  // deletedFlag points to a local variable of the dispatch that is running, not to a member, so
  // this mark can still be read after the object is gone. See enterDispatch and leaveDispatch.
  if (deletedFlag != nullptr) *deletedFlag = 1;
  if (context != nullptr) {
    context->~MotifDrawingContext();
    MemFree(context, "context");
    context = nullptr;
  }
  for (int i = cellCount - 1; i >= 0; i--) MemFree(cells[i], "cell");
  MemFree(cells, "cells");
  cells = nullptr;
  cellCount = 0;
  cellCapacity = 0;
}

// Finds the font and derives the cell height from it in whole pixels, rounded down: a font height
// of 15 gives 15 * 130 / 100 = 19. The result is at least 1, which computeRows and
// getCellforCoordinates rely on as a divisor.
void MotifCellList::measureCellHeight() {
  // The label is only a font probe: never managed, it stays with the form.
  Widget probe = XmCreateLabel(widget, const_cast<char *>("dummylabel"), nullptr, 0);
  // Starts at 0 so that a probe that reports no height ends in the one-pixel fallback below.
  short fontHeight = 0;
  font = GetDefaultFont(probe, nullptr, &fontHeight, nullptr, nullptr, nullptr, nullptr, &fontSet);
  // A render table without a core font gives no height: one pixel, so that
  // the rows can still be counted.
  cellHeight = fontHeight * CELL_HEIGHT_PERCENT / 100;
  if (cellHeight < 1) cellHeight = 1;
}

// Splits the area height into full rows and at most one cut-off row. With 260 pixels and cells of
// 19, 13 rows take 247 pixels and the remaining 13 pixels make partRow 1. Drawing and hit tests
// use the sum of both; the scroll bar uses only the whole rows.
void MotifCellList::computeRows() {
  int height = cellArea != nullptr ? cellArea->getHeight() : 0;
  wholeRows = height / cellHeight;
  partRow = height % cellHeight > 0 ? 1 : 0;
}

// ---- Content ------------------------------------------------------------------------

void MotifCellList::addCellEntry(void *data, MotifCellDrawFunction drawFunction, int position) {
  // A position equal to cellCount appends; anything outside 0 to cellCount is dropped without a
  // report to the caller.
  if (position < 0 || position > cellCount) return;
  // 1. The entry.
  auto *entry = static_cast<MotifCellListEntry *>(
      MemAlloc(unsigned(sizeof(MotifCellListEntry)), 1, "MotifCellListEntry", "MotifCellList::addCellEntry", "cell"));
  if (entry == nullptr) return;
  entry->data = data;
  entry->drawFunction = drawFunction;
  entry->highlight = 0;
  // -1 marks a width that was never asked for. It stays when no width function is set, and
  // setCellWidth then falls back to the default width for the whole list.
  entry->width = -1;
  // 2. Into the array; a full one grows to (capacity + 1) x 2, so that one
  // slot always stays free.
  if (cellCount + 1 < cellCapacity) {
    // The entries from position on move up by one to open the gap. Source and target overlap,
    // which is why this is memmove; the growing branch copies into a new block and can use memcpy.
    memmove(cells + position + 1, cells + position, size_t(cellCount - position) * sizeof *cells);
    cells[position] = entry;
  } else {
    // The capacities run 0, 2, 6, 14: the first cell makes room for 2, the second finds 1 + 1 not
    // below 2 and makes room for 6, and the sixth makes room for 14.
    int larger = (cellCapacity + 1) * 2;
    auto **grown = static_cast<MotifCellListEntry **>(MemAlloc(
        unsigned(sizeof(MotifCellListEntry *)), larger, "MotifCellListEntry *", "MotifCellList::addCellEntry", "cells"));
    // The old array is still untouched here, so giving up loses only the new entry and leaves the
    // list as it was.
    if (grown == nullptr) {
      MemFree(entry, "cell");
      return;
    }
    // The two copies leave slot position free between them. For the first cell there is no old
    // array to copy from.
    if (cells != nullptr) {
      memcpy(grown, cells, size_t(position) * sizeof *cells);
      memcpy(grown + position + 1, cells + position, size_t(cellCount - position) * sizeof *cells);
    }
    grown[position] = entry;
    MemFree(cells, "cells");
    cells = grown;
    cellCapacity = larger;
  }
  cellCount++;
  // The tracked cell (a drag or an open popup menu) keeps its cell.
  if (trackedCell >= position) trackedCell++;
  // 3. The cell's width.
  if (cellWidth != nullptr) {
    // The user's width function is asked once, when the cell is added; the answer is kept in the
    // entry, and later recounts read it from there.
    entry->width = cellWidth(cellWidthData, data);
    if (entry->width < 1) {
      // One cell without a usable width makes the maximum meaningless, so the whole list scrolls
      // over the default width. While widthsKnown is 0, wider cells added later do not change
      // scrollWidth; setCellWidth decides anew.
      widthsKnown = 0;
      if (scrollWidth != defaultCellWidth) {
        scrollWidth = defaultCellWidth;
        adjustHorizontalScrollbar();
      }
    } else if (widthsKnown && entry->width > scrollWidth) {
      scrollWidth = entry->width;
      // Between startAdding and endAdding the bars are left as they are, so a long run of
      // additions does not adjust them for each cell.
      if (!adding) adjustHorizontalScrollbar();
    }
  }
  // 4. The bar; owners redraw.
  if (!adding) adjustVerticalScrollbar();
}

// Frees the entry and closes the gap, then repairs the tracked cell, the top row, the bars and the
// scroll width. It draws nothing for the removed row itself; the caller refreshes.
void MotifCellList::removeCellEntry(int i) {
  if (i < 0 || i >= cellCount) return;
  MemFree(cells[i], "cell");
  memmove(cells + i, cells + i + 1, size_t(cellCount - i - 1) * sizeof *cells);
  cellCount--;
  cells[cellCount] = nullptr;
  // The tracked cell keeps its cell, or is none once that cell is gone.
  if (trackedCell == i)
    trackedCell = -1;
  else if (trackedCell > i)
    trackedCell--;
  // Keeps a scrolled list from ending in empty rows. With 4 whole rows and topIndex 6, going from
  // 10 cells to 9 gives 9 <= 10, so topIndex becomes 5 and cells 5 to 8 fill the rows. A list
  // shorter than the rows starts at 0.
  if (topIndex > 0 && cellCount <= topIndex + wholeRows)
    topIndex = cellCount < wholeRows ? 0 : cellCount - wholeRows;
  if (adding) return;
  adjustVerticalScrollbar();
  // The removed cell may have been the widest, and only a new pass over all entries can tell. If
  // widths are not known, the default width is in use already and nothing changes.
  if (widthsKnown) setCellWidth(defaultCellWidth);
}

// Empties the list but keeps the array and its capacity for the next cells.
void MotifCellList::removeAllCellEntries() {
  for (int i = cellCount - 1; i >= 0; i--) {
    MemFree(cells[i], "cell");
    cells[i] = nullptr;
  }
  cellCount = 0;
  topIndex = 0;
  trackedCell = -1;
  if (adding) return;
  adjustVerticalScrollbar();
  if (widthsKnown) {
    // With widths known, an empty list restarts its maximum at 1, so that the next cell added can
    // raise it. The value is not 0, because adjustHorizontalScrollbar returns early on 0 without
    // resetting a scrolled offset.
    scrollWidth = 1;
    adjustHorizontalScrollbar();
  }
}

// Replaces only the pointer. The stored width and the highlight flag stay, and nothing is redrawn.
void MotifCellList::changeData(int i, void *data) {
  if (i >= 0 && i < cellCount) cells[i]->data = data;
}

// Opens a batch in which adding and removing skip most bar updates. It is a plain flag and not a
// counter, so batches do not nest: the first endAdding closes them.
void MotifCellList::startAdding() { adding = 1; }

// Makes up for the updates skipped in the batch: the vertical bar gets the final count, and one
// pass over the entries settles the scroll width. The flag is cleared first, so normal updates
// resume from here.
void MotifCellList::endAdding() {
  adding = 0;
  adjustVerticalScrollbar();
  setCellWidth(defaultCellWidth);
}

// Sets the fallback width and decides again between it and the widest cell. With stored widths 80,
// 120 and 60 the list scrolls over 120; with 80, -1 and 60 it scrolls over the fallback given
// here.
void MotifCellList::setCellWidth(int width) {
  defaultCellWidth = width;
  int largest = 0;
  for (int i = 0; i < cellCount; i++) {
    if (cells[i]->width == -1) {
      // Not every width is known: the largest so far does not count.
      largest = 0;
      break;
    }
    if (cells[i]->width > largest) largest = cells[i]->width;
  }
  if (largest >= 1) {
    widthsKnown = 1;
    scrollWidth = largest;
  } else {
    widthsKnown = 0;
    scrollWidth = defaultCellWidth;
  }
  adjustHorizontalScrollbar();
}

// ---- User functions ---------------------------------------------------------------

void MotifCellList::setDrawFunction(MotifCellDrawFunction fn, void *data) {
  cellDraw = fn;
  cellDrawData = data;
}

void MotifCellList::setColumnDrawFunction(MotifCellDrawFunction fn, void *data) {
  headerDraw = fn;
  headerDrawData = data;
}

void MotifCellList::setClickFunction(MotifCellClickFunction fn, void *data) {
  cellClick = fn;
  cellClickData = data;
}

void MotifCellList::setColumnClickFunction(MotifCellClickFunction fn, void *data) {
  headerClick = fn;
  headerClickData = data;
}

void MotifCellList::setGetCellWidthFunction(MotifCellWidthFunction fn, void *data) {
  cellWidth = fn;
  cellWidthData = data;
}

void MotifCellList::enablePopupMenu(char enable, int button, MotifCellPopupFunction fn, void *data) {
  // Only the value 1 enables the menu, as buttonPress and popupChosen compare with exactly that. A
  // button of 0 or below keeps the earlier button, and a NULL function keeps the earlier function
  // with its data.
  popupEnabled = enable;
  if (button > 0) popupButton = button;
  if (enable == 1 && fn != nullptr) {
    popupFunction = fn;
    popupData = data;
  }
}

void MotifCellList::setDoMotionScroll(int on) { autoScrollEnabled = on; }

// ---- Drawing ------------------------------------------------------------------------

void MotifCellList::fillContext(MotifDrawingArea *area) {
  if (context == nullptr) return;
  context->application = application;
  context->font = font;
  context->fontSet = fontSet;
  context->display = application->display;
  context->drawable = area->getWindow();
  context->gc = area->getGC();
}

void MotifCellList::fillRectangle(MotifDrawingArea *area, int colour, int x, int y, int w, int h) {
  // Only the part inside the area: X coordinates are 16 bits wide, and a row
  // scrolled far to the right begins tens of thousands of pixels to the left.
  long left = x > 0 ? x : 0, top = y > 0 ? y : 0;
  // The sums are formed in long before clipping. For x = -40000 and w = 40250 in an area 300 wide,
  // left is 0 and right is 250, so only 250 pixels are filled.
  long right = long(x) + w < area->getWidth() ? long(x) + w : area->getWidth();
  long bottom = long(y) + h < area->getHeight() ? long(y) + h : area->getHeight();
  x = int(left);
  y = int(top);
  w = int(right - left);
  h = int(bottom - top);
  if (w < 1 || h < 1 || area->getGC() == nullptr) return;
  Display *display = application->display;
  XSetForeground(display, area->getGC(), application->getPixelForIndex(colour));
  XFillRectangle(display, area->getWindow(), area->getGC(), x, y, unsigned(w), unsigned(h));
  XSetForeground(display, area->getGC(), application->getPixelForIndex(COLOUR_FOREGROUND));
}

// Draws one shown row, counted from the top of the area and not of the list. The caller must have
// filled the context and made sure that topIndex + row is an existing cell.
void MotifCellList::drawRow(int row, const Range &exposed) {
  int index = topIndex + row;
  Range r;
  // The range starts left of the area by the scrolled distance and still ends at its right edge.
  // With offset 80 and an area of 300 it runs from -80 for 380 pixels, so a draw function can
  // place its content from r.x without knowing the offset.
  r.setXYWH(-horizontalOffset, row * cellHeight, cellArea->getWidth() + horizontalOffset, cellHeight);
  if (!r.hasIntersection(exposed)) return;
  if (cellDraw != nullptr) {
    cellDraw(cellDrawData, cells[index]->data, &r, index);
  } else {
    // Without a draw function the row becomes a white bar, short of the full height by the gap
    // lines, so that neighbouring cells stay apart.
    fillRectangle(cellArea, COLOUR_WHITE, r.x, r.y, r.width, r.height - CELL_GAP_LINES);
  }
}

void MotifCellList::drawCells(const Range &exposed) {
  // 1. Nothing before the area has a window.
  if (cellArea == nullptr || cellArea->getWindow() == 0) return;
  fillContext(cellArea);
  // 2. The shown rows.
  for (int row = 0; row < wholeRows + partRow && topIndex + row < cellCount; row++) drawRow(row, exposed);
  // 3. The space under the last cell.
  int below = (cellCount - topIndex) * cellHeight;
  // The background is painted only where the exposed part reaches below the last cell. With 3
  // cells shown at height 19, the free space begins at y = 57.
  if (below <= exposed.y2) {
    Range space(0, below, cellArea->getWidth() - 1, cellArea->getHeight() - 1);
    if (below < cellArea->getHeight() && space.hasIntersection(exposed))
      fillRectangle(cellArea, COLOUR_BACKGROUND, space.x, space.y, space.width, space.height);
  }
}

void MotifCellList::Refresh() {
  if (cellArea == nullptr) return;
  Range all;
  all.setXYWH(0, 0, cellArea->getWidth(), cellArea->getHeight());
  drawCells(all);
}

// Redraws one cell in full, for instance after its highlight changed. A cell that is scrolled out
// of view is skipped; it is drawn with its current state once it comes into view.
void MotifCellList::refreshCell(int i) {
  if (cellArea == nullptr || cellArea->getWindow() == 0) return;
  if (i < topIndex || i >= cellCount || i - topIndex >= wholeRows + partRow) return;
  fillContext(cellArea);
  Range all;
  all.setXYWH(0, 0, cellArea->getWidth(), cellArea->getHeight());
  drawRow(i - topIndex, all);
}

void MotifCellList::drawHeader() {
  // A header without a draw function is left unpainted, as no default face exists for it.
  if (headerArea == nullptr || headerArea->getWindow() == 0 || headerDraw == nullptr) return;
  fillContext(headerArea);
  Range r;
  // The same shift as in drawRow, so that columns in the header stay above those in the cells
  // while scrolling sideways.
  r.setXYWH(-horizontalOffset, 0, headerArea->getWidth() + horizontalOffset, headerArea->getHeight());
  headerDraw(headerDrawData, nullptr, &r, 0);
}

void MotifCellList::RefreshColumn() { drawHeader(); }

void MotifCellList::refreshCellsAndHeader() {
  Refresh();
  drawHeader();
}

int MotifCellList::getColumnHeight() { return headerArea != nullptr ? headerArea->getHeight() : 0; }

// Gives the place of a shown cell, or an empty range for one out of view. X runs over the whole
// scroll width from 0 and is not shifted by horizontalOffset, which matches the x of
// getClickedPosition; y counts from the top of the area.
void MotifCellList::getRangeForCellIndex(int i, Range *r) {
  if (r == nullptr) return;
  if (i >= topIndex && i < cellCount && i - topIndex < wholeRows + partRow)
    r->setXYWH(0, (i - topIndex) * cellHeight, scrollWidth, cellHeight);
  else
    r->setEmpty();
}

// ---- Scroll bars --------------------------------------------------------------------

void MotifCellList::adjustVerticalScrollbar() {
  if (verticalScrollbar == nullptr) return;
  // Fewer cells than whole rows leave nothing to scroll; a range of 1 with a slider of 1 fills the
  // bar completely.
  if (cellCount < wholeRows)
    verticalScrollbar->setScrollbar(1, 1, 0);
  else
    verticalScrollbar->setScrollbar(cellCount, wholeRows, topIndex);
}

void MotifCellList::adjustHorizontalScrollbar() {
  if (horizontalScrollbar == nullptr || cellArea == nullptr) return;
  int areaWidth = cellArea->getWidth();
  if (scrollWidth == 0) {
    horizontalScrollbar->setScrollbar(1, 1, 0);
    return;
  }
  // Everything fits, so a leftover offset would hide the left part of the cells with no way to
  // scroll back. It is cleared and redrawn before the bar is filled.
  if (scrollWidth < areaWidth) {
    if (horizontalOffset > 0) {
      horizontalOffset = 0;
      refreshCellsAndHeader();
    }
    horizontalScrollbar->setScrollbar(1, 1, 0);
    return;
  }
  // An offset that would show space beyond the right end goes back to the left edge, which also
  // keeps slider position plus slider size within the bar's range.
  if (horizontalOffset + areaWidth > scrollWidth) {
    horizontalOffset = 0;
    refreshCellsAndHeader();
  }
  horizontalScrollbar->setScrollbar(scrollWidth, areaWidth, horizontalOffset);
}

void MotifCellList::vertical_CB(Widget, XtPointer clientData, XtPointer callData) {
  auto *list = static_cast<MotifCellList *>(clientData);
  auto *scroll = static_cast<XmScrollBarCallbackStruct *>(callData);
  if (scroll == nullptr) return;
  // The bar's value is the index of the first shown cell, since its range is counted in cells.
  list->topIndex = scroll->value;
  list->Refresh();
}

void MotifCellList::horizontal_CB(Widget, XtPointer clientData, XtPointer callData) {
  auto *list = static_cast<MotifCellList *>(clientData);
  auto *scroll = static_cast<XmScrollBarCallbackStruct *>(callData);
  // An unchanged value is ignored, which spares a redraw of both areas.
  if (scroll == nullptr || scroll->value == list->horizontalOffset) return;
  list->horizontalOffset = scroll->value;
  list->refreshCellsAndHeader();
}

// ---- Highlight flags ------------------------------------------------------------

void MotifCellList::setHighlight(int i, char on) {
  if (i >= 0 && i < cellCount) cells[i]->highlight = on;
}

char MotifCellList::getHighlight(int i) { return i >= 0 && i < cellCount ? cells[i]->highlight : 0; }

// Returns 1 when at least one flag was set, so a caller can skip the redraw when nothing changed.
int MotifCellList::clearAllHighlight() {
  int any = 0;
  for (int i = 0; i < cellCount; i++) {
    if (cells[i]->highlight) any = 1;
    cells[i]->highlight = 0;
  }
  return any;
}

int MotifCellList::getFirstHighlight(void **data) {
  // Cleared before the search, so a caller never reads an old pointer when -1 comes back.
  if (data != nullptr) *data = nullptr;
  for (int i = 0; i < cellCount; i++)
    if (cells[i]->highlight) {
      if (data != nullptr) *data = cells[i]->data;
      return i;
    }
  return -1;
}

// Continues a walk begun with getFirstHighlight: pass the index returned last until -1 comes back.
// The last cell is a valid start and simply finds nothing.
int MotifCellList::getNextHighlight(int after, void **data) {
  if (after < 0 || after >= cellCount) {
    if (data != nullptr) *data = nullptr;
    return -1;
  }
  if (data != nullptr) *data = nullptr;
  for (int i = after + 1; i < cellCount; i++)
    if (cells[i]->highlight) {
      if (data != nullptr) *data = cells[i]->data;
      return i;
    }
  return -1;
}

// ---- Event queries --------------------------------------------------------------

int MotifCellList::getClickedPosition(int *x, int *y) {
  // The answer exists only while a button press is being handled. A click function called for a
  // drag, a release or a timer step gets 0, and x and y stay untouched.
  if (currentEvent == nullptr || currentEvent->type != ButtonPress) return 0;
  // X is counted from the left edge of the content: a press at 20 with an offset of 80 gives 100.
  // Y stays relative to the area.
  if (x != nullptr) *x = currentEvent->xbutton.x + horizontalOffset;
  if (y != nullptr) *y = currentEvent->xbutton.y;
  return 1;
}

int MotifCellList::getColumnClickedPosition(int *x, int *y) { return getClickedPosition(x, y); }

int MotifCellList::getClickedMouseButton(int *button) {
  if (currentEvent == nullptr || currentEvent->type != ButtonPress) return 0;
  if (button != nullptr) *button = int(currentEvent->xbutton.button);
  return 1;
}

int MotifCellList::getShiftIsPressed() {
  if (currentEvent == nullptr || currentEvent->type != ButtonPress) return 0;
  return (currentEvent->xbutton.state & ShiftMask) != 0 ? 1 : 0;
}

// Unlike the other queries this one accepts whatever event is being handled, exposures included.
// The pointer is good only until the handler returns, as the list does not copy the event.
int MotifCellList::getClickedEvent(XEvent **event) {
  if (currentEvent == nullptr) return 0;
  if (event != nullptr) *event = currentEvent;
  return 1;
}

// ---- Input ----------------------------------------------------------------------------

int MotifCellList::getCellforCoordinates(int x, int y) {
  if (cellArea == nullptr || x < 0 || x >= cellArea->getWidth() || y < 0) return -1;
  int row = y / cellHeight;
  // Rejects a point under the last cell as well as one below the shown rows. With topIndex 5 and
  // cells of 19 pixels, y = 40 is row 2 and thus cell 7, if the list has that many.
  if (row >= wholeRows + partRow || topIndex + row >= cellCount) return -1;
  return topIndex + row;
}

void MotifCellList::cellExpose(XmDrawingAreaCallbackStruct *callData) {
  if (callData == nullptr || callData->event == nullptr) return;
  // Set for the time of the drawing only, so that draw functions can ask for the event through
  // getClickedEvent.
  currentEvent = callData->event;
  const XExposeEvent &expose = callData->event->xexpose;
  Range exposed;
  exposed.setXYWH(expose.x, expose.y, expose.width, expose.height);
  drawCells(exposed);
  currentEvent = nullptr;
}

void MotifCellList::cellResize() {
  // 1. The rows that fit now.
  computeRows();
  bool changed = false;
  // 2. No empty rows under a scrolled list.
  if (topIndex > 0 && topIndex + wholeRows > cellCount) {
    int top = cellCount - wholeRows;
    topIndex = top > 0 ? top : 0;
    changed = true;
  }
  // 3. No empty columns right of a scrolled list.
  int areaWidth = cellArea->getWidth();
  // This runs before adjustHorizontalScrollbar, which would jump to 0 instead. With a scroll width
  // of 500, an offset of 200 and a new area width of 400, the offset becomes 100 and the right end
  // stays in view.
  if (horizontalOffset > 0 && horizontalOffset + areaWidth > scrollWidth) {
    int offset = scrollWidth - areaWidth;
    horizontalOffset = offset > 0 ? offset : 0;
    changed = true;
  }
  // 4.-5.
  if (changed) refreshCellsAndHeader();
  adjustVerticalScrollbar();
  adjustHorizontalScrollbar();
}

void MotifCellList::cellInput(XmDrawingAreaCallbackStruct *callData) {
  if (callData == nullptr || callData->event == nullptr) return;
  XEvent *event = callData->event;
  char deleted = 0;
  char *outer = enterDispatch(&deleted);
  currentEvent = event;
  // Any new input replaces the waiting scroll step; motion starts a fresh timer when the pointer
  // is still outside. Without this, startTimer would overwrite the id of a timer still running,
  // and that one could no longer be cancelled.
  cancelTimer();
  switch (event->type) {
    case ButtonPress:
      buttonPress(event);
      break;
    case ButtonRelease:
      buttonRelease(event);
      break;
    case MotionNotify:
      motion(event);
      break;
    default:
      break;
  }
  // After a user function deleted the list no member may be touched, so the event is cleared only
  // when leaveDispatch reports the list alive.
  if (leaveDispatch(this, deleted, outer)) currentEvent = nullptr;
}

// Hangs the caller's local flag into the list and returns the one of the enclosing dispatch, if
// any. Each call needs its leaveDispatch, which puts the outer flag back.
char *MotifCellList::enterDispatch(char *deleted) {
  char *outer = deletedFlag;
  deletedFlag = deleted;
  return outer;
}

// The deleted mark is passed by value from the caller's frame, and list is not dereferenced when
// it is set. Returns 1 if the list still exists.
int MotifCellList::leaveDispatch(MotifCellList *list, char deleted, char *outer) {
  if (deleted) {
    // An enclosing dispatch must stop as well.
    if (outer != nullptr) *outer = 1;
    return 0;
  }
  list->deletedFlag = outer;
  return 1;
}

// Calls the click function for one cell and returns 0 when that call deleted the list; callers
// must then return at once without touching members. The codes used are 1 for a first cell, 2 for
// a cell passed in a drag and 3 for the cell where a release ends the walk.
int MotifCellList::reportCell(int i, int code) {
  // The flag lives in the dispatch's frame, so it can be read after the call.
  char *deleted = deletedFlag;
  cellClick(cellClickData, cells[i]->data, i, code);
  return deleted == nullptr || *deleted == 0;
}

void MotifCellList::buttonPress(XEvent *event) {
  autoScrollWanted = 0;
  int c = getCellforCoordinates(event->xbutton.x, event->xbutton.y);
  // Stored before any function is called: the popup menu needs it later in popupChosen, and a drag
  // measures its way from here.
  trackedCell = c;
  if (c < 0) return;
  if (popupEnabled == 1 && int(event->xbutton.button) == popupButton) {
    if (popupMenu != nullptr) popupMenu->showMenu(event);
  } else if (cellClick != nullptr) {
    reportCell(c, 1);
  }
}

// Reports what motion events missed. With cell 3 tracked and a release over 6, cells 4 and 5 go
// out with code 2 and cell 6 with code 3. A release on the tracked cell itself reports nothing.
void MotifCellList::buttonRelease(XEvent *event) {
  autoScrollWanted = 0;
  int c = getCellforCoordinates(event->xbutton.x, event->xbutton.y);
  if (c >= 0 && cellClick != nullptr && c != trackedCell) {
    if (trackedCell < 0) {
      if (!reportCell(c, 1)) return;
    } else {
      // A click function may remove cells: the walk ends at the last one.
      int step = c > trackedCell ? 1 : -1;
      int i = trackedCell + step;
      for (; i != c && i < cellCount; i += step)
        if (!reportCell(i, 2)) return;
      if (i == c && c < cellCount && !reportCell(c, 3)) return;
    }
  }
  trackedCell = -1;
}

// Reports every cell between the last reported one and c, c included, so a fast pointer skips
// none: from 3 to 6 it reports 4, 5 and 6, and upward the same in reverse. Returns 0 only when the
// list was deleted on the way.
int MotifCellList::reportDrag(int c) {
  if (c > cellCount - 1) c = cellCount - 1;
  if (c < 0 || c == trackedCell) return 1;
  if (cellClick != nullptr) {
    if (trackedCell < 0) {
      if (!reportCell(c, 1)) return 0;
    } else {
      // A click function may remove cells: the walk ends at the last one.
      int step = c > trackedCell ? 1 : -1;
      for (int i = trackedCell + step; i < cellCount; i += step) {
        if (!reportCell(i, 2)) return 0;
        if (i == c) break;
      }
      if (c >= cellCount) c = cellCount - 1;
    }
  }
  trackedCell = c;
  return 1;
}

// Moves the list by one row and returns the cell that appeared at the top, or -1 when it already
// starts at cell 0.
int MotifCellList::scrollUp() {
  if (topIndex <= 0) return -1;
  topIndex--;
  adjustVerticalScrollbar();
  Refresh();
  return topIndex;
}

int MotifCellList::scrollDown() {
  int shown = wholeRows + partRow;
  if (topIndex + shown >= cellCount) return -1;
  // The cell that the step brings into the last row.
  int reached = topIndex + shown;
  // With topIndex 0, 5 whole rows and a partial one, cells 0 to 5 are shown; reached is 6, which
  // is the last row's cell once topIndex is 1.
  topIndex++;
  adjustVerticalScrollbar();
  Refresh();
  return reached;
}

void MotifCellList::motion(XEvent *event) {
  int y = event->xmotion.y;
  int height = cellArea->getHeight();
  // A pointer above or below the area counts as no cell even though a drag still delivers its
  // motion here; the signs of y and y - height then choose the scroll direction.
  int c = y < 0 || y > height ? -1 : getCellforCoordinates(event->xmotion.x, y);
  // 1. Above or below the cells: one row toward the pointer.
  if (c <= 0 && autoScrollEnabled) {
    autoScrollWanted = 0;
    if (y < 0 && c < 0) {
      autoScrollWanted = 1;
      int reached = scrollUp();
      // The cell just scrolled in takes the place of the missing one, so the drag extends to it
      // below.
      if (reached >= 0) c = reached;
    }
    if (y > height && c < 0) {
      autoScrollWanted = 1;
      int reached = scrollDown();
      if (reached >= 0) c = reached;
    }
  }
  // 2. The cells passed since the last report.
  if (c >= 0 && !reportDrag(c)) return;
  // 3. Further rows follow on the timer while the pointer stays out.
  if (autoScrollWanted && autoScrollEnabled) startTimer();
}

// An Xt timeout fires once, so each further step has to be started again by timerTick.
void MotifCellList::startTimer() {
  timerId = XtAppAddTimeOut(application->appContext, AUTO_SCROLL_MILLISECONDS, timer_CB, this);
  timerPending = 1;
}

void MotifCellList::cancelTimer() {
  if (!timerPending) return;
  XtRemoveTimeOut(timerId);
  timerPending = 0;
  timerId = 0;
}

void MotifCellList::timerTick() {
  // The timeout has already expired when this runs; the id is dropped first, so a cancelTimer from
  // a user function or the destructor does not remove a timer that no longer exists.
  timerPending = 0;
  timerId = 0;
  if (!autoScrollEnabled || cellArea == nullptr || cellArea->getWindow() == 0) return;
  char deleted = 0;
  char *outer = enterDispatch(&deleted);
  int again = tick();
  // The order matters: the list must be known to exist before a new timer is given its address.
  if (leaveDispatch(this, deleted, outer) && again) startTimer();
}

// No event comes while the pointer rests outside, so its position is asked from the server. Back
// inside the area, or at the end of the list, the step yields -1 and the repetition stops.
int MotifCellList::tick() {
  Window root, child;
  int rootX, rootY, x = 0, y = 0;
  unsigned int mask;
  XQueryPointer(application->display, cellArea->getWindow(), &root, &child, &rootX, &rootY, &x, &y, &mask);
  int c = -1;
  if (y < 0)
    c = scrollUp();
  else if (y > cellArea->getHeight())
    c = scrollDown();
  if (c < 0) return 0;
  return reportDrag(c);
}

// The header has no cells, so its click function gets NULL data, index 0 and code 1. Only presses
// count; the function may delete the list, hence the same dispatch guard as in cellInput.
void MotifCellList::headerInput(XmDrawingAreaCallbackStruct *callData) {
  if (callData == nullptr || callData->event == nullptr) return;
  if (callData->event->type != ButtonPress || headerClick == nullptr) return;
  char deleted = 0;
  char *outer = enterDispatch(&deleted);
  currentEvent = callData->event;
  headerClick(headerClickData, nullptr, 0, 1);
  if (leaveDispatch(this, deleted, outer)) currentEvent = nullptr;
}

void MotifCellList::popupChosen(int item) {
  if (popupEnabled != 1 || popupFunction == nullptr) return;
  // The cell pressed for the menu may have been removed since; the user function then gets NULL
  // data and the index -1.
  void *data = trackedCell >= 0 && trackedCell < cellCount ? cells[trackedCell]->data : nullptr;
  popupFunction(popupData, data, trackedCell, item);
}

// ---- Static callbacks -------------------------------------------------------------

void MotifCellList::cellExpose_CB(Widget, void *data, void *callData) {
  static_cast<MotifCellList *>(data)->cellExpose(static_cast<XmDrawingAreaCallbackStruct *>(callData));
}

void MotifCellList::cellResize_CB(Widget, void *data, void *) { static_cast<MotifCellList *>(data)->cellResize(); }

void MotifCellList::cellInput_CB(Widget, void *data, void *callData) {
  static_cast<MotifCellList *>(data)->cellInput(static_cast<XmDrawingAreaCallbackStruct *>(callData));
}

void MotifCellList::headerExpose_CB(Widget, void *data, void *callData) {
  auto *expose = static_cast<XmDrawingAreaCallbackStruct *>(callData);
  // Only a real exposure is let through, so currentEvent is never set to some other event while
  // the header draws.
  if (expose == nullptr || expose->event == nullptr || expose->event->type != Expose) return;
  auto *list = static_cast<MotifCellList *>(data);
  list->currentEvent = expose->event;
  list->drawHeader();
  list->currentEvent = nullptr;
}

void MotifCellList::headerResize_CB(Widget, void *data, void *) { static_cast<MotifCellList *>(data)->drawHeader(); }

void MotifCellList::headerInput_CB(Widget, void *data, void *callData) {
  static_cast<MotifCellList *>(data)->headerInput(static_cast<XmDrawingAreaCallbackStruct *>(callData));
}

// The menu passes the chosen item as a pointer to an int; the cell it applies to comes from
// trackedCell.
void MotifCellList::popup_CB(Widget, XtPointer clientData, XtPointer callData) {
  if (callData == nullptr) return;
  static_cast<MotifCellList *>(clientData)->popupChosen(*static_cast<int *>(callData));
}

void MotifCellList::timer_CB(XtPointer clientData, XtIntervalId *) { static_cast<MotifCellList *>(clientData)->timerTick(); }
