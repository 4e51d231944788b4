// Holds the display: 24
//
// Tests of bubble help by XTest pointer moves on a virtual X server: the
// 800 ms delay, the tip's place and colours, a leave before the delay, the
// dialog's tooltip-help switch, clicks passing while a tip shows, and
// elements deleted with their time-out pending.
#include "widget_test.h"

#include <X11/extensions/XTest.h>
#include <Xm/Label.h>

#include <chrono>

#include "motifbubble.h"
#include "motifbuttons.h"
#include "motifdialog.h"
#include "motiflineform.h"

namespace guitest {
namespace {

void countPress(Widget, XtPointer data, XtPointer) { ++*static_cast<int *>(data); }

class Bubbles : public WidgetTest {
 protected:
  // A dialog with two buttons in its control form; the first has a tip.
  void makeDialog() {
    dialog = new MotifDialogShell(app, "Tips", app, 'R');
    ASSERT_NE(dialog, nullptr);
    MotifLineForm *form = dialog->getForm();
    first = new MotifPushButton(form, "first", "First button", countPress, &firstPresses);
    second = new MotifPushButton(form, "second", "Second button", countPress, &secondPresses);
    *form += first;
    form->addSpace(40);
    *form += second;
    form->Arrange(-1);
    element = dialog->addToBubble(first, "The first button's tip");
    ASSERT_NE(element, nullptr);
    dialog->manageAt(100, 100, 400, 120);
    ASSERT_TRUE(pumpUntil([&] { return mapped(dialog->getShell()); }));
    pumpFor(100);
    // Start outside the dialog.
    XTestFakeMotionEvent(display, DefaultScreen(display), 900, 900, CurrentTime);
    pumpFor(50);
  }

  bool mapped(Widget w) {
    XWindowAttributes attributes;
    return w != nullptr && XtWindow(w) != 0 && XGetWindowAttributes(display, XtWindow(w), &attributes) &&
           attributes.map_state == IsViewable;
  }
  bool tipShows() { return mapped(element->getTipShell()); }

  MotifDialogShell *dialog = nullptr;
  MotifPushButton *first = nullptr;
  MotifPushButton *second = nullptr;
  MotifBubbleElement *element = nullptr;
  int firstPresses = 0;
  int secondPresses = 0;
};

TEST_F(Bubbles, TheTipShowsAfterTheDelayBelowTheMiddleOfItsComponent) {
  START_APPLICATION(24);
  makeDialog();
  auto entered = std::chrono::steady_clock::now();
  movePointer(first->getWidget(), 5, 5);
  EXPECT_TRUE(element->isPending());
  ASSERT_TRUE(pumpUntil([&] { return tipShows(); }, 3000));
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - entered);
  EXPECT_GE(waited.count(), 800);
  EXPECT_TRUE(element->isShown());
  EXPECT_FALSE(element->isPending());

  // The corner at (x + w / 2, y + h) of the component on the root.
  Widget button = first->getWidget();
  Dimension width = 0, height = 0;
  XtVaGetValues(button, XmNwidth, &width, XmNheight, &height, nullptr);
  int buttonX = 0, buttonY = 0, tipX = 0, tipY = 0;
  rootPosition(button, 0, 0, &buttonX, &buttonY);
  windowRootPosition(element->getTipShell(), &tipX, &tipY);
  EXPECT_EQ(tipX, buttonX + width / 2);
  EXPECT_EQ(tipY, buttonY + height);

  // Black on yellow in a black one-pixel border.
  Widget label = XtNameToWidget(element->getTipShell(), "*label");
  ASSERT_NE(label, nullptr);
  Pixel foreground = 0, background = 0;
  Dimension border = 0;
  XtVaGetValues(label, XmNforeground, &foreground, XmNbackground, &background, XmNborderWidth, &border, nullptr);
  EXPECT_EQ(background, 0xFFFF00u);
  EXPECT_EQ(foreground, 0x000000u);
  EXPECT_EQ(border, 1);
  EXPECT_EQ(pixelAt(element->getTipShell(), 0, 0), 0x000000u);
  EXPECT_EQ(pixelAt(label, 1, 1), 0xFFFF00u);

  // Leaving hides it; the element is then the dialog's active tooltip.
  movePointer(second->getWidget(), 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return !tipShows(); }, 1000));
  EXPECT_FALSE(element->isShown());
  EXPECT_EQ(dialog->getActiveTooltip(), element);
  delete dialog;
}

