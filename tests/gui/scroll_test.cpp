// Holds the display: 24
//
// Tests of the notebook, scroll bar and scale on real widgets: where the
// page buttons go, the pressed-in look of the active page's button, one
// managed page form, the page area's size from the largest page and the
// screen, and the scroll bar's and scale's values and change callbacks.
#include "widget_test.h"
#include "widget_values.h"

#include <X11/Shell.h>
#include <Xm/PushB.h>
#include <Xm/Scale.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>

#include <string>
#include <vector>

#include "motifbuttons.h"
#include "motiflineform.h"
#include "motifmemory.h"
#include "motifscroll.h"

namespace guitest {
namespace {

// Serves the scroll bar and the scale alike: data points to the test's int counter. A call without
// call data does not count, so a raised counter also shows that the widget passed its callback
// structure.
void countChange(Widget, XtPointer data, XtPointer callData) {
  if (callData != nullptr) ++*static_cast<int *>(data);
}

// Gives each test a popup shell with a form in it. The tests add their widgets to the form,
// arrange it and then show the shell, since a press or drag needs a window on the screen.
class Scrolling : public WidgetTest {
 protected:
  // The form goes before the base class syncs with the server, so protocol errors that its
  // deletion causes are still reported for this test. In a skipped test form is null and the
  // delete does nothing.
  void TearDown() override {
    delete form;
    form = nullptr;
    WidgetTest::TearDown();
  }
  // Overwrites both members, so a test that calls it again must first delete the old form and
  // destroy the old shell.
  void makeForm() {
    // A shell that follows its content's size, as the dialog shells do.
    shell = XtVaCreatePopupShell("scrolling", topLevelShellWidgetClass, topLevel, XmNx, 10, XmNy, 10,
                                 XmNallowShellResize, True, nullptr);
    form = new MotifLineForm(shell, "form");
  }
  Dimension widthOf(Widget w) {
    Dimension width = 0;
    XtVaGetValues(w, XmNwidth, &width, nullptr);
    return width;
  }
  Dimension heightOf(Widget w) {
    Dimension height = 0;
    XtVaGetValues(w, XmNheight, &height, nullptr);
    return height;
  }
  Widget shell = nullptr;
  MotifLineForm *form = nullptr;
};

TEST_F(Scrolling, NotebookButtonsAndPages) {
  START_APPLICATION(24);
  makeForm();
  auto *notebook = new MotifNoteBook(form, "prefs", 5);
  *form += notebook;
  // The leading "*" lets Xt find the row at any depth below the notebook's own widget.
  Widget top = XtNameToWidget(notebook->getWidget(), "*prefs:topbuttons");
  Widget low = XtNameToWidget(notebook->getWidget(), "*prefs:lowbuttons");
  ASSERT_NE(top, nullptr);
  ASSERT_NE(low, nullptr);
  // Lists the button labels of a row in the order of its managed children and passes over children
  // that are not push buttons.
  auto labels = [&](Widget row) {
    std::vector<std::string> out;
    for (Widget w : managedChildren(row))
      if (XmIsPushButton(w)) out.push_back(labelText(w));
    return out;
  };
  // Until a label is set, a button shows its page index. Even indexes stand in the top row and odd
  // ones in the low row.
  EXPECT_EQ(labels(top), (std::vector<std::string>{"0", "2", "4"}));
  EXPECT_EQ(labels(low), (std::vector<std::string>{"1", "3"}));
  EXPECT_STREQ(XtName(notebook->getPageButton(3)->getWidget()), "prefs:button:3");
  EXPECT_STREQ(XtName(notebook->getPageForm(3)->getWidget()), "prefs:page:3");
  // Five pages have the indexes 0 to 4, so 5 and -1 are the nearest values outside on either side.
  EXPECT_EQ(notebook->getPageForm(5), nullptr);
  EXPECT_EQ(notebook->getPageForm(-1), nullptr);
  notebook->setPageButton(1, "Backup");
  notebook->setPageButton(9, "Nothing");
  EXPECT_EQ(labelText(notebook->getPageButton(1)->getWidget()), "Backup");

  // The pressed-in look is the same two shadow colours swapped, so it can be checked by comparing
  // this pair with the reversed one.
  auto shadows = [&](int i) {
    Pixel topColour = 0, bottomColour = 0;
    XtVaGetValues(notebook->getPageButton(i)->getWidget(), XmNtopShadowColor, &topColour, XmNbottomShadowColor,
                  &bottomColour, nullptr);
    return std::make_pair(topColour, bottomColour);
  };
  // Taken while no page is active, button 0 gives the raised look that buttons 2 and 3 are
  // compared with.
  auto plain = shadows(0);
  // With equal colours the swapped pair would match the plain one, and the checks of the look
  // below would prove nothing.
  ASSERT_NE(plain.first, plain.second);
  auto managedPages = [&] {
    std::vector<int> out;
    for (int i = 0; i < 5; i++)
      if (XtIsManaged(notebook->getPageForm(i)->getWidget())) out.push_back(i);
    return out;
  };
  // Creating the pages manages none of them; the first setActivePage does.
  EXPECT_TRUE(managedPages().empty());
  notebook->setActivePage(2);
  EXPECT_EQ(managedPages(), std::vector<int>{2});
  EXPECT_EQ(shadows(2), std::make_pair(plain.second, plain.first));
  // Activating the active page again must not swap its colours a second time, which would make the
  // button look raised.
  notebook->setActivePage(2);
  EXPECT_EQ(shadows(2), std::make_pair(plain.second, plain.first));
  // Index 7 has no page, so page 2 stays active.
  notebook->setActivePage(7);
  EXPECT_EQ(notebook->getActivePage(), 2);

  // A press on another page's button shows that page and restores the look.
  form->Arrange('C', 0);
  show(shell);
  // The press travels through the X server as a real button event, so the page change is waited
  // for instead of being read at once.
  click(notebook->getPageButton(3)->getWidget(), 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return notebook->getActivePage() == 3; }, 2000));
  EXPECT_EQ(managedPages(), std::vector<int>{3});
  EXPECT_EQ(shadows(2), plain);
  EXPECT_EQ(shadows(3), std::make_pair(plain.second, plain.first));
}

