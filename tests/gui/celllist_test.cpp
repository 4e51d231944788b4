// Holds the display: 24
//
// Tests of the cell list on a real server with the core font 8x13 (cells of
// 16 pixels): its widgets and metrics, the drawing of empty and undrawn
// cells, press, drag and release codes through XTest, the 100 ms
// auto-scroll and a list deleted during it, the popup menu, the cell array's
// growth and order, the top index after removals, the highlight flags, the
// scroll bars, the event queries, and a font without core metrics.
#include "widget_test.h"
#include "widget_values.h"

#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <X11/Shell.h>
#include <X11/extensions/XTest.h>
#include <Xm/Form.h>
#include <Xm/ScrollBar.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "motifbuttons.h"
#include "motifcelllist.h"
#include "motifdrawingarea.h"
#include "motiflineform.h"
#include "motifmenu.h"
#include "motifscroll.h"

namespace guitest {
namespace {

using Clock = std::chrono::steady_clock;

// One call of a click function.
struct Report {
  int cell;
  int code;
  int top;
  int shown;  // whole rows + part row at the call
  Clock::time_point at;
};

struct Journal {
  MotifCellList *list = nullptr;
  std::vector<Report> reports;
  std::vector<int> popupCalls;  // data value, index, item
  std::vector<int> drawn;
  std::vector<Range> drawnRanges;
  int eventsDuringDraw = 0;
  int pressesSeen = 0;
  int clickedX = -1;
  int clickedY = -1;
  int button = 0;
  // For the user functions that delete the list.
  MotifLineForm *form = nullptr;
  int deleteAtCode = 0;
};

void recordClick(void *user, void *data, int index, int code) {
  auto *journal = static_cast<Journal *>(user);
  EXPECT_EQ(reinterpret_cast<intptr_t>(data), index) << "the cell's data";
  MotifCellList *list = journal->list;
  journal->reports.push_back({index, code, list->getTopIndex(), list->getWholeRows() + list->getPartRow(),
                              Clock::now()});
  int x = 0, y = 0;
  if (list->getClickedPosition(&x, &y)) {
    journal->pressesSeen++;
    journal->clickedX = x;
    journal->clickedY = y;
    list->getClickedMouseButton(&journal->button);
  }
}

int recordPopup(void *user, void *data, int index, int item) {
  auto *journal = static_cast<Journal *>(user);
  journal->popupCalls = {int(reinterpret_cast<intptr_t>(data)), index, item};
  return 0;
}

void recordDraw(void *user, void *, Range *r, int index) {
  auto *journal = static_cast<Journal *>(user);
  journal->drawn.push_back(index);
  journal->drawnRanges.push_back(*r);
  XEvent *event = nullptr;
  if (journal->list->getClickedEvent(&event) && event->type == Expose) journal->eventsDuringDraw++;
}

std::string codes(const std::vector<Report> &reports, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < reports.size(); i++)
    out += (out.empty() ? "" : " ") + std::to_string(reports[i].cell) + ":" + std::to_string(reports[i].code);
  return out;
}

// The first widget below root (root included) of that name; names with dots
// are beyond XtNameToWidget.
Widget findNamed(Widget root, const char *name) {
  if (root == nullptr) return nullptr;
  if (std::string(XtName(root)) == name) return root;
  if (!XtIsComposite(root)) return nullptr;
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(root, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  for (Cardinal i = 0; i < count; i++)
    if (Widget found = findNamed(children[i], name)) return found;
  // Popup shells hang off the widget separately.
  for (Cardinal i = 0; i < root->core.num_popups; i++)
    if (Widget found = findNamed(root->core.popup_list[i], name)) return found;
  return nullptr;
}

class CellLists : public WidgetTest {
 protected:
  void TearDown() override {
    delete form;
    form = nullptr;
    WidgetTest::TearDown();
  }
  void makeList(int cells, int width = 300, int height = 260) {
    // Away from the corner where the other tests' windows appear: the pointer
    // must stay over this list.
    shell = XtVaCreatePopupShell("celllist", topLevelShellWidgetClass, topLevel, XmNx, 700, XmNy, 500,
                                 XmNallowShellResize, True, nullptr);
    form = new MotifLineForm(shell, "form");
    list = new MotifCellList(form, "cells", app, width, height);
    *form += list;
    form->Arrange(0);
    journal.list = list;
    for (int i = 0; i < cells; i++) list->addCellEntry(reinterpret_cast<void *>(intptr_t(i)), nullptr, i);
    area = list->getCellArea()->getWidget();
  }
  // Gives the cell area a window background of its own, so that what the
  // list paints differs from what the server clears.
  void markAreaBackground() { XtVaSetValues(area, XmNbackground, app->getPixelForIndex(7), nullptr); }
  // 100 cells that scroll while button 1 is held outside them.
  void makeAutoScrollingList() {
    makeList(100);
    list->setClickFunction(recordClick, &journal);
    list->setDoMotionScroll(1);
    show(shell);
  }
  // Button 1 pressed on cell 2 and held below the area.
  void startScrollingDown() {
    makeAutoScrollingList();
    press(middleOf(2));
    movePointer(area, 20, 260 + 30);
  }
  unsigned long colour(int i) { return app->getPixelForIndex(i); }
  int middleOf(int row) { return row * 16 + 8; }
  static int intOf(Widget w, const char *resource) {
    int value = 0;
    XtVaGetValues(w, resource, &value, nullptr);
    return value;
  }
  std::vector<int> barOf(MotifScrollbar *bar) {
    Widget w = bar->getWidget();
    return {intOf(w, XmNmaximum), intOf(w, XmNsliderSize), intOf(w, XmNvalue)};
  }
  void press(int y, unsigned button = 1) {
    movePointer(area, 20, y);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
    pumpFor(20);
  }
  void release(unsigned button = 1) {
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
    pumpFor(30);
  }
  // A button event of the cell area as the server would deliver it.
  void dispatchButton(int type, int y, unsigned button = 1) {
    XEvent event = {};
    event.xbutton.type = type;
    event.xbutton.display = display;
    event.xbutton.window = XtWindow(area);
    event.xbutton.x = 20;
    event.xbutton.y = y;
    event.xbutton.button = button;
    event.xbutton.time = CurrentTime;
    event.xbutton.same_screen = True;
    XtDispatchEvent(&event);
  }
  void scrollTo(MotifScrollbar *bar, int value) {
    XmScrollBarSetValues(bar->getWidget(), value, intOf(bar->getWidget(), XmNsliderSize), 1,
                         intOf(bar->getWidget(), XmNpageIncrement), True);
  }

  Widget shell = nullptr;
  MotifLineForm *form = nullptr;
  MotifCellList *list = nullptr;
  Widget area = nullptr;
  Journal journal;
};

TEST_F(CellLists, WidgetsAndCellHeightFollowTheFont) {
  START_APPLICATION(24, {"kvo", "poff"});
  makeList(0);
  Widget header = findNamed(list->getWidget(), "cells.LabelDA");
  Widget inner = findNamed(list->getWidget(), "cells.InternalForm");
  ASSERT_NE(header, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(findNamed(inner, "cells.GraphicDA"), area);
  EXPECT_EQ(findNamed(inner, "cells.VerticalScrollbar"), list->getVerticalScrollbar()->getWidget());
  EXPECT_EQ(findNamed(list->getWidget(), "cells.BottomScrollbar"), list->getHorizontalScrollbar()->getWidget());
  EXPECT_EQ(findNamed(area, "popupmenu"), list->getPopupMenu()->getWidget());
  EXPECT_EQ(XtParent(area), inner);
  // 8x13: a font 13 high, cells of 13 x 130 / 100 = 16 pixels.
  EXPECT_EQ(list->getCellHeight(), 16);
  EXPECT_EQ(list->getColumnHeight(), 16);
  show(shell);
  EXPECT_EQ(list->getCellArea()->getHeight(), 260);
  EXPECT_EQ(list->getWholeRows(), 16);
  EXPECT_EQ(list->getPartRow(), 1);
  std::ifstream info(workDir + "/zemo.info");
  std::stringstream text;
  text << info.rdbuf();
  EXPECT_NE(text.str().find("Cell Height = 16\n"), std::string::npos) << text.str();
}

TEST_F(CellLists, TheDefaultSizeAndTheMinimumHeight) {
  START_APPLICATION(24);
  makeList(0, 0, -5);
  EXPECT_EQ(list->getCellArea()->getWidth(), 300);
  EXPECT_EQ(list->getCellArea()->getHeight(), 260);
  show(shell);
  // The area keeps two cells; the rows follow the height it has.
  XtResizeWidget(area, 300, 10, 0);
  pumpFor(20);
  int height = list->getCellArea()->getHeight();
  EXPECT_GE(height, 32);
  EXPECT_EQ(list->getWholeRows(), height / 16);
  EXPECT_EQ(list->getPartRow(), height % 16 > 0 ? 1 : 0);
}

TEST_F(CellLists, AnEmptyListFillsTheAreaWithColourZero) {
  START_APPLICATION(24);
  makeList(0);
  markAreaBackground();
  show(shell);
  ASSERT_NE(colour(7), colour(0));
  for (int y : {0, 100, 259}) EXPECT_EQ(pixelAt(area, 150, y), colour(0)) << y;
}

TEST_F(CellLists, CellsWithoutADrawFunctionAreWhiteButForTheirLowestTwoLines) {
  START_APPLICATION(24);
  makeList(3);
  markAreaBackground();
  show(shell);
  for (int row = 0; row < 3; row++) {
    EXPECT_EQ(pixelAt(area, 5, row * 16), colour(3)) << row;
    EXPECT_EQ(pixelAt(area, 299, row * 16 + 13), colour(3)) << row;
    EXPECT_EQ(pixelAt(area, 5, row * 16 + 14), colour(7)) << row;
    EXPECT_EQ(pixelAt(area, 5, row * 16 + 15), colour(7)) << row;
  }
  EXPECT_EQ(pixelAt(area, 5, 48), colour(0));
  EXPECT_EQ(pixelAt(area, 5, 259), colour(0));
}

TEST_F(CellLists, TheDrawFunctionGetsEachShownRowDuringTheExpose) {
  START_APPLICATION(24);
  makeList(40);
  list->setDrawFunction(recordDraw, &journal);
  show(shell);
  ASSERT_TRUE(pumpUntil([&] { return journal.drawn.size() >= 17; }));
  std::vector<int> expected;
  for (int i = 0; i < 17; i++) expected.push_back(i);
  EXPECT_EQ(std::vector<int>(journal.drawn.begin(), journal.drawn.begin() + 17), expected);
  EXPECT_EQ(journal.eventsDuringDraw, int(journal.drawn.size()));
  EXPECT_EQ(journal.drawnRanges[3].y, 48);
  EXPECT_EQ(journal.drawnRanges[3].height, 16);
  EXPECT_EQ(journal.drawnRanges[3].width, 300);
  // Outside the list's own callbacks there is no current event.
  XEvent *event = nullptr;
  EXPECT_EQ(list->getClickedEvent(&event), 0);
  int x, y;
  EXPECT_EQ(list->getClickedPosition(&x, &y), 0);
  // refreshCell draws one shown cell; a cell out of sight or range nothing.
  journal.drawn.clear();
  list->refreshCell(5);
  list->refreshCell(17);
  list->refreshCell(-1);
  list->refreshCell(40);
  EXPECT_EQ(journal.drawn, (std::vector<int>{5}));
}

TEST_F(CellLists, ADragOverEveryCellReportsEachAndTheReleaseNothing) {
  START_APPLICATION(24);
  makeList(10);
  list->setClickFunction(recordClick, &journal);
  show(shell);
  press(middleOf(2));
  ASSERT_TRUE(pumpUntil([&] { return journal.reports.size() == 1; }));
  EXPECT_EQ(journal.pressesSeen, 1);
  EXPECT_EQ(journal.clickedY, middleOf(2));
  EXPECT_EQ(journal.button, 1);
  for (int cell = 3; cell <= 6; cell++) {
    movePointer(area, 20, middleOf(cell));
    ASSERT_TRUE(pumpUntil([&] { return journal.reports.back().cell == cell; })) << cell;
  }
  release();
  pumpFor(50);
  EXPECT_EQ(codes(journal.reports), "2:1 3:2 4:2 5:2 6:2");
}

TEST_F(CellLists, AReleaseOnAnotherCellReportsTheCellsBetween) {
  START_APPLICATION(24);
  makeList(10);
  list->setClickFunction(recordClick, &journal);
  show(shell);
  dispatchButton(ButtonPress, middleOf(2));
  dispatchButton(ButtonRelease, middleOf(6));
  EXPECT_EQ(codes(journal.reports), "2:1 3:2 4:2 5:2 6:3");
  // Upwards, and a release on the pressed cell itself.
  journal.reports.clear();
  dispatchButton(ButtonPress, middleOf(7));
  dispatchButton(ButtonRelease, middleOf(4));
  dispatchButton(ButtonPress, middleOf(1));
  dispatchButton(ButtonRelease, middleOf(1));
  EXPECT_EQ(codes(journal.reports), "7:1 6:2 5:2 4:3 1:1");
  // A press on empty space tracks nothing: the release cell counts as pressed.
  journal.reports.clear();
  dispatchButton(ButtonPress, middleOf(12));
  dispatchButton(ButtonRelease, middleOf(3));
  dispatchButton(ButtonRelease, middleOf(12));
  EXPECT_EQ(codes(journal.reports), "3:1");
}

TEST_F(CellLists, HoldingButtonOneBelowTheAreaScrollsARowEachTick) {
  START_APPLICATION(24);
  startScrollingDown();
  // The motion itself takes the first row: cells 3 to 17 are passed, 17
  // the newly shown bottom cell.
  ASSERT_TRUE(pumpUntil([&] { return !journal.reports.empty() && journal.reports.back().cell >= 17; }));
  ASSERT_TRUE(pumpUntil([&] { return journal.reports.back().cell == 99; }, 30000)) << codes(journal.reports);
  pumpFor(350);
  release();
  EXPECT_EQ(list->getTopIndex(), 83);
  ASSERT_EQ(journal.reports.size(), 98u);
  EXPECT_EQ(journal.reports[0].cell, 2);
  EXPECT_EQ(journal.reports[0].code, 1);
  for (size_t i = 1; i < journal.reports.size(); i++) {
    const Report &r = journal.reports[i];
    EXPECT_EQ(r.cell, int(i) + 2);
    EXPECT_EQ(r.code, 2) << r.cell;
    // Each cell reported is on show, the newest as the bottom row.
    EXPECT_LE(r.cell, r.top + r.shown - 1) << r.cell;
    if (r.cell > 17) {
      EXPECT_EQ(r.cell, r.top + r.shown - 1) << r.cell;
      auto gap = std::chrono::duration_cast<std::chrono::microseconds>(r.at - journal.reports[i - 1].at).count();
      EXPECT_GE(gap, 99000) << r.cell;
    }
  }
  EXPECT_EQ(barOf(list->getVerticalScrollbar()), (std::vector<int>{100, 16, 83}));
}

TEST_F(CellLists, HoldingButtonOneAboveTheAreaScrollsBack) {
  START_APPLICATION(24);
  makeAutoScrollingList();
  scrollTo(list->getVerticalScrollbar(), 50);
  ASSERT_EQ(list->getTopIndex(), 50);
  press(middleOf(3));
  movePointer(area, 20, -20);
  ASSERT_TRUE(pumpUntil([&] { return journal.reports.back().cell <= 47; }, 5000)) << codes(journal.reports);
  release();
  pumpFor(250);
  size_t settled = journal.reports.size();
  // Each report is the new top, one row a tick.
  EXPECT_EQ(codes(journal.reports).substr(0, 20), "53:1 52:2 51:2 50:2 ");
  for (size_t i = 1; i < settled; i++) {
    if (journal.reports[i].cell >= 50) continue;
    EXPECT_EQ(journal.reports[i].cell, journal.reports[i].top);
  }
  // The release stopped the ticks.
  int top = list->getTopIndex();
  pumpFor(250);
  EXPECT_EQ(list->getTopIndex(), top);
  EXPECT_EQ(journal.reports.size(), settled);
}

TEST_F(CellLists, AListDeletedDuringAutoScrollIsNeverCalledBack) {
  START_APPLICATION(24);
  startScrollingDown();
  ASSERT_TRUE(pumpUntil([&] { return !journal.reports.empty() && journal.reports.back().cell >= 18; }));
  size_t before = journal.reports.size();
  // A tick is pending now.
  form->clear();
  list = nullptr;
  journal.list = nullptr;
  pumpFor(350);
  movePointer(area, 20, 260 + 40);
  release();
  EXPECT_EQ(journal.reports.size(), before);
}

// A click function that empties the list at its first drag report: the
// report must stop there, on whichever path the cells were passed.
TEST_F(CellLists, AClickFunctionThatEmptiesTheListEndsTheReport) {
  START_APPLICATION(24);
  makeList(10);
  list->setClickFunction(
      [](void *user, void *data, int index, int code) {
        recordClick(user, data, index, code);
        if (code == 2) static_cast<Journal *>(user)->list->removeAllCellEntries();
      },
      &journal);
  show(shell);
  // A release four cells on.
  dispatchButton(ButtonPress, middleOf(2));
  dispatchButton(ButtonRelease, middleOf(6));
  EXPECT_EQ(codes(journal.reports), "2:1 3:2");
  EXPECT_EQ(list->getNumberOfCells(), 0);
  // A drag across four cells in one motion.
  for (int i = 0; i < 10; i++) list->addCellEntry(reinterpret_cast<void *>(intptr_t(i)), nullptr, i);
  journal.reports.clear();
  press(middleOf(2));
  ASSERT_TRUE(pumpUntil([&] { return journal.reports.size() == 1; }));
  movePointer(area, 20, middleOf(6));
  ASSERT_TRUE(pumpUntil([&] { return journal.reports.size() == 2; }));
  release();
  EXPECT_EQ(codes(journal.reports), "2:1 3:2");
  EXPECT_EQ(list->getNumberOfCells(), 0);
}

// Deletes the list (through its form) from inside a user function.
void deleteListFromClick(void *user, void *data, int index, int code) {
  recordClick(user, data, index, code);
  auto *journal = static_cast<Journal *>(user);
  if (journal->deleteAtCode != code) return;
  journal->form->clear();
  journal->list = nullptr;
}

TEST_F(CellLists, AListDeletedByItsOwnClickFunctionIsLeftAlone) {
  struct Case {
    const char *what;
    int deleteAtCode;
    const char *reports;
  };
  START_APPLICATION(24);
  for (const Case &c : {Case{"at the press", 1, "2:1"}, Case{"during the release", 2, "2:1 3:2"},
                        Case{"at the release", 3, "2:1 3:2 4:2 5:2 6:3"}}) {
    SCOPED_TRACE(c.what);
    delete form;
    makeList(10);
    journal = Journal{};
    journal.list = list;
    journal.form = form;
    journal.deleteAtCode = c.deleteAtCode;
    list->setClickFunction(deleteListFromClick, &journal);
    show(shell);
    dispatchButton(ButtonPress, middleOf(2));
    if (journal.list != nullptr) dispatchButton(ButtonRelease, middleOf(6));
    EXPECT_EQ(codes(journal.reports), c.reports);
    EXPECT_EQ(journal.list, nullptr);
    list = nullptr;
  }
}

TEST_F(CellLists, AListDeletedByItsClickFunctionDuringAutoScrollGetsNoMoreTicks) {
  START_APPLICATION(24);
  makeList(100);
  journal.form = form;
  journal.deleteAtCode = 2;
  list->setClickFunction(
      [](void *user, void *data, int index, int code) {
        // The bottom cell reached by the first tick.
        if (index == 18) deleteListFromClick(user, data, index, code);
        else recordClick(user, data, index, code);
      },
      &journal);
  list->setDoMotionScroll(1);
  show(shell);
  press(middleOf(2));
  movePointer(area, 20, 260 + 30);
  ASSERT_TRUE(pumpUntil([&] { return journal.list == nullptr; }, 5000)) << codes(journal.reports);
  list = nullptr;
  size_t reported = journal.reports.size();
  pumpFor(350);
  release();
  EXPECT_EQ(journal.reports.size(), reported);
  EXPECT_EQ(journal.reports.back().cell, 18);
}

TEST_F(CellLists, ThePopupButtonShowsTheMenuOverACellOnly) {
  START_APPLICATION(24);
  makeList(6);
  list->setClickFunction(recordClick, &journal);
  list->enablePopupMenu(1, 3, recordPopup, &journal);
  MotifPopupMenu *menu = list->getPopupMenu();
  ASSERT_EQ(menu->addButton("Zero"), 1);
  ASSERT_EQ(menu->addButton("One"), 2);
  show(shell);
  // Over empty space: nothing.
  press(200, 3);
  release(3);
  pumpFor(100);
  EXPECT_FALSE(XtIsManaged(menu->getWidget()));
  EXPECT_TRUE(journal.reports.empty());
  // Over cell 4: the menu, no click; entry 1 reports the tracked cell.
  press(middleOf(4), 3);
  Widget one = menu->getButton(1)->getWidget();
  ASSERT_TRUE(pumpUntil([&] { return XtIsManaged(menu->getWidget()) && XtIsRealized(one); }, 3000));
  pumpFor(100);
  EXPECT_TRUE(journal.reports.empty());
  release(3);
  pumpFor(100);
  click(one, 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return !journal.popupCalls.empty(); }, 3000));
  EXPECT_EQ(journal.popupCalls, (std::vector<int>{4, 4, 1}));
  EXPECT_TRUE(journal.reports.empty());
}

// Cells added or removed while the menu is up: the choice still names the
// cell the menu was opened on, or none once that cell is gone.
TEST_F(CellLists, ThePopupChoiceFollowsTheTrackedCellThroughChanges) {
  START_APPLICATION(24);
  makeList(8);
  list->enablePopupMenu(1, 3, recordPopup, &journal);
  MotifPopupMenu *menu = list->getPopupMenu();
  ASSERT_EQ(menu->addButton("Zero"), 1);
  ASSERT_EQ(menu->addButton("One"), 2);
  show(shell);
  Widget one = menu->getButton(1)->getWidget();
  struct Case {
    const char *what;
    std::function<void(MotifCellList *)> change;
    std::vector<int> call;  // data, index, item
  };
  const Case cases[] = {
      {"a cell before it removed", [](MotifCellList *l) { l->removeCellEntry(1); }, {4, 3, 1}},
      {"a cell after it removed", [](MotifCellList *l) { l->removeCellEntry(6); }, {4, 4, 1}},
      {"a cell put before it", [](MotifCellList *l) { l->addCellEntry(reinterpret_cast<void *>(intptr_t(9)), nullptr, 0); },
       {4, 5, 1}},
      {"the cell itself removed", [](MotifCellList *l) { l->removeCellEntry(4); }, {0, -1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    while (list->getNumberOfCells() > 0) list->removeCellEntry(0);
    for (int i = 0; i < 8; i++) list->addCellEntry(reinterpret_cast<void *>(intptr_t(i)), nullptr, i);
    journal.popupCalls.clear();
    dispatchButton(ButtonPress, middleOf(4), 3);
    c.change(list);
    XtCallCallbacks(one, XmNactivateCallback, nullptr);
    EXPECT_EQ(journal.popupCalls, c.call);
    XtUnmanageChild(menu->getWidget());
    pumpFor(20);
  }
}

TEST_F(CellLists, PopupSettingsAreTakenOnlyWhenValid) {
  START_APPLICATION(24);
  makeList(6);
  list->setClickFunction(recordClick, &journal);
  // Enabled with no function: the button still counts, no menu function.
  list->enablePopupMenu(1, 3, nullptr, nullptr);
  // Enable 2 is not "enabled": button 3 clicks as any other.
  list->enablePopupMenu(2, 0, recordPopup, &journal);
  show(shell);
  dispatchButton(ButtonPress, middleOf(1), 3);
  EXPECT_EQ(codes(journal.reports), "1:1");
  EXPECT_FALSE(XtIsManaged(list->getPopupMenu()->getWidget()));
}

TEST_F(CellLists, TheArrayGrowsToOldPlusOneTimesTwoAndKeepsTheOrder) {
  START_APPLICATION(24);
  makeList(0);
  std::vector<int> capacities;
  for (int i = 0; i < 5; i++) {
    list->addCellEntry(reinterpret_cast<void *>(intptr_t(i)), nullptr, list->getNumberOfCells());
    capacities.push_back(list->getCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<int>{2, 6, 6, 6, 6}));
  list->addCellEntry(reinterpret_cast<void *>(intptr_t(99)), nullptr, 0);
  EXPECT_EQ(list->getCapacity(), 14);
  // Positions outside 0..count are ignored.
  list->addCellEntry(nullptr, nullptr, -1);
  list->addCellEntry(nullptr, nullptr, 7);
  EXPECT_EQ(list->getNumberOfCells(), 6);
  // An insert into the middle of a roomy array.
  list->addCellEntry(reinterpret_cast<void *>(intptr_t(50)), nullptr, 3);
  EXPECT_EQ(list->getCapacity(), 14);
  for (int i = 0; i < list->getNumberOfCells(); i++) list->setHighlight(i, 1);
  std::vector<int> order;
  void *data = nullptr;
  for (int i = list->getFirstHighlight(&data); i >= 0; i = list->getNextHighlight(i, &data))
    order.push_back(int(reinterpret_cast<intptr_t>(data)));
  EXPECT_EQ(order, (std::vector<int>{99, 0, 1, 50, 2, 3, 4}));
  list->changeData(0, reinterpret_cast<void *>(intptr_t(7)));
  list->changeData(9, reinterpret_cast<void *>(intptr_t(8)));
  EXPECT_EQ(list->getFirstHighlight(&data), 0);
  EXPECT_EQ(data, reinterpret_cast<void *>(intptr_t(7)));
}

TEST_F(CellLists, HighlightFlags) {
  START_APPLICATION(24);
  makeList(5);
  void *data = reinterpret_cast<void *>(1);
  EXPECT_EQ(list->getFirstHighlight(&data), -1);
  EXPECT_EQ(data, nullptr);
  list->setHighlight(1, 1);
  list->setHighlight(3, 1);
  list->setHighlight(5, 1);
  list->setHighlight(-1, 1);
  EXPECT_EQ(list->getHighlight(3), 1);
  EXPECT_EQ(list->getHighlight(5), 0);
  EXPECT_EQ(list->getHighlight(-1), 0);
  EXPECT_EQ(list->getFirstHighlight(&data), 1);
  EXPECT_EQ(list->getNextHighlight(1, &data), 3);
  EXPECT_EQ(data, reinterpret_cast<void *>(3));
  data = reinterpret_cast<void *>(1);
  EXPECT_EQ(list->getNextHighlight(3, &data), -1);
  EXPECT_EQ(data, nullptr);
  for (int after : {-1, 5, 6, -7}) {
    data = reinterpret_cast<void *>(1);
    EXPECT_EQ(list->getNextHighlight(after, &data), -1) << after;
    EXPECT_EQ(data, nullptr) << after;
  }
  EXPECT_EQ(list->clearAllHighlight(), 1);
  EXPECT_EQ(list->clearAllHighlight(), 0);
  EXPECT_EQ(list->getHighlight(1), 0);
}

TEST_F(CellLists, RemovingCellsPullsTheTopBackNeverBelowZero) {
  START_APPLICATION(24);
  makeList(40);
  show(shell);
  EXPECT_EQ(barOf(list->getVerticalScrollbar()), (std::vector<int>{40, 16, 0}));
  scrollTo(list->getVerticalScrollbar(), 20);
  ASSERT_EQ(list->getTopIndex(), 20);
  list->removeCellEntry(0);
  list->removeCellEntry(0);
  list->removeCellEntry(0);
  EXPECT_EQ(list->getTopIndex(), 20);  // 37 cells still fill 20 + 16 rows
  list->removeCellEntry(36);
  list->removeCellEntry(-1);
  list->removeCellEntry(36);
  EXPECT_EQ(list->getNumberOfCells(), 36);
  EXPECT_EQ(list->getTopIndex(), 20);
  list->removeCellEntry(0);
  EXPECT_EQ(list->getTopIndex(), 19);
  EXPECT_EQ(barOf(list->getVerticalScrollbar()), (std::vector<int>{35, 16, 19}));
  while (list->getNumberOfCells() > 10) list->removeCellEntry(0);
  EXPECT_EQ(list->getTopIndex(), 0);
  // Fewer cells than rows: the bar spans nothing.
  EXPECT_EQ(barOf(list->getVerticalScrollbar()), (std::vector<int>{1, 1, 0}));
  scrollTo(list->getVerticalScrollbar(), 0);
  list->removeAllCellEntries();
  EXPECT_EQ(list->getNumberOfCells(), 0);
  EXPECT_EQ(list->getTopIndex(), 0);
  // The array stays for new cells.
  EXPECT_EQ(list->getCapacity(), 62);
}

TEST_F(CellLists, AResizeThatShowsEmptyRowsPullsTheTopBack) {
  START_APPLICATION(24);
  makeList(40);
  list->setDrawFunction(recordDraw, &journal);
  show(shell);
  scrollTo(list->getVerticalScrollbar(), 24);
  ASSERT_EQ(list->getTopIndex(), 24);
  journal.drawn.clear();
  // 25 whole rows from 24 on would leave 9 of them empty.
  XtResizeWidget(area, 300, 400, 0);
  pumpFor(20);
  EXPECT_EQ(list->getWholeRows(), 25);
  EXPECT_EQ(list->getPartRow(), 0);
  EXPECT_EQ(list->getTopIndex(), 15);
  EXPECT_EQ(barOf(list->getVerticalScrollbar()), (std::vector<int>{40, 25, 15}));
  ASSERT_FALSE(journal.drawn.empty());
  EXPECT_EQ(journal.drawn[0], 15);
}

TEST_F(CellLists, ABatchLeavesTheBarsUntilItEnds) {
  START_APPLICATION(24);
  makeList(0);
  list->startAdding();
  for (int i = 0; i < 30; i++) list->addCellEntry(reinterpret_cast<void *>(intptr_t(i)), nullptr, i);
  EXPECT_EQ(barOf(list->getVerticalScrollbar()), (std::vector<int>{1, 1, 0}));
  list->endAdding();
  EXPECT_EQ(barOf(list->getVerticalScrollbar()), (std::vector<int>{30, 16, 0}));
}

int widthOfCell(void *, void *data) { return int(reinterpret_cast<intptr_t>(data)); }

TEST_F(CellLists, TheHorizontalBarSpansTheWidestCell) {
  START_APPLICATION(24);
  makeList(0);
  list->setGetCellWidthFunction(widthOfCell, nullptr);
  list->setClickFunction(recordClick, &journal);
  show(shell);
  // The widths are the data.
  for (int width : {100, 500, 200}) list->addCellEntry(reinterpret_cast<void *>(intptr_t(width)), nullptr, 0);
  EXPECT_EQ(list->getScrollWidth(), 500);
  EXPECT_EQ(barOf(list->getHorizontalScrollbar()), (std::vector<int>{500, 300, 0}));
  scrollTo(list->getHorizontalScrollbar(), 120);
  EXPECT_EQ(list->getHorizontalOffset(), 120);
  Range r;
  list->getRangeForCellIndex(1, &r);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 16);
  EXPECT_EQ(r.width, 500);
  EXPECT_EQ(r.height, 16);
  list->getRangeForCellIndex(3, &r);
  EXPECT_TRUE(r.isEmpty());
  // A press reports its position in the scrolled content.
  journal.list = list;
  list->setClickFunction(
      [](void *user, void *, int, int) {
        auto *j = static_cast<Journal *>(user);
        j->list->getClickedPosition(&j->clickedX, &j->clickedY);
      },
      &journal);
  dispatchButton(ButtonPress, middleOf(0));
  dispatchButton(ButtonRelease, middleOf(0));
  EXPECT_EQ(journal.clickedX, 20 + 120);
  EXPECT_EQ(journal.clickedY, middleOf(0));
  // Without the widest cell the rest fits: the offset goes back to 0.
  list->removeCellEntry(1);
  EXPECT_EQ(list->getScrollWidth(), 200);
  EXPECT_EQ(list->getHorizontalOffset(), 0);
  EXPECT_EQ(barOf(list->getHorizontalScrollbar()), (std::vector<int>{1, 1, 0}));
  // A width below 1 makes the default width the span.
  list->addCellEntry(reinterpret_cast<void *>(intptr_t(0)), nullptr, 0);
  EXPECT_EQ(list->getScrollWidth(), 50);
  // A rescan takes the widest known cell again.
  list->setCellWidth(400);
  EXPECT_EQ(list->getScrollWidth(), 200);
  // A cell whose width is unknown ends the rescan: the default width spans.
  list->addCellEntry(reinterpret_cast<void *>(intptr_t(-1)), nullptr, 0);
  list->setCellWidth(400);
  EXPECT_EQ(list->getScrollWidth(), 400);
  EXPECT_EQ(barOf(list->getHorizontalScrollbar()), (std::vector<int>{400, 300, 0}));
}

// X coordinates are 16 bits wide: an undrawn row of a list scrolled far to
// the right is still white where the area shows it.
TEST_F(CellLists, UndrawnRowsStayWhiteFarToTheRight) {
  START_APPLICATION(24);
  makeList(0);
  list->setGetCellWidthFunction(widthOfCell, nullptr);
  markAreaBackground();
  show(shell);
  for (int width : {40300, 70300}) {
    SCOPED_TRACE(width);
    list->removeAllCellEntries();
    list->addCellEntry(reinterpret_cast<void *>(intptr_t(width)), nullptr, 0);
    scrollTo(list->getHorizontalScrollbar(), width - 300);
    ASSERT_EQ(list->getHorizontalOffset(), width - 300);
    XClearArea(display, XtWindow(area), 0, 0, 0, 0, False);
    list->Refresh();
    for (int x : {0, 150, 299}) EXPECT_EQ(pixelAt(area, x, 0), colour(3)) << x;
    EXPECT_EQ(pixelAt(area, 150, 16), colour(0));
  }
}

TEST_F(CellLists, TheHeaderIsDrawnWholeAndReportsItsPresses) {
  START_APPLICATION(24);
  makeList(3);
  list->setColumnDrawFunction(recordDraw, &journal);
  list->setColumnClickFunction(
      [](void *user, void *data, int index, int code) {
        auto *j = static_cast<Journal *>(user);
        EXPECT_EQ(data, nullptr);
        j->reports.push_back({index, code, 0, 0, Clock::now()});
        j->list->getColumnClickedPosition(&j->clickedX, &j->clickedY);
      },
      &journal);
  show(shell);
  ASSERT_TRUE(pumpUntil([&] { return !journal.drawn.empty(); }));
  EXPECT_EQ(journal.drawn[0], 0);
  const Range &r = journal.drawnRanges[0];
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.height, 16);
  EXPECT_EQ(r.width, list->getHeaderArea()->getWidth());
  journal.drawn.clear();
  list->RefreshColumn();
  EXPECT_EQ(journal.drawn, (std::vector<int>{0}));
  click(list->getHeaderArea()->getWidget(), 30, 5);
  ASSERT_TRUE(pumpUntil([&] { return !journal.reports.empty(); }));
  EXPECT_EQ(codes(journal.reports), "0:1");
  EXPECT_EQ(journal.clickedX, 30);
  EXPECT_EQ(journal.clickedY, 5);
}

TEST_F(CellLists, ARenderTableWithoutACoreFontStillGivesCellsOfOnePixelAtLeast) {
  START_APPLICATION(24);
  // An Xft rendition: the label yields no core font.
  XrmDatabase database = XtDatabase(display);
  XrmPutStringResource(&database, "*xftcells*renderTable", "xft");
  XrmPutStringResource(&database, "*xftcells*renderTable.xft.fontType", "FONT_IS_XFT");
  XrmPutStringResource(&database, "*xftcells*renderTable.xft.fontName", "Sans");
  XrmPutStringResource(&database, "*xftcells*renderTable.xft.fontSize", "10");
  shell = XtVaCreatePopupShell("celllist", topLevelShellWidgetClass, topLevel, nullptr);
  form = new MotifLineForm(shell, "form");
  list = new MotifCellList(form, "xftcells", app, 100, 100);
  *form += list;
  EXPECT_EQ(list->getCellHeight(), 1);
  EXPECT_EQ(list->getWholeRows(), 100);
  list->addCellEntry(nullptr, nullptr, 0);
  EXPECT_EQ(list->getCellforCoordinates(5, 0), 0);
}

}  // namespace
}  // namespace guitest
