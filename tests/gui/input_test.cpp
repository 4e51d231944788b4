// Holds the display: 24
//
// Tests of the fixture's input path on real Motif widgets (clicks, typing,
// drags at widget positions) and of a component taking the keyboard focus.
#include "widget_test.h"

#include <X11/Shell.h>
#include <X11/keysym.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/ScrollBar.h>
#include <Xm/TextF.h>

namespace guitest {
namespace {

void countActivation(Widget, XtPointer data, XtPointer) { ++*static_cast<int *>(data); }

class Input : public WidgetTest {
 protected:
  // A column of a push button, a text field and a scale in a shell of its own.
  void makeForm() {
    shell = XtVaCreatePopupShell("input", topLevelShellWidgetClass, topLevel, XmNx, 100, XmNy, 100, nullptr);
    Widget column = XtVaCreateManagedWidget("column", xmRowColumnWidgetClass, shell, nullptr);
    Widget button = XtVaCreateManagedWidget("press", xmPushButtonWidgetClass, column, nullptr);
    XtAddCallback(button, XmNactivateCallback, countActivation, &activations);
    XtVaCreateManagedWidget("entry", xmTextFieldWidgetClass, column, XmNcolumns, 12, nullptr);
    XtVaCreateManagedWidget("level", xmScaleWidgetClass, column, XmNorientation, XmHORIZONTAL, XmNminimum, 0,
                            XmNmaximum, 100, XmNscaleWidth, 200, nullptr);
    show(shell);
    // The keyboard goes to this shell, as a window manager would arrange.
    XSetInputFocus(display, XtWindow(shell), RevertToParent, CurrentTime);
    pumpFor(50);
  }
  Widget named(const char *name) { return XtNameToWidget(shell, name); }
  Widget shell = nullptr;
  int activations = 0;
};

TEST_F(Input, ClickActivatesAButton) {
  START_APPLICATION(24);
  makeForm();
  Widget button = named("*press");
  ASSERT_NE(button, nullptr);
  click(button, 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return activations == 1; }, 2000)) << activations;
  // A press released outside the button does not activate it.
  drag(button, 5, 5, 300, 300);
  pumpFor(50);
  EXPECT_EQ(activations, 1);
}

TEST_F(Input, TypedKeysReachTheFocusedTextField) {
  START_APPLICATION(24);
  makeForm();
  Widget entry = named("*entry");
  ASSERT_NE(entry, nullptr);
  MotifComponent *component = new MotifComponent("entry");
  ASSERT_NE(component, nullptr);
  component->setWidget(entry);
  component->activate();
  pumpUntil([&] { return XmGetFocusWidget(shell) == entry; }, 2000);
  EXPECT_EQ(XmGetFocusWidget(shell), entry);
  typeText("Ab1 x");
  pressKey(XK_BackSpace);
  char *value = nullptr;
  pumpUntil(
      [&] {
        XtFree(value);
        value = XmTextFieldGetString(entry);
        return std::string(value) == "Ab1 ";
      },
      2000);
  EXPECT_STREQ(value, "Ab1 ");
  XtFree(value);
  delete component;
}

TEST_F(Input, DragMovesAScaleSlider) {
  START_APPLICATION(24);
  makeForm();
  Widget scale = named("*level");
  ASSERT_NE(scale, nullptr);
  // The slider sits at the left end of the trough at value 0.
  Widget scrollBar = nullptr;
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(scale, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  for (Cardinal i = 0; i < count; i++)
    if (XmIsScrollBar(children[i])) scrollBar = children[i];
  ASSERT_NE(scrollBar, nullptr);
  Dimension height = 0;
  XtVaGetValues(scrollBar, XmNheight, &height, nullptr);
  drag(scrollBar, 10, height / 2, 120, height / 2);
  int value = 0;
  XmScaleGetValue(scale, &value);
  EXPECT_GT(value, 30);
  EXPECT_LT(value, 80);
}

}  // namespace
}  // namespace guitest