TEST_F(Scrolling, NotebookSizesItsPageArea) {
  START_APPLICATION(24);
  const struct {
    // The first case fits the screen and gets its full size plus the scroll bars. The second is
    // over the limit both ways: 1100 is more than 1024, and 700 is more than 614.
    Dimension width, height;
    bool limited;
  } cases[] = {{500, 300, false}, {1100, 700, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    makeForm();
    auto *notebook = new MotifNoteBook(form, "book", 3);
    *form += notebook;
    form->Arrange('C', 0);
    // Page 1 is the largest, page 2 is far smaller and page 0 is left as created, so equal sizes
    // afterwards show that the other pages were enlarged.
    XtVaSetValues(notebook->getPageForm(1)->getWidget(), XmNwidth, c.width, XmNheight, c.height, nullptr);
    XtVaSetValues(notebook->getPageForm(2)->getWidget(), XmNwidth, 40, XmNheight, 40, nullptr);
    Widget window = notebook->getScrolledWindow()->getWidget();
    Widget vertical = nullptr, horizontal = nullptr;
    XtVaGetValues(window, XmNverticalScrollBar, &vertical, XmNhorizontalScrollBar, &horizontal, nullptr);
    // The thickness of the bars depends on the toolkit, so it is read from the widgets; 20 is the
    // fallback when the window has no such bar.
    int v = vertical != nullptr ? widthOf(vertical) : 20;
    int h = horizontal != nullptr ? heightOf(horizontal) : 20;
    // Limits for a 1280 x 1024 screen: 80 percent of the width is 1024, and 60 percent of the
    // height is 614 after integer division.
    int expectedWidth = c.limited ? 1280 * 80 / 100 : c.width + v;
    int expectedHeight = c.limited ? 1024 * 60 / 100 : c.height + h;
    show(shell);
    EXPECT_TRUE(pumpUntil([&] { return widthOf(window) == expectedWidth; }, 2000)) << widthOf(window);
    EXPECT_EQ(heightOf(window), expectedHeight);
    // Every page has the size of the largest.
    EXPECT_EQ(widthOf(notebook->getPageForm(2)->getWidget()), c.width);
    EXPECT_EQ(heightOf(notebook->getPageForm(0)->getWidget()), c.height);
    // The next case builds a new shell and form. Setting form to null keeps TearDown from deleting
    // it twice, and the short pump handles the events left by the destruction.
    delete form;
    form = nullptr;
    XtDestroyWidget(shell);
    pumpFor(20);
  }
}

TEST_F(Scrolling, ScrollbarValuesAndDrag) {
  START_APPLICATION(24);
  makeForm();
  auto *bar = new MotifScrollbar(form, "bar", 'R');
  *form += bar;
  unsigned char orientation = 0;
  XtVaGetValues(bar->getWidget(), XmNorientation, &orientation, nullptr);
  EXPECT_EQ(orientation, XmHORIZONTAL);
  bar->setScrollbar(200, 20, 50);
  EXPECT_EQ(bar->getBarPosition(), 50);
  // Motif needs a maximum above the minimum and a slider of at least 1, so zeros must reach the
  // widget as 1, 1 and 1, with the value at 0.
  bar->setScrollbar(0, 0, 0);
  int maximum = -1, slider = -1, page = -1, value = -1;
  XtVaGetValues(bar->getWidget(), XmNmaximum, &maximum, XmNsliderSize, &slider, XmNpageIncrement, &page, XmNvalue,
                &value, nullptr);
  EXPECT_EQ(maximum, 1);
  EXPECT_EQ(slider, 1);
  EXPECT_EQ(page, 1);
  EXPECT_EQ(value, 0);

  // The total comes first: after the zeros above the maximum is 1, and a slider of 10 fits only
  // once the range has grown to 100.
  bar->setTotalSize(100);
  bar->setBarSize(10);
  bar->setArrowIncrement(3);
  bar->setPageIncrement(9);
  bar->setBarPosition(0);
  int increment = 0;
  XtVaGetValues(bar->getWidget(), XmNincrement, &increment, XmNpageIncrement, &page, nullptr);
  EXPECT_EQ(increment, 3);
  EXPECT_EQ(page, 9);
  int changes = 0;
  bar->setChangeCallback(countChange, &changes);
  // A width of 300 leaves the slider room to travel from x = 25 to x = 150.
  XtVaSetValues(bar->getWidget(), XmNwidth, 300, nullptr);
  form->Arrange('C', -1);
  show(shell);
  Dimension height = heightOf(bar->getWidget());
  drag(bar->getWidget(), 25, height / 2, 150, height / 2);
  EXPECT_TRUE(pumpUntil([&] { return changes > 0; }, 2000));
  EXPECT_GT(bar->getBarPosition(), 0);
}

TEST_F(Scrolling, ScaleClampsAndReportsDrags) {
  START_APPLICATION(24);
  makeForm();
  auto *scale = new MotifScale(form, "level", 'R', 1, 0);
  auto *readOnly = new MotifScale(form, "shown", 'C', 0, 1);
  *form += scale;
  *form += readOnly;
  EXPECT_TRUE(XtIsSensitive(scale->getWidget()));
  EXPECT_FALSE(XtIsSensitive(readOnly->getWidget()));
  Boolean shows = False;
  XtVaGetValues(scale->getWidget(), XmNshowValue, &shows, nullptr);
  EXPECT_TRUE(shows);
  XtVaSetValues(scale->getWidget(), XmNminimum, 0, XmNmaximum, 100, XmNscaleWidth, 200, nullptr);
  // The range is 0 to 100: 150 reads back as 100 and -5 as 0, while 40 and the end value 100 stay
  // as they are.
  const struct {
    int set, reads;
  } cases[] = {{40, 40}, {150, 100}, {-5, 0}, {100, 100}};
  for (const auto &c : cases) {
    scale->setPosition(c.set);
    EXPECT_EQ(scale->getPosition(), c.reads) << c.set;
  }
  // Starts at the minimum, so that the drag to the right can only raise the value. The callback is
  // set afterwards, which keeps the calls above out of the count.
  scale->setPosition(0);
  int changes = 0;
  scale->setChangeCallback(countChange, &changes);
  form->Arrange('C', -1);
  show(shell);
  // The slider of a Motif scale is a scroll bar widget inside it, and the drag has to be aimed at
  // that child.
  Widget trough = nullptr;
  for (Widget w : managedChildren(scale->getWidget()))
    if (XmIsScrollBar(w)) trough = w;
  ASSERT_NE(trough, nullptr);
  drag(trough, 10, heightOf(trough) / 2, 120, heightOf(trough) / 2);
  EXPECT_TRUE(pumpUntil([&] { return changes > 0; }, 2000));
  EXPECT_GT(scale->getPosition(), 0);
}

}  // namespace
}  // namespace guitest