TEST_F(Bubbles, ALeaveBeforeTheDelayShowsNothing) {
  START_APPLICATION(24);
  makeDialog();
  movePointer(first->getWidget(), 5, 5);
  pumpFor(480);
  EXPECT_TRUE(element->isPending());
  movePointer(second->getWidget(), 5, 5);
  EXPECT_FALSE(element->isPending());
  pumpFor(1000);
  EXPECT_FALSE(tipShows());
  EXPECT_FALSE(element->isShown());

  // Entering again starts a new delay, and a shown tip reappears after
  // an enter that restarts it.
  movePointer(first->getWidget(), 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return tipShows(); }, 3000));
  movePointer(first->getWidget(), 20, 8);
  EXPECT_TRUE(tipShows());
  movePointer(second->getWidget(), 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return !tipShows(); }, 1000));
  movePointer(first->getWidget(), 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return tipShows(); }, 3000));
  delete dialog;
}

TEST_F(Bubbles, WithTooltipHelpOffNothingHappens) {
  START_APPLICATION(24);
  makeDialog();
  // Switching help off while a tip is pending takes it back.
  movePointer(first->getWidget(), 5, 5);
  EXPECT_TRUE(element->isPending());
  dialog->disableBubbleHelp();
  EXPECT_FALSE(element->isPending());
  EXPECT_EQ(dialog->getActiveTooltip(), nullptr);
  movePointer(second->getWidget(), 5, 5);
  movePointer(first->getWidget(), 8, 8);
  EXPECT_FALSE(element->isPending());
  pumpFor(1200);
  EXPECT_FALSE(tipShows());

  dialog->enableBubbleHelp();
  movePointer(second->getWidget(), 5, 5);
  movePointer(first->getWidget(), 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return tipShows(); }, 3000));
  delete dialog;
}

TEST_F(Bubbles, AClickReachesAnotherButtonWhileATipShows) {
  START_APPLICATION(24);
  makeDialog();
  MotifBubbleElement *secondTip = dialog->addToBubble(second, "The second button's tip");
  ASSERT_NE(secondTip, nullptr);
  movePointer(first->getWidget(), 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return tipShows(); }, 3000));
  // No grab: the press goes to the button under the pointer.
  XTestFakeMotionEvent(display, DefaultScreen(display), 0, 0, CurrentTime);
  click(second->getWidget(), 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return secondPresses == 1; }, 2000));
  EXPECT_EQ(firstPresses, 0);
  delete dialog;
}

TEST_F(Bubbles, ElementsDeletedWithTheirTimeOutPendingAreNeverCalledBack) {
  START_APPLICATION(24);
  makeDialog();
  // Removing the component's tips deletes the pending element.
  movePointer(first->getWidget(), 5, 5);
  ASSERT_TRUE(element->isPending());
  dialog->removeFromBubble(first);
  EXPECT_EQ(dialog->getActiveTooltip(), nullptr);
  pumpFor(1200);

  // A dialog deleted while its tip is pending.
  element = dialog->addToBubble(first, "again");
  ASSERT_NE(element, nullptr);
  movePointer(second->getWidget(), 5, 5);
  movePointer(first->getWidget(), 5, 5);
  ASSERT_TRUE(element->isPending());
  delete dialog;
  dialog = nullptr;
  pumpFor(1200);
  // The tip widgets went with their element.
  EXPECT_EQ(XtNameToWidget(topLevel, "menushell"), nullptr);
}

TEST_F(Bubbles, TheTooltipListGrowsBeyondItsFirstSlots) {
  START_APPLICATION(24);
  makeDialog();
  std::vector<MotifBubbleElement *> elements;
  for (int i = 0; i < 100; i++) {
    MotifBubbleElement *added = dialog->addToBubble(second, "many");
    ASSERT_NE(added, nullptr);
    elements.push_back(added);
  }
  // Every element still answers.
  movePointer(second->getWidget(), 5, 5);
  for (MotifBubbleElement *added : elements) EXPECT_TRUE(added->isPending());
  dialog->removeFromBubble(second);
  // The first button's element stays.
  movePointer(first->getWidget(), 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return tipShows(); }, 3000));
  delete dialog;
}

}  // namespace
}  // namespace guitest
